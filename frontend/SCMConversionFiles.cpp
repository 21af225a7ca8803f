/*
 * Moves whole files through memory for the conversion and reads its journals back. CopyWhole joins
 * ReadBytes to WriteBytes, and ReadJournal builds on ReadBytes, so a failure at either end arrives
 * as one finished sentence in the caller's reason. Nothing is kept between calls: what must
 * outlast a crash is in the files themselves. The installation and the run write a journal before
 * the step it covers, and later use ReadJournal and OptionsAreCurrent to choose between undoing
 * and merely cleaning up.
 */
#include "SCMConversionFiles.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "SCMConversionLeftovers.h"
#include "SCMServerDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scmconversion {

namespace {

constexpr unsigned int kNewFileMode = 0600;
constexpr unsigned int kFolderMode = 0700;
constexpr size_t kMaxJournalBytes = 4096;
constexpr signed char kCurrentOptionsVersion = 2;

void SetReason(CKRString& reason, const char* what, const CKRString& path, const CKRString& why)
{
    reason = what;
    reason += path;
    reason += ": ";
    reason += why;
}

}  // namespace

const char* const kTemporarySuffix = "~~~";

CKRString Join(const CKRString& directory, const char* name)
{
    CKRString path;
    CSCMServerDatabase::GetDbFilenameWithPath(path, directory, CKRString(name));
    return path;
}

bool Exists(const CKRString& path)
{
    return kr_access(path, 'e', nullptr);
}

CKRString NameOf(const CKRString& path)
{
    std::string whole(path.GetSafeStringPtr(), path.GetLength());
    // The size test keeps a lone "/" from being stripped to nothing; it then has no text after its
    // slash, so the name returned is empty.
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    const size_t slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    return CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
}

// The journal parsers apply this to the folder name they read, so that joining it to the server
// directory can't lead out of that directory.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool FirstFreeFolder(const CKRString& parent, const CKRString& name, CKRString& path)
{
    // Number 0 stands for the bare name: with "temp" and "temp1" taken, the third pass returns
    // "temp2". The name is only found here; the caller makes the folder later.
    for (int n = 0; n <= kMostNumberedFolders; ++n) {
        path = parent;
        if (path.IsEmpty() || path[path.GetLength() - 1] != '/')
            path += '/';
        path += name;
        if (n > 0)
            path += n;
        if (!Exists(path))
            return true;
    }
    path.Empty();
    return false;
}

bool MakePrivateFolder(const CKRString& path, CKRString& reason)
{
    // The mode is set by a separate call, so the result doesn't depend on the mode the folder was
    // made with.
    if (kr_mkdir(path, false) && kr_chmod(path, kFolderMode) == 0)
        return true;
    SetReason(reason, "cannot make the folder ", path, CKRString(strerror(errno)));
    return false;
}

bool ReadBytes(const CKRString& path, std::string& bytes, CKRString& reason)
{
    CKRFile file(path);
    if (!file.OpenReadOnly()) {
        SetReason(reason, "cannot read ", path, file.GetErrorText());
        return false;
    }
    // Cleared only after the open succeeds; a read that fails later leaves the part read so far in
    // bytes, so callers must heed the result.
    bytes.clear();
    // Room for the whole file at once: a table of a large user directory
    // grown block by block is copied over and over and held twice.
    bytes.reserve(file.GetLength());
    char block[65536];
    for (;;) {
        const int got = file.Read(block, sizeof block);
        if (got < 0) {
            SetReason(reason, "cannot read ", path, file.GetErrorText());
            return false;
        }
        if (got == 0)
            return true;
        bytes.append(block, static_cast<size_t>(got));
    }
}

bool WriteBytes(const CKRString& path, const std::string& bytes, CKRString& reason)
{
    CKRFile::ReplaceOptions options;
    options.temporarySuffix = kTemporarySuffix;
    options.refuseLinks = true;
    options.newFileMode = kNewFileMode;
    CKRFile::ReplaceOutcome outcome;
    if (!CKRFile::ReplaceContentsSafely(path, bytes.data(), static_cast<unsigned int>(bytes.size()), options,
                                        outcome)) {
        // The failing path may differ from the target, so the one the replace reports is preferred
        // when there is one.
        SetReason(reason, "cannot write ", outcome.failedPath.IsEmpty() ? path : outcome.failedPath,
                  outcome.errorText);
        return false;
    }
    // The new contents are already in place here, so false doesn't mean that path is unchanged.
    // InstallConvertedTables therefore removes its journal even after a failed write.
    if (!outcome.folderSyncError.IsEmpty()) {
        SetReason(reason, "cannot sync the folder of ", path, outcome.folderSyncError);
        return false;
    }
    return true;
}

bool CopyWhole(const CKRString& from, const CKRString& to, CKRString& reason)
{
    std::string bytes;
    // The source is read completely before the target is touched, so an unreadable source leaves
    // the target as it was.
    return ReadBytes(from, bytes, reason) && WriteBytes(to, bytes, reason);
}

bool RemoveFile(const CKRString& path, CKRString& reason)
{
    if (!Exists(path) || kr_remove(path))
        return true;
    // Saved first, since building the message may itself change errno.
    const int error = errno;
    reason = "cannot remove ";
    reason += path;
    reason += ": ";
    reason += std::strerror(error);
    return false;
}

bool ReadJournal(const CKRString& path, const std::vector<std::string>& keys,
                 const std::function<bool(const JournalLines&)>& take, CKRString& reason)
{
    std::string text;
    if (!ReadBytes(path, text, reason))
        return false;
    JournalLines lines;
    // The required final line break guarantees that each search below finds an end. "temp=temp1\n"
    // is 11 bytes: end is 10, equals is 4, and start becomes 11, which ends the loop.
    bool whole = text.size() <= kMaxJournalBytes && !text.empty() && text.back() == '\n';
    for (size_t start = 0; whole && start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        // Only the first '=' separates, so a value may hold more of them. A NUL is refused because
        // callers pass values on as C strings, which would end there. Repeated, missing or
        // misordered keys are left for take to judge.
        whole = equals != std::string::npos && line.find('\0') == std::string::npos &&
                std::find(keys.begin(), keys.end(), line.substr(0, equals)) != keys.end();
        if (whole)
            lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        start = end + 1;
    }
    if (whole && take(lines))
        return true;
    reason = "the journal ";
    reason += path;
    reason += " is damaged";
    return false;
}

bool OptionsAreCurrent(const CKRString& serverDir)
{
    // The installation replaces the options last, so this version in the server directory means
    // the other tables were replaced before it.
    return CSCMServerDatabase::GetDBFileVersion(Join(serverDir, "SCMOPTNS.SDB")) == kCurrentOptionsVersion;
}

}  // namespace scmconversion

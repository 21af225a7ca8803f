#include "SCMConversionInstall.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "SCMServerDatabase.h"

#include <string>
#include <vector>

namespace scmconversion {

const char* const cszUsersFile = "SCMUSERS.SDB";
const char* const cszOptionsFile = "SCMOPTNS.SDB";
const char* const cszDeletedUsersLog = "DeletedDrevantaSCMUsersOnCoversion.log";
const char* const cszJournalFile = "SCMCONVERT.jnl";

namespace {

constexpr signed char kCurrentOptionsVersion = 2;
constexpr unsigned int kTableFileMode = 0600;  // the tables hold passwords
constexpr unsigned int kMaxJournalBytes = 4096;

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

bool ReadBytes(const CKRString& path, std::string& bytes, CKRString& reason)
{
    CKRFile file(path);
    if (!file.OpenReadOnly()) {
        reason = "cannot read ";
        reason += path;
        reason += ": ";
        reason += file.GetErrorText();
        return false;
    }
    bytes.clear();
    char block[65536];
    for (;;) {
        const int got = file.Read(block, sizeof block);
        if (got < 0) {
            reason = "cannot read ";
            reason += path;
            reason += ": ";
            reason += file.GetErrorText();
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
    options.temporarySuffix = "~~~";
    options.refuseLinks = true;
    options.newFileMode = kTableFileMode;
    CKRFile::ReplaceOutcome outcome;
    if (CKRFile::ReplaceContentsSafely(path, bytes.data(), static_cast<unsigned int>(bytes.size()), options,
                                       outcome))
        return true;
    reason = "cannot write ";
    reason += outcome.failedPath.IsEmpty() ? path : outcome.failedPath;
    reason += ": ";
    reason += outcome.errorText;
    return false;
}

// Puts the bytes of from in place of to.
bool CopyWhole(const CKRString& from, const CKRString& to, CKRString& reason)
{
    std::string bytes;
    return ReadBytes(from, bytes, reason) && WriteBytes(to, bytes, reason);
}

bool RemoveFile(const CKRString& path, CKRString& reason)
{
    if (!Exists(path) || kr_remove(path))
        return true;
    reason = "cannot remove ";
    reason += path;
    return false;
}

// What the journal records.
struct Journal
{
    CKRString oldFolderName;  // a plain name inside the server directory
    bool logWasThere = false; // a deleted-users log existed before the installation
};

std::string JournalText(const Journal& journal)
{
    return std::string("old=") + journal.oldFolderName.GetSafeStringPtr() + "\nlog=" +
           (journal.logWasThere ? "1" : "0") + "\n";
}

// The journal is written by the safe replace, so it is whole or absent;
// anything else in it is not ours and is refused.
bool ParseJournal(const std::string& text, Journal& journal)
{
    const size_t lineEnd = text.find('\n');
    if (text.size() > kMaxJournalBytes || text.compare(0, 4, "old=") != 0 || lineEnd == std::string::npos)
        return false;
    const std::string name = text.substr(4, lineEnd - 4);
    const std::string rest = text.substr(lineEnd + 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        (rest != "log=0\n" && rest != "log=1\n"))
        return false;
    journal.oldFolderName = CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
    journal.logWasThere = rest == "log=1\n";
    return true;
}

// The server's files the installation replaces and keeps copies of.
std::vector<const char*> FilesToKeep(bool logWasThere)
{
    std::vector<const char*> names = {cszUsersFile, cszOptionsFile};
    if (logWasThere)
        names.push_back(cszDeletedUsersLog);
    return names;
}

// Puts back every old file of which the old-table folder holds a copy (a
// missing copy means the file was not touched yet), removes a deleted-users
// log the installation added, then the old-table folder and the journal.
bool PutOldFilesBack(const CKRString& serverDir, const CKRString& oldDir, const Journal& journal, CKRString& reason)
{
    for (const char* name : FilesToKeep(journal.logWasThere)) {
        const CKRString copy = Join(oldDir, name);
        if (Exists(copy) && !CopyWhole(copy, Join(serverDir, name), reason))
            return false;
    }
    if (!journal.logWasThere && !RemoveFile(Join(serverDir, cszDeletedUsersLog), reason))
        return false;
    for (const char* name : FilesToKeep(true))
        RemoveFile(Join(oldDir, name), reason);
    kr_rmdir(oldDir);
    return RemoveFile(Join(serverDir, cszJournalFile), reason);
}

bool Install(const CKRString& serverDir, const CKRString& tempDir, const CKRString& oldDir, const Journal& journal,
             CKRString& reason)
{
    for (const char* name : FilesToKeep(journal.logWasThere))
        if (!CopyWhole(Join(serverDir, name), Join(oldDir, name), reason))
            return false;
    if (!CopyWhole(Join(tempDir, cszUsersFile), Join(serverDir, cszUsersFile), reason))
        return false;
    const CKRString newLog = Join(tempDir, cszDeletedUsersLog);
    if (Exists(newLog) && !CopyWhole(newLog, Join(serverDir, cszDeletedUsersLog), reason))
        return false;
    return CopyWhole(Join(tempDir, cszOptionsFile), Join(serverDir, cszOptionsFile), reason);
}

CKRString NameOf(const CKRString& path)
{
    const char* text = path.GetSafeStringPtr();
    std::string whole(text, path.GetLength());
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    const size_t slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    return CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
}

}  // namespace

bool InstallConvertedTables(const CKRString& serverDir, const CKRString& tempDir, const CKRString& oldDir,
                            CKRString& reason)
{
    Journal journal;
    journal.oldFolderName = NameOf(oldDir);
    journal.logWasThere = Exists(Join(serverDir, cszDeletedUsersLog));
    if (!WriteBytes(Join(serverDir, cszJournalFile), JournalText(journal), reason))
        return false;
    if (Install(serverDir, tempDir, oldDir, journal, reason)) {
        // Everything is in place: a journal that cannot be removed only
        // makes the next conversion see a finished installation.
        CKRString ignored;
        RemoveFile(Join(serverDir, cszJournalFile), ignored);
        return true;
    }
    CKRString undoReason;
    if (PutOldFilesBack(serverDir, oldDir, journal, undoReason)) {
        reason += "; the old tables are back in place";
    } else {
        reason += "; the old tables could not be put back (";
        reason += undoReason;
        reason += "), the next conversion puts them back";
    }
    return false;
}

UndoResult UndoInterruptedInstall(const CKRString& serverDir, CKRString& reason)
{
    const CKRString journalPath = Join(serverDir, cszJournalFile);
    if (!Exists(journalPath))
        return kNothingToUndo;
    std::string text;
    Journal journal;
    if (!ReadBytes(journalPath, text, reason))
        return kUndoFailed;
    if (!ParseJournal(text, journal)) {
        reason = "the journal ";
        reason += journalPath;
        reason += " is damaged";
        return kUndoFailed;
    }
    if (CSCMServerDatabase::GetDBFileVersion(Join(serverDir, cszOptionsFile)) == kCurrentOptionsVersion)
        return RemoveFile(journalPath, reason) ? kFinished : kUndoFailed;
    return PutOldFilesBack(serverDir, Join(serverDir, journal.oldFolderName.GetSafeStringPtr()), journal, reason)
               ? kUndone
               : kUndoFailed;
}

}  // namespace scmconversion

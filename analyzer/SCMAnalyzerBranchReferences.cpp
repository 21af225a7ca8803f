// The references that the branch object files of an archive directory make
// to its archived files.
#include "SCMAnalyzerBranchReferences.h"

#include "KRDirectoryList.h"
#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"
#include "SCMVersionInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Folds a copy, so the caller's name is untouched. Archive names go through here both when stored
// and when looked up; versions go through Key alone and are compared byte for byte, case included.
std::string SBranchReferences::FoldedKey(const CKRString& archiveName)
{
    CKRString folded(archiveName);
    folded.MakeLower();
    return Key(folded);
}

// Only ever adds to the sets, so several objects may name the same file or version, in whatever
// order they are read, and the result is their union.
void SBranchReferences::Add(const CRepositoryObj& object)
{
    for (unsigned int f = 1; f <= object.m_files.GetCount(); ++f) {
        const CRepositoryFile* file = object.m_files.FetchRepositoryFileAt(f);
        const std::string archiveName = FoldedKey(file->GetArchiveName());
        // Either flag is enough, and one flagged record marks the archive name for good: Names
        // then answers true for every version of it.
        if ((file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0)
            shared.insert(archiveName);
        for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v) {
            const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(v);
            if (version == nullptr)
                continue;
            // Empty versions are left out, so an archive name gets an entry in internals or
            // alternates only when a record names a version there.
            if (!version->m_internalVersion.IsEmpty())
                internals[archiveName].insert(Key(version->m_internalVersion));
            if (!version->m_altVersion.IsEmpty())
                alternates[archiveName].insert(Key(version->m_altVersion));
        }
    }
}

bool SBranchReferences::Read(const CKRString& directory, CKRStringList& unreadable)
{
    CKRStringList files;
    CRepositoryDatabase::GetListOfBranchRepoDBFilesAndLoneSavepoints(directory, files);
    CKRReqBuffer buffer;
    bool allRead = true;
    for (unsigned int i = 1; i <= files.GetCount(); ++i) {
        const CKRString& name = *files.GetStringAt(i);
        // Counted before the read, so a lone savepoint that turns out unreadable is included.
        if (name.EndsWith(CKRString(".rp~")))
            ++loneSavepoints;
        // A fresh object for each file keeps the records of one from being added again with the
        // next; only the buffer is reused.
        CRepositoryObj object;
        if (!CRepositoryDatabase::ReadRepositoryObjFile(repodbpaths::JoinPath(directory, name), object, false, false,
                                                        false, &buffer)) {
            // Reading goes on after a failure, so one call lists every unreadable file. These are
            // bare names, while unreadableSetAside holds full paths.
            unreadable.AddStringToList(name);
            allRead = false;
            continue;
        }
        Add(object);
    }
    // A file set aside is kept for what it holds: the references a repair
    // could no longer read still count.
    ReadSetAside(
        directory, [this](const CRepositoryObj& object) { Add(object); },
        [this](const CKRString& path, const CKRString&) { unreadableSetAside.AddStringToList(path); });
    // Set-aside files that cannot be read do not make this false; a caller must also look at
    // unreadableSetAside before it takes a version for unreferenced.
    return allRead;
}

const char* const SBranchReferences::kNoObjectFile = "it does not read as an object file";

void SBranchReferences::ReadSetAside(const CKRString& directory,
                                     const std::function<void(const CRepositoryObj&)>& add,
                                     const std::function<void(const CKRString&, const CKRString&)>& unreadable)
{
    CKRStringList setAside;
    const CKRString suffix(CRepositoryDatabase::kSetAsideObjFileEnding);
    GetFileListForDirectory(directory, setAside, &suffix);
    CKRReqBuffer buffer;
    for (unsigned int i = 1; i <= setAside.GetCount(); ++i) {
        const CKRString path = repodbpaths::JoinPath(directory, *setAside.GetStringAt(i));
        // lstat looks at the entry itself, so a symbolic link is turned down as no regular file,
        // whatever it points to. The checks run in this order because the later ones need a filled
        // status, and the first that fails gives the reason.
        struct stat status {};
        CKRString why;
        if (::lstat(path.GetSafeStringPtr(), &status) != 0)
            why = strerror(errno);
        else if (!S_ISREG(status.st_mode))
            why = "it is not a regular file";
        else if (status.st_size == 0)
            why = "it is empty";
        else if (::access(path.GetSafeStringPtr(), R_OK) != 0)
            why = strerror(errno);
        CRepositoryObj object;
        if (why.IsEmpty() && CRepositoryDatabase::ReadRepositoryObjFile(path, object, true, false, false, &buffer)) {
            add(object);
            continue;
        }
        // An empty why means that the checks passed and the parse failed, so kNoObjectFile tells
        // damaged contents from a file that could not be opened up for reading.
        unreadable(path, why.IsEmpty() ? CKRString(kNoObjectFile) : why);
    }
}

// Two paths a and b give: Way out: move aside "a" and "b", followed by what that loses. The list
// should hold at least one path.
CKRString SBranchReferences::WayOutOfUnreadableSetAside(const CKRStringList& paths)
{
    CKRString text("Way out: move aside ");
    for (unsigned int i = 1; i <= paths.GetCount(); ++i) {
        if (i > 1)
            text += " and ";
        text += "\"";
        text += *paths.GetStringAt(i);
        text += "\"";
    }
    text += " (this loses what a damaged branch object file may name: a compact may then purge revisions that only "
            "it named), then repair again.";
    return text;
}

// Looks up with find, which adds no entry for an unknown name. Sharing is not considered here, so
// a shared file can be true for Names and false for this.
bool SBranchReferences::NamesAsInternal(const CKRString& archiveName, const CKRString& version) const
{
    const auto named = internals.find(FoldedKey(archiveName));
    return named != internals.end() && named->second.count(Key(version)) != 0;
}

// Sharing decides first, without regard to the version, because the records that name it may lie
// in other directories. Otherwise a match in either internals or alternates is enough.
bool SBranchReferences::Names(const CKRString& archiveName, const CKRString& version) const
{
    const std::string folded = FoldedKey(archiveName);
    if (shared.count(folded) != 0 || NamesAsInternal(archiveName, version))
        return true;
    const auto named = alternates.find(folded);
    return named != alternates.end() && named->second.count(Key(version)) != 0;
}

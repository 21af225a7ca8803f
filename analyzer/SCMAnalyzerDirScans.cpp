// The directory listers of CSCMAnalyzer and the recovery of archive
// directories from merge backups: walks over the folders of a mainline
// database rather than over its records.
#include "SCMAnalyzer.h"

#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"

#include <cstring>

using repodbpaths::JoinPath;

namespace {

const char* const cszWorkDir = "workDir";
const char* const cszLockDir = "lockDir";

// Adds the names of one directory level that end in suffix (and not in
// excluded, when given), without the suffix when strip is set. True when
// at least one name was added.
bool ListNamesEndingIn(const CKRString& directory, CKRStringList& list, const char* suffix, bool strip,
                       const char* excluded = nullptr)
{
    CKRString path(directory);
    const unsigned int length = path.GetLength();
    if (length == 0 || path[length - 1] != '/')
        path += '/';
    CKRString name;
    DIR* dir = kr_startscandir(path, name);
    if (dir == nullptr)
        return false;
    const CKRString end(suffix);
    bool added = false;
    do {
        if (!name.EndsWith(end) || (excluded != nullptr && name.EndsWith(CKRString(excluded))))
            continue;
        CKRString entry(name);
        if (strip)
            entry.TruncateAfterByte(entry.GetLength() - end.GetLength());
        if (list.AddStringToList(entry))
            added = true;
    } while (kr_scandirnext(dir, name));
    kr_scandirclose(dir);
    return added;
}

bool IsWorkOrLockDir(const CKRString& name)
{
    return name.Compare(cszWorkDir, false) == 0 || name.Compare(cszLockDir, false) == 0;
}

}  // namespace

bool CSCMAnalyzer::GetListOfFilesWithInfoFilesInDir(const CKRString& directory, CKRStringList& list)
{
    return ListNamesEndingIn(directory, list, ".info", true);
}

bool CSCMAnalyzer::GetListOfFilesWithLinkFilesInDir(const CKRString& directory, CKRStringList& list)
{
    return ListNamesEndingIn(directory, list, ".link", true);
}

bool CSCMAnalyzer::GetListOfFilesWithLinkedFilesInDir(const CKRString& directory, CKRStringList& list)
{
    return ListNamesEndingIn(directory, list, ".linked", true);
}

bool CSCMAnalyzer::GetListOfBranchRepoFilesInDir(const CKRString& directory, CKRStringList& list)
{
    return ListNamesEndingIn(directory, list, ".rpo", false, "_event.rpo");
}

bool CSCMAnalyzer::GetListOfThumbnailFilesInDir(const CKRString& directory, CKRStringList& list)
{
    list.EmptyListAndDeleteContents();
    return ListNamesEndingIn(directory, list, ".thumb", false);
}

bool CSCMAnalyzer::GetListOfArchiveDirsInRepoDbDir(const CKRString&, CKRStringList& list)
{
    list.EmptyListAndDeleteContents();
    if (!GetDirListForDirectory(m_strDBDirectory, list))
        return false;
    for (unsigned int i = list.GetCount(); i >= 1; --i) {
        const CKRString* name = list.GetStringAt(i);
        if (name == nullptr || IsWorkOrLockDir(*name) || name->InStr("~") || name->InStr("Copy of"))
            list.DeleteStringAt(i);
    }
    return true;
}

int CSCMAnalyzer::RecoverGlobalBranchRpoDirsFromArchiveMergeBackup(const CKRString& mainlineDirectory, bool recover,
                                                                   CSCMAnalyzer* engine)
{
    CKRStringList directories;
    directories.AdjustAllocation(500);
    GetDirListForDirectory(mainlineDirectory, directories);
    int cancelState = 0;
    for (unsigned int i = directories.GetCount(); i >= 1 && cancelState != 1; --i) {
        const CKRString* name = directories.GetStringAt(i);
        if (name == nullptr || IsWorkOrLockDir(*name) || !name->EndsWith(CKRString("~~")))
            continue;
        CKRString base(*name);
        base.TruncateAfterByte(base.GetLength() - 2);
        CKRString globalFile(base);
        globalFile += "_4294967294.rpo";
        const CKRString backupFile = JoinPath(JoinPath(mainlineDirectory, *name), globalFile);
        const CKRString targetDirectory = JoinPath(mainlineDirectory, base);
        if (!kr_isfile(backupFile, 'r') || kr_access(targetDirectory, 'e', nullptr))
            continue;
        const CKRString targetFile = JoinPath(targetDirectory, globalFile);
        CKRString progress;
        if (recover) {
            // A copy that failed is said to have failed, never recovered.
            progress = kr_mkdir(targetDirectory, false) && kr_copy(backupFile, targetFile, true)
                           ? "Recovered... "
                           : "Could not recover... ";
        } else {
            progress = "Will attempt to recover... ";
        }
        progress += targetFile;
        if (engine != nullptr)
            cancelState = engine->UpdateProgress(&progress, -1, -1);
    }
    return cancelState;
}

int CSCMAnalyzer::CheckArchiveDirDataFiles(CRepositoryCache& cache, CRepositoryObj& repository, unsigned long& counter,
                                           unsigned long total)
{
    int result = 0;
    // A stored name that is not one plain path component never becomes a
    // path (it could name a folder outside the mainline); the tree loader
    // reports such names.
    if (repodbpaths::IsPlainPathComponent(repository.m_archiveBaseName)) {
        const CKRString path = JoinPath(m_strDBDirectory, repository.m_archiveBaseName);
        UpdateProgress(nullptr, static_cast<long>(counter), static_cast<long>(total));
        // A folder that is a symbolic link is reported and not followed.
        const bool linked = ReportSymbolicLinks(path, CKRString()) != 0;
        // What a crash left of a commit comes first: a repair finishes it
        // before either check reads the files.
        if (!linked && CheckPendingArchiveCommit(path) == 1)
            result = 1;
        if (!linked && m_bAnalyzeArchiveDeltaFiles && result == 0)
            result = AnalyzeArchiveDirDataFiles(path);
        UpdateProgress(nullptr, static_cast<long>(counter), static_cast<long>(total));
        if (!linked && result == 0 && m_bCrossCheckArchiveFiles)
            result = AnalyzeArchiveDirRepoFiles(path, &cache.m_branchList);
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount() && result == 0; ++i) {
        CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        ++counter;
        result = CheckArchiveDirDataFiles(cache, *sub, counter, total);
        if (result == 0)
            result = LetAppProcessEvents(false);
    }
    return result;
}

namespace {

// The archive directories CheckArchiveDirDataFiles analyzes from the
// repository: one per repository of the tree, the repository itself
// included, whose archive base name is one plain path component.
unsigned long ArchiveDirectoriesToAnalyze(const CRepositoryObj& repository)
{
    unsigned long count = repodbpaths::IsPlainPathComponent(repository.m_archiveBaseName) ? 1 : 0;
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            count += ArchiveDirectoriesToAnalyze(*sub);
    return count;
}

}  // namespace

int CSCMAnalyzer::CheckArchiveDirectoryContents(CRepositoryCache& cache)
{
    m_strSelectedDataFile.Empty();
    // The line counts the directories the walk analyzes (the root's own
    // included), not the sub-repositories of the list.
    const unsigned long directories = ArchiveDirectoriesToAnalyze(cache.m_globalRepositoryList);
    CKRString text(" (");
    text += static_cast<long>(directories);
    text += " directories to analyze)";
    UpdateReport(text, false);
    unsigned int files = 0, removedFiles = 0, repositories = 0, removedRepositories = 0;
    cache.m_globalRepositoryList.GetSummaryCounts(true, files, removedFiles, repositories, removedRepositories, true);
    unsigned long counter = 1;
    return CheckArchiveDirDataFiles(cache, cache.m_globalRepositoryList, counter,
                                    static_cast<unsigned long>(repositories) + removedRepositories + 1);
}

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
#include <set>
#include <string>
#include <vector>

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
    int result = CheckOneArchiveDirectory(cache, repository.m_archiveBaseName, counter, total, true);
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

int CSCMAnalyzer::CheckOneArchiveDirectory(CRepositoryCache& cache, const CKRString& baseName, unsigned long counter,
                                           unsigned long total, bool crossCheck)
{
    // A stored name that is not one plain path component never becomes a
    // path (it could name a folder outside the mainline); the tree loader
    // reports such names.
    if (!repodbpaths::IsPlainPathComponent(baseName))
        return 0;
    int result = 0;
    const CKRString path = JoinPath(m_strDBDirectory, baseName);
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
    if (!linked && result == 0 && m_bCrossCheckArchiveFiles && crossCheck)
        result = AnalyzeArchiveDirRepoFiles(path, &cache.m_branchList);
    return result;
}

namespace {

// Adds the archive base name of repository and of every repository below
// it to names.
void CollectArchiveDirectories(const CRepositoryObj& repository, std::set<std::string>& names)
{
    names.insert(repository.m_archiveBaseName.GetSafeStringPtr());
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            CollectArchiveDirectories(*sub, names);
}

// The archive directories that branch copies used at their branch's step
// besides those of the global list (stray directories of a conflict) and
// that still hold a branch's repository file: the merge that would empty
// them was refused or failed, or is only planned. Their revisions are
// named by the branches as much as those of the list's directories. Their
// data files are checked; their branch files are not cross-checked: the
// records of a copy there may name revisions of another directory (those
// it inherited), which the merge renumbers, and no value of a revision of
// this one is written into them.
std::vector<CKRString> StrayDirectoriesInUse(const SAnalyzerBranchDirectories* branchDirectories,
                                             const CRepositoryObj& globalList, const CKRString& mainline)
{
    std::vector<CKRString> strays;
    if (branchDirectories == nullptr)
        return strays;
    std::set<std::string> listed;
    CollectArchiveDirectories(globalList, listed);
    std::set<std::string> used;
    for (const std::string& key : branchDirectories->used)
        used.insert(key.substr(key.find('/') + 1));
    for (const std::string& name : used) {
        const CKRString baseName(name.c_str());
        CKRStringList repositoryFiles;
        if (listed.count(name) == 0 && repodbpaths::IsPlainPathComponent(baseName) &&
            CSCMAnalyzer::GetListOfBranchRepoFilesInDir(JoinPath(mainline, baseName), repositoryFiles) &&
            repositoryFiles.GetCount() > 0)
            strays.push_back(baseName);
    }
    return strays;
}

}  // namespace

int CSCMAnalyzer::CheckArchiveDirectoryContents(CRepositoryCache& cache)
{
    m_strSelectedDataFile.Empty();
    const std::vector<CKRString> strays =
        StrayDirectoriesInUse(m_pBranchDirectories, cache.m_globalRepositoryList, m_strDBDirectory);
    // The line counts the directories the walk analyzes (the root's own
    // included), not the sub-repositories of the list.
    const unsigned long directories = ArchiveDirectoriesToAnalyze(cache.m_globalRepositoryList) + strays.size();
    CKRString text(" (");
    text += static_cast<long>(directories);
    text += " directories to analyze)";
    UpdateReport(text, false);
    unsigned int files = 0, removedFiles = 0, repositories = 0, removedRepositories = 0;
    cache.m_globalRepositoryList.GetSummaryCounts(true, files, removedFiles, repositories, removedRepositories, true);
    unsigned long counter = 1;
    const unsigned long total = static_cast<unsigned long>(repositories) + removedRepositories + 1 + strays.size();
    int result = CheckArchiveDirDataFiles(cache, cache.m_globalRepositoryList, counter, total);
    for (const CKRString& stray : strays) {
        if (result != 0)
            break;
        result = CheckOneArchiveDirectory(cache, stray, ++counter, total, false);
    }
    return result;
}

// The archive directory conflict repair of CSCMAnalyzer: the walk over the
// global repository list that finds entries whose branch copies use
// another archive directory than the entry (load status 16) and hands each
// such stray directory to the merge (SCMAnalyzerArchiveMerge.cpp), the
// lookup of a branch's copy of an entry, and the renumbering of version
// records after a stray directory's revisions were appended to the
// entry's directory.
//
// Choices made here:
// - Branches whose tree failed to load in the pass are passed over: their
//   objects are never written.
// - The renumbering finds the repository of a branch that uses the stray
//   directory through the merge's own list of such objects (so a branch
//   that holds the repository under another name is renumbered too), the
//   repository of any other branch by the entry's path; the archived file
//   by its archive name compared exactly, else ignoring case.
// - The renumbered mark 0x1000 guards the records for the rest of the pass
//   only: the object file stores version flags masked to 0x0FFF.
// - The fix-up lets the front end process its events once per call rather
//   than once per branch.
#include "SCMAnalyzer.h"

#include "SCMAnalyzerArchiveMerge.h"
#include "SCMAnalyzerRepoObjectPtrList.h"

#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMVersionInfo.h"

#include <functional>
#include <map>
#include <string>

namespace {

// Version flag of a record renumbered by this repair.
constexpr uint16_t kRenumberedByArchiveMerge = 0x1000;

// The file of repository stored under archiveName: exact match first,
// else ignoring case. Most files are stored under their own name, which
// the sorted file list finds without a scan.
CRepositoryFile* FindArchivedFile(const CRepositoryObj& repository, const CKRString& archiveName)
{
    const CRepositoryFileList& files = repository.m_files;
    CRepositoryFile* named = files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(archiveName.GetSafeStringPtr()));
    if (named != nullptr && named->GetArchiveName().Compare(archiveName) == 0)
        return named;
    for (unsigned int i = 1; i <= files.GetCount(); ++i) {
        CRepositoryFile* file = files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->GetArchiveName().Compare(archiveName) == 0)
            return file;
    }
    return files.FindRepositoryFileByArchiveName(archiveName, nullptr);
}

// Whether the record stands for oldVersion of the stray directory: in a
// branch that uses the stray directory (sameDirectoryBranch) every own
// record does, an inherited one when it came from such a branch or when
// the target never held oldVersion; in any other branch only records
// inherited from such a branch.
bool StandsForStrayVersion(const CSCMVersionInfo& record, const CKRString& oldVersion, bool sameDirectoryBranch,
                           const CSCMAnalyzerRepoObjectPtrList& sameDirectory, const CKRStringList* targetVersions)
{
    if ((record.m_nFlags & kRenumberedByArchiveMerge) != 0 || record.m_internalVersion.Compare(oldVersion) != 0)
        return false;
    const bool inherited = (record.m_nFlags & CSCMVersionInfo::kInherited) != 0;
    const bool fromStrayBranch = inherited && sameDirectory.IsRepoObjectPtrForBranchIDInList(record.m_nSourceBranch);
    if (!sameDirectoryBranch)
        return fromStrayBranch;
    return !inherited || fromStrayBranch ||
           (targetVersions != nullptr && !targetVersions->IsStringInList(oldVersion, false));
}

}  // namespace

CKRString FullArchivePath(const CKRString& databaseDirectory, const CRepositoryObj& repository)
{
    CKRString archivePath;
    repository.BuildArchivePathString(archivePath);
    CKRString path(databaseDirectory);
    path += archivePath;
    return path;
}

CRepositoryObj* FindBranchCounterpart(CRepositoryCache& cache, const CRepositoryObj& entry, const CKRString& entryPath,
                                      const CSCMBranch& branch, bool evenInEntryDirectory)
{
    if ((branch.m_nFlags & (kSCMBranchFlagDestroyed | kSCMBranchFlagLoadFailed)) != 0)
        return nullptr;
    if (CRepositoryObj* same = cache.FindRepositoryObj(entryPath, branch.m_nDBRecordID))
        return same;
    const CRepositoryObj* parent = entry.m_pParent;
    CRepositoryObj* root = parent != nullptr ? cache.FindRepositoryObj(CKRString(), branch.m_nDBRecordID) : nullptr;
    if (root == nullptr)
        return nullptr;
    // An object of the cache's own tree.
    auto* copyOfParent = const_cast<CRepositoryObj*>(root->FindConstRepositoryObjUsingArchiveBaseName(parent->m_archiveBaseName));
    if (copyOfParent == nullptr)
        return nullptr;
    for (unsigned int i = 1; i <= parent->m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sibling = parent->m_subRepositories.FetchRepositoryObjAt(i);
        if (sibling == nullptr || sibling->m_archiveBaseName.Compare(entry.m_archiveBaseName) != 0)
            continue;
        CRepositoryObj* renamed = copyOfParent->m_subRepositories.FindRepositoryObj(
            reinterpret_cast<const unsigned char*>(sibling->m_name.GetSafeStringPtr()), -1);
        if (renamed == nullptr)
            continue;
        return evenInEntryDirectory || renamed->m_archiveBaseName.Compare(entry.m_archiveBaseName) != 0 ? renamed
                                                                                                        : nullptr;
    }
    return nullptr;
}

int CSCMAnalyzer::FixRepoDBArchiveConflicts(CRepositoryCache& cache, CRepositoryObj& entry)
{
    int cancel = 0;
    if (entry.m_nLoadStatus == CRepositoryObj::kSeveralArchiveDirs)
        cancel = MergeStrayArchiveDirectoriesOfEntry(cache, entry);
    for (unsigned int i = 1; i <= entry.m_subRepositories.GetCount() && cancel == 0; ++i) {
        CRepositoryObj* sub = entry.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        cancel = FixRepoDBArchiveConflicts(cache, *sub);
        if (cancel == 0)
            cancel = LetAppProcessEvents(false);
    }
    return cancel;
}

int CSCMAnalyzer::MergeStrayArchiveDirectoriesOfEntry(CRepositoryCache& cache, CRepositoryObj& entry)
{
    m_nArchiveConflictProblems += 1;
    CKRString path;
    entry.BuildRepositoryPathString(path, false);
    const CKRString targetDirectory = FullArchivePath(m_strDBDirectory, entry);
    int cancel = 0;
    try {
        const CSCMBranchList& branches = cache.m_branchList;
        bool strayFound = false;
        bool branchNotLoaded = false;
        for (unsigned int position = 1; position <= branches.GetCount() && cancel == 0; ++position) {
            const CSCMBranch* branch = branches.FetchSCMBranchAt(position);
            CRepositoryObj* opened = branch != nullptr ? FindBranchCounterpart(cache, entry, path, *branch) : nullptr;
            // A branch whose tree could not be loaded may be the one that
            // uses the other archive directory.
            if (opened == nullptr && branch != nullptr && (branch->m_nFlags & kSCMBranchFlagDestroyed) == 0 &&
                ((branch->m_nFlags & kSCMBranchFlagLoadFailed) != 0 ||
                 cache.FindRepositoryObj(CKRString(), branch->m_nDBRecordID) == nullptr))
                branchNotLoaded = true;
            if (opened == nullptr || opened->m_nLoadStatus == CRepositoryObj::kNotLoaded ||
                opened->m_archiveBaseName.Compare(entry.m_archiveBaseName) == 0)
                continue;
            strayFound = true;
            const CKRString strayDirectory = FullArchivePath(m_strDBDirectory, *opened);
            CKRString text;
            text.SafeFormat("\nNeed to merge archive files for repository \n%s \nin branch %s\nfrom %s \ninto %s",
                            path.GetSafeStringPtr(), branch->m_strName.GetSafeStringPtr(),
                            strayDirectory.GetSafeStringPtr(), targetDirectory.GetSafeStringPtr());
            cancel = UpdateReport(text, false);
            if (cancel == 1 || !MergeStrayArchiveDirectory(*this, cache, entry, path, *opened, position))
                break;
        }
        // Nothing was merged: a repair cannot mend what no loaded branch
        // shows, so the conflict is not counted as one it mends.
        if (!strayFound && cancel == 0 && branchNotLoaded) {
            CKRString text;
            text.SafeFormat("Unable to merge archive files for repository %s: a branch that may use another archive "
                            "directory could not be loaded.",
                            path.GetSafeStringPtr());
            m_nUnresolvedProblems += 1;
            cancel = UpdateReport(text, false);
        }
    } catch (...) {
        LogMessageForException(1, "CSCMAnalyzer::FixRepoDBArchiveConflicts", 0, nullptr, nullptr);
        m_nUnresolvedProblems += 1;
        if (m_bHoldingReport)
            ReleaseRepairReport(false, NotSavedLine("The merge of these archive directories"));
    }
    return cancel;
}

void ForEachBranchCopyOfArchivedFile(CRepositoryCache& cache, const CKRString& repositoryPath,
                                     const CKRString& archiveFileName,
                                     const CSCMAnalyzerRepoObjectPtrList& sameDirectory,
                                     const std::function<void(CRepositoryFile&, bool)>& visit)
{
    const CSCMBranchList& branches = cache.m_branchList;
    for (unsigned int position = 1; position <= branches.GetCount(); ++position) {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(position);
        if (branch == nullptr)
            continue;
        CRepositoryObj* repository = sameDirectory.FindRepoObjectPtrForBranchID(branch->m_nDBRecordID);
        const bool sameDirectoryBranch = repository != nullptr;
        if (repository == nullptr)
            repository = cache.FindRepositoryObj(repositoryPath, branch->m_nDBRecordID);
        if (CRepositoryFile* file = repository != nullptr ? FindArchivedFile(*repository, archiveFileName) : nullptr)
            visit(*file, sameDirectoryBranch);
    }
}

void ForEachRenumberedRecord(CRepositoryCache& cache, const CKRString& repositoryPath,
                             const CKRString& archiveFileName, const CSCMAnalyzerRepoObjectPtrList& sameDirectory,
                             const std::map<std::string, CKRString>& oldOf,
                             const std::function<void(CRepositoryFile&, CSCMVersionInfo&, const CKRString&)>& visit)
{
    ForEachBranchCopyOfArchivedFile(cache, repositoryPath, archiveFileName, sameDirectory,
                                    [&](CRepositoryFile& file, bool) {
        for (unsigned int v = 1; v <= file.m_versions.GetCount(); ++v) {
            CSCMVersionInfo* record = file.m_versions.FetchSCMVersionInfoAt(v);
            const auto old = record != nullptr && (record->m_nFlags & kRenumberedByArchiveMerge) != 0
                                 ? oldOf.find(record->m_internalVersion.GetSafeStringPtr())
                                 : oldOf.end();
            if (old != oldOf.end())
                visit(file, *record, old->second);
        }
    });
}

void UndoRenumbering(CRepositoryCache& cache, const CKRString& repositoryPath, const CKRString& archiveFileName,
                     const CSCMAnalyzerRepoObjectPtrList& sameDirectory, const std::map<std::string, CKRString>& oldOf)
{
    ForEachRenumberedRecord(cache, repositoryPath, archiveFileName, sameDirectory, oldOf,
                            [](CRepositoryFile&, CSCMVersionInfo& record, const CKRString& oldVersion) {
                                record.m_internalVersion = oldVersion;
                                MarkRenumbered(record, false);
                            });
}

CSCMVersionInfo* FindBranchRecord(CRepositoryCache& cache, const CKRString& repositoryPath,
                                  const CSCMAnalyzerRepoObjectPtrList& sameDirectory, uint32_t branchID,
                                  const CKRString& archiveFileName, uint32_t localVersion,
                                  CRepositoryFile** fileOut)
{
    CRepositoryObj* repository = sameDirectory.FindRepoObjectPtrForBranchID(branchID);
    if (repository == nullptr)
        repository = cache.FindRepositoryObj(repositoryPath, branchID);
    CRepositoryFile* file = repository != nullptr ? FindArchivedFile(*repository, archiveFileName) : nullptr;
    for (unsigned int v = 1; file != nullptr && v <= file->m_versions.GetCount(); ++v) {
        CSCMVersionInfo* record = file->m_versions.FetchSCMVersionInfoAt(v);
        if (record != nullptr && static_cast<uint32_t>(record->m_nLocalVersion) == localVersion) {
            if (fileOut != nullptr)
                *fileOut = file;
            return record;
        }
    }
    return nullptr;
}

void MarkRenumbered(CSCMVersionInfo& record, bool renumbered)
{
    if (renumbered)
        record.m_nFlags |= kRenumberedByArchiveMerge;
    else
        record.m_nFlags &= static_cast<uint16_t>(~kRenumberedByArchiveMerge);
}

int CSCMAnalyzer::FixupCacheWithReassignedInternalVersion(CRepositoryCache& cache, const CKRString& repositoryPath,
                                                          const CKRString& archiveFileName,
                                                          const CKRString& oldVersion, const CKRString& newVersion,
                                                          CSCMAnalyzerRepoObjectPtrList& sameDirectory,
                                                          CSCMAnalyzerRepoObjectPtrList& changed,
                                                          const CKRStringList* targetVersions)
{
    LetAppProcessEvents(false);
    ForEachBranchCopyOfArchivedFile(cache, repositoryPath, archiveFileName, sameDirectory,
                                    [&](CRepositoryFile& file, bool sameDirectoryBranch) {
        bool renumbered = false;
        for (unsigned int v = 1; v <= file.m_versions.GetCount(); ++v) {
            CSCMVersionInfo* record = file.m_versions.FetchSCMVersionInfoAt(v);
            if (record == nullptr ||
                !StandsForStrayVersion(*record, oldVersion, sameDirectoryBranch, sameDirectory, targetVersions))
                continue;
            record->m_internalVersion = newVersion;
            MarkRenumbered(*record);
            renumbered = true;
        }
        if (renumbered && !sameDirectoryBranch && file.m_pParent != nullptr)
            changed.AddRepoObjectPtr(file.m_pParent);
    });
    return 1;
}

// File and repository properties of the repository cache: a file's type
// (which the archive records too, the same in every branch) and its
// keyword setting, a repository's issue-tracker integration and workflow
// settings, the integration settings in force for a list of repositories,
// and the pass over every branch that finds or renames the repository
// settings naming issue-tracker database configurations.
//
// Choices made here:
// - A new file type outside 2..6 is refused (11) before anything changes.
// - The archive name of the type update is the given record's, else the
//   file's own.
// - A change of a file's keyword setting or type writes the object files
//   it changes (the file's and its shares', in every branch for a type)
//   in one all-or-nothing write (RepositoryObjWriteScope.h); a failed
//   write answers 12 and reads them back. The archive's record of the
//   type is changed first: a crash or failure after it leaves the archive
//   and the records differing in the type, as a failed record write
//   always has (the analyzer's file type check settles it).
// - A version's CRC is the one the archive recognises its revision by,
//   which depends on the type (the text CRC of text, the file CRC of
//   everything else): a type change gives every version of the file, in
//   every branch, the CRC its revision has under the new type, in the same
//   write as the type.
// - PerformKRProRemoval walks a list of branch record ids taken at its
//   start and finds each branch again by its id, so a branch list changed
//   while its locks were given up is never read through stale pointers.
#include "RepositoryCacheFileChanges.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryObjWriteScope.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMConstants.h"
#include "SCMKRDatabaseConfiguration.h"
#include "SCMVersionInfo.h"

#include "ArchiveHeaderText.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
inline constexpr char UpdateFileProperties_cszErrorText[] = "Unable to update file properties because ";
inline constexpr char UpdateRepositoryObjProperties_cszErrorText[] =
    "Unable to update repository properties because ";
inline constexpr char GetKRProIntegrationSettingsForRepositoryList_cszErrorText[] =
    "Unable to GetKRProIntegrationSettingsForRepositoryList from repository because ";
inline constexpr char PerformKRProRemoval_cszErrorText[] =
    "Unable to PerformKRProRemoval on repository properties because ";
constexpr int kArchiveNothingMarked = -9008;
constexpr int kReleaseAfterSeconds = 3;

bool IsValidFileType(int type)
{
    return type >= eSCMFileTypeText && type <= eSCMFileTypeUTF16Text;
}

// The CRC by which the archive recognises each revision of a file under
// type, by revision.
using RevisionCRCs = std::unordered_map<std::string, uint32_t>;

RevisionCRCs RecognisedCRCs(CSCMArchiveObjMgr& manager, const CKRString& archiveDirectory,
                            const CKRString& archiveName, int8_t type)
{
    RevisionCRCs found;
    CKRStringList revisions;
    CKRStringList crcs;
    if (manager.getRevisionCRCsForSCMFileType(archiveDirectory, archiveName, type, revisions, crcs) != 0)
        return found;
    for (unsigned int i = 1; i <= revisions.GetCount() && i <= crcs.GetCount(); ++i) {
        const CKRString& text = *crcs.GetStringAt(i);
        uint32_t crc = 0;
        if (ParseUnsignedText(text.GetSafeStringPtr(), text.GetLength(), crc))
            found[revisions.GetStringAt(i)->GetSafeStringPtr()] = crc;
    }
    return found;
}

// Gives file the type and every version that has a CRC the one of crcs.
void TakeType(CRepositoryFile& file, int8_t type, const RevisionCRCs& crcs)
{
    file.m_nFileType = type;
    for (unsigned int i = 1; i <= file.m_versions.GetCount(); ++i) {
        CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        if (version == nullptr || version->m_nContentCRC == 0 || version->m_internalVersion.IsEmpty())
            continue;
        const auto crc = crcs.find(version->m_internalVersion.GetSafeStringPtr());
        if (crc != crcs.end())
            version->m_nContentCRC = crc->second;
    }
}

// Gives file and every share of it in its branch type through change,
// writing each; 0 or 12 (a failed record gets its old type back).
int SetTypeInCachedBranch(CRepositoryCache& cache, CRepositoryFile& file, uint32_t branchID, int8_t type,
                          const RevisionCRCs& crcs)
{
    CKRReqBuffer snapshot;
    file.WriteMembersToReqBuffer(snapshot);
    TakeType(file, type, crcs);
    if (!filechanges::WriteOrRestore(cache, file, snapshot))
        return cachestatus::kDatabaseError;
    return filechanges::UpdateSharesOfBase(cache, file, branchID,
                                           [type](CRepositoryFile& share) { share.m_nFileType = type; });
}

// The same in a branch that is not in memory: the records are read from
// its files, changed and written back. 0 or 12.
int SetTypeInStoredBranch(CRepositoryCache& cache, const CKRString& path, const CSCMBranch& branch, int8_t type,
                          const RevisionCRCs& crcs)
{
    std::unique_ptr<CRepositoryFile> file(cache.FindNonCachedRepositoryFile(path, branch, false));
    if (file == nullptr)
        return cachestatus::kOK;
    CKRString filePath(path);
    const CKRStringList* shared = file->GetSharedFileList();
    if ((file->m_nFlags & CRepositoryFile::kShare) != 0 && shared != nullptr && shared->GetCount() > 0) {
        std::unique_ptr<CRepositoryFile> base(cache.FindNonCachedRepositoryFile(*shared->GetStringAt(1), branch, false));
        if (base != nullptr) {
            filePath = *shared->GetStringAt(1);
            file = std::move(base);
        }
    }
    TakeType(*file, type, crcs);
    int status = cache.UpdateNonCachedRepositoryFile(filePath, branch, *file, nullptr) ? cachestatus::kOK
                                                                                      : cachestatus::kDatabaseError;
    shared = file->GetSharedFileList();
    if ((file->m_nFlags & CRepositoryFile::kShareBase) == 0 || shared == nullptr)
        return status;
    for (unsigned int i = 1; i <= shared->GetCount(); ++i) {
        std::unique_ptr<CRepositoryFile> share(cache.FindNonCachedRepositoryFile(*shared->GetStringAt(i), branch, false));
        if (share == nullptr)
            continue;
        share->m_nFileType = type;
        if (!cache.UpdateNonCachedRepositoryFile(*shared->GetStringAt(i), branch, *share, nullptr))
            status = cachestatus::kDatabaseError;
    }
    return status;
}

// The new type in the archive and in every branch of the mainline.
int ChangeFileType(CRepositoryCache& cache, const CCacheOperationFrame& frame, const CKRString& path,
                   CRepositoryFile& file, const CRepositoryFile& given, const CKRString& user, const CVKDateTime& now)
{
    if (!IsValidFileType(given.m_nFileType))
        return cachestatus::kInvalidParameter;
    CSCMArchiveObjMgr manager(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false);
    if (manager.updateSCMFileType(given.m_nFileType) != 0)
        return cachestatus::kInvalidParameter;
    manager.m_clientDate = now.GetSeconds();
    CKRString archiveDirectory;
    file.BuildArchivePathString(archiveDirectory);
    const CKRString archiveName = given.GetArchiveName().IsEmpty() ? file.GetArchiveName() : given.GetArchiveName();
    const int code = manager.updateRevision(archiveDirectory, archiveName, CKRString("1.0"), user, 0);
    if (code == kArchiveNothingMarked)
        return cachestatus::kOK;
    if (code != 0) {
        frame.LogArchiveError(code, archiveDirectory, archiveName);
        return cachestatus::kDatabaseError;
    }
    const RevisionCRCs crcs = RecognisedCRCs(manager, archiveDirectory, archiveName, given.m_nFileType);
    // Every branch holds the file at the path it was asked by.
    int status = cachestatus::kOK;
    for (unsigned int i = 1; i <= cache.m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = cache.m_branchList.FetchSCMBranchAt(i);
        if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagDestroyed) != 0)
            continue;
        const uint32_t id = branch->GetDBRecordID();
        int result = cachestatus::kOK;
        if (id == 0 || (branch->m_nFlags & kSCMBranchFlagLoadedInCache) != 0) {
            if (CRepositoryFile* target = filechanges::ChangeTarget(cache, path, id))
                result = SetTypeInCachedBranch(cache, *target, id, given.m_nFileType, crcs);
        } else {
            result = SetTypeInStoredBranch(cache, path, *branch, given.m_nFileType, crcs);
        }
        if (result != cachestatus::kOK)
            status = result;
    }
    return status;
}
}  // namespace

uint8_t CRepositoryCache::UpdateFileProperties(const CKRString& path, unsigned int branchID,
                                               const CRepositoryFile& given, const CKRString& user)
{
    const CCacheOperationFrame frame(*this, UpdateFileProperties_cszErrorText,
                                     "CRepositoryCache::UpdateFileProperties");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The object files it changes (the file's and its shares' in every
        // branch) go in one write.
        CRepositoryObjWriteScope writes(lock);
        return FinishWrites(writes, [&]() -> int {
            if (!lock.GetCacheIntentionToWriteLock())
                return frame.LockRefused(lock);
            const CSCMBranch* branch = FindSCMBranchByID(branchID);
            if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
                return cachestatus::kFrozenBranch;
            CRepositoryFile* file = filechanges::ChangeTarget(*this, path, branchID);
            if (file == nullptr)
                return cachestatus::kNotFound;
            const bool keywordsDiffer = file->m_nKeywordExpansion != given.m_nKeywordExpansion;
            const bool typeDiffers = file->m_nFileType != given.m_nFileType;
            if (!keywordsDiffer && !typeDiffers)
                return cachestatus::kOK;
            if (typeDiffers && !IsValidFileType(given.m_nFileType))
                return cachestatus::kInvalidParameter;
            if (!lock.GetCacheWriteLock())
                return frame.LockRefused(lock);
            const CVKDateTime now = OperationDate(nullptr);
            int status = cachestatus::kOK;
            if (keywordsDiffer) {
                CKRReqBuffer snapshot;
                file->WriteMembersToReqBuffer(snapshot);
                file->m_nKeywordExpansion = given.m_nKeywordExpansion;
                if (!filechanges::WriteOrRestore(*this, *file, snapshot))
                    status = cachestatus::kDatabaseError;
                else
                    status = filechanges::UpdateSharesOfBase(*this, *file, branchID, [&](CRepositoryFile& share) {
                        share.m_nKeywordExpansion = given.m_nKeywordExpansion;
                    });
            }
            if (typeDiffers && status == cachestatus::kOK)
                status = ChangeFileType(*this, frame, path, *file, given, user, now);
            UpdateCacheTimeStamp(branchID);
            return status;
        }());
    }));
}

uint8_t CRepositoryCache::UpdateRepositoryObjProperties(const CKRString& path, unsigned int branchID,
                                                        const CRepositoryObj& given, const CKRString&)
{
    const CCacheOperationFrame frame(*this, UpdateRepositoryObjProperties_cszErrorText,
                                     "CRepositoryCache::UpdateRepositoryObjProperties");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchIntentionToWriteLock(branchID))
            return frame.LockRefused(lock);
        const CSCMBranch* branch = FindSCMBranchByID(branchID);
        if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
            return cachestatus::kFrozenBranch;
        CRepositoryObj* repository = FindRepositoryObj(path, branchID);
        if (repository == nullptr)
            return cachestatus::kNotFound;
        const bool changed =
            repository->m_nUseParentIntegration != given.m_nUseParentIntegration ||
            (given.m_nUseParentIntegration == 0 && repository->m_integration != given.m_integration) ||
            repository->m_nWorkflowKind != given.m_nWorkflowKind ||
            (given.m_nWorkflowKind == 2 && repository->m_nWorkflowID != given.m_nWorkflowID);
        if (!changed)
            return cachestatus::kOK;
        if (!lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);
        const uint8_t oldUseParent = repository->m_nUseParentIntegration;
        const CSCMKRProRepositoryIntegration oldIntegration = repository->m_integration;
        const uint8_t oldKind = repository->m_nWorkflowKind;
        const uint32_t oldID = repository->m_nWorkflowID;
        const auto restore = [&]() {
            repository->m_nUseParentIntegration = oldUseParent;
            repository->m_integration = oldIntegration;
            repository->m_nWorkflowKind = oldKind;
            repository->m_nWorkflowID = oldID;
        };
        return RunUndoingOnException(
            [&]() -> int {
                repository->m_nUseParentIntegration = given.m_nUseParentIntegration;
                if (given.m_nUseParentIntegration == 0)
                    repository->m_integration = given.m_integration;
                repository->m_nWorkflowKind = given.m_nWorkflowKind;
                repository->m_nWorkflowID = given.m_nWorkflowID;
                if (!m_database.WriteRepositoryObj(*repository, false, false)) {
                    restore();
                    return cachestatus::kDatabaseError;
                }
                UpdateCacheTimeStamp(branchID);
                return cachestatus::kOK;
            },
            restore);
    }));
}

uint8_t CRepositoryCache::GetKRProIntegrationSettingsForRepositoryList(const CKRStringList& paths,
                                                                       unsigned int branchID,
                                                                       CKRStringList& foundPaths,
                                                                       CSCMKRProRepositoryIntegrationList& settings)
{
    const CCacheOperationFrame frame(*this, GetKRProIntegrationSettingsForRepositoryList_cszErrorText,
                                     "CRepositoryCache::GetKRProIntegrationSettingsForRepositoryList");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        int status = cachestatus::kOK;
        for (unsigned int i = 1; i <= paths.GetCount(); ++i) {
            const CKRString* path = paths.GetStringAt(i);
            const CRepositoryObj* repository = path != nullptr ? FindRepositoryObj(*path, branchID) : nullptr;
            if (repository == nullptr) {
                status = cachestatus::kNotFound;
                continue;
            }
            foundPaths.AddStringToList(*path);
            settings.AddItemToList(repository->GetKRProIntegrationSettings());
        }
        return status;
    }));
}

void CRepositoryCache::ComposeKRProRepositoryList(CRepositoryObj* repository, LList* list)
{
    if (repository == nullptr || list == nullptr)
        return;
    // Depth first without recursion: a stored tree may be deep.
    std::vector<CRepositoryObj*> pending{repository};
    while (!pending.empty()) {
        CRepositoryObj* next = pending.back();
        pending.pop_back();
        if (next->m_nUseParentIntegration == 0)
            list->InsertItemsAt(1, LArray::kLastIndex, &next);
        for (unsigned int i = next->m_subRepositories.GetCount(); i >= 1; --i)
            if (CRepositoryObj* sub = next->m_subRepositories.FetchRepositoryObjAt(i))
                pending.push_back(sub);
    }
}

namespace
{
// Whether the removal pass looks at a branch at all.
bool IsSearchedForKRPro(const CSCMBranch& branch)
{
    return !branch.m_bMarkedForDeletion &&
           (branch.m_nFlags & (kSCMBranchFlagDestroyed | kSCMBranchFlagInactive)) == 0 &&
           branch.m_nType != eBranchTypeSnapshot;
}

// The configurations of list whose name is name, moved into inUse (with
// rename false), or the repository renamed to newName: 0 or 12.
int MatchRepositorySettings(CRepositoryCache& cache, CRepositoryObj& repository,
                            CSCMKRDatabaseConfigurationList& configurations, CSCMKRDatabaseConfigurationList* inUse,
                            const CKRString& newName, bool rename)
{
    for (unsigned int j = 1; j <= configurations.GetCount();) {
        CSCMKRDatabaseConfiguration* configuration = configurations.GetKRDatabaseConfiguration(j);
        if (configuration == nullptr ||
            configuration->GetConfigurationName().Compare(repository.m_integration.m_databaseName) != 0) {
            ++j;
            continue;
        }
        if (rename) {
            const CKRString old = repository.m_integration.m_databaseName;
            repository.m_integration.m_databaseName = newName;
            if (!cache.m_database.WriteRepositoryObj(repository, false, false)) {
                repository.m_integration.m_databaseName = old;
                return cachestatus::kDatabaseError;
            }
            cache.UpdateCacheTimeStamp(repository.m_nBranchID);
            ++j;
            continue;
        }
        // The entry that takes its place is compared next.
        configurations.RemoveKRDatabaseConfiguration(configuration, false);
        if (inUse == nullptr || !inUse->AddKRDatabaseConfigurationToList(configuration))
            delete configuration;
    }
    return cachestatus::kOK;
}
}  // namespace

uint8_t CRepositoryCache::PerformKRProRemoval(CSCMKRDatabaseConfigurationList* configurations,
                                              CSCMKRDatabaseConfigurationList* inUse, CSCMKRDatabaseConfiguration*,
                                              CKRString newName, unsigned char rename)
{
    const CCacheOperationFrame frame(*this, PerformKRProRemoval_cszErrorText, "CRepositoryCache::PerformKRProRemoval");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        if (m_branchList.GetCount() == 0 || configurations == nullptr || configurations->GetCount() == 0)
            return cachestatus::kOK;
        std::vector<uint32_t> ids;
        for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i)
            if (const CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i))
                ids.push_back(branch->GetDBRecordID());
        int status = cachestatus::kOK;
        for (const uint32_t id : ids) {
            if (status != cachestatus::kOK || configurations->GetCount() == 0)
                break;
            const auto* branch = static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(id));
            if (branch == nullptr || !IsSearchedForKRPro(*branch))
                continue;
            const bool inMemory = id == 0 || (branch->m_nFlags & kSCMBranchFlagLoadedInCache) != 0;
            bool loaded = false;
            CRepositoryObj* root = nullptr;
            if (!inMemory) {
                if (rename == 0)
                    continue;
                lock.ReleaseLocks();
                root = GetDynamicallyCachedBranchRootRepo(id, true);
                if (!lock.GetBranchWriteLock(id))
                    return frame.LockRefused(lock);
                loaded = root != nullptr;
                root = loaded ? GetDynamicallyCachedBranchRootRepo(id, false) : nullptr;
            } else {
                if (!(rename != 0 ? lock.GetBranchWriteLock(id) : lock.GetBranchReadLock(id)))
                    return frame.LockRefused(lock);
                root = FindRepositoryObj(CKRString(), id);
            }
            if (root != nullptr) {
                LList repositories;
                ComposeKRProRepositoryList(root, &repositories);
                for (unsigned int r = 1; r <= repositories.GetCount() && status == cachestatus::kOK; ++r) {
                    CRepositoryObj* repository = nullptr;
                    if (repositories.FetchItemAt(r, &repository) && repository != nullptr)
                        status = MatchRepositorySettings(*this, *repository, *configurations, inUse, newName,
                                                         rename != 0);
                }
            }
            if (loaded)
                UncacheDynamicallyCachedBranch(id);
            lock.ReleaseLocksIfHeldLongerThan(kReleaseAfterSeconds);
            if (!lock.HasCacheReadLock() && !lock.GetCacheReadLock())
                return frame.LockRefused(lock);
        }
        return status;
    }));
}

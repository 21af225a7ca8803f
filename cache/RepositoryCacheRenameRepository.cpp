// Renaming a repository: the node's name, the share paths that lead into
// or out of its subtree, the default-branch tree entry of its path and the
// security overrides of its branch. The archive directory stays.
//
// Choices made here:
// - The snapshot holds what the rename changes: the repository's name and
//   rename date, then the whole records of the share bases and links. The
//   repository's whole form would carry its subtree, and reading that back
//   would replace every node and file below it, freeing the share records
//   the undo goes on to restore.
// - The parent's sub-repository list (and the default-branch tree entry's)
//   stays sorted by name after the rename and after an undo.
// - An exception after the snapshot puts the records back (and rewrites
//   what was written) as a failed write does.
// - A rename in branch-creation mode changes only the new tree: what the
//   default-branch tree and the security overrides need is recorded, and
//   the branch's add applies it once the branch is stored (or drops it
//   when the branch is taken back), so that nothing outside the new branch
//   changes for a branch that never comes to be.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheNewBranch.h"
#include "RepositoryObjWriteScope.h"

#include "BaseRepositorySecurity.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "VKGrowList.h"

#include <memory>
#include <utility>
#include <vector>

using namespace cacheitems;

namespace
{
constexpr auto kShadowRenamedRepository = static_cast<eShadowNotification>(10);
constexpr unsigned int kWaitForever = 0xFFFFFFFF;

CRepositoryFile* FileAt(const LList& list, unsigned int index)
{
    CRepositoryFile* file = nullptr;
    return list.FetchItemAt(index, &file) ? file : nullptr;
}

void WriteFilesToSnapshot(CKRReqBuffer& snapshot, const LList& files)
{
    snapshot += static_cast<unsigned int>(files.GetCount());
    for (unsigned int i = 1; i <= files.GetCount(); ++i)
        FileAt(files, i)->WriteMembersToReqBuffer(snapshot);
}

void ReadFilesFromSnapshot(CKRReqBuffer& snapshot, const LList& files)
{
    unsigned int count = 0;
    snapshot.GetDetail(&count);
    for (unsigned int i = 1; i <= count && i <= files.GetCount(); ++i)
        FileAt(files, i)->ReadMembersFromReqBuffer(snapshot);
}

// In every share path of the records that begins with oldPath (ignoring
// case), the first occurrence of oldPath becomes newPath; a share's own
// entries other than its base path stay.
void MoveSharePaths(const LList& records, const CKRString& oldPath, const CKRString& newPath, bool basePathOnly)
{
    for (unsigned int i = 1; i <= records.GetCount(); ++i) {
        CRepositoryFile* record = FileAt(records, i);
        bool first = true;
        ChangeSharedPaths(*record, [&](const CKRString& path) {
            const bool concerned = !basePathOnly || first;
            first = false;
            return concerned && path.BeginsWith(oldPath, true) ? ReplaceFirstOccurrence(path, oldPath, newPath)
                                                               : path;
        });
    }
}

// True when path is the root path of the repository's branch: the
// mainline name for the base branch, the branch's root path otherwise.
bool IsBranchRootPath(const CRepositoryCache& cache, const CKRString& path, uint32_t branchID)
{
    const auto* branch = static_cast<const CSCMBranch*>(cache.m_branchList.FindItemByRecordID(branchID));
    if (branch == nullptr)
        return false;
    const CKRString& root = branchID == 0 ? branch->m_strName : branch->m_strRootPath;
    return SameName(path, root, cache.m_bCaseSensitiveNames);
}

// Writes repository at once, or queues it in session.
bool Persist(CRepositoryCache& cache, CRepositoryObj& repository, CRepositoryCacheCommitSession* session)
{
    if (session != nullptr) {
        session->AddPendingDBWrite(&repository);
        return true;
    }
    return cache.m_database.WriteRepositoryObj(repository, false, false);
}

// The default-branch tree follows the rename of the repository with the
// archive directory base under parentPath: the entry of that directory
// takes the new name when only the branch and the tree use the directory;
// otherwise the tree gains an entry of the new name beside the old one.
void RenameInDefaultBranchTree(CRepositoryCache& cache, const CKRString& base, const CKRString& parentPath,
                               const CKRString& newName, CRepositoryCacheCommitSession* session)
{
    CRepositoryObj* parent = cache.FindRepositoryObj(parentPath, CRepositoryCache::kGlobalListID);
    if (parent == nullptr)
        return;
    unsigned int branches = 0;
    bool counted = false;
    {
        // The count of the folder's object files, which the rename's
        // noted writes (of files that are there) do not change: the tree
        // entries go in the same write as the renamed records.
        const CRepositoryObjWriteScope::SyncPointsHeld counting(cache.m_database);
        counted = cache.m_database.DetermineNumberOfBranchesReferencingArchiveBaseName(base, branches);
    }
    if (counted && branches == 2) {
        if (CRepositoryObj* entry = parent->GetRepositoryObjByArchiveBaseName(base, nullptr)) {
            entry->m_name = newName;
            ResortSubRepositories(*parent);
            Persist(cache, *entry, session);
            Persist(cache, *parent, session);
            return;
        }
    }
    std::unique_ptr<CRepositoryObj> entry(
        NewRepositoryNode(newName, base, CRepositoryCache::kGlobalListID, *parent));
    entry->m_nDBRecordID = 0;
    if (!parent->AddSubRepositoryObj(entry.get(), false))
        return;
    entry.release();
    Persist(cache, *parent, session);
}

// The override list a rename of a repository of branchID copies entries
// in: the branch's own; else the defaults when it uses them; else that of
// the nearest ancestor with one, or the defaults when an ancestor on the
// way uses them. Null when none applies.
CBranchOverrideList* OverridesForBranch(CRepositoryCache& cache, uint32_t branchID)
{
    CBaseRepositorySecurity& security = cache.m_securityOverrides;
    uint32_t id = branchID;
    // Each branch is visited at most once, even in a parent chain that
    // leads back to itself.
    for (unsigned int step = 0; step <= cache.m_branchList.GetCount() && id != 0xFFFFFFFF; ++step) {
        if (CBranchOverrideList* own = security.GetBranchOverrideListNonConst(id))
            return own;
        if (security.IsBranchUsingDefaults(id))
            return security.GetBranchOverrideListNonConst(kDefaultsBranchID);
        id = cache.m_branchList.FindParentBranchIDFromChildBranchID(id);
    }
    return nullptr;
}

void DuplicateSecurity(CRepositoryCache& cache, uint32_t branchID, const CKRString& oldPath, const CKRString& newPath,
                       CRepositoryCacheCommitSession* session)
{
    CBranchOverrideList* overrides = OverridesForBranch(cache, branchID);
    if (overrides == nullptr || !overrides->DuplicateSecurityForRenamedRepo(oldPath, newPath))
        return;
    if (session != nullptr)
        session->m_pPendingSecurityOverrides = &cache.m_securityOverrides;
    else
        cache.m_database.WriteSecurityOverrides(cache.m_securityOverrides);
}
}  // namespace

uint8_t CRepositoryCache::RenameRepository(CRepositoryObj* repository, const CKRString& newName, bool refuseCheckedOut,
                                           const CKRString& user, const CKRString& comment, const CVKDateTime* date,
                                           bool branchCreation, CKRString*, CRepositoryCacheCommitSession* session)
{
    if (repository == nullptr || (!branchCreation && user.IsEmpty()))
        return cachestatus::kInvalidParameter;
    const CKRString oldName(repository->m_name);
    const CKRString oldFullPath = FullPath(*repository);
    const CKRString newFullPath = ReplaceLastComponent(oldFullPath, newName);
    const CVKDateTime renameDate = OperationDate(date);
    const bool nameChanges = !SameName(newName, oldName, m_bCaseSensitiveNames != 0);
    CRepositoryObj* parent = repository->m_pParent;
    if (!branchCreation) {
        if (IsBranchRootPath(*this, oldFullPath, repository->m_nBranchID))
            return cachestatus::kRenameBranchRoot;
        if (parent == nullptr)
            return cachestatus::kGeneralError;
        if (nameChanges)
            if (const uint8_t refusal = IsNewNameOKForRepository(repository, newName))
                return refusal;
    }
    CKRString oldPath(oldFullPath);
    oldPath += '/';
    CKRString newPath(newFullPath);
    newPath += '/';
    bool hasCheckouts = false;
    CVKGrowList bases;
    CVKGrowList links;
    if (!PerformSpecializedChecksForRenameRepo(repository, hasCheckouts, bases, links, refuseCheckedOut))
        return cachestatus::kGeneralError;
    if (refuseCheckedOut && hasCheckouts)
        return cachestatus::kRenameRepositoryWithCheckouts;

    CKRReqBuffer snapshot;
    snapshot += repository->m_name;
    snapshot += repository->m_renameDate;
    WriteFilesToSnapshot(snapshot, bases);
    WriteFilesToSnapshot(snapshot, links);

    bool repositoryWritten = false;
    unsigned int basesWritten = 0;
    unsigned int linksWritten = 0;
    const auto undo = [&]() {
        RestoreCacheForRenameRepositoryError(snapshot, repository, bases, links);
        if (repositoryWritten)
            RestoreDBFilesForRenameRepositoryError(repository, basesWritten, bases, linksWritten, links);
    };
    const int status = RunUndoingOnException(
        [&]() -> int {
            repository->m_name = newName;
            repository->m_renameDate = renameDate;
            if (parent != nullptr)
                ResortSubRepositories(*parent);
            MoveSharePaths(bases, oldPath, newPath, false);
            MoveSharePaths(links, oldPath, newPath, true);
            if (branchCreation)
                return cachestatus::kOK;
            if (session != nullptr) {
                session->AddPendingDBWrite(repository);
                for (unsigned int i = 1; i <= bases.GetCount(); ++i)
                    session->AddPendingDBWrite(FileAt(bases, i));
                for (unsigned int i = 1; i <= links.GetCount(); ++i)
                    session->AddPendingDBWrite(FileAt(links, i));
                session->AddPendingDBWrite(parent);
                return cachestatus::kOK;
            }
            if (!m_database.WriteRepositoryObj(*repository, false, false)) {
                undo();
                return cachestatus::kDatabaseError;
            }
            repositoryWritten = true;
            for (unsigned int i = 1; i <= bases.GetCount(); ++i) {
                ++basesWritten;
                if (!m_database.WriteRepositoryFile(*FileAt(bases, i))) {
                    undo();
                    return cachestatus::kDatabaseError;
                }
            }
            for (unsigned int i = 1; i <= links.GetCount(); ++i) {
                ++linksWritten;
                if (!m_database.WriteRepositoryFile(*FileAt(links, i))) {
                    undo();
                    return cachestatus::kDatabaseError;
                }
            }
            if (!m_database.WriteRepositoryObj(*parent, false, false)) {
                undo();
                return cachestatus::kDatabaseError;
            }
            return cachestatus::kOK;
        },
        undo);
    if (status != cachestatus::kOK)
        return static_cast<uint8_t>(status);

    if (!branchCreation) {
        CSCMEventRepoRenamed event(user, oldName, newName, EventComment(comment), &renameDate);
        if (session != nullptr) {
            session->AddPendingSCMEvent(repository, event);
        } else {
            UpdateCacheTimeStamp(repository->m_nBranchID);
            m_database.WriteSCMEventInfo(*repository, event);
        }
    }
    if (nameChanges && branchCreation) {
        // The branch is not stored yet: its add applies this once it is.
        CKRMutexMgr holder(&m_branchCreationRenamesMutex, false);
        holder.GetLock(kWaitForever);
        m_branchCreationRenames.push_back({repository->m_nBranchID, parent != nullptr ? FullPath(*parent) : CKRString(),
                                           repository->m_archiveBaseName, newName, oldFullPath, newFullPath});
    } else if (nameChanges) {
        if (parent != nullptr)
            RenameInDefaultBranchTree(*this, repository->m_archiveBaseName, FullPath(*parent), newName, session);
        DuplicateSecurity(*this, repository->m_nBranchID, oldFullPath, newFullPath, session);
    }
    AddShadowNotificationToMaintThreadQueue(kShadowRenamedRepository, newFullPath, m_nMainlineID,
                                            repository->m_nBranchID, oldName);
    return cachestatus::kOK;
}

void CRepositoryCache::RestoreCacheForRenameRepositoryError(CKRReqBuffer& snapshot, CRepositoryObj* repository,
                                                            LList& bases, LList& links)
{
    RewindSnapshot(snapshot);
    if (repository != nullptr) {
        snapshot.GetDetail(repository->m_name);
        snapshot.GetDetail(repository->m_renameDate);
        if (repository->m_pParent != nullptr)
            ResortSubRepositories(*repository->m_pParent);
    }
    ReadFilesFromSnapshot(snapshot, bases);
    ReadFilesFromSnapshot(snapshot, links);
}

void CRepositoryCache::RestoreDBFilesForRenameRepositoryError(CRepositoryObj* repository, unsigned int basesWritten,
                                                              LList& bases, unsigned int linksWritten, LList& links)
{
    if (repository != nullptr)
        m_database.WriteRepositoryObj(*repository, false, false);
    for (unsigned int i = 1; i <= basesWritten && i <= bases.GetCount(); ++i)
        m_database.WriteRepositoryFile(*FileAt(bases, i));
    for (unsigned int i = 1; i <= linksWritten && i <= links.GetCount(); ++i)
        m_database.WriteRepositoryFile(*FileAt(links, i));
}

// ---- what branch-creation renames owe ----------------------------------------------------

namespace
{
// The renames owed to branchID, taken out of the cache's list in order.
std::vector<CBranchCreationRename> TakeBranchCreationRenames(CRepositoryCache& cache, uint32_t branchID)
{
    CKRMutexMgr holder(&cache.m_branchCreationRenamesMutex, false);
    holder.GetLock(kWaitForever);
    std::vector<CBranchCreationRename> taken;
    std::vector<CBranchCreationRename> kept;
    for (CBranchCreationRename& rename : cache.m_branchCreationRenames)
        (rename.branchID == branchID ? taken : kept).push_back(std::move(rename));
    cache.m_branchCreationRenames.swap(kept);
    return taken;
}
}  // namespace

void ApplyBranchCreationRenames(CRepositoryCache& cache, uint32_t branchID)
{
    for (const CBranchCreationRename& rename : TakeBranchCreationRenames(cache, branchID)) {
        if (!rename.parentPath.IsEmpty())
            RenameInDefaultBranchTree(cache, rename.archiveBaseName, rename.parentPath, rename.newName, nullptr);
        DuplicateSecurity(cache, branchID, rename.oldPath, rename.newPath, nullptr);
    }
}

void DropBranchCreationRenames(CRepositoryCache& cache, uint32_t branchID)
{
    TakeBranchCreationRenames(cache, branchID);
}

// Adding a branch: the checks under the cache intention-to-write lock, the
// record entered under the cache write lock, the tree copied
// (CreateBranch) while readers of the cache go on, then cached and stored;
// any failure once the record is in takes the whole branch back. The
// storing and the take-back are shared with the branch import
// (RepositoryCacheImports.cpp).
//
// Choices made here:
// - The stored root path is the path given without leading and trailing
//   separators, the name the new root carries, so that the tree read at
//   the next load is found under the same path.
// - The tree's object files, the events of its files and the events of
//   the parent's files ("added to branch") go in one all-or-nothing write
//   (RepositoryObjWriteScope.h), before the branch list names the branch:
//   once the branch is listed none of its events, nor those of the
//   parent, can be missing. A crash or a failure between that write and
//   the branch list leaves "added to branch" events naming a branch that
//   is not there (a take-back removes the tree's files), never a branch
//   without its events.
// - A take-back after the branch list was written writes it again without
//   the branch, so that the next load does not list a branch without a
//   tree.
// - The default-branch tree entries and security overrides that renames of
//   the copy owe (a branch made at a date) are applied after the branch
//   list and the overrides are stored, under the write locks of the new
//   branch and of the default-branch tree; a take-back drops them.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheNewBranch.h"
#include "RepositoryObjWriteScope.h"

#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"

#include <memory>

namespace
{
constexpr unsigned int kWaitForever = 0xFFFFFFFF;

// The name check of a new branch: the first record (destroyed ones
// skipped) of the name whose owner equals ownerID, or either owner 0,
// decides: 8 removed, 24 a workspace branch, 7 another.
int NameTaken(const CSCMBranchList& branches, const CKRString& name, uint32_t ownerID)
{
    for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
        const CSCMBranch* other = branches.FetchSCMBranchAt(i);
        if (other == nullptr || (other->m_nFlags & kSCMBranchFlagDestroyed) != 0 ||
            other->m_strName.Compare(name, true) != 0)
            continue;
        if (other->m_nOwner != ownerID && other->m_nOwner != 0 && ownerID != 0)
            continue;
        if (other->m_bMarkedForDeletion != 0)
            return addresult::kRemovedBranchExists;
        return other->m_nType == eBranchTypeWorkspace ? addresult::kWorkspaceBranchExists : addresult::kBranchExists;
    }
    return addresult::kAdded;
}
}  // namespace

CKRString NewBranchRootPath(const CKRString& path)
{
    const char* text = path.GetSafeStringPtr();
    unsigned int begin = 0;
    unsigned int end = path.GetLength();
    while (begin < end && (text[begin] == '/' || text[begin] == '\\'))
        ++begin;
    while (end > begin && (text[end - 1] == '/' || text[end - 1] == '\\'))
        --end;
    return CKRString(CKRString::kConstructUTF8, text + begin, end - begin);
}

// ---- CNewBranchStore -----------------------------------------------------------------------

CNewBranchStore::CNewBranchStore(CRepositoryCache& cache, CRepositoryCacheLock& lock) : m_cache(cache), m_lock(lock)
{
}

bool CNewBranchStore::Enter(std::unique_ptr<CSCMBranch>& record)
{
    uint32_t id = 0;
    if (!m_cache.m_branchList.GetNextAvailableRecordID(id))
        return false;
    record->m_nDBRecordID = id;
    if (!m_cache.m_branchList.AddSCMBranchToList(record.get()))
        return false;
    m_pBranch = record.release();
    return true;
}

bool CNewBranchStore::CacheTree(CRepositoryObj* root, bool dynamic)
{
    std::unique_ptr<CRepositoryObj> tree(root);
    if (dynamic) {
        CKRMutexMgr holder(&m_cache.m_dynamicCacheMutex, false);
        holder.GetLock(kWaitForever);
        if (!m_cache.m_dynamicCache.AddDynamicCacheEntryForRootRepo(tree.get()))
            return false;
    } else if (!m_cache.m_branchRoots.AddRepositoryObjToList(tree.get())) {
        return false;
    }
    m_pRoot = tree.release();
    m_bDynamic = dynamic;
    m_pBranch->m_nFlags |= kSCMBranchFlagLoadedInCache;
    return true;
}

bool CNewBranchStore::Write(CRepositoryCachePendingSCMEventArray& parentEvents,
                            CRepositoryCachePendingSCMEventArray& newEvents)
{
    CRepositoryDatabase& database = m_cache.m_database;
    m_bWritingBegan = true;
    {
        // The new tree, its events, the parent's "added to branch" events
        // and the branch list that names the branch: one write, so that no
        // crash leaves the list naming a branch whose files are not whole,
        // nor events naming a branch the list lacks.
        CRepositoryObjWriteScope writes(m_lock);
        const bool noted = database.WriteRepositoryObj(*m_pRoot, true, false) &&
                           database.WriteSCMEventInfoArray(newEvents) &&
                           database.WriteSCMEventInfoArray(parentEvents) &&
                           database.WriteBranchList(m_cache.m_branchList);
        if (!noted)
            writes.Abandon();
        if (!writes.Finish() || !noted)
            return false;
    }
    m_bBranchListWritten = true;
    m_cache.RebuildBranchListSortedReferences();
    if (!database.WriteSecurityOverrides(m_cache.m_securityOverrides))
        return false;
    if (m_lock.GetBranchWriteLock(CRepositoryCache::kGlobalListID))
        ApplyBranchCreationRenames(m_cache, m_pBranch->m_nDBRecordID);
    else
        DropBranchCreationRenames(m_cache, m_pBranch->m_nDBRecordID);
    return true;
}

void CNewBranchStore::TakeBack()
{
    if (m_pBranch == nullptr)
        return;
    const uint32_t id = m_pBranch->m_nDBRecordID;
    m_lock.ReleaseLocks();
    if (!m_lock.GetCacheWriteLock()) {
        m_cache.LogMessage(1, CKRString("Unable to take back the branch that could not be added: "),
                           m_pBranch->m_strName, 0);
        return;
    }
    DropBranchCreationRenames(m_cache, id);
    if (m_pRoot != nullptr) {
        if (m_bWritingBegan)
            m_cache.m_database.RemoveRepositoryObj(*m_pRoot, true, nullptr);
        if (m_bDynamic) {
            CKRMutexMgr holder(&m_cache.m_dynamicCacheMutex, false);
            holder.GetLock(kWaitForever);
            m_cache.m_dynamicCache.GetRootRepoAndRemoveEntryForBranch(id);
        } else {
            for (unsigned int i = m_cache.m_branchRoots.GetCount(); i >= 1; --i) {
                if (m_cache.m_branchRoots.FetchRepositoryObjAt(i) == m_pRoot) {
                    m_cache.m_branchRoots.RemoveItemsAt(1, i);
                    break;
                }
            }
        }
        delete m_pRoot;
        m_pRoot = nullptr;
    }
    uint32_t index = 0;
    if (m_cache.m_branchList.FindItemByRecordID(id, &index) == m_pBranch)
        m_cache.m_branchList.RemoveItemsAt(1, index);
    if (m_bBranchListWritten && !m_cache.m_database.WriteBranchList(m_cache.m_branchList))
        m_cache.LogMessage(1, CKRString("Unable to write the branch list without the branch taken back: "),
                           m_pBranch->m_strName, 0);
    delete m_pBranch;
    m_pBranch = nullptr;
    m_cache.RebuildBranchListSortedReferences();
    m_cache.m_securityOverrides.RemoveBranch(id);
}

// ---- AddSCMBranch -------------------------------------------------------------------------

int CRepositoryCache::AddSCMBranch(const CKRString& name, short type, unsigned int ownerID, unsigned int parentID,
                                   const CKRString& path, const CVKDateTime& date, const CKRString& label,
                                   unsigned int stateID, bool includeRemoved, const CKRString& user,
                                   const CKRString& notes, CSCMUserSession*, CSCMWorkflowList& workflows,
                                   BranchCFOption option, const CSCMCustomFieldList& customFields)
{
    const CCacheOperationFrame frame(*this, AddSCMBranch_cszErrorText, "CRepositoryCache::AddSCMBranch",
                                     kAddResultRules);
    return frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        auto record = std::make_unique<CSCMBranch>();
        record->m_strName = name;
        record->m_nType = type;
        record->m_nOwner = type == eBranchTypeWorkspace ? ownerID : 0;
        record->m_strNotes = notes;
        record->m_nParent = parentID;
        record->m_strRootPath = NewBranchRootPath(path);
        record->m_nFlags = 0;
        if (type == eBranchTypeSnapshot)
            record->m_nFlags |= kSCMBranchFlagCachedOnDemand;
        if (m_bCaseSensitiveNames)
            record->m_nFlags |= kSCMBranchFlagCaseSensitiveNames;
        if (const int taken = NameTaken(m_branchList, name, record->m_nOwner))
            return taken;
        const auto* parent = static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(parentID));
        if (parent == nullptr)
            return addresult::kFailure;
        if (parent->m_nType == eBranchTypeWorkspace && type != eBranchTypeWorkspace)
            return addresult::kBaselineUnderWorkspace;
        if (date.IsDateTimeSet() && date < parent->m_dtCreated)
            return addresult::kDateBeforeParent;
        const CRepositoryObj* source = FindRepositoryObj(path, parentID);
        if (source == nullptr)
            return addresult::kNotFound;
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);

        CVKDateTime now;
        now.SetWithCurrentDateTime();
        record->m_dtCreated = now;
        record->m_dtModified = now;
        record->m_strRootArchiveBaseName = source->m_archiveBaseName;
        CNewBranchStore store(*this, lock);
        if (!store.Enter(record)) {
            m_securityOverrides.RemoveBranch(record->m_nDBRecordID);
            return addresult::kFailure;
        }
        const CSCMBranch& branch = *store.Branch();
        const int status = RunUndoingOnException(
            [&]() -> int {
                if (!lock.GetBranchReadLock(parentID) || !lock.ConvertWriteLockToReadLock(true) ||
                    !lock.GetBranchWriteLock(branch.m_nDBRecordID)) {
                    const int refused = frame.LockRefused(lock);
                    store.TakeBack();
                    return refused;
                }
                CRepositoryCachePendingSCMEventArray parentEvents;
                CRepositoryCachePendingSCMEventArray newEvents;
                CKRString rootPath("/");
                rootPath += branch.m_strRootPath;
                CRepositoryObj* root =
                    CreateBranch(*source, rootPath, *parent, branch, date, label, stateID, includeRemoved, nullptr,
                                 now, user, notes, true, parentEvents, newEvents, workflows, option, customFields, type);
                if (root == nullptr || !store.CacheTree(root, (branch.m_nFlags & kSCMBranchFlagCachedOnDemand) != 0) ||
                    !store.Write(parentEvents, newEvents)) {
                    store.TakeBack();
                    return addresult::kTreeNotStored;
                }
                UpdateCacheTimeStamp(kWholeCacheID);
                UpdateCacheTimeStamp(branch.m_nDBRecordID);
                return addresult::kAdded;
            },
            [&]() { store.TakeBack(); });
        return status;
    });
}

// Removing, destroying and restoring a branch. A removed branch keeps its
// tree files and history and leaves the cache; a destroyed one loses both
// and keeps only its renamed record; a restore reads a removed branch's
// tree back into the cache.
//
// Choices made here:
// - A destroyed branch is refused by RestoreBranch with 6 before anything
//   is read: its tree files and event file are gone.
// - A restored tree is marked loaded, as a tree the cache read at load is.
// - The tree of a branch being destroyed that neither cache holds is read
//   while the cache write lock is still held, so that the default-branch
//   tree is brought in step under that lock.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"

#include "SCMBranch.h"
#include "SCMEvent.h"

#include <memory>

namespace
{
constexpr unsigned int kWaitForever = 0xFFFFFFFF;
const char* const kDestroyedPrefix = " {destroyed} ";

bool IsDestroyed(const CSCMBranch& branch)
{
    return (branch.m_nFlags & kSCMBranchFlagDestroyed) != 0;
}

// True when a branch that is not removed has branch as its parent.
bool HasLiveChild(const CSCMBranchList& branches, uint32_t id)
{
    for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
        const CSCMBranch* child = branches.FetchSCMBranchAt(i);
        if (child != nullptr && child->m_nParent == id && child->m_bMarkedForDeletion == 0 &&
            child->m_nDBRecordID != id)
            return true;
    }
    return false;
}

// The branch's tree taken out of the cache (the caller owns it): from the
// branch roots, else from the dynamic cache; null when neither holds it.
CRepositoryObj* TakeTreeOutOfCache(CRepositoryCache& cache, uint32_t id)
{
    for (unsigned int i = cache.m_branchRoots.GetCount(); i >= 1; --i) {
        CRepositoryObj* root = cache.m_branchRoots.FetchRepositoryObjAt(i);
        if (root != nullptr && root->m_nBranchID == id) {
            cache.m_branchRoots.RemoveItemsAt(1, i);
            return root;
        }
    }
    CKRMutexMgr holder(&cache.m_dynamicCacheMutex, false);
    holder.GetLock(kWaitForever);
    return cache.m_dynamicCache.GetRootRepoAndRemoveEntryForBranch(id);
}
}  // namespace

uint8_t CRepositoryCache::DeleteSCMBranch(unsigned int id, const CKRString& comment, unsigned char destroy,
                                          const CKRString& user)
{
    const CCacheOperationFrame frame(*this, DeleteSCMBranch_cszErrorText, "CRepositoryCache::DeleteBranch",
                                     kBranchStateRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        auto* branch = static_cast<CSCMBranch*>(m_branchList.FindItemByRecordID(id));
        if (branch == nullptr || IsDestroyed(*branch))
            return cachestatus::kNotFound;
        const CKRString name(branch->m_strName);
        CKRString destroyedLine(user);
        destroyedLine += " destroyed the branch ";
        destroyedLine += name;
        destroyedLine += " for the baseline ";
        destroyedLine += m_mainlineName;
        destroyedLine += ".";
        if (id == 0)
            return cachestatus::kMainlineBranchRemove;
        if ((branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
            return cachestatus::kFrozenBranch;
        if (HasLiveChild(m_branchList, id))
            return destroy != 0 ? cachestatus::kBranchHasChildrenToDestroy : cachestatus::kBranchHasChildren;
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);

        CSCMBranch before;
        before.CopyFrom(*branch);
        const int written = ChangeBranchList(
            *this,
            [&]() {
                branch->m_bMarkedForDeletion = 1;
                if (destroy != 0) {
                    branch->m_nFlags |= kSCMBranchFlagDestroyed;
                    CKRString renamed(kDestroyedPrefix);
                    renamed += name;
                    branch->m_strName = renamed;
                }
            },
            [&]() { branch->CopyFrom(before); });
        if (written != cachestatus::kOK)
            return written;
        UpdateCacheTimeStamp(kWholeCacheID);
        UpdateCacheTimeStamp(id);
        RebuildBranchListSortedReferences();

        std::unique_ptr<CRepositoryObj> tree(TakeTreeOutOfCache(*this, id));
        branch->m_nFlags &= ~static_cast<uint32_t>(kSCMBranchFlagLoadedInCache);
        int status = cachestatus::kOK;
        if (destroy == 0) {
            CSCMEventBranchRemoved removed;
            removed.m_author = user;
            removed.m_date.SetWithCurrentDateTime();
            removed.m_comment = EventComment(comment);
            if (!m_database.WriteSCMEventInfo(*branch, removed))
                status = cachestatus::kDatabaseError;
            return status;
        }

        CSCMEventBranchDestroyed destroyed;
        destroyed.m_author = user;
        destroyed.m_date.SetWithCurrentDateTime();
        destroyed.m_comment = EventComment(comment);
        destroyed.m_destroyedName = name;
        if (const auto* parent = static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(branch->m_nParent)))
            m_database.WriteSCMEventInfo(*parent, destroyed);
        if (tree == nullptr) {
            tree.reset(NewBranchRoot(*branch));
            m_database.ReadRepositoryObj(*tree, true, nullptr, 0, false, nullptr, nullptr);
        }
        m_database.RemoveSCMBranchEventsFile(id);
        status = SyncDefaultBranchWithDestroyedBranch(*tree);
        lock.ReleaseLocks();
        m_database.RemoveRepositoryObj(*tree, true, nullptr);
        tree.reset();
        LogMessage(5, destroyedLine, 0, CKRString());
        return status;
    }));
}

uint8_t CRepositoryCache::RestoreBranch(unsigned int id, const CKRString& user, const CKRString& comment)
{
    const CCacheOperationFrame frame(*this, RestoreBranch_cszErrorText, "CRepositoryCache::RestoreBranch");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        auto* branch = static_cast<CSCMBranch*>(m_branchList.FindItemByRecordID(id));
        if (branch == nullptr)
            return cachestatus::kInvalidBranch;
        if (IsDestroyed(*branch))
            return cachestatus::kNotFound;
        if (id == 0)
            return cachestatus::kMainlineBranch;
        if (branch->m_bMarkedForDeletion == 0)
            return cachestatus::kRestoreNotRemoved;
        const uint32_t parentID = m_branchList.FindParentBranchIDFromChildBranchID(id);
        const auto* parent =
            parentID != 0xFFFFFFFF ? static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(parentID)) : nullptr;
        if (parent == nullptr)
            return cachestatus::kGeneralError;
        if (parent->m_bMarkedForDeletion != 0)
            return cachestatus::kRestoreParentRemoved;
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);

        std::unique_ptr<CRepositoryObj> root(NewBranchRoot(*branch));
        if (!m_database.ReadRepositoryObj(*root, true, nullptr, 0, true, nullptr, nullptr))
            return cachestatus::kDatabaseError;
        if (!m_branchRoots.AddRepositoryObjToList(root.get())) {
            LogMessage(2, CKRString("Adding branch Repository Obj to list failed - "), root->m_name, 0);
            return cachestatus::kDatabaseError;
        }
        CRepositoryObj* entered = root.release();
        const auto takeOut = [&]() {
            branch->m_bMarkedForDeletion = 1;
            for (unsigned int i = m_branchRoots.GetCount(); i >= 1; --i) {
                if (m_branchRoots.FetchRepositoryObjAt(i) == entered) {
                    m_branchRoots.RemoveItemsAt(1, i);
                    delete entered;
                    break;
                }
            }
        };
        const int written = ChangeBranchList(
            *this, [&]() { branch->m_bMarkedForDeletion = 0; }, takeOut);
        if (written != cachestatus::kOK)
            return written;
        branch->m_nFlags |= kSCMBranchFlagLoadedInCache;
        UpdateCacheTimeStamp(id);
        CSCMEventBranchRestored restored;
        restored.m_author = user;
        restored.m_date.SetWithCurrentDateTime();
        restored.m_comment = EventComment(comment);
        return m_database.WriteSCMEventInfo(*branch, restored) ? cachestatus::kOK : cachestatus::kDatabaseError;
    }));
}

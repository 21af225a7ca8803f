// The dynamic cache of the repository cache: branches flagged cache on
// demand are loaded by the first lookup that needs them, moved between the
// branch roots and the dynamic cache by the branch operations, and dropped
// by the maintenance when idle or too many; and the cache time stamps read
// under the cache read lock.
#include "RepositoryCache.h"

#include "RepositoryCacheLock.h"

#include "KRLogFront.h"

#include <memory>

namespace
{
constexpr unsigned int kWaitForever = 0xFFFFFFFF;
constexpr uint32_t kNoBranch = CRepositoryCacheDynamicCacheArray::kNoBranch;

// Accepts null so that callers can pass on a FindSCMBranchByID result without checking it.
void SetLoadedFlag(CSCMBranch* branch, bool loaded)
{
    if (branch == nullptr)
        return;
    if (loaded)
        branch->m_nFlags |= kSCMBranchFlagLoadedInCache;
    else
        branch->m_nFlags &= ~static_cast<uint32_t>(kSCMBranchFlagLoadedInCache);
}
}  // namespace

// Gives a root that carries only the branch's identity and case rule, with no tree read yet; the
// caller owns it.
CRepositoryObj* CRepositoryCache::NewBranchRoot(const CSCMBranch& branch) const
{
    auto* root = new CRepositoryObj;
    root->m_nBranchID = branch.m_nDBRecordID;
    root->m_name = branch.m_strRootPath;
    root->m_archiveBaseName = branch.m_strRootArchiveBaseName;
    ApplyCaseSensitivity(*root);
    return root;
}

CRepositoryObj* CRepositoryCache::ReadBranchTree(const CSCMBranch& branch)
{
    // The unique_ptr deletes a root whose read failed, so callers get either a fully read tree,
    // which they then own, or null.
    std::unique_ptr<CRepositoryObj> root(NewBranchRoot(branch));
    if (!m_database.ReadRepositoryObj(*root, true, nullptr, 0, false, nullptr, nullptr))
        return nullptr;
    return root.release();
}

// Finds the branch's tree or, when load is set, reads and adds it. The mutex is held through both
// steps, so two lookups of one branch through here can't both read it. The tree stays owned by the
// dynamic cache.
CRepositoryObj* CRepositoryCache::GetDynamicallyCachedBranchRootRepo(uint32_t branchID, bool load)
{
    CKRMutexMgr holder(&m_dynamicCacheMutex, false);
    holder.GetLock(kWaitForever);
    CRepositoryObj* root = nullptr;
    try {
        root = m_dynamicCache.GetRootRepoForBranch(branchID);
        if (root != nullptr || !load)
            return root;
        CSCMBranch* branch = FindSCMBranchByID(branchID);
        // A branch flagged as loaded but absent from the dynamic cache may have its tree among the
        // branch roots, where MoveDynamicallyCachedBranchToMainCache puts it. Null is returned
        // instead of reading a second copy.
        if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagLoadedInCache) != 0)
            return nullptr;
        std::unique_ptr<CRepositoryObj> read(ReadBranchTree(*branch));
        if (read == nullptr) {
            LogMessage(2, CKRString("Failed to load branch into temporary cache: "), branch->m_strName, 0);
            return nullptr;
        }
        if (!m_dynamicCache.AddDynamicCacheEntryForRootRepo(read.get())) {
            LogMessage(2, CKRString("Adding branch Repository Obj to list failed - "), read->m_name, 0);
            return nullptr;
        }
        // Ownership is let go only after the array took the root; on the refusal above, the
        // unique_ptr still deletes it.
        root = read.release();
        SetLoadedFlag(branch, true);
        UpdateCacheTimeStamp(branchID);
        return root;
    } catch (...) {
        // If the throw came after the tree was added, root is already set and the caller still
        // gets it; before that it is null.
        return root;
    }
}

bool CRepositoryCache::UncacheDynamicallyCachedBranch(uint32_t branchID)
{
    CKRMutexMgr holder(&m_dynamicCacheMutex, false);
    holder.GetLock(kWaitForever);
    bool dropped = false;
    try {
        if (branchID != kWholeCacheID) {
            dropped = m_dynamicCache.DeleteDynamicCacheEntryForBranch(branchID);
            // With the flag left set, the next lookup would take the branch as loaded and refuse
            // to read it again.
            SetLoadedFlag(FindSCMBranchByID(branchID), false);
            return dropped;
        }
        // The flags are cleared before the array is emptied, because the branch ids are read from
        // the roots that emptying deletes.
        for (unsigned int i = m_dynamicCache.GetCount(); i >= 1; --i) {
            const CRepositoryCacheDynamicCacheEntry* entry = m_dynamicCache.GetDynamicCacheEntryAt(i);
            if (entry != nullptr && entry->m_pRoot != nullptr)
                SetLoadedFlag(FindSCMBranchByID(entry->m_pRoot->m_nBranchID), false);
        }
        dropped = m_dynamicCache.GetCount() > 0;
        m_dynamicCache.EmptyListAndDeleteContents();
        return dropped;
    } catch (...) {
        return dropped;
    }
}

bool CRepositoryCache::MoveMainCachedBranchToDynamicCache(uint32_t branchID)
{
    for (unsigned int i = m_branchRoots.GetCount(); i >= 1; --i) {
        CRepositoryObj* root = m_branchRoots.FetchRepositoryObjAt(i);
        if (root == nullptr || root->m_nBranchID != branchID)
            continue;
        // Takes only the pointer out of the list; the tree lives on and is handed to the dynamic
        // cache next, which refuses it when the branch already has an entry there.
        m_branchRoots.RemoveItemsAt(1, i);
        if (m_dynamicCache.AddDynamicCacheEntryForRootRepo(root))
            return true;
        // Never lose the tree: it goes back where it was.
        if (!m_branchRoots.AddRepositoryObjToList(root))
            delete root;
        return false;
    }
    return false;
}

// Prefers the tree already in the dynamic cache and reads from the database only when there is
// none and load is set. With load false, a branch that isn't dynamically cached gives false and
// nothing changes.
bool CRepositoryCache::MoveDynamicallyCachedBranchToMainCache(CSCMBranch& branch, bool load)
{
    const uint32_t branchID = branch.m_nDBRecordID;
    CRepositoryObj* root = m_dynamicCache.GetRootRepoAndRemoveEntryForBranch(branchID);
    const bool fromDynamicCache = root != nullptr;
    if (!fromDynamicCache) {
        if (!load)
            return false;
        root = ReadBranchTree(branch);
        if (root == nullptr) {
            LogMessage(2, CKRString("Failed to load branch into cache"), branch.m_strRootPath, 0);
            return false;
        }
    }
    if (!m_branchRoots.AddRepositoryObjToList(root)) {
        LogMessage(2, CKRString("Adding branch Repository Obj to list failed - "), root->m_name, 0);
        delete root;
        return false;
    }
    SetLoadedFlag(&branch, true);
    // A tree that merely changed lists keeps its time stamp; only one newly read gets a new one.
    if (!fromDynamicCache)
        UpdateCacheTimeStamp(branchID);
    return true;
}

// Drops at most one branch per call: the given one or, for 0 or kWholeCacheID, an idle one, else
// the least recently used when over the limit. True also covers nothing to do and a lock that
// wasn't obtained; otherwise the result tells whether an entry was dropped.
bool CRepositoryCache::MaintainDynamicallyCachedBranches(uint32_t branchID)
{
    const CKRString prefix("Unable to maintain dynamically cached branches because ");
    CRepositoryCacheLock lock(this);
    uint32_t target = kNoBranch;
    if (branchID != 0 && branchID != kWholeCacheID) {
        target = branchID;
    } else {
        if (!m_bInitialized) {
            LogMessage(2, prefix, CKRString("CRepositoryCache is not initialized."), 0);
            return true;
        }
        if (!lock.GetCacheReadLock()) {
            LogMessage(3, prefix, CKRString("Server busy. Unable to obtain a repository cache read lock."), 0);
            return true;
        }
        CVKDateTime cutOff;
        cutOff.SetWithCurrentDateTime();
        // With 30 idle minutes at 12:00 the cut-off is 11:30: an entry last used at 11:29 is idle,
        // one used at exactly 11:30 is not.
        cutOff.IncrementByMinutes(-static_cast<int>(m_nIdleMinutes));
        unsigned int count = 0;
        {
            CKRMutexMgr holder(&m_dynamicCacheMutex, false);
            holder.GetLock(kWaitForever);
            count = m_dynamicCache.GetCount();
            target = m_dynamicCache.FindDynamicCacheEntryOlderThan(cutOff);
        }
        lock.ReleaseReadLock();
        // With a limit of 10 and nothing idle, 10 entries are left alone, while 11 go on to lose
        // the oldest.
        if (target == kNoBranch && count <= m_nDynamicBranchLimit)
            return true;
    }
    if (!lock.GetCacheWriteLock()) {
        LogMessage(3, prefix, CKRString("Server busy. Unable to obtain a repository cache write lock."), 0);
        return true;
    }
    // After the survey above, having no target here means that the count was over the limit but no
    // entry was idle.
    if (target == kNoBranch)
        target = m_dynamicCache.FindOldestDynamicCacheEntry();
    bool result = true;
    if (target != kNoBranch)
        result = UncacheDynamicallyCachedBranch(target);
    lock.ReleaseLocks();
    return result;
}

void CRepositoryCache::GetCurrentCachedBranchCounts(uint32_t& mainCount, uint32_t& dynamicCount) const
{
    // Counts one more than the branch roots, so 3 roots give 4 and the result is 1 even with no
    // roots.
    mainCount = m_branchRoots.GetCount() + 1;
    dynamicCount = m_dynamicCache.GetCount();
}

const CVKDateTime& CRepositoryCache::GetCacheTimeStamp(uint32_t id)
{
    try {
        CRepositoryCacheLock lock(this);
        // Without the read lock, the stamp of the cache as a whole is returned, whatever id was
        // asked for.
        if (!lock.GetCacheReadLock())
            return m_dtCacheTimeStamp;
        return GetCacheTimeStampPrivate(id);
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::GetCacheTimeStamp", 0, nullptr, nullptr);
        return m_dtCacheTimeStamp;
    }
}

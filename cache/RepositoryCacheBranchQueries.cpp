// Looking branches up: an id by name, counts by state, a name by id, a
// copy of one record by name or by id, and a copy of the branch list. Each
// holds only a cache read lock.
//
// Choices made here:
// - GetSCMBranchList empties the caller's list first, so that it becomes a
//   copy of the branch list whatever it held.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"

#include "SCMBranch.h"

namespace
{
// The by-name and by-id forms of GetSCMBranch: 45 also when not initialised.
constexpr CCacheStatusRules kBranchLookupRules{45, 234, 106, 255, 45, 67, 123};
// GetSCMBranchList: 12 for a busy cache as for one not initialised.
constexpr CCacheStatusRules kBranchListRules{12, 12, 12, 255, 45, 67, 123};

// Inactive is a bit in m_nFlags, while removal is the separate m_bMarkedForDeletion, so a branch
// can be both and passing this test says nothing about removal.
bool IsInactive(const CSCMBranch& branch)
{
    return (branch.m_nFlags & kSCMBranchFlagInactive) != 0;
}
}  // namespace

// Looks the branch up with inactive ones admitted and judges inactivity afterwards, so the caller
// can tell an inactive branch from an unknown name. type and flags are optional and may be null.
uint8_t CRepositoryCache::GetSCMBranchID(const CKRString& name, unsigned int ownerID, unsigned int& id,
                                         unsigned short* type, unsigned long* flags, bool includeRemoved,
                                         bool includeInactive)
{
    // Set before anything can fail, so a refused lock or an unknown name leaves all ones and not a
    // stale id.
    id = 0xFFFFFFFF;
    // An empty name means the base branch, record 0. This path takes no lock and leaves type and
    // flags as the caller passed them.
    if (name.IsEmpty()) {
        id = 0;
        return cachestatus::kOK;
    }
    // The lookup makes the initialised test and logs it.
    const CCacheOperationFrame frame(*this, GetSCMBranchID_cszErrorText, "CRepositoryCache::GetSCMBranchID");
    return static_cast<uint8_t>(frame.RunUnchecked([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        const CSCMBranch* branch = FindSCMBranchByName(name, ownerID, includeRemoved, true);
        if (branch == nullptr)
            return cachestatus::kInvalidBranch;
        id = branch->m_nDBRecordID;
        if (type != nullptr)
            *type = static_cast<unsigned short>(branch->m_nType);
        if (flags != nullptr)
            *flags = branch->m_nFlags;
        // The outputs are already filled here: an inactive branch with id 5 and includeInactive
        // false gives id 5 together with kBranchInactiveOrFailed.
        return IsInactive(*branch) && !includeInactive ? cachestatus::kBranchInactiveOrFailed : cachestatus::kOK;
    }));
}

// The three counts are taken under one read lock, so they describe the same state of the list.
// When the lock is refused, they are not written.
uint8_t CRepositoryCache::GetVariousBranchNumbers(unsigned int& plain, unsigned int& cacheOnDemand,
                                                  unsigned int& inactive)
{
    // Nothing is logged: the text stays empty.
    const CCacheOperationFrame frame(*this, "", "CRepositoryCache::GetVariousBranchNumber");
    return static_cast<uint8_t>(frame.RunUnchecked([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        m_branchList.GetVariousBranchNumbers(plain, cacheOnDemand, inactive);
        return cachestatus::kOK;
    }));
}

bool CRepositoryCache::GetSCMBranchNameByID(unsigned int id, CKRString& name)
{
    // Stays in place when the lock is busy or the id is unknown; the return value tells this text
    // from a real name.
    name = "<unknown>";
    bool found = false;
    const CCacheOperationFrame frame(*this, GetSCMBranchNameByID_cszErrorText,
                                     "CRepositoryCache::GetSCMBranchNameByID");
    frame.RunUnchecked([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock()) {
            // The status of this run is discarded and the caller just gets false, as for an
            // unknown id, so the busy lock is reported here.
            frame.LogRefusal(CKRString(kCacheReadLockBusyText));
            return 0;
        }
        // Neither the inactive flag nor the deletion mark is tested here, so a record found with
        // either still gives its name.
        if (const auto* branch = static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(id))) {
            name = branch->m_strName;
            found = true;
        }
        return 0;
    });
    return found;
}

uint8_t CRepositoryCache::GetSCMBranch(const CKRString& name, unsigned int ownerID, CSCMBranch& out,
                                       bool includeRemoved, bool includeInactive)
{
    const CCacheOperationFrame frame(*this, GetSCMBranch_cszErrorText, "CRepositoryCache::GetSCMBranch(CKRString, ...)",
                                     kBranchLookupRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        // With an empty name the base branch is fetched by id, and ownerID and both include
        // switches play no part.
        const CSCMBranch* branch = name.IsEmpty() ? FindSCMBranchByID(0)
                                                  : FindSCMBranchByName(name, ownerID, includeRemoved, includeInactive);
        if (branch == nullptr)
            return cachestatus::kInvalidBranch;
        // Copied while the read lock is held, since the record belongs to the cache's list and the
        // lock ends with this lambda.
        out.CopyFrom(*branch);
        return cachestatus::kOK;
    }));
}

uint8_t CRepositoryCache::GetSCMBranch(unsigned int id, unsigned int userID, CSCMBranch& out, bool includeRemoved,
                                       bool includeInactive)
{
    const CCacheOperationFrame frame(*this, GetSCMBranch_cszErrorText, "CRepositoryCache::GetSCMBranch(RecordID, ...)",
                                     kBranchLookupRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        const CSCMBranch* branch = FindSCMBranchByID(id);
        // Another user's workspace branch is answered like a missing one: with owner 7 and userID
        // 9 the result is kInvalidBranch and out is not written. For other branch types userID is
        // ignored.
        if (branch == nullptr || (branch->m_nType == eBranchTypeWorkspace && branch->m_nOwner != userID))
            return cachestatus::kInvalidBranch;
        out.CopyFrom(*branch);
        // The copy comes before this test, so out holds the record even when the answer is
        // kInvalidBranch; callers must go by the status. A branch both inactive and removed needs
        // both switches.
        if ((IsInactive(*branch) && !includeInactive) || (branch->m_bMarkedForDeletion != 0 && !includeRemoved))
            return cachestatus::kInvalidBranch;
        return cachestatus::kOK;
    }));
}

uint8_t CRepositoryCache::GetSCMBranchList(CSCMBranchList& list)
{
    const CCacheOperationFrame frame(*this, GetSCMBranchList_cszErrorText, "CRepositoryCache::GetSCMBranchList",
                                     kBranchListRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock()) {
            // The status is the same as for a cache not initialised, so this text is what sets a
            // busy lock apart.
            frame.LogRefusal(CKRString(kCacheReadLockBusyText));
            return frame.LockRefused(lock);
        }
        // Emptied only once the lock is held, so a refusal leaves the caller's list as it was.
        list.EmptyListAndDeleteContents();
        list.CopyFrom(m_branchList);
        // Must follow the copy: it drops destroyed branches from the caller's list, while
        // m_branchList keeps its records, which is why a read lock is enough.
        list.RemoveAndDeleteDestroyedBranchesFromList();
        return cachestatus::kOK;
    }));
}

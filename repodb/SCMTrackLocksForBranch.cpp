/*
 * Keeps one lock tracker per branch, created when a branch is first asked for, and lists of
 * holders that tie a mutex manager to a tracker's branch mutex. The tracker list owns its trackers
 * and guards its lookups, cleanup and emptying with its own mutex, giving up after a bounded wait.
 * The holder list owns its holders but takes no mutex. A holder keeps a plain pointer to its
 * tracker, so the trackers must outlive the holders. Indexes are 1-based in both lists, with 0 for
 * not found.
 */
#include "SCMTrackLocksForBranch.h"

#include "RepositoryCacheWaits.h"

#include "KRLogFront.h"
#include "KRLogSink.h"

#include <memory>

namespace
{
constexpr unsigned int kListMutexTimeoutMs = 5000;
constexpr unsigned int kReservedTrackers = 100;
constexpr unsigned int kLinearScanLimit = 10;

using TrackerPtr = CSCMTrackLocksForBranch*;

// The array stores tracker pointers, so an item is the address of a pointer and needs two steps to
// reach the id. A null item or null tracker counts as branch 0.
uint32_t BranchOfItem(const void* item)
{
    const TrackerPtr tracker = item != nullptr ? *static_cast<const TrackerPtr*>(item) : nullptr;
    return tracker != nullptr ? tracker->m_nBranchID : 0;
}

// Compares instead of subtracting because the ids are unsigned: 0xFFFFFFFF minus 0, taken as an
// int, would be -1 and put the larger id first.
int CompareIds(uint32_t a, uint32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

void LogException(const char* name)
{
    LogMessageForException(1, name, 0, nullptr, nullptr);
}

// Takes the tracker list's mutex for one operation; logs when it cannot.
bool LockList(CKRMutexMgr& holder)
{
    // The holder belongs to the caller, so the lock outlasts this call and covers the caller's
    // whole operation.
    if (repocachewaits::LockWithin(holder, kListMutexTimeoutMs))
        return true;
    LogMessage(2, "Could not get lock on TrackLocksForBranchList mutex.", 0, nullptr, nullptr);
    return false;
}
}  // namespace

// ---- CSCMTrackLocksForBranch ------------------------------------------------------------

CSCMTrackLocksForBranch::CSCMTrackLocksForBranch(uint32_t branchID) : m_nBranchID(branchID) {}

CSCMTrackLocksForBranch::~CSCMTrackLocksForBranch() = default;

// ---- comparator ---------------------------------------------------------------------------

int CSCMTrackLocksForBranchListComparator::Compare(const void* a, const void* b, unsigned int, unsigned int) const
{
    return CompareIds(BranchOfItem(a), BranchOfItem(b));
}

bool CSCMTrackLocksForBranchListComparator::IsEqualTo(const void* a, const void* b, unsigned int sizeA,
                                                       unsigned int sizeB) const
{
    return Compare(a, b, sizeA, sizeB) == 0;
}

int CSCMTrackLocksForBranchListComparator::CompareToKey(const void* item, unsigned int, const void* key) const
{
    // The key is a bare branch id, not a tracker pointer as in Compare; FindTracker passes the
    // address of its argument.
    const uint32_t wanted = key != nullptr ? *static_cast<const uint32_t*>(key) : 0;
    return CompareIds(BranchOfItem(item), wanted);
}

bool CSCMTrackLocksForBranchListComparator::IsEqualToKey(const void* item, unsigned int size, const void* key) const
{
    return CompareToKey(item, size, key) == 0;
}

CSCMTrackLocksForBranchListComparator* CSCMTrackLocksForBranchListComparator::GetComparator()
{
    // Created on the first call and never deleted here, so the pointer stays usable until the
    // process ends.
    static auto* instance = new CSCMTrackLocksForBranchListComparator;
    return instance;
}

// ---- CSCMTrackLocksForBranchList --------------------------------------------------------

CSCMTrackLocksForBranchList::CSCMTrackLocksForBranchList()
    : LArray(sizeof(TrackerPtr), new CSCMTrackLocksForBranchListComparator, true)
{
    AdjustAllocation(kReservedTrackers);
}

CSCMTrackLocksForBranchList::~CSCMTrackLocksForBranchList()
{
    EmptyListAndDeleteContents();
}

CSCMTrackLocksForBranch* CSCMTrackLocksForBranchList::GetTrackerAt(unsigned int index) const
{
    TrackerPtr tracker = nullptr;
    return FetchItemAt(index, &tracker) ? tracker : nullptr;
}

// Takes no lock itself, so the caller must hold the list mutex while it searches and uses the
// index. With 10 trackers or fewer it scans from the end; from 11 on it searches by key through
// the comparator.
unsigned int CSCMTrackLocksForBranchList::FindTracker(uint32_t branchID) const
{
    if (GetCount() > kLinearScanLimit)
        return FetchIndexOfKey(&branchID);
    for (unsigned int i = GetCount(); i >= 1; --i) {
        const CSCMTrackLocksForBranch* tracker = GetTrackerAt(i);
        if (tracker != nullptr && tracker->m_nBranchID == branchID)
            return i;
    }
    return 0;
}

// The search and the insertion happen under one lock, so two threads asking for the same new
// branch get the same tracker. The list keeps ownership of the result. Null means that the lock
// timed out, the insertion failed or an exception was caught, so callers must test for it.
CSCMTrackLocksForBranch* CSCMTrackLocksForBranchList::GetBranchLockTracker(uint32_t branchID)
{
    try {
        CKRMutexMgr holder(&m_mutex, true);
        if (!LockList(holder))
            return nullptr;
        if (const unsigned int index = FindTracker(branchID))
            return GetTrackerAt(index);
        auto tracker = std::make_unique<CSCMTrackLocksForBranch>(branchID);
        TrackerPtr pointer = tracker.get();
        // Until the insertion succeeds the unique_ptr owns the tracker and deletes it on a failure
        // or exception; release then leaves it to the list.
        if (InsertItemsAt(1, kLastIndex, &pointer) == 0)
            return nullptr;
        return tracker.release();
    } catch (...) {
        LogException("CSCMTrackLocksForBranchList::GetBranchLockTracker");
        return nullptr;
    }
}

// Returns the number of branches where the thread was the writer; cleared read locks are not
// counted. A thread writing in branches 3 and 8 and reading in 5 gives 2. A lock timeout gives 0,
// an exception -1. The thread id must not be 0, since 0 marks a tracker without a writer.
int CSCMTrackLocksForBranchList::ReleaseLocksForDeadThread(unsigned long thread)
{
    try {
        CKRMutexMgr holder(&m_mutex, true);
        if (!LockList(holder))
            return 0;
        int released = 0;
        for (unsigned int i = GetCount(); i >= 1; --i) {
            CSCMTrackLocksForBranch* tracker = GetTrackerAt(i);
            if (tracker == nullptr)
                continue;
            if (tracker->m_nWriter == thread) {
                // Cleared before the mutex is released, because afterwards another thread may take
                // the branch and a late reset could wipe out its entry.
                tracker->m_nWriter = 0;
                tracker->m_branchMutex.ReleaseLockForDeadThread(thread);
                ++released;
            } else {
                tracker->m_readLocks.ClearLocksForThread(thread);
            }
        }
        return released;
    } catch (...) {
        LogException("CSCMTrackLocksForBranchList::ReleaseLocksForDeadThread");
        return -1;
    }
}

void CSCMTrackLocksForBranchList::EmptyListAndDeleteContents()
{
    try {
        CKRMutexMgr holder(&m_mutex, true);
        if (!LockList(holder))
            return;
        for (unsigned int i = GetCount(); i >= 1; --i) {
            CSCMTrackLocksForBranch* tracker = GetTrackerAt(i);
            // The entry goes before the tracker is deleted, so the array never holds a dangling
            // pointer. Working from the end keeps the remaining indexes valid.
            RemoveItemsAt(1, i);
            delete tracker;
        }
    } catch (...) {
        LogException("CSCMTrackLocksForBranchList::EmptyListAndDeleteContents");
    }
}

// ---- holders ------------------------------------------------------------------------------

CSCMTrackMutexMgrForBranchLocks::CSCMTrackMutexMgrForBranchLocks(CSCMTrackLocksForBranch* tracker)
    : m_mutexMgr(tracker != nullptr ? &tracker->m_branchMutex : nullptr, true), m_pTracker(tracker)
{
}

CSCMTrackMutexMgrForBranchLocks::~CSCMTrackMutexMgrForBranchLocks() = default;

uint32_t CSCMTrackMutexMgrForBranchLocks::GetBranchID() const
{
    return m_pTracker != nullptr ? m_pTracker->m_nBranchID : 0xFFFFFFFF;
}

CSCMTrackMutexMgrsForBranchesList::~CSCMTrackMutexMgrsForBranchesList()
{
    EmptyListAndDeleteContents();
}

unsigned short CSCMTrackMutexMgrsForBranchesList::GetGrowSize() const
{
    return 5;
}

CSCMTrackMutexMgrForBranchLocks* CSCMTrackMutexMgrsForBranchesList::GetHolderAt(unsigned int index) const
{
    return static_cast<CSCMTrackMutexMgrForBranchLocks*>(At(index));
}

unsigned int CSCMTrackMutexMgrsForBranchesList::FindHolder(uint32_t branchID) const
{
    // Searching from the end finds the newest holder when a branch has several: with holders for
    // branch 7 at 2 and 5, the result is 5.
    for (unsigned int i = GetCount(); i >= 1; --i) {
        const CSCMTrackMutexMgrForBranchLocks* holder = GetHolderAt(i);
        if (holder != nullptr && holder->GetBranchID() == branchID)
            return i;
    }
    return 0;
}

// Adds a holder without looking for an earlier one of the same branch, so a branch can appear more
// than once. The list owns the returned holder; null means a null tracker, a failed insertion or
// an exception.
CSCMTrackMutexMgrForBranchLocks* CSCMTrackMutexMgrsForBranchesList::AddBranchLockTracker(
    CSCMTrackLocksForBranch* tracker)
{
    try {
        if (tracker == nullptr)
            return nullptr;
        auto holder = std::make_unique<CSCMTrackMutexMgrForBranchLocks>(tracker);
        void* pointer = holder.get();
        if (InsertItemsAt(1, kLastIndex, &pointer) == 0)
            return nullptr;
        return holder.release();
    } catch (...) {
        LogException("CSCMTrackMutexMgrsForBranchesList::AddBranchLockTracker");
        return nullptr;
    }
}

CSCMTrackMutexMgrForBranchLocks* CSCMTrackMutexMgrsForBranchesList::GetCSCMTrackMutexMgrForBranchLocks(
    uint32_t branchID)
{
    try {
        // An unknown branch passes index 0 on, so this relies on GetHolderAt giving null for 0.
        return GetHolderAt(FindHolder(branchID));
    } catch (...) {
        LogException("CSCMTrackMutexMgrsForBranchesList::GetCSCMTrackMutexMgrForBranchLocks");
        return nullptr;
    }
}

// Removes only the newest holder of the branch; older ones stay and are found next. Pointers to
// the removed holder are invalid afterwards. False means no holder was found or an exception was
// caught.
bool CSCMTrackMutexMgrsForBranchesList::RemoveBranchLockTracker(uint32_t branchID)
{
    try {
        const unsigned int index = FindHolder(branchID);
        if (index == 0)
            return false;
        CSCMTrackMutexMgrForBranchLocks* holder = GetHolderAt(index);
        RemoveItemsAt(1, index);
        delete holder;
        return true;
    } catch (...) {
        LogException("CSCMTrackMutexMgrsForBranchesList::RemoveBranchLockTracker");
        return false;
    }
}

void CSCMTrackMutexMgrsForBranchesList::EmptyListAndDeleteContents()
{
    // Holders are destroyed in the reverse order of their addition, the newest first.
    for (unsigned int i = GetCount(); i >= 1; --i) {
        CSCMTrackMutexMgrForBranchLocks* holder = GetHolderAt(i);
        RemoveItemsAt(1, i);
        delete holder;
    }
}

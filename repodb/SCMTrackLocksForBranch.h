// Branch-level lock bookkeeping of the repository cache: the tracker of one
// branch (CSCMTrackLocksForBranch: its mutex, its read locks and its
// writer), the cache's list of trackers sorted by branch id and made on
// first use (CSCMTrackLocksForBranchList with its comparator), and, on the
// side of one CRepositoryCacheLock, what that lock object holds on each
// branch (CSCMTrackMutexMgrForBranchLocks in a CSCMTrackMutexMgrsForBranchesList).
// The cache owns the tracker list; CRepositoryCacheLock owns the holders and
// takes the branch mutexes through them.
#pragma once

#include "VKTrackLocksByThreadId.h"

#include "KRMutex.h"
#include "LArray.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMTrackLocksForBranch
{
public:
    explicit CSCMTrackLocksForBranch(uint32_t branchID);
    virtual ~CSCMTrackLocksForBranch();
    CSCMTrackLocksForBranch(const CSCMTrackLocksForBranch&) = delete;
    CSCMTrackLocksForBranch& operator=(const CSCMTrackLocksForBranch&) = delete;

    uint32_t m_nBranchID;                     // the branch tracked
    CKRMutex m_branchMutex;                   // held with the branch's intention-to-write or write lock
    CVKTrackLocksByThreadIdList m_readLocks;  // the branch's registered read locks
    unsigned long m_nWriter = 0;              // thread holding the write lock, 0 when none
};

// Orders tracker pointers by branch id (unsigned); a missing tracker or key
// counts as branch id 0.
class CSCMTrackLocksForBranchListComparator : public LComparator
{
public:
    int Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    bool IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    // key points to a uint32_t branch id.
    int CompareToKey(const void* item, unsigned int size, const void* key) const override;
    bool IsEqualToKey(const void* item, unsigned int size, const void* key) const override;

    // One process-wide instance, made on first use and never deleted.
    static CSCMTrackLocksForBranchListComparator* GetComparator();
};

class CSCMTrackLocksForBranchList : public LArray
{
public:
    // Sorted by branch id through its own comparator, room for 100.
    CSCMTrackLocksForBranchList();
    // Deletes every tracker.
    ~CSCMTrackLocksForBranchList() override;
    CSCMTrackLocksForBranchList(const CSCMTrackLocksForBranchList&) = delete;
    CSCMTrackLocksForBranchList& operator=(const CSCMTrackLocksForBranchList&) = delete;

    // The tracker of the branch, made and inserted at its sorted place on
    // first use; null when the list's mutex cannot be had (5000 ms, logged)
    // or the tracker cannot be stored. The tracker stays owned by the list.
    CSCMTrackLocksForBranch* GetBranchLockTracker(uint32_t branchID);
    // Takes back what a dead thread held: a branch it was writing is freed
    // (writer 0, its mutex released on the thread's behalf), elsewhere its
    // read locks are cleared. Returns the number of write locks freed; 0
    // when the list's mutex cannot be had, -1 on an exception.
    int ReleaseLocksForDeadThread(unsigned long thread);
    // Deletes every tracker, last first, under the list's mutex.
    void EmptyListAndDeleteContents();

    // The tracker at a 1-based index, null outside.
    CSCMTrackLocksForBranch* GetTrackerAt(unsigned int index) const;

private:
    // Index of the branch's tracker, 0 when none (binary search from 11
    // trackers on, else a scan from the last).
    unsigned int FindTracker(uint32_t branchID) const;

    CKRMutex m_mutex;  // guards the trackers list
};

class CSCMTrackMutexMgrForBranchLocks
{
public:
    // Holds nothing; bound to the tracker's branch mutex when one is given.
    explicit CSCMTrackMutexMgrForBranchLocks(CSCMTrackLocksForBranch* tracker);
    // Releases the branch mutex when its holder has it.
    virtual ~CSCMTrackMutexMgrForBranchLocks();
    CSCMTrackMutexMgrForBranchLocks(const CSCMTrackMutexMgrForBranchLocks&) = delete;
    CSCMTrackMutexMgrForBranchLocks& operator=(const CSCMTrackMutexMgrForBranchLocks&) = delete;

    // Branch id of the tracker; 0xFFFFFFFF without one.
    uint32_t GetBranchID() const;

    CKRMutexMgr m_mutexMgr;                  // holder on the tracker's branch mutex
    bool m_bReadHeld = false;                // a read lock of this lock object is registered
    CVKDateTime m_dtReadTime;                // time it was registered under; unset when none
    int16_t m_nWriteState = 0;               // 0 none, 1 intention to write, 2 write
    CSCMTrackLocksForBranch* m_pTracker;     // the branch's tracker, not owned
};

// The holders of one lock object, one per branch asked for; owned. No mutex:
// only the lock object's own thread uses it.
class CSCMTrackMutexMgrsForBranchesList : public USortedList
{
public:
    CSCMTrackMutexMgrsForBranchesList() = default;
    ~CSCMTrackMutexMgrsForBranchesList() override;
    CSCMTrackMutexMgrsForBranchesList(const CSCMTrackMutexMgrsForBranchesList&) = delete;
    CSCMTrackMutexMgrsForBranchesList& operator=(const CSCMTrackMutexMgrsForBranchesList&) = delete;

    // A new holder for the tracker, appended; null for no tracker or when
    // it cannot be stored.
    CSCMTrackMutexMgrForBranchLocks* AddBranchLockTracker(CSCMTrackLocksForBranch* tracker);
    // The holder of that branch (looking from the last), null when none.
    CSCMTrackMutexMgrForBranchLocks* GetCSCMTrackMutexMgrForBranchLocks(uint32_t branchID);
    // Removes and deletes the holder of that branch; false when none.
    bool RemoveBranchLockTracker(uint32_t branchID);
    // Deletes every holder, last first (each releases a mutex it holds).
    void EmptyListAndDeleteContents();

    CSCMTrackMutexMgrForBranchLocks* GetHolderAt(unsigned int index) const;
    // Grows five entries at a time.
    unsigned short GetGrowSize() const override;

private:
    unsigned int FindHolder(uint32_t branchID) const;
};

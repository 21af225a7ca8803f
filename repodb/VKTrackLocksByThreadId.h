// The registered read locks of the repository cache: CVKTrackLocksByThreadId
// is one read lock (the thread holding it and when it was registered), and
// CVKTrackLocksByThreadIdList the locks of the whole cache or of one branch,
// guarded by the list's own mutex. The cache owns one list for cache-wide
// read locks and each branch tracker (SCMTrackLocksForBranch.h) one for its
// branch; CRepositoryCacheLock registers and removes entries and a writer
// waits until the readers have gone, woken when the last one leaves.
//
// Choices made here:
// - Thread ids are the POSIX thread handles as unsigned long integers.
// - The count a writer looks at is kept in an atomic beside the list, so
//   that reading it without the mutex is well defined.
// - A change that empties the list wakes the writers waiting for that
//   (WaitUntilEmpty), so a writer goes on as soon as the last reader leaves
//   rather than at its next poll.
#pragma once

#include "KRMutex.h"
#include "LArray.h"
#include "VKDateTime.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class CVKTrackLocksByThreadId
{
public:
    // A read lock of the calling thread registered at obtained.
    explicit CVKTrackLocksByThreadId(const CVKDateTime& obtained);
    // A read lock of the given thread.
    CVKTrackLocksByThreadId(const CVKDateTime& obtained, unsigned long thread);
    virtual ~CVKTrackLocksByThreadId();
    CVKTrackLocksByThreadId(const CVKTrackLocksByThreadId&) = delete;
    CVKTrackLocksByThreadId& operator=(const CVKTrackLocksByThreadId&) = delete;

    unsigned long m_nThread;   // holder, as repocachewaits::CurrentThreadId gives it
    CVKDateTime m_dtObtained;  // when the lock was registered
};

class CVKTrackLocksByThreadIdList : public LList
{
public:
    // Read locks older than this many seconds count as expired.
    static constexpr int kExpirySeconds = 15;

    CVKTrackLocksByThreadIdList();
    // Deletes every entry.
    ~CVKTrackLocksByThreadIdList() override;
    CVKTrackLocksByThreadIdList(const CVKTrackLocksByThreadIdList&) = delete;
    CVKTrackLocksByThreadIdList& operator=(const CVKTrackLocksByThreadIdList&) = delete;

    // Every operation below first takes the list's mutex (5000 ms); when it
    // cannot, it logs "Could not get lock on TrackLocksByThreadIdList
    // mutex." at level 2 and answers failure without changing anything.

    // Appends (calling thread, time); false when it cannot be stored.
    bool AddLock(const CVKDateTime& time);
    // Removes and deletes the first entry of the calling thread with that
    // time; false when there is none.
    bool DeleteLock(const CVKDateTime& time);
    // Removes and deletes every entry of the thread.
    void ClearLocksForThread(unsigned long thread);
    // True when an entry belongs to the calling thread.
    bool CurrentThreadHasReadLock();
    // Deletes expired entries, then hands what is left to
    // DeleteInvalidThreadLocks.
    void CleanUpInvalidLocks(unsigned long thread);
    // The caller holds the mutex: removes, with a level-4 note each, the
    // entries registered more than 15 seconds before now.
    void DeleteTimedOutLocks();
    // Finding dead threads is the server's business: does nothing.
    void DeleteInvalidThreadLocks(unsigned long thread);
    // Appends to other a copy (same thread and time) of each entry.
    void CloneContents(CVKTrackLocksByThreadIdList& other);
    // Deletes every entry and empties the list.
    void EmptyListAndDeleteContents();

    // The entry at a 1-based index, null outside; the caller must keep the
    // list unchanged while using it.
    CVKTrackLocksByThreadId* GetLockAt(unsigned int index) const;
    // Number of entries, readable without the mutex.
    unsigned int GetLockCount() const { return m_nLockCount.load(); }
    // Waits at most milliseconds (one poll of the clock's sleep,
    // core/KRClock) for the list to be empty, ending as soon as a change
    // empties it; true when it is empty. Takes no list mutex.
    bool WaitUntilEmpty(unsigned int milliseconds) const;

protected:
    // Grows to the needed size plus 10 entries; frees the storage when a
    // removal empties a list that reserved more than 200 bytes.
    void AdjustStorage(int deltaItems, int deltaBytes) override;

private:
    template <class Result, class Body>
    Result Guarded(const char* name, Result failure, Body body);
    // Index of the first entry of the calling thread (with that time, when
    // given); 0 when none.
    unsigned int FindOwnEntry(const CVKDateTime* time) const;
    // Removes the entry at index and deletes it.
    void RemoveAndDelete(unsigned int index);
    // Makes GetCount() the count readable without the mutex, and wakes the
    // waiters of WaitUntilEmpty when it is 0.
    void PublishCount();

    CKRMutex m_mutex;                          // guards the entries
    std::atomic<unsigned int> m_nLockCount{0};  // GetCount() as of the last change
    mutable std::mutex m_emptiedMutex;          // pairs with m_emptied; guards no data
    mutable std::condition_variable m_emptied;  // notified when a change leaves the list empty
};

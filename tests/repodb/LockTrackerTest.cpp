// The lock trackers of the repository cache: read locks per thread with
// their expiry, branch trackers made on first use and kept sorted, a dead
// thread's locks taken back, and the branch holders of one lock object.
#include "RepoDbTestSupport.h"

#include "RepositoryCacheWaits.h"
#include "SCMTrackLocksForBranch.h"
#include "VKTrackLocksByThreadId.h"

#include "KRClock.h"

#include <string>
#include <thread>
#include <vector>

using namespace repodbtest;

namespace
{
constexpr int32_t kNoon = 1199620800;  // 2008-01-06 12:00:00 GMT

// Negative values give times before noon, which the expiry test uses as lock ages.
CVKDateTime SecondsFromNoon(int seconds)
{
    CVKDateTime time;
    time.SetDateTimeFromSeconds(kNoon + seconds);
    return time;
}

// Runs fn on a new thread and joins it before returning, so the result is complete and the thread
// has ended by then. Locks that fn leaves behind thus belong to a dead thread. The result type
// must be default constructible and not void.
template <class Fn>
auto OnOtherThread(Fn fn)
{
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}
}  // namespace

// Two equal entries show that one delete removes just one of them. Both the thread and the time
// must match: the right time from another thread fails, and so does the right thread with a time
// one second off.
TEST(ReadLockList, DeleteRemovesTheFirstEntryOfTheCallingThreadWithThatTime)
{
    CVKTrackLocksByThreadIdList list;
    const CVKDateTime time = SecondsFromNoon(0);
    ASSERT_TRUE(list.AddLock(time));
    ASSERT_TRUE(list.AddLock(time));
    EXPECT_EQ(list.GetLockCount(), 2u);
    EXPECT_FALSE(OnOtherThread([&] { return list.DeleteLock(time); })) << "another thread's entries are not its own";
    EXPECT_FALSE(list.DeleteLock(SecondsFromNoon(1)));
    EXPECT_TRUE(list.DeleteLock(time));
    EXPECT_EQ(list.GetLockCount(), 1u);
    EXPECT_TRUE(list.CurrentThreadHasReadLock());
    EXPECT_FALSE(OnOtherThread([&] { return list.CurrentThreadHasReadLock(); }));

    CVKTrackLocksByThreadIdList copy;
    list.CloneContents(copy);
    ASSERT_EQ(copy.GetLockCount(), 1u);
    // The copy keeps the thread and time of the original entry.
    EXPECT_EQ(copy.GetLockAt(1)->m_nThread, repocachewaits::CurrentThreadId());
    EXPECT_TRUE(copy.GetLockAt(1)->m_dtObtained == time);
}

TEST(ReadLockList, EntriesOlderThanFifteenSecondsExpire)
{
    // The clock source counts in microseconds and stands still at noon, so the ages are exact. The
    // widening comes before the multiplication, which would overflow 32 bits.
    const KRClockSource previous = KRSetClockSource([] { return int64_t{kNoon} * 1000000; });
    CVKTrackLocksByThreadIdList list;
    const unsigned long other = OnOtherThread([&] {
        // At 16 seconds this is the only entry past the limit; the one of exactly 15 seconds below
        // must stay.
        list.AddLock(SecondsFromNoon(-16));
        return repocachewaits::CurrentThreadId();
    });
    list.AddLock(SecondsFromNoon(-15));
    list.AddLock(SecondsFromNoon(-14));
    LogCapture log;
    list.CleanUpInvalidLocks(0);
    // The real clock is put back before the first ASSERT, which could otherwise leave the test
    // early with the fixed clock still in place for later tests.
    KRSetClockSource(previous);

    ASSERT_EQ(list.GetLockCount(), 2u);
    EXPECT_TRUE(list.GetLockAt(1)->m_dtObtained == SecondsFromNoon(-15));
    EXPECT_TRUE(log.Has(4, "Thread " + std::to_string(repocachewaits::CurrentThreadId()) +
                               " deleted expired read lock from thread " + std::to_string(other) + "."));
    EXPECT_EQ(log.Count(4), 1);
}

TEST(BranchTrackers, MadeOnFirstUseKeptSortedAndNeverMadeTwice)
{
    CSCMTrackLocksForBranchList trackers;
    // Unsorted on purpose. The last id would be -2 as a signed number and sort first; compared
    // unsigned it belongs at position 12.
    const uint32_t order[] = {7, 3, 11, 1, 9, 5, 2, 10, 4, 8, 6, 0xFFFFFFFE};
    std::vector<CSCMTrackLocksForBranch*> made;
    // The pointers are kept to show that later insertions do not move or replace a tracker handed
    // out earlier.
    for (uint32_t id : order)
        made.push_back(trackers.GetBranchLockTracker(id));
    ASSERT_EQ(trackers.GetCount(), std::size(order));
    for (unsigned int i = 1; i <= 11; ++i)
        EXPECT_EQ(trackers.GetTrackerAt(i)->m_nBranchID, i);
    EXPECT_EQ(trackers.GetTrackerAt(12)->m_nBranchID, 0xFFFFFFFEu) << "ids compare unsigned";
    // More than ten trackers: found by binary search.
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(trackers.GetBranchLockTracker(order[i]), made[i]) << order[i];
    EXPECT_EQ(trackers.GetCount(), std::size(order));
}

// A thread that ended holding two branch write locks and a read lock on a
// third branch: both mutexes are free again and the read entry is gone.
TEST(BranchTrackers, DeadThreadsLocksAreTakenBack)
{
    CSCMTrackLocksForBranchList trackers;
    CSCMTrackLocksForBranch* first = trackers.GetBranchLockTracker(1);
    CSCMTrackLocksForBranch* second = trackers.GetBranchLockTracker(2);
    CSCMTrackLocksForBranch* third = trackers.GetBranchLockTracker(3);
    const unsigned long dead = OnOtherThread([&] {
        for (CSCMTrackLocksForBranch* tracker : {first, second}) {
            tracker->m_branchMutex.Lock(0);
            // The mutex is locked directly here, so the writer has to be recorded by hand.
            tracker->m_nWriter = repocachewaits::CurrentThreadId();
        }
        third->m_readLocks.AddLock(SecondsFromNoon(0));
        return repocachewaits::CurrentThreadId();
    });
    third->m_readLocks.AddLock(SecondsFromNoon(0));  // a live reader of its own

    // The result counts the two write locks taken back; the removed read entry is not included.
    EXPECT_EQ(trackers.ReleaseLocksForDeadThread(dead), 2);
    for (CSCMTrackLocksForBranch* tracker : {first, second}) {
        EXPECT_EQ(tracker->m_nWriter, 0u);
        // Tried from a new thread, so that a mutex left in the hands of the calling thread would
        // show up as well.
        EXPECT_TRUE(OnOtherThread([&] { return tracker->m_branchMutex.Lock(0) && tracker->m_branchMutex.Unlock(); }));
    }
    ASSERT_EQ(third->m_readLocks.GetLockCount(), 1u);
    EXPECT_EQ(third->m_readLocks.GetLockAt(1)->m_nThread, repocachewaits::CurrentThreadId());
}

TEST(BranchHolders, OnePerBranchAndTheirMutexGoesWithThem)
{
    // Declared before the holders and so destroyed after them, because a holder works on the mutex
    // of its tracker.
    CSCMTrackLocksForBranchList trackers;
    CSCMTrackMutexMgrsForBranchesList holders;
    // Looking up a branch creates no holder, in contrast to the trackers, and adding a null
    // tracker gives null.
    EXPECT_EQ(holders.GetCSCMTrackMutexMgrForBranchLocks(4), nullptr);
    EXPECT_EQ(holders.AddBranchLockTracker(nullptr), nullptr);
    CSCMTrackMutexMgrForBranchLocks* holder = holders.AddBranchLockTracker(trackers.GetBranchLockTracker(4));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holders.GetCSCMTrackMutexMgrForBranchLocks(4), holder);
    EXPECT_EQ(holder->m_nWriteState, 0);
    EXPECT_FALSE(holder->m_dtReadTime.IsDateTimeSet());

    // Locks the branch mutex through the holder, which the failed attempt from another thread
    // confirms.
    ASSERT_TRUE(holder->m_mutexMgr.GetLock(0));
    CKRMutex& mutex = trackers.GetBranchLockTracker(4)->m_branchMutex;
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); }));
    // Removing the holder also frees the mutex it had locked, while the tracker and its mutex live
    // on. A second removal finds nothing and returns false.
    EXPECT_TRUE(holders.RemoveBranchLockTracker(4));
    EXPECT_FALSE(holders.RemoveBranchLockTracker(4));
    EXPECT_TRUE(OnOtherThread([&] { return mutex.Lock(0) && mutex.Unlock(); }));
}

/*
 * Pins down who may lock and unlock a recursive mutex, how timed waits end, and how a condition
 * wait gives up the lock and takes it back. Ownership belongs to a thread, so refusals are probed
 * from a second thread through OnOtherThread. The manager test relies on scopes: the mutex must be
 * free once its manager is destroyed or pointed at another mutex.
 */
#include "KRMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs f on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f)
{
    // The thread writes this local by reference, so the join has to come before the return.
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

}  // namespace

TEST(Mutex, RecursiveLockNeedsAsManyUnlocks)
{
    CKRMutex m;
    ASSERT_TRUE(m.Lock(0xFFFFFFFF));
    ASSERT_TRUE(m.Lock(0));  // re-entry by the owner never waits
    ASSERT_TRUE(m.Lock(100));
    // Three locks are held. The other thread is refused after 0, 1 and 2 unlocks, and the third
    // unlock, at i = 2, frees the mutex.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(OnOtherThread([&] { return m.Lock(0); })) << "after " << i << " unlocks";
        EXPECT_TRUE(m.Unlock());
    }
    EXPECT_FALSE(m.Unlock());
    EXPECT_TRUE(OnOtherThread([&] { return m.Lock(0) && m.Unlock(); }));
}

TEST(Mutex, UnlockByNonOwnerIsRefused)
{
    CKRMutex m;
    ASSERT_TRUE(m.Lock(0));
    EXPECT_FALSE(OnOtherThread([&] { return m.Unlock(); }));
    EXPECT_FALSE(OnOtherThread([&] { return m.Lock(0); }));  // still held
    EXPECT_TRUE(m.Unlock());
}

TEST(Mutex, TimedLockTimesOutOrGetsTheLockWhenFreed)
{
    CKRMutex m;
    ASSERT_TRUE(m.Lock(0));
    auto start = Clock::now();
    EXPECT_FALSE(OnOtherThread([&] { return m.Lock(200); }));
    // The bound sits 10 ms under the requested 200 to allow for timer rounding.
    EXPECT_GE(MsSince(start), 190);

    std::atomic<bool> got{false};
    start = Clock::now();
    std::thread waiter([&] {
        got = m.Lock(2000);
        if (got)
            m.Unlock();
    });
    // The pause gives the waiter time to block. Finishing below 1500 ms then shows that the unlock
    // woke it, not its 2000 ms limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m.Unlock();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_LT(MsSince(start), 1500);
}

TEST(Mutex, ReleaseLockForDeadThreadFreesAnyCount)
{
    CKRMutex m;
    unsigned long owner = 0;
    // The thread ends while holding two levels. The join makes its write to owner visible here.
    std::thread t([&] {
        owner = static_cast<unsigned long>(pthread_self());
        m.Lock(0);
        m.Lock(0);
    });
    t.join();
    EXPECT_FALSE(m.Lock(0));
    // An id that does not hold the mutex is refused; the holder's id clears both levels in one
    // call.
    EXPECT_FALSE(m.ReleaseLockForDeadThread(static_cast<unsigned long>(pthread_self())));
    EXPECT_TRUE(m.ReleaseLockForDeadThread(owner));
    EXPECT_TRUE(m.Lock(0));
    EXPECT_TRUE(m.Unlock());
}

TEST(Mutex, MgrLocksOnceAndReleasesOnDestruction)
{
    CKRMutex m;
    {
        CKRMutexMgr mgr(&m, true);
        ASSERT_TRUE(mgr.GetLock(0));
        // Had the second GetLock left an extra level behind at destruction, the other thread's
        // Lock(0) after this scope would fail.
        ASSERT_TRUE(mgr.GetLock(0));
        EXPECT_FALSE(OnOtherThread([&] { return m.Lock(0); }));
    }
    EXPECT_TRUE(OnOtherThread([&] { return m.Lock(0) && m.Unlock(); }));

    CKRMutexMgr none(nullptr, false);
    EXPECT_FALSE(none.GetLock(0));

    CKRMutex other;
    CKRMutexMgr mgr(&m, false);
    ASSERT_TRUE(mgr.GetLock(0));
    mgr.SpecifyMutex(&other);  // releases m
    EXPECT_TRUE(OnOtherThread([&] { return m.Lock(0) && m.Unlock(); }));
}

TEST(ConditionMutex, SignalWakesWaiterAndEarlySignalIsLost)
{
    CKRConditionMutex cm;
    // With this timeout, a call that really waited here would hang the test.
    EXPECT_FALSE(cm.WaitForConditionSignal(0xFFFFFFFF));  // not held: returns at once

    ASSERT_TRUE(cm.SignalCondition());  // nobody waits: lost
    ASSERT_TRUE(cm.Lock(0));
    auto start = Clock::now();
    EXPECT_FALSE(cm.WaitForConditionSignal(100));
    EXPECT_GE(MsSince(start), 90);
    EXPECT_TRUE(cm.Unlock());  // the wait took the lock back

    std::atomic<bool> waiting{false};
    bool woken = false;
    std::thread waiter([&] {
        cm.Lock(0xFFFFFFFF);
        // Set while the lock is held, so the main thread's Lock can succeed only after the wait
        // has released it. The signal therefore cannot come too early and be lost.
        waiting = true;
        woken = cm.WaitForConditionSignal(5000);
        cm.Unlock();
    });
    while (!waiting)
        std::this_thread::yield();
    // The waiter released the lock while waiting, so we can take it.
    ASSERT_TRUE(cm.Lock(2000));
    ASSERT_TRUE(cm.SignalCondition());
    cm.Unlock();
    waiter.join();
    EXPECT_TRUE(woken);
}

// The cache locks with real threads. The clock runs a thousand times faster
// than the wall clock and each poll's sleep takes a thousandth of its
// length, so the minutes a writer waits for readers pass in a fraction of a
// second; the tests count the polls instead of timing them. The few on the
// real clock time a writer's wait against one real poll of a second.
#include "RepoDbTestSupport.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheWaits.h"

#include "KRClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace repodbtest;

namespace
{
using Request = std::function<bool(CRepositoryCacheLock&)>;

constexpr int64_t kStartUs = int64_t{1199620800} * 1000000;  // 2008-01-06 12:00:00 GMT
// The tests on the real clock: how long a reader stays after a writer asks,
// and a bound on the writer's wait well under one poll of a second.
constexpr std::chrono::milliseconds kReaderStays{50};
constexpr std::chrono::milliseconds kWellUnderAPoll{600};

// The clock and the sleep of the lock code for one test: time runs speed
// times as fast as the wall clock (0: it stands still) plus what Advance
// adds; each sleep is counted and takes 1/1000 of its length.
class TestClock
{
public:
    explicit TestClock(int64_t speed = 1000) : m_speed(speed), m_start(std::chrono::steady_clock::now())
    {
        m_previousClock = KRSetClockSource([this] { return Now(); });
        m_previousSleep = KRSetSleepFunction([this](unsigned int ms) { Sleep(ms); });
    }
    ~TestClock()
    {
        KRSetClockSource(m_previousClock);
        KRSetSleepFunction(m_previousSleep);
    }

    int64_t Now() const
    {
        const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
        return kStartUs + real.count() * m_speed + m_advancedUs.load();
    }
    void Advance(int seconds) { m_advancedUs += int64_t{seconds} * 1000000; }
    unsigned int Sleeps() const { return m_sleeps.load(); }
    unsigned int SleptMs() const { return m_sleptMs.load(); }
    // Called with the number of each sleep, on the sleeping thread.
    void OnSleep(std::function<void(unsigned int)> hook) { m_onSleep = std::move(hook); }

private:
    void Sleep(unsigned int ms)
    {
        const unsigned int number = ++m_sleeps;
        m_sleptMs += ms;
        if (m_onSleep)
            m_onSleep(number);
        std::this_thread::sleep_for(std::chrono::microseconds(ms));
    }

    const int64_t m_speed;
    const std::chrono::steady_clock::time_point m_start;
    std::atomic<int64_t> m_advancedUs{0};
    std::atomic<unsigned int> m_sleeps{0};
    std::atomic<unsigned int> m_sleptMs{0};
    std::function<void(unsigned int)> m_onSleep;
    KRClockSource m_previousClock;
    KRSleepFunction m_previousSleep;
};

// A lock taken on a thread of its own and held until Release (or the end).
class HeldElsewhere
{
public:
    HeldElsewhere(CRepositoryCache& cache, Request take)
    {
        m_thread = std::thread([this, &cache, take] {
            CRepositoryCacheLock lock(&cache);
            const bool taken = take(lock);
            std::unique_lock<std::mutex> guard(m_mutex);
            m_taken = taken;
            m_threadID = repocachewaits::CurrentThreadId();
            m_state = kHolding;
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return m_state == kReleasing; });
        });
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [this] { return m_state == kHolding; });
    }
    ~HeldElsewhere()
    {
        Release();
        m_thread.join();
    }

    bool Taken() const { return m_taken; }
    unsigned long ThreadID() const { return m_threadID; }
    // Lets the thread drop its lock; returns at once.
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_state = kReleasing;
        m_changed.notify_all();
    }

private:
    enum State { kStarting, kHolding, kReleasing };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = kStarting;
    bool m_taken = false;
    unsigned long m_threadID = 0;
    std::thread m_thread;
};

bool OnOtherThread(CRepositoryCache& cache, const Request& request)
{
    bool result = false;
    std::thread([&] {
        CRepositoryCacheLock lock(&cache);
        result = request(lock);
    }).join();
    return result;
}

std::string ThisThread()
{
    return std::to_string(repocachewaits::CurrentThreadId());
}

struct Cache : CRepositoryCache
{
    Cache() { m_mainlineName = "Main"; }
};

const Request kCacheRead = [](CRepositoryCacheLock& l) { return l.GetCacheReadLock(); };
const Request kCacheIntention = [](CRepositoryCacheLock& l) { return l.GetCacheIntentionToWriteLock(); };
const Request kCacheWrite = [](CRepositoryCacheLock& l) { return l.GetCacheWriteLock(); };
const Request kDbWriter = [](CRepositoryCacheLock& l) { return l.GetDbWriterLock(); };
Request BranchRead(uint32_t id) { return [id](CRepositoryCacheLock& l) { return l.GetBranchReadLock(id); }; }
Request BranchIntention(uint32_t id) { return [id](CRepositoryCacheLock& l) { return l.GetBranchIntentionToWriteLock(id); }; }
Request BranchWrite(uint32_t id) { return [id](CRepositoryCacheLock& l) { return l.GetBranchWriteLock(id); }; }
}  // namespace

// A writer waits 200 and then 100 polls of a second for readers that stay,
// then fails as busy; an intention-to-write lock it took on the way goes
// again, one it came with stays.
TEST(CacheLocks, WriterGivesUpOnReadersThatStay)
{
    struct Case
    {
        const char* name;
        Request reader;
        Request write;
        Request intention;
        std::function<int16_t(CRepositoryCacheLock&)> state;
        std::string busy;
        Request needsTheMutex;  // succeeds elsewhere only while no intention is held
    };
    const Case cases[] = {
        {"cache", kCacheRead, kCacheWrite, kCacheIntention,
         [](CRepositoryCacheLock& l) { return l.GetCacheWriteState(); },
         "Server busy. Unable to obtain a repository cache write lock. Thread: " + ThisThread(), kCacheIntention},
        // The branch writer keeps the database-writer lock it took on the
        // way; a new reader shows the branch's mutex is free.
        {"branch", BranchRead(4), BranchWrite(4), BranchIntention(4),
         [](CRepositoryCacheLock& l) { return l.GetBranchWriteState(4); },
         "Server busy. Unable to obtain a branch write lock. Thread: " + ThisThread() + "  Branch: 4", BranchRead(4)},
    };
    for (const Case& c : cases) {
        TestClock clock;
        Cache cache;
        HeldElsewhere reader(cache, c.reader);
        ASSERT_TRUE(reader.Taken());
        LogCapture log;
        {
            CRepositoryCacheLock writer(&cache);
            EXPECT_FALSE(c.write(writer)) << c.name;
            EXPECT_EQ(writer.GetFailureReason(), CRepositoryCacheLock::kServerBusy) << c.name;
            EXPECT_EQ(c.state(writer), 0) << c.name;
            EXPECT_EQ(clock.Sleeps(), 300u) << c.name;
            EXPECT_EQ(clock.SleptMs(), 300000u) << c.name;
            EXPECT_EQ(log.Find(8, c.busy).detail1, "Main") << c.name;
            // No intention to write is left behind.
            const unsigned int polls = clock.Sleeps();
            EXPECT_TRUE(OnOtherThread(cache, c.needsTheMutex)) << c.name;
            EXPECT_EQ(clock.Sleeps(), polls) << c.name;

            ASSERT_TRUE(c.intention(writer)) << c.name;
            EXPECT_FALSE(c.write(writer)) << c.name;
            EXPECT_EQ(c.state(writer), 1) << c.name << ": the intention it came with stays";
        }
        EXPECT_EQ(cache.m_nCacheWriterThread.load(), 0u);
    }
}

TEST(CacheLocks, WriterGetsInOnceTheReadersHaveGone)
{
    TestClock clock;
    Cache cache;
    HeldElsewhere reader(cache, kCacheRead);
    clock.OnSleep([&](unsigned int poll) {
        if (poll != 5)
            return;
        reader.Release();
        while (cache.m_cacheReadLocks.GetLockCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    CRepositoryCacheLock writer(&cache);
    ASSERT_TRUE(writer.GetCacheWriteLock());
    EXPECT_EQ(writer.GetCacheWriteState(), 2);
    EXPECT_EQ(clock.Sleeps(), 5u);
    EXPECT_EQ(cache.m_nCacheWriterThread.load(), repocachewaits::CurrentThreadId());
    EXPECT_TRUE(writer.GetLockTime().IsDateTimeSet());
    // New readers wait for the writer and give up as busy after 30 seconds.
    EXPECT_FALSE(OnOtherThread(cache, kCacheRead));
    writer.ReleaseLocks();
    EXPECT_EQ(cache.m_nCacheWriterThread.load(), 0u);
    EXPECT_TRUE(OnOtherThread(cache, kCacheRead));
}

// With the real clock: a writer's poll lasts a second, but the last reader
// to leave ends it, so the writer is in long before the poll would end;
// the same with the database-writer lock a session holds under its read
// lock, which the writer then takes in its turn.
TEST(CacheLocks, AWriterGoesOnAsSoonAsTheLastReaderLeaves)
{
    struct Case
    {
        const char* name;
        Request reader;
        Request write;
    };
    const Request session = [](CRepositoryCacheLock& l) {
        return l.GetBranchIntentionToWriteLock(4) && l.GetBranchWriteLock(4);
    };
    const Request writeThenDbWriter = [](CRepositoryCacheLock& l) {
        return l.GetCacheWriteLock() && l.GetDbWriterLock();
    };
    const Case cases[] = {
        {"cache", kCacheRead, kCacheWrite},
        {"branch", BranchRead(4), BranchWrite(4)},
        {"session with the database-writer lock", session, writeThenDbWriter},
    };
    for (const Case& c : cases) {
        Cache cache;
        HeldElsewhere reader(cache, c.reader);
        ASSERT_TRUE(reader.Taken()) << c.name;
        std::thread leaves([&] {
            std::this_thread::sleep_for(kReaderStays);
            reader.Release();
        });
        CRepositoryCacheLock writer(&cache);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.write(writer)) << c.name;
        const auto waited = std::chrono::steady_clock::now() - start;
        leaves.join();
        EXPECT_GE(waited, kReaderStays) << c.name;
        EXPECT_LT(waited, kWellUnderAPoll) << c.name << ": "
                                           << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                                           << " ms";
    }
}

// Readers that keep coming, one always registered, do not keep a writer
// out: new ones wait while it waits, and get in as soon as it leaves.
TEST(CacheLocks, AStreamOfReadersNeitherStarvesAWriterNorIsLeftWaitingAfterIt)
{
    Cache cache;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<bool> refused{false};
    const auto readOverAndOver = [&] {
        while (!stop) {
            CRepositoryCacheLock lock(&cache);
            if (!lock.GetCacheReadLock()) {
                refused = true;
                return;
            }
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    };
    std::thread first(readOverAndOver);
    while (reads == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    std::thread second(readOverAndOver);
    while (reads < 6)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    CRepositoryCacheLock writer(&cache);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(writer.GetCacheWriteLock());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWellUnderAPoll);
    const int readsBefore = reads;
    std::this_thread::sleep_for(kReaderStays);
    EXPECT_EQ(reads.load(), readsBefore) << "no reader comes in while the writer holds the lock";
    writer.ReleaseLocks();
    start = std::chrono::steady_clock::now();
    while (reads == readsBefore && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWellUnderAPoll);
    stop = true;
    first.join();
    second.join();
    EXPECT_FALSE(refused.load());
}

TEST(CacheLocks, BackupBitRefusesEveryWriterWhileReadersGoOn)
{
    TestClock clock;
    Cache cache;
    LogCapture log;
    for (uint32_t bit : {0x1u, 0x4u}) {
        cache.m_nBackupLockMask = bit;
        for (const Request& write : {kCacheIntention, kCacheWrite, BranchIntention(3), BranchWrite(3)}) {
            CRepositoryCacheLock lock(&cache);
            EXPECT_FALSE(write(lock));
            EXPECT_EQ(lock.GetFailureReason(), CRepositoryCacheLock::kLockedForBackup);
            EXPECT_EQ(lock.GetCacheWriteState(), 0);
            EXPECT_FALSE(lock.HasDbWriterLock());
            EXPECT_FALSE(lock.HasCacheReadLock());
        }
        CRepositoryCacheLock reader(&cache);
        EXPECT_TRUE(reader.GetCacheReadLock());
        EXPECT_TRUE(reader.GetBranchReadLock(3));
        EXPECT_EQ(reader.GetFailureReason(), CRepositoryCacheLock::kNoFailure);
        CRepositoryCacheReadLockInd independent(&cache);
        EXPECT_EQ(independent.GetRepositoryCache(), nullptr);
        ASSERT_TRUE(independent.GetCacheReadLock());
        EXPECT_EQ(independent.GetRepositoryCache(), &cache);
    }
    EXPECT_EQ(clock.Sleeps(), 0u);
    EXPECT_TRUE(log.Lines().empty());
    cache.m_nBackupLockMask = 0;
    CRepositoryCacheLock writer(&cache);
    EXPECT_TRUE(writer.GetBranchWriteLock(3));
}

// A request that finds its mutex owned elsewhere gives up after its time-out
// (by the clock) as busy.
TEST(CacheLocks, RequestsTimeOutWhileAnotherHolderOwnsTheirMutex)
{
    struct Case
    {
        const char* name;
        Request holder;
        Request request;
        int seconds;
        std::string busy;
        const char* mainline;
    };
    const Case cases[] = {
        {"cache read", kCacheIntention, kCacheRead, 30,
         "Server busy. Unable to obtain a repository cache read lock. Thread: " + ThisThread(), "Main"},
        {"cache intention", kCacheIntention, kCacheIntention, 30,
         "Server busy. Unable to obtain a repository cache intention to write lock. Thread: " + ThisThread(), "Main"},
        {"branch read", BranchIntention(7), BranchRead(7), 30,
         "Server busy. Unable to obtain a branch read lock. Thread: " + ThisThread() + "  Branch: 7", "Main"},
        {"database writer", kDbWriter, kDbWriter, 20,
         "Server busy. Unable to obtain a CRepositoryCacheLock database writer lock. Thread: " + ThisThread(), ""},
    };
    for (const Case& c : cases) {
        TestClock clock;
        Cache cache;
        HeldElsewhere other(cache, c.holder);
        ASSERT_TRUE(other.Taken()) << c.name;
        LogCapture log;
        CRepositoryCacheLock lock(&cache);
        const int64_t before = clock.Now();
        EXPECT_FALSE(c.request(lock)) << c.name;
        EXPECT_GE(clock.Now() - before, int64_t{c.seconds} * 1000000) << c.name;
        EXPECT_EQ(lock.GetFailureReason(), CRepositoryCacheLock::kServerBusy) << c.name;
        EXPECT_EQ(log.Find(8, c.busy).detail1, c.mainline) << c.name;
    }
}

TEST(CacheLocks, OwnReadLockBlocksOwnWritingWithoutAReason)
{
    TestClock clock;
    Cache cache;
    LogCapture log;
    CRepositoryCacheLock lock(&cache);
    ASSERT_TRUE(lock.GetCacheReadLock());
    EXPECT_FALSE(lock.GetCacheWriteLock());
    EXPECT_FALSE(lock.GetCacheIntentionToWriteLock());
    ASSERT_TRUE(lock.GetBranchReadLock(2));
    EXPECT_FALSE(lock.GetBranchWriteLock(2));
    EXPECT_FALSE(lock.GetBranchIntentionToWriteLock(2));
    EXPECT_EQ(lock.GetFailureReason(), CRepositoryCacheLock::kNoFailure);
    EXPECT_EQ(clock.Sleeps(), 0u);
    EXPECT_TRUE(log.Lines().empty());
}

// A branch writer holds a cache read lock and the database-writer lock
// under its branch lock; converting hands its branch over to readers.
TEST(CacheLocks, BranchWriterHoldsTheLocksBelowAndConvertsToReading)
{
    TestClock clock;
    Cache cache;
    CRepositoryCacheLock writer(&cache);
    ASSERT_TRUE(writer.GetBranchWriteLock(6));
    EXPECT_EQ(writer.GetBranchWriteState(6), 2);
    EXPECT_TRUE(writer.HasCacheReadLock());
    EXPECT_TRUE(writer.HasDbWriterLock());
    EXPECT_EQ(cache.m_nDatabaseWriterThread.load(), repocachewaits::CurrentThreadId());
    CSCMTrackLocksForBranch* tracker = cache.m_branchLockTrackers.GetBranchLockTracker(6);
    EXPECT_EQ(tracker->m_nWriter, repocachewaits::CurrentThreadId());
    EXPECT_FALSE(OnOtherThread(cache, BranchRead(6)));
    EXPECT_TRUE(OnOtherThread(cache, BranchRead(8))) << "other branches are free";

    ASSERT_TRUE(writer.ConvertBranchWriteLockToReadLock(6, true));
    EXPECT_EQ(writer.GetBranchWriteState(6), 0);
    EXPECT_TRUE(writer.HasBranchReadLock(6));
    EXPECT_FALSE(writer.HasDbWriterLock());
    EXPECT_EQ(tracker->m_nWriter, 0u);
    HeldElsewhere reader(cache, BranchRead(6));
    EXPECT_TRUE(reader.Taken());
    EXPECT_EQ(tracker->m_readLocks.GetLockCount(), 2u);
    writer.ReleaseBranchLocks();
    ASSERT_EQ(tracker->m_readLocks.GetLockCount(), 1u) << "exactly the converted entry went";
    EXPECT_EQ(tracker->m_readLocks.GetLockAt(1)->m_nThread, reader.ThreadID());

    LogCapture log;
    EXPECT_FALSE(writer.ConvertBranchWriteLockToReadLock(6, false)) << "no holder left for the branch";
    ASSERT_TRUE(writer.GetBranchReadLock(9));
    EXPECT_FALSE(writer.ConvertBranchWriteLockToReadLock(9, false));
    EXPECT_FALSE(writer.ConvertWriteLockToReadLock(false));
    EXPECT_EQ(log.Count(3), 2);
    EXPECT_TRUE(log.Has(3, "Unable to convert a CRepositoryCacheLock write cache lock to a read lock."));
}

TEST(CacheLocks, CacheWriterConvertsWithoutLettingAnotherWriterIn)
{
    TestClock clock;
    Cache cache;
    CRepositoryCacheLock writer(&cache);
    ASSERT_TRUE(writer.GetCacheWriteLock());
    ASSERT_TRUE(writer.GetDbWriterLock());
    ASSERT_TRUE(writer.ConvertWriteLockToReadLock(false));
    EXPECT_EQ(writer.GetCacheWriteState(), 0);
    EXPECT_TRUE(writer.HasCacheReadLock());
    EXPECT_TRUE(writer.HasDbWriterLock());
    EXPECT_EQ(cache.m_cacheReadLocks.GetLockCount(), 1u);
    EXPECT_TRUE(OnOtherThread(cache, kCacheRead)) << "readers come in";
    const unsigned int before = clock.Sleeps();
    EXPECT_FALSE(OnOtherThread(cache, kCacheWrite)) << "a writer waits for the converted reader";
    EXPECT_EQ(clock.Sleeps() - before, 300u);
    writer.ReleaseLocks();
    EXPECT_EQ(cache.m_cacheReadLocks.GetLockCount(), 0u);
    EXPECT_TRUE(OnOtherThread(cache, kCacheWrite));
}

TEST(CacheLocks, ReleaseWhenHeldLongerThan)
{
    TestClock clock(0);  // stands still unless advanced
    Cache cache;
    CRepositoryCacheLock lock(&cache);
    ASSERT_TRUE(lock.GetCacheReadLock());
    clock.Advance(5);
    EXPECT_FALSE(lock.ReleaseLocksIfHeldLongerThan(10));
    EXPECT_TRUE(lock.HasCacheReadLock());
    EXPECT_EQ(clock.Sleeps(), 0u);
    clock.Advance(5);
    EXPECT_TRUE(lock.ReleaseLocksIfHeldLongerThan(10));
    EXPECT_FALSE(lock.HasCacheReadLock());
    EXPECT_EQ(clock.SleptMs(), 1000u);

    ASSERT_TRUE(lock.GetCacheReadLock());
    EXPECT_TRUE(lock.ReleaseLocksIfHeldLongerThan(0)) << "0 always releases";
    EXPECT_EQ(cache.m_cacheReadLocks.GetLockCount(), 0u);
    EXPECT_EQ(clock.SleptMs(), 2000u);
}

// What a thread held when it died is taken back for the living.
TEST(CacheLocks, DeadThreadsLocksAreTakenBack)
{
    TestClock clock;
    Cache cache;
    // Lock objects the dead thread left behind; freed at the end.
    auto writing = std::make_unique<CRepositoryCacheLock>(&cache);
    auto reading = std::make_unique<CRepositoryCacheLock>(&cache);
    unsigned long dead = 0;
    std::thread([&] {
        ASSERT_TRUE(writing->GetCacheIntentionToWriteLock());
        ASSERT_TRUE(writing->GetBranchWriteLock(2));  // with the database-writer lock
        ASSERT_TRUE(writing->GetBranchReadLock(3));
        ASSERT_TRUE(reading->GetCacheReadLock());
        dead = repocachewaits::CurrentThreadId();
    }).join();
    ASSERT_EQ(cache.m_cacheReadLocks.GetLockCount(), 1u);

    LogCapture log;
    CRepositoryCacheLock survivor(&cache);
    ASSERT_TRUE(survivor.ReleaseLocksForDeadThread(dead));
    const std::string thread = std::to_string(dead);
    const char* const prefix = "CRepositoryCacheLock::ReleaseLocksForDeadThread - ";
    EXPECT_TRUE(log.Has(2, prefix + std::string("released branch write locks. pthread = ") + thread));
    EXPECT_TRUE(log.Has(2, prefix + std::string("released a write lock. pthread = ") + thread));
    EXPECT_TRUE(log.Has(2, prefix + std::string("released a db lock. pthread =") + thread));
    EXPECT_EQ(cache.m_cacheReadLocks.GetLockCount(), 0u);
    EXPECT_EQ(cache.m_branchLockTrackers.GetBranchLockTracker(3)->m_readLocks.GetLockCount(), 0u);

    EXPECT_TRUE(survivor.GetCacheWriteLock());
    EXPECT_TRUE(survivor.GetBranchWriteLock(2));
    EXPECT_TRUE(survivor.GetBranchWriteLock(3));
    EXPECT_EQ(clock.Sleeps(), 0u) << "nothing was waited for";
    survivor.ReleaseLocks();
}

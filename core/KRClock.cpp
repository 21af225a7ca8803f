/*
 * Reads wall time and sleeps through two replaceable functions, falling back to gettimeofday and
 * the real thread sleep when none is installed. One mutex guards both functions; a caller copies
 * the function out under it and runs the copy after releasing it. Seconds and local time are
 * derived from the microsecond value.
 */
#include "KRClock.h"
#include "KRClockWait.h"

#include <sys/time.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace {

std::mutex& ClockMutex()
{
    // A function-local static is built on first use, so other static initialisers may call in here
    // early.
    static std::mutex m;
    return m;
}

KRClockSource& Source()
{
    static KRClockSource source;
    return source;
}

KRSleepFunction& Sleeper()
{
    static KRSleepFunction sleep;
    return sleep;
}

KRSleepFunction InstalledSleep()
{
    std::lock_guard<std::mutex> lock(ClockMutex());
    return Sleeper();
}

int64_t SystemMicroseconds()
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

KRClockSource KRSetClockSource(KRClockSource source)
{
    std::lock_guard<std::mutex> lock(ClockMutex());
    return std::exchange(Source(), std::move(source));
}

int64_t KRClockNowMicroseconds()
{
    KRClockSource source;
    {
        // The lock covers just the copy: a source that itself called KRSetClockSource would
        // otherwise block on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(ClockMutex());
        source = Source();
    }
    return source ? source() : SystemMicroseconds();
}

time_t KRClockNow()
{
    int64_t us = KRClockNowMicroseconds();
    // Floor division keeps a clock before 1970 on the right second.
    int64_t s = us / 1000000;
    // Division truncates toward zero: -1500000 gives -1 with remainder -500000, and the decrement
    // makes it -2.
    if (us % 1000000 < 0)
        --s;
    return static_cast<time_t>(s);
}

bool KRClockLocalNow(struct tm& out)
{
    time_t t = KRClockNow();
    return localtime_r(&t, &out) != nullptr;
}

KRSleepFunction KRSetSleepFunction(KRSleepFunction sleep)
{
    std::lock_guard<std::mutex> lock(ClockMutex());
    return std::exchange(Sleeper(), std::move(sleep));
}

void KRClockSleepMilliseconds(unsigned int milliseconds)
{
    const KRSleepFunction sleep = InstalledSleep();
    if (sleep)
        sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool KRClockSleepUntilMilliseconds(unsigned int milliseconds, std::condition_variable& woken,
                                   std::unique_lock<std::mutex>& lock, const std::function<bool()>& done)
{
    const KRSleepFunction sleep = InstalledSleep();
    if (!sleep)
        return woken.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
    // Released so that other threads can change what done() reads during the sleep; it is taken
    // again because done() and the caller expect it held.
    lock.unlock();
    sleep(milliseconds);
    lock.lock();
    return done();
}

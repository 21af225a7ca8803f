/*
 * Takes a mutex within a time-out by repeating short timed attempts until one succeeds or either
 * the injectable clock or real time reaches the limit, and gives the calling thread's id as an
 * integer.
 */
#include "RepositoryCacheWaits.h"

#include "KRClock.h"
#include "KRMutex.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>

namespace
{
constexpr unsigned int kWaitForever = 0xFFFFFFFFu;
// Real milliseconds of one attempt; the clock is looked at between them.
constexpr unsigned int kSliceMs = 10;
}  // namespace

namespace repocachewaits
{
unsigned long CurrentThreadId()
{
    return static_cast<unsigned long>(pthread_self());
}

bool LockWithin(CKRMutexMgr& holder, unsigned int timeoutMs)
{
    if (timeoutMs == kWaitForever)
        return holder.GetLock(kWaitForever);
    // A free mutex is taken without reading a clock.
    if (holder.GetLock(0))
        return true;
    // Widened before multiplying: 5000000 ms are 5000000000 us, more than 32 bits hold.
    const int64_t limitUs = static_cast<int64_t>(timeoutMs) * 1000;
    const int64_t clockStart = KRClockNowMicroseconds();
    const auto realStart = std::chrono::steady_clock::now();
    for (;;) {
        if (holder.GetLock(kSliceMs))
            return true;
        const int64_t clockElapsed = KRClockNowMicroseconds() - clockStart;
        const auto realElapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - realStart);
        if (clockElapsed >= limitUs || realElapsed.count() >= limitUs)
            return false;
    }
}
}  // namespace repocachewaits

// The waits of the repository cache's locks and lock trackers: taking a
// mutex within a time-out and sleeping between polls, both measured by the
// injectable clock (core/KRClock), so that a test can let the minutes a
// busy server waits pass in milliseconds. Also the integer form of the
// calling thread that the lock lists keep and the busy messages print.
#pragma once

class CKRMutexMgr;

namespace repocachewaits
{
// The calling thread's POSIX id as an integer (never 0 on this platform).
unsigned long CurrentThreadId();

// Takes one level of the holder's mutex (at once when it already holds
// it), waiting at most timeoutMs milliseconds by the clock; 0xFFFFFFFF
// waits for ever. False on time-out. The wait also ends once that much
// real time has passed, so a clock that stands still cannot stall it.
bool LockWithin(CKRMutexMgr& holder, unsigned int timeoutMs);
}  // namespace repocachewaits

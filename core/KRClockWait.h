// A sleep of the injectable clock (KRClock.h) that a condition may end
// early: for waits that poll something another thread changes, such as a
// cache writer waiting for its readers to leave. A test that installs its
// own sleep still sees each poll as one call of it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

// Sleeps milliseconds, or less once done() holds: the real sleep waits on
// woken with lock held, as std::condition_variable wants (whoever makes
// done() true notifies woken under the same mutex). A test's installed
// sleep runs in full with lock released, as the one poll it counts.
// Returns done() at the end.
bool KRClockSleepUntilMilliseconds(unsigned int milliseconds, std::condition_variable& woken,
                                   std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

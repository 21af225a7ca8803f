// The wall clock that the date and time classes read, and the sleep that
// polling waits use. Production code reads the system clock and really
// sleeps; tests install a fixed or stepping clock so that "now", "today" and
// the stopwatch give known answers, and a sleep that lets long waits pass
// quickly. Time zones are not handled here: callers convert with the C
// library (TZ decides).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// Microseconds since 1970-01-01 00:00:00 GMT.
using KRClockSource = std::function<int64_t()>;

// Installs the clock that every later KRClockNow call reads; an empty
// function restores the system clock. Returns the clock installed before,
// so a test can put it back.
KRClockSource KRSetClockSource(KRClockSource source);

// Current time in microseconds since 1970 (gettimeofday or the test clock).
int64_t KRClockNowMicroseconds();

// Current time in whole seconds since 1970, as time(NULL) gives it.
time_t KRClockNow();

// Local broken-down time of KRClockNow(); false when localtime_r fails.
bool KRClockLocalNow(struct tm& out);

// A sleep of the given milliseconds.
using KRSleepFunction = std::function<void(unsigned int)>;

// Installs the sleep that every later KRClockSleepMilliseconds call runs; an
// empty function restores the real sleep. Returns the one installed before.
KRSleepFunction KRSetSleepFunction(KRSleepFunction sleep);

// Sleeps the calling thread (or runs the test's sleep) for milliseconds.
void KRClockSleepMilliseconds(unsigned int milliseconds);

// Test support for code that reads the clock or the time zone: a scoped TZ
// setting and a scoped fixed clock.
#pragma once

#include "KRClock.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

// Sets TZ for its lifetime and restores the previous value.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

// Fixes the clock at a GMT time for its lifetime; Set moves it.
class ScopedClock
{
public:
    ScopedClock(int year, int month, int day, int hour, int minute, int second, int millis = 0)
    {
        Set(year, month, day, hour, minute, second, millis);
        previous_ = KRSetClockSource([this] { return now_; });
    }
    ~ScopedClock() { KRSetClockSource(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

    void Set(int year, int month, int day, int hour, int minute, int second, int millis = 0)
    {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        now_ = static_cast<int64_t>(timegm(&t)) * 1000000 + millis * 1000;
    }

private:
    int64_t now_ = 0;
    KRClockSource previous_;
};

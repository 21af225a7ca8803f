// A time of day without a date: milliseconds since midnight, with all ones
// meaning "no time". Carries the time columns of the xBase tables (the field
// wrappers read and write the 16-character form), converts to and from
// QTime, and serves as a millisecond stopwatch of the local wall clock.
// Operation names and meanings follow QTime.
#pragma once

#include <cstdint>

class CKRReqBuffer;
class CKRString;
class QTime;

class CVKTime
{
public:
    static constexpr uint32_t kInvalid = 0xFFFFFFFFu;    // no time
    static constexpr uint32_t kMSecsPerDay = 86400000u;

    // The invalid value.
    CVKTime() = default;
    // setHMS of the parts; an invalid combination gives the invalid value.
    CVKTime(int hour, int minute, int second, int msec);

    bool isValid() const;
    // h < 24, m < 60, s < 60 and ms < 1000, compared unsigned.
    static bool isValid(int hour, int minute, int second, int msec);
    // Sets the time and returns true, or makes it invalid and returns false.
    bool setHMS(int hour, int minute, int second, int msec);

    // Parts of the time; the invalid value reads as 00:00:00.000.
    int hour() const;
    int minute() const;
    int second() const;
    int msec() const;

    // A copy moved by `ms` (or `s` seconds), wrapping around midnight both ways.
    CVKTime addMSecs(int ms) const;
    CVKTime addSecs(int s) const;
    // other - this, signed and not wrapped; secsTo truncates toward zero.
    int msecsTo(const CVKTime& other) const;
    int secsTo(const CVKTime& other) const;

    // The local wall-clock time now, to the millisecond.
    static CVKTime currentTime();
    // Stopwatch: start sets now; restart and elapsed give the milliseconds
    // since the start, across one midnight (a stopwatch measures < 24 h).
    void start();
    int restart();
    int elapsed() const;

    bool Set(const QTime& time);
    bool Get(QTime& time) const;

    // Request-buffer form: the milliseconds as one 4-byte integer.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadFromReqBuffer(CKRReqBuffer& buffer);

    // "19700101HH:MM:SS" (milliseconds dropped); empty for the invalid value.
    void GetTime16CharFormat(CKRString& out) const;
    // Reads the hour, minute and second of a 16-character date-time; a
    // shorter text gives the invalid value and false.
    bool SetTimeFrom16CharFormat(const CKRString& text);

    bool operator==(const CVKTime& other) const { return m_nMSecs == other.m_nMSecs; }
    bool operator!=(const CVKTime& other) const { return m_nMSecs != other.m_nMSecs; }

private:
    // This time moved by ms milliseconds, wrapped into one day.
    CVKTime AddMilliseconds(int64_t ms) const;
    uint32_t Value() const { return m_nMSecs == kInvalid ? 0 : m_nMSecs; }

    uint32_t m_nMSecs = kInvalid;  // milliseconds since midnight, or kInvalid
};

/*
 * Keeps a time of day as one count of milliseconds since midnight and derives everything else from
 * it. setHMS is the checked way in from separate parts, and the constructor, Set and
 * SetTimeFrom16CharFormat go through it. Reading parts and arithmetic go through Value(), which
 * turns the invalid marker into 0, so an invalid time computes like midnight; code that must tell
 * them apart asks isValid() first. The stopwatch methods store currentTime() in the object itself
 * and later measure the distance to a new reading.
 */
#include "VKTime.h"

#include "KRClock.h"
#include "KRMemUtils.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

CVKTime::CVKTime(int hour, int minute, int second, int msec)
{
    setHMS(hour, minute, second, msec);
}

bool CVKTime::isValid() const
{
    return m_nMSecs < kMSecsPerDay;
}

bool CVKTime::isValid(int hour, int minute, int second, int msec)
{
    // The cast turns a negative part into a huge number, so one comparison covers both ends: -1
    // becomes 4294967295 and fails the test for < 24.
    return static_cast<unsigned>(hour) < 24 && static_cast<unsigned>(minute) < 60 &&
           static_cast<unsigned>(second) < 60 && static_cast<unsigned>(msec) < 1000;
}

bool CVKTime::setHMS(int hour, int minute, int second, int msec)
{
    if (!isValid(hour, minute, second, msec)) {
        m_nMSecs = kInvalid;
        return false;
    }
    // 13:45:30.250 becomes (46800 + 2700 + 30) * 1000 + 250 = 49530250. The largest result,
    // 86399999, still fits an int.
    m_nMSecs = static_cast<uint32_t>((hour * 3600 + minute * 60 + second) * 1000 + msec);
    return true;
}

int CVKTime::hour() const
{
    return static_cast<int>(Value() / 3600000);
}

int CVKTime::minute() const
{
    return static_cast<int>((Value() % 3600000) / 60000);
}

int CVKTime::second() const
{
    return static_cast<int>((Value() / 1000) % 60);
}

int CVKTime::msec() const
{
    return static_cast<int>(Value() % 1000);
}

CVKTime CVKTime::addMSecs(int ms) const
{
    return AddMilliseconds(ms);
}

CVKTime CVKTime::addSecs(int s) const
{
    return AddMilliseconds(static_cast<int64_t>(s) * 1000);
}

CVKTime CVKTime::AddMilliseconds(int64_t ms) const
{
    // In 64 bits, so that no int argument overflows; the remainder is
    // taken into 0..one day, which wraps around midnight both ways.
    int64_t value = (static_cast<int64_t>(Value()) + ms) % kMSecsPerDay;
    // The remainder keeps the sign of the dividend: 00:00:01 moved by -2000 gives -1000, and
    // adding a day makes it 86399000, which is 23:59:59.
    if (value < 0)
        value += kMSecsPerDay;
    CVKTime result;
    result.m_nMSecs = static_cast<uint32_t>(value);
    return result;
}

int CVKTime::msecsTo(const CVKTime& other) const
{
    return static_cast<int>(static_cast<int64_t>(other.Value()) - static_cast<int64_t>(Value()));
}

int CVKTime::secsTo(const CVKTime& other) const
{
    return msecsTo(other) / 1000;
}

CVKTime CVKTime::currentTime()
{
    int64_t us = KRClockNowMicroseconds();
    time_t seconds = static_cast<time_t>(us / 1000000);
    int64_t micro = us % 1000000;
    // Division truncates toward zero, so an instant before 1970 leaves a negative remainder: -1
    // microsecond becomes second -1 plus 999999 microseconds.
    if (micro < 0) {
        micro += 1000000;
        --seconds;
    }
    CVKTime now;
    struct tm local {};
    if (!localtime_r(&seconds, &local))
        return now;
    now.m_nMSecs = static_cast<uint32_t>(local.tm_hour * 3600000 + local.tm_min * 60000 + local.tm_sec * 1000 +
                                         micro / 1000);
    return now;
}

void CVKTime::start()
{
    *this = currentTime();
}

int CVKTime::restart()
{
    CVKTime now = currentTime();
    int d = msecsTo(now);
    *this = now;
    // A negative distance means midnight has passed: from 23:59:59 to 00:00:01 is 1000 - 86399000
    // = -86398000, and adding a day gives 2000.
    return d < 0 ? d + static_cast<int>(kMSecsPerDay) : d;
}

int CVKTime::elapsed() const
{
    int d = msecsTo(currentTime());
    return d < 0 ? d + static_cast<int>(kMSecsPerDay) : d;
}

bool CVKTime::Set(const QTime& time)
{
    return setHMS(time.hour(), time.minute(), time.second(), time.msec());
}

bool CVKTime::Get(QTime& time) const
{
    return time.setHMS(hour(), minute(), second(), msec());
}

void CVKTime::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The invalid marker travels as -1, and the cast in ReadFromReqBuffer turns it back into all
    // ones.
    buffer += static_cast<int>(m_nMSecs);
}

void CVKTime::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    int value = 0;
    buffer.GetDetail(&value);
    m_nMSecs = static_cast<uint32_t>(value);
}

void CVKTime::GetTime16CharFormat(CKRString& out) const
{
    if (!isValid()) {
        out.Empty(1);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "19700101%02d:%02d:%02d", hour(), minute(), second());
    out = text;
}

namespace {

// The integer of the two characters at `at`, as strtol reads them.
int TwoDigits(const char* text, unsigned int at)
{
    const char part[3] = {text[at], text[at + 1], 0};
    return StrToLong32(part, nullptr);
}

}  // namespace

bool CVKTime::SetTimeFrom16CharFormat(const CKRString& text)
{
    // A part the text is too short for stays -1, which setHMS refuses. With 14 characters the hour
    // and minute are read but the second is not, so the whole time becomes invalid.
    int h = -1, m = -1, s = -1;
    unsigned int length = text.GetLength();
    const char* bytes = text.GetSafeStringPtr();
    if (length > 9)
        h = TwoDigits(bytes, 8);
    if (length > 12)
        m = TwoDigits(bytes, 11);
    if (length > 15)
        s = TwoDigits(bytes, 14);
    return setHMS(h, m, s, 0);
}

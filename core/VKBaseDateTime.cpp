// Value, calendar, comparison and arithmetic of CVKBaseDateTime. The text
// forms live in VKBaseDateTimeText.cpp.
#include "VKBaseDateTime.h"

#include <cmath>
#include <ctime>

// Keeps a moment as a count of seconds and turns it into calendar fields and back by way of a day
// number. Calendar steps such as months and years decode with ConvertToKRTmStructGMT, change the
// fields and encode again through SetFromParts, while days and weeks are added directly as
// seconds. SetFromParts clears the value before it checks its arguments, so callers take what they
// need out of the object first. The comparison operators and the HasDate tests share
// CompareValues. The table holds the days before each month of a common year: entry 2 is 59, so
// March 1 is day 60.
const int cnMonthDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

namespace {

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Day number of January 1 of year (day 0 is 0000-01-01).
int64_t DayOfJanuaryFirst(int64_t year)
{
    // year / 4 already counts the leap day of year itself, which on January 1 is still to come, so
    // a leap year takes one off again. Year 1 gives 366, just after the 366 days of year 0; year 4
    // gives 1462 - 1 = 1461.
    int64_t n = year / 4 + 365 * year - year / 100 + year / 400 + 1;
    return IsLeapYear(static_cast<int>(year % 400)) ? n - 1 : n;
}

// floor(x) as a 64-bit integer without undefined conversions.
int64_t FloorToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    double f = std::floor(x);
    // 9.2e18 lies just below 2^63, so whatever passes both bounds fits the cast.
    if (f >= 9.2e18)
        return INT64_MAX;
    if (f <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(f);
}

// Mirrors a negative value, floors it and mirrors it back, so -1.5 gives -1 where FloorToInt64
// gives -2.
int64_t TruncToInt64(double x)
{
    return x < 0 ? -FloorToInt64(-x) : FloorToInt64(x);
}

// Splits a day number into year, month (1-12), day of month and day of year
// (from 1): the inverse of the encoding for every day of years 1..9999.
void DecodeDayNumber(uint32_t n, int& year, int& month, int& day, int& dayOfYear)
{
    // 400 years have 146097 days, so this estimate lands on or next to the right year. The two
    // loops then move it until n lies between January 1 of y and January 1 of y + 1.
    int64_t y = int64_t(n) * 400 / 146097;
    while (y > 0 && DayOfJanuaryFirst(y) > n)
        --y;
    while (DayOfJanuaryFirst(y + 1) <= n)
        ++y;
    int offset = static_cast<int>(n - DayOfJanuaryFirst(y));  // 0-based day of year
    year = static_cast<int>(y);
    dayOfYear = offset + 1;
    bool leap = IsLeapYear(static_cast<int>(y % 400));
    // The month table knows no February 29, so offset 59 of a leap year is answered here. Later
    // days move down by one to fit the table: March 1 has offset 60, becomes 59, and the search
    // ends at month 3, day 1.
    if (leap && offset == 59) {
        month = 2;
        day = 29;
        return;
    }
    if (leap && offset > 59)
        --offset;
    month = 1;
    while (month < 12 && offset >= cnMonthDays[month])
        ++month;
    day = offset - cnMonthDays[month - 1] + 1;
}

}  // namespace

uint32_t ConvertDoubleToUnsignedLong(double x)
{
    if (std::isnan(x))
        return 0;
    uint32_t result = static_cast<uint32_t>(static_cast<uint64_t>(FloorToInt64(x)));
    // The remainder reaches 1 only when the cut to 32 bits lost high bits: 4294967301 is cut to 5
    // and then becomes 6. Values that fit in 32 bits keep their plain floor.
    if (x - result >= 1.0)
        ++result;
    return result;
}

CVKBaseDateTime::~CVKBaseDateTime() = default;

// These six compare with exact set, so two times on the same day differ here although
// HasDateEqualTo finds them equal.
bool CVKBaseDateTime::operator==(const CVKBaseDateTime& other) const { return CompareValues(other, true) == 0; }
bool CVKBaseDateTime::operator<=(const CVKBaseDateTime& other) const { return CompareValues(other, true) <= 0; }
bool CVKBaseDateTime::operator>=(const CVKBaseDateTime& other) const { return CompareValues(other, true) >= 0; }
bool CVKBaseDateTime::operator<(const CVKBaseDateTime& other) const { return CompareValues(other, true) < 0; }
bool CVKBaseDateTime::operator>(const CVKBaseDateTime& other) const { return CompareValues(other, true) > 0; }
bool CVKBaseDateTime::operator!=(const CVKBaseDateTime& other) const { return CompareValues(other, true) != 0; }

bool CVKBaseDateTime::SetFromParts(int year, int month, int day, unsigned int secondsOfDay)
{
    // Clearing first means that each early return below leaves the value unset.
    UnsetDateTime();
    if (secondsOfDay > 86399)
        return false;
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        return false;
    bool leap = IsLeapYear(year);
    int daysInMonth = cnMonthDays[month] - cnMonthDays[month - 1];
    // The table gives February 28 days; the limit is raised only when day 29 is asked for, the one
    // case where it matters.
    if (leap && month == 2 && day == 29)
        ++daysInMonth;
    if (day < 1 || day > daysInMonth)
        return false;
    // Same count as DayOfJanuaryFirst with the days before the month and the day added. The leap
    // day of this year is already included, so January and February take it off: 2024-02-29 gives
    // 739310 and 2024-03-01 gives 739311.
    int64_t n = year / 4 + 365 * int64_t(year) - year / 100 + year / 400 + cnMonthDays[month - 1] + day;
    if (leap && month <= 2)
        --n;
    m_seconds = double(n) * kSecondsPerDay + secondsOfDay;
    m_set = 1;
    return true;
}

bool CVKBaseDateTime::SetFromParts(int year, int month, int day, int hour, int minute, int second)
{
    // Each field is checked by itself because the sum would hide a bad one: hour 1 with minute 90
    // makes 9000 seconds, which would pass as 02:30.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        UnsetDateTime();
        return false;
    }
    return SetFromParts(year, month, day, static_cast<unsigned int>(second + (minute + hour * 60) * 60));
}

bool CVKBaseDateTime::SetBaseDateTime(short year, short month, short day, unsigned int secondsOfDay)
{
    return SetFromParts(year, month, day, secondsOfDay);
}

bool CVKBaseDateTime::SetBaseDateTime(short year, short month, short day, short hour, short minute, short second)
{
    return SetFromParts(year, month, day, hour, minute, second);
}

void CVKBaseDateTime::SetBaseDateTimeFromDouble(double seconds)
{
    m_seconds = seconds;
    m_set = 1;
}

void CVKBaseDateTime::UnsetDateTime()
{
    m_seconds = 0.0;
    m_set = 0;
}

void CVKBaseDateTime::MakeInfinitelyOld()
{
    SetBaseDateTimeFromDouble(kInfinitelyOldSeconds);
}

void CVKBaseDateTime::MakeInfinitelyNew()
{
    SetBaseDateTimeFromDouble(kInfinitelyNewSeconds);
}

bool CVKBaseDateTime::IsDateTimeInfinitelyOld() const
{
    // The marker is an ordinary date value, so a value set to midnight of 0001-01-01 answers true
    // as well.
    return m_set && m_seconds == kInfinitelyOldSeconds;
}

bool CVKBaseDateTime::IsDateTimeInfinitelyNew() const
{
    return m_set && m_seconds == kInfinitelyNewSeconds;
}

void CVKBaseDateTime::SetDateFromMacSeconds(uint32_t macSeconds)
{
    // All ones is also what GetMacSecondsFromDate returns for a value it can't express, so an
    // unset value survives the round trip.
    if (macSeconds == 0xFFFFFFFF) {
        UnsetDateTime();
        return;
    }
    SetBaseDateTimeFromDouble(double(macSeconds) + kMacEpochSeconds);
}

uint32_t CVKBaseDateTime::GetMacSecondsFromDate() const
{
    // Written as a negation so that a NaN is turned away too. A value cleared by UnsetDateTime
    // holds 0 seconds and therefore ends here without a look at the flag.
    if (!(m_seconds >= kMacEpochSeconds))
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(m_seconds - kMacEpochSeconds)));
}

int32_t CVKBaseDateTime::GetSecondsSince1970FromDate() const
{
    if (!(m_seconds >= kUnixEpochSeconds))
        return -1;
    // Keeps the low 32 bits, so the moment 2147483648 seconds after the epoch comes out as
    // -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(m_seconds - kUnixEpochSeconds))));
}

bool CVKBaseDateTime::ConvertToKRTmStructGMT(KRtmStruct& out) const
{
    out = KRtmStruct{};
    if (!m_set)
        return false;
    uint32_t n = ConvertDoubleToUnsignedLong(m_seconds / kSecondsPerDay);
    unsigned int s = GetSecondsFromMidnight(m_seconds);
    int year, month, day, dayOfYear;
    DecodeDayNumber(n, year, month, day, dayOfYear);
    out.tm_year = year;
    out.tm_mon = month - 1;
    out.tm_mday = day;
    // Counts from 1, whereas GetCurrentLocalDateTimeInKRTmStruct copies the system's tm_yday,
    // which counts from 0.
    out.tm_yday = dayOfYear;
    // Day 1 was a Sunday in this count. 1970-01-01 is day 719528, and 719527 % 7 = 4, a Thursday.
    out.tm_wday = static_cast<int32_t>((n - 1u) % 7u);
    out.tm_hour = static_cast<int32_t>(s / 3600);
    out.tm_min = static_cast<int32_t>((s / 60) % 60);
    out.tm_sec = static_cast<int32_t>(s % 60);
    out.tm_isdst = 0;
    return true;
}

short CVKBaseDateTime::GetBaseDayGMT() const
{
    KRtmStruct tm;
    // An unset value gives 0, which is no day of a month.
    return ConvertToKRTmStructGMT(tm) ? static_cast<short>(tm.tm_mday) : 0;
}

short CVKBaseDateTime::GetBaseMonthGMT() const
{
    KRtmStruct tm;
    return ConvertToKRTmStructGMT(tm) ? static_cast<short>(tm.tm_mon + 1) : 0;
}

short CVKBaseDateTime::GetBaseYearGMT() const
{
    KRtmStruct tm;
    return ConvertToKRTmStructGMT(tm) ? static_cast<short>(tm.tm_year) : 0;
}

unsigned int CVKBaseDateTime::GetSecondsFromMidnight(double seconds)
{
    // floor rather than truncation keeps the result within the day for negative seconds: -1
    // belongs to day -1 and gives 86399.
    double days = std::floor(seconds / kSecondsPerDay);
    return ConvertDoubleToUnsignedLong(seconds - days * kSecondsPerDay);
}

unsigned int CVKBaseDateTime::GetSecondsFromMidnightGMT() const
{
    return m_set ? GetSecondsFromMidnight(m_seconds) : 0;
}

bool CVKBaseDateTime::GetCurrentLocalDateTimeInKRTmStruct(KRtmStruct& out)
{
    time_t now = time(nullptr);
    struct tm local;
    // On failure out is left as the caller passed it.
    if (!localtime_r(&now, &local))
        return false;
    out.tm_sec = local.tm_sec;
    out.tm_min = local.tm_min;
    out.tm_hour = local.tm_hour;
    out.tm_mday = local.tm_mday;
    out.tm_mon = local.tm_mon;
    // The system counts years from 1900; KRtmStruct holds the full year.
    out.tm_year = local.tm_year + 1900;
    out.tm_wday = local.tm_wday;
    out.tm_yday = local.tm_yday;
    out.tm_isdst = local.tm_isdst;
    return true;
}

int CVKBaseDateTime::GetHoursBetweenLocalAndGMT()
{
    time_t now = time(nullptr);
    struct tm local, gmt;
    if (!localtime_r(&now, &local) || !gmtime_r(&now, &gmt))
        return 0;
    int correction;
    if (local.tm_wday == 6 && gmt.tm_wday == 0)
        correction = -1;
    else if (gmt.tm_wday == 6 && local.tm_wday == 0)
        correction = 1;
    else
        correction = local.tm_yday < gmt.tm_yday ? -1 : (local.tm_yday > gmt.tm_yday ? 1 : 0);
    // Negative when local time is behind: local 20:00 with correction -1 against GMT 01:00 gives
    // 20 - 24 - 1 = -5.
    return local.tm_hour + 24 * correction - gmt.tm_hour;
}

int CVKBaseDateTime::CompareValues(const CVKBaseDateTime& other, bool exact) const
{
    if (m_set == other.m_set && m_seconds == other.m_seconds)
        return 0;
    if (!m_set)
        return -1;
    if (!other.m_set)
        return 1;
    if (exact)
        return m_seconds < other.m_seconds ? -1 : 1;
    // Dividing and dropping the fraction leaves the day number, so 00:00:00 and 23:59:59 of
    // 2024-02-29 both become 739310 and compare equal.
    auto a = static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(m_seconds / kSecondsPerDay)));
    auto b = static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(other.m_seconds / kSecondsPerDay)));
    return a > b ? 1 : (a < b ? -1 : 0);
}

bool CVKBaseDateTime::HasDateGreaterThan(const CVKBaseDateTime& o) const { return CompareValues(o, false) > 0; }
bool CVKBaseDateTime::HasDateLessThan(const CVKBaseDateTime& o) const { return CompareValues(o, false) < 0; }
bool CVKBaseDateTime::HasDateEqualTo(const CVKBaseDateTime& o) const { return CompareValues(o, false) == 0; }
bool CVKBaseDateTime::HasDateNotEqualTo(const CVKBaseDateTime& o) const { return CompareValues(o, false) != 0; }
bool CVKBaseDateTime::HasDateGreaterThanOrEqualTo(const CVKBaseDateTime& o) const { return CompareValues(o, false) >= 0; }
bool CVKBaseDateTime::HasDateLessThanOrEqualTo(const CVKBaseDateTime& o) const { return CompareValues(o, false) <= 0; }

void CVKBaseDateTime::IncrementByUnits(double count, double unitSeconds)
{
    if (!m_set)
        return;
    double v = count * unitSeconds + m_seconds;
    // A NaN fails both tests and so clears the flag like a result out of range.
    if (v >= kInfinitelyOldSeconds && v <= kLastSecond)
        m_seconds = v;
    else
        m_set = 0;
}

void CVKBaseDateTime::IncrementByDays(int days)
{
    IncrementByUnits(days, kSecondsPerDay);
}

void CVKBaseDateTime::IncrementByWeeks(int weeks)
{
    // 7.0 makes the product a double, so a large week count can't overflow an int.
    IncrementByUnits(7.0 * weeks, kSecondsPerDay);
}

void CVKBaseDateTime::IncrementByYears(int years)
{
    KRtmStruct tm;
    if (!ConvertToKRTmStructGMT(tm))
        return;
    // Added in 64 bits, so an extreme years argument reaches the range check instead of
    // overflowing.
    int64_t year = int64_t(tm.tm_year) + years;
    if (year < 1 || year > 9999) {
        UnsetDateTime();
        return;
    }
    SetFromParts(static_cast<int>(year), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void CVKBaseDateTime::IncrementByMonths(int months)
{
    KRtmStruct tm;
    if (!ConvertToKRTmStructGMT(tm))
        return;
    int64_t m = int64_t(tm.tm_mon) + months;
    // Division rounded down, so that the month left over is never negative. January minus one
    // month has m = -1: (1 + 11) / 12 = 1, the shift is -1 and month becomes -1 + 12 + 1 = 12.
    int64_t yearShift = m >= 0 ? m / 12 : -((-m + 11) / 12);
    int64_t year = tm.tm_year + yearShift;
    int month = static_cast<int>(m - yearShift * 12) + 1;
    if (year < 1 || year > 9999) {
        UnsetDateTime();
        return;
    }
    int day = tm.tm_mday;
    // Year, month and time are valid by now, so only the day can fail. January 31, 2023 plus one
    // month tries 31, 30 and 29 and succeeds with 28. Failed tries clear the object, but the
    // fields come from tm.
    while (!SetFromParts(static_cast<int>(year), month, day, tm.tm_hour, tm.tm_min, tm.tm_sec) && day > 1)
        --day;
}

void CVKBaseDateTime::ChangeDayValueToFirstDayOfWeek()
{
    KRtmStruct tm;
    if (!ConvertToKRTmStructGMT(tm))
        return;
    SetFromParts(tm.tm_year, tm.tm_mon + 1, tm.tm_mday, 0u);
    // Weeks start on Sunday: a Wednesday has tm_wday 3 and goes back three days. 0001-01-01 is a
    // Monday, so its Sunday falls in year 0 and IncrementByDays leaves the value unset.
    IncrementByDays(-tm.tm_wday);
}

void CVKBaseDateTime::ChangeDayValueToFirstDayOfMonth()
{
    KRtmStruct tm;
    if (!ConvertToKRTmStructGMT(tm))
        return;
    SetFromParts(tm.tm_year, tm.tm_mon + 1, 1, 0u);
}

void CVKBaseDateTime::RemoveTimeBySettingToMidnightGMT()
{
    if (m_set)
        m_seconds -= GetSecondsFromMidnightGMT();
}

void CVKBaseDateTime::ChangeTimeValueToLastSecondOfDay()
{
    KRtmStruct tm;
    // Starts unset, so an unset value is replaced by an unset one with 0 seconds.
    CVKBaseDateTime last;
    if (ConvertToKRTmStructGMT(tm))
        last.SetFromParts(tm.tm_year, tm.tm_mon + 1, tm.tm_mday, 23, 59, 59);
    *this = last;
}

int32_t CVKBaseDateTime::GetDifferenceInDaysSince(const CVKBaseDateTime& other) const
{
    if (!m_set || !other.m_set)
        return 0;
    // Counts spans of 24 hours, not changes of date: from 23:00 to 01:00 the next day gives 0, and
    // 36 hours give 1 or, the other way round, -1.
    return static_cast<int32_t>(TruncToInt64((m_seconds - other.m_seconds) / kSecondsPerDay));
}

void CVKBaseDateTime::GetElapsedTimeBetween(const CVKBaseDateTime& other, unsigned int& hours, unsigned int& minutes,
                                            unsigned int& seconds) const
{
    // The absolute difference makes the order of the two values irrelevant. The flags are not
    // read, so a value cleared by UnsetDateTime counts as second 0.
    auto d = static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(std::fabs(m_seconds - other.m_seconds))));
    seconds = d % 60;
    hours = d / 3600;
    // Total minutes less those in the full hours: 93784 seconds give 26 hours, 1563 - 1560 = 3
    // minutes and 4 seconds.
    minutes = d / 60 - 60 * hours;
}

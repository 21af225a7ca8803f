/*
 * Sets, shifts and formats calendar dates that are kept as a base date-time at midnight GMT. The
 * relative setters read the local clock, store its year, month and day as if they were GMT fields,
 * and then step by days or months. The plain getters and formatters read those fields back without
 * a zone shift, whereas the Local getters go through CVKDateTime and do shift. Failed clock reads
 * and malformed SOAP text unset the value, so callers should look at IsSet or the returned bool.
 */
#include "VKDate.h"

#include "KRClock.h"
#include "KRMemUtils.h"
#include "KRString.h"
#include "VKDateTimeInternal.h"

#include <QDate>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace vkdt;

CVKDate::CVKDate() = default;

CVKDate::CVKDate(const CVKDate& other) = default;

CVKDate::CVKDate(short year, short month, short day)
{
    SetDate(year, month, day);
}

CVKDate::CVKDate(DateTimeConstructionType type)
{
    switch (type) {
    // Both kinds of "now" give the local calendar date, because SetToToday reads the local clock.
    case kDateTimeNowGMT:
    case kDateTimeNowLocal:
        SetToToday();
        break;
    case kDateTimeInfinitelyOld:
        MakeInfinitelyOld();
        break;
    case kDateTimeInfinitelyNew:
        MakeInfinitelyNew();
        break;
    }
}

CVKDate::~CVKDate() = default;

bool CVKDate::SetDate(short year, short month, short day)
{
    return SetBaseDateTime(year, month, day, 0u);
}

void CVKDate::SetDate(const CVKDate& other)
{
    SetBaseDateTime(other);
}

bool CVKDate::SetDate(const QDate& date)
{
    if (!date.isValid()) {
        UnsetDateTime();
        return false;
    }
    return SetDate(static_cast<short>(date.year()), static_cast<short>(date.month()),
                   static_cast<short>(date.day()));
}

bool CVKDate::SetDate(const char* text)
{
    return SetInternationalDateGMT(2, text);
}

bool CVKDate::GetQDate(QDate& date) const
{
    if (!IsSet(*this)) {
        date = QDate();
        return false;
    }
    return date.setDate(GetBaseYearGMT(), GetBaseMonthGMT(), GetBaseDayGMT());
}

void CVKDate::SetDateOnlyFromDateTimeValue(const CVKDateTime& value)
{
    SetBaseDateTime(value);
    // Only a set value has its time removed; an unset source leaves this date unset.
    if (IsSet(*this))
        RemoveTimeBySettingToMidnightGMT();
}

void CVKDate::FormatMMDDYYYYString(CKRString& out) const
{
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%d", GetBaseMonthGMT(), GetBaseDayGMT(), GetBaseYearGMT());
    out = text;
}

bool CVKDate::GetShortDate(CKRString& out) const
{
    return GetInternationalDateGMT(out, true, false, false, false, false);
}

bool CVKDate::GetLongDate(CKRString& out) const
{
    return GetInternationalDateGMT(out, true, false, true, false, false);
}

bool CVKDate::GetMonthYear(CKRString& out) const
{
    // Cleared first, so that neither failure return leaves old text in the caller's string.
    out.Empty(1);
    if (!IsSet(*this))
        return false;
    struct tm t {};
    t.tm_mday = GetBaseDayGMT();
    // struct tm counts months from 0 and years from 1900, so January 2024 is tm_mon 0 and tm_year
    // 124. The month name that %B yields follows the C locale.
    t.tm_mon = GetBaseMonthGMT() - 1;
    t.tm_year = GetBaseYearGMT() - 1900;
    char text[80];
    if (std::strftime(text, sizeof text, "%B %Y", &t) == 0)
        return false;
    out = text;
    return true;
}

short CVKDate::GetDayLocal() const
{
    // The date counts as midnight GMT here, so west of GMT the result is the day before: 10 March
    // at five hours behind is 9 March 19:00, which gives 9.
    return CVKDateTime(*this).GetDayLocal();
}

short CVKDate::GetMonthLocal() const
{
    return CVKDateTime(*this).GetMonthLocal();
}

short CVKDate::GetYearLocal() const
{
    return CVKDateTime(*this).GetYearLocal();
}

Weekday CVKDate::GetWeekday() const
{
    QDate date;
    if (!GetQDate(date) || !date.isValid())
        return kInvalidWeekday;
    return QtDayOfWeekToWeekday(date.dayOfWeek());
}

bool CVKDate::GetDateSoapFormat(CKRString& out) const
{
    short year = GetBaseYearGMT(), month = GetBaseMonthGMT(), day = GetBaseDayGMT();
    if (year < 1 || month < 1 || day < 1)
        return false;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    out = text;
    return true;
}

namespace {

// The integer of `n` characters at `at`; false when the part starts beyond
// the end of the text.
bool Part(const std::string& s, size_t at, size_t n, int& value)
{
    // substr throws for a start past the end. A part that the end merely cuts short is still
    // converted, and on false the value keeps what the caller put there.
    if (at >= s.size())
        return false;
    value = StrToLong32(s.substr(at, n).c_str(), nullptr);
    return true;
}

}  // namespace

bool CVKDate::SetDateSoapFormat(const char* text)
{
    std::string s = text ? text : "";
    int year = 0, month = 0, day = 0, hour = 0, zoneHours = 0;
    if (!Part(s, 0, 4, year) || !Part(s, 5, 2, month) || !Part(s, 8, 2, day)) {
        UnsetDateTime();
        return false;
    }
    // The result is ignored on purpose: a text without a time leaves hour at 0.
    Part(s, 11, 2, hour);
    char sign = 0;
    if (s.size() >= 6) {
        Part(s, s.size() - 5, 2, zoneHours);
        // In a plain date such as "2024-03-10" this character is the first dash and zoneHours
        // becomes the month, 3. That does no harm, since hour is 0 and 0 + 12 at most never passes
        // 23.
        sign = s[s.size() - 6];
    }
    if (!SetDate(static_cast<short>(year), static_cast<short>(month), static_cast<short>(day)))
        return false;
    // Reduce a local date-time with its zone offset to the GMT date.
    if (sign == '+' && hour - zoneHours < 0)
        IncrementByDays(-1);
    else if (sign == '-' && hour + zoneHours > 23)
        IncrementByDays(1);
    return true;
}

bool CVKDate::SetFromToday(int yearOffset, int month, int day)
{
    struct tm now {};
    if (!KRClockLocalNow(now)) {
        UnsetDateTime();
        return false;
    }
    // The month and day must exist together in the target year. The callers that change the month
    // or year pass fixed days for this reason.
    return SetDate(static_cast<short>(now.tm_year + 1900 + yearOffset),
                   static_cast<short>(month == 0 ? now.tm_mon + 1 : month),
                   static_cast<short>(day == 0 ? now.tm_mday : day));
}

void CVKDate::SetToToday()
{
    SetFromToday(0, 0, 0);
}

void CVKDate::SetToYesterday()
{
    if (SetFromToday(0, 0, 0))
        IncrementByDays(-1);
}

void CVKDate::SetToFirstDayOfThisWeek()
{
    struct tm now {};
    if (!KRClockLocalNow(now)) {
        UnsetDateTime();
        return;
    }
    if (SetDate(static_cast<short>(now.tm_year + 1900), static_cast<short>(now.tm_mon + 1),
                static_cast<short>(now.tm_mday)))
        IncrementByDays(-now.tm_wday);
}

void CVKDate::SetToLastDayOfThisWeek()
{
    SetToFirstDayOfThisWeek();
    IncrementByDays(6);
}

void CVKDate::SetToFirstDayOfLastWeek()
{
    SetToFirstDayOfThisWeek();
    IncrementByDays(-7);
}

void CVKDate::SetToLastDayOfLastWeek()
{
    SetToFirstDayOfThisWeek();
    IncrementByDays(-1);
}

void CVKDate::SetToFirstDayOfThisMonth()
{
    SetFromToday(0, 0, 1);
}

void CVKDate::SetToLastDayOfThisMonth()
{
    if (SetFromToday(0, 0, 1)) {
        // Starting from day 1 lets the length of the month fall out by itself: 1 February 2024
        // becomes 1 March, and one day less is 29 February.
        IncrementByMonths(1);
        IncrementByDays(-1);
    }
}

void CVKDate::SetToFirstDayOfLastMonth()
{
    if (SetFromToday(0, 0, 1))
        IncrementByMonths(-1);
}

void CVKDate::SetToLastDayOfLastMonth()
{
    if (SetFromToday(0, 0, 1))
        IncrementByDays(-1);
}

void CVKDate::SetToFirstDayOfThisYear()
{
    SetFromToday(0, 1, 1);
}

void CVKDate::SetToLastDayOfThisYear()
{
    SetFromToday(0, 12, 31);
}

void CVKDate::SetToFirstDayOfLastYear()
{
    SetFromToday(-1, 1, 1);
}

void CVKDate::SetToLastDayOfLastYear()
{
    if (SetFromToday(0, 1, 1))
        IncrementByDays(-1);
}

/*
 * Checks a date-only value that is stored as midnight GMT, whether it comes from numbers, text, a
 * QDate or the clock. Most checks render the value as its GMT date followed by the seconds since
 * midnight, so a trailing 0 proves that no time of day was kept. Tests that depend on the time
 * zone or on the current time replace them with scoped objects, which must be alive while the
 * dates are set and read.
 */
#include "KRString.h"
#include "TimeTestSupport.h"
#include "VKDate.h"

#include <gtest/gtest.h>

#include <QDate>

#include <cstdio>
#include <string>

namespace {

std::string Str(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// Takes the base type, so it reads the stored GMT fields without any local conversion. Unset
// values are caught first because they have no fields to show.
std::string ShowDate(const CVKBaseDateTime& v)
{
    if (!v.IsDateTimeSet())
        return "unset";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %u", v.GetBaseYearGMT(), v.GetBaseMonthGMT(), v.GetBaseDayGMT(),
                  v.GetSecondsFromMidnightGMT());
    return text;
}

TEST(Date, ConstructionTypes)
{
    CVKDate newest(kDateTimeInfinitelyNew);
    EXPECT_EQ(ShowDate(newest), "9999-12-31 0");
    EXPECT_TRUE(newest.IsDateTimeInfinitelyNew());
    EXPECT_EQ(ShowDate(CVKDate(kDateTimeInfinitelyOld)), "0001-01-01 0");
    EXPECT_EQ(ShowDate(CVKDate(static_cast<DateTimeConstructionType>(0))), "unset");
    EXPECT_EQ(ShowDate(CVKDate(2024, 2, 29)), "2024-02-29 0");
    // 2023 is not a leap year: the impossible day leaves the date unset and does not roll over to
    // 1 March.
    EXPECT_EQ(ShowDate(CVKDate(2023, 2, 29)), "unset");
}

TEST(Date, SettersAndQDate)
{
    CVKDate d;
    EXPECT_TRUE(d.SetDate(QDate(2024, 1, 5)));
    QDate q;
    EXPECT_TRUE(d.GetQDate(q));
    EXPECT_EQ(q, QDate(2024, 1, 5));
    EXPECT_EQ(d.GetWeekday(), kFriday);
    // A null QDate is refused and also clears the earlier date, so the getter then fails, nulls
    // its output and the weekday becomes invalid.
    EXPECT_FALSE(d.SetDate(QDate()));
    EXPECT_FALSE(d.GetQDate(q));
    EXPECT_TRUE(q.isNull());
    EXPECT_EQ(d.GetWeekday(), kInvalidWeekday);
    // The two-digit year 24 is read as 2024.
    EXPECT_TRUE(d.SetDate("Jan 5, 24"));
    EXPECT_EQ(ShowDate(d), "2024-01-05 0");
    // The time of day is cut off, not rounded: one second before midnight still gives 1 March.
    d.SetDateOnlyFromDateTimeValue(CVKDateTime(2024, 3, 1, 23, 59, 59));
    EXPECT_EQ(ShowDate(d), "2024-03-01 0");
    d.SetDateOnlyFromDateTimeValue(CVKDateTime());
    EXPECT_EQ(ShowDate(d), "unset");
}

TEST(Date, TextForms)
{
    CKRString out;
    CVKDate(2024, 1, 5).FormatMMDDYYYYString(out);
    EXPECT_EQ(Str(out), "1/5/2024");
    // This form has no failure result; an unset date is written as zeros.
    CVKDate().FormatMMDDYYYYString(out);
    EXPECT_EQ(Str(out), "0/0/0");
    EXPECT_TRUE(CVKDate(2024, 1, 5).GetShortDate(out));
    EXPECT_EQ(Str(out), "01/05/2024");
    EXPECT_TRUE(CVKDate(2024, 1, 5).GetLongDate(out));
    EXPECT_EQ(Str(out), "Fri Jan 05 2024");
    EXPECT_TRUE(CVKDate(2024, 1, 5).GetMonthYear(out));
    EXPECT_EQ(Str(out), "January 2024");
    // Failure empties the output here, whereas the SOAP form below leaves it as it was.
    EXPECT_FALSE(CVKDate().GetMonthYear(out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(Date, LocalFieldsConvertFromGmtMidnight)
{
    // EST5 is five hours behind GMT with no summer time, so midnight GMT on 1 January is 19:00 on
    // 31 December there, and day, month and year all change.
    ScopedTimeZone zone("EST5");
    CVKDate d(2024, 1, 1);
    EXPECT_EQ(d.GetDayLocal(), 31);
    EXPECT_EQ(d.GetMonthLocal(), 12);
    EXPECT_EQ(d.GetYearLocal(), 2023);
}

TEST(Date, Soap)
{
    struct Case { const char* text; bool ok; const char* expected; };
    // The offset is applied first and the time is dropped afterwards. 23:30 at -05:00 is 04:30 GMT
    // on the next day, and 01:00 at +05:00 is 20:00 GMT on the day before.
    const Case cases[] = {
        {"2024-01-05T23:30:00-05:00", true, "2024-01-06 0"},
        {"2024-01-05T01:00:00+05:00", true, "2024-01-04 0"},
        {"2024-01-05T10:00:00+05:00", true, "2024-01-05 0"},
        {"2024-01-05", true, "2024-01-05 0"},
        {"2024-01-05T02:05:10Z", true, "2024-01-05 0"},
        {"2024-01-05T22:05:10.125Z", true, "2024-01-05 0"},
        {"2024-01-31T23:00:00-02:00", true, "2024-02-01 0"},
        {"2024-01", false, "unset"},
        {"2024-02-30", false, "unset"},
        {"", false, "unset"},
    };
    for (const Case& c : cases) {
        // Starts from a set date, so that a refused text is seen to clear it.
        CVKDate d(2000, 1, 1);
        EXPECT_EQ(d.SetDateSoapFormat(c.text), c.ok) << c.text;
        EXPECT_EQ(ShowDate(d), c.expected) << c.text;
    }
    // The year 24 is taken literally and padded to four digits, unlike the two-digit year in the
    // text form above.
    CKRString out("keep");
    EXPECT_TRUE(CVKDate(24, 1, 5).GetDateSoapFormat(out));
    EXPECT_EQ(Str(out), "0024-01-05");
    out = "keep";
    EXPECT_FALSE(CVKDate().GetDateSoapFormat(out));
    EXPECT_EQ(Str(out), "keep");
}

TEST(Date, RelativeDatesFollowTheLocalCalendar)
{
    ScopedTimeZone zone("EST5");
    // 2024-03-01 03:00 GMT is Thursday 2024-02-29 22:00 local.
    ScopedClock clock(2024, 3, 1, 3, 0, 0);
    struct Case { void (CVKDate::*setter)(); const char* expected; };
    // Weeks run from Sunday to Saturday, so Thursday 29 February lies in the week from 25 February
    // to 2 March. Using the GMT day, 1 March, would shift the day and month rows.
    const Case cases[] = {
        {&CVKDate::SetToToday, "2024-02-29 0"},
        {&CVKDate::SetToYesterday, "2024-02-28 0"},
        {&CVKDate::SetToFirstDayOfThisWeek, "2024-02-25 0"},
        {&CVKDate::SetToLastDayOfThisWeek, "2024-03-02 0"},
        {&CVKDate::SetToFirstDayOfLastWeek, "2024-02-18 0"},
        {&CVKDate::SetToLastDayOfLastWeek, "2024-02-24 0"},
        {&CVKDate::SetToFirstDayOfThisMonth, "2024-02-01 0"},
        {&CVKDate::SetToLastDayOfThisMonth, "2024-02-29 0"},
        {&CVKDate::SetToFirstDayOfLastMonth, "2024-01-01 0"},
        {&CVKDate::SetToLastDayOfLastMonth, "2024-01-31 0"},
        {&CVKDate::SetToFirstDayOfThisYear, "2024-01-01 0"},
        {&CVKDate::SetToLastDayOfThisYear, "2024-12-31 0"},
        {&CVKDate::SetToFirstDayOfLastYear, "2023-01-01 0"},
        {&CVKDate::SetToLastDayOfLastYear, "2023-12-31 0"},
    };
    for (const Case& c : cases) {
        CVKDate d;
        (d.*c.setter)();
        EXPECT_EQ(ShowDate(d), c.expected) << c.expected;
    }
    // This construction type also takes the local calendar day, not the GMT day of 1 March.
    EXPECT_EQ(ShowDate(CVKDate(kDateTimeNowGMT)), "2024-02-29 0");
}

}  // namespace

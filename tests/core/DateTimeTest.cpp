/*
 * Checks date-time values held in GMT fields: conversion to and from local time, arithmetic, text
 * and SOAP forms, Qt conversion, periods relative to now, and a client variant that carries an
 * hour offset. Results mostly pass through one helper that prints the GMT fields, so a value
 * converted to local time shows its local clock reading there. Tests that depend on the zone or
 * the current time set them through scoped objects first, and these must exist before the values
 * under test are made or converted.
 */
#include "KRReqBuffer.h"
#include "KRString.h"
#include "TimeTestSupport.h"
#include "VKDate.h"
#include "VKDateTime.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Str(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// "YYYY-MM-DD hh:mm:ss" of the GMT fields, or "unset".
std::string Show(const CVKDateTime& v)
{
    if (!v.IsDateTimeSet())
        return "unset";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", v.GetBaseYearGMT(), v.GetBaseMonthGMT(),
                  v.GetBaseDayGMT(), v.GetHourInMilitaryFormatGMT(), v.GetMinuteGMT(), v.GetSecondGMT());
    return text;
}

TEST(DateTimeZone, GmtToLocalAndBackInFixedZone)
{
    ScopedTimeZone zone("EST5");
    CVKDateTime gmt(2024, 1, 5, 3, 0, 0);
    CVKDateTime local;
    // The return value is the offset in seconds, local minus GMT: -5 * 3600 = -18000. The reverse
    // call below returns the same sign although it moves the value the other way.
    EXPECT_EQ(gmt.ConvertGMTDateTimeToLocal(local), -18000);
    EXPECT_EQ(Show(local), "2024-01-04 22:00:00");
    CKRString shown;
    EXPECT_TRUE(gmt.GetShortDateTimeLocal(shown, true, true));
    EXPECT_EQ(Str(shown), "01/04/2024 22:00:00");
    CVKDateTime back;
    EXPECT_EQ(back.SetGMTDateTimeFromLocal(local), -18000);
    EXPECT_TRUE(back == gmt);
    EXPECT_EQ(gmt.GetHourInMilitaryFormatLocal(), 22);
    EXPECT_EQ(gmt.GetDayLocal(), 4);
    EXPECT_EQ(CVKDateTime::GetTimeZoneDifferenceInHours(), -5);
    // In place: a value converted into itself and back.
    CVKDateTime same(gmt);
    same.ConvertGMTDateTimeToLocal(same);
    EXPECT_EQ(Show(same), "2024-01-04 22:00:00");
    same.SetGMTDateTimeFromLocal(same);
    EXPECT_TRUE(same == gmt);
    // The same in-place check for a year past the 32-bit range, where the offset is found in
    // another way: midnight plus 5 hours is 05:00.
    CVKDateTime farSame(2100, 1, 1, 0, 0, 0);
    farSame.SetGMTDateTimeFromLocal(farSame);
    EXPECT_EQ(Show(farSame), "2100-01-01 05:00:00");

    // An unset source returns offset 0 and clears the target, so an old value such as 2000-01-01
    // cannot pass for a result.
    CVKDateTime unset, out(2000, 1, 1);
    EXPECT_EQ(unset.ConvertGMTDateTimeToLocal(out), 0);
    EXPECT_FALSE(out.IsDateTimeSet());
    EXPECT_EQ(out.SetGMTDateTimeFromLocal(unset), 0);
    EXPECT_FALSE(out.IsDateTimeSet());
}

TEST(DateTimeZone, GmtZoneIsIdentity)
{
    // With no offset both directions must return 0 and leave every field as it was.
    ScopedTimeZone zone("GMT0");
    CVKDateTime gmt(2024, 7, 1, 12, 34, 56);
    CVKDateTime local, back;
    EXPECT_EQ(gmt.ConvertGMTDateTimeToLocal(local), 0);
    EXPECT_TRUE(local == gmt);
    EXPECT_EQ(back.SetGMTDateTimeFromLocal(local), 0);
    EXPECT_TRUE(back == gmt);
}

TEST(DateTimeZone, OutsideThe32BitWindowUsesTheFixedOffset)
{
    {
        ScopedTimeZone zone("EST5");
        // One instant lies just before 1970, one lies after 2038, and one is near the calendar's
        // start. Jan 2 of year 1 leaves room for the 5-hour step back, which Jan 1 below does not.
        for (CVKDateTime gmt : {CVKDateTime(1969, 12, 31, 23, 0, 0), CVKDateTime(2100, 6, 1, 12, 0, 0),
                                CVKDateTime(1, 1, 2, 0, 0, 0)}) {
            CVKDateTime local, back;
            EXPECT_EQ(gmt.ConvertGMTDateTimeToLocal(local), -18000) << Show(gmt);
            EXPECT_EQ(back.SetGMTDateTimeFromLocal(local), -18000);
            EXPECT_TRUE(back == gmt) << Show(gmt);
        }
        // A step out of the calendar range clears the value, never wraps.
        CVKDateTime first(1, 1, 1, 0, 0, 0), local;
        first.ConvertGMTDateTimeToLocal(local);
        EXPECT_FALSE(local.IsDateTimeSet());
    }
    {
        // A zone with daylight saving: outside the window the daylight hour
        // is always added (no rules there), inside the rules apply.
        ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
        CVKDateTime local;
        // A winter date still gets the daylight hour here: -18000 + 3600 = -14400. The same day in
        // 2024 gives -18000.
        EXPECT_EQ(CVKDateTime(2100, 1, 15, 12, 0, 0).ConvertGMTDateTimeToLocal(local), -14400);
        EXPECT_EQ(CVKDateTime(2024, 1, 15, 12, 0, 0).ConvertGMTDateTimeToLocal(local), -18000);
        EXPECT_EQ(CVKDateTime(2024, 7, 15, 12, 0, 0).ConvertGMTDateTimeToLocal(local), -14400);
    }
}

// Cross-check against Python's zoneinfo, which reads the zone files with
// its own code: random instants of the 32-bit window in a zone with
// daylight-saving history.
TEST(DateTimeZone, AgreesWithPythonZoneinfo)
{
    ScopedTimeZone zone("America/New_York");
    // A fixed seed repeats the same instants on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937 random(7);
    // The upper bound stops 28800 seconds, or 8 hours, short of the 32-bit end, clear of the range
    // where the fixed offset takes over.
    std::uniform_int_distribution<int32_t> seconds(0, 2147483647 - 28800);
    // Besides 0, these are the seconds on either side of both 2024 changes. 1710054000 is Mar 10
    // 07:00 GMT, when clocks go forward, and 1730613600 is Nov 3 06:00 GMT, when they go back.
    std::vector<int32_t> instants{0, 1710054000, 1710053999, 1730613600, 1730613599};
    for (int i = 0; i < 200; ++i)
        instants.push_back(seconds(random));
    std::ostringstream script;
    script << "import datetime, zoneinfo\nz = zoneinfo.ZoneInfo('America/New_York')\nfor t in [";
    for (int32_t t : instants)
        script << t << ",";
    script << "]:\n    d = datetime.datetime.fromtimestamp(t, z)\n"
              "    print(d.strftime('%Y-%m-%d %H:%M:%S'), int(d.utcoffset().total_seconds()))\n";
    // The shell receives the script inside double quotes, so the script itself may use only single
    // quotes.
    std::string command = "/usr/bin/python3 -c \"" + script.str() + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128];
    size_t i = 0;
    while (fgets(line, sizeof line, pipe)) {
        // Output line i belongs to instant i. Stopping here keeps extra output from indexing past
        // the vector.
        ASSERT_LT(i, instants.size());
        CVKDateTime gmt, local;
        gmt.SetDateTimeFromSeconds(instants[i]);
        int32_t offset = gmt.ConvertGMTDateTimeToLocal(local);
        std::string expected(line);
        // fgets keeps the line feed, which would make the comparison fail.
        expected.pop_back();
        EXPECT_EQ(Show(local) + " " + std::to_string(offset), expected) << instants[i];
        CVKDateTime back;
        back.SetGMTDateTimeFromLocal(local);
        // Local times repeated when the clocks go back map to one of the two.
        if (!(back == gmt)) {
            // For example, 1730613600 is 01:00:00 standard time, a reading the clock had already
            // shown one hour earlier in daylight time.
            EXPECT_EQ(std::abs(back.GetDifferenceInSecondsSince(gmt)), 3600.0) << instants[i];
        }
        ++i;
    }
    // If Python fails to start or stops early, the loop compares few lines or none and would pass;
    // the exit status and the count catch that.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(i, instants.size());
}

TEST(DateTimeFields, TwelveHourClock)
{
    // Hour 0 is 12 AM and hour 12 is 12 PM, so a plain remainder by 12 is not enough: it would
    // give 0 for both.
    struct Case { short hour; short twelve; bool pm; };
    const Case cases[] = {{0, 12, false}, {1, 1, false}, {11, 11, false}, {12, 12, true}, {13, 1, true}, {23, 11, true}};
    for (const Case& c : cases) {
        CVKDateTime v(2024, 1, 5, c.hour, 30, 0);
        EXPECT_EQ(v.GetHourIn12HourFormatGMT(), c.twelve) << c.hour;
        EXPECT_EQ(v.IsPMTimeGMT(), c.pm) << c.hour;
    }
    // An unset value reports hour 0, which no real time gives on this clock.
    CVKDateTime unset;
    EXPECT_EQ(unset.GetHourIn12HourFormatGMT(), 0);
    EXPECT_FALSE(unset.IsPMTimeGMT());
}

TEST(DateTimeFields, ConstructionSecondsAndDifferences)
{
    // The fourth argument counts seconds from midnight, so 3600 is 01:00:00. Valid values end at
    // 86399; 86400 gives an unset value rather than the next day.
    EXPECT_EQ(Show(CVKDateTime(2024, 1, 5, 3600ul)), "2024-01-05 01:00:00");
    EXPECT_FALSE(CVKDateTime(2024, 1, 5, 86400ul).IsDateTimeSet());
    EXPECT_FALSE(CVKDateTime(2024, 2, 30).IsDateTimeSet());
    EXPECT_TRUE(CVKDateTime(kDateTimeInfinitelyNew).IsDateTimeInfinitelyNew());
    EXPECT_TRUE(CVKDateTime(kDateTimeInfinitelyOld).IsDateTimeInfinitelyOld());
    // A construction type outside the known ones gives an unset value, not the current time.
    EXPECT_FALSE(CVKDateTime(static_cast<DateTimeConstructionType>(9)).IsDateTimeSet());

    CVKDateTime v;
    v.SetDateTimeFromSeconds(0);
    EXPECT_EQ(Show(v), "1970-01-01 00:00:00");
    // Negative seconds must round down to the earlier day: -1 is the last second of 1969, not a
    // negative time on Jan 1, 1970.
    v.SetDateTimeFromSeconds(-1);
    EXPECT_EQ(Show(v), "1969-12-31 23:59:59");
    v.SetDateTimeFromSeconds(1704423600);
    EXPECT_EQ(Show(v), "2024-01-05 03:00:00");
    EXPECT_EQ(v.GetSecondsSince1970GMT(), 1704423600);

    CVKDateTime a(2024, 1, 5, 10, 0, 0), b(2024, 1, 5, 11, 30, 0);
    EXPECT_EQ(b.GetDifferenceInSecondsSince(a), 5400.0);
    EXPECT_EQ(b.GetDifferenceInMinutesSince(a), 90.0);
    EXPECT_EQ(b.GetDifferenceInHoursSince(a), 1.5);
    // A difference against an unset value is 0, the same as for equal values, so callers must
    // check for unset themselves.
    EXPECT_EQ(b.GetDifferenceInSecondsSince(CVKDateTime()), 0.0);
    // The steps add up from 11:30:00: two hours back is 09:30:00, 30 minutes on is 10:00:00, one
    // second back is 09:59:59.
    b.IncrementByHours(-2);
    b.IncrementByMinutes(30);
    b.IncrementBySeconds(-1);
    EXPECT_EQ(Show(b), "2024-01-05 09:59:59");
}

TEST(DateTimeFields, MacSecondsAreLocal)
{
    ScopedTimeZone zone("EST5");
    CVKDateTime v;
    // 1904-01-01 + 3786912000 s = 2024-01-01 00:00 local = 05:00 GMT.
    v.SetDateTimeFromMacSeconds(3786912000u);
    EXPECT_EQ(Show(v), "2024-01-01 05:00:00");
    // The largest 32-bit count is treated as no date and clears the value set just before.
    v.SetDateTimeFromMacSeconds(0xFFFFFFFFu);
    EXPECT_FALSE(v.IsDateTimeSet());
}

TEST(DateTimeText, LocalFormsAndOffsets)
{
    ScopedTimeZone zone("EST5");
    // In this zone the value is 22:07:09 on Jan 4, so the GMT and local forms differ in both day
    // and hour.
    CVKDateTime v(2024, 1, 5, 3, 7, 9);
    CKRString out;
    EXPECT_TRUE(v.GetShortDateGMT(out));
    EXPECT_EQ(Str(out), "01/05/2024");
    EXPECT_TRUE(v.GetShortDateLocal(out));
    EXPECT_EQ(Str(out), "01/04/2024");
    // The first flag adds the seconds, the second picks the 24-hour clock; with false for the
    // second, 22 becomes 10 PM.
    EXPECT_TRUE(v.GetShortDateTimeLocal(out, true, false));
    EXPECT_EQ(Str(out), "01/04/2024 10:07:09 PM");
    EXPECT_TRUE(v.GetShortTimeGMT(out, false, true));
    EXPECT_EQ(Str(out), "03:07");
    // The offset is in seconds and applies to the GMT time, whatever the zone: 03:07:09 plus 3600
    // is 04:07:09.
    EXPECT_TRUE(v.GetShortTimeWithOffset(out, 3600, true, true));
    EXPECT_EQ(Str(out), "04:07:09");
    EXPECT_TRUE(v.GetLongDateTimeGMT(out, false, true));
    EXPECT_EQ(Str(out), "Fri Jan 05 2024 03:07");
    // Four hours back from 03:07 passes midnight, so both the weekday and the day change.
    EXPECT_TRUE(v.GetLongDateWithOffset(out, -4 * 3600));
    EXPECT_EQ(Str(out), "Thu Jan 04 2024");
    // This form pads neither the date nor the time, and uses local time on a 24-hour clock.
    v.FormatMMDDYYYYHHMMSSLocalString(out);
    EXPECT_EQ(Str(out), "1/4/2024 22:7:9");
    // An unset value returns false and also empties the output, so text from the previous call
    // does not remain.
    EXPECT_FALSE(CVKDateTime().GetShortDateLocal(out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(DateTimeText, FreeDateTimeText)
{
    // Without AM or PM the hour is read on a 24-hour clock. PM without a time fails. 4294967309 is
    // 2^32 + 13, so an hour cut to 32 bits would wrongly pass as 13. Four parts joined by colons
    // fail, but with spaces the fourth number is ignored and "1 2 3 4 PM" gives 13:02:03. A
    // trailing GMT changes nothing.
    struct Case { const char* text; bool ok; const char* expected; };
    const Case cases[] = {
        {"1/5/2024 3:07 PM", true, "2024-01-05 15:07:00"},
        {"1/5/2024 12:00 AM", true, "2024-01-05 00:00:00"},
        {"1/5/2024 12:00 pm", true, "2024-01-05 12:00:00"},
        {"1/5/2024 3:07:05 p.m.", true, "2024-01-05 15:07:05"},
        {"1/5/2024", true, "2024-01-05 00:00:00"},
        {"1/5/2024 13:45", true, "2024-01-05 13:45:00"},
        {"1/5/2024 12:30", true, "2024-01-05 12:30:00"},
        {"2024-01-05 23:59:59", true, "2024-01-05 23:59:59"},
        {"1/5/2024 3:07 GMT", true, "2024-01-05 03:07:00"},
        {"1/5/2024 PM", false, "unset"},
        {"1/5/2024 24:00", false, "unset"},
        {"1/5/2024 10:60", false, "unset"},
        {"1/5/2024 4294967309:00", false, "unset"},
        {"1/5/2024 -1:00", false, "unset"},
        {"1/5/2024 1:2:3:4", false, "unset"},
        {"1/5/2024 1 2 3 4 PM", true, "2024-01-05 13:02:03"},
        {"1/5", false, "unset"},
        {"Jan Feb 2020 10:00", false, "unset"},
        {"", false, "unset"},
    };
    for (const Case& c : cases) {
        // Starting from a set value shows that failed text clears it; the SOAP reader below keeps
        // the old value on failure instead.
        CVKDateTime v(2000, 1, 1);
        EXPECT_EQ(v.SetDateTimeGMT(c.text), c.ok) << c.text;
        EXPECT_EQ(Show(v), c.expected) << c.text;
    }
    CVKDateTime v(2000, 1, 1);
    EXPECT_FALSE(v.SetDateTimeGMT(nullptr));
    EXPECT_FALSE(v.IsDateTimeSet());

    ScopedTimeZone zone("EST5");
    // Local 22:00 plus 5 hours is 03:00 GMT the next day. A date alone means local midnight, so it
    // is stored as 05:00 GMT, while the GMT form stores 00:00.
    EXPECT_TRUE(v.SetDateTimeLocal("1/4/2024 10:00 PM"));
    EXPECT_EQ(Show(v), "2024-01-05 03:00:00");
    EXPECT_TRUE(v.SetDateLocal("1/5/2024"));
    EXPECT_EQ(Show(v), "2024-01-05 05:00:00");
    EXPECT_TRUE(v.SetDateGMT("1/5/2024"));
    EXPECT_EQ(Show(v), "2024-01-05 00:00:00");
}

TEST(DateTimeSoap, WriteGmtAndLocal)
{
    ScopedTimeZone zone("EST5");
    CKRString out;
    EXPECT_TRUE(CVKDateTime(2024, 1, 5, 15, 30, 0).GetDateTimeSoapFormatGMT(out));
    EXPECT_EQ(Str(out), "2024-01-05T15:30:00-00:00");
    // Both writers return false for an unset value yet still fill the output: 19 spaces for GMT,
    // zeros for local.
    EXPECT_FALSE(CVKDateTime().GetDateTimeSoapFormatGMT(out));
    EXPECT_EQ(Str(out), std::string(19, ' '));
    EXPECT_TRUE(CVKDateTime(2024, 1, 5, 15, 30, 0).GetDateTimeSoapFormatLocal(out));
    EXPECT_EQ(Str(out), "2024-01-05T10:30:00-05:00");
    EXPECT_FALSE(CVKDateTime().GetDateTimeSoapFormatLocal(out));
    EXPECT_EQ(Str(out), "0000-00-00T00:00:00+00:00");
    // POSIX zone strings count hours west of GMT as positive, so -5:30 lies east and 15:30 becomes
    // 21:00.
    ScopedTimeZone east("IST-5:30");
    EXPECT_TRUE(CVKDateTime(2024, 1, 5, 15, 30, 0).GetDateTimeSoapFormatLocal(out));
    EXPECT_EQ(Str(out), "2024-01-05T21:00:00+05:00");
}

TEST(DateTimeSoap, Read)
{
    // The offset is subtracted to reach GMT: 10:30 at -05:00 is 15:30. A missing zone is read as
    // GMT, and fractions of a second are dropped. Nineteen spaces, as the GMT writer gives for an
    // unset value, succeed without touching the target. Malformed text fails and also leaves it
    // alone. The last case is well formed but would fall in year 10000, so the call succeeds and
    // the value becomes unset.
    struct Case { const char* text; bool ok; const char* expected; };
    const Case cases[] = {
        {"2024-01-05T10:30:00-05:00", true, "2024-01-05 15:30:00"},
        {"2024-01-05T10:30:00+05:30", true, "2024-01-05 05:00:00"},
        {"2024-01-05T10:30:00Z", true, "2024-01-05 10:30:00"},
        {"2024-01-05T10:30:00.123Z", true, "2024-01-05 10:30:00"},
        {"2024-01-05T10:30:00", true, "2024-01-05 10:30:00"},
        {"2024-01-05T22:30:00-05:00", true, "2024-01-06 03:30:00"},
        {"                   ", true, "2000-01-01 00:00:00"},
        {"2024-13-05T10:30:00Z", false, "2000-01-01 00:00:00"},
        {"2024-02-30T10:30:00Z", false, "2000-01-01 00:00:00"},
        {"2024-01-05 10:30:00Z", false, "2000-01-01 00:00:00"},
        {"2024-01-05T10:30", false, "2000-01-01 00:00:00"},
        {"9999-12-31T23:00:00-05:00", true, "unset"},
    };
    for (const Case& c : cases) {
        CVKDateTime v(2000, 1, 1);
        EXPECT_EQ(v.SetDateTimeFromSoap(c.text), c.ok) << c.text;
        EXPECT_EQ(Show(v), c.expected) << c.text;
    }
    CVKDateTime v(2000, 1, 1);
    // Null text counts as nothing to read: the call succeeds and the value stays.
    EXPECT_TRUE(v.SetDateTimeFromSoap(nullptr));
    EXPECT_EQ(Show(v), "2000-01-01 00:00:00");
}

TEST(DateTimeQt, QDateTimeConversions)
{
    ScopedTimeZone zone("EST5");
    // The 999 milliseconds are dropped, not rounded up to the next second.
    CVKDateTime v(QDateTime(QDate(2024, 1, 5), QTime(3, 0, 0, 999), Qt::UTC));
    EXPECT_EQ(Show(v), "2024-01-05 03:00:00");
    QDateTime q;
    EXPECT_TRUE(v.GetQDateTimeGMT(q));
    EXPECT_EQ(q.date(), QDate(2024, 1, 5));
    EXPECT_EQ(q.time(), QTime(3, 0, 0));
    EXPECT_TRUE(v.GetQDateTimeLocal(q));
    EXPECT_EQ(q.date(), QDate(2024, 1, 4));
    EXPECT_EQ(q.time(), QTime(22, 0, 0));
    EXPECT_TRUE(v.SetFromLocalQDateTime(QDateTime(QDate(2024, 1, 4), QTime(22, 0, 0))));
    EXPECT_EQ(Show(v), "2024-01-05 03:00:00");
    // An invalid Qt value fails and clears the target. In the other direction an unset value fails
    // and leaves a null Qt date.
    EXPECT_FALSE(v.SetFromGMTQDateTime(QDateTime()));
    EXPECT_FALSE(v.IsDateTimeSet());
    EXPECT_FALSE(v.GetQDateTimeGMT(q));
    EXPECT_TRUE(q.date().isNull());
    // Jan 7, 2024 is a Sunday in GMT, but midnight GMT is 19:00 on Saturday here. The month check
    // crosses into December in the same way.
    EXPECT_EQ(CVKDateTime(2024, 1, 7).GetWeekdayLocal(), kSaturday);
    EXPECT_EQ(CVKDateTime(2024, 1, 1, 3, 0, 0).GetMonthEnumLocal(), kDecember);
    EXPECT_EQ(CVKDateTime().GetWeekdayLocal(), kInvalidWeekday);
}

TEST(DateTimeRelative, PeriodsFollowTheLocalCalendar)
{
    ScopedTimeZone zone("EST5");
    ScopedClock clock(2024, 1, 31, 15, 0, 0);  // Wednesday 10:00 local
    // The day setters leave local calendar times in the fields, so today starts at 00:00:00. The
    // week, month and year setters store GMT, so their local midnight shows as 05:00:00 and their
    // last second as 04:59:59. Weeks start on Sunday, here Jan 28. Starting from Jan 31 also shows
    // that next month is February, with its 29 days in 2024, and not March.
    struct Case { void (CVKDateTime::*setter)(); const char* gmt; };
    const Case cases[] = {
        {&CVKDateTime::SetToFirstSecondOfTodayLocal, "2024-01-31 00:00:00"},
        {&CVKDateTime::SetToLastSecondOfTodayLocal, "2024-01-31 23:59:59"},
        {&CVKDateTime::SetToFirstSecondOfYesterdayLocal, "2024-01-30 00:00:00"},
        {&CVKDateTime::SetToLastSecondOfYesterdayLocal, "2024-01-30 23:59:59"},
        {&CVKDateTime::SetToFirstSecondOfTomorrowLocal, "2024-02-01 00:00:00"},
        {&CVKDateTime::SetToLastSecondOfTomorrowLocal, "2024-02-01 23:59:59"},
        {&CVKDateTime::SetToFirstSecondOfThisWeekLocal, "2024-01-28 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfThisWeekLocal, "2024-02-04 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfLastWeekLocal, "2024-01-21 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfLastWeekLocal, "2024-01-28 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfNextWeekLocal, "2024-02-04 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfNextWeekLocal, "2024-02-11 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfThisMonthLocal, "2024-01-01 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfThisMonthLocal, "2024-02-01 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfLastMonthLocal, "2023-12-01 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfLastMonthLocal, "2024-01-01 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfNextMonthLocal, "2024-02-01 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfNextMonthLocal, "2024-03-01 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfThisYearLocal, "2024-01-01 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfThisYearLocal, "2025-01-01 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfLastYearLocal, "2023-01-01 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfLastYearLocal, "2024-01-01 04:59:59"},
        {&CVKDateTime::SetToFirstSecondOfNextYearLocal, "2025-01-01 05:00:00"},
        {&CVKDateTime::SetToLastSecondOfNextYearLocal, "2026-01-01 04:59:59"},
    };
    for (const Case& c : cases) {
        CVKDateTime v;
        (v.*c.setter)();
        EXPECT_EQ(Show(v), c.gmt) << c.gmt;
    }
}

TEST(DateTimeRelative, NowComesFromTheClock)
{
    ScopedTimeZone zone("EST5");
    ScopedClock clock(2024, 1, 1, 3, 4, 5);
    EXPECT_EQ(Show(CVKDateTime(kDateTimeNowGMT)), "2024-01-01 03:04:05");
    // The local form puts the local clock reading into the fields: 03:04:05 minus 5 hours falls on
    // the last day of 2023.
    EXPECT_EQ(Show(CVKDateTime(kDateTimeNowLocal)), "2023-12-31 22:04:05");
}

TEST(ClientDateTime, OrdersThroughTheHourOffset)
{
    ScopedTimeZone zone("EST5");
    // The client value takes its hour offset from the zone in force when it is built, so the zone
    // must be set first.
    CVKClientDateTime client;
    ASSERT_EQ(client.GetHourOffset(), -5);
    client.SetDateTime(2024, 1, 5, 0, 0, 0);
    // The client's midnight counts as 05:00 GMT in comparisons, so one second later is greater and
    // 05:00:00 itself is equal.
    EXPECT_TRUE(client < CVKDateTime(2024, 1, 5, 5, 0, 1));
    EXPECT_FALSE(client < CVKDateTime(2024, 1, 5, 5, 0, 0));
    EXPECT_TRUE(client <= CVKDateTime(2024, 1, 5, 5, 0, 0));
    // The greater-than forms compare a day later.
    EXPECT_TRUE(client > CVKDateTime(2024, 1, 6, 4, 59, 59));
    EXPECT_TRUE(client >= CVKDateTime(2024, 1, 6, 5, 0, 0));
    EXPECT_FALSE(client > CVKDateTime(2024, 1, 6, 5, 0, 0));
    EXPECT_EQ(Show(client.GetCorrectedDateTime(true)), "2024-01-06 05:00:00");

    QDate d;
    // Reading the date applies the offset, 03:00 minus 5 hours being Jan 4; setting a date below
    // stores its midnight without a shift.
    client.SetDateTime(2024, 1, 5, 3, 0, 0);
    EXPECT_TRUE(client.GetDate(d));
    EXPECT_EQ(d, QDate(2024, 1, 4));
    EXPECT_TRUE(client.SetDate(QDate(2024, 2, 29)));
    EXPECT_EQ(Show(client), "2024-02-29 00:00:00");
}

TEST(ClientDateTime, RequestBufferCarriesTheOffset)
{
    CVKClientDateTime written;
    {
        ScopedTimeZone zone("EST5");
        CVKClientDateTime eastern;
        eastern.SetDateTime(2024, 1, 5, 0, 0, 0);
        CKRReqBuffer buffer;
        buffer += eastern;
        // Flag, double, then the offset -5.
        ASSERT_EQ(buffer.GetLength(), 11u + 13u);
        const unsigned char* body = buffer.GetBufferPtr() + 11;
        EXPECT_EQ(body[0], 1);
        const unsigned char offset[] = {0xFB, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(std::string(body + 9, body + 13), std::string(offset, offset + 4));
        buffer.m_nPosition = 11;
        // The reader is built in another zone, with offset 0, so the -5 found afterwards can only
        // come from the buffer.
        ScopedTimeZone gmt("GMT0");
        CVKClientDateTime read;
        EXPECT_EQ(read.GetHourOffset(), 0);
        buffer.GetDetail(read);
        EXPECT_EQ(read.GetHourOffset(), -5);
        EXPECT_TRUE(read == eastern);
    }
}

}  // namespace

/*
 * Checks the date value that holds seconds as a double together with a flag saying whether it is
 * set. Most tests build a value with Make and compare its 16-character text, while the calendar
 * itself is compared with Python's. The refusal cases matter as much as the results: a date that
 * does not exist, or that leaves the years 1 to 9999, must end up unset. The short date format and
 * the time zone are state of the whole process, so the tests that change them put them back.
 */
#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKBaseDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The expectation inside reports a mistyped date at once, before it can confuse the test that uses
// the value.
CVKBaseDateTime Make(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    CVKBaseDateTime value;
    EXPECT_TRUE(value.SetBaseDateTime(y, m, d, hh, mm, ss)) << y << "-" << m << "-" << d;
    return value;
}

// The form is YYYYMMDDHH:MM:SS, with nothing between day and hour: "2024010513:14:15".
std::string Text16(const CVKBaseDateTime& value)
{
    CKRString out;
    value.GetDateTime16CharFormatGMT(out);
    return out.GetSafeStringPtr();
}

// Runs a Python snippet with the system's interpreter and returns its output.
std::string RunPython(const std::string& code)
{
    // The snippet stands in single quotes for the shell, so it may contain double quotes but no
    // single ones.
    std::string command = "/usr/bin/python3 -c '" + code + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char chunk[4096];
    size_t n;
    // Appends by count, because fread does not terminate the chunk. If the interpreter cannot run,
    // the result is simply empty, and the caller has to notice that.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST(CVKBaseDateTime, Anchors)
{
    // Day 0 is January 1 of year 0, a leap year: January 1 of year 1 is day 366, and 366 * 86400 =
    // 31622400.
    struct Case {
        int y, m, d, hh, mm, ss;
        double seconds;
    } cases[] = {
        {1, 1, 1, 0, 0, 0, 31622400.0},
        {1904, 1, 1, 0, 0, 0, 60084374400.0},
        {1970, 1, 1, 0, 0, 0, 62167219200.0},
        {9999, 12, 31, 0, 0, 0, 315569433600.0},
        {9999, 12, 31, 23, 59, 59, 315569519999.0},
    };
    for (const Case& c : cases) {
        CVKBaseDateTime value = Make(c.y, c.m, c.d, c.hh, c.mm, c.ss);
        // Exact comparison of doubles is sound here, since whole seconds of this size are
        // represented without rounding.
        EXPECT_EQ(c.seconds, value.GetSeconds()) << c.y;
    }

    CVKBaseDateTime epoch = Make(1970, 1, 1);
    CKRString text;
    epoch.GetDate8CharFormatGMT(text);
    EXPECT_STREQ("19700101", text.GetSafeStringPtr());
    EXPECT_EQ("1970010100:00:00", Text16(epoch));
    epoch.GetGMTDateTimeInHTTPFormat(text);
    EXPECT_STREQ("Thu, 1 Jan 1970 00:00:00 GMT", text.GetSafeStringPtr());
    KRtmStruct tm;
    ASSERT_TRUE(epoch.ConvertToKRTmStructGMT(tm));
    EXPECT_EQ(4, tm.tm_wday);
    // This day of the year starts at 1, unlike tm_yday in the C library, which starts at 0.
    EXPECT_EQ(1, tm.tm_yday);
    EXPECT_EQ(0, epoch.GetSecondsSince1970FromDate());
    // These seconds count from 1904: 62167219200 - 60084374400 = 2082844800.
    EXPECT_EQ(2082844800u, epoch.GetMacSecondsFromDate());

    CVKBaseDateTime old, latest;
    old.MakeInfinitelyOld();
    latest.MakeInfinitelyNew();
    EXPECT_TRUE(old.IsDateTimeInfinitelyOld());
    EXPECT_TRUE(latest.IsDateTimeInfinitelyNew());
    EXPECT_EQ("9999123100:00:00", Text16(latest));

    CVKBaseDateTime mac;
    // All ones stands for "no date" in this form: it gives an unset value, and an unset value
    // gives it back. The seconds since 1970 use -1 for that.
    mac.SetDateFromMacSeconds(0xFFFFFFFF);
    EXPECT_FALSE(mac.IsDateTimeSet());
    EXPECT_EQ(0xFFFFFFFFu, mac.GetMacSecondsFromDate());
    EXPECT_EQ(-1, mac.GetSecondsSince1970FromDate());
}

// Every January 1 of years 1..9999 against Python's proleptic calendar
// (toordinal() + 365 is our day number), and every day of those years
// decodes to itself and follows its predecessor by exactly one day.
TEST(CVKBaseDateTime, DayNumbersAgreeWithPython)
{
    std::string out = RunPython(
        "import datetime\n"
        "print(\" \".join(str(datetime.date(y, 1, 1).toordinal() + 365) for y in range(1, 10000)))");
    std::istringstream in(out);
    std::vector<long long> januaryFirst;
    for (long long n; in >> n;)
        januaryFirst.push_back(n);
    // Also guards the indexing by year below when the interpreter produced nothing.
    ASSERT_EQ(9999u, januaryFirst.size()) << "python3 output missing";

    long long expectedDay = januaryFirst[0];
    for (int year = 1; year <= 9999; ++year) {
        CVKBaseDateTime jan1 = Make(year, 1, 1);
        ASSERT_EQ(januaryFirst[year - 1] * 86400.0, jan1.GetSeconds()) << year;
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                CVKBaseDateTime value;
                // Tries 31 days in every month and lets the refusal skip those that do not exist.
                // The expected day does not advance then, so a wrongly accepted or refused day
                // breaks the next comparison. 43200 seconds is noon, which also checks that the
                // time stays apart from the day.
                if (!value.SetBaseDateTime(year, month, day, 43200u))
                    continue;
                ASSERT_EQ(expectedDay * 86400.0 + 43200.0, value.GetSeconds()) << year << "-" << month << "-" << day;
                KRtmStruct tm;
                value.ConvertToKRTmStructGMT(tm);
                // tm_year holds the full year, not the years since 1900, while tm_mon counts from
                // 0 as in C.
                ASSERT_EQ(year, tm.tm_year);
                ASSERT_EQ(month, tm.tm_mon + 1);
                ASSERT_EQ(day, tm.tm_mday);
                ASSERT_EQ(12, tm.tm_hour);
                ++expectedDay;
            }
        }
    }
    // December 31, 9999 is day 3652424, and the counter stands one past it after the loop.
    EXPECT_EQ(315569433600.0 / 86400.0 + 1, double(expectedDay));
}

TEST(CVKBaseDateTime, CalendarValidation)
{
    // 2000 is a leap year and 1900 is not: a century year needs to be divisible by 400.
    struct Case {
        int y, m, d;
        bool ok;
    } cases[] = {{2000, 2, 29, true},  {2024, 2, 29, true}, {1900, 2, 29, false}, {2023, 2, 29, false},
                 {2024, 2, 30, false}, {0, 1, 1, false},    {10000, 1, 1, false}, {2024, 13, 1, false},
                 {2024, 4, 31, false}, {2024, 1, 0, false}};
    for (const Case& c : cases) {
        // Starts from a valid date, so a refusal has to clear both the flag and the seconds.
        CVKBaseDateTime value = Make(2020, 5, 5);
        EXPECT_EQ(c.ok, value.SetBaseDateTime(c.y, c.m, c.d, 0u)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(c.ok, value.IsDateTimeSet());
        if (!c.ok) {
            EXPECT_EQ(0.0, value.GetSeconds());
        }
    }
    CVKBaseDateTime value;
    // The last valid second of a day is 86399; midnight at the end of a day is not accepted as
    // 86400 or as hour 24.
    EXPECT_FALSE(value.SetBaseDateTime(2024, 1, 1, 86400u));
    EXPECT_FALSE(value.SetBaseDateTime(2024, 1, 1, 24, 0, 0));
}

TEST(CVKBaseDateTime, Comparison)
{
    CVKBaseDateTime unset, unset2;
    CVKBaseDateTime morning = Make(2024, 1, 5, 10), night = Make(2024, 1, 5, 23);
    // An unset value sorts before even the earliest date, and two unset values are equal.
    EXPECT_TRUE(unset < Make(1, 1, 1));
    EXPECT_TRUE(unset == unset2);
    // The HasDate comparisons ignore the time of day, while the operators take it into account.
    EXPECT_TRUE(morning.HasDateEqualTo(night));
    EXPECT_TRUE(morning < night);
    EXPECT_TRUE(morning != night);
    EXPECT_TRUE(Make(2024, 1, 6).HasDateGreaterThan(night));
    EXPECT_EQ(-1, unset.CompareValues(morning, false));
    EXPECT_EQ(1, morning.CompareValues(unset, true));
}

TEST(CVKBaseDateTime, Arithmetic)
{
    // A day missing from the target month falls back to that month's last day: January 31 plus one
    // month is February 29 in 2024 and 28 in 2023. Going back 25 months from January 2024 crosses
    // two year ends and lands in December 2021.
    struct MonthCase {
        CVKBaseDateTime start;
        int months;
        const char* expected;
    } months[] = {
        {Make(2024, 1, 31), 1, "2024022900:00:00"}, {Make(2023, 1, 31), 1, "2023022800:00:00"},
        {Make(2024, 1, 15), -12, "2023011500:00:00"}, {Make(2024, 3, 31), -1, "2024022900:00:00"},
        {Make(2024, 11, 30, 8, 9, 10), 3, "2025022808:09:10"}, {Make(2024, 1, 10), -25, "2021121000:00:00"},
    };
    for (MonthCase& c : months) {
        c.start.IncrementByMonths(c.months);
        EXPECT_EQ(c.expected, Text16(c.start)) << c.months;
    }

    CVKBaseDateTime leap = Make(2024, 2, 29);
    // Years are not adjusted the way months are: February 29, 2025 does not exist, so the value
    // becomes unset.
    leap.IncrementByYears(1);
    EXPECT_FALSE(leap.IsDateTimeSet());
    CVKBaseDateTime years = Make(2024, 2, 28);
    // Leads to year 0, just below the supported range.
    years.IncrementByYears(-2024);
    EXPECT_FALSE(years.IsDateTimeSet());

    CVKBaseDateTime end = Make(9999, 12, 31, 23);
    double before = end.GetSeconds();
    end.IncrementByDays(1);
    EXPECT_FALSE(end.IsDateTimeSet());
    EXPECT_EQ(before, end.GetSeconds());  // only the flag is cleared

    CVKBaseDateTime week = Make(2024, 1, 5, 13, 14, 15);  // a Friday
    // Weeks start on Sunday, so Friday goes back five days, here into the previous year, and the
    // time is dropped.
    week.ChangeDayValueToFirstDayOfWeek();
    EXPECT_EQ("2023123100:00:00", Text16(week));
    CVKBaseDateTime month = Make(2024, 1, 5, 13);
    month.ChangeDayValueToFirstDayOfMonth();
    EXPECT_EQ("2024010100:00:00", Text16(month));
    CVKBaseDateTime last = Make(2024, 1, 5, 13);
    last.ChangeTimeValueToLastSecondOfDay();
    EXPECT_EQ("2024010523:59:59", Text16(last));
    last.RemoveTimeBySettingToMidnightGMT();
    EXPECT_EQ("2024010500:00:00", Text16(last));
    CVKBaseDateTime nothing;
    nothing.ChangeTimeValueToLastSecondOfDay();
    EXPECT_FALSE(nothing.IsDateTimeSet());

    // The distance is -47 hours, or about -1.96 days, and the fraction is cut off. The next line
    // has the same distance with the sign turned.
    EXPECT_EQ(-1, Make(2024, 1, 3, 1).GetDifferenceInDaysSince(Make(2024, 1, 5)));  // toward zero
    EXPECT_EQ(1, Make(2024, 1, 5).GetDifferenceInDaysSince(Make(2024, 1, 3, 1)));
    EXPECT_EQ(0, Make(2024, 1, 4, 1).GetDifferenceInDaysSince(nothing));

    CKRString elapsed;
    // Measures from the object to the argument. A null separator means a colon, and hours run on
    // past a day: 24 + 2 gives 26.
    EXPECT_STREQ("01:01:05", Make(2024, 1, 5, 10).GetElapsedTimeStr(Make(2024, 1, 5, 11, 1, 5), elapsed, nullptr));
    EXPECT_STREQ("26-00-00", Make(2024, 1, 5, 10).GetElapsedTimeStr(Make(2024, 1, 6, 12), elapsed, "-"));
}

TEST(CVKBaseDateTime, FixedTextForms)
{
    CVKBaseDateTime value;
    // Null and 16 blanks count as a valid "no date": the call succeeds and leaves the value unset.
    // Blanks are also what an unset value writes, so it survives a round trip.
    EXPECT_TRUE(value.SetBaseDateTimeFrom16CharFormat(nullptr, true));
    EXPECT_FALSE(value.IsDateTimeSet());
    EXPECT_TRUE(value.SetBaseDateTimeFrom16CharFormat("                ", true));
    EXPECT_FALSE(value.SetBaseDateTimeFrom16CharFormat("202401051:02:03", true));  // 15 characters
    EXPECT_TRUE(value.SetBaseDateTimeFrom16CharFormat("2024010513:14:15 trailing", true));
    EXPECT_EQ("2024010513:14:15", Text16(value));
    // With false the time part is dropped and the value stands at midnight.
    EXPECT_TRUE(value.SetBaseDateTimeFrom16CharFormat("2024010513:14:15", false));
    EXPECT_EQ("2024010500:00:00", Text16(value));
    EXPECT_FALSE(value.SetBaseDateTimeFrom16CharFormat("2024010563:14:15", true));
    EXPECT_FALSE(value.SetBaseDateTimeFrom16CharFormat("2024023010:00:00", true));

    EXPECT_TRUE(value.SetDateFrom8CharFormat("20240229"));
    EXPECT_FALSE(value.SetDateFrom8CharFormat("20230229"));
    EXPECT_FALSE(value.SetDateFrom8CharFormat("2024022"));
    EXPECT_FALSE(value.SetDateFrom8CharFormat("20242001"));
    EXPECT_FALSE(value.IsDateTimeSet());

    CKRString out;
    CVKBaseDateTime unset;
    unset.GetDateTime16CharFormatGMT(out);
    EXPECT_STREQ("                ", out.GetSafeStringPtr());
    // The 8-character form of an unset value is empty, whereas the 16-character form is filled
    // with blanks.
    unset.GetDate8CharFormatGMT(out);
    EXPECT_TRUE(out.IsEmpty());

    CVKBaseDateTime::GetWeekdayStr(out, kSunday, true);
    EXPECT_STREQ("Sunday", out.GetSafeStringPtr());
    CVKBaseDateTime::GetWeekdayStr(out, static_cast<Weekday>(8), true);
    EXPECT_STREQ("<invalid>", out.GetSafeStringPtr());
    // The flag works differently from the weekday call: true gives the full name "Sunday" there
    // but the short "Sep" here.
    CVKBaseDateTime::GetMonthStr(out, kSeptember, true);
    EXPECT_STREQ("Sep", out.GetSafeStringPtr());
    CVKBaseDateTime::GetMonthStr(out, kMay, false);
    EXPECT_STREQ("May", out.GetSafeStringPtr());

    // strftime forms in the C locale.
    CVKBaseDateTime noon = Make(2024, 1, 5, 13, 4, 5);
    // The third flag selects the long form with names; the last two together bring seconds and the
    // 24-hour clock.
    EXPECT_TRUE(noon.GetInternationalDateGMT(out, true, true, false, true, true));
    EXPECT_STREQ("01/05/2024 13:04:05", out.GetSafeStringPtr());
    EXPECT_TRUE(noon.GetInternationalDateGMT(out, true, true, true, false, false));
    EXPECT_STREQ("Fri Jan 05 2024 01:04 PM", out.GetSafeStringPtr());
    EXPECT_FALSE(unset.GetInternationalDateGMT(out, true, false, false, false, true));
}

// Numbers are read month first, but 25/12 is swapped because there is no month 25. Short years are
// completed: 24 gives 2024, 99 gives 1999 and 3 gives 2003. The year 4294967296 is 2^32, which
// would wrap to 0 in 32 bits, and has to be refused.
TEST(CVKBaseDateTime, FreeDateText)
{
    struct Case {
        const char* text;
        const char* expected;  // null: refused
    } cases[] = {
        {"12/25/2023", "2023122500:00:00"}, {"25/12/2023", "2023122500:00:00"}, {"1/2/2003", "2003010200:00:00"},
        {"2003-01-02", "2003010200:00:00"}, {"Jan 5, 24", "2024010500:00:00"},  {"5 jan 99", "1999010500:00:00"},
        {"  March 3 2010", "2010030300:00:00"}, {"1/2/3", "2003010200:00:00"},
        {"Jan Feb 2020", nullptr},          {"1/2", nullptr},                   {"1/2/3/4", nullptr},
        {"", nullptr},                      {"2020 2021 5", nullptr},           {"Foo 5 2020", nullptr},
        {"2/30/2024", nullptr},             {"1/1/4294967296", nullptr},
    };
    for (const Case& c : cases) {
        // Starts out set, so a refused text must be seen to unset the value.
        CVKBaseDateTime value = Make(2000, 1, 1);
        bool ok = value.SetInternationalDateGMT(2, c.text);
        EXPECT_EQ(c.expected != nullptr, ok) << c.text;
        if (c.expected) {
            EXPECT_EQ(c.expected, Text16(value)) << c.text;
        } else {
            EXPECT_FALSE(value.IsDateTimeSet()) << c.text;
        }
    }
    EXPECT_FALSE(CVKBaseDateTime().SetInternationalDateGMT(2, nullptr));
}

TEST(CVKBaseDateTime, ShortDateFormatSetting)
{
    // The locations are the places of day, month and year in the format, counted from 0. With the
    // day first, "1.2.2003" is February 1.
    EXPECT_TRUE(CVKBaseDateTime::SetLinuxShortDateFormatStr("%d.%m.%Y"));
    EXPECT_EQ(1, CVKBaseDateTime::gLinuxMonthLocation);
    EXPECT_EQ(0, CVKBaseDateTime::gLinuxDayLocation);
    CVKBaseDateTime value;
    EXPECT_TRUE(value.SetInternationalDateGMT(2, "1.2.2003"));
    EXPECT_EQ("2003020100:00:00", Text16(value));

    // A format without a month is refused, yet its text is stored; only the locations stay as they
    // were.
    EXPECT_FALSE(CVKBaseDateTime::SetLinuxShortDateFormatStr("%d/%d/%Y"));  // positions kept
    EXPECT_STREQ("%d/%d/%Y", CVKBaseDateTime::GetLinuxShortDateFormatStr());
    EXPECT_EQ(0, CVKBaseDateTime::gLinuxDayLocation);
    EXPECT_FALSE(CVKBaseDateTime::SetLinuxShortDateFormatStr("%m/%d/%Y %H"));

    // The setting is static and outlives this test; the row "1/2/2003" of FreeDateText needs the
    // month first.
    EXPECT_TRUE(CVKBaseDateTime::SetLinuxShortDateFormatStr("%m/%d/%Y"));
    EXPECT_EQ(0, CVKBaseDateTime::gLinuxMonthLocation);
    EXPECT_EQ(1, CVKBaseDateTime::gLinuxDayLocation);
    EXPECT_EQ(2, CVKBaseDateTime::gLinuxYearLocation);
}

TEST(CVKBaseDateTime, DamagedStoredValuesDecodeSafely)
{
    // A stored body may carry any flag and any double: decoding and the
    // text forms must stay defined.
    for (double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -1e300, -5.0, 1e300}) {
        CKRReqBuffer buffer;
        // Follows the stored order, the flag byte and then the seconds. A flag of 7 still reads as
        // set.
        buffer += static_cast<unsigned char>(7);
        buffer += seconds;
        buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
        CVKBaseDateTime value;
        buffer.GetDetail(value);
        EXPECT_TRUE(value.IsDateTimeSet());
        CKRString out;
        // The results are ignored from here on; the calls only have to cope with a number that
        // stands for no date.
        value.GetDateTime16CharFormatGMT(out);
        value.GetGMTDateTimeInHTTPFormat(out);
        value.GetInternationalDateGMT(out, true, true, true, true, true);
        value.IncrementByMonths(1);
        value.GetMacSecondsFromDate();
        value.GetSecondsSince1970FromDate();
    }
    // Converting NaN to an integer is undefined in C++, so the function has to catch it and answer
    // 0.
    EXPECT_EQ(0u, ConvertDoubleToUnsignedLong(std::nan("")));
    EXPECT_EQ(5u, ConvertDoubleToUnsignedLong(5.5));
}

TEST(CVKBaseDateTime, HoursBetweenLocalAndGMT)
{
    const char* saved = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    std::string previous = saved ? saved : "";
    struct Case {
        const char* zone;
        int hours;
    } cases[] = {{"EST5", -5}, {"UTC0", 0}, {"JST-9", 9}};
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(c.hours, CVKBaseDateTime::GetHoursBetweenLocalAndGMT()) << c.zone;
    }
    // A variable that was not set must be removed again, which is not the same as setting it to
    // "".
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone; otherwise later tests would go on in the last
    // one tried.
    tzset();
}

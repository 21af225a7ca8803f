#include "SCMUserDateTimeRules.h"

#include "KRClock.h"

#include "../core/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Fixes the clock at a number of seconds since 1970 for its lifetime.
class FixedClock
{
public:
    explicit FixedClock(int64_t seconds)
        : m_previous(KRSetClockSource([seconds] { return seconds * 1000000; }))
    {
    }
    ~FixedClock() { KRSetClockSource(m_previous); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    KRClockSource m_previous;
};

// A date-time given in local wall-clock time.
CVKDateTime Local(short year, short month, short day, short hour, short minute, short second)
{
    CVKDateTime gmt;
    gmt.SetGMTDateTimeFromLocal(year, month, day, hour, minute, second);
    return gmt;
}

// The settings of a relative or in-the-last rule.
struct Spec
{
    int16_t kind;
    int16_t period;
    int16_t unit;
    int32_t amount;
};

Spec Relative(int16_t period)
{
    return {CSCMDateTimeRule::kRelativePeriod, period, 0, 0};
}

Spec InTheLast(int16_t unit, int32_t amount)
{
    return {CSCMDateTimeRule::kInTheLast, 0, unit, amount};
}

// A rule with those settings in the given mode.
std::unique_ptr<CSCMDateTimeRule> Make(const Spec& spec, int16_t mode)
{
    auto rule = std::make_unique<CSCMDateTimeRule>(CSCMRule::kNoFieldID);
    rule->m_nKind = spec.kind;
    rule->m_nRelativePeriod = spec.period;
    rule->m_nUnit = spec.unit;
    rule->m_nAmount = spec.amount;
    rule->m_nMode = mode;
    return rule;
}

// Whether date passes rule in mode 0 and in mode 1 ("10", "01", "00" or
// "11"); the rule is copied for each mode.
std::string BothModes(const CSCMDateTimeRule& original, const CVKDateTime& date)
{
    CSCMDateTimeRule rule(CSCMRule::kNoFieldID);
    rule.CopyFrom(original);
    std::string result;
    for (int16_t mode : {0, 1})
    {
        rule.m_nMode = mode;
        result += rule.DoesDataPassThisRule(date) ? '1' : '0';
    }
    return result;
}

std::string BothModes(const Spec& spec, const CVKDateTime& date)
{
    return BothModes(*Make(spec, 0), date);
}

// The clock stands on Wednesday 2024-03-13 at 11:00 local time, in a week
// and a month in which New York moves its clocks forward.
TEST(SCMDateTimeRule, TestsUnderTheClock)
{
    for (const char* zone : {"UTC", "America/New_York"})
    {
        SCOPED_TRACE(zone);
        ScopedTimeZone timeZone(zone);
        FixedClock clock(Local(2024, 3, 13, 11, 0, 0).GetSecondsSince1970GMT());
        struct Row
        {
            const char* what;
            Spec rule;
            CVKDateTime date;
            const char* modes;  // mode 0, mode 1
        };
        const Row rows[] = {
            {"six days ago", InTheLast(0, 7), Local(2024, 3, 7, 9, 0, 0), "10"},
            {"seven days ago, first second", InTheLast(0, 7), Local(2024, 3, 6, 0, 0, 0), "10"},
            {"eight days ago", InTheLast(0, 7), Local(2024, 3, 5, 23, 59, 59), "01"},
            {"two weeks, fourteen days ago", InTheLast(1, 2), Local(2024, 2, 28, 0, 0, 0), "10"},
            {"one month, the day before", InTheLast(2, 1), Local(2024, 2, 12, 23, 0, 0), "01"},
            {"a future date", InTheLast(0, 7), Local(2024, 3, 20, 0, 0, 0), "10"},
            {"today", Relative(0), Local(2024, 3, 13, 0, 0, 0), "10"},
            {"yesterday for today", Relative(0), Local(2024, 3, 12, 23, 59, 59), "01"},
            {"yesterday", Relative(1), Local(2024, 3, 12, 10, 0, 0), "10"},
            {"today for yesterday", Relative(1), Local(2024, 3, 13, 10, 0, 0), "01"},
            {"week from Sunday", Relative(2), Local(2024, 3, 10, 0, 0, 0), "10"},
            {"Saturday before", Relative(2), Local(2024, 3, 9, 23, 59, 59), "01"},
            {"Saturday last", Relative(2), Local(2024, 3, 16, 23, 59, 59), "10"},
            {"Sunday after", Relative(2), Local(2024, 3, 17, 0, 0, 0), "01"},
            {"month first", Relative(3), Local(2024, 3, 1, 0, 0, 0), "10"},
            {"month before", Relative(3), Local(2024, 2, 29, 23, 59, 59), "01"},
            {"month last", Relative(3), Local(2024, 3, 31, 23, 59, 59), "10"},
            {"month after", Relative(3), Local(2024, 4, 1, 0, 0, 0), "01"},
            {"year first", Relative(4), Local(2024, 1, 1, 0, 0, 0), "10"},
            {"year before", Relative(-1), Local(2023, 12, 31, 23, 59, 59), "01"},
            {"year last", Relative(9), Local(2024, 12, 31, 23, 59, 59), "10"},
            {"no date, relative", Relative(0), CVKDateTime(), "01"},
        };
        for (const Row& row : rows)
            EXPECT_EQ(BothModes(row.rule, row.date), row.modes) << row.what;
    }
}

TEST(SCMDateTimeRule, FromThroughAndNotSet)
{
    ScopedTimeZone zone("America/New_York");
    CSCMDateTimeRule rule(CSCMRule::kNoFieldID);
    rule.m_nKind = CSCMDateTimeRule::kFromThrough;
    rule.m_from.SetDateTime(2024, 3, 4, 12, 0, 0);
    rule.m_through.SetDateTime(2024, 3, 11, 12, 0, 0);
    struct Row
    {
        int16_t op;
        CVKDateTime date;
        const char* modes;
    };
    const Row rows[] = {
        {4, CVKDateTime(2024, 3, 4, 12, 0, 0), "00"},  {4, CVKDateTime(2024, 3, 11, 12, 0, 0), "00"},
        {4, CVKDateTime(2024, 3, 4, 12, 0, 1), "10"},  {4, CVKDateTime(2024, 3, 11, 12, 0, 1), "01"},
        {1, CVKDateTime(2024, 3, 4, 23, 59, 59), "10"}, {1, CVKDateTime(2024, 3, 5, 0, 0, 0), "01"},
        {2, CVKDateTime(2024, 3, 4, 11, 59, 59), "10"}, {2, CVKDateTime(2024, 3, 4, 12, 0, 0), "01"},
        {3, CVKDateTime(2024, 3, 4, 12, 0, 0), "01"},  {3, CVKDateTime(2024, 3, 4, 12, 0, 1), "10"},
        {3, CVKDateTime(), "01"},                      {8, CVKDateTime(2024, 3, 5, 0, 0, 0), "00"},
    };
    for (const Row& row : rows)
    {
        rule.m_nOperator = row.op;
        CKRString shown;
        row.date.GetDateTime16CharFormatGMT(shown);
        EXPECT_EQ(BothModes(rule, row.date), row.modes) << row.op << " " << shown.GetSafeStringPtr();
    }

    // Mode 2 takes exactly the dates that are not set; kind 0 takes all.
    rule.m_nMode = 2;
    EXPECT_TRUE(rule.DoesDataPassThisRule(CVKDateTime()));
    EXPECT_FALSE(rule.DoesDataPassThisRule(CVKDateTime(2024, 3, 5, 0, 0, 0)));
    CSCMDateTimeRule all(CSCMRule::kNoFieldID);
    EXPECT_EQ(BothModes(all, CVKDateTime()), "11");
    EXPECT_EQ(BothModes(all, CVKDateTime(2024, 3, 5, 0, 0, 0)), "11");
}

// On February 29 one year back is February 28, not "no date" (which would
// take every date there is).
TEST(SCMDateTimeRule, OneYearBackFromALeapDay)
{
    ScopedTimeZone zone("UTC");
    FixedClock clock(CVKDateTime(2024, 2, 29, 12, 0, 0).GetSecondsSince1970GMT());
    const Spec year = InTheLast(3, 1);
    EXPECT_EQ(BothModes(year, CVKDateTime(2023, 2, 28, 0, 0, 0)), "10");
    EXPECT_EQ(BothModes(year, CVKDateTime(2023, 2, 27, 23, 59, 59)), "01");
    EXPECT_EQ(BothModes(year, CVKDateTime(1990, 1, 1, 0, 0, 0)), "01");
    // Amounts far beyond the calendar take every date, never overflow.
    for (int32_t amount : {INT32_MAX, INT32_MIN, -5})
        for (int16_t unit : {0, 1, 2, 3})
            Make(InTheLast(unit, amount), 0)->DoesDataPassThisRule(CVKDateTime(2023, 2, 28, 0, 0, 0));
    EXPECT_EQ(BothModes(InTheLast(0, INT32_MAX), CVKDateTime(1, 1, 2, 0, 0, 0)), "10");
}

// The relative tests against Python's zoneinfo, at moments next to local
// midnights and daylight-saving changes, in a zone west and one east of GMT.
TEST(SCMDateTimeRule, PeriodsAgreeWithPythonZoneinfo)
{
    const int64_t nows[] = {
        1710349200,  // 2024-03-13 17:00 GMT: the week and month of the March change in New York
        1710048600,  // 2024-03-10 05:30 GMT: just after midnight that Sunday in New York
        1711846800,  // 2024-03-31 01:00 GMT: the night Berlin moves forward
        1711926000,  // 2024-03-31 23:00 GMT: April 1 already in Berlin
        1730818800,  // 2024-11-05 15:00 GMT: the week of the November change in New York
        1735705800,  // 2025-01-01 04:30 GMT: still 2024 in New York
        1709209800,  // 2024-02-29 12:30 GMT: a leap day
    };
    const Spec rules[] = {Relative(0), Relative(1),     Relative(2),     Relative(3),
                          Relative(4), InTheLast(0, 7), InTheLast(2, 1), InTheLast(3, 1)};
    for (const char* zone : {"America/New_York", "Europe/Berlin"})
    {
        SCOPED_TRACE(zone);
        ScopedTimeZone timeZone(zone);
        std::string command = "/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/scm/rule_dates.py' " + std::string(zone);
        for (int64_t now : nows)
            command += " " + std::to_string(now);
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        char line[256];
        size_t lines = 0;
        while (fgets(line, sizeof line, pipe.get()) != nullptr)
        {
            std::istringstream fields(line);
            int64_t now = 0, date = 0;
            fields >> now >> date;
            std::string expected, answer;
            while (fields >> answer)
                expected += answer;
            FixedClock clock(now);
            CVKDateTime value;
            value.SetDateTimeFromSeconds(static_cast<int32_t>(date));
            std::string actual;
            for (const Spec& rule : rules)
                actual += Make(rule, 0)->DoesDataPassThisRule(value) ? '1' : '0';
            EXPECT_EQ(actual, expected) << "now " << now << " date " << date;
            ++lines;
        }
        EXPECT_GT(lines, 7u * 40);
    }
}

} // namespace

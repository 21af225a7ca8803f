/*
 * Checks an object that combines a date choice, a time choice, a relative amount, a minute offset
 * and a saved value. One test turns these settings into a date-time under a fixed clock, another
 * into the text shown to a user, and a third covers the stored form, cloning and copying. The
 * settings are passed as plain integers through one helper, so the tables can also hold values
 * with no matching choice.
 */
#include "KRReqBuffer.h"
#include "KRString.h"
#include "SCMDateTimeMediator.h"
#include "TimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string Str(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// Keeps a null pointer apart from a value that exists but is unset, because the creation tests
// expect both results.
std::string Show(const CVKDateTime* v)
{
    if (!v)
        return "null";
    if (!v->IsDateTimeSet())
        return "unset";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", v->GetBaseYearGMT(), v->GetBaseMonthGMT(),
                  v->GetBaseDayGMT(), v->GetHourInMilitaryFormatGMT(), v->GetMinuteGMT(), v->GetSecondGMT());
    return text;
}

CSCMDateTimeMediator Make(int dateType, int timeType, int option, int amount, int minutes,
                          const CVKDateTime* saved = nullptr)
{
    return CSCMDateTimeMediator(static_cast<enumSCMDTMediatorDateType>(dateType),
                                static_cast<enumSCMDTMediatorTimeType>(timeType),
                                static_cast<enumSCMDTMediatorRelativeOption>(option), amount, minutes, saved);
}

std::string Create(const CSCMDateTimeMediator& m)
{
    // The caller owns the returned object, so it is held here until its text has been made.
    std::unique_ptr<CVKDateTime> v(m.CreateDefaultValueFromSavedSettings());
    return Show(v.get());
}

TEST(DateTimeMediator, ValuesFromTheSettings)
{
    ScopedClock clock(2024, 1, 31, 14, 15, 16);
    const CVKDateTime saved(2023, 6, 10, 8, 30, 0);
    // Date 0 takes the saved date, 1 moves today by amount, 2 takes today; time 0 takes the saved
    // time, 1 adds minutes to the current time, 2 takes the current time. Options 0 to 3 count
    // days, weeks, months and years, and option 9 leaves the date alone. A month step is cut to
    // the month's end: Jan 31 plus 1 month gives Feb 29. Minutes can carry into the next day:
    // 14:15:16 plus 600 gives 00:15:16 on Feb 1. An unknown date type yields null, not an unset
    // value.
    struct Case { int date, time, option, amount, minutes; bool withSaved; const char* expected; };
    const Case cases[] = {
        {0, 0, 0, 0, 0, true, "2023-06-10 08:30:00"},
        {0, 0, 0, 0, 0, false, "unset"},
        {0, 1, 0, 0, 90, true, "2023-06-10 15:45:16"},
        {0, 2, 0, 0, 90, true, "2023-06-10 14:15:16"},
        {0, 2, 0, 0, 0, false, "unset"},
        {1, 0, 0, 3, 0, true, "2024-02-03 08:30:00"},
        {1, 1, 1, -1, -15, true, "2024-01-24 14:00:16"},
        {1, 2, 2, 1, 0, true, "2024-02-29 14:15:16"},
        {1, 2, 3, -2, 0, true, "2022-01-31 14:15:16"},
        {1, 2, 9, 5, 0, true, "2024-01-31 14:15:16"},
        {2, 0, 0, 0, 0, true, "2024-01-31 08:30:00"},
        {2, 1, 0, 0, 600, true, "2024-02-01 00:15:16"},
        {2, 2, 0, 0, 0, false, "2024-01-31 14:15:16"},
        {7, 2, 0, 0, 0, true, "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Create(Make(c.date, c.time, c.option, c.amount, c.minutes, c.withSaved ? &saved : nullptr)),
                  c.expected)
            << c.date << "/" << c.time << "/" << c.option << "/" << c.amount;

    // A year step is not cut to the month's end as a month step is: Feb 29, 2024 plus 1 year would
    // be Feb 29, 2025, which does not exist, so the result is unset.
    clock.Set(2024, 2, 29, 12, 0, 0);
    EXPECT_EQ(Create(Make(1, 2, 3, 1, 0)), "unset");
}

TEST(DateTimeMediator, RequestBufferFormCopyAndClone)
{
    const CVKDateTime saved(2024, 1, 5, 3, 0, 0);
    CSCMDateTimeMediator m = Make(1, 0, 2, -3, 45, &saved);
    CKRReqBuffer buffer;
    m.WriteMembersToReqBuffer(buffer);
    ASSERT_EQ(buffer.GetLength(), 11u + 5u * 4u + 9u);
    const unsigned char* body = buffer.GetBufferPtr() + 11;
    // Five 4-byte integers, low byte first, in the order date type, time type, option, amount,
    // minutes; the amount -3 is FD FF FF FF. The saved value's flag follows at offset 20.
    const unsigned char ints[] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 45, 0, 0, 0};
    EXPECT_EQ(std::string(body, body + 20), std::string(ints, ints + 20));
    EXPECT_EQ(body[20], 1);

    std::unique_ptr<CSCMDateTimeMediator> copy(m.Clone());
    EXPECT_EQ(copy->GetDateType(), 1);
    EXPECT_EQ(copy->GetTimeType(), 0);
    EXPECT_EQ(copy->GetRelativeOption(), 2);
    EXPECT_EQ(copy->GetRelativeAmount(), -3);
    EXPECT_EQ(copy->GetMinutes(), 45);
    EXPECT_TRUE(copy->GetSavedValue() == saved);

    CSCMDateTimeMediator unsetSaved = Make(2, 2, 0, 0, 0);
    // Copying must also replace a set saved value with an unset one, not keep the old date.
    copy->CopyFrom(unsetSaved);
    EXPECT_FALSE(copy->GetSavedValue().IsDateTimeSet());
    EXPECT_EQ(copy->GetDateType(), 2);

    // A truncated stored form reads zeros, and throws the int 0 when strict.
    CKRReqBuffer shortForm;
    shortForm += 1;
    shortForm.m_nPosition = 11;
    shortForm.m_bStrict = true;
    EXPECT_THROW(copy->ReadMembersFromReqBuffer(shortForm), int);
}

TEST(DateTimeMediator, Summaries)
{
    ScopedTimeZone zone("EST5");
    const CVKDateTime saved(2024, 1, 5, 15, 30, 0);  // 10:30:00 AM local
    // Minutes are shown as hours only when they divide evenly: 120 gives "2 hours", but 90 and 61
    // stay in minutes. Both 1 and -1 take the singular. Term 1 words the text around the event
    // instead of the current moment. Without withTime the time part is dropped, and date 2 with
    // time 2 merges into one phrase. An unknown date type gives empty text.
    struct Case { int date, time, option, amount, minutes; bool withTime; int term; const char* expected; };
    const Case cases[] = {
        {1, 2, 0, 3, 0, true, 0, "3 days from current date, current time"},
        {1, 2, 1, 1, 0, false, 0, "1 week from current date"},
        {1, 2, 2, -1, 0, false, 1, "-1 month from date of event"},
        {1, 2, 3, 2, 0, true, 1, "2 years from date of event, time of event"},
        {1, 0, 0, 3, 0, true, 0, "3 days from current date, 10:30:00 AM"},
        {1, 1, 0, 0, 5, true, 0, "0 days from current date, 5 minutes from current time"},
        {2, 1, 0, 0, 90, true, 0, "Current date, 90 minutes from current time"},
        {2, 1, 0, 0, 120, true, 0, "Current date, 2 hours from current time"},
        {2, 1, 0, 0, -60, true, 0, "Current date, -1 hour from current time"},
        {2, 1, 0, 0, 61, true, 0, "Current date, 61 minutes from current time"},
        {2, 1, 0, 0, -1, true, 1, "Date of event, -1 minute from time of event"},
        {2, 0, 0, 0, 0, true, 0, "Current date, 10:30:00 AM"},
        {2, 2, 0, 0, 0, false, 0, "Current date"},
        {2, 2, 0, 0, 0, true, 0, "Current date and time"},
        {2, 2, 0, 0, 0, true, 1, "Date and time of event"},
        {0, 0, 0, 0, 0, false, 0, "01/05/2024"},
        {0, 0, 0, 0, 0, true, 0, "01/05/2024 10:30:00 AM"},
        {0, 1, 0, 0, 30, true, 1, "01/05/2024, 30 minutes from time of event"},
        {0, 2, 0, 0, 0, true, 0, "01/05/2024, current time"},
        {5, 2, 0, 0, 0, true, 0, ""},
    };
    for (const Case& c : cases) {
        CSCMDateTimeMediator m = Make(c.date, c.time, c.option, c.amount, c.minutes, &saved);
        EXPECT_EQ(Str(m.GenerateValueDisplayString(c.withTime, static_cast<enumSummaryContextTerm>(c.term))),
                  c.expected);
    }
}

}  // namespace

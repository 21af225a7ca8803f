/*
 * Checks CVKTime as a time of day in milliseconds, with a separate invalid state. Values are built
 * from parts, moved by arithmetic that wraps at midnight, and passed through text, request buffer
 * and QTime forms and back. The stopwatch test fixes both time zone and clock, so its results do
 * not depend on the machine it runs on.
 */
#include "KRReqBuffer.h"
#include "KRString.h"
#include "TimeTestSupport.h"
#include "VKTime.h"

#include <gtest/gtest.h>

#include <QTime>

#include <string>

namespace {

std::string Str(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

TEST(Time, SetHMSBounds)
{
    CVKTime t;
    EXPECT_FALSE(t.isValid());
    EXPECT_TRUE(t.setHMS(23, 59, 59, 999));
    // The result is the argument minus the object, so going from the last millisecond of the day
    // back to midnight is negative.
    EXPECT_EQ(t.msecsTo(CVKTime(0, 0, 0, 0)), -86399999);
    // Each row puts a single field just outside its range. The first row also shows that a refused
    // call clears the valid time set above.
    const int invalid[][4] = {{24, 0, 0, 0}, {-1, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {0, 0, 0, -1}};
    for (const auto& p : invalid) {
        EXPECT_FALSE(t.setHMS(p[0], p[1], p[2], p[3]));
        EXPECT_FALSE(t.isValid());
    }
    CVKTime parts(13, 5, 9, 42);
    EXPECT_EQ(parts.hour(), 13);
    EXPECT_EQ(parts.minute(), 5);
    EXPECT_EQ(parts.second(), 9);
    EXPECT_EQ(parts.msec(), 42);
}

TEST(Time, ArithmeticWrapsBothWays)
{
    // amount in milliseconds, or in seconds (addSecs) where the flag says so;
    // any int amount is computed without overflow.
    struct Case { CVKTime start; int amount; bool seconds; CVKTime expected; };
    // Noon is 43200000 ms; adding 2147483647 gives 2190683647, past the int range. Taking off 25
    // days of 86400000 leaves 30683647, which is 08:31:23.647. The smallest int is written as a
    // subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {CVKTime(23, 59, 59, 500), 1000, false, CVKTime(0, 0, 0, 500)},
        {CVKTime(0, 0, 0, 0), -1, false, CVKTime(23, 59, 59, 999)},
        {CVKTime(0, 0, 0, 0), -86400001, false, CVKTime(23, 59, 59, 999)},
        {CVKTime(12, 0, 0, 0), 2147483647, false, CVKTime(8, 31, 23, 647)},
        {CVKTime(12, 0, 0, 0), -2147483647 - 1, false, CVKTime(15, 28, 36, 352)},
        {CVKTime(0, 0, 10, 0), -20, true, CVKTime(23, 59, 50, 0)},
        {CVKTime(0, 0, 0, 0), 2147483647, true, CVKTime(3, 14, 7, 0)},
        {CVKTime(0, 0, 0, 0), -2147483647 - 1, true, CVKTime(20, 45, 52, 0)},
    };
    for (const Case& c : cases) {
        const CVKTime moved = c.seconds ? c.start.addSecs(c.amount) : c.start.addMSecs(c.amount);
        EXPECT_EQ(moved, c.expected) << c.amount << (c.seconds ? " s" : " ms");
    }
    // The distance is -1500 ms, and the fraction is dropped toward zero, giving -1 and not -2.
    EXPECT_EQ(CVKTime(10, 0, 0, 0).secsTo(CVKTime(9, 59, 58, 500)), -1);
}

TEST(Time, InvalidReadsAsMidnight)
{
    CVKTime invalid;
    EXPECT_EQ(invalid.hour() + invalid.minute() + invalid.second() + invalid.msec(), 0);
    // Adding to an invalid time counts from midnight and yields a valid one.
    EXPECT_EQ(invalid.addMSecs(5), CVKTime(0, 0, 0, 5));
    EXPECT_EQ(invalid.msecsTo(CVKTime(0, 0, 1, 0)), 1000);
}

TEST(Time, SixteenCharacterForm)
{
    CKRString out;
    // The date part is fixed at 19700101 and milliseconds are cut, not rounded: 999 leaves the
    // second at 09.
    CVKTime(13, 5, 9, 999).GetTime16CharFormat(out);
    EXPECT_EQ(Str(out), "1970010113:05:09");
    CVKTime().GetTime16CharFormat(out);
    EXPECT_TRUE(out.IsEmpty());

    CVKTime t;
    // The date digits are skipped on reading, and the milliseconds become zero.
    EXPECT_TRUE(t.SetTimeFrom16CharFormat(CKRString("2024010513:05:09")));
    EXPECT_EQ(t, CVKTime(13, 5, 9, 0));
    EXPECT_FALSE(t.SetTimeFrom16CharFormat(CKRString("20240105")));
    EXPECT_FALSE(t.isValid());
    // One digit short, so 15 characters; the next text has the right length but an hour out of
    // range.
    EXPECT_FALSE(t.SetTimeFrom16CharFormat(CKRString("2024010513:05:9")));
    EXPECT_FALSE(t.SetTimeFrom16CharFormat(CKRString("2024010525:05:09")));
    EXPECT_FALSE(t.SetTimeFrom16CharFormat(CKRString("")));
}

TEST(Time, RequestBufferFormIsOneInteger)
{
    CKRReqBuffer buffer;
    CVKTime(1, 2, 3, 4).WriteToReqBuffer(buffer);
    CVKTime().WriteToReqBuffer(buffer);
    // The buffer already holds 11 bytes ahead of the body, and each time adds four.
    ASSERT_EQ(buffer.GetLength(), 11u + 8u);
    const unsigned char* body = reinterpret_cast<const unsigned char*>(buffer.GetBufferPtr()) + 11;
    // 3723004 = 0x0038CEFC, little-endian; then all ones.
    const unsigned char expected[] = {0xFC, 0xCE, 0x38, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::string(body, body + 8), std::string(expected, expected + 8));
    buffer.m_nPosition = 11;
    // Both start out valid, so the reads must replace them, and the all-ones value must turn b
    // invalid.
    CVKTime a(5, 5, 5, 5), b(5, 5, 5, 5);
    a.ReadFromReqBuffer(buffer);
    b.ReadFromReqBuffer(buffer);
    EXPECT_EQ(a, CVKTime(1, 2, 3, 4));
    EXPECT_FALSE(b.isValid());
}

TEST(Time, QTimeRoundTrip)
{
    CVKTime t;
    EXPECT_TRUE(t.Set(QTime(7, 8, 9, 10)));
    QTime q;
    EXPECT_TRUE(t.Get(q));
    EXPECT_EQ(q, QTime(7, 8, 9, 10));
    EXPECT_FALSE(t.Set(QTime()));
}

TEST(Time, StopwatchUsesLocalClockAcrossMidnight)
{
    // "EST5" is five hours behind GMT with no daylight saving.
    ScopedTimeZone zone("EST5");
    ScopedClock clock(2024, 1, 5, 4, 59, 59);  // 23:59:59 local
    CVKTime now = CVKTime::currentTime();
    EXPECT_EQ(now, CVKTime(23, 59, 59, 0));
    CVKTime watch;
    watch.start();
    clock.Set(2024, 1, 5, 5, 0, 1);  // 00:00:01 local
    // The plain difference is -86398000 ms; adding one day gives 2000.
    EXPECT_EQ(watch.elapsed(), 2000);
    clock.Set(2024, 1, 5, 5, 0, 1, 250);
    // Still measured from the first start, as elapsed() did not move it; restart() then makes the
    // current time the new start.
    EXPECT_EQ(watch.restart(), 2250);
    EXPECT_EQ(watch, CVKTime(0, 0, 1, 250));
}

}  // namespace

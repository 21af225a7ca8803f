// "SCMERROR.SDB", the server log: the new log's bytes, pages newest first
// with their start times, level filters, range reads and their next page
// time, the restarts after a damaged, foreign or older log, clearing by
// date, and write faults in the append.
#include "ServerFileFixtures.h"

#include "KRFileFaults.h"
#include "KRLogMessage.h"
#include "SCMServerDatabase.h"
#include "VKDateTime.h"
#include "VKDateTimeList.h"

#include <cerrno>
#include <functional>
#include <vector>

using namespace serverdbtest;

namespace {

// The empty last text of the entries that Append writes.
const CKRString kNoText;

// The time of entry n: n seconds after a fixed start.
CVKDateTime Time(int n)
{
    CVKDateTime time;
    // Seconds are set as a double; the start and n are whole numbers far below 2^53, so nothing is
    // rounded and Number can give n back.
    time.SetBaseDateTimeFromDouble(63850000000.0 + n);
    return time;
}

// The inverse of Time, so that a test can compare a time with an entry number: the time of entry
// 15 gives 15.
int Number(const CVKDateTime& time)
{
    return static_cast<int>(time.GetSeconds() - 63850000000.0);
}

// One server log in a scratch directory of its own, so that two of them in one test share nothing.
// dir is declared before db because the constructor body needs its path, and members are destroyed
// in reverse order, so the directory outlives the database object.
struct LogDir
{
    ScratchDir dir;
    CSCMServerDatabase db;
    LogDir() { db.SetServerDatabaseDir(S(dir.path())); }
    std::string Path() const { return dir / "SCMERROR.SDB"; }
    // Entry n with its level, the message "m<n>" and the number n.
    bool Append(int n, int level = 3, const CVKDateTime* at = nullptr)
    {
        // A time passed in replaces Time(n), which lets two entries with different numbers share
        // one time. The result of the write is returned as it is, since the fault tests expect
        // some appends to fail.
        return db.WriteSCMLogEntry(level, at != nullptr ? *at : Time(n), S("m" + std::to_string(n)), n, S("user"),
                                   kNoText);
    }
    // "level:message;" for every entry, oldest first; "<unreadable>" on failure.
    std::string All()
    {
        CKRLogMessageList list;
        if (!db.ReadAllSCMLogEntries(&list))
            return "<unreadable>";
        std::string text;
        // The list counts from 1, so the last valid index is GetCount() itself.
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CKRLogMessage* entry = list.FetchLogMessageAt(i);
            text += std::to_string(entry->m_nLevel) + ":" + entry->m_strMessage.GetSafeStringPtr() + ";";
        }
        return text;
    }
};

// Keeps the order of the list and leaves the levels out, so the expected texts show in which order
// a read returned its entries.
std::string Messages(const CKRLogMessageList& list)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        text += std::string(list.FetchLogMessageAt(i)->m_strMessage.GetSafeStringPtr()) + ";";
    return text;
}

}  // namespace

TEST(ServerLog, FirstAppendMakesTheTenByteLogAndFillsIt)
{
    LogDir log;
    ASSERT_TRUE(log.Append(1, 2));
    const std::string bytes = ReadWhole(log.Path());
    // Guards the fixed offsets used below: without enough bytes, substr would throw instead of the
    // test failing with a message.
    ASSERT_GT(bytes.size(), 14u);
    // The first six and the last four bytes put together are the log without its entry. They must
    // equal an empty log, which shows that the append put the entry before the closing 0 and
    // changed nothing around it.
    const std::string frame = bytes.substr(0, 6) + bytes.substr(bytes.size() - 4);
    // The length 10 is given because the text holds zero bytes; without it the string would end
    // after the letter.
    EXPECT_EQ(frame, std::string("\x02\x4C\0\0\0\0\0\0\0\0", 10));
    // The entry's length, low byte first. Two of its bytes are enough for an entry this short.
    const uint32_t n = static_cast<unsigned char>(bytes[6]) | static_cast<unsigned char>(bytes[7]) << 8;
    // Six leading bytes, four of length, n of entry, four more after the entry and the closing
    // four: an n of 50 would make 68 bytes.
    EXPECT_EQ(bytes.size(), 6 + 4 + n + 4 + 4u);
    // The last eight bytes follow the entry's text, so its final two begin ten bytes before the
    // end.
    EXPECT_EQ(bytes.substr(bytes.size() - 10, 2), "\r\n") << "each entry ends with the line end text";
    CKRLogMessageList list;
    ASSERT_TRUE(log.db.ReadAllSCMLogEntries(&list));
    ASSERT_EQ(list.GetCount(), 1u);
    const CKRLogMessage& entry = *list.FetchLogMessageAt(1);
    EXPECT_EQ(entry.m_nLevel, 2);
    EXPECT_EQ(Number(entry.m_dtDateTime), 1);
    EXPECT_EQ(entry.m_nErrorNumber, 1);
    EXPECT_EQ(std::string(entry.m_strUserName.GetSafeStringPtr()), "user");
    // Without a list to fill, the read of a good log still succeeds.
    EXPECT_TRUE(log.db.ReadAllSCMLogEntries(nullptr));
}

TEST(ServerLog, PagesNewestFirstWithTheirStartTimes)
{
    LogDir log;
    // The levels run 2, 3, 4, 5, 1 and repeat. All are at least 1, so the filter below lets all 25
    // entries through.
    for (int n = 1; n <= 25; ++n)
        ASSERT_TRUE(log.Append(n, n % 5 + 1));
    struct Page
    {
        int page;
        const char* messages;
    };
    const Page pages[] = {{0, "m25;m24;m23;m22;m21;m20;m19;m18;m17;m16;"},
                          {1, "m15;m14;m13;m12;m11;m10;m9;m8;m7;m6;"},
                          {2, "m5;m4;m3;m2;m1;"},
                          {3, ""}};
    // 25 entries at 10 a page make three pages. Page 3 lies past the end: it succeeds with no
    // entries, yet reports the same count and start times as the others.
    for (const Page& p : pages) {
        SCOPED_TRACE(p.page);
        CKRLogMessageList out;
        unsigned int count = 0;
        CVKDateTimeList starts;
        ASSERT_TRUE(log.db.ReadFilteredSCMLogEntries(1, eLogFilterAtLeast, p.page, 10, &out, &count, &starts));
        EXPECT_EQ(Messages(out), p.messages);
        EXPECT_EQ(count, 25u);
        ASSERT_EQ(starts.GetCount(), 3u);
        // A page's start time is that of its newest entry: 25, 15 and 5.
        EXPECT_EQ(Number(*starts.GetDateTimePtr(1)), 25);
        EXPECT_EQ(Number(*starts.GetDateTimePtr(2)), 15);
        EXPECT_EQ(Number(*starts.GetDateTimePtr(3)), 5);
        // The page alone (no count, no start times) is the same page.
        CKRLogMessageList alone;
        ASSERT_TRUE(log.db.ReadFilteredSCMLogEntries(1, eLogFilterAtLeast, p.page, 10, &alone, nullptr, nullptr));
        EXPECT_EQ(Messages(alone), p.messages);
    }

    // Levels of m1..m5 are 2, 3, 4, 5, 1; page size 0 is one page.
    struct Filter
    {
        int type;
        const char* messages;
    };
    const Filter filters[] = {{eLogFilterAtMost, "m5;m2;m1;"}, {eLogFilterAtLeast, "m4;m3;m2;"},
                              {eLogFilterEqual, "m2;"}};
    LogDir small;
    for (int n = 1; n <= 5; ++n)
        ASSERT_TRUE(small.Append(n, n % 5 + 1));
    for (const Filter& f : filters) {
        CKRLogMessageList out;
        // Level 3 itself passes each of the three filters, so m2 is in every result.
        ASSERT_TRUE(small.db.ReadFilteredSCMLogEntries(3, f.type, 0, 0, &out, nullptr, nullptr));
        EXPECT_EQ(Messages(out), f.messages) << "filter " << f.type;
    }
    // A directory without a log reads as an empty one: the call succeeds and sets the count, which
    // starts at 9 to show that it is written.
    LogDir none;
    unsigned int count = 9;
    EXPECT_TRUE(none.db.ReadFilteredSCMLogEntries(3, eLogFilterEqual, 0, 10, nullptr, &count, nullptr));
    EXPECT_EQ(count, 0u);
}

TEST(ServerLog, RangeReadStopsAfterTwentyFiveHundredAndOne)
{
    LogDir log;
    for (int n = 1; n <= 3000; ++n)
        ASSERT_TRUE(log.Append(n));
    CKRLogMessageFilteredList out;
    CVKDateTime next;
    ASSERT_TRUE(log.db.ReadFilteredSCMLogEntriesByDateTimeRange(Time(1), Time(3000), 3, eLogFilterEqual, out, next));
    // All 3000 entries match, but the read stops at 2501 and gives the time of entry 2502, where a
    // following read can begin.
    ASSERT_EQ(out.GetCount(), 2501u);
    EXPECT_EQ(std::string(out.FetchLogMessageAt(2501)->m_strMessage.GetSafeStringPtr()), "m2501");
    EXPECT_EQ(Number(next), 2502);

    // Entries before the range are not counted.
    CKRLogMessageFilteredList later;
    // The start of the range is included and the limit counts from there: m401 to m2901 are 2501
    // entries, so the next time is that of entry 2902.
    ASSERT_TRUE(log.db.ReadFilteredSCMLogEntriesByDateTimeRange(Time(401), Time(3000), 3, eLogFilterEqual, later,
                                                                next));
    EXPECT_EQ(std::string(later.FetchLogMessageAt(1)->m_strMessage.GetSafeStringPtr()), "m401");
    EXPECT_EQ(Number(next), 2902);

    // A range with an unset start, or one that ends before it starts, is refused.
    CVKDateTime unset;
    EXPECT_FALSE(log.db.ReadFilteredSCMLogEntriesByDateTimeRange(unset, Time(3), 3, eLogFilterEqual, out, next));
    EXPECT_FALSE(log.db.ReadFilteredSCMLogEntriesByDateTimeRange(Time(3), Time(2), 3, eLogFilterEqual, out, next));
}

TEST(ServerLog, RangeReadKeepsTheNextTimeWhenTheEntryAfterTheLastSharesItsTime)
{
    LogDir log;
    for (int n = 1; n <= 2502; ++n) {
        // Entry 2502, the first one past the limit, gets the same time as entry 2501, the last one
        // returned.
        const CVKDateTime at = Time(n == 2502 ? 2501 : n);
        ASSERT_TRUE(log.Append(n, 3, &at));
    }
    CKRLogMessageFilteredList out;
    // A value the read would not produce here, so that finding 77 afterwards shows next was left
    // alone.
    CVKDateTime next = Time(77);
    ASSERT_TRUE(log.db.ReadFilteredSCMLogEntriesByDateTimeRange(Time(1), Time(3000), 3, eLogFilterEqual, out, next));
    EXPECT_EQ(out.GetCount(), 2501u);
    EXPECT_EQ(Number(next), 77);
}

// A damaged, foreign or older log gets a new one with an entry saying
// why; the damaged and foreign ones stay readable as "SCMERROR.SDB~".
TEST(ServerLog, RestartsAndConversion)
{
    struct Case
    {
        const char* name;
        // Brings a fresh directory into the state under test. It returns void because the ASSERT
        // macros need that; a failed one leaves only the lambda.
        std::function<void(LogDir&)> prepare;
        const char* entries;    // the log after one more append of m9
        bool keptAside;         // the old file is "SCMERROR.SDB~"
    };
    // After a restart the old entries are gone from the new log, which begins with the level 1
    // reason. The conversion instead keeps both old entries, adds its own at level 5 and sets no
    // file aside.
    const Case cases[] = {
        {"closing 0 cut off",
         [](LogDir& log) {
             ASSERT_TRUE(log.Append(1) && log.Append(2));
             // Takes two of the four closing zero bytes; the entries themselves stay complete.
             const std::string bytes = ReadWhole(log.Path());
             WriteWhole(log.Path(), bytes.substr(0, bytes.size() - 2));
         },
         "1:Server log restarted because existing file was corrupt.;3:m9;", true},
        {"foreign letter",
         [](LogDir& log) {
             ASSERT_TRUE(log.Append(1));
             std::string bytes = ReadWhole(log.Path());
             // The second byte is the letter; the version before it stays valid, so the letter
             // alone causes the restart.
             bytes[1] = 'X';
             WriteWhole(log.Path(), bytes);
         },
         "1:Server log restarted because existing file was unknown format.;3:m9;", true},
        {"unknown version",
         [](LogDir& log) { WriteWhole(log.Path(), std::string("\x07L\0\0\0\0\0\0\0\0", 10)); },
         "1:Server log restarted because existing file was unknown format.;3:m9;", true},
        {"older version",
         [](LogDir& log) { WriteOlderFile("log-v1", log.Path()); },
         "2:first;4:second;5:Server log converted to unicode.;3:m9;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogDir log;
        c.prepare(log);
        // Read after the preparation and before the append, because the append is what replaces
        // the file.
        const std::string before = ReadWhole(log.Path());
        {
            LogCapture quiet;
            EXPECT_TRUE(log.Append(9));
        }
        EXPECT_EQ(log.All(), c.entries);
        EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(S(log.Path())), 2);
        EXPECT_EQ(dbtest::Exists(log.Path() + "~"), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(ReadWhole(log.Path() + "~"), before) << "the old file is kept whole";
        }
    }
}

TEST(ServerLog, ClearByDateAndClear)
{
    LogDir log;
    for (int n = 1; n <= 5; ++n)
        ASSERT_TRUE(log.Append(n));
    // The given time is cleared too: m3 goes along with m1 and m2.
    ASSERT_TRUE(log.db.ClearSCMLogByDate(Time(3)));
    EXPECT_EQ(log.All(), "3:m4;3:m5;");
    // Shows that the shortened log is still well formed and takes entries after the kept ones.
    ASSERT_TRUE(log.Append(6));
    EXPECT_EQ(log.All(), "3:m4;3:m5;3:m6;");
    // When no entry would remain, the file itself is removed, and no savepoint stays behind.
    ASSERT_TRUE(log.db.ClearSCMLogByDate(Time(10)));
    EXPECT_FALSE(dbtest::Exists(log.Path()));
    EXPECT_FALSE(dbtest::Exists(log.Path() + "~"));
    EXPECT_TRUE(log.db.ClearSCMLogByDate(Time(10))) << "no log: nothing to do";
    ASSERT_TRUE(log.Append(7));
    EXPECT_TRUE(log.db.ClearSCMLog());
    // Clearing again, with no log there, succeeds as well.
    EXPECT_TRUE(log.db.ClearSCMLog());
    EXPECT_TRUE(ManifestOf(log.dir.path()).empty());
}

// A damaged log is replaced only once it has its second name: a copy
// where no hard link can be made; nothing while the copy cannot be
// written either.
TEST(ServerLog, NoRestartWithoutTheSetAsideCopy)
{
    for (const bool copyFails : {true, false}) {
        SCOPED_TRACE(copyFails ? "the copy fails too" : "the copy is written");
        LogDir log;
        ASSERT_TRUE(log.Append(1));
        const std::string bytes = ReadWhole(log.Path());
        // One missing byte of the closing 0 is enough for the log to count as corrupt.
        WriteWhole(log.Path(), bytes.substr(0, bytes.size() - 1));
        {
            LogCapture quiet;
            CKRFileFaultsScope faults;
            // With hard links refused, the second name can only come from a copy.
            CKRFileFaults::FailAlways(CKRFileFaults::kLink, EPERM, log.dir.path());
            // Limited to the copy's own path, so writes to the log itself would still work: the
            // append is refused for want of the copy alone.
            if (copyFails)
                CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, log.Path() + "~.~cp");  // the copy
            EXPECT_EQ(log.Append(2), !copyFails);
        }
        if (copyFails) {
            // The damaged log must be unchanged to the byte, as it is the only one there is.
            EXPECT_EQ(ReadWhole(log.Path()), bytes.substr(0, bytes.size() - 1));
            EXPECT_FALSE(dbtest::Exists(log.Path() + "~"));
            // The faults ended with their scope, so the same append now sets the old file aside
            // and restarts the log.
            EXPECT_TRUE(log.Append(2));
        }
        // Both cases end alike: the damaged bytes under the second name, and a new log with the
        // reason and m2.
        EXPECT_EQ(ReadWhole(log.Path() + "~"), bytes.substr(0, bytes.size() - 1));
        EXPECT_EQ(log.All(), "1:Server log restarted because existing file was corrupt.;3:m2;");
    }
}

// A write that fails at any point of an append, once or for good, leaves
// every entry and the closing 0 in place; the next append works.
TEST(ServerLog, WriteFaultsInAnAppendLeaveTheLogWhole)
{
    for (bool sticky : {false, true}) {
        // Moves the fault one operation further each round until the append gets through, so the
        // test need not know how many writes an append makes.
        for (unsigned int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << (sticky ? "every write from " : "write ") << n);
            LogDir log;
            ASSERT_TRUE(log.Append(1) && log.Append(2));
            bool done = false;
            {
                LogCapture quiet;
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(CKRFileFaults::kWrite, n, ENOSPC, log.dir.path(), sticky);
                // The nth sync is armed beside the nth write, so a round can also fail at a sync;
                // this fault strikes once even when the write fault is sticky.
                CKRFileFaults::FailNth(CKRFileFaults::kSync, n, EIO, log.dir.path());
                done = log.Append(3);
            }
            const std::string bytes = ReadWhole(log.Path());
            EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));
            // The contents must agree with the returned result: m3 is there exactly when the
            // append reported success.
            EXPECT_EQ(log.All(), done ? "3:m1;3:m2;3:m3;" : "3:m1;3:m2;");
            // Runs without faults and shows that a failed append left nothing behind that hinders
            // the next.
            ASSERT_TRUE(log.Append(4));
            EXPECT_EQ(log.All(), done ? "3:m1;3:m2;3:m3;3:m4;" : "3:m1;3:m2;3:m4;");
            EXPECT_FALSE(dbtest::Exists(log.Path() + "~")) << "a failed append is no damage";
            if (done)
                break;
            // Ends the loop with a failure if the append has still not succeeded in the tenth
            // round.
            ASSERT_LT(n, 10u);
        }
    }
}

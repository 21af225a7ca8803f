// A history report whose lock refreshes the clock forces, while another
// thread renames the files it walks: the report ends with 0, visits files
// by position and archive name, and (under AddressSanitizer) touches no
// freed file.
#include "CacheTestSupport.h"

#include "AdvDynamicArray.h"
#include "EventTypeCount.h"
#include "HistoryReportLineList.h"
#include "KRClock.h"
#include "SCMNewSecurity.h"

#include <atomic>
#include <thread>

using namespace cachetest;

TEST(ReportThreads, HistoryReportRefreshesItsLockWhileFilesAreRenamed)
{
    Mainline main(false, MemoryBackedTemp());
    CCacheScenario& s = main.scenario;
    ASSERT_TRUE(s.AddRepository("Main", "R"));
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(s.AddFile("Main/R", CKRString(("f" + std::to_string(100 + i) + ".txt").c_str()), "text\n"));

    CSCMNewSecurity security;
    CAdvDynamicArray every(4);
    for (uint32_t command = 1; command <= CSCMSecurity::kCommandCount; ++command)
        every.AddItemIfUnique(&command);
    security.MergeEnabledCmdsWithOR(every);
    auto* record = new CGroupSecurity;
    record->m_strBaseRepositoryName = "Main";
    security.GetGroupSecurityList().AddGroupSecurity(record);
    CEventFilter filter;
    filter.SetAllEventsToFilter();

    // The report thread's clock runs a second ahead at every reading, so
    // its lock is refreshed every few files; the pauses are skipped.
    static std::atomic<int64_t> s_offset{0};
    static thread_local bool t_reporter = false;
    const int64_t start = KRClockNowMicroseconds();
    const KRClockSource previousClock = KRSetClockSource([start]() {
        if (t_reporter)
            s_offset += 1000000;
        return start + s_offset.load();
    });
    const KRSleepFunction previousSleep = KRSetSleepFunction([](unsigned int) { std::this_thread::yield(); });

    std::atomic<bool> done{false};
    std::thread renamer([&]() {
        for (int round = 0; !done && round < 200; ++round) {
            const int i = round % kFiles;
            const std::string name = "f" + std::to_string(100 + i) + ".txt";
            const std::string moved = "z" + name;
            const bool forth = (round / kFiles) % 2 == 0;
            main.Cache().RenameFileOrRepository(0, "Main/R", CKRString((forth ? name : moved).c_str()),
                                                CKRString((forth ? moved : name).c_str()), false, "admin", "",
                                                nullptr, nullptr, false, nullptr, nullptr);
        }
    });
    uint8_t statuses[5];
    unsigned int fileLines[5];
    for (int run = 0; run < 5; ++run) {
        t_reporter = true;
        CHistoryReportLineList lines;
        statuses[run] = main.Cache().CreateHistoryReport(0, "Main/R", security, filter, lines, false, false, nullptr);
        t_reporter = false;
        fileLines[run] = lines.GetItemTypeCount(eItemTypeFile);
    }
    done = true;
    renamer.join();
    KRSetClockSource(previousClock);
    KRSetSleepFunction(previousSleep);

    for (int run = 0; run < 5; ++run) {
        EXPECT_EQ(statuses[run], 0) << "run " << run;
        // Renames move files about the sorted list: a file may be passed
        // over or met twice, never more than the positions the walk makes.
        EXPECT_GT(fileLines[run], 0u);
        EXPECT_LE(fileLines[run], 2u * kFiles);
    }
    EXPECT_GT(s_offset.load(), int64_t(5 * 1000000) * 5) << "the lock was never refreshed";
}

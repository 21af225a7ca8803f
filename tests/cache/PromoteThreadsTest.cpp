// A promote whose clock forces its lock pauses at every check while
// another thread destroys the target repository and inactivates the
// target branch: the promote ends with 0 or 12 and (under
// AddressSanitizer) touches nothing freed. A lock wait that the forced
// clock runs out while the other thread holds the lock is answered busy
// (106), a refusal like any other.
#include "CacheTestSupport.h"

#include "AdvDynamicArray.h"
#include "KRClock.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace cachetest;

TEST(PromoteThreads, TargetDestroyedAndBranchInactivatedDuringPromote)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Mainline main(false, MemoryBackedTemp());
        CCacheScenario& s = main.scenario;
        CSCMNewSecurity security;
        CCacheScenario::GrantAll(security, "Main");
        ASSERT_TRUE(s.AddRepository("Main", "R"));
        ASSERT_TRUE(s.AddRepository("Main/R", "Sub"));
        constexpr int kFiles = 12;
        for (int i = 0; i < kFiles; ++i) {
            const CKRString name(("f" + std::to_string(i) + ".txt").c_str());
            ASSERT_TRUE(s.AddFile("Main/R", name, "text\n"));
            ASSERT_TRUE(s.AddFile("Main/R/Sub", name, "text\n"));
        }
        ASSERT_TRUE(s.AddBranch("B", "Main"));
        const uint32_t baseline = s.BranchID("B");
        ScenarioBranchOptions options;
        options.type = eBranchTypeWorkspace;
        options.owner = 7;
        options.parent = baseline;
        ASSERT_TRUE(s.AddBranch("W", "Main", 0, options));
        const uint32_t workspace = s.BranchID("W", 7);
        for (int i = 0; i < kFiles; ++i) {
            const CKRString path(("Main/R/f" + std::to_string(i) + ".txt").c_str());
            ASSERT_TRUE(s.Checkout(path, "admin", 0, workspace));
            ASSERT_TRUE(s.Checkin(path, "admin", "changed " + std::to_string(i) + "\n", 0, workspace));
        }

        // The promote's clock runs a second ahead at every reading, so its
        // locks are given up at every check; the pauses only yield.
        static std::atomic<int64_t> s_offset{0};
        static thread_local bool t_promoter = false;
        const int64_t start = KRClockNowMicroseconds();
        const KRClockSource previousClock = KRSetClockSource([start]() {
            if (t_promoter)
                s_offset += 1000000;
            return start + s_offset.load();
        });
        const KRSleepFunction previousSleep =
            KRSetSleepFunction([](unsigned int) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });

        std::atomic<bool> started{false};
        std::thread other([&]() {
            while (!started)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + 4 * round));
            main.Cache().DeleteFileOrSubRepositoryFromRepository(true, true, "Main/R/Sub", baseline, "bob", "",
                                                                 nullptr);
            main.Cache().DeleteFileOrSubRepositoryFromRepository(true, true, "Main/R", baseline, "bob", "", nullptr);
            main.Cache().InactivateActivateSCMBranch("", 0, baseline, true);
        });
        CSCMFileList sourceList, targetList;
        CAdvDynamicArray classes(4), details(4);
        t_promoter = true;
        started = true;
        const uint8_t status = main.Cache().PromoteSCMBranch(workspace, 0xFFFFFFFF, 0, 0, false, "admin", "",
                                                            s.m_options, sourceList, targetList, classes, details,
                                                            nullptr, security, s.m_workflows, s.m_customFields);
        t_promoter = false;
        other.join();
        KRSetClockSource(previousClock);
        KRSetSleepFunction(previousSleep);
        EXPECT_TRUE(status == 0 || status == 12 || status == 106) << int(status);
        EXPECT_EQ(classes.GetCount(), details.GetCount());
    }
}

// The history, trend and labeled-files reports on a small mainline: Main
// holding A (which holds A1) and B, one file each, made by four authors.
#include "CacheTestSupport.h"

#include "EventTypeCount.h"
#include "HistoryReportLineList.h"
#include "LabelReportItem.h"
#include "TrendReportEventProcessor.h"

#include "AdvDynamicArray.h"
#include "RepositoryDatabase.h"
#include "SCMEventList.h"
#include "SCMHistoryMatchRule.h"
#include "SCMNewSecurity.h"
#include "SCMReport.h"

#include <memory>
#include <string>
#include <vector>

using namespace cachetest;

namespace
{
// Each test gets a newly built fixture, so a test can lower the cache's report limit or add a
// permission entry without affecting the others. After SetUp the security admits everything, the
// event filter passes every event and the match rule accepts every action and user; each test then
// narrows one of these or passes its own.
class ReportTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The 4 matches the size of the uint32_t commands, which are handed over by address.
        CAdvDynamicArray every(4);
        // Command numbers start at 1 and the last one equals the count, so the bound is inclusive.
        for (uint32_t command = 1; command <= CSCMSecurity::kCommandCount; ++command)
            every.AddItemIfUnique(&command);
        m_security.MergeEnabledCmdsWithOR(every);
        auto* record = new CGroupSecurity;
        record->m_strBaseRepositoryName = "Main";
        ASSERT_TRUE(m_security.GetGroupSecurityList().AddGroupSecurity(record));
        CCacheScenario& s = m_main.scenario;
        ASSERT_TRUE(s.AddRepository("Main", "A"));
        ASSERT_TRUE(s.AddRepository("Main/A", "A1"));
        ASSERT_TRUE(s.AddRepository("Main", "B"));
        // Each repository gets one file by its own author, so an author's name is enough to tell
        // which repository a report has visited.
        const char* const rows[][3] = {
            {"Main", "r.txt", "u-root"}, {"Main/A", "a.txt", "u-A"}, {"Main/A/A1", "a1.txt", "u-A1"},
            {"Main/B", "b.txt", "u-B"}};
        // The post-increment dates the four imports Day(2, 2) to Day(2, 5), all before the labeled
        // check-in.
        short day = 2;
        for (const auto& row : rows)
            ASSERT_TRUE(s.ImportFile(row[0], row[1], std::string("text of ") + row[1] + "\n", Day(2, day++), row[2]));
        // This makes version 2 of a.txt and is the only place the label REL is given. It has to
        // come before the rename, since the label report is expected to show the old name beside
        // the current one.
        ASSERT_TRUE(s.ImportCheckin("Main/A/a.txt", "second text\n", Day(3, 1), "u-A", "REL"));
        // The clock is moved past Day(3, 1) so that the rename is dated after the labeled
        // check-in.
        s.SetNow(Day(5, 1));
        ASSERT_TRUE(s.RenameItem("Main/A", "a.txt", "renamed.txt"));
        // A file of B destroyed, as B's own events record it.
        CSCMEventFileDestroyed destroyed;
        destroyed.m_author = "admin";
        destroyed.m_date = Day(4, 1);
        destroyed.m_destroyedName = "old.txt";
        // No old.txt was ever added. The event is written straight to the database for B, so it is
        // all that a report can know the file from.
        ASSERT_TRUE(Cache().m_database.WriteSCMEventInfo(*m_main.Repo("Main/B"), destroyed));
        m_filter.SetAllEventsToFilter();
        m_rule.m_bAllActions = 1;
        m_rule.m_authorRule.m_bAllUsers = 1;
    }
    CRepositoryCache& Cache() { return m_main.Cache(); }
    // The repository lines' paths of lines, in order.
    static std::vector<std::string> RepositoryLines(const CHistoryReportLineList& lines)
    {
        // Report lines are numbered from 1, and the last valid position equals the count.
        std::vector<std::string> paths;
        for (unsigned int i = 1; i <= lines.GetCount(); ++i)
            if (lines.GetHistoryReportLineAt(i)->m_nItemType == eItemTypeRepository)
                paths.push_back(lines.GetHistoryReportLineAt(i)->m_path.GetSafeStringPtr());
        return paths;
    }

    Mainline m_main{false, std::filesystem::temp_directory_path().string(), true};
    CSCMNewSecurity m_security;
    CEventFilter m_filter;
    CSCMHistoryMatchRule m_rule;
};
}  // namespace

TEST_F(ReportTree, HistoryWalksDepthFirstWithDestroyedItemLines)
{
    CHistoryReportLineList lines;
    ASSERT_EQ(Cache().CreateHistoryReport(0, "Main", m_security, m_filter, lines, true, false, nullptr), 0);
    EXPECT_EQ(lines.GetHistoryReportLineAt(1)->m_nItemType, eItemTypeBranch);
    EXPECT_EQ(RepositoryLines(lines),
              (std::vector<std::string>{"Main", "Main/A", "Main/A/A1", "Main/B"}));
    // B is the last repository walked, and lines for its destroyed items follow those of its
    // existing files, so old.txt closes the report.
    const CHistoryReportLine* last = lines.GetHistoryReportLineAt(lines.GetCount());
    EXPECT_EQ(last->m_nItemType, eItemTypeFile);
    EXPECT_STREQ(last->m_path.GetSafeStringPtr(), "Main/B/old.txt");
    ASSERT_EQ(last->m_events.GetCount(), 1u);
    EXPECT_EQ(last->m_events.FetchSCMEventAt(1)->m_nEventType, SCMEventFileDestroyed);

    // The file alone: branch, repository and file line; only check-ins kept.
    CEventFilter checkins;
    checkins.AddEventToFilter(SCMEventCheckedIn);
    CHistoryReportLineList one;
    ASSERT_EQ(Cache().CreateHistoryReport(0, "Main/A/renamed.txt", m_security, checkins, one, false, false, nullptr),
              0);
    ASSERT_EQ(one.GetCount(), 3u);
    // The counts are unsigned, so a sum of 0 means that the branch line and the repository line
    // are both empty.
    EXPECT_EQ(one.GetHistoryReportLineAt(1)->m_events.GetCount() + one.GetHistoryReportLineAt(2)->m_events.GetCount(),
              0u);
    for (unsigned int i = 1; i <= one.GetHistoryReportLineAt(3)->m_events.GetCount(); ++i)
        EXPECT_EQ(one.GetHistoryReportLineAt(3)->m_events.FetchSCMEventAt(i)->m_nEventType, SCMEventCheckedIn);

    // A destroyed path: branch, parent and a type-2 line with the event,
    // whatever the selection.
    CHistoryReportLineList gone;
    ASSERT_EQ(Cache().CreateHistoryReport(0, "Main/B/old.txt", m_security, checkins, gone, false, false, nullptr), 0);
    ASSERT_EQ(gone.GetCount(), 3u);
    EXPECT_EQ(gone.GetHistoryReportLineAt(3)->m_nItemType, eItemTypeRepository);
    EXPECT_EQ(gone.GetHistoryReportLineAt(3)->m_events.GetCount(), 1u);
}

TEST_F(ReportTree, RefusalsAndTheLoweredLimit)
{
    CHistoryReportLineList lines;
    // A filter with no event selected is refused with 172 instead of giving an empty report.
    const CEventFilter none;
    EXPECT_EQ(Cache().CreateHistoryReport(0, "Main", m_security, none, lines, true, false, nullptr), 172);
    EXPECT_EQ(lines.GetCount(), 0u);
    EXPECT_EQ(Cache().CreateHistoryReport(99, "Main", m_security, m_filter, lines, true, false, nullptr), 45);
    EXPECT_EQ(Cache().CreateHistoryReport(0, "Main/B/never.txt", m_security, m_filter, lines, true, false, nullptr),
              6);
    EXPECT_EQ(Cache().CreateHistoryReport(0, "nothing", m_security, m_filter, lines, true, false, nullptr), 16);
    // No commands and no group record are set here, so the request that succeeds with m_security
    // ends with 5.
    const CSCMNewSecurity nobody;
    EXPECT_EQ(Cache().CreateHistoryReport(0, "Main", nobody, m_filter, lines, true, false, nullptr), 5);

    // Past the lowered limit: 202 with the lines made so far.
    Cache().m_nReportSizeLimit = 3;
    const CSCMHistoryReport definition;
    // With a limit of 3, the count after r.txt is 3, which is not yet past it. The walk goes on
    // into A, and the next check, after a.txt, sees 5 and stops.
    EXPECT_EQ(Cache().GenerateHistoryReport(0, "Main", true, m_rule, definition, m_security, lines, nullptr, true),
              202);
    // Branch, Main, r.txt, A, a.txt: the check follows each file.
    EXPECT_EQ(lines.GetCount(), 5u);

    // The refused call must leave this pointer null, so there is no tree to free.
    CLabelReportRepoItem* root = nullptr;
    EXPECT_EQ(Cache().CreateLabeledFilesReport(0, "Main", "NO_SUCH", m_security, root, true, nullptr), 78);
    EXPECT_EQ(root, nullptr);
}

TEST_F(ReportTree, GenerateWithFilesOnlyAndOmittedEmptyRepositories)
{
    CSCMHistoryReport definition;
    definition.m_options1To4[1] = 1;
    CHistoryReportLineList lines;
    // The four file lines are r.txt, renamed.txt, a1.txt and b.txt. The destroyed old.txt, which
    // has a line in the full history, gets none here.
    ASSERT_EQ(Cache().GenerateHistoryReport(0, "Main", true, m_rule, definition, m_security, lines, nullptr, true), 0);
    // No own events and no destroyed lines: every repository kept has a file line.
    EXPECT_EQ(lines.GetItemTypeCount(eItemTypeFile), 4u);
    EXPECT_EQ(lines.GetHistoryReportLineAt(1)->m_events.GetCount(), 0u);
    for (unsigned int i = 1; i <= lines.GetCount(); ++i) {
        if (lines.GetHistoryReportLineAt(i)->m_nItemType == eItemTypeRepository) {
            EXPECT_EQ(lines.GetHistoryReportLineAt(i)->m_events.GetCount(), 0u);
        }
    }
}

TEST_F(ReportTree, AHiddenRepositoryIsLeftOutWithEverythingBelowIt)
{
    // A has no view permission: neither A nor A1 appears in any report.
    auto* hidden = new CGroupSecurity::CBranchSecurity("Main/A", 0, CPermissions(0));
    // Position 1 is the record for Main that SetUp added. The entry names only Main/A, so A1 can
    // be missing only because the walk does not descend below a hidden repository.
    ASSERT_TRUE(m_security.GetGroupSecurityList().FetchGroupSecurityAt(1)->AddSecurityItem(hidden));
    CHistoryReportLineList lines;
    ASSERT_EQ(Cache().CreateHistoryReport(0, "Main", m_security, m_filter, lines, true, false, nullptr), 0);
    EXPECT_EQ(RepositoryLines(lines), (std::vector<std::string>{"Main", "Main/B"}));
    CLabelReportRepoItem* root = nullptr;
    // No file in B carries REL, yet B is still expected: repositories without labeled files stay
    // in the tree.
    ASSERT_EQ(Cache().CreateLabeledFilesReport(0, "Main", "REL", m_security, root, true, nullptr), 0);
    // The caller owns the returned tree. It is wrapped before the next assertion, which could
    // leave the test early.
    std::unique_ptr<CLabelReportRepoItem> tree(root);
    ASSERT_EQ(tree->m_subRepositories.GetCount(), 1u);
    EXPECT_STREQ(tree->m_subRepositories.FetchRepoItemAt(1)->m_path.GetSafeStringPtr(), "Main/B");
}

TEST_F(ReportTree, TrendVisitsBreadthFirstAndStopsPastTheLimit)
{
    CTrendReportByUserProcessor processor(m_rule, true);
    const CSCMTrendReport definition;
    // A processor that has not been initialized is refused with 161; the same object works once
    // Init has run.
    EXPECT_EQ(Cache().GenerateTrendReport(0, "Main", true, definition, m_security, processor, nullptr, true), 161);
    ASSERT_TRUE(processor.Init());
    // Files only: one author per repository (and the renaming admin in A);
    // past three lines the walk stops after the third repository visited,
    // B, before A1.
    Cache().m_nReportSizeLimit = 3;
    // Main brings one user line, A two more (u-A and admin), which makes 3 and is not past the
    // limit. B brings the fourth, and the walk ends there.
    EXPECT_EQ(Cache().GenerateTrendReport(0, "Main", true, definition, m_security, processor, nullptr, true), 202);
    std::unique_ptr<CTrendReportLineList> result(processor.StealTrendReportLineList());
    auto& byUser = static_cast<CTrendReportByUserLineList&>(*result);
    // Finding u-B without u-A1 proves the order: a depth-first walk would have reached A1 before
    // B.
    EXPECT_NE(byUser.FindUserLine("u-B"), nullptr);
    EXPECT_EQ(byUser.FindUserLine("u-A1"), nullptr);
    // Distinct: the two check-ins of u-A's file count once.
    ASSERT_NE(byUser.FindUserLine("U-a"), nullptr);
    // This is the line just found as "U-a", so the lookup of users ignores case.
    EXPECT_EQ(byUser.FindUserLine("u-A")->GetEventCount(SCMEventCheckedIn), 1u);
}

TEST_F(ReportTree, LabeledFilesGiveTheNameAtTheLabel)
{
    CLabelReportRepoItem* root = nullptr;
    // The label was stored as "REL"; asking for "rel" shows that labels match without regard to
    // case.
    ASSERT_EQ(Cache().CreateLabeledFilesReport(0, "Main", "rel", m_security, root, true, nullptr), 0);
    std::unique_ptr<CLabelReportRepoItem> tree(root);
    ASSERT_EQ(tree->m_subRepositories.GetCount(), 2u);
    const CLabelReportRepoItem* a = tree->m_subRepositories.FetchRepoItemAt(1);
    EXPECT_STREQ(a->m_path.GetSafeStringPtr(), "Main/A");
    ASSERT_EQ(a->m_files.GetCount(), 1u);
    EXPECT_STREQ(a->m_files.FetchFileItemAt(1)->m_name.GetSafeStringPtr(), "a.txt");
    EXPECT_STREQ(a->m_files.FetchFileItemAt(1)->m_currentName.GetSafeStringPtr(), "renamed.txt");
    EXPECT_STREQ(a->m_files.FetchFileItemAt(1)->m_version.GetSafeStringPtr(), "2");
    // The root's own file, r.txt, never got the label.
    EXPECT_EQ(tree->m_files.GetCount(), 0u);

    CLabelReportRepoItem* flat = nullptr;
    // With false the report stays in the repository asked for. A1 would otherwise be listed even
    // without labeled files, as B is above.
    ASSERT_EQ(Cache().CreateLabeledFilesReport(0, "Main/A", "REL", m_security, flat, false, nullptr), 0);
    std::unique_ptr<CLabelReportRepoItem> only(flat);
    EXPECT_EQ(only->m_subRepositories.GetCount(), 0u);
    EXPECT_EQ(only->m_files.GetCount(), 1u);
}

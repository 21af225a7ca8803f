// The reports on the scenario's mainline: the history of the base branch
// lists the adds, check-ins and labels; the labeled-files report gives the
// names files had at the label; the reports write nothing, and the
// analyzer still finds the mainline clean.
#include "CacheTestSupport.h"

#include "AdvDynamicArray.h"
#include "EventTypeCount.h"
#include "HistoryReportLineList.h"
#include "LabelReportItem.h"
#include "ScenarioSecurity.h"
#include "SCMNewSecurity.h"

#include <fstream>
#include <iterator>
#include <map>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace cachetest;
namespace fs = std::filesystem;

namespace
{
// Every command enabled, no override in the mainline Main.
void AllowEverything(CSCMNewSecurity& security)
{
    AllowEverything(security, "Main");
}

// The file item named name anywhere in the tree, or null.
const CLabelReportFileItem* FindItem(const CLabelReportRepoItem& item, const char* name)
{
    for (unsigned int i = 1; i <= item.m_files.GetCount(); ++i)
        if (std::string(item.m_files.FetchFileItemAt(i)->m_name.GetSafeStringPtr()) == name)
            return item.m_files.FetchFileItemAt(i);
    for (unsigned int i = 1; i <= item.m_subRepositories.GetCount(); ++i)
        if (const CLabelReportFileItem* found = FindItem(*item.m_subRepositories.FetchRepoItemAt(i), name))
            return found;
    return nullptr;
}
}  // namespace

TEST(ReportScenario, HistoryAndLabeledFilesOnTheScenarioWriteNothing)
{
    ScratchDir dir;
    const std::string folder = dir.Path("Main");
    fs::create_directories(folder);
    CCacheScenario scenario(CKRString(folder.c_str()), CKRString("Main"), false, true);
    ASSERT_TRUE(scenario.Ok() && scenario.Play()) << scenario.FailureText();
    const auto before = FilesBelow(folder);

    CSCMNewSecurity security;
    AllowEverything(security);
    CEventFilter filter;
    filter.SetAllEventsToFilter();
    CHistoryReportLineList lines;
    ASSERT_EQ(scenario.Cache().CreateHistoryReport(0, "Main", security, filter, lines, true, false, nullptr), 0);
    unsigned int adds = 0, checkins = 0, labels = 0;
    for (unsigned int i = 1; i <= lines.GetCount(); ++i) {
        const CSCMEventList& events = lines.GetHistoryReportLineAt(i)->m_events;
        for (unsigned int e = 1; e <= events.GetCount(); ++e) {
            const short type = events.FetchSCMEventAt(e)->m_nEventType;
            adds += type == SCMEventAddedToRepository ? 1 : 0;
            checkins += type == SCMEventCheckedIn ? 1 : 0;
            labels += type == SCMEventLabeled || !events.FetchSCMEventAt(e)->m_label.IsEmpty() ? 1 : 0;
        }
    }
    // 50 files added plus 6 imported; 3 check-ins of each imported file;
    // labels at the adds, on the check-ins and by the label imports.
    EXPECT_GE(adds, 56u);
    EXPECT_GE(checkins, 18u);
    EXPECT_GE(labels, 10u);
    // The 56 files, the 26 shares made into other repositories, less the
    // destroyed text04.txt, which keeps a line of its own; the 3 files
    // the promote step brings from "Beta" into the base branch; and
    // rebased.txt, added to the base branch by the rebase step.
    EXPECT_EQ(lines.GetItemTypeCount(eItemTypeFile), 86u);

    CLabelReportRepoItem* root = nullptr;
    ASSERT_EQ(scenario.Cache().CreateLabeledFilesReport(0, "Main", "beta", security, root, true, nullptr), 0);
    std::unique_ptr<CLabelReportRepoItem> tree(root);
    const CLabelReportFileItem* list = FindItem(*tree, "list.c");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->m_currentName.GetSafeStringPtr(), "lists.c");
    EXPECT_STREQ(list->m_version.GetSafeStringPtr(), "3");
    const CLabelReportFileItem* guide = FindItem(*tree, "guide.txt");
    ASSERT_NE(guide, nullptr);
    EXPECT_STREQ(guide->m_currentName.GetSafeStringPtr(), "");

    EXPECT_TRUE(FilesBelow(folder) == before) << "a report changed the mainline's files";
    tree.reset();
    const CCacheScenario::AnalyzerRun run = scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-oanalyze.log"}, dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

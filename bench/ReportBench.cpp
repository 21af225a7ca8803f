// The reports of the repository cache: a history report over 100,000
// files (1,000 repositories of 100, made through the add operation in one
// commit, since the --large fixture has no archived history); writing and
// reading a history list of 400,000 lines; the event-path view over
// 1,000,000 events. Reports lines or events per second.
//
//   ReportBench [--benchmark_...]   (QSCM_REPORT_BENCH_DIR: the folder the
//                                     mainline is made in)
#include "BenchFolder.h"
#include "CacheScenario.h"
#include "EventTypeCount.h"
#include "HistoryReportLineList.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryFile.h"
#include "SCMNewSecurity.h"
#include "AdvDynamicArray.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
constexpr int kRepositories = 1000;
constexpr int kFilesPerRepository = 100;

struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_REPORT_BENCH_DIR", "reportbench") {}
};

// The mainline of 100,000 added files, made once for the process.
struct AddedTree
{
    // Declared before scenario because the scenario is given its path, and because members are
    // destroyed in reverse order: the scenario goes first, then its folder.
    Folder folder;
    std::unique_ptr<CCacheScenario> scenario;
    bool ok = false;

    AddedTree()
    {
        scenario = std::make_unique<CCacheScenario>(CKRString(folder.Path().c_str()));
        ok = scenario->Ok();
        // ok guards each step, so the first failure ends both loops and is still there for the
        // benchmark to report.
        for (int r = 0; ok && r < kRepositories; ++r)
            ok = scenario->AddRepository("Main", ("dir" + std::to_string(r)).c_str());
        // One session is passed to each add and committed once after the loop, which makes the
        // whole tree a single commit.
        CRepositoryCacheCommitSession session("bench", &scenario->Cache());
        for (int i = 0; ok && i < kRepositories * kFilesPerRepository; ++i) {
            const std::string text = "file " + std::to_string(i) + "\n";
            CKRMemFile contents;
            contents.OpenReadWriteCreate();
            contents.Write(text.data(), static_cast<unsigned int>(text.size()));
            contents.Close();
            CRepositoryFile result;
            int archiveCode = 0;
            // Integer division puts 100 consecutive files in each repository: file 250 goes to
            // Main/dir2 as file250.txt. The number is not restarted per repository, so file names
            // are unique in the whole tree.
            const std::string path = "Main/dir" + std::to_string(i / kFilesPerRepository);
            const std::string name = "file" + std::to_string(i) + ".txt";
            ok = scenario->Cache().AddFileToRepository(
                     path.c_str(), 0, name.c_str(), eSCMFileTypeText, "bench", "", scenario->m_options, contents,
                     scenario->m_fileDate, 0, 0, "", false, result, nullptr, false, eEOLFormatUnix, archiveCode,
                     &session, nullptr, nullptr, scenario->m_workflows, scenario->m_customFields,
                     scenario->m_customValues, "", false, 0) == 0;
        }
        // Commits only when each add returned 0; a failed add leaves ok false and skips the
        // commit.
        ok = ok && session.CommitPendingChanges(nullptr);
    }
};

// Enables the commands 1 to kCommandCount and adds a group record for "Main", the same path the
// report is asked for. The record is made with new and handed to the security's list.
void AllowEverything(CSCMNewSecurity& security)
{
    CAdvDynamicArray every(4);
    for (uint32_t command = 1; command <= CSCMSecurity::kCommandCount; ++command)
        every.AddItemIfUnique(&command);
    security.MergeEnabledCmdsWithOR(every);
    auto* record = new CGroupSecurity;
    record->m_strBaseRepositoryName = "Main";
    security.GetGroupSecurityList().AddGroupSecurity(record);
}

void BM_HistoryReportOf100000AddedFiles(benchmark::State& state)
{
    // Set before the tree is made, so that log records written while making it are dropped as
    // well.
    SetLogSink([](const KRLogRecord&) {});
    // Made when this function is first entered, before the timed loop starts, and kept until the
    // process ends.
    static AddedTree tree;
    if (!tree.ok) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    CSCMNewSecurity security;
    AllowEverything(security);
    CEventFilter filter;
    filter.SetAllEventsToFilter();
    size_t lines = 0;
    for (auto _ : state) {
        CHistoryReportLineList list;
        if (tree.scenario->Cache().CreateHistoryReport(0, "Main", security, filter, list, true, false, nullptr) != 0) {
            state.SkipWithError("the report failed");
            break;
        }
        // Adds up the lines of all iterations; kIsRate then divides the sum by the measured time,
        // so 100,000 lines in 2 seconds would show as 50,000 per second.
        lines += list.GetCount();
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryReportOf100000AddedFiles)->Unit(benchmark::kSecond)->Iterations(1);

// lineCount file lines of eventsPerLine check-ins each.
std::unique_ptr<CHistoryReportLineList> MadeLines(unsigned int lineCount, unsigned int eventsPerLine)
{
    auto lines = std::make_unique<CHistoryReportLineList>();
    for (unsigned int i = 0; i < lineCount; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        CHistoryReportLine* line = lines->AddFileTypeLine(name.c_str(), ("Main/dir/" + name).c_str(), 1);
        for (unsigned int e = 0; e < eventsPerLine; ++e) {
            CSCMEvent* event = CSCMEvent::ConstructEventOfType(SCMEventCheckedIn);
            event->m_author = "bench";
            event->m_date = CVKDateTime(2009, 1 + (i + e) % 12, 1 + (i * 7 + e) % 28, 12, 0, 0);
            line->m_events.AddSCMEventToList(event, false);
        }
    }
    return lines;
}

void BM_WriteAndRead400000Lines(benchmark::State& state)
{
    const auto lines = MadeLines(400000, 1);
    for (auto _ : state) {
        CKRReqBuffer buffer;
        lines->WriteToReqBuffer(buffer);
        // Reading has to start right behind the header, not at the position the writing left.
        buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
        // The factory returns a new object, owned here and freed at the end of the iteration, or
        // null when the buffer does not hold a readable list.
        std::unique_ptr<CReportLineList> back(CReportLineList::CreateReportLineListObj(eReportLineListHistory, buffer));
        if (!back) {
            state.SkipWithError("the list did not read back");
            break;
        }
    }
    // The 400000 repeats the count given to MadeLines above; change both together, or the rate is
    // wrong.
    state.counters["lines_per_s"] =
        benchmark::Counter(400000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteAndRead400000Lines)->Unit(benchmark::kMillisecond);

void BM_EventPathViewOf1000000Events(benchmark::State& state)
{
    // 100,000 lines of 10 events give the 1,000,000 events that the counter below takes as fixed.
    // The view gets a plain pointer to these lines, so they are declared outside the loop and
    // outlive it.
    const auto lines = MadeLines(100000, 10);
    const eSortField field = state.range(0) == 0 ? eSortFieldByLine : eSortFieldByDate;
    for (auto _ : state) {
        CEventPathRelationList view(lines.get(), false, field, eSortOrderReverse);
        if (!view.Initialize()) {
            state.SkipWithError("Initialize failed");
            break;
        }
    }
    state.counters["events_per_s"] =
        benchmark::Counter(1000000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Argument 0 sorts by line and 1 by date, both in reverse order.
BENCHMARK(BM_EventPathViewOf1000000Events)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

// File lists, labels and branch differences of a large branch: a mainline
// of 90,000 small text files over 900 repositories, each file added
// through the cache's add operation (one commit per repository), and a
// branch "Copy" of the whole base branch. Times a recursive listing of
// the base branch (entries/s), a recursive label of it (files/s: every
// archive's revision record is rewritten; the pass pauses a second after
// each 10-second slice, as it does for other threads), and the
// difference of the two branches taken slice by slice (records/s). The
// mainline is made once, outside the timing.
//
//   CacheListLabelBench [--benchmark_...]   (QSCM_CACHE_LIST_BENCH_DIR: the
//                                             folder the mainline is made in;
//                                             /dev/shm when unset)
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryFile.h"
#include "SCMBranchDiffResults.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "ScenarioSecurity.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
// Measures listing, labelling and branch comparison on one large mainline that all three
// benchmarks share. The first benchmark to run builds it: repositories and files first, then the
// branch, so that the branch covers them all. Each benchmark checks that the build succeeded
// before it starts its loop, which keeps the building time out of the results. The library times
// the whole loop body here, including the construction and destruction of the result lists. Labels
// are not removed again, so a benchmark that runs after the label pass works on a labelled
// mainline.
constexpr int kRepositories = 900;
constexpr int kFilesPerRepository = 100;
constexpr int kFiles = kRepositories * kFilesPerRepository;

std::string Contents(int file)
{
    return "file " + std::to_string(file) + " of the list and label benchmark\n";
}

// The mainline, made on first use and removed at exit.
class LargeMainline
{
public:
    LargeMainline()
    {
        // Log records are dropped from here on, so that writing them slows neither the build nor
        // the timed calls.
        SetLogSink([](const KRLogRecord&) {});
        const char* parent = std::getenv("QSCM_CACHE_LIST_BENCH_DIR");
        std::string pattern = std::string(parent != nullptr ? parent : "/dev/shm") + "/cachelistbenchXXXXXX";
        // On failure the folder name stays empty and m_ok stays false, which the destructor and
        // the benchmarks rely on.
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        m_folder = pattern;
        m_scenario = std::make_unique<CCacheScenario>(CKRString(m_folder.c_str()));
        AllowEverything(m_security, CKRString("Main"));
        // The order matters: the branch is added last, when all files are committed, and each step
        // is skipped if the one before it failed.
        m_ok = m_scenario->Ok() && AddFiles() && m_scenario->AddBranch("Copy", "Main");
        // The ID is looked up just once the branch exists; until then m_copy keeps its initial 0.
        if (m_ok)
            m_copy = m_scenario->BranchID("Copy");
    }
    ~LargeMainline()
    {
        // The cache must be gone before its files are deleted. An empty m_folder means that no
        // folder was made, so there is nothing to remove.
        m_scenario.reset();
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    bool Ok() const { return m_ok; }
    CRepositoryCache& Cache() { return m_scenario->Cache(); }
    const CSCMNewSecurity& Security() const { return m_security; }
    uint32_t Copy() const { return m_copy; }

private:
    // Calls the cache's add operation directly, with a new session for each repository, so that
    // one commit covers 100 files and no session has to hold all 90,000. The first failing step
    // ends the build.
    bool AddFiles()
    {
        CCacheScenario& s = *m_scenario;
        for (int r = 0; r < kRepositories; ++r) {
            const std::string path = "Main/d" + std::to_string(r);
            if (!s.AddRepository("Main", ("d" + std::to_string(r)).c_str()))
                return false;
            CRepositoryCacheCommitSession session("bench", &s.Cache());
            for (int f = 0; f < kFilesPerRepository; ++f) {
                // File numbers run on across repositories, so names are unique in the whole tree:
                // r = 12 and f = 34 give Main/d12/file1234.txt, and the last file is 899 * 100 +
                // 99 = 89999.
                const int file = r * kFilesPerRepository + f;
                const std::string text = Contents(file);
                CKRMemFile contents;
                contents.OpenReadWriteCreate();
                contents.Write(text.data(), static_cast<unsigned int>(text.size()));
                contents.Close();
                CRepositoryFile result;
                int archiveCode = 0;
                const std::string name = "file" + std::to_string(file) + ".txt";
                if (s.Cache().AddFileToRepository(path.c_str(), 0, name.c_str(), eSCMFileTypeText, "bench", "",
                                                  s.m_options, contents, s.m_fileDate, 0, 0, "", false, result,
                                                  nullptr, false, eEOLFormatUnix, archiveCode, &session, nullptr,
                                                  nullptr, s.m_workflows, s.m_customFields, s.m_customValues, "",
                                                  false, 0) != 0)
                    return false;
            }
            // Nothing is left pending when the session goes out of scope at the end of this pass
            // of the loop.
            if (!session.CommitPendingChanges(nullptr))
                return false;
        }
        return true;
    }

    std::string m_folder;
    std::unique_ptr<CCacheScenario> m_scenario;
    CSCMNewSecurity m_security;
    uint32_t m_copy = 0;
    bool m_ok = false;
};

LargeMainline& Mainline()
{
    static LargeMainline mainline;
    return mainline;
}

void BM_RecursiveList(benchmark::State& state)
{
    LargeMainline& m = Mainline();
    if (!m.Ok()) {
        state.SkipWithError("the mainline could not be made");
        return;
    }
    const CKRStringList none;
    size_t entries = 0;
    for (auto _ : state) {
        // A new list for each iteration, so that the count is that of one listing and not a
        // running sum.
        CSCMFileList list;
        if (m.Cache().GetSCMFileList("Main", "", 0, true, none, false, false, false, "", CVKDateTime(), 0, false,
                                     list, m.Security(), none, false, false) != 0) {
            state.SkipWithError("the listing failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
        entries = list.GetCount();
    }
    state.counters["entries"] = static_cast<double>(entries);
    // A rate counter divides its value by the measured time, so the value must be the work of all
    // iterations: 90,000 entries listed 4 times would count as 360,000.
    state.counters["entries_per_s"] = benchmark::Counter(
        static_cast<double>(entries) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecursiveList)->Unit(benchmark::kMillisecond);

void BM_RecursiveLabel(benchmark::State& state)
{
    LargeMainline& m = Mainline();
    if (!m.Ok()) {
        state.SkipWithError("the mainline could not be made");
        return;
    }
    CKRStringList names;
    names.AddStringToList("/");
    int number = 0;
    for (auto _ : state) {
        // Each iteration sets a label of its own, BENCH_1, then BENCH_2, so that no pass repeats a
        // label set by an earlier one in the same run.
        const std::string label = "BENCH_" + std::to_string(++number);
        if (m.Cache().LabelFileOrSubRepository("Main", 0, names, "", 1, 0, label.c_str(), "bench", "", nullptr, "",
                                               m.Security()) != 0) {
            state.SkipWithError("the label failed");
            break;
        }
    }
    // The count comes from the constant kFiles, as the call gives back just a status.
    state.counters["files_per_s"] = benchmark::Counter(
        static_cast<double>(kFiles) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecursiveLabel)->Unit(benchmark::kSecond)->Iterations(1);

void BM_BranchDifference(benchmark::State& state)
{
    LargeMainline& m = Mainline();
    if (!m.Ok()) {
        state.SkipWithError("the mainline could not be made");
        return;
    }
    size_t records = 0, slices = 0;
    for (auto _ : state) {
        CSCMBranchDiffResultsList results;
        unsigned long done = 0, total = 0;
        // These variables live outside the slice loop because resume carries the position from one
        // call to the next. It starts empty for a new comparison, and an empty value after a call
        // means that the last slice is done.
        CKRString resume, message;
        // Reset for each iteration, so that the counter shows the slices of one comparison.
        slices = 0;
        do {
            ++slices;
            if (m.Cache().GetBranchDiffResultsList(0, m.Copy(), "Main", 1, m.Security(), 1, results, done, total,
                                                   resume, message, nullptr) != 0) {
                state.SkipWithError("the comparison failed");
                // A return is needed here, since a break would leave just the inner slice loop.
                return;
            }
        } while (!resume.IsEmpty());
        // Counted after the last slice, from the one list that was passed to every call of this
        // comparison.
        records = results.GetCount();
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["slices"] = static_cast<double>(slices);
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(records) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BranchDifference)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

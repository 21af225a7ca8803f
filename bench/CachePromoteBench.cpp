// Promoting a baseline branch whose 10,000 files (in repositories of 100,
// 1,000 or 10,000 files) all changed into its parent, the base branch:
// first as a preview, then for real. Reports files per second of each and
// the cost of each promoted file.
//
//   CachePromoteBench [--benchmark_...]   (QSCM_CACHE_PROMOTE_BENCH_DIR: the
//                                           folder the mainline is made in)
#include "BenchFolder.h"
#include "CacheBenchTree.h"
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "RepositoryCacheCommitSession.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "AdvDynamicArray.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
// Measures promoting a branch in which every file has changed, once as a preview and once for
// real, for several repository sizes. Each iteration builds its own mainline, because a real
// promotion changes the base branch and can't be repeated on the same tree. The preview has to run
// first, while the changes are still waiting to be promoted. Both runs go through one lambda with
// the same arguments apart from the preview flag and the result containers, so their times and
// result counts can be compared.
constexpr int kFiles = 10000;

struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_CACHE_PROMOTE_BENCH_DIR", "cachepromotebench") {}
};

// The files in the base branch (one commit), the baseline "B", and a new
// version of every file in "B".
bool MakeChangedBranch(CCacheScenario& scenario, int perRepository, uint32_t& branch)
{
    // The order makes the changes exist in the branch alone: the files are added to the base, the
    // branch is made from them, and just then are new versions checked in.
    if (!AddBenchTree(scenario, kFiles, perRepository))
        return false;
    if (!scenario.AddBranch("B", "Main"))
        return false;
    // Set before the loop because each check-in below names this branch; the caller later promotes
    // the same ID.
    branch = scenario.BranchID("B");
    const CVKDateTime date(kDateTimeNowGMT);
    for (int i = 0; i < kFiles; ++i) {
        // perRepository must be the value the tree was built with, or the paths would not match
        // the files that were added.
        const std::string path = BenchTreeFile(i, perRepository);
        if (!scenario.ImportCheckin(path.c_str(), "changed " + std::to_string(i) + "\n", date, "admin", CKRString(),
                                    0, branch))
            return false;
    }
    return true;
}

void BM_Promote10000ChangedFiles(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const int perRepository = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Declared before the scenario and so destroyed after it, because the scenario keeps its
        // files in this folder.
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        uint32_t branch = 0;
        if (!scenario.Ok() || !MakeChangedBranch(scenario, perRepository, branch)) {
            state.SkipWithError("setup failed");
            return;
        }
        CSCMNewSecurity security;
        CCacheScenario::GrantAll(security, "Main");
        const auto promote = [&](bool preview, CSCMFileList& sourceList, CSCMFileList& targetList,
                                 CAdvDynamicArray& classes, CAdvDynamicArray& details) {
            return scenario.Cache().PromoteSCMBranch(branch, 0xFFFFFFFF, preview ? 1 : 0, 0, false, "admin", "",
                                                     scenario.m_options, sourceList, targetList, classes, details,
                                                     nullptr, security, scenario.m_workflows,
                                                     scenario.m_customFields);
        };
        CSCMFileList previewSource, previewTarget, realSource, realTarget;
        CAdvDynamicArray previewClasses(4), previewDetails(4), realClasses(4), realDetails(4);
        // Starts at a failure value, so that only a status really returned by the call can pass
        // the check below.
        int previewStatus = -1, realStatus = -1;
        const double preview =
            TimedSeconds([&] { previewStatus = promote(true, previewSource, previewTarget, previewClasses, previewDetails); });
        const double real = TimedSeconds([&] { realStatus = promote(false, realSource, realTarget, realClasses, realDetails); });
        // Beyond the two statuses, the real run must give one result for each of the 10,000 files
        // and the preview must have given equally many. Otherwise the rates would describe less
        // work than they claim.
        if (previewStatus != 0 || realStatus != 0 || realClasses.GetCount() != static_cast<unsigned int>(kFiles) ||
            previewClasses.GetCount() != realClasses.GetCount()) {
            state.SkipWithError(("promote failed: " + std::to_string(previewStatus) + " / " +
                                 std::to_string(realStatus) + ", " + std::to_string(realClasses.GetCount()) +
                                 " results")
                                    .c_str());
            return;
        }
        // The iteration time is the sum of both runs; the counters split it. If the real run takes
        // 2 seconds, that is 5,000 files per second, or 200 microseconds per file.
        state.SetIterationTime(preview + real);
        state.counters["preview_files_per_s"] = kFiles / preview;
        state.counters["promoted_files_per_s"] = kFiles / real;
        state.counters["promote_us_per_file"] = real * 1e6 / kFiles;
    }
}
BENCHMARK(BM_Promote10000ChangedFiles)->Apply(BenchRepositorySizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();

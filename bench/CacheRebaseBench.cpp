// Rebase of a branch of 10,000 files (in repositories of 100, 1,000 or
// 10,000 files) whose parent changed half of them since the branch was
// made: previewed, then carried out. Reports files per second and the cost
// of each changed file (the real run includes the designed one-second
// pauses after every 4 seconds of held locks).
//
//   CacheRebaseBench [--benchmark_...]   (QSCM_CACHE_REBASE_BENCH_DIR: the
//                                          folder the mainline is made in)
#include "AdvDynamicArray.h"
#include "BenchFolder.h"
#include "CacheBenchTree.h"
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "RepositoryCacheCommitSession.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
constexpr int kFiles = 10000;

struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_CACHE_REBASE_BENCH_DIR", "cacherebasebench") {}
};

// The tree, the baseline "Child" of the whole mainline, and a new version
// of every second file in the parent.
bool Prepare(CCacheScenario& scenario, int perRepository)
{
    if (!AddBenchTree(scenario, kFiles, perRepository))
        return false;
    if (!scenario.AddBranch("Child", "Main"))
        return false;
    for (int i = 0; i < kFiles; i += 2) {
        const CKRString path(BenchTreeFile(i, perRepository).c_str());
        if (!scenario.Checkout(path, "admin") ||
            !scenario.Checkin(path, "admin", "file " + std::to_string(i) + " changed\n"))
            return false;
    }
    return true;
}

int Rebase(CCacheScenario& scenario, const CSCMNewSecurity& security, bool preview, unsigned int& reported)
{
    CSCMFileList sources;
    CSCMFileList targets;
    CAdvDynamicArray classes(4);
    CAdvDynamicArray details(4);
    const int status = scenario.Cache().RebaseSCMBranch(
        scenario.BranchID("Child"), CKRString(), CVKDateTime(), CKRString(), 0, preview ? 1 : 0, 0, false, "admin",
        "bench", sources, targets, classes, details, nullptr, security, scenario.m_workflows, scenario.m_customFields);
    reported = classes.GetCount();
    return status;
}

void BM_Rebase10000FilesHalfChanged(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const int perRepository = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        if (!scenario.Ok() || !Prepare(scenario, perRepository)) {
            state.SkipWithError(("setup failed: " + scenario.FailureText()).c_str());
            return;
        }
        CSCMNewSecurity security;
        CCacheScenario::GrantAll(security, "Main");
        unsigned int previewed = 0;
        unsigned int rebased = 0;
        int previewStatus = -1;
        int status = -1;
        const double preview = TimedSeconds([&] { previewStatus = Rebase(scenario, security, true, previewed); });
        const double real = TimedSeconds([&] { status = Rebase(scenario, security, false, rebased); });
        if (previewStatus != 0 || status != 0 || previewed != kFiles / 2 || rebased != kFiles / 2) {
            state.SkipWithError(("rebase failed: " + std::to_string(previewStatus) + " " + std::to_string(status) +
                                 " " + std::to_string(previewed) + " " + std::to_string(rebased))
                                    .c_str());
            return;
        }
        state.SetIterationTime(preview + real);
        state.counters["preview_files_per_s"] = kFiles / preview;
        state.counters["rebase_files_per_s"] = kFiles / real;
        state.counters["preview_s"] = preview;
        state.counters["rebase_s"] = real;
        state.counters["rebase_us_per_changed_file"] = real * 1e6 / (kFiles / 2);
    }
}
BENCHMARK(BM_Rebase10000FilesHalfChanged)->Apply(BenchRepositorySizes)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();

// Removing and bringing back a repository of 10,000 files (100
// sub-repositories of 100 files) through the repository cache, each with
// everything below it in one commit; and sharing a repository of 1,000
// files into another one. Reports files per second.
//
//   CacheRemoveShareBench [--benchmark_...]   (QSCM_CACHE_REMOVE_BENCH_DIR:
//                                               the folder the mainlines are
//                                               made in)
#include "BenchFolder.h"
#include "CacheBenchTree.h"
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "KRStringList.h"
#include "RepositoryCacheCommitSession.h"
#include "SCMNewSecurity.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// Both benchmarks build a new tree in a fresh scratch folder on each pass, time just the cache
// operations with TimedSeconds, and report those seconds through SetIterationTime. Building and
// clearing up the tree therefore stay out of the figures. A failed setup or operation ends the
// benchmark with an error instead of a rate.
struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_CACHE_REMOVE_BENCH_DIR", "cacheremovebench") {}
};

void BM_RemoveAndBringBack10000Files(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    constexpr int kFiles = 10000;
    for (auto _ : state) {
        Folder folder;
        // Declared after folder, so it is destroyed first, while the directory it works in still
        // exists.
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        if (!scenario.Ok() || !AddBenchTree(scenario, kFiles)) {
            state.SkipWithError("setup failed");
            return;
        }
        bool ok = true;
        const double removal = TimedSeconds([&] { ok = scenario.Delete("Main/top", false, true); });
        // Undelete stands left of && so that it runs even after a failed removal; "&& ok" then
        // keeps that earlier failure from being overwritten.
        const double back = TimedSeconds([&] { ok = scenario.Undelete("Main/top", true) && ok; });
        if (!ok) {
            state.SkipWithError(scenario.FailureText().c_str());
            return;
        }
        state.SetIterationTime(removal + back);
        // The divisor is a double, so the rate keeps its fraction: 10,000 files in 4 s give 2,500
        // per second.
        state.counters["removed_files_per_s"] = kFiles / removal;
        state.counters["brought_back_files_per_s"] = kFiles / back;
    }
}
// UseManualTime makes the library take the SetIterationTime value; Iterations(1) stops it from
// repeating the costly setup to reach a minimum time.
BENCHMARK(BM_RemoveAndBringBack10000Files)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_Share1000Files(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    constexpr int kFiles = 1000;
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        // The receiving repository "other" is added here, so its creation is not part of the timed
        // share.
        if (!scenario.Ok() || !AddBenchTree(scenario, kFiles) || !scenario.AddRepository("Main", "other")) {
            state.SkipWithError("setup failed");
            return;
        }
        bool ok = true;
        const double seconds = TimedSeconds([&] { ok = scenario.Share("Main/top", "Main/other/top", {}, true); });
        if (!ok) {
            state.SkipWithError(scenario.FailureText().c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["shared_files_per_s"] = kFiles / seconds;
    }
}
BENCHMARK(BM_Share1000Files)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();

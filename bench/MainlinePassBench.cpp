// The analyzer's mainline pass (analyze mode) over a generated mainline of
// 10,000 files with 10 revisions each (100,000 revisions) in 100
// repositories, written once by the fixture builder in a child process (so
// that building it does not count toward this process's memory). Reports
// files per second and the process's peak resident memory.
//
//   MainlinePassBench [--benchmark_...]   (QSCM_PASS_BENCH_DIR: reuse a folder
//                                          made by qscmmkfixture --large)
#include "GeneratedMainline.h"
#include "KRLogSink.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{
constexpr unsigned int kRepositories = 100;
constexpr unsigned int kFiles = 10000;
constexpr unsigned int kVersionsPerFile = 10;

const GeneratedMainline& Mainline()
{
    static GeneratedMainline mainline("QSCM_PASS_BENCH_DIR", kRepositories, kFiles, kVersionsPerFile);
    return mainline;
}

void BM_AnalyzeMainline(benchmark::State& state)
{
    const CKRString folder(Mainline().Path().c_str());
    SetLogSink([](const KRLogRecord&) {});
    int result = 0;
    for (auto _ : state) {
        CSCMAnalyzer engine;
        engine.m_bFullLabelScan = false;
        if (engine.SetDBDirectory(folder, nullptr) != 0) {
            state.SkipWithError("not a mainline");
            break;
        }
        result = engine.AnalyzeDB(false, nullptr, nullptr);
    }
    if (result != 0)
        state.SkipWithError("the pass found problems in the generated mainline");
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
    state.counters["files"] = kFiles;
    state.counters["revisions"] = kFiles * kVersionsPerFile;
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_AnalyzeMainline)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();

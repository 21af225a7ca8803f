// Opening and loading a large mainline into a repository cache: 100,000
// files across 1,000 repositories, written once by the fixture builder in a
// child process (so that building it does not count toward this process's
// memory). Reports the load time, the heap the loaded cache holds and the
// process's peak resident memory.
//
//   CacheLoadBench [--benchmark_...]   (QSCM_CACHE_BENCH_DIR: reuse a folder
//                                        made by qscmmkfixture --large)
#include "GeneratedMainline.h"
#include "KRLogSink.h"
#include "RepositoryCache.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <memory>

namespace
{
constexpr unsigned int kRepositories = 1000;
constexpr unsigned int kFiles = 100000;

const GeneratedMainline& Mainline()
{
    static GeneratedMainline mainline("QSCM_CACHE_BENCH_DIR", kRepositories, kFiles, 3);
    return mainline;
}

unsigned int CountFiles(const CRepositoryObj& node, unsigned int& repositories)
{
    ++repositories;
    unsigned int files = node.m_files.GetCount();
    for (unsigned int i = 1; i <= node.m_subRepositories.GetCount(); ++i)
        files += CountFiles(*node.m_subRepositories.FetchRepositoryObjAt(i), repositories);
    return files;
}

void BM_LoadLargeMainline(benchmark::State& state)
{
    const CKRString folder(Mainline().Path().c_str());
    SetLogSink([](const KRLogRecord&) {});
    size_t heldBytes = 0;
    unsigned int files = 0;
    unsigned int repositories = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = mallinfo2().uordblks;
        auto cache = std::make_unique<CRepositoryCache>();
        state.ResumeTiming();
        const bool loaded = cache->Initialize(1, "Main", folder, "", nullptr, nullptr);
        state.PauseTiming();
        if (!loaded) {
            state.SkipWithError("the cache did not load");
            break;
        }
        heldBytes = mallinfo2().uordblks - before;
        repositories = 0;
        files = CountFiles(cache->m_baseBranchRoot, repositories);
        cache.reset();
        state.ResumeTiming();
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["files"] = files;
    state.counters["repositories"] = repositories;
    state.counters["cache_MB"] = static_cast<double>(heldBytes) / (1024.0 * 1024.0);
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadLargeMainline)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();

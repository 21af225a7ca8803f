// Making a branch of a large tree through the repository cache: a baseline
// of the whole base branch of a mainline of 100,000 files across 1,000
// repositories (the fixture builder's large mainline: version records, no
// archives), as the parent is now and as it was at a date after its
// versions (which adds the rename corrections of a dated branch). Each
// iteration copies, caches and writes the whole tree and its events; the
// branch is destroyed again outside the timing. Reports the time per
// branch, the heap the new tree holds in the cache and the process's peak
// resident memory; run each benchmark in a process of its own
// (--benchmark_filter) for its own peak, and CacheLoadBench beside it for
// the ratio to loading the same mainline.
//
//   CacheBranchBench [--benchmark_...]   (QSCM_CACHE_BENCH_DIR: a folder made
//                                          by qscmmkfixture --large, which the
//                                          branches are added to)
#include "GeneratedMainline.h"
#include "KRLogSink.h"
#include "RepositoryCache.h"
#include "SCMCustomFieldList.h"
#include "SCMWorkflow.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <memory>
#include <string>

namespace
{
constexpr unsigned int kRepositories = 1000;
constexpr unsigned int kFiles = 100000;

const GeneratedMainline& Mainline()
{
    static GeneratedMainline mainline("QSCM_CACHE_BENCH_DIR", kRepositories, kFiles, 3);
    return mainline;
}

void BranchOfTheWholeTree(benchmark::State& state, bool atDate)
{
    SetLogSink([](const KRLogRecord&) {});
    const CKRString folder(Mainline().Path().c_str());
    auto cache = std::make_unique<CRepositoryCache>();
    if (!cache->Initialize(1, "Main", folder, "", nullptr, nullptr)) {
        state.SkipWithError("the cache did not load");
        return;
    }
    CSCMWorkflowList workflows;
    CSCMCustomFieldList fields;
    CVKDateTime date;
    if (atDate) {
        date = cache->FindSCMBranchByID(0)->m_dtCreated;
        date.IncrementByMinutes(60);
    }
    size_t heldBytes = 0;
    int number = 0;
    for (auto _ : state) {
        const CKRString name(("bench " + std::to_string(++number)).c_str());
        const size_t before = mallinfo2().uordblks;
        const int result = cache->AddSCMBranch(name, eBranchTypeBaseline, 0, 0, "Main", date, "", 0, false, "bench",
                                               "", nullptr, workflows, eBranchCFOptionKeepValues, fields);
        state.PauseTiming();
        if (result != 0) {
            state.SkipWithError(("AddSCMBranch gave " + std::to_string(result)).c_str());
            break;
        }
        heldBytes = mallinfo2().uordblks - before;
        const CSCMBranch* branch = cache->FindSCMBranchByName(name, 0, false, false);
        cache->DeleteSCMBranch(branch->m_nDBRecordID, "", 1, "bench");
        state.ResumeTiming();
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["files"] = kFiles;
    state.counters["branch_MB"] = static_cast<double>(heldBytes) / (1024.0 * 1024.0);
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BranchNow(benchmark::State& state)
{
    BranchOfTheWholeTree(state, false);
}
void BM_BranchAtDate(benchmark::State& state)
{
    BranchOfTheWholeTree(state, true);
}
BENCHMARK(BM_BranchNow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BranchAtDate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace

BENCHMARK_MAIN();

// Appends to one event file: N events written one at a time by
// CRepositoryDatabase::WriteSCMEventInfoToFile (each opens the file, finds
// the end of its records, appends and closes), N = 1,000 and 10,000, on a
// new file per run. Linear time shows as the same time per append at both
// sizes.
#include "KRLogSink.h"
#include "RepositoryDatabase.h"
#include "SCMEvent.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace
{

void BM_AppendEvents(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    char pattern[] = "/tmp/qscm_event_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string folder = pattern;
    const CKRString path((folder + "/aaaaaaaa_event.rpo").c_str());
    const CKRString owner("file.c");
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(SCMEventCheckedIn));
    event->m_version = "12";
    event->m_comment = "a comment of an ordinary length for a check-in";
    event->m_author = "ann";
    const int64_t appends = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.GetSafeStringPtr());
        state.ResumeTiming();
        for (int64_t i = 0; i < appends; ++i) {
            if (!CRepositoryDatabase::WriteSCMEventInfoToFile(path, owner, *event, false)) {
                state.SkipWithError("an append failed");
                break;
            }
        }
    }
    std::filesystem::remove_all(folder);
    // Appends per second: the same at both sizes when an append's cost does
    // not grow with the records before it.
    state.SetItemsProcessed(state.iterations() * appends);
}

}  // namespace

BENCHMARK(BM_AppendEvents)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

// The archive directory conflict repair of a generated mainline: branch
// "Dev"'s copy of Main/src uses a stray archive directory holding 200
// archived files of 10 revisions each, all of which Main/src's own
// directory holds too (with 10 revisions of its own). Each iteration
// repairs a fresh copy of the generated mainline (the copy is not timed):
// the whole mainline pass, whose work here is the merge, retrieving every
// stray revision, appending it to the target's file, reading it back and
// renumbering the records. The counter "revisions/s" is stray revisions
// merged per second of wall-clock time, "fsync/revision" the syncs of
// files and folders per merged revision.
//
// The mainline is generated once per process, before the first timed
// iteration (PristineMainline.h; the folder QSCM_MERGE_BENCH_MAINLINE names
// keeps it).
#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "MainlineFixtureBuilder.h"
#include "PristineMainline.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kFiles = 200;
constexpr unsigned int kRevisions = 10;

bool Generate(const std::string& folder)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < kFiles; ++i)
        names.push_back("file" + std::to_string(i) + ".txt");
    std::vector<CMainlineFixtureBuilder::StrayDirectoryFile> files;
    for (const std::string& name : names)
        files.push_back({name.c_str(), kRevisions, kRevisions});
    CVKDateTime when;
    when.SetDateTime(2007, 3, 1, 12, 30, 0);
    return CMainlineFixtureBuilder::WriteStrayArchiveDirSample(CKRString(folder.c_str()), "Bench", when, files, false);
}

// The generated mainline, made on first use.
const PristineMainline& Pristine()
{
    static const PristineMainline mainline("QSCM_MERGE_BENCH_MAINLINE", "qscm-merge-bench", Generate);
    return mainline;
}

void BM_ArchiveDirectoryMerge(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const PristineMainline& pristine = Pristine();  // generated here, outside the timed loop
    uint64_t syncs = 0;
    for (auto _ : state) {
        CSCMAnalyzer engine;
        if (!pristine.StartOnFreshCopy(state, engine))
            return;
        const uint64_t before = CKRFileFaults::Count(CKRFileFaults::kSync);
        if (engine.AnalyzeDB(true, nullptr, nullptr) != 0 || engine.m_nArchiveConflictProblems != 1)
            state.SkipWithError("the repair did not merge the stray directory");
        syncs += CKRFileFaults::Count(CKRFileFaults::kSync) - before;
    }
    const double revisions =
        static_cast<double>(kFiles) * static_cast<double>(kRevisions) * static_cast<double>(state.iterations());
    state.counters["revisions/s"] = benchmark::Counter(revisions, benchmark::Counter::kIsRate);
    state.counters["fsync/revision"] = static_cast<double>(syncs) / revisions;
}

}  // namespace

BENCHMARK(BM_ArchiveDirectoryMerge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();

// The compact run over a generated mainline: 1,000 archived files of 20
// revisions each in the root repository, of which the base branch records
// the first 10, so that every file has 10 versions no branch references.
// Each iteration compacts a fresh copy of the generated mainline (the copy
// is not timed); the counter "files/s" is archived files compacted per
// second of wall-clock time (the purge waits on the disk, not the CPU),
// "fsync/file" the syncs of files and folders per purged file (every
// file of the sample loses versions). Analyze-only is timed beside the
// real run.
//
// The mainline is generated once per process, before the first timed
// iteration (PristineMainline.h; the folder QSCM_COMPACT_BENCH_MAINLINE
// names keeps it), which takes a while: every revision goes through the
// archive's own save path.
#include "FixtureArchives.h"
#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "PristineMainline.h"
#include "RepositoryDatabase.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kRevisions = 20;
constexpr int kReferenced = 10;

bool Generate(const std::string& folder)
{
    const CKRString mainline(folder.c_str());
    if (!CRepositoryDatabase::CreateRepositoryWithDefaults(mainline, "Bench", CKRString(), "bench", nullptr, false))
        return false;
    CRepositoryDatabase db;
    CRepositoryObj root;
    if (!fixture::OpenMainlineRoot(mainline, db, root))
        return false;
    CSCMArchiveObjMgr manager(mainline, CKRString(), false, false);
    CVKDateTime when;
    when.SetDateTime(2007, 3, 1, 12, 30, 0);
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i)
        names.push_back("file" + std::to_string(i) + ".txt");
    for (const std::string& name : names) {
        const fixture::FixtureFile entry{name.c_str(), kRevisions, false};
        if (!fixture::ArchiveOneFile(db, manager, root, entry, "bench", when))
            return false;
        CRepositoryFile* file = root.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(name.c_str()));
        int kept = 0;
        fixture::KeepVersionRecords(*file, [&kept](const std::string&) { return kept++ < kReferenced; });
    }
    return db.WriteRepositoryObj(root, false, false);
}

// The generated mainline, made on first use.
const PristineMainline& Pristine()
{
    static const PristineMainline mainline("QSCM_COMPACT_BENCH_MAINLINE", "qscm-compact-bench", Generate);
    return mainline;
}

void CompactRun(benchmark::State& state, bool analyzeOnly)
{
    SetLogSink([](const KRLogRecord&) {});
    const PristineMainline& pristine = Pristine();  // generated here, outside the timed loop
    uint64_t syncs = 0;
    for (auto _ : state) {
        CSCMAnalyzer engine;
        engine.m_bPurgeThumbnails = true;
        engine.m_bPurgeUnreferencedVersions = true;
        engine.m_bPurgeRemovedCustomFieldData = true;
        if (!pristine.StartOnFreshCopy(state, engine))
            return;
        const uint64_t before = CKRFileFaults::Count(CKRFileFaults::kSync);
        if (engine.CompactDB(analyzeOnly, nullptr, nullptr) != 0)
            state.SkipWithError("the compact run failed");
        syncs += CKRFileFaults::Count(CKRFileFaults::kSync) - before;
    }
    const double files = static_cast<double>(kFiles) * static_cast<double>(state.iterations());
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
    state.counters["fsync/file"] = static_cast<double>(syncs) / files;
}

void BM_CompactPurge(benchmark::State& state)
{
    CompactRun(state, false);
}

void BM_CompactAnalyzeOnly(benchmark::State& state)
{
    CompactRun(state, true);
}

}  // namespace

BENCHMARK(BM_CompactPurge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CompactAnalyzeOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();

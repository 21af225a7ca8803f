// The compact run over a generated mainline: 1,000 archived files of 20
// revisions each in the root repository, of which the base branch records
// the first 10, so that every file has 10 versions no branch references.
// Each iteration compacts a fresh copy of the generated mainline (the copy
// is not timed); the counter "files/s" is archived files compacted per
// second. Analyze-only is timed beside the real run.
//
// The mainline is generated once per process into $TMPDIR (or /tmp) and
// removed at the end, which takes a while: every revision goes through the
// archive's own save path. With QSCM_COMPACT_BENCH_MAINLINE naming a folder
// it is generated there only when that folder does not exist yet, and kept.
#include "FixtureArchives.h"
#include "KRLogSink.h"
#include "RepositoryDatabase.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr int kRevisions = 20;
constexpr int kReferenced = 10;

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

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

const char* KeptMainline()
{
    const char* kept = std::getenv("QSCM_COMPACT_BENCH_MAINLINE");
    return kept != nullptr && *kept != '\0' ? kept : nullptr;
}

// The generated mainline, made on first use; empty when that failed.
const std::string& Pristine()
{
    static const std::string folder = [] {
        if (KeptMainline() != nullptr && fs::exists(KeptMainline()))
            return std::string(KeptMainline());
        const std::string path = KeptMainline() != nullptr
                                     ? std::string(KeptMainline())
                                     : TemporaryFolder() + "/qscm-compact-bench-" + std::to_string(getpid());
        fs::remove_all(path);
        fs::create_directories(path);
        return Generate(path) ? path : std::string();
    }();
    return folder;
}

void CompactRun(benchmark::State& state, bool analyzeOnly)
{
    SetLogSink([](const KRLogRecord&) {});
    if (Pristine().empty()) {
        state.SkipWithError("the mainline could not be generated");
        return;
    }
    const std::string work = Pristine() + "-work";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work);
        fs::copy(Pristine(), work, fs::copy_options::recursive);
        CSCMAnalyzer engine;
        engine.m_bPurgeThumbnails = true;
        engine.m_bPurgeUnreferencedVersions = true;
        engine.m_bPurgeRemovedCustomFieldData = true;
        if (engine.SetDBDirectory(CKRString(work.c_str()), nullptr) != 0) {
            state.SkipWithError("not a mainline");
            return;
        }
        state.ResumeTiming();
        if (engine.CompactDB(analyzeOnly, nullptr, nullptr) != 0)
            state.SkipWithError("the compact run failed");
    }
    fs::remove_all(work);
    const double files = static_cast<double>(kFiles) * static_cast<double>(state.iterations());
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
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

BENCHMARK(BM_CompactPurge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompactAnalyzeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!Pristine().empty() && KeptMainline() == nullptr)
        fs::remove_all(Pristine());
    return 0;
}

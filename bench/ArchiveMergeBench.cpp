// The archive directory conflict repair of a generated mainline: branch
// "Dev"'s copy of Main/src uses a stray archive directory holding 200
// archived files of 10 revisions each, all of which Main/src's own
// directory holds too (with 10 revisions of its own). Each iteration
// repairs a fresh copy of the generated mainline (the copy is not timed):
// the whole mainline pass, whose work here is the merge, retrieving every
// stray revision, appending it to the target's file, reading it back and
// renumbering the records. The counter "revisions/s" is stray revisions
// merged per second.
//
// The mainline is generated once per process into $TMPDIR (or /tmp) and
// removed at the end. With QSCM_MERGE_BENCH_MAINLINE naming a folder it is
// generated there only when that folder does not exist yet, and kept.
#include "KRLogSink.h"
#include "MainlineFixtureBuilder.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned int kFiles = 200;
constexpr unsigned int kRevisions = 10;

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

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

const char* KeptMainline()
{
    const char* kept = std::getenv("QSCM_MERGE_BENCH_MAINLINE");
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
                                     : TemporaryFolder() + "/qscm-merge-bench-" + std::to_string(getpid());
        fs::remove_all(path);
        fs::create_directories(path);
        return Generate(path) ? path : std::string();
    }();
    return folder;
}

void BM_ArchiveDirectoryMerge(benchmark::State& state)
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
        if (engine.SetDBDirectory(CKRString(work.c_str()), nullptr) != 0) {
            state.SkipWithError("not a mainline");
            return;
        }
        state.ResumeTiming();
        if (engine.AnalyzeDB(true, nullptr, nullptr) != 0 || engine.m_nArchiveConflictProblems != 1)
            state.SkipWithError("the repair did not merge the stray directory");
    }
    fs::remove_all(work);
    const double revisions =
        static_cast<double>(kFiles) * static_cast<double>(kRevisions) * static_cast<double>(state.iterations());
    state.counters["revisions/s"] = benchmark::Counter(revisions, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ArchiveDirectoryMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!Pristine().empty() && KeptMainline() == nullptr)
        fs::remove_all(Pristine());
    return 0;
}

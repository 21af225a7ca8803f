// The analyzer's mainline pass (analyze mode) over a generated mainline of
// 10,000 files with 10 revisions each (100,000 revisions) in 100
// repositories, written once by the fixture builder in a child process (so
// that building it does not count toward this process's memory). Reports
// files per second and the process's peak resident memory.
//
//   MainlinePassBench [--benchmark_...]   (QSCM_PASS_BENCH_DIR: reuse a folder
//                                          made by qscmmkfixture --large)
#include "KRLogSink.h"
#include "MainlineFixtureBuilder.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
constexpr unsigned int kRepositories = 100;
constexpr unsigned int kFiles = 10000;
constexpr unsigned int kVersionsPerFile = 10;

// The mainline folder: the one named by QSCM_PASS_BENCH_DIR, or a new one
// under the temporary directory filled by a child process.
class GeneratedMainline
{
public:
    GeneratedMainline()
    {
        if (const char* given = std::getenv("QSCM_PASS_BENCH_DIR")) {
            m_path = given;
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "qscm-pass-benchXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
        m_owned = true;
        const pid_t child = fork();
        if (child == 0) {
            CVKDateTime when;
            when.SetWithCurrentDateTime();
            const bool ok = CMainlineFixtureBuilder::WriteLargeMainline(m_path.c_str(), "Main", kRepositories, kFiles,
                                                                        when, kVersionsPerFile);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "could not write the mainline into %s\n", m_path.c_str());
            std::abort();
        }
    }
    ~GeneratedMainline()
    {
        if (m_owned)
            std::filesystem::remove_all(m_path);
    }

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_owned = false;
};

const GeneratedMainline& Mainline()
{
    static GeneratedMainline mainline;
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

// The analyzer's mainline pass (analyze mode) over a small sample mainline
// whose object file of Main/src is padded with 2 GB of zeros (a sparse
// file): the padding is damage found after the records, and it must cost
// neither the time to read 2 GB nor memory of that size. Reports the peak
// resident memory of the process.
//
//   PaddedFileBench [--benchmark_...]
#include "KRLogSink.h"
#include "MainlineFixtureBuilder.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
constexpr long long kPadding = 2LL << 30;

// A scratch mainline (Main with the repository src) whose object file of
// src ends in kPadding zero bytes; removed at exit.
class PaddedMainline
{
public:
    PaddedMainline()
    {
        char pattern[] = "/tmp/qscmpaddedXXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        m_folder = pattern;
        CMainlineFixtureBuilder builder(CKRString(m_folder.c_str()), "Main", CVKDateTime());
        if (!builder.Ok() || builder.AddRepository(builder.BaseRoot(), "src") == nullptr || !builder.Save())
            return;
        const std::string object = m_folder + "/aaaaaaab/aaaaaaab.rpo";
        std::error_code error;
        const auto size = std::filesystem::file_size(object, error);
        m_ok = !error && ::truncate(object.c_str(), static_cast<off_t>(size) + kPadding) == 0;
    }
    ~PaddedMainline()
    {
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_folder; }

private:
    std::string m_folder;
    bool m_ok = false;
};

void BM_AnalyzePaddedObjectFile(benchmark::State& state)
{
    static PaddedMainline mainline;
    if (!mainline.Ok()) {
        state.SkipWithError("the padded mainline could not be made");
        return;
    }
    SetLogSink([](const KRLogRecord&) {});
    int result = 0;
    for (auto _ : state) {
        CSCMAnalyzer engine;
        engine.m_bFullLabelScan = false;
        if (engine.SetDBDirectory(CKRString(mainline.Path().c_str()), nullptr) != 0) {
            state.SkipWithError("not a mainline");
            break;
        }
        result = engine.AnalyzeDB(false, nullptr, nullptr);
    }
    if (result != -1)
        state.SkipWithError("the padding was not reported as damage");
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_AnalyzePaddedObjectFile)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();

// A stored file padded with 2 GB of zeros after its records (a sparse
// file, so it costs no disk): the time the command-line run takes to
// report it as damaged, and how far the process's resident memory rises
// above what it held before the run. One benchmark per padded file: the
// object file of Main/src and the label file of a mainline, and the users
// file of a server database.
//
// Each iteration is the whole command-line run of "qscmanalyzeutil -q
// -o<log> <folder>" in this process (the front end, its log sink, the
// report log), so the damage is found and counted exactly as the program
// counts it; an iteration whose exit code is not 1 or whose report does
// not count the problem stops the benchmark with an error instead of a
// figure.
//
//   PaddedFileBench [--benchmark_...]
#include "FixtureArchives.h"
#include "MainlineFixtureBuilder.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMCLIAnalyzeUtil.h"
#include "ServerFixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr long long kPadding = 2LL << 30;

// A field of /proc/self/status in kB, -1 when not found.
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// The fixture generator's mainline: base branch "Main" with the
// repositories Main/src and Main/src/lib, the branch "dev" and the
// generator's archived files.
bool WriteMainline(const std::string& folder)
{
    CVKDateTime when;
    when.SetDateTime(2007, 3, 1, 12, 30, 0);
    {
        CMainlineFixtureBuilder builder(CKRString(folder.c_str()), "Main", when);
        if (!builder.Ok())
            return false;
        CRepositoryObj* src = builder.AddRepository(builder.BaseRoot(), "src");
        if (src == nullptr || builder.AddRepository(*src, "lib") == nullptr ||
            builder.AddBranch({1, "dev", "Main/src", 0}) == nullptr || !builder.Save())
            return false;
    }
    return fixture::AddArchivedFiles(CKRString(folder.c_str()), CKRString("admin"));
}

// A scratch folder holding one database ("db") whose file `padded` ends in
// kPadding zero bytes, and room for the report log; removed at exit.
class PaddedDatabase
{
public:
    PaddedDatabase(bool server, const char* padded)
    {
        char pattern[] = "/tmp/qscmpaddedXXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        m_scratch = pattern;
        const std::string database = Database();
        std::filesystem::create_directories(database);
        if (server ? !MakeServerFixture(CKRString(database.c_str())) : !WriteMainline(database))
            return;
        const std::string path = database + "/" + padded;
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        m_ok = !error && ::truncate(path.c_str(), static_cast<off_t>(size) + kPadding) == 0;
    }
    ~PaddedDatabase()
    {
        std::error_code ignored;
        if (!m_scratch.empty())
            std::filesystem::remove_all(m_scratch, ignored);
    }
    PaddedDatabase(const PaddedDatabase&) = delete;
    PaddedDatabase& operator=(const PaddedDatabase&) = delete;

    bool Ok() const { return m_ok; }
    std::string Database() const { return m_scratch + "/db"; }
    std::string Log() const { return m_scratch + "/report.log"; }

private:
    std::string m_scratch;
    bool m_ok = false;
};

// One command-line run over the database with its report in the scratch
// folder; standard output (the quiet run's summary) goes to /dev/null.
int RunCommandLine(const PaddedDatabase& database)
{
    std::string program = "qscmanalyzeutil", quiet = "-q", log = "-o" + database.Log(), folder = database.Database();
    std::vector<char*> argv{program.data(), quiet.data(), log.data(), folder.data(), nullptr};
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    int exitCode = -1;
    {
        CSCMCLIAnalyzeUtil frontEnd(4, argv.data());
        exitCode = frontEnd.Execute();
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return exitCode;
}

void AnalyzePadded(benchmark::State& state, bool server, const char* padded)
{
    PaddedDatabase database(server, padded);
    if (!database.Ok()) {
        state.SkipWithError("the padded database could not be made");
        return;
    }
    std::ofstream("/proc/self/clear_refs") << "5";  // reset the high-water mark
    const long before = StatusKilobytes("VmRSS");
    for (auto _ : state) {
        std::filesystem::remove(database.Log());
        if (RunCommandLine(database) != 1) {
            state.SkipWithError("the run did not end with exit code 1");
            return;
        }
    }
    std::ifstream in(database.Log(), std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (report.find("problems were found **") == std::string::npos) {
        state.SkipWithError("the padding was not counted as a problem");
        return;
    }
    state.counters["padded_GB"] = static_cast<double>(kPadding) / (1 << 30);
    state.counters["peak_growth_MB"] = static_cast<double>(StatusKilobytes("VmHWM") - before) / 1024.0;
    state.counters["peak_RSS_MB"] = static_cast<double>(StatusKilobytes("VmHWM")) / 1024.0;
}

void BM_PaddedObjectFile(benchmark::State& state) { AnalyzePadded(state, false, "aaaaaaab/aaaaaaab.rpo"); }
void BM_PaddedLabelFile(benchmark::State& state) { AnalyzePadded(state, false, "Main_lbls.rpo"); }
void BM_PaddedUsersFile(benchmark::State& state) { AnalyzePadded(state, true, "SCMUSERS.SDB"); }

BENCHMARK(BM_PaddedObjectFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PaddedLabelFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PaddedUsersFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace

// As the program's command-line start: a core application and the
// analyzer's log sink, which counts the damage lines into the run.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    InstallAnalyzerLogSink();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

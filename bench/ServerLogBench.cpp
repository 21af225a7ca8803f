// The newest page of the server log: CSCMServerDatabase::
// ReadFilteredSCMLogEntries for page 0 of 10 entries, with the entry count
// and the page start times, and alone, on logs of 10,000 and 1,000,000 entries. The
// log is made once per size, outside the timing: one entry written by the
// log's own writer, its record repeated.
#include "KRLogMessage.h"
#include "SCMServerDatabase.h"
#include "VKDateTime.h"
#include "VKDateTimeList.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace
{

// A directory holding a log of `count` entries, removed at exit.
class LogDirectory
{
public:
    explicit LogDirectory(int64_t count)
    {
        char pattern[] = "/tmp/qscmlogbenchXXXXXX";
        m_path = ::mkdtemp(pattern);
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(CKRString(m_path.c_str()));
        db.WriteSCMLogEntry(4, CVKDateTime(kDateTimeNowGMT), "User admin logged in from 10.1.2.3.", 0, "admin", "");
        const std::string file = m_path + "/SCMERROR.SDB";
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // header and backward sentinel | one record | closing 0
        const std::string record = bytes.substr(6, bytes.size() - 10);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), 6);
        for (int64_t i = 0; i < count; ++i)
            out.write(record.data(), static_cast<std::streamsize>(record.size()));
        out.write(bytes.data() + bytes.size() - 4, 4);
    }
    ~LogDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

const LogDirectory& LogOf(int64_t count)
{
    static std::map<int64_t, std::unique_ptr<LogDirectory>> logs;
    std::unique_ptr<LogDirectory>& log = logs[count];
    if (!log)
        log = std::make_unique<LogDirectory>(count);
    return *log;
}

// Argument 1: with the entry count and the page start times (1), which
// walk every entry, or the page alone (0), whose walk ends with the page.
void BM_NewestLogPage(benchmark::State& state)
{
    const int64_t count = state.range(0);
    const bool withCounts = state.range(1) != 0;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(CKRString(LogOf(count).Path().c_str()));
    for (auto _ : state)
    {
        CKRLogMessageList page;
        CVKDateTimeList starts;
        unsigned int entries = 0;
        if (!db.ReadFilteredSCMLogEntries(0, eLogFilterAtLeast, 0, 10, &page, withCounts ? &entries : nullptr,
                                          withCounts ? &starts : nullptr) ||
            page.GetCount() != 10 || (withCounts && static_cast<int64_t>(entries) != count))
            state.SkipWithError("the newest page was not read");
        benchmark::DoNotOptimize(page.GetCount());
    }
    if (withCounts)
        state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_NewestLogPage)
    ->ArgsProduct({{10000, 1000000}, {1, 0}})
    ->ArgNames({"entries", "counted"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

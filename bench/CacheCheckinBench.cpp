// Checking files out and in through the repository cache: 10,000 text
// files of 1 KB (100 to a repository) each checked out and checked in
// with a changed kilobyte, every operation committing on its own; and a
// check-in of a 1 MB text that must be merged with another user's
// check-in. Reports check-ins per second and the merge's time. With
// QSCM_MERGE_FILES_DIR set, the merge's three texts are left there as
// "mine", "older" and "yours" for timing diff3 -m on the same files.
//
//   CacheCheckinBench [--benchmark_...]   (QSCM_CACHE_CHECKIN_BENCH_DIR: the
//                                          folder the mainlines are made in)
#include "BenchFolder.h"
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
constexpr int kFiles = 10000;
constexpr int kFilesPerRepository = 100;
constexpr size_t kFileBytes = 1024;
constexpr int kMergeLines = 20000;  // about 1 MB

struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_CACHE_CHECKIN_BENCH_DIR", "cachecheckinbench") {}
};

std::string Contents(int file, int version)
{
    std::string text;
    for (int line = 0; text.size() < kFileBytes; ++line)
        text += "file " + std::to_string(file) + " version " + std::to_string(version) + " line " +
                std::to_string(line) + "\n";
    text.resize(kFileBytes);
    return text;
}

std::string Path(int file)
{
    return "Main/dir" + std::to_string(file / kFilesPerRepository) + "/f" + std::to_string(file) + ".txt";
}

// Every file added in one commit of a caller's session.
bool AddAll(CCacheScenario& scenario)
{
    for (int r = 0; r < kFiles / kFilesPerRepository; ++r)
        if (!scenario.AddRepository("Main", ("dir" + std::to_string(r)).c_str()))
            return false;
    CRepositoryCacheCommitSession session(CKRString("bench"), &scenario.Cache());
    CCacheScenario::FileOptions options;
    options.session = &session;
    options.type = eSCMFileTypeText;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = Path(i);
        const size_t slash = path.rfind('/');
        if (!scenario.AddFile(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str(), Contents(i, 1), 0,
                              options))
            return false;
    }
    const bool committed = session.CommitPendingChanges(nullptr);
    session.GetLock().ReleaseLocks();
    return committed;
}

void BM_CheckoutCheckin10000Files(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        if (!scenario.Ok() || !AddAll(scenario)) {
            state.SkipWithError("setup failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFiles; ++i) {
            const CKRString path(Path(i).c_str());
            if (!scenario.Checkout(path, "ann") || !scenario.Checkin(path, "ann", Contents(i, 2))) {
                state.SkipWithError(scenario.FailureText().c_str());
                return;
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["checkins_per_s"] = kFiles / seconds;
    }
}
BENCHMARK(BM_CheckoutCheckin10000Files)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

std::string MergeText(int changedLine, const std::string& tag)
{
    std::string text;
    for (int line = 0; line < kMergeLines; ++line)
        text += line == changedLine ? tag + "\n"
                                    : "line " + std::to_string(line) + " of the text that both users change\n";
    return text;
}

void BM_MergeCheckin1MB(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const std::string older = MergeText(-1, "");
    const std::string yours = MergeText(100, "bob's change");
    const std::string mine = MergeText(kMergeLines - 100, "ann's change");
    if (const char* dir = std::getenv("QSCM_MERGE_FILES_DIR")) {
        std::ofstream(std::string(dir) + "/mine", std::ios::binary) << mine;
        std::ofstream(std::string(dir) + "/older", std::ios::binary) << older;
        std::ofstream(std::string(dir) + "/yours", std::ios::binary) << yours;
    }
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        scenario.m_options.m_bSharedCheckoutOfTextFiles = 1;
        CCacheScenario::FileOptions text;
        text.type = eSCMFileTypeText;
        if (!scenario.Ok() || !scenario.AddFile("Main", "big.txt", older, 0, text) ||
            !scenario.Checkout("Main/big.txt", "ann") || !scenario.Checkout("Main/big.txt", "bob") ||
            !scenario.Checkin("Main/big.txt", "bob", yours)) {
            state.SkipWithError("setup failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!scenario.Checkin("Main/big.txt", "ann", mine)) {
            state.SkipWithError(scenario.FailureText().c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_MergeCheckin1MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

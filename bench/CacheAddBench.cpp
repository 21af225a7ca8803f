// Adding files through the repository cache: 10,000 files of 4 KB added to
// a new mainline, first each in a commit of its own (what a client's add
// does), then all in one commit of a caller's session (what an import
// does), and then 1,000 more each committed alone beside a second branch
// that holds the first 10,000, beside the floor under those adds (the
// rewrite of a repository's object file, which every one of them needs).
// The files go 100, 1,000 or 10,000 to a repository. Reports files per second, the cost of each added file and the
// process's peak resident memory; run each benchmark in a process of its
// own (--benchmark_filter) for its own peak.
//
//   CacheAddBench [--benchmark_...]   (QSCM_CACHE_ADD_BENCH_DIR: the folder
//                                       the mainlines are made in)
#include "BenchFolder.h"
#include "CacheBenchTree.h"
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "RepositoryCache.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryFile.h"
#include "RepositoryFileFrame.h"
#include "RepositoryObj.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr int kFiles = 10000;
constexpr int kFileBytes = 4096;

// A fresh folder for one mainline, removed at the end.
struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_CACHE_ADD_BENCH_DIR", "cacheaddbench") {}
};

// 4 KB of text that differs from file to file.
std::string Contents(int file)
{
    std::string text;
    for (int line = 0; text.size() < kFileBytes; ++line)
        text += "file " + std::to_string(file) + " line " + std::to_string(line) + " of the benchmark's text\n";
    text.resize(kFileBytes);
    return text;
}

bool AddRepositories(CCacheScenario& scenario, int perRepository)
{
    for (int r = 0; r < kFiles / perRepository; ++r)
        if (!scenario.AddRepository("Main", ("dir" + std::to_string(r)).c_str()))
            return false;
    return true;
}

// Adds files first to first + count - 1, file i to repository
// repositoryOf(i); session null: each add commits on its own. seconds
// receives the time the adds and the commit took.
template <class RepositoryOf>
bool AddFiles(CCacheScenario& scenario, int first, int count, RepositoryOf repositoryOf,
              CRepositoryCacheCommitSession* session, double& seconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = first; i < first + count; ++i) {
        const std::string text = Contents(i);
        CKRMemFile contents;
        contents.OpenReadWriteCreate();
        contents.Write(text.data(), static_cast<unsigned int>(text.size()));
        contents.Close();
        CRepositoryFile result;
        int archiveCode = 0;
        const std::string path = "Main/dir" + std::to_string(repositoryOf(i));
        const std::string name = "file" + std::to_string(i) + ".txt";
        if (scenario.Cache().AddFileToRepository(
                path.c_str(), 0, name.c_str(), eSCMFileTypeText, "bench", "", scenario.m_options, contents,
                scenario.m_fileDate, 0, 0, "", false, result, nullptr, false, eEOLFormatUnix, archiveCode, session,
                nullptr, nullptr, scenario.m_workflows, scenario.m_customFields, scenario.m_customValues, "", false,
                0) != 0)
            return false;
    }
    const bool committed = session == nullptr || session->CommitPendingChanges(nullptr);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return committed;
}

// Adds every file, perRepository to a repository.
bool AddAll(CCacheScenario& scenario, int perRepository, CRepositoryCacheCommitSession* session, double& seconds)
{
    return AddFiles(
        scenario, 0, kFiles, [perRepository](int i) { return i / perRepository; }, session, seconds);
}

// The untimed set-up of the adds beside a branch and of their floor: the
// repositories, then every file added in one commit.
bool AddAllInOneCommit(CCacheScenario& scenario, int perRepository)
{
    if (!scenario.Ok() || !AddRepositories(scenario, perRepository))
        return false;
    double seconds = 0;
    CRepositoryCacheCommitSession session("bench", &scenario.Cache());
    return AddAll(scenario, perRepository, &session, seconds);
}

void Report(benchmark::State& state, double seconds, int files = kFiles)
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["us_per_added_file"] = seconds * 1e6 / files;
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One mainline with its repositories per iteration; only the adds (and
// the commit) are timed.
void RunAdds(benchmark::State& state, bool oneCommit)
{
    SetLogSink([](const KRLogRecord&) {});
    const int perRepository = static_cast<int>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        bool added = scenario.Ok() && AddRepositories(scenario, perRepository);
        if (added && oneCommit) {
            CRepositoryCacheCommitSession session("bench", &scenario.Cache());
            added = AddAll(scenario, perRepository, &session, seconds);
        } else if (added) {
            added = AddAll(scenario, perRepository, nullptr, seconds);
        }
        if (!added) {
            state.SkipWithError("an add or the commit failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    Report(state, seconds);
}

void BM_AddEachCommittedAlone(benchmark::State& state)
{
    RunAdds(state, false);
}
BENCHMARK(BM_AddEachCommittedAlone)->Apply(BenchRepositorySizes)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_AddAllInOneCommit(benchmark::State& state)
{
    RunAdds(state, true);
}
BENCHMARK(BM_AddAllInOneCommit)->Apply(BenchRepositorySizes)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
// Adds each committed alone to repositories that a second branch holds
// too: the 10,000 files are added in one commit and branched (not timed),
// then 1,000 new files are added, spread over the repositories. Each add
// looks its name up in the branch's object file of its repository.
void BM_AddEachBesideABranch(benchmark::State& state)
{
    constexpr int kTimedAdds = 1000;
    SetLogSink([](const KRLogRecord&) {});
    const int perRepository = static_cast<int>(state.range(0));
    const int repositories = kFiles / perRepository;
    double seconds = 0;
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        bool added = AddAllInOneCommit(scenario, perRepository) && scenario.AddBranch("beside", "Main");
        added = added && AddFiles(
                             scenario, kFiles, kTimedAdds, [repositories](int i) { return i % repositories; }, nullptr,
                             seconds);
        if (!added) {
            state.SkipWithError("an add, the commit or the branch failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    Report(state, seconds, kTimedAdds);
}
BENCHMARK(BM_AddEachBesideABranch)->Apply(BenchRepositorySizes)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// The floor under an add committed alone: its commit writes the object file
// of its repository once, and that file holds every file of the
// repository. After the untimed set-up of BM_AddEachBesideABranch (10,000
// files added in one commit), each of 1,000 steps rewrites the object file
// of the repository the add of that step would go to: "us_per_write"
// through the database's writer as a commit calls it (the image of the
// file, its CRC, the temporary file, the savepoint and the rename),
// "us_per_replace" by the same replacement with bytes read from the file
// beforehand (the image already built: no way of building it goes below
// this). "object_file_KB" is the size of one repository's object file.
void BM_ObjectFileRewriteFloor(benchmark::State& state)
{
    constexpr int kSteps = 1000;
    SetLogSink([](const KRLogRecord&) {});
    const int perRepository = static_cast<int>(state.range(0));
    const int repositories = kFiles / perRepository;
    double writeSeconds = 0;
    double replaceSeconds = 0;
    double fileBytes = 0;
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        bool ok = AddAllInOneCommit(scenario, perRepository);
        std::vector<CRepositoryObj*> objects;
        std::vector<CKRString> paths;
        std::vector<std::vector<unsigned char>> images;
        CRepositoryCache& cache = scenario.Cache();
        for (int r = 0; ok && r < repositories; ++r) {
            CRepositoryObj* obj = cache.FindRepositoryObj(("Main/dir" + std::to_string(r)).c_str(), 0);
            CKRString path;
            ok = obj != nullptr && cache.m_database.BuildFullRepoObjDBFileName(*obj, ".rpo", path);
            if (!ok)
                break;
            std::ifstream in(path.GetSafeStringPtr(), std::ios::binary);
            images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            objects.push_back(obj);
            paths.push_back(path);
        }
        for (int pass = 0; ok && pass < 2; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            for (int step = 0; ok && step < kSteps; ++step) {
                const int r = (kFiles + step) % repositories;
                unsigned int crc = 0;
                ok = pass == 0 ? CRepositoryDatabase::WriteRepositoryObjFile(paths[r], *objects[r], false, true)
                               : RepositoryFileFrame::Replace(paths[r], images[r], true, 1, crc);
            }
            (pass == 0 ? writeSeconds : replaceSeconds) =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (!ok) {
            state.SkipWithError("the set-up or a rewrite failed");
            break;
        }
        fileBytes = static_cast<double>(images.front().size());
        state.SetIterationTime(writeSeconds);
    }
    state.counters["us_per_write"] = writeSeconds * 1e6 / kSteps;
    state.counters["us_per_replace"] = replaceSeconds * 1e6 / kSteps;
    state.counters["object_file_KB"] = fileBytes / 1024.0;
}
BENCHMARK(BM_ObjectFileRewriteFloor)->Apply(BenchRepositorySizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}  // namespace

BENCHMARK_MAIN();

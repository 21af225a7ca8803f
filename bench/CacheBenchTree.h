// What the cache benchmarks that work on one large tree share: the tree
// Main/top/dirN of small text files, a given number to a repository (100
// unless said otherwise), added in one commit of a caller's session, and a
// wall-clock timer of one step.
#pragma once

#include "CacheScenario.h"
#include "RepositoryCacheCommitSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

constexpr int kBenchFilesPerRepository = 100;

// The repository holding file i of a tree of perRepository files to a
// repository, and the file's full path.
inline std::string BenchTreeRepository(int i, int perRepository = kBenchFilesPerRepository)
{
    return "Main/top/dir" + std::to_string(i / perRepository);
}
inline std::string BenchTreeFile(int i, int perRepository = kBenchFilesPerRepository)
{
    return BenchTreeRepository(i, perRepository) + "/f" + std::to_string(i) + ".txt";
}

// Main/top with files / perRepository sub-repositories of perRepository
// files, file i holding "file i"; false when any step failed.
inline bool AddBenchTree(CCacheScenario& scenario, int files, int perRepository = kBenchFilesPerRepository)
{
    if (!scenario.AddRepository("Main", "top"))
        return false;
    for (int r = 0; r < files / perRepository; ++r)
        if (!scenario.AddRepository("Main/top", ("dir" + std::to_string(r)).c_str()))
            return false;
    CRepositoryCacheCommitSession session(CKRString("bench"), &scenario.Cache());
    CCacheScenario::FileOptions options;
    options.session = &session;
    options.type = eSCMFileTypeText;
    for (int i = 0; i < files; ++i)
        if (!scenario.AddFile(BenchTreeRepository(i, perRepository).c_str(), ("f" + std::to_string(i) + ".txt").c_str(),
                              "file " + std::to_string(i) + "\n", 0, options))
            return false;
    const bool committed = session.CommitPendingChanges(nullptr);
    session.GetLock().ReleaseLocks();
    return committed;
}

// Seconds that step took by the wall clock.
template <class Step>
double TimedSeconds(Step&& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sizes of repository the cache benchmarks run at: files per repository.
inline void BenchRepositorySizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("files_per_repository")->Arg(100)->Arg(1000)->Arg(10000);
}

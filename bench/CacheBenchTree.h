// What the cache benchmarks that work on one large tree share: the tree
// Main/top/dirN of small text files (100 to a repository), added in one
// commit of a caller's session, and a wall-clock timer of one step.
#pragma once

#include "CacheScenario.h"
#include "RepositoryCacheCommitSession.h"

#include <chrono>
#include <string>

constexpr int kBenchFilesPerRepository = 100;

// The repository holding file i of the tree, and the file's full path.
inline std::string BenchTreeRepository(int i)
{
    return "Main/top/dir" + std::to_string(i / kBenchFilesPerRepository);
}
inline std::string BenchTreeFile(int i)
{
    return BenchTreeRepository(i) + "/f" + std::to_string(i) + ".txt";
}

// Main/top with files / 100 sub-repositories of 100 files, file i holding
// "file i"; false when any step failed.
inline bool AddBenchTree(CCacheScenario& scenario, int files)
{
    if (!scenario.AddRepository("Main", "top"))
        return false;
    for (int r = 0; r < files / kBenchFilesPerRepository; ++r)
        if (!scenario.AddRepository("Main/top", ("dir" + std::to_string(r)).c_str()))
            return false;
    CRepositoryCacheCommitSession session(CKRString("bench"), &scenario.Cache());
    CCacheScenario::FileOptions options;
    options.session = &session;
    options.type = eSCMFileTypeText;
    for (int i = 0; i < files; ++i)
        if (!scenario.AddFile(BenchTreeRepository(i).c_str(), ("f" + std::to_string(i) + ".txt").c_str(),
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

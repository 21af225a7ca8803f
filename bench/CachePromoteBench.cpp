// Promoting a baseline branch whose 10,000 files (100 repositories of 100
// files) all changed into its parent, the base branch: first as a
// preview, then for real. Reports files per second of each.
//
//   CachePromoteBench [--benchmark_...]   (QSCM_CACHE_PROMOTE_BENCH_DIR: the
//                                           folder the mainline is made in)
#include "BenchFolder.h"
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "RepositoryCacheCommitSession.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "AdvDynamicArray.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
constexpr int kFilesPerRepository = 100;
constexpr int kFiles = 10000;

struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_CACHE_PROMOTE_BENCH_DIR", "cachepromotebench") {}
};

std::string RepositoryOf(int i)
{
    return "Main/top/dir" + std::to_string(i / kFilesPerRepository);
}

// The files in the base branch (one commit), the baseline "B", and a new
// version of every file in "B".
bool MakeChangedBranch(CCacheScenario& scenario, uint32_t& branch)
{
    if (!scenario.AddRepository("Main", "top"))
        return false;
    for (int r = 0; r < kFiles / kFilesPerRepository; ++r)
        if (!scenario.AddRepository("Main/top", ("dir" + std::to_string(r)).c_str()))
            return false;
    {
        CRepositoryCacheCommitSession session(CKRString("bench"), &scenario.Cache());
        CCacheScenario::FileOptions options;
        options.session = &session;
        options.type = eSCMFileTypeText;
        for (int i = 0; i < kFiles; ++i)
            if (!scenario.AddFile(RepositoryOf(i).c_str(), ("f" + std::to_string(i) + ".txt").c_str(),
                                  "file " + std::to_string(i) + "\n", 0, options))
                return false;
        const bool committed = session.CommitPendingChanges(nullptr);
        session.GetLock().ReleaseLocks();
        if (!committed)
            return false;
    }
    if (!scenario.AddBranch("B", "Main"))
        return false;
    branch = scenario.BranchID("B");
    const CVKDateTime date(kDateTimeNowGMT);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = RepositoryOf(i) + "/f" + std::to_string(i) + ".txt";
        if (!scenario.ImportCheckin(path.c_str(), "changed " + std::to_string(i) + "\n", date, "admin", CKRString(),
                                    0, branch))
            return false;
    }
    return true;
}

template <class Step>
double Timed(Step&& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Promote10000ChangedFiles(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    for (auto _ : state) {
        Folder folder;
        CCacheScenario scenario(CKRString(folder.Path().c_str()));
        uint32_t branch = 0;
        if (!scenario.Ok() || !MakeChangedBranch(scenario, branch)) {
            state.SkipWithError("setup failed");
            return;
        }
        CSCMNewSecurity security;
        CCacheScenario::GrantAll(security, "Main");
        const auto promote = [&](bool preview, CSCMFileList& sourceList, CSCMFileList& targetList,
                                 CAdvDynamicArray& classes, CAdvDynamicArray& details) {
            return scenario.Cache().PromoteSCMBranch(branch, 0xFFFFFFFF, preview ? 1 : 0, 0, false, "admin", "",
                                                     scenario.m_options, sourceList, targetList, classes, details,
                                                     nullptr, security, scenario.m_workflows,
                                                     scenario.m_customFields);
        };
        CSCMFileList previewSource, previewTarget, realSource, realTarget;
        CAdvDynamicArray previewClasses(4), previewDetails(4), realClasses(4), realDetails(4);
        int previewStatus = -1, realStatus = -1;
        const double preview =
            Timed([&] { previewStatus = promote(true, previewSource, previewTarget, previewClasses, previewDetails); });
        const double real = Timed([&] { realStatus = promote(false, realSource, realTarget, realClasses, realDetails); });
        if (previewStatus != 0 || realStatus != 0 || realClasses.GetCount() != static_cast<unsigned int>(kFiles) ||
            previewClasses.GetCount() != realClasses.GetCount()) {
            state.SkipWithError(("promote failed: " + std::to_string(previewStatus) + " / " +
                                 std::to_string(realStatus) + ", " + std::to_string(realClasses.GetCount()) +
                                 " results")
                                    .c_str());
            return;
        }
        state.SetIterationTime(preview + real);
        state.counters["preview_files_per_s"] = kFiles / preview;
        state.counters["promoted_files_per_s"] = kFiles / real;
    }
}
BENCHMARK(BM_Promote10000ChangedFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();

// The mainline pass with options d, e and c (every archive directory's data
// files analyzed, every revision rebuilt, every branch file cross-checked)
// over a generated mainline of archived files (QSCM_BENCH_FILES, 1,000 by
// default) of QSCM_BENCH_REVISIONS revisions each (20 by default), 100 to a
// repository. Reports revisions per second and MB per second of rebuilt
// revisions; run_archive_analysis_bench.sh times the same run as a whole
// process beside the rebuild floor (ArchiveRebuildFloor) and beside reading
// every file of the folder once.
//
//   ArchiveAnalysisBench --prepare     writes the mainline into
//                                      $QSCM_BENCH_DIR/main (once)
//   ArchiveAnalysisBench [--benchmark_...]
#include "FixtureArchives.h"
#include "KRLogSink.h"
#include "MainlineFixtureBuilder.h"
#include "RepositoryDatabase.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
constexpr unsigned int kMostFilesPerRepository = 100;

unsigned int Setting(const char* name, unsigned int fallback)
{
    const char* text = std::getenv(name);
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? static_cast<unsigned int>(value) : fallback;
}

const unsigned int kFiles = Setting("QSCM_BENCH_FILES", 1000);
const int kRevisions = static_cast<int>(Setting("QSCM_BENCH_REVISIONS", 20));
const unsigned int kFilesPerRepository = std::min(kFiles, kMostFilesPerRepository);
const unsigned int kRepositories = (kFiles + kFilesPerRepository - 1) / kFilesPerRepository;

std::string Folder()
{
    const char* dir = std::getenv("QSCM_BENCH_DIR");
    return std::string(dir != nullptr ? dir : "/tmp/qscm_archive_analysis_bench") + "/main";
}

// The mainline: repositories "r0".."r9" under the root, each with its
// files archived through the archive object manager's save path.
bool Prepare(const std::string& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    CVKDateTime when;
    when.SetDateTime(2020, 1, 1, 0, 0, 0);
    {
        CMainlineFixtureBuilder builder(CKRString(folder.c_str()), "Main", when);
        if (!builder.Ok())
            return false;
        for (unsigned int r = 0; r < kRepositories; ++r)
            builder.AddRepository(builder.BaseRoot(), CKRString(("r" + std::to_string(r)).c_str()));
        if (!builder.Save())
            return false;
    }
    CRepositoryDatabase db;
    if (!db.Initialize(CKRString(folder.c_str()), nullptr) || !db.OpenDatabaseTables())
        return false;
    CSCMBranchList branches;
    CRepositoryObj global;
    global.m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    if (!db.ReadBranchList(branches, true))
        return false;
    global.m_archiveBaseName = branches.FetchSCMBranchAt(1)->m_strRootArchiveBaseName;
    CRepositoryObj root;
    root.m_archiveBaseName = global.m_archiveBaseName;
    CKRString rootFile;
    if (!db.BuildFullRepoObjDBFileName(root, ".rpo", rootFile) ||
        !CRepositoryDatabase::ReadRepositoryObjFile(rootFile, root, false, true, false, nullptr))
        return false;
    CSCMArchiveObjMgr manager(CKRString(folder.c_str()), CKRString(), false, false);
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= root.m_subRepositories.GetCount(); ++i) {
        CRepositoryObj repository;
        repository.m_archiveBaseName = root.m_subRepositories.FetchRepositoryObjAt(i)->m_archiveBaseName;
        CKRString file;
        if (!db.BuildFullRepoObjDBFileName(repository, ".rpo", file) ||
            !CRepositoryDatabase::ReadRepositoryObjFile(file, repository, false, true, false, nullptr))
            return false;
        for (unsigned int f = 0; f < kFilesPerRepository; ++f) {
            const std::string name = "file" + std::to_string(f) + ".c";
            const fixture::FixtureFile entry{name.c_str(), kRevisions, false};
            if (!fixture::ArchiveOneFile(db, manager, repository, entry, "bench", when))
                return false;
        }
        if (!db.WriteRepositoryObj(repository, false, false))
            return false;
    }
    return true;
}

// One analyze run with -d -e -c; the run's result.
int Analyze(const std::string& folder)
{
    CSCMAnalyzer engine;
    engine.m_bAnalyzeAllMainlines = false;
    engine.m_bFullLabelScan = false;
    engine.m_bAnalyzeArchiveDeltaFiles = true;
    engine.m_bExtractAllRevisions = true;
    engine.m_bCrossCheckArchiveFiles = true;
    if (engine.SetDBDirectory(CKRString(folder.c_str()), nullptr) != 0)
        return -2;
    return engine.AnalyzeDB(false, nullptr, nullptr);
}

// The bytes of every revision: what the run rebuilds.
uint64_t RebuiltBytes()
{
    uint64_t bytes = 0;
    for (int n = 0; n < kRevisions; ++n) {
        for (unsigned int f = 0; f < kFilesPerRepository; ++f) {
            const std::string name = "file" + std::to_string(f) + ".c";
            bytes += fixture::ArchivedFileContent(fixture::FixtureFile{name.c_str(), kRevisions, false}, n).size();
        }
    }
    return bytes * kRepositories;
}

void BM_AnalyzeArchiveDirectories(benchmark::State& state)
{
    const std::string folder = Folder();
    for (auto _ : state) {
        if (Analyze(folder) != 0)
            state.SkipWithError("the analyze run found problems or failed");
    }
    const double revisions = double(kRepositories) * kFilesPerRepository * kRevisions;
    state.counters["revisions_per_second"] =
        benchmark::Counter(revisions, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RebuiltBytes()));
}
BENCHMARK(BM_AnalyzeArchiveDirectories)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    SetLogSink([](const KRLogRecord&) {});
    if (argc == 2 && std::strcmp(argv[1], "--prepare") == 0)
        return Prepare(Folder()) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

// Custom field values and workflow states over a whole tree through the
// repository cache: 10,000 text files (100 to a repository) given a new
// custom field value by one recursive bulk pass, and moved to another
// workflow state by one recursive state pass. Reports files per second.
//
//   CacheCustomFieldsBench [--benchmark_...]   (QSCM_CACHE_FIELDS_BENCH_DIR:
//                                               the folder the mainline is made in)
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryObj.h"
#include "SCMBulkCustomFieldValue.h"
#include "SCMState.h"
#include "SCMUserSession.h"
#include "SCMWorkflow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
// Times two passes over a whole tree: one sets a custom field on every file, the other moves every
// file to another workflow state. Both work on a single mainline that is built on first use in a
// new folder and removed at exit, so building it stays out of the measured time. Each benchmark
// runs its own clock around the one cache call and hands the seconds to the library. What a pass
// changes stays in the tree, so the benchmark that runs next starts from it.
constexpr int kFiles = 10000;
constexpr int kFilesPerRepository = 100;

// The mainline with its 10,000 files, made once for both benchmarks.
class Tree
{
public:
    Tree()
    {
        const char* parent = std::getenv("QSCM_CACHE_FIELDS_BENCH_DIR");
        std::string pattern =
            (parent != nullptr ? std::string(parent) : std::filesystem::temp_directory_path().string()) +
            "/cachefieldsbenchXXXXXX";
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable string. If it
        // fails, m_path stays empty, no scenario is made and m_ok stays false.
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        m_path = pattern;
        m_scenario = std::make_unique<CCacheScenario>(CKRString(m_path.c_str()));
        m_ok = m_scenario->Ok() && AddAll();
    }
    ~Tree()
    {
        // The scenario is destroyed before the folder is deleted, because the cache works on files
        // inside it. The error_code overload reports a failed removal instead of throwing out of
        // the destructor.
        m_scenario.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    bool Ok() const { return m_ok; }
    CCacheScenario& Scenario() { return *m_scenario; }

private:
    // Adds the repositories first, since every file is added into one of them. The files then
    // share one session, so a single commit covers all 10,000.
    bool AddAll()
    {
        CCacheScenario& s = *m_scenario;
        for (int r = 0; r < kFiles / kFilesPerRepository; ++r)
            if (!s.AddRepository("Main", ("dir" + std::to_string(r)).c_str()))
                return false;
        CRepositoryCacheCommitSession session(CKRString("bench"), &s.Cache());
        CCacheScenario::FileOptions options;
        options.session = &session;
        options.type = eSCMFileTypeText;
        for (int i = 0; i < kFiles; ++i) {
            // Integer division puts 100 consecutive files in a repository: file 1234 becomes
            // Main/dir12/f1234.txt, and the last file, 9999, goes into dir99.
            const std::string repository = "Main/dir" + std::to_string(i / kFilesPerRepository);
            if (!s.AddFile(repository.c_str(), ("f" + std::to_string(i) + ".txt").c_str(),
                           "file " + std::to_string(i) + "\n", 0, options))
                return false;
        }
        // The result is kept in a variable so that the locks are released whether or not the
        // commit succeeded.
        const bool committed = session.CommitPendingChanges(nullptr);
        session.GetLock().ReleaseLocks();
        return committed;
    }

    std::string m_path;
    std::unique_ptr<CCacheScenario> m_scenario;
    bool m_ok = false;
};

Tree& SharedTree()
{
    // A function-local static is built at the first call, so a run that executes neither benchmark
    // makes no files.
    static Tree tree;
    return tree;
}

void BM_BulkCustomFieldChange10000Files(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    Tree& tree = SharedTree();
    if (!tree.Ok()) {
        state.SkipWithError("setup failed");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        CSCMBulkCustomFieldValueList changes;
        // The counter gives each pass its own value, "owner 1", then "owner 2", so a further
        // iteration would still change every file rather than set the value it already has.
        changes.AddBulkCustomFieldValue(new CSCMBulkCustomFieldValue(
            CSCMCustomField::eSCMCFTypeText, 1001, new CKRString(("owner " + std::to_string(++round)).c_str()),
            CSCMBulkCustomFieldValue::eSCMBulkChangeSetValue));
        CVKDateTime nextPause = OperationDate(nullptr);
        nextPause.SetDateTimeFromSeconds(nextPause.GetSecondsSince1970GMT() + 5);
        unsigned int done = 0, total = 0;
        const auto start = std::chrono::steady_clock::now();
        const int status = tree.Scenario().Cache().UpdateFileCustomFieldValuesBulk(
            "Main", 0, "bench", nullptr, true, false, nullptr, &changes, nextPause, done, total);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A zero status is not enough: the pass must also report all 10,000 files as done, or the
        // rate computed from kFiles would be wrong.
        if (status != 0 || done != kFiles) {
            state.SkipWithError(("bulk pass: status " + std::to_string(status)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = kFiles / seconds;
    }
}
BENCHMARK(BM_BulkCustomFieldChange10000Files)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_StatePass10000Files(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    Tree& tree = SharedTree();
    CRepositoryCache& cache = tree.Scenario().Cache();
    CSCMStateList states;
    CSCMWorkflowList workflows;
    cache.m_database.ReadStateAndWorkflowLists(states, workflows);
    auto* second = new CSCMState("Second", "");
    // The state gets its record ID here, and the transitions below use that ID, so this has to
    // come before them.
    states.AddStateAndSetRecordID(second);
    auto* flow = new CSCMWorkflow(&states);
    // The two transitions link state 1 and the new state in both directions, because the timed
    // loop moves the files there and back.
    flow->m_transitions.SetGridKnotValue(1, second->GetDBRecordID(), true);
    flow->m_transitions.SetGridKnotValue(second->GetDBRecordID(), 1, true);
    workflows.AddWorkflowAndSetRecordID(flow);
    CRepositoryObj settings;
    // Starts from a copy of the root's current settings, so that the update changes just the two
    // workflow fields.
    settings.CopyFrom(*cache.FindRepositoryObj("Main", 0));
    settings.m_nWorkflowKind = 2;
    settings.m_nWorkflowID = flow->GetDBRecordID();
    // The checks run left to right: the workflow is saved before the root repository is made to
    // refer to its ID.
    if (!tree.Ok() || cache.SaveStatesAndWorkflows(states, workflows, nullptr) != 0 ||
        cache.UpdateRepositoryObjProperties("Main", 0, settings, "") != 0) {
        state.SkipWithError("setup failed");
        return;
    }
    CSCMUserSession session;
    unsigned int target = second->GetDBRecordID();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = cache.UpdateFileState("Main", 0, "", target, "bench", true, "bench", false, nullptr, &session);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) {
            state.SkipWithError(("state pass: status " + std::to_string(status)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = kFiles / seconds;
        // Switches the target so that each pass really changes the state. With two iterations the
        // first moves the files to the new state and the second moves them back to state 1.
        target = target == 1 ? second->GetDBRecordID() : 1;
    }
}
BENCHMARK(BM_StatePass10000Files)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();

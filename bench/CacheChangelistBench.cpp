// Changelist writes against the size of the committed history: one
// repository of 100 files whose mainline's committed history is written
// once beforehand with 10, 1,000, 10,000 or 100,000 changelists. Times a
// new changelist, an edit of one (one check-in action put in it) and a
// commit of a changelist of one check-in (the check-in and the move to the
// history, as a caller commits one: a session with the changelist, then
// the caller's mark), with the bytes the commit writes (the process's
// write(2) bytes, from /proc/self/io). The last one counts the check-ins
// other threads make in a few seconds beside threads that create, edit and
// commit changelists, and without them.
//
//   CacheChangelistBench [--benchmark_...]   (QSCM_CACHE_CHANGELIST_BENCH_DIR:
//                                              the folder the mainlines are
//                                              made in;
//                                              QSCM_CHANGELIST_BENCH_ROUNDS:
//                                              the rounds timed, 20)
#include "BenchFolder.h"
#include "CacheScenario.h"
#include "KRLogSink.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "SCMChangelist.h"
#include "SCMChangelistEvent.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kFiles = 100;
constexpr double kBesideSeconds = 5.0;

// The rounds timed of each of the three: QSCM_CHANGELIST_BENCH_ROUNDS, else 20.
int TimedRounds()
{
    const char* rounds = std::getenv("QSCM_CHANGELIST_BENCH_ROUNDS");
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 20;
}

struct Folder : BenchFolder
{
    Folder() : BenchFolder("QSCM_CACHE_CHANGELIST_BENCH_DIR", "cachechangelistbench") {}
};

std::string FilePath(int i)
{
    return "Main/src/f" + std::to_string(i) + ".txt";
}

std::string FileName(int i)
{
    return "f" + std::to_string(i) + ".txt";
}

CSCMChangelistCheckInEvent* CheckinAction(int file)
{
    auto* action = new CSCMChangelistCheckInEvent();
    action->m_strBranchName = "Main";
    action->m_strRepositoryPath = "Main/src";
    action->m_strItemName = FileName(file).c_str();
    return action;
}

// Bytes this process has handed to write(2) so far.
long long WrittenBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A mainline with Main/src of kFiles files and a committed history of
// `committed` changelists of two check-in actions each, written as one file;
// the pending list's next free id follows the history's.
struct HistoryMainline
{
    Folder folder;
    std::unique_ptr<CCacheScenario> scenario;
    int nextFile = 0;   // the file the next check-in goes to
    int nextName = 0;   // numbers the benchmark's own changelists

    explicit HistoryMainline(int committed)
    {
        if (!Make(committed))
            scenario.reset();
    }
    bool Make(int committed)
    {
        scenario = std::make_unique<CCacheScenario>(CKRString(folder.Path().c_str()));
        if (!scenario->Ok() || !scenario->AddRepository("Main", "src"))
            return false;
        for (int i = 0; i < kFiles; ++i)
            if (!scenario->AddFile("Main/src", FileName(i).c_str(), "file " + std::to_string(i) + "\n"))
                return false;
        CSCMChangelistList history;
        for (int i = 1; i <= committed; ++i) {
            auto* changelist = new CSCMChangelist();
            changelist->m_nDBRecordID = static_cast<unsigned int>(i);
            changelist->m_strName = ("committed " + std::to_string(i)).c_str();
            changelist->m_strOwner = "bench";
            changelist->m_strBranchName = "Main";
            changelist->m_bPending = 0;
            for (int a = 0; a < 2; ++a)
                if (!changelist->AddEventToList(CheckinAction((i + a) % kFiles)))
                    return false;
            if (!history.AddChangelist(changelist))
                return false;
        }
        CRepositoryDatabase& database = scenario->Cache().m_database;
        CSCMChangelistList pending;
        pending.SetNextAvailableRecordId(static_cast<unsigned int>(committed + 1));
        return database.WriteAllCommittedChangelists(history) && database.WritePendingChangelists(pending) &&
               scenario->Reload();
    }
    bool Ok() const { return scenario != nullptr && scenario->Ok(); }
    CRepositoryCache& Cache() { return scenario->Cache(); }

    // A new changelist of the benchmark's own; its id in id.
    bool AddChangelist(const char* owner, unsigned int& id)
    {
        auto* changelist = new CSCMChangelist();
        changelist->m_strName = ("bench " + std::to_string(nextName++)).c_str();
        changelist->m_strOwner = owner;
        return Cache().AddNewChangelist(changelist, id) == 0;
    }
    bool PutCheckin(unsigned int id, int file, const char* owner)
    {
        CSCMChangelistEventList actions;
        actions.AddEvent(CheckinAction(file));
        CKRString error;
        return Cache().AddEditEventInChangelist(id, &actions, owner, 0xFFFFFFFF, error) == 0;
    }
    // The changelist's check-in of file in a session with the changelist,
    // then the caller's mark.
    bool Commit(unsigned int id, int file, const char* owner)
    {
        {
            CRepositoryCacheCommitSession session(CKRString(owner), &Cache());
            session.SetChangelist(id, CKRString("bench"));
            if (!scenario->Checkin(FilePath(file).c_str(), owner, "changed " + std::to_string(nextName) + "\n", 0, 0,
                                   &session) ||
                !session.CommitPendingChanges(nullptr))
                return false;
        }
        return Cache().MarkPendingChangelistAsCommitted(id, 1) == 0;
    }
};

// The mainlines by history size, each made on first use and kept for the
// run: the history is written once.
HistoryMainline& MainlineOf(int committed)
{
    static std::map<int, std::unique_ptr<HistoryMainline>> made;
    std::unique_ptr<HistoryMainline>& mainline = made[committed];
    if (!mainline)
        mainline = std::make_unique<HistoryMainline>(committed);
    return *mainline;
}

void BM_NewChangelist(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    HistoryMainline& m = MainlineOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!m.Ok()) {
            state.SkipWithError("setup failed");
            return;
        }
        unsigned int id = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool added = m.AddChangelist("ann", id);
        state.SetIterationTime(Seconds(start));
        if (!added || m.Cache().RemoveChangelist(id, "ann") != 0) {
            state.SkipWithError("new changelist failed");
            return;
        }
    }
}

void BM_EditChangelist(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    HistoryMainline& m = MainlineOf(static_cast<int>(state.range(0)));
    unsigned int id = 0;
    if (!m.Ok() || !m.AddChangelist("ann", id)) {
        state.SkipWithError("setup failed");
        return;
    }
    int file = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool put = m.PutCheckin(id, file++ % kFiles, "ann");
        state.SetIterationTime(Seconds(start));
        if (!put) {
            state.SkipWithError("edit failed");
            return;
        }
    }
    m.Cache().RemoveChangelist(id, "ann");
}

void BM_CommitChangelist(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    HistoryMainline& m = MainlineOf(static_cast<int>(state.range(0)));
    long long written = 0;
    for (auto _ : state) {
        const int file = m.nextFile++ % kFiles;
        unsigned int id = 0;
        if (!m.Ok() || !m.AddChangelist("ann", id) || !m.scenario->Checkout(FilePath(file).c_str(), "ann") ||
            !m.PutCheckin(id, file, "ann")) {
            state.SkipWithError("setup failed");
            return;
        }
        const long long before = WrittenBytes();
        const auto start = std::chrono::steady_clock::now();
        const bool committed = m.Commit(id, file, "ann");
        state.SetIterationTime(Seconds(start));
        written += WrittenBytes() - before;
        if (!committed) {
            state.SkipWithError(m.scenario->FailureText().c_str());
            return;
        }
    }
    state.counters["bytes_written"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}

// Check-ins of files 0..49 by one thread for a few seconds, with (range 1)
// or without two threads that meanwhile create a changelist, put a
// check-in of a file of 50..99 in it and commit it, over and over.
void BM_CheckinsBesideChangelists(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    HistoryMainline& m = MainlineOf(static_cast<int>(state.range(0)));
    const bool beside = state.range(1) != 0;
    for (auto _ : state) {
        if (!m.Ok()) {
            state.SkipWithError("setup failed");
            return;
        }
        std::atomic<bool> stop{false};
        std::atomic<int> checkins{0};
        std::atomic<int> changelists{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        std::mutex names;
        const auto start = std::chrono::steady_clock::now();
        threads.emplace_back([&] {
            // The texts differ from every earlier run's on the same mainline:
            // an unchanged text is no check-in.
            static int text = 0;
            for (int i = 0; !stop; ++i) {
                const CKRString path(FilePath(i % 50).c_str());
                if (!m.scenario->Checkout(path, "admin") ||
                    !m.scenario->Checkin(path, "admin", "beside " + std::to_string(text++) + "\n")) {
                    failed = true;
                    return;
                }
                ++checkins;
            }
        });
        for (int t = 0; beside && t < 2; ++t) {
            threads.emplace_back([&, t] {
                const char* owner = t == 0 ? "ann" : "bob";
                for (int i = 0; !stop; ++i) {
                    const int file = 50 + t * 25 + i % 25;
                    unsigned int id = 0;
                    bool ok = false;
                    {
                        const std::lock_guard<std::mutex> guard(names);
                        ok = m.AddChangelist(owner, id);
                    }
                    ok = ok && m.scenario->Checkout(FilePath(file).c_str(), owner) && m.PutCheckin(id, file, owner) &&
                         m.Commit(id, file, owner);
                    if (!ok) {
                        failed = true;
                        return;
                    }
                    ++changelists;
                }
            });
        }
        while (Seconds(start) < kBesideSeconds && !failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        if (failed) {
            state.SkipWithError(m.scenario->FailureText().c_str());
            return;
        }
        state.counters["checkins_per_s"] = checkins / seconds;
        state.counters["changelists_per_s"] = changelists / seconds;
    }
}

void HistorySizes(benchmark::internal::Benchmark* benchmark)
{
    for (int committed : {10, 1000, 10000, 100000})
        benchmark->Arg(committed);
}

BENCHMARK(BM_NewChangelist)->Apply(HistorySizes)->UseManualTime()->Iterations(TimedRounds())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditChangelist)->Apply(HistorySizes)->UseManualTime()->Iterations(TimedRounds())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitChangelist)->Apply(HistorySizes)->UseManualTime()->Iterations(TimedRounds())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckinsBesideChangelists)
    ->ArgsProduct({{10, 100000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();

// A crash at every step of a rebase, a promote, the rollbacks of a rebase
// and of a promote of one file, a rename of a shared file, a new share, a
// removed repository brought back with a new one in it, a share broken in
// one branch and in every branch, a rollback of a shared file, and a
// check-out of a shared file undone and one made for a rollback, a
// check-out, a change of a shared file's keyword setting and of its type,
// a branch made and one imported, and a repository renamed, on a small
// mainline with a shared file. After each crash:
// - the analyzer names what the crash left as what an unfinished operation
//   left, never as damage;
// - the next load finishes or drops what the crash cut short, after which
//   each branch's object file of each repository is old or new, and its
//   history too, in step: no history names a change its object file does
//   not hold, and no change an object file holds lacks its history; when
//   the branch list (or the committed changelist history) names a new
//   branch (or the changelist), every history holds its events, and when
//   it does not, no file holds anything of the operation;
// - a repair then leaves an analysis that finds nothing.
// QSCM_CRASH_COUNTS=1 prints each row's counts (steps, steps whose history
// and object file disagree, events lost, leftovers read as damage).
#include "CacheTestSupport.h"
#include "CrashPointHarness.h"
#include "EngineRun.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "KRFileFaults.h"
#include "RepositoryCacheCommitSession.h"
#include "RollbackFileResult.h"
#include "SCMArchiveObjMgr.h"
#include "SCMChangelist.h"
#include "SCMChangelistEvent.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <sys/wait.h>

#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <regex>

using namespace cachetest;

namespace
{
namespace fs = std::filesystem;

// Texts that only damage gets from the analyzer: a crash must leave none.
const char* const kDamageTexts[] = {"Inconsistency", "had a problem", "Share with broken link", "corrupt",
                                    "will be fixed", "will be updated", "will be reintialized", "damaged",
                                    "Global repository list missing entries"};

std::string Lines(const std::map<int, std::string>& changed = {})
{
    std::string text;
    for (int i = 1; i <= 6; ++i)
        text += changed.count(i) != 0 ? changed.at(i) + "\n" : "line " + std::to_string(i) + "\n";
    return text;
}

// Main/src with a.txt and b.txt, Main/doc with d.txt and a share of
// src/a.txt, and the branch "child" of Main; the scenario's fixed clock.
struct Sample
{
    Mainline main{false, MemoryBackedTemp(), true};
    CCacheScenario& s = main.scenario;
    CSCMNewSecurity all;
    uint32_t child = 0;
    short day = 1;
    unsigned int changelist = 0;  // one PrepareChangelist made

    Sample()
    {
        CCacheScenario::GrantAll(all, "Main");
        s.m_options.m_bSharedCheckoutOfTextFiles = 1;
        EXPECT_TRUE(s.AddRepository("Main", "src"));
        EXPECT_TRUE(s.AddRepository("Main", "doc"));
        EXPECT_TRUE(s.AddFile("Main/src", "a.txt", Lines()));
        EXPECT_TRUE(s.AddFile("Main/src", "b.txt", Lines()));
        EXPECT_TRUE(s.AddFile("Main/doc", "d.txt", Lines()));
        EXPECT_TRUE(s.Share("Main/src", "Main/doc", {"a.txt"}));
        EXPECT_TRUE(s.AddBranch("child", "Main"));
        child = s.BranchID("child");
    }
    std::string Folder() const { return main.dir.Path(); }
    void Next() { s.SetNow(Day(5, ++day)); }
    void Change(const char* path, const std::string& text, uint32_t branch)
    {
        Next();
        EXPECT_TRUE(s.Checkout(path, "admin", 0, branch) && s.Checkin(path, "admin", text, 0, branch));
    }
    // A pending changelist of check-ins of a.txt (shared into Main/doc)
    // and d.txt, both checked out.
    void PrepareChangelist()
    {
        auto* record = new CSCMChangelist();
        record->m_strName = "two files";
        record->m_strOwner = "admin";
        EXPECT_EQ(s.Cache().AddNewChangelist(record, changelist), 0);
        CSCMChangelistEventList actions;
        for (const char* path : {"Main/src/a.txt", "Main/doc/d.txt"}) {
            EXPECT_TRUE(s.Checkout(path, "admin"));
            auto* action = new CSCMChangelistCheckInEvent();
            action->m_strBranchName = "Main";
            const std::string text(path);
            action->m_strRepositoryPath = text.substr(0, text.rfind('/')).c_str();
            action->m_strItemName = text.substr(text.rfind('/') + 1).c_str();
            if (!actions.AddEvent(action))
                delete action;
        }
        CKRString errorText;
        EXPECT_EQ(s.Cache().AddEditEventInChangelist(changelist, &actions, "admin", 0, errorText), 0);
    }
    // The changelist's check-ins and its move to the committed history.
    int CommitChangelist()
    {
        {
            CRepositoryCacheCommitSession session("admin", &s.Cache());
            session.SetChangelist(changelist, "two files");
            if (!s.Checkin("Main/src/a.txt", "admin", Lines({{2, "cl"}}), 0, 0, &session) ||
                !s.Checkin("Main/doc/d.txt", "admin", Lines({{3, "cl"}}), 0, 0, &session) ||
                !session.CommitPendingChanges(nullptr))
                return 1;
        }
        return s.Cache().MarkPendingChangelistAsCommitted(changelist, 1);
    }
    // Whether the reloaded mainline holds the changelist as committed; it
    // is pending exactly when it is not.
    bool ChangelistCommitted()
    {
        CRepositoryDatabase& database = s.Cache().m_database;
        CSCMChangelistList pending;
        EXPECT_TRUE(database.ReadPendingChangelists(pending, 0));
        bool listedPending = false;
        for (unsigned int i = 1; i <= pending.GetCount(); ++i)
            listedPending = listedPending || pending.FetchChangelistAt(i)->m_nDBRecordID == changelist;
        const bool committed = database.IsCommitted(changelist);
        EXPECT_NE(committed, listedPending) << "the changelist is " << (committed ? "both" : "neither")
                                            << " pending and committed";
        return committed;
    }
    int Rebase()
    {
        CSCMFileList sources, targets;
        CAdvDynamicArray classes{4}, details{4};
        return s.Cache().RebaseSCMBranch(child, CKRString(), CVKDateTime(), CKRString(), 0, 0, 0, 0, "admin",
                                         "rebased", sources, targets, classes, details, nullptr, all, s.m_workflows,
                                         s.m_customFields);
    }
    int Promote()
    {
        CSCMFileList sources, targets;
        CAdvDynamicArray classes{4}, details{4};
        return s.Cache().PromoteSCMBranch(child, 0xFFFFFFFF, 0, 0, false, "admin", "promoted", s.m_options,
                                          sources, targets, classes, details, nullptr, all, s.m_workflows,
                                          s.m_customFields);
    }
    // The rollback of the last rebase of b.txt in the child, or of the
    // promote of a.txt into Main, with the dates their lists offer.
    int RollbackRebase()
    {
        CRollbackFileResultList list;
        CKRString parent;
        if (s.Cache().GetFilesChangedDuringLastRebase(child, "admin", list, parent) != 0)
            return -1;
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CRollbackFileResult* entry = list.FetchRollbackFileResultAt(i);
            if (entry->m_strName.Compare("b.txt") != 0)
                continue;
            eRollbackResult result = eRollbackResultCannotRollback;
            return s.Cache().RollbackLastRebaseOfFile(child, entry->m_strPath, entry->m_strName,
                                                      entry->m_dtVersionDate, false, "admin", "rolled back",
                                                      s.m_options, result);
        }
        return -2;
    }
    int RollbackPromote()
    {
        CRollbackFileResultList list;
        if (s.Cache().GetFilesChangedDuringPromote(0, child, "admin", list) != 0)
            return -1;
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CRollbackFileResult* entry = list.FetchRollbackFileResultAt(i);
            if (entry->m_strName.Compare("b.txt") != 0)
                continue;
            eRollbackResult result = eRollbackResultCannotRollback;
            return s.Cache().RollbackPromoteOfFile(0, child, "child", entry->m_strPath, entry->m_strName,
                                                   entry->m_dtVersionDate, true, "admin", "rolled back",
                                                   s.m_options, result);
        }
        return -2;
    }
};

struct Row
{
    const char* name;
    std::function<void(Sample&)> prepare;
    std::function<int(Sample&)> run;
    // When given: whether the reloaded mainline shows the operation done
    // by a record outside the object files and histories (a branch in the
    // branch list, a changelist in the committed history); then every
    // history it changes holds its events, and otherwise none.
    std::function<bool(Sample&)> done = nullptr;
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The number of records in a chain of records.
unsigned int RecordCount(const std::string& records)
{
    unsigned int count = 0;
    for (size_t at = 0; at + 4 <= records.size(); ++count)
        at += 4 + (uint32_t(uint8_t(records[at])) | uint32_t(uint8_t(records[at + 1])) << 8 |
                   uint32_t(uint8_t(records[at + 2])) << 16 | uint32_t(uint8_t(records[at + 3])) << 24);
    return count;
}

// Each branch's object file and history of each repository folder, by
// "folder/stem": the object file's bytes and the history's records.
struct Pair
{
    std::string object;
    std::string history;
};
std::map<std::string, Pair> Pairs(const std::string& folder)
{
    static const std::regex object(R"(([a-z]{8})/([a-z]{8}(_[0-9]+)?)\.rpo)");
    static const std::regex history(R"(([a-z]{8})/([a-z]{8}(_[0-9]+)?)_event\.rpo)");
    std::map<std::string, Pair> pairs;
    for (const auto& [name, bytes] : FilesBelow(folder)) {
        std::smatch match;
        if (std::regex_match(name, match, history))
            pairs[match[1].str() + "/" + match[2].str()].history = HistoryRecords(bytes);
        else if (std::regex_match(name, match, object))
            pairs[match[1].str() + "/" + match[2].str()].object = bytes;
    }
    return pairs;
}

// The exit code of a child that runs the row's operation on the mainline
// loaded anew and ends just before its write, sync, link, rename or unlink
// number step under folder (CKRFileFaults::kCrashExitCode), or runs
// through (0; 4 when the operation failed).
int RunCrashingAt(Sample& sample, const Row& row, const std::string& folder, unsigned int step)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        if (!sample.s.Reload())
            _exit(3);
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, folder + "/");
        _exit(row.run(sample) == 0 ? 0 : 4);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What the steps of one stripe found, in memory shared with the parent.
struct Counts
{
    uint32_t ranThroughAt;  // the step the operation ran through at, 0 none
    uint32_t steps;         // steps tried
    uint32_t disagreeing;   // steps after which a history and its object file disagree
    uint32_t eventsLost;    // events of changes an object file holds, missing (summed over steps)
    uint32_t damage;        // steps whose leftovers the analyzer read as damage
};

// The checks of one crash step in folder (see the top of the file).
void CheckStep(Sample& sample, const Row& row, const std::string& folder, const std::string& snapshot,
               const std::map<std::string, Pair>& before, const std::map<std::string, Pair>& after,
               unsigned int step, Counts& counts)
{
    SCOPED_TRACE("crash at step " + std::to_string(step));
    ASSERT_TRUE(crashpoints::RestoreTree(snapshot, folder));
    const int exitCode = RunCrashingAt(sample, row, folder, step);
    ASSERT_TRUE(exitCode == 0 || exitCode == CKRFileFaults::kCrashExitCode) << exitCode;
    if (exitCode == 0)
        counts.ranThroughAt = step;
    ++counts.steps;

    // What the crash left, as the analyzer reads it.
    const EngineRun left(folder, false);
    bool damage = false;
    for (const char* text : kDamageTexts)
        damage = damage || left.Reported(text);
    counts.damage += damage ? 1 : 0;
    EXPECT_FALSE(damage) << left.AllTexts();

    // The next load finishes or drops what the crash cut short.
    ASSERT_TRUE(sample.s.Reload()) << sample.s.FailureText();
    const bool done = row.done && row.done(sample);
    sample.s.Close();
    bool disagrees = false;
    if (done) {
        for (const auto& [key, now] : Pairs(folder)) {
            if (after.count(key) != 0) {
                EXPECT_EQ(RecordCount(now.history), RecordCount(after.at(key).history))
                    << key << ": events of the operation, which the reloaded mainline shows done, are missing";
            }
        }
    }
    // A mainline that does not show the operation done holds nothing of
    // it: no object file of its tree, no event naming it.
    if (row.done && !done)
        for (const auto& [key, now] : Pairs(folder)) {
            const Pair& old = before.count(key) != 0 ? before.at(key) : Pair{};
            EXPECT_TRUE(now.object == old.object && now.history == old.history)
                << key << ": the operation's files stand, but the reloaded mainline does not show it done";
            disagrees = disagrees || now.object != old.object || now.history != old.history;
        }
    for (const auto& [key, now] : Pairs(folder)) {
        const Pair& old = before.count(key) != 0 ? before.at(key) : Pair{};
        const Pair& fresh = after.count(key) != 0 ? after.at(key) : Pair{};
        EXPECT_TRUE(now.object == old.object || now.object == fresh.object) << key << ": object file";
        EXPECT_TRUE(now.history == old.history || now.history == fresh.history) << key << ": history";
        if (old.object == fresh.object || old.history == fresh.history)
            continue;
        const bool objectNew = now.object == fresh.object;
        const bool historyNew = now.history == fresh.history;
        EXPECT_EQ(objectNew, historyNew) << key
                                         << (objectNew ? ": the object file holds changes whose events are missing"
                                                       : ": the history names changes the object file lacks");
        if (objectNew && !historyNew)
            counts.eventsLost += RecordCount(fresh.history) - RecordCount(old.history);
        disagrees = disagrees || objectNew != historyNew;
    }
    counts.disagreeing += disagrees ? 1 : 0;

    // A repair mends whatever else the crash left (the leftovers of the
    // archive's own writes, which every step leaves alike, on every fourth
    // step; those of a write of repository files or of a save, always).
    const bool ownLeftover = left.Reported("write of repository files") || left.Reported("a save that a crash") ||
                             left.Reported("An append that a crash");
    if (!left.Clean() && (ownLeftover || step % 4 == 0)) {
        const EngineRun repair(folder, true);
        const EngineRun clean(folder, false);
        EXPECT_TRUE(clean.Clean()) << "repair:\n" << repair.AllTexts() << "then:\n" << clean.AllTexts();
    }
}

class CacheOperationCrash : public testing::TestWithParam<Row>
{
};
}  // namespace

TEST_P(CacheOperationCrash, EveryStepLeavesOldOrNewNamedAndFinished)
{
    const Row& row = GetParam();
    // A lock is not waited for here: its holder is gone.
    CSCMArchiveObjMgr::SetObjectLockWait(0, 0);
    Sample sample;
    row.prepare(sample);
    sample.Next();
    ASSERT_TRUE(sample.s.Ok()) << sample.s.FailureText();
    sample.s.Close();
    crashpoints::SnapshotFolder saved;
    const std::string snapshot = saved.Path("prepared");
    ASSERT_TRUE(saved.ok() && crashpoints::CopyTree(sample.Folder(), snapshot));
    const std::map<std::string, Pair> before = Pairs(sample.Folder());
    ASSERT_EQ(RunCrashingAt(sample, row, sample.Folder(), 100000), 0);
    const std::map<std::string, Pair> after = Pairs(sample.Folder());

    // Stripe s of S takes steps s + 1, s + 1 + S, ... in a folder of its
    // own, until the operation runs through.
    constexpr unsigned int kMostSteps = 400;
    const unsigned int stripes = forkedworkers::WorkerCount();
    forkedworkers::SharedArray<Counts> found(stripes);
    ASSERT_TRUE(found.ok());
    forkedworkers::ForEachCase(stripes, [&](unsigned int stripe) {
        ScratchDir own(MemoryBackedTemp());
        const std::string folder = own.Path("m");
        sample.s.UseFolder(CKRString(folder.c_str()));
        for (unsigned int step = stripe + 1; step <= kMostSteps && found[stripe].ranThroughAt == 0; step += stripes)
            CheckStep(sample, row, folder, snapshot, before, after, step, found[stripe]);
    });
    Counts total{};
    for (unsigned int s = 0; s < stripes; ++s) {
        if (found[s].ranThroughAt != 0 && (total.ranThroughAt == 0 || found[s].ranThroughAt < total.ranThroughAt))
            total.ranThroughAt = found[s].ranThroughAt;
        total.disagreeing += found[s].disagreeing;
        total.eventsLost += found[s].eventsLost;
        total.damage += found[s].damage;
    }
    EXPECT_NE(total.ranThroughAt, 0u) << "more steps than expected";
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
    if (getenv("QSCM_CRASH_COUNTS") != nullptr)
        std::cout << "[ counts ] " << row.name << ": steps " << total.ranThroughAt - 1 << ", disagreeing "
                  << total.disagreeing << ", events lost " << total.eventsLost << ", read as damage " << total.damage
                  << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CacheOperationCrash,
    testing::Values(
        Row{"Rebase",
            [](Sample& p) {
                p.Change("Main/src/a.txt", Lines({{2, "main"}}), 0);
                p.Change("Main/doc/d.txt", Lines({{4, "main"}}), 0);
                p.Next();
                EXPECT_TRUE(p.s.AddFile("Main/src", "n.txt", "new in main\n"));
            },
            [](Sample& p) { return p.Rebase(); }},
        Row{"Promote",
            [](Sample& p) {
                p.Change("Main/src/a.txt", Lines({{2, "child"}}), p.child);
                p.Change("Main/doc/d.txt", Lines({{4, "child"}}), p.child);
            },
            [](Sample& p) { return p.Promote(); }},
        Row{"RollbackRebase",
            [](Sample& p) {
                p.Change("Main/src/b.txt", Lines({{3, "main"}}), 0);
                p.Next();
                EXPECT_EQ(p.Rebase(), 0);
            },
            [](Sample& p) { return p.RollbackRebase(); }},
        Row{"RollbackPromote",
            [](Sample& p) {
                p.Change("Main/src/b.txt", Lines({{3, "child"}}), p.child);
                p.Next();
                EXPECT_EQ(p.Promote(), 0);
            },
            [](Sample& p) { return p.RollbackPromote(); }},
        // A shared file renamed: its record, its link's and its history.
        Row{"RenameFile", [](Sample&) {},
            [](Sample& p) { return p.s.RenameItem("Main/src", "a.txt", "e.txt") ? 0 : 1; }},
        // A new share: the link's record, its base's and the base's history.
        Row{"Share", [](Sample&) {}, [](Sample& p) { return p.s.Share("Main/src", "Main/doc", {"b.txt"}) ? 0 : 1; }},
        // A removed repository brought back with a new one made in it: the
        // brought-back object file and its history, the new one's, its
        // parent's.
        Row{"AddRepository",
            [](Sample& p) {
                EXPECT_TRUE(p.s.AddRepository("Main", "old"));
                p.Next();
                EXPECT_TRUE(p.s.Delete("Main/old", false));
            },
            [](Sample& p) {
                CCacheScenario::RepositoryOptions options;
                options.undelete = true;
                options.createParents = true;
                return p.s.AddRepository("Main/old", "sub", 0, options) ? 0 : 1;
            }},
        // A share broken in one branch: the link's record and history (which
        // takes the base's), the base's record and history.
        Row{"BreakShare", [](Sample&) {},
            [](Sample& p) { return p.s.BreakShares("Main/doc", {"a.txt"}, false) ? 0 : 1; }},
        // The same in every branch, with the archive link.
        Row{"BreakShareAllBranches", [](Sample&) {},
            [](Sample& p) { return p.s.BreakShares("Main/doc", {"a.txt"}, true) ? 0 : 1; }},
        // A shared file rolled back: the base's record and its link's.
        Row{"RollbackFile", [](Sample& p) { p.Change("Main/src/a.txt", Lines({{2, "main"}}), 0); },
            [](Sample& p) { return p.s.Rollback("Main/src/a.txt") ? 0 : 1; }},
        // A check-out of a shared file undone: the base's record and its
        // link's.
        Row{"UndoCheckout", [](Sample& p) { EXPECT_TRUE(p.s.Checkout("Main/src/a.txt", "admin")); },
            [](Sample& p) { return p.s.UndoCheckout("Main/src/a.txt", "admin") ? 0 : 1; }},
        // The check-out before the rollback of a rebase of a shared file:
        // the base's record and its link's.
        Row{"RollbackCheckout",
            [](Sample& p) {
                p.Change("Main/src/a.txt", Lines({{2, "main"}}), 0);
                p.Next();
                EXPECT_EQ(p.Rebase(), 0);
            },
            [](Sample& p) {
                const CRepositoryFile* file = p.s.Cache().FindRepositoryFile("Main/src/a.txt", p.child);
                if (file == nullptr)
                    return -1;
                CRepositoryFile result;
                return int(p.s.Cache().CheckoutFileFromRepositoryForRollbackPromoteRebase(
                    CRepositoryCache::eCheckoutTypeRollbackRebase, "Main/src/a.txt", p.child, CKRString(),
                    p.s.m_options, eEOLFormatUnix, 0, "admin", "to roll back", 0, file->m_currentVersion, "/work",
                    result, CKRString(), nullptr, "host"));
            }},
        // A check-out of a file that is not shared: its repository's record
        // alone, one file replaced without the journal.
        Row{"Checkout", [](Sample&) {},
            [](Sample& p) { return p.s.Checkout("Main/src/b.txt", "admin") ? 0 : 1; }},
        // A branch made, and one imported: the new tree's object files and
        // histories, the parent's histories ("added to branch"), the branch
        // list.
        Row{"CreateBranch", [](Sample&) {}, [](Sample& p) { return p.s.AddBranch("grand", "Main") ? 0 : 1; },
            [](Sample& p) { return p.s.BranchID("grand") != 0xFFFFFFFF; }},
        Row{"ImportBranch", [](Sample&) {},
            [](Sample& p) { return p.s.ImportBranch("imported", "Main", Day(5, 20)) ? 0 : 1; },
            [](Sample& p) { return p.s.BranchID("imported") != 0xFFFFFFFF; }},
        // A repository renamed: its record, its parent's, the share paths
        // into it, its history and the default-branch tree's entries.
        Row{"RenameRepository", [](Sample&) {},
            [](Sample& p) { return p.s.RenameItem("Main", "doc", "docs") ? 0 : 1; }},
        // A shared file's type changed: the archive's record of it, the
        // base's record and its link's in every branch.
        Row{"FileType", [](Sample&) {},
            [](Sample& p) {
                CRepositoryFile given;
                given.CopyFrom(*p.s.Cache().FindRepositoryFile("Main/src/a.txt", 0));
                given.m_nFileType = eSCMFileTypeBinary;
                return int(p.s.Cache().UpdateFileProperties("Main/src/a.txt", 0, given, "admin"));
            }},
        // A shared file's keyword setting changed: the base's record and its
        // link's.
        // A changelist committed: the check-ins' records and histories,
        // the pending changelist list and the committed history.
        Row{"ChangelistCommit", [](Sample& p) { p.PrepareChangelist(); },
            [](Sample& p) { return p.CommitChangelist(); }, [](Sample& p) { return p.ChangelistCommitted(); }},
        Row{"FileKeywordSetting", [](Sample&) {},
            [](Sample& p) {
                CRepositoryFile given;
                given.CopyFrom(*p.s.Cache().FindRepositoryFile("Main/src/a.txt", 0));
                given.m_nKeywordExpansion = 2;
                return int(p.s.Cache().UpdateFileProperties("Main/src/a.txt", 0, given, "admin"));
            }}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The syncs each operation costs. A check-out replaces one object file
// and needs no journal: two syncs (the file and its folder) each.
// QSCM_SYNC_COUNTS=1 prints the counts of 100 check-outs, one check-in, a
// commit session of two check-ins (as a changelist is committed), a rebase
// and a promote.
TEST(CacheOperationCost, SyncsOfEachOperation)
{
    Sample p;
    const auto syncs = [](const std::function<void()>& operation) {
        const uint64_t before = CKRFileFaults::Count(CKRFileFaults::kSync);
        operation();
        return CKRFileFaults::Count(CKRFileFaults::kSync) - before;
    };
    p.Next();
    const uint64_t checkouts = syncs([&] {
        for (int user = 0; user < 100; ++user)
            EXPECT_TRUE(p.s.Checkout("Main/src/b.txt", ("user" + std::to_string(user)).c_str()));
    });
    EXPECT_LE(checkouts, 2u * 100u + 4u);
    EXPECT_TRUE(p.s.Checkout("Main/doc/d.txt", "admin"));
    const uint64_t checkin = syncs([&] { EXPECT_TRUE(p.s.Checkin("Main/doc/d.txt", "admin", Lines({{1, "in"}}))); });
    EXPECT_TRUE(p.s.Checkout("Main/src/a.txt", "admin") && p.s.Checkout("Main/doc/d.txt", "admin"));
    const uint64_t session = syncs([&] {
        CRepositoryCacheCommitSession commit("changelist", &p.s.Cache());
        EXPECT_TRUE(p.s.Checkin("Main/src/a.txt", "admin", Lines({{2, "cl"}}), 0, 0, &commit) &&
                    p.s.Checkin("Main/doc/d.txt", "admin", Lines({{3, "cl"}}), 0, 0, &commit));
        EXPECT_TRUE(commit.CommitPendingChanges(nullptr));
    });
    p.Next();
    const uint64_t rebase = syncs([&] { EXPECT_EQ(p.Rebase(), 0); });
    p.Change("Main/src/a.txt", Lines({{4, "child"}}), p.child);
    p.Next();
    const uint64_t promote = syncs([&] { EXPECT_EQ(p.Promote(), 0); });
    if (getenv("QSCM_SYNC_COUNTS") != nullptr)
        std::cout << "[ syncs ] 100 check-outs " << checkouts << ", one check-in " << checkin
                  << ", commit session of two check-ins " << session << ", rebase " << rebase << ", promote "
                  << promote << "\n";
}

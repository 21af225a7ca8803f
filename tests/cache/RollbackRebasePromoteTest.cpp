// Rolling back rebases and promotes file by file: the changed-file lists
// and their decisions, the candidate source branches, the manual rollback
// queries, and the rollbacks themselves with their refusals, contents,
// marks and events; a failed write at each step leaves the cache equal to
// what its files reload. The rebased and promoted versions are made with
// the version-record builders the rebase and promote use, over archive
// revisions stored through the cache's own check-ins.
#include "ShareTestSupport.h"

#include "KRFileFaults.h"
#include "RepositoryDatabase.h"
#include "RollbackFileResult.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"

#include <cerrno>
#include <functional>

using namespace cachetest;

namespace
{
constexpr uint16_t kRebased = CSCMVersionInfo::kRebased;
constexpr uint16_t kPromoted = CSCMVersionInfo::kPromoted;
constexpr uint16_t kRolledBack = CSCMVersionInfo::kRolledBack;

// Main/src with the files of SharedTree, a child branch of Main and a
// grandchild below it; the cases add their files before the branches are
// made (Before) and their rebased or promoted versions after (After).
struct RollbackTree : SharedTree
{
    uint32_t child = 0;
    uint32_t grand = 0;

    void MakeBranches()
    {
        ASSERT_TRUE(scenario.AddBranch("child", "Main"));
        child = scenario.BranchID("child");
        CCacheScenario::BranchOptions below;
        below.parent = child;
        ASSERT_TRUE(scenario.AddBranch("grand", "Main", 0, below));
        grand = scenario.BranchID("grand");
    }
    CRepositoryFile* F(const std::string& path, uint32_t branch) { return File(path.c_str(), branch); }
    CSCMVersionInfo* Newest(const std::string& path, uint32_t branch)
    {
        CRepositoryFile* file = F(path, branch);
        return file == nullptr ? nullptr : file->m_versions.FetchSCMVersionInfoAt(file->m_versions.GetCount());
    }
    CSCMVersionInfo* At(const std::string& path, uint32_t branch, unsigned int index)
    {
        CRepositoryFile* file = F(path, branch);
        return file == nullptr ? nullptr : file->m_versions.FetchSCMVersionInfoAt(index);
    }
    bool Write(const std::string& path, uint32_t branch)
    {
        CRepositoryFile* file = F(path, branch);
        return file != nullptr && Cache().m_database.WriteRepositoryFile(*file);
    }
    bool CheckIn(const std::string& path, const std::string& text, uint32_t branch, short day)
    {
        return scenario.ImportCheckin(path.c_str(), text, Day(2, day), "ann", CKRString(), 0, branch);
    }
    // The rebase took the parent's newest version over as it is (0x41).
    void RebaseInherited(const std::string& path, const CVKDateTime& date)
    {
        const CSCMVersionInfo* parent = Newest(path, 0);
        CRepositoryFile* file = F(path, child);
        ASSERT_TRUE(parent != nullptr && file != nullptr) << path;
        CKRString next;
        file->m_versions.GetNextLocalVersionValue(next);
        ASSERT_TRUE(file->m_versions.AddInheritedVersionInfoForRebase(next, parent->m_internalVersion,
                                                                      parent->m_nContentCRC, date, 0, 1));
        file->m_currentVersion = next;
        ASSERT_TRUE(Write(path, child));
    }
    // Main/src/name with text, added in the child alone, its only version
    // made by a rebase at date (0x41).
    void AddedByRebase(const char* name, const char* text, const CVKDateTime& date)
    {
        CCacheScenario::FileOptions inChild;
        inChild.branch = child;
        ASSERT_TRUE(scenario.AddFile("Main/src", name, text, 0, inChild));
        CRepositoryFile* file = F(std::string("Main/src/") + name, child);
        const CKRString internal = file->m_versions.FetchSCMVersionInfoAt(1)->m_internalVersion;
        file->m_versions.EmptyListAndDeleteContents();
        ASSERT_TRUE(file->m_versions.AddInheritedVersionInfoForRebase("1", internal, 0, date, 0, 1));
        ASSERT_TRUE(Write(std::string("Main/src/") + name, child));
    }
    // The newest version of path in branch is marked as made by a rebase
    // with the alternate version (0x48 or 0x50) or by a promote from
    // source (0x20); date becomes its date.
    void Mark(const std::string& path, uint32_t branch, uint16_t flags, const CKRString& alt, uint32_t source,
              const CVKDateTime& date)
    {
        CSCMVersionInfo* newest = Newest(path, branch);
        ASSERT_NE(newest, nullptr) << path;
        newest->m_nFlags |= flags;
        newest->m_altVersion = alt;
        newest->m_date = date;
        if (source != 0xFFFFFFFF)
            newest->m_nPromoteSourceBranch = source;
        ASSERT_TRUE(Write(path, branch));
    }
    std::string Text(const std::string& path, uint32_t branch) { return Get(path.c_str(), branch); }
    int RollbackRebase(const std::string& file, const CVKDateTime& date, eRollbackResult& result, bool force = false,
                       uint32_t branch = 0xFFFFFFFF)
    {
        const size_t slash = file.rfind('/');
        return Cache().RollbackLastRebaseOfFile(branch == 0xFFFFFFFF ? child : branch,
                                                file.substr(0, slash).c_str(), file.substr(slash + 1).c_str(), date,
                                                force, "admin", "roll back", scenario.m_options, result);
    }
    int RollbackPromote(const std::string& file, uint32_t source, const CVKDateTime& date, eRollbackResult& result,
                        bool force = false)
    {
        const size_t slash = file.rfind('/');
        return Cache().RollbackPromoteOfFile(0, source, source == child ? "child" : "grand",
                                             file.substr(0, slash).c_str(), file.substr(slash + 1).c_str(), date,
                                             force, "admin", "roll back", scenario.m_options, result);
    }
    // "name=decision/version" of every entry of a list.
    static std::set<std::string> Entries(const CRollbackFileResultList& list)
    {
        std::set<std::string> entries;
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CRollbackFileResult* entry = list.FetchRollbackFileResultAt(i);
            entries.insert(std::string(entry->m_strName.GetSafeStringPtr()) + "=" + std::to_string(entry->m_eResult) +
                           "/" + entry->m_strVersion.GetSafeStringPtr());
        }
        return entries;
    }
    // The rollback actions of the events of type of the file, or of the
    // repository, at path in the child.
    std::vector<unsigned int> RollbackActions(const std::string& path, bool repository, SCMEventType type)
    {
        CSCMEventList events;
        if (repository) {
            const CRepositoryObj* obj = Repo(path.c_str(), child);
            if (obj == nullptr || !Cache().m_database.ReadSCMEventListForRepo(*obj, events, 0))
                return {};
        } else if (F(path, child) == nullptr || !Cache().m_database.ReadSCMEventListForFile(*F(path, child), events)) {
            return {};
        }
        std::vector<unsigned int> actions;
        for (unsigned int i = 1; i <= events.GetCount(); ++i)
            if (const auto* event = dynamic_cast<const CSCMEventRollbackPromoteRebase*>(events.FetchSCMEventAt(i)))
                if (event->GetEventType() == type)
                    actions.push_back(event->m_nAction);
        return actions;
    }
};

const CVKDateTime kRebaseDate = CVKDateTime(2019, 3, 1, 12, 0, 0);
const CVKDateTime kPromoteDate = CVKDateTime(2019, 3, 2, 12, 0, 0);

const CVKDateTime kRebaseDateOff = CVKDateTime(2019, 3, 1, 12, 0, 1);
const CVKDateTime kPromoteDateOff = CVKDateTime(2019, 3, 2, 12, 0, 1);

// The rebase cases: files made before the branches, the changes of the
// parent and the marked versions made after, and what rolling back must
// bring.
struct RebaseCase
{
    const char* file;                                 // in Main/src
    std::function<void(RollbackTree&)> before;
    std::function<void(RollbackTree&)> after;
    eRollbackResult decision;
    uint16_t marks;                                   // of the version in question
    const char* contents;                             // in the child after the rollback; null: removed
};

std::vector<RebaseCase> RebaseCases()
{
    auto add = [](const char* name, const char* text) {
        return [=](RollbackTree& t) { ASSERT_TRUE(t.scenario.AddFile("Main/src", name, text)); };
    };
    return {
        // Taken over unchanged from the parent.
        {"inherited.txt", add("inherited.txt", "x1\n"),
         [](RollbackTree& t) {
             ASSERT_TRUE(t.CheckIn("Main/src/inherited.txt", "x2\n", 0, 2));
             t.RebaseInherited("Main/src/inherited.txt", kRebaseDate);
         },
         eRollbackResultUndoChanges, 0x41, "x1\n"},
        // The child had its own change; the rebase stored the parent's
        // content over it without a merge (0x48), or merged (0x50).
        {"taken.txt", add("taken.txt", "t1\n"),
         [](RollbackTree& t) {
             ASSERT_TRUE(t.CheckIn("Main/src/taken.txt", "t-child\n", t.child, 2));
             ASSERT_TRUE(t.CheckIn("Main/src/taken.txt", "t-parent\n", 0, 3));
             ASSERT_TRUE(t.CheckIn("Main/src/taken.txt", "t-parent\n", t.child, 4));
             t.Mark("Main/src/taken.txt", t.child, 0x48, t.Newest("Main/src/taken.txt", 0)->m_internalVersion,
                    0xFFFFFFFF, kRebaseDate);
         },
         eRollbackResultUndoChanges, 0x48, "t-child\n"},
        {"merged.txt", add("merged.txt", "m1\nm2\n"),
         [](RollbackTree& t) {
             ASSERT_TRUE(t.CheckIn("Main/src/merged.txt", "m1-child\nm2\n", t.child, 2));
             ASSERT_TRUE(t.CheckIn("Main/src/merged.txt", "m1\nm2-parent\n", 0, 3));
             ASSERT_TRUE(t.CheckIn("Main/src/merged.txt", "m1-child\nm2-parent\n", t.child, 4));
             t.Mark("Main/src/merged.txt", t.child, 0x50, t.Newest("Main/src/merged.txt", 0)->m_internalVersion,
                    0xFFFFFFFF, kRebaseDate);
         },
         eRollbackResultUndoChanges, 0x50, "m1-child\nm2\n"},
        // Brought in by the rebase as its only version: removed again.
        {"new.txt", nullptr, [](RollbackTree& t) { t.AddedByRebase("new.txt", "n1\n", kRebaseDate); },
         eRollbackResultRemove, 0x41, nullptr},
        // Removed by the rebase (0x40 marker) with its two parent
        // repositories: restored from the top down.
        {"deep/er/gone.txt",
         [](RollbackTree& t) {
             ASSERT_TRUE(t.scenario.AddRepository("Main/src", "deep"));
             ASSERT_TRUE(t.scenario.AddRepository("Main/src/deep", "er"));
             ASSERT_TRUE(t.scenario.AddFile("Main/src/deep/er", "gone.txt", "g1\n"));
         },
         [](RollbackTree& t) {
             CRepositoryFile* file = t.F("Main/src/deep/er/gone.txt", t.child);
             CKRString next;
             file->m_versions.GetNextLocalVersionValue(next);
             ASSERT_TRUE(
                 file->m_versions.AddNonInheritedVersionInfoForRebaseNoAltVers(next, CKRString(), 0, kRebaseDate, 1));
             file->m_bMarkedForDeletion = 1;
             for (const char* path : {"Main/src/deep", "Main/src/deep/er"}) {
                 CRepositoryObj* repository = t.Repo(path, t.child);
                 repository->m_bMarkedForDeletion = 1;
                 ASSERT_TRUE(t.Cache().m_database.WriteRepositoryObj(*repository, false, false));
             }
         },
         eRollbackResultRestore, 0x40, "g1\n"},
    };
}

void BuildRebaseCases(RollbackTree& t, const std::vector<RebaseCase>& cases)
{
    for (const RebaseCase& c : cases)
        if (c.before)
            c.before(t);
    t.MakeBranches();
    for (const RebaseCase& c : cases)
        c.after(t);
}

std::string InSrc(const char* file)
{
    return std::string("Main/src/") + file;
}
}  // namespace

// The list of the last rebase names every case with its decision and the
// version in question; the manual query answers for it; rolling each back
// brings the contents from before, marks the version 0x80 and leaves
// nothing to list; the parents of a removed file come back first (actions
// 4, 4, 3); a second rollback gives 1/16 and the manual query 193.
TEST(CacheRollbackRebasePromote, RebaseListAndRollBackEveryCase)
{
    RollbackTree t;
    const std::vector<RebaseCase> cases = RebaseCases();
    BuildRebaseCases(t, cases);
    ASSERT_TRUE(t.scenario.Ok()) << t.scenario.FailureText();

    CRollbackFileResultList list;
    CKRString parentName;
    ASSERT_EQ(t.Cache().GetFilesChangedDuringLastRebase(t.child, "admin", list, parentName), 0);
    EXPECT_STREQ(parentName.GetSafeStringPtr(), "Main");
    std::set<std::string> expected;
    for (const RebaseCase& c : cases) {
        const std::string path = InSrc(c.file);
        const CSCMVersionInfo* newest = t.Newest(path, t.child);
        ASSERT_NE(newest, nullptr) << c.file;
        EXPECT_EQ(newest->m_nFlags & 0xFF, c.marks) << c.file;
        const std::string name = path.substr(path.rfind('/') + 1);
        expected.insert(name + "=" + std::to_string(c.decision) + "/" + std::to_string(newest->m_nLocalVersion));
    }
    EXPECT_EQ(RollbackTree::Entries(list), expected);
    // The same list again into the filled one: the first duplicate is 161.
    EXPECT_EQ(t.Cache().GetFilesChangedDuringLastRebase(t.child, "admin", list, parentName), 161);

    CKRString backTo, current;
    const CSCMVersionInfo* taken = t.Newest("Main/src/taken.txt", t.child);
    ASSERT_EQ(t.Cache().GetVersionInfoForManualRebaseRollback(t.child, "Main/src/taken.txt",
                                                              CKRString::fromInt(taken->m_nLocalVersion), backTo,
                                                              current),
              0);
    EXPECT_STREQ(backTo.GetSafeStringPtr(), "2");
    EXPECT_STREQ(current.GetSafeStringPtr(), CKRString::fromInt(taken->m_nLocalVersion).GetSafeStringPtr());
    EXPECT_EQ(t.Cache().GetVersionInfoForManualRebaseRollback(t.child, "Main/src/new.txt", "1", backTo, current), 16);
    EXPECT_EQ(t.Cache().GetVersionInfoForManualRebaseRollback(t.child, "Main/src/taken.txt", "1", backTo, current),
              56);

    for (const RebaseCase& c : cases) {
        const std::string path = InSrc(c.file);
        const int rolled = t.Newest(path, t.child)->m_nLocalVersion;
        eRollbackResult result = eRollbackResultCannotRollback;
        ASSERT_EQ(t.RollbackRebase(path, kRebaseDate, result), 0) << c.file;
        EXPECT_EQ(result, eRollbackResultDone) << c.file;
        const CRepositoryFile* file = t.F(path, t.child);
        const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoForLocalVersion(CKRString::fromInt(rolled));
        EXPECT_EQ(version->m_nFlags & (kRebased | kRolledBack), kRolledBack) << c.file;
        if (c.contents == nullptr)
            EXPECT_NE(file->m_bMarkedForDeletion, 0) << c.file;
        else
            EXPECT_EQ(t.Text(path, t.child), c.contents) << c.file;
        EXPECT_EQ(t.RollbackRebase(path, kRebaseDate, result), 16) << c.file;
        EXPECT_EQ(result, eRollbackResultCannotRollback) << c.file;
    }
    EXPECT_EQ(t.Cache().GetVersionInfoForManualRebaseRollback(
                  t.child, "Main/src/taken.txt", CKRString::fromInt(taken->m_nLocalVersion), backTo, current),
              193);
    using Actions = std::vector<unsigned int>;
    EXPECT_EQ(t.RollbackActions("Main/src/deep", true, SCMEventRollbackRebase), Actions{4});
    EXPECT_EQ(t.RollbackActions("Main/src/deep/er", true, SCMEventRollbackRebase), Actions{4});
    EXPECT_EQ(t.RollbackActions("Main/src/deep/er/gone.txt", false, SCMEventRollbackRebase), Actions{3});
    EXPECT_EQ(t.RollbackActions("Main/src/new.txt", false, SCMEventRollbackRebase), Actions{1});
    EXPECT_EQ(t.RollbackActions("Main/src/inherited.txt", false, SCMEventRollbackRebase), Actions{5});

    CRollbackFileResultList after;
    ASSERT_EQ(t.Cache().GetFilesChangedDuringLastRebase(t.child, "admin", after, parentName), 0);
    EXPECT_EQ(after.GetCount(), 0u);
    EXPECT_EQ(t.Text("Main/src/inherited.txt", 0), "x2\n");  // the parent keeps its change
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// The refusals and the cases that change nothing: a date one second off
// (191), a binary file changed since (190), a change since that conflicts
// with the rebase's (result 8), a removal that needs force (6, then action
// 2 with it), two rebases in a row for the manual query (191), and the
// branch checks; a rebase version without content only loses its marks
// (action 0), and a change since that touches other lines is merged out.
TEST(CacheRollbackRebasePromote, RebaseRefusalsAndConflicts)
{
    RollbackTree t;
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "c.txt", "a\nb\nc\n"));
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "m.txt", "a\nb\nc\nd\ne\n"));
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "f.txt", "f1\n"));
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "w.txt", "w1\n"));
    t.MakeBranches();
    ASSERT_TRUE(t.CheckIn("Main/src/c.txt", "a\nB\nc\n", 0, 2));
    ASSERT_TRUE(t.CheckIn("Main/src/m.txt", "a\nB\nc\nd\ne\n", 0, 2));
    for (const char* name : {"c.txt", "m.txt"})
        t.RebaseInherited(InSrc(name), kRebaseDate);
    ASSERT_TRUE(t.CheckIn("Main/src/c.txt", "a\nX\nc\n", t.child, 5));  // conflicts with the rebase
    ASSERT_TRUE(t.CheckIn("Main/src/m.txt", "a\nB\nc\nd\nE\n", t.child, 5));  // does not
    ASSERT_TRUE(t.CheckIn("Main/src/b.bin", std::string("\x05\x00", 2), 0, 2));
    t.RebaseInherited("Main/src/b.bin", kRebaseDate);
    ASSERT_TRUE(t.CheckIn("Main/src/b.bin", std::string("\x06\x00", 2), t.child, 5));
    // f.txt: a first version the rebase made, then one rolled back since.
    CRepositoryFile* forced = t.F("Main/src/f.txt", t.child);
    const CKRString internal = forced->m_versions.FetchSCMVersionInfoAt(1)->m_internalVersion;
    forced->m_versions.EmptyListAndDeleteContents();
    ASSERT_TRUE(forced->m_versions.AddInheritedVersionInfoForRebase("1", internal, 0, kRebaseDate, 0, 1));
    ASSERT_TRUE(forced->m_versions.AddVersionInfoToList("2", internal, 0, Day(3, 5), 0x81, CKRString(), 0,
                                                        0xFFFFFFFF, 1, CKRString()));
    forced->m_currentVersion = "2";
    ASSERT_TRUE(t.Write("Main/src/f.txt", t.child));
    // z.txt: the rebase's removal marker (no content) with a version after
    // it: only the marks go (decision 9).
    CCacheScenario::FileOptions inChild;
    inChild.branch = t.child;
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "z.txt", "z1\n", 0, inChild));
    CRepositoryFile* marked = t.F("Main/src/z.txt", t.child);
    ASSERT_TRUE(marked->m_versions.AddNonInheritedVersionInfoForRebaseNoAltVers("2", CKRString(), 0, kRebaseDate, 1));
    ASSERT_TRUE(marked->m_versions.AddNonInheritedSimpleVersionInfo("3", CKRString(), 0, Day(3, 5), 1));
    ASSERT_TRUE(t.Write("Main/src/z.txt", t.child));
    // w.txt: taken over by the rebase, then an inherited version after it
    // that stands in the way: the decision is 9 on a version with content,
    // which the rollback refuses, and the list says so (1, no version).
    ASSERT_TRUE(t.CheckIn("Main/src/w.txt", "w2\n", 0, 2));
    t.RebaseInherited("Main/src/w.txt", kRebaseDate);
    CRepositoryFile* blocked = t.F("Main/src/w.txt", t.child);
    ASSERT_TRUE(blocked->m_versions.AddInheritedSimpleVersionInfo(
        "3", blocked->m_versions.FetchSCMVersionInfoAt(2)->m_internalVersion, 0, Day(3, 5), 0, 1));
    blocked->m_currentVersion = "3";
    ASSERT_TRUE(t.Write("Main/src/w.txt", t.child));
    // g.txt: brought in by the rebase (its first version), changed in the
    // child since: only its removal (with force) takes the rebase out.
    t.AddedByRebase("g.txt", "g1\n", kRebaseDate);
    ASSERT_TRUE(t.CheckIn("Main/src/g.txt", "g2\n", t.child, 5));
    {
        CRollbackFileResultList offered;
        CKRString parent;
        ASSERT_EQ(t.Cache().GetFilesChangedDuringLastRebase(t.child, "admin", offered, parent), 0);
        EXPECT_EQ(RollbackTree::Entries(offered).count("g.txt=6/1"), 1u);
        EXPECT_EQ(RollbackTree::Entries(offered).count("w.txt=1/"), 1u) << ::testing::PrintToString(RollbackTree::Entries(offered));
    }

    const std::string unchanged = t.scenario.Dump();
    eRollbackResult result = eRollbackResultDone;
    const struct
    {
        const char* file;
        CVKDateTime date;
        int status;
        eRollbackResult result;
    } rows[] = {
        {"c.txt", kRebaseDateOff, 191, eRollbackResultCannotRollback},
        {"b.bin", kRebaseDate, 190, eRollbackResultCannotRollback},
        {"c.txt", kRebaseDate, 0, eRollbackResultMergeConflicts},
        {"f.txt", kRebaseDate, 0, eRollbackResultRemoveByForce},
        {"g.txt", kRebaseDate, 0, eRollbackResultRemoveByForce},
        {"none.txt", kRebaseDate, 6, eRollbackResultDone},
        {"w.txt", kRebaseDate, 16, eRollbackResultCannotRollback},
    };
    for (const auto& row : rows) {
        result = eRollbackResultDone;
        EXPECT_EQ(t.RollbackRebase(InSrc(row.file), row.date, result), row.status) << row.file;
        EXPECT_EQ(result, row.result) << row.file;
        EXPECT_EQ(t.scenario.Dump(), unchanged) << row.file;
    }
    EXPECT_EQ(t.RollbackRebase("Main/src/c.txt", kRebaseDate, result, false, 0), 142);
    EXPECT_EQ(t.RollbackRebase("Main/src/c.txt", kRebaseDate, result, false, 77), 45);
    CRollbackFileResultList list;
    CKRString parentName;
    EXPECT_EQ(t.Cache().GetFilesChangedDuringLastRebase(0, "admin", list, parentName), 142);
    EXPECT_EQ(t.Cache().GetFilesChangedDuringLastRebase(77, "admin", list, parentName), 45);

    ASSERT_EQ(t.RollbackRebase("Main/src/z.txt", kRebaseDate, result), 0);
    EXPECT_EQ(result, eRollbackResultDone);
    EXPECT_EQ(t.At("Main/src/z.txt", t.child, 2)->m_nFlags & (kRebased | kRolledBack), kRolledBack);
    EXPECT_EQ(t.RollbackActions("Main/src/z.txt", false, SCMEventRollbackRebase), std::vector<unsigned int>{0});
    ASSERT_EQ(t.RollbackRebase("Main/src/f.txt", kRebaseDate, result, true), 0);
    EXPECT_EQ(result, eRollbackResultDone);
    EXPECT_EQ(t.RollbackActions("Main/src/f.txt", false, SCMEventRollbackRebase), std::vector<unsigned int>{2});
    ASSERT_EQ(t.RollbackRebase("Main/src/g.txt", kRebaseDate, result, true), 0);
    EXPECT_EQ(result, eRollbackResultDone);
    EXPECT_NE(t.F("Main/src/g.txt", t.child)->m_bMarkedForDeletion, 0);
    // A change since that touches other lines is merged out.
    ASSERT_EQ(t.RollbackRebase("Main/src/m.txt", kRebaseDate, result), 0);
    EXPECT_EQ(result, eRollbackResultDone);
    EXPECT_EQ(t.Text("Main/src/m.txt", t.child), "a\nb\nc\nd\nE\n");

    // Two rebases in a row: the manual query for the first gives 191.
    ASSERT_TRUE(t.CheckIn("Main/src/c.txt", "a\nB\nc\nd\n", 0, 6));
    t.RebaseInherited("Main/src/c.txt", kRebaseDate);
    CKRString backTo, current;
    EXPECT_EQ(t.Cache().GetVersionInfoForManualRebaseRollback(t.child, "Main/src/c.txt", "2", backTo, current), 191);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// Candidate source branches: of the base every branch but snapshots and
// destroyed ones; of the child its grandchild; of a leaf none.
TEST(CacheRollbackRebasePromote, BranchesPromotedTo)
{
    RollbackTree t;
    t.MakeBranches();
    AddBranchRecord(t.Cache(), 40, "snap", eBranchTypeSnapshot, 0, false, 0);
    CSCMBranch* destroyed = AddBranchRecord(t.Cache(), 41, "gone", eBranchTypeBaseline, 0, true, t.child);
    destroyed->m_nFlags |= kSCMBranchFlagDestroyed;
    AddBranchRecord(t.Cache(), 42, "under-snap", eBranchTypeBaseline, 0, false, 40);
    auto names = [&](uint32_t id) {
        CSCMBranchList branches;
        EXPECT_EQ(t.Cache().GetBranchesPromotedTo(id, branches), 0) << id;
        std::vector<std::string> found;
        for (unsigned int i = 1; i <= branches.GetCount(); ++i)
            found.push_back(branches.FetchSCMBranchAt(i)->m_strName.GetSafeStringPtr());
        return found;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(0), (Names{"child", "grand", "under-snap"}));
    EXPECT_EQ(names(t.child), Names{"grand"});
    EXPECT_EQ(names(t.grand), Names{});
}

namespace
{
// The promote cases into Main (branch 0): p.txt changed in the child and
// promoted without a merge, q.txt brought into Main by the promote, r.txt
// promoted first and changed in Main since (decision 6), s.txt promoted
// from the grandchild.
void PromoteBefore(RollbackTree& t)
{
    for (const char* name : {"p.txt", "q.txt", "r.txt", "s.txt"})
        ASSERT_TRUE(t.scenario.AddFile("Main/src", name, std::string(name) + " 1\n"));
}

// The source branch's change stored in Main without a merge: Main's
// version 0x20 from source, the source's version 0x2 with Main's revision
// as its alternate.
void Promote(RollbackTree& t, const std::string& path, uint32_t source, const std::string& text)
{
    ASSERT_TRUE(t.CheckIn(path, text, source, 3));
    ASSERT_TRUE(t.CheckIn(path, text, 0, 4));
    t.Mark(path, 0, kPromoted, CKRString(), source, kPromoteDate);
    t.Mark(path, source, CSCMVersionInfo::kAltFromPromote2, t.Newest(path, 0)->m_internalVersion, 0xFFFFFFFF,
           t.Newest(path, source)->m_date);
}

void PromoteAfter(RollbackTree& t)
{
    Promote(t, "Main/src/p.txt", t.child, "p.txt child\n");
    Promote(t, "Main/src/s.txt", t.grand, "s.txt grand\n");
    // q.txt and r.txt: Main's first version is the promoted one.
    for (const char* name : {"q.txt", "r.txt"}) {
        const std::string path = InSrc(name);
        t.Mark(path, 0, kPromoted, CKRString(), t.child, kPromoteDate);
        t.Mark(path, t.child, CSCMVersionInfo::kAltFromPromote2, t.Newest(path, 0)->m_internalVersion, 0xFFFFFFFF,
               t.Newest(path, t.child)->m_date);
    }
    ASSERT_TRUE(t.CheckIn("Main/src/r.txt", "r.txt later\n", 0, 9));
}

struct PromoteTree : RollbackTree
{
    PromoteTree()
    {
        PromoteBefore(*this);
        MakeBranches();
        PromoteAfter(*this);
    }
};
}  // namespace

// The promote lists per source branch; rolling back clears the marks on
// both sides when the source is a direct child and leaves a grandchild's
// untouched; 192 for a date one second off; decision 6 without force
// changes nothing; the manual query answers and then gives 193.
TEST(CacheRollbackRebasePromote, PromoteListAndRollBack)
{
    PromoteTree t;
    ASSERT_TRUE(t.scenario.Ok()) << t.scenario.FailureText();
    CRollbackFileResultList fromChild, fromGrand;
    ASSERT_EQ(t.Cache().GetFilesChangedDuringPromote(0, t.child, "admin", fromChild), 0);
    EXPECT_EQ(RollbackTree::Entries(fromChild), (std::set<std::string>{"p.txt=7/2", "q.txt=5/1", "r.txt=6/1"}));
    ASSERT_EQ(t.Cache().GetFilesChangedDuringPromote(0, t.grand, "admin", fromGrand), 0);
    EXPECT_EQ(RollbackTree::Entries(fromGrand), std::set<std::string>{"s.txt=7/2"});
    EXPECT_EQ(t.Cache().GetFilesChangedDuringPromote(0, 0, "admin", fromGrand), 11);
    EXPECT_EQ(t.Cache().GetFilesChangedDuringPromote(0, 77, "admin", fromGrand), 16);

    CKRString backTo, current;
    ASSERT_EQ(t.Cache().GetVersionInfoForManualPromoteRollback(0, t.child, "Main/src/p.txt", "2", backTo, current), 0);
    EXPECT_STREQ(backTo.GetSafeStringPtr(), "1");
    EXPECT_EQ(t.Cache().GetVersionInfoForManualPromoteRollback(0, t.grand, "Main/src/p.txt", "2", backTo, current),
              56);

    const std::string unchanged = t.scenario.Dump();
    eRollbackResult result = eRollbackResultDone;
    EXPECT_EQ(t.RollbackPromote("Main/src/p.txt", t.child, kPromoteDateOff, result), 192);
    EXPECT_EQ(result, eRollbackResultCannotRollback);
    EXPECT_EQ(t.RollbackPromote("Main/src/r.txt", t.child, kPromoteDate, result), 0);
    EXPECT_EQ(result, eRollbackResultRemoveByForce);
    EXPECT_EQ(t.scenario.Dump(), unchanged);

    const struct
    {
        const char* file;
        uint32_t source;
        const char* contents;  // in Main afterwards; null: removed
        bool sourceCleared;
    } rows[] = {
        {"p.txt", t.child, "p.txt 1\n", true},
        {"q.txt", t.child, nullptr, true},
        {"s.txt", t.grand, "s.txt 1\n", false},
    };
    for (const auto& row : rows) {
        const std::string path = InSrc(row.file);
        const int rolled = t.Newest(path, 0)->m_nLocalVersion;
        const std::string sourceBefore = t.Text(path, row.source);
        ASSERT_EQ(t.RollbackPromote(path, row.source, kPromoteDate, result), 0) << row.file;
        EXPECT_EQ(result, eRollbackResultDone) << row.file;
        const CRepositoryFile* file = t.F(path, 0);
        const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoForLocalVersion(CKRString::fromInt(rolled));
        EXPECT_EQ(version->m_nFlags & (kPromoted | kRolledBack), kRolledBack) << row.file;
        EXPECT_EQ(version->m_nPromoteSourceBranch, 0xFFFFFFFFu) << row.file;
        if (row.contents == nullptr)
            EXPECT_NE(file->m_bMarkedForDeletion, 0) << row.file;
        else
            EXPECT_EQ(t.Text(path, 0), row.contents) << row.file;
        const CSCMVersionInfo* promoted = t.Newest(path, row.source);
        EXPECT_EQ(promoted->HasFlags(CSCMVersionInfo::kAltFromPromote2), !row.sourceCleared) << row.file;
        EXPECT_EQ(promoted->m_altVersion.IsEmpty(), row.sourceCleared) << row.file;
        EXPECT_EQ(t.Text(path, row.source), sourceBefore) << row.file;
    }
    EXPECT_EQ(t.Cache().GetVersionInfoForManualPromoteRollback(0, t.child, "Main/src/p.txt", "2", backTo, current),
              193);
    ASSERT_EQ(t.RollbackPromote("Main/src/r.txt", t.child, kPromoteDate, result, true), 0);
    EXPECT_EQ(result, eRollbackResultDone);
    CRollbackFileResultList after;
    ASSERT_EQ(t.Cache().GetFilesChangedDuringPromote(0, t.child, "admin", after), 0);
    EXPECT_EQ(after.GetCount(), 0u);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A failed write at each step of each kind of rollback (the n-th rename in
// the mainline's folder fails): the cache always equals what its files
// reload, and, except for parents a restore brought back before the
// failure, equals what it was before; both branches of a promote rollback
// included. The next attempt goes one step further, until one succeeds.
TEST(CacheRollbackRebasePromote, FailureAtEachWrite)
{
    RollbackTree t;
    const std::vector<RebaseCase> cases = RebaseCases();
    for (const RebaseCase& c : cases)
        if (c.before)
            c.before(t);
    PromoteBefore(t);
    t.MakeBranches();
    for (const RebaseCase& c : cases)
        c.after(t);
    PromoteAfter(t);
    ASSERT_TRUE(t.scenario.Ok()) << t.scenario.FailureText();

    const struct
    {
        const char* what;
        bool whole;  // a failure leaves everything as before
        std::function<int()> run;
    } operations[] = {
        {"rebase: new version", true,
         [&] {
             eRollbackResult result;
             return t.RollbackRebase("Main/src/inherited.txt", kRebaseDate, result);
         }},
        {"rebase: merged out", true,
         [&] {
             eRollbackResult result;
             return t.RollbackRebase("Main/src/merged.txt", kRebaseDate, result);
         }},
        {"rebase: removal", true,
         [&] {
             eRollbackResult result;
             return t.RollbackRebase("Main/src/new.txt", kRebaseDate, result);
         }},
        {"rebase: restore with parents", false,
         [&] {
             eRollbackResult result;
             return t.RollbackRebase("Main/src/deep/er/gone.txt", kRebaseDate, result);
         }},
        {"promote: new version, source written first", true,
         [&] {
             eRollbackResult result;
             return t.RollbackPromote("Main/src/p.txt", t.child, kPromoteDate, result);
         }},
        {"promote: removal, source written first", true,
         [&] {
             eRollbackResult result;
             return t.RollbackPromote("Main/src/q.txt", t.child, kPromoteDate, result);
         }},
    };
    for (const auto& operation : operations) {
        int status = -1;
        unsigned int failures = 0;
        for (unsigned int n = 1; n <= 40 && status != 0; ++n) {
            const std::string before = t.scenario.Dump();
            {
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(CKRFileFaults::kRename, n, EIO, t.dir.Path());
                status = operation.run();
            }
            if (status == 0)
                break;
            ++failures;
            EXPECT_EQ(status, 12) << operation.what << " at rename " << n;
            if (operation.whole) {
                ASSERT_EQ(t.scenario.Dump(), before) << operation.what << " at rename " << n;
            }
            ASSERT_TRUE(t.scenario.ReloadAndCompare()) << operation.what << " " << n << t.scenario.FailureText();
        }
        EXPECT_EQ(status, 0) << operation.what;
        EXPECT_GT(failures, 0u) << operation.what;
    }
    EXPECT_EQ(t.Text("Main/src/p.txt", 0), "p.txt 1\n");
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A file the rebase brought in that was shared since: the removal detaches
// the share first (its record and its archive link go), then removes the
// base, which is no longer a base.
TEST(CacheRollbackRebasePromote, RemovalDetachesShares)
{
    RollbackTree t;
    t.MakeBranches();
    CCacheScenario::FileOptions inChild;
    inChild.branch = t.child;
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "new.txt", "n1\n", 0, inChild));
    CRepositoryFile* file = t.F("Main/src/new.txt", t.child);
    const CKRString internal = file->m_versions.FetchSCMVersionInfoAt(1)->m_internalVersion;
    file->m_versions.EmptyListAndDeleteContents();
    ASSERT_TRUE(file->m_versions.AddInheritedVersionInfoForRebase("1", internal, 0, kRebaseDate, 0, 1));
    ASSERT_TRUE(t.Write("Main/src/new.txt", t.child));
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {"new.txt"}, false, t.child), 0);
    ASSERT_NE(t.F("Main/lib/new.txt", t.child), nullptr);
    ASSERT_TRUE(t.ArchiveLink("Main/lib", "new.txt"));

    eRollbackResult result = eRollbackResultCannotRollback;
    ASSERT_EQ(t.RollbackRebase("Main/src/new.txt", kRebaseDate, result), 0);
    EXPECT_EQ(result, eRollbackResultDone);
    EXPECT_EQ(t.F("Main/lib/new.txt", t.child), nullptr);
    EXPECT_FALSE(t.ArchiveLink("Main/lib", "new.txt"));
    const CRepositoryFile* base = t.F("Main/src/new.txt", t.child);
    EXPECT_NE(base->m_bMarkedForDeletion, 0);
    EXPECT_EQ(base->m_nFlags & CRepositoryFile::kShareBase, 0u);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// Rolling back a rebase of a share base refreshes its share; when the
// share's write fails at any step, what the cache holds of the share is
// what its object file holds.
TEST(CacheRollbackRebasePromote, AShareWhoseWriteFailsKeepsWhatItsFileHolds)
{
    for (unsigned int n = 1; n <= 8; ++n) {
        RollbackTree t;
        ASSERT_TRUE(t.scenario.AddFile("Main/src", "s.txt", "s1\n"));
        t.MakeBranches();
        ASSERT_EQ(t.Share("Main/src", "Main/lib", {"s.txt"}, false, t.child), 0);
        ASSERT_TRUE(t.CheckIn("Main/src/s.txt", "s2\n", 0, 2));
        t.RebaseInherited("Main/src/s.txt", kRebaseDate);
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRename, n, EIO, t.dir.Path());
            eRollbackResult result;
            t.RollbackRebase("Main/src/s.txt", kRebaseDate, result);
        }
        EXPECT_TRUE(t.scenario.ReloadAndCompare()) << "rename " << n << t.scenario.FailureText();
    }
}

namespace
{
// "path/name" of every entry of a changed-file list, with its version date.
std::vector<std::pair<std::string, CVKDateTime>> Listed(const CRollbackFileResultList& list)
{
    std::vector<std::pair<std::string, CVKDateTime>> files;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CRollbackFileResult* entry = list.FetchRollbackFileResultAt(i);
        std::string path = entry->m_strPath.GetSafeStringPtr();
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        files.emplace_back(path + "/" + entry->m_strName.GetSafeStringPtr(), entry->m_dtVersionDate);
    }
    return files;
}
}  // namespace

// A real rebase of the child (the parent changed a file, added one and
// removed one), then every file the changed-file list names rolled back:
// each holds what it held before the rebase, the changed file's new
// version is marked rolled back, and the cache equals what its files
// reload.
TEST(CacheRollbackRebasePromote, RealRebaseRolledBackFileByFile)
{
    RollbackTree t;
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "c.txt", "c one\n"));
    t.MakeBranches();
    const std::string aBefore = t.Text("Main/src/a.txt", t.child);
    const std::string cBefore = t.Text("Main/src/c.txt", t.child);
    ASSERT_TRUE(t.scenario.ImportCheckin("Main/src/a.txt", "four\n", Day(3, 1), "ann"));
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "d.txt", "d one\n"));
    ASSERT_EQ(t.Cache().DeleteFileOrSubRepositoryFromRepository(false, true, "Main/src/c.txt", 0, "admin", "gone",
                                                                 nullptr),
              0);

    CSCMFileList sources, targets;
    CAdvDynamicArray classes{4}, details{4};
    ASSERT_EQ(t.Cache().RebaseSCMBranch(t.child, CKRString(), CVKDateTime(), CKRString(), 0, 0, 0, false, "admin",
                                        "rebased", sources, targets, classes, details, nullptr, t.security,
                                        t.scenario.m_workflows, t.scenario.m_customFields),
              0);
    ASSERT_EQ(t.Text("Main/src/a.txt", t.child), "four\n");
    ASSERT_EQ(t.Text("Main/src/d.txt", t.child), "d one\n");

    const CSCMVersionInfo* rebased = t.Newest("Main/src/a.txt", t.child);
    ASSERT_NE(rebased, nullptr);
    const unsigned int rebasedVersion = rebased->m_nLocalVersion;

    CRollbackFileResultList changed;
    CKRString parentName;
    ASSERT_EQ(t.Cache().GetFilesChangedDuringLastRebase(t.child, "admin", changed, parentName), 0);
    std::set<std::string> names;
    for (const auto& [file, date] : Listed(changed)) {
        names.insert(file);
        eRollbackResult result = eRollbackResultCannotRollback;
        EXPECT_EQ(t.RollbackRebase(file, date, result), 0) << file;
    }
    EXPECT_EQ(names, (std::set<std::string>{"Main/src/a.txt", "Main/src/c.txt", "Main/src/d.txt"}));

    EXPECT_EQ(t.Text("Main/src/a.txt", t.child), aBefore);
    const CRepositoryFile* a = t.F("Main/src/a.txt", t.child);
    ASSERT_NE(a, nullptr);
    const CSCMVersionInfo* rolledBack = a->m_versions.FetchSCMVersionInfoForLocalVersion(CKRString::fromInt(rebasedVersion));
    ASSERT_NE(rolledBack, nullptr);
    EXPECT_EQ(rolledBack->m_nFlags & kRolledBack, kRolledBack);
    EXPECT_EQ(t.Text("Main/src/c.txt", t.child), cBefore);
    const CRepositoryFile* added = t.F("Main/src/d.txt", t.child);
    EXPECT_TRUE(added == nullptr || added->m_bMarkedForDeletion != 0);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A real promote of the child into Main, then every file the promote's
// changed-file list names rolled back: Main holds what it held before, and
// the child's promoted versions lose their promote marks.
TEST(CacheRollbackRebasePromote, RealPromoteRolledBackFileByFile)
{
    RollbackTree t;
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "c.txt", "c one\n"));
    t.MakeBranches();
    const std::string aBefore = t.Text("Main/src/a.txt", 0);
    ASSERT_TRUE(t.scenario.Checkout("Main/src/a.txt", "admin", 0, t.child));
    ASSERT_TRUE(t.scenario.Checkin("Main/src/a.txt", "admin", "a in the child\n", 0, t.child));
    CCacheScenario::FileOptions inChild;
    inChild.branch = t.child;
    ASSERT_TRUE(t.scenario.AddFile("Main/src", "e.txt", "e one\n", 0, inChild));

    CSCMFileList sources, targets;
    CAdvDynamicArray classes{4}, details{4};
    ASSERT_EQ(t.Cache().PromoteSCMBranch(t.child, 0xFFFFFFFF, 0, 0, false, "admin", "promoted", t.scenario.m_options,
                                         sources, targets, classes, details, nullptr, t.security,
                                         t.scenario.m_workflows, t.scenario.m_customFields),
              0);
    ASSERT_EQ(t.Text("Main/src/a.txt", 0), "a in the child\n");
    ASSERT_EQ(t.Text("Main/src/e.txt", 0), "e one\n");

    CRollbackFileResultList changed;
    ASSERT_EQ(t.Cache().GetFilesChangedDuringPromote(0, t.child, "admin", changed), 0);
    std::set<std::string> names;
    for (const auto& [file, date] : Listed(changed)) {
        names.insert(file);
        eRollbackResult result = eRollbackResultCannotRollback;
        EXPECT_EQ(t.RollbackPromote(file, t.child, date, result), 0) << file;
    }
    EXPECT_EQ(names, (std::set<std::string>{"Main/src/a.txt", "Main/src/e.txt"}));

    EXPECT_EQ(t.Text("Main/src/a.txt", 0), aBefore);
    const CRepositoryFile* added = t.F("Main/src/e.txt", 0);
    EXPECT_TRUE(added == nullptr || added->m_bMarkedForDeletion != 0);
    const CSCMVersionInfo* promoted = t.Newest("Main/src/a.txt", t.child);
    ASSERT_NE(promoted, nullptr);
    EXPECT_EQ(promoted->m_nFlags & (CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4), 0);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// The pending changelists: the rules of names, actions, owners and items
// in one table, the move with its fix-defect clean-up, a failed rewrite of
// the pending file when committing, a failed write handing the actions
// back, and two threads putting one item into two changelists.
#include "CacheTestSupport.h"
#include "EngineRun.h"

#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "SCMChangelist.h"
#include "SCMChangelistEvent.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

using namespace cachetest;

namespace
{
std::unique_ptr<CSCMChangelistEventList> Actions(
    std::initializer_list<std::tuple<const char*, const char*, const char*>> items, const char* text = "")
{
    auto list = std::make_unique<CSCMChangelistEventList>();
    for (const auto& [branch, path, name] : items) {
        auto* action = new CSCMChangelistCheckInEvent();
        action->m_strBranchName = branch;
        action->m_strRepositoryPath = path;
        action->m_strItemName = name;
        action->m_strGroupingText = text;
        list->AddEvent(action);
    }
    return list;
}

struct Changelists : Mainline
{
    Changelists() : Mainline(false, MemoryBackedTemp()) {}
    int Add(const char* name, const char* owner, unsigned int* id = nullptr)
    {
        auto* changelist = new CSCMChangelist();
        changelist->m_strName = name;
        changelist->m_strOwner = owner;
        unsigned int got = 0;
        const int status = Cache().AddNewChangelist(changelist, got);
        if (id != nullptr)
            *id = got;
        return status;
    }
    int Put(unsigned int id, CSCMChangelistEventList* actions, const char* user)
    {
        CKRString error;
        return Cache().AddEditEventInChangelist(id, actions, user, 0xFFFFFFFF, error);
    }
    const CSCMChangelist* Pending(unsigned int id)
    {
        for (unsigned int i = 1; i <= Cache().m_pendingChangelists.GetCount(); ++i)
            if (Cache().m_pendingChangelists.FetchChangelistAt(i)->GetDBRecordID() == id)
                return Cache().m_pendingChangelists.FetchChangelistAt(i);
        return nullptr;
    }
};
}  // namespace

TEST(CacheChangelist, RulesTable)
{
    Changelists c;
    unsigned int ann = 0;
    unsigned int ann2 = 0;
    unsigned int bob = 0;
    unsigned int refused = 0;
    EXPECT_EQ(c.Add("fix", "ann", &ann), 0);
    EXPECT_EQ(c.Add("fix", "bob", &refused), 82);
    EXPECT_EQ(refused, 0xFFFFFFFFu);
    EXPECT_EQ(c.Add("FIX", "ann", &ann2), 0);
    EXPECT_EQ(c.Add("other", "bob", &bob), 0);
    EXPECT_EQ(c.Cache().RenameChangelist(ann2, "fix"), 82);
    EXPECT_EQ(c.Cache().RenameChangelist(999, "new"), 6);

    const struct
    {
        unsigned int* id;
        std::initializer_list<std::tuple<const char*, const char*, const char*>> items;
        const char* user;
        int expected;
    } rows[] = {
        {&ann, {{"Main", "Main/src", "a.c"}, {"Beta", "Main/src", "b.c"}}, "ann", 11},  // two branches
        {&ann, {{"Main", "Main/src", "a.c"}, {"Main", "Other/src", "b.c"}}, "ann", 11}, // two roots
        {&ann, {{"Main", "Main/src", "a.c"}, {"Main", "Main/src", "b.c"}}, "ann", 0},
        {&ann, {{"Main", "Other", "c.c"}}, "ann", 11},                                  // another root than held
        {&ann, {{"Main", "Main/src", "c.c"}}, "bob", 5},                                // not the owner
        {&ann2, {{"Main", "Main/src", "a.c"}}, "ann", 214},                             // in ann's "fix"
        {&ann2, {{"Main", "MAIN/SRC", "A.C"}}, "ann", 214},                             // names ignore case
        {&bob, {{"Main", "Main/src", "a.c"}}, "bob", 0},                                // another owner
        {&ann, {{"Main", "Main/src", "a.c"}}, "ann", 0},                                // replaces the action
    };
    for (const auto& row : rows) {
        auto actions = Actions(row.items);
        const unsigned int count = actions->GetCount();
        EXPECT_EQ(c.Put(*row.id, actions.get(), row.user), row.expected) << (*row.id) << " " << row.user;
        // Refused actions stay with the caller; taken ones leave it empty.
        EXPECT_EQ(actions->GetCount(), row.expected == 0 ? 0u : count);
    }
    const CSCMChangelist* fix = c.Pending(ann);
    ASSERT_NE(fix, nullptr);
    ASSERT_EQ(fix->GetEventCount(), 2u);
    EXPECT_STREQ(fix->GetEventAt(1)->m_strItemName.GetSafeStringPtr(), "b.c");
    EXPECT_STREQ(fix->GetEventAt(2)->m_strItemName.GetSafeStringPtr(), "a.c");

    // A removal of a whole repository covers the paths below it.
    auto removal = std::make_unique<CSCMChangelistEventList>();
    auto* remove = new CSCMChangelistRemoveEvent();
    remove->m_strBranchName = "Main";
    remove->m_strRepositoryPath = "Main";
    remove->m_strItemName = "src";
    remove->m_bRecursive = 1;
    removal->AddEvent(remove);
    EXPECT_EQ(c.Put(ann2, removal.get(), "ann"), 214);

    EXPECT_EQ(c.Cache().RemoveChangelist(ann, "bob"), 5);
    EXPECT_EQ(c.Cache().RemoveChangelist(ann2, "ann"), 0);
    EXPECT_EQ(c.Pending(ann2), nullptr);
    CSCMChangelistList mine;
    EXPECT_EQ(c.Cache().GetPendingChangelistListForUserAndBranch(mine, "ANN", "main"), 0);
    EXPECT_EQ(mine.GetCount(), 1u);
    EXPECT_TRUE(c.scenario.ReloadAndCompare()) << c.scenario.FailureText();
}

// Moving the last action that carries a defect's attach action takes that
// defect's fix action out of the source; an empty target takes the
// source's branch and action text; a target of another branch refuses.
TEST(CacheChangelist, MoveCleansUpFixDefects)
{
    Changelists c;
    unsigned int source = 0;
    unsigned int target = 0;
    unsigned int elsewhere = 0;
    EXPECT_EQ(c.Add("source", "ann", &source), 0);
    EXPECT_EQ(c.Add("target", "ann", &target), 0);
    EXPECT_EQ(c.Add("elsewhere", "ann", &elsewhere), 0);
    auto actions = Actions({{"Main", "Main/src", "a.c"}, {"Main", "Main/src", "b.c"}}, "text");
    auto* attach = new CSCMAttachAction();
    attach->m_nDefectNumber = 42;
    actions->FetchEventAtNonConst(1)->m_AttachActions.AddAttachActionToList(attach);
    EXPECT_EQ(c.Put(source, actions.get(), "ann"), 0);
    auto other = Actions({{"Beta", "Main/src", "z.c"}});
    EXPECT_EQ(c.Put(elsewhere, other.get(), "ann"), 0);
    CSCMFixDefectActionList fixes;
    auto* fix = new CSCMFixDefectAction();
    fix->m_nDefectNumber = 42;
    fixes.AddFixDefectActionToList(fix);
    EXPECT_EQ(c.Cache().SetFixDefectListOnChangelist(source, &fixes), 0);
    EXPECT_EQ(c.Cache().SetFixDefectListOnChangelist(source, nullptr), 2);

    CKRStringList paths;
    CKRStringList names;
    paths.AddStringToList("Main/src");
    names.AddStringToList("a.c");
    EXPECT_EQ(c.Cache().MoveRemoveEventsInChangelist(source, elsewhere, paths, names, "ann"), 11);
    EXPECT_EQ(c.Cache().MoveRemoveEventsInChangelist(source, target, paths, names, "ann"), 0);
    const CSCMChangelist* from = c.Pending(source);
    const CSCMChangelist* to = c.Pending(target);
    EXPECT_EQ(from->GetEventCount(), 1u);
    EXPECT_EQ(from->m_FixDefectActions.GetCount(), 0u);
    EXPECT_EQ(to->GetEventCount(), 1u);
    EXPECT_EQ(to->m_FixDefectActions.GetCount(), 1u);
    EXPECT_STREQ(to->m_strBranchName.GetSafeStringPtr(), "Main");
    EXPECT_STREQ(to->m_strGroupingText.GetSafeStringPtr(), "text");
    // Removing (no target) drops the action.
    CKRStringList second;
    second.AddStringToList("b.c");
    EXPECT_EQ(c.Cache().MoveRemoveEventsInChangelist(source, 0xFFFFFFFF, paths, second, "ann"), 0);
    EXPECT_EQ(c.Pending(source)->GetEventCount(), 0u);
    EXPECT_TRUE(c.scenario.ReloadAndCompare()) << c.scenario.FailureText();
}

// A failed write of the pending file: the actions stay with the caller and
// the list as before; a failed rewrite when committing leaves the
// changelist pending and not committed, and committing again works.
TEST(CacheChangelist, FailedWritesChangeNothing)
{
    Changelists c;
    unsigned int id = 0;
    EXPECT_EQ(c.Add("fix", "ann", &id), 0);
    const std::string pendingFile = c.dir.Path("Main_pendcl.rpo");
    auto actions = Actions({{"Main", "Main/src", "a.c"}});
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, pendingFile);
        EXPECT_EQ(c.Put(id, actions.get(), "ann"), 12);
    }
    EXPECT_EQ(actions->GetCount(), 1u);
    EXPECT_EQ(c.Pending(id)->GetEventCount(), 0u);
    EXPECT_EQ(c.Put(id, actions.get(), "ann"), 0);

    const std::string before = c.scenario.Dump();
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, pendingFile);
        EXPECT_EQ(c.Cache().MarkPendingChangelistAsCommitted(id, 1), 12);
    }
    EXPECT_EQ(c.scenario.Dump(), before);
    CSCMChangelistList committed;
    EXPECT_EQ(c.Cache().GetCommittedChangelistById(committed, id), 6);
    EXPECT_TRUE(c.scenario.ReloadAndCompare()) << c.scenario.FailureText();
    EXPECT_EQ(c.Cache().MarkPendingChangelistAsCommitted(id, 1), 0);
    EXPECT_EQ(c.Cache().GetCommittedChangelistById(committed, id), 0);
    long total = 0;
    EXPECT_EQ(c.Cache().GetChangelistList(committed, false, 0, 0, &total), 0);
    EXPECT_EQ(committed.GetCount(), 1u);
    CSCMChangelist pending;
    EXPECT_EQ(c.Cache().GetPendingChangelistById(pending, id), 6);
}

// Two threads putting one item into two changelists of one owner: exactly
// one of them gets 214.
TEST(CacheChangelist, TwoThreadsOneItemOne214)
{
    Changelists c;
    unsigned int first = 0;
    unsigned int second = 0;
    EXPECT_EQ(c.Add("first", "ann", &first), 0);
    EXPECT_EQ(c.Add("second", "ann", &second), 0);
    for (int round = 0; round < 5; ++round) {
        const std::string name = "item" + std::to_string(round) + ".c";
        auto a = Actions({{"Main", "Main/src", name.c_str()}});
        auto b = Actions({{"Main", "Main/src", name.c_str()}});
        std::atomic<int> statuses[2] = {-1, -1};
        std::thread one([&] { statuses[0] = c.Put(first, a.get(), "ann"); });
        std::thread two([&] { statuses[1] = c.Put(second, b.get(), "ann"); });
        one.join();
        two.join();
        EXPECT_EQ((statuses[0] == 0) + (statuses[1] == 0), 1);
        EXPECT_EQ((statuses[0] == 214) + (statuses[1] == 214), 1);
    }
}

namespace
{
// The ids of the changelists the stored pending list holds, and how many
// times each is in the committed history.
std::vector<unsigned int> StoredPending(CRepositoryDatabase& database)
{
    CSCMChangelistList stored;
    EXPECT_TRUE(database.ReadPendingChangelists(stored, 0));
    std::vector<unsigned int> ids;
    for (unsigned int i = 1; i <= stored.GetCount(); ++i)
        ids.push_back(stored.FetchChangelistAt(i)->GetDBRecordID());
    return ids;
}

std::map<unsigned int, int> CommittedCounts(CRepositoryCache& cache)
{
    CSCMChangelistList committed;
    long total = 0;
    EXPECT_EQ(cache.GetChangelistList(committed, false, 0, 0, &total), 0);
    std::map<unsigned int, int> counts;
    for (unsigned int i = 1; i <= committed.GetCount(); ++i)
        ++counts[committed.FetchChangelistAt(i)->GetDBRecordID()];
    return counts;
}
}  // namespace

// A commit session commits a changelist with its check-in; until its caller
// marks it committed, the cache still lists it as pending. Another thread
// that writes the pending list in that window (a rename of a changelist)
// and commits another changelist must not list the first as pending again,
// and the caller's mark must not append it to the committed history a
// second time. Nor does a mark of a changelist that a stored pending list
// names again while the history's newest record holds it (a move an
// earlier build cut short after its append).
TEST(CacheChangelist, AnEditBetweenASessionCommitAndItsMarkListsNothingTwice)
{
    Changelists c;
    ASSERT_TRUE(c.scenario.AddRepository("Main", "src"));
    ASSERT_TRUE(c.scenario.AddFile("Main/src", "a.c", "one\n"));
    unsigned int id = 0;
    unsigned int other = 0;
    unsigned int third = 0;
    ASSERT_EQ(c.Add("fix", "ann", &id), 0);
    ASSERT_EQ(c.Add("other", "ann", &other), 0);
    ASSERT_EQ(c.Add("third", "ann", &third), 0);
    ASSERT_TRUE(c.scenario.Checkout("Main/src/a.c", "ann"));
    auto actions = Actions({{"Main", "Main/src", "a.c"}});
    ASSERT_EQ(c.Put(id, actions.get(), "ann"), 0);
    {
        CRepositoryCacheCommitSession session("ann", &c.Cache());
        session.SetChangelist(id, "fix");
        ASSERT_TRUE(c.scenario.Checkin("Main/src/a.c", "ann", "two\n", 0, 0, &session));
        ASSERT_TRUE(session.CommitPendingChanges(nullptr));
    }
    EXPECT_EQ(StoredPending(c.Cache().m_database), (std::vector<unsigned int>{other, third}));
    int statuses[2] = {-1, -1};
    std::thread editor([&] {
        statuses[0] = c.Cache().RenameChangelist(third, "renamed");
        statuses[1] = c.Cache().MarkPendingChangelistAsCommitted(other, 1);
    });
    editor.join();
    ASSERT_EQ(statuses[0], 0);
    ASSERT_EQ(statuses[1], 0);
    EXPECT_EQ(StoredPending(c.Cache().m_database), std::vector<unsigned int>{third}) << "listed as pending again";

    EXPECT_EQ(c.Cache().MarkPendingChangelistAsCommitted(id, 1), 0);
    EXPECT_EQ(c.Pending(id), nullptr);
    EXPECT_EQ(CommittedCounts(c.Cache()), (std::map<unsigned int, int>{{id, 1}, {other, 1}}));
    EXPECT_TRUE(c.scenario.ReloadAndCompare()) << c.scenario.FailureText();

    // A stored pending list that names the newest committed changelist
    // again: the mark takes it out and appends nothing.
    CSCMChangelistList relisted;
    relisted.CopyFrom(c.Cache().m_pendingChangelists);
    auto* again = new CSCMChangelist();
    again->m_nDBRecordID = other;
    again->m_strName = "other";
    again->m_strOwner = "ann";
    ASSERT_TRUE(relisted.AddChangelist(again));
    const CKRString pendingFile(c.dir.Path("Main_pendcl.rpo").c_str());
    ASSERT_TRUE(CRepositoryDatabase::WritePendingChangelistsFile(relisted, pendingFile, false));
    EXPECT_EQ(StoredPending(c.Cache().m_database), (std::vector<unsigned int>{third, other}));
    CSCMChangelist mark;
    mark.m_nDBRecordID = other;
    EXPECT_TRUE(c.Cache().m_database.MarkPendingChangelistAsCommitted(mark, 1));
    EXPECT_EQ(StoredPending(c.Cache().m_database), std::vector<unsigned int>{third});
    EXPECT_EQ(CommittedCounts(c.Cache()), (std::map<unsigned int, int>{{id, 1}, {other, 1}}));

    // A pending changelist that only shares its id with a committed one
    // (an id handed out again) is written as pending.
    CSCMChangelistList reused;
    auto* fresh = new CSCMChangelist();
    fresh->m_nDBRecordID = id;
    fresh->m_strName = "fresh";
    fresh->m_strOwner = "bob";
    ASSERT_TRUE(reused.AddChangelist(fresh));
    ASSERT_TRUE(c.Cache().m_database.WritePendingChangelists(reused));
    EXPECT_EQ(StoredPending(c.Cache().m_database), std::vector<unsigned int>{id});
}

namespace
{
// Main/src/a.c checked out by ann and the pending changelist "fix" of ann
// holding its check-in, and "other" of ann (empty), committed.
struct OneCheckin : Changelists
{
    unsigned int id = 0;
    unsigned int other = 0;
    std::string history = dir.Path("Main_commcl.rpo");

    OneCheckin()
    {
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.c", "one\n"));
        EXPECT_EQ(Add("other", "ann", &other), 0);
        EXPECT_EQ(Cache().MarkPendingChangelistAsCommitted(other, 1), 0);
        EXPECT_EQ(Add("fix", "ann", &id), 0);
        EXPECT_TRUE(scenario.Checkout("Main/src/a.c", "ann"));
        auto actions = Actions({{"Main", "Main/src", "a.c"}});
        EXPECT_EQ(Put(id, actions.get(), "ann"), 0);
    }
    // The check-in of a.c in a session of the changelist `changelist`.
    bool CommitSession(unsigned int changelist, const char* text = "two\n")
    {
        CRepositoryCacheCommitSession session("ann", &Cache());
        session.SetChangelist(changelist, "fix");
        return scenario.Checkin("Main/src/a.c", "ann", text, 0, 0, &session) && session.CommitPendingChanges(nullptr);
    }
    // The framed record (u32 L, body, u32 L) of changelist as the history
    // stores it.
    static std::string Framed(const CSCMChangelist& changelist)
    {
        CKRReqBuffer buffer(512, 4096);
        CRepositoryDatabase::WriteOneChangelistToBuffer(&changelist, buffer);
        const std::string body(reinterpret_cast<const char*>(buffer.GetBufferPtr()) + CKRReqBuffer::kHeaderSize,
                               buffer.GetLength() - CKRReqBuffer::kHeaderSize);
        std::string length(4, '\0');
        for (int i = 0; i < 4; ++i)
            length[size_t(i)] = char(body.size() >> (8 * i));
        return length + body + length;
    }
};

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ino_t InodeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}
}  // namespace

// A session with a pending changelist commits it with its check-in, in the
// one write of the check-in's files: the stored pending list no longer
// lists it and the history holds it before the caller's mark. The history
// is appended to in place (the same file, no savepoint taken, longer by
// the record alone), not staged and replaced whole. A second session of
// the same changelist commits nothing; the caller's mark takes it out of
// the cache's list.
TEST(CacheChangelist, ASessionCommitsItsChangelistInTheWriteOfItsChanges)
{
    OneCheckin c;
    const std::string before = Bytes(c.history);
    const ino_t inode = InodeOf(c.history);
    ASSERT_FALSE(std::filesystem::exists(c.dir.Path("Main_commcl.rp~")));
    ASSERT_TRUE(c.CommitSession(c.id));
    EXPECT_EQ(StoredPending(c.Cache().m_database), std::vector<unsigned int>{});
    EXPECT_TRUE(c.Cache().m_database.IsCommitted(c.id));
    const std::string after = Bytes(c.history);
    EXPECT_EQ(InodeOf(c.history), inode);
    EXPECT_FALSE(std::filesystem::exists(c.dir.Path("Main_commcl.rp~")));
    CSCMChangelistList committed;
    ASSERT_TRUE(c.Cache().m_database.ReadSingleCommittedChangelist(committed, c.id));
    ASSERT_EQ(committed.GetCount(), 1u);
    const std::string record = OneCheckin::Framed(*committed.FetchChangelistAt(1));
    EXPECT_EQ(after.size(), before.size() + record.size());
    EXPECT_EQ(after.substr(0, before.size() - 4), before.substr(0, before.size() - 4));

    // The changelist was committed: its check-in is not made again.
    EXPECT_TRUE(c.scenario.Checkout("Main/src/a.c", "ann"));
    const std::map<std::string, std::string> files = FilesBelow(c.dir.Path());
    EXPECT_FALSE(c.CommitSession(c.id, "three\n"));
    EXPECT_EQ(Bytes(c.history), after);

    EXPECT_EQ(c.Cache().MarkPendingChangelistAsCommitted(c.id, 1), 0);
    EXPECT_EQ(c.Pending(c.id), nullptr);
    EXPECT_EQ(CommittedCounts(c.Cache())[c.id], 1);
    EXPECT_TRUE(c.scenario.ReloadAndCompare()) << c.scenario.FailureText();
}

// What an earlier build left when a crash cut its two-step move of a
// changelist short, after the changelist's check-ins were written: the
// changelist's record behind the history's closing 0, or its record in the
// history while the pending file still lists it (the newest record, or an
// older one). The analyzer names each and a repair finishes the move (the
// changelist leaves the pending list and is in the history once), after
// which an analysis is clean; a load finishes the moves it finds at the
// history's end on its own.
TEST(CacheChangelist, AMoveAnEarlierBuildCutShortIsNamedAndFinished)
{
    enum Left
    {
        kRecordBehindChain,
        kNewestListed,
        kOlderListed,
    };
    for (const Left left : {kRecordBehindChain, kNewestListed, kOlderListed}) {
        for (const bool byRepair : {true, false}) {
            if (left == kOlderListed && !byRepair)
                continue;  // only a repair reads the whole history
            SCOPED_TRACE(std::to_string(left) + (byRepair ? " by a repair" : " by a load"));
            OneCheckin c;
            unsigned int newest = 0;
            ASSERT_EQ(c.Add("newest", "bob", &newest), 0);
            CSCMChangelistList listed;
            ASSERT_TRUE(c.Cache().m_database.ReadPendingChangelists(listed, 0));
            ASSERT_EQ(c.Cache().MarkPendingChangelistAsCommitted(newest, 1), 0);
            CSCMChangelistList relisted;
            ASSERT_TRUE(c.Cache().m_database.ReadPendingChangelists(relisted, 0));
            unsigned int cut = newest;
            if (left == kRecordBehindChain) {
                ASSERT_TRUE(c.CommitSession(CRepositoryCacheCommitSession::kNoChangelist));
                std::unique_ptr<CSCMChangelist> record(c.Pending(c.id)->Clone());
                record->m_bPending = 0;
                const std::string framed = OneCheckin::Framed(*record);
                const std::string history = Bytes(c.history) + framed.substr(4) + std::string(4, '\0');
                std::ofstream(c.history, std::ios::binary | std::ios::trunc) << history;
                cut = c.id;
            } else if (left == kNewestListed) {
                for (unsigned int i = 1; i <= listed.GetCount(); ++i) {
                    if (listed.FetchChangelistAt(i)->GetDBRecordID() == newest) {
                        ASSERT_TRUE(relisted.AddChangelist(listed.FetchChangelistAt(i)->Clone()));
                    }
                }
            } else {
                CSCMChangelistList committed;
                ASSERT_TRUE(c.Cache().m_database.ReadSingleCommittedChangelist(committed, c.other));
                ASSERT_EQ(committed.GetCount(), 1u);
                std::unique_ptr<CSCMChangelist> entry(committed.FetchChangelistAt(1)->Clone());
                entry->m_bPending = 1;
                ASSERT_TRUE(relisted.AddChangelist(entry.release()));
                cut = c.other;
            }
            ASSERT_TRUE(CRepositoryDatabase::WritePendingChangelistsFile(
                relisted, CKRString(c.dir.Path("Main_pendcl.rpo").c_str()), false));
            c.scenario.Close();
            if (byRepair) {
                const EngineRun analysis(c.dir.Path(), false);
                EXPECT_TRUE(analysis.Reported(left == kRecordBehindChain ? "behind their last record"
                                                                         : "is in the committed changelists already"))
                    << analysis.AllTexts();
                EXPECT_FALSE(analysis.Clean());
                const EngineRun repair(c.dir.Path(), true);
                const EngineRun clean(c.dir.Path(), false);
                EXPECT_TRUE(clean.Clean()) << repair.AllTexts() << clean.AllTexts();
            }
            ASSERT_TRUE(c.scenario.Reload()) << c.scenario.FailureText();
            EXPECT_EQ(c.Pending(cut), nullptr);
            EXPECT_EQ(StoredPending(c.Cache().m_database),
                      left == kRecordBehindChain ? std::vector<unsigned int>{} : std::vector<unsigned int>{c.id});
            for (const auto& [id, count] : CommittedCounts(c.Cache()))
                EXPECT_EQ(count, 1) << id;
            EXPECT_EQ(CommittedCounts(c.Cache()).count(cut), 1u);
            c.scenario.Close();
            if (!byRepair) {
                const EngineRun analysis(c.dir.Path(), false);
                EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
            }
        }
    }
}

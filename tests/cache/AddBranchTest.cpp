// Adding branches: the refusals in their order, a snapshot in the dynamic
// cache, a branch at a label (exactly the labeled files, at the labeled
// versions, under their names at the label), a branch at a date (versions,
// names of files and repositories then, the default-branch tree entry the
// rename owes), shares whose base does or does not come along, a failure
// at each write, and threads: readers of the parent during the copy, two
// adds of one name.
#include "CacheTestSupport.h"

#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "KRStringList.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

using namespace cachetest;
namespace fs = std::filesystem;

namespace
{
using BranchOptions = CCacheScenario::BranchOptions;

// What a branch's copy of a file looks like: name, inherited internal
// version, and whether it is the only version, inherited from source.
struct Carried
{
    std::string name;
    std::string internal;
    bool operator<(const Carried& other) const { return name < other.name; }
    bool operator==(const Carried& other) const { return name == other.name && internal == other.internal; }
};
void PrintTo(const Carried& carried, std::ostream* out)
{
    *out << carried.name << "@" << carried.internal;
}

std::set<Carried> CarriedFiles(const CRepositoryObj& repository, uint32_t parent)
{
    std::set<Carried> files;
    for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
        const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(1);
        EXPECT_EQ(file->m_versions.GetCount(), 1u) << file->m_name.GetSafeStringPtr();
        EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "1");
        EXPECT_EQ(file->m_bMarkedForDeletion, 0);
        EXPECT_TRUE(version->HasFlags(CSCMVersionInfo::kInherited));
        EXPECT_EQ(version->m_nSourceBranch, parent);
        files.insert({file->m_name.GetSafeStringPtr(), version->m_internalVersion.GetSafeStringPtr()});
    }
    return files;
}

std::vector<std::string> Names(const CRepositoryObjList& repositories)
{
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= repositories.GetCount(); ++i)
        names.push_back(repositories.FetchRepositoryObjAt(i)->m_name.GetSafeStringPtr());
    return names;
}

// Main/src holds an imported history (clock fixed in 2019):
//   a.c   versions 1.0 (2-1), 1.1 (3-1, labeled L), 1.2 (4-1); renamed a2.c on 6-1
//   b.c   1.0 (2-2, labeled L on 3-5), 1.1 (4-2)
//   c.c   1.0 (2-3), never labeled
//   d.c   1.0 (2-4, labeled L), removed
//   e.c   1.0 (2-5), renamed e2.c on 2-20, then labeled L
// and the sub-repositories sub (renamed sub2 on 6-1; empty), old (empty,
// removed) and lib (with x.c added 2-6).
struct History : Mainline
{
    History() : Mainline(false, fs::temp_directory_path().string(), true)
    {
        scenario.SetNow(Day(1, 2));
        for (const char* name : {"src", "doc"})
            EXPECT_TRUE(scenario.AddRepository("Main", name));
        for (const char* name : {"sub", "old", "lib"})
            EXPECT_TRUE(scenario.AddRepository("Main/src", name));
        const char* const files[] = {"a.c", "b.c", "c.c", "d.c", "e.c"};
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(scenario.ImportFile("Main/src", files[i], std::string(files[i]) + " 1\n", Day(2, 1 + i), "ann"));
        EXPECT_TRUE(scenario.ImportFile("Main/src/lib", "x.c", "x 1\n", Day(2, 6), "ann"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/src/a.c", "a.c 2\n", Day(3, 1), "bob", "L"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/src/a.c", "a.c 3\n", Day(4, 1), "bob"));
        EXPECT_TRUE(scenario.ImportLabel("Main/src", "b.c", "L", Day(3, 5), "bob"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/src/b.c", "b.c 2\n", Day(4, 2), "bob"));
        EXPECT_TRUE(scenario.ImportLabel("Main/src", "d.c", "L", Day(3, 5), "bob"));
        scenario.SetNow(Day(2, 20));
        EXPECT_TRUE(scenario.RenameItem("Main/src", "e.c", "e2.c"));
        EXPECT_TRUE(scenario.ImportLabel("Main/src", "e2.c", "L", Day(3, 5), "bob"));
        scenario.SetNow(Day(6, 1));
        EXPECT_TRUE(scenario.RenameItem("Main/src", "a.c", "a2.c"));
        EXPECT_TRUE(scenario.RenameItem("Main/src", "sub", "sub2"));
        CRepositoryFile* removed = File("Main/src/d.c");
        removed->m_bMarkedForDeletion = 1;
        EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*removed));
        CRepositoryObj* old = Repo("Main/src/old");
        old->m_bMarkedForDeletion = 1;
        EXPECT_TRUE(Cache().m_database.WriteRepositoryObj(*old->m_pParent, true, false));
        scenario.SetNow(Day(7, 1));
    }
    uint32_t ID(const char* name, uint32_t owner = 0) { return scenario.BranchID(name, owner); }
};

// Main with src (a.c), lib and doc; src/s.c is the base of shares in lib
// and doc, lib/t.c a share of a base that no longer exists (records only).
struct Shares : Mainline
{
    Shares() : Mainline(false, fs::temp_directory_path().string(), true)
    {
        scenario.SetNow(Day(1, 2));
        for (const char* name : {"src", "lib", "doc"})
            EXPECT_TRUE(scenario.AddRepository("Main", name));
        for (const char* repository : {"Main/src", "Main/lib", "Main/doc"})
            EXPECT_TRUE(scenario.ImportFile(repository, "s.c", "s\n", Day(3, 1), "ann"));
        EXPECT_TRUE(scenario.ImportFile("Main/lib", "t.c", "t\n", Day(3, 1), "ann"));
        CRepositoryFile* base = File("Main/src/s.c");
        base->m_nFlags |= CRepositoryFile::kShareBase;
        base->AddToSharedFileList("Main/lib/s.c");
        base->AddToSharedFileList("Main/doc/s.c");
        for (const char* link : {"Main/lib/s.c", "Main/doc/s.c"}) {
            File(link)->m_nFlags |= CRepositoryFile::kShare;
            File(link)->AddToSharedFileList("Main/src/s.c");
            EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*File(link)));
        }
        File("Main/lib/t.c")->m_nFlags |= CRepositoryFile::kShare;
        File("Main/lib/t.c")->AddToSharedFileList("Main/src/none.c");
        EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*File("Main/lib/t.c")));
        EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*base));
        scenario.SetNow(Day(7, 1));
    }
};

std::vector<std::string> SharedPaths(const CRepositoryFile* file)
{
    std::vector<std::string> paths;
    if (const CKRStringList* list = file->GetSharedFileList())
        for (unsigned int i = 1; i <= list->GetCount(); ++i)
            paths.push_back(list->GetStringAt(i)->GetSafeStringPtr());
    return paths;
}

// The files of the folder named like the object or event files of branch.
std::vector<std::string> FilesOfBranch(const std::string& folder, uint32_t branch)
{
    std::vector<std::string> found;
    const std::string tag = "_" + std::to_string(branch);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(tag + ".") != std::string::npos || name.find(tag + "_") != std::string::npos)
            found.push_back(name);
    }
    return found;
}
}  // namespace

// The refusals in their order: names by owner and state, a baseline under
// a workspace branch, a date before the parent, a missing path or parent.
TEST(CacheAddBranch, Refusals)
{
    History h;
    BranchOptions workspace;
    workspace.type = eBranchTypeWorkspace;
    workspace.owner = 5;
    ASSERT_TRUE(h.scenario.AddBranch("base1", "Main/src"));
    ASSERT_TRUE(h.scenario.AddBranch("ws1", "Main", 0, workspace));
    ASSERT_TRUE(h.scenario.AddBranch("gone", "Main"));
    ASSERT_TRUE(h.scenario.AddBranch("dead", "Main"));
    ASSERT_TRUE(h.scenario.DeleteBranch("gone", false));
    ASSERT_TRUE(h.scenario.DeleteBranch("dead", true));

    BranchOptions otherOwner = workspace;
    otherOwner.owner = 6;
    BranchOptions underWorkspace;
    underWorkspace.parent = h.ID("ws1", 5);
    BranchOptions workspaceUnderWorkspace = workspace;
    workspaceUnderWorkspace.parent = h.ID("ws1", 5);
    BranchOptions early;
    early.date = CVKDateTime(2018, 12, 31, 0, 0, 0);
    BranchOptions noParent;
    noParent.parent = 99;
    const struct
    {
        const char* name;
        const char* path;
        BranchOptions options;
        int expected;
    } rows[] = {
        {"WS1", "Main", BranchOptions(), 24},        {"BASE1", "Main", BranchOptions(), 7},
        {"Gone", "Main", BranchOptions(), 8},        {"base1", "Main", workspace, 7},
        {"x", "Main", underWorkspace, 16},           {"x", "Main", early, 26},
        {"x", "Main/none", BranchOptions(), 4},      {"x", "Main", noParent, 2},
        {"ws1", "Main", otherOwner, 0},              {"dead", "Main", BranchOptions(), 0},
        {"deeper", "Main", workspaceUnderWorkspace, 0},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(h.scenario.AddBranch(row.name, row.path, row.expected, row.options)) << h.scenario.FailureText();
    EXPECT_NE(h.ID("ws1", 6), 0xFFFFFFFFu);
    EXPECT_TRUE(h.scenario.ReloadAndCompare()) << h.scenario.FailureText();
}

// A snapshot is cached on demand: its tree goes into the dynamic cache.
TEST(CacheAddBranch, SnapshotGoesToTheDynamicCache)
{
    History h;
    BranchOptions snapshot;
    snapshot.type = eBranchTypeSnapshot;
    ASSERT_TRUE(h.scenario.AddBranch("view", "/Main/src/", 0, snapshot)) << h.scenario.FailureText();
    const uint32_t id = h.ID("view");
    const CSCMBranch* record = static_cast<CSCMBranch*>(h.Cache().m_branchList.FindItemByRecordID(id));
    EXPECT_EQ(record->m_nFlags & (kSCMBranchFlagCachedOnDemand | kSCMBranchFlagLoadedInCache),
              kSCMBranchFlagCachedOnDemand | kSCMBranchFlagLoadedInCache);
    EXPECT_STREQ(record->m_strRootPath.GetSafeStringPtr(), "Main/src");
    const CRepositoryCacheDynamicCacheEntry* entry = h.Cache().m_dynamicCache.GetDynamicCacheEntryForBranch(id);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->m_pRoot->m_name.GetSafeStringPtr(), "Main/src");
    EXPECT_TRUE(h.scenario.ReloadAndCompare()) << h.scenario.FailureText();
    EXPECT_NE(h.Cache().FindRepositoryFile("Main/src/c.c", id), nullptr);
}

// At a label: exactly the labeled files, at the labeled versions, under
// their names at the label; a removed labeled file only with the removed
// items asked for; the parent's files record the branch.
TEST(CacheAddBranch, AtALabel)
{
    History h;
    BranchOptions atLabel;
    atLabel.label = "L";
    atLabel.includeRemoved = true;
    ASSERT_TRUE(h.scenario.AddBranch("at L", "Main/src", 0, atLabel)) << h.scenario.FailureText();
    BranchOptions withoutRemoved;
    withoutRemoved.label = "L";
    ASSERT_TRUE(h.scenario.AddBranch("at L, live", "Main/src", 0, withoutRemoved)) << h.scenario.FailureText();
    ASSERT_TRUE(h.scenario.ReloadAndCompare()) << h.scenario.FailureText();

    const CRepositoryObj* root = h.Cache().FindRepositoryObj("Main/src", h.ID("at L"));
    ASSERT_NE(root, nullptr);
    const std::set<Carried> expected = {{"a.c", "1.1"}, {"b.c", "1.0"}, {"d.c", "1.0"}, {"e2.c", "1.0"}};
    EXPECT_EQ(CarriedFiles(*root, 0), expected);
    EXPECT_STREQ(root->m_files.FetchRepositoryFileAt(1)->m_name.GetSafeStringPtr(), "a.c");  // in name order
    EXPECT_STREQ(root->m_files.FetchRepositoryFileAt(1)->GetArchiveName().GetSafeStringPtr(), "a.c");
    // Sub-repositories without a labeled file are carried empty; the
    // removed one is not.
    EXPECT_EQ(Names(root->m_subRepositories), (std::vector<std::string>{"lib", "sub2"}));
    const CRepositoryObj* live = h.Cache().FindRepositoryObj("Main/src", h.ID("at L, live"));
    const std::set<Carried> liveExpected = {{"a.c", "1.1"}, {"b.c", "1.0"}, {"e2.c", "1.0"}};
    EXPECT_EQ(CarriedFiles(*live, 0), liveExpected);

    CSCMEventList events;
    ASSERT_TRUE(h.Cache().m_database.ReadSCMEventListForFile(*h.File("Main/src/a2.c"), events));
    std::vector<std::string> branches;
    for (unsigned int i = 1; i <= events.GetCount(); ++i)
        if (const auto* added = dynamic_cast<const CSCMEventAddedToBranch*>(events.FetchSCMEventAt(i))) {
            branches.push_back(added->m_branchName.GetSafeStringPtr());
            EXPECT_STREQ(added->m_version.GetSafeStringPtr(), "2");
        }
    EXPECT_EQ(branches, (std::vector<std::string>{"at L", "at L, live"}));
}

// At a date: the newest version then, the names files and repositories had
// then (a file renamed before the date keeps its name), files added later
// left out, and the default-branch tree learns the old repository name.
TEST(CacheAddBranch, AtADate)
{
    History h;
    BranchOptions spring;
    spring.type = eBranchTypeWorkspace;
    spring.owner = 5;
    spring.date = Day(4, 15);
    spring.includeRemoved = true;
    ASSERT_TRUE(h.scenario.AddBranch("spring", "Main/src", 0, spring)) << h.scenario.FailureText();
    BranchOptions winter;
    winter.date = CVKDateTime(2019, 2, 3, 6, 0, 0);
    ASSERT_TRUE(h.scenario.AddBranch("winter", "Main/src", 0, winter)) << h.scenario.FailureText();
    ASSERT_TRUE(h.scenario.ReloadAndCompare()) << h.scenario.FailureText();

    const CRepositoryObj* root = h.Cache().FindRepositoryObj("Main/src", h.ID("spring", 5));
    ASSERT_NE(root, nullptr);
    const std::set<Carried> expected = {
        {"a.c", "1.2"}, {"b.c", "1.1"}, {"c.c", "1.0"}, {"d.c", "1.0"}, {"e2.c", "1.0"}};
    EXPECT_EQ(CarriedFiles(*root, 0), expected);
    EXPECT_EQ(Names(root->m_subRepositories), (std::vector<std::string>{"lib", "sub"}));
    EXPECT_STREQ(root->m_name.GetSafeStringPtr(), "Main/src");
    EXPECT_NE(h.Cache().FindRepositoryObj("Main/src/sub", CRepositoryCache::kGlobalListID), nullptr);
    EXPECT_NE(h.Cache().FindRepositoryObj("Main/src/sub2", CRepositoryCache::kGlobalListID), nullptr);

    const CRepositoryObj* winterRoot = h.Cache().FindRepositoryObj("Main/src", h.ID("winter"));
    const std::set<Carried> winterFiles = {{"a.c", "1.0"}, {"b.c", "1.0"}};
    EXPECT_EQ(CarriedFiles(*winterRoot, 0), winterFiles);
}

// Shares: a base inside the branched subtree keeps the links that came
// along; a link whose base stays outside becomes an ordinary file of the
// base's content (or is left out at a date before the base existed); a
// link whose base is gone is left out.
TEST(CacheAddBranch, Shares)
{
    Shares s;
    ASSERT_TRUE(s.scenario.AddBranch("all", "Main")) << s.scenario.FailureText();
    const uint32_t all = s.scenario.BranchID("all");
    EXPECT_EQ(SharedPaths(s.File("Main/src/s.c", all)), (std::vector<std::string>{"Main/lib/s.c", "Main/doc/s.c"}));
    EXPECT_NE(s.File("Main/lib/s.c", all)->m_nFlags & CRepositoryFile::kShare, 0u);
    EXPECT_EQ(s.File("Main/lib/t.c", all), nullptr);

    ASSERT_TRUE(s.scenario.AddBranch("src", "Main/src")) << s.scenario.FailureText();
    const CRepositoryFile* base = s.File("Main/src/s.c", s.scenario.BranchID("src"));
    EXPECT_EQ(base->m_nFlags & CRepositoryFile::kShareBase, 0u);
    EXPECT_EQ(SharedPaths(base), std::vector<std::string>());

    ASSERT_TRUE(s.scenario.AddBranch("lib", "Main/lib")) << s.scenario.FailureText();
    const uint32_t lib = s.scenario.BranchID("lib");
    const CRepositoryFile* ordinary = s.File("Main/lib/s.c", lib);
    ASSERT_NE(ordinary, nullptr);
    EXPECT_EQ(ordinary->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase), 0u);
    EXPECT_EQ(SharedPaths(ordinary), std::vector<std::string>());
    const std::set<Carried> libFiles = {{"s.c", "1.0"}};
    EXPECT_EQ(CarriedFiles(*s.Repo("Main/lib", lib), 0), libFiles);
    CSCMEventList events;
    ASSERT_TRUE(s.Cache().m_database.ReadSCMEventListForFile(*ordinary, events));
    ASSERT_EQ(events.GetCount(), 1u);
    EXPECT_EQ(events.FetchSCMEventAt(1)->m_nEventType, SCMEventAddedFromBranch);

    BranchOptions early;
    early.date = Day(2, 1);
    ASSERT_TRUE(s.scenario.AddBranch("early", "Main/lib", 0, early)) << s.scenario.FailureText();
    EXPECT_EQ(s.Repo("Main/lib", s.scenario.BranchID("early"))->m_files.GetCount(), 0u);
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// A failure at each write of an add (object files, event files, the branch
// list, the security overrides) leaves no record, tree file or security
// entry of the branch; the cache is as before and reloads the same.
TEST(CacheAddBranch, FailureAtEachWriteLeavesNothing)
{
    Shares s;
    ASSERT_TRUE(s.scenario.AddBranch("first", "Main")) << s.scenario.FailureText();
    ASSERT_TRUE(s.scenario.ReloadAndCompare());
    const std::string before = s.scenario.Dump();
    int status = -1;
    unsigned int failures = 0;
    for (unsigned int n = 1; status != 0 && n < 200; ++n) {
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kWrite, n, ENOSPC, s.dir.Path());
            status = s.Cache().AddSCMBranch("second", eBranchTypeBaseline, 0, 0, "Main", CVKDateTime(), "", 0, false,
                                            "ann", "", nullptr, s.scenario.m_workflows, eBranchCFOptionKeepValues,
                                            s.scenario.m_customFields);
        }
        if (status == 0)
            break;
        ++failures;
        EXPECT_EQ(status, 14) << "write " << n;
        EXPECT_EQ(s.scenario.Dump(), before) << "write " << n;
        for (uint32_t id = 2; id < 2 + n; ++id)
            EXPECT_EQ(FilesOfBranch(s.dir.Path(), id), std::vector<std::string>()) << "write " << n;
        ASSERT_TRUE(s.scenario.ReloadAndCompare()) << "write " << n << "\n" << s.scenario.FailureText();
    }
    EXPECT_EQ(status, 0);
    EXPECT_GE(failures, 5u);  // object files, events, branch list, overrides
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// Readers of the parent branch are served while a branch is copied: the
// copy of a file without an internal version logs a line, and the log sink
// waits there until two readers have finished.
TEST(CacheAddBranch, ReadersOfTheParentFinishDuringTheCopy)
{
    History h;
    CRepositoryFile* broken = h.File("Main/src/c.c");
    broken->m_versions.FetchSCMVersionInfoAt(1)->m_internalVersion = "";
    std::atomic<int> readersDone{0};
    std::atomic<bool> waited{false};
    KRLogSink previous = SetLogSink([&](const KRLogRecord& record) {
        if (record.text == nullptr || std::string(record.text).find("invalid NULL internal revision") ==
                                          std::string::npos)
            return;
        std::thread readFiles([&]() {
            CRepositoryObj copy;
            if (h.Cache().GetRepositoryObj("Main/src", 0, copy) == 0 && copy.m_files.GetCount() == 5)
                ++readersDone;
        });
        std::thread readBranches([&]() {
            CSCMBranchList list;
            if (h.Cache().GetSCMBranchList(list) == 0 && list.GetCount() == 2)
                ++readersDone;
        });
        readFiles.join();
        readBranches.join();
        waited = true;
    });
    const bool added = h.scenario.AddBranch("copy", "Main/src");
    SetLogSink(previous);
    EXPECT_TRUE(added) << h.scenario.FailureText();
    EXPECT_TRUE(waited);
    EXPECT_EQ(readersDone, 2);
    EXPECT_EQ(h.File("Main/src/c.c", h.ID("copy")), nullptr);
}

// Two threads adding one name: one adds it, the other finds it taken.
TEST(CacheAddBranch, TwoThreadsAddingOneName)
{
    History h;
    for (const short type : {eBranchTypeBaseline, eBranchTypeWorkspace}) {
        const CKRString name(type == eBranchTypeBaseline ? "twin" : "ws twin");
        int results[2] = {-1, -1};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t]() {
                results[t] = h.Cache().AddSCMBranch(name, type, 5, 0, "Main/src", CVKDateTime(), "", 0, false, "ann", "",
                                                    nullptr, h.scenario.m_workflows, eBranchCFOptionKeepValues,
                                                    h.scenario.m_customFields);
            });
        for (std::thread& thread : threads)
            thread.join();
        const int taken = type == eBranchTypeBaseline ? 7 : 24;
        EXPECT_EQ(std::multiset<int>({results[0], results[1]}), std::multiset<int>({0, taken}));
    }
    EXPECT_TRUE(h.scenario.ReloadAndCompare()) << h.scenario.FailureText();
}

// Renames: branch records with their pending changelists, files (twice,
// case only, shares written with the record writers), the name checks in
// this branch and in others, repositories with the share paths, the
// default-branch tree and the security overrides they carry, and a
// repository rename whose second write fails.
#include "CacheTestSupport.h"

#include "BaseRepositorySecurity.h"
#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "SCMBranch.h"
#include "SCMChangelist.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace cachetest;

namespace
{
std::vector<std::string> SharedPaths(const CRepositoryFile* file)
{
    std::vector<std::string> paths;
    if (const CKRStringList* list = file->GetSharedFileList())
        for (unsigned int i = 1; i <= list->GetCount(); ++i)
            paths.push_back(list->GetStringAt(i)->GetSafeStringPtr());
    return paths;
}

// The rename events stored for a file.
std::vector<std::pair<std::string, std::string>> FileRenames(CRepositoryCache& cache, const CRepositoryFile& file)
{
    CSCMEventList events;
    EXPECT_TRUE(cache.m_database.ReadSCMEventListForFile(file, events));
    std::vector<std::pair<std::string, std::string>> renames;
    for (unsigned int i = 1; i <= events.GetCount(); ++i)
        if (const auto* renamed = dynamic_cast<const CSCMEventRenamed*>(events.FetchSCMEventAt(i)))
            renames.emplace_back(renamed->m_oldName.GetSafeStringPtr(), renamed->m_newName.GetSafeStringPtr());
    return renames;
}

// Main with src (a.c, b.c, sub), lib, doc and a.txt at the root.
struct Sample : Mainline
{
    Sample()
    {
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));   // aaaaaaab
        EXPECT_TRUE(scenario.AddRepository("Main", "lib"));   // aaaaaaac
        EXPECT_TRUE(scenario.AddRepository("Main", "doc"));   // aaaaaaad
        EXPECT_TRUE(scenario.AddRepository("Main/src", "sub"));
        for (const char* name : {"a.c", "b.c"})
            EXPECT_TRUE(scenario.AddFile("Main/src", name, std::string(name) + "\n"));
        EXPECT_TRUE(scenario.AddFile("Main", "a.txt", "a\n"));
    }
    // s.c in src is the base of shares in lib and doc (records only).
    void MakeSharePair()
    {
        for (const char* repository : {"Main/src", "Main/lib", "Main/doc"})
            ASSERT_TRUE(scenario.AddFile(repository, "s.c", "s\n")) << scenario.FailureText();
        CRepositoryFile* base = File("Main/src/s.c");
        base->m_nFlags |= CRepositoryFile::kShareBase;
        base->AddToSharedFileList("Main/lib/s.c");
        base->AddToSharedFileList("Main/doc/s.c");
        for (const char* link : {"Main/lib/s.c", "Main/doc/s.c"}) {
            File(link)->m_nFlags |= CRepositoryFile::kShare;
            File(link)->AddToSharedFileList("Main/src/s.c");
            ASSERT_TRUE(Cache().m_database.WriteRepositoryFile(*File(link)));
        }
        ASSERT_TRUE(Cache().m_database.WriteRepositoryFile(*base));
    }
};
}  // namespace

TEST(CacheRenameBranch, RefusalsAndOwners)
{
    Mainline m;
    CRepositoryCache& cache = m.Cache();
    AddBranchRecord(cache, 1, "dev", eBranchTypeBaseline);
    AddBranchRecord(cache, 2, "old", eBranchTypeBaseline, 0, true);
    AddBranchRecord(cache, 3, "rel", eBranchTypeBaseline);
    AddBranchRecord(cache, 4, "ws", eBranchTypeWorkspace, 5);
    AddBranchRecord(cache, 5, "theirs", eBranchTypeWorkspace, 7);
    AddBranchRecord(cache, 6, "odd", 9);
    ASSERT_TRUE(cache.m_database.WriteBranchList(cache.m_branchList));
    const struct
    {
        const char* from;
        const char* to;
        uint32_t owner;
        int expected;
    } rows[] = {
        {"Main", "Trunk", 0, 137}, {"dev", "OLD", 0, 62}, {"dev", "Rel", 0, 58},   {"nothing", "x", 0, 45},
        {"ws", "dev", 5, 58},      {"ws", "x", 7, 45},    {"odd", "x", 0, 136},    {"ws", "theirs", 5, 0},
        {"dev", "Dev", 0, 0},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(m.scenario.RenameBranch(row.from, row.to, row.expected, row.owner)) << m.scenario.FailureText();
    EXPECT_STREQ(static_cast<CSCMBranch*>(cache.m_branchList.FindItemByRecordID(1))->m_strName.GetSafeStringPtr(),
                 "Dev");
    CSCMEventList events;
    ASSERT_TRUE(cache.m_database.ReadSCMEventListForBranch(1, events, 0));
    ASSERT_EQ(events.GetCount(), 1u);
    const auto* renamed = dynamic_cast<const CSCMEventRenamed*>(events.FetchSCMEventAt(1));
    ASSERT_NE(renamed, nullptr);
    EXPECT_STREQ(renamed->m_oldName.GetSafeStringPtr(), "dev");
    EXPECT_STREQ(renamed->m_newName.GetSafeStringPtr(), "Dev");
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
}

// The pending changelists of a renamed branch are renamed and written with
// it; when their write fails, the branch and they keep their old names in
// memory and on disk.
TEST(CacheRenameBranch, PendingChangelistsFollow)
{
    Mainline m;
    CRepositoryCache& cache = m.Cache();
    AddBranchRecord(cache, 1, "dev", eBranchTypeBaseline);
    ASSERT_TRUE(cache.m_database.WriteBranchList(cache.m_branchList));
    for (const char* branch : {"DEV", "other"}) {
        auto* changelist = new CSCMChangelist;
        changelist->m_strName = (std::string("on ") + branch).c_str();
        changelist->m_strBranchName = branch;
        CSCMChangelistEvent* event = CSCMChangelistEvent::ConstructEventOfType(1);
        event->m_strBranchName = branch;
        changelist->AddEventToList(event);
        ASSERT_TRUE(cache.m_pendingChangelists.AddChangelistAndSetRecordID(changelist));
    }
    ASSERT_TRUE(cache.m_database.WritePendingChangelists(cache.m_pendingChangelists));

    const std::string before = m.scenario.Dump();
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, m.dir.Path("Main_pendcl.rpo"));
        EXPECT_TRUE(m.scenario.RenameBranch("dev", "feature", 12)) << m.scenario.FailureText();
    }
    EXPECT_EQ(m.scenario.Dump(), before);
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();

    ASSERT_TRUE(m.scenario.RenameBranch("dev", "feature")) << m.scenario.FailureText();
    ASSERT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
    const CSCMChangelist* renamed = m.Cache().m_pendingChangelists.FetchChangelistAt(1);
    EXPECT_STREQ(renamed->m_strBranchName.GetSafeStringPtr(), "feature");
    EXPECT_STREQ(renamed->GetEventAt(1)->m_strBranchName.GetSafeStringPtr(), "feature");
    EXPECT_STREQ(m.Cache().m_pendingChangelists.FetchChangelistAt(2)->m_strBranchName.GetSafeStringPtr(), "other");
}

// Renames of a file in its own branch: the refusals, a change of case
// without the name checks, and two renames keeping the first archive name.
TEST(CacheRenameFile, NamesChecksAndArchiveName)
{
    Sample s;
    CCacheScenario::FileOptions checkout;
    checkout.checkout = 1;
    ASSERT_TRUE(s.scenario.AddFile("Main/src", "out.c", "o\n", 0, checkout));
    const std::string before = s.scenario.Dump();
    const struct
    {
        const char* name;
        const char* newName;
        int expected;
    } refusals[] = {{"a.c", "b.c", 151}, {"a.c", "B.C", 151}, {"a.c", "sub", 152}, {"a/x", "y", 11},
                    {"a.c", "", 81},     {"a.c", "..", 81},   {"a.c", "x/y", 81},  {"out.c", "in.c", 146},
                    {"none.c", "x.c", 6}};
    for (const auto& row : refusals)
        EXPECT_TRUE(s.scenario.RenameItem("Main/src", row.name, row.newName, row.expected)) << s.scenario.FailureText();
    EXPECT_EQ(s.scenario.Dump(), before);

    ASSERT_TRUE(s.scenario.RenameItem("/Main/src", "a.c", "A.c")) << s.scenario.FailureText();
    ASSERT_TRUE(s.scenario.RenameItem("Main/src", "A.c", "first.c")) << s.scenario.FailureText();
    ASSERT_TRUE(s.scenario.RenameItem("Main/src", "first.c", "second.c")) << s.scenario.FailureText();
    const CRepositoryFile* file = s.File("Main/src/second.c");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(s.File("Main/src/a.c"), nullptr);
    EXPECT_STREQ(file->GetArchiveName().GetSafeStringPtr(), "a.c");
    const std::vector<std::pair<std::string, std::string>> renames = {
        {"a.c", "A.c"}, {"A.c", "first.c"}, {"first.c", "second.c"}};
    EXPECT_EQ(FileRenames(s.Cache(), *file), renames);
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// A share is renamed through its base with every share of the base; a
// shared file is never renamed inside a changelist.
TEST(CacheRenameFile, SharesRenameTogether)
{
    Sample s;
    s.MakeSharePair();
    CRepositoryFile* link = s.File("Main/lib/s.c");
    EXPECT_EQ(s.Cache().RenameFile(link, "t.c", true, true, "ann", "", nullptr, nullptr, nullptr), 138);
    ASSERT_TRUE(s.scenario.RenameItem("Main/lib", "s.c", "t.c")) << s.scenario.FailureText();
    for (const char* path : {"Main/src/t.c", "Main/lib/t.c", "Main/doc/t.c"})
        EXPECT_NE(s.File(path), nullptr) << path;
    EXPECT_EQ(SharedPaths(s.File("Main/src/t.c")), (std::vector<std::string>{"Main/lib/t.c", "Main/doc/t.c"}));
    EXPECT_EQ(SharedPaths(s.File("Main/lib/t.c")), std::vector<std::string>{"Main/src/t.c"});
    EXPECT_EQ(SharedPaths(s.File("Main/doc/t.c")), std::vector<std::string>{"Main/src/t.c"});
    EXPECT_EQ(FileRenames(s.Cache(), *s.File("Main/src/t.c")).size(), 1u);
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();

    // A share location already holding the new name refuses the rename.
    ASSERT_TRUE(s.scenario.AddFile("Main/doc", "u.c", "u\n"));
    CKRString reason;
    EXPECT_EQ(s.Cache().RenameFile(s.File("Main/src/t.c"), "u.c", false, false, "ann", "", nullptr, &reason, nullptr),
              16);
    EXPECT_STREQ(reason.GetSafeStringPtr(), "Rename conflicts with existing file in a share location.");
}

// The names another branch's repository of the same archive directory
// holds: a file of another archive name 153, a sub-repository 154; a
// branch that had problems loading 155; a root that cannot be read 156.
TEST(CacheRenameFile, OtherBranches)
{
    Sample s;
    CRepositoryCache& cache = s.Cache();
    CRepositoryObj root;
    root.m_nBranchID = 1;
    root.m_name = "Main";
    root.m_archiveBaseName = "aaaaaaaa";
    auto* taken = new CRepositoryFile;
    taken->m_name = "taken.txt";
    root.AddRepositoryFile(taken, false);
    auto* same = new CRepositoryFile;
    same->m_name = "same.txt";
    same->UpdateExtendedInfo("a.txt", s.scenario.m_fileDate);
    root.AddRepositoryFile(same, false);
    auto* sub = new CRepositoryObj;
    sub->m_name = "subdir";
    sub->m_archiveBaseName = "aaaaaaaz";
    sub->m_nBranchID = 1;
    root.AddSubRepositoryObj(sub, false);
    ASSERT_TRUE(cache.m_database.WriteRepositoryObj(root, false, false));
    CSCMBranch* other = AddBranchRecord(cache, 1, "other", eBranchTypeBaseline);
    other->m_nFlags = 0;

    EXPECT_TRUE(s.scenario.RenameItem("Main", "a.txt", "taken.txt", 153)) << s.scenario.FailureText();
    EXPECT_TRUE(s.scenario.RenameItem("Main", "a.txt", "subdir", 154)) << s.scenario.FailureText();
    EXPECT_TRUE(s.scenario.RenameItem("Main", "a.txt", "same.txt", 0)) << s.scenario.FailureText();
    EXPECT_TRUE(s.scenario.RenameItem("Main", "src", "subdir", 154)) << s.scenario.FailureText();
    EXPECT_TRUE(s.scenario.RenameItem("Main", "src", "taken.txt", 153)) << s.scenario.FailureText();

    CSCMBranch* unreadable = AddBranchRecord(cache, 2, "unreadable", eBranchTypeBaseline);
    unreadable->m_nFlags = 0;
    unreadable->m_strRootArchiveBaseName = "aaaaaaay";
    EXPECT_TRUE(s.scenario.RenameItem("Main", "same.txt", "x.txt", 156)) << s.scenario.FailureText();
    unreadable->m_nFlags = kSCMBranchFlagLoadFailed;
    EXPECT_TRUE(s.scenario.RenameItem("Main", "same.txt", "x.txt", 155)) << s.scenario.FailureText();
    EXPECT_TRUE(s.scenario.RenameItem("Main", "src", "x", 155)) << s.scenario.FailureText();
}

TEST(CacheRenameRepository, Refusals)
{
    Sample s;
    CCacheScenario::FileOptions checkout;
    checkout.checkout = 1;
    ASSERT_TRUE(s.scenario.AddFile("Main/src/sub", "out.c", "o\n", 0, checkout));
    CRepositoryObj* globalRoot = s.Cache().FindRepositoryObj("Main", CRepositoryCache::kGlobalListID);
    auto* ghost = new CRepositoryObj;
    ghost->m_name = "ghost";
    ghost->m_archiveBaseName = "aaaaaaaz";
    ghost->m_nBranchID = CRepositoryCache::kGlobalListID;
    ASSERT_TRUE(globalRoot->AddSubRepositoryObj(ghost, false));
    const std::string before = s.scenario.Dump();
    const struct
    {
        const char* path;
        const char* name;
        const char* newName;
        int expected;
    } rows[] = {{"", "Main", "Trunk", 150},   {"Main", "src", "moved", 149}, {"Main", "lib", "doc", 152},
                {"Main", "lib", "A.TXT", 151}, {"Main", "lib", "ghost", 210}, {"Main", "lib", "li\tb", 81}};
    for (const auto& row : rows)
        EXPECT_TRUE(s.scenario.RenameItem(row.path, row.name, row.newName, row.expected)) << s.scenario.FailureText();
    EXPECT_EQ(s.scenario.Dump(), before);
    EXPECT_EQ(s.Cache().RenameRepository(s.Repo("Main/lib"), "x", false, "", "", nullptr, false, nullptr, nullptr), 11);
}

// A repository rename carries the share paths into its subtree, the
// default-branch tree entry and the security overrides of its path.
TEST(CacheRenameRepository, SharePathsDefaultTreeAndSecurity)
{
    Sample s;
    s.MakeSharePair();
    CRepositoryCache& cache = s.Cache();
    CBaseRepositorySecurity& security = cache.m_securityOverrides;
    ASSERT_TRUE(security.AddEmptySecurityOverrideForBranch(0));
    ASSERT_TRUE(security.GetBranchOverrideListNonConst(0)->FindOrAddPathList("Main/src/sub")->AddGroupPermissions(3, 1));
    ASSERT_TRUE(cache.m_database.WriteSecurityOverrides(security));

    ASSERT_TRUE(s.scenario.RenameItem("Main", "src", "source")) << s.scenario.FailureText();
    EXPECT_EQ(s.Repo("Main/src"), nullptr);
    ASSERT_NE(s.Repo("Main/source/sub"), nullptr);
    EXPECT_EQ(SharedPaths(s.File("Main/lib/s.c")), std::vector<std::string>{"Main/source/s.c"});
    EXPECT_EQ(SharedPaths(s.File("Main/source/s.c")), (std::vector<std::string>{"Main/lib/s.c", "Main/doc/s.c"}));
    EXPECT_NE(cache.FindRepositoryObj("Main/source", CRepositoryCache::kGlobalListID), nullptr);
    EXPECT_EQ(cache.FindRepositoryObj("Main/src", CRepositoryCache::kGlobalListID), nullptr);
    const CBranchOverrideList* overrides = security.GetBranchOverrideList(0);
    EXPECT_NE(overrides->FindRepositoryOverride("Main/source/sub"), nullptr);
    EXPECT_NE(overrides->FindRepositoryOverride("Main/src/sub"), nullptr);

    CSCMEventList events;
    ASSERT_TRUE(cache.m_database.ReadSCMEventListForRepo(*s.Repo("Main/source"), events, 0));
    ASSERT_GE(events.GetCount(), 1u);
    EXPECT_EQ(events.FetchSCMEventAt(events.GetCount())->m_nEventType, SCMEventRepoRenamed);
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// The second write of a repository rename fails: names, dates and share
// paths are as before in the cache and on disk, and the analyzer finds
// nothing.
TEST(CacheRenameRepository, SecondWriteFailsAndEverythingIsAsBefore)
{
    Sample s;
    ASSERT_TRUE(s.scenario.ReloadAndCompare());
    const std::string before = s.scenario.Dump();
    {
        CKRFileFaultsScope faults;
        // The second file the write puts in place: the renamed repository's
        // branch list, after its object file.
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, s.dir.Path("aaaaaaab/aaaaaaab_4294967294.rpo"));
        EXPECT_TRUE(s.scenario.RenameItem("Main", "src", "source", 12)) << s.scenario.FailureText();
    }
    EXPECT_EQ(s.scenario.Dump(), before);
    ASSERT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
    ScratchDir logs;  // the report goes outside the database directory
    const CCacheScenario::AnalyzerRun run =
        s.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-o" + logs.Path() + "/analyze.log"}, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The name checks against branches made by AddSCMBranch: a loaded branch's
// file (153) and sub-repository (154; for a repository the default-branch
// tree, which holds every branch's paths, answers first with 210), the
// default-branch tree entry of a repository renamed in a branch (210), a branch that had problems
// loading (155), an unloaded branch's root read from its files (153) or
// unreadable (156); and branch renames onto live and removed branches.
TEST(CacheRenameAcrossBranches, NameChecksAgainstRealBranches)
{
    Sample s;
    CRepositoryCache& cache = s.Cache();
    ASSERT_TRUE(s.scenario.AddBranch("dev", "Main"));
    ASSERT_TRUE(s.scenario.AddBranch("cold", "Main"));
    ASSERT_TRUE(s.scenario.AddBranch("rel", "Main"));
    ASSERT_TRUE(s.scenario.AddBranch("old", "Main"));
    ASSERT_TRUE(s.scenario.DeleteBranch("old", false));
    const uint32_t dev = s.scenario.BranchID("dev");
    const uint32_t cold = s.scenario.BranchID("cold");
    CCacheScenario::FileOptions inDev;
    inDev.branch = dev;
    ASSERT_TRUE(s.scenario.AddFile("Main/src", "x.c", "x\n", 0, inDev));
    CCacheScenario::RepositoryOptions repositoryInDev;
    repositoryInDev.branch = dev;
    ASSERT_TRUE(s.scenario.AddRepository("Main/src", "newsub", 0, repositoryInDev));
    ASSERT_TRUE(s.scenario.RenameItem("Main", "lib", "library", 0, dev));
    CCacheScenario::FileOptions inCold;
    inCold.branch = cold;
    ASSERT_TRUE(s.scenario.AddFile("Main", "cold.txt", "c\n", 0, inCold));
    ASSERT_EQ(cache.CacheOnDemandSCMBranch("", 0, cold, true), 0);
    ASSERT_TRUE(cache.UncacheDynamicallyCachedBranch(cold));

    const struct
    {
        const char* path;
        const char* name;
        const char* newName;
        int expected;
    } rows[] = {
        {"Main/src", "a.c", "x.c", 153},   {"Main/src", "a.c", "newsub", 154}, {"Main/src", "sub", "x.c", 153},
        {"Main/src", "sub", "newsub", 210}, {"Main", "doc", "library", 210},   {"Main", "a.txt", "cold.txt", 153},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(s.scenario.RenameItem(row.path, row.name, row.newName, row.expected)) << s.scenario.FailureText();

    auto* devRecord = static_cast<CSCMBranch*>(cache.m_branchList.FindItemByRecordID(dev));
    devRecord->m_nFlags |= kSCMBranchFlagLoadFailed;
    EXPECT_TRUE(s.scenario.RenameItem("Main/src", "a.c", "y.c", 155)) << s.scenario.FailureText();
    devRecord->m_nFlags &= ~static_cast<uint32_t>(kSCMBranchFlagLoadFailed);
    CKRString coldRoot;
    {
        CRepositoryObj root;
        root.m_nBranchID = cold;
        root.m_archiveBaseName = "aaaaaaaa";
        ASSERT_TRUE(cache.m_database.BuildFullRepoObjDBFileName(root, ".rpo", coldRoot));
    }
    ASSERT_TRUE(std::filesystem::remove(coldRoot.GetSafeStringPtr()));
    EXPECT_TRUE(s.scenario.RenameItem("Main/src", "a.c", "y.c", 156)) << s.scenario.FailureText();

    EXPECT_TRUE(s.scenario.RenameBranch("dev", "REL", 58));
    EXPECT_TRUE(s.scenario.RenameBranch("dev", "Old", 62));
}

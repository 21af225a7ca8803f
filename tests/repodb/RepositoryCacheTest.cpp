// The repository cache: opening a mainline made by the fixture builder,
// which branches are loaded and how they are flagged, the global list
// rebuilt when missing, the failures of Initialize, the name-sorted branch
// references, and emptying the cache again.
#include "CacheTestSupport.h"

#include <filesystem>
#include <functional>
#include <string>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

// Joins the names in list order, without sorting, so a comparison checks order as well as content.
// Positions run from 1 to GetCount(), and the comma goes before each name but the first.
std::string BranchNames(const CSCMBranchList& list)
{
    std::string names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names += std::string(i > 1 ? "," : "") + list.FetchSCMBranchAt(i)->m_strName.GetSafeStringPtr();
    return names;
}

}  // namespace

// Goes through the whole result of a sound start: the trees, the merged global list, the flags for
// each branch state, the time stamps and the log.
TEST(RepositoryCache, SampleMainlineLoadsItsBranchesWithTheirFlags)
{
    SampleMainline mainline;
    LogCapture log;
    CRepositoryCache cache;
    uint32_t code = 0;
    ASSERT_TRUE(Open(cache, mainline.dir.Dir(), &code)) << code;
    EXPECT_TRUE(cache.IsInitialized());

    EXPECT_EQ(cache.m_baseBranchRoot.m_nBranchID, 0u);
    // Shape puts the children of a repository in brackets after its name. "feature" is absent here
    // because it exists only on the dev branch.
    EXPECT_EQ(Shape(cache.m_baseBranchRoot), "Main(doc,src(lib))");
    EXPECT_EQ(cache.m_baseBranchRoot.m_files.GetCount(), 1u);
    const CRepositoryObj* src = cache.m_baseBranchRoot.m_subRepositories.FetchRepositoryObjAt(2);
    EXPECT_EQ(src->m_files.GetCount(), 2u);
    EXPECT_EQ(src->m_files.FetchRepositoryFileAt(1)->m_versions.GetCount(), 3u);
    EXPECT_NE(src->m_nFileChecksum, 0u);  // remembered for the next rewrite

    EXPECT_EQ(cache.m_globalRepositoryList.m_nBranchID, CRepositoryObj::kGlobalRepositoryListBranch);
    // The global list joins the folders of the branches: "lib" is in both trees and appears once,
    // "feature" comes from dev alone.
    EXPECT_EQ(Shape(cache.m_globalRepositoryList), "Main(doc,src(feature,lib))");

    // The base branch has its own member, so only dev is left for this list; the other three
    // branches are not loaded at start.
    ASSERT_EQ(cache.m_branchRoots.GetCount(), 1u);
    const CRepositoryObj* dev = cache.m_branchRoots.FetchRepositoryObjAt(1);
    EXPECT_EQ(dev->m_nBranchID, 1u);
    EXPECT_EQ(Shape(*dev), "Main/src(feature,lib)");
    EXPECT_EQ(dev->m_files.GetCount(), 2u);

    EXPECT_EQ(BranchNames(cache.m_branchList), "Main,dev,ondemand,old,gone");
    EXPECT_EQ(Branch(cache, 0).m_nFlags, 0x10000u);
    EXPECT_EQ(Branch(cache, 1).m_nFlags, 0x10000u);
    EXPECT_EQ(Branch(cache, 2).m_nFlags, 0x10u);  // cache on demand: not loaded at start
    EXPECT_EQ(Branch(cache, 3).m_nFlags, 0x4u);   // inactive
    EXPECT_EQ(Branch(cache, 4).m_nFlags, 0x2u);   // destroyed
    EXPECT_FALSE(cache.m_bLoadFailure);

    EXPECT_EQ(cache.m_labels.GetCount(), 1u);
    EXPECT_EQ(cache.m_pSortedBranchReferences, nullptr);  // fewer than 11 branches
    // Stamps exist for what was loaded: the base branch, dev and the global list, which is stamped
    // under an id of its own.
    for (uint32_t stamped : {0u, 1u, CRepositoryCache::kGlobalListID})
        EXPECT_TRUE(cache.GetCacheTimeStampPrivate(stamped).IsDateTimeSet()) << stamped;
    EXPECT_EQ(cache.m_branchTimeStamps.GetTimestampAt(2 + 2), nullptr);  // ondemand: never stamped
    EXPECT_TRUE(cache.m_dtCacheTimeStamp.IsDateTimeSet());

    int loaded = 0;
    // The elapsed time varies, so only the start and the six-character ending " secs." are
    // compared. The size test comes first because size() - 6 would wrap around on a shorter line.
    // Counting the matches also catches a message logged twice.
    for (const LogCapture::Line& line : log.Lines())
        if (line.level == 7 && line.text.rfind("Cache loaded for [Main] elapsed time: ", 0) == 0 &&
            line.text.size() > 5 && line.text.compare(line.text.size() - 6, 6, " secs.") == 0)
            ++loaded;
    EXPECT_EQ(loaded, 1);
    EXPECT_FALSE(log.HasPrefix(1, "")) << "no errors on a sound mainline";
}

TEST(RepositoryCache, BranchLoadedOnDemandIsNotMarkedLoadedAfterARestart)
{
    SampleMainline mainline;
    {
        // The inner block ends the life of this cache before the restart, which frees the mainline
        // for the second Open.
        CRepositoryCache cache;
        ASSERT_TRUE(Open(cache, mainline.dir.Dir()));
        // As the dynamic cache marks a branch it has loaded, and a branch
        // operation then saves the list.
        Branch(cache, 2).m_nFlags |= kSCMBranchFlagLoadedInCache;
        ASSERT_TRUE(cache.m_database.WriteBranchList(cache.m_branchList));
    }
    CRepositoryCache restarted;
    ASSERT_TRUE(Open(restarted, mainline.dir.Dir()));
    // Only the stored on-demand flag comes back. Branch 1 below does carry the loaded bit, because
    // this start has loaded it anew.
    EXPECT_EQ(Branch(restarted, 2).m_nFlags, 0x10u);
    EXPECT_EQ(Branch(restarted, 1).m_nFlags, 0x10000u);
}

// The smallest mainline there can be, opened through Initialize itself so that the paths it
// derives can be checked: both directories are given with a trailing slash and kept without it.
TEST(RepositoryCache, MainlineWithOnlyItsBaseBranch)
{
    ScratchDir dir;
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), "Solo", "", "ann", nullptr, false));
    LogCapture log;
    CRepositoryCache cache;
    ASSERT_TRUE(cache.Initialize(3, "Solo", CKRString((dir.Path() + "/").c_str()), "/opt/app/", nullptr, nullptr));
    EXPECT_EQ(cache.m_databaseDirectory.GetSafeStringPtr(), dir.Path());
    EXPECT_STREQ(cache.m_applicationDirectory.GetSafeStringPtr(), "/opt/app");
    EXPECT_EQ(cache.m_workDirectory.GetSafeStringPtr(), dir.Path("workDir"));
    EXPECT_TRUE(fs::is_directory(dir.Path("workDir")));
    EXPECT_TRUE(fs::is_directory(dir.Path("lockDir")));
    EXPECT_EQ(cache.m_nMainlineID, 3u);
    EXPECT_EQ(Shape(cache.m_baseBranchRoot), "Solo");
    EXPECT_EQ(cache.m_branchRoots.GetCount(), 0u);
    EXPECT_TRUE(log.HasPrefix(7, "Cache loaded for [Solo] elapsed time: "));
}

// Each row spoils a fresh sample mainline in one way and expects the code that belongs to it. The
// codes let a caller tell a missing base file (3) or a mainline in use (4) from a failed load (5).
TEST(RepositoryCache, InitializeTellsWhyItFailed)
{
    struct Case
    {
        const char* name;
        // Runs on the closed mainline before the cache under test opens it. It returns void, which
        // the ASSERT_TRUE in one of the rows needs.
        std::function<void(SampleMainline&)> spoil;
        uint32_t code;
    };
    CRepositoryCache holder;  // keeps the mainline lock of the "open elsewhere" case
    // One row captures holder by reference, so holder has to be declared before this table and
    // outlive it.
    const Case cases[] = {
        {"no base file", [](SampleMainline& m) { m.Remove("Main_base.rpo"); }, 3},
        {"custom field conflict", [](SampleMainline& m) { WriteAll(m.dir.Path("SCMCUSTF.SDB_converted"), {1}); }, 7},
        {"workflow conflict", [](SampleMainline& m) { WriteAll(m.dir.Path("SCMWKFLW.SDB_converted"), {1}); }, 8},
        {"open elsewhere", [&holder](SampleMainline& m) { ASSERT_TRUE(Open(holder, m.dir.Dir())); }, 4},
        {"label file missing", [](SampleMainline& m) { m.Remove("Main_lbls.rpo"); }, 5},
        {"base branch tree missing", [](SampleMainline& m) { m.Remove("aaaaaaaa/aaaaaaaa.rpo"); }, 5},
    };
    for (const Case& c : cases) {
        SampleMainline mainline;
        c.spoil(mainline);
        CRepositoryCache cache;
        // Starts at 0, a code no row expects, so a failure that does not report its reason is
        // noticed.
        uint32_t code = 0;
        EXPECT_FALSE(Open(cache, mainline.dir.Dir(), &code)) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_FALSE(cache.IsInitialized()) << c.name;
        // Releases the lock while the directory of this round still exists, since mainline is
        // destroyed at the end of the loop body. It also runs in the rounds where holder was never
        // opened.
        holder.UnitializeRepository();
    }
}

// Record id 0 marks the base branch, and there may be only one. The list itself accepts a second
// record 0, so it is the load that has to notice it and stop.
TEST(RepositoryCache, SecondBaseBranchStopsTheLoad)
{
    SampleMainline mainline;
    EditBranchList(mainline.dir, [](CSCMBranchList& list) {
        auto* second = new CSCMBranch;
        second->m_nDBRecordID = 0;
        second->m_strName = "Again";
        second->m_strRootArchiveBaseName = "aaaaaaaa";
        ASSERT_TRUE(list.AddSCMBranchToList(second));
    });
    LogCapture log;
    CRepositoryCache cache;
    uint32_t code = 0;
    EXPECT_FALSE(Open(cache, mainline.dir.Dir(), &code));
    EXPECT_EQ(code, CRepositoryCache::kInitLoadFailed);
    EXPECT_TRUE(log.Has(2, "Multiple base branches defined."));
    EXPECT_FALSE(log.HasPrefix(7, "Cache loaded"));
}

// Unlike a missing base tree, which fails the whole start, a missing tree of another branch leaves
// the mainline usable: Open succeeds and the failure is recorded in m_bLoadFailure and the flags.
TEST(RepositoryCache, BranchWhoseTreeFailsIsFlaggedAndLeftOut)
{
    SampleMainline mainline;
    // The tree of branch 1 at Main/src: the folder carries the archive base name, and the file
    // adds the branch id to it.
    mainline.Remove("aaaaaaab/aaaaaaab_1.rpo");
    LogCapture log;
    CRepositoryCache cache;
    ASSERT_TRUE(Open(cache, mainline.dir.Dir()));
    EXPECT_TRUE(cache.m_bLoadFailure);
    // The failed branch gets the load-failed bit and no loaded bit. The base branch is loaded and
    // also gets 0x80000, which says that some other branch failed.
    EXPECT_EQ(Branch(cache, 1).m_nFlags, 0x40000u);
    EXPECT_EQ(Branch(cache, 0).m_nFlags, 0x10000u | 0x80000u);
    EXPECT_EQ(cache.m_branchRoots.GetCount(), 0u);
    EXPECT_TRUE(log.HasPrefix(1, "Error loading repository: Main/src - failed to load from archive location "
                                 "[aaaaaaab] referenced from [] BranchID: 1"));
    EXPECT_TRUE(log.HasPrefix(7, "Cache loaded for [Main]"));
}

// Without its file the global list is rebuilt from the trees that are read,
// a removed branch's included (read for that alone), an inactive one's not,
// and written once the load succeeded.
TEST(RepositoryCache, MissingGlobalListIsRebuiltFromTheBranchesAndWritten)
{
    ScratchDir dir;
    {
        CMainlineFixtureBuilder builder(dir.Dir(), "Main", FixtureDate());
        ASSERT_TRUE(builder.Ok());
        CRepositoryObj* src = builder.AddRepository(builder.BaseRoot(), "src");
        ASSERT_NE(src, nullptr);
        CRepositoryObj* retired = builder.AddBranch({5, "retired", "Main/src", 0, 1, true});
        CRepositoryObj* idle = builder.AddBranch({6, "idle", "Main/src", kSCMBranchFlagInactive});
        ASSERT_TRUE(retired != nullptr && idle != nullptr);
        // Each branch gets a folder that exists nowhere else, so the rebuilt list shows which
        // trees were read: "legacy" has to appear and "sleeping" must not.
        ASSERT_NE(builder.AddRepository(*retired, "legacy"), nullptr);
        ASSERT_NE(builder.AddRepository(*idle, "sleeping"), nullptr);
        ASSERT_TRUE(builder.Save());
    }
    // 4294967294 is 0xFFFFFFFE, the branch id in the file names of the global list. Matching on
    // ".rp" takes the savepoints (.rp~) along with the .rpo files, so no copy of the list is left.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
        if (entry.path().string().find("_4294967294.rp") != std::string::npos)
            fs::remove(entry.path());

    LogCapture log;
    {
        CRepositoryCache cache;
        ASSERT_TRUE(Open(cache, dir.Dir()));
        EXPECT_EQ(Shape(cache.m_globalRepositoryList), "Main(src(legacy))");
        EXPECT_EQ(cache.m_branchRoots.GetCount(), 0u);  // the removed branch served the rebuild only
        // Reading the tree for the rebuild leaves no mark: the removed branch counts neither as
        // loaded nor as failed.
        EXPECT_EQ(Branch(cache, 5).m_nFlags, 0u);
    }
    EXPECT_TRUE(Exists(dir.Path("aaaaaaaa/aaaaaaaa_4294967294.rpo")));
    EXPECT_TRUE(Exists(dir.Path("aaaaaaab/aaaaaaab_4294967294.rpo")));
    // The first start may have logged errors about the files removed above; only the second one
    // has to be free of them.
    log.Clear();
    CRepositoryCache again;
    ASSERT_TRUE(Open(again, dir.Dir()));
    EXPECT_EQ(Shape(again.m_globalRepositoryList), "Main(src(legacy))");
    EXPECT_FALSE(log.HasPrefix(1, "Error loading repository")) << "the rebuilt list is read back";
}

// The flag is stored on record 0 alone. Opening has to hand it on to the other branches, including
// those that are not loaded, and to the trees in memory.
TEST(RepositoryCache, BranchesFollowTheBaseBranchCaseSensitivity)
{
    SampleMainline mainline;
    EditBranchList(mainline.dir, [](CSCMBranchList& list) {
        static_cast<CSCMBranch*>(list.FindItemByRecordID(0))->m_nFlags |= kSCMBranchFlagCaseSensitiveNames;
    });
    CRepositoryCache cache;
    ASSERT_TRUE(Open(cache, mainline.dir.Dir()));
    EXPECT_TRUE(cache.m_bCaseSensitiveNames);
    for (uint32_t id : {1u, 2u, 3u, 4u})
        EXPECT_NE(Branch(cache, id).m_nFlags & kSCMBranchFlagCaseSensitiveNames, 0u) << id;
    EXPECT_TRUE(cache.m_baseBranchRoot.IsCaseSensitive());
    EXPECT_TRUE(cache.m_branchRoots.FetchRepositoryObjAt(1)->IsCaseSensitive());
}

// The sorted references exist only from eleven branches on. The count includes destroyed branches,
// although these are left out of the references themselves.
TEST(RepositoryCache, NameSortedReferencesFromElevenBranches)
{
    ScratchDir dir;
    {
        CMainlineFixtureBuilder builder(dir.Dir(), "Main", FixtureDate());
        ASSERT_TRUE(builder.Ok());
        // Inactive branches are never loaded; destroyed ones stay out of
        // the references.
        const char* names[] = {"kilo", "Alpha", "alpha", "juliet", "echo", "delta", "charlie", "bravo", "gone"};
        // Ids follow the table from 1, so "Alpha" is 2 and "alpha" is 3, and "gone" gets 9. With
        // "Main" as 0 this makes ten branches, one short of the limit.
        for (uint32_t i = 0; i < std::size(names); ++i) {
            CMainlineFixtureBuilder::Branch branch{i + 1, names[i], "Main", kSCMBranchFlagInactive};
            if (std::string(names[i]) == "gone")
                branch.flags = kSCMBranchFlagDestroyed;
            if (std::string(names[i]) == "Alpha" || std::string(names[i]) == "alpha") {
                branch.type = 0;  // workspaces: the owner orders equal names
            }
            builder.AddBranch(branch);
        }
        ASSERT_TRUE(builder.Save());
    }
    // The names are equal when case is ignored, so the owner decides: "alpha" with owner 4 sorts
    // before "Alpha" with owner 9, the reverse of their order in the list.
    EditBranchList(dir, [](CSCMBranchList& list) {
        static_cast<CSCMBranch*>(list.FindItemByRecordID(2))->m_nOwner = 9;
        static_cast<CSCMBranch*>(list.FindItemByRecordID(3))->m_nOwner = 4;
    });
    CRepositoryCache cache;
    ASSERT_TRUE(Open(cache, dir.Dir()));
    EXPECT_EQ(cache.m_branchList.GetCount(), 10u);
    EXPECT_EQ(cache.m_pSortedBranchReferences, nullptr);

    auto* eleventh = new CSCMBranch;
    eleventh->m_nDBRecordID = 10;
    eleventh->m_strName = "Zulu";
    ASSERT_TRUE(cache.m_branchList.AddSCMBranchToList(eleventh));
    // The branch went straight into the list, so the references have to be rebuilt by an explicit
    // call.
    cache.RebuildBranchListSortedReferences();
    ASSERT_NE(cache.m_pSortedBranchReferences, nullptr);
    // Ten names from eleven branches, as "gone" is missing. "Main" stands between "kilo" and
    // "Zulu", which a sort by character code would not give.
    EXPECT_EQ(BranchNames(*cache.m_pSortedBranchReferences),
              "alpha,Alpha,bravo,charlie,delta,echo,juliet,kilo,Main,Zulu");
    cache.m_branchList.EmptyListAndDeleteContents();  // the references own nothing
    // Until this call the references point at deleted branches, so nothing may use them in
    // between. With an empty list the rebuild drops them altogether.
    cache.RebuildBranchListSortedReferences();
    EXPECT_EQ(cache.m_pSortedBranchReferences, nullptr);
}

TEST(RepositoryCache, UninitialisingEmptiesTheCacheAndFreesTheMainline)
{
    SampleMainline mainline;
    CRepositoryCache cache;
    ASSERT_TRUE(Open(cache, mainline.dir.Dir()));
    cache.UnitializeRepository();
    EXPECT_FALSE(cache.IsInitialized());
    EXPECT_EQ(cache.m_branchList.GetCount(), 0u);
    EXPECT_EQ(cache.m_branchRoots.GetCount(), 0u);
    EXPECT_EQ(cache.m_labels.GetCount(), 0u);
    EXPECT_EQ(cache.m_baseBranchRoot.m_subRepositories.GetCount(), 0u);
    // 0xFFFFFFFF stands for no branch. Zero would not do, as it is the id of the base branch.
    EXPECT_EQ(cache.m_baseBranchRoot.m_nBranchID, 0xFFFFFFFFu);
    EXPECT_EQ(cache.m_globalRepositoryList.m_nBranchID, 0xFFFFFFFFu);
    EXPECT_EQ(cache.m_branchTimeStamps.GetCount(), 0u);
    EXPECT_STREQ(cache.m_mainlineName.GetSafeStringPtr(), "Main");  // kept

    CRepositoryCache other;  // the mainline lock went with the tables
    EXPECT_TRUE(Open(other, mainline.dir.Dir()));
    uint32_t code = 0;
    // The emptied cache still knows its mainline name but may not load again on its own: with the
    // tables closed the call is refused with its own code.
    EXPECT_FALSE(cache.OpenRepositoryDuringInitialization(&code, nullptr));
    EXPECT_EQ(code, CRepositoryCache::kInitTablesNotOpened);
}

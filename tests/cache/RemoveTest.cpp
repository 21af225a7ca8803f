// Removing, destroying and bringing back files and repositories: the
// statuses as a table, the removal marker and the version that brings a
// file back, shares removed and destroyed, archive files deleted only when
// no other branch names them, the destroy log lines, a failure at each
// write of a recursive removal, and a link without its base.
#include "ShareTestSupport.h"

#include "KRFileFaults.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryDatabase.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"

#include <cerrno>

using namespace cachetest;

namespace
{
int CountEvents(CRepositoryCache& cache, const CRepositoryObj& repository, int type)
{
    CSCMEventList events;
    cache.m_database.ReadSCMEventListForRepo(repository, events, 0);
    int count = 0;
    for (unsigned int i = 1; i <= events.GetCount(); ++i)
        count += events.FetchSCMEventAt(i)->m_nEventType == type ? 1 : 0;
    return count;
}

bool ArchiveDataExists(SharedTree& t, const char* repositoryPath, const char* name)
{
    const CRepositoryObj* repository = t.Repo(repositoryPath);
    return std::filesystem::exists(t.dir.Path(std::string(repository->m_archiveBaseName.GetSafeStringPtr()) +
                                              "/data/" + name + ".info"));
}
}  // namespace

// Removing a file appends a marker (no content, the current version kept);
// bringing it back repeats the last real version. The refusals in order.
TEST(CacheRemove, FileRemovedAndBroughtBack)
{
    SharedTree t;
    ASSERT_EQ(t.Delete("Main/src/a.txt"), 0);
    const CRepositoryFile* file = t.File("Main/src/a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->m_bMarkedForDeletion, 1);
    EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "3");
    ASSERT_EQ(file->m_versions.GetCount(), 4u);
    EXPECT_TRUE(file->m_versions.FetchSCMVersionInfoAt(4)->m_internalVersion.IsEmpty());
    EXPECT_EQ(t.Checkout("Main/src/a.txt", "ann"), 6);

    ASSERT_EQ(t.Undelete("Main/src/a.txt"), 0);
    EXPECT_EQ(file->m_bMarkedForDeletion, 0);
    EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "5");
    EXPECT_EQ(file->m_versions.FetchSCMVersionInfoAt(5)->m_internalVersion.Compare(
                  file->m_versions.FetchSCMVersionInfoAt(3)->m_internalVersion),
              0);
    EXPECT_EQ(t.Get("Main/src/a.txt"), "three\n");
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();

    ASSERT_TRUE(t.scenario.AddRepository("Main/other", "sub"));
    ASSERT_TRUE(t.scenario.AddFile("Main/other/sub", "s.txt", "s\n"));
    ASSERT_EQ(t.Checkout("Main/src/b.bin", "ann"), 0);
    ASSERT_TRUE(t.scenario.AddBranch("side", "Main/src"));
    const uint32_t side = t.scenario.BranchID("side");
    const struct
    {
        const char* what;
        std::function<int()> run;
        int expected;
    } rows[] = {
        {"a file checked out", [&] { return t.Delete("Main/src/b.bin"); }, 70},
        {"a repository holding items", [&] { return t.Delete("Main/other"); }, 69},
        {"the mainline's root", [&] { return t.Delete("Main", false, true); }, 88},
        {"a branch's root", [&] { return t.Delete("Main/src", false, true, side); }, 87},
        {"nothing there", [&] { return t.Delete("Main/none"); }, 6},
        {"an unknown branch", [&] { return t.Delete("Main/src/a.txt", false, false, 99); }, 45},
        {"back: a file not removed", [&] { return t.Undelete("Main/src/a.txt"); }, 66},
        {"back: a repository not removed", [&] { return t.Undelete("Main/other"); }, 65},
        {"the repository with everything below", [&] { return t.Delete("Main/other", false, true); }, 0},
        {"a removed repository again", [&] { return t.Delete("Main/other", false, true); }, 6},
        {"back: a file below a removed repository", [&] { return t.Undelete("Main/other/sub/s.txt"); }, 6},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.run(), row.expected) << row.what;
    const CRepositoryObj* other = t.Repo("Main/other");
    EXPECT_EQ(other->m_bMarkedForDeletion, 1);
    EXPECT_EQ(t.Repo("Main/other/sub")->m_bMarkedForDeletion, 1);
    EXPECT_EQ(t.File("Main/other/sub/s.txt")->m_bMarkedForDeletion, 1);
    EXPECT_EQ(CountEvents(t.Cache(), *t.Repo("Main/other/sub"), SCMEventDeleted), 1);

    ASSERT_EQ(t.Undelete("Main/other", true), 0);
    EXPECT_EQ(t.Repo("Main/other/sub")->m_bMarkedForDeletion, 0);
    EXPECT_EQ(t.File("Main/other/sub/s.txt")->m_bMarkedForDeletion, 0);
    EXPECT_EQ(t.Get("Main/other/sub/s.txt"), "s\n");
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A file whose current version has no version record stays removed: 189,
// nothing written.
TEST(CacheRemove, BringingBackWithoutTheCurrentVersionRecord)
{
    SharedTree t;
    ASSERT_EQ(t.Delete("Main/src/a.txt"), 0);
    CRepositoryFile* file = t.File("Main/src/a.txt");
    file->m_currentVersion = "9";
    ASSERT_TRUE(t.Cache().m_database.WriteRepositoryFile(*file));
    const std::string before = t.scenario.Dump();
    LogCapture log;
    EXPECT_EQ(t.Undelete("Main/src/a.txt"), 189);
    EXPECT_TRUE(log.Has(2, "Unable to undelete file or directory from repository because version info list is corrupt."))
        << log.All();
    EXPECT_EQ(t.scenario.Dump(), before);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// Shares: a removed link leaves its repository and its base's list (the
// base loses its mark with its last link); a removed base is broken first;
// a repository holding a link is removed with it.
TEST(CacheRemove, SharesRemoved)
{
    SharedTree t;
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {"a.txt", "b.bin"}), 0);
    ASSERT_EQ(t.Share("Main/src", "Main/doc", {"a.txt"}), 0);
    ASSERT_EQ(t.Delete("Main/lib/b.bin"), 0);
    EXPECT_EQ(t.File("Main/lib/b.bin"), nullptr);
    EXPECT_EQ(ShareFlags(t.File("Main/src/b.bin")), 0u);
    EXPECT_FALSE(t.ArchiveLink("Main/lib", "b.bin"));

    ASSERT_EQ(t.Delete("Main/src/a.txt"), 0);
    EXPECT_EQ(t.File("Main/src/a.txt")->m_bMarkedForDeletion, 1);
    EXPECT_EQ(ShareFlags(t.File("Main/src/a.txt")), 0u);
    EXPECT_EQ(ShareFlags(t.File("Main/lib/a.txt")), CRepositoryFile::kShareBase);
    EXPECT_EQ(SharedPaths(t.File("Main/doc/a.txt")), std::vector<std::string>{"Main/lib/a.txt"});

    ASSERT_EQ(t.Delete("Main/doc", false, true), 0);
    EXPECT_EQ(t.File("Main/doc/a.txt"), nullptr);
    EXPECT_EQ(ShareFlags(t.File("Main/lib/a.txt")), 0u);
    EXPECT_EQ(t.Get("Main/lib/a.txt"), "three\n");
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// Destroying: one FileDestroyed event on the parent; the archive file goes
// only once no other branch's stored objects name it; a destroyed
// repository leaves its parent with a RepoDestroyed event and a log line.
TEST(CacheRemove, DestroyDeletesTheArchiveFileOnlyWhenUnreferenced)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddBranch("keep", "Main/src"));
    const uint32_t keep = t.scenario.BranchID("keep");
    LogCapture log;
    ASSERT_EQ(t.Delete("Main/src/b.bin", true), 0);
    EXPECT_EQ(t.File("Main/src/b.bin"), nullptr);
    EXPECT_EQ(CountEvents(t.Cache(), *t.Repo("Main/src"), SCMEventFileDestroyed), 1);
    EXPECT_TRUE(ArchiveDataExists(t, "Main/src", "b.bin")) << "branch keep still names it";
    EXPECT_TRUE(log.Has(5, "admin destroyed the file Main/src/b.bin on branch Main.")) << log.All();
    ASSERT_EQ(t.Delete("Main/src/b.bin", true, false, keep), 0);
    EXPECT_FALSE(ArchiveDataExists(t, "Main/src", "b.bin"));

    ASSERT_TRUE(t.scenario.AddRepository("Main/other", "sub"));
    ASSERT_TRUE(t.scenario.AddFile("Main/other/sub", "s.txt", "s\n"));
    ASSERT_EQ(t.Delete("Main/other", true, true), 0);
    EXPECT_EQ(t.Repo("Main/other"), nullptr);
    EXPECT_EQ(CountEvents(t.Cache(), *t.Repo("Main"), SCMEventRepoDestroyed), 1);
    EXPECT_TRUE(log.Has(5, "admin recursively destroyed the repository Main/other on branch Main.")) << log.All();
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A label whose last labelled files a destroy takes out of the archive
// leaves the label list (a file destroyed alone, or with its repository);
// one that a file still carries, or whose file another branch still names,
// stays. The analyzer then finds no unused label.
TEST(CacheRemove, DestroyingTheLastLabelledFilesUnregistersTheirLabels)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddFile("Main/other", "o.txt", "o\n"));
    const auto label = [&](const char* repository, const char* name, const char* text) {
        CKRStringList names;
        names.AddStringToList(name);
        EXPECT_EQ(t.Cache().LabelFileOrSubRepository(repository, 0, names, "", 0, 0, text, "admin", "", nullptr, "",
                                                     t.security),
                  0);
    };
    label("Main/src", "b.bin", "only b");
    label("Main/src", "b.bin", "b and a");
    label("Main/src", "a.txt", "b and a");
    label("Main/other", "o.txt", "only o");
    label("Main/src", "a.txt", "only a");
    ASSERT_TRUE(t.scenario.AddBranch("keep", "Main/src"));
    ASSERT_EQ(t.Delete("Main/src/a.txt", true), 0);
    EXPECT_TRUE(t.Cache().FindSCMLabelPrivate("only a")) << "branch keep still names a.txt";

    ASSERT_EQ(t.Delete("Main/src/b.bin", true, false, t.scenario.BranchID("keep")), 0);
    ASSERT_EQ(t.Delete("Main/src/b.bin", true), 0);
    EXPECT_FALSE(t.Cache().FindSCMLabelPrivate("only b"));
    EXPECT_TRUE(t.Cache().FindSCMLabelPrivate("b and a"));
    ASSERT_EQ(t.Delete("Main/other", true, true), 0);
    EXPECT_FALSE(t.Cache().FindSCMLabelPrivate("only o"));
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();

    ScratchDir logs;
    const CCacheScenario::AnalyzerRun run =
        t.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-o" + logs.Path("analyze.log")}, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("unused label"), std::string::npos) << run.output;
}

// A link whose base is missing: removing it alone, or the repository
// holding it, gives 12 and changes nothing.
TEST(CacheRemove, LinkWithoutItsBaseChangesNothing)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddFile("Main/lib", "orphan.txt", "o\n"));
    CRepositoryFile* orphan = t.File("Main/lib/orphan.txt");
    orphan->m_nFlags |= CRepositoryFile::kShare;
    orphan->AddToSharedFileList("Main/src/none.txt");
    ASSERT_TRUE(t.Cache().m_database.WriteRepositoryFile(*orphan));
    const std::string before = t.scenario.Dump();
    EXPECT_EQ(t.Delete("Main/lib/orphan.txt"), 12);
    EXPECT_EQ(t.Delete("Main/lib", false, true), 12);
    CRepositoryCachePendingSCMEventArray events;
    bool changed = false;
    EXPECT_EQ(t.Cache().MarkAllDescendantsDeleted(t.Repo("Main/lib"), events, changed, Day(1, 1), "admin", "", false,
                                                  nullptr, false, nullptr),
              12);
    EXPECT_EQ(t.scenario.Dump(), before);
}

// A failure at each write of a recursive removal (with a share link and a
// base below it): 12, the cache as before and reloading equal; then the
// removal succeeds.
TEST(CacheRemove, FailureAtEachWriteOfARecursiveRemoval)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddRepository("Main/other", "sub"));
    ASSERT_TRUE(t.scenario.AddFile("Main/other/sub", "s.txt", "s\n"));
    ASSERT_EQ(t.Share("Main/src", "Main/other/sub", {"a.txt"}), 0);
    ASSERT_EQ(t.Share("Main/other/sub", "Main/lib", {"s.txt"}), 0);
    int status = -1;
    int failures = 0;
    for (unsigned int n = 1; n < 60 && status != 0; ++n) {
        const std::string before = t.scenario.Dump();
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRename, n, EIO, t.dir.Path());
            status = t.Delete("Main/other", false, true);
        }
        if (status != 0) {
            ++failures;
            ASSERT_EQ(status, 12) << n;
            ASSERT_EQ(t.scenario.Dump(), before) << "rename " << n;
            ASSERT_TRUE(t.scenario.ReloadAndCompare()) << n << t.scenario.FailureText();
        }
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(failures, 1);
    EXPECT_EQ(t.File("Main/other/sub/a.txt"), nullptr);
    EXPECT_EQ(ShareFlags(t.File("Main/src/a.txt")), 0u);
    EXPECT_EQ(ShareFlags(t.File("Main/lib/s.txt")), 0u);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

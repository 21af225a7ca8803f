// Adding repositories: parents made in one commit, the refusals, a
// removed repository brought back, the archive directory of a path the
// mainline knows, a failed commit undone, a caller's session with its
// changelist, and the add during a promote or rebase.
#include "CacheTestSupport.h"
#include "EngineRun.h"

#include "KRFileFaults.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>
#include <fstream>
#include <iterator>

using namespace cachetest;
namespace fs = std::filesystem;

namespace
{
using RepositoryOptions = CCacheScenario::RepositoryOptions;

// The events stored for a repository.
std::vector<const CSCMEvent*> StoredEvents(CRepositoryCache& cache, const CRepositoryObj& repository,
                                           CSCMEventList& list)
{
    EXPECT_TRUE(cache.m_database.ReadSCMEventListForRepo(repository, list, 0));
    std::vector<const CSCMEvent*> events;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        events.push_back(list.FetchSCMEventAt(i));
    return events;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// Parents made with the repository under a caller's session: nothing is
// on disk until the caller commits, then all three with their events
// carrying the changelist, each in a new archive directory with its copy
// in the default-branch tree.
TEST(CacheAddRepository, ParentsMadeInOneCommit)
{
    Mainline m;
    CRepositoryCacheCommitSession session("ann", &m.Cache());
    session.SetChangelist(9, "nine");
    RepositoryOptions options;
    options.createParents = true;
    options.comment = "three at once";
    options.session = &session;
    ASSERT_TRUE(m.scenario.AddRepository("Main/a/b", "c", 0, options)) << m.scenario.FailureText();
    EXPECT_FALSE(fs::exists(m.dir.Path("aaaaaaab/aaaaaaab.rpo")));
    ASSERT_TRUE(session.CommitPendingChanges(nullptr));
    session.GetLock().ReleaseLocks();

    const char* const paths[] = {"Main/a", "Main/a/b", "Main/a/b/c"};
    const char* const bases[] = {"aaaaaaab", "aaaaaaac", "aaaaaaad"};
    for (int i = 0; i < 3; ++i) {
        const CRepositoryObj* repository = m.Repo(paths[i]);
        ASSERT_NE(repository, nullptr) << paths[i];
        EXPECT_STREQ(repository->m_archiveBaseName.GetSafeStringPtr(), bases[i]);
        EXPECT_STREQ(repository->m_comment.GetSafeStringPtr(), "three at once");
        EXPECT_NE(m.Cache().FindRepositoryObj(paths[i], CRepositoryCache::kGlobalListID), nullptr) << paths[i];
        EXPECT_TRUE(fs::exists(m.dir.Path(std::string(bases[i]) + "/" + bases[i] + ".rpo")));
        CSCMEventList list;
        const auto events = StoredEvents(m.Cache(), *repository, list);
        ASSERT_EQ(events.size(), 1u) << paths[i];
        EXPECT_EQ(events[0]->m_nEventType, SCMEventAddedToRepository);
        EXPECT_EQ(events[0]->m_nChangelistID, 9u);
        EXPECT_STREQ(events[0]->m_changelistName.GetSafeStringPtr(), "nine");
    }
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
}

TEST(CacheAddRepository, Refusals)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.AddRepository("Main", "src"));
    ASSERT_TRUE(m.scenario.AddFile("Main", "a.txt", "a\n"));
    ASSERT_TRUE(m.scenario.AddFile("Main", "gone.txt", "g\n"));
    ASSERT_TRUE(m.scenario.AddRepository("Main", "old"));
    m.File("Main/gone.txt")->m_bMarkedForDeletion = 1;
    m.Repo("Main/old")->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(m.Cache().m_database.WriteRepositoryObj(*m.Repo("Main"), false, false));
    ASSERT_TRUE(m.Cache().m_database.WriteRepositoryObj(*m.Repo("Main/old"), false, false));
    RepositoryOptions parents;
    parents.createParents = true;
    const std::string before = m.scenario.Dump();
    const struct
    {
        const char* parent;
        const char* name;
        RepositoryOptions options;
        int expected;
    } rows[] = {
        {"Main", "src", {}, 59},          {"Main", "SRC", {}, 59},     {"Main", "old", {}, 61},
        {"Main", "a.txt", {}, 57},        {"Main", "gone.txt", {}, 60}, {"Main/none", "x", {}, 1},
        {"Nowhere", "x", parents, 1},     {"Main", "", {}, 81},         {"Main", ".", {}, 81},
        {"Main", "a/b", {}, 81},          {"Main", "a\\b", {}, 81},     {"Main/../x", "y", parents, 1},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(m.scenario.AddRepository(row.parent, row.name, row.expected, row.options))
            << m.scenario.FailureText();
    EXPECT_EQ(m.scenario.Dump(), before);
    EXPECT_FALSE(fs::exists(m.dir.Path("aaaaaaad")));
}

// A removed repository comes back with the undelete flag: the new comment,
// one Undeleted event, its files still removed.
TEST(CacheAddRepository, RemovedRepositoryBroughtBack)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.AddRepository("Main", "old"));
    ASSERT_TRUE(m.scenario.AddFile("Main/old", "f.txt", "f\n"));
    CRepositoryObj* old = m.Repo("Main/old");
    old->m_bMarkedForDeletion = 1;
    old->m_files.FetchRepositoryFileAt(1)->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(m.Cache().m_database.WriteRepositoryObj(*old, false, false));
    RepositoryOptions undelete;
    undelete.undelete = true;
    undelete.comment = "back again";
    ASSERT_TRUE(m.scenario.AddRepository("Main", "old", 0, undelete)) << m.scenario.FailureText();
    EXPECT_EQ(old->m_bMarkedForDeletion, 0);
    EXPECT_STREQ(old->m_comment.GetSafeStringPtr(), "back again");
    EXPECT_EQ(old->m_files.FetchRepositoryFileAt(1)->m_bMarkedForDeletion, 1);
    CSCMEventList list;
    int undeleted = 0;
    for (const CSCMEvent* event : StoredEvents(m.Cache(), *old, list))
        undeleted += event->m_nEventType == SCMEventUndeleted ? 1 : 0;
    EXPECT_EQ(undeleted, 1);
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
}

// A path the default-branch tree knows (as another branch leaves it) keeps
// its archive directory, without a second copy in that tree; when a
// repository of this branch already uses that directory (renamed here)
// the path cannot be added (210).
TEST(CacheAddRepository, ArchiveDirectoryOfAKnownPath)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.AddRepository("Main", "lib"));  // aaaaaaab
    CRepositoryObj* globalRoot = m.Cache().FindRepositoryObj("Main", CRepositoryCache::kGlobalListID);
    const auto known = [&](const char* name, const char* base) {
        auto* entry = new CRepositoryObj;
        entry->m_name = name;
        entry->m_archiveBaseName = base;
        entry->m_nBranchID = CRepositoryCache::kGlobalListID;
        ASSERT_TRUE(globalRoot->AddSubRepositoryObj(entry, false));
        fs::create_directories(m.dir.Path(std::string(base) + "/data"));
    };
    known("oldlib", "aaaaaaab");
    known("shared", "aaaaaaaz");
    EXPECT_TRUE(m.scenario.AddRepository("Main", "oldlib", 210));
    EXPECT_EQ(m.Repo("Main/oldlib"), nullptr);
    ASSERT_TRUE(m.scenario.AddRepository("Main", "shared")) << m.scenario.FailureText();
    EXPECT_STREQ(m.Repo("Main/shared")->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaaz");
    EXPECT_EQ(globalRoot->m_subRepositories.GetCount(), 3u);
}

// A commit that fails takes everything the add made back: the new
// repositories leave the tree and the default-branch tree, their object
// files and new archive directories go.
TEST(CacheAddRepository, FailedCommitIsUndone)
{
    Mainline m;
    const std::string before = m.scenario.Dump();
    RepositoryOptions parents;
    parents.createParents = true;
    for (unsigned int failing = 1; failing <= 3; ++failing) {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, failing, EIO, m.dir.Path("aaaaaaa"));
        EXPECT_TRUE(m.scenario.AddRepository("Main/a", "b", 12, parents)) << failing << m.scenario.FailureText();
        EXPECT_EQ(m.scenario.Dump(), before) << failing;
        for (const char* directory : {"aaaaaaab", "aaaaaaac", "aaaaaaad", "aaaaaaae", "aaaaaaaf", "aaaaaaag"})
            EXPECT_FALSE(fs::exists(m.dir.Path(directory))) << failing << " " << directory;
    }
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
    EXPECT_TRUE(m.scenario.AddRepository("Main/a", "b", 0, parents)) << m.scenario.FailureText();
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
}

// A removed parent brought back for a new repository goes in the same one
// write: when that write fails, the parent stays removed on disk and in
// the cache, its history gains no event and no new directory is left.
TEST(CacheAddRepository, FailedWriteLeavesABroughtBackParentRemoved)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.AddRepository("Main", "a"));  // aaaaaaab
    ASSERT_TRUE(m.scenario.Delete("Main/a", false));
    const std::string before = m.scenario.Dump();
    const std::string history = m.dir.Path("aaaaaaab/aaaaaaab_event.rpo");
    const std::string historyBefore = ReadFileBytes(history);
    RepositoryOptions parents;
    parents.createParents = true;
    parents.undelete = true;
    for (unsigned int failing = 1; failing <= 3; ++failing) {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, failing, EIO, m.dir.Path("aaaaaaa"));
        EXPECT_TRUE(m.scenario.AddRepository("Main/a", "b", 12, parents)) << failing << m.scenario.FailureText();
        EXPECT_EQ(m.scenario.Dump(), before) << failing;
        EXPECT_TRUE(ReadFileBytes(history) == historyBefore) << failing;
        EXPECT_FALSE(fs::exists(m.dir.Path("aaaaaaac"))) << failing;
    }
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
    ASSERT_TRUE(m.scenario.AddRepository("Main/a", "b", 0, parents)) << m.scenario.FailureText();
    EXPECT_EQ(m.Repo("Main/a")->m_bMarkedForDeletion, 0);
    EXPECT_NE(ReadFileBytes(history), historyBefore);
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
}

// A failed write that can be neither finished nor put back (the parent's
// object file cannot be put in place, the new repository's cannot be
// staged again) is left for the next load: the add answers 12 and
// leaves the new repository's files and directory, which the next load
// names; the analyzer then finds nothing.
TEST(CacheAddRepository, AWriteLeftForTheNextLoadKeepsTheNewRepository)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.AddRepository("Main", "a"));  // aaaaaaab
    int status = 0;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, m.dir.Path("aaaaaaab/aaaaaaab"), true);
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, m.dir.Path("aaaaaaac/~pending/aaaaaaac"));
        status = m.Cache().AddSubRepository("Main/a", 0, "b", "admin", "", false, false, nullptr, nullptr);
    }
    EXPECT_EQ(status, 12);
    ASSERT_TRUE(m.scenario.Reload()) << m.scenario.FailureText();
    const CRepositoryObj* added = m.Repo("Main/a/b");
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaac");
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
    m.scenario.Close();
    const EngineRun analysis(m.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
}

// The add of a promote or rebase: a repository the target has is renamed
// when the source was renamed later; one it lacks is made (with the
// parents it lacks) under its archive directory; a removed one comes back.
TEST(CacheAddRepository, DuringPromoteRebase)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.AddRepository("Main", "src"));   // aaaaaaab
    ASSERT_TRUE(m.scenario.AddRepository("Main", "gone"));  // aaaaaaac
    CRepositoryObj* gone = m.Repo("Main/gone");
    gone->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(m.Cache().m_database.WriteRepositoryObj(*gone, false, false));

    // A source tree of another branch: Main/source (src renamed later),
    // Main/gone, Main/newdir/deep (two directories the target lacks).
    CRepositoryObj source;
    source.m_name = "Main";
    source.m_archiveBaseName = "aaaaaaaa";
    const auto child = [](CRepositoryObj& parent, const char* name, const char* base) {
        auto* node = new CRepositoryObj;
        node->m_name = name;
        node->m_archiveBaseName = base;
        node->m_renameDate.SetWithCurrentDateTime();
        node->m_renameDate.SetBaseDateTimeFromDouble(node->m_renameDate.GetSeconds() + 100);
        parent.AddSubRepositoryObj(node, false);
        return node;
    };
    fs::create_directories(m.dir.Path("aaaaaaax/data"));
    fs::create_directories(m.dir.Path("aaaaaaay/data"));
    const CRepositoryObj* renamed = child(source, "source", "aaaaaaab");
    const CRepositoryObj* back = child(source, "gone", "aaaaaaac");
    CRepositoryObj* newdir = child(source, "newdir", "aaaaaaax");
    const CRepositoryObj* deep = child(*newdir, "deep", "aaaaaaay");
    CVKDateTime now;
    now.SetWithCurrentDateTime();

    CRepositoryCache& cache = m.Cache();
    EXPECT_EQ(cache.AddSubRepositoryDuringPromoteRebase(source, 0, 0, "ann", "", now), 0);  // a root
    EXPECT_EQ(cache.AddSubRepositoryDuringPromoteRebase(*renamed, 0, 0, "ann", "", now), 0);
    EXPECT_NE(m.Repo("Main/source"), nullptr);
    EXPECT_EQ(m.Repo("Main/src"), nullptr);
    EXPECT_EQ(cache.AddSubRepositoryDuringPromoteRebase(*back, 0, 0, "ann", "back", now), 0);
    EXPECT_EQ(gone->m_bMarkedForDeletion, 0);
    EXPECT_EQ(cache.AddSubRepositoryDuringPromoteRebase(*deep, 0, 0, "ann", "", now), 0);
    ASSERT_NE(m.Repo("Main/newdir/deep"), nullptr);
    EXPECT_STREQ(m.Repo("Main/newdir")->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaax");
    EXPECT_STREQ(m.Repo("Main/newdir/deep")->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaay");

    CRepositoryObj orphan;
    orphan.m_name = "orphan";
    orphan.m_archiveBaseName = "aaaaaaaw";
    EXPECT_EQ(cache.AddSubRepositoryDuringPromoteRebase(orphan, 0, 0, "ann", "", now), 6);
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
}

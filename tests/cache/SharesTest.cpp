// Shares and their breaks: the refusals and edge cases of sharing, the
// break of a share and of a base of three shares, the break in every
// branch with its archive link, the corrections of a new branch's tree on
// real shares, a failure at each write of a share or a break, and shares
// and breaks while a cut merge holds their archive directories.
#include "ShareTestSupport.h"
#include "EngineRun.h"

#include "AdvDynamicArray.h"
#include "ArchiveMergeJournal.h"
#include "KRFileFaults.h"
#include "SCMFileList.h"
#include "RepositoryDatabase.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

using namespace cachetest;

namespace
{
std::vector<int> EventTypes(CRepositoryCache& cache, const CRepositoryFile* file)
{
    std::vector<int> types;
    CSCMEventList events;
    if (file != nullptr && cache.m_database.ReadSCMEventListForFile(*file, events))
        for (unsigned int i = 1; i <= events.GetCount(); ++i)
            types.push_back(events.FetchSCMEventAt(i)->m_nEventType);
    return types;
}

std::string LastSharedText(CRepositoryCache& cache, const CRepositoryFile* file, int type)
{
    CSCMEventList events;
    std::string text = "<none>";
    if (file != nullptr && cache.m_database.ReadSCMEventListForFile(*file, events))
        for (unsigned int i = 1; i <= events.GetCount(); ++i)
            if (events.FetchSCMEventAt(i)->m_nEventType == type)
                text = static_cast<const CSCMEventSharedFile*>(events.FetchSCMEventAt(i))->m_sharedText.GetSafeStringPtr();
    return text;
}
}  // namespace

// Sharing: a file, the same again (57), a share (its base is shared), the
// whole repository (the file already there skipped), into the source's
// own subtree (97, nothing made), and the refusals.
TEST(CacheShares, SharingEdgeCases)
{
    SharedTree t;
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {"a.txt"}), 0);
    const CRepositoryFile* base = t.File("Main/src/a.txt");
    const CRepositoryFile* share = t.File("Main/lib/a.txt");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(ShareFlags(share), CRepositoryFile::kShare);
    EXPECT_EQ(SharedPaths(share), std::vector<std::string>{"Main/src/a.txt"});
    EXPECT_EQ(ShareFlags(base), CRepositoryFile::kShareBase);
    EXPECT_STREQ(share->m_currentVersion.GetSafeStringPtr(), "3");
    EXPECT_TRUE(t.ArchiveLink("Main/lib", "a.txt"));
    EXPECT_EQ(LastSharedText(t.Cache(), base, SCMEventSharedFile), "Main/lib/a.txt");
    EXPECT_EQ(t.Get("Main/lib/a.txt"), "three\n");

    EXPECT_EQ(t.Share("Main/src", "Main/lib", {"a.txt"}), 57);
    EXPECT_TRUE(t.ArchiveLink("Main/lib", "a.txt")) << "a link made before stays";
    ASSERT_EQ(t.Share("Main/lib/", "Main/doc", {"a.txt"}), 0);
    EXPECT_EQ(SharedPaths(t.File("Main/doc/a.txt")), std::vector<std::string>{"Main/src/a.txt"});
    EXPECT_EQ(SharedPaths(base), (std::vector<std::string>{"Main/lib/a.txt", "Main/doc/a.txt"}));
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {}), 0);
    EXPECT_EQ(ShareFlags(t.File("Main/lib/b.bin")), CRepositoryFile::kShare);

    ASSERT_TRUE(t.scenario.AddRepository("Main/src", "sub"));
    const std::string before = t.scenario.Dump();
    EXPECT_EQ(t.Share("Main/src", "Main/src/sub", {}, true), 97);
    EXPECT_EQ(t.Share("Main/src", "Main/src/sub/src", {}, true), 97);
    EXPECT_EQ(t.scenario.Dump(), before);

    const struct
    {
        const char* source;
        const char* target;
        uint32_t branch;
        bool nobody;
        int expected;
    } refusals[] = {
        {"Main/none", "Main/lib", 0, false, 16},
        {"Main/src", "Main/lib", 77, false, 45},
        {"Main/src", "Main/lib", 0, true, 5},
        {"Main/src", "Main/x/y/src", 0, false, 1},
    };
    for (const auto& row : refusals) {
        CSCMNewSecurity granted;
        if (!row.nobody)
            CCacheScenario::GrantAll(granted, "Main");
        CKRStringList names;
        names.AddStringToList("b.bin");
        int code = 0;
        EXPECT_EQ(t.Cache().AddSharedFileOrRepository(row.source, row.target, row.branch, names, "admin", "", t.scenario.m_options,
                                                      false, code, granted, nullptr, nullptr, false),
                  row.expected)
            << row.source << " " << row.target;
    }
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A target file in the way: a plain file of that name holds archive data
// there (141); a removed file of that name whose archive data lies under
// another name (98) refuses after the link was made, and the link goes.
TEST(CacheShares, ConflictsLeaveNoLink)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddFile("Main/other", "a.txt", "mine\n"));
    EXPECT_EQ(t.Share("Main/src", "Main/other", {"a.txt"}), 141);

    ASSERT_TRUE(t.scenario.AddFile("Main/doc", "old.txt", "old\n"));
    ASSERT_TRUE(t.scenario.RenameItem("Main/doc", "old.txt", "a.txt"));
    ASSERT_EQ(t.Delete("Main/doc/a.txt"), 0);
    EXPECT_EQ(t.Share("Main/src", "Main/doc", {"a.txt"}), 98);
    EXPECT_FALSE(t.ArchiveLink("Main/doc", "a.txt"));
    EXPECT_EQ(ShareFlags(t.File("Main/src/a.txt")), 0u);
    EXPECT_EQ(t.LinkFiles(), t.ShareRecords());
}

// Breaking in one branch: a share takes its base's versions and history;
// the base of three shares becomes plain and its first share the base of
// the other two; a checked-out base refuses (19); the archive keeps its
// links.
TEST(CacheShares, BreakShareAndBaseOfThree)
{
    SharedTree t;
    for (const char* target : {"Main/lib", "Main/doc", "Main/other"})
        ASSERT_EQ(t.Share("Main/src", target, {"a.txt"}), 0);
    ASSERT_EQ(t.Break("Main/src", {"a.txt"}), 0);
    const CRepositoryFile* base = t.File("Main/src/a.txt");
    const CRepositoryFile* first = t.File("Main/lib/a.txt");
    EXPECT_EQ(ShareFlags(base), 0u);
    EXPECT_EQ(SharedPaths(base), std::vector<std::string>());
    EXPECT_EQ(ShareFlags(first), CRepositoryFile::kShareBase);
    EXPECT_EQ(SharedPaths(first), (std::vector<std::string>{"Main/doc/a.txt", "Main/other/a.txt"}));
    EXPECT_EQ(first->m_versions.GetCount(), base->m_versions.GetCount());
    for (const char* other : {"Main/doc/a.txt", "Main/other/a.txt"}) {
        EXPECT_EQ(ShareFlags(t.File(other)), CRepositoryFile::kShare);
        EXPECT_EQ(SharedPaths(t.File(other)), std::vector<std::string>{"Main/lib/a.txt"});
    }
    EXPECT_EQ(LastSharedText(t.Cache(), base, SCMEventBreakSharedFile), "Main/lib/a.txt");
    EXPECT_EQ(LastSharedText(t.Cache(), first, SCMEventBreakSharedFile), "Main/src/a.txt");
    EXPECT_TRUE(t.ArchiveLink("Main/lib", "a.txt"));
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();

    // A share of the new base: its base's history comes along.
    first = t.File("Main/lib/a.txt");
    ASSERT_EQ(t.Checkout("Main/lib/a.txt", "bob"), 0);
    EXPECT_EQ(t.Break("Main", {}, true), 19);
    ASSERT_EQ(t.Cache().RemoveFileCheckout("Main/doc/a.txt", 0, "bob", nullptr), 0);
    ASSERT_EQ(t.Break("Main/doc", {"a.txt"}), 0);
    const CRepositoryFile* doc = t.File("Main/doc/a.txt");
    EXPECT_EQ(ShareFlags(doc), 0u);
    EXPECT_EQ(doc->m_versions.GetCount(), first->m_versions.GetCount());
    const std::vector<int> history = EventTypes(t.Cache(), doc);
    EXPECT_GE(history.size(), EventTypes(t.Cache(), first).size());
    EXPECT_EQ(SharedPaths(first), std::vector<std::string>{"Main/other/a.txt"});
    EXPECT_EQ(t.Break("Main", {}, true), 0);
    EXPECT_EQ(ShareFlags(t.File("Main/other/a.txt")), 0u);
    EXPECT_EQ(ShareFlags(first), 0u);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// The break in every branch: the records of the base branch and of a
// branch made after the share, then the archive link, so each branch
// holds a plain file with the base's contents. The records of every
// branch go in one write before the link: a failure of that write (12)
// leaves every repository file as it was and the link there; after any
// failure the cache equals a reload.
TEST(CacheShares, BreakInAllBranchesAndItsArchiveLink)
{
    SharedTree t;
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {"a.txt"}), 0);
    ASSERT_TRUE(t.scenario.AddBranch("after", "Main"));
    const uint32_t after = t.scenario.BranchID("after");
    ASSERT_EQ(ShareFlags(t.File("Main/lib/a.txt", after)), CRepositoryFile::kShare);

    std::string errorText;
    EXPECT_EQ(t.BreakAll("Main/src", {"b.bin"}, &errorText), 6);
    EXPECT_EQ(errorText, "No internal link found for: b.bin");
    const auto repositoryFiles = [&t]() { return ObjectFilesBelow(t.dir.Path()); };
    int status = -1;
    int failures = 0;
    for (unsigned int n = 1; n < 40 && status != 0; ++n) {
        const std::string before = t.scenario.Dump();
        const auto filesBefore = repositoryFiles();
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRename, n, EIO, t.dir.Path());
            status = t.BreakAll("Main/lib", {"a.txt"});
        }
        if (status == 12) {
            ++failures;
            ASSERT_EQ(t.scenario.Dump(), before) << "rename " << n;
            ASSERT_TRUE(repositoryFiles() == filesBefore) << "rename " << n;
            ASSERT_TRUE(t.ArchiveLink("Main/lib", "a.txt")) << "rename " << n;
        }
        // (Any other failure is the archive's, after the records.)
        ASSERT_TRUE(t.scenario.ReloadAndCompare()) << "rename " << n << t.scenario.FailureText();
    }
    ASSERT_EQ(status, 0);
    EXPECT_GT(failures, 1);
    for (const uint32_t branch : {0u, after}) {
        EXPECT_EQ(ShareFlags(t.File("Main/lib/a.txt", branch)), 0u) << branch;
        EXPECT_EQ(ShareFlags(t.File("Main/src/a.txt", branch)), 0u) << branch;
        EXPECT_EQ(t.Get("Main/lib/a.txt", branch), "three\n") << branch;
    }
    EXPECT_FALSE(t.ArchiveLink("Main/lib", "a.txt"));
    EXPECT_TRUE(t.LinkFiles().empty());
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A branch made after real shares: a link whose base came along stays a
// link, one whose base stayed outside becomes a plain file with an
// AddedFromBranch event and the base's contents.
TEST(CacheShares, NewBranchCorrectsRealShares)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddRepository("Main/src", "inner"));
    ASSERT_EQ(t.Share("Main/src", "Main/src/inner", {"a.txt"}), 0);
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {"a.txt"}), 0);
    ASSERT_TRUE(t.scenario.AddBranch("src", "Main/src"));
    ASSERT_TRUE(t.scenario.AddBranch("lib", "Main/lib"));
    const uint32_t src = t.scenario.BranchID("src");
    const uint32_t lib = t.scenario.BranchID("lib");

    EXPECT_EQ(ShareFlags(t.File("Main/src/inner/a.txt", src)), CRepositoryFile::kShare);
    EXPECT_EQ(SharedPaths(t.File("Main/src/a.txt", src)), std::vector<std::string>{"Main/src/inner/a.txt"});
    const CRepositoryFile* plain = t.File("Main/lib/a.txt", lib);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(ShareFlags(plain), 0u);
    EXPECT_EQ(EventTypes(t.Cache(), plain), std::vector<int>{SCMEventAddedFromBranch});
    EXPECT_EQ(t.Get("Main/lib/a.txt", lib), "three\n");
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A rebase that brings a share into a child whose base the child no longer
// holds adds a plain file there and names the parent's share with an
// AddedToBranch event at its base's version: a share holds no versions of
// its own, and the analysis of the parent's history finds nothing.
TEST(CacheShares, ARebaseThatBringsAShareLeavesAHistoryTheAnalyzerFindsWhole)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddBranch("child", "Main"));
    const uint32_t child = t.scenario.BranchID("child");
    ASSERT_EQ(t.Delete("Main/src", true, true, child), 0);
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {"a.txt"}), 0);
    CSCMFileList sources, targets;
    CAdvDynamicArray classes{4}, details{4};
    ASSERT_EQ(t.Cache().RebaseSCMBranch(child, CKRString(), CVKDateTime(), CKRString(), 0, 0, true, false, "admin",
                                        "rebased", sources, targets, classes, details, nullptr, t.security,
                                        t.scenario.m_workflows, t.scenario.m_customFields),
              0);
    ASSERT_NE(t.File("Main/lib/a.txt", child), nullptr);
    const std::vector<int> types = EventTypes(t.Cache(), t.File("Main/lib/a.txt"));
    EXPECT_NE(std::find(types.begin(), types.end(), SCMEventAddedToBranch), types.end());
    t.scenario.Close();
    const EngineRun analysis(t.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
}

// A failure at each write of a recursive share and of a break: the cache
// reloads equal (a break leaves it as before; a share keeps what it shared
// before the failure) and no ".link" is left that has no share record and
// was not there before (a break in one branch keeps its links); once the
// faults run out the operation succeeds.
TEST(CacheShares, FailureAtEachWriteOfShareAndBreak)
{
    SharedTree t;
    ASSERT_TRUE(t.scenario.AddRepository("Main/src", "deep"));
    ASSERT_TRUE(t.scenario.AddFile("Main/src/deep", "d.txt", "d\n"));
    // The targets exist: a new repository's unique-name write may fail
    // without failing the add, which would end the loop early.
    ASSERT_TRUE(t.scenario.AddRepository("Main/lib", "src"));
    ASSERT_TRUE(t.scenario.AddRepository("Main/lib/src", "deep"));
    const struct
    {
        const char* what;
        bool whole;  // a failure changes nothing (a share keeps the files shared before it)
        std::function<int()> run;
    } operations[] = {
        {"share", false, [&] { return t.Share("Main/src", "Main/lib/src", {}, true); }},
        {"break base", true, [&] { return t.Break("Main/src", {"a.txt"}); }},
        {"break share", true, [&] { return t.Break("Main/lib/src", {"b.bin"}); }},
    };
    for (const auto& operation : operations) {
        int status = -1;
        int failures = 0;
        for (unsigned int n = 1; n < 60 && status != 0; ++n) {
            const std::string before = t.scenario.Dump();
            const std::set<std::string> linksBefore = t.LinkFiles();
            {
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(CKRFileFaults::kRename, n, EIO, t.dir.Path());
                status = operation.run();
            }
            if (status != 0) {
                ++failures;
                if (operation.whole) {
                    ASSERT_EQ(t.scenario.Dump(), before) << operation.what << " at rename " << n;
                }
                ASSERT_TRUE(t.scenario.ReloadAndCompare()) << operation.what << " " << n << t.scenario.FailureText();
            }
            // A link is either one there before or one of a share record.
            const std::set<std::string> records = t.ShareRecords();
            for (const std::string& link : t.LinkFiles())
                ASSERT_TRUE(linksBefore.count(link) + records.count(link) > 0)
                    << link << ": " << operation.what << " at rename " << n;
        }
        EXPECT_EQ(status, 0) << operation.what;
        EXPECT_GT(failures, 1) << operation.what;
    }
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// While the journal of a cut merge of src's archive directory into doc's
// stands, a share into doc and the breaks in every branch of shares whose
// base is in src write nothing into any archive directory: each fails, the
// archive keeps its links and copies as they were, and the cache equals a
// reload (a break's records, written before its archive step, stay as its
// failure path leaves them). Once the journal is gone, the share goes
// through.
TEST(CacheShares, SharesAndBreaksWaitForACutMergeOfTheirDirectories)
{
    SharedTree t;
    ASSERT_EQ(t.Share("Main/src", "Main/other", {"a.txt"}), 0);
    ASSERT_EQ(t.Share("Main/src", "Main/lib", {"b.bin"}), 0);
    SArchiveMergeJournal journal;
    journal.entryPath = "Main/doc";
    journal.targetBaseName = t.Repo("Main/doc")->m_archiveBaseName;
    journal.strayBaseName = t.Repo("Main/src")->m_archiveBaseName;
    const CKRString journalPath = SArchiveMergeJournal::PathFor(t.Cache().m_database.GetBaseFilePath());
    ASSERT_TRUE(journal.Write(journalPath));
    const auto archiveFiles = [&t] {
        std::map<std::string, std::string> files = FilesBelow(t.dir.Path());
        std::erase_if(files, [](const auto& file) { return file.first.find("/data/") == std::string::npos; });
        return files;
    };
    const auto before = archiveFiles();

    EXPECT_NE(t.Share("Main/src", "Main/doc", {"a.txt"}), 0);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
    EXPECT_NE(t.BreakAll("Main/other", {"a.txt"}), 0);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
    EXPECT_NE(t.BreakAll("Main/src", {"b.bin"}), 0);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
    EXPECT_TRUE(archiveFiles() == before);
    EXPECT_FALSE(t.ArchiveLink("Main/doc", "a.txt"));

    ASSERT_TRUE(SArchiveMergeJournal::Remove(journalPath));
    EXPECT_EQ(t.Share("Main/src", "Main/doc", {"a.txt"}), 0);
    EXPECT_TRUE(t.ArchiveLink("Main/doc", "a.txt"));
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

namespace
{
// The folders directly under the mainline folder.
std::set<std::string> MainlineFolders(CRepositoryCache& cache)
{
    std::set<std::string> found;
    const std::string mainline = cache.m_database.GetMainlineDirectory().GetSafeStringPtr();
    for (const auto& entry : std::filesystem::directory_iterator(mainline))
        if (entry.is_directory())
            found.insert(entry.path().filename().string());
    return found;
}

void CollectArchiveBases(const CRepositoryObj& repository, std::set<std::string>& found)
{
    found.insert(repository.m_archiveBaseName.GetSafeStringPtr());
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        CollectArchiveBases(*repository.m_subRepositories.FetchRepositoryObjAt(i), found);
}
}  // namespace

// A share into a missing target makes that repository, and with recursive
// each missing sub-repository under it, inside the share's one write. A
// failure at each rename leaves every folder that was there before and no
// new folder that no repository of the reloaded cache uses.
TEST(CacheShares, AFailedShareTakesBackTheRepositoriesItMade)
{
    int failures = 0;
    for (unsigned int n = 1; n < 100; ++n) {
        SharedTree t;
        ASSERT_TRUE(t.scenario.AddRepository("Main/src", "deep"));
        ASSERT_TRUE(t.scenario.AddFile("Main/src/deep", "d.txt", "d\n"));
        const std::set<std::string> before = MainlineFolders(t.Cache());
        int status = -1;
        bool fired = false;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRename, n, EIO, t.dir.Path());
            status = t.Share("Main/src", "Main/lib/src", {}, true);
            fired = CKRFileFaults::FailureFired();
        }
        if (!fired) {
            EXPECT_EQ(status, 0);
            EXPECT_NE(t.Repo("Main/lib/src/deep"), nullptr);
            break;
        }
        failures += status != 0;
        ASSERT_TRUE(t.scenario.ReloadAndCompare()) << "rename " << n << t.scenario.FailureText();
        std::set<std::string> used;
        CollectArchiveBases(t.Cache().m_baseBranchRoot, used);
        CollectArchiveBases(t.Cache().m_globalRepositoryList, used);
        const std::set<std::string> after = MainlineFolders(t.Cache());
        for (const std::string& folder : before)
            EXPECT_EQ(after.count(folder), 1u) << folder << " gone at rename " << n;
        for (const std::string& folder : after)
            EXPECT_TRUE(before.count(folder) + used.count(folder) > 0)
                << folder << " left with no repository at rename " << n;
        const std::set<std::string> records = t.ShareRecords();
        for (const std::string& link : t.LinkFiles())
            EXPECT_EQ(records.count(link), 1u) << link << " at rename " << n;
    }
    EXPECT_GT(failures, 1);
}

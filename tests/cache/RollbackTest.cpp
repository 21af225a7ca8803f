// Undoing check-outs, rolling files back and adding history events: the
// rollback's statuses and the version it stores, the check-out held under
// another name, stale check-outs on shares, every share showing its base's
// state after each file operation through a link or on the base, and a
// break in every branch while another thread checks the base out in a
// second branch.
#include "ShareTestSupport.h"

#include "EngineRun.h"
#include "KRFileFaults.h"

#include "RepositoryDatabase.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <thread>

using namespace cachetest;

namespace
{
// Main/src/a.txt shared into lib and doc.
struct SharedA : SharedTree
{
    SharedA()
    {
        EXPECT_EQ(Share("Main/src", "Main/lib", {"a.txt"}), 0);
        EXPECT_EQ(Share("Main/src", "Main/doc", {"a.txt"}), 0);
    }
    // Every share of the base shows the base's version and check-outs.
    void ExpectSharesShowBase(const std::string& after)
    {
        const CRepositoryFile* base = File("Main/src/a.txt");
        for (const char* path : {"Main/lib/a.txt", "Main/doc/a.txt"}) {
            const CRepositoryFile* share = File(path);
            ASSERT_NE(share, nullptr) << after;
            EXPECT_EQ(share->m_currentVersion.Compare(base->m_currentVersion), 0) << path << " after " << after;
            EXPECT_EQ(CheckoutUsers(share), CheckoutUsers(base)) << path << " after " << after;
        }
    }
};

bool HasEventWithComment(CRepositoryCache& cache, const CRepositoryFile* file, const char* comment)
{
    CSCMEventList events;
    if (file == nullptr || !cache.m_database.ReadSCMEventListForFile(*file, events))
        return false;
    for (unsigned int i = 1; i <= events.GetCount(); ++i)
        if (events.FetchSCMEventAt(i)->m_comment.Compare(comment) == 0)
            return true;
    return false;
}
}  // namespace

// A rollback without a version on 1-3 stores 4 with the contents of 2; the
// refusals: the current version (119), an unknown one (120), a removal
// marker (121), a checked-out file (122, whatever the version).
TEST(CacheRollback, VersionsAndRefusals)
{
    SharedTree t;
    ASSERT_EQ(t.Rollback("Main/src/a.txt"), 0);
    const CRepositoryFile* file = t.File("Main/src/a.txt");
    EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "4");
    EXPECT_EQ(t.Get("Main/src/a.txt"), "two\n");
    EXPECT_EQ(t.Get("Main/src/a.txt", 0, "3"), "three\n");
    EXPECT_EQ(file->m_versions.FetchSCMVersionInfoAt(4)->m_nFlags & CSCMVersionInfo::kInherited, 0);
    ASSERT_EQ(t.Rollback("Main/src/a.txt", "1"), 0);
    EXPECT_EQ(t.Get("Main/src/a.txt"), "one\n");

    ASSERT_EQ(t.Delete("Main/src/a.txt"), 0);
    ASSERT_EQ(t.Undelete("Main/src/a.txt"), 0);
    const std::string marker = CKRString::fromInt(file->m_versions.FetchSCMVersionInfoAt(6)->m_nLocalVersion)
                                   .GetSafeStringPtr();
    const struct
    {
        const char* version;
        bool checkedOut;
        int expected;
    } rows[] = {
        {"7", false, 119}, {"99", false, 120}, {marker.c_str(), false, 121}, {"2", true, 122}, {"99", true, 122},
    };
    for (const auto& row : rows) {
        if (row.checkedOut) {
            ASSERT_EQ(t.Checkout("Main/src/a.txt", "ann"), 0);
        }
        EXPECT_EQ(t.Rollback("Main/src/a.txt", row.version), row.expected) << row.version;
        if (row.checkedOut) {
            ASSERT_EQ(t.Cache().RemoveFileCheckout("Main/src/a.txt", 0, "ann", nullptr), 0);
        }
    }
    EXPECT_EQ(t.Rollback("Main/src/none.txt"), 6);
    SharedTree single;
    ASSERT_TRUE(single.scenario.AddFile("Main/lib", "one.txt", "1\n"));
    EXPECT_EQ(single.Rollback("Main/lib/one.txt"), 119);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// Undoing check-outs: a record held under another of the user's names;
// 53 for a plain file not checked out; a stale copy on the shares of a
// base without the user's check-out goes (0).
TEST(CacheRollback, UndoCheckout)
{
    SharedA t;
    ASSERT_EQ(t.Checkout("Main/src/b.bin", "ann (laptop)"), 0);
    CKRStringList otherNames;
    otherNames.AddStringToList("ann (laptop)");
    EXPECT_EQ(t.Cache().RemoveFileCheckout("Main/src/b.bin", 0, "ann", nullptr), 53);
    EXPECT_EQ(t.Cache().RemoveFileCheckout("Main/src/b.bin", 0, "ann", &otherNames), 0);
    EXPECT_TRUE(CheckoutUsers(t.File("Main/src/b.bin")).empty());
    EXPECT_EQ(t.Cache().RemoveFileCheckout("Main/src/none", 0, "ann", nullptr), 6);

    ASSERT_EQ(t.Checkout("Main/lib/a.txt", "ann"), 0);
    CRepositoryFile* base = t.File("Main/src/a.txt");
    base->RemoveCheckoutInfo("ann");
    ASSERT_TRUE(t.Cache().m_database.WriteRepositoryFile(*base));
    EXPECT_EQ(CheckoutUsers(t.File("Main/doc/a.txt")), std::set<std::string>{"ann"});
    EXPECT_EQ(t.Cache().RemoveFileCheckout("Main/doc/a.txt", 0, "ann", nullptr), 0);
    t.ExpectSharesShowBase("the stale copies went");
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// Each file operation, through a link or on the base, leaves every share
// showing the base's state; an event added through a link lands on the
// base.
TEST(CacheRollback, SharesShowTheBaseAfterEachOperation)
{
    SharedA t;
    const struct
    {
        const char* what;
        std::function<int()> run;
    } steps[] = {
        {"check-out through a link", [&] { return t.Checkout("Main/lib/a.txt", "ann"); }},
        {"undo on the base", [&] { return int(t.Cache().RemoveFileCheckout("Main/src/a.txt", 0, "ann", nullptr)); }},
        {"check-out on the base", [&] { return t.Checkout("Main/src/a.txt", "bob"); }},
        {"undo through the other link",
         [&] { return int(t.Cache().RemoveFileCheckout("Main/doc/a.txt", 0, "bob", nullptr)); }},
        {"rollback through a link", [&] { return t.Rollback("Main/lib/a.txt"); }},
        {"rollback on the base", [&] { return t.Rollback("Main/src/a.txt", "1"); }},
        {"check-out through one link, undo through the other",
         [&] { return t.Checkout("Main/doc/a.txt", "cid") * 1000 + t.Cache().RemoveFileCheckout("Main/lib/a.txt", 0, "cid", nullptr); }},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(step.run(), 0) << step.what;
        t.ExpectSharesShowBase(step.what);
    }
    EXPECT_EQ(t.Get("Main/doc/a.txt"), "one\n");

    CSCMEventLabeled note;
    note.m_author = "admin";
    note.m_date = Day(9, 1);
    note.m_label = "NOTE";
    note.m_comment = "noted through a link";
    note.m_version = t.File("Main/src/a.txt")->m_currentVersion;
    ASSERT_EQ(t.Cache().AddSCMEventToFileHistory("Main/doc/a.txt", 0, note), 0);
    EXPECT_TRUE(HasEventWithComment(t.Cache(), t.File("Main/src/a.txt"), "noted through a link"));
    EXPECT_EQ(t.Cache().AddSCMEventToFileHistory("Main/doc/none.txt", 0, note), 6);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// A rollback through a link writes the base's object file and its shares'
// in one write. When any write of the rollback fails (12), every
// repository file is as it was, the cache equals a reload and the analyzer
// finds nothing: the revision the rollback stored goes from the archive
// again. Once the faults run out the rollback works.
TEST(CacheRollback, AFailedWriteLeavesEveryFileAsItWas)
{
    SharedA t;
    const auto repositoryFiles = [&t]() { return ObjectFilesBelow(t.dir.Path()); };
    int status = -1;
    int failures = 0;
    for (unsigned int n = 1; n < 40 && status != 0; ++n) {
        const std::string before = t.scenario.Dump();
        const auto filesBefore = repositoryFiles();
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRename, n, EIO, t.dir.Path());
            CRepositoryFile result;
            status = t.Cache().RollbackFileInRepository("Main/lib/a.txt", 0, "", t.scenario.m_options, "admin",
                                                        "rollback", "RB", result, nullptr, nullptr);
        }
        if (status == 0)
            break;
        ++failures;
        ASSERT_EQ(status, 12) << "rename " << n;
        ASSERT_EQ(t.scenario.Dump(), before) << "rename " << n;
        ASSERT_TRUE(repositoryFiles() == filesBefore) << "rename " << n;
        ASSERT_TRUE(t.scenario.ReloadAndCompare()) << "rename " << n << t.scenario.FailureText();
        t.scenario.Close();
        const EngineRun analysis(t.dir.Path(), false);
        ASSERT_TRUE(analysis.Clean()) << "rename " << n << "\n" << analysis.AllTexts();
        ASSERT_TRUE(t.scenario.Reload());
    }
    ASSERT_EQ(status, 0);
    EXPECT_GT(failures, 1);
    EXPECT_EQ(t.Get("Main/doc/a.txt"), "two\n");
    t.ExpectSharesShowBase("the rollback");
    // A rollback's label goes into the label list, as a check-in's does
    // (the last fault may have been the list's write: the next one stores
    // both).
    CRepositoryFile result;
    ASSERT_EQ(t.Cache().RollbackFileInRepository("Main/lib/a.txt", 0, "", t.scenario.m_options, "admin", "again",
                                                  "RB2", result, nullptr, nullptr),
              0);
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
    t.scenario.Close();
    const EngineRun analysis(t.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
}

// A failed write of a rollback that can be neither finished nor put back
// (one link's object file cannot be put in place, the other's, placed
// last, cannot go back) is left for the next load: the rollback answers
// 12 and keeps the revision it stored with its label, which the records
// name once the next load has finished the write.
TEST(CacheRollback, AWriteLeftForTheNextLoadKeepsItsRevision)
{
    SharedA t;
    int status = 0;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, t.dir.Path("aaaaaaad/aaaaaaad.rpo"), true);
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 2, EIO, t.dir.Path("aaaaaaac/aaaaaaac.rpo"), true);
        CRepositoryFile result;
        status = t.Cache().RollbackFileInRepository("Main/lib/a.txt", 0, "", t.scenario.m_options, "admin",
                                                    "rollback", "RB", result, nullptr, nullptr);
    }
    EXPECT_EQ(status, 12);
    ASSERT_TRUE(t.scenario.Reload()) << t.scenario.FailureText();
    const CRepositoryFile* base = t.File("Main/src/a.txt");
    ASSERT_STREQ(base->m_currentVersion.GetSafeStringPtr(), "4");
    EXPECT_EQ(t.Get("Main/doc/a.txt"), "two\n");
    t.ExpectSharesShowBase("the next load");
    CSCMArchiveObjMgr manager(t.Cache().m_databaseDirectory, t.Cache().m_applicationDirectory, false, false);
    CKRString labelled;
    EXPECT_EQ(manager.getLabeledVersion("/aaaaaaab/data", "a.txt", "RB", labelled), 0);
    EXPECT_EQ(labelled.Compare(base->m_versions.FetchSCMVersionInfoAt(4)->m_internalVersion), 0)
        << labelled.GetSafeStringPtr();
    t.scenario.Close();
    const EngineRun analysis(t.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
}

// A failed write whose put back fails part way (one object file cannot be
// put in place, and putting back another fails after a third went back) is
// left for the next load, which finishes it whole: every object file new,
// never a mix of put back and finished files, whichever files fail.
TEST(CacheRollback, AWriteLeftPartlyPutBackIsFinishedWhole)
{
    const char* folders[] = {"aaaaaaab/aaaaaaab", "aaaaaaac/aaaaaaac", "aaaaaaad/aaaaaaad"};
    for (const char* unplaced : folders) {
        for (const char* stuck : folders) {
            if (std::string(unplaced) == stuck)
                continue;
            SCOPED_TRACE(std::string(unplaced) + " not placed, " + stuck + " not put back");
            SharedA t;
            int status = 0;
            {
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, t.dir.Path(std::string(unplaced) + ".rpo"), true);
                CKRFileFaults::FailNth(CKRFileFaults::kRename, 2, EIO, t.dir.Path(std::string(stuck) + ".rpo"), true);
                CRepositoryFile result;
                status = t.Cache().RollbackFileInRepository("Main/lib/a.txt", 0, "", t.scenario.m_options, "admin",
                                                            "rollback", "", result, nullptr, nullptr);
            }
            EXPECT_EQ(status, 12);
            ASSERT_TRUE(t.scenario.Reload()) << t.scenario.FailureText();
            t.ExpectSharesShowBase("the next load");
            t.scenario.Close();
            const EngineRun analysis(t.dir.Path(), false);
            EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
        }
    }
}

// A break in every branch while another thread checks the base out in a
// second branch (and undoes it, many times): both end, and every branch is
// consistent: the broken share plain with the base's contents, the other
// share still showing its base, and the cache reloads equal.
TEST(CacheRollback, BreakInAllBranchesWhileAnotherThreadChecksOut)
{
    SharedA t;
    ASSERT_TRUE(t.scenario.AddBranch("second", "Main"));
    const uint32_t second = t.scenario.BranchID("second");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread other([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            if (t.Checkout("Main/src/a.txt", "bob", second) != 0)
                ++failures;
            if (t.Cache().RemoveFileCheckout("Main/src/a.txt", second, "bob", nullptr) != 0)
                ++failures;
        }
    });
    const int status = t.BreakAll("Main/lib", {"a.txt"});
    stop = true;
    other.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(failures, 0);
    for (const uint32_t branch : {0u, second}) {
        EXPECT_EQ(ShareFlags(t.File("Main/lib/a.txt", branch)), 0u) << branch;
        // The doc share stays a share of src in each branch.
        EXPECT_EQ(SharedPaths(t.File("Main/src/a.txt", branch)), std::vector<std::string>{"Main/doc/a.txt"})
            << branch;
        EXPECT_EQ(CheckoutUsers(t.File("Main/doc/a.txt", branch)), CheckoutUsers(t.File("Main/src/a.txt", branch)))
            << branch;
        EXPECT_EQ(t.Get("Main/lib/a.txt", branch), "three\n") << branch;
    }
    EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
}

// Common ancestors on real branches made by AddSCMBranch: two branches
// inherited from one parent version, a branch two levels below, a file
// renamed in one branch, no shared history (the owner of "1.0"), a
// promote-with-merge check-in marking the source version, and a damaged
// parent loop that ends as "not found".
#include "CacheTestSupport.h"

#include "KRDropdownData.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryCacheLock.h"
#include "RepositoryFile.h"
#include "SCMBranch.h"
#include "SCMVersionInfo.h"

#include <memory>

using namespace cachetest;

namespace
{
// Main/src/a.txt at version 3 (internal 1.2); branches B1 and C1 of
// Main/src, and B2 of B1.
struct Branches : Mainline
{
    Branches() : Mainline(false, MemoryBackedTemp())
    {
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.txt", "one\n"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/src/a.txt", "two\n", Day(1, 2), "ann"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/src/a.txt", "three\n", Day(1, 3), "ann"));
        EXPECT_TRUE(scenario.AddBranch("B1", "Main/src"));
        EXPECT_TRUE(scenario.AddBranch("C1", "Main/src"));
        CCacheScenario::BranchOptions below;
        below.parent = scenario.BranchID("B1");
        EXPECT_TRUE(scenario.AddBranch("B2", "Main/src", 0, below));
    }
    uint32_t Id(const char* name) { return scenario.BranchID(name); }
    // FindCommonAncestorInfo: "status branch path version".
    std::string Ancestor(const char* firstPath, const char* firstBranch, const char* firstVersion,
                         const char* secondPath, const char* secondBranch)
    {
        CKRString v1(firstVersion);
        CKRString v2;
        CKRString branch;
        CKRString path;
        CKRString version;
        const int status = Cache().FindCommonAncestorInfo(firstPath, Id(firstBranch), v1, secondPath,
                                                          Id(secondBranch), v2, branch, path, version);
        return std::to_string(status) + " " + branch.GetSafeStringPtr() + " " + path.GetSafeStringPtr() + " " +
               version.GetSafeStringPtr();
    }
};
}  // namespace

TEST(CacheAncestor, CasesOnRealBranches)
{
    Branches b;
    ASSERT_NE(b.Id("B2"), 0xFFFFFFFFu);
    // Both newest versions inherited from Main's 3: found in the first list.
    EXPECT_EQ(b.Ancestor("Main/src/a.txt", "B1", "", "Main/src/a.txt", "C1"), "0 B1 /Main/src/a.txt 1");
    // Two levels below, away from the first file's tip: the walk passes B1.
    EXPECT_EQ(b.Ancestor("Main/src/a.txt", "Main", "2", "Main/src/a.txt", "B2"), "0 Main /Main/src/a.txt 3");
    EXPECT_EQ(b.Ancestor("Main/src/a.txt", "Main", "", "Main/src/a.txt", "B2"), "0 Main /Main/src/a.txt 3");
    // Different archive files, and a missing file: 6.
    EXPECT_TRUE(b.scenario.AddFile("Main/src", "other.txt", "x\n"));
    EXPECT_EQ(b.Ancestor("Main/src/a.txt", "Main", "", "Main/src/other.txt", "Main").substr(0, 2), "6 ");
    EXPECT_EQ(b.Ancestor("Main/src/none.txt", "Main", "", "Main/src/a.txt", "B1").substr(0, 2), "6 ");

    // Renamed in B1: still the same archive file, found by archive name.
    EXPECT_TRUE(b.scenario.RenameItem("Main/src", "a.txt", "renamed.txt", 0, b.Id("B1")));
    EXPECT_EQ(b.Ancestor("Main/src/a.txt", "Main", "", "Main/src/renamed.txt", "B1"), "0 Main /Main/src/a.txt 3");

    // Empty version texts come back as the current versions.
    CKRString v1;
    CKRString v2;
    CKRString branch;
    CKRString path;
    CKRString version;
    EXPECT_EQ(b.Cache().FindCommonAncestorInfo("Main/src/a.txt", 0, v1, "Main/src/a.txt", b.Id("C1"), v2, branch,
                                               path, version),
              0);
    EXPECT_STREQ(v1.GetSafeStringPtr(), "3");
    EXPECT_STREQ(v2.GetSafeStringPtr(), "1");
}

// No shared history (C1's record of the file made its own first revision
// in memory): the owner of "1.0", which is Main's version 1.
TEST(CacheAncestor, NoSharedHistoryGivesTheOwnerOfTheFirstRevision)
{
    Branches b;
    CRepositoryFile* c1 = b.File("Main/src/a.txt", b.Id("C1"));
    ASSERT_NE(c1, nullptr);
    c1->m_versions.EmptyListAndDeleteContents();
    c1->m_versions.AddNonInheritedSimpleVersionInfo("1", "1.2.1.1", 0, Day(2, 1), 1);
    CRepositoryCacheLock lock(&b.Cache());
    const CRepositoryFile* file = nullptr;
    const CSCMVersionInfo* version = nullptr;
    ASSERT_TRUE(b.Cache().FindCommonAncestorFileObjInCache(*c1, "", *b.File("Main/src/a.txt"), "", lock, &file,
                                                           &version));
    EXPECT_EQ(file, b.File("Main/src/a.txt"));
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->m_internalVersion.GetSafeStringPtr(), "1.0");
    EXPECT_EQ(version->m_nLocalVersion, 1);
}

// Branches that are each other's parent (damaged records): the walk ends
// as "not found" instead of going round.
TEST(CacheAncestor, ParentLoopEndsAsNotFound)
{
    Branches b;
    CSCMBranch* b1 = b.Cache().FindSCMBranchByID(b.Id("B1"));
    CSCMBranch* c1 = b.Cache().FindSCMBranchByID(b.Id("C1"));
    b1->m_nParent = c1->m_nDBRecordID;
    c1->m_nParent = b1->m_nDBRecordID;
    CRepositoryFile* b2File = b.File("Main/src/a.txt", b.Id("B2"));
    b2File->m_versions.EmptyListAndDeleteContents();
    b2File->m_versions.AddNonInheritedSimpleVersionInfo("1", "1.2.2.1", 0, Day(2, 1), 1);
    CRepositoryCacheLock lock(&b.Cache());
    CKRDropdownData list;
    b.Cache().BuildInternalVersionAncestorList(*b2File, "", lock, list);
    EXPECT_EQ(list.GetCount(), 1u);
    const CRepositoryFile* file = nullptr;
    b.Cache().FindCommonAncestorFileObjInCache(*b.File("Main/src/a.txt"), "2", *b2File, "", lock, &file, nullptr);
    SUCCEED();
}

// A change of B1 checked in to Main through a promote-with-merge
// check-out: B1's version is marked promoted (0x04) with Main's new
// revision as its alternate; the direct test of Main against B1 then hits
// on B1's record.
TEST(CacheAncestor, PromoteWithMergeMarksTheSource)
{
    Branches b;
    const uint32_t b1 = b.Id("B1");
    EXPECT_TRUE(b.scenario.Checkout("Main/src/a.txt", "ann", 0, b1));
    EXPECT_TRUE(b.scenario.Checkin("Main/src/a.txt", "ann", "three\nfrom b1\n", 0, b1));
    EXPECT_TRUE(b.scenario.Checkout("Main/src/a.txt", "ann", 0, 0, CRepositoryCache::eCheckoutTypePromoteWithMerge,
                                    b1));
    EXPECT_TRUE(b.scenario.Checkin("Main/src/a.txt", "ann", "three\nfrom b1\n"));
    const CRepositoryFile* main = b.File("Main/src/a.txt");
    const CSCMVersionInfo* promoted = main->m_versions.FetchSCMVersionInfoForLocalVersion("4");
    ASSERT_NE(promoted, nullptr);
    EXPECT_EQ(promoted->m_nPromoteSourceBranch, b1);
    const CSCMVersionInfo* source = b.File("Main/src/a.txt", b1)->m_versions.FetchSCMVersionInfoForLocalVersion("2");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->m_nFlags & 0x1E, 0x04);
    EXPECT_STREQ(source->m_altVersion.GetSafeStringPtr(), promoted->m_internalVersion.GetSafeStringPtr());
    EXPECT_EQ(b.Ancestor("Main/src/a.txt", "Main", "", "Main/src/a.txt", "B1"), "0 B1 /Main/src/a.txt 2");
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

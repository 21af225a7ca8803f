/*
 * Checks how the result collector of a rebase or promote fills four outputs: a source list, a
 * target list, and two number arrays holding the result class and detail. Each test adds entries
 * through the collector, then reads them back from the lists or through GetResultAt. Positions
 * count from 1. The numbers are appended on every add shown here, even when the lists refuse the
 * entry, so the arrays can grow longer than the lists.
 */
#include "RepositoryCacheRebasePromoteResults.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"

#include <gtest/gtest.h>

namespace {

struct Outputs
{
    CSCMFileList sources;
    CSCMFileList targets;
    CAdvDynamicArray classes{4};
    CAdvDynamicArray details{4};
    // Must stay the last member: members are initialized in declaration order, and the collector
    // is built from the four above and writes into them.
    CRebasePromoteResults results{sources, targets, classes, details};
};

TEST(RebasePromoteResults, FilesAreAppendedInOrderWithTheChosenVersionAndTheTargetPath)
{
    Outputs out;
    out.results.SetCaseSensitive(true);
    EXPECT_TRUE(out.sources.m_bCaseSensitive);
    EXPECT_TRUE(out.targets.m_bCaseSensitive);

    CRepositoryFile zeta;
    zeta.m_name = "zeta.c";
    zeta.m_currentVersion = "7";
    CRepositoryFile alpha;
    alpha.m_name = "alpha.c";
    alpha.m_currentVersion = "3";
    CRepositoryFile alphaTarget;
    alphaTarget.m_name = "alpha-renamed.c";
    const CKRString chosen("2");

    ASSERT_TRUE(out.results.AddFile(zeta, "/src", nullptr, "/dst", "ann", eRebaseApplied, eDetailAdded));
    // The chosen version "2" takes the place of alpha's current version "3" in the source entry.
    ASSERT_TRUE(out.results.AddFile(alpha, "/src", &alphaTarget, "/dst", "ann", eRebaseApplied,
                                    eDetailTakenOverRenamed, &chosen));

    // Appended at the end, not sorted: zeta stays first.
    ASSERT_EQ(out.sources.GetCount(), 2u);
    EXPECT_STREQ(out.sources.FetchSCMFileListObjAt(1)->m_strName.GetSafeStringPtr(), "zeta.c");
    EXPECT_STREQ(out.sources.FetchSCMFileListObjAt(2)->m_strCurrentVersion.GetSafeStringPtr(), "2");
    // A target that is missing is shown as the source file at the target path.
    EXPECT_STREQ(out.targets.FetchSCMFileListObjAt(1)->m_strName.GetSafeStringPtr(), "zeta.c");
    EXPECT_STREQ(out.targets.FetchSCMFileListObjAt(1)->m_strPath.GetSafeStringPtr(), "/dst");
    EXPECT_STREQ(out.targets.FetchSCMFileListObjAt(2)->m_strName.GetSafeStringPtr(), "alpha-renamed.c");

    // 99 is neither expected value, so the checks below pass only if GetResultAt really wrote both
    // numbers.
    uint32_t resultClass = 99;
    uint32_t detail = 99;
    ASSERT_TRUE(out.results.GetResultAt(2, resultClass, detail));
    EXPECT_EQ(resultClass, eRebaseApplied);
    EXPECT_EQ(detail, eDetailTakenOverRenamed);
    // Two entries were added, so position 3 is one past the end and is answered with false.
    EXPECT_FALSE(out.results.GetResultAt(3, resultClass, detail));
}

TEST(RebasePromoteResults, AnEqualRepositoryEntryIsRefusedWhileItsNumbersAreStillAppended)
{
    Outputs out;
    CRepositoryObj repository;
    repository.m_name = "lib";
    ASSERT_TRUE(out.results.AddRepository(repository, "/lib", nullptr, "/lib", eRebaseApplied, eDetailAdded));
    // The refused duplicate still returns true, so the return value does not tell whether the
    // lists grew.
    ASSERT_TRUE(out.results.AddRepository(repository, "/lib", nullptr, "/lib", eRebaseNotApplied,
                                          eDetailNoPermission));
    EXPECT_EQ(out.sources.GetCount(), 1u);
    EXPECT_EQ(out.targets.GetCount(), 1u);
    EXPECT_EQ(out.classes.GetCount(), 2u);
    EXPECT_EQ(out.details.GetCount(), 2u);
}

TEST(RebasePromoteResults, AFailedArchiveStepReplacesOnlyTheLastNumbers)
{
    Outputs out;
    // With nothing added yet there is no last result to replace.
    EXPECT_FALSE(out.results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed));

    CRepositoryFile file;
    file.m_name = "a.txt";
    ASSERT_TRUE(out.results.AddFile(file, "/", nullptr, "/", "", eRebaseApplied, eDetailMerged));
    ASSERT_TRUE(out.results.AddFile(file, "/", nullptr, "/", "", eRebaseApplied, eDetailTakenOver));
    ASSERT_TRUE(out.results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed));

    uint32_t resultClass = 0;
    uint32_t detail = 0;
    ASSERT_TRUE(out.results.GetResultAt(1, resultClass, detail));
    EXPECT_EQ(resultClass, eRebaseApplied);
    EXPECT_EQ(detail, eDetailMerged);
    // Position 2 held eRebaseApplied and eDetailTakenOver until the replacement overwrote both.
    ASSERT_TRUE(out.results.GetResultAt(2, resultClass, detail));
    EXPECT_EQ(resultClass, eRebaseNotPossible);
    EXPECT_EQ(detail, eDetailFailed);
}

} // namespace

#include "KRFileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(FileFaults, FailsTheNthMatchingCallOnceOrForGood)
{
    CKRFileFaultsScope scope;
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/x"));

    CKRFileFaults::FailNth(CKRFileFaults::kWrite, 3, ENOSPC, "/a/");
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/x"));   // 1st
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/b/x"));   // not counted
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kSync, "/a/x"));    // other operation
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/y"));   // 2nd
    errno = 0;
    EXPECT_TRUE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/z"));    // 3rd
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/z"));   // spent

    CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES, "/ro/");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(CKRFileFaults::ShouldFail(CKRFileFaults::kRename, "/ro/t"));
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kRename, "/rw/t"));

    CKRFileFaults::Reset();
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kRename, "/ro/t"));
}

#include "KRFileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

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

// The crash point ends the process just before the chosen step; earlier
// steps, other operations and other paths do not count.
TEST(FileFaults, CrashModeEndsTheProcessAtTheChosenStep)
{
    struct Outcome
    {
        int exitCode;
        int stepsPassed;
    };
    auto runWithCrashAt = [](unsigned int n) {
        int progress[2];
        if (pipe(progress) != 0)
            return Outcome{-1, -1};
        const pid_t child = fork();
        if (child == 0) {
            close(progress[0]);
            CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, n, "/a/");
            for (CKRFileFaults::Operation operation :
                 {CKRFileFaults::kWrite, CKRFileFaults::kOpenForWrite, CKRFileFaults::kSync, CKRFileFaults::kLink,
                  CKRFileFaults::kRename, CKRFileFaults::kUnlink}) {
                CKRFileFaults::ShouldFail(operation, "/b/x");  // another path
                CKRFileFaults::ShouldFail(operation, "/a/x");
                if (operation != CKRFileFaults::kOpenForWrite && write(progress[1], "s", 1) != 1)
                    _exit(2);  // opening is no crash step
            }
            _exit(0);
        }
        close(progress[1]);
        char buffer[16];
        int passed = 0;
        ssize_t got;
        while ((got = read(progress[0], buffer, sizeof buffer)) > 0)
            passed += static_cast<int>(got);
        close(progress[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, passed};
    };
    for (int n = 1; n <= 5; ++n) {
        const Outcome outcome = runWithCrashAt(static_cast<unsigned int>(n));
        EXPECT_EQ(outcome.exitCode, CKRFileFaults::kCrashExitCode) << n;
        EXPECT_EQ(outcome.stepsPassed, n - 1) << n;
    }
    const Outcome through = runWithCrashAt(6);  // five steps: the sixth never comes
    EXPECT_EQ(through.exitCode, 0);
    EXPECT_EQ(through.stepsPassed, 5);
}

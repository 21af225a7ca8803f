/*
 * Checks the fault rules that file operations ask through ShouldFail: a rule picks operations, a
 * path part and a count, and then either reports an error through errno or ends the process. A
 * rule has to be set before the steps it counts. Crash rules are set in a forked child, after the
 * fork, so the test process itself never runs under them. The parent learns what happened from a
 * pipe and from the child's exit status.
 */
#include "KRFile.h"
#include "KRFileFaults.h"
#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

TEST(FileFaults, FailsTheNthMatchingCallOnceOrForGood)
{
    CKRFileFaultsScope scope;
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/x"));

    // Only calls that match both the operation and the path part count towards the 3.
    CKRFileFaults::FailNth(CKRFileFaults::kWrite, 3, ENOSPC, "/a/");
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/x"));   // 1st
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/b/x"));   // not counted
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kSync, "/a/x"));    // other operation
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/y"));   // 2nd
    // Cleared first, so that ENOSPC can only come from the failing call.
    errno = 0;
    EXPECT_TRUE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/z"));    // 3rd
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, "/a/z"));   // spent

    CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES, "/ro/");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(CKRFileFaults::ShouldFail(CKRFileFaults::kRename, "/ro/t"));
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kRename, "/rw/t"));
    // Which rules fired is told apart by their error numbers.
    EXPECT_TRUE(CKRFileFaults::FailureFired(ENOSPC));
    EXPECT_TRUE(CKRFileFaults::FailureFired(EACCES));
    // The spent ENOSPC rule still counts as fired; EIO was never set by a rule.
    EXPECT_FALSE(CKRFileFaults::FailureFired(EIO));

    // Reset drops the rules and also the record of which ones fired.
    CKRFileFaults::Reset();
    EXPECT_FALSE(CKRFileFaults::ShouldFail(CKRFileFaults::kRename, "/ro/t"));
    EXPECT_FALSE(CKRFileFaults::FailureFired());
    EXPECT_FALSE(CKRFileFaults::FailureFired(EACCES));
}

// The crash point ends the process just before the chosen step; earlier
// steps, other operations and other paths do not count.
TEST(FileFaults, CrashModeEndsTheProcessAtTheChosenStep)
{
    struct Outcome
    {
        // -1 means that the pipe could not be made or that the child did not end by an exit.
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
                // Asked before the counted call: if this path counted, the crash would come a step
                // early and fewer bytes would arrive.
                CKRFileFaults::ShouldFail(operation, "/b/x");  // another path
                CKRFileFaults::ShouldFail(operation, "/a/x");
                // The byte is sent only after ShouldFail has returned, so the bytes in the pipe
                // are the steps passed. With n = 3, write and sync send theirs and the child ends
                // at link, leaving 2.
                if (operation != CKRFileFaults::kOpenForWrite && write(progress[1], "s", 1) != 1)
                    _exit(2);  // opening is no crash step
            }
            // _exit skips the exit handlers and buffered output that the child copied from the
            // test process.
            _exit(0);
        }
        // The parent must close its own write end, or read() would never report the end of the
        // pipe and the loop below would hang.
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

// A child ended by a crash leaves its temporaries in the folder its
// parent gave it, not in /tmp, and the parent's folder object removes them
// once the child is reaped; the parent's own default stays "/tmp/".
TEST(FileFaults, ACrashedChildsTemporariesGoWithTheFolderItsParentGaveIt)
{
    std::string made;
    {
        const testsupport::ChildTemporaries temporaries;
        int names[2];
        ASSERT_EQ(pipe(names), 0);
        // Output still in a buffer would be copied into the child by fork and could be printed
        // twice.
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            // Called in the child only, which is why the parent's default folder is unchanged at
            // the end.
            temporaries.Take();
            CKRString name;
            CKRString folder;
            CKRFile::GetTempDirectoryPath(folder);
            // rfind with position 0 tests whether the name begins with the folder. If not, an
            // empty name is sent, and the parent's check that got is above 0 fails.
            const bool ok = CKRFile::GetTempFilename(name, CKRString()) &&
                            std::string(name.GetSafeStringPtr()).rfind(folder.GetSafeStringPtr(), 0) == 0;
            const std::string sent = ok ? name.GetSafeStringPtr() : "";
            if (::write(names[1], sent.c_str(), sent.size()) != static_cast<ssize_t>(sent.size()))
                _exit(2);
            // Set after the name is sent, since a crashed child can report nothing more. The
            // file's own path is the filter, so the first counted step on it ends the child.
            CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, 1, sent);
            CKRFile file(name);
            file.OpenReadWrite();
            file.Write("x", 1);
            // Reached only if no crash came; the parent then sees 0 instead of the crash code and
            // fails.
            _exit(0);
        }
        ::close(names[1]);
        char buffer[4096];
        const ssize_t got = ::read(names[0], buffer, sizeof buffer);
        ::close(names[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == CKRFileFaults::kCrashExitCode) << status;
        ASSERT_GT(got, 0) << "the child's temporary was not made in the folder given to it";
        made.assign(buffer, static_cast<size_t>(got));
        EXPECT_NE(made.rfind("/tmp/KRf", 0), 0u) << made;
        // The file must still exist here, while the folder object lives. The block's end destroys
        // that object, and the check after it expects the file gone.
        EXPECT_TRUE(std::filesystem::exists(made)) << made;
    }
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
    CKRString folder;
    CKRFile::GetTempDirectoryPath(folder);
    EXPECT_STREQ(folder.GetSafeStringPtr(), "/tmp/");
}

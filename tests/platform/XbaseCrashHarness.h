// Crash points for the xBase kit's writers, on the file fault seam's crash
// mode: a forked child runs the operation and ends (_exit, nothing flushed
// or closed) just before its n-th write, sync, link, rename or unlink under
// a path prefix, as a process that died there would. The parent then checks
// what a reader finds. Self-contained so that its rows can join the
// system's shared crash-point table.
#pragma once

#include "KRFileFaults.h"
#include "ScopedTempDir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace xbtest {

enum class ChildOutcome
{
    kCrashed,    // ended at the chosen step
    kSucceeded,  // ran to its end; the operation reported success
    kFailed,     // ran to its end; the operation reported failure
    kBroken,     // could not set the operation up, or died otherwise
};

// start runs in the child before the crash point is armed (opening tables
// and the like) and gives the operation to run with it armed.
inline ChildOutcome RunInChildCrashingAt(unsigned int step, const std::string& pathPrefix,
                                         const std::function<std::function<bool()>()>& start)
{
    const testsupport::ChildTemporaries temporaries;
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
        std::function<bool()> operation = start();
        if (!operation)
            _exit(3);
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, pathPrefix);
        const bool ok = operation();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ChildOutcome::kBroken;
    switch (WEXITSTATUS(status)) {
    case CKRFileFaults::kCrashExitCode:
        return ChildOutcome::kCrashed;
    case 0:
        return ChildOutcome::kSucceeded;
    case 1:
        return ChildOutcome::kFailed;
    default:
        return ChildOutcome::kBroken;
    }
}

}  // namespace xbtest

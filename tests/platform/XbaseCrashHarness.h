// Crash points on top of the file fault seam CKRFileFaults, for the xBase
// kit's writers. A child process runs the operation with the n-th call of
// one kind (write, sync, rename, open for writing) under a path prefix
// failing, and with sticky every later call of that kind too, so that from
// that call on nothing of that kind reaches the disk; the child ends with
// _exit as soon as the operation returns, as a process that died at that
// call would. The parent then checks what a reader finds.
//
// Self-contained so that it can join the system's shared crash-point table.
#pragma once

#include "KRFileFaults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace xbtest {

enum class ChildOutcome
{
    kSucceeded,  // the operation reported success
    kFailed,     // the operation reported failure
    kBroken,     // the child could not set the operation up, or crashed
};

// start runs in the child before the fault is armed (opening tables and
// the like) and gives the operation to run with it armed.
inline ChildOutcome RunInChildWithFault(CKRFileFaults::Operation kind, unsigned int n, bool sticky,
                                        const std::string& pathPrefix,
                                        const std::function<std::function<bool()>()>& start)
{
    const pid_t child = fork();
    if (child == 0) {
        std::function<bool()> operation = start();
        if (!operation)
            _exit(3);
        CKRFileFaults::FailNth(kind, n, EIO, pathPrefix, sticky);
        const bool ok = operation();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ChildOutcome::kBroken;
    switch (WEXITSTATUS(status)) {
    case 0:
        return ChildOutcome::kSucceeded;
    case 1:
        return ChildOutcome::kFailed;
    default:
        return ChildOutcome::kBroken;
    }
}

inline const char* KindName(CKRFileFaults::Operation kind)
{
    switch (kind) {
    case CKRFileFaults::kWrite:
        return "write";
    case CKRFileFaults::kSync:
        return "sync";
    case CKRFileFaults::kRename:
        return "rename";
    default:
        return "open-for-write";
    }
}

}  // namespace xbtest

// Process-wide fault injection for the file layer. CKRFile, the kr_ file
// system wrappers and the one replace-a-file routine (everything that
// writes stored files: the registry, the database and archive files) ask
// this hook before each write, sync, link, rename, unlink and
// open-for-write, so a test can simulate a full disk or a read-only
// directory without chmod, which does not stop root, or end the process at
// a chosen step to see what a crash leaves behind. CKRFile also asks it
// before each read, so a test can make a stored file fail part way (EIO),
// and kr_open before each open, so a lock file can be made impossible to
// create (EROFS, EACCES).
// Production code never arms it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CKRFileFaults
{
public:
    enum Operation
    {
        kWrite = 0,     // write(2) of file data; also a truncation
        kSync,          // fsync(2) of a file or of a directory
        kRename,        // rename(2); the path tested is the target
        kOpenForWrite,  // open(2) with a writing mode, also temporary files
        kLink,          // link(2); the path tested is the new name
        kUnlink,        // unlink(2)
        kRead,          // read(2) of file data: an I/O error part way through a stored file
        kOpenDescriptor,  // open(2) by kr_open, which keeps a bare descriptor (lock files)
        kOperationCount
    };

    // Bit of an operation in a set of operations.
    static constexpr unsigned int Bit(Operation operation) { return 1u << operation; }
    // The steps at which a crash can leave a file behind: every change a
    // writer makes to the disk.
    static constexpr unsigned int kCrashSteps =
        1u << kWrite | 1u << kSync | 1u << kLink | 1u << kRename | 1u << kUnlink;
    // Exit status of a process ended by CrashAtNth.
    static constexpr int kCrashExitCode = 86;

    // Arms a rule: counting calls of `operation` whose path begins with
    // `pathPrefix` (empty = any path), the n-th one (1 = the next) fails
    // with `errorNumber`; with `sticky`, every later matching call fails
    // too. Rules add up; each counts its own calls.
    static void FailNth(Operation operation, unsigned int n, int errorNumber,
                        const std::string& pathPrefix = std::string(), bool sticky = false);

    // Makes every matching call fail: a read-only directory (EACCES for
    // opens and renames into it) or a full disk (ENOSPC for writes).
    static void FailAlways(Operation operation, int errorNumber,
                           const std::string& pathPrefix = std::string());

    // FailNth over a set of operations (Bit values) counted together: the
    // n-th call of any of them fails (with `sticky`, every later one too),
    // as a fault sweep arms one point after another.
    static void FailAtNth(unsigned int operations, unsigned int n, int errorNumber,
                          const std::string& pathPrefix = std::string(), bool sticky = false);
    // Whether a rule armed by FailNth, FailAlways or FailAtNth has made a
    // call fail since the last Reset.
    static bool FailureFired();
    // The same for the rules that fail with errorNumber alone: tells the
    // point a sweep arms from a rule that fails every call of its kind.
    static bool FailureFired(int errorNumber);

    // Crash mode: counting calls of the operations in `operations` (a set of
    // Bit values) whose path begins with `pathPrefix`, the process ends with
    // _exit(kCrashExitCode) just before the n-th one (1 = the next) takes
    // effect. Nothing is flushed or destroyed, as in a crash; meant for a
    // forked child. Replaces an earlier crash rule.
    static void CrashAtNth(unsigned int operations, unsigned int n,
                           const std::string& pathPrefix = std::string());

    // Hold mode: counting calls of the operations in `operations` whose
    // path begins with `pathPrefix`, `hold` is called just before the n-th
    // one (1 = the next) takes effect, and the operation goes on when it
    // returns. Meant to run a second writer at a chosen step of the first,
    // in the same thread; the hold's own file calls are not counted.
    // Replaces an earlier hold rule; it fires once.
    static void HoldAtNth(unsigned int operations, unsigned int n, const std::string& pathPrefix,
                          std::function<void()> hold);
    // Whether the hold rule armed last has fired.
    static bool HoldFired();

    // Removes every rule, the crash and hold rules included.
    static void Reset();

    // Makes folder stand for "/tmp" as the default temporary folder of this
    // process (empty: "/tmp" again), so that the temporaries of a forked
    // child that is ended before it removes them land where its parent
    // removes them. Reset leaves it as it is.
    static void SetTemporaryFolder(const std::string& folder);
    // The default temporary folder with a closing '/': "/tmp/" unless a
    // test set another.
    static std::string TemporaryFolder();

    // How many operations of this kind the file layer has asked about
    // since the process started (armed or not): what a benchmark reads to
    // count the syncs of a run.
    static uint64_t Count(Operation operation);

    // Called by the file layer before the operation. True when it must
    // fail; errno is then set to the rule's error number. Does not return
    // when the operation is the chosen crash point.
    static bool ShouldFail(Operation operation, const char* path);
};

// Disarms every rule when it goes out of scope, so a failing test leaves
// no fault behind for the next one.
class CKRFileFaultsScope
{
public:
    CKRFileFaultsScope() = default;
    ~CKRFileFaultsScope() { CKRFileFaults::Reset(); }
    CKRFileFaultsScope(const CKRFileFaultsScope&) = delete;
    CKRFileFaultsScope& operator=(const CKRFileFaultsScope&) = delete;
};

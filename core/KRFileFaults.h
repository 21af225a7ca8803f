// Process-wide fault injection for the file layer. CKRFile (and everything
// that writes through it: the registry, the database and archive files)
// asks this hook before each write, sync, rename and open-for-write, so a
// test can simulate a full disk or a read-only directory without chmod,
// which does not stop root. Production code never arms it.
#pragma once

#include <string>

class CKRFileFaults
{
public:
    enum Operation
    {
        kWrite = 0,     // write(2) of file data
        kSync,          // fsync(2)
        kRename,        // rename(2); the path tested is the target
        kOpenForWrite,  // open(2) with a writing mode, also temporary files
        kOperationCount
    };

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

    // Removes every rule.
    static void Reset();

    // Called by the file layer before the operation. True when it must
    // fail; errno is then set to the rule's error number.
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

#include "KRFileFaults.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

struct Rule
{
    unsigned int operations;  // set of CKRFileFaults::Bit values counted together
    unsigned int remaining;  // matching calls until the failing one
    int errorNumber;
    std::string pathPrefix;
    bool sticky;
    bool spent;  // a non-sticky rule fires once
};

std::mutex& RulesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<Rule>& Rules()
{
    static std::vector<Rule> rules;
    return rules;
}

struct CrashRule
{
    unsigned int operations = 0;  // set of CKRFileFaults::Bit values; 0 = none armed
    unsigned int remaining = 0;   // matching calls until the crash
    std::string pathPrefix;
};

CrashRule& Crash()
{
    static CrashRule rule;
    return rule;
}

// A rule made a call fail since the last Reset.
bool g_failureFired = false;
// The error numbers of the rules that fired since the last Reset.
std::vector<int> g_firedErrors;
// Lets the common case (no rule armed) skip the lock.
std::atomic<bool> g_armed{false};
// Calls of ShouldFail per operation, for benchmarks that count syncs.
std::atomic<uint64_t> g_calls[CKRFileFaults::kOperationCount];

bool PathMatches(const std::string& prefix, const char* path)
{
    return prefix.empty() || (path != nullptr && strncmp(path, prefix.c_str(), prefix.size()) == 0);
}

bool Matches(const Rule& rule, CKRFileFaults::Operation operation, const char* path)
{
    if ((rule.operations & CKRFileFaults::Bit(operation)) == 0 || rule.spent)
        return false;
    return PathMatches(rule.pathPrefix, path);
}

struct HoldRule
{
    unsigned int operations = 0;  // set of CKRFileFaults::Bit values; 0 = none armed
    unsigned int remaining = 0;   // matching calls until the hold
    std::string pathPrefix;
    std::function<void()> hold;
    bool fired = false;
};

HoldRule& Hold()
{
    static HoldRule rule;
    return rule;
}

// The hold to run before this call, when it is the armed one (the rule is
// spent then).
std::function<void()> TakeHoldIfChosen(CKRFileFaults::Operation operation, const char* path)
{
    HoldRule& rule = Hold();
    if ((rule.operations & CKRFileFaults::Bit(operation)) == 0 || !PathMatches(rule.pathPrefix, path) ||
        --rule.remaining != 0)
        return nullptr;
    rule.operations = 0;
    rule.fired = true;
    return std::move(rule.hold);
}

// Ends the process when this call is the armed crash point.
void CrashIfChosen(CKRFileFaults::Operation operation, const char* path)
{
    CrashRule& crash = Crash();
    if ((crash.operations & CKRFileFaults::Bit(operation)) == 0 || !PathMatches(crash.pathPrefix, path))
        return;
    if (--crash.remaining == 0)
        _exit(CKRFileFaults::kCrashExitCode);
}

}  // namespace

void CKRFileFaults::FailNth(Operation operation, unsigned int n, int errorNumber,
                            const std::string& pathPrefix, bool sticky)
{
    FailAtNth(Bit(operation), n, errorNumber, pathPrefix, sticky);
}

void CKRFileFaults::FailAtNth(unsigned int operations, unsigned int n, int errorNumber,
                              const std::string& pathPrefix, bool sticky)
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    Rules().push_back(Rule{operations, n == 0 ? 1 : n, errorNumber, pathPrefix, sticky, false});
    g_armed = true;
}

bool CKRFileFaults::FailureFired()
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    return g_failureFired;
}

bool CKRFileFaults::FailureFired(int errorNumber)
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    return std::find(g_firedErrors.begin(), g_firedErrors.end(), errorNumber) != g_firedErrors.end();
}

void CKRFileFaults::FailAlways(Operation operation, int errorNumber, const std::string& pathPrefix)
{
    FailNth(operation, 1, errorNumber, pathPrefix, true);
}

void CKRFileFaults::CrashAtNth(unsigned int operations, unsigned int n, const std::string& pathPrefix)
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    Crash() = CrashRule{operations, n == 0 ? 1 : n, pathPrefix};
    g_armed = true;
}

void CKRFileFaults::HoldAtNth(unsigned int operations, unsigned int n, const std::string& pathPrefix,
                             std::function<void()> hold)
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    Hold() = HoldRule{operations, n == 0 ? 1 : n, pathPrefix, std::move(hold), false};
    g_armed = true;
}

bool CKRFileFaults::HoldFired()
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    return Hold().fired;
}

void CKRFileFaults::Reset()
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    Rules().clear();
    Crash() = CrashRule{};
    Hold() = HoldRule{};
    g_failureFired = false;
    g_firedErrors.clear();
    g_armed = false;
}

namespace {

std::string& TemporaryFolderSet()
{
    static std::string folder;  // empty: the system's
    return folder;
}

}  // namespace

void CKRFileFaults::SetTemporaryFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    TemporaryFolderSet() = folder;
}

std::string CKRFileFaults::TemporaryFolder()
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    const std::string& folder = TemporaryFolderSet();
    return folder.empty() ? std::string("/tmp/") : folder + "/";
}

uint64_t CKRFileFaults::Count(Operation operation)
{
    return operation < kOperationCount ? g_calls[operation].load(std::memory_order_relaxed) : 0;
}

bool CKRFileFaults::ShouldFail(Operation operation, const char* path)
{
    if (operation < kOperationCount)
        g_calls[operation].fetch_add(1, std::memory_order_relaxed);
    if (!g_armed)
        return false;
    bool fail = false;
    int errorNumber = 0;
    std::function<void()> hold;
    {
        std::lock_guard<std::mutex> lock(RulesMutex());
        CrashIfChosen(operation, path);
        hold = TakeHoldIfChosen(operation, path);
        for (Rule& rule : Rules()) {
            if (!Matches(rule, operation, path))
                continue;
            if (rule.remaining > 1) {
                --rule.remaining;
                continue;
            }
            if (!rule.sticky)
                rule.spent = true;
            if (!fail) {
                fail = true;
                errorNumber = rule.errorNumber;
            }
            g_failureFired = true;
            if (std::find(g_firedErrors.begin(), g_firedErrors.end(), rule.errorNumber) == g_firedErrors.end())
                g_firedErrors.push_back(rule.errorNumber);
        }
    }
    // The held writer's own calls go through here too, so it runs without
    // the rules' lock.
    if (hold)
        hold();
    if (fail)
        errno = errorNumber;
    return fail;
}

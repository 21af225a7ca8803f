#include "KRFileFaults.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

struct Rule
{
    CKRFileFaults::Operation operation;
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

// Lets the common case (no rule armed) skip the lock.
std::atomic<bool> g_armed{false};

bool PathMatches(const std::string& prefix, const char* path)
{
    return prefix.empty() || (path != nullptr && strncmp(path, prefix.c_str(), prefix.size()) == 0);
}

bool Matches(const Rule& rule, CKRFileFaults::Operation operation, const char* path)
{
    if (rule.operation != operation || rule.spent)
        return false;
    return PathMatches(rule.pathPrefix, path);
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
    std::lock_guard<std::mutex> lock(RulesMutex());
    Rules().push_back(Rule{operation, n == 0 ? 1 : n, errorNumber, pathPrefix, sticky, false});
    g_armed = true;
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

void CKRFileFaults::Reset()
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    Rules().clear();
    Crash() = CrashRule{};
    g_armed = false;
}

bool CKRFileFaults::ShouldFail(Operation operation, const char* path)
{
    if (!g_armed)
        return false;
    std::lock_guard<std::mutex> lock(RulesMutex());
    CrashIfChosen(operation, path);
    bool fail = false;
    int errorNumber = 0;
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
    }
    if (fail)
        errno = errorNumber;
    return fail;
}

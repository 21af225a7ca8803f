#include "KRFileFaults.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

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

// Lets the common case (no rule armed) skip the lock.
std::atomic<bool> g_armed{false};

bool Matches(const Rule& rule, CKRFileFaults::Operation operation, const char* path)
{
    if (rule.operation != operation || rule.spent)
        return false;
    if (rule.pathPrefix.empty())
        return true;
    return path != nullptr && strncmp(path, rule.pathPrefix.c_str(), rule.pathPrefix.size()) == 0;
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

void CKRFileFaults::Reset()
{
    std::lock_guard<std::mutex> lock(RulesMutex());
    Rules().clear();
    g_armed = false;
}

bool CKRFileFaults::ShouldFail(Operation operation, const char* path)
{
    if (!g_armed)
        return false;
    std::lock_guard<std::mutex> lock(RulesMutex());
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

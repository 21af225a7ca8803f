// The backup read-only lock of the repository cache, the branch names of
// shadow folder stubs and the maintenance hooks, as one table of steps over
// one cache: each step does one thing and says what it saw, including what
// was logged.
#include "RepoDbTestSupport.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"

#include "AutoMergeNotification.h"
#include "ShadowFolder.h"

#include <functional>
#include <memory>
#include <string>

using namespace repodbtest;

namespace
{

// The number is added only when a lock is given and has a failure reason, so a refusal without one
// reads plainly "false" and a refused writer under the backup lock reads "false reason 2".
std::string Said(bool result, const CRepositoryCacheLock* lock = nullptr)
{
    std::string text = result ? "true" : "false";
    if (lock != nullptr && lock->GetFailureReason() != CRepositoryCacheLock::kNoFailure)
        text += " reason " + std::to_string(lock->GetFailureReason());
    return text;
}

// A cache of mainline "Main" with branches 0 "Main", 4 "dev" and a
// destroyed 7 "gone", marked initialised (nothing is read from disk).
struct Cache : CRepositoryCache
{
    Cache()
    {
        m_mainlineName = "Main";
        m_bInitialized = true;
        // The first element spells out the tuple type; the other braced lists take theirs from it.
        for (auto [id, name, destroyed] : {std::tuple{0u, "Main", false}, {4u, "dev", false}, {7u, "gone", true}}) {
            auto* branch = new CSCMBranch;
            branch->m_nDBRecordID = id;
            branch->m_strName = name;
            // A destroyed branch stays in the list and differs only by this flag, so a lookup can
            // still find its name.
            branch->m_nFlags = destroyed ? kSCMBranchFlagDestroyed : 0u;
            m_branchList.AddSCMBranchToList(branch);
        }
    }
};

// The branch name a stub gets ("-" when it is left alone).
std::string StubName(CRepositoryCache& cache, const char* path, uint32_t branch)
{
    CShadowFolderStubList stubs;
    auto* stub = new CShadowFolderStub;
    stub->m_strRepositoryPath = path;
    stub->m_nBranchID = branch;
    stub->m_strBranchName = "-";
    stubs.AddShadowFolderStub(stub);
    cache.LookupBranchNamesForShadowFolderStubs(&stubs);
    // The list counts from 1. The name is copied into the returned string before the stub list
    // goes out of scope.
    return stubs.FetchShadowFolderStubAt(1)->m_strBranchName.GetSafeStringPtr();
}

}  // namespace

TEST(CacheBackup, EdgeCases)
{
    Cache cache;
    LogCapture log;
    using Act = std::function<std::string()>;
    const auto locked = [&] {
        // Starting from "stale" lets the expected "false []" prove that the call empties the name
        // when nobody holds the lock.
        CKRString holder("stale");
        const bool result = cache.IsDatabaseReadOnlyLockedForBackup(holder);
        return Said(result) + " [" + holder.GetSafeStringPtr() + "]";
    };
    // Each request gets a lock object of its own that ends with the step, so a read lock taken in
    // one step cannot stand in the way of a writer in a later one. The request is captured by
    // value because the parameter is gone by the time the returned function runs.
    const auto request = [&](std::function<bool(CRepositoryCacheLock&)> take) {
        return [&cache, take] {
            CRepositoryCacheLock lock(&cache);
            return Said(take(lock), &lock);
        };
    };
    struct Step
    {
        const char* what;
        Act act;
        std::string expected;
        std::string logged;  // the lines logged by the step, "level:text|detail1"
    };
    // The order matters, since the steps share one cache. The backup lock is obtained, a second
    // attempt is refused and leaves "nightly" as holder, and while it lasts writers are refused
    // but readers get in. Releasing under the name "other" still succeeds, after which writers get
    // in again. For stubs, the mainline name must match a whole leading part of the path in any
    // letter case: "mAIN/src/lib" belongs to Main, "Mainline/src" does not.
    const Step steps[] = {
        {"releasing without a lock", [&] { return Said(cache.ReleaseDatabaseReadOnlyLockForBackup("nightly", true)); },
         "false", ""},
        {"not locked", locked, "false []", ""},
        {"obtaining", [&] { return Said(cache.ObtainDatabaseReadOnlyLockForBackup("nightly", true)); }, "true",
         "8:Database locked for mainline: Main|Main"},
        {"obtaining again", [&] { return Said(cache.ObtainDatabaseReadOnlyLockForBackup("other", true)); }, "false",
         ""},
        {"the first holder is named", locked, "true [nightly]", ""},
        {"a cache write request", request([](CRepositoryCacheLock& l) { return l.GetCacheWriteLock(); }),
         "false reason 2", ""},
        {"a branch write request", request([](CRepositoryCacheLock& l) { return l.GetBranchWriteLock(4); }),
         "false reason 2", ""},
        {"a cache read request", request([](CRepositoryCacheLock& l) { return l.GetCacheReadLock(); }), "true", ""},
        {"a branch read request", request([](CRepositoryCacheLock& l) { return l.GetBranchReadLock(4); }), "true", ""},
        {"releasing under another name",
         [&] { return Said(cache.ReleaseDatabaseReadOnlyLockForBackup("other", true)); }, "true",
         "8:Database lock released for mainline: Main|Main"},
        {"released", locked, "false []", ""},
        {"writers are back", request([](CRepositoryCacheLock& l) { return l.GetCacheWriteLock(); }), "true", ""},
        {"stub of the mainline itself", [&] { return StubName(cache, "Main", 4); }, "dev", ""},
        {"stub below it, in other letter case", [&] { return StubName(cache, "mAIN/src/lib", 0); }, "Main", ""},
        {"stub of another mainline sharing the prefix", [&] { return StubName(cache, "Mainline/src", 4); }, "-", ""},
        {"stub of an unknown branch", [&] { return StubName(cache, "Main/src", 9); }, "???", ""},
        {"stub of a destroyed branch", [&] { return StubName(cache, "Main/src", 7); }, "gone", ""},
        {"stubs of an uninitialised cache",
         [&] {
             // The flag is off only around the lookup, and is set again before returning so that
             // later steps find an initialised cache.
             cache.m_bInitialized = false;
             const std::string name = StubName(cache, "Main", 4);
             cache.m_bInitialized = true;
             return name;
         },
         "-", "2:Unable to look-up branch name for shadow folder because CRepositoryCache is not initialized.|Main"},
        {"automatic merging is off, a merge request is dropped",
         [&] {
             // The first two calls return nothing to check, so the empty log is what the step
             // expects of them; the answer comes from GetUseGuiffy after SetDoNotUseGuiffy.
             cache.AddMergeNotificationToList(new CStartAutoMergeNotification);
             cache.TriggerMaintThreadProcessingOfAutoMerge();
             cache.SetDoNotUseGuiffy();
             return Said(cache.GetUseGuiffy());
         },
         "false", ""},
    };
    for (const Step& step : steps) {
        // Clearing first means that a step answers only for its own lines, not for those of the
        // step before.
        log.Clear();
        // A mismatch does not stop the loop, so later steps still run, but they may then fail
        // merely because the shared cache is not in the state they build on.
        EXPECT_EQ(step.act(), step.expected) << step.what;
        // Lines are joined with a newline and compared as a whole, so an extra line fails the step
        // just as a missing one does. A quiet step gives "", and obtaining the lock gives
        // "8:Database locked for mainline: Main|Main".
        std::string logged;
        for (const LogCapture::Line& line : log.Lines())
            logged += (logged.empty() ? "" : "\n") + std::to_string(line.level) + ":" + line.text + "|" + line.detail1;
        EXPECT_EQ(logged, step.logged) << step.what;
    }
}

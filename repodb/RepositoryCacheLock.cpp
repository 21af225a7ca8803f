/*
 * Grants and takes back the locks of one operation, at cache level and again for each branch, with
 * the same scheme on both. A reader owns the mutex just long enough to enter itself in a list of
 * read locks, while a writer keeps the mutex and waits for that list to empty. Requests first test
 * for refusals, then wait for a mutex, and record the outcome in the holder's state fields, which
 * later requests and the releases go by. Asking again for a lock already held normally succeeds
 * without another wait. The thread ids of writers are also noted in the shared objects, where the
 * clean-up for a dead thread finds them.
 */
#include "RepositoryCacheLock.h"
#include "RepositoryObjWriteScope.h"

#include "RepositoryCache.h"
#include "RepositoryCacheWaits.h"

#include "KRClock.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRString.h"

namespace
{
constexpr unsigned int kCacheMutexTimeoutMs = 30000;
constexpr unsigned int kDbWriterMutexTimeoutMs = 20000;
constexpr unsigned int kBranchMutexTimeoutMs = 30000;
// These two limits are counts, not milliseconds. Each poll adds 100, so 20000 allows 200 polls and
// 10000 another 100, together about 300 seconds at one second a poll. The writer owns the mutex
// all that time, so a new reader, which waits 30 seconds at most, can time out meanwhile.
constexpr unsigned int kFirstReaderWait = 20000;
constexpr unsigned int kSecondReaderWait = 10000;
constexpr unsigned int kPollCount = 100;
constexpr unsigned int kPollSleepMs = 1000;

const char* const kAddLockFailed = "Error adding lock to the list of cache read locks.";
const char* const kCannotConvert = "Unable to convert a CRepositoryCacheLock write cache lock to a read lock.";

void Log(int level, const char* text)
{
    LogMessage(level, text, 0, nullptr, nullptr);
}

void LogWithThread(const char* text, unsigned long thread)
{
    CKRString line(text);
    line += thread;
    Log(2, line.GetSafeStringPtr());
}
}  // namespace

// Binding takes no lock. The mutex holders point into the cache, so the cache must outlive this
// object, whose destructor still releases through it.
CRepositoryCacheLock::CRepositoryCacheLock(CRepositoryCache* cache)
    : m_pCache(cache), m_cacheMutexHolder(cache != nullptr ? &cache->m_cacheMutex : nullptr, true),
      m_dbWriterMutexHolder(cache != nullptr ? &cache->m_dbWriterMutex : nullptr, true)
{
}

CRepositoryCacheLock::~CRepositoryCacheLock()
{
    ReleaseLocks();
}

// ---- messages and waits -----------------------------------------------------------------

void CRepositoryCacheLock::LogBusy(const char* text, bool withMainline) const
{
    CKRString line;
    line.SafeFormat("%s Thread: %lu", text, repocachewaits::CurrentThreadId());
    LogMessage(8, line.GetSafeStringPtr(), 0,
               withMainline && m_pCache != nullptr ? m_pCache->m_mainlineName.GetSafeStringPtr() : nullptr, nullptr);
}

// Uses m_pCache without a test, so it may be called only after the request has ruled out a null
// cache.
void CRepositoryCacheLock::LogBusy(const char* text, uint32_t branchID) const
{
    CKRString line;
    line.SafeFormat("%s Thread: %lu  Branch: %u", text, repocachewaits::CurrentThreadId(), branchID);
    LogMessage(8, line.GetSafeStringPtr(), 0, m_pCache->m_mainlineName.GetSafeStringPtr(), nullptr);
}

bool CRepositoryCacheLock::WaitUntilNoMoreReadLocks(const CVKTrackLocksByThreadIdList& list, unsigned int limit)
{
    // Each poll lasts at most a second and counts 100 toward the limit; the
    // last reader to leave ends it at once.
    for (unsigned int counter = 0; list.GetLockCount() != 0 && counter < limit; counter += kPollCount)
        list.WaitUntilEmpty(kPollSleepMs);
    // Counted afresh, because the last reader may have left during the final poll, when the
    // counter had already reached the limit.
    return list.GetLockCount() == 0;
}

bool CRepositoryCacheLock::WaitForReaders(const CVKTrackLocksByThreadIdList& list)
{
    return WaitUntilNoMoreReadLocks(list, kFirstReaderWait) || WaitUntilNoMoreReadLocks(list, kSecondReaderWait);
}

// Turns an exception into false so that the callers go on to the line that releases the mutex they
// own while registering.
bool CRepositoryCacheLock::RegisterReadLock(CVKTrackLocksByThreadIdList& list, const CVKDateTime& time)
{
    try {
        if (list.AddLock(time))
            return true;
        Log(2, kAddLockFailed);
    } catch (...) {
        Log(2, "An unexpected error occurred in CRepositoryCacheLock::AttemptReadLockOnce()");
    }
    return false;
}

// ---- cache locks ------------------------------------------------------------------------------

bool CRepositoryCacheLock::RegisterCacheReadLock()
{
    if (!repocachewaits::LockWithin(m_cacheMutexHolder, kCacheMutexTimeoutMs)) {
        m_nFailureReason = kServerBusy;
        LogBusy("Server busy. Unable to obtain a repository cache read lock.", true);
        return false;
    }
    // The mutex is held only while registering: a writer that owns it keeps
    // new readers out, and the registered ones are what it waits for.
    m_dtLockTime.SetWithCurrentDateTime();
    m_bReadLockHeld = RegisterReadLock(m_pCache->m_cacheReadLocks, m_dtLockTime);
    if (!m_bReadLockHeld)
        m_dtLockTime.UnsetDateTime();
    m_cacheMutexHolder.ReleaseLock();
    return m_bReadLockHeld;
}

bool CRepositoryCacheLock::GetCacheReadLock()
{
    try {
        if (m_pCache == nullptr)
            return false;
        // A write state already covers reading. Nothing is registered in that case, so
        // HasCacheReadLock stays false even though the request succeeds.
        if (m_bReadLockHeld || m_nCacheWriteState != 0)
            return true;
        return !RefusedForLeftWrite() && RegisterCacheReadLock();
    } catch (...) {
        LogMessageForException(1, "CRepositoryCacheLock::GetCacheReadLock", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryCacheLock::MayAskToWriteTheCache(bool toUnload)
{
    // A holder with its own read lock is turned away because it would wait for its own entry to
    // leave the list. It has to release the read lock before it asks to write.
    if (m_pCache == nullptr || m_bReadLockHeld)
        return false;
    if (m_pCache->m_nBackupLockMask != 0) {
        m_nFailureReason = kLockedForBackup;
        return false;
    }
    // RefusedForLeftWrite sets the failure reason and logs, so it must come last, reached only
    // when the other two conditions do not settle the matter.
    return toUnload || m_nCacheWriteState != 0 || !RefusedForLeftWrite();
}

bool CRepositoryCacheLock::RefusedForLeftWrite()
{
    if (m_pCache == nullptr || !m_pCache->m_database.IsWriteLeftForNextLoad())
        return false;
    m_nFailureReason = kWriteLeftForNextLoad;
    m_pCache->m_database.CheckNoWriteLeft();  // logs why
    return true;
}

bool CRepositoryCacheLock::GetCacheIntentionToWriteLock()
{
    return MayAskToWriteTheCache() && TakeCacheIntentionToWrite();
}

bool CRepositoryCacheLock::TakeCacheIntentionToWrite()
{
    if (m_nCacheWriteState != 0)
        return true;
    if (repocachewaits::LockWithin(m_cacheMutexHolder, kCacheMutexTimeoutMs)) {
        m_nCacheWriteState = 1;
        return true;
    }
    LogBusy("Server busy. Unable to obtain a repository cache intention to write lock.", true);
    m_nFailureReason = kServerBusy;
    return false;
}

bool CRepositoryCacheLock::GetCacheWriteLock()
{
    return MayAskToWriteTheCache() && TakeCacheWriteLock(true);
}

bool CRepositoryCacheLock::GetCacheWriteLockToUnload()
{
    return MayAskToWriteTheCache(true) && TakeCacheWriteLock(true);
}

bool CRepositoryCacheLock::TakeCacheWriteLock(bool withMainline)
{
    if (m_nCacheWriteState == 2)
        return true;
    const int16_t onEntry = m_nCacheWriteState;
    // The result can be ignored: the state is 1 afterwards only if the mutex is owned, and the
    // next line tests just that.
    TakeCacheIntentionToWrite();
    if (m_nCacheWriteState == 1 && WaitForReaders(m_pCache->m_cacheReadLocks)) {
        m_nCacheWriteState = 2;
        m_pCache->m_nCacheWriterThread = repocachewaits::CurrentThreadId();
    }
    if (m_nCacheWriteState == 2) {
        m_dtLockTime.SetWithCurrentDateTime();
        return true;
    }
    // If readers outlast the wait, a caller that came with state 0 goes back to 0 and lets others
    // in, while one that came with state 1 still owns the mutex and can try again.
    if (onEntry == 0 && m_nCacheWriteState == 1) {
        // An intention held on entry is kept; one taken here goes again.
        m_cacheMutexHolder.ReleaseLock();
        m_nCacheWriteState = 0;
    }
    m_nFailureReason = kServerBusy;
    LogBusy("Server busy. Unable to obtain a repository cache write lock.", withMainline);
    return false;
}

bool CRepositoryCacheLock::GetDbWriterLock()
{
    if (m_pCache == nullptr)
        return false;
    if (m_bDbWriterLockHeld)
        return true;
    if (RefusedForLeftWrite())
        return false;
    if (repocachewaits::LockWithin(m_dbWriterMutexHolder, kDbWriterMutexTimeoutMs)) {
        m_bDbWriterLockHeld = true;
        m_pCache->m_nDatabaseWriterThread = repocachewaits::CurrentThreadId();
        return true;
    }
    m_nFailureReason = kServerBusy;
    LogBusy("Server busy. Unable to obtain a CRepositoryCacheLock database writer lock.", false);
    return false;
}

// ---- branch locks -------------------------------------------------------------------------

CSCMTrackMutexMgrForBranchLocks* CRepositoryCacheLock::BranchHolder(uint32_t branchID, const char* failText)
{
    CSCMTrackMutexMgrForBranchLocks* holder = m_branchHolders.GetCSCMTrackMutexMgrForBranchLocks(branchID);
    if (holder == nullptr) {
        CSCMTrackLocksForBranch* tracker = m_pCache->m_branchLockTrackers.GetBranchLockTracker(branchID);
        if (tracker != nullptr)
            holder = m_branchHolders.AddBranchLockTracker(tracker);
    }
    if (holder == nullptr)
        Log(2, failText);
    return holder;
}

bool CRepositoryCacheLock::GetBranchReadLock(uint32_t branchID)
{
    try {
        if (m_pCache == nullptr)
            return false;
        // A cache read lock taken here stays even when the branch lock then fails; it goes with
        // ReleaseReadLock or ReleaseLocks.
        if (!m_bReadLockHeld && m_nCacheWriteState == 0 && !GetCacheReadLock())
            return false;
        CSCMTrackMutexMgrForBranchLocks* holder = BranchHolder(
            branchID, "CRepositoryCacheLock::GetBranchReadLock - Failed to obtain MutexMgr for branch level lock.");
        if (holder == nullptr)
            return false;
        if (holder->m_bReadHeld || holder->m_nWriteState != 0)
            return true;
        if (RefusedForLeftWrite())
            return false;
        if (!repocachewaits::LockWithin(holder->m_mutexMgr, kBranchMutexTimeoutMs)) {
            m_nFailureReason = kServerBusy;
            LogBusy("Server busy. Unable to obtain a branch read lock.", branchID);
            return false;
        }
        holder->m_dtReadTime.SetWithCurrentDateTime();
        holder->m_bReadHeld = RegisterReadLock(holder->m_pTracker->m_readLocks, holder->m_dtReadTime);
        if (!holder->m_bReadHeld)
            holder->m_dtReadTime.UnsetDateTime();
        // Released whether or not the registration worked; otherwise no writer or new reader could
        // get into the branch.
        holder->m_mutexMgr.ReleaseLock();
        return holder->m_bReadHeld;
    } catch (...) {
        LogMessageForException(1, "CRepositoryCacheLock::GetBranchReadLock", 0, nullptr, nullptr);
        return false;
    }
}

// A false result does not undo what was gained on the way: the cache read lock and the
// database-writer lock may both be held afterwards.
bool CRepositoryCacheLock::TakeBranchWritePrerequisites(uint32_t branchID, const char* failText,
                                                        CSCMTrackMutexMgrForBranchLocks*& holder)
{
    holder = nullptr;
    if (m_pCache == nullptr)
        return false;
    if (m_pCache->m_nBackupLockMask != 0) {
        m_nFailureReason = kLockedForBackup;
        return false;
    }
    if (!m_bReadLockHeld && m_nCacheWriteState == 0 && !GetCacheReadLock())
        return false;
    if (!GetDbWriterLock())
        return false;
    // Looks up without creating, so that a branch already held for writing by this holder passes
    // the refusal test, while a branch new to it is refused before a holder is made.
    holder = m_branchHolders.GetCSCMTrackMutexMgrForBranchLocks(branchID);
    if ((holder == nullptr || holder->m_nWriteState == 0) && RefusedForLeftWrite())
        return false;
    holder = BranchHolder(branchID, failText);
    // A branch read lock of this holder blocks its own writing.
    return holder != nullptr && !holder->m_bReadHeld;
}

bool CRepositoryCacheLock::TakeBranchIntentionToWrite(CSCMTrackMutexMgrForBranchLocks& holder, uint32_t branchID)
{
    if (holder.m_nWriteState != 0)
        return true;
    if (repocachewaits::LockWithin(holder.m_mutexMgr, kBranchMutexTimeoutMs)) {
        holder.m_nWriteState = 1;
        return true;
    }
    LogBusy("Server busy. Unable to obtain a branch intention to write lock.", branchID);
    m_nFailureReason = kServerBusy;
    return false;
}

bool CRepositoryCacheLock::GetBranchIntentionToWriteLock(uint32_t branchID)
{
    CSCMTrackMutexMgrForBranchLocks* holder = nullptr;
    if (!TakeBranchWritePrerequisites(
            branchID, "CRepositoryCacheLock::GetBranchIntentionToWriteLock - Failed to obtain MutexMgr for branch level lock.",
            holder))
        return false;
    return TakeBranchIntentionToWrite(*holder, branchID);
}

bool CRepositoryCacheLock::GetBranchWriteLock(uint32_t branchID)
{
    CSCMTrackMutexMgrForBranchLocks* holder = nullptr;
    if (!TakeBranchWritePrerequisites(
            branchID, "CRepositoryCacheLock::GetBranchWriteLock - Failed to obtain MutexMgr for branch level lock.",
            holder))
        return false;
    if (holder->m_nWriteState == 2)
        return true;
    const int16_t onEntry = holder->m_nWriteState;
    TakeBranchIntentionToWrite(*holder, branchID);
    // Works as TakeCacheWriteLock does: readers already registered are waited for while the branch
    // mutex keeps new ones out, and the writer's id is noted once they are gone.
    if (holder->m_nWriteState == 1 && WaitForReaders(holder->m_pTracker->m_readLocks)) {
        holder->m_nWriteState = 2;
        holder->m_pTracker->m_nWriter = repocachewaits::CurrentThreadId();
    }
    if (holder->m_nWriteState == 2)
        return true;
    if (onEntry == 0 && holder->m_nWriteState == 1) {
        holder->m_mutexMgr.ReleaseLock();
        holder->m_nWriteState = 0;
    }
    // The database-writer lock taken on the way stays until ReleaseLocks.
    m_nFailureReason = kServerBusy;
    LogBusy("Server busy. Unable to obtain a branch write lock.", branchID);
    return false;
}

bool CRepositoryCacheLock::HasBranchReadLock(uint32_t branchID)
{
    // Only a lookup; a branch this holder has not asked for gives false and is not added to the
    // list.
    const CSCMTrackMutexMgrForBranchLocks* holder = m_branchHolders.GetCSCMTrackMutexMgrForBranchLocks(branchID);
    return holder != nullptr && holder->m_bReadHeld;
}

int16_t CRepositoryCacheLock::GetBranchWriteState(uint32_t branchID)
{
    const CSCMTrackMutexMgrForBranchLocks* holder = m_branchHolders.GetCSCMTrackMutexMgrForBranchLocks(branchID);
    return holder != nullptr ? holder->m_nWriteState : 0;
}

// ---- releases -----------------------------------------------------------------------------

void CRepositoryCacheLock::ReleaseReadLock()
{
    if (!m_bReadLockHeld)
        return;
    // The entry is removed before the time is unset, since the time identifies it.
    m_pCache->m_cacheReadLocks.DeleteLock(m_dtLockTime);
    m_bReadLockHeld = false;
    m_dtLockTime.UnsetDateTime();
}

void CRepositoryCacheLock::ReleaseWriteLock()
{
    if (m_nCacheWriteState == 0)
        return;
    // Cleared while the mutex is still owned. After the release another writer could already have
    // noted its own id, and this line would wipe it out.
    m_pCache->m_nCacheWriterThread = 0;
    m_cacheMutexHolder.ReleaseLock();
    m_nCacheWriteState = 0;
    // After a conversion the time belongs to the new read lock and is needed to remove its entry
    // later, so it is kept.
    if (!m_bReadLockHeld)
        m_dtLockTime.UnsetDateTime();
}

void CRepositoryCacheLock::ReleaseDbWriterLock()
{
    if (!m_bDbWriterLockHeld)
        return;
    m_pCache->m_nDatabaseWriterThread = 0;
    m_dbWriterMutexHolder.ReleaseLock();
    m_bDbWriterLockHeld = false;
}

void CRepositoryCacheLock::ReleaseBranchWrite(CSCMTrackMutexMgrForBranchLocks& holder)
{
    if (holder.m_nWriteState == 0)
        return;
    holder.m_pTracker->m_nWriter = 0;
    holder.m_mutexMgr.ReleaseLock();
    holder.m_nWriteState = 0;
}

void CRepositoryCacheLock::ReleaseBranchLocks()
{
    // Counts down to 1, so the unsigned index ends at 0 without wrapping, and an empty list skips
    // the loop.
    for (unsigned int i = m_branchHolders.GetCount(); i >= 1; --i) {
        CSCMTrackMutexMgrForBranchLocks* holder = m_branchHolders.GetHolderAt(i);
        if (holder == nullptr)
            continue;
        if (holder->m_bReadHeld) {
            holder->m_pTracker->m_readLocks.DeleteLock(holder->m_dtReadTime);
            holder->m_dtReadTime.UnsetDateTime();
            holder->m_bReadHeld = false;
        }
        ReleaseBranchWrite(*holder);
    }
    // Deletes the holders, so pointers obtained from BranchHolder are dead from here on. Their
    // locks have to be gone first, which the loop has seen to.
    m_branchHolders.EmptyListAndDeleteContents();
}

void CRepositoryCacheLock::ReleaseLocks()
{
    // Must run before the releases, while the scope's work is still covered by the write locks.
    if (m_pWriteScope != nullptr)
        m_pWriteScope->BeforeLocksGo();
    if (m_pCache != nullptr) {
        ReleaseBranchLocks();
        ReleaseReadLock();
        ReleaseWriteLock();
        ReleaseDbWriterLock();
    }
    // Wipes the reason, so a caller that wants to report why a request failed must read it before
    // releasing.
    m_nFailureReason = kNoFailure;
}

bool CRepositoryCacheLock::ReleaseLocksIfHeldLongerThan(int seconds)
{
    // With a limit of 60, a lock held for 45 seconds stays and one held for 60 goes. An intention
    // to write alone sets no lock time, so it is released at once whatever the limit. After true
    // the caller holds nothing and must ask for its locks again.
    if (seconds > 0 && m_dtLockTime.IsDateTimeSet()) {
        CVKDateTime now;
        now.SetWithCurrentDateTime();
        if (now.GetDifferenceInSecondsSince(m_dtLockTime) < seconds)
            return false;
    }
    ReleaseLocks();
    KRClockSleepMilliseconds(1000);
    return true;
}

// ---- conversions --------------------------------------------------------------------------

bool CRepositoryCacheLock::ConvertWriteLockToReadLock(bool alsoReleaseDbWriterLock)
{
    if (m_pCache == nullptr)
        return false;
    if (m_nCacheWriteState == 0) {
        Log(3, kCannotConvert);
        return false;
    }
    // Registered while the cache mutex is still owned: no writer comes in
    // between.
    m_dtLockTime.SetWithCurrentDateTime();
    m_bReadLockHeld = RegisterReadLock(m_pCache->m_cacheReadLocks, m_dtLockTime);
    ReleaseWriteLock();
    if (alsoReleaseDbWriterLock)
        ReleaseDbWriterLock();
    return true;
}

bool CRepositoryCacheLock::ConvertBranchWriteLockToReadLock(uint32_t branchID, bool alsoReleaseDbWriterLock)
{
    if (m_pCache == nullptr)
        return false;
    CSCMTrackMutexMgrForBranchLocks* holder = m_branchHolders.GetCSCMTrackMutexMgrForBranchLocks(branchID);
    if (holder == nullptr)
        return false;
    if (holder->m_nWriteState == 0) {
        Log(3, kCannotConvert);
        return false;
    }
    holder->m_dtReadTime.SetWithCurrentDateTime();
    holder->m_bReadHeld = RegisterReadLock(holder->m_pTracker->m_readLocks, holder->m_dtReadTime);
    // Only the branch mutex goes here. The cache read lock beneath stays, and so does the
    // database-writer lock unless the caller asked for its release.
    ReleaseBranchWrite(*holder);
    if (alsoReleaseDbWriterLock)
        ReleaseDbWriterLock();
    return true;
}

// Works on the shared lists and mutexes of the cache, not on this holder's own fields, so the
// calling holder needs no lock of its own for it and its state does not change.
bool CRepositoryCacheLock::ReleaseLocksForDeadThread(unsigned long thread)
{
    if (m_pCache == nullptr)
        return false;
    try {
        const int released = m_pCache->m_branchLockTrackers.ReleaseLocksForDeadThread(thread);
        if (released > 0)
            LogWithThread("CRepositoryCacheLock::ReleaseLocksForDeadThread - released branch write locks. pthread = ",
                          thread);
        else if (released < 0)
            LogWithThread("CRepositoryCacheLock::ReleaseLocksForDeadThread - error releasing branch locks. pthread = ",
                          thread);
        m_pCache->m_cacheReadLocks.ClearLocksForThread(thread);
        if (m_pCache->m_cacheMutex.ReleaseLockForDeadThread(thread)) {
            unsigned long writer = thread;
            // The mutex is free by now and a new writer may have noted its id, so the field is
            // cleared only if it still names the dead thread. A failed exchange overwrites writer,
            // which is why each exchange starts from a fresh copy of thread.
            m_pCache->m_nCacheWriterThread.compare_exchange_strong(writer, 0);
            LogWithThread("CRepositoryCacheLock::ReleaseLocksForDeadThread - released a write lock. pthread = ", thread);
        }
        if (m_pCache->m_dbWriterMutex.ReleaseLockForDeadThread(thread)) {
            unsigned long writer = thread;
            m_pCache->m_nDatabaseWriterThread.compare_exchange_strong(writer, 0);
            LogWithThread("CRepositoryCacheLock::ReleaseLocksForDeadThread - released a db lock. pthread =", thread);
        }
        return true;
    } catch (...) {
        // Locks freed before the exception stay free; the steps after it are not carried out.
        Log(2, "CRepositoryCacheLock::ReleaseLocksForDeadThread - exception occurred.");
        return false;
    }
}

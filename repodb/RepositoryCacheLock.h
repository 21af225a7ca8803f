// CRepositoryCacheLock: the lock holder of one repository cache operation.
// An operation makes one on its stack, asks for the locks it needs, and
// whatever is still held goes when the holder is destroyed. It keeps a
// readers-writer scheme over the whole cache and the same per branch, the
// database-writer lock, and honours the backup lock mask that refuses every
// writer. Lock order: cache lock (read, or intention to write and then
// write), the database-writer lock, then branch locks (a branch's own, then
// the global repository list's). A holder belongs to the thread that made
// it. CRepositoryCacheReadLockInd is a holder limited to the cache read lock.
//
// Time-outs (by the clock of core/KRClock): cache and branch mutexes 30000
// ms, the database-writer mutex 20000 ms; a writer waits for registered
// readers in polls of at most one second, 200 and then 100 polls, and goes
// on as soon as the last reader leaves.
#pragma once

#include "SCMTrackLocksForBranch.h"

#include "KRMutex.h"
#include "VKDateTime.h"

#include <cstdint>

class CKRString;
class CRepositoryCache;
class CRepositoryObjWriteScope;
class CVKTrackLocksByThreadIdList;

class CRepositoryCacheLock
{
public:
    // Why the last request failed.
    static constexpr uint32_t kNoFailure = 0;
    static constexpr uint32_t kServerBusy = 1;
    static constexpr uint32_t kLockedForBackup = 2;
    // The cache's database holds a write of repository files left for the
    // next load (CRepositoryDatabase::IsWriteLeftForNextLoad): its files
    // are half placed and what the cache holds may be half of it, so no
    // lock is had to read or write any of it until the mainline is loaded
    // again (logged).
    static constexpr uint32_t kWriteLeftForNextLoad = 3;

    // Binds the holder to cache (may be null: every request then fails);
    // holds nothing.
    explicit CRepositoryCacheLock(CRepositoryCache* cache);
    // ReleaseLocks.
    virtual ~CRepositoryCacheLock();
    CRepositoryCacheLock(const CRepositoryCacheLock&) = delete;
    CRepositoryCacheLock& operator=(const CRepositoryCacheLock&) = delete;

    // Each request returns true when the lock is held afterwards; on
    // failure GetFailureReason tells kServerBusy (a time-out, with a busy
    // message at level 8) or kLockedForBackup (a backup bit is set), or
    // stays unchanged for a refusal or a bookkeeping error. While a write is
    // left for the next load, every request for a lock this holder does not
    // hold yet is refused with kWriteLeftForNextLoad.

    // Registers a read lock; readers never block one another.
    bool GetCacheReadLock();
    // Owns the cache mutex: new readers and writers wait, registered
    // readers go on. Refused while this holder has the read lock.
    bool GetCacheIntentionToWriteLock();
    // The intention-to-write lock, then waits for the registered readers.
    bool GetCacheWriteLock();
    // GetCacheWriteLock, also while a write is left for the next load: for
    // the unload of the mainline, which lets it be loaded again.
    bool GetCacheWriteLockToUnload();
    // A branch read lock, with a cache read lock under it.
    bool GetBranchReadLock(uint32_t branchID);
    // A branch intention-to-write or write lock, with a cache read lock and
    // the database-writer lock under it.
    bool GetBranchIntentionToWriteLock(uint32_t branchID);
    bool GetBranchWriteLock(uint32_t branchID);
    // Owns the database-writer mutex.
    bool GetDbWriterLock();
    // Sets bit (not 0) of the cache's backup lock mask and records holder,
    // under the cache write lock (refused, reason 2, while any backup bit
    // is set). False when the bit was set already.
    bool GetDatabaseBackupLock(const CKRString& holder, uint32_t bit);
    // Clears bit of the mask and empties the recorded holder (the name given
    // is not compared), under the cache write lock taken without the backup
    // test. False without a cache, with this holder's own read lock, when
    // the write lock cannot be had (reason 1) or the bit was not set.
    bool ReleaseDatabaseBackupLock(const CKRString& holder, uint32_t bit);

    void ReleaseReadLock();
    void ReleaseWriteLock();
    void ReleaseDbWriterLock();
    void ReleaseBranchLocks();
    // Branch locks, the read lock, the write lock, the database-writer
    // lock; the failure reason back to none. A write scope opened on this
    // holder (RepositoryObjWriteScope.h) is flushed first.
    void ReleaseLocks();
    // With seconds above 0 and the lock time less than that many seconds
    // ago: nothing, false. Otherwise ReleaseLocks, a pause of one second,
    // true.
    bool ReleaseLocksIfHeldLongerThan(int seconds);
    // Turns the cache write or intention-to-write lock into a read lock
    // (registered before the mutex goes, so no writer slips in); the
    // database-writer lock too when asked. False without a write state.
    bool ConvertWriteLockToReadLock(bool alsoReleaseDbWriterLock);
    // The same for one branch.
    bool ConvertBranchWriteLockToReadLock(uint32_t branchID, bool alsoReleaseDbWriterLock);
    // Frees in the whole cache what a dead thread held: its branch write
    // locks and read locks, its cache read locks, the cache mutex and the
    // database-writer mutex when it owned them. False on an exception.
    bool ReleaseLocksForDeadThread(unsigned long thread);

    uint32_t GetFailureReason() const { return m_nFailureReason; }
    bool HasCacheReadLock() const { return m_bReadLockHeld; }
    // 0 none, 1 intention to write, 2 write.
    int16_t GetCacheWriteState() const { return m_nCacheWriteState; }
    bool HasDbWriterLock() const { return m_bDbWriterLockHeld; }
    // This holder's state on a branch: read lock registered, write state.
    bool HasBranchReadLock(uint32_t branchID);
    int16_t GetBranchWriteState(uint32_t branchID);
    const CVKDateTime& GetLockTime() const { return m_dtLockTime; }

protected:
    CRepositoryCache* m_pCache;

private:
    friend class CRepositoryObjWriteScope;

    // This holder's holder for the branch, made on first use; null (with
    // failText logged at level 2) when none can be had.
    CSCMTrackMutexMgrForBranchLocks* BranchHolder(uint32_t branchID, const char* failText);
    // Registers (this thread, time) in list; logs the failure texts.
    static bool RegisterReadLock(CVKTrackLocksByThreadIdList& list, const CVKDateTime& time);
    // Polls list once a second until it is empty or limit (100 per poll)
    // is reached, each poll ended early when the last reader leaves; true
    // when it is empty.
    static bool WaitUntilNoMoreReadLocks(const CVKTrackLocksByThreadIdList& list, unsigned int limit);
    // Waits 200 polls, then 100 more.
    static bool WaitForReaders(const CVKTrackLocksByThreadIdList& list);
    // The branch's write state back to none, its mutex released.
    static void ReleaseBranchWrite(CSCMTrackMutexMgrForBranchLocks& holder);
    // Logs text + " Thread: n" (and "  Branch: b" for a branch) at level 8,
    // with the mainline name when asked.
    void LogBusy(const char* text, bool withMainline) const;
    void LogBusy(const char* text, uint32_t branchID) const;
    // False without a cache or with this holder's own read lock; false
    // with kLockedForBackup while a backup bit is set, and (unless
    // toUnload) RefusedForLeftWrite.
    bool MayAskToWriteTheCache(bool toUnload = false);
    // True (reason kWriteLeftForNextLoad, logged) while the cache's
    // database holds a write left for the next load.
    bool RefusedForLeftWrite();
    // The cache intention-to-write and write locks without the backup test;
    // the write lock's busy message names the mainline when asked.
    bool TakeCacheIntentionToWrite();
    bool TakeCacheWriteLock(bool withMainline);
    // Takes the cache mutex for as long as it takes to register this
    // holder's read lock.
    bool RegisterCacheReadLock();
    // Owns the branch's mutex (write state 1) unless a write state is held.
    bool TakeBranchIntentionToWrite(CSCMTrackMutexMgrForBranchLocks& holder, uint32_t branchID);
    // What a branch writer needs first: no backup bit, a cache read lock
    // (or write state), the database-writer lock, and the branch's holder
    // without a read lock of its own.
    bool TakeBranchWritePrerequisites(uint32_t branchID, const char* failText,
                                      CSCMTrackMutexMgrForBranchLocks*& holder);

    bool m_bReadLockHeld = false;                     // registered in the cache's read-lock list
    CVKDateTime m_dtLockTime;                         // when the read lock or write lock was had
    int16_t m_nCacheWriteState = 0;                   // 0 none, 1 intention to write, 2 write
    bool m_bDbWriterLockHeld = false;                 // owns the database-writer mutex
    uint32_t m_nFailureReason = kNoFailure;           // of the last failed request
    CSCMTrackMutexMgrsForBranchesList m_branchHolders;  // one per branch asked for
    CKRMutexMgr m_cacheMutexHolder;                   // on the cache's cache mutex
    CKRMutexMgr m_dbWriterMutexHolder;                // on the cache's database-writer mutex
    CRepositoryObjWriteScope* m_pWriteScope = nullptr;  // opened on this holder, not owned
};

// A holder that can take only the cache read lock.
class CRepositoryCacheReadLockInd : private CRepositoryCacheLock
{
public:
    explicit CRepositoryCacheReadLockInd(CRepositoryCache* cache) : CRepositoryCacheLock(cache) {}

    using CRepositoryCacheLock::GetCacheReadLock;
    using CRepositoryCacheLock::GetFailureReason;
    using CRepositoryCacheLock::ReleaseLocks;
    using CRepositoryCacheLock::ReleaseReadLock;

    // The cache while the read lock is held, else null.
    CRepositoryCache* GetRepositoryCache() const { return HasCacheReadLock() ? m_pCache : nullptr; }
};

// Locks for data that threads of the server share: CKRMutex is a recursive
// lock that knows its owning thread and takes a time-out in milliseconds;
// CKRConditionMutex adds a signal its owner can wait for; CKRMutexMgr is a
// scoped holder that releases on destruction. Used by the request
// statistics, the user directory, the repository cache and its lock
// trackers, and the archive's merge-done signal.
//
// Time-outs are unsigned milliseconds: 0xFFFFFFFF waits for ever, 0 only
// tries. Deadlines are absolute wall-clock times, so spurious wake-ups and
// other threads' turns never extend a wait.
#pragma once

#include <pthread.h>

// The POSIX part of a mutex: an inner mutex that guards the owner and the
// count for the length of one operation, and the condition on which waiters
// for the lock sleep. Owned by the CKRMutex that holds it.
class CKRMutexOsSpecific
{
public:
    CKRMutexOsSpecific();
    virtual ~CKRMutexOsSpecific();

    CKRMutexOsSpecific(const CKRMutexOsSpecific&) = delete;
    CKRMutexOsSpecific& operator=(const CKRMutexOsSpecific&) = delete;

    pthread_mutex_t m_innerMutex;     // guards the two fields below
    pthread_cond_t m_releaseCondition;  // signalled when the lock becomes free
    pthread_t m_ownerThread;          // valid only while m_count > 0
    int m_count;                      // 0 when free
};

// Adds the condition that WaitForConditionSignal waits on.
class CKRConditionMutexOsSpecific : public CKRMutexOsSpecific
{
public:
    CKRConditionMutexOsSpecific();
    ~CKRConditionMutexOsSpecific() override;

    pthread_cond_t m_signalCondition;  // SignalCondition wakes one waiter here
};

class CKRMutex
{
public:
    CKRMutex();
    // Takes ownership of the given OS part (used by CKRConditionMutex).
    explicit CKRMutex(CKRMutexOsSpecific* osSpecific);
    // The lock must be neither held nor waited on.
    virtual ~CKRMutex();

    CKRMutex(const CKRMutex&) = delete;
    CKRMutex& operator=(const CKRMutex&) = delete;

    // True when the calling thread now holds the lock (again: re-entry by
    // the owner never waits and raises the count). False on time-out or
    // when the inner mutex cannot be taken.
    bool Lock(unsigned int timeoutMs);

    // Releases one level. False, with nothing changed, when the calling
    // thread is not the owner.
    bool Unlock();

    // Frees the lock completely when the given thread owns it (at any
    // count) and wakes one waiter; false for any other thread id.
    bool ReleaseLockForDeadThread(unsigned long threadId);

protected:
    CKRMutexOsSpecific* m_pOsSpecific;  // owned

    // Releases one level while the inner mutex is held; the caller is the
    // owner.
    static void ReleaseOneLevelLocked(CKRMutexOsSpecific& os);
};

class CKRConditionMutex : public CKRMutex
{
public:
    CKRConditionMutex();
    ~CKRConditionMutex() override;

    // The caller must hold the mutex. Releases one level, waits for
    // SignalCondition up to the time-out, then locks again (for ever).
    // True when a signal ended the wait; false on time-out, when the caller
    // did not hold the mutex (nothing waited) or re-locking failed.
    bool WaitForConditionSignal(unsigned int timeoutMs);

    // Wakes one thread waiting in WaitForConditionSignal; a signal with no
    // waiter is lost. Needs no lock held. False only when the inner mutex
    // cannot be taken.
    bool SignalCondition();

private:
    CKRConditionMutexOsSpecific& Os();
};

// Scoped holder: holds at most one level of its mutex and releases it on
// destruction. The mutex is not owned and must outlive the holder.
class CKRMutexMgr
{
public:
    CKRMutexMgr(CKRMutex* mutex, bool logExceptions);
    virtual ~CKRMutexMgr();

    CKRMutexMgr(const CKRMutexMgr&) = delete;
    CKRMutexMgr& operator=(const CKRMutexMgr&) = delete;

    // True when this holder holds the mutex: at once when it already does
    // (no second level), else after Lock with the time-out. False without a
    // mutex, on time-out, or when something threw (logged when asked).
    bool GetLock(unsigned int timeoutMs);

    // Releases the one level this holder took, if any.
    void ReleaseLock();

    // Switching to another mutex first releases a held one.
    void SpecifyMutex(CKRMutex* mutex);

private:
    CKRMutex* m_pMutex;     // not owned; may be null
    bool m_bHeld;           // this holder holds one level
    bool m_bLogExceptions;  // log an exception from Lock
};

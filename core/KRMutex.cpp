/*
 * Builds a recursive lock that knows its owner out of a plain pthread mutex, a count and a
 * condition. The inner mutex is taken just to read or change owner and count, so a thread that
 * holds the lock runs its own work without it. Waiters sleep on the release condition, which gives
 * the inner mutex up meanwhile, and recheck the count when woken. The condition variant adds a
 * second condition under the same inner mutex, and the scoped holder remembers whether it has a
 * level to give back.
 */
#include "KRMutex.h"

#include "KRLogFront.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr unsigned int kWaitForever = 0xFFFFFFFFu;

// Absolute wall-clock deadline timeoutMs from now, computed once per wait.
timespec DeadlineFromNow(unsigned int timeoutMs)
{
    // The conditions are initialised with default attributes and so measure time on the real-time
    // clock, the one gettimeofday reads.
    timeval now{};
    gettimeofday(&now, nullptr);
    long long nanos = static_cast<long long>(now.tv_usec) * 1000 +
                      static_cast<long long>(timeoutMs % 1000) * 1000000;
    timespec deadline{};
    // Carries whole seconds out of nanos, because pthread_cond_timedwait rejects a tv_nsec of
    // 1000000000 or more. With tv_usec 900000 and a time-out of 2500, nanos is 1400000000: tv_sec
    // grows by 2 + 1 and tv_nsec is 400000000.
    deadline.tv_sec = now.tv_sec + timeoutMs / 1000 + nanos / 1000000000;
    deadline.tv_nsec = nanos % 1000000000;
    return deadline;
}

// Waits on the condition (the inner mutex held) for ever or to the deadline.
// Returns the wait's result: 0, ETIMEDOUT or another error.
int WaitOn(pthread_cond_t& condition, pthread_mutex_t& mutex, unsigned int timeoutMs,
           const timespec& deadline)
{
    if (timeoutMs == kWaitForever)
        return pthread_cond_wait(&condition, &mutex);
    return pthread_cond_timedwait(&condition, &mutex, &deadline);
}

bool IsOwner(const CKRMutexOsSpecific& os)
{
    // The count is tested first because a free lock has no meaningful owner; pthread_t() is no
    // reserved "nobody" value. Call with the inner mutex held.
    return os.m_count > 0 && pthread_equal(os.m_ownerThread, pthread_self());
}

}  // namespace

CKRMutexOsSpecific::CKRMutexOsSpecific() : m_ownerThread(), m_count(0)
{
    pthread_mutex_init(&m_innerMutex, nullptr);
    pthread_cond_init(&m_releaseCondition, nullptr);
}

CKRMutexOsSpecific::~CKRMutexOsSpecific()
{
    pthread_cond_destroy(&m_releaseCondition);
    pthread_mutex_destroy(&m_innerMutex);
}

CKRConditionMutexOsSpecific::CKRConditionMutexOsSpecific()
{
    pthread_cond_init(&m_signalCondition, nullptr);
}

CKRConditionMutexOsSpecific::~CKRConditionMutexOsSpecific()
{
    pthread_cond_destroy(&m_signalCondition);
}

CKRMutex::CKRMutex() : m_pOsSpecific(new CKRMutexOsSpecific) {}

CKRMutex::CKRMutex(CKRMutexOsSpecific* osSpecific) : m_pOsSpecific(osSpecific) {}

CKRMutex::~CKRMutex()
{
    delete m_pOsSpecific;
}

bool CKRMutex::Lock(unsigned int timeoutMs)
{
    CKRMutexOsSpecific& os = *m_pOsSpecific;
    if (pthread_mutex_lock(&os.m_innerMutex) != 0)
        return false;
    // Re-entry must come before the wait: an owner that slept here would wait for itself.
    if (IsOwner(os)) {
        ++os.m_count;
        pthread_mutex_unlock(&os.m_innerMutex);
        return true;
    }
    const timespec deadline = timeoutMs == kWaitForever ? timespec{} : DeadlineFromNow(timeoutMs);
    int waitResult = 0;
    // A wake-up is no grant: it may be spurious, or another thread may have taken the lock first,
    // hence the loop. A time-out of 0 skips it and fails below if the count is above 0.
    while (os.m_count > 0 && timeoutMs != 0) {
        waitResult = WaitOn(os.m_releaseCondition, os.m_innerMutex, timeoutMs, deadline);
        if (waitResult != 0)
            break;
    }
    bool granted = false;
    if (os.m_count == 0 && waitResult == 0) {
        os.m_ownerThread = pthread_self();
        os.m_count = 1;
        granted = true;
    }
    pthread_mutex_unlock(&os.m_innerMutex);
    return granted;
}

void CKRMutex::ReleaseOneLevelLocked(CKRMutexOsSpecific& os)
{
    if (--os.m_count == 0) {
        os.m_ownerThread = pthread_t();
        // One waiter is enough, since one thread at most can take the lock. Ownership is not
        // handed over; the woken thread still has to find the count at 0.
        pthread_cond_signal(&os.m_releaseCondition);
    }
}

bool CKRMutex::Unlock()
{
    CKRMutexOsSpecific& os = *m_pOsSpecific;
    if (pthread_mutex_lock(&os.m_innerMutex) != 0)
        return false;
    const bool owner = IsOwner(os);
    if (owner)
        ReleaseOneLevelLocked(os);
    pthread_mutex_unlock(&os.m_innerMutex);
    return owner;
}

bool CKRMutex::ReleaseLockForDeadThread(unsigned long threadId)
{
    CKRMutexOsSpecific& os = *m_pOsSpecific;
    if (pthread_mutex_lock(&os.m_innerMutex) != 0)
        return false;
    const bool owned = os.m_count > 0 && pthread_equal(os.m_ownerThread, static_cast<pthread_t>(threadId));
    if (owned) {
        // Drops the remaining levels at once: a count of 3 becomes 1, and the release below makes
        // it 0 and signals.
        os.m_count = 1;
        ReleaseOneLevelLocked(os);
    }
    pthread_mutex_unlock(&os.m_innerMutex);
    return owned;
}

CKRConditionMutex::CKRConditionMutex() : CKRMutex(new CKRConditionMutexOsSpecific) {}

CKRConditionMutex::~CKRConditionMutex() = default;

CKRConditionMutexOsSpecific& CKRConditionMutex::Os()
{
    // The cast holds because the one constructor of CKRConditionMutex installs this derived type.
    return static_cast<CKRConditionMutexOsSpecific&>(*m_pOsSpecific);
}

bool CKRConditionMutex::WaitForConditionSignal(unsigned int timeoutMs)
{
    CKRConditionMutexOsSpecific& os = Os();
    if (pthread_mutex_lock(&os.m_innerMutex) != 0)
        return false;
    if (!IsOwner(os)) {
        pthread_mutex_unlock(&os.m_innerMutex);
        return false;
    }
    // Releasing and starting to wait under the one inner mutex means a
    // SignalCondition sent after the release cannot be lost.
    ReleaseOneLevelLocked(os);
    const timespec deadline = timeoutMs == kWaitForever ? timespec{} : DeadlineFromNow(timeoutMs);
    const bool signalled = WaitOn(os.m_signalCondition, os.m_innerMutex, timeoutMs, deadline) == 0;
    pthread_mutex_unlock(&os.m_innerMutex);
    // Lock takes the inner mutex itself, so it must be unlocked before this call or the thread
    // would block on itself. The level given up above is regained even after a time-out, so the
    // caller's Unlock calls still balance.
    if (!Lock(kWaitForever))
        return false;
    return signalled;
}

bool CKRConditionMutex::SignalCondition()
{
    CKRConditionMutexOsSpecific& os = Os();
    if (pthread_mutex_lock(&os.m_innerMutex) != 0)
        return false;
    pthread_cond_signal(&os.m_signalCondition);
    pthread_mutex_unlock(&os.m_innerMutex);
    return true;
}

CKRMutexMgr::CKRMutexMgr(CKRMutex* mutex, bool logExceptions)
    : m_pMutex(mutex), m_bHeld(false), m_bLogExceptions(logExceptions)
{
}

CKRMutexMgr::~CKRMutexMgr()
{
    ReleaseLock();
}

bool CKRMutexMgr::GetLock(unsigned int timeoutMs)
{
    if (m_pMutex == nullptr)
        return false;
    if (m_bHeld)
        return true;
    try {
        m_bHeld = m_pMutex->Lock(timeoutMs);
        return m_bHeld;
    } catch (...) {
        if (m_bLogExceptions)
            LogMessageForException(2, "CKRMutexMgr::GetLock", 0, nullptr, nullptr);
        return false;
    }
}

void CKRMutexMgr::ReleaseLock()
{
    // Unlock refuses a thread that is not the owner, so the release has to run on the thread that
    // called GetLock.
    if (m_bHeld && m_pMutex != nullptr)
        m_pMutex->Unlock();
    m_bHeld = false;
}

void CKRMutexMgr::SpecifyMutex(CKRMutex* mutex)
{
    // Naming the same mutex again keeps a held level instead of dropping it.
    if (mutex == m_pMutex)
        return;
    // Must precede the pointer change; otherwise the unlock would go to the new mutex and the old
    // one would stay locked.
    ReleaseLock();
    m_pMutex = mutex;
}

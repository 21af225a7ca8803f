/*
 * Keeps a list of registered read locks, each a thread id and a time, which several threads change
 * while writers wait for it to empty. Guarded or a ListGuard holds m_mutex for a whole operation;
 * the helpers FindOwnEntry, RemoveAndDelete and DeleteTimedOutLocks take no lock themselves and
 * count on that. After an insertion or removal PublishCount copies the count into an atomic and,
 * at zero, wakes WaitUntilEmpty, which therefore needs no list mutex.
 */
#include "VKTrackLocksByThreadId.h"

#include "RepositoryCacheWaits.h"

#include "KRClockWait.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRString.h"

#include <memory>

namespace
{
constexpr unsigned int kListMutexTimeoutMs = 5000;
constexpr unsigned int kGrowEntries = 10;
constexpr unsigned int kKeepBytesWhenEmpty = 200;

// Holds the list's mutex for one operation; logs when it cannot be had.
class ListGuard
{
public:
    explicit ListGuard(CKRMutex& mutex) : m_holder(&mutex, true)
    {
        m_bHeld = repocachewaits::LockWithin(m_holder, kListMutexTimeoutMs);
        if (!m_bHeld)
            LogMessage(2, "Could not get lock on TrackLocksByThreadIdList mutex.", 0, nullptr, nullptr);
    }
    bool Held() const { return m_bHeld; }

private:
    CKRMutexMgr m_holder;  // released when the guard goes
    bool m_bHeld = false;  // the mutex was had
};

void LogException(const char* name)
{
    LogMessageForException(1, name, 0, nullptr, nullptr);
}
}  // namespace

CVKTrackLocksByThreadId::CVKTrackLocksByThreadId(const CVKDateTime& obtained)
    : CVKTrackLocksByThreadId(obtained, repocachewaits::CurrentThreadId())
{
}

CVKTrackLocksByThreadId::CVKTrackLocksByThreadId(const CVKDateTime& obtained, unsigned long thread)
    : m_nThread(thread), m_dtObtained(obtained)
{
}

CVKTrackLocksByThreadId::~CVKTrackLocksByThreadId() = default;

CVKTrackLocksByThreadIdList::CVKTrackLocksByThreadIdList() = default;

CVKTrackLocksByThreadIdList::~CVKTrackLocksByThreadIdList()
{
    EmptyListAndDeleteContents();
}

void CVKTrackLocksByThreadIdList::AdjustStorage(int deltaItems, int)
{
    // The sum is signed so that a negative delta subtracts. With 8-byte items and no storage, the
    // first insertion needs 8 bytes and reserves (1 + 10) * 8 = 88; the 12th needs 96 and reserves
    // 176.
    const uint64_t newCount = static_cast<int64_t>(m_count) + deltaItems;
    const uint64_t newBytes = newCount * m_itemSize;
    if (newBytes > m_allocatedSize) {
        const uint64_t want = (newCount + kGrowEntries) * m_itemSize;
        // The allocation call takes an unsigned int, so a larger size would be cut to a small one;
        // throwing stops the change before the count moves.
        if (want > UINT32_MAX)
            throw 1;
        InternalAdjustAllocation(0, static_cast<unsigned int>(want));
    } else if (deltaItems < 0 && newCount == 0 && m_allocatedSize > kKeepBytesWhenEmpty) {
        InternalAdjustAllocation(0, 0);
    }
    SetCountAfterChange(deltaItems);
}

CVKTrackLocksByThreadId* CVKTrackLocksByThreadIdList::GetLockAt(unsigned int index) const
{
    CVKTrackLocksByThreadId* entry = nullptr;
    return FetchItemAt(index, &entry) ? entry : nullptr;
}

void CVKTrackLocksByThreadIdList::RemoveAndDelete(unsigned int index)
{
    CVKTrackLocksByThreadId* entry = GetLockAt(index);
    RemoveItemsAt(1, index);
    delete entry;
    PublishCount();
}

void CVKTrackLocksByThreadIdList::PublishCount()
{
    // Runs with the list's mutex held, so m_emptiedMutex is taken inside m_mutex; WaitUntilEmpty
    // takes m_emptiedMutex alone, which rules out a circular wait between the two.
    m_nLockCount.store(GetCount());
    if (m_nLockCount.load() != 0)
        return;
    // Under the waiters' mutex, so that one between its look at the count
    // and its wait cannot miss the notification.
    const std::lock_guard<std::mutex> guard(m_emptiedMutex);
    m_emptied.notify_all();
}

bool CVKTrackLocksByThreadIdList::WaitUntilEmpty(unsigned int milliseconds) const
{
    // True tells that the count was 0 when looked at; a new reader may register right afterwards.
    std::unique_lock<std::mutex> lock(m_emptiedMutex);
    return KRClockSleepUntilMilliseconds(milliseconds, m_emptied, lock, [this] { return GetLockCount() == 0; });
}

// Runs body under the list's mutex; failure when the mutex cannot be had or
// body throws (logged under name).
template <class Result, class Body>
Result CVKTrackLocksByThreadIdList::Guarded(const char* name, Result failure, Body body)
{
    try {
        ListGuard guard(m_mutex);
        return guard.Held() ? body() : failure;
    } catch (...) {
        // The guard has gone by now, so the mutex is free again while the log is written. Callers
        // get the same failure value for a missing mutex and for an exception.
        LogException(name);
        return failure;
    }
}

unsigned int CVKTrackLocksByThreadIdList::FindOwnEntry(const CVKDateTime* time) const
{
    const unsigned long self = repocachewaits::CurrentThreadId();
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        const CVKTrackLocksByThreadId* entry = GetLockAt(i);
        if (entry != nullptr && entry->m_nThread == self && (time == nullptr || entry->m_dtObtained == *time))
            return i;
    }
    return 0;
}

bool CVKTrackLocksByThreadIdList::AddLock(const CVKDateTime& time)
{
    return Guarded("CVKTrackLocksByThreadIdList::AddLock", false, [&] {
        auto entry = std::make_unique<CVKTrackLocksByThreadId>(time);
        CVKTrackLocksByThreadId* pointer = entry.get();
        if (InsertItemsAt(1, kLastIndex, &pointer) == 0)
            return false;
        // Ownership passes to the list only once the pointer is stored; on a refused insertion or
        // an exception the unique_ptr deletes the entry. Equal entries are not merged, so a lock
        // added twice takes two DeleteLock calls.
        entry.release();
        PublishCount();
        return true;
    });
}

bool CVKTrackLocksByThreadIdList::DeleteLock(const CVKDateTime& time)
{
    return Guarded("CVKTrackLocksByThreadIdList::DeleteLock", false, [&] {
        const unsigned int index = FindOwnEntry(&time);
        if (index != 0)
            RemoveAndDelete(index);
        return index != 0;
    });
}

void CVKTrackLocksByThreadIdList::ClearLocksForThread(unsigned long thread)
{
    Guarded("CVKTrackLocksByThreadIdList::ClearLocksForThread", false, [&] {
        // Walking from the last entry keeps the smaller indexes valid after a removal: with
        // holders 7, 9, 7 and thread 7, index 3 goes, 2 stays and 1 goes. Null entries are swept
        // out too.
        for (unsigned int i = GetCount(); i >= 1; --i) {
            const CVKTrackLocksByThreadId* entry = GetLockAt(i);
            if (entry == nullptr || entry->m_nThread == thread)
                RemoveAndDelete(i);
        }
        return true;
    });
}

bool CVKTrackLocksByThreadIdList::CurrentThreadHasReadLock()
{
    return Guarded("CVKTrackLocksByThreadIdList::CurrentThreadHasReadLock", false,
                   [&] { return FindOwnEntry(nullptr) != 0; });
}

void CVKTrackLocksByThreadIdList::CleanUpInvalidLocks(unsigned long thread)
{
    Guarded("CVKTrackLocksByThreadIdList::CleanUpInvalidLocks", false, [&] {
        if (GetCount() != 0)
            DeleteTimedOutLocks();
        if (GetCount() != 0)
            DeleteInvalidThreadLocks(thread);
        return true;
    });
}

void CVKTrackLocksByThreadIdList::DeleteTimedOutLocks()
{
    CVKDateTime cutoff;
    cutoff.SetWithCurrentDateTime();
    // Age alone decides, even if the holder still runs. At 12:00:20 the cutoff is 12:00:05: an
    // entry of 12:00:04 goes, one of exactly 12:00:05 stays.
    cutoff.IncrementBySeconds(-kExpirySeconds);
    const unsigned long self = repocachewaits::CurrentThreadId();
    for (unsigned int i = GetCount(); i >= 1; --i) {
        const CVKTrackLocksByThreadId* entry = GetLockAt(i);
        if (entry == nullptr || !(entry->m_dtObtained < cutoff))
            continue;
        CKRString text;
        text.SafeFormat("Thread %lu deleted expired read lock from thread %lu.", self, entry->m_nThread);
        LogMessage(4, text.GetSafeStringPtr(), 0, nullptr, nullptr);
        RemoveAndDelete(i);
    }
}

void CVKTrackLocksByThreadIdList::DeleteInvalidThreadLocks(unsigned long) {}

void CVKTrackLocksByThreadIdList::CloneContents(CVKTrackLocksByThreadIdList& other)
{
    try {
        // This list's mutex stays held for the whole copy, the other's only for each append, so
        // other threads' entries can land between the copies. An exception ends the copying
        // silently and leaves the copies already appended.
        ListGuard guard(m_mutex);
        if (!guard.Held())
            return;
        for (unsigned int i = 1; i <= GetCount(); ++i) {
            const CVKTrackLocksByThreadId* entry = GetLockAt(i);
            if (entry == nullptr)
                continue;
            // The holder's id is passed explicitly; the one-argument constructor would record the
            // cloning thread instead.
            auto copy = std::make_unique<CVKTrackLocksByThreadId>(entry->m_dtObtained, entry->m_nThread);
            CVKTrackLocksByThreadId* pointer = copy.get();
            // The other list's own mutex guards its side.
            ListGuard otherGuard(other.m_mutex);
            if (otherGuard.Held() && other.InsertItemsAt(1, kLastIndex, &pointer) != 0) {
                copy.release();
                other.PublishCount();
            }
        }
    } catch (...) {
    }
}

void CVKTrackLocksByThreadIdList::EmptyListAndDeleteContents()
{
    Guarded("CVKTrackLocksByThreadIdList::EmptyListAndDeleteContents", false, [&] {
        for (unsigned int i = GetCount(); i >= 1; --i)
            RemoveAndDelete(i);
        return true;
    });
}

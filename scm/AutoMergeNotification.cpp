/*
 * Carries a merge request from a requester to the thread that answers it, and the status back. The
 * list owns the queued notifications, while the done-signal they name is shared and lives until
 * its last owner lets go. The requester must hold the signal's lock from before queueing until
 * WaitForMergeStatus gives it up, so that an answer cannot slip in between the check of the status
 * and the wait.
 */
#include "AutoMergeNotification.h"

#include "OwnedListForm.h"
#include "SCMOwnedList.h"

#include <chrono>
#include <new>

namespace
{

constexpr unsigned int kWaitForever = 0xFFFFFFFF;

} // namespace

// --- CAutoMergeDoneNotificationMutex ---

CAutoMergeDoneNotificationMutex::CAutoMergeDoneNotificationMutex() = default;
CAutoMergeDoneNotificationMutex::~CAutoMergeDoneNotificationMutex() = default;

CAutoMergeDoneNotificationMutex::enumSCMAutoMergeStatus CAutoMergeDoneNotificationMutex::GetMergeStatus()
{
    // WaitForMergeStatus calls this with the lock already held, so the lock must let its owner
    // enter again; the Unlock here undoes only this inner Lock.
    Lock(kWaitForever);
    const enumSCMAutoMergeStatus status = m_eMergeStatus;
    Unlock();
    return status;
}

void CAutoMergeDoneNotificationMutex::SetMergeStatusAndSignal(enumSCMAutoMergeStatus status)
{
    Lock(kWaitForever);
    // Stored before the signal: a waiter woken earlier would read 0 and wait again.
    m_eMergeStatus = status;
    Unlock();
    SignalCondition();
}

CAutoMergeDoneNotificationMutex::enumSCMAutoMergeStatus
CAutoMergeDoneNotificationMutex::WaitForMergeStatus(unsigned int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // One fixed deadline covers all the waits, so early wake-ups do not stretch the total. For
    // 0xFFFFFFFF it is computed but not consulted.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (GetMergeStatus() == eSCMAutoMergeNoResult)
    {
        unsigned int wait = kWaitForever;
        if (timeoutMs != kWaitForever)
        {
            // Rounded up, so that 0.4 ms left waits 1 ms; cutting it to 0 would end the loop
            // before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            wait = static_cast<unsigned int>(left);
        }
        // A false answer before the deadline means the caller did not hold
        // the lock: there is nothing to wait on.
        if (!WaitForConditionSignal(wait) && (timeoutMs == kWaitForever || Clock::now() < deadline))
            break;
    }
    // Read afresh, so a status stored just as the time ran out is still returned.
    return GetMergeStatus();
}

// --- CStartAutoMergeNotification ---

CStartAutoMergeNotification::CStartAutoMergeNotification() = default;
CStartAutoMergeNotification::~CStartAutoMergeNotification() = default;

CStartAutoMergeNotification::CStartAutoMergeNotification(const DoneSignal& done, const CKRString& first,
                                                         const CKRString& second, const CKRString& third,
                                                         const CKRString& result, const CKRString& charset)
{
    SetMergeNotificationInfo(done, first, second, third, result, charset);
}

CStartAutoMergeNotification::CStartAutoMergeNotification(const DoneSignal& done, const CKRString& first,
                                                         const CKRString& second, const CKRString& third)
{
    SetMergeNotificationInfo(done, first, second, third);
}

void CStartAutoMergeNotification::SetMergeNotificationInfo(const DoneSignal& done, const CKRString& first,
                                                           const CKRString& second, const CKRString& third,
                                                           const CKRString& result, const CKRString& charset)
{
    m_pDoneSignal = done;
    m_strFirstFile = first;
    m_strSecondFile = second;
    m_strThirdFile = third;
    m_strResultFile = result;
    m_strCharset = charset;
}

void CStartAutoMergeNotification::SetMergeNotificationInfo(const DoneSignal& done, const CKRString& first,
                                                           const CKRString& second, const CKRString& third)
{
    // On a reused notification this clears an earlier result file and character set.
    SetMergeNotificationInfo(done, first, second, third, CKRString(), CKRString());
}

void CStartAutoMergeNotification::GetMergeNotificationInfo(DoneSignal& done, CKRString& first, CKRString& second,
                                                           CKRString& third, CKRString& result,
                                                           CKRString& charset) const
{
    done = m_pDoneSignal;
    first = m_strFirstFile;
    second = m_strSecondFile;
    third = m_strThirdFile;
    result = m_strResultFile;
    charset = m_strCharset;
}

CStartAutoMergeNotification* CStartAutoMergeNotification::Clone() const
{
    // Null when the object cannot be allocated. An answer through either the clone or the original
    // reaches the same requester.
    return new (std::nothrow) CStartAutoMergeNotification(m_pDoneSignal, m_strFirstFile, m_strSecondFile,
                                                          m_strThirdFile, m_strResultFile, m_strCharset);
}

// --- CStartAutoMergeNotificationList ---

CStartAutoMergeNotificationList::~CStartAutoMergeNotificationList()
{
    EmptyListAndDeleteContents();
}

bool CStartAutoMergeNotificationList::AddNewNotificationToList(CStartAutoMergeNotification* notification)
{
    // On false the notification stays with the caller, who must delete it.
    return records::AppendItem(*this, notification);
}

CStartAutoMergeNotification* CStartAutoMergeNotificationList::GetNotificationAt(unsigned long index) const
{
    // Where unsigned long has 64 bits, the cast would cut 0x100000001 to 1 and answer the first
    // notification.
    if (index > 0xFFFFFFFFul)
        return nullptr;
    return SCMOwnedList::At<CStartAutoMergeNotification>(*this, static_cast<unsigned int>(index));
}

void CStartAutoMergeNotificationList::EmptyListAndDeleteContents()
{
    // Deleting a notification stores no status, so a requester still waiting for it is not woken
    // by this.
    SCMOwnedList::DeleteAll<CStartAutoMergeNotification>(*this);
}

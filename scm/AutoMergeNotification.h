// The hand-over of an automatic merge to the repository cache's maintenance
// thread, used when the archive storage merges file versions with an
// external merge tool: the requester queues a CStartAutoMergeNotification
// (the three files, the result file and the character set) in a
// CStartAutoMergeNotificationList and waits on the notification's
// CAutoMergeDoneNotificationMutex until the maintenance thread reports the
// merge status there.
//
// The hand-over, as the requester performs it:
//   auto done = std::make_shared<CAutoMergeDoneNotificationMutex>();
//   done->Lock(0xFFFFFFFF);
//   queue(new CStartAutoMergeNotification(done, first, second, third, result, charset));
//   wake the maintenance thread;
//   status = done->WaitForMergeStatus(300000);   // 0: no answer in time
//   done->Unlock();
// and the maintenance thread, for a notification it took from the queue:
//   notification->GetDoneSignal()->SetMergeStatusAndSignal(status);
//
// Choices made here:
// - The done-signal is owned jointly (std::shared_ptr) by the requester
//   and every notification that names it, so an answer that comes after
//   the requester's wait has ended still reaches a live object.
// - WaitForMergeStatus waits for a stored status, not for a wake-up: a
//   spurious wake-up does not end the wait, and a status stored before the
//   wait began is seen.
#pragma once

#include "KRMutex.h"
#include "KRString.h"
#include "LArray.h"

#include <memory>

class CAutoMergeDoneNotificationMutex : public CKRConditionMutex
{
public:
    enum enumSCMAutoMergeStatus : int
    {
        eSCMAutoMergeNoResult = 0,   // not answered (in time)
        eSCMAutoMergeSucceeded = 1,
        eSCMAutoMergeFailed = 2,     // the merge ended with a merge failure
        eSCMAutoMergeNotDone = 3     // the external tool did not merge: merge here instead
        // any other value: an error of the external tool
    };

    // Status 0.
    CAutoMergeDoneNotificationMutex();
    ~CAutoMergeDoneNotificationMutex() override;

    // The status, read under the object's own lock.
    enumSCMAutoMergeStatus GetMergeStatus();
    // Stores the status under the object's own lock, then wakes the waiter.
    void SetMergeStatusAndSignal(enumSCMAutoMergeStatus status);
    // The requester's wait. The caller holds the lock (once); it is given
    // up while waiting and held again on return. Waits until a status
    // other than 0 is stored or timeoutMs milliseconds have passed
    // (0xFFFFFFFF: without limit) and returns the status, 0 when none came.
    enumSCMAutoMergeStatus WaitForMergeStatus(unsigned int timeoutMs);

private:
    enumSCMAutoMergeStatus m_eMergeStatus = eSCMAutoMergeNoResult;  // guarded by the lock
};

class CStartAutoMergeNotification
{
public:
    using DoneSignal = std::shared_ptr<CAutoMergeDoneNotificationMutex>;

    // No done-signal, five empty texts.
    CStartAutoMergeNotification();
    // The done-signal, the three files of the merge (in the order the
    // requester's own merge program takes them), the result file and the
    // character set of the files.
    CStartAutoMergeNotification(const DoneSignal& done, const CKRString& first, const CKRString& second,
                                const CKRString& third, const CKRString& result, const CKRString& charset);
    // The same with an empty result file and character set.
    CStartAutoMergeNotification(const DoneSignal& done, const CKRString& first, const CKRString& second,
                                const CKRString& third);
    virtual ~CStartAutoMergeNotification();
    CStartAutoMergeNotification(const CStartAutoMergeNotification&) = delete;
    CStartAutoMergeNotification& operator=(const CStartAutoMergeNotification&) = delete;

    void SetMergeNotificationInfo(const DoneSignal& done, const CKRString& first, const CKRString& second,
                                  const CKRString& third, const CKRString& result, const CKRString& charset);
    void SetMergeNotificationInfo(const DoneSignal& done, const CKRString& first, const CKRString& second,
                                  const CKRString& third);
    void GetMergeNotificationInfo(DoneSignal& done, CKRString& first, CKRString& second, CKRString& third,
                                  CKRString& result, CKRString& charset) const;
    const DoneSignal& GetDoneSignal() const { return m_pDoneSignal; }

    // A new notification (the caller owns it) naming the same done-signal
    // (the same object) with copies of the five texts.
    CStartAutoMergeNotification* Clone() const;

private:
    DoneSignal m_pDoneSignal;  // shared with the requester
    CKRString m_strFirstFile;
    CKRString m_strSecondFile;
    CKRString m_strThirdFile;
    CKRString m_strResultFile;  // empty in one of the requester's modes
    CKRString m_strCharset;     // such as "Cp1252"
};

// The queue of notifications in insertion order, 1-based; owns them.
class CStartAutoMergeNotificationList : public LList
{
public:
    CStartAutoMergeNotificationList() = default;
    ~CStartAutoMergeNotificationList() override;
    CStartAutoMergeNotificationList(const CStartAutoMergeNotificationList&) = delete;
    CStartAutoMergeNotificationList& operator=(const CStartAutoMergeNotificationList&) = delete;

    // Appends notification (null too); the list owns it when true.
    bool AddNewNotificationToList(CStartAutoMergeNotification* notification);
    // Null outside 1..count.
    CStartAutoMergeNotification* GetNotificationAt(unsigned long index) const;
    // Deletes every notification; the list is empty afterwards.
    void EmptyListAndDeleteContents();
};

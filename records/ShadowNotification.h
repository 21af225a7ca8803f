// Shadow notifications tell the process that keeps shadow folders up to
// date that something under a repository path of a branch changed.
// CShadowNotificationList queues them and folds a repeated type-2
// notification of the same path into the queued one.
//
// Implementer's choice: the list reader treats a count that cannot fit in
// the remaining bytes as damage (a strict buffer throws, else false).
#pragma once

#include <cstdint>

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKGrowList.h"

enum eShadowNotification : int16_t {
    kShadowNotificationNone = 0,
    kShadowNotificationPathChanged = 2,
    kShadowNotificationRenamed = 11,
};

class CShadowNotification
{
public:
    CShadowNotification() = default;
    CShadowNotification(const CShadowNotification& other) = default;
    CShadowNotification& operator=(const CShadowNotification& other) = default;
    // Counter 0.
    CShadowNotification(int16_t type, const CKRString& path, uint32_t cacheID, uint32_t branchID,
                        uint8_t caseSensitive, const CKRString& detail);
    virtual ~CShadowNotification() = default;

    // type (i16), cache id, branch id (u32), case flag (byte), path,
    // detail (strings), counter (u16).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A copy through the stored form; the caller owns it.
    CShadowNotification* Clone() const;

    int16_t m_nType = 0;                 // eShadowNotification
    uint32_t m_nCacheID = 0xFFFFFFFF;    // id given by the repository cache
    uint32_t m_nBranchID = 0xFFFFFFFF;   // branch of the path
    uint8_t m_bCaseSensitive = 0;        // paths compare exactly when set
    CKRString m_strPath;                 // repository path
    CKRString m_strDetail;               // e.g. the new name of a renamed file
    uint16_t m_nCounter = 0;             // reset when a repeat is folded in
};

class CShadowNotificationList : public CVKGrowList
{
public:
    CShadowNotificationList() = default;
    ~CShadowNotificationList() override;
    CShadowNotificationList(const CShadowNotificationList&) = delete;
    CShadowNotificationList& operator=(const CShadowNotificationList&) = delete;

    void EmptyListAndDeleteContents();
    // Folds a type-2 repeat into the queued one (deleting it), else appends.
    // Takes ownership when it returns true.
    bool AddNewNotificationToList(CShadowNotification* notification);
    bool AddNewNotificationToList(int16_t type, const CKRString& path, uint32_t cacheID, uint32_t branchID,
                                  uint8_t caseSensitive, const CKRString& detail);
    // Copies of the other list's notifications, added in order.
    void AddNewNotificationsToList(const CShadowNotificationList& other);
    // The notification at a 1-based index, or null.
    CShadowNotification* GetNotificationAt(uint32_t index) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Adds what it reads; -1 gives false.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    static bool WriteListToReqBuffer(const CShadowNotificationList* list, CKRReqBuffer& buffer);
};

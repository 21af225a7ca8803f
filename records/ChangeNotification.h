// Change notifications: one stored record (entity type and record id)
// changed in a certain way. CChangeNotificationList coalesces a new
// notification with one already queued for the same record, so a burst of
// changes leaves one notification per record describing the net effect.
// CFolderChangeNotification is the variant for records of type 'fold' with
// four extra values and merge rules of its own. Each list item is stored
// behind its record type as a tag, so the reader rebuilds the right class.
#pragma once

#include <cstdint>

#include "KRReqBuffer.h"
#include "LArray.h"

// Record type of folders ('fold').
constexpr uint32_t kFolderRecordType = 0x666F6C64;

class CChangeNotification
{
public:
    CChangeNotification() = default;
    CChangeNotification(uint32_t recordID, uint32_t recordType, int16_t action, uint32_t furtherID);
    virtual ~CChangeNotification() = default;

    // All four members equal.
    virtual bool operator==(const CChangeNotification& other) const;
    // record id (u32), record type (u32), action (i16), further id (u32).
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A copy of the same class through the stored form; the caller owns it.
    virtual CChangeNotification* Clone() const;
    // Folds other into this one when the rules allow; never for this class.
    virtual bool Merge(const CChangeNotification& other);

    void SetNotificationInfo(uint32_t recordID, uint32_t recordType, int16_t action, uint32_t furtherID);
    bool DoTypeAndRecordIdMatch(const CChangeNotification& other) const;

    uint32_t m_nRecordID = 0xFFFFFFFF;   // the record that changed
    uint32_t m_nRecordType = 0;          // its four-character entity type
    int16_t m_nAction = 0;               // what happened
    uint32_t m_nFurtherID = 0xFFFFFFFF;  // carried
};

class CFolderChangeNotification : public CChangeNotification
{
public:
    CFolderChangeNotification() = default;
    // The further id is always all ones.
    CFolderChangeNotification(uint32_t recordID, uint32_t recordType, int16_t action, uint32_t value1,
                              uint32_t value2, uint32_t value3, uint32_t value4);

    // The base comparison, and other is a folder with the same four values.
    bool operator==(const CChangeNotification& other) const override;
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CChangeNotification* Clone() const override;
    bool Merge(const CChangeNotification& other) override;

    uint32_t m_nValue[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};  // folder values 1 to 4
};

class CChangeNotificationList : public LList
{
public:
    CChangeNotificationList() = default;
    ~CChangeNotificationList() override;
    CChangeNotificationList(const CChangeNotificationList&) = delete;
    CChangeNotificationList& operator=(const CChangeNotificationList&) = delete;

    void EmptyListAndDeleteContents();
    // Coalesces with a queued notification of the same record or appends.
    // Takes ownership in every case (a notification not kept is deleted).
    bool AddNewNotificationToList(CChangeNotification* notification);
    bool AddNewNotificationToList(uint32_t recordID, uint32_t recordType, int16_t action, uint32_t furtherID);
    // Clones of the other list's notifications, coalesced in order.
    void AddNewNotificationsToList(const CChangeNotificationList& other);
    // One notification per record id of ids (u32 items), further id all ones.
    void AddNewNotificationsToList(const LArray& recordIDs, uint32_t recordType, int16_t action);
    // Moves every notification of other here without coalescing.
    void MoveNotificationsFromList(CChangeNotificationList& other);
    // Count, then per item its record type as a tag and its form.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads and coalesces; -1 gives false.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    static bool WriteListToReqBuffer(const CChangeNotificationList* list, CKRReqBuffer& buffer);

    CChangeNotification* GetNotificationAt(uint32_t index) const;
};

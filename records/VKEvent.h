// Stored workflow events of a tracked record (CVKEvent) and the concrete
// event of the issue-tracker integration (CKREvent). An event carries its
// type, users, time, notes, numbers, custom values and file attachments.
// The changelist readers and the fix-defect action read CKREvent records.
#pragma once

#include <cstdint>

#include "AdvDynamicArray.h"
#include "CustomValue.h"
#include "FileAttachment.h"
#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "VKDateTime.h"

class CVKEvent : public CItemWithDBRecordId
{
public:
    CVKEvent();
    ~CVKEvent() override = default;
    CVKEvent(const CVKEvent&) = delete;
    CVKEvent& operator=(const CVKEvent&) = delete;

    // The stored form (display flag false).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    // Reads the stored form; existing attachments are dropped first.
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // With display true the notes get LF line ends, short value A is left
    // out and the attachments take their display form; only the stored form
    // reads back.
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool display) const;
    // A copy through the stored form; the caller owns it.
    virtual CVKEvent* Clone() const = 0;
    // Replaces oldID in both user ids and its first entry in the user list.
    virtual bool RemoveUserFromEvent(uint32_t oldID, uint32_t newID);

    // The temporary id while the event is new, else its record id.
    uint32_t GetIDOfThisEvent() const;

    // Field ids of the standard fields: (event type << 16) | n.
    uint32_t GetEventEnteredByFieldID() const;
    uint32_t GetEventDateFieldID() const;
    uint32_t GetEventNotesFieldID() const;
    uint32_t GetEventTimeSpentFieldID() const;
    uint32_t GetEventResultingStateFieldID() const;
    uint32_t GetEventAssignedToFieldID() const;
    uint32_t GetEventReleaseNotesVersionFieldID() const;

    uint32_t m_nFirstValue = 0xFFFFFFFF;    // carried
    uint32_t m_nTemporaryID = 0xFFFFFFFF;   // identity while new
    uint32_t m_nEventType = 0xFFFFFFFF;     // upper half of the field ids
    uint32_t m_nFirstUserID = 0xFFFFFFFF;   // a user
    CVKDateTime m_dtEventTime;              // when
    CKRString m_strNotes;                   // multi-line text
    int16_t m_nShortValueA = 0;             // stored form only
    CAdvDynamicArray m_UserIDList;          // users (32-bit ids)
    double m_dFirstNumber = -1.0;           // -1.0 = no value
    uint32_t m_nSecondValue = 0;            // carried
    CFileAttachmentList m_Attachments;      // owned
    CCustomValueList m_CustomValues;        // owned
    CKRString m_strExtraText;               // carried
    int16_t m_nShortValueC = 2;             // carried
    int16_t m_nShortValueB = 0;             // carried
    uint32_t m_nThirdValue = 0xFFFFFFFF;    // carried
    double m_dSecondNumber = -1.0;          // -1.0 = no value
    uint8_t m_bFlag = 0;                    // carried
    uint32_t m_nSecondUserID = 0;           // a user

private:
    uint32_t FieldID(uint32_t n) const;
};

class CKREvent : public CVKEvent
{
public:
    CKREvent() = default;

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool display) const override;
    CVKEvent* Clone() const override;

    uint32_t m_nTrackerValue = 0xFFFFFFFF;  // issue-tracker value
};

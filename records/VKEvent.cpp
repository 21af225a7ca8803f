/*
 * Turns workflow events into a flat request buffer and back, and derives their ids. Writer and
 * reader handle the same members in the same order, because the buffer carries values without
 * names, so a change to one needs the same change in the other. The derived event lets the base
 * class handle its part first and then adds one value of its own at the end. Cloning depends on
 * this pair as well.
 */
#include "VKEvent.h"

#include "RecordReadHelpers.h"

CVKEvent::CVKEvent()
    : m_UserIDList(4)
{
}

uint32_t CVKEvent::GetIDOfThisEvent() const
{
    return IsNewDBRecordID() ? m_nTemporaryID : GetDBRecordID();
}

void CVKEvent::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    WriteMembersToReqBuffer(buffer, false);
}

void CVKEvent::WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool display) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nFirstValue);
    buffer += static_cast<unsigned int>(m_nEventType);
    buffer += static_cast<unsigned int>(m_nFirstUserID);
    buffer += m_dtEventTime;
    buffer.AddString(m_strNotes, display);
    // The reader takes a 16-bit value here unconditionally. That is why the display form cannot be
    // read back: every later field would be taken two bytes too early.
    if (!display)
        buffer += static_cast<short>(m_nShortValueA);
    buffer += m_dFirstNumber;
    buffer += static_cast<unsigned int>(m_nSecondValue);
    buffer += static_cast<unsigned int>(m_nTemporaryID);
    buffer += m_strExtraText;
    buffer += static_cast<short>(m_nShortValueB);
    buffer += static_cast<unsigned int>(m_nThirdValue);
    buffer += m_dSecondNumber;
    buffer += static_cast<unsigned char>(m_bFlag);
    buffer += static_cast<unsigned int>(m_nSecondUserID);
    buffer += static_cast<short>(m_nShortValueC);
    m_UserIDList.WriteToReqBuffer(buffer);
    m_CustomValues.WriteToReqBuffer(buffer);
    m_Attachments.WriteMembersToReqBuffer(buffer, display);
}

void CVKEvent::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    if (m_Attachments.HasAttachments())
        m_Attachments.EmptyListAndDeleteContents();
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nFirstValue = records::ReadU32(buffer);
    m_nEventType = records::ReadU32(buffer);
    m_nFirstUserID = records::ReadU32(buffer);
    buffer.GetDetail(m_dtEventTime);
    buffer.GetDetail(m_strNotes);
    m_nShortValueA = records::ReadI16(buffer);
    m_dFirstNumber = records::ReadDouble(buffer);
    m_nSecondValue = records::ReadU32(buffer);
    m_nTemporaryID = records::ReadU32(buffer);
    buffer.GetDetail(m_strExtraText);
    m_nShortValueB = records::ReadI16(buffer);
    m_nThirdValue = records::ReadU32(buffer);
    m_dSecondNumber = records::ReadDouble(buffer);
    m_bFlag = records::ReadU8(buffer);
    m_nSecondUserID = records::ReadU32(buffer);
    m_nShortValueC = records::ReadI16(buffer);
    m_UserIDList.ReadFromReqBuffer(buffer);
    m_CustomValues.ReadMembersFromReqBuffer(buffer);
    m_Attachments.ReadMembersFromReqBuffer(buffer);
}

bool CVKEvent::RemoveUserFromEvent(uint32_t oldID, uint32_t newID)
{
    bool replaced = false;
    // The three places are checked independently, so one call can change both user ids and a list
    // entry. Newer matches further along the list stay as they are, since the loop returns at the
    // first one.
    if (m_nFirstUserID == oldID) {
        m_nFirstUserID = newID;
        replaced = true;
    }
    if (m_nSecondUserID == oldID) {
        m_nSecondUserID = newID;
        replaced = true;
    }
    const uint32_t count = m_UserIDList.GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        uint32_t id = 0;
        if (m_UserIDList.FetchItemAt(i, &id) && id == oldID) {
            m_UserIDList.AssignItemsAt(1, i, &newID, 0);
            return true;
        }
    }
    return replaced;
}

uint32_t CVKEvent::FieldID(uint32_t n) const
{
    // For event type 3 and n = 2 this gives 0x00030002. Only the low 16 bits of the type survive
    // the shift, so the default type 0xFFFFFFFF gives 0xFFFF0002.
    return (m_nEventType << 16) | n;
}

// The numbers 1 to 7 are distinct, so the standard field ids of one event type never coincide.
uint32_t CVKEvent::GetEventEnteredByFieldID() const { return FieldID(1); }
uint32_t CVKEvent::GetEventDateFieldID() const { return FieldID(2); }
uint32_t CVKEvent::GetEventNotesFieldID() const { return FieldID(3); }
uint32_t CVKEvent::GetEventTimeSpentFieldID() const { return FieldID(4); }
uint32_t CVKEvent::GetEventResultingStateFieldID() const { return FieldID(5); }
uint32_t CVKEvent::GetEventAssignedToFieldID() const { return FieldID(6); }
uint32_t CVKEvent::GetEventReleaseNotesVersionFieldID() const { return FieldID(7); }

void CKREvent::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    WriteMembersToReqBuffer(buffer, false);
}

void CKREvent::WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool display) const
{
    CVKEvent::WriteMembersToReqBuffer(buffer, display);
    buffer += static_cast<unsigned int>(m_nTrackerValue);
}

void CKREvent::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CVKEvent::ReadMembersFromReqBuffer(buffer);
    // Must stay behind the base class read, as the writer puts this value after everything the
    // base class wrote.
    m_nTrackerValue = records::ReadU32(buffer);
}

CVKEvent* CKREvent::Clone() const
{
    // Copy construction is deleted, so the copy is made from the stored form. A member that the
    // writer and reader leave out would keep its default in the clone.
    return records::CloneThroughBuffer(*this);
}

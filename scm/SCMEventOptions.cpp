/*
 * Moves the options of queued operations in and out of a request buffer and gives the options
 * types their display names. Each subclass reader or writer here first calls the base class for
 * the type and comment, then handles its own members one by one. This code writes no tags between
 * members, so a reader must take them in the exact order and width its writer used, and a change
 * to one side needs the same change to the other. The helpers at the top fix those widths, and two
 * classes pack their flags into one byte.
 */
#include "SCMEventOptions.h"

#include "RecordReadHelpers.h"

namespace
{

void PutByte(CKRReqBuffer& buffer, uint8_t value)
{
    buffer += static_cast<unsigned char>(value);
}

// A 32-bit member sent as its low byte, read back zero-extended.
void PutNarrowByte(CKRReqBuffer& buffer, int32_t value)
{
    // 300 (0x12C) goes out as 0x2C and is read back as 44, and -1 comes back as 255, so only 0 to
    // 255 survive the trip.
    buffer += static_cast<unsigned char>(value & 0xFF);
}

int32_t TakeNarrowByte(CKRReqBuffer& buffer)
{
    return records::ReadU8(buffer);
}

// A 32-bit member sent as an i16, read back sign-extended.
void PutNarrowShort(CKRReqBuffer& buffer, int32_t value)
{
    // 40000 comes back as -25536; values from -32768 to 32767 survive.
    buffer += static_cast<short>(static_cast<int16_t>(value));
}

int32_t TakeNarrowShort(CKRReqBuffer& buffer)
{
    return records::ReadI16(buffer);
}

// N is taken from the array's type and is not written, so resizing a flag array changes the wire
// form.
template <size_t N>
void PutFlags(CKRReqBuffer& buffer, const uint8_t (&flags)[N])
{
    for (uint8_t flag : flags)
        PutByte(buffer, flag);
}

template <size_t N>
void TakeFlags(CKRReqBuffer& buffer, uint8_t (&flags)[N])
{
    for (uint8_t& flag : flags)
        flag = records::ReadU8(buffer);
}

// A flag counts as set when it is not 0, so 2 gives the same bit as 1 and comes back from FlagOf
// as 1.
uint8_t Bit(uint8_t flag, uint8_t bit)
{
    return flag != 0 ? bit : 0;
}

uint8_t FlagOf(uint8_t mask, uint8_t bit)
{
    return (mask & bit) != 0 ? 1 : 0;
}

} // namespace

const SCMEventOptTypeName gEventOptTypeToStringList[13] = {
    {SCMEventOptionsNotSet, "(not set)"},
    {SCMEventOptionsAdd, "Add"},
    {SCMEventOptionsRemove, "Remove"},
    {SCMEventOptionsRename, "Rename"},
    {SCMEventOptionsGet, "Get"},
    {SCMEventOptionsCheckIn, "Check In"},
    {SCMEventOptionsCheckOut, "Check Out"},
    {SCMEventOptionsUndoCheckOut, "Undo Check On"},
    {SCMEventOptionsCreateRepository, "Create Repository"},
    {SCMEventOptionsHistory, "History"},
    {SCMEventOptionsDifferences, "Differences"},
    {SCMEventOptionsProperties, "Properties"},
    {SCMEventOptionsCopy, "Copy"},
};

// Searches by type rather than indexing, so negative and too large types end in null. The name is
// a string literal that callers must not free.
const char* GetEventOptTypeName(int32_t type)
{
    for (const SCMEventOptTypeName& row : gEventOptTypeToStringList)
        if (row.type == type)
            return row.name;
    return nullptr;
}

// --- CSCMEventOptions ---

CSCMEventOptions::~CSCMEventOptions() = default;

bool CSCMEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Replaces the type set by the constructor, so after a read GetType gives the type found in
    // the buffer.
    m_nType = records::ReadI16(buffer);
    buffer.GetDetail(m_strComment);
    return true;
}

bool CSCMEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    PutNarrowShort(buffer, m_nType);
    buffer += m_strComment;
    return true;
}

int32_t CSCMEventOptions::GetType() const
{
    return m_nType;
}

// --- CSCMAddEventOptions ---

CSCMAddEventOptions::CSCMAddEventOptions() : CSCMEventOptions(SCMEventOptionsAdd) {}
CSCMAddEventOptions::~CSCMAddEventOptions() = default;

// The wire order is not the order of the member declarations: the custom field values sit between
// flag 5 and the text.
bool CSCMAddEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    m_bFlag1 = records::ReadU8(buffer);
    m_bFlag2 = records::ReadU8(buffer);
    m_bFlag3 = records::ReadU8(buffer);
    m_nFirstMode = TakeNarrowByte(buffer);
    m_nSecondMode = TakeNarrowShort(buffer);
    buffer.GetDetail(m_dtDate);
    m_bFlag4 = records::ReadU8(buffer);
    m_bFlag5 = records::ReadU8(buffer);
    // The result is kept until the end so that the text, flag and value behind the list are still
    // read into their members.
    const bool valuesRead = m_CustomFieldValues.ReadFromReqBuffer(buffer);
    buffer.GetDetail(m_strText);
    m_bFlag6 = records::ReadU8(buffer);
    m_nValue = records::ReadU32(buffer);
    return valuesRead;
}

bool CSCMAddEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    PutByte(buffer, m_bFlag1);
    PutByte(buffer, m_bFlag2);
    PutByte(buffer, m_bFlag3);
    PutNarrowByte(buffer, m_nFirstMode);
    PutNarrowShort(buffer, m_nSecondMode);
    buffer += m_dtDate;
    PutByte(buffer, m_bFlag4);
    PutByte(buffer, m_bFlag5);
    m_CustomFieldValues.WriteToReqBuffer(buffer);
    buffer += m_strText;
    PutByte(buffer, m_bFlag6);
    buffer += static_cast<unsigned int>(m_nValue);
    return true;
}

// --- CSCMRemoveEventOptions ---

CSCMRemoveEventOptions::CSCMRemoveEventOptions() : CSCMEventOptions(SCMEventOptionsRemove) {}
CSCMRemoveEventOptions::~CSCMRemoveEventOptions() = default;

bool CSCMRemoveEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    // The mask and the filler byte after it are both taken; leaving the filler in the buffer would
    // shift what is read next by one byte.
    SetBoolsFromBitmask(records::ReadU8(buffer));
    records::ReadU8(buffer); // the byte that is always written as 0
    return true;
}

bool CSCMRemoveEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    PutByte(buffer, GetBitmaskFromBools());
    PutByte(buffer, 0);
    return true;
}

uint8_t CSCMRemoveEventOptions::GetBitmaskFromBools() const
{
    // First and not-on-branch flags without the recursive one give 0x1 | 0x4 = 0x5.
    return Bit(m_bFirstFlag, kFirstBit) | Bit(m_bRecursive, kRecursiveBit) | Bit(m_bNotOnBranch, kNotOnBranchBit);
}

// Assigns all three flags, so a clear bit also resets a flag that was set: 0x2 leaves only the
// recursive flag at 1.
void CSCMRemoveEventOptions::SetBoolsFromBitmask(uint8_t mask)
{
    m_bFirstFlag = FlagOf(mask, kFirstBit);
    m_bRecursive = FlagOf(mask, kRecursiveBit);
    m_bNotOnBranch = FlagOf(mask, kNotOnBranchBit);
}

// --- CSCMRenameEventOptions ---

CSCMRenameEventOptions::CSCMRenameEventOptions() : CSCMEventOptions(SCMEventOptionsRename) {}
CSCMRenameEventOptions::~CSCMRenameEventOptions() = default;

bool CSCMRenameEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    buffer.GetDetail(m_strNewName);
    SetBoolsFromBitmask(records::ReadU8(buffer));
    return true;
}

bool CSCMRenameEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    buffer += m_strNewName;
    PutByte(buffer, GetBitmaskFromBools());
    return true;
}

// Not-on-branch is 0x2 here but 0x4 in the remove options, where 0x2 means recursive, so the masks
// of the two classes must not be mixed.
uint8_t CSCMRenameEventOptions::GetBitmaskFromBools() const
{
    return Bit(m_bFirstFlag, kFirstBit) | Bit(m_bNotOnBranch, kNotOnBranchBit);
}

// The first flag starts as 1 in a new object, and a mask without bit 0x1 turns it to 0.
void CSCMRenameEventOptions::SetBoolsFromBitmask(uint8_t mask)
{
    m_bFirstFlag = FlagOf(mask, kFirstBit);
    m_bNotOnBranch = FlagOf(mask, kNotOnBranchBit);
}

// --- CSCMGetEventOptions ---

CSCMGetEventOptions::CSCMGetEventOptions() : CSCMEventOptions(SCMEventOptionsGet) {}
CSCMGetEventOptions::~CSCMGetEventOptions() = default;

// Apart from the text, the class's own members take eleven bytes: four flags, one byte for the
// mode, two flags and two i16 values.
bool CSCMGetEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    TakeFlags(buffer, m_bFlags);
    m_nMode = TakeNarrowByte(buffer);
    buffer.GetDetail(m_strText);
    TakeFlags(buffer, m_bMoreFlags);
    m_nValue1 = TakeNarrowShort(buffer);
    m_nValue2 = TakeNarrowShort(buffer);
    return true;
}

bool CSCMGetEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    PutFlags(buffer, m_bFlags);
    PutNarrowByte(buffer, m_nMode);
    buffer += m_strText;
    PutFlags(buffer, m_bMoreFlags);
    PutNarrowShort(buffer, m_nValue1);
    PutNarrowShort(buffer, m_nValue2);
    return true;
}

// --- CSCMCheckInEventOptions ---

CSCMCheckInEventOptions::CSCMCheckInEventOptions() : CSCMEventOptions(SCMEventOptionsCheckIn) {}
CSCMCheckInEventOptions::~CSCMCheckInEventOptions() = default;

// The four-flag array and the value come before the last two texts on the wire, although the class
// declares those texts first.
bool CSCMCheckInEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    m_bFlag1 = records::ReadU8(buffer);
    m_bFlag2 = records::ReadU8(buffer);
    m_nMode = TakeNarrowByte(buffer);
    buffer.GetDetail(m_strText1);
    buffer.GetDetail(m_dtDate);
    m_bFlag3 = records::ReadU8(buffer);
    TakeFlags(buffer, m_bFlags);
    m_nValue = records::ReadU32(buffer);
    buffer.GetDetail(m_strText2);
    buffer.GetDetail(m_strText3);
    return true;
}

bool CSCMCheckInEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    PutByte(buffer, m_bFlag1);
    PutByte(buffer, m_bFlag2);
    PutNarrowByte(buffer, m_nMode);
    buffer += m_strText1;
    buffer += m_dtDate;
    PutByte(buffer, m_bFlag3);
    PutFlags(buffer, m_bFlags);
    buffer += static_cast<unsigned int>(m_nValue);
    buffer += m_strText2;
    buffer += m_strText3;
    return true;
}

// --- CSCMCheckOutEventOptions ---

CSCMCheckOutEventOptions::CSCMCheckOutEventOptions() : CSCMEventOptions(SCMEventOptionsCheckOut) {}
CSCMCheckOutEventOptions::~CSCMCheckOutEventOptions() = default;

// Behind the base members come seven bytes, three flags and two i16 values.
bool CSCMCheckOutEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    TakeFlags(buffer, m_bFlags);
    m_nValue1 = TakeNarrowShort(buffer);
    m_nValue2 = TakeNarrowShort(buffer);
    return true;
}

bool CSCMCheckOutEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    PutFlags(buffer, m_bFlags);
    PutNarrowShort(buffer, m_nValue1);
    PutNarrowShort(buffer, m_nValue2);
    return true;
}

// --- CSCMUndoCheckOutEventOptions ---

CSCMUndoCheckOutEventOptions::CSCMUndoCheckOutEventOptions() : CSCMEventOptions(SCMEventOptionsUndoCheckOut) {}
CSCMUndoCheckOutEventOptions::~CSCMUndoCheckOutEventOptions() = default;

// Behind the base members come three bytes, the flag and then the i16 value.
bool CSCMUndoCheckOutEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    m_bFlag = records::ReadU8(buffer);
    m_nValue = TakeNarrowShort(buffer);
    return true;
}

bool CSCMUndoCheckOutEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    PutByte(buffer, m_bFlag);
    PutNarrowShort(buffer, m_nValue);
    return true;
}

// --- CSCMCopyFileEventOptions ---

CSCMCopyFileEventOptions::CSCMCopyFileEventOptions() : CSCMEventOptions(SCMEventOptionsCopy) {}
CSCMCopyFileEventOptions::~CSCMCopyFileEventOptions() = default;

bool CSCMCopyFileEventOptions::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEventOptions::ReadFromReqBuffer(buffer);
    // The four texts carry no count; the array size alone tells both sides how many to move. With
    // a fifth entry the reader would take the flag bytes of data already stored as part of a text.
    for (CKRString& text : m_strTexts)
        buffer.GetDetail(text);
    TakeFlags(buffer, m_bFlags);
    return true;
}

bool CSCMCopyFileEventOptions::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEventOptions::WriteToReqBuffer(buffer);
    for (const CKRString& text : m_strTexts)
        buffer += text;
    PutFlags(buffer, m_bFlags);
    return true;
}

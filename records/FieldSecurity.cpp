/*
 * Keeps restriction codes per table, field and mode, and answers whether a form should hide a
 * field. Lookups and changes both map the table id first and then go through FindRule, so a
 * question about an event table meets the rule set for its main table. The hidden-for tests build
 * on one another and end in GetFieldRestrictionFor. The rules live in one owned slot list, and
 * copying a whole list goes through the same stored form that reading and writing use, so a field
 * added to a rule must be added to both sides of that form.
 */
#include "FieldSecurity.h"

#include <memory>

#include "KRReqBuffer.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

constexpr uint32_t Code(char a, char b, char c, char d)
{
    // Each character passes through uint8_t so that a negative char cannot spread its sign bits
    // over the higher bytes. 'devt' gives 0x64657674, with the first character in the top byte.
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

}  // namespace

// ---------------------------------------------------------------- rule

CFieldSecurity::CFieldSecurity(uint32_t tableID, uint32_t fieldID, int16_t mode, int16_t restriction)
    : m_nTableID(tableID),
      m_nFieldID(fieldID),
      m_nMode(mode),
      m_nRestriction(restriction)
{
}

CFieldSecurity* CFieldSecurity::Clone() const
{
    return new CFieldSecurity(m_nTableID, m_nFieldID, m_nMode, m_nRestriction);
}

bool CFieldSecurity::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nTableID);
    buffer += static_cast<unsigned int>(m_nFieldID);
    buffer += static_cast<short>(m_nMode);
    buffer += static_cast<short>(m_nRestriction);
    return true;
}

bool CFieldSecurity::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The fields come back in the order WriteToReqBuffer put them, 4 + 4 + 2 + 2 = 12 bytes.
    // Changing one side alone would shift the rules that follow.
    m_nTableID = records::ReadU32(buffer);
    m_nFieldID = records::ReadU32(buffer);
    m_nMode = records::ReadI16(buffer);
    m_nRestriction = records::ReadI16(buffer);
    return true;
}

// ---------------------------------------------------------------- list

void CFieldSecurityList::MapEventTableIDToMainTableIDIfNeeded(uint32_t& tableID)
{
    if (tableID == Code('d', 'e', 'v', 't'))
        tableID = Code('d', 'f', 'c', 't');
    else if (tableID == Code('c', 'e', 'v', 't'))
        tableID = Code('t', 's', 't', 'c');
    else if (tableID == Code('r', 'e', 'v', 't'))
        tableID = Code('t', 's', 't', 'r');
}

uint32_t CFieldSecurityList::GetCount() const
{
    return m_Rules.GetCount();
}

CFieldSecurity* CFieldSecurityList::GetFieldSecurityByIndex(uint32_t index) const
{
    return m_Rules.At(index);
}

uint32_t CFieldSecurityList::FindRule(uint32_t tableID, uint32_t fieldID, int16_t mode) const
{
    // Taking the last match lets a later rule override an earlier one with the same three values;
    // such pairs can arise because ReadFromReqBuffer appends.
    return m_Rules.FindLast([&](const CFieldSecurity& rule) {
        return rule.m_nTableID == tableID && rule.m_nFieldID == fieldID && rule.m_nMode == mode;
    });
}

int16_t CFieldSecurityList::GetFieldRestrictionFor(uint32_t tableID, uint32_t fieldID, int16_t mode) const
{
    // tableID is a by-value copy, so the mapping does not reach the caller.
    MapEventTableIDToMainTableIDIfNeeded(tableID);
    const uint32_t index = FindRule(tableID, fieldID, mode);
    return index != 0 ? GetFieldSecurityByIndex(index)->m_nRestriction : 0;
}

bool CFieldSecurityList::IsFieldHiddenForAdd(uint32_t tableID, uint32_t fieldID) const
{
    return GetFieldRestrictionFor(tableID, fieldID, kFieldSecurityModeAdd) == kFieldRestrictionHidden;
}

bool CFieldSecurityList::IsFieldHiddenForViewEdit(uint32_t tableID, uint32_t fieldID) const
{
    return GetFieldRestrictionFor(tableID, fieldID, kFieldSecurityModeViewEdit) == kFieldRestrictionHidden;
}

bool CFieldSecurityList::IsFieldHiddenForAddAndViewEdit(uint32_t tableID, uint32_t fieldID) const
{
    return IsFieldHiddenForAdd(tableID, fieldID) && IsFieldHiddenForViewEdit(tableID, fieldID);
}

bool CFieldSecurityList::IsFieldHiddenForMode(uint32_t tableID, uint32_t fieldID, ViewMode mode) const
{
    switch (mode) {
    case kViewModeAdd:
    case kViewModeAddCopy:
        return IsFieldHiddenForAdd(tableID, fieldID);
    case kViewModeView:
    case kViewModeEdit:
        return IsFieldHiddenForViewEdit(tableID, fieldID);
    }
    // Values outside the enum arrive here, and then one visible mode is enough to show the field.
    return IsFieldHiddenForAddAndViewEdit(tableID, fieldID);
}

void CFieldSecurityList::SetFieldSecurity(uint32_t tableID, uint32_t fieldID, int16_t mode, int16_t restriction)
{
    if (tableID == 0)
        return;
    MapEventTableIDToMainTableIDIfNeeded(tableID);
    const uint32_t index = FindRule(tableID, fieldID, mode);
    if (index == 0) {
        // With no rule present, restriction 0 already holds, so nothing is stored for it.
        if (restriction == 0)
            return;
        auto rule = std::make_unique<CFieldSecurity>(tableID, fieldID, mode, restriction);
        // The list owns the rule only once Append succeeds; otherwise the unique_ptr still holds
        // it and destroys it.
        if (m_Rules.Append(rule.get()))
            rule.release();
        return;
    }
    if (restriction != 0)
        GetFieldSecurityByIndex(index)->m_nRestriction = restriction;
    else
        m_Rules.RemoveAt(index);
}

void CFieldSecurityList::CreateRestrictionsListIfNotExist()
{
    m_Rules.Create();
}

void CFieldSecurityList::ClearList()
{
    m_Rules.Clear();
}

bool CFieldSecurityList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    m_Rules.Write(buffer);
    return true;
}

bool CFieldSecurityList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    const int32_t count = records::ReadI32(buffer);
    return count <= 0 || m_Rules.Read(buffer, static_cast<uint32_t>(count), true);
}

CFieldSecurityList* CFieldSecurityList::Clone() const
{
    auto copy = std::make_unique<CFieldSecurityList>();
    copy->CopyFromList(this);
    return copy.release();
}

void CFieldSecurityList::CopyFromList(const CFieldSecurityList* source)
{
    // ClearList below would destroy the very rules about to be copied.
    if (source == this)
        return;
    ClearList();
    // A null source leaves the list empty.
    if (source)
        records::CopyListThroughBuffer(*source, *this);
}

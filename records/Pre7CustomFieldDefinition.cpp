/*
 * Stores custom field definitions, derives their display texts and field codes, and keeps the edit
 * list in order. The format and code strings are not part of the stored form, and reading does not
 * refresh them, so the Update methods have to run after the type, option or record id changes. In
 * the edit list a deleted definition is only marked and keeps its slot, so counting, numbering,
 * swapping and name checks all pass over marked entries.
 */
#include "Pre7CustomFieldDefinition.h"

#include "RecordReadHelpers.h"

// ---------------------------------------------------------------- base

void CPre7CustomFieldDefinitionBase::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    // The cast to short selects the two-byte form that ReadI16 expects; another width or order
    // here would put the reader out of step for every later member.
    buffer += static_cast<short>(m_nFieldPosition);
    buffer += m_strName;
    buffer += static_cast<short>(m_nFieldType);
    buffer += static_cast<short>(m_nTypeOption);
    buffer += static_cast<short>(m_nTrailingValue);
}

void CPre7CustomFieldDefinitionBase::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nFieldPosition = records::ReadI16(buffer);
    buffer.GetDetail(m_strName);
    m_nFieldType = records::ReadI16(buffer);
    m_nTypeOption = records::ReadI16(buffer);
    m_nTrailingValue = records::ReadI16(buffer);
}

// The type decides first, and only types without a case of their own fall through to the option.
// Option 3 therefore gives "Date/Time" for a date field but "Decimal Number" for an edit box.
void CPre7CustomFieldDefinitionBase::UpdateFieldFormat()
{
    switch (m_nFieldType) {
    case kPre7FieldTypePopup:
        m_strFieldFormat = "Pop-up Menu";
        return;
    case kPre7FieldTypeCheckBox:
        m_strFieldFormat = "Check Box";
        return;
    case kPre7FieldTypeDate:
        m_strFieldFormat = m_nTypeOption == 3 ? "Date/Time" : "Date";
        return;
    }
    switch (m_nTypeOption) {
    case 1:
        m_strFieldFormat = "String";
        break;
    case 2:
        m_strFieldFormat = "Integer";
        break;
    case 3:
        m_strFieldFormat = "Decimal Number";
        break;
    case 4:
        m_strFieldFormat = "Date";
        break;
    default:
        m_strFieldFormat = "Unknown";
        break;
    }
}

// Pads the record id to at least two digits: 7 gives "%CF07%", 12 gives "%CF12%" and 123 gives
// "%CF123%". A definition with a new record id gets an empty code.
void CPre7CustomFieldDefinitionBase::UpdateFieldCodeString()
{
    m_strFieldCode = "";
    if (IsNewDBRecordID())
        return;
    m_strFieldCode = "%CF";
    if (m_nDBRecordID <= 9)
        m_strFieldCode += "0";
    m_strFieldCode += static_cast<unsigned int>(m_nDBRecordID);
    m_strFieldCode += "%";
}

// The result tells a known option with no text from an unknown one: 6 gives an empty text and
// true, 5 an empty text and false. GetKRStringForType depends on this, replacing only the unknown
// case with "Edit Box".
bool CPre7CustomFieldDefinitionBase::GetKRStringForOption(int option, CKRString& text)
{
    switch (option) {
    case 1:
        text = "String";
        return true;
    case 2:
        text = "Integer";
        return true;
    case 3:
        text = "Decimal Number";
        return true;
    case 6:
        text = "";
        return true;
    }
    text = "";
    return false;
}

bool CPre7CustomFieldDefinitionBase::GetKRStringForType(int type, int option, CKRString& text)
{
    switch (type) {
    case kPre7FieldTypePopup:
        text = "Pop-up Menu";
        return true;
    case kPre7FieldTypeEditBox:
        if (!GetKRStringForOption(option, text))
            text = "Edit Box";
        return true;
    case kPre7FieldTypeCheckBox:
        text = "Check Box";
        return true;
    case kPre7FieldTypeDate:
        text = option == 3 ? "Date/Time" : "Date";
        return true;
    }
    text = "";
    return false;
}

// The percent sign also delimits the codes that UpdateFieldCodeString builds. An empty name
// passes, so callers must check for that separately.
bool CPre7CustomFieldDefinitionBase::IsNameCharsValid(const CKRString& name)
{
    for (const char* c : {">", "<", "%", "&"})
        if (name.InStr(c))
            return false;
    return true;
}

// ---------------------------------------------------------------- definitions

void CPre7CustomFieldDefinition::Clone(CPre7CustomFieldDefinition& target) const
{
    CopyInto(target);
}

// Returns 0 both for a field that is not a pop-up and for a name that is not found; with duplicate
// names the first item wins.
uint32_t CPre7CustomFieldDefinition::FindPopupItemRecordIDByName(const CKRString& name) const
{
    if (m_nFieldType != kPre7FieldTypePopup)
        return 0;
    for (uint32_t i = 1; i <= m_PopupItems.GetCount(); ++i) {
        const CFieldItemName* item = m_PopupItems.GetNameAt(i);
        if (item && item->m_strName.Compare(name, false) == 0)
            return item->GetDBRecordID();
    }
    return 0;
}

void CPre7CustomFieldDefinitionEditObj::Clone(CPre7CustomFieldDefinitionEditObj& target) const
{
    CopyInto(target);
}

// ---------------------------------------------------------------- edit list

uint32_t CPre7CustomFieldDefinitionEditObjList::GetNonDeletedCount() const
{
    uint32_t live = 0;
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CPre7CustomFieldDefinitionEditObj* d = GetDefinitionAt(i);
        if (d && !d->m_bMarkedForDeletion)
            ++live;
    }
    return live;
}

// List order alone sets the numbers, from 1 without gaps. With A, a marked B and C, A gets 1 and C
// gets 2, while B keeps its old position.
void CPre7CustomFieldDefinitionEditObjList::ReOrder()
{
    int16_t position = 0;
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        CPre7CustomFieldDefinitionEditObj* d = GetDefinitionAt(i);
        if (d && !d->m_bMarkedForDeletion)
            d->m_nFieldPosition = ++position;
    }
}

void CPre7CustomFieldDefinitionEditObjList::SwapItemsByFieldPosition(int16_t a, int16_t b)
{
    // Only live definitions: a marked one keeps a position a live one may
    // have taken since.
    auto live = [](int16_t position) {
        return [position](const CPre7CustomFieldDefinitionEditObj& d) {
            return !d.m_bMarkedForDeletion && d.m_nFieldPosition == position;
        };
    };
    uint32_t indexA = 0;
    uint32_t indexB = 0;
    CPre7CustomFieldDefinitionEditObj* first = FindFirst(live(a), &indexA);
    CPre7CustomFieldDefinitionEditObj* second = FindFirst(live(b), &indexB);
    if (!first || !second)
        return;
    first->m_nFieldPosition = b;
    second->m_nFieldPosition = a;
    // The slots must change places too, because ReOrder numbers by slot and would otherwise undo
    // the two assignments above. Swapping 1 and 3 in A, B, C gives C, B, A, numbered 1, 2, 3.
    SwapItems(indexA, indexB);
    ReOrder();
}

// skipIndex lets a definition being edited keep its own name; indexes start at 1, so 0 skips
// nothing. The name of a marked definition is free for reuse.
bool CPre7CustomFieldDefinitionEditObjList::FieldNameExistsInList(const CKRString& name, uint32_t skipIndex) const
{
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CPre7CustomFieldDefinitionEditObj* d = GetDefinitionAt(i);
        if (i != skipIndex && d && !d->m_bMarkedForDeletion && d->m_strName.Compare(name, false) == 0)
            return true;
    }
    return false;
}

// Treats any two columns as equal, so it imposes no order of its own.
int CompareCustomFields(const CCustomFieldColumn*, const CCustomFieldColumn*, const CVKLookup*)
{
    return 0;
}

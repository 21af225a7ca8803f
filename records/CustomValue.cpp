/*
 * Stores custom field values as text, converts that text to and from id selections, and keeps the
 * values of a record in an owning list. An entry is found by field id and coverage state, usually
 * state 0, with a linear scan in FindByCustomFieldRecordID. The SetValueInList overloads turn
 * their argument into text and write it to the state-0 entry, which is created on demand.
 * Selections are edited by parsing the text into an array and joining it again. Values read from a
 * buffer enter through AddValueToList, which may replace an entry already there.
 */
#include "CustomValue.h"

#include <memory>

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored value: base form, field id, empty string, state.
constexpr uint32_t kCustomValueMinBytes = 6 + 4 + 4 + 2;

const CKRString& EmptySelectionText()
{
    static const CKRString text("0");
    return text;
}

bool IsNoSelectionID(uint32_t id)
{
    return id == 0 || id == 0xFFFFFFFFu;
}

CKRString DecimalText(uint32_t number)
{
    CKRString text;
    text = static_cast<unsigned int>(number);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- value

CCustomValue::CCustomValue(uint32_t customFieldRecordID, const CKRString& value)
    : m_nCustomFieldRecordID(customFieldRecordID), m_strValue(value)
{
}

// The order here must match ReadMembersFromReqBuffer: base members, field id, text, then the state
// as two bytes. A new member has to be added to both, and kCustomValueMinBytes raised to suit.
void CCustomValue::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nCustomFieldRecordID);
    buffer += m_strValue;
    buffer += static_cast<unsigned short>(m_nCoverageVariableState);
}

void CCustomValue::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nCustomFieldRecordID = records::ReadU32(buffer);
    buffer.GetDetail(m_strValue);
    m_nCoverageVariableState = records::ReadU16(buffer);
}

void CCustomValue::Clone(CCustomValue& target) const
{
    records::CopyThroughBuffer(*this, target);
}

int32_t CCustomValue::GetValueAsRecordID() const
{
    return static_cast<int32_t>(m_strValue.AtoL());
}

void CCustomValue::GetSelectedListFromValueStr(CAdvDynamicArray& selection, const CKRString& text)
{
    selection.RemoveItemsAt(selection.GetCount(), 1);
    selection.CopyListFromCommaSepString(text);
    // Only a lone id can mean "nothing selected": "0" gives an empty array, while a 0 among
    // several ids is not removed here.
    if (selection.GetCount() == 1) {
        uint32_t id = 0;
        selection.FetchItemAt(1, &id);
        if (IsNoSelectionID(id))
            selection.RemoveItemsAt(1, 1);
    }
}

void CCustomValue::MakeValueStrFromSelectedList(CKRString& text, const CAdvDynamicArray& selection)
{
    text.Empty(1);
    // An empty selection is written as "0", which GetSelectedListFromValueStr reads back as empty,
    // so the round trip holds.
    if (selection.GetCount() == 0)
        SetValueToEmptyDropdownSelection(text);
    else
        selection.CopyListToCommaSepString(text);
}

void CCustomValue::SetValueToEmptyDropdownSelection(CKRString& text)
{
    text = "0";
}

void CCustomValue::AppendDropdownSelectionToValueStr(CKRString& text, uint32_t id)
{
    if (id == 0)
        return;
    // An empty text or "0" is overwritten, not extended: adding 7 to "0" gives "7", and adding 9
    // then gives "7,9". Duplicates are not checked, so adding 9 again gives "7,9,9".
    if (!text.IsEmpty() && text.Compare(EmptySelectionText(), false) != 0) {
        text += ",";
        text += DecimalText(id);
    } else {
        text = DecimalText(id);
    }
}

const char* CCustomValue::GetCoverageVariableStateStr(uint16_t state)
{
    switch (state) {
    case kIncluded: return "Included";
    case kExcluded: return "Excluded";
    case kGenerated: return "Generated";
    case kAdditional: return "Additional";
    default: return nullptr;
    }
}

bool CCustomValue::ReplaceSelRecIDInValueList(CKRString& text, uint32_t oldID, uint32_t newID)
{
    if (IsNoSelectionID(oldID))
        return false;
    CAdvDynamicArray selection(4);
    selection.SetKeepSorted(1);
    GetSelectedListFromValueStr(selection, text);
    // Sorted for the lookups, but the replacement keeps the old id's place.
    selection.SetKeepSorted(0);
    const uint32_t oldIndex = selection.FetchIndexOf(&oldID, 0);
    if (oldIndex == 0)
        return false;
    // With "3,7,9", replacing 7 by 5 gives "3,5,9". Replacing 7 by 9 gives "3,9", because an id
    // already present is not added twice, and a new id of 0 just removes the 7. If the last id
    // goes, the text becomes "0".
    if (newID != 0 && selection.FetchIndexOf(&newID, 0) == 0)
        selection.AssignItemsAt(1, oldIndex, &newID, 0);
    else
        selection.RemoveItemsAt(1, oldIndex);
    MakeValueStrFromSelectedList(text, selection);
    return true;
}

// ---------------------------------------------------------------- list

CCustomValueList::~CCustomValueList()
{
    // The values must be deleted while this class still exists, since the base list holds them
    // only as pointers. The qualified name shows which version runs: an override in a derived
    // class is out of reach during destruction.
    CCustomValueList::EmptyListAndDeleteContents();
}

void CCustomValueList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CCustomValue>(*this);
}

const CCustomValue* CCustomValueList::FindByIndex(uint32_t index) const
{
    return records::ItemAt<const CCustomValue>(*this, index);
}

CCustomValue* CCustomValueList::FindByIndexNonConstant(uint32_t index)
{
    return const_cast<CCustomValue*>(FindByIndex(index));
}

bool CCustomValueList::WriteListToReqBuffer(const CCustomValueList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

bool CCustomValueList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(
        buffer, GetCount(), [this](uint32_t i) { return FindByIndex(i); },
        [](const CCustomValue& value, CKRReqBuffer& b) { value.WriteMembersToReqBuffer(b); });
}

// Reading merges into the list and does not clear it first. False means an absent list (-1) or a
// count that does not fit, and in both cases the list is unchanged.
bool CCustomValueList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    const int32_t count = records::ReadI32(buffer);
    if (count == -1)
        return false;
    // Checked before anything is allocated. At a minimum of 16 bytes per value, a count of 100
    // calls for at least 1600 bytes.
    if (!buffer.CheckCountFits(count, kCustomValueMinBytes))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        auto value = std::make_unique<CCustomValue>();
        value->ReadMembersFromReqBuffer(buffer);
        // The unique_ptr owns the value until the list accepts it. A refused value, such as one
        // without a field id, is destroyed and reading goes on, so true does not mean that every
        // value was kept.
        if (AddValueToList(value.get()))
            value.release();
    }
    return true;
}

bool CCustomValueList::Append(CCustomValue* value)
{
    return InsertItemsAt(1, 0x7FFFFFFF, &value, 0) != 0;
}

bool CCustomValueList::AddValueToList(CCustomValue* value)
{
    if (!value || value->m_nCustomFieldRecordID == kNewDBRecordID)
        return false;
    uint32_t index = 0;
    // The search uses the default state 0, whatever state the new value has. If field 12 has only
    // a state-1 entry, a new value for field 12 is appended beside it.
    CCustomValue* old = FindByCustomFieldRecordIDNonConstant(value->m_nCustomFieldRecordID, &index);
    if (old) {
        // The slot is overwritten before the old value is deleted, so the entry keeps its position
        // and the list does not point at a destroyed value. The caller must not pass a value the
        // list already holds.
        AssignItemsAt(1, index, &value, 0);
        delete old;
        return true;
    }
    return Append(value);
}

const CCustomValue* CCustomValueList::FindByCustomFieldRecordID(uint32_t fieldID, uint32_t* index, int state) const
{
    // Set first, so a failed search leaves 0, which is no valid index.
    if (index)
        *index = 0;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CCustomValue* value = FindByIndex(i);
        if (!value || value->m_nCustomFieldRecordID != fieldID)
            continue;
        // With field 12 stored first in state 1 and then in state 0, a default search gives index
        // 2, while kAnyState gives index 1, the first in list order.
        if (state == CCustomValue::kAnyState || value->m_nCoverageVariableState == state) {
            if (index)
                *index = i;
            return value;
        }
    }
    return nullptr;
}

CCustomValue* CCustomValueList::FindByCustomFieldRecordIDNonConstant(uint32_t fieldID, uint32_t* index, int state)
{
    return const_cast<CCustomValue*>(FindByCustomFieldRecordID(fieldID, index, state));
}

const CCustomValue* CCustomValueList::FindByCustomFieldRecordIDForTCHistoricalLogging(uint32_t fieldID) const
{
    return FindByCustomFieldRecordID(fieldID, nullptr, CCustomValue::kAnyState);
}

const CCustomValue* CCustomValueList::FindByCustomFieldRecordIDForTRHistoricalLogging(uint32_t fieldID) const
{
    // Only a state-4 value is accepted here; a field with values in other states gives null.
    return FindByCustomFieldRecordID(fieldID, nullptr, CCustomValue::kAdditional);
}

bool CCustomValueList::FindAllValuesForCustomFieldRecordID(uint32_t fieldID, CCustomValueList& other)
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CCustomValue* value = FindByIndexNonConstant(i);
        if (value && value->m_nCustomFieldRecordID == fieldID)
            other.Append(value);
    }
    // Counts everything in other, including what it held before the call, so the result tells
    // whether the field was found only if other starts out empty.
    return other.GetCount() != 0;
}

bool CCustomValueList::GetStringValueByCustomFieldRecordID(uint32_t fieldID, CKRString& text,
                                                           CCustomValue::CoverageVariableState state) const
{
    const CCustomValue* value = FindByCustomFieldRecordID(fieldID, nullptr, state);
    if (!value) {
        // Emptying the text lets GetSelectedItemsByCustomFieldRecordID ignore the result: a
        // missing value then parses as an empty selection.
        text.Empty(1);
        return false;
    }
    text = value->m_strValue;
    return true;
}

void CCustomValueList::GetSelectedItemsByCustomFieldRecordID(uint32_t fieldID, CAdvDynamicArray& selection,
                                                             CCustomValue::CoverageVariableState state) const
{
    CKRString text;
    GetStringValueByCustomFieldRecordID(fieldID, text, state);
    CCustomValue::GetSelectedListFromValueStr(selection, text);
}

const CKRString* CCustomValueList::GetNameValueByCustomFieldRecordID(uint32_t fieldID) const
{
    const CCustomValue* value = FindByCustomFieldRecordID(fieldID);
    // The pointer leads into the stored value, so it is valid only until that value is replaced or
    // removed. Null means no state-0 value, unlike a pointer to an empty text.
    return value ? &value->m_strValue : nullptr;
}

int32_t CCustomValueList::GetRecordIDValueByCustomFieldRecordID(uint32_t fieldID) const
{
    const CCustomValue* value = FindByCustomFieldRecordID(fieldID);
    // A result of 0 can mean a missing value or a stored "0".
    return value ? value->GetValueAsRecordID() : 0;
}

CVKDateTime CCustomValueList::GetDateTimeValueByCustomFieldRecordID(uint32_t fieldID) const
{
    CVKDateTime result;
    const CCustomValue* value = FindByCustomFieldRecordID(fieldID);
    if (value)
        result.SetBaseDateTimeFrom16CharFormat(value->m_strValue.GetSafeStringPtr(), true);
    return result;
}

bool CCustomValueList::GetCustomFieldRecordIDByIndex(uint32_t index, uint32_t& fieldID, uint32_t& value) const
{
    fieldID = 0;
    value = 0;
    const CCustomValue* item = FindByIndex(index);
    if (!item)
        return false;
    fieldID = item->m_nCustomFieldRecordID;
    value = static_cast<uint32_t>(item->m_strValue.AtoUL());
    return true;
}

bool CCustomValueList::CustomFieldIsActive(CKRFieldDefinition* definition) const
{
    if (!definition)
        return false;
    if (definition->m_bAlwaysActive)
        return true;
    // Only a state-0 value makes the field active; one that has just coverage-state values does
    // not count.
    return FindByCustomFieldRecordID(definition->GetDBRecordID()) != nullptr;
}

CCustomValue* CCustomValueList::GetCustomValueCreatingEntryIfNeeded(uint32_t fieldID, bool* created)
{
    if (created)
        *created = false;
    CCustomValue* value = FindByCustomFieldRecordIDNonConstant(fieldID);
    if (value)
        return value;
    value = new CCustomValue(fieldID, CKRString());
    // Append can be used directly because the search above found no state-0 entry to replace. The
    // list owns the value only on success, so a failure must delete it here.
    if (!Append(value)) {
        delete value;
        return nullptr;
    }
    if (created)
        *created = true;
    return value;
}

CCustomValue* CCustomValueList::SetValueInList(uint32_t fieldID, const CKRString& text)
{
    CCustomValue* value = GetCustomValueCreatingEntryIfNeeded(fieldID);
    if (value)
        value->m_strValue = text;
    return value;
}

CCustomValue* CCustomValueList::SetValueInList(uint32_t fieldID, uint32_t number)
{
    return SetValueInList(fieldID, DecimalText(number));
}

CCustomValue* CCustomValueList::SetValueInList(uint32_t fieldID, const CAdvDynamicArray& selection)
{
    CKRString text;
    // This joins the ids directly and does not go through MakeValueStrFromSelectedList, so the "0"
    // form for an empty selection is not applied here.
    selection.CopyListToCommaSepString(text);
    return SetValueInList(fieldID, text);
}

CCustomValue* CCustomValueList::SetValueStrToEmptyDropdownSelection(uint32_t fieldID)
{
    return SetValueInList(fieldID, EmptySelectionText());
}

bool CCustomValueList::AppendDropdownSelectionToValueStr(uint32_t fieldID, uint32_t itemID)
{
    bool created = false;
    CCustomValue* value = GetCustomValueCreatingEntryIfNeeded(fieldID, &created);
    // A new entry starts with empty text, so itemID becomes its whole text. With itemID 0 the
    // entry is still created, stays empty, and true is returned.
    if (value)
        CCustomValue::AppendDropdownSelectionToValueStr(value->m_strValue, itemID);
    return created;
}

bool CCustomValueList::ReplaceFieldItemID(uint32_t fieldID, uint32_t oldItemID, uint32_t newItemID)
{
    CCustomValueList values;
    const bool any = FindAllValuesForCustomFieldRecordID(fieldID, values);
    bool all = any;
    const uint32_t count = values.GetCount();
    // Values of every state are visited, with no early stop. For "3,7" and "9", replacing 7 by 5
    // leaves "3,5" and "9" and returns false, because one value lacked the old id. A field without
    // values also gives false.
    for (uint32_t i = 1; i <= count; ++i) {
        CCustomValue* value = values.FindByIndexNonConstant(i);
        if (!CCustomValue::ReplaceSelRecIDInValueList(value->m_strValue, oldItemID, newItemID))
            all = false;
    }
    // The values stay ours: drop the borrowed slots without destroying.
    values.RemoveItemsAt(count, 1);
    return all;
}

void CCustomValueList::RemoveByCustomFieldRecordID(uint32_t fieldID)
{
    records::RemoveAndDeleteMatching<CCustomValue>(
        *this, [fieldID](const CCustomValue& v) { return v.m_nCustomFieldRecordID == fieldID; });
}

bool CCustomValueList::IsValueStrEqualTo(uint32_t fieldID, const CKRString& text) const
{
    const CCustomValue* value = FindByCustomFieldRecordID(fieldID);
    // The texts are compared, not the selections: "3,7" and "7,3" differ. A missing value is not
    // equal even to an empty text.
    return value && value->m_strValue.Compare(text, false) == 0;
}

bool CCustomValueList::DoesValueStrAsSelectedListContain(uint32_t fieldID, uint32_t itemID) const
{
    const CCustomValue* value = FindByCustomFieldRecordID(fieldID);
    if (!value)
        return false;
    CAdvDynamicArray selection(4);
    // Parsing compares whole ids, so 1 is not found in "12". Looking for 0 in a stored "0" gives
    // false, since a lone 0 is dropped.
    CCustomValue::GetSelectedListFromValueStr(selection, value->m_strValue);
    return selection.FetchIndexOf(&itemID, 0) != 0;
}

bool CCustomValueList::DoesListContainCoverageVariables() const
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CCustomValue* value = FindByIndex(i);
        if (value && value->m_nCoverageVariableState != CCustomValue::kNone)
            return true;
    }
    return false;
}

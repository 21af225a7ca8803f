// Custom field values of one record. A value is held as text: a plain
// text, a number, a field-item record id, a comma-separated selection of
// field-item ids, or a 16-character date-time. A value may carry a
// coverage-variable state, so one field may have several values in a list,
// one per state. Used by the event records and by the changelist readers.
#pragma once

#include <cstdint>

#include "AdvDynamicArray.h"
#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "LArray.h"
#include "VKDateTime.h"

// A field definition of the issue-tracker side, received only by pointer.
// Choice made here: it is a stored record with its always-active setting as a plain flag.
class CKRFieldDefinition : public CItemWithDBRecordId
{
public:
    bool m_bAlwaysActive = false;  // the field applies to every record
};

class CCustomValue : public CItemWithDBRecordId
{
public:
    enum CoverageVariableState : uint16_t {
        kNone = 0,
        kIncluded = 1,
        kExcluded = 2,
        kGenerated = 3,
        kAdditional = 4,
        kAnyState = 5,  // search argument only
    };

    CCustomValue() = default;
    CCustomValue(uint32_t customFieldRecordID, const CKRString& value);

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // Copies every member, the record base's included, into target.
    virtual void Clone(CCustomValue& target) const;

    // The value text as a signed decimal number.
    int32_t GetValueAsRecordID() const;

    // Fills the array from a comma-separated selection; a lone 0 or all-ones
    // id counts as no selection.
    static void GetSelectedListFromValueStr(CAdvDynamicArray& selection, const CKRString& text);
    // The comma-separated form, or "0" for an empty selection.
    static void MakeValueStrFromSelectedList(CKRString& text, const CAdvDynamicArray& selection);
    static void SetValueToEmptyDropdownSelection(CKRString& text);
    // Adds id to a selection text; id 0 changes nothing.
    static void AppendDropdownSelectionToValueStr(CKRString& text, uint32_t id);
    // "Included", "Excluded", "Generated", "Additional"; null for others.
    static const char* GetCoverageVariableStateStr(uint16_t state);
    // Replaces (or removes) oldID in a selection text; false when absent.
    static bool ReplaceSelRecIDInValueList(CKRString& text, uint32_t oldID, uint32_t newID);

    uint32_t m_nCustomFieldRecordID = kNewDBRecordID;  // the field this is a value of
    CKRString m_strValue;                               // the value as text
    uint16_t m_nCoverageVariableState = kNone;          // CoverageVariableState
};

// All custom values of one record, in insertion order; owns its values.
class CCustomValueList : public LList
{
public:
    CCustomValueList() = default;
    ~CCustomValueList() override;
    CCustomValueList(const CCustomValueList&) = delete;
    CCustomValueList& operator=(const CCustomValueList&) = delete;

    // Counted list form; false when a slot could not be fetched.
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the values read through AddValueToList; -1 gives false.
    virtual bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // Takes ownership. Replaces a state-0 value of the same field; a value
    // without a field id is refused (false, caller keeps it).
    virtual bool AddValueToList(CCustomValue* value);
    virtual const CCustomValue* FindByCustomFieldRecordID(uint32_t fieldID, uint32_t* index = nullptr,
                                                         int state = CCustomValue::kNone) const;
    virtual CCustomValue* FindByCustomFieldRecordIDNonConstant(uint32_t fieldID, uint32_t* index = nullptr,
                                                               int state = CCustomValue::kNone);
    virtual void EmptyListAndDeleteContents();

    // Writes the counted list form of list, or -1 for an absent list.
    static bool WriteListToReqBuffer(const CCustomValueList* list, CKRReqBuffer& buffer);

    const CCustomValue* FindByIndex(uint32_t index) const;
    CCustomValue* FindByIndexNonConstant(uint32_t index);
    const CCustomValue* FindByCustomFieldRecordIDForTCHistoricalLogging(uint32_t fieldID) const;
    const CCustomValue* FindByCustomFieldRecordIDForTRHistoricalLogging(uint32_t fieldID) const;
    // Appends pointers (not copies) of all values of the field to other;
    // the caller must remove those slots before other is destroyed.
    bool FindAllValuesForCustomFieldRecordID(uint32_t fieldID, CCustomValueList& other);
    bool GetStringValueByCustomFieldRecordID(uint32_t fieldID, CKRString& text,
                                             CCustomValue::CoverageVariableState state) const;
    void GetSelectedItemsByCustomFieldRecordID(uint32_t fieldID, CAdvDynamicArray& selection,
                                               CCustomValue::CoverageVariableState state) const;
    const CKRString* GetNameValueByCustomFieldRecordID(uint32_t fieldID) const;
    int32_t GetRecordIDValueByCustomFieldRecordID(uint32_t fieldID) const;
    CVKDateTime GetDateTimeValueByCustomFieldRecordID(uint32_t fieldID) const;
    bool GetCustomFieldRecordIDByIndex(uint32_t index, uint32_t& fieldID, uint32_t& value) const;
    bool CustomFieldIsActive(CKRFieldDefinition* definition) const;
    // The field's state-0 value, appended empty when missing (*created tells).
    CCustomValue* GetCustomValueCreatingEntryIfNeeded(uint32_t fieldID, bool* created = nullptr);
    CCustomValue* SetValueInList(uint32_t fieldID, const CKRString& text);
    CCustomValue* SetValueInList(uint32_t fieldID, uint32_t number);
    CCustomValue* SetValueInList(uint32_t fieldID, const CAdvDynamicArray& selection);
    CCustomValue* SetValueStrToEmptyDropdownSelection(uint32_t fieldID);
    // Returns whether the value had to be created.
    bool AppendDropdownSelectionToValueStr(uint32_t fieldID, uint32_t itemID);
    bool ReplaceFieldItemID(uint32_t fieldID, uint32_t oldItemID, uint32_t newItemID);
    void RemoveByCustomFieldRecordID(uint32_t fieldID);
    bool IsValueStrEqualTo(uint32_t fieldID, const CKRString& text) const;
    bool DoesValueStrAsSelectedListContain(uint32_t fieldID, uint32_t itemID) const;
    bool DoesListContainCoverageVariables() const;

private:
    // Appends without taking part in the replace rule; false on failure.
    bool Append(CCustomValue* value);
};

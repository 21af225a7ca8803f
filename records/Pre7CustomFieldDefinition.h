// Custom field definitions in the form used before version 7 of the
// tracked-record model: a position among the custom fields, a name, a
// field type with an option, a trailing 16-bit value and, for pop-up
// fields, the list of item names. The edit-object variants serve an
// editing dialog (positions renumbered, entries swapped). Carried by the
// item framework so that the stored form of such definitions stays
// defined; nothing else in this system reads them.
//
// Choices made here:
// - A definition has one writer, the full form; a const definition writes
//   the same bytes as a mutable one.
// - Clone replaces the target's item names rather than adding to them.
// - SwapItemsByFieldPosition swaps live definitions only.
#pragma once

#include <cstdint>
#include <memory>

#include "FieldItemName.h"
#include "FieldItemNameEditObj.h"
#include "ItemToTrack.h"
#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "USortedList.h"

class CCustomFieldColumn;

// Field types.
constexpr int16_t kPre7FieldTypePopup = 1;
constexpr int16_t kPre7FieldTypeEditBox = 2;
constexpr int16_t kPre7FieldTypeCheckBox = 3;
constexpr int16_t kPre7FieldTypeDate = 4;

class CPre7CustomFieldDefinitionBase : public CItemWithDBRecordId
{
public:
    CPre7CustomFieldDefinitionBase() = default;

    // Record base form; position, name, type, option, trailing value.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    // The format text from type and option (see the .cpp).
    void UpdateFieldFormat();
    // "%CF" + a leading "0" for ids up to 9 + the record id + "%"; empty
    // for a new definition.
    void UpdateFieldCodeString();
    // 1 "String", 2 "Integer", 3 "Decimal Number", 6 empty: true; any
    // other option: empty, false.
    static bool GetKRStringForOption(int option, CKRString& text);
    // The text of a type and option; false (empty) for an unknown type.
    static bool GetKRStringForType(int type, int option, CKRString& text);
    // False when the name holds '>', '<', '%' or '&'.
    static bool IsNameCharsValid(const CKRString& name);

    int16_t m_nFieldPosition = 0;        // 1-based place among the custom fields
    CKRString m_strName;                 // the field's name
    int16_t m_nFieldType = kPre7FieldTypeEditBox;
    int16_t m_nTypeOption = 1;           // edit box: 1 string, 2 integer, 3 decimal, 6 none; date: 3 date and time
    CKRString m_strFieldFormat;          // made by UpdateFieldFormat; not stored
    CKRString m_strFieldCode;            // made by UpdateFieldCodeString; not stored
    int16_t m_nTrailingValue = 255;      // stored last; not read here
};

// A definition with its pop-up item names held in a list of class ItemList.
template <class ItemList>
class TPre7CustomFieldDefinitionWithItems : public CPre7CustomFieldDefinitionBase
{
public:
    // The base form, then the item-name list form.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override
    {
        CPre7CustomFieldDefinitionBase::WriteMembersToReqBuffer(buffer);
        // The list writer is not const; it changes nothing.
        const_cast<ItemList&>(m_PopupItems).WriteToReqBuffer(buffer);
    }
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override
    {
        CPre7CustomFieldDefinitionBase::ReadMembersFromReqBuffer(buffer);
        m_PopupItems.ReadFromReqBuffer(buffer);
    }

    ItemList m_PopupItems;  // the pop-up entries (entity type 0)

protected:
    // Copies this definition into target through the stored form; the
    // target's entries are replaced, not added to.
    void CopyInto(TPre7CustomFieldDefinitionWithItems& target) const
    {
        if (&target == this)
            return;
        target.m_PopupItems.EmptyListAndDeleteContents();
        records::CopyThroughBuffer<CPre7CustomFieldDefinitionBase>(*this, target);
    }
};

class CPre7CustomFieldDefinition : public TPre7CustomFieldDefinitionWithItems<CFieldItemNameList>
{
public:
    // Copies this definition into target through the stored form.
    void Clone(CPre7CustomFieldDefinition& target) const;
    // For a pop-up menu, the record id of the first entry named exactly
    // name; 0 for other types or when there is none.
    uint32_t FindPopupItemRecordIDByName(const CKRString& name) const;
};

class CPre7CustomFieldDefinitionEditObj : public TPre7CustomFieldDefinitionWithItems<CFieldItemNameEditObjList>
{
public:
    void Clone(CPre7CustomFieldDefinitionEditObj& target) const;
};

// Owning list of definitions ordered by field position (signed).
template <class Definition>
class TPre7CustomFieldDefinitionList : public USortedList
{
public:
    TPre7CustomFieldDefinitionList() = default;
    ~TPre7CustomFieldDefinitionList() override { EmptyListAndDeleteContents(); }
    TPre7CustomFieldDefinitionList(const TPre7CustomFieldDefinitionList&) = delete;
    TPre7CustomFieldDefinitionList& operator=(const TPre7CustomFieldDefinitionList&) = delete;

    CompareResult Compare(void* a, void* b) override
    {
        return CompareLongIntegers(static_cast<Definition*>(a)->m_nFieldPosition,
                                   static_cast<Definition*>(b)->m_nFieldPosition);
    }

    // Sorted insertion; the list takes ownership. False for null or when
    // the list refused it (the caller keeps it).
    bool AddCustomFieldDefToList(Definition* definition)
    {
        return definition && Insert(definition) != 0;
    }
    // The first definition with the record id, or null.
    Definition* FindDefinitionByRecordID(uint32_t recordID) const
    {
        return FindFirst([recordID](const Definition& d) { return d.m_nDBRecordID == recordID; }, nullptr);
    }
    // The first definition at the position, or null; its 1-based index
    // through index when given (0 when none).
    Definition* FindDefinitionByFieldPosition(int16_t position, uint32_t* index = nullptr) const
    {
        return FindFirst([position](const Definition& d) { return d.m_nFieldPosition == position; }, index);
    }
    void EmptyListAndDeleteContents() { records::DeleteAllItems<Definition>(*this); }
    // The counted list form; false when a slot holds no definition.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const
    {
        return records::WriteCountedList<Definition>(this, buffer);
    }
    // Adds the stored definitions at their sorted places (the list is not
    // emptied first); false for an absent list (-1) or a count the bytes
    // left cannot hold.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
    {
        return records::ReadCountedList<Definition>(buffer, kSmallestDefinitionBytes,
                                                    [this](Definition* d) { return AddCustomFieldDefToList(d); });
    }

    // The definition at a 1-based index, or null.
    Definition* GetDefinitionAt(uint32_t index) const { return records::ItemAt<Definition>(*this, index); }

protected:
    // Record base, position, empty name, type, option, trailing value and
    // an absent item list (value-list id, keep-view byte, count -1).
    static constexpr uint32_t kSmallestDefinitionBytes = 6 + 2 + 4 + 2 + 2 + 2 + (4 + 1 + 4);

    template <class Match>
    Definition* FindFirst(Match match, uint32_t* index) const
    {
        if (index)
            *index = 0;
        for (uint32_t i = 1; i <= GetCount(); ++i) {
            Definition* d = GetDefinitionAt(i);
            if (d && match(*d)) {
                if (index)
                    *index = i;
                return d;
            }
        }
        return nullptr;
    }
};

class CPre7CustomFieldDefinitionList : public TPre7CustomFieldDefinitionList<CPre7CustomFieldDefinition>
{
};

class CPre7CustomFieldDefinitionEditObjList
    : public TPre7CustomFieldDefinitionList<CPre7CustomFieldDefinitionEditObj>
{
public:
    // Definitions not marked for deletion.
    uint32_t GetNonDeletedCount() const;
    // The live definitions get positions 1, 2, 3, ... in list order.
    void ReOrder();
    // The live definitions at the two positions exchange positions and
    // slots (nothing when one is missing); then ReOrder.
    void SwapItemsByFieldPosition(int16_t a, int16_t b);
    // A live definition at another list index has exactly this name.
    bool FieldNameExistsInList(const CKRString& name, uint32_t skipIndex) const;
};

// The custom field columns of two records compare equal: 0.
int CompareCustomFields(const CCustomFieldColumn* a, const CCustomFieldColumn* b, const CVKLookup* lookup);

// CSCMCustomFieldList: the custom field definitions of the server or of one
// mainline, in the order they were added, of mixed classes. The server
// database and the repository database store it; the repository database
// matches a mainline's definitions against the server's; the analyzer asks
// it for the definitions marked deleted before it purges their values.
//
// Choices made here:
// - Field ids are handed out above the highest id held, from 1000 on; new
//   definitions (id all ones) are passed over, so the next id never wraps,
//   and no id of 0x80000000 or above is handed out.
// - The reader stops with false at a type code outside 1..7 (the members
//   behind it cannot be measured), keeping the definitions read before it.
#pragma once

#include "SCMCustomField.h"

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"

#include <cstdint>

class CSCMCustomFieldValueList;

class CSCMCustomFieldList : public CItemWithDBRecordIdList
{
public:
    // First field id of a list.
    static constexpr uint32_t kFirstFieldID = 1000;
    // Field ids from here on are never handed out.
    static constexpr uint32_t kFieldIDLimit = 0x80000000;

    CSCMCustomFieldList() = default;
    ~CSCMCustomFieldList() override;

    // A new default definition of the class for the type code (the caller
    // owns it); null for a code outside 1..7.
    static CSCMCustomField* CreateCustomeFieldItem(CSCMCustomField::enumSCMCustomFieldType type);

    // Deletes every definition; the list is empty afterwards.
    void EmptyListAndDeleteContents();

    // Appends field (the list owns it when this returns true); false for null.
    bool AddCustomField(CSCMCustomField* field);
    // As AddCustomField, but false when a definition with field's record id
    // is held.
    bool AddCustomFieldIfUnique(CSCMCustomField* field);
    // Gives field the next field id and adds it uniquely; false, with field
    // untouched and still the caller's, when no id is left.
    bool AddCustomFieldAndSetRecordID(CSCMCustomField* field);
    // One above the highest field id held, at least 1000; 0xFFFFFFFF when
    // that would be 0x80000000 or more.
    uint32_t GetNextFieldID() const;
    // One above the highest order number held, at least 1.
    uint32_t GetNextOrderNumber() const;

    // The first definition whose name equals name ignoring case.
    CSCMCustomField* FindCustomFieldWithFieldName(const CKRString& name) const;
    // The first definition whose field code equals code exactly.
    CSCMCustomField* FindCustomFieldWithFieldCode(const CKRString& code) const;
    // The first definition with that record id, its 1-based position in
    // index (0 when none, set first) when given.
    CSCMCustomField* FindCustomFieldWithFieldID(unsigned int fieldId, unsigned int* index = nullptr) const;
    // The definition at a 1-based position; null outside 1..count.
    const CSCMCustomField* FetchCustomFieldAt(unsigned int index) const;
    CSCMCustomField* FetchCustomFieldAtNonConst(unsigned int index) const;

    // Empties deleted, then appends to it a clone of every definition marked
    // for deletion, in list order.
    void GetDeletedCustomFields(CSCMCustomFieldList& deleted) const;
    // A new value list (the caller owns it) with a value holding the default
    // of each definition that has one; a check box always gives one.
    CSCMCustomFieldValueList* GetDefaultFieldValueList() const;
    // Sorts by order number, ascending or descending; equal numbers compare
    // equal.
    void SortByOrderNumber(bool ascending);

    // Empties this list, then appends a clone of each definition of source.
    void CopyFrom(const CSCMCustomFieldList& source);
    // A new list (the caller owns it) of clones of these definitions.
    CSCMCustomFieldList* Clone() const;

    // The count (u32), then each definition's type code (i32) and members;
    // a missing entry is left out. True.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    // Empties the list and reads it back; false for a negative count, a
    // count that cannot fit, or a type code outside 1..7.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    // Smallest stored form of one definition: type code and members.
    static constexpr uint32_t kMinStoredBytes = 4 + CSCMCustomField::kMinFormBytes + 1;
};

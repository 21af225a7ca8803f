// The name of a whole value list of drop-down entries (the entries carry
// its record id), and the owning list of such names with its sort choice.
// Carried by the item framework for the tracked-record side.
#pragma once

#include <cstdint>

#include "ItemWithDBRecordId.h"
#include "KRString.h"

class CFieldItemValueListName : public CItemWithDBRecordId
{
public:
    CFieldItemValueListName() = default;
    // Copies the record id and the name only; the flags stay clear.
    CFieldItemValueListName(const CFieldItemValueListName& other);
    CFieldItemValueListName& operator=(const CFieldItemValueListName& other);

    // Below 1 as a signed number (0 or all ones) counts as new.
    bool IsNewDBRecordID() const override;
    // Record base form, then the name.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A copy as the copy constructor makes it; the caller owns it.
    CFieldItemValueListName* Clone() const;

    CKRString m_strListName;  // the value list's name
};

class CFieldItemValueListNameList : public CItemWithDBRecordIdList
{
public:
    // What Sort orders by.
    enum SortMember : uint32_t
    {
        kSortByNameThenRecordID = 0,  // names (case-sensitive), then record ids
        kSortByName = 1               // names only
    };

    CItemWithDBRecordId* CreateNewItem() override;
    // By the sort member; any other member: all compare equal.
    CompareResult Compare(void* a, void* b) override;
    // Empties this list, then appends copies (record id and name) of the
    // source's names, skipping marked ones unless includeDeleted.
    void CopyFromList(const CFieldItemValueListNameList& source, bool includeDeleted);
    // Stores the member and sorts by Compare.
    void Sort(SortMember member);
    using USortedList::Sort;

    // The name at a 1-based index, or null.
    CFieldItemValueListName* GetNameAt(uint32_t index) const;

    SortMember m_nSortMember = kSortByNameThenRecordID;  // order of Sort

protected:
    uint32_t GetSmallestItemFormBytes() const override;
};

// Per-database names of the fields of the tracked-record model.
// CFieldDisplayName pairs a field (its four-character code, held as the
// record id) with the name shown for it; CFieldDisplayNameList answers what
// a field is called, ordered by field code. CFieldDisplayNameLookupList is a
// list of search-and-replace pairs that rewrites the default field names
// inside a text into the renamed ones. Carried by the item framework for
// the tracked-record side.
#pragma once

#include <cstdint>

#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "USortedList.h"

class CFieldDisplayName : public CItemWithDBRecordId
{
public:
    CFieldDisplayName() = default;
    CFieldDisplayName(uint32_t fieldCode, const CKRString& displayName);

    // The record base form, then the name; both do nothing at all on a
    // buffer without storage.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A copy made through the stored form; the caller owns it.
    CFieldDisplayName* Clone() const;
    // "%" + the four code characters (most significant byte first) + "%",
    // upper case ('summ' gives %SUMM%). Returns code's text.
    const char* GetFieldCode(CKRString& code) const;

    CKRString m_strDisplayName;  // the name shown for the field
};

// Owning list of display names, ordered by field code (unsigned).
class CFieldDisplayNameList : public USortedList
{
public:
    CFieldDisplayNameList() = default;
    ~CFieldDisplayNameList() override;
    CFieldDisplayNameList(const CFieldDisplayNameList&) = delete;
    CFieldDisplayNameList& operator=(const CFieldDisplayNameList&) = delete;

    CompareResult Compare(void* a, void* b) override;

    // A new display name at its sorted place; its index.
    unsigned int AddDisplayName(uint32_t fieldCode, const CKRString& name);
    // A new display name appended at the end (the order is then the
    // caller's: GetDisplayName assumes ascending codes); its index.
    unsigned int AddDisplayNameUnsorted(uint32_t fieldCode, const CKRString& name);
    // The name of the field (binary search by code; a slot that cannot be
    // read turns it into a linear pass), or null. Owned by the list.
    CKRString* GetDisplayName(uint32_t fieldCode) const;
    // The name, or a shared empty string (never null).
    const CKRString& GetSafeDisplayName(uint32_t fieldCode) const;
    void EmptyListAndDeleteContents();
    // The counted list form; false when a slot holds no display name.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Inserts the stored names at their sorted places (the list is not
    // emptied first); false for an absent list (-1) or a count the bytes
    // left cannot hold.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // A copy made through the stored form; the caller owns it.
    CFieldDisplayNameList* Clone() const;

    // The display name at a 1-based index, or null.
    CFieldDisplayName* GetItemAt(uint32_t index) const;
};

// One search-and-replace pair of the lookup list.
struct CFieldDisplayNameLookupItem
{
    // Search text, replacement text (strings), field code (u32).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    CKRString m_strSearchText;       // text to find
    CKRString m_strReplacementText;  // text put in its place
    uint32_t m_nFieldCode = 0;       // the field the pair belongs to
};

// Owning list of pairs in insertion order.
class CFieldDisplayNameLookupList : public USortedList
{
public:
    CFieldDisplayNameLookupList() = default;
    ~CFieldDisplayNameLookupList() override;
    CFieldDisplayNameLookupList(const CFieldDisplayNameLookupList&) = delete;
    CFieldDisplayNameLookupList& operator=(const CFieldDisplayNameLookupList&) = delete;

    void EmptyListAndDeleteContents();
    // u32 count, then each pair.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored pairs in wire order (the list is not emptied
    // first); false for a count the bytes left cannot hold.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // For each pair in list order, every occurrence of its search text in
    // text becomes its replacement (case-sensitive); later pairs see the
    // result of earlier ones.
    void ReplaceRenamableFieldsInCTTString(CKRString& text) const;

    // The pair at a 1-based index, or null.
    CFieldDisplayNameLookupItem* GetItemAt(uint32_t index) const;
};

// Tracked items: records that are listed, sorted and shown by fields
// (users, directory servers, branches, labels, changelists, named filters,
// security groups, proxy items). CItemToTrack adds an entity type and
// neutral field-access hooks; CItemToTrackList is the sorted list with a
// primary and a secondary key and a record-id tie-break; CSCMItemToTrackList
// hands out record ids in memory for the lists that are stored as files.
// Choices made here: with new records in a loaded list, counting resumes
// above the highest stored id; an id is never handed out while an item of
// the list holds it, and the all-ones id of new records is never handed
// out (at the top the counter wraps to the gap search instead).
// CVKLookup and CKRLookup are empty types; this system only passes them on.
#pragma once

#include <cstdint>

#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "LArray.h"
#include "USortedList.h"

// Lookup objects of the hosting application; opaque here.
class CVKLookup
{
};
class CKRLookup
{
};
class CFieldSecurityList;

// Sort key that orders a tracked list by record id.
constexpr int32_t kSortByRecordID = 23456;
// Sort directions; any value other than descending is ascending.
constexpr int16_t kSortAscending = 1;
constexpr int16_t kSortDescending = 2;

class CItemToTrack : public CItemWithDBRecordId
{
public:
    explicit CItemToTrack(uint32_t entityType = 0);

    // The tracked form is exactly the 6-byte record base form; the entity
    // type is not stored (readers set it through their constructor).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    virtual uint32_t GetEntityType() const;
    virtual void SetEntityType(uint32_t entityType);
    // Field access hooks; the base forms are neutral (see each comment).
    // false, writes nothing
    virtual bool WriteFieldDataToRequestBuffer(int fieldID, CKRReqBuffer& buffer, unsigned int* size,
                                               const CVKLookup& lookup, short tab) const;
    // null
    virtual CItemToTrack* CloneItemToTrack() const;
    // true; error receives the reason when a derived item fails
    virtual bool Validate(CKRString& error, CVKLookup* lookup, short tab, CFieldSecurityList* security) const;
    // false
    virtual bool GetFieldText(int fieldID, CKRString& text, const CVKLookup& lookup) const;
    // false
    virtual bool GetFieldDataPtr(int fieldID, void** data, unsigned int* size, const CVKLookup& lookup) const;
    // true
    virtual bool SetFieldText(unsigned long fieldID, CKRString& text);
    virtual void ResetFieldsOnTab(short tab);
    // The display name; "--Not Set--" here. Returns the string's text.
    virtual const char* GetDescriptor(CKRString& descriptor) const;
    virtual const char* GetDescriptor(CKRString& descriptor, const CVKLookup* lookup) const;
    // null
    virtual CKRString* GetDescriptorPtr() const;

    uint32_t m_nEntityType;  // four-character code of the item's kind
};

// Match function of QueryList: non-zero when the item qualifies.
using ItemToTrackMatchFunc = int (*)(CItemToTrack* item, void* context, unsigned int flags, CKRLookup* lookup);

class CItemToTrackList : public USortedList
{
public:
    explicit CItemToTrackList(uint32_t entityType);
    ~CItemToTrackList() override = default;
    CItemToTrackList(const CItemToTrackList&) = delete;
    CItemToTrackList& operator=(const CItemToTrackList&) = delete;

    // Does nothing: the order changes only through sorted insertion or an
    // explicit call of USortedList::Sort.
    void Sort() override;
    // Primary key, then secondary key or record id (see the .cpp).
    CompareResult Compare(void* a, void* b) override;

    // Destroys the items in index order and removes every slot, but only
    // when the list owns its items.
    virtual void EmptyListAndDeleteContents();
    // Inserts at the sorted place; returns the index.
    virtual uint32_t AddItemToTrack(CItemToTrack* item);
    // Marks the item; unless keepInList, removes its slot. Never destroys.
    virtual void DeleteItemToTrack(CItemToTrack* item, unsigned char keepInList);
    // A new item of the list's class; null here.
    virtual CItemToTrack* NewItemToTrack();
    // A new empty list of the same class and entity type; caller owns it.
    virtual CItemToTrackList* NewItemToTrackList() const;
    // Compares the field named by key; -1, 0 or 1. 0 here.
    virtual int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b);
    virtual CItemToTrack* FindItemByRecordID(uint32_t recordID) const;
    // As above; *index receives the 1-based index or 0.
    virtual CItemToTrack* FindItemByRecordID(uint32_t recordID, uint32_t* index) const;
    // The first item whose descriptor (whitespace-collapsed when normalise)
    // equals text case-sensitively.
    virtual CItemToTrack* FindItemByDescriptor(const CKRString& text, bool normalise) const;
    virtual void SetLookupObject(const CVKLookup* lookup);
    // A new non-owning list of the matching items; null without a function.
    virtual LList* QueryList(ItemToTrackMatchFunc match, void* context, unsigned int flags, CKRLookup* lookup);
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer);
    // Reads the list form; -1 gives false and leaves the list untouched.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    // Writes the list form of list, or the count -1 for an absent list.
    static bool WriteListToReqBuffer(CItemToTrackList* list, CKRReqBuffer& buffer);

    // A non-owning copy of the pointers with this list's primary key and
    // direction; caller owns the new list.
    CItemToTrackList* Clone() const;
    CItemToTrackList* CloneSorted(int key, short direction) const;

    // The item at a 1-based index, or null.
    CItemToTrack* GetItemAt(uint32_t index) const;

    int16_t m_nPrimarySortDirection;    // 1 ascending, 2 descending
    int32_t m_nPrimarySortKey;          // field id, or kSortByRecordID
    int16_t m_nSecondarySortDirection;  // 1 ascending, 2 descending
    int32_t m_nSecondarySortKey;        // field id, -1 = none
    uint32_t m_nItemEntityType;         // entity type of the items
    uint8_t m_bOwnsItems;               // EmptyListAndDeleteContents destroys

protected:
    // Bytes of the smallest stored form of the list's items, against which
    // ReadFromReqBuffer checks a stored count; the record base form here.
    virtual uint32_t GetSmallestItemFormBytes() const;
    // Sorts by record id ascending through the real sort and leaves the
    // list keyed by record id order (primary key 0, no secondary key).
    void SortByRecordID();
};

// Writes a tracked list into a buffer: its list form, or the int -1 for a
// null list.
CKRReqBuffer& operator+=(CKRReqBuffer& buffer, CItemToTrackList* list);

class CSCMItemToTrackList : public CItemToTrackList
{
public:
    explicit CSCMItemToTrackList(uint32_t entityType);

    uint16_t GetGrowSize() const override;

    // Sorts by record id and sets the next id above the highest stored id
    // (1 for an empty list; 1 and wrapped past the maximum). False when
    // the list cannot be read.
    bool InitializeNextAvailableRecID();
    // Hands out the next id that no item of the list holds; false when not
    // initialised or, once wrapped, no id in 2..maximum is free. The caller
    // must store the id in its new record and add it before asking again.
    bool GetNextAvailableRecordID(uint32_t& recordID);

    uint32_t m_nNextRecordID;  // next id to hand out; all ones = not initialised
    uint32_t m_nMaxRecordID;   // highest id before wrapping
    uint8_t m_bWrapped;        // ids ran past the maximum

private:
    // The maximum, but never the all-ones id of new records.
    uint32_t HighestUsableRecordID() const;
    // Lowest id in 2..maximum that no item has, whatever the list's order;
    // all ones when none is free.
    uint32_t FindFreeRecordID() const;
    // True when an item of the list has this record id.
    bool HasRecordID(uint32_t recordID) const;
};

// The root of every stored record (CItemWithDBRecordId) and its owning list
// (CItemWithDBRecordIdList). A record carries the id its store keys on plus
// the two flags by which an in-memory list tells the store what to write
// and what to remove. Every record writes these three members first, as the
// 6-byte base form: u32 record id, requires-save byte, marked-for-deletion
// byte. Used by every record family of the system and by the table layer.
#pragma once

#include <cstdint>

#include "KRReqBuffer.h"
#include "USortedList.h"

// Record id of a record that was never stored.
constexpr uint32_t kNewDBRecordID = 0xFFFFFFFFu;

class CItemWithDBRecordId
{
public:
    CItemWithDBRecordId();
    virtual ~CItemWithDBRecordId() = default;

    // Back to a new record: id all ones, both flags clear.
    virtual void Clear();
    virtual uint32_t GetDBRecordID() const;
    // True exactly when the record was never stored (id all ones).
    virtual bool IsNewDBRecordID() const;
    virtual uint32_t GetRecordID() const;
    // True when the record was changed or is new: it must be written.
    virtual bool GetRequiresDbSave();
    // The 6-byte base form; derived records write theirs after it.
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nDBRecordID;          // identity in the store; all ones = new
    uint8_t m_bRequiresDbSave;       // changed since it was stored
    uint8_t m_bMarkedForDeletion;    // stored, deleted in memory
};

// Owning list of records, kept in insertion order unless sorted
// explicitly. Deleting a stored record only marks it; a new one is dropped.
class CItemWithDBRecordIdList : public USortedList
{
public:
    CItemWithDBRecordIdList();
    ~CItemWithDBRecordIdList() override;
    CItemWithDBRecordIdList(const CItemWithDBRecordIdList&) = delete;
    CItemWithDBRecordIdList& operator=(const CItemWithDBRecordIdList&) = delete;

    // Orders by record id as signed 32-bit numbers, so new records first.
    CompareResult Compare(void* a, void* b) override;

    // The first record (from index 1) whose GetRecordID matches; null if none.
    virtual CItemWithDBRecordId* FetchItemByRecordID(uint32_t recordID) const;
    // A new record of the list's class; the caller owns it until AddItem.
    virtual CItemWithDBRecordId* CreateNewItem();
    // Appends *item; the list owns it when it owns its items. Returns the index.
    virtual uint32_t AddItem(CItemWithDBRecordId** item);
    // Drops a new record (nulling *item) or marks a stored one.
    virtual bool DeleteDBItem(CItemWithDBRecordId** item);
    virtual bool DeleteDBItemByIndex(uint32_t index);
    virtual void DeleteAllDBItems();
    // Removes and destroys the first record with this id, whatever its state.
    virtual void RemoveAndDelete(uint32_t recordID);
    // Counted list form; the list is emptied first. A count of -1 gives false.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    virtual uint32_t GetNonDeletedCount() const;

    // Writes the counted list form of list, or -1 for an absent list.
    static bool WriteListToReqBuffer(const CItemWithDBRecordIdList* list, CKRReqBuffer& buffer);

    // Destroys the records (when owned) and removes every slot.
    void EmptyListAndDeleteContents();
    // 1-based index of the first record with this id, 0 when none.
    uint32_t GetArrayIndexByRecID(uint32_t recordID) const;
    // Removes every marked record, destroying it when destroy is true.
    uint32_t ForceRemoveItemsMarkedForDeletion(bool destroy);

    // The record at a 1-based index, or null.
    CItemWithDBRecordId* GetItemAt(uint32_t index) const;

    uint8_t m_bOwnsItems;  // the list destroys its records

protected:
    // Bytes of the smallest stored form of the list's records, against
    // which ReadFromReqBuffer checks a stored count; the base form here.
    virtual uint32_t GetSmallestItemFormBytes() const;

private:
    // Removes and destroys a new record (true) or marks a stored one (false).
    bool DeleteOrMarkAt(uint32_t index);
};

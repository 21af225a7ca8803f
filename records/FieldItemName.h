// The entries of a drop-down (pop-up) field. CFieldItemName is one entry:
// its record id (what a record stores as the field's value), its name, its
// 1-based place in the drop-down (the index value) and the value list it
// belongs to. CFieldItemNameList holds the entries of one value list in
// index-value order, with a second view of the same entries ordered by
// record id for lookups. Owned by the pre-version-7 custom field
// definitions; the edit-object variants are in FieldItemNameEditObj.h.
//
// Choices made here:
// - FindItemByRecordID searches the record-id view but reports the
//   entry's index in this list, the only index a caller can use.
// - RemoveNameAt takes the entry out of the view by identity (new entries
//   share the all-ones record id) and hands it to the caller.
// - A list keeps its own owns-items flag when it reads: the entries read
//   are new objects that nobody else holds.
#pragma once

#include <cstdint>

#include "ItemToTrack.h"
#include "KRString.h"

class CFieldItemName : public CItemToTrack
{
public:
    explicit CFieldItemName(uint32_t entityType = 0);

    // Record base form, index value (u32), name, value-list id (u32).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The name is the descriptor; returns descriptor's text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;
    // The name itself, owned by the entry.
    CKRString* GetDescriptorPtr() const override;
    // A copy of the same class made through the stored form; caller owns it.
    virtual CFieldItemName* Clone() const;
    // A new entry again: id all ones, flags clear, name empty, index value
    // 0; the value-list id stays.
    void Reset();

    CKRString m_strName;        // the entry's text
    uint32_t m_nIndexValue;     // 1-based place in the drop-down
    uint32_t m_nValueListID;    // record id of the value list
};

// Null first; otherwise the index values as signed numbers.
CompareResult CompareFieldItemsByIndex(const CFieldItemName* a, const CFieldItemName* b);

// The record-id view of a CFieldItemNameList: the same entries ordered by
// record id (unsigned, new entries last); never owns them.
class CFieldItemNameListSortedByRecordID : public CItemToTrackList
{
public:
    CFieldItemNameListSortedByRecordID();
};

class CFieldItemNameList : public CItemToTrackList
{
public:
    explicit CFieldItemNameList(uint32_t entityType = 0);
    ~CFieldItemNameList() override;

    // By index value (unsigned); equal values keep their arrival order.
    CompareResult Compare(void* a, void* b) override;
    // These three do nothing here (0, the caller keeps the item): entries
    // come and go through AddName, RemoveNameAt and the edit operations.
    unsigned int Delete(void* item) override;
    uint32_t AddItemToTrack(CItemToTrack* item) override;
    void DeleteItemToTrack(CItemToTrack* item, unsigned char keepInList) override;
    CItemToTrack* NewItemToTrack() override;
    CItemToTrackList* NewItemToTrackList() const override;
    // Through the record-id view; nothing while the view is switched off.
    // *index receives the entry's 1-based index in this list, or 0.
    CItemToTrack* FindItemByRecordID(uint32_t recordID) const override;
    CItemToTrack* FindItemByRecordID(uint32_t recordID, uint32_t* index) const override;
    // Empties the view, then destroys the entries when the list owns them.
    void EmptyListAndDeleteContents() override;
    // Value-list id (u32), keep-view byte, then the tracked list form.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Reads the two members and the tracked list form (entries appended in
    // wire order), then rebuilds the view; the tracked list reader's result.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    // Empties target and fills it with copies (Clone) of the entries, in
    // order, skipping marked ones unless includeDeleted; target takes the
    // primary key, direction and value-list id.
    virtual void CloneInto(CFieldItemNameList& target, bool includeDeleted) const;
    // Protected_CloneFrom(source, includeDeleted, false).
    virtual bool CloneFrom(const CFieldItemNameList& source, bool includeDeleted);
    // Empties this list and fills it with new entries of its own class
    // (NewItemToTrack) holding the source entries' flags (requires-save
    // cleared when clearSave), name, index value, record id and value-list
    // id. False, with the entries made so far, when the list's own class is
    // no CFieldItemName.
    virtual bool Protected_CloneFrom(const CFieldItemNameList& source, bool includeDeleted, bool clearSave);

    // A new entry from NewItemToTrack with the three values, added as
    // below; its index, 0 when it could not be made or added.
    uint32_t AddName(const CKRString& name, short indexValue, uint32_t recordID);
    // Sorted insertion by index value, and into the view when kept; the
    // list takes ownership (0 for null: nothing taken).
    uint32_t AddName(CFieldItemName* item);
    // Takes the entry at a 1-based position out of the list and the view
    // and hands it to the caller; null (nothing changes) for a missing one.
    CFieldItemName* RemoveNameAt(uint32_t position);
    // An entry at another position, not marked for deletion, has exactly
    // this name (case-sensitive).
    bool DescriptorExistsInList(const CKRString& name, uint32_t skipPosition) const;

    // The entry at a 1-based index, or null.
    CFieldItemName* GetNameAt(uint32_t index) const;

    uint32_t m_nValueListID;                          // the value list of these entries
    bool m_bKeepRecordIDView;                         // maintain m_RecordIDView
    CFieldItemNameListSortedByRecordID m_RecordIDView;  // same entries by record id

protected:
    uint32_t GetSmallestItemFormBytes() const override;
    // The entry a slot of the list holds, or null when it holds none or an
    // item of another class.
    static CFieldItemName* NameInSlot(void* slot);
    // Puts every entry into the view when it is kept, after emptying it.
    void RebuildRecordIDView();
    // Appends a new entry (the list owns it) and, when kept, adds it to
    // the view; false when the list refused it (the caller keeps it).
    bool AppendName(CFieldItemName* item);
};

// What an editing dialog holds while the user adds, deletes, renames,
// swaps and sorts the entries of a drop-down: CFieldItemNameEditObj is an
// entry that also remembers, once deleted, which entry replaces it (by
// index value); CFieldItemNameEditObjList renumbers the entries after
// edits and keeps those references pointing at the same survivors. Used by
// the pre-version-7 custom field definitions' edit objects.
//
// Choices made here:
// - DeleteObjByIndex destroys a new (never stored) entry it takes out of
//   an owning list; SwapItemsByIndex changes nothing unless both index
//   values belong to entries that are not marked for deletion.
// - ReOrder leaves a replacement index beyond the entry count unchanged.
#pragma once

#include <cstdint>

#include "FieldItemName.h"

// Replacement index that renumbering leaves as it is.
constexpr uint32_t kReplacementIndexKeep = 0xFFFFFFFDu;

class CFieldItemNameEditObj : public CFieldItemName
{
public:
    explicit CFieldItemNameEditObj(uint32_t entityType = 0);
    // Copies record id, name, index value and value-list id; flags and
    // entity type keep their defaults.
    explicit CFieldItemNameEditObj(const CFieldItemName& source);

    // The entry's form, then replacement-target byte, second flag byte,
    // replacement index (u32) and extra text.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CFieldItemNameEditObj* Clone() const override;

    uint8_t m_bReplacementTarget;  // a deleted entry now points at this one
    uint8_t m_bSecondFlag;         // carried and stored only
    uint32_t m_nReplacementIndex;  // deleted entry: index value replacing it; 0 none
    CKRString m_strExtraText;      // carried and stored only
};

class CFieldItemNameEditObjList : public CFieldItemNameList
{
public:
    // The record-id view is switched off.
    explicit CFieldItemNameEditObjList(uint32_t entityType = 0);

    CItemToTrack* NewItemToTrack() override;
    CItemToTrackList* NewItemToTrackList() const override;
    // The edit-list byte, then the entry list form.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // Copies the two edit-list bytes when target is an edit list too.
    void CloneInto(CFieldItemNameList& target, bool includeDeleted) const override;

    // AddName; nothing for null.
    uint32_t AddNameEditObj(CFieldItemNameEditObj* item);
    // The first entry with the index value (deleted or not) and its
    // position through position (0 when none); null when none.
    CFieldItemNameEditObj* FindItemByIndexValue(uint32_t indexValue, uint32_t* position) const;
    // The same among the entries not marked for deletion.
    CFieldItemNameEditObj* FindNonDeletedItemByIndexValue(uint32_t indexValue, uint32_t* position) const;
    // Some entry was never stored.
    bool DoesListContainNewItems() const;
    // Sets the value-list id of the list and of every entry.
    void UpdateItemsPopupListID(uint32_t valueListID);
    // Every deleted entry replaced by from is replaced by to instead.
    void SwitchReplacementIndices(uint32_t from, uint32_t to);
    // The live entries holding the two index values exchange their index
    // values and their places; false (nothing changes) when one is missing.
    bool SwapItemsByIndex(uint32_t a, uint32_t b);
    // Deletes the live entry with index value toDelete in favour of the
    // live entry with index value replacement: a stored entry is marked and
    // remembers the replacement, a new one leaves the list. Entries that
    // pointed at toDelete point at the replacement when it exists.
    void DeleteObjByIndex(uint32_t toDelete, uint32_t replacement);
    // Numbers the live entries 1..n in list order (a changed entry needs
    // saving) and translates the deleted entries' replacement indices.
    void ReOrder();
    // Sorts by name (ignoring case, or in version order), descending when
    // ascending is false; then ReOrder when reorder is set.
    void SortByDescriptor(bool ascending, bool reorder, bool versionOrder);

    // The edit entry at a 1-based index, or null.
    CFieldItemNameEditObj* GetEditObjAt(uint32_t index) const;

    uint8_t m_bEditListFlag;        // stored; 1 by default
    uint8_t m_bEditListSecondByte;  // not stored; 0 by default

protected:
    uint32_t GetSmallestItemFormBytes() const override;

private:
    // The first entry with the index value, live ones only when liveOnly.
    CFieldItemNameEditObj* FindByIndexValue(uint32_t indexValue, bool liveOnly, uint32_t* position) const;
};

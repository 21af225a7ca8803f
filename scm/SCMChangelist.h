// A changelist (CSCMChangelist): a named, user-owned set of operations
// queued on one branch of a mainline, with the issue-tracker actions to
// carry out with them; and the changelists of one mainline
// (CSCMChangelistList) with the counter new changelists take their ids
// from. The repository database keeps a mainline's pending and committed
// changelists in two files through these records; the repository cache
// holds the pending list and changes it; the analyzer reads both.
//
// Choices made here:
// - A changelist reader gives false when one of its three lists is
//   damaged; the list reader then stops, keeping the changelists read
//   before.
// - Once the counter has handed out the highest id, the next request
//   searches a free id among those in use (it no longer reads as a counter
//   that was never set).
// - Record ids compare as unsigned numbers (sort key 23456), so that ids
//   above 0x7FFFFFFF sort last and the free-id search sees them in order.
#pragma once

#include "SCMAttachAction.h"
#include "SCMChangelistEvent.h"
#include "SCMDefectActions.h"
#include "SCMRecordList.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

// Entity type of changelists, the four characters 'sccl' read as a u32.
constexpr uint32_t kSCMEntityTypeChangelist = 0x7363636C;

class CSCMChangelist : public CItemToTrack
{
public:
    // A new pending changelist: texts empty, date unset, lists empty.
    CSCMChangelist();
    ~CSCMChangelist() override;

    // The record base, then name, branch name, owner, grouping text,
    // pending flag (u8), date, event list, fix-defect action list, attach
    // action list. Reading appends to the three lists.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // Reads as above; false when one of the three lists is damaged.
    bool ReadChangelistFromReqBuffer(CKRReqBuffer& buffer);

    // Copies every member of other through a request buffer; the copied
    // events and actions are appended to those this changelist holds.
    void CopyFrom(const CSCMChangelist& other);
    // A new changelist filled by CopyFrom; the caller owns it.
    CSCMChangelist* Clone() const;

    unsigned int GetEventCount() const { return m_Events.GetCount(); }
    // The event at a 1-based index; null outside 1..count.
    const CSCMChangelistEvent* GetEventAt(unsigned int index) const { return m_Events.FetchEventAt(index); }
    CSCMChangelistEvent* GetEventAtNonConst(unsigned int index) const { return m_Events.FetchEventAtNonConst(index); }
    // Appends event (owned from then on when true).
    bool AddEventToList(CSCMChangelistEvent* event) { return m_Events.AddEvent(event); }

    CKRString m_strName;          // unique among the mainline's pending changelists
    CKRString m_strBranchName;    // the branch the operations apply to
    CKRString m_strOwner;         // the user who owns the changelist
    CKRString m_strGroupingText;  // shared by every event of the changelist
    uint8_t m_bPending = 1;       // 0 once marked committed
    CVKDateTime m_dtDate;         // the changelist's date; sort key 2
    CSCMChangelistEventList m_Events;              // the queued operations, in order
    CSCMFixDefectActionList m_FixDefectActions;    // issue-tracker fix actions
    CSCMAttachActionList m_AttachActions;          // issue-tracker attach actions

    // Smallest stored form: base, four empty texts, flag, date, three
    // empty lists.
    static constexpr uint32_t kMinFormBytes = 6 + 4 * 4 + 1 + 9 + 3 * 4;
};

class CSCMChangelistList : public CSCMRecordList<CSCMChangelistList, CSCMChangelist>
{
public:
    // Entity 'sccl', next id 1, highest id 0xFFFFFFFE, not wrapped, primary
    // direction 0 (ascending), ordered by name.
    CSCMChangelistList();

    // The counter as the pending-changelist file stores it.
    void SetNextAvailableRecordId(unsigned int recordID) { m_nNextRecordID = recordID; }
    unsigned int GetNextAvailableRecordIdForSavingOff() const { return m_nNextRecordID; }

    // Appends (owned from then on when true); no test for null or
    // duplicates, never sorted.
    bool AddChangelist(CSCMChangelist* changelist);
    // Gives changelist the next free id and appends it. False for null and
    // when no id is free; the caller then keeps the changelist.
    bool AddChangelistAndSetRecordID(CSCMChangelist* changelist);
    // Moves every changelist of other to the end of this list, in order.
    // False for null.
    bool AddChangelistListToList(CSCMChangelistList* other);

    // The changelist at a 1-based index; null outside 1..count.
    const CSCMChangelist* FetchChangelistAt(unsigned int index) const { return FetchRecordAt(index); }
    CSCMChangelist* FetchChangelistAtNonConst(unsigned int index) const { return FetchRecordAt(index); }
    // Walks from index 1: a changelist with record id id becomes the
    // result; before that, one with a different id whose name equals name
    // exactly sets duplicate and ends the walk. Null when none was found.
    CSCMChangelist* FetchChangelistByIDCheckingForDuplicateNames(unsigned int id, const CKRString& name,
                                                                 bool& duplicate);

    // Whether a changelist holds an event for the item at fullPath
    // ("/Main/src/a.c": directory "Main/src", name "a.c").
    bool IsFileInChangelistList(const CKRString& fullPath, bool caseSensitive) const;
    bool IsFileInChangelistList(const CKRString& directory, const CKRString& name, bool caseSensitive) const;
    // The first changelist holding an event for the item, or null.
    CSCMChangelist* IsFileInChangelistList(const CKRString& directory, const CKRString& name, bool caseSensitive);

    // i32 count, then each changelist; the counter is not part of it.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // The form above, or the count -1 for a missing list.
    static bool WriteToReqBuffer(const CSCMChangelistList* list, CKRReqBuffer& buffer);
    // Empties the list, then appends the changelists in their stored order.
    // False for the count -1, a count that cannot fit and a damaged
    // changelist (those read before it stay).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    // Empties this list and fills it through a request buffer.
    void CopyFrom(const CSCMChangelistList& other);
    // A new list filled by CopyFrom; the caller owns it.
    CSCMChangelistList* Clone() const;

    // 1 name (ignoring case), 2 date (unset first), 23456 record id
    // (unsigned); any other key compares equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;

private:
    CSCMChangelist* FindChangelistHolding(const CKRString& directory, const CKRString& name,
                                          bool caseSensitive) const;
};

// CSCMEventList: the owning list of the history events (SCMEvent.h) of one
// file, repository or branch, or of the events gathered for a report. It
// keeps the events ordered by version number, then date, then type code;
// the archive storage adds events at their sorted place, the repository
// database reads stored lists in their stored order, and the repository
// cache and the reports merge, search and trim them.
//
// Choices made here:
// - The reader stops with false at a type code that names no event class
//   (outside 0..31), and at an event whose own type member differs from the
//   code in front of it: the bytes that follow cannot be read in step. The
//   events read before stay in the list.
#pragma once

#include "SCMEvent.h"

#include "USortedList.h"

#include <cstdint>

class CSCMEventList : public USortedList
{
public:
    // Empty; ordered ascending by version (key 3), then date (key 4).
    CSCMEventList();
    ~CSCMEventList() override;
    CSCMEventList(const CSCMEventList&) = delete;
    CSCMEventList& operator=(const CSCMEventList&) = delete;

    // Deletes every event; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // Takes ownership of event when it returns true: sorted inserts it after
    // every event comparing equal, otherwise it is appended. False for null.
    // Equal events are stored all the same.
    bool AddSCMEventToList(CSCMEvent* event, bool sorted);
    // True when an event of the same type, date, version, author and label
    // (texts with letter case) is held.
    bool IsSCMEventAlreadyInList(const CSCMEvent* event) const;
    // The event at a 1-based index; null outside 1..count.
    CSCMEvent* FetchSCMEventAt(unsigned int index) const;

    // Replaces the contents by copies of source's events, in source's order.
    void CopyFrom(const CSCMEventList& source);
    // Appends a copy of every event of source not already held; sorts the
    // whole list afterwards when sort is true.
    void MergeFrom(const CSCMEventList& source, bool sort);

    // i32 count, then per event its i16 type code and its members.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Empties the list, then reads the stored events in stored order. False
    // for the count -1, a count that cannot fit in the bytes left, and a type
    // code the list cannot read in step.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // The absent-list form (i32 -1) for null, else list's form.
    static bool WriteToReqBuffer(const CSCMEventList* list, CKRReqBuffer& buffer);

    // From position index on (0 counts as a position without an event), the
    // first event of type (0: any; 7 also matches 12, 13 and 14); index is
    // left behind the match, or at count + 1. Null when none matches.
    CSCMEvent* FindNextEventByType(SCMEventType type, unsigned long& index) const;
    bool DoesEventTypeExistInList(SCMEventType type) const;
    // True when an event of type has a comment containing text.
    bool FindEventTextByEventType(SCMEventType type, const CKRString& text, bool matchCase) const;
    // True when an event of type carries label as its label.
    bool FindEventByLabelText(SCMEventType type, const CKRString& label, bool matchCase) const;
    // Keeps only the file and repository destroy events naming name
    // (ignoring case), in their order; deletes every other event.
    void RemoveEventsNotRelatedToDestroyedFileOrRepo(const CKRString& name);
    // Appends source's events to this list without copying or sorting and
    // leaves source empty; this list owns them afterwards.
    void StealEventsFromList(CSCMEventList& source);

    CompareResult Compare(void* a, void* b) override;
    // Key 1 type, 2 author, 3 version as a number, 4 date, 5 comment, 23456
    // record id; any other key compares equal.
    CompareResult CompareItemsBy(int key, const CSCMEvent* a, const CSCMEvent* b) const;
    unsigned short GetGrowSize() const override { return 5; }

    // The smallest stored event: its type code and its members.
    static constexpr uint32_t kMinStoredEventBytes = 2 + CSCMEvent::kMinFormBytes;

private:
    int16_t m_nSortDirection = 1;      // 1 ascending, 2 descending
    int16_t m_nSortKey = 3;            // first CompareItemsBy key
    int16_t m_nSecondarySortKey = 4;   // key on a tie; -1 none
};

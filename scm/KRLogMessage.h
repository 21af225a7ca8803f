// CKRLogMessage: one entry of the server log (when, level, text, number,
// user, a further text). CKRLogMessageList holds entries in the order they
// were read; CKRLogMessageFilteredList is a view on such a list that keeps
// the entries of certain levels and sorts them by a chosen column. The
// server database fills them from its log file.
//
// Choice made here: the list reader refuses a stored count that cannot fit
// in the bytes left (33 bytes at least per entry) with false, before
// anything is read (a strict buffer throws the int 0 there).
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>

// Column by which a filtered log list is sorted.
enum LogSortType : int
{
    eLogSortNone = 0,
    eLogSortDateTime = 1,
    eLogSortLevel = 2,
    eLogSortErrorNumber = 3,
    eLogSortMessage = 4,
    eLogSortUserName = 5,
    eLogSortSecondText = 6
};

// Which levels pass a filter level L: 0 at most L, 1 at least L, other
// values exactly L.
enum LogFilterType : int
{
    eLogFilterAtMost = 0,
    eLogFilterAtLeast = 1,
    eLogFilterEqual = 2
};

class CKRLogMessage : public CItemWithDBRecordId
{
public:
    // A new entry: date-time not set, level 0, number 0, texts empty.
    CKRLogMessage();

    // The record base, then date-time, level, message, error number, user
    // name and second text.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new copy (the caller owns it).
    CKRLogMessage* Clone() const;

    // Smallest stored form: base, date-time, level, three empty strings, number.
    static constexpr uint32_t kMinStoredBytes = 6 + 9 + 2 + 4 + 4 + 4 + 4;

    CVKDateTime m_dtDateTime;   // when the entry was logged
    int16_t m_nLevel;           // log level
    CKRString m_strMessage;     // the logged text
    int32_t m_nErrorNumber;     // number logged with the text
    CKRString m_strUserName;    // user the entry concerns
    CKRString m_strSecondText;  // carried unchanged
};

class CKRLogMessageList : public USortedList
{
public:
    CKRLogMessageList() = default;
    ~CKRLogMessageList() override;
    CKRLogMessageList(const CKRLogMessageList&) = delete;
    CKRLogMessageList& operator=(const CKRLogMessageList&) = delete;

    // Deletes the entries when the list owns them, then removes every slot.
    void EmptyListAndDeleteContents();
    // Appends the entry; false when the insertion failed (the caller keeps
    // the entry) or the entry is null.
    bool AddLogMessageToList(CKRLogMessage* entry);
    // The entry at a 1-based index, null outside 1..count.
    CKRLogMessage* FetchLogMessageAt(unsigned int index) const;

    // i32 count, then each entry; false when an entry cannot be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the entries read to those present; false for the count -1 or
    // a count that cannot fit in the bytes left.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    bool m_bOwnsEntries = true;  // the list deletes its entries
};

class CKRLogMessageFilteredList : public CKRLogMessageList
{
public:
    CKRLogMessageFilteredList() = default;

    // Makes this list a view of the entries of source that pass the filter,
    // in source order, then re-sorts. The entries stay owned by source,
    // which must outlive this view or be copied again.
    void CopyListUsingLevelFilter(const CKRLogMessageList& source, short level, LogFilterType filter);
    // A new sort type re-sorts; a new direction alone reverses the order.
    void SetSortOrder(LogSortType sortType, bool ascending);
    // Swaps the entries at i and count + 1 - i for i up to count / 2.
    void ReverseOrder();
    // Sorts by Compare unless the sort type is 0.
    void ResortList();
    // By the sort column, then by record id (never 0 for two entries);
    // turned round when descending.
    CompareResult Compare(void* a, void* b) override;

    LogSortType GetSortType() const { return m_eSortType; }
    bool IsAscending() const { return m_bAscending; }

private:
    // By the sort column alone; 0 for sort type 0 or above 6.
    CompareResult CompareBySortColumn(const CKRLogMessage& a, const CKRLogMessage& b) const;

    LogSortType m_eSortType = eLogSortNone;  // column of the order
    bool m_bAscending = true;                // direction of the order
};

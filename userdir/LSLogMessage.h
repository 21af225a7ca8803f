// The user directory's message log in memory: CLSLogMessage is one logged
// message (date-time, level, text, error number, the user it concerns);
// CLSLogMessageList an owning list of messages carried in request buffers;
// CLSLogMessageFilteredList a view of another list that keeps the messages
// of some levels, sorted by a chosen column, without owning them. The
// user directory database reads the log table into these lists and saves
// conversion messages from them.
//
// Request-buffer form of a message: the record base, date-time, level
// (i16), text, error number (i32), user name. Of a list: the counted list
// form (i32 count, -1 for no list, then each message).
//
// Choice made here: a list refuses a null message (false), so it never
// holds an empty slot; a stored count that the bytes left cannot hold is
// damage (false, nothing read; a strict buffer throws the int 0).
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>

class CLSLogMessage : public CItemWithDBRecordId
{
public:
    CLSLogMessage();

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    static constexpr uint32_t kMinFormBytes = 6 + 9 + 2 + 4 + 4 + 4;

    CVKDateTime m_dtLogDate;   // when the message was logged (GMT)
    int16_t m_nLevel;
    CKRString m_strMessage;
    int32_t m_nErrorNumber;
    CKRString m_strUserName;   // the user the message concerns
};

class CLSLogMessageList : public USortedList
{
public:
    CLSLogMessageList();
    // EmptyListAndDeleteContents.
    ~CLSLogMessageList() override;
    CLSLogMessageList(const CLSLogMessageList&) = delete;
    CLSLogMessageList& operator=(const CLSLogMessageList&) = delete;

    // Deletes the messages when the list owns them; removes every entry.
    void EmptyListAndDeleteContents();
    // Appends (no sorting); an owning list takes the message. Null: false.
    bool AddLogMessageToList(CLSLogMessage* message);
    // The message at a 1-based index, or null.
    CLSLogMessage* FetchLogMessageAt(unsigned int index) const;

    // The counted form; false when a message could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored messages to those held; false for -1 and damage.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    uint8_t m_bOwnsMessages;  // EmptyListAndDeleteContents deletes them
};

class CLSLogMessageFilteredList : public CLSLogMessageList
{
public:
    enum LogSortType : int32_t
    {
        kSortNone = 0,
        kSortDateTime = 1,
        kSortLevel = 2,
        kSortErrorNumber = 3,
        kSortMessage = 4,
        kSortUserName = 5
    };
    // Which levels a filter keeps: at most, at least, or (any other value)
    // exactly the given level.
    enum LogFilterType : int32_t
    {
        kFilterAtMost = 0,
        kFilterAtLeast = 1,
        kFilterExactly = 2
    };

    CLSLogMessageFilteredList();

    // Empties this list (deleting only messages it owned), stops owning,
    // and takes source's messages whose level passes, in source's order;
    // then sorts. The messages stay source's.
    void CopyListUsingLevelFilter(CLSLogMessageList* source, short level, LogFilterType type);
    // A new column: stores both and sorts. The same column the other way:
    // reverses the order in place. The same column and direction: nothing.
    void SetSortOrder(LogSortType column, bool ascending);
    // Sorts by the column (nothing for column 0).
    void ResortList();
    // By the column, then by record id; never 0.
    CompareResult Compare(void* a, void* b) override;

    LogSortType m_nSortColumn;
    uint8_t m_bAscending;
};

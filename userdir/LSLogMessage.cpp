/*
 * Carries log messages through request buffers and shows chosen ones in a sorted view. An owning
 * list creates its messages while reading a buffer and deletes them when emptied; a filtered view
 * holds pointers to another list's messages, so that list has to keep them alive while the view is
 * used. One ownership flag decides which happens on emptying. The view's column and direction are
 * stored before sorting, because Compare reads them.
 */
#include "LSLogMessage.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace
{

CompareResult Reverse(CompareResult r)
{
    // Compare settles ties before calling this, so 0 does not arrive here; it would come out as 1.
    return r == 1 ? -1 : 1;
}

bool LevelPasses(int16_t messageLevel, short level, CLSLogMessageFilteredList::LogFilterType type)
{
    // An equal level passes for every type. With level 3, a message of level 2 passes only for at
    // most, and one of level 4 only for at least.
    if (messageLevel == level)
        return true;
    if (messageLevel < level)
        return type == CLSLogMessageFilteredList::kFilterAtMost;
    return type == CLSLogMessageFilteredList::kFilterAtLeast;
}

} // namespace

// ------------------------------------------------------------ message

CLSLogMessage::CLSLogMessage() : m_nLevel(0), m_nErrorNumber(0)
{
}

void CLSLogMessage::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_dtLogDate;
    // The casts fix the stored widths at 16 bits here and 32 bits for the error number, matching
    // ReadI16 and ReadI32 in the reader.
    buffer += static_cast<short>(m_nLevel);
    buffer += m_strMessage;
    buffer += static_cast<int>(m_nErrorNumber);
    buffer += m_strUserName;
}

void CLSLogMessage::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_dtLogDate);
    m_nLevel = records::ReadI16(buffer);
    buffer.GetDetail(m_strMessage);
    m_nErrorNumber = records::ReadI32(buffer);
    buffer.GetDetail(m_strUserName);
}

// ------------------------------------------------------------ list

CLSLogMessageList::CLSLogMessageList() : m_bOwnsMessages(1)
{
}

CLSLogMessageList::~CLSLogMessageList()
{
    EmptyListAndDeleteContents();
}

void CLSLogMessageList::EmptyListAndDeleteContents()
{
    if (m_bOwnsMessages != 0)
        records::DeleteAllItems<CLSLogMessage>(*this);
    else
        RemoveItemsAt(GetCount(), 1);
}

bool CLSLogMessageList::AddLogMessageToList(CLSLogMessage* message)
{
    return message != nullptr && records::AppendItem(*this, message);
}

CLSLogMessage* CLSLogMessageList::FetchLogMessageAt(unsigned int index) const
{
    return records::ItemAt<CLSLogMessage>(*this, index);
}

bool CLSLogMessageList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CLSLogMessage>(this, buffer);
}

bool CLSLogMessageList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // kMinFormBytes is 29, so 58 bytes left can hold at most two messages. It has to follow any
    // change to the message's stored form.
    return records::ReadCountedList(
        buffer, CLSLogMessage::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CLSLogMessage>(); },
        [](CLSLogMessage& message, CKRReqBuffer& b) { message.ReadMembersFromReqBuffer(b); },
        [this](CLSLogMessage* message) { return AddLogMessageToList(message); });
}

// ------------------------------------------------------------ filtered view

CLSLogMessageFilteredList::CLSLogMessageFilteredList() : m_nSortColumn(kSortNone), m_bAscending(1)
{
}

void CLSLogMessageFilteredList::CopyListUsingLevelFilter(CLSLogMessageList* source, short level, LogFilterType type)
{
    EmptyListAndDeleteContents();
    // Cleared only after emptying, so messages owned until now are deleted first. A new view
    // starts as owning, through the base constructor.
    m_bOwnsMessages = 0;
    if (source != nullptr)
    {
        for (unsigned int i = 1; i <= source->GetCount(); ++i)
        {
            CLSLogMessage* message = source->FetchLogMessageAt(i);
            if (message != nullptr && LevelPasses(message->m_nLevel, level, type))
                AddLogMessageToList(message);
        }
    }
    ResortList();
}

void CLSLogMessageFilteredList::SetSortOrder(LogSortType column, bool ascending)
{
    const uint8_t direction = ascending ? 1 : 0;
    if (column != m_nSortColumn)
    {
        m_nSortColumn = column;
        m_bAscending = direction;
        ResortList();
        return;
    }
    if (direction == m_bAscending)
        return;
    m_bAscending = direction;
    try
    {
        const unsigned int count = GetCount();
        // Swaps mirrored positions: with 5 entries, 1 with 5 and 2 with 4, while 3 stays. An empty
        // list makes no swap.
        for (unsigned int i = 1; i <= count / 2; ++i)
            SwapItems(i, count + 1 - i);
    }
    catch (...)
    {
    }
}

void CLSLogMessageFilteredList::ResortList()
{
    if (m_nSortColumn == kSortNone)
        return;
    try
    {
        USortedList::Sort();
    }
    catch (...)
    {
    }
}

CompareResult CLSLogMessageFilteredList::Compare(void* pa, void* pb)
{
    const auto* a = static_cast<const CLSLogMessage*>(pa);
    const auto* b = static_cast<const CLSLogMessage*>(pb);
    CompareResult r = 0;
    switch (m_nSortColumn)
    {
    case kSortDateTime:
        r = CompareDates(a->m_dtLogDate, b->m_dtLogDate, 1);
        break;
    case kSortLevel:
        r = CompareLongIntegers(a->m_nLevel, b->m_nLevel);
        break;
    case kSortErrorNumber:
        r = CompareLongIntegers(a->m_nErrorNumber, b->m_nErrorNumber);
        break;
    case kSortMessage:
        r = CompareStrings(a->m_strMessage, b->m_strMessage);
        break;
    case kSortUserName:
        r = CompareStrings(a->m_strUserName, b->m_strUserName);
        break;
    default:
        break;
    }
    // Equal keys fall back to the record id before the direction is applied, so descending order
    // exactly mirrors ascending for distinct ids. That lets SetSortOrder reverse in place: ids 7
    // and 9 with equal levels run 7, 9 ascending and 9, 7 descending.
    if (r == 0)
        r = a->GetRecordID() > b->GetRecordID() ? 1 : -1;
    return m_bAscending != 0 ? r : Reverse(r);
}

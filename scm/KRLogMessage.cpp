/*
 * Stores log messages as records, collects them in a list, and offers a filtered, sortable view of
 * such a list. The view holds pointers to the source's entries instead of copies, and
 * m_bOwnsEntries tells the shared emptying code whether to delete them. Copying with a level
 * filter fills the view and sorts it by the current column. Later changes of column sort again,
 * while a change of direction only mirrors the order.
 */
#include "KRLogMessage.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMRecordPattern.h"

CKRLogMessage::CKRLogMessage() : m_nLevel(0), m_nErrorNumber(0)
{
    m_dtDateTime.UnsetDateTime();
}

void CKRLogMessage::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_dtDateTime;
    // The level takes 2 bytes and the error number 4; ReadMembersFromReqBuffer must read the same
    // widths in the same sequence.
    buffer += static_cast<short>(m_nLevel);
    buffer += m_strMessage;
    buffer += static_cast<int>(m_nErrorNumber);
    buffer += m_strUserName;
    buffer += m_strSecondText;
}

void CKRLogMessage::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_dtDateTime);
    m_nLevel = records::ReadI16(buffer);
    buffer.GetDetail(m_strMessage);
    m_nErrorNumber = records::ReadI32(buffer);
    buffer.GetDetail(m_strUserName);
    buffer.GetDetail(m_strSecondText);
}

CKRLogMessage* CKRLogMessage::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

// --- CKRLogMessageList ---

CKRLogMessageList::~CKRLogMessageList()
{
    EmptyListAndDeleteContents();
}

void CKRLogMessageList::EmptyListAndDeleteContents()
{
    // A view drops only its slots, since deleting the entries would leave the source list with
    // dangling pointers. The flag lives in this class, so it is still valid when the destructor
    // gets here for a filtered list.
    if (m_bOwnsEntries)
        records::DeleteAllItems<CKRLogMessage>(*this);
    else
        RemoveItemsAt(GetCount(), 1);
}

bool CKRLogMessageList::AddLogMessageToList(CKRLogMessage* entry)
{
    return entry != nullptr && records::AppendItem(*this, entry);
}

CKRLogMessage* CKRLogMessageList::FetchLogMessageAt(unsigned int index) const
{
    if (index == 0 || index > GetCount())
        return nullptr;
    return records::ItemAt<CKRLogMessage>(*this, index);
}

bool CKRLogMessageList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CKRLogMessage>(this, buffer);
}

bool CKRLogMessageList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return records::ReadCountedList<CKRLogMessage>(buffer, CKRLogMessage::kMinStoredBytes,
                                                   [this](CKRLogMessage* entry) { return AddLogMessageToList(entry); });
}

// --- CKRLogMessageFilteredList ---

namespace
{

bool PassesLevelFilter(short entryLevel, short level, LogFilterType filter)
{
    switch (filter)
    {
    case eLogFilterAtMost:
        return entryLevel <= level;
    case eLogFilterAtLeast:
        return entryLevel >= level;
    // Takes eLogFilterEqual and any value outside the enum. For level 2, at most passes 0, 1 and
    // 2, at least passes 2 and up, and this case passes 2 alone.
    default:
        return entryLevel == level;
    }
}

} // namespace

void CKRLogMessageFilteredList::CopyListUsingLevelFilter(const CKRLogMessageList& source, short level,
                                                         LogFilterType filter)
{
    // Emptying must come before the flag changes: entries this list owned until now are deleted
    // under the old setting and would leak under the new one. The source must be a different list,
    // as this one is empty when the scan starts.
    EmptyListAndDeleteContents();
    m_bOwnsEntries = false;
    for (unsigned int i = 1; i <= source.GetCount(); ++i)
    {
        CKRLogMessage* entry = source.FetchLogMessageAt(i);
        if (entry != nullptr && PassesLevelFilter(entry->m_nLevel, level, filter))
            AddLogMessageToList(entry);
    }
    ResortList();
}

void CKRLogMessageFilteredList::SetSortOrder(LogSortType sortType, bool ascending)
{
    // Switching to eLogSortNone also comes through here, but ResortList then returns at once and
    // the present order stays.
    if (sortType != m_eSortType)
    {
        m_eSortType = sortType;
        m_bAscending = ascending;
        ResortList();
    }
    else if (ascending != m_bAscending)
    {
        m_bAscending = ascending;
        // Mirroring can replace a full sort because Compare negates its whole result for
        // descending order, the tie-break by record id included.
        ReverseOrder();
    }
}

void CKRLogMessageFilteredList::ReverseOrder()
{
    try
    {
        const unsigned int count = GetCount();
        // With 5 entries this swaps 1 with 5 and 2 with 4, and the middle one stays; with 0 or 1
        // entries the loop does not run.
        for (unsigned int i = 1; i <= count / 2; ++i)
            SwapItems(i, count + 1 - i);
    }
    catch (...)
    {
        // The order stays as far as the swaps had come.
    }
}

void CKRLogMessageFilteredList::ResortList()
{
    if (m_eSortType == eLogSortNone)
        return;
    try
    {
        USortedList::Sort();
    }
    catch (...)
    {
        // The order stays as far as the sort had come.
    }
}

CompareResult CKRLogMessageFilteredList::CompareBySortColumn(const CKRLogMessage& a, const CKRLogMessage& b) const
{
    switch (m_eSortType)
    {
    case eLogSortDateTime:
        return CompareDates(a.m_dtDateTime, b.m_dtDateTime, 1);
    case eLogSortLevel:
        return CompareLongIntegers(a.m_nLevel, b.m_nLevel);
    case eLogSortErrorNumber:
        return CompareLongIntegers(a.m_nErrorNumber, b.m_nErrorNumber);
    case eLogSortMessage:
        return CompareStrings(a.m_strMessage, b.m_strMessage);
    case eLogSortUserName:
        return CompareStrings(a.m_strUserName, b.m_strUserName);
    case eLogSortSecondText:
        return CompareStrings(a.m_strSecondText, b.m_strSecondText);
    default:
        return 0;
    }
}

CompareResult CKRLogMessageFilteredList::Compare(void* a, void* b)
{
    const auto* first = static_cast<const CKRLogMessage*>(a);
    const auto* second = static_cast<const CKRLogMessage*>(b);
    CompareResult r = CompareBySortColumn(*first, *second);
    // Equal columns are settled by record id, which gives a definite order as long as the ids
    // differ. Two entries of level 3 with ids 10 and 7 give 1 ascending, so id 7 comes first, and
    // -1 descending.
    if (r == 0)
        r = first->GetDBRecordID() > second->GetDBRecordID() ? 1 : -1;
    return m_bAscending ? r : -r;
}

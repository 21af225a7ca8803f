/*
 * Builds the lines of a history report, passes them through a request buffer and puts their events
 * in order. Lines are appended to a list that owns them, the list writes itself out, and
 * CReportLineList::CreateReportLineListObj rebuilds it from a buffer, so writers and readers must
 * keep the same field order and widths. CEventPathRelationList then flattens the events of the
 * lines into entries that point into those lines; it needs Initialize before use, and again after
 * the lines or their events change. Positions are 1-based, and the lists hold plain pointers, so
 * destroying a line and dropping its slot are separate steps.
 */
#include "HistoryReportLineList.h"

#include "ReportForms.h"
#include "TrendReportLineList.h"

#include "KRReqBuffer.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"

#include <algorithm>
#include <memory>
#include <new>

namespace
{
// Dereferences event unchecked, so the caller tests for null first.
bool IsDestroyedEvent(const CSCMEvent* event)
{
    const short type = event->m_nEventType;
    return type == SCMEventBranchDestroyed || type == SCMEventFileDestroyed || type == SCMEventRepoDestroyed;
}
}  // namespace

// ---- CHistoryReportLine ----

CHistoryReportLine::CHistoryReportLine(const CSCMBranch& branch) : m_nItemType(eItemTypeBranch), m_name(branch.m_strName)
{
}

CHistoryReportLine::CHistoryReportLine(const CRepositoryObj& repository)
    : m_nItemType(eItemTypeRepository), m_name(repository.m_name)
{
    repository.BuildRepositoryPathString(m_path, false);
}

CHistoryReportLine::CHistoryReportLine(const CRepositoryFile& file)
    : m_nItemType(eItemTypeFile), m_name(file.m_name), m_nFileType(file.m_nFileType)
{
    file.BuildFullRepositoryPathAndNameString(m_path, false);
}

void CHistoryReportLine::StealEventsFromList(CSCMEventList& source)
{
    m_events.StealEventsFromList(source);
}

// Compacts source in place in one pass: moved events go to m_events, the others slide down to the
// next free slot. With source A, D1, B, D2, where D1 and D2 are destroyed events, D1 is written to
// slot 1 and D2 to slot 2; then the 2 slots from position 3 are removed, which leaves D1, D2.
void CHistoryReportLine::StealNonDestroyedEventsFromList(CSCMEventList& source)
{
    const unsigned int count = source.GetCount();
    unsigned int kept = 0;
    for (unsigned int i = 1; i <= count; ++i) {
        CSCMEvent* event = source.FetchSCMEventAt(i);
        if (event != nullptr && !IsDestroyedEvent(event)) {
            m_events.AddSCMEventToList(event, false);
            continue;
        }
        // kept never passes i, so this writes only to slots already visited; when the two are
        // equal the entry is in place already.
        if (++kept != i)
            source.AssignItemsAt(1, kept, &event);
    }
    // The slots after kept still hold pointers that m_events has taken or that were slid down, so
    // leaving them would list those events twice.
    if (kept < count)
        source.RemoveItemsAt(count - kept, kept + 1);
}

void CHistoryReportLine::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The casts fix the stored widths, an int here and a short for the file type; the reader
    // fetches them through variables of the same types.
    buffer += static_cast<int>(m_nItemType);
    buffer += m_name;
    buffer += m_path;
    m_events.WriteToReqBuffer(buffer);
    buffer += static_cast<short>(m_nFileType);
}

// Called from the list's reader, the buffer is already strict, so a short body throws through this
// ReadWhole to the list's own, which decides the answer. Members are overwritten as they are read,
// so after a failure the line can hold a mix of new and old values.
bool CHistoryReportLine::ReadLineItemsFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        int type = 0;
        buffer.GetDetail(&type);
        m_nItemType = static_cast<eItemType>(type);
        buffer.GetDetail(m_name);
        buffer.GetDetail(m_path);
        const unsigned int eventsAt = buffer.m_nPosition;
        int count = 0;
        buffer.GetDetail(&count);
        // The count was read ahead only to spot the -1 mark. In that case it is all there is of
        // the list, so the position stays behind it; otherwise the position goes back, because the
        // event list reads its count itself.
        if (count == -1) {
            m_events.EmptyListAndDeleteContents();
        } else {
            buffer.m_nPosition = eventsAt;
            if (!m_events.ReadFromReqBuffer(buffer))
                return false;
        }
        short fileType = 0;
        buffer.GetDetail(&fileType);
        m_nFileType = fileType;
        return true;
    });
}

// ---- CHistoryReportLineList ----

CHistoryReportLineList::CHistoryReportLineList() : CReportLineList(eReportLineListHistory)
{
    m_growStep = kGrowStep;
}

CHistoryReportLineList::~CHistoryReportLineList()
{
    EmptyListAndDeleteContents();
}

// Takes ownership whatever happens, so callers can pass the result of a nothrow new straight in.
// An insert can fail by returning 0 or by throwing an int, and both end in the delete below.
CHistoryReportLine* CHistoryReportLineList::Append(CHistoryReportLine* line)
{
    if (line == nullptr)
        return nullptr;
    try {
        if (InsertItemsAt(1, kLastIndex, &line) != 0)
            return line;
    } catch (int) {
    }
    delete line;
    return nullptr;
}

CHistoryReportLine* CHistoryReportLineList::AddBranchTypeLine(const CSCMBranch& branch)
{
    return Append(new (std::nothrow) CHistoryReportLine(branch));
}

CHistoryReportLine* CHistoryReportLineList::AddRepoTypeLine(const CRepositoryObj& repository)
{
    return Append(new (std::nothrow) CHistoryReportLine(repository));
}

CHistoryReportLine* CHistoryReportLineList::AddFileTypeLine(const CRepositoryFile& file)
{
    return Append(new (std::nothrow) CHistoryReportLine(file));
}

CHistoryReportLine* CHistoryReportLineList::AddFileTypeLine(const CKRString& name, const CKRString& path,
                                                            short fileType)
{
    return Append(new (std::nothrow) CHistoryReportLine(eItemTypeFile, name, path, fileType));
}

CHistoryReportLine* CHistoryReportLineList::AddRepoTypeLine(const CKRString& name, const CKRString& path)
{
    return Append(new (std::nothrow) CHistoryReportLine(eItemTypeRepository, name, path, 0));
}

CHistoryReportLine* CHistoryReportLineList::AddReportLine(eItemType type)
{
    return Append(new (std::nothrow) CHistoryReportLine(type));
}

CHistoryReportLine* CHistoryReportLineList::GetHistoryReportLineAt(unsigned int index) const
{
    CHistoryReportLine* line = nullptr;
    return FetchItemAt(index, &line) ? line : nullptr;
}

unsigned int CHistoryReportLineList::GetItemTypeCount(eItemType type) const
{
    unsigned int count = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        count += GetHistoryReportLineAt(i)->m_nItemType == type ? 1 : 0;
    return count;
}

bool CHistoryReportLineList::DeleteLastLine()
{
    CHistoryReportLine* last = GetHistoryReportLineAt(kLastIndex);
    if (last == nullptr)
        return false;
    // The slot goes before the line does, so the list does not keep a pointer to a destroyed line.
    RemoveItemsAt(1, kLastIndex);
    delete last;
    return true;
}

void CHistoryReportLineList::EmptyListAndDeleteContents()
{
    // Counting down to 1 stops before the unsigned index could wrap, and an empty list skips the
    // loop.
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete GetHistoryReportLineAt(i);
    RemoveItemsAt(GetCount(), 1);
}

void CHistoryReportLineList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // Computed in 64 bits because the product can pass 32: 57,266,231 lines at 75 bytes would wrap
    // to 29. From position 0, up to 28,633,115 lines get their room in advance; above that the
    // reservation is skipped and writing goes on without it.
    const uint64_t room = uint64_t(buffer.m_nPosition) + uint64_t(kBytesPerLine) * GetCount();
    if (room <= 0x7FFFFFFEu)
        buffer.GrowTo(static_cast<unsigned int>(room), true);
    buffer += static_cast<unsigned int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i)
        GetHistoryReportLineAt(i)->WriteToReqBuffer(buffer);
}

// Appends behind lines already held instead of replacing them, and a failure leaves the lines
// completed so far in the list.
bool CHistoryReportLineList::ReadLineItemsFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        uint32_t count = 0;
        // With at least 18 bytes per line, 40 bytes left allow a count of 2 but not of 3.
        if (!reportforms::ReadCount(buffer, CHistoryReportLine::kMinFormBytes, count))
            return false;
        if (count > 0)
            AdjustAllocation(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Owns the line until it is read whole, so a false or a throw from its reader destroys
            // it before it reaches the list.
            std::unique_ptr<CHistoryReportLine> line(new (std::nothrow) CHistoryReportLine);
            if (!line || !line->ReadLineItemsFromReqBuffer(buffer))
                return false;
            // Ownership is released before the call because Append deletes the line itself when it
            // fails.
            if (Append(line.release()) == nullptr)
                return false;
        }
        return true;
    });
}

// ---- CReportLineList ----

CReportLineList* CReportLineList::CreateReportLineListObj(eReportLineListType kind, CKRReqBuffer& buffer)
{
    if (kind == eReportLineListTrend)
        return CTrendReportLineList::CreateTrendReportLineListFromBuffer(buffer);
    if (kind != eReportLineListHistory)
        return nullptr;
    // A failed read destroys the list together with the lines it had got; after a complete read
    // the caller takes it over.
    std::unique_ptr<CHistoryReportLineList> list(new (std::nothrow) CHistoryReportLineList);
    if (!list || !list->ReadLineItemsFromReqBuffer(buffer))
        return nullptr;
    return list.release();
}

// ---- CEventPathRelationList ----

CEventPathRelationList::CEventPathRelationList(const CHistoryReportLineList* lines, bool ownsLines, eSortField field,
                                               eSortOrder order)
    : m_pLines(lines), m_bOwnsLines(ownsLines), m_nSortField(field), m_nSortOrder(order)
{
}

CEventPathRelationList::~CEventPathRelationList()
{
    RemoveItemsAt(GetCount(), 1);
    if (m_bOwnsLines)
        delete m_pLines;
}

bool CEventPathRelationList::Initialize()
{
    if (m_pLines == nullptr)
        return false;
    // The list points into m_entries, so its slots are dropped before the vector is cleared.
    RemoveItemsAt(GetCount(), 1);
    m_entries.clear();
    try {
        uint64_t total = 0;
        for (unsigned int i = 1; i <= m_pLines->GetCount(); ++i)
            total += m_pLines->GetHistoryReportLineAt(i)->m_events.GetCount();
        m_entries.reserve(total);
        for (unsigned int i = 1; i <= m_pLines->GetCount(); ++i) {
            const CHistoryReportLine* line = m_pLines->GetHistoryReportLineAt(i);
            // A branch line made from a CSCMBranch has only a name, so the name stands in for the
            // path.
            const CKRString* path = line->m_nItemType == eItemTypeBranch ? &line->m_name : &line->m_path;
            for (unsigned int e = 1; e <= line->m_events.GetCount(); ++e)
                m_entries.push_back({path, line->m_events.FetchSCMEventAt(e), i});
        }
        // Sorting has to come before the list takes addresses, since it moves values between
        // elements. Entries that compare equal keep line order, then event order. Once the loop
        // below has stored the addresses, m_entries must not grow or be reordered.
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [this](const CEventPathRelation& a, const CEventPathRelation& b) {
                             return CompareEntries(a, b) < 0;
                         });
        if (!m_entries.empty())
            AdjustAllocation(static_cast<unsigned int>(m_entries.size()));
        for (CEventPathRelation& entry : m_entries) {
            void* item = &entry;
            InsertItemsAt(1, kLastIndex, &item);
        }
        return true;
    } catch (...) {
        RemoveItemsAt(GetCount(), 1);
        m_entries.clear();
        return false;
    }
}

// The items are the entry addresses stored by Initialize; sharing CompareEntries keeps this order
// the same as that of the sort there.
CompareResult CEventPathRelationList::Compare(void* a, void* b)
{
    return CompareEntries(*static_cast<const CEventPathRelation*>(a), *static_cast<const CEventPathRelation*>(b));
}

CompareResult CEventPathRelationList::CompareEntries(const CEventPathRelation& a, const CEventPathRelation& b) const
{
    const CVKDateTime* dateA = a.event != nullptr ? &a.event->m_date : nullptr;
    const CVKDateTime* dateB = b.event != nullptr ? &b.event->m_date : nullptr;
    if (m_nSortField == eSortFieldByLine) {
        if (a.lineIndex != b.lineIndex)
            return a.lineIndex < b.lineIndex ? -1 : 1;
        return -CompareDates(dateA, dateB, 1);
    }
    const CompareResult byDate = CompareDates(dateA, dateB, 1);
    return m_nSortOrder == eSortOrderReverse ? -byDate : byDate;
}

const CEventPathRelation* CEventPathRelationList::GetEventPathRelation(unsigned int index) const
{
    return static_cast<const CEventPathRelation*>(At(index));
}

// index is a line position, such as an entry's lineIndex, not the position of an entry in this
// view.
const CHistoryReportLine* CEventPathRelationList::GetHistoryReportLine(unsigned int index) const
{
    return m_pLines != nullptr ? m_pLines->GetHistoryReportLineAt(index) : nullptr;
}

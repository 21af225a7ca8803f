/*
 * Keeps the lines of a trend report, counters per event type plus a key, and moves them to and
 * from a request buffer. The base list owns its lines, compares them and provides a binary search;
 * the derived lists add the key's order, the making of an empty line and the find-or-add lookup
 * for users, days, and weeks or months. The lookups depend on the lines standing in the order of
 * CompareKeys, so that order and the search conditions have to change together. Reading mirrors
 * writing field by field.
 */
#include "TrendReportLineList.h"

#include "ReportForms.h"

#include "KRReqBuffer.h"

#include <memory>
#include <new>

namespace
{
// The smallest stored line of each kind: the counters and the key.
uint32_t MinLineBytes(eListType type)
{
    // The default serves the week and month lists, whose lines store two dates, a start and an
    // end.
    switch (type) {
    case eTrendListByUser:
        return CEventTypeCount::kFormBytes + reportforms::kStringBytes;
    case eTrendListByDay:
        return CEventTypeCount::kFormBytes + reportforms::kDateTimeBytes;
    default:
        return CEventTypeCount::kFormBytes + 2 * reportforms::kDateTimeBytes;
    }
}

CompareResult Ascending(uint32_t a, uint32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Later first.
CompareResult LaterFirst(const CVKDateTime& a, const CVKDateTime& b)
{
    return -CompareDates(a, b, 1);
}
}  // namespace

// ---- lines ----

void CTrendReportByUserLine::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The counters go first and the key after them; the read takes them in the same order, as do
    // the day and period lines.
    CEventTypeCount::WriteToReqBuffer(buffer);
    buffer += m_user;
}

bool CTrendReportByUserLine::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        if (!CEventTypeCount::ReadFromReqBuffer(buffer))
            return false;
        buffer.GetDetail(m_user);
        return true;
    });
}

void CTrendReportByDayLine::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CEventTypeCount::WriteToReqBuffer(buffer);
    m_day.WriteToReqBuffer(buffer);
}

bool CTrendReportByDayLine::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        if (!CEventTypeCount::ReadFromReqBuffer(buffer))
            return false;
        buffer.GetDetail(m_day);
        return true;
    });
}

void CTrendReportByTimePeriodLine::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CEventTypeCount::WriteToReqBuffer(buffer);
    m_start.WriteToReqBuffer(buffer);
    m_end.WriteToReqBuffer(buffer);
}

bool CTrendReportByTimePeriodLine::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        if (!CEventTypeCount::ReadFromReqBuffer(buffer))
            return false;
        buffer.GetDetail(m_start);
        buffer.GetDetail(m_end);
        return true;
    });
}

// ---- CTrendReportLineList ----

CTrendReportLineList::CTrendReportLineList(eListType type, short value1, short value2, short value3)
    : CReportLineList(eReportLineListTrend), m_nValue1(value1), m_nValue2(value2), m_nValue3(value3),
      m_nListType(type)
{
}

CTrendReportLineList::~CTrendReportLineList()
{
    EmptyListAndDeleteContents();
}

// Key 0 compares by the list's own key, 1 to 31 by the count of the event type with that number,
// and other keys by the total count. Counts ascend: with key 5, a line with 3 such events against
// one with 7 gives -1.
CompareResult CTrendReportLineList::CompareItemsBy(short key, void* a, void* b) const
{
    const auto& lineA = *static_cast<const CEventTypeCount*>(a);
    const auto& lineB = *static_cast<const CEventTypeCount*>(b);
    if (key == 0)
        return CompareKeys(lineA, lineB);
    if (key >= 1 && key <= 31) {
        const auto type = static_cast<SCMEventType>(key);
        return Ascending(lineA.GetEventCount(type), lineB.GetEventCount(type));
    }
    return Ascending(lineA.GetTotalEventCount(), lineB.GetTotalEventCount());
}

void CTrendReportLineList::EmptyListAndDeleteContents()
{
    // Positions start at 1, so the unsigned counter ends the loop at 0 without wrapping, and an
    // empty list skips it.
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete GetLineAt(i);
    // Deleting the lines leaves their pointers in the list, so they are taken out before anything
    // can reach them again.
    RemoveItemsAt(GetCount(), 1);
}

void CTrendReportLineList::ResetEventCounts()
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        GetLineAt(i)->Reset();
}

// Turns an int thrown by Insert into false; exceptions of other types pass through. On false the
// list has not taken the line, and the caller still has to destroy it.
bool CTrendReportLineList::InsertLine(CEventTypeCount* line)
{
    try {
        Insert(line);
        return true;
    } catch (int) {
        return false;
    }
}

// Binary search for the first position whose line does not satisfy before, or GetCount() + 1 when
// there is none, which callers must check before fetching. The lines satisfying before must all
// stand ahead of the rest. With days 9, 7, 4 and a search for 7, mid is 2 (not before, high
// becomes 2), then 1 (before, low becomes 2), and the result is 2.
template <class Before>
unsigned int CTrendReportLineList::FirstNotBefore(Before&& before) const
{
    unsigned int low = 1;
    unsigned int high = GetCount() + 1;
    while (low < high) {
        const unsigned int mid = low + (high - low) / 2;
        if (before(*GetLineAt(mid)))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The type leads because the reader must know it to create the right kind of list; the count
// stands directly before the lines, where ReadLineItemsFromReqBuffer begins.
void CTrendReportLineList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nListType);
    buffer += m_nValue1;
    buffer += m_nValue2;
    buffer += m_nValue3;
    buffer += static_cast<unsigned int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i)
        GetLineAt(i)->WriteToReqBuffer(buffer);
}

bool CTrendReportLineList::ReadLineItemsFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        uint32_t count = 0;
        if (!reportforms::ReadCount(buffer, MinLineBytes(m_nListType), count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            // The list's own kind decides which line is made, so the buffer must hold lines of
            // that kind.
            std::unique_ptr<CEventTypeCount> line(NewLine());
            if (!line || !line->ReadFromReqBuffer(buffer))
                return false;
            // Ownership passes to the list only after a successful insert. A line that is turned
            // down is destroyed here and reading goes on, so the list may end up with fewer lines
            // than count.
            if (InsertLine(line.get()))
                line.release();
        }
        return true;
    });
}

// Reads what WriteToReqBuffer wrote and gives the caller ownership of the list. On failure the
// result is null, and the partly filled list is destroyed together with its lines.
CTrendReportLineList* CTrendReportLineList::CreateTrendReportLineListFromBuffer(CKRReqBuffer& buffer)
{
    std::unique_ptr<CTrendReportLineList> list;
    const bool read = reportforms::ReadWhole(buffer, [&]() {
        unsigned int type = 0;
        buffer.GetDetail(&type);
        if (type == eTrendListByUser)
            list.reset(new (std::nothrow) CTrendReportByUserLineList(1, 0, 0));
        else if (type == eTrendListByDay)
            list.reset(new (std::nothrow) CTrendReportByDayLineList(1, 0, 0));
        else if (type == eTrendListByWeek || type == eTrendListByMonth)
            list.reset(new (std::nothrow) CTrendReportByTimePeriodLineList(type == eTrendListByWeek, 1, 0, 0));
        // Still null for an unknown type as well as for a failed allocation.
        if (!list)
            return false;
        // The stored values replace the 1, 0, 0 given to the constructor.
        buffer.GetDetail(&list->m_nValue1);
        buffer.GetDetail(&list->m_nValue2);
        buffer.GetDetail(&list->m_nValue3);
        return list->ReadLineItemsFromReqBuffer(buffer);
    });
    return read ? list.release() : nullptr;
}

// ---- by user ----

CompareResult CTrendReportByUserLineList::CompareKeys(const CEventTypeCount& a, const CEventTypeCount& b) const
{
    return CompareStrings(static_cast<const CTrendReportByUserLine&>(a).m_user,
                          static_cast<const CTrendReportByUserLine&>(b).m_user);
}

CEventTypeCount* CTrendReportByUserLineList::NewLine() const
{
    return new (std::nothrow) CTrendReportByUserLine;
}

CTrendReportByUserLine* CTrendReportByUserLineList::FindUserLine(const CKRString& user) const
{
    // The search stops at the first user not less than the wanted one, which may be a different
    // user: with ann and eve in the list, bob leads to position 2, and the comparison below
    // rejects eve.
    const unsigned int at = FirstNotBefore([&user](const CEventTypeCount& line) {
        return CompareStrings(static_cast<const CTrendReportByUserLine&>(line).m_user, user) < 0;
    });
    if (at > GetCount())
        return nullptr;
    auto* line = static_cast<CTrendReportByUserLine*>(GetLineAt(at));
    return CompareStrings(line->m_user, user) == 0 ? line : nullptr;
}

CTrendReportByUserLine* CTrendReportByUserLineList::FindOrAddUserLine(const CKRString& user)
{
    if (CTrendReportByUserLine* found = FindUserLine(user))
        return found;
    return TakeNewLine(new (std::nothrow) CTrendReportByUserLine(user));
}

// ---- by day ----

CompareResult CTrendReportByDayLineList::CompareKeys(const CEventTypeCount& a, const CEventTypeCount& b) const
{
    return LaterFirst(static_cast<const CTrendReportByDayLine&>(a).m_day,
                      static_cast<const CTrendReportByDayLine&>(b).m_day);
}

CEventTypeCount* CTrendReportByDayLineList::NewLine() const
{
    return new (std::nothrow) CTrendReportByDayLine;
}

CTrendReportByDayLine* CTrendReportByDayLineList::FindDayLine(const CVKDateTime& day) const
{
    // Later days stand first: skip the lines of days after day.
    const unsigned int at = FirstNotBefore([&day](const CEventTypeCount& line) {
        // Must agree with the later-first order of CompareKeys; the opposite test would send the
        // binary search the wrong way.
        return static_cast<const CTrendReportByDayLine&>(line).m_day.HasDateGreaterThan(day);
    });
    if (at > GetCount())
        return nullptr;
    auto* line = static_cast<CTrendReportByDayLine*>(GetLineAt(at));
    return line->m_day.HasDateEqualTo(day) ? line : nullptr;
}

CTrendReportByDayLine* CTrendReportByDayLineList::FindOrAddDayLine(const CVKDateTime& day)
{
    if (CTrendReportByDayLine* found = FindDayLine(day))
        return found;
    return TakeNewLine(new (std::nothrow) CTrendReportByDayLine(day));
}

// ---- by week or month ----

CompareResult CTrendReportByTimePeriodLineList::CompareKeys(const CEventTypeCount& a,
                                                            const CEventTypeCount& b) const
{
    // The end is not compared, since within a list of weeks or of months the start determines it.
    return LaterFirst(static_cast<const CTrendReportByTimePeriodLine&>(a).m_start,
                      static_cast<const CTrendReportByTimePeriodLine&>(b).m_start);
}

CEventTypeCount* CTrendReportByTimePeriodLineList::NewLine() const
{
    return new (std::nothrow) CTrendReportByTimePeriodLine;
}

CTrendReportByTimePeriodLine* CTrendReportByTimePeriodLineList::FindTimePeriodLine(const CVKDateTime& day) const
{
    // Later starts stand first: skip the periods starting after day.
    const unsigned int at = FirstNotBefore([&day](const CEventTypeCount& line) {
        return static_cast<const CTrendReportByTimePeriodLine&>(line).m_start.HasDateGreaterThan(day);
    });
    // Starts at the latest period that begins on or before day. With weeks starting on the 15th,
    // 8th and 1st, day 10 leads to the week from 8 to 14, a hit. Without that week, the one from 1
    // to 7 comes up, ends too early and starts before day, so the search gives up.
    for (unsigned int i = at; i <= GetCount(); ++i) {
        auto* line = static_cast<CTrendReportByTimePeriodLine*>(GetLineAt(i));
        if (line->m_end.HasDateGreaterThanOrEqualTo(day))
            return line;
        // Periods of one list do not overlap: an earlier one ends earlier.
        if (line->m_start.HasDateLessThan(day))
            break;
    }
    return nullptr;
}

CTrendReportByTimePeriodLine* CTrendReportByTimePeriodLineList::FindOrAddTimePeriodLine(const CVKDateTime& day)
{
    if (CTrendReportByTimePeriodLine* found = FindTimePeriodLine(day))
        return found;
    // The new period is worked out from day itself, so any day of the same week or month leads to
    // the same start date and later finds this line.
    CVKDateTime start(day);
    CVKDateTime end;
    if (IsWeekly()) {
        start.ChangeDayValueToFirstDayOfWeek();
        end = start;
        // Both ends belong to the week: a start on the 8th gives an end on the 14th, seven days in
        // all.
        end.IncrementByDays(6);
    } else {
        start.ChangeDayValueToFirstDayOfMonth();
        end = start;
        end.IncrementByMonths(1);
        // Stepping back from the next month's start copes with months of different length: from 1
        // March at midnight, one month on is 1 April, and one second less is the last second of 31
        // March.
        end.IncrementBySeconds(-1);
    }
    return TakeNewLine(new (std::nothrow) CTrendReportByTimePeriodLine(start, end));
}

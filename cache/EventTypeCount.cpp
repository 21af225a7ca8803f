/*
 * Counts history events by type and decides which events a report keeps. Both classes index a
 * 32-slot array by event type and check the range before touching it, so a type outside 1 to 31 is
 * ignored or rejected. Slot 0 still travels in the request buffer, which is why the loops that
 * write and read the arrays cover all slots while those that add or count start at 1. Reading must
 * take the fields in the order that writing put them.
 */
#include "EventTypeCount.h"

#include "ReportForms.h"

#include "KRReqBuffer.h"
#include "LArray.h"
#include "SCMEventList.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kCounterLimit = 0xFFFF;

uint16_t SaturatedSum(uint16_t a, uint32_t b)
{
    // The sum is made in 32 bits and capped before it is narrowed: 65530 + 10 gives 65540, stored
    // as 65535. Callers pass at most 65535 for b, so the sum itself cannot wrap.
    return static_cast<uint16_t>(std::min<uint32_t>(kCounterLimit, a + b));
}
}  // namespace

// ---- CEventTypeCount ----

CEventTypeCount::CEventTypeCount()
{
    std::memset(m_counts, 0, sizeof m_counts);
}

CEventTypeCount::~CEventTypeCount() = default;

unsigned short CEventTypeCount::GetEventCount(SCMEventType type) const
{
    return IsCountedType(type) ? m_counts[type] : 0;
}

void CEventTypeCount::SetEventCount(SCMEventType type, unsigned short count)
{
    if (IsCountedType(type))
        m_counts[type] = count;
}

void CEventTypeCount::IncrementEvent(SCMEventType type, unsigned short n)
{
    if (IsCountedType(type))
        m_counts[type] = SaturatedSum(m_counts[type], n);
}

void CEventTypeCount::IncrementEvents(const CEventTypeCount& other)
{
    // Starting at 1 keeps a slot 0 value that came in from a buffer out of the sums.
    for (int type = 1; type < kSlots; ++type)
        m_counts[type] = SaturatedSum(m_counts[type], other.m_counts[type]);
}

uint32_t CEventTypeCount::GetTotalEventCount() const
{
    // 31 counters of at most 65535 add up to 2,031,585, far inside 32 bits.
    uint32_t total = 0;
    for (int type = 1; type < kSlots; ++type)
        total += m_counts[type];
    return total;
}

void CEventTypeCount::Reset()
{
    std::memset(m_counts, 0, sizeof m_counts);
}

void CEventTypeCount::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    for (uint16_t count : m_counts)
        buffer += static_cast<unsigned short>(count);
}

bool CEventTypeCount::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The size is tested before the first counter is read, so a short body leaves the old counts
    // whole. A strict buffer gets an exception (the int 0) instead of false, so callers using one
    // must be ready to catch it.
    if (buffer.GetBytesRemaining() < kFormBytes) {
        if (buffer.m_bStrict)
            throw 0;
        return false;
    }
    for (uint16_t& count : m_counts) {
        unsigned short value = 0;
        buffer.GetDetail(&value);
        count = value;
    }
    return true;
}

// ---- CEventFilter ----

CEventFilter::CEventFilter(const LList* types, const CKRStringList* users, const CVKDateTime* from,
                           const CVKDateTime* to)
{
    SetEventsToFilterFromList(types);
    if (users != nullptr)
        users->Clone(m_users);
    if (from != nullptr)
        m_from = *from;
    if (to != nullptr)
        m_to = *to;
}

CEventFilter::CEventFilter(const CEventFilter& other) : m_from(other.m_from), m_to(other.m_to)
{
    std::memcpy(m_include, other.m_include, sizeof m_include);
    other.m_users.Clone(m_users);
}

void CEventFilter::AddEventToFilter(SCMEventType type)
{
    if (IsFilterType(type))
        m_include[type] = 1;
}

void CEventFilter::RemoveEventToFilter(SCMEventType type)
{
    if (IsFilterType(type))
        m_include[type] = 0;
}

void CEventFilter::SetEventsToFilterFromList(const LList* types)
{
    ClearEventsToFilter();
    if (types == nullptr)
        return;
    for (unsigned int i = 1; i <= types->GetCount(); ++i) {
        int32_t type = 0;
        unsigned int size = sizeof type;
        // The size is set again for each item and compared after the fetch; an item that is not
        // four bytes long is skipped, not read as a type.
        if (types->FetchItemAt(i, &type, size) && size == sizeof type)
            AddEventToFilter(static_cast<SCMEventType>(type));
    }
}

void CEventFilter::ClearEventsToFilter()
{
    std::memset(m_include, 0, sizeof m_include);
}

void CEventFilter::SetAllEventsToFilter()
{
    for (int type = 1; type < kSlots; ++type)
        m_include[type] = 1;
}

unsigned int CEventFilter::GetNumberOfSetEvents() const
{
    unsigned int set = 0;
    for (int type = 1; type < kSlots; ++type)
        set += m_include[type] != 0 ? 1 : 0;
    return set;
}

bool CEventFilter::IsEventIncludedInFilter(SCMEventType type) const
{
    return IsFilterType(type) && m_include[type] != 0;
}

bool CEventFilter::DoesEventPassFilter(const CSCMEvent* event) const
{
    if (event == nullptr)
        return false;
    // As an unsigned 16-bit value, -1 would become 65535, so the upper test also stops negative
    // types before they index the array.
    const uint16_t type = static_cast<uint16_t>(event->m_nEventType);
    if (type == 0 || type >= kSlots)
        return false;
    // An event whose own type is off still passes this test if labeled events are wanted and it
    // carries a label text.
    if (m_include[type] == 0 && !(m_include[SCMEventLabeled] != 0 && !event->m_label.IsEmpty()))
        return false;
    // Both bounds are inclusive: an event dated exactly at either one passes. An unset bound tests
    // nothing.
    if (m_from.IsDateTimeSet() && event->m_date < m_from)
        return false;
    if (m_to.IsDateTimeSet() && event->m_date > m_to)
        return false;
    return m_users.GetCount() == 0 || m_users.IsStringInList(event->m_author, true);
}

bool CEventFilter::CanAnyEventPassFilter() const
{
    bool anySet = false;
    // Slot 0 counts here though no event can pass by it, so true means only that events may pass.
    for (uint8_t flag : m_include)
        anySet = anySet || flag != 0;
    if (!anySet)
        return false;
    return !(m_from.IsDateTimeSet() && m_to.IsDateTimeSet() && m_from > m_to);
}

void CEventFilter::RemoveEventsNotPassingFilter(CSCMEventList& list) const
{
    // One pass that keeps the passing events in order, rather than one
    // removal (and shift of the rest) per failing event.
    const unsigned int count = list.GetCount();
    unsigned int kept = 0;
    for (unsigned int i = 1; i <= count; ++i) {
        CSCMEvent* event = list.FetchSCMEventAt(i);
        if (event == nullptr)
            continue;
        if (!DoesEventPassFilter(event)) {
            delete event;
            continue;
        }
        // kept never runs ahead of i, so a move overwrites only a slot already dealt with. With
        // events 2 and 4 of 5 failing, 3 moves to slot 2 and 5 to slot 3.
        ++kept;
        if (kept != i)
            list.SetItemAt(kept, &event);
    }
    // Cuts off the tail, whose slots hold pointers already moved forward, deleted or null. In the
    // example above, two items go, from slot 4 on.
    if (kept < count)
        list.RemoveItemsAt(count - kept, kept + 1);
}

void CEventFilter::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    for (uint8_t flag : m_include)
        buffer += static_cast<unsigned char>(flag != 0 ? 1 : 0);
    m_users.WriteToReqBuffer(buffer);
    m_from.WriteToReqBuffer(buffer);
    m_to.WriteToReqBuffer(buffer);
}

bool CEventFilter::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        for (uint8_t& flag : m_include) {
            unsigned char value = 0;
            buffer.GetDetail(&value);
            flag = value != 0 ? 1 : 0;
        }
        // Emptied first so that users from before the read do not mix with the stored ones.
        m_users.EmptyListAndDeleteContents();
        int stored = 0;
        buffer.GetDetail(&stored);
        // A count of -1 passes and, like 0, leaves the list empty, which lets every user through.
        // A positive count must fit the bytes left before the loop trusts it.
        if (stored < -1 || (stored > 0 && !buffer.CheckCountFits(static_cast<uint64_t>(stored),
                                                                 reportforms::kStringBytes)))
            return false;
        for (int i = 0; i < stored; ++i) {
            CKRString user;
            buffer.GetDetail(user);
            m_users.AddStringToList(user);
        }
        buffer.GetDetail(m_from);
        buffer.GetDetail(m_to);
        return true;
    });
}

// The two small value types of the report model. CEventTypeCount holds one
// 16-bit counter per history event type and is the base of every trend
// report line (TrendReportLineList.h). CEventFilter is the selection a
// client sends with a history report request: which event types, which
// users, which dates; CRepositoryCache::CreateHistoryReport drops the
// events it rejects. Both travel in request buffers between the server and
// its clients, so their request-buffer forms are fixed:
//
//   CEventTypeCount: 32 x u16, slot 0 then types 1 to 31 (64 bytes).
//   CEventFilter:    32 x u8 include flags (slot 0 first; any non-zero byte
//                    reads as 1), the users as a counted string list (i32
//                    count, -1 for none, then u32 length + bytes each), the
//                    from bound, the to bound (u8 set flag + double each).
//
// Both index their arrays by the event type; slot 0 exists but never
// belongs to an event.
//
// Choices made here:
// - A counter that would pass 65535 stays at 65535 (wrapping would show 3
//   for 65,539 events).
// - A reader stops with false on a body shorter than its fields or a user
//   count that cannot fit in the bytes left; nothing is allocated from
//   such a count.
#pragma once

#include "KRStringList.h"
#include "SCMEvent.h"
#include "VKDateTime.h"

#include <cstdint>

class CKRReqBuffer;
class CSCMEventList;
class LList;

class CEventTypeCount
{
public:
    static constexpr int kSlots = 32;
    static constexpr uint32_t kFormBytes = 2 * kSlots;

    // All 32 counters 0.
    CEventTypeCount();
    virtual ~CEventTypeCount();
    CEventTypeCount(const CEventTypeCount&) = default;
    CEventTypeCount& operator=(const CEventTypeCount&) = default;

    // The counter of type; 0 for a type outside 1..31.
    unsigned short GetEventCount(SCMEventType type) const;
    // Sets the counter; types outside 1..31 are ignored.
    void SetEventCount(SCMEventType type, unsigned short count);
    // Adds n, stopping at 65535; types outside 1..31 are ignored.
    void IncrementEvent(SCMEventType type, unsigned short n);
    // Adds each of other's counters 1..31 to this one's (stopping at 65535).
    void IncrementEvents(const CEventTypeCount& other);
    // The sum of counters 1..31.
    uint32_t GetTotalEventCount() const;

    // All 32 counters 0.
    virtual void Reset();
    // The 32 counters.
    virtual void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Fills all 32 counters, slot 0 included; false (counters unchanged)
    // when the body holds fewer than 64 bytes.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);

private:
    static bool IsCountedType(int type) { return type >= 1 && type < kSlots; }

    uint16_t m_counts[kSlots];  // by event type; slot 0 unused
};

class CEventFilter
{
public:
    static constexpr int kSlots = 32;

    // No type, no user, no bound. Each argument may be null: types is a list
    // of 4-byte SCMEventType items, added in order; users is copied; each
    // given bound is copied.
    CEventFilter(const LList* types = nullptr, const CKRStringList* users = nullptr, const CVKDateTime* from = nullptr,
                 const CVKDateTime* to = nullptr);
    // Copies the flags, the users and both bounds.
    CEventFilter(const CEventFilter& other);
    CEventFilter& operator=(const CEventFilter&) = delete;

    // Set or clear one type's flag; types outside 1..31 are ignored.
    void AddEventToFilter(SCMEventType type);
    void RemoveEventToFilter(SCMEventType type);
    // Clears all 32 flags, then adds each listed type (4-byte items); a
    // null list leaves the filter without types.
    void SetEventsToFilterFromList(const LList* types);
    void ClearEventsToFilter();
    // Flags 1..31 set.
    void SetAllEventsToFilter();
    // Set flags among 1..31.
    unsigned int GetNumberOfSetEvents() const;
    // The flag; false outside 1..31.
    bool IsEventIncludedInFilter(SCMEventType type) const;

    // The type test (own type, or type 8 with a label text), then the
    // bounds (full date-time), then the users (ignoring case). False for
    // null and for a type of 0 or above 31.
    bool DoesEventPassFilter(const CSCMEvent* event) const;
    // False with no flag set (slot 0 counts) or with both bounds set and
    // from later than to.
    bool CanAnyEventPassFilter() const;
    // From the last entry to the first: removes null entries, destroys and
    // removes the events that do not pass; the rest keep their order.
    void RemoveEventsNotPassingFilter(CSCMEventList& list) const;

    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces the flags, users and bounds by the stored ones; false (the
    // filter then partly read) for a short body or an impossible count.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    const CKRStringList& GetUsers() const { return m_users; }
    const CVKDateTime& GetFrom() const { return m_from; }
    const CVKDateTime& GetTo() const { return m_to; }

private:
    static bool IsFilterType(int type) { return type >= 1 && type < kSlots; }

    uint8_t m_include[kSlots];  // 1 included, by event type
    CKRStringList m_users;      // empty: every user
    CVKDateTime m_from;         // lower bound when set
    CVKDateTime m_to;           // upper bound when set
};

/*
 * Keeps an owned list of history events and lets callers copy, merge, search, trim and sort it. An
 * event that the list has accepted is the list's to delete. Copying and storage share one written
 * form, a type code followed by the event's members. The searches by type are built on
 * FindNextEventByType, which walks the 1-based positions with an index the caller keeps between
 * calls. Sorting rests on Compare, which applies up to three keys through CompareItemsBy.
 */
#include "SCMEventList.h"

#include "SCMOwnedList.h"
#include "SCMListForms.h"
#include "SCMRecordPattern.h"

#include <memory>

CSCMEventList::CSCMEventList() = default;

CSCMEventList::~CSCMEventList()
{
    EmptyListAndDeleteContents();
}

void CSCMEventList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMEvent>(*this);
}

// A false result leaves event with the caller, who must then delete it, as MergeFrom does with its
// copy.
bool CSCMEventList::AddSCMEventToList(CSCMEvent* event, bool sorted)
{
    if (event == nullptr)
        return false;
    if (sorted)
        return Insert(event) != 0;
    return SCMOwnedList::Append(*this, event);
}

bool CSCMEventList::IsSCMEventAlreadyInList(const CSCMEvent* event) const
{
    if (event == nullptr)
        return false;
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CSCMEvent* held = FetchSCMEventAt(i);
        // Comment and record id are not compared, so two events that differ only in their comments
        // count as the same one.
        if (held != nullptr && held->m_nEventType == event->m_nEventType && held->m_date == event->m_date &&
            held->m_version.Compare(event->m_version, false) == 0 &&
            held->m_author.Compare(event->m_author, false) == 0 &&
            held->m_label.Compare(event->m_label, false) == 0)
            return true;
    }
    return false;
}

CSCMEvent* CSCMEventList::FetchSCMEventAt(unsigned int index) const
{
    return SCMOwnedList::At<CSCMEvent>(*this, index);
}

void CSCMEventList::CopyFrom(const CSCMEventList& source)
{
    // Writes source to a buffer and reads it back through this list's own reader, so a copy holds
    // just what the stored form carries.
    SCMRecord::RoundTrip([&](CKRReqBuffer& b) { source.WriteToReqBuffer(b); },
                         [&](CKRReqBuffer& b) { ReadFromReqBuffer(b); });
}

void CSCMEventList::MergeFrom(const CSCMEventList& source, bool sort)
{
    const unsigned int count = source.GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CSCMEvent* event = source.FetchSCMEventAt(i);
        // The test runs against this list as it grows, so an event that source holds twice is
        // added once.
        if (event == nullptr || IsSCMEventAlreadyInList(event))
            continue;
        CSCMEvent* copy = event->Clone();
        if (!AddSCMEventToList(copy, false))
            delete copy;
    }
    if (sort)
        Sort();
}

bool CSCMEventList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchSCMEventAt(i); },
                                     [](const CSCMEvent& event, CKRReqBuffer& b) {
                                         // The code goes first because the reader needs it to pick
                                         // the class before it can read the members.
                                         b += static_cast<short>(event.m_nEventType);
                                         event.WriteMembersToReqBuffer(b);
                                     });
}

bool CSCMEventList::WriteToReqBuffer(const CSCMEventList* list, CKRReqBuffer& buffer)
{
    return list != nullptr ? list->WriteToReqBuffer(buffer) : records::WriteAbsentList(buffer);
}

bool CSCMEventList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    // Shared by two steps below: one stores the code and builds the event from it, the other
    // checks the event's own type against it.
    short type = 0;
    return SCMRecord::ReadCheckedList(
        buffer, kMinStoredEventBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [&type](CKRReqBuffer& b) {
            b.GetDetail(&type);
            return std::unique_ptr<CSCMEvent>(CSCMEvent::IsKnownEventType(type) ? CSCMEvent::ConstructEventOfType(type)
                                                                                : nullptr);
        },
        [&type](CSCMEvent& event, CKRReqBuffer& b) {
            return event.ReadMembersChecked(b) && event.m_nEventType == type;
        },
        [this](CSCMEvent* event) { return AddSCMEventToList(event, false); });
}

// The index is a cursor. With three events and a match at 2, a call with index 1 returns that
// event and leaves 3, so the next call goes on from there; with no further match it ends at 4.
CSCMEvent* CSCMEventList::FindNextEventByType(SCMEventType type, unsigned long& index) const
{
    const unsigned long count = GetCount();
    while (index <= count)
    {
        CSCMEvent* event = index == 0 ? nullptr : FetchSCMEventAt(static_cast<unsigned int>(index));
        ++index;
        if (event == nullptr)
            continue;
        const short held = event->m_nEventType;
        // The widening is one-way: asking for SCMEventPromoted also finds the three more specific
        // codes, but asking for one of those finds only that code.
        if (type == SCMEventUnknown || held == type ||
            (type == SCMEventPromoted && (held == SCMEventPromotedToBranch ||
                                          held == SCMEventPromotedFromBranchWithMerge ||
                                          held == SCMEventPromotedFromBranchWithoutMerge)))
            return event;
    }
    return nullptr;
}

bool CSCMEventList::DoesEventTypeExistInList(SCMEventType type) const
{
    unsigned long index = 1;
    return FindNextEventByType(type, index) != nullptr;
}

bool CSCMEventList::FindEventTextByEventType(SCMEventType type, const CKRString& text, bool matchCase) const
{
    unsigned long index = 1;
    while (const CSCMEvent* event = FindNextEventByType(type, index))
        if (event->m_comment.InStr(text, 0, nullptr, !matchCase))
            return true;
    return false;
}

bool CSCMEventList::FindEventByLabelText(SCMEventType type, const CKRString& label, bool matchCase) const
{
    unsigned long index = 1;
    while (const CSCMEvent* event = FindNextEventByType(type, index))
        if (event->m_label.Compare(label, !matchCase) == 0)
            return true;
    return false;
}

void CSCMEventList::RemoveEventsNotRelatedToDestroyedFileOrRepo(const CKRString& name)
{
    // Goes from the end to the front, because a removal shifts the positions behind it; those
    // still to be visited keep theirs.
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CSCMEvent* event = FetchSCMEventAt(i);
        const auto* destroyed = dynamic_cast<const CSCMEventDestroyed*>(event);
        const bool keep = destroyed != nullptr &&
                          (event->m_nEventType == SCMEventFileDestroyed ||
                           event->m_nEventType == SCMEventRepoDestroyed) &&
                          destroyed->m_destroyedName.Compare(name, true) == 0;
        if (keep)
            continue;
        // The arguments are a count, then a position. The pointer leaves the list before the event
        // is deleted, so no dangling entry remains.
        RemoveItemsAt(1, i);
        delete event;
    }
}

void CSCMEventList::StealEventsFromList(CSCMEventList& source)
{
    if (&source == this)
        return;
    const unsigned int count = source.GetCount();
    if (count > 0)
        AdjustAllocation(count);
    for (unsigned int i = 1; i <= count; ++i)
        SCMOwnedList::Append(*this, source.FetchSCMEventAt(i));
    // Drops the pointers without deleting the events, which now belong to this list.
    source.RemoveItemsAt(count, 1);
}

// With the default keys, events are ordered by version, then date, then type. If the secondary key
// is -1, date still breaks a tie unless it was the first key.
CompareResult CSCMEventList::Compare(void* a, void* b)
{
    const auto* first = static_cast<const CSCMEvent*>(a);
    const auto* second = static_cast<const CSCMEvent*>(b);
    CompareResult r = CompareItemsBy(m_nSortKey, first, second);
    if (r == 0)
    {
        if (m_nSecondarySortKey != -1)
            r = CompareItemsBy(m_nSecondarySortKey, first, second);
        else if (m_nSortKey != 4)
            r = CompareItemsBy(4, first, second);
    }
    if (r == 0)
        r = CompareItemsBy(1, first, second);
    // Reverses the final result, so descending order turns the tie-breaking keys round as well.
    return m_nSortDirection == 2 ? SCMRecord::Reverse(r) : r;
}

CompareResult CSCMEventList::CompareItemsBy(int key, const CSCMEvent* a, const CSCMEvent* b) const
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    switch (key)
    {
    case 1: return CompareLongIntegers(a->m_nEventType, b->m_nEventType);
    case 2: return CompareStrings(a->m_author, b->m_author);
    // Compared as numbers, so version 10 comes after 9, where text order would put it first.
    case 3: return CompareLongIntegers(a->m_version.AtoI(), b->m_version.AtoI());
    case 4: return CompareDates(a->m_date, b->m_date, true);
    case 5: return CompareStrings(a->m_comment, b->m_comment);
    case 23456:
        return CompareLongIntegers(static_cast<int>(a->GetDBRecordID()), static_cast<int>(b->GetDBRecordID()));
    default: return 0;
    }
}

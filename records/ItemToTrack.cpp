/*
 * Supplies the common behaviour of tracked records and their lists: neutral defaults for items,
 * two-level sorting, searching, shallow copies, the stored form of a list, and the handing out of
 * record ids. Derived lists plug in through the item factory and CompareItemsBy, on which reading
 * and sorting depend. Sort keys and directions are state shared by Compare, the searches and the
 * stored form, so a method that changes them for a while affects the others. For ids,
 * InitializeNextAvailableRecID must succeed before GetNextAvailableRecordID can give any out; it
 * counts upwards first and looks for gaps once the top is reached.
 */
#include "ItemToTrack.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "KRLogFront.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored item: the record base form.
constexpr uint32_t kItemToTrackBaseFormBytes = 6;
// List fields behind the count: two directions, two keys, the entity type
// and the owns-items flag.
constexpr uint32_t kListHeaderBytes = 2 + 4 + 4 + 4 + 1 + 2;

// Only exactly 1 turns into -1, and other nonzero values become 1, so the comparisons fed in
// should yield -1, 0 or 1.
CompareResult Reverse(int r)
{
    if (r == 0)
        return 0;
    return r == 1 ? -1 : 1;
}

CompareResult CompareRecordIDs(const CItemToTrack* a, const CItemToTrack* b)
{
    return CompareULongIntegers(a->GetDBRecordID(), b->GetDBRecordID());
}

}  // namespace

// ---------------------------------------------------------------- item

CItemToTrack::CItemToTrack(uint32_t entityType)
    : m_nEntityType(entityType)
{
}

void CItemToTrack::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The entity type is not part of an item's form; the list stores one entity type of its own in
    // its header fields.
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
}

void CItemToTrack::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
}

uint32_t CItemToTrack::GetEntityType() const
{
    return m_nEntityType;
}

void CItemToTrack::SetEntityType(uint32_t entityType)
{
    m_nEntityType = entityType;
}

bool CItemToTrack::WriteFieldDataToRequestBuffer(int, CKRReqBuffer&, unsigned int*, const CVKLookup&, short) const
{
    // The base item has no fields to offer, so the field getters and writers report false until a
    // derived item supplies them.
    return false;
}

CItemToTrack* CItemToTrack::CloneItemToTrack() const
{
    // A plain item cannot be cloned this way, so callers must be ready for null.
    return nullptr;
}

bool CItemToTrack::Validate(CKRString&, CVKLookup*, short, CFieldSecurityList*) const
{
    return true;
}

bool CItemToTrack::GetFieldText(int, CKRString&, const CVKLookup&) const
{
    return false;
}

bool CItemToTrack::GetFieldDataPtr(int, void**, unsigned int*, const CVKLookup&) const
{
    return false;
}

bool CItemToTrack::SetFieldText(unsigned long, CKRString&)
{
    // Unlike the field getters this reports success, although the base item has nothing to store
    // the text in.
    return true;
}

void CItemToTrack::ResetFieldsOnTab(short)
{
}

const char* CItemToTrack::GetDescriptor(CKRString& descriptor) const
{
    descriptor = "--Not Set--";
    // The returned pointer belongs to the caller's string, so it is good only while that string
    // lives unchanged.
    return descriptor.GetSafeStringPtr();
}

const char* CItemToTrack::GetDescriptor(CKRString& descriptor, const CVKLookup*) const
{
    return GetDescriptor(descriptor);
}

CKRString* CItemToTrack::GetDescriptorPtr() const
{
    return nullptr;
}

// ---------------------------------------------------------------- list

CItemToTrackList::CItemToTrackList(uint32_t entityType)
    : m_nPrimarySortDirection(kSortAscending),
      m_nPrimarySortKey(0),
      m_nSecondarySortDirection(kSortAscending),
      m_nSecondarySortKey(-1),
      m_nItemEntityType(entityType),
      m_bOwnsItems(1)
{
}

CItemToTrack* CItemToTrackList::GetItemAt(uint32_t index) const
{
    return records::ItemAt<CItemToTrack>(*this, index);
}

// A plain list keeps the order it has. Code that needs real sorting names USortedList::Sort
// explicitly, as SortByRecordID does.
void CItemToTrackList::Sort()
{
}

CompareResult CItemToTrackList::Compare(void* pa, void* pb)
{
    auto* a = static_cast<CItemToTrack*>(pa);
    auto* b = static_cast<CItemToTrack*>(pb);
    int r = CompareItemsBy(m_nPrimarySortKey, a, b);
    // The direction is applied to the finished result, so CompareItemsBy must always answer as if
    // ascending.
    if (r != 0)
        return m_nPrimarySortDirection == kSortDescending ? Reverse(r) : r;
    // A secondary key of -1 means there is none. Ties then fall to the record ids in the primary
    // direction: with equal keys and descending order, id 9 comes before id 4.
    if (m_nSecondarySortKey == -1) {
        r = CompareRecordIDs(a, b);
        return m_nPrimarySortDirection == kSortDescending ? Reverse(r) : r;
    }
    r = CompareItemsBy(m_nSecondarySortKey, a, b);
    // With a secondary key the record id is the last resort, and it follows the secondary
    // direction instead of the primary one.
    if (r == 0)
        r = CompareRecordIDs(a, b);
    return m_nSecondarySortDirection == kSortDescending ? Reverse(r) : r;
}

void CItemToTrackList::EmptyListAndDeleteContents()
{
    // A list that only borrows its items, such as one from CloneSorted, is left entirely as it is:
    // nothing is destroyed and no slot is removed.
    if (!m_bOwnsItems)
        return;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i)
        delete GetItemAt(i);
    RemoveItemsAt(count, 1);
}

uint32_t CItemToTrackList::AddItemToTrack(CItemToTrack* item)
{
    return Insert(item);
}

void CItemToTrackList::DeleteItemToTrack(CItemToTrack* item, unsigned char keepInList)
{
    if (!item)
        return;
    // The mark is set in both cases. When the slot is removed too, the item itself is not
    // destroyed and the caller has to deal with it.
    item->m_bMarkedForDeletion = 1;
    if (keepInList)
        return;
    // By identity: the list's Compare may find an equal neighbour, or
    // nothing at all in a list that is not in its sort order.
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        if (GetItemAt(i) == item) {
            RemoveItemsAt(1, i);
            return;
        }
    }
}

CItemToTrack* CItemToTrackList::NewItemToTrack()
{
    // ReadFromReqBuffer gets its items from here, so a list that is to be read needs a derived
    // class that creates them.
    return nullptr;
}

CItemToTrackList* CItemToTrackList::NewItemToTrackList() const
{
    // CloneSorted builds its copy through this call, so the entity type travels with the copy.
    return new CItemToTrackList(m_nItemEntityType);
}

int CItemToTrackList::CompareItemsBy(int, CItemToTrack*, CItemToTrack*)
{
    // Treating all items as equal makes Compare fall through to the record ids.
    return 0;
}

CItemToTrack* CItemToTrackList::FindItemByRecordID(uint32_t recordID) const
{
    return FindItemByRecordID(recordID, nullptr);
}

CItemToTrack* CItemToTrackList::FindItemByRecordID(uint32_t recordID, uint32_t* index) const
{
    if (index)
        *index = 0;
    const uint32_t count = GetCount();
    bool linear = m_nPrimarySortKey != kSortByRecordID;
    if (!linear) {
        // Binary search; assumes ascending record-id order.
        uint32_t lo = 0;
        // lo and hi start just outside the valid positions 1 to count and are never fetched
        // themselves. With 5 items the first probe is at 0 + 6 / 2 = 3, and an empty list skips
        // the loop.
        uint32_t hi = count + 1;
        while (lo + 1 < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const CItemToTrack* item = GetItemAt(mid);
            if (!item) {
                // A null slot gives no id to steer by, so the search starts over as a full scan
                // that passes over nulls.
                linear = true;
                break;
            }
            const uint32_t id = item->m_nDBRecordID;
            if (id == recordID) {
                if (index)
                    *index = mid;
                return const_cast<CItemToTrack*>(item);
            }
            if (id > recordID)
                hi = mid;
            else
                lo = mid;
        }
        // A completed binary search is final; the scan below is for other sort keys and for lists
        // with null slots.
        if (!linear)
            return nullptr;
    }
    for (uint32_t i = 1; i <= count; ++i) {
        CItemToTrack* item = GetItemAt(i);
        if (item && item->m_nDBRecordID == recordID) {
            if (index)
                *index = i;
            return item;
        }
    }
    return nullptr;
}

CItemToTrack* CItemToTrackList::FindItemByDescriptor(const CKRString& text, bool normalise) const
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CItemToTrack* item = GetItemAt(i);
        if (!item)
            continue;
        CKRString work;
        item->GetDescriptor(work);
        // Only the item's descriptor is tidied, so text must come in with its white space already
        // reduced or it will not match.
        if (normalise)
            work.RemoveExtraneousWhiteSpace();
        if (work.Compare(text, false) == 0)
            return item;
    }
    return nullptr;
}

void CItemToTrackList::SetLookupObject(const CVKLookup*)
{
}

LList* CItemToTrackList::QueryList(ItemToTrackMatchFunc match, void* context, unsigned int flags, CKRLookup* lookup)
{
    // Null means that no match function was given; a query without hits returns an empty list
    // instead. The caller receives the new list, whose entries point to items still held by this
    // one.
    if (!match)
        return nullptr;
    auto* result = new LList;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CItemToTrack* item = GetItemAt(i);
        if (!item || match(item, context, flags, lookup) == 0)
            continue;
        const uint32_t found = result->GetCount();
        // Room is added in steps of ten, when found is 0, 10, 20 and so on, instead of at each
        // insert.
        if (found % 10 == 0)
            result->AdjustAllocation(10, 0);
        result->InsertItemsAt(1, 0x7FFFFFFF, &item, 0);
    }
    return result;
}

bool CItemToTrackList::WriteListToReqBuffer(CItemToTrackList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

bool CItemToTrackList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return records::WriteCountedList(
        buffer, GetCount(), [this](uint32_t i) { return GetItemAt(i); },
        [](const CItemToTrack& item, CKRReqBuffer& b) { item.WriteMembersToReqBuffer(b); },
        [this](CKRReqBuffer& b) {
            // ReadFromReqBuffer takes these fields in this same order between the count and the
            // items, 2 + 4 + 4 + 4 + 1 + 2 = 17 bytes. The secondary direction comes last, apart
            // from its key.
            b += static_cast<short>(m_nPrimarySortDirection);
            b += static_cast<int>(m_nPrimarySortKey);
            b += static_cast<int>(m_nSecondarySortKey);
            b += static_cast<unsigned int>(m_nItemEntityType);
            b += static_cast<unsigned char>(m_bOwnsItems);
            b += static_cast<short>(m_nSecondarySortDirection);
        });
}

uint32_t CItemToTrackList::GetSmallestItemFormBytes() const
{
    // A derived list with longer items may return more for a stricter count check, but never more
    // than its shortest real item, or valid lists would be refused.
    return kItemToTrackBaseFormBytes;
}

bool CItemToTrackList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    const int32_t count = records::ReadI32(buffer);
    // The first test ends the read at a count of -1; the second makes sure that the 17 bytes of
    // list fields are there before they are read.
    if (count == -1 || !buffer.CheckCountFits(1, kListHeaderBytes))
        return false;
    // The list fields are taken only once the count is known to fit.
    const int16_t primaryDirection = records::ReadI16(buffer);
    const int32_t primaryKey = records::ReadI32(buffer);
    const int32_t secondaryKey = records::ReadI32(buffer);
    const uint32_t entityType = records::ReadU32(buffer);
    const uint8_t ownsItems = records::ReadU8(buffer);
    const int16_t secondaryDirection = records::ReadI16(buffer);
    // Up to this point only locals were filled, so a refused count leaves the list's sort settings
    // and items as they were, though the buffer has moved on.
    if (!buffer.CheckCountFits(count, GetSmallestItemFormBytes()))
        return false;
    AdjustAllocation(static_cast<uint32_t>(count), 0);
    m_nPrimarySortDirection = primaryDirection;
    m_nPrimarySortKey = primaryKey;
    m_nSecondarySortKey = secondaryKey;
    m_nItemEntityType = entityType;
    m_bOwnsItems = ownsItems;
    m_nSecondarySortDirection = secondaryDirection;
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<CItemToTrack> item(NewItemToTrack());
        if (!item)
            continue;
        item->ReadMembersFromReqBuffer(buffer);
        CItemToTrack* raw = item.get();
        // Items are appended in stored order behind whatever the list already holds, without
        // sorting. An item the list does not accept is destroyed by the unique_ptr.
        if (InsertItemsAt(1, 0x7FFFFFFF, &raw, 0) != 0)
            item.release();
    }
    return true;
}

CKRReqBuffer& operator+=(CKRReqBuffer& buffer, CItemToTrackList* list)
{
    // The write result is dropped here; call WriteListToReqBuffer directly where it matters.
    CItemToTrackList::WriteListToReqBuffer(list, buffer);
    return buffer;
}

CItemToTrackList* CItemToTrackList::CloneSorted(int key, short direction) const
{
    CItemToTrackList* copy = NewItemToTrackList();
    if (!copy)
        return nullptr;
    // The copy shares the item pointers, so it must not own them, or both lists would delete the
    // same items. The originals have to outlive the copy.
    copy->m_bOwnsItems = 0;
    copy->m_nPrimarySortKey = key;
    copy->m_nPrimarySortDirection = direction;
    const uint32_t count = GetCount();
    copy->AdjustAllocation(count, 0);
    for (uint32_t i = 1; i <= count; ++i) {
        CItemToTrack* item = GetItemAt(i);
        // Entries, null ones included, are appended in this list's present order.
        copy->InsertItemsAt(1, 0x7FFFFFFF, &item, 0);
    }
    return copy;
}

CItemToTrackList* CItemToTrackList::Clone() const
{
    return CloneSorted(m_nPrimarySortKey, m_nPrimarySortDirection);
}

void CItemToTrackList::SortByRecordID()
{
    // These settings make Compare order by ascending id: where CompareItemsBy calls two items
    // equal, the missing secondary key sends the decision to the record ids.
    m_nPrimarySortKey = kSortByRecordID;
    m_nSecondarySortKey = -1;
    m_nPrimarySortDirection = kSortAscending;
    SetLookupObject(nullptr);
    USortedList::Sort();
    SetLookupObject(nullptr);
    // The key does not stay on the record id after the sort, so a caller that needs its earlier
    // key must save it first, as GetNextAvailableRecordID does.
    m_nPrimarySortKey = 0;
}

// ---------------------------------------------------------------- ids

CSCMItemToTrackList::CSCMItemToTrackList(uint32_t entityType)
    : CItemToTrackList(entityType),
      m_nNextRecordID(kNewDBRecordID),
      m_nMaxRecordID(0x7FFFFFFF),
      m_bWrapped(0)
{
}

uint16_t CSCMItemToTrackList::GetGrowSize() const
{
    return 3;
}

uint32_t CSCMItemToTrackList::HighestUsableRecordID() const
{
    // All ones marks a new record and is never handed out.
    return m_nMaxRecordID < kNewDBRecordID ? m_nMaxRecordID : kNewDBRecordID - 1;
}

bool CSCMItemToTrackList::InitializeNextAvailableRecID()
{
    try {
        // All ones stands for "not ready". Set before the work starts, it makes
        // GetNextAvailableRecordID refuse if this method fails or throws.
        m_nNextRecordID = kNewDBRecordID;
        SortByRecordID();
        // The highest stored id, whatever order the list's own Compare put
        // the ids in (the domain lists order them as signed numbers).
        uint32_t highest = 0;
        bool anyStored = false;
        const uint32_t count = GetCount();
        for (uint32_t i = 1; i <= count; ++i) {
            const CItemToTrack* item = GetItemAt(i);
            if (!item)
                return false;
            // New records hold no real id and are passed over. anyStored tells a list without
            // stored ids from one whose highest id is still the starting 0.
            if (!item->IsNewDBRecordID() && (!anyStored || item->GetDBRecordID() > highest)) {
                highest = item->GetDBRecordID();
                anyStored = true;
            }
        }
        m_bWrapped = 0;
        if (!anyStored) {
            m_nNextRecordID = 1;
        } else if (highest >= HighestUsableRecordID()) {
            // With the top already in use there is nothing left to count up to, so the wrapped
            // flag sends later requests to the gap search.
            m_nNextRecordID = 1;
            m_bWrapped = 1;
        } else {
            // Stored ids 3 and 7 beside one new record give 8 as the next id.
            m_nNextRecordID = highest + 1;
        }
        return true;
    } catch (...) {
        LogMessageForException(1, "CSCMItemToTrackList::InitializeNextAvailableRecID", 0, nullptr, nullptr);
        return false;
    }
}

uint32_t CSCMItemToTrackList::FindFreeRecordID() const
{
    // The lowest id from 2 up to the maximum that no item holds. The ids are
    // gathered and ordered here, so new records (all ones), ids above the
    // maximum and the list's own order never cut the search short. Id 1 is
    // never handed out again once the list wrapped.
    const uint32_t highest = HighestUsableRecordID();
    std::vector<uint32_t> held;
    const uint32_t count = GetCount();
    held.reserve(count);
    for (uint32_t i = 1; i <= count; ++i) {
        const CItemToTrack* item = GetItemAt(i);
        // A null slot ends the search with all ones, which the caller reports as failure.
        if (!item)
            return kNewDBRecordID;
        const uint32_t id = item->GetDBRecordID();
        if (id >= 2 && id <= highest)
            held.push_back(id);
    }
    // The walk below needs ascending order. For held ids 2, 3, 3 and 5 the candidate goes from 2
    // to 3 to 4, the second 3 changes nothing, and 5 stops the loop, so 4 is free.
    std::sort(held.begin(), held.end());
    uint32_t candidate = 2;
    for (uint32_t id : held) {
        if (id > candidate)
            break;
        if (id == candidate)
            ++candidate;
    }
    // If everything from 2 to the top is held, the candidate ends one above the top. That cannot
    // overflow, since the top is at most one below all ones.
    return candidate <= highest ? candidate : kNewDBRecordID;
}

bool CSCMItemToTrackList::HasRecordID(uint32_t recordID) const
{
    // Scans every slot whatever the sort order, so the answer does not depend on the list being
    // sorted. Items marked for deletion still hold their ids.
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CItemToTrack* item = GetItemAt(i);
        if (item && item->m_nDBRecordID == recordID)
            return true;
    }
    return false;
}

bool CSCMItemToTrackList::GetNextAvailableRecordID(uint32_t& recordID)
{
    // Either InitializeNextAvailableRecID has not run or it failed. recordID is left untouched
    // here.
    if (m_nNextRecordID == kNewDBRecordID)
        return false;
    const uint32_t highest = HighestUsableRecordID();
    if (!m_bWrapped) {
        // Skip ids that records added since the last count already hold.
        while (m_nNextRecordID <= highest && HasRecordID(m_nNextRecordID))
            ++m_nNextRecordID;
        if (m_nNextRecordID <= highest) {
            // With the counter at 8 and id 8 taken in the meantime, the caller gets 9 and the
            // counter moves to 10. The id counts as used even if no record is ever added with it.
            recordID = m_nNextRecordID;
            // At the top the counter wraps instead of becoming all ones.
            if (m_nNextRecordID == highest) {
                m_nNextRecordID = 1;
                m_bWrapped = 1;
            } else {
                ++m_nNextRecordID;
            }
            return true;
        }
        // Every id from the counter to the top is taken, so this call and the later ones look for
        // gaps instead.
        m_bWrapped = 1;
    }
    // The list is put in record-id order and back in its own order
    // afterwards, as callers of the gap search expect.
    const int32_t rememberedKey = m_nPrimarySortKey;
    const int32_t rememberedSecondary = m_nSecondarySortKey;
    const int16_t rememberedDirection = m_nPrimarySortDirection;
    SortByRecordID();
    // The skip loop can leave the counter one past the top. With a top of 0xFFFFFFFE that is all
    // ones, which the first test would take for "not ready" on the next call.
    if (m_nNextRecordID > highest)
        m_nNextRecordID = 1;
    // The found id is not reserved anywhere. Until a record holding it is in the list, another
    // call returns the same id.
    recordID = FindFreeRecordID();
    // SortByRecordID left the key at 0, so the list's own key must be back before the sort below
    // compares by it.
    m_nPrimarySortKey = rememberedKey;
    if (rememberedKey == kSortByRecordID) {
        m_nSecondarySortKey = rememberedSecondary;
        m_nPrimarySortDirection = rememberedDirection;
    } else {
        SetLookupObject(nullptr);
        USortedList::Sort();
        SetLookupObject(nullptr);
    }
    // On failure recordID holds all ones, the mark of a new record.
    return recordID != kNewDBRecordID;
}

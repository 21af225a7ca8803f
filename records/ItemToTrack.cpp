#include "ItemToTrack.h"

#include <memory>

#include "KRLogFront.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored item: the record base form.
constexpr uint32_t kItemToTrackBaseFormBytes = 6;
// List fields behind the count: two directions, two keys, the entity type
// and the owns-items flag.
constexpr uint32_t kListHeaderBytes = 2 + 4 + 4 + 4 + 1 + 2;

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
    return false;
}

CItemToTrack* CItemToTrack::CloneItemToTrack() const
{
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
    return true;
}

void CItemToTrack::ResetFieldsOnTab(short)
{
}

const char* CItemToTrack::GetDescriptor(CKRString& descriptor) const
{
    descriptor = "--Not Set--";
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

void CItemToTrackList::Sort()
{
}

CompareResult CItemToTrackList::Compare(void* pa, void* pb)
{
    auto* a = static_cast<CItemToTrack*>(pa);
    auto* b = static_cast<CItemToTrack*>(pb);
    int r = CompareItemsBy(m_nPrimarySortKey, a, b);
    if (r != 0)
        return m_nPrimarySortDirection == kSortDescending ? Reverse(r) : r;
    if (m_nSecondarySortKey == -1) {
        r = CompareRecordIDs(a, b);
        return m_nPrimarySortDirection == kSortDescending ? Reverse(r) : r;
    }
    r = CompareItemsBy(m_nSecondarySortKey, a, b);
    if (r == 0)
        r = CompareRecordIDs(a, b);
    return m_nSecondarySortDirection == kSortDescending ? Reverse(r) : r;
}

void CItemToTrackList::EmptyListAndDeleteContents()
{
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
    item->m_bMarkedForDeletion = 1;
    if (!keepInList)
        Delete(item);
}

CItemToTrack* CItemToTrackList::NewItemToTrack()
{
    return nullptr;
}

CItemToTrackList* CItemToTrackList::NewItemToTrackList() const
{
    return new CItemToTrackList(m_nItemEntityType);
}

int CItemToTrackList::CompareItemsBy(int, CItemToTrack*, CItemToTrack*)
{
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
        uint32_t hi = count + 1;
        while (lo + 1 < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const CItemToTrack* item = GetItemAt(mid);
            if (!item) {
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
    if (!match)
        return nullptr;
    auto* result = new LList;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CItemToTrack* item = GetItemAt(i);
        if (!item || match(item, context, flags, lookup) == 0)
            continue;
        const uint32_t found = result->GetCount();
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
    const uint32_t count = GetCount();
    buffer += static_cast<int>(count);
    buffer += static_cast<short>(m_nPrimarySortDirection);
    buffer += static_cast<int>(m_nPrimarySortKey);
    buffer += static_cast<int>(m_nSecondarySortKey);
    buffer += static_cast<unsigned int>(m_nItemEntityType);
    buffer += static_cast<unsigned char>(m_bOwnsItems);
    buffer += static_cast<short>(m_nSecondarySortDirection);
    for (uint32_t i = 1; i <= count; ++i) {
        const CItemToTrack* item = GetItemAt(i);
        if (item)
            item->WriteMembersToReqBuffer(buffer);
        else
            CItemToTrack(m_nItemEntityType).WriteMembersToReqBuffer(buffer);
    }
    return true;
}

bool CItemToTrackList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    const int32_t count = records::ReadI32(buffer);
    if (count == -1)
        return false;
    if (count < 0 || !records::CountFits(buffer, 1, kListHeaderBytes) ||
        static_cast<uint64_t>(count) * kItemToTrackBaseFormBytes >
            records::RemainingBytes(buffer) - kListHeaderBytes) {
        records::SignalDamagedCount(buffer);
        return false;
    }
    AdjustAllocation(static_cast<uint32_t>(count), 0);
    m_nPrimarySortDirection = records::ReadI16(buffer);
    m_nPrimarySortKey = records::ReadI32(buffer);
    m_nSecondarySortKey = records::ReadI32(buffer);
    m_nItemEntityType = records::ReadU32(buffer);
    m_bOwnsItems = records::ReadU8(buffer);
    m_nSecondarySortDirection = records::ReadI16(buffer);
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<CItemToTrack> item(NewItemToTrack());
        if (!item)
            continue;
        item->ReadMembersFromReqBuffer(buffer);
        CItemToTrack* raw = item.get();
        if (InsertItemsAt(1, 0x7FFFFFFF, &raw, 0) != 0)
            item.release();
    }
    return true;
}

CKRReqBuffer& operator+=(CKRReqBuffer& buffer, CItemToTrackList* list)
{
    CItemToTrackList::WriteListToReqBuffer(list, buffer);
    return buffer;
}

CItemToTrackList* CItemToTrackList::CloneSorted(int key, short direction) const
{
    CItemToTrackList* copy = NewItemToTrackList();
    if (!copy)
        return nullptr;
    copy->m_bOwnsItems = 0;
    copy->m_nPrimarySortKey = key;
    copy->m_nPrimarySortDirection = direction;
    const uint32_t count = GetCount();
    copy->AdjustAllocation(count, 0);
    for (uint32_t i = 1; i <= count; ++i) {
        CItemToTrack* item = GetItemAt(i);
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
    m_nPrimarySortKey = kSortByRecordID;
    m_nSecondarySortKey = -1;
    m_nPrimarySortDirection = kSortAscending;
    SetLookupObject(nullptr);
    USortedList::Sort();
    SetLookupObject(nullptr);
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

bool CSCMItemToTrackList::InitializeNextAvailableRecID()
{
    try {
        m_nNextRecordID = kNewDBRecordID;
        SortByRecordID();
        // New records (id all ones) sort last; the highest stored id is
        // the last one that is not new.
        uint32_t highest = 0;
        bool anyStored = false;
        for (uint32_t i = GetCount(); i >= 1; --i) {
            const CItemToTrack* item = GetItemAt(i);
            if (!item)
                return false;
            if (!item->IsNewDBRecordID()) {
                highest = item->GetDBRecordID();
                anyStored = true;
                break;
            }
        }
        m_bWrapped = 0;
        if (!anyStored) {
            m_nNextRecordID = 1;
        } else if (highest >= m_nMaxRecordID) {
            m_nNextRecordID = 1;
            m_bWrapped = 1;
        } else {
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
    // Ids are in ascending order here. Id 1 is never handed out again once
    // the list wrapped.
    uint32_t last = 1;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CItemToTrack* item = GetItemAt(i);
        if (!item)
            return kNewDBRecordID;
        const uint32_t id = item->GetDBRecordID();
        if (id == kNewDBRecordID)
            break;
        if (id > last + 1)
            break;
        if (id > last)
            last = id;
    }
    if (last >= m_nMaxRecordID)
        return kNewDBRecordID;
    return last + 1;
}

bool CSCMItemToTrackList::HasRecordID(uint32_t recordID) const
{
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
    if (m_nNextRecordID == kNewDBRecordID)
        return false;
    if (!m_bWrapped) {
        // Skip ids that records added since the last count already hold.
        while (m_nNextRecordID <= m_nMaxRecordID && HasRecordID(m_nNextRecordID))
            ++m_nNextRecordID;
        if (m_nNextRecordID <= m_nMaxRecordID) {
            recordID = m_nNextRecordID++;
            return true;
        }
        m_bWrapped = 1;
    }
    // The gap search needs record-id order, whatever the list's key says.
    const int32_t rememberedKey = m_nPrimarySortKey;
    const int32_t rememberedSecondary = m_nSecondarySortKey;
    const int16_t rememberedDirection = m_nPrimarySortDirection;
    SortByRecordID();
    if (m_nNextRecordID > m_nMaxRecordID)
        m_nNextRecordID = 1;
    recordID = FindFreeRecordID();
    m_nPrimarySortKey = rememberedKey;
    if (rememberedKey == kSortByRecordID) {
        m_nSecondarySortKey = rememberedSecondary;
        m_nPrimarySortDirection = rememberedDirection;
    } else {
        SetLookupObject(nullptr);
        USortedList::Sort();
        SetLookupObject(nullptr);
    }
    return recordID != kNewDBRecordID;
}

/*
 * Keeps records in memory together with the state their store needs: a record's id tells whether
 * it was ever stored, and two flags tell whether it must be written or removed. Deletion by item,
 * by index or of the whole list goes through DeleteOrMarkAt, which destroys new records but leaves
 * stored ones in their slots, marked. ForceRemoveItemsMarkedForDeletion later takes the marked
 * ones out. Indexes are 1-based and 0 means none. Reading a list creates its records through
 * virtual calls, so a derived list gets its own record class.
 */
#include "ItemWithDBRecordId.h"

#include <memory>

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored record: the base form alone.
constexpr uint32_t kBaseFormBytes = 6;

}  // namespace

CItemWithDBRecordId::CItemWithDBRecordId()
{
    // Qualified because a virtual call would not reach a derived Clear during construction.
    CItemWithDBRecordId::Clear();
}

void CItemWithDBRecordId::Clear()
{
    m_nDBRecordID = kNewDBRecordID;
    m_bRequiresDbSave = 0;
    m_bMarkedForDeletion = 0;
}

uint32_t CItemWithDBRecordId::GetDBRecordID() const
{
    return m_nDBRecordID;
}

bool CItemWithDBRecordId::IsNewDBRecordID() const
{
    return m_nDBRecordID == kNewDBRecordID;
}

uint32_t CItemWithDBRecordId::GetRecordID() const
{
    return GetDBRecordID();
}

bool CItemWithDBRecordId::GetRequiresDbSave()
{
    // A new record counts as unsaved even while its flag is 0.
    return m_bRequiresDbSave != 0 || IsNewDBRecordID();
}

void CItemWithDBRecordId::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // 4 + 1 + 1 bytes; ReadMembersFromReqBuffer must take them in this same order.
    buffer += static_cast<unsigned int>(m_nDBRecordID);
    buffer += static_cast<unsigned char>(m_bRequiresDbSave);
    buffer += static_cast<unsigned char>(m_bMarkedForDeletion);
}

void CItemWithDBRecordId::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nDBRecordID = records::ReadU32(buffer);
    m_bRequiresDbSave = records::ReadU8(buffer);
    m_bMarkedForDeletion = records::ReadU8(buffer);
}

CItemWithDBRecordIdList::CItemWithDBRecordIdList()
    : m_bOwnsItems(1)
{
}

CItemWithDBRecordIdList::~CItemWithDBRecordIdList()
{
    if (m_bOwnsItems)
        EmptyListAndDeleteContents();
}

CItemWithDBRecordId* CItemWithDBRecordIdList::GetItemAt(uint32_t index) const
{
    return records::ItemAt<CItemWithDBRecordId>(*this, index);
}

void CItemWithDBRecordIdList::EmptyListAndDeleteContents()
{
    if (m_bOwnsItems) {
        // Taken before the loop, which leaves the slots in place; they go together afterwards,
        // whether or not the records were destroyed.
        const uint32_t count = GetCount();
        for (uint32_t i = 1; i <= count; ++i)
            delete GetItemAt(i);
    }
    RemoveItemsAt(GetCount(), 1);
}

CompareResult CItemWithDBRecordIdList::Compare(void* a, void* b)
{
    // The all-ones id becomes -1 and sorts before id 0.
    const auto ida = static_cast<int32_t>(static_cast<CItemWithDBRecordId*>(a)->GetDBRecordID());
    const auto idb = static_cast<int32_t>(static_cast<CItemWithDBRecordId*>(b)->GetDBRecordID());
    return CompareLongIntegers(ida, idb);
}

CItemWithDBRecordId* CItemWithDBRecordIdList::FetchItemByRecordID(uint32_t recordID) const
{
    // A miss yields index 0, for which GetItemAt returns null.
    return GetItemAt(GetArrayIndexByRecID(recordID));
}

uint32_t CItemWithDBRecordIdList::GetArrayIndexByRecID(uint32_t recordID) const
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CItemWithDBRecordId* item = GetItemAt(i);
        if (item && item->GetRecordID() == recordID)
            return i;
    }
    return 0;
}

CItemWithDBRecordId* CItemWithDBRecordIdList::CreateNewItem()
{
    return new CItemWithDBRecordId;
}

uint32_t CItemWithDBRecordIdList::AddItem(CItemWithDBRecordId** item)
{
    // The index lies beyond any real count, so the record goes to the end.
    return InsertItemsAt(1, 0x7FFFFFFF, item, 0);
}

bool CItemWithDBRecordIdList::DeleteDBItem(CItemWithDBRecordId** item)
{
    if (!item || !*item)
        return false;
    uint32_t index = 0;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count && index == 0; ++i) {
        // Matched by pointer, not id: new records all share the all-ones id.
        if (GetItemAt(i) == *item)
            index = i;
    }
    if (index == 0)
        return false;
    // The caller's pointer is nulled only if the record was destroyed; a marked one stays valid.
    // Both cases return true.
    if (DeleteOrMarkAt(index))
        *item = nullptr;
    return true;
}

bool CItemWithDBRecordIdList::DeleteDBItemByIndex(uint32_t index)
{
    if (index == 0 || index > GetCount() || !GetItemAt(index))
        return false;
    DeleteOrMarkAt(index);
    return true;
}

// The slot at index must hold a record; the callers check this first.
bool CItemWithDBRecordIdList::DeleteOrMarkAt(uint32_t index)
{
    CItemWithDBRecordId* item = GetItemAt(index);
    if (!item->IsNewDBRecordID()) {
        item->m_bMarkedForDeletion = 1;
        return false;
    }
    RemoveItemsAt(1, index);
    delete item;
    return true;
}

void CItemWithDBRecordIdList::DeleteAllDBItems()
{
    // Runs from the end because a removal shifts later slots down: dropping slot 2 of 3 moves the
    // third record into slot 2, already passed by a forward loop.
    for (uint32_t i = GetCount(); i >= 1; --i) {
        if (GetItemAt(i))
            DeleteOrMarkAt(i);
    }
}

void CItemWithDBRecordIdList::RemoveAndDelete(uint32_t recordID)
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CItemWithDBRecordId* item = GetItemAt(i);
        if (item && item->GetDBRecordID() == recordID) {
            RemoveItemsAt(1, i);
            delete item;
            return;
        }
    }
}

uint32_t CItemWithDBRecordIdList::ForceRemoveItemsMarkedForDeletion(bool destroy)
{
    uint32_t removed = 0;
    for (uint32_t i = GetCount(); i >= 1; --i) {
        CItemWithDBRecordId* item = GetItemAt(i);
        if (!item || !item->m_bMarkedForDeletion)
            continue;
        RemoveItemsAt(1, i);
        if (destroy)
            delete item;
        ++removed;
    }
    return removed;
}

uint32_t CItemWithDBRecordIdList::GetNonDeletedCount() const
{
    uint32_t n = 0;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CItemWithDBRecordId* item = GetItemAt(i);
        if (item && !item->m_bMarkedForDeletion)
            ++n;
    }
    return n;
}

bool CItemWithDBRecordIdList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // Marked records are counted and written too, carrying their flag.
    return records::WriteCountedList(
        buffer, GetCount(), [this](uint32_t i) { return GetItemAt(i); },
        [](const CItemWithDBRecordId& item, CKRReqBuffer& b) { item.WriteMembersToReqBuffer(b); });
}

bool CItemWithDBRecordIdList::WriteListToReqBuffer(const CItemWithDBRecordIdList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

uint32_t CItemWithDBRecordIdList::GetSmallestItemFormBytes() const
{
    return kBaseFormBytes;
}

bool CItemWithDBRecordIdList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    const int32_t count = records::ReadI32(buffer);
    if (count == -1)
        return false;
    // Checked before allocating, so a damaged count cannot size the list: 1000 records need at
    // least 6000 bytes in base form.
    if (!buffer.CheckCountFits(count, GetSmallestItemFormBytes()))
        return false;
    AdjustAllocation(static_cast<uint32_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        // Held here so that a throwing read frees the record; the list takes over only once
        // AddItem returns a non-zero index.
        std::unique_ptr<CItemWithDBRecordId> item(CreateNewItem());
        item->ReadMembersFromReqBuffer(buffer);
        CItemWithDBRecordId* raw = item.get();
        if (AddItem(&raw) != 0)
            item.release();
    }
    return true;
}

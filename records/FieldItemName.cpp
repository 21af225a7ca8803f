/*
 * Stores, reads, copies and searches the entries of one value list. The list holds pointers in
 * index-value order, and a second list holds the same pointers by record id, so adding, removing
 * or clearing entries has to change both. AddName sorts an entry in, while reading and cloning
 * append and so keep the order of their source. Until the list accepts an entry its maker owns it,
 * which is why new ones sit in a unique_ptr released only on success. Positions count from 1, and
 * 0 means none.
 */
#include "FieldItemName.h"

#include <memory>

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored entry: record base, index value, empty name, value-list id.
constexpr uint32_t kFieldItemNameMinBytes = 6 + 4 + 4 + 4;

}  // namespace

// ---------------------------------------------------------------- entry

CFieldItemName::CFieldItemName(uint32_t entityType)
    : CItemToTrack(entityType),
      m_nIndexValue(0),
      m_nValueListID(0)
{
}

void CFieldItemName::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    // The reader takes the members in this same order, and kFieldItemNameMinBytes adds up these
    // parts with an empty name, so all three must change together.
    buffer += static_cast<unsigned int>(m_nIndexValue);
    buffer += m_strName;
    buffer += static_cast<unsigned int>(m_nValueListID);
}

void CFieldItemName::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    m_nIndexValue = records::ReadU32(buffer);
    buffer.GetDetail(m_strName);
    m_nValueListID = records::ReadU32(buffer);
}

const char* CFieldItemName::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strName;
    return descriptor.GetSafeStringPtr();
}

CKRString* CFieldItemName::GetDescriptorPtr() const
{
    return const_cast<CKRString*>(&m_strName);
}

// Writes the entry to a buffer and reads it back into a new object, so a member left out of the
// write and read pair would not reach the copy. The entity type is set separately afterwards.
CFieldItemName* CFieldItemName::Clone() const
{
    auto* copy = records::CloneThroughBuffer(*this);
    copy->m_nEntityType = m_nEntityType;
    return copy;
}

void CFieldItemName::Reset()
{
    m_nDBRecordID = kNewDBRecordID;
    m_bRequiresDbSave = 0;
    m_bMarkedForDeletion = 0;
    m_strName = "";
    m_nIndexValue = 0;
}

// Unlike CFieldItemNameList::Compare, this takes the values as signed: 0xFFFFFFFF counts as -1 and
// comes before 1, while the list's unsigned order puts it last.
CompareResult CompareFieldItemsByIndex(const CFieldItemName* a, const CFieldItemName* b)
{
    if (!a || !b)
        return !a && !b ? 0 : (!a ? -1 : 1);
    return CompareLongIntegers(static_cast<int32_t>(a->m_nIndexValue), static_cast<int32_t>(b->m_nIndexValue));
}

// ---------------------------------------------------------------- record-id view

CFieldItemNameListSortedByRecordID::CFieldItemNameListSortedByRecordID()
    : CItemToTrackList(0)
{
    m_nPrimarySortKey = kSortByRecordID;
    // The main list owns these entries, so an owning view would destroy them a second time.
    m_bOwnsItems = 0;
}

// ---------------------------------------------------------------- list

CFieldItemNameList::CFieldItemNameList(uint32_t entityType)
    : CItemToTrackList(entityType),
      m_nValueListID(0),
      m_bKeepRecordIDView(true)
{
    m_nPrimarySortKey = 0;
}

CFieldItemNameList::~CFieldItemNameList()
{
    CFieldItemNameList::EmptyListAndDeleteContents();
}

CFieldItemName* CFieldItemNameList::GetNameAt(uint32_t index) const
{
    return dynamic_cast<CFieldItemName*>(GetItemAt(index));
}

uint32_t CFieldItemNameList::GetSmallestItemFormBytes() const
{
    return kFieldItemNameMinBytes;
}

CFieldItemName* CFieldItemNameList::NameInSlot(void* slot)
{
    return dynamic_cast<CFieldItemName*>(static_cast<CItemToTrack*>(slot));
}

CompareResult CFieldItemNameList::Compare(void* a, void* b)
{
    const CFieldItemName* first = NameInSlot(a);
    const CFieldItemName* second = NameInSlot(b);
    return CompareULongIntegers(first ? first->m_nIndexValue : 0, second ? second->m_nIndexValue : 0);
}

unsigned int CFieldItemNameList::Delete(void*)
{
    return 0;
}

uint32_t CFieldItemNameList::AddItemToTrack(CItemToTrack*)
{
    return 0;
}

void CFieldItemNameList::DeleteItemToTrack(CItemToTrack*, unsigned char)
{
}

CItemToTrack* CFieldItemNameList::NewItemToTrack()
{
    return new CFieldItemName(m_nItemEntityType);
}

CItemToTrackList* CFieldItemNameList::NewItemToTrackList() const
{
    return new CFieldItemNameList(m_nItemEntityType);
}

CItemToTrack* CFieldItemNameList::FindItemByRecordID(uint32_t recordID) const
{
    return FindItemByRecordID(recordID, nullptr);
}

CItemToTrack* CFieldItemNameList::FindItemByRecordID(uint32_t recordID, uint32_t* index) const
{
    if (index)
        *index = 0;
    if (!m_bKeepRecordIDView)
        return nullptr;
    CItemToTrack* item = m_RecordIDView.FindItemByRecordID(recordID);
    // The view's own position would mislead the caller. An entry that is first by record id may be
    // third by index value, so its pointer is looked up in this list and 3 is reported.
    if (item && index)
        *index = FetchIndexOf(&item);
    return item;
}

void CFieldItemNameList::EmptyListAndDeleteContents()
{
    // This must come first: the base call may destroy the entries, and the view would be left
    // pointing at freed memory.
    m_RecordIDView.RemoveItemsAt(m_RecordIDView.GetCount(), 1);
    CItemToTrackList::EmptyListAndDeleteContents();
}

bool CFieldItemNameList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    buffer += static_cast<unsigned int>(m_nValueListID);
    buffer += static_cast<unsigned char>(m_bKeepRecordIDView ? 1 : 0);
    return CItemToTrackList::WriteToReqBuffer(buffer);
}

bool CFieldItemNameList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nValueListID = records::ReadU32(buffer);
    m_bKeepRecordIDView = records::ReadU8(buffer) != 0;
    // Kept so that both ways out, normal and by exception, can put back the list's own flag after
    // the base reader has run.
    const uint8_t ownsItems = m_bOwnsItems;
    bool result = false;
    try {
        result = CItemToTrackList::ReadFromReqBuffer(buffer);
    } catch (...) {
        m_bOwnsItems = ownsItems;
        // The list may hold only part of the entries now. Rebuilding from what is there makes the
        // view agree with it before the exception goes on.
        RebuildRecordIDView();
        throw;
    }
    m_bOwnsItems = ownsItems;
    RebuildRecordIDView();
    return result;
}

void CFieldItemNameList::RebuildRecordIDView()
{
    // Emptied even when the view is switched off, so a keep flag just read as 0 leaves no old
    // pointers behind.
    m_RecordIDView.RemoveItemsAt(m_RecordIDView.GetCount(), 1);
    if (!m_bKeepRecordIDView)
        return;
    m_RecordIDView.AdjustAllocation(GetCount(), 0);
    for (uint32_t i = 1; i <= GetCount(); ++i)
        if (CItemToTrack* item = GetItemAt(i))
            m_RecordIDView.Insert(item);
}

// Adds at the end without looking at the index value, so entries must arrive in the wanted order.
// The view still sorts them by record id.
bool CFieldItemNameList::AppendName(CFieldItemName* item)
{
    if (!records::AppendItem<CItemToTrack>(*this, item))
        return false;
    if (m_bKeepRecordIDView)
        m_RecordIDView.Insert(static_cast<CItemToTrack*>(item));
    return true;
}

void CFieldItemNameList::CloneInto(CFieldItemNameList& target, bool includeDeleted) const
{
    target.m_nPrimarySortKey = m_nPrimarySortKey;
    target.m_nPrimarySortDirection = m_nPrimarySortDirection;
    target.m_nValueListID = m_nValueListID;
    // The target is emptied before the loop reads this list, so the two must be different lists.
    // The target's own keep-view flag, which is not copied, decides whether its view is filled.
    target.EmptyListAndDeleteContents();
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CFieldItemName* item = GetNameAt(i);
        if (!item || (item->m_bMarkedForDeletion && !includeDeleted))
            continue;
        std::unique_ptr<CFieldItemName> copy(item->Clone());
        if (target.AppendName(copy.get()))
            copy.release();
    }
}

bool CFieldItemNameList::CloneFrom(const CFieldItemNameList& source, bool includeDeleted)
{
    return Protected_CloneFrom(source, includeDeleted, false);
}

bool CFieldItemNameList::Protected_CloneFrom(const CFieldItemNameList& source, bool includeDeleted, bool clearSave)
{
    m_nPrimarySortKey = source.m_nPrimarySortKey;
    m_nPrimarySortDirection = source.m_nPrimarySortDirection;
    m_nValueListID = source.m_nValueListID;
    EmptyListAndDeleteContents();
    for (uint32_t i = 1; i <= source.GetCount(); ++i) {
        const CFieldItemName* from = source.GetNameAt(i);
        if (!from || (from->m_bMarkedForDeletion && !includeDeleted))
            continue;
        // The virtual call makes entries of this list's class, so an edit list gets edit entries
        // even from a plain source. Members added by a derived class keep their defaults.
        std::unique_ptr<CItemToTrack> made(NewItemToTrack());
        auto* to = dynamic_cast<CFieldItemName*>(made.get());
        if (!to)
            return false;
        to->m_bRequiresDbSave = clearSave ? 0 : from->m_bRequiresDbSave;
        to->m_bMarkedForDeletion = from->m_bMarkedForDeletion;
        to->m_strName = from->m_strName;
        to->m_nIndexValue = from->m_nIndexValue;
        to->m_nDBRecordID = from->m_nDBRecordID;
        to->m_nValueListID = from->m_nValueListID;
        if (AppendName(to))
            made.release();
    }
    return true;
}

uint32_t CFieldItemNameList::AddName(const CKRString& name, short indexValue, uint32_t recordID)
{
    std::unique_ptr<CItemToTrack> made(NewItemToTrack());
    auto* item = dynamic_cast<CFieldItemName*>(made.get());
    if (!item)
        return 0;
    item->m_strName = name;
    // Going through int32_t keeps the sign: 3 stays 3, but -1 becomes 0xFFFFFFFF, which the
    // unsigned Compare sorts last.
    item->m_nIndexValue = static_cast<uint32_t>(static_cast<int32_t>(indexValue));
    item->m_nDBRecordID = recordID;
    const uint32_t index = AddName(item);
    if (index != 0)
        made.release();
    return index;
}

uint32_t CFieldItemNameList::AddName(CFieldItemName* item)
{
    if (!item)
        return 0;
    auto* slot = static_cast<CItemToTrack*>(item);
    const uint32_t index = Insert(slot);
    if (index != 0 && m_bKeepRecordIDView)
        m_RecordIDView.Insert(slot);
    return index;
}

CFieldItemName* CFieldItemNameList::RemoveNameAt(uint32_t position)
{
    CFieldItemName* item = GetNameAt(position);
    if (!item)
        return nullptr;
    auto* slot = static_cast<CItemToTrack*>(item);
    // Position 0 means the view does not hold the entry, as when it is switched off, and then only
    // the list itself changes.
    if (const uint32_t inView = m_RecordIDView.FetchIndexOf(&slot))
        m_RecordIDView.RemoveItemsAt(1, inView);
    RemoveItemsAt(1, position);
    return item;
}

// Passing an entry's own position lets a rename be checked without the entry matching itself; 0
// skips nothing, as positions start at 1. The name of an entry marked for deletion may be used
// again.
bool CFieldItemNameList::DescriptorExistsInList(const CKRString& name, uint32_t skipPosition) const
{
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CFieldItemName* item = GetNameAt(i);
        if (i != skipPosition && item && !item->m_bMarkedForDeletion && item->m_strName.Compare(name, false) == 0)
            return true;
    }
    return false;
}

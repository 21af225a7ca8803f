/*
 * Lets a drop-down's entries be deleted, swapped, sorted and renumbered while deleted ones still
 * refer to their replacements. Live entries are looked up by index value, and a deleted entry that
 * was already stored stays in the list, marked, with the index value of its replacement. Deleting
 * leaves a gap in the numbers. ReOrder closes it by numbering the live entries in list order, then
 * translates the replacement values through a table from old to new numbers.
 */
#include "FieldItemNameEditObj.h"

#include <memory>
#include <vector>

#include "KRVersionCompare.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored edit entry: the entry's form, two bytes, the replacement
// index and an empty extra text.
constexpr uint32_t kEditObjMinBytes = (6 + 4 + 4 + 4) + 1 + 1 + 4 + 4;

CompareResult Sign(int r)
{
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// How SortByDescriptor orders the names.
struct NameOrder
{
    bool ascending;
    bool versionOrder;
};

const CFieldItemName* NameOf(void* slot)
{
    return dynamic_cast<const CFieldItemName*>(static_cast<CItemToTrack*>(slot));
}

CompareResult CompareNames(void* a, void* b, void* context)
{
    const auto* order = static_cast<const NameOrder*>(context);
    // Descending order comes from exchanging the operands, so the tests below serve both
    // directions. A slot without an entry therefore sorts first when ascending and last when
    // descending.
    const CFieldItemName* first = NameOf(order->ascending ? a : b);
    const CFieldItemName* second = NameOf(order->ascending ? b : a);
    if (!first || !second)
        return !first && !second ? 0 : (!first ? -1 : 1);
    if (order->versionOrder)
        return Sign(CompareVersions(first->m_strName, second->m_strName));
    return Sign(first->m_strName.Compare(second->m_strName, true));
}

}  // namespace

// ---------------------------------------------------------------- entry

CFieldItemNameEditObj::CFieldItemNameEditObj(uint32_t entityType)
    : CFieldItemName(entityType),
      m_bReplacementTarget(0),
      m_bSecondFlag(0),
      m_nReplacementIndex(0)
{
}

// Delegates to the default constructor first, so the replacement index starts at 0 and both flag
// bytes are clear whatever the source holds.
CFieldItemNameEditObj::CFieldItemNameEditObj(const CFieldItemName& source)
    : CFieldItemNameEditObj()
{
    m_nDBRecordID = source.GetDBRecordID();
    m_strName = source.m_strName;
    m_nIndexValue = source.m_nIndexValue;
    m_nValueListID = source.m_nValueListID;
}

void CFieldItemNameEditObj::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CFieldItemName::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_bReplacementTarget);
    buffer += static_cast<unsigned char>(m_bSecondFlag);
    buffer += static_cast<unsigned int>(m_nReplacementIndex);
    buffer += m_strExtraText;
}

void CFieldItemNameEditObj::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CFieldItemName::ReadMembersFromReqBuffer(buffer);
    m_bReplacementTarget = records::ReadU8(buffer);
    m_bSecondFlag = records::ReadU8(buffer);
    m_nReplacementIndex = records::ReadU32(buffer);
    buffer.GetDetail(m_strExtraText);
}

CFieldItemNameEditObj* CFieldItemNameEditObj::Clone() const
{
    auto* copy = records::CloneThroughBuffer(*this);
    copy->m_nEntityType = m_nEntityType;
    return copy;
}

// ---------------------------------------------------------------- list

CFieldItemNameEditObjList::CFieldItemNameEditObjList(uint32_t entityType)
    : CFieldItemNameList(entityType),
      m_bEditListFlag(1),
      m_bEditListSecondByte(0)
{
    // The base constructor has just set this to true. While it is false, FindItemByRecordID finds
    // nothing in this list. Reading from a buffer replaces it with the stored byte.
    m_bKeepRecordIDView = false;
}

CFieldItemNameEditObj* CFieldItemNameEditObjList::GetEditObjAt(uint32_t index) const
{
    return dynamic_cast<CFieldItemNameEditObj*>(GetItemAt(index));
}

uint32_t CFieldItemNameEditObjList::GetSmallestItemFormBytes() const
{
    return kEditObjMinBytes;
}

CItemToTrack* CFieldItemNameEditObjList::NewItemToTrack()
{
    return new CFieldItemNameEditObj(m_nItemEntityType);
}

CItemToTrackList* CFieldItemNameEditObjList::NewItemToTrackList() const
{
    return new CFieldItemNameEditObjList(m_nItemEntityType);
}

bool CFieldItemNameEditObjList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    // This byte goes ahead of the base form, and ReadFromReqBuffer takes it off first; changing
    // one order without the other would shift everything after it.
    buffer += static_cast<unsigned char>(m_bEditListFlag);
    return CFieldItemNameList::WriteToReqBuffer(buffer);
}

bool CFieldItemNameEditObjList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    m_bEditListFlag = records::ReadU8(buffer);
    return CFieldItemNameList::ReadFromReqBuffer(buffer);
}

void CFieldItemNameEditObjList::CloneInto(CFieldItemNameList& target, bool includeDeleted) const
{
    if (auto* editTarget = dynamic_cast<CFieldItemNameEditObjList*>(&target)) {
        editTarget->m_bEditListFlag = m_bEditListFlag;
        editTarget->m_bEditListSecondByte = m_bEditListSecondByte;
    }
    CFieldItemNameList::CloneInto(target, includeDeleted);
}

uint32_t CFieldItemNameEditObjList::AddNameEditObj(CFieldItemNameEditObj* item)
{
    return item ? AddName(item) : 0;
}

// Scans in list order and returns the first match. Marked entries keep their old index value when
// ReOrder renumbers the live ones, so a deleted and a live entry can both hold 2; liveOnly then
// picks the live one.
CFieldItemNameEditObj* CFieldItemNameEditObjList::FindByIndexValue(uint32_t indexValue, bool liveOnly,
                                                                 uint32_t* position) const
{
    if (position)
        *position = 0;
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        CFieldItemNameEditObj* item = GetEditObjAt(i);
        if (item && item->m_nIndexValue == indexValue && !(liveOnly && item->m_bMarkedForDeletion)) {
            if (position)
                *position = i;
            return item;
        }
    }
    return nullptr;
}

CFieldItemNameEditObj* CFieldItemNameEditObjList::FindItemByIndexValue(uint32_t indexValue, uint32_t* position) const
{
    return FindByIndexValue(indexValue, false, position);
}

CFieldItemNameEditObj* CFieldItemNameEditObjList::FindNonDeletedItemByIndexValue(uint32_t indexValue,
                                                                                uint32_t* position) const
{
    return FindByIndexValue(indexValue, true, position);
}

bool CFieldItemNameEditObjList::DoesListContainNewItems() const
{
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CFieldItemName* item = GetNameAt(i);
        if (item && item->IsNewDBRecordID())
            return true;
    }
    return false;
}

void CFieldItemNameEditObjList::UpdateItemsPopupListID(uint32_t valueListID)
{
    m_nValueListID = valueListID;
    for (uint32_t i = 1; i <= GetCount(); ++i)
        if (CFieldItemName* item = GetNameAt(i))
            item->m_nValueListID = valueListID;
}

void CFieldItemNameEditObjList::SwitchReplacementIndices(uint32_t from, uint32_t to)
{
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        CFieldItemNameEditObj* item = GetEditObjAt(i);
        if (item && item->m_bMarkedForDeletion && item->m_nReplacementIndex == from)
            item->m_nReplacementIndex = to;
    }
}

bool CFieldItemNameEditObjList::SwapItemsByIndex(uint32_t a, uint32_t b)
{
    uint32_t positionA = 0;
    uint32_t positionB = 0;
    CFieldItemNameEditObj* itemA = FindNonDeletedItemByIndexValue(a, &positionA);
    CFieldItemNameEditObj* itemB = FindNonDeletedItemByIndexValue(b, &positionB);
    if (!itemA || !itemB)
        return false;
    // Both entries were found before anything changes, so a missing one leaves the list as it was.
    // Exchanging the values and then the places keeps the list in index order: with 1 and 3, the
    // entry that held 3 now holds 1 and stands where the other stood.
    itemA->m_nIndexValue = b;
    itemB->m_nIndexValue = a;
    SwapItems(positionA, positionB);
    return true;
}

void CFieldItemNameEditObjList::DeleteObjByIndex(uint32_t toDelete, uint32_t replacement)
{
    uint32_t position = 0;
    CFieldItemNameEditObj* deleted = FindNonDeletedItemByIndexValue(toDelete, &position);
    if (!deleted)
        return;
    // References to the entry being deleted are passed on first. If entry 2 was deleted in favour
    // of 3, and 3 is now deleted in favour of 4, entry 2 is changed to point at 4 and entry 4 is
    // flagged as a target. Without a live replacement the older references stay as they are.
    if (CFieldItemNameEditObj* target = FindNonDeletedItemByIndexValue(replacement, nullptr)) {
        for (uint32_t i = 1; i <= GetCount(); ++i) {
            CFieldItemNameEditObj* item = GetEditObjAt(i);
            if (item && item->m_nReplacementIndex == toDelete) {
                item->m_nReplacementIndex = replacement;
                target->m_bReplacementTarget = 1;
            }
        }
    }
    // A stored entry keeps its place and its index value; only the mark and the replacement index
    // change.
    if (!deleted->IsNewDBRecordID()) {
        deleted->m_bMarkedForDeletion = 1;
        deleted->m_nReplacementIndex = replacement;
        return;
    }
    // A new entry leaves the list at once; nobody else holds it.
    RemoveNameAt(position);
    // RemoveNameAt only unlinks the entry, so an owning list has to free it here.
    if (m_bOwnsItems)
        delete deleted;
}

// Works in two passes, because the table must be complete before any reference is translated. Take
// live entries 1, 3 and 4 and a deleted entry 2 replaced by 4: the live ones become 1, 2 and 3,
// the table holds 2 for old value 3 and 3 for old value 4, and the deleted entry's replacement
// changes from 4 to 3.
void CFieldItemNameEditObjList::ReOrder()
{
    const uint32_t count = GetCount();
    // newIndexOf[v]: the number given to the entry that had index value v.
    std::vector<uint32_t> newIndexOf(static_cast<size_t>(count) + 1, 0);
    uint32_t n = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        CFieldItemName* item = GetNameAt(i);
        if (!item || item->m_bMarkedForDeletion)
            continue;
        ++n;
        uint32_t slot = item->m_nIndexValue;
        // New numbers start at 1, so 0 marks a free slot. If two entries in a list of two both
        // hold 2, the first gets number 1 in slot 2 and the second gets number 2 in slot 1.
        if (slot > count || newIndexOf[slot] != 0) {
            // Taken or out of range: the highest free slot.
            slot = count;
            while (slot > 0 && newIndexOf[slot] != 0)
                --slot;
            if (newIndexOf[slot] != 0)
                return;
        }
        newIndexOf[slot] = n;
        if (item->m_nIndexValue != n) {
            item->m_nIndexValue = n;
            item->m_bRequiresDbSave = 1;
        }
    }
    for (uint32_t i = 1; i <= count; ++i) {
        CFieldItemNameEditObj* item = GetEditObjAt(i);
        if (!item || !item->m_bMarkedForDeletion)
            continue;
        const uint32_t old = item->m_nReplacementIndex;
        // The bound also keeps the lookup inside the table. A value in range that no live entry
        // claimed turns into 0, meaning no replacement.
        if (old != 0 && old != kReplacementIndexKeep && old <= count)
            item->m_nReplacementIndex = newIndexOf[old];
    }
}

void CFieldItemNameEditObjList::SortByDescriptor(bool ascending, bool reorder, bool versionOrder)
{
    NameOrder order{ascending, versionOrder};
    SortBy(CompareNames, &order);
    // Without this step the entries stand in name order but keep their old index values. Marked
    // entries are sorted along with the rest but get no new number.
    if (reorder)
        ReOrder();
}

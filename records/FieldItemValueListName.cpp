/*
 * Keeps value-list names with their record ids and offers copying, storing and sorting them. The
 * list's Compare depends on the sort member last chosen through Sort, and the copy constructor
 * decides what Clone and CopyFromList carry over.
 */
#include "FieldItemValueListName.h"

#include <memory>

#include "OwnedListForm.h"

namespace {

// Smallest stored name: the record base form and an empty name.
constexpr uint32_t kValueListNameMinBytes = 6 + 4;

CompareResult Sign(int r)
{
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

// Starts from a default base and copies only the record id and the name, so the source's flags do
// not come along. Assignment likewise leaves the target's own flags alone.
CFieldItemValueListName::CFieldItemValueListName(const CFieldItemValueListName& other)
    : CItemWithDBRecordId(),
      m_strListName(other.m_strListName)
{
    m_nDBRecordID = other.m_nDBRecordID;
}

CFieldItemValueListName& CFieldItemValueListName::operator=(const CFieldItemValueListName& other)
{
    m_nDBRecordID = other.m_nDBRecordID;
    m_strListName = other.m_strListName;
    return *this;
}

// Tests the id as a signed number, so 0 counts as new and so does 0xFFFFFFFF, which reads as -1; 1
// is the lowest stored id.
bool CFieldItemValueListName::IsNewDBRecordID() const
{
    return static_cast<int32_t>(m_nDBRecordID) < 1;
}

void CFieldItemValueListName::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strListName;
}

void CFieldItemValueListName::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strListName);
}

CFieldItemValueListName* CFieldItemValueListName::Clone() const
{
    return new CFieldItemValueListName(*this);
}

CFieldItemValueListName* CFieldItemValueListNameList::GetNameAt(uint32_t index) const
{
    return dynamic_cast<CFieldItemValueListName*>(GetItemAt(index));
}

uint32_t CFieldItemValueListNameList::GetSmallestItemFormBytes() const
{
    return kValueListNameMinBytes;
}

CItemWithDBRecordId* CFieldItemValueListNameList::CreateNewItem()
{
    return new CFieldItemValueListName;
}

CompareResult CFieldItemValueListNameList::Compare(void* a, void* b)
{
    const auto* first = dynamic_cast<const CFieldItemValueListName*>(static_cast<CItemWithDBRecordId*>(a));
    const auto* second = dynamic_cast<const CFieldItemValueListName*>(static_cast<CItemWithDBRecordId*>(b));
    // With another sort member, or a slot of another class, everything compares as equal.
    if (!first || !second || (m_nSortMember != kSortByName && m_nSortMember != kSortByNameThenRecordID))
        return 0;
    const CompareResult byName = Sign(first->m_strListName.Compare(second->m_strListName, false));
    if (byName != 0 || m_nSortMember == kSortByName)
        return byName;
    // Equal names fall back to the unsigned id, so 7 comes before a new entry's 0xFFFFFFFF.
    return CompareULongIntegers(first->m_nDBRecordID, second->m_nDBRecordID);
}

void CFieldItemValueListNameList::CopyFromList(const CFieldItemValueListNameList& source, bool includeDeleted)
{
    EmptyListAndDeleteContents();
    for (uint32_t i = 1; i <= source.GetCount(); ++i) {
        const CFieldItemValueListName* from = source.GetNameAt(i);
        if (!from || (from->m_bMarkedForDeletion && !includeDeleted))
            continue;
        auto copy = std::make_unique<CFieldItemValueListName>(*from);
        CItemWithDBRecordId* raw = copy.get();
        // A nonzero result means the list took the copy; otherwise the unique_ptr destroys it.
        if (AddItem(&raw) != 0)
            copy.release();
    }
}

void CFieldItemValueListNameList::Sort(SortMember member)
{
    // Must be set before sorting, since Compare reads it.
    m_nSortMember = member;
    USortedList::Sort();
}

/*
 * Keeps mainline settings as records and holds them in a list sorted by m_nOrder. A record's write
 * and read methods mirror each other field by field, after the base class has handled its own
 * part. The list owns its entries: reading passes the decoded records through the same sorted
 * insert that callers use, and destroying the list deletes them.
 */
#include "DbRepository.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMRecordPattern.h"

CDbRepository::CDbRepository() : m_nOrder(0), m_bActive(1), m_bSecondFlag(0), m_nExtraValue(0) {}

void CDbRepository::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += m_strPath;
    // The casts fix the stored widths: 2 bytes for the order, 1 for each flag, 4 for the extra
    // value. ReadMembersFromReqBuffer and kMinStoredBytes rely on the same widths, so the three
    // must change together.
    buffer += static_cast<short>(m_nOrder);
    buffer += static_cast<unsigned char>(m_bActive);
    buffer += static_cast<unsigned char>(m_bSecondFlag);
    buffer += static_cast<unsigned int>(m_nExtraValue);
}

void CDbRepository::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strPath);
    m_nOrder = records::ReadI16(buffer);
    m_bActive = records::ReadU8(buffer);
    m_bSecondFlag = records::ReadU8(buffer);
    m_nExtraValue = records::ReadU32(buffer);
}

CDbRepository* CDbRepository::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CDbRepository::CopyFrom(const CDbRepository& other)
{
    SCMRecord::CopyMembers(*this, other);
}

CDbRepositoryList::~CDbRepositoryList()
{
    EmptyListAndDeleteContents();
}

void CDbRepositoryList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CDbRepository>(*this);
}

bool CDbRepositoryList::AddDbRepositoryToList(CDbRepository* entry)
{
    // A null entry has no order to place it by.
    if (entry == nullptr)
        return false;
    // After the last entry whose order is at most the new one's: scanning
    // from the end finds it without passing equal entries.
    unsigned int index = GetCount();
    // With held orders 1, 3, 3, 5 and a new 3, index stops at 3 and the entry goes in at 4. If
    // nothing stops the scan, index reaches 0 and the entry becomes the first, which also covers
    // an empty list.
    while (index >= 1)
    {
        const CDbRepository* held = FetchDbRepositoryAt(index);
        if (held != nullptr && held->m_nOrder <= entry->m_nOrder)
            break;
        --index;
    }
    return InsertItemsAt(1, index + 1, &entry) != 0;
}

CDbRepository* CDbRepositoryList::FetchDbRepositoryAt(unsigned int index) const
{
    if (index == 0 || index > GetCount())
        return nullptr;
    return records::ItemAt<CDbRepository>(*this, index);
}

bool CDbRepositoryList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CDbRepository>(this, buffer);
}

bool CDbRepositoryList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Since each entry is placed by its order, stored orders 5, 2 end up held as 2, 5.
    return records::ReadCountedList<CDbRepository>(buffer, CDbRepository::kMinStoredBytes,
                                                    [this](CDbRepository* entry) { return AddDbRepositoryToList(entry); });
}

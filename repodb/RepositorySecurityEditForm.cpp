// Request-buffer forms of the security edit records that the server and a
// client exchange when the security of one repository is edited.
#include "RepositorySecurityEdit.h"

#include "KRReqBuffer.h"

#include <memory>

namespace
{
// Smallest item form: kind, group id, empty path, permissions mask, flags.
constexpr unsigned int kMinItemBytes = 4 + 4 + 4 + 4 + 2;
}

// The form has no field tags, so order and width alone give each value its meaning:
// ReadMembersFromReqBuffer must take the fields in this same sequence, and a new field changes
// both methods and kMinItemBytes.
void CRepositorySecurityEditItem::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nKind);
    buffer += static_cast<unsigned int>(m_nGroupID);
    buffer += m_strInheritedFrom;
    m_permissions.WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_bStored ? 1 : 0);
    buffer += static_cast<unsigned char>(m_bRemoved ? 1 : 0);
}

void CRepositorySecurityEditItem::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Locals of the width the writer cast to, so that the same number of bytes is taken whatever
    // integer type the members have.
    unsigned int kind = 0;
    unsigned int groupID = 0;
    buffer.GetDetail(&kind);
    buffer.GetDetail(&groupID);
    m_nKind = kind;
    m_nGroupID = groupID;
    buffer.GetDetail(m_strInheritedFrom);
    m_permissions.ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(&m_bStored);
    buffer.GetDetail(&m_bRemoved);
}

CRepositorySecurityEditItem* CRepositorySecurityEditItemList::GetItemByGroupIDNonConst(unsigned int groupID,
                                                                                       bool removed,
                                                                                       unsigned int* index)
{
    return GetItemByGroupID(groupID, removed, index);
}

void CRepositorySecurityEditItemList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strRepositoryPath;
    const unsigned int count = GetCount();
    buffer += count;
    for (unsigned int i = 1; i <= count; ++i) {
        // Positions in the list count from 1. A null slot still writes a default item, because the
        // count is already in the buffer and a skipped record would make the reader take the
        // following bytes for an item.
        const CRepositorySecurityEditItem* item = FetchEditItemAt(i);
        if (item != nullptr)
            item->WriteMembersToReqBuffer(buffer);
        else
            CRepositorySecurityEditItem().WriteMembersToReqBuffer(buffer);
    }
}

void CRepositorySecurityEditItemList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strRepositoryPath);
    // Reading replaces what the list held; when the count is then refused, the list stays empty
    // under its new path.
    if (GetCount() > 0)
        EmptyListAndDeleteContents();
    unsigned int count = 0;
    buffer.GetDetail(&count);
    // The count comes from the buffer, so it is checked before the loop allocates anything: 1000
    // items need at least 18000 bytes.
    if (!buffer.CheckCountFits(count, kMinItemBytes))
        return;  // damage: a strict buffer has thrown already
    for (unsigned int i = 0; i < count; ++i) {
        auto item = std::make_unique<CRepositorySecurityEditItem>();
        item->ReadMembersFromReqBuffer(buffer);
        // The list owns an item only once it accepts it. A refused one is deleted at the end of
        // the pass, its bytes already consumed, so the next item still starts in the right place.
        if (AddEditItem(item.get()))
            item.release();
    }
}

void CRepositorySecurityEditInfo::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nSecurityKind);
    buffer += m_strText;
    buffer += static_cast<unsigned int>(m_nBranchID);
    buffer += static_cast<unsigned char>(m_bClearing ? 1 : 0);
    m_items.WriteMembersToReqBuffer(buffer);
    m_parentItems.WriteMembersToReqBuffer(buffer);
}

void CRepositorySecurityEditInfo::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    unsigned int kind = 0;
    unsigned int branchID = 0;
    buffer.GetDetail(&kind);
    m_nSecurityKind = kind;
    buffer.GetDetail(m_strText);
    buffer.GetDetail(&branchID);
    m_nBranchID = branchID;
    buffer.GetDetail(&m_bClearing);
    // Both lists have the same form, so reading them in the other order would swap them unnoticed.
    m_items.ReadMembersFromReqBuffer(buffer);
    m_parentItems.ReadMembersFromReqBuffer(buffer);
}

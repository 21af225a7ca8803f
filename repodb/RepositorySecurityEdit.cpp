/*
 * Keeps the edit items of one path in a list of pointers that owns them: items enter at the end
 * through AddEditItem, are found by 1-based index or by group and removed flag, and are deleted
 * with the list.
 */
#include "RepositorySecurityEdit.h"

#include "OwnedListForm.h"
#include "SCMSecurityGroup.h"

CRepositorySecurityEditItemList::~CRepositorySecurityEditItemList()
{
    EmptyListAndDeleteContents();
}

void CRepositorySecurityEditItemList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CRepositorySecurityEditItem>(*this);
}

CRepositorySecurityEditItem* CRepositorySecurityEditItemList::FetchEditItemAt(unsigned int index) const
{
    return records::ItemAt<CRepositorySecurityEditItem>(*this, index);
}

CRepositorySecurityEditItem* CRepositorySecurityEditItemList::GetItemByGroupID(unsigned int groupID, bool removed,
                                                                               unsigned int* index) const
{
    // Cleared before the search, so 0 means not found; the lowest real position is 1.
    if (index != nullptr)
        *index = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CRepositorySecurityEditItem* item = FetchEditItemAt(i);
        if (item != nullptr && item->m_nGroupID == groupID && item->m_bRemoved == removed)
        {
            if (index != nullptr)
                *index = i;
            return item;
        }
    }
    return nullptr;
}

bool CRepositorySecurityEditItemList::AddEditItem(CRepositorySecurityEditItem* item)
{
    // Null is refused before the append.
    return item != nullptr && AppendPointer(*this, item);
}

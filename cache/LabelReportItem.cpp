/*
 * Writes a tree of repository and file items to a request buffer and reads it back. Both
 * directions recurse alike: a repository's path, its file list, then its sub-repository list,
 * whose items do the same. The lists own their items, so destroying the root destroys the tree.
 * Parent pointers are not stored; they are set when an item is created through its parent, or
 * after a read by the repository item whose lists hold it.
 */
#include "LabelReportItem.h"

#include "ReportForms.h"

#include "KRReqBuffer.h"
#include "OwnedListForm.h"

#include <memory>
#include <new>


// ---- file items ----

void CLabelReportFileItem::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_name;
    buffer += m_currentName;
    buffer += m_version;
}

bool CLabelReportFileItem::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    m_pParent = nullptr;
    return reportforms::ReadWhole(buffer, [&]() {
        buffer.GetDetail(m_name);
        buffer.GetDetail(m_currentName);
        buffer.GetDetail(m_version);
        return true;
    });
}

CLabelReportFileItemList::~CLabelReportFileItemList()
{
    EmptyListAndDeleteContents();
}

// On false the item still belongs to the caller, which has to delete it; a null item and an int
// thrown while storing both end that way.
bool CLabelReportFileItemList::AddFileItem(CLabelReportFileItem* item)
{
    try {
        return item != nullptr && records::AppendItem(*this, item);
    } catch (int) {
        return false;
    }
}

CLabelReportFileItem* CLabelReportFileItemList::FetchFileItemAt(unsigned int index) const
{
    return records::ItemAt<CLabelReportFileItem>(*this, index);
}

void CLabelReportFileItemList::EmptyListAndDeleteContents()
{
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete FetchFileItemAt(i);
    RemoveItemsAt(GetCount(), 1);
}

void CLabelReportFileItemList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i)
        FetchFileItemAt(i)->WriteToReqBuffer(buffer);
}

bool CLabelReportFileItemList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return reportforms::ReadWhole(buffer, [&]() {
        uint32_t count = 0;
        if (!reportforms::ReadCount(buffer, CLabelReportFileItem::kMinFormBytes, count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<CLabelReportFileItem> item(new (std::nothrow) CLabelReportFileItem);
            // The order matters: the item is read and added while the unique_ptr owns it and
            // released only afterwards, so a damaged file item is destroyed and does not reach the
            // list.
            if (!item || !item->ReadFromReqBuffer(buffer) || !AddFileItem(item.get()))
                return false;
            item.release();
        }
        return true;
    });
}

// ---- repository items ----

CLabelReportRepoItemList::~CLabelReportRepoItemList()
{
    EmptyListAndDeleteContents();
}

bool CLabelReportRepoItemList::AddRepoItem(CLabelReportRepoItem* item)
{
    try {
        return item != nullptr && records::AppendItem(*this, item);
    } catch (int) {
        return false;
    }
}

CLabelReportRepoItem* CLabelReportRepoItemList::FetchRepoItemAt(unsigned int index) const
{
    return records::ItemAt<CLabelReportRepoItem>(*this, index);
}

void CLabelReportRepoItemList::EmptyListAndDeleteContents()
{
    // Deleting a repository item destroys its own two lists, so this works down through the whole
    // subtree.
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete FetchRepoItemAt(i);
    RemoveItemsAt(GetCount(), 1);
}

void CLabelReportRepoItemList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i)
        FetchRepoItemAt(i)->WriteToReqBuffer(buffer);
}

// depth is the level of the items read here and is handed to them unchanged; the step to the next
// level is made in CLabelReportRepoItem::ReadFromReqBuffer.
bool CLabelReportRepoItemList::ReadFromReqBuffer(CKRReqBuffer& buffer, unsigned int depth)
{
    return reportforms::ReadWhole(buffer, [&]() {
        uint32_t count = 0;
        // An empty repository item takes 12 bytes, a path length and two zero counts, so 30 bytes
        // left allow at most 2 items.
        if (!reportforms::ReadCount(buffer, CLabelReportRepoItem::kMinFormBytes, count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<CLabelReportRepoItem> item(new (std::nothrow) CLabelReportRepoItem);
            if (!item || !AddRepoItem(item.get()))
                return false;
            // Held by the list from here, so a damaged item below is kept
            // with what it read, as the list's reader promises.
            if (!item.release()->ReadFromReqBuffer(buffer, depth))
                return false;
        }
        return true;
    });
}

CLabelReportFileItem* CLabelReportRepoItem::CreateFileItem()
{
    CLabelReportFileItem* item = new (std::nothrow) CLabelReportFileItem;
    // A failed add leaves the item with this method, hence the delete, which does nothing for
    // null.
    if (item == nullptr || !m_files.AddFileItem(item)) {
        delete item;
        return nullptr;
    }
    item->m_pParent = this;
    return item;
}

CLabelReportRepoItem* CLabelReportRepoItem::CreateRepoItem()
{
    CLabelReportRepoItem* item = new (std::nothrow) CLabelReportRepoItem;
    if (item == nullptr || !m_subRepositories.AddRepoItem(item)) {
        delete item;
        return nullptr;
    }
    item->m_pParent = this;
    return item;
}

void CLabelReportRepoItem::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_path;
    m_files.WriteToReqBuffer(buffer);
    m_subRepositories.WriteToReqBuffer(buffer);
}

bool CLabelReportRepoItem::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return ReadFromReqBuffer(buffer, 0);
}

bool CLabelReportRepoItem::ReadFromReqBuffer(CKRReqBuffer& buffer, unsigned int depth)
{
    m_pParent = nullptr;
    // The root is read at depth 0, so levels 0 to 255 are read and an item at 256 is refused,
    // which bounds the recursion. The refused item is already in its parent's list and stays there
    // without content.
    if (depth >= kMaxReadDepth)
        return false;
    const bool read = reportforms::ReadWhole(buffer, [&]() {
        buffer.GetDetail(m_path);
        // When the file list fails, the sub-repositories are not tried, as the position need not
        // be at their count.
        return m_files.ReadFromReqBuffer(buffer) && m_subRepositories.ReadFromReqBuffer(buffer, depth + 1);
    });
    // The items' own readers set their parent to null, so they are linked here once the lists hold
    // them. This also runs when read is false, because items appended before the damage stay in
    // the tree.
    for (unsigned int i = 1; i <= m_files.GetCount(); ++i)
        m_files.FetchFileItemAt(i)->m_pParent = this;
    for (unsigned int i = 1; i <= m_subRepositories.GetCount(); ++i)
        m_subRepositories.FetchRepoItemAt(i)->m_pParent = this;
    return read;
}

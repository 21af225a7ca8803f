/*
 * Builds, empties and stores trees of file-list entries, where a node owns its entry and a child
 * list created on demand. Ownership runs downwards: deleting a node deletes its list, whose
 * destructor deletes the child nodes in turn. WriteNode stores a tree depth first and ReadAtDepth
 * reads it back in the same order, so the two must change together. Child positions count from 1.
 */
#include "SCMRepositoryTreeObj.h"

#include "RecordReadHelpers.h"
#include "SCMOwnedList.h"

#include <memory>

// --- CSCMRepositoryTreeChildObjList ---

CSCMRepositoryTreeChildObjList::~CSCMRepositoryTreeChildObjList()
{
    EmptyListAndDeleteContents();
}

bool CSCMRepositoryTreeChildObjList::AddChild(CSCMRepositoryTreeObj* child)
{
    return SCMOwnedList::Append(*this, child);
}

const CSCMRepositoryTreeObj* CSCMRepositoryTreeChildObjList::FetchChildAt(unsigned int index) const
{
    return FetchChildAtNonConst(index);
}

CSCMRepositoryTreeObj* CSCMRepositoryTreeChildObjList::FetchChildAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMRepositoryTreeObj>(*this, index);
}

void CSCMRepositoryTreeChildObjList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMRepositoryTreeObj>(*this);
}

// --- CSCMRepositoryTreeObj ---

CSCMRepositoryTreeObj::CSCMRepositoryTreeObj(CSCMFileListObj* data) : m_pData(data), m_pChildren(nullptr) {}

CSCMRepositoryTreeObj::~CSCMRepositoryTreeObj()
{
    EmptyTreeAndDeleteContents();
}

void CSCMRepositoryTreeObj::SetData(CSCMFileListObj* data)
{
    m_pData = data;
}

bool CSCMRepositoryTreeObj::AddChild(CSCMRepositoryTreeObj* child)
{
    if (child == nullptr)
        return false;
    if (m_pChildren == nullptr)
        m_pChildren = new CSCMRepositoryTreeChildObjList;
    return m_pChildren->AddChild(child);
}

void CSCMRepositoryTreeObj::PreAllocForChildren(unsigned int count)
{
    if (m_pChildren != nullptr || count == 0)
        return;
    m_pChildren = new CSCMRepositoryTreeChildObjList;
    m_pChildren->AdjustAllocation(count);
}

unsigned int CSCMRepositoryTreeObj::GetChildCount() const
{
    return m_pChildren != nullptr ? m_pChildren->GetCount() : 0;
}

const CSCMRepositoryTreeObj* CSCMRepositoryTreeObj::FetchChildAt(unsigned int index) const
{
    return FetchChildAtNonConst(index);
}

CSCMRepositoryTreeObj* CSCMRepositoryTreeObj::FetchChildAtNonConst(unsigned int index) const
{
    return m_pChildren != nullptr ? m_pChildren->FetchChildAtNonConst(index) : nullptr;
}

// Nulling both pointers leaves a node that can be filled again, as ReadFromReqBuffer does, and a
// second call then finds nothing to delete.
void CSCMRepositoryTreeObj::EmptyTreeAndDeleteContents()
{
    delete m_pChildren;  // each child frees its own subtree
    m_pChildren = nullptr;
    delete m_pData;
    m_pData = nullptr;
}

void CSCMRepositoryTreeObj::EmptyTreeAndSaveData()
{
    // The recursion must come before the delete. It nulls m_pData in each descendant, so the node
    // destructors run by deleting the list find no entry to free.
    for (unsigned int i = 1; i <= GetChildCount(); ++i)
        if (CSCMRepositoryTreeObj* child = FetchChildAtNonConst(i))
            child->EmptyTreeAndSaveData();
    delete m_pChildren;
    m_pChildren = nullptr;
    m_pData = nullptr;
}

bool CSCMRepositoryTreeObj::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    WriteNode(this, buffer);
    return true;
}

void CSCMRepositoryTreeObj::WriteNode(const CSCMRepositoryTreeObj* node, CKRReqBuffer& buffer)
{
    // A null node still writes an entry and a zero count, because its parent has already counted
    // its slot; without them the reader would take the next bytes for the wrong node.
    const CSCMFileListObj* data = node != nullptr ? node->m_pData : nullptr;
    if (data != nullptr)
        data->WriteMembersToReqBuffer(buffer);
    else
        CSCMFileListObj().WriteMembersToReqBuffer(buffer);
    const unsigned int count = node != nullptr ? node->GetChildCount() : 0;
    buffer += count;
    for (unsigned int i = 1; i <= count; ++i)
        WriteNode(node->FetchChildAt(i), buffer);
}

bool CSCMRepositoryTreeObj::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyTreeAndDeleteContents();
    return ReadAtDepth(buffer, 0);
}

bool CSCMRepositoryTreeObj::ReadAtDepth(CKRReqBuffer& buffer, unsigned int depth)
{
    m_pData = new CSCMFileListObj;
    if (!m_pData->ReadMembersFromReqBuffer(buffer))
        return false;
    // The root has depth 0. A node at depth 254 may have children, but one at depth 255 is refused
    // if its count is above 0, which gives 256 levels. The test stands before the allocation, so a
    // count that cannot fit reserves no memory.
    const uint32_t count = records::ReadU32(buffer);
    if (count == 0)
        return true;
    // Each child takes at least an entry and its own child count.
    if (depth + 1 >= kMaxTreeDepth || !buffer.CheckCountFits(count, CSCMFileListObj::kMinStoredBytes + 4))
    {
        if (buffer.m_bStrict)
            throw 0;  // damage, signalled as a strict buffer signals a short read
        return false;
    }
    PreAllocForChildren(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The unique_ptr frees the child if AddChild fails. Once appended, the node belongs to the
        // list, so a read that fails or throws deeper down leaves the partial subtree attached to
        // its parent, which frees it later.
        auto child = std::make_unique<CSCMRepositoryTreeObj>();
        CSCMRepositoryTreeObj* node = child.get();
        if (!AddChild(node))
            return false;
        child.release();
        if (!node->ReadAtDepth(buffer, depth + 1))
            return false;
    }
    return true;
}

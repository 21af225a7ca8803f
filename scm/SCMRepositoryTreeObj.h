// A repository tree sent in one piece: CSCMRepositoryTreeObj is one node (a
// file-list entry for the repository and its child nodes),
// CSCMRepositoryTreeChildObjList the owning list of a node's children. The
// repository cache builds such trees for the tree view of a mainline and
// for the path from the root to a repository.
//
// Choices made here:
// - A stored tree is read at most 256 levels deep, and each child count is
//   checked against the bytes left; deeper or impossible trees are damage
//   (false, and the int 0 from a strict buffer).
// - Reading into a node first empties it, so nothing it held is lost.
#pragma once

#include "SCMFileList.h"

#include "KRReqBuffer.h"
#include "LArray.h"

#include <cstdint>

class CSCMRepositoryTreeObj;

class CSCMRepositoryTreeChildObjList : public LList
{
public:
    CSCMRepositoryTreeChildObjList() = default;
    ~CSCMRepositoryTreeChildObjList() override;
    CSCMRepositoryTreeChildObjList(const CSCMRepositoryTreeChildObjList&) = delete;
    CSCMRepositoryTreeChildObjList& operator=(const CSCMRepositoryTreeChildObjList&) = delete;

    // Appends child (owned from then on); false for null or a failed insert.
    bool AddChild(CSCMRepositoryTreeObj* child);
    // The child at a 1-based position; null outside 1..count.
    const CSCMRepositoryTreeObj* FetchChildAt(unsigned int index) const;
    CSCMRepositoryTreeObj* FetchChildAtNonConst(unsigned int index) const;
    // Deletes every child with its subtree; the list is empty afterwards.
    void EmptyListAndDeleteContents();
};

class CSCMRepositoryTreeObj
{
public:
    // Deepest stored tree that is read.
    static constexpr unsigned int kMaxTreeDepth = 256;

    // Takes ownership of data (may be null); no children.
    explicit CSCMRepositoryTreeObj(CSCMFileListObj* data = nullptr);
    virtual ~CSCMRepositoryTreeObj();
    CSCMRepositoryTreeObj(const CSCMRepositoryTreeObj&) = delete;
    CSCMRepositoryTreeObj& operator=(const CSCMRepositoryTreeObj&) = delete;

    // Sets the node's data, owned from then on. The former data is not
    // freed: callers set data only on a node that holds none.
    void SetData(CSCMFileListObj* data);
    const CSCMFileListObj* GetData() const { return m_pData; }
    CSCMFileListObj* GetDataNonConst() { return m_pData; }

    // Appends child (owned from then on), creating the child list on first
    // use; false for null or a failed insert.
    bool AddChild(CSCMRepositoryTreeObj* child);
    // Creates the child list with room for count children, unless there is
    // one already or count is 0.
    void PreAllocForChildren(unsigned int count);
    unsigned int GetChildCount() const;
    const CSCMRepositoryTreeObj* FetchChildAt(unsigned int index) const;
    CSCMRepositoryTreeObj* FetchChildAtNonConst(unsigned int index) const;

    // Deletes the children, their subtrees and the data.
    void EmptyTreeAndDeleteContents();
    // Deletes the children and their subtrees but no data: every entry of
    // the tree is left to whoever holds it elsewhere.
    void EmptyTreeAndSaveData();

    // The node's entry (a default entry without data), the u32 child count,
    // then each child the same way (a missing child as a default entry
    // without children). True.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Empties the node, then reads its entry and its children; false for a
    // damaged entry, an impossible child count or a tree too deep.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

private:
    static void WriteNode(const CSCMRepositoryTreeObj* node, CKRReqBuffer& buffer);
    bool ReadAtDepth(CKRReqBuffer& buffer, unsigned int depth);

    CSCMFileListObj* m_pData;                    // owned; may be null
    CSCMRepositoryTreeChildObjList* m_pChildren; // owned; null until the first child
};

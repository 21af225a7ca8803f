// The items of the labeled-files report: a tree mirroring the repository
// tree below the requested repository, one CLabelReportRepoItem per
// repository and one CLabelReportFileItem per file that carries the label.
// CRepositoryCache::CreateLabeledFilesReport builds it; the server sends
// the root item to the client as one request-buffer body:
//
//   file item:       name, current name, version (u32 length + bytes each)
//   repository item: path, u32 file count, the file items, u32
//                    sub-repository count, the sub-repository items
//
// A repository item owns its two lists and through them everything below
// it; items are only appended, so they keep their order.
//
// Choices made here:
// - A reader stops with false on a short body, a count that cannot fit in
//   the bytes left (12 bytes at least per item), or a tree nested deeper
//   than kMaxReadDepth repositories; the items read before stay.
#pragma once

#include "KRString.h"
#include "VKGrowList.h"

#include <cstdint>

class CKRReqBuffer;
class CLabelReportRepoItem;

class CLabelReportItem
{
public:
    CLabelReportItem() = default;
    virtual ~CLabelReportItem() = default;
    CLabelReportItem(const CLabelReportItem&) = delete;
    CLabelReportItem& operator=(const CLabelReportItem&) = delete;

    virtual void WriteToReqBuffer(CKRReqBuffer& buffer) const = 0;
    // Sets the parent to null, then reads the item; false for damage.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer) = 0;

    CLabelReportRepoItem* m_pParent = nullptr;  // the repository item holding this one; null for the root
};

class CLabelReportFileItem : public CLabelReportItem
{
public:
    static constexpr uint32_t kMinFormBytes = 3 * 4;

    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    CKRString m_name;         // the file's name when the label was applied
    CKRString m_currentName;  // its name now when that differs, else empty
    CKRString m_version;      // local version number of the labeled revision
};

class CLabelReportFileItemList : private CVKGrowList
{
public:
    CLabelReportFileItemList() = default;
    ~CLabelReportFileItemList() override;

    // Appends item (owned from then on); false when it cannot be stored.
    bool AddFileItem(CLabelReportFileItem* item);
    // The item at a 1-based position, or null.
    CLabelReportFileItem* FetchFileItemAt(unsigned int index) const;
    // Destroys every item, last first.
    void EmptyListAndDeleteContents();
    using CVKGrowList::GetCount;

    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads the count and appends that many items; false for damage.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
};

class CLabelReportRepoItemList : private CVKGrowList
{
public:
    CLabelReportRepoItemList() = default;
    ~CLabelReportRepoItemList() override;

    bool AddRepoItem(CLabelReportRepoItem* item);
    CLabelReportRepoItem* FetchRepoItemAt(unsigned int index) const;
    void EmptyListAndDeleteContents();
    using CVKGrowList::GetCount;

    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads the count and appends that many items, each read depth + 1
    // levels down; false for damage.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer, unsigned int depth);
};

class CLabelReportRepoItem : public CLabelReportItem
{
public:
    // Repositories nested deeper than this in a stored tree are damage.
    static constexpr unsigned int kMaxReadDepth = 256;
    static constexpr uint32_t kMinFormBytes = 3 * 4;

    // A new empty file or repository item appended to this item's lists
    // with this item as its parent; null when it cannot be made or stored.
    CLabelReportFileItem* CreateFileItem();
    CLabelReportRepoItem* CreateRepoItem();

    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // The read of an item depth levels below the root.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer, unsigned int depth);

    CKRString m_path;                           // the repository's full path
    CLabelReportFileItemList m_files;           // owned
    CLabelReportRepoItemList m_subRepositories; // owned
};

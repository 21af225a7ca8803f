/*
 * Keeps shadow folder definitions, and the stubs made from them, in 1-based lists of raw pointers,
 * and carries both through request buffers. A definition list finds entries by server path, or by
 * repository path and branch; template walks then take the matches out or copy them into a stub
 * list. Both lists own what they hold and delete it when emptied or destroyed. Readers must follow
 * the writers' field order exactly, since values are recognised by position. Path matching among
 * definitions follows m_bIgnoreCase, while the stub list has fixed case rules.
 */
#include "ShadowFolder.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMOwnedList.h"

#include <memory>
#include <new>
#include <string>

namespace
{

int Sign(int r)
{
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Reads a u32 count and checks it against the bytes left; false (a strict
// buffer throws the int 0) when that many items cannot fit.
bool ReadCount(CKRReqBuffer& buffer, uint32_t minItemBytes, uint32_t& count)
{
    // Checked before anything is reserved, because ReadItems allocates count slots up front. With
    // items of at least 20 bytes, a count of 10 needs 200 bytes left.
    count = records::ReadU32(buffer);
    if (buffer.CheckCountFits(count, minItemBytes))
        return true;
    count = 0;
    return false;
}

// The six values common to a definition and a stub, in their stored order
// around the stub's branch name.
template <class T>
void WriteTail(const T& item, CKRReqBuffer& buffer)
{
    // The enums are cast to unsigned int so that their stored width does not depend on the enum's
    // underlying type.
    buffer += static_cast<unsigned int>(item.m_nBranchID);
    buffer += static_cast<unsigned int>(item.m_eFileDate);
    buffer += static_cast<unsigned int>(item.m_eEOLFormat);
    buffer += static_cast<unsigned char>(item.m_bOption ? 1 : 0);
}

// Mirrors WriteTail: a value added or moved there must change here too, or every later value in
// the buffer is misread. A nonzero option byte counts as true.
template <class T>
void ReadTail(T& item, CKRReqBuffer& buffer)
{
    item.m_nBranchID = records::ReadU32(buffer);
    item.m_eFileDate = static_cast<FileDate>(records::ReadU32(buffer));
    item.m_eEOLFormat = static_cast<eEOLFormat>(records::ReadU32(buffer));
    item.m_bOption = records::ReadU8(buffer) != 0;
}

// Reads count items of T into list (emptied first by the caller), each
// appended in stored order; false at the first one the list refuses.
template <class T>
bool ReadItems(LList& list, CKRReqBuffer& buffer, uint32_t count)
{
    // Reserving once avoids growing the list step by step while the items are appended.
    if (count > 0)
        list.AdjustAllocation(count);
    return records::ReadRecords(
        buffer, count, [](CKRReqBuffer&) { return std::make_unique<T>(); },
        [](T& item, CKRReqBuffer& b) { item.ReadFromReqBuffer(b); },
        [&list](T* item) { return records::AppendItem(list, item); });
}

// Deletes every element, last first, and removes every slot.
template <class T>
void DeleteLastFirst(LList& list)
{
    // Walking down keeps the remaining indexes valid after each removal, and stopping at 1 means
    // the unsigned index never wraps below zero.
    for (unsigned int i = list.GetCount(); i >= 1; --i)
    {
        delete records::ItemAt<T>(list, i);
        list.RemoveItemsAt(1, i);
    }
}

} // namespace

// --- CShadowFolder ---

CShadowFolder::CShadowFolder(const CKRString& serverPath, const CKRString& repositoryPath, uint32_t branchID,
                             FileDate fileDate, eEOLFormat lineEnds, bool option)
    : m_strServerPath(serverPath), m_strRepositoryPath(repositoryPath), m_nBranchID(branchID), m_eFileDate(fileDate),
      m_eEOLFormat(lineEnds), m_bOption(option)
{
}

void CShadowFolder::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strServerPath;
    buffer += m_strRepositoryPath;
    WriteTail(*this, buffer);
}

void CShadowFolder::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strServerPath);
    buffer.GetDetail(m_strRepositoryPath);
    ReadTail(*this, buffer);
}

// The caller owns the result, which is null when the stub cannot be allocated. The branch name is
// not passed on, since a definition knows only the branch id; whoever needs the name must fill it
// in afterwards.
CShadowFolderStub* CShadowFolder::CreateShadowFolderStub() const
{
    return new (std::nothrow)
        CShadowFolderStub(m_strServerPath, m_strRepositoryPath, m_nBranchID, m_eFileDate, m_eEOLFormat, m_bOption);
}

// --- CShadowFolderList ---

CShadowFolderList::CShadowFolderList() : m_bIgnoreCase(true)
{
}

// Pointers handed out by the fetch and get methods dangle once the list is emptied or destroyed.
CShadowFolderList::~CShadowFolderList()
{
    EmptyListAndDeleteContents();
}

void CShadowFolderList::EmptyListAndDeleteContents()
{
    DeleteLastFirst<CShadowFolder>(*this);
}

const CShadowFolder* CShadowFolderList::FetchShadowFolderAt(unsigned int index) const
{
    return SCMOwnedList::At<CShadowFolder>(*this, index);
}

CShadowFolder* CShadowFolderList::FetchNonConstShadowFolderAt(unsigned int index)
{
    return SCMOwnedList::At<CShadowFolder>(*this, index);
}

void CShadowFolderList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList(
        buffer, GetCount(), [this](unsigned int i) { return FetchShadowFolderAt(i); },
        [](const CShadowFolder& folder, CKRReqBuffer& b) { folder.WriteToReqBuffer(b); });
}

bool CShadowFolderList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The old entries go before the count is even read, so a failed or throwing read does not
    // bring them back.
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    return ReadCount(buffer, CShadowFolder::kMinStoredBytes, count) &&
           ReadItems<CShadowFolder>(*this, buffer, count);
}

// No test for an existing server path is made. Lookups return the first match, so a second entry
// with the same path stays hidden behind the first.
bool CShadowFolderList::AddShadowFolder(const CKRString& serverPath, const CKRString& repositoryPath,
                                        uint32_t branchID, FileDate fileDate, eEOLFormat lineEnds, bool option)
{
    auto* folder = new (std::nothrow) CShadowFolder(serverPath, repositoryPath, branchID, fileDate, lineEnds, option);
    if (folder != nullptr && records::AppendItem(*this, folder))
        return true;
    // Reached when the allocation failed or the list refused the entry; deleting null is harmless,
    // so one path serves both.
    delete folder;
    return false;
}

bool CShadowFolderList::RemoveAndDeleteShadowFolderAtIndex(unsigned int index)
{
    void* slot = nullptr;
    if (index == 0 || !FetchItemAt(index, &slot))
        return false;
    if (slot == nullptr)
        return true;
    // The result is judged by whether the list really shrank, hence the count taken before the
    // removal.
    const unsigned int before = GetCount();
    RemoveItemsAt(1, index);
    delete static_cast<CShadowFolder*>(slot);
    return GetCount() < before;
}

bool CShadowFolderList::SamePath(const CKRString& a, const CKRString& b) const
{
    return a.Compare(b, m_bIgnoreCase) == 0;
}

bool CShadowFolderList::IsAtOrBelow(const CKRString& path, const CKRString& parent) const
{
    // With parent a/b the length is 3: a/b/c has '/' at position 3 and its first three characters
    // match, so it lies below. a/bc has 'c' there and is rejected, which a plain prefix test would
    // accept.
    const unsigned int length = parent.GetLength();
    if (path.GetLength() == length)
        return SamePath(path, parent);
    if (path.GetLength() < length || path.GetSafeStringPtr()[length] != '/')
        return false;
    return SamePath(CKRString::fromUTF8(path.GetSafeStringPtr(), length), parent);
}

// Returns the first match, skipping null slots. Since indexes start at 1, 0 is free to mean that
// nothing matched.
unsigned int CShadowFolderList::IndexOfServerPath(const CKRString& serverPath) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CShadowFolder* folder = FetchShadowFolderAt(i);
            folder != nullptr && SamePath(folder->m_strServerPath, serverPath))
            return i;
    return 0;
}

const CShadowFolder* CShadowFolderList::GetShadowFolder(const CKRString& serverPath) const
{
    // A path that is not found arrives here as index 0, which the fetch has to answer with null.
    return FetchShadowFolderAt(IndexOfServerPath(serverPath));
}

CShadowFolder* CShadowFolderList::GetNonConstShadowFolder(const CKRString& serverPath)
{
    return FetchNonConstShadowFolderAt(IndexOfServerPath(serverPath));
}

bool CShadowFolderList::RemoveShadowFolderByServerPath(const CKRString& serverPath)
{
    const unsigned int index = IndexOfServerPath(serverPath);
    return index != 0 && RemoveAndDeleteShadowFolderAtIndex(index);
}

// The server path is delivered only when exactly one definition matches; for none or several it
// comes back empty and the count tells which. With matches at entries 2 and 5, entry 2's path is
// stored first, then cleared after the loop, and 2 is returned.
unsigned int CShadowFolderList::GetShadowFolderCount(const CKRString& repositoryPath, uint32_t branchID,
                                                     CKRString* serverPath) const
{
    if (serverPath != nullptr)
        serverPath->Empty();
    unsigned int matches = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CShadowFolder* folder = FetchShadowFolderAt(i);
        if (folder == nullptr || folder->m_nBranchID != branchID || !SamePath(folder->m_strRepositoryPath, repositoryPath))
            continue;
        if (++matches == 1 && serverPath != nullptr)
            *serverPath = folder->m_strServerPath;
    }
    if (matches > 1 && serverPath != nullptr)
        serverPath->Empty();
    return matches;
}

// Adds to whatever the stub list already holds. On false, stubs appended before the failure stay
// in it, so the caller may be left with a partial result.
template <class Match>
bool CShadowFolderList::AppendStubs(CShadowFolderStubList* stubs, Match&& match) const
{
    if (stubs == nullptr)
        return false;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CShadowFolder* folder = FetchShadowFolderAt(i);
        if (folder == nullptr || !match(*folder))
            continue;
        std::unique_ptr<CShadowFolderStub> stub(folder->CreateShadowFolderStub());
        if (!stub || !stubs->AddShadowFolderStub(stub.get()))
            return false;
        // The list owns the stub from here on; without the release it would be deleted a second
        // time at the end of this pass.
        stub.release();
    }
    return true;
}

bool CShadowFolderList::GetShadowFolderStubList(CShadowFolderStubList* stubs) const
{
    return AppendStubs(stubs, [](const CShadowFolder&) { return true; });
}

bool CShadowFolderList::GetShadowFolderStubListByRepoAndBranch(const CKRString& repositoryPath, uint32_t branchID,
                                                               CShadowFolderStubList* stubs) const
{
    return AppendStubs(stubs, [&](const CShadowFolder& folder) {
        return folder.m_nBranchID == branchID && SamePath(folder.m_strRepositoryPath, repositoryPath);
    });
}

// Walks from the end so that a removal shifts only entries already visited. Matches therefore
// reach the removed list in reverse: entries 2 and 5 arrive as 5, then 2. The result says whether
// anything was taken out, not whether it was handed over.
template <class Match>
bool CShadowFolderList::TakeOut(CShadowFolderList* removed, Match&& match)
{
    bool any = false;
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CShadowFolder* folder = FetchNonConstShadowFolderAt(i);
        if (folder == nullptr || !match(*folder))
            continue;
        RemoveItemsAt(1, i);
        any = true;
        // Passing this list as its own receiver would put the entry straight back, so that case
        // deletes it, as do a null receiver and a refused append.
        if (removed == nullptr || removed == this || !records::AppendItem(*removed, folder))
            delete folder;
    }
    return any;
}

// The path is used by reference during the whole walk, so it must not be the member of an entry in
// this list, which may be deleted midway.
bool CShadowFolderList::RemoveAllShadowFoldersForRepoPathAndBranch(const CKRString& repositoryPath,
                                                                   uint32_t branchID, CShadowFolderList* removed)
{
    return TakeOut(removed, [&](const CShadowFolder& folder) {
        return folder.m_nBranchID == branchID && SamePath(folder.m_strRepositoryPath, repositoryPath);
    });
}

bool CShadowFolderList::RemoveAllShadowFoldersForRepoPathAndBranchRecursive(const CKRString& repositoryPath,
                                                                            uint32_t branchID,
                                                                            CShadowFolderList* removed)
{
    // The branch must match as well, so the same repositories on other branches stay.
    return TakeOut(removed, [&](const CShadowFolder& folder) {
        return folder.m_nBranchID == branchID && IsAtOrBelow(folder.m_strRepositoryPath, repositoryPath);
    });
}

bool CShadowFolderList::RemoveAllShadowFoldersForBaseRepo(const CKRString& baseRepository)
{
    CKRString base = baseRepository;
    // One trailing '/' is dropped because IsAtOrBelow expects the separator right after the
    // parent: for proj/ it would look at position 5 of proj/x, find 'x' and reject it.
    const unsigned int length = base.GetLength();
    if (length > 0 && base.GetSafeStringPtr()[length - 1] == '/')
        base = CKRString::fromUTF8(base.GetSafeStringPtr(), length - 1);
    // An empty base, or a lone '/', removes nothing. Otherwise entries of every branch at or below
    // the base are deleted.
    if (base.IsEmpty())
        return false;
    return TakeOut(nullptr, [&](const CShadowFolder& folder) { return IsAtOrBelow(folder.m_strRepositoryPath, base); });
}

// --- CShadowFolderStub ---

CShadowFolderStub::CShadowFolderStub(const CKRString& serverPath, const CKRString& repositoryPath, uint32_t branchID,
                                     FileDate fileDate, eEOLFormat lineEnds, bool option)
    : m_strServerPath(serverPath), m_strRepositoryPath(repositoryPath), m_nBranchID(branchID), m_eFileDate(fileDate),
      m_eEOLFormat(lineEnds), m_bOption(option)
{
}

void CShadowFolderStub::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strServerPath;
    buffer += m_strRepositoryPath;
    // The branch name sits between the paths and the tail, so a stub's form cannot be read as a
    // definition's or the other way round.
    buffer += m_strBranchName;
    WriteTail(*this, buffer);
}

void CShadowFolderStub::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strServerPath);
    buffer.GetDetail(m_strRepositoryPath);
    buffer.GetDetail(m_strBranchName);
    ReadTail(*this, buffer);
}

// --- CShadowFolderStubList ---

CShadowFolderStubList::~CShadowFolderStubList()
{
    EmptyListAndDeleteContents();
}

void CShadowFolderStubList::EmptyListAndDeleteContents()
{
    DeleteLastFirst<CShadowFolderStub>(*this);
}

// Ownership passes to the list only on true; after false the caller still has to free the stub, as
// AppendStubs does.
bool CShadowFolderStubList::AddShadowFolderStub(CShadowFolderStub* stub)
{
    return SCMOwnedList::Append(*this, stub);
}

const CShadowFolderStub* CShadowFolderStubList::FetchShadowFolderStubAt(unsigned int index) const
{
    return SCMOwnedList::At<CShadowFolderStub>(*this, index);
}

CShadowFolderStub* CShadowFolderStubList::FetchNonConstShadowFolderStubAt(unsigned int index)
{
    return SCMOwnedList::At<CShadowFolderStub>(*this, index);
}

// Case is ignored here whatever the definition list was set to, so the two lists can answer
// differently for paths that differ only in case.
const CShadowFolderStub* CShadowFolderStubList::GetShadowFolderByServerPath(const CKRString& serverPath) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CShadowFolderStub* stub = FetchShadowFolderStubAt(i);
            stub != nullptr && stub->m_strServerPath.Compare(serverPath, true) == 0)
            return stub;
    return nullptr;
}

void CShadowFolderStubList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nSetting);
    records::WriteCountedList(
        buffer, GetCount(), [this](unsigned int i) { return FetchShadowFolderStubAt(i); },
        [](const CShadowFolderStub& stub, CKRReqBuffer& b) { stub.WriteToReqBuffer(b); });
}

bool CShadowFolderStubList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    // The setting precedes the count in the stored form and is replaced even when the count then
    // proves too large.
    m_nSetting = records::ReadU32(buffer);
    uint32_t count = 0;
    return ReadCount(buffer, CShadowFolderStub::kMinStoredBytes, count) &&
           ReadItems<CShadowFolderStub>(*this, buffer, count);
}

// Orders by repository path, then branch name, both ignoring case, then by server path. Both
// pointers are dereferenced untested, so neither may be null.
CompareResult CShadowFolderStubList::Compare(void* a, void* b)
{
    const auto* first = static_cast<const CShadowFolderStub*>(a);
    const auto* second = static_cast<const CShadowFolderStub*>(b);
    int r = Sign(first->m_strRepositoryPath.Compare(second->m_strRepositoryPath, true));
    if (r == 0)
        r = Sign(first->m_strBranchName.Compare(second->m_strBranchName, true));
    // Case counts in this last key, so /srv/A and /srv/a keep a definite order instead of
    // comparing equal.
    if (r == 0)
        r = Sign(first->m_strServerPath.Compare(second->m_strServerPath, false));
    return r;
}

/*
 * Keeps a tree of repository nodes in which a node owns its files, its sub repositories and its
 * event list, while the parent pointers lead back up without owning. A node is stored depth first,
 * and the same written form serves to clone and copy it. The parent pointers are not stored, so a
 * read, a copy or an add has to be followed by the linking pass, which also hands branch and case
 * sensitivity down. Path lookups walk down one component at a time, and those by full repository
 * name first go up to the root. Settings marked as inherited are resolved by walking up the
 * parents. The stub at the end is a copy of one node with its files in full and its sub
 * repositories reduced to names.
 */
#include "RepositoryObj.h"

#include "SCMEventList.h"
#include "SCMOwnedList.h"
#include "SCMRecordPattern.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace
{

constexpr uint32_t kWorkflowDefault = 0xFFFFFFFB;  // -5: the default workflow
constexpr unsigned int kCommentLimitForStub = 4096;

// A stored tree too deep to be real: a strict buffer throws the int 0, a
// lenient one passes over the rest so that nothing more is read from it.
void PassOverDamagedTree(CKRReqBuffer& buffer)
{
    // The position moves to the end before the throw, so whoever catches it also finds nothing
    // left to read.
    buffer.m_nPosition = buffer.GetLength();
    if (buffer.m_bStrict)
        throw 0;
}

// A negative length means the text ends at its NUL. Otherwise exactly length bytes are taken,
// which lets a path component be looked up without first cutting it out of the path.
CKRString Utf8Piece(const unsigned char* text, int length)
{
    const char* chars = reinterpret_cast<const char*>(text);
    return length < 0 ? CKRString::fromUTF8(chars) : CKRString::fromUTF8(chars, static_cast<unsigned int>(length));
}

const unsigned char* Bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// A full repository name without its leading '/'.
CKRString WithoutLeadingSlash(const CKRString& fullName)
{
    const char* text = fullName.GetSafeStringPtr();
    return CKRString::fromUTF8(*text == '/' ? text + 1 : text);
}

// When name begins with rootName and a '/', the text after that '/'; else
// null.
const char* AfterRootName(const CKRString& name, const CKRString& rootName, bool ignoreCase)
{
    const unsigned int length = rootName.GetLength();
    // The test for '/' keeps root "proj" from matching "project/a", which BeginsWith alone
    // accepts. It comes last because the character at length is only worth reading once the prefix
    // has matched.
    if (rootName.IsEmpty() || !name.BeginsWith(rootName, ignoreCase) || name[length] != '/')
        return nullptr;
    // With root "proj" and name "proj/a/b", length is 4 and the result starts at offset 5, "a/b".
    // The pointer refers into name's own text, so it is valid only while name lives unchanged.
    return name.GetSafeStringPtr() + length + 1;
}

} // namespace

// --------------------------------------------- CSCMKRProRepositoryIntegration

CSCMKRProRepositoryIntegration& CSCMKRProRepositoryIntegration::operator=(const CSCMKRProRepositoryIntegration& other)
{
    if (this == &other)
        return *this;
    m_nFirstSetting = other.m_nFirstSetting;
    if (other.m_databaseName.IsEmpty())
        m_databaseName.FreeString();
    else
        m_databaseName = other.m_databaseName;
    m_nLastSetting = other.m_nLastSetting;
    return *this;
}

// The second argument of Compare is ignoreCase, so two database names that differ only in case
// make the settings unequal.
bool CSCMKRProRepositoryIntegration::operator==(const CSCMKRProRepositoryIntegration& other) const
{
    return m_nLastSetting == other.m_nLastSetting && m_nFirstSetting == other.m_nFirstSetting &&
           m_databaseName.Compare(other.m_databaseName, false) == 0;
}

// The three parts carry no tags or lengths of their own, so the read below must take them in this
// order and in these widths. A change of form also concerns kMinFormBytes, which the list read is
// given.
void CSCMKRProRepositoryIntegration::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned char>(m_nFirstSetting);
    buffer += m_databaseName;
    buffer += static_cast<unsigned int>(m_nLastSetting);
}

void CSCMKRProRepositoryIntegration::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    unsigned char first = 0;
    buffer.GetDetail(&first);
    m_nFirstSetting = first;
    buffer.GetDetail(m_databaseName);
    unsigned int last = 0;
    buffer.GetDetail(&last);
    m_nLastSetting = last;
}

CSCMKRProRepositoryIntegrationList::~CSCMKRProRepositoryIntegrationList()
{
    EmptyListAndDeleteContents();
}

// Stores a copy and leaves the caller's item alone. The copy is deleted when the list does not
// take it; after a failed allocation that delete acts on null, which does nothing.
bool CSCMKRProRepositoryIntegrationList::AddItemToList(const CSCMKRProRepositoryIntegration& item)
{
    auto* copy = new (std::nothrow) CSCMKRProRepositoryIntegration(item);
    if (AddItemToList(copy))
        return true;
    delete copy;
    return false;
}

// The list owns item once this returns true. On false it still belongs to the caller, which is why
// the copying overload deletes its copy.
bool CSCMKRProRepositoryIntegrationList::AddItemToList(CSCMKRProRepositoryIntegration* item)
{
    return SCMOwnedList::Append(*this, item);
}

CSCMKRProRepositoryIntegration* CSCMKRProRepositoryIntegrationList::GetAt(unsigned int index) const
{
    return SCMOwnedList::At<CSCMKRProRepositoryIntegration>(*this, index);
}

void CSCMKRProRepositoryIntegrationList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMKRProRepositoryIntegration>(*this);
}

bool CSCMKRProRepositoryIntegrationList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return GetAt(i); },
                                     [](const CSCMKRProRepositoryIntegration& item, CKRReqBuffer& b) {
                                         item.WriteMembersToReqBuffer(b);
                                     });
}

bool CSCMKRProRepositoryIntegrationList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return records::ReadCountedList(
        buffer, CSCMKRProRepositoryIntegration::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CSCMKRProRepositoryIntegration>(); },
        [](CSCMKRProRepositoryIntegration& item, CKRReqBuffer& b) { item.ReadMembersFromReqBuffer(b); },
        [this](CSCMKRProRepositoryIntegration* item) { return AddItemToList(item); });
}

// --------------------------------------------------------- CRepositoryObjList

CRepositoryObjList::~CRepositoryObjList()
{
    EmptyListAndDeleteContents();
}

// Indexes in these lists are 1-based, so 0 from the search means the name is free and 0 from
// Insert means failure. On false obj stays with the caller.
bool CRepositoryObjList::AddRepositoryObjToList(CRepositoryObj* obj)
{
    if (obj == nullptr || FindIndexOfName(obj->m_name) != 0)
        return false;
    return Insert(obj) != 0;
}

// Adds at the end with neither the duplicate check nor sorting, so the caller answers for unique
// names and for the order.
bool CRepositoryObjList::AppendRepositoryObj(CRepositoryObj* obj)
{
    return SCMOwnedList::Append(*this, obj);
}

CRepositoryObj* CRepositoryObjList::FetchRepositoryObjAt(unsigned int index) const
{
    return SCMOwnedList::At<CRepositoryObj>(*this, index);
}

// Gives the 1-based index, or 0 when there is no such name. A null entry answers 2, which is none
// of the comparison results -1, 0 and 1, so it cannot pass for a match.
unsigned int CRepositoryObjList::FindIndexOfName(const CKRString& name) const
{
    return SCMOwnedList::FindIndexOfName(GetCount(), m_nDirection == 1, [&](unsigned int i) {
        const CRepositoryObj* obj = FetchRepositoryObjAt(i);
        return obj != nullptr ? SCMOwnedList::CompareNames(obj->m_name, name, m_bCaseSensitive) : 2;
    });
}

// An unknown name gives index 0, and the lookup counts on the fetch at 0 yielding null.
CRepositoryObj* CRepositoryObjList::FindRepositoryObj(const unsigned char* name, int length) const
{
    if (name == nullptr)
        return nullptr;
    return FetchRepositoryObjAt(FindIndexOfName(Utf8Piece(name, length)));
}

void CRepositoryObjList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CRepositoryObj>(*this);
}

bool CRepositoryObjList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return SCMOwnedList::WriteWithCaseByte<CRepositoryObj>(
        *this, m_bCaseSensitive, buffer,
        [](const CRepositoryObj& obj, CKRReqBuffer& b) { obj.WriteMembersToReqBuffer(b); });
}

bool CRepositoryObjList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return ReadAtDepth(buffer, 0);
}

// Reads a list whose owner lies depth levels below the start of the read. Its nodes are read at
// depth + 1 and hand that depth to their own lists, so the recursion is bounded by kMaxTreeDepth
// and not by the stored data.
bool CRepositoryObjList::ReadAtDepth(CKRReqBuffer& buffer, unsigned int depth)
{
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    const records::ListCount outcome =
        SCMOwnedList::ReadCountWithCaseByte(buffer, CRepositoryObj::kMinFormBytes, m_bCaseSensitive, count);
    if (outcome == records::ListCount::Absent || outcome == records::ListCount::TooLarge)
        return false;
    // An empty list is accepted before the depth test, so a node at the greatest depth may exist
    // as long as it has no sub repositories. If the limit were 3, nodes at depths 1 to 3 would be
    // read and a filled list below depth 3 refused.
    if (count == 0)
        return true;
    if (depth >= CRepositoryObj::kMaxTreeDepth)
    {
        PassOverDamagedTree(buffer);
        return false;
    }
    AdjustAllocation(count);
    // Each node goes through the checked add, which refuses a name already in the list. The case
    // byte has to be read before this point, because it decides which names count as equal.
    return records::ReadRecords(
        buffer, count, [](CKRReqBuffer&) { return std::make_unique<CRepositoryObj>(); },
        [depth](CRepositoryObj& obj, CKRReqBuffer& b) { return obj.ReadMembersAtDepth(b, depth + 1); },
        [this](CRepositoryObj* obj) { return AddRepositoryObjToList(obj); });
}

// The list order uses the name alone; direction 2 turns the result round.
CompareResult CRepositoryObjList::Compare(void* a, void* b)
{
    const CompareResult r =
        CompareItemsBy(1, static_cast<const CRepositoryObj*>(a), static_cast<const CRepositoryObj*>(b));
    return m_nDirection == 2 ? SCMRecord::Reverse(r) : r;
}

CompareResult CRepositoryObjList::CompareItemsBy(int key, const CRepositoryObj* a, const CRepositoryObj* b) const
{
    // A null entry sorts before a real one, and two nulls are equal.
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    switch (key)
    {
    case 1: return SCMOwnedList::CompareNames(a->m_name, b->m_name, m_bCaseSensitive);
    // The unsigned IDs are compared as signed numbers, so 0xFFFFFFFF counts as -1 and sorts before
    // 0. The record IDs below are treated the same way.
    case 2: return CompareLongIntegers(static_cast<int>(a->m_nBranchID), static_cast<int>(b->m_nBranchID));
    case 3: return CompareStrings(a->m_comment, b->m_comment);
    case 23456:
        return CompareLongIntegers(static_cast<int>(a->GetDBRecordID()), static_cast<int>(b->GetDBRecordID()));
    default: return 0;
    }
}

// Here a name may occur once per branch: "proj" of branch 1 and "proj" of branch 2 both fit, while
// a second "proj" of branch 2 is refused.
bool CRepositoryObjBranchList::AddRepositoryObjToList(CRepositoryObj* obj)
{
    if (obj == nullptr ||
        FindRepositoryObj(Bytes(obj->m_name.GetSafeStringPtr()), obj->m_nBranchID))
        return false;
    return Insert(obj) != 0;
}

// Scans the entries instead of using FindIndexOfName, because several may share the name and an
// index found by name alone could belong to another branch.
CRepositoryObj* CRepositoryObjBranchList::FindRepositoryObj(const unsigned char* name, unsigned int branchID) const
{
    if (name == nullptr)
        return nullptr;
    const CKRString key = Utf8Piece(name, -1);
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        CRepositoryObj* obj = FetchRepositoryObjAt(i);
        if (obj != nullptr && obj->m_nBranchID == branchID && SCMOwnedList::CompareNames(obj->m_name, key, m_bCaseSensitive) == 0)
            return obj;
    }
    return nullptr;
}

// ------------------------------------------------------------- CRepositoryObj

namespace
{
// Shared by all nodes, and atomic because nodes may be destroyed in one thread while another sets
// the observer.
std::atomic<CRepositoryObj::DestroyObserver> g_destroyObserver{nullptr};
}

void CRepositoryObj::SetDestroyObserver(DestroyObserver observer)
{
    g_destroyObserver.store(observer);
}

CRepositoryObj::~CRepositoryObj()
{
    // The observer runs first, while the event list and the child lists are still whole. The lists
    // delete their contents after this body, so a node is reported before its children. Loading
    // the pointer once means the value tested is the value called.
    if (const DestroyObserver observer = g_destroyObserver.load(std::memory_order_relaxed))
        observer(*this);
    delete m_pEventList;
}

void CRepositoryObj::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_name;
    buffer += static_cast<unsigned int>(m_nBranchID);
    buffer += m_archiveBaseName;
    buffer += m_comment;
    buffer += static_cast<unsigned int>(m_nFlags);
    m_files.WriteToReqBuffer(buffer);
    m_subRepositories.WriteToReqBuffer(buffer);
    // The root byte tells the reader whether this node is the top of its tree. Only a node stored
    // with 1 links the parent pointers when it is read back.
    buffer += static_cast<unsigned char>(m_pParent == nullptr ? 1 : 0);
    buffer += static_cast<unsigned char>(m_nUseParentIntegration);
    m_integration.WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_pEventList != nullptr ? 1 : 0);
    if (m_pEventList != nullptr)
        m_pEventList->WriteToReqBuffer(buffer);
    buffer += m_renameDate;
    buffer += static_cast<unsigned char>(m_nWorkflowKind);
    // The ID follows only for kind 2. The reader makes the same test on the kind it has just read,
    // so both conditions must change together.
    if (m_nWorkflowKind == 2)
        buffer += static_cast<unsigned int>(m_nWorkflowID);
}

void CRepositoryObj::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    ReadMembersAtDepth(buffer, 0);
}

bool CRepositoryObj::ReadMembersChecked(CKRReqBuffer& buffer)
{
    return ReadMembersAtDepth(buffer, 0);
}

// Old contents go first, so a node can be read into again. depth is this node's own level, 0 for
// the node the caller started with. After false the node is only partly filled, but its children
// are linked.
bool CRepositoryObj::ReadMembersAtDepth(CKRReqBuffer& buffer, unsigned int depth)
{
    m_files.EmptyListAndDeleteContents();
    m_subRepositories.EmptyListAndDeleteContents();
    SetEventList(nullptr);
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_name);
    unsigned int value = 0;
    buffer.GetDetail(&value);
    m_nBranchID = value;
    buffer.GetDetail(m_archiveBaseName);
    buffer.GetDetail(m_comment);
    buffer.GetDetail(&value);
    m_nFlags = value;
    // A nested list that cannot be read leaves the rest of the form out of
    // step: the read stops there and reports it, with what was read linked
    // to this node.
    if (!m_files.ReadFromReqBuffer(buffer) || !m_subRepositories.ReadAtDepth(buffer, depth))
    {
        LinkChildren();
        return false;
    }
    unsigned char byte = 0;
    buffer.GetDetail(&byte);
    const bool root = byte != 0;
    buffer.GetDetail(&byte);
    m_nUseParentIntegration = byte;
    m_integration.ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(&byte);
    if (byte != 0)
    {
        // The pointer is null here since SetEventList(nullptr) above, so no older list is lost.
        m_pEventList = new CSCMEventList;
        if (!m_pEventList->ReadFromReqBuffer(buffer))
        {
            LinkChildren();
            return false;
        }
    }
    buffer.GetDetail(m_renameDate);
    buffer.GetDetail(&byte);
    m_nWorkflowKind = byte;
    // Reset so that a node read into again does not keep an ID from its former contents when the
    // kind is not 2.
    m_nWorkflowID = 0;
    if (m_nWorkflowKind == 2)
    {
        buffer.GetDetail(&value);
        m_nWorkflowID = value;
    }
    // Linking waits for the top node, since its one pass covers the whole tree; linking at each
    // level would walk the lower nodes again and again. Passing null keeps the root's own branch
    // and flags, and its children then take theirs from it.
    if (root)
        UpdateChildrensParentPointers(nullptr);
    return true;
}

// A node with a parent is written with root byte 0, so reading it back links nothing. The copy's
// children are therefore linked here.
CRepositoryObj* CRepositoryObj::Clone() const
{
    CRepositoryObj* copy = SCMRecord::CloneMembers(*this);
    if (copy != nullptr)
        copy->LinkChildren();
    return copy;
}

void CRepositoryObj::CopyFrom(const CRepositoryObj& other)
{
    if (&other == this)
        return;
    SCMRecord::CopyMembers(*this, other);
    // Needed for a source that has a parent, whose stored form does not ask the reader to link.
    LinkChildren();
}

const char* CRepositoryObj::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_name;
    return descriptor.GetSafeStringPtr();
}

const CRepositoryObj* CRepositoryObj::GetRoot() const
{
    const CRepositoryObj* node = this;
    while (node->m_pParent != nullptr)
        node = node->m_pParent;
    return node;
}

CRepositoryObj* CRepositoryObj::GetRoot()
{
    CRepositoryObj* node = this;
    while (node->m_pParent != nullptr)
        node = node->m_pParent;
    return node;
}

// Text already in path is kept as the tail: node "a" under root "proj" turns "x.txt" into
// "proj/a/x.txt". A caller wanting only the node's path must pass an empty string. A name that
// already ends in '/', such as a root named "/", gets no second one.
void CRepositoryObj::GetRepositoryPath(CKRString& path) const
{
    for (const CRepositoryObj* node = this; node != nullptr; node = node->m_pParent)
    {
        if (path.IsEmpty())
        {
            path = node->m_name;
            continue;
        }
        CKRString front = node->m_name;
        if (front.IsEmpty() || front[front.GetLength() - 1] != '/')
            front += '/';
        front += path;
        path = front;
    }
}

// Replaces what path held, unlike GetRepositoryPath. For "b" under "a" under "proj" it goes from
// "b" to "a/b" to "proj/a/b", and leadingSlash makes that "/proj/a/b". The '/' is inserted before
// the parent's name because both go in at position 0.
bool CRepositoryObj::BuildRepositoryPathString(CKRString& path, bool leadingSlash) const
{
    path.Empty();
    path = m_name;
    for (const CRepositoryObj* node = m_pParent; node != nullptr; node = node->m_pParent)
    {
        path.Insert('/', 0);
        path.Insert(node->m_name, 0);
    }
    if (leadingSlash && path[0] != '/')
        path.Insert('/', 0);
    return true;
}

// Uses this node's own archive base name and asks no parent: "proj/a" gives "/proj/a/data".
bool CRepositoryObj::BuildArchivePathString(CKRString& path) const
{
    path = m_archiveBaseName;
    path += "/data";
    if (path[0] != '/')
        path.Insert('/', 0);
    return true;
}

// Files and sub repositories of a node share one set of names, so both lists are searched.
bool CRepositoryObj::IsNameTaken(const CKRString& name) const
{
    return m_subRepositories.FindIndexOfName(name) != 0 ||
           m_files.FindRepositoryFile(Bytes(name.GetSafeStringPtr())) != nullptr;
}

bool CRepositoryObj::AddRepositoryFile(CRepositoryFile* file, bool unchecked)
{
    if (file == nullptr)
        return false;
    if (!unchecked && IsNameTaken(file->m_name))
        return false;
    // Set only after the name check, so a file refused for its name keeps its former parent.
    file->m_pParent = this;
    if (unchecked)
        return m_files.AddRepositoryFileToList(file, true);
    // Inserts directly, since IsNameTaken has already done the duplicate check that the list's own
    // checked add would repeat.
    return m_files.Insert(file) != 0;
}

bool CRepositoryObj::RemoveRepositoryFile(const CKRString& name)
{
    const CRepositoryFile* file =
        m_files.FindRepositoryFile(Bytes(name.GetSafeStringPtr()));
    if (file == nullptr)
        return false;
    // The search by name gives a pointer but no index, and removal needs the 1-based index, hence
    // this second walk. The removal also deletes the file.
    for (unsigned int i = 1; i <= m_files.GetCount(); ++i)
        if (m_files.FetchRepositoryFileAt(i) == file)
            return m_files.RemoveRepositoryFileAt(i);
    return false;
}

bool CRepositoryObj::RemoveRepositoryFileAt(unsigned int index)
{
    return m_files.RemoveRepositoryFileAt(index);
}

bool CRepositoryObj::AddSubRepositoryObj(CRepositoryObj* obj, bool unchecked)
{
    if (obj == nullptr)
        return false;
    if (!unchecked && IsNameTaken(obj->m_name))
        return false;
    // Linking before the add gives the whole subtree this node's branch and case sensitivity
    // before it becomes reachable from here.
    obj->UpdateChildrensParentPointers(this);
    if (unchecked)
        return m_subRepositories.AppendRepositoryObj(obj);
    return m_subRepositories.Insert(obj) != 0;
}

bool CRepositoryObj::RemoveSubRepositoryObj(const CKRString& name)
{
    const unsigned int index = m_subRepositories.FindIndexOfName(name);
    CRepositoryObj* obj = m_subRepositories.FetchRepositoryObjAt(index);
    if (obj == nullptr)
        return false;
    // The arguments are the count, then the index. The entry leaves the list before the node is
    // deleted, so the list does not hold a pointer to freed memory.
    m_subRepositories.RemoveItemsAt(1, index);
    delete obj;
    return true;
}

// A sub repository marked for deletion is left out with everything below it, even files that carry
// no mark. The mark of the node the call starts on is not looked at.
unsigned int CRepositoryObj::GetNonDeletedRepositoryFileCount(bool recursive) const
{
    unsigned int count = 0;
    for (unsigned int i = 1; i <= m_files.GetCount(); ++i)
    {
        const CRepositoryFile* file = m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->m_bMarkedForDeletion == 0)
            ++count;
    }
    if (recursive)
        for (unsigned int i = 1; i <= m_subRepositories.GetCount(); ++i)
        {
            const CRepositoryObj* obj = m_subRepositories.FetchRepositoryObjAt(i);
            if (obj != nullptr && obj->m_bMarkedForDeletion == 0)
                count += obj->GetNonDeletedRepositoryFileCount(true);
        }
    return count;
}

unsigned int CRepositoryObj::GetNonDeletedSubRepositoryCount() const
{
    unsigned int count = 0;
    for (unsigned int i = 1; i <= m_subRepositories.GetCount(); ++i)
    {
        const CRepositoryObj* obj = m_subRepositories.FetchRepositoryObjAt(i);
        if (obj != nullptr && obj->m_bMarkedForDeletion == 0)
            ++count;
    }
    return count;
}

// Unlike the count above, this one goes down into deleted sub repositories and sorts each file by
// its own mark. Without recursive, the direct sub repositories are not counted either. The
// recursive calls pass reset as false so that they add to the caller's totals.
void CRepositoryObj::GetSummaryCounts(bool recursive, unsigned int& files, unsigned int& deletedFiles,
                                      unsigned int& subRepos, unsigned int& deletedSubRepos, bool reset) const
{
    if (reset)
        files = deletedFiles = subRepos = deletedSubRepos = 0;
    for (unsigned int i = 1; i <= m_files.GetCount(); ++i)
        if (const CRepositoryFile* file = m_files.FetchRepositoryFileAt(i))
            ++(file->m_bMarkedForDeletion != 0 ? deletedFiles : files);
    if (!recursive)
        return;
    for (unsigned int i = 1; i <= m_subRepositories.GetCount(); ++i)
    {
        const CRepositoryObj* obj = m_subRepositories.FetchRepositoryObjAt(i);
        // A node that is not loaded is neither counted nor entered.
        if (obj == nullptr || obj->m_nLoadStatus == kNotLoaded)
            continue;
        ++(obj->m_bMarkedForDeletion != 0 ? deletedSubRepos : subRepos);
        obj->GetSummaryCounts(true, files, deletedFiles, subRepos, deletedSubRepos, false);
    }
}

// In the global repository list, an entry that already has a database record only stands for
// another one: the entry beside it with the same archive base name that is new or belongs to
// another branch. The result is null when there is none. Elsewhere the entry comes back as it is.
CRepositoryObj* CRepositoryObj::ResolveGlobalEntry(CRepositoryObj* entry) const
{
    if (entry == nullptr || m_nBranchID != kGlobalRepositoryListBranch || entry->IsNewDBRecordID())
        return entry;
    return GetRepositoryObjByArchiveBaseName(entry->m_archiveBaseName, nullptr);
}

// The path is relative to this node and has no leading '/', which would be looked up as an empty
// name. For "a/b/x.txt" the loop goes down through "a" and "b", and "x.txt" is then sought among
// the files of "b".
CRepositoryFile* CRepositoryObj::FindRepositoryFile(const unsigned char* path)
{
    if (path == nullptr)
        return nullptr;
    CRepositoryObj* node = this;
    const unsigned char* rest = path;
    while (const unsigned char* slash =
               static_cast<const unsigned char*>(std::memchr(rest, '/', std::strlen(reinterpret_cast<const char*>(rest)))))
    {
        node = node->m_subRepositories.FindRepositoryObj(rest, static_cast<int>(slash - rest));
        if (node == nullptr)
            return nullptr;
        rest = slash + 1;
    }
    return node->m_files.FindRepositoryFile(rest);
}

CRepositoryObj* CRepositoryObj::FindRepositoryObj(const unsigned char* path)
{
    if (path == nullptr)
        return nullptr;
    CRepositoryObj* node = this;
    const unsigned char* rest = path;
    for (;;)
    {
        const size_t length = std::strlen(reinterpret_cast<const char*>(rest));
        const auto* slash = static_cast<const unsigned char*>(std::memchr(rest, '/', length));
        const int nameLength = slash != nullptr ? static_cast<int>(slash - rest) : static_cast<int>(length);
        CRepositoryObj* entry = node->ResolveGlobalEntry(node->m_subRepositories.FindRepositoryObj(rest, nameLength));
        // The walk ends at a missing entry, at the last component, or at a '/' that closes the
        // path, so "a/b/" finds the same node as "a/b".
        if (entry == nullptr || slash == nullptr || slash[1] == '\0')
            return entry;
        node = entry;
        rest = slash + 1;
    }
}

CRepositoryObj* CRepositoryObj::FindRepositoryObjUsingFullRepositoryName(const CKRString& fullName)
{
    CRepositoryObj* root = GetRoot();
    const bool ignoreCase = !root->IsCaseSensitive();
    const CKRString name = WithoutLeadingSlash(fullName);
    CKRString first, rest;
    const bool oneComponent = !name.SplitStringAt('/', first, rest);
    if (oneComponent)
        first = name;
    // Handles a root name of one component: with root "proj", "/proj/a/b" splits into "proj" and
    // "a/b", and the latter is sought below the root. "proj" and "proj/" leave no rest and give
    // the root itself.
    if (first.Compare(root->m_name, ignoreCase) == 0)
        return rest.IsEmpty() ? root : root->FindRepositoryObj(Bytes(rest.GetSafeStringPtr()));
    // In branch 0 the first component has to be the root's name. The more lenient matches below
    // serve the other branches.
    if (root->m_nBranchID == 0)
        return nullptr;
    // Outside branch 0, a name of a single component gives the root even when it differs from the
    // root's name.
    if (oneComponent || name.Compare(root->m_name, ignoreCase) == 0)
        return root;
    // Needed when the root's name itself contains a '/'. With root "proj/sub", the name
    // "proj/sub/x" splits at "proj" and fails the first test, but here "x" is left over and sought
    // below the root.
    if (const char* after = AfterRootName(name, root->m_name, ignoreCase))
        return *after == '\0' ? root : root->FindRepositoryObj(Bytes(after));
    return nullptr;
}

CRepositoryFile* CRepositoryObj::FindRepositoryFileUsingFullRepositoryName(const CKRString& fullName)
{
    CRepositoryObj* root = GetRoot();
    const bool ignoreCase = !root->IsCaseSensitive();
    const CKRString name = WithoutLeadingSlash(fullName);
    // A name that does not begin with the root's name is taken as a path below the root: with root
    // "proj", both "/proj/a/x.txt" and "a/x.txt" lead to "a/x.txt".
    if (root->m_name.IsEmpty() || !name.BeginsWith(root->m_name, ignoreCase))
        return root->FindRepositoryFile(Bytes(name.GetSafeStringPtr()));
    const char* after = AfterRootName(name, root->m_name, ignoreCase);
    return after != nullptr ? root->FindRepositoryFile(Bytes(after)) : nullptr;
}

// Looks at direct sub repositories only and ignores case. Entries of the global list branch that
// already have a record are passed over, so ResolveGlobalEntry cannot get back the entry it wants
// replaced. index is written only on success.
CRepositoryObj* CRepositoryObj::GetRepositoryObjByArchiveBaseName(const CKRString& archiveBaseName,
                                                                  unsigned int* index) const
{
    if (archiveBaseName.IsEmpty() || m_subRepositories.GetCount() == 0)
        return nullptr;
    for (unsigned int i = 1; i <= m_subRepositories.GetCount(); ++i)
    {
        CRepositoryObj* obj = m_subRepositories.FetchRepositoryObjAt(i);
        if (obj != nullptr && obj->m_archiveBaseName.Compare(archiveBaseName, true) == 0 &&
            (obj->IsNewDBRecordID() || obj->m_nBranchID != kGlobalRepositoryListBranch))
        {
            if (index != nullptr)
                *index = i;
            return obj;
        }
    }
    return nullptr;
}

const CRepositoryObj* CRepositoryObj::FindConstRepositoryObjUsingArchiveBaseName(const CKRString& archiveBaseName) const
{
    if (m_archiveBaseName.Compare(archiveBaseName, true) == 0)
        return this;
    LList queue;
    const CRepositoryObj* root = GetRoot();
    queue.InsertItemsAt(1, LArray::kLastIndex, &root);
    // Searches the whole tree level by level from the root, not just below this node. The queue
    // grows inside the loop, so the count must be read anew on each pass.
    for (unsigned int i = 1; i <= queue.GetCount(); ++i)
    {
        const CRepositoryObj* node = nullptr;
        queue.FetchItemAt(i, &node);
        if (node == nullptr)
            continue;
        if (node->m_archiveBaseName.Compare(archiveBaseName, true) == 0)
            return node;
        const unsigned int subs = node->m_subRepositories.GetCount();
        if (subs > 0)
            queue.AdjustAllocation(subs < 100 ? 100 : subs);
        for (unsigned int s = 1; s <= subs; ++s)
        {
            const CRepositoryObj* sub = node->m_subRepositories.FetchRepositoryObjAt(s);
            queue.InsertItemsAt(1, LArray::kLastIndex, &sub);
        }
    }
    return nullptr;
}

// Values flow from the top down: this node takes the parent's branch and case flag before
// LinkChildren passes them on, and its other flags stay. Both child lists get the same case
// setting, because they compare names by their own byte. With a null parent the node keeps its
// values.
void CRepositoryObj::UpdateChildrensParentPointers(CRepositoryObj* parent)
{
    m_pParent = parent;
    if (parent != nullptr)
    {
        m_nBranchID = parent->m_nBranchID;
        m_nFlags = parent->IsCaseSensitive() ? (m_nFlags | kCaseSensitive) : (m_nFlags & ~kCaseSensitive);
        const uint8_t caseSensitive = IsCaseSensitive() ? 1 : 0;
        m_files.m_bCaseSensitive = caseSensitive;
        m_subRepositories.m_bCaseSensitive = caseSensitive;
    }
    LinkChildren();
}

void CRepositoryObj::LinkChildren()
{
    for (unsigned int i = 1; i <= m_files.GetCount(); ++i)
        if (CRepositoryFile* file = m_files.FetchRepositoryFileAt(i))
            file->m_pParent = this;
    for (unsigned int i = 1; i <= m_subRepositories.GetCount(); ++i)
        if (CRepositoryObj* obj = m_subRepositories.FetchRepositoryObjAt(i))
            obj->UpdateChildrensParentPointers(this);
}

void CRepositoryObj::SetEventList(CSCMEventList* events)
{
    // Without this test, setting the list the node already holds would delete it and keep the
    // dangling pointer.
    if (events == m_pEventList)
        return;
    delete m_pEventList;
    m_pEventList = events;
}

// Goes up while a node inherits. A root marked as inheriting has nobody to ask and gives its own
// settings. The reference points into the node found, so it lasts only as long as that node.
const CSCMKRProRepositoryIntegration& CRepositoryObj::GetKRProIntegrationSettings() const
{
    const CRepositoryObj* node = this;
    while (node->m_nUseParentIntegration != 0 && node->m_pParent != nullptr)
        node = node->m_pParent;
    return node->m_integration;
}

// Folds the result into one number: 0 for no workflow and 0xFFFFFFFB for the default.
unsigned int CRepositoryObj::GetWorkflowID() const
{
    unsigned int id = 0;
    GetWorkflowSettingsRecursively(id);
    return id;
}

// Kind 1 inherits: a node of kind 1 under a parent of kind 2 with ID 7 gives id 7 and returns 2.
// If the root is reached and is still of kind 1, the default applies and 1 is returned.
int CRepositoryObj::GetWorkflowSettingsRecursively(unsigned int& id) const
{
    const CRepositoryObj* node = this;
    while (node->m_nWorkflowKind == 1 && node->m_pParent != nullptr)
        node = node->m_pParent;
    switch (node->m_nWorkflowKind)
    {
    case 2: id = node->m_nWorkflowID; return 2;
    case 1: id = kWorkflowDefault; return 1;
    default: id = 0; return 0;
    }
}

// --------------------------------------------------------- CRepositoryObjStub

void CRepositoryObjStub::CopyFrom(const CRepositoryObj& node)
{
    if (&node == this)
        return;
    m_nDBRecordID = node.m_nDBRecordID;
    m_bRequiresDbSave = node.m_bRequiresDbSave;
    m_bMarkedForDeletion = node.m_bMarkedForDeletion;
    m_name = node.m_name;
    m_nBranchID = node.m_nBranchID;
    m_comment = node.m_comment;
    m_comment.TruncateAfterChar(kCommentLimitForStub);
    m_nFlags = node.m_nFlags;
    // The files go through their stored form, so the stub owns copies of its own and does not
    // share them with node.
    SCMRecord::RoundTrip([&](CKRReqBuffer& b) { node.m_files.WriteToReqBuffer(b); },
                         [&](CKRReqBuffer& b) { m_files.ReadFromReqBuffer(b); });
    m_nUseParentIntegration = node.m_nUseParentIntegration;
    // Takes the settings after inheritance. The stub has no parent to ask, so a later query on it
    // stops at this member and still gives the right ones, even with the inherit mark copied
    // above.
    m_integration = node.GetKRProIntegrationSettings();
    m_archiveBaseName = node.m_archiveBaseName;
    m_renameDate = node.m_renameDate;
    m_nWorkflowKind = node.m_nWorkflowKind;
    m_nWorkflowID = node.m_nWorkflowID;
    m_subRepositories.EmptyListAndDeleteContents();
    m_subRepositories.m_bCaseSensitive = node.IsCaseSensitive() ? 1 : 0;
    for (unsigned int i = 1; i <= node.m_subRepositories.GetCount(); ++i)
    {
        const CRepositoryObj* sub = node.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        // A sub repository carries over only its name and deletion mark, which keeps the stub one
        // level deep. Appending keeps the order of the source list.
        auto* bare = new CRepositoryObj;
        bare->m_name = sub->m_name;
        bare->m_bMarkedForDeletion = sub->m_bMarkedForDeletion;
        if (!m_subRepositories.AppendRepositoryObj(bare))
            delete bare;
    }
    // Files read back from a buffer have no parent yet, and their path functions need one.
    for (unsigned int i = 1; i <= m_files.GetCount(); ++i)
        m_files.FetchRepositoryFileAt(i)->m_pParent = this;
}

CRepositoryObjStub* CRepositoryObjStub::Clone() const
{
    // A stub has no parent, so its stored form is read back as a root and
    // comes back linked.
    return SCMRecord::CloneMembers(*this);
}

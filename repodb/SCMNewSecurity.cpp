/*
 * Decides whether a command is allowed on a repository path in a branch, and moves the records
 * behind that decision to and from a request buffer. CSCMNewSecurity adds a list of group records
 * to the base command set; CanUserDo picks a record by path, maps the branch, then walks from the
 * path up through its parents. Each record owns its items through pointer lists and finds them
 * through an index of list positions, which must be kept in step with the list. Every read
 * function takes fields in the order its write counterpart emits them.
 */
#include "SCMNewSecurity.h"

#include "KRReqBuffer.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMSecurityGroup.h"

#include <memory>

namespace
{

// Command that makes a path without explicit items visible.
constexpr unsigned int kRepoListVisibleCmd = 43;
// Permission bit that lets the user see a repository.
constexpr unsigned int kViewRepositoryBit = 0x1;

// The path's bytes with every upper-case letter lowered.
std::string Lowered(const CKRString& path)
{
    // Both the index keys and the searched paths are lowered here, which is what makes the lookups
    // ignore case. Working on a copy leaves the caller's path as it was.
    CKRString lowered = path;
    lowered.MakeLower();
    return std::string(lowered.GetSafeStringPtr(), lowered.GetLength());
}

// The path up to its last '/'; false (path unchanged) when it has none.
bool CutAtLastSlash(std::string& path)
{
    // Drives the parent walks below: "a/b/c" becomes "a/b", then "a", and then the function
    // returns false and ends the loop.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    path.resize(slash);
    return true;
}

// Reads one stored item; only a group security record can fail.
bool ReadItem(CGroupSecurity& record, CKRReqBuffer& buffer)
{
    return record.ReadMembersFromReqBuffer(buffer);
}

// Gives readers that return nothing the same bool result. For a CGroupSecurity the plain overload
// above is preferred to this template, so its failure is not lost.
template <class T>
bool ReadItem(T& item, CKRReqBuffer& buffer)
{
    item.ReadMembersFromReqBuffer(buffer);
    return true;
}

// Reads a u32 count, checks it against the bytes left (minBytes per item),
// then appends that many items to list; false at the first failure.
template <class T>
bool ReadOwnedItems(CKRReqBuffer& buffer, LList& list, uint32_t minBytes)
{
    const uint32_t count = records::ReadU32(buffer);
    // The count comes from the buffer, so it is checked before it sizes an allocation. With
    // minBytes 8, a count of 1000 needs 8000 remaining bytes.
    if (!buffer.CheckCountFits(count, minBytes))
        return false;
    if (count > 0)
        list.AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto item = std::make_unique<T>();
        // Until the append succeeds the unique_ptr owns the item and deletes it on failure. Items
        // appended before that stay in the list.
        if (!ReadItem(*item, buffer) || !AppendPointer(list, item.get()))
            return false;
        // From here on the list owns the item.
        item.release();
    }
    return true;
}

// u32 count of the items present, then each item.
template <class T>
void WriteOwnedItems(const LList& list, CKRReqBuffer& buffer)
{
    // Empty slots are not written, so they must be left out of the count as well, or the reader
    // would expect too many items. A list of item, null, item is written as 2 followed by two
    // items.
    unsigned int present = 0;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        present += records::ItemAt<T>(list, i) != nullptr ? 1 : 0;
    buffer += present;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const T* item = records::ItemAt<T>(list, i))
            item->WriteMembersToReqBuffer(buffer);
}

} // namespace

// ---------------------------------------------------------------------------
// CInheritedItem, CBranchSecurity

CGroupSecurity::CInheritedItem::CInheritedItem(uint32_t branchID, uint32_t followedBranchID)
    : m_nBranchID(branchID), m_nFollowedBranchID(followedBranchID)
{
}

// The followed branch goes first, the reverse of the constructor's argument order; the read
// function below relies on this.
void CGroupSecurity::CInheritedItem::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nFollowedBranchID);
    buffer += static_cast<unsigned int>(m_nBranchID);
}

void CGroupSecurity::CInheritedItem::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nFollowedBranchID = records::ReadU32(buffer);
    m_nBranchID = records::ReadU32(buffer);
}

CGroupSecurity::CBranchSecurity::CBranchSecurity(const CKRString& path, uint32_t branchID,
                                                 const CPermissions& permissions)
    : m_strRepositoryPath(path), m_nBranchID(branchID), m_permissions(permissions)
{
}

// The path, the branch id and the permissions must stay in this order, which the read function
// repeats.
void CGroupSecurity::CBranchSecurity::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strRepositoryPath;
    buffer += static_cast<unsigned int>(m_nBranchID);
    m_permissions.WriteMembersToReqBuffer(buffer);
}

void CGroupSecurity::CBranchSecurity::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strRepositoryPath);
    m_nBranchID = records::ReadU32(buffer);
    m_permissions.ReadMembersFromReqBuffer(buffer);
}

// ---------------------------------------------------------------------------
// CGroupSecurity

CGroupSecurity::CGroupSecurity() : m_aBranchesUsingDefaults(4)
{
}

// The lists hold plain pointers, so the items have to be deleted explicitly.
CGroupSecurity::~CGroupSecurity()
{
    EmptyListsAndDeleteContents();
}

// Returns the record to having no branches and no items; the base repository name is kept.
void CGroupSecurity::EmptyListsAndDeleteContents()
{
    m_aBranchesUsingDefaults.Clear();
    records::DeleteAllItems<CInheritedItem>(m_inheritedItems);
    records::DeleteAllItems<CBranchSecurity>(m_securityItems);
    // The index holds positions in the list just emptied, so it has to go along with the items.
    m_itemIndex.clear();
}

// Builds the lookup key from the branch id as four bytes, lowest first, followed by the path.
// Branch 258 (0x102) gives the bytes 2, 1, 0, 0. The fixed width means two different pairs of
// branch and path cannot form the same key, without any separator.
std::string CGroupSecurity::IndexKey(uint32_t branchID, const std::string& loweredPath)
{
    std::string key(4, '\0');
    for (int i = 0; i < 4; ++i)
        key[i] = static_cast<char>(branchID >> (8 * i));
    return key + loweredPath;
}

// Enters the item at a one-based position. If an item with the same branch and path is already
// indexed, the later one replaces it for lookups, though both remain in the list.
void CGroupSecurity::IndexItemAt(unsigned int index)
{
    if (const CBranchSecurity* item = FetchSecurityItemAt(index))
        m_itemIndex[IndexKey(item->m_nBranchID, Lowered(item->m_strRepositoryPath))] = index;
}

// Looks up one path level without trying its parents. The path must already be lowered, as the
// keys are. The index stores positions, so it stays valid only while items are appended and not
// moved or removed singly.
const CGroupSecurity::CBranchSecurity* CGroupSecurity::FindExact(uint32_t branchID,
                                                                 const std::string& loweredPath) const
{
    const auto found = m_itemIndex.find(IndexKey(branchID, loweredPath));
    return found == m_itemIndex.end() ? nullptr : FetchSecurityItemAt(found->second);
}

// Records that branchID takes its security from followedBranchID. If the append fails, the new
// item is deleted and the result is false.
bool CGroupSecurity::AddInheritanceRelationship(unsigned int branchID, unsigned int followedBranchID)
{
    auto item = std::make_unique<CInheritedItem>(branchID, followedBranchID);
    if (!AppendPointer(m_inheritedItems, item.get()))
        return false;
    item.release();
    return true;
}

// On true the record owns the item and will delete it; on false ownership stays with the caller.
// The const is cast away only because the list stores plain non-const pointers.
bool CGroupSecurity::AddSecurityItem(const CBranchSecurity* item)
{
    if (item == nullptr || !AppendPointer(m_securityItems, const_cast<CBranchSecurity*>(item)))
        return false;
    // The item was appended at the end, so the count is its one-based position.
    IndexItemAt(m_securityItems.GetCount());
    return true;
}

// An int thrown by the insert is turned into a false result, so callers need to check only the
// return value. Ids already present are not filtered out.
bool CGroupSecurity::AddBranchUsingDefaults(unsigned int branchID)
{
    const uint32_t id = branchID;
    try
    {
        return m_aBranchesUsingDefaults.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id) != 0;
    }
    catch (int)
    {
        return false;
    }
}

bool CGroupSecurity::IsBranchUsingDefaults(unsigned int branchID) const
{
    return ContainsId(m_aBranchesUsingDefaults, branchID);
}

// Returns the branch that the given one follows, or 0xFFFFFFFF if it follows none. The first match
// in list order wins, and only one step is taken: if 5 follows 3 and 3 follows 1, asking for 5
// gives 3.
unsigned int CGroupSecurity::GetBranchIDForBranchInheriting(unsigned int branchID) const
{
    for (unsigned int i = 1; i <= m_inheritedItems.GetCount(); ++i)
    {
        const CInheritedItem* item = FetchInheritedItemAt(i);
        if (item != nullptr && item->m_nBranchID == branchID)
            return item->m_nFollowedBranchID;
    }
    return 0xFFFFFFFF;
}

// Returns only an item set on exactly this path; FindSecurityForBranchRepo also accepts one set on
// a parent.
const CGroupSecurity::CBranchSecurity* CGroupSecurity::GetSecurityForBranchRepo(unsigned int branchID,
                                                                                const CKRString& path) const
{
    return FindExact(branchID, Lowered(path));
}

// Returns the nearest item at or above the path. For "Main/Src/UI" it tries "main/src/ui",
// "main/src" and "main" in turn, so an item on a deeper level overrides one on a parent.
const CGroupSecurity::CBranchSecurity* CGroupSecurity::FindSecurityForBranchRepo(unsigned int branchID,
                                                                                 const CKRString& path) const
{
    std::string level = Lowered(path);
    do
    {
        if (const CBranchSecurity* item = FindExact(branchID, level))
            return item;
    } while (CutAtLastSlash(level));
    return nullptr;
}

// Checks every level from the path up to its root. One explicit item without the view bit hides
// the path, even if deeper levels allow it. If no level has an item, command 43 in the given
// command set decides.
bool CGroupSecurity::CanUserSeeAllReposLeadingToThisRepo(const CKRString& path, unsigned int branchID,
                                                         const CSCMSecurity& commands) const
{
    bool explicitItemSeen = false;
    std::string level = Lowered(path);
    do
    {
        if (const CBranchSecurity* item = FindExact(branchID, level))
        {
            if (!item->m_permissions.CanUserDo(kViewRepositoryBit))
                return false;
            // One explicit item that grants the view is enough to make the command set irrelevant;
            // levels without an item do not count against the path.
            explicitItemSeen = true;
        }
    } while (CutAtLastSlash(level));
    return explicitItemSeen || commands.CanUserDo(kRepoListVisibleCmd);
}

const CGroupSecurity::CInheritedItem* CGroupSecurity::FetchInheritedItemAt(unsigned int index) const
{
    return records::ItemAt<CInheritedItem>(m_inheritedItems, index);
}

const CGroupSecurity::CBranchSecurity* CGroupSecurity::FetchSecurityItemAt(unsigned int index) const
{
    return records::ItemAt<CBranchSecurity>(m_securityItems, index);
}

// Layout: base name, count and ids of the branches using defaults, inheritance items, security
// items. The index is not written, since reading rebuilds it.
void CGroupSecurity::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strBaseRepositoryName;
    buffer += static_cast<unsigned int>(m_aBranchesUsingDefaults.GetCount());
    for (unsigned int i = 1; i <= m_aBranchesUsingDefaults.GetCount(); ++i)
        buffer += static_cast<unsigned int>(FetchIdAt(m_aBranchesUsingDefaults, i));
    WriteOwnedItems<CInheritedItem>(m_inheritedItems, buffer);
    WriteOwnedItems<CBranchSecurity>(m_securityItems, buffer);
}

// Replaces the record's content. On false it may hold whatever was read before the failure.
bool CGroupSecurity::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListsAndDeleteContents();
    buffer.GetDetail(m_strBaseRepositoryName);
    const uint32_t count = records::ReadU32(buffer);
    // Each branch id takes 4 bytes, so a count beyond the remaining data is refused before any
    // space is reserved.
    if (!buffer.CheckCountFits(count, 4))
        return false;
    if (count > 0)
        m_aBranchesUsingDefaults.AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!AddBranchUsingDefaults(records::ReadU32(buffer)))
            return false;
    const bool read = ReadOwnedItems<CInheritedItem>(buffer, m_inheritedItems, CInheritedItem::kFormBytes) &&
                      ReadOwnedItems<CBranchSecurity>(buffer, m_securityItems, CBranchSecurity::kMinFormBytes);
    // ReadOwnedItems appends straight to the list and bypasses AddSecurityItem, so the index is
    // filled here. This also runs after a failed read, so that the items that did arrive can be
    // found.
    for (unsigned int i = 1; i <= m_securityItems.GetCount(); ++i)
        IndexItemAt(i);
    return read;
}

// ---------------------------------------------------------------------------
// CGroupSecurityList

CGroupSecurityList::CGroupSecurityList() = default;

CGroupSecurityList::~CGroupSecurityList()
{
    EmptyListAndDeleteContents();
}

void CGroupSecurityList::EmptyListAndDeleteContents()
{
    records::RemoveAndDeleteMatching<CGroupSecurity>(*this, [](const CGroupSecurity&) { return true; });
    // Drops any slots still left in the list after the records have been deleted.
    RemoveItemsAt(GetCount(), 1);
}

// On true the list owns the record and will delete it; on false, including for null, it has not
// taken it.
bool CGroupSecurityList::AddGroupSecurity(CGroupSecurity* record)
{
    return record != nullptr && AppendPointer(*this, record);
}

CGroupSecurity* CGroupSecurityList::FetchGroupSecurityAt(unsigned int index) const
{
    return records::ItemAt<CGroupSecurity>(*this, index);
}

// Finds the record whose base name equals the path or its leading components, ignoring case. The
// path must use '/' and have no leading slash, as CanUserDo prepares it. The search runs from the
// end, so the last of several matching records wins.
const CGroupSecurity* CGroupSecurityList::GetSecurityForBaseRepo(const CKRString& path) const
{
    const unsigned int pathLength = path.GetLength();
    const char* bytes = path.GetSafeStringPtr();
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        const CGroupSecurity* record = FetchGroupSecurityAt(i);
        if (record == nullptr)
            continue;
        const unsigned int nameLength = record->m_strBaseRepositoryName.GetLength();
        // A shorter name must end at a slash in the path. "Main" fits "Main/src", but not
        // "Mainline/src", where the byte after the name is 'l'.
        if (nameLength > pathLength || (nameLength < pathLength && bytes[nameLength] != '/'))
            continue;
        if (CKRString::fromUTF8(bytes, nameLength).Compare(record->m_strBaseRepositoryName, true) == 0)
            return record;
    }
    return nullptr;
}

void CGroupSecurityList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    WriteOwnedItems<CGroupSecurity>(*this, buffer);
}

// The old records are deleted first, so the list holds only what came from the buffer, even when
// reading stops early.
bool CGroupSecurityList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    return ReadOwnedItems<CGroupSecurity>(buffer, *this, CGroupSecurity::kMinFormBytes);
}

// ---------------------------------------------------------------------------
// CSCMNewSecurity

CSCMNewSecurity::CSCMNewSecurity() = default;

CSCMNewSecurity::~CSCMNewSecurity() = default;

// The base part comes first in the buffer, then the group records, just as the write function puts
// them.
void CSCMNewSecurity::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMSecurity::ReadMembersFromReqBuffer(buffer);
    m_groupSecurity.ReadMembersFromReqBuffer(buffer);
}

void CSCMNewSecurity::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMSecurity::WriteMembersToReqBuffer(buffer);
    m_groupSecurity.WriteMembersToReqBuffer(buffer);
}

void CSCMNewSecurity::SetSuperuserSecurity()
{
    // The base clears through ClearAllEnabledCmds, which drops the records.
    CSCMSecurity::SetSuperuserSecurity();
}

// Commands and path records are cleared together, so that no path rule outlives the command set it
// was granted with.
void CSCMNewSecurity::ClearAllEnabledCmds()
{
    CSCMSecurity::ClearAllEnabledCmds();
    m_groupSecurity.EmptyListAndDeleteContents();
}

// The path is normalised ('\' to '/', outer slashes cut) and decided in the
// record of its mainline: the branch maps onto the branch whose overrides
// govern it (the defaults, the followed branch, or itself); the whole path
// must be visible there; command 43 needs nothing more; any other command
// needs its permission bits (all 14 for a command without a file
// permission) in the nearest explicit item on the path, or, without one, in
// the command set.
bool CSCMNewSecurity::CanUserDo(const CKRString& repositoryPath, unsigned int branchID, unsigned int commandID) const
{
    // Record and item lookups compare text with '/' as the separator, so "\Main\src" must first
    // become "Main/src". The work is done on a copy.
    CKRString path = repositoryPath;
    path.ReplaceChar('\\', '/');
    path.TrimLeftAscii("/");
    path.TrimRightAscii("/");

    const CGroupSecurity* record = m_groupSecurity.GetSecurityForBaseRepo(path);
    // Without a record for the mainline the answer is no, even if the command set contains the
    // command.
    if (record == nullptr)
        return false;
    unsigned int governing = branchID;
    // 0xFFFFFFFE is the branch id under which the default items are looked up. This test comes
    // first, so a branch listed as using defaults ignores any inheritance entry.
    if (record->IsBranchUsingDefaults(branchID))
        governing = 0xFFFFFFFE;
    else if (const unsigned int followed = record->GetBranchIDForBranchInheriting(branchID); followed != 0xFFFFFFFF)
        governing = followed;
    // 0xFFFFFFFF means "no branch" and can get here only as the caller's own branchID, because a
    // followed value of that kind is not taken over.
    if (governing == 0xFFFFFFFF)
        return false;
    // Visibility is judged in the governing branch, not the requested one, so it uses the same
    // items as the permission check below.
    if (!record->CanUserSeeAllReposLeadingToThisRepo(path, governing, *this))
        return false;
    if (commandID == kRepoListVisibleCmd)
        return true;
    const unsigned int needed = CPermissions::ConvertSCMPermToCPerms(commandID);
    // The nearest explicit item has the last word: if it denies, the command set is not consulted.
    if (const CGroupSecurity::CBranchSecurity* item = record->FindSecurityForBranchRepo(governing, path))
        return item->m_permissions.CanUserDo(needed);
    return CSCMSecurity::CanUserDo(commandID);
}

// The caller owns the returned object. The unique_ptr holds it during the copy, so an exception
// there does not leak it.
CSCMNewSecurity* CSCMNewSecurity::Clone() const
{
    auto copy = std::make_unique<CSCMNewSecurity>();
    copy->CopyFrom(*this);
    return copy.release();
}

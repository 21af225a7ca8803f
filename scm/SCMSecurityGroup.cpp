/*
 * Keeps security groups as two arrays of ids, users and commands, and moves them to and from
 * request buffers in a fixed member order that writer and reader must share. A detail adds a list
 * of overrides after the group part, so the plain group's reader and writer run first. The
 * override list and the branch list store bare pointers: an item belongs to the list once
 * AppendPointer succeeds, and their destructors delete what is left. Removing an override has two
 * stages, because one that came from the store stays behind as a marked entry. Positions are
 * 1-based throughout, which leaves 0 free to mean "not found".
 */
#include "SCMSecurityGroup.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

#include <cstring>
#include <memory>

namespace
{

using CSecurityOverride = CSCMSecurityGroupDetail::CSecurityOverride;
using CSecurityOverrideList = CSCMSecurityGroupDetail::CSecurityOverrideList;

// Unchecked downcast for CompareItemsBy; it holds only for items that really are groups, or
// details, which derive from them.
CSCMSecurityGroup* AsGroup(CItemToTrack* item)
{
    return static_cast<CSCMSecurityGroup*>(item);
}

// Ignores letter case but not slash style: "Main/src" equals "main/SRC" but neither "Main\src" nor
// "Main/src/". Paths have to be in the same normalised form before they are compared.
bool SamePath(const CKRString& a, const CKRString& b)
{
    return a.Compare(b, true) == 0;
}

// Backslashes become slashes, then leading and trailing slashes are cut.
void NormalisePath(CKRString& path)
{
    // The replacement comes first so that the trims also catch outer backslashes: "\Main\src\"
    // becomes "/Main/src/", then "Main/src". A path of slashes alone ends up empty.
    path.ReplaceChar('\\', '/');
    path.TrimLeftAscii("/");
    path.TrimRightAscii("/");
}

// The path up to, not including, its first slash (the whole path without one).
CKRString FirstComponent(const CKRString& path)
{
    // "Main/src" has its slash at offset 4, so Left(4) gives "Main". A leading slash gives an
    // empty component, which matches no repository name, so paths need NormalisePath first.
    const int slash = path.Find(CKRString("/"));
    return slash < 0 ? path : path.Left(slash);
}

} // namespace

uint32_t FetchIdAt(const LArray& ids, unsigned int index)
{
    // Eight bytes of room admit items wider than an id; size then limits the loop below to the
    // bytes an item really has.
    unsigned char raw[8] = {};
    unsigned int size = sizeof raw;
    if (!ids.FetchItemAt(index, raw, size))
        return 0;
    // Bytes are joined by shifting, independent of the machine's byte order: a 2-byte item 0x34,
    // 0x12 gives 0x1234, with the upper half left 0. A result of 0 can be a stored id or an
    // invalid index, so callers that must tell them apart check the index against GetCount.
    uint32_t value = 0;
    for (unsigned int i = 0; i < size && i < 4; ++i)
        value |= static_cast<uint32_t>(raw[i]) << (8 * i);
    return value;
}

bool ContainsId(const LArray& ids, uint32_t id)
{
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
        if (FetchIdAt(ids, i) == id)
            return true;
    return false;
}

void ReadIdArrayFromReqBuffer(CKRReqBuffer& buffer, CAdvDynamicArray& ids)
{
    // The stored form goes into a scratch array first. If the read throws, ids has not been
    // touched yet, because Clear comes only afterwards.
    CAdvDynamicArray stored(4);
    stored.ReadFromReqBuffer(buffer);
    ids.Clear();
    if (stored.GetCount() > 0)
        ids.AdjustAllocation(stored.GetCount());
    // Every insertion leaves the array marked unsorted.
    for (unsigned int i = 1; i <= stored.GetCount(); ++i)
    {
        // Going through FetchIdAt brings items of another stored width to 4 bytes, which the
        // lookup in AddIdOnce relies on.
        const uint32_t id = FetchIdAt(stored, i);
        ids.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
    }
}

// Turns an int thrown by the insertion into false, so callers have one failure path. On false the
// list has not taken the item and the caller must still free or keep it.
bool AppendPointer(LList& list, void* item)
{
    try
    {
        // The address of the parameter is passed, so what gets stored is the pointer itself and
        // not bytes of the object it points to.
        return list.InsertItemsAt(1, LArray::kLastIndex, &item) != 0;
    }
    catch (int)
    {
        return false;
    }
}

// ---------------------------------------------------------------------------
// CSCMSecurityGroup

CSCMSecurityGroup::CSCMSecurityGroup() : CItemToTrack(0), m_aUserIDs(4), m_aCommandIDs(4)
{
}

CSCMSecurityGroup::~CSCMSecurityGroup() = default;

// Both id arrays have the same form, so swapping them here without the same change in the reader
// would turn users into commands with no read error.
void CSCMSecurityGroup::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += m_strSecondText;
    buffer += m_strThirdText;
    m_aCommandIDs.WriteToReqBuffer(buffer);
    m_aUserIDs.WriteToReqBuffer(buffer);
}

void CSCMSecurityGroup::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strSecondText);
    buffer.GetDetail(m_strThirdText);
    ReadIdArrayFromReqBuffer(buffer, m_aCommandIDs);
    ReadIdArrayFromReqBuffer(buffer, m_aUserIDs);
}

CItemToTrack* CSCMSecurityGroup::CloneItemToTrack() const
{
    return SCMRecord::CloneMembers(*this);
}

const char* CSCMSecurityGroup::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strName;
    return descriptor.GetSafeStringPtr();
}

// The qualified names switch off virtual dispatch. With it, a detail as source would write
// overrides that a plain group does not read, and a detail as target would look for overrides that
// a plain group never wrote. A detail's own overrides therefore stay as they are.
void CSCMSecurityGroup::CopyFrom(const CSCMSecurityGroup& other)
{
    if (&other == this)
        return;
    // Only the group part, even when either object is a detail.
    SCMRecord::RoundTrip([&other](CKRReqBuffer& b) { other.CSCMSecurityGroup::WriteMembersToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { CSCMSecurityGroup::ReadMembersFromReqBuffer(b); });
}

unsigned int AddIdOnce(CAdvDynamicArray& ids, uint32_t id)
{
    // The search key is 4 bytes wide, matching the item size both arrays are constructed with. A
    // result of 0 means absent, since positions start at 1.
    const unsigned int index = ids.FetchIndexOf(&id, sizeof id);
    if (index != 0)
        return index;
    return ids.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
}

// Stops after one removal, so the shift of later items does not disturb the loop. Removing 5 from
// 5, 7, 5 leaves 7, 5.
bool RemoveFirstId(CAdvDynamicArray& ids, uint32_t id)
{
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
    {
        if (FetchIdAt(ids, i) == id)
        {
            // The arguments are the number of items, then the position.
            ids.RemoveItemsAt(1, i);
            return true;
        }
    }
    return false;
}

unsigned int CSCMSecurityGroup::AddUser(unsigned int userID)
{
    return AddIdOnce(m_aUserIDs, userID);
}

unsigned int CSCMSecurityGroup::AddPermission(unsigned int commandID)
{
    return AddIdOnce(m_aCommandIDs, commandID);
}

bool CSCMSecurityGroup::RemoveUser(unsigned int userID)
{
    return RemoveFirstId(m_aUserIDs, userID);
}

bool CSCMSecurityGroup::RemovePermission(unsigned int commandID)
{
    return RemoveFirstId(m_aCommandIDs, commandID);
}

void CSCMSecurityGroup::RemoveAllUsers()
{
    m_aUserIDs.Clear();
}

void CSCMSecurityGroup::RemoveAllPermissions()
{
    m_aCommandIDs.Clear();
}

// Ids the group already has are left in place by AddIdOnce, so overlapping sets can be added one
// after another without creating duplicates.
void CSCMSecurityGroup::AddPermissions(const CAdvDynamicArray& ids)
{
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
        AddPermission(FetchIdAt(ids, i));
}

// Ids the group lacks are passed over. An id listed twice in ids takes out up to two occurrences.
void CSCMSecurityGroup::RemovePermissions(const CAdvDynamicArray& ids)
{
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
        RemovePermission(FetchIdAt(ids, i));
}

// ---------------------------------------------------------------------------
// CSecurityOverride

CSecurityOverride::CSecurityOverride() : m_bStored(0), m_bRemoved(0), m_nBranchID(0xFFFFFFFF), m_nPermissions(0)
{
}

// The permissions are kept as given; the 14-bit mask is applied only when an override is read from
// a buffer.
CSecurityOverride::CSecurityOverride(bool stored, bool removed, unsigned int branchID,
                                     const CKRString& repositoryPath, unsigned int permissions)
    : m_bStored(stored ? 1 : 0), m_bRemoved(removed ? 1 : 0), m_nBranchID(branchID),
      m_strRepositoryPath(repositoryPath), m_nPermissions(permissions)
{
}

CSecurityOverride::~CSecurityOverride() = default;

void CSecurityOverride::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Any non-zero byte is reduced to 1, so a stored 7 is written back as 1.
    m_bStored = records::ReadU8(buffer) != 0 ? 1 : 0;
    m_bRemoved = records::ReadU8(buffer) != 0 ? 1 : 0;
    m_nBranchID = records::ReadU32(buffer);
    buffer.GetDetail(m_strRepositoryPath);
    // Keeps bits 0 to 13: 0x12345 is read as 0x2345.
    m_nPermissions = records::ReadU32(buffer) & 0x3FFF;
}

void CSecurityOverride::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The casts fix the width each value takes in the buffer. With an empty path the form is 1 + 1
    // + 4 + 4 + 4 = 14 bytes, the kMinFormBytes that the list reader checks against.
    buffer += static_cast<unsigned char>(m_bStored);
    buffer += static_cast<unsigned char>(m_bRemoved);
    buffer += static_cast<unsigned int>(m_nBranchID);
    buffer += m_strRepositoryPath;
    buffer += static_cast<unsigned int>(m_nPermissions);
}

// ---------------------------------------------------------------------------
// CSecurityOverrideList

CSecurityOverrideList::CSecurityOverrideList() = default;

// The list holds plain pointers, so the overrides have to be deleted here, while their type is
// still known.
CSecurityOverrideList::~CSecurityOverrideList()
{
    EmptyListAndDeleteContents();
}

CSecurityOverride* CSecurityOverrideList::FetchOverrideAt(unsigned int index) const
{
    return records::ItemAt<CSecurityOverride>(*this, index);
}

const CSecurityOverride* CSecurityOverrideList::GetOverride(unsigned int branchID, const CKRString& path,
                                                            bool removed) const
{
    // Casting const away is sound because the lookup changes nothing in the list; the result goes
    // back out as const.
    return const_cast<CSecurityOverrideList*>(this)->GetOverrideNonConst(branchID, path, removed, nullptr);
}

CSecurityOverride* CSecurityOverrideList::GetOverrideNonConst(unsigned int branchID, const CKRString& path,
                                                              bool removed, unsigned int* index)
{
    // Cleared before the search, so a miss leaves 0 and not an old position.
    if (index != nullptr)
        *index = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CSecurityOverride* item = FetchOverrideAt(i);
        // The removed flag is part of the key. A marked entry and a live one can exist for the
        // same branch and path, and the caller chooses which of them it wants.
        if (item != nullptr && item->m_nBranchID == branchID && (item->m_bRemoved != 0) == removed &&
            SamePath(item->m_strRepositoryPath, path))
        {
            if (index != nullptr)
                *index = i;
            return item;
        }
    }
    return nullptr;
}

bool CSecurityOverrideList::AddOverride(const CSecurityOverride* item)
{
    // Only live overrides count as duplicates. After a stored override for branch 3 and "Main" was
    // marked removed, a new one for the same pair is accepted and the list holds both.
    if (item == nullptr || GetOverride(item->m_nBranchID, item->m_strRepositoryPath, false) != nullptr)
        return false;
    return AppendPointer(*this, const_cast<CSecurityOverride*>(item));
}

void CSecurityOverrideList::RemoveOverride(unsigned int branchID, const CKRString& path)
{
    unsigned int index = 0;
    CSecurityOverride* item = GetOverrideNonConst(branchID, path, false, &index);
    if (item == nullptr)
        return;
    // A stored override stays in the list, marked, so that its removal is still visible to whoever
    // updates the store. Lookups for live overrides no longer find it, so a second call does
    // nothing.
    if (item->m_bStored != 0)
    {
        item->m_bRemoved = 1;
        return;
    }
    // Only the pointer's slot goes here; the object is deleted separately, after the list has let
    // go of it.
    RemoveItemsAt(1, index);
    delete item;
}

// Stored overrides are deleted as well, without leaving a marked entry as RemoveOverride does.
void CSecurityOverrideList::RemoveItemsMatchingBranchID(unsigned int branchID)
{
    records::RemoveAndDeleteMatching<CSecurityOverride>(
        *this, [branchID](const CSecurityOverride& item) { return item.m_nBranchID == branchID; });
}

void CSecurityOverrideList::ClearIrrelevantItemsFromList()
{
    // Walks from the end so that a removal shifts only slots already visited. An empty list starts
    // at 0 and skips the loop.
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CSecurityOverride* item = FetchOverrideAt(i);
        // A removed override that was never stored has nothing to drop from the store, so it can
        // go. For a null slot the delete below has no effect.
        if (item == nullptr || (item->m_bRemoved != 0 && item->m_bStored == 0))
        {
            RemoveItemsAt(1, i);
            delete item;
            continue;
        }
        NormalisePath(item->m_strRepositoryPath);
    }
}

// An empty list is valid, a null slot is not. Run ClearIrrelevantItemsFromList first: a path such
// as "/" passes here as it stands, but is empty once normalised.
bool CSecurityOverrideList::IsListValid() const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSecurityOverride* item = FetchOverrideAt(i);
        if (item == nullptr || item->m_strRepositoryPath.IsEmpty())
            return false;
    }
    return true;
}

bool CSecurityOverrideList::MoveItemsMatchingGivenRepo(const CKRString& repositoryName,
                                                       CSecurityOverrideList& target)
{
    // Emptying the target would otherwise delete the very overrides that are to be moved.
    if (&target == this)
        return false;
    target.EmptyListAndDeleteContents();
    if (repositoryName.IsEmpty())
        return true;
    // Walking backwards keeps the remaining positions right after each removal, but reverses the
    // order in the target: moving A from A1, B1, A2 gives A2, A1 and leaves B1 here.
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CSecurityOverride* item = FetchOverrideAt(i);
        if (item == nullptr || !SamePath(FirstComponent(item->m_strRepositoryPath), repositoryName))
            continue;
        // Appended before it is removed, so a failure leaves the override owned by this list.
        // Those moved earlier stay in the target.
        if (!AppendPointer(target, item))
            return false;
        // Drops the slot without deleting the object, which the target now owns.
        RemoveItemsAt(1, i);
    }
    return true;
}

void CSecurityOverrideList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CSecurityOverride>(*this);
}

void CSecurityOverrideList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // Null slots are not written, so they must not be counted: three slots with one null give the
    // count 2. A count of 3 would make the reader take the following bytes for an override.
    unsigned int present = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        present += FetchOverrideAt(i) != nullptr ? 1 : 0;
    buffer += present;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CSecurityOverride* item = FetchOverrideAt(i))
            item->WriteMembersToReqBuffer(buffer);
}

bool CSecurityOverrideList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    const uint32_t count = records::ReadU32(buffer);
    // Checked before any allocation, so a damaged count cannot ask for huge storage. At 14 bytes
    // each, a count of 1000 needs at least 14000 bytes left.
    if (!buffer.CheckCountFits(count, CSecurityOverride::kMinFormBytes))
        return false;
    if (count > 0)
        AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The unique_ptr frees the override if reading it throws or the append fails. It is
        // released only once the list holds the pointer, so there is one owner at any time.
        // Overrides appended before a failure stay in the list.
        auto item = std::make_unique<CSecurityOverride>();
        item->ReadMembersFromReqBuffer(buffer);
        if (!AppendPointer(*this, item.get()))
            return false;
        item.release();
    }
    return true;
}

// ---------------------------------------------------------------------------
// CSCMSecurityGroupDetail

CSCMSecurityGroupDetail::CSCMSecurityGroupDetail() = default;

CSCMSecurityGroupDetail::~CSCMSecurityGroupDetail() = default;

void CSCMSecurityGroupDetail::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMSecurityGroup::WriteMembersToReqBuffer(buffer);
    m_overrides.WriteMembersToReqBuffer(buffer);
}

void CSCMSecurityGroupDetail::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMSecurityGroup::ReadMembersFromReqBuffer(buffer);
    // Has to come before the read, which appends; the overrides of an earlier state would
    // otherwise remain in front of the new ones.
    m_overrides.EmptyListAndDeleteContents();
    m_overrides.ReadMembersFromReqBuffer(buffer);
}

// Overridden so that the copy is made from the detail type and carries the overrides too.
CItemToTrack* CSCMSecurityGroupDetail::CloneItemToTrack() const
{
    return SCMRecord::CloneMembers(*this);
}

// ---------------------------------------------------------------------------
// CSCMBranchesWithSpecificSecurity

CSCMBranchesWithSpecificSecurity::CSCMBranchesWithSpecificSecurity() = default;

CSCMBranchesWithSpecificSecurity::~CSCMBranchesWithSpecificSecurity()
{
    EmptyListAndDeleteContents();
}

bool CSCMBranchesWithSpecificSecurity::AddRepoBranchItemWithSpecificSecurity(const CKRString& path,
                                                                            unsigned int branchID)
{
    // Held by the unique_ptr until the append succeeds, so a failed append frees the entry.
    auto item = std::make_unique<CRepoBranchItem>();
    item->m_strRepositoryPath = path;
    item->m_nBranchID = branchID;
    if (!AppendPointer(*this, item.get()))
        return false;
    item.release();
    return true;
}

bool CSCMBranchesWithSpecificSecurity::DoesBranchHaveSpecificSecuritySet(const CKRString& path,
                                                                        unsigned int branchID) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CRepoBranchItem* item = FetchItemAtIndex(i);
        // Slashes are compared as they stand, so the path asked for must be written the way it was
        // added.
        if (item != nullptr && item->m_nBranchID == branchID && SamePath(item->m_strRepositoryPath, path))
            return true;
    }
    return false;
}

const CSCMBranchesWithSpecificSecurity::CRepoBranchItem*
CSCMBranchesWithSpecificSecurity::FetchItemAtIndex(unsigned int index) const
{
    return records::ItemAt<CRepoBranchItem>(*this, index);
}

void CSCMBranchesWithSpecificSecurity::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // Counts only the entries that the loop below writes, so that the count and the data agree.
    unsigned int present = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        present += FetchItemAtIndex(i) != nullptr ? 1 : 0;
    buffer += present;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        if (const CRepoBranchItem* item = FetchItemAtIndex(i))
        {
            buffer += item->m_strRepositoryPath;
            buffer += static_cast<unsigned int>(item->m_nBranchID);
        }
    }
}

bool CSCMBranchesWithSpecificSecurity::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    const uint32_t count = records::ReadU32(buffer);
    // The smallest entry is 8 bytes: 4 for an empty path and 4 for the branch id.
    if (!buffer.CheckCountFits(count, 8))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        CKRString path;
        buffer.GetDetail(path);
        const uint32_t branchID = records::ReadU32(buffer);
        // A failure here leaves the entries read so far in the list.
        if (!AddRepoBranchItemWithSpecificSecurity(path, branchID))
            return false;
    }
    return true;
}

void CSCMBranchesWithSpecificSecurity::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CRepoBranchItem>(*this);
}

// ---------------------------------------------------------------------------
// CSCMSecurityGroupList

CSCMSecurityGroupList::CSCMSecurityGroupList() : CSCMRecordList(kEntitySecurityGroup)
{
}

bool CSCMSecurityGroupList::AddSCMSecurityGroupToList(CSCMSecurityGroup* group)
{
    return AppendRecord(group);
}

CSCMSecurityGroup* CSCMSecurityGroupList::FetchSCMSecurityGroupAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

// The name is assigned only after a match, so callers can preset a fallback text and ignore the
// result.
bool CSCMSecurityGroupList::GetGroupNameBasedonID(unsigned int recordID, CKRString& name) const
{
    const CSCMSecurityGroup* group =
        FindFirstRecord([recordID](const CSCMSecurityGroup& g) { return g.GetDBRecordID() == recordID; });
    if (group == nullptr)
        return false;
    name = group->m_strName;
    return true;
}

// With several groups of the same name the first in list order wins, so sorting the list can
// change the answer. On a miss recordID keeps its value.
bool CSCMSecurityGroupList::GetGroupIDBasedonName(const CKRString& name, unsigned int& recordID) const
{
    const CSCMSecurityGroup* group =
        FindFirstRecord([&name](const CSCMSecurityGroup& g) { return g.m_strName.Compare(name, true) == 0; });
    if (group == nullptr)
        return false;
    recordID = group->GetDBRecordID();
    return true;
}

CItemToTrack* CSCMSecurityGroupList::FindItemByDescriptor(const CKRString& text, bool) const
{
    return FindFirstRecord([&text](const CSCMSecurityGroup& g) { return g.m_strName.Compare(text, true) == 0; });
}

void CSCMSecurityGroupList::CopyFrom(CSCMSecurityGroupList& other)
{
    CopyRecordsFrom(other);
}

bool CSCMSecurityGroupList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

bool CSCMSecurityGroupList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The smallest group takes 6 + 12 + 16 = 34 bytes, which bounds the count a buffer can hold:
    // 10 groups need at least 340 bytes. Details cannot be read this way, since their overrides
    // would be left in front of the next group.
    return ReadRecords(buffer, CSCMSecurityGroup::kMinFormBytes,
                       [this](CSCMSecurityGroup* group) { return AppendRecord(group); });
}

int CSCMSecurityGroupList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    switch (key)
    {
    case 1:
        return CompareStrings(AsGroup(a)->m_strName, AsGroup(b)->m_strName);
    case 2:
        return CompareStrings(AsGroup(a)->m_strSecondText, AsGroup(b)->m_strSecondText);
    case kSortByRecordID:
        // The ids are compared as signed numbers, so 0xFFFFFFFF counts as -1 and sorts before 1.
        return CompareLongIntegers(static_cast<int>(a->GetDBRecordID()), static_cast<int>(b->GetDBRecordID()));
    default:
        return 0;
    }
}

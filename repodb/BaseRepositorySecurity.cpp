/*
 * Keeps permission masks in nested owning lists: branches hold repository paths, and paths hold
 * one mask per security group. Lookups are linear, with positions counted from 1 and 0 reported
 * for "not found". A path without an entry for a group can take it from its parent paths, which is
 * resolved by cutting the path at its last slash again and again. Edits arrive as lists of flagged
 * items and are applied as removals, then changes, then additions. The whole tree is stored
 * through a request buffer, followed by the ids of the branches that use the defaults.
 */
#include "BaseRepositorySecurity.h"

#include "KRReqBuffer.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "RepositorySecurityEdit.h"
#include "SCMRecordPattern.h"

#include <memory>
#include <vector>

namespace
{

using CSecurityOverride = CSCMSecurityGroupDetail::CSecurityOverride;
using CSecurityOverrideList = CSCMSecurityGroupDetail::CSecurityOverrideList;

// Smallest stored forms: an entry (mask, group), a path list (empty path,
// count), a branch list (id, count).
constexpr uint32_t kEntryBytes = 8;
// These sizes are lower bounds that let a damaged count be refused before memory is reserved. Ten
// path lists need at least 80 bytes, so that count fails when only 40 remain.
constexpr uint32_t kPathListBytes = 8;
constexpr uint32_t kBranchListBytes = 8;

bool SamePath(const CKRString& a, const CKRString& b)
{
    // Path lookups, prefix tests and rename checks all compare through here, so they agree on
    // ignoring case.
    return a.Compare(b, true) == 0;
}

// True when path lies below root: a '/' of path ends a prefix that equals
// root ignoring case; prefixEnd receives that slash's byte index.
bool IsBelow(const CKRString& path, const CKRString& root, unsigned int* prefixEnd = nullptr)
{
    if (root.IsEmpty())
        return false;
    const char* text = path.GetSafeStringPtr();
    // For path "a/bc/d" and root "A/bc" the slash at index 4 ends the matching prefix, so
    // prefixEnd becomes 4. "a/bcd" is not below that root, because it has no slash at index 4. A
    // path is never below itself.
    for (unsigned int i = 1; i < path.GetLength(); ++i)
    {
        if (text[i] == '/' && SamePath(path.Left(static_cast<int>(i)), root))
        {
            if (prefixEnd != nullptr)
                *prefixEnd = i;
            return true;
        }
    }
    return false;
}

bool IsSameOrBelow(const CKRString& path, const CKRString& root)
{
    return SamePath(path, root) || IsBelow(path, root);
}

// Cuts path at its last '/'; false when it has none.
bool GoUpOneLevel(CKRString& path)
{
    // "a/b/c" becomes "a/b", then "a", and the next call returns false and leaves "a" as it is.
    // "/a" becomes the empty path before the climb ends.
    const unsigned int slash = path.ReverseFind('/');
    if (slash == 0xFFFFFFFF)
        return false;
    path = path.Left(static_cast<int>(slash));
    return true;
}

// Inserts a pointer at a 1-based position (past the end: appended); false
// when storage cannot be had.
bool InsertPointerAt(LList& list, unsigned int position, void* item)
{
    // A position beyond the end is turned into the list's append index instead of being passed on.
    if (position > list.GetCount())
        position = LArray::kLastIndex;
    try
    {
        // The list reports a storage failure by throwing an int, which is turned into false here.
        // Other exception types pass through to the caller.
        return list.InsertItemsAt(1, position, &item) != 0;
    }
    catch (int)
    {
        return false;
    }
}

// Reads a u32 count that must leave room for count items of minBytes each.
bool ReadFittingCount(CKRReqBuffer& buffer, uint32_t minBytes, uint32_t& count)
{
    // count is set even when the result is false, so a caller must not use it without testing the
    // result.
    count = records::ReadU32(buffer);
    return buffer.CheckCountFits(count, minBytes);
}

} // namespace

// ---------------------------------------------------------------------------
// CRepositoryPermissionList

CRepositoryPermissionList::CRepositoryPermissionList(const CKRString& path) : m_strRepositoryPath(path)
{
}

CRepositoryPermissionList::~CRepositoryPermissionList()
{
    EmptyListAndDeleteContents();
}

void CRepositoryPermissionList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CGroupPermissions>(*this);
}

CGroupPermissions* CRepositoryPermissionList::FetchEntryAt(unsigned int index) const
{
    // The result can be null for an empty entry, which is why the loops over entries test it.
    return records::ItemAt<CGroupPermissions>(*this, index);
}

const CGroupPermissions* CRepositoryPermissionList::GetGroupPermissions(unsigned int groupID,
                                                                        unsigned long* index) const
{
    // The search changes nothing, so the const form borrows it instead of repeating the loop.
    return const_cast<CRepositoryPermissionList*>(this)->GetGroupPermissionsNonConst(groupID, index);
}

CGroupPermissions* CRepositoryPermissionList::GetGroupPermissionsNonConst(unsigned int groupID, unsigned long* index)
{
    // Cleared first so that a failed search leaves 0, which is not a position in the list.
    if (index != nullptr)
        *index = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CGroupPermissions* entry = FetchEntryAt(i);
        if (entry != nullptr && entry->GetGroupID() == groupID)
        {
            if (index != nullptr)
                *index = i;
            return entry;
        }
    }
    return nullptr;
}

bool CRepositoryPermissionList::IsSecuritySetForGroup(unsigned int groupID) const
{
    return GetGroupPermissions(groupID) != nullptr;
}

CPermissions CRepositoryPermissionList::GetPermissionsForGroups(const LList& groupIDs) const
{
    // The masks of all listed groups are combined: masks 1 and 4 give 5. There is no fallback to
    // group 0 here, and a result of 0 does not tell a missing entry from one that grants nothing.
    CPermissions permissions(0);
    for (unsigned int i = 1; i <= groupIDs.GetCount(); ++i)
        if (const CGroupPermissions* entry = GetGroupPermissions(FetchIdAt(groupIDs, i)))
            permissions |= *entry;
    return permissions;
}

bool CRepositoryPermissionList::GetSecurityForGroups(const CAdvDynamicArray& groupIDs,
                                                     CPermissions& permissions) const
{
    permissions = CPermissions(0);
    // Kept apart from the mask, because an entry with mask 0 still counts as set. Such an entry
    // makes the result true and keeps the group 0 entry out.
    bool found = false;
    for (unsigned int i = 1; i <= groupIDs.GetCount(); ++i)
    {
        if (const CGroupPermissions* entry = GetGroupPermissions(FetchIdAt(groupIDs, i)))
        {
            permissions |= *entry;
            found = true;
        }
    }
    if (found)
        return true;
    // Group 0 stands for everyone and is consulted only when none of the given groups has an entry
    // on this path. Without it the result is false and permissions stays at 0.
    if (const CGroupPermissions* everyone = GetGroupPermissions(0))
    {
        permissions |= *everyone;
        return true;
    }
    return false;
}

void CRepositoryPermissionList::RemoveSecurityGroup(unsigned int groupID)
{
    // Removes at most one entry, the last that matches. The editing code in this file checks for
    // an existing entry before it adds one, so a group is expected once per path.
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CGroupPermissions* entry = FetchEntryAt(i);
        if (entry != nullptr && entry->GetGroupID() == groupID)
        {
            // The pointer leaves the list before the entry is deleted, so the list never refers to
            // freed memory.
            RemoveItemsAt(1, i);
            delete entry;
            return;
        }
    }
}

// Does not look for an entry the group already has. Callers check with IsSecuritySetForGroup
// first, since a lookup would find only the first of two.
bool CRepositoryPermissionList::AddGroupPermissions(unsigned int groupID, unsigned int mask)
{
    auto entry = std::make_unique<CGroupPermissions>(groupID, mask);
    if (!AppendPointer(*this, entry.get()))
        return false;
    // The list owns the entry from here on. When the append fails, the local owner deletes it
    // instead.
    entry.release();
    return true;
}

CRepositoryPermissionList* CRepositoryPermissionList::Clone() const
{
    // The copy goes through the stored form, so it shares no entries with this list. Empty entries
    // are not written, which means positions in the copy can be lower than in the original.
    auto copy = std::make_unique<CRepositoryPermissionList>();
    SCMRecord::RoundTrip([this](CKRReqBuffer& b) { WriteMembersToReqBuffer(b); },
                         [&copy](CKRReqBuffer& b) { copy->ReadMembersFromReqBuffer(b); });
    return copy.release();
}

void CRepositoryPermissionList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strRepositoryPath;
    // Empty entries are skipped, so they have to be left out of the count too. With entries at
    // positions 1 and 3 and an empty position 2, the count written is 2.
    unsigned int present = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        present += FetchEntryAt(i) != nullptr ? 1 : 0;
    buffer += present;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CGroupPermissions* entry = FetchEntryAt(i))
            entry->WriteMembersToReqBuffer(buffer);
}

bool CRepositoryPermissionList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Old entries go first, so a failed read never mixes them with new ones. On false the list
    // keeps the path and whatever entries were read up to that point.
    EmptyListAndDeleteContents();
    buffer.GetDetail(m_strRepositoryPath);
    uint32_t count = 0;
    if (!ReadFittingCount(buffer, kEntryBytes, count))
        return false;
    if (count > 0)
        AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto entry = std::make_unique<CGroupPermissions>();
        entry->ReadMembersFromReqBuffer(buffer);
        if (!AppendPointer(*this, entry.get()))
            return false;
        entry.release();
    }
    return true;
}

// ---------------------------------------------------------------------------
// CBranchOverrideList

CBranchOverrideList::CBranchOverrideList(unsigned int branchID) : m_nBranchID(branchID)
{
}

CBranchOverrideList::~CBranchOverrideList()
{
    EmptyListAndDeleteContents();
}

void CBranchOverrideList::EmptyListAndDeleteContents()
{
    // Deleting a path list also deletes its group entries through that list's destructor.
    records::DeleteAllItems<CRepositoryPermissionList>(*this);
}

CRepositoryPermissionList* CBranchOverrideList::FetchPathListAt(unsigned int index) const
{
    return records::ItemAt<CRepositoryPermissionList>(*this, index);
}

const CRepositoryPermissionList* CBranchOverrideList::FindRepositoryOverride(const CKRString& path,
                                                                             unsigned long* index) const
{
    return const_cast<CBranchOverrideList*>(this)->FindRepositoryOverrideNonConst(path, index);
}

CRepositoryPermissionList* CBranchOverrideList::FindRepositoryOverrideNonConst(const CKRString& path,
                                                                              unsigned long* index)
{
    if (index != nullptr)
        *index = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CRepositoryPermissionList* pathList = FetchPathListAt(i);
        // The first list with this path wins. FindOrAddPathList searches before it creates, so
        // edits do not give a branch a second list for the same path.
        if (pathList != nullptr && SamePath(pathList->m_strRepositoryPath, path))
        {
            if (index != nullptr)
                *index = i;
            return pathList;
        }
    }
    return nullptr;
}

bool CBranchOverrideList::IsSecuritySetForGroup(unsigned int groupID) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CRepositoryPermissionList* pathList = FetchPathListAt(i);
        if (pathList != nullptr && pathList->IsSecuritySetForGroup(groupID))
            return true;
    }
    return false;
}

void CBranchOverrideList::RemovePathListAt(unsigned int index)
{
    // The pointer has to be fetched before the removal, because afterwards the position belongs to
    // the next list or to none.
    CRepositoryPermissionList* pathList = FetchPathListAt(index);
    RemoveItemsAt(1, index);
    delete pathList;
}

void CBranchOverrideList::RemoveSecurityGroup(unsigned int groupID)
{
    // Runs from the end because a removal shifts only the positions above it, which have already
    // been visited.
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CRepositoryPermissionList* pathList = FetchPathListAt(i);
        if (pathList == nullptr)
            continue;
        pathList->RemoveSecurityGroup(groupID);
        // A path list without entries says nothing about any group, so it is dropped with its last
        // entry.
        if (pathList->GetCount() == 0)
            RemovePathListAt(i);
    }
}

bool CBranchOverrideList::AddSecurityGroupOverridesToList(CSecurityOverrideList& overrides,
                                                          unsigned int groupID) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CRepositoryPermissionList* pathList = FetchPathListAt(i);
        const CGroupPermissions* entry = pathList != nullptr ? pathList->GetGroupPermissions(groupID) : nullptr;
        // Paths that say nothing about this group yield no item.
        if (entry == nullptr)
            continue;
        // The mask is cut to the known permission bits, so other stored bits do not reach the
        // item. Items added before a failure stay in overrides.
        auto item = std::make_unique<CSecurityOverride>(true, false, m_nBranchID, pathList->m_strRepositoryPath,
                                                        entry->GetMask() & CPermissions::kAllPermissions);
        if (!overrides.AddOverride(item.get()))
            return false;
        item.release();
    }
    return true;
}

bool CBranchOverrideList::AddPathList(CRepositoryPermissionList* pathList)
{
    // The list takes ownership only when this returns true. On false, null included, the pointer
    // remains the caller's.
    return pathList != nullptr && AppendPointer(*this, pathList);
}

CRepositoryPermissionList* CBranchOverrideList::FindOrAddPathList(const CKRString& path)
{
    if (CRepositoryPermissionList* found = FindRepositoryOverrideNonConst(path))
        return found;
    // A list created here has no entries yet. Callers either add one at once or remove the list
    // again if it stays empty.
    auto pathList = std::make_unique<CRepositoryPermissionList>(path);
    if (!AddPathList(pathList.get()))
        return nullptr;
    return pathList.release();
}

// Applies the items of this branch and deletes each from overrides once it is done; items of other
// branches are left for their own list. On false, the items handled so far are gone and their
// changes stay in place, while the failing item and the ones not yet reached remain.
bool CBranchOverrideList::UpdateSecurityGroupOverrides(unsigned int groupID, CSecurityOverrideList& overrides)
{
    auto dropOverride = [&overrides](unsigned int index) {
        CSecurityOverride* item = overrides.FetchOverrideAt(index);
        overrides.RemoveItemsAt(1, index);
        delete item;
    };
    // First the removals, so that a path can lose and regain an entry.
    for (unsigned int i = overrides.GetCount(); i >= 1; --i)
    {
        const CSecurityOverride* item = overrides.FetchOverrideAt(i);
        if (item == nullptr || item->m_nBranchID != m_nBranchID || item->m_bRemoved == 0)
            continue;
        unsigned long index = 0;
        // An item that was added and removed without ever being stored has no entry here, so it is
        // only dropped from overrides.
        CRepositoryPermissionList* pathList = item->m_bStored != 0
                                                  ? FindRepositoryOverrideNonConst(item->m_strRepositoryPath, &index)
                                                  : nullptr;
        if (pathList != nullptr)
        {
            pathList->RemoveSecurityGroup(groupID);
            // The index found above still holds, since removing a group changes the inside of the
            // path list and not its position in the branch.
            if (pathList->GetCount() == 0)
                RemovePathListAt(static_cast<unsigned int>(index));
        }
        // Deletes the object item points to, so nothing may use item after this.
        dropOverride(i);
    }
    for (unsigned int i = overrides.GetCount(); i >= 1; --i)
    {
        const CSecurityOverride* item = overrides.FetchOverrideAt(i);
        // The removed items of this branch are gone by now, so what is left for it here is a
        // change or an addition.
        if (item == nullptr || item->m_nBranchID != m_nBranchID || item->m_bRemoved != 0)
            continue;
        const uint32_t mask = item->m_nPermissions & CPermissions::kAllPermissions;
        if (item->m_bStored != 0)
        {
            CRepositoryPermissionList* pathList = FindRepositoryOverrideNonConst(item->m_strRepositoryPath);
            CGroupPermissions* entry = pathList != nullptr ? pathList->GetGroupPermissionsNonConst(groupID) : nullptr;
            // A stored item has to match an existing entry. If that entry has disappeared, the
            // update fails rather than creating it anew.
            if (entry == nullptr)
                return false;
            entry->SetMask(mask);
        }
        else
        {
            CRepositoryPermissionList* pathList = FindOrAddPathList(item->m_strRepositoryPath);
            // A new item must not meet an existing entry. This is where the order of the passes
            // matters: if the old entry for the same path had not been removed first, its
            // replacement would be refused here.
            if (pathList == nullptr || pathList->IsSecuritySetForGroup(groupID) ||
                !pathList->AddGroupPermissions(groupID, mask))
                return false;
        }
        dropOverride(i);
    }
    return true;
}

// Builds a separate list for the new branch from the overrides at or below rootPath, plus one list
// at rootPath that collects what its ancestors set. The caller owns the result. Null means an
// empty rootPath or a failure, while a source without matching overrides gives an empty list.
CBranchOverrideList* CBranchOverrideList::CreateBranchOverrideListFrom(unsigned int newBranchID,
                                                                      const CKRString& rootPath) const
{
    if (rootPath.IsEmpty())
        return nullptr;
    try
    {
        auto created = std::make_unique<CBranchOverrideList>(newBranchID);
        for (unsigned int i = 1; i <= GetCount(); ++i)
        {
            const CRepositoryPermissionList* pathList = FetchPathListAt(i);
            if (pathList == nullptr || !IsSameOrBelow(pathList->m_strRepositoryPath, rootPath))
                continue;
            std::unique_ptr<CRepositoryPermissionList> copy(pathList->Clone());
            if (!created->AddPathList(copy.get()))
                return nullptr;
            copy.release();
        }
        // If rootPath has overrides of its own, they were copied above and are found here, so they
        // take precedence over the inherited ones.
        CRepositoryPermissionList* rootList = created->FindOrAddPathList(rootPath);
        if (rootList == nullptr)
            return nullptr;
        // Nearer ancestors first, so their entries win.
        CKRString level = rootPath;
        // Example with root "a/b/c" and no entries of its own: "a/b" has groups 5 and 7, "a" has
        // groups 7 and 9. The first step gives 5, 7. The second skips 7, which is already set, and
        // inserts 9 at its own position 2, giving 5, 9, 7.
        while (GoUpOneLevel(level))
        {
            const CRepositoryPermissionList* ancestor = FindRepositoryOverride(level);
            // A level without overrides does not end the climb; the loop goes on to the next
            // parent.
            if (ancestor == nullptr)
                continue;
            for (unsigned int j = 1; j <= ancestor->GetCount(); ++j)
            {
                const CGroupPermissions* entry = ancestor->FetchEntryAt(j);
                if (entry == nullptr || rootList->IsSecuritySetForGroup(entry->GetGroupID()))
                    continue;
                std::unique_ptr<CGroupPermissions> copy(entry->Clone());
                if (!InsertPointerAt(*rootList, j, copy.get()))
                    return nullptr;
                copy.release();
            }
        }
        // Neither rootPath nor its ancestors set anything, so the list made for collecting is
        // taken out again.
        if (rootList->GetCount() == 0)
        {
            unsigned long index = 0;
            created->FindRepositoryOverride(rootPath, &index);
            created->RemovePathListAt(static_cast<unsigned int>(index));
        }
        return created.release();
    }
    catch (...)
    {
        // Any exception ends as null, and the partly built list is deleted by its owner on the way
        // out.
        return nullptr;
    }
}

// Lists the entries that apply to the path named in items, starting there and climbing to the
// parents. For "a/b/c" with group 5, "a/b" with groups 5 and 0, and "a" with group 7, the result
// is 5 set on this path and 0 inherited from "a/b". Group 7 is not reached.
bool CBranchOverrideList::GetSecurityOverridesForRepo(CRepositorySecurityEditItemList& items) const
{
    items.EmptyListAndDeleteContents();
    CKRString level = items.m_strRepositoryPath;
    for (;;)
    {
        // Starts anew at each level, since only a group 0 entry on the current level ends the
        // climb.
        bool everyoneHere = false;
        if (const CRepositoryPermissionList* pathList = FindRepositoryOverride(level))
        {
            const bool ownPath = SamePath(level, items.m_strRepositoryPath);
            for (unsigned int i = 1; i <= pathList->GetCount(); ++i)
            {
                const CGroupPermissions* entry = pathList->FetchEntryAt(i);
                if (entry == nullptr)
                    continue;
                everyoneHere = everyoneHere || entry->GetGroupID() == 0;
                // A nearer level has already supplied this group, so the entry further up is
                // overridden.
                if (items.GetItemByGroupID(entry->GetGroupID(), false) != nullptr)
                    continue;
                auto item = std::make_unique<CRepositorySecurityEditItem>();
                item->m_nKind = ownPath ? CRepositorySecurityEditItem::kSetOnThisPath
                                        : CRepositorySecurityEditItem::kInherited;
                if (!ownPath)
                    item->m_strInheritedFrom = level;
                item->m_nGroupID = entry->GetGroupID();
                item->m_permissions = CPermissions(entry->GetMask());
                item->m_bStored = true;
                item->m_bRemoved = false;
                // On failure the items collected so far stay in the list.
                if (!items.AddEditItem(item.get()))
                    return false;
                item.release();
            }
        }
        // Checked after the whole level has been read, so the groups stored next to group 0 are
        // still included.
        if (everyoneHere || !GoUpOneLevel(level))
            return true;
    }
}

// Adds copies under the new path and leaves the overrides of the old path in place. The result
// tells whether at least one copy was added; paths that differ only in case count as the same and
// give false.
bool CBranchOverrideList::DuplicateSecurityForRenamedRepo(const CKRString& oldPath, const CKRString& newPath)
{
    if (SamePath(oldPath, newPath))
        return false;
    bool added = false;
    // Fixed before the loop because copies are appended to the same list. Renaming "a" to "a/x"
    // would otherwise find the new "a/x" below "a" and go on to make "a/x/x" and so forth.
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CRepositoryPermissionList* pathList = FetchPathListAt(i);
        if (pathList == nullptr)
            continue;
        const CKRString& path = pathList->m_strRepositoryPath;
        CKRString renamed;
        unsigned int prefixEnd = 0;
        if (SamePath(path, oldPath))
            renamed = newPath;
        else if (IsBelow(path, oldPath, &prefixEnd))
        {
            renamed = newPath;
            // Keeps the rest of the path including its slash. For "old/sub" renamed from "old" to
            // "new", prefixEnd is 3, the rest is "/sub" and the result is "new/sub".
            renamed += path.Mid(static_cast<int>(prefixEnd), static_cast<int>(path.GetLength() - prefixEnd));
        }
        else
            continue;
        // Overrides that already exist under the new path are kept, not replaced or merged.
        if (FindRepositoryOverride(renamed) != nullptr)
            continue;
        std::unique_ptr<CRepositoryPermissionList> copy(pathList->Clone());
        copy->m_strRepositoryPath = renamed;
        if (AddPathList(copy.get()))
        {
            copy.release();
            added = true;
        }
    }
    return added;
}

void CBranchOverrideList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nBranchID);
    // Counts just the path lists that will be written, since the reader creates one list for each
    // number counted.
    unsigned int present = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        present += FetchPathListAt(i) != nullptr ? 1 : 0;
    buffer += present;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CRepositoryPermissionList* pathList = FetchPathListAt(i))
            pathList->WriteMembersToReqBuffer(buffer);
}

bool CBranchOverrideList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    m_nBranchID = records::ReadU32(buffer);
    uint32_t count = 0;
    if (!ReadFittingCount(buffer, kPathListBytes, count))
        return false;
    if (count > 0)
        AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto pathList = std::make_unique<CRepositoryPermissionList>();
        const bool complete = pathList->ReadMembersFromReqBuffer(buffer);
        if (!AddPathList(pathList.get()))
            return false;
        // A path list that was cut short is still added before the failure is reported, so the
        // entries read from it are kept and owned by the branch.
        pathList.release();
        if (!complete)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// CBaseRepositorySecurity

CBaseRepositorySecurity::CBaseRepositorySecurity() : m_aBranchesUsingDefaults(4)
{
}

CBaseRepositorySecurity::~CBaseRepositorySecurity()
{
    EmptyListsAndDeleteContents();
}

void CBaseRepositorySecurity::EmptyListsAndDeleteContents()
{
    // The branch lists own the whole tree below them, whereas the second array holds plain ids
    // with nothing to delete.
    records::DeleteAllItems<CBranchOverrideList>(m_branchLists);
    m_aBranchesUsingDefaults.Clear();
}

const CBranchOverrideList* CBaseRepositorySecurity::GetBranchOverrideList(unsigned int branchID,
                                                                          unsigned long* index) const
{
    return const_cast<CBaseRepositorySecurity*>(this)->GetBranchOverrideListNonConst(branchID, index);
}

CBranchOverrideList* CBaseRepositorySecurity::GetBranchOverrideListNonConst(unsigned int branchID,
                                                                           unsigned long* index)
{
    if (index != nullptr)
        *index = 0;
    for (unsigned int i = 1; i <= m_branchLists.GetCount(); ++i)
    {
        // Branch lists are unique per branch as far as the editing methods go, so the first match
        // is returned.
        CBranchOverrideList* branchList = records::ItemAt<CBranchOverrideList>(m_branchLists, i);
        if (branchList != nullptr && branchList->m_nBranchID == branchID)
        {
            if (index != nullptr)
                *index = i;
            return branchList;
        }
    }
    return nullptr;
}

const CBranchOverrideList* CBaseRepositorySecurity::GetBranchOverrideListAt(unsigned long index) const
{
    // Tested at full width before the index is narrowed to 32 bits, so a large value cannot wrap
    // round to a valid position.
    if (index == 0 || index > m_branchLists.GetCount())
        return nullptr;
    return records::ItemAt<CBranchOverrideList>(m_branchLists, static_cast<uint32_t>(index));
}

bool CBaseRepositorySecurity::IsBranchUsingDefaults(unsigned int branchID) const
{
    // The array stores raw 4-byte ids, so the search is given the address and size of a value of
    // exactly that width.
    const uint32_t id = branchID;
    return m_aBranchesUsingDefaults.FetchIndexOf(&id, sizeof id) != 0;
}

void CBaseRepositorySecurity::RemoveBranchUsingDefaults(unsigned int branchID)
{
    for (unsigned int i = 1; i <= m_aBranchesUsingDefaults.GetCount(); ++i)
    {
        // AddBranchUsingDefaults does not add an id twice, so the search can stop at the first
        // match.
        if (FetchIdAt(m_aBranchesUsingDefaults, i) == branchID)
        {
            m_aBranchesUsingDefaults.RemoveItemsAt(1, i);
            return;
        }
    }
}

bool CBaseRepositorySecurity::AddBranchUsingDefaults(unsigned int branchID)
{
    unsigned long index = 0;
    // A branch that uses the defaults must not keep overrides of its own, so its list is deleted
    // before the id is recorded.
    if (CBranchOverrideList* own = GetBranchOverrideListNonConst(branchID, &index))
    {
        m_branchLists.RemoveItemsAt(1, static_cast<unsigned int>(index));
        delete own;
    }
    // Already recorded, which counts as success and avoids a duplicate id.
    if (IsBranchUsingDefaults(branchID))
        return true;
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

bool CBaseRepositorySecurity::AddBranchList(CBranchOverrideList* branchList)
{
    return branchList != nullptr && AppendPointer(m_branchLists, branchList);
}

bool CBaseRepositorySecurity::AddEmptySecurityOverrideForBranch(unsigned int branchID)
{
    // Clears both the old overrides and the mark for using defaults. The branch then has a list
    // that is present but empty, which lookups can tell from having no list at all.
    RemoveBranch(branchID);
    auto branchList = std::make_unique<CBranchOverrideList>(branchID);
    if (!AddBranchList(branchList.get()))
        return false;
    branchList.release();
    return true;
}

void CBaseRepositorySecurity::RemoveBranch(unsigned int branchID)
{
    unsigned long index = 0;
    if (CBranchOverrideList* own = GetBranchOverrideListNonConst(branchID, &index))
    {
        m_branchLists.RemoveItemsAt(1, static_cast<unsigned int>(index));
        delete own;
    }
    // Done whether or not a list was found, so the branch disappears from both places.
    RemoveBranchUsingDefaults(branchID);
}

void CBaseRepositorySecurity::RemoveSecurityGroup(unsigned int groupID)
{
    for (unsigned int i = m_branchLists.GetCount(); i >= 1; --i)
    {
        CBranchOverrideList* branchList = records::ItemAt<CBranchOverrideList>(m_branchLists, i);
        if (branchList == nullptr)
            continue;
        branchList->RemoveSecurityGroup(groupID);
        // Drops a branch list without paths even if it was already empty before this call.
        // RemoveSecurityGroupsNotPresentInList, by contrast, leaves empty branch lists in place.
        if (branchList->GetCount() == 0)
        {
            m_branchLists.RemoveItemsAt(1, i);
            delete branchList;
        }
    }
}

bool CBaseRepositorySecurity::IsSecuritySetForGroup(unsigned int groupID) const
{
    for (unsigned int i = 1; i <= m_branchLists.GetCount(); ++i)
    {
        const CBranchOverrideList* branchList = GetBranchOverrideListAt(i);
        if (branchList != nullptr && branchList->IsSecuritySetForGroup(groupID))
            return true;
    }
    return false;
}

bool CBaseRepositorySecurity::DuplicateBranchSecurity(unsigned int sourceBranch, unsigned int newBranch,
                                                      const CKRString& rootPath)
{
    if (rootPath.IsEmpty())
        return false;
    // The copy is made before the new branch's lists go, so that a branch
    // duplicated onto itself keeps its overrides.
    std::unique_ptr<CBranchOverrideList> copy;
    if (const CBranchOverrideList* source = GetBranchOverrideList(sourceBranch))
    {
        copy.reset(source->CreateBranchOverrideListFrom(newBranch, rootPath));
        // The source has a list, so null can only mean that copying failed. Nothing has been
        // removed from the new branch yet.
        if (!copy)
            return false;
    }
    // When both ids are the same, this deletes the source list, so from here on only the copy may
    // be used.
    RemoveBranch(newBranch);
    // The source has no overrides of its own, and the new branch gets an empty list.
    if (!copy)
        copy = std::make_unique<CBranchOverrideList>(newBranch);
    if (!AddBranchList(copy.get()))
        return false;
    copy.release();
    return true;
}

bool CBaseRepositorySecurity::UpdateSecurityGroupOverrides(unsigned int groupID, CSecurityOverrideList& overrides)
{
    // Group 0 is the everyone entry and cannot be edited as a security group here.
    if (groupID == 0 || groupID == 0xFFFFFFFF)
        return false;
    // The ids are collected up front because each branch update deletes its items from overrides,
    // which would upset a walk over that list. Items for branches 3, 7 and 3 give the ids 3 and 7,
    // so each branch is updated once.
    std::vector<uint32_t> branchIDs;
    for (unsigned int i = 1; i <= overrides.GetCount(); ++i)
    {
        const CSecurityOverride* item = overrides.FetchOverrideAt(i);
        if (item == nullptr)
            continue;
        bool seen = false;
        for (uint32_t id : branchIDs)
            seen = seen || id == item->m_nBranchID;
        if (!seen)
            branchIDs.push_back(item->m_nBranchID);
    }
    for (uint32_t branchID : branchIDs)
    {
        CBranchOverrideList* branchList = GetBranchOverrideListNonConst(branchID);
        // A branch that has no list yet gets one here, and it stays even if the items for the
        // branch turn out to add nothing.
        if (branchList == nullptr)
        {
            auto created = std::make_unique<CBranchOverrideList>(branchID);
            if (!AddBranchList(created.get()))
                return false;
            branchList = created.release();
        }
        // The first failure ends the update; branches handled before it keep their changes.
        if (!branchList->UpdateSecurityGroupOverrides(groupID, overrides))
            return false;
    }
    return true;
}

// Applies the edited items to one path of one branch. Just the entries set on that path are
// touched; items shown as inherited are ignored, as they belong to a parent path.
bool CBaseRepositorySecurity::UpdateSecurityForRepository(CRepositorySecurityEditInfo& edit)
{
    CBranchOverrideList* branchList = GetBranchOverrideListNonConst(edit.m_nBranchID);
    if (branchList == nullptr)
    {
        // Only the list for the defaults is created on demand. Any other branch must already have
        // a list, even an empty one, or the edit is refused.
        if (edit.m_nBranchID != kDefaultsBranchID)
            return false;
        auto created = std::make_unique<CBranchOverrideList>(kDefaultsBranchID);
        if (!AddBranchList(created.get()))
            return false;
        branchList = created.release();
    }
    const CKRString& path = edit.m_items.m_strRepositoryPath;
    CRepositoryPermissionList* pathList = branchList->FindOrAddPathList(path);
    if (pathList == nullptr)
        return false;

    const CRepositorySecurityEditItemList& items = edit.m_items;
    // Runs apply on the path's own items whose two flags match, and stops with false as soon as
    // one is refused.
    auto eachOwnItem = [&items](bool stored, bool removed, auto&& apply) {
        for (unsigned int i = items.GetCount(); i >= 1; --i)
        {
            const CRepositorySecurityEditItem* item = items.FetchEditItemAt(i);
            if (item != nullptr && item->m_nKind == CRepositorySecurityEditItem::kSetOnThisPath &&
                item->m_bStored == stored && item->m_bRemoved == removed && !apply(*item))
                return false;
        }
        return true;
    };
    // The passes run in this order, and each only if the one before succeeded: delete stored
    // entries, change stored ones, add new ones. This lets a group be removed and set again in one
    // edit. An item that is new and already removed matches no pass and has no effect.
    const bool applied =
        eachOwnItem(true, true,
                    [pathList](const CRepositorySecurityEditItem& item) {
                        pathList->RemoveSecurityGroup(item.m_nGroupID);
                        return true;
                    }) &&
        eachOwnItem(true, false,
                    [pathList](const CRepositorySecurityEditItem& item) {
                        CGroupPermissions* entry = pathList->GetGroupPermissionsNonConst(item.m_nGroupID);
                        // The entry to change must still exist, otherwise the edit fails.
                        if (entry == nullptr)
                            return false;
                        entry->SetMask(item.m_permissions.GetMask());
                        return true;
                    }) &&
        eachOwnItem(false, false, [pathList](const CRepositorySecurityEditItem& item) {
            // An addition is refused if the group already has an entry, which keeps one entry per
            // group and path.
            return !pathList->IsSecuritySetForGroup(item.m_nGroupID) &&
                   pathList->AddGroupPermissions(item.m_nGroupID, item.m_permissions.GetMask());
        });
    if (!applied)
        return false;

    // Clearing removes the overrides of all paths below this one, so that they follow this path
    // again. The path's own list is not affected.
    if (edit.m_bClearing)
    {
        for (unsigned int i = branchList->GetCount(); i >= 1; --i)
        {
            const CRepositoryPermissionList* other = branchList->FetchPathListAt(i);
            if (other != nullptr && other != pathList && IsBelow(other->m_strRepositoryPath, path))
                branchList->RemovePathListAt(i);
        }
    }
    if (pathList->GetCount() == 0)
    {
        // The position is looked up only now, because clearing may have removed lists in front of
        // this one.
        unsigned long index = 0;
        branchList->FindRepositoryOverride(path, &index);
        branchList->RemovePathListAt(static_cast<unsigned int>(index));
    }
    return true;
}

bool CBaseRepositorySecurity::AddOverridesToSecurityGroupDetail(CSCMSecurityGroupDetail* detail,
                                                                CSCMBranchesWithSpecificSecurity& withSecurity,
                                                                const CKRString& mainlineName,
                                                                const CSCMBranchList& branches,
                                                                unsigned int userID) const
{
    if (detail == nullptr)
        return false;
    const uint32_t groupID = detail->GetDBRecordID();
    // Nothing is looked up for this id and the call succeeds, whereas a missing detail or group 0
    // is an error.
    if (groupID == 0xFFFFFFFF)
        return true;
    if (groupID == 0)
        return false;
    for (unsigned int i = 1; i <= m_branchLists.GetCount(); ++i)
    {
        const CBranchOverrideList* branchList = GetBranchOverrideListAt(i);
        if (branchList == nullptr)
            continue;
        if (branchList->m_nBranchID != kDefaultsBranchID)
        {
            // Recorded before the branch itself is examined, so withSecurity also names branches
            // whose overrides are held back below.
            if (!withSecurity.AddRepoBranchItemWithSpecificSecurity(mainlineName, branchList->m_nBranchID))
                return false;
            const auto* branch = static_cast<const CSCMBranch*>(branches.FindItemByRecordID(branchList->m_nBranchID));
            // Overrides are left out when the branch is not in branches, or when it has type 0 and
            // belongs to someone other than userID. The list for the defaults skips this test.
            if (branch == nullptr || (branch->m_nType == 0 && branch->m_nOwner != userID))
                continue;
        }
        if (!branchList->AddSecurityGroupOverridesToList(detail->m_overrides, groupID))
            return false;
    }
    return true;
}

// Names each branch that has a list, even an empty one, and passes over the defaults.
bool CBaseRepositorySecurity::GetBranchesWithSpecificSecuritySet(CSCMBranchesWithSpecificSecurity& withSecurity,
                                                                 const CKRString& mainlineName) const
{
    for (unsigned int i = 1; i <= m_branchLists.GetCount(); ++i)
    {
        const CBranchOverrideList* branchList = GetBranchOverrideListAt(i);
        if (branchList == nullptr || branchList->m_nBranchID == kDefaultsBranchID)
            continue;
        if (!withSecurity.AddRepoBranchItemWithSpecificSecurity(mainlineName, branchList->m_nBranchID))
            return false;
    }
    return true;
}

// Deletes the entries whose group is not found in groups and returns whether there were any. Group
// 0 gets no special treatment: its entry stays only if the lookup finds an item with that id.
bool CBaseRepositorySecurity::RemoveSecurityGroupsNotPresentInList(const CSCMSecurityGroupList& groups)
{
    bool deleted = false;
    // All three loops run from the end, since entries and path lists are removed while they are
    // being walked.
    for (unsigned int b = m_branchLists.GetCount(); b >= 1; --b)
    {
        CBranchOverrideList* branchList = records::ItemAt<CBranchOverrideList>(m_branchLists, b);
        if (branchList == nullptr)
            continue;
        for (unsigned int p = branchList->GetCount(); p >= 1; --p)
        {
            CRepositoryPermissionList* pathList = branchList->FetchPathListAt(p);
            if (pathList == nullptr)
                continue;
            for (unsigned int e = pathList->GetCount(); e >= 1; --e)
            {
                CGroupPermissions* entry = pathList->FetchEntryAt(e);
                if (entry == nullptr || groups.FindItemByRecordID(entry->GetGroupID()) != nullptr)
                    continue;
                pathList->RemoveItemsAt(1, e);
                delete entry;
                deleted = true;
            }
            // Emptied path lists go, but the branch list stays, so the branch still counts as
            // having its own security.
            if (pathList->GetCount() == 0)
                branchList->RemovePathListAt(p);
        }
    }
    return deleted;
}

void CBaseRepositorySecurity::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The stored form is the number of branch lists, the lists themselves, then the number of
    // branches using defaults and their ids. Empty positions are neither counted nor written.
    unsigned int present = 0;
    for (unsigned int i = 1; i <= m_branchLists.GetCount(); ++i)
        present += GetBranchOverrideListAt(i) != nullptr ? 1 : 0;
    buffer += present;
    for (unsigned int i = 1; i <= m_branchLists.GetCount(); ++i)
        if (const CBranchOverrideList* branchList = GetBranchOverrideListAt(i))
            branchList->WriteMembersToReqBuffer(buffer);
    buffer += m_aBranchesUsingDefaults.GetCount();
    for (unsigned int i = 1; i <= m_aBranchesUsingDefaults.GetCount(); ++i)
        buffer += static_cast<unsigned int>(FetchIdAt(m_aBranchesUsingDefaults, i));
}

bool CBaseRepositorySecurity::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Everything held is dropped first, so after a false result the object contains only what was
    // read before the failure.
    EmptyListsAndDeleteContents();
    uint32_t count = 0;
    if (!ReadFittingCount(buffer, kBranchListBytes, count))
        return false;
    if (count > 0)
        m_branchLists.AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto branchList = std::make_unique<CBranchOverrideList>();
        const bool complete = branchList->ReadMembersFromReqBuffer(buffer);
        if (!AddBranchList(branchList.get()))
            return false;
        // As with path lists, an incomplete branch list is handed over before the failure is
        // reported, so its contents are kept.
        branchList.release();
        if (!complete)
            return false;
    }
    // count is reused for the second section, where each id takes exactly 4 bytes.
    if (!ReadFittingCount(buffer, 4, count))
        return false;
    if (count > 0)
        m_aBranchesUsingDefaults.AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t id = records::ReadU32(buffer);
        m_aBranchesUsingDefaults.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
    }
    return true;
}

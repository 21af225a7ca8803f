// Building one user's CGroupSecurity from a mainline's overrides store.
//
// Choices made here:
// - The walk up a branch's parents takes at most as many steps as there
//   are branches, so a damaged branch list whose parents form a loop ends
//   with false instead of running for ever.
// - On the way up, an ancestor listed as using the defaults is taken before
//   one with an override list of its own, as CanUserDo maps a branch.
#include "BaseRepositorySecurity.h"

#include "SCMNewSecurity.h"

#include <memory>
#include <unordered_set>

namespace
{

// Appends a new item; false when the record cannot store it.
bool AddItem(CGroupSecurity& record, const CKRString& path, uint32_t branchID, const CPermissions& permissions)
{
    auto item = std::make_unique<CGroupSecurity::CBranchSecurity>(path, branchID, permissions);
    if (!record.AddSecurityItem(item.get()))
        return false;
    item.release();
    return true;
}

// The path at which a branch starts; the mainline branch (id 0) uses its name.
const CKRString& RootPathOf(const CSCMBranch& branch)
{
    return branch.GetDBRecordID() == 0 ? branch.m_strName : branch.m_strRootPath;
}

} // namespace

// 1. A null record fails; a user in no security group gets nothing.
// 2. The store's default branches are copied.
// 3. For each branch list: one item per path list that has entries for the
//    user's groups (their masks ORed, or the everyone entry), then an item
//    with the user's own permissions at the branch's root unless one is
//    there already.
// 4. Without a defaults list, the user's own permissions at the base
//    repository for branch 0xFFFFFFFE.
// 5. Every other branch follows its nearest ancestor with a list of its own
//    or listed as using the defaults; a branch whose ancestors have neither
//    fails the whole operation.
bool CBaseRepositorySecurity::BuildSecurityForUser(CGroupSecurity* record, const CAdvDynamicArray& groupIDs,
                                                   const CSCMBranchList& branches,
                                                   const CPermissions& userPermissions) const
{
    if (record == nullptr)
        return false;
    if (groupIDs.GetCount() == 0)
        return true;

    std::unordered_set<uint32_t> handled;
    for (unsigned int i = 1; i <= m_aBranchesUsingDefaults.GetCount(); ++i)
    {
        const uint32_t id = FetchIdAt(m_aBranchesUsingDefaults, i);
        if (!record->AddBranchUsingDefaults(id))
            return false;
        handled.insert(id);
    }

    for (unsigned int b = 1; b <= GetBranchOverrideListCount(); ++b)
    {
        const CBranchOverrideList* branchList = GetBranchOverrideListAt(b);
        if (branchList == nullptr)
            continue;
        const uint32_t branchID = branchList->m_nBranchID;
        for (unsigned int p = 1; p <= branchList->GetCount(); ++p)
        {
            const CRepositoryPermissionList* pathList = branchList->FetchPathListAt(p);
            CPermissions mask;
            if (pathList != nullptr && pathList->GetSecurityForGroups(groupIDs, mask) &&
                !AddItem(*record, pathList->m_strRepositoryPath, branchID, mask))
                return false;
        }
        const auto* branch = branchID == kDefaultsBranchID
                                 ? nullptr
                                 : static_cast<const CSCMBranch*>(branches.FindItemByRecordID(branchID));
        if (branch != nullptr && record->GetSecurityForBranchRepo(branchID, RootPathOf(*branch)) == nullptr &&
            !AddItem(*record, RootPathOf(*branch), branchID, userPermissions))
            return false;
        handled.insert(branchID);
    }

    if (GetBranchOverrideList(kDefaultsBranchID) == nullptr &&
        !AddItem(*record, record->m_strBaseRepositoryName, kDefaultsBranchID, userPermissions))
        return false;

    for (unsigned int i = 1; i <= branches.GetCount(); ++i)
    {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
        if (branch == nullptr || handled.count(branch->GetDBRecordID()) != 0)
            continue;
        uint32_t followed = kNewDBRecordID;
        uint32_t ancestor = branches.FindParentBranchIDFromChildBranchID(branch->GetDBRecordID());
        for (unsigned int steps = 0; steps < branches.GetCount() && ancestor != kNewDBRecordID; ++steps)
        {
            if (IsBranchUsingDefaults(ancestor))
                followed = kDefaultsBranchID;
            else if (GetBranchOverrideList(ancestor) != nullptr)
                followed = ancestor;
            if (followed != kNewDBRecordID)
                break;
            ancestor = branches.FindParentBranchIDFromChildBranchID(ancestor);
        }
        if (followed == kNewDBRecordID || !record->AddInheritanceRelationship(branch->GetDBRecordID(), followed))
            return false;
    }
    return true;
}

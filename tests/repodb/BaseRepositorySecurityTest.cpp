// The security overrides store of a mainline: its stored body byte by
// byte, damaged bodies, the group lookup with the group-0 fallback, the
// view of one path, and every edit (a group's overrides, one path, branch
// states, branch copies, renames, group removal).
#include "BaseRepositorySecurity.h"

#include "../scm/ByteImage.h"
#include "RepositorySecurityEdit.h"

#include "IdArrays.h"
#include "SecurityStoreImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using CSecurityOverride = CSCMSecurityGroupDetail::CSecurityOverride;
using CSecurityOverrideList = CSCMSecurityGroupDetail::CSecurityOverrideList;

// Goes through the store's own WriteMembersToReqBuffer, so a comparison covers the order of lists
// and entries and each count, not just what the getters report.
ByteImage Written(const CBaseRepositorySecurity& store)
{
    CKRReqBuffer buffer;
    store.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// "branch:path{group=mask,...};..." in stored order, for short expectations.
std::string Describe(const CBranchOverrideList& branch)
{
    // Two paths come out as "Main{5=1,6=2}Main/A{5=4}": path lists follow each other without a
    // separator, and the branch ID is not part of the text. Nothing is sorted, so an expectation
    // also fixes the order in which lists and entries are stored.
    std::string text;
    for (unsigned int p = 1; p <= branch.GetCount(); ++p)
    {
        const CRepositoryPermissionList* list = branch.FetchPathListAt(p);
        text += std::string(list->m_strRepositoryPath.GetSafeStringPtr()) + "{";
        for (unsigned int e = 1; e <= list->GetCount(); ++e)
        {
            const CGroupPermissions* entry = list->FetchEntryAt(e);
            text += (e > 1 ? "," : "") + std::to_string(entry->GetGroupID()) + "=" + std::to_string(entry->GetMask());
        }
        text += "}";
    }
    return text;
}

// A branch without an override list gives "none", while a branch whose list is present but empty
// gives "". The store treats these as two different states, and several tests below depend on
// telling them apart.
std::string Describe(const CBaseRepositorySecurity& store, uint32_t branchID)
{
    const CBranchOverrideList* branch = store.GetBranchOverrideList(branchID);
    return branch == nullptr ? "none" : Describe(*branch);
}


// ---------------------------------------------------------------- stored form

TEST(BaseRepositorySecurity, RoundTripsByteExact)
{
    const std::vector<BranchSpec> branches = {
        {0, {{"Main", {{0, 137}, {4, 16383}}}, {"Main/src", {{4, 3}, {9, 1}, {12, 0}}}}},
        {kDefaultsBranchID, {{"Main/doc", {{7, 10}}}}},
    };
    const ByteImage body = Body(branches, {3, 5});
    CBaseRepositorySecurity store;
    Load(store, branches, {3, 5});
    // The expected image is built from the same specs without the store's writer, so the store has
    // to reproduce the order of branches, paths and entries as well as the values.
    EXPECT_EQ(Written(store), body);
    EXPECT_EQ(store.GetBranchOverrideListCount(), 2u);
    EXPECT_TRUE(store.IsBranchUsingDefaults(5));
    EXPECT_FALSE(store.IsBranchUsingDefaults(0));
    // Equal bytes alone would not show that each number was read as the right thing; this checks
    // that groups and masks were not swapped.
    EXPECT_EQ(Describe(store, 0), "Main{0=137,4=16383}Main/src{4=3,9=1,12=0}");

    // The store body of two zeros is an empty store; reading replaces.
    CKRReqBuffer buffer;
    // The first zero is the count of branch override lists, the second the count of branches using
    // the defaults. The same store still holds two lists here, so the read has to drop them rather
    // than add to them.
    ByteImage().u32(0).u32(0).FillBuffer(buffer);
    EXPECT_TRUE(store.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(store.GetBranchOverrideListCount(), 0u);
    EXPECT_EQ(store.GetBranchesUsingDefaults().GetCount(), 0u);
    EXPECT_EQ(Written(store), ByteImage().u32(0).u32(0));
}

TEST(BaseRepositorySecurity, PathListCloneIsExact)
{
    CRepositoryPermissionList list(CKRString("Main/A"));
    list.AddGroupPermissions(3, 0xFFFF);
    list.AddGroupPermissions(0, 1);
    // Clone returns a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<CRepositoryPermissionList> copy(list.Clone());
    CKRReqBuffer a;
    CKRReqBuffer b;
    list.WriteMembersToReqBuffer(a);
    copy->WriteMembersToReqBuffer(b);
    // The stored form is the path, the entry count, then each entry with its mask before its group
    // ID. The mask 0xFFFF is kept as 16383 (0x3FFF), since only 14 bits are stored, and group 3
    // stays ahead of group 0 because entries keep the order they were added in.
    EXPECT_EQ(ByteImage::BodyOf(b), ByteImage().str("Main/A").u32(2).u32(16383).u32(3).u32(1).u32(0));
    EXPECT_EQ(ByteImage::BodyOf(a), ByteImage::BodyOf(b));
}

TEST(BaseRepositorySecurity, DamagedBodiesAreRefusedWithoutCrashing)
{
    const ByteImage body = Body({{0, {{"Main", {{1, 2}}}}}, {8, {}}}, {4});
    // Tries each proper prefix, from no bytes up to one byte short; the complete body is left out
    // because it would load.
    for (size_t n = 0; n < body.size(); ++n)
    {
        CKRReqBuffer buffer;
        body.Prefix(n).FillBuffer(buffer);
        // On a strict buffer, running out of data throws. The second half of the test leaves this
        // flag alone and expects a false return instead, so the two ways of refusing are covered
        // separately.
        buffer.m_bStrict = true;
        CBaseRepositorySecurity store;
        EXPECT_ANY_THROW(store.ReadMembersFromReqBuffer(buffer)) << n;
    }
    // Impossible counts at each level: false on a lenient buffer, nothing
    // allocated for them.
    const std::vector<ByteImage> damaged = {
        ByteImage().u32(0xFFFFFFFF),
        ByteImage().u32(1).u32(0).u32(0x20000000),
        ByteImage().u32(1).u32(0).u32(1).str("Main").u32(0x10000000),
        ByteImage().u32(0).u32(0x40000000),
        ByteImage().u32(1).u32(0).u32(1).u32(0x7FFFFFF0),  // path length past the end
    };
    // Each image is well formed up to one count or length that the remaining bytes cannot satisfy.
    // The third, for example, names one branch with one path "Main" and then claims 0x10000000
    // entries with nothing behind them.
    for (const ByteImage& image : damaged)
    {
        CKRReqBuffer buffer;
        image.FillBuffer(buffer);
        CBaseRepositorySecurity store;
        EXPECT_FALSE(store.ReadMembersFromReqBuffer(buffer)) << image.Hex();
    }
}

// ---------------------------------------------------------------- lookups

TEST(BaseRepositorySecurity, GroupLookupFallsBackToGroupZero)
{
    CRepositoryPermissionList withZero(CKRString("Main"));
    withZero.AddGroupPermissions(9, 8);
    withZero.AddGroupPermissions(0, 1);
    CRepositoryPermissionList withoutZero(CKRString("Main"));
    withoutZero.AddGroupPermissions(9, 8);
    withoutZero.AddGroupPermissions(3, 4);

    struct Case
    {
        const CRepositoryPermissionList* list;
        std::vector<uint32_t> groups;
        uint32_t mask;
        bool found;
    };
    // Groups {5, 9} give 8 from the entry of group 9 alone; group 0's mask 1 is not added, as it
    // counts only when none of the given groups has an entry. Groups {9, 3} combine their masks, 8
    // | 4 = 12. An empty group list also falls back to group 0, and without such an entry nothing
    // is found.
    const std::vector<Case> cases = {
        {&withZero, {5, 9}, 8, true},  {&withZero, {5}, 1, true},      {&withZero, {}, 1, true},
        {&withoutZero, {5}, 0, false}, {&withoutZero, {9, 3}, 12, true}, {&withoutZero, {}, 0, false},
    };
    for (const Case& c : cases)
    {
        const CAdvDynamicArray groups = Ids(c.groups);
        // Starts with all 14 bits set, so the expected mask 0 in the not-found cases shows that
        // the lookup overwrites the caller's value even when it returns false.
        CPermissions permissions(0x3FFF);
        EXPECT_EQ(c.list->GetSecurityForGroups(groups, permissions), c.found);
        EXPECT_EQ(permissions.GetMask(), c.mask);
    }
    // This form returns only the mask, and group 77, which has no entry, adds nothing to 8 | 4. A
    // result of 0 therefore cannot be told apart from an entry whose mask is 0;
    // GetSecurityForGroups reports that difference.
    EXPECT_EQ(withoutZero.GetPermissionsForGroups(Ids({3, 9, 77})).GetMask(), 12u);
    EXPECT_EQ(withoutZero.GetPermissionsForGroups(Ids({77})).GetMask(), 0u);
}

TEST(BaseRepositorySecurity, OverridesSeenFromOnePath)
{
    CBaseRepositorySecurity store;
    Load(store, {{0, {{"Main/A/B", {{3, 2}}}, {"Main/A", {{3, 4}, {4, 8}}}, {"Main", {{5, 16}}}}}});
    CRepositorySecurityEditItemList items;
    items.m_strRepositoryPath = "Main/A/B";
    // The walk goes from the path up through its parents, and the nearest entry of a group wins.
    // Main/A/B gives group 3 with mask 2, Main/A adds group 4 but not its own entry for group 3,
    // and Main adds group 5, which makes three items.
    ASSERT_TRUE(store.GetBranchOverrideList(0)->GetSecurityOverridesForRepo(items));
    ASSERT_EQ(items.GetCount(), 3u);
    const CRepositorySecurityEditItem* own = items.FetchEditItemAt(1);
    EXPECT_EQ(own->m_nKind, 0u);
    EXPECT_EQ(own->m_nGroupID, 3u);
    EXPECT_EQ(own->m_permissions.GetMask(), 2u);
    EXPECT_TRUE(own->m_bStored);
    EXPECT_FALSE(own->m_bRemoved);
    // Kind 1 marks an entry taken from a parent path, and m_strInheritedFrom names that parent;
    // kind 0 above marks an entry of the path itself.
    const CRepositorySecurityEditItem* inherited = items.FetchEditItemAt(2);
    EXPECT_EQ(inherited->m_nKind, 1u);
    EXPECT_EQ(inherited->m_nGroupID, 4u);
    EXPECT_STREQ(inherited->m_strInheritedFrom.GetSafeStringPtr(), "Main/A");
    EXPECT_EQ(items.FetchEditItemAt(3)->m_nGroupID, 5u);

    // Group 0 on Main/A stops the walk there: Main is not visited.
    Load(store, {{0, {{"Main/A/B", {{3, 2}}}, {"Main/A", {{4, 8}, {0, 1}}}, {"Main", {{5, 16}}}}}});
    // The item list is reused from the first call. Group 5 was in it then and must be missing now,
    // so the call has to replace the old items. The three items are group 3 from the path itself,
    // then groups 4 and 0 from Main/A.
    ASSERT_TRUE(store.GetBranchOverrideList(0)->GetSecurityOverridesForRepo(items));
    EXPECT_EQ(items.GetCount(), 3u);
    EXPECT_EQ(items.GetItemByGroupID(5, false), nullptr);
    unsigned int index = 0;
    EXPECT_NE(items.GetItemByGroupID(0, false, &index), nullptr);
    EXPECT_EQ(index, 3u);
}

// ---------------------------------------------------------------- branch states

TEST(BaseRepositorySecurity, BranchStates)
{
    CBaseRepositorySecurity store;
    Load(store, {{4, {{"Main", {{1, 1}}}}}}, {});
    // Using the defaults and having an own override list exclude each other: marking branch 4
    // discards its list.
    EXPECT_TRUE(store.AddBranchUsingDefaults(4));
    EXPECT_EQ(store.GetBranchOverrideList(4), nullptr);
    EXPECT_TRUE(store.AddBranchUsingDefaults(4));  // already listed: still true, listed once
    EXPECT_EQ(store.GetBranchesUsingDefaults().GetCount(), 1u);

    // The switch back also works on both sides: the branch leaves the defaults and gets a list
    // that exists but is empty, so Describe gives "" and not "none".
    EXPECT_TRUE(store.AddEmptySecurityOverrideForBranch(4));
    EXPECT_FALSE(store.IsBranchUsingDefaults(4));
    EXPECT_EQ(Describe(store, 4), "");

    store.RemoveBranch(4);
    EXPECT_EQ(store.GetBranchOverrideList(4), nullptr);
    EXPECT_FALSE(store.IsBranchUsingDefaults(4));
    // Positions count from 1, so 0 is out of range, and 1 lies past the end of the now empty
    // store. Both give a null pointer.
    EXPECT_EQ(store.GetBranchOverrideListAt(0), nullptr);
    EXPECT_EQ(store.GetBranchOverrideListAt(1), nullptr);
}

TEST(BaseRepositorySecurity, RemovingAGroupDropsListsLeftEmpty)
{
    CBaseRepositorySecurity store;
    Load(store, {{7, {}}, {8, {{"Main", {{5, 1}}}, {"Main/A", {{5, 2}}}}}, {9, {{"Main", {{5, 1}, {6, 2}}}}}});
    EXPECT_TRUE(store.IsSecuritySetForGroup(5));
    // Cleaning up goes through two levels. Branch 8 loses the only entry of both its paths, then
    // the path lists, then its own list. Branch 7 had an empty list from the start and loses it as
    // well, so it no longer counts as having specific security. Branch 9 stays because group 6
    // still has an entry.
    store.RemoveSecurityGroup(5);
    EXPECT_FALSE(store.IsSecuritySetForGroup(5));
    EXPECT_EQ(store.GetBranchOverrideList(7), nullptr);
    EXPECT_EQ(store.GetBranchOverrideList(8), nullptr);
    EXPECT_EQ(Describe(store, 9), "Main{6=2}");
}

TEST(BaseRepositorySecurity, RemoveGroupsNotInTheServerList)
{
    CSCMSecurityGroupList groups;
    for (uint32_t id : {1u, 3u})
    {
        auto group = std::make_unique<CSCMSecurityGroup>();
        group->m_nDBRecordID = id;
        groups.AddSCMSecurityGroupToList(group.release());
    }
    CBaseRepositorySecurity store;
    Load(store, {{0, {{"Main", {{0, 1}, {1, 2}, {2, 4}}}, {"Main/A", {{2, 4}}}, {"Main/B", {}}}}, {6, {}}});
    // Group 0 gets no exemption: it is not in the server list, so its entry goes along with that
    // of group 2. Main/A becomes empty and is dropped, and so is Main/B, which was empty already.
    // The return value tells whether anything changed, which is why the second call gives false.
    EXPECT_TRUE(store.RemoveSecurityGroupsNotPresentInList(groups));
    EXPECT_EQ(Describe(store, 0), "Main{1=2}");
    EXPECT_EQ(Describe(store, 6), "");  // branch lists are never removed here
    EXPECT_FALSE(store.RemoveSecurityGroupsNotPresentInList(groups));
}

TEST(BaseRepositorySecurity, BranchesWithSpecificSecurity)
{
    CBaseRepositorySecurity store;
    Load(store, {{0, {}}, {kDefaultsBranchID, {}}, {5, {}}});
    CSCMBranchesWithSpecificSecurity result;
    // Having a list is enough, even an empty one, so branches 0 and 5 are reported; the defaults
    // branch is skipped. The path in each result is the one passed in, as the store here holds no
    // paths at all.
    EXPECT_TRUE(store.GetBranchesWithSpecificSecuritySet(result, CKRString("Main")));
    ASSERT_EQ(result.GetCount(), 2u);
    EXPECT_EQ(result.FetchItemAtIndex(2)->m_nBranchID, 5u);
    EXPECT_STREQ(result.FetchItemAtIndex(2)->m_strRepositoryPath.GetSafeStringPtr(), "Main");
}

// ---------------------------------------------------------------- a group's overrides

TEST(BaseRepositorySecurity, GatheringAGroupsOverrides)
{
    CBaseRepositorySecurity store;
    Load(store, {{0, {{"Main", {{5, 1}, {6, 2}}}}},
                 {kDefaultsBranchID, {{"Main/doc", {{5, 0xFFFF}}}}},
                 {20, {{"Main/ws", {{5, 8}}}}},    // another user's workspace
                 {21, {{"Main/mine", {{5, 16}}}}},  // the user's own workspace
                 {22, {{"Main/gone", {{5, 32}}}}}});  // not in the branch list
    CSCMBranchList lookup;
    struct Known
    {
        uint32_t id;
        int16_t type;
        uint32_t owner;
    };
    // Neither branch 22 nor the defaults branch is put in the lookup list. Yet only branch 22's
    // override is left out of the detail below: the defaults are gathered without being looked up.
    for (const Known& k : {Known{0, 1, 0}, Known{20, 0, 77}, Known{21, 0, 50}})
    {
        auto branch = std::make_unique<CSCMBranch>();
        branch->m_nDBRecordID = k.id;
        branch->m_nType = k.type;
        branch->m_nOwner = k.owner;
        lookup.AddSCMBranchToList(branch.release());
    }
    CSCMSecurityGroupDetail detail;
    CSCMBranchesWithSpecificSecurity result;
    // The ID 0xFFFFFFFF succeeds but gathers nothing and records no branches, whereas ID 0 and a
    // null detail are refused. Callers must not read true as a sign that overrides were added.
    detail.m_nDBRecordID = 0xFFFFFFFF;
    EXPECT_TRUE(store.AddOverridesToSecurityGroupDetail(&detail, result, CKRString("Main"), lookup, 50));
    EXPECT_EQ(detail.m_overrides.GetCount(), 0u);
    EXPECT_EQ(result.GetCount(), 0u);
    detail.m_nDBRecordID = 0;
    EXPECT_FALSE(store.AddOverridesToSecurityGroupDetail(&detail, result, CKRString("Main"), lookup, 50));
    EXPECT_FALSE(store.AddOverridesToSecurityGroupDetail(nullptr, result, CKRString("Main"), lookup, 50));

    detail.m_nDBRecordID = 5;
    EXPECT_TRUE(store.AddOverridesToSecurityGroupDetail(&detail, result, CKRString("Main"), lookup, 50));
    std::vector<std::string> seen;
    for (unsigned int i = 1; i <= detail.m_overrides.GetCount(); ++i)
    {
        const CSecurityOverride* o = detail.m_overrides.FetchOverrideAt(i);
        EXPECT_EQ(o->m_bStored, 1);
        EXPECT_EQ(o->m_bRemoved, 0);
        seen.push_back(std::to_string(o->m_nBranchID) + ":" + o->m_strRepositoryPath.GetSafeStringPtr() + "=" +
                       std::to_string(o->m_nPermissions));
    }
    // Branch 20 is missing because its owner is 77 while the overrides are gathered for user 50;
    // branch 21 has owner 50 and is included. The mask 0xFFFF of the defaults branch appears as
    // its 14 stored bits, 16383.
    EXPECT_EQ(seen, (std::vector<std::string>{"0:Main=1", "4294967294:Main/doc=16383", "21:Main/mine=16"}));
    // Every branch but the defaults is recorded, also those not added.
    std::vector<uint32_t> recorded;
    for (unsigned int i = 1; i <= result.GetCount(); ++i)
        recorded.push_back(result.FetchItemAtIndex(i)->m_nBranchID);
    EXPECT_EQ(recorded, (std::vector<uint32_t>{0, 20, 21, 22}));

    // A second gathering into the same detail meets its own overrides: refused.
    EXPECT_FALSE(store.AddOverridesToSecurityGroupDetail(&detail, result, CKRString("Main"), lookup, 50));
}

// The two flags together choose the edit: stored and removed deletes an entry, stored alone
// changes its mask, neither flag adds an entry, and removed alone does nothing. The list that
// receives the object through AddOverride takes it over.
CSecurityOverride* Override(bool stored, bool removed, uint32_t branch, const char* path, uint32_t mask)
{
    return new CSecurityOverride(stored, removed, branch, CKRString(path), mask);
}

TEST(BaseRepositorySecurity, StoringAGroupsOverrides)
{
    CBaseRepositorySecurity store;
    Load(store, {{0, {{"Main", {{5, 1}, {6, 2}}}, {"Main/A", {{5, 4}}}, {"Main/B", {{5, 8}}}}}});
    CSecurityOverrideList overrides;
    overrides.AddOverride(Override(true, true, 0, "Main/A", 4));      // stored, removed: entry and list go
    overrides.AddOverride(Override(true, false, 0, "main", 0xFFFF));  // stored: mask changes (14 bits)
    overrides.AddOverride(Override(false, false, 0, "Main/C", 32));   // new path
    overrides.AddOverride(Override(false, true, 0, "Main/D", 64));    // new but removed: nothing
    overrides.AddOverride(Override(false, false, 9, "Main", 2));      // branch 9 gets a list

    // Group IDs 0 and 0xFFFFFFFF are refused before any override is used up, so all five are still
    // there for the real call. A successful call empties the list.
    EXPECT_FALSE(store.UpdateSecurityGroupOverrides(0, overrides));
    EXPECT_FALSE(store.UpdateSecurityGroupOverrides(0xFFFFFFFF, overrides));
    EXPECT_EQ(overrides.GetCount(), 5u);

    EXPECT_TRUE(store.UpdateSecurityGroupOverrides(5, overrides));
    EXPECT_EQ(overrides.GetCount(), 0u);
    // The override for "main" found the entry of "Main", so paths match regardless of case and the
    // stored spelling stays. Main/A disappeared with its only entry, and the new path Main/C was
    // appended at the end.
    EXPECT_EQ(Describe(store, 0), "Main{5=16383,6=2}Main/B{5=8}Main/C{5=32}");
    EXPECT_EQ(Describe(store, 9), "Main{5=2}");

    // A stored override whose entry is missing fails; so does a new one
    // for a path where the group already has an entry.
    overrides.AddOverride(Override(true, false, 0, "Main/X", 1));
    EXPECT_FALSE(store.UpdateSecurityGroupOverrides(5, overrides));
    // Emptied by hand so that nothing depends on what a failed call leaves behind. A remaining
    // Main/X override would make the next call fail for the wrong reason.
    overrides.EmptyListAndDeleteContents();
    overrides.AddOverride(Override(false, false, 0, "Main/B", 1));
    EXPECT_FALSE(store.UpdateSecurityGroupOverrides(5, overrides));
}

// ---------------------------------------------------------------- one path

CRepositorySecurityEditItem* Item(uint32_t kind, uint32_t group, uint32_t mask, bool stored, bool removed)
{
    // An item carries neither branch nor path; both come from the CRepositorySecurityEditInfo it
    // is added to. The stored and removed flags combine as they do for Override.
    auto* item = new CRepositorySecurityEditItem;
    item->m_nKind = kind;
    item->m_nGroupID = group;
    item->m_permissions = CPermissions(mask);
    item->m_bStored = stored;
    item->m_bRemoved = removed;
    return item;
}

TEST(BaseRepositorySecurity, EditingOnePath)
{
    CBaseRepositorySecurity store;
    Load(store, {{0, {{"Main/A", {{3, 1}, {4, 2}, {5, 4}}}}}});
    CRepositorySecurityEditInfo edit;
    edit.m_nBranchID = 0;
    edit.m_items.m_strRepositoryPath = "Main/A";
    edit.m_items.AddEditItem(Item(0, 3, 0, true, true));     // removed
    edit.m_items.AddEditItem(Item(0, 4, 0x4008, true, false));  // changed, 14 bits kept
    edit.m_items.AddEditItem(Item(0, 6, 16, false, false));  // added
    edit.m_items.AddEditItem(Item(0, 7, 16, false, true));   // never stored, removed: nothing
    edit.m_items.AddEditItem(Item(1, 5, 0, true, true));     // inherited: ignored
    EXPECT_TRUE(store.UpdateSecurityForRepository(edit));
    // Group 3 is gone, group 4 keeps its position with 0x4008 cut to 8, and group 6 is appended.
    // Group 5 survives although its item asks for removal, because that item has kind 1 and only
    // kind 0 items edit the path.
    EXPECT_EQ(Describe(store, 0), "Main/A{4=8,5=4,6=16}");

    // Failures: a changed entry that does not exist, an added one that does.
    edit.m_items.EmptyListAndDeleteContents();
    edit.m_items.AddEditItem(Item(0, 9, 1, true, false));
    EXPECT_FALSE(store.UpdateSecurityForRepository(edit));
    edit.m_items.EmptyListAndDeleteContents();
    edit.m_items.AddEditItem(Item(0, 4, 1, false, false));
    EXPECT_FALSE(store.UpdateSecurityForRepository(edit));

    // A branch without an override list: false, except for the defaults.
    edit.m_items.EmptyListAndDeleteContents();
    edit.m_items.AddEditItem(Item(0, 2, 1, false, false));
    edit.m_nBranchID = 3;
    // The refusal must also leave no empty list behind, since that would turn branch 3 into one
    // with specific security. UpdateSecurityGroupOverrides differs here: it creates the missing
    // list, as for branch 9 above.
    EXPECT_FALSE(store.UpdateSecurityForRepository(edit));
    EXPECT_EQ(store.GetBranchOverrideList(3), nullptr);
    edit.m_nBranchID = kDefaultsBranchID;
    EXPECT_TRUE(store.UpdateSecurityForRepository(edit));
    EXPECT_EQ(Describe(store, kDefaultsBranchID), "Main/A{2=1}");

    // Removing the only entry removes the path list itself.
    edit.m_items.EmptyListAndDeleteContents();
    edit.m_items.AddEditItem(Item(0, 2, 1, true, true));
    EXPECT_TRUE(store.UpdateSecurityForRepository(edit));
    // Only the path list goes. The branch keeps its empty list, hence "" and not "none", unlike
    // RemoveSecurityGroup, which drops the branch list too.
    EXPECT_EQ(Describe(store, kDefaultsBranchID), "");
}

TEST(BaseRepositorySecurity, ClearingBelowAPathSparesSiblingsWithTheSamePrefix)
{
    CBaseRepositorySecurity store;
    Load(store, {{0,
                  {{"Main/A", {{1, 1}}},
                   {"Main/A/B", {{1, 2}}},
                   {"main/a/b/c", {{1, 2}}},
                   {"Main/AB", {{1, 4}}},
                   {"Other/Main/A", {{1, 8}}},
                   {"Main", {{1, 8}}}}}});
    CRepositorySecurityEditInfo edit;
    edit.m_nBranchID = 0;
    edit.m_bClearing = true;
    edit.m_items.m_strRepositoryPath = "Main/A";
    edit.m_items.AddEditItem(Item(0, 2, 16, false, false));
    EXPECT_TRUE(store.UpdateSecurityForRepository(edit));
    // Main/A keeps its own entry and gains group 2, so clearing affects only what lies below the
    // path. Main/A/B and main/a/b/c are dropped, the latter because case is ignored. Main/AB stays
    // since a "/" must follow the prefix, and Other/Main/A stays since the match has to begin at
    // the start of the path.
    EXPECT_EQ(Describe(store, 0), "Main/A{1=1,2=16}Main/AB{1=4}Other/Main/A{1=8}Main{1=8}");
}

// ---------------------------------------------------------------- branch copies

TEST(BaseRepositorySecurity, DuplicatingABranchsSecurity)
{
    CBaseRepositorySecurity store;
    Load(store, {{1,
                  {{"Main", {{1, 2}, {2, 4}}},
                   {"Main/A", {{2, 8}}},
                   {"Main/A/X", {{3, 1}}},
                   {"Main/AB", {{4, 1}}},
                   {"Other", {{5, 1}}}}},
                 {2, {{"Keep", {{9, 9}}}}}},
         {2});

    // An empty root path is refused before the target is touched, so branch 2 still has its old
    // list.
    EXPECT_FALSE(store.DuplicateBranchSecurity(1, 2, CKRString("")));
    EXPECT_EQ(Describe(store, 2), "Keep{9=9}");

    EXPECT_TRUE(store.DuplicateBranchSecurity(1, 2, CKRString("Main/A")));
    EXPECT_FALSE(store.IsBranchUsingDefaults(2));
    // The root list completed from Main in Main's positions; Main/AB is a
    // sibling, not below the root.
    EXPECT_EQ(Describe(store, 2), "Main/A{1=2,2=8}Main/A/X{3=1}");
    EXPECT_EQ(Describe(store, 1), "Main{1=2,2=4}Main/A{2=8}Main/A/X{3=1}Main/AB{4=1}Other{5=1}");

    // A source without a list gives the new branch an empty one.
    EXPECT_TRUE(store.DuplicateBranchSecurity(40, 2, CKRString("Main")));
    EXPECT_EQ(Describe(store, 2), "");

    // A root with no overrides at or above it gets no root list.
    EXPECT_TRUE(store.DuplicateBranchSecurity(1, 3, CKRString("Elsewhere/Z")));
    EXPECT_EQ(Describe(store, 3), "");

    // Duplicating a branch onto itself keeps what lies at and below the root.
    EXPECT_TRUE(store.DuplicateBranchSecurity(1, 1, CKRString("Main/A/X")));
    // Main/A/X had only group 3; group 2 with mask 8 comes from Main/A and group 1 from Main. The
    // new list has to be finished before the old one is dropped, because here both belong to
    // branch 1.
    EXPECT_EQ(Describe(store, 1), "Main/A/X{1=2,2=8,3=1}");
}

TEST(BaseRepositorySecurity, CreateBranchOverrideListFromNeedsARoot)
{
    CBranchOverrideList list(1);
    EXPECT_EQ(list.CreateBranchOverrideListFrom(2, CKRString("")), nullptr);
    // The caller owns the returned list. A source with no overrides still gives a list, just an
    // empty one; null is the answer to the empty root path above.
    std::unique_ptr<CBranchOverrideList> created(list.CreateBranchOverrideListFrom(2, CKRString("Main")));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->m_nBranchID, 2u);
    EXPECT_EQ(created->GetCount(), 0u);
}

TEST(BaseRepositorySecurity, RenamedRepositoryKeepsItsSecurity)
{
    CBaseRepositorySecurity store;
    Load(store, {{0,
                  {{"Main/A", {{1, 1}}},
                   {"Main/A/X", {{2, 2}}},
                   {"main/a/Y", {{3, 4}}},
                   {"Main/AB", {{4, 8}}},
                   {"Main/C/X", {{5, 16}}}}}});
    CBranchOverrideList* branch = store.GetBranchOverrideListNonConst(0);
    // Paths that differ only in case count as the same path, so there is nothing to duplicate and
    // the call returns false.
    EXPECT_FALSE(branch->DuplicateSecurityForRenamedRepo(CKRString("Main/A"), CKRString("main/a")));
    EXPECT_TRUE(branch->DuplicateSecurityForRenamedRepo(CKRString("Main/A"), CKRString("Main/C")));
    // Main/C/X existed already and keeps its own entries.
    EXPECT_EQ(Describe(*branch),
              "Main/A{1=1}Main/A/X{2=2}main/a/Y{3=4}Main/AB{4=8}Main/C/X{5=16}Main/C{1=1}Main/C/Y{3=4}");
    // No override lies at or below Main/Q, so nothing is copied and the result is false.
    EXPECT_FALSE(branch->DuplicateSecurityForRenamedRepo(CKRString("Main/Q"), CKRString("Main/R")));
}

} // namespace

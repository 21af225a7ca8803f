// A user's security per mainline: building the records from two small
// mainline stores (defaults, inheritance, two groups on one path), every
// decision of CanUserDo over them in one table, the stored form, clones,
// damaged forms, and branch lists whose parents lead nowhere.
#include "SCMNewSecurity.h"

#include "../scm/ByteImage.h"
#include "../scm/DamagedInput.h"
#include "BaseRepositorySecurity.h"
#include "IdArrays.h"
#include "SecurityStoreImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// All 14 permission bits: 0x3FFF is 16383, the number a full mask shows in the item strings below.
constexpr uint32_t kAll = 0x3FFF;
// Stands where a branch id would for the defaults list. As a signed 32-bit number 0xFFFFFFFE is
// -2, which is how the expected strings show it.
constexpr uint32_t kDefaults = 0xFFFFFFFE;

// One branch as a test describes it. A parent of 0xFFFFFFFF marks the top of the tree, and root is
// the repository path at which the branch starts.
struct BranchRow
{
    uint32_t id;
    uint32_t parent;
    const char* name;
    const char* root;
};

void AddBranches(CSCMBranchList& branches, const std::vector<BranchRow>& rows)
{
    for (const BranchRow& r : rows)
    {
        auto* branch = new CSCMBranch;
        branch->m_nDBRecordID = r.id;
        branch->m_nParent = r.parent;
        branch->m_strName = r.name;
        branch->m_strRootPath = r.root;
        branches.AddSCMBranchToList(branch);
    }
}

// The mainline "Main": overrides on branch 0 (a hidden Main/A, two groups
// on Main/E, a group the user is not in on Main/F, everyone on Main/G),
// branches 1 and 2 with lists of their own, defaults, and branch 3 listed
// as using the defaults although it has a list too. Branch 4 follows 1
// (its parent), 5 the defaults (through 3), 6 follows 1 (through 4).
struct MainStore
{
    CBaseRepositorySecurity store;
    CSCMBranchList branches;

    MainStore()
    {
        // Each inner pair is a group and its mask, so {10, 1 | 8} gives group 10 the mask 9. The
        // trailing {3} is the separate list of branches that use the defaults.
        Load(store,
             {
                 {0,
                  {{"Main", {{10, 1 | 8}}},
                   {"Main/A", {{10, 8}}},
                   {"Main/A/B", {{10, kAll}}},
                   {"Main/E", {{10, 1}, {11, 2}}},
                   {"Main/F", {{99, kAll}}},
                   {"Main/G", {{0, 1 | 4}}}}},
                 {1, {{"Main/S", {{10, 1 | 16}}}}},
                 {2, {{"Main/T/x", {{10, 1}}}}},
                 {3, {{"Main", {{10, kAll}}}}},
                 {kDefaults, {{"Main", {{10, 1 | 2 | 8}}}}},
             },
             {3});
        // B1's root Main/S has an item of its own in list 1, but B2's root Main/T has none in list
        // 2, which only names Main/T/x. The build has to add that root item from the user's own
        // permissions.
        AddBranches(branches, {{0, 0xFFFFFFFF, "Main", ""},
                               {1, 0, "B1", "Main/S"},
                               {2, 0, "B2", "Main/T"},
                               {3, 0, "B3", "Main"},
                               {4, 1, "B4", "Main/S/u"},
                               {5, 3, "B5", "Main/D"},
                               {6, 4, "B6", "Main/S/u/v"}});
    }
};

// "MainX": one override on branch 0 and no defaults list.
struct MainXStore
{
    CBaseRepositorySecurity store;
    CSCMBranchList branches;

    MainXStore()
    {
        // The only override lies below the mainline's root, so the items for MainX itself and for
        // the defaults must come from the user's own permissions. The mask 1 | 128 is 129.
        Load(store, {{0, {{"MainX/a", {{10, 1 | 128}}}}}});
        AddBranches(branches, {{0, 0xFFFFFFFF, "MainX", ""}});
    }
};

// "branch:path=mask" of every item, in order.
std::string Items(const CGroupSecurity& record)
{
    std::string text;
    // Positions in these lists start at 1, so the loop runs up to and including the count. The
    // signed cast turns the defaults id into -2 while ordinary ids print unchanged.
    for (unsigned int i = 1; i <= record.GetSecurityItemCount(); ++i)
    {
        const CGroupSecurity::CBranchSecurity* item = record.FetchSecurityItemAt(i);
        text += (i > 1 ? " " : "") + std::to_string(static_cast<int32_t>(item->m_nBranchID)) + ":" +
                item->m_strRepositoryPath.GetSafeStringPtr() + "=" + std::to_string(item->m_permissions.GetMask());
    }
    return text;
}

// Gives "branch>followed branch" for each inherited item, in order. Only the followed id is cast
// to signed, because only it can be the defaults id here.
std::string Inheritance(const CGroupSecurity& record)
{
    std::string text;
    for (unsigned int i = 1; i <= record.GetInheritedItemCount(); ++i)
    {
        const CGroupSecurity::CInheritedItem* item = record.FetchInheritedItemAt(i);
        text += (i > 1 ? " " : "") + std::to_string(item->m_nBranchID) + ">" +
                std::to_string(static_cast<int32_t>(item->m_nFollowedBranchID));
    }
    return text;
}

TEST(SCMNewSecurity, RecordsBuiltFromTheStores)
{
    MainStore main;
    MainXStore mainX;
    // Commands 43, 25 and 27 carry the bits 1, 2 and 8, so the user's own mask is 11. That is the
    // value expected wherever a root or defaults item is filled in.
    const auto user = BuildUser({25, 27, 43}, {10, 11}, {{"Main", &main.store}, {"MainX", &mainX.store}},
                                {&main.branches, &mainX.branches});
    const CGroupSecurityList& records = user->GetGroupSecurityList();
    // Fatal on purpose, since the lines after it use the records at positions 1 and 2. Records
    // stand in the order in which the stores were given.
    ASSERT_EQ(records.GetCount(), 2u);
    const CGroupSecurity& m = *records.FetchGroupSecurityAt(1);
    // Two groups on Main/E give one item with both masks; Main/F gives none.
    EXPECT_EQ(Items(m), "0:Main=9 0:Main/A=8 0:Main/A/B=16383 0:Main/E=3 0:Main/G=5 1:Main/S=17 2:Main/T/x=1 "
                        "2:Main/T=11 3:Main=16383 -2:Main=11");
    // Branches 0, 1 and 2 have lists and 3 uses the defaults directly, so none of them inherits.
    // Branch 6 is tied straight to 1, not to 4, which has no list to follow.
    EXPECT_EQ(Inheritance(m), "4>1 5>-2 6>1");
    // Branch 3 keeps its own item 3:Main=16383 in the record, yet this entry sends its decisions
    // to the defaults. The decision table relies on that for command 28.
    EXPECT_EQ(Values(m.GetBranchesUsingDefaults()), (IdVector{3}));
    // Without a defaults list the user's own permissions stand for the defaults.
    EXPECT_EQ(Items(*records.FetchGroupSecurityAt(2)), "0:MainX/a=129 0:MainX=11 -2:MainX=11");
}

TEST(SCMNewSecurity, Decisions)
{
    MainStore main;
    MainXStore mainX;
    const auto user = BuildUser({25, 27, 43}, {10, 11}, {{"Main", &main.store}, {"MainX", &mainX.store}},
                                {&main.branches, &mainX.branches});
    // Bits behind the commands used here: 43 is 1, 25 is 2, 26 is 4, 27 is 8, 28 is 16 and 33 is
    // 128. For Main/Q/R on branch 0 the nearest item is Main with mask 9, so 27 passes and 25 does
    // not, although the command set holds both.
    const struct
    {
        const char* path;
        uint32_t branch;
        unsigned int command;
        bool allowed;
        const char* why;
    } cases[] = {
        {"\\Main\\G\\", 0, 26, true, "backslashes and outer slashes; everyone's entry on Main/G"},
        {"Main", 0, 27, true, "the mainline's own item"},
        {"Main/A", 0, 43, false, "an item without the view bit hides the path"},
        {"Main/A/B", 0, 27, false, "...and every path below it, whatever their items say"},
        {"Main/Q/R", 0, 27, true, "nearest item up the path: Main"},
        {"Main/Q/R", 0, 25, false, "Main lacks Add although the command set has it"},
        {"Main/Q", 0, 38, false, "a command without a file permission needs all 14 bits"},
        {"Main/E", 0, 25, true, "masks of two groups ORed"},
        {"mAIN/e", 0, 25, true, "paths compare ignoring case"},
        {"Main/F", 0, 27, true, "a group the user is not in: Main decides"},
        {"Main/Q", 3, 25, true, "a branch using defaults takes the defaults' items"},
        {"Main/Q", 3, 28, false, "...not its own list"},
        {"Main/Q", 5, 25, true, "inherits the defaults through its parent"},
        {"Main/S/x", 4, 28, true, "follows its parent's items"},
        {"Main/S/x", 6, 28, true, "follows the nearest ancestor with a list"},
        {"Main/Q", 4, 27, true, "no item on the path in branch 1: the command set"},
        {"Main/Q", 4, 28, false, "...which lacks Check In"},
        {"Main/T/y", 2, 25, true, "the branch root carries the user's own permissions"},
        {"Main/T/y", 2, 26, false, "...which lack Remove"},
        {"Main/Q", 0xFFFFFFFF, 27, false, "no branch"},
        {"MainX/a", 0, 33, true, "MainX/a finds MainX's record"},
        {"MainX/a", 0, 25, false, "...and its item on MainX/a"},
        {"MainX", 0, 25, true, "MainX's root"},
        {"MainY/a", 0, 43, false, "a mainline without a record"},
    };
    // One user serves every row, so no row may depend on an earlier one. The reason text is
    // printed on failure to tell which rule broke.
    for (const auto& c : cases)
        EXPECT_EQ(user->CanUserDo(c.path, c.branch, c.command), c.allowed)
            << c.path << " branch " << c.branch << " command " << c.command << ": " << c.why;
}

// With no groups the record is still built and listed, but stays empty, and decisions fall back to
// the command set. Without 43 in that set nothing is allowed, even commands that are enabled.
TEST(SCMNewSecurity, UserWithoutGroups)
{
    MainStore main;
    // Both rounds enable 27 and 38 and differ only in 43, so a changed answer can only come from
    // the view command. Command 25 is in neither set and stays refused.
    for (bool visible : {false, true})
    {
        const std::vector<uint32_t> commands =
            visible ? std::vector<uint32_t>{27, 38, 43} : std::vector<uint32_t>{27, 38};
        const auto user = BuildUser(commands, {}, {{"Main", &main.store}}, {&main.branches});
        const CGroupSecurity& record = *user->GetGroupSecurityList().FetchGroupSecurityAt(1);
        EXPECT_EQ(record.GetSecurityItemCount() + record.GetInheritedItemCount(), 0u);
        EXPECT_EQ(user->CanUserDo("Main/A", 0, 27), visible);
        // With items present, 38 needs a full mask, as the decision table shows. Here no item
        // exists, so being in the command set is enough.
        EXPECT_EQ(user->CanUserDo("Main/A", 0, 38), visible);  // the command set decides
        EXPECT_FALSE(user->CanUserDo("Main/A", 0, 25));
    }
}

TEST(SCMNewSecurity, LastItemForAPathWins)
{
    CGroupSecurity record;
    // The first two items name the same path in different case, so the later mask 9 must replace 1
    // as the answer. The third differs by branch and must not disturb them.
    record.AddSecurityItem(new CGroupSecurity::CBranchSecurity("Main/a", 0, CPermissions(1)));
    record.AddSecurityItem(new CGroupSecurity::CBranchSecurity("MAIN/A", 0, CPermissions(9)));
    record.AddSecurityItem(new CGroupSecurity::CBranchSecurity("Main/a", 1, CPermissions(3)));
    EXPECT_EQ(record.GetSecurityForBranchRepo(0, "main/A")->m_permissions.GetMask(), 9u);
    // The Find form climbs the path: Main/a/b/c and Main/a/b have no item, Main/a has mask 3. The
    // climb stays within the branch, so branch 2 below gets null even for a path listed under
    // other branches.
    EXPECT_EQ(record.FindSecurityForBranchRepo(1, "Main/a/b/c")->m_permissions.GetMask(), 3u);
    EXPECT_EQ(record.FindSecurityForBranchRepo(2, "Main/a"), nullptr);

    // The same answers from a record read back.
    CKRReqBuffer buffer;
    record.WriteMembersToReqBuffer(buffer);
    CGroupSecurity read;
    // Reading starts at the buffer's position, so it is set to the first byte after the header.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    ASSERT_TRUE(read.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(read.GetSecurityForBranchRepo(0, "main/A")->m_permissions.GetMask(), 9u);
    // Emptying must also clear whatever the lookup uses, or the next call could return an item
    // that was deleted.
    read.EmptyListsAndDeleteContents();
    EXPECT_EQ(read.GetSecurityForBranchRepo(0, "main/A"), nullptr);
}

// No chain here reaches a branch with a list, so the build must report failure instead of a
// partial result. The loop 1 to 2 to 1 must also end rather than be followed for ever.
TEST(SCMNewSecurity, ParentsLeadingNowhere)
{
    const struct
    {
        const char* what;
        std::vector<BranchRow> branches;
    } cases[] = {
        {"a parent loop", {{0, 0xFFFFFFFF, "Main", ""}, {1, 2, "B1", "Main/a"}, {2, 1, "B2", "Main/b"}}},
        {"a missing parent", {{0, 0xFFFFFFFF, "Main", ""}, {1, 9, "B1", "Main/a"}}},
        {"the top without a list", {{1, 0xFFFFFFFF, "B1", "Main/a"}}},
    };
    CBaseRepositorySecurity store;
    // Only branch 0 has a list and there is no defaults list, so every other branch depends on its
    // parents.
    Load(store, {{0, {{"Main", {{10, 1}}}}}});
    for (const auto& c : cases)
    {
        CSCMBranchList branches;
        AddBranches(branches, c.branches);
        CGroupSecurity record;
        record.m_strBaseRepositoryName = "Main";
        EXPECT_FALSE(store.BuildSecurityForUser(&record, Ids({10}), branches, CPermissions(1))) << c.what;
    }
    CSCMBranchList none;
    EXPECT_FALSE(store.BuildSecurityForUser(nullptr, Ids({10}), none, CPermissions(1)));
}

TEST(SCMNewSecurity, StoredFormCloneAndDamage)
{
    CSCMNewSecurity security;
    CAdvDynamicArray ids(4);
    const uint32_t visible = 43;
    // The array was made for 4-byte elements, and the same size is passed with the pointer to the
    // id.
    ids.InsertItemsAt(1, LArray::kLastIndex, &visible, 4);
    security.MergeEnabledCmdsWithOR(ids);
    for (const char* name : {"Main", "MainX"})
    {
        auto* record = new CGroupSecurity;
        record->m_strBaseRepositoryName = name;
        record->AddBranchUsingDefaults(3);
        record->AddInheritanceRelationship(4, kDefaults);
        // One record's item lies below its mainline and the other's on the mainline itself, so
        // both kinds of path go through the stored form.
        record->AddSecurityItem(new CGroupSecurity::CBranchSecurity(std::string(name) == "Main" ? "Main/a" : "MainX", 0,
                                                                    CPermissions(9)));
        security.GetGroupSecurityList().AddGroupSecurity(record);
    }
    CKRReqBuffer buffer;
    security.WriteMembersToReqBuffer(buffer);
    // The command array comes first as element size, count and ids, then the record count. A
    // record is its name, the branches using defaults, the inheritance pairs and the items. In a
    // pair the followed branch precedes the branch, so "4 follows the defaults" is stored as
    // kDefaults, 4.
    const ByteImage expected = ByteImage()
                                   .u32(4).u32(1).u32(43)
                                   .u32(2)
                                   .str("Main").u32(1).u32(3).u32(1).u32(kDefaults).u32(4).u32(1).str("Main/a").u32(0).u32(9)
                                   .str("MainX").u32(1).u32(3).u32(1).u32(kDefaults).u32(4).u32(1).str("MainX").u32(0).u32(9);
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    // An independent copy: equal bytes, and changing the original leaves it.
    std::unique_ptr<CSCMNewSecurity> clone(security.Clone());
    CKRReqBuffer cloneForm;
    clone->WriteMembersToReqBuffer(cloneForm);
    EXPECT_EQ(ByteImage::BodyOf(cloneForm), expected);
    // Clearing the commands drops the mainline records too, which the next check shows. The clone
    // must still answer from its own.
    security.ClearAllEnabledCmds();
    EXPECT_EQ(security.GetGroupSecurityList().GetCount(), 0u);
    // The clone's command set holds only 43, so this yes comes from the item on MainX: mask 9 has
    // bit 8 for command 27 but not bit 2 for 25.
    EXPECT_TRUE(clone->CanUserDo("MainX/b", 0, 27));
    EXPECT_FALSE(clone->CanUserDo("MainX/b", 0, 25));
    clone->SetSuperuserSecurity();
    EXPECT_EQ(clone->GetGroupSecurityList().GetCount(), 0u);
    // The form without path and branch asks the command set alone, which now holds the super-user
    // commands.
    EXPECT_TRUE(clone->CanUserDo(1u));

    // Reading replaces; damaged forms read safely; an impossible count fails.
    CSCMNewSecurity read;
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    read.ReadMembersFromReqBuffer(buffer);
    // A second read into the same object must again give two records, not four.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(read.GetGroupSecurityList().GetCount(), 2u);
    // Each damaged form gets a fresh object, so no state carries over. No result is compared; the
    // reads only have to come to an end.
    ReadEveryTruncation(expected, [](CKRReqBuffer& b) { CSCMNewSecurity s; s.ReadMembersFromReqBuffer(b); });
    ReadEveryFlippedByte(expected, [](CKRReqBuffer& b) { CSCMNewSecurity s; s.ReadMembersFromReqBuffer(b); });
    CGroupSecurityList list;
    CKRReqBuffer huge;
    // The count claims 0x10000000 records while a single name follows. The read must fail and
    // leave no half-read record in the list.
    ByteImage().u32(0x10000000).str("Main").FillBuffer(huge);
    EXPECT_FALSE(list.ReadMembersFromReqBuffer(huge));
    EXPECT_EQ(list.GetCount(), 0u);
}

} // namespace

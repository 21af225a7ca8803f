// Security groups, their overrides and the group list: stored forms byte by
// byte, the override list's add/remove/clean/move rules, lookups, and
// damaged input.
#include "SCMSecurityGroup.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using CSecurityOverride = CSCMSecurityGroupDetail::CSecurityOverride;
using CSecurityOverrideList = CSCMSecurityGroupDetail::CSecurityOverrideList;

// Builds an array of four-byte ids. Each id goes in at the end, so the array keeps the order
// given, which AddAndRemoveIds depends on when it expects {43, 1, 2}.
CAdvDynamicArray Ids(std::initializer_list<uint32_t> ids)
{
    CAdvDynamicArray array(4);
    for (uint32_t id : ids)
        array.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
    return array;
}

// Positions in the array start at 1, so the loop includes GetCount() itself.
std::vector<uint32_t> Values(const CAdvDynamicArray& array)
{
    std::vector<uint32_t> values;
    for (unsigned int i = 1; i <= array.GetCount(); ++i)
        values.push_back(FetchIdAt(array, i));
    return values;
}

// Gives the stored form of an id array: element size, count, then the ids. IdArray({25}) is
// therefore 4, 1, 25. TwoByteIdsAreWidened writes its array by hand because it needs another
// element size.
ByteImage IdArray(std::initializer_list<uint32_t> ids)
{
    ByteImage image;
    image.u32(4).u32(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids)
        image.u32(id);
    return image;
}

// The caller owns the result until AddOverride accepts it. A refused override stays with the
// caller, which is why the duplicate test holds its own in a unique_ptr.
CSecurityOverride* Override(bool stored, bool removed, uint32_t branch, const char* path, uint32_t mask = 1)
{
    return new CSecurityOverride(stored, removed, branch, CKRString(path), mask);
}

// Lists the paths in list order, entries marked removed included, so a comparison checks content,
// order and whether an entry is really gone.
std::vector<std::string> Paths(const CSecurityOverrideList& list)
{
    std::vector<std::string> paths;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        paths.emplace_back(list.FetchOverrideAt(i)->m_strRepositoryPath.GetSafeStringPtr());
    return paths;
}

TEST(SCMSecurityGroup, WritesCommandIdsBeforeUserIds)
{
    CSCMSecurityGroup group;
    group.m_nDBRecordID = 4;
    group.m_strName = "Developers";
    group.m_strSecondText = "dev";
    group.m_strThirdText = "long";
    // Users are added before the permission on purpose of the check: the bytes still hold command
    // id 25 ahead of users 100 and 101, so the order comes from the writer and not from the calls.
    group.AddUser(100);
    group.AddUser(101);
    group.AddPermission(25);

    CKRReqBuffer buffer;
    group.WriteMembersToReqBuffer(buffer);
    const ByteImage expected =
        ByteImage().base(4).str("Developers").str("dev").str("long").append(IdArray({25})).append(IdArray({100, 101}));
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    CSCMSecurityGroup read;
    expected.FillBuffer(buffer);
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(read.GetDBRecordID(), 4u);
    EXPECT_STREQ(read.m_strName.GetSafeStringPtr(), "Developers");
    EXPECT_EQ(Values(read.m_aCommandIDs), (std::vector<uint32_t>{25}));
    EXPECT_EQ(Values(read.m_aUserIDs), (std::vector<uint32_t>{100, 101}));
    // No bytes left over shows that the reader took both id arrays in full and nothing beyond
    // them.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
}

TEST(SCMSecurityGroup, AddAndRemoveIds)
{
    CSCMSecurityGroup group;
    EXPECT_EQ(group.AddPermission(25), 1u);
    EXPECT_EQ(group.AddPermission(43), 2u);
    EXPECT_EQ(group.AddPermission(25), 1u);  // already held: its position, nothing added
    EXPECT_EQ(group.m_aCommandIDs.GetCount(), 2u);
    EXPECT_TRUE(group.RemovePermission(25));
    EXPECT_FALSE(group.RemovePermission(25));
    // Only 43 is held at this point. The batch skips it and appends 1 and 2, so 43 keeps its first
    // place.
    group.AddPermissions(Ids({1, 43, 2}));
    EXPECT_EQ(Values(group.m_aCommandIDs), (std::vector<uint32_t>{43, 1, 2}));
    // 99 is not held and is passed over without disturbing the rest.
    group.RemovePermissions(Ids({43, 99}));
    EXPECT_EQ(Values(group.m_aCommandIDs), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(group.AddUser(7), 1u);
    EXPECT_TRUE(group.RemoveUser(7));
    EXPECT_FALSE(group.RemoveUser(7));
}

TEST(SCMSecurityGroup, IdsReadFromStorageAreFoundWhateverTheirOrder)
{
    // A group whose array was sorted before the read must not binary-search
    // the unsorted ids that were read.
    CSCMSecurityGroup group;
    group.AddPermission(5);
    group.AddPermission(1);
    // Leaves the array in its sorted state. If that state outlived the read, a binary search
    // through 40, 3, 27, 1, 9 could miss an id, and AddPermission would then append a second copy.
    group.m_aCommandIDs.Sort();
    CKRReqBuffer buffer;
    ByteImage().base().str("").str("").str("").append(IdArray({40, 3, 27, 1, 9})).append(IdArray({})).FillBuffer(buffer);
    group.ReadMembersFromReqBuffer(buffer);
    for (uint32_t id : {40u, 3u, 27u, 1u, 9u})
        EXPECT_EQ(group.AddPermission(id), group.m_aCommandIDs.FetchIndexOf(&id, 4)) << id;
    // The position check alone could agree even for an id that was wrongly appended, so the
    // unchanged count is what proves that each id was found.
    EXPECT_EQ(group.m_aCommandIDs.GetCount(), 5u);
}

TEST(SCMSecurityGroup, TwoByteIdsAreWidened)
{
    CSCMSecurityGroup group;
    CKRReqBuffer buffer;
    // The command id array has element size 2 and count 2, followed by 25 and 43 in two bytes
    // each. The empty user id array after it has the usual size of 4.
    ByteImage().base().str("").str("").str("").u32(2).u32(2).u16(25).u16(43).append(IdArray({})).FillBuffer(buffer);
    group.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(Values(group.m_aCommandIDs), (std::vector<uint32_t>{25, 43}));
    // The lookup uses a four-byte id, so it finds position 2 only if the stored elements were
    // widened as well.
    EXPECT_EQ(group.AddPermission(43), 2u);
}

TEST(SCMSecurityGroup, DamagedIdCountNeverAllocates)
{
    CSCMSecurityGroup group;
    CKRReqBuffer buffer;
    // The count claims 0x40000000 ids of four bytes while one follows. The product is 2^32, which
    // wraps to 0 in 32-bit arithmetic, so a size check done in 32 bits would let this count
    // through.
    ByteImage().base().str("").str("").str("").u32(4).u32(0x40000000).u32(1).FillBuffer(buffer);
    group.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(group.m_aCommandIDs.GetCount(), 0u);

    buffer.m_bStrict = true;
    ByteImage().base().str("").str("").str("").u32(4).u32(0x40000000).u32(1).FillBuffer(buffer);
    buffer.m_bStrict = true;
    // With the strict flag set the same bytes raise an int, whereas the read above returned
    // normally and left an empty array.
    EXPECT_THROW(group.ReadMembersFromReqBuffer(buffer), int);
}

TEST(SCMSecurityGroupDetail, OverrideFormAndPermissionLimit)
{
    CSecurityOverride item(true, false, 3, CKRString("Main/src"), 0x21);
    CKRReqBuffer buffer;
    item.WriteMembersToReqBuffer(buffer);
    // The stored form is one byte for each flag, then the branch id, the path and the permission
    // mask.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().u8(1).u8(0).u32(3).str("Main/src").u32(0x21));

    // Any non-zero flag byte reads as 1; only the low 14 permission bits stay.
    CSecurityOverride read;
    // 0x80 is negative when taken as a signed byte, so this also catches a reader that tests for
    // greater than zero.
    ByteImage().u8(7).u8(0x80).u32(9).str("M").u32(0xFFFFFFFF).FillBuffer(buffer);
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(read.m_bStored, 1);
    EXPECT_EQ(read.m_bRemoved, 1);
    EXPECT_EQ(read.m_nBranchID, 9u);
    EXPECT_EQ(read.m_nPermissions, 0x3FFFu);
}

TEST(SCMSecurityGroupDetail, DetailRoundTripsAndClones)
{
    CSCMSecurityGroupDetail detail;
    detail.m_nDBRecordID = 12;
    detail.m_strName = "QA";
    detail.AddPermission(27);
    // ASSERT stops the test here, since every byte comparison below needs both overrides in the
    // list.
    ASSERT_TRUE(detail.m_overrides.AddOverride(Override(true, false, 0, "Main/a", 8)));
    ASSERT_TRUE(detail.m_overrides.AddOverride(Override(false, false, 5, "Main", 137)));

    CKRReqBuffer buffer;
    detail.WriteMembersToReqBuffer(buffer);
    const ByteImage expected = ByteImage()
                                   .base(12)
                                   .str("QA")
                                   .str("")
                                   .str("")
                                   .append(IdArray({27}))
                                   .append(IdArray({}))
                                   .u32(2)
                                   .u8(1).u8(0).u32(0).str("Main/a").u32(8)
                                   .u8(0).u8(0).u32(5).str("Main").u32(137);
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    // The clone belongs to the caller, and the cast shows that it is a full detail. A clone made
    // as a plain group would lose the overrides. The pointer copy only borrows the object from the
    // unique_ptr.
    std::unique_ptr<CItemToTrack> clone(detail.CloneItemToTrack());
    auto* copy = dynamic_cast<CSCMSecurityGroupDetail*>(clone.get());
    ASSERT_NE(copy, nullptr);
    CKRReqBuffer again;
    copy->WriteMembersToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), expected);

    // Reading into a detail that already holds overrides replaces them.
    buffer.m_nPosition = ByteImage::kHeaderSize;
    copy->ReadMembersFromReqBuffer(buffer);
    // Two rather than four: the detail drops the overrides it held before it reads. The branch
    // list tested further down appends instead.
    EXPECT_EQ(copy->m_overrides.GetCount(), 2u);
}

TEST(SCMSecurityGroupDetail, AddOverrideRefusesALiveDuplicate)
{
    CSecurityOverrideList list;
    ASSERT_TRUE(list.AddOverride(Override(true, false, 3, "main/SRC")));
    // The key is the branch id and the path without regard to case. The stored flag also differs
    // here and does not make this a new key.
    std::unique_ptr<CSecurityOverride> duplicate(Override(false, false, 3, "Main/src"));
    EXPECT_FALSE(list.AddOverride(duplicate.get()));
    EXPECT_FALSE(list.AddOverride(nullptr));
    // Another branch, or a path that only shares a prefix, is no duplicate.
    EXPECT_TRUE(list.AddOverride(Override(false, false, 4, "Main/src")));
    EXPECT_TRUE(list.AddOverride(Override(false, false, 3, "Main/srcx")));

    // Once the existing one is marked removed, the same key may be added.
    list.RemoveOverride(3, CKRString("MAIN/src"));
    // The third argument true lets the lookup return an entry that is marked removed.
    ASSERT_NE(list.GetOverride(3, CKRString("main/src"), true), nullptr);
    // Ownership moves to the list only now, with release(). The refused call above passed get(),
    // because a refused override is still the caller's to delete.
    EXPECT_TRUE(list.AddOverride(duplicate.release()));
    // The four are the entry marked removed, the one for branch 4, the longer path and the newly
    // accepted one.
    EXPECT_EQ(list.GetCount(), 4u);
}

TEST(SCMSecurityGroupDetail, RemoveOverrideMarksStoredAndDeletesNew)
{
    CSecurityOverrideList list;
    list.AddOverride(Override(true, false, 1, "Main/a"));
    list.AddOverride(Override(false, false, 1, "Main/b"));
    list.RemoveOverride(1, CKRString("Main/a"));
    list.RemoveOverride(1, CKRString("Main/b"));
    // A key that matches nothing leaves the list as it is.
    list.RemoveOverride(1, CKRString("Main/none"));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.FetchOverrideAt(1)->m_bRemoved, 1);

    // Clearing drops an entry only if it is both removed and not stored. Main/a is stored, so its
    // removal mark survives.
    list.ClearIrrelevantItemsFromList();
    EXPECT_EQ(list.GetCount(), 1u);
    // Starts at a value that neither lookup gives, so both the position found and the reset to 0
    // after a miss are visible.
    unsigned int index = 99;
    EXPECT_NE(list.GetOverrideNonConst(1, CKRString("MAIN/A"), true, &index), nullptr);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(list.GetOverrideNonConst(1, CKRString("MAIN/A"), false, &index), nullptr);
    EXPECT_EQ(index, 0u);
}

TEST(SCMSecurityGroupDetail, ClearIrrelevantItemsNormalisesPaths)
{
    CSecurityOverrideList list;
    list.AddOverride(Override(true, false, 1, "\\Main\\src\\"));
    list.AddOverride(Override(false, true, 1, "Main/gone"));  // removed, never stored
    // Removed but stored, so it stays in the list and its path is normalised like the others.
    list.AddOverride(Override(true, true, 1, "/Main/kept/"));
    list.ClearIrrelevantItemsFromList();
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"Main/src", "Main/kept"}));
    EXPECT_TRUE(list.IsListValid());
    list.AddOverride(Override(false, false, 2, ""));
    EXPECT_FALSE(list.IsListValid());
    // A list without entries counts as valid.
    CSecurityOverrideList empty;
    EXPECT_TRUE(empty.IsListValid());
}

TEST(SCMSecurityGroupDetail, MoveItemsMatchingGivenRepo)
{
    CSecurityOverrideList list;
    list.AddOverride(Override(false, false, 1, "Main/src"));
    // Begins with the same letters as "main" but is another repository. A match has to be the
    // whole path, or be followed by a separator as in Main/src.
    list.AddOverride(Override(false, false, 1, "Mainline/src"));
    list.AddOverride(Override(false, false, 1, "MAIN"));
    CSecurityOverrideList target;
    // The target starts with an entry of its own to show that the move empties it first: "old" is
    // missing from the result below.
    target.AddOverride(Override(false, false, 9, "old"));

    EXPECT_TRUE(list.MoveItemsMatchingGivenRepo(CKRString("main"), target));
    // Walked from the last to the first.
    EXPECT_EQ(Paths(target), (std::vector<std::string>{"MAIN", "Main/src"}));
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"Mainline/src"}));

    // A call that moves nothing still returns true and still empties the target, so whatever an
    // earlier call moved there has to be used before the next call.
    EXPECT_TRUE(list.MoveItemsMatchingGivenRepo(CKRString(""), target));
    EXPECT_EQ(target.GetCount(), 0u);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(SCMSecurityGroupDetail, RemoveItemsMatchingBranchID)
{
    CSecurityOverrideList list;
    list.AddOverride(Override(false, false, 1, "a"));
    list.AddOverride(Override(false, false, 2, "b"));
    list.AddOverride(Override(true, false, 1, "c"));
    // Unlike RemoveOverride, this takes out the stored entry "c" altogether instead of marking it.
    list.RemoveItemsMatchingBranchID(1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"b"}));
}

TEST(SCMSecurityGroupDetail, OverrideListReaderRejectsImpossibleCount)
{
    CSecurityOverrideList list;
    CKRReqBuffer buffer;
    // Claims 0x10000000 overrides with a single byte behind the count. The reader returns false
    // and adds nothing.
    ByteImage().u32(0x10000000).u8(0).FillBuffer(buffer);
    EXPECT_FALSE(list.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 0u);
    // Truncated in the middle of an override: a strict buffer throws.
    const ByteImage image = ByteImage().u32(1).u8(1).u8(0).u32(3).str("Main/src").u32(8);
    // Runs from no bytes at all to one byte short of the whole image, so the cut falls once at
    // each place inside the count, the flags, the branch id, the path and the mask.
    for (size_t n = 0; n < image.size(); ++n)
    {
        image.Prefix(n).FillBuffer(buffer);
        buffer.m_bStrict = true;
        CSecurityOverrideList partial;
        EXPECT_ANY_THROW(partial.ReadMembersFromReqBuffer(buffer)) << n;
        buffer.m_bStrict = false;
    }
}

TEST(SCMBranchesWithSpecificSecurity, FormAndLookup)
{
    CSCMBranchesWithSpecificSecurity list;
    EXPECT_TRUE(list.AddRepoBranchItemWithSpecificSecurity(CKRString("Main"), 0));
    EXPECT_TRUE(list.AddRepoBranchItemWithSpecificSecurity(CKRString("Main"), 0));  // no duplicate check
    EXPECT_TRUE(list.AddRepoBranchItemWithSpecificSecurity(CKRString("Other"), 7));
    // The path is compared without regard to case, but the branch id must match too: 8 fails below
    // for the same path.
    EXPECT_TRUE(list.DoesBranchHaveSpecificSecuritySet(CKRString("other"), 7));
    EXPECT_FALSE(list.DoesBranchHaveSpecificSecuritySet(CKRString("Other"), 8));

    CKRReqBuffer buffer;
    list.WriteMembersToReqBuffer(buffer);
    const ByteImage expected = ByteImage().u32(3).str("Main").u32(0).str("Main").u32(0).str("Other").u32(7);
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    CSCMBranchesWithSpecificSecurity read;
    // One entry is held before the read, so 1 + 3 gives the count of 4, and the last entry read is
    // at position 4.
    read.AddRepoBranchItemWithSpecificSecurity(CKRString("x"), 1);
    buffer.m_nPosition = ByteImage::kHeaderSize;
    EXPECT_TRUE(read.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(read.GetCount(), 4u);  // appended to what it held
    EXPECT_EQ(read.FetchItemAtIndex(4)->m_nBranchID, 7u);

    ByteImage().u32(0xFFFFFFFF).FillBuffer(buffer);
    EXPECT_FALSE(read.ReadMembersFromReqBuffer(buffer));
}

// The caller owns the group. The list tests hand it over with release(), after which the list owns
// it.
std::unique_ptr<CSCMSecurityGroup> Group(uint32_t id, const char* name, const char* second = "")
{
    auto group = std::make_unique<CSCMSecurityGroup>();
    group->m_nDBRecordID = id;
    group->m_strName = name;
    group->m_strSecondText = second;
    return group;
}

TEST(SCMSecurityGroupList, LookupsAndAppendOrder)
{
    CSCMSecurityGroupList list;
    EXPECT_EQ(list.m_nItemEntityType, kEntitySecurityGroup);
    EXPECT_FALSE(list.AddSCMSecurityGroupToList(nullptr));
    // The ids are added as 3, 1, 2, so a lookup that confused a group's position with its record
    // id would show up.
    EXPECT_TRUE(list.AddSCMSecurityGroupToList(Group(3, "Testers").release()));
    EXPECT_TRUE(list.AddSCMSecurityGroupToList(Group(1, "Developers").release()));
    EXPECT_TRUE(list.AddSCMSecurityGroupToList(Group(2, "developers").release()));  // no duplicate check

    // Positions run from 1 to 3. Both neighbours, 0 and 4, give null.
    EXPECT_EQ(list.FetchSCMSecurityGroupAt(0), nullptr);
    EXPECT_EQ(list.FetchSCMSecurityGroupAt(4), nullptr);
    EXPECT_EQ(list.FetchSCMSecurityGroupAt(1)->GetDBRecordID(), 3u);

    unsigned int id = 0;
    EXPECT_TRUE(list.GetGroupIDBasedonName(CKRString("developers"), id));
    // Groups 1 and 2 both match when case is ignored, and the one earlier in the list wins.
    EXPECT_EQ(id, 1u);
    id = 77;
    EXPECT_FALSE(list.GetGroupIDBasedonName(CKRString("Nobody"), id));
    CKRString name("unchanged");
    EXPECT_TRUE(list.GetGroupNameBasedonID(3, name));
    EXPECT_STREQ(name.GetSafeStringPtr(), "Testers");
    name = "unchanged";
    // A miss returns false and leaves the caller's text alone.
    EXPECT_FALSE(list.GetGroupNameBasedonID(9, name));
    EXPECT_STREQ(name.GetSafeStringPtr(), "unchanged");
    EXPECT_EQ(list.FindItemByDescriptor(CKRString("TESTERS"), false), list.FetchSCMSecurityGroupAt(1));
    EXPECT_EQ(list.FindItemByDescriptor(CKRString("x"), true), nullptr);

    // The default order is by name.
    list.USortedList::Sort();
    EXPECT_STREQ(list.FetchSCMSecurityGroupAt(3)->m_strName.GetSafeStringPtr(), "Testers");
}

TEST(SCMSecurityGroupList, CompareItemsByKeys)
{
    CSCMSecurityGroupList list;
    // The two names are equal without regard to case, so key 1 gives 0. For key 2, "Zed" comes
    // after "yak" only when case is ignored, because a plain byte comparison puts 'Z' before 'y'.
    // By record id, 5 is below 7 and gives -1.
    auto a = Group(5, "alpha", "Zed");
    auto b = Group(7, "ALPHA", "yak");
    struct Case
    {
        int key;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{1, 0}, {2, 1}, {kSortByRecordID, -1}, {3, 0}})
        EXPECT_EQ(list.CompareItemsBy(c.key, a.get(), b.get()), c.expected) << c.key;
}

TEST(SCMSecurityGroupList, ReadAppendsAndCopyKeepsWhatWasHeld)
{
    CSCMSecurityGroupList source;
    auto group = Group(1, "Admins");
    group->AddPermission(1);
    group->AddUser(50);
    source.AddSCMSecurityGroupToList(group.release());
    source.AddSCMSecurityGroupToList(Group(2, "Users").release());

    CKRReqBuffer buffer;
    EXPECT_TRUE(source.WriteToReqBuffer(buffer));
    const ByteImage expected = ByteImage()
                                   .i32(2)
                                   .base(1).str("Admins").str("").str("").append(IdArray({1})).append(IdArray({50}))
                                   .base(2).str("Users").str("").str("").append(IdArray({})).append(IdArray({}));
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    CSCMSecurityGroupList target;
    target.AddSCMSecurityGroupToList(Group(9, "Old").release());
    // The copy appends behind "Old", so the count becomes 1 + 2 = 3 and "Admins" lands at position
    // 2 with its user ids.
    target.CopyFrom(source);
    ASSERT_EQ(target.GetCount(), 3u);
    EXPECT_EQ(Values(target.FetchSCMSecurityGroupAt(2)->m_aUserIDs), (std::vector<uint32_t>{50}));

    // The list count is signed. A negative one is refused, and so is 100000 with no bytes behind
    // it; the groups already held stay in both cases.
    ByteImage().i32(-1).FillBuffer(buffer);
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    ByteImage().i32(100000).FillBuffer(buffer);
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    EXPECT_EQ(target.GetCount(), 3u);
}

} // namespace

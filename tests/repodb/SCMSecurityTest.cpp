// A user's enabled-command set: membership, merges, the super-user set,
// both orders, the stored form and its conversion to file permissions.
#include "SCMSecurity.h"

#include "../scm/ByteImage.h"
#include "Permissions.h"
#include "SCMSecurityGroup.h"

#include "IdArrays.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{




// Element size 4, the count, then the ids as given: {62, 1, 43} becomes 4, 3, 62, 1, 43.
ByteImage ArrayForm(const IdVector& ids)
{
    ByteImage image;
    image.u32(4).u32(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids)
        image.u32(id);
    return image;
}

// A set holding exactly ids, in that order, as a stored set is read.
void Load(CSCMSecurity& security, const IdVector& ids)
{
    // Goes through the stored form because an OR merge would sort the ids and drop duplicates, and
    // several cases need unsorted or repeated ids.
    CKRReqBuffer buffer;
    ArrayForm(ids).FillBuffer(buffer);
    security.ReadMembersFromReqBuffer(buffer);
}

TEST(SCMSecurity, NewSetIsEmpty)
{
    CSCMSecurity security;
    // Covers ordinary ids as well as both ends of the 32-bit range, which must not match anything
    // in an empty set.
    for (uint32_t id : {0u, 1u, 43u, 80u, 0xFFFFFFFFu})
        EXPECT_FALSE(security.CanUserDo(id));
    CKRReqBuffer buffer;
    security.WriteMembersToReqBuffer(buffer);
    // The element size is written even when there are no elements.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().u32(4).u32(0));
}

TEST(SCMSecurity, Merges)
{
    enum Op
    {
        kOr,
        kXor,
        kAnd,
        kRemove
    };
    struct Case
    {
        IdVector start;
        Op op;
        IdVector given;
        IdVector expected;
    };
    // XOR toggles once per given id: {25, 27} with {25, 26} loses 25 and gains 26, and 25 given
    // twice ends where it began. AND keeps repeated ids that match, while removal takes out one
    // occurrence per given id, so {25, 43, 25} without 25 leaves {43, 25}.
    const std::vector<Case> cases = {
        {{}, kOr, {43, 25, 43}, {25, 43}},
        {{25, 27}, kXor, {25, 26}, {26, 27}},
        {{25}, kXor, {25, 25}, {25}},
        {{43, 25, 26}, kAnd, {25}, {25}},
        {{43, 25, 26}, kAnd, {}, {}},
        {{25, 43, 25}, kAnd, {25}, {25, 25}},
        {{25, 43, 25}, kRemove, {25}, {43, 25}},
        {{25, 43}, kRemove, {99}, {25, 43}},
    };
    for (const Case& c : cases)
    {
        CSCMSecurity security;
        Load(security, c.start);
        const CAdvDynamicArray given = Ids(c.given);
        switch (c.op)
        {
        case kOr: security.MergeEnabledCmdsWithOR(given); break;
        case kXor: security.MergeEnabledCmdsWithXOR(given); break;
        case kAnd: security.MergeEnabledCmdsWithAND(given); break;
        case kRemove: security.RemoveFromEnabledCmds(given); break;
        }
        EXPECT_EQ(Values(security.GetEnabledCmds()), c.expected) << "op " << c.op;
        // The merges may not sort or otherwise change the array they are given.
        EXPECT_EQ(Values(given), c.given);
        // Some results, such as {43, 25}, are not ascending, so membership must hold whatever
        // order a merge leaves.
        for (uint32_t id : c.expected)
            EXPECT_TRUE(security.CanUserDo(id)) << id;
    }
}

TEST(SCMSecurity, SuperuserSet)
{
    CSCMSecurity security;
    Load(security, {62, 25});
    // Replaces the set instead of adding to it, so 62 and 25 from the loaded set are gone.
    security.SetSuperuserSecurity();
    EXPECT_EQ(Values(security.GetEnabledCmds()), (IdVector{1, 13, 14, 21, 22, 23}));
    EXPECT_FALSE(security.CanUserDo(62));
}

TEST(SCMSecurity, SetReadFromStorageNeverMissesAnEnabledCommand)
{
    // The object's earlier set was sorted ascending; the stored set is not.
    const IdVector stored = {62, 1, 43, 9, 80, 3, 25, 72, 13};
    CSCMSecurity security;
    // Leaves the object with a sorted set before the unsorted one is read. If it went on searching
    // by halves, 72 would be missed: it stands to the right of the middle element 80, but the
    // search would go left.
    security.MergeEnabledCmdsWithOR(Ids({5, 7, 9}));
    Load(security, stored);
    EXPECT_EQ(Values(security.GetEnabledCmds()), stored);
    for (uint32_t id : stored)
        EXPECT_TRUE(security.CanUserDo(id)) << id;
    EXPECT_FALSE(security.CanUserDo(5));

    security.SortCmdsForFastCanUserDo();
    EXPECT_EQ(Values(security.GetEnabledCmds()), (IdVector{1, 3, 9, 13, 25, 43, 62, 72, 80}));
    for (uint32_t id : stored)
        EXPECT_TRUE(security.CanUserDo(id)) << id;
}

TEST(SCMSecurity, GivenArraysAreScannedWhateverTheyBelieveAboutTheirOrder)
{
    // An array sorted once and then read from storage still believes it is
    // sorted; membership in it must not rely on that.
    const IdVector storedOrder = {43, 1, 25, 9, 62, 3, 80};
    auto staleArray = [&storedOrder]() {
        CAdvDynamicArray array(4);
        // Sorting while the array is empty marks it as sorted, and the read then fills it with ids
        // in another order.
        array.Sort();
        CKRReqBuffer buffer;
        ArrayForm(storedOrder).FillBuffer(buffer);
        array.ReadFromReqBuffer(buffer);
        return array;
    };
    CSCMSecurity security;
    security.MergeEnabledCmdsWithOR(Ids(storedOrder));
    CAdvDynamicArray given = staleArray();
    // The set and the given array hold the same seven ids, so all must survive. A missing one
    // means the given array was searched as if sorted.
    security.MergeEnabledCmdsWithAND(given);
    EXPECT_EQ(Values(security.GetEnabledCmds()), (IdVector{1, 3, 9, 25, 43, 62, 80}));

    CAdvDynamicArray target = staleArray();
    const unsigned int source[] = {1, 80, 2};
    // 1 and 80 are already in the target and only 2 is new, so exactly one id is appended and the
    // existing order stays.
    CSCMSecurity::AddCmdsToCAdvArrayFromSimpleArray(target, source, 3);
    EXPECT_EQ(Values(target), (IdVector{43, 1, 25, 9, 62, 3, 80, 2}));
}

TEST(SCMSecurity, DisplayOrderAndClone)
{
    CSCMSecurity security;
    security.MergeEnabledCmdsWithOR(Ids({1, 62, 43}));
    security.SortCmdsForDisplayOrder();
    // Display order puts 62 ahead of 1, so it is not ascending, and lookups must still find every
    // id.
    EXPECT_EQ(Values(security.GetEnabledCmds()), (IdVector{62, 1, 43}));
    for (uint32_t id : {62u, 1u, 43u})
        EXPECT_TRUE(security.CanUserDo(id)) << id;

    std::unique_ptr<CSCMSecurity> clone(security.Clone());
    EXPECT_EQ(Values(clone->GetEnabledCmds()), (IdVector{62, 1, 43}));
    CKRReqBuffer buffer;
    clone->WriteMembersToReqBuffer(buffer);
    EXPECT_EQ(ByteImage::BodyOf(buffer), ArrayForm({62, 1, 43}));

    security.SortCmdsForFastCanUserDo();
    EXPECT_EQ(Values(security.GetEnabledCmds()), (IdVector{1, 43, 62}));
    // Copying takes over the order of the source as well as its ids, replacing the clone's display
    // order.
    clone->CopyFrom(security);
    EXPECT_EQ(Values(clone->GetEnabledCmds()), (IdVector{1, 43, 62}));
}

TEST(SCMSecurity, DamagedStoredSet)
{
    CSCMSecurity security;
    Load(security, {25});
    CKRReqBuffer buffer;
    // The count promises 0x7FFFFFFF ids but one follows. A read that is not strict gives an empty
    // set, and the earlier 25 does not remain.
    ByteImage().u32(4).u32(0x7FFFFFFF).u32(1).FillBuffer(buffer);
    security.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(security.GetEnabledCmds().GetCount(), 0u);

    ByteImage().u32(4).u32(3).u32(1).FillBuffer(buffer);
    // Strictness belongs to this buffer only; Load below fills one of its own, so it still
    // succeeds and sets up the 25 that must survive the throw.
    buffer.m_bStrict = true;
    Load(security, {25});
    EXPECT_THROW(security.ReadMembersFromReqBuffer(buffer), int);
    EXPECT_TRUE(security.CanUserDo(25));  // unchanged by a read that failed
}

TEST(SCMSecurity, ConvertsToFilePermissions)
{
    CSCMSecurity security;
    security.MergeEnabledCmdsWithOR(Ids({43, 27, 33, 1}));
    // The set converts implicitly: 43, 27 and 33 give 1 + 8 + 128 = 137, and command 1 adds no
    // bit.
    CPermissions permissions = security;
    EXPECT_EQ(permissions.GetMask(), 137u);
    CKRString text;
    EXPECT_STREQ(permissions.GetQuickDescription(text).GetSafeStringPtr(), "Read-only");

    CAdvDynamicArray files(4);
    CSCMSecurity::AddFilesCmdsToArray(files);
    // Clearing first matters, because the OR merge would otherwise keep the commands of the
    // previous step.
    security.ClearAllEnabledCmds();
    security.MergeEnabledCmdsWithOR(files);
    permissions = security;
    EXPECT_EQ(permissions.GetMask(), 16383u);
    EXPECT_STREQ(permissions.GetQuickDescription(text).GetSafeStringPtr(), "All");

    CAdvDynamicArray admin(4);
    CSCMSecurity::AddAdminCmdsToArray(admin);
    security.ClearAllEnabledCmds();
    security.MergeEnabledCmdsWithOR(admin);
    // Administrative commands have no file permission bit, so the mask is 0 although the set is
    // not empty.
    EXPECT_EQ(static_cast<CPermissions>(security).GetMask(), 0u);
}

} // namespace

/*
 * Checks how the rows of a security edit form are stored, read back and looked up. Each test
 * builds items, lists or a whole edit record in memory, writes them to a request buffer, moves the
 * buffer back to the end of its header and reads them into another object. The receiving objects
 * often hold other values first, so that anything left over from before the read shows up. The
 * last test damages bytes and counts to separate tolerant from strict reading.
 */
#include "KRReqBuffer.h"
#include "RepositorySecurityEdit.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Makes a heap item for AddEditItem to take. The second flag goes into m_bRemoved, and m_bStored
// is set so that a round trip has a true flag to preserve.
CRepositorySecurityEditItem* Item(unsigned int group, bool second, unsigned int mask = 0)
{
    auto* item = new CRepositorySecurityEditItem;
    item->m_nGroupID = group;
    item->m_bRemoved = second;
    item->m_bStored = true;
    item->m_permissions = CPermissions(mask);
    return item;
}

void Rewind(CKRReqBuffer& buffer)
{
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
}
}  // namespace

TEST(SecurityEditForm, ReadingReplacesEveryEarlierRow)
{
    CRepositorySecurityEditItemList three;
    three.m_strRepositoryPath = "Main/src";
    for (unsigned int g = 1; g <= 3; ++g)
        ASSERT_TRUE(three.AddEditItem(Item(g, false, g)));
    CKRReqBuffer buffer;
    three.WriteMembersToReqBuffer(buffer);

    CRepositorySecurityEditItemList five;
    // Five rows with groups 10 to 14 stand where three with groups 1 to 3 will be read, so both a
    // leftover row and an unreplaced one are noticed.
    for (unsigned int g = 10; g < 15; ++g)
        ASSERT_TRUE(five.AddEditItem(Item(g, false)));
    Rewind(buffer);
    five.ReadMembersFromReqBuffer(buffer);
    ASSERT_EQ(five.GetCount(), 3u);
    for (unsigned int i = 1; i <= 3; ++i) {
        EXPECT_EQ(five.FetchEditItemAt(i)->m_nGroupID, i);
        EXPECT_TRUE(five.FetchEditItemAt(i)->m_bStored);
    }
    EXPECT_STREQ(five.m_strRepositoryPath.GetSafeStringPtr(), "Main/src");
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
}

TEST(SecurityEditForm, LookupSelectsOnGroupAndSecondFlag)
{
    CRepositorySecurityEditItemList list;
    ASSERT_TRUE(list.AddEditItem(Item(7, true)));
    ASSERT_TRUE(list.AddEditItem(Item(7, false)));
    // Starts at a value no lookup here returns, which shows that a miss really sets the index to
    // 0. Both rows share group 7, so only the flag picks the second.
    unsigned int index = 99;
    EXPECT_EQ(list.GetItemByGroupIDNonConst(7, false, &index), list.FetchEditItemAt(2));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(list.GetItemByGroupID(8, false, &index), nullptr);
    EXPECT_EQ(index, 0u);
}

TEST(SecurityEditForm, NewEditRecordRoundTripsWithItsDefaults)
{
    CRepositorySecurityEditInfo fresh;
    CKRReqBuffer buffer;
    fresh.WriteMembersToReqBuffer(buffer);
    // mode, empty text, branch id, flag, two lists of an empty path and no rows
    const unsigned char expected[] = {3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The 29 bytes are three 4-byte fields, one flag byte and two lists of 8 bytes each. The
    // length is settled first because the comparison reads that many bytes.
    ASSERT_EQ(buffer.GetLength() - CKRReqBuffer::kHeaderSize, sizeof expected);
    EXPECT_EQ(0, std::memcmp(buffer.GetBufferPtr() + CKRReqBuffer::kHeaderSize, expected, sizeof expected));

    CRepositorySecurityEditInfo read;
    // Values unlike the defaults, so each must be overwritten by the read.
    read.m_nSecurityKind = 1;
    read.m_nBranchID = 4;
    read.m_strText = "x";
    Rewind(buffer);
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(read.m_nSecurityKind, 3u);
    EXPECT_EQ(read.m_nBranchID, 0xFFFFFFFFu);
    EXPECT_TRUE(read.m_strText.IsEmpty());
    EXPECT_EQ(read.m_items.GetCount(), 0u);
    EXPECT_EQ(read.m_parentItems.GetCount(), 0u);
}

TEST(SecurityEditForm, FlagBytesOtherThanZeroReadAsTrueAndShortInputIsSurvived)
{
    CRepositorySecurityEditItem item;
    item.m_nKind = 1;
    item.m_nGroupID = 5;
    item.m_strInheritedFrom = "Main";
    CKRReqBuffer buffer;
    item.WriteMembersToReqBuffer(buffer);
    // The two flags are the last two bytes, stored before removed. A 2 must read as true like a 1.
    buffer.GetBufferPtr()[buffer.GetLength() - 2] = 2;  // first flag
    CRepositorySecurityEditItem read;
    Rewind(buffer);
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_TRUE(read.m_bStored);
    EXPECT_FALSE(read.m_bRemoved);
    EXPECT_EQ(read.m_nKind, 1u);
    EXPECT_STREQ(read.m_strInheritedFrom.GetSafeStringPtr(), "Main");

    // A list whose count cannot fit reads no rows; strict reading throws.
    CKRReqBuffer damaged;
    damaged += CKRString("p");
    // Claims a million rows with no byte after the count.
    damaged += static_cast<unsigned int>(1000000);
    CRepositorySecurityEditItemList list;
    Rewind(damaged);
    list.ReadMembersFromReqBuffer(damaged);
    EXPECT_EQ(list.GetCount(), 0u);
    Rewind(damaged);
    damaged.m_bStrict = true;
    EXPECT_THROW(list.ReadMembersFromReqBuffer(damaged), int);
}

/*
 * Checks how a list of change notifications merges repeats, copies its entries and survives a
 * write and read. Arguments to AddNewNotificationToList run type, path, cache id, branch id, case
 * flag, detail. A repeated type 2 entry folds into the one already there, whereas type 11 entries
 * are appended even when identical.
 */
#include <gtest/gtest.h>

#include "RecordTestUtil.h"
#include "ShadowNotification.h"

using namespace records_test;

TEST(ShadowNotification, RepeatedPathChangeFoldsByCaseRule)
{
    struct Case {
        uint8_t caseSensitive;
        uint32_t expectedCount;
    };
    // The two paths differ in the case of one letter: with flag 0 they count as the same path and
    // leave one entry, with flag 1 they stay two.
    for (const Case c : {Case{0, 1}, Case{1, 2}}) {
        CShadowNotificationList list;
        ASSERT_TRUE(list.AddNewNotificationToList(2, CKRString("/a/B"), 1, 2, c.caseSensitive, CKRString()));
        // A non-zero counter makes the reset visible: folding in the repeat sets it back to 0.
        list.GetNotificationAt(1)->m_nCounter = 5;
        ASSERT_TRUE(list.AddNewNotificationToList(2, CKRString("/a/b"), 1, 2, c.caseSensitive, CKRString()));
        ASSERT_EQ(list.GetCount(), c.expectedCount);
        if (c.expectedCount == 1) {
            EXPECT_EQ(list.GetNotificationAt(1)->m_nCounter, 0);
        }
    }
}

TEST(ShadowNotification, OtherTypesAndBranchesAreAppended)
{
    CShadowNotificationList list;
    list.AddNewNotificationToList(11, CKRString("/p"), 1, 2, 0, CKRString("new"));
    list.AddNewNotificationToList(11, CKRString("/p"), 1, 2, 0, CKRString("new"));
    list.AddNewNotificationToList(2, CKRString("/p"), 1, 2, 0, CKRString());
    // Differs from the entry before it in the branch id alone, which is enough to prevent folding.
    list.AddNewNotificationToList(2, CKRString("/p"), 1, 3, 0, CKRString());
    EXPECT_EQ(list.GetCount(), 4u);

    CShadowNotificationList copy;
    copy.AddNewNotificationsToList(list);
    EXPECT_EQ(copy.GetCount(), 4u);
    // The copies are objects of their own, so the two lists share no entry.
    EXPECT_NE(copy.GetNotificationAt(1), list.GetNotificationAt(1));
}

TEST(ShadowNotification, FormRoundTrip)
{
    CShadowNotification plain;
    CKRReqBuffer buffer;
    plain.WriteMembersToReqBuffer(buffer);
    // Twenty-one bytes in all: two zeros, eight FF bytes, then eleven zeros.
    const Bytes expected{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(BodyBytes(buffer), expected);

    CShadowNotificationList list;
    // Cache id 4, branch id 5 and counter 3 differ, so fields read in the wrong order would fail
    // below.
    list.AddNewNotificationToList(11, CKRString("/old"), 4, 5, 1, CKRString("renamed"));
    list.GetNotificationAt(1)->m_nCounter = 3;
    CKRReqBuffer listBuffer;
    ASSERT_TRUE(list.WriteToReqBuffer(listBuffer));
    listBuffer.m_nPosition = 11;
    CShadowNotificationList back;
    ASSERT_TRUE(back.ReadFromReqBuffer(listBuffer));
    ASSERT_EQ(back.GetCount(), 1u);
    const CShadowNotification* n = back.GetNotificationAt(1);
    EXPECT_EQ(n->m_nType, 11);
    EXPECT_EQ(n->m_nCacheID, 4u);
    EXPECT_EQ(n->m_nBranchID, 5u);
    EXPECT_EQ(n->m_bCaseSensitive, 1);
    EXPECT_STREQ(n->m_strPath.GetSafeStringPtr(), "/old");
    EXPECT_STREQ(n->m_strDetail.GetSafeStringPtr(), "renamed");
    EXPECT_EQ(n->m_nCounter, 3);

    CShadowNotification* clone = n->Clone();
    EXPECT_EQ(clone->m_nCounter, 3);
    delete clone;

    // A null list's form makes the read return false, so a caller can tell it from a list that was
    // sent.
    CKRReqBuffer absent;
    CShadowNotificationList::WriteListToReqBuffer(nullptr, absent);
    absent.m_nPosition = 11;
    EXPECT_FALSE(back.ReadFromReqBuffer(absent));
}

/*
 * Checks the binary form of a record lock and the list that finds and removes locks by id pair and
 * user session. Constructor arguments run first id, second id, fourth id, session, and the tests
 * use differing numbers so that a swapped field shows. Positions in the list start at 1, and a
 * failed search sets the index to 0.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "RecordLock.h"
#include "RecordTestUtil.h"

using namespace records_test;

TEST(RecordLock, DefaultLockBytes)
{
    CRecordLock lock;
    CKRReqBuffer buffer;
    lock.WriteMembersToReqBuffer(buffer);
    // Three unset ids of four bytes each; with session and time the whole lock takes 12 + 4 + 9 =
    // 25 bytes.
    Bytes expected(12, 0xFF);
    expected.insert(expected.end(), 4, 0x00);  // session
    expected.insert(expected.end(), 9, 0x00);  // unset time
    EXPECT_EQ(BodyBytes(buffer), expected);

    buffer.m_nPosition = 11;
    // Built with other ids and a stamped time, so each value checked below must have come from the
    // buffer.
    CRecordLock back(1, 2, 3, 4);
    back.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(back.m_nFirstID, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nSecondID, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nFourthID, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nUserSession, 0u);
    EXPECT_FALSE(back.m_dtLockTime.IsDateTimeSet());
}

TEST(RecordLock, SessionTravelsAfterFourthId)
{
    Bytes body;
    for (uint32_t v : {1u, 2u, 3u, 4u})
        PutU32(body, v);
    body.insert(body.end(), 9, 0);
    CKRReqBuffer buffer;
    LoadBody(buffer, body);
    CRecordLock lock;
    lock.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(lock.m_nFourthID, 3u);
    EXPECT_EQ(lock.m_nUserSession, 4u);

    // The four-argument constructor stamps the lock time, and Clone has to carry that time over.
    // The caller deletes the clone.
    CRecordLock stamped(1, 2, 3, 4);
    EXPECT_TRUE(stamped.m_dtLockTime.IsDateTimeSet());
    CRecordLock* copy = stamped.Clone();
    EXPECT_EQ(copy->m_nUserSession, 4u);
    EXPECT_TRUE(copy->m_dtLockTime == stamped.m_dtLockTime);
    delete copy;
}

TEST(RecordLockList, FindAndRemoveBySession)
{
    CRecordLockList list;
    // Starts at 7 so that the 0 below shows the failed search wrote to it.
    uint32_t index = 7;
    EXPECT_EQ(list.FindLockInList(1, 2, &index), nullptr);
    EXPECT_EQ(index, 0u);

    CRecordLock* first = new CRecordLock(1, 2, 0, 10);
    list.AddNewLockToList(first);
    list.AddNewLockToList(new CRecordLock(1, 2, 0, 11));
    list.AddNewLockToList(new CRecordLock(5, 6, 0, 10));
    list.AddNewLockToList(new CRecordLock(7, 8, 0, 12));
    EXPECT_EQ(list.FindLockInList(1, 2, &index), first);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(list.FindLockInList(8, &index)->m_nFirstID, 7u);
    EXPECT_EQ(index, 4u);
    // Session 11 holds the second lock on the pair 1, 2, so the search must go past the first
    // match, which belongs to session 10.
    EXPECT_TRUE(list.DoesUserSessionHaveLock(1, 2, 11));
    EXPECT_FALSE(list.DoesUserSessionHaveLock(5, 6, 11));

    // Session 10 holds positions 1 and 3; the locks of sessions 11 and 12 close up in their old
    // order.
    list.RemoveAllLocksForUserSession(10);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetLockAt(1)->m_nUserSession, 11u);
    EXPECT_EQ(list.GetLockAt(2)->m_nUserSession, 12u);
    list.RemoveLockFromList(1, 2, 11);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(RecordLockList, RoundTripAndImpossibleCount)
{
    CRecordLockList list;
    list.AddNewLockToList(new CRecordLock(1, 2, 3, 4));
    list.AddNewLockToList(new CRecordLock(5, 6, 7, 8));
    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    buffer.m_nPosition = 11;
    CRecordLockList back;
    EXPECT_TRUE(back.ReadFromReqBuffer(buffer));
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(back.GetLockAt(2)->m_nFourthID, 7u);

    Bytes body;
    PutU32(body, 3);
    // At 25 bytes a lock, 30 bytes leave 5 over after the first, so a count of 3 cannot be true.
    // The refused read keeps the two locks already in the list.
    body.insert(body.end(), 30, 0);  // room for one lock only
    CKRReqBuffer damaged;
    LoadBody(damaged, body);
    EXPECT_FALSE(back.ReadFromReqBuffer(damaged));
    EXPECT_EQ(back.GetCount(), 2u);
}

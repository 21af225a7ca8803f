/*
 * Checks a list of pointers to date-time values, addressed from position 1: adding, finding,
 * deleting, cloning, and the form it takes in a request buffer. Values go in as new objects that
 * the tests never free themselves. The buffer cases set the read position to 11, where the body
 * starts, before reading back.
 */
#include "KRReqBuffer.h"
#include "VKDateTime.h"
#include "VKDateTimeList.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTimeList, AddFindDelete)
{
    CVKDateTimeList list;
    EXPECT_FALSE(list.IsDateTimeInList(CVKDateTime(2024, 1, 5)));
    EXPECT_FALSE(list.AddDateTime(nullptr));
    EXPECT_TRUE(list.AddDateTime(new CVKDateTime(2024, 1, 5)));
    EXPECT_TRUE(list.AddDateTime(new CVKDateTime(2024, 1, 6)));
    // Equal values stay separate entries, so positions 1 to 3 now hold Jan 5, Jan 6, Jan 5; 0 and
    // 4 lie just outside and give null.
    EXPECT_TRUE(list.AddDateTime(new CVKDateTime(2024, 1, 5)));
    EXPECT_EQ(list.GetDateTimePtr(0), nullptr);
    EXPECT_EQ(list.GetDateTimePtr(4), nullptr);
    ASSERT_NE(list.GetDateTimePtr(2), nullptr);
    EXPECT_TRUE(*list.GetDateTimePtr(2) == CVKDateTime(2024, 1, 6));
    EXPECT_TRUE(list.IsDateTimeInList(CVKDateTime(2024, 1, 6)));
    EXPECT_FALSE(list.IsDateTimeInList(CVKDateTime(2024, 1, 6, 0, 0, 1)));
    // One call removes one match, the first: 3 entries become 2, and Jan 6 moves from position 2
    // to 1.
    EXPECT_TRUE(list.DeleteDateTime(CVKDateTime(2024, 1, 5)));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_TRUE(*list.GetDateTimePtr(1) == CVKDateTime(2024, 1, 6));
    EXPECT_FALSE(list.DeleteDateTime(CVKDateTime(2030, 1, 1)));
    list.EmptyListAndDeleteContents();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(DateTimeList, RequestBufferFormAndClone)
{
    CVKDateTimeList list;
    list.AddDateTime(new CVKDateTime(2024, 1, 5, 3, 0, 0));
    list.AddDateTime(new CVKDateTime());
    CKRReqBuffer buffer;
    EXPECT_TRUE(list.WriteToReqBuffer(buffer));
    // A 4-byte count, then 9 bytes per value, even an unset one, so the flags sit at body offsets
    // 4 and 4 + 9 = 13.
    ASSERT_EQ(buffer.GetLength(), 11u + 4u + 2u * 9u);
    const unsigned char* body = buffer.GetBufferPtr() + 11;
    EXPECT_EQ(body[0], 2);
    EXPECT_EQ(body[4], 1);   // first item set
    EXPECT_EQ(body[13], 0);  // second item unset

    buffer.m_nPosition = 11;
    CVKDateTimeList read;
    // Reading appends: this entry stays first and the two read values become 2 and 3.
    read.AddDateTime(new CVKDateTime(1999, 1, 1));
    EXPECT_TRUE(read.ReadFromReqBuffer(buffer));
    ASSERT_EQ(read.GetCount(), 3u);
    EXPECT_TRUE(*read.GetDateTimePtr(2) == CVKDateTime(2024, 1, 5, 3, 0, 0));
    EXPECT_FALSE(read.GetDateTimePtr(3)->IsDateTimeSet());

    CVKDateTimeList copy;
    list.Clone(copy);
    ASSERT_EQ(copy.GetCount(), 2u);
    EXPECT_TRUE(*copy.GetDateTimePtr(1) == *list.GetDateTimePtr(1));
}

TEST(DateTimeList, AbsentEmptyAndDamagedForms)
{
    CKRReqBuffer absent;
    // A null list reads back as false, whereas the stored count of 0 further down reads as true;
    // both add nothing.
    EXPECT_TRUE(CVKDateTimeList::WriteToReqBuffer(nullptr, absent));
    absent.m_nPosition = 11;
    CVKDateTimeList list;
    EXPECT_FALSE(list.ReadFromReqBuffer(absent));
    EXPECT_EQ(list.GetCount(), 0u);

    CKRReqBuffer empty;
    empty += 0;
    empty.m_nPosition = 11;
    EXPECT_TRUE(list.ReadFromReqBuffer(empty));

    // A count far beyond the bytes that follow is damage: nothing is
    // allocated or added, and a strict buffer throws the int 0.
    CKRReqBuffer damaged;
    damaged += 0x7FFFFFFF;
    damaged += CVKDateTime(2024, 1, 5);
    damaged.m_nPosition = 11;
    EXPECT_FALSE(list.ReadFromReqBuffer(damaged));
    EXPECT_EQ(list.GetCount(), 0u);
    damaged.m_nPosition = 11;
    damaged.m_bStrict = true;
    EXPECT_THROW(list.ReadFromReqBuffer(damaged), int);
    EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace

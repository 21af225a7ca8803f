/*
 * Checks the stored bytes of a checkout record and the rule that a list holds one record per user,
 * with names compared ignoring case. The rule is tried through adding, finding and removing, and
 * then through the reader, which has to apply it to stored data as well.
 */
#include "SCMCheckoutInfo.h"

#include "ByteImage.h"
#include "KRStringList.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

CSCMCheckoutInfo* Checkout(const char* user, const char* location = "")
{
    auto* info = new CSCMCheckoutInfo;
    info->m_userName = user;
    info->m_location = location;
    return info;
}

TEST(SCMCheckoutInfo, StoredForm)
{
    CSCMCheckoutInfo info;
    info.m_userName = "ann";
    info.m_checkoutDate.SetBaseDateTimeFromDouble(86400.0);
    info.m_location = "/home/ann";
    info.m_computer = "pc1";
    info.m_version = "4";
    // The two flags combine to 3, which is stored in a single byte, the u8(3) below.
    info.m_nFlags = CSCMCheckoutInfo::kExclusive | CSCMCheckoutInfo::kKind1;
    info.m_nRelatedBranchID = 3;
    info.m_relatedVersion = "2";
    CKRReqBuffer buffer;
    info.WriteMembersToReqBuffer(buffer);
    // The empty text between the date and the location belongs to a member this test leaves unset;
    // it still takes its place in the stored order.
    const ByteImage expected =
        ByteImage().base().str("ann").dt(true, 86400.0).str("").str("/home/ann").str("pc1").str("4").u8(3).u32(3).str(
            "2");
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);
    std::unique_ptr<CSCMCheckoutInfo> copy(info.Clone());
    CKRReqBuffer again;
    copy->WriteMembersToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), expected);
}

TEST(SCMCheckoutInfoList, OneRecordPerUserIgnoringCase)
{
    CSCMCheckoutInfoList list;
    EXPECT_TRUE(list.AddSCMCheckoutInfoToList(Checkout("Alice", "first")));
    CSCMCheckoutInfo* second = Checkout("ALICE", "second");
    EXPECT_FALSE(list.AddSCMCheckoutInfoToList(second));
    // A refused record stays with the caller, who has to free it.
    delete second;
    EXPECT_FALSE(list.AddSCMCheckoutInfoToList(nullptr));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.FindSCMCheckoutInfoFor("alice")->m_location.GetSafeStringPtr(), "first");

    CKRStringList others;
    others.AddStringToList("ALICE");
    // Bob has no record, but the extra names are tried too, and ALICE matches the record of Alice.
    EXPECT_EQ(list.FindSCMCheckoutInfoFor("bob", others), list.FetchSCMCheckoutInfoAt(1));
    EXPECT_EQ(list.FindSCMCheckoutInfoFor("bob"), nullptr);

    EXPECT_FALSE(list.RemoveSCMCheckoutInfoFor("bob"));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_TRUE(list.RemoveSCMCheckoutInfoFor("aLiCe"));
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(SCMCheckoutInfoList, ReaderKeepsTheFirstRecordOfAUser)
{
    // The image is joined by hand because adding refuses a second record for the same user, so no
    // list could write this one.
    CKRReqBuffer one;
    std::unique_ptr<CSCMCheckoutInfo>(Checkout("Alice", "first"))->WriteMembersToReqBuffer(one);
    const ByteImage first = ByteImage::BodyOf(one);
    CSCMCheckoutInfo alice2;
    alice2.m_userName = "ALICE";
    CKRReqBuffer two;
    alice2.WriteMembersToReqBuffer(two);
    const ByteImage image = ByteImage().i32(2).append(first).append(ByteImage::BodyOf(two));

    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    CSCMCheckoutInfoList list;
    // Dropping the second record does not fail the read: the stored count is 2, one record is kept
    // and the result is true.
    ASSERT_TRUE(list.ReadFromReqBuffer(buffer));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.FetchSCMCheckoutInfoAt(1)->m_location.GetSafeStringPtr(), "first");

    CKRReqBuffer absent;
    EXPECT_TRUE(CSCMCheckoutInfoList::WriteToReqBuffer(nullptr, absent));
    EXPECT_EQ(ByteImage::BodyOf(absent), ByteImage().absent());
    // Puts the position just behind the header, so that the buffer just written can be read.
    absent.m_nPosition = ByteImage::kHeaderSize;
    // The absent form gives false, and it also empties the list of the record it held.
    EXPECT_FALSE(list.ReadFromReqBuffer(absent));
    EXPECT_EQ(list.GetCount(), 0u);
}

} // namespace

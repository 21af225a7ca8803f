/*
 * Checks attach actions and the list that holds them, largely by comparing written bytes. An
 * action or list is written into a request buffer, the buffer's body is taken as a ByteImage, and
 * that image is compared with an expected one or filled into a buffer and read back. List entries
 * are numbered from 1 and are handed over as heap objects. The list cases cover filtering by
 * changelist, access outside the range, appending against replacing, and forms that are damaged or
 * carry an impossible count.
 */
#include "SCMAttachAction.h"

#include "ByteImage.h"
#include "ActionImages.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

ByteImage Written(const CSCMAttachActionList& list)
{
    CKRReqBuffer buffer;
    list.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

std::vector<uint32_t> ChangelistIDs(const CSCMAttachActionList& list)
{
    std::vector<uint32_t> ids;
    // GetAttachAction gives null outside 1 to GetCount(), so the bounds of this loop are what
    // makes the dereference valid.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        ids.push_back(list.GetAttachAction(i)->m_nChangelistID);
    return ids;
}

TEST(SCMAttachAction, ChangelistConstructorForm)
{
    CSCMAttachAction action(12, 34, "A");
    CKRReqBuffer buffer;
    action.WriteMembersToReqBuffer(buffer);
    // Empty file, 34, 0, an empty configuration, two empty texts, 0, an
    // unset timestamp, an empty comment, A, 12 and the flag 1.
    const ByteImage expected = ChangelistAttachActionImage(12, 34, "A");
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    CSCMAttachAction read;
    expected.FillBuffer(buffer);
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(read.m_nChangelistID, 12u);
    EXPECT_EQ(read.m_bInChangelist, 1);
    // Nothing may be left over: a read that stops early could pass the member checks above and
    // still misplace whatever follows in a buffer.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);

    // A text as first argument picks the constructor for a file, which leaves the changelist flag
    // at 0.
    CSCMAttachAction plain("src/a.c", 5);
    EXPECT_EQ(plain.m_bInChangelist, 0);
    EXPECT_EQ(plain.m_nDefectRecordID, 5);
}

TEST(SCMAttachAction, CopyKeepsEveryMember)
{
    CSCMAttachAction action(3, 4, "act");
    action.m_strSCMFile = "f";
    action.m_nDefectNumber = 77;
    action.m_KRDBConfig.SetConfigurationName("Bugs");
    action.m_KRDBConfig.m_nDBRecordID = 9;
    action.m_strText1 = "t1";
    action.m_strText2 = "t2";
    action.m_nFixedRevision = 8;
    action.m_dtTimestamp.SetBaseDateTimeFromDouble(1.5e10);
    action.m_strComment = "c";
    CSCMAttachActionList source;
    // The data is copied twice, by the copy constructor here and by AddAttachActionListToList
    // below, so the comparison of written forms can show a member dropped by either.
    source.AddAttachActionToList(new CSCMAttachAction(action));
    CSCMAttachActionList target;
    target.AddAttachActionToList(new CSCMAttachAction);
    EXPECT_TRUE(target.AddAttachActionListToList(source));
    ASSERT_EQ(target.GetCount(), 2u);

    CKRReqBuffer a, b;
    action.WriteMembersToReqBuffer(a);
    target.GetAttachAction(2)->WriteMembersToReqBuffer(b);
    EXPECT_EQ(ByteImage::BodyOf(a), ByteImage::BodyOf(b));

    // Going through a reference tests self-assignment without the literal action = action that
    // compilers warn about.
    CSCMAttachAction& self = action;
    action = self;
    EXPECT_EQ(action.m_nDefectNumber, 77);
    EXPECT_TRUE(target.AddAttachActionListToList(CSCMAttachActionList()));
}

TEST(SCMAttachActionList, FilterForChangelistKeepsOrder)
{
    CSCMAttachActionList list;
    for (unsigned int id : {12u, 7u, 12u, 0u})
    {
        auto* action = new CSCMAttachAction;
        action->m_nChangelistID = id;  // the in-changelist flag is not looked at
        // The comment records the place in the order of adding, 1 to 4. The entries with ID 12 are
        // the first and the third, so the comments 1 and 3 must be left.
        action->m_strComment = CKRString(std::to_string(list.GetCount() + 1).c_str());
        ASSERT_TRUE(list.AddAttachActionToList(action));
    }
    list.FilterForChangelist(12);
    EXPECT_EQ(ChangelistIDs(list), (std::vector<uint32_t>{12, 12}));
    EXPECT_STREQ(list.GetAttachAction(1)->m_strComment.GetSafeStringPtr(), "1");
    EXPECT_STREQ(list.GetAttachAction(2)->m_strComment.GetSafeStringPtr(), "3");
}

TEST(SCMAttachActionList, IndexAccess)
{
    CSCMAttachActionList list;
    EXPECT_FALSE(list.AddAttachActionToList(nullptr));
    list.AddAttachActionToList(new CSCMAttachAction);
    // One entry is held, so 0 and 2 lie just outside the range on either side.
    EXPECT_EQ(list.GetAttachAction(0), nullptr);
    EXPECT_EQ(list.GetAttachAction(2), nullptr);
    EXPECT_FALSE(list.AddCommentToAttachAction(0, "x"));
    EXPECT_FALSE(list.AddFixedRevToAttachAction(2, 5));
    EXPECT_FALSE(list.AddTimestampToAttachAction(2, CVKDateTime()));

    EXPECT_TRUE(list.AddCommentToAttachAction(1, "x"));
    EXPECT_TRUE(list.AddFixedRevToAttachAction(1, 5));
    EXPECT_TRUE(list.AddTimestampToAttachAction(1, CVKDateTime(2020, 1, 1, 0, 0, 0)));
    EXPECT_STREQ(list.GetAttachAction(1)->m_strComment.GetSafeStringPtr(), "x");
    EXPECT_EQ(list.GetAttachAction(1)->m_nFixedRevision, 5);
    EXPECT_TRUE(list.GetAttachAction(1)->m_dtTimestamp.IsDateTimeSet());
}

TEST(SCMAttachActionList, ListFormsAppendAndCopy)
{
    CSCMAttachActionList two;
    two.AddAttachActionToList(new CSCMAttachAction(1, 10, "a"));
    two.AddAttachActionToList(new CSCMAttachAction(2, 20, "b"));
    const ByteImage form = Written(two);

    CSCMAttachActionList list;
    list.AddAttachActionToList(new CSCMAttachAction(9, 90, "held"));
    CKRReqBuffer buffer;
    form.FillBuffer(buffer);
    EXPECT_TRUE(list.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(ChangelistIDs(list), (std::vector<uint32_t>{9, 1, 2}));

    EXPECT_EQ(Written(CSCMAttachActionList()), ByteImage().i32(0));
    CKRReqBuffer missing;
    CSCMAttachActionList::WriteMembersToReqBuffer(nullptr, missing);
    EXPECT_EQ(ByteImage::BodyOf(missing), ByteImage().absent());
    // This buffer was written to and not filled from an image, so the position is set right behind
    // the header by hand before the read.
    missing.m_nPosition = ByteImage::kHeaderSize;
    EXPECT_FALSE(list.ReadMembersFromReqBuffer(missing));
    EXPECT_EQ(list.GetCount(), 3u);

    // Clone and CopyFrom replace what the target held.
    list.Clone(list);
    EXPECT_EQ(list.GetCount(), 3u);
    // Clone writes into its argument while CopyFrom reads from it, so list is the target in both
    // calls.
    two.Clone(list);
    EXPECT_EQ(Written(list), form);
    list.CopyFrom(two);
    EXPECT_EQ(Written(list), form);
    std::unique_ptr<CSCMAttachActionList> clone(two.Clone());
    EXPECT_EQ(Written(*clone), form);

    ReadEveryTruncation(form, [](CKRReqBuffer& b) { CSCMAttachActionList().ReadMembersFromReqBuffer(b); });
    ReadEveryFlippedByte(form, [](CKRReqBuffer& b) { CSCMAttachActionList().ReadMembersFromReqBuffer(b); });
}

TEST(SCMAttachActionList, ImpossibleCountIsRefused)
{
    CSCMAttachActionList list;
    CKRReqBuffer buffer;
    ByteImage().i32(1000).FillBuffer(buffer);
    EXPECT_FALSE(list.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 0u);
    // A negative count lets the read succeed, unlike 1000 entries announced with no bytes behind
    // them.
    ByteImage().i32(-5).FillBuffer(buffer);
    EXPECT_TRUE(list.ReadMembersFromReqBuffer(buffer));
}

} // namespace

// Server users of the current format: the user detail and cached user
// detail forms against the independent encoder, what each copy replaces,
// the list forms, damaged forms, and a log of user operations that never
// holds a password.
#include "SCMUserDetail.h"

#include "../userdir/UserFixture.h"
#include "ByteImage.h"
#include "DamagedInput.h"
#include "KRLogSink.h"
#include "SCMUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

using userfixture::Written;

// The encoder's "detail" form holds these same values, so a change here needs the same change
// there. Taking the base class by reference lets FillCached reuse it for the derived record.
void FillDetail(CSCMUserDetail& detail)
{
    userfixture::FillVKUser(detail);
    detail.m_strKRProUserName = "ann.kp";
    detail.m_strKRProPassword = userfixture::kPasswords[2];
    detail.AddSecurityGroup(3);
    detail.AddSecurityGroup(5);
    detail.m_workingDirs.AddSCMWorkingDirListObjToList(new CSCMWorkingDirListObj("Main/src", 0, "PC1", "C:\\w", true),
                                                       false, false);
    detail.m_workingDirs.AddSCMWorkingDirListObjToList(
        new CSCMWorkingDirListObj("Main/doc", 2, "pc2", "/home/ann/doc", false), false, false);
}

// Fills the inherited part first, then the three members that only the cached form adds. The date
// has a quarter in it, which binary floating point holds exactly, so a form that dropped the
// fraction would be noticed.
void FillCached(CSCMCachedUserDetail& cached)
{
    FillDetail(cached);
    cached.m_dtFirst = userfixture::At(63300000000.25);
    cached.m_nByte = 7;
    cached.m_strText = "cached";
}

// Reads image into a fresh T through a strict buffer; T's bytes written back.
template <class T>
ByteImage ReadBack(const ByteImage& image)
{
    T record;
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    buffer.m_bStrict = true;
    record.ReadMembersFromReqBuffer(buffer);
    // The flag is set by hand after the read, so the record is written with it at 1 whatever the
    // read left there.
    record.m_bNotesLineEndsLF = 1;
    // Bytes left over would mean that the read stopped short of the form's end.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    return Written(record);
}

TEST(SCMUserDetail, FormsMatchIndependentEncoder)
{
    CSCMUserDetail detail;
    FillDetail(detail);
    const ByteImage detailImage = userfixture::ImageFromScript("detail");
    // An image no longer than the smallest form cannot hold the filled members, so the test stops
    // here instead of comparing against it.
    ASSERT_GT(detailImage.size(), CSCMUserDetail::kMinFormBytes);
    // Comparing hex text makes a mismatch readable in the test output.
    EXPECT_EQ(Written(detail).Hex(), detailImage.Hex());
    EXPECT_EQ(ReadBack<CSCMUserDetail>(detailImage).Hex(), detailImage.Hex());

    CSCMCachedUserDetail cached;
    FillCached(cached);
    const ByteImage cachedImage = userfixture::ImageFromScript("cached");
    EXPECT_EQ(Written(cached).Hex(), cachedImage.Hex());
    EXPECT_EQ(ReadBack<CSCMCachedUserDetail>(cachedImage).Hex(), cachedImage.Hex());
}

TEST(SCMUserDetail, WhatEachCopyReplaces)
{
    CSCMCachedUserDetail source;
    FillCached(source);
    std::unique_ptr<CSCMCachedUserDetail> clone(source.Clone());
    EXPECT_EQ(Written(*clone), Written(source));

    // From a user detail: the cached members stay.
    CSCMCachedUserDetail target;
    target.m_strText = "mine";
    CSCMUserDetail detail;
    FillDetail(detail);
    // The argument's static type selects the overload, and with it how much is replaced: this one
    // takes over groups and working directories, while the CVKUser one below stops at the
    // user-directory part.
    target.CopyFrom(static_cast<const CSCMUserDetail&>(detail));
    EXPECT_STREQ(target.m_strText.GetSafeStringPtr(), "mine");
    EXPECT_EQ(target.m_aSecurityGroupIDs.GetCount(), 2u);
    EXPECT_EQ(target.m_workingDirs.GetCount(), 2u);

    // From a user-directory user: only that part.
    CVKUser user;
    user.m_strLoginName = "other";
    target.CopyFrom(user);
    EXPECT_STREQ(target.m_strLoginName.GetSafeStringPtr(), "other");
    EXPECT_EQ(target.m_workingDirs.GetCount(), 2u);

    // SetWorkingDirList copies; the source keeps its entries.
    CSCMUserDetail other;
    other.SetWorkingDirList(detail.m_workingDirs);
    EXPECT_EQ(other.m_workingDirs.GetCount(), 2u);
    EXPECT_EQ(detail.m_workingDirs.GetCount(), 2u);
    // Different pointers show that the entries were duplicated. Shared ones would be deleted by
    // both lists.
    EXPECT_NE(other.m_workingDirs.FetchSCMWorkingDirListObjAt(1), detail.m_workingDirs.FetchSCMWorkingDirListObjAt(1));

    // CloneItemToTrack stays the user-directory one.
    std::unique_ptr<CItemToTrack> item(detail.CloneItemToTrack());
    // A null cast shows that the tracking clone is not a full detail, so groups and working
    // directories cannot be recovered from it.
    EXPECT_EQ(dynamic_cast<CSCMUserDetail*>(item.get()), nullptr);
    CKRString descriptor;
    EXPECT_STREQ(detail.GetDescriptor(descriptor), "alee");
}

TEST(SCMUserDetail, ListFormsAndOwnership)
{
    CSCMCachedUserDetailList list;
    auto* first = new CSCMCachedUserDetail;
    FillCached(*first);
    // The list owns the record from here on, but the pointer stays good for the comparison below
    // as long as the list lives.
    list.AddSCMCachedUserDetailToList(first);
    list.AddSCMCachedUserDetailToList(new CSCMCachedUserDetail);
    EXPECT_FALSE(list.AddSCMCachedUserDetailToList(nullptr));
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    const ByteImage image = ByteImage::BodyOf(buffer);
    // The form opens with a four-byte count. It is 2, so the refused null left no entry.
    EXPECT_EQ(image.Prefix(4), ByteImage().i32(2));

    CSCMCachedUserDetailList copy;
    copy.CopyFrom(list);
    ASSERT_EQ(copy.GetCount(), 2u);
    EXPECT_EQ(Written(*copy.FetchSCMCachedUserDetailAt(1)), Written(*first));

    // Default order: record ids, ties by login name.
    copy.FetchSCMCachedUserDetailAt(2)->m_nDBRecordID = 1;
    // The qualified name calls the base class's own Sort. The record given id 1 moves from
    // position 2 to position 1.
    copy.USortedList::Sort();
    EXPECT_EQ(copy.FetchSCMCachedUserDetailAt(1)->GetDBRecordID(), 1u);

    // A list that does not own its records leaves them alone.
    auto keep = std::make_unique<CSCMUserDetail>();
    {
        CSCMUserDetailList borrowed;
        // Must be cleared before the list is emptied or destroyed, or the record would be deleted
        // there and once more by keep.
        borrowed.m_bOwnsItems = 0;
        borrowed.AddSCMUserDetailToList(keep.get());
        borrowed.EmptyListAndDeleteContents();
        EXPECT_EQ(borrowed.GetCount(), 0u);
        // Added again so that the destructor, too, runs with a borrowed record in the list.
        borrowed.AddSCMUserDetailToList(keep.get());
    }
    // Writing to the record after the list is gone would touch freed memory if the list had
    // deleted it.
    keep->m_strLoginName = "still alive";

    // Each damaged form is read into a fresh list and the result is ignored, since cut input may
    // fail at different points.
    const auto read = [](CKRReqBuffer& b) {
        CSCMCachedUserDetailList l;
        l.ReadFromReqBuffer(b);
    };
    ReadEveryTruncation(image, read);
    CKRReqBuffer huge;
    // The count promises 1000 records that the body cannot hold. The read refuses it and leaves
    // the two records already in copy, whereas a failed read of a trigger list empties it.
    ByteImage().i32(1000).base().FillBuffer(huge);
    EXPECT_FALSE(copy.ReadFromReqBuffer(huge));
    EXPECT_EQ(copy.GetCount(), 2u);
}

// Every user operation of both generations, damaged reads included, with
// the log captured: each line names users by login name and no line holds
// a password of the fixture.
TEST(SCMUserDetail, LogOfUserOperationsHoldsNoPassword)
{
    std::vector<std::string> lines;
    // The sink holds lines by reference, so it must be taken out again before lines goes away. A
    // null text becomes an empty string because std::string cannot be built from null.
    const KRLogSink previous = SetLogSink([&lines](const KRLogRecord& r) { lines.push_back(r.text ? r.text : ""); });

    CSCMCachedUserDetailList cached;
    auto* detail = new CSCMCachedUserDetail;
    FillCached(*detail);
    cached.AddSCMCachedUserDetailToList(detail);
    CSCMUserList oldUsers;
    auto* oldUser = new CSCMUser;
    oldUser->m_strLoginName = "alee";
    oldUser->m_strPassword = userfixture::kPasswords[0];
    oldUser->m_strKRProPassword = userfixture::kPasswords[2];
    oldUser->m_workingDirs.SetWorkingDirectory("Main", false, 0, "PC1", "/m", true);
    oldUsers.AddSCMUserToList(oldUser);

    CKRString error;
    // The result is not checked; the call is made for what it may write to the log.
    detail->Validate(error, nullptr, 0, nullptr);
    std::unique_ptr<CSCMCachedUserDetail> clone(detail->Clone());
    std::unique_ptr<CSCMUser> oldClone(oldUser->Clone());
    // Done on the clone so that the record written to the form below stays as it was filled.
    clone->SetUserUnfoundOnLS();
    CKRReqBuffer cachedForm, oldForm;
    cached.WriteToReqBuffer(cachedForm);
    oldUsers.WriteToReqBuffer(oldForm);
    const ByteImage cachedImage = ByteImage::BodyOf(cachedForm);
    const ByteImage oldImage = ByteImage::BodyOf(oldForm);
    // Cutting the form short and flipping its bytes drive the reads into their failure paths,
    // where the messages checked below are logged.
    ReadEveryTruncation(cachedImage, [](CKRReqBuffer& b) { CSCMCachedUserDetailList l; l.ReadFromReqBuffer(b); });
    ReadEveryFlippedByte(cachedImage, [](CKRReqBuffer& b) { CSCMCachedUserDetailList l; l.ReadFromReqBuffer(b); });
    ReadEveryTruncation(oldImage, [](CKRReqBuffer& b) { CSCMUserList l; l.ReadFromReqBuffer(b); });
    ReadEveryFlippedByte(oldImage, [](CKRReqBuffer& b) { CSCMUserList l; l.ReadFromReqBuffer(b); });
    // Restored before the first assertion, as a failing ASSERT returns at once and would leave a
    // sink pointing at a dead vector.
    SetLogSink(previous);

    // With no lines captured, the password search below would pass without having looked at
    // anything.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        for (const char* password : userfixture::kPasswords)
            EXPECT_EQ(line.find(password), std::string::npos) << line;
    // Matches whole lines, so rewording one of these messages in the code breaks the test.
    const auto logged = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // These three lines prove that the damage got past the login name, which had to be read first
    // to appear in the message.
    EXPECT_TRUE(logged("CSCMUserDetail::ReadMembersFromReqBuffer - the working directories of user alee are damaged"));
    EXPECT_TRUE(logged("CSCMUser::ReadMembersFromReqBuffer - the working directories of user alee are damaged"));
    EXPECT_TRUE(logged("CVKUser::ReadMembersFromReqBuffer - the old passwords of user alee are damaged"));
}

} // namespace

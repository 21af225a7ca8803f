// The user-directory user: its 25-field form against the independent
// encoder, what a read carries and what it leaves, copies and both
// comparisons, old login names, the child-list removals, the reset of a
// user the directory does not know, the base's own form, and damaged forms.
#include "VKUser.h"

#include "../scm/DamagedInput.h"
#include "KRClock.h"
#include "KRLogSink.h"
#include "LSRights.h"
#include "UserFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using userfixture::FillVKUser;
using userfixture::FixedClock;
using userfixture::Written;

TEST(VKUser, FormMatchesIndependentEncoder)
{
    CVKUser user;
    FillVKUser(user);
    const ByteImage expected = userfixture::ImageFromScript("vkuser");
    // An image no longer than the shortest form would prove little about the optional parts, so
    // the test stops here unless the encoder gave more.
    ASSERT_GT(expected.size(), CVKUser::kMinFormBytes);
    EXPECT_EQ(Written(user).Hex(), expected.Hex());

    // Read back, the user writes the same bytes; the flags outside the form stay.
    CVKUser copy;
    // Both members get values that a later check can recognise: finding 1 and 9 after the read
    // shows that it neither overwrote nor reset them.
    copy.m_bCanReceiveEmail = 1;
    copy.m_nBaseNumber = 9;
    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    buffer.m_bStrict = true;
    copy.ReadMembersFromReqBuffer(buffer);
    // Set only after the read and before the second write, so the flag can affect the bytes
    // written but not the notes as they were read.
    copy.m_bNotesLineEndsLF = 1;
    // Nothing may be left over: a remainder would mean that the encoder writes something the
    // reader does not take.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    EXPECT_EQ(Written(copy).Hex(), expected.Hex());
    EXPECT_EQ(copy.m_bCanReceiveEmail, 1);
    EXPECT_EQ(copy.m_nBaseNumber, 9u);
    EXPECT_STREQ(copy.m_strNotes.GetSafeStringPtr(), "line1\nline2");
}

TEST(VKUser, NewUserDefaults)
{
    // The clock has to stand still before the user is built, because the password date is expected
    // to be 1704164645, which is 2024-01-02 03:04:05 GMT.
    FixedClock clock;
    CVKUser user;
    EXPECT_EQ(user.GetEntityType(), kEntityLSUser);
    EXPECT_TRUE(LSCannotLogonToLSAdmin(user.m_strRights));
    EXPECT_EQ(user.m_dtPasswordChanged.GetSecondsSince1970GMT(), 1704164645);
    EXPECT_EQ(user.m_nDirectoryServerID, 0xFFFFFFFFu);
    EXPECT_EQ(user.m_bActive, 1);
    EXPECT_EQ(user.m_bCanChangePassword, 1);
    EXPECT_EQ(Written(user).size(), CVKUser::kMinFormBytes + 5);  // the rights text "1,2,3"
}

// The target already holds the same two phone numbers, one old password and two old names, so a
// copy that appended instead of replacing would give 4, 2 and 4.
TEST(VKUser, ReadingReplacesTheLists)
{
    CVKUser source;
    FillVKUser(source);
    CVKUser target;
    FillVKUser(target);
    target.CopyFrom(source);
    EXPECT_EQ(target.GetPhoneNumbers().GetCount(), 2u);
    EXPECT_EQ(target.GetOldPasswords().GetCount(), 1u);
    EXPECT_EQ(target.GetOldUsernames().GetCount(), 2u);
}

TEST(VKUser, CopiesAndComparisons)
{
    CVKUser user;
    FillVKUser(user);
    user.m_bNotesLineEndsLF = 0;  // the clone holds the notes exactly as they are
    std::unique_ptr<CVKUser> clone(user.Clone());
    EXPECT_TRUE(user.CompareGlobalUsers(clone.get()));
    EXPECT_FALSE(user.CompareGlobalUsers(nullptr));
    EXPECT_TRUE(user.CompareToLicenseServerVKUser(*clone));
    // Deep copies: changing the clone's list leaves the user's alone.
    clone->GetPhoneNumbers().FetchPhoneNumberAt(1)->m_strNumber = "999";
    EXPECT_STREQ(user.GetPhoneNumbers().FetchPhoneNumberAt(1)->m_strNumber.GetSafeStringPtr(), "555-1234");
    // One changed number is enough to make the users differ, so the comparison looks into the
    // phone numbers and not only at how many there are.
    EXPECT_FALSE(user.CompareToLicenseServerVKUser(*clone));

    // The notes line-end flag matters only when the notes hold a CR LF.
    struct Case
    {
        const char* notes;
        bool equal;
    };
    for (const Case& c : {Case{"a\r\nb", false}, Case{"a\nb", true}})
    {
        CVKUser a, b;
        // The two users are built one after the other and may take different password dates from
        // the running clock; with equal dates only the notes and their flag can decide.
        a.m_dtPasswordChanged = b.m_dtPasswordChanged;
        a.m_strNotes = c.notes;
        b.m_strNotes = c.notes;
        b.m_bNotesLineEndsLF = 1;
        EXPECT_EQ(a.CompareGlobalUsers(&b), c.equal) << c.notes;
    }
}

TEST(VKUser, CloneItemToTrackGivesAPlainUser)
{
    CVKUser user;
    FillVKUser(user);
    std::unique_ptr<CItemToTrack> item(user.CloneItemToTrack());
    // The cast gives null for an object of another class, and the assertion then ends the test
    // before the copy is dereferenced.
    auto* copy = dynamic_cast<CVKUser*>(item.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Written(*copy), Written(user));
}

TEST(VKUser, OldLoginNames)
{
    CVKUser user;
    EXPECT_TRUE(user.AddOldUsername("Bob"));
    EXPECT_TRUE(user.AddOldUsername("BOB"));  // present ignoring case: nothing added
    EXPECT_FALSE(user.AddOldUsername(""));
    EXPECT_EQ(user.GetOldUsernames().GetCount(), 1u);
    EXPECT_TRUE(user.DoesOldUsernameExist("bob"));
    // The second argument tells whether case is ignored: "bob" does not match the stored "Bob"
    // exactly, so the first call removes nothing and the second one does.
    EXPECT_FALSE(user.RemoveOldUsername("bob", false));
    EXPECT_TRUE(user.RemoveOldUsername("bob", true));

    CKRStringList names;
    names.AddStringToList("x");
    names.AddStringToList("y");
    user.SetOldUsernames(names);
    EXPECT_EQ(user.GetOldUsernames().GetCount(), 2u);
    // Positions in the list count from 1, so the second name is at 2 and not at 1.
    EXPECT_STREQ(user.GetOldUsernames().GetStringAt(2)->GetSafeStringPtr(), "y");
}

TEST(VKUser, RemoveByRecordIdTakesEveryMatch)
{
    CVKUser user;
    FillVKUser(user);
    auto* another = new CPhoneNumber;  // a second new entry
    user.AddPhoneNumber(another);
    CPhoneNumber probe;  // new: record id all ones
    // The probe is not in the list itself; it only lends its record id. The user holds three
    // numbers here, one with id 5 and two new ones, and this single call takes both new ones.
    user.RemovePhoneNumber(&probe);
    ASSERT_EQ(user.GetPhoneNumbers().GetCount(), 1u);
    EXPECT_EQ(user.GetPhoneNumbers().FetchPhoneNumberAt(1)->GetDBRecordID(), 5u);
    // Now the argument is the list's own entry, so the removal has to manage with a probe that may
    // go away while it works.
    user.RemovePhoneNumber(user.GetPhoneNumbers().FetchPhoneNumberAt(1));
    EXPECT_EQ(user.GetPhoneNumbers().GetCount(), 0u);
    user.RemovePhoneNumber(nullptr);
    EXPECT_FALSE(user.AddPhoneNumber(nullptr));
}

TEST(VKUser, UserUnfoundOnTheDirectory)
{
    FixedClock clock;
    CVKUser user;
    FillVKUser(user);
    user.m_bCanReceiveEmail = 1;
    user.SetUserUnfoundOnLS();
    EXPECT_STREQ(user.m_strLoginName.GetSafeStringPtr(), "alee");
    EXPECT_STREQ(user.m_strFirstName.GetSafeStringPtr(), "Not found");
    EXPECT_TRUE(user.m_strLastName.IsEmpty());
    EXPECT_TRUE(user.m_strPassword.IsEmpty());
    EXPECT_EQ(user.m_bActive, 0);
    EXPECT_EQ(user.m_bOutsideChange, 1);
    EXPECT_TRUE(user.IsNewDBRecordID());
    // The counts are unsigned, so a sum of 0 means that all four lists are empty.
    EXPECT_EQ(user.GetPhoneNumbers().GetCount() + user.GetEmails().GetCount() + user.GetOldPasswords().GetCount() +
                  user.GetOldUsernames().GetCount(),
              0u);
    EXPECT_EQ(user.m_dtPasswordChanged.GetSecondsSince1970GMT(), 1704164645);
    EXPECT_EQ(user.m_bCanReceiveEmail, 1);  // not part of the form
}

TEST(UserBase, OwnFormAndCompareUsers)
{
    CVKUser user;
    FillVKUser(user);
    user.m_bCanReceiveEmail = 1;
    user.m_nBaseNumber = 77;
    // The qualified call goes past the derived class's override, so the result is a plain base
    // object that writes the base's own form. Unlike the derived user's form, that one carries
    // m_nBaseNumber, here the 77.
    std::unique_ptr<CUserBase> base(user.CUserBase::Clone());
    EXPECT_EQ(base->GetEntityType(), kEntityUserBase);
    EXPECT_EQ(Written(*base),
              ByteImage()
                  .base(42, 1, 0)
                  .str("Ann")
                  .str("Lee")
                  .str("alee")
                  .u8(1)
                  .str("Acme")
                  .u8(1)
                  .u8(0)
                  .u32(77)
                  .u8(0)
                  .u8(1)
                  .u8(1)
                  .u8(0)
                  .u8(1)
                  .str("Q"));
    EXPECT_TRUE(base->CanUserReceiveEmail(false));

    CUserBase ann, bob;
    ann.m_strFirstName = "ann";
    bob.m_strFirstName = "Bob";
    CKRString a, b;
    // By character code a capital B comes before a small a, so -1 is right only if case does not
    // decide the order.
    EXPECT_EQ(CompareUsers(&ann, &bob, 0, a, b), -1);
    EXPECT_STREQ(b.GetSafeStringPtr(), "Bob");
    // A null user sorts before a real one and two nulls are equal, which keeps the order the same
    // from whichever side it is asked.
    EXPECT_EQ(CompareUsers(nullptr, nullptr, 0), 0);
    EXPECT_EQ(CompareUsers(nullptr, &bob, 0), -1);
    EXPECT_EQ(CompareUsers(&bob, nullptr, 1), 1);
}

// Every truncation and flipped byte of the fixture's form reads without
// harm; a damaged list is reported naming the user by login name only.
TEST(VKUser, DamagedFormsAndTheirReport)
{
    CVKUser user;
    FillVKUser(user);
    const ByteImage image = Written(user);
    std::vector<std::string> lines;
    const KRLogSink previous = SetLogSink([&lines](const KRLogRecord& r) { lines.push_back(r.text); });
    const auto read = [](CKRReqBuffer& buffer) {
        // A new target for each image, so that nothing left by one damaged read can influence the
        // next.
        CVKUser target;
        target.ReadMembersFromReqBuffer(buffer);
    };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
    // The sink refers to the local list of lines, so the earlier sink goes back before that list
    // ends its life.
    SetLogSink(previous);

    // With no line at all, the search for passwords below would pass without having looked at
    // anything.
    ASSERT_FALSE(lines.empty());
    bool namesLogin = false;
    for (const std::string& line : lines)
    {
        for (const char* password : userfixture::kPasswords)
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        namesLogin = namesLogin || line == "CVKUser::ReadMembersFromReqBuffer - the phone numbers of user alee are damaged";
    }
    EXPECT_TRUE(namesLogin);
}

} // namespace

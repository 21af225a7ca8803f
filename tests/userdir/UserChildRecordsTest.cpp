// Phone numbers, e-mail addresses, old passwords and old login names: type
// texts, the two contact comparisons, address lookups, the reuse test of
// old passwords under a fixed clock, their forms, and list counts that
// cannot fit.
#include "UserChildRecords.h"

#include "../scm/ByteImage.h"
#include "KRClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(UserChildRecords, PhoneTypeTexts)
{
    // Type 6 lies past the last named type and falls back to the same text as 0.
    const struct
    {
        uint32_t type;
        const char* text;
    } cases[] = {{0, "Other"}, {1, "Work"}, {2, "Fax"}, {3, "Home"}, {4, "Pager"}, {5, "Mobile"}, {6, "Other"}};
    for (const auto& c : cases)
    {
        CPhoneNumber phone;
        phone.m_nType = c.type;
        EXPECT_STREQ(phone.GetPhoneNumberTypeString().GetSafeStringPtr(), c.text) << c.type;
    }
}

TEST(UserChildRecords, ContactComparisons)
{
    CPhoneNumber empty, number, other, sameNumberOtherCase;
    empty.m_nType = 4;  // any type: an empty number equals a missing entry
    number.m_strNumber = "12a";
    other.m_strNumber = "12a";
    // The numbers are equal, so the type alone must make these two differ.
    other.m_nType = 3;
    // Differs from "12a" in letter case only: numbers are compared case-sensitively, unlike old
    // passwords below.
    sameNumberOtherCase.m_strNumber = "12A";
    EXPECT_TRUE(CPhoneNumber::ComparePhoneNumbers(nullptr, nullptr));
    EXPECT_TRUE(CPhoneNumber::ComparePhoneNumbers(nullptr, &empty));
    EXPECT_FALSE(CPhoneNumber::ComparePhoneNumbers(&number, nullptr));
    EXPECT_FALSE(CPhoneNumber::ComparePhoneNumbers(&number, &other));
    EXPECT_FALSE(CPhoneNumber::ComparePhoneNumbers(&number, &sameNumberOtherCase));

    CEmail a, b;
    a.m_strAddress = "x@y";
    b.m_strAddress = "x@y";
    EXPECT_TRUE(CEmail::CompareEmails(&a, &b));
    b.m_nType = 2;
    EXPECT_FALSE(CEmail::CompareEmails(&a, &b));
}

TEST(UserChildRecords, AddressesInCommon)
{
    CEmailList none, alsoNone, some, more;
    // Nothing here deletes the entry after handing it over, so the list has to own it.
    auto add = [](CEmailList& list, const char* address) {
        auto* e = new CEmail;
        e->m_strAddress = address;
        list.AddEmailToList(e);
    };
    add(some, "a@b");
    add(more, "c@d");
    add(more, "a@b");
    // Two empty lists count as having an address in common, while one empty list against a filled
    // one does not.
    EXPECT_TRUE(none.HasAnyEmailAddressesInCommon(&alsoNone));
    EXPECT_FALSE(none.HasAnyEmailAddressesInCommon(&some));
    EXPECT_FALSE(some.HasAnyEmailAddressesInCommon(&none));
    EXPECT_TRUE(some.HasAnyEmailAddressesInCommon(&more));
    CKRString wanted("a@b");
    // The address stands at position 2, yet asking with 1 finds it and asking with 2 finds
    // nothing. The first argument is therefore not a position from which the search starts and
    // which it includes.
    EXPECT_EQ(more.FindEmailAddress(1, wanted), more.FetchEmailAt(2));
    EXPECT_EQ(more.FindEmailAddress(2, wanted), nullptr);
}

TEST(UserChildRecords, PasswordPreviouslyUsed)
{
    // Now: 2024-01-02 03:04:05 GMT.
    const KRClockSource previous = KRSetClockSource([] { return int64_t{1704164645} * 1000000; });
    COldPasswordList list;
    auto* used = new COldPassword;
    used->m_strPassword = "Secret";
    // Ten days and one hour ago: 867600 seconds are 10.04 days, and the part of a day is dropped,
    // giving 10.
    used->m_dtLastUsed.SetDateTimeFromSeconds(1704164645 - 10 * 86400 - 3600);
    list.AddOldPasswordToList(used);
    auto* undated = new COldPassword;
    undated->m_strPassword = "Undated";
    list.AddOldPasswordToList(undated);

    // A value no call should leave behind, so it shows whether days was written.
    int days = -1;
    EXPECT_TRUE(list.PasswordPreviouslyUsed("sECRET", days));
    EXPECT_EQ(days, 10);
    EXPECT_TRUE(list.PasswordPreviouslyUsed("undated", days));
    // A password without a date still counts as used, with 0 days.
    EXPECT_EQ(days, 0);
    days = -1;
    EXPECT_FALSE(list.PasswordPreviouslyUsed("other", days));
    // A miss also writes 0, so only the return value tells it from a password with no date.
    EXPECT_EQ(days, 0);
    // Reached even after a failed check, because EXPECT goes on where ASSERT would return and
    // leave later tests with the fixed clock.
    KRSetClockSource(previous);
}

TEST(UserChildRecords, FormsAndImpossibleCounts)
{
    CVKOldUsername name;
    name.m_nDBRecordID = 3;
    name.m_nUserID = 42;
    name.m_strName = "old";
    CKRReqBuffer buffer;
    name.WriteMembersToReqBuffer(buffer);
    // The expected form is the record's base with its own id 3, then the user id in 32 bits, then
    // the name.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().base(3).u32(42).str("old"));
    std::unique_ptr<CVKOldUsername> copy(name.Clone());
    EXPECT_STREQ(copy->m_strName.GetSafeStringPtr(), "old");

    // A count far beyond the bytes left: lenient false with nothing read,
    // strict the int 0.
    for (bool strict : {false, true})
    {
        CPhoneNumberList list;
        CKRReqBuffer damaged;
        // Announces 1000 entries but supplies the base of just one.
        ByteImage().i32(1000).base().FillBuffer(damaged);
        damaged.m_bStrict = strict;
        if (strict)
            EXPECT_THROW(list.ReadFromReqBuffer(damaged), int);
        else
            EXPECT_FALSE(list.ReadFromReqBuffer(damaged));
        // Neither way of failing may leave entries in the list.
        EXPECT_EQ(list.GetCount(), 0u);
    }
}

} // namespace

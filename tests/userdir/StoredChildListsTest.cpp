// The child lists of users read all at once are made from the rows read
// only when first asked for: each list holds the user's rows in table
// order with every field, an entry added before the list was asked for
// comes after them, and a list changed and saved reads back changed.
#include <gtest/gtest.h>

#include "LicenseServerDB.h"
#include "UserChildRows.h"
#include "UserDirectoryFixture.h"
#include "VKUserList.h"

using namespace userdirtest;

namespace
{

std::vector<std::string> Numbers(const CVKUser& user)
{
    std::vector<std::string> numbers;
    for (unsigned int i = 1; i <= user.GetPhoneNumbers().GetCount(); ++i)
        numbers.push_back(Text(user.GetPhoneNumbers().EntryAt(i)->m_strNumber));
    return numbers;
}

}  // namespace

TEST(StoredChildLists, ListsMadeWhenAskedHoldTheRowsInTableOrderAndSaveBackChanged)
{
    UserDirectory u;
    ASSERT_TRUE(u.made);
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    auto ann = FullUser();
    const unsigned int annId = db.SaveUserRecord(*ann, true);
    ASSERT_NE(annId, kNewDBRecordID);
    auto bob = MakeUser("bob", "Bob-Pass1", "Bob", "Ray");
    AddPhone(*bob, 3, "555-0200");
    const unsigned int bobId = db.SaveUserRecord(*bob, true);
    ASSERT_NE(bobId, kNewDBRecordID);
    // Ann's third phone row comes after Bob's in the table; a second old
    // name equal but for letter case is kept once.
    AddPhone(*ann, 5, "555-0300");
    ASSERT_EQ(db.SaveUserRecord(*ann, true), annId);
    CVKOldUsername twin;
    twin.m_nUserID = annId;
    twin.m_strName = "ANNL-OLD";
    CKRString reason;
    ASSERT_NE(db.SaveOldUsernameRecord(twin, reason), kNewDBRecordID);

    CVKUserList list;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
    CVKUser* readAnn = list.FindUserByLoginName(CKRString("annlee"));
    CVKUser* readBob = list.FindUserByLoginName(CKRString("bob"));
    ASSERT_NE(readAnn, nullptr);
    ASSERT_NE(readBob, nullptr);
    // Counted where the rows wait, as the lists then hold them.
    EXPECT_EQ(readAnn->CountChildEntries(), 6u);
    EXPECT_EQ(readBob->CountChildEntries(), 1u);

    // A copy taken while the rows still wait has them all.
    std::unique_ptr<CVKUser> copy(readAnn->Clone());
    EXPECT_EQ(Numbers(*copy), (std::vector<std::string>{"555-0100", "555-0199", "555-0300"}));

    EXPECT_EQ(Numbers(*readAnn), (std::vector<std::string>{"555-0100", "555-0199", "555-0300"}));
    const CPhoneNumber* third = readAnn->GetPhoneNumbers().EntryAt(3);
    EXPECT_EQ(third->m_nType, 5u);
    EXPECT_EQ(third->m_nUserID, annId);
    EXPECT_EQ(third->GetDBRecordID(), ann->GetPhoneNumbers().EntryAt(3)->GetDBRecordID());
    ASSERT_EQ(readAnn->GetEmails().GetCount(), 1u);
    EXPECT_EQ(Text(readAnn->GetEmails().EntryAt(1)->m_strAddress), "ann@example.org");
    ASSERT_EQ(readAnn->GetOldPasswords().GetCount(), 1u);
    const COldPassword* old = readAnn->GetOldPasswords().EntryAt(1);
    EXPECT_EQ(Text(old->m_strPassword), "Older-Pass9");
    EXPECT_EQ(old->GetDBRecordID(), ann->GetOldPasswords().EntryAt(1)->GetDBRecordID());
    EXPECT_EQ(old->m_dtLastUsed.IsDateTimeSet(), ann->GetOldPasswords().EntryAt(1)->m_dtLastUsed.IsDateTimeSet());
    ASSERT_EQ(readAnn->GetOldUsernames().GetCount(), 1u);
    EXPECT_EQ(Text(*readAnn->GetOldUsernames().GetStringAt(1)), "annl-old");
    EXPECT_TRUE(readAnn->CompareGlobalUsers(copy.get()));

    // Bob's entry added before his list was asked for follows his row.
    AddPhone(*readBob, 1, "555-0201");
    EXPECT_EQ(Numbers(*readBob), (std::vector<std::string>{"555-0200", "555-0201"}));
    readAnn->GetPhoneNumbers().EntryAt(2)->m_strNumber = "555-0299";
    ASSERT_EQ(db.SaveUserRecord(*readAnn, true), annId);
    ASSERT_EQ(db.SaveUserRecord(*readBob, true), bobId);

    CVKUserList again;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(again));
    EXPECT_EQ(Numbers(*again.FindUserByLoginName(CKRString("annlee"))),
              (std::vector<std::string>{"555-0100", "555-0299", "555-0300"}));
    EXPECT_EQ(Numbers(*again.FindUserByLoginName(CKRString("bob"))),
              (std::vector<std::string>{"555-0200", "555-0201"}));
}

// A walk over the users answers as a look-up of each, whether the users
// come in rising order of id or not.
TEST(StoredChildLists, WalkOverUsersFindsTheirTablesInAnyOrder)
{
    CUserChildRows::Ref rows = CUserChildRows::Make();
    const CKRString text("t");
    for (uint32_t user : {2u, 2u, 5u, 9u})
        ASSERT_TRUE(rows->Add(CUserChildRows::kPhones, user, 0, 0, text));
    for (uint32_t user : {9u, 5u})
        ASSERT_TRUE(rows->Add(CUserChildRows::kEmails, user, 0, 0, text));
    ASSERT_TRUE(rows->Add(CUserChildRows::kOldUsernames, 1, 0, 0, text));
    rows->Finish();
    const std::vector<std::vector<uint32_t>> orders = {{1, 2, 3, 5, 9, 10}, {10, 9, 5, 2, 1}, {5, 2, 9, 1, 9, 3}};
    for (const auto& order : orders) {
        CUserChildRows::Walk walk;
        for (uint32_t user : order)
            EXPECT_EQ(rows->TablesWithRowsOf(user, walk), rows->TablesWithRowsOf(user)) << "user " << user;
    }
}

// A store large enough that its rows and texts leave the heap for blocks of
// their own, and its texts' block is grown (and moved) several times: every
// text still reads back whole beside its row, in user order.
TEST(StoredChildLists, LargeStoreKeepsEveryTextAcrossGrowth)
{
    CUserChildRows::Ref rows = CUserChildRows::Make();
    constexpr uint32_t kRows = 20000;  // about 400 KB of texts, 400 KB of rows
    rows->Reserve(CUserChildRows::kEmails, kRows);
    for (uint32_t n = kRows; n >= 1; --n) {
        const std::string text = "address-" + std::to_string(n) + std::string(n % 7, 'x');
        ASSERT_TRUE(rows->Add(CUserChildRows::kEmails, n, n + 1, n % 3, CKRString(text.c_str())));
    }
    rows->Finish();
    for (uint32_t n = 1; n <= kRows; n += 997) {
        const auto range = rows->RowsOf(CUserChildRows::kEmails, n);
        ASSERT_EQ(range.second - range.first, 1);
        EXPECT_EQ(range.first->recordID, n + 1);
        EXPECT_EQ(Text(rows->TextOf(*range.first)), "address-" + std::to_string(n) + std::string(n % 7, 'x'));
    }
    EXPECT_EQ(rows->TablesWithRowsOf(kRows), 1u << CUserChildRows::kEmails);
}

// The count taken while the old login names still wait in the store is the
// number the list then holds: empty names are dropped, names equal but for
// letter case are kept once.
TEST(StoredChildLists, CountOfWaitingOldNamesIsWhatTheListHolds)
{
    const std::vector<std::vector<const char*>> cases = {
        {}, {"was"}, {""}, {"was", "WAS"}, {"was", "other"}, {"", "was"}, {"", ""},
    };
    for (const auto& names : cases) {
        CUserChildRows::Ref rows = CUserChildRows::Make();
        for (const char* name : names)
            ASSERT_TRUE(rows->Add(CUserChildRows::kOldUsernames, 7, 0, 0, CKRString(name)));
        ASSERT_TRUE(rows->Add(CUserChildRows::kPhones, 7, 0, 1, CKRString("555")));
        rows->Finish();
        CVKUser user;
        user.AttachStoredChildren(rows, 7);
        const unsigned int counted = user.CountChildEntries();
        EXPECT_EQ(counted, user.GetOldUsernames().GetCount() + 1u) << names.size() << " names";
        EXPECT_EQ(user.CountChildEntries(), counted);
    }
}

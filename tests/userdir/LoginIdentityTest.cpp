// One login, one user: which login names compare equal (letter case and
// the white space at the ends only), that the save stores no second live
// user of a login and no text the stored form would change, and that the
// read and the login check refuse a login two live rows hold.
#include <gtest/gtest.h>

#include <functional>

#include "KRLogSink.h"
#include "XBase.h"
#include "LicenseServerDB.h"
#include "UserBase.h"
#include "UserDirectoryFixture.h"
#include "VKUserList.h"

using namespace userdirtest;
using xbtest::LogCapture;

namespace
{

// U+1F600 and U+1F601, two characters above U+FFFF.
const char* const kSmile = "\xF0\x9F\x98\x80";
const char* const kGrin = "\xF0\x9F\x98\x81";

std::string With(const char* a, const char* b)
{
    return std::string(a) + b;
}

// The bytes as they stand, well-formed or not (a C string given to
// CKRString would be read as Latin-1 when it is no UTF-8).
CKRString Raw(const std::string& bytes)
{
    CKRString text;
    text.SetFromUTF8(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    return text;
}

std::unique_ptr<CVKUser> RawUser(const std::string& login, const char* password)
{
    auto user = MakeUser("", password);
    user->m_strLoginName = Raw(login);
    return user;
}

// Pairs where folding each upper-case letter to its lower-case form, as
// the ignore-case comparison does, and folding lower to upper disagree.
struct FoldRow
{
    std::string a, b;
    bool same;  // one login
};
const FoldRow kFoldRows[] = {
    {"adm\xC4\xB1n", "admin", false},                                                        // dotless i
    {"\xC5\xBF" "am", "sam", false},                                                         // long s
    {"\xC2\xB5x", "\xCE\xBCx", false},                                                     // micro sign, mu
    {"\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83", false},  // final sigma
    {"\xE2\x84\xAA" "elvin", "kelvin", true},                                                // Kelvin sign, k
    {"\xE2\x84\xAA" "elvin", "KELVIN", true},
    {"\xC4\xB0" "da", "ida", true},                                                           // I with dot above, i
};

}  // namespace

TEST(LoginIdentity, LoginsAreEqualOnlyByLetterCaseAndWhiteSpaceAtTheEnds)
{
    const struct
    {
        std::string a, b;
        bool same;
    } rows[] = {
        {"alice", "ALICE", true},
        {"alice ", "\talice", true},
        {"\xC2\xA0" "alice", "alice", true},               // a no-break space at an end
        {With("bob", kSmile), With("bob", kGrin), false},   // above U+FFFF: each character as itself
        {With("q", kGrin), With("q", "\xF0\x9F\x98\x82"), false},
        {With("bob", kSmile), "bob\xEF\xBF\xBD", false},    // not the replacement character either
        {"bob\xFF", "bob\xFE", false},                      // ill-formed bytes: each only itself
        {"bob\xFF", "bob\xEF\xBF\xBD", false},
        {"bob\xF0\x9F\x98", "bob\xF0\x9F\x99", false},      // cut sequences
        {"\xC3\xA9mile", "e\xCC\x81mile", false},           // composed and decomposed accent
        {"ab\xE2\x80\x8B" "c", "abc", false},               // a zero-width space inside
        {"\xE2\x80\x8B" "abc", "abc", true},                // at an end it is white space the table drops
    };
    for (const auto& row : rows) {
        const CKRString a = Raw(row.a), b = Raw(row.b);
        EXPECT_EQ(CompareLoginNames(a, b) == 0, row.same) << row.a << " / " << row.b;
        EXPECT_EQ(CompareLoginNames(b, a) == 0, row.same) << row.b << " / " << row.a;
        // The order is one: a before b exactly when b is after a.
        EXPECT_EQ(CompareLoginNames(a, b), -CompareLoginNames(b, a)) << row.a << " / " << row.b;
    }
    for (const auto& row : kFoldRows) {
        const CKRString a = Raw(row.a), b = Raw(row.b);
        EXPECT_EQ(CompareLoginNames(a, b) == 0, row.same) << row.a << " / " << row.b;
        EXPECT_EQ(CompareLoginNames(a, b), -CompareLoginNames(b, a)) << row.a << " / " << row.b;
    }
    // The general order of names is left as it was.
    EXPECT_EQ(CompareStrings(CKRString(With("bob", kSmile).c_str()), CKRString(With("bob", kGrin).c_str())), 0);
}

TEST(LoginIdentity, AListSortedByLoginFindsEachLoginAboveTheBasicPlane)
{
    const std::vector<std::string> logins = {With("q", kGrin), With("q", kSmile), "q\xEF\xBF\xBD", "q\xFF",
                                             With("q", "\xF0\x9F\x98\x82"), "qz", "q\xEF\xBF\xBE",
                                             // letters fold down: "qA" goes after "q_" and "q["
                                             "qA", "q_", "q[", "q\xC3\x80"};
    for (const int16_t direction : {kSortAscending, kSortDescending}) {
        CVKUserList list;
        list.m_nPrimarySortKey = CVKUserList::kSortLoginName;
        list.m_nPrimarySortDirection = direction;
        for (const std::string& login : logins) {
            auto user = RawUser(login, "pw");
            user->m_nDBRecordID = list.GetCount() + 1;
            list.AddCVKUserToList(user.release());
        }
        list.SortByPrimaryKey();
        for (unsigned int i = 2; i <= list.GetCount(); ++i) {
            const int order = CompareLoginNames(list.FetchCVKUserAt(i - 1)->m_strLoginName,
                                                list.FetchCVKUserAt(i)->m_strLoginName);
            EXPECT_EQ(order, direction == kSortDescending ? 1 : -1) << i;
        }
        for (const std::string& login : logins) {
            const CVKUser* found = list.FindUserByLoginName(Raw(login));
            ASSERT_NE(found, nullptr) << login;
            EXPECT_EQ(Text(found->m_strLoginName), login);
        }
        // The conversion's conflict search: another character is no
        // conflict, letter case is one.
        int kind = -1;
        EXPECT_EQ(list.FindNameConflictsForConversion(CKRString(With("q", "\xF0\x9F\x98\x83").c_str()),
                                                      CKRString("x"), CKRString("y"), kind),
                  nullptr);
        EXPECT_EQ(kind, kNameConflictNone);
        EXPECT_NE(list.FindNameConflictsForConversion(CKRString("QZ"), CKRString("x"), CKRString("y"), kind), nullptr);
        EXPECT_EQ(kind, kNameConflictUsername);
    }
}

TEST(LoginIdentity, LoginsAboveTheBasicPlaneLogInOnlyWithTheirOwnPassword)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    auto smile = MakeUser(With("bob", kSmile).c_str(), "Smile-Pass1");
    auto grin = MakeUser(With("bob", kGrin).c_str(), "Grin-Pass2");
    grin->AddOldUsername(CKRString(With("dan", kSmile).c_str()));
    ASSERT_NE(db.SaveUserRecord(*smile, true), kNewDBRecordID);
    ASSERT_NE(db.SaveUserRecord(*grin, true), kNewDBRecordID);
    EXPECT_EQ(db.ValidateUserLogin(With("bob", kSmile).c_str(), "Smile-Pass1"), 0);
    EXPECT_EQ(db.ValidateUserLogin(With("bob", kGrin).c_str(), "Grin-Pass2"), 0);
    EXPECT_EQ(db.ValidateUserLogin(With("bob", kSmile).c_str(), "Grin-Pass2"), 3);
    EXPECT_EQ(db.ValidateUserLogin(With("bob", kGrin).c_str(), "Smile-Pass1"), 3);
    EXPECT_EQ(db.ValidateUserLogin("bob\xEF\xBF\xBD", "Smile-Pass1"), 3);

    // Another user's login that only looks like an old name keeps that
    // old name where it is.
    auto dan = MakeUser(With("dan", kGrin).c_str(), "Dan-Pass3");
    ASSERT_NE(db.SaveUserRecord(*dan, true), kNewDBRecordID);
    CVKUserList list;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
    const CVKUser* stored = list.FindUserByLoginName(CKRString(With("bob", kGrin).c_str()));
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->DoesOldUsernameExist(CKRString(With("dan", kSmile).c_str())));
}

TEST(LoginIdentity, ALoginThatIsNoUtf8TextIsNeitherStoredNorLetIn)
{
    UserDirectory u;
    {
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        auto bad = RawUser("bob\xFF", "Pass-Word1");
        EXPECT_EQ(db.SaveUserRecord(*bad, true), kNewDBRecordID);
        EXPECT_TRUE(Logged(log, "2 Unable to save user record because the login name is not valid UTF-8 text."))
            << LoggedLines(log);
        db.FlushAndCloseAllDatabases();
    }
    // Such a row written by another program lets nobody in.
    auto bad = RawUser("bob\xFF", "Pass-Word1");
    WriteRowDirectly(u, *bad);
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    EXPECT_EQ(db.ValidateUserLogin("bob\xFF", "Pass-Word1"), 3);
    EXPECT_EQ(db.ValidateUserLogin("bob\xFE", "Pass-Word1"), 3);
    // A login that is no UTF-8 is not read as Latin-1 either: "bob\xFF"
    // is not the login "bob\xC3\xBF".
    auto latin = MakeUser("ann\xC3\xBF", "Pass-Word2");
    ASSERT_NE(db.SaveUserRecord(*latin, true), kNewDBRecordID);
    EXPECT_EQ(db.ValidateUserLogin("ann\xC3\xBF", "Pass-Word2"), 0);
    EXPECT_EQ(db.ValidateUserLogin("ann\xFF", "Pass-Word2"), 3);
}

// A NUL byte inside a login or password would be stored cut there (the
// scrambled form stops at it), one in any other text would leave a row no
// read takes: the save refuses each and says why, and stores nothing.
TEST(LoginIdentity, ATextWithANulInsideIsRefusedWithItsReasonAndNothingIsStored)
{
    UserDirectory u;
    const std::string nul("\0", 1);
    const struct
    {
        const char* name;
        std::function<void(CVKUser&)> set;
        const char* reason;
    } cases[] = {
        {"login", [&](CVKUser& user) { user.m_strLoginName = Raw("ann" + nul + "x"); },
         "the login name holds a NUL byte, which a login name cannot hold (it would be stored cut there); choose a "
         "login name without it."},
        {"password", [&](CVKUser& user) { user.m_strPassword = Raw("Pass-1" + nul + "2"); },
         "the password holds a NUL byte, which a password cannot hold (it would be stored cut there); choose a "
         "password without it."},
        {"first name", [&](CVKUser& user) { user.m_strFirstName = Raw("A" + nul + "b"); },
         "the first name holds a NUL byte, which the table cannot store."},
        {"notes", [&](CVKUser& user) { user.m_strNotes = Raw("n" + nul); },
         "the notes hold a NUL byte, which the table cannot store."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        auto user = MakeUser("ann", "Pass-1");
        c.set(*user);
        EXPECT_EQ(db.SaveUserRecord(*user, true), kNewDBRecordID);
        EXPECT_TRUE(Logged(log, std::string("2 Unable to save user record because ") + c.reason)) << LoggedLines(log);
        EXPECT_EQ(db.ValidateUserLogin("ann", "Pass-1"), 3);
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        EXPECT_EQ(list.GetCount(), 0u);
        db.FlushAndCloseAllDatabases();
    }
}

TEST(LoginIdentity, LoginsFoldAsTheIgnoreCaseComparisonThroughSaveAndLoginCheck)
{
    for (const FoldRow& row : kFoldRows) {
        SCOPED_TRACE(row.a + " / " + row.b);
        UserDirectory u;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        ASSERT_NE(db.SaveUserRecord(*RawUser(row.a, "First-Pass1"), true), kNewDBRecordID);
        const unsigned int second = db.SaveUserRecord(*RawUser(row.b, "Second-Pass2"), true);
        EXPECT_EQ(second == kNewDBRecordID, row.same);
        EXPECT_EQ(db.ValidateUserLogin(row.a.c_str(), "First-Pass1"), 0);
        EXPECT_EQ(db.ValidateUserLogin(row.b.c_str(), "First-Pass1"), row.same ? 0 : 3);
        EXPECT_EQ(db.ValidateUserLogin(row.b.c_str(), "Second-Pass2"), row.same ? 3 : 0);
        EXPECT_EQ(db.ValidateUserLogin(row.a.c_str(), "Second-Pass2"), 3);
        // Reopened, the save still finds the stored logins.
        db.FlushAndCloseAllDatabases();
        CLicenseServerDB again;
        ASSERT_TRUE(u.Open(again));
        EXPECT_EQ(again.SaveUserRecord(*RawUser(row.b, "Third-Pass3"), true), kNewDBRecordID);
    }
}

TEST(LoginIdentity, TheSaveStoresNoSecondUserOfALogin)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    auto alice = MakeUser("alice", "Alice-Pass1");
    const unsigned int aliceId = db.SaveUserRecord(*alice, true);
    ASSERT_NE(aliceId, kNewDBRecordID);
    for (const char* login : {"ALICE", "alice ", "\talice", "\xC2\xA0" "alice"}) {
        LogCapture log;
        auto second = MakeUser(login, "Other-Pass2");
        EXPECT_EQ(db.SaveUserRecord(*second, true), kNewDBRecordID) << login;
        EXPECT_TRUE(LoggedWith(log, "2 Unable to save user record because the login name \"",
                               "\" is already the login name of another user (record id "))
            << LoggedLines(log);
        EXPECT_EQ(db.ValidateUserLogin(login, "Other-Pass2"), 3) << login;
    }
    // The same user saved again keeps its login.
    alice->m_strFirstName = "Alicia";
    EXPECT_EQ(db.SaveUserRecord(*alice, true), aliceId);
    EXPECT_EQ(db.ValidateUserLogin("alice", "Alice-Pass1"), 0);
    // A user flagged deleted holds no login: a new user may take it.
    ASSERT_TRUE(db.DeleteUserRecord(aliceId, CVKDateTime(kDateTimeNowGMT)));
    auto next = MakeUser("Alice", "Next-Pass3");
    EXPECT_NE(db.SaveUserRecord(*next, true), kNewDBRecordID);
    EXPECT_EQ(db.ValidateUserLogin("alice", "Next-Pass3"), 0);
    EXPECT_EQ(db.ValidateUserLogin("alice", "Alice-Pass1"), 3);
    // ... and the deleted one cannot come back while the new one holds it.
    CVKUserList list;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
    CVKUser* old = list.FetchUserByRecordID(aliceId, nullptr);
    ASSERT_NE(old, nullptr);
    old->m_bMarkedForDeletion = 0;
    EXPECT_EQ(db.SaveUserRecord(*old, true), kNewDBRecordID);
}

TEST(LoginIdentity, TwoLiveRowsOfOneLoginAreNamedAndLetNobodyIn)
{
    const struct
    {
        std::string stored, twin;                // the saved login and the row written beside it
        std::vector<std::string> asked;           // logins checked
    } cases[] = {
        {"alice", " ALICE", {"alice"}},
        // Rows an earlier fold (lower case to upper) kept apart that are
        // one login now: the Kelvin sign folds to k.
        {"kelvin", "\xE2\x84\xAA" "elvin", {"kelvin", "\xE2\x84\xAA" "elvin", "KELVIN"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.twin);
        UserDirectory u;
        {
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            ASSERT_NE(db.SaveUserRecord(*RawUser(c.stored, "Stored-Pass1"), true), kNewDBRecordID);
            ASSERT_NE(db.SaveUserRecord(*MakeUser("carl", "Carl-Pass1"), true), kNewDBRecordID);
            db.FlushAndCloseAllDatabases();
        }
        WriteRowDirectly(u, *RawUser(c.twin, "Twin-Pass2"));
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        LogCapture log;
        CVKUserList list;
        EXPECT_TRUE(db.ReadAllUsersIntoUserList(list));
        EXPECT_EQ(list.GetCount(), 3u);
        EXPECT_TRUE(LoggedWith(log, "2 The login name \"", "\" is held by more than one user (record ids 1 3)"))
            << LoggedLines(log);
        for (const std::string& login : c.asked)
            for (const char* password : {"Stored-Pass1", "Twin-Pass2"})
                EXPECT_EQ(db.ValidateUserLogin(login.c_str(), password), 3) << login << " " << password;
        EXPECT_EQ(db.ValidateUserLogin("carl", "Carl-Pass1"), 0);
        // No save takes the login while both rows hold it.
        EXPECT_EQ(db.SaveUserRecord(*RawUser(c.asked.back(), "Other-Pass3"), true), kNewDBRecordID);
    }
}

TEST(LoginIdentity, APasswordWithWhiteSpaceAtAnEndIsRefusedWhenSet)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    const char* const refused[] = {" Pass-Word1", "Pass-Word1 ", "Pass-Word1\t", "\xC2\xA0Pass-Word1", "\nPass-Word1"};
    for (const char* password : refused) {
        LogCapture log;
        auto user = MakeUser("erin", password);
        EXPECT_EQ(db.SaveUserRecord(*user, true), kNewDBRecordID) << "[" << password << "]";
        EXPECT_TRUE(Logged(log, "2 Unable to save user record because the password begins or ends with white "
                                "space, which is not stored; choose a password without white space at either end."))
            << LoggedLines(log);
        EXPECT_EQ(db.ValidateUserLogin("erin", "Pass-Word1"), 3);
    }
    // White space inside is stored as given.
    auto user = MakeUser("erin", "Pass Word1");
    ASSERT_NE(db.SaveUserRecord(*user, true), kNewDBRecordID);
    EXPECT_EQ(db.ValidateUserLogin("erin", "Pass Word1"), 0);
    EXPECT_EQ(db.ValidateUserLogin("erin", "PassWord1"), 3);
}

TEST(LoginIdentity, TheSavesLoginChecksReadRowsInProportionToTheUsersSaved)
{
    // Each user with an old login name, as a conversion stores them; the
    // rows read by the saves grow with the users, not with their square.
    const auto rowsReadSaving = [](int users) {
        UserDirectory u;
        CLicenseServerDB db;
        EXPECT_TRUE(u.Open(db));
        const uint64_t start = code4rowsRead();
        for (int n = 1; n <= users; ++n) {
            auto user = MakeUser(("user" + std::to_string(n)).c_str(), "Some-Pass1");
            user->AddOldUsername(CKRString(("was" + std::to_string(n)).c_str()));
            EXPECT_NE(db.SaveUserRecord(*user, true), kNewDBRecordID) << n;
        }
        const uint64_t read = code4rowsRead() - start;
        // Every stored login is still found, whatever its letter case.
        LogCapture log;
        auto twin = MakeUser(("USER" + std::to_string(users / 2)).c_str(), "Other-Pass2");
        EXPECT_EQ(db.SaveUserRecord(*twin, true), kNewDBRecordID);
        EXPECT_TRUE(Logged(log, "2 Unable to save user record because the login name \"USER" +
                                    std::to_string(users / 2) +
                                    "\" is already the login name of another user (record id " +
                                    std::to_string(users / 2) + ")."))
            << LoggedLines(log);
        db.FlushAndCloseAllDatabases();
        return read;
    };
    const uint64_t few = rowsReadSaving(60);
    const uint64_t many = rowsReadSaving(240);
    EXPECT_LE(many, 6 * few) << few << " rows read for 60 users, " << many << " for 240";
}

TEST(LoginIdentity, ALoginCheckReadsTheRowsOfItsLoginNotEveryRow)
{
    // Once the index of logins stands, a check reads the rows noted for
    // its login, however many users the table holds.
    const auto rowsReadChecking = [](int users) {
        UserDirectory u;
        CLicenseServerDB db;
        EXPECT_TRUE(u.Open(db));
        for (int n = 1; n <= users; ++n)
            EXPECT_NE(db.SaveUserRecord(*MakeUser(("user" + std::to_string(n)).c_str(), "Some-Pass1"), true),
                      kNewDBRecordID);
        EXPECT_EQ(db.ValidateUserLogin("user1", "Some-Pass1"), 0);
        const uint64_t start = code4rowsRead();
        for (int n = 1; n <= 10; ++n) {
            EXPECT_EQ(db.ValidateUserLogin(("USER" + std::to_string(n * users / 10)).c_str(), "Some-Pass1"), 0);
            EXPECT_EQ(db.ValidateUserLogin(("user" + std::to_string(n)).c_str(), "Wrong-Pass2"), 3);
            EXPECT_EQ(db.ValidateUserLogin("nobody", "Some-Pass1"), 3);
        }
        db.FlushAndCloseAllDatabases();
        return code4rowsRead() - start;
    };
    const uint64_t few = rowsReadChecking(20);
    const uint64_t many = rowsReadChecking(200);
    EXPECT_LE(many, few) << few << " rows read by 30 checks among 20 users, " << many << " among 200";
    EXPECT_LT(many, 200u) << many;
}

TEST(LoginIdentity, ALoginCheckDecidesOnTheRowAsItStandsNotAsTheIndexNotedIt)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    auto ann = MakeUser("ann", "Ann-Pass1");
    const unsigned int annId = db.SaveUserRecord(*ann, true);
    ASSERT_NE(annId, kNewDBRecordID);
    EXPECT_EQ(db.ValidateUserLogin("ann", "Ann-Pass1"), 0);
    // Renamed, disabled, then deleted: the row noted under each login
    // answers as it stands now.
    ann->m_strLoginName = "anna";
    ASSERT_EQ(db.SaveUserRecord(*ann, true), annId);
    EXPECT_EQ(db.ValidateUserLogin("ann", "Ann-Pass1"), 3);
    EXPECT_EQ(db.ValidateUserLogin("anna", "Ann-Pass1"), 0);
    ann->m_bActive = 0;
    ASSERT_EQ(db.SaveUserRecord(*ann, true), annId);
    EXPECT_EQ(db.ValidateUserLogin("anna", "Ann-Pass1"), 3);
    ann->m_bActive = 1;
    ASSERT_EQ(db.SaveUserRecord(*ann, true), annId);
    EXPECT_EQ(db.ValidateUserLogin("anna", "Ann-Pass1"), 0);
    ASSERT_TRUE(db.DeleteUserRecord(annId, CVKDateTime(kDateTimeNowGMT)));
    EXPECT_EQ(db.ValidateUserLogin("anna", "Ann-Pass1"), 3);
    // A new user of the freed login logs in with its own password only.
    ASSERT_NE(db.SaveUserRecord(*MakeUser("ANN", "New-Pass2"), true), kNewDBRecordID);
    EXPECT_EQ(db.ValidateUserLogin("ann", "New-Pass2"), 0);
    EXPECT_EQ(db.ValidateUserLogin("ann", "Ann-Pass1"), 3);
}

TEST(LoginIdentity, ALoginGivenUpByARenameOrADeleteIsFreeAndANewOneIsHeld)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    auto ann = MakeUser("ann", "Ann-Pass1");
    const unsigned int annId = db.SaveUserRecord(*ann, true);
    ASSERT_NE(annId, kNewDBRecordID);
    auto bob = MakeUser("bob", "Bob-Pass1");
    ASSERT_NE(db.SaveUserRecord(*bob, true), kNewDBRecordID);
    // Renamed: the new login is held, the old one is free.
    ann->m_strLoginName = "anna";
    ASSERT_EQ(db.SaveUserRecord(*ann, true), annId);
    EXPECT_EQ(db.SaveUserRecord(*MakeUser("ANNA", "Other-Pass2"), true), kNewDBRecordID);
    EXPECT_NE(db.SaveUserRecord(*MakeUser("Ann", "Other-Pass2"), true), kNewDBRecordID);
    // Flagged deleted: the login is free.
    auto cid = MakeUser("cid", "Cid-Pass1");
    const unsigned int cidId = db.SaveUserRecord(*cid, true);
    ASSERT_TRUE(db.DeleteUserRecord(cidId, CVKDateTime(kDateTimeNowGMT)));
    EXPECT_NE(db.SaveUserRecord(*MakeUser("CID", "Cid-Pass2"), true), kNewDBRecordID);
    // Reopened, every login is found again.
    db.FlushAndCloseAllDatabases();
    CLicenseServerDB again;
    ASSERT_TRUE(u.Open(again));
    for (const char* login : {"anna", "ann", "bob", "cid"})
        EXPECT_EQ(again.SaveUserRecord(*MakeUser(login, "Third-Pass3"), true), kNewDBRecordID) << login;
    EXPECT_NE(again.SaveUserRecord(*MakeUser("dee", "Dee-Pass3"), true), kNewDBRecordID);
}

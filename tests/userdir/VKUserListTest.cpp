// The user list: the two-user form against the independent encoder, login
// lookups on ascending, descending and other sorts, the conflict search's
// kinds (its preference and letter case included), the merge of an edited
// list, ownership, and damaged forms that log no password.
#include "VKUserList.h"

#include "../scm/DamagedInput.h"
#include "KRLogSink.h"
#include "UserFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using userfixture::At;
using userfixture::FillVKUser;
using userfixture::ImageFromScript;

// Makes a user with the members that sorting and lookups use. It comes from new because the list
// that receives it deletes it, unless m_bOwnsItems is 0.
CVKUser* User(uint32_t id, const char* login, const char* first = "", const char* last = "")
{
    auto* user = new CVKUser;
    user->m_nDBRecordID = id;
    user->m_strLoginName = login;
    user->m_strFirstName = first;
    user->m_strLastName = last;
    return user;
}

// The user SECOND of user_image.py.
CVKUser* SecondUser()
{
    // This user differs from the first one of the form in its flags as well, so that a mix-up
    // between the two shows in the bytes.
    CVKUser* user = User(43, "bng", "Bob", "Ng");
    user->m_strPassword = "Pw-Second-6";
    user->m_bActive = 0;
    user->m_bOutsideChange = 1;
    user->m_dtPasswordChanged = At(63150000000.0);
    return user;
}

// Shows the order of a list as login names, spelled as they are stored; positions count from 1.
std::vector<std::string> Logins(const CVKUserList& list)
{
    std::vector<std::string> logins;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        logins.push_back(list.FetchCVKUserAt(i)->m_strLoginName.GetSafeStringPtr());
    return logins;
}

// Gives the list's bytes without the buffer header, in the shape that the encoder's image has, so
// that the two can be compared directly.
ByteImage WrittenList(const CVKUserList& list)
{
    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

TEST(VKUserList, TwoUserFormMatchesIndependentEncoder)
{
    CVKUserList list;
    auto* first = new CVKUser;
    FillVKUser(*first);
    ASSERT_TRUE(list.AddCVKUserToList(first));
    ASSERT_TRUE(list.AddCVKUserToList(SecondUser()));
    EXPECT_FALSE(list.AddCVKUserToList(nullptr));
    const ByteImage expected = ImageFromScript("userlist");
    // Output too short for two users stops the test here, before it is taken as the expected form.
    ASSERT_GT(expected.size(), 2 * CVKUser::kMinFormBytes);
    EXPECT_EQ(WrittenList(list).Hex(), expected.Hex());

    CVKUserList read;
    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    buffer.m_bStrict = true;
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    // FillVKUser set this flag on the original, so it is set on the user read back too; both lists
    // are then written with the same line-end setting for the notes.
    read.FetchCVKUserAt(1)->m_bNotesLineEndsLF = 1;
    EXPECT_EQ(WrittenList(read).Hex(), expected.Hex());

    std::unique_ptr<CVKUserList> copy(list.Clone());
    copy->FetchCVKUserAt(1)->m_bNotesLineEndsLF = 1;
    EXPECT_EQ(WrittenList(*copy).Hex(), expected.Hex());
    // Equal bytes alone would not show that the clone has users of its own; two lists sharing a
    // user would both delete it.
    EXPECT_NE(copy->FetchCVKUserAt(2), list.FetchCVKUserAt(2));

    CKRReqBuffer absent;
    CItemToTrackList::WriteListToReqBuffer(nullptr, absent);
    // The read starts just behind the header. It returns false for the form of a null list, and
    // the two users read earlier stay.
    absent.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(read.ReadFromReqBuffer(absent));
    EXPECT_EQ(read.GetCount(), 2u);
}

TEST(VKUserList, DamagedFormsLogNoPassword)
{
    const ByteImage image = ImageFromScript("userlist");
    ASSERT_GT(image.size(), 100u);
    std::vector<std::string> lines;
    // The sink keeps a reference to lines, so the previous sink has to be back in place before
    // lines goes out of scope.
    const KRLogSink previous = SetLogSink([&lines](const KRLogRecord& r) { lines.push_back(r.text); });
    ReadEveryTruncation(image, [](CKRReqBuffer& b) { CVKUserList().ReadFromReqBuffer(b); });
    ReadEveryFlippedByte(image, [](CKRReqBuffer& b) { CVKUserList().ReadFromReqBuffer(b); });
    SetLogSink(previous);
    // Without at least one logged line, the search for passwords below would pass without having
    // looked at anything.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines)
        for (const char* secret : {"Pw-Fixture-1", "Old-Secret-2", "Pw-Second-6"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;

    ByteImage huge;
    // A count of 0x7FFFFFFF with no user behind it must be refused.
    huge.i32(0x7FFFFFFF);
    CKRReqBuffer buffer;
    huge.FillBuffer(buffer);
    CVKUserList list;
    EXPECT_FALSE(list.ReadFromReqBuffer(buffer));
}

TEST(VKUserList, LoginLookupsOnEverySort)
{
    // The logins sort without regard to letter case, so Bert stands between adam and carl. The
    // first names run from A to E against that order, which makes the third case a list whose
    // logins are not sorted.
    struct Case
    {
        const char* name;
        int key;
        int16_t direction;
        std::vector<std::string> order;
    } const cases[] = {
        {"login ascending", CVKUserList::kSortLoginName, kSortAscending, {"adam", "Bert", "carl", "dora", "Eve"}},
        {"login descending", CVKUserList::kSortLoginName, kSortDescending, {"Eve", "dora", "carl", "Bert", "adam"}},
        {"first name", CVKUserList::kSortFirstName, kSortAscending, {"dora", "Eve", "carl", "Bert", "adam"}},
    };
    for (const Case& c : cases)
    {
        CVKUserList list;
        // Key and direction are set before the first Insert, which places each user according to
        // them.
        list.m_nPrimarySortKey = c.key;
        list.m_nPrimarySortDirection = c.direction;
        list.Insert(User(1, "carl", "C"));
        list.Insert(User(2, "adam", "E"));
        list.Insert(User(3, "Eve", "B"));
        list.Insert(User(4, "dora", "A"));
        list.Insert(User(5, "Bert", "D"));
        // This has to stop the test on a mismatch, because the loop below uses the expected order
        // by position.
        ASSERT_EQ(Logins(list), c.order) << c.name;
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
        {
            std::string upper = c.order[i - 1];
            // The cast to unsigned char comes first because toupper is undefined for a negative
            // char.
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            unsigned int index = 0;
            // The lookup is given ADAM for adam, and must return the right position as well as the
            // user, whichever way the list is sorted.
            const CVKUser* found = list.FindUserByLoginName(upper.c_str(), &index);
            ASSERT_NE(found, nullptr) << c.name << " " << upper;
            EXPECT_EQ(index, i) << c.name << " " << upper;
        }
        // The index is preset to show that a failed lookup does not touch it. zed lies behind the
        // last login and aaa before the first, so both ends of the order are tried.
        unsigned int index = 99;
        EXPECT_EQ(list.FindUserByLoginName("zed", &index), nullptr) << c.name;
        EXPECT_EQ(index, 99u);
        EXPECT_EQ(list.FindUserByLoginName("aaa"), nullptr) << c.name;
    }
}

TEST(VKUserList, LoginsWithBlanksAtTheirEndsSortAndAreFoundAsTheTableKeepsThem)
{
    for (const int16_t direction : {kSortAscending, kSortDescending})
    {
        CVKUserList list;
        list.m_nPrimarySortKey = CVKUserList::kSortLoginName;
        list.m_nPrimarySortDirection = direction;
        // Each login has its place by the text between the blanks: bob follows alice despite its
        // leading space, and dora comes last although a tab is a lower character than any letter.
        for (const char* login : {"carl", " bob", "alice ", "\tdora"})
            list.Insert(User(list.GetCount() + 1, login));
        std::vector<std::string> expected = {"alice ", " bob", "carl", "\tdora"};
        if (direction == kSortDescending)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(Logins(list), expected);
        // The blanks are ignored on both sides: BOB finds the stored login with a leading space,
        // and Carl with blanks around it finds the one stored without.
        for (const char* login : {"BOB", "alice", " Carl ", "dora"})
            EXPECT_NE(list.FindUserByLoginName(login), nullptr) << login << " " << direction;
        // An empty name must not match any user.
        EXPECT_EQ(list.FindUserByLoginName(""), nullptr);
    }
}

TEST(VKUserList, OtherLookups)
{
    CVKUserList list;
    list.AddCVKUserToList(User(7, "ann"));
    // Logins that differ in letter case alone can stand in one list; the exact removal below
    // relies on this pair.
    list.AddCVKUserToList(User(8, "Ann"));
    list.FetchCVKUserAt(2)->AddOldUsername("anna");
    unsigned int index = 0;
    // Old names are searched without regard to letter case, unlike the removal by login.
    EXPECT_EQ(list.FindUserByOldUsername("ANNA", &index), list.FetchCVKUserAt(2));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(list.FetchUserByRecordID(7, &index), list.FetchCVKUserAt(1));
    EXPECT_EQ(index, 1u);
    // A caller that does not need the position may pass null for it.
    EXPECT_EQ(list.FetchUserByRecordID(9, nullptr), nullptr);
    EXPECT_EQ(list.FetchCVKUserAt(3), nullptr);

    list.RemoveCVKUserFromList("Ann");  // exact case
    EXPECT_EQ(Logins(list), (std::vector<std::string>{"ann"}));
    // No login is spelled this way, so the remaining ann stays.
    list.RemoveCVKUserFromList("ANN");
    EXPECT_EQ(list.GetCount(), 1u);

    CVKDateTime stamp = At(63700000000.0);
    list.SetAllUsersLastModifiedDateTime(stamp);
    EXPECT_EQ(list.FetchCVKUserAt(1)->m_dtLastModify.GetSeconds(), 63700000000.0);

    // A list that does not own its users leaves them in place.
    CVKUser kept;
    {
        // The view is destroyed at the end of this block while kept lives on, so it must not
        // delete a user that sits on the stack.
        CVKUserList view;
        view.m_bOwnsItems = 0;
        view.AddCVKUserToList(&kept);
        // Although the name speaks of emptying, a list that does not own its users keeps them
        // here, and the count stays 1.
        view.EmptyListAndDeleteContents();
        EXPECT_EQ(view.GetCount(), 1u);
        // Takes one user out from place 1, so that the view is empty before it is destroyed.
        view.RemoveItemsAt(1, 1);
    }
}

TEST(VKUserList, ConflictKinds)
{
    struct Member
    {
        const char* login;
        const char* first;
        const char* last;
        bool deleted = false;  // flagged deleted in the user directory
    };
    struct Case
    {
        const char* name;
        std::vector<Member> list;
        Member server;
        // 1 means that login and both names agree; 2 that the login agrees apart from case, but
        // its spelling or a name differs; 3 that the names agree exactly under another login; 0
        // that nobody collides. Blanks at the ends of a login do not count.
        int kind;
        int index;  // of the user found, 0 for none
    } const cases[] = {
        {"same user", {{"bob", "Bob", "Ng"}, {"ann", "Ann", "Lee"}}, {"ann", "Ann", "Lee"}, 1, 2},
        {"last name differs in case", {{"ann", "Ann", "Lee"}}, {"ann", "Ann", "LEE"}, 2, 1},
        {"login differs in case", {{"ann", "Ann", "Lee"}}, {"ANN", "Ann", "Lee"}, 2, 1},
        {"same names, other login", {{"ann", "Ann", "Lee"}}, {"alee", "Ann", "Lee"}, 3, 1},
        {"names differ in case", {{"ann", "Ann", "Lee"}}, {"alee", "ann", "Lee"}, 0, 0},
        // The table keeps a login without the blanks at its ends.
        {"login with blanks, same names", {{"dora", "Dora", "Diaz"}}, {" dora", "Dora", "Diaz"}, 1, 1},
        {"login with blanks, other names", {{"alice ", "Alice", "Archer"}}, {"Alice", "Alice", "Other"}, 2, 1},
        {"nothing alike", {{"ann", "Ann", "Lee"}}, {"bob", "Bob", "Ng"}, 0, 0},
        {"empty list", {}, {"ann", "Ann", "Lee"}, 0, 0},
        // A same-name user earlier in the list does not hide the others.
        {"login preferred to names", {{"x1", "Dan", "Oak"}, {"dan", "Other", "Name"}}, {"dan", "Dan", "Oak"}, 2, 2},
        {"exact preferred to all",
         {{"x1", "Dan", "Oak"}, {"DAN", "Other", "Name"}, {"dan", "Dan", "Oak"}},
         {"dan", "Dan", "Oak"},
         1,
         3},
        {"first of the best kind", {{"x1", "Dan", "Oak"}, {"x2", "Dan", "Oak"}}, {"dan", "Dan", "Oak"}, 3, 1},
        // A user flagged deleted collides with nobody.
        {"deleted login", {{"Frank", "Frank", "Fox", true}}, {"frank", "Frank", "Fox"}, 0, 0},
        {"deleted passed by", {{"dan", "Dan", "Oak", true}, {"x1", "Dan", "Oak"}}, {"dan", "Dan", "Oak"}, 3, 2},
    };
    for (const Case& c : cases)
    {
        CVKUserList list;
        uint32_t id = 1;
        for (const Member& m : c.list)
        {
            list.AddCVKUserToList(User(id++, m.login, m.first, m.last));
            // The flag is set on the user just added, which is the last one in the list.
            list.FetchCVKUserAt(list.GetCount())->m_bMarkedForDeletion = m.deleted ? 1 : 0;
        }
        // Starts at a value that is no kind, so that an expected 0 must have been written by the
        // call.
        int kind = -1;
        // The search cannot stop at the first hit. With x1, DAN and dan in the list, they match as
        // kinds 3, 2 and 1 in turn, and the third is the answer; among users of the same kind the
        // earliest wins.
        const CVKUser* found = list.FindNameConflictsForConversion(c.server.login, c.server.first, c.server.last, kind);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(found, c.index == 0 ? nullptr : list.FetchCVKUserAt(static_cast<unsigned int>(c.index))) << c.name;
    }
}

TEST(VKUserList, UpdateFromAnEditedList)
{
    CVKUserList list;
    list.m_nPrimarySortKey = CVKUserList::kSortLoginName;
    list.Insert(User(1, "amy"));
    list.Insert(User(2, "bob"));
    list.Insert(User(3, "cat"));
    // The pointer is kept to show later that bob is still the same object and not a copy.
    CVKUser* bob = list.FetchCVKUserAt(2);

    CVKUserList input;
    // Users are matched by record ID, not by login: this one is amy under a new login and has to
    // move from the first place to the last.
    input.AddCVKUserToList(User(1, "zed", "Renamed"));
    // Record ID 9 is not in the list yet, so this user is added, and at its sorted place.
    input.AddCVKUserToList(User(9, "dan", "New"));
    // Without regard to letter case the login is unchanged, so the user keeps its place between
    // bob and dan but takes over the new spelling and first name.
    input.AddCVKUserToList(User(3, "CAT", "Same place"));
    CVKDateTime stamp = At(63800000000.0);
    list.UpdateUsersFromInputUserList(&input, &stamp);

    EXPECT_EQ(Logins(list), (std::vector<std::string>{"bob", "CAT", "dan", "zed"}));
    EXPECT_EQ(list.FetchCVKUserAt(2)->m_strFirstName.GetSafeStringPtr(), std::string("Same place"));
    EXPECT_EQ(list.FetchCVKUserAt(4)->GetRecordID(), 1u);
    EXPECT_EQ(list.FetchCVKUserAt(4)->m_dtLastModify.GetSeconds(), 63800000000.0);
    EXPECT_EQ(list.FetchCVKUserAt(1), bob);  // not in the input: untouched
    EXPECT_FALSE(bob->m_dtLastModify.IsDateTimeSet());
    unsigned int index = 0;
    // The renamed user must be found at its new place, where a lookup that relies on the sort
    // order would look for it.
    EXPECT_NE(list.FindUserByLoginName("ZED", &index), nullptr);
    EXPECT_EQ(index, 4u);

    // Sorted by first name, a changed first name moves too; without a
    // stamp the copies keep the input's date-time.
    CVKUserList byFirst;
    byFirst.m_nPrimarySortKey = CVKUserList::kSortFirstName;
    byFirst.Insert(User(1, "a", "Anna"));
    byFirst.Insert(User(2, "b", "Bea"));
    CVKUserList rename;
    // Record 1 changes from Anna to Zoe and so has to move behind Bea, although its login stays
    // the same.
    rename.AddCVKUserToList(User(1, "a", "Zoe"));
    byFirst.UpdateUsersFromInputUserList(&rename, nullptr);
    EXPECT_EQ(Logins(byFirst), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(byFirst.FetchCVKUserAt(2)->m_dtLastModify.IsDateTimeSet());
    // A null input and the list itself as input must both leave the two users in place; merging a
    // list into itself must not add or drop users while it runs.
    byFirst.UpdateUsersFromInputUserList(nullptr, nullptr);
    byFirst.UpdateUsersFromInputUserList(&byFirst, nullptr);
    EXPECT_EQ(byFirst.GetCount(), 2u);
}

} // namespace

// The sort a read of the directory uses folds each key once; it must give
// the very order of the list's own sort, ties and empty names included,
// for every key and direction.
TEST(VKUserList, SortByPrimaryKeyOrdersAsSort)
{
    // A null pointer here means that the member is not assigned at all, as opposed to being set to
    // an empty string.
    struct Names
    {
        const char* first;
        const char* last;
        const char* company;
    };
    // The rows include exact repeats, names that differ only in case, accented letters in both
    // cases, and names that are the start of another, such as An beside Ann and Le beside Lee.
    const Names names[] = {
        {"Ann", "Lee", "Acme"},    {"ann", "lee", ""},      {"", "", ""},         {"Zoë", "Ng", "acme"},
        {"ZOË", "Ng", "Beta"},     {"Émile", "Roy", nullptr}, {"émile", "roy", "Acme"}, {"Bob", "", "Beta"},
        {"", "Lee", ""},           {"Ann", "Lee", "acme"},  {"Ann", "Lee", "Acme"}, {nullptr, nullptr, nullptr},
        {"b", "a", "x"},           {"B", "A", "X"},         {"Ann", "Le", "Acme"},  {"An", "Lee", "Acme"},
    };
    const int keys[] = {0, CVKUserList::kSortFirstName, CVKUserList::kSortLastName, CVKUserList::kSortLoginName,
                        CVKUserList::kSortCompany};
    for (int key : keys) {
        for (int16_t direction : {int16_t{1}, int16_t{2}}) {
            SCOPED_TRACE(std::to_string(key) + "/" + std::to_string(direction));
            CVKUserList plain, keyed;
            // Each list gets users of its own with the same record IDs, added in the same order,
            // so that ties start out alike in both.
            for (CVKUserList* list : {&plain, &keyed}) {
                list->m_nPrimarySortKey = key;
                list->m_nPrimarySortDirection = direction;
                uint32_t id = 1;
                for (const Names& n : names) {
                    // Logins repeat ignoring case, so that they tie too.
                    const std::string login = (id % 3 == 0 ? "USER" : "user") + std::to_string(id % 5);
                    // The ID moves on here, after the login was made from it: rows 1 and 6 get
                    // user1 and USER1, which tie when case is ignored.
                    CVKUser* user = User(id++, login.c_str());
                    if (n.first != nullptr)
                        user->m_strFirstName = n.first;
                    if (n.last != nullptr)
                        user->m_strLastName = n.last;
                    if (n.company != nullptr)
                        user->m_strCompany = n.company;
                    ASSERT_TRUE(list->AddCVKUserToList(user));
                }
            }
            // The qualified name calls the base class's Sort itself, which gives the order that
            // the keyed sort is measured against.
            plain.USortedList::Sort();
            keyed.SortByPrimaryKey();
            // The lists are compared by record ID, because users with equal names would hide a
            // swap among ties.
            std::vector<uint32_t> plainIds, keyedIds;
            for (unsigned int i = 1; i <= plain.GetCount(); ++i) {
                plainIds.push_back(plain.FetchCVKUserAt(i)->GetRecordID());
                keyedIds.push_back(keyed.FetchCVKUserAt(i)->GetRecordID());
            }
            EXPECT_EQ(keyedIds, plainIds);
        }
    }
}

// The conversion's conflict search with a server user: the three names of
// the old-format user record decide the kind, as in the user list's search.
#include "SCMUserConflicts.h"

#include <gtest/gtest.h>

namespace
{

// Sets the three names that the search compares. The list it is added to takes the pointer over.
CVKUser* DirectoryUser(const char* login, const char* first, const char* last)
{
    auto* user = new CVKUser;
    user->m_strLoginName = login;
    user->m_strFirstName = first;
    user->m_strLastName = last;
    return user;
}

TEST(SCMUserConflicts, TheServerUsersNamesDecide)
{
    CVKUserList list;
    list.AddCVKUserToList(DirectoryUser("x1", "Dan", "Oak"));
    list.AddCVKUserToList(DirectoryUser("DAN", "Other", "Name"));
    struct Case
    {
        const char* login;
        const char* first;
        const char* last;
        int kind;
        // Position in the list, starting at 1; 0 means that no user is to be found.
        unsigned int index;
    } const cases[] = {
        {"dan", "Dan", "Oak", kNameConflictUsername, 2},
        {"x1", "Dan", "Oak", kNameConflictSameUser, 1},
        {"eve", "Dan", "Oak", kNameConflictName, 1},
        {"eve", "Eve", "Oak", kNameConflictNone, 0},
    };
    // A login match ignores case and outranks a name match: "dan" picks user 2, although user 1 is
    // also Dan Oak. Login and names matching on one user mean the same user, and a shared last
    // name alone is no conflict.
    for (const Case& c : cases)
    {
        CSCMUser server;
        server.m_strLoginName = c.login;
        server.m_strFirstName = c.first;
        server.m_strLastName = c.last;
        server.m_strPassword = "never compared";
        int kind = -1;
        const CVKUser* found = FindNameConflictsForConversion(list, &server, kind);
        EXPECT_EQ(kind, c.kind) << c.login;
        EXPECT_EQ(found, c.index == 0 ? nullptr : list.FetchCVKUserAt(c.index)) << c.login;
    }
    // Starting at -1 shows that kind is set even when there is no server user to compare.
    int kind = -1;
    EXPECT_EQ(FindNameConflictsForConversion(list, nullptr, kind), nullptr);
    EXPECT_EQ(kind, kNameConflictNone);
}

} // namespace

// The file lists of a small mainline: Main (main.c, r.txt) holding A (a.c
// in three versions, the second labeled REL; a.txt; z.c), A/A1 (a1.c) and
// B (b.txt; the repository itself labeled BREPO), each file imported at
// its own date.
#include "CacheTestSupport.h"
#include "ListLabelSupport.h"

#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <string>
#include <vector>

using namespace cachetest;

namespace
{
using List = std::vector<std::string>;

// The arguments of the long GetSCMFileList, with the defaults of a plain
// recursive listing of Main.
struct Request
{
    // The defaults make a plain recursive listing of Main, so a test sets just the fields it is
    // about; Get() hands them all to the long GetSCMFileList.
    const char* path = "Main";
    const char* name = "";
    bool recursive = true;
    std::vector<const char*> users;
    bool checkedOutOnly = false;
    bool keepRepositoryEntries = false;
    bool repositoriesOnly = false;
    const char* label = "";
    // Left default-constructed, the date asks for no date view: the plain listings expect a.c at
    // version 3, its newest.
    CVKDateTime date;
    bool historicalRemoved = false;
    std::vector<const char*> fallbackUsers;
    bool removedFilesOnly = false;
    bool removedItemsToo = false;
};

// Builds the same mainline anew for each test, so a test may check files out, hide repositories or
// mark items removed without affecting the others.
class FileLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AllowEverything(m_security);
        CCacheScenario& s = m_main.scenario;
        ASSERT_TRUE(s.AddRepository("Main", "A"));
        ASSERT_TRUE(s.AddRepository("Main/A", "A1"));
        ASSERT_TRUE(s.AddRepository("Main", "B"));
        const char* const files[][2] = {{"Main", "main.c"},   {"Main", "r.txt"}, {"Main/A", "a.c"}, {"Main/A", "a.txt"},
                                        {"Main/A", "z.c"},    {"Main/A/A1", "a1.c"}, {"Main/B", "b.txt"}};
        // The day goes up by one per file in table order: main.c gets Day(2, 2), r.txt Day(2, 3),
        // a.c Day(2, 4) and so on to b.txt at Day(2, 8). LabelAndDateViews relies on these dates,
        // so a new row belongs at the end of the table.
        short day = 2;
        for (const auto& file : files)
            ASSERT_TRUE(s.ImportFile(file[0], file[1], std::string("text of ") + file[1] + "\n", Day(2, day++), "ann"));
        // Version 2 stands from Day(3, 1) until version 3 at Day(4, 1); the date view of Day(3,
        // 15) falls between them. REL stays on version 2, so a label view must answer with an
        // older version than the newest.
        ASSERT_TRUE(s.ImportCheckin("Main/A/a.c", "second\n", Day(3, 1), "bob", "REL"));
        ASSERT_TRUE(s.ImportCheckin("Main/A/a.c", "third\n", Day(4, 1), "bob"));
        ASSERT_TRUE(s.ImportLabel("Main", "B", "BREPO", Day(4, 2), "ann"));
        s.SetNow(Day(5, 1));
    }
    CRepositoryCache& Cache() { return m_main.Cache(); }

    // Turns the request's names into string lists and returns the raw status, for tests that
    // expect a refusal or look into the entries themselves.
    int Get(const Request& r, CSCMFileList& list)
    {
        CKRStringList users, fallback;
        for (const char* user : r.users)
            users.AddStringToList(user);
        for (const char* user : r.fallbackUsers)
            fallback.AddStringToList(user);
        return Cache().GetSCMFileList(r.path, r.name, 0, r.recursive, users, r.checkedOutOnly, r.keepRepositoryEntries,
                                      r.repositoriesOnly, r.label, r.date, 0, r.historicalRemoved, list, m_security,
                                      fallback, r.removedFilesOnly, r.removedItemsToo);
    }
    // Checks the status and returns the entries as text. A wrong status is reported but does not
    // stop the test, so the comparison of entries still runs and shows what was listed.
    List Listed(const Request& r, int expected = 0)
    {
        CSCMFileList list;
        EXPECT_EQ(Get(r, list), expected) << r.path << " " << r.name;
        return cachetest::Entries(list);
    }

    Mainline m_main{false, std::filesystem::temp_directory_path().string(), true};
    CSCMNewSecurity m_security;
};

// Entries read "R path" for a repository and "F path@version" for a file. The repository's own
// entry comes first, then its files, then its sub-repositories; a non-recursive listing names A1
// but not the a1.c inside it.
const List kMainA = {"R Main/A", "F Main/A/a.c@3", "F Main/A/a.txt@1", "F Main/A/z.c@1", "R Main/A/A1"};

TEST_F(FileLists, PathsWithOuterSeparatorsListTheSame)
{
    // Outer separators of both kinds and the letter case of the path are ignored, and the entries
    // still carry the stored spelling, "Main/A".
    for (const char* path : {"Main/A", "Main/A/", "Main/A\\", "/Main/A", "main/a"}) {
        Request r;
        r.path = path;
        r.recursive = false;
        EXPECT_EQ(Listed(r), kMainA) << path;
    }
}

TEST_F(FileLists, NamesAndPatternsListEachRepositoryOnceBeforeItsFiles)
{
    Request pattern;
    pattern.name = "*.c";
    // B's entry comes at its first file that fails the pattern.
    EXPECT_EQ(Listed(pattern), (List{"R Main", "F Main/main.c@1", "R Main/A", "F Main/A/a.c@3", "F Main/A/z.c@1",
                                      "R Main/A/A1", "F Main/A/A1/a1.c@1", "R Main/B"}));
    // A name without wildcards also matches regardless of case: A.TXT finds a.txt. Unlike kMainA,
    // this non-recursive listing has no entry for A1.
    Request name;
    name.path = "Main/A";
    name.name = "A.TXT";
    name.recursive = false;
    EXPECT_EQ(Listed(name), (List{"R Main/A", "F Main/A/a.txt@1"}));
    Request repositories;
    repositories.repositoriesOnly = true;
    EXPECT_EQ(Listed(repositories), (List{"R Main", "R Main/A", "R Main/A/A1", "R Main/B"}));
}

TEST_F(FileLists, RepositoriesHiddenFromTheUserAreLeftOut)
{
    // Hiding A1 must remove its entry and its file, and also the flag on A's entry that would tell
    // the user that something lies below it. A1 is A's sole sub-repository, so the flag must be
    // clear.
    Hide(m_security, "Main/A/A1");
    Request flat;
    flat.path = "Main/A";
    flat.recursive = false;
    CSCMFileList list;
    ASSERT_EQ(Get(flat, list), 0);
    EXPECT_EQ(cachetest::Entries(list), (List{"R Main/A", "F Main/A/a.c@3", "F Main/A/a.txt@1", "F Main/A/z.c@1"}));
    // Positions count from 1, so this is the entry of A itself.
    EXPECT_EQ(list.FetchSCMFileListObjAt(1)->m_nFlags & CSCMFileListObj::kHasSubRepositories, 0u);
    const List all = Listed(Request());
    for (const std::string& entry : all)
        EXPECT_EQ(entry.find("A1"), std::string::npos) << entry;
}

TEST_F(FileLists, CheckedOutFilesByUserStarFallbackAndKeptRepositories)
{
    ASSERT_TRUE(m_main.scenario.Checkout("Main/A/a.c", "ann"));
    ASSERT_TRUE(m_main.scenario.Checkout("Main/B/b.txt", "bob"));
    // Without keepRepositoryEntries, a repository with no matching check-out gets no entry: Main
    // and A1 are missing here, and A as well once the user is bob alone.
    Request star;
    star.users = {"*"};
    star.checkedOutOnly = true;
    EXPECT_EQ(Listed(star), (List{"R Main/A", "F Main/A/a.c@3", "R Main/B", "F Main/B/b.txt@1"}));
    Request bob = star;
    bob.users = {"bob"};
    EXPECT_EQ(Listed(bob), (List{"R Main/B", "F Main/B/b.txt@1"}));
    Request kept = bob;
    kept.keepRepositoryEntries = true;
    EXPECT_EQ(Listed(kept), (List{"R Main", "R Main/A", "R Main/A/A1", "R Main/B", "F Main/B/b.txt@1"}));
    // "*" tries the fallback names in order; several names take the first
    // that holds a check-out of the file.
    for (const auto& users : {std::vector<const char*>{"*"}, std::vector<const char*>{"cid", "ann", "bob"}}) {
        // Ann alone holds a.c. For "*" the fallback bob is tried first, has no check-out of this
        // file, and ann is taken; in the list of names cid is passed over in the same way.
        Request r;
        r.path = "Main/A";
        r.name = "a.c";
        r.recursive = false;
        r.users = users;
        r.fallbackUsers = {"bob", "ann"};
        CSCMFileList list;
        ASSERT_EQ(Get(r, list), 0);
        ASSERT_EQ(list.GetCount(), 2u);
        EXPECT_STREQ(list.FetchSCMFileListObjAt(2)->m_strCheckoutUser.GetSafeStringPtr(), "ann");
    }
}

TEST_F(FileLists, LabelAndDateViews)
{
    // The label name matches regardless of case. BREPO sits on the repository B itself, so B's
    // entry is listed without b.txt.
    Request repositoryLabel;
    repositoryLabel.label = "brepo";
    EXPECT_EQ(Listed(repositoryLabel), (List{"R Main/B"}));
    Request fileLabel;
    fileLabel.label = "REL";
    CSCMFileList labeled;
    ASSERT_EQ(Get(fileLabel, labeled), 0);
    EXPECT_EQ(cachetest::Entries(labeled), (List{"R Main/A", "F Main/A/a.c@2"}));
    // The entry reports size 0, although version 2 holds the text "second\n"; the size is not
    // filled in for a label view.
    EXPECT_EQ(labeled.FetchSCMFileListObjAt(2)->m_nSize, 0u);

    // A date before a file existed drops it; a file changed since shows
    // the version of the date.
    Request early;
    // The date is inclusive: r.txt was imported at exactly Day(2, 3) and is listed. a.c came a day
    // later, and with no file of that date A, A1 and B get no entry either.
    early.date = Day(2, 3);
    EXPECT_EQ(Listed(early), (List{"R Main", "F Main/main.c@1", "F Main/r.txt@1"}));
    Request march;
    march.path = "Main/A";
    march.recursive = false;
    // Version 2 of a.c was current on this date. Unlike kMainA, the non-recursive date view has no
    // entry for A1.
    march.date = Day(3, 15);
    EXPECT_EQ(Listed(march), (List{"R Main/A", "F Main/A/a.c@2", "F Main/A/a.txt@1", "F Main/A/z.c@1"}));
}

TEST_F(FileLists, RefusalsAndRemovedItems)
{
    const auto request = [](const char* path, const char* name, const char* label) {
        Request r;
        r.path = path;
        r.name = name;
        r.label = label;
        return r;
    };
    const struct
    {
        const char* what;
        Request request;
        int status;
    } rows[] = {
        {"name matching nothing", request("Main", "none.c", ""), 6},
        {"no such label", request("Main", "", "NOPE"), 78},
        {"no such repository", request("Main/Q", "", ""), 1},
        {"a file, not a repository", request("Main/r.txt", "", ""), 1},
    };
    for (const auto& row : rows) {
        CSCMFileList list;
        EXPECT_EQ(Get(row.request, list), row.status) << row.what;
    }
    // The same unmatched name gives 53 instead of 6 when the listing is restricted to check-outs.
    Request checkedOut = request("Main", "none.c", "");
    checkedOut.checkedOutOnly = true;
    CSCMFileList none;
    EXPECT_EQ(Get(checkedOut, none), 53);
    EXPECT_EQ(none.GetFileCount(), 0u);

    // On overflow the long form keeps the entries gathered so far, while the short form empties
    // its list; ShortFormListsSortedWithoutFilters checks the latter.
    Cache().m_nListEntryLimit = 3;
    CSCMFileList limited;
    EXPECT_EQ(Get(Request(), limited), 202);
    // The limit is checked after each file entry: the first one past it
    // is a.c, after Main's own entry, its two files and A's entry.
    EXPECT_EQ(limited.GetCount(), 5u);
    // The limit has to go up again before the listings below: kMainA has four entries after its
    // third file, which is past 3.
    Cache().m_nListEntryLimit = 100000;

    // The flag is set directly on the cached file. By default a marked file is left out,
    // removedFilesOnly shows it without the live files, and removedItemsToo shows both; the
    // repository entries stay in all three listings.
    m_main.File("Main/A/a.txt")->m_bMarkedForDeletion = 1;
    Request flat;
    flat.path = "Main/A";
    flat.recursive = false;
    EXPECT_EQ(Listed(flat), (List{"R Main/A", "F Main/A/a.c@3", "F Main/A/z.c@1", "R Main/A/A1"}));
    Request removedOnly = flat;
    removedOnly.removedFilesOnly = true;
    EXPECT_EQ(Listed(removedOnly), (List{"R Main/A", "F Main/A/a.txt@1", "R Main/A/A1"}));
    Request removedToo = flat;
    removedToo.removedItemsToo = true;
    EXPECT_EQ(Listed(removedToo), kMainA);

    m_main.Repo("Main/B")->m_bMarkedForDeletion = 1;
    Request removedRepository;
    removedRepository.path = "Main/B";
    // Only the status matters here: a removed repository is refused with 1, the same as a path
    // that does not exist.
    Listed(removedRepository, 1);
    removedRepository.removedItemsToo = true;
    // b.txt is not marked itself, yet it can be reached only by asking for removed items, because
    // its repository is removed.
    EXPECT_EQ(Listed(removedRepository), (List{"R Main/B", "F Main/B/b.txt@1"}));
}

TEST_F(FileLists, ShortFormListsSortedWithoutFilters)
{
    CSCMFileList list;
    ASSERT_EQ(Cache().GetSCMFileList(list, "Main/", 0, true, true, true, true), 0);
    EXPECT_EQ(cachetest::Entries(list),
              (List{"R Main", "F Main/main.c@1", "F Main/r.txt@1", "R Main/A", "F Main/A/a.c@3", "F Main/A/a.txt@1",
                    "F Main/A/z.c@1", "R Main/A/A1", "F Main/A/A1/a1.c@1", "R Main/B", "F Main/B/b.txt@1"}));
    // With just the second of the four flags set, the direct sub-repository is listed, without A's
    // own entry or its files. The list still holds the eleven entries of the first call, so this
    // also shows that a call starts by emptying it.
    ASSERT_EQ(Cache().GetSCMFileList(list, "Main/A", 0, false, true, false, false), 0);
    EXPECT_EQ(cachetest::Entries(list), (List{"R Main/A/A1"}));
    // An unknown repository gives 6 in this form, but 1 in the long one.
    EXPECT_EQ(Cache().GetSCMFileList(list, "Main/Q", 0, true, true, true, true), 6);
    EXPECT_EQ(list.GetCount(), 0u);
    Cache().m_nListEntryLimit = 3;
    EXPECT_EQ(Cache().GetSCMFileList(list, "Main", 0, true, true, true, true), 202);
    EXPECT_EQ(list.GetCount(), 0u);
}
}  // namespace

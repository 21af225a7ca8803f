// Version and label queries of the archive object manager, the order of
// revision numbers, and the removal of a revision or of an archived file.
#include "ArchiveManagerFixture.h"

#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <gtest/gtest.h>

using namespace archive_test;

namespace {

// Copies a string list into a vector. The list counts from 1 to GetCount(), and a null list gives
// an empty vector, so a caller that must tell null from empty has to test the pointer itself.
std::vector<std::string> Strings(const CKRStringList* list)
{
    std::vector<std::string> out;
    for (unsigned int i = 1; list != nullptr && i <= list->GetCount(); ++i)
        out.push_back(Str(*list->GetStringAt(i)));
    return out;
}

// A text of 200 lines with the given last line.
std::string Text(const std::string& last)
{
    // The 200 numbered lines take 1690 bytes: 200 times 6 for "line " and the line end, plus 490
    // digits. The shared bulk keeps the delta between two such texts small.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text + last;
}

// f.c in /A/data: 1.0, then 1.1 and 1.2 stored as deltas against 1.0; 1.2
// labeled REL.
void History(ManagerFixture& f)
{
    // The final -1 starts a new file, which takes the given number 1.0. The later saves name the
    // revision they follow and get the next number: 1.0 leads to 1.1, and 1.1 to 1.2.
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", Text("one\n"), -1), 0);
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", Text("two\n")), 0);
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.1", Text("three\n"), 0, nullptr, "REL"), 0);
    // The parent field names the base of the delta, not the revision the save followed: 1.2 was
    // saved on top of 1.1 but is stored against 1.0. The deletion test depends on this.
    ASSERT_EQ(Str(f.Header("/A/data", "f.c", "1.2")->m_parentRevisionNum), "1.0");
}

}  // namespace

TEST(ArchiveQueries, VersionsHistoriesAndLabels)
{
    ManagerFixture f;
    History(f);
    EXPECT_EQ(Strings(f.manager->getAvailableVersions(S("/A/data"), S("f.c"))),
              (std::vector<std::string>{"1.0", "1.1", "1.2"}));
    // The same list must come from the data file's own records, so the two files are shown to
    // agree.
    EXPECT_EQ(Strings(f.manager->getAvailableVersionsFromDataFile(S("/A/data"), S("f.c"))),
              (std::vector<std::string>{"1.0", "1.1", "1.2"}));
    CSCMEventList* history = f.manager->getVersionHistory(S("/A/data"), S("f.c"), S("1.1"));
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->GetCount(), 1u);
    EXPECT_EQ(Str(history->FetchSCMEventAt(1)->m_author), "alice");
    // The overload that takes a list gives events for just the listed versions; 1.1 lies between
    // them and must be left out.
    CKRStringList wanted;
    wanted.AddStringToList("1.0");
    wanted.AddStringToList("1.2");
    history = f.manager->getVersionHistory(S("/A/data"), S("f.c"), wanted);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->GetCount(), 2u);

    // The carriers run parallel to the labels: the entry at a position is the version that bears
    // the label at the same position.
    CKRStringList* carriers = nullptr;
    EXPECT_EQ(Strings(f.manager->getLabels(S("/A/data"), S("f.c"), &carriers)), std::vector<std::string>{"REL"});
    EXPECT_EQ(Strings(carriers), std::vector<std::string>{"1.2"});
    CKRString version;
    // The label was stored as "REL", so finding it as "rel" shows that the lookup ignores case.
    ASSERT_EQ(f.manager->getLabeledVersion(S("/A/data"), S("f.c"), S("rel"), version), 0);
    EXPECT_EQ(Str(version), "1.2");
    // An unknown label is no error: the call returns 0 and empties the output. The variable still
    // holds "1.2" from the call before, so the check below proves that it is cleared.
    ASSERT_EQ(f.manager->getLabeledVersion(S("/A/data"), S("f.c"), S("none"), version), 0);
    EXPECT_TRUE(version.IsEmpty());

    CKRStringList versions, sizes, crcs;
    enumSCMFileType type = eSCMFileTypeAutoDetect;
    ASSERT_EQ(f.manager->getAvailableVersionsWithFileInfo(S("/A/data"), S("f.c"), versions, type, &sizes, nullptr,
                                                          nullptr, &crcs, nullptr),
              0);
    // The sizes are those of the full contents, not of the stored deltas: 1690 shared bytes plus 4
    // for "one\n" or "two\n", and plus 6 for "three\n".
    EXPECT_EQ(Strings(&sizes), (std::vector<std::string>{"1694", "1694", "1696"}));
    EXPECT_EQ(type, eSCMFileTypeText);
    // A missing info file: the info file's answer, and the text type.
    CKRStringList none;
    // Set back to a value other than text, so that the last check shows the failing call writes
    // the type too.
    type = eSCMFileTypeAutoDetect;
    EXPECT_EQ(f.manager->getAvailableVersionsWithFileInfo(S("/A/data"), S("none.c"), none, type, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr),
              -9500);
    EXPECT_EQ(type, eSCMFileTypeText);
}

TEST(ArchiveQueries, TheOrderOfRevisionNumbers)
{
    // A result of 0 means that a equals b or comes before it on the same line of numbers; -9015
    // stands for everything else, including an empty number on either side.
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // Components compare as numbers, so 1.10 comes after 1.9, and a prefix such as 1.2 comes
    // before 1.2.1.1. Differing first components give -9015 even when a's is smaller, as with 1.5
    // and 2.3. The double dots behave as if the empty component were skipped: 1..3 acts as 1.3,
    // past 1.2.3, while 1..2 acts as 1.2, its prefix.
    for (const Case& c : {Case{"1.2", "1.2.1.1", 0}, Case{"1.2.1.1", "1.2", -9015}, Case{"1.10", "1.9", -9015},
                          Case{"1.9", "1.10", 0}, Case{"", "1.1", -9015}, Case{"1.1", "", -9015},
                          Case{"1.5", "2.3", -9015}, Case{"1.2", "1.2", 0}, Case{"1..3", "1.2.3", -9015}, Case{"1..2", "1.2.3", 0}})
        EXPECT_EQ(CSCMArchiveObjMgr::cmpVersionNumbers(S(c.a), S(c.b)), c.expected) << c.a << " / " << c.b;
}

TEST(ArchiveQueries, DeletingARevision)
{
    ManagerFixture f;
    History(f);
    const std::string info = f.File("A/data/f.c.info");
    // 1.0 is the base of the others.
    EXPECT_EQ(f.manager->deleteRevision(S("/A/data"), S("f.c"), S("1.0"), true, nullptr), -9007);
    // The fourth argument asks for a trial run when true. A revision that others are stored
    // against is refused with the same code either way.
    EXPECT_EQ(f.manager->deleteRevision(S("/A/data"), S("f.c"), S("1.0"), false, nullptr), -9007);
    EXPECT_EQ(f.File("A/data/f.c.info"), info);
    EXPECT_TRUE(Listing(f.dir.Path("lockDir")).empty());
    // The trial run answers 0 for a revision that could go, yet leaves the info file byte for byte
    // as it was.
    EXPECT_EQ(f.manager->deleteRevision(S("/A/data"), S("f.c"), S("1.1"), true, nullptr), 0);
    EXPECT_EQ(f.File("A/data/f.c.info"), info);

    ASSERT_EQ(f.manager->deleteRevision(S("/A/data"), S("f.c"), S("1.1"), false, nullptr), 0);
    EXPECT_EQ(Strings(f.manager->getAvailableVersions(S("/A/data"), S("f.c"))), (std::vector<std::string>{"1.0", "1.2"}));
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.0"), Text("one\n"));
    // 1.2 survives the loss of 1.1 because its delta is made against 1.0; the remaining revisions
    // also keep their numbers.
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.2"), Text("three\n"));
    EXPECT_EQ(Listing(f.dir.Path("A/data")), (std::vector<std::string>{"f.c", "f.c.info"}));

    // In a session the rewrite waits for the commit.
    CSCMArchiveObjMgrCommitSession session(S("remove"));
    ASSERT_EQ(f.manager->deleteRevision(S("/A/data"), S("f.c"), S("1.2"), false, &session), 0);
    // Queries read the live files, so 1.2 is still listed while its removal is only staged.
    EXPECT_EQ(Strings(f.manager->getAvailableVersions(S("/A/data"), S("f.c"))), (std::vector<std::string>{"1.0", "1.2"}));
    ASSERT_EQ(f.manager->commitSession(&session), 0);
    EXPECT_EQ(Strings(f.manager->getAvailableVersions(S("/A/data"), S("f.c"))), std::vector<std::string>{"1.0"});
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.0"), Text("one\n"));
}

TEST(ArchiveQueries, DeletingAnArchivedFile)
{
    ManagerFixture f;
    History(f);
    ::mkdir(f.dir.Path("A/data/thumb").c_str(), 0770);
    WriteAll(f.dir.Path("A/data/thumb/f.c.thumb"), "thumbnail");
    WriteAll(f.dir.Path("A/data/f.c.d~1-"), "segment 1");
    WriteAll(f.dir.Path("A/data/f.c.d~2-"), "segment 2");
    // Segments are removed by counting up from 1 until a number is missing. With 3 absent, the
    // deletion ends after segment 2 and this file stays.
    WriteAll(f.dir.Path("A/data/f.c.d~4-"), "after a gap");
    ASSERT_EQ(f.manager->permanentlyDeleteFile(S("/A/data"), S("f.c"), nullptr), 0);
    EXPECT_EQ(Listing(f.dir.Path("A/data")), (std::vector<std::string>{"f.c.d~4-", "thumb"}));
    EXPECT_TRUE(Listing(f.dir.Path("A/data/thumb")).empty());

    // A base of shares stays.
    ASSERT_EQ(f.Save("/B/data", "g.c", "1.0", "g\n", -1), 0);
    // Sharing g.c with /C/data leaves a g.c.linked file beside the base, and the deletion of the
    // base is then refused with all three files kept.
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/B/data"), S("/C/data"), S("g.c")), 0);
    EXPECT_EQ(f.manager->permanentlyDeleteFile(S("/B/data"), S("g.c"), nullptr), -9003);
    EXPECT_EQ(Listing(f.dir.Path("B/data")), (std::vector<std::string>{"g.c", "g.c.info", "g.c.linked"}));

    // An info file that cannot be deleted: -9003, the rest goes.
    ASSERT_EQ(f.Save("/C/data", "h.c", "1.0", "h\n", -1), 0);
    ASSERT_EQ(::mkdir(f.dir.Path("C/data/dir.c.info").c_str(), 0770), 0);
    // A folder with something in it can be removed neither as a file nor as an empty folder, so
    // deleting the "info file" is bound to fail.
    WriteAll(f.dir.Path("C/data/dir.c.info/inside"), "x");
    WriteAll(f.dir.Path("C/data/dir.c"), "data");
    EXPECT_EQ(f.manager->permanentlyDeleteFile(S("/C/data"), S("dir.c"), nullptr), -9003);
    EXPECT_FALSE(f.Has("C/data/dir.c"));
    // The neighbour in the same folder must not suffer from the failed deletion.
    EXPECT_EQ(f.Get("/C/data", "h.c", "1.0"), "h\n");

    // A manager built without an archive folder refuses work with -9005, and its version query
    // returns null rather than an empty list. The pointer is compared directly because Strings
    // would hide that difference.
    CSCMArchiveObjMgr unusable;
    EXPECT_EQ(unusable.permanentlyDeleteFile(S("/C/data"), S("h.c"), nullptr), -9005);
    EXPECT_EQ(unusable.getAvailableVersions(S("/C/data"), S("h.c")), nullptr);
}

// Shares: resolving a ".link", creating shares (of shares), the ".linked"
// list and its bytes, removing and breaking shares, and ".link" texts that
// must never be joined into a path.
#include "ArchiveManagerFixture.h"

#include "KRFileFaults.h"
#include "KRStringList.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace archive_test;

namespace {

// Shifts instead of copying memory, so the low byte comes first on any host: 1000 (0x3E8) becomes
// E8 03 00 00.
std::string LE32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The bytes of a ".linked" file listing entries.
std::string LinkedImage(const std::vector<std::string>& entries)
{
    // The entry count comes first, then each entry as its length and its bytes with no terminator.
    // {"/A/data"} gives 1, 7 and seven characters, 15 bytes in all.
    std::string image = LE32(static_cast<uint32_t>(entries.size()));
    for (const std::string& entry : entries)
        image += LE32(static_cast<uint32_t>(entry.size())) + entry;
    return image;
}

// f.c archived in /X/data with two revisions.
void BaseFile(ManagerFixture& f)
{
    // Parents are listed before their children because mkdir creates one level at a time. ASSERT_*
    // needs this helper to return void, and a failure leaves only the helper, not the calling
    // test.
    for (const char* folder : {"X", "X/data", "D", "D/data"})
        ::mkdir(f.dir.Path(folder).c_str(), 0770);
    ASSERT_EQ(f.Save("/X/data", "f.c", "1.0", "one\n", -1), 0);
    // Saving on top of 1.0 yields revision 1.1, so the tests expect "one\n" from 1.0 and "two\n"
    // from 1.1.
    ASSERT_EQ(f.Save("/X/data", "f.c", "1.0", "two\n"), 0);
}

}  // namespace

TEST(ArchiveShares, AShareReadsAndWritesItsBase)
{
    ManagerFixture f;
    BaseFile(f);
    // The base directory is the first argument and the new share the second. The share's ".link"
    // holds the bare base path with no newline, while the base's ".linked" names the share, so the
    // two files must always agree.
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/A/data"), S("f.c")), 0);
    EXPECT_EQ(f.File("A/data/f.c.link"), "/X/data");
    EXPECT_EQ(f.File("X/data/f.c.linked"), LinkedImage({"/A/data"}));
    EXPECT_TRUE(f.manager->isArchiveFileALink(S("/A/data"), S("f.c")));
    EXPECT_TRUE(f.manager->isArchiveFileLinked(S("/X/data"), S("f.c")));
    EXPECT_FALSE(f.manager->isArchiveFileALink(S("/A/data"), S("")));
    EXPECT_FALSE(f.manager->isArchiveFileLinked(S("/X/data"), S("")));

    // A/data holds no archive of its own, so this text can only come from the base. The save that
    // follows therefore creates 1.2 in X/data.
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.1"), "two\n");
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.1", "three\n"), 0);
    EXPECT_EQ(f.Get("/X/data", "f.c", "1.2"), "three\n");
    // The whole folder is compared, so a data, info or leftover working file written beside the
    // link by the save would fail here.
    EXPECT_EQ(Listing(f.dir.Path("A/data")), std::vector<std::string>{"f.c.link"});

    // A text that does not begin with '/' is ignored: the file counts as absent.
    WriteAll(f.dir.Path("B/data/g.c.link"), "X/data");
    CKRString path;
    // The call succeeds and yields the asked directory itself, which shows that the link text was
    // not followed.
    ASSERT_EQ(f.manager->buildFullArchivePathStrWithCheckForLinkFile(S("/B/data"), S("g.c"), path), 0);
    EXPECT_EQ(Str(path), f.dir.Path("B/data/"));
}

TEST(ArchiveShares, CreatingShares)
{
    ManagerFixture f;
    BaseFile(f);
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/A/data"), S("f.c")), 0);
    // A share of a share is stored against the final base.
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/A/data"), S("/C/data"), S("f.c")), 0);
    EXPECT_EQ(f.File("C/data/f.c.link"), "/X/data");
    EXPECT_EQ(f.File("X/data/f.c.linked"), LinkedImage({"/A/data", "/C/data"}));
    EXPECT_FALSE(f.Has("A/data/f.c.linked"));

    // Made again, with either base: nothing changes.
    const std::string linked = f.File("X/data/f.c.linked");
    // Both calls return 0 although the shares exist. The second names A as base, which resolves to
    // X, the base C already has, so it is no conflict and adds no duplicate entry.
    EXPECT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/A/data"), S("f.c")), 0);
    EXPECT_EQ(f.manager->createArchiveLinkFiles(S("/A/data"), S("/C/data"), S("f.c")), 0);
    EXPECT_EQ(f.File("X/data/f.c.linked"), linked);
    EXPECT_EQ(f.File("C/data/f.c.link"), "/X/data");

    // Another base, a data file in the way, a link that cannot be read.
    ASSERT_EQ(f.Save("/D/data", "f.c", "1.0", "other\n", -1), 0);
    // A already points to X, so a different base gives -9017 instead of silently moving the share.
    // D owns a real f.c, which a link would hide, hence -9010.
    EXPECT_EQ(f.manager->createArchiveLinkFiles(S("/D/data"), S("/A/data"), S("f.c")), -9017);
    EXPECT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/D/data"), S("f.c")), -9010);
    WriteAll(f.dir.Path("B/data/f.c.link"), "/../x");
    EXPECT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/B/data"), S("f.c")), -9019);
    // Two of the refused calls named X as base or reached its shares, so the unchanged list shows
    // that nothing is registered before a request is accepted.
    EXPECT_EQ(f.File("X/data/f.c.linked"), linked);
}

TEST(ArchiveShares, TheLinkedList)
{
    ManagerFixture f;
    const CKRString linked = S(f.dir.Path("A/data/f.c.linked"));
    // A last argument of 0 adds the entry and 1 removes it. The missing leading slash is supplied,
    // so "X/data" is stored as "/X/data" and the later add of that spelling counts as a duplicate.
    EXPECT_EQ(f.manager->updateArchiveLinkedFile(linked, S("X/data"), 0), 0);
    EXPECT_EQ(f.File("A/data/f.c.linked"), LinkedImage({"/X/data"}));
    EXPECT_EQ(f.manager->updateArchiveLinkedFile(linked, S("/Y/data"), 0), 0);
    EXPECT_EQ(f.manager->updateArchiveLinkedFile(linked, S("/X/data"), 0), 0);
    // Removing an entry that is not listed succeeds and leaves the others in their order.
    EXPECT_EQ(f.manager->updateArchiveLinkedFile(linked, S("/Z/data"), 1), 0);
    EXPECT_EQ(f.File("A/data/f.c.linked"), LinkedImage({"/X/data", "/Y/data"}));
    CKRStringList list;
    ASSERT_EQ(f.manager->readArchiveLinkedFile(linked, list), 0);
    ASSERT_EQ(list.GetCount(), 2u);
    // Positions count from 1, so 2 is the last of the two entries.
    EXPECT_EQ(Str(*list.GetStringAt(2)), "/Y/data");
    // Read-only between changes; gone with its last entry.
    struct stat status {};
    ASSERT_EQ(::stat(f.dir.Path("A/data/f.c.linked").c_str(), &status), 0);
    // Owner read is the only permission bit left, yet the removals below must still be able to
    // change and finally delete the file.
    EXPECT_EQ(status.st_mode & 0777, 0400u);
    EXPECT_EQ(f.manager->updateArchiveLinkedFile(linked, S("/X/data"), 1), 0);
    EXPECT_EQ(f.manager->updateArchiveLinkedFile(linked, S("/Y/data"), 1), 0);
    EXPECT_FALSE(f.Has("A/data/f.c.linked"));
    // A list that does not exist is an error, unlike the damaged one below, which returns 0 with
    // no entries.
    EXPECT_EQ(f.manager->readArchiveLinkedFile(linked, list), -9500);

    // A damaged body reads as an empty list.
    WriteAll(f.dir.Path("B/data/g.c.linked"), LE32(1000) + LE32(3) + "/Q");
    // The header claims 1000 entries and the first claims 3 bytes where only 2 follow. The list
    // object was filled with two entries earlier, so a count of 0 also shows that none of them
    // linger.
    EXPECT_EQ(f.manager->readArchiveLinkedFile(S(f.dir.Path("B/data/g.c.linked")), list), 0);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(ArchiveShares, RemovingShares)
{
    ManagerFixture f;
    BaseFile(f);
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/A/data"), S("f.c")), 0);
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/B/data"), S("f.c")), 0);
    // C was never made a share, so there is no link to remove and the result is -1.
    EXPECT_EQ(f.manager->removeArchiveLinkFiles(S("/C/data"), S("f.c"), nullptr), -1);
    EXPECT_EQ(f.manager->removeArchiveLinkFiles(S("/A/data"), S("f.c"), nullptr), 0);
    EXPECT_FALSE(f.Has("A/data/f.c.link"));
    EXPECT_EQ(f.File("X/data/f.c.linked"), LinkedImage({"/B/data"}));
    // Destroying a share removes only the share; its last one takes the list.
    EXPECT_EQ(f.manager->permanentlyDeleteFile(S("/B/data"), S("f.c"), nullptr), 0);
    EXPECT_FALSE(f.Has("X/data/f.c.linked"));
    // Deleting through B must stop at the link; following it would have destroyed the revisions in
    // X.
    EXPECT_EQ(f.Get("/X/data", "f.c", "1.1"), "two\n");
}

TEST(ArchiveShares, BreakingAShareWithRelinkMakesItTheBaseOfTheOthers)
{
    ManagerFixture f;
    BaseFile(f);
    for (const char* share : {"/A/data", "/B/data", "/C/data"})
        ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S(share), S("f.c")), 0);
    // With true, A receives its own copy of the archive and takes over the remaining shares: B and
    // C are pointed at A, and the list moves from X to A without A itself.
    ASSERT_EQ(f.manager->breakArchiveLink(S("/A/data"), S("f.c"), true), 0);
    EXPECT_EQ(Listing(f.dir.Path("A/data")), (std::vector<std::string>{"f.c", "f.c.info", "f.c.linked"}));
    EXPECT_EQ(f.File("A/data/f.c"), f.File("X/data/f.c"));
    EXPECT_EQ(f.File("A/data/f.c.linked"), LinkedImage({"/B/data", "/C/data"}));
    EXPECT_EQ(f.File("B/data/f.c.link"), "/A/data");
    EXPECT_EQ(f.File("C/data/f.c.link"), "/A/data");
    EXPECT_FALSE(f.Has("X/data/f.c.linked"));
    // The save through B lands in A as 1.2. X keeps its own separate archive, which ends at 1.1,
    // so asking it for 1.2 gives empty text.
    ASSERT_EQ(f.Save("/B/data", "f.c", "1.1", "via the new base\n"), 0);
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.2"), "via the new base\n");
    EXPECT_EQ(f.Get("/X/data", "f.c", "1.2", nullptr), "");
    // X has an archive but no ".link", so there is no share to break.
    EXPECT_EQ(f.manager->breakArchiveLink(S("/X/data"), S("f.c"), false), -9019);
}

TEST(ArchiveShares, BreakingABaseHandsItsRoleToTheFirstShare)
{
    ManagerFixture f;
    BaseFile(f);
    for (const char* share : {"/A/data", "/B/data"})
        ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S(share), S("f.c")), 0);
    // The capture must exist before the break, since the message about the bad entry is looked up
    // in its lines afterwards.
    LogCapture log;
    CKRString linked = S(f.dir.Path("X/data/f.c.linked"));
    ASSERT_EQ(f.manager->updateArchiveLinkedFile(linked, S("/C/data"), 0), 0);  // no ".link" there
    // A comes first in the list and so becomes the base, and B is relinked to it. The entry for C
    // is logged and dropped without failing the call.
    ASSERT_EQ(f.manager->breakArchiveLinked(S("/X/data"), S("f.c")), 0);
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.0"), "one\n");
    EXPECT_EQ(f.File("B/data/f.c.link"), "/A/data");
    EXPECT_EQ(f.File("A/data/f.c.linked"), LinkedImage({"/B/data"}));
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "3:CSCMArchiveObjMgr::breakArchiveLink - .linked file has invalid entry: [" + Str(linked) +
                            "] - [/C/data]"),
              log.lines.end());
    // B is a share and has no ".linked" of its own, so it has no base role to hand over.
    EXPECT_EQ(f.manager->breakArchiveLinked(S("/B/data"), S("f.c")), -9500);
}

TEST(ArchiveShares, AShareStaysAWorkingShareWhenItsCopyFails)
{
    ManagerFixture f;
    BaseFile(f);
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/A/data"), S("f.c")), 0);
    {
        // The faults are confined to this block, so the checks after it run against a working file
        // system.
        CKRFileFaultsScope faults;
        // The first rename involving the share's info file fails with EIO, which interrupts the
        // break while the copy is being put in place.
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, f.dir.Path("A/data/f.c.info"));
        EXPECT_NE(f.manager->breakArchiveLink(S("/A/data"), S("f.c"), false), 0);
    }
    // The link has to survive and no data file may remain beside it, or the share would turn into
    // a partial archive instead of still reading from X.
    EXPECT_EQ(f.File("A/data/f.c.link"), "/X/data");
    EXPECT_FALSE(f.Has("A/data/f.c"));
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.1"), "two\n");
}

TEST(ArchiveShares, OnlyAStoredArchiveDirectoryIsJoinedIntoAPath)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // Only "/X" and "/X/data" pass as stored directories. The texts without a leading slash also
    // give 0, but because they are ignored as links. In the source, "/x\\.." is a single backslash
    // followed by two dots.
    for (const Case& c : {Case{"/../../x", -9500}, Case{"/..", -9500}, Case{"/./data", -9500}, Case{"/a/b/data", -9500},
                          Case{"/a/b", -9500}, Case{"/x/data/", -9500}, Case{"//x", -9500}, Case{"/x\\..", -9500},
                          Case{"/", -9500}, Case{"/X/data", 0}, Case{"/X", 0}, Case{"../x", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.text);
        // A new fixture for each text keeps one case's link file from affecting the next.
        ManagerFixture f;
        WriteAll(f.dir.Path("A/data/f.c.link"), c.text);
        EXPECT_EQ(f.manager->verifyArchiveLinkFile(S("/A/data"), S("f.c"), 0, 0), c.expected);
    }
}

TEST(ArchiveShares, ALinkLeavingTheDatabaseIsReportedAndNothingOutsideIsTouched)
{
    // The mainline m/db; "/../../x" joined to it would be the folder x
    // beside m, where an archive of f.c lies.
    ScratchDir outer;
    for (const char* folder : {"m", "m/db", "m/db/A", "m/db/A/data", "m/db/B", "m/db/B/data", "x"})
        ASSERT_EQ(::mkdir(outer.Path(folder).c_str(), 0770), 0);
    {
        // A genuine archive is built and copied to x, so code that followed the link would find
        // something readable and succeed, rather than fail merely because nothing was there.
        ManagerFixture source;
        ASSERT_EQ(source.Save("/B/data", "f.c", "1.0", "outside\n", -1), 0);
        WriteAll(outer.Path("x/f.c"), source.File("B/data/f.c"));
        WriteAll(outer.Path("x/f.c.info"), source.File("B/data/f.c.info"));
    }
    WriteAll(outer.Path("m/db/A/data/f.c.link"), "/../../x");
    // The names and data are recorded before the manager runs, to be compared once all the calls
    // have been refused.
    const std::vector<std::string> outside = Listing(outer.Path("x"));
    const std::string outsideData = ReadAll(outer.Path("x/f.c"));

    LogCapture log;
    CSCMArchiveObjMgr manager(S(outer.Path("m/db")), S(""), false, false);
    CKRMemFile out;
    unsigned int crc = 0;
    // The read must fail before any content reaches the output.
    EXPECT_EQ(manager.getFileVersion(S("/A/data"), S("f.c"), S("1.0"), out, crc), -9500);
    EXPECT_EQ(out.GetLength(), 0u);
    WriteAll(outer.Path("content"), "written\n");
    CKRFile content(S(outer.Path("content")));
    EXPECT_EQ(manager.saveFileVersion(S("/A/data"), S("f.c"), S("1.0"), content, 0, S("a"), S(""), S(""), 0, nullptr,
                                      false, nullptr),
              -9500);
    // Here the bad link sits on the base side. Sharing from it is refused, and B must stay empty,
    // as the last check confirms.
    EXPECT_EQ(manager.createArchiveLinkFiles(S("/A/data"), S("/B/data"), S("f.c")), -9500);
    EXPECT_EQ(manager.breakArchiveLink(S("/A/data"), S("f.c"), true), -9019);
    EXPECT_EQ(manager.getAvailableVersions(S("/A/data"), S("f.c")), nullptr);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "1:CSCMArchiveObjMgr::verifyArchiveLinkFile - Invalid link file " +
                            outer.Path("m/db/A/data/f.c.link") + " - [/../../x]"),
              log.lines.end());
    EXPECT_EQ(Listing(outer.Path("x")), outside);
    EXPECT_EQ(ReadAll(outer.Path("x/f.c")), outsideData);
    // A missing folder would also list as empty, but its creation was asserted above.
    EXPECT_TRUE(Listing(outer.Path("m/db/B/data")).empty());
}

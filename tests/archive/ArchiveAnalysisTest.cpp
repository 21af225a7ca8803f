// The analyzer's checks and repairs of archive files: both sides of a
// share, the delta size repair, orphaned data file records, and the two
// placeholders. Every check runs in analyze mode first (no byte of the
// mainline folder may change), then repairs, then analyzes again (nothing
// left to find), then repairs again (no byte changes).
#include "ArchiveManagerFixture.h"

#include "AdvDynamicArray.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

using namespace archive_test;

namespace {

namespace fs = std::filesystem;
using Mode = CSCMArchiveObjMgr::analyzeArchiveMode;
constexpr Mode kAnalyze = CSCMArchiveObjMgr::eAnalyzeArchiveOnly;
constexpr Mode kRepair = CSCMArchiveObjMgr::eRepairArchive;

// Every file of the mainline folder with its bytes.
std::map<std::string, std::string> Manifest(const ScratchDir& dir)
{
    // Paths relative to the folder serve as keys, and the map sorts them, so two manifests compare
    // equal whatever order the directory walk takes. A file added, removed or changed makes them
    // differ. Permission bits, times and empty directories are not recorded, so a change to those
    // alone goes unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir.Path()).string()] = ReadAll(entry.path().string());
    return files;
}

std::string Joined(const CKRStringList& list)
{
    std::string text;
    // Positions in the list start at 1 and run up to GetCount() inclusive. An empty list gives an
    // empty string, which is how the tables below expect "nothing reported".
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        text += (i > 1 ? "," : "") + Str(*list.GetStringAt(i));
    return text;
}

// mkdir creates one level at a time, so the parent has to come before its data folder. The results
// are ignored, which lets a caller name a folder that already exists, as BaseSide does with E
// after Base has made it.
void MakeFolders(ManagerFixture& f, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        ::mkdir(f.dir.Path(name).c_str(), 0770);
        ::mkdir(f.dir.Path(std::string(name) + "/data").c_str(), 0770);
    }
}

// f.c archived in /X/data with two revisions.
void Base(ManagerFixture& f)
{
    MakeFolders(f, {"X", "D", "E", "Q", "Y"});
    // The saves that create an archive pass -1 as the last argument. The version passed is the one
    // being built on, not the one being made: the first save yields 1.0, and saving from 1.0 again
    // yields 1.1. A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(f.Save("/X/data", "f.c", "1.0", "one\n", -1), 0);
    ASSERT_EQ(f.Save("/X/data", "f.c", "1.0", "two\n"), 0);
}

std::string Linked(ManagerFixture& f, const std::string& directory)
{
    CKRStringList entries;
    if (!f.Has(directory + "/f.c.linked"))
        return "<none>";
    f.manager->readArchiveLinkedFile(S(f.dir.Path(directory + "/f.c.linked")), entries);
    return Joined(entries);
}

// The data file's own "Delta Size" of revision, and what its record measures.
std::string DataDeltaSize(const ManagerFixture& f, const std::string& file, const std::string& revision)
{
    // The result reads "header/measured", so an intact record shows the same number twice. All
    // four values start at zero because the parse call's own result is not looked at.
    unsigned int headerSize = 0, headerCRC = 0, actualSize = 0, actualCRC = 0;
    CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(S(f.dir.Path(file)), S(revision), headerSize,
                                                                    headerCRC, actualSize, actualCRC);
    return std::to_string(headerSize) + "/" + std::to_string(actualSize);
}

// Overwrites one value in the header of revision 1.1 and no other. The data file and its ".info"
// each hold a copy of the header, so a test that wants both to agree must call this once for each.
// The key is passed with its colon and both spaces.
void SetHeaderValue(ManagerFixture& f, const std::string& file, const char* key, const std::string& value)
{
    ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.dir.Path(file)), S("1.1"), S(key), S(value), false), 0);
}

}  // namespace

TEST(ArchiveAnalysis, ShareSide)
{
    // One state of a share and what analyzing and repairing it must give. The same result is
    // expected from the first analysis and from the repair, since the repair returns what it
    // found, not whether it cured it.
    struct Case
    {
        const char* what;
        // Runs after the base and the folders exist but before the first manifest is taken, so the
        // damage it does belongs to the state that analysis must leave alone.
        std::function<void(ManagerFixture&)> prepare;
        const char* share;
        const char* name;
        int result;
        // The text is cut at "?" before the comparison, so "/X/data?" and "/X/data" both expect
        // "/X/data". The mark informs the reader and does not alter the check.
        const char* baseAfter;   // the base directory the check leaves
        // 0 where the repair cures the finding. The cases with -4 and -6 repeat their code here,
        // because those states are reported but stay as they are.
        int afterRepair;         // what analyzing finds after the repair
        std::function<std::string(ManagerFixture&)> repaired;  // what the repair left
        const char* expected;
    };
    const auto link = [](const char* share) {
        // The share is captured by value because this inner function runs long after the outer one
        // has returned. Only the pointer is copied, so callers must pass text that lives on, such
        // as a string literal.
        return [share](ManagerFixture& f) { ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S(share), S("f.c")), 0); };
    };
    const auto linkedOfBase = [](ManagerFixture& f) { return Linked(f, "X/data"); };
    const Case cases[] = {
        {"a consistent share", link("/A/data"), "/A/data", "f.c", 0, "/X/data", 0, linkedOfBase, "/A/data"},
        {"an empty name", link("/A/data"), "/A/data", "", 0, "/X/data?", 0, linkedOfBase, "/A/data"},
        {"a data file of its own", [](ManagerFixture& f) {
             ASSERT_EQ(f.Save("/B/data", "f.c", "1.0", "own\n", -1), 0);
             WriteAll(f.dir.Path("B/data/f.c.link"), "/X/data");
         },
         "/B/data", "f.c", -4, "/X/data?", -4, linkedOfBase, "<none>"},
        {"neither a data file nor a link", [](ManagerFixture&) {}, "/C/data", "f.c", -1, "/X/data?", 0,
         [](ManagerFixture& f) { return f.File("C/data/f.c.link") + " " + Linked(f, "X/data"); }, "/X/data /C/data"},
        {"a base without its list", [](ManagerFixture& f) {
             // Linking creates both halves, the share's ".link" and the base's ".linked". Deleting
             // the second leaves a share whose base does not know it, and the repair must rebuild
             // the list from this one share.
             ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/A/data"), S("f.c")), 0);
             ::chmod(f.dir.Path("X/data/f.c.linked").c_str(), 0700);
             ::unlink(f.dir.Path("X/data/f.c.linked").c_str());
         },
         "/A/data", "f.c", -2, "/X/data", 0, linkedOfBase, "/A/data"},
        {"a base whose list lacks the share", [](ManagerFixture& f) {
             for (const char* share : {"/A/data", "/D/data"})
                 ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S(share), S("f.c")), 0);
             // Both shares keep their ".link", but the list is rewritten to name only /A/data. The
             // repair has to add /D/data behind the existing entry rather than replace the list.
             CKRStringList only;
             only.AddStringToList("/A/data");
             ASSERT_EQ(f.manager->writeArchiveLinkedFile(S(f.dir.Path("X/data/f.c.linked")), only), 0);
         },
         "/D/data", "f.c", -3, "/X/data", 0, linkedOfBase, "/A/data,/D/data"},
        // A damaged first byte: the text names no directory, so the link
        // counts as absent and the repair writes it again.
        {"a link whose text names no directory", [](ManagerFixture& f) {
             ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/C/data"), S("f.c")), 0);
             // The base's list already names /C/data from the call above. The expected text holds
             // it once, so rewriting the link must not add a second entry.
             WriteAll(f.dir.Path("C/data/f.c.link"), "+X/data");
         },
         "/C/data", "f.c", -1, "/X/data?", 0,
         [](ManagerFixture& f) { return f.File("C/data/f.c.link") + " " + Linked(f, "X/data"); }, "/X/data /C/data"},
        {"a link leading outside the mainline", [](ManagerFixture& f) { WriteAll(f.dir.Path("E/data/f.c.link"), "/../../x"); },
         "/E/data", "f.c", -6, "/X/data?", -6, linkedOfBase, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh archive, so what one case damages or repairs cannot reach the
        // next.
        ManagerFixture f;
        Base(f);
        MakeFolders(f, {"A", "B", "C"});
        c.prepare(f);
        // "?" marks the base the caller expects, which the check leaves.
        const std::string expectedBase(c.baseAfter, strcspn(c.baseAfter, "?"));
        const auto before = Manifest(f.dir);
        // The base is passed in and may be changed by the call. It is therefore set again before
        // the repair, which must not start from whatever the analysis left in it.
        CKRString base("/X/data");
        EXPECT_EQ(f.manager->analyzeArchiveLinkFile(S(c.share), S(c.name), kAnalyze, base), c.result);
        EXPECT_EQ(Str(base), expectedBase);
        EXPECT_EQ(Manifest(f.dir), before);

        base = "/X/data";
        EXPECT_EQ(f.manager->analyzeArchiveLinkFile(S(c.share), S(c.name), kRepair, base), c.result);
        EXPECT_EQ(c.repaired(f), c.expected);
        // The state right after the first repair is the reference for the last two calls: neither
        // another analysis nor another repair may change a byte of it.
        const auto repaired = Manifest(f.dir);
        EXPECT_EQ(f.manager->analyzeArchiveLinkFile(S(c.share), S(c.name), kAnalyze, base), c.afterRepair);
        EXPECT_EQ(f.manager->analyzeArchiveLinkFile(S(c.share), S(c.name), kRepair, base), c.afterRepair);
        EXPECT_EQ(Manifest(f.dir), repaired);
    }
}

TEST(ArchiveAnalysis, BaseSide)
{
    ManagerFixture f;
    Base(f);
    MakeFolders(f, {"A", "B", "C", "E", "Z"});
    ASSERT_EQ(f.manager->createArchiveLinkFiles(S("/X/data"), S("/A/data"), S("f.c")), 0);
    WriteAll(f.dir.Path("E/data/f.c.link"), "+X/data");  // damaged: names no directory
    ASSERT_EQ(f.Save("/Y/data", "f.c", "1.0", "other base\n", -1), 0);
    WriteAll(f.dir.Path("C/data/f.c.link"), "/Y/data");           // a share of another base
    ASSERT_EQ(f.Save("/D/data", "f.c", "1.0", "own\n", -1), 0);     // a file of its own
    ::rmdir(f.dir.Path("Q/data").c_str());
    ::rmdir(f.dir.Path("Q").c_str());                               // gone
    CKRStringList entries;
    // Apart from /A/data, each entry stands for one kind of damage: /B/data has no link, /Q/data
    // is gone, /C/data links to /Y/data, /D/data has its own data file, /../../x leads outside,
    // and the link in /E/data is unreadable.
    for (const char* entry : {"/A/data", "/B/data", "/Q/data", "/C/data", "/D/data", "/../../x", "/E/data"})
        entries.AddStringToList(entry);
    // Replaces the list that linking /A/data created above, so it must come after that call.
    ASSERT_EQ(f.manager->writeArchiveLinkedFile(S(f.dir.Path("X/data/f.c.linked")), entries), 0);

    // One call in a sequence on the same archive. The order of the rows matters: the third and
    // fourth see the list as the second, the repair, left it.
    struct Run
    {
        Mode mode;
        int result;
        const char* valid;
        // The reported lists come out in reverse of the order in the file: /B/data is listed
        // before /E/data but reported after it. The list that is written back keeps the file's
        // order.
        const char* missing;
        const char* invalid;
        const char* listAfter;
    };
    // A share that lost its ".link", or whose ".link" counts as absent, is
    // kept listed.
    const Run runs[] = {
        {kAnalyze, -2, "/A/data", "/E/data,/B/data", "/../../x,/D/data,/C/data,/Q/data",
         "/A/data,/B/data,/Q/data,/C/data,/D/data,/../../x,/E/data"},
        {kRepair, -2, "/A/data", "/E/data,/B/data", "/../../x,/D/data,/C/data,/Q/data", "/A/data,/B/data,/E/data"},
        // The shares that lost their ".link" are still reported, nothing more.
        {kAnalyze, -2, "/A/data", "/E/data,/B/data", "", "/A/data,/B/data,/E/data"},
        {kRepair, -2, "/A/data", "/E/data,/B/data", "", "/A/data,/B/data,/E/data"},
    };
    for (const Run& run : runs) {
        const auto before = Manifest(f.dir);
        CKRStringList valid, missing, invalid;
        EXPECT_EQ(f.manager->analyzeArchiveLinkedFiles(S("/X/data"), S("f.c"), run.mode, valid, missing, invalid),
                  run.result);
        EXPECT_EQ(Joined(valid), run.valid);
        EXPECT_EQ(Joined(missing), run.missing);
        EXPECT_EQ(Joined(invalid), run.invalid);
        EXPECT_EQ(Linked(f, "X/data"), run.listAfter);
        // Only the repair that finds invalid entries may write. Analysis, and a repair with
        // nothing to drop, must leave each byte as it was, even though both still return -2 for
        // the missing links.
        if (run.mode == kAnalyze || *run.invalid == '\0') {
            EXPECT_EQ(Manifest(f.dir), before);
        }
    }

    // A list left empty by the repair goes; an empty name and a base
    // without a list.
    CKRStringList gone;
    gone.AddStringToList("/Q/data");
    ASSERT_EQ(f.manager->writeArchiveLinkedFile(S(f.dir.Path("Z/data/f.c.linked")), gone), 0);
    CKRStringList valid, missing, invalid;
    // The three calls build on each other: the first drops the only entry and with it the file, so
    // the second finds no list and returns -1. An empty name returns 0 even though /X/data still
    // has shares without a link.
    EXPECT_EQ(f.manager->analyzeArchiveLinkedFiles(S("/Z/data"), S("f.c"), kRepair, valid, missing, invalid), -2);
    EXPECT_FALSE(f.Has("Z/data/f.c.linked"));
    EXPECT_EQ(f.manager->analyzeArchiveLinkedFiles(S("/Z/data"), S("f.c"), kRepair, valid, missing, invalid), -1);
    EXPECT_EQ(f.manager->analyzeArchiveLinkedFiles(S("/X/data"), S(""), kRepair, valid, missing, invalid), 0);
}

TEST(ArchiveAnalysis, DeltaSizeRepair)
{
    ManagerFixture f;
    std::string base;
    for (int i = 0; i < 200; ++i)
        base += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", base, -1), 0);
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", base + "tail\n"), 0);
    const auto stored = f.Header("/A/data", "f.c", "1.1");
    ASSERT_NE(stored, nullptr);
    // The size is noted before any damage and is the reference for both headers after the repair.
    const std::string measured = std::to_string(stored->m_deltaSize);
    // The damage below writes 0 as the size, so a true size of 0 would make it invisible and the
    // test would prove nothing.
    ASSERT_NE(stored->m_deltaSize, 0u);
    EXPECT_EQ(DataDeltaSize(f, "A/data/f.c", "1.1"), measured + "/" + measured);

    // Both headers lose the size: the retrieval finds no bytes with the CRC.
    SetHeaderValue(f, "A/data/f.c", "Delta Size:  ", "0");
    SetHeaderValue(f, "A/data/f.c.info", "Delta Size:  ", "0");
    int status = 0;
    // The content is ignored; only the failing status matters. The repair call takes no arguments,
    // so the failing retrieval is placed directly before it, here and in the second half.
    f.Get("/A/data", "f.c", "1.1", &status);
    EXPECT_EQ(status, -9408);
    EXPECT_EQ(f.manager->attemptBAD_DELTA_CRCfix(), 0);
    EXPECT_EQ(DataDeltaSize(f, "A/data/f.c", "1.1"), measured + "/" + measured);
    EXPECT_EQ(f.Header("/A/data", "f.c", "1.1")->m_deltaSize, stored->m_deltaSize);
    struct stat mode {};
    ASSERT_EQ(::stat(f.dir.Path("A/data/f.c.info").c_str(), &mode), 0);
    // The repair has to rewrite the info file, and it must be back to read-only for its owner
    // afterwards.
    EXPECT_EQ(mode.st_mode & 0777, 0400u);
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.1", &status), base + "tail\n");
    EXPECT_EQ(status, 0);
    // Nothing is left to repair.
    const auto repaired = Manifest(f.dir);
    EXPECT_EQ(f.manager->attemptBAD_DELTA_CRCfix(), -1);
    EXPECT_EQ(Manifest(f.dir), repaired);

    // A recorded CRC the stored bytes do not have: nothing is written.
    SetHeaderValue(f, "A/data/f.c", "Delta Size:  ", "0");
    SetHeaderValue(f, "A/data/f.c.info", "Delta Size:  ", "0");
    // With the CRC wrong in both headers, no size can make the stored bytes match it. The repair
    // must then give up with -1 instead of recording a guess.
    SetHeaderValue(f, "A/data/f.c", "Delta CRC:  ", "12345");
    SetHeaderValue(f, "A/data/f.c.info", "Delta CRC:  ", "12345");
    f.Get("/A/data", "f.c", "1.1", &status);
    EXPECT_EQ(status, -9408);
    const auto damaged = Manifest(f.dir);
    EXPECT_EQ(f.manager->attemptBAD_DELTA_CRCfix(), -1);
    EXPECT_EQ(Manifest(f.dir), damaged);
}

TEST(ArchiveAnalysis, OrphanedRecordIsHiddenWhereTheListingFoundIt)
{
    ManagerFixture f;
    // The first revision, stored whole and uncompressed, holds the very
    // text the orphan's record begins with.
    const std::string lookalike = "/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  1.2\n";
    const std::string first = "before\n" + lookalike + "after\n";
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", first, -1), 0);
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", first + "second\n"), 0);
    // Taken while the newest revision is 1.1. Putting it back after 1.2 has been saved removes 1.2
    // from the info file but leaves its record in the data file, which is what makes it an orphan.
    const std::string info = f.File("A/data/f.c.info");
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.1", first + "third\n"), 0);
    ::chmod(f.dir.Path("A/data/f.c.info").c_str(), 0600);
    WriteAll(f.dir.Path("A/data/f.c.info"), info);  // 1.2 is in the data file only
    ::chmod(f.dir.Path("A/data/f.c.info").c_str(), 0400);
    const std::string data = f.File("A/data/f.c");
    // Makes sure the text really occurs twice: first inside the content of 1.0, last as the start
    // of the orphan's record. A search that stopped at the first match would damage the content of
    // 1.0.
    ASSERT_NE(data.find(lookalike), data.rfind(lookalike));

    // 1.1 is in both files, so it is no orphan and is refused even when the last argument allows
    // writing. With false, as in the next call, an orphan is only reported, by 0.
    EXPECT_EQ(f.manager->removeOrphanedDeltaFileRevision(S("/A/data"), S("f.c"), S("1.1"), true), -1);
    const auto before = Manifest(f.dir);
    EXPECT_EQ(f.manager->removeOrphanedDeltaFileRevision(S("/A/data"), S("f.c"), S("1.2"), false), 0);
    EXPECT_EQ(Manifest(f.dir), before);

    EXPECT_EQ(f.manager->removeOrphanedDeltaFileRevision(S("/A/data"), S("f.c"), S("1.2"), true), 0);
    const std::string hidden = f.File("A/data/f.c");
    // The record is overwritten in place, not cut out, so the records around it keep their
    // positions.
    ASSERT_EQ(hidden.size(), data.size());
    const size_t record = data.rfind(lookalike);
    std::string expected = data;
    // The marker line with its newline is 27 characters long, and 6 more lead into "Current
    // Version". The three characters "t V" become "XXX", giving "CurrenXXXersion:  1.2", so the
    // key is no longer found while the number stays.
    expected.replace(record + 27 + 6, 3, "XXX");
    EXPECT_EQ(hidden, expected);
    EXPECT_EQ(Joined(*f.manager->getAvailableVersionsFromDataFile(S("/A/data"), S("f.c"))), "1.0,1.1");
    // 1.0 still contains the lookalike text unchanged, and 1.1 still decodes, so hiding the orphan
    // touched neither.
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.0"), first);
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.1"), first + "second\n");

    // Nothing is left to find or hide: no orphan any more.
    const auto repaired = Manifest(f.dir);
    EXPECT_EQ(f.manager->removeOrphanedDeltaFileRevision(S("/A/data"), S("f.c"), S("1.2"), false), -1);
    EXPECT_EQ(f.manager->removeOrphanedDeltaFileRevision(S("/A/data"), S("f.c"), S("1.2"), true), -1);
    EXPECT_EQ(Manifest(f.dir), repaired);
    // A revision neither file holds is no orphan either.
    EXPECT_EQ(f.manager->removeOrphanedDeltaFileRevision(S("/A/data"), S("f.c"), S("1.9"), false), -1);
}

TEST(ArchiveAnalysis, Placeholders)
{
    ManagerFixture f;
    EXPECT_EQ(f.manager->recoverInfoFileEntryFromDeltaFile(S("/A/data"), S("f.c"), S("1.1"), S("7"), true), -1);

    // Stubs: "1.0" and each referenced version, saved from empty content.
    CKRStringList versions, repositoryVersions;
    for (const char* v : {"1.3", "1.5"})
        versions.AddStringToList(v);
    // The two lists are matched by position: 1.3 goes with 30 and 1.5 with 50. The second pair is
    // checked below.
    for (const char* v : {"30", "50"})
        repositoryVersions.AddStringToList(v);
    CKRString noContent = S(f.dir.Path("missing"));
    // The call returns -1 although the stubs are created, so the result says nothing about success
    // here. The listing that follows is the real check, and it includes 1.0, which was not asked
    // for.
    EXPECT_EQ(f.manager->createStubbedArchiveObjectForReferencedVersions(S("/A/data"), S("f.c"), versions,
                                                                          repositoryVersions, noContent),
              -1);
    CKRStringList listed;
    ASSERT_NE(f.manager->getAvailableVersions(S("/A/data"), S("f.c"), listed), nullptr);
    EXPECT_EQ(Joined(listed), "1.0,1.3,1.5");
    EXPECT_EQ(Str(f.Header("/A/data", "f.c", "1.5")->m_repoVersion), "50");
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.3"), "");
}

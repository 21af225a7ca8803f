// The archive data file analysis (options d and e) over archives saved by
// the archive object manager, in archive-data runs of the engine.
#include "ArchiveFixtures.h"

#include "KRFileFaults.h"
#include "ScopedTempDir.h"
#include "SCMArchiveObj.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace analyzer_test;

namespace {

class ArchiveData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A branch that names none of the files: every record is the
        // archive's own business.
        f.WriteBranchFile(*ArchiveDirFixture::BranchObject(0), "aaaaaaab.rpo");
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
    }

    FixedClockAndZone clock;
    ArchiveDirFixture f;
    CSCMAnalyzer engine;
};

// Replaces the first "from" after the header line of revision in the file
// of the archive directory by "to" (either may be empty), or appends "to"
// to the file when revision is empty.
void EditFile(ArchiveDirFixture& a, const std::string& file, const std::string& revision, const std::string& from,
              const std::string& to)
{
    const std::string path = a.Path("data/" + file);
    std::string bytes = ReadBytes(path);
    if (revision.empty()) {
        bytes += to;
    } else {
        const size_t header = bytes.find("Current Version:  " + revision + "\n");
        ASSERT_NE(header, std::string::npos);
        const size_t at = bytes.find(from, header);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, from.size(), to);
    }
    chmod(path.c_str(), 0600);
    WriteBytes(path, bytes);
}

// Writes text over the first bytes of the file of the archive directory.
void ReplaceAtStart(ArchiveDirFixture& a, const std::string& file, const std::string& text)
{
    const std::string path = a.Path("data/" + file);
    std::string bytes = ReadBytes(path);
    bytes.replace(0, text.size(), text);
    chmod(path.c_str(), 0600);
    WriteBytes(path, bytes);
}

}  // namespace

// Damage of one archived file, each as the run reports and counts it.
TEST_F(ArchiveData, FindingsOfOneFile)
{
    struct Case
    {
        const char* name;
        std::function<void(ArchiveDirFixture&)> damage;
        std::vector<std::string> lines;  // in this order, among the run's lines
        int problems;
        int unresolved;
    };
    const std::vector<Case> cases = {
        {"clean",
         [](ArchiveDirFixture&) {},
         {"Archived file: f.txt", "    1.0  -> 388 bytes - Tue Nov 14 2023 10:13 PM (1 labels) - OK",
          "    1.1  -> 412 bytes - Tue Nov 14 2023 10:13 PM - OK",
          "    1.2  -> 449 bytes - Tue Nov 14 2023 10:13 PM - OK", "** Finished: no problems were found **"},
         0,
         0},
        {"revision missing from the data file",
         [](ArchiveDirFixture& a) {
             // The last record (1.2) cut off the data file.
             const std::string data = ReadBytes(a.Path("data/f.txt"));
             const size_t header = data.rfind("/*/*/*/*/*/DH 1", data.rfind("Current Version:  1.2\n"));
             ASSERT_NE(header, std::string::npos);
             chmod(a.Path("data/f.txt").c_str(), 0600);
             WriteBytes(a.Path("data/f.txt"), data.substr(0, header));
         },
         {"  *** Problem: aaaaaaab/data/f.txt .info has 3 internal versions and delta file has 2 versions ***",
          "    1.2  -> Missing revision in delta file!", "1 problems found."},
         1,
         1},
        {"bad delta CRC",
         [](ArchiveDirFixture& a) { a.FlipBitInStoredBytes("f.txt", "1.1"); },
         // 1.2 is stored against 1.0, not against the damaged delta. No
         // repair mends a flipped bit: the analysis says what to restore.
         {"    1.0  -> 388 bytes - Tue Nov 14 2023 10:13 PM (1 labels) - OK",
          "    1.1  -> Archive Error: -9408  -> A repair cannot mend it: restore aaaaaaab/data/f.txt from a backup.",
          "    1.2  -> 449 bytes - Tue Nov 14 2023 10:13 PM - OK", "1 problems found."},
         1,
         1},
        // Header lines that do not parse as their fields, where every
        // revision still rebuilds: the parser would take the digits a line
        // begins with and pass over what it does not know.
        {"header lines garbled into one another, a stray partial block after them",
         [](ArchiveDirFixture& a) {
             EditFile(a, "f.txt.info", "1.1", "\nDelta F", "");
             EditFile(a, "f.txt.info", "", "", "/*/*/*/*/*/DH 1/*/*/*/*/*/\nCur");
         },
         {"  *** Problem: aaaaaaab/data/f.txt .info, revision 1.1: a header line does not parse as its field "
          "(\"Delta CRC:  2013342271lags:  0\" at byte 900), and 1 more places; the file needs to be restored "
          "from a backup ***",
          "    1.1  -> 412 bytes - Tue Nov 14 2023 10:13 PM - OK", "1 problems found."},
         1,
         1},
        {"a date of the .info that is not a number",
         [](ArchiveDirFixture& a) { EditFile(a, "f.txt.info", "1.2", "Client Date:  6", "Client Date:  b"); },
         {"  *** Problem: aaaaaaab/data/f.txt .info, revision 1.2: a header line does not parse as its field "
          "(\"Client Date:  b3867219203.000000\" at byte 1248); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"a file type of the .info that is no type",
         [](ArchiveDirFixture& a) { EditFile(a, "f.txt.info", "1.0", "ASCII", "ASCXI"); },
         {"  *** Problem: aaaaaaab/data/f.txt .info, revision 1.0: a header line does not parse as its field "
          "(\"File Type:  ASCXI\" at byte 349); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"a line of the .info that no key begins",
         [](ArchiveDirFixture& a) { EditFile(a, "f.txt.info", "1.2", "Parent Version", "Parent Versiom"); },
         {"  *** Problem: aaaaaaab/data/f.txt .info, revision 1.2: a header line does not parse as its field "
          "(\"Parent Versiom:  1.0\" at byte 1148); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"a field of the .info given twice, the two values disagreeing",
         [](ArchiveDirFixture& a) { EditFile(a, "f.txt.info", "1.1", "File CRC:  ", "File CRC:  1\nFile CRC:  "); },
         {"  *** Problem: aaaaaaab/data/f.txt .info, revision 1.1: a header line gives a field a second time "
          "(\"File CRC:  4223339402\" at byte 836); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"a stray block of the .info",
         [](ArchiveDirFixture& a) { EditFile(a, "f.txt.info", "", "", "/*/*/*/*/*/DH 1/*/*/*/*/*/\n"); },
         {"  *** Problem: aaaaaaab/data/f.txt .info: bytes that belong to no revision header "
          "(\"/*/*/*/*/*/DH 1/*/*/*/*/*/\" at byte 1594); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"an action line of a data file record that is not a number",
         [](ArchiveDirFixture& a) { EditFile(a, "f.txt", "1.1", "Action::  ", "Action::  x"); },
         {"  *** Problem: aaaaaaab/data/f.txt data file, revision 1.1: a header line does not parse as its field "
          "(\"Action::  x0\" at byte 1089); the file needs to be restored from a backup ***",
          "    1.1  -> 412 bytes - Tue Nov 14 2023 10:13 PM - OK", "1 problems found."},
         1,
         1},
        // The lines a data file holds outside its record headers: the
        // closing block of each record and the preamble.
        {"the revision line of a data file record's closing block garbled",
         [](ArchiveDirFixture& a) {
             EditFile(a, "f.txt", "1.1", "#\nCurrent Version:  1.1\n", "#\nCurrent Versiom:  1.1\n");
         },
         {"  *** Problem: aaaaaaab/data/f.txt data file, revision 1.1: a line of its closing block does not parse as "
          "its field (\"Current Versiom:  1.1\" at byte 1305); the file needs to be restored from a backup ***",
          "    1.1  -> 412 bytes - Tue Nov 14 2023 10:13 PM - OK", "1 problems found."},
         1,
         1},
        {"a data file record's closing block naming another revision",
         [](ArchiveDirFixture& a) {
             EditFile(a, "f.txt", "1.2", "#\nCurrent Version:  1.2\n", "#\nCurrent Version:  1.7\n");
         },
         {"  *** Problem: aaaaaaab/data/f.txt data file, revision 1.2: a line of its closing block does not parse as "
          "its field (\"Current Version:  1.7\" at byte 1838); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"the key of the data file's format version line garbled",
         [](ArchiveDirFixture& a) { ReplaceAtStart(a, "f.txt", "SCM Versiom"); },
         {"  *** Problem: aaaaaaab/data/f.txt data file: a line before its first record does not parse as its field "
          "(\"SCM Versiom:  0.4\" at byte 0); the file needs to be restored from a backup ***",
          "    1.0  -> 388 bytes - Tue Nov 14 2023 10:13 PM (1 labels) - OK", "1 problems found."},
         1,
         1},
        {"the .info's format version garbled",
         [](ArchiveDirFixture& a) { ReplaceAtStart(a, "f.txt.info", "SCM Version:  7"); },
         {"  *** Problem: aaaaaaab/data/f.txt .info: bytes that belong to no revision header "
          "(\"SCM Version:  7.4\" at byte 0); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"a label of the .info that is not valid text",
         [](ArchiveDirFixture& a) { EditFile(a, "f.txt.info", "1.0", "Labels:  first", "Labels:  fi\xFFst"); },
         {"  *** Problem: aaaaaaab/data/f.txt .info, revision 1.0: a header line does not parse as its field "
          "(\"Labels:  fi\\xFFst\" at byte 449); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
        {"the data file's format version garbled",
         [](ArchiveDirFixture& a) { ReplaceAtStart(a, "f.txt", "SCM Version:  0.5"); },
         {"  *** Problem: aaaaaaab/data/f.txt data file: a line before its first record does not parse as its field "
          "(\"SCM Version:  0.5\" at byte 0); the file needs to be restored from a backup ***",
          "1 problems found."},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveDirFixture a;
        WriteBytes(a.Path("aaaaaaab.rpo"), "x");
        a.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1), TextRevision(2)});
        a.Label("f.txt", "1.0", "first");
        c.damage(a);
        CSCMAnalyzer run;
        run.m_bAnalyzeArchiveDeltaFiles = true;
        run.m_bExtractAllRevisions = true;
        const int result = a.Run(run, a.archive, false);
        size_t at = 0;
        for (const std::string& line : c.lines) {
            bool found = false;
            for (; at < g_collected.lines.size() && !found; ++at)
                found = g_collected.lines[at] == line;
            EXPECT_TRUE(found) << "missing or out of order: " << line << "\n" << AllLines();
        }
        EXPECT_EQ(run.m_nArchiveFileProblems, c.problems);
        EXPECT_EQ(run.m_nUnresolvedProblems, c.unresolved);
        EXPECT_EQ(result, c.problems > 0 ? -1 : 0);
    }
}

// A data file holding revisions the ".info" does not list: each is named,
// and counted unless its name holds ".."; a repair hides the counted one,
// and every revision the ".info" lists still rebuilds.
TEST_F(ArchiveData, RevisionsOnlyInTheDataFile)
{
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    f.SaveRevisions("g.txt", {TextRevision(0)});  // a second file, clean
    f.SaveUnlisted("f.txt", "1.1", {TextRevision(2), TextRevision(3)});
    // The fourth record's name gets "..": an internal copy, not a problem.
    std::string data = ReadBytes(f.Path("data/f.txt"));
    for (size_t at; (at = data.find("Current Version:  1.3\n")) != std::string::npos;)
        data.replace(at, 22, "Current Version:  1..3\n");
    chmod(f.Path("data/f.txt").c_str(), 0600);
    WriteBytes(f.Path("data/f.txt"), data);

    engine.m_bExtractAllRevisions = false;
    EXPECT_EQ(f.Run(engine, f.archive, false), -1);
    EXPECT_TRUE(HasLine("      Inconsistency: aaaaaaab/data/f.txt delta file has internal versions not referenced in .info"))
        << AllLines();
    EXPECT_TRUE(HasLine("     1.2  -> Revision not referenced in .info file!")) << AllLines();
    EXPECT_TRUE(HasLine("     1..3  -> Revision not referenced in .info file!")) << AllLines();
    EXPECT_EQ(engine.m_nArchiveFileProblems, 1);
    EXPECT_EQ(engine.m_nUnresolvedProblems, 0);  // a repair mends it

    EXPECT_EQ(f.Run(engine, f.archive, true), 0) << AllLines();
    EXPECT_TRUE(HasLine("     1.2  -> Revision not referenced in .info file!  -> Fixed.")) << AllLines();
    EXPECT_EQ(engine.m_nUnresolvedProblems, 0);
    EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0", "1.1", "1..3"}));
    ScratchDir out;
    for (int revision : {0, 1}) {
        const std::string path = out / "rebuilt";
        ASSERT_EQ(f.manager->getFileVersion(S("/aaaaaaab/data"), S("f.txt"), S("1." + std::to_string(revision)),
                                            S(path)),
                  0);
        EXPECT_EQ(ReadBytes(path), TextRevision(revision));
    }
    EXPECT_EQ(f.Run(engine, f.archive, true), 0) << AllLines();
    EXPECT_FALSE(HasLine("     1.2  -> Revision not referenced in .info file!")) << AllLines();
}

// Records the .info does not list but a branch names (or may name, when a
// branch object file cannot be read) are revisions the .info has lost, not
// leftovers of an interrupted removal: a repair keeps them.
TEST_F(ArchiveData, RecordsABranchNamesAreNeverHidden)
{
    const std::string kept = "  -> A branch names it, so it is kept: the .info file needs to be restored from a backup.";
    struct Case
    {
        const char* name;
        std::function<void(ArchiveDirFixture&, CRepositoryObj&)> fill;
        bool crossCheck;
        std::map<std::string, std::string> lines;  // revision -> what its line ends with
        std::vector<std::string> after;            // the data file's revisions after the repair
    };
    const std::vector<Case> cases = {
        {"named as internal versions",
         [](ArchiveDirFixture&, CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.0", "1.1", "1.2", "1.3"}); },
         false, {{"1.2", kept}, {"1.3", kept}}, {"1.0", "1.1", "1.2", "1.3"}},
        {"named as internal versions, with the check of the branch files",
         [](ArchiveDirFixture&, CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.0", "1.1", "1.2", "1.3"}); },
         true,
         {{"1.2", "  -> A branch names it: the check of the branch files decides."},
          {"1.3", "  -> A branch names it: the check of the branch files decides."}},
         {"1.0", "1.1", "1.2", "1.3"}},
        {"1.2 named only as an alternate version",
         [](ArchiveDirFixture&, CRepositoryObj& o) {
             ArchiveDirFixture::AddFile(o, "f.txt", {"1.0", "1.1"})->m_versions.FetchSCMVersionInfoAt(2)->m_altVersion =
                 "1.2";
         },
         false, {{"1.2", kept}, {"1.3", "  -> Fixed."}}, {"1.0", "1.1", "1.2"}},
        {"another branch object file cannot be read",
         [](ArchiveDirFixture& f, CRepositoryObj&) { WriteBytes(f.Path("aaaaaaab_1.rpo"), "damaged"); },
         false, {{"1.2", kept}, {"1.3", kept}}, {"1.0", "1.1", "1.2", "1.3"}},
        // An object file a repair set aside counts for what it names, and
        // one that cannot be read may name anything.
        {"named only in an object file a repair set aside",
         [](ArchiveDirFixture& f, CRepositoryObj&) {
             auto dev = ArchiveDirFixture::BranchObject(1);
             ArchiveDirFixture::AddFile(*dev, "f.txt", {"1.0", "1.1", "1.2"});
             f.WriteBranchFile(*dev, "aaaaaaab_1.rpo");
             std::filesystem::rename(f.Path("aaaaaaab_1.rpo"), f.Path("aaaaaaab_1.rpo.bad"));
         },
         false, {{"1.2", kept}, {"1.3", "  -> Fixed."}}, {"1.0", "1.1", "1.2"}},
        {"an object file a repair set aside cannot be read",
         [](ArchiveDirFixture& f, CRepositoryObj&) { WriteBytes(f.Path("aaaaaaab_1.rpo.bad"), "damaged"); },
         false, {{"1.2", kept}, {"1.3", kept}}, {"1.0", "1.1", "1.2", "1.3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveDirFixture fixture;
        fixture.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
        fixture.SaveUnlisted("f.txt", "1.1", {TextRevision(2), TextRevision(3)});
        auto branch = ArchiveDirFixture::BranchObject(0);
        c.fill(fixture, *branch);
        fixture.WriteBranchFile(*branch, "aaaaaaab.rpo");

        CSCMAnalyzer run;
        run.m_bAnalyzeArchiveDeltaFiles = true;
        run.m_bCrossCheckArchiveFiles = c.crossCheck;
        fixture.Run(run, fixture.archive, true);
        EXPECT_GT(run.m_nUnresolvedProblems + run.m_nUnresolvedArchiveProblems, 0) << AllLines();
        for (const auto& [revision, end] : c.lines)
            EXPECT_TRUE(HasLine("     " + revision + "  -> Revision not referenced in .info file!" + end))
                << revision << "\n" << AllLines();
        EXPECT_EQ(fixture.DataRevisions("f.txt"), c.after) << AllLines();
    }
}

// A hidden record is still a record: hidden last in its data file, it is
// not taken for bytes after the last record by the next run.
TEST_F(ArchiveData, ARecordHiddenLastIsNoBytesAfterTheLastRecord)
{
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    f.SaveUnlisted("f.txt", "1.1", {TextRevision(2)});
    engine.m_bExtractAllRevisions = false;

    EXPECT_EQ(f.Run(engine, f.archive, true), 0) << AllLines();
    EXPECT_TRUE(HasLine("     1.2  -> Revision not referenced in .info file!  -> Fixed.")) << AllLines();
    const std::string hidden = ReadBytes(f.Path("data/f.txt"));
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "analyze");
        EXPECT_EQ(f.Run(engine, f.archive, repair), 0) << AllLines();
        EXPECT_EQ(engine.m_nArchiveFileProblems, 0) << AllLines();
        EXPECT_EQ(ReadBytes(f.Path("data/f.txt")), hidden);
    }
}

// An ".info" that lists no revision at all is damaged: a repair hides no
// record on its word, so an analysis counts the records it does not list
// as problems a repair leaves, not as ones it mends.
TEST_F(ArchiveData, RecordsAnInfoFileListingNoRevisionLacksAreNotHidden)
{
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    const std::string info = f.Path("data/f.txt.info");
    chmod(info.c_str(), 0600);
    WriteBytes(info, "SCM Version:  0.4\n");
    const std::string data = ReadBytes(f.Path("data/f.txt"));
    engine.m_bExtractAllRevisions = false;
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "analyze");
        f.Run(engine, f.archive, repair);
        EXPECT_TRUE(HasLine("     1.0  -> Revision not referenced in .info file!")) << AllLines();
        EXPECT_TRUE(HasLine("     1.1  -> Revision not referenced in .info file!")) << AllLines();
        EXPECT_EQ(engine.m_nArchiveFileProblems, 2);
        EXPECT_EQ(engine.m_nUnresolvedProblems, 2);
        EXPECT_EQ(ReadBytes(f.Path("data/f.txt")), data);
    }
}

// Bytes after the last record that are not all zeros may be what is left
// of a record: a repair keeps them, and an analysis says so instead of
// asking for a repair that would not remove them.
TEST_F(ArchiveData, BytesAfterTheLastRecordThatAreNotZerosAreKept)
{
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    const std::string path = f.Path("data/f.txt");
    chmod(path.c_str(), 0600);
    const std::string data = ReadBytes(path) + "stray bytes";
    WriteBytes(path, data);
    engine.m_bExtractAllRevisions = false;
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "analyze");
        EXPECT_EQ(f.Run(engine, f.archive, repair), -1) << AllLines();
        EXPECT_TRUE(HasLine(std::string("  *** Problem: aaaaaaab/data/f.txt data file holds 11 bytes after its last "
                                        "record; ") +
                            (repair ? "they could not be removed" : "they are not all zeros, so a repair keeps them") +
                            " ***"))
            << AllLines();
        EXPECT_EQ(engine.m_nUnresolvedProblems, 1);
        EXPECT_EQ(ReadBytes(path), data);
    }
}

TEST_F(ArchiveData, MissingDataFolderIsMadeAndReportedEmpty)
{
    // As the mainline pass calls it: the folder is no archive data any more.
    std::filesystem::remove_all(f.Path("data"));
    engine.m_bVerboseReport = true;
    engine.m_pfnCallback = CollectCallback;
    g_collected = Collected();
    EXPECT_EQ(engine.AnalyzeArchiveDirDataFiles(S(f.archive)), 0);
    EXPECT_TRUE(std::filesystem::is_directory(f.Path("data")));
    EXPECT_TRUE(HasLine("No archive data files found.")) << AllLines();
}

// Progress goes in steps only above 25 files, one step before each file.
TEST_F(ArchiveData, ProgressStepsAboveTwentyFiveFiles)
{
    engine.m_bExtractAllRevisions = false;
    for (int n = 1; n <= 26; ++n) {
        f.SaveRevisions("f" + std::to_string(n), {TextRevision(n)});
        if (n < 25)
            continue;
        EXPECT_EQ(f.Run(engine, f.archive, false), 0);
        std::vector<std::pair<int, int>> expected;
        if (n == 26) {
            expected.emplace_back(1, 26);
            for (int step = 1; step <= 26; ++step)
                expected.emplace_back(step, -1);
        }
        EXPECT_EQ(g_collected.progressSteps, expected) << n;
    }
}

// With a selected data file only that file is examined, shares included.
TEST_F(ArchiveData, SelectedDataFileAlone)
{
    f.SaveRevisions("f.txt", {TextRevision(0)});
    f.SaveRevisions("g.txt", {TextRevision(0)});
    std::filesystem::create_directories(f.mainline + "/bbbbbbbb");  // the share's base is there
    WriteBytes(f.Path("data/h.txt.link"), "/bbbbbbbb");
    engine.m_bVerboseReport = true;
    engine.m_strSelectedDataFile = "g.txt";
    EXPECT_EQ(f.Run(engine, f.archive, false), 0);
    EXPECT_TRUE(HasLine("Archived file: g.txt")) << AllLines();
    EXPECT_EQ(AllLines().find("f.txt"), std::string::npos) << AllLines();
    EXPECT_EQ(AllLines().find("Shared file"), std::string::npos) << AllLines();

    engine.m_strSelectedDataFile.Empty();
    EXPECT_EQ(f.Run(engine, f.archive, false), 0);
    EXPECT_TRUE(HasLine("Shared file: h.txt - shared from -> /bbbbbbbb")) << AllLines();

    CKRStringList names;
    engine.m_strDBDirectory = f.archive.c_str();
    EXPECT_EQ(engine.GetListArchiveDirDataFiles(names), 0);
    EXPECT_EQ(names.GetCount(), 2u);
}

// The command line over archive data with -d -e: the findings on the
// console and exit code 1.
TEST(ArchiveDataProgram, FindingsEndWithExitCodeOne)
{
    ArchiveDirFixture f;
    WriteBytes(f.Path("aaaaaaab.rpo"), "x");
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1), TextRevision(2)});
    const std::string data = ReadBytes(f.Path("data/f.txt"));
    chmod(f.Path("data/f.txt").c_str(), 0600);
    WriteBytes(f.Path("data/f.txt"), data.substr(0, data.rfind("/*/*/*/*/*/DH 1", data.rfind("Current Version:  1.2\n"))));
    f.SaveRevisions("g.txt", {TextRevision(0), TextRevision(1)});
    f.FlipBitInStoredBytes("g.txt", "1.1");

    const ProgramRun run = RunProgram(QSCM_ANALYZER_PROGRAM, {"-de", "-oreport.log", f.archive}, f.dir.path());
    EXPECT_EQ(run.exitCode, 1);
    const std::string log = ReadBytes(f.dir / "report.log");
    for (const char* line :
         {"\r\n  *** Problem: aaaaaaab/data/f.txt .info has 3 internal versions and delta file has 2 versions ***\r\n",
          "\r\n    1.2  -> Missing revision in delta file!\r\n",
          "\r\n    1.1  -> Archive Error: -9408  -> A repair cannot mend it: restore aaaaaaab/data/g.txt from a "
          "backup.\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

// A hole of zeros (a sparse file, so that the test stays cheap) before a
// record pushes it, and every record after it, past 2 GiB: each revision
// still rebuilds, the bytes that belong to no record are named, and
// neither an analysis nor a repair calls the file clean.
TEST(ArchiveDataHoles, BytesBetweenRecordsAreNamedAndRecordsPastThemRead)
{
    constexpr uint64_t kHole = (uint64_t(5) << 30) / 2;  // 2.5 GiB
    FixedClockAndZone clock;
    for (const int record : {0, 1}) {
        SCOPED_TRACE(record == 0 ? "before the record the others are built on" : "before another record");
        ArchiveDirFixture a;
        WriteBytes(a.Path("aaaaaaab.rpo"), "x");
        a.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1), TextRevision(2)});
        const std::string path = a.Path("data/f.txt");
        const std::string bytes = ReadBytes(path);
        size_t at = bytes.find("/*/*/*/*/*/DH 1");
        if (record == 1)
            at = bytes.find("/*/*/*/*/*/DH 1", at + 1);
        ASSERT_NE(at, std::string::npos);
        chmod(path.c_str(), 0600);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), at), static_cast<ssize_t>(at));
        ASSERT_EQ(::lseek(fd, static_cast<off_t>(at + kHole), SEEK_SET), static_cast<off_t>(at + kHole));
        ASSERT_EQ(::write(fd, bytes.data() + at, bytes.size() - at), static_cast<ssize_t>(bytes.size() - at));
        ::close(fd);
        const std::string revision = record == 0 ? "1.0" : "1.1";
        const std::string problem = "  *** Problem: aaaaaaab/data/f.txt data file holds " + std::to_string(kHole) +
                                    " bytes before the record of revision " + revision +
                                    " that belong to no record (at byte " + std::to_string(at) +
                                    "); a repair does not remove them ***";
        for (const bool repair : {false, true}) {
            CSCMAnalyzer run;
            run.m_bAnalyzeArchiveDeltaFiles = true;
            run.m_bExtractAllRevisions = true;
            EXPECT_EQ(a.Run(run, a.archive, repair), -1);
            EXPECT_TRUE(HasLine(problem)) << AllLines();
            for (const char* line : {"    1.0  -> 388 bytes - Tue Nov 14 2023 10:13 PM - OK",
                                     "    1.1  -> 412 bytes - Tue Nov 14 2023 10:13 PM - OK",
                                     "    1.2  -> 449 bytes - Tue Nov 14 2023 10:13 PM - OK"})
                EXPECT_TRUE(HasLine(line)) << line << "\n" << AllLines();
            EXPECT_EQ(run.m_nArchiveFileProblems, 1);
            EXPECT_EQ(run.m_nUnresolvedProblems, 1);
            EXPECT_STREQ(run.m_strLastSummary.GetSafeStringPtr(),
                         "\n** Finished: \n** There were 1 problems that could not be resolved **");
        }
        EXPECT_EQ(std::filesystem::file_size(path), bytes.size() + kHole);
    }
}

// A run over archive data with neither check chosen reads no file: on a
// damaged archive it says so and is never called clean, in the engine (as
// the window runs it) and on the command line without -d or -c.
TEST(ArchiveDataNoCheck, ARunThatCheckedNothingSaysSoAndIsNotClean)
{
    ArchiveDirFixture f;
    WriteBytes(f.Path("aaaaaaab.rpo"), "x");
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    f.FlipBitInStoredBytes("f.txt", "1.1");
    const std::string noCheck =
        "  No check was chosen (the data file check or the cross-check of the branch files): no archived file was "
        "checked.";
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "analyze");
        CSCMAnalyzer engine;
        EXPECT_EQ(f.Run(engine, f.archive, repair), -1);
        EXPECT_TRUE(HasLine(noCheck)) << AllLines();
        EXPECT_STREQ(engine.m_strLastSummary.GetSafeStringPtr(), "\n** Finished **") << AllLines();
    }
    // The command line names its two options.
    const ProgramRun run = RunProgram(QSCM_ANALYZER_PROGRAM, {"-o", "report.log", f.archive}, f.dir.path());
    EXPECT_EQ(run.exitCode, 1);
    const std::string log = ReadBytes(f.dir / "report.log");
    EXPECT_NE(log.find("  No check was chosen (-d, the data file check, or -c, the cross-check of the branch "
                       "files): no archived file was checked."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no problems were found"), std::string::npos) << log;
}

// A delta whose size both headers lost: analyze finds it and changes no
// byte, repair corrects it, the next analyze is clean and a second repair
// changes no byte.
TEST_F(ArchiveData, LostDeltaSizeIsRepaired)
{
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    for (const char* file : {"data/f.txt", "data/f.txt.info"})
        ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.Path(file)), S("1.1"), S("Delta Size:  "), S("0"),
                                                               false),
                  0);
    const auto manifest = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(f.archive))
            if (entry.is_regular_file())
                files[entry.path().string()] = ReadBytes(entry.path().string());
        return files;
    };
    const auto before = manifest();
    EXPECT_EQ(f.Run(engine, f.archive, false), -1);
    EXPECT_TRUE(HasLine("    1.1  -> Archive Error: -9408")) << AllLines();
    EXPECT_TRUE(manifest() == before);

    CSCMAnalyzer repair;
    repair.m_bAnalyzeArchiveDeltaFiles = true;
    repair.m_bExtractAllRevisions = true;
    EXPECT_EQ(f.Run(repair, f.archive, true), 0);
    EXPECT_TRUE(HasLine("    1.1  -> Archive Error: -9408  -> Fixed.")) << AllLines();
    EXPECT_TRUE(HasLine("1 problems fixed.")) << AllLines();
    EXPECT_TRUE(HasLine("** Finished: 1 problems were repaired **")) << AllLines();

    CSCMAnalyzer again;
    again.m_bAnalyzeArchiveDeltaFiles = true;
    again.m_bExtractAllRevisions = true;
    EXPECT_EQ(f.Run(again, f.archive, false), 0) << AllLines();
    const auto repaired = manifest();
    EXPECT_EQ(f.Run(again, f.archive, true), 0);
    EXPECT_TRUE(manifest() == repaired);
}

// What a crash left of a commit that removes 1.2 of f.txt: its journal
// written and no file yet in place, or its copies staged and no journal
// (the journal's temporary left or not: it is no staged file).
// Analyze reports it as a problem and changes no byte; a repair finishes
// the commit or drops the copies, and the next analyze is clean.
TEST(ArchiveDataCommits, ACommitACrashCutShortIsLeftToTheRepair)
{
    struct Case
    {
        const char* name;
        bool committed;
        bool journalTemporary;  // a crash cut the journal's write: its temporary is left
        const char* analyzed;
        const char* repaired;
        std::vector<std::string> revisions;  // of the data file after the repair
    };
    const std::vector<Case> cases = {
        {"journal written",
         true,
         false,
         "  aaaaaaab/data - a commit that a crash cut short has 2 files to put in place; it will be finished.",
         "  aaaaaaab/data - a commit that a crash cut short was finished (2 files put in place).",
         {"1.0", "1.1"}},
        {"no journal",
         false,
         false,
         "  aaaaaaab/data - 2 files that an uncommitted change staged will be removed.",
         "  aaaaaaab/data - 2 files that an uncommitted change staged were removed.",
         {"1.0", "1.1", "1.2"}},
        {"the journal's write cut short",
         false,
         true,
         "  aaaaaaab/data - 2 files that an uncommitted change staged will be removed.",
         "  aaaaaaab/data - 2 files that an uncommitted change staged were removed.",
         {"1.0", "1.1", "1.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedClockAndZone clock;
        ArchiveDirFixture f;
        WriteBytes(f.Path("aaaaaaab.rpo"), "a branch file makes it archive data");
        f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1), TextRevision(2)});
        const testsupport::ChildTemporaries temporaries;
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            temporaries.Take();
            CSCMArchiveObjMgrCommitSession session(S("compact"));
            if (f.manager->deleteRevision(S("/aaaaaaab/data"), S("f.txt"), S("1.2"), false, &session) != 0)
                _exit(1);
            if (c.committed) {
                // The journal is synced before the first link of the renames.
                CKRFileFaults::CrashAtNth(CKRFileFaults::Bit(CKRFileFaults::kLink), 1, f.archive);
                f.manager->commitSession(&session);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.committed ? CKRFileFaults::kCrashExitCode : 0));
        ASSERT_TRUE(std::filesystem::is_directory(f.Path("data/~pending")));
        if (c.journalTemporary)
            WriteBytes(f.Path("data/~pending/session~journal.~new"), "QSCMJNL2 half a journal");
        const auto manifest = [&] {
            std::map<std::string, std::string> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(f.mainline))
                files[entry.path().string()] = entry.is_regular_file() ? ReadBytes(entry.path().string()) : "<folder>";
            return files;
        };
        const auto before = manifest();

        CSCMAnalyzer analyze;
        analyze.m_bAnalyzeArchiveDeltaFiles = true;
        analyze.m_bExtractAllRevisions = true;
        EXPECT_EQ(f.Run(analyze, f.archive, false), -1);
        EXPECT_TRUE(HasLine(c.analyzed)) << AllLines();
        EXPECT_TRUE(HasLine("** Finished: 1 problems were found **")) << AllLines();
        EXPECT_TRUE(manifest() == before);

        CSCMAnalyzer repair;
        repair.m_bAnalyzeArchiveDeltaFiles = true;
        repair.m_bExtractAllRevisions = true;
        EXPECT_EQ(f.Run(repair, f.archive, true), 0) << AllLines();
        EXPECT_TRUE(HasLine(c.repaired)) << AllLines();
        EXPECT_FALSE(std::filesystem::exists(f.Path("data/~pending")));
        EXPECT_EQ(f.DataRevisions("f.txt"), c.revisions);

        CSCMAnalyzer again;
        again.m_bAnalyzeArchiveDeltaFiles = true;
        again.m_bExtractAllRevisions = true;
        EXPECT_EQ(f.Run(again, f.archive, false), 0) << AllLines();
    }
}

// What a crash left that holds nothing: an empty "~pending" (a crash after
// the session made it, before it staged a copy) is no problem and a repair
// removes it without a word. The temporaries of archive file rewrites a
// crash cut short (a share base's ".linked", a header edit of a data file)
// are named and removed; an archived file whose name looks like one is not.
TEST(ArchiveDataCommits, EmptyPendingFolderAndRewriteTemporaries)
{
    FixedClockAndZone clock;
    ArchiveDirFixture f;
    WriteBytes(f.Path("aaaaaaab.rpo"), "a branch file makes it archive data");
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    f.SaveRevisions("g.~abc123", {TextRevision(0)});
    const auto run = [&](bool repair) {
        CSCMAnalyzer engine;
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
        return f.Run(engine, f.archive, repair);
    };

    std::filesystem::create_directory(f.Path("data/~pending"));
    EXPECT_EQ(run(false), 0) << AllLines();
    EXPECT_FALSE(HasLine("  aaaaaaab/data - 0 files that an uncommitted change staged will be removed.")) << AllLines();
    EXPECT_TRUE(HasLine("** Finished: no problems were found **")) << AllLines();
    EXPECT_TRUE(std::filesystem::is_directory(f.Path("data/~pending")));
    EXPECT_EQ(run(true), 0) << AllLines();
    EXPECT_TRUE(HasLine("** Finished: no problems were found **")) << AllLines();
    EXPECT_FALSE(std::filesystem::exists(f.Path("data/~pending")));

    WriteBytes(f.Path("data/f.txt.linked.~Ab12Cd"), "half a list");
    WriteBytes(f.Path("data/f.txt.~zZ9x8y"), "half a data file");
    EXPECT_EQ(run(false), -1) << AllLines();
    EXPECT_TRUE(HasLine("  aaaaaaab/data - temporary files of interrupted archive file writes found.  2 files will be "
                        "removed."))
        << AllLines();
    EXPECT_TRUE(std::filesystem::exists(f.Path("data/f.txt.linked.~Ab12Cd")));
    EXPECT_EQ(run(true), 0) << AllLines();
    EXPECT_TRUE(HasLine("  aaaaaaab/data - temporary files of interrupted archive file writes found.  2 files were "
                        "removed."))
        << AllLines();
    EXPECT_FALSE(std::filesystem::exists(f.Path("data/f.txt.linked.~Ab12Cd")));
    EXPECT_FALSE(std::filesystem::exists(f.Path("data/f.txt.~zZ9x8y")));
    EXPECT_TRUE(std::filesystem::exists(f.Path("data/g.~abc123")));
    EXPECT_EQ(f.DataRevisions("g.~abc123"), std::vector<std::string>{"1.0"});
    EXPECT_EQ(run(false), 0) << AllLines();
}

// A lock that another process holds (one a run that died left, younger
// than the stale age): the archived file is reported as locked, never as
// damaged, in the data file analysis and the cross-check alike, and the
// run waits for that holder once, not once per request of the file.
TEST(ArchiveDataLocks, ALockHeldElsewhereIsWaitedForOnceAndNamed)
{
    FixedClockAndZone clock;
    ArchiveDirFixture f;
    f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
    auto branch = ArchiveDirFixture::BranchObject(0);
    ArchiveDirFixture::AddFile(*branch, "f.txt", {"1.0", "1.1"});
    f.WriteBranchFile(*branch, "aaaaaaab.rpo");
    const std::string lock =
        f.mainline + "/lockDir/" + CSCMArchiveObjMgr::ArchiveObjectLockName(S("/aaaaaaab/data"), S("f.txt")).GetSafeStringPtr();
    std::filesystem::create_directories(f.mainline + "/lockDir");
    WriteBytes(lock, "4711");

    constexpr unsigned int kRetries = 20;
    CSCMArchiveObjMgr::SetObjectLockWait(kRetries, 0);
    CSCMAnalyzer engine;
    engine.m_bAnalyzeArchiveDeltaFiles = true;
    engine.m_bExtractAllRevisions = true;
    engine.m_bCrossCheckArchiveFiles = true;
    const uint64_t opensBefore = CKRFileFaults::Count(CKRFileFaults::kOpenDescriptor);
    EXPECT_EQ(f.Run(engine, f.archive, false), -1);
    const uint64_t opens = CKRFileFaults::Count(CKRFileFaults::kOpenDescriptor) - opensBefore;
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);

    // One whole wait, then one try per request: far fewer than two waits.
    EXPECT_LT(opens, 2 * (kRetries + 1)) << AllLines();
    const std::string locked = "the archive file is locked by another process (lock file " + lock + ")";
    EXPECT_TRUE(HasLine("    Cannot read " + f.Path("data/f.txt.info") + ": " + locked)) << AllLines();
    EXPECT_TRUE(HasLine("    :f.txt - *** ERROR *** the .info file cannot be read (" + locked +
                        "): its versions were not checked."))
        << AllLines();
    EXPECT_EQ(AllLines().find("damaged"), std::string::npos) << AllLines();
    EXPECT_EQ(ReadBytes(lock), "4711");
}

// A work file the repair cannot remove is named with why and counted
// unresolved, not removed; the others go as before, and a later repair
// that can remove it settles the directory.
TEST_F(ArchiveData, AWorkFileTheRepairCannotRemoveIsUnresolved)
{
    f.SaveRevisions("f.txt", {TextRevision(0)});
    const std::string stuck = f.Path("data/f.txt.work");
    const std::string gone = f.Path("data/f.txt.info.work");
    WriteBytes(stuck, "an update's copy");
    WriteBytes(gone, "an update's copy");

    EXPECT_EQ(f.Run(engine, f.archive, false), -1);
    EXPECT_TRUE(HasLine("  aaaaaaab/data - 2 work files that interrupted rewrites left will be removed."))
        << AllLines();
    EXPECT_EQ(engine.m_nUnresolvedProblems, 0);
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kUnlink, EACCES, stuck);
        f.Run(engine, f.archive, true);
    }
    EXPECT_TRUE(HasLine("  aaaaaaab/data - 1 work files that interrupted rewrites left were removed.")) << AllLines();
    EXPECT_TRUE(HasLine("  *** Problem: aaaaaaab/data/f.txt.work - a work file that an interrupted rewrite left could "
                        "not be removed (Permission denied) ***"))
        << AllLines();
    EXPECT_TRUE(HasLine("** There were 1 problems that could not be resolved **")) << AllLines();
    EXPECT_EQ(engine.m_nUnresolvedProblems, 1);
    EXPECT_TRUE(std::filesystem::exists(stuck));
    EXPECT_FALSE(std::filesystem::exists(gone));

    EXPECT_EQ(f.Run(engine, f.archive, true), 0) << AllLines();
    EXPECT_TRUE(HasLine("  aaaaaaab/data - 1 work files that interrupted rewrites left were removed.")) << AllLines();
    EXPECT_EQ(engine.m_nUnresolvedProblems, 0);
    EXPECT_FALSE(std::filesystem::exists(stuck));
}

// The archive directory conflict repair of the mainline pass, on mainlines
// whose branch copies of Main/src use a stray archive directory: analyze
// reports the merge and changes nothing; a repair copies and appends, every
// version record of every branch still names the content it named, the
// old files stay as ".r~~", and the mainline is clean afterwards; shares
// refuse the merge; a failed save abandons it without touching a database
// file.
#include "ArchiveConflictFixture.h"

#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryCache.h"

#include <cerrno>
#include <cstring>
#include <functional>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif
#ifndef QSCM_MKFIXTURE_PROGRAM
#error "QSCM_MKFIXTURE_PROGRAM must name the built qscmmkfixture"
#endif

using namespace conflicttest;
using mainlinetest::Differences;
using mainlinetest::Manifest;
using mainlinetest::PassRun;
using mainlinetest::RunPass;

namespace {

namespace fs = std::filesystem;

std::string NeedToMerge(const std::string& mainline, const char* branch)
{
    return "\nNeed to merge archive files for repository \nMain/src \nin branch " + std::string(branch) + "\nfrom " +
           mainline + "/" + kStray + "/data \ninto " + mainline + "/" + kOwn + "/data";
}

// The files a database reader reads: everything but the archived files.
std::map<std::string, std::string> DatabaseFiles(const std::string& mainline)
{
    std::map<std::string, std::string> files = Manifest(mainline);
    for (auto entry = files.begin(); entry != files.end();)
        entry = entry->first.find("/data") != std::string::npos ? files.erase(entry) : std::next(entry);
    return files;
}

// The report log holds each text behind a CR LF, its own line feeds as CR LF.
bool LogHasText(const std::string& log, const std::string& text)
{
    std::string framed = "\r\n";
    for (char c : text)
        framed += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return log.find(framed + "\r\n") != std::string::npos;
}

TEST(ArchiveConflicts, AnalyzeReportsTheMergeAndChangesNothing)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "Main";
    ASSERT_EQ(RunProgram(QSCM_MKFIXTURE_PROGRAM, {"--archive-conflict", mainline}, scratch.path()).exitCode, 0);
    const auto before = Manifest(mainline);

    const ProgramRun run = RunProgram(QSCM_ANALYZER_PROGRAM, {"-q", "-oreport.log", mainline}, scratch.path());
    EXPECT_EQ(run.exitCode, 1);
    const std::string log = ReadBytes(scratch / "report.log");
    for (const std::string& text : {NeedToMerge(mainline, "Dev"), std::string("will move f.txt"),
                                    std::string("will assign new internal version numbers for g.txt"),
                                    std::string("Processing of archive directory conflicts finished.")})
        EXPECT_TRUE(LogHasText(log, text)) << text << "\n" << log;
    // Dev2 uses the same stray directory: merged along with Dev, no line of its own.
    EXPECT_EQ(log.find("in branch Dev2"), std::string::npos) << log;
    EXPECT_EQ(Differences(before, Manifest(mainline)), "");
}

TEST(ArchiveConflicts, RepairMergesAndEveryRecordKeepsItsContent)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const auto contents = RecordContents(mainline);
    ASSERT_EQ(contents.size(), 18u);  // base 3, Dev 5, Dev2 6, Rel 4, each naming content
    for (const auto& [key, content] : contents)
        ASSERT_EQ(content.find("<"), std::string::npos) << key << ": " << content;
    // What the fixture saved: the stray directory's g.txt has texts of its own.
    EXPECT_EQ(contents.at("1/g.txt/2"), fixture::ArchivedFileContent({"g.txt", 2, false, 1}, 1));
    EXPECT_EQ(contents.at("3/g.txt/4"), contents.at("1/g.txt/2"));

    const PassRun repair = RunPass(mainline, true);
    EXPECT_TRUE(repair.Has(NeedToMerge(mainline, "Dev"))) << repair.All();
    EXPECT_TRUE(repair.Has("moved f.txt")) << repair.All();
    EXPECT_TRUE(repair.Has("new internal version numbers for g.txt")) << repair.All();
    EXPECT_EQ(repair.result, 0) << repair.All();

    EXPECT_EQ(RecordContents(mainline), contents);
    const std::map<uint32_t, std::string> directories = StoredCopies(mainline).Directories();
    EXPECT_EQ(directories, (std::map<uint32_t, std::string>{{0, kOwn}, {1, kOwn}, {2, kOwn}, {3, kOwn}}));
    const std::string stray = mainline + "/" + kStray + "/";
    for (const char* kept : {"aaaaaaac_1.r~~", "aaaaaaac_1_event.r~~", "aaaaaaac_2.r~~", "data/f.txt", "data/g.txt"})
        EXPECT_TRUE(fs::exists(stray + kept)) << kept;
    for (const char* gone : {"aaaaaaac_1.rpo", "aaaaaaac_1_event.rpo", "aaaaaaac_2.rpo"})
        EXPECT_FALSE(fs::exists(stray + gone)) << gone;
    EXPECT_EQ(ReadBytes(mainline + "/" + kOwn + "/aaaaaaab_1_event.rpo"), ReadBytes(stray + "aaaaaaac_1_event.r~~"));

    const PassRun analyze = RunPass(mainline, false);
    EXPECT_EQ(analyze.summary, "\n** Finished: no problems were found **") << analyze.All();
    const auto repaired = Manifest(mainline);
    const PassRun again = RunPass(mainline, true);
    EXPECT_EQ(again.result, 0) << again.All();
    EXPECT_EQ(Differences(repaired, Manifest(mainline)), "");
}

// Backups an earlier merge left in the stray directory are never replaced:
// the old files get the next free numbered name, which the report names.
TEST(ArchiveConflicts, AMergeNeverReplacesTheBackupsOfAnEarlierOne)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string stray = mainline + "/" + kStray + "/";
    const std::map<std::string, std::string> earlier = {{"aaaaaaac_1.r~~", "earlier object backup"},
                                                        {"aaaaaaac_1.2.r~~", "second earlier object backup"},
                                                        {"aaaaaaac_1_event.r~~", "earlier history backup"}};
    for (const auto& [name, bytes] : earlier)
        WriteBytes(stray + name, bytes);
    const std::map<std::string, std::string> moved = {{"aaaaaaac_1.3.r~~", ReadBytes(stray + "aaaaaaac_1.rpo")},
                                                      {"aaaaaaac_1_event.2.r~~", ReadBytes(stray + "aaaaaaac_1_event.rpo")},
                                                      {"aaaaaaac_2.r~~", ReadBytes(stray + "aaaaaaac_2.rpo")}};

    const PassRun repair = RunPass(mainline, true);
    EXPECT_EQ(repair.result, 0) << repair.All();
    for (const auto& [name, bytes] : earlier)
        EXPECT_EQ(ReadBytes(stray + name), bytes) << name;
    for (const auto& [name, bytes] : moved)
        EXPECT_EQ(ReadBytes(stray + name), bytes) << name;
    for (const char* gone : {"aaaaaaac_1.rpo", "aaaaaaac_1_event.rpo", "aaaaaaac_2.rpo"})
        EXPECT_FALSE(fs::exists(stray + gone)) << gone;
    for (const char* stem : {"aaaaaaac_1", "aaaaaaac_1_event"}) {
        const std::string n = std::string(stem) == "aaaaaaac_1" ? ".3" : ".2";
        const std::string line = "   " + stray + stem + ".rpo was kept as " + stray + stem + n + ".r~~: " + stray +
                                 stem + ".r~~ holds the backup of an earlier merge";
        EXPECT_TRUE(repair.Has(line)) << line << "\n" << repair.All();
    }
    const auto repaired = Manifest(mainline);
    const PassRun again = RunPass(mainline, true);
    EXPECT_EQ(again.summary, "\n** Finished: no problems were found **") << again.All();
    EXPECT_EQ(Differences(repaired, Manifest(mainline)), "");
}

// Names differing only in letter case count as held by both directories:
// the stray file's revisions are saved into the target under its own name
// and renumbered there, never copied over the target's file.
TEST(ArchiveConflicts, NamesDifferingInCaseAreRenumberedNotCopied)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path(), {{"g.txt", 3, 0}, {"G.txt", 0, 2}}, false);
    ASSERT_FALSE(mainline.empty());
    const auto contents = RecordContents(mainline);
    const std::string target = mainline + "/" + kOwn + "/data/";
    const std::string ownInfo = ReadBytes(target + "g.txt.info");

    const PassRun analyze = RunPass(mainline, false);
    EXPECT_TRUE(analyze.Has("will assign new internal version numbers for G.txt")) << analyze.All();
    const PassRun repair = RunPass(mainline, true);
    EXPECT_TRUE(repair.Has("new internal version numbers for G.txt")) << repair.All();
    EXPECT_FALSE(repair.Has("moved G.txt")) << repair.All();
    EXPECT_EQ(RecordContents(mainline), contents);
    EXPECT_EQ(ReadBytes(target + "g.txt.info"), ownInfo);
    EXPECT_TRUE(fs::exists(target + "G.txt")) << "saved under its own name";
}

struct RefusalCase
{
    const char* name;
    const char* file;  // made empty in the mainline directory
    const char* line;
};

TEST(ArchiveConflicts, SharesRefuseTheMergeWithOneUnresolvedProblem)
{
    const RefusalCase cases[] = {
        {"base of shares in the stray directory", "aaaaaaac/data/s.txt.linked",
         "Unable to merge archive files from archive dir containing shared files."},
        {"share in the stray directory", "aaaaaaac/data/s.txt.link",
         "Unable to merge archive files from archive dir containing shares."},
        {"share of a stray file's name in the target", "aaaaaaab/data/f.txt.link",
         "Unable to merge archive files due to conflict with existing shares."},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string mainline = WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        WriteBytes(mainline + "/" + c.file, "");
        const auto before = Manifest(mainline);
        for (const bool repair : {false, true}) {
            const PassRun run = RunPass(mainline, repair);
            EXPECT_TRUE(run.Has(c.line)) << run.All();
            EXPECT_FALSE(run.Has("will move f.txt") || run.Has("moved f.txt")) << run.All();
            EXPECT_NE(run.summary.find("** There were 1 problems that could not be resolved **"), std::string::npos)
                << run.summary;
            EXPECT_EQ(Differences(before, Manifest(mainline)), "");
        }
    }
}

struct FailureCase
{
    const char* name;
    CKRFileFaults::Operation operation;  // the step that fails: a write or a rename
    const char* target;  // under the target directory: the path it is made on
    unsigned int nth;    // ... counted among those steps on it
    const char* line;    // %D: the target's archive directory
    bool beforeAppend;   // the fault stops the merge before g.txt's revisions are in place
};

// A write of the merge fails: the second revision of g.txt cannot be saved
// into the pending copies of the target's files, the pending copies cannot
// be put in place over the live files, or the first new history file
// cannot be put in place. The merge is abandoned, every database file is
// as it was and every record names what it named; a later repair finishes
// the merge.
TEST(ArchiveConflicts, AFailedWriteLeavesEveryDatabaseFileAsItWas)
{
    const FailureCase cases[] = {
        // The first save moves its info and data copies into the pending
        // folder; the second appends to them there, its header first.
        {"second revision not saved", CKRFileFaults::kWrite, "/data/~pending/g.txt", 2,
         "   ** Revision 1.1 of g.txt could not be appended to %D/data **", true},
        // The commit puts the data file in place, then its ".info": the
        // data file goes back when the ".info" cannot follow.
        {"pending copies not put in place", CKRFileFaults::kRename, "/data/g.txt.info", 1,
         "   ** The revisions of g.txt could not be appended to %D/data **", true},
        {"history file not written", CKRFileFaults::kRename, "/aaaaaaab_1_event.rpo", 1,
         "   ** %D/aaaaaaab_1_event.rpo could not be written **", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string mainline = WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        const auto contents = RecordContents(mainline);
        const auto before = DatabaseFiles(mainline);
        const std::string target = mainline + "/" + kOwn;
        const std::string ownData = ReadBytes(target + "/data/g.txt");
        const std::string ownInfo = ReadBytes(target + "/data/g.txt.info");
        PassRun repair;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(c.operation, c.nth, EIO, target + c.target);
            repair = RunPass(mainline, true);
        }
        std::string line = c.line;
        line.replace(line.find("%D"), 2, target);
        EXPECT_TRUE(repair.Has(line)) << line << "\n" << repair.All();
        EXPECT_TRUE(repair.Has("will assign new internal version numbers for g.txt")) << repair.All();
        EXPECT_TRUE(repair.Has(CSCMAnalyzer::NotSavedLine("The merge of these archive directories").GetSafeStringPtr()))
            << repair.All();
        EXPECT_NE(repair.summary.find("could not be resolved"), std::string::npos) << repair.summary;
        EXPECT_EQ(Differences(before, DatabaseFiles(mainline)), "");
        EXPECT_EQ(RecordContents(mainline), contents);
        if (c.beforeAppend) {
            EXPECT_EQ(ReadBytes(target + "/data/g.txt"), ownData);
            EXPECT_EQ(ReadBytes(target + "/data/g.txt.info"), ownInfo);
        }
        EXPECT_FALSE(fs::exists(target + "/data/~pending")) << "staged copies left behind";

        const PassRun again = RunPass(mainline, true);
        EXPECT_EQ(again.result, 0) << again.All();
        EXPECT_EQ(RecordContents(mainline), contents);
        EXPECT_EQ(RunPass(mainline, false).summary, "\n** Finished: no problems were found **");
    }
}

// The revisions appended to several files of the entry's directory go in
// with one commit: when the last of its renames fails, every file goes
// back, the one put in place first too, and the next repair merges all.
TEST(ArchiveConflicts, TheFilesAppendedToAreCommittedTogether)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path(), {{"f.txt", 0, 3}, {"g.txt", 3, 2}, {"h.txt", 2, 3}});
    ASSERT_FALSE(mainline.empty());
    const auto contents = RecordContents(mainline);
    const std::string target = mainline + "/" + kOwn + "/data/";
    std::map<std::string, std::string> own;
    for (const char* name : {"g.txt", "g.txt.info", "h.txt", "h.txt.info"})
        own[name] = ReadBytes(target + name);
    // The files are staged, and put in place, in the order the report
    // names them: the last one's ".info" is the commit's last rename.
    const std::string planned = RunPass(mainline, false).All();
    const size_t g = planned.find("will assign new internal version numbers for g.txt");
    const size_t h = planned.find("will assign new internal version numbers for h.txt");
    ASSERT_TRUE(g != std::string::npos && h != std::string::npos) << planned;
    PassRun repair;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, target + (g > h ? "g.txt.info" : "h.txt.info"));
        repair = RunPass(mainline, true);
    }
    for (const char* name : {"g.txt", "h.txt"})
        EXPECT_TRUE(repair.Has("   ** The revisions of " + std::string(name) + " could not be appended to " + target.substr(0, target.size() - 1) + " **"))
            << repair.All();
    for (const auto& [name, bytes] : own)
        EXPECT_EQ(ReadBytes(target + name), bytes) << name;
    EXPECT_FALSE(fs::exists(target + "~pending"));
    EXPECT_EQ(RecordContents(mainline), contents);

    const PassRun again = RunPass(mainline, true);
    EXPECT_EQ(again.result, 0) << again.All();
    EXPECT_EQ(RecordContents(mainline), contents);
    EXPECT_NE(ReadBytes(target + "h.txt"), own["h.txt"]);
    EXPECT_EQ(RunPass(mainline, false).summary, "\n** Finished: no problems were found **");
}

// A write fails after the copies were pointed at the entry's directory
// (the object of Rel, whose records inherited from Dev were renumbered):
// the merge's journal stays, an analyze says the merge will be finished
// and changes nothing, and the next repair finishes it with every record
// naming the content it named before.
TEST(ArchiveConflicts, AMergeEndedPartWayIsFinishedFromItsJournal)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const auto contents = RecordContents(mainline);
    const std::string journal = mainline + "/Main_merge.jnl";
    PassRun repair;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, mainline + "/" + kOwn + "/aaaaaaab_3.rpo");
        repair = RunPass(mainline, true);
    }
    EXPECT_TRUE(repair.Has("  *** Problem: the merge of archive directories recorded in \"" + journal +
                           "\" cannot be finished: a repository file it rewrites could not be written; the journal "
                           "is kept. Way out: move aside \"" + journal +
                           "\" (this loses the rest of the cut merge: a version record it has not yet renumbered may "
                           "then name another revision), or restore \"" + mainline +
                           "\" from a backup, then repair again. ***"))
        << repair.All();
    EXPECT_NE(repair.summary.find("could not be resolved"), std::string::npos) << repair.summary;
    ASSERT_TRUE(PathExists(journal));

    const auto before = Manifest(mainline);
    const PassRun analyzed = RunPass(mainline, false);
    const std::string where = "archive files for repository \nMain/src \nfrom " + mainline + "/" + kStray +
                              "/data \ninto " + mainline + "/" + kOwn + "/data";
    EXPECT_TRUE(analyzed.Has("\nThe interrupted merge of " + where + " \nwill be finished.")) << analyzed.All();
    EXPECT_EQ(Differences(before, Manifest(mainline)), "");

    const PassRun finished = RunPass(mainline, true);
    EXPECT_EQ(finished.result, 0) << finished.All();
    EXPECT_TRUE(finished.Has("\nFinished the interrupted merge of " + where)) << finished.All();
    EXPECT_FALSE(PathExists(journal));
    EXPECT_EQ(RecordContents(mainline), contents);
    EXPECT_EQ(RunPass(mainline, false).summary, "\n** Finished: no problems were found **");
}

// What a copy the merge cut short left in the entry's directory (f.txt's
// ".info" without its data file, or the reverse) is, to an analysis, what
// the repair's merge replaces: a problem a repair mends, which the next
// repair does.
TEST(ArchiveConflicts, ACopyAMergeCutShortIsWhatTheRepairFinishes)
{
    for (const bool info : {true, false}) {
        SCOPED_TRACE(info ? ".info without its data file" : "data file without its .info");
        ScratchDir scratch;
        const std::string mainline = WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        const std::string name = info ? "/data/f.txt.info" : "/data/f.txt";
        fs::copy_file(mainline + "/" + kStray + name, mainline + "/" + kOwn + name);
        const auto withDataFiles = [](CSCMAnalyzer& engine) { engine.m_bAnalyzeArchiveDeltaFiles = true; };

        const PassRun analyzed = RunPass(mainline, false, withDataFiles);
        const std::string line = std::string("  ") + kOwn + "/data/f.txt " +
                                 (info ? ".info has no data file beside it" : "data file has no .info file beside it") +
                                 ": a copy that an interrupted merge of archive directories left; the repair's merge "
                                 "replaces it.";
        EXPECT_TRUE(analyzed.Has(line)) << analyzed.All();
        EXPECT_EQ(analyzed.summary.find("could not be resolved"), std::string::npos) << analyzed.summary;
        EXPECT_NE(analyzed.summary.find("It is recommended that you run Repair"), std::string::npos)
            << analyzed.summary;

        const PassRun repaired = RunPass(mainline, true, withDataFiles);
        EXPECT_EQ(repaired.result, 0) << repaired.All();
        EXPECT_EQ(RunPass(mainline, false, withDataFiles).summary, "\n** Finished: no problems were found **");
    }
}

// A journal that cannot be used stops every merge: nothing is merged over
// a merge whose records are unknown. Damaged bytes, and a symbolic link to
// a whole journal (never followed, as the commit journal's is not). An
// analysis, before the repair and after it, reports the merge it stops as
// unresolved, not as one a repair makes, so it does not ask for a repair
// that would refuse it again.
TEST(ArchiveConflicts, AJournalThatCannotBeUsedStopsEveryMerge)
{
    enum class Fault { Junk, Link, OneVersionChanged };
    for (const Fault fault : {Fault::Junk, Fault::Link, Fault::OneVersionChanged}) {
        const bool link = fault == Fault::Link;
        SCOPED_TRACE(link ? "a symbolic link to a whole journal"
                          : fault == Fault::Junk ? "damaged bytes" : "one digit of a version changed");
        ScratchDir scratch;
        const std::string mainline = WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        const std::string journal = mainline + "/Main_merge.jnl";
        const std::string outside = scratch / "outside.jnl";
        if (fault == Fault::Junk) {
            WriteBytes(journal, std::string("\x02j\x05", 3));
        } else {
            // The journal of a merge a failed write ended.
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, mainline + "/" + kOwn + "/aaaaaaab_3.rpo");
            RunPass(mainline, true);
            ASSERT_TRUE(PathExists(journal));
        }
        if (link) {
            fs::rename(journal, outside);
            fs::create_symlink(outside, journal);
        } else if (fault == Fault::OneVersionChanged) {
            // The last version it records ("1.N") names another revision:
            // used, the merge would point a record at content it never
            // named.
            std::string bytes = ReadBytes(journal);
            const size_t dot = bytes.rfind("1.");
            ASSERT_NE(dot, std::string::npos);
            bytes[dot + 2] ^= 0x01;
            fs::remove(journal);
            WriteBytes(journal, bytes);
        }
        const std::string kept = link ? ReadBytes(outside) : std::string();
        const auto before = DatabaseFiles(mainline);
        const std::string stopped =
            "Unable to merge archive files while the merge recorded in " + journal + " is unfinished.";
        // The junk journal stands beside the conflict it stops; the failed
        // write behind the linked and the changed one pointed the copies
        // already.
        const bool conflictStands = fault == Fault::Junk;
        const PassRun analysis = RunPass(mainline, false);
        EXPECT_EQ(analysis.Has(stopped), conflictStands) << analysis.All();
        EXPECT_EQ(analysis.summary.find("It is recommended that you run Repair"), std::string::npos)
            << analysis.summary;
        const PassRun repair = RunPass(mainline, true);
        EXPECT_TRUE(repair.Has("  *** Problem: the merge of archive directories recorded in \"" + journal +
                               "\" cannot be finished: it is damaged, or no journal this program wrote; the journal "
                               "is kept. Way out: move aside \"" + journal +
                               "\" (this loses the rest of the cut merge: a version record it has not yet renumbered "
                               "may then name another revision), or restore \"" + mainline +
                               "\" from a backup, then repair again. ***"))
            << repair.All();
        EXPECT_EQ(Differences(before, DatabaseFiles(mainline)), "");
        EXPECT_NE(repair.summary.find("could not be resolved"), std::string::npos) << repair.summary;
        const PassRun after = RunPass(mainline, false);
        EXPECT_EQ(after.Has(stopped), conflictStands) << after.All();
        EXPECT_EQ(after.summary.find("It is recommended that you run Repair"), std::string::npos) << after.summary;
        if (link) {
            EXPECT_TRUE(fs::is_symlink(journal));
            EXPECT_EQ(ReadBytes(outside), kept);
        }
    }
}

// An archive directory name read from a stored file that is not one plain
// path component never becomes a path: the merge is refused before any
// directory is made.
TEST(ArchiveConflicts, ADirectoryNameThatIsNoPlainNameIsRefused)
{
    ScratchDir scratch;
    CRepositoryCache cache;
    for (uint32_t id : {0u, 1u}) {
        auto branch = std::make_unique<CSCMBranch>();
        branch->m_nDBRecordID = id;
        branch->m_strName = id == 0 ? "Main" : "Dev";
        branch->m_strRootPath = "Main";
        ASSERT_TRUE(cache.m_branchList.AddSCMBranchToList(branch.release()));
    }
    const auto addSrc = [](CRepositoryObj& root, uint32_t branch, const char* directory) {
        auto* src = new CRepositoryObj;
        src->m_name = "src";
        src->m_nBranchID = branch;
        src->m_archiveBaseName = directory;
        ASSERT_TRUE(root.AddSubRepositoryObj(src, false));
        src->m_nLoadStatus = branch == CRepositoryObj::kGlobalRepositoryListBranch ? CRepositoryObj::kSeveralArchiveDirs : 0;
    };
    for (CRepositoryObj* root : {&cache.m_globalRepositoryList, &cache.m_baseBranchRoot}) {
        root->m_name = "Main";
        root->m_archiveBaseName = "aaaaaaaa";
    }
    cache.m_globalRepositoryList.m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    cache.m_baseBranchRoot.m_nBranchID = 0;
    addSrc(cache.m_globalRepositoryList, CRepositoryObj::kGlobalRepositoryListBranch, "aaaaaaab");
    addSrc(cache.m_baseBranchRoot, 0, "aaaaaaab");
    auto* dev = new CRepositoryObj;
    dev->m_name = "Main";
    dev->m_nBranchID = 1;
    dev->m_archiveBaseName = "aaaaaaaa";
    ASSERT_TRUE(cache.m_branchRoots.AddRepositoryObjToList(dev));
    addSrc(*dev, 1, "..");

    CSCMAnalyzer engine;
    engine.m_bRepair = true;
    engine.m_strDBDirectory = (scratch / "Main/x").c_str();
    engine.m_pfnCallback = mainlinetest::CollectingCallback;
    mainlinetest::CollectedTexts().clear();
    EXPECT_EQ(engine.FixRepoDBArchiveConflicts(cache, cache.m_globalRepositoryList), 0);
    const std::vector<std::string> texts = mainlinetest::CollectedTexts();
    mainlinetest::CollectedTexts().clear();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Unable to merge archive files: the archive directory name [..] is not valid.");
    EXPECT_EQ(engine.m_nArchiveConflictProblems, 1);
    EXPECT_EQ(engine.m_nUnresolvedProblems, 1);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

}  // namespace

namespace {

// A branch whose copy of Main/src names an archive directory that is not
// there cannot be loaded for the merge: nothing is merged, so the conflict
// stays unresolved and no repair reports it as repaired.
TEST(ArchiveConflicts, AConflictWhoseBranchCannotBeLoadedIsNotReportedRepaired)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path(), SampleFiles(), false);
    ASSERT_FALSE(mainline.empty());
    const std::string devRoot = mainline + "/aaaaaaaa/aaaaaaaa_1.rpo";
    CRepositoryObj root;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(CKRString(devRoot.c_str()), root, false, false, false,
                                                           nullptr));
    CRepositoryObj* src = root.FindRepositoryObj(reinterpret_cast<const unsigned char*>("src"));
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(std::string(src->m_archiveBaseName.GetSafeStringPtr()), kStray);
    src->m_archiveBaseName = "aaaaaaaz";
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(devRoot.c_str()), root, false));

    const std::string unable = "Unable to merge archive files for repository Main/src: a branch that may use another "
                               "archive directory could not be loaded.";
    for (const bool repair : {false, true, true, false}) {
        const PassRun run = RunPass(mainline, repair);
        EXPECT_TRUE(run.Has(unable)) << run.All();
        EXPECT_EQ(run.summary.find("were repaired"), std::string::npos) << run.summary;
        EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
    }
}

}  // namespace

namespace {

struct UnmergeableCase
{
    const char* name;
    std::function<void(const std::string& mainline)> damage;
    std::string line;  // %M: the mainline's folder
    // Armed before every run (file faults), disarmed after the case.
    std::function<void(const std::string& mainline)> fault = nullptr;
};

// Points the base branch's copy of Main/src at directory, and cuts the
// base branch's file in Main/src's own directory so that the copy cannot
// be taken from there: the copy's file is not found, its entry stays.
void PointBaseCopyAt(const std::string& mainline, const std::string& directory)
{
    const std::string baseRoot = mainline + "/aaaaaaaa/aaaaaaaa.rpo";
    CRepositoryObj root;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(CKRString(baseRoot.c_str()), root, false, false, false,
                                                           nullptr));
    CRepositoryObj* src = root.FindRepositoryObj(reinterpret_cast<const unsigned char*>("src"));
    ASSERT_NE(src, nullptr);
    src->m_archiveBaseName = directory.c_str();
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(baseRoot.c_str()), root, false));
    const std::string own = mainline + "/" + kOwn + "/" + kOwn + ".rpo";
    WriteBytes(own, ReadBytes(own).substr(0, 40));
}

// A merge the repair cannot carry out is refused as unresolved in analyze
// mode as in a repair: a file both directories hold whose ".info" lists no
// revision on either side, or a revision the merge would append that
// cannot be rebuilt, a header of the target's file that the save would
// not parse, a copy that uses the stray directory whose own file or
// history could not be read whole, a stray directory name that is not
// valid text.
// No analysis recommends a repair for it, a repair writes nothing for it,
// and a name that is not valid text is written into no file and made no
// directory.
TEST(ArchiveConflicts, AMergeTheRepairCannotWriteIsUnresolvedInEveryMode)
{
    const std::string garbled = std::string("\x18") + "aaaaaab";
    const UnmergeableCase cases[] = {
        {"the target's .info lists no revision",
         [](const std::string& m) { WriteBytes(m + "/" + kOwn + "/data/g.txt.info", "no revision header"); },
         std::string("Unable to merge archive files: the revisions of g.txt in %M/") + kOwn +
             "/data could not be listed."},
        {"the stray directory's .info lists no revision",
         [](const std::string& m) { WriteBytes(m + "/" + kStray + "/data/g.txt.info", "no revision header"); },
         std::string("Unable to merge archive files: the revisions of g.txt in %M/") + kStray +
             "/data could not be listed."},
        {"a revision of the stray directory cannot be rebuilt",
         [](const std::string& m) {
             const std::string data = m + "/" + kStray + "/data/g.txt";
             std::string bytes = ReadBytes(data);
             const size_t text = bytes.find("g.txt variant");  // the first revision's text
             ASSERT_NE(text, std::string::npos);
             bytes[text + 2] = 'X';
             WriteBytes(data, bytes);
         },
         std::string(" of g.txt in %M/") + kStray + "/data could not be read."},
        {"a header of the target's .info does not parse",
         [](const std::string& m) {
             // The line of the newest revision's number runs into the next.
             const std::string info = m + "/" + kOwn + "/data/g.txt.info";
             std::string bytes = ReadBytes(info);
             const size_t line = bytes.find("Current Version:  1.2\n");
             ASSERT_NE(line, std::string::npos);
             bytes.replace(line + std::strlen("Current Version:  1.2"), 16, std::string(16, '\0'));
             fs::permissions(info, fs::perms::owner_write, fs::perm_options::add);
             WriteBytes(info, bytes);
         },
         std::string("Unable to merge archive files: a header line of revision 1.2 in the .info of g.txt in %M/") +
             kOwn + "/data does not parse; the file needs to be restored from a backup."},
        {"the copy's file cannot be read", [](const std::string& m) { PointBaseCopyAt(m, "aaaaaaad"); },
         "Unable to merge archive files: the copy of the repository in branch Main could not be read."},
        {"the stray name is not valid text", [&](const std::string& m) { PointBaseCopyAt(m, garbled); },
         "Unable to merge archive files: the archive directory name [\\x18aaaaaab] is not valid."},
        {"the history of a copy cannot be read", [](const std::string&) {},
         std::string("Unable to merge archive files: the history %M/") + kStray +
             "/aaaaaaac_1_event.rpo could not be read.",
         [](const std::string& m) {
             CKRFileFaults::FailAlways(CKRFileFaults::kRead, EIO, m + "/" + kStray + "/aaaaaaac_1_event.rpo");
         }},
    };
    for (const UnmergeableCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string mainline = WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        c.damage(mainline);
        std::string line = c.line;
        if (line.find("%M") != std::string::npos)
            line.replace(line.find("%M"), 2, mainline);
        const auto contents = RecordContents(mainline);
        const auto before = Manifest(mainline);
        std::string firstSummary;
        CKRFileFaultsScope faults;
        for (const bool repair : {false, true, false, true}) {
            if (c.fault)
                c.fault(mainline);
            const PassRun run = RunPass(mainline, repair);
            CKRFileFaults::Reset();
            EXPECT_NE(run.All().find(line + "\n"), std::string::npos) << line << "\n" << run.All();
            EXPECT_FALSE(run.Has("will move f.txt") || run.Has("moved f.txt")) << run.All();
            EXPECT_EQ(run.summary.find("It is recommended"), std::string::npos) << run.summary;
            EXPECT_EQ(run.summary.find("were repaired"), std::string::npos) << run.summary;
            EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
            if (!repair && firstSummary.empty()) {
                firstSummary = run.summary;
            } else if (!repair) {
                EXPECT_EQ(run.summary, firstSummary);
            }
        }
        EXPECT_EQ(Differences(before, Manifest(mainline)), "");
        EXPECT_EQ(RecordContents(mainline), contents);
        EXPECT_FALSE(fs::exists(mainline + "/" + garbled));
    }
}

// The data files of a stray directory that a refused merge leaves in use
// are checked with the entry's own (options d and e): its damaged revision is
// named, by analysis and repair alike, with the restore it needs, and the
// run counts it unresolved instead of asking for a repair again.
TEST(ArchiveConflicts, TheDataFilesOfAStrayDirectoryInUseAreChecked)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string data = mainline + "/" + kStray + "/data/g.txt";
    std::string bytes = ReadBytes(data);
    const size_t text = bytes.find("g.txt variant");
    ASSERT_NE(text, std::string::npos);
    bytes[text + 2] = 'X';
    fs::permissions(data, fs::perms::owner_write, fs::perm_options::add);
    WriteBytes(data, bytes);
    const auto dataFiles = [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
    };
    const std::string named = std::string("Archived file: g.txt [") + kStray + "/data] 2 internal versions.";
    const std::string restore = std::string("    1.0  -> Archive Error: -9410  -> A repair cannot mend it: restore ") +
                                kStray + "/data/g.txt from a backup.";
    for (const bool repair : {false, true, false}) {
        const PassRun run = RunPass(mainline, repair, dataFiles);
        EXPECT_TRUE(run.Has(named) && run.Has(restore)) << run.All();
        EXPECT_EQ(run.summary.find("It is recommended"), std::string::npos) << run.All();
    }
}

}  // namespace

namespace {

// A merge whose journal stands (the old files could not be renamed) and
// whose stray history can no longer be read: the repair cannot copy the
// history under the target, so analyze and repair alike report it and
// leave the merge unfinished, and the repair writes nothing.
TEST(ArchiveConflicts, AnInterruptedMergeWhoseHistoryCannotBeReadStaysUnfinishedInEveryMode)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string stray = mainline + "/" + kStray + "/";
    const std::string history = stray + "aaaaaaac_1_event.rpo";
    CKRFileFaultsScope faults;
    CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO, stray + "aaaaaaac_");
    const PassRun cut = RunPass(mainline, true);
    CKRFileFaults::Reset();
    ASSERT_TRUE(cut.Has("   ** " + history + " could not be renamed **"))
        << cut.All();
    const auto before = Manifest(mainline);
    ASSERT_NE(before.count("Main_merge.jnl"), 0u);

    const std::string unreadable = "   ** " + history + " could not be read **";
    std::string firstSummary;
    for (const bool repair : {false, true, false}) {
        CKRFileFaults::FailAlways(CKRFileFaults::kRead, EIO, history);
        const PassRun run = RunPass(mainline, repair);
        CKRFileFaults::Reset();
        EXPECT_TRUE(run.Has(unreadable)) << run.All();
        EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
        EXPECT_EQ(run.summary.find("were repaired"), std::string::npos) << run.summary;
        if (firstSummary.empty())
            firstSummary = run.summary;
        EXPECT_EQ(run.summary, firstSummary);
    }
    EXPECT_EQ(Differences(before, Manifest(mainline)), "");
}

}  // namespace

namespace {

// A line of the stray directory that failed its check (an author that is
// not valid text, a repository version that is not a number, a date that
// is not one) is damage of that file: the merge never writes its value
// into the target's files, and the revision goes there with the merge's
// own value.
TEST(ArchiveConflicts, ADamagedLineOfTheStrayDirectoryIsNotCopiedIntoTheTarget)
{
    struct Case
    {
        const char* key;
        const char* inserted;  // before the first such line's value
        const char* written;   // the line the merge writes in its place, when known
        const char* parsed;    // what a value read by its first digits would put into D0's lines
    };
    // No date of D0 takes the number a damaged date's first digits read as.
    for (const Case& c : {Case{"Author:  ", "\x01", "Author:  SCMAnalyzerUtility\n", nullptr},
                          Case{"Repo Version:  ", "x", "Repo Version:  $NULL$\n", nullptr},
                          Case{"Client Date:  ", "7777x", nullptr, ":  7777"},
                          Case{"Action Date:  ", "7777x", nullptr, ":  7777"}}) {
        SCOPED_TRACE(c.key);
        ScratchDir scratch;
        const std::string mainline = WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        const std::string info = mainline + "/" + kStray + "/data/g.txt.info";
        std::string bytes = ReadBytes(info);
        const size_t line = bytes.find(c.key);
        ASSERT_NE(line, std::string::npos);
        bytes.insert(line + std::strlen(c.key), c.inserted);
        const std::string damaged = bytes.substr(line, bytes.find('\n', line) - line);
        fs::permissions(info, fs::perms::owner_write, fs::perm_options::add);
        WriteBytes(info, bytes);
        const auto contents = RecordContents(mainline);

        const PassRun repair = RunPass(mainline, true);
        EXPECT_TRUE(repair.Has("new internal version numbers for g.txt")) << repair.All();
        EXPECT_EQ(RecordContents(mainline), contents);
        const std::string target = ReadBytes(mainline + "/" + kOwn + "/data/g.txt.info");
        EXPECT_EQ(target.find(damaged), std::string::npos) << damaged;
        if (c.written != nullptr) {
            EXPECT_NE(target.find(c.written), std::string::npos) << target;
        }
        if (c.parsed != nullptr) {
            EXPECT_EQ(target.find(c.parsed), std::string::npos) << target;
        }
        EXPECT_EQ(ReadBytes(info), bytes);
    }
}

// The revisions of g.txt in the entry's directory.
std::vector<std::string> TargetRevisions(const std::string& mainline)
{
    CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
    CKRStringList versions;
    std::vector<std::string> listed;
    if (manager.getAvailableVersions(CKRString(("/" + std::string(kOwn) + "/data").c_str()), CKRString("g.txt"),
                                     versions) != nullptr) {
        for (unsigned int i = 1; i <= versions.GetCount(); ++i)
            listed.emplace_back(versions.GetStringAt(i)->GetSafeStringPtr());
    }
    return listed;
}

// A merge that a failed write ended after its revisions were appended is
// done again by the next repair, which finds them by their client dates;
// a revision whose client date in the stray directory is damaged got the
// save's own date, and is found by its content: nothing is appended twice.
TEST(ArchiveConflicts, ARevisionWithADamagedClientDateIsAppendedOnceWhenTheMergeIsDoneAgain)
{
    const auto prepare = [](const std::string& folder) {
        const std::string mainline = WriteSample(folder);
        const std::string info = mainline + "/" + kStray + "/data/g.txt.info";
        std::string bytes = ReadBytes(info);
        const size_t line = bytes.find("Client Date:  ");
        if (mainline.empty() || line == std::string::npos)
            return std::string();
        bytes.insert(line + std::strlen("Client Date:  "), "7777x");
        fs::permissions(info, fs::perms::owner_write, fs::perm_options::add);
        WriteBytes(info, bytes);
        return mainline;
    };
    ScratchDir clean;
    const std::string cleanMainline = prepare(clean.path());
    ASSERT_FALSE(cleanMainline.empty());
    EXPECT_EQ(RunPass(cleanMainline, true).result, 0);
    const std::vector<std::string> merged = TargetRevisions(cleanMainline);

    ScratchDir scratch;
    const std::string mainline = prepare(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const auto contents = RecordContents(mainline);
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, mainline + "/" + kOwn + "/aaaaaaab_1_event.rpo");
        RunPass(mainline, true);
    }
    EXPECT_EQ(TargetRevisions(mainline), merged) << "the failed merge appended otherwise than a whole one";
    const PassRun again = RunPass(mainline, true);
    EXPECT_EQ(again.result, 0) << again.All();
    EXPECT_EQ(TargetRevisions(mainline), merged) << "revisions appended twice";
    EXPECT_EQ(RecordContents(mainline), contents);
}

}  // namespace

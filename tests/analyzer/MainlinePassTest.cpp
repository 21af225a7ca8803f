// The mainline pass end to end, on mainlines written by the fixture
// generator and by the independent writer: each injected fault gives its
// report line and exit code 1, analyze mode changes no byte, a repair
// followed by an analyze is clean, and a second repair changes no byte.
#include "MainlineTestSupport.h"

#include "CannotReadFixtures.h"
#include "CompactFixture.h"
#include "ForkedWorkers.h"

#include "ArchiveMergeJournal.h"
#include "ArchiveSessionJournal.h"
#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"

#include <cerrno>
#include <memory>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace mainlinetest;

namespace {

namespace fs = std::filesystem;

// The report log of a command-line run holds each text behind a CR LF, its
// own line feeds as CR LF.
bool LogHasText(const std::string& log, const std::string& text)
{
    std::string framed = "\r\n";
    for (char c : text)
        framed += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return log.find(framed + "\r\n") != std::string::npos;
}

struct CommandLineRun
{
    int exitCode;
    std::string log;
};

CommandLineRun AnalyzeWithTheProgram(const ScratchDir& scratch, const std::string& mainline)
{
    ProgramRun run = RunProgram(QSCM_ANALYZER_PROGRAM, {"-q", "-oreport.log", mainline}, scratch.path());
    return {run.exitCode, ReadBytes(scratch / "report.log")};
}

void PutU32(std::string& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct FaultCase
{
    const char* name;
    std::vector<FileSpec> extras;                      // files of the base branch that carry the fault
    std::function<void(const std::string&)> damage;   // damage done to the written files
    std::string planned;                               // the analyze run's line (path of the mainline: %M)
    std::string repaired;                              // the repair run's line
};

std::string WithMainline(std::string text, const std::string& mainline)
{
    const size_t at = text.find("%M");
    if (at != std::string::npos)
        text.replace(at, 2, mainline);
    return text;
}

// Main/a.c (archive directory aaaaaaaa) is the base of the share
// Main/src/a.c (aaaaaaab), in the file entries and in the archive files.
std::vector<FileSpec> SharedFile()
{
    return {FileSpec("", "a.c", 1, CRepositoryFile::kShareBase).Shared({"Main/src/a.c"}),
            FileSpec("src", "a.c", 1, CRepositoryFile::kShare).Shared({"Main/a.c"})};
}

// Writes the share's archive files, then does damage to them.
std::function<void(const std::string&)> LinkFiles(std::function<void(const std::string&)> damage)
{
    return [damage](const std::string& m) {
        CSCMArchiveObjMgr manager(CKRString(m.c_str()), CKRString(), false, false);
        ASSERT_EQ(manager.createArchiveLinkFiles("/aaaaaaaa/data", "/aaaaaaab/data", "a.c"), 0);
        damage(m);
    };
}

// Replaces the base's ".linked" list by entries.
void WriteLinkedList(const std::string& m, const std::vector<const char*>& entries)
{
    CSCMArchiveObjMgr manager(CKRString(m.c_str()), CKRString(), false, false);
    CKRStringList list;
    for (const char* entry : entries)
        list.AddStringToList(CKRString(entry));
    ASSERT_EQ(manager.writeArchiveLinkedFile(CKRString((m + "/aaaaaaaa/data/a.c.linked").c_str()), list), 0);
}

std::vector<FaultCase> FaultCases()
{
    return {
        {"clean mainline", {}, nullptr, "\n** Finished: no problems were found **",
         "\n** Finished: no problems were found **"},
        {"stale lock files", {},
         [](const std::string& m) {
             fs::create_directory(m + "/lockDir");
             for (const char* name : {"a.lck", "b.lck", "c.lck"})
                 WriteBytes(m + "/lockDir/" + name, "lock");
         },
         "\nStale archive object lock files found. 3 files will be removed.",
         "\nStale archive object lock files found.  3 files were removed."},
        {"share without a base", {FileSpec("src", "s.c", 1, CRepositoryFile::kShare)}, nullptr,
         "Main/src/s.c: Share without base will be removed.", "Main/src/s.c: Share without base removed."},
        {"wrong branched flag", {FileSpec("doc", "b.txt", 2, CRepositoryFile::kBranched).Inherited()}, nullptr,
         "   Files with incorrect branched flags will be fixed.", "   Files with incorrect branched flags fixed."},
        {"duplicate renamed name", {FileSpec("src", "Util.c").Renamed("old.c")}, nullptr,
         "   File with duplicate name will be fixed.  [Main/src/Util.c]",
         "   File with duplicate name fixed.  [Main/src/Util.c] -> [Util.c~~]"},
        {"damaged event file", {},
         [](const std::string& m) {
             std::string bytes("\x03" "e", 2);
             PutU32(bytes, 40);  // a record that runs past the end of the file
             bytes += '\x01';
             WriteBytes(m + "/aaaaaaab/aaaaaaab_event.rpo", bytes);
         },
         "%M/aaaaaaab/aaaaaaab_event.rpo  had a problem.", "%M/aaaaaaab/aaaaaaab_event.rpo  had a problem."},
        {"damaged object file with a savepoint", {},
         [](const std::string& m) {
             const std::string object = m + "/aaaaaaac/aaaaaaac.rpo";
             const std::string bytes = ReadBytes(object);
             WriteBytes(m + "/aaaaaaac/aaaaaaac.rp~", bytes);
             WriteBytes(object, bytes.substr(0, bytes.size() / 2));
         },
         "  - Repository will be recovered from last internal savepoint. Some data will be lost.",
         "  - Repository recovered from last internal savepoint. Some data lost."},
        {"share and base in step", SharedFile(), LinkFiles([](const std::string&) {}),
         "\n** Finished: no problems were found **", "\n** Finished: no problems were found **"},
        {"share without its .link file", SharedFile(),
         LinkFiles([](const std::string& m) { fs::remove(m + "/aaaaaaab/data/a.c.link"); }),
         " - Missing .link files will be restored: /aaaaaaab/data/a.c.link",
         " - Missing .link files restored: /aaaaaaab/data/a.c.link"},
        {"base without its .linked file", SharedFile(),
         LinkFiles([](const std::string& m) { fs::remove(m + "/aaaaaaaa/data/a.c.linked"); }),
         " - Missing .linked file will be restored: /aaaaaaaa/data/a.c.linked",
         " - Missing .linked file restored: /aaaaaaaa/data/a.c.linked"},
        {"share missing from the base's .linked file", SharedFile(),
         LinkFiles([](const std::string& m) { WriteLinkedList(m, {"/aaaaaaad/data"}); }),
         " - Missing entry in .linked file will be restored: /aaaaaaaa/data/a.c.linked",
         " - Missing entry in .linked file restored: /aaaaaaaa/data/a.c.linked"},
        {".linked file naming a directory that is gone", SharedFile(),
         LinkFiles([](const std::string& m) { WriteLinkedList(m, {"/aaaaaaab/data", "/zzzzzzzz/data"}); }),
         " - Missing .link references will be removed from .linked file: /aaaaaaaa/data/a.c.linked",
         " - Missing .link references removed from .linked file: /aaaaaaaa/data/a.c.linked"},
    };
}

}  // namespace

// Each case in a forked worker, the cases side by side.
TEST(MainlinePass, InjectedFaultsAreReportedRepairedAndAnalyzeChangesNothing)
{
    const std::vector<FaultCase> cases = FaultCases();
    const Writer writers[] = {Writer::Generator, Writer::Independent};
    const unsigned int count = static_cast<unsigned int>(cases.size() * 2);
    forkedworkers::ForEachCase(count, [&](unsigned int index) {
        const Writer writer = writers[index / cases.size()];
        const FaultCase& c = cases[index % cases.size()];
        SCOPED_TRACE(std::string(WriterName(writer)) + ": " + c.name);
        ScratchDir scratch;
        const std::string mainline = scratch / "main";
        ASSERT_TRUE(WriteMainline(writer, mainline, c.extras));
        if (c.damage)
            c.damage(mainline);
        const bool faulty = c.planned != "\n** Finished: no problems were found **";

        const auto before = Manifest(mainline);
        const CommandLineRun analyzed = AnalyzeWithTheProgram(scratch, mainline);
        EXPECT_TRUE(LogHasText(analyzed.log, WithMainline(c.planned, mainline))) << analyzed.log;
        EXPECT_EQ(analyzed.exitCode, faulty ? 1 : 0);
        EXPECT_EQ(Differences(before, Manifest(mainline)), "");

        const PassRun repaired = RunPass(mainline, true);
        EXPECT_TRUE(repaired.Has(WithMainline(c.repaired, mainline))) << repaired.All();
        EXPECT_EQ(repaired.result, 0) << repaired.All();

        const CommandLineRun after = AnalyzeWithTheProgram(scratch, mainline);
        EXPECT_EQ(after.exitCode, 0) << after.log;
        EXPECT_TRUE(LogHasText(after.log, "\n** Finished: no problems were found **")) << after.log;

        const auto repairedOnce = Manifest(mainline);
        const PassRun again = RunPass(mainline, true);
        EXPECT_EQ(again.summary, "\n** Finished: no problems were found **") << again.All();
        EXPECT_EQ(Differences(repairedOnce, Manifest(mainline)), "");
    });
}

// A share whose archive name (read from the branch file) leads out of its
// archive directory: the share files are never looked up or written through
// it, in analyze or repair mode, and the problem stays unresolved.
TEST(MainlinePass, AShareArchiveNameThatIsNoPlainFileNameIsNeverUsed)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    std::vector<FileSpec> files = SharedFile();
    files[1].Renamed("../../aaaaaaaa/data/a.c");
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline, files));
    LinkFiles([](const std::string& m) { fs::remove(m + "/aaaaaaaa/data/a.c.linked"); })(mainline);
    const std::string line =
        " - *** ERROR *** archive name [../../aaaaaaaa/data/a.c] is not a valid file name: its share files were "
        "not checked: /aaaaaaab/data";
    const auto before = Manifest(mainline);
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "analyze");
        const PassRun run = RunPass(mainline, repair);
        EXPECT_TRUE(run.Has(line)) << run.All();
        EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.All();
        EXPECT_FALSE(PathExists(mainline + "/aaaaaaaa/data/a.c.linked"));
    }
    EXPECT_EQ(Differences(before, Manifest(mainline)), "");
}

TEST(MainlinePass, AMainlineOpenElsewhereIsNotRead)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    CRepositoryDatabase holder;
    ASSERT_TRUE(holder.Initialize(CKRString(mainline.c_str()), nullptr));
    ASSERT_TRUE(holder.OpenDatabaseTables());

    const CommandLineRun analyzed = AnalyzeWithTheProgram(scratch, mainline);
    EXPECT_EQ(analyzed.exitCode, 1);
    EXPECT_TRUE(LogHasText(analyzed.log, "\nError opening database.")) << analyzed.log;
    EXPECT_TRUE(LogHasText(analyzed.log, "Repository database is already open/locked: " + mainline + "/Main_base.lck"))
        << analyzed.log;
    const PassRun repair = RunPass(mainline, true);
    EXPECT_EQ(repair.result, -1);
    EXPECT_TRUE(repair.Has("\nError opening database."));
    EXPECT_EQ(repair.summary, "\n** Finished **");  // nothing was read: no counts
}

// A lock file that cannot be created (a read-only file system, a folder
// without write permission, which root would pass, hence the file seam) is
// said to be so with the system's reason; nobody else holds the mainline.
TEST(MainlinePass, ALockFileThatCannotBeCreatedIsNotAMainlineOpenElsewhere)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    const auto before = Manifest(mainline);
    const std::string lockFile = mainline + "/Main_base.lck";
    for (const int error : {EROFS, EACCES}) {
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(std::string(strerror(error)) + (repair ? ", repair" : ", analyze"));
            CKRFileFaultsScope faults;
            CKRFileFaults::FailAlways(CKRFileFaults::kOpenDescriptor, error, lockFile);
            const PassRun run = RunPass(mainline, repair);
            EXPECT_EQ(run.result, -1);
            EXPECT_TRUE(run.Has("Cannot create or open the repository database lock file " + lockFile + ": " +
                                strerror(error)))
                << run.All();
            EXPECT_EQ(run.All().find("already open/locked"), std::string::npos) << run.All();
            EXPECT_TRUE(run.Has("\nError opening database.")) << run.All();
            EXPECT_EQ(run.summary, "\n** Finished **") << run.All();
            EXPECT_FALSE(PathExists(lockFile));
        }
    }
    EXPECT_EQ(Differences(before, Manifest(mainline)), "");
}

namespace {

CKRString BaseFile(const std::string& mainline)
{
    return CKRString((mainline + "/Main_base.rpo").c_str());
}

// Rewrites the branch list of the mainline after `change`.
void ChangeBranchList(const std::string& mainline, const std::function<void(CSCMBranchList&)>& change)
{
    CSCMBranchList branches;
    unsigned int crc = 0;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryBaseFile(BaseFile(mainline), branches, crc, false, true));
    change(branches);
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(BaseFile(mainline), branches, crc, false));
}

CSCMBranch* NewBranch(uint32_t id, const char* name, const char* rootPath, const char* rootArchive)
{
    auto* branch = new CSCMBranch;
    branch->m_nDBRecordID = id;
    branch->m_strName = name;
    branch->m_nType = 1;
    branch->m_strRootPath = rootPath;
    branch->m_strRootArchiveBaseName = rootArchive;
    return branch;
}

// Writes the object file of a repository of branch `branchID` with the
// sub-repository entries given as (name, archive base name).
void WriteObject(const std::string& mainline, const char* archive, uint32_t branchID, const char* name,
                 const std::vector<std::pair<const char*, const char*>>& subs)
{
    fs::create_directories(mainline + "/" + archive + "/data");
    CRepositoryObj obj;
    obj.m_name = name;
    obj.m_archiveBaseName = archive;
    obj.m_nBranchID = branchID;
    for (const auto& [subName, subArchive] : subs) {
        auto* sub = new CRepositoryObj;
        sub->m_name = subName;
        sub->m_archiveBaseName = subArchive;
        sub->m_nBranchID = branchID;
        obj.AddSubRepositoryObj(sub, false);
    }
    const std::string path = mainline + "/" + archive + "/" + archive + "_" + std::to_string(branchID) + ".rpo";
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(path.c_str()), obj, false));
}

}  // namespace

TEST(MainlinePass, DestroyedAndMarkedBranchesAndAMainlineWithoutItsBaseBranch)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));

    // A destroyed branch and one marked as deleted.
    ChangeBranchList(mainline, [](CSCMBranchList& branches) {
        const CSCMBranch* dev = static_cast<const CSCMBranch*>(branches.FindItemByRecordID(1));
        CSCMBranch* gone = NewBranch(7, "gone", "Main/src", "aaaaaaab");
        gone->m_nFlags = kSCMBranchFlagDestroyed;
        branches.AddSCMBranchToList(gone);
        CSCMBranch* marked = dev->Clone();
        marked->m_nDBRecordID = 8;
        marked->m_strName = "marked";
        marked->m_bMarkedForDeletion = 1;
        branches.AddSCMBranchToList(marked);
    });
    fs::copy_file(mainline + "/aaaaaaab/aaaaaaab_1.rpo", mainline + "/aaaaaaab/aaaaaaab_8.rpo");
    fs::copy_file(mainline + "/aaaaaaac/aaaaaaac_1.rpo", mainline + "/aaaaaaac/aaaaaaac_8.rpo");
    // The copied files name branch 1; branch 8's own files must say 8.
    for (const char* archive : {"aaaaaaab", "aaaaaaac"}) {
        const std::string path = mainline + "/" + archive + "/" + archive + "_8.rpo";
        CRepositoryObj obj;
        ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(CKRString(path.c_str()), obj, false, false, false,
                                                               nullptr));
        obj.m_nBranchID = 8;
        for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i)
            obj.m_subRepositories.FetchRepositoryObjAt(i)->m_nBranchID = 8;
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(path.c_str()), obj, false));
    }

    const PassRun run = RunPass(mainline, false);
    const std::string all = run.All();
    EXPECT_TRUE(run.Has("\nMainline: Main \n3 branches.")) << all;
    EXPECT_EQ(all.find("[gone]"), std::string::npos) << all;
    EXPECT_TRUE(run.Has("\nAnalyzing branch: [marked][8] <marked as deleted>")) << all;
    EXPECT_EQ(run.summary, "\n** Finished: no problems were found **");

    // Without a base branch the global list is never read: no branch finds
    // its entry.

    ChangeBranchList(mainline, [](CSCMBranchList& branches) {
        CSCMBranch* base = branches.FetchSCMBranchAt(1);
        ASSERT_EQ(base->m_nDBRecordID, 0u);
        branches.RemoveItemsAt(1, 1);
        delete base;
    });
    const PassRun noBase = RunPass(mainline, false);
    EXPECT_TRUE(noBase.Has("\nMainline:  \n2 branches.")) << noBase.All();
    EXPECT_FALSE(noBase.Has("Analyzing global repository list...")) << noBase.All();
    EXPECT_TRUE(noBase.Has("Unable to repair missing global repository list entry for root of branch: dev "
                           "[Main/src][aaaaaaab]"))
        << noBase.All();
    EXPECT_NE(noBase.summary.find("** There were 2 problems that could not be resolved **"), std::string::npos)
        << noBase.summary;
}

TEST(MainlinePass, AnUnreadableBranchListIsAProblemThatStays)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    const std::string whole = ReadBytes(BaseFile(mainline).GetSafeStringPtr());
    // The header whole and the body cut; or a branch count that reads 0
    // with the branch records still behind it.
    std::string noCount = whole;
    noCount.replace(2 + CKRReqBuffer::kHeaderSize, 4, std::string(4, '\0'));
    for (const std::string& base : {whole.substr(0, 20), noCount}) {
        WriteBytes(BaseFile(mainline).GetSafeStringPtr(), base);
        for (bool repair : {false, true}) {
            const PassRun run = RunPass(mainline, repair);
            EXPECT_TRUE(run.Has(mainline + "/Main_base.rpo  had a problem.")) << run.All();
            EXPECT_EQ(run.summary.find("no problems were found"), std::string::npos) << run.summary;
            EXPECT_NE(run.summary.find("problems that could not be resolved"), std::string::npos) << run.summary;
            if (base.size() == whole.size()) {
                EXPECT_TRUE(run.Has("Repository database file error, " +
                                    std::to_string(whole.size() - 6 - CKRReqBuffer::kHeaderSize) +
                                    " bytes follow the last record: " + mainline + "/Main_base.rpo"))
                    << run.All();
            }
        }
        EXPECT_EQ(ReadBytes(BaseFile(mainline).GetSafeStringPtr()), base);  // never rewritten
    }
}

// A record that parses but is damaged (its root names no archive
// directory), alone or before damage that stops the read: a repair built
// on it would drop the base branch's root and make a new one at every run.
// Nothing is written and nothing is offered as repairable.
TEST(MainlinePass, ADamagedBranchListIsNotRepairedFrom)
{
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "read in part" : "read whole");
        ScratchDir scratch;
        const std::string mainline = scratch / "main";
        ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
        ChangeBranchList(mainline, [](CSCMBranchList& branches) {
            auto* base = static_cast<CSCMBranch*>(branches.FindItemByRecordID(0));
            ASSERT_NE(base, nullptr);
            base->m_strRootArchiveBaseName = "";
        });
        const std::string base = ReadBytes(BaseFile(mainline).GetSafeStringPtr());
        if (cut)
            WriteBytes(BaseFile(mainline).GetSafeStringPtr(), base.substr(0, base.size() - 1));
        const auto before = Manifest(mainline);

        const PassRun analyzed = RunPass(mainline, false);
        EXPECT_EQ(analyzed.summary.find("recommended that you run Repair"), std::string::npos) << analyzed.summary;
        EXPECT_NE(analyzed.summary.find("problems that could not be resolved"), std::string::npos)
            << analyzed.summary;
        if (!cut) {
            EXPECT_TRUE(analyzed.Has("\nThe branch list holds a damaged record: branch [Main] names no valid archive "
                                     "directory for its root: " +
                                     mainline + "/Main_base.rpo"))
                << analyzed.All();
        }

        for (int run = 0; run < 2; ++run) {
            const PassRun repaired = RunPass(mainline, true);
            EXPECT_TRUE(repaired.Has("\nThe branch list is damaged, so nothing in this mainline was repaired. "
                                     "Restore " +
                                     mainline + "/Main_base.rpo from a backup, then repair again."))
                << repaired.All();
            EXPECT_EQ(repaired.summary.find("were repaired"), std::string::npos) << repaired.summary;
            EXPECT_NE(repaired.summary.find("problems that could not be resolved"), std::string::npos)
                << repaired.summary;
            EXPECT_EQ(repaired.result, -1);
            EXPECT_EQ(Differences(before, Manifest(mainline)), "");
        }
    }
}

TEST(MainlinePass, MissingGlobalEntriesAreRebuiltAndConflictingOnesDropped)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    // Branch 5 starts at Main/doc/new, which the global list lacks; its
    // sub-repository "x" uses the archive directory of Main/src.
    ChangeBranchList(mainline, [](CSCMBranchList& branches) {
        branches.AddSCMBranchToList(NewBranch(5, "feature", "Main/doc/new", "aaaaaaaz"));
    });
    WriteObject(mainline, "aaaaaaaz", 5, "Main/doc/new", {{"x", "aaaaaaab"}});
    WriteObject(mainline, "aaaaaaab", 5, "x", {});
    const std::string warning =
        "\n   ** WARNING: Found conflicting archive directory assignment in reconstructed global repository list:\n"
        "   aaaaaaab referenced in aaaaaaaz [Main/doc/new/x]\n"
        "   conflicts with reference in aaaaaaaa [Main/src]\n"
        "   You will need to permanently destroy repository [Main/doc/new/x] to avoid rebase and promote problems **";

    const auto before = Manifest(mainline);
    const PassRun analyzed = RunPass(mainline, false);
    EXPECT_TRUE(analyzed.Has(warning)) << analyzed.All();
    EXPECT_TRUE(analyzed.Has("\nGlobal repository list missing entries found. \nList will be repaired."))
        << analyzed.All();
    EXPECT_EQ(Differences(before, Manifest(mainline)), "");

    const PassRun repaired = RunPass(mainline, true);
    EXPECT_TRUE(repaired.Has("\nGlobal repository list missing entries found. \nList was repaired."))
        << repaired.All();
    EXPECT_TRUE(fs::exists(mainline + "/aaaaaaaz/aaaaaaaz_4294967294.rpo"));
    const PassRun after = RunPass(mainline, false);
    EXPECT_FALSE(after.Has("\nGlobal repository list missing entries found. \nList will be repaired."))
        << after.All();
    EXPECT_FALSE(after.Has("Unable to repair missing global repository list entry for root of branch: feature "
                           "[Main/doc/new][aaaaaaaz]"))
        << after.All();
}

// The global list's own file of Main/src is gone from its archive
// directory: the repair drops the entry and rebuilds it from the branches
// that hold Main/src, file included, so one repair settles it (it used to
// stay unresolved through every repair).
TEST(MainlinePass, AGlobalEntryWhoseFileIsGoneIsRebuiltInOneRepair)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    const std::string globalFile = mainline + "/aaaaaaab/aaaaaaab_4294967294.rpo";
    ASSERT_TRUE(fs::remove(globalFile));

    const PassRun analyzed = RunPass(mainline, false);
    EXPECT_TRUE(analyzed.Has("  - Repository will be removed from branch.")) << analyzed.All();
    EXPECT_FALSE(fs::exists(globalFile));
    const PassRun repaired = RunPass(mainline, true);
    EXPECT_TRUE(repaired.Has("\nGlobal repository list missing entries found. \nList was repaired."))
        << repaired.All();
    EXPECT_EQ(repaired.result, 0) << repaired.summary;
    EXPECT_TRUE(fs::exists(globalFile));
    const PassRun after = RunPass(mainline, false);
    EXPECT_EQ(after.result, 0) << after.All();
    EXPECT_NE(after.summary.find("no problems were found"), std::string::npos) << after.summary;
}

// The object file of a branch's root is gone, with no savepoint: the root
// of the base branch (aaaaaaaa) or of "dev" (Main/src, aaaaaaab_1), whose
// global entry lists Main/src/lib. Nothing rebuilds a root's own files, so
// every repair leaves it for a restore, unresolved, and a compact after it
// purges nothing, since what the lost root named is not known.
TEST(MainlinePass, ALostBranchRootIsLeftForARestoreAndNothingIsPurgedAfterIt)
{
    for (const char* root : {"aaaaaaaa/aaaaaaaa.rpo", "aaaaaaab/aaaaaaab_1.rpo"}) {
        SCOPED_TRACE(root);
        ScratchDir scratch;
        const std::string mainline = scratch / "main";
        ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
        const std::string path = mainline + "/" + root;
        ASSERT_TRUE(fs::remove(path));
        fs::remove(path.substr(0, path.size() - 1) + "~");
        const std::string line =
            "  - Nothing to recover the branch's root from: " + path +
            " is left as it is and needs to be restored from a backup.";
        const auto before = Manifest(mainline + "/aaaaaaaa/data");
        for (int run = 0; run < 2; ++run) {
            const PassRun repaired = RunPass(mainline, true);
            EXPECT_TRUE(repaired.Has(line)) << repaired.All();
            EXPECT_NE(repaired.summary.find("could not be resolved"), std::string::npos) << repaired.summary;
            EXPECT_EQ(repaired.summary.find("were repaired"), std::string::npos) << repaired.summary;
            EXPECT_FALSE(fs::exists(path));
        }
        const PassRun compact = compacttest::RunCompact(mainline, false);
        EXPECT_TRUE(compact.Has("A branch's tree could not be read whole, so what it references is not known: no "
                                "unreferenced version or archived file was purged."))
            << compact.All();
        EXPECT_EQ(compact.result, -1) << compact.All();
        EXPECT_EQ(Differences(before, Manifest(mainline + "/aaaaaaaa/data")), "");
    }
}

// The global entry of Main/src names an archive directory that does not
// exist: the entry of Main/src/lib rebuilt below it could never be written
// (an entry that cannot be read is never rewritten), so it is reported as
// not repairable instead of as a repaired list, and a repair converges.
TEST(MainlinePass, EntriesMissingBelowAnUnreadableGlobalEntryAreNotRepairable)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    const std::string globalFile = mainline + "/aaaaaaaa/aaaaaaaa_4294967294.rpo";
    CRepositoryObj global;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(CKRString(globalFile.c_str()), global, false, false, false,
                                                           nullptr));
    CRepositoryObj* src = nullptr;
    for (unsigned int i = 1; i <= global.m_subRepositories.GetCount(); ++i)
        if (std::string(global.m_subRepositories.FetchRepositoryObjAt(i)->m_name.GetSafeStringPtr()) == "src")
            src = global.m_subRepositories.FetchRepositoryObjAt(i);
    ASSERT_NE(src, nullptr);
    src->m_archiveBaseName = "aaaaaaax";
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(globalFile.c_str()), global, false));

    const std::string unable =
        "Unable to repair missing global repository list entry: [Main/src/lib][aaaaaaac] - the entry above it "
        "could not be read.";
    for (bool repair : {false, true, true, false}) {
        const PassRun run = RunPass(mainline, repair);
        EXPECT_TRUE(run.Has(unable)) << run.All();
        EXPECT_EQ(run.All().find("Global repository list missing entries found."), std::string::npos) << run.All();
        EXPECT_EQ(run.summary.find(repair ? "were repaired" : "were found"), std::string::npos) << run.summary;
    }
}

TEST(MainlinePass, ACancelEndsTheBranchLoopAfterItsStep)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    const PassRun run = RunPass(mainline, false, nullptr, "Analyzing shares...");
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.Has(" 5 files and 0 removed files, in 4 repositories and 0 removed repositories.")) << run.All();
    EXPECT_FALSE(run.Has("\nAnalyzing branch: [dev][1]")) << run.All();
    EXPECT_FALSE(run.Has("\nAnalyzing label database...")) << run.All();
    EXPECT_TRUE(run.Has("\n*****  Processing canceled  *****\n")) << run.All();
}

// A cancel while a branch is read comes before the branch step's write:
// the findings of the read are followed by a line that says they were not
// repaired, the branch's files stay as they were and the next analysis
// finds the same.
TEST(MainlinePass, ACancelBeforeABranchWriteLeavesItsFindingsUnrepaired)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
    // A damaged record id in Main/src/lib's own object file.
    const std::string lib = mainline + "/aaaaaaac/aaaaaaac.rpo";
    std::string bytes = ReadBytes(lib);
    ASSERT_EQ(bytes.substr(13, 4), std::string(4, '\xFF'));
    bytes[14] = '\xD2';
    WriteBytes(lib, bytes);
    const auto before = Manifest(mainline);
    const PassRun canceled = RunPass(mainline, true, nullptr, "\nAnalyzing branch: [Main][0]");
    EXPECT_EQ(canceled.result, 1);
    const std::string all = canceled.All();
    const size_t finding = all.find("Main/src/lib  had a problem.\n");
    EXPECT_NE(finding, std::string::npos) << all;
    EXPECT_NE(all.find("   ** Repairs of this branch not saved: processing was canceled, so the problems above were "
                       "not repaired **\n",
                       finding),
              std::string::npos)
        << all;
    EXPECT_TRUE(canceled.Has("\n*****  Processing canceled  *****\n")) << canceled.All();
    EXPECT_EQ(Differences(before, Manifest(mainline)), "");
    const PassRun again = RunPass(mainline, false);
    EXPECT_TRUE(again.Has("  - Sub-Repository record id inconsistency will be fixed.")) << again.All();
}

TEST(MainlinePass, RepairsThatCannotBeSavedSaySoAndStayUnresolved)
{
    struct UnsavedCase
    {
        const char* name;
        std::vector<FileSpec> extras;
        std::function<void(const std::string&)> damage;
        const char* failingFolder;                 // writes, renames and removals there fail
        std::vector<std::string> lines;            // report lines, in order
        const char* untouched;                     // a file the failed repair leaves as it was, or null
    };
    const UnsavedCase cases[] = {
        {"a branch's object files", {FileSpec("src", "s.c", 1, CRepositoryFile::kShare)}, nullptr, "aaaaaaab/",
         {"Main/src/s.c: Share without base will be removed.",
          "   ** Repairs of this branch could not be saved: the problems above were not repaired **"},
         "aaaaaaab/aaaaaaab.rpo"},
        {"stale lock files", {},
         [](const std::string& m) {
             fs::create_directory(m + "/lockDir");
             for (const char* name : {"a.lck", "b.lck"})
                 WriteBytes(m + "/lockDir/" + name, "lock");
         },
         "lockDir/",
         {"\nStale archive object lock files found. 2 files will be removed.\n"
          "   ** 2 of them could not be removed **"},
         "lockDir/a.lck"},
        {"a share's .link file", SharedFile(),
         LinkFiles([](const std::string& m) { fs::remove(m + "/aaaaaaab/data/a.c.link"); }), "aaaaaaab/data/",
         {" - Missing .link files will be restored: /aaaaaaab/data/a.c.link",
          "   ** The repair of these share files could not be saved: the problems above were not repaired **"},
         nullptr},
    };
    for (const UnsavedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string mainline = scratch / "main";
        ASSERT_TRUE(WriteMainline(Writer::Generator, mainline, c.extras));
        if (c.damage)
            c.damage(mainline);
        const std::string untouched = c.untouched != nullptr ? ReadBytes(mainline + "/" + c.untouched) : "";
        PassRun run;
        {
            CKRFileFaultsScope faults;
            const std::string folder = mainline + "/" + c.failingFolder;
            for (CKRFileFaults::Operation operation :
                 {CKRFileFaults::kOpenForWrite, CKRFileFaults::kRename, CKRFileFaults::kUnlink})
                CKRFileFaults::FailAlways(operation, EACCES, folder);
            run = RunPass(mainline, true);
        }
        const std::string all = run.All();
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = all.find(line + "\n", at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << all;
        }
        EXPECT_NE(run.summary.find("** There were 1 problems that could not be resolved **"), std::string::npos)
            << run.summary;
        if (c.untouched != nullptr) {
            EXPECT_EQ(ReadBytes(mainline + "/" + c.untouched), untouched);
        }
        EXPECT_EQ(RunPass(mainline, true).summary.find("could not be resolved"), std::string::npos);  // the next repair saves it
    }
}

namespace {

// A share base in Main whose size and dates disagree with its archive, and
// its share in Main/src holding the same stale details (as they were
// written together); archiveSize receives the size the archive gives.
void WriteShareWithStaleBase(const std::string& mainline, uint32_t& archiveSize)
{
    ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
    const CKRString folder(mainline.c_str());
    {
        CRepositoryDatabase db;
        ASSERT_TRUE(db.Initialize(folder, nullptr));
        ASSERT_TRUE(db.OpenDatabaseTables());
        fixture::ObjectFile root(db, "Main", CKRString("aaaaaaaa"), 0);
        fixture::ObjectFile src(db, "src", CKRString("aaaaaaab"), 0);
        ASSERT_TRUE(root.Ok() && src.Ok());
        CRepositoryFile* base = root.File("readme.txt");
        ASSERT_NE(base, nullptr);
        base->m_nFlags |= CRepositoryFile::kShareBase;
        base->AddToSharedFileList(CKRString("Main/src/readme.txt"));
        archiveSize = base->m_nSize;
        base->m_nSize += 7;
        base->m_modifiedDate.SetDateTime(2001, 1, 2, 3, 4, 5);
        CRepositoryFile* share = base->Clone();
        share->m_nFlags = CRepositoryFile::kShare;
        share->DeleteFromSharedFileList(CKRString("Main/src/readme.txt"));
        share->AddToSharedFileList(CKRString("Main/readme.txt"));
        ASSERT_TRUE(src.Obj().AddRepositoryFile(share, false));
        ASSERT_TRUE(root.Write() && src.Write());
    }
    CSCMArchiveObjMgr manager(folder, CKRString(), false, false);
    ASSERT_EQ(manager.createArchiveLinkFiles("/aaaaaaaa/data", "/aaaaaaab/data", "readme.txt"), 0);
}

}  // namespace

// A share base whose size and dates disagree with its archive, and its
// share holding the same stale details (as they were written together):
// one repair with the cross-check mends both, so that the next analyze
// finds nothing and a second repair changes no byte.
TEST(MainlinePass, AShareAndItsBaseAreMendedInOneRepair)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    uint32_t archiveSize = 0;
    ASSERT_NO_FATAL_FAILURE(WriteShareWithStaleBase(mainline, archiveSize));
    const auto crossCheck = [](CSCMAnalyzer& e) { e.m_bCrossCheckArchiveFiles = true; };

    const PassRun analyzed = RunPass(mainline, false, crossCheck);
    EXPECT_EQ(analyzed.result, -1) << analyzed.All();
    EXPECT_TRUE(analyzed.Has("aaaaaaaa.rpo    :readme.txt - file size inconsistency. Should be: [" +
                             std::to_string(archiveSize) + "] will be fixed."))
        << analyzed.All();
    const PassRun repaired = RunPass(mainline, true, crossCheck);
    EXPECT_EQ(repaired.result, 0) << repaired.All();
    EXPECT_TRUE(repaired.Has("Main/src/readme.txt - Share with inconsistent details was updated.")) << repaired.All();
    const PassRun after = RunPass(mainline, false, crossCheck);
    EXPECT_EQ(after.summary, "\n** Finished: no problems were found **") << after.All();
    const auto repairedOnce = Manifest(mainline);
    const PassRun again = RunPass(mainline, true, crossCheck);
    EXPECT_EQ(again.summary, "\n** Finished: no problems were found **") << again.All();
    EXPECT_EQ(Differences(repairedOnce, Manifest(mainline)), "");
}

// A cancel answered once the cross-check has written a share base's
// corrected details: its shares still take them before the run ends, so
// that the next analysis finds no share the canceled repair set apart from
// its base.
TEST(MainlinePass, ACancelAfterTheCrossCheckCorrectedAShareBaseStillAlignsItsShares)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    uint32_t archiveSize = 0;
    ASSERT_NO_FATAL_FAILURE(WriteShareWithStaleBase(mainline, archiveSize));
    const auto crossCheck = [](CSCMAnalyzer& e) { e.m_bCrossCheckArchiveFiles = true; };
    const std::string fixed = "aaaaaaaa.rpo    :readme.txt - file size inconsistency. Should be: [" +
                              std::to_string(archiveSize) + "] was fixed.";

    const PassRun canceled = RunPass(mainline, true, crossCheck, fixed);
    EXPECT_EQ(canceled.result, 1) << canceled.All();
    EXPECT_TRUE(canceled.Has(fixed)) << canceled.All();
    EXPECT_TRUE(canceled.Has("Main/src/readme.txt - Share with inconsistent details was updated.")) << canceled.All();
    EXPECT_TRUE(canceled.Has("\n*****  Processing canceled  *****\n")) << canceled.All();
    const PassRun after = RunPass(mainline, false, crossCheck);
    EXPECT_EQ(after.summary, "\n** Finished: no problems were found **") << after.All();
}

// With -c the cross-check parses the branch object files as the branch step
// read them, unless a repair of the branch step rewrote them since: then it
// reads the rewritten file, so both repairs of one object file stick.
TEST(MainlinePass, TheCrossCheckReadsAnObjectFileTheBranchStepRepaired)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
    const CKRString folder(mainline.c_str());
    uint32_t archiveSize = 0;
    {
        CRepositoryDatabase db;
        ASSERT_TRUE(db.Initialize(folder, nullptr));
        ASSERT_TRUE(db.OpenDatabaseTables());
        fixture::ObjectFile root(db, "Main", CKRString("aaaaaaaa"), 0);
        ASSERT_TRUE(root.Ok());
        CRepositoryFile* readme = root.File("readme.txt");
        ASSERT_NE(readme, nullptr);
        archiveSize = readme->m_nSize;
        readme->m_nSize += 7;  // found by the cross-check
        // A branched flag without a revision of the branch's own: found by
        // the branch step.
        CRepositoryFile* flagged = readme->Clone();
        flagged->m_name = "flagged.txt";
        flagged->m_nSize = archiveSize;
        flagged->m_nFlags |= CRepositoryFile::kBranched;
        for (unsigned int i = 1; i <= flagged->m_versions.GetCount(); ++i)
            flagged->m_versions.FetchSCMVersionInfoAt(i)->m_internalVersion.Empty();
        ASSERT_TRUE(root.Obj().AddRepositoryFile(flagged, false));
        ASSERT_TRUE(root.Write());
    }
    const auto crossCheck = [](CSCMAnalyzer& e) { e.m_bCrossCheckArchiveFiles = true; };

    const PassRun analyzed = RunPass(mainline, false, crossCheck);
    EXPECT_TRUE(analyzed.Has("   Files with incorrect branched flags will be fixed.")) << analyzed.All();
    EXPECT_TRUE(analyzed.Has("aaaaaaaa.rpo    :readme.txt - file size inconsistency. Should be: [" +
                             std::to_string(archiveSize) + "] will be fixed."))
        << analyzed.All();
    const PassRun repaired = RunPass(mainline, true, crossCheck);
    EXPECT_EQ(repaired.result, 0) << repaired.All();
    EXPECT_TRUE(repaired.Has("   Files with incorrect branched flags fixed.")) << repaired.All();
    EXPECT_TRUE(repaired.Has("aaaaaaaa.rpo    :readme.txt - file size inconsistency. Should be: [" +
                             std::to_string(archiveSize) + "] was fixed."))
        << repaired.All();
    const PassRun after = RunPass(mainline, false, crossCheck);
    EXPECT_EQ(after.summary, "\n** Finished: no problems were found **") << after.All();
}

// ---- what a kept write or merge holds -------------------------------------------------

namespace {

// A write of repository files past its commit point that replaces the
// object file folder/name of the mainline, whose staged copy was damaged
// afterwards: no repair can finish it. The paths to move aside.
std::vector<std::string> KeepWriteOf(const std::string& mainline, const std::string& folder, const std::string& name)
{
    const std::vector<std::string> pending = {mainline + "/~pending", mainline + "/" + folder + "/~pending"};
    for (const std::string& path : pending)
        fs::create_directory(path);
    const std::string staged = pending[1] + "/" + name;
    std::string bytes = ReadBytes(mainline + "/" + folder + "/" + name);
    WriteBytes(staged, bytes);
    archivejournal::SJournalCopy copy{folder + "/~pending/" + name, {}};
    std::string why;
    CKRString reason;
    EXPECT_TRUE(archivejournal::SumStagedCopy(CKRString(staged.c_str()), copy.sum, why)) << why;
    EXPECT_TRUE(archivejournal::WriteSessionJournal(CKRString((mainline + "/").c_str()), CKRString("repository files"),
                                                    {folder}, {copy}, reason))
        << reason.GetSafeStringPtr();
    bytes[bytes.size() / 2] ^= 0x01;
    WriteBytes(staged, bytes);
    return pending;
}

}  // namespace

// A write of repository files that no repair can finish holds the branch
// whose object file it would replace, and nothing else. Held in the branch
// "dev": the wrong branched flag in the base branch and the stale lock
// files are repaired. Held in the base branch (Main/doc's object file):
// the flag is reported, not fixed, and counted unresolved; the locks go.
// Either way the line names what is held and the way out, and following
// it and repairing once leaves a clean analysis.
TEST(MainlinePass, AKeptWriteOfRepositoryFilesHoldsOnlyTheBranchItChanges)
{
    for (const bool baseHeld : {false, true}) {
        SCOPED_TRACE(baseHeld ? "held in the base branch" : "held in dev");
        ScratchDir scratch;
        const std::string mainline = scratch / "main";
        ASSERT_TRUE(WriteMainline(Writer::Generator, mainline,
                                  {FileSpec("doc", "b.txt", 2, CRepositoryFile::kBranched).Inherited()}));
        fs::create_directory(mainline + "/lockDir");
        WriteBytes(mainline + "/lockDir/a.lck", "lock");
        const std::vector<std::string> aside =
            baseHeld ? KeepWriteOf(mainline, "aaaaaaad", "aaaaaaad.rpo") : KeepWriteOf(mainline, "aaaaaaab", "aaaaaaab_1.rpo");

        const PassRun repaired = RunPass(mainline, true);
        const std::string all = repaired.All();
        EXPECT_NE(all.find("Way out: move aside \"" + aside[0] + "\" and \"" + aside[1] + "\" (this loses the cut write "
                           "of 1 files: " +
                           (baseHeld ? "aaaaaaad/aaaaaaad.rpo" : "aaaaaaab/aaaaaaab_1.rpo") + "), then repair again."),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find(std::string("nothing is repaired in what it may still change (") +
                           (baseHeld ? "[Main][0]" : "[dev][1]") + ") until it is; the rest of this mainline is "
                                                                  "repaired."),
                  std::string::npos)
            << all;
        EXPECT_TRUE(repaired.Has("\nStale archive object lock files found.  1 files were removed.")) << all;
        EXPECT_EQ(repaired.Has("   Files with incorrect branched flags fixed."), !baseHeld) << all;
        EXPECT_EQ(repaired.Has("   Files with incorrect branched flags will be fixed."), baseHeld) << all;
        EXPECT_NE(repaired.summary.find(baseHeld ? "There were 2 problems that could not be resolved"
                                                 : "There were 1 problems that could not be resolved"),
                  std::string::npos)
            << repaired.summary;

        ScratchDir moved;
        for (size_t i = 0; i < aside.size(); ++i)
            fs::rename(aside[i], moved / std::to_string(i));
        RunPass(mainline, true);
        const PassRun analysis = RunPass(mainline, false);
        EXPECT_EQ(analysis.summary, "\n** Finished: no problems were found **") << analysis.All();
    }
}

// A merge of archive directories that a repair cannot finish (here: the
// lock folder is a symbolic link, so no archived file is touched) holds
// the branches whose copies it moves and nothing else: the temporary file
// of a table write a crash cut short is removed. A merge journal that
// cannot be read holds every branch, and the rest of the mainline is only
// analyzed.
TEST(MainlinePass, AKeptMergeHoldsOnlyTheBranchesItChanges)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "journal damaged" : "journal whole");
        ScratchDir scratch;
        const std::string mainline = scratch / "main";
        ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
        ScratchDir outside;
        fs::create_symlink(outside.path(), mainline + "/lockDir");
        WriteBytes(mainline + "/Main_cfields.dbf~~~", "temporary");
        SArchiveMergeJournal journal;
        journal.entryPath = "Main/src";
        journal.targetBaseName = "aaaaaaab";
        journal.strayBaseName = "aaaaaaae";
        journal.movedBranches = {1};
        const CKRString journalPath = SArchiveMergeJournal::PathFor(CKRString((mainline + "/Main_base.rpo").c_str()));
        ASSERT_TRUE(journal.Write(journalPath));
        if (damaged) {
            std::string bytes = ReadBytes(journalPath.GetSafeStringPtr());
            bytes[bytes.size() / 2] ^= 0x01;
            WriteBytes(journalPath.GetSafeStringPtr(), bytes);
        }
        const PassRun repaired = RunPass(mainline, true);
        const std::string all = repaired.All();
        if (damaged) {
            EXPECT_NE(all.find("A merge of archive directories that a crash cut short could not be finished, and what "
                               "it holds cannot be told, so nothing else in this mainline was repaired."),
                      std::string::npos)
                << all;
            EXPECT_TRUE(fs::exists(mainline + "/Main_cfields.dbf~~~"));
            continue;
        }
        EXPECT_NE(all.find("A merge of archive directories that a crash cut short could not be finished: nothing is "
                           "repaired in what it may still change ([dev][1]) until it is; the rest of this mainline is "
                           "repaired."),
                  std::string::npos)
            << all;
        EXPECT_TRUE(repaired.Has("\nTemporary files of interrupted table writes found.  1 files were removed.")) << all;
        EXPECT_FALSE(fs::exists(mainline + "/Main_cfields.dbf~~~"));
    }
}

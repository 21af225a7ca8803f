// The archive directory conflict repair ended by a crash at each of its
// steps (the harness of the shared crash-point table), on the sample with
// one branch using the stray directory: every stored file is left whole,
// every archived file keeps its revisions and each still rebuilds, and the
// next repair finishes the merge with every version record naming the
// content it named before, after which an analyze finds nothing.
#include "ArchiveConflictFixture.h"

#include "ArchiveCrashState.h"
#include "CompactFixture.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRStringList.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace conflicttest;
using crashstate::ForgetStaleLocks;
using crashstate::MainlineFolder;

namespace {

void Prepare(MainlineFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path(), SampleFiles(), false).empty());
}

// The sample with two more branches: Dev2 uses the stray directory too and
// inherits from Dev, Rel uses the entry's own and inherits from Dev, so the
// merge rewrites several objects of several branches.
void PrepareWithOtherBranches(MainlineFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path(), SampleFiles(), true).empty());
}

void Repair(MainlineFolder& folder)
{
    mainlinetest::RunPass(folder.Path(""), true);
}

std::string State(const MainlineFolder& folder)
{
    ForgetStaleLocks(folder);
    return crashstate::State(folder.Path(""), {kOwn, kStray},
                             [](const std::string&, const std::string&, const std::string&) { return true; });
}

// The files of the mainline, the archive object locks and the work
// directory left out.
std::set<std::string> StoredFiles(const MainlineFolder& folder)
{
    std::set<std::string> files = crashpoints::FilesUnder(folder.Path(""));
    for (auto name = files.begin(); name != files.end();)
        name = name->rfind("lockDir/", 0) == 0 || name->rfind("workDir/", 0) == 0 ? files.erase(name) : std::next(name);
    return files;
}

// The entries of a state that list archived files and their revisions.
std::string ArchivedFiles(const std::string& state)
{
    std::string archived;
    for (const std::string& entry : crashpoints::Entries(state))
        if (entry.rfind("archive:", 0) == 0)
            archived += entry + ";";
    return archived;
}

// A crash row of the conflict repair over the sample prepare writes. The
// next repair (after beforeRepair, when given, runs on the mainline) must
// leave what a repair without a crash leaves: the same revisions (nothing
// appended twice) and no file the crash left.
// Whether the mainline holds the journal of a cut merge.
bool MergeJournalStands(const std::string& mainline)
{
    for (const auto& entry : std::filesystem::directory_iterator(mainline)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, "_merge.jnl") == 0)
            return true;
    }
    return false;
}

// What of a repair's report tells that it read a tree before it finished
// the cut merge: empty when the merge was finished before the first
// branch was analyzed, and no branch showed the repository in both
// directories.
std::string ReadBeforeTheMergeWasFinished(const mainlinetest::PassRun& repair)
{
    const std::string all = repair.All();
    const size_t finished = all.find("Finished the interrupted merge");
    const size_t branch = all.find("Analyzing branch");
    std::string found;
    if (finished == std::string::npos || branch == std::string::npos || branch < finished)
        found += "the merge was not finished before the branch analysis; ";
    if (all.find("repo with multiple archive dirs") != std::string::npos)
        found += "a branch showed the repository in both directories; ";
    return found;
}

CrashRow<MainlineFolder> RepairRow(const char* name, const std::function<void(MainlineFolder&)>& prepare,
                                   const std::function<void(const std::string&)>& beforeRepair = nullptr,
                                   bool mergeFinishedFirst = false)
{
    std::string oldState, newState;
    std::map<std::string, std::string> contents;
    std::set<std::string> cleanFiles;
    {
        MainlineFolder folder;
        prepare(folder);
        contents = RecordContents(folder.Path(""));
        oldState = State(folder);
        Repair(folder);
        newState = State(folder);
        cleanFiles = StoredFiles(folder);
    }
    return CrashRow<MainlineFolder>{
        name, prepare, Repair, State,
        [contents, newState, cleanFiles, beforeRepair, mergeFinishedFirst](MainlineFolder& folder) {
            ForgetStaleLocks(folder);
            const std::string mainline = folder.Path("");
            if (beforeRepair) {
                beforeRepair(mainline);
                ForgetStaleLocks(folder);
            }
            const bool journal = MergeJournalStands(mainline);
            const mainlinetest::PassRun repair = mainlinetest::RunPass(mainline, true);
            std::string readTooEarly;
            if (mergeFinishedFirst && journal)
                readTooEarly = ReadBeforeTheMergeWasFinished(repair);
            EXPECT_EQ(readTooEarly, "") << repair.All();
            const bool finished =
                repair.result == 0 && readTooEarly.empty() && RecordContents(mainline) == contents &&
                mainlinetest::RunPass(mainline, false).summary == "\n** Finished: no problems were found **";
            const std::string state = ArchivedFiles(State(folder));
            EXPECT_EQ(state, ArchivedFiles(newState)) << "revisions appended twice or lost";
            std::string leftovers;
            const std::set<std::string> files = StoredFiles(folder);
            for (const std::string& file : files) {
                // A savepoint of an object file written twice is part of
                // the safe-save protocol, no leftover.
                const bool savepoint = file.size() > 4 && file.compare(file.size() - 4, 4, ".rp~") == 0 &&
                                       files.count(file.substr(0, file.size() - 1) + "o") != 0;
                if (cleanFiles.count(file) == 0 && !savepoint)
                    leftovers += file + "; ";
            }
            EXPECT_EQ(leftovers, "");
            return finished && state == ArchivedFiles(newState) && leftovers.empty();
        },
        [oldState, newState](const std::string& state) {
            return crashstate::BetweenOldAndNew(state, oldState, newState, true);
        }};
}

}  // namespace

TEST(ArchiveConflictCrash, StoredFilesStayWholeAndTheNextRepairFinishesTheMerge)
{
    FixedClockAndZone clock;
    crashpoints::RunCrashRows(std::vector<CrashRow<MainlineFolder>>{RepairRow("one branch in the stray directory", Prepare)},
                              400);
}

// Every record names the content it named before, whichever of the
// merge's writes a crash ended it at.
TEST(ArchiveConflictCrash, SeveralBranchesNameTheirContentAfterTheNextRepair)
{
    FixedClockAndZone clock;
    crashpoints::RunCrashRows(
        std::vector<CrashRow<MainlineFolder>>{RepairRow("several branches rewritten", PrepareWithOtherBranches)}, 400);
}

// A compact run between the crash and the next repair purges nothing the
// merge has copied but the records do not name yet: the repair then
// finishes the merge with every record naming its content.
TEST(ArchiveConflictCrash, ACompactBeforeTheNextRepairKeepsWhatTheMergeCopied)
{
    FixedClockAndZone clock;
    // Versions only: the other purges make files (the custom field table)
    // that a repair alone does not.
    const auto compact = [](const std::string& mainline) {
        compacttest::RunCompact(mainline, false, [](CSCMAnalyzer& engine) {
            engine.m_bPurgeThumbnails = false;
            engine.m_bPurgeRemovedCustomFieldData = false;
        });
    };
    crashpoints::RunCrashRows(
        std::vector<CrashRow<MainlineFolder>>{RepairRow("compact before the next repair", Prepare, compact)}, 400);
}

// The next repair finishes a cut merge before it reads any branch's tree:
// no branch is analyzed, or repaired, as the merge left it half done.
TEST(ArchiveConflictCrash, TheNextRepairFinishesTheMergeBeforeItAnalyzesAnyBranch)
{
    FixedClockAndZone clock;
    crashpoints::RunCrashRows(std::vector<CrashRow<MainlineFolder>>{RepairRow("merge finished first",
                                                                              PrepareWithOtherBranches, nullptr, true)},
                              400);
}

namespace {

// The bytes of every file of the two archive directories, by path.
std::map<std::string, std::string> ArchiveBytes(const MainlineFolder& folder)
{
    std::map<std::string, std::string> bytes;
    for (const std::string& file : crashpoints::FilesUnder(folder.Path(""))) {
        if (file.rfind(std::string(kOwn) + "/", 0) == 0 || file.rfind(std::string(kStray) + "/", 0) == 0)
            bytes[file] = ReadBytes(folder.Path(file));
    }
    return bytes;
}

// Saves a new revision of g.txt into the archive directory named, as the
// server's check-in does; the save's status.
int SaveInto(const MainlineFolder& folder, const char* directory)
{
    const std::string archive = std::string("/") + directory + "/data";
    CSCMArchiveObjMgr manager(CKRString(folder.Path("").c_str()), CKRString(), false, false);
    CKRStringList versions;
    if (manager.getAvailableVersions(CKRString(archive.c_str()), CKRString("g.txt"), versions) == nullptr ||
        versions.GetCount() == 0)
        return -1;
    const std::string content = folder.scratch / "content";
    WriteBytes(content, "saved while the merge waited\n");
    CKRFile file(CKRString(content.c_str()));
    return manager.saveFileVersion(CKRString(archive.c_str()), CKRString("g.txt"),
                                   *versions.GetStringAt(versions.GetCount()), file, 0, CKRString("server"),
                                   CKRString(), CKRString("a check-in"), 0, nullptr, false, nullptr);
}

}  // namespace

// While a cut merge waits for the repair that finishes it, no save goes
// into either of its directories: a revision saved into the stray one
// would be named by a record the merge moves to the target, where that
// number holds other content or none. The next repair then finishes the
// merge with every record naming the content it named before, and saves
// go through again.
TEST(ArchiveConflictCrash, NoSaveGoesIntoEitherDirectoryOfACutMerge)
{
    FixedClockAndZone clock;
    MainlineFolder prepared;
    Prepare(prepared);
    const std::map<std::string, std::string> contents = RecordContents(prepared.Path(""));
    const CrashRow<MainlineFolder> repair{"repair", nullptr, Repair, nullptr, nullptr, nullptr};
    // The next repair finishes the merge as if no save had been tried: at
    // the first cut that left the journal (the copies still name the stray
    // directory) and at the last (they name the target).
    const auto finish = [&contents](MainlineFolder& folder, unsigned int step) {
        Repair(folder);
        EXPECT_EQ(RecordContents(folder.Path("")), contents) << "step " << step;
        EXPECT_FALSE(MergeJournalStands(folder.Path(""))) << "step " << step;
        EXPECT_EQ(SaveInto(folder, kOwn), 0) << "step " << step;
    };
    unsigned int cuts = 0;
    std::unique_ptr<MainlineFolder> last;
    unsigned int lastStep = 0;
    for (unsigned int step = 1; step <= 400; ++step) {
        auto folder = std::make_unique<MainlineFolder>();
        ASSERT_TRUE(crashpoints::CopyTree(prepared.scratch / "Main", folder->scratch / "Main"));
        const int exit = crashpoints::RunWithCrashAt(repair, *folder, step);
        if (exit == 0)
            break;
        ASSERT_EQ(exit, CKRFileFaults::kCrashExitCode) << "step " << step;
        ForgetStaleLocks(*folder);
        if (!MergeJournalStands(folder->Path("")))
            continue;
        const std::map<std::string, std::string> before = ArchiveBytes(*folder);
        for (const char* directory : {kStray, kOwn}) {
            EXPECT_NE(SaveInto(*folder, directory), 0) << "step " << step << ": saved into " << directory;
            ForgetStaleLocks(*folder);
        }
        EXPECT_EQ(ArchiveBytes(*folder), before) << "step " << step;
        if (++cuts == 1) {
            finish(*folder, step);
        } else {
            last = std::move(folder);
            lastStep = step;
        }
    }
    EXPECT_GT(cuts, 1u);
    if (last != nullptr)
        finish(*last, lastStep);
}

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
#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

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

// What else of the mainline a repair after a crash must leave as one
// without a crash leaves it (empty: nothing).
using AlsoKept = std::function<std::string(const std::string& mainline)>;

// The row as RepairRow makes it, with what the records must name after the
// next repair when that is not what they name in the prepared mainline (a
// merge cut part way there), and what else that repair must leave as a
// repair without a crash leaves it.
struct RowExtras
{
    std::map<std::string, std::string> contents;
    AlsoKept alsoKept;
};

CrashRow<MainlineFolder> RepairRow(const char* name, const std::function<void(MainlineFolder&)>& prepare,
                                   const std::function<void(const std::string&)>& beforeRepair = nullptr,
                                   bool mergeFinishedFirst = false, const RowExtras& extras = RowExtras())
{
    std::string oldState, newState, kept;
    std::map<std::string, std::string> contents = extras.contents;
    const AlsoKept alsoKept = extras.alsoKept;
    std::set<std::string> cleanFiles;
    {
        MainlineFolder folder;
        prepare(folder);
        if (contents.empty())
            contents = RecordContents(folder.Path(""));
        oldState = State(folder);
        Repair(folder);
        newState = State(folder);
        cleanFiles = StoredFiles(folder);
        kept = alsoKept ? alsoKept(folder.Path("")) : std::string();
    }
    return CrashRow<MainlineFolder>{
        name, prepare, Repair, State,
        [contents, newState, cleanFiles, beforeRepair, mergeFinishedFirst, alsoKept, kept](MainlineFolder& folder) {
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
            const bool alsoSame = !alsoKept || alsoKept(mainline) == kept;
            EXPECT_TRUE(alsoSame) << repair.All();
            return finished && state == ArchivedFiles(newState) && leftovers.empty() && alsoSame;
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

// The sample with a merge cut by a failed last write (the copies name the
// entry's directory, the journal stands) whose history copy under the
// entry's directory lost its records from the second on: the repair that
// finishes the merge puts the whole history there.
void PrepareCutMergeWithDamagedHistoryCopy(MainlineFolder& folder)
{
    PrepareWithOtherBranches(folder);
    const std::string mainline = folder.Path("");
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, mainline + kOwn + "/aaaaaaab_3.rpo");
        Repair(folder);
    }
    const std::string copy = mainline + kOwn + "/aaaaaaab_1_event.rpo";
    std::string bytes = ReadBytes(copy);
    ASSERT_TRUE(MergeJournalStands(mainline) && bytes.size() > 10);
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 + k])); };
    bytes[2 + 4 + (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) + 3] ^= 0x40;
    std::filesystem::remove(copy);
    WriteBytes(copy, bytes);
    ForgetStaleLocks(folder);
}

// The records the copy's history holds, as read.
std::string HistoryOfTheMovedCopy(const std::string& mainline)
{
    CSCMEventList events;
    CKRStringList owners;
    CRepositoryDatabase::ReadSCMEventListForFileFromFile(
        CKRString((mainline + "/" + kOwn + "/aaaaaaab_1_event.rpo").c_str()), CKRString(), false, events, false, 0,
        &owners, SCMEventUnknown);
    std::string records;
    for (unsigned int i = 1; i <= events.GetCount(); ++i)
        records += std::string(owners.GetStringAt(i)->GetSafeStringPtr()) + "/" +
                   events.FetchSCMEventAt(i)->m_version.GetSafeStringPtr() + ";";
    return records;
}

}  // namespace

// A crash at each step of the repair that finishes a cut merge whose
// history stands twice, the copy damaged: the next repair leaves every
// record the old history holds in the history the copy now uses.
TEST(ArchiveConflictCrash, AHistoryStandingTwiceKeepsEveryRecordAtEveryStep)
{
    FixedClockAndZone clock;
    RowExtras extras;
    {
        MainlineFolder uncut;
        PrepareWithOtherBranches(uncut);
        extras.contents = RecordContents(uncut.Path(""));
    }
    extras.alsoKept = HistoryOfTheMovedCopy;
    crashpoints::RunCrashRows(std::vector<CrashRow<MainlineFolder>>{RepairRow(
                                  "history copy damaged", PrepareCutMergeWithDamagedHistoryCopy, nullptr, false, extras)},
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

// The other directory of the merge than the one named.
const char* OtherOf(const char* directory)
{
    return std::string(directory) == kOwn ? kStray : kOwn;
}

// Tries the share writes that would write into the archive directory
// named: a share of its g.txt made in a third directory (the base's
// ".linked" and the share's ".link"), g.txt of the other directory copied
// into it, an entry added to its g.txt's ".linked". The names of those not
// refused; the third directory, which must stay empty, goes again.
std::string ShareWritesInto(const MainlineFolder& folder, const char* directory)
{
    const CKRString archive(("/" + std::string(directory) + "/data").c_str());
    const CKRString other(("/" + std::string(OtherOf(directory)) + "/data").c_str());
    const CKRString third("/zzzzzzzz/data");
    std::filesystem::create_directories(folder.Path("zzzzzzzz/data"));
    CSCMArchiveObjMgr manager(CKRString(folder.Path("").c_str()), CKRString(), false, false);
    std::string written;
    if (manager.createArchiveLinkFiles(archive, third, CKRString("g.txt")) == 0)
        written += "a share of it made; ";
    if (manager.duplicateArchiveFiles(other, archive, CKRString("g.txt")) == 0)
        written += "a file copied into it; ";
    const std::string linked = folder.Path(std::string(directory) + "/data/g.txt.linked");
    if (manager.updateArchiveLinkedFile(CKRString(linked.c_str()), third, CSCMArchiveObjMgr::kLinkedFileAdd) == 0)
        written += "a share list entry added; ";
    if (!std::filesystem::is_empty(folder.Path("zzzzzzzz/data")))
        written += "the share's link written; ";
    std::filesystem::remove_all(folder.Path("zzzzzzzz"));
    return written;
}

// The mainline's merge journal, by path.
std::string MergeJournalOf(const std::string& mainline)
{
    for (const auto& entry : std::filesystem::directory_iterator(mainline)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, "_merge.jnl") == 0)
            return entry.path().string();
    }
    return "";
}

// What the cut check-in of CommitCutShortIn saves.
const char* const kCutCommitContent = "committed before the merge was cut\n";

// Leaves in the archive directory named a check-in of g.txt that a crash
// cut right after its commit journal, committed before the merge's
// journal was written (which is moved aside meanwhile): its staged copies
// wait in "~pending". The revision the commit adds.
std::string CommitCutShortIn(const MainlineFolder& folder, const char* directory)
{
    const std::string journal = MergeJournalOf(folder.Path(""));
    const std::string aside = journal + ".aside";
    std::filesystem::rename(journal, aside);
    const CKRString archive(("/" + std::string(directory) + "/data").c_str());
    CSCMArchiveObjMgr manager(CKRString(folder.Path("").c_str()), CKRString(), false, false);
    CKRStringList versions;
    manager.getAvailableVersions(archive, CKRString("g.txt"), versions);
    const CKRString parent = versions.GetCount() > 0 ? *versions.GetStringAt(versions.GetCount()) : CKRString();
    const std::string content = folder.scratch / "cut-content";
    WriteBytes(content, kCutCommitContent);
    CKRFile file(CKRString(content.c_str()));
    CSCMArchiveObjMgrCommitSession session(CKRString("checkin"));
    std::string added;
    if (manager.saveFileVersion(archive, CKRString("g.txt"), parent, file, 0, CKRString("server"), CKRString(),
                                CKRString("a check-in"), 0, nullptr, false, &session) == 0) {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            CKRFileFaults::CrashAtNth(CKRFileFaults::Bit(CKRFileFaults::kLink), 1, folder.Path(directory));
            _exit(manager.commitSession(&session));
        }
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == CKRFileFaults::kCrashExitCode)
            added = "the revision after " + std::string(parent.GetSafeStringPtr());
    }
    std::filesystem::rename(aside, journal);
    manager.releaseArchiveObjectLock();
    ForgetStaleLocks(folder);
    return std::filesystem::exists(folder.Path(std::string(directory) + "/data/~pending/session~journal")) ? added : "";
}

// Every revision of g.txt in the archive directory named, rebuilt, oldest
// first (empty for one that cannot be read).
std::vector<std::string> RevisionsOfG(const MainlineFolder& folder, const char* directory)
{
    const CKRString archive(("/" + std::string(directory) + "/data").c_str());
    CSCMArchiveObjMgr manager(CKRString(folder.Path("").c_str()), CKRString(), false, false);
    CKRStringList versions;
    std::vector<std::string> contents;
    if (manager.getAvailableVersions(archive, CKRString("g.txt"), versions) == nullptr)
        return contents;
    const std::string out = folder.scratch / "revision";
    for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
        std::filesystem::remove(out);
        const bool read =
            manager.getFileVersion(archive, CKRString("g.txt"), *versions.GetStringAt(i), CKRString(out.c_str())) == 0;
        contents.push_back(read ? ReadBytes(out) : "");
    }
    return contents;
}

}  // namespace

// While a cut merge waits for the repair that finishes it, no save and no
// share write goes into either of its directories: a revision saved into
// the stray one would be named by a record the merge moves to the target,
// where that number holds other content or none. A check-in a crash cut
// after its commit point in either directory is neither finished nor
// dropped by a save tried there. The next repair finishes the merge with
// every record naming the content it named before; the cut check-in is
// finished after it, and saves go through again.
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
    const auto finish = [&contents](MainlineFolder& folder, unsigned int step, const char* cutCommit) {
        Repair(folder);
        EXPECT_EQ(RecordContents(folder.Path("")), contents) << "step " << step;
        EXPECT_FALSE(MergeJournalStands(folder.Path(""))) << "step " << step;
        // With the merge finished, the cut check-in is finished by the
        // next touch of its directory (or an archive scan), whole.
        const std::vector<std::string> revisions = RevisionsOfG(folder, cutCommit);
        EXPECT_TRUE(!revisions.empty() && revisions.back() == kCutCommitContent) << "step " << step;
        EXPECT_FALSE(std::filesystem::exists(folder.Path(std::string(cutCommit) + "/data/~pending")))
            << "step " << step;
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
        // The first cut gets a cut check-in in the stray directory, the
        // last in the target (each is kept until the next cut is known).
        const char* cutCommit = cuts == 0 ? kStray : kOwn;
        ASSERT_NE(CommitCutShortIn(*folder, cutCommit), "") << "step " << step;
        const std::map<std::string, std::string> before = ArchiveBytes(*folder);
        for (const char* directory : {kStray, kOwn}) {
            EXPECT_NE(SaveInto(*folder, directory), 0) << "step " << step << ": saved into " << directory;
            ForgetStaleLocks(*folder);
            EXPECT_EQ(ShareWritesInto(*folder, directory), "") << "step " << step << ": into " << directory;
        }
        EXPECT_EQ(ArchiveBytes(*folder), before) << "step " << step;
        if (++cuts == 1) {
            finish(*folder, step, cutCommit);
        } else {
            last = std::move(folder);
            lastStep = step;
        }
    }
    EXPECT_GT(cuts, 1u);
    if (last != nullptr)
        finish(*last, lastStep, kOwn);
}

// A merge journal the repair cannot use keeps the repair from finishing
// the merge, and from writing anything else: a check-in cut after its
// commit point in the target directory is reported as waiting for the
// merge, and neither the archive scan nor a file read of the run finishes
// or drops it; with the journal gone, the next repair finishes it.
TEST(ArchiveConflictCrash, ACutCommitWaitsForAMergeTheRepairCannotFinish)
{
    FixedClockAndZone clock;
    MainlineFolder folder;
    Prepare(folder);
    if (HasFatalFailure())
        return;
    const std::string mainline = folder.Path("");
    std::string baseFile;
    for (const auto& entry : std::filesystem::directory_iterator(mainline)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 9 && name.compare(name.size() - 9, 9, "_base.rpo") == 0)
            baseFile = entry.path().string();
    }
    ASSERT_NE(baseFile, "");
    const std::string journal = baseFile.substr(0, baseFile.size() - 9) + "_merge.jnl";
    WriteBytes(journal, "no journal this program wrote");
    ASSERT_NE(CommitCutShortIn(folder, kOwn), "");
    const std::map<std::string, std::string> before = ArchiveBytes(folder);
    const auto scanArchives = [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
    };
    const std::string waits = std::string("  *** Problem: ") + kOwn +
                              "/data/~pending - what a commit that a crash cut short left there waits for the "
                              "unfinished merge of archive directories that holds this directory: nothing of it is "
                              "changed until a repair has finished the merge ***";
    for (const bool repair : {false, true}) {
        const mainlinetest::PassRun run = mainlinetest::RunPass(mainline, repair, scanArchives);
        EXPECT_TRUE(run.Has(waits)) << run.All();
        ForgetStaleLocks(folder);
        EXPECT_EQ(ArchiveBytes(folder), before) << (repair ? "repair" : "analysis");
    }

    std::filesystem::remove(journal);
    mainlinetest::RunPass(mainline, true, scanArchives);
    ForgetStaleLocks(folder);
    EXPECT_FALSE(std::filesystem::exists(folder.Path(std::string(kOwn) + "/data/~pending")));
    // The merge that now runs appends the stray revisions after it.
    const std::vector<std::string> revisions = RevisionsOfG(folder, kOwn);
    EXPECT_NE(std::find(revisions.begin(), revisions.end(), kCutCommitContent), revisions.end());
}

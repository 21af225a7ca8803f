// Compact and the archive directory conflict repair on what they must not
// follow, could not read, or met half done:
// a "~pending" folder that is a symbolic link, a commit journal past its
// commit point that cannot be read, a commit whose rollback fails too, a
// merge cut after its archive step, the merge's work copies a crash left,
// analyze of a commit a crash cut, and archive folders and stored files
// that are links. Each row plants its fault and says what must hold.
#include "ArchiveConflictFixture.h"
#include "CannotReadFixtures.h"
#include "CompactFixture.h"

#include "ArchiveSessionJournal.h"
#include "KRFileFaults.h"
#include "ScopedTempDir.h"
#include "KRLogSink.h"

#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

using mainlinetest::Differences;
using mainlinetest::Manifest;
using mainlinetest::PassRun;
using mainlinetest::RunPass;

namespace {

namespace fs = std::filesystem;

// The folder outside the mainline that a link leads to, with a file in it.
struct Outside
{
    ScratchDir folder;
    Outside()
    {
        WriteBytes(folder / "f.txt", "outside\n");
        WriteBytes(folder / "f.txt.info", "outside info\n");
        WriteBytes(folder / "session~info", "someone else\n");
    }
    std::map<std::string, std::string> Files() const { return Manifest(folder.path()); }
};

unsigned int FileMode(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::vector<std::string> Revisions(const std::string& mainline, const std::string& archiveDirectory,
                                   const char* name)
{
    CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
    CKRStringList list;
    std::vector<std::string> revisions;
    if (manager.getAvailableVersions(archiveDirectory.c_str(), name, list) != nullptr)
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            revisions.emplace_back(list.GetStringAt(i)->GetSafeStringPtr());
    return revisions;
}

// The sample of the compact run's tests, or the conflict repair's.
std::string WriteSample(bool compact, const ScratchDir& scratch)
{
    return compact ? compacttest::WriteSample(scratch.path()) : conflicttest::WriteSample(scratch.path());
}

// A compact, or a repair (which runs the conflict repair).
PassRun CompactOrRepair(bool compact, const std::string& mainline)
{
    return compact ? compacttest::RunCompact(mainline, false) : RunPass(mainline, true);
}

// ---- a "~pending" folder that is a symbolic link ----------------------------------

// Compact and the conflict repair meet "~pending" of the directory they
// write as a link to a folder outside: the folder's files stay, the link
// stays, the run reports it and fails.
TEST(ArchiveHardening, PendingFolderThatIsALinkIsNeverFollowed)
{
    struct Row
    {
        const char* name;
        bool compact;
    };
    for (const Row& row : {Row{"compact", true}, Row{"conflict repair", false}}) {
        SCOPED_TRACE(row.name);
        FixedClockAndZone clock;
        ScratchDir scratch;
        const std::string mainline = WriteSample(row.compact, scratch);
        ASSERT_FALSE(mainline.empty());
        Outside outside;
        // What the folder outside holds names no file of this directory:
        // a file here shaped like a work copy of it is not taken for one.
        WriteBytes(outside.folder / "x.info", "outside\n");
        const auto before = outside.Files();
        const std::string pending = mainline + "/aaaaaaab/data/~pending";
        fs::create_directory_symlink(outside.folder.path(), pending);
        const std::string lookalike = mainline + "/aaaaaaab/data/x.Ab12Cd";
        WriteBytes(lookalike, "kept");

        const PassRun run = CompactOrRepair(row.compact, mainline);
        EXPECT_EQ(Differences(before, outside.Files()), "") << run.All();
        EXPECT_TRUE(fs::is_symlink(pending));
        EXPECT_TRUE(PathExists(lookalike)) << run.All();
        EXPECT_NE(run.All().find("~pending is a symbolic link or no folder: it is not followed"), std::string::npos)
            << run.All();
        EXPECT_NE(run.result, 0) << run.All();
        if (!row.compact) {
            EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
        }
    }
}

// ---- a commit journal that cannot be read ------------------------------------------

// Writes the commit journal of the archive path data naming names, with
// the sums of the staged copies as they stand (0 for one that cannot be
// measured).
bool WriteCommitJournal(const std::string& data, const std::vector<std::string>& names, CKRString& reason)
{
    std::vector<archivejournal::SJournalCopy> copies;
    for (const std::string& name : names) {
        archivejournal::SJournalCopy copy{"~pending/" + name, {}};
        std::string why;
        archivejournal::SumStagedCopy(CKRString((data + copy.path).c_str()), copy.sum, why);
        copies.push_back(copy);
    }
    return archivejournal::WriteSessionJournal(CKRString(data.c_str()), CKRString("crashed"), names, copies, reason);
}

// A commit of readme.txt's ".info" staged in aaaaaaaa/data and past its
// commit point: its pending copy and its journal.
void StageCommittedInfo(const std::string& mainline)
{
    const std::string data = mainline + "/aaaaaaaa/data/";
    fs::create_directory(data + "~pending");
    WriteBytes(data + "~pending/session~info", "2024-01-01 00:00:00 crashed");
    fs::copy_file(data + "readme.txt.info", data + "~pending/readme.txt.info");
    CKRString reason;
    ASSERT_TRUE(WriteCommitJournal(data, {"readme.txt.info"}, reason)) << reason.GetSafeStringPtr();
}

// The journal made unreadable (as a user without rights), a FIFO, or a
// folder: analyze and repair report it, delete nothing of the commit, the
// problem stays unresolved and no run is clean, also on a second repair.
TEST(ArchiveHardening, CommitJournalThatCannotBeReadIsNeverTakenForUncommitted)
{
    using cannotread::Fault;
    for (const Fault fault : {Fault::Unreadable, Fault::Fifo, Fault::InPlace}) {
        SCOPED_TRACE(cannotread::FaultName(fault));
        ScratchDir scratch;
        const std::string mainline = scratch / "db";
        ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
        StageCommittedInfo(mainline);
        cannotread::GiveToNobody(mainline);
        cannotread::Apply(fault, mainline + "/aaaaaaaa/data/~pending/session~journal");
        const auto before = cannotread::Manifest(mainline);

        const PassRun analyzed = cannotread::RunPassUnprivileged(mainline, false, "cd");
        EXPECT_EQ(analyzed.result, -1) << analyzed.All();
        EXPECT_TRUE(cannotread::HasLineWith(analyzed, {"cannot read the journal"})) << analyzed.All();
        EXPECT_EQ(analyzed.summary.find("no problems"), std::string::npos) << analyzed.summary;
        for (int run = 0; run < 2; ++run) {
            const PassRun repaired = cannotread::RunPassUnprivileged(mainline, true, "cd");
            EXPECT_TRUE(cannotread::HasLineWith(repaired, {"cannot read the journal"})) << repaired.All();
            // The archived files it may put in place are blocked by it, and
            // said so with it: no sound ".info" is called damaged.
            EXPECT_TRUE(cannotread::HasLineWith(repaired, {"are blocked until it can be read"})) << repaired.All();
            EXPECT_FALSE(cannotread::HasLineWith(repaired, {"damaged"})) << repaired.All();
            EXPECT_NE(repaired.summary.find("There were 1 problems that could not be resolved"), std::string::npos)
                << repaired.summary;
            EXPECT_EQ(repaired.summary.find("problems were repaired"), std::string::npos) << repaired.summary;
            EXPECT_EQ(repaired.result, -1) << repaired.All();
        }
        EXPECT_EQ(mainlinetest::Differences(before, cannotread::Manifest(mainline)), "");
    }
}

// ---- a commit whose staged copy is no regular file ------------------------------

// A commit of readme.txt's pair past its commit point whose staged data
// file is a symbolic link (to a file outside) or a FIFO: it is no copy put
// in place already. Analyze and repair say the commit cannot be finished,
// rename nothing, keep its journal and report no follow-on damage; it
// stays unresolved on every run.
TEST(ArchiveHardening, ACommitWhoseStagedCopyIsNoRegularFileIsNeverFinished)
{
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "symbolic link");
        ScratchDir scratch;
        const std::string mainline = scratch / "db";
        ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
        const std::string data = mainline + "/aaaaaaaa/data/";
        fs::create_directory(data + "~pending");
        WriteBytes(data + "~pending/session~info", "2024-01-01 00:00:00 crashed");
        fs::copy_file(data + "readme.txt.info", data + "~pending/readme.txt.info");
        Outside outside;
        if (fifo)
            ASSERT_EQ(::mkfifo((data + "~pending/readme.txt").c_str(), 0600), 0);
        else
            fs::create_symlink(outside.folder / "f.txt", data + "~pending/readme.txt");
        CKRString reason;
        ASSERT_TRUE(WriteCommitJournal(data, {"readme.txt.info", "readme.txt"}, reason));
        const auto before = cannotread::Manifest(mainline);
        const auto outsideBefore = outside.Files();
        const auto options = [](CSCMAnalyzer& engine) {
            engine.m_bAnalyzeArchiveDeltaFiles = true;
            engine.m_bCrossCheckArchiveFiles = true;
        };
        for (const bool repair : {false, true, true}) {
            const PassRun run = RunPass(mainline, repair, options);
            const std::string all = run.All();
            EXPECT_NE(all.find(std::string("a commit that a crash cut short cannot be finished: its staged copy "
                                           "~pending/readme.txt ") +
                               (fifo ? "is not a regular file" : "is a symbolic link")),
                      std::string::npos)
                << all;
            EXPECT_EQ(all.find("put in place"), std::string::npos) << all;
            EXPECT_NE(run.summary.find("There were 1 problems that could not be resolved"), std::string::npos)
                << run.summary << all;
            EXPECT_EQ(run.result, -1) << all;
            EXPECT_EQ(mainlinetest::Differences(before, cannotread::Manifest(mainline)), "");
        }
        EXPECT_EQ(Differences(outsideBefore, outside.Files()), "");
    }
}

// ---- a commit that cannot be finished blocks only what it names ----------------------

// A commit of readme.txt that no repair can finish (its staged data file
// was damaged after the commit point) blocks readme.txt and nothing else.
// The repair's one line about it names the copy, the file it blocks and
// the way out; main.c of the same directory, with zeros after its last
// record, is checked and mended; the verbose listing names readme.txt as
// not checked. Following the way out and repairing once leaves a clean
// analysis.
TEST(ArchiveHardening, AKeptCommitBlocksOnlyTheArchivedFileItNames)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "db";
    ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
    const std::string data = mainline + "/aaaaaaaa/data/";
    fs::create_directory(data + "~pending");
    WriteBytes(data + "~pending/session~info", "2024-01-01 00:00:00 crashed");
    for (const char* name : {"readme.txt", "readme.txt.info"})
        fs::copy_file(data + name, data + "~pending/" + name);
    CKRString reason;
    ASSERT_TRUE(WriteCommitJournal(data, {"readme.txt", "readme.txt.info"}, reason)) << reason.GetSafeStringPtr();
    std::string bytes = ReadBytes(data + "~pending/readme.txt");
    bytes[bytes.size() / 2] ^= 0x01;
    WriteBytes(data + "~pending/readme.txt", bytes);
    const std::string mainC = ReadBytes(data + "main.c");
    ::chmod((data + "main.c").c_str(), 0600);
    WriteBytes(data + "main.c", mainC + std::string(4096, '\0'));
    const auto options = [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bCrossCheckArchiveFiles = true;
        engine.m_bVerboseReport = true;
    };

    const PassRun repaired = RunPass(mainline, true, options);
    const std::string all = repaired.All();
    EXPECT_TRUE(repaired.Has("  *** Problem: aaaaaaaa/data - a commit that a crash cut short cannot be finished: its "
                             "staged copy ~pending/readme.txt does not hold the bytes that were staged (CRC); nothing "
                             "of that commit is changed (the live files, the journal and the staged copies are kept). "
                             "Until it is, the archived files it names (readme.txt) are not checked and cannot be "
                             "read, and nothing can be saved into this directory. Way out: move aside \"" +
                             data + "~pending\" (this loses the cut commit: 2 staged files of the archived files "
                                    "readme.txt), then repair again. ***"))
        << all;
    EXPECT_TRUE(repaired.Has("Archived file: readme.txt [aaaaaaaa/data] not checked: a commit that a crash cut short "
                             "holds it (reported above)."))
        << all;
    EXPECT_EQ(ReadBytes(data + "main.c"), mainC) << all;
    EXPECT_NE(repaired.summary.find("There were 1 problems that could not be resolved"), std::string::npos)
        << repaired.summary << all;

    ScratchDir aside;
    fs::rename(data + "~pending", aside / "pending");
    RunPass(mainline, true, options);
    const PassRun analysis = RunPass(mainline, false, options);
    EXPECT_EQ(analysis.summary, "\n** Finished: no problems were found **") << analysis.All();
}

// ---- staged copies that cannot be removed -----------------------------------------

// A root-owned "~pending" holding a copy that no journal commits, run by a
// user without rights to it: the repair cannot remove the copy and says
// that, not that a commit could not be finished.
TEST(ArchiveHardening, UncommittedCopiesThatCannotBeRemovedAreNoCutCommit)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder the unprivileged user cannot change";
    ScratchDir scratch;
    const std::string mainline = scratch / "db";
    ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
    const std::string data = mainline + "/aaaaaaaa/data/";
    fs::create_directory(data + "~pending");
    WriteBytes(data + "~pending/session~info", "2024-01-01 00:00:00 crashed");
    fs::copy_file(data + "readme.txt.info", data + "~pending/readme.txt.info");
    cannotread::GiveToNobody(mainline);
    ASSERT_EQ(::lchown((data + "~pending").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((data + "~pending").c_str(), 0755), 0);

    const PassRun analyzed = cannotread::RunPassUnprivileged(mainline, false, "cd");
    EXPECT_TRUE(cannotread::HasLineWith(analyzed, {"1 files that an uncommitted change staged will be removed"}))
        << analyzed.All();
    const PassRun repaired = cannotread::RunPassUnprivileged(mainline, true, "cd");
    EXPECT_TRUE(cannotread::HasLineWith(repaired, {"1 files that an uncommitted change staged could not be removed"}))
        << repaired.All();
    EXPECT_FALSE(cannotread::HasLineWith(repaired, {"a commit that a crash cut short"})) << repaired.All();
    EXPECT_NE(repaired.summary.find("could not be resolved"), std::string::npos) << repaired.summary;
    EXPECT_TRUE(PathExists(data + "~pending/readme.txt.info"));
}

// ---- a lock file a dead run left ---------------------------------------------------

// A lock of readme.txt in lockDir that no process holds: the analysis calls
// it stale (a repair removes it) and, where it keeps readme.txt from being
// read, says the same of it, not that another process holds it; the repair
// removes it and reads the file.
TEST(ArchiveHardening, ALockFileCalledStaleIsNotCalledAnotherProcesss)
{
    ScratchDir scratch;
    const std::string mainline = scratch / "db";
    ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
    const std::string lock =
        mainline + "/lockDir/" +
        CSCMArchiveObjMgr::ArchiveObjectLockName(CKRString("/aaaaaaaa/data"), CKRString("readme.txt")).GetSafeStringPtr();
    fs::create_directories(mainline + "/lockDir");
    WriteBytes(lock, "4711");
    const auto withDataFiles = [](CSCMAnalyzer& engine) { engine.m_bAnalyzeArchiveDeltaFiles = true; };

    CSCMArchiveObjMgr::SetObjectLockWait(2, 0);
    const PassRun analyzed = RunPass(mainline, false, withDataFiles);
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
    const std::string all = analyzed.All();
    EXPECT_NE(all.find("Stale archive object lock files found. 1 files will be removed."), std::string::npos) << all;
    EXPECT_NE(all.find("the archive file is locked by a stale lock file, which a repair removes (" + lock + ")"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("another process"), std::string::npos) << all;

    const PassRun repaired = RunPass(mainline, true, withDataFiles);
    EXPECT_EQ(repaired.result, 0) << repaired.All();
    EXPECT_FALSE(PathExists(lock));
    EXPECT_EQ(repaired.All().find("locked"), std::string::npos) << repaired.All();
}

// ---- a compact whose commit and rollback both fail ----------------------------------

// The disk fills while the purge of f.txt is put in place: its second
// rename fails, and so does every rename after it, the rollback's too.
// The journal and every backup stay, the run fails, no file changes its
// mode, and the next compact finishes the purge.
TEST(ArchiveHardening, CompactWhoseRollbackFailsKeepsItsJournalAndBackups)
{
    FixedClockAndZone clock;
    ScratchDir scratch;
    const std::string mainline = compacttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string data = mainline + "/aaaaaaab/data/";
    const unsigned int dataMode = FileMode(data + "f.txt");
    const unsigned int infoMode = FileMode(data + "f.txt.info");
    PassRun compact;
    {
        CKRFileFaultsScope faults;
        // Armed when the commit keeps its first backup: of the renames
        // that put the pair in place the second fails, and every later.
        CKRFileFaults::HoldAtNth(CKRFileFaults::Bit(CKRFileFaults::kLink), 1, data + "~pending/f.txt", [data] {
            CKRFileFaults::FailNth(CKRFileFaults::kRename, 2, ENOSPC, data + "f.txt", true);
        });
        compact = compacttest::RunCompact(mainline, false);
        EXPECT_TRUE(CKRFileFaults::HoldFired());
    }
    EXPECT_NE(compact.result, 0) << compact.All();
    EXPECT_TRUE(compact.Has("  *** Problem: aaaaaaab/data - the purge of its versions could neither be put in place "
                            "nor undone; its journal and backups are kept and the next compact finishes it ***"))
        << compact.All();
    EXPECT_TRUE(PathExists(data + "~pending/session~journal"));
    EXPECT_TRUE(PathExists(data + "~pending/f.txt.info~old") || PathExists(data + "~pending/f.txt~old"));
    EXPECT_EQ(FileMode(data + "f.txt"), dataMode);
    EXPECT_EQ(FileMode(data + "f.txt.info"), infoMode);

    const PassRun again = compacttest::RunCompact(mainline, false);
    EXPECT_EQ(again.result, 0) << again.All();
    EXPECT_FALSE(PathExists(data + "~pending"));
    EXPECT_EQ(Revisions(mainline, "/aaaaaaab/data", "f.txt"), (std::vector<std::string>{"1.0", "1.3", "1.4"}));
    EXPECT_EQ(FileMode(data + "f.txt"), dataMode);
    EXPECT_EQ(FileMode(data + "f.txt.info"), infoMode);
}

// ---- a compact whose purge cannot be prepared ------------------------------------------

// The purge of f.txt's versions cannot be prepared or put in place: the
// disk fills while its copies are staged, or when its journal is written,
// or the folder is made read-only before the renames, or was read-only
// from the start (as a user without rights; g.txt cannot be purged whole
// either). The run counts it as a problem and fails, removes what it
// staged, changes no live file (their modes included), and the next
// compact purges as usual.
TEST(ArchiveHardening, CompactWhosePurgeCannotBePreparedIsAProblemAndChangesNothing)
{
    enum class Fault
    {
        DiskFullWhileStaging,
        DiskFullAtTheJournal,
        FolderMadeReadOnly,
        FolderReadOnly
    };
    const unsigned int writes = (CKRFileFaults::kCrashSteps | CKRFileFaults::Bit(CKRFileFaults::kOpenForWrite)) &
                                ~CKRFileFaults::Bit(CKRFileFaults::kUnlink);
    for (const Fault fault :
         {Fault::DiskFullWhileStaging, Fault::DiskFullAtTheJournal, Fault::FolderMadeReadOnly, Fault::FolderReadOnly}) {
        SCOPED_TRACE(static_cast<int>(fault));
        FixedClockAndZone clock;
        ScratchDir scratch;
        const std::string mainline = compacttest::WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        const std::string data = mainline + "/aaaaaaab/data/";
        for (const char* name : {"f.txt", "f.txt.info"})
            ASSERT_EQ(::chmod((data + name).c_str(), 0644), 0);
        // The archived files but those a compact purges whole (g.txt, the
        // thumbnail caches), and no staged copy.
        const auto kept = [&] {
            auto files = Manifest(data);
            for (auto file = files.begin(); file != files.end();)
                file = file->first.rfind("g.txt", 0) == 0 || file->first.rfind("thumb", 0) == 0 ||
                               file->first == "~pending"
                           ? files.erase(file)
                           : std::next(file);
            return files;
        };
        const auto live = kept();
        PassRun compact;
        {
            CKRFileFaultsScope faults;
            switch (fault) {
            case Fault::DiskFullWhileStaging:
                CKRFileFaults::FailAtNth(writes, 1, ENOSPC, data + "~pending", true);
                compact = compacttest::RunCompact(mainline, false);
                break;
            case Fault::DiskFullAtTheJournal:
                CKRFileFaults::FailAtNth(writes, 1, ENOSPC, data + "~pending/session~journal", true);
                compact = compacttest::RunCompact(mainline, false);
                break;
            case Fault::FolderMadeReadOnly:
                cannotread::GiveToNobody(mainline);
                // When the commit writes its journal, before the renames.
                CKRFileFaults::HoldAtNth(writes, 1, data + "~pending/session~journal",
                                         [data] { ::chmod(data.c_str(), 0555); });
                compact = cannotread::RunUnprivileged([&] { return compacttest::RunCompact(mainline, false); });
                ::chmod(data.c_str(), 0755);
                break;
            case Fault::FolderReadOnly:
                cannotread::GiveToNobody(mainline);
                ::chmod(data.c_str(), 0555);
                ::chmod((data + "thumb").c_str(), 0555);
                compact = cannotread::RunUnprivileged([&] { return compacttest::RunCompact(mainline, false); });
                ::chmod(data.c_str(), 0755);
                ::chmod((data + "thumb").c_str(), 0755);
                break;
            }
        }
        EXPECT_EQ(compact.result, -1) << compact.All();
        const bool staging = fault == Fault::DiskFullWhileStaging || fault == Fault::FolderReadOnly;
        const char* line = staging
                               ? "  *** Problem: aaaaaaab/data/f.txt - 2 versions could not be purged: their removal "
                                 "could not be prepared, and the next compact purges them ***"
                               : "  *** Problem: aaaaaaab/data - the purge of its versions could not be put in place; "
                                 "nothing of it was changed, and the next compact purges them ***";
        EXPECT_TRUE(compact.Has(line)) << compact.All();
        if (fault == Fault::FolderReadOnly) {
            EXPECT_TRUE(compact.Has("  *** Problem: aaaaaaab/data/g.txt - could not be purged, and the next compact "
                                    "purges it ***"))
                << compact.All();
            EXPECT_TRUE(compact.Has("  *** Problem: " + data + "thumb/f.txt.thumb - could not be purged, and the next "
                                    "compact purges it ***"))
                << compact.All();
        }
        EXPECT_FALSE(cannotread::HasLineWith(compact, {"versions purged."})) << compact.All();
        // What it staged is gone (a folder it could not remove from the
        // read-only folder stays, empty).
        EXPECT_TRUE(!PathExists(data + "~pending") || fs::is_empty(data + "~pending")) << compact.All();
        EXPECT_EQ(Differences(live, kept()), "") << compact.All();
        EXPECT_EQ(FileMode(data + "f.txt"), 0644u);
        EXPECT_EQ(FileMode(data + "f.txt.info"), 0644u);

        const PassRun again = compacttest::RunCompact(mainline, false);
        EXPECT_EQ(again.result, 0) << again.All();
        EXPECT_EQ(Revisions(mainline, "/aaaaaaab/data", "f.txt"), (std::vector<std::string>{"1.0", "1.3", "1.4"}));
        EXPECT_FALSE(PathExists(data + "~pending"));
    }
}

// ---- a conflict repair cut after its archive step ------------------------------------

// The merge's journal cannot be written, after the archive step appended
// g.txt's revisions: the next repair appends nothing twice, and every
// record names what it named.
TEST(ArchiveHardening, ConflictRepairCutAfterItsArchiveStepAppendsNothingTwice)
{
    ScratchDir clean;
    const std::string cleanMainline = conflicttest::WriteSample(clean.path());
    ASSERT_FALSE(cleanMainline.empty());
    ASSERT_EQ(RunPass(cleanMainline, true).result, 0);
    const std::string own = std::string("/") + conflicttest::kOwn + "/data";
    const auto merged = Revisions(cleanMainline, own, "g.txt");

    ScratchDir scratch;
    const std::string mainline = conflicttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const auto contents = conflicttest::RecordContents(mainline);
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, mainline + "/Main_merge.jnl");
        const PassRun cut = RunPass(mainline, true);
        ASSERT_NE(cut.summary.find("could not be resolved"), std::string::npos) << cut.All();
    }
    EXPECT_EQ(Revisions(mainline, own, "g.txt"), merged) << "the archive step is done";

    const PassRun again = RunPass(mainline, true);
    EXPECT_EQ(again.result, 0) << again.All();
    EXPECT_EQ(Revisions(mainline, own, "g.txt"), merged);
    EXPECT_EQ(Revisions(mainline, own, "f.txt"), Revisions(cleanMainline, own, "f.txt"));
    EXPECT_EQ(conflicttest::RecordContents(mainline), contents);
    EXPECT_EQ(RunPass(mainline, false).summary, "\n** Finished: no problems were found **");
}

// ---- work copies a cut conflict repair left -------------------------------------------

// Work copies of the merge's saves into the entry's directory (a data
// file's and a new ".info"'s, with kr_mktemp's unique suffix) are removed
// by the next repair; a name that only looks alike stays, and so does a
// share base's ".linked", which has the shape of a work copy.
TEST(ArchiveHardening, WorkCopiesOfACutMergeAreRemovedByTheNextRepair)
{
    ScratchDir scratch;
    const std::string mainline = conflicttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string data = mainline + "/" + conflicttest::kOwn + "/data/";
    for (const char* name : {"g.txt.Ab12Cd", "f.txt.info.Xy34Zw"})
        WriteBytes(data + name, "left by a crash");
    WriteBytes(data + "g.txt.notmine", "kept");
    WriteBytes(data + "g.txt.linked", "");

    const PassRun repair = RunPass(mainline, true);
    EXPECT_EQ(repair.result, 0) << repair.All();
    EXPECT_FALSE(PathExists(data + "g.txt.Ab12Cd"));
    EXPECT_FALSE(PathExists(data + "f.txt.info.Xy34Zw"));
    EXPECT_TRUE(PathExists(data + "g.txt.notmine"));
    EXPECT_NE(repair.All().find("1 work copies of g.txt that an interrupted merge left"), std::string::npos)
        << repair.All();
}

// ---- analyze of a commit a crash cut ----------------------------------------------------

// Runs write in a child that a crash ends at the second rename onto path
// after the first link into path's pending folder (a commit past its
// journal, between the two files of a pair); false when it did not crash.
bool CrashBetweenThePair(const std::string& data, const std::string& name, const std::function<void()>& write)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        CKRFileFaults::HoldAtNth(CKRFileFaults::Bit(CKRFileFaults::kLink), 1, data + "~pending/" + name, [data, name] {
            CKRFileFaults::CrashAtNth(CKRFileFaults::Bit(CKRFileFaults::kRename), 2, data + name);
        });
        write();
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == CKRFileFaults::kCrashExitCode;
}

// A conflict repair ended by a crash after the journal of its commit into
// the entry's directory, with g.txt's data file put in place and its
// ".info" not: analyze reports the cut commit once, as what a repair will
// finish, and not the half-placed pair as damage; the next repair
// finishes the merge.
TEST(ArchiveHardening, AnalyzeReportsACutCommitOnceAndNotItsHalfPlacedPair)
{
    ScratchDir scratch;
    const std::string mainline = conflicttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const auto contents = conflicttest::RecordContents(mainline);
    const std::string data = mainline + "/" + conflicttest::kOwn + "/data/";
    ASSERT_TRUE(CrashBetweenThePair(data, "g.txt", [&] { RunPass(mainline, true); }));
    ASSERT_TRUE(PathExists(data + "~pending/session~journal"));
    fs::remove_all(mainline + "/lockDir");

    const PassRun analyzed = RunPass(mainline, false, [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bCrossCheckArchiveFiles = true;
    });
    const std::string all = analyzed.All();
    EXPECT_NE(all.find("a commit that a crash cut short has 1 files to put in place; it will be finished."),
              std::string::npos)
        << all;
    for (const char* damage : {"Inconsistency", "Revision not referenced in .info file!", "has no data file",
                               "has no .info file", "inconsistency"})
        EXPECT_EQ(all.find(damage), std::string::npos) << damage << "\n" << all;

    const PassRun repaired = RunPass(mainline, true, [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bCrossCheckArchiveFiles = true;
    });
    EXPECT_EQ(repaired.result, 0) << repaired.All();
    EXPECT_EQ(conflicttest::RecordContents(mainline), contents);
    EXPECT_EQ(RunPass(mainline, false).summary, "\n** Finished: no problems were found **");
}

// ---- archive folders that are links ----------------------------------------------------

// A "data" folder that is a link (compact), a stray archive directory that
// is a link (conflict repair), a thumbnail cache folder that is a link
// (compact, and a repair's thumbnail scan, which discards unreadable
// caches): nothing outside is written, renamed or removed; the link is
// reported and the run fails.
TEST(ArchiveHardening, ArchiveFoldersThatAreLinksAreNeverFollowed)
{
    struct Row
    {
        const char* name;
        bool compactSample;
        const char* folder;  // in the mainline, made a link to a copy outside
        const char* line;
        std::function<PassRun(const std::string&)> run;
    };
    const auto compact = [](const std::string& mainline) { return compacttest::RunCompact(mainline, false); };
    const auto repair = [](const std::string& mainline) { return RunPass(mainline, true); };
    const auto thumbnailScan = [](const std::string& mainline) {
        return RunPass(mainline, true, [](CSCMAnalyzer& engine) { engine.m_bFullThumbnailScan = true; });
    };
    const Row rows[] = {
        {"compact, data folder", true, "aaaaaaab/data", " is a symbolic link: it is not followed", compact},
        {"compact, thumbnail folder", true, "aaaaaaab/data/thumb", " is a symbolic link: it is not followed",
         compact},
        {"repair, thumbnail folder", true, "aaaaaaab/data/thumb", " is a symbolic link: it is not followed",
         thumbnailScan},
        {"conflict repair, stray directory", false, "aaaaaaac", " is a symbolic link, which is not followed.",
         repair},
        {"conflict repair, stray data folder", false, "aaaaaaac/data", " is a symbolic link, which is not followed.",
         repair},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixedClockAndZone clock;
        ScratchDir scratch;
        const std::string mainline = WriteSample(row.compactSample, scratch);
        ASSERT_FALSE(mainline.empty());
        ScratchDir outside;
        const std::string target = outside / "moved";
        fs::copy(mainline + "/" + row.folder, target, fs::copy_options::recursive);
        // A cache that cannot be parsed, which a thumbnail scan discards.
        WriteBytes(target + "/damaged.thumb", "not a cache");
        fs::remove_all(mainline + "/" + row.folder);
        fs::create_directory_symlink(target, mainline + "/" + row.folder);
        const auto before = Manifest(target);

        const PassRun run = row.run(mainline);
        EXPECT_EQ(Differences(before, Manifest(target)), "") << run.All();
        EXPECT_TRUE(fs::is_symlink(mainline + "/" + row.folder));
        EXPECT_NE(run.All().find(row.line), std::string::npos) << run.All();
        EXPECT_NE(run.result, 0) << run.All();
    }
}

// A "data" folder that is a link, holding a commit a crash cut after its
// journal: the mainline repair's sweep of cut commits, which runs before
// the archive pass, does not finish it through the link. Nothing outside
// changes; the link is reported.
TEST(ArchiveHardening, ACutCommitInADataFolderThatIsALinkIsNotFinishedThroughIt)
{
    ScratchDir scratch;
    const std::string mainline = conflicttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string data = mainline + "/" + conflicttest::kOwn + "/data/";
    ASSERT_TRUE(CrashBetweenThePair(data, "g.txt", [&] { RunPass(mainline, true); }));
    ASSERT_TRUE(PathExists(data + "~pending/session~journal"));
    fs::remove_all(mainline + "/lockDir");
    ScratchDir outside;
    const std::string target = outside / "moved";
    fs::rename(mainline + "/" + conflicttest::kOwn + "/data", target);
    fs::create_directory_symlink(target, mainline + "/" + conflicttest::kOwn + "/data");
    const auto before = Manifest(target);

    for (const bool repair : {false, true}) {
        const PassRun run = RunPass(mainline, repair);
        EXPECT_EQ(Differences(before, Manifest(target)), "") << run.All();
        EXPECT_NE(run.All().find(" is a symbolic link"), std::string::npos) << run.All();
        EXPECT_NE(run.result, 0) << run.All();
    }
}

// Stored files that are links: analyze reports each as a link not
// followed and counts it; compact refuses it and fails.
TEST(ArchiveHardening, StoredFilesThatAreLinksAreReportedAndCounted)
{
    for (const char* name : {"f.txt", "f.txt.info"}) {
        SCOPED_TRACE(name);
        FixedClockAndZone clock;
        ScratchDir scratch;
        const std::string mainline = compacttest::WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        ScratchDir outside;
        const std::string path = mainline + "/aaaaaaab/data/" + name;
        fs::copy_file(path, outside / name);
        fs::remove(path);
        fs::create_symlink(outside / name, path);
        const auto before = Manifest(outside.path());

        const PassRun analyzed = RunPass(mainline, false, [](CSCMAnalyzer& engine) {
            engine.m_bAnalyzeArchiveDeltaFiles = true;
        });
        const std::string line = "  *** Problem: " + path +
                                 " is a symbolic link: it is not followed, and neither it nor what it points to is "
                                 "changed ***";
        EXPECT_TRUE(analyzed.Has(line)) << analyzed.All();
        EXPECT_EQ(analyzed.summary.find("no problems"), std::string::npos) << analyzed.summary;
        EXPECT_NE(analyzed.result, 0);
        for (int run = 0; run < 2; ++run) {
            const PassRun compact = compacttest::RunCompact(mainline, false);
            EXPECT_TRUE(compact.Has(line)) << compact.All();
            EXPECT_NE(compact.result, 0) << compact.All();
        }
        EXPECT_EQ(Differences(before, Manifest(outside.path())), "");
        EXPECT_TRUE(fs::is_symlink(path));
    }
}

}  // namespace

// ---- runtime folders that are links or no folders --------------------------------------

namespace {
namespace runtimefolders {

enum class Kind
{
    Link,  // a symbolic link to a folder outside the mainline
    File,  // a regular file
    Fifo
};

const char* KindName(Kind kind)
{
    return kind == Kind::Link ? "link" : kind == Kind::File ? "file" : "FIFO";
}

// What a test can tell of the entry at path: its kind, a link's target, a
// file's bytes.
std::string Entry(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "<missing>";
    if (S_ISLNK(status.st_mode))
        return "<link> " + fs::read_symlink(path).string();
    if (S_ISFIFO(status.st_mode))
        return "<fifo>";
    return S_ISREG(status.st_mode) ? ReadBytes(path) : "<folder>";
}

// The folder outside that a link leads to: an hour-old file named like the
// lock file of f.txt and one named like a work file, so that a run that
// followed the link would take the lock over, or clean them away.
struct OutsideWithOldFiles
{
    ScratchDir folder;
    std::vector<std::string> names{
        CSCMArchiveObjMgr::ArchiveObjectLockName(CKRString("/aaaaaaab/data"), CKRString("f.txt")).GetSafeStringPtr(),
        "tmpAb12Cd"};
    OutsideWithOldFiles()
    {
        for (const std::string& name : names) {
            WriteBytes(folder / name, "outside\n");
            fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    // The files with their bytes and ages.
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> files = Manifest(folder.path());
        for (auto& [name, bytes] : files)
            bytes += "|" + std::to_string(fs::last_write_time(folder / name).time_since_epoch().count());
        return files;
    }
};

void Make(Kind kind, const std::string& path, const OutsideWithOldFiles& outside)
{
    fs::remove_all(path);
    switch (kind) {
    case Kind::Link: fs::create_directory_symlink(outside.folder.path(), path); break;
    case Kind::File: WriteBytes(path, "not a folder\n"); break;
    case Kind::Fifo: ::mkfifo(path.c_str(), 0600); break;
    }
}

// The archived files without their thumbnail caches, which a compact
// purges without any lock.
std::map<std::string, std::string> ArchivedFiles(const std::string& mainline)
{
    auto files = Manifest(mainline + "/aaaaaaab/data");
    for (auto file = files.begin(); file != files.end();)
        file = file->first.rfind("thumb", 0) == 0 ? files.erase(file) : std::next(file);
    return files;
}

// The archive checks an analysis or repair makes that need the locks.
void WithArchiveChecks(CSCMAnalyzer& engine)
{
    engine.m_bAnalyzeArchiveDeltaFiles = true;
    engine.m_bCrossCheckArchiveFiles = true;
    engine.m_bFullLabelScan = true;
}

size_t Occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

}  // namespace runtimefolders
}  // namespace

// "lockDir" or "workDir" of the mainline that is a link to a folder
// outside, a regular file or a FIFO: an analysis, a repair and a compact,
// of the mainline or of one archive directory, each report it once as what keeps them from the archived files, fail,
// leave it and what it leads to as they were, and change no archived file
// (the compact purges none of the versions that were due).
TEST(ArchiveHardening, RuntimeFoldersThatAreLinksOrNoFoldersAreNeverFollowed)
{
    using namespace runtimefolders;
    for (const char* folder : {"lockDir", "workDir"}) {
        for (const Kind kind : {Kind::Link, Kind::File, Kind::Fifo}) {
            SCOPED_TRACE(std::string(folder) + " " + KindName(kind));
            FixedClockAndZone clock;
            ScratchDir scratch;
            const std::string mainline = compacttest::WriteSample(scratch.path());
            ASSERT_FALSE(mainline.empty());
            OutsideWithOldFiles outside;
            const auto before = outside.Files();
            const std::string path = mainline + "/" + folder;
            Make(kind, path, outside);
            const std::string entry = Entry(path);
            const std::string line = path + " is a symbolic link or no folder: it is not followed";
            const auto archivedBefore = ArchivedFiles(mainline);
            // The mainline, and one of its archive directories alone.
            for (const std::string& directory : {mainline, mainline + "/aaaaaaab"}) {
                SCOPED_TRACE(directory);
                for (const bool repair : {false, true}) {
                    const PassRun run = RunPass(directory, repair, WithArchiveChecks);
                    SCOPED_TRACE(repair ? "repair" : "analyze");
                    EXPECT_EQ(Occurrences(run.All(), line), 1u) << run.All();
                    EXPECT_EQ(run.All().find("locked by another process"), std::string::npos) << run.All();
                    EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
                    EXPECT_NE(run.result, 0);
                }
                const PassRun compact = compacttest::RunCompact(directory, false);
                EXPECT_EQ(Occurrences(compact.All(), line), 1u) << compact.All();
                EXPECT_NE(compact.result, 0) << compact.All();
            }

            EXPECT_EQ(Differences(before, outside.Files()), "");
            EXPECT_EQ(Entry(path), entry);
            EXPECT_EQ(Differences(archivedBefore, ArchivedFiles(mainline)), "");
        }
    }
}

// ---- a repository folder that is a link --------------------------------------------------

// A repository folder that is a symbolic link to a folder outside, which
// holds a "~pending" with a staged object file: whether the mainline's
// journal names the folder (a committed write) or not (an uncommitted
// one), analyze and repair never look behind the link, change nothing
// there, name the link once as not followed and fail.
TEST(ArchiveHardening, RepositoryFolderThatIsALinkIsNeverLookedBehindForCutWrites)
{
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "uncommitted");
        FixedClockAndZone clock;
        ScratchDir scratch;
        const std::string mainline = compacttest::WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        ScratchDir outside;
        const std::string folder = mainline + "/aaaaaaab";
        const std::string target = outside / "moved";
        fs::copy(folder, target, fs::copy_options::recursive);
        fs::create_directory(target + "/~pending");
        WriteBytes(target + "/~pending/aaaaaaab.rpo", "someone else's staged file\n");
        WriteBytes(target + "/~pending/aaaaaaab_event.rpo", "someone else's history\n");
        fs::remove_all(folder);
        fs::create_directory_symlink(target, folder);
        if (committed) {
            fs::create_directory(mainline + "/~pending");
            CKRString reason;
            ASSERT_TRUE(archivejournal::WriteSessionJournal(CKRString((mainline + "/").c_str()),
                                                            CKRString("repository files"), {"aaaaaaab"}, {}, reason));
        }
        const auto before = Manifest(target);
        const std::string line = "  *** Problem: " + folder +
                                 " is a symbolic link: it is not followed, and neither it nor what it points to is "
                                 "changed ***";
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(repair ? "repair" : "analyze");
            const PassRun run = RunPass(mainline, repair);
            EXPECT_EQ(Differences(before, Manifest(target)), "") << run.All();
            EXPECT_TRUE(fs::is_symlink(folder));
            size_t said = 0;
            for (const std::string& text : run.texts)
                said += text == line ? 1 : 0;
            EXPECT_EQ(said, 1u) << run.All();
            EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
            EXPECT_NE(run.result, 0) << run.All();
        }
    }
}

// ---- what clean-up removes is left its mode ------------------------------------------------

// A file in lockDir, in workDir, and a "~~~" temporary of the mainline,
// each a hard link to a file outside of mode 0600: the repair removes the
// link and the outside file keeps its mode and bytes.
TEST(ArchiveHardening, CleanUpSetsNoModeOnWhatItRemoves)
{
    for (const char* name : {"lockDir/_aaaaaaab_data_f_txt", "workDir/tmpAb12Cd", "SCMCUSTF.SDB~~~"}) {
        SCOPED_TRACE(name);
        FixedClockAndZone clock;
        ScratchDir scratch;
        const std::string mainline = compacttest::WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        ScratchDir outside;
        const std::string file = outside / "own.txt";
        WriteBytes(file, "outside\n");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        const std::string path = mainline + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_EQ(::link(file.c_str(), path.c_str()), 0);

        const PassRun run = RunPass(mainline, true);
        EXPECT_FALSE(PathExists(path)) << run.All();
        EXPECT_EQ(FileMode(file), 0600u) << run.All();
        EXPECT_EQ(ReadBytes(file), "outside\n");
    }
}

// ---- a lockDir this run cannot write ------------------------------------------------------

namespace {
namespace otheruser {

constexpr uid_t kRunUser = 65533;    // the user the run is made as (root cannot be refused)
constexpr uid_t kOtherUser = 65534;  // the user the unwritable folder belongs to

void ChownTree(const std::string& root, uid_t user)
{
    ASSERT_EQ(::lchown(root.c_str(), user, user), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
}

// Runs check as a user who owns everything below scratch but the folder
// lockDir, which is another user's (0755): as root, in a child that is made
// that user; as anyone else, here with the folder made read-only. False when the check
// failed (its failures are printed where it ran).
bool RunAsUserWithoutLockFolder(const ScratchDir& scratch, const std::string& lockDir,
                                const std::function<void()>& check)
{
    if (::geteuid() != 0) {
        ::chmod(lockDir.c_str(), 0555);
        check();
        ::chmod(lockDir.c_str(), 0755);
        return !testing::Test::HasFailure();
    }
    ChownTree(scratch.path(), kRunUser);
    EXPECT_EQ(::lchown(lockDir.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(::chmod(lockDir.c_str(), 0755), 0);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kRunUser) != 0 || ::setuid(kRunUser) != 0)
            _exit(2);
        check();
        fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace otheruser
}  // namespace

// A lockDir or workDir of another user, in which the run cannot make a
// lock or work file: an analysis, a repair and a compact each name it once
// as what keeps them from the archived files, wait for no lock and blame
// no lock file, fail, and change no archived file (the compact purges
// none of the versions that were due).
TEST(ArchiveHardening, RuntimeFolderThisRunCannotWriteIsNamedOnceAndBlocksIt)
{
    for (const char* name : {"lockDir", "workDir"}) {
        SCOPED_TRACE(name);
        // A read-only workDir of this run's own user is made writable
        // again when the archive layer opens the database: only one of
        // another user blocks a run, and making that needs root.
        if (std::string(name) == "workDir" && ::geteuid() != 0)
            continue;
        FixedClockAndZone clock;
        ScratchDir scratch;
        const std::string mainline = compacttest::WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty());
        const std::string folder = mainline + "/" + name;
        fs::create_directories(folder);
        const std::string line = folder + " cannot be written by this user";
        const auto archivedBefore = runtimefolders::ArchivedFiles(mainline);
        const bool held = otheruser::RunAsUserWithoutLockFolder(scratch, folder, [&] {
            // Short waits: a run that waits anyway still ends soon.
            CSCMArchiveObjMgr::SetObjectLockWait(2, 10);
            for (const bool repair : {false, true}) {
                SCOPED_TRACE(repair ? "repair" : "analyze");
                const PassRun run = RunPass(mainline, repair, runtimefolders::WithArchiveChecks);
                EXPECT_EQ(runtimefolders::Occurrences(run.All(), line), 1u) << run.All();
                EXPECT_EQ(run.All().find("locked by another process"), std::string::npos) << run.All();
                EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
                EXPECT_NE(run.result, 0);
            }
            const PassRun compact = compacttest::RunCompact(mainline, false);
            EXPECT_EQ(runtimefolders::Occurrences(compact.All(), line), 1u) << compact.All();
            EXPECT_NE(compact.result, 0) << compact.All();
            EXPECT_EQ(Differences(archivedBefore, runtimefolders::ArchivedFiles(mainline)), "");
            CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
        });
        EXPECT_TRUE(held);
    }
}

// What a crash in the middle of a cache operation leaves is named by the
// analyzer as what it is, never as damage: the work copies of a save
// (removed by a repair), an event append cut short (cut back), the object
// lock of the process that died (a lock another process held). A repair
// cleans each, and the next analysis is clean; pending folders that hold
// nothing are no problem at all.
#include "CacheTestSupport.h"

#include "KRFileFaults.h"
#include "RunningEngine.h"
#include "RepositoryFilesCommit.h"
#include "SCMAnalyzer.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <sys/wait.h>

#include <functional>
#include <fstream>
#include <algorithm>

using namespace cachetest;

namespace
{
std::vector<std::string> g_texts;

bool CollectTexts(const CSCMAnalyzerCallbackParameter* parameter)
{
    if (parameter != nullptr && !parameter->m_strReportText.IsEmpty())
        g_texts.push_back(parameter->m_strReportText.GetSafeStringPtr());
    return true;
}

// One run of the engine over the mainline, with options c and d unless
// options sets others; its report texts in g_texts and the summary
// returned.
std::string RunAnalyzer(const std::string& folder, bool repair,
                        const std::function<void(CSCMAnalyzer&)>& options = nullptr)
{
    CSCMAnalyzer engine;
    engine.m_bCrossCheckArchiveFiles = true;
    engine.m_bAnalyzeArchiveDeltaFiles = true;
    if (options)
        options(engine);
    const RunningEngine running(engine);
    g_texts.clear();
    if (engine.SetDBDirectory(CKRString(folder.c_str()), CollectTexts) != 0)
        return "no database";
    engine.AnalyzeDB(repair, nullptr, CollectTexts);
    return engine.m_strLastSummary.GetSafeStringPtr();
}

bool Reported(const std::string& piece)
{
    for (const std::string& text : g_texts)
        if (text.find(piece) != std::string::npos)
            return true;
    return false;
}

// How many report texts hold piece.
long CountReported(const std::string& piece)
{
    return std::count_if(g_texts.begin(), g_texts.end(),
                         [&](const std::string& text) { return text.find(piece) != std::string::npos; });
}

std::string AllTexts()
{
    std::string all;
    for (const std::string& text : g_texts)
        all += text + "\n";
    return all;
}

// The operation a crash cuts short.
enum class Operation
{
    AddFile,  // b.txt added to Main/A
    Checkin,  // a.txt checked out and in
    Rename,   // a.txt renamed to c.txt, an event of Main/A's history
    SharedCheckin  // a.txt, shared into Main/B, checked out and in: the
                   // object files of Main/A and Main/B in one write
};

struct Crash
{
    const char* name;
    Operation operation;
    unsigned int operations;     // CKRFileFaults bits counted
    unsigned int n;              // the crash comes before the n-th of them...
    const char* under;           // ...under this path in the mainline
    const char* analyzed;        // a piece of the analysis's line about the leftover, or null
    const char* repaired;        // a piece of the repair's line about it
    const char* notNamed;        // a piece no line of the analysis may hold
};

const Crash kCrashes[] = {
    // The new file's work copies are made; staging them is cut short. The
    // object lock the operation held keeps them from the analysis; the
    // repair removes the lock, then the work copies.
    {"work copies of a new file's save", Operation::AddFile, CKRFileFaults::Bit(CKRFileFaults::kRename), 1,
     "aaaaaaab/data/~pending/b.txt", nullptr, "work files that interrupted rewrites left were removed",
     "has no .info file beside it"},
    // The rename's event and its closing 0 are staged behind the old
    // closing 0, which the crash, before they are synced and before the
    // write's journal, leaves in place: the write never happened.
    {"event append of a rename staged", Operation::Rename,
     CKRFileFaults::Bit(CKRFileFaults::kWrite) | CKRFileFaults::Bit(CKRFileFaults::kSync), 2,
     "aaaaaaab/aaaaaaab_event.rpo",
     "files that an unfinished write of repository files staged in 1 repository folders will be removed",
     "files that an unfinished write of repository files staged in 1 repository folders were removed", "corrupt"},
    // After the write's journal, before its object file is put in place:
    // the object file and the rename's event go in together.
    {"write of a rename past its journal", Operation::Rename, CKRFileFaults::Bit(CKRFileFaults::kRename), 1,
     "aaaaaaab/aaaaaaab.rpo", "that a crash cut short has 2 files to put in place in 1 repository folders; it will be finished",
     "that a crash cut short was finished (2 files put in place in 1 repository folders)", "corrupt"},
    {"object lock of a check-in", Operation::Checkin, CKRFileFaults::kCrashSteps, 1, "aaaaaaab/data/",
     "the archive file is locked by a stale lock file", "Stale archive object lock files found.  1 files were removed.",
     "damaged"},
};

// Adds a.txt to Main/A of a new mainline in folder, then runs the
// operation of the row in a child that crashes where the row says.
void CrashOperation(const std::string& folder, const Crash& crash)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        CCacheScenario s(CKRString(folder.c_str()));
        const bool checkin = crash.operation == Operation::Checkin || crash.operation == Operation::SharedCheckin;
        if (!s.AddRepository("Main", "A") || !s.AddFile("Main/A", "a.txt", "one\n") ||
            (crash.operation == Operation::SharedCheckin &&
             (!s.AddRepository("Main", "B") || !s.Share("Main/A", "Main/B", {"a.txt"}))) ||
            (checkin && !s.Checkout("Main/A/a.txt", "admin")))
            _exit(1);
        CKRFileFaults::CrashAtNth(crash.operations, crash.n, folder + "/" + crash.under);
        switch (crash.operation) {
        case Operation::AddFile: s.AddFile("Main/A", "b.txt", "a new file\n"); break;
        case Operation::Checkin:
        case Operation::SharedCheckin: s.Checkin("Main/A/a.txt", "admin", "two\n"); break;
        case Operation::Rename: s.RenameItem("Main/A", "a.txt", "c.txt"); break;
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), CKRFileFaults::kCrashExitCode);
}

}  // namespace

TEST(CrashLeftovers, NamedAsWhatTheyAreAndCleanedByARepair)
{
    // A lock is not waited for here: its holder is gone.
    CSCMArchiveObjMgr::SetObjectLockWait(0, 0);
    for (const Crash& crash : kCrashes) {
        SCOPED_TRACE(crash.name);
        ScratchDir dir(MemoryBackedTemp());
        const std::string folder = dir.Path("m");
        std::filesystem::create_directory(folder);
        CrashOperation(folder, crash);

        RunAnalyzer(folder, false);
        if (crash.analyzed != nullptr) {
            EXPECT_TRUE(Reported(crash.analyzed)) << AllTexts();
        }
        EXPECT_FALSE(Reported(crash.notNamed)) << AllTexts();
        EXPECT_FALSE(Reported("history information may be lost")) << AllTexts();

        RunAnalyzer(folder, true);
        EXPECT_TRUE(Reported(crash.repaired)) << AllTexts();
        EXPECT_FALSE(Reported(crash.notNamed)) << AllTexts();
        EXPECT_EQ(RunAnalyzer(folder, false), "\n** Finished: no problems were found **") << AllTexts();
        // A rename's event is in the history exactly when the object file
        // holds the new name.
        if (crash.operation == Operation::Rename) {
            CSCMEventList events;
            ASSERT_TRUE(CRepositoryDatabase::ReadSCMEventListForFileFromFile(
                CKRString((folder + "/aaaaaaab/aaaaaaab_event.rpo").c_str()), CKRString(), false, events, false, 0,
                nullptr, SCMEventFileRenamed));
            const std::string object = FilesBelow(folder).at("aaaaaaab/aaaaaaab.rpo");
            EXPECT_EQ(events.GetCount() == 1, object.find("c.txt") != std::string::npos);
        }
    }
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
}

// A compact run finds a check-in's write cut after its journal (the file
// is shared, so its base's and its link's object files go in one write): the staged
// object file names the revision the check-in stored, which no live record
// names yet. The run finishes the write first and purges nothing the
// records then name; an analyze-only compaction purges and counts nothing
// while the write is left. The next analysis finds nothing.
TEST(CrashLeftovers, CompactFinishesACutWriteBeforeItPurges)
{
    CSCMArchiveObjMgr::SetObjectLockWait(0, 0);
    const Crash checkin{"write of a check-in past its journal", Operation::SharedCheckin,
                        CKRFileFaults::Bit(CKRFileFaults::kRename), 1, "aaaaaaab/aaaaaaab.rpo", nullptr, nullptr,
                        nullptr};
    ScratchDir dir(MemoryBackedTemp());
    const std::string folder = dir.Path("m");
    std::filesystem::create_directory(folder);
    CrashOperation(folder, checkin);
    ASSERT_TRUE(std::filesystem::exists(folder + "/~pending/session~journal"));
    const auto compact = [&](bool analyzeOnly) {
        CSCMAnalyzer engine;
        engine.m_bPurgeUnreferencedVersions = true;
        const RunningEngine running(engine);
        g_texts.clear();
        if (engine.SetDBDirectory(CKRString(folder.c_str()), CollectTexts) != 0)
            return -2;
        return engine.CompactDB(analyzeOnly, nullptr, CollectTexts);
    };

    EXPECT_EQ(compact(true), 0) << AllTexts();
    EXPECT_TRUE(Reported("No version or archived file was purged")) << AllTexts();
    EXPECT_FALSE(Reported("versions can be purged")) << AllTexts();
    EXPECT_TRUE(std::filesystem::exists(folder + "/~pending/session~journal"));

    EXPECT_EQ(compact(false), 0) << AllTexts();
    EXPECT_TRUE(Reported("was finished (")) << AllTexts();
    EXPECT_FALSE(std::filesystem::exists(folder + "/~pending"));
    EXPECT_EQ(RunAnalyzer(folder, false), "\n** Finished: no problems were found **") << AllTexts();
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
}

// Pending folders that hold nothing (a crash after a write made them,
// before it staged a file) change nothing when they go: the analysis finds
// no problem, a repair removes them without a word.
TEST(CrashLeftovers, EmptyPendingFoldersAreNoProblem)
{
    ScratchDir dir(MemoryBackedTemp());
    const std::string folder = dir.Path("m");
    std::filesystem::create_directory(folder);
    {
        CCacheScenario s(CKRString(folder.c_str()));
        ASSERT_TRUE(s.AddRepository("Main", "A") && s.AddFile("Main/A", "a.txt", "one\n"));
    }
    const std::vector<std::string> empties = {folder + "/aaaaaaab/~pending", folder + "/aaaaaaab/data/~pending"};
    for (const std::string& empty : empties)
        ASSERT_TRUE(std::filesystem::create_directory(empty)) << empty;

    EXPECT_EQ(RunAnalyzer(folder, false), "\n** Finished: no problems were found **") << AllTexts();
    EXPECT_FALSE(Reported("0 files")) << AllTexts();
    EXPECT_EQ(RunAnalyzer(folder, true), "\n** Finished: no problems were found **") << AllTexts();
    for (const std::string& empty : empties)
        EXPECT_FALSE(std::filesystem::exists(empty)) << empty;
}

namespace
{
// A check-in of a.txt in Main/A cut by a crash after its archive commit's
// journal, before the first of its copies was put in place.
const Crash kCheckinPastItsArchiveJournal{"archive commit of a check-in past its journal", Operation::Checkin,
                                          CKRFileFaults::Bit(CKRFileFaults::kRename), 1, "aaaaaaab/data/a.txt",
                                          nullptr, nullptr, nullptr};

void LabelScanOnly(CSCMAnalyzer& engine)
{
    engine.m_bCrossCheckArchiveFiles = false;
    engine.m_bAnalyzeArchiveDeltaFiles = false;
    engine.m_bFullLabelScan = true;
}
}  // namespace

// A mainline repair with the label scan and neither archive check (as the
// window runs it) meets a check-in's archive commit cut after its journal.
// It says what it did with it, once, as the archive pass says it: one that
// it finishes, and one whose staged data file was damaged, which it keeps
// with a way out and no other line. Following the way out and repairing
// once leaves a clean analysis.
TEST(CrashLeftovers, AMainlineRepairSaysWhatItDidWithACutArchiveCommit)
{
    CSCMArchiveObjMgr::SetObjectLockWait(0, 0);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a staged copy damaged" : "sound");
        ScratchDir dir(MemoryBackedTemp());
        const std::string folder = dir.Path("m");
        std::filesystem::create_directory(folder);
        CrashOperation(folder, kCheckinPastItsArchiveJournal);
        const std::string pending = folder + "/aaaaaaab/data/~pending";
        ASSERT_TRUE(std::filesystem::exists(pending + "/session~journal"));
        if (damaged) {
            std::string bytes = FilesBelow(folder).at("aaaaaaab/data/~pending/a.txt");
            bytes[bytes.size() / 2] ^= 0x01;
            std::filesystem::remove(pending + "/a.txt");
            std::ofstream(pending + "/a.txt", std::ios::binary) << bytes;
        }
        RunAnalyzer(folder, true, LabelScanOnly);
        if (!damaged) {
            EXPECT_EQ(CountReported("aaaaaaab/data - a commit that a crash cut short was finished ("), 1)
                << AllTexts();
            EXPECT_EQ(RunAnalyzer(folder, false, LabelScanOnly), "\n** Finished: no problems were found **")
                << AllTexts();
            continue;
        }
        EXPECT_EQ(CountReported("*** Problem"), 1) << AllTexts();
        EXPECT_EQ(CountReported("aaaaaaab/data - a commit that a crash cut short cannot be finished: its staged copy "
                                "~pending/a.txt does not hold"),
                  1)
            << AllTexts();
        EXPECT_EQ(CountReported("Way out: move aside \"" + pending + "\""), 1) << AllTexts();
        EXPECT_EQ(CountReported("CSCMArchiveObjMgr::commitSession"), 0) << AllTexts();
        ScratchDir aside(MemoryBackedTemp());
        std::filesystem::rename(pending, aside.Path("pending"));
        RunAnalyzer(folder, true);
        EXPECT_EQ(RunAnalyzer(folder, false), "\n** Finished: no problems were found **") << AllTexts();
    }
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
}

// A journal left after every copy it names was put in place (a crash
// before it was removed), of an archive commit and of a write of
// repository files: a leftover to remove, no problem. The analysis finds
// nothing; the repair removes it without a word.
TEST(CrashLeftovers, AJournalLeftAfterEveryCopyWasPlacedIsNoProblem)
{
    CSCMArchiveObjMgr::SetObjectLockWait(0, 0);
    const Crash rename{"write of a rename past its journal", Operation::Rename, CKRFileFaults::Bit(CKRFileFaults::kRename),
                       1, "aaaaaaab/aaaaaaab.rpo", nullptr, nullptr, nullptr};
    for (const Crash* crash : {&kCheckinPastItsArchiveJournal, &rename}) {
        SCOPED_TRACE(crash->name);
        ScratchDir dir(MemoryBackedTemp());
        const std::string folder = dir.Path("m");
        std::filesystem::create_directory(folder);
        CrashOperation(folder, *crash);
        const bool archive = crash == &kCheckinPastItsArchiveJournal;
        const std::string pending = folder + (archive ? "/aaaaaaab/data/~pending" : "/~pending");
        const std::string journal = FilesBelow(folder).at((archive ? "aaaaaaab/data/" : "") +
                                                          std::string("~pending/session~journal"));
        // Finished, then the journal put back as the crash would leave it.
        if (archive)
            ASSERT_EQ(CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(
                          CKRString((folder + "/aaaaaaab/data/").c_str())),
                      0);
        else
            ASSERT_TRUE(CRepositoryFilesCommit::FinishCut(CKRString(folder.c_str())));
        ASSERT_FALSE(std::filesystem::exists(pending));
        std::filesystem::create_directory(pending);
        std::ofstream(pending + "/session~journal", std::ios::binary) << journal;

        EXPECT_EQ(RunAnalyzer(folder, false), "\n** Finished: no problems were found **") << AllTexts();
        EXPECT_FALSE(Reported("0 files")) << AllTexts();
        EXPECT_EQ(RunAnalyzer(folder, true), "\n** Finished: no problems were found **") << AllTexts();
        EXPECT_FALSE(std::filesystem::exists(pending));
    }
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
}

// A write of repository files whose journal was removed after one of its
// object files was put in place: the analysis does not claim that the
// repository files stayed as they were, and says what the drop changes.
TEST(CrashLeftovers, AWriteWithoutItsJournalIsNotSaidToHaveChangedNothing)
{
    CSCMArchiveObjMgr::SetObjectLockWait(0, 0);
    const Crash rename{"write of a rename past its journal", Operation::Rename, CKRFileFaults::Bit(CKRFileFaults::kRename),
                       1, "aaaaaaab/aaaaaaab.rpo", nullptr, nullptr, nullptr};
    ScratchDir dir(MemoryBackedTemp());
    const std::string folder = dir.Path("m");
    std::filesystem::create_directory(folder);
    CrashOperation(folder, rename);
    std::filesystem::rename(folder + "/aaaaaaab/~pending/aaaaaaab.rpo", folder + "/aaaaaaab/aaaaaaab.rpo");
    std::filesystem::remove(folder + "/~pending/session~journal");
    for (const bool repair : {false, true}) {
        RunAnalyzer(folder, repair);
        EXPECT_FALSE(Reported("stay as they were") || Reported("stayed as they were")) << AllTexts();
        EXPECT_TRUE(Reported(repair ? "were removed: no journal commits them. Removing them changed no repository "
                                      "file or history; whatever of that write was in place already stays."
                                    : "will be removed: no journal commits them. Removing them changes no repository "
                                      "file or history; whatever of that write is in place already stays."))
            << AllTexts();
    }
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
}

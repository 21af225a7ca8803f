// The kill, EIO and ENOSPC sweep over the compact run and the archive
// directory conflict repair: at each point (each write, sync, link, rename
// or unlink the run makes in the mainline) the run is ended there (kill),
// that one call fails (EIO), or that call and every later write, sync,
// link, rename and open for writing fail (ENOSPC, a full disk). Then the
// same run is made again without faults (the conflict repair with the
// archive checks, -c -d, which also clear what a failed session staged),
// and the sweep counts the points
// after which something was lost (a revision the finished run keeps, or a
// record's content), the run was not clean (the next run failed, or an
// analyze afterwards finds problems), an archived file holds more
// revisions than after a run without faults (duplicates), or files are
// left that a run without faults does not leave (leftovers). Every count
// but the points must be 0; the table is printed.
//
// The rows of a runtime folder ("lockDir" or "workDir" a symbolic link to
// a folder beside the mainline, a regular file or a FIFO) run with it in
// place: the run must leave it and what it leads to as they are (else the
// point counts as lost), and it is made a folder again before the next
// run, which then finishes what a run without faults, the same mending and
// a next run leave.
#include "ArchiveConflictFixture.h"
#include "ArchiveCrashState.h"
#include "CompactFixture.h"

#include "KRFileFaults.h"
#include "ScopedTempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using crashstate::ForgetStaleLocks;
using crashstate::MainlineFolder;

enum class Fault
{
    Kill,
    Eio,
    Enospc
};
const Fault kFaults[] = {Fault::Kill, Fault::Eio, Fault::Enospc};
const char* const kFaultNames[] = {"kill", "EIO", "ENOSPC"};

constexpr unsigned int kMostPoints = 600;

// How a runtime folder of the mainline is no folder for a row.
enum class Runtime
{
    None,  // a folder, as usual
    Link,  // a symbolic link to the folder "outside" beside the mainline
    File,  // a regular file
    Fifo
};

// A run under the sweep: how to lay down the mainline, the run, what a
// reader sees of the archive, and what must hold of the records.
struct Subject
{
    std::string name;
    std::function<void(MainlineFolder&)> prepare;
    std::function<int(MainlineFolder&)> run;  // its result
    std::function<int(MainlineFolder&)> next; // the run after a fault: the same, with the archive checks
    std::vector<std::string> directories;      // the archive directories the state lists
    // The content of every record (empty when the run changes no record).
    std::function<std::map<std::string, std::string>(const std::string&)> records;
    const char* runtimeFolder = "lockDir";  // with runtime: the folder that is none
    Runtime runtime = Runtime::None;
};

// ---- runtime folders ------------------------------------------------------------

const char* RuntimeName(Runtime runtime)
{
    return runtime == Runtime::Link ? "link" : runtime == Runtime::File ? "file" : "FIFO";
}

std::string OutsideFolder(const MainlineFolder& folder)
{
    return folder.Root() + "/outside";
}

// Makes the subject's runtime folder what its row says (after each
// restore: a copy keeps no FIFO); the folder a link leads to holds files
// of 2000, as lock or work files left there long ago: one named as the
// lock of aaaaaaab/data/f.txt (which compact purges), one as that of
// aaaaaaab/data/g.txt (which the conflict repair merges), one other.
void PlantRuntimeFolder(const Subject& subject, MainlineFolder& folder)
{
    namespace fs = std::filesystem;
    const std::string path = folder.Path(subject.runtimeFolder);
    if (subject.runtime == Runtime::None)
        return;
    fs::remove_all(path);
    switch (subject.runtime) {
    case Runtime::None: break;
    case Runtime::Link: {
        fs::create_directories(OutsideFolder(folder));
        for (const char* file : {"f.txt", "g.txt", ""}) {
            const std::string left =
                OutsideFolder(folder) + "/" +
                (*file != '\0' ? CSCMArchiveObjMgr::ArchiveObjectLockName(CKRString("/aaaaaaab/data"), CKRString(file))
                                      .GetSafeStringPtr()
                                : "left");
            WriteBytes(left, "left there\n");
            struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
            ::utimensat(AT_FDCWD, left.c_str(), times, 0);
        }
        fs::create_directory_symlink(OutsideFolder(folder), path);
        break;
    }
    case Runtime::File: WriteBytes(path, "not a folder\n"); break;
    case Runtime::Fifo: ::mkfifo(path.c_str(), 0600); break;
    }
}

// What the run must leave as it is: the runtime folder's entry and what a
// link leads to (the bytes and ages of its files).
std::string RuntimeFolderState(const Subject& subject, const MainlineFolder& folder)
{
    namespace fs = std::filesystem;
    if (subject.runtime == Runtime::None)
        return std::string();
    const std::string path = folder.Path(subject.runtimeFolder);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "<missing>";
    std::string state = S_ISLNK(status.st_mode)    ? "<link> " + fs::read_symlink(path).string()
                        : S_ISFIFO(status.st_mode) ? std::string("<fifo>")
                        : S_ISREG(status.st_mode)  ? ReadBytes(path)
                                                   : std::string("<folder>");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(OutsideFolder(folder), error))
        state += ";" + entry.path().filename().string() + "=" + ReadBytes(entry.path().string()) + "@" +
                 std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    return state;
}

// Makes the runtime folder a folder again, as whoever looks after the
// server would before the next run.
void MendRuntimeFolder(const Subject& subject, MainlineFolder& folder)
{
    if (subject.runtime == Runtime::None)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder.Path(subject.runtimeFolder), ignored);
    std::filesystem::create_directory(folder.Path(subject.runtimeFolder), ignored);
}

std::string ArchiveState(const MainlineFolder& folder, const std::vector<std::string>& directories)
{
    return crashstate::State(folder.Path(""), directories,
                             [](const std::string&, const std::string&, const std::string&) { return true; });
}

// The archive entries of a state, by archived file: their revisions.
std::map<std::string, std::set<std::string>> ArchiveEntries(const std::string& state)
{
    std::map<std::string, std::set<std::string>> entries;
    for (const std::string& entry : crashpoints::Entries(state)) {
        const auto [name, value] = crashstate::Split(entry);
        if (name.rfind("archive:", 0) == 0)
            entries[name] = crashstate::Revisions(value);
    }
    return entries;
}

std::set<std::string> StoredFiles(const MainlineFolder& folder)
{
    std::set<std::string> files = crashpoints::FilesUnder(folder.Path(""));
    for (auto name = files.begin(); name != files.end();)
        name = name->rfind("lockDir/", 0) == 0 || name->rfind("workDir/", 0) == 0 ? files.erase(name) : std::next(name);
    return files;
}

// What a run without faults leaves.
struct Expected
{
    std::map<std::string, std::set<std::string>> archive;  // archived file -> revisions
    std::map<std::string, std::string> records;
    std::set<std::string> files;
    std::string summary;        // of an analyze afterwards
    std::string runtimeFolder;  // RuntimeFolderState as planted
};

// What one point found.
struct PointOutcome
{
    uint32_t points, lost, notClean, duplicates, leftovers;
};

// The summary of an analyze (with the archive data files) of the mainline.
std::string AnalyzeSummary(const std::string& mainline)
{
    return mainlinetest::RunPass(mainline, false, [](CSCMAnalyzer& engine) {
               engine.m_bAnalyzeArchiveDeltaFiles = true;
           }).summary;
}

// Runs the subject with the fault armed at point in a child: true when the
// fault struck (the point exists).
bool RunWithFault(const Subject& subject, MainlineFolder& folder, Fault fault, unsigned int point)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        const std::string prefix = folder.Path("");
        const unsigned int full = CKRFileFaults::kCrashSteps | CKRFileFaults::Bit(CKRFileFaults::kOpenForWrite);
        switch (fault) {
        case Fault::Kill: CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, point, prefix); break;
        case Fault::Eio: CKRFileFaults::FailAtNth(CKRFileFaults::kCrashSteps, point, EIO, prefix); break;
        case Fault::Enospc:
            CKRFileFaults::FailAtNth(full & ~CKRFileFaults::Bit(CKRFileFaults::kUnlink), point, ENOSPC, prefix, true);
            break;
        }
        subject.run(folder);
        _exit(CKRFileFaults::FailureFired() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return false;
    return WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == CKRFileFaults::kCrashExitCode;
}

// The next run after the fault, and what it leaves.
PointOutcome Judge(const Subject& subject, MainlineFolder& folder, const Expected& expected)
{
    PointOutcome outcome{1, 0, 0, 0, 0};
    const bool runtimeLeft = RuntimeFolderState(subject, folder) == expected.runtimeFolder;
    MendRuntimeFolder(subject, folder);
    ForgetStaleLocks(folder);
    const bool ranClean = subject.next(folder) == 0;
    ForgetStaleLocks(folder);
    const auto archive = ArchiveEntries(ArchiveState(folder, subject.directories));
    bool lost = !runtimeLeft || (subject.records && subject.records(folder.Path("")) != expected.records);
    bool duplicates = false;
    for (const auto& [name, revisions] : expected.archive) {
        const auto found = archive.find(name);
        for (const std::string& revision : revisions)
            lost = lost || found == archive.end() || found->second.count(revision) == 0;
    }
    for (const auto& [name, revisions] : archive) {
        for (const std::string& revision : revisions) {
            const bool rebuilt = revision.find('!') == std::string::npos;
            lost = lost || !rebuilt;
            const auto known = expected.archive.find(name);
            duplicates = duplicates || known == expected.archive.end() || known->second.count(revision) == 0;
        }
    }
    bool leftovers = false;
    const std::set<std::string> files = StoredFiles(folder);
    for (const std::string& file : files) {
        // A savepoint of a database file written twice is no leftover: the
        // safe-save protocol keeps one beside every file it rewrote.
        const bool savepoint = file.size() > 4 && file.compare(file.size() - 4, 4, ".rp~") == 0 &&
                               files.count(file.substr(0, file.size() - 1) + "o") != 0;
        if (expected.files.count(file) == 0 && !savepoint) {
            leftovers = true;
            printf("  %s: left %s\n", subject.name.c_str(), file.c_str());
        }
    }
    outcome.lost = lost;
    outcome.notClean = !ranClean || AnalyzeSummary(folder.Path("")) != expected.summary;
    outcome.duplicates = duplicates;
    outcome.leftovers = leftovers;
    return outcome;
}

// Points first, first + stride, ... of one fault until the fault no longer
// strikes; their outcomes added up.
PointOutcome SweepStripe(const Subject& subject, Fault fault, unsigned int first, unsigned int stride)
{
    MainlineFolder folder;
    subject.prepare(folder);
    crashpoints::SnapshotFolder saved;
    const std::string snapshot = saved.Path("prepared");
    PointOutcome total{0, 0, 0, 0, 0};
    if (!saved.ok() || !crashpoints::CopyTree(folder.Root(), snapshot)) {
        ADD_FAILURE() << "the prepared folder could not be copied";
        return total;
    }
    // The run without faults, from the same prepared folder; a runtime
    // folder that is none fails it, is left as it was, and is mended for
    // the next run, which finishes.
    Expected expected;
    expected.records = subject.records ? subject.records(folder.Path("")) : std::map<std::string, std::string>{};
    PlantRuntimeFolder(subject, folder);
    expected.runtimeFolder = RuntimeFolderState(subject, folder);
    const int result = subject.run(folder);
    if (subject.runtime == Runtime::None ? result != 0 : result == 0)
        ADD_FAILURE() << subject.name << ": the run without faults gives " << result;
    if (RuntimeFolderState(subject, folder) != expected.runtimeFolder)
        ADD_FAILURE() << subject.name << ": the run without faults changed the runtime folder or what it leads to";
    if (subject.runtime != Runtime::None) {
        MendRuntimeFolder(subject, folder);
        if (subject.next(folder) != 0)
            ADD_FAILURE() << subject.name << ": the next run without faults fails";
    }
    ForgetStaleLocks(folder);
    expected.archive = ArchiveEntries(ArchiveState(folder, subject.directories));
    expected.files = StoredFiles(folder);
    expected.summary = AnalyzeSummary(folder.Path(""));
    ForgetStaleLocks(folder);
    for (unsigned int point = first; point <= kMostPoints; point += stride) {
        if (!crashpoints::RestoreTree(snapshot, folder.Root())) {
            ADD_FAILURE() << "the prepared folder could not be restored";
            break;
        }
        PlantRuntimeFolder(subject, folder);
        if (!RunWithFault(subject, folder, fault, point))
            break;
        const PointOutcome outcome = Judge(subject, folder, expected);
        if (outcome.lost + outcome.notClean + outcome.duplicates + outcome.leftovers != 0)
            printf("  %s, %s at point %u: lost %u, not clean %u, duplicates %u, leftovers %u\n", subject.name.c_str(),
                   kFaultNames[static_cast<int>(fault)], point, outcome.lost, outcome.notClean, outcome.duplicates,
                   outcome.leftovers);
        total.points += outcome.points;
        total.lost += outcome.lost;
        total.notClean += outcome.notClean;
        total.duplicates += outcome.duplicates;
        total.leftovers += outcome.leftovers;
    }
    return total;
}

void Sweep(const std::vector<Subject>& subjects)
{
    const unsigned int faults = sizeof kFaults / sizeof kFaults[0];
    const unsigned int stripes = std::max(1u, forkedworkers::WorkerCount());
    const unsigned int tasks = static_cast<unsigned int>(subjects.size()) * faults * stripes;
    forkedworkers::SharedArray<PointOutcome> outcomes(tasks);
    ASSERT_TRUE(outcomes.ok());
    forkedworkers::ForEachCase(tasks, [&](unsigned int task) {
        const Subject& subject = subjects[task / (faults * stripes)];
        const Fault fault = kFaults[task / stripes % faults];
        outcomes[task] = SweepStripe(subject, fault, task % stripes + 1, stripes);
    });
    printf("%-32s %-7s %7s %5s %10s %11s %10s\n", "run", "fault", "points", "lost", "not clean", "duplicates",
           "leftovers");
    for (unsigned int s = 0; s < subjects.size(); ++s) {
        for (unsigned int f = 0; f < faults; ++f) {
            PointOutcome sum{0, 0, 0, 0, 0};
            for (unsigned int stripe = 0; stripe < stripes; ++stripe) {
                const PointOutcome& one = outcomes[(s * faults + f) * stripes + stripe];
                sum.points += one.points;
                sum.lost += one.lost;
                sum.notClean += one.notClean;
                sum.duplicates += one.duplicates;
                sum.leftovers += one.leftovers;
            }
            printf("%-32s %-7s %7u %5u %10u %11u %10u\n", subjects[s].name.c_str(), kFaultNames[f], sum.points,
                   sum.lost, sum.notClean, sum.duplicates, sum.leftovers);
            SCOPED_TRACE(subjects[s].name + ", " + kFaultNames[f]);
            // A run that a runtime folder keeps from the archived files
            // may write nothing at all: no point.
            if (subjects[s].runtime == Runtime::None) {
                EXPECT_GT(sum.points, 1u);
            }
            EXPECT_EQ(sum.lost, 0u);
            EXPECT_EQ(sum.notClean, 0u);
            EXPECT_EQ(sum.duplicates, 0u);
            EXPECT_EQ(sum.leftovers, 0u);
        }
    }
    fflush(stdout);
}

Subject CompactSubject()
{
    return Subject{"compact",
                   [](MainlineFolder& folder) {
                       ASSERT_FALSE(compacttest::WriteSample(folder.scratch.path()).empty());
                   },
                   [](MainlineFolder& folder) { return compacttest::RunCompact(folder.Path(""), false).result; },
                   [](MainlineFolder& folder) { return compacttest::RunCompact(folder.Path(""), false).result; },
                   {"aaaaaaab", "aaaaaaac", "aaaaaaad"},
                   nullptr};
}

Subject ConflictSubject()
{
    return Subject{"conflict repair",
                   [](MainlineFolder& folder) {
                       // Two files appended to: their revisions go in with one commit.
                       conflicttest::StrayFiles files = conflicttest::SampleFiles();
                       files.push_back({"h.txt", 1, 1});
                       ASSERT_FALSE(conflicttest::WriteSample(folder.scratch.path(), files, true).empty());
                   },
                   [](MainlineFolder& folder) { return mainlinetest::RunPass(folder.Path(""), true).result; },
                   [](MainlineFolder& folder) {
                       return mainlinetest::RunPass(folder.Path(""), true, [](CSCMAnalyzer& engine) {
                                  engine.m_bAnalyzeArchiveDeltaFiles = true;
                                  engine.m_bCrossCheckArchiveFiles = true;
                              }).result;
                   },
                   {conflicttest::kOwn, conflicttest::kStray},
                   [](const std::string& mainline) { return conflicttest::RecordContents(mainline); }};
}

// The finish of a cut merge whose moved copy's history stands twice: the
// copy's old history (whole) in the stray directory and the copy the merge
// made under the entry's directory, damaged after its first record. The
// finish joins them (PlaceMergedHistory) and sets the one it replaces
// aside. What must hold besides every record's content: each event of the
// moved copy reads from its history or, until the finish renames it, from
// the old one.
Subject CutMergeHistoryTwiceSubject()
{
    Subject subject = ConflictSubject();
    subject.name = "cut merge, history twice";
    // What the records name before the merge: while its journal stands,
    // some name numbers the finish gives them.
    const auto uncut = std::make_shared<std::map<std::string, std::string>>();
    subject.prepare = [uncut](MainlineFolder& folder) {
        ASSERT_FALSE(conflicttest::WriteSample(folder.scratch.path(), conflicttest::SampleFiles(), true).empty());
        const std::string mainline = folder.Path("");
        *uncut = conflicttest::RecordContents(mainline);
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO,
                                   mainline + conflicttest::kOwn + "/aaaaaaab_3.rpo");
            mainlinetest::RunPass(mainline, true);
        }
        const std::string copy = mainline + conflicttest::kOwn + "/aaaaaaab_1_event.rpo";
        std::string bytes = ReadBytes(copy);
        ASSERT_GT(bytes.size(), 10u);
        const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 + k])); };
        bytes[2 + 4 + (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) + 3] ^= 0x40;
        std::filesystem::remove(copy);
        WriteBytes(copy, bytes);
        ForgetStaleLocks(folder);
    };
    subject.records = [uncut](const std::string& mainline) {
        std::map<std::string, std::string> records = std::filesystem::exists(mainline + "/Main_merge.jnl")
                                                         ? *uncut
                                                         : conflicttest::RecordContents(mainline);
        const std::string own = mainline + "/" + conflicttest::kOwn + "/aaaaaaab_1_event.rpo";
        const std::string stray = mainline + "/" + conflicttest::kStray + "/aaaaaaac_1_event.rpo";
        std::multiset<std::string> events = conflicttest::HistoryEvents(own);
        for (const std::string& event : conflicttest::HistoryEvents(stray))
            if (events.count(event) < 1)
                events.insert(event);
        std::string& list = records["events of the moved copy"];
        for (const std::string& event : events)
            list += event + ";";
        return records;
    };
    return subject;
}

// The subject over a mainline one of whose data files (relative to it) is
// padded with 4 GiB + 100 bytes of zeros, a sparse file that costs no disk:
// its length is taken whole wherever it decides what is read, copied or
// appended, so the runs leave what they leave over any other file.
Subject PaddedPastFourGigabytes(Subject subject, const char* name, const std::string& dataFile)
{
    subject.name = name;
    subject.prepare = [prepare = subject.prepare, dataFile](MainlineFolder& folder) {
        prepare(folder);
        const std::string path = folder.Path(dataFile);
        const auto size = std::filesystem::file_size(path);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size + (4ull << 30) + 100)), 0);
    };
    return subject;
}

}  // namespace

// The subject with a runtime folder that is none: each kind once, the
// folders in turn.
std::vector<Subject> WithRuntimeFolders(const Subject& subject)
{
    std::vector<Subject> subjects{subject};
    const std::pair<const char*, Runtime> rows[] = {
        {"lockDir", Runtime::Link}, {"workDir", Runtime::File}, {"lockDir", Runtime::Fifo}};
    for (const auto& [folder, runtime] : rows) {
        Subject row = subject;
        row.name += std::string(", ") + folder + " " + RuntimeName(runtime);
        row.runtimeFolder = folder;
        row.runtime = runtime;
        subjects.push_back(row);
    }
    return subjects;
}

// The compact purges from the padded f.txt; the conflict repair appends
// the revisions of the stray directory's padded g.txt.
TEST(ArchiveFaultSweep, RunsOverADataFilePaddedPastFourGigabytesLoseNothing)
{
    FixedClockAndZone clock;
    Sweep({PaddedPastFourGigabytes(CompactSubject(), "compact, 4 GiB", "aaaaaaab/data/f.txt"),
           PaddedPastFourGigabytes(ConflictSubject(), "conflict, 4 GiB",
                                   std::string(conflicttest::kStray) + "/data/g.txt")});
}

TEST(ArchiveFaultSweep, CompactLosesNothingAndTheNextRunFinishesClean)
{
    FixedClockAndZone clock;
    Sweep(WithRuntimeFolders(CompactSubject()));
}

TEST(ArchiveFaultSweep, ConflictRepairLosesNothingAndTheNextRunFinishesClean)
{
    FixedClockAndZone clock;
    Sweep(WithRuntimeFolders(ConflictSubject()));
}

// Finishing a cut merge that joins a history standing twice.
TEST(ArchiveFaultSweep, FinishingACutMergeKeepsEveryEventOfAHistoryStandingTwice)
{
    FixedClockAndZone clock;
    Sweep({CutMergeHistoryTwiceSubject()});
}

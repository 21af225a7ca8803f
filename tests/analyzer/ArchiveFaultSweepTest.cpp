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
#include "ArchiveConflictFixture.h"
#include "ArchiveCrashState.h"
#include "CompactFixture.h"

#include "KRFileFaults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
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

// A run under the sweep: how to lay down the mainline, the run, what a
// reader sees of the archive, and what must hold of the records.
struct Subject
{
    const char* name;
    std::function<void(MainlineFolder&)> prepare;
    std::function<int(MainlineFolder&)> run;  // its result
    std::function<int(MainlineFolder&)> next; // the run after a fault: the same, with the archive checks
    std::vector<std::string> directories;      // the archive directories the state lists
    // The content of every record (empty when the run changes no record).
    std::function<std::map<std::string, std::string>(const std::string&)> records;
};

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
    std::string summary;  // of an analyze afterwards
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
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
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
    ForgetStaleLocks(folder);
    const bool ranClean = subject.next(folder) == 0;
    ForgetStaleLocks(folder);
    const auto archive = ArchiveEntries(ArchiveState(folder, subject.directories));
    bool lost = subject.records && subject.records(folder.Path("")) != expected.records;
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
            printf("  %s: left %s\n", subject.name, file.c_str());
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
    // The run without faults, from the same prepared folder.
    Expected expected;
    expected.records = subject.records ? subject.records(folder.Path("")) : std::map<std::string, std::string>{};
    if (subject.run(folder) != 0)
        ADD_FAILURE() << subject.name << ": the run without faults fails";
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
        if (!RunWithFault(subject, folder, fault, point))
            break;
        const PointOutcome outcome = Judge(subject, folder, expected);
        if (outcome.lost + outcome.notClean + outcome.duplicates + outcome.leftovers != 0)
            printf("  %s, %s at point %u: lost %u, not clean %u, duplicates %u, leftovers %u\n", subject.name,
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
    printf("%-16s %-7s %7s %5s %10s %11s %10s\n", "run", "fault", "points", "lost", "not clean", "duplicates",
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
            printf("%-16s %-7s %7u %5u %10u %11u %10u\n", subjects[s].name, kFaultNames[f], sum.points, sum.lost,
                   sum.notClean, sum.duplicates, sum.leftovers);
            SCOPED_TRACE(std::string(subjects[s].name) + ", " + kFaultNames[f]);
            EXPECT_GT(sum.points, 1u);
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
    Sweep({CompactSubject()});
}

TEST(ArchiveFaultSweep, ConflictRepairLosesNothingAndTheNextRunFinishesClean)
{
    FixedClockAndZone clock;
    Sweep({ConflictSubject()});
}

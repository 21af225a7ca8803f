// The kill, EIO and ENOSPC sweep over the repairs whose writes keep
// savepoints: the restore of a damaged object file from its savepoint, a
// mainline repair that rewrites files with older savepoints beside them, a
// repair that finishes a cut write of repository files, and a server
// database repair that recovers a file from its savepoint and rewrites
// others. At each point (each write, sync, link, rename or unlink the run
// makes in the folder) the run is ended there (kill), that one call fails
// (EIO), or it and every later write, sync, link, rename and open for
// writing fail (ENOSPC, a full disk); each also where no hard link can be
// made (every link fails with EPERM). Then a repair is made without faults
// and the sweep counts the points after which a record readable before and
// kept by a run without faults is held by no file (lost), before the next
// run (lost midway: held only by a temporary no run names) or after it;
// where a step failed and the run reported success although an analyze
// right after it finds work left or a record lost (false success; a failed
// step the run made good another way, such as a savepoint copied where no
// link could be made or a folder sync that failed after its rename, is
// counted apart as absorbed); where the next run failed or an analyze
// afterwards found problems (not clean); and where files are left that a
// run without faults does not leave. Every count but the points and the
// absorbed ones must be 0; the table is printed.
#include "AnalyzerTestSupport.h"
#include "ArchiveCrashState.h"

#include "CrashPointHarness.h"
#include "KRFileFaults.h"
#include "KRMailMessage.h"
#include "KRScrambler.h"
#include "MainlineTestSupport.h"
#include "RepositoryCache.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "RepositoryFilesCommit.h"
#include "RepositoryObj.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMTrigger.h"
#include "SCMUserDetail.h"
#include "SCMVersionInfo.h"
#include "ServerFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using crashstate::MainlineFolder;
using mainlinetest::RunPass;

enum class Fault
{
    Kill,
    Eio,
    Enospc
};
const char* const kFaultNames[] = {"kill", "EIO", "ENOSPC"};
constexpr unsigned int kMostPoints = 400;

// ---- what the files hold --------------------------------------------------------

// Whether a file is one no run names: the temporaries of rewrites, a copy
// of a savepoint being made, lock and work files.
bool IsNamelessTemporary(const std::string& name)
{
    return name.find(".~po") != std::string::npos || name.find("~~~") != std::string::npos ||
           name.find(".~cp") != std::string::npos || name.rfind("lockDir/", 0) == 0 ||
           name.rfind("workDir/", 0) == 0 || name.find(".~jn") != std::string::npos;
}

// The stored name a file stands for: savepoint, set-aside and waiting
// names taken back to the live file's ("X.rp~.~sp" -> "X.rpo").
std::string FamilyName(std::string name)
{
    for (const char* end : {".~sp", ".bad"})
        if (name.size() > strlen(end) && name.compare(name.size() - strlen(end), strlen(end), end) == 0)
            name.resize(name.size() - strlen(end));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rp~") == 0)
        return name.substr(0, name.size() - 1) + "o";
    if (!name.empty() && name.back() == '~')
        name.pop_back();
    return name;
}

std::string Text(const CKRString& text)
{
    return text.GetSafeStringPtr();
}

// The records a copy of one stored file holds readable, as "kind|...".
void RecordsOf(const std::string& copy, const std::string& family, const std::string& folder,
               std::set<std::string>& held)
{
    const CKRString path(copy.c_str());
    unsigned int crc = 0;
    const std::string base = fs::path(family).filename().string();
    if (base.size() > 10 && base.compare(base.size() - 10, 10, "_event.rpo") == 0) {
        CSCMEventList events;
        CKRStringList owners;
        if (CRepositoryDatabase::ReadSCMEventListForFileFromFile(path, CKRString(), false, events, true, 1, &owners,
                                                                 SCMEventUnknown)) {
            for (unsigned int i = 1; i <= events.GetCount() && i <= owners.GetCount(); ++i) {
                const CSCMEvent* event = events.FetchSCMEventAt(i);
                held.insert("event|" + folder + "|" + Text(*owners.GetStringAt(i)) + "|" +
                            std::to_string(event->m_nEventType) + "|" + Text(event->m_version) + "|" +
                            Text(event->m_comment) + "|" + Text(event->m_label));
            }
        }
        return;
    }
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".rpo") == 0) {
        CRepositoryObj obj;
        if (!CRepositoryDatabase::ReadObjFile(path, obj, true, false, false, nullptr, false))
            return;
        const std::string owner = folder + "|" + std::to_string(obj.m_nBranchID) + "|" + Text(obj.m_name);
        for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
            const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
            held.insert("name|" + owner + "|" + Text(file->m_name));
            for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v)
                held.insert("reference|" + owner + "|" + Text(file->m_name) + "|" +
                            std::to_string(file->m_versions.FetchSCMVersionInfoAt(v)->m_nLocalVersion) + "|" +
                            Text(file->m_versions.FetchSCMVersionInfoAt(v)->m_internalVersion));
        }
        for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i)
            held.insert("name|" + owner + "|" + Text(obj.m_subRepositories.FetchRepositoryObjAt(i)->m_name) + "/");
        return;
    }
    if (base == "SCMGROUP.SDB") {
        CSCMSecurityGroupList groups;
        CSCMServerDatabase::ReadSCMSecurityGroupListFile(path, groups, crc, true, 1);
        for (unsigned int i = 1; i <= groups.GetCount(); ++i)
            held.insert("record|group|" + Text(groups.FetchSCMSecurityGroupAt(i)->m_strName));
    } else if (base == "SCMUSERS.SDB") {
        CSCMCachedUserDetailList users;
        CSCMServerDatabase::ReadSCMUserListFile(path, users, crc, true);
        for (unsigned int i = 1; i <= users.GetCount(); ++i)
            held.insert("record|user|" + Text(users.FetchSCMCachedUserDetailAt(i)->m_strLoginName));
    } else if (base == "SCMTRIGS2.SDB") {
        CSCMTriggerList triggers;
        CSCMServerDatabase::ReadTriggerListFile(path, triggers, crc, true, 1);
        for (unsigned int i = 1; i <= triggers.GetCount(); ++i)
            held.insert("record|trigger|" + Text(triggers.FetchTriggerAt(i)->m_strName));
    } else if (base == "SCMMAIL.SDB") {
        CKRMailMessageList mail;
        CSCMServerDatabase::ReadMailMessagesListFile(path, mail, false, true, 0, 1);
        for (uint32_t i = 1; i <= mail.GetCount(); ++i)
            held.insert("record|mail|" + Text(mail.GetMessageAt(i)->m_strThirdText));
    }
}

// The records of one copy, read once per name, folder and content: most
// files of a folder are the same at every point of a sweep.
const std::set<std::string>& CachedRecordsOf(const std::string& path, const std::string& family,
                                             const std::string& folder, const testsupport::ScopedTempDir& scratch)
{
    static std::map<std::string, std::set<std::string>> known;
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    // A file padded past a few megabytes is read from a sparse copy each time.
    const bool cached = !error && size <= (8u << 20);
    std::string key;
    if (cached) {
        key = fs::path(family).filename().string() + '\n' + folder + '\n' + ReadBytes(path);
        const auto found = known.find(key);
        if (found != known.end())
            return found->second;
    }
    const std::string copy = scratch.Path(fs::path(family).filename().string());
    fs::remove(copy, error);
    std::set<std::string> records;
    if (crashpoints::CopySparseFile(path, copy))
        RecordsOf(copy, family, folder, records);
    if (!cached) {
        static std::set<std::string> last;
        last = std::move(records);
        return last;
    }
    return known.emplace(std::move(key), std::move(records)).first->second;
}

// Every record some file under root holds readable (nameless temporaries
// left out), each read from a copy so that no reader writes.
std::set<std::string> Held(const std::string& root)
{
    std::set<std::string> held;
    testsupport::ScopedTempDir scratch("held-");
    const KRLogSink previous = SetLogSink([](const KRLogRecord&) {});
    for (const std::string& name : crashpoints::FilesUnder(root)) {
        if (IsNamelessTemporary(name))
            continue;
        // A staged copy of a cut write holds records of the file it goes
        // over: a run that drops the write loses them.
        std::string folder = fs::path(name).parent_path().string();
        if (folder == "~pending" || (folder.size() > 9 && folder.compare(folder.size() - 9, 9, "/~pending") == 0))
            folder.resize(folder.size() > 9 ? folder.size() - 9 : 0);
        const std::set<std::string>& records = CachedRecordsOf(root + "/" + name, FamilyName(name), folder, scratch);
        held.insert(records.begin(), records.end());
    }
    SetLogSink(previous);
    return held;
}

// ---- subjects -----------------------------------------------------------------

struct Subject
{
    std::string name;
    std::function<void(MainlineFolder&)> prepare;
    std::string run;  // the folder the runs are pointed at, under the mainline
    bool noHardLinks = false;
};

// Every stored file of the mainline gets a savepoint holding what it holds
// now, so that each rewrite has an older savepoint to keep until its new
// content stands.
void PlantSavepoints(const std::string& mainline)
{
    for (const std::string& name : crashpoints::FilesUnder(mainline)) {
        const std::string path = mainline + name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rpo") == 0 &&
            !fs::exists(path.substr(0, path.size() - 1) + "~"))
            fs::copy_file(path, path.substr(0, path.size() - 1) + "~");
    }
}

// Main/src/lib's object file cut in half beside its whole savepoint.
void PrepareDamagedObjectFile(MainlineFolder& folder)
{
    ASSERT_TRUE(mainlinetest::WriteMainline(mainlinetest::Writer::Generator, folder.Path("")));
    const std::string path = folder.Path("aaaaaaac/aaaaaaac.rpo");
    const std::string object = ReadBytes(path);
    WriteBytes(folder.Path("aaaaaaac/aaaaaaac.rp~"), object);
    WriteBytes(path, object.substr(0, object.size() / 2));
}

// A mainline with a fault in each object file family the repair writes (a
// share without base, a wrong branched flag, a duplicate renamed name)
// and a savepoint beside every file.
void PrepareFaultyMainline(MainlineFolder& folder)
{
    using mainlinetest::FileSpec;
    ASSERT_TRUE(mainlinetest::WriteMainline(mainlinetest::Writer::Generator, folder.Path(""),
                                            {FileSpec("src", "s.c", 1, CRepositoryFile::kShare),
                                             FileSpec("doc", "b.txt", 2, CRepositoryFile::kBranched).Inherited(),
                                             FileSpec("src", "Util.c").Renamed("old.c")}));
    PlantSavepoints(folder.Path(""));
}

// A write of two repositories' object files and histories in one cache
// commit session.
void WriteTwoRepositories(MainlineFolder& folder)
{
    CRepositoryCache cache;
    if (!cache.Initialize(1, "Main", CKRString(folder.Path("").c_str()), "", nullptr, nullptr))
        return;
    CRepositoryCacheCommitSession session("sweep", &cache);
    for (const char* path : {"Main/src", "Main/src/lib"}) {
        CRepositoryObj* repository = cache.FindRepositoryObj(path, 0);
        if (repository == nullptr)
            return;
        std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(SCMEventLabeled));
        event->m_date = mainlinetest::SampleDate();
        event->m_comment = path;
        event->m_label = "Cut";
        repository->m_comment = "changed by a cut write";
        session.AddPendingDBWrite(repository);
        session.AddPendingSCMEvent(repository, *event);
    }
    session.CommitPendingChanges(nullptr);
}

// The sample mainline with a savepoint beside every object file and a
// write of repository files cut just after its journal: the repair
// finishes it, each staged copy put in place keeping the file's savepoint.
void PrepareCutWrite(MainlineFolder& folder)
{
    const std::string mainline = folder.Path("");
    ASSERT_TRUE(mainlinetest::WriteMainline(mainlinetest::Writer::Generator, mainline));
    PlantSavepoints(mainline);
    crashpoints::SnapshotFolder saved;
    const std::string prepared = saved.Path("prepared");
    ASSERT_TRUE(saved.ok() && crashpoints::CopyTree(folder.Root(), prepared));
    CrashRow<MainlineFolder> write{};
    write.name = "write of repository files";
    write.write = WriteTwoRepositories;
    for (unsigned int step = 1; step <= kMostPoints; ++step) {
        ASSERT_TRUE(crashpoints::RestoreTree(prepared, folder.Root()));
        ASSERT_EQ(crashpoints::RunWithCrashAt(write, folder, step), CKRFileFaults::kCrashExitCode)
            << "the write ran through before its journal stood";
        if (CRepositoryFilesCommit::Inspect(CKRString(mainline.c_str())).kind ==
            CRepositoryFilesCommit::ELeftover::eCommitted) {
            crashstate::ForgetStaleLocks(folder);
            return;
        }
    }
    FAIL() << "no cut of the write left its journal";
}

// The sample server database whose trigger file is cut beside a whole
// savepoint (recovered from it), with a group id used twice (the group
// file rewritten over an older savepoint) and a cut mail queue.
void PrepareServer(MainlineFolder& folder)
{
    const std::string server = folder.Path("");
    fs::create_directories(server);
    SeedScramblerRandom(1);
    ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
    CSCMSecurityGroupList groups;
    unsigned int crc = 0;
    const CKRString groupFile((server + "SCMGROUP.SDB").c_str());
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMSecurityGroupListFile(groupFile, groups, crc, false, 0));
    fs::copy_file(server + "SCMGROUP.SDB", server + "SCMGROUP.SDB~");
    groups.FetchSCMSecurityGroupAt(2)->m_nDBRecordID = 1;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMSecurityGroupListFile(groupFile, groups, crc, false));
    const std::string triggers = ReadBytes(server + "SCMTRIGS2.SDB");
    WriteBytes(server + "SCMTRIGS2.SDB~", triggers);
    WriteBytes(server + "SCMTRIGS2.SDB", triggers.substr(0, triggers.size() - 5));
    const std::string mail = ReadBytes(server + "SCMMAIL.SDB");
    WriteBytes(server + "SCMMAIL.SDB", mail.substr(0, mail.size() - 5));
}

std::vector<Subject> Subjects()
{
    std::vector<Subject> subjects = {{"restore from the savepoint", PrepareDamagedObjectFile, ""},
                                     {"mainline repair", PrepareFaultyMainline, ""},
                                     {"cut write of repository files", PrepareCutWrite, ""},
                                     {"server database", PrepareServer, ""}};
    const size_t count = subjects.size();
    for (size_t i = 0; i < count; ++i) {
        Subject withoutLinks = subjects[i];
        withoutLinks.name += ", no hard links";
        withoutLinks.noHardLinks = true;
        subjects.push_back(withoutLinks);
    }
    return subjects;
}

// ---- the sweep --------------------------------------------------------------------

struct PointOutcome
{
    uint32_t points, lost, lostMidway, successAfterFailure, absorbed, notClean, leftovers;
};

struct Expected
{
    std::set<std::string> kept;   // readable before and after a run without faults
    std::set<std::string> files;  // what a run without faults and the next one leave
};

std::set<std::string> StoredFiles(const MainlineFolder& folder)
{
    std::set<std::string> files;
    for (const std::string& name : crashpoints::FilesUnder(folder.Path("")))
        if (name.rfind("lockDir/", 0) != 0 && name.rfind("workDir/", 0) != 0)
            files.insert(name);
    return files;
}

int Repair(const Subject& subject, MainlineFolder& folder)
{
    if (subject.noHardLinks)
        CKRFileFaults::FailAlways(CKRFileFaults::kLink, EPERM);
    const int result = RunPass(folder.Path(subject.run), true).result;
    if (subject.noHardLinks)
        CKRFileFaults::Reset();
    return result;
}

// Whether a run's summary says that it left problems unresolved.
bool LeftUnresolved(const mainlinetest::PassRun& run)
{
    return run.result != 0 || run.summary.find("could not be resolved") != std::string::npos;
}

// What a run that struck a failing step said of itself.
enum class Claim
{
    None,          // no step failed (or the run was killed)
    Failure,       // it reported the failure (a result or unresolved problems)
    Absorbed,      // it reported success, and what it reported done is done
    FalseSuccess,  // it reported success, but an analysis finds work left or records lost
};

// Runs the repair with the fault armed at point in a child: true when the
// fault struck; claim tells what a run with a failing step reported.
bool RunWithFault(const Subject& subject, MainlineFolder& folder, const Expected& expected, Fault fault,
                  unsigned int point, Claim& claim)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        const std::string prefix = folder.Root();
        const unsigned int full = CKRFileFaults::kCrashSteps | CKRFileFaults::Bit(CKRFileFaults::kOpenForWrite);
        switch (fault) {
        case Fault::Kill: CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, point, prefix); break;
        case Fault::Eio: CKRFileFaults::FailAtNth(CKRFileFaults::kCrashSteps, point, EIO, prefix); break;
        case Fault::Enospc:
            CKRFileFaults::FailAtNth(full & ~CKRFileFaults::Bit(CKRFileFaults::kUnlink), point, ENOSPC, prefix, true);
            break;
        }
        if (subject.noHardLinks)
            CKRFileFaults::FailAlways(CKRFileFaults::kLink, EPERM);
        const mainlinetest::PassRun run = RunPass(folder.Path(subject.run), true);
        // The point struck when its own rule fired, not only the one that
        // fails every link.
        const bool struck = fault != Fault::Kill && CKRFileFaults::FailureFired(fault == Fault::Eio ? EIO : ENOSPC);
        CKRFileFaults::Reset();
        Claim said = !struck ? Claim::None : LeftUnresolved(run) ? Claim::Failure : Claim::Absorbed;
        if (said == Claim::Absorbed) {
            // Success after a failed step is true only when the run did
            // what it said: nothing left to repair, nothing lost.
            const std::set<std::string> held = Held(folder.Root());
            bool whole = RunPass(folder.Path(subject.run), false).summary == "\n** Finished: no problems were found **";
            for (const std::string& record : expected.kept)
                whole = whole && held.count(record) != 0;
            said = whole ? Claim::Absorbed : Claim::FalseSuccess;
        }
        _exit(10 + static_cast<int>(said));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return false;
    const int code = WEXITSTATUS(status);
    if (code == CKRFileFaults::kCrashExitCode) {
        claim = Claim::None;
        return true;
    }
    claim = static_cast<Claim>(code - 10);
    return code >= 10 && code <= 13 && claim != Claim::None;
}

PointOutcome Judge(const Subject& subject, MainlineFolder& folder, const Expected& expected)
{
    PointOutcome outcome{1, 0, 0, 0, 0, 0, 0};
    const std::set<std::string> midway = Held(folder.Root());
    crashstate::ForgetStaleLocks(folder);
    const bool ranClean = Repair(subject, folder) == 0;
    crashstate::ForgetStaleLocks(folder);
    const std::set<std::string> after = Held(folder.Root());
    for (const std::string& record : expected.kept) {
        if (midway.count(record) == 0) {
            outcome.lostMidway = 1;
            printf("  %s: held only by a temporary: %s\n", subject.name.c_str(), record.c_str());
        }
        if (after.count(record) == 0) {
            outcome.lost = 1;
            printf("  %s: lost %s\n", subject.name.c_str(), record.c_str());
        }
    }
    const std::set<std::string> files = StoredFiles(folder);
    for (const std::string& file : files) {
        // A savepoint beside its file is part of the safe-save protocol.
        const bool savepoint = file.size() > 4 &&
                               ((file.compare(file.size() - 4, 4, ".rp~") == 0 &&
                                 files.count(file.substr(0, file.size() - 1) + "o") != 0) ||
                                (file.back() == '~' && files.count(file.substr(0, file.size() - 1)) != 0));
        if (expected.files.count(file) == 0 && !savepoint) {
            outcome.leftovers = 1;
            printf("  %s: left %s\n", subject.name.c_str(), file.c_str());
        }
    }
    outcome.notClean = !ranClean || RunPass(folder.Path(subject.run), false).summary !=
                                        "\n** Finished: no problems were found **";
    return outcome;
}

// The sweep visits the first and every `every`-th fault point of each run
// and fault, each pair of them from another phase, so that together they
// still reach every point index. The crash run by hand (QSCM_SAVEPOINT_SWEEP
// set) visits every point; the suite a sample that keeps it within its time
// on a small machine; QSCM_SAVEPOINT_SWEEP_EVERY sets it.
unsigned int SweepEvery()
{
    const char* set = std::getenv("QSCM_SAVEPOINT_SWEEP_EVERY");
    const int every = set != nullptr ? std::atoi(set) : std::getenv("QSCM_SAVEPOINT_SWEEP") != nullptr ? 1 : 4;
    return every >= 1 ? static_cast<unsigned int>(every) : 1u;
}

PointOutcome SweepStripe(const Subject& subject, Fault fault, unsigned int first, unsigned int stride,
                         unsigned int phase, unsigned int every)
{
    PointOutcome total{0, 0, 0, 0, 0, 0, 0};
    MainlineFolder folder;
    subject.prepare(folder);
    crashpoints::SnapshotFolder saved;
    const std::string snapshot = saved.Path("prepared");
    if (!saved.ok() || !crashpoints::CopyTree(folder.Root(), snapshot)) {
        ADD_FAILURE() << "the prepared folder could not be copied";
        return total;
    }
    crashpoints::TreeRestorer restorer(snapshot, folder.Root());
    const std::set<std::string> before = Held(folder.Root());
    Expected expected;
    if (Repair(subject, folder) != 0)
        ADD_FAILURE() << subject.name << ": the run without faults fails";
    crashstate::ForgetStaleLocks(folder);
    if (Repair(subject, folder) != 0)
        ADD_FAILURE() << subject.name << ": the next run without faults fails";
    crashstate::ForgetStaleLocks(folder);
    const std::set<std::string> after = Held(folder.Root());
    for (const std::string& record : before)
        if (after.count(record) != 0)
            expected.kept.insert(record);
    expected.files = StoredFiles(folder);
    for (unsigned int point = first; point <= kMostPoints; point += stride) {
        if (point != 1 && (point + phase) % every != 0)
            continue;
        if (!restorer.Restore()) {
            ADD_FAILURE() << "the prepared folder could not be restored";
            break;
        }
        Claim claim = Claim::None;
        if (!RunWithFault(subject, folder, expected, fault, point, claim))
            break;
        PointOutcome outcome = Judge(subject, folder, expected);
        outcome.successAfterFailure = claim == Claim::FalseSuccess;
        outcome.absorbed = claim == Claim::Absorbed;
        if (outcome.lost + outcome.lostMidway + outcome.successAfterFailure + outcome.notClean + outcome.leftovers != 0)
            printf("  %s, %s at point %u: lost %u, lost midway %u, false success %u, not clean %u, "
                   "leftovers %u\n",
                   subject.name.c_str(), kFaultNames[static_cast<int>(fault)], point, outcome.lost,
                   outcome.lostMidway, outcome.successAfterFailure, outcome.notClean, outcome.leftovers);
        total.points += outcome.points;
        total.lost += outcome.lost;
        total.lostMidway += outcome.lostMidway;
        total.successAfterFailure += outcome.successAfterFailure;
        total.absorbed += outcome.absorbed;
        total.notClean += outcome.notClean;
        total.leftovers += outcome.leftovers;
    }
    return total;
}

}  // namespace

// The suite sweeps a sample of the points (SweepEvery); the crash run by
// hand (QSCM_SAVEPOINT_SWEEP=1) every point of every run and fault.
TEST(SavepointFaultSweep, RepairsKeepingSavepointsLoseNothingAndNeverReportSuccessAfterAFailedStep)
{
    FixedClockAndZone clock;
    const std::vector<Subject> subjects = Subjects();
    const Fault faults[] = {Fault::Kill, Fault::Eio, Fault::Enospc};
    const unsigned int faultCount = sizeof faults / sizeof faults[0];
    // One task per run and fault: the workers take them side by side, and
    // each prepares its sample once.
    const unsigned int stripes = 1;
    const unsigned int tasks = static_cast<unsigned int>(subjects.size()) * faultCount * stripes;
    forkedworkers::SharedArray<PointOutcome> outcomes(tasks);
    ASSERT_TRUE(outcomes.ok());
    const unsigned int every = SweepEvery();
    forkedworkers::ForEachCase(tasks, [&](unsigned int task) {
        const unsigned int pair = task / stripes;  // subject and fault
        const Subject& subject = subjects[pair / faultCount];
        outcomes[task] = SweepStripe(subject, faults[pair % faultCount], task % stripes + 1, stripes, pair % every,
                                     every);
    });
    printf("%-40s %-7s %7s %5s %12s %16s %9s %10s %10s\n", "run", "fault", "points", "lost", "lost midway",
           "false success", "absorbed", "not clean", "leftovers");
    for (unsigned int s = 0; s < subjects.size(); ++s) {
        for (unsigned int f = 0; f < faultCount; ++f) {
            PointOutcome sum{0, 0, 0, 0, 0, 0, 0};
            for (unsigned int stripe = 0; stripe < stripes; ++stripe) {
                const PointOutcome& one = outcomes[(s * faultCount + f) * stripes + stripe];
                sum.points += one.points;
                sum.lost += one.lost;
                sum.lostMidway += one.lostMidway;
                sum.successAfterFailure += one.successAfterFailure;
                sum.absorbed += one.absorbed;
                sum.notClean += one.notClean;
                sum.leftovers += one.leftovers;
            }
            printf("%-40s %-7s %7u %5u %12u %16u %9u %10u %10u\n", subjects[s].name.c_str(), kFaultNames[f],
                   sum.points, sum.lost, sum.lostMidway, sum.successAfterFailure, sum.absorbed, sum.notClean,
                   sum.leftovers);
            SCOPED_TRACE(subjects[s].name + ", " + kFaultNames[f]);
            EXPECT_GE(sum.points, SweepEvery() == 1 ? 2u : 1u);
            EXPECT_EQ(sum.lost, 0u);
            EXPECT_EQ(sum.lostMidway, 0u);
            EXPECT_EQ(sum.successAfterFailure, 0u);
            EXPECT_EQ(sum.notClean, 0u);
            EXPECT_EQ(sum.leftovers, 0u);
        }
    }
    fflush(stdout);
}

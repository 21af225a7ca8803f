// The sample mainlines with leftovers (LeftoverSamples.h).
#include "LeftoverSamples.h"

#include "ArchiveSessionJournal.h"
#include "CacheScenario.h"
#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "DbRepository.h"
#include "MainlineFixtureBuilder.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryFilesCommit.h"
#include "RepositoryObj.h"
#include "SCMAnalyzer.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "KRStringList.h"
#include "SCMOptions.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMTrigger.h"
#include "SCMUserDetail.h"
#include "ServerFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace leftovers {
namespace {

// The most steps a cut write is tried at before the search gives up.
constexpr unsigned int kMostSteps = 3000;

bool Fail(const std::string& why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
}

bool CopyTree(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::remove_all(to, error);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
}

// Every regular file under folder whose path ends with ending, sorted.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& ending)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = it->path().string();
        if (it->is_regular_file() && !it->is_symlink() && path.size() >= ending.size() &&
            path.compare(path.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Runs write in a child that the crash rule ends just before its step-th
// change to a file under folder; the child's exit code (kCrashExitCode
// when it was cut, 0 when it ran through).
int CutAt(const std::string& folder, unsigned int step, const std::function<void()>& write)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SetLogSink([](const KRLogRecord&) {});
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, folder);
        write();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Cuts write at step 1, 2, ... of a copy of folder as it is now, until
// wanted accepts what a cut left (with last, until the write runs
// through). Folder holds the first state accepted (with last, the last
// one); false when none was.
bool CutUntil(const std::string& folder, const std::function<void()>& write,
              const std::function<bool()>& wanted, const char* what, bool last = false)
{
    const std::string prepared = folder + ".prepared";
    const std::string kept = folder + ".kept";
    if (!CopyTree(folder, prepared))
        return Fail(std::string("cannot copy the mainline for ") + what);
    bool found = false;
    bool ok = true;
    for (unsigned int step = 1; step <= kMostSteps && ok && (last || !found); ++step) {
        ok = CopyTree(prepared, folder);
        const int exit = ok ? CutAt(folder, step, write) : 0;
        if (exit == 0)
            break;
        if (exit != CKRFileFaults::kCrashExitCode)
            ok = Fail(std::string("the write of ") + what + " ended with " + std::to_string(exit));
        else if (wanted()) {
            found = true;
            ok = !last || CopyTree(folder, kept);
        }
    }
    std::error_code ignored;
    if (ok && found && last)
        ok = CopyTree(kept, folder);
    fs::remove_all(prepared, ignored);
    fs::remove_all(kept, ignored);
    if (!ok)
        return false;
    // The object locks of the process that died go, as they go once they
    // are old: the sample is the files a crash left, not a writer still at
    // work.
    for (auto it = fs::directory_iterator(folder + "/lockDir", ignored); !ignored && it != fs::directory_iterator();
         it.increment(ignored))
        fs::remove_all(it->path(), ignored);
    return found || Fail(std::string("no cut of ") + what + " left what it should");
}

// The archive directories (ending with '/') whose pending folder holds a
// valid journal: an archive commit after its point of no return.
std::vector<std::string> CommittedArchiveWrites(const std::string& mainline)
{
    std::vector<std::string> found;
    for (const std::string& journal : FilesEndingWith(mainline, "/data/~pending/session~journal")) {
        const std::string directory = journal.substr(0, journal.size() - std::string("~pending/session~journal").size());
        std::vector<std::string> names;
        if (archivejournal::ReadSessionJournal(CKRString(directory.c_str()), names) == archivejournal::EJournal::eValid &&
            !names.empty())
            found.push_back(directory);
    }
    return found;
}

bool CommittedFilesWrite(const std::string& mainline)
{
    return CRepositoryFilesCommit::Inspect(CKRString(mainline.c_str())).kind ==
           CRepositoryFilesCommit::ELeftover::eCommitted;
}

// One repair run of the engine over the mainline, registered as a running
// front end's engine; its log lines go nowhere.
void Repair(const std::string& mainline)
{
    static CSCMAnalyzer* running = nullptr;
    CSCMAnalyzer engine;
    engine.m_bAnalyzeAllMainlines = false;
    engine.m_bFullLabelScan = false;
    running = &engine;
    g_pCSCMAnalyzeUtil = reinterpret_cast<CSCMAnalyzeUtil*>(&engine);  // only compared with null
    g_pfnGetDesktopAnalyzer = [](CSCMAnalyzeUtil*) { return running; };
    const KRLogSink previous = InstallAnalyzerLogSink();
    const auto quiet = [](const CSCMAnalyzerCallbackParameter*) { return true; };
    if (engine.SetDBDirectory(CKRString(mainline.c_str()), quiet) == 0)
        engine.AnalyzeDB(true, nullptr, quiet);
    SetLogSink(previous);
    g_pCSCMAnalyzeUtil = nullptr;
    g_pfnGetDesktopAnalyzer = nullptr;
    running = nullptr;
}

bool ZeroBytes(const std::string& path, std::streamoff at, std::streamoff count)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file || fs::file_size(path) < static_cast<uintmax_t>(at + count))
        return false;
    file.seekp(at);
    const std::string zeros(static_cast<size_t>(count), '\0');
    file.write(zeros.data(), count);
    return static_cast<bool>(file);
}

// Whether a repair kept a copy of the damaged history beside it: its
// savepoint ("_event.rp~"), or the damaged file kept aside ("_event.rpo~~"
// or "_event.rpo~~N" when a savepoint holds more whole events).
bool KeptCopyOfHistory(const std::string& history)
{
    if (fs::exists(history.substr(0, history.size() - 1) + "~"))
        return true;
    const std::string aside = fs::path(history).filename().string() + "~~";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(history).parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, aside.size(), aside) == 0 &&
            name.find_first_not_of("0123456789", aside.size()) == std::string::npos)
            return true;
    }
    return false;
}

// Damages a branch object file that has a savepoint and a history, and
// repairs the mainline: the object file comes back from its savepoint and
// the damaged one is set aside, the history is rewritten and a copy of it
// kept (its savepoint, or the damaged file kept aside).
bool SetAsideAndHistorySavepoint(const std::string& mainline)
{
    std::string objectFile;
    for (const std::string& savepoint : FilesEndingWith(mainline, ".rp~")) {
        const std::string file = savepoint.substr(0, savepoint.size() - 1) + "o";
        const std::string name = fs::path(file).filename().string();
        const std::string folder = fs::path(file).parent_path().filename().string() + "_";
        // A branch's own object file ("BASE_BRANCH.rpo" in the folder BASE),
        // not the global list's nor a history.
        const std::string branch =
            name.compare(0, folder.size(), folder) == 0 ? name.substr(folder.size(), name.size() - folder.size() - 4) : "";
        if (branch.empty() || branch.find_first_not_of("0123456789") != std::string::npos || branch == "4294967294" ||
            !fs::is_regular_file(file))
            continue;
        objectFile = file;
        break;
    }
    std::string history;
    for (const std::string& file : FilesEndingWith(mainline, "_event.rpo")) {
        // A repository's history (in its folder), beside another folder than
        // the object file's.
        const fs::path folder = fs::path(file).parent_path();
        if (!objectFile.empty() && folder != fs::path(mainline) && folder != fs::path(objectFile).parent_path()) {
            if (fs::file_size(file) > 64) {
                history = file;
                break;
            }
        }
    }
    if (objectFile.empty() || history.empty())
        return Fail("no branch object file with a savepoint, or no history, to damage");
    // The object file unreadable from its header on; a record of the
    // history garbled.
    if (!ZeroBytes(objectFile, 0, std::min<std::streamoff>(64, fs::file_size(objectFile))) ||
        !ZeroBytes(history, 24, 16))
        return Fail("cannot damage " + objectFile + " and " + history);
    Repair(mainline);
    if (!fs::exists(objectFile + ".bad"))
        return Fail("the repair set no object file aside: " + objectFile);
    if (!KeptCopyOfHistory(history))
        return Fail("the repair kept no copy of the damaged history " + history);
    return true;
}

// Rewrites the largest history of a repository folder that has no
// savepoint yet with the events it holds, so that its savepoint is a
// whole copy of it, as a rewrite of a history leaves it.
bool HistoryWithWholeSavepoint(const std::string& mainline)
{
    std::string history;
    for (const std::string& file : FilesEndingWith(mainline, "_event.rpo")) {
        if (fs::path(file).parent_path() != fs::path(mainline) &&
            !fs::exists(file.substr(0, file.size() - 1) + "~") &&
            (history.empty() || fs::file_size(file) > fs::file_size(history)))
            history = file;
    }
    CSCMEventList events;
    CKRStringList owners;
    const CKRString path(history.c_str());
    if (history.empty() ||
        !CRepositoryDatabase::ReadSCMEventListForFileFromFile(path, CKRString(), false, events, false, 0, &owners,
                                                             SCMEventUnknown) ||
        !CRepositoryDatabase::RewriteSCMEventFile(path, owners, events))
        return Fail("no history could be rewritten with a whole savepoint: " + history);
    return true;
}

CKRString Under(const CKRString& name, const char* path)
{
    CKRString full(name);
    full += '/';
    full += path;
    return full;
}

std::unique_ptr<CSCMEvent> Labeled(const char* comment)
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(SCMEventLabeled));
    event->m_date.SetDateTime(2019, 9, 1, 12, 0, 0);
    event->m_comment = comment;
    event->m_label = "Cut";
    return event;
}

}  // namespace

bool WriteLeftoverSample(const CKRString& folder, const CKRString& name)
{
    const std::string mainline = folder.GetSafeStringPtr();
    CCacheScenario scenario(folder, name, false, true);
    if (scenario.Ok())
        scenario.Play();
    if (!scenario.Ok())
        return Fail(scenario.FailureText());
    scenario.Close();
    if (!SetAsideAndHistorySavepoint(mainline) || !HistoryWithWholeSavepoint(mainline))
        return false;
    if (!scenario.Reload())
        return Fail(scenario.FailureText());

    // A check-in cut after its archive commit's journal.
    const CKRString file = Under(name, "src/main.c");
    if (!scenario.Checkout(file, "admin"))
        return Fail(scenario.FailureText());
    const bool checkinCut = CutUntil(
        mainline, [&] { scenario.Checkin(file, "admin", "int main() { return 1; }\n/* cut */\n"); },
        [&] { return !CommittedArchiveWrites(mainline).empty(); }, "a check-in");
    if (!checkinCut)
        return false;

    // A write of repository files elsewhere cut after its journal, the
    // archive commit above left as it is.
    if (!CommittedFilesWrite(mainline)) {
        const bool filesCut = CutUntil(
            mainline,
            [&] {
                CRepositoryCacheCommitSession session("leftovers", &scenario.Cache());
                for (const char* path : {"documents", "documents/manual"}) {
                    if (CRepositoryObj* repository = scenario.Cache().FindRepositoryObj(Under(name, path), 0)) {
                        repository->m_comment = "changed by a cut write";
                        session.AddPendingDBWrite(repository);
                        session.AddPendingSCMEvent(repository, *Labeled(path));
                    }
                }
                session.CommitPendingChanges(nullptr);
            },
            [&] { return CommittedFilesWrite(mainline) && !CommittedArchiveWrites(mainline).empty(); },
            "a write of repository files");
        if (!filesCut)
            return false;
    }
    scenario.Close();
    return true;
}

bool WriteMergeJournalSample(const CKRString& folder, const CKRString& name, const CVKDateTime& now)
{
    if (!CMainlineFixtureBuilder::WriteArchiveConflictSample(folder, name, now))
        return Fail("cannot write the archive conflict sample");
    const std::string mainline = folder.GetSafeStringPtr();
    return CutUntil(
        mainline, [&] { Repair(mainline); }, [&] { return !FilesEndingWith(mainline, "_merge.jnl").empty(); },
        "a repair of the archive directory conflict", true);
}

bool WriteServerSavepointSample(const CKRString& folder)
{
    if (!MakeServerFixture(folder))
        return Fail("cannot write the sample server database");
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(folder);

    CSCMCachedUserDetailList users;
    CSCMSecurityGroupList groups;
    if (!db.ReadSCMUserList(users, 0) || !db.ReadSCMSecurityGroupList(groups, 0) || users.GetCount() < 2)
        return Fail("cannot read the sample's users and groups");
    users.FetchRecordAt(2)->m_strKRProPassword = "dev-tracker-pw-2";
    auto* user = new CSCMCachedUserDetail;
    user->m_nDBRecordID = 3;
    user->m_strLoginName = "tester";
    user->m_strKRProUserName = "tester";
    user->m_strKRProPassword = "tester-tracker-pw";
    user->m_aSecurityGroupIDs.CopyListFromCommaSepString("3");
    users.AddSCMCachedUserDetailToList(user);
    auto* group = new CSCMSecurityGroup;
    group->m_nDBRecordID = 3;
    group->m_strName = "Testers";
    group->m_aUserIDs.CopyListFromCommaSepString("3");
    group->m_aCommandIDs.CopyListFromCommaSepString("1");
    groups.AddSCMSecurityGroupToList(group);
    if (!db.WriteSCMSecurityGroupList(groups) || !db.WriteSCMUserList(users))
        return Fail("cannot write the second generation of users and groups");

    CSCMTriggerList triggers;
    if (!db.ReadTriggerList(triggers, 0))
        return Fail("cannot read the sample's triggers");
    auto* trigger = new CSCMTrigger;
    trigger->m_strName = "Comment on label";
    trigger->m_nEvent = eSCMTriggerEventCheckIn;
    auto* comment = new CSCMTriggerCommentAction;
    comment->m_strText = " [labelled]";
    trigger->AddAction(comment);
    triggers.AddTriggerAndSetRecordID(trigger);

    CDbRepositoryList mainlines;
    CSCMOptions options;
    const bool written = db.WriteTriggerList(triggers) && db.ReadDbRepositoryList(mainlines, 0) &&
                         db.WriteDbRepositoryList(mainlines) && db.ReadSCMOptions(options) &&
                         db.WriteSCMOptions(options);
    return written || Fail("cannot write the second generation of triggers, mainline list and options");
}

}  // namespace leftovers

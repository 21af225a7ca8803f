// Every kind of all-or-nothing write (the archive commit of a compact run,
// a write of repository files by the cache, the archive directory
// conflict repair with its merge journal) ended by a crash at each of its
// steps; in each state that holds a pending write, the staged copies and
// journals are damaged at random (a flipped byte, a cut, a zeroed run, a
// copy removed, two copies swapped, a copy or journal replaced by a
// symbolic or hard link to a file outside, a journal of junk). Then the
// next load of the cache, a compact run and a repair run over it. Counted:
// the revisions, version records ("references") and history events that
// were readable both before and after the write and are not readable
// afterwards, and the files outside the database that changed. Each must
// stay 0. Where the repair kept a write and named a way out, the paths it
// names are moved out of the database and one more repair must leave a
// clean analysis that loses nothing.
//
// The default run cuts each write at every 8th step and damages a few
// states; set QSCM_PENDING_DAMAGE_RUNS to the number of damaged runs of
// each kind for the full run, which cuts each write at every step (the
// figures are printed).
#include "ArchiveConflictFixture.h"
#include "ArchiveCrashState.h"
#include "ScopedTempDir.h"
#include "CompactFixture.h"

#include "ArchiveSessionJournal.h"
#include "RepositoryCache.h"
#include "RepositoryCacheCommitSession.h"
#include "SCMChangelist.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- what a reader sees --------------------------------------------------------------

struct Readable
{
    std::map<std::string, std::string> references;  // record -> the content it names
    std::set<std::string> revisions;                // "file:content" that a record names
    std::set<std::string> events;                   // every history event, by its fields
};

void CollectRecords(CSCMArchiveObjMgr& manager, const std::string& scratch, uint32_t branch, CRepositoryObj& object,
                    const std::string& path, Readable& seen)
{
    const std::string here = path + "/" + object.m_name.GetSafeStringPtr();
    const std::string directory = std::string("/") + object.m_archiveBaseName.GetSafeStringPtr() + "/data";
    for (unsigned int f = 1; f <= object.m_files.GetCount(); ++f) {
        const CRepositoryFile* file = object.m_files.FetchRepositoryFileAt(f);
        for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v) {
            const CSCMVersionInfo* record = file->m_versions.FetchSCMVersionInfoAt(v);
            if ((record->m_nFlags & CSCMVersionInfo::kInherited) != 0)
                continue;  // its branch of origin counts it
            const std::string key = std::to_string(branch) + here + "/" + file->m_name.GetSafeStringPtr() + "#" +
                                    std::to_string(record->m_nLocalVersion);
            const std::string rebuilt = scratch + "/rebuilt";
            std::error_code ignored;
            fs::remove(rebuilt, ignored);
            const int status = manager.getFileVersion(directory.c_str(), file->GetArchiveName(),
                                                      record->m_internalVersion, CKRString(rebuilt.c_str()));
            if (status != 0)
                continue;  // not readable
            const std::string content = ReadBytes(rebuilt);
            seen.references[key] = content;
            seen.revisions.insert(std::string(file->m_name.GetSafeStringPtr()) + ":" + content);
        }
    }
    for (unsigned int i = 1; i <= object.m_subRepositories.GetCount(); ++i)
        if (CRepositoryObj* sub = object.m_subRepositories.FetchRepositoryObjAt(i))
            CollectRecords(manager, scratch, branch, *sub, here, seen);
}

Readable Read(const std::string& mainline)
{
    Readable seen;
    {
        CRepositoryDatabase db;
        CSCMBranchList branches;
        if (db.Initialize(CKRString(mainline.c_str()), nullptr) && db.ReadBranchList(branches, true)) {
            CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
            manager.setDestinationFileFormat(1);
            ScratchDir out;
            for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
                const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
                CRepositoryObj root;
                root.m_nBranchID = branch->m_nDBRecordID;
                root.m_name = branch->m_strRootPath;
                root.m_archiveBaseName = branch->m_strRootArchiveBaseName;
                if (db.ReadRepositoryObj(root, true, nullptr, 0, false, nullptr, nullptr))
                    CollectRecords(manager, out.path(), branch->m_nDBRecordID, root, "", seen);
            }
        }
        // A changelist counts as an event while the pending list or the
        // history holds it, whichever.
        CSCMChangelistList pending;
        CSCMChangelistList committed;
        int pages = 0;
        if (db.IsInitialized() && db.ReadPendingChangelists(pending, 0) &&
            db.ReadCommittedChangelists(committed, 0, 0, pages, 0, CKRString(), CKRString()))
            for (const CSCMChangelistList* list : {&pending, &committed})
                for (unsigned int i = 1; i <= list->GetCount(); ++i)
                    seen.events.insert(std::string("changelist ") + list->FetchChangelistAt(i)->m_strName.GetSafeStringPtr());
    }
    for (const auto& entry : fs::recursive_directory_iterator(mainline, fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink() || !entry.is_regular_file() || name.size() < 10 ||
            name.compare(name.size() - 10, 10, "_event.rpo") != 0 || entry.path().string().find("~pending") != std::string::npos)
            continue;
        CSCMEventList list;
        CKRStringList owners;
        CRepositoryDatabase::ReadSCMEventListForFileFromFile(CKRString(entry.path().c_str()), CKRString(), false, list,
                                                             true, 0, &owners, SCMEventUnknown);
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CSCMEvent* e = list.FetchSCMEventAt(i);
            CKRString date;
            e->m_date.GetShortDateTimeGMT(date, true, true);
            seen.events.insert(std::string(owners.GetStringAt(i)->GetSafeStringPtr()) + "/" +
                               std::to_string(e->m_nEventType) + "/" + e->m_label.GetSafeStringPtr() + "/" +
                               e->m_comment.GetSafeStringPtr() + "/" + date.GetSafeStringPtr());
        }
    }
    return seen;
}

// What was readable both before and after the write (the write may change
// what a record names, or add events, but never what both sides hold).
Readable Common(const Readable& before, const Readable& after)
{
    Readable both;
    for (const auto& [key, content] : before.references) {
        const auto found = after.references.find(key);
        if (found != after.references.end() && found->second == content)
            both.references[key] = content;
    }
    for (const std::string& revision : before.revisions)
        if (after.revisions.count(revision) != 0)
            both.revisions.insert(revision);
    for (const std::string& event : before.events)
        if (after.events.count(event) != 0)
            both.events.insert(event);
    return both;
}

struct Tally
{
    unsigned long runs = 0, copies = 0;
    unsigned long references = 0, revisions = 0, events = 0;  // readable before
    unsigned long lostReferences = 0, lostRevisions = 0, lostEvents = 0, outsideChanged = 0;
    // Not readable while an unfinished write that could not be finished
    // blocks them, readable once its pending files are set aside.
    unsigned long blockedReferences = 0, blockedRevisions = 0, blockedEvents = 0;
    // Repairs that kept a cut write and named a way out; of those, the ones
    // where moving the named paths aside and repairing once did not leave a
    // clean analysis, or lost what was readable.
    unsigned long wayOuts = 0, wayOutsNotClean = 0, wayOutsLosing = 0;
};

// The paths each "Way out: move aside ..." line of the report names.
std::vector<std::string> PathsToMoveAside(const std::vector<std::string>& texts)
{
    std::vector<std::string> paths;
    for (const std::string& text : texts) {
        size_t at = text.find("Way out: move aside ");
        if (at == std::string::npos)
            continue;
        at += 20;
        const size_t end = text.find(" (this loses ", at);
        while (at < end && text[at] == '"') {
            const size_t close = text.find('"', at + 1);
            if (close == std::string::npos || close > end)
                break;
            paths.push_back(text.substr(at + 1, close - at - 1));
            at = close + 1;
            if (text.compare(at, 5, " and ") == 0)
                at += 5;
        }
    }
    return paths;
}

// What of expected found lacks: in missing (as text) and counted by the
// three counters.
template <class Each>
void Missing(const Readable& expected, const Readable& found, Each each)
{
    for (const auto& [key, content] : expected.references) {
        const auto there = found.references.find(key);
        if (there == found.references.end() || there->second != content)
            each(0, "reference " + key);
    }
    for (const std::string& revision : expected.revisions)
        if (found.revisions.count(revision) == 0)
            each(1, "revision " + revision.substr(0, revision.find(':')));
    for (const std::string& event : expected.events)
        if (found.events.count(event) == 0)
            each(2, "event " + event);
}

// Counts what of expected the mainline no longer holds readable: lost, or
// blocked when a copy of it with every pending folder and merge journal
// set aside reads it.
void Count(const Readable& expected, const std::string& mainline, Tally& tally, std::string& lost)
{
    tally.references += expected.references.size();
    tally.revisions += expected.revisions.size();
    tally.events += expected.events.size();
    const Readable found = Read(mainline);
    bool anyMissing = false;
    Missing(expected, found, [&](int, const std::string&) { anyMissing = true; });
    if (!anyMissing)
        return;
    ScratchDir aside;
    const std::string copy = aside / "Main";
    if (!crashpoints::CopyTree(mainline, copy))
        return;
    std::vector<std::string> pending;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        const std::string name = entry.path().filename().string();
        if (name == "~pending" || (name.size() > 10 && name.compare(name.size() - 10, 10, "_merge.jnl") == 0))
            pending.push_back(entry.path().string());
    }
    for (const std::string& path : pending) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const Readable setAside = Read(copy);
    unsigned long* lostCounters[] = {&tally.lostReferences, &tally.lostRevisions, &tally.lostEvents};
    unsigned long* blockedCounters[] = {&tally.blockedReferences, &tally.blockedRevisions, &tally.blockedEvents};
    Missing(expected, found, [&](int kind, const std::string&) { ++*blockedCounters[kind]; });
    Missing(expected, setAside, [&](int kind, const std::string& text) {
        --*blockedCounters[kind];
        ++*lostCounters[kind];
        lost += text + "; ";
    });
}

// ---- the files outside ---------------------------------------------------------------

struct OutsideFile
{
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const OutsideFile&) const = default;
};

std::map<std::string, OutsideFile> LookOutside(const std::string& folder)
{
    std::map<std::string, OutsideFile> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        files[entry.path().filename().string()] = {ReadBytes(entry.path().string()), status.st_mode, status.st_uid};
    }
    return files;
}

// ---- the kinds of pending write ------------------------------------------------------

struct Kind
{
    const char* name;
    std::function<bool(const std::string& scratch)> prepare;  // writes scratch/Main
    std::function<void(const std::string& mainline)> write;   // the write a crash cuts
};

std::unique_ptr<CSCMEvent> Labeled(const char* comment)
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(SCMEventLabeled));
    event->m_date.SetDateTime(2007, 3, 1, 12, 30, 0);
    event->m_comment = comment;
    event->m_label = "L";
    return event;
}

// The write of Main and Main/src with a labelled event each, in a commit
// session of changelist (kNoChangelist: none), in a cache on mainline.
void WriteTwoRepositories(const std::string& mainline, const char* changelist)
{
    CRepositoryCache cache;
    if (!cache.Initialize(1, "Main", CKRString(mainline.c_str()), "", nullptr, nullptr))
        return;
    CRepositoryCacheCommitSession session("damage", &cache);
    for (unsigned int i = 1; changelist != nullptr && i <= cache.m_pendingChangelists.GetCount(); ++i)
        if (const CSCMChangelist* pending = cache.m_pendingChangelists.FetchChangelistAt(i);
            pending->m_strName.Compare(changelist) == 0)
            session.SetChangelist(pending->GetDBRecordID(), pending->m_strName);
    for (const char* path : {"Main", "Main/src"}) {
        if (CRepositoryObj* repository = cache.FindRepositoryObj(path, 0)) {
            repository->m_comment = "new";
            session.AddPendingDBWrite(repository);
            session.AddPendingSCMEvent(repository, *Labeled(path));
        }
    }
    session.CommitPendingChanges(nullptr);
}

// The conflict sample with a committed changelist and the pending
// changelist "fix" beside another.
bool WriteSampleWithChangelists(const std::string& scratch)
{
    const std::string mainline = conflicttest::WriteSample(scratch, conflicttest::SampleFiles(), false);
    if (mainline.empty())
        return false;
    CRepositoryCache cache;
    if (!cache.Initialize(1, "Main", CKRString(mainline.c_str()), "", nullptr, nullptr))
        return false;
    CSCMChangelistList pending;
    for (const char* name : {"earlier", "fix", "other"}) {
        auto* changelist = new CSCMChangelist();
        changelist->m_strName = name;
        changelist->m_strOwner = "damage";
        if (!pending.AddChangelistAndSetRecordID(changelist))
            return false;
    }
    CSCMChangelist earlier;
    earlier.m_nDBRecordID = pending.FetchChangelistAt(1)->GetDBRecordID();
    return cache.m_database.WritePendingChangelists(pending) &&
           cache.m_database.MarkPendingChangelistAsCommitted(earlier, 1);
}

std::vector<Kind> Kinds()
{
    return {
        {"archive commit (compact run)",
         [](const std::string& scratch) { return !compacttest::WriteSample(scratch).empty(); },
         [](const std::string& mainline) { compacttest::RunCompact(mainline, false); }},
        {"repository files (cache commit)",
         [](const std::string& scratch) { return !conflicttest::WriteSample(scratch, conflicttest::SampleFiles(), false).empty(); },
         [](const std::string& mainline) { WriteTwoRepositories(mainline, nullptr); }},
        {"repository files with a changelist (cache commit)", WriteSampleWithChangelists,
         [](const std::string& mainline) { WriteTwoRepositories(mainline, "fix"); }},
        {"merge journal (conflict repair)",
         [](const std::string& scratch) { return !conflicttest::WriteSample(scratch, conflicttest::SampleFiles(), true).empty(); },
         [](const std::string& mainline) { mainlinetest::RunPass(mainline, true); }},
    };
}

// The staged copies and journals of the pending writes of a mainline.
std::vector<std::string> PendingFiles(const std::string& mainline)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(mainline)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink() || !entry.is_regular_file())
            continue;
        if (path.find("/~pending/") != std::string::npos ||
            (path.size() > 10 && path.compare(path.size() - 10, 10, "_merge.jnl") == 0))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the write in a child that crashes at step; the child's exit code.
int CrashAt(const Kind& kind, const std::string& mainline, unsigned int step)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, mainline);
        kind.write(mainline);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Prepares the write of repository files (Kinds()[1]) in work/db and cuts
// it at each step in turn until a cut past its journal is one wanted
// (given the mainline) says it wants: its mainline, with the database as
// that cut left it; empty when no step is wanted.
std::string CutRepositoryWriteWhere(const ScratchDir& work, const std::function<bool(const std::string&)>& wanted)
{
    const Kind kind = Kinds()[1];
    const std::string scratch = work / "db";
    const std::string mainline = scratch + "/Main";
    const std::string prepared = work / "prepared";
    if (!kind.prepare(scratch) || !crashpoints::CopyTree(scratch, prepared)) {
        ADD_FAILURE() << "cannot prepare " << scratch;
        return std::string();
    }
    for (unsigned int step = 1; step < 500; ++step) {
        if (!crashpoints::RestoreTree(prepared, scratch) ||
            CrashAt(kind, mainline, step) != CKRFileFaults::kCrashExitCode) {
            ADD_FAILURE() << "the write did not crash at step " << step;
            return std::string();
        }
        std::vector<std::string> names;
        if (archivejournal::ReadSessionJournal(CKRString((mainline + "/").c_str()), names) ==
                archivejournal::EJournal::eValid &&
            wanted(mainline))
            return mainline;
    }
    return std::string();
}

// One damage of a random kind to one of the pending files; outside holds
// files a link may point at. A short description.
std::string Damage(std::mt19937& random, const std::vector<std::string>& pending, const std::string& outside)
{
    const std::string target = pending[random() % pending.size()];
    std::string bytes = ReadBytes(target);
    const auto write = [&](const std::string& with) {
        fs::remove(target);
        WriteBytes(target, with);
    };
    switch (random() % 8) {
    case 0:
        if (!bytes.empty())
            bytes[random() % bytes.size()] ^= static_cast<char>(1 << (random() % 8));
        write(bytes);
        return "flip " + target;
    case 1:
        write(bytes.substr(0, bytes.empty() ? 0 : random() % bytes.size()));
        return "cut " + target;
    case 2: {
        const size_t at = bytes.empty() ? 0 : random() % bytes.size();
        for (size_t i = at; i < bytes.size() && i < at + 1 + random() % 64; ++i)
            bytes[i] = '\0';
        write(bytes);
        return "zero " + target;
    }
    case 3:
        fs::remove(target);
        return "remove " + target;
    case 4: {
        const std::string other = pending[random() % pending.size()];
        const std::string otherBytes = ReadBytes(other);
        write(otherBytes);
        fs::remove(other);
        WriteBytes(other, bytes);
        return "swap " + target + " " + other;
    }
    case 5:
        fs::remove(target);
        fs::create_symlink(outside + "/secret" + std::to_string(random() % 3), target);
        return "symlink " + target;
    case 6:
        fs::remove(target);
        fs::create_hard_link(outside + "/secret" + std::to_string(random() % 3), target);
        return "hard link " + target;
    default:
        write("junk junk junk");
        return "junk " + target;
    }
}

// The full run's count of damaged runs per kind, 0 for the default run.
unsigned long FullRuns()
{
    const char* full = std::getenv("QSCM_PENDING_DAMAGE_RUNS");
    return full != nullptr && std::atol(full) > 0 ? static_cast<unsigned long>(std::atol(full)) : 0;
}

}  // namespace

TEST(PendingWriteDamage, NoDamagedStagedCopyOrJournalLosesWhatWasReadable)
{
    // The default run cuts the write at every 8th step and damages a few
    // states; the full run cuts it at every step.
    const unsigned long runs = FullRuns() > 0 ? FullRuns() : 8;
    const unsigned int stride = FullRuns() > 0 ? 1 : 8;
    Tally total;
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        ScratchDir work;
        const std::string scratch = work / "db";
        const std::string mainline = scratch + "/Main";
        const std::string outside = work / "outside";
        fs::create_directories(outside);
        ASSERT_TRUE(kind.prepare(scratch));
        for (int i = 0; i < 3; ++i) {
            WriteBytes(outside + "/secret" + std::to_string(i), "outside " + std::to_string(i) + "\n");
            ::chmod((outside + "/secret" + std::to_string(i)).c_str(), 0600);
        }
        const std::string prepared = work / "prepared";
        ASSERT_TRUE(crashpoints::CopyTree(scratch, prepared));
        const Readable before = Read(mainline);
        kind.write(mainline);
        const Readable expected = Common(before, Read(mainline));

        // Every state a crash leaves with a pending write in it.
        std::vector<std::string> states;
        for (unsigned int step = 1; step < 2000; step += stride) {
            ASSERT_TRUE(crashpoints::RestoreTree(prepared, scratch));
            const int exit = CrashAt(kind, mainline, step);
            ASSERT_TRUE(exit == 0 || exit == CKRFileFaults::kCrashExitCode) << exit;
            if (exit == 0)
                break;
            if (PendingFiles(mainline).empty())
                continue;
            states.push_back(work / ("state" + std::to_string(states.size())));
            ASSERT_TRUE(crashpoints::CopyTree(scratch, states.back()));
        }
        ASSERT_FALSE(states.empty());

        std::mt19937 random(94);
        Tally tally;
        const auto outsideBefore = LookOutside(outside);
        for (unsigned long run = 0; run < runs; ++run) {
            const std::string& state = states[run % states.size()];
            ASSERT_TRUE(crashpoints::RestoreTree(state, scratch));
            const std::vector<std::string> pending = PendingFiles(mainline);
            std::string done;
            const unsigned int damages = 1 + random() % 2;
            for (unsigned int d = 0; d < damages; ++d) {
                const std::vector<std::string> now = PendingFiles(mainline);
                if (now.empty())
                    break;
                done += Damage(random, now, outside) + "; ";
                ++tally.copies;
            }
            {
                CRepositoryCache cache;
                cache.Initialize(1, "Main", CKRString(mainline.c_str()), "", nullptr, nullptr);
            }
            std::error_code ignored;
            fs::remove_all(mainline + "/lockDir", ignored);
            compacttest::RunCompact(mainline, false);
            const mainlinetest::PassRun repaired = mainlinetest::RunPass(mainline, true);
            std::string lost;
            Count(expected, mainline, tally, lost);
            // A kept write's way out, followed: the paths it names moved
            // out of the database and one repair leave a clean analysis
            // that reads everything that was readable.
            if (const std::vector<std::string> aside = PathsToMoveAside(repaired.texts); !aside.empty()) {
                ++tally.wayOuts;
                const std::string moved = work / "moved";
                fs::remove_all(moved, ignored);
                fs::create_directories(moved);
                for (size_t i = 0; i < aside.size(); ++i)
                    fs::rename(aside[i], moved + "/" + std::to_string(i), ignored);
                mainlinetest::RunPass(mainline, true);
                const mainlinetest::PassRun analysis = mainlinetest::RunPass(mainline, false);
                if (analysis.summary != "\n** Finished: no problems were found **") {
                    ++tally.wayOutsNotClean;
                    ADD_FAILURE() << done << "\n" << repaired.All() << analysis.All();
                }
                std::string missing;
                Missing(expected, Read(mainline), [&](int, const std::string& text) { missing += text + "; "; });
                if (!missing.empty()) {
                    ++tally.wayOutsLosing;
                    ADD_FAILURE() << done << ": following the way out lost " << missing;
                }
            }
            if (LookOutside(outside) != outsideBefore) {
                ++tally.outsideChanged;
                lost += "outside files changed; ";
                for (int i = 0; i < 3; ++i) {
                    WriteBytes(outside + "/secret" + std::to_string(i), "outside " + std::to_string(i) + "\n");
                    ::chmod((outside + "/secret" + std::to_string(i)).c_str(), 0600);
                }
            }
            ++tally.runs;
            EXPECT_EQ(lost, "") << done;
        }
        printf("[ damage ] %s: %zu crash states, %lu runs, %lu copies damaged; readable before: %lu revisions, %lu "
               "references, %lu events; lost: %lu revisions, %lu references, %lu events; blocked by a write left "
               "unfinished: %lu revisions, %lu references, %lu events; outside files changed: %lu; way outs "
               "followed: %lu, not clean after: %lu, losing: %lu\n",
               kind.name, states.size(), tally.runs, tally.copies, tally.revisions, tally.references, tally.events,
               tally.lostRevisions, tally.lostReferences, tally.lostEvents, tally.blockedRevisions,
               tally.blockedReferences, tally.blockedEvents, tally.outsideChanged, tally.wayOuts,
               tally.wayOutsNotClean, tally.wayOutsLosing);
        total.runs += tally.runs;
        total.copies += tally.copies;
        total.lostRevisions += tally.lostRevisions;
        total.lostReferences += tally.lostReferences;
        total.lostEvents += tally.lostEvents;
        total.outsideChanged += tally.outsideChanged;
        total.revisions += tally.revisions;
        total.references += tally.references;
        total.events += tally.events;
        total.blockedRevisions += tally.blockedRevisions;
        total.blockedReferences += tally.blockedReferences;
        total.blockedEvents += tally.blockedEvents;
        total.wayOuts += tally.wayOuts;
        total.wayOutsNotClean += tally.wayOutsNotClean;
        total.wayOutsLosing += tally.wayOutsLosing;
    }
    printf("[ damage ] all kinds: %lu runs, %lu copies damaged; readable before: %lu revisions, %lu references, %lu "
           "events; lost: %lu revisions, %lu references, %lu events; blocked: %lu revisions, %lu references, %lu "
           "events; outside files changed: %lu; way outs followed: %lu, not clean after: %lu, losing: %lu\n",
           total.runs, total.copies, total.revisions, total.references, total.events, total.lostRevisions,
           total.lostReferences, total.lostEvents, total.blockedRevisions, total.blockedReferences, total.blockedEvents,
           total.outsideChanged, total.wayOuts, total.wayOutsNotClean, total.wayOutsLosing);
}

// A committed write of repository files ended after its object files were
// put in place and before its history append was revealed, whose staged
// append was then damaged: the repair cannot finish it and says which
// copy keeps it from being finished, and it never cuts the live history
// back, whose records behind the closing 0 the placed object files name.
TEST(PendingWriteDamage, AHistoryWhoseEventsAPlacedObjectFileNamesIsNeverCut)
{
    ScratchDir work;
    std::string history, staged;
    const std::string mainline = CutRepositoryWriteWhere(work, [&](const std::string& cut) {
        bool objectsPlaced = true;
        std::string stagedHistory;
        for (const std::string& file : PendingFiles(cut)) {
            if (file.find("_event.rpo") != std::string::npos)
                stagedHistory = file;
            else if (file.find("session~") == std::string::npos)
                objectsPlaced = false;
        }
        if (!objectsPlaced || stagedHistory.empty())
            return false;
        staged = stagedHistory;
        const size_t pending = staged.find("/~pending/");
        history = staged.substr(0, pending) + staged.substr(pending + 9);
        return true;
    });
    ASSERT_FALSE(mainline.empty());
    std::string bytes = ReadBytes(staged);
    bytes[bytes.size() / 2] ^= 0x10;
    fs::remove(staged);
    WriteBytes(staged, bytes);
    const std::string liveHistory = ReadBytes(history);
    for (int run = 0; run < 2; ++run) {
        const mainlinetest::PassRun repaired = mainlinetest::RunPass(mainline, true);
        EXPECT_NE(repaired.All().find("cannot be finished: its staged copy " + staged), std::string::npos)
            << repaired.All();
        EXPECT_EQ(ReadBytes(history), liveHistory) << repaired.All();
        EXPECT_EQ(ReadBytes(staged), bytes);
    }
}

// A committed write of repository files appends to a history whose first
// record is garbled, ahead of the append: the staged append still checks
// out, so the repair finishes the write; the history it then holds is
// checked in that same repair, as every history is that no unfinished
// write holds staged. One repair settles it: the next analysis finds
// nothing to repair and a second repair changes no history.
TEST(PendingWriteDamage, AHistoryAFinishedWriteAppendedToIsRepairedInTheSameRun)
{
    ScratchDir work;
    // The first cut past the write's journal.
    std::string history;
    const std::string mainline = CutRepositoryWriteWhere(work, [&](const std::string& cut) {
        for (const std::string& file : PendingFiles(cut)) {
            const size_t pending = file.find("/~pending/");
            if (file.find("_event.rpo") != std::string::npos && pending != std::string::npos) {
                const std::string live = file.substr(0, pending) + file.substr(pending + 9);
                if (ReadBytes(live).size() > 64)
                    history = live;
            }
        }
        return !history.empty();
    });
    ASSERT_FALSE(mainline.empty());
    // The start of the first record's body garbled, its length kept: the
    // chain of records still ends where the staged append expects it.
    std::string bytes = ReadBytes(history);
    for (size_t i = 6; i < 22; ++i)
        bytes[i] = '\xff';
    fs::remove(history);
    WriteBytes(history, bytes);
    fs::remove_all(mainline + "/lockDir");

    const mainlinetest::PassRun repaired = mainlinetest::RunPass(mainline, true);
    EXPECT_NE(repaired.summary.find("repaired"), std::string::npos) << repaired.summary;
    const std::string afterRepair = ReadBytes(history);
    const mainlinetest::PassRun analysis = mainlinetest::RunPass(mainline, false);
    EXPECT_EQ(analysis.summary.find("It is recommended that you run Repair"), std::string::npos) << analysis.All();
    mainlinetest::RunPass(mainline, true);
    EXPECT_EQ(ReadBytes(history), afterRepair);
    EXPECT_FALSE(fs::exists(mainline + "/~pending"));
}

// A committed write of repository files ended after some of its object
// files were put in place, whose journal was then damaged: neither the
// next load nor a repair takes it for a write that never reached its
// commit point. The staged append that the placed object files go with is
// never cut from the live history, and the journal and every staged copy
// stay, reported as what keeps the write from being finished.
TEST(PendingWriteDamage, AJournalDamagedAfterItsFirstCopyWasPlacedKeepsTheWholeWrite)
{
    ScratchDir work;
    std::vector<std::string> committed;  // the pending files once the journal is written
    const std::string mainline = CutRepositoryWriteWhere(work, [&](const std::string& cut) {
        const std::vector<std::string> pending = PendingFiles(cut);
        if (committed.empty()) {
            committed = pending;
            return false;
        }
        bool placed = false, historyStaged = false;
        for (const std::string& file : committed) {
            const bool there = std::find(pending.begin(), pending.end(), file) != pending.end();
            if (file.find("_event.rpo") != std::string::npos)
                historyStaged = historyStaged || there;
            else if (file.find("session~") == std::string::npos)
                placed = placed || !there;
        }
        return placed && historyStaged;
    });
    ASSERT_FALSE(mainline.empty());
    const std::string journal = mainline + "/~pending/session~journal";
    std::string bytes = ReadBytes(journal);
    bytes[bytes.size() / 2] ^= 0x04;
    fs::remove(journal);
    WriteBytes(journal, bytes);
    std::map<std::string, std::string> kept;  // the histories and every pending file, with their bytes
    for (const auto& entry : fs::recursive_directory_iterator(mainline)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && (path.find("/~pending/") != std::string::npos ||
                                        path.compare(path.size() - 10, 10, "_event.rpo") == 0))
            kept[path] = ReadBytes(path);
    }
    {
        CRepositoryCache cache;
        EXPECT_FALSE(cache.Initialize(1, "Main", CKRString(mainline.c_str()), "", nullptr, nullptr));
    }
    for (int run = 0; run < 2; ++run) {
        const mainlinetest::PassRun repaired = mainlinetest::RunPass(mainline, true);
        EXPECT_NE(repaired.result, 0) << repaired.All();
        EXPECT_NE(repaired.All().find(journal), std::string::npos) << repaired.All();
        for (const auto& [path, content] : kept)
            EXPECT_TRUE(fs::exists(path) && ReadBytes(path) == content) << path;
    }
}

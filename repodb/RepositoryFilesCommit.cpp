#include "RepositoryFilesCommit.h"

#include "RepositoryChangelistFiles.h"
#include "RepositoryFileFrame.h"
#include "RepositoryPathNames.h"

#include "ArchiveSessionJournal.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "StagedCopyCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
const char kSessionID[] = "repository files";
const char kEventEnding[] = "_event.rpo";

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

CKRString Text(const std::string& bytes)
{
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// The folder of a path (no closing '/') and its last component.
CKRString FolderOf(const CKRString& path)
{
    const std::string bytes = Bytes(path);
    const size_t slash = bytes.rfind('/');
    return Text(slash == std::string::npos ? std::string(".") : bytes.substr(0, slash));
}

std::string NameOf(const CKRString& path)
{
    const std::string bytes = Bytes(path);
    const size_t slash = bytes.rfind('/');
    return slash == std::string::npos ? bytes : bytes.substr(slash + 1);
}

bool IsHistoryName(const std::string& name)
{
    const size_t ending = sizeof(kEventEnding) - 1;
    return name.size() > ending && name.compare(name.size() - ending, ending, kEventEnding) == 0;
}

// What the journal and the pending folders take: a folder with its
// closing '/'.
CKRString WithSlash(const CKRString& folder)
{
    CKRString path(folder);
    if (path.IsEmpty() || path[path.GetLength() - 1] != '/')
        path += "/";
    return path;
}

CKRString PendingFolder(const CKRString& folder)
{
    return repodbpaths::JoinPath(folder, "~pending");
}

CKRString Join(const CKRString& folder, const std::string& name)
{
    return repodbpaths::JoinPath(folder, Text(name));
}

bool Exists(const CKRString& path)
{
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0;
}

// Whether a repository folder is a folder of the mainline itself: a
// symbolic link (or anything else) in its place is never looked behind,
// and nothing behind it is put in place or removed.
bool IsOwnFolder(const CKRString& folder)
{
    struct stat status {};
    return ::lstat(folder.GetSafeStringPtr(), &status) == 0 && S_ISDIR(status.st_mode);
}

void LogWithReason(const char* text, const CKRString& path)
{
    CKRString line(path);
    line += " - ";
    line += strerror(errno);
    RepositoryFileFrame::LogText(1, text, line);
}

// The plain names in a folder ("." and ".." left out); false when it
// cannot be listed.
bool NamesIn(const CKRString& folder, std::vector<std::string>& names)
{
    names.clear();
    CKRString name;
    DIR* scan = kr_startscandir(folder, name);
    if (scan == nullptr)
        return false;
    do {
        if (!kr_isdotordotdot(name.GetSafeStringPtr()))
            names.push_back(Bytes(name));
    } while (kr_scandirnext(scan, name));
    kr_scandirclose(scan);
    std::sort(names.begin(), names.end());
    return true;
}

// The staged files of a repository folder's pending folder, object files
// before histories.
std::vector<std::string> StagedNames(const CKRString& folder)
{
    std::vector<std::string> names;
    NamesIn(PendingFolder(folder), names);
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) { return !IsHistoryName(name); });
    return names;
}

// Puts one staged file of a committed write in place, as the roll forward
// after a crash does: true when it is in place (or was already).
bool RollNameForward(const CKRString& folder, const std::string& name)
{
    const CKRString live = Join(folder, name);
    const CKRString staged = Join(PendingFolder(folder), name);
    if (!Exists(staged))
        return true;  // put in place already
    if (!IsHistoryName(name))
        return RepositoryFileFrame::PutStagedInPlace(live, staged, 0, 0, 0, false);
    CRepositoryDatabase::SEventAppendMark mark;
    switch (CRepositoryDatabase::FindStagedSCMEvents(live, staged, mark)) {
    case CRepositoryDatabase::EStagedEvents::eRevealed:
        return true;
    case CRepositoryDatabase::EStagedEvents::eStaged:
        return CRepositoryDatabase::RevealStagedSCMEvents(live, staged, mark);
    case CRepositoryDatabase::EStagedEvents::eUnknown:
        break;
    }
    RepositoryFileFrame::LogText(
        1, "Repository database file error, the history does not end as the write's staged append says: ", live);
    return false;
}

// The file a staged copy ("FOLDER/~pending/NAME") goes over: "FOLDER/NAME".
CKRString LiveFileOfStaged(const CKRString& staged)
{
    return Join(FolderOf(FolderOf(staged)), NameOf(staged));
}

// The path by which the journal records a staged copy of a repository
// folder: "FOLDER/~pending/NAME", below the mainline directory.
std::string JournalPathOf(const CKRString& folder, const std::string& name)
{
    return NameOf(folder) + "/~pending/" + name;
}

// The staged files of the mainline's own pending folder: what is there
// besides the journal.
std::vector<std::string> StagedMainlineNames(const CKRString& mainlineDirectory)
{
    std::vector<std::string> names;
    NamesIn(PendingFolder(mainlineDirectory), names);
    const std::string journal = NameOf(archivejournal::SessionJournalPath(WithSlash(mainlineDirectory)));
    names.erase(std::remove(names.begin(), names.end(), journal), names.end());
    return names;
}

// The path by which the journal records a staged copy of a file of the
// mainline directory itself: "~pending/NAME".
std::string MainlineJournalPathOf(const std::string& name)
{
    return "~pending/" + name;
}

// A copy that fails its check whatever is found at staged: what is wrong
// with it is why.
archivejournal::SStagedCopy FailingCopy(const CKRString& staged, const char* why)
{
    archivejournal::SStagedCopy copy;
    copy.staged = staged;
    copy.ready = [why](std::string& reason) {
        reason = why;
        return false;
    };
    copy.placedInLive = [] { return false; };
    return copy;
}

// The folder name and file name of a copy the journal records, by its
// path: "FOLDER/~pending/NAME", or "~pending/NAME" (folder then empty) for
// a file of the mainline directory itself. False for any other path.
bool SplitRecordedPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::string pending = "~pending/";
    const size_t at = path.find(pending);
    if (at == std::string::npos || (at != 0 && path[at - 1] != '/'))
        return false;
    folder = at == 0 ? std::string() : path.substr(0, at - 1);
    name = path.substr(at + pending.size());
    return !name.empty() && name.find('/') == std::string::npos && folder.find('/') == std::string::npos;
}

// The staged copy of an append to the committed changelist history, in
// the mainline's pending folder: checked with the history's end (the
// record staged behind its closing 0, or made part of it already), and put
// in place by making the record part of the history.
archivejournal::SStagedCopy ChangelistAppendCopy(const CKRString& mainlineDirectory, const std::string& name,
                                                 const archivejournal::SStagedSum& sum)
{
    archivejournal::SStagedCopy copy;
    copy.staged = Join(PendingFolder(mainlineDirectory), name);
    copy.live = Join(mainlineDirectory, ChangelistFiles::LiveNameOfStagedAppend(name));
    copy.sum = sum;
    copy.ready = [live = copy.live, staged = copy.staged](std::string& why) {
        CRepositoryDatabase::SChangelistAppendMark mark;
        if (CRepositoryDatabase::FindStagedChangelist(live, staged, mark) != CRepositoryDatabase::EStagedEvents::eUnknown)
            return true;
        why = "is no whole staged append, or the committed changelists do not end as it says";
        return false;
    };
    // The copy is removed only with the mainline's pending folder, after
    // the journal: one that is gone while the journal stands was never put
    // in place by a roll forward, and nothing shows which record it held.
    copy.placedInLive = [] { return false; };
    copy.place = [live = copy.live, staged = copy.staged] {
        CRepositoryDatabase::SChangelistAppendMark mark;
        switch (CRepositoryDatabase::FindStagedChangelist(live, staged, mark)) {
        case CRepositoryDatabase::EStagedEvents::eRevealed:
            return true;
        case CRepositoryDatabase::EStagedEvents::eStaged:
            return CRepositoryDatabase::RevealStagedChangelist(live, mark);
        case CRepositoryDatabase::EStagedEvents::eUnknown:
            break;
        }
        return false;
    };
    return copy;
}

// Cuts off what the staged changelist appends of the mainline's pending
// folder left behind the history's closing 0 (a write that is dropped);
// false when a history could not be cut back.
bool DropStagedChangelistAppends(const CKRString& mainlineDirectory)
{
    bool cut = true;
    for (const std::string& name : StagedMainlineNames(mainlineDirectory))
        if (ChangelistFiles::IsStagedAppendName(name))
            cut = CRepositoryDatabase::DropStagedChangelist(
                      Join(mainlineDirectory, ChangelistFiles::LiveNameOfStagedAppend(name)),
                      Join(PendingFolder(mainlineDirectory), name)) &&
                  cut;
    return cut;
}

// The copy the journal records at recorded, with its check and the step
// that puts it in place. A history's copy is checked against how the live
// history ends, and shows in place once its records are revealed; a copy
// outside every folder the journal names fails its check.
archivejournal::SStagedCopy RecordedCopy(const CKRString& mainlineDirectory,
                                         const archivejournal::SSessionJournal& journal,
                                         const archivejournal::SJournalCopy& recorded)
{
    std::string folderName;
    std::string name;
    if (!SplitRecordedPath(recorded.path, folderName, name))
        return FailingCopy(Join(mainlineDirectory, recorded.path), "is no copy a write of repository files stages");
    const CKRString folder = folderName.empty() ? CKRString(mainlineDirectory) : Join(mainlineDirectory, folderName);
    archivejournal::SStagedCopy copy;
    copy.staged = Join(PendingFolder(folder), name);
    copy.live = Join(folder, name);
    copy.sum = recorded.sum;
    if (folderName.empty() && ChangelistFiles::IsStagedAppendName(name))
        return ChangelistAppendCopy(mainlineDirectory, name, recorded.sum);
    if (folderName.empty()) {
        copy.place = [live = copy.live, staged = copy.staged] {
            return RepositoryFileFrame::PutStagedInPlace(live, staged, 0, 0, 0, false);
        };
        return copy;
    }
    if (std::find(journal.names.begin(), journal.names.end(), folderName) == journal.names.end())
        return FailingCopy(copy.staged, "is in no repository folder its journal names");
    if (IsHistoryName(name)) {
        copy.ready = [live = copy.live, staged = copy.staged](std::string& why) {
            CRepositoryDatabase::SEventAppendMark mark;
            if (CRepositoryDatabase::FindStagedSCMEvents(live, staged, mark) != CRepositoryDatabase::EStagedEvents::eUnknown)
                return true;
            why = "is no whole staged append, or the history does not end as it says";
            return false;
        };
        copy.placedInLive = [live = copy.live, sum = recorded.sum] {
            return CRepositoryDatabase::ShowsRevealedAppend(live, sum.length, sum.crc);
        };
    }
    copy.place = [folder, name] { return RollNameForward(folder, name); };
    return copy;
}

// Every copy the journal of a committed write records (one that records
// sums), each with its check (StagedCopyCheck.h) and the step that puts it
// in place: object files before histories, then the files of the mainline
// directory itself. A staged file the journal does not record, in a folder
// it names (folders: those that hold a pending folder) or in the
// mainline's own pending folder, fails its check.
std::vector<archivejournal::SStagedCopy> CommittedCopies(const CKRString& mainlineDirectory,
                                                         const std::vector<CKRString>& folders,
                                                         const archivejournal::SSessionJournal& journal)
{
    std::vector<archivejournal::SStagedCopy> copies;
    for (const CKRString& folder : folders)
        for (const std::string& name : StagedNames(folder))
            if (journal.SumOf(JournalPathOf(folder, name)) == nullptr)
                copies.push_back(
                    FailingCopy(Join(PendingFolder(folder), name), "was not staged by the write its journal records"));
    for (const std::string& name : StagedMainlineNames(mainlineDirectory))
        if (journal.SumOf(MainlineJournalPathOf(name)) == nullptr)
            copies.push_back(FailingCopy(Join(PendingFolder(mainlineDirectory), name),
                                         "was not staged by the write its journal records"));
    // The order of the roll forward: object files, histories, then the
    // mainline's own files, each by path.
    const auto rank = [](const archivejournal::SJournalCopy& copy) {
        std::string folder;
        std::string name;
        if (!SplitRecordedPath(copy.path, folder, name))
            return 0;
        return folder.empty() ? 2 : IsHistoryName(name) ? 1 : 0;
    };
    for (int pass = 0; pass < 3; ++pass)
        for (const auto& [path, sum] : journal.sums)
            if (const archivejournal::SJournalCopy recorded{path, sum}; rank(recorded) == pass)
                copies.push_back(RecordedCopy(mainlineDirectory, journal, recorded));
    return copies;
}

// Checks every staged copy of a committed write first; only when all check
// out are they put in place, and each folder synced. failed names the copy
// that failed its check (nothing was placed then).
bool RollFoldersForward(const CKRString& mainlineDirectory, const std::vector<CKRString>& folders,
                        const archivejournal::SSessionJournal& journal, CKRString& failed, std::string& why)
{
    // A folder that is a link or no folder is never looked behind.
    for (const CKRString& folder : folders)
        if (!IsOwnFolder(folder)) {
            failed = folder;
            why = "is a symbolic link or no folder";
            return false;
        }
    if (!archivejournal::PlaceCheckedCopies(CommittedCopies(mainlineDirectory, folders, journal), failed, why))
        return false;
    bool synced = true;
    for (const CKRString& folder : folders)
        synced = kr_syncdir(folder) && synced;
    return kr_syncdir(mainlineDirectory) && synced;
}

// A file put in place goes back to its staged state, then its old one:
// its new content given its staged name again, the savepoint put back.
bool Restage(const CKRString& path, const CKRString& staged)
{
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kLink, staged.GetSafeStringPtr()) ||
        ::link(path.GetSafeStringPtr(), staged.GetSafeStringPtr()) != 0)
        return false;
    CKRFile savepoint(RepositoryFileFrame::Sibling(path, ".rp~"));
    return savepoint.Rename(path, true);
}

// The staged files of an uncommitted write in a repository folder removed,
// with what of them stands behind a history's chain.
// A history that cannot be cut back keeps the folder's pending folder, so
// that a later drop cuts it back.
bool DropFolder(const CKRString& folder)
{
    if (!IsOwnFolder(folder))
        return false;
    bool cut = true;
    for (const std::string& name : StagedNames(folder))
        if (IsHistoryName(name))
            cut = CRepositoryDatabase::DropStagedSCMEvents(Join(folder, name), Join(PendingFolder(folder), name)) &&
                  cut;
    return cut && CSCMArchiveObjMgrCommitSession::RemovePendingSessionDir(WithSlash(folder)) == 0;
}

// Whether the pending folder of folder is a real folder (1), absent (0),
// or something that is not followed (-1).
int PendingFolderState(const CKRString& folder)
{
    switch (archivejournal::PendingFolderKind(WithSlash(folder))) {
    case archivejournal::EJournal::eNone:
        return 0;
    case archivejournal::EJournal::eValid:
        return 1;
    case archivejournal::EJournal::eCannotRead:
        break;
    }
    return -1;
}

}  // namespace

CRepositoryFilesCommit::CRepositoryFilesCommit(CRepositoryDatabase& database)
    : m_database(database), m_mainlinePath(WithSlash(database.GetMainlineDirectory()))
{
}

CRepositoryFilesCommit::~CRepositoryFilesCommit()
{
    if (!m_done && !m_leftForNextLoad)
        Drop();
}

bool CRepositoryFilesCommit::MakeMainlinePendingFolder()
{
    if (m_mainlinePendingMade)
        return true;
    if (!m_database.CheckWritable())
        return false;
    // The mainline's pending folder stands while anything is staged: a
    // load that does not find it has nothing to finish. One a crash (or a
    // write that could not be put back) left is dealt with first.
    const CKRString mainlinePending = PendingFolder(m_database.GetMainlineDirectory());
    if (Exists(mainlinePending) && !FinishCut(m_database.GetMainlineDirectory()))
        return false;
    if (!kr_mkdir(mainlinePending, false) || !kr_syncdir(m_database.GetMainlineDirectory())) {
        LogWithReason("Repository database file error, could not make the pending folder ", mainlinePending);
        return false;
    }
    m_mainlinePendingMade = true;
    return true;
}

CKRString CRepositoryFilesCommit::StagedCopyOf(const CKRString& path)
{
    if (!MakeMainlinePendingFolder())
        return CKRString();
    const CKRString folder = FolderOf(path);
    if (std::find_if(m_folders.begin(), m_folders.end(),
                     [&](const CKRString& made) { return made.Compare(folder) == 0; }) == m_folders.end()) {
        const CKRString pending = PendingFolder(folder);
        // A pending folder without the mainline's is what an uncommitted
        // write left.
        if (Exists(pending) && !DropFolder(folder))
            return CKRString();
        if (!kr_mkdir(pending, false)) {
            LogWithReason("Repository database file error, could not make the pending folder ", pending);
            return CKRString();
        }
        m_folders.push_back(folder);
    }
    return Join(PendingFolder(folder), NameOf(path));
}

bool CRepositoryFilesCommit::StageObject(CRepositoryObj& object, const CKRString& path)
{
    StagedObject staged{&object, path, StagedCopyOf(path), {}};
    if (staged.staged.IsEmpty())
        return false;
    staged.existed = Exists(path);
    if (!m_database.StageObjFileNow(object, path, staged.staged, staged.file))
        return false;
    m_objects.push_back(staged);
    return true;
}

bool CRepositoryFilesCommit::StageEvents(const CKRString& path, const CKRStringList& owners,
                                         const CSCMEventList& events)
{
    StagedEvents staged{path, StagedCopyOf(path), {}};
    if (staged.staged.IsEmpty() ||
        !CRepositoryDatabase::StageSCMEventInfosInFile(path, staged.staged, owners, events,
                                                       m_database.IsOldFormatAllowed(), staged.mark))
        return false;
    m_events.push_back(staged);
    return true;
}

bool CRepositoryFilesCommit::StageChangelistAppend(const CKRString& path, const std::vector<unsigned char>& record)
{
    const std::string name = ChangelistFiles::StagedAppendNameOf(NameOf(path));
    if (name.empty()) {
        RepositoryFileFrame::LogText(1, "Repository database file error, no committed changelist file of the mainline: ",
                                     path);
        return false;
    }
    if (!MakeMainlinePendingFolder())
        return false;
    StagedChangelistAppend staged{path, Join(PendingFolder(m_database.GetMainlineDirectory()), name), {}};
    if (!CRepositoryDatabase::StageChangelistAppend(path, staged.staged, record, staged.mark))
        return false;
    m_changelistAppends.push_back(staged);
    return true;
}

bool CRepositoryFilesCommit::RevealChangelistAppends()
{
    for (StagedChangelistAppend& append : m_changelistAppends) {
        // One that fails may have written its length: it is hidden again.
        append.revealed = true;
        if (!CRepositoryDatabase::RevealStagedChangelist(append.path, append.mark))
            return false;
    }
    return true;
}

bool CRepositoryFilesCommit::HideChangelistAppends()
{
    for (auto append = m_changelistAppends.rbegin(); append != m_changelistAppends.rend(); ++append) {
        if (!append->revealed)
            continue;
        if (!CRepositoryDatabase::HideRevealedChangelist(append->path, append->mark))
            return false;
        append->revealed = false;
    }
    return true;
}

bool CRepositoryFilesCommit::StageMainlineFile(const CKRString& path, char letter, unsigned char version,
                                               std::vector<unsigned char>& image, unsigned int* rememberedCrc)
{
    if (!MakeMainlinePendingFolder())
        return false;
    StagedMainlineFile staged{path, {}, {}, rememberedCrc};
    staged.staged = Join(PendingFolder(m_database.GetMainlineDirectory()), NameOf(path));
    staged.oldCrc = rememberedCrc != nullptr ? *rememberedCrc : 0;
    unsigned int crc = staged.oldCrc;
    if (!RepositoryFileFrame::StageImage(path, staged.staged, letter, version, image.data(), image.size(), crc,
                                         m_database.IsOldFormatAllowed()))
        return false;
    staged.file.length = image.size();
    staged.file.version = version;
    staged.file.crc = crc;
    m_mainlineFiles.push_back(staged);
    return true;
}

bool CRepositoryFilesCommit::Commit()
{
    if (!m_mainlinePendingMade) {
        m_done = true;
        return true;
    }
    // Every staged file is synced; their names last before the journal
    // names their folders.
    std::vector<std::string> names;
    for (const CKRString& folder : m_folders) {
        if (!kr_syncdir(PendingFolder(folder)) || !kr_syncdir(folder)) {
            LogWithReason("Repository database file error, could not sync the folder ", folder);
            return false;  // the destructor drops the stage
        }
        names.push_back(NameOf(folder));
    }
    if ((!m_mainlineFiles.empty() || !m_changelistAppends.empty()) &&
        !kr_syncdir(PendingFolder(m_database.GetMainlineDirectory()))) {
        LogWithReason("Repository database file error, could not sync the folder ",
                      PendingFolder(m_database.GetMainlineDirectory()));
        return false;
    }
    CKRString reason;
    std::vector<archivejournal::SJournalCopy> copies;
    if (!SumStagedCopies(copies, reason) ||
        !archivejournal::WriteSessionJournal(m_mainlinePath, CKRString(kSessionID), names, copies, reason)) {
        CKRString text(m_database.GetMainlineDirectory());
        text += " - ";
        text += reason;
        RepositoryFileFrame::LogText(1, "Repository database file error, could not write the journal of ", text);
        return false;
    }
    m_journalWritten = true;
    if (RollForward()) {
        RemovePendingFolders();
        m_done = true;
        return true;
    }
    if (PutBack()) {
        // Without its journal the write was never made.
        kr_remove(archivejournal::SessionJournalPath(m_mainlinePath));
        m_journalWritten = false;
        return false;  // the destructor drops what is left of the stage
    }
    m_leftForNextLoad = true;
    m_database.SetWriteLeftForNextLoad(true);
    RepositoryFileFrame::LogText(1,
                                 "Repository database file error, a write of repository files could not be finished "
                                 "or put back: the next load of the mainline finishes it - ",
                                 m_database.GetMainlineDirectory());
    return false;
}

bool CRepositoryFilesCommit::SumStagedCopies(std::vector<archivejournal::SJournalCopy>& copies, CKRString& reason) const
{
    std::vector<std::pair<CKRString, CKRString>> staged;  // (path, staged copy)
    for (const StagedObject& object : m_objects)
        staged.emplace_back(object.path, object.staged);
    for (const StagedEvents& events : m_events)
        staged.emplace_back(events.path, events.staged);
    for (const StagedMainlineFile& file : m_mainlineFiles)
        staged.emplace_back(CKRString(), file.staged);
    for (const StagedChangelistAppend& append : m_changelistAppends)
        staged.emplace_back(CKRString(), append.staged);
    for (const auto& [path, copy] : staged) {
        archivejournal::SJournalCopy recorded{
            path.IsEmpty() ? MainlineJournalPathOf(NameOf(copy)) : JournalPathOf(FolderOf(path), NameOf(copy)), {}};
        std::string why;
        if (!archivejournal::SumStagedCopy(copy, recorded.sum, why)) {
            reason = copy;
            reason += " ";
            reason += why.c_str();
            return false;
        }
        copies.push_back(recorded);
    }
    return true;
}

bool CRepositoryFilesCommit::RollForward()
{
    for (StagedObject& object : m_objects) {
        if (!m_database.PutStagedObjFileInPlace(*object.object, object.path, object.staged, object.file,
                                                object.savepointKept))
            return false;
        object.placed = true;
    }
    // The new names last before the appends that name their changes.
    for (const CKRString& folder : m_folders) {
        if (!kr_syncdir(folder)) {
            LogWithReason("Repository database file error, could not sync the folder ", folder);
            return false;
        }
    }
    for (StagedEvents& events : m_events) {
        // A reveal in place that fails may have written its length (a sync
        // that failed after it): the put back hides it again all the same.
        const bool revealed = CRepositoryDatabase::RevealStagedSCMEvents(events.path, events.staged, events.mark);
        events.revealed = revealed || !events.mark.created;
        if (!revealed)
            return false;
        // A history the write made is a new name in its folder.
        if (events.mark.created && !kr_syncdir(FolderOf(events.path))) {
            LogWithReason("Repository database file error, could not sync the folder ", FolderOf(events.path));
            return false;
        }
    }
    // A changelist joins the history once the files of its changes are
    // whole, before the pending list that no longer lists it.
    if (!RevealChangelistAppends())
        return false;
    // The branch list last: it names a branch only once its files are whole.
    for (StagedMainlineFile& file : m_mainlineFiles) {
        if (!RepositoryFileFrame::PutStagedInPlace(file.path, file.staged, file.file.length, file.file.version,
                                                   file.file.crc, false, &file.savepointKept))
            return false;
        file.placed = true;
        if (file.rememberedCrc != nullptr)
            *file.rememberedCrc = file.file.crc;
    }
    if (!m_mainlineFiles.empty() && !kr_syncdir(m_database.GetMainlineDirectory())) {
        LogWithReason("Repository database file error, could not sync the folder ", m_database.GetMainlineDirectory());
        return false;
    }
    return true;
}

bool CRepositoryFilesCommit::PutBack()
{
    // Everything goes back to where the stage had it, each file staged
    // again before its old state returns: a put back that fails part way
    // leaves the journal and a write the next load finishes whole, never a
    // mix of files put back and files finished. A put back that succeeds
    // is dropped as any stage is.
    bool putBack = true;
    for (auto file = m_mainlineFiles.rbegin(); file != m_mainlineFiles.rend(); ++file) {
        if (!file->placed)
            continue;
        if (!file->savepointKept || !Restage(file->path, file->staged)) {
            putBack = false;
            break;
        }
        file->placed = false;
        if (file->rememberedCrc != nullptr)
            *file->rememberedCrc = file->oldCrc;
    }
    if (!m_mainlineFiles.empty())
        kr_syncdir(m_database.GetMainlineDirectory());
    putBack = putBack && HideChangelistAppends();
    for (auto events = m_events.rbegin(); putBack && events != m_events.rend(); ++events) {
        if (!events->revealed)
            continue;
        if (!CRepositoryDatabase::HideRevealedSCMEvents(events->path, events->staged, events->mark)) {
            putBack = false;
            continue;
        }
        events->revealed = false;
    }
    // An object file goes back only when no history kept an append: a
    // history is never left naming a change no object file holds.
    for (auto object = m_objects.rbegin(); putBack && object != m_objects.rend(); ++object) {
        if (!object->placed)
            continue;
        if (object->existed && !object->savepointKept) {
            putBack = false;
            break;
        }
        const CKRString& path = object->path;
        const CKRString& staged = object->staged;
        bool restaged = false;
        if (!object->existed)
            restaged = kr_rename(path, staged);
        else
            restaged = Restage(path, staged);
        if (!restaged) {
            putBack = false;
            break;
        }
        object->placed = false;
        if (!object->existed)
            m_database.KeepArchiveDirListingInStep(*object->object, false);
    }
    for (const CKRString& folder : m_folders)
        kr_syncdir(folder);
    return putBack;
}

void CRepositoryFilesCommit::Drop()
{
    if (!m_mainlinePendingMade)
        return;
    bool cut = true;
    for (auto events = m_events.rbegin(); events != m_events.rend(); ++events)
        cut = CRepositoryDatabase::DropStagedSCMEvents(events->path, events->staged) && cut;
    for (auto append = m_changelistAppends.rbegin(); append != m_changelistAppends.rend(); ++append)
        cut = CRepositoryDatabase::DropStagedChangelist(append->path, append->staged) && cut;
    m_done = true;
    if (cut) {
        RemovePendingFolders();
        return;
    }
    // Without its journal the write is one to drop: whoever next finds the
    // pending folders (the next write, load or repair) cuts the history
    // back. Without them a reader would take what stands behind its chain
    // for an append a crash cut short.
    RepositoryFileFrame::LogText(1,
                                 "Repository database file error, a history could not be cut back after a write of "
                                 "repository files was given up: what the write staged is kept for the next write, "
                                 "load or repair of the mainline to drop - ",
                                 m_database.GetMainlineDirectory());
}

void CRepositoryFilesCommit::RemovePendingFolders()
{
    // The repository folders' pending folders first, the mainline's (with
    // the journal) last: while it stands, a load looks for the others.
    for (const CKRString& folder : m_folders)
        CSCMArchiveObjMgrCommitSession::RemovePendingSessionDir(WithSlash(folder));
    kr_remove(archivejournal::SessionJournalPath(m_mainlinePath));
    CSCMArchiveObjMgrCommitSession::RemovePendingSessionDir(m_mainlinePath);
    m_folders.clear();
    m_mainlinePendingMade = false;
}

// ---- what a crash left -------------------------------------------------------------------

CRepositoryFilesCommit::SLeftover CRepositoryFilesCommit::Inspect(const CKRString& mainlineDirectory)
{
    SLeftover found;
    const CKRString mainlinePath = WithSlash(mainlineDirectory);
    archivejournal::SSessionJournal journal;
    const std::vector<std::string>& journalFolders = journal.names;
    switch (PendingFolderState(mainlineDirectory)) {
    case -1:
        found.kind = ELeftover::eCannotRead;
        found.unreadable = PendingFolder(mainlineDirectory);
        return found;
    case 1:
        switch (archivejournal::ReadSessionJournal(mainlinePath, journal)) {
        case archivejournal::EJournal::eValid:
            found.kind = ELeftover::eCommitted;
            break;
        case archivejournal::EJournal::eCannotRead:
            found.kind = ELeftover::eCannotRead;
            found.unreadable = archivejournal::SessionJournalPath(mainlinePath);
            return found;
        case archivejournal::EJournal::eNone:
            found.kind = ELeftover::eUncommitted;
            break;
        }
        break;
    default:
        break;
    }
    std::vector<std::string> entries;
    NamesIn(mainlineDirectory, entries);
    for (const std::string& entry : entries) {
        const CKRString folder = Join(mainlineDirectory, entry);
        if (entry == "~pending")
            continue;
        const bool named = std::find(journalFolders.begin(), journalFolders.end(), entry) != journalFolders.end();
        if (!IsOwnFolder(folder)) {
            // What a link leads to is never looked at. A committed write
            // that names it cannot be finished.
            struct stat status {};
            if (::lstat(folder.GetSafeStringPtr(), &status) == 0 && S_ISLNK(status.st_mode))
                found.notFollowed.push_back(folder);
            if (found.kind == ELeftover::eCommitted && named) {
                found.kind = ELeftover::eCannotRead;
                found.unreadable = folder;
                return found;
            }
            continue;
        }
        if (!Exists(PendingFolder(folder)))
            continue;
        if (PendingFolderState(folder) < 0) {
            found.kind = ELeftover::eCannotRead;
            found.unreadable = PendingFolder(folder);
            return found;
        }
        // A pending folder a committed write does not name is one an
        // earlier, uncommitted write left: it is dropped as such.
        if (found.kind == ELeftover::eNone)
            found.kind = ELeftover::eUncommitted;
        if (found.kind == ELeftover::eCommitted && !named)
            continue;
        found.folders.push_back(folder);
        for (const std::string& name : StagedNames(folder)) {
            found.staged.push_back(Join(PendingFolder(folder), name));
            if (IsHistoryName(name))
                found.histories.push_back(Join(folder, name));
        }
    }
    for (const std::string& name : StagedMainlineNames(mainlineDirectory))
        found.staged.push_back(Join(PendingFolder(mainlineDirectory), name));
    if (found.kind != ELeftover::eCommitted)
        return found;
    if (!journal.hasSums) {
        // Nothing proves what its copies hold: it is never finished. What
        // it would put in place is what stands staged.
        found.withoutSums = true;
        found.failedCopy = archivejournal::SessionJournalPath(mainlinePath);
        found.failedWhy = archivejournal::JournalWithoutSumsText();
        for (const CKRString& staged : found.staged)
            found.heldFiles.push_back(LiveFileOfStaged(staged));
        return found;
    }
    found.allPlaced = true;
    for (const archivejournal::SStagedCopy& copy : CommittedCopies(mainlineDirectory, found.folders, journal)) {
        if (!copy.live.IsEmpty())
            found.heldFiles.push_back(copy.live);
        std::string why;
        const archivejournal::ECopyCheck check = archivejournal::CheckStagedCopy(copy, why);
        if (check != archivejournal::ECopyCheck::ePlaced)
            found.allPlaced = false;
        if (check == archivejournal::ECopyCheck::eFailed && found.failedCopy.IsEmpty()) {
            found.failedCopy = copy.staged;
            found.failedWhy = why;
        }
    }
    if (!found.failedCopy.IsEmpty())
        found.allPlaced = false;
    return found;
}

bool CRepositoryFilesCommit::FinishCut(const CKRString& mainlineDirectory)
{
    const SLeftover found = Inspect(mainlineDirectory);
    if (found.kind == ELeftover::eNone)
        return true;
    if (found.kind == ELeftover::eCannotRead) {
        RepositoryFileFrame::LogText(1,
                                     "Repository database file error, what a write of repository files left cannot be "
                                     "read or is not a folder, and is left alone: ",
                                     found.unreadable);
        return false;
    }
    bool done = true;
    if (found.kind == ELeftover::eCommitted) {
        archivejournal::SSessionJournal journal;
        CKRString failed;
        std::string why;
        if (archivejournal::ReadSessionJournal(WithSlash(mainlineDirectory), journal) != archivejournal::EJournal::eValid)
            return false;
        if (!journal.hasSums) {
            CKRString text(archivejournal::SessionJournalPath(WithSlash(mainlineDirectory)));
            text += " ";
            text += archivejournal::JournalWithoutSumsText();
            RepositoryFileFrame::LogText(1,
                                         "Repository database file error, a write of repository files cannot be "
                                         "finished, and nothing of it is put in place: its journal ",
                                         text);
            return false;
        }
        if (!RollFoldersForward(mainlineDirectory, found.folders, journal, failed, why)) {
            // The journal, the staged copies and the live files stay.
            if (!failed.IsEmpty()) {
                CKRString text(failed);
                text += " ";
                text += why.c_str();
                RepositoryFileFrame::LogText(1,
                                             "Repository database file error, a write of repository files cannot be "
                                             "finished, and nothing of it is put in place: the staged copy ",
                                             text);
            }
            return false;
        }
    }
    // The committed write's pending folders hold nothing to put in place
    // any more; whatever else is pending was never committed.
    std::vector<std::string> entries;
    NamesIn(mainlineDirectory, entries);
    for (const std::string& entry : entries) {
        const CKRString folder = Join(mainlineDirectory, entry);
        if (entry == "~pending" || !IsOwnFolder(folder) || PendingFolderState(folder) <= 0)
            continue;
        const bool rolledForward =
            found.kind == ELeftover::eCommitted &&
            std::find_if(found.folders.begin(), found.folders.end(),
                         [&](const CKRString& named) { return named.Compare(folder) == 0; }) != found.folders.end();
        done = (rolledForward ? CSCMArchiveObjMgrCommitSession::RemovePendingSessionDir(WithSlash(folder)) == 0
                              : DropFolder(folder)) &&
               done;
    }
    if (!done || (found.kind != ELeftover::eCommitted && !DropStagedChangelistAppends(mainlineDirectory)))
        return false;
    const CKRString mainlinePath = WithSlash(mainlineDirectory);
    kr_remove(archivejournal::SessionJournalPath(mainlinePath));
    return CSCMArchiveObjMgrCommitSession::RemovePendingSessionDir(mainlinePath) == 0;
}

bool CRepositoryFilesCommit::FinishCutBeforeLoad(const CKRString& mainlineDirectory)
{
    return !IsPending(mainlineDirectory) || FinishCut(mainlineDirectory);
}

bool CRepositoryFilesCommit::IsPending(const CKRString& mainlineDirectory)
{
    return Exists(PendingFolder(mainlineDirectory));
}

std::vector<CKRString> CRepositoryFilesCommit::PendingFolders(const CKRString& mainlineDirectory)
{
    std::vector<CKRString> folders;
    if (Exists(PendingFolder(mainlineDirectory)))
        folders.push_back(PendingFolder(mainlineDirectory));
    std::vector<std::string> entries;
    NamesIn(mainlineDirectory, entries);
    for (const std::string& entry : entries) {
        const CKRString folder = Join(mainlineDirectory, entry);
        if (entry != "~pending" && IsOwnFolder(folder) && Exists(PendingFolder(folder)))
            folders.push_back(PendingFolder(folder));
    }
    return folders;
}

// CSCMArchiveObjMgr: committing and aborting a commit session. A commit
// syncs every pending copy, moves the files to delete aside, writes and
// syncs a journal in each pending directory (the commit point), renames
// the pending copies over the live files and syncs each archive directory
// once. A crash before the journals leaves the live files as they were; a
// crash after them is finished by the next session or compact run in the
// directory (ArchiveSessionJournal.h). A rename that fails in the running
// process undoes the whole session: each old file keeps a second name in
// the pending directory until every new one is in place. The undo gives
// each new file its pending name back before its old one returns, and the
// journals go last: when the undo fails too (a full disk) or a crash ends
// it, the journal, the pending copies and the backups all stay, and the
// next access rolls the commit forward.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileUtil.h"
#include "ArchiveMergeJournal.h"
#include "ArchiveSessionJournal.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pending info copy of (path, name) is shorter than the live one: the
// pending commit removes a revision (a save only ever adds a header).
bool RemovesARevision(const CKRString& path, const CKRString& name)
{
    CKRString live = path;
    live += name;
    live += ".info";
    CKRString pending = path;
    pending += "~pending/";
    pending += name;
    pending += ".info";
    struct stat liveStatus {};
    struct stat pendingStatus {};
    return kr_stat(live, &liveStatus) == 0 && kr_stat(pending, &pendingStatus) == 0 &&
           pendingStatus.st_size < liveStatus.st_size;
}

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

// The files a session puts in place in one archive directory, by name
// inside it, in the order they go, with the pending commit of each (for
// the log).
struct StagedDirectory
{
    CKRString path;                   // the archive path, ending with '/'
    std::vector<std::string> names;   // "NAME" goes from "~pending/NAME" over "NAME"
    std::vector<std::string> commits; // "dataFile [name][path]" or "infoFile [...]" for each
};
using DirectoryFiles = std::vector<StagedDirectory>;

// One file put in place, and how to undo it.
struct PlacedFile
{
    CKRString live;
    CKRString backup;   // a second name of the old live file, in the pending directory
    CKRString pending;  // the new file's name before it was put in place
    bool hadLive;
};

CKRString InDirectory(const CKRString& path, const char* folder, const std::string& name, const char* suffix = "")
{
    CKRString joined = path;
    joined += folder;
    joined += CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
    joined += suffix;
    return joined;
}

// Checks the session file of each pending directory and readies the
// pending copies (the live file's mode and owner; all synced, several at
// once), collecting their names by directory. 0 or -9507.
int PreparePendingFiles(CSCMArchiveObjMgrCommitSession& session, DirectoryFiles& directories)
{
    std::map<std::string, size_t> indexes;
    std::vector<CKRString> toSync;                 // every pending copy, synced before the journals
    std::vector<std::pair<size_t, size_t>> commits; // the pending commit of each (directory, entry), for the log
    const CKRString* path = nullptr;
    const CKRString* name = nullptr;
    int segment = 0;
    for (unsigned int i = 1; session.GetPendingCommitByIndex(i, path, name, segment) == kArchiveOK; ++i) {
        const auto [found, added] = indexes.emplace(Bytes(*path), directories.size());
        if (added) {
            // One session file per pending directory.
            if (session.checkPendingSessionFile(*path) != kArchiveOK) {
                LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error during CheckForExpectedPendingSessionFile [%s]",
                                  path->GetSafeStringPtr());
                return kArchiveSessionFailed;
            }
            directories.push_back(StagedDirectory{*path, {}, {}});
        }
        StagedDirectory& staged = directories[found->second];
        // What makes a revision visible goes last: the header of a new
        // revision after its record, the record of a removed one after its
        // header. Between a crash and the roll forward a reader then meets
        // at most a record no header names.
        const std::string info = Bytes(*name) + ".info";
        const std::string data = Bytes(ArchiveSegmentPath(*name, segment > 0 ? static_cast<unsigned int>(segment) : 0));
        const bool infoFirst = RemovesARevision(*path, *name);
        for (const std::string& file : infoFirst ? std::vector<std::string>{info, data} : std::vector<std::string>{data, info}) {
            CKRString pending = *path;
            pending += "~pending/";
            pending += file.c_str();
            CKRString live = *path;
            live += file.c_str();
            CKRString reason;
            if (!PrepareArchiveFileForRename(pending, live, reason)) {
                LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error during %s commit [%s][%s] - %s",
                                  file == info ? "infoFile" : "dataFile", name->GetSafeStringPtr(), path->GetSafeStringPtr(),
                                  reason.GetSafeStringPtr());
                return kArchiveSessionFailed;
            }
            staged.names.push_back(file);
            staged.commits.push_back(std::string(file == info ? "infoFile" : "dataFile") + " commit [" + Bytes(*name) +
                                     "][" + Bytes(*path) + "]");
            toSync.push_back(pending);
            commits.emplace_back(found->second, staged.commits.size() - 1);
        }
    }
    CKRString reason;
    const size_t unsynced = SyncArchiveFiles(toSync, reason);
    if (unsynced == toSync.size())
        return kArchiveOK;
    LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error during %s - %s",
                      directories[commits[unsynced].first].commits[commits[unsynced].second].c_str(),
                      reason.GetSafeStringPtr());
    return kArchiveSessionFailed;
}

// Writes the journal of every directory: the commit point. 0, or -9507
// with no journal left.
int WriteJournals(const CSCMArchiveObjMgrCommitSession& session, const DirectoryFiles& directories)
{
    for (size_t i = 0; i < directories.size(); ++i) {
        CKRString reason;
        std::vector<archivejournal::SJournalCopy> copies;
        if (archivejournal::SumPendingCopies(directories[i].path, directories[i].names, copies, reason) &&
            archivejournal::WriteSessionJournal(directories[i].path, session.GetSessionID(), directories[i].names,
                                                copies, reason))
            continue;
        LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - Could not write the journal of [%s] - %s",
                          directories[i].path.GetSafeStringPtr(), reason.GetSafeStringPtr());
        for (size_t j = 0; j < i; ++j)
            kr_remove(archivejournal::SessionJournalPath(directories[j].path));
        return kArchiveSessionFailed;
    }
    return kArchiveOK;
}

CKRString WithoutClosingSlash(const CKRString& path)
{
    CKRString directory = path;
    if (directory.GetLength() > 1)
        directory.TruncateAfterByte(directory.GetLength() - 1);
    return directory;
}

// Marks the directories of a commit as being committed by this process
// while it lasts, so that other operations leave its journals alone.
class CCommitMarks
{
public:
    explicit CCommitMarks(const DirectoryFiles& directories) : m_directories(directories)
    {
        for (const StagedDirectory& staged : m_directories)
            CSCMArchiveObjMgrCommitSession::SetCommitInProgress(staged.path, true);
    }
    ~CCommitMarks()
    {
        for (const StagedDirectory& staged : m_directories)
            CSCMArchiveObjMgrCommitSession::SetCommitInProgress(staged.path, false);
    }
    CCommitMarks(const CCommitMarks&) = delete;
    CCommitMarks& operator=(const CCommitMarks&) = delete;

private:
    const DirectoryFiles& m_directories;
};

// Gives up a commit whose journals are written: each file put in place
// gets its pending name back and its old self back in place, from the last
// to the first. The journals go only once every file is back, so that when
// a step of the undo fails (a full disk) or a crash ends it, the journal
// still names every new file by its pending name and the next run rolls
// the commit forward; the backups stay with it. True when undone.
bool UndoPlacedFiles(const DirectoryFiles& directories, const std::vector<PlacedFile>& placed)
{
    bool undone = true;
    for (auto file = placed.rbegin(); undone && file != placed.rend(); ++file) {
        undone = !CKRFileFaults::ShouldFail(CKRFileFaults::kLink, file->pending.GetSafeStringPtr()) &&
                 ::link(file->live.GetSafeStringPtr(), file->pending.GetSafeStringPtr()) == 0 &&
                 (file->hadLive ? kr_rename(file->backup, file->live) : kr_remove(file->live));
        if (!undone)
            LogArchiveMessage(1, kArchiveCommitUnfinished, "CSCMArchiveObjMgr::commitSession - File rename error [%s] - %s",
                              file->live.GetSafeStringPtr(), ArchiveErrorText(errno));
    }
    for (const StagedDirectory& staged : directories)
        kr_syncdir(WithoutClosingSlash(staged.path));
    if (!undone)
        return false;
    for (const StagedDirectory& staged : directories) {
        kr_remove(archivejournal::SessionJournalPath(staged.path));
        kr_syncdir(InDirectory(staged.path, "~pending", std::string()));
    }
    return true;
}

// Renames every pending copy over its live file, keeping a second name of
// each old file in the pending directory until all are in place, then
// syncs each archive directory once and deletes the journals. On a failure
// everything is put back as it was: -9507; -9511 when that failed too.
int PutStagedFilesInPlace(const DirectoryFiles& directories)
{
    std::vector<PlacedFile> placed;
    for (const StagedDirectory& staged : directories) {
        for (size_t i = 0; i < staged.names.size(); ++i) {
            PlacedFile file{InDirectory(staged.path, "", staged.names[i]),
                            InDirectory(staged.path, "~pending/", staged.names[i], "~old"),
                            InDirectory(staged.path, "~pending/", staged.names[i]), false};
            struct stat status {};
            file.hadLive = ::lstat(file.live.GetSafeStringPtr(), &status) == 0;
            const bool kept = !file.hadLive || (!CKRFileFaults::ShouldFail(CKRFileFaults::kLink, file.backup.GetSafeStringPtr()) &&
                                                ::link(file.live.GetSafeStringPtr(), file.backup.GetSafeStringPtr()) == 0);
            if (!kept || !kr_rename(file.pending, file.live)) {
                LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error during %s",
                                  staged.commits[i].c_str());
                // The live file must not keep a second name in the pending
                // directory, whose removal would change its mode.
                if (kept && file.hadLive)
                    kr_remove(file.backup);
                return UndoPlacedFiles(directories, placed) ? kArchiveSessionFailed : kArchiveCommitUnfinished;
            }
            placed.push_back(file);
        }
    }
    for (const StagedDirectory& staged : directories)
        kr_syncdir(WithoutClosingSlash(staged.path));
    for (const PlacedFile& file : placed)
        if (file.hadLive)
            kr_remove(file.backup);
    for (const StagedDirectory& staged : directories)
        kr_remove(archivejournal::SessionJournalPath(staged.path));
    return kArchiveOK;
}

bool Exists(const CKRString& path)
{
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0;
}

// Moves every file the session deletes to a temporary name in the work
// directory; moved receives one entry per pending delete (empty when
// nothing was moved). 0 or -9507.
int MoveDeletedFilesAway(CSCMArchiveObjMgrCommitSession& session, const CKRString& workDirectory,
                                std::vector<CKRString>& moved)
{
    CKRString path;
    for (unsigned int i = 1; session.GetPendingFileDeleteByIndex(i, path) == kArchiveOK; ++i) {
        moved.emplace_back();
        if (path.IsEmpty() || !Exists(path))
            continue;  // already gone: nothing to move
        CKRString temporary;
        if (!CKRFile::GetTempFilename(temporary, workDirectory)) {
            LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error generating temp filename");
            return kArchiveSessionFailed;
        }
        CKRFile file(path);
        if (!file.Rename(temporary, true)) {
            kr_remove(temporary);
            LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - File rename error [%s] - %s",
                              path.GetSafeStringPtr(), file.GetErrorText().GetSafeStringPtr());
            return kArchiveSessionFailed;
        }
        moved.back() = temporary;
    }
    return kArchiveOK;
}

// kArchiveSessionFailed (the reason logged) when the session would write
// into an archive directory whose merge waits to be finished
// (MergeJournalBlockingWrite): its staged files, the files it deletes and
// the ".linked" files it changes; else 0.
int RefuseWhileMergeWaits(const CKRString& mainlineDirectory, CSCMArchiveObjMgrCommitSession& session)
{
    std::vector<CKRString> folders;
    const CKRString* path = nullptr;
    const CKRString* name = nullptr;
    int segment = 0;
    for (unsigned int i = 1; session.GetPendingCommitByIndex(i, path, name, segment) == kArchiveOK; ++i)
        folders.push_back(*path);
    CKRString deleted;
    for (unsigned int i = 1; session.GetPendingFileDeleteByIndex(i, deleted) == kArchiveOK; ++i) {
        if (!deleted.IsEmpty())
            folders.push_back(ArchiveFileFolder(deleted));
    }
    for (unsigned int i = 1; session.GetPendingLinkedFileUpdateByIndex(i) != nullptr; ++i)
        folders.push_back(ArchiveFileFolder(session.GetPendingLinkedFileUpdateByIndex(i)->m_linkedFilePath));
    std::set<std::string> checked;
    for (const CKRString& folder : folders) {
        if (checked.insert(Bytes(folder)).second &&
            RefuseWriteWhileMergeWaits(mainlineDirectory, folder, "CSCMArchiveObjMgr::commitSession",
                                       kArchiveSessionFailed) != kArchiveOK)
            return kArchiveSessionFailed;
    }
    return kArchiveOK;
}

}  // namespace

int CSCMArchiveObjMgr::commitSession(CSCMArchiveObjMgrCommitSession* session)
{
    if (session == nullptr)
        return kArchiveOK;
    DirectoryFiles directories;
    std::vector<CKRString> moved;
    int result = kArchiveOK;
    bool committed = false;
    try {
        // Until the journals are on disk nothing live has changed but the
        // files to delete, which are only moved aside.
        result = RefuseWhileMergeWaits(m_databaseDirectory, *session);
        if (result == kArchiveOK)
            result = PreparePendingFiles(*session, directories);
        if (result == kArchiveOK)
            result = MoveDeletedFilesAway(*session, m_workDirectory, moved);
        if (result == kArchiveOK) {
            const CCommitMarks marks(directories);
            result = WriteJournals(*session, directories);
            if (result == kArchiveOK)
                result = PutStagedFilesInPlace(directories);
        }
        committed = result == kArchiveOK;
        for (unsigned int i = 1; committed && session->GetPendingLinkedFileUpdateByIndex(i) != nullptr; ++i) {
            const auto* update = session->GetPendingLinkedFileUpdateByIndex(i);
            updateArchiveLinkedFile(update->m_linkedFilePath, update->m_entry, update->m_mode);
        }
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::commitSession", kArchiveSessionFailed, nullptr, nullptr);
        result = kArchiveSessionFailed;
    }
    CKRString original;
    for (size_t i = moved.size(); i-- > 0;) {
        if (moved[i].IsEmpty())
            continue;
        if (committed) {
            RemoveArchiveFile(moved[i]);
            continue;
        }
        // Only a file that is back in its place leaves its temporary name.
        session->GetPendingFileDeleteByIndex(static_cast<unsigned int>(i + 1), original);
        CKRFile file(moved[i]);
        if (!file.Rename(original, true))
            LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - File rename error [%s] - %s",
                              moved[i].GetSafeStringPtr(), file.GetErrorText().GetSafeStringPtr());
    }
    // A commit that could neither finish nor be undone keeps its pending
    // directory whole: the journal, the pending copies and the backups.
    if (result == kArchiveCommitUnfinished)
        return result;
    if (!committed)
        abortSession(session);
    else
        session->RemoveAllPendingSessionFiles();
    return result;
}

int CSCMArchiveObjMgr::abortSession(CSCMArchiveObjMgrCommitSession* session)
{
    if (session == nullptr)
        return kArchiveOK;
    const CKRString* path = nullptr;
    const CKRString* name = nullptr;
    int segment = 0;
    std::set<std::string> removedDirectories;
    for (unsigned int i = 1; session->GetPendingCommitByIndex(i, path, name, segment) == kArchiveOK; ++i) {
        const std::string directory(path->GetSafeStringPtr(), path->GetLength());
        if (removedDirectories.count(directory) != 0)
            continue;
        // A pending directory that is this session's goes whole.
        if (session->checkPendingSessionFile(*path) == kArchiveOK) {
            CSCMArchiveObjMgrCommitSession::RemovePendingSessionDir(*path);
            removedDirectories.insert(directory);
            continue;
        }
        if (m_infoFile != nullptr && m_dataFile != nullptr) {
            m_infoFile->removePendingFile(*name, *path);
            m_dataFile->removePendingFile(*name, *path, segment);
        }
    }
    session->RemoveAllPendingSessionFiles();
    return kArchiveOK;
}

// CSCMArchiveObjMgr: committing and aborting a commit session.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The info and data objects that committed one pending commit.
struct CommittedPair
{
    CSCMArchiveInfoFile info;
    CSCMArchiveDataFile data{&info};
};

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

// Puts every pending commit of the session in place, keeping the pairs
// for the undo or the removal of their backups. 0 or -9507.
int CommitPendingFiles(CSCMArchiveObjMgrCommitSession& session, std::vector<std::unique_ptr<CommittedPair>>& pairs)
{
    const CKRString* path = nullptr;
    const CKRString* name = nullptr;
    int segment = 0;
    for (unsigned int i = 1; session.GetPendingCommitByIndex(i, path, name, segment) == kArchiveOK; ++i) {
        pairs.push_back(std::make_unique<CommittedPair>());
        CommittedPair& pair = *pairs.back();
        if (session.checkPendingSessionFile(*path) != kArchiveOK) {
            LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error during CheckForExpectedPendingSessionFile [%s]",
                              path->GetSafeStringPtr());
            return kArchiveSessionFailed;
        }
        // What makes a revision visible goes last: the header of a new
        // revision after its record, the record of a removed one after its
        // header. A crash in between leaves a record no header names.
        const bool infoFirst = RemovesARevision(*path, *name);
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == infoFirst) {
                if (pair.info.commitpendingRevision(*name, *path) == kArchiveOK)
                    continue;
                LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error during infoFile commit [%s][%s]",
                                  name->GetSafeStringPtr(), path->GetSafeStringPtr());
                return kArchiveSessionFailed;
            }
            if (pair.data.commitpendingRevision(*name, *path, segment) == kArchiveOK)
                continue;
            LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgr::commitSession - error during dataFile commit [%s][%s]",
                              name->GetSafeStringPtr(), path->GetSafeStringPtr());
            return kArchiveSessionFailed;
        }
    }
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

}  // namespace

int CSCMArchiveObjMgr::commitSession(CSCMArchiveObjMgrCommitSession* session)
{
    if (session == nullptr)
        return kArchiveOK;
    std::vector<std::unique_ptr<CommittedPair>> pairs;
    std::vector<CKRString> moved;
    int result = kArchiveOK;
    try {
        result = CommitPendingFiles(*session, pairs);
        if (result == kArchiveOK)
            result = MoveDeletedFilesAway(*session, m_workDirectory, moved);
        for (unsigned int i = 1; result == kArchiveOK && session->GetPendingLinkedFileUpdateByIndex(i) != nullptr; ++i) {
            const auto* update = session->GetPendingLinkedFileUpdateByIndex(i);
            updateArchiveLinkedFile(update->m_linkedFilePath, update->m_entry, update->m_mode);
        }
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::commitSession", kArchiveSessionFailed, nullptr, nullptr);
        result = kArchiveSessionFailed;
    }
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
        if (result != kArchiveOK) {
            (*pair)->info.revertRevision();
            (*pair)->data.revertRevision();
        } else {
            (*pair)->info.removeBackupFile();
            (*pair)->data.removeBackupFile();
        }
    }
    CKRString original;
    for (size_t i = moved.size(); i-- > 0;) {
        if (moved[i].IsEmpty())
            continue;
        if (result == kArchiveOK) {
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
    if (result != kArchiveOK)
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

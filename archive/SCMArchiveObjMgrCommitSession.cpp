// CSCMArchiveObjMgrCommitSession: what one operation staged in the archive,
// and the session files of its pending directories.
#include "SCMArchiveObjMgrCommitSession.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveMergeJournal.h"
#include "ArchiveSessionJournal.h"
#include "ArchiveStatus.h"
#include "KRDirectoryList.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "OwnedListForm.h"
#include "VKDateTime.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kPendingFolder = "~pending";
const char* const kSessionFileName = "/session~info";
// A session id is a date-time text and an operation name; a line longer
// than this is not one.
constexpr unsigned int kLongestSessionLine = 4096;

CKRString PendingDirectory(const CKRString& path)
{
    CKRString directory = path;
    directory += kPendingFolder;
    return directory;
}

CKRString SessionFile(const CKRString& path)
{
    CKRString file = PendingDirectory(path);
    file += kSessionFileName;
    return file;
}

// The first line of the open session file, its bytes as they stand.
bool ReadSessionLine(CKRFile& file, std::string& line)
{
    char buffer[512];
    while (line.size() < kLongestSessionLine) {
        const int got = file.Read(buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
        const size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            break;
        }
    }
    return true;
}

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

}  // namespace

CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList::~CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList()
{
    EmptyListAndDeleteContents();
}

bool CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList::AddPendingLinkedFileUpdate(
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate* update)
{
    return update != nullptr && records::AppendItem(*this, update);
}

CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate* CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList::GetAt(
    unsigned int index) const
{
    return records::ItemAt<CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate>(*this, index);
}

void CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList::EmptyListAndDeleteContents()
{
    records::RemoveAndDeleteMatching<CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate>(
        *this, [](const CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate&) { return true; });
}

CSCMArchiveObjMgrCommitSession::CSCMArchiveObjMgrCommitSession(const CKRString& text)
{
    CVKDateTime(kDateTimeNowGMT).GetShortDateTimeGMT(m_sessionID, true, true);
    m_sessionID += text;
}

int CSCMArchiveObjMgrCommitSession::AddPendingCommit(const CKRString& path, const CKRString& fileName,
                                                     int versionIndex)
{
    const int created = createPendingSessionFile(path);
    if (created != kArchiveOK)
        return created;
    if (GetIndexOfPendingCommit(path, fileName) != 0)
        return kArchiveAlreadyPending;
    const uint32_t index = static_cast<uint32_t>(versionIndex);
    m_pendingCommitPaths.AddStringToList(path);
    m_pendingCommitNames.AddStringToList(fileName);
    m_pendingCommitVersionIndexes.InsertItemsAt(1, LArray::kLastIndex, &index);
    m_pendingCommitIndexes.emplace(PendingCommitKey(path, fileName), m_pendingCommitPaths.GetCount());
    return kArchiveOK;
}

std::string CSCMArchiveObjMgrCommitSession::PendingCommitKey(const CKRString& path, const CKRString& fileName)
{
    // The texts up to their first NUL, as Compare sees them; the NUL
    // between them keeps the pair unambiguous.
    std::string key = path.GetSafeStringPtr();
    key += '\0';
    key += fileName.GetSafeStringPtr();
    return key;
}

unsigned int CSCMArchiveObjMgrCommitSession::GetIndexOfPendingCommit(const CKRString& path,
                                                                     const CKRString& fileName) const
{
    const auto found = m_pendingCommitIndexes.find(PendingCommitKey(path, fileName));
    return found != m_pendingCommitIndexes.end() ? found->second : 0;
}

int CSCMArchiveObjMgrCommitSession::GetPendingCommitByIndex(unsigned int index, const CKRString*& path,
                                                            const CKRString*& fileName, int& versionIndex) const
{
    uint32_t segment = 0;
    if (index == 0 || index > m_pendingCommitPaths.GetCount() ||
        !m_pendingCommitVersionIndexes.FetchItemAt(index, &segment))
        return kArchiveNoPendingEntry;
    path = m_pendingCommitPaths.GetStringAt(index);
    fileName = m_pendingCommitNames.GetStringAt(index);
    versionIndex = static_cast<int>(segment);
    return kArchiveOK;
}

int CSCMArchiveObjMgrCommitSession::GetPendingCommitByIndex(unsigned int index, CKRString& path,
                                                            CKRString& fileName, int& versionIndex) const
{
    const CKRString* storedPath = nullptr;
    const CKRString* storedName = nullptr;
    int segment = 0;
    const int found = GetPendingCommitByIndex(index, storedPath, storedName, segment);
    if (found == kArchiveOK) {
        path = *storedPath;
        fileName = *storedName;
        versionIndex = segment;
    }
    return found;
}

int CSCMArchiveObjMgrCommitSession::AddPendingFileDelete(const CKRString& path)
{
    m_pendingDeletes.AddStringToList(path);
    return kArchiveOK;
}

int CSCMArchiveObjMgrCommitSession::GetPendingFileDeleteByIndex(unsigned int index, CKRString& path) const
{
    if (index == 0 || index > m_pendingDeletes.GetCount()) {
        path.Empty();
        return kArchiveNoPendingEntry;
    }
    path = *m_pendingDeletes.GetStringAt(index);
    return kArchiveOK;
}

int CSCMArchiveObjMgrCommitSession::AddPendingLinkedFileUpdate(const CKRString& linkedFilePath,
                                                               const CKRString& entry, int mode,
                                                               const CKRString& linkFilePath)
{
    m_pendingLinkedFileUpdates.AddPendingLinkedFileUpdate(
        new CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate(linkedFilePath, entry, mode, linkFilePath));
    return kArchiveOK;
}

CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate*
CSCMArchiveObjMgrCommitSession::GetPendingLinkedFileUpdateByIndex(unsigned int index) const
{
    return m_pendingLinkedFileUpdates.GetAt(index);
}

namespace {

// A session stages nothing into a directory whose pending folder holds a
// commit that cannot be finished: it would mix its copies with that
// commit's. Logged; -9507.
int RefuseWhileCommitKept(const CKRString& path)
{
    LogArchiveMessage(1, kArchiveSessionFailed,
                      "CSCMArchiveObjMgrCommitSession - %s holds a commit that a crash cut short and that could not be "
                      "finished: nothing is staged in this directory while it stands",
                      PendingDirectory(path).GetSafeStringPtr());
    return kArchiveSessionFailed;
}

}  // namespace

int CSCMArchiveObjMgrCommitSession::createPendingSessionFile(const CKRString& path)
{
    const CKRString directory = PendingDirectory(path);
    const CKRString sessionFile = SessionFile(path);
    if (!IsPendingFolderUsable(path))
        return kArchiveSessionFailed;
    // A pending directory without a session file is what a crash left
    // before the session file was whole: its copies were never committed.
    if (!kr_access(sessionFile, 'f', nullptr) && archivejournal::PendingFolderKind(path) == archivejournal::EJournal::eValid &&
        RecoverUnlessKept(path) != kArchiveOK)
        return RefuseWhileCommitKept(path);
    kr_mkdir(directory, false);
    const char* createFailure = "CSCMArchiveObjMgrCommitSession - error creating file %s - %s";
    if (kr_access(sessionFile, 'f', nullptr)) {
        CKRFile file(sessionFile);
        if (!file.OpenReadOnly()) {
            LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgrCommitSession - File open error [%s] - %s",
                              sessionFile.GetSafeStringPtr(), file.GetErrorText().GetSafeStringPtr());
            return kArchiveSessionFailed;
        }
        std::string line;
        if (!ReadSessionLine(file, line)) {
            LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgrCommitSession - Error reading from file [%s] - %s",
                              sessionFile.GetSafeStringPtr(), file.GetErrorText().GetSafeStringPtr());
            return kArchiveSessionFailed;
        }
        file.Close();
        // Only a directory this session made is its own: ids are times to
        // the second, which an earlier session that a crash ended may share.
        if (line == Bytes(m_sessionID) && m_ownPendingPaths.count(Bytes(path)) != 0)
            return kArchiveOK;
        LogArchiveMessage(4, 0, "CSCMArchiveObjMgrCommitSession - Stale pending commit files flushed from [%s] - [%s]",
                          directory.GetSafeStringPtr(), line.c_str());
        if (RecoverUnlessKept(path) != kArchiveOK)
            return RefuseWhileCommitKept(path);
        kr_mkdir(directory, false);
        createFailure = "CSCMArchiveObjMgrCommitSession - File create error [%s] - %s";
    }
    CKRString reason;
    if (!ReplaceArchiveFile(sessionFile, std::string(m_sessionID.GetSafeStringPtr(), m_sessionID.GetLength()), reason)) {
        LogArchiveMessage(1, kArchiveSessionFailed, createFailure, sessionFile.GetSafeStringPtr(), reason.GetSafeStringPtr());
        // No session owns the directory now: it goes when nothing is in it,
        // rather than stay behind as an empty pending folder.
        kr_rmdir(directory);
        return kArchiveSessionFailed;
    }
    m_ownPendingPaths.insert(Bytes(path));
    return kArchiveOK;
}

int CSCMArchiveObjMgrCommitSession::checkPendingSessionFile(const CKRString& path)
{
    if (archivejournal::PendingFolderKind(path) != archivejournal::EJournal::eValid)
        return kArchiveSessionMissing;
    CKRFile file(SessionFile(path));
    if (!file.OpenReadOnly())
        return kArchiveSessionMissing;
    std::string line;
    if (!ReadSessionLine(file, line))
        return kArchiveSessionFailed;
    return line == Bytes(m_sessionID) ? kArchiveOK : kArchiveSessionOther;
}

int CSCMArchiveObjMgrCommitSession::removePendingSessionFile(const CKRString& path)
{
    const int checked = checkPendingSessionFile(path);
    if (checked != kArchiveOK)
        return checked;
    const CKRString sessionFile = SessionFile(path);
    int result = kArchiveOK;
    if (!kr_remove(sessionFile)) {
        LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgrCommitSession - File remove error [%s] - %s",
                          sessionFile.GetSafeStringPtr(), ArchiveErrorText(errno));
        result = kArchiveSessionFailed;
    }
    kr_rmdir(PendingDirectory(path));
    return result;
}

int CSCMArchiveObjMgrCommitSession::RemoveAllPendingSessionFiles()
{
    for (unsigned int i = 1; i <= m_pendingCommitPaths.GetCount(); ++i)
        removePendingSessionFile(*m_pendingCommitPaths.GetStringAt(i));
    return kArchiveOK;
}

namespace {

std::mutex g_commitsMutex;
std::multiset<std::string> g_commitsInProgress;  // archive paths a commit of this process is writing
std::atomic<bool> g_recoverCrashedCommits{true};

// The archive paths whose commit was found kept (it cannot be finished),
// each with the PendingStamp it had then: not tried again, nor logged
// again, until something of it changed.
std::mutex g_keptMutex;
std::map<std::string, std::string> g_keptCommits;

bool IsKeptAsItWas(const CKRString& path, const std::string& stamp)
{
    const std::lock_guard<std::mutex> guard(g_keptMutex);
    const auto found = g_keptCommits.find(Bytes(path));
    return found != g_keptCommits.end() && found->second == stamp;
}

void RememberKept(const CKRString& path)
{
    std::string stamp = archivejournal::PendingStamp(path);
    const std::lock_guard<std::mutex> guard(g_keptMutex);
    g_keptCommits[Bytes(path)] = std::move(stamp);
}

void ForgetKept(const CKRString& path)
{
    const std::lock_guard<std::mutex> guard(g_keptMutex);
    g_keptCommits.erase(Bytes(path));
}

// Whether what stands in path + "~pending" is a commit that its own state
// keeps from being finished (a journal that cannot be read or records no
// sums, a staged copy that does not check out, a pending folder that is
// not followed), rather than one whose roll forward failed for a while (a
// rename refused).
bool IsKeptByItsState(const CKRString& path)
{
    using archivejournal::EJournal;
    if (archivejournal::PendingFolderKind(path) != EJournal::eValid)
        return true;
    archivejournal::SSessionJournal journal;
    if (archivejournal::ReadSessionJournal(path, journal) != EJournal::eValid)
        return true;
    std::string found;
    std::string why;
    return !journal.hasSums || archivejournal::FailedStagedCopy(path, journal, found, why);
}

// Whether a commit kept in path blocks the archived file fileName: one its
// journal names, or any file when the journal cannot be read or the
// pending folder is not followed (what it commits is unknown).
bool KeptCommitBlocks(const CKRString& path, const CKRString& fileName)
{
    using archivejournal::EJournal;
    if (archivejournal::PendingFolderKind(path) != EJournal::eValid)
        return true;
    std::vector<std::string> names;
    switch (archivejournal::ReadSessionJournal(path, names)) {
    case EJournal::eNone:
        return false;
    case EJournal::eCannotRead:
        return true;
    case EJournal::eValid:
        break;
    }
    const std::string file = Bytes(fileName);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return archivejournal::ArchivedFileOf(name) == file; });
}

}  // namespace

void CSCMArchiveObjMgrCommitSession::SetCommitInProgress(const CKRString& path, bool committing)
{
    const std::lock_guard<std::mutex> guard(g_commitsMutex);
    if (committing) {
        g_commitsInProgress.insert(Bytes(path));
        return;
    }
    const auto found = g_commitsInProgress.find(Bytes(path));
    if (found != g_commitsInProgress.end())
        g_commitsInProgress.erase(found);
}

bool CSCMArchiveObjMgrCommitSession::SetCrashedCommitRecovery(bool recover)
{
    return g_recoverCrashedCommits.exchange(recover);
}

int CSCMArchiveObjMgrCommitSession::FinishCrashedCommit(const CKRString& path, const CKRString& mainlineDirectory,
                                                        const CKRString& fileName)
{
    if (!g_recoverCrashedCommits)
        return kArchiveOK;
    struct stat status {};
    if (::lstat(archivejournal::SessionJournalPath(path).GetSafeStringPtr(), &status) != 0)
        return kArchiveOK;
    const std::lock_guard<std::mutex> guard(g_commitsMutex);
    if (g_commitsInProgress.count(Bytes(path)) != 0)
        return kArchiveOK;
    // The repair that finishes a cut merge of this directory finishes the
    // merge first and the commit after it; until then the commit is left
    // whole, and nothing reads the files it is about to replace. A commit
    // that is kept blocks those files only: the others of the directory are
    // read as they stand, as it changes none of them.
    const bool mergeWaits =
        RefuseWriteWhileMergeWaits(mainlineDirectory, path, "CSCMArchiveObjMgrCommitSession::FinishCrashedCommit",
                                   kArchiveSessionFailed) != kArchiveOK;
    if (!mergeWaits && RecoverUnlessKept(path) == kArchiveOK)
        return kArchiveOK;
    return KeptCommitBlocks(path, fileName) ? kArchiveSessionFailed : kArchiveOK;
}

int CSCMArchiveObjMgrCommitSession::RecoverUnlessKept(const CKRString& path)
{
    if (IsKeptAsItWas(path, archivejournal::PendingStamp(path)))
        return kArchiveSessionFailed;
    if (RecoverPendingSessionDir(path) == kArchiveOK) {
        ForgetKept(path);
        return kArchiveOK;
    }
    if (IsKeptByItsState(path))
        RememberKept(path);
    return kArchiveSessionFailed;
}

bool CSCMArchiveObjMgrCommitSession::IsPendingFolderUsable(const CKRString& path)
{
    if (archivejournal::PendingFolderKind(path) != archivejournal::EJournal::eCannotRead)
        return true;
    LogArchiveMessage(1, kArchiveSessionFailed,
                      "CSCMArchiveObjMgrCommitSession - %s is a symbolic link or no folder: it is not followed",
                      PendingDirectory(path).GetSafeStringPtr());
    return false;
}

int CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(const CKRString& path)
{
    using archivejournal::EJournal;
    if (!IsPendingFolderUsable(path))
        return kArchiveSessionFailed;
    if (archivejournal::PendingFolderKind(path) == EJournal::eNone)
        return kArchiveOK;
    archivejournal::SSessionJournal journal;
    switch (archivejournal::ReadSessionJournal(path, journal)) {
    case EJournal::eCannotRead:
        // It may commit what the pending copies hold: nothing goes.
        LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgrCommitSession - Cannot read the journal %s",
                          archivejournal::SessionJournalPath(path).GetSafeStringPtr());
        return kArchiveSessionFailed;
    case EJournal::eValid:
        if (!archivejournal::RollForwardSessionJournal(path, journal))
            return kArchiveSessionFailed;
        break;
    case EJournal::eNone:
        break;
    }
    return RemovePendingSessionDir(path);
}

CSCMArchiveObjMgrCommitSession::EPendingSession
CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(const CKRString& path, unsigned int& files,
                                                         std::vector<std::string>* committedNames,
                                                         std::string* blockedName, std::string* blockedWhy)
{
    using archivejournal::EJournal;
    files = 0;
    switch (archivejournal::PendingFolderKind(path)) {
    case EJournal::eNone:
        return EPendingSession::eNone;
    case EJournal::eCannotRead:
        return EPendingSession::eNotFollowed;
    case EJournal::eValid:
        break;
    }
    CKRString folder = PendingDirectory(path);
    folder += "/";
    archivejournal::SSessionJournal journal;
    switch (archivejournal::ReadSessionJournal(path, journal)) {
    case EJournal::eCannotRead:
        RememberKept(path);
        return EPendingSession::eJournalUnreadable;
    case EJournal::eValid: {
        const std::vector<std::string>& names = journal.names;
        for (const std::string& name : names) {
            struct stat status {};
            CKRString pending = folder;
            pending += CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
            if (::lstat(pending.GetSafeStringPtr(), &status) == 0 && S_ISREG(status.st_mode))
                ++files;
        }
        if (committedNames != nullptr)
            *committedNames = names;
        if (!journal.hasSums) {
            RememberKept(path);
            return EPendingSession::eCommitUnproven;
        }
        std::string blocked;
        std::string why;
        bool anyStaged = false;
        if (!archivejournal::FailedStagedCopy(path, journal, blocked, why, &anyStaged))
            return anyStaged ? EPendingSession::eCommitted : EPendingSession::eCommitPlaced;
        if (blockedName != nullptr)
            *blockedName = blocked;
        if (blockedWhy != nullptr)
            *blockedWhy = why;
        RememberKept(path);
        return EPendingSession::eCommitBlocked;
    }
    case EJournal::eNone:
        break;
    }
    CKRStringList staged;
    GetFileListForDirectory(folder, staged, nullptr);
    files = staged.GetCount();
    // Neither the session file nor a journal a crash cut short while it was
    // written is a staged file.
    for (const char* own : {kSessionFileName + 1, archivejournal::SessionJournalTemporaryName()}) {
        if (staged.IsStringInList(CKRString(own), false))
            --files;
    }
    return EPendingSession::eUncommitted;
}

int CSCMArchiveObjMgrCommitSession::RemovePendingSessionDir(const CKRString& path)
{
    if (archivejournal::PendingFolderKind(path) != archivejournal::EJournal::eValid)
        return IsPendingFolderUsable(path) ? kArchiveOK : kArchiveSessionFailed;
    const CKRString directory = PendingDirectory(path);
    CKRString folder = directory;
    folder += "/";
    CKRStringList files;
    GetFileListForDirectory(folder, files, nullptr);
    for (unsigned int i = 1; i <= files.GetCount(); ++i) {
        CKRString file = folder;
        file += *files.GetStringAt(i);
        // Removing needs no mode: none is set, so a file linked from
        // elsewhere keeps its own.
        kr_remove(file);
    }
    if (kr_rmdir(directory) || !kr_isdir(directory, 'e'))
        return kArchiveOK;
    LogArchiveMessage(1, kArchiveSessionFailed, "CSCMArchiveObjMgrCommitSession - Could not remove %s - %s",
                      directory.GetSafeStringPtr(), ArchiveErrorText(errno));
    return kArchiveSessionFailed;
}

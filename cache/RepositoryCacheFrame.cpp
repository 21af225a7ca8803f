/*
 * Gives cache operations a common frame: exceptions, refused locks and unsuitable branches all
 * become status codes taken from the operation's rules. An operation runs its body through Run,
 * takes its lock and checks the branch inside it, and returns the status it gets. A session holder
 * lets it join the caller's commit session or open and commit its own. The helpers keep memory and
 * database in step by undoing changes that could not be written, and prepare names, dates, events
 * and keyword data.
 */
#include "RepositoryCacheFrame.h"

#include "RepositoryCache.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheLock.h"
#include "RepositoryObjWriteScope.h"

#include "KRLogFront.h"
#include "RepositoryFile.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMConstants.h"
#include "SCMEvent.h"

namespace
{
constexpr unsigned int kEventCommentChars = 4096;
}

// ---- CCacheOperationFrame -----------------------------------------------------------------

CCacheOperationFrame::CCacheOperationFrame(CRepositoryCache& cache, const char* errorText, const char* exceptionName,
                                           const CCacheStatusRules& rules)
    : m_cache(cache), m_errorText(errorText), m_exceptionName(exceptionName), m_rules(rules)
{
}

int CCacheOperationFrame::Run(const std::function<int()>& body) const
{
    // The check runs inside the guarded call, so an exception from it or from the logging also
    // ends as a status.
    return RunUnchecked([&]() -> int {
        if (!m_cache.IsInitialized()) {
            LogRefusal(CKRString("CRepositoryCache is not initialized."));
            return m_rules.notInitialised;
        }
        return body();
    });
}

// Catches everything and rolls nothing back, so a body that changes state must undo it before the
// exception gets here, as RunUndoingOnException does. Steps nested in a Run use this form to skip
// the repeated check.
int CCacheOperationFrame::RunUnchecked(const std::function<int()>& body) const
{
    try {
        return body();
    } catch (...) {
        LogMessageForException(1, m_exceptionName, 0, nullptr, nullptr);
        return m_rules.exception;
    }
}

int LockRefusalStatus(const CRepositoryCacheLock& lock, const CCacheStatusRules& rules)
{
    switch (lock.GetFailureReason()) {
    case CRepositoryCacheLock::kLockedForBackup:
        return rules.lockedForBackup;
    // A write left for the next load makes the cache unusable until then, so it reports the same
    // status as a cache not yet initialised.
    case CRepositoryCacheLock::kWriteLeftForNextLoad:
        return rules.notInitialised;
    // Every other refusal counts as busy, including a reason added later without a case here.
    default:
        return rules.busy;
    }
}

int CCacheOperationFrame::LockRefused(const CRepositoryCacheLock& lock) const
{
    return LockRefusalStatus(lock, m_rules);
}

// The order decides which status wins: a snapshot that is also frozen reports snapshotBranch. The
// branch pointer is set only on success, so the caller must not read it after a refusal.
int CCacheOperationFrame::CheckBranch(uint32_t branchID, CSCMBranch** branch) const
{
    auto* record = static_cast<CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(branchID));
    if (record == nullptr)
        return m_rules.invalidBranch;
    if (record->m_nType == eBranchTypeSnapshot)
        return m_rules.snapshotBranch;
    if ((record->m_nFlags & kSCMBranchFlagFrozen) != 0)
        return m_rules.frozenBranch;
    if (branch != nullptr)
        *branch = record;
    return cachestatus::kOK;
}

// The lock comes first so that the branch is checked in the state it will be changed in. It
// belongs to the caller and stays held when the check fails.
int CCacheOperationFrame::BeginBranchChange(CRepositoryCacheLock& lock, uint32_t branchID, CSCMBranch** branch) const
{
    if (!lock.GetBranchIntentionToWriteLock(branchID))
        return LockRefused(lock);
    return CheckBranch(branchID, branch);
}

void CCacheOperationFrame::LogRefusal(const CKRString& reason, long code) const
{
    // The error text ends in an open sentence, such as one closing with because, and the reason
    // completes it.
    m_cache.LogMessage(2, CKRString(m_errorText), reason, code);
}

void CCacheOperationFrame::LogArchiveError(int code, const CKRString& archiveDirectory,
                                           const CKRString& archiveName) const
{
    // Code 12 gives a detail of the form 12 [directory - name]; the code is passed as a number as
    // well.
    CKRString detail(CKRString::fromInt(code));
    detail += " [";
    detail += archiveDirectory;
    detail += " - ";
    detail += archiveName;
    detail += "]";
    m_cache.LogMessage(2, CKRString("SCMArchiveObjMgr error: "), detail, code);
}

// ---- CCacheOperationSession ---------------------------------------------------------------

CCacheOperationSession::CCacheOperationSession(CRepositoryCache& cache, const CKRString& user,
                                               CRepositoryCacheCommitSession* callers)
    : m_pSession(callers)
{
    // Either way m_pSession is the session to work with; m_own is filled only when the caller
    // brought none.
    if (m_pSession == nullptr) {
        m_own = std::make_unique<CRepositoryCacheCommitSession>(user, &cache);
        m_pSession = m_own.get();
    }
}

// Defined here, where the session's header is included, because unique_ptr needs the complete type
// to destroy it.
CCacheOperationSession::~CCacheOperationSession() = default;

CRepositoryCacheLock& CCacheOperationSession::Lock() const
{
    return m_pSession->GetLock();
}

bool CCacheOperationSession::CommitIfOwn(CSCMUserSession* userSession) const
{
    // With a borrowed session this returns true without committing anything: the commit is left to
    // the session's owner.
    return !IsOwn() || m_own->CommitPendingChanges(userSession);
}

// ---- helpers ------------------------------------------------------------------------------

void RewindSnapshot(CKRReqBuffer& snapshot)
{
    // Skips the header, so the next read starts at the first byte of content.
    snapshot.m_nPosition = CKRReqBuffer::kHeaderSize;
}

// Only an exception triggers undo; a failure status from change comes back as it is, so change
// must clean up before returning one.
int RunUndoingOnException(const std::function<int()>& change, const std::function<void()>& undo)
{
    try {
        return change();
    } catch (...) {
        undo();
        throw;
    }
}

// The list changes in memory first and is then written. undo runs both when the write is refused
// and when something throws, so it must cope with a change made only in part.
int ChangeBranchList(CRepositoryCache& cache, const std::function<void()>& change, const std::function<void()>& undo)
{
    return RunUndoingOnException(
        [&]() -> int {
            change();
            if (cache.m_database.WriteBranchList(cache.m_branchList))
                return cachestatus::kOK;
            undo();
            return cachestatus::kDatabaseError;
        },
        undo);
}

int FinishWrites(CRepositoryObjWriteScope& writes, int status)
{
    // Finish comes first so that it runs whatever the status is. Its failure turns only kOK into
    // kDatabaseError; an earlier error keeps its own code.
    return writes.Finish() || status != cachestatus::kOK ? status : cachestatus::kDatabaseError;
}

bool IsValidNewItemName(const CKRString& name)
{
    if (name.IsEmpty() || name.Compare(".") == 0 || name.Compare("..") == 0)
        return false;
    const char* text = name.GetSafeStringPtr();
    for (unsigned int i = 0; i < name.GetLength(); ++i) {
        // Unsigned, so that bytes of non-ASCII characters pass: 0xC3 is 195 here, but as a signed
        // char it would be -61 and fall below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

CKRString EventComment(const CKRString& comment)
{
    // Cut on a copy; the caller's comment keeps its full length.
    CKRString cut(comment);
    cut.TruncateAfterChar(kEventCommentChars);
    return cut;
}

CVKDateTime OperationDate(const CVKDateTime* date)
{
    CVKDateTime when;
    // A date object that was never set counts as no date, just like null.
    if (date != nullptr && date->IsDateTimeSet())
        when = *date;
    else
        when.SetWithCurrentDateTime();
    return when;
}

void ApplySessionChangelist(CSCMEvent& event, const CRepositoryCacheCommitSession* session)
{
    if (session != nullptr) {
        session->ApplyChangelistTo(event);
        return;
    }
    // Set explicitly, so the event does not keep a changelist it may already carry.
    event.m_nChangelistID = CRepositoryCacheCommitSession::kNoChangelist;
    event.m_changelistName.Empty();
}

// ---- keyword expansion ------------------------------------------------------------------------

void SwitchOffKeyWordExpansion(CSCMArchiveObjMgr& manager)
{
    // The opposite of the 0 that SetExpandKeyWordsInfo writes into the same flag.
    if (CSCMArchiveInfoFile* info = manager.getInfoFile())
        info->m_keywordFlag = 1;
}

void CRepositoryCache::SetExpandKeyWordsInfo(CSCMArchiveObjMgr& manager, const CRepositoryFile* file,
                                             const CKRString* version, uint32_t branchID,
                                             const CKRString* repositoryPath) const
{
    CSCMArchiveInfoFile* info = manager.getInfoFile();
    CSCMArchiveDataFile* data = manager.getDataFile();
    if (info == nullptr || data == nullptr)
        return;
    // Expansion is on from here even for a null file, which merely leaves the keyword texts
    // untouched.
    info->m_keywordFlag = 0;
    if (file == nullptr)
        return;
    data->m_keywordFileName = file->m_name;
    data->m_keywordRevision = version != nullptr ? *version : file->m_currentVersion;
    // 0xFFFFFFFF asks for the file's own branch. If the branch is not found, the branch name in
    // data stays as it was.
    const uint32_t branch = branchID == 0xFFFFFFFF ? file->GetBranchID() : branchID;
    if (const CSCMBranch* record = FindSCMBranchByID(branch))
        data->m_keywordBranch = record->m_strName;
    // A given path replaces the file's own place: Main/src and a.cpp give Main/src/a.cpp. It must
    // not end in a separator, since one is added.
    if (repositoryPath != nullptr) {
        CKRString path(*repositoryPath);
        path += '/';
        path += file->m_name;
        data->m_keywordArchivePath = path;
    } else {
        CKRString path;
        file->BuildFullRepositoryPathAndNameString(path, false);
        data->m_keywordArchivePath = path;
    }
}

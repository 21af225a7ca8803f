// The frame every operation of the repository cache follows, in one place:
// the status values, the error texts, the initialised test, the refusal of
// a lock, the branch checks, the commit session an operation works in
// (the caller's or its own), snapshots of records changed in place, the
// archive error line, history-event texts and dates, and the catch-all
// that turns an exception into the operation's exception status. The
// operations of cache/ are built on it; each states only what it adds.
//
// An operation reads:
//
//     const CCacheOperationFrame frame(*this, RenameBranch_cszErrorText, "CRepositoryCache::RenameBranch");
//     return frame.Run([&]() -> int {
//         CRepositoryCacheLock lock(this);
//         if (!lock.GetCacheIntentionToWriteLock())
//             return frame.LockRefused(lock);
//         ...
//     });
//
// Choices made here:
// - A name an operation gives a new file or repository is one plain path
//   component: not empty, not "." or "..", no '/', '\\' or control byte.
// - An operation's date is the one given when it is set, else now.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>
#include <functional>
#include <memory>

class CRepositoryCache;
class CRepositoryCacheCommitSession;
class CRepositoryCacheLock;
class CRepositoryObjWriteScope;
class CSCMArchiveObjMgr;
class CSCMBranch;
class CSCMEvent;
class CSCMUserSession;

// Command statuses of the cache operations (texts:
// SCMGetDefaultErrorTextForCmdStatus).
namespace cachestatus
{
constexpr int kOK = 0;
constexpr int kInvalidRepository = 1;
constexpr int kNotFound = 6;
constexpr int kInvalidParameter = 11;
constexpr int kDatabaseError = 12;
constexpr int kGeneralError = 16;
constexpr int kInvalidBranch = 45;
constexpr int kInvalidFileVersion = 56;
constexpr int kFileExists = 57;
constexpr int kBranchExists = 58;
constexpr int kRepositoryExists = 59;
constexpr int kRemovedFileExists = 60;
constexpr int kRemovedRepositoryExists = 61;
constexpr int kRemovedBranchExists = 62;
constexpr int kSnapshotBranch = 67;
constexpr int kInvalidName = 81;
constexpr int kDuplicateName = 82;
constexpr int kMainlineBranchRemove = 84;
constexpr int kBranchHasChildren = 85;
constexpr int kServerBusy = 106;
constexpr int kFrozenBranch = 123;
constexpr int kBranchInactiveOrFailed = 136;
constexpr int kMainlineBranchRename = 137;
constexpr int kSharedRenameInChangelist = 138;
constexpr int kMainlineBranch = 142;
constexpr int kRestoreNotRemoved = 143;
constexpr int kRestoreParentRemoved = 144;
constexpr int kRenameCheckedOutFile = 146;
constexpr int kRenameRepositoryWithCheckouts = 149;
constexpr int kRenameBranchRoot = 150;
constexpr int kFileNameTaken = 151;
constexpr int kRepositoryNameTaken = 152;
constexpr int kFileNameTakenInOtherBranch = 153;
constexpr int kRepositoryNameTakenInOtherBranch = 154;
constexpr int kBranchLoadProblems = 155;
constexpr int kNonCachedBranchLoadFailed = 156;
constexpr int kBranchHasChildrenToDestroy = 160;
constexpr int kMemoryFailure = 161;
constexpr int kWorkspaceBranchRequired = 164;
constexpr int kIllegalBranchName = 165;
constexpr int kBranchNameNotUnique = 166;
constexpr int kAncestorNameConflict = 167;
constexpr int kDescendantNameConflict = 168;
constexpr int kWorkspaceAncestors = 170;
constexpr int kRenamedRepositoryConflict = 210;
constexpr int kLockedForBackup = 234;
constexpr int kException = 255;
}  // namespace cachestatus

// Add-result codes of the operations that add a file (their own family).
namespace addresult
{
constexpr int kAdded = 0;
constexpr int kBusy = 1;
constexpr int kFailure = 2;
constexpr int kNotFound = 4;
constexpr int kFileExists = 7;
constexpr int kRemovedFileExists = 8;
constexpr int kRefused = 9;
constexpr int kArchiveError = 12;
constexpr int kCommitFailed = 14;
constexpr int kSnapshotBranch = 16;
constexpr int kFrozenBranch = 22;
constexpr int kArchiveNameInUse = 25;
constexpr int kLockedForBackup = 27;
constexpr int kInvalidState = 28;
constexpr int kArchiveLabelConflict = 29;
// The same family as AddSCMBranch reads it.
constexpr int kBranchExists = 7;
constexpr int kRemovedBranchExists = 8;
constexpr int kTreeNotStored = 14;
constexpr int kBaselineUnderWorkspace = 16;
constexpr int kWorkspaceBranchExists = 24;
constexpr int kDateBeforeParent = 26;
}  // namespace addresult

// The error texts of the operations: "Unable to", what the operation does,
// "because ", the prefix of every refusal the operation logs.
inline constexpr char GetSCMLabelList_cszErrorText[] = "Unable to get Label List from repository because ";
inline constexpr char FindSCMLabelPrivate_cszErrorText[] = "Unable to find label because ";
inline constexpr char UnregisterLabels_cszErrorText[] = "Unable to take labels out of the list of labels because ";
inline constexpr char AddSCMLabelToCacheAndWriteToDb_cszErrorText[] = "Unable to add label to list of labels because ";
inline constexpr char RenameBranch_cszErrorText[] = "Unable to rename branch because ";
inline constexpr char RenameFileOrRepository_cszErrorText[] = "Unable to rename file or repository because ";
inline constexpr char AddSubRepository_cszErrorText[] = "Unable to add subrepository because ";
inline constexpr char AddFileToRepository_cszErrorText[] = "Unable to add file to repository because ";
inline constexpr char GetSCMBranchID_cszErrorText[] = "Unable to get Branch ID from repository because ";
inline constexpr char GetSCMBranchNameByID_cszErrorText[] = "Unable to get branch name from id from repository because ";
inline constexpr char GetSCMBranch_cszErrorText[] = "Unable to get Branch Obj from repository because ";
inline constexpr char GetSCMBranchList_cszErrorText[] = "Unable to get Branch List from repository because ";
inline constexpr char DeleteSCMBranch_cszErrorText[] = "Unable to delete branch because ";
inline constexpr char RestoreBranch_cszErrorText[] = "Unable to restore branch because ";
inline constexpr char FreezeUnfreezeSCMBranch_cszErrorText[] = "Unable to freeze/unfreeze branch because ";
inline constexpr char HideUnhideSCMBranch_cszErrorText[] = "Unable to hide/unhide branch because ";
inline constexpr char CacheOnDemandSCMBranch_cszErrorText[] = "Unable to cacheondemand branch because ";
inline constexpr char InactivateActivateSCMBranch_cszErrorText[] = "Unable to inactivate/activate branch because ";
inline constexpr char UpdateSCMBranchNotes_cszErrorText[] = "Unable to set branch notes because ";
inline constexpr char EnableCaseSensitiveFilenames_cszErrorText[] = "Unable to set case sensitive because ";
inline constexpr char AddSCMBranch_cszErrorText[] = "Unable to add branch because ";
inline constexpr char MakeWorkspaceBranchBaseline_cszErrorText[] = "Unable to change branch type because ";
inline constexpr char ChangeWorkspaceBranchOwner_cszErrorText[] = "Unable to change branch owners because ";
inline constexpr char GetBranchHistory_cszErrorText[] = "Unable to to retrieve branch history because ";
inline constexpr char VSSMigrationLabelFileOrRepository_cszErrorText[] = "Unable to label file or directory because ";
inline constexpr char VSSMigrationAddFileToRepository_cszErrorText[] = "Unable to add file to repository because ";
inline constexpr char VSSMigrationCheckinFileToRepository_cszErrorText[] =
    "Unable to checkin file to repository because ";
inline constexpr char StarTeamMigrationAddSCMBranch_cszErrorText[] = "Unable to add branch because ";
inline constexpr char FindCommonAncestorInfo_cszErrorText[] = "Unable to find common ancestor because ";
inline constexpr char GetFileFromRepository_cszErrorText[] = "Unable to get file from repository because ";
inline constexpr char CheckoutFileFromRepository_cszErrorText[] = "Unable to checkout file from repository because ";
inline constexpr char CheckoutFileFromRepositoryForRollbackPromoteRebase_cszErrorText[] =
    "Unable to checkout file from repository for rollback promote or rebase because ";
inline constexpr char CheckinFileToRepository_cszErrorText[] = "Unable to checkin file to repository because ";
inline constexpr char UpdateChangelists_cszErrorText[] = "Unable to update changelists because ";
inline constexpr char MarkPendingChangelistAsCommitted_cszErrorText[] =
    "Unable to mark pending changelist as committed because ";
// What a refused cache read lock adds to an operation's error text.
inline constexpr char kCacheReadLockBusyText[] = "Server busy. Unable to obtain a repository cache read lock.";

// How one operation's failures read: command statuses, or add-result codes.
struct CCacheStatusRules
{
    int notInitialised;   // the cache is not initialised
    int lockedForBackup;  // a lock refused with reason 2
    int busy;             // a lock refused for any other reason
    int exception;        // an exception ended the operation
    int invalidBranch;    // the branch id is not in the branch list
    int snapshotBranch;   // the branch is a snapshot
    int frozenBranch;     // the branch is frozen
};
inline constexpr CCacheStatusRules kCommandStatusRules{12, 234, 106, 255, 45, 67, 123};
inline constexpr CCacheStatusRules kAddResultRules{2, 27, 1, 2, 4, 16, 22};
// The branch state operations and the entry operations of promote and
// rebase: 16 after an exception.
inline constexpr CCacheStatusRules kBranchStateRules{12, 234, 106, 16, 45, 67, 123};

// The status of a lock request the holder refused, by rules: lockedForBackup
// for a backup lock, notInitialised for a write left for the next load
// (nothing of the mainline is served until it is loaded again), else busy.
int LockRefusalStatus(const CRepositoryCacheLock& lock, const CCacheStatusRules& rules = kCommandStatusRules);

class CCacheOperationFrame
{
public:
    // An operation on cache, logging its refusals after errorText and its
    // exceptions under exceptionName ("CRepositoryCache::" + a name). The
    // texts must outlive the frame.
    CCacheOperationFrame(CRepositoryCache& cache, const char* errorText, const char* exceptionName,
                         const CCacheStatusRules& rules = kCommandStatusRules);

    // Runs body after the initialised test and returns its status. Not
    // initialised: errorText + "CRepositoryCache is not initialized." at
    // level 2 and rules.notInitialised. An exception escaping body is
    // logged (LogMessageForException, level 1) and gives rules.exception.
    int Run(const std::function<int()>& body) const;
    // Run without the initialised test.
    int RunUnchecked(const std::function<int()>& body) const;

    // The status of a lock request the holder refused (LockRefusalStatus
    // by the frame's rules). Logs nothing (the lock logged its own line).
    int LockRefused(const CRepositoryCacheLock& lock) const;
    // The branch checks in their order: not in the branch list, snapshot,
    // frozen (rules' values); 0 when they pass, with the record (any
    // record of the list, removed and destroyed ones included) in branch.
    int CheckBranch(uint32_t branchID, CSCMBranch** branch = nullptr) const;
    // The opening of a change inside one branch: the branch's
    // intention-to-write lock through lock, then CheckBranch. 0 when both
    // passed, else the refusal.
    int BeginBranchChange(CRepositoryCacheLock& lock, uint32_t branchID, CSCMBranch** branch = nullptr) const;

    // Logs errorText + reason at level 2 with code.
    void LogRefusal(const CKRString& reason, long code = 0) const;
    // Logs "SCMArchiveObjMgr error: " + code + " [" + archiveDirectory +
    // " - " + archiveName + "]" at level 2 with code as the log's number.
    void LogArchiveError(int code, const CKRString& archiveDirectory, const CKRString& archiveName) const;

    const CCacheStatusRules& Rules() const { return m_rules; }
    CRepositoryCache& Cache() const { return m_cache; }

private:
    CRepositoryCache& m_cache;        // the cache operated on
    const char* m_errorText;          // prefix of refusals
    const char* m_exceptionName;      // named in the exception line
    const CCacheStatusRules& m_rules; // values of the failures
};

// The commit session an operation works in: the one its caller gave, or
// one of its own made for the acting user. Its lock holder is the
// operation's lock holder either way.
class CCacheOperationSession
{
public:
    CCacheOperationSession(CRepositoryCache& cache, const CKRString& user, CRepositoryCacheCommitSession* callers);
    ~CCacheOperationSession();
    CCacheOperationSession(const CCacheOperationSession&) = delete;
    CCacheOperationSession& operator=(const CCacheOperationSession&) = delete;

    CRepositoryCacheCommitSession& Get() const { return *m_pSession; }
    CRepositoryCacheLock& Lock() const;
    bool IsOwn() const { return m_own != nullptr; }
    // The caller's session, or null when the session is the operation's own.
    CRepositoryCacheCommitSession* Callers() const { return IsOwn() ? nullptr : m_pSession; }
    // Commits the operation's own session (true when that worked); a
    // caller's session is left for the caller to commit: true.
    bool CommitIfOwn(CSCMUserSession* userSession = nullptr) const;

private:
    std::unique_ptr<CRepositoryCacheCommitSession> m_own;  // null with a caller's session
    CRepositoryCacheCommitSession* m_pSession;             // the session used
};

// Puts snapshot back to its first body byte, so the records written into
// it read themselves back in the order they were written.
void RewindSnapshot(CKRReqBuffer& snapshot);

// Runs change and returns its status; when it throws, undo runs and the
// exception goes on to the operation's catch-all, so a snapshot taken
// before change is put back after an exception as after a failed write.
int RunUndoingOnException(const std::function<int()>& change, const std::function<void()>& undo);

// Makes change to the branch list of cache and writes the list: 0, or 12
// when the write fails; a failed write or an exception runs undo first.
int ChangeBranchList(CRepositoryCache& cache, const std::function<void()>& change, const std::function<void()>& undo);

// Finishes writes (repodb/RepositoryObjWriteScope.h) and returns status,
// or 12 when status is 0 and what the scope held could not all be written.
int FinishWrites(CRepositoryObjWriteScope& writes, int status);

// True when name can name a new file or repository: one plain path
// component (see the header comment).
bool IsValidNewItemName(const CKRString& name);

// The comment of a history event: comment cut after 4096 characters.
CKRString EventComment(const CKRString& comment);
// The date an operation records: *date when given and set, else now.
CVKDateTime OperationDate(const CVKDateTime* date);
// Gives event the changelist of session (none without one).
void ApplySessionChangelist(CSCMEvent& event, const CRepositoryCacheCommitSession* session);
// Retrieved text of manager keeps its keywords collapsed (what an
// operation does instead of CRepositoryCache::SetExpandKeyWordsInfo).
void SwitchOffKeyWordExpansion(CSCMArchiveObjMgr& manager);

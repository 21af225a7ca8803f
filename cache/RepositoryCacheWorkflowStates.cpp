// The workflow-state operations of the repository cache: the checks of a
// state change against a workflow's transitions, and the change of the
// state of one file version or of the files of a repository tree.
//
// Choices made here:
// - UpdateFileState checks against the repository's own workflow, read by
//   the id in force from the mainline's "SCMWKFLW.SDB" (0xFFFFFFFB: the
//   table's default workflow); an id the table does not hold gives 237 as
//   no workflow at all does.
// - The repository form checks every file (and sub-repository) against
//   the workflow of the repository named; a file already in the new state
//   passes the check, as the pass leaves it alone (a workflow seldom allows
//   a state to follow itself, and one such file refused the whole pass).
#include "RepositoryCacheFileChanges.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryObjWriteScope.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"

#include "AdvDynamicArray.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMState.h"
#include "SCMWorkflow.h"

namespace
{
// Also used by SetRepositoryFilesState, which opens a frame of its own for the locks it takes
// again.
inline constexpr char UpdateFileState_cszErrorText[] = "Unable to update file state because ";
constexpr int kNoWorkflow = 237;
constexpr int kNotAllowed = 5;

// Both 0 and 0xFFFFFFFF stand for no workflow. The default id 0xFFFFFFFB is not among them and
// goes on to the table lookup.
bool IsNoWorkflow(unsigned int id)
{
    return id == 0 || id == 0xFFFFFFFF;
}

// The workflow id from the mainline's table into workflow; false when the
// table cannot be read or holds no such workflow.
bool ReadWorkflow(CRepositoryCache& cache, unsigned int id, CSCMWorkflow& workflow)
{
    // One call reads both lists, so the states are fetched although only the workflows are looked
    // at.
    CSCMStateList states;
    CSCMWorkflowList workflows;
    if (!cache.m_database.ReadStateAndWorkflowLists(states, workflows))
        return false;
    const CSCMWorkflow* found = workflows.FindWorkflowWithID(id);
    if (found == nullptr)
        return false;
    // found points into the local list, which ends with this function, so the caller gets a copy.
    workflow.CopyFrom(*found);
    return true;
}

CKRString PathOf(const CRepositoryObj& repository)
{
    CKRString path;
    repository.BuildRepositoryPathString(path, false);
    return path;
}
}  // namespace

// ---- checks -------------------------------------------------------------------------------------

uint8_t CRepositoryCache::CheckPermissionForStateChange(const CRepositoryFile* file, const CKRString& version,
                                                        unsigned int newState, const CSCMWorkflow& workflow) const
{
    if (file == nullptr)
        return cachestatus::kInvalidParameter;
    bool allowed = false;
    // A pair of states the table has no value for gives kInvalidParameter, while a pair it knows
    // but does not allow gives kNotAllowed.
    if (!workflow.m_transitions.GetGridKnotValue(file->GetFileState(version), newState, allowed))
        return cachestatus::kInvalidParameter;
    return allowed ? cachestatus::kOK : kNotAllowed;
}

uint8_t CRepositoryCache::CheckPermissionForStateChange(const CRepositoryObj* repository, unsigned int newState,
                                                        bool recursive, CSCMUserSession* session,
                                                        CSCMWorkflow& workflow, short& passed) const
{
    const uint8_t status = CheckNormalPermissionForStateChange(repository, newState, recursive, session, workflow);
    // passed is written only on success and keeps the caller's value otherwise. The repository
    // pass stores it as m_nValue in its events.
    if (status == cachestatus::kOK)
        passed = 1;
    return status;
}

// Changes nothing and stops at the first refusal. Since it goes through the same tree as the later
// pass, a transition that is not allowed deep down refuses the operation before the first file is
// changed.
uint8_t CRepositoryCache::CheckNormalPermissionForStateChange(const CRepositoryObj* repository,
                                                              unsigned int newState, bool recursive,
                                                              CSCMUserSession* session, CSCMWorkflow& workflow) const
{
    if (repository == nullptr || session == nullptr)
        return cachestatus::kInvalidParameter;
    // Tested again for each repository in the tree, so a sub-repository without a workflow refuses
    // a recursive change, even though the files are checked against the workflow passed in.
    if (IsNoWorkflow(repository->GetWorkflowID()))
        return kNoWorkflow;
    for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        // Only a file that exists is skipped here. A null entry goes on to the check below, which
        // answers kInvalidParameter.
        if (file != nullptr && file->GetFileState(CKRString()) == newState)
            continue;
        // The status itself is the condition, which works because kOK is 0.
        if (const uint8_t status = CheckPermissionForStateChange(file, CKRString(), newState, workflow))
            return status;
    }
    // recursive is part of the loop condition, so without it no sub-repository is looked at.
    for (unsigned int i = 1; recursive && i <= repository->m_subRepositories.GetCount(); ++i)
        if (const uint8_t status = CheckNormalPermissionForStateChange(
                repository->m_subRepositories.FetchRepositoryObjAt(i), newState, true, session, workflow))
            return status;
    return cachestatus::kOK;
}

// ---- state changes ------------------------------------------------------------------------------

namespace
{
// The file form of UpdateFileState on file (a share's base already).
int ChangeFileState(CRepositoryCache& cache, CRepositoryCacheLock& lock, const CCacheOperationFrame& frame,
                    CRepositoryFile& file, uint32_t branchID, const CKRString& version, unsigned int newState,
                    const CKRString& comment, const CKRString& user, CSCMUserSession* session)
{
    // Nothing to do counts as success: no workflow is read, no write lock taken and no event
    // written.
    if (file.GetFileState(version) == newState)
        return cachestatus::kOK;
    if (session == nullptr || file.m_pParent == nullptr)
        return cachestatus::kDatabaseError;
    // A file has no workflow of its own; the repository it lies in decides. For a share that is
    // the repository of its base.
    const unsigned int workflowID = file.m_pParent->GetWorkflowID();
    CSCMWorkflow workflow;
    // The id is tested first, so the table is not read when there is no workflow to look for.
    if (IsNoWorkflow(workflowID) || !ReadWorkflow(cache, workflowID, workflow))
        return kNoWorkflow;
    // 0xFFFFFFFF asks for the workflow's start state. It is replaced before the check, which needs
    // a state the transitions know.
    if (newState == 0xFFFFFFFF)
        newState = workflow.m_nStartStateID;
    if (const uint8_t refused = cache.CheckPermissionForStateChange(&file, version, newState, workflow))
        return refused;
    // Only a change that has passed all checks asks for the write lock; up to here the intention
    // lock is enough.
    if (!lock.GetBranchWriteLock(branchID))
        return frame.LockRefused(lock);
    CSCMEventStateChanged event;
    event.m_date = OperationDate(nullptr);
    event.m_author = user;
    event.m_comment = EventComment(comment);
    event.m_nNewStateID = newState;
    event.m_nValue = 1;
    // An empty version means the current one. It is resolved here so that the event names a
    // definite version and the change below hits the same one.
    event.m_version = version.IsEmpty() ? file.m_currentVersion : version;
    // Has to be read before SetFileState, or the event would show the new state as the old one.
    event.m_nOldStateID = file.GetFileState(event.m_version);
    // Taken before the change and used twice: by WriteOrRestore when the write fails, and by the
    // undo lambda when something throws.
    CKRReqBuffer snapshot;
    file.WriteMembersToReqBuffer(snapshot);
    return RunUndoingOnException(
        [&]() -> int {
            file.SetFileState(newState, event.m_version);
            if (!filechanges::WriteOrRestore(cache, file, snapshot))
                return cachestatus::kDatabaseError;
            // The shares follow once the base is written. If they fail, the base keeps its new
            // state, the time stamp and the event are still written, and the failure is returned
            // at the end.
            const int status = filechanges::UpdateSharesOfBase(cache, file, branchID);
            cache.UpdateCacheTimeStamp(branchID);
            cache.m_database.WriteSCMEventInfo(file, event);
            return status;
        },
        [&]() {
            RewindSnapshot(snapshot);
            file.ReadMembersFromReqBuffer(snapshot);
        });
}
}  // namespace

uint8_t CRepositoryCache::UpdateFileState(const CKRString& path, unsigned int branchID, const CKRString& version,
                                          unsigned int newState, const CKRString& comment, bool recursive,
                                          const CKRString& user, bool, CSCMTriggerList*, CSCMUserSession* session)
{
    const CCacheOperationFrame frame(*this, UpdateFileState_cszErrorText, "CRepositoryCache::UpdateFileState");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The object files and the histories it writes go in one write.
        CRepositoryObjWriteScope writes(lock);
        // The lambda is called on the spot by the trailing parentheses, so FinishWrites receives
        // the finished status together with the collected writes. Every return inside therefore
        // passes through FinishWrites.
        return FinishWrites(writes, [&]() -> int {
            if (!lock.GetBranchIntentionToWriteLock(branchID))
                return frame.LockRefused(lock);
            if (const int refused = filechanges::BranchRefusal(*this, branchID, cachestatus::kInvalidBranch))
                return refused;
            if (FindRepositoryFile(path, branchID) != nullptr) {
                // The first lookup only decides that the path names a file. The change itself is
                // made on the target, which for a share is its base.
                CRepositoryFile* file = filechanges::ChangeTarget(*this, path, branchID);
                if (file == nullptr || file->m_bMarkedForDeletion)
                    return cachestatus::kNotFound;
                return ChangeFileState(*this, lock, frame, *file, branchID, version, newState, comment, user, session);
            }
            CRepositoryObj* repository = FindRepositoryObj(path, branchID);
            if (repository == nullptr || repository->m_bMarkedForDeletion)
                return cachestatus::kNotFound;
            if (session == nullptr)
                return cachestatus::kDatabaseError;
            const unsigned int workflowID = repository->GetWorkflowID();
            CSCMWorkflow workflow;
            // A repository without a workflow skips the read and is refused with 237 by the check
            // that follows.
            if (!IsNoWorkflow(workflowID) && !ReadWorkflow(*this, workflowID, workflow))
                return kNoWorkflow;
            short passed = 1;
            // The whole tree is checked before the write lock is taken, because the pass below
            // writes one repository after the other.
            if (const uint8_t refused =
                    CheckPermissionForStateChange(repository, newState, recursive, session, workflow, passed))
                return refused;
            if (!lock.GetBranchWriteLock(branchID))
                return frame.LockRefused(lock);
            // Needed only for the signature: SetRepositoryFilesState does nothing with it but pass
            // it on to itself.
            CAdvDynamicArray unused(4);
            // The pass releases the lock while it works, so repository must not be used after this
            // call.
            return SetRepositoryFilesState(repository, newState, recursive, OperationDate(nullptr), CKRString(),
                                           comment, user, passed, branchID, unused, lock, session);
        }());
    }));
}

namespace
{
// Moves file (not removed, not yet in newState) to newState on its current
// version, queues its event and brings its shares along; shares and a base
// outside repository are written at once. 0 or 12.
int ChangeFileOfRepositoryPass(CRepositoryCache& cache, CRepositoryFile& file, const CRepositoryObj& repository,
                               unsigned int newState, const CVKDateTime& date, const CKRString& stateName,
                               const CKRString& comment, const CKRString& user, short value, uint32_t branchID,
                               CRepositoryCachePendingSCMEventArray& pending)
{
    // Needed only for a share base that lies outside repository, where WriteOrRestore below uses
    // it. Other files rely on the snapshot of the caller.
    CKRReqBuffer snapshot;
    file.WriteMembersToReqBuffer(snapshot);
    auto* event = new CSCMEventStateChanged();
    event->m_date = date;
    event->m_author = user;
    event->m_comment = EventComment(comment);
    event->m_nNewStateID = newState;
    event->m_version = file.m_currentVersion;
    event->m_newStateText = stateName;
    // Read before SetFileState below, while the file still has its old state.
    event->m_nOldStateID = file.GetFileState(CKRString());
    event->m_nValue = value;
    file.SetFileState(newState, CKRString());
    // The array takes the event over; nothing here deletes it. It reaches the database only when
    // the caller writes the array.
    pending.AddPendingSCMEvent(&file, event);
    // A file without shares lies in repository itself and is written along with it by the caller,
    // so nothing is left to do.
    if ((file.m_nFlags & CRepositoryFile::kShareBase) == 0)
        return cachestatus::kOK;
    // The condition picks out the shares that lie in repository, which the caller's write of that
    // repository covers.
    int status = filechanges::UpdateSharesOfBase(cache, file, branchID, nullptr, [&](const CRepositoryFile& share) {
        return share.m_pParent == &repository;
    });
    // A base in another repository is not covered by the caller's write, so it is written here.
    // This runs even when the shares have failed, and its own failure then replaces their status.
    if (file.m_pParent != &repository && !filechanges::WriteOrRestore(cache, file, snapshot))
        status = cachestatus::kDatabaseError;
    return status;
}
}  // namespace

uint8_t CRepositoryCache::SetRepositoryFilesState(CRepositoryObj* repository, unsigned int newState, bool recursive,
                                                  const CVKDateTime& date, const CKRString& stateName,
                                                  const CKRString& comment, const CKRString& user, short value,
                                                  unsigned int branchID, CAdvDynamicArray& array,
                                                  CRepositoryCacheLock& lock, CSCMUserSession* session)
{
    if (repository == nullptr)
        return cachestatus::kOK;
    // Holds the file list as it was before the pass, for the case that the repository cannot be
    // written.
    CKRReqBuffer snapshot;
    repository->m_files.WriteToReqBuffer(snapshot);
    int status = cachestatus::kOK;
    {
        CRepositoryCachePendingSCMEventArray pending;
        const unsigned int count = repository->m_files.GetCount();
        for (unsigned int i = 1; i <= count && status == cachestatus::kOK; ++i) {
            CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
            // A share stands for its base. If two shares of one base lie in this repository, the
            // first moves the base to the new state, and the second finds it there and is skipped,
            // so only one event arises.
            if (file != nullptr && (file->m_nFlags & CRepositoryFile::kShare) != 0)
                file = FindSharedFileBaseObjInCache(*file);
            if (file == nullptr || file->m_bMarkedForDeletion || file->GetFileState(CKRString()) == newState)
                continue;
            status = ChangeFileOfRepositoryPass(*this, *file, *repository, newState, date, stateName, comment, user,
                                                value, branchID, pending);
        }
        // Also runs when the loop has stopped on an error. The files changed up to then are
        // written and get their events, and the error stays the result.
        if (m_database.WriteRepositoryObj(*repository, false, false)) {
            UpdateCacheTimeStamp(branchID);
            // The events follow only after the repository is written, so the history shows no
            // change that was not stored.
            if (!m_database.WriteSCMEventInfoArray(pending))
                status = cachestatus::kDatabaseError;
        } else {
            RewindSnapshot(snapshot);
            repository->m_files.ReadFromReqBuffer(snapshot);
            // Reading the list back from the snapshot renews its files, so their links to the
            // parent have to be set again.
            repository->UpdateChildrensParentPointers(repository->m_pParent);
            status = cachestatus::kDatabaseError;
        }
    }
    // The path has to be built before the locks go, as it is the only means of finding the
    // repository again.
    const CKRString path = PathOf(*repository);
    lock.ReleaseLocks();
    if (status != cachestatus::kOK || !recursive)
        return static_cast<uint8_t>(status);
    const CCacheOperationFrame frame(*this, UpdateFileState_cszErrorText, "CRepositoryCache::UpdateFileState");
    // The lock is taken again before the lookup, since the tree may be read only under it.
    if (!lock.GetBranchWriteLock(branchID))
        return static_cast<uint8_t>(frame.LockRefused(lock));
    // repository is looked up afresh because the old pointer may no longer hold. If it is gone by
    // now, the loop does not start and the result is kOK.
    repository = FindRepositoryObj(path, branchID);
    for (unsigned int i = 1; repository != nullptr && i <= repository->m_subRepositories.GetCount(); ++i) {
        // Each call writes its own repository and releases the locks before it returns. A null
        // entry answers kOK at once.
        status = SetRepositoryFilesState(repository->m_subRepositories.FetchRepositoryObjAt(i), newState, true, date,
                                         stateName, comment, user, value, branchID, array, lock, session);
        // Ends the walk with the first failure; nothing here takes back the repositories already
        // done.
        if (status != cachestatus::kOK)
            break;
        // The recursive call came back without the lock, so it is taken again and the repository
        // found again before the next position is read.
        if (!lock.GetBranchWriteLock(branchID))
            return static_cast<uint8_t>(frame.LockRefused(lock));
        repository = FindRepositoryObj(path, branchID);
    }
    return static_cast<uint8_t>(status);
}

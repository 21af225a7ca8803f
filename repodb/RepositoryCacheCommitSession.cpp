/*
 * Gathers the changes of one operation on the repository cache and applies them together, or drops
 * them. Callers queue object writes, events, archive work and objects to destroy, and then commit
 * or abort. A commit runs the archive session first, then writes object files and events within
 * one write scope, and notes the changelist there. Only when that has succeeded are repositories
 * destroyed and archived files deleted. When the archive session or an object write fails, the
 * queued repositories are read back, deepest first, so that the cache matches the disk again.
 */
#include "RepositoryCacheCommitSession.h"

#include "RepositoryCache.h"
#include "RepositoryObjWriteScope.h"

#include "KRLogFront.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMChangelist.h"
#include "SCMArchiveObjMgr.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMEvent.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// The lists store bare pointers as their items, so the fetch copies a pointer into item. An index
// out of range and a stored null both come back as null, and callers skip them.
template <class T>
T* PointerAt(const LList& list, unsigned int index)
{
    T* item = nullptr;
    return list.FetchItemAt(index, &item) ? item : nullptr;
}

// Compares addresses, not contents: two objects for the same folder would count as different.
template <class T>
bool Contains(const LList& list, const T* item)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (PointerAt<T>(list, i) == item)
            return true;
    return false;
}

// Takes the address of the pointer because the list copies the pointer itself; the object is
// neither copied nor owned by the list.
template <class T>
void Append(LList& list, T* item)
{
    list.InsertItemsAt(1, LArray::kLastIndex, &item);
}

// Counts the parents above a repository: the root has depth 0, a folder two levels below it has 2.
unsigned int DepthOf(const CRepositoryObj& repository)
{
    unsigned int depth = 0;
    for (const CRepositoryObj* node = repository.m_pParent; node != nullptr; node = node->m_pParent)
        ++depth;
    return depth;
}

// Reads the objects back, each from its savepoint when its flag says so,
// deepest first: reading a repository back drops (and deletes) the
// sub-repositories its file does not list, such as ones new in this
// session, so every object below it must have been read back before.
void RollBackDeepestFirst(CRepositoryDatabase& database, std::vector<std::pair<CRepositoryObj*, bool>> objects)
{
    // All depths are worked out before the first rollback, because a rollback can delete
    // repositories and the parent chain must still be whole when it is walked.
    std::vector<std::pair<unsigned int, size_t>> order;
    for (size_t i = 0; i < objects.size(); ++i)
        order.emplace_back(DepthOf(*objects[i].first), i);
    // Depths 0, 2, 1 are handled as objects 1, 2, 0. Objects of equal depth keep the order in
    // which they were passed in.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& entry : order)
        database.RollbackRepositoryObj(*objects[entry.second].first, objects[entry.second].second);
}
}  // namespace

// The total counts sub-repositories, deleted ones included: 3 present and 2 deleted give 5. The
// file counts are fetched only because the call returns them too. Without a repository the total
// stays unset.
CRepositoryCacheRemoveRepoCallbackContext::CRepositoryCacheRemoveRepoCallbackContext(CSCMUserSession* session,
                                                                                     const CRepositoryObj* repository)
    : m_pSession(session)
{
    if (repository == nullptr)
        return;
    unsigned int files = 0, deletedFiles = 0, subs = 0, deletedSubs = 0;
    repository->GetSummaryCounts(true, files, deletedFiles, subs, deletedSubs, true);
    m_nTotal = subs + deletedSubs;
    m_bTotalSet = true;
}

void CRepositoryCache::RemoveRepoCallbackFunction(void*) {}

CRepositoryCacheCommitSession::CRepositoryCacheCommitSession(const CKRString& sessionName, CRepositoryCache* cache)
    : m_sessionName(sessionName), m_pCache(cache), m_lock(cache)
{
}

// Frees what is still queued but neither applies it nor reads any object back; whoever gives up a
// session with changed objects has to call AbortPendingChanges before this. The locks go last,
// after the queued files have been deleted.
CRepositoryCacheCommitSession::~CRepositoryCacheCommitSession()
{
    delete m_pArchiveCommitSession;
    delete m_pArchiveDeleteSession;
    delete m_pPendingEvents;
    DeletePendingFiles();
    m_lock.ReleaseLocks();
}

// ---- queueing -----------------------------------------------------------------------------

void CRepositoryCacheCommitSession::AddPendingDBWrite(CRepositoryObj* repository)
{
    // A repository is queued once however often it changes, so it is written once, with the state
    // it has at the commit.
    if (repository == nullptr || Contains(m_pendingWrites, repository))
        return;
    Append(m_pendingWrites, repository);
}

// A file is stored through its parent, so the parent is what gets queued; two changed files of one
// folder lead to one write.
void CRepositoryCacheCommitSession::AddPendingDBWrite(CRepositoryFile* file)
{
    if (file != nullptr)
        AddPendingDBWrite(file->m_pParent);
}

// Indexes count from 1. Zero and negative values are answered before the cast, which would turn -1
// into a huge unsigned index.
CRepositoryObj* CRepositoryCacheCommitSession::GetPendingDBWriteByIndex(int index) const
{
    return index < 1 ? nullptr : PointerAt<CRepositoryObj>(m_pendingWrites, static_cast<unsigned int>(index));
}

// The session deletes the file at commit, abort or destruction. Unlike the pending writes, this
// list is not checked for repeats, so a file must be queued only once or it would be deleted
// twice.
void CRepositoryCacheCommitSession::AddPendingObjectDestruct(CRepositoryFile* file)
{
    if (file != nullptr)
        Append(m_pendingFileDestructs, file);
}

// The repository is deleted only by a commit that succeeds; a failed or aborted session just
// forgets the pointer. It must be queued only once.
void CRepositoryCacheCommitSession::AddPendingObjectDestruct(CRepositoryObj* repository)
{
    if (repository != nullptr)
        Append(m_pendingRepoDestructs, repository);
}

// Has to be called before events are queued: they are stamped on being added, and those already in
// the array are not stamped again.
void CRepositoryCacheCommitSession::SetChangelist(uint32_t changelistID, const CKRString& changelistName)
{
    m_nChangelistID = changelistID;
    m_changelistName = changelistName;
}

void CRepositoryCacheCommitSession::ApplyChangelistTo(CSCMEvent& event) const
{
    event.m_nChangelistID = m_nChangelistID;
    event.m_changelistName = m_changelistName;
}

// The caller keeps its event. The clone is a plain pointer, so the call goes to the overload that
// stamps it and queues it.
void CRepositoryCacheCommitSession::AddPendingSCMEvent(const CRepositoryObj* repository, const CSCMEvent& event)
{
    if (CSCMEvent* copy = event.Clone())
        AddPendingSCMEvent(repository, copy);
}

void CRepositoryCacheCommitSession::AddPendingSCMEvent(const CRepositoryFile* file, const CSCMEvent& event)
{
    if (CSCMEvent* copy = event.Clone())
        AddPendingSCMEvent(file, copy);
}

// Queues the event itself, without a copy, and writes the session's changelist into it, replacing
// what the caller had set there.
void CRepositoryCacheCommitSession::AddPendingSCMEvent(const CRepositoryObj* repository, CSCMEvent* event)
{
    if (event == nullptr)
        return;
    ApplyChangelistTo(*event);
    GetPendingSCMEventArray()->AddPendingSCMEvent(repository, event);
}

void CRepositoryCacheCommitSession::AddPendingSCMEvent(const CRepositoryFile* file, CSCMEvent* event)
{
    if (event == nullptr)
        return;
    ApplyChangelistTo(*event);
    GetPendingSCMEventArray()->AddPendingSCMEvent(file, event);
}

// This entry carries a repository and a name but no event, so there is nothing to stamp with the
// changelist.
void CRepositoryCacheCommitSession::AddPendingRemoveSCMEventsForDestroyedRepoOrFile(const CRepositoryObj* repository,
                                                                                   const CKRString& name)
{
    GetPendingSCMEventArray()->AddPendingEntry(new CRepositoryCachePendingSCMEvent(repository, name));
}

void CRepositoryCacheCommitSession::AddPendingShadowNotification(int, const CKRString&, uint32_t, uint32_t,
                                                                 const CKRString&)
{
}

// Made on first use; a commit takes a null array to mean that there are no events to write.
CRepositoryCachePendingSCMEventArray* CRepositoryCacheCommitSession::GetPendingSCMEventArray()
{
    if (m_pPendingEvents == nullptr)
        m_pPendingEvents = new CRepositoryCachePendingSCMEventArray;
    return m_pPendingEvents;
}

CSCMArchiveObjMgrCommitSession* CRepositoryCacheCommitSession::GetPendingArchiveCommitSession()
{
    if (m_pArchiveCommitSession == nullptr)
        m_pArchiveCommitSession = new CSCMArchiveObjMgrCommitSession(m_sessionName);
    return m_pArchiveCommitSession;
}

// Deletions have a session of their own so that a commit can run them last, after the object files
// are written.
CSCMArchiveObjMgrCommitSession* CRepositoryCacheCommitSession::GetPendingArchiveCommitSessionForDeletes()
{
    if (m_pArchiveDeleteSession == nullptr)
        m_pArchiveDeleteSession = new CSCMArchiveObjMgrCommitSession(m_sessionName);
    return m_pArchiveDeleteSession;
}

// ---- the commit ---------------------------------------------------------------------------

bool CRepositoryCacheCommitSession::CommitArchiveSession(CSCMArchiveObjMgrCommitSession*& session)
{
    int result = 0;
    {
        // The inner block ends the manager before the session it worked on is deleted.
        CSCMArchiveObjMgr manager(m_pCache->m_databaseDirectory, m_pCache->m_applicationDirectory, false, false);
        result = manager.commitSession(session);
    }
    delete session;
    // The parameter refers to the member itself. Clearing it keeps AbortPendingChanges, called
    // below on failure, from aborting and deleting the same session a second time.
    session = nullptr;
    if (result == 0)
        return true;
    AbortPendingChanges();
    return false;
}

bool CRepositoryCacheCommitSession::WritePendingObjects(std::vector<uint32_t>& touchedBranches)
{
    CRepositoryDatabase& database = m_pCache->m_database;
    const unsigned int count = m_pendingWrites.GetCount();
    unsigned int failed = 0;
    // Stops at the first failure; failed then holds the 1-based place of that object, and 0 means
    // that all were written.
    for (unsigned int i = 1; i <= count && failed == 0; ++i) {
        CRepositoryObj* repository = PointerAt<CRepositoryObj>(m_pendingWrites, i);
        if (repository == nullptr)
            continue;
        // The branch is noted before the write, so its time stamp is renewed even if the write
        // fails and the object is read back.
        if (std::find(touchedBranches.begin(), touchedBranches.end(), repository->m_nBranchID) ==
            touchedBranches.end())
            touchedBranches.push_back(repository->m_nBranchID);
        if (!database.WriteRepositoryObj(*repository, false, false))
            failed = i;
    }
    if (failed != 0) {
        // The cache goes back to what the disk holds: the objects already
        // written come back from their savepoints, the rest are read again.
        std::vector<std::pair<CRepositoryObj*, bool>> objects;
        // If the third of five writes fails, objects 1 and 2 come back from their savepoints, and
        // 3, 4 and 5 are read again without one.
        for (unsigned int i = 1; i <= count; ++i)
            if (CRepositoryObj* repository = PointerAt<CRepositoryObj>(m_pendingWrites, i))
                objects.emplace_back(repository, i < failed);
        RollBackDeepestFirst(database, objects);
    }
    // The queue is emptied on success and on failure alike. The count comes first in
    // RemoveItemsAt, the start index second.
    m_pendingWrites.RemoveItemsAt(count, 1);
    return failed == 0;
}

// Runs only after the session's writes have succeeded, since deleting the objects cannot be undone
// from the cache.
void CRepositoryCacheCommitSession::DestroyPendingRepositories(CSCMUserSession* session)
{
    const unsigned int count = m_pendingRepoDestructs.GetCount();
    for (unsigned int i = 1; i <= count; ++i) {
        CRepositoryObj* repository = PointerAt<CRepositoryObj>(m_pendingRepoDestructs, i);
        if (repository == nullptr)
            continue;
        // A repository without a parent has no list to leave and is not removed from the database
        // here; it is only deleted from memory.
        if (CRepositoryObj* parent = repository->m_pParent) {
            CRepositoryObjList& siblings = parent->m_subRepositories;
            // The repository leaves its parent's list before the parent is written, otherwise the
            // parent's file would still name it.
            for (unsigned int s = 1; s <= siblings.GetCount(); ++s) {
                if (siblings.FetchRepositoryObjAt(s) == repository) {
                    siblings.RemoveItemsAt(1, s);
                    break;
                }
            }
            m_pCache->m_database.WriteRepositoryObj(*parent, false, false);
            m_pCache->SyncDefaultBranchWithDestroyedBranch(*repository);
            // The progress context exists for the callback; the callback
            // itself reports nothing here.
            const bool withProgress = session != nullptr && count == 1;
            const CRepositoryCacheRemoveRepoCallbackContext context(session, withProgress ? repository : nullptr);
            m_pCache->m_database.RemoveRepositoryObj(*repository, true,
                                                     withProgress ? &CRepositoryCache::RemoveRepoCallbackFunction
                                                                  : nullptr);
        }
        // Comes last, because the branch sync and the database removal above still read the
        // object.
        delete repository;
    }
    m_pendingRepoDestructs.RemoveItemsAt(count, 1);
}

// Called from commit, abort and the destructor. Emptying the list makes a second call harmless,
// and a null entry is harmless to delete.
void CRepositoryCacheCommitSession::DeletePendingFiles()
{
    const unsigned int count = m_pendingFileDestructs.GetCount();
    for (unsigned int i = 1; i <= count; ++i)
        delete PointerAt<CRepositoryFile>(m_pendingFileDestructs, i);
    m_pendingFileDestructs.RemoveItemsAt(count, 1);
}

bool CRepositoryCacheCommitSession::NoteChangelistCommit()
{
    using EChangelistCommit = CRepositoryDatabase::EChangelistCommit;
    // The pending list is read and its new image staged here, and written
    // with the session's changes: a change of the changelists (under the
    // cache write lock) must not come in between, nor another session's
    // move. A session whose operations took their locks holds both already.
    if (!m_lock.GetCacheReadLock() || !m_lock.GetDbWriterLock()) {
        m_pCache->LogMessage(2, CKRString("CRepositoryCacheCommitSession::CommitPendingChanges - "),
                             CKRString("the changelist could not be committed with its changes: the locks were "
                                       "refused."),
                             0);
        return false;
    }
    // A changelist that is not pending counts as success, as there is nothing to move. One that
    // was committed already is refused, which makes the caller abandon the writes noted so far.
    const EChangelistCommit noted = m_pCache->m_database.NoteChangelistCommit(m_nChangelistID);
    if (noted == EChangelistCommit::eNoted || noted == EChangelistCommit::eNotPending)
        return true;
    m_pCache->LogMessage(2, CKRString("CRepositoryCacheCommitSession::CommitPendingChanges - "),
                         CKRString(noted == EChangelistCommit::eCommittedAlready
                                       ? "the changelist was committed already: its changes are not committed again."
                                       : "the changelist could not be committed with its changes."),
                         0);
    return false;
}

bool CRepositoryCacheCommitSession::CommitPendingChanges(CSCMUserSession* session)
{
    bool ok = true;
    std::vector<uint32_t> touchedBranches;
    // The archives go first, while no object file has been written. If this fails,
    // CommitArchiveSession has already aborted the session, and the steps below only clear what is
    // left.
    if (m_pArchiveCommitSession != nullptr)
        ok = CommitArchiveSession(m_pArchiveCommitSession);
    {
        // The object files and the events that name their changes are
        // written together, folder by folder (RepositoryObjWriteScope.h):
        // after a crash no history names a change its object file lacks,
        // and none that an object file holds is missing. Under the write
        // scope of a longer operation they join that one.
        CRepositoryObjWriteScope writes(m_lock);
        // After a failed archive commit the objects have been read back but are still queued, so
        // the queue is emptied without writing.
        if (ok)
            ok = WritePendingObjects(touchedBranches);
        else
            m_pendingWrites.RemoveItemsAt(m_pendingWrites.GetCount(), 1);
        // The events are written only if the objects were, but the array is freed in either case,
        // so they cannot be written by a later commit.
        if (m_pPendingEvents != nullptr) {
            if (ok && !m_pCache->m_database.WriteSCMEventInfoArray(*m_pPendingEvents)) {
                m_pCache->LogMessage(2, CKRString("CRepositoryCacheCommitSession::CommitPendingChanges - "),
                                     CKRString("the events could not all be written."), 0);
                // What is noted and not yet written goes with them.
                if (CRepositoryObjWriteScope* scope = CRepositoryObjWriteScope::For(m_pCache->m_database))
                    scope->Abandon();
                ok = false;
            }
            delete m_pPendingEvents;
            m_pPendingEvents = nullptr;
        }
        // Comes after the objects and events so that a changelist is not noted for changes that
        // have failed. Abandon drops the noted writes when it is refused.
        if (ok && m_nChangelistID != kNoChangelist && !NoteChangelistCommit()) {
            if (CRepositoryObjWriteScope* scope = CRepositoryObjWriteScope::For(m_pCache->m_database))
                scope->Abandon();
            ok = false;
        }
        // Called after a failure too. Its own failure turns the commit into a failed one, so
        // nothing is destroyed below.
        if (!writes.Finish())
            ok = false;
    }
    // A failed object write leaves the overrides as stored (an aborted
    // archive commit has read them again already).
    if (m_pPendingSecurityOverrides != nullptr) {
        // The overrides are used through a borrowed pointer, which is cleared here and not
        // deleted.
        if (ok)
            m_pCache->m_database.WriteSecurityOverrides(*m_pPendingSecurityOverrides);
        else
            m_pCache->m_database.ReadSecurityOverrides(*m_pPendingSecurityOverrides, 0);
        m_pPendingSecurityOverrides = nullptr;
    }
    if (ok) {
        DestroyPendingRepositories(session);
        // The queued lines are logged only now, so the log does not report changes that were never
        // made.
        for (unsigned int i = 1; i <= m_pendingLogLines.GetCount(); ++i)
            LogMessage(5, m_pendingLogLines.GetStringAt(i)->GetSafeStringPtr(), 0, nullptr, nullptr);
        m_pendingLogLines.EmptyListAndDeleteContents();
        // Archived files go only once no object file that is to be
        // written still names them: a longer operation's write scope, which
        // holds this session's writes, is written first.
        if (m_pArchiveDeleteSession != nullptr) {
            CRepositoryObjWriteScope* scope = CRepositoryObjWriteScope::For(m_pCache->m_database);
            // Without an active scope there is nothing left to flush. If the flush fails, the
            // deletions are not run, since a stored object file may still name the archives.
            ok = scope == nullptr || scope->Flush();
        }
        if (ok && m_pArchiveDeleteSession != nullptr)
            ok = CommitArchiveSession(m_pArchiveDeleteSession);
    }
    // Already empty after a success; after a failure this forgets the repositories without
    // deleting them, and they stay in the cache.
    m_pendingRepoDestructs.RemoveItemsAt(m_pendingRepoDestructs.GetCount(), 1);
    DeletePendingFiles();
    // Done whatever the result, because a failed write has also changed the cached objects by
    // reading them back. The list is empty if the archive commit failed.
    for (uint32_t branch : touchedBranches)
        m_pCache->UpdateCacheTimeStamp(branch);
    return ok;
}

// Brings the queued repositories back to their stored state and drops the archive sessions, the
// log lines and the queued destructions. CommitArchiveSession also calls it, in the middle of a
// commit.
bool CRepositoryCacheCommitSession::AbortPendingChanges()
{
    CRepositoryDatabase& database = m_pCache->m_database;
    std::vector<std::pair<CRepositoryObj*, bool>> objects;
    // The unsigned index stops at 0 and does not wrap, and an empty queue skips the loop. The flag
    // is false because these objects are to be read from their files and not from a savepoint.
    for (unsigned int i = m_pendingWrites.GetCount(); i >= 1; --i)
        if (CRepositoryObj* repository = PointerAt<CRepositoryObj>(m_pendingWrites, i))
            objects.emplace_back(repository, false);
    RollBackDeepestFirst(database, objects);
    // Walks over the addresses of the two members so that each can be cleared. A session that
    // CommitArchiveSession has just deleted is null by now and is skipped.
    for (CSCMArchiveObjMgrCommitSession** session : {&m_pArchiveCommitSession, &m_pArchiveDeleteSession}) {
        if (*session == nullptr)
            continue;
        {
            CSCMArchiveObjMgr manager(m_pCache->m_databaseDirectory, m_pCache->m_applicationDirectory, false, false);
            manager.abortSession(*session);
        }
        delete *session;
        *session = nullptr;
    }
    if (m_pPendingSecurityOverrides != nullptr) {
        // Read again because the overrides in memory may hold changes that were never written.
        database.ReadSecurityOverrides(*m_pPendingSecurityOverrides, 0);
        m_pPendingSecurityOverrides = nullptr;
    }
    m_pendingRepoDestructs.RemoveItemsAt(m_pendingRepoDestructs.GetCount(), 1);
    m_pendingLogLines.EmptyListAndDeleteContents();
    DeletePendingFiles();
    return true;
}

// CRepositoryCacheCommitSession: everything one repository cache operation
// changes, written in one place. The operation (subsystem 11) builds one on
// its stack with a name and the cache, takes its locks through the
// session's lock, changes the cache in memory and queues what that means on
// disk (repository objects to write, events to append or remove, objects to
// destroy, log lines), stages archive changes in the session's archive
// commit sessions, and ends with CommitPendingChanges or, after an error,
// AbortPendingChanges. Destroying the session releases its locks.
//
// The commit order: the archive changes, the repository object files, the
// events, the security overrides, the destroyed repositories, the log
// lines and the archive deletions; a failed archive commit or object write
// undoes what it can (objects already written come back from their
// savepoints, the others are read again, so the cache agrees with the
// disk) and nothing after it is done.
//
// Choices made here:
// - The queued file objects (already out of the tree and owned here) are
//   deleted by the destructor when neither a commit nor an abort did.
// - The object files and the events are written together through a write
//   scope (RepositoryObjWriteScope.h), folder by folder, each folder
//   all-or-nothing across a crash. A failed event write is logged (level
//   2) and fails the commit: what was not written yet is not written, and
//   the queued objects are read back from their files.
// - A failed object write reads the pending security overrides back from
//   their file instead of writing them, so a failed commit changes none.
// - Queued objects are read back deepest first: reading a repository back
//   drops the sub-repositories its file does not list (new ones of the
//   session), which must not be read back after they are gone.
// - Every event queued through the session takes the session's changelist
//   id and name (none and empty until the caller sets them), so an
//   operation run under a caller's changelist records that changelist.
#pragma once

#include "RepositoryCacheLock.h"

#include "KRString.h"
#include "KRStringList.h"
#include "VKGrowList.h"

#include <cstdint>
#include <vector>

class CBaseRepositorySecurity;
class CRepositoryCache;
class CRepositoryCachePendingSCMEventArray;
class CRepositoryFile;
class CRepositoryObj;
class CSCMArchiveObjMgrCommitSession;
class CSCMEvent;
class CSCMUserSession;

// What the progress callback of a destroyed repository's removal is given
// to work with: the session and the number of repositories to remove.
class CRepositoryCacheRemoveRepoCallbackContext
{
public:
    // The total counts every sub-repository below repository, removed ones
    // included; with a null repository it stays unset.
    CRepositoryCacheRemoveRepoCallbackContext(CSCMUserSession* session, const CRepositoryObj* repository);
    virtual ~CRepositoryCacheRemoveRepoCallbackContext() = default;

    CSCMUserSession* m_pSession;  // not owned
    bool m_bTotalSet = false;     // the total is known
    uint32_t m_nTotal = 0;        // sub-repositories to remove
    uint32_t m_nCount = 0;        // removed so far
};

class CRepositoryCacheCommitSession
{
public:
    // Empty queues, no archive sessions, a lock bound to cache holding
    // nothing.
    CRepositoryCacheCommitSession(const CKRString& sessionName, CRepositoryCache* cache);
    // Deletes the archive sessions and the pending events without
    // committing or aborting them, and releases the locks.
    virtual ~CRepositoryCacheCommitSession();
    CRepositoryCacheCommitSession(const CRepositoryCacheCommitSession&) = delete;
    CRepositoryCacheCommitSession& operator=(const CRepositoryCacheCommitSession&) = delete;

    // Queues a repository object (the cache keeps owning it) for writing,
    // once; a file queues its parent. Null is ignored.
    void AddPendingDBWrite(CRepositoryObj* repository);
    void AddPendingDBWrite(CRepositoryFile* file);
    // The queued object at a 1-based index; null outside.
    CRepositoryObj* GetPendingDBWriteByIndex(int index) const;
    // Queues a file already taken out of the tree (owned from then on), or
    // a repository still in the tree to destroy at the commit. Null is
    // ignored.
    void AddPendingObjectDestruct(CRepositoryFile* file);
    void AddPendingObjectDestruct(CRepositoryObj* repository);
    // Queues an event to append: a copy of a referenced event, or the
    // given one, owned from then on. Either way the queued event takes the
    // session's changelist id and name.
    void AddPendingSCMEvent(const CRepositoryObj* repository, const CSCMEvent& event);
    void AddPendingSCMEvent(const CRepositoryFile* file, const CSCMEvent& event);
    void AddPendingSCMEvent(const CRepositoryObj* repository, CSCMEvent* event);
    void AddPendingSCMEvent(const CRepositoryFile* file, CSCMEvent* event);
    // Queues the removal of the events of repository, or of its file name.
    void AddPendingRemoveSCMEventsForDestroyedRepoOrFile(const CRepositoryObj* repository, const CKRString& name);
    // Shadow folders are not served here: does nothing.
    void AddPendingShadowNotification(int kind, const CKRString& path, uint32_t mainlineID, uint32_t branchID,
                                      const CKRString& text);

    // Made on first use; owned by the session.
    CRepositoryCachePendingSCMEventArray* GetPendingSCMEventArray();
    CSCMArchiveObjMgrCommitSession* GetPendingArchiveCommitSession();
    CSCMArchiveObjMgrCommitSession* GetPendingArchiveCommitSessionForDeletes();

    // Writes everything queued, in the order above; false when a step
    // failed (what it could was undone).
    bool CommitPendingChanges(CSCMUserSession* session);
    // Undoes what the operation changed: queued objects read again from
    // their files, archive sessions aborted, security overrides read again,
    // queued files deleted. True.
    bool AbortPendingChanges();

    CRepositoryCacheLock& GetLock() { return m_lock; }
    const CKRString& GetSessionName() const { return m_sessionName; }

    // The changelist the session's changes belong to: its record id
    // (kNoChangelist: none) and name. The operations copy them into every
    // event and archive action they make under the session.
    static constexpr uint32_t kNoChangelist = 0xFFFFFFFF;
    // A session with a changelist that the pending list holds commits it
    // with its changes: the commit takes it out of the pending list and
    // appends it to the committed history in the same write as the object
    // files and events (CRepositoryDatabase::NoteChangelistCommit), so no
    // crash leaves the changes standing and the changelist pending. A
    // commit whose changelist was committed already (by another session)
    // fails, writing nothing; one whose id names no pending changelist
    // commits its changes alone. The cache's own list is left to the
    // caller's CRepositoryCache::MarkPendingChangelistAsCommitted, which
    // then finds the changelist committed and takes it out.
    void SetChangelist(uint32_t changelistID, const CKRString& changelistName);
    uint32_t GetChangelistID() const { return m_nChangelistID; }
    const CKRString& GetChangelistName() const { return m_changelistName; }
    // Gives event the session's changelist id and name.
    void ApplyChangelistTo(CSCMEvent& event) const;

    CKRStringList m_pendingLogLines;                         // logged at level 5 after a good commit
    CBaseRepositorySecurity* m_pPendingSecurityOverrides = nullptr;  // the cache's own; set when changed

private:
    // Commits an archive session through a manager on the cache's
    // directories, deletes it and nulls the pointer; false (after
    // AbortPendingChanges) when the commit failed.
    bool CommitArchiveSession(CSCMArchiveObjMgrCommitSession*& session);
    // Notes the move of the session's changelist in the write of its
    // changes (see SetChangelist); false (logged) when the changes must not
    // be committed.
    bool NoteChangelistCommit();
    // Writes the queued objects; on a failure restores every one of them
    // (the written ones from their savepoints). Notes their branches.
    bool WritePendingObjects(std::vector<uint32_t>& touchedBranches);
    // Detaches, removes from disk and deletes the queued repositories.
    void DestroyPendingRepositories(CSCMUserSession* session);
    void DeletePendingFiles();

    CKRString m_sessionName;                                  // handed to the archive sessions
    uint32_t m_nChangelistID = kNoChangelist;                 // changelist of the session's changes
    CKRString m_changelistName;                               // its name; empty for none
    CRepositoryCache* m_pCache;                               // not owned
    CRepositoryCacheLock m_lock;                              // the operation's locks
    CSCMArchiveObjMgrCommitSession* m_pArchiveCommitSession = nullptr;  // owned
    CSCMArchiveObjMgrCommitSession* m_pArchiveDeleteSession = nullptr;  // owned
    CVKGrowList m_pendingWrites;                              // CRepositoryObj*, the cache's
    CVKGrowList m_pendingFileDestructs;                       // CRepositoryFile*, owned
    CVKGrowList m_pendingRepoDestructs;                       // CRepositoryObj*, still in the tree
    CRepositoryCachePendingSCMEventArray* m_pPendingEvents = nullptr;  // owned
};

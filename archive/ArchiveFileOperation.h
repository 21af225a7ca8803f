// The common start of the archive object manager's file operations: the
// database directory check, the archive path of the file (a share followed
// to its base) and the file's archive object lock, which it releases when
// it goes out of scope, provided it took it. A commit a crash ended in the
// file's archive directory is finished first (FinishCrashedCommit); while
// one that cannot be finished (or waits for a cut merge of the directory)
// names the file, the operation does not run.
#pragma once

#include "ArchiveMergeJournal.h"
#include "ArchiveStatus.h"
#include "KRString.h"
#include "SCMArchiveObjMgr.h"
#include "SCMArchiveObjMgrCommitSession.h"

class CArchiveFileOperation
{
public:
    explicit CArchiveFileOperation(CSCMArchiveObjMgr& manager) : m_manager(manager) {}
    ~CArchiveFileOperation() { Release(); }
    CArchiveFileOperation(const CArchiveFileOperation&) = delete;
    CArchiveFileOperation& operator=(const CArchiveFileOperation&) = delete;

    // Checks the database directory (-9005), builds the archive path (its
    // failure returned) and takes the object lock (its failure returned;
    // -9703, the lock held by the caller of a nested operation, is 0 when
    // acceptHeld).
    int Begin(const CKRString& archiveDirectory, const CKRString& fileName, bool acceptHeld = false)
    {
        if (m_manager.getDatabaseDirectory().IsEmpty())
            return kArchiveNoDatabaseDirectory;
        if (!acceptHeld || !m_manager.getHeldRetrievalPath(archiveDirectory, fileName, m_path)) {
            const int built = m_manager.buildFullArchivePathStrWithCheckForLinkFile(archiveDirectory, fileName, m_path);
            if (built != kArchiveOK)
                return built;
        }
        const int locked = m_manager.getArchiveObjectLock(archiveDirectory, fileName);
        m_locked = locked == kArchiveOK;
        if (m_locked && CSCMArchiveObjMgrCommitSession::FinishCrashedCommit(m_path, m_manager.getDatabaseDirectory(),
                                                                           fileName) != kArchiveOK) {
            Release();
            return kArchiveSessionFailed;
        }
        return locked == kArchiveLockHeldAlready && acceptHeld ? kArchiveOK : locked;
    }
    // Begin for an operation that writes the file's archive directory: it
    // does not run (failure, the lock released, the reason logged for
    // caller) while a merge of that directory waits to be finished
    // (MergeJournalBlockingWrite).
    int BeginWrite(const CKRString& archiveDirectory, const CKRString& fileName, const char* caller, int failure,
                   bool acceptHeld = false)
    {
        const int begun = Begin(archiveDirectory, fileName, acceptHeld);
        if (begun != kArchiveOK)
            return begun;
        const int refused =
            RefuseWriteWhileMergeWaits(m_manager.getDatabaseDirectory(), m_path, caller, failure);
        if (refused != kArchiveOK)
            Release();
        return refused;
    }
    // The archive path, ending with '/'.
    const CKRString& Path() const { return m_path; }
    // Leaves the lock this operation took to the manager, which holds it
    // after the operation until it releases it.
    void Keep() { m_locked = false; }
    // Releases the lock now when this operation took it.
    void Release()
    {
        if (m_locked)
            m_manager.releaseArchiveObjectLock();
        m_locked = false;
    }

private:
    CSCMArchiveObjMgr& m_manager;
    CKRString m_path;       // the archive path
    bool m_locked = false;  // this operation took the lock
};

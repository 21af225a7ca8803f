// CSCMArchiveInfoFile: putting a work copy or a pending copy in place of the
// info file with a backup, undoing it, and the pending copy of a commit
// session.
#include "SCMArchiveInfoFile.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRFileSystem.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

// Puts a saved work copy or a pending copy in the info file's place by rename, keeping the old
// file as a backup, and can undo that. Two fields carry the state between calls: m_workFile names
// what revertRevision deletes and m_backupFile what it then renames back. commitRevision installs
// the work copy directly, while qpendingRevision parks it under the pending name, from which
// commitpendingRevision installs it later. Both installs go through installOver, which logs a
// failure and removes the backup. A header appended in place (m_appendedFrom of 0 or more)
// bypasses the rename.
int CSCMArchiveInfoFile::installOver(const CKRString& source, const CKRString& target, const CKRString& backup,
                                     const char* operation, bool* folderUnsynced)
{
    CKRString reason;
    if (InstallArchiveFile(source, target, backup, reason, folderUnsynced)) {
        if (folderUnsynced != nullptr && *folderUnsynced)
            LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not sync the folder of %s - error = %s", operation,
                              target.GetSafeStringPtr(), reason.GetSafeStringPtr());
        return kArchiveOK;
    }
    LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not rename file %s to %s - error = %s", operation,
                      source.GetSafeStringPtr(), target.GetSafeStringPtr(), reason.GetSafeStringPtr());
    if (!backup.IsEmpty())
        kr_remove(backup);
    return kArchiveRenameFailed;
}

int CSCMArchiveInfoFile::commitRevision()
{
    // A pending copy appended to where it is stays writable until the
    // session's commit gives it its mode.
    if (m_appendedFrom >= 0)
        return kArchiveOK;
    // With no separate work file there is nothing to rename, so only the mode is restored.
    if (m_workFile.IsEmpty() || m_workFile.Compare(m_infoPath) == 0) {
        SetArchiveFileMode(m_infoPath, kArchiveModeReadOnly);
        return kArchiveOK;
    }
    SetArchiveFileMode(m_infoPath, kArchiveModeWritable);
    SetArchiveFileMode(m_workFile, kArchiveModeWritable);
    // Looked up before the install, because afterwards the info file exists either way and the two
    // kinds of undo could not be told apart.
    const bool hadInfoFile = kr_access(m_infoPath, 'f', nullptr);
    // Only the last byte of the work name changes, so a work name ending in "a1B2c3" gives a
    // backup ending in "a1B2c~" in the same folder.
    const CKRString backup = ReplaceLastByte(m_workFile, '~');
    bool unsynced = false;
    int result = installOver(m_workFile, m_infoPath, hadInfoFile ? backup : CKRString(),
                             "SCMArchiveInfoFile::commitRevision", &unsynced);
    // The backup is recorded even when the folder could not be synced, so the failure returned
    // below can still be undone by revertRevision.
    if (result == kArchiveOK && hadInfoFile)
        m_backupFile = backup;
    else
        m_backupFile.Empty();
    // A new info file is undone by deleting it, as if written in place.
    if (result == kArchiveOK && !hadInfoFile)
        m_workFile = m_infoPath;
    SetArchiveFileMode(m_infoPath, kArchiveModeReadOnly);
    // A header whose rename may not last is no base for the version the
    // caller records next: the save fails and is undone.
    if (result == kArchiveOK && unsynced)
        result = kArchiveRenameFailed;
    return result;
}

// Deletes the new file first and then restores the backup, if there is one. After a commit over an
// existing info file the work name is already gone, so the ignored result of the removal does not
// matter; after the commit of a new info file m_workFile is the info file itself, and deleting it
// is the whole undo.
int CSCMArchiveInfoFile::revertRevision()
{
    if (m_appendedFrom >= 0)
        return revertAppendInPlace("SCMArchiveInfoFile::revertRevision");
    if (!m_workFile.IsEmpty()) {
        SetArchiveFileMode(m_workFile, kArchiveModeWritable);
        kr_remove(m_workFile);
        m_workFile.Empty();
    }
    if (m_backupFile.IsEmpty())
        return kArchiveOK;
    int result = kArchiveOK;
    SetArchiveFileMode(m_infoPath, kArchiveModeWritable);
    SetArchiveFileMode(m_backupFile, kArchiveModeWritable);
    // One rename puts the old file back over the new one.
    CKRString reason;
    if (InstallArchiveFile(m_backupFile, m_infoPath, CKRString(), reason)) {
        // Cleared only on success: after a failed rename the name is kept, so a further call tries
        // the same backup again.
        m_backupFile.Empty();
    } else {
        LogArchiveMessage(1, kArchiveCommitFailed, "SCMArchiveInfoFile::revertRevision - Could not rename file %s to %s - error = %s",
                          m_backupFile.GetSafeStringPtr(), m_infoPath.GetSafeStringPtr(), reason.GetSafeStringPtr());
        result = kArchiveCommitFailed;
    }
    SetArchiveFileMode(m_infoPath, kArchiveModeReadOnly);
    return result;
}

// Moves the work copy to its pending name, leaving the info file as it is. An existing file under
// the pending name makes the rename fail rather than be overwritten, and m_workFile then still
// names the work copy for revertRevision to delete.
int CSCMArchiveInfoFile::qpendingRevision(const CKRString& name, const CKRString& directory)
{
    if (m_workFile.IsEmpty())
        return kArchiveOK;
    m_backupFile.Empty();
    SetArchiveFileMode(m_workFile, kArchiveModeWritable);
    const CKRString pending = PendingPath(name, directory);
    if (!RenameArchiveFileNoReplace(m_workFile, pending)) {
        LogArchiveMessage(1, kArchiveRenameFailed, "SCMArchiveInfoFile::qpendingRevision - Could not rename file %s to %s - error = %s",
                          m_workFile.GetSafeStringPtr(), pending.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchiveRenameFailed;
    }
    // From here an undo deletes the pending copy.
    m_workFile = pending;
    return kArchiveOK;
}

// Needs no earlier save on this object: the pending path is rebuilt from name and directory, and
// what the fields held before is dropped first. An empty name or directory counts as nothing to
// commit.
int CSCMArchiveInfoFile::commitpendingRevision(const CKRString& name, const CKRString& directory)
{
    m_backupFile.Empty();
    m_workFile.Empty();
    if (name.IsEmpty() || directory.IsEmpty())
        return kArchiveOK;
    updateInfoFileName(name, directory);
    const CKRString pending = PendingPath(name, directory);
    SetArchiveFileMode(m_infoPath, kArchiveModeWritable);
    SetArchiveFileMode(pending, kArchiveModeWritable);
    CKRString backup;
    if (kr_access(m_infoPath, 'f', nullptr)) {
        // For an info file ending in "x.v" the backup pattern ends in "x.~.XXXXXX", and kr_mktemp
        // fills in the last six characters.
        backup = ReplaceLastByte(m_infoPath, '~');
        backup += ".XXXXXX";
        if (!kr_mktemp(backup)) {
            // Taken before the logging call, whose own work could change errno.
            const int error = errno;
            LogArchiveMessage(1, kArchiveRenameFailed,
                              "SCMArchiveInfoFile::commitpendingRevision - Could not rename file %s to %s - error = %s",
                              m_infoPath.GetSafeStringPtr(), backup.GetSafeStringPtr(), ArchiveErrorText(error));
            SetArchiveFileMode(m_infoPath, kArchiveModeReadOnly);
            return kArchiveRenameFailed;
        }
    }
    const int result = installOver(pending, m_infoPath, backup, "SCMArchiveInfoFile::commitpendingRevision");
    // The backup stays empty when no info file existed, which is what selects deletion as the undo
    // below.
    if (result == kArchiveOK)
        m_backupFile = backup;
    else if (!backup.IsEmpty())
        kr_remove(backup);
    // An info file that did not exist before is undone by deleting it.
    if (result == kArchiveOK && backup.IsEmpty())
        m_workFile = m_infoPath;
    SetArchiveFileMode(m_infoPath, kArchiveModeReadOnly);
    return result;
}

// Discards a pending copy without touching the info file or the fields used for undo. A pending
// file that cannot be removed, for whatever reason, is logged and reported.
int CSCMArchiveInfoFile::removePendingFile(const CKRString& name, const CKRString& directory)
{
    if (name.IsEmpty() || directory.IsEmpty())
        return kArchiveOK;
    const CKRString pending = PendingPath(name, directory);
    SetArchiveFileMode(pending, kArchiveModeWritable);
    if (!kr_remove(pending)) {
        LogArchiveMessage(1, kArchivePendingNotRemoved, "SCMArchiveInfoFile::removePendingFile - Could not remove file %s - error = %s",
                          pending.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchivePendingNotRemoved;
    }
    return kArchiveOK;
}

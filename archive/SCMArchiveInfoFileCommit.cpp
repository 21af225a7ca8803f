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

int CSCMArchiveInfoFile::installOver(const CKRString& source, const CKRString& target, const CKRString& backup,
                                     const char* operation)
{
    std::string bytes;
    int error = 0;
    bool read = false;
    try {
        read = ReadWholeArchiveFile(source, bytes, error);
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (!read) {
        LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not rename file %s to %s - error = %d - %s", operation,
                          source.GetSafeStringPtr(), target.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return kArchiveRenameFailed;
    }
    bool linked = false;
    if (!backup.IsEmpty() && kr_access(target, 'f', nullptr)) {
        // The old file stays reachable under the backup name; it is never
        // moved away from its own name.
        kr_remove(backup);
        if (CKRFileFaults::ShouldFail(CKRFileFaults::kRename, backup.GetSafeStringPtr()) ||
            ::link(target.GetSafeStringPtr(), backup.GetSafeStringPtr()) != 0) {
            error = errno;
            LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not rename file %s to %s - error = %d - %s", operation,
                              target.GetSafeStringPtr(), backup.GetSafeStringPtr(), error, ArchiveErrorText(error));
            return kArchiveRenameFailed;
        }
        linked = true;
    }
    CKRString reason;
    if (!ReplaceArchiveFile(target, bytes, reason)) {
        LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not rename file %s to %s - error = %s", operation,
                          source.GetSafeStringPtr(), target.GetSafeStringPtr(), reason.GetSafeStringPtr());
        if (linked)
            kr_remove(backup);
        return kArchiveRenameFailed;
    }
    kr_chmod(source, kArchiveModeWritable);
    kr_remove(source);
    return kArchiveOK;
}

int CSCMArchiveInfoFile::commitRevision()
{
    if (m_workFile.IsEmpty() || m_workFile.Compare(m_infoPath) == 0) {
        kr_chmod(m_infoPath, kArchiveModeReadOnly);
        return kArchiveOK;
    }
    kr_chmod(m_infoPath, kArchiveModeWritable);
    kr_chmod(m_workFile, kArchiveModeWritable);
    const bool hadInfoFile = kr_access(m_infoPath, 'f', nullptr);
    const CKRString backup = ReplaceLastByte(m_workFile, '~');
    const int result = installOver(m_workFile, m_infoPath, backup, "SCMArchiveInfoFile::commitRevision");
    if (result == kArchiveOK && hadInfoFile)
        m_backupFile = backup;
    else
        m_backupFile.Empty();
    kr_chmod(m_infoPath, kArchiveModeReadOnly);
    return result;
}

int CSCMArchiveInfoFile::revertRevision()
{
    if (!m_workFile.IsEmpty()) {
        kr_chmod(m_workFile, kArchiveModeWritable);
        kr_remove(m_workFile);
        m_workFile.Empty();
    }
    if (m_backupFile.IsEmpty())
        return kArchiveOK;
    int result = kArchiveOK;
    kr_chmod(m_infoPath, kArchiveModeWritable);
    kr_chmod(m_backupFile, kArchiveModeWritable);
    // One rename puts the old file back over the new one.
    CKRFile backup(m_backupFile);
    if (backup.Rename(m_infoPath, true)) {
        m_backupFile.Empty();
    } else {
        const int error = errno;
        LogArchiveMessage(1, kArchiveCommitFailed,
                          "SCMArchiveInfoFile::revertRevision - Could not rename file %s to %s - error = %d - %s",
                          m_backupFile.GetSafeStringPtr(), m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
        result = kArchiveCommitFailed;
    }
    kr_chmod(m_infoPath, kArchiveModeReadOnly);
    return result;
}

int CSCMArchiveInfoFile::qpendingRevision(const CKRString& name, const CKRString& directory)
{
    if (m_workFile.IsEmpty())
        return kArchiveOK;
    m_backupFile.Empty();
    kr_chmod(m_workFile, kArchiveModeWritable);
    const CKRString pending = PendingPath(name, directory);
    CKRFile work(m_workFile);
    const bool free = !kr_access(pending, 'f', nullptr);
    if (!free)
        errno = EEXIST;
    if (!free || !work.Rename(pending, false)) {
        LogArchiveMessage(1, kArchiveRenameFailed, "SCMArchiveInfoFile::qpendingRevision - Could not rename file %s to %s - error = %s",
                          m_workFile.GetSafeStringPtr(), pending.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchiveRenameFailed;
    }
    m_workFile = pending;
    return kArchiveOK;
}

int CSCMArchiveInfoFile::commitpendingRevision(const CKRString& name, const CKRString& directory)
{
    m_backupFile.Empty();
    if (name.IsEmpty() || directory.IsEmpty())
        return kArchiveOK;
    updateInfoFileName(name, directory);
    const CKRString pending = PendingPath(name, directory);
    kr_chmod(m_infoPath, kArchiveModeWritable);
    kr_chmod(pending, kArchiveModeWritable);
    CKRString backup;
    if (kr_access(m_infoPath, 'f', nullptr)) {
        backup = ReplaceLastByte(m_infoPath, '~');
        backup += ".XXXXXX";
        if (!kr_mktemp(backup)) {
            const int error = errno;
            LogArchiveMessage(1, kArchiveRenameFailed,
                              "SCMArchiveInfoFile::commitpendingRevision - Could not rename file %s to %s - error = %s",
                              m_infoPath.GetSafeStringPtr(), backup.GetSafeStringPtr(), ArchiveErrorText(error));
            kr_chmod(m_infoPath, kArchiveModeReadOnly);
            return kArchiveRenameFailed;
        }
    }
    const int result = installOver(pending, m_infoPath, backup, "SCMArchiveInfoFile::commitpendingRevision");
    if (result == kArchiveOK)
        m_backupFile = backup;
    else if (!backup.IsEmpty())
        kr_remove(backup);
    kr_chmod(m_infoPath, kArchiveModeReadOnly);
    return result;
}

int CSCMArchiveInfoFile::removePendingFile(const CKRString& name, const CKRString& directory)
{
    if (name.IsEmpty() || directory.IsEmpty())
        return kArchiveOK;
    const CKRString pending = PendingPath(name, directory);
    kr_chmod(pending, kArchiveModeWritable);
    if (!kr_remove(pending)) {
        LogArchiveMessage(1, kArchivePendingNotRemoved, "SCMArchiveInfoFile::removePendingFile - Could not remove file %s - error = %s",
                          pending.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchivePendingNotRemoved;
    }
    return kArchiveOK;
}

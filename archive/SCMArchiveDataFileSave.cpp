// CSCMArchiveDataFile: appending a revision's record to a work copy of its
// segment, putting the work copy in place with the old segment kept as a
// backup, undoing it, the pending copies of a commit session, and the work
// copy of a segment without one revision's record.
#include "SCMArchiveDataFile.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "SCMArchiveInfoFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr unsigned int kCopyBlock = 32768;
constexpr unsigned int kLongestWorkName = 255;
constexpr unsigned int kMinimumRemovalBlock = 4096 + 64;

// The backup name of a segment: its path less the last byte, "~" and a
// unique suffix (the empty file is made here). Empty when none can be made.
CKRString MakeBackupName(const CKRString& segmentPath)
{
    CKRString backup = ReplaceLastByte(segmentPath, '~');
    backup += ".XXXXXX";
    if (!kr_mktemp(backup))
        backup.Empty();
    return backup;
}

// Copies the bytes [from, to) of source to the end of target.
bool CopyRange(CKRFile& source, uint64_t from, uint64_t to, CKRFile& target, CKRBuffer& buffer)
{
    return buffer.GrowTo(kCopyBlock, false) && (from >= to || source.SeekToOffset(from)) &&
           CopyArchiveBytes(source, to - from, target, reinterpret_cast<char*>(buffer.GetBufferPtr()), kCopyBlock);
}

// Where the copy of a segment that loses records ends: where its records
// end when only zeros follow them (padding, which no reader needs and a
// copy would write out in full, holes and all), else at its end.
uint64_t CopiedEnd(CKRFile& segment, CArchiveScanWindow& window)
{
    // The usual segment ends with its last record's trailer: no walk.
    const uint64_t length = window.FileLength();
    if (length >= kMarkerLineLength && window.Matches(length - kMarkerLineLength, cszTrailerEndLine, kMarkerLineLength))
        return length;
    const uint64_t recordsEnd = FindArchiveRecordsEnd(window);
    if (recordsEnd != 0 && recordsEnd < window.FileLength() && segment.OnlyZerosFrom(recordsEnd))
        return recordsEnd;
    return window.FileLength();
}

}  // namespace

void CSCMArchiveDataFile::setSegmentPath(const CKRString& name, const CKRString& directory, unsigned int segment)
{
    CKRString dataPath = directory;
    dataPath += name;
    m_segmentPath = ArchiveSegmentPath(dataPath, segment);
}

CKRString CSCMArchiveDataFile::PendingSegmentPath(const CKRString& name, const CKRString& directory, int segment)
{
    CKRString path = directory;
    path += "~pending/";
    path += name;
    return ArchiveSegmentPath(path, segment > 0 ? static_cast<unsigned int>(segment) : 0);
}

int CSCMArchiveDataFile::saveRevision(const CKRString& name, const CKRString& directory, CKRFile& delta)
{
    m_workFile.Empty();
    m_appendedFrom = -1;
    if (m_info == nullptr)
        return kArchiveUnbound;
    try {
        setSegmentPath(name, directory, m_info->m_versionIndex);
        // The record always goes to a work copy, also for a new segment,
        // so the segment only ever changes by the commit's rename.
        CKRString work = m_segmentPath;
        work += ".XXXXXX";
        const bool existing = kr_access(m_segmentPath, 'f', nullptr);
        if (!kr_mktemp(work)) {
            const int error = errno;
            LogArchiveMessage(1, kArchiveFileUnopenable, "CSCMArchiveDataFile::saveRevision - Could not open new archive file %s - error = %d - %s",
                              m_segmentPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
            return kArchiveFileUnopenable;
        }
        m_workFile = work;
        if (existing) {
            CKRString target = work;
            const int copied = copyFile(m_segmentPath, target, nullptr, nullptr);
            if (copied != kArchiveOK) {
                RemoveArchiveFile(work);
                m_workFile.Empty();
                return copied;
            }
        }
        SetArchiveFileMode(m_workFile, kArchiveModeWritable);
        const int appended = appendRecordToWorkFile(delta, existing);
        if (appended == kArchiveWorkCopyUnopenable || appended == kArchiveFileUnopenable ||
            appended == kArchiveDeltaFileUnopenable) {
            RemoveArchiveFile(m_workFile);
            m_workFile.Empty();
        }
        return appended;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveDataFile::saveRevision", kArchiveOutputWriteError, nullptr, nullptr);
        return kArchiveOutputWriteError;
    }
}

int CSCMArchiveDataFile::appendRevisionInPlace(const CKRString& name, const CKRString& directory, CKRFile& delta,
                                               SArchiveHeldFile* held)
{
    m_workFile.Empty();
    m_appendedFrom = -1;
    if (m_info == nullptr)
        return kArchiveUnbound;
    setSegmentPath(name, directory, m_info->m_versionIndex);
    struct stat status {};
    if (!IsSoleRegularFile(m_segmentPath, &status, held)) {
        if (held != nullptr)
            held->Forget();
        return saveRevision(name, directory, delta);
    }
    try {
        MakePendingCopyWritable(m_segmentPath, status);
        m_workFile = m_segmentPath;
        m_appendedFrom = static_cast<int64_t>(status.st_size);
        const int appended = appendRecordToWorkFile(delta, true, held);
        if (appended == kArchiveWorkCopyUnopenable || appended == kArchiveDeltaFileUnopenable) {
            // Nothing was written.
            SetArchiveFileMode(m_segmentPath, kArchiveModeReadOnly);
            m_workFile.Empty();
            m_appendedFrom = -1;
        }
        return appended;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveDataFile::appendRevisionInPlace", kArchiveOutputWriteError, nullptr, nullptr);
        return kArchiveOutputWriteError;
    }
}

int CSCMArchiveDataFile::appendRecordToWorkFile(CKRFile& delta, bool existing, SArchiveHeldFile* held)
{
    CKRMemFile* mirror = held != nullptr ? held->AppendingAt(m_workFile, m_appendedFrom) : nullptr;
    CKRFile segment(m_workFile);
    if (!segment.OpenReadWrite()) {
        const int error = errno;
        LogArchiveMessage(1, existing ? kArchiveWorkCopyUnopenable : kArchiveFileUnopenable,
                          existing ? "CSCMArchiveDataFile::saveRevision - Could not open existing archive file %s - error = %d - %s"
                                   : "CSCMArchiveDataFile::saveRevision - Could not open new archive file %s - error = %d - %s",
                          m_segmentPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return existing ? kArchiveWorkCopyUnopenable : kArchiveFileUnopenable;
    }
    if (!delta.OpenReadOnly()) {
        LogArchiveMessage(1, kArchiveDeltaFileUnopenable, "CSCMArchiveDataFile::saveRevision - Could not open delta file %s - error = %s",
                          delta.GetFileName().GetSafeStringPtr(), delta.GetErrorText().GetSafeStringPtr());
        segment.Close();
        return kArchiveDeltaFileUnopenable;
    }
    unsigned int count = 0;
    const int appended = appendRecord(segment, delta, count, mirror);
    const int error = errno;
    if (mirror != nullptr)
        held->Appended(segment, appended == kArchiveOK && count == m_info->m_deltaSize);
    segment.Close();
    delta.Close();
    if (appended == kArchiveNoMemory)
        return appended;
    if (appended != kArchiveOK) {
        LogArchiveMessage(1, kArchiveOutputWriteError, "CSCMArchiveDataFile::saveRevision - Could not write to source file %s - error = %d - %s",
                          m_segmentPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return kArchiveOutputWriteError;
    }
    if (count != m_info->m_deltaSize) {
        LogArchiveMessage(1, kArchiveOutputWriteError, "CSCMArchiveDataFile::saveRevision - _deltaLen mismatch: %d != %d",
                          static_cast<int>(count), static_cast<int>(m_info->m_deltaSize));
        return kArchiveOutputWriteError;
    }
    return kArchiveOK;
}

int CSCMArchiveDataFile::installSegment(const CKRString& source, const char* operation, bool* folderUnsynced)
{
    // The segment is replaced by a rename, which its own mode does not
    // stop: it keeps that mode when the install fails.
    SetArchiveFileMode(source, kArchiveModeWritable);
    CKRString backup;
    if (kr_access(m_segmentPath, 'f', nullptr)) {
        backup = MakeBackupName(m_segmentPath);
        if (backup.IsEmpty()) {
            const int error = errno;
            LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not rename file %s to %s - error = %s", operation,
                              m_segmentPath.GetSafeStringPtr(), backup.GetSafeStringPtr(), ArchiveErrorText(error));
            return kArchiveRenameFailed;
        }
    }
    CKRString reason;
    if (!InstallArchiveFile(source, m_segmentPath, backup, reason, folderUnsynced)) {
        LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not rename file %s to %s - error = %s", operation,
                          source.GetSafeStringPtr(), m_segmentPath.GetSafeStringPtr(), reason.GetSafeStringPtr());
        if (!backup.IsEmpty())
            kr_remove(backup);
        return kArchiveRenameFailed;
    }
    m_backupFile = backup;
    if (folderUnsynced != nullptr && *folderUnsynced)
        LogArchiveMessage(1, kArchiveRenameFailed, "%s - Could not sync the folder of %s - error = %s", operation,
                          m_segmentPath.GetSafeStringPtr(), reason.GetSafeStringPtr());
    return kArchiveOK;
}

int CSCMArchiveDataFile::commitRevision()
{
    m_backupFile.Empty();
    // A pending copy appended to where it is stays writable until the
    // session's commit gives it its mode.
    if (m_appendedFrom >= 0)
        return kArchiveOK;
    int result = kArchiveOK;
    if (!m_workFile.IsEmpty() && m_workFile.Compare(m_segmentPath) != 0) {
        const bool newSegment = !kr_access(m_segmentPath, 'f', nullptr);
        bool unsynced = false;
        result = installSegment(m_workFile, "SCMArchiveDataFile::commitRevision", &unsynced);
        // A new segment is undone by deleting it.
        if (result == kArchiveOK && newSegment)
            m_workFile = m_segmentPath;
        // A segment whose rename may not last is no base for its header nor
        // for the version the caller records next: the save fails and is
        // undone, its backup going back.
        if (result == kArchiveOK && unsynced)
            result = kArchiveRenameFailed;
    }
    SetArchiveFileMode(m_segmentPath, kArchiveModeReadOnly);
    return result;
}

int CSCMArchiveDataFile::revertRevision()
{
    if (m_appendedFrom >= 0)
        return revertAppendInPlace("SCMArchiveDataFile::revertRevision");
    // The segment itself changes (and takes the read-only mode) only when
    // its backup goes back: a rewrite that never reached it leaves its
    // mode as it was.
    if (!m_workFile.IsEmpty()) {
        RemoveArchiveFile(m_workFile);
        m_workFile.Empty();
    }
    if (m_backupFile.IsEmpty())
        return kArchiveOK;
    // The backup goes back over the segment in one step; the segment is
    // never missing.
    int result = kArchiveOK;
    SetArchiveFileMode(m_backupFile, kArchiveModeWritable);
    CKRString reason;
    if (InstallArchiveFile(m_backupFile, m_segmentPath, CKRString(), reason)) {
        m_backupFile.Empty();
    } else {
        LogArchiveMessage(1, kArchiveCommitFailed, "SCMArchiveDataFile::revertRevision - Could not rename file %s to %s - error = %s",
                          m_backupFile.GetSafeStringPtr(), m_segmentPath.GetSafeStringPtr(), reason.GetSafeStringPtr());
        result = kArchiveCommitFailed;
    }
    SetArchiveFileMode(m_segmentPath, kArchiveModeReadOnly);
    return result;
}

int CSCMArchiveDataFile::qpendingRevision(const CKRString& name, const CKRString& directory, int segment)
{
    if (m_workFile.IsEmpty())
        return kArchiveOK;
    m_backupFile.Empty();
    SetArchiveFileMode(m_workFile, kArchiveModeWritable);
    const CKRString pending = PendingSegmentPath(name, directory, segment);
    if (!RenameArchiveFileNoReplace(m_workFile, pending)) {
        LogArchiveMessage(1, kArchiveRenameFailed, "SCMArchiveDataFile::qpendingRevision - Could not rename file %s to %s - error = %s",
                          m_workFile.GetSafeStringPtr(), pending.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchiveRenameFailed;
    }
    m_workFile = pending;
    return kArchiveOK;
}

int CSCMArchiveDataFile::commitpendingRevision(const CKRString& name, const CKRString& directory, int segment)
{
    m_backupFile.Empty();
    m_workFile.Empty();
    if (name.IsEmpty() || directory.IsEmpty())
        return kArchiveOK;
    setSegmentPath(name, directory, segment > 0 ? static_cast<unsigned int>(segment) : 0);
    const bool newSegment = !kr_access(m_segmentPath, 'f', nullptr);
    const int result = installSegment(PendingSegmentPath(name, directory, segment), "SCMArchiveDataFile::commitpendingRevision");
    // A segment that did not exist before is undone by deleting it.
    if (result == kArchiveOK && newSegment)
        m_workFile = m_segmentPath;
    SetArchiveFileMode(m_segmentPath, kArchiveModeReadOnly);
    return result;
}

int CSCMArchiveDataFile::removePendingFile(const CKRString& name, const CKRString& directory, int segment)
{
    if (name.IsEmpty() || directory.IsEmpty())
        return kArchiveOK;
    const CKRString pending = PendingSegmentPath(name, directory, segment);
    if (!RemoveArchiveFile(pending)) {
        LogArchiveMessage(1, kArchivePendingNotRemoved, "SCMArchiveDataFile::removePendingFile - Could not remove file %s - error = %s",
                          pending.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchivePendingNotRemoved;
    }
    return kArchiveOK;
}

int CSCMArchiveDataFile::removeSpecificRevision(const CKRString& name, const CKRString& directory, bool checkOnly)
{
    CKRStringList revision;
    revision.AddStringToList(getRevisionNum());
    return removeRecords(name, directory, revision, checkOnly, "CSCMArchiveDataFile::removeSpecificRevision");
}

int CSCMArchiveDataFile::removeSpecificRevisions(const CKRString& name, const CKRString& directory,
                                                 const CKRStringList& revisions)
{
    return removeRecords(name, directory, revisions, false, "CSCMArchiveDataFile::removeSpecificRevisions");
}

int CSCMArchiveDataFile::removeRecords(const CKRString& name, const CKRString& directory, const CKRStringList& revisions,
                                       bool checkOnly, const char* operation)
{
    if (m_info == nullptr)
        return kArchiveUnbound;
    try {
        setSegmentPath(name, directory, m_info->m_versionIndex);
        m_workFile = m_segmentPath;
        m_workFile += ".work";
        m_workFile.TruncateAfterByte(kLongestWorkName);
        if (!kr_access(m_segmentPath, 'f', nullptr))
            return kArchiveFileUnopenable;
        CKRFile segment(m_segmentPath);
        if (!OpenArchiveFileReadOnly(segment)) {
            const int error = errno;
            LogArchiveMessage(1, kArchiveFileUnopenable, "%s - Could not open source file %s - error = %d - %s", operation,
                              m_segmentPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
            return kArchiveFileUnopenable;
        }
        CKRFile work(m_workFile);
        if (!checkOnly && !CreateArchiveWorkFile(work)) {
            const int error = errno;
            LogArchiveMessage(1, kArchiveWorkCopyUnopenable, "%s - Could not open working file %s - error = %d - %s", operation,
                              m_workFile.GetSafeStringPtr(), error, ArchiveErrorText(error));
            return kArchiveWorkCopyUnopenable;
        }
        CKRBuffer storage;
        CArchiveScanWindow window(segment, storage, ArchiveScanBlockSize(segment.GetLength(), 20, kMinimumRemovalBlock));
        if (!window.Valid()) {
            work.Close();
            if (!checkOnly)
                RemoveArchiveFile(m_workFile);
            return kArchiveNoMemory;
        }
        // Each record is cut out by its own frame: the bytes of every other
        // record, whatever its stored bytes hold, are copied unchanged.
        std::vector<char> wanted(revisions.GetCount(), 1);
        size_t missing = wanted.size();
        CArchiveRecordWalker walker(window, true);
        SArchiveBlock block;
        uint64_t copied = 0;
        int result = kArchiveOK;
        while (missing > 0 && result == kArchiveOK && walker.Next(block)) {
            unsigned int index = 0;
            uint64_t end = 0;
            if (!revisions.IsStringInList(block.revision, false, &index) || index == 0 || wanted[index - 1] == 0 ||
                !FindArchiveRecordEnd(window, block, end))
                continue;
            wanted[index - 1] = 0;
            --missing;
            if (!checkOnly && !CopyRange(segment, copied, block.start, work, m_copyBuffer))
                result = kArchiveWorkWriteError;
            copied = end;
        }
        if (result == kArchiveOK && missing > 0)
            result = kArchiveRevisionNotFound;
        if (result == kArchiveOK && !checkOnly &&
            !CopyRange(segment, copied, std::max(copied, CopiedEnd(segment, window)), work, m_copyBuffer))
            result = kArchiveWorkWriteError;
        segment.Close();
        work.Close();
        if (result == kArchiveRevisionNotFound && !checkOnly)
            RemoveArchiveFile(m_workFile);
        return result;
    } catch (...) {
        LogMessageForException(1, operation, kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}

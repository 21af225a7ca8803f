// CSCMArchiveObjMgr: the revisions, histories and labels of an archived
// file, the order of two revision numbers, and the removal of one revision
// or of the whole archived file.
#include "SCMArchiveObjMgr.h"

#include "AdvDynamicArray.h"
#include "ArchiveFileOperation.h"
#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "KRFileSystem.h"
#include "KRMemUtils.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "VKDateTime.h"

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The numbers of a revision, '.'-separated parts read as base-10 numbers
// (empty parts skipped).
std::vector<int32_t> RevisionParts(const CKRString& revision)
{
    std::vector<int32_t> parts;
    const std::string text(revision.GetSafeStringPtr(), revision.GetLength());
    size_t start = 0;
    // Each pass moves start beyond the part it read, and the last one sets it to size + 1, which
    // ends the loop. "1..12" gives 1 and 12, and an empty text gives no parts.
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(StrToLong32(text.substr(start, end - start).c_str(), nullptr));
        start = end + 1;
    }
    return parts;
}

// The segment a session stages of its pending commit index (one per file).
int StagedSegment(CSCMArchiveObjMgrCommitSession& session, unsigned int index)
{
    const CKRString* path = nullptr;
    const CKRString* name = nullptr;
    int segment = 0;
    // The call reports the path and name too, but only the segment is wanted here. The index must
    // be a non-zero result of GetIndexOfPendingCommit, where 0 stands for a file that isn't
    // pending.
    session.GetPendingCommitByIndex(index, path, name, segment);
    return segment;
}

}  // namespace

// Returns the info file's own event list, not a copy, or null when the operation can't begin.
CSCMEventList* CSCMArchiveObjMgr::getVersionHistory(const CKRString& archiveDirectory, const CKRString& fileName,
                                                    const CKRString& version)
{
    // The operation has to begin before the info file is used, because it supplies the path that
    // the file is read from. The other queries here follow the same pattern.
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return nullptr;
    prepareRevisionRead(version);
    m_infoFile->getRevision(fileName, CKRString(), operation.Path());
    return m_infoFile->m_events;
}

CSCMEventList* CSCMArchiveObjMgr::getVersionHistory(const CKRString& archiveDirectory, const CKRString& fileName,
                                                    const CKRStringList& versions)
{
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return nullptr;
    prepareRevisionRead(CKRString());
    // Every listed revision is wanted by the parse.
    m_infoFile->m_versions = new CKRStringList();
    // Clone copies into its argument. The info file thus gets a list of its own, and the caller's
    // list is only read.
    versions.Clone(*m_infoFile->m_versions);
    m_infoFile->getRevision(fileName, getRetrievalDirectory(), operation.Path());
    return m_infoFile->m_events;
}

CKRStringList* CSCMArchiveObjMgr::getAvailableVersions(const CKRString& archiveDirectory, const CKRString& fileName)
{
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return nullptr;
    m_infoFile->getAvailableRevisions(fileName, operation.Path());
    return m_infoFile->getVersionList();
}

// Copies the versions into the caller's list, replacing what it held. When the versions can't be
// read, null is returned and the list keeps its contents.
CKRStringList* CSCMArchiveObjMgr::getAvailableVersions(const CKRString& archiveDirectory, const CKRString& fileName,
                                                       CKRStringList& list)
{
    const CKRStringList* versions = getAvailableVersions(archiveDirectory, fileName);
    if (versions == nullptr)
        return nullptr;
    list.EmptyListAndDeleteContents();
    versions->Clone(list);
    return &list;
}

int CSCMArchiveObjMgr::getAvailableVersionsWithFileInfo(const CKRString& archiveDirectory, const CKRString& fileName,
                                                        CKRStringList& versions, enumSCMFileType& scmFileType,
                                                        CKRStringList* fileSizes, CKRStringList* archiveDates,
                                                        CKRStringList* clientDates, CKRStringList* currentCRCs,
                                                        CKRStringList* repoVersions, bool* fileTypeRead)
{
    CArchiveFileOperation operation(*this);
    const int begun = operation.Begin(archiveDirectory, fileName);
    if (begun != kArchiveOK)
        return begun;
    // Preset so that the conversion below has a defined type to work on even if the read doesn't
    // set one.
    int archiveType = kFileTypeASCII;
    const int result = m_infoFile->getAvailableRevisionsWithExtendedInfo(
        fileName, operation.Path(), versions, archiveType, fileSizes, archiveDates, clientDates, currentCRCs, repoVersions,
        fileTypeRead);
    // Done before the result is looked at, so scmFileType is written on success and failure alike.
    // It stays untouched only when the operation can't begin.
    scmFileType = static_cast<enumSCMFileType>(getSCMFileType(archiveType));
    return result;
}

int CSCMArchiveObjMgr::getRevisionCRCsForSCMFileType(const CKRString& archiveDirectory, const CKRString& fileName,
                                                     short scmFileType, CKRStringList& versions, CKRStringList& crcs)
{
    // SCM types 2..6 are archive types 0..4.
    if (scmFileType < eSCMFileTypeText || scmFileType > eSCMFileTypeUTF16Text)
        return kArchiveNothingDone;
    CArchiveFileOperation operation(*this);
    const int begun = operation.Begin(archiveDirectory, fileName);
    if (begun != kArchiveOK)
        return begun;
    return m_infoFile->getRevisionCRCsForType(fileName, operation.Path(), scmFileType - eSCMFileTypeText, versions,
                                              crcs);
}

// Takes the revisions from the data file's own records and not from the info file, so the answer
// doesn't depend on what the info file lists.
CKRStringList* CSCMArchiveObjMgr::getAvailableVersionsFromDataFile(const CKRString& archiveDirectory,
                                                                   const CKRString& fileName)
{
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return nullptr;
    m_dataFile->getAvailableRevisions(fileName, operation.Path());
    return m_dataFile->getVersionList();
}

CKRStringList* CSCMArchiveObjMgr::getLabels(const CKRString& archiveDirectory, const CKRString& fileName,
                                            CKRStringList** versions)
{
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return nullptr;
    // One read serves both results: the labels returned and the version list handed out through
    // versions. Both pointers refer to lists held by the info file. When the operation can't
    // begin, *versions is not written.
    m_infoFile->getLabels(fileName, operation.Path());
    if (versions != nullptr)
        *versions = m_infoFile->getVersionList();
    return m_infoFile->getLabelList();
}

int CSCMArchiveObjMgr::getLabeledVersion(const CKRString& archiveDirectory, const CKRString& fileName,
                                         const CKRString& label, CKRString& version)
{
    CArchiveFileOperation operation(*this);
    const int begun = operation.Begin(archiveDirectory, fileName);
    if (begun != kArchiveOK)
        return begun;
    return m_infoFile->getLabeledVersion(fileName, operation.Path(), label, version, nullptr);
}

int CSCMArchiveObjMgr::getLabelOrigin(const CKRString& archiveDirectory, const CKRString& fileName,
                                      const CKRString& label, CKRString& author, CVKDateTime& date)
{
    CArchiveFileOperation operation(*this);
    const int begun = operation.Begin(archiveDirectory, fileName);
    if (begun != kArchiveOK)
        return begun;
    CKRString revision, actionDate, setBy;
    const int found = m_infoFile->getLabeledVersion(fileName, operation.Path(), label, revision, &actionDate, &setBy);
    // The lookup can return kArchiveOK with an empty revision. That result is passed on as it is,
    // with author and date left alone, so callers can't take kArchiveOK as proof that they were
    // filled.
    if (found != kArchiveOK || revision.IsEmpty())
        return found;
    author = setBy;
    const double when = ParseDoubleText(actionDate.GetSafeStringPtr(), actionDate.GetLength());
    // A value of zero or below leaves the caller's date as it was, although the author is set and
    // kArchiveOK is returned.
    if (when > 0)
        date.SetBaseDateTimeFromDouble(when);
    return kArchiveOK;
}

// Returns kArchiveOK when no part of versionA is greater than the part of versionB in the same
// position; equal numbers pass. Parts compare as numbers, so "1.2" against "1.10" passes because 2
// is not above 10, where a text comparison would say otherwise.
int CSCMArchiveObjMgr::cmpVersionNumbers(const CKRString& versionA, const CKRString& versionB)
{
    if (versionA.IsEmpty() || versionB.IsEmpty())
        return kArchiveVersionOrder;
    // A deeper number can't come before a shallower one: "1.2.1" against "1.2" is refused here.
    // The reverse is allowed, and the loop below then compares just the parts that both have.
    if (versionB.GetCharCount('.') < versionA.GetCharCount('.'))
        return kArchiveVersionOrder;
    const std::vector<int32_t> a = RevisionParts(versionA);
    const std::vector<int32_t> b = RevisionParts(versionB);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] > b[i])
            return kArchiveVersionOrder;
    }
    return kArchiveOK;
}

// The info file goes first and decides whether the revision may go; the data file is changed only
// after that, through finishRemoval.
int CSCMArchiveObjMgr::deleteRevision(const CKRString& archiveDirectory, const CKRString& fileName,
                                      const CKRString& version, bool checkOnly,
                                      CSCMArchiveObjMgrCommitSession* session)
{
    CArchiveFileOperation operation(*this);
    // A check alone changes nothing, so it makes do with Begin; a real removal needs BeginWrite.
    int result = checkOnly ? operation.Begin(archiveDirectory, fileName)
                           : operation.BeginWrite(archiveDirectory, fileName, "CSCMArchiveObjMgr::deleteRevision",
                                                  kArchiveCommitFailed);
    if (result != kArchiveOK)
        return result;
    const CKRString& path = operation.Path();
    // A file already waiting in the session loses the revision from its
    // pending copies, so that the session puts it in place once.
    const unsigned int pendingIndex = session != nullptr ? session->GetIndexOfPendingCommit(path, fileName) : 0;
    CKRString source = path;
    if (pendingIndex != 0)
        source += "~pending/";
    // Both file objects get the same target revision and an empty new number before either is
    // asked to remove anything, so that they work on the same revision.
    m_infoFile->setRevisionNum(version);
    m_infoFile->m_newRevisionNum.Empty();
    m_dataFile->setRevisionNum(version);
    m_dataFile->m_newRevisionNum.Empty();
    result = m_infoFile->removeSpecificRevision(fileName, source, checkOnly);
    // With checkOnly the info file's verdict is the answer, and the data file isn't touched.
    if (result != kArchiveOK || checkOnly)
        return result;
    // The lambda holds references to locals of this method. That works because finishRemoval runs
    // it before returning and doesn't keep it.
    return finishRemoval(fileName, path, session, pendingIndex,
                         [&] { return m_dataFile->removeSpecificRevision(fileName, source, false); });
}

int CSCMArchiveObjMgr::deleteRevisions(const CKRString& archiveDirectory, const CKRString& fileName,
                                       const CKRStringList& versions, CSCMArchiveObjMgrCommitSession* session,
                                       CKRStringList& removed, CKRStringList& elsewhere)
{
    // Both output lists are emptied before anything can fail, so an early return never leaves
    // entries from a previous call in them.
    removed.EmptyListAndDeleteContents();
    elsewhere.EmptyListAndDeleteContents();
    CArchiveFileOperation operation(*this);
    int result = operation.BeginWrite(archiveDirectory, fileName, "CSCMArchiveObjMgr::deleteRevisions",
                                      kArchiveCommitFailed);
    if (result != kArchiveOK)
        return result;
    const CKRString& path = operation.Path();
    const unsigned int pendingIndex = session != nullptr ? session->GetIndexOfPendingCommit(path, fileName) : 0;
    CKRString source = path;
    if (pendingIndex != 0)
        source += "~pending/";
    CKRStringList going;
    // The info file sorts the requested versions into going and elsewhere, and only those in going
    // are then taken out of the data file.
    result = m_infoFile->removeSpecificRevisions(fileName, source, versions, going, elsewhere);
    // With nothing to remove from this segment the method ends with kArchiveOK and an empty
    // removed list, and no rewrite is put in place.
    if (result != kArchiveOK || going.GetCount() == 0)
        return result;
    result = finishRemoval(fileName, path, session, pendingIndex,
                           [&] { return m_dataFile->removeSpecificRevisions(fileName, source, going); });
    // The versions are reported as removed only once the rewrites are in place or staged. After a
    // failure removed stays empty, while elsewhere may already be filled.
    if (result == kArchiveOK)
        removed.AddStringListToList(going);
    return result;
}

// Second half of a removal, called when the info file has already been rewritten to its work file.
// It removes the data records, corrects the offsets and then puts both work files in place or
// stages them. Each step runs only if the one before succeeded.
int CSCMArchiveObjMgr::finishRemoval(const CKRString& fileName, const CKRString& path,
                                     CSCMArchiveObjMgrCommitSession* session, unsigned int pendingIndex,
                                     const std::function<int()>& removeRecords)
{
    // The session stages one segment per file.
    if (pendingIndex != 0 && static_cast<int>(m_infoFile->m_versionIndex) != StagedSegment(*session, pendingIndex)) {
        // Only the info file is reverted, because the data file hasn't been rewritten yet. This
        // happens, for example, when the session staged segment 2 and the revision lies in segment
        // 3.
        m_infoFile->revertRevision();
        return kArchiveAlreadyPending;
    }
    int result = removeRecords();
    // This reads the rewritten data file and changes the rewritten info file, so it must come
    // after the records are removed and before either work file is moved.
    if (result == kArchiveOK)
        result = syncOffsetsAfterRemoval();
    // A file that was already pending has its pending copies replaced and is not added to the
    // session again. Otherwise the rewrites are staged in the session or, without one, committed
    // at once.
    if (result == kArchiveOK)
        result = pendingIndex != 0 ? replacePendingCopies(fileName, path) : commitRewrites(fileName, path, session);
    // The two files have to agree on revisions and offsets, so a failure in any step takes both
    // back.
    if (result != kArchiveOK) {
        m_infoFile->revertRevision();
        m_dataFile->revertRevision();
    }
    return result;
}

int CSCMArchiveObjMgr::replacePendingCopies(const CKRString& fileName, const CKRString& path)
{
    CKRString pendingInfo = path;
    pendingInfo += "~pending/";
    pendingInfo += fileName;
    // The segment path is built from the plain file name, so this has to happen before ".info" is
    // appended to the same string.
    const CKRString pendingData = ArchiveSegmentPath(pendingInfo, m_infoFile->m_versionIndex);
    pendingInfo += ".info";
    // Pending copies are synced when the session commits, not here.
    for (const auto& [work, pending] : {std::pair<CKRString*, const CKRString*>{&m_dataFile->m_workFile, &pendingData},
                                        std::pair<CKRString*, const CKRString*>{&m_infoFile->m_workFile, &pendingInfo}}) {
        // The data file is moved before the info file, and a failed rename ends the loop. After a
        // successful one the work file member takes the pending path, so that it names the place
        // where the file now lies.
        if (!kr_rename(*work, *pending)) {
            LogArchiveMessage(1, kArchiveRenameFailed, "CSCMArchiveObjMgr::deleteRevision - Could not rename file %s to %s - error = %s",
                              work->GetSafeStringPtr(), pending->GetSafeStringPtr(), ArchiveErrorText(errno));
            return kArchiveCommitFailed;
        }
        *work = *pending;
    }
    return kArchiveOK;
}

int CSCMArchiveObjMgr::syncOffsetsAfterRemoval()
{
    // The records left in the rewritten segment, and their new offsets
    // written into the rewritten info file.
    CKRStringList versions;
    CAdvDynamicArray offsets(4);
    CAdvDynamicArray segments(4);
    // Taking out a record moves the ones behind it, so the offsets are read afresh from the
    // rewritten file. The three lists filled here are handed on together to the sync.
    CSCMArchiveDataFile::getListsOfVersionsAndOffsets(m_dataFile->m_workFile, &versions, &offsets, &segments, nullptr,
                                                      nullptr);
    const int synced = CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(m_infoFile->m_workFile, &versions,
                                                                               &offsets, &segments, false, nullptr,
                                                                               nullptr);
    // The sync's own failure codes are folded into one, which makes finishRemoval revert both
    // files.
    return synced == kArchiveOK ? kArchiveOK : kArchiveCommitFailed;
}

// With a session the rewrites are only staged, and the session puts them in place later. Without
// one they take effect here.
int CSCMArchiveObjMgr::commitRewrites(const CKRString& fileName, const CKRString& path,
                                      CSCMArchiveObjMgrCommitSession* session)
{
    if (session != nullptr) {
        const int segment = static_cast<int>(m_infoFile->m_versionIndex);
        // The file is registered with the session before its copies are queued, and the first
        // failure skips the remaining steps.
        int result = session->AddPendingCommit(path, fileName, segment);
        if (result == kArchiveOK)
            result = m_infoFile->qpendingRevision(fileName, path);
        if (result == kArchiveOK)
            result = m_dataFile->qpendingRevision(fileName, path, segment);
        return result;
    }
    // The data file is committed only if the info file was. The backups are removed after both
    // have succeeded; on failure they are still there when finishRemoval reverts.
    if (m_infoFile->commitRevision() != kArchiveOK || m_dataFile->commitRevision() != kArchiveOK)
        return kArchiveCommitFailed;
    m_infoFile->removeBackupFile();
    m_dataFile->removeBackupFile();
    return kArchiveOK;
}

// Deletes the info file, the data file and the numbered segments, or queues them when there is a
// session. Names involved in sharing are dealt with first: a file that others link to is refused,
// and a share loses only its link files.
int CSCMArchiveObjMgr::permanentlyDeleteFile(const CKRString& archiveDirectory, const CKRString& fileName,
                                             CSCMArchiveObjMgrCommitSession* session)
{
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    CKRString dataPath = siblingPath(archiveDirectory, fileName, CKRString());
    dataPath.ReplaceChar('\\', '/');
    // The suffix is appended to a temporary copy, so dataPath stays the plain data path for the
    // steps below.
    if (kr_access(CKRString(dataPath) += krstrLINKED_SUFFIX(), 'f', nullptr))
        return kArchiveFileIsLinked;
    if (kr_access(CKRString(dataPath) += krstrLINK_SUFFIX(), 'f', nullptr))
        return removeArchiveLinkFiles(archiveDirectory, fileName, session);

    CKRString archivePath = m_databaseDirectory;
    addToPath(archivePath, archiveDirectory);
    // Checked only for an immediate deletion; with a session the archive files are just queued
    // here.
    if (session == nullptr && RefuseWriteWhileMergeWaits(m_databaseDirectory, archivePath,
                                                         "CSCMArchiveObjMgr::permanentlyDeleteFile",
                                                         kArchiveDataNotDeleted) != kArchiveOK)
        return kArchiveDataNotDeleted;
    CKRString thumbnail = ThumbnailCachePath(archivePath, fileName);
    thumbnail.ReplaceChar('\\', '/');
    // The thumbnail is removed at once even when the rest is queued, and the outcome has no effect
    // on the result.
    RemoveArchiveFile(thumbnail);

    CKRString infoPath = dataPath;
    infoPath += krstrINFO_SUFFIX();
    // Both files are made writable first so that a read-only mode doesn't get in the way of
    // deleting them. This also happens when the deletion is only queued.
    SetArchiveFileMode(infoPath, kArchiveModeWritable);
    SetArchiveFileMode(dataPath, kArchiveModeWritable);
    int result = kArchiveOK;
    if (!deleteOrQueue(infoPath, session, "INFO file"))
        result = kArchiveFileIsLinked;
    // Tried even if the info file couldn't be deleted. If both fail, this code replaces the
    // earlier one.
    if (!deleteOrQueue(dataPath, session, "archive file"))
        result = kArchiveDataNotDeleted;
    // Segments are numbered without gaps from 1, and the first one not found ends the loop: with
    // segments 1 and 2 on disk, it stops at 3. A failed deletion also ends it, leaving the higher
    // segments in place.
    for (unsigned int segment = 1;; ++segment) {
        const CKRString segmentPath = ArchiveSegmentPath(dataPath, segment);
        if (session != nullptr && !kr_isfile(segmentPath, 'r'))
            break;
        if (session == nullptr && !kr_access(segmentPath, 'f', nullptr))
            break;
        if (!deleteOrQueue(segmentPath, session, "archive file")) {
            result = kArchiveDataNotDeleted;
            break;
        }
    }
    return result;
}

// True means that the file is queued or no longer there. A queued deletion hasn't happened yet
// when this returns.
bool CSCMArchiveObjMgr::deleteOrQueue(const CKRString& path, CSCMArchiveObjMgrCommitSession* session,
                                      const char* what)
{
    if (session != nullptr) {
        session->AddPendingFileDelete(path);
        return true;
    }
    // A file that doesn't exist counts as deleted, so a removal that was cut short can be
    // repeated.
    if (kr_remove(path) || errno == ENOENT)
        return true;
    // Saved before logging, since the calls made for the message could change errno.
    const int error = errno;
    LogArchiveMessage(1, error, "CSCMArchiveObjMgr::permentlyDeleteFile - Could not delete %s %s - error = %d - %s", what,
                      path.GetSafeStringPtr(), error, ArchiveErrorText(error));
    return false;
}

// Rolling back, for one file, what the last rebase of its branch or a
// promote from another branch did to it: the file is removed again, brought
// back (with the parent repositories the rebase removed), given a new
// version that takes the change out again, or only loses the marks of a
// version without content of its own. The decision is the file's own
// (CRepositoryFile::GetRollbackRebaseActionForFile and
// GetRollbackPromoteActionForFile), the same that the changed-file lists
// show. Records are written at once, without a commit session; a failed
// write puts the record back from its snapshot and takes out of the archive
// a revision stored just before.
//
// Choices made here:
// - A promote rollback clears the promote marks of the promoted version in
//   a direct child branch last: the file's own change is written first,
//   then the child's file, then the events. A failed write of the child's
//   file puts the file back (and takes out a revision stored for it), so
//   the promote stays recognisable from both sides. A crash between the
//   two writes leaves the child's version marked for a promote that the
//   branch rolled back: the analyzer reports it, and rolling the promote
//   back again clears the marks (the branch itself is not listed for it
//   any more, so that rollback finds nothing else to do).
// - Detaching a share whose repository write fails writes the base file
//   back as it was, so the disk agrees with the cache again.
// - The version in question of a new version must have an earlier entry:
//   when it is the first version the rollback refuses with 16.
#include "RepositoryCache.h"

#include "RepositoryCacheFileChanges.h"
#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryObjWriteScope.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCachePromote.h"
#include "RepositoryCacheShareRecords.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMConstants.h"
#include "SCMEvent.h"
#include "SCMOptions.h"
#include "SCMVersionInfo.h"

#include <memory>

using namespace fileversions;
using namespace sharerecords;

namespace
{
inline constexpr char RollbackLastRebaseOfFile_cszErrorText[] = "Unable to rollback last rebase of file because ";
inline constexpr char RollbackPromoteOfFile_cszErrorText[] = "Unable to rollback promote of file because ";
inline constexpr char kCorruptVersionListText[] = "version info list is corrupt.";
inline constexpr char kUnknownBranchText[] = "<Unknown>";
// The entry points narrow the final status to uint8_t, so a status added here must stay below 256:
// 192 passes unchanged, while 300 would reach the caller as 44.
constexpr int kStatusExclusivelyLocked = 54;
constexpr int kStatusCheckedOut = 70;
constexpr int kStatusNoTemporaryFile = 188;
constexpr int kStatusCorruptVersionList = 189;
constexpr int kStatusBinaryNotNewest = 190;
constexpr int kStatusRebaseDateMismatch = 191;
constexpr int kStatusPromoteDateMismatch = 192;
constexpr int kActionRolledBackRebasePromote = 4;
constexpr int kMergeConflicts = -9022;
constexpr auto kShadowFileRestored = static_cast<eShadowNotification>(1);
constexpr auto kShadowNewVersion = static_cast<eShadowNotification>(2);
constexpr auto kShadowRemoved = static_cast<eShadowNotification>(3);
constexpr auto kShadowRepositoryRestored = static_cast<eShadowNotification>(5);

bool IsMergeableText(int8_t type)
{
    return type == eSCMFileTypeText || type == eSCMFileTypeUTF8Text || type == eSCMFileTypeUTF16Text;
}

// The codes of mergeFileVersion after which the rollback goes on.
bool IsAcceptedMergeCode(int code)
{
    // Merge treats only 0 as a stored revision. After the other accepted codes the version list
    // stays as it is and the rollback merely clears the marks.
    return code == 0 || code == -9010 || code == -9012 || code == -9013 || code == -9020;
}

// The callers test the result for null, which stands for an id without a branch record.
CSCMBranch* BranchRecord(const CRepositoryCache& cache, uint32_t id)
{
    return static_cast<CSCMBranch*>(cache.m_branchList.FindItemByRecordID(id));
}

// A record's members kept to be put back after a failed write.
template <class Record>
class CRecordSnapshot
{
public:
    // The members are saved at construction, so the snapshot has to be made before the first
    // change to the record. It keeps a reference and must not outlive the record.
    explicit CRecordSnapshot(Record& record) : m_record(record) { record.WriteMembersToReqBuffer(m_buffer); }
    // Puts back the object in memory only; a record that was already written has to be written
    // again by the caller. The buffer is rewound first because reading must start where the saving
    // started. Pointers into the record's lists must not be used afterwards.
    void Restore()
    {
        RewindSnapshot(m_buffer);
        m_record.ReadMembersFromReqBuffer(m_buffer);
    }

private:
    Record& m_record;
    CKRReqBuffer m_buffer;
};
using CFileSnapshot = CRecordSnapshot<CRepositoryFile>;
}  // namespace

// One rollback of a rebase or a promote of one file once its decision and
// version in question are known: the four procedures and what they share.
class CRebasePromoteRollback
{
public:
    // The object keeps references to nearly all its arguments, the branch text and the result
    // included, so these must live until Run has returned. The result comes in holding the
    // decision and goes out holding the outcome.
    CRebasePromoteRollback(CRepositoryCache& cache, const CCacheOperationFrame& frame, bool promote,
                           CRepositoryFile& file, CSCMVersionInfo& version, uint32_t branchID,
                           const CKRString& branchText, const CKRString& user, const CKRString& comment,
                           const CSCMOptions& options, eRollbackResult& result)
        : m_cache(cache), m_frame(frame), m_promote(promote), m_file(file), m_version(&version),
          m_branchID(branchID), m_branchText(branchText), m_user(user), m_comment(comment), m_options(options),
          m_result(result), m_fullPath(FilePath(file))
    {
        // One moment serves the whole rollback, so the version entries, the dates set from it and
        // the events agree with each other.
        m_now.SetWithCurrentDateTime();
    }

    // The source branch's promoted version: it loses its marks together
    // with the version in question.
    void SetSource(CRepositoryFile& file, CSCMVersionInfo& version)
    {
        m_sourceFile = &file;
        m_sourceVersion = &version;
        m_sourceSnapshot = std::make_unique<CFileSnapshot>(file);
    }

    // Carries out the decision held in the result: the procedure it
    // names, nothing for a removal that needs force without it, else 1/16.
    int Run(bool force);

private:
    int FlagsOnly();
    int Remove(bool force);
    int Restore();
    int NewVersion();
    // What the version list tells about the content to bring back.
    struct Plan
    {
        const CSCMVersionInfo* bringBack = nullptr;  // the content stored again or merged
        CKRString parent;                            // the store variant's parent revision
        // Stays false when the version in question is the newest, or when the newest has the same
        // content; the earlier content is then stored whole.
        bool merge = false;
    };
    int PlanNewVersion(Plan& plan);
    int StoreOrMerge(const Plan& plan);
    int Merge(CSCMArchiveObjMgr& manager, CKRFile& contents, const CKRString& next, int mode, bool& stored,
              bool& notify);
    int Store(CSCMArchiveObjMgr& manager, CKRFile& contents, const CKRString& parent, const CKRString& next, int mode,
              bool& stored);
    int DetachShares();
    int DetachShare(const CKRString& sharePath);
    int RestoreRemovedParents();

    void ClearMarks();
    // Clears the source version's marks and writes its file; 12 (the
    // source file put back) when that fails. 0 without a source version.
    int WriteSource();
    // The file's own write after its change, then the source's; when
    // either fails the file is put back (and written again when it was
    // written) and a revision stored just before is taken out.
    int WriteFile(CFileSnapshot& snapshot, const CKRString& storedRevision = CKRString());
    std::unique_ptr<CSCMEvent> RollbackEvent(eRollbackPromoteRebaseAction action, const CKRString& versionText,
                                             const CKRString& eventVersion) const;
    void WriteEvents(CRepositoryCachePendingSCMEventArray& pending);
    // A share base's links take its details again and are written.
    void UpdateShares();
    void Notify(eShadowNotification kind, const CKRString& path);
    CKRString ArchiveDirectory() const;

    CRepositoryCache& m_cache;
    const CCacheOperationFrame& m_frame;
    bool m_promote;                     // a promote's rollback, else a rebase's
    CRepositoryFile& m_file;
    // Points into the version list of m_file, so CFileSnapshot::Restore makes it stale. The
    // procedures return at once when WriteFile fails and so do not touch it again.
    CSCMVersionInfo* m_version;         // the version in question; null once the file was put back
    uint32_t m_branchID;
    const CKRString& m_branchText;      // the other branch's name in the events
    const CKRString& m_user;
    const CKRString& m_comment;
    const CSCMOptions& m_options;
    eRollbackResult& m_result;
    CKRString m_fullPath;               // repository path, '/', name
    CVKDateTime m_now;                  // the moment the rollback started
    CRepositoryFile* m_sourceFile = nullptr;      // the promote's source file, when touched
    CSCMVersionInfo* m_sourceVersion = nullptr;   // its promoted version
    std::unique_ptr<CFileSnapshot> m_sourceSnapshot;
};

// Dispatches on the decision in m_result, which each procedure replaces with eRollbackResultDone
// once its records are written. Some refusals, such as a checked-out file, leave the decision
// standing and tell the reason by the status alone.
int CRebasePromoteRollback::Run(bool force)
{
    switch (m_result) {
    case eRollbackResultResetFlagOnly:
        // Resetting marks only and bringing a file back are outcomes of a rebase rollback. For a
        // promote both leave the switch and end in the refusal below.
        if (!m_promote)
            return FlagsOnly();
        break;
    case eRollbackResultRemoveByForce:
        // Without force the status is success and the result still says
        // eRollbackResultRemoveByForce, so the caller can tell that nothing was done and call
        // again with force.
        return force ? Remove(true) : cachestatus::kOK;
    case eRollbackResultRemove:
        return Remove(false);
    case eRollbackResultRestore:
        if (!m_promote)
            return Restore();
        break;
    case eRollbackResultUndoChanges:
        return NewVersion();
    default:
        break;
    }
    m_result = eRollbackResultCannotRollback;
    return cachestatus::kGeneralError;
}

CKRString CRebasePromoteRollback::ArchiveDirectory() const
{
    CKRString directory;
    m_file.BuildArchivePathString(directory);
    return directory;
}

// Changes the version in memory only, so each procedure calls it between making its snapshot and
// WriteFile. For a promote it clears this branch's side of the marks; WriteSource clears the other
// side.
void CRebasePromoteRollback::ClearMarks()
{
    if (m_promote)
        m_version->ClearPromoteToFlagsAfterRollingBackPromote();
    else
        m_version->ClearFlagsAfterRollingBackRebase();
}

// Called by WriteFile once the file's own record is on disk. A rebase, or a promote whose source
// version was not found, has no source file here and counts as success.
int CRebasePromoteRollback::WriteSource()
{
    if (m_sourceFile == nullptr)
        return cachestatus::kOK;
    m_sourceVersion->ClearPromoteFromFlagsAfterRollingBackPromote();
    if (m_cache.m_database.WriteRepositoryFile(*m_sourceFile))
        return cachestatus::kOK;
    m_sourceSnapshot->Restore();
    return cachestatus::kDatabaseError;
}

int CRebasePromoteRollback::WriteFile(CFileSnapshot& snapshot, const CKRString& storedRevision)
{
    // Two failures are told apart by this flag. If the file's own write fails, the disk still has
    // the old record and restoring memory is enough; if the source's write fails, the new record
    // is already out and the old one must be written over it.
    const bool written = m_cache.m_database.WriteRepositoryFile(m_file);
    // The short circuit keeps the order: the source's marks are not touched unless the file's own
    // record was written.
    if (written && WriteSource() == cachestatus::kOK)
        return cachestatus::kOK;
    snapshot.Restore();
    if (written)
        m_cache.m_database.WriteRepositoryFile(m_file);
    m_version = nullptr;
    // Taken out only after the old record is back, so that the version list no longer names the
    // revision. The callers leave storedRevision empty when the archive gained nothing, otherwise
    // a revision that older entries still use would be dropped.
    if (!storedRevision.IsEmpty())
        DropStoredVersion(m_cache, ArchiveDirectory(), m_file.GetArchiveName(), storedRevision, false, CKRString(),
                          m_user);
    return cachestatus::kDatabaseError;
}

// Builds the event class that fits the kind of rollback; both take the same arguments. versionText
// names the version that was rolled back or was current before, eventVersion the one the event
// belongs to. Either is empty where no version applies, as for a restored repository.
std::unique_ptr<CSCMEvent> CRebasePromoteRollback::RollbackEvent(eRollbackPromoteRebaseAction action,
                                                                 const CKRString& versionText,
                                                                 const CKRString& eventVersion) const
{
    const CKRString comment = EventComment(m_comment);
    if (m_promote)
        return std::make_unique<CSCMEventRollbackPromote>(action, m_user, &m_now, comment, m_branchText,
                                                          versionText, eventVersion);
    return std::make_unique<CSCMEventRollbackRebase>(action, m_user, &m_now, comment, m_branchText, versionText,
                                                     eventVersion);
}

void CRebasePromoteRollback::WriteEvents(CRepositoryCachePendingSCMEventArray& pending)
{
    // Called after the records concerned are written; the procedures do not make their status
    // depend on it.
    m_cache.m_database.WriteSCMEventInfoArray(pending);
}

// The file's shares take its details; a share whose write fails keeps what
// its object file holds (the rollback itself is done).
void CRebasePromoteRollback::UpdateShares()
{
    filechanges::UpdateSharesOfBase(m_cache, m_file, m_branchID);
}

void CRebasePromoteRollback::Notify(eShadowNotification kind, const CKRString& path)
{
    // The time stamp and the queued notification go together here. FlagsOnly and StoreOrMerge
    // update the stamp by themselves, because a cleared mark changes the record but not the
    // content that a shadow folder holds.
    m_cache.UpdateCacheTimeStamp(m_branchID);
    m_cache.AddShadowNotificationToMaintThreadQueue(kind, path, m_cache.m_nMainlineID, m_branchID, CKRString());
}

int CRebasePromoteRollback::FlagsOnly()
{
    // A version with an internal version has content of its own, which clearing marks would leave
    // in force. Such a version is refused here.
    if (!m_version->m_internalVersion.IsEmpty()) {
        m_result = eRollbackResultCannotRollback;
        return cachestatus::kGeneralError;
    }
    const CKRString number = CKRString::fromInt(m_version->m_nLocalVersion);
    CFileSnapshot snapshot(m_file);
    ClearMarks();
    const int status = WriteFile(snapshot);
    if (status != cachestatus::kOK)
        return status;
    // No version is added, so both texts are the same number: for local version 5 the event says 5
    // and 5, while NewVersion would name 5 and the new current version.
    m_cache.m_database.WriteSCMEventInfo(m_file, *RollbackEvent(eRollbackFlagReset, number, number));
    m_result = eRollbackResultDone;
    m_cache.UpdateCacheTimeStamp(m_branchID);
    return cachestatus::kOK;
}

int CRebasePromoteRollback::DetachShare(const CKRString& sharePath)
{
    // A path in the list without a file in this branch has nothing to detach and counts as
    // success, so the caller goes on with the next share.
    CRepositoryFile* share = m_cache.FindRepositoryFile(sharePath, m_branchID);
    if (share == nullptr || share->m_pParent == nullptr)
        return cachestatus::kOK;
    CRepositoryObj& repository = *share->m_pParent;
    // The base is changed and written first, then the repository of the share. Each later failure
    // therefore has to restore this snapshot and write the base again, besides undoing its own
    // step.
    CFileSnapshot snapshot(m_file);
    m_file.DeleteFromSharedFileList(sharePath);
    const CKRStringList* shares = m_file.GetSharedFileList();
    // The flag goes with the last path: with two shares it stays after the first call and is
    // cleared by the second.
    if (shares == nullptr || shares->GetCount() == 0)
        m_file.m_nFlags &= ~CRepositoryFile::kShareBase;
    if (!m_cache.m_database.WriteRepositoryFile(m_file)) {
        snapshot.Restore();
        return cachestatus::kDatabaseError;
    }
    // Copied now, because the share object is deleted before the archive is checked for other
    // users of this name.
    const CKRString archiveName = share->GetArchiveName();
    if (!DetachFile(*share)) {
        snapshot.Restore();
        m_cache.m_database.WriteRepositoryFile(m_file);
        return cachestatus::kDatabaseError;
    }
    // DetachFile took the share out of its repository but did not delete it. After a failed write
    // the same object is put back into the repository; after a good one nothing owns it any more
    // and it is deleted here.
    if (!m_cache.m_database.WriteRepositoryObj(repository, false, false)) {
        repository.AddRepositoryFile(share, true);
        snapshot.Restore();
        m_cache.m_database.WriteRepositoryFile(m_file);
        return cachestatus::kDatabaseError;
    }
    delete share;
    // The archive file may serve other file entries of the same archive directory, so it is
    // deleted only when none names it. The question comes after the repository was written without
    // the share, whose own entry would otherwise be a reference.
    if (!CRepositoryDatabase::IsArchiveFilenameReferencedInArchiveDirFiles(
            m_cache.m_databaseDirectory, repository.m_archiveBaseName, archiveName, 0xFFFFFFFF)) {
        CKRString directory;
        repository.BuildArchivePathString(directory);
        CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, false, false);
        manager.permanentlyDeleteFile(directory, archiveName, nullptr);
    }
    Notify(kShadowRemoved, sharePath);
    return cachestatus::kOK;
}

int CRebasePromoteRollback::DetachShares()
{
    if ((m_file.m_nFlags & CRepositoryFile::kShareBase) == 0)
        return cachestatus::kOK;
    int status = cachestatus::kOK;
    // Positions start at 1 and the loop runs from the last to the first, because DetachShare
    // removes the path it is given. With a, b and c it takes c, b, a; counting upwards, removing a
    // would move b to position 1 and position 2 would already be c. The first failure ends the
    // loop.
    for (unsigned int i = m_file.GetSharedFileList() != nullptr ? m_file.GetSharedFileList()->GetCount() : 0;
         i >= 1 && status == cachestatus::kOK; --i) {
        // The list is fetched again in each round, as DetachShare changes it and may restore the
        // file from a snapshot. The test on the count guards against a list that shrank by more
        // than one entry.
        const CKRStringList* shares = m_file.GetSharedFileList();
        if (shares == nullptr || i > shares->GetCount())
            continue;
        const CKRString* path = shares->GetStringAt(i);
        // A copy is passed, since DetachShare deletes this very entry from the list and still
        // needs the path afterwards for its notification.
        if (path != nullptr)
            status = DetachShare(CKRString(*path));
    }
    return status;
}

// The file object is not deleted: it is marked as removed and gets a version entry without
// content. Its older versions and their revisions stay, which is what lets Restore bring a removed
// file back.
int CRebasePromoteRollback::Remove(bool force)
{
    if (m_file.m_bMarkedForDeletion != 0) {
        m_result = eRollbackResultCannotRollback;
        return cachestatus::kGeneralError;
    }
    // Any checkout blocks the removal, with force or without. The result keeps the decision, so
    // the caller sees that a removal is still due once the file is checked in.
    const CSCMCheckoutInfoList* checkouts = m_file.GetCheckoutList();
    if (checkouts != nullptr && checkouts->GetCount() > 0)
        return kStatusCheckedOut;
    // Comes before the snapshot is made. The detached shares are already written, and a snapshot
    // from before would bring their paths back into the base when the write below fails.
    int status = DetachShares();
    if (status != cachestatus::kOK)
        return status;
    CFileSnapshot snapshot(m_file);
    // DetachShare leaves a path whose file was not found in the list, and then the flag stays set
    // too. It is cleared here in every case.
    m_file.m_nFlags &= ~CRepositoryFile::kShareBase;
    m_file.m_bMarkedForDeletion = 1;
    ClearMarks();
    CKRString marker;
    m_file.m_versions.GetNextLocalVersionValue(marker);
    // The removal entry has an empty internal version and a CRC of 0, so no archive revision
    // belongs to it. m_currentVersion is left alone and still names the version that was current
    // before the removal.
    m_file.m_versions.AddNonInheritedSimpleVersionInfo(marker, CKRString(), 0, m_now, 1);
    status = WriteFile(snapshot);
    if (status != cachestatus::kOK)
        return status;
    CRepositoryCachePendingSCMEventArray pending;
    // Two events are written for one removal, the ordinary deletion and the rollback that caused
    // it, both tied to the removal entry. The array takes over the released events.
    pending.AddPendingSCMEvent(&m_file, NewEvent<CSCMEventDeleted>(m_user, m_comment, m_now, marker).release());
    pending.AddPendingSCMEvent(
        &m_file, RollbackEvent(force ? eRollbackRemovedByForce : eRollbackRemoved, CKRString(), marker).release());
    WriteEvents(pending);
    m_result = eRollbackResultDone;
    Notify(kShadowRemoved, m_fullPath);
    return cachestatus::kOK;
}

int CRebasePromoteRollback::RestoreRemovedParents()
{
    // Each round restores the topmost repository of the removed chain above the file, so a
    // repository never comes back below a removed one. With a/b/c where b and c are removed, the
    // first round restores b, the second c, and the loop ends. Restore has checked that m_pParent
    // is not null.
    while (m_file.m_pParent->m_bMarkedForDeletion != 0) {
        CRepositoryObj* top = m_file.m_pParent;
        // The climb stops at the first parent that is not removed, or at the root.
        while (top->m_pParent != nullptr && top->m_pParent->m_bMarkedForDeletion != 0)
            top = top->m_pParent;
        // The chain reached the root itself, which is not brought back here; the file then stays
        // removed.
        if (top->m_pParent == nullptr)
            return cachestatus::kGeneralError;
        // Only the comment and the removal mark change, so these two are kept by hand instead of
        // in a snapshot. Repositories restored in earlier rounds have been written and are not
        // touched by a failure in this one.
        const CKRString oldComment = top->m_comment;
        top->m_comment = EventComment(m_comment);
        top->m_bMarkedForDeletion = 0;
        if (!m_cache.m_database.WriteRepositoryObj(*top, false, false)) {
            top->m_comment = oldComment;
            top->m_bMarkedForDeletion = 1;
            return cachestatus::kDatabaseError;
        }
        CRepositoryCachePendingSCMEventArray pending;
        pending.AddPendingSCMEvent(top, NewEvent<CSCMEventUndeleted>(m_user, m_comment, m_now).release());
        pending.AddPendingSCMEvent(top, RollbackEvent(eRollbackRestoredToo, CKRString(), CKRString()).release());
        WriteEvents(pending);
        CKRString path;
        top->BuildRepositoryPathString(path, false);
        Notify(kShadowRepositoryRestored, path);
    }
    return cachestatus::kOK;
}

// Brings the file back by adding a version entry that points to the revision it held before;
// nothing is stored in the archive. The parent repositories come first, because the file can't be
// live inside a removed one.
int CRebasePromoteRollback::Restore()
{
    if (m_file.m_bMarkedForDeletion == 0) {
        m_result = eRollbackResultCannotRollback;
        return cachestatus::kGeneralError;
    }
    if (m_file.m_pParent == nullptr)
        return cachestatus::kGeneralError;
    int status = RestoreRemovedParents();
    if (status != cachestatus::kOK)
        return status;
    // Only a check of the list: the current version has to name an entry in it. The entry whose
    // content comes back is chosen below by ContentVersion.
    const CSCMVersionInfo* current = m_file.m_versions.FetchSCMVersionInfoForLocalVersion(m_file.m_currentVersion);
    if (current == nullptr) {
        m_result = eRollbackResultCannotRollback;
        m_frame.LogRefusal(kCorruptVersionListText);
        return kStatusCorruptVersionList;
    }
    // A removal entry (no content) is not repeated: the file comes back
    // with what it held when it was removed.
    current = ContentVersion(m_file);
    if (current == nullptr) {
        m_result = eRollbackResultCannotRollback;
        return cachestatus::kGeneralError;
    }
    CFileSnapshot snapshot(m_file);
    // Kept for the event, which names the version that was current before and the new one, as
    // m_currentVersion is replaced below.
    const CKRString before = m_file.m_currentVersion;
    const unsigned int state = m_file.GetFileState(CKRString());
    CKRString next;
    m_file.m_versions.GetNextLocalVersionValue(next);
    const CKRString internal = current->m_internalVersion;
    // The new entry stays inherited when the old one was, together with its source branch, because
    // its revision still belongs to that branch.
    if (current->HasFlags(CSCMVersionInfo::kInherited))
        m_file.m_versions.AddInheritedSimpleVersionInfo(next, internal, current->m_nContentCRC, m_now,
                                                        current->m_nSourceBranch, state);
    else
        m_file.m_versions.AddNonInheritedSimpleVersionInfo(next, internal, current->m_nContentCRC, m_now, state);
    m_file.m_currentVersion = next;
    m_file.m_bMarkedForDeletion = 0;
    ClearMarks();
    // No revision is passed, since none was stored: a failed write must leave the revision that
    // the older entry uses in the archive.
    status = WriteFile(snapshot);
    if (status != cachestatus::kOK)
        return status;
    UpdateShares();
    CRepositoryCachePendingSCMEventArray pending;
    pending.AddPendingSCMEvent(&m_file, NewEvent<CSCMEventUndeleted>(m_user, m_comment, m_now, next).release());
    pending.AddPendingSCMEvent(&m_file, RollbackEvent(eRollbackRestored, before, next).release());
    WriteEvents(pending);
    m_result = eRollbackResultDone;
    Notify(kShadowFileRestored, m_fullPath);
    return cachestatus::kOK;
}

// Only reads the version list and fills the plan, so a refusal needs nothing undone. The newest
// version is simply replaced by the entry before it; a version with newer ones after it has to be
// taken out from under them.
int CRebasePromoteRollback::PlanNewVersion(Plan& plan)
{
    const CSCMVersionInfoList& versions = m_file.m_versions;
    // Positions start at 1, so 0 means that the version was not found. The test below refuses that
    // together with position 1, which has no earlier entry.
    unsigned int index = 0;
    for (unsigned int i = 1; i <= versions.GetCount() && index == 0; ++i)
        if (versions.FetchSCMVersionInfoAt(i) == m_version)
            index = i;
    auto refuse = [this](int status) {
        m_result = eRollbackResultCannotRollback;
        return status;
    };
    if (index <= 1)
        return refuse(cachestatus::kGeneralError);
    // There are newer versions whose changes must survive. That takes a merge, and only the text
    // types can be merged, so other files are refused with 190.
    if (index < versions.GetCount()) {
        if (!IsMergeableText(m_file.m_nFileType))
            return refuse(kStatusBinaryNotNewest);
        const CSCMVersionInfo* newest = versions.FetchSCMVersionInfoAt(versions.GetCount());
        if (newest == nullptr || newest->m_internalVersion.IsEmpty())
            return refuse(cachestatus::kGeneralError);
        plan.bringBack = versions.GetVersionBeforeVersionToRollback(index);
        if (plan.bringBack == nullptr)
            return refuse(cachestatus::kGeneralError);
        CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory,
                                  m_options.m_bCompressArchiveFiles != 0, false);
        // When the newest content equals that of the version in question, nothing was changed on
        // top of it and the earlier content can be stored as it is. Example: entry 3 of 5 is in
        // question; if 5 has the content of 3, the content from before 3 follows 5 without a
        // merge, otherwise it is merged with 5.
        plan.merge = !manager.areVersionCRCsIdentical(ArchiveDirectory(), m_file.GetArchiveName(),
                                                      m_version->m_internalVersion, newest->m_internalVersion,
                                                      nullptr);
        // The new revision follows the newest one, not the version in question, because the
        // archive has gone on since.
        plan.parent = newest->m_internalVersion;
        return cachestatus::kOK;
    }
    // The version in question is the newest. With position 4 of 4, the content of entry 3 is
    // stored as the successor of the revision of entry 4.
    plan.bringBack = versions.FetchSCMVersionInfoAt(index - 1);
    if (plan.bringBack == nullptr || plan.bringBack->m_internalVersion.IsEmpty())
        return refuse(cachestatus::kGeneralError);
    plan.parent = m_version->m_internalVersion;
    return cachestatus::kOK;
}

int CRebasePromoteRollback::NewVersion()
{
    if (m_file.m_bMarkedForDeletion != 0 || m_version->m_internalVersion.IsEmpty()) {
        m_result = eRollbackResultCannotRollback;
        return cachestatus::kGeneralError;
    }
    const CSCMCheckoutInfoList* checkouts = m_file.GetCheckoutList();
    // A checkout is tolerated only for a text file, with shared checkouts of text files switched
    // on, and when the first checkout is not exclusive. The refusal leaves the decision in the
    // result, so the rollback can be tried again after the check-in.
    if (checkouts != nullptr && checkouts->GetCount() > 0 &&
        (!IsMergeableText(m_file.m_nFileType) || m_options.m_bSharedCheckoutOfTextFiles == 0 ||
         (checkouts->FetchSCMCheckoutInfoAt(1)->m_nFlags & CSCMCheckoutInfo::kExclusive) != 0))
        return kStatusExclusivelyLocked;
    Plan plan;
    const int status = PlanNewVersion(plan);
    if (status != cachestatus::kOK)
        return status;
    return StoreOrMerge(plan);
}

// Fetches the earlier content into a temporary file, merges or stores it, then clears the marks
// and writes the record. The archive goes first because the new version entry needs the revision
// number it hands out; WriteFile takes that revision out again when the record can't be written.
int CRebasePromoteRollback::StoreOrMerge(const Plan& plan)
{
    CKRFile contents{CKRString()};
    if (!contents.CreateTempFile(CKRString()))
        return kStatusNoTemporaryFile;
    // Its destructor runs on each way out below, early returns included. The file is closed before
    // it is removed, since Windows does not normally remove a file that is still open.
    struct RemoveAtEnd
    {
        CKRFile& file;
        ~RemoveAtEnd()
        {
            file.Close();
            file.Remove();
        }
    } removeAtEnd{contents};
    unsigned long crc = 0;
    int status = m_cache.GetFileVersion(m_file, *plan.bringBack, m_options, false, contents, crc);
    if (status != cachestatus::kOK)
        return status;
    // Closed so that all the content is written out before the archive manager reads the file.
    contents.Close();
    // Made before Merge or Store, which add the version entry and change the size, dates and flags
    // of the record.
    CFileSnapshot snapshot(m_file);
    CKRString next;
    // The number is needed before anything is stored, because the key word expansion and the
    // archive's info file both carry it.
    m_file.m_versions.GetNextLocalVersionValue(next);
    CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory,
                              m_options.m_bCompressArchiveFiles != 0, false);
    if (ExpandsKeyWords(m_file, m_options))
        m_cache.SetExpandKeyWordsInfo(manager, &m_file, &next, 0xFFFFFFFF, nullptr);
    else
        SwitchOffKeyWordExpansion(manager);
    manager.addAction(kActionRolledBackRebasePromote);
    manager.getInfoFile()->setRepoVersionNum(next);
    // Mode 1 makes the check-in start an archive branch for this file. Merge and Store set
    // kBranched on the record when it was used.
    const int mode = m_file.ShouldFileBeBranchedOnCheckin() ? 1 : 0;
    bool stored = false;
    bool notify = true;
    status = plan.merge ? Merge(manager, contents, next, mode, stored, notify)
                        : Store(manager, contents, plan.parent, next, mode, stored);
    // Conflicts come back as success with the result telling them. Merge and Store return from
    // conflicts and errors before they change the record, so the snapshot is not needed here.
    if (status != cachestatus::kOK || m_result == eRollbackResultMergeConflicts)
        return status;
    // Empty when the archive stored nothing new. The number that the info file reports may then
    // belong to an existing revision, which WriteFile must not drop.
    const CKRString revision = stored ? manager.getInfoFile()->getRevisionNum() : CKRString();
    const CKRString number = CKRString::fromInt(m_version->m_nLocalVersion);
    ClearMarks();
    status = WriteFile(snapshot, revision);
    if (status != cachestatus::kOK)
        return status;
    // A merge that stored nothing leaves the file's content as it was, so neither the shares nor
    // the shadow folders have anything to take over. Store leaves notify at true, since it adds a
    // version entry in any case.
    if (notify)
        UpdateShares();
    // Example: version 5 is rolled back while 7 is current. If 8 was stored the event names 5 and
    // 8; if the merge stored nothing it names 5 and 7.
    m_cache.m_database.WriteSCMEventInfo(m_file,
                                         *RollbackEvent(eRollbackChangesAutomatic, number, m_file.m_currentVersion));
    m_result = eRollbackResultDone;
    m_cache.UpdateCacheTimeStamp(m_branchID);
    if (notify)
        m_cache.AddShadowNotificationToMaintThreadQueue(kShadowNewVersion, m_fullPath, m_cache.m_nMainlineID,
                                                        m_branchID, CKRString());
    return cachestatus::kOK;
}

// A reverse merge: the version in question is the common base, the newest version one side and the
// earlier content the other. With 3 brought back, 4 in question and 6 the newest, the step from 4
// to 3 is applied to 6, so the changes of 5 and 6 remain.
int CRebasePromoteRollback::Merge(CSCMArchiveObjMgr& manager, CKRFile& contents, const CKRString& next, int mode,
                                  bool& stored, bool& notify)
{
    const CKRString directory = ArchiveDirectory();
    const CKRString archiveName = m_file.GetArchiveName();
    CKRString encoding;
    m_options.GetEncodingForFileType(m_file.m_nFileType, encoding);
    // Not null here: PlanNewVersion checked this entry before it asked for a merge, and the list
    // has not changed since.
    CSCMVersionInfo* newest = m_file.m_versions.FetchSCMVersionInfoAt(m_file.m_versions.GetCount());
    const int code = manager.mergeFileVersion(directory, archiveName, m_version->m_internalVersion,
                                              newest->m_internalVersion, contents, m_user, CKRString(), m_comment,
                                              mode, 0, 0, encoding, false, nullptr);
    // The record is still untouched at this point. The result tells the caller about the conflicts
    // while the status stays good.
    if (code == kMergeConflicts) {
        m_result = eRollbackResultMergeConflicts;
        return cachestatus::kOK;
    }
    if (!IsAcceptedMergeCode(code)) {
        m_frame.LogArchiveError(code, directory, archiveName);
        return cachestatus::kDatabaseError;
    }
    stored = code == 0;
    notify = stored;
    if (!stored)
        return cachestatus::kOK;
    const CSCMArchiveInfoFile& info = *manager.getInfoFile();
    CVKDateTime archiveDate;
    // mergeFileVersion is given no date, unlike saveFileVersion in Store. The date the archive
    // recorded is read back, so that the version entry and the check-in date match the revision.
    info.getDate(archiveDate);
    if (mode == 1)
        m_file.m_nFlags |= CRepositoryFile::kBranched;
    m_file.m_checkinDate = archiveDate;
    m_file.m_versions.AddNonInheritedSimpleVersionInfo(next, info.getRevisionNum(), manager.getCurrentVersionCRC(),
                                                       archiveDate, m_file.GetFileState(CKRString()));
    m_file.m_currentVersion = next;
    m_file.m_nSize = info.m_fileSize;
    m_file.m_modifiedDate = m_now;
    return cachestatus::kOK;
}

// Stores the earlier content whole as the successor of parent. m_now is passed along, so the
// archive, the version entry and the check-in date have the same time without reading it back.
int CRebasePromoteRollback::Store(CSCMArchiveObjMgr& manager, CKRFile& contents, const CKRString& parent,
                                  const CKRString& next, int mode, bool& stored)
{
    const CKRString directory = ArchiveDirectory();
    const CKRString archiveName = m_file.GetArchiveName();
    const int code = manager.saveFileVersion(directory, archiveName, parent, contents, mode, m_user, CKRString(),
                                             m_comment, 1, &m_now, false, nullptr);
    // -9010 is accepted although no new revision came of it. The version entry is still added
    // below and takes the revision number from the info file; only stored remains false.
    if (code != 0 && code != -9010) {
        m_frame.LogArchiveError(code, directory, archiveName);
        return cachestatus::kDatabaseError;
    }
    stored = code == 0;
    const CSCMArchiveInfoFile& info = *manager.getInfoFile();
    m_file.m_versions.AddNonInheritedSimpleVersionInfo(next, info.getRevisionNum(), manager.getCurrentVersionCRC(),
                                                       m_now, m_file.GetFileState(CKRString()));
    m_file.m_currentVersion = next;
    if (mode == 1)
        m_file.m_nFlags |= CRepositoryFile::kBranched;
    m_file.m_modifiedDate = m_now;
    m_file.m_checkinDate = m_now;
    m_file.m_nSize = info.m_fileSize;
    return cachestatus::kOK;
}

// Writes one version's content into target, with key words expanded as the file and the options
// say. No exception leaves it: one is logged and becomes kException. An archive error code appears
// only in the log, the caller gets kGeneralError.
uint8_t CRepositoryCache::GetFileVersion(const CRepositoryFile& file, const CSCMVersionInfo& version,
                                         const CSCMOptions& options, bool lineEnd, CKRFile& target,
                                         unsigned long& crc) const
{
    try {
        CKRString directory;
        if (!file.BuildArchivePathString(directory))
            return cachestatus::kGeneralError;
        CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                                  false);
        // lineEnd chooses Unix line ends, false the Windows ones. StoreOrMerge passes false.
        manager.setDestinationFileFormat(lineEnd ? eEOLFormatUnix : eEOLFormatWindows);
        const CKRString number = CKRString::fromInt(version.m_nLocalVersion);
        if (ExpandsKeyWords(file, options))
            SetExpandKeyWordsInfo(manager, &file, &number, 0xFFFFFFFF, nullptr);
        else
            SwitchOffKeyWordExpansion(manager);
        unsigned int archiveCRC = 0;
        const int code =
            manager.getFileVersion(directory, file.GetArchiveName(), version.m_internalVersion, target, archiveCRC);
        // Set before the code is checked, so the caller's value is overwritten even when the fetch
        // failed and has a meaning only after kOK.
        crc = archiveCRC;
        if (code != 0) {
            CKRString line("SCMArchiveObjMgr error: ");
            line += CKRString::fromInt(code);
            line += " [";
            line += directory;
            line += " - ";
            line += file.GetArchiveName();
            line += "]";
            LogMessage(2, line, code, CKRString());
            return cachestatus::kGeneralError;
        }
        return cachestatus::kOK;
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::GetFileVersion", 0, nullptr, nullptr);
        return cachestatus::kException;
    }
}

// The entry checks both rollbacks share: the cache read lock, the branch
// (45; 142 for the base branch when refuseBase; 67; 123) and the file at
// path, '/' and name in it (6).
static int FindFileToRollBack(CRepositoryCache& cache, const CCacheOperationFrame& frame, CRepositoryCacheLock& lock,
                              uint32_t branchID, bool refuseBase, const CKRString& path, const CKRString& name,
                              CSCMBranch*& branch, CRepositoryFile*& file)
{
    // The lock is taken through the caller's object and so stays held after this function returns,
    // which keeps branch and file valid for the caller.
    if (!lock.GetCacheReadLock())
        return frame.LockRefused(lock);
    // Only the rebase rollback refuses the base branch, as it has no parent to be rebased from.
    // When branch 0 has no record, CheckBranch below decides.
    if (refuseBase && branchID == 0 && BranchRecord(cache, 0) != nullptr)
        return cachestatus::kMainlineBranch;
    const int status = frame.CheckBranch(branchID, &branch);
    if (status != cachestatus::kOK)
        return status;
    CKRString fullPath(path);
    fullPath += "/";
    fullPath += name;
    file = cache.FindRepositoryFile(fullPath, branchID);
    return file == nullptr ? cachestatus::kNotFound : cachestatus::kOK;
}

// The checks of a decision before its procedure: the version in question
// dated otherwise than date (dateStatus), decision 1 (189), no version in
// question (16); the result then tells the outcome.
static int CheckDecision(const CSCMVersionInfo* version, const CVKDateTime& date, int dateStatus,
                         eRollbackResult& result)
{
    // The date tells which rebase or promote the caller means. If another one came in between, the
    // version found has a different date and the rollback stops instead of undoing the wrong
    // change. Decisions that undo nothing skip this test.
    if (result != eRollbackResultNothingToDo && result != eRollbackResultCannotRollback && version != nullptr &&
        version->m_date != date) {
        result = eRollbackResultCannotRollback;
        return dateStatus;
    }
    if (result == eRollbackResultCannotRollback)
        return kStatusCorruptVersionList;
    // After this test both entry points may dereference the version. A decision of nothing to do
    // that does have a version passes here and is turned down in CRebasePromoteRollback::Run.
    if (version == nullptr) {
        result = eRollbackResultCannotRollback;
        return cachestatus::kGeneralError;
    }
    return cachestatus::kOK;
}

uint8_t CRepositoryCache::RollbackLastRebaseOfFile(unsigned int branchID, const CKRString& path,
                                                   const CKRString& name, const CVKDateTime& rebaseDate, bool force,
                                                   const CKRString& user, const CKRString& comment,
                                                   const CSCMOptions& options, eRollbackResult& result)
{
    const CCacheOperationFrame frame(*this, RollbackLastRebaseOfFile_cszErrorText,
                                     "CRepositoryCache::RollbackLastRebaseOfFile");
    // The outer call hands failures and exceptions to the frame, the inner lambda does the work.
    // The lock is declared before the write scope, so it is released only after the scope has
    // ended.
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The file, its shares and their events go in one write.
        CRepositoryObjWriteScope writes(lock);
        // The lambda is called on the spot, so FinishWrites receives the finished status of the
        // work and not the work itself.
        return FinishWrites(writes, [&]() -> int {
            CSCMBranch* branch = nullptr;
            CRepositoryFile* file = nullptr;
            int status = FindFileToRollBack(*this, frame, lock, branchID, true, path, name, branch, file);
            if (status != cachestatus::kOK)
                return status;
            // A share takes its details from its base file, so the base has to be rolled back
            // instead.
            if ((file->m_nFlags & CRepositoryFile::kShare) != 0)
                return cachestatus::kGeneralError;
            // Taken before the decision is worked out, so the versions it is based on can't change
            // before they are written.
            if (!lock.GetBranchWriteLock(branchID))
                return frame.LockRefused(lock);
            const CSCMBranch* parent = BranchRecord(*this, m_branchList.FindParentBranchIDFromChildBranchID(branchID));
            // Used in the events only; a missing parent record does not stop the rollback.
            const CKRString branchText = parent != nullptr ? parent->m_strName : CKRString(kUnknownBranchText);
            CSCMVersionInfo* version = nullptr;
            file->GetRollbackRebaseActionForFileNonConst(version, result);
            status = CheckDecision(version, rebaseDate, kStatusRebaseDateMismatch, result);
            if (status != cachestatus::kOK)
                return status;
            CRebasePromoteRollback run(*this, frame, false, *file, *version, branchID, branchText, user, comment,
                                       options, result);
            return run.Run(force);
        }());
    }));
}

// The file of the source branch that holds the versions a promote into
// the file's branch marks (a share's base), when the source is a direct
// child of that branch; null when any of them is missing.
static CRepositoryFile* FindSourceFile(CRepositoryCache& cache, const CRepositoryFile& file, const CSCMBranch& branch,
                                       const CSCMBranch& source)
{
    // A promote leaves its marks in the source only when the source is a direct child of the
    // file's branch. For any other source there is no file to look for.
    if (source.m_nParent != branch.m_nDBRecordID || file.m_pParent == nullptr)
        return nullptr;
    const CKRString& archiveBaseName = file.m_pParent->m_archiveBaseName;
    if (cache.FindRepositoryObjByArchiveBaseName(archiveBaseName, source.m_nDBRecordID) == nullptr)
        return nullptr;
    CRepositoryFile* found =
        cache.FindRepositoryFileByArchiveName(archiveBaseName, file.GetArchiveName(), source.m_nDBRecordID);
    // The version list with the marks is kept by the base of a share, so the search goes on there.
    // The base may turn out to be missing, which gives null.
    if (found != nullptr && (found->m_nFlags & CRepositoryFile::kShare) != 0)
        found = cache.FindSharedFileBaseObjInCache(*found);
    return found;
}

// The promoted version in the source branch that the promote into the
// file's branch left marked, when the source is a direct child of that
// branch; its file (a share's base) into sourceFile. Null when any of
// them is missing.
static CSCMVersionInfo* FindSourceVersion(CRepositoryCache& cache, const CRepositoryFile& file,
                                          const CSCMVersionInfo& version, const CSCMBranch& branch,
                                          const CSCMBranch& source, CRepositoryFile*& sourceFile)
{
    sourceFile = nullptr;
    // A version without an internal version has no revision by which its counterpart could be
    // found.
    CRepositoryFile* found = version.m_internalVersion.IsEmpty() ? nullptr : FindSourceFile(cache, file, branch, source);
    if (found == nullptr)
        return nullptr;
    CSCMVersionInfo* promoted = found->m_versions.FindAltInternalVersionForPromote(version.m_internalVersion);
    // sourceFile is set only together with a found version, so the caller never gets a file
    // without its promoted version.
    if (promoted != nullptr)
        sourceFile = found;
    return promoted;
}

CSCMVersionInfo* promote::FindUnfinishedSourceMark(CRepositoryCache& cache, const CRepositoryFile& file,
                                                   const CSCMBranch& branch, const CSCMBranch& source,
                                                   const CVKDateTime* promoteDate, CRepositoryFile*& sourceFile,
                                                   const CSCMVersionInfo** rolledBack)
{
    // sourceFile may stay set although null is returned; only the returned version tells whether a
    // mark was found.
    sourceFile = FindSourceFile(cache, file, branch, source);
    if (sourceFile == nullptr)
        return nullptr;
    const CSCMVersionInfoList& mine = file.m_versions;
    // Goes from the newest source version to the oldest and returns the first mark that is left
    // over. The unsigned counter ends at 0, below the first position, and so does not wrap.
    for (unsigned int i = sourceFile->m_versions.GetCount(); i >= 1; --i) {
        CSCMVersionInfo* marked = sourceFile->m_versions.FetchSCMVersionInfoAt(i);
        if (marked == nullptr || marked->m_altVersion.IsEmpty() ||
            !marked->HasFlags(CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4))
            continue;
        const CSCMVersionInfo* undone = nullptr;
        bool live = false;
        // All entries are looked at, since a revision may appear in more than one. Example: the
        // mark names revision 1.4; one entry with 1.4 is rolled back and a later one with 1.4 is
        // still promoted, so the mark belongs to the live promote and must stay.
        for (unsigned int j = 1; j <= mine.GetCount(); ++j) {
            const CSCMVersionInfo* version = mine.FetchSCMVersionInfoAt(j);
            if (version == nullptr || version->m_internalVersion.Compare(marked->m_altVersion) != 0)
                continue;
            if (version->HasFlags(CSCMVersionInfo::kRolledBack)) {
                // Without a date any rolled back entry counts. An entry rolled back with another
                // date is neither undone nor live.
                if (promoteDate == nullptr || version->m_date == *promoteDate)
                    undone = version;
            } else if (version->HasFlags(CSCMVersionInfo::kPromoted)) {
                live = true;
            }
        }
        if (undone != nullptr && !live) {
            if (rolledBack != nullptr)
                *rolledBack = undone;
            return marked;
        }
    }
    return nullptr;
}

uint8_t CRepositoryCache::RollbackPromoteOfFile(unsigned int branchID, unsigned int sourceBranchID,
                                                const CKRString& sourceName, const CKRString& path,
                                                const CKRString& name, const CVKDateTime& promoteDate, bool force,
                                                const CKRString& user, const CKRString& comment,
                                                const CSCMOptions& options, eRollbackResult& result)
{
    const CCacheOperationFrame frame(*this, RollbackPromoteOfFile_cszErrorText,
                                     "CRepositoryCache::RollbackPromoteOfFile");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The file, the source's marks and the events go in one write.
        CRepositoryObjWriteScope writes(lock);
        return FinishWrites(writes, [&]() -> int {
            CSCMBranch* branch = nullptr;
            CRepositoryFile* file = nullptr;
            // The base branch is allowed here, unlike for a rebase, because a child can be
            // promoted into it.
            int status = FindFileToRollBack(*this, frame, lock, branchID, false, path, name, branch, file);
            if (status != cachestatus::kOK)
                return status;
            const CSCMBranch* source = BranchRecord(*this, sourceBranchID);
            if (source == nullptr)
                return cachestatus::kInvalidBranch;
            if ((file->m_nFlags & CRepositoryFile::kShare) != 0)
                return cachestatus::kGeneralError;
            // Both branches are locked for writing, because the source's file loses its marks in
            // the same operation.
            if (!lock.GetBranchWriteLock(sourceBranchID) || !lock.GetBranchWriteLock(branchID))
                return frame.LockRefused(lock);
            CRepositoryFile* sourceFile = nullptr;
            // Has to come before the decision: this branch's version already counts as rolled
            // back, so the decision would find nothing to do and the source's marks would stay.
            if (CSCMVersionInfo* unfinished =
                    promote::FindUnfinishedSourceMark(*this, *file, *branch, *source, &promoteDate, sourceFile,
                                                      nullptr)) {
                // The rollback of that promote was cut short: its last write,
                // the source's marks, is made now.
                CFileSnapshot snapshot(*sourceFile);
                unfinished->ClearPromoteFromFlagsAfterRollingBackPromote();
                if (!m_database.WriteRepositoryFile(*sourceFile)) {
                    snapshot.Restore();
                    result = eRollbackResultCannotRollback;
                    return cachestatus::kDatabaseError;
                }
                result = eRollbackResultDone;
                return cachestatus::kOK;
            }
            CSCMVersionInfo* version = nullptr;
            file->GetRollbackPromoteActionForFileNonConst(sourceBranchID, version, result);
            status = CheckDecision(version, promoteDate, kStatusPromoteDateMismatch, result);
            if (status != cachestatus::kOK)
                return status;
            CRebasePromoteRollback run(*this, frame, true, *file, *version, branchID, sourceName, user, comment,
                                       options, result);
            // Without a matching source version the rollback still goes on and changes this
            // branch's file only. FindSourceVersion sets sourceFile anew, so what the search above
            // left in it does no harm.
            if (CSCMVersionInfo* promoted = FindSourceVersion(*this, *file, *version, *branch, *source, sourceFile))
                run.SetSource(*sourceFile, *promoted);
            return run.Run(force);
        }());
    }));
}

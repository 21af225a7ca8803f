// Checking a file in: the client's new contents become the next version of
// the file in its branch, merged with the versions other users checked in
// since the user's check-out when needed. The kind of the check-out (plain,
// for a rebase or promote with merge, for the rollback of a rebase or
// promote) decides the version record and the events; the check-out ends
// unless the user keeps it, and the stored version can go back to the
// client.
//
// Choices made here:
// - Of the user's names, the check-out held under the user's own name
//   counts first, then those of the other names in their order.
// - With the report-attachment flag the repository's attach setting is
//   reported whenever the rule applies (a plain check-out of a file in a
//   repository), refusing nothing.
// - A failure after the archive work of the operation's own session aborts
//   that session, so no staged revision is left; when the commit fails
//   after the archive part went in, the new revision is deleted again.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"

#include "KRFile.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMEvent.h"
#include "SCMOptions.h"
#include "SCMVersionInfo.h"

#include <memory>

using namespace cacheitems;
using namespace fileversions;

namespace
{
// The archive manager's codes that Store treats as outcomes of their own. The unchanged codes
// still lead to a commit, kMergeSavedClient counts as success, and kArchiveLabelOnOtherVersion
// aborts with its own status.
constexpr int kArchiveLabelOnOtherVersion = -9009;
constexpr int kArchiveContentsUnchanged = -9010;
constexpr int kMergeClientEqualsLatest = -9012;
constexpr int kMergeClientEqualsBase = -9013;
constexpr int kMergeSavedClient = -9020;
constexpr uint8_t kRebaseWithMerge = 0x02;
constexpr uint8_t kPromoteWithMerge = 0x04;
constexpr uint8_t kRollbackRebase = 0x08;
constexpr uint8_t kRollbackPromote = 0x10;
// Masks the kind out of a check-out's flags, so a result of 0 means a plain check-out.
constexpr uint8_t kSpecialKinds = kRebaseWithMerge | kPromoteWithMerge | kRollbackRebase | kRollbackPromote;
// Cleared as one group before a new promote mark is set, so that a version entry doesn't keep an
// earlier mark beside the new one.
constexpr uint16_t kPromoteMarks = 0x1E;
// CheckinFileToRepository narrows its status to uint8_t, so a status added here must stay within 0
// to 255.
constexpr int kStatusNotCheckedOut = 53;
constexpr int kStatusExclusivelyLocked = 54;
constexpr int kStatusNoBaseVersion = 55;
constexpr int kStatusMergeConflicts = 24;
constexpr int kStatusAttachmentRule = 39;
constexpr int kStatusOnlyTextMerges = 64;
constexpr int kStatusLabelOnOtherVersion = 79;
constexpr int kStatusNothingChanged = 89;
const char* const kUnknownBranch = "<Unknown>";

// Used by Check to decide whether a user without a check-out may pass the check-outs of others.
// Whether Store may merge the file is asked of the options instead, through CanAutoMergeFileType.
bool IsMergeableText(int8_t type)
{
    return type == eSCMFileTypeText || type == eSCMFileTypeUTF8Text || type == eSCMFileTypeUTF16Text;
}

// The check-out the user holds under the own name, else under the first
// of the other names that holds one.
CSCMCheckoutInfo* FindOwnersCheckout(const CRepositoryFile& file, const CKRString& user,
                                     const CKRStringList& otherNames)
{
    const CSCMCheckoutInfoList* list = file.GetCheckoutList();
    if (list == nullptr)
        return nullptr;
    if (CSCMCheckoutInfo* own = list->FindSCMCheckoutInfoFor(user))
        return own;
    // The string lists count from 1, so the last valid index is GetCount() itself.
    for (unsigned int i = 1; i <= otherNames.GetCount(); ++i)
        if (const CKRString* name = otherNames.GetStringAt(i))
            if (CSCMCheckoutInfo* other = list->FindSCMCheckoutInfoFor(*name))
                return other;
    return nullptr;
}

// A branch's name as the rollback events give it.
CKRString RollbackBranchName(const CSCMBranch* branch)
{
    // A missing branch gives "<Unknown>", and a workspace named Dev gives "Dev:<Unknown>".
    if (branch == nullptr)
        return CKRString(kUnknownBranch);
    CKRString name = branch->m_strName;
    if (branch->m_nType == eBranchTypeWorkspace) {
        name += ":";
        name += kUnknownBranch;
    }
    return name;
}
}  // namespace

// One check-in: the checks, the store (or merge) and the record.
class CCheckinRun
{
public:
    // Mostly references to the caller's arguments, and the run in turn keeps only a reference to
    // the Request. Both must outlive the run. The members are filled by position, so their order
    // must match the initializer in CheckinFileToRepository.
    struct Request
    {
        const CKRString& path;
        uint32_t branchID;
        const CSCMOptions& options;
        unsigned char keep;
        const CKRString& user;
        const CKRStringList& otherNames;
        const CKRString& comment;
        const CKRString& label;
        CKRFile& contents;
        const CVKDateTime& fileDate;
        // Check takes this as given and then needs no base version. Store honours it only while
        // the client's idea of the current version still holds.
        unsigned char force;
        const CKRString& clientCurrentVersion;
        // Counts only without a check-out; otherwise the version noted in the check-out is the
        // base.
        const CKRString& baseVersion;
        unsigned char updateIfUnchanged;
        unsigned char attach;
        bool passThrough;
        bool reportAttachment;
        // 0 leaves the file's state as it is.
        unsigned int newState;
    };

    CCheckinRun(CRepositoryCache& cache, const CCacheOperationFrame& frame, const CCacheOperationSession& session,
                const Request& request, int& archiveCode, CKRFile** returned, bool alwaysReturn)
        : m_cache(cache), m_frame(frame), m_session(session), m_request(request), m_archiveCode(archiveCode),
          m_returned(returned), m_alwaysReturn(alwaysReturn),
          m_manager(cache.m_databaseDirectory, cache.m_applicationDirectory,
                    request.options.m_bCompressArchiveFiles != 0, request.options.m_bAddTextAsUTF8 != 0)
    {
        // The file's date is the new revision's client date, as the record
        // takes it for its modified date.
        if (request.fileDate.IsDateTimeSet())
            m_manager.m_clientDate = request.fileDate.GetSeconds();
    }

    // The checks under the intention-to-write lock; 0 when the check-in
    // may go on.
    int Check(CRepositoryCache::DefectAttachment& attachment);
    // Stores the version and records it; the status of the check-in.
    int Store(CRepositoryFile& result, bool& clientCurrent);
    // Hands the stored version back in a new temporary file.
    void ReturnFile(CKRFile** returned, eEOLFormat eolFormat);

private:
    // Aborts only the operation's own session. A session passed in by the caller stays untouched,
    // since it may hold other pending work that the caller must decide on.
    int Fail(int status);
    void LogLine(bool clientCurrent) const;
    // Removes (or, keeping, moves to the new version) the owner's check-out
    // on the file and every file of its share.
    void EndCheckout(bool moveToNewVersion);
    // Reads m_checkout, so it must run before EndCheckout, which clears that pointer.
    void RecordVersion(unsigned int state, const CVKDateTime& archiveDate);
    // The file in branchID that holds the same archive file as m_file.
    CRepositoryFile* SameFileIn(uint32_t branchID) const;

    CRepositoryCache& m_cache;
    const CCacheOperationFrame& m_frame;
    const CCacheOperationSession& m_session;
    // Check must succeed before Store is called, as it fills m_file, m_checkout, m_owner and
    // m_kind. ReturnFile in turn needs the archive path, name and revision that Store leaves
    // behind.
    const Request& m_request;
    int& m_archiveCode;
    CKRFile** m_returned;                   // the caller's returned-file pointer, may be null
    bool m_alwaysReturn;                    // return the stored version even when the client holds it
    CSCMArchiveObjMgr m_manager;
    CRepositoryFile* m_pathFile = nullptr;  // the file the path names (a link stays a link)
    CRepositoryFile* m_file = nullptr;      // the file stored into (a link's base)
    bool m_throughLink = false;             // the path names a share link
    // Points into the file's check-out list, so it is dropped as soon as the entry may have been
    // removed.
    CSCMCheckoutInfo* m_checkout = nullptr; // the owner's check-out, null without
    // Stays empty without a check-out, which EndCheckout uses to tell whether the shares have one
    // to remove.
    CKRString m_owner;                      // the name the check-out is held under
    uint8_t m_kind = 0;                     // the check-out's special kind bits
    CKRString m_archivePath;
    CKRString m_archiveName;
    CKRString m_newVersion;                 // the new local version
    CKRString m_baseNumber;                 // the base version's local number
    // Set by RecordVersion, so it is empty when the contents were unchanged.
    CKRString m_revision;                   // the stored internal version
    bool m_force = false;
    bool m_merged = false;
    bool m_unchanged = false;
    bool m_expand = false;
    bool m_updateIfUnchanged = false;
    bool m_saveBranches = false;
};

// Looks up the file and the check-out, then collects a status in which a later test overrides an
// earlier one. A file that is locked by another user and also lies in a frozen branch is therefore
// reported as frozen.
int CCheckinRun::Check(CRepositoryCache::DefectAttachment& attachment)
{
    m_pathFile = m_cache.FindRepositoryFile(m_request.path, m_request.branchID);
    if (m_pathFile == nullptr)
        return cachestatus::kNotFound;
    m_throughLink = (m_pathFile->m_nFlags & CRepositoryFile::kShare) != 0;
    // For a link, the check-outs, versions and archive used from here on are those of the base
    // file; m_pathFile keeps the link itself for the state event.
    m_file = m_throughLink ? m_cache.FindSharedFileBaseObjInCache(*m_pathFile) : m_pathFile;
    if (m_file == nullptr)
        return cachestatus::kNotFound;
    m_checkout = FindOwnersCheckout(*m_file, m_request.user, m_request.otherNames);
    int status = cachestatus::kOK;
    if (m_checkout == nullptr) {
        const CSCMCheckoutInfoList* others = m_file->GetCheckoutList();
        if (m_request.options.m_bAllowCheckinWithoutCheckout == 0) {
            status = kStatusNotCheckedOut;
        } else {
            // Without a check-out of one's own, the check-outs of others block the check-in unless
            // the file is text, shared check-outs of text are allowed and the first check-out
            // listed isn't exclusive.
            if (others != nullptr && others->GetCount() > 0 &&
                (!IsMergeableText(m_file->m_nFileType) || m_request.options.m_bSharedCheckoutOfTextFiles == 0 ||
                 (others->FetchSCMCheckoutInfoAt(1)->m_nFlags & CSCMCheckoutInfo::kExclusive) != 0))
                status = kStatusExclusivelyLocked;
            if (m_file->m_bMarkedForDeletion != 0)
                status = cachestatus::kNotFound;
            // The base version is the common ancestor for a merge, so it must be known. A forced
            // check-in can do without it, as Store then falls back on the current version.
            if (m_request.force == 0 &&
                m_file->m_versions.FetchSCMVersionInfoForLocalVersion(m_request.baseVersion) == nullptr)
                status = kStatusNoBaseVersion;
        }
    } else {
        // The name is copied because it may be one of the other names rather than the request's
        // user, and it is still needed after the check-out entry has been removed.
        m_owner = m_checkout->m_userName;
        m_kind = m_checkout->m_nFlags & kSpecialKinds;
    }
    // Tested last and for every check-in that got this far, with or without a check-out, so it
    // wins over the statuses above.
    const CSCMBranch* branch = m_cache.FindSCMBranchByID(m_request.branchID);
    if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
        status = cachestatus::kFrozenBranch;
    if (status != cachestatus::kOK)
        return status;
    // Check-outs for a rebase, promote or rollback are exempt, as is a file without a parent. In
    // those cases attachment keeps the value the caller gave it.
    if (m_kind == 0 && m_file->m_pParent != nullptr) {
        const uint32_t setting = m_file->m_pParent->GetKRProIntegrationSettings().m_nLastSetting;
        if (m_request.reportAttachment)
            attachment = static_cast<CRepositoryCache::DefectAttachment>(setting);
        else if ((setting == CRepositoryCache::eDefectAttachmentDisable && m_request.attach != 0) ||
                 (setting == CRepositoryCache::eDefectAttachmentRequire && m_request.attach == 0))
            return kStatusAttachmentRule;
    }
    return cachestatus::kOK;
}

// Meant for failures once archive work may have been staged. Returns made before that point pass
// their status on directly.
int CCheckinRun::Fail(int status)
{
    if (m_session.IsOwn())
        m_session.Get().AbortPendingChanges();
    return status;
}

// Prepares the archive manager, merges or saves the contents, records the result in the cached
// file and commits when the session is its own. Only after that come the label, the time stamp and
// the shadow notification, so that none of them announces a version that was not committed.
int CCheckinRun::Store(CRepositoryFile& result, bool& clientCurrent)
{
    CRepositoryCacheCommitSession& session = m_session.Get();
    CKRReqBuffer snapshot;
    // Taken before anything in the file changes. An exception while recording reads it back into
    // m_file, and a failed commit reads it back into result.
    m_file->WriteMembersToReqBuffer(snapshot);
    m_file->BuildArchivePathString(m_archivePath);
    m_archiveName = m_file->GetArchiveName();

    m_expand = ExpandsKeyWords(*m_file, m_request.options);
    unsigned int state = m_file->GetFileState(CKRString());
    // The next version number is needed before the archive work, because the keyword settings and
    // the archive's info file both receive it.
    m_file->m_versions.GetNextLocalVersionValue(m_newVersion);
    if (m_expand) {
        CKRString repositoryPath;
        m_file->BuildRepositoryPathString(repositoryPath, true);
        m_cache.SetExpandKeyWordsInfo(m_manager, m_file, &m_newVersion, m_file->GetBranchID(), &repositoryPath);
    } else {
        SwitchOffKeyWordExpansion(m_manager);
    }
    m_manager.addAction(4);
    m_manager.getInfoFile()->setRepoVersionNum(m_newVersion);
    m_manager.setActionChangelistID(session.GetChangelistID());
    m_manager.setActionChangelistName(session.GetChangelistName());

    const CSCMVersionInfoList& versions = m_file->m_versions;
    // The check-out's version is the base, or the client's base version without one. If neither is
    // found, the current version serves as base, which leads to a plain save instead of a merge.
    const CSCMVersionInfo* base =
        versions.FetchSCMVersionInfoForLocalVersion(m_checkout != nullptr ? m_checkout->m_version
                                                                          : m_request.baseVersion);
    if (base == nullptr)
        base = versions.FetchSCMVersionInfoForLocalVersion(m_file->m_currentVersion);
    if (base == nullptr)
        return cachestatus::kInvalidFileVersion;
    // Both numbers are copied out here, so base is no longer needed once RecordVersion adds to the
    // version list.
    const CKRString baseInternal = base->m_internalVersion;
    m_baseNumber = CKRString::fromInt(base->m_nLocalVersion);
    // Asked once, ahead of the archive work, so that the mode given to the archive and the
    // kBranched flag set in RecordVersion agree.
    m_saveBranches = m_file->ShouldFileBeBranchedOnCheckin();
    const int saveMode = m_saveBranches ? 1 : 0;
    // Force holds only against the version the client knew. If the client believed 7 was current
    // but another user has since checked in 8, m_force becomes false and contents based on 7 are
    // merged with 8 instead of replacing it.
    m_force = m_request.force != 0 && (m_request.clientCurrentVersion.IsEmpty() ||
                                       m_request.clientCurrentVersion.Compare(m_file->m_currentVersion) == 0);
    m_updateIfUnchanged = m_request.updateIfUnchanged != 0;

    m_archiveCode = 0;
    const int8_t type = m_file->m_nFileType;
    CSCMArchiveObjMgrCommitSession* archiveSession = session.GetPendingArchiveCommitSession();
    // A merge is needed when the base lies behind the current version. With a check-out at 5 and 7
    // as the current version, 5 is the ancestor and 7 the latest. The two binary types skip this
    // and are saved whole, as are forced check-ins.
    if (!m_force && m_baseNumber.Compare(m_file->m_currentVersion) != 0 && type != eSCMFileTypeBinary &&
        type != eSCMFileTypeMacBinary) {
        // Nothing has been staged yet, so no abort is needed.
        if (!m_request.options.CanAutoMergeFileType(type))
            return kStatusOnlyTextMerges;
        CKRString latest;
        // The archive works with internal version numbers, so the local number of the current
        // version has to be translated first.
        versions.GetInternalVersionForLocalVersion(m_file->m_currentVersion, latest, nullptr);
        CKRString encoding;
        m_request.options.GetEncodingForFileType(type, encoding);
        int code = m_manager.mergeFileVersion(m_archivePath, m_archiveName, baseInternal, latest, m_request.contents,
                                              m_request.user, m_request.label, m_request.comment, saveMode, 0, 0,
                                              encoding, m_request.passThrough, archiveSession);
        // Turned into 0 before the tests below, so the result is treated as a merged file and the
        // caller sees no archive code.
        if (code == kMergeSavedClient)
            code = 0;
        m_archiveCode = code;
        // These three codes add no version. The caller still gets the code in m_archiveCode, while
        // the method goes on to end the check-out and commit.
        if (code == kArchiveContentsUnchanged || code == kMergeClientEqualsLatest || code == kMergeClientEqualsBase)
            m_unchanged = true;
        else if (code == kArchiveLabelOnOtherVersion)
            return Fail(kStatusLabelOnOtherVersion);
        else if (code != 0)
            return Fail(kStatusMergeConflicts);
        // True only when the merge made a new version; the stored text may then differ from the
        // client's, so the client's file no longer counts as current.
        m_merged = code == 0;
    } else {
        if (m_kind == kRebaseWithMerge || m_kind == kPromoteWithMerge) {
            m_manager.addAction(m_kind == kRebaseWithMerge ? 6 : 13);
            // If the related branch no longer exists, the action is still added, just without a
            // branch name and version.
            if (const CSCMBranch* other = m_cache.FindSCMBranchByID(m_checkout->m_nRelatedBranchID)) {
                m_manager.setActionBranchName(other->m_strName);
                m_manager.setActionBranchVersion(m_checkout->m_relatedVersion);
            }
        }
        // RecordVersion is skipped when the save reports no change, and with it the rebase,
        // promote or rollback marks. Such a check-in therefore asks for a new version even when
        // the contents are equal.
        if (m_kind != 0)
            m_updateIfUnchanged = true;
        const int code = m_manager.saveFileVersion(m_archivePath, m_archiveName, baseInternal, m_request.contents,
                                                   saveMode, m_request.user, m_request.label, m_request.comment,
                                                   m_updateIfUnchanged ? 1 : 0, nullptr, m_request.passThrough,
                                                   archiveSession);
        m_archiveCode = code;
        if (code == kArchiveContentsUnchanged) {
            m_unchanged = true;
        } else if (code == kArchiveLabelOnOtherVersion) {
            return Fail(kStatusLabelOnOtherVersion);
        } else if (code != 0) {
            // Unlike the merge, where any other code is reported as conflicts, an unexpected code
            // here is a failure of the archive and is logged with the file's place in it.
            m_frame.LogArchiveError(code, m_archivePath, m_archiveName);
            return Fail(cachestatus::kDatabaseError);
        }
    }

    const CSCMArchiveDataFile* data = m_manager.getDataFile();
    // The client's file matches the stored version unless other changes were merged in or keywords
    // were found that expansion rewrites. An unchanged check-in without keywords leaves the client
    // current.
    clientCurrent = !m_merged && !(m_expand && data != nullptr && data->m_keywordsFound);
    // Written before the record and the commit, so this line in the log doesn't prove that the
    // check-in went through.
    LogLine(clientCurrent);
    // Queued for an unchanged file too, since its check-out may still end.
    session.AddPendingDBWrite(m_file);
    CVKDateTime archiveDate;
    m_manager.getInfoFile()->getDate(archiveDate);

    const int recorded = RunUndoingOnException(
        [&]() -> int {
            // No version was added, so a kept check-out stays on the version it had, and otherwise
            // only the check-out is removed.
            if (m_unchanged) {
                if (m_request.keep == 0)
                    EndCheckout(false);
                return cachestatus::kOK;
            }
            // The event carries the old state, so it is built before state is overwritten. The new
            // value then goes into the version entry through RecordVersion.
            if (m_request.newState != 0 && m_request.newState != state) {
                auto* event = new CSCMEventStateChanged();
                event->m_date = archiveDate;
                event->m_author = m_request.user;
                event->m_comment = EventComment(m_request.comment);
                event->m_version = m_newVersion;
                event->m_nOldStateID = state;
                event->m_nNewStateID = m_request.newState;
                session.AddPendingSCMEvent(m_pathFile, event);
                state = m_request.newState;
            }
            RecordVersion(state, archiveDate);
            // Must follow RecordVersion, which still reads the check-out's related branch and
            // version. It also copies the base file's data to the shares, which should include the
            // new version.
            EndCheckout(m_request.keep != 0 && m_checkout != nullptr);
            return cachestatus::kOK;
        },
        [&]() {
            RewindSnapshot(snapshot);
            m_file->ReadMembersFromReqBuffer(snapshot);
        });
    if (recorded != cachestatus::kOK)
        return Fail(recorded);
    // Copied before the commit, and the label below takes its date from this copy.
    result.CopyFrom(*m_file);

    if (!m_session.CommitIfOwn()) {
        RewindSnapshot(snapshot);
        result.ReadMembersFromReqBuffer(snapshot);
        // An unchanged check-in stored no revision, so there is nothing to delete from the
        // archive.
        if (!m_unchanged)
            DropStoredVersion(m_cache, m_archivePath, m_archiveName, m_revision, false, m_request.label,
                              m_request.user);
        return cachestatus::kDatabaseError;
    }
    // With unchanged contents the label is recorded only if the client, or the kind of the
    // check-out, asked for an update in that case.
    if (!m_request.label.IsEmpty() && (!m_unchanged || m_updateIfUnchanged))
        m_cache.AddSCMLabelToCacheAndWriteToDb(m_request.label, m_request.user, result.m_checkinDate);
    m_cache.UpdateCacheTimeStamp(m_request.branchID);
    // Reported only after the commit, so the end of the check-out is already stored although the
    // status isn't kOK. The caller then returns no file.
    if (m_unchanged)
        return kStatusNothingChanged;
    // In a session passed in by the caller the commit isn't made here, so there is no finished
    // version to announce yet.
    if (m_session.IsOwn())
        m_cache.AddShadowNotificationToMaintThreadQueue(static_cast<eShadowNotification>(2), m_request.path,
                                                        m_cache.m_nMainlineID, m_request.branchID, CKRString());
    return cachestatus::kOK;
}

// Updates the file's current data and adds one entry to its version list. A rebase whose source
// entry is found and a promote add their own kind of entry and return; all other cases reach the
// simple entry at the end.
void CCheckinRun::RecordVersion(unsigned int state, const CVKDateTime& archiveDate)
{
    CRepositoryFile& file = *m_file;
    if (m_saveBranches)
        file.m_nFlags |= CRepositoryFile::kBranched;
    const CSCMArchiveInfoFile& info = *m_manager.getInfoFile();
    // Kept in a member because a failed commit needs it to delete the revision, and ReturnFile to
    // read it.
    m_revision = info.getRevisionNum();
    const unsigned int crc = m_manager.getCurrentVersionCRC();
    file.m_currentVersion = m_newVersion;
    file.m_nSize = info.m_fileSize;
    file.m_modifiedDate = m_request.fileDate;
    file.m_checkinDate = archiveDate;
    CSCMVersionInfoList& versions = file.m_versions;
    CRepositoryCacheCommitSession& session = m_session.Get();
    const uint32_t related = m_checkout != nullptr ? m_checkout->m_nRelatedBranchID : 0;
    const CKRString relatedVersion = m_checkout != nullptr ? m_checkout->m_relatedVersion : CKRString();

    if (m_kind == kRebaseWithMerge) {
        const CRepositoryFile* other = SameFileIn(related);
        const CSCMVersionInfo* otherEntry =
            other != nullptr ? other->m_versions.FetchSCMVersionInfoForLocalVersion(relatedVersion) : nullptr;
        // If the file or its version can't be found in the related branch, there is nothing to
        // link to, and the rebase is recorded as a simple version.
        if (otherEntry != nullptr) {
            versions.AddNonInheritedVersionInfoForRebaseWithAltVers(m_newVersion, m_revision, crc, archiveDate,
                                                                    otherEntry->m_internalVersion, true, state);
            return;
        }
    } else if (m_kind == kPromoteWithMerge) {
        versions.AddNonInheritedVersionInfoForPromoteNoAltVers(m_newVersion, m_revision, crc, archiveDate, related,
                                                               state);
        // The source entry is marked only when the promote goes to the direct parent of the
        // related branch. Otherwise just the new entry records it.
        if (m_cache.m_branchList.FindParentBranchIDFromChildBranchID(related) != m_request.branchID)
            return;
        CRepositoryFile* source = SameFileIn(related);
        CSCMVersionInfo* promoted =
            source != nullptr ? source->m_versions.FetchSCMVersionInfoForLocalVersion(relatedVersion) : nullptr;
        if (promoted != nullptr) {
            // Replaces the promote marks and leaves the other bits alone: flags of 0x23 become
            // 0x21 before kAltFromPromote4 is added.
            promoted->m_nFlags = static_cast<uint16_t>((promoted->m_nFlags & ~kPromoteMarks) |
                                                       CSCMVersionInfo::kAltFromPromote4);
            promoted->m_altVersion = m_revision;
            // The source is a different file object in another branch, so queuing m_file doesn't
            // cover it and its change would stay in memory only.
            session.AddPendingDBWrite(source);
        }
        return;
    } else if (m_kind == kRollbackRebase) {
        const CSCMBranch* parent =
            m_cache.FindSCMBranchByID(m_cache.m_branchList.FindParentBranchIDFromChildBranchID(m_request.branchID));
        session.AddPendingSCMEvent(m_file, new CSCMEventRollbackRebase(eRollbackChangesManual, m_request.user,
                                                                       &archiveDate, m_request.comment,
                                                                       RollbackBranchName(parent), relatedVersion,
                                                                       m_newVersion));
        // The related version of a rollback is looked up in this file's own list, unlike that of a
        // rebase or promote, which belongs to the other branch.
        if (CSCMVersionInfo* rolledBack = versions.FetchSCMVersionInfoForLocalVersion(relatedVersion))
            rolledBack->ClearFlagsAfterRollingBackRebase();
    } else if (m_kind == kRollbackPromote) {
        session.AddPendingSCMEvent(m_file, new CSCMEventRollbackPromote(
                                               eRollbackChangesManual, m_request.user, &archiveDate,
                                               m_request.comment, RollbackBranchName(m_cache.FindSCMBranchByID(related)),
                                               relatedVersion, m_newVersion));
        // Undoes both ends of the promote: the entry in the source branch, found through this
        // version's internal number, and then the entry here. The source is touched only if this
        // branch is its direct parent.
        if (CSCMVersionInfo* rolledBack = versions.FetchSCMVersionInfoForLocalVersion(relatedVersion)) {
            if (m_cache.m_branchList.FindParentBranchIDFromChildBranchID(related) == m_request.branchID) {
                CRepositoryFile* source = SameFileIn(related);
                if (CSCMVersionInfo* promoted = source != nullptr ? source->m_versions.FindAltInternalVersionForPromote(
                                                                        rolledBack->m_internalVersion)
                                                                  : nullptr) {
                    promoted->ClearPromoteFromFlagsAfterRollingBackPromote();
                    session.AddPendingDBWrite(source);
                }
            }
            rolledBack->ClearPromoteToFlagsAfterRollingBackPromote();
        }
    }
    versions.AddNonInheritedSimpleVersionInfo(m_newVersion, m_revision, crc, archiveDate, state);
}

// Looks for the file's repository in the other branch before looking for the file itself. Null
// means there is no counterpart, and the callers then leave out the link between the versions.
CRepositoryFile* CCheckinRun::SameFileIn(uint32_t branchID) const
{
    if (m_file->m_pParent == nullptr ||
        m_cache.FindRepositoryObjByArchiveBaseName(m_file->m_pParent->m_archiveBaseName, branchID) == nullptr)
        return nullptr;
    return SameFileInBranch(m_cache, *m_file, branchID);
}

void CCheckinRun::EndCheckout(bool moveToNewVersion)
{
    CRepositoryCacheCommitSession& session = m_session.Get();
    if (m_checkout != nullptr) {
        if (moveToNewVersion)
            m_checkout->m_version = m_newVersion;
        else
            m_file->RemoveCheckoutInfo(m_owner);
        // The entry may be gone after the removal, so the pointer must not be used again.
        m_checkout = nullptr;
    }
    // Only a share base, or a file reached through a link, has shares to bring up to date.
    if ((m_file->m_nFlags & CRepositoryFile::kShareBase) == 0 && !m_throughLink)
        return;
    const CKRStringList* paths = m_file->GetSharedFileList();
    for (unsigned int i = 1; paths != nullptr && i <= paths->GetCount(); ++i) {
        const CKRString* path = paths->GetStringAt(i);
        CRepositoryFile* share = path != nullptr ? m_cache.FindRepositoryFile(*path, m_request.branchID) : nullptr;
        // A listed path may have no file in this branch; it is skipped and the others are still
        // updated.
        if (share == nullptr)
            continue;
        if (!moveToNewVersion && !m_owner.IsEmpty())
            share->RemoveCheckoutInfo(m_owner);
        share->UpdateSharedDataFromBaseFile(*m_file);
        session.AddPendingDBWrite(share);
    }
}

void CCheckinRun::LogLine(bool clientCurrent) const
{
    // Written at exactly level 5, not from 5 upwards. A file based on 5 and merged into 8 gives
    // "Checkin of [a.txt] ver: 5 -> new ver: 8 [automerged]", followed by notes on the check-out
    // and the returned file.
    if (m_request.options.m_nLogLevel != 5)
        return;
    CKRString line("Checkin of [");
    line += m_file->m_name;
    line += "] ver: ";
    line += m_baseNumber;
    if (m_unchanged) {
        line += " -> no changes to merge - file uncheckout.";
    } else {
        line += " -> new ver: ";
        line += m_newVersion;
        line += m_merged ? " [automerged]" : m_force ? " [no automerge forced]" : " [no automerge]";
    }
    if (m_request.keep != 0) {
        line += " keeping checkout on version: ";
        line += m_unchanged ? m_baseNumber : m_newVersion;
    }
    if (m_returned == nullptr) {
        line += " client specified no file to be returned.";
        if (clientCurrent)
            line += " (client file is still current)";
    } else {
        // Uses the same test as CheckinFileToRepository when it decides on returning the file, so
        // the two should change together.
        line += !clientCurrent || m_alwaysReturn ? " file returned to client." : " no file returned to client.";
    }
    if (m_updateIfUnchanged)
        line += " client specified update ver if no changes.";
    m_cache.LogMessage(7, line, 0, m_request.user);
}

// Uses a manager of its own, because m_manager still carries the settings and actions of the
// check-in. A failure gives a null file but leaves the check-in's status alone, as the version is
// already committed.
void CCheckinRun::ReturnFile(CKRFile** returned, eEOLFormat eolFormat)
{
    CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory,
                              m_request.options.m_bCompressArchiveFiles != 0, false);
    CKRString temporary;
    if (!CKRFile::GetTempFilename(temporary, m_cache.m_workDirectory)) {
        *returned = nullptr;
        return;
    }
    // Ownership passes to the caller through *returned, except when the read below fails and the
    // object is deleted here.
    auto* file = new CKRFile(temporary);
    *returned = file;
    manager.setDestinationFileFormat(eolFormat);
    // Reads the cached file, so it has to come before the locks are released.
    m_cache.SetExpandKeyWordsInfo(manager, m_file, &m_file->m_currentVersion, m_request.branchID, nullptr);
    // Other users needn't wait while the archive is read. From here on only the run's own copies
    // of path, name and revision are used, since m_file is no longer protected.
    m_session.Lock().ReleaseLocks();
    if (manager.getFileVersion(m_archivePath, m_archiveName, m_revision, temporary) != 0) {
        // Removes the temporary file from disk as well, since deleting the object alone may leave
        // it behind.
        file->Remove();
        delete file;
        *returned = nullptr;
    }
}

// Checks under the weaker lock, stores under the write lock and then returns the file if wanted.
// *returned is written only by ReturnFile, so in all other cases it keeps what the caller put
// there.
uint8_t CRepositoryCache::CheckinFileToRepository(
    const CKRString& path, unsigned int branchID, const CSCMOptions& options, unsigned char keep,
    const CKRString& user, const CKRStringList& otherNames, const CKRString& comment, const CKRString& label,
    CKRFile& contents, const CVKDateTime& fileDate, unsigned char force, const CKRString& clientCurrentVersion,
    const CKRString& baseVersion, unsigned char updateIfUnchanged, unsigned char attach, CRepositoryFile& result,
    bool& clientCurrent, CKRFile** returned, bool alwaysReturn, eEOLFormat eolFormat, bool passThrough,
    int& archiveCode, CRepositoryCacheCommitSession* session, bool reportAttachment, DefectAttachment& attachment,
    CSCMTriggerList*, CSCMUserSession*, unsigned int newState)
{
    archiveCode = 0;
    clientCurrent = false;
    const CCacheOperationFrame frame(*this, CheckinFileToRepository_cszErrorText,
                                     "CRepositoryCache::CheckinFileToRepository");
    const CCheckinRun::Request request{path,       branchID,  options,       keep,
                                       user,       otherNames, comment,      label,
                                       contents,   fileDate,  force,         clientCurrentVersion,
                                       baseVersion, updateIfUnchanged, attach, passThrough,
                                       reportAttachment, newState};
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const CCacheOperationSession operation(*this, user, session);
        CRepositoryCacheLock& lock = operation.Lock();
        // Must be held before the run looks anything up, because Check keeps pointers into the
        // cache that Store goes on using.
        if (!lock.GetBranchIntentionToWriteLock(branchID))
            return frame.LockRefused(lock);
        CCheckinRun run(*this, frame, operation, request, archiveCode, returned, alwaysReturn);
        if (const int refusal = run.Check(attachment))
            return refusal;
        // Asked for only after the checks have passed, so a refused check-in never needs the write
        // lock.
        if (!lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);
        const int status = run.Store(result, clientCurrent);
        // ReturnFile releases the locks, which a caller that passed in its own session may still
        // need, so the file is returned only for an own session.
        if (status == cachestatus::kOK && operation.IsOwn() && returned != nullptr && (!clientCurrent || alwaysReturn))
            run.ReturnFile(returned, eolFormat);
        return status;
    }));
}

// Promote of one file: whether the source branch's file has anything the
// target branch lacks, and then taking its content over, merging it,
// bringing a removed target file back, adding the file to the target, or
// renaming it there; every outcome reported in the four result outputs.
// The change is written at once (no commit session), the target side
// first, then the source side, whose promoted version is marked when the
// target is the source's parent.
//
// Choices made here:
// - A source version that only copies a revision the target holds (taken
//   by reference, or taken over by a rebase without a merge) and that the
//   source has not changed since brings nothing: the target keeps what it
//   did since, even without the merge flag. Comparing the source's own
//   revision number with the common ancestor would take such a copy for
//   a change and undo the target's newer check-in. Likewise a source
//   whose content is the common ancestor's again (it changed the file and
//   went back) brings nothing.
// - A failed write puts back every record changed on both sides (from
//   snapshots taken before the change), takes a file this call added out
//   of its repository again, rewrites what was already written and
//   deletes the revision stored, so cache, disk and archive agree again.
// - An archive failure while taking the source content over replaces the
//   class and detail just reported by 4 and 20.
// - The source version's marks are written with the file that holds the
//   version: a share's base may lie in another repository than the link.
// - A merge whose result is not to be applied (a broken share without the
//   override) only checks the merge, so no revision is stored for nothing.
// - A new share link whose base did not reach the target, or stayed removed
//   there, is not added; its report becomes 4, 20. A base brought back
//   gives its links its details again.
// - A new link takes its base's check-outs with its details. A new base
//   lists only the target's links that name it, each given its details;
//   a link naming another base (the parent broke the old base, making
//   one of its links the base of the others) stays with that base.
#include "RepositoryCache.h"

#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheNewBranch.h"
#include "RepositoryCachePromote.h"
#include "RepositoryCacheRebasePromoteResults.h"
#include "RepositoryCacheShareRecords.h"

#include "KRFile.h"
#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMEvent.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMOptions.h"
#include "SCMVersionInfo.h"
#include "SCMWorkflow.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

using namespace cacheitems;
using namespace fileversions;
using namespace promote;
using namespace sharerecords;

namespace
{
inline constexpr char kPromoteFileErrorText[] = "Unable to promote file because ";
constexpr int kArchiveContentsUnchanged = -9010;
constexpr int kMergeClientEqualsLatest = -9012;
constexpr int kMergeClientEqualsBase = -9013;
constexpr int kMergeSavedClient = -9020;
constexpr int kActionPromotedFromWithMerge = 13;
constexpr int kActionPromotedFromWithoutMerge = 14;
constexpr uint16_t kPromoteMarks = CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4 |
                                   CSCMVersionInfo::kRebaseAlt08 | CSCMVersionInfo::kRebaseAlt10;
constexpr auto kShadowPromoted = static_cast<eShadowNotification>(2);

bool IsLink(const CRepositoryFile& file)
{
    return (file.m_nFlags & CRepositoryFile::kShare) != 0;
}
bool IsShared(const CRepositoryFile& file)
{
    return (file.m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0;
}
bool IsMergeableType(int type)
{
    return type == eSCMFileTypeText || type == eSCMFileTypeUTF8Text || type == eSCMFileTypeUTF16Text;
}
CKRString InternalVersionOf(const CRepositoryFile& file)
{
    CKRString internal;
    file.m_versions.GetInternalVersionForLocalVersion(file.m_currentVersion, internal, nullptr);
    return internal;
}
// The version of the promote marked on the source side: the marks of a
// promote are cleared and mark set, with alternate (empty clears it).
void MarkPromoted(CSCMVersionInfo& version, uint16_t mark, const CKRString& alternate)
{
    version.m_nFlags = static_cast<uint16_t>((version.m_nFlags & ~kPromoteMarks) | mark);
    version.m_altVersion = alternate;
}
template <class Event>
Event* BranchEvent(const CKRString& user, const CKRString& comment, const CVKDateTime& date,
                   const CKRString& version, const CKRString& branchName, const CKRString& branchVersion)
{
    Event* event = NewEvent<Event>(user, comment, date, version).release();
    event->m_branchName = branchName;
    event->m_branchVersion = branchVersion;
    return event;
}

// One call of PromoteBranchFile.
class CPromoteFileStep
{
public:
    struct Arguments
    {
        const CSCMBranch& targetBranch;
        const CSCMBranch& sourceBranch;
        bool preview;
        bool merge;
        bool shareOverride;
        const CVKDateTime& time;
        const CKRString& user;
        const CKRString& comment;
        const CSCMOptions& options;
        CRepositoryCacheLock& lock;
        const CSCMNewSecurity& security;
        const CSCMWorkflowList& workflows;
        const CSCMCustomFieldList& customFields;
    };

    CPromoteFileStep(CRepositoryCache& cache, const Arguments& args, CRebasePromoteResults& results,
                     CRepositoryObj& sourceRepository, CRepositoryFile& source, CRepositoryObj* target)
        : m_cache(cache), m_args(args), m_results(results), m_sourceRepository(sourceRepository), m_source(source),
          m_target(target), m_snapshot(cache)
    {
    }

    int Run();

private:
    bool ToParent() const { return m_args.targetBranch.GetRecordID() == m_args.sourceBranch.m_nParent; }
    bool Blocked() const { return m_shareBroken && !m_args.shareOverride; }
    bool May(unsigned int command) const
    {
        return m_args.security.CanUserDo(m_targetPath, m_args.targetBranch.GetRecordID(), command);
    }
    // Reports the item: the source with its path; target (null: the source)
    // with the target path.
    void Report(const CRepositoryFile* target, uint32_t resultClass, uint32_t detail)
    {
        m_results.AddFile(m_source, m_sourcePath, target, m_targetPath, m_args.user, resultClass, detail);
    }
    void Change(CRepositoryFile* file)
    {
        m_snapshot.Take(file);
        m_changed = true;
    }
    void QueueRepository(CRepositoryObj* repository, std::vector<CRepositoryObj*>& list)
    {
        if (repository != nullptr && repository != m_target &&
            std::find(list.begin(), list.end(), repository) == list.end())
            list.push_back(repository);
    }
    // A removed target repository back (the file needs it); its status.
    int BringTargetBack()
    {
        return m_cache.AddSubRepositoryDuringPromoteRebase(m_sourceRepository, m_args.targetBranch.GetRecordID(), 1,
                                                           m_args.user, m_args.comment, m_args.time);
    }

    int NewInTarget();
    // A link's base promoted before the link; base (B) becomes the
    // target's file of the link's archive name. False without a base
    // repository.
    bool PromoteBaseFirst(CRepositoryFile*& base);
    // The new target file: a copy of S without history, check-outs or
    // versions, with default custom values and T's start state; a plain
    // file takes S's version by reference (marking the source when the
    // target is its parent), a link points at base.
    std::unique_ptr<CRepositoryFile> NewCopy(const CRepositoryFile* base);
    int BringBack();
    int BothPresent();
    // V is a copy of a revision G holds (taken by reference, or taken over
    // by a rebase without a merge) that the source has not changed since:
    // it brings nothing, whatever G holds now.
    bool CopiesTargetRevision() const;
    int RenameOnly();
    int TakeOver();
    int Merge(const CSCMVersionInfo& ancestorVersion);
    // The archive action of the revision to store as local version.
    void MarkAction(CSCMArchiveObjMgr& manager, int action, const CKRString& local) const;
    // After G's revision was recorded: the promoted-to event for promoted,
    // the source version's mark, the shares, the writes and the rename.
    int Apply(CRepositoryFile& promoted, const CKRString& local, uint16_t mark);
    // G after a revision was stored for it: its new version and dates.
    void RecordRevision(CSCMArchiveObjMgr& manager, const CKRString& localVersion, bool branches);
    // The source-side record for a promote into the direct parent.
    void MarkSourceVersion(uint16_t mark, const CKRString& alternate);
    // G's repository and, for a share base, its links updated from it.
    void QueueShares();
    // The writes of a change: 0, or 12 with everything put back.
    int Write();
    void PutBack();
    // F renamed to the source's name after the writes: RenameFile's status.
    int RenameTarget();
    CKRString ArchiveDirectoryOf(const CRepositoryObj& repository) const
    {
        CKRString path;
        repository.BuildArchivePathString(path);
        return path;
    }

    CRepositoryCache& m_cache;
    const Arguments& m_args;
    CRebasePromoteResults& m_results;
    CRepositoryObj& m_sourceRepository;   // SR
    CRepositoryFile& m_source;            // S
    CRepositoryObj* m_target;             // T, may be null
    CRepositoryFile* m_sourceBase = nullptr;  // S's base when S is a link
    CRepositoryFile* m_file = nullptr;    // F
    CRepositoryFile* m_goal = nullptr;    // G: F's base when F is a link, else F
    CSCMVersionInfo* m_version = nullptr; // V
    CKRString m_sourceInternal;           // Vs
    CKRString m_targetInternal;           // Vt
    CKRString m_sourcePath;               // SR's path
    CKRString m_targetPath;               // T's path, else SR's
    bool m_renamed = false;
    bool m_shareBroken = false;
    bool m_checkedOutByUser = false;

    CFileRecordSnapshot m_snapshot;       // records changed, both sides
    bool m_changed = false;               // something of the target changed
    bool m_writeSource = false;           // the source side is to be written
    std::vector<CRepositoryObj*> m_targetRepositories;  // besides T
    std::vector<CRepositoryObj*> m_sourceRepositories;  // SR first
    CRepositoryCachePendingSCMEventArray m_targetEvents;
    CRepositoryCachePendingSCMEventArray m_sourceEvents;
    CRepositoryFile* m_added = nullptr;   // a file this call added to T
    CKRString m_storedRevision;           // a revision this call stored
    CKRString m_storedArchiveName;
};

int CPromoteFileStep::Run()
{
    if (IsLink(m_source) && (m_sourceBase = m_cache.FindSharedFileBaseObjInCache(m_source)) == nullptr)
        return cachestatus::kDatabaseError;
    if (m_source.m_pParent != &m_sourceRepository)
        return cachestatus::kGeneralError;
    m_sourcePath = FullPath(m_sourceRepository);
    m_targetPath = m_target != nullptr ? FullPath(*m_target) : m_sourcePath;
    CRepositoryFile& content = m_sourceBase != nullptr ? *m_sourceBase : m_source;
    m_version = content.m_versions.FetchSCMVersionInfoForLocalVersion(content.m_currentVersion);
    if (m_version != nullptr)
        m_sourceInternal = m_version->m_internalVersion;
    if (m_target != nullptr && m_target->m_archiveBaseName.Compare(m_sourceRepository.m_archiveBaseName) != 0) {
        Report(nullptr, ePromoteNotPossible, eDetailFailed);
        return cachestatus::kOK;
    }
    if (m_target != nullptr)
        m_file = m_target->m_files.FindRepositoryFileByArchiveName(m_source.GetArchiveName(), nullptr);
    if (m_file == nullptr)
        return NewInTarget();
    m_goal = m_file;
    if (IsLink(*m_file) && (m_goal = m_cache.FindSharedFileBaseObjInCache(*m_file)) == nullptr)
        return cachestatus::kDatabaseError;
    m_targetInternal = InternalVersionOf(*m_goal);
    m_renamed = m_source.GetDateTimeLastRenamed() > m_file->GetDateTimeLastRenamed() &&
                m_source.m_name.Compare(m_file->m_name) != 0;
    m_shareBroken = IsShared(*m_file) && !IsShared(m_source) && m_cache.HasShareBeenBrokenSinceBranchCreation(&m_source);
    if (m_shareBroken)
        Report(m_file, ePromoteShareBrokenInSource, eDetailShareStructureDiffers);
    if (const CSCMCheckoutInfoList* checkouts = m_file->GetCheckoutList())
        m_checkedOutByUser = checkouts->FindSCMCheckoutInfoFor(m_args.user) != nullptr;

    const bool sourceRemoved = m_source.m_bMarkedForDeletion != 0;
    const bool targetRemoved = m_file->m_bMarkedForDeletion != 0;
    if (sourceRemoved && !targetRemoved) {
        const bool same = SameName(m_source.m_name, m_file->m_name, m_cache.m_bCaseSensitiveNames);
        Report(m_file, ePromoteRemovedOrMergeFailed,
               same ? eDetailRemovedInSourceSameName : eDetailRemovedInSourceOtherName);
        return cachestatus::kOK;
    }
    if (sourceRemoved)
        return cachestatus::kOK;
    return targetRemoved ? BringBack() : BothPresent();
}

int CPromoteFileStep::BringBack()
{
    uint32_t resultClass = m_args.preview ? ePromoteNotApplied : ePromoteApplied;
    uint32_t detail = eDetailBroughtBack;
    if (IsLink(m_source)) {
        resultClass = ePromoteNotPossible;
        detail = eDetailTargetRemovedSourceIsShare;
    } else if (m_args.merge) {
        resultClass = ePromoteNotApplied;
    } else if (!May(kCommandAddFile)) {
        resultClass = ePromoteNotApplied;
        detail = eDetailNoPermission;
    }
    Report(nullptr, resultClass, detail);
    if (resultClass != ePromoteApplied)
        return cachestatus::kOK;
    if (m_target->m_bMarkedForDeletion != 0)
        if (const int status = BringTargetBack())
            return status;

    Change(m_file);
    const CKRString formerName(m_file->m_name);
    if (m_renamed) {
        if (!m_file->UpdateExtendedInfo(m_source.GetArchiveName(), m_args.time))
            return cachestatus::kGeneralError;
        m_file->m_name = m_source.m_name;
        ResortFiles(*m_target);
    }
    m_file->m_nFlags &= ~CRepositoryFile::kBranched;
    m_file->m_bMarkedForDeletion = 0;
    CKRString local;
    m_file->m_versions.GetNextLocalVersionValue(local);
    if (const CSCMVersionInfo* version = m_source.m_versions.FetchSCMVersionInfoForLocalVersion(m_source.m_currentVersion)) {
        const uint32_t contentBranch =
            version->HasFlags(CSCMVersionInfo::kInherited) ? version->m_nSourceBranch : m_source.GetBranchID();
        m_file->m_versions.AddInheritedVersionInfoForPromote(local, version->m_internalVersion, version->m_nContentCRC,
                                                             m_args.time, contentBranch,
                                                             m_args.sourceBranch.GetRecordID(),
                                                             m_file->GetFileState(CKRString()));
        m_file->m_currentVersion = local;
        // Marked as a new file's copy is: the branch's later check-ins are
        // its own, not the parent's, to the next rebase.
        MarkSourceVersion(CSCMVersionInfo::kAltFromPromote2, version->m_internalVersion);
    }
    m_file->m_nSize = m_source.m_nSize;
    m_file->m_checkinDate = m_source.m_checkinDate;
    m_file->m_modifiedDate = m_source.m_modifiedDate;
    // A base brought back gives its links its details again.
    QueueShares();
    m_targetEvents.AddPendingSCMEvent(
        m_file, BranchEvent<CSCMEventPromotedFromBranchWithoutMerge>(m_args.user, m_args.comment, m_args.time, local,
                                                                    m_args.sourceBranch.m_strName,
                                                                    m_source.m_currentVersion));
    if (m_renamed)
        m_targetEvents.AddPendingSCMEvent(m_file, new CSCMEventFileRenamed(m_args.user, formerName, m_file->m_name,
                                                                           EventComment(m_args.comment),
                                                                           &m_args.time, local));
    return Write();
}

int CPromoteFileStep::BothPresent()
{
    if (m_version == nullptr)
        return cachestatus::kDatabaseError;
    const bool promotedAlready = m_version->HasFlags(CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4) && ToParent();
    if (promotedAlready || CopiesTargetRevision() || m_targetInternal.Compare(m_sourceInternal) == 0)
        return RenameOnly();

    const CRepositoryFile& content = m_sourceBase != nullptr ? *m_sourceBase : m_source;
    CKRString archivePath;
    content.BuildArchivePathString(archivePath);
    CSCMArchiveObjMgr checker(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, false, false);
    const bool identical = checker.areVersionCRCsIdentical(archivePath, m_source.GetArchiveName(), m_targetInternal,
                                                           m_sourceInternal, nullptr);
    const CSCMCheckoutInfoList* checkouts = m_file->GetCheckoutList();
    const CSCMCheckoutInfo* first = checkouts != nullptr ? checkouts->FetchSCMCheckoutInfoAt(1) : nullptr;
    if (first != nullptr && (first->m_nFlags & CSCMCheckoutInfo::kExclusive) != 0) {
        if (identical && !m_renamed)
            return cachestatus::kOK;
        Report(m_file, ePromoteNotPossible, eDetailCheckedOut);
        return cachestatus::kOK;
    }
    if (identical)
        return RenameOnly();

    const CRepositoryFile* ancestor = nullptr;
    const CSCMVersionInfo* ancestorVersion = nullptr;
    m_cache.FindCommonAncestorFileObjInCache(*m_goal, CKRString(), content, CKRString(), m_args.lock, &ancestor,
                                             &ancestorVersion);
    if (ancestor == nullptr || ancestorVersion == nullptr) {
        Report(m_file, ePromoteNotPossible, eDetailNoCommonAncestor);
        return cachestatus::kOK;
    }
    // The source went back to the ancestor's content: it has nothing to
    // bring, whatever the target did since.
    if (m_sourceInternal.Compare(ancestorVersion->m_internalVersion) == 0 ||
        checker.areVersionCRCsIdentical(archivePath, m_source.GetArchiveName(), m_sourceInternal,
                                        ancestorVersion->m_internalVersion, nullptr))
        return RenameOnly();
    if (m_targetInternal.Compare(ancestorVersion->m_internalVersion) != 0 && IsMergeableType(m_file->m_nFileType) &&
        m_args.merge)
        return Merge(*ancestorVersion);
    return TakeOver();
}

bool CPromoteFileStep::CopiesTargetRevision() const
{
    const CKRString* copied = nullptr;
    if (m_version->IsInheritedNotRolledBack())
        copied = &m_version->m_internalVersion;
    else if (m_version->HasFlags(CSCMVersionInfo::kRebaseAlt08))
        copied = &m_version->m_altVersion;
    return copied != nullptr && !copied->IsEmpty() &&
           m_goal->m_versions.FetchSCMVersionInfoForInternalVersion(*copied) != nullptr;
}

int CPromoteFileStep::RenameOnly()
{
    if (!m_renamed)
        return cachestatus::kOK;
    if (!May(kCommandRenameFile)) {
        Report(m_file, ePromoteNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    Report(m_file, Blocked() ? ePromoteShareBrokenInSource : ePromoteApplied, eDetailRenamed);
    if (m_args.preview || Blocked())
        return cachestatus::kOK;
    if (RenameTarget() != cachestatus::kOK)
        m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
    return cachestatus::kOK;
}

int CPromoteFileStep::TakeOver()
{
    const bool mergeable = IsMergeableType(m_file->m_nFileType);
    if (!mergeable && m_args.merge) {
        Report(m_file, ePromoteNotPossible, m_renamed ? eDetailTypeCannotMergeRenamed : eDetailTypeCannotMerge);
        return cachestatus::kOK;
    }
    const bool permitted = May(kCommandCheckInOut) && (!m_renamed || May(kCommandRenameFile));
    if (!permitted) {
        Report(m_file, ePromoteNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    const uint32_t detail = mergeable ? (m_renamed ? eDetailTakenOverRenamed : eDetailTakenOver)
                                      : (m_renamed ? eDetailTypeCannotMergeRenamed : eDetailTypeCannotMerge);
    Report(m_file, Blocked() ? ePromoteShareBrokenInSource : ePromoteApplied, detail);
    if (m_args.preview || Blocked())
        return cachestatus::kOK;
    if (m_target->m_bMarkedForDeletion != 0)
        if (const int status = BringTargetBack())
            return status;

    const bool compress = m_args.options.m_bCompressArchiveFiles != 0;
    CSCMArchiveObjMgr reader(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, compress, false);
    CSCMArchiveObjMgr writer(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, compress, false);
    CKRString local;
    m_goal->m_versions.GetNextLocalVersionValue(local);
    if (ExpandsKeyWords(*m_goal, m_args.options)) {
        m_cache.SetExpandKeyWordsInfo(reader, &m_source, nullptr, m_args.sourceBranch.GetRecordID(), nullptr);
        m_cache.SetExpandKeyWordsInfo(writer, m_goal, &local, m_args.targetBranch.GetRecordID(), nullptr);
    } else {
        SwitchOffKeyWordExpansion(reader);
        SwitchOffKeyWordExpansion(writer);
    }
    MarkAction(writer, kActionPromotedFromWithoutMerge, local);

    const CKRString targetDirectory = ArchiveDirectoryOf(*m_target);
    const CKRString& archiveName = m_file->GetArchiveName();
    const CCacheOperationFrame frame(m_cache, kPromoteFileErrorText, "CRepositoryCache::PromoteBranchFile");
    CKRFile contents{CKRString()};
    if (!contents.CreateTempFile(m_cache.m_workDirectory)) {
        m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
        return cachestatus::kOK;
    }
    const CKRString temporary = contents.GetFileName();
    contents.Close();
    int code = reader.getFileVersion(ArchiveDirectoryOf(m_sourceRepository), archiveName, m_sourceInternal, temporary);
    if (code == 0) {
        const bool branches = m_goal->ShouldFileBeBranchedOnCheckin();
        code = writer.saveFileVersion(targetDirectory, archiveName, m_targetInternal, contents, branches ? 1 : 0,
                                      m_args.user, CKRString(), m_args.comment, 1, nullptr, false, nullptr);
        contents.Remove();
        if (code == 0) {
            m_storedRevision = writer.getInfoFile()->getRevisionNum();
            m_storedArchiveName = archiveName;
            RecordRevision(writer, local, branches);
        }
    } else {
        contents.Remove();
    }
    if (code != 0) {
        frame.LogArchiveError(code, targetDirectory, archiveName);
        m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
        return cachestatus::kOK;
    }
    return Apply(m_sourceBase != nullptr ? *m_sourceBase : m_source, local, CSCMVersionInfo::kAltFromPromote2);
}

int CPromoteFileStep::Merge(const CSCMVersionInfo& ancestorVersion)
{
    if (!May(kCommandCheckInOut) || (m_renamed && !May(kCommandRenameFile))) {
        Report(m_file, ePromoteNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory,
                              m_args.options.m_bCompressArchiveFiles != 0, false);
    CKRString local;
    m_goal->m_versions.GetNextLocalVersionValue(local);
    if (ExpandsKeyWords(*m_goal, m_args.options))
        m_cache.SetExpandKeyWordsInfo(manager, m_goal, &local, m_args.targetBranch.GetRecordID(), nullptr);
    else
        SwitchOffKeyWordExpansion(manager);
    MarkAction(manager, kActionPromotedFromWithMerge, local);
    CKRString encoding;
    m_args.options.GetEncodingForFileType(m_source.m_nFileType, encoding);
    const CKRString targetDirectory = ArchiveDirectoryOf(*m_target);
    const bool branches = m_goal->ShouldFileBeBranchedOnCheckin();
    const int checkOnly = m_args.preview || Blocked() ? 1 : 0;
    const int code = manager.rebaseMerge(targetDirectory, m_goal->GetArchiveName(), ancestorVersion.m_internalVersion,
                                         m_targetInternal, m_sourceInternal, m_args.user, CKRString(), m_args.comment,
                                         branches ? 1 : 0, 0, checkOnly, encoding, false, nullptr);
    if (code == kArchiveContentsUnchanged || code == kMergeClientEqualsLatest || code == kMergeClientEqualsBase)
        return cachestatus::kOK;
    if (code != 0 && code != kMergeSavedClient) {
        Report(m_file, ePromoteRemovedOrMergeFailed,
               m_checkedOutByUser ? eDetailCheckedOut : (m_renamed ? eDetailMergeFailedRename : eDetailMergeFailed));
        return cachestatus::kOK;
    }
    const bool merged = code == 0;
    Report(m_file, Blocked() ? ePromoteShareBrokenInSource : ePromoteApplied,
           (m_renamed ? eDetailTakenOverRenamed : eDetailTakenOver) + (merged ? 2u : 0u));
    if (m_args.preview || Blocked())
        return cachestatus::kOK;
    m_storedRevision = manager.getInfoFile()->getRevisionNum();
    m_storedArchiveName = m_goal->GetArchiveName();
    if (m_target->m_bMarkedForDeletion != 0)
        if (const int status = BringTargetBack()) {
            DropStoredVersion(m_cache, targetDirectory, m_storedArchiveName, m_storedRevision, false, CKRString(),
                              m_args.user);
            return status;
        }
    RecordRevision(manager, local, branches);
    return Apply(m_source, local, merged ? CSCMVersionInfo::kAltFromPromote4 : CSCMVersionInfo::kAltFromPromote2);
}

int CPromoteFileStep::Apply(CRepositoryFile& promoted, const CKRString& local, uint16_t mark)
{
    m_sourceEvents.AddPendingSCMEvent(
        &promoted, BranchEvent<CSCMEventPromotedToBranch>(m_args.user, m_args.comment, m_args.time,
                                                          m_source.m_currentVersion, m_args.targetBranch.m_strName,
                                                          local));
    MarkSourceVersion(mark, m_storedRevision);
    QueueShares();
    if (const int status = Write())
        return status;
    return m_renamed ? RenameTarget() : cachestatus::kOK;
}

void CPromoteFileStep::MarkAction(CSCMArchiveObjMgr& manager, int action, const CKRString& local) const
{
    manager.addAction(action);
    manager.getInfoFile()->setRepoVersionNum(local);
    manager.setActionBranchName(m_args.sourceBranch.m_strName);
    manager.setActionBranchVersion(m_source.m_currentVersion);
    manager.m_clientDate = m_args.time.GetSeconds();
}

void CPromoteFileStep::RecordRevision(CSCMArchiveObjMgr& manager, const CKRString& localVersion, bool branches)
{
    Change(m_goal);
    const CSCMArchiveObj& info = *manager.getInfoFile();
    CVKDateTime archiveDate;
    info.getDate(archiveDate);
    if (branches)
        m_goal->m_nFlags |= CRepositoryFile::kBranched;
    m_goal->m_checkinDate = archiveDate;
    m_goal->m_versions.AddNonInheritedVersionInfoForPromoteNoAltVers(
        localVersion, info.getRevisionNum(), manager.getCurrentVersionCRC(), archiveDate,
        m_args.sourceBranch.GetRecordID(), m_goal->GetFileState(CKRString()));
    m_goal->m_currentVersion = localVersion;
    m_goal->m_nSize = info.m_fileSize;
    m_goal->m_modifiedDate = m_args.time;
}

void CPromoteFileStep::MarkSourceVersion(uint16_t mark, const CKRString& alternate)
{
    if (!ToParent() || m_version == nullptr)
        return;
    CRepositoryFile& holder = m_sourceBase != nullptr ? *m_sourceBase : m_source;
    m_snapshot.Take(&holder);
    MarkPromoted(*m_version, mark, alternate);
    m_writeSource = true;
    m_sourceRepositories.push_back(&m_sourceRepository);
    if (holder.m_pParent != nullptr && holder.m_pParent != &m_sourceRepository)
        m_sourceRepositories.push_back(holder.m_pParent);
}

void CPromoteFileStep::QueueShares()
{
    QueueRepository(m_goal->m_pParent, m_targetRepositories);
    if ((m_goal->m_nFlags & CRepositoryFile::kShareBase) == 0)
        return;
    ForEachShare(m_cache, *m_goal, m_args.targetBranch.GetRecordID(), [&](CRepositoryFile& share) {
        Change(&share);
        share.UpdateSharedDataFromBaseFile(*m_goal);
        QueueRepository(share.m_pParent, m_targetRepositories);
    });
}

int CPromoteFileStep::NewInTarget()
{
    if (m_source.m_bMarkedForDeletion != 0)
        return cachestatus::kOK;
    const uint32_t targetID = m_args.targetBranch.GetRecordID();
    CRepositoryFile* base = nullptr;  // B
    if (IsLink(m_source) && !PromoteBaseFirst(base))
        return cachestatus::kDatabaseError;

    const bool permitted = May(kCommandAddFile);
    const bool conflict = m_target != nullptr && m_target->m_bMarkedForDeletion == 0 &&
                          (FileNamed(*m_target, m_source.m_name) != nullptr ||
                           SubRepositoryNamed(*m_target, m_source.m_name) != nullptr);
    bool reported = false;
    const CSCMFileList& listed = m_results.SourceList();
    for (unsigned int i = 1; i <= listed.GetCount() && !reported; ++i) {
        const CSCMFileListObj* entry = listed.FetchSCMFileListObjAt(i);
        reported = entry != nullptr && entry->IsFile() && entry->m_strPath.Compare(m_sourcePath) == 0 &&
                   entry->m_strArchiveName.Compare(m_source.GetArchiveName()) == 0;
    }
    if (!reported)
        Report(nullptr, !permitted ? ePromoteNotApplied : (conflict ? ePromoteNotPossible : ePromoteApplied),
               !permitted ? eDetailNoPermission : (conflict ? eDetailNameExists : eDetailAdded));
    if (m_args.preview || !permitted || conflict)
        return cachestatus::kOK;
    if (IsLink(m_source) && (base == nullptr || base->m_bMarkedForDeletion != 0)) {
        if (!reported)
            m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
        return cachestatus::kOK;
    }
    if (m_target == nullptr || m_target->m_bMarkedForDeletion != 0) {
        if (const int status = BringTargetBack()) {
            if (!reported)
                m_results.ReplaceLastResult(ePromoteNotPossible,
                                            status == cachestatus::kDuplicateName ? eDetailNameExists : eDetailFailed);
            return cachestatus::kOK;
        }
        m_target = m_cache.FindRepositoryObjByArchiveBaseName(m_sourceRepository.m_archiveBaseName, targetID);
        if (m_target == nullptr)
            return cachestatus::kGeneralError;
        m_targetPath = FullPath(*m_target);
    }

    std::unique_ptr<CRepositoryFile> copy = NewCopy(base);
    if (!m_target->AddRepositoryFile(copy.get(), false)) {
        m_snapshot.Restore();
        return cachestatus::kDuplicateName;
    }
    m_added = copy.release();
    m_changed = true;
    const CKRString copyPath = FilePath(*m_added);
    if (base != nullptr) {
        Change(base);
        base->m_nFlags |= CRepositoryFile::kShareBase;
        base->AddToSharedFileList(copyPath);
        m_added->UpdateSharedDataFromBaseFile(*base);
        m_added->SyncSharedCheckoutListWithBaseFileIfNeeded(*base);
        QueueRepository(base->m_pParent, m_targetRepositories);
    } else if ((m_added->m_nFlags & CRepositoryFile::kShareBase) != 0) {
        KeepOwnLinks(m_cache, *m_added, copyPath, m_args.sourceBranch.GetRecordID(), m_args.targetBranch.GetRecordID(),
                     [&](CRepositoryFile& link) {
                         Change(&link);
                         QueueRepository(link.m_pParent, m_targetRepositories);
                     });
    }
    if (base != nullptr && IsLink(*m_added)) {
        auto* shared = NewEvent<CSCMEventSharedFile>(m_args.user, m_args.comment, m_args.time, m_added->m_currentVersion)
                           .release();
        shared->m_sharedText = copyPath;
        m_targetEvents.AddPendingSCMEvent(base, shared);
    } else {
        m_sourceEvents.AddPendingSCMEvent(
            &m_source, BranchEvent<CSCMEventPromotedToBranch>(m_args.user, m_args.comment, m_args.time,
                                                              m_source.m_currentVersion, m_args.targetBranch.m_strName,
                                                              m_added->m_currentVersion));
        m_targetEvents.AddPendingSCMEvent(
            m_added, BranchEvent<CSCMEventPromotedFromBranchWithoutMerge>(
                         m_args.user, m_args.comment, m_args.time, m_added->m_currentVersion,
                         m_args.sourceBranch.m_strName, m_source.m_currentVersion));
        m_writeSource = true;
        m_sourceRepositories.push_back(&m_sourceRepository);
    }
    return Write();
}

bool CPromoteFileStep::PromoteBaseFirst(CRepositoryFile*& base)
{
    const uint32_t targetID = m_args.targetBranch.GetRecordID();
    CRepositoryObj* baseRepository = m_sourceBase->m_pParent;
    if (baseRepository == nullptr)
        return false;
    CRepositoryObj* baseTarget = m_cache.FindRepositoryObjByArchiveBaseName(baseRepository->m_archiveBaseName, targetID);
    CPromoteFileStep(m_cache, m_args, m_results, *baseRepository, *m_sourceBase, baseTarget).Run();
    baseTarget = m_cache.FindRepositoryObjByArchiveBaseName(baseRepository->m_archiveBaseName, targetID);
    if (baseTarget != nullptr)
        base = baseTarget->m_files.FindRepositoryFileByArchiveName(m_source.GetArchiveName(), nullptr);
    if (base != nullptr && IsLink(*base))
        base = m_cache.FindSharedFileBaseObjInCache(*base);
    // The base's step may have added the target repository.
    if (m_target == nullptr)
        m_target = m_cache.FindRepositoryObjByArchiveBaseName(m_sourceRepository.m_archiveBaseName, targetID);
    return true;
}

std::unique_ptr<CRepositoryFile> CPromoteFileStep::NewCopy(const CRepositoryFile* base)
{
    std::unique_ptr<CRepositoryFile> copy(ReducedClone(m_source));
    if (copy == nullptr)
        throw std::bad_alloc();
    GiveDefaultCustomFieldValues(*copy, m_args.customFields);
    unsigned int state = 1;
    WorkflowState(*m_target, m_args.workflows, 0, state);
    copy->m_nStateID = state;
    if (IsLink(*copy)) {
        copy->m_currentVersion = m_source.m_currentVersion;  // a link keeps the version it names
        ClearSharedList(*copy);
        copy->AddToSharedFileList(FilePath(*base));
        if (copy->m_name.Compare(base->m_name) != 0)
            copy->m_name = base->m_name;
        return copy;
    }
    if (m_version == nullptr)
        return copy;
    const uint32_t contentBranch =
        m_version->HasFlags(CSCMVersionInfo::kInherited) ? m_version->m_nSourceBranch : m_source.GetBranchID();
    copy->m_versions.AddInheritedVersionInfoForPromote(copy->m_currentVersion, m_version->m_internalVersion,
                                                       m_version->m_nContentCRC, m_args.time, contentBranch,
                                                       m_args.sourceBranch.GetRecordID(), state);
    if (ToParent()) {
        m_snapshot.Take(&m_source);
        MarkPromoted(*m_version, CSCMVersionInfo::kAltFromPromote2, m_version->m_internalVersion);
    }
    return copy;
}

int CPromoteFileStep::Write()
{
    const uint32_t targetID = m_args.targetBranch.GetRecordID();
    std::vector<CRepositoryObj*> written;
    const auto write = [&](CRepositoryObj* repository) {
        if (std::find(written.begin(), written.end(), repository) != written.end())
            return true;
        written.push_back(repository);
        return m_cache.m_database.WriteRepositoryObj(*repository, false, false);
    };
    bool ok = true;
    if (m_changed) {
        ok = write(m_target);
        for (CRepositoryObj* repository : m_targetRepositories)
            ok = ok && write(repository);
    }
    if (m_writeSource)
        for (CRepositoryObj* repository : m_sourceRepositories)
            ok = ok && write(repository);
    ok = ok && (!m_changed || m_cache.m_database.WriteSCMEventInfoArray(m_targetEvents));
    ok = ok && (m_sourceEvents.GetCount() == 0 || m_cache.m_database.WriteSCMEventInfoArray(m_sourceEvents));
    if (!ok) {
        PutBack();
        for (CRepositoryObj* repository : written)
            m_cache.m_database.WriteRepositoryObj(*repository, false, false);
        return cachestatus::kDatabaseError;
    }
    if (m_changed) {
        m_cache.UpdateCacheTimeStamp(targetID);
        CKRString path = FullPath(*m_target);
        m_cache.AddShadowNotificationToMaintThreadQueue(kShadowPromoted, path, m_cache.m_nMainlineID, targetID,
                                                        CKRString());
    }
    if (m_writeSource)
        m_cache.UpdateCacheTimeStamp(m_args.sourceBranch.GetRecordID());
    return cachestatus::kOK;
}

void CPromoteFileStep::PutBack()
{
    m_snapshot.Restore();
    if (m_target != nullptr)
        ResortFiles(*m_target);
    if (m_added != nullptr && m_target != nullptr) {
        unsigned int index = 0;
        if (m_target->m_files.FindRepositoryFileByArchiveName(m_added->GetArchiveName(), &index) == m_added)
            m_target->RemoveRepositoryFileAt(index);
        m_added = nullptr;
    }
    if (!m_storedRevision.IsEmpty() && m_target != nullptr)
        DropStoredVersion(m_cache, ArchiveDirectoryOf(*m_target), m_storedArchiveName, m_storedRevision, false,
                          CKRString(), m_args.user);
}

int CPromoteFileStep::RenameTarget()
{
    return m_cache.RenameFile(m_file, m_source.m_name, false, false, m_args.user, m_args.comment, &m_args.time,
                              nullptr, nullptr);
}
}  // namespace

uint8_t CRepositoryCache::PromoteBranchFile(CRepositoryObj& sourceRepository, CRepositoryFile& source,
                                            CRepositoryObj* target, const CSCMBranch& targetBranch,
                                            const CSCMBranch& sourceBranch, unsigned char preview,
                                            unsigned char merge, bool shareOverride, const CVKDateTime& time,
                                            const CKRString& user, const CKRString& comment,
                                            const CSCMOptions& options, CSCMFileList& sourceList,
                                            CSCMFileList& targetList, CAdvDynamicArray& classes,
                                            CAdvDynamicArray& details, CRepositoryCacheLock& lock,
                                            const CSCMNewSecurity& security, CSCMUserSession* /*session*/,
                                            const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields)
{
    CRebasePromoteResults results(sourceList, targetList, classes, details);
    const CPromoteFileStep::Arguments args{targetBranch, sourceBranch, preview != 0, merge != 0, shareOverride,
                                           time,         user,         comment,      options,   lock,
                                           security,     workflows,    customFields};
    return static_cast<uint8_t>(CPromoteFileStep(*this, args, results, sourceRepository, source, target).Run());
}

// The rebase of one file: from the version records of both branches and
// the archive it decides whether the target branch's file is up to date,
// can point at the source's revision, must be overwritten, merged,
// removed, brought back, added or renamed, or cannot be rebased; it
// reports the item and, unless previewing, makes the change in the cache
// and writes the repositories and events it changed at once.
//
// Choices made here:
// - Every record a step changes is snapshotted first; when writing the
//   change fails, the records go back, the repositories already written
//   are written again, an added file leaves its repository, and a revision
//   the step stored is taken out of the archive, so cache and disk agree.
// - An archive failure while overwriting (reading the source revision or
//   storing it) turns the item's result, reported as applied, into
//   class 5, detail 20.
// - A merge whose result would not be applied (share structures differ
//   without the override) is only tried (check only), so it stores no
//   revision that no record names.
// - A merged revision carries no label: the label selector names the
//   source revision, and the archive would refuse it on a second one.
// - The base of a source share link is looked up in the target by the
//   base's archive name (a link may be named differently from its base);
//   a target file found there that is itself a link stands for its base,
//   since a link never names another link.
// - A base the target removed is brought back before a new link to it is
//   added, and a base brought back gives its links its details again. When
//   the base stays removed (the rebase may not bring it back) the link is
//   not added and is reported with class 5, detail 20.
// - A new base lists only the target's links that name it, each given its
//   details and check-outs; a link naming another base stays with it.
// - A source revision whose content is that of the revision the target
//   last took from the source's line (the source changed the file and went
//   back) counts as up to date, as the same revision would: the target's
//   own versions since are kept, with and without the merge flag.
// - A file the rebase removes keeps its current version, the last one with
//   content: the removal entry has none, and a file brought back later
//   repeats the current version.
#include "RepositoryCacheRebase.h"

#include "RepositoryCache.h"
#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheNewBranch.h"
#include "RepositoryCacheShareRecords.h"

#include "AdvDynamicArray.h"
#include "KRFile.h"
#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMEvent.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace cacheitems;
using namespace fileversions;
using namespace sharerecords;

namespace rebase
{
namespace
{
inline constexpr char RebaseBranchFile_cszErrorText[] = "Unable to rebase file because ";
constexpr int kActionRebased = 5;
constexpr int kActionRebasedWithMerge = 6;
constexpr int kArchiveSameAsTarget = -9010;
constexpr int kArchiveSourceEqualsTarget = -9012;
constexpr int kArchiveSourceEqualsAncestor = -9013;
constexpr int kArchiveTargetUnchanged = -9020;
constexpr int kRenameDuplicate = 82;
constexpr auto kShadowRebased = static_cast<eShadowNotification>(2);

bool IsLink(const CRepositoryFile& file)
{
    return (file.m_nFlags & CRepositoryFile::kShare) != 0;
}

bool IsBase(const CRepositoryFile& file)
{
    return (file.m_nFlags & CRepositoryFile::kShareBase) != 0;
}

bool IsMergeableType(int type)
{
    return type == 2 || type == 5 || type == 6;
}

CKRString Decimal(int32_t number)
{
    return CKRString::fromInt(number);
}
}  // namespace

bool CTargetFileIndex::Key(const CKRString& archiveName, std::string& key)
{
    // Each byte below 0x80 is one character to the comparison: its folded
    // form is the smallest byte it compares equal with.
    static const std::array<char, 0x80> folded = [] {
        std::array<char, 0x80> table{};
        for (int c = 1; c < 0x80; ++c) {
            const char one[2] = {static_cast<char>(c), 0};
            table[c] = static_cast<char>(c);
            for (int d = 1; d < c; ++d) {
                const char other[2] = {static_cast<char>(d), 0};
                if (CKRString(one).Compare(other, true) == 0) {
                    table[c] = static_cast<char>(d);
                    break;
                }
            }
        }
        return table;
    }();
    key.clear();
    for (const char* p = archiveName.GetSafeStringPtr(); *p != 0; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x80)
            return false;
        key += folded[byte];
    }
    return true;
}

CTargetFileIndex::Index& CTargetFileIndex::IndexOf(const CRepositoryObj& repository)
{
    auto [entry, made] = m_indexes.try_emplace(&repository);
    Index& index = entry->second;
    if (!made)
        return index;
    const CRepositoryFileList& list = repository.m_files;
    index.files.reserve(list.GetCount());
    std::string key;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        CRepositoryFile* file = list.FetchRepositoryFileAt(i);
        if (file == nullptr)
            continue;
        if (!Key(file->GetArchiveName(), key) || !index.files.emplace(key, file).second) {
            index.scanOnly = true;
            index.files.clear();
            break;
        }
    }
    return index;
}

CRepositoryFile* CTargetFileIndex::Find(const CRepositoryObj& repository, const CKRString& archiveName)
{
    const CRepositoryFileList& list = repository.m_files;
    std::string key;
    if (list.GetCount() < kMinIndexedFiles || !Key(archiveName, key))
        return list.FindRepositoryFileByArchiveName(archiveName, nullptr);
    const Index& index = IndexOf(repository);
    if (index.scanOnly)
        return list.FindRepositoryFileByArchiveName(archiveName, nullptr);
    const auto found = index.files.find(key);
    if (found == index.files.end())
        return nullptr;
    if (found->second->GetArchiveName().Compare(archiveName, true) != 0) {
        // A change the index was not told of: answer by the scan.
        Forget();
        return list.FindRepositoryFileByArchiveName(archiveName, nullptr);
    }
    return found->second;
}

void CTargetFileIndex::Added(const CRepositoryObj& repository, CRepositoryFile& file)
{
    const auto entry = m_indexes.find(&repository);
    if (entry == m_indexes.end() || entry->second.scanOnly)
        return;
    Index& index = entry->second;
    std::string key;
    if (!Key(file.GetArchiveName(), key) || !index.files.emplace(key, &file).second) {
        index.scanOnly = true;
        index.files.clear();
    }
}

// One call of RebaseBranchFile.
class CRebaseFileStep
{
public:
    CRebaseFileStep(CRepositoryCache& cache, const CRepositoryFile& source, const CSCMBranch& sourceBranch,
                    const CSCMBranch& targetBranch, const CRebaseArgs& args)
        : m_cache(cache), m_S(source), m_sourceBranch(sourceBranch), m_targetBranch(targetBranch), m_args(args),
          m_results(args.Results()), m_snapshot(cache),
          m_frame(cache, RebaseBranchFile_cszErrorText, "CRepositoryCache::RebaseBranchFile", kBranchStateRules)
    {
    }

    int Run();

private:
    // --- preparation ---
    int Prepare();
    bool ChooseSourceVersion();
    void FindTarget();
    void DecideRename();
    // The file a new link of the target branch names: file itself, or its
    // base when file is a link there (a link never names a link).
    CRepositoryFile* BaseOf(CRepositoryFile* file) const
    {
        return file != nullptr && IsLink(*file) ? m_cache.FindSharedFileBaseObjInCache(*file) : file;
    }

    // --- the branches of the decision ---
    int TargetPresent();
    int FollowsSource();
    int Branched(bool identical);
    int Merge();
    int Overwrite();
    int UpToDate();
    int TargetMissingOrRemoved();
    int BringBack();
    int Add();

    // --- reports ---
    bool ReportWithVersion(uint32_t resultClass, uint32_t detail);
    bool ReportPlain(uint32_t resultClass, uint32_t detail);
    bool ReportAtTargetPath(uint32_t resultClass, uint32_t detail, bool withVersion);
    uint32_t AppliedClass() const
    {
        return m_mismatch && !m_args.shareOverride ? eRebaseShareStructureDiffers : eRebaseApplied;
    }
    bool MismatchBlocks() const { return m_mismatch && !m_args.shareOverride; }
    bool May(unsigned int command) const
    {
        return m_args.security.CanUserDo(m_targetPath, m_targetBranch.m_nDBRecordID, command);
    }
    // Check-in permission, and rename permission when renamed.
    bool MayChange() const { return May(kCommandCheckInOut) && (!m_renamed || May(kCommandRenameFile)); }

    // --- changes ---
    // The id recorded as the source of an inherited rebase version.
    uint32_t InheritedSource() const
    {
        return m_V->HasFlags(CSCMVersionInfo::kInherited) ? m_V->m_nSourceBranch : m_S.GetBranchID();
    }
    // Size and dates of file for V: the source's when V is its current
    // version, else the archive header of Vi.
    void TakeSizeAndDates(CRepositoryFile& file);
    // Queues the repository of file unless it is R.
    void QueueRepository(CRepositoryObj* repository);
    // After G changed: G's repository and every share of G in its branch.
    void QueueCarrierAndShares();
    void QueueEvent(const CRepositoryFile* file, CSCMEvent* event);
    void QueueRebasedEvent(const CRepositoryFile& file, const CKRString& localVersion);
    // Writes R, the queued repositories and the queued events; on failure
    // takes every change back (see the header comment). 0 or 12.
    int WriteChanges();
    void TakeBack();
    // Writes now and renames F to the source name: RenameFile's status.
    int WriteAndRename();
    // The target repository's file of an archive name, by the operation's
    // index when it has one.
    CRepositoryFile* TargetFile(const CRepositoryObj& repository, const CKRString& archiveName) const
    {
        return m_args.targetFiles != nullptr ? m_args.targetFiles->Find(repository, archiveName)
                                             : repository.m_files.FindRepositoryFileByArchiveName(archiveName, nullptr);
    }
    // After a change of a file list or an archive name the index does not
    // follow.
    void ForgetTargetFiles() const
    {
        if (m_args.targetFiles != nullptr)
            m_args.targetFiles->Forget();
    }
    // The archive manager of this call, keywords collapsed.
    CSCMArchiveObjMgr& Manager();
    CSCMArchiveObjMgr& StartArchiveAction(int action, const CKRString& next);
    int RecordStoredVersion(CSCMArchiveObjMgr& manager, const CKRString& next, bool merged);

    CRepositoryCache& m_cache;
    const CRepositoryFile& m_S;
    const CSCMBranch& m_sourceBranch;
    const CSCMBranch& m_targetBranch;
    const CRebaseArgs& m_args;
    CRebasePromoteResults m_results;
    CFileRecordSnapshot m_snapshot;  // records changed, taken before the change
    CCacheOperationFrame m_frame;
    std::unique_ptr<CSCMArchiveObjMgr> m_manager;

    const CRepositoryFile* m_sBase = nullptr;  // S's base when S is a link
    const CRepositoryFile* m_sVersions = nullptr;  // the file whose versions S shows
    CKRString m_archiveDirectory;              // archive path of S's repository
    CKRString m_sourcePath;                    // S's repository path
    const CSCMVersionInfo* m_V = nullptr;      // the chosen source version
    CKRString m_Vi;                            // its internal version
    CKRString m_sourceVersionText;             // the version shown for S
    CRepositoryObj* m_R = nullptr;             // target repository
    CKRString m_targetPath;                    // R's path, else S's repository path
    CRepositoryFile* m_F = nullptr;            // target file
    CRepositoryFile* m_B = nullptr;            // F's base
    CRepositoryFile* m_G = nullptr;            // carries the target's versions
    const CSCMVersionInfo* m_N = nullptr;      // G's newest version
    CKRString m_inheritedReference;            // what the target last took ("1.0" none)
    bool m_hasInheritedReference = false;
    CKRString m_sourceName;                    // S's name at the chosen point
    CVKDateTime m_sourceRenameDate;
    bool m_renamed = false;
    bool m_mismatch = false;
    bool m_userHasCheckout = false;

    // What the change wrote or must write.
    std::vector<CRepositoryObj*> m_queued;     // repositories besides R
    CRepositoryCachePendingSCMEventArray m_events;
    CRepositoryFile* m_added = nullptr;        // a file added to R by this step
    CKRString m_storedRevision;                // a revision stored by this step
    bool m_written = false;                    // written before a rename
};

CSCMArchiveObjMgr& CRebaseFileStep::Manager()
{
    if (!m_manager) {
        m_manager = std::make_unique<CSCMArchiveObjMgr>(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory,
                                                        false, false);
        SwitchOffKeyWordExpansion(*m_manager);
    }
    return *m_manager;
}

bool CRebaseFileStep::ReportWithVersion(uint32_t resultClass, uint32_t detail)
{
    return m_results.AddFile(m_S, m_sourcePath, m_F, m_targetPath, m_args.user, resultClass, detail,
                             &m_sourceVersionText);
}

bool CRebaseFileStep::ReportPlain(uint32_t resultClass, uint32_t detail)
{
    return m_results.AddFile(m_S, m_sourcePath, m_F, m_targetPath, m_args.user, resultClass, detail);
}

bool CRebaseFileStep::ReportAtTargetPath(uint32_t resultClass, uint32_t detail, bool withVersion)
{
    return m_results.AddFile(m_S, m_sourcePath, nullptr, m_targetPath, m_args.user, resultClass, detail,
                             withVersion ? &m_sourceVersionText : nullptr);
}

int CRebaseFileStep::Run()
{
    if (const int status = Prepare(); status != cachestatus::kOK || m_V == nullptr)
        return status;
    if (m_R != nullptr && m_R->m_archiveBaseName.Compare(m_S.m_pParent->m_archiveBaseName) != 0) {
        ReportAtTargetPath(eRebaseNotPossible, eDetailFailed, false);
        return cachestatus::kOK;
    }
    DecideRename();
    if (m_mismatch)
        ReportPlain(eRebaseShareStructureDiffers, eDetailShareStructureDiffers);
    if (m_F == nullptr || m_F->m_bMarkedForDeletion != 0)
        return TargetMissingOrRemoved();
    return TargetPresent();
}

int CRebaseFileStep::Prepare()
{
    if (m_S.m_pParent == nullptr)
        return cachestatus::kDatabaseError;
    m_S.m_pParent->BuildArchivePathString(m_archiveDirectory);
    m_sourcePath = FullPath(*m_S.m_pParent);
    m_sVersions = &m_S;
    if (IsLink(m_S)) {
        m_sBase = m_cache.FindSharedFileBaseObjInCache(m_S);
        if (m_sBase == nullptr)
            return cachestatus::kDatabaseError;
        m_sVersions = m_sBase;
    }
    if (!ChooseSourceVersion())
        return cachestatus::kOK;
    FindTarget();
    return cachestatus::kOK;
}

bool CRebaseFileStep::ChooseSourceVersion()
{
    const CSCMVersionInfoList& versions = m_sVersions->m_versions;
    if (m_args.asOf.IsDateTimeSet()) {
        m_V = versions.FindVersionInfoForTimestamp(m_args.asOf);
    } else if (!m_args.label.IsEmpty()) {
        CKRString internal;
        CKRString local;
        if (Manager().getLabeledVersion(m_archiveDirectory, m_S.GetArchiveName(), m_args.label, internal) == 0 &&
            !internal.IsEmpty() && versions.GetLocalVersionForInternalVersion(internal, local))
            m_V = versions.FetchSCMVersionInfoForLocalVersion(local);
    } else if (m_args.stateID != 0) {
        m_V = versions.FindLatestVersionInfoForStateID(m_args.stateID);
        if (m_V == nullptr && m_sBase != nullptr)
            m_V = m_S.m_versions.FindLatestVersionInfoForStateID(m_args.stateID);
    } else {
        m_V = versions.FetchSCMVersionInfoAt(versions.GetCount());
    }
    if (m_V == nullptr)
        return false;
    m_Vi = m_V->m_internalVersion;
    m_sourceVersionText = Decimal(m_V->m_nLocalVersion);
    // A snapshot's version that came from the parent is shown as the
    // parent's own number for that revision.
    if (m_sourceBranch.m_nType == eBranchTypeSnapshot && m_V->m_nSourceBranch == m_targetBranch.m_nParent) {
        if (const CRepositoryFile* parentFile = SameFileInBranch(m_cache, *m_sVersions, m_targetBranch.m_nParent)) {
            CKRString local;
            if (parentFile->m_versions.GetLocalVersionForInternalVersion(m_Vi, local))
                m_sourceVersionText = local;
        }
    }
    return true;
}

void CRebaseFileStep::FindTarget()
{
    const uint32_t target = m_targetBranch.m_nDBRecordID;
    m_R = m_cache.FindRepositoryObjByArchiveBaseName(m_S.m_pParent->m_archiveBaseName, target);
    m_targetPath = m_R != nullptr ? FullPath(*m_R) : m_sourcePath;
    m_F = m_R != nullptr ? TargetFile(*m_R, m_S.GetArchiveName()) : nullptr;
    if (m_F != nullptr && IsLink(*m_F))
        m_B = m_cache.FindSharedFileBaseObjInCache(*m_F);
    else if (m_F == nullptr && IsLink(m_S)) {
        const CKRString basePath = FirstSharedPath(m_S);
        if (!basePath.IsEmpty())
            m_B = BaseOf(m_cache.FindRepositoryFile(basePath, target));
    }
    m_G = m_B != nullptr ? m_B : m_F;
}

void CRebaseFileStep::DecideRename()
{
    m_sourceName = m_S.m_name;
    m_sourceRenameDate = m_S.GetDateTimeLastRenamed();
    auto* source = const_cast<CRepositoryFile*>(&m_S);
    CKRString name;
    CVKDateTime renamed;
    bool found = false;
    if (m_args.asOf.IsDateTimeSet())
        found = m_cache.GetFileNameAndDateTimeRenamed(source, m_args.asOf, name, renamed);
    else if (!m_args.label.IsEmpty())
        found = m_cache.GetFileNameAndDateTimeRenamed(source, m_args.label, name, renamed);
    else if (m_args.stateID != 0)
        found = m_cache.GetFileNameAndDateTimeRenamed(source, m_args.stateID, name, renamed);
    if (found) {
        m_sourceName = name;
        m_sourceRenameDate = renamed;
    }
    const CRepositoryFile* named = m_F != nullptr ? m_F : m_B;
    m_renamed = named != nullptr && m_sourceRenameDate > named->GetDateTimeLastRenamed() &&
                m_sourceName.Compare(named->m_name) != 0;
    m_mismatch = !IsLink(m_S) && !IsBase(m_S) && m_F != nullptr && (IsLink(*m_F) || IsBase(*m_F));
}

// ---- target file present ------------------------------------------------------------------

int CRebaseFileStep::TargetPresent()
{
    const CSCMCheckoutInfoList* checkouts = m_F->GetCheckoutList();
    m_userHasCheckout = checkouts != nullptr && checkouts->FindSCMCheckoutInfoFor(m_args.user) != nullptr;
    if (checkouts != nullptr && checkouts->GetCount() > 0) {
        const CSCMCheckoutInfo* first = checkouts->FetchSCMCheckoutInfoAt(1);
        if (first != nullptr && (first->m_nFlags & CSCMCheckoutInfo::kExclusive) != 0) {
            ReportWithVersion(eRebaseNotPossible, eDetailCheckedOut);
            return cachestatus::kOK;
        }
    }
    if (m_G == nullptr || m_G->m_versions.GetCount() == 0) {
        ReportWithVersion(eRebaseNotPossible, eDetailFailed);
        m_cache.LogMessage(2, CKRString(RebaseBranchFile_cszErrorText), CKRString("version info list is corrupt."),
                           0);
        return cachestatus::kOK;
    }
    m_N = m_G->m_versions.FetchSCMVersionInfoAt(m_G->m_versions.GetCount());
    CVKDateTime referenceDate;
    m_hasInheritedReference =
        m_G->m_versions.GetMostRecentInheritedOrRebasedInternalVersion(m_inheritedReference, referenceDate) != nullptr;
    if (!m_hasInheritedReference)
        m_inheritedReference = "1.0";

    const bool upToDate =
        m_Vi.Compare(m_N->m_internalVersion) == 0 ||
        (m_N->HasFlags(CSCMVersionInfo::kRebaseAlt08 | CSCMVersionInfo::kRebaseAlt10) &&
         m_N->m_altVersion.Compare(m_Vi) == 0) ||
        (m_hasInheritedReference && m_Vi.Compare(m_inheritedReference) == 0);
    if (upToDate)
        return UpToDate();

    if (m_Vi.IsEmpty()) {
        ReportWithVersion(eRebaseApplied, eDetailRemoved);
        if (!May(kCommandRemoveFile)) {
            m_results.ReplaceLastResult(eRebaseNotApplied, eDetailNoPermission);
            return cachestatus::kOK;
        }
        if (m_args.preview)
            return cachestatus::kOK;
        m_snapshot.Take(m_F);
        m_F->m_bMarkedForDeletion = 1;
        if (!IsLink(*m_F)) {
            // The removal entry has no content: the current version stays
            // the last one that has, which a file brought back repeats.
            CKRString next;
            m_F->m_versions.GetNextLocalVersionValue(next);
            m_F->m_versions.AddNonInheritedVersionInfoForRebaseNoAltVers(next, CKRString(), 0, m_args.rebaseTime, 1);
            QueueEvent(m_F, NewEvent<CSCMEventDeleted>(m_args.user, m_args.comment, m_args.rebaseTime, next).release());
        }
        return WriteChanges();
    }

    CKRString crcDirectory = m_archiveDirectory;
    if (m_B != nullptr && m_B->m_pParent != nullptr)
        m_B->m_pParent->BuildArchivePathString(crcDirectory);
    const bool identical = !m_N->m_internalVersion.IsEmpty() &&
                           Manager().areVersionCRCsIdentical(crcDirectory, m_S.GetArchiveName(), m_Vi,
                                                             m_N->m_internalVersion, nullptr);
    if (identical && !m_renamed)
        return cachestatus::kOK;
    // The source holds again what the target last took from it (it
    // changed the file and went back): it brings nothing, and the target's
    // own versions since stay.
    if (!identical && m_hasInheritedReference &&
        Manager().areVersionCRCsIdentical(crcDirectory, m_S.GetArchiveName(), m_Vi, m_inheritedReference, nullptr))
        return UpToDate();
    return m_G->ShouldFileBeBranchedOnCheckin() ? FollowsSource() : Branched(identical);
}

int CRebaseFileStep::FollowsSource()
{
    if (CSCMArchiveObjMgr::cmpVersionNumbers(m_Vi, m_N->m_internalVersion) == 0) {
        ReportWithVersion(eRebaseNotPossible, eDetailSourceNotNewer);
        return cachestatus::kOK;
    }
    if (!MayChange()) {
        ReportWithVersion(eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    ReportWithVersion(AppliedClass(), m_renamed ? eDetailTakenOverRenamed : eDetailTakenOver);
    if (m_args.preview || MismatchBlocks())
        return cachestatus::kOK;
    m_snapshot.Take(m_F);
    m_snapshot.Take(m_G);
    CKRString next;
    m_G->m_versions.GetNextLocalVersionValue(next);
    m_G->m_versions.AddInheritedVersionInfoForRebase(next, m_Vi, m_V->m_nContentCRC, m_args.rebaseTime,
                                                     InheritedSource(), m_G->GetFileState(CKRString()));
    m_G->m_currentVersion = next;
    TakeSizeAndDates(*m_G);
    QueueCarrierAndShares();
    QueueRebasedEvent(*m_G, next);
    return m_renamed ? WriteAndRename() : WriteChanges();
}

int CRebaseFileStep::Branched(bool identical)
{
    if (identical) {
        if (!May(kCommandRenameFile)) {
            ReportPlain(eRebaseNotApplied, eDetailNoPermission);
            return cachestatus::kOK;
        }
        ReportPlain(AppliedClass(), eDetailRenamed);
        if (!m_args.preview && !MismatchBlocks() && WriteAndRename() != cachestatus::kOK)
            m_results.ReplaceLastResult(eRebaseAppliedRenameFailed, eDetailFailed);
        return cachestatus::kOK;
    }
    if (CSCMArchiveObjMgr::cmpVersionNumbers(m_inheritedReference, m_Vi) != 0) {
        ReportWithVersion(eRebaseNotPossible, eDetailSourceNotNewer);
        return cachestatus::kOK;
    }
    if (IsMergeableType(m_F->m_nFileType) && m_F->m_nFileType == m_S.m_nFileType)
        return Merge();
    if (m_args.merge) {
        ReportWithVersion(eRebaseNotPossible, eDetailTypeCannotMerge);
        return cachestatus::kOK;
    }
    return Overwrite();
}

int CRebaseFileStep::Merge()
{
    const CRepositoryFile* ancestorFile = nullptr;
    const CSCMVersionInfo* ancestor = nullptr;
    if (m_args.merge)
        m_cache.FindCommonAncestorFileObjInCache(*m_sVersions, Decimal(m_V->m_nLocalVersion), *m_G,
                                                 Decimal(m_N->m_nLocalVersion), m_args.lock, &ancestorFile, &ancestor);
    const bool promotedSame =
        m_N->HasFlags(CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4) &&
        (m_N->m_altVersion.Compare(m_Vi) == 0 || CSCMArchiveObjMgr::cmpVersionNumbers(m_N->m_altVersion, m_Vi) == 0);
    if (promotedSame || !m_args.merge)
        return Overwrite();
    if (ancestor != nullptr && m_N->HasFlags(CSCMVersionInfo::kRebaseAlt08) &&
        ancestor->m_internalVersion.Compare(m_N->m_altVersion) == 0)
        return Overwrite();
    if (ancestor == nullptr) {
        ReportWithVersion(eRebaseNotPossible, eDetailNoCommonAncestor);
        return cachestatus::kOK;
    }
    if (!MayChange()) {
        ReportWithVersion(eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    CKRString next;
    m_G->m_versions.GetNextLocalVersionValue(next);
    CSCMArchiveObjMgr& manager = StartArchiveAction(kActionRebasedWithMerge, next);
    const bool tryOnly = m_args.preview || MismatchBlocks();
    const int code = manager.rebaseMerge(m_archiveDirectory, m_F->GetArchiveName(), ancestor->m_internalVersion,
                                         m_N->m_internalVersion, m_Vi, m_args.user, CKRString(), m_args.comment, 0, 0,
                                         tryOnly ? 1 : 0, CKRString(), false, nullptr);
    if (code == kArchiveSameAsTarget || code == kArchiveSourceEqualsTarget || code == kArchiveSourceEqualsAncestor)
        return cachestatus::kOK;
    if (code != 0 && code != kArchiveTargetUnchanged) {
        if (m_userHasCheckout)
            ReportWithVersion(eRebaseNotPossible, eDetailCheckedOut);
        else
            ReportWithVersion(eRebaseMergeFailed, eDetailMergeFailed);
        return cachestatus::kOK;
    }
    ReportWithVersion(AppliedClass(), (m_renamed ? eDetailTakenOverRenamed : eDetailTakenOver) + 2);
    if (tryOnly)
        return cachestatus::kOK;
    return RecordStoredVersion(manager, next, code == 0);
}

int CRebaseFileStep::Overwrite()
{
    if (!MayChange()) {
        ReportWithVersion(eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    ReportWithVersion(AppliedClass(), m_renamed ? eDetailTakenOverRenamed : eDetailTakenOver);
    if (m_args.preview || MismatchBlocks())
        return cachestatus::kOK;
    CKRFile contents{CKRString()};
    if (!contents.CreateTempFile(m_cache.m_workDirectory)) {
        m_results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed);
        return cachestatus::kDatabaseError;
    }
    const CKRString temporary = contents.GetFileName();
    contents.Close();
    CSCMArchiveObjMgr fetcher(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, false, false);
    SwitchOffKeyWordExpansion(fetcher);
    if (const int code = fetcher.getFileVersion(m_archiveDirectory, m_F->GetArchiveName(), m_Vi, temporary)) {
        m_frame.LogArchiveError(code, m_archiveDirectory, m_F->GetArchiveName());
        contents.Remove();
        m_results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed);
        return cachestatus::kDatabaseError;
    }
    CKRString next;
    m_G->m_versions.GetNextLocalVersionValue(next);
    CSCMArchiveObjMgr& manager = StartArchiveAction(kActionRebased, next);
    const int code = manager.saveFileVersion(m_archiveDirectory, m_F->GetArchiveName(), m_N->m_internalVersion,
                                             contents, 0, m_args.user, CKRString(), m_args.comment, 1, nullptr,
                                             false, nullptr);
    contents.Remove();
    if (code != 0) {
        m_frame.LogArchiveError(code, m_archiveDirectory, m_F->GetArchiveName());
        m_results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed);
        return cachestatus::kOK;
    }
    return RecordStoredVersion(manager, next, false);
}

// The archive manager with the rebase's action (kind, source branch and
// version, the target's next local version, the rebase time) set for the
// revision about to be stored.
CSCMArchiveObjMgr& CRebaseFileStep::StartArchiveAction(int action, const CKRString& next)
{
    CSCMArchiveObjMgr& manager = Manager();
    manager.addAction(action);
    manager.setActionBranchName(m_sourceBranch.m_strName);
    manager.setActionBranchVersion(Decimal(m_V->m_nLocalVersion));
    manager.getInfoFile()->setRepoVersionNum(next);
    manager.m_clientDate = m_args.rebaseTime.GetSeconds();
    return manager;
}

// After the manager stored a revision: the target's new version next
// (marked 0x50 when merged, else 0x48) becomes current, with the stored
// revision's date and size, and the changed records are written.
int CRebaseFileStep::RecordStoredVersion(CSCMArchiveObjMgr& manager, const CKRString& next, bool merged)
{
    m_storedRevision = manager.getInfoFile()->getRevisionNum();
    m_snapshot.Take(m_F);
    m_snapshot.Take(m_G);
    const CSCMArchiveInfoFile& info = *manager.getInfoFile();
    CVKDateTime archiveDate;
    info.getDate(archiveDate);
    m_G->m_checkinDate = archiveDate;
    m_G->m_versions.AddNonInheritedVersionInfoForRebaseWithAltVers(next, m_storedRevision,
                                                                   manager.getCurrentVersionCRC(), archiveDate, m_Vi,
                                                                   merged, m_G->GetFileState(CKRString()));
    m_G->m_currentVersion = next;
    m_G->m_nSize = info.m_fileSize;
    m_G->m_modifiedDate = m_args.rebaseTime;
    QueueCarrierAndShares();
    return m_renamed ? WriteAndRename() : WriteChanges();
}

int CRebaseFileStep::UpToDate()
{
    if (!m_renamed)
        return cachestatus::kOK;
    if (!May(kCommandRenameFile)) {
        ReportPlain(eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    ReportPlain(AppliedClass(), eDetailRenamed);
    if (m_args.preview || MismatchBlocks())
        return cachestatus::kOK;
    return WriteAndRename();
}

// ---- target file missing or removed -----------------------------------------------------------

int CRebaseFileStep::TargetMissingOrRemoved()
{
    const uint32_t target = m_targetBranch.m_nDBRecordID;
    if (m_F == nullptr && IsBase(m_S) && m_R == nullptr) {
        const CKRString& root = m_targetBranch.m_strRootPath;
        CKRString head(std::string(m_sourcePath.GetSafeStringPtr()).substr(0, std::strlen(root.GetSafeStringPtr()) + 1).c_str());
        head = WithoutTrailingSeparators(head);
        if (head.Compare(root) == 0) {
            ReportAtTargetPath(eRebaseNotPossible, eDetailFailed, false);
            CKRString extra;
            extra.SafeFormat(" - Parent branch: %s, child branch: %s, full path to parent branch's file: %s, parent "
                         "branch's archive object: %s",
                         m_sourceBranch.m_strName.GetSafeStringPtr(), m_targetBranch.m_strName.GetSafeStringPtr(),
                         FilePath(m_S).GetSafeStringPtr(), m_S.m_pParent->m_archiveBaseName.GetSafeStringPtr());
            m_cache.LogMessage(2,
                               CKRString("CRepositoryCache::RebaseBranchFile: Unable to rebase branch file because "
                                         "child branch's archive object is missing."),
                               0, extra);
        }
        return cachestatus::kOK;
    }
    if (m_Vi.IsEmpty())
        return cachestatus::kOK;
    const bool removed = m_F != nullptr;
    if (removed && IsLink(m_S)) {
        ReportAtTargetPath(eRebaseNotPossible, eDetailTargetRemovedSourceIsShare, true);
        return cachestatus::kOK;
    }
    if (IsLink(m_S) && m_sBase != nullptr && (m_B == nullptr || m_B->m_bMarkedForDeletion != 0) &&
        m_sBase->m_pParent != nullptr) {
        // The base first (added, or brought back when the target removed
        // it), unless this rebase reported it already.
        const CKRString basePath = FullPath(*m_sBase->m_pParent);
        bool listed = false;
        const CSCMFileList& sources = m_args.sourceList;
        for (unsigned int i = 1; !listed && i <= sources.GetCount(); ++i) {
            const CSCMFileListObj* entry = sources.FetchSCMFileListObjAt(i);
            listed = entry != nullptr && entry->IsFile() && entry->m_strPath.Compare(basePath) == 0 &&
                     entry->m_strArchiveName.Compare(m_sBase->GetArchiveName()) == 0;
        }
        if (!listed)
            RebaseFile(m_cache, *m_sBase, m_sourceBranch, m_targetBranch, m_args);
    }
    if (!May(kCommandAddFile)) {
        ReportAtTargetPath(eRebaseNotApplied, eDetailNoPermission, true);
        return cachestatus::kOK;
    }
    if (!removed) {
        const bool taken = m_R != nullptr && (FileNamed(*m_R, m_S.m_name) != nullptr ||
                                              SubRepositoryNamed(*m_R, m_S.m_name) != nullptr);
        ReportAtTargetPath(taken ? eRebaseNotPossible : eRebaseApplied, taken ? eDetailNameExists : eDetailAdded,
                           true);
        if (taken)
            return cachestatus::kOK;
    } else {
        ReportAtTargetPath(m_args.merge ? eRebaseNotApplied : AppliedClass(), eDetailBroughtBack, true);
        if (m_args.merge || MismatchBlocks())
            return cachestatus::kOK;
    }
    if (m_args.preview)
        return cachestatus::kOK;
    if (IsLink(m_S) && m_B == nullptr && m_sBase != nullptr && m_sBase->m_pParent != nullptr)
        m_B = BaseOf(m_cache.FindRepositoryFileByArchiveName(m_sBase->m_pParent->m_archiveBaseName,
                                                             m_sBase->GetArchiveName(), target));
    if (!removed && m_B != nullptr && m_B->m_bMarkedForDeletion != 0) {
        // The base stayed removed in the target (this rebase may not bring
        // it back): a live link never names a removed base.
        m_results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed);
        return cachestatus::kOK;
    }
    if (m_R == nullptr || m_R->m_bMarkedForDeletion != 0) {
        if (const int refused = TakeDefaultTreeLock(m_args.lock, false)) {
            m_results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed);
            return refused;
        }
        const uint8_t added = m_cache.AddSubRepositoryDuringPromoteRebase(
            *m_S.m_pParent, target, 0, m_args.user, m_args.comment, m_args.rebaseTime);
        ForgetTargetFiles();
        if (m_R == nullptr)
            m_R = m_cache.FindRepositoryObjByArchiveBaseName(m_S.m_pParent->m_archiveBaseName, target);
        if (added != cachestatus::kOK) {
            m_results.ReplaceLastResult(eRebaseNotPossible, added == kRenameDuplicate ? eDetailNameExists
                                                                                      : eDetailFailed);
            return cachestatus::kOK;
        }
        if (m_R == nullptr)
            return cachestatus::kOK;
        m_targetPath = FullPath(*m_R);
    }
    return removed ? BringBack() : Add();
}

int CRebaseFileStep::BringBack()
{
    m_snapshot.Take(m_F);
    m_F->m_nFlags &= ~CRepositoryFile::kBranched;
    m_F->m_bMarkedForDeletion = 0;
    CKRString next;
    m_F->m_versions.GetNextLocalVersionValue(next);
    m_F->m_versions.AddInheritedVersionInfoForRebase(next, m_Vi, m_V->m_nContentCRC, m_args.rebaseTime,
                                                     InheritedSource(), m_F->GetFileState(CKRString()));
    m_F->m_currentVersion = next;
    TakeSizeAndDates(*m_F);
    // Links the rebase gave a base that was removed then take its details
    // now.
    QueueCarrierAndShares();
    QueueRebasedEvent(*m_F, next);
    return m_renamed ? WriteAndRename() : WriteChanges();
}

int CRebaseFileStep::Add()
{
    std::unique_ptr<CRepositoryFile> copy(m_S.Clone());
    if (!copy)
        return cachestatus::kOK;
    copy->SetEventList(nullptr);
    while (copy->GetCheckoutList() != nullptr && copy->GetCheckoutList()->GetCount() > 0)
        copy->RemoveCheckoutInfo(copy->GetCheckoutList()->FetchSCMCheckoutInfoAt(1)->m_userName);
    copy->m_versions.EmptyListAndDeleteContents();
    copy->m_nFlags &= ~CRepositoryFile::kBranched;
    copy->m_bMarkedForDeletion = 0;
    GiveDefaultCustomFieldValues(*copy, m_args.customFields);
    unsigned int state = 1;
    WorkflowState(*m_R, m_args.workflows, 0, state);
    copy->m_nStateID = state;
    const bool link = IsLink(*copy);
    if (link && m_B == nullptr) {
        copy->m_nFlags &= ~CRepositoryFile::kShare;
        ClearSharedList(*copy);
    } else if (link) {
        if (copy->m_name.Compare(m_B->m_name) != 0)
            copy->m_name = m_B->m_name;
        ClearSharedList(*copy);
        copy->AddToSharedFileList(FilePath(*m_B));
    }
    if (!IsLink(*copy)) {
        copy->m_versions.AddInheritedVersionInfoForRebase("1", m_Vi, m_V->m_nContentCRC, m_args.rebaseTime,
                                                          InheritedSource(), state);
        copy->m_currentVersion = "1";
        if (m_V != m_sVersions->m_versions.FetchSCMVersionInfoAt(m_sVersions->m_versions.GetCount()))
            TakeArchiveHeader(*copy, Manager(), m_archiveDirectory, m_Vi);
    }
    if (!m_R->AddRepositoryFile(copy.get(), false))
        return cachestatus::kOK;
    m_added = copy.release();
    const CKRString addedPath = FilePath(*m_added);
    if (IsLink(*m_added)) {
        m_snapshot.Take(m_B);
        m_B->m_nFlags |= CRepositoryFile::kShareBase;
        m_B->AddToSharedFileList(addedPath);
        m_added->UpdateSharedDataFromBaseFile(*m_B);
        m_added->SyncSharedCheckoutListWithBaseFileIfNeeded(*m_B);
        QueueRepository(m_B->m_pParent);
        auto event = NewEvent<CSCMEventSharedFile>(m_args.user, m_args.comment, m_args.rebaseTime,
                                                   m_added->m_currentVersion);
        event->m_sharedText = addedPath;
        QueueEvent(m_B, event.release());
    } else {
        if (IsBase(*m_added))
            KeepOwnLinks(m_cache, *m_added, addedPath, m_sourceBranch.m_nDBRecordID, m_targetBranch.m_nDBRecordID,
                         [&](CRepositoryFile& link) {
                             m_snapshot.Take(&link);
                             QueueRepository(link.m_pParent);
                         });
        auto toBranch = NewEvent<CSCMEventAddedToBranch>(m_args.user, m_args.comment, m_args.rebaseTime,
                                                         Decimal(m_V->m_nLocalVersion));
        toBranch->m_branchName = m_targetBranch.m_strName;
        QueueEvent(&m_S, toBranch.release());
        auto fromBranch = NewEvent<CSCMEventAddedFromBranch>(m_args.user, m_args.comment, m_args.rebaseTime,
                                                             m_added->m_currentVersion);
        fromBranch->m_branchName = m_sourceBranch.m_strName;
        fromBranch->m_branchVersion = Decimal(m_V->m_nLocalVersion);
        QueueEvent(m_added, fromBranch.release());
    }
    if (m_args.targetFiles != nullptr)
        m_args.targetFiles->Added(*m_R, *m_added);
    return WriteChanges();
}

void CRebaseFileStep::TakeSizeAndDates(CRepositoryFile& file)
{
    const CSCMVersionInfoList& versions = m_sVersions->m_versions;
    if (m_V == versions.FetchSCMVersionInfoAt(versions.GetCount())) {
        file.m_nSize = m_S.m_nSize;
        file.m_checkinDate = m_S.m_checkinDate;
        file.m_modifiedDate = m_S.m_modifiedDate;
        return;
    }
    TakeArchiveHeader(file, Manager(), m_archiveDirectory, m_Vi);
}

void CRebaseFileStep::QueueRepository(CRepositoryObj* repository)
{
    if (repository == nullptr || repository == m_R)
        return;
    for (const CRepositoryObj* queued : m_queued)
        if (queued == repository)
            return;
    m_queued.push_back(repository);
}

void CRebaseFileStep::QueueCarrierAndShares()
{
    QueueRepository(m_G->m_pParent);
    if (!IsBase(*m_G))
        return;
    ForEachShare(m_cache, *m_G, m_G->GetBranchID(), [&](CRepositoryFile& share) {
        m_snapshot.Take(&share);
        const CKRString archiveName = share.GetArchiveName();
        share.UpdateSharedDataFromBaseFile(*m_G);
        if (share.GetArchiveName().Compare(archiveName) != 0)
            ForgetTargetFiles();
        QueueRepository(share.m_pParent);
    });
}

void CRebaseFileStep::QueueEvent(const CRepositoryFile* file, CSCMEvent* event)
{
    m_events.AddPendingSCMEvent(file, event);
}

void CRebaseFileStep::QueueRebasedEvent(const CRepositoryFile& file, const CKRString& localVersion)
{
    auto event = NewEvent<CSCMEventRebased>(m_args.user, m_args.comment, m_args.rebaseTime, localVersion);
    event->m_branchName = m_sourceBranch.m_strName;
    event->m_branchVersion = Decimal(m_V->m_nLocalVersion);
    QueueEvent(&file, event.release());
}

int CRebaseFileStep::WriteChanges()
{
    CRepositoryDatabase& database = m_cache.m_database;
    bool ok = m_R == nullptr || database.WriteRepositoryObj(*m_R, false, false);
    for (size_t i = 0; ok && i < m_queued.size(); ++i)
        ok = database.WriteRepositoryObj(*m_queued[i], false, false);
    if (ok && m_events.GetCount() > 0)
        ok = database.WriteSCMEventInfoArray(m_events);
    if (!ok) {
        TakeBack();
        return cachestatus::kDatabaseError;
    }
    m_written = true;
    CKRString path = m_targetPath;
    path += '/';
    path += m_S.m_name;
    m_cache.AddShadowNotificationToMaintThreadQueue(kShadowRebased, path, m_cache.m_nMainlineID,
                                                    m_targetBranch.m_nDBRecordID, CKRString());
    return cachestatus::kOK;
}

void CRebaseFileStep::TakeBack()
{
    ForgetTargetFiles();
    if (m_added != nullptr) {
        if (DetachFile(*m_added))
            delete m_added;
        m_added = nullptr;
    }
    m_snapshot.Restore();
    CRepositoryDatabase& database = m_cache.m_database;
    if (m_R != nullptr)
        database.WriteRepositoryObj(*m_R, false, false);
    for (CRepositoryObj* queued : m_queued)
        database.WriteRepositoryObj(*queued, false, false);
    if (!m_storedRevision.IsEmpty() && m_F != nullptr)
        DropStoredVersion(m_cache, m_archiveDirectory, m_F->GetArchiveName(), m_storedRevision, false, CKRString(),
                          m_args.user);
    m_storedRevision.Empty();
}

int CRebaseFileStep::WriteAndRename()
{
    const bool changed = !m_snapshot.Files().empty() || m_added != nullptr || m_events.GetCount() > 0;
    if (changed && !m_written)
        if (const int status = WriteChanges())
            return status;
    CRepositoryFile* named = m_F != nullptr ? m_F : m_B;
    if (named == nullptr)
        return cachestatus::kOK;
    const int status = m_cache.RenameFile(named, m_sourceName, false, false, m_args.user, m_args.comment,
                                          &m_args.rebaseTime, nullptr, nullptr);
    ForgetTargetFiles();
    return status;
}

uint8_t RebaseFile(CRepositoryCache& cache, const CRepositoryFile& source, const CSCMBranch& sourceBranch,
                   const CSCMBranch& targetBranch, const CRebaseArgs& args)
{
    CRebaseFileStep step(cache, source, sourceBranch, targetBranch, args);
    return static_cast<uint8_t>(step.Run());
}
}  // namespace rebase

uint8_t CRepositoryCache::RebaseBranchFile(const CRepositoryFile& source, const CSCMBranch& sourceBranch,
                                           const CSCMBranch& targetBranch, const CVKDateTime& asOf,
                                           const CKRString& label, unsigned int stateID, unsigned char preview,
                                           unsigned char merge, bool shareOverride, const CVKDateTime& rebaseTime,
                                           const CKRString& user, const CKRString& comment, CSCMFileList& sourceList,
                                           CSCMFileList& targetList, CAdvDynamicArray& classes,
                                           CAdvDynamicArray& details, CRepositoryCacheLock& lock,
                                           const CSCMNewSecurity& security, CSCMUserSession* session,
                                           const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields)
{
    const rebase::CRebaseArgs args{asOf,       label,      stateID, preview, merge,    shareOverride, rebaseTime,
                                   user,       comment,    sourceList, targetList, classes, details, lock,
                                   security,   session,    workflows, customFields, nullptr};
    return rebase::RebaseFile(*this, source, sourceBranch, targetBranch, args);
}

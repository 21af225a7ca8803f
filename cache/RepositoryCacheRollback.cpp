// Three small file operations that write the repository object at once
// (no commit session): undoing a user's check-out, rolling a file back to
// an earlier version by storing that version's contents as the newest, and
// appending one event to a file's history. A file reached through a share
// link is changed on its base, and every share of the base in the branch
// then shows the base's state.
//
// Choices made here:
// - A rollback's new version takes the target version's modified date as
//   its client date, so the archive and the record agree on it.
// - An undone check-out and a rollback write their base's object file and
//   those of the base's shares in one all-or-nothing write
//   (RepositoryObjWriteScope.h); a failed write answers 12 and reads the
//   records back from their files. The revision a rollback stored is then
//   deleted from the archive again, as when the base's own write fails,
//   unless the failed write was left for the next load to finish, whose
//   records name it.
#include "RepositoryCache.h"

#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheShareRecords.h"
#include "RepositoryObjWriteScope.h"

#include "KRFile.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMEvent.h"
#include "SCMOptions.h"
#include "SCMVersionInfo.h"

using namespace cacheitems;
using namespace fileversions;
using namespace sharerecords;

namespace
{
inline constexpr char RemoveFileCheckout_cszErrorText[] = "Unable to remove file checkout because ";
inline constexpr char RollbackFileInRepository_cszErrorText[] = "Unable to rollback file in repository because ";
inline constexpr char AddSCMEventToFileHistory_cszErrorText[] = "Unable to add event to file history because ";
constexpr int kStatusNotCheckedOut = 53;
constexpr int kStatusRollbackToCurrent = 119;
constexpr int kStatusInvalidRollbackVersion = 120;
constexpr int kStatusRollbackToRemoved = 121;
constexpr int kStatusRollbackCheckedOut = 122;
constexpr int kActionRolledBack = 29;
constexpr auto kShadowCheckedIn = static_cast<eShadowNotification>(2);

// The name file's check-out is held under: user, else the first of
// otherNames holding one; empty when none.
CKRString CheckoutOwner(const CRepositoryFile& file, const CKRString& user, const CKRStringList* otherNames)
{
    const CSCMCheckoutInfoList* list = file.GetCheckoutList();
    if (list == nullptr)
        return CKRString();
    if (list->FindSCMCheckoutInfoFor(user) != nullptr)
        return user;
    for (unsigned int i = 1; otherNames != nullptr && i <= otherNames->GetCount(); ++i)
        if (const CKRString* name = otherNames->GetStringAt(i))
            if (list->FindSCMCheckoutInfoFor(*name) != nullptr)
                return *name;
    return CKRString();
}

// The file at path in the branch, a share link replaced by its base; link
// (when given) tells whether the path named a link.
CRepositoryFile* FileOrBase(CRepositoryCache& cache, const CKRString& path, uint32_t branchID, bool* link = nullptr)
{
    CRepositoryFile* file = cache.FindRepositoryFile(path, branchID);
    const bool isLink = file != nullptr && (file->m_nFlags & CRepositoryFile::kShare) != 0;
    if (link != nullptr)
        *link = isLink;
    return isLink ? cache.FindSharedFileBaseObjInCache(*file) : file;
}
}  // namespace

uint8_t CRepositoryCache::RemoveFileCheckout(const CKRString& path, unsigned int branchID, const CKRString& user,
                                             const CKRStringList* otherNames)
{
    const CCacheOperationFrame frame(*this, RemoveFileCheckout_cszErrorText, "CRepositoryCache::RemoveFileCheckout");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The base's object file and its shares' go in one write.
        CRepositoryObjWriteScope writes(lock);
        return FinishWrites(writes, [&]() -> int {
            if (!lock.GetBranchIntentionToWriteLock(branchID))
                return frame.LockRefused(lock);
            bool throughLink = false;
            CRepositoryFile* file = FileOrBase(*this, path, branchID, &throughLink);
            if (file == nullptr)
                return cachestatus::kNotFound;
            const bool shared = throughLink || (file->m_nFlags & CRepositoryFile::kShareBase) != 0;
            const CKRString owner = CheckoutOwner(*file, user, otherNames);
            if (owner.IsEmpty() && !shared)
                return kStatusNotCheckedOut;
            if (!lock.GetBranchWriteLock(branchID))
                return frame.LockRefused(lock);
            if (!owner.IsEmpty()) {
                CFileRecordSnapshot snapshot(*this);
                snapshot.Take(file);
                file->RemoveCheckoutInfo(owner);
                if (!snapshot.WriteRepositories())
                    return cachestatus::kDatabaseError;
            }
            // The shares: the owner's copies go; a share may carry a stale
            // copy even when the base has none.
            ForEachShare(*this, *file, branchID, [&](CRepositoryFile& share) {
                const CKRString shareOwner = owner.IsEmpty() ? CheckoutOwner(share, user, otherNames) : owner;
                if (!shareOwner.IsEmpty() && share.RemoveCheckoutInfo(shareOwner))
                    m_database.WriteRepositoryFile(share);
            });
            UpdateCacheTimeStamp(branchID);
            return cachestatus::kOK;
        }());
    }));
}

// The revision a rollback stored in the archive and its records name.
struct SStoredRevision
{
    CKRString archivePath;
    CKRString archiveName;
    CKRString revision;  // empty while none is stored
};

// One rollback of RollbackFileInRepository after its checks.
class CRollbackRun
{
public:
    CRollbackRun(CRepositoryCache& cache, const CCacheOperationFrame& frame, CRepositoryFile& file,
                 const CSCMOptions& options, uint32_t branchID)
        : m_cache(cache), m_frame(frame), m_file(file), m_branchID(branchID),
          m_fetcher(cache.m_databaseDirectory, cache.m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                    false),
          m_storer(cache.m_databaseDirectory, cache.m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                   false)
    {
    }

    int Run(const CSCMOptions& options, const CSCMVersionInfo& target, const CKRString& user,
            const CKRString& comment, const CKRString& label, CRepositoryFile& result, SStoredRevision& stored);

private:
    CRepositoryCache& m_cache;
    const CCacheOperationFrame& m_frame;
    CRepositoryFile& m_file;
    uint32_t m_branchID;
    CSCMArchiveObjMgr m_fetcher;  // fetches the target version
    CSCMArchiveObjMgr m_storer;   // stores it as the new version
};

int CRollbackRun::Run(const CSCMOptions& options, const CSCMVersionInfo& target, const CKRString& user,
                      const CKRString& comment, const CKRString& label, CRepositoryFile& result,
                      SStoredRevision& stored)
{
    CKRReqBuffer snapshot;
    m_file.WriteMembersToReqBuffer(snapshot);
    CKRString archivePath;
    m_file.BuildArchivePathString(archivePath);
    const CKRString archiveName = m_file.GetArchiveName();
    const unsigned int state = m_file.GetFileState(CKRString());
    CKRString newVersion;
    m_file.m_versions.GetNextLocalVersionValue(newVersion);
    const CKRString targetNumber = CKRString::fromInt(target.m_nLocalVersion);
    if (ExpandsKeyWords(m_file, options)) {
        m_cache.SetExpandKeyWordsInfo(m_fetcher, &m_file, &targetNumber, m_file.GetBranchID(), nullptr);
        m_cache.SetExpandKeyWordsInfo(m_storer, &m_file, &newVersion, m_file.GetBranchID(), nullptr);
    } else {
        SwitchOffKeyWordExpansion(m_fetcher);
        SwitchOffKeyWordExpansion(m_storer);
    }
    CKRString currentInternal;
    m_file.m_versions.GetInternalVersionForLocalVersion(m_file.m_currentVersion, currentInternal, nullptr);
    const bool branches = m_file.ShouldFileBeBranchedOnCheckin();

    CKRFile contents{CKRString()};
    if (!contents.CreateTempFile(m_cache.m_workDirectory))
        return cachestatus::kDatabaseError;
    const CKRString temporary = contents.GetFileName();
    contents.Close();
    int code = m_fetcher.getFileVersion(archivePath, archiveName, target.m_internalVersion, temporary);
    if (code != 0) {
        m_frame.LogArchiveError(code, archivePath, archiveName);
        contents.Remove();
        return cachestatus::kDatabaseError;
    }
    CVKDateTime modified;
    m_fetcher.getInfoFile()->getModifiedDate(modified);
    m_storer.addAction(kActionRolledBack);
    if (const CSCMBranch* branch = m_cache.FindSCMBranchByID(m_branchID))
        m_storer.setActionBranchName(branch->m_strName);
    m_storer.setActionBranchVersion(targetNumber);
    m_storer.getInfoFile()->setRepoVersionNum(newVersion);
    if (modified.IsDateTimeSet())
        m_storer.m_clientDate = modified.GetSeconds();
    code = m_storer.saveFileVersion(archivePath, archiveName, currentInternal, contents, branches ? 1 : 0, user,
                                    label, comment, 1, nullptr, false, nullptr);
    contents.Remove();
    if (code != 0) {
        m_frame.LogArchiveError(code, archivePath, archiveName);
        return cachestatus::kDatabaseError;
    }
    const CKRString revision = m_storer.getInfoFile()->getRevisionNum();
    if (branches)
        m_file.m_nFlags |= CRepositoryFile::kBranched;
    RecordStoredVersion(m_file, m_storer, newVersion, modified.IsDateTimeSet() ? modified : m_file.m_modifiedDate,
                        state);
    result.CopyFrom(m_file);
    if (!m_cache.m_database.WriteRepositoryFile(m_file)) {
        RewindSnapshot(snapshot);
        m_file.ReadMembersFromReqBuffer(snapshot);
        result.CopyFrom(m_file);
        DropStoredVersion(m_cache, archivePath, archiveName, revision, false, label, user);
        return cachestatus::kDatabaseError;
    }
    stored = SStoredRevision{archivePath, archiveName, revision};
    int status = cachestatus::kOK;
    if ((m_file.m_nFlags & CRepositoryFile::kShareBase) != 0)
        ForEachShare(m_cache, m_file, m_branchID, [&](CRepositoryFile& share) {
            share.UpdateSharedDataFromBaseFile(m_file);
            if (!m_cache.m_database.WriteRepositoryFile(share))
                status = cachestatus::kDatabaseError;
        });
    m_cache.UpdateCacheTimeStamp(m_branchID);
    return status;
}

uint8_t CRepositoryCache::RollbackFileInRepository(const CKRString& path, unsigned int branchID,
                                                   const CKRString& version, const CSCMOptions& options,
                                                   const CKRString& user, const CKRString& comment,
                                                   const CKRString& label, CRepositoryFile& result, CSCMTriggerList*,
                                                   CSCMUserSession*)
{
    const CCacheOperationFrame frame(*this, RollbackFileInRepository_cszErrorText,
                                     "CRepositoryCache::RollbackFileInRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The base's object file and its shares' go in one write.
        CRepositoryObjWriteScope writes(lock);
        SStoredRevision stored;
        const int status = [&]() -> int {
            if (!lock.GetBranchIntentionToWriteLock(branchID))
                return frame.LockRefused(lock);
            const CSCMBranch* branch = FindSCMBranchByID(branchID);
            if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
                return cachestatus::kFrozenBranch;
            CRepositoryFile* file = FileOrBase(*this, path, branchID);
            if (file == nullptr)
                return cachestatus::kNotFound;
            const CSCMVersionInfoList& versions = file->m_versions;
            const CSCMVersionInfo* target = nullptr;
            int refusal = cachestatus::kOK;
            if (!version.IsEmpty()) {
                CKRString internal;
                if (versions.GetInternalVersionForLocalVersion(version, internal, nullptr))
                    target = versions.FetchSCMVersionInfoForLocalVersion(version);
                else
                    refusal = kStatusInvalidRollbackVersion;
            } else if (versions.GetCount() >= 2) {
                target = versions.FetchSCMVersionInfoAt(versions.GetCount() - 1);
            } else {
                refusal = kStatusRollbackToCurrent;
            }
            if (IsCheckedOut(*file))
                return kStatusRollbackCheckedOut;
            if (refusal == cachestatus::kOK && !version.IsEmpty() && version.Compare(file->m_currentVersion) == 0)
                refusal = kStatusRollbackToCurrent;
            if (refusal == cachestatus::kOK && (target == nullptr || target->m_internalVersion.IsEmpty()))
                refusal = kStatusRollbackToRemoved;
            if (refusal != cachestatus::kOK)
                return refusal;
            if (!lock.GetBranchWriteLock(branchID))
                return frame.LockRefused(lock);
            CRollbackRun run(*this, frame, *file, options, branchID);
            return run.Run(options, *target, user, comment, label, result, stored);
        }();
        // A revision stored with a label that the records name (now, or once
        // the next load finishes the write) has its label in the label
        // list, as a check-in's has.
        const bool finished = writes.Finish();
        if (!label.IsEmpty() && !stored.revision.IsEmpty() && status == cachestatus::kOK &&
            (finished || writes.LeftForNextLoad()))
            AddSCMLabelToCacheAndWriteToDb(label, user, result.m_checkinDate);
        if (finished) {
            if (status == cachestatus::kOK)
                AddShadowNotificationToMaintThreadQueue(kShadowCheckedIn, path, m_nMainlineID, branchID,
                                                        CKRString());
            return status;
        }
        // The records were read back from their files, which do not name
        // the stored revision (unless the next load finishes the write).
        if (!stored.revision.IsEmpty() && !writes.LeftForNextLoad())
            DropStoredVersion(*this, stored.archivePath, stored.archiveName, stored.revision, false, label, user);
        if (const CRepositoryFile* file = FileOrBase(*this, path, branchID))
            result.CopyFrom(*file);
        return status != cachestatus::kOK ? status : cachestatus::kDatabaseError;
    }));
}

uint8_t CRepositoryCache::AddSCMEventToFileHistory(const CKRString& path, unsigned int branchID,
                                                   const CSCMEvent& event)
{
    const CCacheOperationFrame frame(*this, AddSCMEventToFileHistory_cszErrorText,
                                     "CRepositoryCache::AddSCMEventToFileHistory");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchIntentionToWriteLock(branchID))
            return frame.LockRefused(lock);
        const CRepositoryFile* file = FileOrBase(*this, path, branchID);
        if (file == nullptr)
            return cachestatus::kNotFound;
        if (!lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);
        return m_database.WriteSCMEventInfo(*file, event) ? cachestatus::kOK : cachestatus::kDatabaseError;
    }));
}

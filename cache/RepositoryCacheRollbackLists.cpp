// What a client asks before it rolls back a rebase or a promote: the files
// the last rebase of a branch, or a promote from one branch, changed and
// what rolling each back would do; the branches that may have promoted
// into a branch; and, for a rollback by hand, the version to go back to.
// All of them only read the cache. The changed-file lists collect the
// repository paths of the branch first and then hold the read locks for
// one repository at a time, so a large branch does not keep writers
// waiting.
//
// Choices made here:
// - A branch whose parent chain leads back to itself is walked at most as
//   many steps as the branch list has branches.
// - The files changed by a promote also offer, with 9 (only marks to
//   reset) and the date of the version rolled back, a file whose rollback
//   a crash cut short before the source's marks were cleared, so that the
//   rollback can be asked again with that date and finish.
// - The files changed by the last rebase list a decision 9 (only the
//   rebase marks to reset) whose version in question has stored content,
//   which the rollback refuses, as 1 without a version: the list tells
//   what rolling back does, and the rollback of that file does nothing.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCachePromote.h"

#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RollbackFileResult.h"
#include "SCMBranch.h"
#include "SCMConstants.h"
#include "SCMVersionInfo.h"

#include <functional>
#include <vector>

namespace
{
inline constexpr char GetFilesChangedDuringLastRebase_cszErrorText[] =
    "Unable to retrieve files changed during last rebased because ";
inline constexpr char GetBranchesPromotedTo_cszErrorText[] = "Unable to get branches promoted to because ";
inline constexpr char GetFilesChangedDuringPromote_cszErrorText[] =
    "Unable to retrieve files changed during promote because ";
inline constexpr char GetVersionInfoForManualRebaseRollback_cszErrorText[] =
    "Unable to retrieve version information for a manual rollback of a rebase because ";
inline constexpr char GetVersionInfoForManualPromoteRollback_cszErrorText[] =
    "Unable to retrieve version information for a manual rollback of a promote because ";
constexpr int kStatusLaterRebase = 191;
constexpr int kStatusLaterPromote = 192;
constexpr int kStatusAlreadyRolledBack = 193;
constexpr int kPromoteListReleaseSeconds = 3;

CSCMBranch* BranchRecord(const CRepositoryCache& cache, uint32_t id)
{
    return static_cast<CSCMBranch*>(cache.m_branchList.FindItemByRecordID(id));
}

bool IsSnapshot(const CSCMBranch& branch)
{
    return branch.m_nType == eBranchTypeSnapshot;
}

// The branch a changed-file list is asked for: 45 when it is not in the
// branch list, 67 for a snapshot, else 0 with the record.
int ListedBranch(const CRepositoryCache& cache, uint32_t id, const CSCMBranch*& branch)
{
    branch = BranchRecord(cache, id);
    if (branch == nullptr)
        return cachestatus::kInvalidBranch;
    return IsSnapshot(*branch) ? cachestatus::kSnapshotBranch : cachestatus::kOK;
}

// A promote from source into the file's branch whose rollback was cut
// short after the file's own write is offered again until it is finished:
// only the source's marks are left to reset, and the rollback with the
// date of the rolled-back version does that.
void OfferUnfinishedRollback(CRepositoryCache& cache, const CRepositoryFile& file, uint32_t branchID,
                             uint32_t sourceID, const CSCMVersionInfo*& version, eRollbackResult& decision)
{
    const CSCMBranch* branch = BranchRecord(cache, branchID);
    const CSCMBranch* source = BranchRecord(cache, sourceID);
    CRepositoryFile* sourceFile = nullptr;
    const CSCMVersionInfo* rolledBack = nullptr;
    if (branch == nullptr || source == nullptr || (file.m_nFlags & CRepositoryFile::kShare) != 0 ||
        promote::FindUnfinishedSourceMark(cache, file, *branch, *source, nullptr, sourceFile, &rolledBack) == nullptr)
        return;
    version = rolledBack;
    decision = eRollbackResultResetFlagOnly;
}

// The decision the rebase rollback carries out for file: a flags-only
// decision on a version with stored content (later versions stand in the
// way) is refused by it.
void DecideRebaseRollback(const CRepositoryFile& file, const CSCMVersionInfo*& version, eRollbackResult& decision)
{
    file.GetRollbackRebaseActionForFile(version, decision);
    if (decision == eRollbackResultResetFlagOnly && version != nullptr && !version->m_internalVersion.IsEmpty()) {
        decision = eRollbackResultCannotRollback;
        version = nullptr;
    }
}

// The 1-based index of entry in versions; 0 when it is not listed.
unsigned int IndexOfVersion(const CSCMVersionInfoList& versions, const CSCMVersionInfo* entry)
{
    for (unsigned int i = 1; i <= versions.GetCount(); ++i)
        if (versions.FetchSCMVersionInfoAt(i) == entry)
            return i;
    return 0;
}
}  // namespace

// One changed-file list: the paths of the repository the branch covers and
// everything below it, then, repository by repository under the read
// locks that lockBranches takes, each file's decision.
class CRollbackListRun
{
public:
    using Decide = std::function<void(const CRepositoryFile&, const CSCMVersionInfo*&, eRollbackResult&)>;

    CRollbackListRun(CRepositoryCache& cache, uint32_t branchID) : m_cache(cache), m_branchID(branchID) {}

    // The paths below the repository branch covers; 16 when it is missing.
    int CollectPaths(const CSCMBranch& branch)
    {
        const CRepositoryObj* top = m_cache.FindRepositoryObj(branch.m_strRootPath, m_branchID);
        if (top == nullptr)
            return cachestatus::kGeneralError;
        return m_cache.BuildCKRStringListOfFullRepoPaths(m_paths, *top);
    }

    // Adds the entries; lockBranches takes the read locks (0 or a refusal),
    // afterRepository lets them go.
    int List(const CKRString& user, CRollbackFileResultList& results, const std::function<int()>& lockBranches,
             const std::function<void()>& afterRepository, const Decide& decide)
    {
        int status = cachestatus::kOK;
        for (unsigned int p = 1; status == cachestatus::kOK && p <= m_paths.GetCount(); ++p) {
            const CKRString* path = m_paths.GetStringAt(p);
            if (path == nullptr)
                continue;
            status = lockBranches();
            if (status != cachestatus::kOK)
                break;
            const CRepositoryObj* repository = m_cache.FindRepositoryObj(*path, m_branchID);
            if (repository == nullptr)
                return cachestatus::kGeneralError;
            // The count is read again each time: the list is only stable
            // while the locks are held.
            for (unsigned int i = 1; status == cachestatus::kOK && i <= repository->m_files.GetCount(); ++i) {
                const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
                if (file == nullptr)
                    continue;
                const CSCMVersionInfo* version = nullptr;
                eRollbackResult decision = eRollbackResultNothingToDo;
                decide(*file, version, decision);
                if (decision == eRollbackResultNothingToDo)
                    continue;
                auto* entry = new CRollbackFileResult(file, *path, user, version, decision);
                if (!results.AddSCMFileListObjToList(entry, true, true)) {
                    delete entry;
                    status = cachestatus::kMemoryFailure;
                }
            }
            afterRepository();
        }
        return status;
    }

private:
    CRepositoryCache& m_cache;
    uint32_t m_branchID;    // the branch listed
    CKRStringList m_paths;  // full paths, the covered repository first
};

uint8_t CRepositoryCache::BuildCKRStringListOfFullRepoPaths(CKRStringList& paths, const CRepositoryObj& top) const
{
    try {
        std::vector<const CRepositoryObj*> work{&top};
        for (size_t i = 0; i < work.size(); ++i) {
            const CRepositoryObj& repository = *work[i];
            for (unsigned int s = 1; s <= repository.m_subRepositories.GetCount(); ++s)
                if (const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(s))
                    work.push_back(sub);
        }
        for (const CRepositoryObj* repository : work) {
            CKRString path;
            if (!repository->BuildRepositoryPathString(path, false))
                return cachestatus::kGeneralError;
            if (!paths.AddStringToList(path))
                return cachestatus::kMemoryFailure;
        }
        return cachestatus::kOK;
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::BuildCKRStringListOfFullRepoPaths", 0, nullptr, nullptr);
        return cachestatus::kException;
    }
}

uint8_t CRepositoryCache::GetFilesChangedDuringLastRebase(unsigned int branchID, const CKRString& user,
                                                          CRollbackFileResultList& results, CKRString& parentName)
{
    const CCacheOperationFrame frame(*this, GetFilesChangedDuringLastRebase_cszErrorText,
                                     "CRepositoryCache::GetFilesChangedDuringLastRebase");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        if (branchID == 0)
            return cachestatus::kMainlineBranch;
        const CSCMBranch* branch = nullptr;
        int status = ListedBranch(*this, branchID, branch);
        if (status != cachestatus::kOK)
            return status;
        const CSCMBranch* parent = BranchRecord(*this, branch->m_nParent);
        if (parent == nullptr)
            return cachestatus::kGeneralError;
        if (!lock.GetBranchReadLock(parent->m_nDBRecordID))
            return frame.LockRefused(lock);
        parentName = parent->m_strName;
        CRollbackListRun run(*this, branchID);
        status = run.CollectPaths(*branch);
        lock.ReleaseLocks();
        if (status != cachestatus::kOK)
            return status;
        return run.List(
            user, results,
            [&]() { return lock.GetBranchReadLock(branchID) ? cachestatus::kOK : frame.LockRefused(lock); },
            [&]() { lock.ReleaseLocks(); },
            DecideRebaseRollback);
    }));
}

uint8_t CRepositoryCache::GetBranchesPromotedTo(unsigned int branchID, CSCMBranchList& branches)
{
    const CCacheOperationFrame frame(*this, GetBranchesPromotedTo_cszErrorText,
                                     "CRepositoryCache::GetBranchesPromotedTo");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        if (branches.GetCount() > 0)
            branches.EmptyListAndDeleteContents();
        const unsigned int count = m_branchList.GetCount();
        int status = cachestatus::kOK;
        for (unsigned int i = 1; status == cachestatus::kOK && i <= count; ++i) {
            const CSCMBranch* candidate = m_branchList.FetchSCMBranchAt(i);
            if (candidate == nullptr || IsSnapshot(*candidate) ||
                (candidate->m_nFlags & kSCMBranchFlagDestroyed) != 0)
                continue;
            bool take = branchID != 0 && candidate->m_nParent == branchID;
            const CSCMBranch* current = candidate;
            for (unsigned int step = 0; !take && step < count; ++step) {
                const CSCMBranch* parent =
                    BranchRecord(*this, m_branchList.FindParentBranchIDFromChildBranchID(current->m_nDBRecordID));
                if (parent == nullptr)
                    break;
                take = parent->m_nDBRecordID == branchID;
                current = parent;
            }
            if (!take)
                continue;
            CSCMBranch* clone = candidate->Clone();
            if (clone == nullptr || !branches.AddSCMBranchToList(clone)) {
                delete clone;
                status = cachestatus::kMemoryFailure;
            }
        }
        lock.ReleaseLocks();
        if (status == cachestatus::kOK)
            branches.RemoveAndDeleteDestroyedBranchesFromList();
        return status;
    }));
}

uint8_t CRepositoryCache::GetFilesChangedDuringPromote(unsigned int branchID, unsigned int sourceBranchID,
                                                       const CKRString& user, CRollbackFileResultList& results)
{
    const CCacheOperationFrame frame(*this, GetFilesChangedDuringPromote_cszErrorText,
                                     "CRepositoryCache::GetFilesChangedDuringPromote");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        if (sourceBranchID == 0)
            return cachestatus::kInvalidParameter;
        const CSCMBranch* branch = nullptr;
        int status = ListedBranch(*this, branchID, branch);
        if (status != cachestatus::kOK)
            return status;
        if (BranchRecord(*this, sourceBranchID) == nullptr)
            return cachestatus::kGeneralError;
        auto lockBoth = [&]() {
            return lock.GetBranchReadLock(branchID) && lock.GetBranchReadLock(sourceBranchID)
                       ? cachestatus::kOK
                       : frame.LockRefused(lock);
        };
        status = lockBoth();
        if (status != cachestatus::kOK)
            return status;
        CRollbackListRun run(*this, branchID);
        status = run.CollectPaths(*branch);
        lock.ReleaseLocks();
        if (status != cachestatus::kOK)
            return status;
        return run.List(
            user, results, lockBoth, [&]() { lock.ReleaseLocksIfHeldLongerThan(kPromoteListReleaseSeconds); },
            [&](const CRepositoryFile& file, const CSCMVersionInfo*& version, eRollbackResult& decision) {
                file.GetRollbackPromoteActionForFile(sourceBranchID, version, decision);
                if (decision == eRollbackResultNothingToDo)
                    OfferUnfinishedRollback(*this, file, branchID, sourceBranchID, version, decision);
            });
    }));
}

// The checks both manual forms share once the version entry is known to be
// the rebase (promote) version: its index, no later one of the same kind,
// and the version to go back to.
static int ManualRollbackVersions(const CRepositoryFile& file, const CSCMVersionInfo& entry,
                                  const std::function<bool(const CSCMVersionInfo&)>& sameKind, int laterStatus,
                                  CKRString& backTo, CKRString& current)
{
    const CSCMVersionInfoList& versions = file.m_versions;
    const unsigned int index = IndexOfVersion(versions, &entry);
    if (index == 0)
        return cachestatus::kGeneralError;
    for (unsigned int i = index + 1; i <= versions.GetCount(); ++i) {
        const CSCMVersionInfo* later = versions.FetchSCMVersionInfoAt(i);
        if (later != nullptr && sameKind(*later))
            return laterStatus;
    }
    const CSCMVersionInfo* before = versions.GetVersionBeforeVersionToRollback(index);
    if (before == nullptr)
        return cachestatus::kGeneralError;
    backTo = CKRString::fromInt(before->m_nLocalVersion);
    current = file.m_currentVersion;
    return cachestatus::kOK;
}

uint8_t CRepositoryCache::GetVersionInfoForManualRebaseRollback(unsigned int branchID, const CKRString& path,
                                                                const CKRString& version, CKRString& backTo,
                                                                CKRString& current)
{
    const CCacheOperationFrame frame(*this, GetVersionInfoForManualRebaseRollback_cszErrorText,
                                     "CRepositoryCache::GetVersionInfoForManualRebaseRollback");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        const CRepositoryFile* file = FindRepositoryFile(path, branchID);
        if (file == nullptr)
            return cachestatus::kNotFound;
        const CSCMVersionInfo* entry = file->m_versions.FetchSCMVersionInfoForLocalVersion(version);
        if (entry == nullptr)
            return cachestatus::kInvalidFileVersion;
        if (!entry->HasFlags(CSCMVersionInfo::kRebased))
            return entry->HasFlags(CSCMVersionInfo::kRolledBack) ? kStatusAlreadyRolledBack
                                                                 : cachestatus::kInvalidFileVersion;
        return ManualRollbackVersions(
            *file, *entry, [](const CSCMVersionInfo& later) { return later.HasFlags(CSCMVersionInfo::kRebased); },
            kStatusLaterRebase, backTo, current);
    }));
}

uint8_t CRepositoryCache::GetVersionInfoForManualPromoteRollback(unsigned int branchID, unsigned int sourceBranchID,
                                                                 const CKRString& path, const CKRString& version,
                                                                 CKRString& backTo, CKRString& current)
{
    const CCacheOperationFrame frame(*this, GetVersionInfoForManualPromoteRollback_cszErrorText,
                                     "CRepositoryCache::GetVersionInfoForManualPromoteRollback");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID) || !lock.GetBranchReadLock(sourceBranchID))
            return frame.LockRefused(lock);
        const CRepositoryFile* file = FindRepositoryFile(path, branchID);
        if (file == nullptr)
            return cachestatus::kNotFound;
        const CSCMVersionInfo* entry = file->m_versions.FetchSCMVersionInfoForLocalVersion(version);
        if (entry == nullptr)
            return cachestatus::kInvalidFileVersion;
        auto promotedFromSource = [sourceBranchID](const CSCMVersionInfo& info) {
            return info.HasFlags(CSCMVersionInfo::kPromoted) && info.m_nPromoteSourceBranch == sourceBranchID;
        };
        if (!entry->HasFlags(CSCMVersionInfo::kPromoted))
            return entry->HasFlags(CSCMVersionInfo::kRolledBack) ? kStatusAlreadyRolledBack
                                                                 : cachestatus::kInvalidFileVersion;
        if (!promotedFromSource(*entry))
            return cachestatus::kInvalidFileVersion;
        return ManualRollbackVersions(*file, *entry, promotedFromSource, kStatusLaterPromote, backTo, current);
    }));
}

// The entry operations of a promote: a whole branch, or chosen paths of it
// (files or repositories; a last component with '*' or '?' stands for the
// files it matches in the source branch), into the parent or another
// ancestor branch, reported in the four result outputs.
//
// Choices made here:
// - A pattern is expanded by the file list's walk under the promote's own
//   locks (a file list of its own would wait for the branch lock the
//   promote holds); each match is named by its own repository's path, so
//   matches in sub-repositories are found again.
// - A branch is never promoted into itself (55), and the walk up the
//   parents is bounded by the number of branches (a parent loop gives 55).
// - The branches are found again after every promoted path (a repository's
//   pass may give the locks up); a branch gone or inactivated gives 12.
#include "RepositoryCache.h"

#include "RepositoryCacheFileLists.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCachePromote.h"
#include "RepositoryCacheRebasePromotePaths.h"
#include "RepositoryCacheRebasePromoteResults.h"
#include "RepositoryObjWriteScope.h"

#include "KRClock.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMFileList.h"

#include <string>
#include <vector>

using namespace filelists;
using namespace promote;

namespace
{
inline constexpr char PromoteSCMBranch_cszErrorText[] = "Unable to promote branch because ";
inline constexpr char PromoteSCMBranchFiles_cszErrorText[] = "Unable to promote file because ";
constexpr int kStatusNotAncestor = 55;
constexpr int kProgressSeconds = 5;

// The branch lock kind of a promote on branch: a read lock in preview, the
// intention-to-write lock (and with write also the write lock) otherwise.
bool LockBranch(CRepositoryCacheLock& lock, uint32_t branch, bool preview, bool write)
{
    if (preview)
        return lock.GetBranchReadLock(branch);
    return lock.GetBranchIntentionToWriteLock(branch) && (!write || lock.GetBranchWriteLock(branch));
}

// The target's checks: 6 missing, 67 a snapshot, 123 frozen; 0 with it.
int CheckTarget(const CSCMBranch* target)
{
    if (target == nullptr)
        return cachestatus::kNotFound;
    if (target->m_nType == eBranchTypeSnapshot)
        return cachestatus::kSnapshotBranch;
    if ((target->m_nFlags & kSCMBranchFlagFrozen) != 0)
        return cachestatus::kFrozenBranch;
    return cachestatus::kOK;
}

// 0 when target lies above source, 6 when a branch on the way is missing,
// 55 when the walk reaches the base branch (or loops) without meeting it.
int CheckAncestor(CRepositoryCache& cache, const CSCMBranch& source, uint32_t target)
{
    if (target == source.GetRecordID())
        return kStatusNotAncestor;
    uint32_t id = source.m_nParent;
    for (unsigned int steps = 0; id != target; ++steps) {
        if (id == 0 || steps > cache.m_branchList.GetCount())
            return kStatusNotAncestor;
        const CSCMBranch* branch = cache.FindSCMBranchByID(id);
        if (branch == nullptr)
            return cachestatus::kNotFound;
        id = branch->m_nParent;
    }
    return cachestatus::kOK;
}

// The progress of a repository's pass: its sub-repositories when
// recursive, else its files, removed ones included.
void StartProgress(CRecursiveProgressParams& progress, const CRepositoryObj& repository, bool recursive)
{
    unsigned int files = 0, removedFiles = 0, subs = 0, removedSubs = 0;
    repository.GetSummaryCounts(recursive, files, removedFiles, subs, removedSubs, true);
    progress.Start(recursive ? subs + removedSubs : files + removedFiles, KRClockNow(), kProgressSeconds);
}
}  // namespace

uint8_t CRepositoryCache::PromoteSCMBranch(unsigned int sourceBranchID, unsigned int targetBranchID,
                                           unsigned char preview, unsigned char merge, bool shareOverride,
                                           const CKRString& user, const CKRString& comment,
                                           const CSCMOptions& options, CSCMFileList& sourceList,
                                           CSCMFileList& targetList, CAdvDynamicArray& classes,
                                           CAdvDynamicArray& details, CSCMUserSession* session,
                                           const CSCMNewSecurity& security, const CSCMWorkflowList& workflows,
                                           const CSCMCustomFieldList& customFields)
{
    const CCacheOperationFrame frame(*this, PromoteSCMBranch_cszErrorText, "CRepositoryCache::PromoteSCMBranch",
                                     kBranchStateRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        CRepositoryObjWriteScope writes(lock);
        if (!LockBranch(lock, sourceBranchID, preview != 0, true))
            return frame.LockRefused(lock);
        const CSCMBranch* source = FindSCMBranchByID(sourceBranchID);
        if (source == nullptr)
            return cachestatus::kNotFound;
        const uint32_t targetID = targetBranchID == 0xFFFFFFFF ? source->m_nParent : targetBranchID;
        if (!LockBranch(lock, targetID, preview != 0, true))
            return frame.LockRefused(lock);
        const CSCMBranch* target = FindSCMBranchByID(targetID);
        if (const int refused = CheckTarget(target))
            return refused;
        CRepositoryObj* sourceRoot = FindRepositoryObj(CKRString(), sourceBranchID);
        if (sourceRoot == nullptr)
            return cachestatus::kNotFound;
        CRepositoryObj* targetRepository = FindRepositoryObjByArchiveBaseName(sourceRoot->m_archiveBaseName, targetID);
        if (targetRepository == nullptr)
            return cachestatus::kNotFound;
        if (const int refused = CheckAncestor(*this, *source, targetID))
            return refused;

        const CVKDateTime now(kDateTimeNowGMT);
        CRebasePromoteResults(sourceList, targetList, classes, details).SetCaseSensitive(m_bCaseSensitiveNames);
        CRecursiveProgressParams progress;
        StartProgress(progress, *sourceRoot, true);
        const int status = PromoteBranchRepo(*sourceRoot, targetRepository, *target, *source, 1, false, preview, merge,
                                             shareOverride, now, user, comment, options, sourceList, targetList,
                                             classes, details, session, lock, security, progress, workflows,
                                             customFields);
        if (status == cachestatus::kOK)
            UpdateCacheTimeStamp(targetID);
        return FinishWrites(writes, status);
    }));
}

uint8_t CRepositoryCache::PromoteSCMBranchFiles(unsigned int sourceBranchID, const CKRStringList& paths,
                                                unsigned int targetBranchID, unsigned char preview,
                                                unsigned char merge, unsigned char recursive,
                                                bool stopAtChangedRepositories, bool shareOverride,
                                                const CKRString& user, const CKRString& comment,
                                                const CSCMOptions& options, CSCMFileList& sourceList,
                                                CSCMFileList& targetList, CAdvDynamicArray& classes,
                                                CAdvDynamicArray& details, const CSCMNewSecurity& security,
                                                CSCMUserSession* session, const CSCMWorkflowList& workflows,
                                                const CSCMCustomFieldList& customFields)
{
    const CCacheOperationFrame frame(*this, PromoteSCMBranchFiles_cszErrorText,
                                     "CRepositoryCache::PromoteSCMBranchFile", kBranchStateRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const bool isPreview = preview != 0;
        CRepositoryCacheLock lock(this);
        CRepositoryObjWriteScope writes(lock);
        if (!LockBranch(lock, sourceBranchID, isPreview, false))
            return frame.LockRefused(lock);
        const CSCMBranch* source = FindSCMBranchByID(sourceBranchID);
        if (source == nullptr)
            return cachestatus::kNotFound;
        const uint32_t targetID = targetBranchID == 0xFFFFFFFF ? source->m_nParent : targetBranchID;
        const CSCMBranch* target = FindSCMBranchByID(targetID);
        if (const int refused = CheckTarget(target))
            return refused;
        if (!LockBranch(lock, targetID, isPreview, false))
            return frame.LockRefused(lock);
        if (!isPreview && (!lock.GetBranchWriteLock(sourceBranchID) || !lock.GetBranchWriteLock(targetID)))
            return frame.LockRefused(lock);
        if (const int refused = CheckAncestor(*this, *source, targetID))
            return refused;

        const CVKDateTime now(kDateTimeNowGMT);
        CRebasePromoteResults(sourceList, targetList, classes, details).SetCaseSensitive(m_bCaseSensitiveNames);
        int status = cachestatus::kOK;
        for (unsigned int p = 1; status == cachestatus::kOK && p <= paths.GetCount(); ++p) {
            const CKRString* given = paths.GetStringAt(p);
            if (given == nullptr)
                continue;
            if (p > 1 && lock.ReleaseLocksIfHeldLongerThan(4)) {
                if ((status = RetakeLocks(lock, sourceBranchID, targetID, isPreview)) != cachestatus::kOK)
                    break;
            }
            std::vector<CKRString> expanded;
            status = ExpandRebasePromotePaths(*this, sourceBranchID, *given, recursive != 0, security, expanded);
            for (size_t e = 0; status == cachestatus::kOK && e < expanded.size(); ++e) {
                source = FindSCMBranchByID(sourceBranchID);
                target = FindSCMBranchByID(targetID);
                if (source == nullptr || target == nullptr || (target->m_nFlags & kSCMBranchFlagInactive) != 0) {
                    status = cachestatus::kDatabaseError;
                    break;
                }
                const CKRString& path = expanded[e];
                if (CRepositoryFile* file = FindRepositoryFile(path, sourceBranchID)) {
                    CRepositoryObj* repository = file->m_pParent;
                    if (repository == nullptr) {
                        status = cachestatus::kNotFound;
                        break;
                    }
                    CRepositoryObj* targetRepository =
                        FindRepositoryObjByArchiveBaseName(repository->m_archiveBaseName, targetID);
                    status = PromoteBranchFile(*repository, *file, targetRepository, *target, *source, preview, merge,
                                               shareOverride, now, user, comment, options, sourceList, targetList,
                                               classes, details, lock, security, session, workflows, customFields);
                    if (status == cachestatus::kOK)
                        UpdateCacheTimeStamp(targetID);
                } else if (CRepositoryObj* repository = FindRepositoryObj(path, sourceBranchID)) {
                    CRecursiveProgressParams progress;
                    StartProgress(progress, *repository, recursive != 0);
                    CRepositoryObj* targetRepository =
                        FindRepositoryObjByArchiveBaseName(repository->m_archiveBaseName, targetID);
                    status = PromoteBranchRepo(*repository, targetRepository, *target, *source, recursive,
                                               stopAtChangedRepositories, preview, merge, shareOverride, now, user,
                                               comment, options, sourceList, targetList, classes, details, session,
                                               lock, security, progress, workflows, customFields);
                    if (status == cachestatus::kOK && !isPreview)
                        UpdateCacheTimeStamp(targetID);
                } else {
                    status = cachestatus::kNotFound;
                }
            }
        }
        return FinishWrites(writes, status);
    }));
}

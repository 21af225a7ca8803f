// The entry operations of a rebase: a whole branch (RebaseSCMBranch) and
// chosen paths with wildcards (RebaseSCMBranchFiles). Both check the
// target branch and its parent, choose the source (the parent, or a
// snapshot of it by name), take their locks (read locks in preview, else
// intention to write and then write; the target branch before the source)
// and hand each item to RebaseBranchRepo or RebaseBranchFile.
//
// Choices made here:
// - Chosen paths are expanded under the operation's own locks
//   (cache/RepositoryCacheRebasePromotePaths.h): a listing with a second
//   lock holder would wait for the write lock this call holds.
// - Both branches are found again by id after every item, since the walk
//   of a repository may have given the locks up.
#include "RepositoryCacheRebase.h"
#include "RepositoryCacheRebasePromotePaths.h"

#include "RepositoryCache.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"
#include "RepositoryObjWriteScope.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMFileList.h"

#include <ctime>
#include <vector>

using namespace rebase;

namespace
{
inline constexpr char RebaseSCMBranch_cszErrorText[] = "Unable to rebase branch because ";
inline constexpr char RebaseSCMBranchFiles_cszErrorText[] = "Unable to rebase file because ";
// One of these bits on the parent is enough for a refusal, since CheckTargetAndParent tests the
// mask as a whole.
constexpr uint32_t kFlagsUnusableParent = kSCMBranchFlagInactive | kSCMBranchFlagLoadFailed | 0x400000 | 0x800000;
constexpr int kStatusNoSnapshot = 45;
constexpr int kStatusSnapshotOfOtherParent = 55;

// The target branch and its parent, checked: 0, 6, 67, 123 or 136.
int CheckTargetAndParent(CRepositoryCache& cache, uint32_t branchID, CSCMBranch*& target, CSCMBranch*& parent)
{
    // Both out pointers are written as the checks go along, so target may be set on a refusal
    // while parent is still whatever the caller put there. Use them only after a return of 0.
    target = cache.FindSCMBranchByID(branchID);
    if (target == nullptr)
        return cachestatus::kNotFound;
    // The type is tested before the frozen flag, so a snapshot that is also frozen is reported as
    // a snapshot.
    if (target->m_nType == eBranchTypeSnapshot)
        return cachestatus::kSnapshotBranch;
    if ((target->m_nFlags & kSCMBranchFlagFrozen) != 0)
        return cachestatus::kFrozenBranch;
    parent = cache.FindSCMBranchByID(target->m_nParent);
    if (parent == nullptr)
        return cachestatus::kNotFound;
    if ((parent->m_nFlags & kFlagsUnusableParent) != 0)
        return cachestatus::kBranchInactiveOrFailed;
    return cachestatus::kOK;
}

// The snapshot branch named name (ignoring case), searched from the last
// branch to the first: 0, 45 none, 55 not a child of parentID.
int FindSnapshot(const CRepositoryCache& cache, const CKRString& name, uint32_t parentID, CSCMBranch*& snapshot)
{
    snapshot = nullptr;
    // Positions are 1-based, so the unsigned counter stops at 0 without wrapping, and an empty
    // list runs no turn at all. Of two live snapshots with the same name, at positions 3 and 7 for
    // example, the one at 7 is taken.
    for (unsigned int i = cache.m_branchList.GetCount(); i >= 1 && snapshot == nullptr; --i) {
        CSCMBranch* branch = cache.m_branchList.FetchSCMBranchAt(i);
        // A destroyed snapshot is passed over, so its name can still lead to a live one nearer the
        // start of the list.
        if (branch != nullptr && branch->m_nType == eBranchTypeSnapshot &&
            (branch->m_nFlags & kSCMBranchFlagDestroyed) == 0 && branch->m_strName.Compare(name, true) == 0)
            snapshot = branch;
    }
    if (snapshot == nullptr)
        return kStatusNoSnapshot;
    return snapshot->m_nParent == parentID ? cachestatus::kOK : kStatusSnapshotOfOtherParent;
}

// The first lock on a branch: a read lock in preview, else the intention
// to write.
bool FirstLock(CRepositoryCacheLock& lock, uint32_t branchID, bool preview)
{
    // False means the lock was refused; the callers turn that into a status with LockRefused of
    // their frame.
    return preview ? lock.GetBranchReadLock(branchID) : lock.GetBranchIntentionToWriteLock(branchID);
}

// The progress total of a recursive walk. Removed sub-repositories count as well: 5 live and 2
// removed give 7.
uint32_t SubRepositoryCount(const CRepositoryObj& repository)
{
    unsigned int files = 0, removedFiles = 0, subs = 0, removedSubs = 0;
    repository.GetSummaryCounts(true, files, removedFiles, subs, removedSubs, true);
    return subs + removedSubs;
}

// The progress total of a walk that stays in one repository: its files, removed ones included. The
// first argument of GetSummaryCounts is what differs from SubRepositoryCount.
uint32_t FileCount(const CRepositoryObj& repository)
{
    unsigned int files = 0, removedFiles = 0, subs = 0, removedSubs = 0;
    repository.GetSummaryCounts(false, files, removedFiles, subs, removedSubs, true);
    return files + removedFiles;
}
}  // namespace

// Finds the source root that matches the target's root, takes the locks in two stages and then
// makes a single recursive RebaseBranchRepo call from that root. The lambda returns a status as
// int, which is narrowed to the uint8_t result at the end.
uint8_t CRepositoryCache::RebaseSCMBranch(unsigned int branchID, const CKRString& snapshotName,
                                          const CVKDateTime& asOf, const CKRString& label, unsigned int stateID,
                                          unsigned char preview, unsigned char merge, bool shareOverride,
                                          const CKRString& user, const CKRString& comment, CSCMFileList& sourceList,
                                          CSCMFileList& targetList, CAdvDynamicArray& classes,
                                          CAdvDynamicArray& details, CSCMUserSession* session,
                                          const CSCMNewSecurity& security, const CSCMWorkflowList& workflows,
                                          const CSCMCustomFieldList& customFields)
{
    const CCacheOperationFrame frame(*this, RebaseSCMBranch_cszErrorText, "CRepositoryCache::RebaseSCMBranch",
                                     kBranchStateRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // Declared after lock, so it is destroyed first, while the lock it was given still exists.
        // Keep the two in this order.
        CRepositoryObjWriteScope writes(lock);
        // Held before the branch list is searched, because the target and its parent are looked up
        // here before either branch has a lock of its own.
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        CSCMBranch* target = nullptr;
        CSCMBranch* parent = nullptr;
        if (const int refused = CheckTargetAndParent(*this, branchID, target, parent))
            return refused;
        if (!FirstLock(lock, branchID, preview != 0))
            return frame.LockRefused(lock);
        // The empty path stands for the root of the branch. Its archive base name is what the
        // source root is matched by below, so the match does not depend on the two roots having
        // the same path.
        const CRepositoryObj* root = FindRepositoryObj(CKRString(), branchID);
        if (root == nullptr)
            return cachestatus::kNotFound;
        // The parent is locked even when a named snapshot will take its place as source, because
        // the parent's root is looked up next in either case.
        if (!FirstLock(lock, parent->m_nDBRecordID, preview != 0))
            return frame.LockRefused(lock);
        CSCMBranch* source = parent;
        const CRepositoryObj* sourceRoot = FindRepositoryObjByArchiveBaseName(root->m_archiveBaseName,
                                                                              parent->m_nDBRecordID);
        if (sourceRoot == nullptr)
            return cachestatus::kNotFound;
        if (!snapshotName.IsEmpty()) {
            if (const int refused = FindSnapshot(*this, snapshotName, target->m_nParent, source))
                return refused;
            // The snapshot's root replaces the parent's, but the lookup above must have succeeded
            // too: a parent with no matching root ends the call with kNotFound even when a
            // snapshot is named.
            sourceRoot = FindRepositoryObjByArchiveBaseName(root->m_archiveBaseName, source->m_nDBRecordID);
            if (sourceRoot == nullptr)
                return cachestatus::kNotFound;
        }
        const uint32_t sourceID = source->m_nDBRecordID;
        // The second lock stage: outside preview it goes from the intention to write on to the
        // write locks, and must succeed before the walk changes anything.
        if (const int refused = TakeBranchLocks(lock, branchID, sourceID, preview != 0))
            return refused;
        // Taken once and passed down, so that everything this call rebases gets the same time.
        const CVKDateTime rebaseTime(kDateTimeNowGMT);
        CRebasePromoteResults(sourceList, targetList, classes, details).SetCaseSensitive(m_bCaseSensitiveNames);
        CRecursiveProgressParams progress;
        progress.Start(SubRepositoryCount(*sourceRoot), std::time(nullptr), 3);
        // The 1 and the false are recursive and stopAtChanged: a whole branch is always walked
        // down through its sub-repositories, without the stop that chosen paths can ask for.
        const int status = RebaseBranchRepo(*sourceRoot, *source, *target, asOf, label, stateID, 1, false, preview,
                                            merge, shareOverride, rebaseTime, user, comment, sourceList, targetList,
                                            classes, details, session, lock, security, progress, workflows,
                                            customFields);
        if (status == cachestatus::kOK)
            UpdateCacheTimeStamp(branchID);
        // The status goes through here whether the walk succeeded or failed. The returns above can
        // bypass it because nothing has been changed before the walk.
        return FinishWrites(writes, status);
    }));
}

// Works path by path: each given path is expanded, each resulting path is resolved to a file or
// repository of the source branch, and that item goes to RebaseBranchFile or RebaseBranchRepo. The
// first status other than kOK ends both loops, so later paths are not tried.
uint8_t CRepositoryCache::RebaseSCMBranchFiles(unsigned int branchID, const CKRStringList& paths,
                                               const CKRString& snapshotName, const CVKDateTime& asOf,
                                               const CKRString& label, unsigned int stateID, unsigned char preview,
                                               unsigned char merge, bool shareOverride, unsigned char recursive,
                                               bool stopAtChanged, const CKRString& user, const CKRString& comment,
                                               CSCMFileList& sourceList, CSCMFileList& targetList,
                                               CAdvDynamicArray& classes, CAdvDynamicArray& details,
                                               const CSCMNewSecurity& security, CSCMUserSession* session,
                                               const CSCMWorkflowList& workflows,
                                               const CSCMCustomFieldList& customFields)
{
    const CCacheOperationFrame frame(*this, RebaseSCMBranchFiles_cszErrorText, "CRepositoryCache::RebaseSCMBranchFile",
                                     kBranchStateRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const bool isPreview = preview != 0;
        CRepositoryCacheLock lock(this);
        CRepositoryObjWriteScope writes(lock);
        if (!FirstLock(lock, branchID, isPreview))
            return frame.LockRefused(lock);
        CSCMBranch* target = nullptr;
        CSCMBranch* source = nullptr;
        // The parent is received directly in source and stays the source unless a snapshot is
        // named, in which case FindSnapshot overwrites it.
        if (const int refused = CheckTargetAndParent(*this, branchID, target, source))
            return refused;
        if (snapshotName.IsEmpty()) {
            if (!FirstLock(lock, source->m_nDBRecordID, isPreview))
                return frame.LockRefused(lock);
            // Only the existence of a root in the source matters here; the items themselves are
            // looked up later, path by path.
            if (FindRepositoryObj(CKRString(), source->m_nDBRecordID) == nullptr)
                return cachestatus::kNotFound;
        } else {
            if (const int refused = FindSnapshot(*this, snapshotName, target->m_nParent, source))
                return refused;
            if (!FirstLock(lock, source->m_nDBRecordID, isPreview))
                return frame.LockRefused(lock);
            if (FindRepositoryObj(target->m_strRootPath, source->m_nDBRecordID) == nullptr)
                return cachestatus::kNotFound;
        }
        // The id is kept by value because the branch pointers do not outlive a release of the
        // locks; every later lookup starts from branchID and sourceID.
        const uint32_t sourceID = source->m_nDBRecordID;
        // A preview already holds its read locks on both branches from FirstLock, so only a real
        // run has a second stage to take.
        if (!isPreview)
            if (const int refused = TakeBranchLocks(lock, branchID, sourceID, false))
                return refused;
        const CVKDateTime rebaseTime(kDateTimeNowGMT);
        CRebasePromoteResults(sourceList, targetList, classes, details).SetCaseSensitive(m_bCaseSensitiveNames);

        int status = cachestatus::kOK;
        for (unsigned int p = 1; status == cachestatus::kOK && p <= paths.GetCount(); ++p) {
            const CKRString* given = paths.GetStringAt(p);
            if (given == nullptr)
                continue;
            // Between two paths no item is half done, so the locks can be given up here. The first
            // path is exempt, as the locks were only just taken. If path 1 kept them for 6
            // seconds, they are released and taken again before path 2.
            if (p > 1 && lock.ReleaseLocksIfHeldLongerThan(kLockPauseSeconds)) {
                // A refusal here leaves the loop by break, so that the status still passes through
                // FinishWrites for the paths already done.
                if ((status = TakeBranchLocks(lock, branchID, sourceID, isPreview)) != cachestatus::kOK)
                    break;
            }
            target = FindSCMBranchByID(branchID);
            source = FindSCMBranchByID(sourceID);
            // Both branches existed when the call began, so one that is gone now is reported as
            // kDatabaseError and not as kNotFound.
            if (target == nullptr || source == nullptr)
                return cachestatus::kDatabaseError;
            std::vector<CKRString> expanded;
            // Expansion looks at the target branch, not the source. A path that expands to nothing
            // with kOK is passed over without an error.
            status = ExpandRebasePromotePaths(*this, branchID, *given, recursive != 0, security, expanded);
            for (size_t e = 0; status == cachestatus::kOK && e < expanded.size(); ++e) {
                target = FindSCMBranchByID(branchID);
                source = FindSCMBranchByID(sourceID);
                if (target == nullptr || source == nullptr)
                    return cachestatus::kDatabaseError;
                const CKRString& path = expanded[e];
                // A file is looked for first, and a repository only when there is none. At most
                // one of the two pointers is ever set, which the choice further down relies on.
                const CRepositoryFile* file = FindRepositoryFile(path, sourceID);
                const CRepositoryObj* repository = file == nullptr ? FindRepositoryObj(path, sourceID) : nullptr;
                // The path may exist only in the target, when the item has another name or place
                // in the source. The target's item is then found by path, and its archive name
                // leads to the counterpart: if the target's old.c and the source's new.c share an
                // archive name, old.c resolves to new.c.
                if (file == nullptr && repository == nullptr) {
                    if (const CRepositoryFile* there = FindRepositoryFile(path, branchID);
                        there != nullptr && there->m_pParent != nullptr)
                        file = FindRepositoryFileByArchiveName(there->m_pParent->m_archiveBaseName,
                                                               there->GetArchiveName(), sourceID);
                    else if (const CRepositoryObj* repositoryThere = FindRepositoryObj(path, branchID))
                        repository = FindRepositoryObjByArchiveBaseName(repositoryThere->m_archiveBaseName, sourceID);
                }
                if (repository != nullptr) {
                    CRecursiveProgressParams progress;
                    // The total follows the kind of walk: with counts of 3 sub-repositories and 40
                    // files it is 3 when recursive and 40 when not. Each expanded path starts its
                    // own progress.
                    progress.Start(recursive != 0 ? SubRepositoryCount(*repository) : FileCount(*repository),
                                   std::time(nullptr), 5);
                    status = RebaseBranchRepo(*repository, *source, *target, asOf, label, stateID, recursive,
                                              stopAtChanged, preview, merge, shareOverride, rebaseTime, user, comment,
                                              sourceList, targetList, classes, details, session, lock, security,
                                              progress, workflows, customFields);
                } else if (file != nullptr) {
                    status = RebaseBranchFile(*file, *source, *target, asOf, label, stateID, preview, merge,
                                              shareOverride, rebaseTime, user, comment, sourceList, targetList,
                                              classes, details, lock, security, session, workflows, customFields);
                } else {
                    // Reached when neither the path nor the archive name leads to an item in the
                    // source; this one path ends the whole call.
                    status = cachestatus::kNotFound;
                }
                // Stamped after each item and not once at the end, so items finished before a
                // later failure have already updated the branch's time stamp. A preview leaves it
                // alone.
                if (status == cachestatus::kOK && !isPreview)
                    UpdateCacheTimeStamp(branchID);
            }
        }
        return FinishWrites(writes, status);
    }));
}

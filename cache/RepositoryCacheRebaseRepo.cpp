// The rebase of one repository: the repository itself (added, brought
// back, renamed or removed in the target branch as the source says), then
// its files and, when recursive, its sub-repositories. The walk runs under
// the caller's locks and gives them up for a second once they have been
// held 4 seconds, after each file and before each sub-repository; it then
// takes them again and finds the source repository by its path and both
// branches by id. Anything gone meanwhile ends the rebase with 12 and the
// line "Cache objects not found after releasing lock during rebase.".
//
// Choices made here:
// - The loops read the number of files and sub-repositories at every
//   turn, so a list that shrank while the locks were given up ends the
//   loop instead of being read past its end.
// - A sub-repository's walk may have given the locks up too: afterwards
//   the repository and the branches are found again whenever the lock
//   time changed.
// - A source repository gone before a sub-repository ends the walk with
//   12 like one gone after a file.
// - A removal whose marking or writing fails puts back what it changed
//   below the repository (records from snapshots, removed share links
//   from copies, the share bases outside it) and writes that again, so
//   cache and disk agree.
#include "RepositoryCacheRebase.h"

#include "RepositoryCache.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheShareRecords.h"

#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMNewSecurity.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

using namespace cacheitems;
using namespace sharerecords;

namespace rebase
{
// Locks both branches in the order given, by a read lock for a preview, otherwise by the intention
// lock and then the write lock. When the second branch is refused, the first one's lock is not
// given back here; the caller gets the refusal status and still has that lock object.
int TakeBranchLocks(CRepositoryCacheLock& lock, uint32_t first, uint32_t second, bool preview)
{
    for (const uint32_t branch : {first, second}) {
        const bool held = preview ? lock.GetBranchReadLock(branch)
                                  : lock.GetBranchIntentionToWriteLock(branch) && lock.GetBranchWriteLock(branch);
        if (!held)
            return LockRefusalStatus(lock);
    }
    return cachestatus::kOK;
}

// The steps that add, bring back or rename a repository take this lock just before the change, on
// top of the branch locks. A preview changes nothing and so passes without it.
int TakeDefaultTreeLock(CRepositoryCacheLock& lock, bool preview)
{
    if (preview)
        return cachestatus::kOK;
    const uint32_t tree = CRepositoryCache::kGlobalListID;
    if (!lock.GetBranchIntentionToWriteLock(tree) || !lock.GetBranchWriteLock(tree))
        return LockRefusalStatus(lock);
    return cachestatus::kOK;
}

namespace
{
// Returned when the add reported success but the repository cannot be found in the target branch
// afterwards.
constexpr int kStatusNotAdded = 36;
// The add's answer for a name already in use; TargetMissing turns it into a result detail and does
// not end the rebase with it.
constexpr int kStatusDuplicateName = 82;

bool IsLink(const CRepositoryFile& file)
{
    return (file.m_nFlags & CRepositoryFile::kShare) != 0;
}

// Follows the parent pointers upward. The top counts as below itself, and a null repository is
// below nothing.
bool IsBelow(const CRepositoryObj* repository, const CRepositoryObj& top)
{
    for (; repository != nullptr; repository = repository->m_pParent)
        if (repository == &top)
            return true;
    return false;
}

// True when a file in repository or below it is checked out (breadth
// first).
bool HasCheckoutBelow(const CRepositoryObj& repository)
{
    std::deque<const CRepositoryObj*> queue{&repository};
    while (!queue.empty()) {
        const CRepositoryObj* current = queue.front();
        queue.pop_front();
        for (unsigned int i = 1; i <= current->m_files.GetCount(); ++i)
            if (const CRepositoryFile* file = current->m_files.FetchRepositoryFileAt(i); file != nullptr && IsCheckedOut(*file))
                return true;
        for (unsigned int i = 1; i <= current->m_subRepositories.GetCount(); ++i)
            if (const CRepositoryObj* sub = current->m_subRepositories.FetchRepositoryObjAt(i))
                queue.push_back(sub);
    }
    return false;
}

// What a removal of a repository may change below it and around it, taken
// before, and its restoration after a failure.
class CSubtreeSnapshot
{
public:
    // Takes the copies at construction, so it has to be created before the first mark or flag of
    // the removal is changed.
    CSubtreeSnapshot(CRepositoryCache& cache, CRepositoryObj& top) : m_cache(cache), m_top(top), m_records(cache)
    {
        Take(top, 0);
    }

    // Every record back, the removed links again in their repositories,
    // and the subtree and the changed records outside it written again.
    void Restore()
    {
        // Links go back first. One still in its repository gets its old values in place, so
        // pointers to it stay valid; a dropped one is added again from its copy, which the
        // repository owns once the add succeeds.
        for (auto& [repository, link] : m_links) {
            CRepositoryFile* present =
                repository->m_files.FindRepositoryFileByArchiveName(link->GetArchiveName(), nullptr);
            if (present != nullptr)
                present->CopyFrom(*link);
            else if (repository->AddRepositoryFile(link.get(), false))
                link.release();
        }
        // The copies are used up here, so a further call finds no links to put back.
        m_links.clear();
        m_records.Restore();
        for (auto& [repository, removed] : m_marks)
            repository->m_bMarkedForDeletion = removed;
        // Writing comes last, when links, records and removed flags all hold their old values
        // again; earlier, the disk would receive a half-restored subtree.
        m_cache.m_database.WriteRepositoryObj(m_top, true, false);
        // Records inside the subtree were written with the top repository just above, so the loop
        // writes just those outside it, such as a share base in another directory.
        for (CRepositoryFile* file : m_records.Files())
            if (file->m_pParent != nullptr && !IsBelow(file->m_pParent, m_top))
                m_cache.m_database.WriteRepositoryFile(*file);
    }

private:
    // Records one repository and then its sub-repositories, parents before children. The depth
    // starts at 0 for the top, and the limit keeps the recursion bounded.
    void Take(CRepositoryObj& repository, unsigned int depth)
    {
        if (depth > CRepositoryObj::kMaxTreeDepth)
            return;
        m_marks.emplace_back(&repository, repository.m_bMarkedForDeletion);
        const uint32_t branch = repository.m_nBranchID;
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
            CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            if (file == nullptr)
                continue;
            // A link may be taken out of its repository by the removal, so a pointer to it would
            // not be enough and it is cloned whole. Its base can change with it; a base outside
            // the subtree is recorded here, while one inside is met as a file of its own.
            if (IsLink(*file)) {
                m_links.emplace_back(&repository, std::unique_ptr<CRepositoryFile>(file->Clone()));
                CRepositoryFile* base = m_cache.FindSharedFileBaseObjInCache(*file);
                if (base != nullptr && !IsBelow(base->m_pParent, m_top))
                    m_records.Take(base);
                continue;
            }
            m_records.Take(file);
            // The opposite case: when a share base lies in the subtree, its shares elsewhere in
            // the branch may change with it. Shares inside the subtree are left to the link case
            // above.
            if ((file->m_nFlags & CRepositoryFile::kShareBase) != 0)
                ForEachShare(m_cache, *file, branch, [&](CRepositoryFile& share) {
                    if (!IsBelow(share.m_pParent, m_top))
                        m_records.Take(&share);
                });
        }
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
            if (CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
                Take(*sub, depth + 1);
    }

    CRepositoryCache& m_cache;
    CRepositoryObj& m_top;
    CFileRecordSnapshot m_records;  // files of the subtree, bases and shares outside it
    // The repository pointer is borrowed, the copied link is owned until Restore hands it over.
    std::vector<std::pair<CRepositoryObj*, std::unique_ptr<CRepositoryFile>>> m_links;  // links, copied
    std::vector<std::pair<CRepositoryObj*, uint8_t>> m_marks;  // removed flags of the subtree
};
}  // namespace

// One call of RebaseBranchRepo.
class CRebaseRepositoryStep
{
public:
    // Keeps the branch ids beside the branch pointers, because the pointers may be stale after the
    // locks were given up and the ids are what FindAgain looks them up by. The arguments are held
    // by reference and must outlive the step.
    CRebaseRepositoryStep(CRepositoryCache& cache, const CRepositoryObj& source, const CSCMBranch& sourceBranch,
                          const CSCMBranch& targetBranch, bool recursive, bool stopAtChanged,
                          CRecursiveProgressParams& progress, const CRebaseArgs& args)
        : m_cache(cache), m_args(args), m_results(args.Results()), m_recursive(recursive),
          m_stopAtChanged(stopAtChanged), m_progress(progress), m_S(&source), m_sourceBranch(&sourceBranch),
          m_targetBranch(&targetBranch), m_s(sourceBranch.m_nDBRecordID), m_t(targetBranch.m_nDBRecordID)
    {
    }

    int Run();

private:
    int TargetMissing(const CKRString& targetParentPath, bool& process);
    int Renamed(CRepositoryObj& target, const CKRString& targetPath, bool& process);
    int Remove(CRepositoryObj& target, const CKRString& targetPath);
    int BringBack(CRepositoryObj& target, const CKRString& targetPath, const CKRString& targetParentPath,
                  bool& process);
    int Contents();
    // After the locks were given up: the source repository and both
    // branches again; false (logged) when any is gone.
    bool FindAgain();
    // The question is put for the target branch, also where the path given comes from the source
    // side.
    bool May(const CKRString& path, unsigned int command) const
    {
        return m_args.security.CanUserDo(path, m_t, command);
    }
    void ForgetTargetFiles() const
    {
        if (m_args.targetFiles != nullptr)
            m_args.targetFiles->Forget();
    }
    // Appends the rebased event of this step to target's events.
    void WriteRebasedEvent(const CRepositoryObj& target) const;

    CRepositoryCache& m_cache;
    const CRebaseArgs& m_args;
    CRebasePromoteResults m_results;
    bool m_recursive;
    bool m_stopAtChanged;
    CRecursiveProgressParams& m_progress;
    const CRepositoryObj* m_S;           // found again after every pause
    const CSCMBranch* m_sourceBranch;    // likewise
    const CSCMBranch* m_targetBranch;    // likewise
    uint32_t m_s;                        // source branch id
    uint32_t m_t;                        // target branch id
    CKRString m_P;                       // the source repository's path
};

void CRebaseRepositoryStep::WriteRebasedEvent(const CRepositoryObj& target) const
{
    // The event names the source branch and carries the common rebase time, so the events of one
    // rebase share one date however long the walk takes.
    CSCMEventRebased event;
    event.m_date = m_args.rebaseTime;
    event.m_comment = EventComment(m_args.comment);
    event.m_author = m_args.user;
    event.m_branchName = m_sourceBranch->m_strName;
    m_cache.m_database.WriteSCMEventInfo(target, event);
}

int CRebaseRepositoryStep::Run()
{
    // Kept before anything else happens, because FindAgain needs this path when m_S itself may no
    // longer be used.
    m_P = FullPath(*m_S);
    if (m_recursive)
        m_progress.Increment();
    // Finds the nearest ancestor that exists in the target branch. For a source $/a/b/c where b
    // has no counterpart but a has, this is the target path of a; with no counterpart at all it
    // stays the branch's root path. The add permission is checked against it.
    CKRString targetParentPath = m_targetBranch->m_strRootPath;
    for (const CRepositoryObj* above = m_S->m_pParent; above != nullptr; above = above->m_pParent)
        if (const CRepositoryObj* found = m_cache.FindRepositoryObjByArchiveBaseName(above->m_archiveBaseName, m_t)) {
            targetParentPath = FullPath(*found);
            break;
        }
    // Counterparts are matched by archive base name and not by path, so a repository renamed or
    // found under another parent in one branch is still recognised.
    CRepositoryObj* target = m_cache.FindRepositoryObjByArchiveBaseName(m_S->m_archiveBaseName, m_t);
    bool process = true;
    int status = cachestatus::kOK;
    const bool sourceRemoved = m_S->m_bMarkedForDeletion != 0;
    if (target == nullptr) {
        // Removed in the source and not there in the target: nothing to do, and no result is
        // reported.
        if (sourceRemoved)
            return cachestatus::kOK;
        status = TargetMissing(targetParentPath, process);
    } else {
        const CKRString targetPath = FullPath(*target);
        const bool targetRemoved = target->m_bMarkedForDeletion != 0;
        // The later rename wins. If the source was renamed on the 5th and the target on the 3rd,
        // the target takes the source's name; if the target was renamed on the 7th, it keeps its
        // own. A later date with equal names is no rename.
        const bool renamed = m_S->m_renameDate > target->m_renameDate && m_S->m_name.Compare(target->m_name) != 0;
        // The target's top repository has no parent and is not renamed; it is handled like an
        // unchanged one, so its contents are still rebased.
        if (!sourceRemoved && !targetRemoved && (!renamed || target->m_pParent == nullptr)) {
            if (!m_args.preview)
                WriteRebasedEvent(*target);
        } else if (!sourceRemoved && !targetRemoved) {
            status = Renamed(*target, targetPath, process);
        } else if (sourceRemoved && !targetRemoved) {
            // A top repository of the target is not removed either; the walk then goes on to the
            // contents. After Remove there are no contents left to rebase, hence the direct
            // return.
            if (target->m_pParent != nullptr)
                return Remove(*target, targetPath);
        } else if (sourceRemoved) {
            // Removed on both sides: finished without a result.
            return cachestatus::kOK;
        } else {
            status = BringBack(*target, targetPath, targetParentPath, process);
        }
    }
    // A step can end this repository without an error by clearing process while the status stays
    // kOK; the caller's loop then goes on with the next sub-repository.
    if (!process || status != cachestatus::kOK)
        return status;
    return Contents();
}

int CRebaseRepositoryStep::TargetMissing(const CKRString& targetParentPath, bool& process)
{
    // Cleared first, so that each early return below also skips the contents: without the
    // repository they have no place in the target.
    process = false;
    if (!May(targetParentPath, kCommandAddFile)) {
        m_results.AddRepository(*m_S, m_P, nullptr, m_P, eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    int status = cachestatus::kOK;
    if (m_args.preview) {
        // The preview looks for a clash of names in the counterpart of the direct parent. If that
        // parent is missing too, nothing can clash yet, and the repository is reported as one that
        // would be added.
        const CRepositoryObj* parent =
            m_S->m_pParent != nullptr
                ? m_cache.FindRepositoryObjByArchiveBaseName(m_S->m_pParent->m_archiveBaseName, m_t)
                : nullptr;
        const bool taken = parent != nullptr && (FileNamed(*parent, m_S->m_name) != nullptr ||
                                                 SubRepositoryNamed(*parent, m_S->m_name) != nullptr);
        m_results.AddRepository(*m_S, m_P, nullptr, m_P, taken ? eRebaseNotPossible : eRebaseApplied,
                                taken ? eDetailNameExists : eDetailAdded);
    } else {
        // A refused lock is both reported as a failed item and returned, which ends the whole
        // rebase.
        if (const int refused = TakeDefaultTreeLock(m_args.lock, false)) {
            m_results.AddRepository(*m_S, m_P, nullptr, m_P, eRebaseNotPossible, eDetailFailed);
            return refused;
        }
        const uint8_t added = m_cache.AddSubRepositoryDuringPromoteRebase(*m_S, m_t, 0, m_args.user, m_args.comment,
                                                                          m_args.rebaseTime);
        // The add returns a status and no object, so the new repository is looked up for its
        // event. The lookup also proves that the add took effect.
        const CRepositoryObj* target =
            added == cachestatus::kOK ? m_cache.FindRepositoryObjByArchiveBaseName(m_S->m_archiveBaseName, m_t)
                                      : nullptr;
        uint32_t resultClass = eRebaseNotPossible;
        uint32_t detail = eDetailFailed;
        if (target != nullptr) {
            WriteRebasedEvent(*target);
            resultClass = eRebaseApplied;
            detail = eDetailAdded;
        } else if (added == cachestatus::kOK) {
            status = kStatusNotAdded;
        } else if (added == kStatusDuplicateName) {
            // A name clash is an outcome of this item and no error: the status stays kOK, so the
            // walk goes on.
            detail = eDetailNameExists;
        } else {
            status = added;
        }
        m_results.AddRepository(*m_S, m_P, nullptr, m_P, resultClass, detail);
    }
    // With stopAtChanged the walk does not go below a repository that had to be added. An error
    // status ends it in any case.
    process = !m_stopAtChanged && status == cachestatus::kOK;
    return status;
}

int CRebaseRepositoryStep::Renamed(CRepositoryObj& target, const CKRString& targetPath, bool& process)
{
    // Set before the permission check, so without the right to rename the repository keeps its
    // name while its files can still be rebased. A check-out below it, in contrast, stops the
    // contents as well.
    process = !m_stopAtChanged;
    if (!May(targetPath, kCommandRenameFile)) {
        m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    if (HasCheckoutBelow(target)) {
        m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseNotPossible, eDetailRepositoryHasCheckouts);
        process = false;
        return cachestatus::kOK;
    }
    // Reported before the rename, so the target entry shows the name it had.
    m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseApplied, eDetailRenamed);
    if (m_args.preview)
        return cachestatus::kOK;
    if (const int refused = TakeDefaultTreeLock(m_args.lock, false)) {
        // The last result is still this repository's own, since nothing was appended after it, so
        // the early "applied" can be corrected in place.
        m_results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed);
        return refused;
    }
    // A rename that fails changes the reported result but not the status; the contents are then
    // rebased under the old name.
    if (m_cache.RenameRepository(&target, m_S->m_name, false, m_args.user, m_args.comment, &m_args.rebaseTime,
                                 false, nullptr, nullptr) == cachestatus::kOK)
        WriteRebasedEvent(target);
    else
        m_results.ReplaceLastResult(eRebaseNotPossible, eDetailFailed);
    return cachestatus::kOK;
}

int CRebaseRepositoryStep::Remove(CRepositoryObj& target, const CKRString& targetPath)
{
    if (!May(targetPath, kCommandRemoveFile)) {
        m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    if (m_args.preview) {
        m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseApplied, eDetailRemoved);
        return cachestatus::kOK;
    }
    // The order matters: the snapshot must see the flags as they were, so it comes before the
    // target is marked on the next lines.
    CSubtreeSnapshot snapshot(m_cache, target);
    CRepositoryCachePendingSCMEventArray pending;
    target.m_bMarkedForDeletion = 1;
    // The release hands the event over to pending, which gathers it with those of the descendants
    // so that they are written together at the end.
    pending.AddPendingSCMEvent(&target, NewEvent<CSCMEventDeleted>(m_args.user, m_args.comment, m_args.rebaseTime)
                                            .release());
    bool changed = false;
    // Two ways of failing are covered: the second function undoes the work when an exception is
    // thrown, and the status check below undoes it when an error is returned.
    int status = RunUndoingOnException(
        [&]() -> int {
            // Marks what lies below the target, adds the events to pending and sets changed. That
            // flag goes into the write of the repository in the place where Restore passes true to
            // have the subtree written.
            const uint8_t marked = m_cache.MarkAllDescendantsDeleted(&target, pending, changed, m_args.rebaseTime,
                                                                     m_args.user, m_args.comment, false,
                                                                     m_args.session, true, nullptr);
            if (marked != cachestatus::kOK)
                return marked;
            // The events are written after the repository, and not at all when that write failed,
            // so no removal is logged that the disk does not hold.
            if (!m_cache.m_database.WriteRepositoryObj(target, changed, false) ||
                !m_cache.m_database.WriteSCMEventInfoArray(pending))
                return cachestatus::kDatabaseError;
            return cachestatus::kOK;
        },
        [&]() { snapshot.Restore(); });
    if (status != cachestatus::kOK) {
        snapshot.Restore();
        // Unlike a rename, a removal is reported once its outcome is known, so no result has to be
        // replaced. Restoring first also means the entry is built from the target as it was.
        m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseNotPossible, eDetailFailed);
        return status;
    }
    m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseApplied, eDetailRemoved);
    return cachestatus::kOK;
}

int CRebaseRepositoryStep::BringBack(CRepositoryObj& target, const CKRString& targetPath,
                                     const CKRString& targetParentPath, bool& process)
{
    // Stays false on each early return, so the contents are rebased just when the repository is
    // back, or would be in a preview.
    process = false;
    if (!May(targetParentPath, kCommandAddFile)) {
        m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    int status = cachestatus::kOK;
    if (!m_args.preview) {
        if (const int refused = TakeDefaultTreeLock(m_args.lock, false)) {
            m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseNotPossible, eDetailFailed);
            return refused;
        }
        // The same call that adds a missing repository also serves for a removed one. Here any
        // status but kOK, a name clash included, is returned and ends the rebase, while
        // TargetMissing lets a clash pass.
        status = m_cache.AddSubRepositoryDuringPromoteRebase(*m_S, m_t, 0, m_args.user, m_args.comment,
                                                             m_args.rebaseTime);
        if (status != cachestatus::kOK) {
            m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseNotPossible, eDetailFailed);
            return status;
        }
        WriteRebasedEvent(target);
    }
    // Built after the add, so outside a preview the target entry comes from the repository as it
    // is once brought back; the path is the one it had before.
    m_results.AddRepository(*m_S, m_P, &target, targetPath, eRebaseApplied, eDetailBroughtBack);
    process = !m_stopAtChanged;
    return status;
}

bool CRebaseRepositoryStep::FindAgain()
{
    // The old pointers are not touched, as their objects may have been deleted while the locks
    // were free. The source is looked up by the path it had at the start of the step, and just if
    // its branch still exists.
    m_sourceBranch = m_cache.FindSCMBranchByID(m_s);
    m_targetBranch = m_cache.FindSCMBranchByID(m_t);
    m_S = m_sourceBranch != nullptr ? m_cache.FindRepositoryObj(m_P, m_s) : nullptr;
    if (m_S != nullptr && m_targetBranch != nullptr)
        return true;
    m_cache.LogMessage(2, CKRString(kObjectsLostText), 0, m_args.user);
    return false;
}

int CRebaseRepositoryStep::Contents()
{
    CRepositoryCacheLock& lock = m_args.lock;
    const bool preview = m_args.preview != 0;
    // The walk above or a step of a sub-repository may have changed any
    // list.
    ForgetTargetFiles();
    int status = cachestatus::kOK;
    // Positions are 1-based, and m_S is read anew at every turn because FindAgain may have pointed
    // it to another object. After a pause the loop goes on at the next position and does not start
    // over.
    for (unsigned int i = 1; status == cachestatus::kOK && i <= m_S->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = m_S->m_files.FetchRepositoryFileAt(i);
        if (file == nullptr)
            continue;
        // Progress counts files when a single repository is rebased and repositories when the walk
        // is recursive, where Run has already counted this one.
        if (!m_recursive)
            m_progress.Increment();
        status = RebaseFile(m_cache, *file, *m_sourceBranch, *m_targetBranch, m_args);
        // The locks are given up between files, when no file is half done. The index of target
        // files is dropped first, because others can change those lists before the locks are back.
        if (status == cachestatus::kOK && lock.ReleaseLocksIfHeldLongerThan(kLockPauseSeconds)) {
            ForgetTargetFiles();
            status = TakeBranchLocks(lock, m_s, m_t, preview);
            if (status == cachestatus::kOK && !FindAgain())
                status = cachestatus::kDatabaseError;
        }
    }
    for (unsigned int i = 1; m_recursive && status == cachestatus::kOK && i <= m_S->m_subRepositories.GetCount();
         ++i) {
        // Done before the sub-repository is fetched, so that no pointer to it is held across the
        // pause.
        if (lock.ReleaseLocksIfHeldLongerThan(kLockPauseSeconds)) {
            ForgetTargetFiles();
            if ((status = TakeBranchLocks(lock, m_s, m_t, preview)) != cachestatus::kOK)
                break;
            if (!FindAgain()) {
                status = cachestatus::kDatabaseError;
                break;
            }
            // The loop condition was checked before the pause; the list may be shorter now, so the
            // position is tested again.
            if (i > m_S->m_subRepositories.GetCount())
                break;
        }
        const CRepositoryObj* sub = m_S->m_subRepositories.FetchRepositoryObjAt(i);
        // A sub-repository the user may not list is passed over with everything below it, and no
        // result is reported.
        if (sub == nullptr || !May(FullPath(*sub), kCommandViewRepositoryList))
            continue;
        // A copy, so that it keeps the old time when the walk below gives the locks up and takes
        // them again.
        const CVKDateTime lockedAt = lock.GetLockTime();
        status = RebaseRepository(m_cache, *sub, *m_sourceBranch, *m_targetBranch, true, m_stopAtChanged, m_progress,
                                  m_args);
        const CVKDateTime& now = lock.GetLockTime();
        // Any difference means the locks were free in between, a smaller value included, as after
        // a clock set back. Locked at 10:00:00 before the call and at 10:00:05 after it, the
        // pointers of this step may be stale and are found again; with equal times they are still
        // good.
        if (status == cachestatus::kOK && (now < lockedAt || now > lockedAt) && !FindAgain())
            status = cachestatus::kDatabaseError;
    }
    return status;
}

// Each repository gets a step of its own, and Contents calls back in here for the
// sub-repositories, so the nesting of steps follows the tree. Progress and arguments are shared by
// all of them.
uint8_t RebaseRepository(CRepositoryCache& cache, const CRepositoryObj& source, const CSCMBranch& sourceBranch,
                         const CSCMBranch& targetBranch, bool recursive, bool stopAtChanged,
                         CRecursiveProgressParams& progress, const CRebaseArgs& args)
{
    CRebaseRepositoryStep step(cache, source, sourceBranch, targetBranch, recursive, stopAtChanged, progress, args);
    return static_cast<uint8_t>(step.Run());
}
}  // namespace rebase

uint8_t CRepositoryCache::RebaseBranchRepo(const CRepositoryObj& source, const CSCMBranch& sourceBranch,
                                           const CSCMBranch& targetBranch, const CVKDateTime& asOf,
                                           const CKRString& label, unsigned int stateID, unsigned char recursive,
                                           bool stopAtChanged, unsigned char preview, unsigned char merge,
                                           bool shareOverride, const CVKDateTime& rebaseTime, const CKRString& user,
                                           const CKRString& comment, CSCMFileList& sourceList,
                                           CSCMFileList& targetList, CAdvDynamicArray& classes,
                                           CAdvDynamicArray& details, CSCMUserSession* session,
                                           CRepositoryCacheLock& lock, const CSCMNewSecurity& security,
                                           CRecursiveProgressParams& progress, const CSCMWorkflowList& workflows,
                                           const CSCMCustomFieldList& customFields)
{
    // One index for the whole walk, which forgets it wherever it changes
    // lists it does not follow.
    rebase::CTargetFileIndex targetFiles;
    // The arguments point to the index on this stack frame, which is sound because the whole walk
    // ends before the function returns.
    const rebase::CRebaseArgs args{asOf,    label,      stateID,    preview, merge,   shareOverride, rebaseTime,
                                   user,    comment,    sourceList, targetList, classes, details,    lock,
                                   security, session,   workflows,  customFields, &targetFiles};
    // Any nonzero recursive value counts as true.
    return rebase::RebaseRepository(*this, source, sourceBranch, targetBranch, recursive != 0, stopAtChanged,
                                    progress, args);
}

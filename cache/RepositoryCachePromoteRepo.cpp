// Promote of one repository: its counterpart in the target branch is
// added, brought back, renamed or removed as the source repository was,
// then its files and (when recursive) its sub-repositories are promoted.
// Between files the locks go after 4 seconds held, before a sub-repository
// after 2; after each such pause every object is found again: the source
// repository by its path, both branches by id and the target repository
// (and so every counterpart taken from it) by archive base name.
//
// Choices made here:
// - A target repository gone, or a target branch inactivated, while the
//   locks were free ends the promote with 12 and the objects-gone line;
//   so does a source repository gone before a sub-repository (nothing is
//   left to go on with).
// - Loops read their counts again after every pause and stop at the end of
//   the present lists.
// - A removal whose marking or write fails puts back what the marking
//   changed in the cache (removed marks, file records, share links and the
//   share lists of their bases) and writes it again.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCachePromote.h"
#include "RepositoryCacheRebasePromoteResults.h"
#include "RepositoryCacheShareRecords.h"

#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

using namespace cacheitems;
using namespace promote;
using namespace sharerecords;

namespace promote
{
// Asks for the locks in the order given and stops at the first refusal, whose status it returns
// without asking for the second branch. Zero means that both locks are held.
int RetakeLocks(CRepositoryCacheLock& lock, uint32_t first, uint32_t second, bool preview)
{
    for (const uint32_t branch : {first, second}) {
        // A preview only reads, so a read lock is enough. Otherwise the write lock is asked for
        // only once the intention lock has been granted.
        const bool held = preview ? lock.GetBranchReadLock(branch)
                                  : lock.GetBranchIntentionToWriteLock(branch) && lock.GetBranchWriteLock(branch);
        if (!held)
            return LockRefusalStatus(lock);
    }
    return cachestatus::kOK;
}
}  // namespace promote

namespace
{
constexpr int kFilePauseSeconds = 4;
constexpr int kSubRepositoryPauseSeconds = 2;
// Add returns this when AddSubRepositoryDuringPromoteRebase reports success but the new
// counterpart cannot be found in the target branch by archive base name.
constexpr int kStatusRepositoryNotAdded = 36;

// Walks the tree breadth first from top, whose own files count too, and stops at the first
// checked-out file. Rename uses it to refuse a rename while anything below the target is checked
// out.
bool HasCheckoutBelow(const CRepositoryObj& top)
{
    std::deque<const CRepositoryObj*> queue{&top};
    // The visit limit makes the walk end even if the lists should lead back to a repository
    // already seen.
    for (unsigned int visited = 0; !queue.empty() && visited < 1000000; ++visited) {
        const CRepositoryObj* repository = queue.front();
        queue.pop_front();
        // These lists count from 1, and a fetch may give null, so each entry is tested before use.
        for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i)
            if (const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i); file && IsCheckedOut(*file))
                return true;
        for (unsigned int i = 1; i <= repository->m_subRepositories.GetCount(); ++i)
            if (const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i))
                queue.push_back(sub);
    }
    return false;
}

// What MarkAllDescendantsDeleted may change below a repository, taken
// before it runs, so that a failed removal can put the cache back.
class CRemovalUndo
{
public:
    // Takes the whole snapshot at once, so the object must be built before the first mark is set.
    // It keeps plain pointers to the repositories and is usable only while the locks that keep
    // them in place are held.
    CRemovalUndo(CRepositoryCache& cache, CRepositoryObj& top) : m_cache(cache), m_top(top), m_files(cache)
    {
        Collect(top, 0);
    }

    // Everything back as taken, and written again.
    void Undo()
    {
        for (const auto& [repository, mark] : m_marks)
            repository->m_bMarkedForDeletion = mark;
        m_files.Restore();
        // Marking may have dropped a link from its repository. The copy goes back only if no file
        // of that name is there now, so a link that survived is not doubled. Once the copy is
        // added the repository owns it, hence the release; otherwise it is destroyed with this
        // object.
        for (auto& [repository, link] : m_links) {
            if (FileNamed(*repository, link->m_name) == nullptr && repository->AddRepositoryFile(link.get(), false))
                link.release();
        }
        // The base of a link can lie outside the tree below the top repository, so the
        // repositories of the recorded files are written as well as the top one.
        m_cache.m_database.WriteRepositoryObj(m_top, true, false);
        m_files.WriteRepositories();
    }

private:
    // Records the repository itself, then its files, then its sub-repositories. The top is at
    // depth 0, and nothing deeper than kMaxTreeDepth is recorded.
    void Collect(CRepositoryObj& repository, unsigned int depth)
    {
        if (depth > CRepositoryObj::kMaxTreeDepth)
            return;
        m_marks.emplace_back(&repository, repository.m_bMarkedForDeletion);
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
            CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            if (file == nullptr)
                continue;
            // A file that is not a link needs only its record kept, since putting the old values
            // back into the same object restores it.
            if ((file->m_nFlags & CRepositoryFile::kShare) == 0) {
                m_files.Take(file);
                continue;
            }
            // A link is cloned because the object itself may be gone after the marking. Its base
            // is recorded too, because dropping a link also changes the base's list of shares.
            m_links.emplace_back(&repository, std::unique_ptr<CRepositoryFile>(file->Clone()));
            m_files.Take(m_cache.FindSharedFileBaseObjInCache(*file));
        }
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
            if (CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
                Collect(*sub, depth + 1);
    }

    CRepositoryCache& m_cache;
    CRepositoryObj& m_top;
    CFileRecordSnapshot m_files;  // plain files below, and the bases of the links
    std::vector<std::pair<CRepositoryObj*, uint8_t>> m_marks;  // repositories and their removed marks
    std::vector<std::pair<CRepositoryObj*, std::unique_ptr<CRepositoryFile>>> m_links;  // copies of the links
};

// One call of PromoteBranchRepo.
class CPromoteRepoStep
{
public:
    // What stays the same for the whole promote. The steps of all sub-repositories refer to one
    // instance, so they share the result lists, the lock and the progress counter.
    struct Arguments
    {
        bool recursive;
        bool stopAtChanged;
        bool preview;
        bool merge;
        bool shareOverride;
        const CVKDateTime& time;
        const CKRString& user;
        const CKRString& comment;
        const CSCMOptions& options;
        CSCMFileList& sourceList;
        CSCMFileList& targetList;
        CAdvDynamicArray& classes;
        CAdvDynamicArray& details;
        CSCMUserSession* session;
        CRepositoryCacheLock& lock;
        const CSCMNewSecurity& security;
        CRecursiveProgressParams& progress;
        const CSCMWorkflowList& workflows;
        const CSCMCustomFieldList& customFields;
    };

    // The branch ids are copied here because the branch pointers are dropped at a pause and can
    // then be found again only by id.
    CPromoteRepoStep(CRepositoryCache& cache, const Arguments& args, CRepositoryObj& source, CRepositoryObj* target,
                     const CSCMBranch& targetBranch, const CSCMBranch& sourceBranch)
        : m_cache(cache), m_args(args), m_results(args.sourceList, args.targetList, args.classes, args.details),
          m_source(&source), m_target(target), m_targetBranch(&targetBranch), m_sourceBranch(&sourceBranch),
          m_sourceID(sourceBranch.GetRecordID()), m_targetID(targetBranch.GetRecordID())
    {
    }

    int Run();

private:
    // Permission is judged in the target branch, the one that is changed, and not in the source
    // branch.
    bool May(const CKRString& path, unsigned int command) const
    {
        return m_args.security.CanUserDo(path, m_targetID, command);
    }
    CKRString TargetParentPath() const;
    // Adds one result line for the present pair. The callers add it before they know the outcome
    // and correct it with ReplaceLastResult, so no other result may be added in between.
    void ReportBoth(uint32_t resultClass, uint32_t detail)
    {
        m_results.AddRepository(*m_source, m_sourcePath, m_target, m_targetPath, resultClass, detail);
    }
    // The events of the promote, written directly.
    void WriteEvents();
    // No counterpart, a removed one brought back, renamed, removed: each
    // sets process when the contents are to be promoted. A status.
    int Add(bool& process);
    int BringBack(bool& process);
    int Rename(bool& process);
    int Remove();
    int Contents();
    // After a pause: the locks again (target branch, then source branch)
    // and every object found again. 0, 234/106, or 12 (logged).
    int FindAgain();
    // The objects found again under the locks held: 0, or 12 (logged).
    int Refresh();

    CRepositoryCache& m_cache;
    // Held by reference: the arguments must outlive this step and the steps it starts.
    const Arguments& m_args;
    CRebasePromoteResults m_results;
    // Null while the locks are free, and looked up anew after each pause and after each
    // sub-repository, so no copy of it may be kept across either.
    CRepositoryObj* m_source;            // S
    CRepositoryObj* m_target;            // T, may be null
    const CSCMBranch* m_targetBranch;
    const CSCMBranch* m_sourceBranch;
    uint32_t m_sourceID;
    uint32_t m_targetID;
    // Set at the start of Run and left alone after that, since Refresh looks the source up by it.
    CKRString m_sourcePath;              // S's path, P
    CKRString m_targetPath;              // T's path, else S's
    // Empty as long as there is no target. Refresh then accepts a null target instead of taking it
    // for one that has gone.
    CKRString m_targetArchiveBaseName;   // T's, to find it again
};

// Climbs from the source's parent to the nearest ancestor with a counterpart in the target branch
// and gives that counterpart's path. In a preview of A/B/C where B is not yet in the target, C is
// checked against the counterpart of A. If no ancestor has one, the branch's own root is used.
CKRString CPromoteRepoStep::TargetParentPath() const
{
    for (const CRepositoryObj* above = m_source->m_pParent; above != nullptr; above = above->m_pParent)
        if (const CRepositoryObj* counterpart = m_cache.FindRepositoryObjByArchiveBaseName(above->m_archiveBaseName, m_targetID))
            return FullPath(*counterpart);
    return m_targetID == 0 ? m_targetBranch->m_strName : m_targetBranch->m_strRootPath;
}

void CPromoteRepoStep::WriteEvents()
{
    // The events cross over: the source records the name of the branch it went to, and the target
    // the name of the branch it came from. Without a target only the source's event is written.
    auto to = NewEvent<CSCMEventPromotedToBranch>(m_args.user, m_args.comment, m_args.time);
    to->m_branchName = m_targetBranch->m_strName;
    auto from = NewEvent<CSCMEventPromotedFromBranchWithoutMerge>(m_args.user, m_args.comment, m_args.time);
    from->m_branchName = m_sourceBranch->m_strName;
    if (m_target != nullptr)
        m_cache.m_database.WriteSCMEventInfo(*m_target, *from);
    m_cache.m_database.WriteSCMEventInfo(*m_source, *to);
}

// Compares the removed marks, names and rename dates of the pair, lets one method bring the target
// into line, and goes on to the contents only if that method set process and returned 0. A source
// that is removed and has no counterpart, or a removed one, needs nothing.
int CPromoteRepoStep::Run()
{
    m_sourcePath = FullPath(*m_source);
    // A recursive promote counts its progress in repositories; otherwise Contents counts it in
    // files.
    if (m_args.recursive)
        m_args.progress.Increment();
    const bool sourceRemoved = m_source->m_bMarkedForDeletion != 0;
    bool process = false;
    int status = cachestatus::kOK;
    if (m_target == nullptr) {
        if (sourceRemoved)
            return cachestatus::kOK;
        m_targetPath = m_sourcePath;
        status = Add(process);
    } else {
        m_targetPath = FullPath(*m_target);
        const bool targetRemoved = m_target->m_bMarkedForDeletion != 0;
        // A branch root is named after its root path: roots are never renamed.
        const bool renamed = m_source->m_pParent != nullptr && m_target->m_pParent != nullptr &&
                             m_source->m_renameDate > m_target->m_renameDate &&
                             m_source->m_name.Compare(m_target->m_name) != 0;
        // Names may differ here: if the target was renamed at 12:00 and the source at 10:00,
        // renamed is false, the target keeps its name and the contents are still promoted into it.
        if (!sourceRemoved && !targetRemoved && !renamed) {
            if (!m_args.preview)
                WriteEvents();
            // Set even when stopAtChanged is given, because that option holds back only the
            // contents of repositories that were added, brought back or renamed.
            process = true;
        } else if (!sourceRemoved && !targetRemoved) {
            status = Rename(process);
        } else if (sourceRemoved && !targetRemoved) {
            // Returned directly, since a removal leaves no contents to promote.
            return Remove();
        } else if (sourceRemoved) {
            return cachestatus::kOK;
        } else {
            status = BringBack(process);
        }
    }
    if (!process || status != cachestatus::kOK)
        return status;
    return Contents();
}

// Makes the missing counterpart, or in a preview works out whether it could be made. A missing
// permission or a name already taken is reported in the results and returns 0, so the promote goes
// on with the next repository; other failures end it.
int CPromoteRepoStep::Add(bool& process)
{
    // The zeros hold the place of the outcome, which each path below fills in.
    ReportBoth(0, 0);
    const CKRString parentPath = TargetParentPath();
    if (!May(parentPath, kCommandAddFile)) {
        m_results.ReplaceLastResult(ePromoteNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    int status = cachestatus::kOK;
    // A preview must look for the name clash itself, among both files and sub-repositories,
    // because the call that would report it is not made. If the parent has no counterpart yet,
    // nothing there can clash.
    if (m_args.preview) {
        const CRepositoryObj* parentTarget =
            m_source->m_pParent != nullptr
                ? m_cache.FindRepositoryObjByArchiveBaseName(m_source->m_pParent->m_archiveBaseName, m_targetID)
                : nullptr;
        const bool conflict = parentTarget != nullptr && (FileNamed(*parentTarget, m_source->m_name) != nullptr ||
                                                          SubRepositoryNamed(*parentTarget, m_source->m_name) != nullptr);
        m_results.ReplaceLastResult(conflict ? ePromoteNotPossible : ePromoteApplied,
                                    conflict ? eDetailNameExists : eDetailAdded);
    } else {
        status = m_cache.AddSubRepositoryDuringPromoteRebase(*m_source, m_targetID, 1, m_args.user, m_args.comment,
                                                             m_args.time);
        // The call returns only a status, so the new repository is looked up here. m_target must
        // be set before WriteEvents, which would otherwise leave out the target's event, and
        // Contents needs it too.
        if (status == cachestatus::kOK &&
            (m_target = m_cache.FindRepositoryObjByArchiveBaseName(m_source->m_archiveBaseName, m_targetID)) != nullptr) {
            WriteEvents();
            m_results.ReplaceLastResult(ePromoteApplied, eDetailAdded);
        } else if (status == cachestatus::kOK) {
            m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
            status = kStatusRepositoryNotAdded;
        } else if (status == cachestatus::kDuplicateName) {
            m_results.ReplaceLastResult(ePromoteNotPossible, eDetailNameExists);
            // The clash is already in the results. Returning here leaves process false, so the
            // contents are skipped while the rest of the promote continues.
            status = cachestatus::kOK;
            return status;
        } else {
            m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
        }
    }
    uint32_t resultClass = 0, detail = 0;
    // Reads back the last result, because a clash found by the preview leaves status at 0 and
    // shows only there. In a preview without a clash, process can be true while m_target is still
    // null, so Contents must cope with having no target.
    m_results.GetResultAt(m_results.GetResultCount(), resultClass, detail);
    process = !m_args.stopAtChanged && status == cachestatus::kOK &&
              !(resultClass == ePromoteNotPossible && detail == eDetailNameExists);
    return status;
}

// Revives the removed counterpart through the same call that Add uses, but any failure status, a
// duplicate name included, is returned and ends the promote.
int CPromoteRepoStep::BringBack(bool& process)
{
    ReportBoth(ePromoteApplied, eDetailBroughtBack);
    if (!May(TargetParentPath(), kCommandAddFile)) {
        m_results.ReplaceLastResult(ePromoteNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    int status = cachestatus::kOK;
    if (!m_args.preview) {
        status = m_cache.AddSubRepositoryDuringPromoteRebase(*m_source, m_targetID, 1, m_args.user, m_args.comment,
                                                             m_args.time);
        if (status != cachestatus::kOK)
            m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
        else
            WriteEvents();
    }
    process = !m_args.stopAtChanged && status == cachestatus::kOK;
    return status;
}

// Gives the target the source's name. Its outcome is told only through the result line: it returns
// 0 on each path, so a rename that was refused or failed does not end the promote.
int CPromoteRepoStep::Rename(bool& process)
{
    ReportBoth(ePromoteApplied, eDetailRenamed);
    if (!May(TargetParentPath(), kCommandRenameFile)) {
        m_results.ReplaceLastResult(ePromoteNotApplied, eDetailNoPermission);
        // Without permission to rename, the contents are still promoted into the repository under
        // its old name, unless stopAtChanged is set.
        process = !m_args.stopAtChanged;
        return cachestatus::kOK;
    }
    // Also checked in a preview, so that it shows the same obstacle. Neither the name nor the
    // contents are touched in this case.
    if (HasCheckoutBelow(*m_target)) {
        m_results.ReplaceLastResult(ePromoteNotPossible, eDetailRepositoryHasCheckouts);
        return cachestatus::kOK;
    }
    if (!m_args.preview) {
        const uint8_t renamed = m_cache.RenameRepository(m_target, m_source->m_name, false, m_args.user,
                                                         m_args.comment, &m_args.time, false, nullptr, nullptr);
        if (renamed != cachestatus::kOK)
            m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
        else
            WriteEvents();
    }
    process = !m_args.stopAtChanged;
    return cachestatus::kOK;
}

// Marks the target and everything below it as removed and writes that. Unlike a failed rename, a
// failed removal returns its status, which stops the loop of the enclosing repository.
int CPromoteRepoStep::Remove()
{
    ReportBoth(ePromoteApplied, eDetailRemoved);
    if (!May(TargetParentPath(), kCommandRemoveFile)) {
        m_results.ReplaceLastResult(ePromoteNotApplied, eDetailNoPermission);
        return cachestatus::kOK;
    }
    // Neither a preview nor a merge removes anything; the result line is all that comes of it.
    if (m_args.preview || m_args.merge) {
        m_results.ReplaceLastResult(ePromoteRemovedOrMergeFailed, eDetailRemovedInSourceSameName);
        return cachestatus::kOK;
    }
    // Built before the mark is set below, or the undo would restore the new mark instead of the
    // old one.
    CRemovalUndo undo(m_cache, *m_target);
    // Events are gathered here and written only after the removal has succeeded, so a removal that
    // is undone records none.
    CRepositoryCachePendingSCMEventArray events;
    bool changed = false;
    const int status = RunUndoingOnException(
        [&]() -> int {
            m_target->m_bMarkedForDeletion = 1;
            events.AddPendingSCMEvent(m_target,
                                      NewEvent<CSCMEventDeleted>(m_args.user, m_args.comment, m_args.time).release());
            int marked = m_cache.MarkAllDescendantsDeleted(m_target, events, changed, m_args.time, m_args.user,
                                                           m_args.comment, false, m_args.session, false, nullptr);
            if (marked == cachestatus::kOK && !m_cache.m_database.WriteRepositoryObj(*m_target, changed, false))
                marked = cachestatus::kDatabaseError;
            // Covers both a failed marking and a failed write; the second callback does the same
            // when an exception is thrown.
            if (marked != cachestatus::kOK) {
                undo.Undo();
            }
            return marked;
        },
        [&]() { undo.Undo(); });
    if (status != cachestatus::kOK) {
        m_results.ReplaceLastResult(ePromoteNotPossible, eDetailFailed);
        return status;
    }
    m_cache.m_database.WriteSCMEventInfoArray(events);
    m_cache.UpdateCacheTimeStamp(m_targetID);
    return cachestatus::kOK;
}

// Called once the locks have been given up. The pointers are cleared first, so a refused lock
// leaves nulls behind and not pointers to objects that may be gone. The target branch is locked
// before the source branch.
int CPromoteRepoStep::FindAgain()
{
    m_source = nullptr;
    m_target = nullptr;
    m_sourceBranch = m_targetBranch = nullptr;
    if (const int status = RetakeLocks(m_args.lock, m_targetID, m_sourceID, m_args.preview))
        return status;
    return Refresh();
}

// Takes no locks and expects both branches to be locked already. Contents can therefore call it
// after a sub-repository, whose own FindAgain retook the same two locks.
int CPromoteRepoStep::Refresh()
{
    m_sourceBranch = m_cache.FindSCMBranchByID(m_sourceID);
    m_targetBranch = m_cache.FindSCMBranchByID(m_targetID);
    m_source = nullptr;
    m_target = nullptr;
    const bool branchesThere = m_sourceBranch != nullptr && m_targetBranch != nullptr &&
                               (m_targetBranch->m_nFlags & kSCMBranchFlagInactive) == 0 &&
                               (m_sourceBranch->m_nFlags & kSCMBranchFlagInactive) == 0;
    // With a branch gone or inactive both lookups are skipped, and the null source leads to the
    // objects-gone answer below.
    if (branchesThere) {
        m_source = m_cache.FindRepositoryObj(m_sourcePath, m_sourceID);
        if (!m_targetArchiveBaseName.IsEmpty())
            m_target = m_cache.FindRepositoryObjByArchiveBaseName(m_targetArchiveBaseName, m_targetID);
    }
    if (m_source == nullptr || (!m_targetArchiveBaseName.IsEmpty() && m_target == nullptr)) {
        m_cache.LogMessage(2, CKRString(kObjectsGoneText), 0, m_args.user);
        return cachestatus::kDatabaseError;
    }
    return cachestatus::kOK;
}

// Promotes the files one by one, then runs a new step for each sub-repository. The first status
// other than 0 ends both loops.
int CPromoteRepoStep::Contents()
{
    if (m_target != nullptr)
        m_targetArchiveBaseName = m_target->m_archiveBaseName;
    int status = cachestatus::kOK;
    // Status is tested before the count for a reason: after a failed FindAgain m_source may be
    // null, and reading its count would crash.
    for (unsigned int i = 1; status == cachestatus::kOK && i <= m_source->m_files.GetCount(); ++i) {
        CRepositoryFile* file = m_source->m_files.FetchRepositoryFileAt(i);
        if (file == nullptr)
            continue;
        if (!m_args.recursive)
            m_args.progress.Increment();
        status = m_cache.PromoteBranchFile(*m_source, *file, m_target, *m_targetBranch, *m_sourceBranch,
                                           m_args.preview, m_args.merge, m_args.shareOverride, m_args.time,
                                           m_args.user, m_args.comment, m_args.options, m_args.sourceList,
                                           m_args.targetList, m_args.classes, m_args.details, m_args.lock,
                                           m_args.security, m_args.session, m_args.workflows, m_args.customFields);
        // A file added to a target that was missing made one.
        if (m_target == nullptr && !m_args.preview &&
            (m_target = m_cache.FindRepositoryObjByArchiveBaseName(m_source->m_archiveBaseName, m_targetID)))
            m_targetArchiveBaseName = m_target->m_archiveBaseName;
        // The pause comes only after the file is finished, because file and the objects around it
        // may be gone once the locks are free.
        if (status == cachestatus::kOK && m_args.lock.ReleaseLocksIfHeldLongerThan(kFilePauseSeconds))
            status = FindAgain();
    }
    for (unsigned int i = 1; m_args.recursive && status == cachestatus::kOK && i <= m_source->m_subRepositories.GetCount();
         ++i) {
        if (m_args.lock.ReleaseLocksIfHeldLongerThan(kSubRepositoryPauseSeconds) &&
            (status = FindAgain()) != cachestatus::kOK)
            break;
        // The loop condition was tested before the pause. If i is 5 of 5 and only 4
        // sub-repositories remain afterwards, the loop must end here.
        if (i > m_source->m_subRepositories.GetCount())
            break;
        CRepositoryObj* sub = m_source->m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        // Looked up only after the pause, from the target just found again. Null sends the
        // sub-repository's step to Add, or to nothing if the sub-repository is removed.
        CRepositoryObj* counterpart =
            m_target != nullptr ? m_target->GetRepositoryObjByArchiveBaseName(sub->m_archiveBaseName, nullptr) : nullptr;
        // The step is a temporary with its own pointers and result helper. Whatever it finds again
        // is lost with it, so this step must refresh its own pointers before the next round.
        status = CPromoteRepoStep(m_cache, m_args, *sub, counterpart, *m_targetBranch, *m_sourceBranch).Run();
        // The sub-repository's pass may have given the locks up.
        if (status == cachestatus::kOK)
            status = Refresh();
    }
    return status;
}
}  // namespace

uint8_t CRepositoryCache::PromoteBranchRepo(CRepositoryObj& source, CRepositoryObj* target,
                                            const CSCMBranch& targetBranch, const CSCMBranch& sourceBranch,
                                            unsigned char recursive, bool stopAtChangedRepositories,
                                            unsigned char preview, unsigned char merge, bool shareOverride,
                                            const CVKDateTime& time, const CKRString& user, const CKRString& comment,
                                            const CSCMOptions& options, CSCMFileList& sourceList,
                                            CSCMFileList& targetList, CAdvDynamicArray& classes,
                                            CAdvDynamicArray& details, CSCMUserSession* session,
                                            CRepositoryCacheLock& lock, const CSCMNewSecurity& security,
                                            CRecursiveProgressParams& progress, const CSCMWorkflowList& workflows,
                                            const CSCMCustomFieldList& customFields)
{
    // Lives on this stack frame until the outermost Run returns, which is what lets the nested
    // steps hold it by reference.
    const CPromoteRepoStep::Arguments args{recursive != 0, stopAtChangedRepositories, preview != 0, merge != 0,
                                           shareOverride,  time,   user,       comment,   options,
                                           sourceList,     targetList, classes, details, session,
                                           lock,           security, progress, workflows, customFields};
    return static_cast<uint8_t>(CPromoteRepoStep(*this, args, source, target, targetBranch, sourceBranch).Run());
}

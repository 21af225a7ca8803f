// The pending changelists of the mainline: the queries, the lookups by id,
// and the changes that create, rename, remove, fill, move between,
// annotate and commit them. A change holds the cache write lock, changes
// the cached list and writes it whole to "_pendcl.rpo"; a failed write
// puts the list back as it was (12).
//
// Choices made here:
// - The actions AddEditEventInChangelist adds are copies of the caller's;
//   the caller's list is emptied only once the pending list is written, so
//   a failed write leaves the actions with the caller, as every other
//   refusal does.
// - An exception leaves the list as it was before the change and gives 16.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"

#include <memory>

using namespace cacheitems;

namespace
{
// Stands for "no id" in three places: AddNewChangelist hands it back when nothing was added,
// MoveRemoveEventsInChangelist takes it as "no target, delete the actions", and
// AddEditEventInChangelist takes it as "no parent branch, skip the share test".
constexpr unsigned int kNone = 0xFFFFFFFF;
// Returned for a null list argument before any lock is asked for, so the cache isn't touched in
// that case.
constexpr int kNullList = 2;
constexpr int kNotOwner = 5;
constexpr int kItemInOtherChangelist = 214;
constexpr CCacheStatusRules kChangelistRules{16, 234, 106, 16, 45, 67, 123};
const char* const kWriteLockBusy = "Server busy. Unable to obtain a repository cache write lock.";
const char* const kShareConflict = "Conflict with existing share in changelist. \n";

// Linear search by record id. The pointer returned still belongs to the list, so use it while the
// lock is held, and take it out of the list before deleting it. Null slots are passed over, and an
// unknown id gives null.
CSCMChangelist* FindChangelist(const CSCMChangelistList& list, unsigned int id)
{
    // Positions in these lists run from 1 to GetCount() inclusive, so an empty list skips the
    // loop.
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        CSCMChangelist* changelist = list.FetchChangelistAtNonConst(i);
        if (changelist != nullptr && changelist->GetDBRecordID() == id)
            return changelist;
    }
    return nullptr;
}

// Finds the position by pointer identity, not by id, in the 1-based form that RemoveItemsAt takes
// as its second argument (the first is how many to remove). 0 means absent and is no valid
// position, so callers pass a pointer they have just found in the same list under the same lock.
unsigned int IndexOf(const CSCMChangelistList& list, const CSCMChangelist* changelist)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (list.FetchChangelistAt(i) == changelist)
            return i;
    return 0;
}

// True when user may change changelist: no user given, or its owner.
bool MayChange(const CSCMChangelist& changelist, const CKRString& user)
{
    // The second argument of Compare asks for case to be ignored, so owner "Ann" matches user
    // "ann". An empty user passes for every changelist, which makes the owner test one that a
    // caller opts into by giving a name.
    return user.IsEmpty() || changelist.m_strOwner.Compare(user, true) == 0;
}

// The first component of a repository path, leading '/' ignored.
CKRString Root(const CKRString& path)
{
    // For example "/Main/src/lib" gives "Main", and "Main" with no further slash gives "Main"
    // itself, because Find then returns a negative position.
    const CKRString rest = WithoutLeadingSlashes(path);
    const int slash = rest.Find(CKRString("/"));
    return slash < 0 ? rest : rest.Left(slash);
}

// True when the two actions may share one changelist: the same branch,
// action text and root.
bool Agree(const CSCMChangelistEvent& a, const CSCMChangelistEvent& b)
{
    // All three comparisons ignore case, whatever m_bCaseSensitiveNames says. Because this is
    // plain equality on three values, testing each action against one representative is enough to
    // know that a whole set agrees.
    return a.m_strBranchName.Compare(b.m_strBranchName, true) == 0 &&
           a.m_strGroupingText.Compare(b.m_strGroupingText, true) == 0 &&
           Root(a.m_strRepositoryPath).Compare(Root(b.m_strRepositoryPath), true) == 0;
}

// Identity of an item is its directory plus its name, with case ignored unless the cache has
// case-sensitive names. The kind of action plays no part, so an edit and a removal of one file
// count as the same item.
bool SameItem(const CSCMChangelistEvent& a, const CSCMChangelistEvent& b, bool caseSensitive)
{
    return a.m_strRepositoryPath.Compare(b.m_strRepositoryPath, !caseSensitive) == 0 &&
           a.m_strItemName.Compare(b.m_strItemName, !caseSensitive) == 0;
}

// The same test as SameItem for callers that hold a path and a name but no action object:
// ListHoldsItem and MoveRemoveEventsInChangelist.
bool NamesItem(const CSCMChangelistEvent& action, const CKRString& path, const CKRString& name, bool caseSensitive)
{
    return action.m_strRepositoryPath.Compare(path, !caseSensitive) == 0 &&
           action.m_strItemName.Compare(name, !caseSensitive) == 0;
}

// True when action is the removal of a whole repository that covers the
// repository path of other.
bool CoversByRemoval(const CSCMChangelistEvent& action, const CSCMChangelistEvent& other, bool caseSensitive)
{
    // The cast gives null for every other kind of action, and a removal that isn't recursive
    // concerns a single item, which SameItem already handles.
    const auto* removal = dynamic_cast<const CSCMChangelistRemoveEvent*>(&action);
    if (removal == nullptr || removal->m_bRecursive == 0)
        return false;
    // A removal of "lib" in "Main" is stored as path "Main" and name "lib". Joining them gives
    // "Main/lib", the form in which an action inside that repository carries its own path.
    CKRString removed = action.m_strRepositoryPath;
    removed += '/';
    removed += action.m_strItemName;
    const CKRString& path = other.m_strRepositoryPath;
    return path.GetLength() >= removed.GetLength() &&
           path.Left(static_cast<int>(removed.GetLength())).Compare(removed, !caseSensitive) == 0;
}

// The removal test runs in both directions because either side may be the recursive removal: a new
// edit below a repository already being removed conflicts, and so does a new removal above a file
// already being edited.
bool Conflicts(const CSCMChangelistEvent& a, const CSCMChangelistEvent& b, bool caseSensitive)
{
    return SameItem(a, b, caseSensitive) || CoversByRemoval(a, b, caseSensitive) ||
           CoversByRemoval(b, a, caseSensitive);
}

bool ListHoldsItem(const CSCMChangelistEventList& list, const CKRString& path, const CKRString& name,
                   bool caseSensitive)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const CSCMChangelistEvent* action = list.FetchEventAt(i))
            if (NamesItem(*action, path, name, caseSensitive))
                return true;
    return false;
}

// Removes and deletes every fix-defect action of changelist that none of
// its actions still supports with an attach action of that defect.
void DropUnsupportedFixDefects(CSCMChangelist& changelist)
{
    // Support is looked for in the attach actions of the single actions, not in the changelist's
    // own m_AttachActions. A fix of defect 7 in configuration A is therefore dropped when the
    // actions attach defect 7 only in configuration B. MoveRemoveEventsInChangelist relies on this
    // to sort out the fixes after actions have moved.
    CSCMFixDefectActionList& fixes = changelist.m_FixDefectActions;
    // Goes from the last position down, since removing position i shifts the later ones, which are
    // already done. The unsigned counter stops at 0, so an empty list is skipped too.
    for (unsigned int i = fixes.GetCount(); i >= 1; --i) {
        const CSCMFixDefectAction* fix = fixes.GetFixDefectAction(i);
        bool supported = false;
        // A null slot skips the search, stays unsupported and is removed below, where deleting
        // null does nothing.
        for (unsigned int e = 1; fix != nullptr && !supported && e <= changelist.GetEventCount(); ++e) {
            const CSCMAttachActionList& attaches = changelist.GetEventAt(e)->m_AttachActions;
            for (unsigned int a = 1; !supported && a <= attaches.GetCount(); ++a) {
                const CSCMAttachAction* attach = attaches.GetAttachAction(a);
                supported = attach != nullptr && attach->m_nDefectNumber == fix->m_nDefectNumber &&
                            attach->m_KRDBConfig.GetConfigurationName().Compare(
                                fix->m_KRDBConfig.GetConfigurationName()) == 0;
            }
        }
        if (!supported) {
            fixes.RemoveItemsAt(1, i);
            delete fix;
        }
    }
}
}  // namespace

// The frame of a changelist change: the cache intention-to-write and write
// locks, the pending list kept in a buffer, change run, and the list
// written when change gave 0 (restored from the buffer when the write
// fails or change throws).
static int ChangeChangelists(CRepositoryCache& cache, const CCacheOperationFrame& frame,
                             const std::function<int()>& change)
{
    // The lock object is a local of the whole function, so it spans the change, the file write and
    // any restore. The intention-to-write lock is asked for first and the write lock second;
    // MarkPendingChangelistAsCommitted uses the same order, and a new path should keep to it.
    CRepositoryCacheLock lock(&cache);
    if (!lock.GetCacheIntentionToWriteLock())
        return frame.LockRefused(lock);
    if (!lock.GetCacheWriteLock()) {
        frame.LogRefusal(CKRString(kWriteLockBusy));
        return cachestatus::kGeneralError;
    }
    CSCMChangelistList& pending = cache.m_pendingChangelists;
    // The list is saved in serialized form before change runs, which is why the changes can delete
    // changelists and actions at once: a restore rebuilds them from this buffer and needs none of
    // the old objects.
    CKRReqBuffer snapshot;
    pending.WriteToReqBuffer(snapshot);
    // The next free record id is saved beside the buffer and set after the buffer is read back, so
    // the value from before the change has the last word. An id taken by an addition that couldn't
    // be written is then free again.
    const unsigned int nextID = pending.GetNextAvailableRecordIdForSavingOff();
    // Pointers into the pending list that were taken before a restore must not be used after it,
    // because the list is read anew from the buffer.
    const auto restore = [&]() {
        RewindSnapshot(snapshot);
        pending.ReadFromReqBuffer(snapshot);
        pending.SetNextAvailableRecordId(nextID);
    };
    return RunUndoingOnException(
        [&]() -> int {
            // Any status other than kOK returns here with neither a write nor a restore. A change
            // passed to this function therefore has to finish its checks before its first
            // alteration of the list.
            const int status = change();
            if (status != cachestatus::kOK)
                return status;
            // The whole list is written even when one name changed. Until this succeeds the new
            // state exists in memory alone, so a caller must not be told of success, or of a new
            // id, any earlier.
            if (!cache.m_database.WritePendingChangelists(pending)) {
                restore();
                return cachestatus::kDatabaseError;
            }
            // The write left out what commit sessions moved to the history:
            // the list now agrees with the file.
            for (unsigned int i = pending.GetCount(); i >= 1; --i) {
                // Runs after a successful write, going downwards because entries are removed on
                // the way. RemoveItemsAt takes the entry out without freeing it, so the delete is
                // needed.
                CSCMChangelist* changelist = pending.FetchChangelistAtNonConst(i);
                if (changelist != nullptr && cache.m_database.WasMoved(*changelist)) {
                    pending.RemoveItemsAt(1, i);
                    delete changelist;
                }
            }
            return cachestatus::kOK;
        },
        restore);
}

// The frame of a changelist query: the cache read lock around query.
static int QueryChangelists(CRepositoryCache& cache, const CCacheOperationFrame& frame,
                            const std::function<int()>& query)
{
    // The lock is a local that covers the query alone. Queries therefore hand out copies, not
    // pointers into the cached list, which another session may change or delete as soon as the
    // lock is gone.
    CRepositoryCacheLock lock(&cache);
    if (!lock.GetCacheReadLock())
        return frame.LockRefused(lock);
    return query();
}

static int CheckShares(CRepositoryCache& cache, const CSCMBranch& branch, const CSCMChangelist& changelist,
                       const CSCMChangelistEventList& events, CKRString& errorText);

// Serves two sources: the pending list from memory or the committed ones from the database. page
// and pageSize matter for committed changelists alone; the pending list is returned whole.
uint8_t CRepositoryCache::GetChangelistList(CSCMChangelistList& out, bool pending, long page, long pageSize,
                                            long* total)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText, "CRepositoryCache::GetChangelistList",
                                     kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return QueryChangelists(*this, frame, [&]() -> int {
            // Emptied inside the query, so a refused lock leaves the caller's list as it was,
            // while a failed database read leaves it without its former contents.
            out.EmptyListAndDeleteContents();
            if (pending) {
                // total is optional. For the pending list it is set to 1 however many changelists
                // there are, so it must not be read as their number.
                if (total != nullptr)
                    *total = 1;
                out.CopyFrom(m_pendingChangelists);
                return cachestatus::kOK;
            }
            int count = 0;
            if (!m_database.ReadCommittedChangelists(out, static_cast<int>(page), static_cast<int>(pageSize), count,
                                                     0, CKRString(), CKRString()))
                return cachestatus::kGeneralError;
            if (total != nullptr)
                *total = count;
            return cachestatus::kOK;
        });
    }));
}

// Collects clones of one owner's pending changelists that could take actions of the given branch.
// Owner and branch are compared without regard to case.
uint8_t CRepositoryCache::GetPendingChangelistListForUserAndBranch(CSCMChangelistList& out, const CKRString& user,
                                                                   const CKRString& branchName)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText,
                                     "CRepositoryCache::GetPendingChangelistListForUserAndBranch", kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return QueryChangelists(*this, frame, [&]() -> int {
            out.EmptyListAndDeleteContents();
            for (unsigned int i = 1; i <= m_pendingChangelists.GetCount(); ++i) {
                const CSCMChangelist* changelist = m_pendingChangelists.FetchChangelistAt(i);
                if (changelist == nullptr || changelist->m_strOwner.Compare(user, true) != 0)
                    continue;
                // A changelist without actions fits every branch, because AddEditEventInChangelist
                // gives it its branch with the first actions. The action count is tested and not
                // the branch name, since a changelist emptied by a move keeps the name of its
                // former branch.
                if (changelist->GetEventCount() == 0 || changelist->m_strBranchName.Compare(branchName, true) == 0) {
                    CSCMChangelist* copy = changelist->Clone();
                    // When the list doesn't accept the clone it still belongs to this function and
                    // has to be freed here.
                    if (!out.AddChangelist(copy))
                        delete copy;
                }
            }
            return cachestatus::kOK;
        });
    }));
}

// Here the user, the branch and the paging are all passed down to the database read, unlike the
// pending variant, which filters the cached list itself. total is written after a successful read
// and keeps the caller's value otherwise.
uint8_t CRepositoryCache::GetCommittedChangelistListForUserAndBranch(CSCMChangelistList& out, const CKRString& user,
                                                                     const CKRString& branchName, long page,
                                                                     long pageSize, long* total)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText,
                                     "CRepositoryCache::GetCommittedChangelistListForUserAndBranch",
                                     kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return QueryChangelists(*this, frame, [&]() -> int {
            out.EmptyListAndDeleteContents();
            int count = 0;
            if (!m_database.ReadCommittedChangelists(out, static_cast<int>(page), static_cast<int>(pageSize), count,
                                                     0, user, branchName))
                return cachestatus::kGeneralError;
            if (total != nullptr)
                *total = count;
            return cachestatus::kOK;
        });
    }));
}

uint8_t CRepositoryCache::GetPendingChangelistById(CSCMChangelist& out, unsigned int id)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText,
                                     "CRepositoryCache::GetPendingChangelistById", kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return QueryChangelists(*this, frame, [&]() -> int {
            const CSCMChangelist* changelist = FindChangelist(m_pendingChangelists, id);
            if (changelist == nullptr)
                return cachestatus::kNotFound;
            // The object is the caller's and may hold actions from earlier use, so its three lists
            // are emptied and their contents freed before the copy. This comes after the lookup,
            // so an unknown id leaves the object untouched.
            out.m_Events.EmptyListAndDeleteContents();
            out.m_FixDefectActions.EmptyListAndDeleteContents();
            out.m_AttachActions.EmptyListAndDeleteContents();
            out.CopyFrom(*changelist);
            return cachestatus::kOK;
        });
    }));
}

uint8_t CRepositoryCache::GetCommittedChangelistById(CSCMChangelistList& out, unsigned int id)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText,
                                     "CRepositoryCache::GetCommittedChangelistById", kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return QueryChangelists(*this, frame, [&]() -> int {
            out.EmptyListAndDeleteContents();
            // A failed read and a read that finds nothing give the same status, so a caller can't
            // tell a database failure from an unknown id here.
            if (!m_database.ReadSingleCommittedChangelist(out, id) || out.GetCount() == 0)
                return cachestatus::kNotFound;
            return cachestatus::kOK;
        });
    }));
}

uint8_t CRepositoryCache::AddNewChangelist(CSCMChangelist* changelist, unsigned int& id)
{
    // Set before anything can fail, so each refusal leaves the caller with the "no id" value and
    // not with whatever was in the variable.
    id = kNone;
    // Ownership passes to this method at the call, whatever the outcome: on a refusal the
    // changelist is freed here. The caller must not delete it or use it afterwards.
    std::unique_ptr<CSCMChangelist> owned(changelist);
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText, "CRepositoryCache::AddNewChangelist",
                                     kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        if (!owned)
            return cachestatus::kGeneralError;
        unsigned int newID = kNone;
        const int status = ChangeChangelists(*this, frame, [&]() -> int {
            // Names are unique across the whole pending list, not per owner or per branch, so two
            // users can't both have a changelist called "Fixes".
            for (unsigned int i = 1; i <= m_pendingChangelists.GetCount(); ++i)
                if (m_pendingChangelists.FetchChangelistAt(i)->m_strName.Compare(owned->m_strName) == 0)
                    return cachestatus::kDuplicateName;
            // The pointer is lent with get() and released after the list has accepted it.
            // Releasing first would leak the changelist on a refusal; not releasing at all would
            // free it twice.
            if (!m_pendingChangelists.AddChangelistAndSetRecordID(owned.get()))
                return cachestatus::kGeneralError;
            // From here the list owns it; a failed write takes it out again.
            newID = owned.release()->GetDBRecordID();
            return cachestatus::kOK;
        });
        // The id is handed out after the list has been written. If the write failed, the restore
        // has taken the changelist out again and newID names nothing.
        if (status == cachestatus::kOK)
            id = newID;
        return status;
    }));
}

uint8_t CRepositoryCache::RenameChangelist(unsigned int id, const CKRString& name)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText, "CRepositoryCache::RenameChangelist",
                                     kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return ChangeChangelists(*this, frame, [&]() -> int {
            bool duplicate = false;
            CSCMChangelist* changelist =
                m_pendingChangelists.FetchChangelistByIDCheckingForDuplicateNames(id, name, duplicate);
            // Checks the name against the others as well as relying on the flag from the fetch.
            // The changelist itself is left out, so its present name isn't a clash in this loop.
            for (unsigned int i = 1; !duplicate && i <= m_pendingChangelists.GetCount(); ++i) {
                const CSCMChangelist* other = m_pendingChangelists.FetchChangelistAt(i);
                duplicate = other != changelist && other->m_strName.Compare(name) == 0;
            }
            // Tested before the null check, so an unknown id together with a name already in use
            // is reported as a duplicate name and not as missing.
            if (duplicate)
                return cachestatus::kDuplicateName;
            if (changelist == nullptr)
                return cachestatus::kNotFound;
            changelist->m_strName = name;
            return cachestatus::kOK;
        });
    }));
}

uint8_t CRepositoryCache::RemoveChangelist(unsigned int id, const CKRString& user)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText, "CRepositoryCache::RemoveChangelist",
                                     kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return ChangeChangelists(*this, frame, [&]() -> int {
            CSCMChangelist* changelist = FindChangelist(m_pendingChangelists, id);
            if (changelist == nullptr)
                return cachestatus::kNotFound;
            if (!MayChange(*changelist, user))
                return kNotOwner;
            // Taken out of the list first and deleted second, so the list never holds a dangling
            // pointer. The position can't be 0, since the changelist was found in this list under
            // the same lock. If the write fails, the snapshot brings it back.
            m_pendingChangelists.RemoveItemsAt(1, IndexOf(m_pendingChangelists, changelist));
            delete changelist;
            return cachestatus::kOK;
        });
    }));
}

uint8_t CRepositoryCache::AddEditEventInChangelist(unsigned int id, CSCMChangelistEventList* events,
                                                   const CKRString& user, unsigned int parentBranchID,
                                                   CKRString& errorText)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText,
                                     "CRepositoryCache::AddEditEventInChangelist", kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const int status = ChangeChangelists(*this, frame, [&]() -> int {
            CSCMChangelist* changelist = FindChangelist(m_pendingChangelists, id);
            // An unknown id, a null list and an empty list share one status. As events is known to
            // be non-null past this point, the code after the write can empty it without another
            // test.
            if (changelist == nullptr || events == nullptr || events->GetCount() == 0)
                return cachestatus::kNotFound;
            if (!MayChange(*changelist, user))
                return kNotOwner;
            const bool caseSensitive = m_bCaseSensitiveNames;
            // May be null at this point; the loop's null test catches that on its first turn,
            // before the value is used in Agree.
            const CSCMChangelistEvent* first = events->FetchEventAt(1);
            for (unsigned int i = 1; i <= events->GetCount(); ++i) {
                const CSCMChangelistEvent* action = events->FetchEventAt(i);
                if (action == nullptr)
                    return cachestatus::kGeneralError;
                if (!Agree(*first, *action))
                    return cachestatus::kInvalidParameter;
            }
            // Existing actions must agree with the new ones as well. An empty changelist skips
            // this loop and can take actions of any branch, action text and root.
            for (unsigned int i = 1; i <= changelist->GetEventCount(); ++i) {
                const CSCMChangelistEvent* existing = changelist->GetEventAt(i);
                if (existing == nullptr)
                    return cachestatus::kGeneralError;
                if (!Agree(*existing, *first))
                    return cachestatus::kInvalidParameter;
            }
            // The share test needs a branch, so it is skipped without a parent id and also when no
            // branch of that name is found. It must come before the actions are cloned below,
            // because CheckShares sets marks on the caller's actions and the clones have to carry
            // them.
            if (parentBranchID != kNone)
                if (const CSCMBranch* branch = FindSCMBranchByName(first->m_strBranchName, parentBranchID, false, false))
                    if (const int conflict = CheckShares(*this, *branch, *changelist, *events, errorText))
                        return conflict;
            // Keeps one owner from having the same item in two pending changelists of one branch.
            // The owner compared is the changelist's, not the user argument, which may be empty.
            // Changelists of other owners don't count, so two people may have the same file
            // pending.
            for (unsigned int c = 1; c <= m_pendingChangelists.GetCount(); ++c) {
                const CSCMChangelist* other = m_pendingChangelists.FetchChangelistAt(c);
                if (other == changelist || other->m_strOwner.Compare(changelist->m_strOwner, true) != 0 ||
                    other->m_strBranchName.Compare(first->m_strBranchName, true) != 0)
                    continue;
                for (unsigned int e = 1; e <= other->GetEventCount(); ++e)
                    for (unsigned int n = 1; n <= events->GetCount(); ++n)
                        if (Conflicts(*events->FetchEventAt(n), *other->GetEventAt(e), caseSensitive))
                            return kItemInOtherChangelist;
            }
            // The first actions fix the branch and action text of an empty changelist, which
            // MoveRemoveEventsInChangelist later compares before it lets actions in.
            if (changelist->GetEventCount() == 0) {
                changelist->m_strBranchName = first->m_strBranchName;
                changelist->m_strGroupingText = first->m_strGroupingText;
            }
            // A new action replaces the present one for the same item. With a.c and b.c in the
            // changelist, adding b.c deletes the old b.c here and adds the new one below, which
            // leaves two actions. The inner loop has to stop after the delete, since existing is
            // gone.
            for (unsigned int i = changelist->GetEventCount(); i >= 1; --i) {
                CSCMChangelistEvent* existing = changelist->GetEventAtNonConst(i);
                for (unsigned int n = 1; n <= events->GetCount(); ++n) {
                    if (SameItem(*existing, *events->FetchEventAt(n), caseSensitive)) {
                        changelist->m_Events.RemoveItemsAt(1, i);
                        delete existing;
                        break;
                    }
                }
            }
            std::unique_ptr<CSCMChangelistEventList> copies(events->Clone());
            if (!copies)
                return cachestatus::kGeneralError;
            // Each copy is taken out of the temporary list before the changelist gets it, so it
            // never has two owners. Taking from the front keeps the caller's order.
            while (copies->GetCount() > 0) {
                CSCMChangelistEvent* copy = copies->FetchEventAtNonConst(1);
                copies->RemoveItemsAt(1, 1);
                if (!changelist->AddEventToList(copy)) {
                    delete copy;
                    return cachestatus::kGeneralError;
                }
            }
            return cachestatus::kOK;
        });
        // The caller's actions are freed here, so pointers to them are invalid after a success.
        if (status == cachestatus::kOK)
            events->EmptyListAndDeleteContents();
        return status;
    }));
}

// The share test of new actions in branch: a file of a share whose base
// or another share of it lies in another directory conflicts when the
// changelist or the new actions already hold that directory's item (11,
// with errorText). Marks removals and renames of files not in the branch.
static int CheckShares(CRepositoryCache& cache, const CSCMBranch& branch, const CSCMChangelist& changelist,
                       const CSCMChangelistEventList& events, CKRString& errorText)
{
    const bool caseSensitive = cache.m_bCaseSensitiveNames;
    // Looks at the new actions as well as the present ones, so two places of one shared file
    // conflict even when both arrive in the same call.
    const auto held = [&](const CKRString& directory, const CKRString& name) {
        return ListHoldsItem(changelist.m_Events, directory, name, caseSensitive) ||
               ListHoldsItem(events, directory, name, caseSensitive);
    };
    const auto conflict = [&](const CKRString& directory, const CKRString& name) {
        errorText = kShareConflict;
        errorText += directory;
        errorText += '/';
        errorText += name;
        return cachestatus::kInvalidParameter;
    };
    for (unsigned int i = 1; i <= events.GetCount(); ++i) {
        // The list is const but its actions are changed: the marks set below land on the caller's
        // own objects and stay there even when a conflict is then reported.
        CSCMChangelistEvent* action = events.FetchEventAtNonConst(i);
        CKRString path = action->m_strRepositoryPath;
        path += '/';
        path += action->m_strItemName;
        const CRepositoryFile* file = cache.FindRepositoryFile(path, branch.m_nDBRecordID);
        // Both marks are set from the direct lookup, before file is replaced by the share's base
        // and before the loop can move on to the next action. Set any later, they would describe
        // the base or be missed for unshared files.
        if (auto* removal = dynamic_cast<CSCMChangelistRemoveEvent*>(action))
            removal->m_bNotOnBranch = file == nullptr ? 1 : 0;
        if (auto* rename = dynamic_cast<CSCMChangelistRenameEvent*>(action))
            rename->m_bNotOnBranch = file == nullptr ? 1 : 0;
        // From a share the test goes on with its base, whose list of shares gives the other
        // places. The base lookup may yield null, which the next test passes over along with files
        // that aren't shared.
        if (file != nullptr && (file->m_nFlags & CRepositoryFile::kShare) != 0)
            file = cache.FindSharedFileBaseObjInCache(*file);
        if (file == nullptr || (file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) == 0 ||
            file->m_pParent == nullptr)
            continue;
        CKRString baseDirectory;
        file->BuildRepositoryPathString(baseDirectory, false);
        // An action in the base's own directory is no conflict with itself, hence the comparison
        // before held. If Main/a/x.h is the base and Main/b/x.h its share, a new action on
        // Main/b/x.h conflicts when an action on Main/a/x.h is held.
        if (baseDirectory.Compare(WithoutLeadingSlashes(action->m_strRepositoryPath), !caseSensitive) != 0 &&
            held(baseDirectory, action->m_strItemName))
            return conflict(baseDirectory, action->m_strItemName);
        const CKRStringList* shares = file->GetSharedFileList();
        for (unsigned int s = 1; shares != nullptr && s <= shares->GetCount(); ++s) {
            const CKRString* sharePath = shares->GetStringAt(s);
            if (sharePath == nullptr)
                continue;
            // "Main/b/x.h" has its last slash at 6, so the directory is "Main/b". A path without a
            // slash gives 0xFFFFFFFF and an empty directory. The item name is taken from the
            // action, not from the share's path.
            const unsigned int slash = sharePath->ReverseFind('/');
            const CKRString directory =
                slash == 0xFFFFFFFF ? CKRString() : sharePath->Left(static_cast<int>(slash));
            if (WithoutLeadingSlashes(directory).Compare(WithoutLeadingSlashes(action->m_strRepositoryPath),
                                                         !caseSensitive) != 0 &&
                held(directory, action->m_strItemName))
                return conflict(directory, action->m_strItemName);
        }
    }
    return cachestatus::kOK;
}

uint8_t CRepositoryCache::MoveRemoveEventsInChangelist(unsigned int sourceID, unsigned int targetID,
                                                       const CKRStringList& paths, const CKRStringList& names,
                                                       const CKRString& user)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText,
                                     "CRepositoryCache::MoveRemoveEventsInChangelist", kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return ChangeChangelists(*this, frame, [&]() -> int {
            CSCMChangelist* source = FindChangelist(m_pendingChangelists, sourceID);
            if (source == nullptr)
                return cachestatus::kNotFound;
            if (!MayChange(*source, user))
                return kNotOwner;
            // Stays null when targetID is kNone, which turns the move into a removal. A target id
            // that is given but unknown is refused, so a mistyped id can't delete actions.
            CSCMChangelist* target = nullptr;
            if (targetID != kNone) {
                target = FindChangelist(m_pendingChangelists, targetID);
                if (target == nullptr)
                    return cachestatus::kNotFound;
                if (!MayChange(*target, user))
                    return kNotOwner;
                // An empty target takes actions from any source and gets its branch and action
                // text below; one with actions must match the source in both.
                if (target->GetEventCount() > 0 &&
                    (target->m_strBranchName.Compare(source->m_strBranchName, true) != 0 ||
                     target->m_strGroupingText.Compare(source->m_strGroupingText, true) != 0))
                    return cachestatus::kInvalidParameter;
            }
            // paths and names are read in pairs by position, and entries beyond the shorter list
            // are ignored. A pair that matches no action is passed over without an error.
            for (unsigned int i = 1; i <= names.GetCount() && i <= paths.GetCount(); ++i) {
                const CKRString* name = names.GetStringAt(i);
                const CKRString* path = paths.GetStringAt(i);
                for (unsigned int e = 1; name != nullptr && path != nullptr && e <= source->GetEventCount(); ++e) {
                    CSCMChangelistEvent* action = source->GetEventAtNonConst(e);
                    if (!NamesItem(*action, *path, *name, m_bCaseSensitiveNames))
                        continue;
                    // Detached from the source before it is handed on or freed, so one list at
                    // most owns it. The search then ends, because the positions have shifted and
                    // each pair stands for one action.
                    source->m_Events.RemoveItemsAt(1, e);
                    if (target == nullptr || !target->AddEventToList(action))
                        delete action;
                    break;
                }
            }
            if (target != nullptr) {
                target->m_strBranchName = source->m_strBranchName;
                target->m_strGroupingText = source->m_strGroupingText;
                // Every fix the target lacks is copied over first, and the unsupported ones are
                // dropped afterwards. With fixes 7 and 9 in the source and a moved action that
                // attaches 7, an empty target receives both and keeps 7. The source keeps 7 only
                // if one of its remaining actions attaches it too.
                for (unsigned int f = 1; f <= source->m_FixDefectActions.GetCount(); ++f) {
                    const CSCMFixDefectAction* fix = source->m_FixDefectActions.GetFixDefectAction(f);
                    bool present = false;
                    for (unsigned int t = 1; !present && t <= target->m_FixDefectActions.GetCount(); ++t) {
                        const CSCMFixDefectAction* held = target->m_FixDefectActions.GetFixDefectAction(t);
                        present = held->m_nDefectNumber == fix->m_nDefectNumber &&
                                  held->m_KRDBConfig.GetConfigurationName().Compare(
                                      fix->m_KRDBConfig.GetConfigurationName()) == 0;
                    }
                    if (!present) {
                        auto copy = std::make_unique<CSCMFixDefectAction>();
                        *copy = *fix;
                        // The copy is released once the list has accepted it; otherwise the smart
                        // pointer frees it.
                        if (target->m_FixDefectActions.AddFixDefectActionToList(copy.get()))
                            copy.release();
                    }
                }
                DropUnsupportedFixDefects(*target);
            }
            // Must follow the copying above: cleaning the source first would lose the fixes that
            // belong to the moved actions before the target had them.
            DropUnsupportedFixDefects(*source);
            return cachestatus::kOK;
        });
    }));
}

// Replaces the list member of the changelist id by a copy of list: 2 for
// a null list, 6 for no such changelist.
template <class List>
static uint8_t ReplaceChangelistList(CRepositoryCache& cache, unsigned int id, List* list,
                                     List CSCMChangelist::*member, const char* exceptionName)
{
    const CCacheOperationFrame frame(cache, UpdateChangelists_cszErrorText, exceptionName, kChangelistRules);
    if (list == nullptr)
        return kNullList;
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return ChangeChangelists(cache, frame, [&]() -> int {
            CSCMChangelist* changelist = FindChangelist(cache.m_pendingChangelists, id);
            if (changelist == nullptr)
                return cachestatus::kNotFound;
            // Clone writes into its argument, so the caller's list is the source and stays with
            // the caller. No owner is checked on this path, as the method receives no user.
            list->Clone(changelist->*member);
            return cachestatus::kOK;
        });
    }));
}

uint8_t CRepositoryCache::SetFixDefectListOnChangelist(unsigned int id, CSCMFixDefectActionList* list)
{
    return ReplaceChangelistList(*this, id, list, &CSCMChangelist::m_FixDefectActions,
                                 "CRepositoryCache::SetFixDefectListOnChangelist");
}

// Sets the attach actions of the changelist as a whole. Those of its single actions are separate
// lists, and they are the ones that decide which fixes survive a move.
uint8_t CRepositoryCache::SetAttachActionListToChangelist(unsigned int id, CSCMAttachActionList* list)
{
    return ReplaceChangelistList(*this, id, list, &CSCMChangelist::m_AttachActions,
                                 "CRepositoryCache::AddAttachActionToChangelist");
}

uint8_t CRepositoryCache::DetachActionsFromChangelist(unsigned int id, CSCMDetachActionList* list)
{
    const CCacheOperationFrame frame(*this, UpdateChangelists_cszErrorText,
                                     "CRepositoryCache::DetachActionsFromChangelist", kChangelistRules);
    if (list == nullptr)
        return kNullList;
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return ChangeChangelists(*this, frame, [&]() -> int {
            CSCMChangelist* changelist = FindChangelist(m_pendingChangelists, id);
            if (changelist == nullptr)
                return cachestatus::kNotFound;
            CSCMAttachActionList& attaches = changelist->m_AttachActions;
            CSCMFixDefectActionList& fixes = changelist->m_FixDefectActions;
            // Each detach entry removes at most one attach action, the first that matches in all
            // five fields. An entry without a match is no error, and the call still writes the
            // list and gives kOK.
            for (unsigned int d = 1; d <= list->GetCount(); ++d) {
                const CSCMDetachAction* detach = list->GetDetachAction(d);
                for (unsigned int a = 1; detach != nullptr && a <= attaches.GetCount(); ++a) {
                    const CSCMAttachAction* attach = attaches.GetAttachAction(a);
                    if (attach->m_nChangelistID == detach->m_nChangelistID &&
                        attach->m_strActionText.Compare(detach->m_strActionText) == 0 &&
                        attach->m_KRDBConfig.GetKRDatabaseID() == detach->m_KRDBConfig.GetKRDatabaseID() &&
                        attach->m_nDefectNumber == detach->m_nDefectNumber &&
                        attach->m_nDefectRecordID == detach->m_nDefectRecordID) {
                        attaches.RemoveItemsAt(1, a);
                        delete attach;
                        break;
                    }
                }
            }
            // A separate pass with a looser match: database, defect number and defect record,
            // without the changelist id and action text. It runs for each entry whether or not the
            // first pass removed an attach action for it.
            for (unsigned int d = 1; d <= list->GetCount(); ++d) {
                const CSCMDetachAction* detach = list->GetDetachAction(d);
                for (unsigned int f = 1; detach != nullptr && f <= fixes.GetCount(); ++f) {
                    const CSCMFixDefectAction* fix = fixes.GetFixDefectAction(f);
                    if (fix->m_KRDBConfig.GetKRDatabaseID() == detach->m_KRDBConfig.GetKRDatabaseID() &&
                        fix->m_nDefectNumber == detach->m_nDefectNumber &&
                        fix->m_nDefectRecordID == detach->m_nDefectRecordID) {
                        fixes.RemoveItemsAt(1, f);
                        delete fix;
                        break;
                    }
                }
            }
            return cachestatus::kOK;
        });
    }));
}

uint8_t CRepositoryCache::MarkPendingChangelistAsCommitted(unsigned int id, unsigned char keep)
{
    const CCacheOperationFrame frame(*this, MarkPendingChangelistAsCommitted_cszErrorText,
                                     "CRepositoryCache::MarkPendingChangelistAsCommitted", kChangelistRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        // Takes the locks itself instead of going through ChangeChangelists, because the database
        // call does the storing and the pending list isn't written from here. No snapshot is
        // needed either: the cached list is altered after the database has succeeded.
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        if (!lock.GetCacheWriteLock()) {
            frame.LogRefusal(CKRString(kWriteLockBusy));
            return cachestatus::kGeneralError;
        }
        CSCMChangelist* changelist = FindChangelist(m_pendingChangelists, id);
        // One a commit session moved, which a write of the list left out
        // and took out of the cache's list since, is committed already.
        if (changelist == nullptr)
            return m_database.WasMovedID(id) ? cachestatus::kOK : cachestatus::kNotFound;
        // A failure returns with the changelist still in the cached list, so the call can be
        // repeated. Removing it first would lose it from memory while the database still counted
        // it as pending.
        if (!m_database.MarkPendingChangelistAsCommitted(*changelist, keep))
            return cachestatus::kDatabaseError;
        m_pendingChangelists.RemoveItemsAt(1, IndexOf(m_pendingChangelists, changelist));
        delete changelist;
        return cachestatus::kOK;
    }));
}

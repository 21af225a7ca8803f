// Adding a repository to a branch's tree: with its missing parents when
// asked, bringing back a removed one of that name when asked, and, during
// a promote or rebase, making sure a repository of the source branch
// exists in the target branch.
//
// Choices made here:
// - The name of a new repository (and of each parent made for it) must be
//   one plain path component: 81 otherwise.
// - The object files and histories the operation changes (a repository
//   brought back, the new ones, their parents) are written in one
//   all-or-nothing write at its end (RepositoryObjWriteScope.h).
// - When the operation's own commit or that write fails, or the operation
//   ends with a refusal after parents were made for it, every repository it
//   added is taken out of the tree and the default-branch tree again, its
//   object files are removed and the archive directories it made are
//   deleted, so that the cache, the stored files and the directories are
//   as before; a failed write that is left for the next load to finish
//   keeps them (that load names them). Run inside a longer operation's
//   write (a share into a missing repository), the same goes when that
//   write fails.
// - A new repository's rename date is the date of its creation.
// - An exception while a removed repository is brought back puts its
//   removed flag and comment back (and rewrites it when it was written).
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryObjWriteScope.h"

#include "KRFile.h"
#include "RepositoryObj.h"
#include "SCMEvent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace cacheitems;

namespace
{
// A repository one AddSubRepository call added, as it can be found again
// after the commit session has re-read the objects it holds.
struct AddedRepository
{
    CKRString parentPath;   // full path of its parent
    CKRString name;         // its name
    CKRString archiveBase;  // its archive directory
    bool newDirectory;      // the directory was made for it
    bool inDefaultTree;     // a copy was added to the default-branch tree
};

// One AddSubRepository call with what it needs through its recursion for
// missing parents.
class AddRepositoryRun
{
public:
    AddRepositoryRun(CRepositoryCache& cache, uint32_t branchID, const CKRString& user, const CKRString& comment,
                     bool undelete, bool createParents, const CVKDateTime& date,
                     CRepositoryCacheCommitSession& session)
        : m_cache(cache), m_branchID(branchID), m_user(user), m_comment(EventComment(comment)),
          m_undelete(undelete), m_createParents(createParents), m_date(date), m_session(session)
    {
    }

    // Steps from the parent's lookup on, for name under parentPath.
    int Add(const CKRString& parentPath, const CKRString& name);
    // Takes every repository this run added out of the trees and off the
    // disk again.
    void Undo();
    // The same for the write scope, should its write fail: run after the
    // trees were read back from their files, it keeps each repository they
    // hold (an earlier write put it in place).
    std::function<void()> TakeBackAfterReadBack() const;
    bool AddedAny() const { return !m_added.empty(); }

private:
    // Takes added out of the trees and off the disk, the last first; after
    // a read back keeps each the tree holds.
    static void TakeOut(CRepositoryCache& cache, uint32_t branchID, const std::vector<AddedRepository>& added,
                        bool afterReadBack);
    static void RemoveStoredObject(CRepositoryCache& cache, const CKRString& archiveBase, uint32_t branchID);
    int BringBack(CRepositoryObj& repository);
    int NewRepository(CRepositoryObj& parent, const CKRString& workingPath, const CKRString& name);
    // The status when parent refuses an entry called name.
    static int Refusal(const CRepositoryObj& parent, const CKRString& name);

    CRepositoryCache& m_cache;
    uint32_t m_branchID;
    const CKRString& m_user;
    CKRString m_comment;                   // cut as every event's
    bool m_undelete;
    bool m_createParents;
    CVKDateTime m_date;                    // the given date, or now
    CRepositoryCacheCommitSession& m_session;
    std::vector<AddedRepository> m_added;  // in the order they were added
};

int AddRepositoryRun::Add(const CKRString& parentPath, const CKRString& name)
{
    if (!IsValidNewItemName(name))
        return cachestatus::kInvalidName;
    CRepositoryObj* parent = m_cache.FindRepositoryObj(parentPath, m_branchID);
    const CKRString workingPath = parent != nullptr ? FullPath(*parent) : WithoutLeadingSlashes(parentPath);
    const bool parentMissing = parent == nullptr || (parent->m_bMarkedForDeletion != 0 && m_undelete);
    if (parentMissing && m_createParents) {
        const std::string bytes(workingPath.GetSafeStringPtr(), workingPath.GetLength());
        const size_t slash = bytes.rfind('/');
        if (slash != std::string::npos) {
            const CKRString above(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(slash));
            const CKRString last(CKRString::kConstructUTF8, bytes.data() + slash + 1,
                                 static_cast<unsigned int>(bytes.size() - slash - 1));
            if (Add(above, last) == cachestatus::kOK)
                parent = m_cache.FindRepositoryObj(workingPath, m_branchID);
        }
    }
    if (parent == nullptr)
        return cachestatus::kInvalidRepository;
    if (CRepositoryObj* existing = SubRepositoryNamed(*parent, name)) {
        if (existing->m_bMarkedForDeletion == 0)
            return cachestatus::kRepositoryExists;
        if (!m_undelete)
            return cachestatus::kRemovedRepositoryExists;
        return BringBack(*existing);
    }
    return NewRepository(*parent, FullPath(*parent), name);
}

int AddRepositoryRun::Refusal(const CRepositoryObj& parent, const CKRString& name)
{
    if (const CRepositoryFile* file = FileNamed(parent, name))
        return file->m_bMarkedForDeletion != 0 ? cachestatus::kRemovedFileExists : cachestatus::kFileExists;
    if (const CRepositoryObj* sub = SubRepositoryNamed(parent, name))
        return sub->m_bMarkedForDeletion != 0 ? cachestatus::kRemovedRepositoryExists
                                               : cachestatus::kRepositoryExists;
    return cachestatus::kGeneralError;
}

int AddRepositoryRun::NewRepository(CRepositoryObj& parent, const CKRString& workingPath, const CKRString& name)
{
    std::unique_ptr<CRepositoryObj> created(NewRepositoryNode(name, CKRString(), m_branchID, parent));
    created->m_comment = m_comment;
    created->m_renameDate = m_date;
    if (!parent.AddSubRepositoryObj(created.get(), false))
        return Refusal(parent, name);
    CRepositoryObj* repository = created.release();

    CKRString archiveBase;
    CRepositoryObj* defaultParent = nullptr;
    const bool pathKnown = m_cache.FindArchiveBaseNameForPath(workingPath, name, m_branchID, archiveBase, &defaultParent);
    if (pathKnown) {
        // Another repository of this branch using the directory of this
        // path was renamed or moved here: the path cannot be reused.
        if (repository->GetRoot()->FindConstRepositoryObjUsingArchiveBaseName(archiveBase) != nullptr) {
            parent.RemoveSubRepositoryObj(name);
            return cachestatus::kRenamedRepositoryConflict;
        }
    } else {
        // Naming writes the unique-name file, which no noted object file
        // waits for: the operation's write stays one.
        const CRepositoryObjWriteScope::SyncPointsHeld naming(m_cache.m_database);
        if (!m_cache.m_database.GetUniqueRepositoryObjDirectoryName(archiveBase)) {
            parent.RemoveSubRepositoryObj(name);
            return cachestatus::kDatabaseError;
        }
    }
    repository->m_archiveBaseName = archiveBase;
    m_added.push_back({workingPath, name, archiveBase, !pathKnown, false});

    m_session.AddPendingDBWrite(repository);
    m_session.AddPendingDBWrite(&parent);
    CSCMEventAddedToRepository event;
    event.m_author = m_user;
    event.m_date = m_date;
    event.m_comment = m_comment;
    m_session.AddPendingSCMEvent(repository, event);

    if (!pathKnown && defaultParent != nullptr) {
        std::unique_ptr<CRepositoryObj> copy(repository->Clone());
        copy->m_nBranchID = CRepositoryCache::kGlobalListID;
        if (defaultParent->AddSubRepositoryObj(copy.get(), false)) {
            m_session.AddPendingDBWrite(copy.release());
            m_session.AddPendingDBWrite(defaultParent);
            m_added.back().inDefaultTree = true;
        }
    }
    return cachestatus::kOK;
}

int AddRepositoryRun::BringBack(CRepositoryObj& repository)
{
    const CKRString oldComment(repository.m_comment);
    bool written = false;
    const auto undo = [&]() {
        repository.m_bMarkedForDeletion = 1;
        repository.m_comment = oldComment;
        if (written)
            m_cache.m_database.WriteRepositoryObj(repository, false, false);
    };
    return RunUndoingOnException(
        [&]() -> int {
            repository.m_bMarkedForDeletion = 0;
            repository.m_comment = m_comment;
            if (!m_cache.m_database.WriteRepositoryObj(repository, false, false)) {
                undo();
                return cachestatus::kDatabaseError;
            }
            written = true;
            CSCMEventUndeleted event;
            event.m_author = m_user;
            event.m_date = m_date;
            event.m_comment = m_comment;
            m_session.ApplyChangelistTo(event);
            m_cache.m_database.WriteSCMEventInfo(repository, event);
            m_cache.UpdateCacheTimeStamp(m_branchID);
            return cachestatus::kOK;
        },
        undo);
}

void AddRepositoryRun::RemoveStoredObject(CRepositoryCache& cache, const CKRString& archiveBase, uint32_t branchID)
{
    CRepositoryObj stored;
    stored.m_archiveBaseName = archiveBase;
    stored.m_nBranchID = branchID;
    CKRString path;
    if (cache.m_database.BuildFullRepoObjDBFileName(stored, ".rpo", path) && CKRFile::DoesFileExist(path))
        cache.m_database.RemoveRepositoryObj(stored, false, nullptr);
}

void AddRepositoryRun::TakeOut(CRepositoryCache& cache, uint32_t branchID, const std::vector<AddedRepository>& added,
                               bool afterReadBack)
{
    for (auto repository = added.rbegin(); repository != added.rend(); ++repository) {
        // The parent in tree that holds the added repository (its name and
        // archive directory); null when none does.
        const auto parentHolding = [&](uint32_t tree) -> CRepositoryObj* {
            CRepositoryObj* parent = cache.FindRepositoryObj(repository->parentPath, tree);
            const CRepositoryObj* entry = parent != nullptr ? SubRepositoryNamed(*parent, repository->name) : nullptr;
            return entry != nullptr && entry->m_archiveBaseName.Compare(repository->archiveBase) == 0 ? parent
                                                                                                     : nullptr;
        };
        if (afterReadBack && parentHolding(branchID) != nullptr)
            continue;
        for (uint32_t tree : {branchID, CRepositoryCache::kGlobalListID}) {
            if (tree == CRepositoryCache::kGlobalListID && !repository->inDefaultTree)
                continue;
            if (CRepositoryObj* parent = parentHolding(tree)) {
                if (afterReadBack)
                    continue;
                parent->RemoveSubRepositoryObj(repository->name);
            }
            RemoveStoredObject(cache, repository->archiveBase, tree);
        }
        if (repository->newDirectory)
            CRepositoryDatabase::RemoveArchiveDirIfEmpty(cache.m_databaseDirectory, repository->archiveBase);
    }
}

void AddRepositoryRun::Undo()
{
    TakeOut(m_cache, m_branchID, m_added, false);
    m_added.clear();
}

std::function<void()> AddRepositoryRun::TakeBackAfterReadBack() const
{
    return [cache = &m_cache, branchID = m_branchID, added = m_added]() { TakeOut(*cache, branchID, added, true); };
}
}  // namespace

uint8_t CRepositoryCache::AddSubRepository(const CKRString& parentPath, uint32_t branchID, const CKRString& name,
                                           const CKRString& user, const CKRString& comment, bool undelete,
                                           bool createParents, const CVKDateTime* date,
                                           CRepositoryCacheCommitSession* session)
{
    const CCacheOperationFrame frame(*this, AddSubRepository_cszErrorText, "CRepositoryCache::AddSubRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const CCacheOperationSession operation(*this, user, session);
        CRepositoryCacheLock& lock = operation.Lock();
        // The object files and the histories it writes (a repository
        // brought back, the new ones and their parents) go in one write.
        CRepositoryObjWriteScope writes(lock);
        AddRepositoryRun run(*this, branchID, user, comment, undelete, createParents, OperationDate(date),
                             operation.Get());
        const int status = [&]() -> int {
            if (const int refusal = frame.BeginBranchChange(lock, branchID))
                return refusal;
            if (!IsValidNewItemName(name))
                return cachestatus::kInvalidName;
            if (!lock.GetBranchWriteLock(branchID) || !lock.GetBranchWriteLock(kGlobalListID))
                return frame.LockRefused(lock);
            const int added = RunUndoingOnException([&]() { return run.Add(parentPath, name); },
                                                    [&]() {
                                                        if (operation.IsOwn()) {
                                                            operation.Get().AbortPendingChanges();
                                                            run.Undo();
                                                        }
                                                    });
            if (!operation.IsOwn() || !run.AddedAny())
                return added;
            if (added != cachestatus::kOK) {
                operation.Get().AbortPendingChanges();
                run.Undo();
                return added;
            }
            if (!operation.CommitIfOwn()) {
                run.Undo();
                return cachestatus::kDatabaseError;
            }
            return cachestatus::kOK;
        }();
        // Should the write fail (this one's, or that of an operation this
        // call runs in), the trees are read back from their files, which
        // do not name the new repositories: their directories go then,
        // unless the write is left for the next load to finish.
        if (operation.IsOwn() && run.AddedAny())
            CRepositoryObjWriteScope::TakeBackIfWriteFails(m_database, run.TakeBackAfterReadBack());
        if (writes.Finish())
            return status;
        return status != cachestatus::kOK ? status : cachestatus::kDatabaseError;
    }));
}

uint8_t CRepositoryCache::AddSubRepositoryDuringPromoteRebase(const CRepositoryObj& source, uint32_t targetBranch,
                                                              unsigned char passedOn, const CKRString& user,
                                                              const CKRString& comment, const CVKDateTime& date)
{
    const CCacheOperationFrame frame(*this, AddSubRepository_cszErrorText,
                                     "CRepositoryCache::AddSubRepositoryDuringPromoteRebase", kBranchStateRules);
    return static_cast<uint8_t>(frame.RunUnchecked([&]() -> int {
        CRepositoryObj* target = FindRepositoryObjByArchiveBaseName(source.m_archiveBaseName, targetBranch);
        const auto renamedLater = [&]() {
            return source.m_renameDate > target->m_renameDate && source.m_name.Compare(target->m_name) != 0;
        };
        if (target != nullptr && target->m_bMarkedForDeletion == 0) {
            if (target->m_pParent == nullptr || !renamedLater())
                return cachestatus::kOK;
            const uint8_t renamed =
                RenameRepository(target, source.m_name, false, user, comment, &date, false, nullptr, nullptr);
            UpdateCacheTimeStamp(targetBranch);
            return renamed;
        }
        if (source.m_pParent == nullptr)
            return cachestatus::kNotFound;
        if (const uint8_t above =
                AddSubRepositoryDuringPromoteRebase(*source.m_pParent, targetBranch, passedOn, user, comment, date))
            return above;

        if (target != nullptr) {
            // Brought back; no event is written.
            const CKRString oldComment(target->m_comment);
            const auto undo = [&]() {
                target->m_bMarkedForDeletion = 1;
                target->m_comment = oldComment;
                m_database.WriteRepositoryObj(*target, false, false);
            };
            return RunUndoingOnException(
                [&]() -> int {
                    target->m_bMarkedForDeletion = 0;
                    target->m_comment = EventComment(comment);
                    int status = cachestatus::kOK;
                    if (renamedLater()) {
                        status = RenameRepository(target, source.m_name, false, user, comment, &date, false, nullptr,
                                                  nullptr);
                    } else if (m_database.WriteRepositoryObj(*target, false, false)) {
                        UpdateCacheTimeStamp(targetBranch);
                    } else {
                        status = cachestatus::kDatabaseError;
                    }
                    if (status != cachestatus::kOK)
                        undo();
                    return status;
                },
                undo);
        }

        const CRepositoryObj& sourceParent = *source.m_pParent;
        CRepositoryObj* parent = FindRepositoryObj(FullPath(sourceParent), targetBranch);
        if (parent == nullptr)
            parent = FindRepositoryObjByArchiveBaseName(sourceParent.m_archiveBaseName, targetBranch);
        if (parent == nullptr)
            return cachestatus::kDatabaseError;
        std::unique_ptr<CRepositoryObj> created(
            NewRepositoryNode(source.m_name, source.m_archiveBaseName, targetBranch, *parent));
        created->m_comment = EventComment(comment);
        if (!parent->AddSubRepositoryObj(created.get(), false))
            return cachestatus::kDuplicateName;
        CRepositoryObj* repository = created.release();
        if (!m_database.WriteRepositoryObj(*repository, false, false)) {
            parent->RemoveSubRepositoryObj(source.m_name);
            return cachestatus::kDatabaseError;
        }
        if (!m_database.WriteRepositoryObj(*parent, false, false)) {
            m_database.RemoveRepositoryObj(*repository, false, nullptr);
            parent->RemoveSubRepositoryObj(source.m_name);
            return cachestatus::kDatabaseError;
        }
        CSCMEventAddedToRepository event;
        event.m_author = user;
        event.m_date = date;
        event.m_comment = EventComment(comment);
        m_database.WriteSCMEventInfo(*repository, event);
        UpdateCacheTimeStamp(targetBranch);
        return cachestatus::kOK;
    }));
}

// Removing and destroying files and repositories. A removed item stays in
// its tree, flagged, and can be brought back (RepositoryCacheUndelete.cpp);
// a destroyed one loses its record and its history, and its archive file
// goes too when no other branch's stored objects in the same archive
// directory name it. A share link is never merely flagged: it leaves its
// repository and its base's share list. Everything is queued in a commit
// session; archive deletions happen in the session's deletion archive
// session, after the objects were written.
//
// Choices made here:
// - Removing everything below a repository first checks every share link
//   of the subtree: a link whose base is missing in the branch gives 12
//   and nothing is changed, as for the removal of a single link.
// - The destroy log line names the full path of the destroyed item.
// - A label that no archived file carries once a destroy deleted the last
//   ones leaves the mainline's label list, so that no label stays listed
//   that nothing holds.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheShareRecords.h"

#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMEvent.h"
#include "SCMOptions.h"
#include "SCMVersionInfo.h"

#include <memory>
#include <vector>

using namespace cacheitems;
using namespace sharerecords;

namespace
{
inline constexpr char DeleteFileOrSubRepositoryFromRepository_cszErrorText[] =
    "Unable to delete file or directory from repository because ";
// These codes leave the operation through a cast to uint8_t, so a new one must stay at or below
// 255 and differ from the cachestatus values returned beside them.
constexpr int kStatusRepositoryNotEmpty = 69;
constexpr int kStatusCheckedOut = 70;
constexpr int kStatusBranchRoot = 87;
constexpr int kStatusMainlineRoot = 88;

bool IsLink(const CRepositoryFile& file)
{
    return (file.m_nFlags & CRepositoryFile::kShare) != 0;
}

// The flag holds only while the share stands: CDeleteRun::File and MarkBelow clear it after
// breaking the share, and from then on handle the file as an ordinary one.
bool IsBase(const CRepositoryFile& file)
{
    return (file.m_nFlags & CRepositoryFile::kShareBase) != 0;
}

void DeleteCheckouts(CRepositoryFile& file)
{
    // The list is fetched anew on each pass because a removal changes it, and the first entry is
    // taken each time. With three checkouts the count goes 3, 2, 1, 0 and the loop ends.
    for (const CSCMCheckoutInfoList* list = file.GetCheckoutList(); list != nullptr && list->GetCount() > 0;
         list = file.GetCheckoutList()) {
        // The name is copied, not referenced, since the entry it comes from goes away in the
        // removal. A removal that fails ends the loop, which would otherwise meet the same first
        // entry forever.
        const CKRString user = list->FetchSCMCheckoutInfoAt(1)->m_userName;
        if (!file.RemoveCheckoutInfo(user))
            break;
    }
}

// Appends the removal marker of file (the next local version, no content
// of its own) dated date; the current version stays the last real one.
CKRString AppendRemovalMarker(CRepositoryFile& file, const CVKDateTime& date, bool rebase)
{
    CKRString marker;
    file.m_versions.GetNextLocalVersionValue(marker);
    // Both calls add the same empty entry under the same number and date; rebase only selects
    // which kind of version entry is recorded.
    if (rebase)
        file.m_versions.AddNonInheritedVersionInfoForRebaseNoAltVers(marker, CKRString(), 0, date, 1);
    else
        file.m_versions.AddNonInheritedSimpleVersionInfo(marker, CKRString(), 0, date, 1);
    // Callers put this number into the deletion event, so that the event and the version entry
    // name the same version.
    return marker;
}

// True when a share link somewhere below repository has no base in its
// branch.
bool HasLinkWithoutBase(CRepositoryCache& cache, const CRepositoryObj& repository, unsigned int depth = 0)
{
    // The starting repository is depth 0. Anything deeper than kMaxTreeDepth counts as having no
    // such link, the same bound at which MarkBelow stops.
    if (depth > CRepositoryObj::kMaxTreeDepth)
        return false;
    for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
        // Flagged files, and flagged subrepositories further down, are passed over because
        // MarkBelow does not touch them either, so their links cannot get in the way.
        if (file != nullptr && file->m_bMarkedForDeletion == 0 && IsLink(*file) &&
            cache.FindSharedFileBaseObjInCache(*file) == nullptr)
            return true;
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub != nullptr && sub->m_bMarkedForDeletion == 0 && HasLinkWithoutBase(cache, *sub, depth + 1))
            return true;
    }
    return false;
}
}  // namespace

// One removal or destruction of DeleteFileOrSubRepositoryFromRepository.
class CDeleteRun
{
public:
    // The user and comment are kept as references and must outlive the run. The date is taken once
    // here, so that the markers and events of one operation all carry the same time.
    CDeleteRun(CRepositoryCache& cache, CRepositoryCacheCommitSession& session, uint32_t branchID,
               const CKRString& user, const CKRString& comment, bool destroy, CSCMUserSession* userSession)
        : m_cache(cache), m_session(session), m_branchID(branchID), m_user(user), m_comment(comment),
          m_destroy(destroy), m_userSession(userSession)
    {
        m_now.SetWithCurrentDateTime();
    }

    // Returns a status code. recursiveDestroy changes nothing but the wording of the log line;
    // whether a repository with content may go at all is decided by the caller.
    int Repository(CRepositoryObj& repository, bool recursiveDestroy);
    int File(CRepositoryFile& file);

private:
    // Removing and destroying a link do the same work; only a destroy writes a log line.
    int Link(CRepositoryFile& link);
    // Queues the deletion of file's archive file when no other branch's
    // stored objects in its archive directory name it.
    void DeleteArchiveFileIfUnreferenced(const CRepositoryObj& repository, const CKRString& archiveName);
    // Notes the labels the archive file of archiveName in repository's
    // archive directory carries: they may leave the archive with it.
    void NoteLabels(const CRepositoryObj& repository, const CKRString& archiveName);
    // The same for every file at or below repository, depth levels down.
    void NoteLabelsBelow(const CRepositoryObj& repository, unsigned int depth);
    void QueueDestroyLine(const char* what, const CKRString& path);
    // Commits the session; after a commit that deleted archive files, the
    // labels no archived file carries any more leave the label list.
    int Commit();

    CRepositoryCache& m_cache;
    CRepositoryCacheCommitSession& m_session;
    uint32_t m_branchID;
    const CKRString& m_user;
    const CKRString& m_comment;
    bool m_destroy;
    CSCMUserSession* m_userSession;
    CVKDateTime m_now;
    // Candidates only: a label gets in even if other files carry it too, and Commit leaves it to
    // UnregisterLabelsNoFileCarries to sort those out.
    CKRStringList m_labels;  // carried by archive files this run may delete
};

void CDeleteRun::QueueDestroyLine(const char* what, const CKRString& path)
{
    // The text passed as what brings its own spaces on both sides. User u, what " destroyed the
    // file " and path p on branch b give "u destroyed the file p on branch b." An unknown branch
    // leaves the name empty.
    const CSCMBranch* branch = static_cast<const CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(m_branchID));
    CKRString line(m_user);
    line += what;
    line += path;
    line += " on branch ";
    if (branch != nullptr)
        line += branch->m_strName;
    line += ".";
    // The line waits in the session instead of being logged here, as the operation can still fail
    // at the commit.
    m_session.m_pendingLogLines.AddStringToList(line);
}

void CDeleteRun::DeleteArchiveFileIfUnreferenced(const CRepositoryObj& repository, const CKRString& archiveName)
{
    // The run's own branch is passed along to be left out of the search, because its stored
    // objects still name the file until the commit writes them.
    if (CRepositoryDatabase::IsArchiveFilenameReferencedInArchiveDirFiles(
            m_cache.m_databaseDirectory, repository.m_archiveBaseName, archiveName, m_branchID))
        return;
    // The labels must be read while the archive file still exists; after the commit there is
    // nothing left to read them from.
    NoteLabels(repository, archiveName);
    CKRString directory;
    repository.BuildArchivePathString(directory);
    CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, false, false);
    // This only enters the deletion in the session's archive session for deletes, so an aborted or
    // failed operation does not depend on bringing the file back.
    manager.permanentlyDeleteFile(directory, archiveName, m_session.GetPendingArchiveCommitSessionForDeletes());
}

void CDeleteRun::NoteLabels(const CRepositoryObj& repository, const CKRString& archiveName)
{
    CKRString directory;
    repository.BuildArchivePathString(directory);
    CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, false, false);
    // A null list means there is nothing to note. Empty labels are dropped, and a label already in
    // m_labels is not added twice, so two files carrying the same label leave one entry.
    if (const CKRStringList* carried = manager.getLabels(directory, archiveName))
        for (unsigned int i = 1; i <= carried->GetCount(); ++i)
            if (const CKRString* label = carried->GetStringAt(i); label != nullptr && !label->IsEmpty() &&
                                                                  !m_labels.IsStringInList(*label, true))
                m_labels.AddStringToList(*label);
}

void CDeleteRun::NoteLabelsBelow(const CRepositoryObj& repository, unsigned int depth)
{
    if (depth > CRepositoryObj::kMaxTreeDepth)
        return;
    for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
        // Flagged files are included here, unlike in HasLinkWithoutBase. Links are left out.
        if (file != nullptr && !IsLink(*file))
            NoteLabels(repository, file->GetArchiveName());
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            NoteLabelsBelow(*sub, depth + 1);
}

int CDeleteRun::Commit()
{
    // On a failed commit the label list stays as it is, since the archive files may still be
    // there.
    if (!m_session.CommitPendingChanges(m_userSession))
        return cachestatus::kDatabaseError;
    // This has to follow the commit: before it, the files about to go would still count as
    // carrying their labels. A plain removal of an unshared file notes no labels and skips this
    // step.
    if (m_labels.GetCount() > 0)
        m_cache.UnregisterLabelsNoFileCarries(m_labels);
    return cachestatus::kOK;
}

int CDeleteRun::Repository(CRepositoryObj& repository, bool recursiveDestroy)
{
    // A flagged repository cannot be removed a second time, but it can still be destroyed.
    if (repository.m_bMarkedForDeletion != 0 && !m_destroy)
        return cachestatus::kNotFound;
    // MarkAllDescendantsDeleted makes the same check, but only after this repository has been
    // flagged and queued below. Checking here first keeps a refusal free of changes.
    if (HasLinkWithoutBase(m_cache, repository))
        return cachestatus::kDatabaseError;
    // MarkBelow queues archive deletions without noting labels, so those of the whole subtree are
    // collected before it runs.
    if (m_destroy)
        NoteLabelsBelow(repository, 0);
    repository.m_bMarkedForDeletion = 1;
    m_session.AddPendingDBWrite(&repository);
    m_session.AddPendingSCMEvent(&repository, NewEvent<CSCMEventDeleted>(m_user, m_comment, m_now).release());
    // The events of the descendants go straight into the session's own array and are committed
    // together with the repository's event. The value of changed is not needed here.
    bool changed = false;
    const uint8_t marked = m_cache.MarkAllDescendantsDeleted(&repository, *m_session.GetPendingSCMEventArray(),
                                                             changed, m_now, m_user, m_comment, m_destroy,
                                                             m_userSession, false, &m_session);
    if (marked != cachestatus::kOK) {
        m_session.AbortPendingChanges();
        return marked;
    }
    // The destroyed repository cannot keep the record of its own destruction, so the event goes to
    // the parent under the repository's name.
    if (m_destroy && repository.m_pParent != nullptr) {
        CRepositoryObj& parent = *repository.m_pParent;
        m_session.AddPendingRemoveSCMEventsForDestroyedRepoOrFile(&parent, repository.m_name);
        auto event = NewEvent<CSCMEventRepoDestroyed>(m_user, m_comment, m_now);
        event->m_destroyedName = repository.m_name;
        m_session.AddPendingSCMEvent(&parent, event.release());
        m_session.AddPendingObjectDestruct(&repository);
        // The full path is built now, while the object still hangs in its tree.
        QueueDestroyLine(recursiveDestroy ? " recursively destroyed the repository " : " destroyed the repository ",
                         FullPath(repository));
    }
    return Commit();
}

int CDeleteRun::Link(CRepositoryFile& link)
{
    CRepositoryFile* base = m_cache.FindSharedFileBaseObjInCache(link);
    CRepositoryObj* repository = link.m_pParent;
    if (base == nullptr || repository == nullptr)
        return cachestatus::kDatabaseError;
    // The checkout test looks at the base, not at the link. It comes before any change, so a
    // refusal leaves the share list untouched.
    if (IsCheckedOut(*base))
        return kStatusCheckedOut;
    // Path and archive name are copied before DetachFile takes the link out of its repository,
    // because the share list, the archive check and the log line need them.
    const CKRString path = FilePath(link);
    const CKRString archiveName = link.GetArchiveName();
    RemoveSharePath(m_cache, *base, link, path, m_branchID);
    // Both ends of the share are written: the base lost a share path and the repository lost an
    // entry.
    m_session.AddPendingDBWrite(base);
    m_session.AddPendingDBWrite(repository);
    // The object is queued for destruction only when DetachFile reports that it took the link out.
    if (DetachFile(link))
        m_session.AddPendingObjectDestruct(&link);
    DeleteArchiveFileIfUnreferenced(*repository, archiveName);
    if (m_destroy)
        QueueDestroyLine(" destroyed the shared file ", path);
    return Commit();
}

int CDeleteRun::File(CRepositoryFile& file)
{
    if (IsLink(file))
        return Link(file);
    if (IsBase(file)) {
        // Tested before the share is broken, so that a checked-out base is refused with its links
        // intact.
        if (IsCheckedOut(file))
            return kStatusCheckedOut;
        int archiveCode = 0;
        // Any result but kAdded drops what was queued so far. On success the file loses its share
        // list and its flag and goes on below as an ordinary file.
        if (file.m_pParent == nullptr ||
            m_cache.BreakSharedFile(*file.m_pParent, m_branchID, file.m_name, m_user, m_comment, CSCMOptions(),
                                    archiveCode, &m_session, nullptr, nullptr) != addresult::kAdded) {
            m_session.AbortPendingChanges();
            return cachestatus::kDatabaseError;
        }
        ClearSharedList(file);
        file.m_nFlags &= ~CRepositoryFile::kShareBase;
    }
    if (!m_destroy) {
        if (file.m_bMarkedForDeletion != 0)
            return cachestatus::kNotFound;
        if (IsCheckedOut(file))
            return kStatusCheckedOut;
        // The flag, the marker version and the event belong together: the file stays in its list
        // with its history, and the event names the marker's version number.
        file.m_bMarkedForDeletion = 1;
        const CKRString marker = AppendRemovalMarker(file, m_now, false);
        m_session.AddPendingDBWrite(&file);
        m_session.AddPendingSCMEvent(&file, NewEvent<CSCMEventDeleted>(m_user, m_comment, m_now, marker).release());
        return Commit();
    }
    if (IsCheckedOut(file))
        return kStatusCheckedOut;
    // The parent is kept in a local because it is still needed for the events and the archive
    // path, and the file is detached further down.
    CRepositoryObj* parent = file.m_pParent;
    if (parent == nullptr)
        return cachestatus::kDatabaseError;
    const CKRString archiveName = file.GetArchiveName();
    const CKRString path = FilePath(file);
    // Earlier events of the file are looked up by archive name, while the new event carries the
    // file's own name.
    m_session.AddPendingRemoveSCMEventsForDestroyedRepoOrFile(parent, archiveName);
    auto event = NewEvent<CSCMEventFileDestroyed>(m_user, m_comment, m_now);
    event->m_destroyedName = file.m_name;
    m_session.AddPendingSCMEvent(parent, event.release());
    // The parent is written because its file list gets shorter.
    m_session.AddPendingDBWrite(parent);
    DeleteArchiveFileIfUnreferenced(*parent, archiveName);
    if (DetachFile(file))
        m_session.AddPendingObjectDestruct(&file);
    QueueDestroyLine(" destroyed the file ", path);
    return Commit();
}

// Looks the path up, refuses what may not go, then takes the branch write lock and hands the work
// to a CDeleteRun. The lookups and refusals change nothing in the tree; changes start only under
// the write lock.
uint8_t CRepositoryCache::DeleteFileOrSubRepositoryFromRepository(bool destroy, bool recursive, const CKRString& path,
                                                                  unsigned int branchID, const CKRString& user,
                                                                  const CKRString& comment,
                                                                  CSCMUserSession* userSession)
{
    const CCacheOperationFrame frame(*this, DeleteFileOrSubRepositoryFromRepository_cszErrorText,
                                     "CRepositoryCache::DeleteFileOrSubRepositoryFromRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const CCacheOperationSession operation(*this, user, nullptr);
        CRepositoryCacheLock& lock = operation.Lock();
        if (const int refusal = frame.BeginBranchChange(lock, branchID))
            return refusal;
        CRepositoryFile* file = FindRepositoryFile(path, branchID);
        // A file wins over a repository: the repository is searched for only when no file has this
        // path, so exactly one of the two pointers is set below.
        CRepositoryObj* repository = file == nullptr ? FindRepositoryObj(path, branchID) : nullptr;
        if (file == nullptr && repository == nullptr)
            return cachestatus::kNotFound;
        if (repository != nullptr) {
            // This applies to a destroy as well as to a removal. Flagged items do not count, so a
            // repository holding nothing but removed files passes without recursive.
            if (!recursive && (repository->GetNonDeletedRepositoryFileCount(false) > 0 ||
                               repository->GetNonDeletedSubRepositoryCount() > 0))
                return kStatusRepositoryNotEmpty;
            // A repository without a parent is the root of its tree and is refused even with
            // recursive set: 88 on branch 0, 87 on any other branch.
            if (repository->m_pParent == nullptr)
                return branchID == 0 ? kStatusMainlineRoot : kStatusBranchRoot;
        }
        if (!lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);
        CDeleteRun run(*this, operation.Get(), branchID, user, comment, destroy, userSession);
        // The second function covers exceptions only. Where a run returns an error after queueing
        // changes, it has to abort the session itself, as Repository does when the marking fails.
        const int status = RunUndoingOnException(
            [&]() { return repository != nullptr ? run.Repository(*repository, recursive) : run.File(*file); },
            [&]() { operation.Get().AbortPendingChanges(); });
        // Reached for every status the run returns, refusals included; only an exception passes it
        // by.
        UpdateCacheTimeStamp(branchID);
        return status;
    }));
}

// The marking of MarkAllDescendantsDeleted below its checks, depth levels
// down.
static uint8_t MarkBelow(CRepositoryCache& cache, CRepositoryObj* repository,
                         CRepositoryCachePendingSCMEventArray& events, bool& changed, const CVKDateTime& date,
                         const CKRString& user, const CKRString& comment, bool destroy, bool rebase,
                         CRepositoryCacheCommitSession* session, unsigned int depth)
{
    if (repository == nullptr || depth > CRepositoryObj::kMaxTreeDepth)
        return cachestatus::kOK;
    const uint32_t branchID = repository->m_nBranchID;
    uint8_t status = cachestatus::kOK;
    // Counting down matters because links are taken out of the list on the way: removing entry 3
    // of 3 leaves entries 1 and 2 in place. An empty list starts at 0 and ends the loop at once.
    for (unsigned int i = repository->m_files.GetCount(); i >= 1; --i) {
        CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        // Already flagged files have their marker and event from their own removal and get no
        // second one.
        if (file == nullptr || file->m_bMarkedForDeletion != 0)
            continue;
        // Checkouts are dropped here, whereas the removal of a single file is refused because of
        // them.
        DeleteCheckouts(*file);
        if (IsBase(*file)) {
            int archiveCode = 0;
            cache.BreakSharedFile(*repository, branchID, file->m_name, user, comment, CSCMOptions(), archiveCode, session,
                            nullptr, nullptr);
            ClearSharedList(*file);
            file->m_nFlags &= ~CRepositoryFile::kShareBase;
        }
        // A base whose flag was cleared just above also takes this way.
        if (!IsLink(*file)) {
            file->m_bMarkedForDeletion = 1;
            const CKRString marker = AppendRemovalMarker(*file, date, rebase);
            events.AddPendingSCMEvent(file, NewEvent<CSCMEventDeleted>(user, comment, date, marker).release());
            // Archive files go only in a destroy that has a commit session to queue the deletion
            // in; without a session the files are merely flagged.
            if (destroy && session != nullptr &&
                !CRepositoryDatabase::IsArchiveFilenameReferencedInArchiveDirFiles(
                    cache.m_databaseDirectory, repository->m_archiveBaseName, file->GetArchiveName(), branchID)) {
                CKRString directory;
                repository->BuildArchivePathString(directory);
                CSCMArchiveObjMgr manager(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false);
                manager.permanentlyDeleteFile(directory, file->GetArchiveName(),
                                              session->GetPendingArchiveCommitSessionForDeletes());
            }
            continue;
        }
        CRepositoryFile* base = cache.FindSharedFileBaseObjInCache(*file);
        if (base == nullptr)
            continue;
        // Taken before the base changes. It is used only without a session, where the change is
        // written at once; if that write fails, the link stays in the list, the status turns to an
        // error and the walk goes on.
        CFileRecordSnapshot snapshot(cache);
        snapshot.Take(base);
        // The link's path has to be built before the link leaves its repository.
        RemoveSharePath(cache, *base, *file, FilePath(*file), branchID);
        if (session != nullptr) {
            session->AddPendingDBWrite(base);
        } else if (!snapshot.WriteRepositories()) {
            status = cachestatus::kDatabaseError;
            continue;
        }
        // With a session the object is detached now and destroyed through the session; without
        // one, the entry is removed directly by its index.
        if (session != nullptr) {
            if (DetachFile(*file))
                session->AddPendingObjectDestruct(file);
        } else {
            repository->RemoveRepositoryFileAt(i);
        }
    }
    for (unsigned int i = repository->m_subRepositories.GetCount(); i >= 1; --i) {
        CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || sub->m_bMarkedForDeletion != 0)
            continue;
        // Set only when a subrepository gets newly flagged; files do not set it, and it is never
        // reset, so the caller must initialise it.
        changed = true;
        sub->m_bMarkedForDeletion = 1;
        if (session != nullptr)
            session->AddPendingDBWrite(sub);
        events.AddPendingSCMEvent(sub, NewEvent<CSCMEventDeleted>(user, comment, date).release());
        // An error further down does not stop the walk: the remaining subrepositories are still
        // marked, and the error is returned at the end.
        if (MarkBelow(cache, sub, events, changed, date, user, comment, destroy, rebase, session, depth + 1) !=
            cachestatus::kOK)
            status = cachestatus::kDatabaseError;
    }
    return status;
}

// Flags everything below repository but not repository itself, which is the caller's part. The
// session may be null; changes to share bases are then written directly, and events still go to
// the array passed in.
uint8_t CRepositoryCache::MarkAllDescendantsDeleted(CRepositoryObj* repository,
                                                    CRepositoryCachePendingSCMEventArray& events, bool& changed,
                                                    const CVKDateTime& date, const CKRString& user,
                                                    const CKRString& comment, bool destroy, CSCMUserSession*,
                                                    bool rebase, CRepositoryCacheCommitSession* session)
{
    // The whole subtree is checked before the first mark, so that a link without its base deep
    // down cannot leave the tree half marked.
    if (repository != nullptr && HasLinkWithoutBase(*this, *repository))
        return cachestatus::kDatabaseError;
    return MarkBelow(*this, repository, events, changed, date, user, comment, destroy, rebase, session, 0);
}

// The corrections of a new branch's tree before CreateBranch returns it:
// shares whose base did not come into the branch become ordinary files (or
// are dropped), and a branch made at a label or a date shows its files and
// repositories under the names they had then. They change the new tree in
// memory only; nothing of the new branch is written yet.
//
// Choices made here:
// - A base keeps the link paths that lead, in the new tree, to a link;
//   that link then takes the base's shared details.
// - The repository-rename correction reads the history only of
//   repositories made or renamed after the branch date (their rename date
//   says so); any other had its present name at that date.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheNewBranch.h"

#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMEvent.h"

#include <deque>
#include <functional>
#include <vector>

using namespace cacheitems;

namespace
{
// Every repository of the tree, breadth first from root (itself first).
std::vector<CRepositoryObj*> BreadthFirst(CRepositoryObj& root)
{
    // The list grows while it is walked, so the loop goes by index: push_back may move the
    // elements and would invalidate an iterator. A parent always stands before its own
    // sub-repositories.
    std::vector<CRepositoryObj*> all{&root};
    for (size_t next = 0; next < all.size(); ++next) {
        const CRepositoryObjList& subs = all[next]->m_subRepositories;
        // Positions in these lists run from 1 to GetCount(), and an entry may be null.
        for (unsigned int i = 1; i <= subs.GetCount(); ++i)
            if (CRepositoryObj* sub = subs.FetchRepositoryObjAt(i))
                all.push_back(sub);
    }
    return all;
}

// Deletes the pending events of file from events.
void DropPendingEvents(CRepositoryCachePendingSCMEventArray& events, const CRepositoryFile* file)
{
    // Going from the back keeps the positions still to be visited valid, since removing entry i
    // only moves the ones after it. An empty array gives i = 0 and the loop does not start.
    for (unsigned int i = events.GetCount(); i >= 1; --i) {
        CRepositoryCachePendingSCMEvent* entry = events.GetPendingSCMEventAt(i);
        if (entry != nullptr && entry->GetRepositoryFile() == file) {
            // The entry leaves the array before it is deleted, so the array never holds a pointer
            // to a deleted event.
            events.RemoveItemsAt(1, i);
            delete entry;
        }
    }
}

// Removes the first path again and again until the list is gone or has no first string. The list
// is fetched anew on each pass because a deletion may replace or release it.
void EmptySharedList(CRepositoryFile& file)
{
    while (const CKRStringList* list = file.GetSharedFileList()) {
        const CKRString* first = list->GetStringAt(1);
        if (first == nullptr)
            break;
        // A copy is needed because the string belongs to the list that the deletion changes.
        const CKRString path(*first);
        const unsigned int before = list->GetCount();
        file.DeleteFromSharedFileList(path);
        // If the same list still has the same length, the deletion had no effect, and going on
        // would loop forever. The pointer is compared first, so the old list is read only while
        // the file still holds it.
        if (file.GetSharedFileList() == list && list->GetCount() == before)
            break;
    }
}

// What the shared-file correction of one call works with.
struct ShareCorrection
{
    CRepositoryCache& cache;
    // Root of the new tree. Paths are looked up from here, even while Correct works on a
    // repository deeper down.
    CRepositoryObj& root;
    const CRepositoryObj& source;
    const CSCMBranch& parent;
    BranchPoint point;
    const CVKDateTime& now;
    const CKRString& user;
    const CKRString& comment;
    // Receives an event for each link that becomes an ordinary file, and loses the events of each
    // link that is dropped.
    CRepositoryCachePendingSCMEventArray& newEvents;
    CSCMArchiveObjMgr& manager;

    // Corrects the files of one repository, then goes down into the sub-repositories that are not
    // marked for deletion.
    void Correct(CRepositoryObj& repository)
    {
        // SettleLink may remove the file at position i, so the walk runs backward; a forward walk
        // would skip the file that moves into the gap.
        for (unsigned int i = repository.m_files.GetCount(); i >= 1; --i) {
            CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            if (file == nullptr)
                continue;
            // The base flag is tested first, so a file that carries both flags is treated as a
            // base. A link with no shared path is left as it is.
            if ((file->m_nFlags & CRepositoryFile::kShareBase) != 0)
                KeepLinksOfTheBranch(*file);
            else if ((file->m_nFlags & CRepositoryFile::kShare) != 0 && !FirstSharedPath(*file).IsEmpty())
                SettleLink(repository, i, *file);
        }
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
            CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
            if (sub != nullptr && sub->m_bMarkedForDeletion == 0)
                Correct(*sub);
        }
    }

private:
    void KeepLinksOfTheBranch(CRepositoryFile& base)
    {
        const CKRStringList* list = base.GetSharedFileList();
        const unsigned int count = list != nullptr ? list->GetCount() : 0;
        // Backward again, because paths are deleted on the way. The list is fetched anew and the
        // path copied, so neither depends on a list that a deletion has changed.
        for (unsigned int i = count; i >= 1; --i) {
            const CKRString path(*base.GetSharedFileList()->GetStringAt(i));
            CRepositoryFile* link = root.FindRepositoryFileUsingFullRepositoryName(path);
            if (link != nullptr && (link->m_nFlags & CRepositoryFile::kShare) != 0)
                link->UpdateSharedDataFromBaseFile(base);
            else
                base.DeleteFromSharedFileList(path);
        }
        // A base with no link left in the branch becomes an ordinary file. SettleLink tests this
        // same flag, so a base that has lost it no longer holds a link in place.
        const CKRStringList* left = base.GetSharedFileList();
        if (left == nullptr || left->GetCount() == 0)
            base.m_nFlags &= ~CRepositoryFile::kShareBase;
    }

    // Ends in one of three ways: the link stays because its base is a share base in the branch, it
    // is dropped because the source has no usable base or version, or it becomes an ordinary file
    // with a version taken from the base.
    void SettleLink(CRepositoryObj& repository, unsigned int index, CRepositoryFile& link)
    {
        // Held by value, since EmptySharedList later removes the path from the link.
        const CKRString basePath = FirstSharedPath(link);
        const CRepositoryFile* inBranch = root.FindRepositoryFileUsingFullRepositoryName(basePath);
        if (inBranch != nullptr && (inBranch->m_nFlags & CRepositoryFile::kShareBase) != 0)
            return;
        // The search starts at the root of the source's tree, because the base may lie outside the
        // part being branched and its path is a full one.
        CRepositoryObj* sourceRoot = const_cast<CRepositoryObj&>(source).GetRoot();
        const CRepositoryFile* base = sourceRoot->FindRepositoryFileUsingFullRepositoryName(basePath);
        if (base == nullptr) {
            Drop(repository, index, link);
            return;
        }
        // The state is read while the file is still a link, before its flag and shared list are
        // cleared, and goes into the new version entry below.
        const unsigned int state = link.GetFileState(CKRString());
        link.m_nFlags &= ~CRepositoryFile::kShare;
        EmptySharedList(link);
        CKRString archivePath;
        base->BuildArchivePathString(archivePath);
        // The version is chosen from the base and its archive at the branch point. When none is
        // kept, the link has nothing to show at that point and is dropped.
        const InheritedVersion taken =
            ChooseInheritedVersion(*base, point, manager, archivePath, base->GetArchiveName(), true);
        if (!taken.kept) {
            Drop(repository, index, link);
            return;
        }
        // The link keeps its own current version number, now tied to the base's internal version
        // and the base's branch ID.
        link.m_versions.AddInheritedSimpleVersionInfo(link.m_currentVersion, taken.internalVersion, taken.crc, now,
                                                     base->GetBranchID(), state);
        if (taken.changed)
            TakeArchiveHeader(link, manager, archivePath, taken.internalVersion);
        // The event holds the link's version beside the base's local version at the branch point.
        // It is queued under the link's pointer, which is why Drop must clear such events.
        auto* event = new CSCMEventAddedFromBranch;
        event->m_date = now;
        event->m_version = link.m_currentVersion;
        event->m_comment = EventComment(comment);
        event->m_author = user;
        event->m_branchName = parent.m_strName;
        event->m_branchVersion = taken.localVersion;
        newEvents.AddPendingSCMEvent(&link, event);
    }

    void Drop(CRepositoryObj& repository, unsigned int index, CRepositoryFile& link)
    {
        // Pending events refer to the file by pointer, so they go before the file leaves the
        // repository. Callers must not use link afterward and return at once.
        DropPendingEvents(newEvents, &link);
        repository.RemoveRepositoryFileAt(index);
    }
};

// True when the repository got its present name (made or last renamed) no
// later than date: it had that name then, and its history need not be read.
bool NamedBefore(const CRepositoryObj& repository, const CVKDateTime& date)
{
    // A rename exactly at the date counts as before it. With no rename date the answer is false,
    // so the history is read.
    return repository.m_renameDate.IsDateTimeSet() && !(repository.m_renameDate > date);
}

// The file-rename correction shared by the label and the date forms: each
// renamed file of the new tree that examine accepts takes the name that
// nameAt finds for its source file.
void CorrectFileNames(CRepositoryObj& root, const CRepositoryObj& source,
                      const std::function<bool(const CRepositoryFile&)>& examine,
                      const std::function<bool(CRepositoryFile*, CKRString&, CVKDateTime&)>& nameAt)
{
    // Repositories and files are matched to the source by archive names and not by display names,
    // which may differ between the two trees.
    for (CRepositoryObj* repository : BreadthFirst(root)) {
        const CRepositoryObj* sourceRepository =
            source.FindConstRepositoryObjUsingArchiveBaseName(repository->m_archiveBaseName);
        for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i) {
            CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
            const CRepositoryFileExtendedInfo* info = file != nullptr ? file->GetExtendedInfo() : nullptr;
            if (info == nullptr || !info->m_renameDate.IsDateTimeSet() || !examine(*file) ||
                sourceRepository == nullptr)
                continue;
            CRepositoryFile* sourceFile =
                sourceRepository->m_files.FindRepositoryFileByArchiveName(file->GetArchiveName(), nullptr);
            CKRString name;
            CVKDateTime renamed;
            if (sourceFile == nullptr || !nameAt(sourceFile, name, renamed))
                continue;
            // The name and its rename date are replaced together, so that the date belongs to the
            // name now shown.
            file->m_name = name;
            file->UpdateExtendedInfo(file->GetArchiveName(), renamed);
            const CKRString first = FirstSharedPath(*file);
            if (!first.IsEmpty()) {
                bool isFirst = true;
                // Only the first path handed to the function changes: with the name old.c, a first
                // path dir/new.c becomes dir/old.c. The others are returned unchanged.
                ChangeSharedPaths(*file, [&](const CKRString& path) {
                    const bool change = isFirst;
                    isFirst = false;
                    return change ? ReplaceLastComponent(path, name) : path;
                });
            }
        }
        // Sorting waits until the loop is over, because the loop goes by position and a reordering
        // could make it skip or repeat a file.
        ResortFiles(*repository);
    }
}
}  // namespace

// Only repository and what lies below it are corrected, while root serves the path lookups. One
// archive manager serves the whole walk. Exceptions pass to the caller, unlike in the rename
// corrections below.
void CRepositoryCache::CreateBranchSharedFileCleanup(CRepositoryObj& root, CRepositoryObj& repository,
                                                     const CRepositoryObj& source, const CSCMBranch& parent,
                                                     const CSCMBranch&, const CVKDateTime& date,
                                                     const CKRString& label, unsigned int stateID,
                                                     const CVKDateTime& now, const CKRString& user,
                                                     const CKRString& comment, bool,
                                                     CRepositoryCachePendingSCMEventArray&,
                                                     CRepositoryCachePendingSCMEventArray& newEvents)
{
    CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, false, false);
    ShareCorrection correction{*this, root,    source,  parent,    BranchPoint{date, label, stateID},
                               now,   user,    comment, newEvents, manager};
    correction.Correct(repository);
}

void CRepositoryCache::CreateBranchRenameFileCleanup(CRepositoryObj* root, const CRepositoryObj* source,
                                                     const CKRString& label)
{
    if (label.IsEmpty() || root == nullptr || source == nullptr)
        return;
    // A failure ends the correction and is logged, but does not reach the caller. Names already
    // changed stay changed.
    try {
        CorrectFileNames(
            *root, *source, [](const CRepositoryFile&) { return true; },
            [&](CRepositoryFile* file, CKRString& name, CVKDateTime& renamed) {
                return GetFileNameAndDateTimeRenamed(file, label, name, renamed);
            });
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::CreateBranchRenameFileCleanup (label)", 0, nullptr, nullptr);
    }
}

void CRepositoryCache::CreateBranchRenameFileCleanup(CRepositoryObj* root, const CRepositoryObj* source,
                                                     const CVKDateTime& date)
{
    if (!date.IsDateTimeSet() || root == nullptr || source == nullptr)
        return;
    try {
        // Only files last renamed after the date are examined. For a branch date of 5 May, a file
        // renamed on 3 May already had its present name and is passed over.
        CorrectFileNames(
            *root, *source, [&](const CRepositoryFile& file) { return file.GetDateTimeLastRenamed() > date; },
            [&](CRepositoryFile* file, CKRString& name, CVKDateTime& renamed) {
                return GetFileNameAndDateTimeRenamed(file, date, name, renamed);
            });
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::CreateBranchRenameFileCleanup {date)", 0, nullptr, nullptr);
    }
}

void CRepositoryCache::CreateBranchRepoRenameCleanup(CRepositoryObj* root, const CRepositoryObj* source,
                                                     const CVKDateTime& date)
{
    if (!date.IsDateTimeSet() || root == nullptr || source == nullptr)
        return;
    try {
        // The pointers are collected before the first rename, so a change of order in a parent's
        // list cannot disturb the walk.
        const std::vector<CRepositoryObj*> all = BreadthFirst(*root);
        // Position 0 is the root itself, which keeps its name.
        for (size_t i = 1; i < all.size(); ++i) {
            const CRepositoryObj* sourceRepository =
                source->FindConstRepositoryObjUsingArchiveBaseName(all[i]->m_archiveBaseName);
            if (sourceRepository == nullptr || NamedBefore(*sourceRepository, date))
                continue;
            CKRString name;
            CVKDateTime renamed;
            if (GetRepoNameAndDateTimeRenamed(*sourceRepository, date, name, renamed))
                RenameRepository(all[i], name, false, CKRString(), CKRString(), &renamed, true, nullptr, nullptr);
        }
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::CreateBranchRepoRenameCleanup", 0, nullptr, nullptr);
    }
}

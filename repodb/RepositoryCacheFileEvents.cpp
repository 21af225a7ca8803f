// File histories assembled from the archive's revision headers (with the
// labels of inherited revisions) and the stored events of the file's
// repository; the event lists of the files of a repository changed in a
// date range; and what a file or repository was called at a date, a label
// or a workflow state.
#include "RepositoryCache.h"

#include "RepositoryCacheLock.h"

#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cstring>
#include <memory>

namespace
{
bool IsShare(const CRepositoryFile& file)
{
    return (file.m_nFlags & CRepositoryFile::kShare) != 0;
}

// A file that has been renamed keeps the date of its last rename.
bool HasBeenRenamed(const CRepositoryFile& file)
{
    const CRepositoryFileExtendedInfo* info = file.GetExtendedInfo();
    return info != nullptr && info->m_renameDate.IsDateTimeSet();
}

bool IsAdd(const CSCMEvent& event, bool fromBranchToo)
{
    return event.m_nEventType == SCMEventAddedToRepository ||
           (fromBranchToo && event.m_nEventType == SCMEventAddedFromBranch);
}

// Null for an event of another type and also for one whose class is not CSCMEventRenamed;
// NameAtPoint then treats either as an ordinary event.
const CSCMEventRenamed* AsRename(const CSCMEvent& event, SCMEventType type)
{
    return event.m_nEventType == type ? dynamic_cast<const CSCMEventRenamed*>(&event) : nullptr;
}

// The walk over a history for the name at some point: a rename that
// isPast gives the new name and its date; the first one that is not gives
// the old name when no name is known yet and ends the walk. Adds (and adds
// from a branch when asked) set the date renamed; stop(event) ends the walk
// at any other event.
template <class IsPast, class Stop>
bool NameAtPoint(const CSCMEventList& events, SCMEventType renameType, bool addFromBranch, IsPast&& isPast,
                 Stop&& stop, CKRString& name, CVKDateTime& renamed)
{
    // Positions start at 1. The events must stand in order of time, because the walk ends at the
    // first rename that is not past and looks at nothing behind it.
    for (unsigned int i = 1; i <= events.GetCount(); ++i) {
        const CSCMEvent* event = events.FetchSCMEventAt(i);
        if (event == nullptr)
            continue;
        if (const CSCMEventRenamed* rename = AsRename(*event, renameType)) {
            if (isPast(*rename)) {
                name = rename->m_newName;
                renamed = rename->m_date;
                continue;
            }
            // Take a file added as A, renamed to B on 1 March and to C on 1 May. Asked for 1
            // April, the first rename gives B and the second, finding a name, just ends the walk.
            // Asked for 1 February, the first rename is already too late, so its old name A is the
            // answer and the date stays that of the add.
            if (name.IsEmpty())
                name = rename->m_oldName;
            break;
        }
        // Asked before the add test, so an event that ends the walk leaves the date as it was,
        // even if it is an add.
        if (stop(*event))
            break;
        if (IsAdd(*event, addFromBranch))
            renamed = event->m_date;
    }
    // Without a rename in the list the result is false, although an add may already have set the
    // date; callers must go by the result.
    return !name.IsEmpty();
}

bool NameAtDate(const CSCMEventList& events, SCMEventType renameType, bool addFromBranch, const CVKDateTime& date,
                CKRString& name, CVKDateTime& renamed)
{
    return NameAtPoint(
        events, renameType, addFromBranch, [&date](const CSCMEventRenamed& rename) { return rename.m_date <= date; },
        [](const CSCMEvent&) { return false; }, name, renamed);
}

void StartEmpty(CKRString& name, CVKDateTime& renamed)
{
    // NameAtPoint reads an empty name as none known yet, so a text left in it by the caller would
    // pass for one found in the history.
    name.Empty();
    renamed.UnsetDateTime();
}
}  // namespace

// ---- event lists ----------------------------------------------------------------------------

CSCMEventList* CRepositoryCache::GetFileEventList(CRepositoryFile* file, bool inherited, bool own)
{
    // The unique_ptr frees the list if filling it throws; after the release the caller owns it.
    auto list = std::make_unique<CSCMEventList>();
    GetFileEventList(*list, file, inherited, own);
    return list.release();
}

void CRepositoryCache::GetFileEventList(CSCMEventList& list, CRepositoryFile* file, bool inherited, bool own)
{
    list.EmptyListAndDeleteContents();
    // For a share the events are those of another file: the first path of its shared list, looked
    // up in the share's own branch. If that lookup fails, the list stays empty.
    if (file != nullptr && IsShare(*file)) {
        const CKRStringList* shared = file->GetSharedFileList();
        const CKRString* basePath = shared != nullptr ? shared->GetStringAt(1) : nullptr;
        file = basePath != nullptr ? FindRepositoryFile(*basePath, file->GetBranchID()) : nullptr;
        if (file == nullptr)
            return;
    }
    CKRString archivePath;
    if (file != nullptr)
        file->BuildArchivePathString(archivePath);
    if (inherited)
        HandleArchiveMgrInheritedEvents(file, archivePath, list);
    if (own && file != nullptr) {
        // This way out skips the Sort below, so the order that NameAtPoint depends on must come
        // from ReadSCMEventListForFile.
        m_database.ReadSCMEventListForFile(*file, list);
        return;
    }
    list.Sort();
}

void CRepositoryCache::GetRepositorFileEventListsByDateRange(uint32_t branchID, const CKRString& path,
                                                             const CVKDateTime& from, const CVKDateTime& to,
                                                             CKRStringList& names, LList& lists, bool inherited,
                                                             bool own)
{
    const CKRString prefix("Unable to get file info from repository because ");
    try {
        CRepositoryCacheLock lock(this);
        if (!m_bInitialized) {
            LogMessage(2, prefix, CKRString("CRepositoryCache is not initialized."), 0);
            return;
        }
        // The lock is held until the end of the try block, so it covers repository and the file
        // pointers through the whole loop.
        if (!lock.GetBranchReadLock(branchID)) {
            LogMessage(2, prefix, CKRString("Server busy. Unable to obtain a repository cache read lock."), 0);
            return;
        }
        CRepositoryObj* repository = FindRepositoryObj(path, branchID);
        if (repository == nullptr)
            return;
        names.AdjustAllocation(repository->m_files.GetCount());
        CKRString archivePath;
        repository->BuildArchivePathString(archivePath);
        for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i) {
            CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
            const CSCMVersionInfo* last =
                file != nullptr ? file->m_versions.FetchSCMVersionInfoAt(file->m_versions.GetCount()) : nullptr;
            // Only the last version counts, and the range leaves out from but takes in to. For 1
            // May to 31 May, a last version dated exactly 1 May is skipped and one dated exactly
            // 31 May is taken. A file changed on 20 May and again on 2 June is skipped as well.
            if (last == nullptr || !(last->m_date > from) || last->m_date > to)
                continue;
            auto events = std::make_unique<CSCMEventList>();
            if (inherited)
                HandleArchiveMgrInheritedEvents(file, archivePath, *events);
            if (own)
                m_database.ReadSCMEventListForFile(*file, *events);
            CSCMEventList* pointer = events.get();
            // If the insertion fails, events still owns the list and frees it, and no name is
            // added. That keeps names and lists in step, entry for entry.
            if (lists.InsertItemsAt(1, LArray::kLastIndex, &pointer) == 0)
                continue;
            events.release();
            names.AddStringToList(file->m_name);
        }
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::GetRepositorFileEventListsByDateRange", 0, nullptr, nullptr);
    }
}

// ---- names at a point in history ----------------------------------------------------------------

bool CRepositoryCache::GetRepoNameAndDateTimeRenamed(const CRepositoryObj& repository, const CVKDateTime& date,
                                                     CKRString& name, CVKDateTime& renamed)
{
    StartEmpty(name, renamed);
    if (!date.IsDateTimeSet())
        return false;
    CSCMEventList events;
    if (!m_database.ReadSCMEventListForRepo(repository, events, 0))
        return false;
    return NameAtDate(events, SCMEventRepoRenamed, false, date, name, renamed);
}

bool CRepositoryCache::GetFileNameAndDateTimeRenamed(CRepositoryFile* file, const CVKDateTime& date,
                                                     CKRString& name, CVKDateTime& renamed)
{
    StartEmpty(name, renamed);
    // A file without a rename date gets false and an empty name before any of its events are read.
    if (file == nullptr || !HasBeenRenamed(*file) || !date.IsDateTimeSet())
        return false;
    CSCMEventList events;
    GetFileEventList(events, file, true, true);
    return NameAtDate(events, SCMEventFileRenamed, true, date, name, renamed);
}

bool CRepositoryCache::GetFileNameAndDateTimeRenamed(CRepositoryFile* file, const CKRString& label,
                                                     CKRString& name, CVKDateTime& renamed)
{
    StartEmpty(name, renamed);
    if (file == nullptr || !HasBeenRenamed(*file) || label.IsEmpty())
        return false;
    CSCMEventList events;
    GetFileEventList(events, file, true, true);
    // Both lambdas share this flag: until the label is met each rename counts as past, afterwards
    // none does. With A renamed to B, then the label, then B renamed to C, the walk stops at the
    // label with B. With the label ahead of the first rename no name is known yet, so the walk
    // goes on to that rename and takes its old name A.
    bool labelReached = false;
    return NameAtPoint(
        events, SCMEventFileRenamed, true, [&labelReached](const CSCMEventRenamed&) { return !labelReached; },
        [&](const CSCMEvent& event) {
            // A label given with a check-in sits on that check-in's event.
            if (event.m_nEventType <= 0 || event.m_label.Compare(label, true) != 0)
                return false;
            labelReached = true;
            return !name.IsEmpty();
        },
        name, renamed);
}

bool CRepositoryCache::GetFileNameAndDateTimeRenamed(CRepositoryFile* file, uint32_t stateID, CKRString& name,
                                                     CVKDateTime& renamed)
{
    StartEmpty(name, renamed);
    CKRString stateVersion;
    // The version lookup stands last because it fills stateVersion, which the comparison below
    // needs.
    if (file == nullptr || !HasBeenRenamed(*file) || stateID == 0xFFFFFFFF ||
        !file->m_versions.GetLatestLocalVersionForStateID(stateID, stateVersion))
        return false;
    CSCMEventList events;
    GetFileEventList(events, file, true, true);
    // The version texts compare as texts ("10" before "9").
    return NameAtPoint(
        events, SCMEventFileRenamed, true,
        [&stateVersion](const CSCMEventRenamed& rename) {
            return std::strcmp(rename.m_version.GetSafeStringPtr(), stateVersion.GetSafeStringPtr()) <= 0;
        },
        [](const CSCMEvent&) { return false; }, name, renamed);
}

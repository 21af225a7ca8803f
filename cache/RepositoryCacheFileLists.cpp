// The file lists of the repository cache: the entries below a repository
// path in a branch, as a client shows them (filtered, at a label, date or
// state, checked-out only, with per-path visibility), and the server's own
// unfiltered listing.
//
// Choices made here:
// - Entries carry the repository's own path, as the tree entries do (the
//   path asked for may lead with '/' or differ in case).
// - The long walk may give its read lock up for a second; a repository it
//   comes back to after walking a sub-repository is found again by its
//   path whenever a pause happened meanwhile (its pointer may be stale).
// - A share shown at a label reads the label from its base file's archive
//   (the share's own repository holds only a link), as its versions come
//   from the base file's list.
// - The short form appends while it walks and sorts once at the end (a
//   sort after every repository made a large listing quadratic); tree
//   entries are unique by path and name, so no duplicate can arise.
#include "RepositoryCacheFileLists.h"
#include "RepositoryCacheFrame.h"

#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCheckoutInfo.h"
#include "SCMEventList.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"
#include "VKDateTime.h"
#include "VKWildcardExp.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace filelists
{
// With leading set, "/a/b/" becomes "a/b"; without it the result is "/a/b", because only the right
// end is trimmed.
CKRString TrimSeparators(const CKRString& path, bool leading)
{
    CKRString trimmed(path);
    if (leading)
        trimmed.TrimLeftAscii("/\\");
    trimmed.TrimRightAscii("/\\");
    return trimmed;
}

CKRString JoinPath(const CKRString& parent, const CKRString& name)
{
    CKRString path(parent);
    path += '/';
    path += name;
    return path;
}

// The caller owns the returned entry until a list accepts it. A recursive listing marks the entry
// as such and leaves the sub-repository flag alone; otherwise the flag is cleared when security
// hides every sub-repository, so that the entry does not promise children the user cannot see.
CSCMFileListObj* NewRepositoryEntry(CRepositoryCache& cache, const CRepositoryObj& repository, const CKRString& path,
                                    uint32_t branchID, const CSCMNewSecurity& security, bool recursive)
{
    auto* entry = new CSCMFileListObj(&repository, path);
    if (recursive)
        entry->m_nFlags |= CSCMFileListObj::kRecursiveListing;
    else if (cache.RepoSecurityHidesAllSubRepos(repository, path, branchID, security))
        entry->m_nFlags &= ~CSCMFileListObj::kHasSubRepositories;
    return entry;
}

namespace
{
constexpr int kPauseAfterSeconds = 5;

bool IsPattern(const CKRString& name)
{
    return name.Find(CKRString("*")) >= 0 || name.Find(CKRString("?")) >= 0;
}

// One walk over a repository and, when recursive, the tree below it. Walk lists the files of one
// repository and then hands over to WalkSubRepositories, which calls Walk again for each child.
// The request and the list are held by reference and must outlive the walk. Cache pointers stay
// good only until PauseIfDue gives the locks up, so both methods take care to renew them.
class CFileListWalk
{
public:
    CFileListWalk(CRepositoryCache& cache, const CFileListRequest& request, CSCMFileList& list, uint32_t branchID,
                  const CSCMNewSecurity& security, CRepositoryCacheLock* pauseLock)
        : m_cache(cache), m_request(request), m_list(list), m_nBranchID(branchID), m_security(security),
          m_pPauseLock(pauseLock), m_manager(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false)
    {
        // The pattern is built once here because NameMatches runs for each file; without '*' or
        // '?' it stays empty and names are compared directly.
        if (IsPattern(*request.fileName))
            m_pattern.emplace(*request.fileName, true, true);
    }

    int Walk(const CRepositoryObj* repository, const CKRString& path);

private:
    bool HasView() const
    {
        // Label, date and state each ask for a version that may differ from the current one.
        // ViewVersion takes the first that is set, in this order.
        return !m_request.label->IsEmpty() || m_request.date->IsDateTimeSet() || m_request.stateID != 0;
    }
    // Repository entries wait for the first file entry.
    bool EntriesPending() const
    {
        // Must agree with the filtered test in GetSCMFileList. That method adds the top entry when
        // nothing is pending, and Walk adds it otherwise; if the two tests drift apart, the top
        // entry is missing or offered twice.
        return !m_request.fileName->IsEmpty() || (m_request.checkedOutOnly && !m_request.keepRepositoryEntries) ||
               HasView();
    }
    bool RemovedPasses(const CItemWithDBRecordId& item, bool isFile) const;
    bool NameMatches(const CKRString& name) const;
    CKRString CheckoutUser(const CRepositoryFile& file) const;
    // The file's entry, or null when the request drops it.
    std::unique_ptr<CSCMFileListObj> FileEntry(const CRepositoryFile& file, const CKRString& path,
                                               const CKRString& archiveDirectory);
    // The version record shown for the view asked for; false: not listed.
    bool ViewVersion(const CRepositoryFile& file, const CKRString& archiveDirectory,
                     const CSCMVersionInfo*& version);
    // The share's base file (the file itself when it is no share).
    const CRepositoryFile* VersionSource(const CRepositoryFile& file);
    void Append(CSCMFileListObj* entry)
    {
        // The list owns the entry only when it accepts it; a refused entry is freed here, so
        // callers must not touch the pointer afterwards.
        if (!m_list.AddSCMFileListObjToList(entry, false, false))
            delete entry;
    }
    CSCMFileListObj* RepositoryEntry(const CRepositoryObj& repository, const CKRString& path);
    bool LabeledRepository(const CRepositoryObj& repository);
    // After every 5 seconds held: gives the locks up, takes the branch read
    // lock again and finds sub (at subPath) and its parent again. 0, or the
    // status that ends the walk.
    int PauseIfDue(const CKRString& subPath, const CRepositoryObj*& repository);
    int WalkSubRepositories(const CRepositoryObj*& repository, const CKRString& path);

    CRepositoryCache& m_cache;
    const CFileListRequest& m_request;
    CSCMFileList& m_list;
    uint32_t m_nBranchID;
    const CSCMNewSecurity& m_security;
    CRepositoryCacheLock* m_pPauseLock;  // null: the walk never lets go
    CSCMArchiveObjMgr m_manager;         // reads labels, without compression
    std::optional<CVKWildcardExp> m_pattern;  // a file name with '*' or '?'
    // Never reset during a walk. A caller compares the value before and after a nested Walk to
    // learn whether the locks were given up somewhere below.
    unsigned int m_nPauses = 0;          // pauses so far
};

bool CFileListWalk::RemovedPasses(const CItemWithDBRecordId& item, bool isFile) const
{
    // Removed items show up in a historical view only when a label or date is given as well; the
    // flag alone, or with a state, changes nothing.
    const bool historical = m_request.historicalRemoved && (!m_request.label->IsEmpty() || m_request.date->IsDateTimeSet());
    if (isFile && m_request.removedItemsToo)
        return true;
    // Applies to files only. Under removedFilesOnly a live file is dropped, while repositories
    // still go by the last rule, so live ones are walked to reach the removed files in them.
    if (isFile && m_request.removedFilesOnly)
        return item.m_bMarkedForDeletion != 0;
    if (!isFile && m_request.removedItemsToo)
        return true;
    return item.m_bMarkedForDeletion == 0 || historical;
}

bool CFileListWalk::NameMatches(const CKRString& name) const
{
    if (m_request.fileName->IsEmpty())
        return true;
    if (m_pattern)
        return m_pattern->IsMatch(name);
    // The second argument asks for case to be ignored, hence the negated setting.
    return name.Compare(*m_request.fileName, !m_cache.m_bCaseSensitiveNames) == 0;
}

// Picks the one user name whose checkout the entry is to show. An empty user list gives an empty
// name, which also turns off the checked-out filter in FileEntry.
CKRString CFileListWalk::CheckoutUser(const CRepositoryFile& file) const
{
    const CKRStringList& users = *m_request.users;
    const CSCMCheckoutInfoList* checkouts = file.GetCheckoutList();
    const auto hasCheckout = [checkouts](const CKRString& name) {
        return checkouts != nullptr && checkouts->FindSCMCheckoutInfoFor(name) != nullptr;
    };
    if (users.GetCount() == 0)
        return CKRString();
    const CKRString& first = *users.GetStringAt(1);
    // A lone "*" means any user, but a fallback user's own checkout is preferred. With fallback
    // users u1 and u2 and a file checked out by u2 only, the result is u2; if neither holds it,
    // "*" is returned.
    if (users.GetCount() == 1 && first.Compare("*") == 0) {
        for (unsigned int i = 1; i <= m_request.fallbackUsers->GetCount(); ++i)
            if (hasCheckout(*m_request.fallbackUsers->GetStringAt(i)))
                return *m_request.fallbackUsers->GetStringAt(i);
        return first;
    }
    // Among several users the first in list order with a checkout wins. For u1, u2, u3 and
    // checkouts by u2 and u3 this gives u2; with no checkout at all the first name is returned,
    // and FileEntry can then drop the file.
    if (users.GetCount() > 1)
        for (unsigned int i = 1; i <= users.GetCount(); ++i)
            if (hasCheckout(*users.GetStringAt(i)))
                return *users.GetStringAt(i);
    return first;
}

const CRepositoryFile* CFileListWalk::VersionSource(const CRepositoryFile& file)
{
    if ((file.m_nFlags & CRepositoryFile::kShare) == 0)
        return &file;
    const CRepositoryFile* base = m_cache.FindSharedFileBaseObjInCache(file);
    // A share whose base cannot be found falls back to its own record, so the result is never null
    // and callers may dereference it at once.
    return base != nullptr ? base : &file;
}

bool CFileListWalk::ViewVersion(const CRepositoryFile& file, const CKRString& archiveDirectory,
                                const CSCMVersionInfo*& version)
{
    // Stays null when no view is asked for; together with the result true this means that the file
    // is listed as it stands now.
    version = nullptr;
    if (!m_request.label->IsEmpty()) {
        const CRepositoryFile* source = VersionSource(file);
        CKRString directory(archiveDirectory);
        // The directory passed in belongs to the share's repository, so it is rebuilt for the
        // base. Without this the label would be looked up in the wrong archive.
        if (source != &file && !source->BuildArchivePathString(directory))
            return false;
        CKRString internal;
        // The archive yields an internal version, which must still be present in the record's
        // version list. A file without the label, or whose labelled version has no record, is left
        // out of the listing.
        if (m_manager.getLabeledVersion(directory, source->GetArchiveName(), *m_request.label, internal) != 0 ||
            internal.IsEmpty())
            return false;
        version = source->m_versions.FetchSCMVersionInfoForInternalVersion(internal);
        return version != nullptr;
    }
    if (m_request.date->IsDateTimeSet()) {
        version = VersionSource(file)->m_versions.FindVersionInfoForTimestamp(*m_request.date);
        // A record without an internal version does not count as a version to show, so the file is
        // dropped for that date.
        return version != nullptr && !version->m_internalVersion.IsEmpty();
    }
    if (m_request.stateID != 0) {
        const CRepositoryFile* source = &file;
        // Unlike the label and date views, this one finds the base through the first shared path
        // in the walk's branch and has no fallback: a share whose base is missing is not listed.
        if ((file.m_nFlags & CRepositoryFile::kShare) != 0) {
            const CKRStringList* shared = file.GetSharedFileList();
            const CKRString* first = shared != nullptr ? shared->GetStringAt(1) : nullptr;
            source = first != nullptr ? m_cache.FindRepositoryFile(*first, m_nBranchID) : nullptr;
            if (source == nullptr)
                return false;
        }
        version = source->m_versions.FindLatestVersionInfoForStateID(m_request.stateID);
        return version != nullptr;
    }
    return true;
}

std::unique_ptr<CSCMFileListObj> CFileListWalk::FileEntry(const CRepositoryFile& file, const CKRString& path,
                                                          const CKRString& archiveDirectory)
{
    const CKRString user = CheckoutUser(file);
    auto entry = std::make_unique<CSCMFileListObj>(&file, path, user);
    if (m_request.checkedOutOnly && !user.IsEmpty()) {
        // Runs on the finished entry, since its constructor works out the checkout user. For "*"
        // any checkout will do; otherwise the entry must name the chosen user, compared without
        // regard to case.
        const bool kept = !entry->m_strCheckoutUser.IsEmpty() &&
                          (user.Compare("*") == 0 || entry->m_strCheckoutUser.Compare(user, true) == 0);
        if (!kept)
            return nullptr;
    }
    const CSCMVersionInfo* version = nullptr;
    if (!ViewVersion(file, archiveDirectory, version))
        return nullptr;
    // Only a version other than the current one overwrites the entry. With a current version of
    // "7" and a label on version 5, the entry shows "5" with that version's CRC and state, and a
    // size of 0 because none is taken from the version record. With the label on version 7 the
    // entry stays as built.
    if (version != nullptr && version->m_nLocalVersion != std::atoi(file.m_currentVersion.GetSafeStringPtr())) {
        entry->m_strCurrentVersion = CKRString::fromInt(version->m_nLocalVersion);
        entry->m_nSize = 0;
        entry->m_nVersionCRC = version->m_nContentCRC;
        entry->m_nState = version->m_nStateID;
    }
    return entry;
}

CSCMFileListObj* CFileListWalk::RepositoryEntry(const CRepositoryObj& repository, const CKRString& path)
{
    return NewRepositoryEntry(m_cache, repository, path, m_nBranchID, m_security, m_request.recursive);
}

bool CFileListWalk::LabeledRepository(const CRepositoryObj& repository)
{
    // Uses the events already held by the repository when there are any. Otherwise they are read
    // into a local list, so the cache is left unchanged; a failed read counts as not labelled.
    if (const CSCMEventList* cached = repository.GetEventList())
        return cached->FindEventByLabelText(SCMEventLabeled, *m_request.label, false);
    CSCMEventList events;
    return m_cache.m_database.ReadSCMEventListForRepo(repository, events, 0) &&
           events.FindEventByLabelText(SCMEventLabeled, *m_request.label, false);
}

// Lists the files first and descends afterwards. No pause can happen in the file loop, so its file
// pointers hold; only WalkSubRepositories may let the locks go. The path must be the repository's
// own, as it is used to find the repository again after a pause.
int CFileListWalk::Walk(const CRepositoryObj* repository, const CKRString& path)
{
    if (repository == nullptr)
        return cachestatus::kOK;
    bool pending = EntriesPending();
    // Adds the waiting repository entry at most once and always ahead of the file that released
    // it; further calls do nothing.
    const auto releasePending = [&]() {
        if (pending)
            Append(RepositoryEntry(*repository, path));
        pending = false;
    };
    CKRString archiveDirectory;
    // Needed for label lookups only, so the other views skip building it.
    if (!m_request.label->IsEmpty())
        repository->BuildArchivePathString(archiveDirectory);

    int status = cachestatus::kOK;
    for (unsigned int i = 1; status == cachestatus::kOK && i <= repository->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        if (file == nullptr || !RemovedPasses(*file, true))
            continue;
        // Files are not listed here; they only decide whether a waiting entry is released. The
        // first file that passes RemovedPasses releases it, and the next one ends the loop. When
        // nothing was waiting, the loop ends at the first such file.
        if (m_request.repositoriesOnly) {
            if (!pending)
                break;
            releasePending();
            continue;
        }
        if (!NameMatches(file->m_name)) {
            releasePending();
            continue;
        }
        // Built before the repository entry is released, so a repository whose files are all
        // dropped by the checkout filter or the view does not appear because of them.
        std::unique_ptr<CSCMFileListObj> entry = FileEntry(*file, path, archiveDirectory);
        if (!entry)
            continue;
        releasePending();
        Append(entry.release());
        // Tested after the entry has been added: with a limit of 1000 the 1001st entry ends the
        // walk with 202, and the entries gathered so far stay in the list.
        if (m_list.GetCount() > m_cache.m_nListEntryLimit)
            status = 202;
    }
    // A label can sit on the repository itself. Its entry is then due even though none of its
    // files released it.
    if (status == cachestatus::kOK && pending && !m_request.label->IsEmpty() && LabeledRepository(*repository))
        releasePending();
    if (status == cachestatus::kOK)
        status = WalkSubRepositories(repository, path);
    return status;
}

// Runs before each child is used, whether or not that child will be walked. A null lock, or one
// not held long enough, leaves everything as it was.
int CFileListWalk::PauseIfDue(const CKRString& subPath, const CRepositoryObj*& repository)
{
    if (m_pPauseLock == nullptr || !m_pPauseLock->ReleaseLocksIfHeldLongerThan(kPauseAfterSeconds))
        return cachestatus::kOK;
    ++m_nPauses;
    // Others may change the cache between release and this new lock, so cache pointers taken
    // earlier must not be used from here on.
    if (!m_pPauseLock->GetBranchReadLock(m_nBranchID))
        return LockRefusalStatus(*m_pPauseLock);
    // Looking up the child gives back both records at once, the parent through its link. If the
    // child has gone or has no parent by now, the walk cannot go on and ends with an error.
    const CRepositoryObj* sub = m_cache.FindRepositoryObj(subPath, m_nBranchID);
    if (sub == nullptr || sub->m_pParent == nullptr)
        return cachestatus::kDatabaseError;
    repository = sub->m_pParent;
    return cachestatus::kOK;
}

// Takes repository by reference because a pause here or deeper down can replace it; Walk's own
// pointer is renewed along with it.
int CFileListWalk::WalkSubRepositories(const CRepositoryObj*& repository, const CKRString& path)
{
    // When entries do not wait, the parent adds each child's entry here. When they do, the child's
    // own Walk adds it on release, so a child is not entered from both sides.
    const bool listEntries = !EntriesPending();
    unsigned int hidden = 0;
    int status = cachestatus::kOK;
    for (unsigned int i = 1; status == cachestatus::kOK && i <= repository->m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || !RemovedPasses(*sub, false))
            continue;
        // Built before the possible pause, while the child's name can still be read; PauseIfDue
        // needs this path to find the child again.
        const CKRString subPath = JoinPath(path, sub->m_name);
        if ((status = PauseIfDue(subPath, repository)) != cachestatus::kOK)
            break;
        // The earlier pointer may be stale after a pause, so the child is fetched again from the
        // renewed parent. Removing this line would leave a dangling pointer in use below.
        sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        // A refused child is skipped with its whole subtree. Only live ones are counted, to match
        // the count of non-deleted children that they are compared with at the end.
        if (!m_security.CanUserDo(subPath, m_nBranchID, kViewRepositoryList)) {
            if (sub->m_bMarkedForDeletion == 0)
                ++hidden;
            continue;
        }
        if (listEntries)
            Append(RepositoryEntry(*sub, subPath));
        if (!m_request.recursive)
            continue;
        // Taken after this level's own pause check, which has already renewed the pointer; only
        // pauses inside the nested walk matter here.
        const unsigned int pausesBefore = m_nPauses;
        status = Walk(sub, subPath);
        // The assignment within the condition is intended: the parent is looked up again only if
        // the child's walk paused. When it is gone, repository becomes null, but the error status
        // ends the loop and keeps the block below from using it.
        if (status == cachestatus::kOK && m_nPauses != pausesBefore &&
            (repository = m_cache.FindRepositoryObj(path, m_nBranchID)) == nullptr)
            status = cachestatus::kDatabaseError;
    }
    // With three live children and all three refused, the entry loses its sub-repository flag;
    // with two refused it keeps it. The entry may be absent from the list, hence the null check.
    if (status == cachestatus::kOK && hidden != 0 && hidden == repository->GetNonDeletedSubRepositoryCount()) {
        if (CSCMFileListObj* own = m_list.FindSCMFileListObj(path, repository->m_name, false))
            own->m_nFlags &= ~CSCMFileListObj::kHasSubRepositories;
    }
    return status;
}
}  // namespace

// Each call gets its own walker, so the pause count and the compiled pattern belong to a single
// listing. Pass null as pauseLock when the locks must be held throughout.
int WalkFileList(CRepositoryCache& cache, const CRepositoryObj* repository, const CKRString& path,
                 const CFileListRequest& request, CSCMFileList& list, uint32_t branchID,
                 const CSCMNewSecurity& security, CRepositoryCacheLock* pauseLock)
{
    return CFileListWalk(cache, request, list, branchID, security, pauseLock).Walk(repository, path);
}
}  // namespace filelists

using namespace filelists;

namespace
{
// Room for the entries a listing of repository is expected to make.
void ReserveEntries(CSCMFileList& list, unsigned int expected)
{
    try {
        // The allocation is in bytes, so it is turned into slots first. With 8-byte pointers, 800
        // bytes are 100 slots: 60 entries plus 50 expected ones need more room, 60 plus 40 do not.
        if (list.GetAllocatedSize() / sizeof(void*) < list.GetCount() + expected)
            list.AdjustAllocation(expected);
    } catch (int) {
        // The list grows as it goes instead.
    }
}
}  // namespace

uint8_t CRepositoryCache::GetSCMFileList(const CKRString& path, const CKRString& fileName, unsigned int branchID,
                                         bool recursive, const CKRStringList& users, bool checkedOutOnly,
                                         bool keepRepositoryEntries, bool repositoriesOnly, const CKRString& label,
                                         const CVKDateTime& date, unsigned int stateID, bool historicalRemoved,
                                         CSCMFileList& list, const CSCMNewSecurity& security,
                                         const CKRStringList& fallbackUsers, bool removedFilesOnly,
                                         bool removedItemsToo)
{
    const CCacheOperationFrame frame(*this, GetSCMFileList_cszErrorText, "CRepositoryCache::GetSCMFileList");
    // The result is narrowed to one byte, so a status returned from the lambda has to stay below
    // 256.
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        const CKRString trimmed = TrimSeparators(path, true);
        list.m_bCaseSensitive = m_bCaseSensitiveNames;
        CRepositoryObj* repository = FindRepositoryObj(trimmed, branchID);
        if (repository == nullptr)
            return cachestatus::kInvalidRepository;
        CKRString canonical;
        repository->BuildRepositoryPathString(canonical, false);
        const bool historical = historicalRemoved && (!label.IsEmpty() || date.IsDateTimeSet());
        // Asking for removed files only does not open a removed repository; that takes
        // removedItemsToo or a historical view.
        if (repository->m_bMarkedForDeletion != 0 && !removedItemsToo && !historical)
            return cachestatus::kInvalidRepository;
        // Compares only as many characters as the repository's own path has. With case-sensitive
        // names, "Main/Src" is refused for a repository stored as "main/src"; otherwise it passes.
        if (trimmed.Left(static_cast<int>(canonical.GetLength())).Compare(canonical, !m_bCaseSensitiveNames) != 0)
            return cachestatus::kInvalidRepository;
        const bool filtered = !fileName.IsEmpty() || !label.IsEmpty() || date.IsDateTimeSet() || stateID != 0 ||
                              (checkedOutOnly && !keepRepositoryEntries);
        // Without a filter the top entry is added here, because the walk itself adds entries only
        // for children in that case.
        if (!filtered) {
            CSCMFileListObj* top = NewRepositoryEntry(*this, *repository, canonical, branchID, security, recursive);
            if (!list.AddSCMFileListObjToList(top, false, false))
                delete top;
        }
        // A label makes the listing filtered, so this call has added nothing to the list when it
        // returns 78.
        if (!label.IsEmpty() && !FindSCMLabelPrivate(label))
            return 78;
        unsigned int files = 0, removedFiles = 0, subRepositories = 0, removedSubRepositories = 0;
        repository->GetSummaryCounts(recursive, files, removedFiles, subRepositories, removedSubRepositories, true);
        // A flat listing shows direct children only, so their plain count replaces the summary's
        // figure.
        if (!recursive)
            subRepositories = repository->m_subRepositories.GetCount();
        // An estimate that merely saves regrowth. A recursive listing of repositories only, with
        // 40 sub-repositories and 500 files, reserves 42 slots, as the files add no entries.
        ReserveEntries(list, subRepositories + (repositoriesOnly && recursive ? 0 : files) + 2);

        // The values go by position and several neighbours are flags, so a swapped pair would
        // still compile. The pointers refer to this call's parameters, which outlive the walk.
        const CFileListRequest request{&fileName, recursive,         &users,    checkedOutOnly,
                                       keepRepositoryEntries, repositoriesOnly, &label,   &date,
                                       stateID,   historicalRemoved, &fallbackUsers, removedFilesOnly,
                                       removedItemsToo};
        int status = WalkFileList(*this, repository, canonical, request, list, branchID, security, &lock);
        // An empty outcome is an error only when a file name was asked for; other filters may
        // match nothing and still succeed.
        if (status == cachestatus::kOK && !fileName.IsEmpty() && list.GetFileCount() == 0)
            status = checkedOutOnly ? 53 : cachestatus::kNotFound;
        return status;
    }));
}

// For a caller that already holds the branch lock. The walk may release and retake that lock, so
// the caller must look up its own cache pointers again afterwards. No top entry is added here when
// the request is unfiltered.
uint8_t CRepositoryCache::AddRepositoryObjToSCMFileList(
    const CRepositoryObj* repository, const CKRString& path, const CKRString& fileName, bool recursive,
    const CKRStringList& users, bool checkedOutOnly, bool keepRepositoryEntries, bool repositoriesOnly,
    const CKRString& label, const CVKDateTime& date, unsigned int stateID, bool historicalRemoved, CSCMFileList& list,
    unsigned int branchID, const CSCMNewSecurity& security, const CKRStringList& fallbackUsers, bool removedFilesOnly,
    bool removedItemsToo, CRepositoryCacheLock& lock)
{
    const CFileListRequest request{&fileName, recursive,         &users,    checkedOutOnly,
                                   keepRepositoryEntries, repositoriesOnly, &label,   &date,
                                   stateID,   historicalRemoved, &fallbackUsers, removedFilesOnly,
                                   removedItemsToo};
    return static_cast<uint8_t>(WalkFileList(*this, repository, path, request, list, branchID, security, &lock));
}

// The caller gets either a complete listing or an empty list: old contents go first, and a
// failure, 202 included, discards what was gathered. The lock is never handed to the walk, so it
// is held without a pause.
uint8_t CRepositoryCache::GetSCMFileList(CSCMFileList& list, const CKRString& path, unsigned int branchID,
                                         bool recursive, bool repositories, bool files, bool topEntry)
{
    const CCacheOperationFrame frame(*this, GetSCMFileList_cszErrorText, "CRepositoryCache::GetSCMFileList");
    list.EmptyListAndDeleteContents();
    const int status = frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        list.m_bCaseSensitive = m_bCaseSensitiveNames;
        const CRepositoryObj* repository = FindRepositoryObj(TrimSeparators(path, false), branchID);
        if (repository == nullptr || repository->m_bMarkedForDeletion != 0)
            return cachestatus::kNotFound;
        CKRString canonical;
        repository->BuildRepositoryPathString(canonical, false);
        if (topEntry) {
            auto* top = new CSCMFileListObj(repository, canonical);
            if (!list.AddSCMFileListObjToList(top, true, true)) {
                delete top;
                return cachestatus::kGeneralError;
            }
        }
        // Rough guesses that avoid counting the tree beforehand.
        ReserveEntries(list, recursive ? 1000 : 100);
        return AddRepositoryObjToSCMFileList(list, *repository, canonical, branchID, recursive, repositories, files);
    });
    if (status != cachestatus::kOK)
        list.EmptyListAndDeleteContents();
    return static_cast<uint8_t>(status);
}

namespace
{
// Adds a repository's files, then each child's entry followed at once by that child's subtree when
// recursive. Removed items are left out, and a removed repository hides all that lies below it.
int AppendUnfiltered(const CRepositoryCache& cache, CSCMFileList& list, const CRepositoryObj& repository,
                     const CKRString& path, bool recursive, bool repositories, bool files)
{
    // With neither kind wanted nothing could be added, so the tree is not walked for nothing.
    if (!files && !repositories)
        return cachestatus::kOK;
    // Tested on entry to each repository rather than for each entry, so a repository's files are
    // all appended before the next test.
    if (list.GetCount() > cache.m_nListEntryLimit)
        return 202;
    if (files) {
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
            const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            if (file == nullptr || file->m_bMarkedForDeletion != 0)
                continue;
            auto* entry = new CSCMFileListObj(file, path, CKRString());
            if (!list.AddSCMFileListObjToList(entry, false, false))
                delete entry;
        }
    }
    int status = cachestatus::kOK;
    for (unsigned int i = 1; status == cachestatus::kOK && i <= repository.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || sub->m_bMarkedForDeletion != 0)
            continue;
        const CKRString subPath = JoinPath(path, sub->m_name);
        if (repositories) {
            auto* entry = new CSCMFileListObj(sub, subPath);
            if (!list.AddSCMFileListObjToList(entry, false, false))
                delete entry;
        }
        // Descends even when repository entries are not wanted, since files further down may be. A
        // 202 from below ends the loops on all levels above.
        if (recursive)
            status = AppendUnfiltered(cache, list, *sub, subPath, true, repositories, files);
    }
    return status;
}
}  // namespace

uint8_t CRepositoryCache::AddRepositoryObjToSCMFileList(CSCMFileList& list, const CRepositoryObj& repository,
                                                        const CKRString& path, unsigned int /*branchID*/,
                                                        bool recursive, bool repositories, bool files) const
{
    // The status is kept until after the sort, so the list is in order even when the walk stopped
    // early.
    const int status = AppendUnfiltered(*this, list, repository, path, recursive, repositories, files);
    list.Sort();
    return static_cast<uint8_t>(status);
}

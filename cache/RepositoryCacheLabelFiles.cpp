// Labels: stamping a label on file versions in the archive storage (on the
// revision record of each version), recording a labeled event on every
// repository whose files are labelled, and registering the label in the
// cache's label list. Long passes give other threads room: after 10-second
// slices from the 50th file of a repository, and between sub-repositories
// once the locks are 2 seconds old, every lock goes for a second and the
// pass finds its repository again by path and its place by name.
//
// Choices made here:
// - A share met among the named paths labels its base with "replace" for
//   that base only; the caller's flag holds for every other path.
// - The label is registered whenever an archive revision was labelled,
//   also when a later path stops the call, so the label list names every
//   label the archives hold; and only then (or when an archive held it
//   already): a call that labelled no file, such as one on a repository
//   without a live file, registers no label that no archive names.
// - A file pattern is expanded by the file list's walk under the call's
//   own write lock (a read lock of the same branch from a second lock
//   holder would wait for the first).
// - After a sub-repository's pass the repository is found again by its
//   path (that pass may have given the locks up, leaving its pointer
//   stale).
// - A file whose current version has no internal version stops the pass
//   with 56, as it does for a file named alone.
#include "RepositoryCacheFileLists.h"
#include "RepositoryCacheFrame.h"

#include "KRClock.h"
#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMFileList.h"
#include "SCMVersionInfo.h"

#include <vector>

using namespace filelists;

inline constexpr char LabelFileOrSubRepository_cszErrorText[] = "Unable to label file or directory because ";

namespace
{
constexpr int kArchiveLabelOnOtherVersion = -9009;
constexpr int kArchiveBrokenShare = -9800;
constexpr int kPreExistingLabel = 79;
constexpr int kBrokenShare = 18;
constexpr unsigned int kFilesBeforeSlices = 50;
constexpr int64_t kSliceMicroseconds = 10 * 1000000;
constexpr int kSubRepositoryPauseSeconds = 2;

// The branch write locks again after a pause: 0, or 234 / 106.
int RetakeWriteLocks(CRepositoryCacheLock& lock, uint32_t branchID)
{
    if (!lock.GetBranchIntentionToWriteLock(branchID) || !lock.GetBranchWriteLock(branchID))
        return LockRefusalStatus(lock);
    return cachestatus::kOK;
}

// One label pass (a call's named paths, or one repository's tree): the
// arguments every file is labelled with, and whether any revision was.
class CLabelPass
{
public:
    CLabelPass(CRepositoryCache& cache, const CKRString& label, const CVKDateTime& date, const CKRString& author,
               const CKRString& comment, CRepositoryCacheLock& lock)
        : m_cache(cache), m_label(label), m_date(date), m_author(author), m_comment(comment), m_lock(lock)
    {
    }

    // LabelRepositoryFile, noting a labelled revision.
    int LabelFile(const CKRString& archiveDirectory, const CRepositoryFile& file, const CKRString& internal,
                  unsigned char replace)
    {
        const int status =
            m_cache.LabelRepositoryFile(archiveDirectory, file, internal, replace, m_label, m_date, m_author, m_comment);
        m_bLabelled = m_bLabelled || status == cachestatus::kOK;
        return status;
    }
    // The labelling of repository's files and, when recursive, the tree below.
    int LabelRepository(const CRepositoryObj& repository, bool recursive, unsigned char replace);
    bool Labelled() const { return m_bLabelled; }

private:
    // Labels the current version of the file at position (a share: its
    // base's, in the base's archive). 0, or the status the file gave;
    // isShare tells which of the two it was.
    int LabelEntry(const CRepositoryFile& file, const CKRString& archiveDirectory, unsigned char replace,
                   bool& isShare, bool& skipped);
    // After a pause: the repository at path again and the position after
    // the entry named name. 0 or 12.
    int FindPlaceAgain(const CKRString& path, uint32_t branchID, const CKRString& name,
                       const CRepositoryObj*& repository, unsigned int& position);

    CRepositoryCache& m_cache;
    const CKRString& m_label;
    const CVKDateTime& m_date;
    const CKRString& m_author;
    const CKRString& m_comment;
    CRepositoryCacheLock& m_lock;
    bool m_bLabelled = false;  // some revision received the label
};

int CLabelPass::LabelEntry(const CRepositoryFile& file, const CKRString& archiveDirectory, unsigned char replace,
                           bool& isShare, bool& skipped)
{
    isShare = (file.m_nFlags & CRepositoryFile::kShare) != 0;
    skipped = false;
    const CRepositoryFile* target = &file;
    CKRString directory(archiveDirectory);
    if (isShare) {
        target = m_cache.FindSharedFileBaseObjInCache(file);
        if (target == nullptr || target->m_pParent == nullptr || !target->BuildArchivePathString(directory)) {
            skipped = true;
            return cachestatus::kOK;
        }
    }
    CKRString internal;
    if (!target->m_versions.GetInternalVersionForLocalVersion(target->m_currentVersion, internal, nullptr))
        return cachestatus::kInvalidFileVersion;
    return LabelFile(directory, *target, internal, replace);
}

int CLabelPass::FindPlaceAgain(const CKRString& path, uint32_t branchID, const CKRString& name,
                               const CRepositoryObj*& repository, unsigned int& position)
{
    repository = m_cache.FindRepositoryObj(path, branchID);
    if (repository == nullptr)
        return cachestatus::kDatabaseError;
    const CRepositoryFile* before = repository->m_files.FetchRepositoryFileAt(position);
    if (before != nullptr && before->m_name.Compare(name) == 0)
        return cachestatus::kOK;
    for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->m_name.Compare(name) == 0) {
            position = i;
            return cachestatus::kOK;
        }
    }
    return cachestatus::kDatabaseError;
}

int CLabelPass::LabelRepository(const CRepositoryObj& start, bool recursive, unsigned char replace)
{
    CSCMEventLabeled event;
    event.m_author = m_author;
    event.m_date = m_date;
    event.m_comment = EventComment(m_comment);
    event.m_label = m_label;
    // No file of a repository is labelled whose history lacks the event.
    if (!m_cache.m_database.ReplaceSCMEventLabeledInfo(start, event))
        return cachestatus::kDatabaseError;

    const CRepositoryObj* repository = &start;
    CKRString path;
    repository->BuildRepositoryPathString(path, false);
    const uint32_t branchID = repository->m_nBranchID;
    CKRString archiveDirectory;
    repository->BuildArchivePathString(archiveDirectory);
    int64_t sliceStart = KRClockNowMicroseconds();
    bool brokenShare = false, preExisting = false;
    int status = cachestatus::kOK;
    for (unsigned int i = 1; status == cachestatus::kOK && i <= repository->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        if (file == nullptr || file->m_bMarkedForDeletion != 0)
            continue;
        bool isShare = false, skipped = false;
        const int labelled = LabelEntry(*file, archiveDirectory, replace, isShare, skipped);
        if (labelled == kBrokenShare) {
            brokenShare = true;
        } else if (labelled == kPreExistingLabel && !isShare) {
            preExisting = preExisting || !(recursive && (file->m_nFlags & CRepositoryFile::kShareBase) != 0);
        } else if (labelled == kPreExistingLabel && !recursive) {
            status = labelled;
        } else if (labelled != kPreExistingLabel) {
            status = labelled;
        }
        if (status != cachestatus::kOK || i < kFilesBeforeSlices ||
            KRClockNowMicroseconds() - sliceStart <= kSliceMicroseconds)
            continue;
        const CKRString visited(file->m_name);
        m_lock.ReleaseLocks();
        KRClockSleepMilliseconds(1000);
        if ((status = RetakeWriteLocks(m_lock, branchID)) != cachestatus::kOK)
            break;
        sliceStart = KRClockNowMicroseconds();
        status = FindPlaceAgain(path, branchID, visited, repository, i);
    }
    for (unsigned int i = 1; recursive && status == cachestatus::kOK && i <= repository->m_subRepositories.GetCount();
         ++i) {
        if (m_lock.ReleaseLocksIfHeldLongerThan(kSubRepositoryPauseSeconds)) {
            if ((status = RetakeWriteLocks(m_lock, branchID)) != cachestatus::kOK)
                break;
            if ((repository = m_cache.FindRepositoryObj(path, branchID)) == nullptr) {
                status = cachestatus::kDatabaseError;
                break;
            }
        }
        const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || sub->m_bMarkedForDeletion != 0)
            continue;
        const int labelled = LabelRepository(*sub, true, replace);
        if (labelled == kBrokenShare)
            brokenShare = true;
        else if (labelled == kPreExistingLabel)
            preExisting = true;
        else
            status = labelled;
        if (status == cachestatus::kOK && (repository = m_cache.FindRepositoryObj(path, branchID)) == nullptr)
            status = cachestatus::kDatabaseError;
    }
    if (status != cachestatus::kOK)
        return status;
    return brokenShare ? kBrokenShare : (preExisting ? kPreExistingLabel : cachestatus::kOK);
}

// The paths names stand for under basePath: "/" the repository itself, a
// pattern its matching files (below it when recursive), any other name
// the item of that name. 0, or the listing's status.
int CollectPaths(CRepositoryCache& cache, const CKRString& basePath, uint32_t branchID, const CKRStringList& names,
                 bool recursive, const CSCMNewSecurity& security, std::vector<CKRString>& paths)
{
    for (unsigned int n = 1; n <= names.GetCount(); ++n) {
        const CKRString* name = names.GetStringAt(n);
        if (name == nullptr || name->IsEmpty())
            continue;
        if (name->Compare("/") == 0) {
            paths.push_back(basePath);
        } else if (name->Find(CKRString("*")) >= 0 || name->Find(CKRString("?")) >= 0) {
            const CRepositoryObj* repository = cache.FindRepositoryObj(basePath, branchID);
            if (repository == nullptr || repository->m_bMarkedForDeletion != 0)
                return cachestatus::kInvalidRepository;
            CKRString canonical;
            repository->BuildRepositoryPathString(canonical, false);
            const CKRStringList none;
            const CKRString noLabel;
            const CVKDateTime noDate;
            const CFileListRequest request{name,     recursive, &none, false, false, false, &noLabel,
                                           &noDate, 0,         false, &none, false, false};
            CSCMFileList list;
            list.m_bCaseSensitive = cache.m_bCaseSensitiveNames;
            if (const int status = WalkFileList(cache, repository, canonical, request, list, branchID, security, nullptr))
                return status;
            for (unsigned int i = 1; i <= list.GetCount(); ++i)
                if (const CSCMFileListObj* entry = list.FetchSCMFileListObjAt(i); entry != nullptr && entry->IsFile())
                    paths.push_back(JoinPath(entry->m_strPath, entry->m_strName));
        } else {
            paths.push_back(JoinPath(basePath, *name));
        }
    }
    return cachestatus::kOK;
}
}  // namespace

uint8_t CRepositoryCache::LabelFileOrSubRepository(const CKRString& path, unsigned int branchID,
                                                   const CKRStringList& names, const CKRString& version,
                                                   unsigned char recursive, unsigned char replace,
                                                   const CKRString& label, const CKRString& author,
                                                   const CKRString& comment, CSCMUserSession* /*session*/,
                                                   const CKRString& /*unused*/, const CSCMNewSecurity& security)
{
    const CCacheOperationFrame frame(*this, LabelFileOrSubRepository_cszErrorText,
                                     "CRepositoryCache::LabelFileOrSubRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchIntentionToWriteLock(branchID))
            return frame.LockRefused(lock);
        if (const CSCMBranch* branch = FindSCMBranchByID(branchID);
            branch != nullptr && (branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
            return cachestatus::kFrozenBranch;
        if (!lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);
        const CVKDateTime now(kDateTimeNowGMT);
        CKRString basePath("/");
        basePath += path;
        std::vector<CKRString> paths;
        int status = CollectPaths(*this, basePath, branchID, names, recursive != 0, security, paths);

        CLabelPass pass(*this, label, now, author, comment, lock);
        for (size_t p = 0; status == cachestatus::kOK && p < paths.size(); ++p) {
            const CKRString& target = paths[p];
            const CRepositoryFile* file = FindRepositoryFile(target, branchID);
            unsigned char fileReplace = replace;
            if (file != nullptr && (file->m_nFlags & CRepositoryFile::kShare) != 0) {
                file = FindSharedFileBaseObjInCache(*file);
                fileReplace = 1;
            }
            if (file != nullptr && file->m_bMarkedForDeletion == 0) {
                const CKRString& wanted = paths.size() == 1 && !version.IsEmpty() ? version : file->m_currentVersion;
                CKRString internal, archiveDirectory;
                if (!file->m_versions.GetInternalVersionForLocalVersion(wanted, internal, nullptr) ||
                    !file->BuildArchivePathString(archiveDirectory))
                    status = cachestatus::kInvalidFileVersion;
                else
                    status = pass.LabelFile(archiveDirectory, *file, internal, fileReplace);
                continue;
            }
            const CRepositoryObj* repository = file == nullptr ? FindRepositoryObj(target, branchID) : nullptr;
            if (repository != nullptr && repository->m_bMarkedForDeletion == 0)
                status = pass.LabelRepository(*repository, paths.size() == 1 && recursive != 0, replace);
            else
                status = cachestatus::kNotFound;
        }
        if (pass.Labelled() || status == kPreExistingLabel)
            AddSCMLabelToCacheAndWriteToDb(label, author, now);
        return status;
    }));
}

uint8_t CRepositoryCache::LabelRepositoryFile(const CKRString& archiveDirectory, const CRepositoryFile& file,
                                              const CKRString& internalVersion, unsigned char replace,
                                              const CKRString& label, const CVKDateTime& date,
                                              const CKRString& author, const CKRString& comment)
{
    CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, false, false);
    manager.addAction(8);
    if (date.IsDateTimeSet())
        manager.m_clientDate = date.GetSeconds();
    manager.addComment(comment);
    manager.addLabel(label);
    manager.getInfoFile()->setRepoVersionNum(file.m_currentVersion);
    const CKRString& archiveName = file.GetArchiveName();
    const int code = manager.updateRevision(archiveDirectory, archiveName, internalVersion, author, replace);
    if (code == 0)
        return cachestatus::kOK;
    if (code == kArchiveLabelOnOtherVersion)
        return kPreExistingLabel;
    const CCacheOperationFrame frame(*this, LabelFileOrSubRepository_cszErrorText,
                                     "CRepositoryCache::LabelRepositoryFile");
    if (code == kArchiveBrokenShare) {
        CKRString text("Unable to label file because the internal archive object is shared with another file in "
                       "the branch (broken share). ");
        CKRString fullName;
        file.BuildFullRepositoryPathAndNameString(fullName, false);
        text += fullName;
        LogMessage(2, text, code, CKRString());
        return kBrokenShare;
    }
    frame.LogArchiveError(code, archiveDirectory, archiveName);
    return cachestatus::kDatabaseError;
}

uint8_t CRepositoryCache::LabelRepositoryFiles(const CRepositoryObj& repository, bool recursive,
                                               unsigned char replace, const CKRString& label, const CVKDateTime& date,
                                               const CKRString& author, const CKRString& comment,
                                               CRepositoryCacheLock& lock)
{
    return static_cast<uint8_t>(
        CLabelPass(*this, label, date, author, comment, lock).LabelRepository(repository, recursive, replace));
}

// Sharing files and whole repositories into another repository of the same
// branch. A share has no archive data of its own: its archive directory
// holds a ".link" naming the base's archive, the base's holds a ".linked"
// list, and the two records name each other (the share its base's path,
// the base each share's path, in the order made).
//
// Choices made here:
// - A share refused or failed after the archive link was made takes the
//   link out again when this call made it (a link that was there before,
//   from another branch, stays), so no ".link" or ".linked" entry outlives
//   its record. So does a failure of the write of the records (the share
//   call's one write of object files and histories, which may fail at any
//   step before its point of no return, after the shares that made their
//   links returned): every link this call made goes again whose share the
//   cache, read back from the files, does not hold, and so does every
//   repository the call made as a missing target (AddSubRepository hands
//   the write its take-back).
// - The new share is inserted into its repository's file list in name
//   order, so that lookups by name find it.
// - Paths in share lists are built from the records (the repositories'
//   own names), whatever letter case or trailing separators the caller
//   used.
// - A recursive share into the source's own subtree is refused (97)
//   before a missing target is made, so the refusal creates nothing.
// - A recursive whole-repository share returns the first failure of a
//   nested sub-repository (57, a file already there, excepted), after
//   every sub-repository was tried.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheShareRecords.h"
#include "RepositoryObjWriteScope.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMNewSecurity.h"
#include "SCMOptions.h"

#include <memory>

using namespace cacheitems;
using namespace sharerecords;

namespace
{
inline constexpr char AddSharedFileOrRepository_cszErrorText[] = "Unable to add shares because ";
constexpr int kStatusNoRight = 5;
constexpr int kStatusChildOfSource = 97;
constexpr int kStatusConflictsWithRemoved = 98;
constexpr int kStatusConflictsWithShare = 141;
constexpr int kArchiveFileInTheWay = -9010;
constexpr int kArchiveLinkedElsewhere = -9017;
constexpr unsigned int kCommandAdd = 25;
constexpr unsigned int kCommandShareFiles = 41;
constexpr auto kShadowSharedFile = static_cast<eShadowNotification>(1);

// path without the '/' and '\' characters it ends with.
// parent + '/' + name.
CKRString Joined(const CKRString& parent, const CKRString& name)
{
    CKRString path(parent);
    path += '/';
    path += name;
    return path;
}

// True when ancestor lies above repository (its parent or further up).
bool IsAncestorOf(const CRepositoryObj& ancestor, const CRepositoryObj& repository)
{
    unsigned int depth = 0;
    for (const CRepositoryObj* above = repository.m_pParent; above != nullptr && depth <= CRepositoryObj::kMaxTreeDepth;
         above = above->m_pParent, ++depth)
        if (above == &ancestor)
            return true;
    return false;
}
}  // namespace

uint8_t CRepositoryCache::AddSharedFileOrRepository(const CKRString& sourcePath, const CKRString& targetPath,
                                                    unsigned int branchID, const CKRStringList& names,
                                                    const CKRString& author, const CKRString& comment,
                                                    const CSCMOptions& options, bool recursive, int& archiveCode,
                                                    const CSCMNewSecurity& security, CSCMTriggerList**,
                                                    CSCMUserSession*, bool nested)
{
    archiveCode = 0;
    const CCacheOperationFrame frame(*this, AddSharedFileOrRepository_cszErrorText,
                                     "CRepositoryCache::AddSharedFileOrRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The share's and its base's object files and the base's history
        // go in one write: no share outlives a crash without its base
        // naming it.
        CRepositoryObjWriteScope writes(lock);
        if (!lock.GetBranchWriteLock(branchID))
            return FinishWrites(writes, frame.LockRefused(lock));
        const uint8_t status = AddSharedFileOrRepositoryPrivate(sourcePath, targetPath, branchID, names, author,
                                                                comment, options, recursive, archiveCode, security,
                                                                nested);
        if (writes.Finish())
            return status;
        return status != cachestatus::kOK ? status : cachestatus::kDatabaseError;
    }));
}

void CRepositoryCache::TakeBackShareLink(unsigned int branchID, bool compressed, const CKRString& targetPath,
                                         const CKRString& name, const CKRString& targetDirectory,
                                         const CKRString& archiveName)
{
    const CRepositoryObj* target = FindRepositoryObj(targetPath, branchID);
    const CRepositoryFile* share = target != nullptr ? FileNamed(*target, name) : nullptr;
    if (share != nullptr && (share->m_nFlags & CRepositoryFile::kShare) != 0 &&
        share->GetArchiveName().Compare(archiveName) == 0)
        return;
    CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, compressed, false);
    manager.removeArchiveLinkFiles(targetDirectory, archiveName, nullptr);
}

uint8_t CRepositoryCache::AddSharedFileOrRepositoryPrivate(const CKRString& sourcePathIn,
                                                           const CKRString& targetPathIn, unsigned int branchID,
                                                           const CKRStringList& names, const CKRString& author,
                                                           const CKRString& comment, const CSCMOptions& options,
                                                           bool recursive, int& archiveCode,
                                                           const CSCMNewSecurity& security, bool nested)
{
    const CSCMBranch* branch = static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(branchID));
    if (branch == nullptr)
        return cachestatus::kInvalidBranch;
    if (branch->m_nType == eBranchTypeSnapshot)
        return cachestatus::kSnapshotBranch;
    if ((branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
        return cachestatus::kFrozenBranch;
    const CKRString sourcePath = WithoutTrailingSeparators(sourcePathIn);
    const CKRString targetPath = WithoutTrailingSeparators(targetPathIn);
    if (!security.CanUserDo(sourcePath, branchID, kCommandShareFiles) ||
        !security.CanUserDo(targetPath, branchID, kCommandAdd))
        return kStatusNoRight;
    CRepositoryObj* source = FindRepositoryObj(sourcePath, branchID);
    if (source == nullptr || source->m_bMarkedForDeletion != 0)
        return cachestatus::kGeneralError;

    CRepositoryObj* target = FindRepositoryObj(targetPath, branchID);
    if (target == nullptr) {
        const unsigned int cut = source->m_name.GetLength() + 1;
        if (targetPath.GetLength() <= cut)
            return cachestatus::kGeneralError;
        const CKRString parentPath = targetPath.Left(static_cast<int>(targetPath.GetLength() - cut));
        if (names.GetCount() == 0 && !security.CanUserDo(parentPath, branchID, kCommandAdd))
            return kStatusNoRight;
        const CRepositoryObj* parent = FindRepositoryObj(parentPath, branchID);
        if (recursive && !nested && parent != nullptr && (parent == source || IsAncestorOf(*source, *parent)))
            return kStatusChildOfSource;
        if (const uint8_t added =
                AddSubRepository(parentPath, branchID, source->m_name, author, comment, false, false, nullptr, nullptr))
            return added;
        target = FindRepositoryObj(targetPath, branchID);
        source = FindRepositoryObj(sourcePath, branchID);
        if (target == nullptr || source == nullptr)
            return cachestatus::kGeneralError;
    }
    if (recursive && !nested && IsAncestorOf(*source, *target))
        return kStatusChildOfSource;

    if (names.GetCount() > 0) {
        for (unsigned int i = 1; i <= names.GetCount(); ++i)
            if (const uint8_t status =
                    AddSharedFile(*source, *target, branchID, *names.GetStringAt(i), author, comment, options,
                                  archiveCode))
                return status;
        return cachestatus::kOK;
    }
    // The list may change while files are shared (a share of the source
    // into itself is refused with 57), so the names are taken first.
    std::vector<CKRString> files;
    for (unsigned int i = 1; i <= source->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = source->m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->m_bMarkedForDeletion == 0)
            files.push_back(file->m_name);
    }
    for (const CKRString& name : files) {
        const uint8_t status =
            AddSharedFile(*source, *target, branchID, name, author, comment, options, archiveCode);
        if (status != cachestatus::kOK && status != cachestatus::kFileExists)
            return status;
    }
    if (!recursive)
        return cachestatus::kOK;
    std::vector<CKRString> subRepositories;
    for (unsigned int i = 1; i <= source->m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = source->m_subRepositories.FetchRepositoryObjAt(i))
            subRepositories.push_back(sub->m_name);
    const CKRString sourceFull = FullPath(*source);
    const CKRString targetFull = FullPath(*target);
    int firstFailure = cachestatus::kOK;
    for (const CKRString& name : subRepositories) {
        const CKRString subSource = Joined(sourceFull, name);
        const CKRString subTarget = Joined(targetFull, name);
        const uint8_t status = AddSharedFileOrRepositoryPrivate(subSource, subTarget, branchID, CKRStringList(), author,
                                                                comment, options, recursive, archiveCode, security, true);
        if (firstFailure == cachestatus::kOK && status != cachestatus::kOK && status != cachestatus::kFileExists)
            firstFailure = status;
    }
    return static_cast<uint8_t>(firstFailure);
}

uint8_t CRepositoryCache::AddSharedFile(CRepositoryObj& source, CRepositoryObj& target, unsigned int branchID,
                                        const CKRString& name, const CKRString& author, const CKRString& comment,
                                        const CSCMOptions& options, int& archiveCode)
{
    archiveCode = 0;
    const CCacheOperationFrame frame(*this, AddSharedFileOrRepository_cszErrorText, "CRepositoryCache::AddSharedFile");
    CRepositoryFile* base = FileNamed(source, name);
    if (base == nullptr)
        return cachestatus::kNotFound;
    if ((base->m_nFlags & CRepositoryFile::kShare) != 0)
        base = FindSharedFileBaseObjInCache(*base);
    if (base == nullptr || base->m_pParent == nullptr)
        return cachestatus::kNotFound;
    const CKRString basePath = FilePath(*base);
    const CKRString targetFilePath = Joined(FullPath(target), name);
    const CKRString archiveName = base->GetArchiveName();
    CKRString baseDirectory;
    CKRString targetDirectory;
    base->m_pParent->BuildArchivePathString(baseDirectory);
    target.BuildArchivePathString(targetDirectory);

    CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                              false);
    const bool linkedBefore = manager.isArchiveFileALink(targetDirectory, archiveName);
    const int code = manager.createArchiveLinkFiles(baseDirectory, targetDirectory, archiveName);
    if (code == kArchiveFileInTheWay || code == kArchiveLinkedElsewhere)
        return kStatusConflictsWithShare;
    if (code != 0) {
        frame.LogArchiveError(code, targetDirectory, archiveName);
        return cachestatus::kInvalidRepository;
    }
    const auto refuse = [&](int status) -> uint8_t {
        if (!linkedBefore)
            manager.removeArchiveLinkFiles(targetDirectory, archiveName, nullptr);
        return static_cast<uint8_t>(status);
    };

    const CRepositoryFile* existing = FileNamed(target, name);
    if (existing == nullptr)
        existing = target.m_files.FindRepositoryFileByArchiveName(archiveName, nullptr);
    if (existing == nullptr && SubRepositoryNamed(target, name) != nullptr)
        return refuse(cachestatus::kFileExists);
    if (existing != nullptr)
        return refuse(existing->m_bMarkedForDeletion != 0 ? kStatusConflictsWithRemoved : cachestatus::kFileExists);

    auto share = std::make_unique<CRepositoryFile>();
    share->m_name = name;
    share->UpdateSharedDataFromBaseFile(*base);
    share->SyncSharedCheckoutListWithBaseFileIfNeeded(*base);
    share->m_nFlags |= CRepositoryFile::kShare;
    share->AddToSharedFileList(basePath);
    if (!target.AddRepositoryFile(share.get(), false))
        return refuse(cachestatus::kFileExists);
    CRepositoryFile* added = share.release();
    const auto takeBack = [&]() {
        target.RemoveRepositoryFile(added->m_name);
    };
    if (!m_database.WriteRepositoryObj(target, false, false)) {
        takeBack();
        return refuse(cachestatus::kDatabaseError);
    }
    CFileRecordSnapshot snapshot(*this);
    snapshot.Take(base);
    base->m_nFlags |= CRepositoryFile::kShareBase;
    base->AddToSharedFileList(targetFilePath);
    if (!snapshot.WriteRepositories()) {
        takeBack();
        m_database.WriteRepositoryObj(target, false, false);
        return refuse(cachestatus::kDatabaseError);
    }

    CSCMEventSharedFile event;
    event.m_author = author;
    event.m_date.SetWithCurrentDateTime();
    event.m_version = added->m_currentVersion;
    event.m_comment = EventComment(comment);
    event.m_sharedText = targetFilePath;
    m_database.WriteSCMEventInfo(*base, event);
    // The records go in the call's one write: should it fail, a link this
    // call made goes again unless the cache read back holds its share.
    if (!linkedBefore)
        CRepositoryObjWriteScope::TakeBackIfWriteFails(
            m_database, [this, branchID, compressed = options.m_bCompressArchiveFiles != 0,
                         targetPath = FullPath(target), name, targetDirectory, archiveName]() {
                TakeBackShareLink(branchID, compressed, targetPath, name, targetDirectory, archiveName);
            });
    AddShadowNotificationToMaintThreadQueue(kShadowSharedFile, targetFilePath, m_nMainlineID, branchID, CKRString());
    UpdateCacheTimeStamp(branchID);
    return cachestatus::kOK;
}

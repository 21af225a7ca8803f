// Getting and checking out files: a version of a file handed to the
// client, a check-out recorded for a user (plain, shared, for a rebase or
// promote with merge, type 5), and the check-out that precedes the manual
// rollback of a rebase or a promote. Contents are always fetched from the
// archive after every cache and branch lock was released, so a slow fetch
// never blocks other clients of the branch.
//
// Choices made here:
// - GetFileFromRepository without a returned-file pointer gives 11.
// - A file object a get or check-out created is deleted again (and the
//   pointer set to null) when the fetch or the check-out's commit fails,
//   so the client never receives a partly written object.
// - The check-out for a rollback writes its base's object file and its
//   shares' in one all-or-nothing write (RepositoryObjWriteScope.h) before
//   the fetch; a failed write answers 12, reads the records back from
//   their files and fetches nothing.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryObjWriteScope.h"

#include "KRFile.h"
#include "KRMemFile.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCheckoutInfo.h"
#include "SCMOptions.h"
#include "SCMVersionInfo.h"

#include <memory>

using namespace cacheitems;
using namespace fileversions;

namespace
{
constexpr int kArchiveLockTimedOut = -9700;
constexpr uint32_t kMemoryFileLimit = 500000;
constexpr uint8_t kRollbackRebase = 0x08;
constexpr uint8_t kRollbackPromote = 0x10;

// Where the contents of one version of a file come from, and where they go.
struct CFetch
{
    CKRString archivePath;
    CKRString archiveName;
    CKRString internalVersion;
    CKRFile* target = nullptr;  // the object fetched into, null: nothing fetched
    bool created = false;       // target was made here
};

// The archive path, name and internal version of entry of file.
void PlanFetch(const CRepositoryFile& file, const CSCMVersionInfo& entry, CFetch& fetch)
{
    file.BuildArchivePathString(fetch.archivePath);
    fetch.archiveName = file.GetArchiveName();
    fetch.internalVersion = entry.m_internalVersion;
}

// The object *returned points to, or a new one for a file of storedSize
// bytes: a memory file up to the limit, else a temporary disk file. An
// object without a name gets a temporary name in workDirectory. False
// when no temporary file could be made.
bool PrepareTarget(CKRFile** returned, uint32_t storedSize, const CKRString& workDirectory, CFetch& fetch)
{
    if (*returned == nullptr) {
        if (storedSize <= kMemoryFileLimit) {
            *returned = new CKRMemFile();
        } else {
            auto* disk = new CKRFile(CKRString());
            if (!disk->CreateTempFile(workDirectory)) {
                delete disk;
                return false;
            }
            *returned = disk;
        }
        fetch.created = true;
    }
    if ((*returned)->GetFileName().IsEmpty()) {
        CKRString name;
        if (!CKRFile::GetTempFilename(name, workDirectory))
            return false;
        (*returned)->Initialize(name);
    }
    fetch.target = *returned;
    return true;
}

// Takes a failed fetch's object away from the client.
void DropTarget(CKRFile** returned, CFetch& fetch)
{
    if (fetch.target == nullptr)
        return;
    fetch.target->Remove();
    if (fetch.created) {
        delete fetch.target;
        *returned = nullptr;
    }
    fetch.target = nullptr;
}

// The stored version's archive date, modification date and size into result.
void TakeFetchedDetails(CSCMArchiveObjMgr& manager, CRepositoryFile& result)
{
    const CSCMArchiveInfoFile& info = *manager.getInfoFile();
    info.getDate(result.m_checkinDate);
    info.getModifiedDate(result.m_modifiedDate);
    result.m_nSize = info.m_fileSize;
}

bool IsMergeableText(int8_t type)
{
    return type == eSCMFileTypeText || type == eSCMFileTypeUTF8Text || type == eSCMFileTypeUTF16Text;
}

bool SeveralCheckoutsAllowed(const CRepositoryFile& file, const CSCMOptions& options)
{
    return IsMergeableText(file.m_nFileType) && options.m_bSharedCheckoutOfTextFiles != 0;
}

// A new check-out record of user made now; exclusive unless the file is
// mergeable text, several check-outs are allowed and none was asked for.
std::unique_ptr<CSCMCheckoutInfo> NewCheckout(const CRepositoryFile& file, const CSCMOptions& options,
                                              unsigned char exclusive, const CKRString& user,
                                              const CKRString& comment, const CKRString& location,
                                              const CKRString& computer, const CKRString& version)
{
    auto info = std::make_unique<CSCMCheckoutInfo>();
    if (!SeveralCheckoutsAllowed(file, options) || exclusive != 0)
        info->m_nFlags |= CSCMCheckoutInfo::kExclusive;
    info->m_userName = user;
    info->m_requestText = comment;
    info->m_version = version;
    info->m_location = location;
    info->m_computer = computer;
    info->m_checkoutDate.SetWithCurrentDateTime();
    return info;
}

// Hands each file of base's share list found in branch to each.
template <class Each>
void ForEachShare(CRepositoryCache& cache, const CRepositoryFile& base, uint32_t branchID, Each&& each)
{
    const CKRStringList* paths = base.GetSharedFileList();
    for (unsigned int i = 1; paths != nullptr && i <= paths->GetCount(); ++i) {
        const CKRString* path = paths->GetStringAt(i);
        if (path == nullptr)
            continue;
        if (CRepositoryFile* share = cache.FindRepositoryFile(*path, branchID))
            each(*share);
    }
}

// Gives file a copy of checkout; false when the file refuses it.
bool AddCopy(CRepositoryFile& file, const CSCMCheckoutInfo& checkout)
{
    std::unique_ptr<CSCMCheckoutInfo> copy(checkout.Clone());
    if (!file.AddCheckoutInfo(copy.get()))
        return false;
    copy.release();
    return true;
}
}  // namespace

// The keyword expansion of a fetch or a store for file: prepared with
// version in branch at the file's path, or switched off, by the file's
// own setting (0: the server's option).
static void PrepareExpansion(CRepositoryCache& cache, CSCMArchiveObjMgr& manager, const CRepositoryFile& file,
                             const CSCMOptions& options, const CKRString& version, uint32_t branchID)
{
    if (!ExpandsKeyWords(file, options)) {
        SwitchOffKeyWordExpansion(manager);
        return;
    }
    CKRString path;
    file.BuildRepositoryPathString(path, true);
    cache.SetExpandKeyWordsInfo(manager, &file, &version, branchID, &path);
}

// What a check-out prepares before it takes the branch write lock: the
// fetch of entry (only when returned is given and the client does not hold
// that version), then the lock. 0, or the refusal (the prepared file
// object taken back).
static int PrepareCheckoutFetch(CRepositoryCache& cache, const CCacheOperationFrame& frame,
                                CRepositoryCacheLock& lock, CSCMArchiveObjMgr& manager, const CRepositoryFile& file,
                                const CSCMVersionInfo& entry, const CSCMOptions& options, eEOLFormat eolFormat,
                                CKRFile** returned, const CKRString& clientVersion, uint32_t branchID, CFetch& fetch)
{
    PlanFetch(file, entry, fetch);
    const CKRString number = CKRString::fromInt(entry.m_nLocalVersion);
    if (returned != nullptr && clientVersion.Compare(number) != 0) {
        manager.setDestinationFileFormat(eolFormat);
        PrepareExpansion(cache, manager, file, options, number, file.GetBranchID());
        if (!PrepareTarget(returned, file.m_nSize, cache.m_workDirectory, fetch))
            return cachestatus::kGeneralError;
    }
    if (!lock.GetBranchWriteLock(branchID)) {
        DropTarget(returned, fetch);
        return frame.LockRefused(lock);
    }
    return cachestatus::kOK;
}

// The fetch after a recorded check-out, every lock released first: 0, or
// 16 with the file object taken back (the check-out stays). withDetails
// gives result the fetched version's dates and size.
static int FetchCheckedOut(const CCacheOperationFrame& frame, CRepositoryCacheLock& lock,
                           CSCMArchiveObjMgr& manager, CKRFile** returned, CFetch& fetch, bool withDetails,
                           CRepositoryFile& result)
{
    lock.ReleaseLocks();
    unsigned int crc = 0;
    const int code =
        manager.getFileVersion(fetch.archivePath, fetch.archiveName, fetch.internalVersion, *fetch.target, crc);
    if (code != 0) {
        frame.LogArchiveError(code, fetch.archivePath, fetch.archiveName);
        DropTarget(returned, fetch);
        return cachestatus::kGeneralError;
    }
    if (withDetails)
        TakeFetchedDetails(manager, result);
    return cachestatus::kOK;
}

uint8_t CRepositoryCache::GetFileFromRepository(const CKRString& path, unsigned int branchID,
                                                const CKRString& version, const CSCMOptions& options,
                                                eEOLFormat eolFormat, int& archiveCode, CRepositoryFile& result,
                                                CKRFile** returned, unsigned long crc, const CKRString&,
                                                const CKRString&, double, CKRString*)
{
    const CCacheOperationFrame frame(*this, GetFileFromRepository_cszErrorText,
                                     "CRepositoryCache::GetFileFromRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        if (returned == nullptr)
            return cachestatus::kInvalidParameter;
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        const CRepositoryFile* file = FindRepositoryFile(path, branchID);
        if (file != nullptr && (file->m_nFlags & CRepositoryFile::kShare) != 0)
            file = FindSharedFileBaseObjInCache(*file);
        if (file == nullptr)
            return cachestatus::kNotFound;
        const CKRString wanted = version.IsEmpty() ? file->m_currentVersion : version;
        const CSCMVersionInfo* entry = file->m_versions.FetchSCMVersionInfoForLocalVersion(wanted);
        if (entry == nullptr)
            return cachestatus::kInvalidFileVersion;
        CFetch fetch;
        PlanFetch(*file, *entry, fetch);
        if (!PrepareTarget(returned, file->m_nSize, m_workDirectory, fetch))
            return cachestatus::kGeneralError;
        CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                                  false);
        manager.setDestinationFileFormat(eolFormat);
        PrepareExpansion(*this, manager, *file, options, CKRString::fromInt(entry->m_nLocalVersion),
                         file->GetBranchID());
        result.CopyFrom(*file);
        lock.ReleaseLocks();

        unsigned int fetchedCRC = static_cast<unsigned int>(crc);
        archiveCode = manager.getFileVersion(fetch.archivePath, fetch.archiveName, fetch.internalVersion,
                                             *fetch.target, fetchedCRC);
        if (archiveCode != 0) {
            frame.LogArchiveError(archiveCode, fetch.archivePath, fetch.archiveName);
            DropTarget(returned, fetch);
            return archiveCode == kArchiveLockTimedOut ? cachestatus::kServerBusy : cachestatus::kGeneralError;
        }
        if (!version.IsEmpty()) {
            result.m_currentVersion = version;
            TakeFetchedDetails(manager, result);
        }
        return cachestatus::kOK;
    }));
}

uint8_t CRepositoryCache::GetFileFromRepository(const CKRString& path, unsigned int branchID,
                                                const CKRString& version, const CSCMOptions& options,
                                                eEOLFormat eolFormat, int& archiveCode, CRepositoryFile& result,
                                                CKRFile& file)
{
    CKRFile* target = &file;
    return GetFileFromRepository(path, branchID, version, options, eolFormat, archiveCode, result, &target, 0,
                                 CKRString(), CKRString(), 0.0, nullptr);
}

namespace
{
// The check-out's log line at log-detail 5.
CKRString CheckoutLogLine(const CRepositoryFile& file, const CKRString& version, bool atTip, CKRFile** returned,
                          const CFetch& fetch)
{
    CKRString line("Checkout of [");
    line += file.m_name;
    line += "] ver: ";
    line += version;
    if (atTip)
        line += " (tip)";
    if (returned == nullptr)
        line += " client specified no file to be returned.";
    else if (fetch.target == nullptr)
        line += " client specified not to return this version of the file.";
    else
        line += " file returned to client.";
    return line;
}

// The other branch's current version of the file, for a check-out for a
// rebase or promote that named no version.
CKRString CurrentVersionIn(CRepositoryCache& cache, const CRepositoryFile& file, uint32_t branchID)
{
    const CRepositoryFile* other = SameFileInBranch(cache, file, branchID);
    return other != nullptr ? other->m_currentVersion : CKRString();
}
}  // namespace

uint8_t CRepositoryCache::CheckoutFileFromRepository(eCheckoutType type, const CKRString& path,
                                                     unsigned int branchID, const CKRString& version,
                                                     const CSCMOptions& options, eEOLFormat eolFormat,
                                                     unsigned char exclusive, const CKRString& user,
                                                     const CKRStringList&, const CKRString& comment,
                                                     unsigned int relatedBranchID, const CKRString& relatedVersion,
                                                     const CKRString& location, CRepositoryFile& result,
                                                     const CKRString& clientVersion, CKRFile** returned,
                                                     const CKRString& computer)
{
    const CCacheOperationFrame frame(*this, CheckoutFileFromRepository_cszErrorText,
                                     "CRepositoryCache::CheckoutFileFromRepository");
    CFetch fetch;
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const CCacheOperationSession operation(*this, user, nullptr);
        CRepositoryCacheLock& lock = operation.Lock();
        if (const int refusal = frame.BeginBranchChange(lock, branchID))
            return refusal;
        CRepositoryFile* file = FindRepositoryFile(path, branchID);
        if (file == nullptr || file->m_bMarkedForDeletion != 0)
            return cachestatus::kNotFound;
        const bool throughLink = (file->m_nFlags & CRepositoryFile::kShare) != 0;
        if (throughLink)
            file = FindSharedFileBaseObjInCache(*file);
        if (file == nullptr)
            return cachestatus::kNotFound;
        const CKRString checkedOut = version.IsEmpty() ? file->m_currentVersion : version;
        const bool atTip = version.IsEmpty() || version.Compare(file->m_currentVersion) == 0;
        const CSCMVersionInfo* entry = file->m_versions.FetchSCMVersionInfoForLocalVersion(checkedOut);
        if (entry == nullptr)
            return cachestatus::kInvalidFileVersion;
        const CSCMCheckoutInfoList* checkouts = file->GetCheckoutList();
        if (checkouts != nullptr && checkouts->FindSCMCheckoutInfoFor(user) != nullptr)
            return 52;
        if (checkouts != nullptr && checkouts->GetCount() > 0) {
            if (!SeveralCheckoutsAllowed(*file, options))
                return 54;
            if (exclusive != 0)
                return 93;
            if ((checkouts->FetchSCMCheckoutInfoAt(1)->m_nFlags & CSCMCheckoutInfo::kExclusive) != 0)
                return 54;
        }
        CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                                  false);
        if (const int refusal = PrepareCheckoutFetch(*this, frame, lock, manager, *file, *entry, options, eolFormat,
                                                     returned, clientVersion, branchID, fetch))
            return refusal;

        auto info = NewCheckout(*file, options, exclusive, user, comment, location, computer, checkedOut);
        if (type == eCheckoutTypeRebaseWithMerge || type == eCheckoutTypePromoteWithMerge) {
            info->m_nFlags |= type == eCheckoutTypeRebaseWithMerge ? CSCMCheckoutInfo::kKind1
                                                                   : CSCMCheckoutInfo::kKind2;
            info->m_nRelatedBranchID = relatedBranchID;
            info->m_relatedVersion =
                relatedVersion.IsEmpty() ? CurrentVersionIn(*this, *file, relatedBranchID) : relatedVersion;
        } else if (type == eCheckoutTypeFive) {
            info->m_nFlags |= CSCMCheckoutInfo::kKind5;
        }
        CRepositoryCacheCommitSession& session = operation.Get();
        const std::unique_ptr<CSCMCheckoutInfo> shareCopy(info->Clone());
        if (!file->AddCheckoutInfo(info.get()))
            return cachestatus::kGeneralError;
        info.release();
        session.AddPendingDBWrite(file);
        if ((file->m_nFlags & CRepositoryFile::kShareBase) != 0 || throughLink)
            ForEachShare(*this, *file, branchID, [&](CRepositoryFile& share) {
                if (AddCopy(share, *shareCopy))
                    session.AddPendingDBWrite(&share);
            });
        if (!operation.CommitIfOwn()) {
            DropTarget(returned, fetch);
            return cachestatus::kDatabaseError;
        }

        result.CopyFrom(*file);
        UpdateCacheTimeStamp(branchID);
        if (options.m_nLogLevel == 5)
            LogMessage(7, CheckoutLogLine(*file, checkedOut, atTip, returned, fetch), 0, user);
        if (fetch.target == nullptr)
            return cachestatus::kOK;
        if (!atTip)
            result.m_currentVersion = checkedOut;
        return FetchCheckedOut(frame, lock, manager, returned, fetch, !atTip, result);
    }));
}

uint8_t CRepositoryCache::CheckoutFileFromRepositoryForRollbackPromoteRebase(
    eCheckoutType type, const CKRString& path, unsigned int branchID, const CKRString& version,
    const CSCMOptions& options, eEOLFormat eolFormat, unsigned char exclusive, const CKRString& user,
    const CKRString& comment, unsigned int sourceBranchID, const CKRString& rollbackVersion,
    const CKRString& location, CRepositoryFile& result, const CKRString& clientVersion, CKRFile** returned,
    const CKRString& computer)
{
    const CCacheOperationFrame frame(*this, CheckoutFileFromRepositoryForRollbackPromoteRebase_cszErrorText,
                                     "CRepositoryCache::CheckoutFileFromRepositoryForRollbackPromoteRebase");
    CFetch fetch;
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The base's object file and its shares' go in one write, made
        // before the locks go for the fetch.
        CRepositoryObjWriteScope writes(lock);
        if (const int refusal = frame.BeginBranchChange(lock, branchID))
            return refusal;
        CRepositoryFile* file = FindRepositoryFile(path, branchID);
        const bool throughLink = file != nullptr && (file->m_nFlags & CRepositoryFile::kShare) != 0;
        if (throughLink)
            file = FindSharedFileBaseObjInCache(*file);
        if (file == nullptr || file->m_bMarkedForDeletion != 0)
            return cachestatus::kNotFound;
        const CSCMVersionInfo* entry =
            file->m_versions.FetchSCMVersionInfoForLocalVersion(version.IsEmpty() ? file->m_currentVersion : version);
        const CSCMVersionInfo* current = file->m_versions.FetchSCMVersionInfoForLocalVersion(file->m_currentVersion);
        const CSCMVersionInfo* rolledBack = file->m_versions.FetchSCMVersionInfoForLocalVersion(rollbackVersion);
        if (entry == nullptr || current == nullptr || rolledBack == nullptr)
            return cachestatus::kInvalidFileVersion;
        const bool rebase = type == eCheckoutTypeRollbackRebase;
        if ((rebase || type == eCheckoutTypeRollbackPromote) && rolledBack->HasFlags(CSCMVersionInfo::kRolledBack))
            return 193;
        const uint8_t kind = rebase ? kRollbackRebase : kRollbackPromote;
        const CKRString rolledBackNumber = CKRString::fromInt(rolledBack->m_nLocalVersion);
        const auto sameRollback = [&](const CSCMCheckoutInfo& other) {
            return (other.m_nFlags & kind) != 0 && (rebase || other.m_relatedVersion.Compare(rolledBackNumber) == 0);
        };
        const CSCMCheckoutInfoList* checkouts = file->GetCheckoutList();
        if (checkouts != nullptr) {
            if (const CSCMCheckoutInfo* own = checkouts->FindSCMCheckoutInfoFor(user))
                return (own->m_nFlags & kind) != 0 && own->m_relatedVersion.Compare(rolledBackNumber) == 0 ? 194
                                                                                                           : 52;
        }
        if (checkouts != nullptr && checkouts->GetCount() > 0) {
            if (!SeveralCheckoutsAllowed(*file, options))
                return 54;
            if (exclusive != 0)
                return 93;
            if ((checkouts->FetchSCMCheckoutInfoAt(1)->m_nFlags & CSCMCheckoutInfo::kExclusive) != 0)
                return 54;
            for (unsigned int i = 1; i <= checkouts->GetCount(); ++i)
                if (sameRollback(*checkouts->FetchSCMCheckoutInfoAt(i)))
                    return 195;
        }
        CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                                  false);
        const CKRString checkedOutNumber = CKRString::fromInt(entry->m_nLocalVersion);
        if (const int refusal = PrepareCheckoutFetch(*this, frame, lock, manager, *file, *entry, options, eolFormat,
                                                     returned, clientVersion, branchID, fetch))
            return refusal;

        auto info =
            NewCheckout(*file, options, exclusive, user, comment, location, computer, file->m_currentVersion);
        info->m_nFlags |= kind;
        if (!rebase)
            info->m_nRelatedBranchID = sourceBranchID;
        info->m_relatedVersion = rolledBackNumber;
        const std::unique_ptr<CSCMCheckoutInfo> shareCopy(info->Clone());
        if (!file->AddCheckoutInfo(info.get()))
            return cachestatus::kGeneralError;
        info.release();
        if (!m_database.WriteRepositoryFile(*file)) {
            file->RemoveCheckoutInfo(user);
            DropTarget(returned, fetch);
            return cachestatus::kDatabaseError;
        }
        result.CopyFrom(*file);
        if ((file->m_nFlags & CRepositoryFile::kShareBase) != 0 || throughLink)
            ForEachShare(*this, *file, branchID, [&](CRepositoryFile& share) {
                if (AddCopy(share, *shareCopy))
                    m_database.WriteRepositoryFile(share);
            });
        UpdateCacheTimeStamp(branchID);
        if (!writes.Finish()) {
            // The records were read back from their files.
            DropTarget(returned, fetch);
            return cachestatus::kDatabaseError;
        }
        if (fetch.target == nullptr)
            return cachestatus::kOK;
        result.m_currentVersion = checkedOutNumber;
        return FetchCheckedOut(frame, lock, manager, returned, fetch, true, result);
    }));
}

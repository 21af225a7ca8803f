// Renaming a file, and the server command that renames a file or a
// repository found by path. A renamed file keeps the archive name it had
// before its first rename in its extended info; the archive is never
// touched. A share is renamed through its base, together with every share
// of that base in the branch.
//
// Choices made here:
// - A new name for RenameFileOrRepository must be one plain path component
//   (81 otherwise), as for a new file or repository.
// - A renamed file's repository keeps its file list sorted by name, so
//   lookups by name (binary search from 11 files on) find the new name.
// - An exception after the snapshot puts the records back as a failed
//   write does.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryObjWriteScope.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMEvent.h"

#include <vector>

using namespace cacheitems;

namespace
{
constexpr auto kShadowRenamedFile = static_cast<eShadowNotification>(11);

// The records a file rename changes, with their snapshot.
struct FileRenameRecords
{
    std::vector<CRepositoryFile*> files;  // the base first, then its shares
    CKRReqBuffer snapshot;                // each file's members, in that order

    void Restore()
    {
        RewindSnapshot(snapshot);
        for (CRepositoryFile* file : files) {
            file->ReadMembersFromReqBuffer(snapshot);
            if (file->m_pParent != nullptr)
                ResortFiles(*file->m_pParent);
        }
    }
};

// Gives file the new name (and the archive name it had, with the rename
// date) and its share paths the new last component. False for a share
// without a base path.
bool RenameOneRecord(CRepositoryFile& file, const CKRString& newName, const CKRString& oldArchiveName,
                     const CVKDateTime& renameDate)
{
    if (file.GetExtendedInfo() == nullptr)
        file.UpdateExtendedInfo(oldArchiveName, renameDate);
    else
        file.UpdateExtendedInfo(file.GetExtendedInfo()->m_archiveName, renameDate);
    file.m_name = newName;
    if (file.m_pParent != nullptr)
        ResortFiles(*file.m_pParent);
    if ((file.m_nFlags & CRepositoryFile::kShare) != 0) {
        if (FirstSharedPath(file).IsEmpty())
            return false;
        bool first = true;
        ChangeSharedPaths(file, [&](const CKRString& path) {
            const bool isBasePath = first;
            first = false;
            return isBasePath ? ReplaceLastComponent(path, newName) : path;
        });
        return true;
    }
    ChangeSharedPaths(file, [&](const CKRString& path) { return ReplaceLastComponent(path, newName); });
    return true;
}
}  // namespace

uint8_t CRepositoryCache::RenameFile(CRepositoryFile* file, const CKRString& newName, bool refuseCheckedOut,
                                     bool inChangelist, const CKRString& user, const CKRString& comment,
                                     const CVKDateTime* date, CKRString* reason,
                                     CRepositoryCacheCommitSession* session)
{
    if (file == nullptr)
        return cachestatus::kInvalidParameter;
    if (inChangelist && (file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0)
        return cachestatus::kSharedRenameInChangelist;
    if (refuseCheckedOut && IsCheckedOut(*file))
        return cachestatus::kRenameCheckedOutFile;
    CRepositoryFile* base = file;
    if ((file->m_nFlags & CRepositoryFile::kShare) != 0) {
        base = FindRepositoryFile(FirstSharedPath(*file), file->GetBranchID());
        if (base == nullptr)
            return cachestatus::kNotFound;
    }
    const CKRString oldArchiveName(base->GetArchiveName());
    const CKRString oldName(base->m_name);
    const CVKDateTime renameDate = OperationDate(date);
    if (!SameName(newName, oldName, m_bCaseSensitiveNames != 0))
        if (const uint8_t refusal = IsNewNameOKForFile(base, newName, reason))
            return refusal;

    FileRenameRecords records;
    records.files.push_back(base);
    if ((base->m_nFlags & CRepositoryFile::kShareBase) != 0) {
        if (const CKRStringList* links = base->GetSharedFileList()) {
            for (unsigned int i = 1; i <= links->GetCount(); ++i) {
                CRepositoryFile* link = FindRepositoryFile(*links->GetStringAt(i), base->GetBranchID());
                if (link == nullptr)
                    return cachestatus::kGeneralError;
                records.files.push_back(link);
            }
        }
    }
    for (const CRepositoryFile* record : records.files)
        record->WriteMembersToReqBuffer(records.snapshot);

    size_t written = 0;  // files whose repository was written (the failed one included)
    const auto undo = [&]() {
        records.Restore();
        for (size_t i = 0; i < written && session == nullptr; ++i)
            m_database.WriteRepositoryFile(*records.files[i]);
    };
    const int status = RunUndoingOnException(
        [&]() -> int {
            for (CRepositoryFile* record : records.files) {
                if (!RenameOneRecord(*record, newName, oldArchiveName, renameDate)) {
                    undo();
                    return cachestatus::kGeneralError;
                }
            }
            for (CRepositoryFile* record : records.files) {
                if (session != nullptr) {
                    session->AddPendingDBWrite(record);
                    continue;
                }
                ++written;
                if (!m_database.WriteRepositoryFile(*record)) {
                    undo();
                    return cachestatus::kDatabaseError;
                }
            }
            return cachestatus::kOK;
        },
        undo);
    if (status != cachestatus::kOK)
        return static_cast<uint8_t>(status);

    CSCMEventFileRenamed event(user, oldName, newName, EventComment(comment), &renameDate, base->m_currentVersion);
    if (session != nullptr) {
        session->AddPendingSCMEvent(base, event);
    } else {
        m_database.WriteSCMEventInfo(*base, event);
        UpdateCacheTimeStamp(base->GetBranchID());
    }
    CKRString path;
    base->BuildFullRepositoryPathAndNameString(path, false);
    AddShadowNotificationToMaintThreadQueue(kShadowRenamedFile, path, m_nMainlineID, base->GetBranchID(), oldName);
    return cachestatus::kOK;
}

uint8_t CRepositoryCache::RenameFileOrRepository(uint32_t branchID, const CKRString& path, const CKRString& name,
                                                 const CKRString& newName, bool inChangelist, const CKRString& user,
                                                 const CKRString& comment, CKRString* reason,
                                                 CRepositoryCacheCommitSession* session, bool, CSCMTriggerList*,
                                                 CSCMUserSession*)
{
    if (name.GetCharCount('/') != 0)
        return cachestatus::kInvalidParameter;
    if (!IsValidNewItemName(newName))
        return cachestatus::kInvalidName;
    CKRString fullPath = WithoutLeadingSlashes(path);
    fullPath += '/';
    fullPath += name;

    const CCacheOperationFrame frame(*this, RenameFileOrRepository_cszErrorText,
                                     "CRepositoryCache::RenameFileOrRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        // The own session only carries the locks when the caller gave none;
        // it is never committed: the renames write at once without a
        // caller's session.
        const CCacheOperationSession locks(*this, user, session);
        CRepositoryCacheLock& lock = locks.Lock();
        // The object files and the histories it writes go in one write.
        CRepositoryObjWriteScope writes(lock);
        return FinishWrites(writes, [&]() -> int {
            if (!lock.GetBranchIntentionToWriteLock(branchID))
                return frame.LockRefused(lock);
            if (m_branchList.FindItemByRecordID(branchID) == nullptr)
                return cachestatus::kInvalidBranch;
            if (CRepositoryFile* file = FindRepositoryFile(fullPath, branchID)) {
                if (!lock.GetBranchWriteLock(branchID))
                    return frame.LockRefused(lock);
                return RenameFile(file, newName, true, inChangelist, user, comment, nullptr, reason, session);
            }
            if (CRepositoryObj* repository = FindRepositoryObj(fullPath, branchID)) {
                if (!lock.GetBranchWriteLock(branchID) || !lock.GetBranchWriteLock(kGlobalListID))
                    return frame.LockRefused(lock);
                return RenameRepository(repository, newName, true, user, comment, nullptr, false, reason, session);
            }
            return cachestatus::kNotFound;
        }());
    }));
}

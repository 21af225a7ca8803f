// Replaying the history of another version-control system: a label on a
// file's current version or on a repository, a file added with its first
// version, each further version checked in, and a branch made as the
// parent was at the branch's date; each with the imported author and date
// and written at once, without a commit session or a changelist.
//
// Choices made here:
// - A file name that is not one plain path component gives 9 before
//   anything is stored, as for the ordinary add.
// - An archive name the archive store cannot give is an archive error (12).
// - When the added file's record cannot be written or entered, what the
//   archive store made goes again: the archive file itself when the add
//   created it, so no archived file without a record is left.
// - A check-in whose contents equal the current version stores no
//   version (the archive is asked to refuse an unchanged revision).
// - When the check-in's record cannot be written, the new revision goes
//   from the archive where the archive lets it (it keeps a revision that
//   older ones are stored against), and otherwise loses its label.
// - The imported branch carries the mainline's case-sensitive-names flag,
//   as every other branch of the mainline does.
#include "RepositoryCache.h"

#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheNewBranch.h"

#include "KRFile.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMOptions.h"

#include <memory>

using namespace cacheitems;
using namespace fileversions;

namespace
{
// The label pass does not log this code as an archive error.
constexpr int kArchiveLabelOnOtherVersion = -9009;
// The check-in turns this code into success, because the current version already holds the
// contents.
constexpr int kArchiveContentsUnchanged = -9010;
// The add answers this code by saving a second time with another mode, into the archive file that
// is already there.
constexpr int kArchiveFileExists = -9011;
// The parent revision handed to the archive when a file's first version is stored.
const char* const kFirstParent = "1.0";

// repositoryPath (leading '/' characters dropped) joined with name by '/'.
CKRString ItemPath(const CKRString& repositoryPath, const CKRString& name)
{
    // "//src/lib" and "a.c" give "src/lib/a.c", the form the lookups below are given.
    CKRString path = WithoutLeadingSlashes(repositoryPath);
    path += '/';
    path += name;
    return path;
}

void SetArchiveDate(CSCMArchiveObjMgr& manager, const CVKDateTime& date)
{
    // With an unset date the manager keeps the client date it was constructed with.
    if (date.IsDateTimeSet())
        manager.m_clientDate = date.GetSeconds();
}
}  // namespace

// Labels whatever item names under path. A file gets the label on the archive revision behind its
// current version; a repository has no revision, so it gets a labelled history event instead.
// Either way the label is then entered in the label list. The result is a command status, and the
// largest of these, 255 after an exception, still fits the uint8_t.
uint8_t CRepositoryCache::VSSMigrationLabelFileOrRepository(const CKRString& path, unsigned int branchID,
                                                            const CKRString& item, const CKRString& label,
                                                            const CKRString& author, const CKRString& comment,
                                                            const CVKDateTime& date)
{
    const CCacheOperationFrame frame(*this, VSSMigrationLabelFileOrRepository_cszErrorText,
                                     "CRepositoryCache::VSSMigrationLabelFileOrRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // Both locks are taken before the lookup. The || stops at the first refusal, so
        // LockRefused reads the reason of the request that failed.
        if (!lock.GetBranchIntentionToWriteLock(branchID) || !lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);
        const CKRString target = ItemPath(path, item);
        int status = cachestatus::kOK;
        // The file lookup comes first, so a file wins over a repository of the same path. A
        // removed file ends the call with 6 and no repository is looked for.
        if (const CRepositoryFile* file = FindRepositoryFile(target, branchID)) {
            if (file->m_bMarkedForDeletion != 0)
                return cachestatus::kNotFound;
            CKRString internal;
            // The record counts in local versions while the archive is addressed by internal ones,
            // so the current version is translated first. A version without a counterpart gives 56
            // before the archive is touched.
            if (!file->m_versions.GetInternalVersionForLocalVersion(file->m_currentVersion, internal, nullptr))
                return cachestatus::kInvalidFileVersion;
            CSCMArchiveObjMgr manager(m_databaseDirectory, CKRString(), false, false);
            manager.addAction(8);
            SetArchiveDate(manager, date);
            manager.addComment(comment);
            manager.addLabel(label);
            // Action, date, comment, label and version number are all set on the manager
            // beforehand, because updateRevision itself receives only the archive's path and name,
            // the revision and the author.
            manager.getInfoFile()->setRepoVersionNum(file->m_currentVersion);
            CKRString archivePath;
            file->BuildArchivePathString(archivePath);
            const int code = manager.updateRevision(archivePath, file->GetArchiveName(), internal, author, 1);
            // The archive's answer goes to the log only. The status stays 0, so the label still
            // reaches the label list below.
            if (code != 0 && code != kArchiveLabelOnOtherVersion)
                LogMessage(2, CKRString("SCMArchiveObjMgr error: "), CKRString::fromInt(code), code);
        } else {
            const CRepositoryObj* repository = FindRepositoryObj(target, branchID);
            if (repository == nullptr || repository->m_bMarkedForDeletion != 0)
                return cachestatus::kNotFound;
            CSCMEventLabeled event;
            event.m_date = date;
            event.m_label = label;
            event.m_comment = EventComment(comment);
            event.m_author = author;
            // The event goes straight to the database, since no commit session exists to hold it
            // until later.
            status = m_database.WriteSCMEventInfo(*repository, event) ? cachestatus::kOK : cachestatus::kDatabaseError;
        }
        // A label whose history event could not be written is kept out of the label list.
        if (status == cachestatus::kOK)
            AddSCMLabelToCacheAndWriteToDb(label, author, date);
        return status;
    }));
}

// Stores contents as the first version of a new file and enters its record in the repository. The
// archive is written first, then the tree in memory, then the database, and each later failure
// takes back the earlier steps. The return value is an add-result code; archiveCode separately
// carries the archive store's own code.
int CRepositoryCache::VSSMigrationAddFileToRepository(const CKRString& path, unsigned int branchID,
                                                      const CKRString& name, enumSCMFileType fileType,
                                                      const CKRString& author, const CKRString& comment,
                                                      const CSCMOptions& options, CKRFile& contents,
                                                      const CVKDateTime& date, int& archiveCode,
                                                      const CSCMWorkflowList& workflows,
                                                      const CSCMCustomFieldList& customFields)
{
    // Cleared ahead of the frame, so a refusal before the archive is reached does not leave the
    // caller's old value in place.
    archiveCode = 0;
    if (fileType == eSCMFileTypeAutoDetect)
        fileType = options.m_FileExtToFileTypeList.GetFileTypeForFile(name);
    const CCacheOperationFrame frame(*this, VSSMigrationAddFileToRepository_cszErrorText,
                                     "CRepositoryCache::VSSMigrationAddFileToRepository", kAddResultRules);
    return frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The refusals come from kAddResultRules: 4 for an unknown branch, 16 for a snapshot, 22
        // for a frozen one. Zero means that the lock is held and the checks passed.
        if (const int refusal = frame.BeginBranchChange(lock, branchID))
            return refusal;
        if (!IsValidNewItemName(name))
            return addresult::kRefused;
        // A removed file still occupies its name, and the separate code 8 lets the caller tell
        // that case from a live file, which gives 7.
        if (const CRepositoryFile* existing = FindRepositoryFile(ItemPath(path, name), branchID))
            return existing->m_bMarkedForDeletion != 0 ? addresult::kRemovedFileExists : addresult::kFileExists;
        CRepositoryObj* repository = FindRepositoryObj(path, branchID);
        if (repository == nullptr)
            return addresult::kNotFound;
        unsigned int state = 1;
        WorkflowState(*repository, workflows, 0, state);
        // The stronger lock is requested only once the name and the repository have passed, so the
        // refusals above never need it.
        if (!lock.GetBranchWriteLock(branchID))
            return addresult::kFailure;

        // The unique_ptr owns the record until the repository has accepted it, so each return
        // before that point frees it.
        auto file = std::make_unique<CRepositoryFile>();
        file->m_name = name;
        file->m_modifiedDate = date;
        GiveDefaultCustomFieldValues(*file, customFields);
        CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                                  options.m_bAddTextAsUTF8 != 0);
        CKRString localVersion;
        // The local version is fixed before the save because both the keyword expansion and the
        // archive's info file need it.
        file->m_versions.GetNextLocalVersionValue(localVersion);
        CKRString archivePath;
        repository->BuildArchivePathString(archivePath);
        if (options.m_bKeywordExpansionDefault != 0) {
            // The new file is not in the tree yet, so the repository's path is passed along with
            // it. The check-in, whose file is already there, passes null.
            const CKRString repositoryPath = FullPath(*repository);
            SetExpandKeyWordsInfo(manager, file.get(), &localVersion, branchID, &repositoryPath);
        } else {
            SwitchOffKeyWordExpansion(manager);
        }
        SetArchiveDate(manager, date);
        manager.addAction(1);
        manager.getInfoFile()->setRepoVersionNum(localVersion);
        manager.updateSCMFileType(static_cast<short>(fileType));

        CKRString archiveName;
        archiveCode = FindArchiveFilenameForRepoFilename(*repository, name, archiveName);
        // Only a negative code is a failure here. Other values are overwritten by the result of
        // the save below.
        if (archiveCode < 0) {
            frame.LogArchiveError(archiveCode, archivePath, name);
            return addresult::kArchiveError;
        }
        // The archive name is recorded only when it differs from the file's name.
        if (archiveName.Compare(name) != 0)
            file->SetExtendedInfo(new CRepositoryFileExtendedInfo(archiveName, CVKDateTime()));
        // Both attempts below share these arguments and differ only in mode.
        const auto save = [&](int mode) {
            return manager.saveFileVersion(archivePath, archiveName, CKRString(kFirstParent), contents, mode, author,
                                           CKRString(), comment, 1, &date, false, nullptr);
        };
        // Remembers whether this call created the archive file. DropStoredVersion needs it to
        // choose between removing the whole file and removing just the revision added to an
        // existing one.
        bool newArchiveFile = true;
        // The first attempt uses mode -1. If the archive answers -9011, the file was there before
        // this call, and mode 1 stores into it.
        archiveCode = save(-1);
        if (archiveCode == kArchiveFileExists) {
            newArchiveFile = false;
            archiveCode = save(1);
        }
        if (archiveCode != 0) {
            frame.LogArchiveError(archiveCode, archivePath, name);
            return addresult::kArchiveError;
        }
        // Kept for the two undo paths below, which must name exactly the revision just stored.
        const CKRString revision = manager.getInfoFile()->getRevisionNum();
        RecordStoredVersion(*file, manager, localVersion, date, state);
        // A type from eSCMFileTypeText upwards, given or found by extension, is kept. For a lower
        // value the type the manager holds after the save is used.
        const int type = fileType >= eSCMFileTypeText ? static_cast<int>(fileType) : manager.getSCMFileType();
        file->m_nFileType = static_cast<int8_t>(type);
        // The repository is given the bare pointer while the unique_ptr still owns the record. On
        // refusal the record is freed on return, and only the archive has to be undone.
        if (!repository->AddRepositoryFile(file.get(), true)) {
            DropStoredVersion(*this, archivePath, archiveName, revision, newArchiveFile, CKRString(), author);
            return addresult::kRefused;
        }
        // Ownership is given up only now that the repository holds the record; keeping it would
        // delete a file that is still in the tree.
        CRepositoryFile* added = file.release();
        if (!m_database.WriteRepositoryObj(*repository, false, false)) {
            // The record leaves the tree before its archived version is dropped, so memory matches
            // the database, which never received the file.
            repository->RemoveRepositoryFile(added->m_name);
            DropStoredVersion(*this, archivePath, archiveName, revision, newArchiveFile, CKRString(), author);
            return addresult::kTreeNotStored;
        }
        UpdateCacheTimeStamp(branchID);
        return addresult::kAdded;
    });
}

// Stores contents as the next version of an existing file. The record is changed in place and then
// written, with a snapshot to put it back if the write fails. The return value is a command
// status, and archiveCode holds the archive's code when the save itself failed.
uint8_t CRepositoryCache::VSSMigrationCheckinFileToRepository(const CKRString& path, unsigned int branchID,
                                                              const CSCMOptions& options, const CKRString& author,
                                                              const CKRString& comment, const CKRString& label,
                                                              CKRFile& contents, const CVKDateTime& date,
                                                              int& archiveCode)
{
    archiveCode = 0;
    const CCacheOperationFrame frame(*this, VSSMigrationCheckinFileToRepository_cszErrorText,
                                     "CRepositoryCache::VSSCheckinFileToRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchIntentionToWriteLock(branchID))
            return frame.LockRefused(lock);
        CRepositoryFile* file = FindRepositoryFile(path, branchID);
        if (file == nullptr)
            return cachestatus::kNotFound;
        if (!lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);

        // Taken before RecordStoredVersion changes the record, so it holds the state to return to.
        CKRReqBuffer snapshot;
        file->WriteMembersToReqBuffer(snapshot);
        CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, options.m_bCompressArchiveFiles != 0,
                                  options.m_bAddTextAsUTF8 != 0);
        CKRString archivePath;
        file->BuildArchivePathString(archivePath);
        CKRString localVersion;
        file->m_versions.GetNextLocalVersionValue(localVersion);
        if (ExpandsKeyWords(*file, options))
            SetExpandKeyWordsInfo(manager, file, &localVersion, 0xFFFFFFFF, nullptr);
        else
            SwitchOffKeyWordExpansion(manager);
        SetArchiveDate(manager, date);
        manager.addAction(4);
        manager.getInfoFile()->setRepoVersionNum(localVersion);

        CKRString base;
        // The new revision is stored against the archive revision of the current version, so the
        // local number is translated first.
        file->m_versions.GetInternalVersionForLocalVersion(file->m_currentVersion, base, nullptr);
        const CKRString archiveName = file->GetArchiveName();
        archiveCode = manager.saveFileVersion(archivePath, archiveName, base, contents, 0, author, label, comment, 0,
                                              &date, false, nullptr);
        // Stays empty unless a revision was really stored, which tells the undo below whether the
        // archive has anything to drop.
        CKRString revision;
        if (archiveCode == 0) {
            revision = manager.getInfoFile()->getRevisionNum();
            // The file's present state is carried over to the new version; an import does not move
            // it through the workflow.
            RecordStoredVersion(*file, manager, localVersion, date, file->GetFileState(CKRString()));
        } else if (archiveCode == kArchiveContentsUnchanged) {
            // The caller sees success with archiveCode 0. The record is still written and a label
            // still entered below, although no version was added.
            archiveCode = 0;
        } else {
            // The record has not been changed at this point, so no snapshot needs restoring.
            frame.LogArchiveError(archiveCode, archivePath, archiveName);
            return cachestatus::kGeneralError;
        }

        if (!m_database.WriteRepositoryFile(*file)) {
            // Reading must start at the first byte written, hence the rewind before the members
            // are read back.
            RewindSnapshot(snapshot);
            file->ReadMembersFromReqBuffer(snapshot);
            if (!revision.IsEmpty())
                DropStoredVersion(*this, archivePath, archiveName, revision, false, label, author);
            return cachestatus::kDatabaseError;
        }
        // The label is dated by the record. After an unchanged check-in that is the date of the
        // earlier version, not the date passed in.
        if (!label.IsEmpty())
            AddSCMLabelToCacheAndWriteToDb(label, author, file->m_checkinDate);
        UpdateCacheTimeStamp(branchID);
        return cachestatus::kOK;
    }));
}

// Builds a branch from the parent's tree as it stood at date. The checks run under the intention
// lock, the record and tree are entered under the write lock, and the database is written once
// that lock has been lowered to a read lock. Until the final success, TakeBack undoes whatever was
// entered.
int CRepositoryCache::StarTeamMigrationAddSCMBranch(const CKRString& name, short type, unsigned int parentID,
                                                    const CKRString& path, const CVKDateTime& date,
                                                    const CKRString& author, const CKRString& notes,
                                                    CSCMWorkflowList& workflows, BranchCFOption option,
                                                    const CSCMCustomFieldList& customFields)
{
    const CCacheOperationFrame frame(*this, StarTeamMigrationAddSCMBranch_cszErrorText,
                                     "CRepositoryCache::StarTeamMigrationAddSCMBranch", kAddResultRules);
    return frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        auto record = std::make_unique<CSCMBranch>();
        record->m_strName = name;
        record->m_nOwner = 0;
        record->m_nType = type;
        record->m_strNotes = notes;
        record->m_nParent = parentID;
        record->m_strRootPath = NewBranchRootPath(path);
        if (m_bCaseSensitiveNames)
            record->m_nFlags |= kSCMBranchFlagCaseSensitiveNames;
        // The list is counted from 1. A match gives 7 whatever state the other branch is in, and
        // nothing has been entered yet that would need undoing.
        for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
            const CSCMBranch* other = m_branchList.FetchSCMBranchAt(i);
            if (other != nullptr && other->m_strName.Compare(name, true) == 0)
                return addresult::kBranchExists;
        }
        // A missing parent branch gives 2, while a path not found inside an existing parent gives
        // 4.
        const auto* parent = static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(parentID));
        if (parent == nullptr)
            return addresult::kFailure;
        const CRepositoryObj* source = FindRepositoryObj(path, parentID);
        if (source == nullptr)
            return addresult::kNotFound;
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);

        CVKDateTime now;
        now.SetWithCurrentDateTime();
        // A branch imported with a 2001 date shows 2001 as its creation and today as its last
        // modification. CreateBranch below receives both dates as well.
        record->m_dtCreated = date;
        record->m_dtModified = now;
        record->m_strRootArchiveBaseName = source->m_archiveBaseName;
        CNewBranchStore store(*this, lock);
        // After a failure the record is still reachable here, and its id is used to remove the
        // security overrides kept for it. After success the branch is reached through
        // store.Branch().
        if (!store.Enter(record)) {
            m_securityOverrides.RemoveBranch(record->m_nDBRecordID);
            return addresult::kFailure;
        }
        const CSCMBranch& branch = *store.Branch();
        // The undo function covers exceptions only, which then travel on to the frame and give 2.
        // A failure that is returned as a status must call TakeBack itself, as both returns of 14
        // below do.
        return RunUndoingOnException(
            [&]() -> int {
                // CreateBranch collects the history events for the parent and for the new branch
                // here, and store.Write saves them later together with the branch.
                CRepositoryCachePendingSCMEventArray parentEvents;
                CRepositoryCachePendingSCMEventArray newEvents;
                // A stored root path of "proj" becomes "/proj".
                CKRString rootPath("/");
                rootPath += branch.m_strRootPath;
                CRepositoryObj* root =
                    CreateBranch(*source, rootPath, *parent, branch, date, CKRString(), 0, true, nullptr, now, author,
                                 notes, true, parentEvents, newEvents, workflows, option, customFields, type);
                if (root == nullptr || !store.CacheTree(root, false)) {
                    store.TakeBack();
                    return addresult::kTreeNotStored;
                }
                // The order matters: the new branch is read-locked before the cache write lock is
                // lowered, so it stays covered during the write. The || chain keeps store.Write
                // from running unless both lock steps worked.
                if (!lock.GetBranchReadLock(branch.m_nDBRecordID) || !lock.ConvertWriteLockToReadLock(true) ||
                    !store.Write(parentEvents, newEvents)) {
                    store.TakeBack();
                    return addresult::kTreeNotStored;
                }
                // Both stamps and the sorted references are updated only after the write
                // succeeded, so a branch that was taken back leaves no trace in them.
                UpdateCacheTimeStamp(kWholeCacheID);
                UpdateCacheTimeStamp(branch.m_nDBRecordID);
                RebuildBranchListSortedReferences();
                return addresult::kAdded;
            },
            [&]() { store.TakeBack(); });
    });
}

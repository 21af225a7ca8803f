// Adding a file to a repository of a branch: the first version of a new
// file stored in the archive with its record, or, on request, a new version
// stored over a removed file of that name, which comes back. Returns the
// add-result code:
//   0 added; 1 cache busy; 2 failure (not initialised, write lock refused,
//   exception); 4 branch or repository not found; 7 the file exists; 8 a
//   removed file of that name exists; 9 the name or the record is refused;
//   12 archive error (logged); 14 the commit failed; 16 snapshot branch;
//   22 frozen branch; 25 another file of the repository uses that archive
//   file name (result describes it); 27 database locked for backup; 28 the
//   workflow state is not valid for the repository; 29 archive code -9009.
//
// Choices made here:
// - A missing repository gives 4 before the workflow state is looked at.
// - A name that is not one plain path component, or that a sub-repository
//   of the repository holds, gives 9 before anything is stored (the
//   repository would refuse the record after its data was archived).
// - The file's date is the archive's client date of the new revision.
// - A refusal or failure after the archive work of the operation's own
//   session aborts that session, so no staged archive file is left behind;
//   when its commit fails after the archive part went in, the new archive
//   file (or the new revision of an existing one) is deleted again.
// - The returned file is fetched after the operation's own locks are
//   released; the locks of a caller's session stay with that session.
// - An exception while a removed file is brought back puts its record
//   back from its snapshot.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMOptions.h"
#include "SCMWorkflow.h"

#include <memory>

using namespace cacheitems;

namespace
{
constexpr auto kShadowAdded = static_cast<eShadowNotification>(1);
constexpr int kArchiveLabelOnOtherVersion = -9009;
const char* const kFirstParent = "1.0";

// What one AddFileToRepository call works with.
struct AddFileRequest
{
    const CKRString& path;
    uint32_t branchID;
    const CKRString& name;
    enumSCMFileType fileType;
    const CKRString& user;
    const CKRString& comment;
    const CSCMOptions& options;
    CKRFile& contents;
    const CVKDateTime& fileDate;
    unsigned char checkout;
    unsigned char exclusive;
    const CKRString& checkoutText;
    const CKRString& label;
    bool labelMayMove;
};

// The workflow state a new file or version takes in repository: the
// initial state of its workflow, or the requested state when that
// workflow has it; 1 without a workflow. 28 for a requested state that
// does not fit.
int WorkflowState(const CRepositoryObj& repository, const CSCMWorkflowList& workflows, unsigned int requested,
                  unsigned int& state)
{
    state = 1;
    const unsigned int workflowID = repository.GetWorkflowID();
    const CSCMWorkflow* workflow = workflowID != 0 ? workflows.FindWorkflowWithID(workflowID) : nullptr;
    if (workflow == nullptr)
        return requested == 0 ? addresult::kAdded : addresult::kInvalidState;
    state = workflow->m_nStartStateID;
    if (requested == 0 || requested == state)
        return addresult::kAdded;
    if (workflow->m_states.FindWorkflowStateByReferenceID(requested) == nullptr)
        return addresult::kInvalidState;
    state = requested;
    return addresult::kAdded;
}

// The custom field values of a new file: each field's default when no
// values are given, else the given value of each field.
void AddCustomFieldValues(CRepositoryFile& file, const CSCMCustomFieldList& fields,
                          const CSCMCustomFieldValueList& values)
{
    for (unsigned int i = 1; i <= fields.GetCount(); ++i) {
        const CSCMCustomField* field = fields.FetchCustomFieldAt(i);
        if (field == nullptr || field->m_bMarkedForDeletion != 0)
            continue;
        CSCMCustomFieldValue* value = nullptr;
        if (values.GetCount() == 0) {
            value = field->CreateCFValueFromDefault();
        } else if (const CSCMCustomFieldValue* given = values.FindCustomFieldValueWithFieldID(field->GetDBRecordID())) {
            value = given->Clone();
        }
        if (value != nullptr && !file.AddCustomFieldValue(value))
            delete value;
    }
}

// The check-out record of an add: exclusive unless the type is mergeable
// text, the options allow several check-outs of it and none is asked for.
void AddCheckout(CRepositoryFile& file, const AddFileRequest& request, short type)
{
    auto info = std::make_unique<CSCMCheckoutInfo>();
    const bool shared = request.options.CanAutoMergeFileType(type) &&
                        request.options.m_bSharedCheckoutOfTextFiles != 0 && request.exclusive == 0;
    info->m_nFlags = shared ? 0 : CSCMCheckoutInfo::kExclusive;
    info->m_userName = request.user;
    info->m_version = file.m_currentVersion;
    info->m_requestText = request.checkoutText;
    info->m_checkoutDate.SetWithCurrentDateTime();
    if (file.AddCheckoutInfo(info.get()))
        info.release();
}

// Marks the next revision of manager as an add of localVersion under the
// session's changelist.
void MarkAddAction(CSCMArchiveObjMgr& manager, const CKRString& localVersion, enumSCMFileType type,
                   const CRepositoryCacheCommitSession& session)
{
    manager.addAction(1);
    manager.getInfoFile()->setRepoVersionNum(localVersion);
    manager.setActionChangelistID(session.GetChangelistID());
    manager.setActionChangelistName(session.GetChangelistName());
    manager.updateSCMFileType(static_cast<short>(type));
}

// The details of the revision manager stored go into file as its new
// current version in state.
void RecordStoredVersion(CRepositoryFile& file, CSCMArchiveObjMgr& manager, const CKRString& localVersion,
                         const CVKDateTime& fileDate, unsigned int state)
{
    const CSCMArchiveInfoFile& info = *manager.getInfoFile();
    CVKDateTime archiveDate;
    info.getDate(archiveDate);
    file.m_nSize = info.m_fileSize;
    file.m_checkinDate = archiveDate;
    file.m_modifiedDate = fileDate;
    file.m_versions.AddNonInheritedSimpleVersionInfo(localVersion, info.getRevisionNum(),
                                                     manager.getCurrentVersionCRC(), archiveDate, state);
    file.m_currentVersion = localVersion;
}

void ChangeFileTypeInEveryBranch(CRepositoryCache& cache, const CCacheOperationFrame& frame,
                                 const AddFileRequest& request, CRepositoryFile& file, short type,
                                 const CKRString& archivePath, const CKRString& archiveName);

class AddFileRun
{
public:
    AddFileRun(CRepositoryCache& cache, const CCacheOperationFrame& frame, const CCacheOperationSession& session,
               const AddFileRequest& request, int& archiveCode)
        : m_cache(cache), m_frame(frame), m_session(session), m_request(request), m_archiveCode(archiveCode),
          m_manager(cache.m_databaseDirectory, cache.m_applicationDirectory,
                    request.options.m_bCompressArchiveFiles != 0, request.options.m_bAddTextAsUTF8 != 0)
    {
        if (request.fileDate.IsDateTimeSet())
            m_manager.m_clientDate = request.fileDate.GetSeconds();
    }

    // The add of a new file into repository; file is the caller's record
    // on success.
    int AddNew(CRepositoryObj& repository, const CSCMCustomFieldList& fields, const CSCMCustomFieldValueList& values,
               unsigned int state, CRepositoryFile& result);
    // A new version over the removed file existing, which comes back.
    int BringBack(CRepositoryFile& existing, unsigned int state, CRepositoryFile& result);
    // Hands back the stored version in a new file when asked for and the
    // file is always returned or its keywords were expanded.
    void ReturnFile(CKRFile** returned, bool alwaysReturn, eEOLFormat eolFormat);

private:
    int SaveVersion(const CKRString& parentVersion, int versionFlags);
    // Queueing, commit, result and label after a stored version.
    int Finish(CRepositoryFile& file, CRepositoryFile& result);
    // A failure after the archive work: the own session is aborted.
    int Fail(int status);
    // Takes what the save put into the archive out again.
    void DropStoredVersion();

    CRepositoryCache& m_cache;
    const CCacheOperationFrame& m_frame;
    const CCacheOperationSession& m_session;
    const AddFileRequest& m_request;
    int& m_archiveCode;
    CSCMArchiveObjMgr m_manager;
    CKRString m_archivePath;  // "/<archive directory>/data"
    CKRString m_archiveName;  // the file's name in the archive
    CKRString m_revision;     // the internal version stored
    bool m_newArchiveFile = false;  // the save made the archive file
    short m_type = 0;         // the file's type after the add
};

int AddFileRun::SaveVersion(const CKRString& parentVersion, int versionFlags)
{
    const int code = m_manager.saveFileVersion(m_archivePath, m_archiveName, parentVersion, m_request.contents,
                                               versionFlags, m_request.user, m_request.label, m_request.comment, 1,
                                               nullptr, m_request.labelMayMove,
                                               m_session.Get().GetPendingArchiveCommitSession());
    m_archiveCode = code;
    if (code == 0) {
        m_newArchiveFile = versionFlags == -1;
        m_revision = m_manager.getInfoFile()->getRevisionNum();
        return addresult::kAdded;
    }
    if (code == kArchiveLabelOnOtherVersion)
        return Fail(addresult::kArchiveLabelConflict);
    m_frame.LogArchiveError(code, m_archivePath, m_archiveName);
    return Fail(addresult::kArchiveError);
}

int AddFileRun::Fail(int status)
{
    if (m_session.IsOwn())
        m_session.Get().AbortPendingChanges();
    return status;
}

int AddFileRun::AddNew(CRepositoryObj& repository, const CSCMCustomFieldList& fields,
                       const CSCMCustomFieldValueList& values, unsigned int state, CRepositoryFile& result)
{
    auto file = std::make_unique<CRepositoryFile>();
    file->m_name = m_request.name;
    file->m_nFileType = static_cast<int8_t>(m_request.fileType);
    file->m_modifiedDate = m_request.fileDate;
    AddCustomFieldValues(*file, fields, values);

    CKRString localVersion;
    file->m_versions.GetNextLocalVersionValue(localVersion);
    CKRString repositoryPath = FullPath(repository);
    if (m_request.options.m_bKeywordExpansionDefault != 0)
        m_cache.SetExpandKeyWordsInfo(m_manager, file.get(), &localVersion, m_request.branchID, &repositoryPath);
    else
        SwitchOffKeyWordExpansion(m_manager);
    repository.BuildArchivePathString(m_archivePath);
    MarkAddAction(m_manager, localVersion, m_request.fileType, m_session.Get());

    const int lookup = m_cache.FindArchiveFilenameForRepoFilename(repository, m_request.name, m_archiveName);
    m_archiveCode = lookup;
    if (lookup < 0) {
        m_frame.LogArchiveError(lookup, m_archivePath, m_request.name);
        return addresult::kArchiveError;
    }
    if (lookup > 1)
        return addresult::kFailure;
    if (m_archiveName.Compare(m_request.name) != 0)
        file->SetExtendedInfo(new CRepositoryFileExtendedInfo(m_archiveName, CVKDateTime()));
    if (lookup == 1) {
        if (const CRepositoryFile* user = repository.m_files.FindRepositoryFileByArchiveName(m_archiveName, nullptr)) {
            result.CopyFrom(*user);
            return addresult::kArchiveNameInUse;
        }
    }
    if (const int saved = SaveVersion(CKRString(kFirstParent), lookup == 1 ? 1 : -1))
        return saved;

    RecordStoredVersion(*file, m_manager, localVersion, m_request.fileDate, state);
    if (file->m_nFileType == eSCMFileTypeAutoDetect || file->m_nFileType == 0)
        file->m_nFileType = static_cast<int8_t>(m_manager.getSCMFileType());
    m_type = file->m_nFileType;
    if (m_request.checkout != 0)
        AddCheckout(*file, m_request, m_type);
    if (!repository.AddRepositoryFile(file.get(), false))
        return Fail(addresult::kRefused);
    return Finish(*file.release(), result);
}

int AddFileRun::BringBack(CRepositoryFile& existing, unsigned int state, CRepositoryFile& result)
{
    if (m_request.options.m_bKeywordExpansionDefault != 0)
        m_cache.SetExpandKeyWordsInfo(m_manager, &existing, nullptr, 0xFFFFFFFF, nullptr);
    else
        SwitchOffKeyWordExpansion(m_manager);
    existing.BuildArchivePathString(m_archivePath);
    m_archiveName = existing.GetArchiveName();

    CKRReqBuffer snapshot;
    existing.WriteMembersToReqBuffer(snapshot);
    const auto restore = [&]() {
        RewindSnapshot(snapshot);
        existing.ReadMembersFromReqBuffer(snapshot);
    };
    // Only the change in memory is undone after an exception; the commit
    // (which reads the repository back when it fails) comes after it.
    const int changed = RunUndoingOnException(
        [&]() -> int {
            const short type = static_cast<short>(m_request.fileType);
            if (type > eSCMFileTypeAutoDetect && type != existing.m_nFileType)
                ChangeFileTypeInEveryBranch(m_cache, m_frame, m_request, existing, type, m_archivePath,
                                            m_archiveName);
            CKRString parent;
            existing.m_versions.GetInternalVersionForLocalVersion(existing.m_currentVersion, parent, nullptr);
            const bool startsBranch = existing.ShouldFileBeBranchedOnCheckin();
            CKRString localVersion;
            existing.m_versions.GetNextLocalVersionValue(localVersion);
            MarkAddAction(m_manager, localVersion, static_cast<enumSCMFileType>(0), m_session.Get());
            if (const int saved = SaveVersion(parent, startsBranch ? 1 : 2))
                return saved;
            existing.m_bMarkedForDeletion = 0;
            if (startsBranch)
                existing.m_nFlags |= CRepositoryFile::kBranched;
            RecordStoredVersion(existing, m_manager, localVersion, m_request.fileDate, state);
            m_type = existing.m_nFileType;
            if (m_request.checkout != 0)
                AddCheckout(existing, m_request, m_type);
            return addresult::kAdded;
        },
        restore);
    return changed != addresult::kAdded ? changed : Finish(existing, result);
}

int AddFileRun::Finish(CRepositoryFile& file, CRepositoryFile& result)
{
    CRepositoryCacheCommitSession& session = m_session.Get();
    session.AddPendingDBWrite(&file);
    // A failed commit reads the repository again: file is gone or restored.
    if (!m_session.CommitIfOwn()) {
        DropStoredVersion();
        return addresult::kCommitFailed;
    }
    result.CopyFrom(file);
    if (!m_request.label.IsEmpty())
        m_cache.AddSCMLabelToCacheAndWriteToDb(m_request.label, m_request.user, result.m_checkinDate);
    return addresult::kAdded;
}

void AddFileRun::DropStoredVersion()
{
    CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory, false, false);
    if (m_newArchiveFile)
        manager.permanentlyDeleteFile(m_archivePath, m_archiveName, nullptr);
    else
        manager.deleteRevision(m_archivePath, m_archiveName, m_revision, false, nullptr);
}

void AddFileRun::ReturnFile(CKRFile** returned, bool alwaysReturn, eEOLFormat eolFormat)
{
    if (returned == nullptr)
        return;
    const bool expanded =
        m_request.options.m_bKeywordExpansionDefault != 0 && m_request.options.CanAutoMergeFileType(m_type);
    if (!alwaysReturn && !expanded)
        return;
    m_manager.setDestinationFileFormat(eolFormat);
    if (m_session.IsOwn())
        m_session.Lock().ReleaseLocks();
    CKRString temporary;
    int code = 0;
    if (CKRFile::GetTempFilename(temporary, m_cache.m_workDirectory)) {
        code = m_manager.getFileVersion(m_archivePath, m_archiveName, m_revision, temporary);
        if (code == 0) {
            *returned = new CKRFile(temporary);
            return;
        }
        kr_remove(temporary);
    }
    *returned = nullptr;
    m_cache.LogMessage(2, CKRString("Error from getFileVersion after file add."), code, m_request.user);
}

// The archive's type of file becomes type; then the record and the file at
// its path in every branch that is not destroyed take it (each written; a
// failed write puts that copy's type back), and a branch loaded only for
// this leaves the dynamic cache again. A failure is logged; the add goes
// on.
void ChangeFileTypeInEveryBranch(CRepositoryCache& cache, const CCacheOperationFrame& frame,
                                 const AddFileRequest& request, CRepositoryFile& file, short type,
                                 const CKRString& archivePath, const CKRString& archiveName)
{
    CSCMArchiveObjMgr manager(cache.m_databaseDirectory, cache.m_applicationDirectory,
                              request.options.m_bCompressArchiveFiles != 0, request.options.m_bAddTextAsUTF8 != 0);
    int code = manager.updateSCMFileType(type);
    if (code == 0)
        code = manager.updateRevision(archivePath, archiveName, CKRString(kFirstParent), request.user, 0);
    if (code != 0) {
        frame.LogArchiveError(code, archivePath, archiveName);
        return;
    }
    file.m_nFileType = static_cast<int8_t>(type);
    CKRString fullPath;
    file.BuildFullRepositoryPathAndNameString(fullPath, false);
    for (unsigned int i = 1; i <= cache.m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = cache.m_branchList.FetchSCMBranchAt(i);
        if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagDestroyed) != 0)
            continue;
        const uint32_t id = branch->GetRecordID();
        const bool wasLoaded = (branch->m_nFlags & kSCMBranchFlagLoadedInCache) != 0;
        if (CRepositoryFile* copy = cache.FindRepositoryFile(fullPath, id)) {
            const int8_t before = copy->m_nFileType;
            copy->m_nFileType = static_cast<int8_t>(type);
            if (!cache.m_database.WriteRepositoryFile(*copy))
                copy->m_nFileType = before;
        }
        if (!wasLoaded)
            cache.UncacheDynamicallyCachedBranch(id);
    }
}
}  // namespace

int CRepositoryCache::AddFileToRepository(const CKRString& path, uint32_t branchID, const CKRString& name,
                                          enumSCMFileType fileType, const CKRString& user, const CKRString& comment,
                                          const CSCMOptions& options, CKRFile& contents, const CVKDateTime& fileDate,
                                          unsigned char checkout, unsigned char exclusive,
                                          const CKRString& checkoutText, bool readd, CRepositoryFile& result,
                                          CKRFile** returned, bool alwaysReturn, eEOLFormat eolFormat,
                                          int& archiveCode, CRepositoryCacheCommitSession* session, CSCMTriggerList*,
                                          CSCMUserSession*, const CSCMWorkflowList& workflows,
                                          const CSCMCustomFieldList& customFields,
                                          const CSCMCustomFieldValueList& customValues, const CKRString& label,
                                          bool labelMayMove, unsigned int stateID)
{
    archiveCode = 0;
    if (fileType == eSCMFileTypeAutoDetect)
        fileType = options.m_FileExtToFileTypeList.GetFileTypeForFile(name);
    const AddFileRequest request{path,     branchID,  name,      fileType,     user,  comment,     options,
                                 contents, fileDate,  checkout,  exclusive,    checkoutText, label, labelMayMove};
    const CCacheOperationFrame frame(*this, AddFileToRepository_cszErrorText, "CRepositoryCache::AddFileToRepository",
                                     kAddResultRules);
    return frame.Run([&]() -> int {
        const CCacheOperationSession operation(*this, user, session);
        CRepositoryCacheLock& lock = operation.Lock();
        if (const int refusal = frame.BeginBranchChange(lock, branchID))
            return refusal;
        if (!IsValidNewItemName(name))
            return addresult::kRefused;
        CRepositoryObj* repository = FindRepositoryObj(path, branchID);
        if (repository == nullptr)
            return addresult::kNotFound;
        if (SubRepositoryNamed(*repository, name) != nullptr)
            return addresult::kRefused;
        unsigned int state = 1;
        if (const int refusal = WorkflowState(*repository, workflows, stateID, state))
            return refusal;
        CRepositoryFile* existing = FileNamed(*repository, name);
        if (existing != nullptr && existing->m_bMarkedForDeletion == 0)
            return addresult::kFileExists;
        if (existing != nullptr && !readd)
            return addresult::kRemovedFileExists;
        if (!lock.GetBranchWriteLock(branchID))
            return addresult::kFailure;

        AddFileRun run(*this, frame, operation, request, archiveCode);
        const int status = existing != nullptr ? run.BringBack(*existing, state, result)
                                               : run.AddNew(*repository, customFields, customValues, state, result);
        if (status != addresult::kAdded)
            return status;
        run.ReturnFile(returned, alwaysReturn, eolFormat);
        CKRString added = WithoutLeadingSlashes(path);
        added += '/';
        added += name;
        AddShadowNotificationToMaintThreadQueue(kShadowAdded, added, m_nMainlineID, branchID, CKRString());
        return addresult::kAdded;
    });
}

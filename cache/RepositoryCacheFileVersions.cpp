/*
 * Does the record side of storing a file version: it picks the workflow state, refills the
 * custom-field values and, once the archive holds the revision, copies its details into the file's
 * record. DropStoredVersion is the way back when the record cannot follow, and it first checks for
 * a journal of repository files still waiting to be finished. The lookups at the end change
 * nothing: they find the version that has content, the matching file of another branch and the
 * keyword setting. Nothing is kept between calls; results go into the arguments or the return
 * value.
 */
#include "RepositoryCacheFileVersions.h"

#include "RepositoryCache.h"
#include "RepositoryCacheFrame.h"

#include "RepositoryFile.h"
#include "RepositoryFilesCommit.h"
#include "RepositoryObj.h"

#include "ArchiveSessionJournal.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMOptions.h"
#include "SCMVersionInfo.h"
#include "SCMWorkflow.h"

namespace fileversions
{
int WorkflowState(const CRepositoryObj& repository, const CSCMWorkflowList& workflows, unsigned int requested,
                  unsigned int& state)
{
    // Set before any check, so state holds a usable value even when the request is refused.
    state = 1;
    const unsigned int workflowID = repository.GetWorkflowID();
    const CSCMWorkflow* workflow = workflowID != 0 ? workflows.FindWorkflowWithID(workflowID) : nullptr;
    // A workflow ID that workflows does not hold is treated like no workflow: any non-zero request
    // is refused.
    if (workflow == nullptr)
        return requested == 0 ? addresult::kAdded : addresult::kInvalidState;
    state = workflow->m_nStartStateID;
    if (requested == 0 || requested == state)
        return addresult::kAdded;
    // With start state 5, a request for 7 gives 7 if the workflow has it; otherwise the call is
    // refused and state stays 5.
    if (workflow->m_states.FindWorkflowStateByReferenceID(requested) == nullptr)
        return addresult::kInvalidState;
    state = requested;
    return addresult::kAdded;
}

void GiveDefaultCustomFieldValues(CRepositoryFile& file, const CSCMCustomFieldList& fields)
{
    file.DeleteCustomFieldValues();
    for (unsigned int i = 1; i <= fields.GetCount(); ++i) {
        const CSCMCustomField* field = fields.FetchCustomFieldAt(i);
        if (field == nullptr || field->m_bMarkedForDeletion != 0)
            continue;
        // The new value belongs to this loop until the file accepts it, so a refused one is
        // deleted here.
        CSCMCustomFieldValue* value = field->CreateCFValueFromDefault();
        if (value != nullptr && !file.AddCustomFieldValue(value))
            delete value;
    }
}

// Once at least one value is given, a field without a given value gets none at all, not its
// default. Given values whose field is not in fields are ignored.
void GiveCustomFieldValues(CRepositoryFile& file, const CSCMCustomFieldList& fields,
                           const CSCMCustomFieldValueList& values)
{
    if (values.GetCount() == 0) {
        GiveDefaultCustomFieldValues(file, fields);
        return;
    }
    file.DeleteCustomFieldValues();
    for (unsigned int i = 1; i <= fields.GetCount(); ++i) {
        const CSCMCustomField* field = fields.FetchCustomFieldAt(i);
        if (field == nullptr || field->m_bMarkedForDeletion != 0)
            continue;
        const CSCMCustomFieldValue* given = values.FindCustomFieldValueWithFieldID(field->GetDBRecordID());
        // The given values stay the caller's, so the file gets a copy.
        CSCMCustomFieldValue* value = given != nullptr ? given->Clone() : nullptr;
        if (value != nullptr && !file.AddCustomFieldValue(value))
            delete value;
    }
}

void RecordStoredVersion(CRepositoryFile& file, CSCMArchiveObjMgr& manager, const CKRString& localVersion,
                         const CVKDateTime& fileDate, unsigned int state)
{
    // The info file is used unchecked, so manager must still hold the one of the revision just
    // stored.
    const CSCMArchiveInfoFile& info = *manager.getInfoFile();
    CVKDateTime archiveDate;
    info.getDate(archiveDate);
    file.m_nSize = info.m_fileSize;
    file.m_checkinDate = archiveDate;
    file.m_modifiedDate = fileDate;
    file.m_versions.AddNonInheritedSimpleVersionInfo(localVersion, info.getRevisionNum(),
                                                     manager.getCurrentVersionCRC(), archiveDate, state);
    // Must be the same localVersion as in the record added above, because ContentVersion finds the
    // current record by this string.
    file.m_currentVersion = localVersion;
}

namespace
{
// Whether the mainline's pending folder holds the journal of a write of
// repository files (or something in its place that cannot be read).
bool CommittedWriteLeft(const CKRString& mainlineDirectory)
{
    if (!CRepositoryFilesCommit::IsPending(mainlineDirectory))
        return false;
    CKRString path(mainlineDirectory);
    if (path.IsEmpty() || path[path.GetLength() - 1] != '/')
        path += "/";
    std::vector<std::string> names;
    // The names are read only because the call asks for them; any answer but eNone counts as a
    // write left behind.
    return archivejournal::ReadSessionJournal(path, names) != archivejournal::EJournal::eNone;
}
}  // namespace

void DropStoredVersion(const CRepositoryCache& cache, const CKRString& archivePath, const CKRString& archiveName,
                       const CKRString& revision, bool newArchiveFile, const CKRString& label,
                       const CKRString& author)
{
    // A write of repository files left for the next load (its journal
    // stands) may name the revision: once it is finished the records do, so
    // it stays. If no record ends up naming it, compact purges it. Files a
    // write staged without a journal are dropped, naming nothing.
    if (CommittedWriteLeft(cache.m_database.GetMainlineDirectory())) {
        CKRString kept(archivePath);
        kept += archiveName;
        kept += " ";
        kept += revision;
        cache.LogMessage(2,
                         CKRString("A stored revision is kept: a write of repository files that may name it is left "
                                   "for the next load to finish - "),
                         kept, 0);
        return;
    }
    CSCMArchiveObjMgr manager(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false);
    if (newArchiveFile) {
        manager.permanentlyDeleteFile(archivePath, archiveName, nullptr);
        return;
    }
    // Done when the revision is gone, or when it stays but carries no label to take off.
    if (manager.deleteRevision(archivePath, archiveName, revision, false, nullptr) == 0 || label.IsEmpty())
        return;
    // The label removal is set on a manager of its own and reaches the archive through
    // updateRevision, which names the revision.
    CSCMArchiveObjMgr relabel(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false);
    relabel.deleteLabel(label);
    relabel.updateRevision(archivePath, archiveName, revision, author, 0);
}

const CSCMVersionInfo* ContentVersion(const CRepositoryFile& file)
{
    const CSCMVersionInfoList& versions = file.m_versions;
    const CSCMVersionInfo* current = versions.FetchSCMVersionInfoForLocalVersion(file.m_currentVersion);
    if (current == nullptr || !current->m_internalVersion.IsEmpty())
        return current;
    // Indexes run from 1. If the search does not meet current, index ends at 0 and the loop below
    // does not run.
    unsigned int index = versions.GetCount();
    while (index >= 1 && versions.FetchSCMVersionInfoAt(index) != current)
        --index;
    // With records 1 and 2 holding content and record 3 the current removal entry, index starts at
    // 3 and record 2 is returned.
    for (; index > 1; --index) {
        const CSCMVersionInfo* earlier = versions.FetchSCMVersionInfoAt(index - 1);
        if (earlier != nullptr && !earlier->m_internalVersion.IsEmpty())
            return earlier;
    }
    return nullptr;
}

CRepositoryFile* SameFileInBranch(CRepositoryCache& cache, const CRepositoryFile& file, uint32_t branchID)
{
    if (cache.FindSCMBranchByID(branchID) == nullptr)
        return nullptr;
    CKRString path;
    file.BuildFullRepositoryPathAndNameString(path, true);
    CRepositoryFile* found = cache.FindRepositoryFile(path, branchID);
    // Reached when the branch has nothing at that path, for example because the file has another
    // name or place there.
    if (found == nullptr && file.m_pParent != nullptr)
        found = cache.FindRepositoryFileByArchiveName(file.m_pParent->m_archiveBaseName, file.GetArchiveName(),
                                                      branchID);
    if (found != nullptr && (found->m_nFlags & CRepositoryFile::kShare) != 0)
        found = cache.FindSharedFileBaseObjInCache(*found);
    return found;
}

bool ExpandsKeyWords(const CRepositoryFile& file, const CSCMOptions& options)
{
    if (file.m_nKeywordExpansion != 0)
        return file.m_nKeywordExpansion == 2;
    return options.m_bKeywordExpansionDefault != 0;
}
}  // namespace fileversions

// Building a new branch's tree from a repository of its parent: one node
// per repository sharing the parent's archive directory, one file per
// carried file with a single version inherited from the version chosen
// (now, at a date, a label or a workflow state), and the history events of
// both sides queued for the caller. At the root the corrections for shares
// and renames follow (RepositoryCacheBranchCorrections.cpp).
//
// Choices made here:
// - A copied node keeps the record id of its source, as a copied file does.
// - The version taken differs from the current one when its local version
//   number does.
#include "RepositoryCache.h"

#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheNewBranch.h"

#include "KRLogFront.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMEvent.h"
#include "SCMWorkflow.h"

#include <memory>
#include <new>

namespace
{
// Leads the log line at both places where memory runs out, with kNoMemory as its second part.
const char* const kCreateError = "Error during branch create. ";
const char* const kNoMemory = "Memory allocation failed!";

// Version numbers in a version entry are integers, while m_currentVersion and the lookup calls
// work with text, so a chosen number goes through here before it is compared or looked up.
CKRString LocalVersionText(int32_t localVersion)
{
    CKRString text;
    text += localVersion;
    return text;
}

// The node of repository that carries the integration settings in force:
// the nearest of it and its ancestors with settings of its own.
const CRepositoryObj* IntegrationSource(const CRepositoryObj& repository)
{
    // Starts at the node itself, so settings of its own win over those of its ancestors.
    for (const CRepositoryObj* node = &repository; node != nullptr; node = node->m_pParent)
        if (node->m_nUseParentIntegration == 0)
            return node;
    // No node up to the root has settings of its own; CopyNode then falls back to
    // default-constructed ones.
    return nullptr;
}

// One carried file: its copy and the version of the source it inherits.
struct CarriedFile
{
    std::unique_ptr<CRepositoryFile> copy;  // null: the file is left out
    CKRString sourceVersion;               // local version taken in the parent branch
};

// One CreateBranch call's fixed arguments.
struct BranchCopy
{
    // The fields are filled by position in CRepositoryCache::CreateBranch. Neighbours such as user
    // and comment, or parentEvents and newEvents, share a type, so reordering them here without
    // reordering there would still compile and swap their meaning.
    CRepositoryCache& cache;
    const CSCMBranch& parent;
    const CSCMBranch& branch;
    BranchPoint point;
    bool includeRemoved;
    const CVKDateTime& now;
    const CKRString& user;
    const CKRString& comment;
    bool keepEmpty;
    // Filled while the tree is built. The events are queued with the addresses of source files and
    // of copies, so both trees must outlive their use.
    CRepositoryCachePendingSCMEventArray& parentEvents;
    CRepositoryCachePendingSCMEventArray& newEvents;
    CSCMWorkflowList& workflows;
    BranchCFOption option;
    const CSCMCustomFieldList& customFields;
    short type;
    // One manager serves the whole recursion, for label lookups as well as for archive headers.
    CSCMArchiveObjMgr& manager;

    // The node for source (the root when newParent is null) with its files
    // and sub-repositories; null when it cannot be made.
    CRepositoryObj* CopyNode(const CRepositoryObj& source, const CKRString& path, CRepositoryObj* newParent);

private:
    void CopyFiles(const CRepositoryObj& source, CRepositoryObj& node, unsigned int startState);
    CarriedFile CopyFile(const CRepositoryFile& source, unsigned int startState);
    void QueueEvents(const CRepositoryFile& source, const CRepositoryFile& copy, const CKRString& sourceVersion);
    void CopySubRepositories(const CRepositoryObj& source, CRepositoryObj& node, const CKRString& path);
    // A removed item is carried only with includeRemoved at a date, label
    // or state.
    bool Carried(unsigned char markedForDeletion) const
    {
        return markedForDeletion == 0 || (includeRemoved && point.Historic());
    }
};

// Sets up the node, then its files, then its sub-repositories by recursion. The corrections after
// that run for the root alone, when the whole new tree exists below it.
CRepositoryObj* BranchCopy::CopyNode(const CRepositoryObj& source, const CKRString& path, CRepositoryObj* newParent)
{
    // The nothrow form turns a failed allocation into a log entry and null. The unique_ptr frees
    // the node and what it already holds if a later step throws.
    std::unique_ptr<CRepositoryObj> node(new (std::nothrow) CRepositoryObj);
    if (node == nullptr) {
        cache.LogMessage(1, CKRString(kCreateError), CKRString(kNoMemory), 0);
        return nullptr;
    }
    node->m_nDBRecordID = source.m_nDBRecordID;
    node->m_nBranchID = branch.m_nDBRecordID;
    // The root is named after the path without its first character, so "/Dev" gives "Dev"; path
    // must therefore not be empty. Nodes further down keep the name of their source.
    node->m_name = newParent != nullptr ? source.m_name : CKRString(path.GetSafeStringPtr() + 1);
    node->m_pParent = newParent;
    node->m_archiveBaseName = source.m_archiveBaseName;
    node->m_nFlags = source.m_nFlags;
    const uint8_t caseSensitive = node->IsCaseSensitive() ? 1 : 0;
    // Both lists get the setting before anything is added to them, so that names are handled the
    // same way from the first entry on.
    node->m_files.m_bCaseSensitive = caseSensitive;
    node->m_subRepositories.m_bCaseSensitive = caseSensitive;
    unsigned int workflowID = 0;
    // Asks for the settings in force rather than the node's own, so the copy records the outcome
    // directly instead of depending on its ancestors.
    const int kind = source.GetWorkflowSettingsRecursively(workflowID);
    // Kinds 1 and 2 are kept and anything else becomes 0. The workflow id is stored for kind 2
    // alone.
    node->m_nWorkflowKind = static_cast<uint8_t>(kind == 1 || kind == 2 ? kind : 0);
    if (kind == 2)
        node->m_nWorkflowID = workflowID;

    // State 1 stands when the source has no workflow in force or the workflow is not in the list.
    // A snapshot skips the lookup because CopyFile replaces this value with the state of the
    // source file.
    unsigned int startState = 1;
    if (type != eBranchTypeSnapshot && kind != 0)
        if (const CSCMWorkflow* workflow = workflows.FindWorkflowWithID(workflowID))
            startState = workflow->m_nStartStateID;

    CopyFiles(source, *node, startState);
    CopySubRepositories(source, *node, path);
    // A node below a given parent is finished here; ownership passes to the caller, which still
    // has to add it to the parent's list.
    if (newParent != nullptr)
        return node.release();

    // The new root has no parent to inherit from, so the settings found on the source or above it
    // are copied in and marked as the root's own.
    const CRepositoryObj* settings = IntegrationSource(source);
    node->m_integration = settings != nullptr ? settings->m_integration : CSCMKRProRepositoryIntegration();
    node->m_nUseParentIntegration = 0;
    // Shares are corrected before renames, on the complete tree.
    cache.CreateBranchSharedFileCleanup(*node, *node, source, parent, branch, point.date, point.label, point.stateID,
                                        now, user, comment, keepEmpty, parentEvents, newEvents);
    // Renames are undone by what the branch point can tell: at a date both repositories and files
    // are corrected, at a label files alone, and for a state or the current version neither.
    if (point.AtDate()) {
        cache.CreateBranchRepoRenameCleanup(node.get(), &source, point.date);
        cache.CreateBranchRenameFileCleanup(node.get(), &source, point.date);
    } else if (!point.label.IsEmpty()) {
        cache.CreateBranchRenameFileCleanup(node.get(), &source, point.label);
    }
    return node.release();
}

void BranchCopy::CopyFiles(const CRepositoryObj& source, CRepositoryObj& node, unsigned int startState)
{
    const unsigned int count = source.m_files.GetCount();
    node.m_files.AdjustAllocation(count);
    parentEvents.AdjustAllocation(count);
    newEvents.AdjustAllocation(count);
    // The list positions run from 1 to count, not from 0.
    for (unsigned int i = 1; i <= count; ++i) {
        const CRepositoryFile* file = source.m_files.FetchRepositoryFileAt(i);
        if (file == nullptr || !Carried(file->m_bMarkedForDeletion))
            continue;
        CarriedFile carried;
        try {
            // A null clone is thrown as bad_alloc inside CopyFile, so the handler below covers
            // that case too. It ends the loop for this node, and the files added so far stay in
            // it.
            carried = CopyFile(*file, startState);
        } catch (const std::bad_alloc&) {
            cache.LogMessage(1, CKRString(kCreateError), CKRString(kNoMemory), 0);
            return;
        }
        // The copy still belongs to carried here, so a file that the node refuses is deleted on
        // the next turn of the loop.
        if (carried.copy == nullptr || !node.AddRepositoryFile(carried.copy.get(), true))
            continue;
        // Released only after the node has accepted it. The events are queued later still, because
        // they keep the address of the copy and must not refer to one that was refused.
        const CRepositoryFile* copy = carried.copy.release();
        // Links get no events at this point; only files with versions of their own do.
        if ((copy->m_nFlags & CRepositoryFile::kShare) == 0)
            QueueEvents(*file, *copy, carried.sourceVersion);
    }
}

// A result with a null copy means the file is left out, which is not an error for the caller.
// Running out of memory is the case that throws.
CarriedFile BranchCopy::CopyFile(const CRepositoryFile& source, unsigned int startState)
{
    CarriedFile carried;
    const bool link = (source.m_nFlags & CRepositoryFile::kShare) != 0;
    // A link's versions are its base's, found in the parent branch.
    const CRepositoryFile* versions = &source;
    if (link) {
        // The first string of a link's shared list is the path of its base. Without a list, with
        // an empty path or with no such file in the parent branch, there are no versions to choose
        // from and the link is left out.
        const CKRStringList* shared = source.GetSharedFileList();
        const CKRString* basePath = shared != nullptr ? shared->GetStringAt(1) : nullptr;
        if (basePath == nullptr || basePath->IsEmpty())
            return carried;
        versions = cache.FindRepositoryFile(*basePath, parent.m_nDBRecordID);
        if (versions == nullptr)
            return carried;
    }
    CKRString archivePath;
    versions->BuildArchivePathString(archivePath);
    // The last argument is false for a link, so a date alone does not mark its version as changed.
    const InheritedVersion taken =
        ChooseInheritedVersion(*versions, point, manager, archivePath, versions->GetArchiveName(), !link);
    if (!taken.kept)
        return carried;
    // The single version of a plain file has to point to a revision in the shared archive, so a
    // file without one cannot be carried. A link passes, as its copy gets no version entry.
    if (!link && taken.internalVersion.IsEmpty()) {
        CKRString text("Unable to add file [");
        text += source.m_name;
        text += "] to branch because of an invalid NULL internal revision reference.";
        cache.LogMessage(1, text, 0, user);
        return carried;
    }

    carried.copy.reset(ReducedClone(source));
    if (carried.copy == nullptr)
        throw std::bad_alloc();
    CRepositoryFile& copy = *carried.copy;
    if (option == eBranchCFOptionDefaults)
        fileversions::GiveDefaultCustomFieldValues(copy, customFields);
    // A snapshot preserves the state the source file had at the version taken, while other branch
    // types start their files in the workflow's start state. An empty version is passed when the
    // version taken counts as unchanged.
    unsigned int state = startState;
    if (type == eBranchTypeSnapshot)
        state = source.GetFileState(taken.changed ? taken.localVersion : CKRString());
    carried.sourceVersion = taken.localVersion;
    // A link receives its state and nothing more: no version entry and no archive header, since
    // its versions belong to the base.
    if (link) {
        copy.SetFileState(state, CKRString());
        return carried;
    }
    // ReducedClone has emptied the version list and set the current version to "1". If local
    // version 5 of a parent file is taken, the copy therefore has version 1, pointing to the
    // internal version of 5, with the parent's record id beside it.
    copy.m_versions.AddInheritedSimpleVersionInfo(copy.m_currentVersion, taken.internalVersion, taken.crc, now,
                                                 parent.m_nDBRecordID, state);
    // The clone carries size and dates of the source's current version, which are wrong for an
    // older one, so they are read from the archive.
    if (taken.changed) {
        CKRString sourceArchivePath;
        source.BuildArchivePathString(sourceArchivePath);
        TakeArchiveHeader(copy, manager, sourceArchivePath, taken.internalVersion);
    }
    return carried;
}

// Records one branching step from both sides. With parent version 5 the parent's event has version
// 5 and the new branch's name; the copy's event has version 1, the parent's name and 5 as the
// branch version.
void BranchCopy::QueueEvents(const CRepositoryFile& source, const CRepositoryFile& copy,
                             const CKRString& sourceVersion)
{
    const CKRString eventComment = EventComment(comment);
    auto* toBranch = new CSCMEventAddedToBranch;
    toBranch->m_author = user;
    toBranch->m_date = now;
    toBranch->m_version = sourceVersion;
    toBranch->m_comment = eventComment;
    toBranch->m_branchName = branch.m_strName;
    parentEvents.AddPendingSCMEvent(&source, toBranch);
    auto* fromBranch = new CSCMEventAddedFromBranch;
    fromBranch->m_author = user;
    fromBranch->m_date = now;
    fromBranch->m_version = copy.m_currentVersion;
    fromBranch->m_comment = eventComment;
    fromBranch->m_branchName = parent.m_strName;
    fromBranch->m_branchVersion = sourceVersion;
    newEvents.AddPendingSCMEvent(&copy, fromBranch);
}

void BranchCopy::CopySubRepositories(const CRepositoryObj& source, CRepositoryObj& node, const CKRString& path)
{
    const unsigned int count = source.m_subRepositories.GetCount();
    node.m_subRepositories.AdjustAllocation(count);
    for (unsigned int i = 1; i <= count; ++i) {
        const CRepositoryObj* sub = source.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || !Carried(sub->m_bMarkedForDeletion))
            continue;
        // The child is built completely before the decision to keep it, because its own empty
        // sub-repositories must already have been dropped for the counts to be final.
        CKRString subPath(path);
        subPath += '/';
        subPath += sub->m_name;
        std::unique_ptr<CRepositoryObj> child(CopyNode(*sub, subPath, &node));
        if (child == nullptr)
            continue;
        // keepEmpty saves a live repository without content, but a removed one needs at least one
        // carried file or sub-repository. A child dropped here has no files left in it, so no
        // queued event refers to one of them.
        const bool kept = (keepEmpty && sub->m_bMarkedForDeletion == 0) || child->m_files.GetCount() > 0 ||
                          child->m_subRepositories.GetCount() > 0;
        if (!kept)
            continue;
        // Settings are copied just where the source has its own; otherwise the child's
        // m_integration is left as constructed.
        if (sub->m_nUseParentIntegration == 0) {
            child->m_integration = sub->m_integration;
            child->m_nUseParentIntegration = 0;
        }
        // The node owns the child once it is accepted; a refused child is freed by the unique_ptr.
        if (node.AddSubRepositoryObj(child.get(), true))
            child.release();
    }
}
}  // namespace

InheritedVersion ChooseInheritedVersion(const CRepositoryFile& versions, const BranchPoint& point,
                                        CSCMArchiveObjMgr& manager, const CKRString& archivePath,
                                        const CKRString& archiveName, bool dateMarksChange)
{
    InheritedVersion taken;
    const CSCMVersionInfoList& list = versions.m_versions;
    // Starts from the current version with its internal version and checksum, which stay valid if
    // the branch point turns out to select that same version.
    taken.localVersion = versions.m_currentVersion;
    list.GetInternalVersionForLocalVersion(taken.localVersion, taken.internalVersion, &taken.crc);
    CKRString local;
    // A date takes precedence over a label, and a label over a state. Each early return below
    // leaves kept at its initial value, telling CopyFile that no usable version exists at that
    // point.
    if (point.AtDate()) {
        const CSCMVersionInfo* version = list.FindVersionInfoForTimestamp(point.date);
        if (version == nullptr || version->m_internalVersion.IsEmpty())
            return taken;
        local = LocalVersionText(version->m_nLocalVersion);
    } else if (point.AtLabel()) {
        CKRString labeled;
        // The label leads to an internal version, which must also be known in the file's own list,
        // because the rest of the code works with local versions.
        if (manager.getLabeledVersion(archivePath, archiveName, point.label, labeled) != 0 || labeled.IsEmpty() ||
            !list.GetLocalVersionForInternalVersion(labeled, local))
            return taken;
    } else if (point.AtState()) {
        CKRString internal;
        // The second lookup merely checks that the version has an internal counterpart; the value
        // itself is read below together with its checksum.
        if (!list.GetLatestLocalVersionForStateID(point.stateID, local) ||
            !list.GetInternalVersionForLocalVersion(local, internal, nullptr))
            return taken;
    } else {
        taken.kept = true;
        return taken;
    }
    taken.kept = true;
    // With current version 7 and a point that also selects 7, nothing is replaced and the copy
    // keeps the clone's size and dates.
    if (local.Compare(taken.localVersion) == 0)
        return taken;
    taken.localVersion = local;
    list.GetInternalVersionForLocalVersion(local, taken.internalVersion, &taken.crc);
    // With current version 7 and 5 selected, local version, internal version and checksum are now
    // those of 5. That counts as changed except for a link at a date.
    taken.changed = dateMarksChange || !point.AtDate();
    return taken;
}

void TakeArchiveHeader(CRepositoryFile& copy, CSCMArchiveObjMgr& manager, const CKRString& archivePath,
                       const CKRString& internalVersion)
{
    // Must come before getInfoFile, which takes no argument and so depends on what the manager has
    // loaded. On failure the copy keeps the values it was cloned with.
    if (manager.getVersionHistory(archivePath, copy.GetArchiveName(), internalVersion) == nullptr)
        return;
    const CSCMArchiveInfoFile* info = manager.getInfoFile();
    if (info == nullptr)
        return;
    copy.m_nSize = info->m_fileSize;
    info->getDate(copy.m_checkinDate);
    info->getModifiedDate(copy.m_modifiedDate);
}

CRepositoryObj* CRepositoryCache::CreateBranch(const CRepositoryObj& source, const CKRString& path,
                                               const CSCMBranch& parent, const CSCMBranch& branch,
                                               const CVKDateTime& date, const CKRString& label, unsigned int stateID,
                                               bool includeRemoved, const CRepositoryObj* newParent,
                                               const CVKDateTime& now, const CKRString& user,
                                               const CKRString& comment, bool keepEmptyRepositories,
                                               CRepositoryCachePendingSCMEventArray& parentEvents,
                                               CRepositoryCachePendingSCMEventArray& newEvents,
                                               CSCMWorkflowList& workflows, BranchCFOption option,
                                               const CSCMCustomFieldList& customFields, short type)
{
    // The manager is created inside the try block, so a failure there is also logged with the path
    // and turned into null rather than reaching the caller as an exception.
    try {
        CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, false, false);
        BranchCopy copy{*this,   parent,    branch,       BranchPoint{date, label, stateID},
                        includeRemoved, now, user,      comment,
                        keepEmptyRepositories, parentEvents, newEvents, workflows,
                        option,  customFields, type,    manager};
        // The cast is needed because a node stores a non-const parent pointer; CopyNode does
        // nothing else with it. The caller owns the returned node.
        return copy.CopyNode(source, path, const_cast<CRepositoryObj*>(newParent));
    } catch (...) {
        CKRString name("CRepositoryCache::CreateBranch - ");
        name += path;
        LogMessageForException(1, name.GetSafeStringPtr(), 0, nullptr, nullptr);
        return nullptr;
    }
}

// Strips from a clone what belongs to the source's own life: events, checkouts, versions, the
// branched flag and the removal mark. The share flag stays, so a link remains a link. The caller
// owns the result.
CRepositoryFile* ReducedClone(const CRepositoryFile& source)
{
    CRepositoryFile* copy = source.Clone();
    if (copy == nullptr)
        return nullptr;
    copy->SetEventList(nullptr);
    // Fetches the list anew on every turn, since each removal changes it. Leaving the loop on a
    // missing entry or a failed removal prevents it from running forever.
    while (const CSCMCheckoutInfoList* checkouts = copy->GetCheckoutList()) {
        const CSCMCheckoutInfo* first = checkouts->FetchSCMCheckoutInfoAt(1);
        if (first == nullptr || !copy->RemoveCheckoutInfo(first->m_userName))
            break;
    }
    copy->m_versions.EmptyListAndDeleteContents();
    copy->m_nFlags &= ~CRepositoryFile::kBranched;
    // A removed file carried at a date, label or state is live in the new branch.
    copy->m_bMarkedForDeletion = 0;
    // Must agree with the one entry CopyFile adds, which is filed under the copy's current
    // version.
    copy->m_currentVersion = "1";
    return copy;
}

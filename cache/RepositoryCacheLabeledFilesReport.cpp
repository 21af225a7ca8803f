// The labeled-files report of the repository cache: for a repository (and,
// when asked, everything below it) in one branch, a tree of repository
// items with one file item per file whose archive records the label, with
// the labeled version and the file's name when the label was applied.
//
// Choices made here:
// - A shared file's labels are read from its base file's archive, at the
//   base file's own archive path (the share's repository holds no archive
//   of that file).
// - No progress text is worked out: nothing would deliver it.
#include "LabelReportItem.h"
#include "RepositoryCacheReportWalk.h"

#include "KRStringList.h"
#include "OwnedListForm.h"
#include "RepositoryCache.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCmdStatusText.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"

#include <memory>

namespace
{
// One object serves one report. It keeps references to the caller's security and label, which must
// outlive it, and uses a single archive manager for the files of the whole tree.
class CLabeledFilesReportRun
{
public:
    CLabeledFilesReportRun(CRepositoryCache& cache, const CCacheOperationFrame& frame, uint32_t branchID,
                           const CSCMNewSecurity& security, const CKRString& label)
        : m_cache(cache), m_walk(cache, frame, branchID), m_security(security), m_label(label),
          m_manager(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false)
    {
    }

    int Run(const CKRString& path, bool recursive, std::unique_ptr<CLabelReportRepoItem>& root);

private:
    int VisitRepository(CLabelReportRepoItem& item);
    // The file's item under item when its base file's archive carries the
    // label: 0 (also when it does not), or 161.
    int FileItem(CLabelReportRepoItem& item, CRepositoryFile& file);
    // The file, or for a share its base file in the branch; null when none.
    CRepositoryFile* BaseFile(CRepositoryFile& file);
    // The local version of the revision carrying the label in base's
    // archive; false when there is none.
    bool LabeledLocalVersion(const CRepositoryFile& base, CKRString& version);

    CRepositoryCache& m_cache;
    CReportWalk m_walk;
    const CSCMNewSecurity& m_security;
    const CKRString& m_label;
    CSCMArchiveObjMgr m_manager;  // reads the archives' label lists
};

// Works in two phases. Under one lock it checks the request and builds the complete tree of
// repository items; then it gives the lock up and fills the items with files, one repository at a
// time. root may hold a partial tree when the status is not 0.
int CLabeledFilesReportRun::Run(const CKRString& path, bool recursive, std::unique_ptr<CLabelReportRepoItem>& root)
{
    if (const int refused = m_walk.TakeLock(); refused != cachestatus::kOK)
        return refused;
    if (!m_cache.FindSCMLabelPrivate(m_label))
        return m_walk.Refuse(78);
    if (m_walk.Branch() == nullptr)
        return m_walk.Refuse(cachestatus::kInvalidBranch);
    CRepositoryObj* repository = m_cache.FindRepositoryObj(path, m_walk.BranchID());
    if (repository == nullptr)
        return m_walk.Refuse(cachestatus::kNotFound);
    root.reset(new (std::nothrow) CLabelReportRepoItem);
    if (!root)
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    // The permission is checked on the path built from the repository that was found, not on the
    // caller's spelling of it. A refusal here fails the report, whereas a refused sub-repository
    // is merely left out.
    root->m_path = CReportWalk::PathOf(*repository);
    if (!m_security.CanUserDo(root->m_path, m_walk.BranchID(), reportcommands::kViewRepositoryList))
        return m_walk.Refuse(5);
    // A flat list of the tree's nodes, parents before children: a root with A (holding A1) and B
    // gives root, A, A1, B. The entries are the tree's own nodes, so filling one fills the tree.
    CVKGrowList items;
    // The append can fail by returning false or by throwing an int; both end as a memory failure.
    try {
        if (!records::AppendItem(items, root.get()))
            return m_walk.Refuse(cachestatus::kMemoryFailure);
    } catch (int) {
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    }
    if (recursive) {
        if (const uint8_t status = m_cache.AppendLabelReportSubRepoItemToList(repository, m_security, m_walk.BranchID(),
                                                                               true, root.get(), items);
            status != cachestatus::kOK)
            return m_walk.Refuse(status);
    }
    // From here on the repository pointer may go stale and is not used again; the items carry only
    // paths.
    m_walk.ReleaseLocks();
    int status = cachestatus::kOK;
    // The list counts from 1. The first repository that fails ends the loop, leaving later items
    // unfilled.
    for (unsigned int i = 1; status == cachestatus::kOK && i <= items.GetCount(); ++i)
        status = VisitRepository(*records::ItemAt<CLabelReportRepoItem>(items, i));
    return status;
}

// Finds the repository again by the item's path, because locks may have been given up since the
// tree was built. If it is gone by then, the item stays in the report without files and the status
// is 0.
int CLabeledFilesReportRun::VisitRepository(CLabelReportRepoItem& item)
{
    if (const int refused = m_walk.TakeLock(); refused != cachestatus::kOK)
        return refused;
    int status = cachestatus::kOK;
    if (CRepositoryObj* repository = m_cache.FindRepositoryObj(item.m_path, m_walk.BranchID())) {
        for (unsigned int position = 1; position <= repository->m_files.GetCount(); ++position) {
            CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(position);
            if (file == nullptr)
                continue;
            // The refresh may replace file, so file is tested again afterwards. Null ends this
            // repository's walk with the status reached so far, while a refusal ends the report at
            // once.
            if (const int refused = m_walk.RefreshBeforeFile(item.m_path, repository, position, file); refused != 0)
                return refused;
            if (file == nullptr)
                break;
            // A file item that cannot be made fails the report but not the
            // walk over this repository's files.
            if (const int made = FileItem(item, *file); made != cachestatus::kOK)
                status = made;
        }
    }
    // A younger lock is kept, so several small repositories can be read without giving it up
    // between them.
    m_walk.ReleaseLocksIfHeldLongerThan(2);
    return status;
}

// The first entry of a share's list is its base path, looked up in the report's branch. Null
// results from a missing list, an empty one or a base that is not found; FileItem then leaves the
// file out without failing the report.
CRepositoryFile* CLabeledFilesReportRun::BaseFile(CRepositoryFile& file)
{
    if ((file.m_nFlags & CRepositoryFile::kShare) == 0)
        return &file;
    const CKRStringList* shared = file.GetSharedFileList();
    const CKRString* basePath = shared != nullptr ? shared->GetStringAt(1) : nullptr;
    return basePath != nullptr ? m_cache.FindRepositoryFile(*basePath, m_walk.BranchID()) : nullptr;
}

bool CLabeledFilesReportRun::LabeledLocalVersion(const CRepositoryFile& base, CKRString& version)
{
    CKRString archivePath;
    if (!base.BuildArchivePathString(archivePath))
        return false;
    // The two lists run in parallel: the label at position 3 of labels belongs to the internal
    // version at position 3 of versions.
    CKRStringList* versions = nullptr;
    const CKRStringList* labels = m_manager.getLabels(archivePath, base.GetArchiveName(), &versions);
    if (labels == nullptr || versions == nullptr)
        return false;
    unsigned int at = 0;
    if (!labels->IsStringInList(m_label, true, &at))
        return false;
    const CKRString* internal = versions->GetStringAt(at);
    // The archive knows internal versions only, so base's own version table translates to the
    // local one. Without a match there the file counts as not labeled.
    return internal != nullptr && base.m_versions.GetLocalVersionForInternalVersion(*internal, version);
}

// The item is created only after a labeled version is found, so files without the label leave
// nothing in the tree. Version and archive come from the base file, but the names come from file
// itself, which may be a share.
int CLabeledFilesReportRun::FileItem(CLabelReportRepoItem& item, CRepositoryFile& file)
{
    const CRepositoryFile* base = BaseFile(file);
    CKRString version;
    if (base == nullptr || !LabeledLocalVersion(*base, version))
        return cachestatus::kOK;
    CLabelReportFileItem* fileItem = item.CreateFileItem();
    if (fileItem == nullptr)
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    fileItem->m_version = version;
    fileItem->m_name = file.m_name;
    const CRepositoryFileExtendedInfo* info = file.GetExtendedInfo();
    CKRString nameAtLabel;
    CVKDateTime renamed;
    // The name at the time of the label is looked up only for a file with a rename date. If the
    // lookup fails or gives an empty name, the current name set above stays.
    if (info != nullptr && info->m_renameDate.IsDateTimeSet() &&
        m_cache.GetFileNameAndDateTimeRenamed(&file, m_label, nameAtLabel, renamed) && !nameAtLabel.IsEmpty()) {
        fileItem->m_name = nameAtLabel;
        // A file labeled as "a.txt" and now called "b.txt" gets m_name "a.txt" and m_currentName
        // "b.txt". When both names are equal m_currentName is left alone.
        if (nameAtLabel.Compare(file.m_name) != 0)
            fileItem->m_currentName = file.m_name;
    }
    return cachestatus::kOK;
}
}  // namespace

uint8_t CRepositoryCache::CreateLabeledFilesReport(unsigned int branchID, const CKRString& path,
                                                   const CKRString& label, const CSCMNewSecurity& security,
                                                   CLabelReportRepoItem*& root, bool recursive,
                                                   CSCMUserSession* /*session*/)
{
    // Cleared first, so the caller sees null on every failure.
    root = nullptr;
    const CCacheOperationFrame frame(*this, CreateLabeledFilesReport_cszErrorText,
                                     "CRepositoryCache::CreateLabeledFilesReport");
    // Declared outside the lambdas so that it outlives the run; on failure its partial tree is
    // destroyed here.
    std::unique_ptr<CLabelReportRepoItem> tree;
    const int status = frame.RunUnchecked([&]() -> int {
        // Tested in the outer run, so a user without this permission gets 5 before the inner run
        // starts and a lock is requested.
        if (!security.CanUserDo(reportcommands::kGenerateReports))
            return 5;
        return frame.Run([&]() -> int {
            return CLabeledFilesReportRun(*this, frame, branchID, security, label).Run(path, recursive, tree);
        });
    });
    if (status == cachestatus::kOK)
        root = tree.release();
    return static_cast<uint8_t>(status);
}

// Goes depth first, adding a sub-repository to both the tree under item and the flat list before
// going below it. Without recursive only the direct children are added. On failure, what was
// already added stays in both.
uint8_t CRepositoryCache::AppendLabelReportSubRepoItemToList(const CRepositoryObj* repository,
                                                             const CSCMNewSecurity& security, unsigned int branchID,
                                                             bool recursive, CLabelReportRepoItem* item,
                                                             CVKGrowList& list)
{
    if (repository == nullptr || item == nullptr)
        return cachestatus::kOK;
    for (unsigned int i = 1; i <= repository->m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        CKRString path;
        // Skipping a sub-repository also skips everything below it, even paths the user could
        // view.
        if (sub == nullptr || !sub->BuildRepositoryPathString(path, false) ||
            !security.CanUserDo(path, branchID, reportcommands::kViewRepositoryList))
            continue;
        CLabelReportRepoItem* subItem = item->CreateRepoItem();
        if (subItem == nullptr)
            return cachestatus::kMemoryFailure;
        subItem->m_path = path;
        try {
            if (!records::AppendItem(list, subItem))
                return cachestatus::kMemoryFailure;
        } catch (int) {
            return cachestatus::kMemoryFailure;
        }
        if (recursive) {
            if (const uint8_t status = AppendLabelReportSubRepoItemToList(sub, security, branchID, true, subItem, list);
                status != cachestatus::kOK)
                return status;
        }
    }
    return cachestatus::kOK;
}

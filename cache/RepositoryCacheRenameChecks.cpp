// The checks of a rename before anything changes: whether a new file or
// repository name clashes in its own branch, in the default-branch tree or
// in any other branch's repository of the same archive directory, and
// which share records a repository rename must carry along.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"

#include <deque>
#include <functional>
#include <memory>

using namespace cacheitems;

namespace
{
// Branch bits that tell a branch had problems loading.
constexpr uint32_t kLoadProblemFlags =
    kSCMBranchFlagLoadFailed | kSCMBranchFlagSomeBranchFailedToLoad | 0x400000 | 0x800000;

// Compares addresses, so two separate records with equal names count as different items. The list
// is counted from 1, and a position that cannot be fetched is passed over.
template <class T>
bool ListHolds(const LList& list, const T* item)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        T* held = nullptr;
        if (list.FetchItemAt(i, &held) && held == item)
            return true;
    }
    return false;
}

// Keeps a record from being listed twice when several paths lead to it, as when two shares outside
// the renamed tree have the same base. Each call searches the whole list first.
template <class T>
void AppendOnce(LList& list, T* item)
{
    if (!ListHolds(list, item))
        list.InsertItemsAt(1, LArray::kLastIndex, &item);
}

// Hands check the repository of archive directory archiveBase in every
// branch other than ownBranch, stopping at the first refusal: 155 for a
// branch that had problems loading (tested first, own branch included),
// 156 when the root of a branch not in memory cannot be read. A loaded
// branch is searched through its whole tree; of a branch neither loaded
// nor destroyed only the root and its direct entries are read.
int CheckOtherBranches(CRepositoryCache& cache, uint32_t ownBranch, const CKRString& archiveBase,
                       const std::function<int(const CRepositoryObj&)>& check)
{
    for (unsigned int i = 1; i <= cache.m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = cache.m_branchList.FetchSCMBranchAt(i);
        if (branch == nullptr)
            continue;
        if ((branch->m_nFlags & kLoadProblemFlags) != 0)
            return cachestatus::kBranchLoadProblems;
        const uint32_t id = branch->GetRecordID();
        if (id == ownBranch)
            continue;
        const CRepositoryObj* repository = nullptr;
        // Declared outside the branches below because repository may point into this tree, which
        // has to live until check has run.
        std::unique_ptr<CRepositoryObj> root;
        // The loaded flag is tested before the destroyed one, so a destroyed branch still in
        // memory is searched too. One that is destroyed and not loaded leaves repository null and
        // is skipped.
        if ((branch->m_nFlags & kSCMBranchFlagLoadedInCache) != 0) {
            repository = cache.FindRepositoryObjByArchiveBaseName(archiveBase, id);
        } else if ((branch->m_nFlags & kSCMBranchFlagDestroyed) == 0) {
            root.reset(cache.NewBranchRoot(*branch));
            if (!cache.m_database.ReadRepositoryObj(*root, false, nullptr, 0, false, nullptr, nullptr))
                return cachestatus::kNonCachedBranchLoadFailed;
            repository = root->FindConstRepositoryObjUsingArchiveBaseName(archiveBase);
        }
        if (repository == nullptr)
            continue;
        if (const int refusal = check(*repository))
            return refusal;
    }
    return cachestatus::kOK;
}
}  // namespace

// Looks at the file's share locations, then its own directory, and last the other branches, which
// may need database reads. The first clash decides the status. The text in reason is set for a
// clash in a share location and is otherwise left as the caller passed it.
uint8_t CRepositoryCache::IsNewNameOKForFile(const CRepositoryFile* file, const CKRString& newName,
                                             CKRString* reason)
{
    if (file == nullptr)
        return cachestatus::kGeneralError;
    const uint32_t branchID = file->GetBranchID();
    // For a share base the new name must also be free in the directory of each file shared from
    // it, looked up in the same branch.
    if ((file->m_nFlags & CRepositoryFile::kShareBase) != 0) {
        if (const CKRStringList* links = file->GetSharedFileList()) {
            for (unsigned int i = 1; i <= links->GetCount(); ++i) {
                const CRepositoryFile* link = FindRepositoryFile(*links->GetStringAt(i), branchID);
                // A share path that leads to no file, or to one without a parent, ends the check
                // with the same status as a clash below, but leaves reason unset.
                if (link == nullptr || link->m_pParent == nullptr)
                    return cachestatus::kGeneralError;
                if (FileNamed(*link->m_pParent, newName) != nullptr) {
                    if (reason != nullptr)
                        *reason = "Rename conflicts with existing file in a share location.";
                    return cachestatus::kGeneralError;
                }
            }
        }
    }
    const CRepositoryObj* repository = file->m_pParent;
    if (repository == nullptr)
        return cachestatus::kGeneralError;
    if (FileNamed(*repository, newName) != nullptr)
        return cachestatus::kFileNameTaken;
    if (SubRepositoryNamed(*repository, newName) != nullptr)
        return cachestatus::kRepositoryNameTaken;
    const CKRString& archiveName = file->GetArchiveName();
    return static_cast<uint8_t>(
        CheckOtherBranches(*this, branchID, repository->m_archiveBaseName, [&](const CRepositoryObj& other) {
            // A directory with the new name refuses whatever its archive is, unlike a file, which
            // is compared by archive below.
            if (SubRepositoryNamed(other, newName) != nullptr)
                return cachestatus::kRepositoryNameTakenInOtherBranch;
            const CRepositoryFile* same = FileNamed(other, newName);
            // The same archive name means the other branch already shows this very file under the
            // new name, which is no clash. With archive X here, a file of that name on archive Y
            // is refused and one on X passes.
            if (same != nullptr && same->GetArchiveName().Compare(archiveName, true) != 0)
                return cachestatus::kFileNameTakenInOtherBranch;
            return cachestatus::kOK;
        }));
}

// A repository without a parent, such as a root, gets the same general error as a null one, since
// there is no directory in which to compare names.
uint8_t CRepositoryCache::IsNewNameOKForRepository(const CRepositoryObj* repository, const CKRString& newName)
{
    const CRepositoryObj* parent = repository != nullptr ? repository->m_pParent : nullptr;
    if (parent == nullptr)
        return cachestatus::kGeneralError;
    if (FileNamed(*parent, newName) != nullptr)
        return cachestatus::kFileNameTaken;
    if (SubRepositoryNamed(*parent, newName) != nullptr)
        return cachestatus::kRepositoryNameTaken;
    if (const CRepositoryObj* global =
            m_globalRepositoryList.FindConstRepositoryObjUsingArchiveBaseName(parent->m_archiveBaseName)) {
        const CRepositoryObj* entry = SubRepositoryNamed(*global, newName);
        // An entry with the repository's own archive base name is the same directory, so a new
        // name it already carries there is accepted.
        if (entry != nullptr && entry->m_archiveBaseName.Compare(repository->m_archiveBaseName) != 0)
            return cachestatus::kRenamedRepositoryConflict;
    }
    return static_cast<uint8_t>(CheckOtherBranches(
        *this, repository->m_nBranchID, parent->m_archiveBaseName, [&](const CRepositoryObj& other) {
            if (FileNamed(other, newName) != nullptr)
                return cachestatus::kFileNameTakenInOtherBranch;
            const CRepositoryObj* same = SubRepositoryNamed(other, newName);
            // As with files, the name may already be in use in another branch if it stands for the
            // same archive directory.
            if (same != nullptr && same->m_archiveBaseName.Compare(repository->m_archiveBaseName, true) != 0)
                return cachestatus::kRepositoryNameTakenInOtherBranch;
            return cachestatus::kOK;
        }));
}

// Walks the subtree breadth first and returns true when each share path it met led to a record.
// bases and links are added to, not cleared, so entries from an earlier call stay. When
// stopAtCheckout ends the walk early, both lists and the result cover just the files seen so far.
bool CRepositoryCache::PerformSpecializedChecksForRenameRepo(const CRepositoryObj* repository, bool& hasCheckouts,
                                                             LList& bases, LList& links, bool stopAtCheckout)
{
    hasCheckouts = false;
    if (repository == nullptr)
        return false;
    CKRString subtree = FullPath(*repository);
    // The closing slash keeps siblings out: for a tree at a/lib, the path a/library/x.c must not
    // count as inside.
    subtree += '/';
    const uint32_t branchID = repository->m_nBranchID;
    bool resolved = true;
    std::deque<const CRepositoryObj*> pending{repository};
    while (!pending.empty()) {
        const CRepositoryObj* node = pending.front();
        pending.pop_front();
        for (unsigned int i = 1; i <= node->m_files.GetCount(); ++i) {
            CRepositoryFile* file = node->m_files.FetchRepositoryFileAt(i);
            if (file == nullptr)
                continue;
            if (IsCheckedOut(*file)) {
                hasCheckouts = true;
                if (stopAtCheckout)
                    return resolved;
            }
            if ((file->m_nFlags & CRepositoryFile::kShareBase) != 0) {
                bool pathsInside = false;
                if (const CKRStringList* shares = file->GetSharedFileList()) {
                    for (unsigned int s = 1; s <= shares->GetCount(); ++s) {
                        const CKRString& path = *shares->GetStringAt(s);
                        if (path.BeginsWith(subtree, true)) {
                            // No lookup is needed here, because the walk reaches that share itself
                            // and lists it from its own base path.
                            pathsInside = true;
                        } else if (CRepositoryFile* link = FindRepositoryFile(path, branchID)) {
                            AppendOnce(links, link);
                        } else {
                            // The walk goes on after a path that leads nowhere, so the lists still
                            // gather what can be found.
                            resolved = false;
                        }
                    }
                }
                // The base holds the paths of its shares, so it is affected when one of them lies
                // in the renamed tree. If a/lib/x.c is shared to a/lib/sub/x.c and b/x.c, the base
                // goes into bases for the first path and the record at b/x.c into links.
                if (pathsInside)
                    AppendOnce(bases, file);
            }
            // Tested apart from the base flag, so a file with both flags goes through both parts.
            if ((file->m_nFlags & CRepositoryFile::kShare) != 0) {
                const CKRString basePath = FirstSharedPath(*file);
                if (basePath.IsEmpty()) {
                    resolved = false;
                } else if (basePath.BeginsWith(subtree, true)) {
                    AppendOnce(links, file);
                } else if (CRepositoryFile* base = FindRepositoryFile(basePath, branchID)) {
                    // The base lies outside the tree and is not visited by the walk, yet this
                    // share's path changes with the rename, so the base is listed from here.
                    AppendOnce(bases, base);
                } else {
                    resolved = false;
                }
            }
        }
        for (unsigned int i = 1; i <= node->m_subRepositories.GetCount(); ++i)
            if (const CRepositoryObj* sub = node->m_subRepositories.FetchRepositoryObjAt(i))
                pending.push_back(sub);
    }
    return resolved;
}

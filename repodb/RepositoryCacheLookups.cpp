// Lookups of the repository cache: branches by id and name, repositories
// and files by path and archive name, and archive-name paths in the global
// repository list. They take no lock; the caller holds what covers them.
#include "RepositoryCache.h"

#include "RepositoryFile.h"
#include "USortedList.h"

namespace
{
constexpr int16_t kWorkspaceBranch = 0;

bool IsDestroyed(const CSCMBranch& branch)
{
    return (branch.m_nFlags & kSCMBranchFlagDestroyed) != 0;
}

bool IsRemoved(const CSCMBranch& branch)
{
    return branch.m_bMarkedForDeletion != 0;
}

bool IsInactive(const CSCMBranch& branch)
{
    return (branch.m_nFlags & kSCMBranchFlagInactive) != 0;
}

// A workspace branch belongs to its owner; any other branch matches by
// name alone.
bool OwnerMatches(const CSCMBranch& branch, uint32_t ownerID)
{
    return branch.m_nType != kWorkspaceBranch || branch.m_nOwner == ownerID;
}

// Strips a single slash at most: "/a" becomes "a", "//a" becomes "/a", and "/" becomes the empty
// string.
CKRString WithoutOneLeadingSlash(const CKRString& path)
{
    if (!path.BeginsWith(CKRString("/")))
        return path;
    return CKRString(path.GetSafeStringPtr() + 1);
}
}  // namespace

// ---- branches -----------------------------------------------------------------------------

CSCMBranch* CRepositoryCache::FindSCMBranchByID(uint32_t id) const
{
    // The cast is unchecked, so m_branchList must hold CSCMBranch objects only. A destroyed branch
    // is answered like an unknown id; the caller cannot tell the two apart.
    auto* branch = static_cast<CSCMBranch*>(m_branchList.FindItemByRecordID(id));
    return branch != nullptr && !IsDestroyed(*branch) ? branch : nullptr;
}

// Tries three sources in turn: the entry at position 1 when its record id is 0, a binary search in
// the sorted references, and a scan of the whole branch list. The scan runs only when there is no
// sorted list or when the search in it met a null entry.
CSCMBranch* CRepositoryCache::FindSCMBranchByName(const CKRString& name, uint32_t ownerID, bool includeRemoved,
                                                  bool includeInactive)
{
    if (!m_bInitialized) {
        LogMessage(2, CKRString("Unable to get Branch ID from repository because "),
                   CKRString("CRepositoryCache is not initialized."), 0);
        return nullptr;
    }
    // List positions start at 1. This entry is matched by name alone: owner, includeRemoved and
    // includeInactive play no part for it.
    CSCMBranch* first = m_branchList.FetchSCMBranchAt(1);
    if (first != nullptr && first->m_nDBRecordID == 0 && CompareStrings(first->m_strName, name) == 0)
        return first;

    auto rejected = [&](const CSCMBranch& branch) {
        return (IsRemoved(branch) && !includeRemoved) || (IsInactive(branch) && !includeInactive);
    };
    if (m_pSortedBranchReferences != nullptr) {
        const CSCMBranchList& references = *m_pSortedBranchReferences;
        // low and high are exclusive bounds, so the candidates lie strictly between them and
        // neither 0 nor count + 1 is ever fetched. With 5 entries the search starts at 0 and 6 and
        // looks at 3; if that name is too great, high becomes 3 and position 1 is next; if that
        // one is too small, low becomes 1 and position 2 is the last candidate. An empty list
        // gives 0 and 1 and skips the loop.
        unsigned int low = 0, high = references.GetCount() + 1;
        bool fetched = true;
        while (low < high - 1) {
            const unsigned int middle = low + (high - low) / 2;
            CSCMBranch* branch = references.FetchSCMBranchAt(middle);
            // A null entry gives no direction to go on in, so the search proves nothing and the
            // scan below has to decide.
            if (branch == nullptr) {
                fetched = false;
                break;
            }
            const int order = CompareStrings(branch->m_strName, name);
            if (order > 0) {
                high = middle;
            } else if (order < 0) {
                low = middle;
            } else if (OwnerMatches(*branch, ownerID)) {
                // A match in name and owner settles the answer. If its state is rejected, the
                // result is nullptr and the scan below is not tried.
                return rejected(*branch) ? nullptr : branch;
            } else if (static_cast<int32_t>(branch->m_nOwner) > static_cast<int32_t>(ownerID)) {
                // Among workspace branches of one name the owner decides the direction, compared
                // as a signed number: owner 0xFFFFFFFF counts as -1 and comes before owner 0. The
                // sorted list has to be ordered by name and then by owner in this same way, or
                // entries are missed.
                high = middle;
            } else {
                low = middle;
            }
        }
        // A search that ran to its end is final: a name absent from the sorted references is
        // reported as not found.
        if (fetched)
            return nullptr;
    }
    // Runs from the end, so of several matching entries the one with the highest position wins.
    // The unsigned index stops at 0 and does not wrap. Unlike the search above, a rejected entry
    // is skipped here and the scan goes on.
    for (unsigned int i = m_branchList.GetCount(); i >= 1; --i) {
        CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
        if (branch == nullptr || IsDestroyed(*branch) || rejected(*branch))
            continue;
        if (CompareStrings(branch->m_strName, name) == 0 && OwnerMatches(*branch, ownerID))
            return branch;
    }
    return nullptr;
}

// ---- roots --------------------------------------------------------------------------------

CRepositoryObj* CRepositoryCache::MainCachedRoot(uint32_t branchID) const
{
    // This root and the global list are members of the cache, handed out through a const method by
    // casting the const away. The caller may change them but must not delete them.
    if (branchID == 0)
        return const_cast<CRepositoryObj*>(&m_baseBranchRoot);
    if (branchID == kGlobalListID)
        return const_cast<CRepositoryObj*>(&m_globalRepositoryList);
    for (unsigned int i = m_branchRoots.GetCount(); i >= 1; --i) {
        CRepositoryObj* root = m_branchRoots.FetchRepositoryObjAt(i);
        if (root != nullptr && root->m_nBranchID == branchID)
            return root;
    }
    return nullptr;
}

CRepositoryObj* CRepositoryCache::RootForPath(const CKRString& path, uint32_t branchID, bool emptyPathLoads,
                                              CKRString& rest)
{
    // Set before the first return, so rest holds a usable value whatever the outcome. For a root
    // already in memory it is the path unchanged, with its leading slash if it has one; the slash
    // is dropped only for a branch that may have to be loaded.
    rest = path;
    if (CRepositoryObj* root = MainCachedRoot(branchID))
        return root;
    rest = WithoutOneLeadingSlash(path);
    // With emptyPathLoads, "" and "/" both ask for the root itself and load the branch without a
    // look at its root path.
    bool load = emptyPathLoads && rest.IsEmpty();
    if (!load) {
        const CSCMBranch* branch = FindSCMBranchByID(branchID);
        // Keeps a branch from being loaded for a path that lies elsewhere. It is a plain prefix
        // test without a check for a following slash: root path "proj" also lets "project/x"
        // through, and the lookup in the loaded root then has to decide.
        load = branch != nullptr && rest.BeginsWith(branch->m_strRootPath, !m_bCaseSensitiveNames);
    }
    return load ? GetDynamicallyCachedBranchRootRepo(branchID, true) : nullptr;
}

// ---- repositories and files ---------------------------------------------------------------

CRepositoryObj* CRepositoryCache::FindRepositoryObj(const CKRString& path, uint32_t branchID)
{
    CKRString rest;
    CRepositoryObj* root = RootForPath(path, branchID, true, rest);
    // An empty rest names the root itself, so there is nothing left to look up.
    if (root == nullptr || rest.IsEmpty())
        return root;
    return root->FindRepositoryObjUsingFullRepositoryName(rest);
}

CRepositoryFile* CRepositoryCache::FindRepositoryFile(const CKRString& path, uint32_t branchID)
{
    CKRString rest;
    // An empty path names no file, so it is not by itself a reason to load a branch; hence the
    // false.
    CRepositoryObj* root = RootForPath(path, branchID, false, rest);
    return root != nullptr ? root->FindRepositoryFileUsingFullRepositoryName(rest) : nullptr;
}

CRepositoryObj* CRepositoryCache::FindRepositoryObjByArchiveBaseName(const CKRString& archiveBaseName,
                                                                     uint32_t branchID)
{
    // An archive base name has no root path in front that could be tested, so a branch not in
    // memory is loaded on every such call.
    CRepositoryObj* root = MainCachedRoot(branchID);
    if (root == nullptr)
        root = GetDynamicallyCachedBranchRootRepo(branchID, true);
    if (root == nullptr)
        return nullptr;
    return const_cast<CRepositoryObj*>(root->FindConstRepositoryObjUsingArchiveBaseName(archiveBaseName));
}

CRepositoryFile* CRepositoryCache::FindRepositoryFileByArchiveName(const CKRString& archiveBaseName,
                                                                   const CKRString& archiveFileName,
                                                                   uint32_t branchID)
{
    CRepositoryObj* repository = FindRepositoryObjByArchiveBaseName(archiveBaseName, branchID);
    return repository != nullptr ? repository->m_files.FindRepositoryFileByArchiveName(archiveFileName, nullptr)
                                 : nullptr;
}

// ---- the global repository list -----------------------------------------------------------

bool CRepositoryCache::FindArchiveBaseNameForPath(const CKRString& parentPath, const CKRString& name, uint32_t,
                                                  CKRString& out, CRepositoryObj** parent)
{
    // The branch id parameter has no name because the lookup always runs in the global list.
    CRepositoryObj* found = m_globalRepositoryList.FindRepositoryObjUsingFullRepositoryName(parentPath);
    // Written before the checks below, so the caller gets the parent, or nullptr, even when the
    // result is false. That tells a missing parent from a missing child.
    if (parent != nullptr)
        *parent = found;
    if (found == nullptr || name.IsEmpty())
        return false;
    const CRepositoryObj* sub =
        found->FindRepositoryObj(reinterpret_cast<const unsigned char*>(name.GetSafeStringPtr()));
    if (sub == nullptr)
        return false;
    // out is changed only on success.
    out = sub->m_archiveBaseName;
    return true;
}

bool CRepositoryCache::BuildFullPathUsingArchiveNames(const CKRString& archiveBaseName, const CKRString& fileName,
                                                      CKRString& out) const
{
    const CRepositoryObj* repository =
        m_globalRepositoryList.FindConstRepositoryObjUsingArchiveBaseName(archiveBaseName);
    if (repository == nullptr)
        return false;
    CKRString path(repository->m_archiveBaseName);
    // Climbs to the topmost ancestor and puts each name in front of what is there so far. For c
    // below b below a, path goes from "c" to "b/c" to "a/b/c"; file name f then makes it
    // "a/b/c/f".
    for (const CRepositoryObj* ancestor = repository->m_pParent; ancestor != nullptr; ancestor = ancestor->m_pParent) {
        CKRString front(ancestor->m_archiveBaseName);
        front += '/';
        front += path;
        path = front;
    }
    if (!fileName.IsEmpty()) {
        path += '/';
        path += fileName;
    }
    out = path;
    return true;
}

// Asks the database and not the cached file list. The repository serves only for its archive base
// name and branch id, and the database's result is passed on as it is.
int CRepositoryCache::FindArchiveFilenameForRepoFilename(const CRepositoryObj& repository, const CKRString& fileName,
                                                         CKRString& out)
{
    return m_database.GetArchiveFilenameForRepoFile(repository.m_archiveBaseName, fileName, m_bCaseSensitiveNames,
                                                    repository.m_nBranchID, out);
}

// The repository tree handed to a client: the repositories below a path,
// breadth first up to a node limit, or the path from the root down to a
// repository, each level filtered by what the user may see (command 43,
// "RepoListVisible").
#include "RepositoryCache.h"

#include "RepositoryCacheLock.h"

#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMRepositoryTreeObj.h"

#include <deque>
#include <memory>

namespace
{
constexpr unsigned int kRepoListVisible = 43;
constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusNothingBuilt = 1;

// The '/' is added even after an empty path: C below "A/B" gives "A/B/C", below an empty path
// "/C".
CKRString ChildPath(const CKRString& path, const CRepositoryObj& child)
{
    CKRString full(path);
    full += '/';
    full += child.m_name;
    return full;
}

// path without its last component.
CKRString DirectoryPart(const CKRString& path)
{
    // The slash's position serves as the length, so the slash itself is cut: in "A/B/C" it stands
    // at 3 and "A/B" remains; in "/C" it stands at 0 and nothing remains.
    const unsigned int slash = path.ReverseFind('/');
    if (slash == 0xFFFFFFFF)
        return CKRString();
    return CKRString(CKRString::kConstructUTF8, path.GetSafeStringPtr(), slash);
}

bool IsVisible(const CRepositoryObj& sub, const CKRString& path, uint32_t branchID, const CSCMNewSecurity& security)
{
    return sub.m_bMarkedForDeletion == 0 && security.CanUserDo(ChildPath(path, sub), branchID, kRepoListVisible);
}

// A repository whose sub-repositories are waiting to be added as children.
struct PendingNode
{
    const CRepositoryObj* repository;
    // Owned by the tree since AddTreeNode; the queue only points at it.
    CSCMRepositoryTreeObj* node;
    CKRString path;
};
}  // namespace

// Counts the sub-repositories not marked for deletion and, among them, those the user may not see.
// IsVisible cannot serve here: it answers false for both kinds, and deleted ones must not count as
// hidden.
bool CRepositoryCache::RepoSecurityHidesAllSubRepos(const CRepositoryObj& repository, const CKRString& path,
                                                    uint32_t branchID, const CSCMNewSecurity& security)
{
    unsigned int present = 0, hidden = 0;
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || sub->m_bMarkedForDeletion != 0)
            continue;
        ++present;
        if (!security.CanUserDo(ChildPath(path, *sub), branchID, kRepoListVisible))
            ++hidden;
    }
    // Three present and three hidden give true, three and two give false. With none present the
    // answer is false too, so the entry's flag stays as it was built.
    return hidden != 0 && hidden == present;
}

CSCMFileListObj* CRepositoryCache::NewTreeEntry(const CRepositoryObj& repository, const CKRString& path,
                                                uint32_t branchID, const CSCMNewSecurity& security)
{
    auto entry = std::make_unique<CSCMFileListObj>(&repository, path);
    // Without the flag the client is not told of sub-repositories the user may not see, and
    // ExpandTreeBreadthFirst does not queue the node.
    if (RepoSecurityHidesAllSubRepos(repository, path, branchID, security))
        entry->m_nFlags &= ~CSCMFileListObj::kHasSubRepositories;
    return entry.release();
}

// Once AddChild succeeds the parent owns the node and the returned pointer is only borrowed. If it
// fails, the node is deleted here, nodeCount stays unchanged and the result is null.
CSCMRepositoryTreeObj* CRepositoryCache::AddTreeNode(CSCMRepositoryTreeObj& parent, const CRepositoryObj& repository,
                                                     const CKRString& path, uint32_t branchID,
                                                     const CSCMNewSecurity& security, int& nodeCount)
{
    auto node = std::make_unique<CSCMRepositoryTreeObj>(NewTreeEntry(repository, path, branchID, security));
    if (!parent.AddChild(node.get()))
        return nullptr;
    ++nodeCount;
    return node.release();
}

// Climbs m_pParent to the root first, shortening path in step, and fills the levels on the way
// back. For A/B below the root, the innermost call adds the root's visible children and returns
// A's node, the next adds A's children and returns B's, and the outermost, where repository equals
// target, returns that node without adding children.
CSCMRepositoryTreeObj* CRepositoryCache::GetSCMRepositoryParentTreeRecursive(
    const CRepositoryObj* repository, const CRepositoryObj* target, const CKRString& path, uint32_t branchID,
    int& nodeCount, CSCMRepositoryTreeObj* tree, const CSCMNewSecurity& security)
{
    if (tree == nullptr || repository == nullptr)
        return nullptr;
    CSCMRepositoryTreeObj* node = nullptr;
    if (repository->m_pParent != nullptr) {
        node = GetSCMRepositoryParentTreeRecursive(repository->m_pParent, repository, DirectoryPart(path), branchID,
                                                   nodeCount, tree, security);
    } else {
        tree->SetData(NewTreeEntry(*repository, path, branchID, security));
        node = tree;
        ++nodeCount;
    }
    // Null means a repository further up is hidden or could not be added; handing it on stops the
    // levels below from being filled.
    if (node == nullptr || repository == target)
        return node;
    CSCMRepositoryTreeObj* targetNode = nullptr;
    for (unsigned int i = 1; i <= repository->m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || !IsVisible(*sub, path, branchID, security))
            continue;
        CSCMRepositoryTreeObj* child =
            AddTreeNode(*node, *sub, ChildPath(path, *sub), branchID, security, nodeCount);
        // The loop goes on past the target, so that its visible siblings are listed too.
        if (sub == target)
            targetNode = child;
    }
    return targetNode;
}

uint8_t CRepositoryCache::GetSCMRepositoryTree(const CKRString& path, uint32_t branchID, bool withParents,
                                               bool withoutLimit, int nodeLimit, CKRStringList*,
                                               CSCMRepositoryTreeObj* tree, const CSCMNewSecurity& security)
{
    const auto query = [&]() -> uint8_t {
        if (tree == nullptr)
            return kStatusNothingBuilt;
        CKRString trimmed(path);
        trimmed.TrimLeftAscii("/\\");
        trimmed.TrimRightAscii("/\\");
        const CRepositoryObj* repository = FindRepositoryObj(trimmed, branchID);
        if (repository == nullptr || repository->m_bMarkedForDeletion != 0)
            return kStatusNothingBuilt;

        // The entries carry the repository's own path (the one asked for
        // may be empty, lead with '/' or differ in case).
        CKRString fullPath;
        repository->BuildRepositoryPathString(fullPath, false);
        int nodeCount = 0;
        CSCMRepositoryTreeObj* start = nullptr;
        if (withParents) {
            // The repository is its own target here, which leaves its children to
            // ExpandTreeBreadthFirst. nodeCount then already holds the path and its siblings, and
            // they use up part of nodeLimit.
            start = GetSCMRepositoryParentTreeRecursive(repository, repository, fullPath, branchID, nodeCount, tree,
                                                        security);
            if (start == nullptr) {
                // A repository on the way down is hidden from the user:
                // nothing of the partial path is handed out.
                tree->EmptyTreeAndDeleteContents();
                return kStatusNothingBuilt;
            }
        } else {
            tree->SetData(NewTreeEntry(*repository, fullPath, branchID, security));
            start = tree;
            ++nodeCount;
        }
        ExpandTreeBreadthFirst(*repository, *start, fullPath, branchID, !withoutLimit, nodeLimit, nodeCount,
                               security);
        return nodeCount > 0 ? kStatusDone : kStatusNothingBuilt;
    };
    return RunClientQuery(branchID, "Unable to get file list from repository because ", false,
                          "CRepositoryCache::GetSCMRepositoryTree", query);
}

// Adds children in whole sets, level by level. Those of start come in whatever the limit; a node
// below gets its children only if their full count still fits, and otherwise keeps its flag but
// stays childless.
void CRepositoryCache::ExpandTreeBreadthFirst(const CRepositoryObj& repository, CSCMRepositoryTreeObj& start,
                                              const CKRString& path, uint32_t branchID, bool limited, int nodeLimit,
                                              int& nodeCount, const CSCMNewSecurity& security)
{
    std::deque<PendingNode> queue;
    auto wouldPassLimit = [&](const CRepositoryObj& sub) {
        // With nodeLimit 10 and 7 nodes built, 3 sub-repositories still fit, while 4 would make
        // 11. The count is not told who the user is, so hidden ones weigh as well. The 64-bit cast
        // keeps the sum signed and free of overflow.
        return limited &&
               static_cast<int64_t>(sub.GetNonDeletedSubRepositoryCount()) + nodeCount > nodeLimit;
    };
    auto addChildren = [&](const CRepositoryObj& parent, CSCMRepositoryTreeObj& parentNode,
                           const CKRString& parentPath) {
        for (unsigned int i = 1; i <= parent.m_subRepositories.GetCount(); ++i) {
            const CRepositoryObj* sub = parent.m_subRepositories.FetchRepositoryObjAt(i);
            if (sub == nullptr || !IsVisible(*sub, parentPath, branchID, security))
                continue;
            const CKRString subPath = ChildPath(parentPath, *sub);
            CSCMRepositoryTreeObj* node = AddTreeNode(parentNode, *sub, subPath, branchID, security, nodeCount);
            if (node != nullptr && (node->GetData()->m_nFlags & CSCMFileListObj::kHasSubRepositories) != 0 &&
                !wouldPassLimit(*sub))
                queue.push_back({sub, node, subPath});
        }
    };
    addChildren(repository, start, path);
    while (!queue.empty() && (!limited || nodeCount < nodeLimit)) {
        // A copy, since pop_front destroys the element in the queue.
        const PendingNode pending = queue.front();
        queue.pop_front();
        // Asked again because nodes added since this one was queued have raised nodeCount. A later
        // repository with fewer children may still fit, so the loop goes on.
        if (wouldPassLimit(*pending.repository))
            continue;
        pending.node->PreAllocForChildren(pending.repository->GetNonDeletedSubRepositoryCount());
        addChildren(*pending.repository, *pending.node, pending.path);
    }
}

// Moving workspace branches out of their owner's private space: a
// workspace branch (and, when asked, the workspace chain above it) becomes
// a baseline, or a workspace branch and every workspace branch below it
// pass to another owner; either may rename the branch. And the history of a
// branch. Both changes take the cache write lock at once, keep the whole
// branch list as their snapshot and read it back after any failure.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"

#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace
{
const char kIllegalBranchNameChars[] = "\\/:*?\"<>|";

bool HasIllegalCharacter(const CKRString& name)
{
    const char* text = name.GetSafeStringPtr();
    for (unsigned int i = 0; i < name.GetLength(); ++i)
        for (const char* illegal = kIllegalBranchNameChars; *illegal != '\0'; ++illegal)
            if (text[i] == *illegal)
                return true;
    return false;
}

CSCMBranch* BranchWithID(const CSCMBranchList& branches, uint32_t id)
{
    return static_cast<CSCMBranch*>(branches.FindItemByRecordID(id));
}

// The workspace branch id of branches and its parent: 0, or the status
// that refuses the operation (no such branch, not a workspace branch, no
// parent).
int FindWorkspaceBranch(const CSCMBranchList& branches, uint32_t id, CSCMBranch*& branch, const CSCMBranch*& parent)
{
    branch = BranchWithID(branches, id);
    if (branch == nullptr)
        return cachestatus::kInvalidBranch;
    if (branch->m_nType != eBranchTypeWorkspace)
        return cachestatus::kWorkspaceBranchRequired;
    parent = BranchWithID(branches, branch->m_nParent);
    return parent == nullptr ? cachestatus::kGeneralError : cachestatus::kOK;
}

// One change of the branch list by a workspace operation: the snapshot of
// the whole list, the branch events to append after the list is written,
// and the read-back after a failure.
class BranchListChange
{
public:
    explicit BranchListChange(CRepositoryCache& cache) : m_cache(cache) {}

    // 161 when the snapshot cannot be taken, else 0.
    int TakeSnapshot()
    {
        try {
            if (!m_cache.m_branchList.WriteToReqBuffer(m_snapshot))
                return cachestatus::kMemoryFailure;
        } catch (...) {
            return cachestatus::kMemoryFailure;
        }
        m_taken = true;
        return cachestatus::kOK;
    }
    // Queues event for the branch's own event file; 161 without memory.
    int Queue(uint32_t branchID, CSCMEvent* event)
    {
        if (event == nullptr)
            return cachestatus::kMemoryFailure;
        m_events.emplace_back(branchID, std::unique_ptr<CSCMEvent>(event));
        return cachestatus::kOK;
    }
    // Writes the branch list, then each queued event (their results do not
    // count); 12 when the list cannot be written.
    int Write()
    {
        if (!m_cache.m_database.WriteBranchList(m_cache.m_branchList))
            return cachestatus::kDatabaseError;
        for (const auto& [branchID, event] : m_events) {
            m_cache.UpdateCacheTimeStamp(branchID);
            if (const CSCMBranch* branch = BranchWithID(m_cache.m_branchList, branchID))
                m_cache.m_database.WriteSCMEventInfo(*branch, *event);
        }
        return cachestatus::kOK;
    }
    // After status (0 or a failure): a failure reads the list back from the
    // snapshot; the sorted references are rebuilt either way.
    int Finish(int status)
    {
        if (status != cachestatus::kOK && m_taken) {
            m_cache.m_branchList.EmptyListAndDeleteContents();
            m_snapshot.m_nPosition = CKRReqBuffer::kHeaderSize;
            m_cache.m_branchList.ReadFromReqBuffer(m_snapshot);
        }
        if (m_taken)
            m_cache.RebuildBranchListSortedReferences();
        return status;
    }
    bool Taken() const { return m_taken; }

private:
    CRepositoryCache& m_cache;
    CKRReqBuffer m_snapshot;  // the branch list before the change
    bool m_taken = false;
    std::vector<std::pair<uint32_t, std::unique_ptr<CSCMEvent>>> m_events;  // in writing order
};

// Runs change after the snapshot; an exception reads the list back too.
int RunListChange(BranchListChange& change, const std::function<int()>& body)
{
    try {
        return change.Finish(body());
    } catch (...) {
        change.Finish(cachestatus::kException);
        throw;
    }
}
}  // namespace

uint8_t CRepositoryCache::MakeWorkspaceBranchBaseline(unsigned int id, const CKRString& previousOwner,
                                                      const CKRString& user, const CKRString& comment,
                                                      bool includeWorkspaceAncestors, const CKRString& newName)
{
    if (!newName.IsEmpty() && HasIllegalCharacter(newName))
        return cachestatus::kIllegalBranchName;
    const CCacheOperationFrame frame(*this, MakeWorkspaceBranchBaseline_cszErrorText,
                                     "CRepositoryCache::MakeWorkspaceBranchBaseline");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);
        CSCMBranch* branch = nullptr;
        const CSCMBranch* parent = nullptr;
        if (const int refused = FindWorkspaceBranch(m_branchList, id, branch, parent))
            return refused;
        CVKDateTime now;
        now.SetWithCurrentDateTime();
        if (parent->m_nType == eBranchTypeWorkspace && !includeWorkspaceAncestors)
            return cachestatus::kWorkspaceAncestors;
        const bool renaming = !newName.IsEmpty() && newName.Compare(branch->m_strName) != 0;
        if (!m_branchList.IsBranchNameUniqueForNonWSBranch(newName.IsEmpty() ? branch->m_strName : newName, branch))
            return cachestatus::kBranchNameNotUnique;

        std::vector<CSCMBranch*> chain;
        int ancestorConflict = cachestatus::kOK;
        for (CSCMBranch* ancestor = const_cast<CSCMBranch*>(parent);
             ancestor != nullptr && ancestor->m_nType == eBranchTypeWorkspace && chain.size() <= m_branchList.GetCount();
             ancestor = BranchWithID(m_branchList, ancestor->m_nParent)) {
            chain.push_back(ancestor);
            if (ancestorConflict == cachestatus::kOK &&
                !m_branchList.IsBranchNameUniqueForNonWSBranch(ancestor->m_strName, ancestor))
                ancestorConflict = cachestatus::kAncestorNameConflict;
        }
        chain.insert(chain.begin(), branch);

        BranchListChange change(*this);
        const CKRString oldName(branch->m_strName);
        if (const int refused = change.TakeSnapshot())
            return refused;
        return RunListChange(change, [&]() -> int {
            if (ancestorConflict != cachestatus::kOK)
                return ancestorConflict;
            if (renaming) {
                branch->m_strName = newName;
                const int queued = change.Queue(
                    id, new (std::nothrow) CSCMEventBranchRenamed(user, oldName, newName, EventComment(comment), &now));
                if (queued != cachestatus::kOK)
                    return queued;
            }
            for (CSCMBranch* entry : chain) {
                const int queued = change.Queue(
                    entry->m_nDBRecordID, new (std::nothrow) CSCMEventBranchTypeChange(
                                              user, entry->m_nType, eBranchTypeBaseline, now, EventComment(comment),
                                              previousOwner));
                if (queued != cachestatus::kOK)
                    return queued;
                entry->m_nType = eBranchTypeBaseline;
                entry->m_nOwner = 0;
            }
            return change.Write();
        });
    }));
}

uint8_t CRepositoryCache::ChangeWorkspaceBranchOwner(unsigned int id, const CKRString& oldOwner, unsigned int,
                                                     const CKRString& newOwner, unsigned int newOwnerID,
                                                     const CKRString& user, const CKRString& comment,
                                                     const CKRString& newName)
{
    if (!newName.IsEmpty() && HasIllegalCharacter(newName))
        return cachestatus::kIllegalBranchName;
    const CCacheOperationFrame frame(*this, ChangeWorkspaceBranchOwner_cszErrorText,
                                     "CRepositoryCache::MakeWorkspaceBranchBaseline");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);
        CSCMBranch* branch = nullptr;
        const CSCMBranch* parent = nullptr;
        if (const int refused = FindWorkspaceBranch(m_branchList, id, branch, parent))
            return refused;
        CVKDateTime now;
        now.SetWithCurrentDateTime();
        if (parent->m_nType == eBranchTypeWorkspace)
            return cachestatus::kWorkspaceAncestors;
        if (!m_branchList.IsBranchNameUniqueForNewWSBranchOwner(newName.IsEmpty() ? branch->m_strName : newName,
                                                                newOwnerID))
            return cachestatus::kBranchNameNotUnique;
        const bool renaming = !newName.IsEmpty() && newName.Compare(branch->m_strName) != 0;

        // The branch, then breadth first every workspace branch below it.
        std::vector<CSCMBranch*> listed{branch};
        for (size_t next = 0; next < listed.size() && listed.size() <= m_branchList.GetCount(); ++next) {
            for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
                CSCMBranch* child = m_branchList.FetchSCMBranchAt(i);
                if (child != nullptr && child != listed[next] && child->m_nParent == listed[next]->m_nDBRecordID &&
                    child->m_nType == eBranchTypeWorkspace)
                    listed.push_back(child);
            }
        }
        for (size_t i = 1; i < listed.size(); ++i)
            if (!m_branchList.IsBranchNameUniqueForNewWSBranchOwner(listed[i]->m_strName, newOwnerID))
                return cachestatus::kDescendantNameConflict;

        BranchListChange change(*this);
        const CKRString oldName(branch->m_strName);
        if (const int refused = change.TakeSnapshot())
            return refused;
        return RunListChange(change, [&]() -> int {
            if (renaming) {
                branch->m_strName = newName;
                const int queued = change.Queue(
                    id, new (std::nothrow) CSCMEventBranchRenamed(user, oldName, newName, EventComment(comment), &now));
                if (queued != cachestatus::kOK)
                    return queued;
            }
            for (CSCMBranch* entry : listed) {
                const int queued = change.Queue(entry->m_nDBRecordID,
                                                new (std::nothrow) CSCMEventBranchOwnerChange(
                                                    user, oldOwner, newOwner, now, EventComment(comment)));
                if (queued != cachestatus::kOK)
                    return queued;
                entry->m_nOwner = newOwnerID;
            }
            return change.Write();
        });
    }));
}

uint8_t CRepositoryCache::GetBranchHistory(unsigned int id, CSCMEventList* events)
{
    if (id == 0xFFFFFFFF)
        return cachestatus::kInvalidBranch;
    if (events == nullptr)
        return cachestatus::kGeneralError;
    const CCacheOperationFrame frame(*this, GetBranchHistory_cszErrorText, "CRepositoryCache::GetBranchHistory");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock()) {
            frame.LogRefusal(CKRString(kCacheReadLockBusyText));
            return frame.LockRefused(lock);
        }
        return m_database.ReadSCMEventListForBranch(id, *events, 0) ? cachestatus::kOK : cachestatus::kDatabaseError;
    }));
}

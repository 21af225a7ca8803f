// Renaming a branch record, with the pending changelists that name it.
//
// Choices made here:
// - The pending changelists of the branch (and their events) take the new
//   name and are written with the branch list: renamed in memory only they
//   would name a branch that no longer exists after a restart. When that
//   write fails, the changelists and the branch take their old names back
//   in memory and on disk, and the status is 12.
// - The rename changes the branch list, so both the cache-wide and the
//   branch's time stamp move.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"

#include "SCMBranch.h"
#include "SCMChangelist.h"
#include "SCMEvent.h"

#include <utility>
#include <vector>

namespace
{
// The branch names in the pending changelists that a rename changes, with
// their texts before, to put back.
class ChangelistBranchNames
{
public:
    // Renames, in memory, every changelist of the branch oldName (ignoring
    // case) and the branch name of each of its events.
    void Rename(CSCMChangelistList& changelists, const CKRString& oldName, const CKRString& newName)
    {
        for (unsigned int i = 1; i <= changelists.GetCount(); ++i) {
            CSCMChangelist* changelist = changelists.FetchChangelistAtNonConst(i);
            if (changelist == nullptr || changelist->m_strBranchName.Compare(oldName, true) != 0)
                continue;
            Change(changelist->m_strBranchName, newName);
            for (unsigned int e = 1; e <= changelist->GetEventCount(); ++e)
                if (CSCMChangelistEvent* event = changelist->GetEventAtNonConst(e))
                    Change(event->m_strBranchName, newName);
        }
    }
    bool Any() const { return !m_before.empty(); }
    void Undo()
    {
        for (auto& [text, before] : m_before)
            *text = before;
        m_before.clear();
    }

private:
    void Change(CKRString& text, const CKRString& newName)
    {
        m_before.emplace_back(&text, text);
        text = newName;
    }

    std::vector<std::pair<CKRString*, CKRString>> m_before;  // each changed text and what it held
};

// 58 (62 when removed) when a branch record other than branch holds the
// name (ignoring case) and belongs to ownerID or to nobody; else 0.
int NameTakenByAnotherBranch(const CSCMBranchList& branches, const CSCMBranch& branch, const CKRString& name,
                             uint32_t ownerID)
{
    for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
        const CSCMBranch* other = branches.FetchSCMBranchAt(i);
        if (other == nullptr || other == &branch || other->m_strName.Compare(name, true) != 0)
            continue;
        if (other->m_nOwner != ownerID && other->m_nOwner != 0)
            continue;
        return other->m_bMarkedForDeletion != 0 ? cachestatus::kRemovedBranchExists : cachestatus::kBranchExists;
    }
    return cachestatus::kOK;
}
}  // namespace

uint8_t CRepositoryCache::RenameBranch(const CKRString& oldName, const CKRString& newName, const CKRString& user,
                                       uint32_t ownerID, const CKRString& comment)
{
    const CCacheOperationFrame frame(*this, RenameBranch_cszErrorText, "CRepositoryCache::RenameBranch");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        CSCMBranch* branch = FindSCMBranchByName(oldName, ownerID, false, false);
        if (branch == nullptr)
            return cachestatus::kInvalidBranch;
        if (branch->m_nType < eBranchTypeWorkspace || branch->m_nType > eBranchTypeSnapshot)
            return cachestatus::kBranchInactiveOrFailed;
        if (branch->GetRecordID() == 0)
            return cachestatus::kMainlineBranchRename;
        if (const int taken = NameTakenByAnotherBranch(m_branchList, *branch, newName, ownerID))
            return taken;
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);

        const CKRString previous(branch->m_strName);
        ChangelistBranchNames changelists;
        bool branchListWritten = false;
        const auto undo = [&]() {
            changelists.Undo();
            branch->m_strName = previous;
            if (branchListWritten)
                m_database.WriteBranchList(m_branchList);
        };
        const int written = RunUndoingOnException(
            [&]() -> int {
                branch->m_strName = newName;
                if (!m_database.WriteBranchList(m_branchList)) {
                    branch->m_strName = previous;
                    return cachestatus::kDatabaseError;
                }
                branchListWritten = true;
                changelists.Rename(m_pendingChangelists, previous, newName);
                if (changelists.Any() && !m_database.WritePendingChangelists(m_pendingChangelists)) {
                    undo();
                    return cachestatus::kDatabaseError;
                }
                return cachestatus::kOK;
            },
            undo);
        if (written != cachestatus::kOK)
            return written;

        const CSCMEventBranchRenamed event(user, previous, newName, EventComment(comment), nullptr);
        const int status =
            m_database.WriteSCMEventInfo(*branch, event) ? cachestatus::kOK : cachestatus::kDatabaseError;
        UpdateCacheTimeStamp(kWholeCacheID);
        UpdateCacheTimeStamp(branch->GetRecordID());
        RebuildBranchListSortedReferences();
        return status;
    }));
}

// Switching a branch's state flags (frozen, hidden, cache on demand,
// inactive), replacing its notes, and turning on case-sensitive file names
// for the whole mainline. Each change is one rewrite of the branch list;
// a failed rewrite puts the record back as it was.
//
// Choices made here:
// - A failed write puts back the whole record as it was before the change
//   (the flag or the notes and the last-change date-time are all that
//   changed).
// - EnableCaseSensitiveFilenames lets its own locks go before the cache is
//   closed, which takes the cache write lock itself.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheLock.h"

#include "SCMBranch.h"

#include <functional>
#include <memory>

namespace
{
// What a refusal function answers to let the change go on.
constexpr int kGoOn = -1;

bool HasFlag(const CSCMBranch& branch, uint32_t flag)
{
    return (branch.m_nFlags & flag) != 0;
}

void SetFlag(CSCMBranch& branch, uint32_t flag, bool on)
{
    if (on)
        branch.m_nFlags |= flag;
    else
        branch.m_nFlags &= ~flag;
}

// The record a state operation works on: the first of the id, or, with the
// id all ones, the first of the name that is not another owner's
// workspace branch. Removed and destroyed records are not skipped.
CSCMBranch* SelectBranch(const CSCMBranchList& branches, const CKRString& name, unsigned int ownerID, unsigned int id)
{
    for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
        CSCMBranch* branch = branches.FetchSCMBranchAt(i);
        if (branch == nullptr)
            continue;
        if (id != 0xFFFFFFFF) {
            if (branch->m_nDBRecordID == id)
                return branch;
            continue;
        }
        if (branch->m_strName.Compare(name, true) == 0 &&
            (branch->m_nType != eBranchTypeWorkspace || branch->m_nOwner == ownerID))
            return branch;
    }
    return nullptr;
}

// One change of a selected branch record.
struct RecordChange
{
    bool refuseBaseBranch;                                     // 11 for the base branch, before the removed test
    std::function<int(const CSCMBranch&)> refusal;             // a status, or kGoOn
    std::function<void(CSCMBranch&)> change;                   // the change in memory
    std::function<void(CSCMBranch&, CRepositoryCacheLock&)> followUp;  // after a successful write
};

int RunRecordChange(CRepositoryCache& cache, const CCacheOperationFrame& frame, const CKRString& name,
                    unsigned int ownerID, unsigned int id, const RecordChange& operation)
{
    return frame.Run([&]() -> int {
        CRepositoryCacheLock lock(&cache);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        CSCMBranch* branch = SelectBranch(cache.m_branchList, name, ownerID, id);
        if (branch == nullptr)
            return cachestatus::kNotFound;
        if (operation.refuseBaseBranch && branch->m_nDBRecordID == 0)
            return cachestatus::kInvalidParameter;
        if (branch->m_bMarkedForDeletion != 0)
            return cachestatus::kNotFound;
        if (const int refusal = operation.refusal(*branch); refusal != kGoOn)
            return refusal;
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);

        CSCMBranch before;
        before.CopyFrom(*branch);
        const int written = ChangeBranchList(
            cache,
            [&]() {
                operation.change(*branch);
                branch->m_dtModified.SetWithCurrentDateTime();
            },
            [&]() { branch->CopyFrom(before); });
        if (written != cachestatus::kOK)
            return written;
        cache.UpdateCacheTimeStamp(CRepositoryCache::kWholeCacheID);
        cache.UpdateCacheTimeStamp(branch->m_nDBRecordID);
        if (operation.followUp)
            operation.followUp(*branch, lock);
        return cachestatus::kOK;
    });
}

// The state-flag family: nothing to do when the flag is as asked.
RecordChange FlagChange(uint32_t flag, bool on)
{
    RecordChange operation;
    operation.refuseBaseBranch = false;
    operation.refusal = [flag, on](const CSCMBranch& branch) {
        return HasFlag(branch, flag) == on ? cachestatus::kOK : kGoOn;
    };
    operation.change = [flag, on](CSCMBranch& branch) { SetFlag(branch, flag, on); };
    return operation;
}

// Takes the branch's tree out of the cache: its dynamic-cache entry is
// dropped, else its root leaves the branch roots and is handed back (the
// caller deletes it, without locks).
CRepositoryObj* TakeTreeOutOfCache(CRepositoryCache& cache, CSCMBranch& branch)
{
    const uint32_t id = branch.m_nDBRecordID;
    if (cache.UncacheDynamicallyCachedBranch(id))
        return nullptr;
    CRepositoryObj* root = nullptr;
    for (unsigned int i = cache.m_branchRoots.GetCount(); i >= 1; --i) {
        CRepositoryObj* candidate = cache.m_branchRoots.FetchRepositoryObjAt(i);
        if (candidate != nullptr && candidate->m_nBranchID == id) {
            cache.m_branchRoots.RemoveItemsAt(1, i);
            root = candidate;
            break;
        }
    }
    SetFlag(branch, kSCMBranchFlagLoadedInCache, false);
    return root;
}
}  // namespace

uint8_t CRepositoryCache::FreezeUnfreezeSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id,
                                                  bool on)
{
    const CCacheOperationFrame frame(*this, FreezeUnfreezeSCMBranch_cszErrorText,
                                     "CRepositoryCache::FreezeUnfreezeBranch", kBranchStateRules);
    RecordChange operation = FlagChange(kSCMBranchFlagFrozen, on);
    operation.refusal = [on](const CSCMBranch& branch) {
        if (branch.m_nType == eBranchTypeSnapshot)
            return cachestatus::kSnapshotBranch;
        const bool frozen = HasFlag(branch, kSCMBranchFlagFrozen);
        if (on && frozen)
            return cachestatus::kFrozenBranch;
        return !on && !frozen ? cachestatus::kOK : kGoOn;
    };
    return static_cast<uint8_t>(RunRecordChange(*this, frame, name, ownerID, id, operation));
}

uint8_t CRepositoryCache::HideUnhideSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id, bool on)
{
    const CCacheOperationFrame frame(*this, HideUnhideSCMBranch_cszErrorText, "CRepositoryCache::HIdeUnhideBranch",
                                     kBranchStateRules);
    return static_cast<uint8_t>(
        RunRecordChange(*this, frame, name, ownerID, id, FlagChange(kSCMBranchFlagHidden, on)));
}

uint8_t CRepositoryCache::CacheOnDemandSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id,
                                                 bool on)
{
    const CCacheOperationFrame frame(*this, CacheOnDemandSCMBranch_cszErrorText,
                                     "CRepositoryCache::CacheOnDemandSCMBranch", kBranchStateRules);
    RecordChange operation = FlagChange(kSCMBranchFlagCachedOnDemand, on);
    operation.followUp = [this, on](CSCMBranch& branch, CRepositoryCacheLock&) {
        if (on)
            MoveMainCachedBranchToDynamicCache(branch.m_nDBRecordID);
        else if (!HasFlag(branch, kSCMBranchFlagInactive))
            MoveDynamicallyCachedBranchToMainCache(branch, true);
    };
    return static_cast<uint8_t>(RunRecordChange(*this, frame, name, ownerID, id, operation));
}

uint8_t CRepositoryCache::InactivateActivateSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id,
                                                      bool on)
{
    const CCacheOperationFrame frame(*this, InactivateActivateSCMBranch_cszErrorText,
                                     "CRepositoryCache::InactivateActivateSCMBranch", kBranchStateRules);
    RecordChange operation = FlagChange(kSCMBranchFlagInactive, on);
    operation.refuseBaseBranch = true;
    operation.followUp = [this, on](CSCMBranch& branch, CRepositoryCacheLock& lock) {
        if (!on) {
            if (!HasFlag(branch, kSCMBranchFlagCachedOnDemand))
                MoveDynamicallyCachedBranchToMainCache(branch, true);
            return;
        }
        std::unique_ptr<CRepositoryObj> tree(TakeTreeOutOfCache(*this, branch));
        // The tree goes from memory once no lock is held.
        lock.ReleaseLocks();
    };
    return static_cast<uint8_t>(RunRecordChange(*this, frame, name, ownerID, id, operation));
}

uint8_t CRepositoryCache::UpdateSCMBranchNotes(const CKRString& name, unsigned int ownerID, unsigned int id,
                                               const CKRString& notes)
{
    const CCacheOperationFrame frame(*this, UpdateSCMBranchNotes_cszErrorText,
                                     "CRepositoryCache::UpdateSCMBranchNotes", kBranchStateRules);
    RecordChange operation;
    operation.refuseBaseBranch = false;
    operation.refusal = [&notes](const CSCMBranch& branch) {
        return branch.m_strNotes.Compare(notes) == 0 ? cachestatus::kOK : kGoOn;
    };
    operation.change = [&notes](CSCMBranch& branch) { branch.m_strNotes = notes; };
    return static_cast<uint8_t>(RunRecordChange(*this, frame, name, ownerID, id, operation));
}

uint8_t CRepositoryCache::EnableCaseSensitiveFilenames()
{
    const CCacheOperationFrame frame(*this, EnableCaseSensitiveFilenames_cszErrorText,
                                     "CRepositoryCache::EnableCaseSensitiveFilenames", kBranchStateRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        if (m_bCaseSensitiveNames)
            return cachestatus::kOK;
        if (!lock.GetCacheWriteLock())
            return frame.LockRefused(lock);
        CSCMBranch* base = FindSCMBranchByID(0);
        CVKDateTime baseModified;
        if (base != nullptr)
            baseModified = base->m_dtModified;
        const auto setAll = [&](bool on) {
            for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i)
                if (CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i))
                    SetFlag(*branch, kSCMBranchFlagCaseSensitiveNames, on);
        };
        const auto undo = [&]() {
            setAll(false);
            if (base != nullptr)
                base->m_dtModified = baseModified;
        };
        const int written = ChangeBranchList(
            *this,
            [&]() {
                setAll(true);
                if (base != nullptr)
                    base->m_dtModified.SetWithCurrentDateTime();
            },
            undo);
        if (written != cachestatus::kOK)
            return written;
        lock.ReleaseLocks();
        UnitializeRepository();
        return cachestatus::kOK;
    }));
}

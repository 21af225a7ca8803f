// The security operations of the repository cache: the security overrides
// of the mainline (its "_security.rpo") read and changed per security
// group, per branch and per repository path, a user's effective security,
// and the reset to the default security. Security is cache-wide: only the
// cache lock is taken. Every change leaves the cache equal to the file.
//
// Choices made here:
// - UpdateSecurityForRepo takes its snapshot first; after an exception it
//   reads "_security.rpo" again as before, and when that read fails it
//   puts the snapshot back instead of leaving the cache without overrides.
// - The walk up the parent branches is bounded by the number of branches:
//   a damaged parent loop ends as "no source".
#include "RepositoryCacheFrame.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"

#include "BaseRepositorySecurity.h"
#include "RepositorySecurityEdit.h"
#include "SCMBranch.h"
#include "SCMNewSecurity.h"

#include <memory>

namespace
{
// The texts ending in "because " leave room for a reason to follow; each method below hands its
// own one to its CCacheOperationFrame.
inline constexpr char RemoveSecurityGroupSecurityOverride_cszErrorText[] =
    "Unable to remove repository level security for security group because ";
inline constexpr char GetSecurityOverridesForSecurityGroup_cszErrorText[] =
    "Unable to add security group overrides to security group because ";
inline constexpr char GetBranchesWithSpecificSecuritySet_cszErrorText[] =
    "Unable to determine if security has been overriden for any branch because ";
inline constexpr char SaveSecurityOverridesForSecurityGroup_cszErrorText[] =
    "Unable to save security group security overrides because ";
inline constexpr char GetBranchSecurityProperties_cszErrorText[] = "Unable to get branch security properties because ";
inline constexpr char SetBranchSecurityProperties_cszErrorText[] = "Unable to set branch security properties because ";
inline constexpr char BuildSecurityEditObjectForRepository_cszErrorText[] =
    "Unable to get repository security edit object because ";
inline constexpr char UpdateSecurityForRepo_cszErrorText[] = "Unable to update repository security properties because ";
inline constexpr char BuildSecurityForUser_cszErrorText[] = "Unable to build security object for user because ";
inline constexpr char ResetSecurity_cszErrorText[] = "Unable to reset security for base repository because ";
inline constexpr char kCacheWriteLockBusyText[] = "Server busy. Unable to obtain a repository cache write lock.";
// Marks the end of a parent chain and a failed source search. It differs by one from the id of the
// default security, 0xFFFFFFFE, which is a valid source, so the two must not be confused in a
// test.
constexpr uint32_t kNoBranch = 0xFFFFFFFF;

// The cache's overrides as they were when made; Restore puts them back.
class SecuritySnapshot
{
public:
    // Keeps a reference, so the overrides must outlive the snapshot. The copy is made by
    // serialising the whole object into a buffer, which means only what WriteMembersToReqBuffer
    // writes can come back.
    explicit SecuritySnapshot(CBaseRepositorySecurity& security) : m_security(security)
    {
        security.WriteMembersToReqBuffer(m_buffer);
    }
    // Puts the saved state into the same object, so references to the overrides stay valid.
    void Restore()
    {
        // The current lists go first, so entries added by a half-done change cannot survive beside
        // the restored ones.
        m_security.EmptyListsAndDeleteContents();
        // The buffer has to be read from its start again, both after the constructor's write and
        // after an earlier Restore.
        RewindSnapshot(m_buffer);
        m_security.ReadMembersFromReqBuffer(m_buffer);
    }

private:
    CBaseRepositorySecurity& m_security;
    CKRReqBuffer m_buffer;
};

// Runs change on the overrides (snapshot taken first), writes them when it
// gives 0, and puts the snapshot back on any failure or exception: change's
// status, 12 when the write failed.
int ChangeSecurity(CRepositoryCache& cache, uint32_t stampID, const std::function<int()>& change,
                   int writeFailure = cachestatus::kDatabaseError)
{
    // Taken outside the guarded part: if the copy itself throws, nothing has been changed yet and
    // there is nothing to undo. The caller must already hold the cache write lock, as the
    // overrides are changed in place.
    SecuritySnapshot snapshot(cache.m_securityOverrides);
    return RunUndoingOnException(
        [&]() -> int {
            int status = change();
            // The file is written only after a successful change. A change that gave another
            // status keeps that status and never reaches the file.
            if (status == cachestatus::kOK && !cache.m_database.WriteSecurityOverrides(cache.m_securityOverrides))
                status = writeFailure;
            // The time stamp moves only when both the change and the write succeeded; after a
            // restore the cache holds its old content, so its stamp stays too.
            if (status != cachestatus::kOK)
                snapshot.Restore();
            else
                cache.UpdateCacheTimeStamp(stampID);
            return status;
        },
        [&]() { snapshot.Restore(); });
}

// Where the security of branchID comes from when it has neither a list of
// its own nor the default security: the first ancestor with a list of its
// own, or the default security (0xFFFFFFFE) when an ancestor uses it.
// All ones when the chain ends first.
uint32_t InheritedSecuritySource(const CRepositoryCache& cache, uint32_t branchID)
{
    // The walk starts at the parent, so whatever branchID has set for itself does not matter.
    // Example: branch 12 has parent 7 and 7 has parent 3; if 7 has nothing set and 3 has a list of
    // its own, the result is 3. If 3 uses the defaults instead, it is 0xFFFFFFFE.
    uint32_t id = cache.m_branchList.FindParentBranchIDFromChildBranchID(branchID);
    // The body runs at most GetCount() + 1 times. With 3 branches a sound chain has at most 2
    // ancestors, so the bound cuts off only a chain that repeats itself.
    for (unsigned int steps = 0; id != kNoBranch && steps <= cache.m_branchList.GetCount(); ++steps) {
        // A list of its own is tested before the default mark, the same precedence that
        // GetBranchSecurityProperties uses.
        if (cache.m_securityOverrides.GetBranchOverrideList(id) != nullptr)
            return id;
        if (cache.m_securityOverrides.IsBranchUsingDefaults(id))
            return kDefaultsBranchID;
        id = cache.m_branchList.FindParentBranchIDFromChildBranchID(id);
    }
    return kNoBranch;
}

CSCMBranch* BranchRecord(const CRepositoryCache& cache, uint32_t branchID)
{
    // The cast gives null for a record that is not a CSCMBranch, so callers have to test the
    // result.
    return dynamic_cast<CSCMBranch*>(cache.m_branchList.FindItemByRecordID(branchID));
}
}  // namespace

// ---- reads ----------------------------------------------------------------------------------------

uint8_t CRepositoryCache::GetSecurityOverridesForSecurityGroup(CSCMSecurityGroupDetail& detail,
                                                               CSCMBranchesWithSpecificSecurity& branches,
                                                               unsigned int userID)
{
    const CCacheOperationFrame frame(*this, GetSecurityOverridesForSecurityGroup_cszErrorText,
                                     "CRepositoryCache::GetSecurityOverridesForSecurityGroup");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        // The overrides are added to the caller's detail object and branches is filled in the same
        // call, all under the read lock, so both describe the same state of the overrides.
        return m_securityOverrides.AddOverridesToSecurityGroupDetail(&detail, branches, m_mainlineName, m_branchList,
                                                                     userID)
                   ? cachestatus::kOK
                   : cachestatus::kGeneralError;
    }));
}

uint8_t CRepositoryCache::GetBranchesWithSpecificSecuritySet(CSCMBranchesWithSpecificSecurity& branches)
{
    const CCacheOperationFrame frame(*this, GetBranchesWithSpecificSecuritySet_cszErrorText,
                                     "CRepositoryCache::GetBranchesWithSpecificSecuritySet");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        return m_securityOverrides.GetBranchesWithSpecificSecuritySet(branches, m_mainlineName)
                   ? cachestatus::kOK
                   : cachestatus::kGeneralError;
    }));
}

// Reports how the branch gets its security, not what that security is. The id is not checked
// against the branch list: one that has neither a list nor the default mark is reported as
// inheriting. When the lock is refused, result is left as the caller set it.
uint8_t CRepositoryCache::GetBranchSecurityProperties(unsigned int branchID, enumBranchSecurity& result)
{
    const CCacheOperationFrame frame(*this, GetBranchSecurityProperties_cszErrorText,
                                     "CRepositoryCache::GetSecuritySettingForBranch");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        if (m_securityOverrides.GetBranchOverrideList(branchID) != nullptr)
            result = eBranchSecurityOwn;
        else if (m_securityOverrides.IsBranchUsingDefaults(branchID))
            result = eBranchSecurityDefault;
        else
            result = eBranchSecurityInherit;
        return cachestatus::kOK;
    }));
}

// Fills edit with the overrides that apply to path on the branch, and with those of the parent
// path for comparison. m_nBranchID receives the id whose list is shown, which may be an ancestor
// or 0xFFFFFFFE rather than the named branch; UpdateSecurityForRepo later works on that id.
uint8_t CRepositoryCache::BuildSecurityEditObjectForRepository(const CKRString& branchName, const CKRString& path,
                                                               unsigned int userID, CRepositorySecurityEditInfo& edit)
{
    const CCacheOperationFrame frame(*this, BuildSecurityEditObjectForRepository_cszErrorText,
                                     "CRepositoryCache::BuildSecurityEditObjectForRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock()) {
            frame.LogRefusal(CKRString(kCacheReadLockBusyText));
            return cachestatus::kDatabaseError;
        }
        // An empty branch name asks for the default security itself.
        uint32_t branchID = kDefaultsBranchID;
        if (!branchName.IsEmpty()) {
            const CSCMBranch* branch = FindSCMBranchByName(branchName, userID, false, false);
            if (branch == nullptr || branch->GetDBRecordID() == kNoBranch)
                return cachestatus::kInvalidBranch;
            branchID = branch->GetDBRecordID();
        }
        edit.m_items.m_strRepositoryPath = path;
        uint32_t shown = branchID;
        // The mode becomes m_nSecurityKind: 2 for a list of the branch's own, 0 for the default
        // security, 1 for an inherited one. Example: branch 12 without settings under branch 3
        // with its own list gives m_nBranchID 3 and kind 1.
        uint32_t mode = 2;
        if (m_securityOverrides.GetBranchOverrideList(branchID) == nullptr) {
            if (branchID == kDefaultsBranchID || m_securityOverrides.IsBranchUsingDefaults(branchID)) {
                shown = kDefaultsBranchID;
                mode = 0;
            } else {
                // Reached only when the branch has neither a list nor the default mark, the case
                // InheritedSecuritySource is meant for.
                shown = InheritedSecuritySource(*this, branchID);
                mode = 1;
                if (shown == kNoBranch)
                    return cachestatus::kGeneralError;
            }
        }
        // Looked up again because shown may now be another id than branchID. It can be null only
        // for the default security, since an ancestor is returned as source only when it has a
        // list.
        const CBranchOverrideList* list = m_securityOverrides.GetBranchOverrideList(shown);
        edit.m_nBranchID = shown;
        if (list == nullptr) {
            // Kind 3 says that the default security applies but has no list. That is a valid
            // answer, so the status is success, and neither item list is filled.
            edit.m_nSecurityKind = 3;
            return cachestatus::kOK;
        }
        edit.m_nSecurityKind = mode;
        if (!list->GetSecurityOverridesForRepo(edit.m_items))
            return cachestatus::kGeneralError;
        // The parent is the part before the last slash: for "main/src/ui" the slash is at index 8
        // and the parent path is "main/src". A path without a slash, such as "main", has no
        // parent, and m_parentItems stays untouched.
        const int slash = static_cast<int>(path.ReverseFind('/'));
        if (slash < 0)
            return cachestatus::kOK;
        edit.m_parentItems.m_strRepositoryPath = path.Left(slash);
        return list->GetSecurityOverridesForRepo(edit.m_parentItems) ? cachestatus::kOK : cachestatus::kGeneralError;
    }));
}

uint8_t CRepositoryCache::BuildSecurityForUser(const CKRString& mainline, CGroupSecurityList& result,
                                               const CAdvDynamicArray& groups, CPermissions defaults)
{
    const CCacheOperationFrame frame(*this, BuildSecurityForUser_cszErrorText, "CRepositoryCache::BuildSecurityForUser");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock()) {
            frame.LogRefusal(CKRString(kCacheReadLockBusyText));
            return cachestatus::kDatabaseError;
        }
        // The record is held here until the list has accepted it, so a failed build, a refused add
        // or an exception on the way frees it.
        auto record = std::make_unique<CGroupSecurity>();
        record->m_strBaseRepositoryName = mainline;
        // The order matters: a record whose build failed is never offered to the list.
        if (!m_securityOverrides.BuildSecurityForUser(record.get(), groups, m_branchList, defaults) ||
            !result.AddGroupSecurity(record.get()))
            return cachestatus::kGeneralError;
        // From here the list owns the record; without the release it would be deleted here while
        // the list still points to it.
        record.release();
        return cachestatus::kOK;
    }));
}

// ---- changes ----------------------------------------------------------------------------------

uint8_t CRepositoryCache::RemoveSecurityGroupSecurityOverride(unsigned int groupID)
{
    // Works the other way round from ChangeSecurity: the live overrides are changed last, so a
    // failure up to and including the file write needs no restore.
    const CCacheOperationFrame frame(*this, RemoveSecurityGroupSecurityOverride_cszErrorText,
                                     "CRepositoryCache::RemoveSecurityGroupSecurityOverride");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        // Tested under the intention lock, so a group without overrides succeeds without a write
        // lock, a file write or a new time stamp.
        if (!m_securityOverrides.IsSecuritySetForGroup(groupID))
            return cachestatus::kOK;
        if (!lock.GetCacheWriteLock())
            return cachestatus::kDatabaseError;
        // The file is written from a copy; the cache changes only once it
        // is stored.
        CBaseRepositorySecurity copy;
        // Everything in this block works on the copy. An exception therefore becomes a plain error
        // status, with the cache and the file as they were.
        try {
            CKRReqBuffer buffer;
            m_securityOverrides.WriteMembersToReqBuffer(buffer);
            RewindSnapshot(buffer);
            copy.ReadMembersFromReqBuffer(buffer);
            copy.RemoveSecurityGroup(groupID);
        } catch (...) {
            return cachestatus::kGeneralError;
        }
        if (!m_database.WriteSecurityOverrides(copy))
            return cachestatus::kDatabaseError;
        // Repeats on the live overrides the removal just stored from the copy, which makes the two
        // equal again.
        m_securityOverrides.RemoveSecurityGroup(groupID);
        UpdateCacheTimeStamp(kWholeCacheID);
        return cachestatus::kOK;
    }));
}

uint8_t CRepositoryCache::SaveSecurityOverridesForSecurityGroup(
    unsigned int groupID, CSCMSecurityGroupDetail::CSecurityOverrideList& overrides, unsigned int userID)
{
    const CCacheOperationFrame frame(*this, SaveSecurityOverridesForSecurityGroup_cszErrorText,
                                     "CRepositoryCache::SaveSecurityOverridesForSecurityGroup");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        // Overrides for workspaces of other users are dropped without an error: if user 5 sends
        // one for a workspace owned by user 8, it is left out and the rest is saved. The caller's
        // own list is shortened by this. Positions in the branch list count from 1, hence the
        // inclusive upper bound.
        for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
            const CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
            if (branch != nullptr && branch->m_nType == eBranchTypeWorkspace && branch->m_nOwner != userID)
                overrides.RemoveItemsMatchingBranchID(branch->GetDBRecordID());
        }
        // Nothing left to save counts as success, and the write lock is not requested.
        if (overrides.GetCount() == 0)
            return cachestatus::kOK;
        if (!lock.GetCacheWriteLock())
            return cachestatus::kDatabaseError;
        return ChangeSecurity(*this, kWholeCacheID, [&]() -> int {
            return m_securityOverrides.UpdateSecurityGroupOverrides(groupID, overrides) ? cachestatus::kOK
                                                                                          : cachestatus::kDatabaseError;
        });
    }));
}

// Sets whether a branch uses the default security, inherits, or has its own list; start matters
// only for an own list and says what it begins with. All checks come before the write lock, so a
// rejected request changes nothing.
uint8_t CRepositoryCache::SetBranchSecurityProperties(unsigned int branchID, enumBranchSecurity how,
                                                      enumSetBranchSecurity start)
{
    const CCacheOperationFrame frame(*this, SetBranchSecurityProperties_cszErrorText,
                                     "CRepositoryCache::SetBranchSecurityProperties");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheIntentionToWriteLock())
            return frame.LockRefused(lock);
        const CSCMBranch* branch = BranchRecord(*this, branchID);
        if (branch == nullptr)
            return cachestatus::kInvalidBranch;
        if ((branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
            return cachestatus::kFrozenBranch;
        // True for the requests that need a parent: inheriting, and an own list copied from the
        // parent. Branch 0 is refused for both below, while it may still take the default
        // security, an empty list or a copy of the defaults.
        const bool fromParent = (how == eBranchSecurityOwn && start == eSetBranchSecurityCopyParent) ||
                                how == eBranchSecurityInherit;
        if (how != eBranchSecurityDefault && how != eBranchSecurityOwn && how != eBranchSecurityInherit)
            return cachestatus::kInvalidParameter;
        // A range test, so it relies on the copy-default value being the lowest and the empty
        // value the highest of enumSetBranchSecurity.
        if (how == eBranchSecurityOwn && (start < eSetBranchSecurityCopyDefault || start > eSetBranchSecurityEmpty))
            return cachestatus::kInvalidParameter;
        if (fromParent && branchID == 0)
            return cachestatus::kDatabaseError;
        if (!lock.GetCacheWriteLock())
            return cachestatus::kDatabaseError;
        // Branch 0 is rooted at its own name, other branches at their stored root path. Only the
        // copying case uses it, to give the duplicated list the root of the target branch.
        const CKRString rootPath = branchID == 0 ? branch->m_strName : branch->m_strRootPath;
        return ChangeSecurity(*this, branchID, [&]() -> int {
            if (how == eBranchSecurityDefault)
                return m_securityOverrides.AddBranchUsingDefaults(branchID) ? cachestatus::kOK
                                                                            : cachestatus::kGeneralError;
            if (how == eBranchSecurityInherit) {
                // Inheriting is stored as the absence of any entry: with neither a list nor the
                // default mark, the branch is resolved through its ancestors.
                m_securityOverrides.RemoveBranch(branchID);
                return cachestatus::kOK;
            }
            if (start == eSetBranchSecurityEmpty)
                return m_securityOverrides.AddEmptySecurityOverrideForBranch(branchID) ? cachestatus::kOK
                                                                                       : cachestatus::kGeneralError;
            // Copying from the parent means copying from the nearest ancestor that settles the
            // security, or from the default security if that ancestor uses it. A chain that ends
            // without either fails, and ChangeSecurity restores the snapshot.
            const uint32_t source =
                start == eSetBranchSecurityCopyDefault ? kDefaultsBranchID : InheritedSecuritySource(*this, branchID);
            if (source == kNoBranch)
                return cachestatus::kGeneralError;
            return m_securityOverrides.DuplicateBranchSecurity(source, branchID, rootPath) ? cachestatus::kOK
                                                                                          : cachestatus::kGeneralError;
        });
    }));
}

uint8_t CRepositoryCache::UpdateSecurityForRepo(CRepositorySecurityEditInfo& edit, unsigned int)
{
    const CCacheOperationFrame frame(*this, UpdateSecurityForRepo_cszErrorText, "CRepositoryCache::UpdateSecurityForRepo");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheWriteLock())
            return cachestatus::kDatabaseError;
        // The id may be 0xFFFFFFFE when the default security is edited, so a missing branch record
        // is no error here; only a branch that is found can be refused as frozen.
        const CSCMBranch* branch = FindSCMBranchByID(edit.m_nBranchID);
        if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
            return cachestatus::kFrozenBranch;
        SecuritySnapshot snapshot(m_securityOverrides);
        // Does not go through ChangeSecurity, because its undo after an exception differs: it goes
        // back to the file, not straight to the snapshot. A failed update and a failed write both
        // give the general error here.
        return RunUndoingOnException(
            [&]() -> int {
                if (!m_securityOverrides.UpdateSecurityForRepository(edit) ||
                    !m_database.WriteSecurityOverrides(m_securityOverrides)) {
                    snapshot.Restore();
                    return cachestatus::kGeneralError;
                }
                UpdateCacheTimeStamp(edit.m_nBranchID);
                return cachestatus::kOK;
            },
            [&]() {
                // An exception may come after the file was written, and then the snapshot would be
                // older than the file. Reading the file again matches the cache to whatever was
                // stored. If that read fails, Restore empties the lists once more, which also
                // clears a partly read state.
                m_securityOverrides.EmptyListsAndDeleteContents();
                if (!m_database.ReadSecurityOverrides(m_securityOverrides, 0))
                    snapshot.Restore();
            });
    }));
}

uint8_t CRepositoryCache::ResetSecurity()
{
    const CCacheOperationFrame frame(*this, ResetSecurity_cszErrorText, "CRepositoryCache::ResetSecurity");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheWriteLock()) {
            frame.LogRefusal(CKRString(kCacheWriteLockBusyText));
            return cachestatus::kDatabaseError;
        }
        return ChangeSecurity(*this, kWholeCacheID, [&]() -> int {
            // Clears the settings of all branches, not just those of branch 0. Branch 0 then gets
            // the default mark, and a branch whose parent chain leads to it resolves to the
            // default security by inheritance. If the mark or the write fails, ChangeSecurity
            // brings the old overrides back.
            m_securityOverrides.EmptyListsAndDeleteContents();
            return m_securityOverrides.AddBranchUsingDefaults(0) ? cachestatus::kOK : cachestatus::kGeneralError;
        });
    }));
}

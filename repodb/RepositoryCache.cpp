// Construction, opening, loading and emptying of the repository cache, its
// name-sorted branch references, time stamps and log functions.
#include "RepositoryCache.h"
#include "RepositoryFilesCommit.h"

#include "RepositoryCacheLock.h"
#include "RepositoryPathNames.h"

#include "KRClock.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"

#include <memory>

namespace
{
constexpr unsigned int kDynamicCacheGrowthStep = 20;
constexpr int32_t kSortByName = 1;
constexpr int32_t kSortByOwner = 3;
// LoadOtherBranch compares this with a branch's m_nType; such a branch's tree is read with keepCrc
// off, as a removed one's is.
constexpr int16_t kSnapshotBranch = 2;

// Cuts one separator at most, so "db//" becomes "db/".
void CutTrailingSeparator(CKRString& directory)
{
    if (directory.EndsWith("/") || directory.EndsWith("\\"))
        directory.TruncateAfterByte(directory.GetLength() - 1);
}

// Touches only the bits of flag and only the record in memory; storing the branch list is left to
// the caller.
void SetFlag(CSCMBranch& branch, uint32_t flag, bool on)
{
    branch.m_nFlags = on ? (branch.m_nFlags | flag) : (branch.m_nFlags & ~flag);
}
}  // namespace

CRepositoryCache::CRepositoryCache() : m_dynamicCache(kDynamicCacheGrowthStep)
{
    // All ones marks a tree that is not loaded, since 0 is the base branch's own id.
    // LoadBaseBranch puts the real ids in, and ClearAllDataInCache sets the mark again.
    m_baseBranchRoot.m_nBranchID = 0xFFFFFFFF;
    m_globalRepositoryList.m_nBranchID = 0xFFFFFFFF;
}

CRepositoryCache::~CRepositoryCache()
{
    // The reference list is held by a plain pointer, so no member destructor would free it. This
    // body runs before the members go, while the branches it points at still exist.
    DestroyBranchListSortedReferences();
}

// ---- opening and loading ----------------------------------------------------------------

bool CRepositoryCache::Initialize(uint32_t mainlineID, const CKRString& mainlineName,
                                  const CKRString& databaseDirectory, const CKRString& applicationDirectory,
                                  uint32_t* errorCode, CSCMUserSession* session)
{
    m_nMainlineID = mainlineID;
    m_mainlineName = mainlineName;
    m_databaseDirectory = databaseDirectory;
    m_applicationDirectory = applicationDirectory;
    m_workDirectory = repodbpaths::JoinPath(m_databaseDirectory, "workDir");
    // The results of both kr_mkdir calls are not used: opening goes on whether or not a directory
    // was made here.
    kr_mkdir(m_workDirectory, false);
    kr_mkdir(repodbpaths::JoinPath(m_databaseDirectory, "lockDir"), false);
    // This has to precede the open below, which hands m_databaseDirectory to the database;
    // messages and later paths use the shortened form too.
    CutTrailingSeparator(m_databaseDirectory);
    CutTrailingSeparator(m_applicationDirectory);
    return OpenRepositoryDuringInitialization(errorCode, session);
}

// Runs the stages in a fixed order and stops at the first that fails. errorCode is written only on
// failure, so a caller that tests it must give it a starting value.
bool CRepositoryCache::OpenRepositoryDuringInitialization(uint32_t* errorCode, CSCMUserSession* session)
{
    auto fail = [errorCode](uint32_t code) {
        if (errorCode != nullptr)
            *errorCode = code;
        return false;
    };
    unsigned int databaseCode = 0;
    if (!m_database.Initialize(m_databaseDirectory, &databaseCode)) {
        // The database's own code is passed on unless it is 0; the caller's value then stays as it
        // was.
        if (errorCode != nullptr && databaseCode != 0)
            *errorCode = databaseCode;
        return false;
    }
    // Both conflict tests come before the tables are opened, so the first thing found decides the
    // code: with both conflicts present the answer is 7, and a conflict hides tables that could
    // not be opened (4).
    if (m_database.HasConflictingCustomField())
        return fail(kInitCustomFieldConflict);
    if (m_database.HasConflictingStateWorkflow())
        return fail(kInitStateWorkflowConflict);
    if (!m_database.OpenDatabaseTables())
        return fail(kInitTablesNotOpened);
    if (!ReadAllDataIntoCache(session))
        return fail(kInitLoadFailed);
    // Set only after the whole load succeeded. Until then IsInitialized answers false and
    // UnitializeRepository does nothing.
    m_bInitialized = true;
    return true;
}

// The flag bit and the two list settings must agree, so they are changed together here. Only root
// itself is set; repositories below it are not visited.
void CRepositoryCache::ApplyCaseSensitivity(CRepositoryObj& root) const
{
    if (m_bCaseSensitiveNames)
        root.m_nFlags |= CRepositoryObj::kCaseSensitive;
    else
        root.m_nFlags &= ~CRepositoryObj::kCaseSensitive;
    root.m_files.m_bCaseSensitive = m_bCaseSensitiveNames ? 1 : 0;
    root.m_subRepositories.m_bCaseSensitive = m_bCaseSensitiveNames ? 1 : 0;
}

bool CRepositoryCache::LoadBaseBranch(CSCMBranch& branch, bool& globalListRead, CKRReqBuffer& buffer)
{
    // The base branch decides case-sensitivity for the whole cache, and LoadOtherBranch copies it
    // to the other branches. This is one reason the base branch must be loaded first.
    m_bCaseSensitiveNames = (branch.m_nFlags & kSCMBranchFlagCaseSensitiveNames) != 0;
    for (CRepositoryObj* root : {&m_baseBranchRoot, &m_globalRepositoryList}) {
        root->m_name = branch.m_strName;
        root->m_archiveBaseName = branch.m_strRootArchiveBaseName;
        ApplyCaseSensitivity(*root);
    }
    m_baseBranchRoot.m_nBranchID = 0;
    m_globalRepositoryList.m_nBranchID = kGlobalListID;
    // A failure here does not fail the load. It is only noted in globalListRead, which makes the
    // tree reads fill the global list and ReadAllDataIntoCache write it at the end.
    globalListRead = m_database.ReadRepositoryObj(m_globalRepositoryList, true, nullptr, 0, true, nullptr, &buffer);
    // Without its own file the global list is rebuilt from the trees read.
    const bool loaded = m_database.ReadRepositoryObj(m_baseBranchRoot, true,
                                                     globalListRead ? nullptr : &m_globalRepositoryList, 0, true,
                                                     nullptr, &buffer);
    UpdateCacheTimeStamp(0);
    SetFlag(branch, kSCMBranchFlagLoadedInCache, true);
    // A base tree that cannot be read ends the load, whereas LoadOtherBranch only flags its branch
    // and lets the load go on.
    return loaded;
}

bool CRepositoryCache::LoadOtherBranch(CSCMBranch& branch, bool globalListRead, CKRReqBuffer& buffer)
{
    // Done ahead of the early returns, so that branches whose trees are not loaded carry the
    // setting as well.
    SetFlag(branch, kSCMBranchFlagCaseSensitiveNames, m_bCaseSensitiveNames);
    const bool removed = branch.m_bMarkedForDeletion != 0;
    // Destroyed, inactive and on-demand branches are skipped in any case. A removed branch is
    // skipped only when the global list has its own file; otherwise its tree is read for what it
    // adds to that list and then dropped with root.
    if ((branch.m_nFlags & (kSCMBranchFlagDestroyed | kSCMBranchFlagInactive | kSCMBranchFlagCachedOnDemand)) != 0 ||
        (removed && globalListRead))
        return true;
    std::unique_ptr<CRepositoryObj> root(NewBranchRoot(branch));
    CRepositoryObj* counterpart =
        globalListRead ? nullptr : m_globalRepositoryList.FindRepositoryObjUsingFullRepositoryName(branch.m_strRootPath);
    const bool keepCrc = !removed && branch.m_nType != kSnapshotBranch;
    if (!m_database.ReadRepositoryObj(*root, true, counterpart, 0, keepCrc, nullptr, &buffer)) {
        // Returning true keeps the other branches loading. The member set here makes
        // ReadAllDataIntoCache flag the base branch after its loop, and root is freed on return.
        m_bLoadFailure = true;
        SetFlag(branch, kSCMBranchFlagLoadFailed, true);
        return true;
    }
    if (removed)
        return true;  // read only to rebuild the global list
    // The list owns the tree only once it has accepted it, so root lets go only then. A refused
    // tree is still held for the message below and is freed on return.
    bool added = m_branchRoots.AddRepositoryObjToList(root.get());
    if (added) {
        root.release();
    } else {
        LogMessage(2, CKRString("Adding branch Repository Obj to list failed - "), root->m_name, 0);
    }
    UpdateCacheTimeStamp(branch.m_nDBRecordID);
    SetFlag(branch, kSCMBranchFlagLoadedInCache, true);
    return added;
}

bool CRepositoryCache::ReadAllDataIntoCache(CSCMUserSession*)
{
    const int64_t started = KRClockNowMicroseconds();
    // Everything goes before anything is read, so a load that stops early leaves no trees of the
    // previous one behind.
    ClearAllDataInCache();
    m_bLoadFailure = false;
    // A write of repository files that a crash cut short is finished (or,
    // before its point of no return, dropped) before any file is read. One
    // that cannot be leaves files half placed: nothing is loaded, so that
    // nothing is served from them or written over them until a later load
    // or a repair has finished it.
    if (!CRepositoryFilesCommit::FinishCutBeforeLoad(m_database.GetMainlineDirectory())) {
        LogMessage(2,
                   CKRString("The cache is not loaded: a write of repository files that a crash or a failure cut "
                             "short could not be finished; the next load or a repair finishes it - "),
                   m_databaseDirectory, 0);
        return false;
    }
    // The files now hold whatever write this process left for the load:
    // what is read from them may be written again.
    m_database.SetWriteLeftForNextLoad(false);
    // Drops what an earlier load remembered. It must stay ahead of SettleCutChangelistMove, which
    // may remember a changelist anew.
    m_database.ForgetMovedChangelists();

    // With noRewrite false, a base file of an older version is rewritten in the current one as it
    // is read.
    bool result = m_database.ReadBranchList(m_branchList, false);
    // Ascending record ids put the base branch, id 0, at the front. The loop below relies on that:
    // the case-sensitivity and the global list must be settled before another branch is loaded.
    m_branchList.m_nPrimarySortKey = kSortByRecordID;
    m_branchList.m_nPrimarySortDirection = kSortAscending;
    m_branchList.m_nSecondarySortKey = -1;
    m_branchList.USortedList::Sort();
    RebuildBranchListSortedReferences();
    // The files are read in turn, and the first failure keeps the later ones from being read.
    if (result)
        result = m_database.ReadLabelList(m_labels, 0) && m_database.ReadSecurityOverrides(m_securityOverrides, 0) &&
                 m_database.ReadPendingChangelists(m_pendingChangelists, 0);
    if (result)
        SettleCutChangelistMove();

    CKRReqBuffer buffer;
    CSCMBranch* baseBranch = nullptr;
    bool globalListRead = false;
    for (unsigned int i = 1; result && i <= m_branchList.GetCount(); ++i) {
        CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
        if (branch == nullptr)
            continue;
        if (branch->m_nDBRecordID != 0) {
            result = LoadOtherBranch(*branch, globalListRead, buffer);
            continue;
        }
        // A second record with id 0 would load over the first one's tree, so the load is given up
        // instead.
        if (baseBranch != nullptr) {
            LogMessage(2, CKRString("Multiple base branches defined."), 0, CKRString());
            result = false;
            break;
        }
        baseBranch = branch;
        result = LoadBaseBranch(*branch, globalListRead, buffer);
    }
    // Can only be done after the loop: the base branch is loaded first, before it is known whether
    // another tree fails.
    if (m_bLoadFailure && baseBranch != nullptr)
        SetFlag(*baseBranch, kSCMBranchFlagSomeBranchFailedToLoad, true);
    // The rebuilt global list is stored only when the loop ran to its end; one that stopped early
    // would leave out what the remaining branches add.
    if (baseBranch != nullptr && !globalListRead && result)
        m_database.WriteRepositoryObj(m_globalRepositoryList, true, false);
    UpdateCacheTimeStamp(kWholeCacheID);
    UpdateCacheTimeStamp(kGlobalListID);
    // baseBranch is also null when a read above failed, because the loop then did not run; the
    // message is logged in that case too.
    if (baseBranch == nullptr) {
        LogMessage(2, CKRString("No base branch defined. "), m_databaseDirectory, 0);
        result = false;
    }
    if (result) {
        CKRString text("Cache loaded for [");
        text += m_mainlineName;
        text += "] elapsed time: ";
        // Microseconds to seconds: 2500000 gives 2.5.
        text += static_cast<double>(KRClockNowMicroseconds() - started) / 1e6;
        text += " secs.";
        LogMessage(7, text, 0, CKRString());
    }
    return result;
}

void CRepositoryCache::SettleCutChangelistMove()
{
    using EKind = CRepositoryDatabase::SCutChangelistMove::EKind;
    CRepositoryDatabase::SCutChangelistMove found;
    if (!m_database.FindCutChangelistMove(m_pendingChangelists, found) || found.kind == EKind::eNone ||
        found.kind == EKind::eBytesBehindChain)
        return;
    // An earlier build moved a changelist in two writes, and a crash cut
    // the move short after its changes were written: it is finished, so
    // that the changelist is neither committed again nor listed twice. One
    // the history holds whose pending entry cannot be taken out now stays
    // out of the list the cache writes, as a session's move does.
    CKRString text(found.name);
    text += " - ";
    text += m_databaseDirectory;
    if (m_database.SettleCutChangelistMove(m_pendingChangelists, found)) {
        LogMessage(2, CKRString("A move of a pending changelist into the committed changelists that a crash cut short "
                                "was finished: "),
                   text, 0);
        return;
    }
    LogMessage(2, CKRString("A move of a pending changelist into the committed changelists that a crash cut short "
                            "could not be finished: "),
               text, 0);
    // The failed attempt may have changed what is on disk, so the state is looked up afresh. Only
    // a changelist found still listed is remembered; in other states there is nothing to keep out.
    if (!m_database.FindCutChangelistMove(m_pendingChangelists, found) || found.kind != EKind::eStillListed)
        return;
    for (unsigned int i = 1; i <= m_pendingChangelists.GetCount(); ++i)
        if (const CSCMChangelist* changelist = m_pendingChangelists.FetchChangelistAt(i);
            changelist != nullptr && changelist->GetDBRecordID() == found.recordID)
            m_database.RememberMovedChangelist(*changelist);
}

bool CRepositoryCache::ClearAllDataInCache()
{
    m_labels.EmptyListAndDeleteContents();
    m_branchList.EmptyListAndDeleteContents();
    // This list does not own its items, so emptying it after the branches were deleted does not
    // delete them a second time.
    DestroyBranchListSortedReferences();
    m_branchRoots.EmptyListAndDeleteContents();
    // The two roots are members and cannot be deleted like the branch roots, so they are emptied
    // in place and marked as not loaded.
    m_baseBranchRoot.m_subRepositories.EmptyListAndDeleteContents();
    m_baseBranchRoot.m_files.EmptyListAndDeleteContents();
    m_baseBranchRoot.m_nBranchID = 0xFFFFFFFF;
    m_globalRepositoryList.m_subRepositories.EmptyListAndDeleteContents();
    m_globalRepositoryList.m_nBranchID = 0xFFFFFFFF;
    m_securityOverrides.EmptyListsAndDeleteContents();
    m_pendingChangelists.EmptyListAndDeleteContents();
    m_branchTimeStamps.EmptyListAndDeleteContents();
    m_dynamicCache.EmptyListAndDeleteContents();
    return true;
}

void CRepositoryCache::UnitializeRepository()
{
    try {
        CRepositoryCacheLock lock(this);
        // The write lock must be held until the cache is empty, since lookups hand out pointers
        // into it. An exception on the way is swallowed, so a caller learns of no failure.
        if (!m_bInitialized || !lock.GetCacheWriteLockToUnload())
            return;
        m_database.CloseDatabaseTables();
        m_bInitialized = false;
        ClearAllDataInCache();
        lock.ReleaseLocks();
    } catch (...) {
    }
}

// ---- sorted branch references -----------------------------------------------------------

void CRepositoryCache::RebuildBranchListSortedReferences()
{
    // The count includes destroyed branches, which the loop below leaves out: 11 records with 3
    // destroyed give a reference list of 8, while 10 records give none.
    if (m_branchList.GetCount() < kSortedReferencesFrom) {
        DestroyBranchListSortedReferences();
        return;
    }
    if (m_pSortedBranchReferences == nullptr) {
        m_pSortedBranchReferences = new CSCMBranchList;
        // Without this, emptying the references would delete branches that m_branchList owns.
        m_pSortedBranchReferences->m_bOwnsItems = 0;
    } else {
        m_pSortedBranchReferences->EmptyListAndDeleteContents();
    }
    CSCMBranchList& references = *m_pSortedBranchReferences;
    references.AdjustAllocation(m_branchList.GetNonDestroyedCount());
    for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
        CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
        if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagDestroyed) == 0)
            references.AddSCMBranchToList(branch);
    }
    references.m_nPrimarySortKey = kSortByName;
    references.m_nPrimarySortDirection = kSortAscending;
    references.m_nSecondarySortKey = kSortByOwner;
    references.m_nSecondarySortDirection = kSortAscending;
    references.USortedList::Sort();
}

// May be called repeatedly. The pointer is reset so that a later rebuild makes a new list instead
// of using the freed one.
void CRepositoryCache::DestroyBranchListSortedReferences()
{
    if (m_pSortedBranchReferences == nullptr)
        return;
    m_pSortedBranchReferences->EmptyListAndDeleteContents();
    delete m_pSortedBranchReferences;
    m_pSortedBranchReferences = nullptr;
}

// ---- time stamps ------------------------------------------------------------------------

void CRepositoryCache::UpdateCacheTimeStamp(uint32_t id)
{
    // Slot 1 is the global list's and branch b has slot b + 2, so the base branch uses 2 and
    // branch 5 uses 7. The two special ids are tested first because they are no branch ids.
    // Comparing with kMaxIndex - 2 keeps id + 2 from wrapping round; a larger id is ignored.
    if (id == kWholeCacheID)
        m_dtCacheTimeStamp.SetWithCurrentDateTime();
    else if (id == kGlobalListID)
        m_branchTimeStamps.UpdateTimestampAt(1);
    else if (id <= CRepositoryCacheTimestampArray::kMaxIndex - 2)
        m_branchTimeStamps.UpdateTimestampAt(id + 2);
}

// Uses the same slots as UpdateCacheTimeStamp. The reference leads to the stored stamp, not to a
// copy, so a later update may show through it.
const CVKDateTime& CRepositoryCache::GetCacheTimeStampPrivate(uint32_t id) const
{
    const CVKDateTime* stamp = nullptr;
    if (id == kGlobalListID)
        stamp = m_branchTimeStamps.GetTimestampAt(1);
    else if (id != kWholeCacheID && id <= CRepositoryCacheTimestampArray::kMaxIndex - 2)
        stamp = m_branchTimeStamps.GetTimestampAt(id + 2);
    return stamp != nullptr ? *stamp : m_dtCacheTimeStamp;
}

// ---- log ----------------------------------------------------------------------------------

void CRepositoryCache::LogMessage(int level, const CKRString& text, long code, const CKRString& extra) const
{
    ::LogMessage(level, text.GetSafeStringPtr(), code, m_mainlineName.GetSafeStringPtr(), extra.GetSafeStringPtr());
}

// Nothing is put between the two texts, so prefix must bring its own separator, as "failed - "
// does.
void CRepositoryCache::LogMessage(int level, const CKRString& prefix, const CKRString& reason, long code) const
{
    CKRString text(prefix);
    text += reason;
    LogMessage(level, text, code, CKRString());
}

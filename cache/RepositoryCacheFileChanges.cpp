/*
 * Holds the steps shared by in-place changes of a file record. A change is aimed at a record by
 * ChangeTarget, written by WriteOrRestore, and carried on to the shares by UpdateSharesOfBase. The
 * code works on live cache records, so a caller takes its snapshot before it changes anything: a
 * failed write can only be undone from that copy.
 */
#include "RepositoryCacheFileChanges.h"

#include "RepositoryCache.h"
#include "RepositoryCacheFrame.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "SCMBranch.h"

namespace filechanges
{
int BranchRefusal(const CRepositoryCache& cache, uint32_t branchID, int missing)
{
    const CSCMBranch* branch = cache.FindSCMBranchByID(branchID);
    if (branch == nullptr)
        return missing;
    if ((branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
        return cachestatus::kFrozenBranch;
    if (branch->m_nType == eBranchTypeSnapshot)
        return cachestatus::kSnapshotBranch;
    return cachestatus::kOK;
}

CRepositoryFile* ChangeTarget(CRepositoryCache& cache, const CKRString& path, uint32_t branchID)
{
    CRepositoryFile* file = cache.FindRepositoryFile(path, branchID);
    if (file == nullptr || (file->m_nFlags & CRepositoryFile::kShare) == 0)
        return file;
    return cache.FindSharedFileBaseObjInCache(*file);
}

bool WriteOrRestore(CRepositoryCache& cache, CRepositoryFile& file, CKRReqBuffer& snapshot)
{
    if (cache.m_database.WriteRepositoryFile(file))
        return true;
    // Filling the snapshot leaves its position at the end, so it must go back before the members
    // can be read.
    RewindSnapshot(snapshot);
    file.ReadMembersFromReqBuffer(snapshot);
    return false;
}

int UpdateSharesOfBase(CRepositoryCache& cache, const CRepositoryFile& base, uint32_t branchID,
                       const std::function<void(CRepositoryFile&)>& change,
                       const std::function<bool(const CRepositoryFile&)>& skip)
{
    if ((base.m_nFlags & CRepositoryFile::kShareBase) == 0 || base.GetSharedFileList() == nullptr)
        return cachestatus::kOK;
    int status = cachestatus::kOK;
    const CKRStringList& shares = *base.GetSharedFileList();
    for (unsigned int i = 1; i <= shares.GetCount(); ++i) {
        const CKRString* path = shares.GetStringAt(i);
        CRepositoryFile* share = path != nullptr ? cache.FindRepositoryFile(*path, branchID) : nullptr;
        // The list can name the base itself, which must not be changed again here.
        if (share == nullptr || share == &base)
            continue;
        // A new buffer for each share, filled before the change, so a restore never mixes two
        // records.
        CKRReqBuffer snapshot;
        share->WriteMembersToReqBuffer(snapshot);
        if (change)
            change(*share);
        else
            share->UpdateSharedDataFromBaseFile(base);
        // Asked after the change: a skipped share is already altered in memory and relies on the
        // caller's write.
        if (skip && skip(*share))
            continue;
        if (!WriteOrRestore(cache, *share, snapshot))
            status = cachestatus::kDatabaseError;
    }
    return status;
}
}  // namespace filechanges

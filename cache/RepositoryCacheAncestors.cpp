// Shares and common ancestors: the base file of a share link, whether a
// file's share was broken, the internal versions a file's version
// descends from, the branch that created an internal version, and the
// common ancestor of a file in two branches, for the merges of rebase and
// promote and for clients (FindCommonAncestorInfo).
//
// Choices made here:
// - Every walk is bounded: the walk up parent branches visits at most as
//   many branches as the branch list holds, and the ancestor list follows
//   inherited versions at most that many files deep, so a damaged parent
//   or version loop ends as "not found" instead of hanging.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"

#include "KRDropdownData.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"

#include <memory>

using namespace cacheitems;

namespace
{
// Marks the absence of a branch: the end of the parent chain in the walk below, and "no preferred
// branch" when passed on as firstBranch.
constexpr uint32_t kNoBranch = 0xFFFFFFFF;
const char* const kFirstRevision = "1.0";
const char* const kWalkLockRefused = "Failed to obtain readlock (server busy) while looking for common ancestor file.";
const char* const kCreatorLockRefused =
    "FindFileObjInCacheByInternalVersion failed to obtain readlock (server busy) while looking for common "
    "ancestor file.";

// True when the file's history lists internalVersion as its own entry, that is, without the
// inherited flag. A branch that merely took the version over from another one fails this test,
// which is how the creating branch is told apart from its descendants. A null file counts as not
// holding it, so lookup results can be passed in directly.
bool HoldsOwnVersion(const CRepositoryFile* file, const CKRString& internalVersion)
{
    if (file == nullptr)
        return false;
    const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoForInternalVersion(internalVersion);
    return version != nullptr && !version->HasFlags(CSCMVersionInfo::kInherited);
}

CKRString FullPathOf(const CRepositoryFile& file)
{
    CKRString path;
    file.BuildFullRepositoryPathAndNameString(path, true);
    return path;
}

// Empty for a file without a parent, which makes FindFileObjInCacheByInternalVersion search by
// path alone.
CKRString ArchiveBaseNameOf(const CRepositoryFile& file)
{
    return file.m_pParent != nullptr ? file.m_pParent->m_archiveBaseName : CKRString();
}

// Local versions are numbers in the version entries but text in the callers' arguments; both sides
// are compared as text through this.
CKRString Decimal(int32_t value)
{
    return CKRString::fromInt(value);
}
}  // namespace

// The base is looked up in the share's own branch. Null has three causes: the file is no share, it
// names no shared path, or nothing is found at that path. Callers that must tell these apart test
// kShare themselves first.
CRepositoryFile* CRepositoryCache::FindSharedFileBaseObjInCache(const CRepositoryFile& file)
{
    if ((file.m_nFlags & CRepositoryFile::kShare) == 0)
        return nullptr;
    const CKRString basePath = FirstSharedPath(file);
    if (basePath.IsEmpty())
        return nullptr;
    return FindRepositoryFile(basePath, file.GetBranchID());
}

// Looks for one break event in the file's event list. There is no date test here, so the period
// covered is whatever GetFileEventList returns for these arguments.
bool CRepositoryCache::HasShareBeenBrokenSinceBranchCreation(const CRepositoryFile* file)
{
    if (file == nullptr)
        return false;
    CSCMEventList events;
    GetFileEventList(events, const_cast<CRepositoryFile*>(file), true, true);
    for (unsigned int i = 1; i <= events.GetCount(); ++i) {
        const CSCMEvent* event = events.FetchSCMEventAt(i);
        if (event != nullptr && event->GetEventType() == SCMEventBreakSharedFile)
            return true;
    }
    return false;
}

// Fills list with pairs of branch and internal version, from the starting version backwards. Each
// round adds the file's own versions until it meets an inherited one, then goes on in the file
// that created that version. With local versions 1 (inherited), 2 and 3 (own) and a start at "3",
// entries 3 and 2 are added, then the walk moves to the creator of entry 1. Entries already added
// stay when the walk ends early, and the order matters: the caller takes the first match.
void CRepositoryCache::BuildInternalVersionAncestorList(const CRepositoryFile& start, const CKRString& localVersion,
                                                        CRepositoryCacheLock& lock, CKRDropdownData& list)
{
    const CRepositoryFile* file = &start;
    CKRString version = localVersion;
    // One file per branch at most: a chain longer than the branch list is
    // a loop in damaged records.
    for (unsigned int depth = 0; file != nullptr && depth <= m_branchList.GetCount(); ++depth) {
        const uint32_t branchID = file->GetBranchID();
        // A share is replaced by its base before its versions are read; a share whose base is not
        // found ends the walk.
        if ((file->m_nFlags & CRepositoryFile::kShare) != 0)
            file = FindSharedFileBaseObjInCache(*file);
        if (file == nullptr)
            return;
        const CSCMVersionInfoList& versions = file->m_versions;
        // The history is indexed from 1, so 0 serves as "not found" below. An empty version leaves
        // the index at the last entry, which takes in the whole history.
        unsigned int index = versions.GetCount();
        if (!version.IsEmpty()) {
            while (index > 0 && Decimal(versions.FetchSCMVersionInfoAt(index)->m_nLocalVersion).Compare(version) != 0)
                --index;
            if (index == 0)
                return;
        }
        const CSCMVersionInfo* inherited = nullptr;
        for (; index > 0; --index) {
            const CSCMVersionInfo* entry = versions.FetchSCMVersionInfoAt(index);
            // An inherited entry that was rolled back matches neither branch: it is not listed and
            // does not end the scan, which goes on to older entries.
            if (!entry->HasFlags(CSCMVersionInfo::kInherited)) {
                list.AddEntry(branchID, entry->m_internalVersion);
                // The alternative version is listed too, so that a match can be made under either
                // of the entry's two internal versions.
                if (entry->HasFlags(CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kRebaseAlt08))
                    list.AddEntry(branchID, entry->m_altVersion);
            } else if (!entry->HasFlags(CSCMVersionInfo::kRolledBack)) {
                inherited = entry;
                break;
            }
        }
        if (inherited == nullptr)
            return;
        // The recorded source branch is tried first, but the search may find the creator
        // elsewhere. Its read locks are taken through the caller's lock object.
        const CRepositoryFile* creator =
            FindFileObjInCacheByInternalVersion(FullPathOf(*file), inherited->m_internalVersion,
                                                ArchiveBaseNameOf(*file), file->GetArchiveName(), lock,
                                                inherited->m_nSourceBranch);
        if (creator == nullptr || creator == file)
            return;
        // The same internal version can have another local number in the creator's history, so the
        // number is translated before the next round searches for it.
        version = CKRString();
        creator->m_versions.GetLocalVersionForInternalVersion(inherited->m_internalVersion, version);
        file = creator;
    }
}

// Finds the file whose history holds internalVersion as its own, trying the given branch, then the
// branches loaded in the cache, then the remaining ones. Snapshots are passed over in both loops.
// A refused lock also gives null, so the caller cannot tell a busy server from a version that does
// not exist, except by the log.
CRepositoryFile* CRepositoryCache::FindFileObjInCacheByInternalVersion(const CKRString& path,
                                                                       const CKRString& internalVersion,
                                                                       const CKRString& archiveDirectory,
                                                                       const CKRString& archiveFileName,
                                                                       CRepositoryCacheLock& lock,
                                                                       unsigned int firstBranch)
{
    const bool byArchiveName = !archiveDirectory.IsEmpty() && !archiveFileName.IsEmpty();
    CKRString archivePath;
    const bool archivePathBuilt =
        byArchiveName && BuildFullPathUsingArchiveNames(archiveDirectory, archiveFileName, archivePath);
    // The archive names are a fallback for a file that has another path in this branch. They are
    // tried only when the path finds nothing: a file found by path without the version ends the
    // lookup for the branch.
    const auto lookUp = [&](uint32_t branchID) -> CRepositoryFile* {
        CRepositoryFile* file = FindRepositoryFile(path, branchID);
        if (file == nullptr && byArchiveName)
            file = FindRepositoryFileByArchiveName(archiveDirectory, archiveFileName, branchID);
        return HoldsOwnVersion(file, internalVersion) ? file : nullptr;
    };
    const auto refused = [&]() -> CRepositoryFile* {
        LogMessage(3, CKRString(kCreatorLockRefused), 0, CKRString());
        return nullptr;
    };
    // Both 0 and kNoBranch mean no preference. A given branch is searched before any other and
    // left out of both loops, so it is not searched twice.
    const bool given = firstBranch != 0 && firstBranch != kNoBranch;
    if (given) {
        if (!lock.GetBranchReadLock(firstBranch))
            return refused();
        if (CRepositoryFile* file = lookUp(firstBranch))
            return file;
    }
    for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
        if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagLoadedInCache) == 0 ||
            branch->m_nType == eBranchTypeSnapshot || (given && branch->m_nDBRecordID == firstBranch))
            continue;
        if (!lock.GetBranchReadLock(branch->m_nDBRecordID))
            return refused();
        if (CRepositoryFile* file = lookUp(branch->m_nDBRecordID))
            return file;
    }
    // Reached only when no loaded branch holds the version. Branches with either the loaded or the
    // destroyed flag are skipped here.
    for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
        if (branch == nullptr ||
            (branch->m_nFlags & (kSCMBranchFlagLoadedInCache | kSCMBranchFlagDestroyed)) != 0 ||
            branch->m_nType == eBranchTypeSnapshot || (given && branch->m_nDBRecordID == firstBranch))
            continue;
        CRepositoryFile* copy = nullptr;
        FindNonCachedRepositoryFileOrObjStub(archivePathBuilt ? archivePath : path, *branch, false, archivePathBuilt,
                                             &copy, nullptr, nullptr);
        // The copy belongs to this round and is freed at its end, so it serves only to test for
        // the version. The pointer returned has to come from lookUp.
        const std::unique_ptr<CRepositoryFile> owned(copy);
        if (!HoldsOwnVersion(copy, internalVersion))
            continue;
        if (CRepositoryFile* file = lookUp(branch->m_nDBRecordID))
            return file;
    }
    return nullptr;
}

// Tries four ways in turn: the two histories directly, a walk up the parent branches, the two
// ancestor lists, and last the creator of the first revision. A way that finds nothing falls
// through to the next, but a missing base of the second file or a refused lock in the walk ends
// the search with false. The results point to objects not owned by the caller, who keeps the lock
// for as long as they are used.
bool CRepositoryCache::FindCommonAncestorFileObjInCache(const CRepositoryFile& first, const CKRString& firstVersion,
                                                        const CRepositoryFile& second,
                                                        const CKRString& secondVersion, CRepositoryCacheLock& lock,
                                                        const CRepositoryFile** ancestorFile,
                                                        const CSCMVersionInfo** ancestorVersion)
{
    const CRepositoryFile* foundFile = nullptr;
    const CSCMVersionInfo* foundVersion = nullptr;
    // Both results are optional and are cleared first, so a false return leaves them null.
    if (ancestorFile != nullptr)
        *ancestorFile = nullptr;
    if (ancestorVersion != nullptr)
        *ancestorVersion = nullptr;
    const auto found = [&](const CRepositoryFile* file, const CSCMVersionInfo* version) {
        if (ancestorFile != nullptr)
            *ancestorFile = file;
        if (ancestorVersion != nullptr)
            *ancestorVersion = version;
        return true;
    };
    // The two shares are treated differently: without a base the first file stands for itself,
    // while the second makes the search fail.
    const CRepositoryFile* firstBase = &first;
    if ((first.m_nFlags & CRepositoryFile::kShare) != 0)
        if (const CRepositoryFile* base = FindSharedFileBaseObjInCache(first))
            firstBase = base;
    const CRepositoryFile* secondBase = &second;
    if ((second.m_nFlags & CRepositoryFile::kShare) != 0) {
        secondBase = FindSharedFileBaseObjInCache(second);
        if (secondBase == nullptr)
            return false;
    }
    // Null when no version is given, or when the second history has no such local version.
    const CSCMVersionInfo* start =
        secondVersion.IsEmpty() ? nullptr : secondBase->m_versions.FetchSCMVersionInfoForLocalVersion(secondVersion);

    // The direct test of the two files.
    if (firstVersion.IsEmpty() || firstVersion.Compare(firstBase->m_currentVersion) == 0) {
        bool inSecond = false;
        if (const CSCMVersionInfo* hit =
                firstBase->m_versions.FetchCommonAncestorSCMVersionInfo(secondBase->m_versions, start, inSecond))
            return found(inSecond ? &second : &first, hit);
    }

    // Up the branches above the second file's, towards the first file's.
    const uint32_t firstBranch = first.GetBranchID();
    uint32_t branchID = m_branchList.FindParentBranchIDFromChildBranchID(second.GetBranchID());
    // Nothing lies between the two files when the second's parent is already the first's branch,
    // or when it has no parent, so the walk is skipped.
    if (branchID != firstBranch && branchID != kNoBranch) {
        const CRepositoryFile* otherFile = secondBase;
        const CSCMVersionInfo* otherStart = nullptr;
        const CKRString firstPath = FullPathOf(first);
        // Each step compares the file in one branch with the file of the branch below and hands
        // its hit on as the next starting point. With branch 1 above 2, 2 above 3 and 3 above 4, a
        // first file in 1 and a second in 4, the pairs are 3 with 4, 2 with 3 and 1 with 2; only
        // the last hit is returned.
        for (unsigned int steps = 0; steps <= m_branchList.GetCount(); ++steps) {
            if (!lock.GetBranchReadLock(branchID)) {
                LogMessage(3, CKRString(kWalkLockRefused), 0, CKRString());
                return false;
            }
            const CRepositoryFile* file = FindRepositoryFile(firstPath, branchID);
            if (file == nullptr)
                file = FindRepositoryFileByArchiveName(ArchiveBaseNameOf(first), first.GetArchiveName(), branchID);
            if (file != nullptr && (file->m_nFlags & CRepositoryFile::kShare) != 0)
                file = FindSharedFileBaseObjInCache(*file);
            // A gap in the chain, here or at a missing hit, is no failure: it leaves the walk for
            // the ancestor lists.
            if (file == nullptr)
                break;
            bool inOther = false;
            const CSCMVersionInfo* hit =
                file->m_versions.FetchCommonAncestorSCMVersionInfo(otherFile->m_versions, otherStart, inOther);
            if (hit == nullptr)
                break;
            if (branchID == firstBranch)
                return found(inOther ? otherFile : file, hit);
            const uint32_t parent = m_branchList.FindParentBranchIDFromChildBranchID(branchID);
            if (parent == branchID || parent == kNoBranch)
                break;
            otherFile = file;
            otherStart = hit;
            branchID = parent;
        }
    }

    // The first pair of equal internal versions of the two ancestor lists.
    CKRDropdownData firstList;
    CKRDropdownData secondList;
    BuildInternalVersionAncestorList(first, firstVersion, lock, firstList);
    BuildInternalVersionAncestorList(second, secondVersion, lock, secondList);
    const CKRString firstPath = FullPathOf(first);
    for (unsigned int i = 1; i <= firstList.GetCount(); ++i) {
        const CKRString* firstText = nullptr;
        firstList.GetEntryTextPtrAt(static_cast<int>(i), &firstText);
        for (unsigned int j = 1; firstText != nullptr && j <= secondList.GetCount(); ++j) {
            const CKRString* secondText = nullptr;
            uint32_t branch = 0;
            if (!secondList.GetEntryTextPtrAt(static_cast<int>(j), &secondText) ||
                !secondList.GetEntryDataAt(static_cast<int>(j), &branch) || secondText->Compare(*firstText) != 0)
                continue;
            // The branch comes from the second list's entry, but the path and archive names are
            // the first file's. When that branch has no such file, the search goes on with the
            // next equal entry.
            const CRepositoryFile* file = FindRepositoryFile(firstPath, branch);
            if (file == nullptr)
                file = FindRepositoryFileByArchiveName(ArchiveBaseNameOf(first), first.GetArchiveName(), branch);
            if (file == nullptr)
                continue;
            foundFile = file;
            // This can be null when the file's history has no entry under that internal version,
            // so a true return does not promise a version; FindCommonAncestorInfo tests for it.
            foundVersion = file->m_versions.FetchSCMVersionInfoForInternalVersion(*firstText);
            return found(foundFile, foundVersion);
        }
    }

    // Every archive starts at "1.0": its creator is the last resort.
    const CKRString firstRevision(kFirstRevision);
    if (const CRepositoryFile* owner = FindFileObjInCacheByInternalVersion(
            firstPath, firstRevision, ArchiveBaseNameOf(first), first.GetArchiveName(), lock, kNoBranch))
        return found(owner, owner->m_versions.FetchSCMVersionInfoForInternalVersion(firstRevision));
    return false;
}

// Answers a client's question by paths and branch numbers. The two versions are in and out: an
// empty one is filled with the file's current version and stays filled even when no ancestor is
// found. The three ancestor results are written only on success.
uint8_t CRepositoryCache::FindCommonAncestorInfo(const CKRString& firstPath, unsigned int firstBranch,
                                                 CKRString& firstVersion, const CKRString& secondPath,
                                                 unsigned int secondBranch, CKRString& secondVersion,
                                                 CKRString& ancestorBranchName, CKRString& ancestorPath,
                                                 CKRString& ancestorVersion)
{
    static constexpr CCacheStatusRules kRules{12, 234, 106, 16, 45, 67, 123};
    const CCacheOperationFrame frame(*this, FindCommonAncestorInfo_cszErrorText,
                                     "CRepositoryCache::FindCommonAncestorInfo", kRules);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        // Lives until the results are copied out, since file and version point into shared
        // objects.
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(firstBranch) || !lock.GetBranchReadLock(secondBranch))
            return frame.LockRefused(lock);
        const CRepositoryFile* first = FindRepositoryFile(firstPath, firstBranch);
        const CRepositoryFile* second = FindRepositoryFile(secondPath, secondBranch);
        // Only files with the same archive file name are taken as related; their directories are
        // not compared.
        if (first == nullptr || second == nullptr || first->GetArchiveName().Compare(second->GetArchiveName()) != 0)
            return cachestatus::kNotFound;
        if (firstVersion.IsEmpty())
            firstVersion = first->m_currentVersion;
        if (secondVersion.IsEmpty())
            secondVersion = second->m_currentVersion;
        const CRepositoryFile* file = nullptr;
        const CSCMVersionInfo* version = nullptr;
        if (!FindCommonAncestorFileObjInCache(*first, firstVersion, *second, secondVersion, lock, &file, &version) ||
            file == nullptr || version == nullptr)
            return cachestatus::kNotFound;
        ancestorVersion = Decimal(version->m_nLocalVersion);
        ancestorPath = FullPathOf(*file);
        // The branch name is left as the caller passed it when the branch is not found; the status
        // is still OK.
        if (const CSCMBranch* branch = FindSCMBranchByID(file->GetBranchID()))
            ancestorBranchName = branch->m_strName;
        return cachestatus::kOK;
    }));
}

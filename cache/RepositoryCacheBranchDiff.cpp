// Branch difference: a repository (and optionally everything below it)
// compared in two branches of one mainline, item by item. Items are paired
// by their archive identity (a file's archive name, a repository's archive
// base name), so a renamed item is still the same item. A comparison comes
// in slices of one second or 800 records; the caller calls again with the
// resume text until it is complete. Also here: the list of branches a file
// can be compared in.
//
// Choices made here:
// - Pairing looks an identity up only among the other side's items that
//   are not paired yet, and an item of the second branch waits for a
//   partner only while the first branch still has an unvisited item of
//   its identity, so no item is reported twice or lost.
// - The one-sided repository record of a non-recursive comparison is made
//   only while listing (not while a resumed walk passes over it).
#include "RepositoryCacheFrame.h"

#include "AdvDynamicArray.h"
#include "KRFile.h"
#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMBranchDiffResults.h"
#include "SCMConstants.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"
#include "VKDateTime.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

inline constexpr char GetBranchDiffResultsList_cszErrorText[] = "Unable to get branch diff results because ";
inline constexpr char GetBranchInfoForAdvancedDiff_cszErrorText[] =
    "Unable to get branch information for advanced diff because ";

namespace
{
// Status by which Walk reports an ended slice. Being non-zero, it also stops PairItems at every
// level, so the whole recursion unwinds.
constexpr int kSliceEnded = 76;
// Checked only on entering a repository, so a slice can exceed it by all the records of the last
// repository listed.
constexpr unsigned int kSliceRecords = 800;
constexpr unsigned int kViewRepositoryList = 43;

std::string Lower(const CKRString& text)
{
    std::string lower(text.GetSafeStringPtr(), text.GetLength());
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}

// The two overloads let PairItems treat files and repositories alike.
CKRString Identity(const CRepositoryFile& file)
{
    return file.GetArchiveName();
}
CKRString Identity(const CRepositoryObj& repository)
{
    return repository.m_archiveBaseName;
}

// The items of one side of a pairing: a file list or a sub-repository list.
template <class Item>
struct CSide
{
    // Borrowed pointers in list order, with null entries left out. They stay valid only as long as
    // the repository does, so the caller must hold its branch locks.
    std::vector<const Item*> items;
    // One identity may have several positions, which stand in ascending order because SideOf adds
    // them in that order.
    std::unordered_map<std::string, std::vector<size_t>> byIdentity;  // lower-case identity -> positions
};

template <class Item>
CSide<Item> SideOf(const CRepositoryObj* repository)
{
    // A null repository gives an empty side, so every item of the other side then comes out as a
    // lone one.
    CSide<Item> side;
    if (repository == nullptr)
        return side;
    if constexpr (std::is_same_v<Item, CRepositoryFile>) {
        for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i)
            if (const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i))
                side.items.push_back(file);
    } else {
        for (unsigned int i = 1; i <= repository->m_subRepositories.GetCount(); ++i)
            if (const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i))
                side.items.push_back(sub);
    }
    for (size_t k = 0; k < side.items.size(); ++k)
        side.byIdentity[Lower(Identity(*side.items[k]))].push_back(k);
    return side;
}

// Pairs the items of two repositories (either may be null) as described
// at the top of this file, calling report(a, b) for each pair or lone
// item in order; report returns a status, and a non-zero one ends the
// pairing with it.
template <class Item, class Report>
int PairItems(const CRepositoryObj* first, const CRepositoryObj* second, bool caseSensitive, Report&& report)
{
    const CSide<Item> a = SideOf<Item>(first);
    const CSide<Item> b = SideOf<Item>(second);
    // Only the second side needs marks. The first is used up strictly in order by i, while items
    // of the second can be taken out of turn.
    std::vector<bool> paired(b.items.size(), false);
    const auto nextUnpaired = [&](size_t from) {
        while (from < b.items.size() && paired[from])
            ++from;
        return from;
    };
    // An unpaired position of identity in b, or npos.
    const auto findInB = [&](const CKRString& identity) -> size_t {
        // The lookup ignores case through the lower-case key and returns the earliest position
        // still free.
        const auto found = b.byIdentity.find(Lower(identity));
        if (found != b.byIdentity.end())
            for (const size_t k : found->second)
                if (!paired[k])
                    return k;
        return std::string::npos;
    };
    // Whether a still holds an item of identity from position i on.
    const auto aHolds = [&](const CKRString& identity, size_t i) {
        // Positions before i have been reported already, so they no longer count as possible
        // partners.
        const auto found = a.byIdentity.find(Lower(identity));
        if (found != a.byIdentity.end())
            for (const size_t k : found->second)
                if (k >= i)
                    return true;
        return false;
    };
    // With a = beta (id 7), zeta (id 9) and b = alpha (id 9), beta (id 7), alpha waits because a
    // still holds id 9. The two betas pair, and then zeta finds alpha through findInB. The reports
    // are beta with beta, then zeta with alpha.
    size_t i = 0, j = nextUnpaired(0);
    while (i < a.items.size() || j < b.items.size()) {
        const Item* itemA = i < a.items.size() ? a.items[i] : nullptr;
        const Item* itemB = j < b.items.size() ? b.items[j] : nullptr;
        int status = 0;
        // The first side is used up, so what is left at j has no partner. It is marked before j
        // moves, or nextUnpaired would stop at the same item again.
        if (itemA == nullptr) {
            status = report(nullptr, itemB);
            paired[j] = true;
            j = nextUnpaired(j);
        } else if (itemB != nullptr && Identity(*itemA).Compare(Identity(*itemB)) == 0) {
            // The same identity at both heads is a pair even when the names differ, which is how a
            // renamed item is recognized.
            status = report(itemA, itemB);
            ++i;
            paired[j] = true;
            j = nextUnpaired(j);
        } else if (itemB == nullptr || itemA->m_name.Compare(itemB->m_name, !caseSensitive) < 0) {
            // The item of a comes first by name, or b has no item at j. Its partner may stand
            // after j, or before j if it was passed over to wait.
            const size_t k = second != nullptr ? findInB(Identity(*itemA)) : std::string::npos;
            if (k != std::string::npos) {
                status = report(itemA, b.items[k]);
                paired[k] = true;
                // This moves j only if the item just paired was the one at j; an item paired
                // further on is skipped when j gets there.
                j = nextUnpaired(j);
            } else {
                status = report(itemA, nullptr);
            }
            ++i;
        } else if (aHolds(Identity(*itemB), i)) {
            // The item's partner is still to come in a, so it is passed over without a mark and
            // stays free for findInB.
            j = nextUnpaired(j + 1);
        } else {
            // No item of its identity is left in a, so it is reported alone at its place in the
            // name order.
            status = report(nullptr, itemB);
            paired[j] = true;
            j = nextUnpaired(j);
        }
        if (status != 0)
            return status;
    }
    return 0;
}

CKRString PathOf(const CRepositoryObj& repository)
{
    CKRString path;
    repository.BuildRepositoryPathString(path, false);
    return path;
}

// The walk of one comparison slice.
class CBranchDiffWalk
{
public:
    // The results, both counters and the resume text are references to the caller's variables, so
    // their state carries over from one slice to the next.
    CBranchDiffWalk(CRepositoryCache& cache, bool recursive, const CSCMNewSecurity& security,
                    CSCMBranchDiffResultsList& results, unsigned long& done, unsigned long& total, CKRString& resume,
                    CSCMUserSession* session)
        : m_cache(cache), m_bRecursive(recursive), m_security(security), m_results(results), m_done(done),
          m_total(total), m_resume(resume), m_pSession(session),
          m_manager(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false)
    {
        // The one second runs from the construction of the walk, so build it just before calling
        // Walk.
        m_deadline = CVKDateTime(kDateTimeNowGMT);
        m_deadline.IncrementBySeconds(1);
    }

    // The comparison of repositories a and b at their paths.
    int Walk(const CRepositoryObj* a, const CRepositoryObj* b, const CKRString& pathA, const CKRString& pathB);

private:
    void Append(CSCMBranchDiffResultsObj* result)
    {
        // The list takes ownership only when it accepts the record; a refused one is deleted here
        // so that it does not leak.
        if (!m_results.AddSCMBranchDiffResultsObjToList(result))
            delete result;
    }

    CRepositoryCache& m_cache;
    bool m_bRecursive;
    const CSCMNewSecurity& m_security;
    CSCMBranchDiffResultsList& m_results;
    // Repositories listed so far, held at m_total at most.
    unsigned long& m_done;
    unsigned long& m_total;
    // Has two uses: on entry it names the repository to go on from and is cleared when that one is
    // reached; when a slice ends it receives the place for the next call. While it is not empty,
    // nothing is listed.
    CKRString& m_resume;
    CSCMUserSession* m_pSession;  // set: the slice never ends
    CSCMArchiveObjMgr m_manager;  // compares archived versions
    CVKDateTime m_deadline;       // the slice ends after this
};

// Lists one pair of repositories and their files, then pairs their sub-repositories, entering them
// when the comparison is recursive. A status other than kOK comes back up through PairItems and
// ends the whole walk.
int CBranchDiffWalk::Walk(const CRepositoryObj* a, const CRepositoryObj* b, const CKRString& pathA,
                          const CKRString& pathB)
{
    // The limits do not apply while the walk is still looking for its resume place; ending there
    // would overwrite the text with an earlier path. The resumed repository itself also passes,
    // because the text is cleared only further down, so a slice that reaches its place lists at
    // least that repository.
    if ((CVKDateTime(kDateTimeNowGMT) > m_deadline || m_results.GetCount() > kSliceRecords) && m_resume.IsEmpty()) {
        if (m_pSession == nullptr) {
            // This repository has not been listed yet, so the next call can begin with it without
            // repeating a record.
            m_resume = pathA;
            return kSliceEnded;
        }
        // With a session the slice goes on, and the deadline is only set one second ahead again.
        m_deadline = CVKDateTime(kDateTimeNowGMT);
        m_deadline.IncrementBySeconds(1);
    }
    if (a == nullptr && b == nullptr)
        return cachestatus::kOK;
    // Bit 0x10 means that the user may not view the first side, 0x20 the second. The bits are
    // added to the records made below.
    uint32_t access = 0;
    if (a != nullptr && !m_security.CanUserDo(pathA, a->m_nBranchID, kViewRepositoryList))
        access |= 0x10;
    if (b != nullptr && !m_security.CanUserDo(pathB, b->m_nBranchID, kViewRepositoryList))
        access |= 0x20;
    // Neither side may be viewed, so the pair and everything below it are left out without an
    // error.
    if (access == 0x30)
        return cachestatus::kOK;
    if (!m_resume.IsEmpty() && m_resume.Compare(pathA) == 0)
        m_resume = CKRString();
    // Fixed here, before the sub-repositories are walked. The resume text may be cleared further
    // down, and this repository, listed in an earlier slice, must not be listed again then.
    const bool listing = m_resume.IsEmpty();
    if (listing) {
        auto* record = new CSCMBranchDiffResultsObj(a, b, pathA, pathB);
        record->m_nDiffFlags |= access;
        Append(record);
        // The total is an estimate from the summary counts, so the counter stops there and never
        // passes it. Repositories merely passed on the way to the resume place are not counted
        // again.
        if (m_done < m_total)
            ++m_done;
        // The callback returns 0 for each file, so a file list is never cut in the middle and a
        // resume place is always a repository.
        PairItems<CRepositoryFile>(a, b, m_cache.m_bCaseSensitiveNames,
                                   [&](const CRepositoryFile* fa, const CRepositoryFile* fb) {
                                       const unsigned int flags =
                                           m_cache.DeterminBranchDiffResultsFileFlags(fa, fb, m_manager) | access;
                                       Append(new CSCMBranchDiffResultsObj(fa, fb, pathA, pathB, CKRString(), flags));
                                       return 0;
                                   });
    }
    return PairItems<CRepositoryObj>(a, b, m_cache.m_bCaseSensitiveNames,
                                     [&](const CRepositoryObj* sa, const CRepositoryObj* sb) {
                                         // A lone sub-repository lends its path to the side that
                                         // lacks it. If lib/x exists only in the second branch,
                                         // both paths are lib/x, so pathA can still serve as
                                         // resume text.
                                         const CKRString subA = PathOf(sa != nullptr ? *sa : *sb);
                                         const CKRString subB = PathOf(sb != nullptr ? *sb : *sa);
                                         if (m_bRecursive)
                                             return Walk(sa, sb, subA, subB);
                                         if (m_resume.IsEmpty()) {
                                             auto* record = new CSCMBranchDiffResultsObj(sa, sb, subA, subB);
                                             // These bits are those of the repository being
                                             // listed; the sub-repository's own rights are not
                                             // asked here.
                                             record->m_nDiffFlags |= access;
                                             Append(record);
                                         }
                                         return 0;
                                     });
}

}  // namespace

// Settles where to start in each branch, sets up the progress counters on the first call and runs
// one slice of the walk. The caller must hand back resume, done and total unchanged to continue.
uint8_t CRepositoryCache::GetBranchDiffResultsList(unsigned int firstBranch, unsigned int secondBranch,
                                                   const CKRString& path, unsigned char recursive,
                                                   const CSCMNewSecurity& security, unsigned char partial,
                                                   CSCMBranchDiffResultsList& results, unsigned long& done,
                                                   unsigned long& total, CKRString& resume, CKRString& message,
                                                   CSCMUserSession* session)
{
    const CCacheOperationFrame frame(*this, GetBranchDiffResultsList_cszErrorText,
                                     "CRepositoryCache::GetBranchDiffResultsList");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        // Both branch locks are held until the walk is over, because the walk keeps plain pointers
        // into the two trees.
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(firstBranch) || !lock.GetBranchReadLock(secondBranch))
            return frame.LockRefused(lock);
        CKRString trimmed(path);
        trimmed.TrimLeftAscii("/\\");
        trimmed.TrimRightAscii("/\\");
        CKRString pathA(trimmed), pathB(trimmed);
        const CSCMBranch* branchA = FindSCMBranchByID(firstBranch);
        const CSCMBranch* branchB = FindSCMBranchByID(secondBranch);
        if (resume.IsEmpty() && branchA != nullptr && branchB != nullptr) {
            const CKRString& rootA = branchA->m_strRootPath;
            const CKRString& rootB = branchB->m_strRootPath;
            // One root path must begin with the other: src and src/lib can be compared, src and
            // doc cannot. An empty root goes with any other.
            const CKRString& shorter = rootA.GetLength() <= rootB.GetLength() ? rootA : rootB;
            const CKRString& longer = &shorter == &rootA ? rootB : rootA;
            if (!shorter.IsEmpty() && longer.Left(static_cast<int>(shorter.GetLength())).Compare(shorter) != 0) {
                message = "Branches have no matching repositories to compare.";
                return cachestatus::kInvalidParameter;
            }
            // If the longer root lies below the requested path, both sides start at that root.
            // With the path src and the roots src and src/lib, the comparison starts at src/lib on
            // both sides. The test for the slash keeps src from matching srcold.
            const unsigned int length = trimmed.GetLength();
            if (longer.GetLength() > length && longer.Left(static_cast<int>(length)).Compare(trimmed) == 0 &&
                longer.GetSafeStringPtr()[length] == '/') {
                pathA = longer;
                pathB = longer;
            }
        }
        const CRepositoryObj* a = FindRepositoryObj(pathA, firstBranch);
        const CRepositoryObj* b = FindRepositoryObj(pathB, secondBranch);
        // A repository missing at the path on one side may have been renamed or moved there, so it
        // is looked up by the archive base name of the other. The path is then changed to the one
        // it really has.
        if (a == nullptr && b != nullptr) {
            if ((a = FindRepositoryObjByArchiveBaseName(b->m_archiveBaseName, firstBranch)) != nullptr)
                pathA = PathOf(*a);
        } else if (b == nullptr && a != nullptr) {
            if ((b = FindRepositoryObjByArchiveBaseName(a->m_archiveBaseName, secondBranch)) != nullptr)
                pathB = PathOf(*b);
        }
        if (a == nullptr && b == nullptr) {
            message = "Repository [";
            message += pathA;
            message += "] not found.";
            return cachestatus::kNotFound;
        }
        // A new comparison needs the repository on both sides, while a resumed one may go on with
        // only one.
        if (resume.IsEmpty() && (a == nullptr || b == nullptr)) {
            message = "Repository [";
            message += pathA;
            message += "] not found in both branches.";
            return cachestatus::kNotFound;
        }
        // A total of zero marks the first call. The larger side sets the total: 12 + 1
        // sub-repositories against 10 + 5 give 15. The file counts are collected only because the
        // call requires them.
        if (total == 0) {
            done = 0;
            unsigned int files = 0, removedFiles = 0, subsA = 0, removedA = 0, subsB = 0, removedB = 0;
            if (a != nullptr)
                a->GetSummaryCounts(true, files, removedFiles, subsA, removedA, true);
            if (b != nullptr)
                b->GetSummaryCounts(true, files, removedFiles, subsB, removedB, true);
            total = std::max(subsA + removedA, subsB + removedB);
        }
        // The session is passed on only when the caller does not want partial results; with it,
        // the walk runs to its end in one call.
        CBranchDiffWalk walk(*this, recursive != 0, security, results, done, total, resume,
                             partial == 0 ? session : nullptr);
        const int status = walk.Walk(a, b, pathA, pathB);
        // For a partial request an ended slice is a success, and a resume text that is not empty
        // tells the caller to call again. Without partial and without a session, the caller gets
        // kSliceEnded itself.
        return status == kSliceEnded && partial != 0 ? cachestatus::kOK : status;
    }));
}

// Tries the cheap tests first and reads the archive only when the cached details cannot decide.
// Any difference in name stays in the result, whichever later test settles the contents.
unsigned int CRepositoryCache::DeterminBranchDiffResultsFileFlags(const CRepositoryFile* first,
                                                                  const CRepositoryFile* second,
                                                                  CSCMArchiveObjMgr& manager)
{
    // A file marked for deletion on one side only counts as absent there. When both are marked,
    // the comparison goes on.
    if (first == nullptr || second == nullptr ||
        (first->m_bMarkedForDeletion != 0) != (second->m_bMarkedForDeletion != 0))
        return CSCMBranchDiffResultsObj::kPresenceDiffers;
    unsigned int flags = 0;
    if (first->m_name.Compare(second->m_name) != 0)
        flags |= CSCMBranchDiffResultsObj::kNamesDiffer;
    // A link may have no version entry of its own; its base's current version then stands for it.
    // A file that is not a link gets null.
    const auto currentVersion = [this](const CRepositoryFile& file) -> const CSCMVersionInfo* {
        if (const CSCMVersionInfo* own = file.m_versions.FetchSCMVersionInfoForLocalVersion(file.m_currentVersion))
            return own;
        if ((file.m_nFlags & CRepositoryFile::kShare) == 0)
            return nullptr;
        const CRepositoryFile* base = FindSharedFileBaseObjInCache(file);
        return base != nullptr ? base->m_versions.FetchSCMVersionInfoForLocalVersion(base->m_currentVersion) : nullptr;
    };
    const CSCMVersionInfo* versionA = currentVersion(*first);
    const CSCMVersionInfo* versionB = currentVersion(*second);
    // Without version details on both sides the contents cannot be compared, so only the name
    // difference is reported.
    if (versionA == nullptr || versionB == nullptr)
        return flags;
    // A checksum of 0 counts as not known. Two known ones decide the matter at once.
    if (versionA->m_nContentCRC != 0 && versionB->m_nContentCRC != 0) {
        if (versionA->m_nContentCRC != versionB->m_nContentCRC)
            flags |= CSCMBranchDiffResultsObj::kContentsDiffer;
        return flags;
    }
    // Both files come from one archive, so the same internal version means the same contents.
    if (versionA->m_internalVersion.Compare(versionB->m_internalVersion) == 0)
        return flags;
    // A different size proves a difference only for binary files; for other types the comparison
    // goes on.
    if (first->m_nSize != second->m_nSize && first->m_nFileType == eSCMFileTypeBinary)
        return flags | CSCMBranchDiffResultsObj::kContentsDiffer;
    // Taken from the first file alone, since the two versions compared below are read from one and
    // the same archive.
    CKRString archivePath;
    if (first->m_pParent != nullptr)
        first->m_pParent->BuildArchivePathString(archivePath);
    const CKRString& archiveName = first->GetArchiveName();
    // Tells an actual difference apart from checksums that cannot be compared with each other;
    // only the second case needs the fetches below.
    bool differentKinds = false;
    if (manager.areVersionCRCsIdentical(archivePath, archiveName, versionA->m_internalVersion,
                                        versionB->m_internalVersion, &differentKinds))
        return flags;
    if (!differentKinds)
        return flags | CSCMBranchDiffResultsObj::kContentsDiffer;
    // Checksums of different kinds: fetch both versions and compare the
    // checksums the fetches give (a fetch that gives none differs).
    unsigned int crcs[2] = {0, 1};
    const CKRString* versions[2] = {&versionA->m_internalVersion, &versionB->m_internalVersion};
    for (int k = 0; k < 2; ++k) {
        CSCMArchiveObjMgr fetcher(m_databaseDirectory, m_applicationDirectory, false, false);
        CKRFile temporary{CKRString()};
        // Without a temporary file this side keeps its starting checksum. If both sides fail, 0
        // stands against 1 and the contents count as different.
        if (!temporary.CreateTempFile(m_workDirectory))
            continue;
        fetcher.getFileVersion(archivePath, archiveName, *versions[k], temporary, crcs[k]);
        temporary.Remove();
    }
    if (crcs[0] != crcs[1])
        flags |= CSCMBranchDiffResultsObj::kContentsDiffer;
    return flags;
}

// Fills four lists in step: entry n of the names, versions, paths and IDs belongs to the same
// branch.
uint8_t CRepositoryCache::GetBranchInfoForAdvancedDiff(const CKRString& archiveFileName,
                                                       const CKRString& archiveBaseName, const CKRString& fileName,
                                                       const CKRString& path, unsigned int /*unused*/,
                                                       unsigned int userID, CKRStringList& branchNames,
                                                       CKRStringList& versions, CKRStringList& paths,
                                                       CAdvDynamicArray& branchIDs)
{
    const CCacheOperationFrame frame(*this, GetBranchInfoForAdvancedDiff_cszErrorText,
                                     "CRepositoryCache::GetBranchInfoForAdvancedDiff");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetCacheReadLock())
            return frame.LockRefused(lock);
        for (unsigned int n = 1; n <= m_branchList.GetCount(); ++n) {
            const CSCMBranch* branch = m_branchList.FetchSCMBranchAt(n);
            if (branch == nullptr || branch->m_bMarkedForDeletion != 0 ||
                (branch->m_nFlags & (kSCMBranchFlagDestroyed | kSCMBranchFlagInactive)) != 0)
                continue;
            // Another user's workspace is left out, but one with owner 0 is offered to everyone.
            if (branch->m_nType == eBranchTypeWorkspace && branch->m_nOwner != 0 && branch->m_nOwner != userID)
                continue;
            const uint32_t id = branch->m_nDBRecordID;
            CKRString version, fullPath;
            // In a loaded branch the file is found by its archive names, so the version and path
            // are the ones it has there, even after a rename.
            if ((branch->m_nFlags & kSCMBranchFlagLoadedInCache) != 0) {
                if (!lock.GetBranchReadLock(id))
                    return frame.LockRefused(lock);
                const CRepositoryFile* file = FindRepositoryFileByArchiveName(archiveBaseName, archiveFileName, id);
                if (file == nullptr || file->m_bMarkedForDeletion != 0)
                    continue;
                version = file->m_currentVersion;
                file->BuildFullRepositoryPathAndNameString(fullPath, false);
            } else {
                // The files of a branch that is not loaded cannot be looked up here. It is offered
                // when the path begins with its root path, with the caller's path and name and an
                // empty version, so the file need not exist there.
                const CKRString& root = branch->m_strRootPath;
                if (!root.IsEmpty() && path.Left(static_cast<int>(root.GetLength())).Compare(root) != 0)
                    continue;
                fullPath = path;
                fullPath += '/';
                fullPath += fileName;
            }
            // The first failure stops the remaining additions, so the lists are sure to match in
            // length only when the call returns kOK.
            bool appended = branchNames.AddStringToList(branch->m_strName) && versions.AddStringToList(version) &&
                            paths.AddStringToList(fullPath);
            try {
                // Positions start at 1, so GetCount() + 1 appends. One element is copied from id,
                // so the caller's array must hold elements of that size.
                appended = appended && branchIDs.InsertItemsAt(1, branchIDs.GetCount() + 1, &id) != 0;
            } catch (int) {
                appended = false;
            }
            if (!appended)
                return cachestatus::kGeneralError;
        }
        return cachestatus::kOK;
    }));
}

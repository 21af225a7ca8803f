// Breaking shares: in one branch (the records only; the archive links stay)
// or in every branch of the mainline together with the link in the
// archive. Breaking a share makes it a plain file with its base's history
// and versions; breaking a base makes it plain and its first share the
// new base of the others (or plain when it was the only one).
//
// Choices made here:
// - Without a caller's session every record a break changes (the file,
//   its base or first share, the re-pointed shares) is snapshotted first;
//   a failed write puts them all back and writes again what was written,
//   and the copied history is written only after the records.
// - Under a caller's session nothing reaches the disk before the caller
//   commits: the re-pointed shares and the copied history of a broken
//   base are queued like the rest, so an aborted session leaves no share
//   pointing at a base that is not one.
// - Without a caller's session the object files and histories a break
//   changes go in one all-or-nothing write at the operation's end
//   (RepositoryObjWriteScope.h); a failed write answers 14 and reads the
//   records back from their files.
// - The break in every branch keeps the first branch failure (12) and
//   then breaks no archive link, so the archive never loses a link that
//   a branch's records still rely on: the records of every branch are
//   written, in one write, before the link is broken, and a failed write
//   (12) breaks none. The branches it loads into the cache for the break
//   stay loaded until that write.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheShareRecords.h"
#include "RepositoryObjWriteScope.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMNewSecurity.h"
#include "SCMOptions.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace cacheitems;
using namespace sharerecords;

namespace
{
inline constexpr char BreakSharedFileOrRepository_cszErrorText[] = "Unable to break shares because ";
constexpr int kBreakCheckedOut = 19;
constexpr int kBreakNoRight = 20;
constexpr unsigned int kCommandBreakShares = 42;
// The one-branch break answers in add-result codes, 14 for a busy lock.
constexpr CCacheStatusRules kBreakRules{2, 27, 14, 2, 4, 16, 22};

bool IsShareOrBase(const CRepositoryFile& file)
{
    return (file.m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0;
}

// What taker takes over from base: the base's versions appended as
// clones, its branched mark, and its extended info when taker has none
// (or always, with replaceExtendedInfo); taker's share list emptied and
// its share mark cleared.
void TakeOverFromBase(CRepositoryFile& taker, const CRepositoryFile& base, bool replaceExtendedInfo)
{
    for (unsigned int i = 1; i <= base.m_versions.GetCount(); ++i)
        if (const CSCMVersionInfo* version = base.m_versions.FetchSCMVersionInfoAt(i)) {
            std::unique_ptr<CSCMVersionInfo> copy(version->Clone());
            if (taker.m_versions.AddSCMVersionInfoToList(copy.get()))
                copy.release();
        }
    taker.m_nFlags = (taker.m_nFlags & ~CRepositoryFile::kBranched) | (base.m_nFlags & CRepositoryFile::kBranched);
    if (base.GetExtendedInfo() != nullptr && (replaceExtendedInfo || taker.GetExtendedInfo() == nullptr))
        taker.SetExtendedInfo(base.GetExtendedInfo()->Clone());
    ClearSharedList(taker);
    taker.m_nFlags &= ~CRepositoryFile::kShare;
}

std::unique_ptr<CSCMEventBreakSharedFile> BreakEvent(const CKRString& author, const CKRString& comment,
                                                     const CKRString& version, const CKRString& otherPath)
{
    CVKDateTime now;
    now.SetWithCurrentDateTime();
    auto event = NewEvent<CSCMEventBreakSharedFile>(author, comment, now, version);
    event->m_sharedText = otherPath;
    return event;
}
}  // namespace

// One break of BreakSharedFile: the records it changes, their snapshot,
// and what is written once they are stored.
class CShareBreak
{
public:
    CShareBreak(CRepositoryCache& cache, uint32_t branchID, const CKRString& author, const CKRString& comment,
                CRepositoryCacheCommitSession* session)
        : m_cache(cache), m_branchID(branchID), m_author(author), m_comment(comment), m_session(session),
          m_snapshot(cache)
    {
    }

    int BreakShare(CRepositoryFile& share, CKRString* archiveBaseName, bool* stillBase);
    int BreakBase(CRepositoryFile& base, CKRString* archiveBaseName, bool* stillBase);

private:
    // Queues or (after the records were stored) writes the history of from
    // as taker's, then the break events of the pair.
    int Finish(CRepositoryFile& first, const CKRString& firstText, CRepositoryFile& second,
               const CKRString& secondText, const CKRString& version, CRepositoryFile& historyTaker,
               const CRepositoryFile& historyOwner);

    CRepositoryCache& m_cache;
    uint32_t m_branchID;
    const CKRString& m_author;
    const CKRString& m_comment;
    CRepositoryCacheCommitSession* m_session;  // null: written at once
    CFileRecordSnapshot m_snapshot;            // every record changed
};

int CShareBreak::Finish(CRepositoryFile& first, const CKRString& firstText, CRepositoryFile& second,
                        const CKRString& secondText, const CKRString& version, CRepositoryFile& historyTaker,
                        const CRepositoryFile& historyOwner)
{
    CSCMEventList history;
    m_cache.m_database.ReadSCMEventListForFile(historyOwner, history);
    if (m_session != nullptr) {
        for (CRepositoryFile* file : m_snapshot.Files())
            m_session->AddPendingDBWrite(file);
        for (unsigned int i = 1; i <= history.GetCount(); ++i)
            m_session->AddPendingSCMEvent(&historyTaker, *history.FetchSCMEventAt(i));
        m_session->AddPendingSCMEvent(&first, BreakEvent(m_author, m_comment, version, firstText).release());
        m_session->AddPendingSCMEvent(&second, BreakEvent(m_author, m_comment, version, secondText).release());
        return addresult::kAdded;
    }
    if (!m_snapshot.WriteRepositories())
        return addresult::kCommitFailed;
    for (unsigned int i = 1; i <= history.GetCount(); ++i)
        m_cache.m_database.WriteSCMEventInfo(historyTaker, *history.FetchSCMEventAt(i));
    m_cache.m_database.WriteSCMEventInfo(first, *BreakEvent(m_author, m_comment, version, firstText));
    m_cache.m_database.WriteSCMEventInfo(second, *BreakEvent(m_author, m_comment, version, secondText));
    m_cache.UpdateCacheTimeStamp(m_branchID);
    return addresult::kAdded;
}

int CShareBreak::BreakShare(CRepositoryFile& share, CKRString* archiveBaseName, bool* stillBase)
{
    CRepositoryFile* base = m_cache.FindSharedFileBaseObjInCache(share);
    if (base == nullptr || base->m_pParent == nullptr || share.m_pParent == nullptr)
        return addresult::kCommitFailed;
    if (IsCheckedOut(*base) && archiveBaseName == nullptr)
        return kBreakCheckedOut;
    if (archiveBaseName != nullptr)
        *archiveBaseName = share.m_pParent->m_archiveBaseName;
    if (stillBase != nullptr)
        *stillBase = false;
    const CKRString basePath = FirstSharedPath(share);
    const CKRString sharePath = FilePath(share);
    m_snapshot.Take(&share);
    m_snapshot.Take(base);
    return RunUndoingOnException(
        [&]() -> int {
            TakeOverFromBase(share, *base, false);
            RemoveSharePath(m_cache, *base, share, sharePath, m_branchID);
            return Finish(*base, sharePath, share, basePath, base->m_currentVersion, share, *base);
        },
        [&]() { m_snapshot.Restore(); });
}

int CShareBreak::BreakBase(CRepositoryFile& base, CKRString* archiveBaseName, bool* stillBase)
{
    if (IsCheckedOut(base) && archiveBaseName == nullptr)
        return kBreakCheckedOut;
    const CKRStringList* list = base.GetSharedFileList();
    std::vector<CKRString> paths;
    for (unsigned int i = 1; list != nullptr && i <= list->GetCount(); ++i)
        paths.push_back(*list->GetStringAt(i));
    CRepositoryFile* first = paths.empty() ? nullptr : m_cache.FindRepositoryFile(paths.front(), m_branchID);
    if (first == nullptr || first->m_pParent == nullptr)
        return addresult::kCommitFailed;
    if (archiveBaseName != nullptr)
        *archiveBaseName = first->m_pParent->m_archiveBaseName;
    if (stillBase != nullptr)
        *stillBase = paths.size() > 1;
    const CKRString basePath = FilePath(base);
    const CKRString firstPath = paths.front();
    std::vector<CRepositoryFile*> others;
    m_snapshot.Take(&base);
    m_snapshot.Take(first);
    for (size_t i = 1; i < paths.size(); ++i)
        if (CRepositoryFile* other = m_cache.FindRepositoryFile(paths[i], m_branchID)) {
            m_snapshot.Take(other);
            others.push_back(other);
        }
    return RunUndoingOnException(
        [&]() -> int {
            TakeOverFromBase(*first, base, true);
            if (paths.size() > 1) {
                for (size_t i = 1; i < paths.size(); ++i)
                    first->AddToSharedFileList(paths[i]);
                for (CRepositoryFile* other : others) {
                    ClearSharedList(*other);
                    other->AddToSharedFileList(firstPath);
                }
                first->m_nFlags |= CRepositoryFile::kShareBase;
            }
            ClearSharedList(base);
            base.m_nFlags &= ~(CRepositoryFile::kShare | CRepositoryFile::kShareBase);
            return Finish(base, firstPath, *first, basePath, base.m_currentVersion, *first, base);
        },
        [&]() { m_snapshot.Restore(); });
}

int CRepositoryCache::BreakSharedFile(CRepositoryObj& repository, unsigned int branchID, const CKRString& name,
                                      const CKRString& author, const CKRString& comment, const CSCMOptions&,
                                      int& archiveCode, CRepositoryCacheCommitSession* session,
                                      CKRString* archiveBaseName, bool* stillBase)
{
    archiveCode = 0;
    CRepositoryFile* file = FileNamed(repository, name);
    if (file == nullptr || !IsShareOrBase(*file))
        return addresult::kAdded;
    CShareBreak run(*this, branchID, author, comment, session);
    if ((file->m_nFlags & CRepositoryFile::kShare) != 0)
        return run.BreakShare(*file, archiveBaseName, stillBase);
    return run.BreakBase(*file, archiveBaseName, stillBase);
}

int CRepositoryCache::BreakSharedFileOrRepository(const CKRString& path, unsigned int branchID,
                                                  const CKRStringList& names, const CKRString& author,
                                                  const CKRString& comment, const CSCMOptions& options, bool recursive,
                                                  int& archiveCode, const CSCMNewSecurity& security,
                                                  CRepositoryCacheCommitSession* session, CSCMTriggerList**,
                                                  CSCMUserSession*)
{
    archiveCode = 0;
    const CCacheOperationFrame frame(*this, BreakSharedFileOrRepository_cszErrorText,
                                     "CRepositoryCache::BreakSharedFileOrRepository", kBreakRules);
    return frame.Run([&]() -> int {
        const CCacheOperationSession operation(*this, author, session);
        CRepositoryCacheLock& lock = operation.Lock();
        // Without a caller's session the object files and histories it
        // writes go in one write.
        CRepositoryObjWriteScope writes(lock);
        const int status = lock.GetBranchWriteLock(branchID)
                               ? BreakSharedFileOrRepositoryPrivate(path, branchID, names, author, comment, options,
                                                                    recursive, archiveCode, security, session)
                               : frame.LockRefused(lock);
        return writes.Finish() || status != addresult::kAdded ? status : addresult::kCommitFailed;
    });
}

int CRepositoryCache::BreakSharedFileOrRepositoryPrivate(const CKRString& pathIn, unsigned int branchID,
                                                         const CKRStringList& names, const CKRString& author,
                                                         const CKRString& comment, const CSCMOptions& options,
                                                         bool recursive, int& archiveCode,
                                                         const CSCMNewSecurity& security,
                                                         CRepositoryCacheCommitSession* session)
{
    const CCacheOperationFrame frame(*this, BreakSharedFileOrRepository_cszErrorText,
                                     "CRepositoryCache::BreakSharedFileOrRepository", kBreakRules);
    if (const int refusal = frame.CheckBranch(branchID))
        return refusal;
    const CKRString path = WithoutTrailingSeparators(pathIn);
    if (!security.CanUserDo(path, branchID, kCommandBreakShares))
        return kBreakNoRight;
    if (names.GetCount() > 0) {
        for (unsigned int i = 1; i <= names.GetCount(); ++i) {
            CRepositoryObj* repository = FindRepositoryObj(path, branchID);
            if (repository == nullptr)
                return addresult::kNotFound;
            if (const int result = BreakSharedFile(*repository, branchID, *names.GetStringAt(i), author, comment,
                                                   options, archiveCode, session, nullptr, nullptr))
                return result;
        }
        return addresult::kAdded;
    }
    CRepositoryObj* repository = FindRepositoryObj(path, branchID);
    if (repository == nullptr || repository->m_bMarkedForDeletion != 0)
        return addresult::kAdded;
    std::vector<CKRString> files;
    for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->m_bMarkedForDeletion == 0 && IsShareOrBase(*file))
            files.push_back(file->m_name);
    }
    for (const CKRString& name : files) {
        // An earlier break may have changed this file already (a share of
        // a base broken before it).
        if (const int result =
                BreakSharedFile(*repository, branchID, name, author, comment, options, archiveCode, session, nullptr,
                                nullptr))
            return result;
    }
    if (!recursive)
        return addresult::kAdded;
    std::vector<CKRString> subRepositories;
    for (unsigned int i = 1; i <= repository->m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i))
            subRepositories.push_back(FullPath(*sub));
    int result = addresult::kAdded;
    for (const CKRString& subPath : subRepositories) {
        const int sub = BreakSharedFileOrRepositoryPrivate(subPath, branchID, CKRStringList(), author, comment,
                                                           options, recursive, archiveCode, security, session);
        if (sub == addresult::kAdded)
            continue;
        result = sub;
        if (sub != kBreakNoRight)
            return sub;
    }
    return result;
}

// One name of BreakSharedFileInAllBranches.
class CBreakInAllBranches
{
public:
    CBreakInAllBranches(CRepositoryCache& cache, CRepositoryCacheLock& lock, CRepositoryObjWriteScope& writes,
                        const CCacheOperationFrame& frame, const CKRString& author, const CKRString& comment,
                        const CSCMOptions& options, CKRString& errorText)
        : m_cache(cache), m_lock(lock), m_writes(writes), m_frame(frame), m_author(author), m_comment(comment),
          m_options(options), m_errorText(errorText)
    {
    }
    // The branches loaded for the break leave the cache again.
    ~CBreakInAllBranches();
    CBreakInAllBranches(const CBreakInAllBranches&) = delete;
    CBreakInAllBranches& operator=(const CBreakInAllBranches&) = delete;

    int Run(const CKRString& path, uint32_t branchID, const CKRString& name);

private:
    // The records of one branch; 0, 12, or a lock refusal (which ends the
    // operation).
    int BreakInBranch(const CSCMBranch& branch, bool& lockRefused);
    // The records of every branch; 0, the first branch failure, or a lock
    // refusal.
    int BreakInEveryBranch();
    int BreakArchiveLink(CSCMArchiveObjMgr& manager);
    void SetArchiveError(const char* format, int code);

    CRepositoryCache& m_cache;
    CRepositoryCacheLock& m_lock;
    CRepositoryObjWriteScope& m_writes;
    const CCacheOperationFrame& m_frame;
    const CKRString& m_author;
    const CKRString& m_comment;
    const CSCMOptions& m_options;
    CKRString& m_errorText;
    CKRString m_archiveName;       // the file's archive name
    CKRString m_archiveBaseName;   // its repository's archive directory name
    CKRString m_archiveDirectory;  // "/" + that + "/data"
    CKRString m_returnedBase;      // the first archive base name a branch gave
    bool m_returnedStillBase = false;
    std::vector<uint32_t> m_loaded;  // branches loaded into the cache for the break
};

CBreakInAllBranches::~CBreakInAllBranches()
{
    // A noted record that leaves the cache is written first, so the write
    // is made (or has failed) before the trees go.
    m_writes.Flush();
    for (const uint32_t id : m_loaded)
        m_cache.UncacheDynamicallyCachedBranch(id);
}

void CBreakInAllBranches::SetArchiveError(const char* format, int code)
{
    m_errorText.SafeFormat(format, code);
}

int CBreakInAllBranches::BreakInBranch(const CSCMBranch& branch, bool& lockRefused)
{
    const uint32_t id = branch.m_nDBRecordID;
    if ((branch.m_nFlags & kSCMBranchFlagLoadedInCache) == 0 &&
        std::find(m_loaded.begin(), m_loaded.end(), id) == m_loaded.end()) {
        m_cache.GetDynamicallyCachedBranchRootRepo(id, true);
        m_loaded.push_back(id);
    }
    int status = cachestatus::kOK;
    CRepositoryObj* repository = m_cache.FindRepositoryObjByArchiveBaseName(m_archiveBaseName, id);
    CRepositoryFile* file =
        repository != nullptr ? repository->m_files.FindRepositoryFileByArchiveName(m_archiveName, nullptr) : nullptr;
    if (file != nullptr && IsShareOrBase(*file)) {
        if (!m_lock.GetBranchWriteLock(id)) {
            lockRefused = true;
            status = m_frame.LockRefused(m_lock);
        } else {
            CKRString returned;
            bool stillBase = false;
            int archiveCode = 0;
            const int result = m_cache.BreakSharedFile(*repository, id, file->m_name, m_author, m_comment, m_options,
                                                       archiveCode, nullptr, &returned, &stillBase);
            if (result != addresult::kAdded)
                status = cachestatus::kDatabaseError;
            else if (m_returnedBase.IsEmpty() && !returned.IsEmpty()) {
                m_returnedBase = returned;
                m_returnedStillBase = stillBase;
            }
        }
    }
    return status;
}

int CBreakInAllBranches::BreakInEveryBranch()
{
    int status = cachestatus::kOK;
    for (unsigned int i = 1; i <= m_cache.m_branchList.GetCount(); ++i) {
        const CSCMBranch* each = m_cache.m_branchList.FetchSCMBranchAt(i);
        if (each == nullptr || (each->m_nFlags & kSCMBranchFlagDestroyed) != 0)
            continue;
        bool lockRefused = false;
        const int result = BreakInBranch(*each, lockRefused);
        if (lockRefused)
            return result;
        if (status == cachestatus::kOK)
            status = result;
    }
    return status;
}

int CBreakInAllBranches::BreakArchiveLink(CSCMArchiveObjMgr& manager)
{
    if (m_returnedBase.IsEmpty()) {
        if (manager.isArchiveFileALink(m_archiveDirectory, m_archiveName)) {
            if (const int code = manager.breakArchiveLink(m_archiveDirectory, m_archiveName, false)) {
                SetArchiveError("breakArchiveLink error: %d", code);
                return cachestatus::kGeneralError;
            }
        } else if (const int code = manager.breakArchiveLinked(m_archiveDirectory, m_archiveName)) {
            SetArchiveError("breakArchiveLinked error: %d", code);
            return cachestatus::kGeneralError;
        }
        return cachestatus::kOK;
    }
    CKRString directory("/");
    directory += m_returnedBase;
    directory += "/data";
    int code = manager.breakArchiveLink(directory, m_archiveName, m_returnedStillBase);
    if (m_returnedBase.Compare(m_archiveBaseName) != 0 && manager.isArchiveFileALink(m_archiveDirectory, m_archiveName))
        code = manager.breakArchiveLink(m_archiveDirectory, m_archiveName, false);
    if (code != 0) {
        SetArchiveError("breakArchiveLink error: %d", code);
        return cachestatus::kGeneralError;
    }
    return cachestatus::kOK;
}

int CBreakInAllBranches::Run(const CKRString& path, uint32_t branchID, const CKRString& name)
{
    CKRString filePath = WithoutTrailingSeparators(path);
    filePath += '/';
    filePath += name;
    const CRepositoryFile* file = m_cache.FindRepositoryFile(filePath, branchID);
    const CSCMBranch* branch = static_cast<const CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(branchID));
    if (file == nullptr || branch == nullptr || file->m_pParent == nullptr)
        return cachestatus::kNotFound;
    m_archiveName = file->GetArchiveName();
    m_archiveBaseName = file->m_pParent->m_archiveBaseName;
    if (m_archiveName.IsEmpty() || m_archiveBaseName.IsEmpty())
        return cachestatus::kNotFound;
    file->m_pParent->BuildArchivePathString(m_archiveDirectory);

    CSCMArchiveObjMgr manager(m_cache.m_databaseDirectory, m_cache.m_applicationDirectory,
                              m_options.m_bCompressArchiveFiles != 0, false);
    if (!manager.isArchiveFileALink(m_archiveDirectory, m_archiveName) &&
        !manager.isArchiveFileLinked(m_archiveDirectory, m_archiveName)) {
        m_errorText += "No internal link found for: ";
        m_errorText += name;
        return cachestatus::kNotFound;
    }
    if (const int status = BreakInEveryBranch())
        return status;
    // The records of every branch are on disk before the archive loses the
    // link they relied on.
    if (!m_writes.Flush())
        return cachestatus::kDatabaseError;
    return BreakArchiveLink(manager);
}

uint8_t CRepositoryCache::BreakSharedFileInAllBranches(const CKRString& path, unsigned int branchID,
                                                       const CKRStringList& names, const CKRString& author,
                                                       const CKRString& comment, const CSCMOptions& options,
                                                       CKRString& errorText, const CSCMNewSecurity&,
                                                       CSCMTriggerList**, CSCMUserSession*)
{
    const CCacheOperationFrame frame(*this, BreakSharedFileOrRepository_cszErrorText,
                                     "CRepositoryCache::BreakSharedFileInAllBranches");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The object files and histories of each name's break go in one
        // write.
        CRepositoryObjWriteScope writes(lock);
        if (!lock.GetCacheWriteLock())
            return FinishWrites(writes, frame.LockRefused(lock));
        lock.ConvertWriteLockToReadLock(false);
        int status = cachestatus::kOK;
        for (unsigned int i = 1; i <= names.GetCount() && status == cachestatus::kOK; ++i) {
            CBreakInAllBranches run(*this, lock, writes, frame, author, comment, options, errorText);
            status = run.Run(path, branchID, *names.GetStringAt(i));
        }
        return FinishWrites(writes, status);
    }));
}

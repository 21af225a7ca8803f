// Bringing back removed files and repositories. A file comes back with a
// new version that repeats its last real version (the one its current
// version names, or the last with content when that is a removal marker,
// which has none), so its contents are those it had before the removal; a
// share base brought back gives its links its details again.
#include "RepositoryCache.h"

#include "RepositoryCacheCommitSession.h"
#include "RepositoryCacheFileVersions.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheLock.h"
#include "RepositoryCacheShareRecords.h"

#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMVersionInfo.h"

#include <memory>
#include <vector>

using sharerecords::NewEvent;

namespace
{
inline constexpr char UndeleteFileOrSubRepositoryInRepository_cszErrorText[] =
    "Unable to undelete file or directory from repository because ";
// These leave the operation as a uint8_t, so a new value has to stay below 256.
constexpr int kStatusRepositoryNotRemoved = 65;
constexpr int kStatusFileNotRemoved = 66;
constexpr int kStatusCorruptVersions = 189;

// Clears file's removed flag and appends a version repeating the one that
// holds its content (its current one, or the last with content before a
// removal entry), dated date; the new local version, or empty (nothing
// changed) when there is no such version record.
CKRString BringBackFile(CRepositoryFile& file, const CVKDateTime& date)
{
    // Null means that no version has content to repeat. The file is then left exactly as it was.
    const CSCMVersionInfo* last = fileversions::ContentVersion(file);
    if (last == nullptr)
        return CKRString();
    // For local versions 1 and 2 and a removal marker 3, the new entry is 4 and repeats the
    // internal version, CRC and state of 2. No new content is stored.
    CKRString next;
    file.m_versions.GetNextLocalVersionValue(next);
    // Copied out before the append, because last points into the list that is about to grow.
    const CKRString internal = last->m_internalVersion;
    const unsigned int crc = last->m_nContentCRC;
    const unsigned int state = last->m_nStateID;
    // An inherited version is repeated as an inherited one together with its source branch, so the
    // new entry keeps naming the branch its content comes from.
    const bool added =
        last->HasFlags(CSCMVersionInfo::kInherited)
            ? file.m_versions.AddInheritedSimpleVersionInfo(next, internal, crc, date, last->m_nSourceBranch, state)
            : file.m_versions.AddNonInheritedSimpleVersionInfo(next, internal, crc, date, state);
    if (!added)
        return CKRString();
    // Current version and flag change only after the append has worked, so a failed append leaves
    // the file removed and its current version as before.
    file.m_currentVersion = next;
    file.m_bMarkedForDeletion = 0;
    return next;
}

// A share base brought back: its links in branchID take its details again
// and are queued for writing.
void UpdateShares(CRepositoryCache& cache, CRepositoryFile& base, uint32_t branchID,
                  CRepositoryCacheCommitSession& session)
{
    // A file that is no share base has no links to update, so callers may pass any file they
    // brought back.
    if ((base.m_nFlags & CRepositoryFile::kShareBase) == 0)
        return;
    sharerecords::ForEachShare(cache, base, branchID, [&](CRepositoryFile& share) {
        share.UpdateSharedDataFromBaseFile(base);
        session.AddPendingDBWrite(&share);
    });
}
}  // namespace

uint8_t CRepositoryCache::UndeleteFileOrSubRepositoryInRepository(const CKRString& path, unsigned int branchID,
                                                                  const CKRString& user, const CKRString& comment,
                                                                  CSCMUserSession* userSession, bool recursive, bool,
                                                                  CSCMTriggerList*)
{
    const CCacheOperationFrame frame(*this, UndeleteFileOrSubRepositoryInRepository_cszErrorText,
                                     "CRepositoryCache::UndeleteFileOrSubRepositoryInRepository");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        const CCacheOperationSession operation(*this, user, nullptr);
        CRepositoryCacheLock& lock = operation.Lock();
        // The lookups and checks run under the intention lock, and the write lock is asked for
        // only when something will change. A refusal thus never needs the write lock.
        if (!lock.GetBranchIntentionToWriteLock(branchID))
            return frame.LockRefused(lock);
        const CSCMBranch* branch = FindSCMBranchByID(branchID);
        if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagFrozen) != 0)
            return cachestatus::kFrozenBranch;
        CRepositoryFile* file = FindRepositoryFile(path, branchID);
        // An item below a removed repository counts as not found, since it would come back under a
        // parent that is still gone. The parent has to be undeleted first.
        if (file != nullptr && (file->m_pParent == nullptr || file->m_pParent->m_bMarkedForDeletion != 0))
            file = nullptr;
        CRepositoryObj* repository = nullptr;
        if (file == nullptr) {
            repository = FindRepositoryObj(path, branchID);
            // A repository without a parent passes this test, as nothing above it can be removed.
            if (repository != nullptr && repository->m_pParent != nullptr &&
                repository->m_pParent->m_bMarkedForDeletion != 0)
                repository = nullptr;
        }
        // Undeleting something that is not removed is refused with a status of its own, so no
        // needless event or version is written.
        if (repository != nullptr && repository->m_bMarkedForDeletion == 0)
            return kStatusRepositoryNotRemoved;
        if (file != nullptr && file->m_bMarkedForDeletion == 0)
            return kStatusFileNotRemoved;
        if (file == nullptr && repository == nullptr)
            return cachestatus::kNotFound;
        if (!lock.GetBranchWriteLock(branchID))
            return frame.LockRefused(lock);

        CRepositoryCacheCommitSession& session = operation.Get();
        CVKDateTime now;
        now.SetWithCurrentDateTime();
        // The first lambda changes the cached objects and queues their writes and events. If it
        // throws, the second one drops what the session has queued.
        const int changed = RunUndoingOnException(
            [&]() -> int {
                if (repository != nullptr) {
                    repository->m_bMarkedForDeletion = 0;
                    // The comment of the undelete replaces the one the repository had.
                    repository->m_comment = EventComment(comment);
                    session.AddPendingDBWrite(repository);
                    // release() gives the event to the session. The empty version text marks it as
                    // the event of a repository; a file's event carries its new version.
                    session.AddPendingSCMEvent(repository, NewEvent<CSCMEventUndeleted>(user, comment, now, CKRString()).release());
                    // The descendants' events go into the session's own array, so they are written
                    // together with the event of this repository.
                    if (recursive)
                        UndeleteAllDescendants(repository, branchID, cacheitems::FullPath(*repository),
                                               *session.GetPendingSCMEventArray(), now, user, comment, userSession,
                                               &session);
                    return cachestatus::kOK;
                }
                // Taken before BringBackFile touches the file, so that the refusal below can put
                // the members back.
                CKRReqBuffer snapshot;
                file->WriteMembersToReqBuffer(snapshot);
                const CKRString version = BringBackFile(*file, now);
                if (version.IsEmpty()) {
                    frame.LogRefusal(CKRString("version info list is corrupt."));
                    // Writing left the buffer at its end, so it has to be rewound before the
                    // members can be read back.
                    RewindSnapshot(snapshot);
                    file->ReadMembersFromReqBuffer(snapshot);
                    return kStatusCorruptVersions;
                }
                session.AddPendingDBWrite(file);
                // Runs after BringBackFile, because the links copy their details from the base and
                // would otherwise take over the removed state.
                UpdateShares(*this, *file, branchID, session);
                session.AddPendingSCMEvent(file, NewEvent<CSCMEventUndeleted>(user, comment, now, version).release());
                return cachestatus::kOK;
            },
            [&]() { session.AbortPendingChanges(); });
        // A refused change ends here, before the branch gets a new time stamp and before anything
        // is committed.
        if (changed != cachestatus::kOK)
            return changed;
        UpdateCacheTimeStamp(branchID);
        return operation.CommitIfOwn(userSession) ? cachestatus::kOK : cachestatus::kDatabaseError;
    }));
}

// Expects the caller to have unmarked and queued the repository itself, and deals only with what
// lies in it: first its files, then its sub-repositories by recursion. A file that cannot be
// brought back does not stop the rest; the status returned at the end says whether that happened
// anywhere below.
uint8_t CRepositoryCache::UndeleteAllDescendants(CRepositoryObj* repository, unsigned int branchID, CKRString path,
                                                 CRepositoryCachePendingSCMEventArray& events,
                                                 const CVKDateTime& date, const CKRString& user,
                                                 const CKRString& comment, CSCMUserSession* userSession,
                                                 CRepositoryCacheCommitSession* session)
{
    if (repository == nullptr)
        return cachestatus::kOK;
    uint8_t status = cachestatus::kOK;
    CVKDateTime now;
    // Each call takes its own time for the versions and events of its files, while the events of
    // sub-repositories carry the date passed in.
    now.SetWithCurrentDateTime();
    // Positions start at 1, so the unsigned counter ends at 0 without wrapping round, and an empty
    // list never enters the loop.
    for (unsigned int i = repository->m_files.GetCount(); i >= 1; --i) {
        CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        // A file still in place gets no new version. Every file marked as removed comes back, also
        // one that was removed on its own before the repository was.
        if (file == nullptr || file->m_bMarkedForDeletion == 0)
            continue;
        const CKRString version = BringBackFile(*file, now);
        if (version.IsEmpty()) {
            LogMessage(2, CKRString("CRepositoryCache::UndeleteAllDescendants "),
                       CKRString("VersionInfo list not found."), 0);
            // The failure is remembered and the loop goes on, so one file without a usable version
            // does not keep the others from coming back.
            status = cachestatus::kException;
            continue;
        }
        if (session == nullptr) {
            LogMessage(2, CKRString("CRepositoryCache::UndeleteAllDescendants "),
                       CKRString("CommitSession ptr was null."), 0);
            continue;
        }
        session->AddPendingDBWrite(file);
        UpdateShares(*this, *file, branchID, *session);
        session->AddPendingSCMEvent(file, NewEvent<CSCMEventUndeleted>(user, comment, now, version).release());
    }
    for (unsigned int i = repository->m_subRepositories.GetCount(); i >= 1; --i) {
        CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        // A sub-repository that is not removed is not entered, so removed items further down in it
        // stay removed.
        if (sub == nullptr || sub->m_bMarkedForDeletion == 0)
            continue;
        sub->m_bMarkedForDeletion = 0;
        if (session != nullptr)
            session->AddPendingDBWrite(sub);
        events.AddPendingSCMEvent(sub, NewEvent<CSCMEventUndeleted>(user, comment, date, CKRString()).release());
        // The path serves only to build the next level's path, for example "a/b" from "a" and "b";
        // no lookup here depends on it.
        CKRString subPath(path);
        subPath += '/';
        subPath += sub->m_name;
        // A failure further down marks the whole result, but the remaining sub-repositories are
        // still handled.
        if (UndeleteAllDescendants(sub, branchID, subPath, events, date, user, comment, userSession, session) !=
            cachestatus::kOK)
            status = cachestatus::kException;
    }
    return status;
}

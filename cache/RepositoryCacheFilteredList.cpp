// The time-sliced file list through a saved filter: each call lists from a
// resume path on and stops when its time budget is spent or 10,000 entries
// are listed, handing back the repository path the next call resumes at.
// The filter decides whether sub-repositories are walked; its rules select
// nothing here, so every file that is not removed is listed.
//
// Choices made here:
// - A file entry carries the path of its own repository (the path the walk
//   is resuming at is another repository's, and empty on a first call).
// - The flush step at a heartbeat hands nothing on and deletes nothing:
//   no streaming sink exists, and deleting gathered entries lost them.
#include "RepositoryCacheFilteredList.h"
#include "RepositoryCacheFileLists.h"
#include "RepositoryCacheFrame.h"

#include "KRClock.h"
#include "KRLogFront.h"
#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMFileList.h"
#include "SCMNamedFilter.h"
#include "SCMNewSecurity.h"

#include <functional>

using namespace filelists;

namespace
{
// Entries a slice lists before it stops at the next sub-repository.
constexpr unsigned int kSliceEntryLimit = 10000;

// Signed, so that differences of two times compare directly with the budgets, which are cast to
// long.
long Now()
{
    return static_cast<long>(KRClockNow());
}

// Runs step; an exception is logged under name (level 1) and passed on.
template <class Step>
auto LoggingExceptions(const char* name, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (...) {
        // Passing it on leaves the status to the frame of GetFilteredSCMFileList; this only adds
        // the name of the place.
        LogMessageForException(1, name, 0, nullptr, nullptr);
        throw;
    }
}
}  // namespace

// Prepares one slice and leaves the walk to FilterOnRepository. resumePath works both ways: it
// comes in as the place to go on from and goes out as the next one, or empty when the walk reached
// its end. A null filter means no recursion, so only the files of the repository at path are
// listed.
uint8_t CRepositoryCache::GetFilteredSCMFileList(CSCMUserSession* session, unsigned int branchID,
                                                 const CKRString& path, CKRString& resumePath,
                                                 unsigned long& fileCounter, CSCMNamedFilter* filter,
                                                 const CKRString& user, bool repositoryEntries, bool noFiles,
                                                 CSCMFileList& list, const CSCMNewSecurity& security, bool flush,
                                                 unsigned long timeBudget, unsigned long heartbeatInterval)
{
    const CCacheOperationFrame frame(*this, GetSCMFileList_cszErrorText, "CRepositoryCache::GetFilteredSCMFileList");
    // A step of its own name: an exception there gives 255.
    const auto step = [&](const char* name, const std::function<int()>& body) {
        // The nested frame turns an exception into a status at once, and a non-zero status ends
        // the whole operation. The outer frame has already checked that the cache is initialised.
        return CCacheOperationFrame(*this, GetSCMFileList_cszErrorText, name).RunUnchecked(body);
    };
    const int status = frame.Run([&]() -> int {
        // Held until this lambda returns, so the repository pointer found below is used for the
        // whole walk under the branch read lock.
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        const bool recursive = filter != nullptr && filter->m_bRecursive != 0;
        if (filter != nullptr) {
            if (const int failed = step("CRepositoryCache::GetFilteredSCMFileList-PreCalcilateData", [&]() {
                    filter->PreCalculateData(user);
                    return cachestatus::kOK;
                }))
                return failed;
        }
        const CKRString trimmed = TrimSeparators(path, false);
        // Trimmed at the end like path, since it is compared with repository paths built without a
        // closing separator.
        resumePath = TrimSeparators(resumePath, false);
        list.m_bCaseSensitive = m_bCaseSensitiveNames;
        const CRepositoryObj* repository = nullptr;
        CKRString canonical;
        if (const int failed = step("CRepositoryCache::GetFilteredSCMFileList-FindRepositoryObj", [&]() {
                repository = FindRepositoryObj(trimmed, branchID);
                if (repository == nullptr || repository->m_bMarkedForDeletion != 0)
                    return cachestatus::kNotFound;
                repository->BuildRepositoryPathString(canonical, false);
                return cachestatus::kOK;
            }))
            return failed;
        // Resuming at the start repository itself is no search: the walk begins there as on a
        // first call, its own entry included.
        bool resuming = !resumePath.IsEmpty() && resumePath.Compare(canonical, !m_bCaseSensitiveNames) != 0;
        if (repositoryEntries && !resuming) {
            if (const int failed = step("CRepositoryCache::GetFilteredSCMFileList-AddSCMFileListObjToList", [&]() {
                    CSCMFileListObj* top =
                        NewRepositoryEntry(*this, *repository, canonical, branchID, security, recursive);
                    // The list owns an entry only once it has accepted it.
                    if (!list.AddSCMFileListObjToList(top, false, false))
                        delete top;
                    return cachestatus::kOK;
                }))
                return failed;
        }
        long sliceStart = Now();
        long lastHeartbeat = sliceStart;
        try {
            list.AdjustAllocation(recursive ? 1000 : 100);
        } catch (int) {
            // The list grows as it goes instead.
        }
        StructFilterOnRepository settings;
        settings.branchID = branchID;
        settings.noFiles = noFiles;
        settings.recursive = recursive;
        settings.user = &user;
        settings.repositoryEntries = repositoryEntries;
        settings.security = &security;
        settings.flush = flush;
        settings.timeBudget = static_cast<uint32_t>(timeBudget);
        settings.heartbeatInterval = static_cast<uint32_t>(heartbeatInterval);
        bool stopped = false;
        const int walked = FilterOnRepository(filter, settings, session, *repository, resumePath, list, stopped,
                                              resuming, sliceStart, lastHeartbeat, fileCounter, 0);
        // The walk overwrites resumePath with each repository it enters, so after a complete walk
        // it must be cleared or the caller would ask for another slice.
        if (!stopped)
            resumePath = CKRString();
        return walked;
    });
    // A failed call hands back no partial list, whatever was gathered before the failure.
    if (status != cachestatus::kOK)
        list.EmptyListAndDeleteContents();
    return static_cast<uint8_t>(status);
}

// Walks depth first: the files of repository, then each sub-repository in turn. resuming, stopped,
// resumePath and sliceStart are shared by reference with all levels, so a change made deep down
// governs the levels above. Resuming at Main/b from Main with sub-repositories a, b and c, the
// files of Main and a are passed over, b clears resuming and is listed, and c follows as in a
// first walk.
uint8_t CRepositoryCache::FilterOnRepository(CSCMNamedFilter* filter, const StructFilterOnRepository& settings,
                                             CSCMUserSession* session, const CRepositoryObj& repository,
                                             CKRString& resumePath, CSCMFileList& list, bool& stopped,
                                             bool& resuming, long& sliceStart, long& lastHeartbeat,
                                             unsigned long& fileCounter, unsigned long unused)
{
    CKRString path;
    repository.BuildRepositoryPathString(path, false);
    const CKRString entryResumePath(resumePath);
    if (resuming) {
        resuming = resumePath.Compare(path, !m_bCaseSensitiveNames) != 0;
        // The clock restarts at each repository passed during the search, so the budget is spent
        // on listing and not on finding the place again.
        sliceStart = Now();
    }
    if (!resuming) {
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
            LoggingExceptions("CRepositoryCache::FilterOnRepository-Before-GetRepositoryFileAt", [&]() {
                if (settings.heartbeatInterval != 0 && Now() - lastHeartbeat >= long(settings.heartbeatInterval))
                    lastHeartbeat = Now();  // the flush step: nothing to hand the entries to
            });
            const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            if (file != nullptr && file->m_bMarkedForDeletion == 0 && !settings.noFiles) {
                LoggingExceptions("CRepositoryCache::FilterOnRepository", [&]() {
                    auto* entry = new CSCMFileListObj(file, path, *settings.user);
                    if (!list.AddSCMFileListObjToList(entry, false, false))
                        delete entry;
                });
            }
            // Counts the file records passed, including removed ones and those held back by
            // noFiles; records passed over while resuming are not counted.
            ++fileCounter;
        }
    }
    if (!settings.recursive)
        return cachestatus::kOK;
    // Each level of the recursion wraps its own loop, so an exception from deep down is logged
    // once for every level it leaves.
    return LoggingExceptions("CRepositoryCache::FilterOnRepository-RecursiveGetSubRepo", [&]() -> uint8_t {
        uint8_t status = cachestatus::kOK;
        // A stop or a failure in a deeper level ends the loop here too, which unwinds the whole
        // walk.
        for (unsigned int i = 1; !stopped && status == cachestatus::kOK && i <= repository.m_subRepositories.GetCount();
             ++i) {
            const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
            if (sub == nullptr || sub->m_bMarkedForDeletion != 0)
                continue;
            const CKRString subPath = JoinPath(path, sub->m_name);
            if (settings.timeBudget == 0) {
                // Without a time budget there are no slices: a list over the cache's limit fails
                // the call with 202, and the caller then empties it.
                if (list.GetCount() > m_nListEntryLimit) {
                    stopped = true;
                    return uint8_t(202);
                }
            } else if (Now() - sliceStart < long(settings.timeBudget)) {
                // Checked only between sub-repositories, so a single large one can take the list
                // well past the limit. With 10,000 entries the walk goes on; with 10,001 it stops
                // before subPath, which the next slice starts with.
                if (list.GetCount() > kSliceEntryLimit) {
                    resumePath = subPath;
                    stopped = true;
                    break;
                }
            } else {
                stopped = true;
                // While the place is still being searched for, the old resume path is kept;
                // subPath lies before it and would repeat entries already handed out.
                if (!resuming)
                    resumePath = subPath;
                break;
            }
            // Without the right to see it, the repository is left out together with everything
            // below it.
            if (!settings.security->CanUserDo(subPath, settings.branchID, kViewRepositoryList))
                continue;
            // While resuming, only the repository resumed at gets an entry: the slice before
            // stopped ahead of adding it, while those passed on the way were listed earlier.
            if (settings.repositoryEntries &&
                !(resuming && subPath.Compare(entryResumePath, !m_bCaseSensitiveNames) != 0)) {
                auto* entry = new CSCMFileListObj(sub, subPath);
                entry->m_nFlags |= CSCMFileListObj::kRecursiveListing;
                if (!list.AddSCMFileListObjToList(entry, false, false))
                    delete entry;
            }
            // Keeps the position up to date for a later stop, but must not touch the target while
            // the search is still comparing against it.
            if (!resuming)
                resumePath = subPath;
            status = FilterOnRepository(filter, settings, session, *sub, resumePath, list, stopped, resuming,
                                        sliceStart, lastHeartbeat, fileCounter, unused);
        }
        return status;
    });
}

// The read-only client queries of the repository cache: copies of a
// repository, of a repository stub with the removal comments of its
// removed entries, of a file with its history, and the path of a file or
// repository in another branch. Each holds the branch read lock of one
// branch for its whole run and answers with a command status.
#include "RepositoryCache.h"

#include "RepositoryCacheLock.h"

#include "KRDropdownData.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusNotFound = 6;
// Also the answer when the lock is refused with kWriteLeftForNextLoad, so clients see both cases
// as a cache that is not ready.
constexpr uint8_t kStatusNotInitialised = 12;
constexpr uint8_t kStatusServerBusy = 106;
constexpr uint8_t kStatusLockedForBackup = 234;
constexpr uint8_t kStatusException = 255;

// Accepts null, so list entries can be passed in unchecked. Remove events with an empty version
// are left out.
bool IsRemoveWithVersion(const CSCMEvent* event)
{
    return event != nullptr && event->m_nEventType == SCMEventDeleted && !event->m_version.IsEmpty();
}
}  // namespace

// Common frame of the client queries: checks that the cache is ready, takes the branch read lock,
// runs the query and turns each outcome into a status. No exception reaches the caller.
uint8_t CRepositoryCache::RunClientQuery(uint32_t branchID, const char* prefix, bool logBusy, const char* operation,
                                         const std::function<uint8_t()>& query)
{
    try {
        if (!m_bInitialized) {
            LogMessage(2, CKRString(prefix), CKRString("CRepositoryCache is not initialized."), 0);
            return kStatusNotInitialised;
        }
        // The lock object lives until query has returned. Pointers found in the cache hold only
        // that long, so a query has to copy its results into the caller's objects and return
        // nothing but a status.
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID)) {
            if (logBusy)
                LogMessage(2, CKRString(prefix),
                           CKRString("Server busy. Unable to obtain a repository cache read lock."), 0);
            // The reason for the refusal picks the status: a backup and a pending write have their
            // own, and anything else counts as busy.
            switch (lock.GetFailureReason()) {
            case CRepositoryCacheLock::kLockedForBackup:
                return kStatusLockedForBackup;
            case CRepositoryCacheLock::kWriteLeftForNextLoad:
                return kStatusNotInitialised;
            default:
                return kStatusServerBusy;
            }
        }
        return query();
    } catch (...) {
        // An exception may strike after a query has begun to fill its output, so with this status
        // the output objects may be partly written.
        LogMessageForException(1, operation, 0, nullptr, nullptr);
        return kStatusException;
    }
}

uint8_t CRepositoryCache::GetRepositoryObj(const CKRString& path, uint32_t branchID, CRepositoryObj& out)
{
    // The lambda captures by reference, which holds because RunClientQuery calls it before this
    // method returns.
    const auto query = [&]() -> uint8_t {
        const CRepositoryObj* repository = FindRepositoryObj(path, branchID);
        if (repository == nullptr)
            return kStatusNotFound;
        out.CopyFrom(*repository);
        return kStatusDone;
    };
    return RunClientQuery(branchID, "Unable to get obj from repository because ", false,
                          "CRepositoryCache::GetRepositoryObj", query);
}

uint8_t CRepositoryCache::GetRepositoryObjStub(const CKRString& path, uint32_t branchID, bool withEvents,
                                               CRepositoryObjStub& out, CKRDropdownData* removedFiles,
                                               CKRDropdownData* removedSubRepositories, CKRString* outPath)
{
    const auto query = [&]() -> uint8_t {
        const CRepositoryObj* repository = FindRepositoryObj(path, branchID);
        if (repository == nullptr)
            return kStatusNotFound;
        out.CopyFrom(*repository);
        // Reads the events only if the copy did not bring a list along. The result of the read is
        // not checked, so the stub may end up with an empty list.
        if (withEvents && out.GetEventList() == nullptr) {
            auto events = std::make_unique<CSCMEventList>();
            m_database.ReadSCMEventListForRepo(*repository, *events, 0);
            out.SetEventList(events.release());
        }
        // The two counts differ only when the repository has removed files; if they agree, the
        // database is not read.
        if (removedFiles != nullptr &&
            repository->GetNonDeletedRepositoryFileCount(false) != repository->m_files.GetCount())
            AddRemovedFileComments(*repository, out, *removedFiles);
        if (removedSubRepositories != nullptr)
            AddRemovedSubRepositoryComments(*repository, out, *removedSubRepositories);
        if (outPath != nullptr) {
            outPath->Empty();
            repository->GetRepositoryPath(*outPath);
        }
        return kStatusDone;
    };
    return RunClientQuery(branchID, "Unable to get obj stub from repository because ", false,
                          "CRepositoryCache::GetRepositoryObjStub", query);
}

// For each removed file of the stub, the comment of the newest remove
// event recorded under its archive name.
void CRepositoryCache::AddRemovedFileComments(const CRepositoryObj& repository, const CRepositoryObjStub& stub,
                                              CKRDropdownData& removed)
{
    // The two lists run in parallel: the name at position i is the archive name for the event at
    // position i.
    CSCMEventList events;
    CKRStringList names;
    m_database.ReadAllDeletedEventsForAllFilesInRepo(repository, events, names);
    // The remove events of each name, oldest first, so that every removed
    // file is matched without a scan over all events.
    std::unordered_map<std::string, std::vector<const CSCMEvent*>> byName;
    // Stops at the shorter list, so no event is paired with a missing name.
    for (unsigned int i = 1; i <= events.GetCount() && i <= names.GetCount(); ++i) {
        const CSCMEvent* event = events.FetchSCMEventAt(i);
        // The map keeps pointers into events, which is declared before it and therefore outlives
        // it.
        if (IsRemoveWithVersion(event))
            byName[names.GetStringAt(i)->GetSafeStringPtr()].push_back(event);
    }
    for (unsigned int i = 1; i <= stub.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = stub.m_files.FetchRepositoryFileAt(i);
        if (file == nullptr || file->m_bMarkedForDeletion == 0)
            continue;
        const auto found = byName.find(file->GetArchiveName().GetSafeStringPtr());
        // The last element is the newest event, and a vector in the map is never empty because it
        // is created by its first push_back. The comment is filed under i, the file's position in
        // the stub, by which the client can match it.
        if (found != byName.end())
            removed.AddEntry(i, found->second.back()->m_comment);
    }
}

void CRepositoryCache::AddRemovedSubRepositoryComments(const CRepositoryObj& repository,
                                                       const CRepositoryObjStub& stub, CKRDropdownData& removed)
{
    // Entries are paired by position, which works because the stub was copied from this repository
    // under the same lock. The smaller count keeps both fetches in range.
    const unsigned int count = std::min(repository.m_subRepositories.GetCount(), stub.m_subRepositories.GetCount());
    for (unsigned int i = 1; i <= count; ++i) {
        const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        const CRepositoryObj* entry = stub.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr || entry == nullptr || entry->m_bMarkedForDeletion == 0)
            continue;
        CSCMEventList events;
        m_database.ReadAllDeletedEventsForRepo(*sub, events);
        // Goes backwards and stops at the first remove event, so each sub-repository gets one
        // comment at most, that of the last such event. Unlike for files, an event without a
        // version counts too.
        for (unsigned int j = events.GetCount(); j >= 1; --j) {
            const CSCMEvent* event = events.FetchSCMEventAt(j);
            if (event != nullptr && event->m_nEventType == SCMEventDeleted) {
                removed.AddEntry(i, event->m_comment);
                break;
            }
        }
    }
}

uint8_t CRepositoryCache::GetRepositoryFile(const CKRString& path, uint32_t branchID, bool withEvents,
                                            CRepositoryFile* out)
{
    const auto query = [&]() -> uint8_t {
        CRepositoryFile* file = FindRepositoryFile(path, branchID);
        if (file == nullptr)
            return kStatusNotFound;
        // Without an output object this is a mere test for existence, and a file marked as removed
        // counts as not found. With one, such a file is delivered, mark included.
        if (out == nullptr)
            return file->m_bMarkedForDeletion != 0 ? kStatusNotFound : kStatusDone;
        out->CopyFrom(*file);
        CRepositoryFile* base = nullptr;
        const CKRStringList* shared = file->GetSharedFileList();
        // A share gets its versions and history from its base, the first path in its list, looked
        // up in the same branch. The base's own base is not followed here.
        if ((file->m_nFlags & CRepositoryFile::kShare) != 0 && shared != nullptr && shared->GetCount() > 0)
            base = FindRepositoryFile(*shared->GetStringAt(1), branchID);
        if (base != nullptr) {
            if (const CKRStringList* baseShared = base->GetSharedFileList())
                for (unsigned int i = 1; i <= baseShared->GetCount(); ++i)
                    out->AddToSharedFileList(*baseShared->GetStringAt(i));
            for (unsigned int i = 1; i <= base->m_versions.GetCount(); ++i)
                if (const CSCMVersionInfo* version = base->m_versions.FetchSCMVersionInfoAt(i)) {
                    // The clone is released only when the list has accepted it; if not, the
                    // unique_ptr deletes it.
                    std::unique_ptr<CSCMVersionInfo> copy(version->Clone());
                    if (out->m_versions.AddSCMVersionInfoToList(copy.get()))
                        copy.release();
                }
        }
        // For a share the events come from the base, which is where the history is kept.
        if (withEvents && out->GetEventList() == nullptr)
            out->SetEventList(GetFileEventList(base != nullptr ? base : file, true, true));
        return kStatusDone;
    };
    return RunClientQuery(branchID, "Unable to get file info from repository because ", true,
                          "CRepositoryCache::GetRepositoryFile", query);
}

uint8_t CRepositoryCache::GetRenamedRepositoryPath(const CKRString& path, uint32_t fromBranchID, uint32_t toBranchID,
                                                   CKRString& outPath)
{
    const auto query = [&]() -> uint8_t {
        // The path is tried as a file first. Once a file is found the answer depends on it alone,
        // and the path is not tried as a repository any more.
        if (const CRepositoryFile* file = FindRepositoryFile(path, fromBranchID)) {
            if (file->m_pParent == nullptr)
                return kStatusNotFound;
            // Archive names link the two branches, not the visible ones. If "src/a.c" is listed in
            // the other branch as "src/b.c" under the same archive names, the answer is "src/b.c".
            const CRepositoryFile* target =
                FindRepositoryFileByArchiveName(file->m_pParent->m_archiveBaseName, file->GetArchiveName(), toBranchID);
            if (target == nullptr || !target->BuildFullRepositoryPathAndNameString(outPath, false))
                return kStatusNotFound;
            return kStatusDone;
        }
        // The same for a repository, for which the archive base name alone is the key.
        if (const CRepositoryObj* repository = FindRepositoryObj(path, fromBranchID)) {
            const CRepositoryObj* target =
                FindRepositoryObjByArchiveBaseName(repository->m_archiveBaseName, toBranchID);
            if (target == nullptr)
                return kStatusNotFound;
            target->BuildRepositoryPathString(outPath, false);
            return kStatusDone;
        }
        return kStatusNotFound;
    };
    return RunClientQuery(toBranchID, "Unable to get renamed file info from repository because ", true,
                          "CRepositoryCache::GetRenamedRepositoryPath", query);
}

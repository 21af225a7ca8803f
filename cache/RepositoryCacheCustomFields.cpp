// The custom-field operations of the repository cache: the two definition
// tables, the workflow id in force for a repository, and the custom field
// values of one file or (in bulk) of every file of a repository tree.
//
// Choices made here:
// - A file whose new value list would be empty is left without a list.
// - After a pause the bulk pass takes the branch intention-to-write lock
//   again before it looks its repository up, so the lookup never runs
//   without a lock.
// - With skip removed, the bulk pass passes over a removed sub-repository
//   wherever it meets it (also before any live file) and goes on with the
//   next; only a removed repository named by the call itself is refused.
#include "RepositoryCacheCustomFields.h"

#include "RepositoryCacheFileChanges.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryObjWriteScope.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMBulkCustomFieldValue.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMState.h"
#include "SCMWorkflow.h"

#include <memory>
#include <mutex>

namespace
{
inline constexpr char SaveCustomFields_cszErrorText[] = "Unable to save custom field list because ";
inline constexpr char SaveStatesAndWorkflows_cszErrorText[] = "Unable to save state and workflow lists because ";
inline constexpr char GetRepositoryWorkflowID_cszErrorText[] = "Unable to get repository workflow ID because ";
// Shared by the single-file update and the bulk pass, so their log entries begin alike.
inline constexpr char UpdateFileCustomFieldValues_cszErrorText[] = "Unable to update file custom field values because ";
// The span of work between two pauses, not the length of a pause: Pause sets the next one to the
// current time plus 5 seconds.
constexpr int kBulkPauseSeconds = 5;

std::mutex g_pauseHookMutex;
std::function<void()> g_pauseHook;  // run at each pause of the bulk pass

// Copies the hook under the mutex and calls it after the mutex is released. A hook that calls
// SetBulkCustomFieldPauseHook itself would otherwise block on the non-recursive mutex.
void RunPauseHook()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(g_pauseHookMutex);
        hook = g_pauseHook;
    }
    // Calling an empty std::function would throw.
    if (hook)
        hook();
}

// Treats a missing list and an empty one alike, which lets the caller recognise "no values before
// and none after".
bool HasAnyValue(const CSCMCustomFieldValueList* list)
{
    return list != nullptr && list->GetCount() > 0;
}

// Replaces the file's values by clones of values (none when values is null
// or empty).
void ReplaceValues(CRepositoryFile& file, const CSCMCustomFieldValueList* values)
{
    // The old values go first, so the result is a replacement and not a merge. Pointers to the
    // file's earlier values must not be used after this.
    file.DeleteCustomFieldValues();
    if (values == nullptr)
        return;
    // The file gets clones, so the list passed in remains with its owner.
    for (unsigned int i = 1; i <= values->GetCount(); ++i)
        if (const CSCMCustomFieldValue* value = values->FetchCustomFieldValueAt(i))
            file.AddCustomFieldValue(value->Clone());
}

// Writes file with its new values (snapshot taken before), then records
// event and brings its shares along: 0, or 12 (file put back, or a share
// failed).
int WriteValuesChange(CRepositoryCache& cache, CRepositoryFile& file, CKRReqBuffer& snapshot,
                      const CSCMEventCustomFieldChanged& event, uint32_t branchID)
{
    // The file is restored from the snapshot when the write fails; the time stamp, the event and
    // the shares are then left untouched.
    if (!filechanges::WriteOrRestore(cache, file, snapshot))
        return cachestatus::kDatabaseError;
    cache.UpdateCacheTimeStamp(branchID);
    cache.m_database.WriteSCMEventInfo(file, event);
    // Comes last because the shares follow a base that is already written; its status becomes the
    // result of the whole change.
    return filechanges::UpdateSharesOfBase(cache, file, branchID);
}

// A new event of a custom-field change of file by user.
std::unique_ptr<CSCMEventCustomFieldChanged> NewValuesEvent(const CKRString& user, const CKRString& version,
                                                            CSCMCustomFieldValueList* newValues,
                                                            CSCMCustomFieldValueList* oldValues)
{
    // Callers pass clones of both value lists, because ReplaceValues deletes the file's own values
    // while the event is still needed for the history.
    auto event = std::make_unique<CSCMEventCustomFieldChanged>();
    event->m_author = user;
    event->m_date = OperationDate(nullptr);
    event->m_version = version;
    event->SetNewValues(newValues);
    event->SetOldValues(oldValues);
    return event;
}

bool IsOneOf(int option, std::initializer_list<int> options)
{
    for (const int o : options)
        if (o == option)
            return true;
    return false;
}

// The values the bulk changes give a file that holds current (may be
// null): values without content left out.
std::unique_ptr<CSCMCustomFieldValueList> BulkResult(const CSCMCustomFieldValueList* currentValues,
                                                     const CSCMBulkCustomFieldValueList& changes,
                                                     const CSCMCustomFieldList* fields)
{
    // A working copy, so that cleared fields can be struck from it without touching the values the
    // file holds.
    std::unique_ptr<CSCMCustomFieldValueList> current(currentValues != nullptr ? currentValues->Clone() : nullptr);
    auto result = std::make_unique<CSCMCustomFieldValueList>();
    for (unsigned int i = 1; i <= changes.GetCount(); ++i) {
        const CSCMBulkCustomFieldValue* change = changes.FetchBulkCustomFieldValueAt(i);
        if (change == nullptr)
            continue;
        const int option = change->m_nBulkChangeOption;
        const unsigned int id = change->GetFieldID();
        // Setting a field to nothing means clearing it. Striking it from the working copy keeps
        // the carry-over loop below from bringing the old value back, and no entry is added to the
        // result.
        if (current != nullptr && option == CSCMBulkCustomFieldValue::eSCMBulkChangeSetValue && !change->HasValue()) {
            current->RemoveCustomFieldValueWithFieldID(id);
            continue;
        }
        // Options 2, 6, 7 and 8 are computed with the field's definition, and 6, 7 and 8 with the
        // current value as well. Other options get null for both, as does a field that is not
        // found.
        const CSCMCustomField* field =
            fields != nullptr && IsOneOf(option, {2, 6, 7, 8}) ? fields->FindCustomFieldWithFieldID(id) : nullptr;
        CSCMCustomFieldValue* value =
            current != nullptr && IsOneOf(option, {6, 7, 8}) ? current->FindCustomFieldValueWithFieldID(id) : nullptr;
        result->AddCustomFieldValue(change->GetResultingValueObjectFromCurrent(value, field));
    }
    // Carries over what the changes did not touch. With fields 3 and 4 held and a change for 4,
    // the result has the changed 4 followed by the old 3.
    for (unsigned int i = 1; current != nullptr && i <= current->GetCount(); ++i) {
        const CSCMCustomFieldValue* value = current->FetchCustomFieldValueAt(i);
        if (value != nullptr && value->HasValue() && result->FindCustomFieldValueWithFieldID(value->GetFieldID()) == nullptr)
            result->AddCustomFieldValue(value->Clone());
    }
    // Must follow the carry-over: an entry without content still shows that its field was changed,
    // and dropping it earlier would let the old value return. Runs from the end because a removal
    // shifts the entries behind it.
    for (unsigned int i = result->GetCount(); i >= 1; --i) {
        const CSCMCustomFieldValue* value = result->FetchCustomFieldValueAt(i);
        if (value == nullptr || !value->HasValue())
            result->RemoveItemsAt(1, i);
    }
    return result;
}

// The path of the entry name in the repository at path.
CKRString Below(const CKRString& path, const CKRString& name)
{
    CKRString full(path);
    full += '/';
    full += name;
    return full;
}
}  // namespace

// Hands back the previous hook, so a caller can put it back afterwards. An empty function switches
// the hook off.
std::function<void()> SetBulkCustomFieldPauseHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(g_pauseHookMutex);
    std::swap(g_pauseHook, hook);
    return hook;
}

// ---- definition tables ----------------------------------------------------------------------

namespace
{
// The save of one definition table: under the cache write lock, nothing
// written when date is set and not newer than the table's time.
uint8_t SaveTable(CRepositoryCache& cache, const char* errorText, const char* exceptionName,
                  const CVKDateTime* date, const std::function<bool(CVKDateTime&)>& tableTime,
                  const std::function<bool()>& write, const char* failure)
{
    const CCacheOperationFrame frame(cache, errorText, exceptionName);
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(&cache);
        // The intention lock is taken before the write lock, and the stored time is read under
        // both, so the comparison and the write belong together.
        if (!lock.GetCacheIntentionToWriteLock() || !lock.GetCacheWriteLock())
            return frame.LockRefused(lock);
        CVKDateTime stored;
        // Equal times count as not newer: a date equal to the stored time returns kOK without
        // writing. The table is written when the date is null or unset, or when the stored time
        // cannot be read.
        if (date != nullptr && date->IsDateTimeSet() && tableTime(stored) && *date <= stored)
            return cachestatus::kOK;
        // Runs while the lock is still held; a false result is logged with the caller's failure
        // text and becomes kDatabaseError.
        if (write())
            return cachestatus::kOK;
        frame.LogRefusal(CKRString(failure));
        return cachestatus::kDatabaseError;
    }));
}
}  // namespace

// Supplies the time and the write of the custom field table. The lambdas capture by reference,
// which holds because SaveTable runs them before it returns.
uint8_t CRepositoryCache::SaveCustomFields(const CSCMCustomFieldList& list, const CVKDateTime* date)
{
    return SaveTable(
        *this, SaveCustomFields_cszErrorText, "CRepositoryCache::SaveCustomFields", date,
        [&](CVKDateTime& stored) { return m_database.GetCustomFieldTableFileTimestamp(stored); },
        [&]() { return m_database.WriteCustomFieldList(list); }, "RepositoryDatabase::WriteCustomFieldList failed.");
}

// States and workflows are written by one call, and the time of the workflow table alone decides
// whether both lists are skipped.
uint8_t CRepositoryCache::SaveStatesAndWorkflows(const CSCMStateList& states, const CSCMWorkflowList& workflows,
                                                 const CVKDateTime* date)
{
    return SaveTable(
        *this, SaveStatesAndWorkflows_cszErrorText, "CRepositoryCache::SaveStatesAndWorkflows", date,
        [&](CVKDateTime& stored) { return m_database.GetWorkflowTableFileTimestamp(stored); },
        [&]() { return m_database.WriteStateAndWorkflowLists(states, workflows); },
        "RepositoryDatabase::WriteStateAndWorkflowLists failed.");
}

uint8_t CRepositoryCache::GetRepositoryWorkflowID(const CKRString& path, unsigned int branchID,
                                                  unsigned int& workflowID)
{
    const CCacheOperationFrame frame(*this, GetRepositoryWorkflowID_cszErrorText,
                                     "CRepositoryCache::GetRepositoryWorkflowID");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // Reading needs no more than the branch read lock, which is held until the id has been
        // copied out.
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        const CRepositoryObj* repository = FindRepositoryObj(path, branchID);
        if (repository == nullptr)
            return cachestatus::kNotFound;
        // Set on success alone; after a refusal or an unknown path the caller's variable keeps its
        // old value.
        workflowID = repository->GetWorkflowID();
        return cachestatus::kOK;
    }));
}

// ---- values of one file -------------------------------------------------------------------------

uint8_t CRepositoryCache::UpdateFileCustomFieldValues(const CKRString& path, unsigned int branchID,
                                                      const CKRString& version, CSCMCustomFieldValueList*& values,
                                                      const CKRString& user, bool, CSCMTriggerList*, CSCMUserSession*)
{
    const CCacheOperationFrame frame(*this, UpdateFileCustomFieldValues_cszErrorText,
                                     "CRepositoryCache::UpdateFileCustomFieldValues");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        // Declared before the write scope, so that the scope is destroyed first, with the lock
        // object still alive.
        CRepositoryCacheLock lock(this);
        // The object files and the histories it writes go in one write.
        CRepositoryObjWriteScope writes(lock);
        // The inner lambda is called on the spot, so its work is finished and its status known
        // before FinishWrites deals with the collected writes.
        return FinishWrites(writes, [&]() -> int {
            // Enough for the checks that follow; the write lock is requested once it is clear that
            // there is something to change.
            if (!lock.GetBranchIntentionToWriteLock(branchID))
                return frame.LockRefused(lock);
            if (const int refused = filechanges::BranchRefusal(*this, branchID, cachestatus::kOK))
                return refused;
            CRepositoryFile* file = filechanges::ChangeTarget(*this, path, branchID);
            if (file == nullptr || file->m_bMarkedForDeletion)
                return cachestatus::kNotFound;
            const CSCMCustomFieldValueList* held = file->GetCustomFieldValues();
            // Returns before the write lock and also before the version check, so unchanged values
            // are accepted even when they come with an outdated version.
            if ((values != nullptr && held != nullptr && *values == *held) ||
                (!HasAnyValue(values) && !HasAnyValue(held)))
                return cachestatus::kOK;
            if (!lock.GetBranchWriteLock(branchID))
                return frame.LockRefused(lock);
            // An empty version means the current one. The event gets clones because the caller's
            // list is trimmed and the file's list deleted before the event is written.
            const auto event = NewValuesEvent(user, version.IsEmpty() ? file->m_currentVersion : version,
                                              values != nullptr ? values->Clone() : nullptr,
                                              held != nullptr ? held->Clone() : nullptr);
            // With the file at version 7, an empty version or "7" passes, while "6" is refused
            // before anything has been altered.
            if (event->m_version.Compare(file->m_currentVersion) != 0)
                return cachestatus::kInvalidFileVersion;
            CKRReqBuffer snapshot;
            // Taken before the first change to the file; both a failed write and an exception
            // restore from it.
            file->WriteMembersToReqBuffer(snapshot);
            // Values without content go from the caller's list and from the
            // event's copy of it, position by position.
            auto* newCopy = const_cast<CSCMCustomFieldValueList*>(event->GetNewValues());
            // The event's list was cloned from values, so equal positions mean equal entries.
            // Going backwards keeps the positions still to be visited in step in both lists. The
            // caller sees its own list trimmed afterwards.
            for (unsigned int i = values != nullptr ? values->GetCount() : 0; i >= 1; --i) {
                const CSCMCustomFieldValue* value = values->FetchCustomFieldValueAt(i);
                if (value != nullptr && value->HasValue())
                    continue;
                values->RemoveItemsAt(1, i);
                if (newCopy != nullptr && i <= newCopy->GetCount())
                    newCopy->RemoveItemsAt(1, i);
            }
            return RunUndoingOnException(
                [&]() -> int {
                    // Runs after the trimming, so a list that has become empty leaves the file
                    // without values.
                    ReplaceValues(*file, values);
                    return WriteValuesChange(*this, *file, snapshot, *event, branchID);
                },
                [&]() {
                    // Writing the members has moved the buffer on, so it goes back to its start
                    // before the members are read from it.
                    RewindSnapshot(snapshot);
                    file->ReadMembersFromReqBuffer(snapshot);
                });
        }());
    }));
}

// ---- the bulk pass ------------------------------------------------------------------------------

namespace
{
// One run of the bulk pass: the arguments of the call, shared by the file
// form, the repository form and the nested calls.
struct BulkPass
{
    CRepositoryCache& cache;
    const CCacheOperationFrame& frame;
    CRepositoryCacheLock& lock;
    // Kept as a path because a repository pointer does not outlast a pause; Pause finds the
    // repository again from it.
    const CKRString& path;
    uint32_t branchID;
    const CKRString& user;
    CSCMUserSession* session;
    bool recursive;
    bool skipRemoved;
    // May be null; the changes are then computed without field definitions.
    CSCMCustomFieldList* fields;
    CSCMBulkCustomFieldValueList* changes;
    // This and the two counters below are references to the caller's variables, so nested calls
    // continue the same schedule and the same progress instead of starting their own.
    CVKDateTime& nextPause;
    unsigned int& done;
    unsigned int& total;

    // Goes back through the public function, so every entry gets its own frame, lock object and
    // write scope, and its path is resolved afresh to a file or a repository.
    int Nested(const CKRString& nestedPath) const
    {
        return cache.UpdateFileCustomFieldValuesBulk(nestedPath, branchID, user, session, recursive, skipRemoved,
                                                     fields, changes, nextPause, done, total);
    }
    int ChangeFile(CRepositoryFile& found) const;
    int ChangeRepository(CRepositoryObj* repository) const;
    // The pause before a visit: 0 with repository found again (null: the
    // visits end), 16 when it vanished, 234/106 the lock refused.
    int Pause(CRepositoryObj*& repository, unsigned int& position, const CKRString& lastArchiveName,
              bool visited) const;
};

int BulkPass::ChangeFile(CRepositoryFile& found) const
{
    CRepositoryFile* file = &found;
    // A link holds no change of its own: the base is changed instead, and WriteValuesChange then
    // brings the shares into line.
    if ((file->m_nFlags & CRepositoryFile::kShare) != 0)
        file = cache.FindSharedFileBaseObjInCache(*file);
    if (file == nullptr)
        return cachestatus::kNotFound;
    // With skipRemoved the status must be kOK, since ChangeRepository stops at the first other
    // status.
    if (file->m_bMarkedForDeletion)
        return skipRemoved ? cachestatus::kOK : cachestatus::kNotFound;
    // Without changes the pass still visits and counts the files but writes nothing.
    if (changes == nullptr)
        return cachestatus::kOK;
    // Computed before the write lock is requested; BulkResult works on a clone, so the file is
    // still unaltered if the lock is refused.
    std::unique_ptr<CSCMCustomFieldValueList> result = BulkResult(file->GetCustomFieldValues(), *changes, fields);
    const CSCMCustomFieldValueList* held = file->GetCustomFieldValues();
    if (!lock.GetBranchWriteLock(branchID))
        return frame.LockRefused(lock);
    // The event is recorded also when nothing would change.
    const auto event = NewValuesEvent(user, file->m_currentVersion, result->Clone(),
                                      held != nullptr ? held->Clone() : nullptr);
    CKRReqBuffer snapshot;
    file->WriteMembersToReqBuffer(snapshot);
    return RunUndoingOnException(
        [&]() -> int {
            ReplaceValues(*file, result.get());
            return WriteValuesChange(cache, *file, snapshot, *event, branchID);
        },
        [&]() {
            RewindSnapshot(snapshot);
            file->ReadMembersFromReqBuffer(snapshot);
        });
}

// Everything learned under the old lock is stale afterwards, so besides waiting this has to find
// the repository and the place in its file list again.
int BulkPass::Pause(CRepositoryObj*& repository, unsigned int& position, const CKRString& lastArchiveName,
                    bool visited) const
{
    // From here until the new lock is granted, repository must not be used.
    lock.ReleaseLocks();
    RunPauseHook();
    CVKDateTime now = OperationDate(nullptr);
    // Counted from the end of the hook, so a long pause does not use up the next span of work.
    nextPause.SetDateTimeFromSeconds(now.GetSecondsSince1970GMT() + kBulkPauseSeconds);
    if (!lock.GetBranchIntentionToWriteLock(branchID))
        return frame.LockRefused(lock);
    repository = cache.FindRepositoryObj(path, branchID);
    if (repository == nullptr)
        return cachestatus::kGeneralError;
    // The list has become shorter than the place reached, so nothing is left to visit. Null
    // together with kOK tells the caller to stop without an error.
    if (position > repository->m_files.GetCount()) {
        repository = nullptr;
        return cachestatus::kOK;
    }
    // If the entry before position is still the file visited last, the list has not shifted up to
    // there and position stands. Before the first visit there is nothing to compare.
    const CRepositoryFile* before = position > 1 ? repository->m_files.FetchRepositoryFileAt(position - 1) : nullptr;
    if (!visited || (before != nullptr && before->GetArchiveName().Compare(lastArchiveName) == 0))
        return cachestatus::kOK;
    unsigned int index = 0;
    // The list has shifted, so the last visited file is searched by archive name and the pass goes
    // on behind it. If it was fourth and two files were inserted ahead of it, it is now sixth and
    // position moves from 5 to 7. If it is gone, position stays as it was.
    if (repository->m_files.FindRepositoryFileByArchiveName(lastArchiveName, &index) != nullptr && index > 0)
        position = index + 1;
    // Checked again because position may just have moved behind the last entry.
    if (position > repository->m_files.GetCount())
        repository = nullptr;
    return cachestatus::kOK;
}

int BulkPass::ChangeRepository(CRepositoryObj* repository) const
{
    if (repository == nullptr)
        return cachestatus::kNotFound;
    // A count of 0 in done means that no live file has been reached yet, as for a removed
    // repository named by the call itself, and that is reported as not found.
    if (repository->m_bMarkedForDeletion)
        return skipRemoved && done != 0 ? cachestatus::kOK : cachestatus::kNotFound;
    // Counted by the first call that finds total at 0. Nested calls share the variable and leave a
    // total that is already set alone, so it covers the whole tree.
    if (total == 0)
        total = repository->GetNonDeletedRepositoryFileCount(recursive);
    const unsigned int count = repository->m_files.GetCount();
    CKRString lastArchiveName;
    bool visited = false;
    for (unsigned int position = 1; position <= count; ++position) {
        // Tested between two files, so a pause does not fall into the middle of a change.
        if (nextPause < OperationDate(nullptr)) {
            if (const int status = Pause(repository, position, lastArchiveName, visited))
                return status;
            if (repository == nullptr)
                break;
        }
        // count dates from before any pause, and the list may have become shorter since.
        if (position > repository->m_files.GetCount())
            break;
        const CRepositoryFile* entry = repository->m_files.FetchRepositoryFileAt(position);
        if (entry == nullptr)
            continue;
        // Removed files are left out so that done can be compared with total, which counts
        // non-deleted files.
        if (!entry->m_bMarkedForDeletion)
            ++done;
        // Copied rather than read from entry later, because entry does not survive the release of
        // the locks in Pause.
        lastArchiveName = entry->GetArchiveName();
        visited = true;
        // The first status other than kOK ends the pass, including the calls above this one.
        if (const int status = Nested(Below(path, entry->m_name)))
            return status;
    }
    if (!recursive || repository == nullptr)
        return cachestatus::kOK;
    if (!lock.GetBranchWriteLock(branchID))
        return frame.LockRefused(lock);
    for (unsigned int i = 1; i <= repository->m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        // Skipped here and not left to the nested call: if no live file has been counted yet, that
        // call would see done at 0, answer kNotFound and so end the whole pass.
        if (sub == nullptr || (skipRemoved && sub->m_bMarkedForDeletion != 0))
            continue;
        if (const int status = Nested(Below(path, sub->m_name)))
            return status;
    }
    return cachestatus::kOK;
}
}  // namespace

// Handles a file path and a repository path alike and calls itself for the entries below a
// repository, so its checks are repeated for each of them.
uint8_t CRepositoryCache::UpdateFileCustomFieldValuesBulk(const CKRString& path, unsigned int branchID,
                                                          const CKRString& user, CSCMUserSession* session,
                                                          bool recursive, bool skipRemoved, CSCMCustomFieldList* fields,
                                                          CSCMBulkCustomFieldValueList* changes,
                                                          CVKDateTime& nextPause, unsigned int& done,
                                                          unsigned int& total)
{
    const CCacheOperationFrame frame(*this, UpdateFileCustomFieldValues_cszErrorText,
                                     "CRepositoryCache::UpdateFileCustomFieldValues");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        // The object files and the histories it writes go in one write.
        CRepositoryObjWriteScope writes(lock);
        return FinishWrites(writes, [&]() -> int {
            if (!lock.GetBranchIntentionToWriteLock(branchID))
                return frame.LockRefused(lock);
            if (const int refused = filechanges::BranchRefusal(*this, branchID, cachestatus::kOK))
                return refused;
            // Filled by position, so the order has to match the fields of BulkPass. The integer
            // references done and total would swap without a compile error.
            const BulkPass pass{*this,       frame,  lock,    path,    branchID, user,  session,
                                recursive,   skipRemoved, fields, changes, nextPause, done, total};
            // A path is tried as a file first. If it names neither a file nor a repository,
            // ChangeRepository receives null and answers kNotFound.
            if (CRepositoryFile* file = FindRepositoryFile(path, branchID))
                return pass.ChangeFile(*file);
            return pass.ChangeRepository(FindRepositoryObj(path, branchID));
        }());
    }));
}

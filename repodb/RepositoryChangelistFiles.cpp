/*
 * Replaces changelist files through CKRFile::ReplaceContentsSafely, with sibling names derived
 * from their own, and rebuilds damaged ones. In a recovery the caller's callbacks read the whole
 * records around the damage and those of the savepoint. TakeOnlySaved picks what only the
 * savepoint still has; the parts are then joined in the file's order, rewritten in repair mode and
 * put into the caller's list. A changelist taken out of one list and refused by the next is
 * deleted on the spot.
 */
#include "RepositoryChangelistFiles.h"
#include "RepositoryFileFrame.h"

#include "KRCopyJoin.h"
#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "RepositoryDatabase.h"
#include "SCMChangelist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace ChangelistFiles
{
const Names kPending = {"_pendcl.rpo", "_pendcl.~po", "_pendcl.rp~"};
const Names kCommitted = {"_commcl.rpo", "_commcl.~po", "_commcl.rp~"};

namespace
{
const char kStagedAppendEnding[] = "_commcl.~ap";

bool EndsWith(const std::string& name, const char* ending)
{
    const size_t length = strlen(ending);
    return name.size() >= length && name.compare(name.size() - length, length, ending) == 0;
}

// With an ending set, the suffixes take its place; without one they are appended to the path. A
// null savepoint suffix asks for no savepoint.
CKRFile::ReplaceOptions OptionsFor(const CKRString& path, const Names& names, bool keepSavepoint)
{
    CKRFile::ReplaceOptions options;
    options.refuseLinks = true;
    if (path.EndsWith(names.file)) {
        options.ending = names.file;
        options.temporarySuffix = names.temporary;
        options.savepointSuffix = keepSavepoint ? names.savepoint : nullptr;
    } else {
        // A file of another name: its siblings are named after the whole
        // path, so that neither can be the file itself.
        options.temporarySuffix = ".~po";
        options.savepointSuffix = keepSavepoint ? "~" : nullptr;
    }
    return options;
}
}  // namespace

std::string StagedAppendNameOf(const std::string& historyName)
{
    if (!EndsWith(historyName, kCommitted.file))
        return std::string();
    return historyName.substr(0, historyName.size() - strlen(kCommitted.file)) + kStagedAppendEnding;
}

bool IsStagedAppendName(const std::string& name)
{
    return EndsWith(name, kStagedAppendEnding);
}

std::string LiveNameOfStagedAppend(const std::string& stagedName)
{
    // Cuts by length alone, so the name must already have passed IsStagedAppendName.
    return stagedName.substr(0, stagedName.size() - strlen(kStagedAppendEnding)) + kCommitted.file;
}

CKRString SavepointOf(const CKRString& path, const Names& names)
{
    // Asked with keepSavepoint true, or the suffix appended below would be null.
    const CKRFile::ReplaceOptions options = OptionsFor(path, names, true);
    CKRString savepoint(path);
    if (*options.ending != '\0')
        savepoint.TruncateAfterByte(savepoint.GetLength() - static_cast<unsigned int>(strlen(options.ending)));
    savepoint += options.savepointSuffix;
    return savepoint;
}

bool Replace(const CKRString& path, const Names& names, const std::vector<unsigned char>& image, bool keepSavepoint,
             const CKRString* aside)
{
    // With an aside name no savepoint is made, so a damaged file being replaced does not displace
    // the older copy that records were recovered from.
    CKRFile::ReplaceOptions options = OptionsFor(path, names, keepSavepoint && aside == nullptr);
    if (aside != nullptr) {
        if (aside->IsEmpty())
            return false;
        options.savepointPath = aside->GetSafeStringPtr();
    }
    CKRFile::ReplaceOutcome outcome;
    const bool replaced = CKRFile::ReplaceContentsSafely(path, image.data(), static_cast<unsigned int>(image.size()),
                                                         options, outcome);
    outcome.Report(2, &CRepositoryDatabase::LogFileErrorMsg);
    return replaced;
}

namespace
{
std::vector<uint32_t> IdsOf(const CSCMChangelistList& list)
{
    std::vector<uint32_t> ids;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMChangelist* changelist = list.FetchChangelistAt(i);
        // A null entry still gets an id, so that ids[i - 1] belongs to entry i; TakeOnlySaved
        // relies on this to turn positions back into entries.
        ids.push_back(changelist != nullptr ? changelist->GetDBRecordID() : kNewDBRecordID);
    }
    return ids;
}

// Moves into `added` the changelists only saved holds (RecordsOnlyInOlderCopy
// with the whole records before the damage), except those the file holds
// after its damage (tail) and those that may not come back; the rest of
// saved is emptied.
void TakeOnlySaved(CSCMChangelistList& saved, const CSCMChangelistList& head, const CSCMChangelistList& tail,
                   const Recovery& recovery, CSCMChangelistList& added)
{
    const std::vector<uint32_t> tailIds = IdsOf(tail);
    const std::unordered_set<uint32_t> inTail(tailIds.begin(), tailIds.end());
    std::vector<const CSCMChangelist*> candidates;
    // The positions count from 0, the list from 1. With head 1, 2, 4 and saved 1, 2, 3, 4, 5, 6
    // the last shared record is 4: 3 stays out, and positions 4 and 5 stand for records 5 and 6.
    // If the tail holds 6, only 5 becomes a candidate.
    for (size_t i : RecordsOnlyInOlderCopy(IdsOf(head), IdsOf(saved))) {
        const CSCMChangelist* changelist = saved.FetchChangelistAt(static_cast<unsigned int>(i + 1));
        if (changelist != nullptr && inTail.count(changelist->GetDBRecordID()) == 0)
            candidates.push_back(changelist);
    }
    std::unordered_set<uint32_t> gone;
    if (recovery.mayNotComeBack)
        recovery.mayNotComeBack(candidates, gone);
    const std::unordered_set<const CSCMChangelist*> comeBack(candidates.begin(), candidates.end());
    while (saved.GetCount() > 0) {
        CSCMChangelist* changelist = saved.FetchChangelistAtNonConst(1);
        saved.RemoveItemsAt(1, 1);
        // The order of the tests matters: a null entry is never in comeBack, so its id is not
        // read, and AddChangelist is tried last, so that whatever reaches the delete belongs to no
        // list.
        if (comeBack.count(changelist) == 0 || gone.count(changelist->GetDBRecordID()) != 0 ||
            !added.AddChangelist(changelist))
            delete changelist;
    }
}

bool IsRegularFile(const CKRString& path)
{
    struct stat status {};
    // lstat does not follow a symbolic link, so a link at the savepoint's name is passed over, as
    // is a missing file.
    return ::lstat(path.GetSafeStringPtr(), &status) == 0 && S_ISREG(status.st_mode);
}
}  // namespace

void MoveReversed(CSCMChangelistList& from, CSCMChangelistList& to)
{
    for (unsigned int count = from.GetCount(); count > 0; count = from.GetCount()) {
        // Entries 1, 2, 3 arrive as 3, 2, 1. Each leaves its old list before joining the new one,
        // so that two lists never own it.
        CSCMChangelist* changelist = from.FetchChangelistAtNonConst(count);
        from.RemoveItemsAt(1, count);
        if (changelist != nullptr && !to.AddChangelist(changelist))
            delete changelist;
    }
}

bool Recover(const CKRString& path, int mode, CSCMChangelistList& list, const Recovery& recovery)
{
    CSCMChangelistList head;
    CSCMChangelistList tail;
    recovery.salvage(head, tail);
    CSCMChangelistList saved;
    const CKRString savepoint = SavepointOf(path, recovery.names);
    if (IsRegularFile(savepoint))
        recovery.salvageSavepoint(savepoint, saved);
    CSCMChangelistList added;
    // The larger value wins, so that a new record cannot get an id either copy had already used
    // up: 12 in the file and 15 in the savepoint give 15.
    const unsigned int nextID =
        std::max(head.GetNextAvailableRecordIdForSavingOff(), saved.GetNextAvailableRecordIdForSavingOff());
    TakeOnlySaved(saved, head, tail, recovery, added);
    const unsigned int fromSavepoint = added.GetCount();

    // In the file's order: head, what only the savepoint holds, tail.
    CSCMChangelistList recovered;
    recovered.SetNextAvailableRecordId(nextID);
    for (CSCMChangelistList* part : {&head, &added, &tail})
        recovered.AddChangelistListToList(part);
    // The repair's notice only once the file is rewritten: one that could
    // not be is reported as it stands, unresolved.
    const CKRString aside = RepositoryFileFrame::SetAsideName(path);
    // Mode 1 and an empty aside name both skip the rewrite. It is given recovered, which is in the
    // file's order, and not list, which may be turned newest first below.
    const bool rewritten = mode == 2 && !aside.IsEmpty() && recovery.rewrite(recovered, aside);
    list.EmptyListAndDeleteContents();
    list.SetNextAvailableRecordId(nextID);
    if (recovery.newestFirst)
        MoveReversed(recovered, list);
    else
        list.AddChangelistListToList(&recovered);
    if (aside.IsEmpty()) {
        RepositoryFileFrame::LogNoSetAsideName(path, "changelist file");
        return false;
    }
    RepositoryFileFrame::LogHadProblem(path, mode == 2 && !rewritten ? kLogLevelUnresolvedProblem : 5);
    const RecoveryTexts& texts = recovery.texts;
    // Two records from the savepoint in mode 1 choose fromSavepointReport. A failed rewrite in
    // mode 2 chooses a report text as well, and the message further down adds that the file was
    // left alone.
    const char* notice = fromSavepoint > 0 ? (rewritten ? texts.fromSavepointRepair : texts.fromSavepointReport)
                                           : (rewritten ? texts.reinitialiseRepair : texts.reinitialiseReport);
    LogMessage(1, notice, 0, nullptr, nullptr);
    RepositoryFileFrame::LogRecoveredFromBoth(savepoint, aside, fromSavepoint, "changelists", rewritten);
    if (mode == 2 && !rewritten)
        LogMessage(1, "  - The file could not be rewritten: it is left as it is.", 0, nullptr, nullptr);
    return fromSavepoint > 0;
}
}  // namespace ChangelistFiles

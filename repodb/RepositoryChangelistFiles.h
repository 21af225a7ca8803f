// What the two changelist files of a mainline share (used only inside the
// repository database): the names of their temporary and savepoint
// siblings, their replacement through CKRFile::ReplaceContentsSafely, and
// the recovery of a damaged file in the report and repair modes.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class CSCMChangelist;
class CSCMChangelistList;

namespace ChangelistFiles
{
// A changelist file's name and those of its siblings.
struct Names
{
    const char* file;       // "_pendcl.rpo"
    const char* temporary;  // "_pendcl.~po"
    const char* savepoint;  // "_pendcl.rp~"
};

extern const Names kPending;
extern const Names kCommitted;

// The staged copy of an append to the committed history, in a write of
// repository files (RepositoryFilesCommit.h): the history's name with
// "_commcl.rpo" replaced by "_commcl.~ap". A name of that ending is such a
// copy; LiveNameOfStagedAppend gives the history's name back. Empty for a
// history of another name, which has no staged copy.
std::string StagedAppendNameOf(const std::string& historyName);
bool IsStagedAppendName(const std::string& name);
std::string LiveNameOfStagedAppend(const std::string& stagedName);

// The savepoint of the file at path: the file's name replaced by the
// savepoint name, or path + "~" for a path not ending in the file's name.
CKRString SavepointOf(const CKRString& path, const Names& names);

// Replaces the file at path by image through the replace routine, keeping
// the old file as the savepoint when keepSavepoint, or under `aside` when
// one is given (refused, nothing changed, when it cannot be kept there;
// the savepoint then stays as it is). Failures are logged: new content that
// cannot be prepared at level 2, a failed swap at level 1, a savepoint that
// cannot be made at level 3.
bool Replace(const CKRString& path, const Names& names, const std::vector<unsigned char>& image,
             bool keepSavepoint, const CKRString* aside = nullptr);

// Moves every changelist of `from` to the end of `to`, the last first.
void MoveReversed(CSCMChangelistList& from, CSCMChangelistList& to);

// The four notices of a recovering reader.
struct RecoveryTexts
{
    const char* fromSavepointRepair;
    const char* fromSavepointReport;
    const char* reinitialiseRepair;
    const char* reinitialiseReport;
};

// How a recovering reader reads what is left of a damaged file. Lists hold
// the records in the order the file stores them.
struct Recovery
{
    const Names& names;
    const RecoveryTexts& texts;
    // The whole records the damaged file still holds: those before the
    // damage into head, and those after it that a walk from the file's end
    // reaches into tail (where the format allows one); logs nothing.
    std::function<void(CSCMChangelistList& head, CSCMChangelistList& tail)> salvage;
    // The whole records of a savepoint up to any damage; logs nothing and
    // rewrites nothing.
    std::function<void(const CKRString& savepoint, CSCMChangelistList& into)> salvageSavepoint;
    // Rewrites the damaged file from the recovered list (repair mode), the
    // damaged file kept under the name given.
    std::function<bool(const CSCMChangelistList& list, const CKRString& aside)> rewrite;
    // Adds to `gone` the ids of those candidates that only the savepoint
    // holds which may not come back (null: every one may).
    std::function<void(const std::vector<const CSCMChangelist*>& candidates, std::unordered_set<uint32_t>& gone)>
        mayNotComeBack;
    // The caller's list holds the records newest first (the reader's order
    // of the history), else in the file's order.
    bool newestFirst;
};

// After the read of the file at path failed in mode 1 or 2: reports the
// problem and puts into list (with the next free record id) every record
// the damaged file still holds whole and those its savepoint holds after
// the last record the two share: records before that one were there when
// the file was last written from the savepoint, so those the file lacks
// were taken out on purpose; those after it were lost to the damage. Logs
// what is or would be done and, in mode 2, rewrites the file from list,
// keeping the damaged file under its set-aside name (the savepoint stays
// as it is). A rewrite that fails leaves the file as it is: the problem is
// logged unresolved and the notice keeps its planned wording. True when
// records were taken from the savepoint.
bool Recover(const CKRString& path, int mode, CSCMChangelistList& list, const Recovery& recovery);
}  // namespace ChangelistFiles

// What the two changelist files of a mainline share (used only inside the
// repository database): the names of their temporary and savepoint
// siblings, their replacement through CKRFile::ReplaceContentsSafely, and
// the recovery of a damaged file in the report and repair modes.
#pragma once

#include "KRString.h"

#include <functional>
#include <string>
#include <vector>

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
// the old file as the savepoint when keepSavepoint. Failures are logged:
// new content that cannot be prepared at level 2, a failed swap at level 1,
// a savepoint that cannot be made at level 3.
bool Replace(const CKRString& path, const Names& names, const std::vector<unsigned char>& image,
             bool keepSavepoint);

// The four notices of a recovering reader.
struct RecoveryTexts
{
    const char* fromSavepointRepair;
    const char* fromSavepointReport;
    const char* reinitialiseRepair;
    const char* reinitialiseReport;
};

// How a recovering reader reads what is left of a damaged file.
struct Recovery
{
    const Names& names;
    const RecoveryTexts& texts;
    // The records the damaged file still gives, in the order its reader
    // gives them; logs nothing.
    std::function<void(CSCMChangelistList& into)> salvage;
    // Reads a savepoint whole into `into` without rewriting anything; true
    // when it reads.
    std::function<bool(const CKRString& savepoint, CSCMChangelistList& into)> readSavepoint;
    // Rewrites the damaged file from the recovered list (repair mode).
    std::function<bool(const CSCMChangelistList& list)> rewrite;
    // True: the savepoint is taken only when it holds more records than the
    // damaged file still gives (a history whose savepoint is older than the
    // appends after it). False: a readable savepoint is always taken.
    bool savepointOnlyWhenLonger;
};

// After the read of the file at path failed in mode 1 or 2: reports the
// problem, puts the recovered changelists and their next free record id
// into list (the savepoint's when it is taken, else those the damaged file
// still gives), logs what is or would be done and, in mode 2, rewrites the
// file from list. A rewrite that fails leaves the file as it is: the problem
// is logged unresolved and the notice keeps its planned wording. True when
// the savepoint was taken.
bool Recover(const CKRString& path, int mode, CSCMChangelistList& list, const Recovery& recovery);
}  // namespace ChangelistFiles

// The savepoint steps of CKRFile::ReplaceContentsSafely (KRFileReplace.cpp):
// the old file kept under the savepoint's name, in an order that keeps an
// older savepoint until the new content stands. Used only by the replace
// routine; what a cut replacement leaves is found and finished through
// CKRFile::FindCutSavepoint(s) and CKRFile::FinishCutSavepoint.
#pragma once

#include "KRFile.h"

#include <string>

namespace krsavepoint {

// Renames fresh over target and keeps the old target under savepoint:
// - a leftover of an earlier replacement of target cut short is finished
//   first;
// - an older savepoint that holds bytes stays until the swap: the old
//   file gets the waiting name first (a hard link, or a synced copy where
//   none can be made), fresh is renamed over target, and the waiting name
//   over the savepoint;
// - with no older savepoint (or an empty one, or a symbolic link) the old
//   file gets the savepoint's name directly.
// False with errno set when a step before the swap failed: target and its
// savepoint are then as before, and failedFile names the file of the
// step. When only the last rename fails, the new content is in place and
// outcome.savepointError and outcome.waitingSavepoint say so.
bool PutInPlaceKeeping(const std::string& target, const std::string& fresh, const std::string& savepoint,
                       CKRFile::ReplaceOutcome& outcome, std::string& failedFile);

}  // namespace krsavepoint

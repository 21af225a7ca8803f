// Helpers of the operations that change a file record in place (custom
// field values, workflow states, file properties): the record a change of
// a file goes to (a share's base), the write that puts the record back
// from its snapshot when it fails, and the copy of a base's shared data
// into its shares.
//
// Choices made here:
// - A share whose write fails is read back from its own snapshot, so the
//   cache still equals the stored files; the other shares go on.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>
#include <functional>

class CRepositoryCache;
class CRepositoryFile;

namespace filechanges
{
// The refusals of a change of files by the branch record: missing (the
// value missing, 0 to let the file lookup fail instead), frozen (123),
// then snapshot (67). 0 when none applies.
int BranchRefusal(const CRepositoryCache& cache, uint32_t branchID, int missing);

// The file at path in the branch, or for a share its base (the file of its
// first shared path in the same branch); null when either is missing.
CRepositoryFile* ChangeTarget(CRepositoryCache& cache, const CKRString& path, uint32_t branchID);

// Writes the object file of file's repository; when that fails the record
// reads itself back from snapshot (taken before the change). True when
// written.
bool WriteOrRestore(CRepositoryCache& cache, CRepositoryFile& file, CKRReqBuffer& snapshot);

// For a base of shares: applies change (by default the base's shared
// data) to every share of its shared-file list in branch branchID (missing
// ones skipped) and writes it; a share whose write fails is put back and
// gives 12, the next share follows. skip, when given, tells shares not to
// write (their repository is written by the caller). 0 otherwise.
int UpdateSharesOfBase(CRepositoryCache& cache, const CRepositoryFile& base, uint32_t branchID,
                       const std::function<void(CRepositoryFile&)>& change = nullptr,
                       const std::function<bool(const CRepositoryFile&)>& skip = nullptr);
}  // namespace filechanges

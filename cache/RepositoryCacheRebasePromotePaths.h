// The paths a rebase or a promote of chosen paths works on: a path whose
// last component holds the wildcards '*' or '?' stands for the files of
// its directory (and, when recursive, of the sub-repositories below it)
// whose names match; any other path stands for itself.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <vector>

class CRepositoryCache;
class CSCMNewSecurity;

// Appends to paths what path of the branch stands for, each matched file
// by the path of its own repository and its name. Lists under the locks
// the caller holds (it takes none and releases none, so a caller holding
// the branch's write lock does not wait on itself). 0; 1 no such
// repository for a pattern; 6 a pattern that matched no file; 202 past
// the cache's list limit.
int ExpandRebasePromotePaths(CRepositoryCache& cache, uint32_t branchID, const CKRString& path, bool recursive,
                             const CSCMNewSecurity& security, std::vector<CKRString>& paths);

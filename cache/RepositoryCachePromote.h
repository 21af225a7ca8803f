// What the three parts of a promote share (RepositoryCachePromote.cpp: the
// entry operations; RepositoryCachePromoteRepo.cpp: one repository;
// RepositoryCachePromoteFile.cpp: one file): the command ids asked of the
// security, the lock refusal statuses, taking the branch locks again
// after they were given up, and the text logged when objects are gone;
// and what the rollback of a promote and the list of files a promote
// changed share: the mark a rollback cut short leaves.
#pragma once

#include <cstdint>

class CRepositoryCache;
class CRepositoryCacheLock;
class CRepositoryFile;
class CSCMBranch;
class CSCMVersionInfo;
class CVKDateTime;

namespace promote
{
// Commands the security is asked about, on a path of the target branch.
constexpr unsigned int kCommandAddFile = 25;
constexpr unsigned int kCommandRemoveFile = 26;
constexpr unsigned int kCommandCheckInOut = 28;
constexpr unsigned int kCommandRenameFile = 47;

// Logged at level 2 (with the acting user) when what a promote works on is
// gone after the locks were given up.
inline constexpr char kObjectsGoneText[] = "Cache objects not found after releasing lock during promote.";

// Takes the locks of two branches again, first then second: read locks in
// preview, else the intention-to-write and write locks. 0, or 234 / 106.
int RetakeLocks(CRepositoryCacheLock& lock, uint32_t first, uint32_t second, bool preview);

// The version of source (a direct child of branch) still marked as
// promoted into branch although every version of file for that revision
// was rolled back, one of them dated promoteDate (any date when null):
// what a rollback of that promote leaves when it ends between its write of
// file and its write of the source. sourceFile gets the source's file (a
// share's base), rolledBack (when given) the rolled-back version of file.
// Null when there is none.
CSCMVersionInfo* FindUnfinishedSourceMark(CRepositoryCache& cache, const CRepositoryFile& file,
                                          const CSCMBranch& branch, const CSCMBranch& source,
                                          const CVKDateTime* promoteDate, CRepositoryFile*& sourceFile,
                                          const CSCMVersionInfo** rolledBack);
}  // namespace promote

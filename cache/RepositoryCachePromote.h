// What the three parts of a promote share (RepositoryCachePromote.cpp: the
// entry operations; RepositoryCachePromoteRepo.cpp: one repository;
// RepositoryCachePromoteFile.cpp: one file): the command ids asked of the
// security, the lock refusal statuses, taking the branch locks again
// after they were given up, and the text logged when objects are gone.
#pragma once

#include <cstdint>

class CRepositoryCacheLock;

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

// 234 when lock was refused for a backup, else 106.
int Refused(const CRepositoryCacheLock& lock);
// Takes the locks of two branches again, first then second: read locks in
// preview, else the intention-to-write and write locks. 0, or 234 / 106.
int RetakeLocks(CRepositoryCacheLock& lock, uint32_t first, uint32_t second, bool preview);
}  // namespace promote

// The walk the history, trend and labeled-files reports share: they hold
// only the branch read lock of their branch, take it again for every
// repository, and before a file, once it has been held for 5 seconds, give
// it up and take it again so that writers get in; the repository is then
// found again by its path and the file by its position and archive name.
// Also here: the report operations' error texts and commands.
#pragma once

#include "RepositoryCacheFrame.h"

#include "KRString.h"
#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"
#include "VKDateTime.h"

#include <cstdint>

class CRepositoryFile;
class CRepositoryObj;
class CSCMEventList;
class CSCMNewSecurity;

inline constexpr char CreateHistoryReport_cszErrorText[] = "Could not create history report because ";
inline constexpr char GenerateTrendReport_cszErrorText[] = "Could not create trend report because ";
inline constexpr char CreateLabeledFilesReport_cszErrorText[] = "Could not create labeled files report because";

namespace reportcommands
{
constexpr unsigned int kViewFileHistory = 33;
constexpr unsigned int kGenerateReports = 40;
constexpr unsigned int kViewRepositoryList = 43;
}  // namespace reportcommands

class CReportWalk
{
public:
    // A held lock is given up after this many seconds before the next file.
    static constexpr int kRefreshSeconds = 5;

    CReportWalk(CRepositoryCache& cache, const CCacheOperationFrame& frame, uint32_t branchID)
        : m_cache(cache), m_frame(frame), m_nBranchID(branchID), m_lock(&cache)
    {
    }

    // The branch read lock, with a new deadline: 0, or 234 / 106.
    int TakeLock();
    void ReleaseLocks() { m_lock.ReleaseLocks(); }
    // Gives up the locks (with a pause) when held over seconds.
    void ReleaseLocksIfHeldLongerThan(int seconds) { m_lock.ReleaseLocksIfHeldLongerThan(seconds); }

    // Before the file at position of repository (found at path): when the
    // deadline has passed, the lock is taken again and repository and
    // file found again (a file whose archive name changed is looked up by
    // the old one, position following it). 0 with file null: no file at
    // the position any more, the repository's files end. 234 / 106 the lock
    // refused, 16 the repository is gone.
    int RefreshBeforeFile(const CKRString& path, CRepositoryObj*& repository, unsigned int& position,
                          CRepositoryFile*& file);

    // The branch record (any record of the list), or null.
    CSCMBranch* Branch() const;
    uint32_t BranchID() const { return m_nBranchID; }
    CRepositoryCacheLock& Lock() { return m_lock; }

    // Logs status with its text after the operation's error text and
    // returns it.
    int Refuse(int status) const;
    // For a path naming a destroyed item (parent path, '/', name): its
    // parent repository and the parent's own events that record the
    // destruction of name (types 23 and 24, ignoring case). 0, or the
    // refusal: 16 no '/', 5 no right to view the parent's history, 6 no
    // parent or no such event, 12 the events cannot be read.
    int DestroyedItemEvents(const CKRString& path, const CSCMNewSecurity& security, CRepositoryObj*& parent,
                            CSCMEventList& events);
    // The repository path of repository (no leading '/').
    static CKRString PathOf(const CRepositoryObj& repository);

private:
    CRepositoryCache& m_cache;
    const CCacheOperationFrame& m_frame;
    uint32_t m_nBranchID;
    CRepositoryCacheLock m_lock;  // the operation's lock holder
    CVKDateTime m_deadline;       // the lock is refreshed before a file after this
};

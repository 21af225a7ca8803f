/*
 * Ages a branch read lock against a deadline and, on renewing it, looks up again the pointers a
 * report holds into the cache tree. TakeLock must come first, as it sets the deadline that
 * RefreshBeforeFile compares with and later renews through it. The lookups go through the cache
 * and rely on the caller holding that lock.
 */
#include "RepositoryCacheReportWalk.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMCmdStatusText.h"
#include "SCMEventList.h"
#include "SCMNewSecurity.h"

#include <string>

int CReportWalk::TakeLock()
{
    if (!m_lock.GetBranchReadLock(m_nBranchID))
        return m_frame.LockRefused(m_lock);
    // The time starts once the lock is granted, so waiting for it uses up none of the 5 seconds.
    m_deadline = CVKDateTime(kDateTimeNowGMT);
    m_deadline.IncrementBySeconds(kRefreshSeconds);
    return cachestatus::kOK;
}

int CReportWalk::RefreshBeforeFile(const CKRString& path, CRepositoryObj*& repository, unsigned int& position,
                                   CRepositoryFile*& file)
{
    if (CVKDateTime(kDateTimeNowGMT) <= m_deadline)
        return cachestatus::kOK;
    // Copied before the release, because a writer may then change or free the file.
    const CKRString archiveName(file->GetArchiveName());
    m_lock.ReleaseLocks();
    // Cleared so that the early returns below leave the caller no stale file; repository keeps its
    // old pointer if the lock is refused.
    file = nullptr;
    if (const int refused = TakeLock(); refused != cachestatus::kOK)
        return refused;
    repository = m_cache.FindRepositoryObj(path, m_nBranchID);
    if (repository == nullptr)
        return cachestatus::kGeneralError;
    file = repository->m_files.FetchRepositoryFileAt(position);
    if (file == nullptr || file->GetArchiveName().Compare(archiveName) == 0)
        return cachestatus::kOK;
    // If the file at position 4 is now found at 2, position becomes 2 and the walk goes on from
    // there. If its archive name is gone, the file now at 4 is taken instead.
    unsigned int moved = 0;
    if (CRepositoryFile* same = repository->m_files.FindRepositoryFileByArchiveName(archiveName, &moved);
        same != nullptr && moved != 0) {
        file = same;
        position = moved;
    }
    return cachestatus::kOK;
}

CSCMBranch* CReportWalk::Branch() const
{
    return static_cast<CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(m_nBranchID));
}

int CReportWalk::Refuse(int status) const
{
    CKRString text;
    SCMGetDefaultErrorTextForCmdStatus(static_cast<unsigned char>(status), text);
    m_frame.LogRefusal(text, status);
    return status;
}

int CReportWalk::DestroyedItemEvents(const CKRString& path, const CSCMNewSecurity& security, CRepositoryObj*& parent,
                                     CSCMEventList& events)
{
    const std::string text(path.GetSafeStringPtr(), path.GetLength());
    // The last slash splits, so "a/b/c" gives parent "a/b" and name "c".
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos)
        return Refuse(cachestatus::kGeneralError);
    const CKRString parentPath(text.substr(0, slash).c_str());
    const CKRString name(text.substr(slash + 1).c_str());
    // Checked before the lookup, so a user without the right gets 5 whether or not the parent
    // exists.
    if (!security.CanUserDo(parentPath, m_nBranchID, reportcommands::kViewFileHistory))
        return Refuse(5);
    parent = m_cache.FindRepositoryObj(parentPath, m_nBranchID);
    if (parent == nullptr)
        return Refuse(cachestatus::kNotFound);
    if (!m_cache.m_database.ReadSCMEventListForRepo(*parent, events, 0))
        return Refuse(cachestatus::kDatabaseError);
    events.RemoveEventsNotRelatedToDestroyedFileOrRepo(name);
    return events.GetCount() == 0 ? Refuse(cachestatus::kNotFound) : cachestatus::kOK;
}

CKRString CReportWalk::PathOf(const CRepositoryObj& repository)
{
    CKRString path;
    repository.BuildRepositoryPathString(path, false);
    return path;
}

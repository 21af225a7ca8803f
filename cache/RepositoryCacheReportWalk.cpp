#include "RepositoryCacheReportWalk.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEventList.h"

int CReportWalk::TakeLock()
{
    if (!m_lock.GetBranchReadLock(m_nBranchID))
        return m_frame.LockRefused(m_lock);
    m_deadline = CVKDateTime(kDateTimeNowGMT);
    m_deadline.IncrementBySeconds(kRefreshSeconds);
    return cachestatus::kOK;
}

int CReportWalk::RefreshBeforeFile(const CKRString& path, CRepositoryObj*& repository, unsigned int& position,
                                   CRepositoryFile*& file)
{
    if (CVKDateTime(kDateTimeNowGMT) <= m_deadline)
        return cachestatus::kOK;
    const CKRString archiveName(file->GetArchiveName());
    m_lock.ReleaseLocks();
    file = nullptr;
    if (const int refused = TakeLock(); refused != cachestatus::kOK)
        return refused;
    repository = m_cache.FindRepositoryObj(path, m_nBranchID);
    if (repository == nullptr)
        return cachestatus::kGeneralError;
    file = repository->m_files.FetchRepositoryFileAt(position);
    if (file == nullptr || file->GetArchiveName().Compare(archiveName) == 0)
        return cachestatus::kOK;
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

bool CReportWalk::SplitParent(const CKRString& path, CKRString& parent, CKRString& name)
{
    const std::string text(path.GetSafeStringPtr(), path.GetLength());
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos)
        return false;
    parent = CKRString(text.substr(0, slash).c_str());
    name = CKRString(text.substr(slash + 1).c_str());
    return true;
}

bool CReportWalk::ReadDestroyedEvents(const CRepositoryObj& repository, const CKRString& name, CSCMEventList& list)
{
    if (!m_cache.m_database.ReadSCMEventListForRepo(repository, list, 0))
        return false;
    list.RemoveEventsNotRelatedToDestroyedFileOrRepo(name);
    return true;
}

CKRString CReportWalk::PathOf(const CRepositoryObj& repository)
{
    CKRString path;
    repository.BuildRepositoryPathString(path, false);
    return path;
}

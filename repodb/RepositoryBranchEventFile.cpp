// Branch event files: the history of a whole branch (new name, removal,
// restore, destruction, change of type or owner) in "Branch_<id>_event.rpo"
// of the mainline directory. They share the frame, the appends, the reader
// and the repair of the repositories' event files; their records carry an
// empty item name and no repository version.
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"
#include "RepositoryPathNames.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "SCMBranch.h"
#include "SCMEventList.h"

namespace
{
constexpr unsigned int kNoBranch = 0xFFFFFFFF;
}

bool CRepositoryDatabase::BuildFullPathToBranchEventFile(unsigned int branchID, CKRString& path) const
{
    path.Empty();
    if (branchID == kNoBranch || !CheckInitialized())
        return false;
    CKRString name("Branch_");
    name += branchID;
    name += "_event.rpo";
    path = repodbpaths::JoinPath(m_mainlineDirectory, name);
    return true;
}

bool CRepositoryDatabase::WriteSCMEventInfo(const CSCMBranch& branch, const CSCMEvent& event)
{
    try {
        CKRString path;
        if (!BuildFullPathToBranchEventFile(branch.GetDBRecordID(), path))
            return false;
        return WriteSCMEventInfoToFile(path, CKRString(), event, m_bAllowOldFormat);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::WriteSCMEventInfo(CSCMBranch, CSCMEvent)", 0, nullptr,
                               nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadSCMEventListForBranch(unsigned int branchID, CSCMEventList& list, int mode)
{
    try {
        CKRString path;
        if (!BuildFullPathToBranchEventFile(branchID, path))
            return false;
        // A repair while converting names an older file before the read
        // below rewrites it in the current version.
        if (m_bAllowOldFormat && mode == 2) {
            const unsigned char version = GetDBFileVersion(path);
            if (version == 1 || version == 2) {
                RepositoryFileFrame::LogHadProblem(path);
                LogMessage(1, "Old format db file was converted.", 0, nullptr, nullptr);
            }
        }
        return ReadEventHistoryWithRecovery(path, list, mode);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReadSCMEventListForBranch", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::RemoveSCMBranchEventsFile(unsigned int branchID)
{
    try {
        CKRString path;
        if (!BuildFullPathToBranchEventFile(branchID, path))
            return false;
        if (!CKRFile::DoesFileExist(path))
            return true;
        return kr_remove(path);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::RemoveSCMBranchEventsFile", 0, nullptr, nullptr);
        return false;
    }
}

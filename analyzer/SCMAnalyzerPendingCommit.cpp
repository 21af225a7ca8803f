// CSCMAnalyzer::CheckPendingArchiveCommit: what a commit session that a
// crash ended left in an archive directory. The archive layer finishes
// such a commit at its next access to the directory, except in analyze
// mode, which leaves it for a repair and reports it here.
#include "SCMAnalyzer.h"

#include "RepositoryPathNames.h"
#include "SCMAnalyzerArchivePath.h"
#include "SCMArchiveObjMgrCommitSession.h"

using repodbpaths::JoinPath;

int CSCMAnalyzer::CheckPendingArchiveCommit(const CKRString& archiveDirectory)
{
    using EPendingSession = CSCMArchiveObjMgrCommitSession::EPendingSession;
    const CKRString archivePath = JoinPath(archiveDirectory, "data/");
    unsigned int files = 0;
    const EPendingSession found = CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(archivePath, files);
    if (found == EPendingSession::eNone)
        return 0;
    ++m_nArchiveFileProblems;
    const bool committed = found == EPendingSession::eCommitted;
    const CKRString archiveName = SAnalyzerArchivePath(archiveDirectory).archiveName;
    CKRString line;
    if (!m_bRepair) {
        line.SafeFormat(committed ? "  %s - a commit that a crash cut short has %u files to put in place; it will be finished."
                                  : "  %s - %u files that an uncommitted change staged will be removed.",
                        archiveName.GetSafeStringPtr(), files);
    } else if (CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(archivePath) == 0) {
        line.SafeFormat(committed ? "  %s - a commit that a crash cut short was finished (%u files put in place)."
                                  : "  %s - %u files that an uncommitted change staged were removed.",
                        archiveName.GetSafeStringPtr(), files);
    } else {
        ++m_nUnresolvedProblems;
        line.SafeFormat("  *** Problem: %s - a commit that a crash cut short could not be finished (%u files to put in "
                        "place) ***",
                        archiveName.GetSafeStringPtr(), files);
        UpdateReport(line, false);
        return -1;
    }
    return UpdateReport(line, false);
}

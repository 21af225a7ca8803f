// CSCMAnalyzer::CheckPendingArchiveCommit: what a commit session that a
// crash ended left in an archive directory. The archive layer finishes
// such a commit at its next access to the directory, except in analyze
// mode, which leaves it for a repair and reports it here.
#include "SCMAnalyzer.h"

#include "RepositoryPathNames.h"
#include "SCMAnalyzerArchivePath.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <algorithm>

using repodbpaths::JoinPath;

namespace {

// The archived file a file name of a commit journal belongs to: its
// ".info", a segment (NAME.d~N-) or the data file itself.
std::string ArchivedFileOf(std::string name)
{
    const std::string info = ".info";
    if (name.size() > info.size() && name.compare(name.size() - info.size(), info.size(), info) == 0)
        return name.substr(0, name.size() - info.size());
    const size_t segment = name.rfind(".d~");
    if (segment != std::string::npos && name.back() == '-')
        return name.substr(0, segment);
    return name;
}

}  // namespace

bool CSCMAnalyzer::IsInCutCommit(const CKRString& name) const
{
    return std::find(m_cutCommitFiles.begin(), m_cutCommitFiles.end(), std::string(name.GetSafeStringPtr())) !=
           m_cutCommitFiles.end();
}

int CSCMAnalyzer::CheckPendingArchiveCommit(const CKRString& archiveDirectory)
{
    using EPendingSession = CSCMArchiveObjMgrCommitSession::EPendingSession;
    m_cutCommitFiles.clear();
    const CKRString archivePath = JoinPath(archiveDirectory, "data/");
    unsigned int files = 0;
    std::vector<std::string> named;
    const EPendingSession found = CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(archivePath, files, &named);
    if (found == EPendingSession::eNone)
        return 0;
    ++m_nArchiveFileProblems;
    const CKRString archiveName = SAnalyzerArchivePath(archiveDirectory).archiveName;
    CKRString line;
    if (found == EPendingSession::eJournalUnreadable || found == EPendingSession::eNotFollowed) {
        // Never damage and never clean: nothing of it is touched.
        ++m_nUnresolvedProblems;
        line.SafeFormat(found == EPendingSession::eNotFollowed
                            ? "  *** Problem: %s/~pending is a symbolic link or no folder: it is not followed, and "
                              "neither it nor what it points to is changed ***"
                            : "  *** Problem: %s - cannot read the journal of a commit that a crash cut short "
                              "(~pending/session~journal): nothing of that commit is removed ***",
                        archiveName.GetSafeStringPtr());
        UpdateReport(line, false);
        return -1;
    }
    const bool committed = found == EPendingSession::eCommitted;
    if (!m_bRepair) {
        if (committed)
            for (const std::string& name : named)
                m_cutCommitFiles.push_back(ArchivedFileOf(name));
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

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
    return m_cutCommitBlocksAll ||
           std::find(m_cutCommitFiles.begin(), m_cutCommitFiles.end(), std::string(name.GetSafeStringPtr())) !=
               m_cutCommitFiles.end();
}

void CSCMAnalyzer::RememberCutCommitFiles(const std::vector<std::string>& named)
{
    for (const std::string& name : named)
        m_cutCommitFiles.push_back(ArchivedFileOf(name));
}

void CSCMAnalyzer::BlockCutCommitFiles(const std::vector<std::string>& named)
{
    // A repair's archive access finishes such a commit before it reads any
    // file of the directory, and fails for each: every file is blocked.
    if (m_bRepair)
        m_cutCommitBlocksAll = true;
    else
        RememberCutCommitFiles(named);
}

int CSCMAnalyzer::CheckPendingArchiveCommit(const CKRString& archiveDirectory)
{
    using EPendingSession = CSCMArchiveObjMgrCommitSession::EPendingSession;
    m_cutCommitFiles.clear();
    m_cutCommitBlocksAll = false;
    const CKRString archivePath = JoinPath(archiveDirectory, "data/");
    unsigned int files = 0;
    std::vector<std::string> named;
    std::string blocked;
    const EPendingSession found =
        CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(archivePath, files, &named, &blocked);
    if (found == EPendingSession::eNone)
        return 0;
    ++m_nArchiveFileProblems;
    const CKRString archiveName = SAnalyzerArchivePath(archiveDirectory).archiveName;
    CKRString line;
    if (found == EPendingSession::eJournalUnreadable || found == EPendingSession::eNotFollowed ||
        found == EPendingSession::eCommitBlocked) {
        // Never damage and never clean: nothing of it is touched. The files
        // such a commit may put in place (all of the directory's when its
        // journal cannot be read) are blocked by it: reported with it,
        // once, and not judged one by one.
        ++m_nUnresolvedProblems;
        if (found == EPendingSession::eNotFollowed) {
            line.SafeFormat("  *** Problem: %s/~pending is a symbolic link or no folder: it is not followed, and "
                            "neither it nor what it points to is changed ***",
                            archiveName.GetSafeStringPtr());
        } else if (found == EPendingSession::eJournalUnreadable) {
            m_cutCommitBlocksAll = true;
            line.SafeFormat("  *** Problem: %s - cannot read the journal of a commit that a crash cut short "
                            "(~pending/session~journal): nothing of that commit is removed, and the archived files "
                            "of the directory, which it may put in place, are blocked until it can be read ***",
                            archiveName.GetSafeStringPtr());
        } else {
            BlockCutCommitFiles(named);
            line.SafeFormat("  *** Problem: %s - a commit that a crash cut short cannot be finished: its staged "
                            "copy ~pending/%s is not a regular file; nothing of that commit is changed, and the "
                            "archived files it blocks are not checked ***",
                            archiveName.GetSafeStringPtr(), blocked.c_str());
        }
        UpdateReport(line, false);
        return -1;
    }
    const bool committed = found == EPendingSession::eCommitted;
    if (!m_bRepair) {
        if (committed)
            RememberCutCommitFiles(named);
        line.SafeFormat(committed ? "  %s - a commit that a crash cut short has %u files to put in place; it will be finished."
                                  : "  %s - %u files that an uncommitted change staged will be removed.",
                        archiveName.GetSafeStringPtr(), files);
    } else if (CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(archivePath) == 0) {
        line.SafeFormat(committed ? "  %s - a commit that a crash cut short was finished (%u files put in place)."
                                  : "  %s - %u files that an uncommitted change staged were removed.",
                        archiveName.GetSafeStringPtr(), files);
    } else {
        ++m_nUnresolvedProblems;
        if (committed)
            BlockCutCommitFiles(named);  // still half placed: reported here, once
        line.SafeFormat(committed ? "  *** Problem: %s - a commit that a crash cut short could not be finished (%u "
                                    "files to put in place) ***"
                                  : "  *** Problem: %s - %u files that an uncommitted change staged could not be "
                                    "removed ***",
                        archiveName.GetSafeStringPtr(), files);
        UpdateReport(line, false);
        return -1;
    }
    return UpdateReport(line, false);
}

// CSCMAnalyzer::CheckPendingArchiveCommit: what a commit session that a
// crash ended left in an archive directory. The archive layer finishes
// such a commit at its next access to the directory, except in analyze
// mode, which leaves it for a repair and reports it here.
// CSCMAnalyzer::CheckCutRepositoryWrites: the same for the writes of
// repository object files and their histories (RepositoryFilesCommit.h),
// which the next load of the cache finishes.
#include "SCMAnalyzer.h"

#include "RepositoryFilesCommit.h"
#include "RepositoryPathNames.h"
#include "SCMAnalyzerArchivePath.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include "ArchiveFileUtil.h"
#include "ArchiveMergeJournal.h"
#include "ArchiveSessionJournal.h"
#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRStringList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

using repodbpaths::JoinPath;

namespace {

// Whether name is the temporary of a rewrite of an archive file
// ("NAME.~XXXXXX", the six characters mkstemp picks) rather than an
// archived file of that name, which has its ".info" beside it.
bool IsArchiveRewriteTemporary(const std::string& name, const std::unordered_set<std::string>& names)
{
    constexpr size_t kUnique = 6;
    constexpr size_t kMark = 2;  // ".~"
    if (name.size() <= kMark + kUnique || name.compare(name.size() - kUnique - kMark, kMark, ".~") != 0)
        return false;
    for (size_t i = name.size() - kUnique; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return names.count(name + ".info") == 0;
}

}  // namespace

CKRString CSCMAnalyzer::WayOutText(const std::vector<CKRString>& aside, const CKRString& loses)
{
    CKRString text("Way out: move aside ");
    for (size_t i = 0; i < aside.size(); ++i) {
        if (i > 0)
            text += " and ";
        text += "\"";
        text += aside[i];
        text += "\"";
    }
    text += " (this loses ";
    text += loses;
    text += "), then repair again.";
    return text;
}

int CSCMAnalyzer::CheckCutArchiveCommits(const CKRString& mainlineDirectory)
{
    m_sweptCutCommits.clear();
    CKRStringList entries;
    GetDirListForDirectory(mainlineDirectory, entries);
    int cancel = 0;
    for (unsigned int i = 1; i <= entries.GetCount() && cancel != 1; ++i) {
        const CKRString directory = JoinPath(mainlineDirectory, *entries.GetStringAt(i));
        struct stat status {};
        // Only the mainline's own folders, the data folder too: a link is
        // the archive pass's to report, and what it leads to is never
        // looked at.
        if (::lstat(directory.GetSafeStringPtr(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            ::lstat(JoinPath(directory, "data").GetSafeStringPtr(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            ::lstat(JoinPath(directory, "data/~pending").GetSafeStringPtr(), &status) != 0)
            continue;
        const int result = CheckPendingArchiveSession(directory);
        if (result == 1)
            cancel = 1;
        m_sweptCutCommits[std::string(directory.GetSafeStringPtr(), directory.GetLength())] = {
            m_cutCommitFiles, m_cutCommitBlocksAll, result == 1 ? 0 : result};
    }
    return cancel;
}

bool CSCMAnalyzer::IsInCutCommit(const CKRString& name) const
{
    return m_cutCommitBlocksAll ||
           std::find(m_cutCommitFiles.begin(), m_cutCommitFiles.end(), std::string(name.GetSafeStringPtr())) !=
               m_cutCommitFiles.end();
}

void CSCMAnalyzer::RememberCutCommitFiles(const std::vector<std::string>& named)
{
    for (const std::string& name : named) {
        std::string file = archivejournal::ArchivedFileOf(name);
        if (std::find(m_cutCommitFiles.begin(), m_cutCommitFiles.end(), file) == m_cutCommitFiles.end())
            m_cutCommitFiles.push_back(std::move(file));
    }
}

int CSCMAnalyzer::CheckPendingArchiveCommit(const CKRString& archiveDirectory)
{
    const int found = CheckPendingArchiveSession(archiveDirectory);
    if (found != 0)
        return found;
    return CheckArchiveRewriteTemporaries(archiveDirectory);
}

int CSCMAnalyzer::CheckArchiveRewriteTemporaries(const CKRString& archiveDirectory)
{
    const CKRString dataDirectory = JoinPath(archiveDirectory, "data");
    CKRStringList listed;
    GetFileListForDirectory(dataDirectory, listed, nullptr);
    std::unordered_set<std::string> names;
    for (unsigned int i = 1; i <= listed.GetCount(); ++i)
        names.insert(listed.GetStringAt(i)->GetSafeStringPtr());
    std::vector<std::string> temporaries;
    for (const std::string& name : names)
        if (IsArchiveRewriteTemporary(name, names))
            temporaries.push_back(name);
    if (temporaries.empty())
        return 0;
    ++m_nArchiveFileProblems;
    unsigned int kept = 0;
    if (m_bRepair) {
        for (const std::string& name : temporaries) {
            const CKRString path = JoinPath(dataDirectory, CKRString(name.c_str()));
            // A link's target may lie outside the mainline: only the link goes.
            if (!RemoveArchiveFile(path) && kr_access(path, 'f', nullptr))
                ++kept;
        }
    }
    const CKRString archiveName = SAnalyzerArchivePath(archiveDirectory).archiveName;
    const unsigned int count = static_cast<unsigned int>(temporaries.size());
    CKRString line;
    if (kept > 0) {
        ++m_nUnresolvedProblems;
        line.SafeFormat("  *** Problem: %s - %u of %u temporary files of interrupted archive file writes could not "
                        "be removed ***",
                        archiveName.GetSafeStringPtr(), kept, count);
    } else {
        line.SafeFormat(m_bRepair ? "  %s - temporary files of interrupted archive file writes found.  %u files were "
                                    "removed."
                                  : "  %s - temporary files of interrupted archive file writes found.  %u files will "
                                    "be removed.",
                        archiveName.GetSafeStringPtr(), count);
    }
    return UpdateReport(line, false);
}

namespace {

// The archived files m_cutCommitFiles names, for a report line: "a.c, b.c".
CKRString ListOfNames(const std::vector<std::string>& names)
{
    CKRString list;
    for (const std::string& name : names) {
        if (!list.IsEmpty())
            list += ", ";
        list += CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
    }
    return list;
}

}  // namespace

int CSCMAnalyzer::CheckPendingArchiveSession(const CKRString& archiveDirectory)
{
    using EPendingSession = CSCMArchiveObjMgrCommitSession::EPendingSession;
    m_cutCommitFiles.clear();
    m_cutCommitBlocksAll = false;
    // A directory the mainline pass looked at before any archived file was
    // read is reported once, there: here only what it blocks is restored.
    const std::string key(archiveDirectory.GetSafeStringPtr(), archiveDirectory.GetLength());
    if (const auto swept = m_sweptCutCommits.find(key); swept != m_sweptCutCommits.end()) {
        m_cutCommitFiles = swept->second.files;
        m_cutCommitBlocksAll = swept->second.all;
        return swept->second.result;
    }
    const CKRString archivePath = JoinPath(archiveDirectory, "data/");
    unsigned int files = 0;
    std::vector<std::string> named;
    std::string blocked;
    std::string why;
    const EPendingSession found =
        CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(archivePath, files, &named, &blocked, &why);
    if (found == EPendingSession::eNone)
        return 0;
    // A pending folder that holds no staged copy (a crash before the
    // session staged one), or a journal whose every copy is in place
    // already (a crash before it was removed), changes nothing when it
    // goes: a repair removes it without a word, and it is no problem.
    const bool leftover = (found == EPendingSession::eUncommitted && files == 0) || found == EPendingSession::eCommitPlaced;
    if (leftover && (!m_bRepair || CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(archivePath) == 0))
        return 0;
    ++m_nArchiveFileProblems;
    const CKRString archiveName = SAnalyzerArchivePath(archiveDirectory).archiveName;
    const CKRString pendingPath = JoinPath(archiveDirectory, "data/~pending");
    const auto wayOut = [&](const CKRString& loses) {
        return WayOutText({pendingPath}, loses);
    };
    const auto lostCommit = [&] {
        CKRString loses;
        loses.SafeFormat("the cut commit: %u staged files of the archived files %s", files,
                         ListOfNames(m_cutCommitFiles).GetSafeStringPtr());
        return loses;
    };
    CKRString line;
    if (leftover) {
        ++m_nUnresolvedProblems;
        line.SafeFormat("  *** Problem: %s - what a commit that a crash cut short left once all of it was in place "
                        "could not be removed. %s ***",
                        archiveName.GetSafeStringPtr(),
                        wayOut(CKRString("nothing: every file of that commit is in place")).GetSafeStringPtr());
        UpdateReport(line, false);
        return -1;
    }
    // A merge of archive directories that a crash cut short and that this
    // run does not finish first holds the directory: what a commit left
    // there is neither finished nor dropped before the merge is. A mainline
    // pass finishes such a merge before it looks at archive directories,
    // unless it cannot; a run on one archive directory never does.
    const bool mergeFinishedFirst = m_pBranchDirectories != nullptr && !m_bArchiveMergeJournalPending;
    if (!mergeFinishedFirst && found != EPendingSession::eNotFollowed &&
        !MergeJournalBlockingWrite(SAnalyzerArchivePath(archiveDirectory).databaseDirectory, archivePath).IsEmpty()) {
        ++m_nUnresolvedProblems;
        if (found == EPendingSession::eJournalUnreadable)
            m_cutCommitBlocksAll = true;
        else
            RememberCutCommitFiles(named);
        line.SafeFormat("  *** Problem: %s/~pending - what a commit that a crash cut short left there waits for the "
                        "unfinished merge of archive directories that holds this directory: nothing of it is changed "
                        "until a repair has finished the merge ***",
                        archiveName.GetSafeStringPtr());
        UpdateReport(line, false);
        return -1;
    }
    // Never damage and never clean: nothing of what is kept is touched. The
    // files such a commit may put in place (all of the directory's when
    // its journal cannot be read) are blocked by it, reported with it once
    // and not judged one by one; the directory's other files are read and
    // repaired as they stand.
    const auto keptLine = [&](const char* what) {
        ++m_nUnresolvedProblems;
        RememberCutCommitFiles(named);
        line.SafeFormat("  *** Problem: %s - a commit that a crash cut short cannot be finished: %s; nothing of that "
                        "commit is changed (the live files, the journal and the staged copies are kept). Until it "
                        "is, the archived files it names (%s) are not checked and cannot be read, and nothing can "
                        "be saved into this directory. %s ***",
                        archiveName.GetSafeStringPtr(), what, ListOfNames(m_cutCommitFiles).GetSafeStringPtr(),
                        wayOut(lostCommit()).GetSafeStringPtr());
        UpdateReport(line, false);
        return -1;
    };
    switch (found) {
    case EPendingSession::eNotFollowed:
        ++m_nUnresolvedProblems;
        line.SafeFormat("  *** Problem: %s/~pending is a symbolic link or no folder: it is not followed, and "
                        "neither it nor what it points to is changed. %s ***",
                        archiveName.GetSafeStringPtr(),
                        wayOut(CKRString("whatever a commit left behind it")).GetSafeStringPtr());
        UpdateReport(line, false);
        return -1;
    case EPendingSession::eJournalUnreadable:
        ++m_nUnresolvedProblems;
        m_cutCommitBlocksAll = true;
        line.SafeFormat("  *** Problem: %s - cannot read the journal of a commit that a crash cut short "
                        "(~pending/session~journal), or it does not check out: nothing of that commit is removed, "
                        "and the archived files of the directory, which it may put in place, are blocked until "
                        "it can be read. %s ***",
                        archiveName.GetSafeStringPtr(),
                        wayOut(CKRString("the cut commit, whose files cannot be told")).GetSafeStringPtr());
        UpdateReport(line, false);
        return -1;
    case EPendingSession::eCommitBlocked: {
        const std::string what = "its staged copy ~pending/" + blocked + " " + why;
        return keptLine(what.c_str());
    }
    case EPendingSession::eCommitUnproven: {
        const std::string what =
            std::string("its journal ~pending/session~journal ") + archivejournal::JournalWithoutSumsText();
        return keptLine(what.c_str());
    }
    default:
        break;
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
            RememberCutCommitFiles(named);  // still half placed: reported here, once
        CKRString loses;
        if (committed)
            loses = lostCommit();
        else
            loses.SafeFormat("%u staged files that no commit names", files);
        line.SafeFormat(committed ? "  *** Problem: %s - a commit that a crash cut short could not be finished (%u "
                                    "files to put in place). %s ***"
                                  : "  *** Problem: %s - %u files that an uncommitted change staged could not be "
                                    "removed. %s ***",
                        archiveName.GetSafeStringPtr(), files, wayOut(loses).GetSafeStringPtr());
        UpdateReport(line, false);
        return -1;
    }
    return UpdateReport(line, false);
}

// ---- repository folders ------------------------------------------------------------------

namespace {

// The last two components of a path ("folder/name"), by which a history
// of a repository folder is known whatever the mainline path's spelling.
std::string FolderAndName(const std::string& path)
{
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return path;
    const size_t before = path.rfind('/', last - 1);
    return before == std::string::npos ? path : path.substr(before + 1);
}

// The file a staged copy ("folder/~pending/name") is put in place of:
// "folder/name".
CKRString LiveFileOf(const CKRString& staged)
{
    const std::string path(staged.GetSafeStringPtr(), staged.GetLength());
    const size_t last = path.rfind('/');
    const size_t pending = last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
    if (pending == std::string::npos)
        return staged;
    const std::string folder = path.substr(0, pending);
    const std::string name = path.substr(last + 1);
    return JoinPath(CKRString(CKRString::kConstructUTF8, folder.data(), static_cast<unsigned int>(folder.size())),
                    CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size())));
}

bool IsHistoryFile(const CKRString& path)
{
    const std::string ending = "_event.rpo";
    const std::string name(path.GetSafeStringPtr(), path.GetLength());
    return name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

// The staged object files of a cut write past its point of no return, by
// the file each replaces: what the analysis reads in their place.
void RememberStagedObjFiles(const CRepositoryFilesCommit::SLeftover& found, std::map<std::string, CKRString>& objFiles)
{
    if (found.kind == CRepositoryFilesCommit::ELeftover::eCommitted)
        for (const CKRString& staged : found.staged)
            if (const CKRString live = LiveFileOf(staged); !IsHistoryFile(live))
                objFiles[std::string(live.GetSafeStringPtr(), live.GetLength())] = staged;
}

}  // namespace

bool CSCMAnalyzer::IsInCutRepositoryWrite(const CKRString& path) const
{
    return std::find(m_cutWriteHistories.begin(), m_cutWriteHistories.end(),
                     FolderAndName(std::string(path.GetSafeStringPtr(), path.GetLength()))) !=
           m_cutWriteHistories.end();
}

bool CSCMAnalyzer::IsCutRepositoryWriteLeft(const CKRString& mainlineDirectory) const
{
    using ELeftover = CRepositoryFilesCommit::ELeftover;
    const ELeftover left = CRepositoryFilesCommit::Inspect(mainlineDirectory).kind;
    return left == ELeftover::eCommitted || left == ELeftover::eCannotRead ||
           (left == ELeftover::eUncommitted && m_bRepair);
}

namespace {

// What moving a kept write of repository files aside loses, for its
// way-out line: the files it would put in place, by their paths below the
// mainline (the first few of them).
CKRString LostWriteText(const CKRString& mainlineDirectory, const std::vector<CKRString>& held)
{
    constexpr size_t kNamed = 8;
    if (held.empty())
        return CKRString("the cut write, whose files cannot be told");
    CKRString text;
    text.SafeFormat("the cut write of %u files: ", static_cast<unsigned int>(held.size()));
    const std::string prefix = std::string(mainlineDirectory.GetSafeStringPtr()) + "/";
    for (size_t i = 0; i < held.size() && i < kNamed; ++i) {
        std::string path(held[i].GetSafeStringPtr(), held[i].GetLength());
        if (path.compare(0, prefix.size(), prefix) == 0)
            path.erase(0, prefix.size());
        if (i > 0)
            text += ", ";
        text += CKRString(CKRString::kConstructUTF8, path.data(), static_cast<unsigned int>(path.size()));
    }
    if (held.size() > kNamed) {
        CKRString more;
        more.SafeFormat(" and %u more", static_cast<unsigned int>(held.size() - kNamed));
        text += more;
    }
    return text;
}

}  // namespace

int CSCMAnalyzer::CheckCutRepositoryWrites(const CKRString& mainlineDirectory)
{
    using ELeftover = CRepositoryFilesCommit::ELeftover;
    m_cutWriteHistories.clear();
    m_cutWriteObjFiles.clear();
    m_cutWriteHeldFiles.clear();
    m_cutWriteHoldsAll = false;
    const CRepositoryFilesCommit::SLeftover found = CRepositoryFilesCommit::Inspect(mainlineDirectory);
    // A repository folder that is a link is not looked behind, whatever a
    // write may have left there: said once, unresolved.
    for (const CKRString& link : found.notFollowed)
        ReportSymbolicLink(link);
    if (found.kind == ELeftover::eNone)
        return 0;
    // Pending folders that hold no staged file, or the journal of a write
    // whose every copy is in place already, change nothing when they go: a
    // repair removes them without a word, and they are no problem.
    const bool leftover = (found.kind == ELeftover::eUncommitted && found.staged.empty()) || found.allPlaced;
    if (leftover && (!m_bRepair || CRepositoryFilesCommit::FinishCut(mainlineDirectory)))
        return 0;
    ++m_nDatabaseFileProblems;
    const unsigned int files = static_cast<unsigned int>(found.staged.size());
    const unsigned int folders = static_cast<unsigned int>(found.folders.size());
    const bool committed = found.kind == ELeftover::eCommitted;
    const auto wayOut = [&](const CKRString& loses) {
        return WayOutText(CRepositoryFilesCommit::PendingFolders(mainlineDirectory), loses);
    };
    CKRString line;
    // The histories a cut write holds staged are left to it while it stands
    // (one of its object files may already name what stands behind a
    // history's chain); once a repair has finished or dropped it, they are
    // whole and are checked as every other history is. The files it may
    // still replace are held: nothing is repaired over them.
    const auto keepIt = [&] {
        ++m_nUnresolvedProblems;
        for (const CKRString& history : found.histories)
            m_cutWriteHistories.push_back(FolderAndName(std::string(history.GetSafeStringPtr())));
        m_cutWriteHeldFiles = found.heldFiles;
        m_cutWriteHoldsAll = found.kind == ELeftover::eCannotRead;
    };
    if (leftover) {
        keepIt();
        line.SafeFormat("  *** Problem: what a write of repository files that a crash cut short left once all of it "
                        "was in place could not be removed. %s ***",
                        wayOut(CKRString("nothing: every file of that write is in place")).GetSafeStringPtr());
    } else if (found.kind == ELeftover::eCannotRead) {
        keepIt();
        line.SafeFormat("  *** Problem: %s - what a write of repository files that a crash cut short left cannot be "
                        "read, does not check out, or is a symbolic link or no folder: nothing of it is changed. "
                        "Until it is, no repository file of this mainline is repaired. %s ***",
                        found.unreadable.GetSafeStringPtr(), wayOut(LostWriteText(mainlineDirectory, {})).GetSafeStringPtr());
    } else if (committed && !found.failedCopy.IsEmpty()) {
        keepIt();
        line.SafeFormat("  *** Problem: a write of repository files that a crash cut short cannot be finished: its "
                        "%s %s %s; nothing of it is changed (the repository files, the journal and the staged copies "
                        "are kept). %s ***",
                        found.withoutSums ? "journal" : "staged copy", found.failedCopy.GetSafeStringPtr(),
                        found.failedWhy.c_str(),
                        wayOut(LostWriteText(mainlineDirectory, found.heldFiles)).GetSafeStringPtr());
    } else if (!m_bRepair) {
        for (const CKRString& history : found.histories)
            m_cutWriteHistories.push_back(FolderAndName(std::string(history.GetSafeStringPtr())));
        RememberStagedObjFiles(found, m_cutWriteObjFiles);
        line.SafeFormat(committed ? "  A write of repository files and their history that a crash cut short has %u "
                                    "files to put in place in %u repository folders; it will be finished."
                                  : "  %u files that an unfinished write of repository files staged in %u repository "
                                    "folders will be removed: no journal commits them. Removing them changes no "
                                    "repository file or history; whatever of that write is in place already stays.",
                        files, folders);
    } else if (CRepositoryFilesCommit::FinishCut(mainlineDirectory)) {
        line.SafeFormat(committed ? "  A write of repository files and their history that a crash cut short was "
                                    "finished (%u files put in place in %u repository folders)."
                                  : "  %u files that an unfinished write of repository files staged in %u repository "
                                    "folders were removed: no journal commits them. Removing them changed no "
                                    "repository file or history; whatever of that write was in place already stays.",
                        files, folders);
    } else {
        keepIt();
        // What is still staged is read as the trees it makes, as in analyze
        // mode: nothing held is repaired over it.
        RememberStagedObjFiles(CRepositoryFilesCommit::Inspect(mainlineDirectory), m_cutWriteObjFiles);
        CKRString loses;
        if (committed)
            loses = LostWriteText(mainlineDirectory, found.heldFiles);
        else
            loses.SafeFormat("%u staged files that no journal commits", files);
        line.SafeFormat(committed ? "  *** Problem: a write of repository files that a crash cut short could not be "
                                    "finished (%u files to put in place in %u repository folders). %s ***"
                                  : "  *** Problem: %u files that an unfinished write of repository files staged in "
                                    "%u repository folders could not be removed. %s ***",
                        files, folders, wayOut(loses).GetSafeStringPtr());
    }
    return UpdateReport(line, false);
}

// The archive data file analysis of CSCMAnalyzer: for each archived file
// of an archive directory, the revisions its ".info" lists against those
// its data file holds, and with option e every revision rebuilt; the
// archive-data pass that runs it (and the cross-check) on one directory.
//
// Choices made here:
// - A revision is rebuilt in memory when its ".info" gives it at most
//   16 MB, else into a temporary file: small revisions cost no file
//   operations, large ones no memory.
// - Every finding here is also a problem of the run (m_nArchiveFileProblems),
//   in an archive-data run as in a mainline pass, so that no finding ends as
//   success; the findings a repair cannot mend (all but a bad delta CRC
//   that the archive manages to correct) are also counted in
//   m_nUnresolvedProblems.
// - Findings the listing of archived files would hide are reported too: a
//   "data" folder that cannot be listed, an ".info" without its data file,
//   a data file without its ".info" (or with one that cannot be read), and
//   a file whose revisions cannot be extracted, with the file and the
//   system's reason. A missing revision is a finding of its own when the
//   two files list as many revisions (no "*** Problem" line counted it).
// - Every share's ".link" is checked, verbose or not: one that cannot be
//   used, or names an archive directory that does not exist, is a problem.
// - A repair also mends what an interrupted rewrite leaves: a record that
//   the data file holds but the ".info" does not list is hidden (under
//   the file's object lock, so a save that has committed its data file but
//   not yet its ".info" is never taken for one), and the work files of
//   rewrites ended part-way are removed. An analysis reports both as
//   problems a repair mends. Records that a save cut between its two
//   commits appended (its abandoned ".info" work copy names them) are named
//   as that save's leftovers and hidden, shared file or not: no branch
//   names a revision whose header never reached the ".info".
// - A repair of a directory of archive data takes the lock of the mainline
//   that holds it, when its parent is one; when another process holds it,
//   nothing is repaired and the run fails with "\nError opening
//   database.".
#include "SCMAnalyzer.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveStatus.h"
#include "KRDirectoryList.h"
#include "KRFile.h"
#include "KRMemFile.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "SCMAnalyzerArchivePath.h"
#include "SCMAnalyzerBranchReferences.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "VKDateTime.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Progress steps are sent only for directories of more files than this.
constexpr unsigned int kProgressStepThreshold = 25;
// Results of the share check of CSCMArchiveObjMgr::analyzeArchiveLinkFile.
constexpr int kShareBaseMissing = -5;   // the ".link" names a directory that is not there
constexpr int kShareLinkUnusable = -6;  // the ".link" cannot be read or is invalid
constexpr int kShareBaseLinkedUnreadable = -7;  // the base's ".linked" cannot be read
// Revisions up to this size are rebuilt in memory, larger ones on disk.
constexpr uint32_t kLargestRevisionInMemory = 16u << 20;

// Counts of one directory's analysis.
struct SDataFileCounts
{
    int problems = 0;    // findings
    int unresolved = 0;  // findings a repair leaves as they are
    int fixed = 0;       // findings mended
};

bool IsSelected(const CKRString& selected, const CKRString& name)
{
    return selected.IsEmpty() || selected.Compare(name, false) == 0;
}

// Whether the one-file filter selected (not empty) matches a name of the
// lists.
bool SelectsAny(const CKRString& selected, std::initializer_list<const CKRStringList*> lists)
{
    for (const CKRStringList* list : lists)
        for (unsigned int i = 1; i <= list->GetCount(); ++i)
            if (const CKRString* name = list->GetStringAt(i); name != nullptr && IsSelected(selected, *name))
                return true;
    return false;
}

// The texts of a revision list, for lookups that compare exactly (as
// IsStringInList without ignoring case does).
std::unordered_set<std::string> RevisionSet(const CKRStringList& revisions)
{
    std::unordered_set<std::string> set;
    for (unsigned int i = 1; i <= revisions.GetCount(); ++i) {
        if (const CKRString* revision = revisions.GetStringAt(i))
            set.insert(revision->GetSafeStringPtr());
    }
    return set;
}

// The path of an archived file's data file (suffix empty) or of one of its
// companions in the archive directory.
CKRString ArchivedFilePath(const CKRString& archiveDirectory, const CKRString& name, const CKRString& suffix)
{
    CKRString path(archiveDirectory);
    path += "/data/";
    path += name;
    path += suffix;
    return path;
}

// What keeps the file at path from giving its revisions: the system's reason
// when it cannot be read, "missing" when it is not there, else "damaged".
CKRString WhyUnusable(const CKRString& path)
{
    CKRString reason;
    if (CKRFile::CannotBeRead(path, reason)) {
        CKRString text("Cannot read ");
        text += path;
        text += ": ";
        text += reason;
        return text;
    }
    CKRString text(path);
    text += kr_access(path, 'f', nullptr) ? " is damaged." : " is missing.";
    return text;
}

}  // namespace

CKRString LockedArchiveFileText(const CSCMAnalyzer& engine, const CSCMArchiveObjMgr& manager,
                                const SAnalyzerArchivePath& path, const CKRString& fileName)
{
    const CKRString lock = manager.archiveObjectLockPath(path.managerName, fileName);
    CKRString text(engine.IsStaleLockFile(lock) ? "the archive file is locked by a stale lock file, which a repair "
                                                  "removes ("
                                                : "the archive file is locked by another process (lock file ");
    text += lock;
    text += ")";
    return text;
}

namespace {

// The number of label events of the info record last read.
int LabelEventCount(const CSCMArchiveInfoFile* info)
{
    if (info == nullptr || info->m_events == nullptr)
        return 0;
    int labels = 0;
    unsigned long index = 0;
    while (info->m_events->FindNextEventByType(SCMEventLabeled, index) != nullptr)
        ++labels;
    return labels;
}

// What the report line of a revision rebuilt without fault tells, taken
// from its ".info" header.
struct SRebuiltRevision
{
    bool rebuilt = false;  // set once the revision passed every check
    uint32_t fileSize = 0;
    double archiveDate = 0;
    int labels = 0;

    static SRebuiltRevision From(const CSCMArchiveInfoFile& info)
    {
        SRebuiltRevision facts;
        facts.rebuilt = true;
        facts.fileSize = info.m_fileSize;
        facts.archiveDate = info.m_archiveDate;
        facts.labels = LabelEventCount(&info);
        return facts;
    }
};

// The analysis of the archived files of one archive directory through one
// archive object manager.
class CDataFileAnalysis
{
public:
    CDataFileAnalysis(CSCMAnalyzer& engine, CSCMArchiveObjMgr& manager, const SAnalyzerArchivePath& path,
                      const CKRString& archiveDirectory)
        : m_engine(engine), m_manager(manager), m_path(path), m_directory(archiveDirectory)
    {
    }

    // Checks one archived file: revision lists, and each revision rebuilt
    // with option e. 1 when a report line was answered with cancel.
    int AnalyzeOneArchivedFile(const CKRString& name);
    // Reports an archived file of which only one of the two files can be
    // used: the ".info" (dataMissing) or the data file. 1 on cancel.
    int ReportIncompleteArchivedFile(const CKRString& name, bool dataMissing);
    // Where the listing names each archived file (a run on one archive
    // directory, a verbose report, or one that extracts every revision):
    // the line of a file that a commit that a crash cut short holds, which
    // is not checked (the commit was reported once, with what it blocks).
    int ReportHeldByCutCommit(const CKRString& name);
    // Reports (and in repair removes) the work files that rewrites ended
    // part-way left in the directory. 1 on cancel.
    int RemoveAbandonedWorkFiles();

    SDataFileCounts m_counts;

private:
    // Notes, for each archived file whose save a crash cut between its two
    // commits, the revisions that the save's abandoned ".info" work copy
    // names: the records the save appended to the data file that its
    // ".info" never came to name.
    void NoteCutSaves(const CKRStringList& workFiles);
    // Reports (and in repair hides) the records of the archived file name
    // that a save cut short appended (orphans, all noted by NoteCutSaves):
    // what an unfinished save left, which no branch can name. 1 on cancel.
    int ReportCutSave(const CKRString& name, const std::vector<std::string>& orphans);
    // Rebuilds, in one pass over the file, every revision of infoRevisions
    // that the data file also holds; one entry per revision of
    // infoRevisions, set for those rebuilt without fault.
    std::vector<SRebuiltRevision> RebuildInOnePass(const CKRString& name, const CKRStringList& infoRevisions,
                                                   const std::unordered_set<std::string>& inData);
    // Rebuilds one revision (in memory or a temporary file); 1 on cancel.
    int ExtractOneRevision(const CKRString& name, const CKRString& revision, const CKRString* size);
    // Reports the line of a revision rebuilt without fault; 1 on cancel.
    int ReportRebuilt(const CKRString& revision, const SRebuiltRevision& facts);
    // What a revision of the archived file name that failed with status
    // needs when no repair can mend it: the file to restore from a backup.
    // Empty for an error that is no damage (a file that cannot be read).
    CKRString RestoreAdvice(const CKRString& name, int status) const;

    // Reports the bytes a data file holds after its last record and its
    // ".info" after its last revision block and, in repair, cuts them off;
    // 1 on cancel.
    int ReportBytesAfterRecords(const CKRString& name, uint64_t bytes, uint64_t infoBytes);
    // Reports the first line of the ".info" (ofInfo) or of a data file
    // record header that is not what its place allows; 1 on cancel.
    int ReportLineFault(const CKRString& name, const SArchiveLineFault& fault, bool ofInfo);
    // Reports the "Archived file: " line of an archive-data run; its answer.
    int ReportFileName(const CKRString& name);
    // True when a branch object file of the directory (or one a repair
    // set aside) names the revision of the archived file, or when that
    // cannot be told (such a file cannot be read). The files are read once,
    // when first asked.
    bool NamedByABranch(const CKRString& name, const CKRString& revision)
    {
        if (!m_referencesRead) {
            CKRStringList unreadable;
            m_allReferencesRead = m_references.Read(m_directory, unreadable) && m_references.unreadableSetAside.GetCount() == 0;
            m_referencesRead = true;
        }
        return !m_allReferencesRead || m_references.Names(name, revision);
    }
    // Counts a finding that no repair of this pass mends.
    void Unresolved()
    {
        ++m_counts.problems;
        ++m_counts.unresolved;
    }

    CSCMAnalyzer& m_engine;
    CSCMArchiveObjMgr& m_manager;
    const SAnalyzerArchivePath& m_path;  // the directory's archive names
    const CKRString& m_directory;        // the archive directory
    SBranchReferences m_references;      // what its branch object files name, once read
    // Archived file -> revisions the ".info" work copy of its cut save names.
    std::unordered_map<std::string, std::unordered_set<std::string>> m_cutSaveRevisions;
    bool m_referencesRead = false;
    bool m_allReferencesRead = false;
};

}  // namespace

int CSCMAnalyzer::GetListArchiveDirDataFiles(CKRStringList& list)
{
    list.EmptyListAndDeleteContents();
    const SAnalyzerArchivePath path(m_strDBDirectory);
    CSCMArchiveObjMgr manager(path.databaseDirectory, CKRString(), false, false);
    manager.getListOfArchiveFilenames(path.managerName, list, CSCMArchiveObjMgr::kListArchivedFiles);
    return 0;
}

bool CSCMAnalyzer::IsArchiveDirFileName(const CKRString& name) const
{
    if (name.IsEmpty())
        return false;
    const SAnalyzerArchivePath path(m_strDBDirectory);
    CSCMArchiveObjMgr manager(path.databaseDirectory, CKRString(), false, false);
    CKRStringList files;
    CKRStringList infoWithoutData;
    CKRStringList dataWithoutInfo;
    manager.getListOfArchiveFilenames(path.managerName, files, CSCMArchiveObjMgr::kListArchivedFilesAndShares);
    manager.getListOfIncompleteArchivedFiles(path.managerName, infoWithoutData, dataWithoutInfo);
    return SelectsAny(name, {&files, &infoWithoutData, &dataWithoutInfo});
}

int CSCMAnalyzer::AnalyzeArchiveDir()
{
    // A repair writes beside the server only under the mainline's lock.
    CRepositoryDatabase mainline;
    CKRString basePath;
    const SAnalyzerArchivePath path(m_strDBDirectory);
    if (m_bRepair && CRepositoryDatabase::DoesDirectoryContainBaseRepoFile(path.databaseDirectory, basePath) &&
        OpenMainlineDatabase(mainline, path.databaseDirectory) != 0)
        return -1;
    m_bDatabaseOpened = true;
    // A run with neither check chosen reads no file: it says so and ends
    // as a pass that did not read everything, never as a clean archive.
    if (!m_bCrossCheckArchiveFiles && !m_bAnalyzeArchiveDeltaFiles) {
        CKRString line("  No check was chosen (");
        line += m_strArchiveCheckNames;
        line += "): no archived file was checked.";
        return UpdateReport(line, false) == 1 ? 1 : -1;
    }
    // No archived file can be locked while a runtime folder of the
    // mainline is not followed; a folder that is a link is not followed
    // either. Each is reported once.
    if ((m_bCrossCheckArchiveFiles || m_bAnalyzeArchiveDeltaFiles) &&
        (ReportRuntimeFoldersNotFollowed(path.databaseDirectory, "no archived file was checked or cleaned.") > 0 ||
         ReportSymbolicLinks(m_strDBDirectory, CKRString()) > 0))
        return 0;
    int result = 0;
    if ((m_bCrossCheckArchiveFiles || m_bAnalyzeArchiveDeltaFiles) && CheckPendingArchiveCommit(m_strDBDirectory) == 1)
        result = 1;
    if (m_bCrossCheckArchiveFiles && result == 0)
        result = AnalyzeArchiveDirRepoFiles(m_strDBDirectory, nullptr);
    if (m_bAnalyzeArchiveDeltaFiles && result == 0)
        result = AnalyzeArchiveDirDataFiles(m_strDBDirectory);
    return result;
}

int CSCMAnalyzer::AnalyzeArchiveDirDataFiles(const CKRString& archiveDirectory)
{
    CKRString text("Analyzing [");
    text += archiveDirectory;
    text += "]...";
    const SAnalyzerArchivePath path(archiveDirectory);
    CSCMArchiveObjMgr manager(path.databaseDirectory, CKRString(), false, false);
    CKRString dataDirectory(archiveDirectory);
    dataDirectory += "/data";
    if (!kr_isdir(dataDirectory, 'r'))
        kr_mkdir(dataDirectory, false);

    CKRStringList shares;
    CKRStringList archived;
    CKRStringList infoWithoutData;
    CKRStringList dataWithoutInfo;
    manager.getListOfArchiveFilenames(path.managerName, shares, CSCMArchiveObjMgr::kListShares);
    manager.getListOfArchiveFilenames(path.managerName, archived, CSCMArchiveObjMgr::kListArchivedFiles);
    manager.getListOfIncompleteArchivedFiles(path.managerName, infoWithoutData, dataWithoutInfo);
    const unsigned int fileCount = shares.GetCount() + archived.GetCount();
    const bool stepProgress = fileCount > kProgressStepThreshold;
    int cancel = stepProgress ? UpdateProgress(&text, 1, fileCount) : UpdateProgress(&text, -1, -1);
    if (m_bIsArchiveDataDir && UpdateReport(text, false) == 1)
        cancel = 1;
    // A "data" folder that is there but cannot be listed hides every file
    // of the directory: that is no directory without files.
    CKRString listError;
    if (CannotListDirectory(dataDirectory, listError)) {
        CKRString line("  Cannot read ");
        line += dataDirectory;
        line += ": ";
        line += listError;
        ++m_nArchiveFileProblems;
        ++m_nUnresolvedProblems;
        return UpdateReport(line, false) == 1 ? 1 : cancel;
    }
    // A one-file filter that names no archived file (a companion file, a
    // typing error) would check nothing and end clean on a damaged archive.
    if (!m_strSelectedDataFile.IsEmpty() &&
        !SelectsAny(m_strSelectedDataFile, {&archived, &shares, &infoWithoutData, &dataWithoutInfo})) {
        CKRString line("  *** Problem: no archived file of ");
        line += path.archiveName;
        line += " is named \"";
        line += m_strSelectedDataFile;
        line += "\": no file was checked. ***";
        ++m_nArchiveFileProblems;
        ++m_nUnresolvedProblems;
        return UpdateReport(line, false) == 1 ? 1 : cancel;
    }
    if (fileCount + infoWithoutData.GetCount() + dataWithoutInfo.GetCount() == 0) {
        if (m_bVerboseReport) {
            CKRString none("No archive data files found.");
            UpdateReport(none, false);
        }
        return cancel;
    }

    CDataFileAnalysis analysis(*this, manager, path, archiveDirectory);
    SDataFileCounts& counts = analysis.m_counts;
    if (analysis.RemoveAbandonedWorkFiles() == 1)
        cancel = 1;
    unsigned int step = 0;
    // Sends the next progress value before a file (archived or shared).
    auto stepFile = [&]() {
        ++step;
        if (stepProgress && UpdateProgress(nullptr, step, -1) == 1)
            cancel = 1;
    };

    int result = 0;
    try {
        for (unsigned int i = 1; i <= archived.GetCount() && cancel == 0; ++i) {
            stepFile();
            const CKRString& name = *archived.GetStringAt(i);
            // A file a cut commit will put in place was reported with it
            // (the listing says so); one stored through a link is reported
            // as such and not read.
            if (!IsSelected(m_strSelectedDataFile, name))
                continue;
            if (IsInCutCommit(name)) {
                if (analysis.ReportHeldByCutCommit(name) == 1)
                    cancel = 1;
                continue;
            }
            if (ReportSymbolicLinks(archiveDirectory, name) != 0)
                continue;
            // The lines of one archived file reach the log file in one write.
            BatchLogFile(true);
            const int answer = analysis.AnalyzeOneArchivedFile(name);
            BatchLogFile(false);
            if (answer == 1)
                cancel = 1;
        }
        for (const auto& [list, dataMissing] : {std::pair<CKRStringList*, bool>{&infoWithoutData, true},
                                                 std::pair<CKRStringList*, bool>{&dataWithoutInfo, false}}) {
            for (unsigned int i = 1; i <= list->GetCount() && cancel == 0; ++i) {
                const CKRString& name = *list->GetStringAt(i);
                if (IsSelected(m_strSelectedDataFile, name) && !IsInCutCommit(name) &&
                    analysis.ReportIncompleteArchivedFile(name, dataMissing) == 1)
                    cancel = 1;
            }
        }
        for (unsigned int i = 1; i <= shares.GetCount() && cancel == 0; ++i) {
            stepFile();
            const CKRString& name = *shares.GetStringAt(i);
            if (!IsSelected(m_strSelectedDataFile, name))
                continue;
            // Every share's ".link" is read, so that one that cannot be
            // used, or names a base that is not there, is a problem whether
            // or not the report is verbose.
            CKRString base;
            const int share = manager.analyzeArchiveLinkFile(path.managerName, name,
                                                             CSCMArchiveObjMgr::eAnalyzeArchiveOnly, base);
            CKRString line;
            if (m_bVerboseReport) {
                line = "Shared file: ";
                line += name;
                line += " - shared from -> ";
                line += base;
            }
            if (share == kShareLinkUnusable || share == kShareBaseMissing || share == kShareBaseLinkedUnreadable) {
                ++counts.problems;
                ++counts.unresolved;
                // The problem line about the share's ".link", after the
                // verbose line.
                const auto problem = [&](const CKRString& what) {
                    if (!line.IsEmpty())
                        line += "\n";
                    line += "  *** Problem: ";
                    line += path.archiveName;
                    line += "/";
                    line += name;
                    line += ".link";
                    line += what;
                    line += " ***";
                };
                if (share == kShareBaseLinkedUnreadable) {
                    CKRString linked(path.databaseDirectory);
                    linked += base.GetSafeStringPtr() + (base.GetSafeStringPtr()[0] == '/' ? 1 : 0);
                    linked += "/";
                    linked += name;
                    linked += CSCMArchiveObjMgr::krstrLINKED_SUFFIX();
                    problem(CKRString(": its base's .linked file cannot be read: ") += WhyUnusable(linked));
                } else if (share == kShareBaseMissing) {
                    CKRString what(" names the archive directory ");
                    what += base;
                    what += ", which does not exist";
                    problem(what);
                }
            }
            if (UpdateReport(line, false) == 1)
                cancel = 1;
        }
    } catch (...) {
        BatchLogFile(false);
        CKRString exception("Exception occurred while analyzing files.");
        UpdateReport(exception, false);
        result = -1;
        ++counts.problems;  // files were left unexamined: never a clean run
        ++counts.unresolved;
    }

    m_nArchiveFileProblems += counts.problems;
    m_nUnresolvedProblems += counts.unresolved;
    if (m_bIsArchiveDataDir && counts.problems > 0) {
        CKRString found("\n");
        found += counts.problems;
        found += " problems found.";
        UpdateReport(found, false);
        if (m_bRepair) {
            CKRString fixed;
            fixed += counts.fixed;
            fixed += " problems fixed.";
            UpdateReport(fixed, false);
        }
    }
    if (cancel == 1)
        return 1;
    return result;
}

int CDataFileAnalysis::ReportFileName(const CKRString& name)
{
    if (!m_engine.m_bIsArchiveDataDir)
        return 0;
    CKRString line("Archived file: ");
    line += name;
    return m_engine.UpdateReport(line, false);
}

int CDataFileAnalysis::ReportHeldByCutCommit(const CKRString& name)
{
    const char* held = "not checked: a commit that a crash cut short holds it (reported above).";
    if (m_engine.m_bIsArchiveDataDir) {
        const int cancel = ReportFileName(name);
        CKRString line("  ");
        line += held;
        return m_engine.UpdateReport(line, false) == 1 ? 1 : cancel;
    }
    if (!m_engine.m_bVerboseReport && !m_engine.m_bExtractAllRevisions)
        return 0;
    CKRString line("Archived file: ");
    line += name;
    line += " [";
    line += m_path.archiveName;
    line += "] ";
    line += held;
    return m_engine.UpdateReport(line, false);
}

int CDataFileAnalysis::ReportIncompleteArchivedFile(const CKRString& name, bool dataMissing)
{
    // Looked at again under the file's lock: a writer that held it may
    // have finished the pair since the listing, and one that still holds
    // it is at work on it (or died young) - that is no damage.
    const int recheck = m_manager.recheckIncompleteArchivedFile(m_path.managerName, name);
    if (recheck == 0)
        return 0;
    int cancel = ReportFileName(name);
    CKRString line("  *** Problem: ");
    line += m_path.archiveName;
    line += "/";
    line += name;
    if (recheck == kArchiveLockNotObtained) {
        line += " cannot be read: ";
        line += LockedArchiveFileText(m_engine, m_manager, m_path, name);
    } else if (m_engine.MergeReplacesCopy(ArchivedFilePath(m_directory, name, CKRString()))) {
        // What a merge of archive directories cut short left: the repair's
        // merge copies the file again over it.
        ++m_counts.problems;
        CKRString finish("  ");
        finish += m_path.archiveName;
        finish += "/";
        finish += name;
        finish += dataMissing ? " .info has no data file beside it" : " data file has no .info file beside it";
        finish += ": a copy that an interrupted merge of archive directories left; the repair's merge replaces it.";
        return m_engine.UpdateReport(finish, false) == 1 ? 1 : cancel;
    } else {
        line += dataMissing ? " .info has no data file beside it: " : " data file has no .info file beside it: ";
        line += WhyUnusable(ArchivedFilePath(m_directory, name,
                                             dataMissing ? CKRString() : CSCMArchiveObjMgr::krstrINFO_SUFFIX()));
    }
    line += " ***";
    Unresolved();
    return m_engine.UpdateReport(line, false) == 1 ? 1 : cancel;
}

int CDataFileAnalysis::ReportBytesAfterRecords(const CKRString& name, uint64_t bytes, uint64_t infoBytes)
{
    // A repair cuts only bytes that are all zeros; an analysis says which
    // it will do, so that it never asks for a repair that keeps them.
    uint64_t seen = 0;
    uint64_t infoSeen = 0;
    const bool cut =
        m_manager.checkBytesAfterLastRecords(m_path.managerName, name, m_engine.m_bRepair, seen, &infoSeen) == 0;
    const char* ending = nullptr;
    if (m_engine.m_bRepair)
        ending = cut ? "they were removed" : "they could not be removed";
    else
        ending = cut ? "they will be removed" : "they are not all zeros, so a repair keeps them";
    struct Finding
    {
        uint64_t count;
        const char* file;
        const char* after;
    };
    const Finding findings[] = {{bytes, "data file", "record"}, {infoBytes, ".info", "revision"}};
    int cancel = 0;
    for (const Finding& finding : findings) {
        if (finding.count == 0)
            continue;
        ++m_counts.problems;
        if (m_engine.m_bRepair)
            ++(cut ? m_counts.fixed : m_counts.unresolved);
        else if (!cut)
            ++m_counts.unresolved;
        CKRString line;
        line.SafeFormat("  *** Problem: %s/%s %s holds %llu bytes after its last %s; %s ***",
                        m_path.archiveName.GetSafeStringPtr(), name.GetSafeStringPtr(), finding.file,
                        static_cast<unsigned long long>(finding.count), finding.after, ending);
        if (m_engine.UpdateReport(line, false) == 1)
            cancel = 1;
    }
    return cancel;
}

int CDataFileAnalysis::ReportLineFault(const CKRString& name, const SArchiveLineFault& fault, bool ofInfo)
{
    // No repair of this pass rewrites a header from what is left of it.
    Unresolved();
    CKRString line("  *** Problem: ");
    line += m_path.archiveName;
    line += "/";
    line += name;
    line += ofInfo ? " .info" : " data file";
    // Bytes between two records of a data file: every revision still reads,
    // and a repair does not move the records after them.
    const bool betweenRecords = !ofInfo && fault.kind == SArchiveLineFault::kStrayBytes;
    if (betweenRecords) {
        CKRString what;
        what.SafeFormat(" holds %llu bytes before the record of revision %s that belong to no record (at byte "
                        "%llu)",
                        static_cast<unsigned long long>(fault.strayBytes), fault.revision.GetSafeStringPtr(),
                        static_cast<unsigned long long>(fault.offset));
        line += what;
    } else {
        if (fault.kind != SArchiveLineFault::kStrayBytes && fault.kind != SArchiveLineFault::kBadPreamble) {
            line += ", revision ";
            line += fault.revision;
        }
        switch (fault.kind) {
        case SArchiveLineFault::kBadLine:
            line += ": a header line does not parse as its field";
            break;
        case SArchiveLineFault::kRepeatedLine:
            line += ": a header line gives a field a second time";
            break;
        case SArchiveLineFault::kUnclosedBlock:
            line += ": its header is not closed";
            break;
        case SArchiveLineFault::kStrayBytes:
            line += ": bytes that belong to no revision header";
            break;
        case SArchiveLineFault::kBadClosingLine:
            line += ": a line of its closing block does not parse as its field";
            break;
        case SArchiveLineFault::kBadPreamble:
            line += ": a line before its first record does not parse as its field";
            break;
        }
        line += " (\"";
        line += CKRString(CKRString::kConstructUTF8, fault.line.data(), static_cast<unsigned int>(fault.line.size()));
        line += "\" at byte ";
        line += static_cast<long>(fault.offset);
        line += ")";
    }
    if (fault.more > 0) {
        line += ", and ";
        line += static_cast<long>(fault.more);
        line += " more places";
    }
    line += betweenRecords ? "; a repair does not remove them ***"
                           : "; the file needs to be restored from a backup ***";
    return m_engine.UpdateReport(line, false);
}

void CDataFileAnalysis::NoteCutSaves(const CKRStringList& workFiles)
{
    // A save's ".info" work copy is the archived file's name, ".info", and
    // a unique suffix of six characters.
    const std::string infoPart = ".info.";
    for (unsigned int i = 1; i <= workFiles.GetCount(); ++i) {
        const std::string name = workFiles.GetStringAt(i)->GetSafeStringPtr();
        const size_t at = name.rfind(infoPart);
        if (at == std::string::npos || at == 0 || name.size() != at + infoPart.size() + 6)
            continue;
        std::string bytes;
        int error = 0;
        if (!ReadWholeArchiveFile(ArchivedFilePath(m_directory, CKRString(name.c_str()), CKRString()), bytes, error))
            continue;
        const std::string field = "Current Version:";
        auto& revisions = m_cutSaveRevisions[name.substr(0, at)];
        for (size_t line = 0; line < bytes.size();) {
            size_t end = bytes.find('\n', line);
            if (end == std::string::npos)
                end = bytes.size();
            if (bytes.compare(line, field.size(), field) == 0) {
                size_t first = line + field.size();
                size_t last = end;
                while (first < last && (bytes[first] == ' ' || bytes[first] == '\t'))
                    ++first;
                while (last > first && (bytes[last - 1] == '\r' || bytes[last - 1] == ' '))
                    --last;
                revisions.insert(bytes.substr(first, last - first));
            }
            line = end + 1;
        }
    }
}

int CDataFileAnalysis::RemoveAbandonedWorkFiles()
{
    CKRStringList found;
    const bool repair = m_engine.m_bRepair;
    // What the work files tell of saves a crash cut short is read before a
    // repair removes them.
    m_manager.removeAbandonedWorkFiles(m_path.managerName, true, found);
    NoteCutSaves(found);
    found.EmptyListAndDeleteContents();
    std::vector<std::pair<CKRString, int>> notRemoved;
    const int count = m_manager.removeAbandonedWorkFiles(m_path.managerName, !repair, found, &notRemoved);
    int cancel = 0;
    if (count > 0) {
        ++m_counts.problems;
        if (repair)
            ++m_counts.fixed;
        CKRString line;
        line.SafeFormat(repair ? "  %s - %d work files that interrupted rewrites left were removed."
                               : "  %s - %d work files that interrupted rewrites left will be removed.",
                        m_path.archiveName.GetSafeStringPtr(), count);
        cancel = m_engine.UpdateReport(line, false);
    }
    // A work file the repair could not remove stays, and so does the
    // finding: the next run names it again.
    for (const auto& [name, error] : notRemoved) {
        ++m_counts.problems;
        ++m_counts.unresolved;
        CKRString line;
        line.SafeFormat("  *** Problem: %s/%s - a work file that an interrupted rewrite left could not be removed "
                        "(%s) ***",
                        m_path.archiveName.GetSafeStringPtr(), name.GetSafeStringPtr(), strerror(error));
        if (m_engine.UpdateReport(line, false) == 1)
            cancel = 1;
    }
    return cancel;
}

int CDataFileAnalysis::AnalyzeOneArchivedFile(const CKRString& name)
{
    int cancel = ReportFileName(name);

    // Usually both files are listed and, with option e, every revision
    // rebuilt in one pass under one lock. When a file cannot be read whole
    // the lists come one call at a time, which tells what is wrong.
    // The data file's list is copied: the manager reuses its own for the
    // next call. The sizes tell where a rebuilt revision can be held.
    CKRStringList infoRevisions;
    CKRStringList sizes;
    CKRStringList dataRevisions;
    const bool rebuild = m_engine.m_bExtractAllRevisions && cancel == 0;
    std::vector<SRebuiltRevision> rebuilt;
    const CSCMArchiveInfoFile& info = *m_manager.getInfoFile();
    CSCMArchiveObjMgr::SFileFindings findings;
    const bool inOnePass = m_manager.listAndCheckFileVersions(
        m_path.managerName, name, rebuild, infoRevisions, sizes, dataRevisions,
        [&](unsigned int i) {
            rebuilt.resize(infoRevisions.GetCount());
            rebuilt[i - 1] = SRebuiltRevision::From(info);
        },
        &findings);
    uint64_t& bytesAfterRecords = findings.bytesAfterRecords;
    uint64_t& infoBytesAfterBlocks = findings.infoBytesAfterBlocks;
    bool infoRead = true;
    bool locked = false;  // the object lock was held elsewhere
    const CKRStringList* fromData = &dataRevisions;
    if (!inOnePass) {
        for (CKRStringList* list : {&infoRevisions, &sizes, &dataRevisions})
            list->EmptyListAndDeleteContents();
        enumSCMFileType type = eSCMFileTypeText;
        const int listed = m_manager.getAvailableVersionsWithFileInfo(m_path.managerName, name, infoRevisions, type,
                                                                      &sizes, nullptr, nullptr, nullptr, nullptr);
        infoRead = listed == 0;
        locked = listed == kArchiveLockNotObtained;
        fromData = infoRead ? m_manager.getAvailableVersionsFromDataFile(m_path.managerName, name) : nullptr;
    }
    // A data file that cannot be read lists nothing: that is no data file
    // without revisions.
    const CKRString dataPath = ArchivedFilePath(m_directory, name, CKRString());
    CKRString reason;
    if (fromData != nullptr && fromData->GetCount() == 0 && CKRFile::CannotBeRead(dataPath, reason))
        fromData = nullptr;
    if (fromData == nullptr) {
        // Either file may be the one that cannot be used; the line says
        // which and why, and the file counts as a problem left unresolved.
        CKRString line("  Unable to extract available revision info from archive files.\n    ");
        const CKRString unusable =
            ArchivedFilePath(m_directory, name, infoRead ? CKRString() : CSCMArchiveObjMgr::krstrINFO_SUFFIX());
        if (locked) {
            line += "Cannot read ";
            line += unusable;
            line += ": ";
            line += LockedArchiveFileText(m_engine, m_manager, m_path, name);
        } else {
            line += WhyUnusable(unusable);
        }
        Unresolved();
        return m_engine.UpdateReport(line, false) == 1 ? 1 : cancel;
    }
    if (!inOnePass) {
        fromData->Clone(dataRevisions);
        m_manager.checkBytesAfterLastRecords(m_path.managerName, name, false, bytesAfterRecords,
                                             &infoBytesAfterBlocks);
        m_manager.checkHeaderLines(m_path.managerName, name, findings.infoLines, findings.dataLines);
    }
    if ((bytesAfterRecords > 0 || infoBytesAfterBlocks > 0) &&
        ReportBytesAfterRecords(name, bytesAfterRecords, infoBytesAfterBlocks) == 1)
        cancel = 1;
    for (const auto& [fault, ofInfo] : {std::pair<const SArchiveLineFault*, bool>{&findings.infoLines, true},
                                        std::pair<const SArchiveLineFault*, bool>{&findings.dataLines, false}}) {
        if (fault->found && ReportLineFault(name, *fault, ofInfo) == 1)
            cancel = 1;
    }

    const int infoCount = static_cast<int>(infoRevisions.GetCount());
    const int dataCount = static_cast<int>(dataRevisions.GetCount());
    CKRString line;
    if (m_engine.m_bVerboseReport) {
        line = "  ";
        line += infoCount;
        line += " internal versions";
    } else if (!m_engine.m_bIsArchiveDataDir && m_engine.m_bExtractAllRevisions) {
        line = "Archived file: ";
        line += name;
        line += " [";
        line += m_path.archiveName;
        line += "] ";
        line += infoCount;
        line += " internal versions.";
    }
    // Records a save a crash cut short appended and never named in the
    // ".info" are what that save left, not damage.
    std::vector<std::string> orphans;
    if (infoCount < dataCount) {
        const std::unordered_set<std::string> inInfo = RevisionSet(infoRevisions);
        for (unsigned int i = 1; i <= dataRevisions.GetCount(); ++i)
            if (inInfo.count(dataRevisions.GetStringAt(i)->GetSafeStringPtr()) == 0)
                orphans.push_back(dataRevisions.GetStringAt(i)->GetSafeStringPtr());
    }
    const auto cutSave = m_cutSaveRevisions.find(name.GetSafeStringPtr());
    if (!orphans.empty() && cutSave != m_cutSaveRevisions.end() &&
        std::all_of(orphans.begin(), orphans.end(),
                    [&](const std::string& revision) { return cutSave->second.count(revision) != 0; })) {
        m_engine.UpdateReport(line, false);
        return ReportCutSave(name, orphans) == 1 ? 1 : cancel;
    }
    if (infoCount > dataCount) {
        line.Format(1024, "  *** Problem: %s/%s .info has %d internal versions and delta file has %d versions ***",
                    m_path.archiveName.GetSafeStringPtr(), name.GetSafeStringPtr(), infoCount, dataCount);
        ++m_counts.problems;
        ++m_counts.unresolved;
    } else if (infoCount < dataCount) {
        line.Format(1024, "      Inconsistency: %s/%s delta file has internal versions not referenced in .info",
                    m_path.archiveName.GetSafeStringPtr(), name.GetSafeStringPtr());
    }
    m_engine.UpdateReport(line, false);  // its answer is not taken as a cancel

    // Each list is looked up once per revision of the other: sets, so that
    // a file of many revisions is not checked in quadratic time.
    const std::unordered_set<std::string> inData = RevisionSet(dataRevisions);
    if (rebuild && !inOnePass)
        rebuilt = RebuildInOnePass(name, infoRevisions, inData);
    rebuilt.resize(infoRevisions.GetCount());
    for (unsigned int i = 1; i <= infoRevisions.GetCount() && cancel == 0; ++i) {
        const CKRString& revision = *infoRevisions.GetStringAt(i);
        if (inData.count(revision.GetSafeStringPtr()) == 0) {
            CKRString missing("    ");
            missing += revision;
            missing += "  -> Missing revision in delta file!";
            // With as many revisions on both sides no "*** Problem" line
            // counted the file: the missing revision is the finding.
            if (infoCount <= dataCount)
                Unresolved();
            cancel = m_engine.UpdateReport(missing, false);
        } else if (m_engine.m_bExtractAllRevisions) {
            // What the pass could not settle is rebuilt alone, reporting
            // exactly what is wrong with it.
            cancel = rebuilt[i - 1].rebuilt ? ReportRebuilt(revision, rebuilt[i - 1])
                                            : ExtractOneRevision(name, revision, sizes.GetStringAt(i));
        }
    }

    if (infoCount < dataCount) {
        const std::unordered_set<std::string> inInfo = RevisionSet(infoRevisions);
        for (unsigned int i = 1; i <= dataRevisions.GetCount() && cancel == 0; ++i) {
            const CKRString& revision = *dataRevisions.GetStringAt(i);
            if (inInfo.count(revision.GetSafeStringPtr()) != 0)
                continue;
            CKRString orphan("     ");
            orphan += revision;
            orphan += "  -> Revision not referenced in .info file!";
            if (!revision.InStr("..") && NamedByABranch(name, revision)) {
                // An interrupted rewrite leaves only records no branch
                // names: the ".info" has lost this one, and hiding it would
                // lose the revision. The check of the branch files, when it
                // runs, judges the reference and counts it.
                if (m_engine.m_bCrossCheckArchiveFiles && m_references.NamesAsInternal(name, revision)) {
                    orphan += "  -> A branch names it: the check of the branch files decides.";
                } else {
                    orphan += "  -> A branch names it, so it is kept: the .info file needs to be restored from a "
                              "backup.";
                    Unresolved();
                }
            } else if (!revision.InStr("..")) {
                // A repair hides the record; an analysis asks whether it
                // would (not when the ".info" lists no revision at all) and
                // leaves the hiding to it.
                ++m_counts.problems;
                const bool hidden = m_manager.removeOrphanedDeltaFileRevision(m_path.managerName, name, revision,
                                                                              m_engine.m_bRepair) == 0;
                if (hidden && m_engine.m_bRepair) {
                    orphan += "  -> Fixed.";
                    ++m_counts.fixed;
                } else if (!hidden) {
                    ++m_counts.unresolved;
                }
            }
            cancel = m_engine.UpdateReport(orphan, false);
        }
    }
    return cancel;
}

int CDataFileAnalysis::ReportCutSave(const CKRString& name, const std::vector<std::string>& orphans)
{
    // The save's records are hidden as any orphan record is: no branch
    // names a revision whose header never reached the ".info".
    bool allHidden = true;
    for (const std::string& revision : orphans)
        allHidden = m_manager.removeOrphanedDeltaFileRevision(m_path.managerName, name, CKRString(revision.c_str()),
                                                              m_engine.m_bRepair) == 0 &&
                    allHidden;
    ++m_counts.problems;
    if (!allHidden)
        ++m_counts.unresolved;
    else if (m_engine.m_bRepair)
        ++m_counts.fixed;
    CKRString revisions;
    for (const std::string& revision : orphans) {
        revisions += " ";
        revisions += revision.c_str();
    }
    CKRString line;
    const char* planned = "will be hidden";
    if (!allHidden)
        planned = m_engine.m_bRepair ? "could not be hidden" : "cannot be hidden";
    else if (m_engine.m_bRepair)
        planned = "were hidden";
    line.SafeFormat("  %s/%s - a save that a crash cut short appended revisions its .info never named (%s ); they "
                    "%s.",
                    m_path.archiveName.GetSafeStringPtr(), name.GetSafeStringPtr(), revisions.GetSafeStringPtr(),
                    planned);
    return m_engine.UpdateReport(line, false);
}

std::vector<SRebuiltRevision> CDataFileAnalysis::RebuildInOnePass(const CKRString& name,
                                                                   const CKRStringList& infoRevisions,
                                                                   const std::unordered_set<std::string>& inData)
{
    std::vector<SRebuiltRevision> rebuilt(infoRevisions.GetCount());
    CKRStringList wanted;
    std::vector<unsigned int> infoIndex;  // the infoRevisions index of each wanted one
    for (unsigned int i = 1; i <= infoRevisions.GetCount(); ++i) {
        const CKRString& revision = *infoRevisions.GetStringAt(i);
        if (inData.count(revision.GetSafeStringPtr()) != 0) {
            wanted.AddStringToList(revision);
            infoIndex.push_back(i);
        }
    }
    const CSCMArchiveInfoFile& info = *m_manager.getInfoFile();
    m_manager.checkFileVersions(m_path.managerName, name, wanted, [&](unsigned int i) {
        rebuilt[infoIndex[i - 1] - 1] = SRebuiltRevision::From(info);
    });
    return rebuilt;
}

int CDataFileAnalysis::ExtractOneRevision(const CKRString& name, const CKRString& revision, const CKRString* size)
{
    // A revision is rebuilt into memory unless the ".info" says it is large
    // (or does not say): then into a temporary file, removed afterwards.
    uint32_t bytes = 0;
    const bool small = size != nullptr && ParseUnsignedText(size->GetSafeStringPtr(), size->GetLength(), bytes) &&
                       bytes <= kLargestRevisionInMemory;
    int status = 0;
    if (small) {
        CKRMemFile output;
        unsigned int crc = 0;
        status = m_manager.getFileVersion(m_path.managerName, name, revision, output, crc);
    } else {
        CKRString temporary;
        CKRString tempDirectory;
        CKRFile::GetTempDirectoryPath(tempDirectory);
        if (!CKRFile::GetTempFilename(temporary, tempDirectory))
            return 0;  // no room for the rebuilt revision: skipped
        status = m_manager.getFileVersion(m_path.managerName, name, revision, temporary);
        kr_remove(temporary);
    }

    CKRString line("    ");
    line += revision;
    if (status != 0) {
        line += "  -> Archive Error: ";
        line += status;
        ++m_counts.problems;
        // Only a recorded size that disagrees with bytes of the right CRC
        // is mended; an analysis asks whether the repair would mend it,
        // so that it never recommends a repair that cannot.
        const bool mendable = status == kArchiveDeltaCRCMismatch &&
                              m_manager.attemptBAD_DELTA_CRCfix(!m_engine.m_bRepair) == 0;
        if (mendable && m_engine.m_bRepair) {
            ++m_counts.fixed;
            line += "  -> Fixed.";
        } else if (!mendable) {
            ++m_counts.unresolved;
            line += RestoreAdvice(name, status);
        }
        return m_engine.UpdateReport(line, false);
    }

    return ReportRebuilt(revision, SRebuiltRevision::From(*m_manager.getInfoFile()));
}

CKRString CDataFileAnalysis::RestoreAdvice(const CKRString& name, int status) const
{
    // Stored bytes or headers that do not check out: damage no repair can
    // undo. Other errors (a file that cannot be read or is locked) are not.
    const int damage[] = {kArchiveDeltaCRCMismatch, kArchiveDeltaSizeMismatch, kArchiveFileCRCMismatch,
                          kArchiveFileSizeMismatch, kArchiveMalformedHeader};
    if (std::find(std::begin(damage), std::end(damage), status) == std::end(damage))
        return CKRString();
    // The data file segment the retrieval read, else the ".info".
    const CSCMArchiveDataFile* data = m_manager.getDataFile();
    CKRString damaged = name;
    damaged += CSCMArchiveObjMgr::krstrINFO_SUFFIX();
    if (status != kArchiveMalformedHeader && data != nullptr && !data->segmentPath().IsEmpty()) {
        damaged.Empty();
        CKRFile(data->segmentPath()).GetNameWithoutPath(damaged);
    }
    CKRString advice("  -> A repair cannot mend it: restore ");
    advice += m_path.archiveName;
    advice += "/";
    advice += damaged;
    advice += " from a backup.";
    return advice;
}

int CDataFileAnalysis::ReportRebuilt(const CKRString& revision, const SRebuiltRevision& facts)
{
    CKRString line("    ");
    line += revision;
    line += "  -> ";
    line += static_cast<long>(facts.fileSize);
    line += " bytes - ";
    if (facts.archiveDate > 0) {
        CVKDateTime date;
        date.SetBaseDateTimeFromDouble(facts.archiveDate);
        CKRString when;
        date.GetLongDateTimeLocal(when, false, false);
        line += when;
    }
    if (facts.labels > 0) {
        line += " (";
        line += facts.labels;
        line += " labels)";
    }
    line += " - OK";
    return m_engine.UpdateReport(line, false);
}

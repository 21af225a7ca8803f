// CSCMAnalyzer: the analyze, repair and compact engine of the utility. A
// front end (the command line, later the desktop window) embeds one engine,
// sets its public option members, names the directory with SetDBDirectory
// and calls one entry point (AnalyzeDB); the engine reports every text and
// progress step through one callback and writes the report to the front
// end's log file, whose lines end in CR LF.
//
// Choices made here:
// - Report texts reach the log file as their UTF-8 bytes.
// - The summary stored in m_strLastSummary is the upgrade line (when the
//   format is old) followed by the counts summary, so a quiet command line
//   prints the upgrade request as well.
// - A pass that failed (returned -1) without counting any problem gets the
//   summary "\n** Finished **" and keeps its -1: a database that was not read
//   to the end is never reported as free of problems. A pass that could not
//   open its database gets "\n** Finished **" too (after the upgrade line of
//   an old format), so its error line is never the last word of a report.
// - A directory that cannot be read, or whose server options file or
//   mainline base file cannot be read (no permission, or not a regular
//   file), is reported with the system's reason instead of as having no
//   database or an unknown format: "\nCannot read " + path + ": " + reason
//   follows the kind line, and m_strDBReadError holds the reason.
// - A run whose findings are all unresolved (nothing repaired or repairable,
//   but unresolved problems) returns -1, in analyze and in repair: no
//   finding ends as success.
// - An archive-data run is summarised from the counters like a database
//   run (its findings are counted as archive file problems), so its result
//   says whether anything was found.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CDbRepositoryList;
class CKRFile;
class CKRStringList;
class CRepositoryCache;
class CRepositoryFile;
class CRepositoryObj;
class CRepositoryObjFileImages;
class CRepositoryDatabase;
class CSCMBranchList;
class CSCMEventList;
class CSCMLabelList;
class CSCMAnalyzerRepoObjectPtrList;
class CSCMServerDatabase;
class QWidget;
class CSCMCustomFieldList;

// What the engine hands to the front end's callback. Built on the engine's
// stack for one call; the callback must not keep it.
// The archive directories of the repositories of each branch tree that a
// mainline pass read whole (and, in repair, wrote back as checked): an
// object file of a known branch whose directory that tree does not use is
// no longer part of its branch.
struct SAnalyzerBranchDirectories
{
    std::unordered_set<uint32_t> known;  // branches whose tree is known whole
    std::unordered_set<std::string> used;  // branch id + "/" + archive base name

    static std::string Key(uint32_t branch, const CKRString& directory)
    {
        return std::to_string(branch) + "/" + std::string(directory.GetSafeStringPtr(), directory.GetLength());
    }
    // True when the branch's tree is known whole and does not use the
    // archive directory.
    bool Detached(uint32_t branch, const CKRString& directory) const
    {
        return known.count(branch) != 0 && used.count(Key(branch, directory)) == 0;
    }
};

class CSCMAnalyzerCallbackParameter
{
public:
    virtual ~CSCMAnalyzerCallbackParameter() = default;

    CKRString m_strReportText;    // text to append to the report, may be empty
    CKRString m_strProgressText;  // text of the progress step, may be empty
    int32_t m_nProgressMax = -1;  // -1 leaves the maximum unchanged
    int32_t m_nProgressValue = -1;  // -1 leaves the value unchanged
    bool m_bClearCancel = false;  // forget a cancel request not yet acted on
};

// The front end's callback: true goes on, false cancels. The parameter is
// null when the engine only lets the front end process its events.
using SCMAnalyzerCallback = bool (*)(CSCMAnalyzerCallbackParameter const*);

// Kinds of directory told apart by DetermineDBTypeInDir.
enum AnalyzerDbKind : int32_t
{
    kAnalyzerDbProxyOrUnreadable = 0,
    kAnalyzerDbNone = 1,
    kAnalyzerDbMainline = 2,
    kAnalyzerDbServer = 3,
    kAnalyzerDbArchiveData = 4
};

// Version text of the utility, shown in the report header and by -v.
extern const char* const cszAnalyzerVersion;
// m_strDBFormat of a database in the old format.
extern const char* const cszDBFormatOld;

class CSCMAnalyzer
{
public:
    CSCMAnalyzer();
    virtual ~CSCMAnalyzer();

    CSCMAnalyzer(const CSCMAnalyzer&) = delete;
    CSCMAnalyzer& operator=(const CSCMAnalyzer&) = delete;

    // ---- Run frame ------------------------------------------------------
    // Sets the twenty run counters to 0; the all-mainlines and thumbnail
    // figures stay.
    void ClearSummaryStats();
    // The problem sum: the fourteen counters from m_nArchiveConflictProblems
    // to m_nDuplicateNameProblems, m_nBadBranchedFlagFiles left out.
    int32_t GetProblemSum() const;
    // Hands one report text to the callback (also an empty one) and writes it
    // to the log file with CR LF line ends. The text is consumed (empty
    // afterwards). 1 when the front end asked to cancel, else 0.
    int UpdateReport(CKRString& text, bool clearCancel);
    // From BatchLogFile(true) until BatchLogFile(false), the texts for the
    // log file are collected and written in one piece at the end (the
    // callback still gets each text at once): one write for the lines of
    // an archived file instead of one per line.
    void BatchLogFile(bool on);
    // Progress step for the callback (text may be null; -1 = unchanged);
    // nothing goes to the log file. 1 on cancel, else 0.
    int UpdateProgress(const CKRString* text, long value, long maximum);
    // Lets the front end process its events. With clearCancel the front end
    // forgets a pending cancel and 0 is returned; else 1 on cancel.
    int LetAppProcessEvents(bool clearCancel);
    // From HoldCancel until ReleaseCancel, a cancel the front end asks for
    // is noted, not answered: UpdateReport, UpdateProgress and
    // LetAppProcessEvents answer 0, so that a repair whose first half is
    // written finishes the other half before the run stops. ReleaseCancel
    // answers 1 when a cancel was asked meanwhile.
    void HoldCancel();
    int ReleaseCancel();
    // Writes the cancel notice to the callback and the log file, marks it as
    // written and returns 1.
    int AnalyzeCanceled();

    // ---- Detection ------------------------------------------------------
    // Names the directory (one trailing '/' or '\' removed) and the callback
    // and reports what the directory holds. 0 when a pass can be started on
    // it; -1 otherwise, and m_strDBDirectory is then empty.
    int SetDBDirectory(const CKRString& directory, SCMAnalyzerCallback callback);
    // What the directory holds (AnalyzerDbKind). The out-parameters may be
    // null: the report text, the format version (0 current, 1 old, -1
    // unknown; written only for a mainline, server or proxy database) and
    // the mainline name.
    int32_t DetermineDBTypeInDir(const CKRString& directory, CKRString* text, int32_t* version,
                                 CKRString* name) const;
    // Examines m_strDBDirectory, sets the kind flags and the format members
    // and reports the kind line. 0 for a mainline, server or archive data
    // directory, -1 otherwise.
    int DetermineIfDirContainsDB();
    // True when the directory has a "data" subdirectory and holds at least
    // one entry whose name ends in ".rpo".
    bool DetermineIfDirIsArchiveDir(const CKRString& directory) const;
    // Reads the server's mainline list into list through the recovering
    // reader of the server database (already pointed at its directory) in
    // the analysis mode (0 load, 1 analyze, 2 repair); its result.
    bool ReadMainlineList(CSCMServerDatabase& serverDB, CDbRepositoryList& list, int analysisMode) const;
    // Hook for a single file named instead of a directory; does nothing.
    int AnalyzeDBFile(const CKRString& path, CKRFile* logFile, SCMAnalyzerCallback callback);

    // ---- Analyze run ----------------------------------------------------
    // One analyze (repair false) or repair run over m_strDBDirectory: header,
    // kind line, the pass of its kind, summary and date lines. The log file
    // is borrowed (opened when given closed, closed at the end). 0 clean or
    // all repaired, -1 problems, warnings or failure, 1 canceled.
    int AnalyzeDB(bool repair, CKRFile* logFile, SCMAnalyzerCallback callback);
    // The summary of a finished pass from the counters and the kind flags;
    // `result` is the pass's result and comes back as the run's result.
    // Reports nothing (AnalyzeDB reports the text).
    CKRString BuildSummaryText(int& result) const;

    // The passes by kind; each returns 0, -1 or 1 as AnalyzeDB.
    // AnalyzeRepoDB (SCMAnalyzerRepoDB.cpp) reads every database file of
    // the mainline in m_strDBDirectory under its lock file and, in repair
    // mode, writes back what it mended.
    int AnalyzeRepoDB();
    int AnalyzeServerDB();
    int AnalyzeArchiveDir();

    // ---- Archive data files and the cross-check -------------------------
    // Compares the revisions of each archived file's ".info" with those of
    // its data file in the archive directory (a mainline's archive
    // directory path; its "data" folder is made when missing) and, with
    // option e, rebuilds every revision. 0, 1 canceled, -1 exception.
    int AnalyzeArchiveDirDataFiles(const CKRString& archiveDirectory);
    // Empties list and fills it with the archived files of m_strDBDirectory
    // (an archive directory). 0.
    int GetListArchiveDirDataFiles(CKRStringList& list);
    // Whether name selects at least one archived file of m_strDBDirectory
    // (an archive directory) as the one-file filter compares names: an
    // archived file, a share, or one whose data or ".info" is missing.
    // A companion file (".info", ".link", ".linked") or any other file of
    // the folder selects nothing.
    bool IsArchiveDirFileName(const CKRString& name) const;
    // Cross-checks the branch ".rpo" files of the archive directory against
    // its archive files; branches (null in an archive-data run) tells
    // leftover files of destroyed branches. 0, or 1 when canceled.
    int AnalyzeArchiveDirRepoFiles(const CKRString& archiveDirectory, CSCMBranchList* branches);
    // Reports what a commit that a crash ended left in the archive
    // directory's "data" folder: a commit cut short after its journal, or
    // staged files that no journal commits. A repair finishes the one and
    // removes the others; analyze mode changes nothing. Each finding is an
    // archive file problem (unresolved when the repair fails). 0, 1 when
    // the report was answered with cancel, -1 when a repair could not
    // finish the commit. A journal that cannot be read or records no sums,
    // a staged copy that does not check out (the commit cannot be
    // finished), and a "~pending" that is a symbolic link (never followed),
    // are reported in one line that names the way out (WayOutText), left
    // as they are and counted unresolved in every run (-1). The archived
    // files a cut commit will put in place (in analyze mode) or that such a
    // commit blocks (the files its journal names; all, when it cannot be
    // read) are remembered (IsInCutCommit) until the next call. An empty
    // "~pending" (no staged file, no journal), or a journal whose every
    // copy is in place already, is no problem: a repair removes it without
    // a word. A directory CheckCutArchiveCommits looked at in this run is
    // not reported again. The temporaries ("NAME.~XXXXXX") of archive file
    // rewrites that a crash cut short are reported after it and removed by
    // a repair, as an archive file problem.
    int CheckPendingArchiveCommit(const CKRString& archiveDirectory);
    // The two parts of it: the commit session's "~pending", and the
    // temporaries of archive file rewrites.
    int CheckPendingArchiveSession(const CKRString& archiveDirectory);
    int CheckArchiveRewriteTemporaries(const CKRString& archiveDirectory);
    // Reports what a write of repository files that a crash ended left in
    // the mainline directory (RepositoryFilesCommit.h): a write past its
    // point of no return, whose object files and history appends a repair
    // puts in place, or staged files no journal commits, which a repair
    // removes (cutting off what stands behind a history's chain). Analyze
    // mode changes nothing and remembers the histories such a write holds
    // staged (IsInCutRepositoryWrite; a repair too, for a write it leaves),
    // so that the history check does not report them as well, and the
    // staged object files of one past its
    // point of no return (m_cutWriteObjFiles), which the tree is read from
    // as that write's finish leaves it. The finding is a database file problem
    // (unresolved when the repair fails, or when what is left cannot be read
    // or is a symbolic link: that is left as it is, in one line that names
    // the way out, and the files it may still replace are remembered in
    // m_cutWriteHeldFiles). Pending folders that hold nothing, or a journal
    // whose every copy is in place already, are no problem: a repair
    // removes them without a word. The cancel state.
    int CheckCutRepositoryWrites(const CKRString& mainlineDirectory);
    // Reports each savepoint that a replacement of a database file cut
    // short by a crash left waiting (CKRFile::FindCutSavepoints) in
    // directory (with mainline, also in each of its repository folders;
    // else the server database's files): a repair puts it in place, or
    // removes it when the file was never replaced, before any file is
    // read from its savepoint. Each is a database file problem; one that
    // cannot be read or finished is unresolved, with the way out. The
    // cancel state.
    int CheckCutSavepoints(const CKRString& directory, bool mainline);
    // After CheckCutRepositoryWrites: whether a write of repository files is
    // still left in the mainline that a repair must not write over (one
    // past its point of no return or one that cannot be read; in a repair
    // also staged files that could not be dropped).
    bool IsCutRepositoryWriteLeft(const CKRString& mainlineDirectory) const;
    // Whether the history at path is one a cut write that
    // CheckCutRepositoryWrites found holds staged.
    bool IsInCutRepositoryWrite(const CKRString& path) const;
    // Reports each stored file of the archived file name in the archive
    // directory (its data file, segments, ".info", ".link", ".linked") that
    // is a symbolic link, or with an empty name the archive directory and
    // its "data" folder when they are: a link is never followed nor
    // rewritten. Each is an archive file problem, unresolved, reported once
    // per run (m_reportedLinks). The number of links found.
    unsigned int ReportSymbolicLinks(const CKRString& archiveDirectory, const CKRString& name);
    // The same for one path (a folder a pass would list or clean); true
    // when it is a symbolic link.
    bool ReportSymbolicLink(const CKRString& path);
    // Reports each runtime folder of the mainline in mainlineDirectory
    // ("lockDir", "workDir") that is a symbolic link or no folder, and a
    // "lockDir" this process cannot make files in, once, as what keeps the
    // run from the archived files: the archive layer takes no lock while
    // one is, and nothing behind it is touched.
    // consequence ends the line (what the run left undone). Each is an
    // archive file problem, unresolved. The number reported.
    unsigned int ReportRuntimeFoldersNotFollowed(const CKRString& mainlineDirectory, const char* consequence);
    // Whether the archived file name of the directory last given to
    // CheckPendingArchiveCommit is one its cut commit will put in place
    // (or one a commit that cannot be finished may put in place; any, when
    // its journal cannot be read): its files stand half placed or blocked,
    // which is reported once as the commit.
    bool IsInCutCommit(const CKRString& name) const;
    // Remembers the archived files of the file names a commit journal names
    // for IsInCutCommit.
    void RememberCutCommitFiles(const std::vector<std::string>& named);
    // What a commit session that a crash ended left in each archive
    // directory of the mainline (its folders with a "data/~pending"),
    // reported by CheckPendingArchiveSession before anything reads an
    // archived file (a repair finishes or drops it; the archive layer would
    // otherwise do so unreported at its first access). The archive pass of
    // the same run then reports none of them again, and blocks what each
    // blocks. The cancel state.
    int CheckCutArchiveCommits(const CKRString& mainlineDirectory);
    // Whether the branch (kGlobalRepositoryListBranch: the global list) is
    // held by a write or merge that the mainline repair could not finish:
    // its files are analyzed and not repaired.
    bool IsBranchHeld(uint32_t branch) const
    {
        return m_allBranchesHeld || m_heldBranches.count(branch) != 0;
    }
    // Forgets what CheckCutArchiveCommits found: the archive passes that
    // follow report what they find themselves.
    void ForgetSweptCutCommits() { m_sweptCutCommits.clear(); }
    // The way-out part of a report line about a state a repair keeps: the
    // paths to move aside (full paths, each quoted) and what moving them
    // loses: "Way out: move aside "A" and "B" (this loses ...), then repair
    // again."
    static CKRString WayOutText(const std::vector<CKRString>& aside, const CKRString& loses);
    // The conflict repair's merge, in analyze mode, notes each data file
    // path (archive directory + "/data/" + name) of which a copy cut short
    // left part (its ".info" or its data file) and that the merge of a
    // repair replaces; the archive data file analysis reports those as
    // what a repair finishes.
    void NoteMergeReplacesCopy(const CKRString& dataFilePath)
    {
        m_mergeReplacedCopies.insert(dataFilePath.GetSafeStringPtr());
    }
    bool MergeReplacesCopy(const CKRString& dataFilePath) const
    {
        return m_mergeReplacedCopies.count(dataFilePath.GetSafeStringPtr()) != 0;
    }
    // An analysis of a mainline notes each lock file of its "lockDir" that
    // it reports as stale (a repair removes them), so that an archived file
    // such a lock keeps from being read is said to be locked by it, not by
    // another process.
    void NoteStaleLockFile(const CKRString& lockFilePath) { m_staleLockFiles.insert(lockFilePath.GetSafeStringPtr()); }
    bool IsStaleLockFile(const CKRString& lockFilePath) const
    {
        return m_staleLockFiles.count(lockFilePath.GetSafeStringPtr()) != 0;
    }

    // ---- Mainline directory scans ---------------------------------------
    // Listers of one directory level: each adds the matching names (case-
    // sensitive suffixes) and is true when it added one; false when the
    // directory cannot be opened or nothing matched. The thumbnail lister
    // empties the list first, the others append.
    static bool GetListOfFilesWithInfoFilesInDir(const CKRString& directory, CKRStringList& list);
    static bool GetListOfFilesWithLinkFilesInDir(const CKRString& directory, CKRStringList& list);
    static bool GetListOfFilesWithLinkedFilesInDir(const CKRString& directory, CKRStringList& list);
    static bool GetListOfBranchRepoFilesInDir(const CKRString& directory, CKRStringList& list);
    static bool GetListOfThumbnailFilesInDir(const CKRString& directory, CKRStringList& list);
    // The archive directories of m_strDBDirectory (the argument is not
    // consulted): its sub-directories less "workDir", "lockDir" and names
    // holding "~" or "Copy of". False when they cannot be listed.
    bool GetListOfArchiveDirsInRepoDbDir(const CKRString& directory, CKRStringList& list);
    // Runs the data-file analysis (option d) and the cross-check (option c)
    // on the archive directory of repository and of every repository below
    // it; counter grows by one per sub-repository. The first non-zero
    // result (1 canceled).
    int CheckArchiveDirDataFiles(CRepositoryCache& cache, CRepositoryObj& repository, unsigned long& counter,
                                 unsigned long total);
    // The same checks on the one archive directory baseName (nothing for
    // a name that is not one plain path component; the cross-check only
    // with crossCheck), counter being its place in the progress. The first
    // non-zero result (1 canceled).
    int CheckOneArchiveDirectory(CRepositoryCache& cache, const CKRString& baseName, unsigned long counter,
                                 unsigned long total, bool crossCheck);
    // Adds every label named in the ".info" files of the mainline's archive
    // directories to labels (once each). engine (may be null) gets the
    // progress. complete (when given) is cleared when an archive directory's
    // "data" or an ".info" file could not be read, so that the labels found
    // are not the whole set. carriers (when given) receives, for each label
    // added, the archive directory ("/NAME/data") and the name of a file
    // that carries it. 1 when the engine's callback canceled, else 0.
    struct SLabelCarrier
    {
        CKRString archiveDirectory;
        CKRString fileName;
    };
    using LabelCarriers = std::unordered_map<std::string, SLabelCarrier>;
    static int GetListOfLabelsFromArchiveInfoFilesInRepoDir(const CKRString& mainlineDirectory, CKRStringList& labels,
                                                            CSCMAnalyzer* engine, bool* complete = nullptr,
                                                            LabelCarriers* carriers = nullptr);
    // Parses every thumbnail cache file of the mainline, totals files,
    // thumbnails and bytes, counts and (repair) deletes unreadable ones.
    // The cancel state.
    int CheckArchiveThumbnailFilesInRepoDb();
    // The mainline pass's phases of these scans (the pass sends heading and
    // closing line). Labels: compares the labels of the archive's ".info"
    // files with the label database, records and removes labels in repair
    // and rewrites the label file; the scan state (1 canceled).
    int CheckLabelsAgainstArchiveInfoFiles(CRepositoryDatabase& database, CSCMLabelList& labels);
    // Thumbnails: the check and its totals line.
    void ReportThumbnailCacheScan();
    // Archive directory contents: every archive directory of the global
    // repository list, then the data files of every other directory branch
    // copies use that still holds a branch's repository file (a stray
    // directory of a conflict no merge has emptied) (m_strSelectedDataFile
    // is emptied first). The walk's result (1 canceled).
    int CheckArchiveDirectoryContents(CRepositoryCache& cache);
    // Restores missing archive directories of the global repository list
    // from their "~~" backups (with recover; else only says what it would
    // do). engine receives the progress lines. The cancel state.
    static int RecoverGlobalBranchRpoDirsFromArchiveMergeBackup(const CKRString& mainlineDirectory, bool recover,
                                                                CSCMAnalyzer* engine);

    // ---- Repairs of one branch tree (the mainline pass's branch step) ---
    // Each walks repository and its sub-repositories depth first and
    // returns the cancel state (0 go on, 1 cancel). root is the branch
    // root, from which shared-file paths are resolved. The trees are
    // changed in memory only; the pass writes a changed root back.
    // Share bases and shares (SCMAnalyzerShares.cpp).
    int FixSharedFileProblems(CRepositoryObj& root, CRepositoryObj& repository);
    // The ".link" and ".linked" files of share bases and shares, through
    // the archive object manager, which mends them in repair mode
    // (SCMAnalyzerShares.cpp).
    int FixSharedFileArchiveMgrProblems(CRepositoryObj& root, CRepositoryObj& repository);
    // Branched flags without a revision of the branch's own behind them
    // (SCMAnalyzerFileRepairs.cpp); counts m_nBadBranchedFlagFiles.
    int FixBadBranchedFlagProblems(CRepositoryObj& root, CRepositoryObj& repository);
    // Renamed files whose name collides, and files sharing one archived
    // file (SCMAnalyzerFileRepairs.cpp).
    int FixDuplicateRenamedFileProblems(CRepositoryObj& root, CRepositoryObj& repository);
    // Reads the branch's and every repository's event file in the run's
    // mode, so that the database reports and repairs damaged histories.
    int FixEventDbFileProblems(CRepositoryDatabase& database, CRepositoryObj& repository);
    // Each file of repository whose history at path (events, owners
    // pairwise, as read from it) names versions past the newest the
    // repository's object file holds for it: events of changes the object
    // file does not hold (an operation taken back whose history append
    // could not be, a version a repair removed, an object file restored
    // from an older backup). Left, a later check-in would reuse such a
    // version and take over the events. A repair takes them out of the
    // history, the history as it was kept as its savepoint; analyze
    // reports what the repair does. A history that cannot be rewritten
    // stays as it is, unresolved. Files are named by name. The cancel
    // state.
    int MendEventsOfVersionsNotHeld(const CKRString& path, const CRepositoryObj& repository,
                                    const CSCMEventList& events, const CKRStringList& owners,
                                    const std::function<CKRString(const CRepositoryFile&)>& name);

    // ---- Archive directory conflicts (SCMAnalyzerArchiveConflicts.cpp) --
    // Walks entry (the mainline pass hands the global repository list's
    // root) and its sub-entries; for each entry whose branch copies use
    // another archive directory (load status 16) it merges every such stray
    // directory into the entry's own: files only there are copied over, the
    // revisions of files both hold are appended and the branches' version
    // records renumbered, and the copies are pointed at the entry's
    // directory, their old object and event files kept as ".r~~" and
    // "_event.r~~". Analyze mode only reports (and points the copies at the
    // entry's directory in memory). The cancel state (0 go on, 1 cancel).
    int FixRepoDBArchiveConflicts(CRepositoryCache& cache, CRepositoryObj& entry);
    // Gives newVersion and the renumbered mark 0x1000 to every version
    // record of the archived file archiveFileName at repositoryPath that
    // stands for oldVersion of the stray directory, in every branch of the
    // cache: all records not yet renumbered of the branches that use the
    // stray directory (sameDirectory; an inherited one only when it came
    // from such a branch or targetVersions, the revisions the target held,
    // lacks oldVersion), and those inherited from such a branch elsewhere;
    // the repositories changed elsewhere are added to changed. Always 1.
    int FixupCacheWithReassignedInternalVersion(CRepositoryCache& cache, const CKRString& repositoryPath,
                                                const CKRString& archiveFileName, const CKRString& oldVersion,
                                                const CKRString& newVersion,
                                                CSCMAnalyzerRepoObjectPtrList& sameDirectory,
                                                CSCMAnalyzerRepoObjectPtrList& changed,
                                                const CKRStringList* targetVersions);

    // ---- Findings and held repair reports --------------------------------
    // Reports a finding in the wording of the run: repaired in repair mode,
    // planned ("will be ...") otherwise. Its answer, as UpdateReport's.
    int ReportFinding(const CKRString& repaired, const CKRString& planned);
    // In repair mode, holds every report text from here on (findings with
    // both wordings, other texts as they are) until ReleaseRepairReport,
    // so that nothing says "was fixed" before the repair is saved. While
    // held, a report's answer is that of LetAppProcessEvents. Does nothing
    // in analyze mode.
    void HoldRepairReport();
    // Sends the held texts: repaired wordings when saved, else planned
    // wordings followed by notSaved. 1 when any answer asked to cancel.
    int ReleaseRepairReport(bool saved, const CKRString& notSaved);
    // The line that follows findings whose repair could not be saved:
    // "   ** " + what + " could not be saved: the problems above were not
    // repaired **".
    static CKRString NotSavedLine(const char* what);
    // The same line for a write a cancel left undone: "   ** " + what +
    // " not saved: processing was canceled, so the problems above were not
    // repaired **".
    static CKRString CanceledLine(const char* what);

    // ---- Options (set by the front ends) --------------------------------
    bool m_bAnalyzeAllMainlines;          // a: server run also runs every active mainline
    bool m_bFullLabelScan;                // l: full scan of the archive for labels
    bool m_bAnalyzeHistoryFiles;          // history-file step of the mainline pass
    bool m_bFullThumbnailScan;            // t: full scan of the thumbnail cache
    bool m_bCrossCheckArchiveFiles;       // c: repository database against archive files
    bool m_bAnalyzeArchiveDeltaFiles;     // d: archive directories and delta files
    bool m_bExtractAllRevisions;          // e: extract every revision
    bool m_bReplaceMissingRevisions;      // repair: missing revisions become empty files
    CKRString m_strSelectedDataFile;      // the one archive data file to analyze, empty = all
    bool m_bVerboseReport;                // verbose reporting
    bool m_bPurgeRemovedCustomFieldData;  // compact: values of removed custom fields
    bool m_bPurgeUnreferencedVersions;    // compact: unreferenced file versions
    bool m_bPurgeThumbnails;              // compact: cached thumbnail files
    uint8_t m_nCompressionOption;         // compact: recompression choice of the desktop
    bool m_bBranchTreesWhole = true;      // compact: every branch's tree was read whole, so what no
                                          // branch references may be purged
    bool m_bArchiveFilesLockable = true;  // compact: the runtime folders are folders, so archived
                                          // files can be locked and their purges made
    bool m_bIgnoreOldProblems;            // old problems summarised apart
    // The two archive checks (d and c) as the front end offers them, for
    // the line of an archive-data run that chose neither.
    CKRString m_strArchiveCheckNames = "the data file check or the cross-check of the branch files";

    // ---- Run state ------------------------------------------------------
    CKRString m_strDBDirectory;           // directory under analysis, no trailing separator
    bool m_bRepair;                       // mode 2 instead of mode 1
    std::vector<std::string> m_cutCommitFiles;  // archived files a crash-cut commit will put in place or blocks
    bool m_cutCommitBlocksAll = false;          // a commit journal that cannot be read blocks every archived file
    // What CheckCutArchiveCommits found, by archive directory.
    struct SSweptCutCommit
    {
        std::vector<std::string> files;  // m_cutCommitFiles
        bool all = false;                // m_cutCommitBlocksAll
        int result = 0;                  // CheckPendingArchiveSession's answer
    };
    std::map<std::string, SSweptCutCommit> m_sweptCutCommits;
    std::unordered_set<std::string> m_mergeReplacedCopies;  // (analyze) data file paths of copies a cut merge left,
                                                            // which the conflict repair's merge replaces
    std::unordered_set<std::string> m_staleLockFiles;  // (analyze) lockDir files reported as stale
    std::vector<std::string> m_cutWriteHistories;  // histories a crash-cut write of repository files holds staged
    std::map<std::string, CKRString> m_cutWriteObjFiles;  // object file -> its staged copy in such a write (analyze)
    std::vector<CKRString> m_cutWriteHeldFiles;  // files a kept cut write of repository files may still replace
    bool m_cutWriteHoldsAll = false;             // a kept cut write whose files cannot be told holds every one
    // The branches (kGlobalRepositoryListBranch for the global list) whose
    // files a write or merge that a mainline repair could not finish may
    // still change: nothing of them is repaired over it (IsBranchHeld).
    std::set<uint32_t> m_heldBranches;
    bool m_allBranchesHeld = false;              // which ones cannot be told: every branch is held
    std::set<std::string> m_reportedLinks;      // symbolic links reported in this run (ReportSymbolicLink)
    CKRFile* m_pLogFile;                  // report log file of the run, borrowed
    SCMAnalyzerCallback m_pfnCallback;    // front-end callback of the run
    QWidget* m_pParentWidget;             // owner of the conversion dialogs (desktop only)
    bool m_bCancelReported;               // the cancel notice was written in this run
    bool m_bConverting = false;           // the run converts: an old format is what it mends
    bool m_bDatabaseOpened;               // the pass opened its database tables
    bool m_bIsMainlineDB;                 // kind flag: mainline database
    bool m_bIsServerDB;                   // kind flag: server database
    bool m_bIsArchiveDataDir;             // kind flag: archive data
    CKRString m_strDBName;                // mainline name, or the server database's title
    CKRString m_strDBFormat;              // "Current", "Old - upgrade required" or "Unknown"
    int32_t m_nDBFormatVersion;           // 0 current, 1 old, -1 unknown
    CKRString m_strDBReadError;           // system's reason the directory or its database file cannot be read
    CKRString m_strLastSummary;           // summary lines of the last analyze run
    bool m_bShareBaseDetailsCorrected = false;  // a repair's cross-check wrote a share base's corrected
                                                // type, size, dates or current version, which its
                                                // shares copy
    // The branch object files the mainline pass read, kept for its
    // cross-check so that each is read from disk once (not owned; null
    // outside a mainline pass with the cross-check).
    const CRepositoryObjFileImages* m_pObjFileImages = nullptr;
    // The archive directories the branch trees of the mainline pass use as
    // its branch steps left them, for its cross-check (null outside a
    // mainline pass).
    const SAnalyzerBranchDirectories* m_pBranchDirectories = nullptr;
    // Set by the mainline pass when the mainline's merge journal records a
    // merge that cannot be finished (FinishJournaledArchiveMerge): no other
    // merge of archive directories starts, in an analysis as in a repair.
    bool m_bArchiveMergeJournalPending = false;

    // ---- Run counters (ClearSummaryStats clears all twenty) -------------
    int32_t m_nArchiveConflictProblems;
    int32_t m_nDatabaseFileProblems;
    int32_t m_nSharedFileProblems;
    int32_t m_nShareLinkProblems;
    int32_t m_nEventFileProblems;
    int32_t m_nUniqueNameFileProblems;
    int32_t m_nLabelProblems;
    int32_t m_nSecurityFileProblems;
    int32_t m_nPendingChangelistProblems;
    int32_t m_nCommittedChangelistProblems;
    int32_t m_nThumbnailCacheProblems;
    int32_t m_nArchiveFileProblems;
    int32_t m_nBadBranchedFlagFiles;      // scratch count, not in the problem sum
    int32_t m_nBranchedFlagProblems;
    int32_t m_nDuplicateNameProblems;
    int32_t m_nWarnings;                  // warnings needing further attention
    int32_t m_nUnresolvedProblems;        // counted above, but repair cannot resolve them
    int32_t m_nUnresolvedArchiveProblems; // unresolvable archive references, counted nowhere else
    int32_t m_nOldProblems;
    int32_t m_nLoggedProblems;            // level-5 log calls not yet folded into a counter

    // ---- All-mainlines figures ------------------------------------------
    int32_t m_nTotalProblems;
    int32_t m_nTotalWarnings;
    int32_t m_nTotalUnresolvedProblems;
    int32_t m_nMainlinesAnalyzed;
    int32_t m_nTotalUnresolvedArchiveProblems;
    int32_t m_nTotalOldProblems;

    // ---- Thumbnail figures ----------------------------------------------
    int32_t m_nThumbnailCount;            // thumbnails seen
    int32_t m_nThumbnailCacheFiles;       // cache files seen
    int32_t m_nThumbnailBytes;            // bytes of the cache files seen

    CKRString m_strConversionOutputDir;   // folder first offered by the conversion

    // ---- Compact run (SCMAnalyzerCompact.cpp) ---------------------------
    // Purges, or with analyzeOnly only reports, what the three purge
    // options select in the mainline or archive directory m_strDBDirectory:
    // thumbnail caches, versions and archived files no branch references,
    // empty archive directories and values of removed custom fields. The
    // log file is borrowed as by AnalyzeDB. 0 done, -1 failure, 1 canceled.
    int CompactDB(bool analyzeOnly, CKRFile* logFile, SCMAnalyzerCallback callback);

    // ---- Conversion run (defined in frontend/SCMDbConversion.cpp) -------
    // Converts the old-format server database m_strDBDirectory with the
    // desktop's dialogs (parented to m_pParentWidget): header, kind line,
    // the conversion, what it did and "** Finished: ..." saying whether it
    // succeeded or why not, and the date line. The log file is
    // borrowed as by AnalyzeDB. 0 converted, -1 not converted, 1 canceled.
    // Only the desktop program, which links the front end, calls it.
    int ConvertDB(CKRFile* logFile, SCMAnalyzerCallback callback);
    // The thumbnail cache files of an archive directory (a path): counted
    // into the thumbnail figures and, unless analyzeOnly, removed. 0, or 1
    // when canceled.
    int CompactArchiveDirThumbFiles(const CKRString& archiveDirectory, bool analyzeOnly, bool showProgress);
    // The versions and archived files of an archive directory (a path)
    // that none of its branch object files references, or the directory
    // itself when it holds neither (SCMAnalyzerCompactDir.cpp, as the two
    // below). 0, -1 (its branch object files cannot all be read: nothing is
    // purged), 1 canceled.
    int CompactArchiveDirDataFiles(const CKRString& archiveDirectory, bool analyzeOnly, bool showProgress);
    // The values of removedFields held by the files of the branch object
    // files of an archive directory; reportEach reports every finding.
    // 0, or -1 when a branch object file cannot be read or written.
    int CompactFilesWithRemovedCustomFieldData(const CKRString& archiveDirectory, bool analyzeOnly, bool reportEach,
                                               const CSCMCustomFieldList& removedFields);
    // Recompression of archive data: does nothing; 0.
    int CompressArchiveDirDataFiles(const CKRString& archiveDirectory, bool analyzeOnly, bool showProgress,
                                    int16_t level, bool verbose);

private:
    // The compact run's steps over a mainline (its archive directories one
    // by one) and over one archive directory, with the mainline's database
    // open. Each returns 0, -1 or 1 as CompactDB.
    int CompactMainline(CRepositoryDatabase& database, bool analyzeOnly);
    int CompactArchiveData(CRepositoryDatabase& database, bool analyzeOnly);
    // Initializes the mainline database of directory into database and
    // takes its lock file, which it holds while it lives. 0, or -1 with
    // "\nError initializing from directory." or "\nError opening
    // database." reported.
    int OpenMainlineDatabase(CRepositoryDatabase& database, const CKRString& directory);
    // FixRepoDBArchiveConflicts for one entry of load status 16: counts the
    // conflict and merges each branch's stray directory in turn until a
    // merge is refused or fails. The cancel state.
    int MergeStrayArchiveDirectoriesOfEntry(CRepositoryCache& cache, CRepositoryObj& entry);
    // Calls the callback with one parameter; true (go on) without callback.
    bool CallBack(const CSCMAnalyzerCallbackParameter* parameter) const;
    // The answer of a front-end call (1 cancel, 0 go on), 0 while a cancel
    // is held (HoldCancel), which notes it.
    int Answered(int answer);
    // Writes a report text to the log file: CR LF in front, each LF as CR LF.
    void WriteToLogFile(const CKRString& text) const;
    // Zeroes the all-mainlines figures.
    void ClearTotals();
    // Reports the current local date and time; 1 on cancel.
    int ReportDateLine();

    struct HeldText
    {
        CKRString repaired;  // sent when the repair was saved
        CKRString planned;   // sent when it was not
    };
    bool m_bHoldingReport = false;           // HoldRepairReport is in force
    bool m_bCancelHeld = false;              // HoldCancel is in force
    bool m_bCancelNoted = false;             // a cancel was asked while it was
    bool m_bBatchingLogFile = false;         // BatchLogFile is in force
    mutable std::string m_logFileBatch;      // log file bytes not yet written
    std::vector<HeldText> m_heldReport;      // texts held since then
};

// The current local date and time as the report writes it, e.g.
// "Mon Dec 14 2026 09:50 AM".
CKRString AnalyzerDateLine();

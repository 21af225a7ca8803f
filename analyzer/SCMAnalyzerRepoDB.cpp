// The mainline pass of CSCMAnalyzer: opens the mainline's repository
// database under its lock file through a repository cache of its own (used
// as a container, without the cache's start-up or locks), reads and checks
// every branch tree against the global repository list, rebuilds missing
// global entries, merges archive directories that branch copies of a
// repository use beside its own, then reads the label, unique-name,
// security and changelist files and looks for leftover lock and work
// files. Analyze mode words every finding as what a repair will do and
// writes nothing; repair mode mends and writes the mended files back.
//
// Choices made here:
// - A branch list that cannot be read (or is read only in part) is a
//   database file problem that this pass cannot repair: it is counted in
//   m_nDatabaseFileProblems and m_nUnresolvedProblems, so such a mainline
//   never ends with "no problems were found". A record read before the
//   damage may be damaged too and still parse, so a repair of such a
//   mainline writes nothing: it runs as an analysis, says why, and every
//   problem it finds counts as unresolved (in an analysis as well, which
//   therefore never asks for a repair that would not be made).
// - Repair mode holds the report of a branch step (and of the global
//   list's read) until the mended tree is written; when a write fails, the
//   findings go out in their analyze wording, a line says the repairs were
//   not saved, and the problems of the step count as unresolved. Likewise
//   for the rebuilt global list, the unique-name file and the removal of
//   leftover lock and work files.
// - Branch records before the base branch are looked up in the global list
//   before it has been read: they find no entry.
#include "SCMAnalyzer.h"

#include "SCMAnalyzerArchiveMerge.h"
#include "ArchiveMergeJournal.h"
#include "SCMAnalyzerPromoteMarks.h"
#include "SCMAnalyzerBranchReferences.h"

#include "ArchiveFileUtil.h"
#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryDatabase.h"
#include "RepositoryFilesCommit.h"
#include "RepositoryObj.h"
#include "RepositoryObjFileImages.h"
#include "RepositoryPathNames.h"
#include "SCMBranch.h"
#include "SCMChangelist.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint32_t kNewRecordID = 0xFFFFFFFF;

// The text with every line feed turned into a blank, for a progress line.
CKRString OnOneLine(const CKRString& text)
{
    CKRString line(text);
    line.ReplaceChar('\n', ' ');
    return line;
}

struct SummaryCounts
{
    unsigned int files = 0;
    unsigned int removedFiles = 0;
    unsigned int repositories = 0;
    unsigned int removedRepositories = 0;
};

// Adds the archive directory of repository and of every repository below
// it to the branch's used directories; false when one of them could not
// be read (what lies below it is unknown).
bool CollectDirectories(const CRepositoryObj& repository, uint32_t branch, SAnalyzerBranchDirectories& directories)
{
    if (repository.m_nLoadStatus == CRepositoryObj::kUnreadable)
        return false;
    directories.used.insert(SAnalyzerBranchDirectories::Key(branch, repository.m_archiveBaseName));
    bool whole = true;
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        // An entry removed from the branch is dropped by the branch's write
        // (an analysis keeps it in memory): it uses no directory.
        if (sub != nullptr && sub->m_nLoadStatus != CRepositoryObj::kNotLoaded)
            whole = CollectDirectories(*sub, branch, directories) && whole;
    }
    return whole;
}

SummaryCounts CountTree(const CRepositoryObj& root)
{
    SummaryCounts counts;
    root.GetSummaryCounts(true, counts.files, counts.removedFiles, counts.repositories, counts.removedRepositories,
                          true);
    return counts;
}

// The branch whose repository file (object file or history) is at path,
// by the file's name in its repository folder below mainlineDirectory:
// "BASE.rpo" and "BASE_event.rpo" are branch 0's, "BASE_N.rpo" and
// "BASE_N_event.rpo" branch N's. False for any other file (one of the
// mainline directory itself).
bool BranchOfRepositoryFile(const CKRString& mainlineDirectory, const CKRString& path, uint32_t& branch)
{
    const std::string prefix = std::string(mainlineDirectory.GetSafeStringPtr()) + "/";
    std::string rest(path.GetSafeStringPtr(), path.GetLength());
    if (rest.compare(0, prefix.size(), prefix) != 0)
        return false;
    rest.erase(0, prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string folder = rest.substr(0, slash);
    std::string name = rest.substr(slash + 1);
    for (const std::string ending : {"_event.rpo", ".rpo"}) {
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            name.erase(name.size() - ending.size());
            break;
        }
    }
    if (name == folder) {
        branch = 0;
        return true;
    }
    if (name.size() <= folder.size() + 1 || name.compare(0, folder.size() + 1, folder + "_") != 0)
        return false;
    const std::string digits = name.substr(folder.size() + 1);
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > UINT32_MAX)
            return false;
    }
    branch = static_cast<uint32_t>(value);
    return true;
}

// Branches a write or merge that a repair could not finish holds: nothing
// of them is repaired over it.
struct SHeldBranches
{
    bool all = false;          // which ones cannot be told: every one
    std::set<uint32_t> ids;    // else these (the global list's own id among them)
};

class MainlinePass
{
public:
    explicit MainlinePass(CSCMAnalyzer& engine)
        : m_engine(engine), m_db(m_cache.m_database), m_mode(engine.m_bRepair ? 2 : 1)
    {
    }

    int Run();

private:
    // Run's work once the branch list is read.
    int RunBranchesAndScans();
    // Adds held to what the engine holds (IsBranchHeld); holding every
    // branch turns the rest of the pass into an analysis.
    void Hold(const SHeldBranches& held);
    // Whether held names a branch the engine holds already.
    bool Overlaps(const SHeldBranches& held) const;
    // The line saying what a kept write or merge (what) holds; the cancel
    // state.
    int ReportHeldBranches(const char* what, const SHeldBranches& held);
    // While it lives, the step it was made for, over a branch held (or the
    // global list, kGlobalRepositoryListBranch), runs as an analysis: what
    // it finds is reported as planned and counted unresolved.
    class CHeldStep
    {
    public:
        CHeldStep(MainlinePass& pass, uint32_t branch);
        ~CHeldStep();
        CHeldStep(const CHeldStep&) = delete;
        CHeldStep& operator=(const CHeldStep&) = delete;

    private:
        MainlinePass& m_pass;
        bool m_held;                 // the branch is held and the pass repairs
        int32_t m_problemsBefore;    // the engine's problem sum when made
        int32_t m_unresolvedBefore;  // its unresolved count when made
    };
    bool Open();
    void ReadBranchList();
    void ReportMainline();
    // One step of the branch loop; its closing answer is the cancel state.
    void AnalyzeBranch(unsigned int position);
    void PrepareBaseRoots(const CSCMBranch& branch);
    void ReadGlobalList();
    CRepositoryObj* FindGlobalEntry(const CRepositoryObj& root);
    void CheckBranchTree(CSCMBranch& branch, CRepositoryObj& root, CRepositoryObj* global, CKRString& closing);
    void CheckReconstructedGlobalList();
    // The versions still marked for a promote that the parent branch
    // rolled back (CPromoteMarkCheck): problems repair leaves alone.
    void CheckUnfinishedPromoteRollbacks();
    void RemoveConflictingReconstructedEntries();
    // Rebuilt entries below an entry whose file could not be read: taken
    // out again and reported as not repairable.
    void RemoveEntriesBelowUnreadableOnes(CRepositoryObj& entry);
    void CheckArchiveDirectoryConflicts();
    void CheckLabels();
    void CheckThumbnails();
    void CheckArchiveDirectoryContents();
    // After a repair's cross-check corrected share bases: every branch's
    // shares take their bases' corrected details and are written back.
    void AlignSharesWithCorrectedBases();
    void CheckUniqueNameFile();
    void KeepUniqueNamesOf(const CRepositoryObj& repository);
    void CheckSecurity();
    void CheckChangelists();
    // What a move of a pending changelist into the history that a crash
    // cut short left (an earlier build moved it in two writes): named, and
    // finished by a repair. committed is the whole history (newest first)
    // when it was read.
    void CheckChangelistMoves(const CSCMChangelistList* committed);
    // Reports one finding of the changelist files and, in repair mode,
    // makes repair first: a repair that could not be made is reported in
    // the planned wording followed by the not-saved line, unresolved.
    void ReportChangelistFinding(int32_t& counter, const CKRString& repaired, const CKRString& planned,
                                 const std::function<bool()>& repair);
    void CheckLeftoverFiles();
    void CheckSetAsideObjFiles();
    // Appends the finding about the plain files of m_strDBDirectory +
    // folder (those whose names end with suffix, when given) to text; a
    // repair removes them.
    void CheckLeftoverFolder(const char* folder, const char* repaired, const char* planned, CKRString& text,
                             const char* suffix = nullptr);


    // Sends the heading of a phase: progress line, then the report.
    void Heading(const char* text);
    // Reports a closing line; its answer is the cancel state.
    void Closing(const char* text);
    // The path of one of the mainline's files: the base file's path with
    // "_base.rpo" replaced by suffix.
    CKRString MainlineFilePath(const char* suffix) const;
    // Zeroes the logged problems, runs read and adds what it logged to
    // counter; read's result.
    template <class Read> bool Fold(int32_t& counter, Read read);

    CSCMAnalyzer& m_engine;
    CRepositoryCache m_cache;          // container of the pass's trees and lists
    CRepositoryDatabase& m_db;         // the cache's database
    int m_mode;                        // 2 repair, 1 analyze
    bool m_branchListDamaged = false;  // the branch list could not be read whole, or holds a damaged record
    bool m_mergeLeft = false;          // a repair could not finish a cut merge of archive directories
    int m_cancel = 0;                  // 1 once the front end asked to cancel
    unsigned int m_branchCount = 0;    // branch records, destroyed ones included
    bool m_archiveBlocked = false;     // a runtime folder is not followed: no archived file can be locked
    bool m_globalListRead = false;     // the base branch's step read the global list
    bool m_globalListUnreadable = false;  // its root's file exists but could not be read
    unsigned int m_globalCountBefore = 0;  // repositories of the global list as read
    CKRReqBuffer m_buffer;             // scratch space of the tree reads
    CPromoteMarkCheck m_promoteMarks;  // the promote marks of the trees read
    // With the cross-check: the branch object files as the tree reads found
    // them, so that the cross-check does not read them again.
    CRepositoryObjFileImages m_objFileImages;
    // The archive directories each branch tree uses after its step.
    SAnalyzerBranchDirectories m_branchDirectories;
};

template <class Read> bool MainlinePass::Fold(int32_t& counter, Read read)
{
    m_engine.m_nLoggedProblems = 0;
    const bool result = read();
    counter += m_engine.m_nLoggedProblems;
    return result;
}

CKRString MainlinePass::MainlineFilePath(const char* suffix) const
{
    CKRString path(m_db.GetBaseFilePath());
    const CKRString baseSuffix("_base.rpo");
    if (path.EndsWith(baseSuffix))
        path.TruncateAfterByte(path.GetLength() - baseSuffix.GetLength());
    path += suffix;
    return path;
}

void MainlinePass::Heading(const char* text)
{
    CKRString heading(text);
    const CKRString progress = OnOneLine(heading);
    m_engine.UpdateProgress(&progress, -1, -1);
    m_engine.UpdateReport(heading, false);
}

void MainlinePass::Closing(const char* text)
{
    CKRString line(text);
    m_cancel = m_engine.UpdateReport(line, false);
}

int MainlinePass::Run()
{
    m_engine.ClearSummaryStats();
    if (!Open())
        return -1;
    ReadBranchList();
    // A branch list read only in part may hold a damaged record that still
    // parses: a repair built on it would remove or rebuild repositories
    // that are whole. Such a mainline is analyzed, in a repair too, and
    // nothing in it counts as repairable until the list is restored.
    struct RepairRestored
    {
        CSCMAnalyzer& engine;
        const bool repair = engine.m_bRepair;
        ~RepairRestored() { engine.m_bRepair = repair; }
    } restored{m_engine};
    if (m_branchListDamaged && m_engine.m_bRepair) {
        CKRString text("\nThe branch list is damaged, so nothing in this mainline was repaired. Restore ");
        text += m_db.GetBaseFilePath();
        text += " from a backup, then repair again.";
        m_engine.UpdateReport(text, false);
        m_engine.m_bRepair = false;
        m_mode = 1;
    }
    // What a kept write or merge holds, and what the sweep of archive
    // commits found, last for this pass.
    struct HeldForgotten
    {
        CSCMAnalyzer& engine;
        ~HeldForgotten()
        {
            engine.m_heldBranches.clear();
            engine.m_allBranchesHeld = false;
            engine.ForgetSweptCutCommits();
        }
    } forgotten{m_engine};
    const int result = RunBranchesAndScans();
    if (m_branchListDamaged || m_engine.m_allBranchesHeld)
        m_engine.m_nUnresolvedProblems = std::max(m_engine.m_nUnresolvedProblems, m_engine.GetProblemSum());
    return result;
}

void MainlinePass::Hold(const SHeldBranches& held)
{
    m_engine.m_heldBranches.insert(held.ids.begin(), held.ids.end());
    if (held.all && !m_engine.m_allBranchesHeld) {
        m_engine.m_allBranchesHeld = true;
        m_engine.m_bRepair = false;
        m_mode = 1;
    }
}

bool MainlinePass::Overlaps(const SHeldBranches& held) const
{
    if (m_engine.m_allBranchesHeld || (held.all && !m_engine.m_heldBranches.empty()))
        return true;
    return std::any_of(held.ids.begin(), held.ids.end(),
                       [&](uint32_t id) { return m_engine.m_heldBranches.count(id) != 0; });
}

int MainlinePass::ReportHeldBranches(const char* what, const SHeldBranches& held)
{
    CKRString text("\n");
    text += what;
    if (held.all) {
        text += ", and what it holds cannot be told, so nothing else in this mainline was repaired.";
        return m_engine.UpdateReport(text, false);
    }
    CKRString names;
    for (const uint32_t id : held.ids) {
        if (!names.IsEmpty())
            names += ", ";
        if (id == CRepositoryObj::kGlobalRepositoryListBranch) {
            names += "the global repository list";
            continue;
        }
        const auto* branch = static_cast<const CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(id));
        CKRString name;
        name.SafeFormat("[%s][%u]", branch != nullptr ? branch->m_strName.GetSafeStringPtr() : "?", id);
        names += name;
    }
    if (names.IsEmpty()) {
        text += ": it holds no repository file, and the rest of this mainline is repaired.";
        return m_engine.UpdateReport(text, false);
    }
    text += ": nothing is repaired in what it may still change (";
    text += names;
    text += ") until it is; the rest of this mainline is repaired.";
    return m_engine.UpdateReport(text, false);
}

MainlinePass::CHeldStep::CHeldStep(MainlinePass& pass, uint32_t branch)
    : m_pass(pass), m_held(pass.m_engine.m_bRepair && pass.m_engine.IsBranchHeld(branch)),
      m_problemsBefore(pass.m_engine.GetProblemSum()), m_unresolvedBefore(pass.m_engine.m_nUnresolvedProblems)
{
    if (!m_held)
        return;
    m_pass.m_engine.m_bRepair = false;
    m_pass.m_mode = 1;
}

MainlinePass::CHeldStep::~CHeldStep()
{
    if (!m_held)
        return;
    CSCMAnalyzer& engine = m_pass.m_engine;
    engine.m_bRepair = true;
    m_pass.m_mode = 2;
    const int32_t found = engine.GetProblemSum() - m_problemsBefore;
    const int32_t unresolved = engine.m_nUnresolvedProblems - m_unresolvedBefore;
    if (found > unresolved)
        engine.m_nUnresolvedProblems += found - unresolved;
}

int MainlinePass::RunBranchesAndScans()
{
    ReportMainline();
    m_engine.m_bArchiveMergeJournalPending = false;
    // Said once, before the phases it keeps from the archived files (the
    // merges, the label scan, the archive checks, the clean-up of its
    // own leftovers).
    m_archiveBlocked = m_engine.ReportRuntimeFoldersNotFollowed(
                           m_engine.m_strDBDirectory, "no archived file was checked, merged or cleaned.") > 0;
    // What a crash left of a write of repository files is finished (or
    // dropped) by a repair before any tree is read, and so are the
    // savepoints cut replacements left waiting, before any file is read
    // from its savepoint.
    m_cancel = m_engine.CheckCutSavepoints(m_engine.m_strDBDirectory, true);
    if (m_cancel == 0)
        m_cancel = m_engine.CheckCutRepositoryWrites(m_engine.m_strDBDirectory);
    // One that could not be finished may still replace the files it names:
    // the branches those belong to are analyzed, and nothing of them is
    // repaired over it. Everything else is repaired.
    if (m_engine.m_bRepair && m_engine.IsCutRepositoryWriteLeft(m_engine.m_strDBDirectory)) {
        SHeldBranches held;
        held.all = m_engine.m_cutWriteHoldsAll;
        for (const CKRString& file : m_engine.m_cutWriteHeldFiles)
            if (uint32_t branch = 0; BranchOfRepositoryFile(m_engine.m_strDBDirectory, file, branch))
                held.ids.insert(branch);
        if (m_cancel == 0)
            m_cancel = ReportHeldBranches("A write of repository files that a crash cut short could not be finished",
                                          held);
        Hold(held);
    }
    // So is a merge of archive directories that a crash cut short: the
    // branch analysis would otherwise read, and repair, trees that the
    // merge has pointed at the merged directory only in part. It is not
    // finished over branches a kept write holds.
    const CKRString mergeJournalPath = SArchiveMergeJournal::PathFor(m_db.GetBaseFilePath());
    SArchiveMergeJournal mergeJournal;
    const SArchiveMergeJournal::ReadResult merge = mergeJournal.Read(mergeJournalPath);
    if (m_engine.m_bRepair && m_cancel == 0 && merge != SArchiveMergeJournal::kNoJournal) {
        SHeldBranches changed;
        changed.all = merge == SArchiveMergeJournal::kDamaged;
        changed.ids.insert(mergeJournal.movedBranches.begin(), mergeJournal.movedBranches.end());
        for (const SArchiveMergeJournal::RecordChange& change : mergeJournal.changes)
            changed.ids.insert(change.branchID);
        if (m_archiveBlocked || Overlaps(changed) || !FinishJournaledArchiveMergeBeforeAnalysis(m_engine, m_cache)) {
            m_mergeLeft = true;
            m_engine.m_bArchiveMergeJournalPending = true;
            m_cancel = ReportHeldBranches("A merge of archive directories that a crash cut short could not be finished",
                                          changed);
            Hold(changed);
        }
    }
    // What a commit session left in an archive directory is reported, and
    // finished by a repair, before anything reads an archived file.
    if (m_cancel == 0 && !m_archiveBlocked)
        m_cancel = m_engine.CheckCutArchiveCommits(m_engine.m_strDBDirectory);
    m_db.ReadObjFilesFrom(m_engine.m_cutWriteObjFiles);

    for (unsigned int position = 1; position <= m_branchCount && m_cancel == 0; ++position)
        AnalyzeBranch(position);
    CheckReconstructedGlobalList();
    if (m_cancel == 0)
        CheckUnfinishedPromoteRollbacks();

    if (m_cancel == 0)
        CheckArchiveDirectoryConflicts();
    if (m_cancel == 0)
        CheckLabels();
    m_engine.m_nThumbnailCount = 0;
    m_engine.m_nThumbnailCacheFiles = 0;
    m_engine.m_nThumbnailBytes = 0;
    if (m_cancel == 0)
        m_engine.m_nLoggedProblems = 0;
    if (m_cancel == 0 && m_engine.m_bFullThumbnailScan)
        CheckThumbnails();
    if (m_cancel == 0)
        CheckUniqueNameFile();
    if (m_cancel == 0)
        CheckSecurity();
    if (m_cancel == 0)
        CheckChangelists();
    if (m_cancel == 0)
        CheckLeftoverFiles();
    if (m_cancel == 0)
        CheckSetAsideObjFiles();
    m_engine.m_bShareBaseDetailsCorrected = false;
    // Option d runs in repair as in analysis: an analysis counts what the
    // data files hold beyond their ".info" as problems a repair mends, so a
    // repair with the same options has to look at them.
    if (m_cancel == 0 && (m_engine.m_bCrossCheckArchiveFiles || m_engine.m_bAnalyzeArchiveDeltaFiles)) {
        m_db.KeepObjFileImagesIn(nullptr);
        m_engine.m_pObjFileImages = &m_objFileImages;
        m_engine.m_pBranchDirectories = &m_branchDirectories;
        CheckArchiveDirectoryContents();
        m_engine.m_pObjFileImages = nullptr;
        m_engine.m_pBranchDirectories = nullptr;
    }
    m_db.KeepObjFileImagesIn(nullptr);
    m_objFileImages.Clear();
    // The corrected bases are written: their shares follow them before the
    // run ends, a cancel notwithstanding, or the next analysis would find
    // shares this run set apart from their bases.
    if (m_engine.m_bShareBaseDetailsCorrected)
        AlignSharesWithCorrectedBases();
    return m_cancel;
}

bool MainlinePass::Open()
{
    if (!m_db.Initialize(m_engine.m_strDBDirectory, nullptr)) {
        CKRString text("\nError initializing from directory.");
        m_engine.UpdateReport(text, false);
        return false;
    }
    const CKRString progress("Opening database tables...");
    m_engine.UpdateProgress(&progress, 1, 100);
    if (!m_db.OpenDatabaseTables()) {
        CKRString text("\nError opening database.");
        m_engine.UpdateReport(text, false);
        return false;
    }
    m_engine.m_bDatabaseOpened = true;
    m_cache.ClearAllDataInCache();
    if (m_engine.m_bCrossCheckArchiveFiles)
        m_db.KeepObjFileImagesIn(&m_objFileImages);
    if (m_engine.m_bRepair) {
        m_db.SetOldFormatAllowed(true);
        // The branch trees are written whole; a file the repair leaves as
        // it was keeps its savepoint, which may hold what an earlier
        // repair took out of it.
        m_db.SetUnchangedObjFilesKept(true);
    }
    return true;
}

void MainlinePass::ReadBranchList()
{
    int32_t problems = 0;
    const bool read = Fold(problems, [&] { return m_db.ReadBranchList(m_cache.m_branchList, true); });
    if (read) {
        // A record can parse whole and still be damaged: a root that names
        // no archive directory cannot be read, and a repair would give the
        // branch a new empty root at every run.
        for (unsigned int i = 1; i <= m_cache.m_branchList.GetCount(); ++i) {
            const CSCMBranch* branch = m_cache.m_branchList.FetchSCMBranchAt(i);
            if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagDestroyed) != 0 ||
                repodbpaths::IsPlainPathComponent(branch->m_strRootArchiveBaseName))
                continue;
            CKRString text;
            text.SafeFormat("\nThe branch list holds a damaged record: branch [%s] names no valid archive directory "
                            "for its root: %s",
                            branch->m_strName.GetSafeStringPtr(), m_db.GetBaseFilePath().GetSafeStringPtr());
            m_engine.UpdateReport(text, false);
            m_engine.m_nDatabaseFileProblems += 1;
            m_engine.m_nUnresolvedProblems += 1;
            m_branchListDamaged = true;
        }
        return;
    }
    m_branchListDamaged = true;
    // The branch list is never rewritten by this pass: what could not be
    // read stays a problem after a repair too.
    if (problems == 0) {
        CKRString text("\nThe branch list could not be read: ");
        text += m_db.GetBaseFilePath();
        m_engine.UpdateReport(text, false);
    }
    m_engine.m_nDatabaseFileProblems += 1;
    m_engine.m_nUnresolvedProblems += 1;
}

void MainlinePass::ReportMainline()
{
    const CSCMBranchList& branches = m_cache.m_branchList;
    m_branchCount = branches.GetCount();
    const auto* base = static_cast<const CSCMBranch*>(branches.FindItemByRecordID(0));
    CKRString text;
    text.SafeFormat("\nMainline: %s \n%u branches.", base != nullptr ? base->m_strName.GetSafeStringPtr() : "",
                    branches.GetNonDestroyedCount());
    m_engine.UpdateReport(text, false);

    const CKRString progress("Opening database tables...");
    m_engine.UpdateProgress(&progress, 1, static_cast<long>(m_branchCount));
}

void MainlinePass::AnalyzeBranch(unsigned int position)
{
    CSCMBranch* branch = m_cache.m_branchList.FetchSCMBranchAt(position);
    CKRString closing;
    if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagDestroyed) != 0) {
        m_cancel = m_engine.UpdateReport(closing, false);
        return;
    }

    std::unique_ptr<CRepositoryObj> ownRoot;  // a non-base branch's root
    CRepositoryObj* root = nullptr;
    CRepositoryObj* global = nullptr;
    if (branch->m_nDBRecordID == 0) {
        PrepareBaseRoots(*branch);
        ReadGlobalList();
        root = &m_cache.m_baseBranchRoot;
        if (!m_globalListUnreadable)
            global = &m_cache.m_globalRepositoryList;
    } else {
        ownRoot.reset(m_cache.NewBranchRoot(*branch));
        root = ownRoot.get();
        global = FindGlobalEntry(*root);
    }

    CKRString line;
    line.SafeFormat("\nAnalyzing branch: [%s][%u]", branch->m_strName.GetSafeStringPtr(), branch->m_nDBRecordID);
    if (branch->m_bMarkedForDeletion != 0)
        line += " <marked as deleted>";
    const CKRString progress = OnOneLine(line);
    m_engine.UpdateProgress(&progress, static_cast<long>(position) + 1, -1);
    m_engine.UpdateReport(line, false);

    {
        const CHeldStep hold(*this, branch->m_nDBRecordID);
        CheckBranchTree(*branch, *root, global, closing);
    }
    if ((branch->m_nFlags & kSCMBranchFlagLoadFailed) == 0)
        m_promoteMarks.Collect(branch->m_nDBRecordID, branch->m_nParent, *root);
    if ((branch->m_nFlags & kSCMBranchFlagLoadFailed) != 0 && ownRoot != nullptr) {
        // The cache keeps a root that failed to read until the pass ends.
        if (m_cache.m_branchRoots.AddRepositoryObjToList(ownRoot.get()))
            ownRoot.release();
    }
    m_cancel = m_engine.UpdateReport(closing, false);
}

void MainlinePass::PrepareBaseRoots(const CSCMBranch& branch)
{
    m_cache.m_bCaseSensitiveNames = (branch.m_nFlags & kSCMBranchFlagCaseSensitiveNames) != 0;
    for (CRepositoryObj* root : {&m_cache.m_baseBranchRoot, &m_cache.m_globalRepositoryList}) {
        root->m_name = branch.m_strName;
        root->m_archiveBaseName = branch.m_strRootArchiveBaseName;
        m_cache.ApplyCaseSensitivity(*root);
    }
    m_cache.m_baseBranchRoot.m_nBranchID = 0;
    m_cache.m_globalRepositoryList.m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
}

void MainlinePass::ReadGlobalList()
{
    CKRString text("Analyzing global repository list...");
    m_engine.UpdateProgress(&text, 1, static_cast<long>(m_branchCount));
    m_engine.UpdateReport(text, false);

    CRepositoryObj& global = m_cache.m_globalRepositoryList;
    const CHeldStep hold(*this, CRepositoryObj::kGlobalRepositoryListBranch);
    m_engine.HoldRepairReport();
    int32_t found = 0;
    const int32_t unresolvedBefore = m_engine.m_nUnresolvedProblems;
    Fold(found, [&] { return m_db.ReadRepositoryObj(global, true, nullptr, m_mode, true, nullptr, &m_buffer); });
    m_engine.m_nDatabaseFileProblems += found;
    // Files that could not be read are counted unresolved already; only the
    // other findings are mended by a write.
    const int32_t mendable = found - (m_engine.m_nUnresolvedProblems - unresolvedBefore);
    m_globalListUnreadable = global.m_nLoadStatus == CRepositoryObj::kUnreadable;
    m_globalListRead = !m_globalListUnreadable;
    m_globalCountBefore = CountTree(global).repositories;
    // A cancel before the write leaves the findings unrepaired.
    const bool canceled = m_engine.m_bRepair && mendable > 0 && m_cancel != 0;
    bool saved = !canceled;
    if (m_engine.m_bRepair && mendable > 0 && !canceled)
        saved = m_db.WriteRepositoryObj(global, true, true);
    m_engine.ReleaseRepairReport(saved, canceled ? CSCMAnalyzer::CanceledLine("Repairs of the global repository list")
                                                 : CSCMAnalyzer::NotSavedLine("Repairs of the global repository list"));
    if (!saved)
        m_engine.m_nUnresolvedProblems += mendable;
}

CRepositoryObj* MainlinePass::FindGlobalEntry(const CRepositoryObj& root)
{
    if (!m_globalListRead)
        return nullptr;
    CRepositoryObj& global = m_cache.m_globalRepositoryList;
    if (CRepositoryObj* entry = global.FindRepositoryObjUsingFullRepositoryName(root.m_name))
        return entry;
    if (const CRepositoryObj* entry = global.FindConstRepositoryObjUsingArchiveBaseName(root.m_archiveBaseName))
        return const_cast<CRepositoryObj*>(entry);  // an entry of the cache's own list

    CKRString parentPath(root.m_name);
    CKRString name(root.m_name);
    if (parentPath.TruncateAtFoundChar('/', true, false))
        name = CKRString(root.m_name.GetSafeStringPtr() + parentPath.GetLength() + 1);
    CRepositoryObj* parent = global.FindRepositoryObjUsingFullRepositoryName(parentPath);
    if (parent == nullptr)
        return nullptr;
    std::unique_ptr<CRepositoryObj> entry(root.Clone());
    entry->m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    entry->m_name = name;
    entry->m_bMarkedForDeletion = 0;
    if (!parent->AddSubRepositoryObj(entry.get(), false))
        return nullptr;
    return entry.release();
}

void MainlinePass::CheckBranchTree(CSCMBranch& branch, CRepositoryObj& root, CRepositoryObj* global,
                                   CKRString& closing)
{
    CSCMAnalyzer& e = m_engine;
    e.m_nLoggedProblems = 0;
    const int32_t sumBefore = e.GetProblemSum();
    // Without a readable global list, no branch can be checked against it;
    // that was reported once, when the list was read.
    if (global == nullptr && !m_globalListUnreadable) {
        e.m_nUnresolvedProblems += 1;
        CKRString text("Unable to repair missing global repository list entry for root of branch: ");
        text += branch.m_strName;
        text += " [";
        text += branch.m_strRootPath;
        text += "][";
        text += branch.m_strRootArchiveBaseName;
        text += "]";
        e.UpdateReport(text, false);
    }
    e.LetAppProcessEvents(false);

    e.HoldRepairReport();
    const int32_t unresolvedBefore = e.m_nUnresolvedProblems;
    if (!m_db.ReadRepositoryObj(root, true, global, m_mode, true, nullptr, &m_buffer) ||
        root.m_nLoadStatus == CRepositoryObj::kUnreadable) {
        // A root whose file could not be read was reported as such and is
        // counted; nothing of the branch is checked or written.
        if (root.m_nLoadStatus == CRepositoryObj::kUnreadable)
            e.m_nDatabaseFileProblems += e.m_nLoggedProblems;
        branch.m_nFlags |= kSCMBranchFlagLoadFailed;
        e.ReleaseRepairReport(true, CKRString());
        closing = "Error loading branch!";
        return;
    }
    e.m_nDatabaseFileProblems += e.m_nLoggedProblems;
    e.LetAppProcessEvents(false);

    CKRString text("Analyzing shares...");
    if (e.UpdateReport(text, false) == 0) {
        e.FixSharedFileProblems(root, root);
        e.FixSharedFileArchiveMgrProblems(root, root);
    }

    text = "Analyzing branched flags...";
    if (e.UpdateReport(text, false) == 0) {
        e.m_nBadBranchedFlagFiles = 0;
        e.FixBadBranchedFlagProblems(root, root);
        if (e.m_nBadBranchedFlagFiles > 0) {
            e.m_nBranchedFlagProblems += 1;
            e.ReportFinding(CKRString("   Files with incorrect branched flags fixed."),
                            CKRString("   Files with incorrect branched flags will be fixed."));
        }
    }

    text = "Analyzing for duplicate filename conflicts...";
    int r = e.UpdateReport(text, false);
    if (r == 0)
        r = e.FixDuplicateRenamedFileProblems(root, root);

    // Findings already counted unresolved (files that could not be read)
    // are left as they are; only the others are mended by the write.
    const int32_t found = e.GetProblemSum() - sumBefore - (e.m_nUnresolvedProblems - unresolvedBefore);
    // A cancel during the step leaves its findings unwritten: they are
    // reported as planned and stay unresolved.
    const bool canceled = e.m_bRepair && r != 0 && found > 0;
    bool saved = !canceled;
    if (e.m_bRepair && r == 0 && found > 0)
        saved = m_db.WriteRepositoryObj(root, true, true);
    e.ReleaseRepairReport(saved, canceled ? CSCMAnalyzer::CanceledLine("Repairs of this branch")
                                          : CSCMAnalyzer::NotSavedLine("Repairs of this branch"));
    if (!saved)
        e.m_nUnresolvedProblems += found;
    // The tree as its files hold it now (or, in analyze mode, as a repair
    // would write it).
    if (saved && r == 0 && CollectDirectories(root, branch.m_nDBRecordID, m_branchDirectories))
        m_branchDirectories.known.insert(branch.m_nDBRecordID);

    if (r == 0) {
        text = "Analyzing history files...";
        if (e.m_bAnalyzeHistoryFiles) {
            e.UpdateReport(text, false);
            e.FixEventDbFileProblems(m_db, root);
        } else {
            text += " [skipped]";
            e.UpdateReport(text, false);
        }
    }

    // The branch root is a repository of the branch too: the line counts
    // every repository the step analyzed.
    const SummaryCounts counts = CountTree(root);
    closing.SafeFormat(" %u files and %u removed files, in %u repositories and %u removed repositories.",
                       counts.files, counts.removedFiles, counts.repositories + 1, counts.removedRepositories);
}

void MainlinePass::CheckUnfinishedPromoteRollbacks()
{
    const auto name = [&](uint32_t id) {
        const auto* branch = static_cast<const CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(id));
        return branch != nullptr ? branch->m_strName : CKRString();
    };
    for (const CPromoteMarkCheck::Finding& finding : m_promoteMarks.Findings()) {
        CKRString text;
        text.SafeFormat("   Unfinished rollback of a promote: version %d of %s in branch [%s] is still marked as "
                        "promoted into branch [%s] as revision %s, which that branch rolled back. Roll back the "
                        "promote of this file again to finish it.",
                        finding.localVersion, finding.path.c_str(), name(finding.branchID).GetSafeStringPtr(),
                        name(finding.parentID).GetSafeStringPtr(), finding.revision.c_str());
        m_engine.UpdateReport(text, false);
        m_engine.m_nDatabaseFileProblems += 1;
        m_engine.m_nUnresolvedProblems += 1;
    }
}

void MainlinePass::CheckReconstructedGlobalList()
{
    CRepositoryObj& global = m_cache.m_globalRepositoryList;
    if (CountTree(global).repositories == m_globalCountBefore || m_cancel == 1)
        return;
    RemoveEntriesBelowUnreadableOnes(global);
    RemoveConflictingReconstructedEntries();
    if (CountTree(global).repositories == m_globalCountBefore || m_cancel != 0)
        return;

    const CHeldStep hold(*this, CRepositoryObj::kGlobalRepositoryListBranch);
    m_engine.m_nDatabaseFileProblems += 1;
    const CKRString repaired("\nGlobal repository list missing entries found. \nList was repaired.");
    const CKRString planned("\nGlobal repository list missing entries found. \nList will be repaired.");
    if (!m_engine.m_bRepair) {
        CKRString text(planned);
        m_cancel = m_engine.UpdateReport(text, false);
        return;
    }
    m_engine.HoldRepairReport();
    m_engine.ReportFinding(repaired, planned);
    const bool saved = m_db.WriteRepositoryObj(global, true, true);
    m_cancel = m_engine.ReleaseRepairReport(saved, CSCMAnalyzer::NotSavedLine("The global repository list"));
    if (!saved)
        m_engine.m_nUnresolvedProblems += 1;
}

void MainlinePass::RemoveEntriesBelowUnreadableOnes(CRepositoryObj& entry)
{
    for (unsigned int j = 1; j <= entry.m_subRepositories.GetCount(); ++j) {
        CRepositoryObj* sub = entry.m_subRepositories.FetchRepositoryObjAt(j);
        if (sub == nullptr)
            continue;
        if (entry.m_nLoadStatus != CRepositoryObj::kUnreadable || sub->m_nDBRecordID != kNewRecordID) {
            RemoveEntriesBelowUnreadableOnes(*sub);
            continue;
        }
        // The file of an entry that could not be read is never written, so
        // an entry rebuilt below it would be reported as saved and be lost.
        CKRString path;
        sub->GetRepositoryPath(path);
        CKRString text("Unable to repair missing global repository list entry: [");
        text += path;
        text += "][";
        text += sub->m_archiveBaseName;
        text += "] - the entry above it could not be read.";
        m_engine.m_nUnresolvedProblems += 1;
        entry.m_subRepositories.RemoveItemsAt(1, j);
        delete sub;
        --j;
        m_cancel = m_engine.UpdateReport(text, false);
    }
}

void MainlinePass::RemoveConflictingReconstructedEntries()
{
    CRepositoryObj& global = m_cache.m_globalRepositoryList;
    std::vector<CRepositoryObj*> work;
    work.reserve(5000);
    // The first entry of the work list with each archive base name.
    std::unordered_map<std::string, CRepositoryObj*> byArchiveName;
    const auto enter = [&](CRepositoryObj* entry) {
        work.push_back(entry);
        byArchiveName.emplace(entry->m_archiveBaseName.GetSafeStringPtr(), entry);
    };
    enter(&global);
    for (size_t w = 0; w < work.size(); ++w) {
        CRepositoryObj* parent = work[w];
        for (unsigned int j = 1; j <= parent->m_subRepositories.GetCount(); ++j) {
            CRepositoryObj* entry = parent->m_subRepositories.FetchRepositoryObjAt(j);
            if (entry == nullptr || entry->m_nDBRecordID != kNewRecordID)
                continue;
            const auto other = byArchiveName.find(entry->m_archiveBaseName.GetSafeStringPtr());
            if (other == byArchiveName.end()) {
                enter(entry);
                continue;
            }
            CKRString entryPath, otherPath;
            entry->GetRepositoryPath(entryPath);
            other->second->GetRepositoryPath(otherPath);
            CKRString warning(
                "\n   ** WARNING: Found conflicting archive directory assignment in reconstructed global repository "
                "list:\n   ");
            warning += entry->m_archiveBaseName;
            warning += " referenced in ";
            if (entry->m_pParent != nullptr)
                warning += entry->m_pParent->m_archiveBaseName;
            warning += " [";
            warning += entryPath;
            warning += "]\n   conflicts with reference in ";
            if (other->second->m_pParent != nullptr)
                warning += other->second->m_pParent->m_archiveBaseName;
            warning += " [";
            warning += otherPath;
            warning += "]\n   You will need to permanently destroy repository [";
            warning += entryPath;
            warning += "] to avoid rebase and promote problems **";
            m_engine.m_nWarnings += 1;
            parent->m_subRepositories.RemoveItemsAt(1, j);
            delete entry;
            --j;
            m_cancel = m_engine.UpdateReport(warning, false);
        }
    }
}

void MainlinePass::CheckArchiveDirectoryConflicts()
{
    Heading("\nAnalyzing archive directory conflicts...");
    if (!m_archiveBlocked) {
        // A merge that a crash ended is finished before any other starts
        // (in a repair, before the branch analysis already; one that could
        // not be finished there is said once).
        if (!m_mergeLeft)
            FinishJournaledArchiveMerge(m_engine, m_cache);
        m_engine.FixRepoDBArchiveConflicts(m_cache, m_cache.m_globalRepositoryList);
    }
    Closing("Processing of archive directory conflicts finished.");
}

void MainlinePass::CheckLabels()
{
    Heading("\nAnalyzing label database...");
    Fold(m_engine.m_nLabelProblems, [&] { return m_db.ReadLabelList(m_cache.m_labels, m_mode); });
    if (m_engine.m_bFullLabelScan && !m_archiveBlocked) {
        m_engine.CheckLabelsAgainstArchiveInfoFiles(m_db, m_cache.m_labels);
    } else {
        CKRString text(" - full database scan for labels skipped.");
        m_engine.UpdateReport(text, false);
    }
    Closing("Done analyzing label database.");
}

void MainlinePass::CheckThumbnails()
{
    Heading("\nAnalyzing thumbnail cache...");
    m_engine.ReportThumbnailCacheScan();
    Closing("Done analyzing thumbnail cache.");
}

void MainlinePass::CheckArchiveDirectoryContents()
{
    Heading("\nAnalyzing archive directory contents...");
    const int walk = m_archiveBlocked ? 0 : m_engine.CheckArchiveDirectoryContents(m_cache);
    Closing("Processing of archive directory contents finished.");
    if (walk == 1)
        m_cancel = 1;
}

// The branch steps aligned each share with its base before the
// cross-check corrected the base from the archive: without this step the
// shares would differ from their bases until the next repair. Each branch
// tree is read again as the cross-check left it and its share checks run
// once more; only the shares of the corrected bases have anything to mend.
// A cancel asked meanwhile waits until every branch is aligned.
void MainlinePass::AlignSharesWithCorrectedBases()
{
    m_engine.HoldCancel();
    Heading("\nAligning shares with their corrected base files...");
    for (unsigned int position = 1; position <= m_branchCount; ++position) {
        const CSCMBranch* branch = m_cache.m_branchList.FetchSCMBranchAt(position);
        // A branch a kept write or merge holds is not written over it.
        if (branch == nullptr || (branch->m_nFlags & (kSCMBranchFlagDestroyed | kSCMBranchFlagLoadFailed)) != 0 ||
            m_engine.IsBranchHeld(branch->m_nDBRecordID))
            continue;
        std::unique_ptr<CRepositoryObj> root(m_cache.NewBranchRoot(*branch));
        if (branch->m_nDBRecordID == 0)
            root->m_name = branch->m_strName;
        if (!m_db.ReadRepositoryObj(*root, true, nullptr, 0, true, nullptr, &m_buffer))
            continue;  // reported by the branch step
        CSCMAnalyzer& e = m_engine;
        const int32_t sumBefore = e.GetProblemSum();
        e.HoldRepairReport();
        e.FixSharedFileProblems(*root, *root);
        const int32_t found = e.GetProblemSum() - sumBefore;
        const bool saved = found == 0 || m_db.WriteRepositoryObj(*root, true, false);
        e.ReleaseRepairReport(saved, CSCMAnalyzer::NotSavedLine("Repairs of this branch"));
        if (!saved)
            e.m_nUnresolvedProblems += found;
    }
    CKRString closing("Done aligning shares.");
    m_engine.UpdateReport(closing, false);
    m_cancel |= m_engine.ReleaseCancel();
}

void MainlinePass::KeepUniqueNamesOf(const CRepositoryObj& repository)
{
    m_db.KeepUniqueNamePast(repository.m_archiveBaseName);
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            KeepUniqueNamesOf(*sub);
}

void MainlinePass::CheckUniqueNameFile()
{
    Heading("\nAnalyzing _uniq database file...");
    if (!m_db.ReadLastUniqueName()) {
        m_engine.m_nUniqueNameFileProblems += 1;
        // A file that could not be read is reported (and counted
        // unresolved) and never re-initialized.
        if (LogIfStoredFileCannotBeRead(MainlineFilePath("_uniq.rpo"))) {
            Closing("Done analyzing _uniq database file.");
            return;
        }
        const CKRString repaired("Failed to read _uniq database file. File was re-initialized");
        const CKRString planned("Failed to read _uniq database file. File will be re-initialized");
        if (m_engine.m_bRepair) {
            m_engine.HoldRepairReport();
            m_engine.ReportFinding(repaired, planned);
            // The names the global list holds are taken: an entry whose
            // directory is gone (restored from a savepoint, say) still
            // names its own, and a new repository must not take it.
            if (m_globalListRead && !m_globalListUnreadable)
                KeepUniqueNamesOf(m_cache.m_globalRepositoryList);
            CKRString directory;
            const bool saved = m_db.GetUniqueRepositoryObjDirectoryName(m_engine.m_strDBDirectory, directory) &&
                               m_db.WriteLastUniqueName();
            m_engine.ReleaseRepairReport(saved, CSCMAnalyzer::NotSavedLine("The _uniq database file"));
            if (!saved)
                m_engine.m_nUnresolvedProblems += 1;
        } else {
            CKRString text(planned);
            m_engine.UpdateReport(text, false);
        }
    }
    Closing("Done analyzing _uniq database file.");
}

void MainlinePass::CheckSecurity()
{
    Heading("\nAnalyzing repository security...");
    Fold(m_engine.m_nSecurityFileProblems,
         [&] { return m_db.ReadSecurityOverrides(m_cache.m_securityOverrides, m_mode); });
    Closing("Done analyzing repository security.");
}

void MainlinePass::CheckChangelists()
{
    CSCMAnalyzer& e = m_engine;
    Heading("\nAnalyzing pending changelists...");
    const bool pendingRead = Fold(e.m_nPendingChangelistProblems,
                                  [&] { return m_db.ReadPendingChangelists(m_cache.m_pendingChangelists, 0); });
    if (!pendingRead && e.m_nPendingChangelistProblems == 0)
        e.m_nUnresolvedProblems += 1;
    Closing("Done analyzing pending changlists.");
    if (m_cancel != 0)
        return;

    Heading("\nAnalyzing committed changelists...");
    CSCMChangelistList committed;
    const bool committedRead = Fold(e.m_nCommittedChangelistProblems, [&] {
        int pageCount = 0;
        return m_db.ReadCommittedChangelists(committed, 1, 0, pageCount, 0, CKRString(), CKRString());
    });
    if (!committedRead && e.m_nCommittedChangelistProblems == 0)
        e.m_nUnresolvedProblems += 1;
    if (pendingRead)
        CheckChangelistMoves(committedRead ? &committed : nullptr);
    committed.EmptyListAndDeleteContents();
    Closing("Done analyzing committed changelists.");
}

void MainlinePass::ReportChangelistFinding(int32_t& counter, const CKRString& repaired, const CKRString& planned,
                                           const std::function<bool()>& repair)
{
    CSCMAnalyzer& e = m_engine;
    counter += 1;
    if (!e.m_bRepair) {
        CKRString text(planned);
        m_cancel |= e.UpdateReport(text, false);
        return;
    }
    e.HoldRepairReport();
    e.ReportFinding(repaired, planned);
    const bool saved = repair();
    m_cancel |= e.ReleaseRepairReport(saved, CSCMAnalyzer::NotSavedLine("The changelist files"));
    if (!saved)
        e.m_nUnresolvedProblems += 1;
}

void MainlinePass::CheckChangelistMoves(const CSCMChangelistList* committed)
{
    // What a cut write of repository files staged behind the history's
    // chain is that write's: it is finished or dropped with it.
    if (CRepositoryFilesCommit::IsPending(m_db.GetMainlineDirectory()))
        return;
    using EKind = CRepositoryDatabase::SCutChangelistMove::EKind;
    CSCMAnalyzer& e = m_engine;
    CSCMChangelistList& pending = m_cache.m_pendingChangelists;
    CRepositoryDatabase::SCutChangelistMove found;
    if (m_db.FindCutChangelistMove(pending, found) && found.kind != EKind::eNone && found.kind != EKind::eStillListed) {
        CKRString repaired;
        CKRString planned;
        if (found.kind == EKind::eRecordBehindChain) {
            const char* text = "  The committed changelists hold the whole record of pending changelist \"%s\" behind "
                               "their last record: a move of it that a crash cut short after its changes were "
                               "written. The move %s (the changelist leaves the pending changelists).";
            repaired.SafeFormat(text, found.name.GetSafeStringPtr(), "was finished");
            planned.SafeFormat(text, found.name.GetSafeStringPtr(), "will be finished");
        } else {
            const char* text = "  The committed changelists hold %u bytes behind their last record, which an append "
                               "that a crash cut short left: they %s.";
            repaired.SafeFormat(text, found.bytes, "were cut off");
            planned.SafeFormat(text, found.bytes, "will be cut off");
        }
        ReportChangelistFinding(e.m_nCommittedChangelistProblems, repaired, planned,
                                [&] { return m_db.SettleCutChangelistMove(pending, found); });
    }
    if (committed == nullptr)
        return;
    // A changelist listed as pending that the history holds (the same id,
    // name and owner) was committed: its move was cut short after the
    // history's append.
    std::unordered_set<uint32_t> moved;
    for (unsigned int i = 1; i <= committed->GetCount(); ++i)
        if (const CSCMChangelist* record = committed->FetchChangelistAt(i))
            moved.insert(record->GetDBRecordID());
    for (unsigned int i = pending.GetCount(); i >= 1; --i) {
        const CSCMChangelist* entry = pending.FetchChangelistAt(i);
        if (entry == nullptr || moved.count(entry->GetDBRecordID()) == 0)
            continue;
        bool held = false;
        for (unsigned int c = 1; c <= committed->GetCount() && !held; ++c) {
            const CSCMChangelist* record = committed->FetchChangelistAt(c);
            held = record != nullptr && record->GetDBRecordID() == entry->GetDBRecordID() &&
                   record->m_strName.Compare(entry->m_strName) == 0 && record->m_strOwner.Compare(entry->m_strOwner) == 0;
        }
        if (!held)
            continue;
        const char* text = "  Pending changelist \"%s\" is in the committed changelists already: a move of it that a "
                           "crash cut short after the history's append. It %s the pending changelists.";
        CKRString repaired;
        CKRString planned;
        repaired.SafeFormat(text, entry->m_strName.GetSafeStringPtr(), "was taken out of");
        planned.SafeFormat(text, entry->m_strName.GetSafeStringPtr(), "will be taken out of");
        CRepositoryDatabase::SCutChangelistMove listed;
        listed.kind = EKind::eStillListed;
        listed.recordID = entry->GetDBRecordID();
        listed.name = entry->m_strName;
        ReportChangelistFinding(e.m_nPendingChangelistProblems, repaired, planned,
                                [&] { return m_db.SettleCutChangelistMove(pending, listed); });
    }
}

void MainlinePass::CheckLeftoverFolder(const char* folder, const char* repaired, const char* planned,
                                       CKRString& text, const char* suffix)
{
    CKRString directory(m_engine.m_strDBDirectory);
    directory += folder;
    // A runtime folder that is a link or no folder was reported once: its
    // listing would be that of what it points to. (folder ends with '/'.)
    CKRString itself(directory);
    itself.TruncateAfterByte(itself.GetLength() - 1);
    if (IsFolderNotFollowed(itself))
        return;
    CKRStringList files;
    const CKRString ending(suffix != nullptr ? suffix : "");
    GetFileListForDirectory(directory, files, suffix != nullptr ? &ending : nullptr);
    const unsigned int count = files.GetCount();
    if (count == 0)
        return;
    // The lock files an analysis calls stale are named so again where they
    // keep an archived file from being read.
    for (unsigned int i = 1; i <= count && !m_engine.m_bRepair && strcmp(folder, "/lockDir/") == 0; ++i) {
        CKRString path(directory);
        path += *files.GetStringAt(i);
        m_engine.NoteStaleLockFile(path);
    }
    m_engine.m_nArchiveFileProblems += 1;
    unsigned int kept = 0;
    if (m_engine.m_bRepair) {
        for (unsigned int i = 1; i <= count; ++i) {
            CKRString path(directory);
            path += *files.GetStringAt(i);
            // A link's target may lie outside the mainline: only the link goes.
            if (!RemoveArchiveFile(path) && kr_access(path, 'f', nullptr))
                ++kept;
        }
    }
    const bool removed = m_engine.m_bRepair && kept == 0;
    text += removed ? repaired : planned;
    text += count;
    text += removed ? " files were removed." : " files will be removed.";
    if (kept > 0) {
        text += "\n   ** ";
        text += kept;
        text += " of them could not be removed **";
        m_engine.m_nUnresolvedProblems += 1;
    }
}

void MainlinePass::CheckLeftoverFiles()
{
    CKRString text;
    CheckLeftoverFolder("/lockDir/", "\nStale archive object lock files found.  ",
                        "\nStale archive object lock files found. ", text);
    CheckLeftoverFolder("/workDir/", "\nOrphaned temp workDir files found.  ", "\nOrphaned temp workDir files found.  ",
                        text);
    // The temporaries ("~~~") of table files whose write a crash cut short
    // (the mainline's custom fields and workflows): under the mainline's
    // lock nothing else is writing them, and the next write would only
    // replace them.
    CheckLeftoverFolder("/", "\nTemporary files of interrupted table writes found.  ",
                        "\nTemporary files of interrupted table writes found. ", text, "~~~");
    if (!text.IsEmpty())
        m_cancel = m_engine.UpdateReport(text, false);
}

// A branch object file a repair set aside (".rpo.bad") that cannot be read
// keeps every compact of its archive directory from purging: what it names
// is not known. One that is no regular file, is empty or cannot be read at
// all is no copy a repair leaves: nothing mends it but the administrator,
// and each such directory gets its line with the way out, counted
// unresolved, in every run. The damaged bytes a repair set aside, which
// need not read as an object file, are what the repair keeps by design:
// the compact names them with the same way out when they keep it from
// purging.
void MainlinePass::CheckSetAsideObjFiles()
{
    CKRStringList directories;
    m_engine.GetListOfArchiveDirsInRepoDbDir(m_engine.m_strDBDirectory, directories);
    for (unsigned int i = 1; i <= directories.GetCount() && m_cancel == 0; ++i) {
        const CKRString directory = repodbpaths::JoinPath(m_engine.m_strDBDirectory, *directories.GetStringAt(i));
        CKRStringList unreadable;
        CKRString reasons;
        SBranchReferences::ReadSetAside(
            directory, [](const CRepositoryObj&) {},
            [&](const CKRString& path, const CKRString& why) {
                if (why.Compare(CKRString(SBranchReferences::kNoObjectFile)) == 0)
                    return;
                unreadable.AddStringToList(path);
                reasons += reasons.IsEmpty() ? "" : "; ";
                reasons += path;
                reasons += ": ";
                reasons += why;
            });
        if (unreadable.GetCount() == 0)
            continue;
        m_engine.m_nDatabaseFileProblems += 1;
        m_engine.m_nUnresolvedProblems += 1;
        CKRString text;
        text.SafeFormat("  *** Problem: %s: %u branch object files a repair set aside (\"%s\") cannot be read (",
                        directories.GetStringAt(i)->GetSafeStringPtr(), unreadable.GetCount(),
                        CRepositoryDatabase::kSetAsideObjFileEnding);
        text += reasons;
        text += "); what they name is not known, so no compact purges anything of this archive directory. ";
        text += SBranchReferences::WayOutOfUnreadableSetAside(unreadable);
        text += " ***";
        m_cancel = m_engine.UpdateReport(text, false);
    }
}

}  // namespace

int CSCMAnalyzer::AnalyzeRepoDB()
{
    try {
        MainlinePass pass(*this);
        return pass.Run();
    } catch (...) {
        LogMessageForException(1, "CSCMAnalyzer::AnalyzeRepoDB", 0, nullptr, nullptr);
        m_bHoldingReport = false;
        m_heldReport.clear();
        return -1;
    }
}

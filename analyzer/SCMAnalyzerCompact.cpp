// The compact run of CSCMAnalyzer: in a mainline database, or in one
// archive directory of one, it purges (or, analyze-only, reports) thumbnail
// caches, file versions and archived files that no branch references any
// more, archive directories left empty, and the values of custom fields
// that were removed (SCMAnalyzerCompactDir.cpp holds the purges of one
// archive directory).
//
// Choices made here:
// - Archive data is compacted under the lock of the mainline that holds it
//   ("_base.lck" of the parent directory), taken before anything is
//   purged; when the parent is no mainline, or another process holds the
//   lock, nothing is purged and the run fails with the error line a
//   mainline would get.
// - Analyze-only reads the mainline's custom field table in report mode:
//   a missing table is neither created nor restored from its savepoint.
// - The format is added to "\nError initializing from directory." only
//   when the directory's kind has a format that is not "Current".
// - A write of repository files that a crash cut short is finished first
//   (compacting: the staged object files may name versions that no record
//   names yet); while one is left, or a merge of archive directories that
//   only a repair finishes, nothing of the mainline is purged or rewritten.
#include "SCMAnalyzer.h"
#include "ArchiveMergeJournal.h"

#include "KRFile.h"
#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMAnalyzerArchivePath.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCustomFieldList.h"
#include "SCMServerDatabase.h"
#include "VKDateTime.h"

namespace {

CKRString DateLineWithSeconds()
{
    CVKDateTime now(kDateTimeNowGMT);
    CKRString line;
    now.GetLongDateTimeLocal(line, true, false);
    return line;
}

bool IsSkippedDirectory(const CKRString& name)
{
    return name.Compare("workDir") == 0 || name.Compare("lockDir") == 0 || name.InStr("~") || name.InStr(" ");
}

// The removed fields of the mainline's custom field table. 0, or -1 with
// the failure reported.
int ReadRemovedCustomFields(CSCMAnalyzer& engine, CRepositoryDatabase& database, bool analyzeOnly,
                            CSCMCustomFieldList& removedFields)
{
    CSCMCustomFieldList fields;
    bool read = false;
    if (analyzeOnly) {
        CKRString path;
        CSCMServerDatabase::GetDbFilenameWithPath(path, database.GetMainlineDirectory(), "SCMCUSTF.SDB");
        unsigned int crc = 0;
        read = CSCMServerDatabase::ReadCustomFieldListFile(path, fields, crc, false, 1);
    } else {
        read = database.ReadCustomFieldList(fields);
    }
    if (!read) {
        CKRString text("\nError reading custom fields.");
        engine.UpdateReport(text, false);
        return -1;
    }
    fields.GetDeletedCustomFields(removedFields);
    return 0;
}

}  // namespace

int CSCMAnalyzer::OpenMainlineDatabase(CRepositoryDatabase& database, const CKRString& directory)
{
    CKRString text;
    if (!database.Initialize(directory, nullptr)) {
        text = "\nError initializing from directory.";
        if (!m_strDBFormat.IsEmpty() && m_strDBFormat.Compare("Current") != 0) {
            text += " - Database Format: ";
            text += m_strDBFormat;
        }
    } else if (!database.OpenDatabaseTables()) {
        text = "\nError opening database.";
    } else {
        return 0;
    }
    UpdateReport(text, false);
    return -1;
}

namespace {
// Whether the object files of obj and of every repository below it hold
// nothing after their records but zeros. Other bytes there may be records
// a damaged count no longer reaches (files, sub-repository entries), which
// the server's load does not see.
bool HoldOnlyTheirRecords(const CRepositoryDatabase& database, const CRepositoryObj& obj)
{
    CKRString path;
    if (database.BuildFullRepoObjDBFileName(obj, ".rpo", path) && CRepositoryDatabase::HoldsBytesBeyondItsRecords(path))
        return false;
    for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = obj.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub != nullptr && !HoldOnlyTheirRecords(database, *sub))
            return false;
    }
    return true;
}

// What a branch references is known only when its whole tree can be read: a
// branch whose object files are not all there (one deleted with its
// savepoint, say) would leave every version it names looking unreferenced,
// and a purge would take them for good. Reads every branch's tree as the
// server loads it (an object file holding bytes after its records that are
// not zeros counts as not read whole); when one cannot be read, reports it
// once, counts it unresolved and clears m_bBranchTreesWhole, so that no
// version or archived file is purged in this run. The report's answer.
int CheckBranchTreesWhole(CSCMAnalyzer& engine, CRepositoryDatabase& database)
{
    if (!engine.m_bPurgeUnreferencedVersions)
        return 0;
    CSCMBranchList branches;
    bool whole = database.ReadBranchList(branches, true);
    CKRReqBuffer buffer;
    for (unsigned int i = 1; i <= branches.GetCount() && whole; ++i) {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
        if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagDestroyed) != 0)
            continue;
        CRepositoryObj root;
        root.m_nBranchID = branch->m_nDBRecordID;
        root.m_name = branch->m_strRootPath;
        root.m_archiveBaseName = branch->m_strRootArchiveBaseName;
        whole = database.ReadRepositoryObj(root, true, nullptr, 0, false, nullptr, &buffer) &&
                HoldOnlyTheirRecords(database, root);
    }
    if (whole)
        return 0;
    engine.m_bBranchTreesWhole = false;
    ++engine.m_nUnresolvedProblems;
    CKRString text("A branch's tree could not be read whole, so what it references is not known: no unreferenced "
                   "version or archived file was purged.");
    return engine.UpdateReport(text, false);
}
// Archived files cannot be locked while a runtime folder of the mainline
// is a symbolic link or no folder: reported once, counted unresolved, and
// no version or archived file is purged in this run
// (m_bArchiveFilesLockable cleared).
void CheckRuntimeFolders(CSCMAnalyzer& engine, const CKRString& mainlineDirectory)
{
    if (engine.m_bPurgeUnreferencedVersions &&
        engine.ReportRuntimeFoldersNotFollowed(mainlineDirectory, "no version or archived file was purged.") > 0)
        engine.m_bArchiveFilesLockable = false;
}

// What a crash or a failure cut short in the mainline of database and
// that names versions or rewrites object files: a write of repository
// files (finished here when compacting, as a repair does) and a merge of
// archive directories (finished only by a repair, which loads the trees).
// True, reported once, when one is left: then nothing is purged or
// rewritten in this run. canceled receives the report's answer.
bool CutWritesLeft(CSCMAnalyzer& engine, const CRepositoryDatabase& database, const CKRString& mainlineDirectory,
                   int& canceled)
{
    canceled = engine.CheckCutSavepoints(mainlineDirectory, true);
    if (canceled == 0)
        canceled = engine.CheckCutRepositoryWrites(mainlineDirectory);
    bool blocked = engine.IsCutRepositoryWriteLeft(mainlineDirectory);
    const CKRString journal = SArchiveMergeJournal::PathFor(database.GetBaseFilePath());
    if (SArchiveMergeJournal().Read(journal) != SArchiveMergeJournal::kNoJournal) {
        blocked = true;
        ++engine.m_nUnresolvedProblems;
        CKRString text("  *** Problem: a merge of archive directories that a crash or a failure cut short (");
        text += journal;
        text += ") is finished by the next repair ***";
        canceled = canceled != 0 ? canceled : engine.UpdateReport(text, false);
    }
    if (blocked && canceled == 0) {
        CKRString text("  No version or archived file was purged and no repository file rewritten: what the "
                       "unfinished write names is not known until it is finished.");
        canceled = engine.UpdateReport(text, false);
    }
    return blocked;
}

}  // namespace

int CSCMAnalyzer::CompactDB(bool analyzeOnly, CKRFile* logFile, SCMAnalyzerCallback callback)
{
    m_pLogFile = logFile;
    m_bCancelReported = false;
    m_nThumbnailCount = 0;
    m_nThumbnailCacheFiles = 0;
    m_nThumbnailBytes = 0;
    m_nUnresolvedProblems = 0;  // links not followed, purges left for the next run
    m_reportedLinks.clear();
    m_bRepair = !analyzeOnly;
    m_pfnCallback = callback;
    if (m_pLogFile != nullptr && !m_pLogFile->IsOpen())
        m_pLogFile->Open(16);

    CKRString header = DateLineWithSeconds();
    if (m_bIsMainlineDB || m_bIsArchiveDataDir)
        header += analyzeOnly ? "\nAnalyzing for compaction of data files for repository in: "
                              : "\nCompacting data files for repository in: ";
    else
        header += "Unable to compact data files in: ";
    header += m_strDBDirectory;
    if (UpdateReport(header, false) == 1) {
        const int canceled = AnalyzeCanceled();
        m_pLogFile = nullptr;
        m_pfnCallback = nullptr;
        return canceled;
    }

    int result = DetermineIfDirContainsDB();
    m_bBranchTreesWhole = true;
    m_bArchiveFilesLockable = true;
    CRepositoryDatabase database;  // holds the mainline's lock file until the run ends
    const CSCMArchiveWritesAllowed archiveWrites(!analyzeOnly);
    const CSCMArchiveLockWaitOnce lockWaits;
    const CKRString mainlineDirectory =
        m_bIsArchiveDataDir ? SAnalyzerArchivePath(m_strDBDirectory).databaseDirectory : m_strDBDirectory;
    if (OpenMainlineDatabase(database, mainlineDirectory) != 0) {
        result = -1;
    } else if ((m_bIsMainlineDB || m_bIsArchiveDataDir) && result == 0 &&
               !CutWritesLeft(*this, database, mainlineDirectory, result) && result == 0 &&
               (result = CheckBranchTreesWhole(*this, database)) == 0) {
        CheckRuntimeFolders(*this, mainlineDirectory);
        result = m_bIsArchiveDataDir ? CompactArchiveData(database, analyzeOnly) : CompactMainline(database, analyzeOnly);
    }
    if (result == 1 && !m_bCancelReported)
        AnalyzeCanceled();
    // What was left alone (a link) or left for the next run is a failure
    // of this one, also when everything else went through.
    if (m_nUnresolvedProblems > 0 && result == 0) {
        CKRString text;
        text.SafeFormat("\n%d problems could not be resolved.", m_nUnresolvedProblems);
        UpdateReport(text, false);
        result = -1;
    }

    if (!m_bCancelReported) {
        if (m_bPurgeThumbnails) {
            CKRString line(analyzeOnly ? "There are " : "There were ");
            line += m_nThumbnailCacheFiles;
            line += " thumbnail cache files with ";
            line += m_nThumbnailCount;
            line += " thumbnails totaling ";
            line += m_nThumbnailBytes / 1024;
            line += analyzeOnly ? "KB that will be purged." : "KB that were purged.";
            UpdateReport(line, false);
        }
        CKRString finished("\n** Finished **");
        UpdateReport(finished, false);
    }

    CKRString closing = DateLineWithSeconds();
    UpdateReport(closing, false);
    if (m_pLogFile != nullptr)
        m_pLogFile->Close();
    m_pfnCallback = nullptr;
    m_pLogFile = nullptr;
    return result;
}

int CSCMAnalyzer::CompactMainline(CRepositoryDatabase& database, bool analyzeOnly)
{
    CSCMCustomFieldList removedFields;
    if (m_bPurgeRemovedCustomFieldData && ReadRemovedCustomFields(*this, database, analyzeOnly, removedFields) != 0)
        return -1;

    CKRStringList directories;
    directories.AdjustAllocation(2000);
    GetDirListForDirectory(m_strDBDirectory, directories);
    const unsigned int count = directories.GetCount();
    int result = 0;
    if (count > 5)
        result = UpdateProgress(nullptr, 1, static_cast<long>(count));
    unsigned int examined = 0;
    for (unsigned int k = 1; k <= count && result == 0; ++k) {
        ++examined;
        const CKRString& name = *directories.GetStringAt(k);
        if (IsSkippedDirectory(name))
            continue;
        CKRString path(m_strDBDirectory);
        path += '/';
        path += name;
        result = UpdateProgress(&name, static_cast<long>(k), -1);
        // A folder that is a symbolic link is never followed: nothing of
        // what it leads to is purged.
        if (result == 0 && ReportSymbolicLinks(path, CKRString()) != 0)
            continue;
        if (m_bPurgeThumbnails && result == 0) {
            result = CompactArchiveDirThumbFiles(path, analyzeOnly, true);
            if (UpdateProgress(&name, static_cast<long>(k), static_cast<long>(count)) == 1 && result == 0)
                result = 1;
        }
        if (m_bPurgeUnreferencedVersions && result == 0)
            result = CompactArchiveDirDataFiles(path, analyzeOnly, false);
        if (m_bPurgeRemovedCustomFieldData && result == 0 && kr_isdir(path, 'r') && removedFields.GetCount() > 0)
            result = CompactFilesWithRemovedCustomFieldData(path, analyzeOnly, true, removedFields);
    }
    CKRString text;
    text.SafeFormat("%u directories examined.", examined);
    const int answer = UpdateReport(text, false);
    return result != 0 ? result : answer;
}

int CSCMAnalyzer::CompactArchiveData(CRepositoryDatabase& database, bool analyzeOnly)
{
    // A folder that is a symbolic link is never followed.
    if (ReportSymbolicLinks(m_strDBDirectory, CKRString()) != 0)
        return 0;
    int result = 0;
    if (m_bPurgeThumbnails)
        result = CompactArchiveDirThumbFiles(m_strDBDirectory, analyzeOnly, true);
    if (m_bPurgeUnreferencedVersions && result == 0)
        result = CompactArchiveDirDataFiles(m_strDBDirectory, analyzeOnly, true);
    if (m_bPurgeRemovedCustomFieldData && result == 0 && kr_isdir(m_strDBDirectory, 'r')) {
        CSCMCustomFieldList removedFields;
        result = ReadRemovedCustomFields(*this, database, analyzeOnly, removedFields);
        if (result == 0 && removedFields.GetCount() > 0)
            result = CompactFilesWithRemovedCustomFieldData(m_strDBDirectory, analyzeOnly, true, removedFields);
    }
    return result;
}

int CSCMAnalyzer::CompressArchiveDirDataFiles(const CKRString&, bool, bool, int16_t, bool)
{
    return 0;
}

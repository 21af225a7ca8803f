// The archive directory cross-check of CSCMAnalyzer: each branch ".rpo"
// file of an archive directory against the archive's ".info" files (file
// type, size and dates of the current version, CRC and repository version
// of every version, versions whose internal version the archive does not
// know), and files of two branches that share a name but not an archive
// object. In repair the branch files are corrected and rewritten.
//
// Choices made here:
// - Outside an archive-data run the branch file's own name line is
//   progress only: every finding line carries the branch file's expected
//   name in front, so the report says which file it concerns without it.
// - In repair the lines of one branch file are held back until the file has
//   been rewritten: a fix is worded " was fixed." (and the like) only when
//   the write succeeded; when it failed, the lines keep the analyze wording,
//   an error line names the file and its fixes count as unresolved.
// - A branch file that cannot be parsed ("Error parsing file!") or cannot
//   be read at all (reported with the system's reason) is a problem in
//   every kind of run, so a mainline pass and an archive-data run of the
//   same directory count alike; nothing here mends it, so it is also
//   unresolved. The one exception: a parsed-as-damaged leftover file of a
//   destroyed branch, which repair removes.
// - An archived file whose ".info" cannot be read, is damaged, or is
//   missing beside its data file is reported once and counted unresolved;
//   none of its versions is judged, so no record and no data file changes.
// - Dates are compared at the precision the archive stores them (six
//   decimals of a second).
// - A cancel ends the run after the branch file being checked, which is
//   still written with the events of the versions it lost, so that no
//   history names versions its object file no longer holds. Once a repair
//   has hidden a data-file record, every branch file of the directory is
//   still checked first: those not yet checked would keep naming it.
#include "SCMAnalyzer.h"

#include "ArchiveHeaderText.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"
#include "SCMAnalyzerArchivePath.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMConstants.h"
#include "SCMVersionInfo.h"
#include "VKDateTime.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint32_t kFileNameConflictMark = 0x8000;  // in memory only: an earlier conflict on the file
constexpr uint16_t kOldProblem = 0x800;             // stored: a problem repair could not resolve
constexpr unsigned int kProgressStepThreshold = 25;

std::string Key(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

// What the archive says of one archived file, read once per call.
struct SArchiveFileData
{
    CKRString name;
    bool read = false;  // the ".info" could be read
    // Why the ".info" gives no revisions when it exists (or its data file
    // does) but could not be read; empty when it was read, or when neither
    // file is there.
    CKRString unusable;
    bool unusableReported = false;  // the line about it went out in this call
    enumSCMFileType type = eSCMFileTypeText;
    bool typeRead = false;  // a header named the type: the default says nothing
    CKRStringList versions, sizes, checkinDates, modifiedDates, crcs, repoVersions;
    std::unordered_map<std::string, unsigned int> indexOf;  // internal version -> 1-based position
    // What became of a revision the ".info" lacks, decided once for every
    // branch file that names it (the repair's hiding of the record changes
    // what the archive says of it): true when it is taken for a save cut
    // short, whose references go.
    std::unordered_map<std::string, bool> cutSave;

    // 1-based position of the internal version, 0 when the archive lacks it.
    unsigned int Find(const CKRString& internalVersion) const
    {
        auto found = indexOf.find(Key(internalVersion));
        return found == indexOf.end() ? 0 : found->second;
    }
    // The text of a parallel list at position i; empty when absent.
    static CKRString At(const CKRStringList& list, unsigned int i)
    {
        const CKRString* text = list.GetStringAt(i);
        return text != nullptr ? *text : CKRString();
    }
};

// Why the ".info" of the archived file name in the archive directory gave
// no revisions: it cannot be read, it is missing beside its data file, or it
// is damaged. Empty when neither file is there: then every version the
// records name is missing from the archive, which the version checks report.
CKRString WhyInfoIsUnusable(const CKRString& archiveDirectory, const CKRString& name)
{
    CKRString dataPath(archiveDirectory);
    dataPath += "/data/";
    dataPath += name;
    CKRString infoPath(dataPath);
    infoPath += CSCMArchiveObjMgr::krstrINFO_SUFFIX();
    CKRString reason;
    if (CKRFile::CannotBeRead(infoPath, reason)) {
        CKRString text("the .info file cannot be read (");
        text += reason;
        text += ")";
        return text;
    }
    if (kr_access(infoPath, 'f', nullptr))
        return CKRString("the .info file is damaged");
    if (kr_access(dataPath, 'f', nullptr))
        return CKRString("the .info file is missing beside its data file");
    return CKRString();
}

// The archive data of the archived files met in one call, by archive name.
class CArchiveDataCache
{
public:
    CArchiveDataCache(const CSCMAnalyzer& engine, CSCMArchiveObjMgr& manager, const CKRString& archiveDirectory,
                      const CKRString& archiveName)
        : m_engine(engine), m_manager(manager), m_archiveDirectory(archiveDirectory), m_archiveName(archiveName)
    {
    }

    // The data of the archived file name, read on first use. Branch files
    // list their files in the same order, so the entry after the previous
    // hit is tried first.
    SArchiveFileData& Get(const CKRString& name)
    {
        if (m_lastHit + 1 < m_entries.size() && m_entries[m_lastHit + 1]->name.Compare(name, false) == 0)
            return *m_entries[++m_lastHit];
        auto found = m_byName.find(Key(name));
        if (found != m_byName.end()) {
            m_lastHit = found->second;
            return *m_entries[m_lastHit];
        }
        auto data = std::make_unique<SArchiveFileData>();
        data->name = name;
        const int listed = m_manager.getAvailableVersionsWithFileInfo(m_archiveName, name, data->versions, data->type,
                                                                      &data->sizes, &data->checkinDates,
                                                                      &data->modifiedDates, &data->crcs,
                                                                      &data->repoVersions, &data->typeRead);
        data->read = listed == 0;
        if (!data->read) {
            data->versions.EmptyListAndDeleteContents();
            if (listed == kArchiveLockNotObtained) {
                data->unusable = "the .info file cannot be read (";
                data->unusable +=
                    LockedArchiveFileText(m_engine, m_manager, SAnalyzerArchivePath(m_archiveDirectory), name);
                data->unusable += ")";
            } else {
                data->unusable = WhyInfoIsUnusable(m_archiveDirectory, name);
            }
        } else if (data->versions.GetCount() == 0) {
            // Every archived file has its first revision: a ".info" that
            // lists none is damaged, not a file whose revisions are gone.
            data->unusable = "the .info file lists no revision";
        }
        for (unsigned int i = 1; i <= data->versions.GetCount(); ++i)
            data->indexOf.emplace(Key(*data->versions.GetStringAt(i)), i);
        m_lastHit = m_entries.size();
        m_byName.emplace(Key(name), m_lastHit);
        m_entries.push_back(std::move(data));
        return *m_entries.back();
    }

private:
    const CSCMAnalyzer& m_engine;
    CSCMArchiveObjMgr& m_manager;
    const CKRString& m_archiveDirectory;
    const CKRString& m_archiveName;
    std::vector<std::unique_ptr<SArchiveFileData>> m_entries;
    std::unordered_map<std::string, size_t> m_byName;
    size_t m_lastHit = static_cast<size_t>(-1);
};

bool SameDateAtArchivePrecision(const CVKDateTime& date, const CKRString& archiveText)
{
    std::string fixed;
    AppendFixedText(fixed, date.GetSeconds());
    const double stored = ParseDoubleText(archiveText.GetSafeStringPtr(), archiveText.GetLength());
    return date.IsDateTimeSet() && ParseDoubleText(fixed.data(), fixed.size()) == stored;
}

CVKDateTime DateFromArchiveText(const CKRString& text)
{
    CVKDateTime date;
    date.SetBaseDateTimeFromDouble(ParseDoubleText(text.GetSafeStringPtr(), text.GetLength()));
    return date;
}

CKRString DecimalText(long value)
{
    CKRString text;
    text += value;
    return text;
}

bool IsDeleted(const CRepositoryFile& file)
{
    return file.m_bMarkedForDeletion != 0;
}

// The first file of obj stored under exactly that archive name.
const CRepositoryFile* FindFileByArchiveName(const CRepositoryObj& obj, const CKRString& archiveName)
{
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->GetArchiveName().Compare(archiveName, false) == 0)
            return file;
    }
    return nullptr;
}

// Whether obj has a file of that name, by the file list's case rule; a scan,
// because a renamed file may stand out of order until the list is sorted.
bool HasFileNamed(const CRepositoryObj& obj, const CKRString& name)
{
    const bool ignoreCase = obj.m_files.m_bCaseSensitive == 0;
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->m_name.Compare(name, ignoreCase) == 0)
            return true;
    }
    return false;
}

// The cross-check of one archive directory (one call).
class CRepoFileCrossCheck
{
public:
    CRepoFileCrossCheck(CSCMAnalyzer& engine, const CKRString& archiveDirectory, CSCMBranchList* branches)
        : m_engine(engine),
          m_directory(archiveDirectory),
          m_path(archiveDirectory),
          m_manager(m_path.databaseDirectory, CKRString(), false, false),
          m_cache(engine, m_manager, m_directory, m_path.managerName),
          m_branches(branches),
          m_archiveRun(engine.m_bIsArchiveDataDir)
    {
    }

    int Run();

private:
    // One branch file; false when the run is to end (cancel).
    bool CheckBranchFile(const CKRString& fileName, unsigned int position, unsigned int count);
    void ReportUnreadable(const CKRString& fileName, const CKRString& path);
    // True when fileName is the object file of this archive directory for
    // a branch that is not destroyed and whose tree, known whole to the
    // mainline pass, no longer uses the directory.
    bool DetachedFromItsBranch(const CKRString& fileName) const;
    // Removes deleted files left without versions, then (repair) writes the
    // object back and sends the held lines.
    void FinishBranchFile(CRepositoryObj& obj, const CKRString& path);
    void FileChecks(CRepositoryFile& file);
    // The line about an archived file whose ".info" gave no revisions
    // although it or its data file is there; unresolved.
    void ReportUnusableInfo(const CRepositoryFile& file, SArchiveFileData& data);
    // The record takes the type the archive's headers name. True when it
    // differed as a change of the type that did not finish leaves it (see
    // LagsBehindTypeChange), which is named so.
    bool CheckFileType(CRepositoryFile& file, const SArchiveFileData& data, bool isLink);
    // Whether every version of file that has a CRC carries the one its
    // revision has under the record's own type (a link has none to
    // compare): the record is as it was before a change of the type that
    // the archive holds (the cache changes the archive's type first, then
    // the records, with their versions' CRCs).
    bool LagsBehindTypeChange(const CRepositoryFile& file);
    void CheckCurrentVersion(CRepositoryFile& file, const SArchiveFileData& data);
    // typeTaken: the record just took the archive's type, and its
    // versions take the CRCs by that type as part of that finding.
    void CheckVersions(CRepositoryFile& file, SArchiveFileData& data, bool typeTaken);
    void CheckRepoVersion(CRepositoryFile& file, CSCMVersionInfo& version, unsigned int position, unsigned int index,
                          const SArchiveFileData& data);
    // Handles a version whose internal version the archive lacks; true when
    // every version record of the file is gone.
    bool CheckMissingVersion(CRepositoryFile& file, CSCMVersionInfo& version, unsigned int position,
                             SArchiveFileData& data, bool& missing);
    void VersionOutput(CRepositoryFile& file, const CSCMVersionInfo& version, unsigned int position);
    void NameCheck(CRepositoryObj& obj, CRepositoryFile& file);
    // True when the revision is what an append cut short leaves: the data
    // file's last record, the only one the ".info" does not list, and not
    // held whole, so that nothing readable goes with it. A record held
    // whole that a branch names was saved: a save writes the branch object
    // files only after both archive files are in place, so the ".info" has
    // lost it, and dropping the reference would lose the revision. Decided
    // once per revision (SArchiveFileData::cutSave); in a repair the first
    // decision hides the record, and is false when that fails.
    bool IsCutSave(const CKRString& archiveName, const CKRString& internalVersion, SArchiveFileData& data);
    // The test of IsCutSave on the archive as it stands.
    bool LooksLikeCutSave(const CKRString& archiveName, const CKRString& internalVersion,
                          const SArchiveFileData& data);
    // Deletes the last version record; the one before becomes current.
    void RemoveLastVersion(CRepositoryFile& file, const SArchiveFileData& data);
    // Takes the events of versions the branch file no longer holds out of
    // its history (beside it, "_event.rpo"); analyze reports it.
    void DropEventsOfRemovedVersions(const CRepositoryObj& obj, const CKRString& path);

    // A line about file: the expected branch file name (outside an
    // archive-data run), "    :", the file's name, then text.
    CKRString FileLine(const CRepositoryFile& file, const char* text) const;
    // A value of file that the archive gives otherwise and the repair sets:
    // counted, reported as what + shouldBe + "]" with the fix wording.
    void Inconsistency(const CRepositoryFile& file, const char* what, const CKRString& shouldBe,
                       bool answered = false);
    // Reports a line; its answer is taken as a cancel only with answered.
    void Line(const CKRString& text, bool answered = false);
    // Reports a finding that the write of the branch file mends, in its
    // repaired wording (repair, once written) or its planned one. One fix
    // more.
    void Finding(const CKRString& repaired, const CKRString& planned, bool answered = false);
    // The same for line followed by done or planned.
    void Finding(const CKRString& line, const char* done, const char* planned, bool answered = false)
    {
        CKRString repaired(line);
        repaired += done;
        CKRString plannedLine(line);
        plannedLine += planned;
        Finding(repaired, plannedLine, answered);
    }
    void Answer(int answer)
    {
        if (answer == 1)
            m_cancel = true;
    }
    // A cancel stops the checks, unless a repair has hidden a data-file
    // record: then every branch file of the directory meets the decision
    // that hid it first, or those not yet checked would keep naming it.
    bool Stopping() const { return m_cancel && !m_recordHidden; }
    // A detail that a share base's shares copy (type, size, dates, current
    // version) was corrected: its shares take it after the walk (see
    // m_bShareBaseDetailsCorrected).
    void NoteSharedDetail(const CRepositoryFile& file)
    {
        if ((file.m_nFlags & CRepositoryFile::kShareBase) != 0)
            m_shareBaseCorrected = true;
    }
    bool IsCurrent(const CRepositoryFile& file, const CSCMVersionInfo& version) const
    {
        return DecimalText(version.m_nLocalVersion).Compare(file.m_currentVersion, false) == 0;
    }

    CSCMAnalyzer& m_engine;
    const CKRString& m_directory;
    SAnalyzerArchivePath m_path;
    CSCMArchiveObjMgr m_manager;
    CArchiveDataCache m_cache;
    CSCMBranchList* m_branches;          // not owned; null in an archive-data run
    const bool m_archiveRun;             // an archive-data run (no line prefix)
    std::vector<std::unique_ptr<CRepositoryObj>> m_objects;  // branch files read so far
    CKRString m_prefix;                  // expected name of the branch file being checked
    int m_fixes = 0;                     // findings the branch file's write mends
    bool m_lineSinceOutput = false;      // a problem line since the last version output
    bool m_changed = false;              // the branch file's object was changed
    bool m_versionsRemoved = false;      // ... by taking versions off the end of a file's records
    bool m_shareBaseCorrected = false;   // ... in a detail that its shares copy
    bool m_resort = false;               // a file was renamed: the file list needs sorting
    bool m_keepSavepoint = false;        // a value failing its check is kept where it stands
    bool m_cancel = false;
    bool m_recordHidden = false;         // a repair hid a data-file record that branch files may name
};

int CRepoFileCrossCheck::Run()
{
    if (m_archiveRun)
        Line(CKRString("Analyzing .rpo files...."), true);
    CKRStringList files;
    CSCMAnalyzer::GetListOfBranchRepoFilesInDir(m_directory, files);
    const unsigned int count = files.GetCount();
    if (count == 0) {
        if (m_archiveRun)
            Line(CKRString("No repo files found."));
        return m_cancel ? 1 : 0;
    }
    if (m_archiveRun && count > kProgressStepThreshold)
        Answer(m_engine.UpdateProgress(nullptr, 1, count));
    for (unsigned int i = 1; i <= count && !Stopping(); ++i) {
        if (!CheckBranchFile(*files.GetStringAt(i), i, count))
            break;
    }
    return m_cancel ? 1 : 0;
}

CKRString CRepoFileCrossCheck::FileLine(const CRepositoryFile& file, const char* text) const
{
    CKRString line(m_prefix);
    line += "    :";
    line += file.m_name;
    line += text;
    return line;
}

void CRepoFileCrossCheck::Inconsistency(const CRepositoryFile& file, const char* what, const CKRString& shouldBe,
                                        bool answered)
{
    ++m_engine.m_nArchiveFileProblems;
    CKRString line = FileLine(file, what);
    line += shouldBe;
    line += "]";
    Finding(line, " was fixed.", " will be fixed.", answered);
    m_changed = true;
}

void CRepoFileCrossCheck::Line(const CKRString& text, bool answered)
{
    CKRString copy(text);
    const int answer = m_engine.UpdateReport(copy, false);
    if (answered)
        Answer(answer);
    m_lineSinceOutput = true;
}

void CRepoFileCrossCheck::Finding(const CKRString& repaired, const CKRString& planned, bool answered)
{
    const int answer = m_engine.ReportFinding(repaired, planned);
    if (answered)
        Answer(answer);
    ++m_fixes;
    m_lineSinceOutput = true;
}

bool CRepoFileCrossCheck::CheckBranchFile(const CKRString& fileName, unsigned int position, unsigned int count)
{
    CKRString text("  ");
    text += fileName;
    const long step = m_archiveRun && count > kProgressStepThreshold ? static_cast<long>(position) + 1 : -1;
    if (m_engine.UpdateProgress(&text, step, -1) == 1)
        m_cancel = true;
    if (Stopping())
        return false;

    CKRString path(m_directory);
    path += '/';
    path += fileName;
    auto owned = std::make_unique<CRepositoryObj>();
    CRepositoryObj& obj = *owned;
    if (!CRepositoryDatabase::ReadRepositoryObjFileOnce(path, obj, true, m_engine.m_pObjFileImages)) {
        ReportUnreadable(fileName, path);
        return !Stopping();
    }
    m_objects.push_back(std::move(owned));

    m_engine.HoldRepairReport();
    m_fixes = 0;
    m_changed = false;
    m_versionsRemoved = false;
    m_shareBaseCorrected = false;
    m_resort = false;
    m_keepSavepoint = false;
    if (m_archiveRun) {
        CKRString summary;
        summary.Format(4096, " - RepoName: %s  BranchID: %d   SubRepos: %d   Files: %d", obj.m_name.GetSafeStringPtr(),
                       static_cast<int>(obj.m_nBranchID), static_cast<int>(obj.m_subRepositories.GetCount()),
                       static_cast<int>(obj.m_files.GetCount()));
        text += summary;
        Line(text, true);
    }

    m_prefix = obj.m_archiveBaseName;
    if (obj.m_nBranchID != 0) {
        m_prefix += "_";
        m_prefix += DecimalText(static_cast<long>(obj.m_nBranchID));
    }
    m_prefix += ".rpo";
    if (fileName.Compare(m_prefix, false) != 0) {
        CKRString mismatch("  *** Contents of file does not match it's filename  - expected to be : ");
        mismatch += m_prefix;
        Line(mismatch, true);
    }
    if (m_archiveRun)
        m_prefix.Empty();

    for (unsigned int i = 1; i <= obj.m_files.GetCount() && !Stopping(); ++i) {
        CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
        if (file == nullptr)
            continue;
        FileChecks(*file);
        NameCheck(obj, *file);
    }
    FinishBranchFile(obj, path);
    return !Stopping();
}

void CRepoFileCrossCheck::FinishBranchFile(CRepositoryObj& obj, const CKRString& path)
{
    bool written = true;
    // A file holding more than its records (what a damaged count no longer
    // reaches) is never rewritten from what was read of it: its fixes are
    // unresolved in an analysis as in a repair, so that no analysis asks
    // for a repair that leaves the file as it is.
    const bool heldBack = m_changed && CRepositoryDatabase::HoldsBytesBeyondItsRecords(path);
    // Nor is one of a branch that a write or merge the repair could not
    // finish holds: that may still replace it.
    const bool heldByWrite = m_changed && !heldBack && m_engine.m_bRepair && m_engine.IsBranchHeld(obj.m_nBranchID);
    if (m_changed) {
        if (!Stopping()) {
            for (unsigned int i = obj.m_files.GetCount(); i >= 1; --i) {
                const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
                if (file != nullptr && IsDeleted(*file) && file->m_versions.GetCount() == 0 &&
                    (file->m_nFlags & CRepositoryFile::kShare) == 0)
                    obj.m_files.RemoveRepositoryFileAt(i);
            }
        }
        if (m_resort)
            obj.m_files.Sort();
        // A value kept although it failed its check (a damaged name or
        // version number) may be held whole only by the savepoint: the
        // rewrite for the other fixes leaves that savepoint in place.
        if (m_keepSavepoint && m_engine.m_bRepair)
            CRepositoryDatabase::FirstSavepointsKept::KeepSavepointOf(path);
        if (heldBack || heldByWrite)
            written = false;
        else if (m_engine.m_bRepair)
            written = CRepositoryDatabase::WriteRepositoryObjFile(path, obj, false, false, true);
    }
    if (!written)
        m_engine.m_nUnresolvedProblems += m_fixes;
    else if (m_engine.m_bRepair && m_shareBaseCorrected)
        m_engine.m_bShareBaseDetailsCorrected = true;
    CKRString notWritten("  *** Error: the branch file ");
    notWritten += path;
    notWritten += heldBack ? " holds bytes after its records that are not zeros, so a repair does not rewrite it - "
                             "its problems remain unresolved."
                  : heldByWrite ? " belongs to a branch that an unfinished write or merge holds, so a repair does not "
                                  "rewrite it - its problems remain unresolved."
                                : " could not be rewritten - its problems remain unresolved.";
    Answer(m_engine.ReleaseRepairReport(written, notWritten));
    // Versions taken off the end of a file's records leave their events
    // naming what the file no longer holds; they go with them, in the same
    // run, once the object file is written: after a cancel too, which the
    // write has not waited for either.
    if (m_versionsRemoved && written)
        DropEventsOfRemovedVersions(obj, path);
}

void CRepoFileCrossCheck::DropEventsOfRemovedVersions(const CRepositoryObj& obj, const CKRString& path)
{
    if (path.GetLength() <= 4 || path.Right(4).Compare(".rpo", false) != 0)
        return;
    CKRString history(path.Left(path.GetLength() - 4));
    history += "_event.rpo";
    if (!CKRFile::DoesFileExist(history))
        return;
    // A history that cannot be read is the history check's to report.
    CSCMEventList events;
    CKRStringList owners;
    if (!CRepositoryDatabase::ReadSCMEventListForFileFromFile(history, CKRString(), false, events, false, 0, &owners,
                                                              SCMEventUnknown))
        return;
    Answer(m_engine.MendEventsOfVersionsNotHeld(history, obj, events, owners, [&](const CRepositoryFile& file) {
        CKRString name(m_prefix);
        if (!name.IsEmpty())
            name += ":";
        name += file.m_name;
        return name;
    }));
}

void CRepoFileCrossCheck::ReportUnreadable(const CKRString& fileName, const CKRString& path)
{
    CKRString text("  ");
    text += fileName;
    ++m_engine.m_nArchiveFileProblems;
    CKRString reason;
    if (CKRFile::CannotBeRead(path, reason)) {
        // Not read, so not judged: left as it is, whatever its name says.
        text += " - Cannot read the file: ";
        text += reason;
        ++m_engine.m_nUnresolvedProblems;
        m_engine.UpdateReport(text, false);
        return;
    }
    text += " - Error parsing file!";
    const unsigned int branchID = CRepositoryDatabase::ParseBranchIdFromRepoDBFilename(fileName);
    const CSCMBranch* branch = nullptr;
    if (m_branches != nullptr && branchID != 0)
        branch = static_cast<const CSCMBranch*>(m_branches->FindItemByRecordID(branchID));
    if (m_engine.m_bRepair && m_engine.IsBranchHeld(branchID)) {
        // An unfinished write or merge holds its branch: it may still
        // replace the file, which stays as it is.
        text += "   - Its branch is held by an unfinished write or merge: the file is left as it is.";
        ++m_engine.m_nUnresolvedProblems;
    } else if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagDestroyed) != 0) {
        if (m_engine.m_bRepair && kr_remove(path)) {
            text += "   - Database file is leftover from an old destroyed branch. Analyzer removed the file.";
        } else {
            text += "   - Database file is leftover from an old destroyed branch. Analyzer will remove the file.";
            if (m_engine.m_bRepair)
                ++m_engine.m_nUnresolvedProblems;
        }
    } else if (DetachedFromItsBranch(fileName)) {
        // Its repository was removed from the branch (its entry dropped as
        // damaged): nothing reads the file any more. It is kept aside, not
        // removed, so that its bytes are not lost; while it is, nothing it
        // may name is hidden or purged (SBranchReferences).
        CKRString aside(path);
        aside += ".bad";
        const bool setAside = m_engine.m_bRepair && !kr_access(aside, 'f', nullptr) && kr_rename(path, aside);
        text += setAside ? "   - The repository is no longer part of its branch. Analyzer set the file aside as "
                         : "   - The repository is no longer part of its branch. Analyzer will set the file aside as ";
        text += fileName;
        text += ".bad.";
        if (m_engine.m_bRepair && !setAside)
            ++m_engine.m_nUnresolvedProblems;
    } else {
        // Nothing in this check mends a branch file it cannot parse.
        ++m_engine.m_nUnresolvedProblems;
    }
    m_engine.UpdateReport(text, false);
}

bool CRepoFileCrossCheck::DetachedFromItsBranch(const CKRString& fileName) const
{
    const SAnalyzerBranchDirectories* directories = m_engine.m_pBranchDirectories;
    if (m_branches == nullptr || directories == nullptr)
        return false;
    const unsigned int branchID = CRepositoryDatabase::ParseBranchIdFromRepoDBFilename(fileName);
    const auto* branch = static_cast<const CSCMBranch*>(m_branches->FindItemByRecordID(branchID));
    if (branch == nullptr || (branch->m_nFlags & kSCMBranchFlagDestroyed) != 0)
        return false;
    // The directory's own name, and the file named as its object file of
    // that branch is.
    CKRString directory(m_directory);
    unsigned int slash = 0;
    if (directory.InStrReverse('/', &slash))
        directory = CKRString(CKRString::kConstructUTF8, m_directory.GetSafeStringPtr() + slash + 1,
                              m_directory.GetLength() - slash - 1);
    CKRString expected(directory);
    if (branchID != 0) {
        expected += "_";
        expected += DecimalText(static_cast<long>(branchID));
    }
    expected += ".rpo";
    return fileName.Compare(expected) == 0 && directories->Detached(branchID, directory);
}

void CRepoFileCrossCheck::FileChecks(CRepositoryFile& file)
{
    const CKRString archiveName = file.GetArchiveName();
    const CKRString& selected = m_engine.m_strSelectedDataFile;
    const bool isLink = (file.m_nFlags & CRepositoryFile::kShare) != 0;
    if (!selected.IsEmpty() && selected.Compare(archiveName, false) != 0)
        return;
    // The archive name comes from the branch file: it names files of the
    // archive directory (which a repair changes) only as one plain path
    // component, never a path that leads elsewhere.
    if (!repodbpaths::IsPlainPathComponent(archiveName)) {
        ++m_engine.m_nUnresolvedArchiveProblems;
        CKRString line = FileLine(file, " - *** ERROR *** archive name [");
        line += archiveName;
        line += "] is not a valid file name: the file was not checked.";
        Line(line);
        return;
    }
    // A file a crash-cut commit will put in place was reported with it.
    if (m_engine.IsInCutCommit(archiveName))
        return;
    SArchiveFileData& data = m_cache.Get(archiveName);
    const bool typeTaken = CheckFileType(file, data, isLink);
    if (isLink)
        return;
    if (!data.unusable.IsEmpty()) {
        ReportUnusableInfo(file, data);
        return;
    }
    CheckCurrentVersion(file, data);
    CheckVersions(file, data, typeTaken);
}

void CRepoFileCrossCheck::ReportUnusableInfo(const CRepositoryFile& file, SArchiveFileData& data)
{
    // What the ".info" would say is unknown: no version of the file is
    // judged, so nothing of the records or the data file changes. Said
    // once, however many branch files name the archived file.
    if (data.unusableReported)
        return;
    data.unusableReported = true;
    ++m_engine.m_nUnresolvedArchiveProblems;
    CKRString line = FileLine(file, " - *** ERROR *** ");
    line += data.unusable;
    line += ": its versions were not checked.";
    Line(line);
}

bool CRepoFileCrossCheck::CheckFileType(CRepositoryFile& file, const SArchiveFileData& data, bool isLink)
{
    // A ".info" that cannot be used says nothing of the type either: one
    // that lists no revision, or whose headers were cut before their type,
    // gives the default type, not the file's.
    if (!data.read || !data.unusable.IsEmpty() || !data.typeRead || data.type == 0 || data.type == file.m_nFileType)
        return false;
    if (!LagsBehindTypeChange(file)) {
        Inconsistency(file, " - file type inconsistency. Should be: [", GetDescriptionForFileType(data.type), isLink);
        file.m_nFileType = static_cast<int8_t>(data.type);
        NoteSharedDetail(file);
        return false;
    }
    ++m_engine.m_nArchiveFileProblems;
    CKRString line = FileLine(file, " - a change of the file type to [");
    line += GetDescriptionForFileType(data.type);
    line += "] that did not finish: the archive holds it, this record does not";
    Finding(line, "; it was finished (the record took the type, its versions the CRCs by it).",
            "; a repair finishes it (the record takes the type, its versions the CRCs by it).", isLink);
    m_changed = true;
    file.m_nFileType = static_cast<int8_t>(data.type);
    NoteSharedDetail(file);
    return true;
}

bool CRepoFileCrossCheck::LagsBehindTypeChange(const CRepositoryFile& file)
{
    CKRStringList revisions;
    CKRStringList crcs;
    if (m_manager.getRevisionCRCsForSCMFileType(m_path.managerName, file.GetArchiveName(), file.m_nFileType, revisions,
                                                crcs) != 0)
        return false;
    std::unordered_map<std::string, const CKRString*> crcOf;
    for (unsigned int i = 1; i <= revisions.GetCount() && i <= crcs.GetCount(); ++i)
        crcOf[revisions.GetStringAt(i)->GetSafeStringPtr()] = crcs.GetStringAt(i);
    unsigned int compared = 0;
    for (unsigned int i = 1; i <= file.m_versions.GetCount(); ++i) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        if (version == nullptr || version->m_nContentCRC == 0 || version->m_internalVersion.IsEmpty())
            continue;
        const auto found = crcOf.find(version->m_internalVersion.GetSafeStringPtr());
        if (found == crcOf.end())
            continue;
        uint32_t crc = 0;
        if (!ParseUnsignedText(found->second->GetSafeStringPtr(), found->second->GetLength(), crc) ||
            crc != version->m_nContentCRC)
            return false;
        ++compared;
    }
    return compared > 0 || (file.m_nFlags & CRepositoryFile::kShare) != 0;
}

void CRepoFileCrossCheck::CheckCurrentVersion(CRepositoryFile& file, const SArchiveFileData& data)
{
    const CSCMVersionInfo* current = file.m_versions.FetchSCMVersionInfoForLocalVersion(file.m_currentVersion);
    if (current == nullptr)
        return;
    const unsigned int i = data.Find(current->m_internalVersion);
    if (i == 0)
        return;

    uint32_t size = 0;
    const CKRString sizeText = SArchiveFileData::At(data.sizes, i);
    if (ParseUnsignedText(sizeText.GetSafeStringPtr(), sizeText.GetLength(), size) && size != file.m_nSize) {
        // The ".info" may be the one that is wrong: the size the revision
        // rebuilds to decides (when it rebuilds; else the ".info" stands).
        uint32_t rebuilt = 0;
        if (m_manager.getRebuiltRevisionSize(m_path.managerName, file.GetArchiveName(), current->m_internalVersion,
                                             rebuilt) == 0)
            size = rebuilt;
        if (size != file.m_nSize) {
            file.m_nSize = size;
            Inconsistency(file, " - file size inconsistency. Should be: [", DecimalText(static_cast<long>(size)));
            NoteSharedDetail(file);
        }
    }
    const std::pair<const CKRStringList*, CVKDateTime*> dates[] = {{&data.checkinDates, &file.m_checkinDate},
                                                                    {&data.modifiedDates, &file.m_modifiedDate}};
    for (const auto& [list, date] : dates) {
        const CKRString text = SArchiveFileData::At(*list, i);
        if (text.IsEmpty() || SameDateAtArchivePrecision(*date, text))
            continue;
        *date = DateFromArchiveText(text);
        CKRString day;
        date->GetDate8CharFormatGMT(day);
        Inconsistency(file,
                      date == &file.m_checkinDate ? " - checkin date inconsistency. Should be: ["
                                                  : " - modified date inconsistency. Should be: [",
                      day);
        NoteSharedDetail(file);
    }
}

void CRepoFileCrossCheck::CheckVersions(CRepositoryFile& file, SArchiveFileData& data, bool typeTaken)
{
    bool missing = false;
    for (unsigned int position = file.m_versions.GetCount(); position >= 1; --position) {
        CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(position);
        if (version == nullptr)
            continue;
        const uint16_t flagsBefore = version->m_nFlags;
        if ((version->m_nFlags & kOldProblem) != 0)
            ++m_engine.m_nOldProblems;
        if (version->m_internalVersion.IsEmpty() ||
            ((version->m_nFlags & kOldProblem) != 0 && m_engine.m_bIgnoreOldProblems)) {
            VersionOutput(file, *version, position);
            continue;
        }
        version->m_nFlags &= static_cast<uint16_t>(~kOldProblem);
        const unsigned int index = data.Find(version->m_internalVersion);
        if (index != 0) {
            const CKRString crcText = SArchiveFileData::At(data.crcs, index);
            uint32_t crc = 0;
            if (version->m_nContentCRC != 0 && !crcText.IsEmpty() &&
                ParseUnsignedText(crcText.GetSafeStringPtr(), crcText.GetLength(), crc) &&
                crc != version->m_nContentCRC) {
                version->m_nContentCRC = crc;
                if (typeTaken)
                    m_changed = true;
                else
                    Inconsistency(file, " - version CRC inconsistency. Should be: [", crcText);
            }
            CheckRepoVersion(file, *version, position, index, data);
        } else if (CheckMissingVersion(file, *version, position, data, missing)) {
            return;  // no version record left
        }
        // The record may be gone (removed as the last one).
        version = file.m_versions.FetchSCMVersionInfoAt(position);
        if (version == nullptr)
            continue;
        if (version->m_nFlags != flagsBefore)
            m_changed = true;
        VersionOutput(file, *version, position);
    }
    if (missing && m_engine.m_bReplaceMissingRevisions && m_engine.m_bRepair)
        Line(CKRString("Option to repair with missing versions with empty file not yet available."));
}

void CRepoFileCrossCheck::CheckRepoVersion(CRepositoryFile& file, CSCMVersionInfo& version, unsigned int position,
                                           unsigned int index, const SArchiveFileData& data)
{
    // A local number that fails its check is reported by the tree loader:
    // the .info's number is not compared with it, and no reference goes.
    if ((version.m_nFlags & CSCMVersionInfo::kInherited) != 0 || !version.HasValidLocalVersion())
        return;
    const unsigned int before = static_cast<unsigned int>(version.m_nLocalVersion) - 1;
    const CSCMVersionInfo* previous = before >= 1 ? file.m_versions.FetchSCMVersionInfoAt(before) : nullptr;
    if (previous != nullptr && previous->m_internalVersion.IsEmpty())
        return;
    const CKRString stored = SArchiveFileData::At(data.repoVersions, index);
    const CKRString local = DecimalText(version.m_nLocalVersion);
    // A value the archive never wrote (damage) is not taken as a finding.
    if (stored.IsEmpty() || stored.Compare(local, false) == 0 || stored.Compare("$NULL$", false) == 0)
        return;
    CKRString line(m_prefix);
    CKRString detail;
    detail.Format(8192, "    :%s - Repo Version inconsistency for [%s]. [%s] expected be [%s].",
                  file.m_name.GetSafeStringPtr(), version.m_internalVersion.GetSafeStringPtr(),
                  stored.GetSafeStringPtr(), local.GetSafeStringPtr());
    line += detail;
    const bool last = position == file.m_versions.GetCount();
    const bool removable = IsCurrent(file, version) && !IsDeleted(file) && last;
    // Removing the reference falls back to the version before it. A value
    // the archive never writes (not a number) is damage of the ".info", and
    // a file's only version has nothing to fall back to: the file would
    // leave its repository while its revisions are whole. A revision the
    // data file holds whole is readable whichever of the two numbers is the
    // damaged one (the data file's record holds none to settle it): its
    // reference and the events of its version stay. All are kept, and
    // reported.
    const char* text = stored.GetSafeStringPtr();
    const bool damaged = std::any_of(text, text + stored.GetLength(), [](char c) { return c < '0' || c > '9'; });
    const bool whole = removable && !damaged && file.m_versions.GetCount() > 1 &&
                       m_manager.isDataFileRecordWhole(m_path.managerName, file.GetArchiveName(),
                                                       version.m_internalVersion) == 1;
    if (removable && !damaged && !whole && file.m_versions.GetCount() > 1) {
        ++m_engine.m_nArchiveFileProblems;
        Finding(line, " Repair removed inconsistent reference.", " Repair will removed inconsistent reference.");
        RemoveLastVersion(file, data);
        m_changed = true;
    } else {
        if (damaged)
            line += " The .info holds a damaged value: the reference is kept.";
        else if (whole)
            line += " The data file holds the revision whole: the reference is kept.";
        else if (removable)
            line += " It is the file's only version: the reference is kept.";
        ++m_engine.m_nUnresolvedArchiveProblems;
        version.m_nFlags |= kOldProblem;
        m_keepSavepoint = true;
        Line(line);
    }
}

bool CRepoFileCrossCheck::CheckMissingVersion(CRepositoryFile& file, CSCMVersionInfo& version, unsigned int position,
                                              SArchiveFileData& data, bool& missing)
{
    const bool deleted = IsDeleted(file);
    const bool orphan = (IsCurrent(file, version) && !deleted) || (deleted && version.m_nLocalVersion == 1);
    const CKRString archiveName = file.GetArchiveName();
    CKRString line(m_prefix);
    CKRString detail;
    detail.Format(8192, "    :%s [%d] -> %s - *** ERROR *** internal version not found in .info file.",
                  file.m_name.GetSafeStringPtr(), static_cast<int>(version.m_nLocalVersion),
                  version.m_internalVersion.GetSafeStringPtr());
    line += detail;
    if (orphan && IsCutSave(archiveName, version.m_internalVersion, data)) {
        line += " ";
        if (position == file.m_versions.GetCount()) {
            ++m_engine.m_nArchiveFileProblems;
            Finding(line, "Repair removed invalid reference.", "Repair will remove invalid reference.");
            RemoveLastVersion(file, data);
            m_changed = true;
            if (file.m_versions.GetCount() == 0) {
                file.m_bMarkedForDeletion = 1;
                return true;
            }
            return false;
        }
        if (deleted) {
            ++m_engine.m_nArchiveFileProblems;
            Finding(line, "Repair removed deleted file with invalid reference.",
                    "Repair will remove deleted file with invalid reference.");
            file.m_versions.EmptyListAndDeleteContents();
            m_changed = true;
            return true;
        }
        line += "Repair is unable to repair invalid reference on an undeleted file with multiple versions. ";
        ++m_engine.m_nUnresolvedArchiveProblems;
        version.m_nFlags |= kOldProblem;
        m_keepSavepoint = true;
        Line(line);
        return false;
    }
    m_manager.recoverInfoFileEntryFromDeltaFile(m_path.managerName, archiveName, version.m_internalVersion,
                                                CKRString(), m_engine.m_bRepair);
    if (m_manager.removeOrphanedDeltaFileRevision(m_path.managerName, archiveName, version.m_internalVersion,
                                                  false) == 0)
        line += " The data file holds it: the .info file has lost it, so the reference is kept and the .info file "
                "needs to be restored from a backup.";
    ++m_engine.m_nUnresolvedArchiveProblems;
    version.m_nFlags |= kOldProblem;
    m_keepSavepoint = true;
    missing = true;
    Line(line);
    return false;
}

bool CRepoFileCrossCheck::IsCutSave(const CKRString& archiveName, const CKRString& internalVersion,
                                    SArchiveFileData& data)
{
    const auto decided = data.cutSave.find(Key(internalVersion));
    if (decided != data.cutSave.end())
        return decided->second;
    // Every branch file that names the revision meets the same decision:
    // an analysis says for each what the repair will do to it.
    bool cut = LooksLikeCutSave(archiveName, internalVersion, data) &&
               m_manager.removeOrphanedDeltaFileRevision(m_path.managerName, archiveName, internalVersion,
                                                         m_engine.m_bRepair) == 0;
    data.cutSave.emplace(Key(internalVersion), cut);
    if (cut && m_engine.m_bRepair)
        m_recordHidden = true;
    return cut;
}

bool CRepoFileCrossCheck::LooksLikeCutSave(const CKRString& archiveName, const CKRString& internalVersion,
                                           const SArchiveFileData& data)
{
    const CKRStringList* stored = m_manager.getAvailableVersionsFromDataFile(m_path.managerName, archiveName);
    if (stored == nullptr || stored->GetCount() == 0 ||
        stored->GetStringAt(stored->GetCount())->Compare(internalVersion) != 0)
        return false;
    for (unsigned int i = 1; i < stored->GetCount(); ++i)
        if (data.Find(*stored->GetStringAt(i)) == 0)
            return false;
    // A save cut short leaves the ".info" as it was before it, naming only
    // revisions the data file holds. A revision it names that the data file
    // does not hold is damage of the ".info" (its name may be this very
    // revision's, damaged), and the revision is not a save to undo.
    std::unordered_set<std::string> held;
    for (unsigned int i = 1; i <= stored->GetCount(); ++i)
        held.insert(Key(*stored->GetStringAt(i)));
    for (unsigned int i = 1; i <= data.versions.GetCount(); ++i)
        if (held.count(Key(*data.versions.GetStringAt(i))) == 0)
            return false;
    return m_manager.isDataFileRecordWhole(m_path.managerName, archiveName, internalVersion) == 0;
}

void CRepoFileCrossCheck::RemoveLastVersion(CRepositoryFile& file, const SArchiveFileData& data)
{
    // The current version and its details change: a base's shares copy them.
    NoteSharedDetail(file);
    m_versionsRemoved = true;
    const unsigned int count = file.m_versions.GetCount();
    CSCMVersionInfo* last = file.m_versions.FetchSCMVersionInfoAt(count);
    file.m_versions.RemoveItemsAt(1, count);
    delete last;
    const CSCMVersionInfo* now = file.m_versions.FetchSCMVersionInfoAt(count - 1);
    if (now != nullptr && now->HasValidLocalVersion()) {
        file.m_currentVersion = DecimalText(now->m_nLocalVersion);
        const unsigned int i = data.Find(now->m_internalVersion);
        if (i != 0) {
            uint32_t size = 0;
            const CKRString sizeText = SArchiveFileData::At(data.sizes, i);
            if (ParseUnsignedText(sizeText.GetSafeStringPtr(), sizeText.GetLength(), size))
                file.m_nSize = size;
            const CKRString checkin = SArchiveFileData::At(data.checkinDates, i);
            if (!checkin.IsEmpty())
                file.m_checkinDate = DateFromArchiveText(checkin);
            const CKRString modified = SArchiveFileData::At(data.modifiedDates, i);
            if (!modified.IsEmpty())
                file.m_modifiedDate = DateFromArchiveText(modified);
        }
    }
    if ((file.m_nFlags & CRepositoryFile::kBranched) == 0 || (file.m_nFlags & CRepositoryFile::kShare) != 0)
        return;
    for (unsigned int i = 1; i <= file.m_versions.GetCount(); ++i) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        if (version != nullptr && (version->m_nFlags & CSCMVersionInfo::kInherited) == 0 &&
            !version->m_internalVersion.IsEmpty())
            return;
    }
    file.m_nFlags &= ~CRepositoryFile::kBranched;
}

void CRepoFileCrossCheck::VersionOutput(CRepositoryFile& file, const CSCMVersionInfo& version, unsigned int position)
{
    const CKRString& selected = m_engine.m_strSelectedDataFile;
    const bool selectedFile = !selected.IsEmpty() && selected.Compare(file.GetArchiveName(), false) == 0;
    // Problem lines went out as they were found; a version without one says
    // OK in a verbose report. The report call also asks for a cancel.
    if ((!m_engine.m_bVerboseReport && !selectedFile) || m_lineSinceOutput) {
        m_lineSinceOutput = false;
        Answer(m_engine.LetAppProcessEvents(false));
        return;
    }
    CKRString name("    :");
    name += file.m_name;
    if (position == 3) {
        if ((file.m_nFlags & CRepositoryFile::kBranched) != 0)
            name += "  - is flagged as branched.";
        if ((file.m_nFlags & CRepositoryFile::kShareBase) != 0)
            name += " - is shared base.";
    }
    Line(name, true);

    CKRString date;
    version.m_date.GetDateTime16CharFormatGMT(date);
    CKRString ok("    :  ");
    ok += date;
    ok += " [";
    ok += DecimalText(version.m_nLocalVersion);
    ok += "] -> ";
    ok += version.m_internalVersion;
    ok += "  ";
    if ((version.m_nFlags & CSCMVersionInfo::kInherited) != 0) {
        ok += " (inherited from ";
        ok += DecimalText(static_cast<long>(version.m_nSourceBranch));
        ok += ") ";
    }
    ok += "(";
    ok += version.m_altVersion;
    if ((version.m_nFlags & CSCMVersionInfo::kAltFromPromote2) != 0)
        ok += " - Promoted W/O Merge)";
    else if ((version.m_nFlags & CSCMVersionInfo::kAltFromPromote4) != 0)
        ok += " - Promoted With Merge)";
    else if ((version.m_nFlags & CSCMVersionInfo::kRebaseAlt08) != 0)
        ok += " - Rebased W/O Merge)";
    else if ((version.m_nFlags & CSCMVersionInfo::kRebaseAlt10) != 0)
        ok += " - Rebased With Merge)";
    else
        ok += ")";
    ok += " - OK";
    Line(ok, true);
    m_lineSinceOutput = false;
}

void CRepoFileCrossCheck::NameCheck(CRepositoryObj& obj, CRepositoryFile& file)
{
    const CKRString archiveName = file.GetArchiveName();
    const unsigned char* name = reinterpret_cast<const unsigned char*>(file.m_name.GetSafeStringPtr());
    for (size_t i = 0; i < m_objects.size(); ++i) {
        CRepositoryObj& other = *m_objects[i];
        if (&other == &obj)
            break;  // only the objects read before this one
        CRepositoryFile* match = other.m_files.FindRepositoryFile(name);
        if (match == nullptr)
            continue;
        if (match->GetArchiveName().Compare(archiveName, false) == 0)
            return;
        const int conflictBranch = static_cast<int>(other.m_nBranchID);
        CKRString foundName;
        if ((match->m_nFlags & kFileNameConflictMark) != 0) {
            for (size_t j = i; j < m_objects.size() && foundName.IsEmpty(); ++j) {
                const CRepositoryFile* same = FindFileByArchiveName(*m_objects[j], archiveName);
                if (same != nullptr)
                    foundName = same->m_name;
            }
        }
        match->m_nFlags |= kFileNameConflictMark;

        CKRString line(m_prefix);
        CKRString detail;
        if ((file.m_nFlags & (CRepositoryFile::kShareBase | CRepositoryFile::kShare)) != 0) {
            ++m_engine.m_nWarnings;
            detail.Format(8192,
                          "    :%s - shared filename conflicts with name in branch [%d] which refers to a different "
                          "archive object. One of the files needs to be renamed to avoid errors during promote.",
                          file.m_name.GetSafeStringPtr(), conflictBranch);
            line += detail;
            Line(line, true);
            return;
        }

        CKRString newName;
        if (!foundName.IsEmpty() && foundName.Compare(file.m_name, false) != 0) {
            newName = foundName;
        } else {
            newName = file.m_name;
            do {
                newName += "~";
            } while (HasFileNamed(obj, newName));
        }
        ++m_engine.m_nArchiveFileProblems;
        detail.Format(8192,
                      "    :%s - filename conflicts with name in branch [%d] which refers to a different archive object.",
                      file.m_name.GetSafeStringPtr(), conflictBranch);
        line += detail;
        CKRString repaired(line);
        repaired += " Was fixed by renaming file to: [";
        repaired += newName;
        repaired += "].";
        CKRString planned(line);
        planned += " Will be fixed by renaming file to: [";
        planned += newName;
        planned += "].";
        Finding(repaired, planned, true);
        if (file.GetExtendedInfo() == nullptr)
            file.SetExtendedInfo(new CRepositoryFileExtendedInfo(file.m_name, CVKDateTime()));
        file.m_name = newName;
        m_changed = true;
        m_resort = true;
        return;
    }
}

}  // namespace

int CSCMAnalyzer::AnalyzeArchiveDirRepoFiles(const CKRString& archiveDirectory, CSCMBranchList* branches)
{
    CRepoFileCrossCheck check(*this, archiveDirectory, branches);
    return check.Run();
}

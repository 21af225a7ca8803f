// The merge of one stray archive directory (D1, used by some branches'
// copies of a repository) into the archive directory of the repository's
// global repository list entry (D0), for CSCMAnalyzer's archive directory
// conflict repair. A repair runs it in three steps, and each step starts
// only when the one before it succeeded:
// 1. the archive: the archived files only D1 holds are copied into D0 and
//    the revisions of the files both hold are appended to D0's (all of a
//    file's revisions in one commit session, so that its files are
//    rewritten once), each copy and each new revision read back and
//    compared with its source;
// 2. the version records of every branch that named a revision of D1 are
//    renumbered (in memory);
// 3. the database: each copy's event file and object file are written under
//    D0 and read back (nothing names them yet), then each copy's parent (or
//    branch record) is rewritten to name D0, then the objects of other
//    branches whose records were renumbered, and last the old object and
//    event files become ".r~~" and "_event.r~~" (".2.r~~", ... when an
//    earlier merge's backup holds that name).
// When step 1 fails, no database file is written and the records keep
// naming D1, whose files all stay; the conflict counts as unresolved. When
// a write of step 3 fails, the objects and records in memory are taken back
// to D1 and its numbers (the old files are renamed only at the very end).
// Before the first write of step 3 the merge writes its journal
// (ArchiveMergeJournal.h): every record it renumbers with its old and
// new internal version, and the branches whose copies it moves. The journal
// goes when the last write of step 3 is done. A crash (or a failed write)
// in between leaves it, and the next run finishes the merge from it before
// any other merge starts, so that no record ends naming a revision of D0
// that holds other content than the one it named in D1 (the renumbered
// mark itself is not stored).
//
// Choices made here:
// - Shares refuse the merge before anything is created or written, and so
//   does an archive directory name that is not one plain path component.
// - A file of D0 whose data file is missing (a copy a crash cut short)
//   counts as absent: the copy replaces it.
// - A version that cannot be retrieved from D1, or whose save into D0
//   fails or does not read back as retrieved, abandons the merge (rather
//   than leaving records that would name an unrelated revision of D0).
//   What step 1 added to D0 stays there: no record names it, and the
//   compact run purges it.
// - Revisions are appended to an existing file of D0 as a child of its
//   newest revision; a file D0 holds only under another letter case is
//   saved into D0 as a new file under D1's name, its first revision
//   numbered "1.0", so that no record changes its archive name. Revisions
//   are retrieved with collapsed keywords and LF line ends and keep their
//   first history event's author, comment, date, action and repository
//   version and their modification date; a value whose line in D1's
//   ".info" is damaged (a date that is not one, an author that is not
//   text, a repository version that is not a number) is not taken: the
//   save gives what it gives a revision without it (the merge's time for
//   the date, the date for the modification date).
// - The renumbering compares with the revisions D0 held before the merge.
// - Temporary files go to the mainline's "workDir", whose leftovers the
//   mainline pass removes.
// - An event file already at a copy's new place is never overwritten: when
//   it differs from the copy's own, it is kept, the copy's history stays
//   in its "_event.r~~" backup and a warning names it.
// - Analyze mode creates no directory; it lists revisions as a repair
//   does, reading only.
// - An archive directory or "data" folder that is a symbolic link refuses
//   the merge: nothing is written or renamed through it.
// - Step 1 repeated after a merge a crash or a failure ended once it was
//   done appends nothing twice: when D0's newest revisions of a file carry
//   the client dates of D1's and read back as they do, in order, they are
//   taken for D1's (a copied file the same way; a revision whose client
//   date in D1 is missing or damaged by its content alone). It first
//   clears what such a merge left in D0: its pending folder, and work
//   copies of D1's files (a name or ".info" name with kr_mktemp's unique
//   suffix).
// - An old object or event file that cannot be renamed at the end keeps
//   the journal: the next repair renames it.
// - A history (event file) of a copy that cannot be read whole refuses the
//   merge, and keeps a journaled one unfinished, in analyze mode as in a
//   repair: the repair reads it whole to copy it under D0.
#include "SCMAnalyzerArchiveMerge.h"

#include "SCMAnalyzer.h"
#include "SCMAnalyzerArchiveMergeDigest.h"
#include "SCMAnalyzerArchiveMergeHistory.h"
#include "ArchiveMergeJournal.h"
#include "SCMAnalyzerRepoObjectPtrList.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderCheck.h"
#include "ArchiveHeaderText.h"
#include "ArchiveWorkFileNames.h"
#include "KRFile.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"
#include "VKDateTime.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

const char* const kMergeAuthor = "SCMAnalyzerUtility";
const char* const kFirstRevision = "1.0";
// saveFileVersion's version flags: a new file, or a revision on the trunk.
constexpr int kNewArchivedFile = -1;
constexpr int kNextRevision = 0;
// eEOLFormat of LF line ends.
constexpr int kLineEndsLF = 1;

// The texts one after the other.
template <class... Parts> CKRString Concat(const Parts&... parts)
{
    CKRString text;
    ((text += parts), ...);
    return text;
}

// The revisions of an info file (its bytes) whose first "Action Date"
// line does not hold a date as the archive writes it. The header parser
// takes a number from the digits such a line begins with; the line is
// damage that the file's analysis reports, and no date is taken from it.
std::unordered_set<std::string> RevisionsWithDamagedActionDate(std::string_view info)
{
    std::unordered_set<std::string> damaged;
    const std::string_view start(cszHeaderStartAndVersion, kHeaderStartAndVersionLength);
    const std::string_view key(cszKeyActionDate, KeyLength(cszKeyActionDate));
    for (size_t at = info.find(start); at != std::string_view::npos;) {
        const size_t next = info.find(start, at + start.size());
        const std::string_view block = info.substr(at, next == std::string_view::npos ? info.npos : next - at);
        at = next;
        const size_t revisionEnd = block.find('\n', start.size());
        if (revisionEnd == std::string_view::npos)
            continue;
        size_t line = block.find(std::string("\n").append(key));
        if (line == std::string_view::npos)
            continue;
        line += 1 + key.size();
        std::string_view value = block.substr(line, block.find('\n', line) - line);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (!IsRevisionHeaderValue(cszKeyActionDate, value))
            damaged.insert(std::string(block.substr(start.size(), revisionEnd - start.size())));
    }
    return damaged;
}

// The name in lower case, for comparisons that ignore case.
std::string Lowered(const CKRString& name)
{
    CKRString lowered(name);
    lowered.MakeLower();
    return lowered.GetSafeStringPtr();
}

// The path with its ending (".rpo", "_event.rpo") replaced by replacement.
CKRString WithEnding(const CKRString& path, const char* ending, const char* replacement)
{
    CKRString renamed(path);
    const CKRString end(ending);
    if (renamed.EndsWith(end))
        renamed.TruncateAfterByte(renamed.GetLength() - end.GetLength());
    renamed += replacement;
    return renamed;
}

// The backup names of an old object or event file (".rpo" or
// "_event.rpo" ending): the first is the ending's ".r~~" form, later ones
// (an earlier merge's backup holds the first) put ".2", ".3", ... before
// ".r~~". A backup is never replaced: it may be the only copy of what an
// earlier merge moved.
constexpr unsigned int kMostBackupNames = 999;
CKRString BackupName(const CKRString& path, const char* ending, unsigned int n)
{
    const CKRString end(ending);
    CKRString backup(end);
    backup.TruncateAfterByte(end.GetLength() - 4);  // "" or "_event"
    if (n > 1) {
        backup += ".";
        backup += n;
    }
    backup += ".r~~";
    return WithEnding(path, ending, backup.GetSafeStringPtr());
}

// The first backup name of path that is not taken (empty: none is free).
CKRString FreeBackupName(const CKRString& path, const char* ending)
{
    for (unsigned int n = 1; n <= kMostBackupNames; ++n) {
        const CKRString name = BackupName(path, ending, n);
        struct stat status {};
        if (::lstat(name.GetSafeStringPtr(), &status) != 0 && errno == ENOENT)
            return name;
    }
    return CKRString();
}

// Renames path to its first free backup name, which kept receives; a
// name taken in between is passed over. False with nothing renamed, and
// errno EEXIST when every backup name was taken.
bool RenameToBackup(const CKRString& path, const char* ending, CKRString& kept)
{
    for (unsigned int n = 1; n <= kMostBackupNames; ++n) {
        kept = BackupName(path, ending, n);
        if (RenameArchiveFileNoReplace(path, kept))
            return true;
        if (errno != EEXIST)
            break;
    }
    kept.Empty();
    return false;
}

// The way out of a merge journal that a run keeps: the journal moved out
// of the database, or what keeps it (a file it needs, or else the whole
// mainline) restored.
CKRString JournalWayOut(const CKRString& journalPath, const CKRString& restore)
{
    return Concat("move aside \"", journalPath,
                  "\" (this loses the rest of the cut merge: a version record it has not yet renumbered may then "
                  "name another revision), or restore \"",
                  restore, "\" from a backup");
}

// The one report line of a merge journal that the run keeps: why the
// merge cannot be finished, and the way out.
void ReportKeptJournal(CSCMAnalyzer& engine, const CKRString& journalPath, const CKRString& why,
                       const CKRString& wayOut)
{
    CKRString line = Concat("  *** Problem: the merge of archive directories recorded in \"", journalPath,
                            "\" cannot be finished: ", why, "; the journal is kept. Way out: ", wayOut,
                            ", then repair again. ***");
    engine.UpdateReport(line, false);
}

// Both files have the same length and CRC-32.
bool SameFileContents(const CKRString& a, const CKRString& b)
{
    CKRFile first(a);
    CKRFile second(b);
    if (!first.OpenReadOnly() || !second.OpenReadOnly())
        return false;
    return first.GetLength() == second.GetLength() &&
           first.GetCRC32(false, nullptr, nullptr) == second.GetCRC32(false, nullptr, nullptr);
}

// The name under which a history at path that a merge replaces is kept:
// the first of its backup names that is free, or that holds its bytes
// already (a merge that a crash cut short set it aside there); holds says
// which. Empty when every name is taken otherwise.
CKRString SetAsideName(const CKRString& path, bool& holds)
{
    for (unsigned int n = 1; n <= kMostBackupNames; ++n) {
        const CKRString name = BackupName(path, "_event.rpo", n);
        struct stat status {};
        holds = ::lstat(name.GetSafeStringPtr(), &status) == 0;
        if (!holds && errno == ENOENT)
            return name;
        if (holds && S_ISREG(status.st_mode) && SameFileContents(name, path))
            return name;
    }
    holds = false;
    return CKRString();
}

bool IsSymbolicLink(const CKRString& path)
{
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The path without its last "/component".
CKRString WithoutLastComponent(const CKRString& path)
{
    CKRString parent(path);
    const unsigned int slash = parent.ReverseFind('/');
    if (slash != 0xFFFFFFFF && slash > 0)
        parent.TruncateAfterByte(slash);
    return parent;
}

// The first folder of the two archive directories (each "<name>/data")
// that is a symbolic link, the archive directory's folder before its data
// folder; empty when none is. A merge never goes through one: it would
// write and rename files outside the mainline.
CKRString LinkedArchiveFolder(const CKRString& strayDirectory, const CKRString& targetDirectory)
{
    for (const CKRString* directory : {&strayDirectory, &targetDirectory}) {
        for (const CKRString& folder : {WithoutLastComponent(*directory), *directory}) {
            if (IsSymbolicLink(folder))
                return folder;
        }
    }
    return CKRString();
}

// One revision as a retrieval rebuilds it: in memory up to
// kLargestRevisionInMemory bytes (by its recorded size), else in a
// temporary file of the work directory, removed with the object.
class RebuiltRevision
{
public:
    RebuiltRevision(const CKRString& directory, uint64_t recordedSize)
    {
        if (recordedSize <= kLargestRevisionInMemory) {
            m_file = std::make_unique<CKRMemFile>();
            m_ok = true;
        } else {
            m_file = std::make_unique<CKRFile>(CKRString());
            m_ok = m_temporary = m_file->CreateTempFile(directory);
        }
    }
    ~RebuiltRevision()
    {
        m_file->Close();
        if (m_temporary)
            m_file->Remove();
    }
    RebuiltRevision(const RebuiltRevision&) = delete;
    RebuiltRevision& operator=(const RebuiltRevision&) = delete;
    bool Ok() const { return m_ok; }
    CKRFile& File() { return *m_file; }

    // Revisions up to this size are rebuilt in memory.
    static constexpr uint64_t kLargestRevisionInMemory = 16u << 20;

private:
    std::unique_ptr<CKRFile> m_file;
    bool m_ok = false;
    bool m_temporary = false;  // a file of the work directory
};

// What tells two rebuilt revisions apart: their length, the CRC-32 the
// retrieval gave and the SHA-256 of their bytes.
struct RevisionDigest
{
    uint64_t length = 0;
    unsigned int crc = 0;
    QByteArray sha256;

    bool operator==(const RevisionDigest&) const = default;
};

// The digest of the bytes in file (closed afterwards); false when they
// cannot be read.
bool DigestOf(CKRFile& file, unsigned int crc, RevisionDigest& digest)
{
    CRevisionSha256 hash;
    if (file.IsMemFile()) {
        // Rebuilt in memory: its bytes are hashed where they are.
        auto& memory = static_cast<CKRMemFile&>(file);
        const uint64_t length = memory.GetLength();
        if (length > 0)
            hash.addData(memory.GetContents(), length);
        digest = {length, crc, hash.result()};
        return true;
    }
    if (!file.OpenReadOnly() || !file.SeekToBegin())
        return false;
    constexpr unsigned int kBlock = 1u << 16;
    const std::unique_ptr<char[]> block(new char[kBlock]);
    uint64_t length = 0;
    int got = 0;
    while ((got = file.Read(block.get(), kBlock)) > 0) {
        hash.addData(block.get(), static_cast<size_t>(got));
        length += static_cast<uint64_t>(got);
    }
    file.Close();
    if (got < 0)
        return false;
    digest = {length, crc, hash.result()};
    return true;
}

// Which dates of a revision's header in D1's ".info" are dates as the
// archive writes them, to be given to its copy in D0.
struct StrayDates
{
    bool client = false;  // its "Client Date"
    bool action = false;  // its first action's "Action Date"
};

// A revision of D1 appended to D0.
struct RenumberedVersion
{
    CKRString oldVersion;
    CKRString newVersion;
    RevisionDigest stray;  // of the old revision as D1 rebuilds it (set while appending)
};

// An archived file of D1.
struct MergedFile
{
    CKRString name;                          // its name in D1 (and in D0 afterwards)
    bool inTarget = false;                   // D0 holds the name, compared ignoring case: renumbered
    bool targetExists = false;               // D0 holds exactly this name
    CKRStringList targetVersions;            // D0's revisions of the name before the merge
    std::map<std::string, uint64_t> straySizes; // D1's revisions by number: their recorded sizes
    std::vector<RenumberedVersion> versions; // appended revisions
};

// The revisions of several files staged in one commit session, so that
// the commit syncs all their pending copies, one journal and D0's folder
// once rather than once per file. The bounds keep the pending copies (full
// copies of D0's files) and the journal small.
struct StagedBatch
{
    static constexpr size_t kMostFiles = 512;
    static constexpr uint64_t kMostBytes = 64u << 20;  // D0's files and the revisions appended, as recorded

    std::unique_ptr<CSCMArchiveObjMgrCommitSession> session;
    std::vector<std::pair<MergedFile*, std::vector<RenumberedVersion>>> files;  // with the revisions staged
    uint64_t bytes = 0;
};

// An object that used D1, with what it was before it was pointed at D0.
struct MovedObject
{
    CRepositoryObj* object;
    CKRString oldBaseName;
    uint32_t oldChecksum;
    CKRString oldObjectPath;
    CKRString oldEventPath;
    bool named = false;  // the old paths could be built
};

class ArchiveDirectoryMerge
{
public:
    ArchiveDirectoryMerge(CSCMAnalyzer& engine, CRepositoryCache& cache, CRepositoryObj& entry,
                          const CKRString& entryPath, CRepositoryObj& opened, unsigned int position)
        : m_engine(engine), m_cache(cache), m_db(cache.m_database), m_entry(entry), m_entryPath(entryPath),
          m_opened(opened), m_position(position), m_repair(engine.m_bRepair)
    {
        entry.BuildArchivePathString(m_targetArchive);
        opened.BuildArchivePathString(m_strayArchive);
        m_targetDirectory = FullArchivePath(engine.m_strDBDirectory, entry);
        m_strayDirectory = FullArchivePath(engine.m_strDBDirectory, opened);
        m_strayBaseName = opened.m_archiveBaseName;
        m_journalPath = SArchiveMergeJournal::PathFor(m_db.GetBaseFilePath());
    }

    bool Run();
    // Finishes the merge the journal records (entry is the journal's
    // entry, which is also the merge's opened object here: no archive file
    // is touched). True when finished (analyze mode: in memory).
    bool Resume(const SArchiveMergeJournal& journal);
    // Sends the one line of a journal that stays (ReportKeptJournal), when
    // the merge noted why it stays; true when it did.
    bool ReportKept() const;

private:
    // Notes why the merge's journal stays and the way out its line gives;
    // the first cause noted is the one reported.
    void KeepJournal(const CKRString& why, const CKRString& wayOut);
    // KeepJournal with the way out that holds for every cause.
    void KeepJournal(const CKRString& why);
    // Whether every repository the journal's merge writes, and each on the
    // way to it in its branch, was read whole from its own file; else the
    // journal stays, naming the first file that was not. Repositories of
    // other paths may fail to read: the merge does not touch them.
    bool EntriesReadWhole(const SArchiveMergeJournal& journal);
    // The object file of a repository that was not read whole from it, or
    // of one on the way from the branch's root to the entry's path; empty
    // when there is none.
    CKRString NotReadWholeOnTheWay(const CRepositoryObj* copy, uint32_t branchID);

    void CollectSameDirectoryObjects();
    // Lists D1 and D0; false when shares refuse the merge (reported).
    bool ListFiles();
    // Reports why the merge is refused and counts it unresolved; false.
    bool Refuse(CKRString text);
    // D1's object and event file paths of object (which may already name
    // D0); false when they cannot be built.
    bool StrayFilePaths(CRepositoryObj& object, CKRString& objectPath, CKRString& eventPath) const;
    // The first history (event file) of a copy that uses D1 that cannot be
    // read whole, as the repair reads it to copy it under D0; empty when
    // every one can (or is not there).
    CKRString UnreadableHistory();
    // Decides what happens to each archived file of D1.
    void PlanFiles();
    // Whether the revisions of every file both directories hold can be
    // listed in D1 and, when D0 holds the name exactly, in D0, and each
    // revision of D1 and the newest of D0 (the one they are appended to)
    // can be retrieved: the renumbering maps each listed revision of D1
    // onto one appended to D0's newest. A merge the archive step would
    // abandon is refused (reported) before it starts, in analyze mode as
    // in a repair.
    bool RevisionsReadable();
    // Whether version of name rebuilds from archive as the merge rebuilds
    // it (recordedSize: its size as the ".info" lists it, if it does).
    bool Retrievable(CSCMArchiveObjMgr& manager, const CKRString& archive, const CKRString& name,
                     const CKRString& version, const CKRString* recordedSize);
    // Reports what happens to each archived file of D1.
    void ReportPlan();
    bool MergeArchive();
    bool CopyFile(const MergedFile& file);
    // Stages the file's revisions in the batch's session (committing the
    // batch first when the file would take it past its bounds), unless an
    // earlier merge appended them already.
    bool AppendRevisions(MergedFile& file, StagedBatch& batch);
    // Commits the batch's session, then reads back every revision it
    // appended; the batch is empty afterwards. True with nothing staged.
    bool CommitBatch(StagedBatch& batch);
    // Gives up the batch's session: none of its pending copies is put in
    // place.
    void AbortBatch(StagedBatch& batch);
    // Whether an earlier merge that a crash or a failure ended after its
    // archive step appended D1's versions of the file already: D0's newest
    // revisions carry their client dates and read back as they do, in
    // order. Then the file's versions map onto them (nothing is appended
    // again) and targetVersions loses them.
    // strayDates and targetDates are the client dates of D1's versions and
    // of targetVersions, as their ".info" files list them.
    bool FoundAlreadyAppended(MergedFile& file, const CKRStringList& versions, const CKRStringList& strayDates,
                              const CKRStringList& targetDates);
    // Clears D0's pending folder that a merge's commit session a crash
    // ended left, and removes the work copies of saves into D0 of D1's
    // files (a file's name or its ".info" name with a unique suffix) that
    // such a merge left: the repair holds the mainline's lock, so no
    // server saves into D0, and each file's copies go under its object
    // lock.
    void RemoveCutMergeWorkCopies();
    // Fills file.straySizes from the sizes D1's ".info" of the file lists
    // beside versions (a revision whose size cannot be read is rebuilt
    // into a temporary file).
    static void ListStraySizes(MergedFile& file, const CKRStringList& versions, const CKRStringList& sizes);
    // Retrieves version.oldVersion of the file from D1 and saves it into
    // the session's pending copies of D0's file as a child of parent;
    // version gets the new number and the digest of what was retrieved
    // (taken before the save, which may compress the bytes in place).
    // source holds the lock of the file in D1 for its retrievals, target
    // the lock of the file in D0 for its saves.
    // dates says which of its dates in D1 are taken; for any other the
    // save gives the one it gives a revision without it.
    bool AppendRevision(const MergedFile& file, CSCMArchiveObjMgr& source, CSCMArchiveObjMgr& target,
                        const CKRString& parent, bool newFile, CSCMArchiveObjMgrCommitSession& session,
                        const StrayDates& dates, RenumberedVersion& version);
    // Rebuilds version of name from archive (LF line ends, collapsed
    // keywords) into rebuilt, closed afterwards, with its digest.
    bool Rebuild(CSCMArchiveObjMgr& manager, const CKRString& archive, const CKRString& name,
                 const CKRString& version, RebuiltRevision& rebuilt, RevisionDigest& digest);
    // The recorded size of a revision of D1 (unknown: larger than any
    // revision rebuilt in memory).
    static uint64_t StraySize(const MergedFile& file, const CKRString& version);
    // The appended revision rebuilds from D0's files to the bytes its old
    // one rebuilds to from D1: the digest taken while appending, or (none
    // taken) a rebuild of the old one now. target retrieves from D0 (it
    // may hold the file's lock for its retrievals).
    bool ReadsBackAsInStray(const MergedFile& file, CSCMArchiveObjMgr& target, RenumberedVersion& version);
    // A manager for retrievals of the file from archive (D0 or D1) that
    // holds its lock until it goes; false when the lock cannot be taken.
    std::unique_ptr<CSCMArchiveObjMgr> RetrievalsOf(const CKRString& archive, const CKRString& name);
    void RenumberRecords();
    void UndoRenumbering();
    // The journal of this merge's database writes; false when it could
    // not be written (reported).
    bool WriteJournal();
    // Points the objects that used D1 at D0: in memory, and in a repair on
    // disk, step by step (new files, what names them, the objects
    // renumbered elsewhere, the old files' backup names).
    bool PointCopiesAtTarget();
    // Keeps the journal of a merge that stands when inTheWay names what
    // keeps its old files from their backup names (each old file, or the
    // first backup name when all are taken); counted unresolved. False
    // when it names nothing.
    bool KeepForOldFilesInTheWay(const CKRStringList& inTheWay);
    bool WriteNewFiles(const MovedObject& moved);
    bool NameTargetDirectory(CRepositoryObj& object);
    // The old event file's copy at the new path (nothing without one).
    bool CopyEventFile(const CKRString& from, const CKRString& to);
    // Leaves at to, where a history other than from's stands, every whole
    // record of both (PlaceMergedHistory), and reports what it did.
    bool PlaceHistoryOverOne(const CKRString& from, const std::string& bytes, const CKRString& to);
    // Writes the objects of other branches whose records were renumbered;
    // committed is set once one was written.
    bool WriteChangedObjects(bool& committed);
    // Reports why the merge cannot be saved.
    void ReportFailure(CKRString text);

    CSCMAnalyzer& m_engine;
    CRepositoryCache& m_cache;
    CRepositoryDatabase& m_db;
    CRepositoryObj& m_entry;
    const CKRString& m_entryPath;
    CRepositoryObj& m_opened;
    const unsigned int m_position;      // the opened branch's position in the branch list
    const bool m_repair;
    CKRString m_targetArchive;          // "/" + D0's name + "/data", as the archive manager takes it
    CKRString m_strayArchive;           // the same for D1
    CKRString m_targetDirectory;        // D0's full path
    CKRString m_strayDirectory;         // D1's full path
    CSCMAnalyzerRepoObjectPtrList m_sameDirectory;  // the objects that use D1, one per branch
    CSCMAnalyzerRepoObjectPtrList m_changed;        // other branches' objects renumbered
    CKRString m_strayBaseName;          // D1's archive base name
    CKRString m_journalPath;            // the mainline's merge journal
    bool m_resuming = false;            // finishing a merge a journal records
    CKRString m_keptWhy;                // why the journal stays (empty: it does not)
    CKRString m_keptWayOut;             // the way out its line gives
    CKRStringList m_strayInfo;          // names with an ".info" in D1
    CKRStringList m_targetInfo;         // ... in D0
    std::vector<std::unique_ptr<MergedFile>> m_files;  // D1's archived files, last listed first
};

bool ArchiveDirectoryMerge::Run()
{
    // Names read from stored files become paths only when they are one
    // plain path component of valid text: a name with control bytes is
    // damage of the entry that holds it, never written into the journal or
    // made a directory.
    for (const CKRString* name : {&m_entry.m_archiveBaseName, &m_opened.m_archiveBaseName}) {
        if (!repodbpaths::IsPlainPathComponent(*name) || !name->IsValidText())
            return Refuse(Concat("Unable to merge archive files: the archive directory name [", *name,
                                 "] is not valid."));
    }
    if (const CKRString linked = LinkedArchiveFolder(m_strayDirectory, m_targetDirectory); !linked.IsEmpty())
        return Refuse(Concat("Unable to merge archive files: ", linked, " is a symbolic link, which is not followed."));
    // An analysis plans no merge that the repair would refuse.
    if (m_engine.m_bArchiveMergeJournalPending || (m_repair && kr_access(m_journalPath, 'e', nullptr)))
        return Refuse(Concat("Unable to merge archive files while the merge recorded in ", m_journalPath,
                             " is unfinished."));
    // A merge writes the copies of many branches: none starts while a write
    // that a crash cut short holds any branch of the mainline.
    if (m_repair && (m_engine.m_allBranchesHeld || !m_engine.m_heldBranches.empty()))
        return Refuse(CKRString("Unable to merge archive files while a write of repository files that a crash cut "
                                "short holds branches of this mainline."));
    CollectSameDirectoryObjects();
    // A copy whose file could not be read holds none of its entries: its
    // file written under D0 would be empty (and the write does not happen).
    for (unsigned int i = 1; i <= m_sameDirectory.GetCount(); ++i) {
        const CRepositoryObj* object = m_sameDirectory.GetRepoObjectPtrAt(i);
        if (object == nullptr || object->m_nLoadStatus != CRepositoryObj::kUnreadable)
            continue;
        const auto* branch = static_cast<const CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(object->m_nBranchID));
        return Refuse(Concat("Unable to merge archive files: the copy of the repository in branch ",
                             branch != nullptr ? branch->m_strName : CKRString("?"), " could not be read."));
    }
    // A history the repair could not copy under D0 would end the merge
    // only there: an analysis plans no such merge.
    if (const CKRString history = UnreadableHistory(); !history.IsEmpty())
        return Refuse(Concat("Unable to merge archive files: the history ", history, " could not be read."));
    if (m_repair) {
        for (const CKRString* directory : {&m_strayDirectory, &m_targetDirectory}) {
            if (!kr_isdir(*directory, 'e'))
                kr_mkdir(*directory, true);
        }
    }
    if (!ListFiles())
        return false;
    PlanFiles();
    if (!RevisionsReadable())
        return false;
    m_engine.HoldRepairReport();
    ReportPlan();
    bool saved = true;
    if (m_repair) {
        saved = MergeArchive();
        if (saved) {
            RenumberRecords();
            if (!WriteJournal()) {
                UndoRenumbering();
                saved = false;
            }
        }
    }
    if (saved && !PointCopiesAtTarget()) {
        // The old files are all still there: the records keep naming them.
        UndoRenumbering();
        saved = false;
    }
    m_engine.ReleaseRepairReport(saved, CSCMAnalyzer::NotSavedLine("The merge of these archive directories"));
    ReportKept();
    if (!saved)
        m_engine.m_nUnresolvedProblems += 1;
    return saved;
}

void ArchiveDirectoryMerge::KeepJournal(const CKRString& why, const CKRString& wayOut)
{
    if (!m_keptWhy.IsEmpty())
        return;
    m_keptWhy = why;
    m_keptWayOut = wayOut;
}

void ArchiveDirectoryMerge::KeepJournal(const CKRString& why)
{
    KeepJournal(why, JournalWayOut(m_journalPath, m_engine.m_strDBDirectory));
}

bool ArchiveDirectoryMerge::ReportKept() const
{
    // A failure before the first write that names the new places removes
    // the journal: nothing is kept then.
    if (m_keptWhy.IsEmpty() || !kr_access(m_journalPath, 'e', nullptr))
        return false;
    ReportKeptJournal(m_engine, m_journalPath, m_keptWhy, m_keptWayOut);
    return true;
}

bool ArchiveDirectoryMerge::Resume(const SArchiveMergeJournal& journal)
{
    m_strayBaseName = journal.strayBaseName;
    m_resuming = true;
    if (!EntriesReadWhole(journal))
        return false;
    for (const uint32_t id : journal.movedBranches) {
        const auto* branch = static_cast<const CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(id));
        CRepositoryObj* copy =
            branch != nullptr ? FindBranchCounterpart(m_cache, m_entry, m_entryPath, *branch, true) : nullptr;
        if (copy != nullptr)
            m_sameDirectory.AddRepoObjectPtr(copy);
    }
    // A record that names its new version already was written so; one that
    // names neither was changed since and is left as it is.
    std::vector<std::pair<CSCMVersionInfo*, CKRString>> applied;
    for (const SArchiveMergeJournal::RecordChange& change : journal.changes) {
        CRepositoryFile* file = nullptr;
        CSCMVersionInfo* record = FindBranchRecord(m_cache, m_entryPath, m_sameDirectory, change.branchID,
                                                   change.archiveName, change.localVersion, &file);
        if (record == nullptr || record->m_internalVersion.Compare(change.oldVersion) != 0)
            continue;
        applied.emplace_back(record, record->m_internalVersion);
        record->m_internalVersion = change.newVersion;
        MarkRenumbered(*record);
        if (m_sameDirectory.FindRepoObjectPtrForBranchID(change.branchID) == nullptr && file->m_pParent != nullptr)
            m_changed.AddRepoObjectPtr(file->m_pParent);
    }
    // In analyze mode as in a repair, a history the repair could not copy
    // keeps the merge unfinished.
    const CKRString history = UnreadableHistory();
    if (!history.IsEmpty()) {
        ReportFailure(Concat("   ** ", history, " could not be read **"));
        KeepJournal(Concat("the history \"", history, "\" could not be read"),
                    Concat("move aside \"", history, "\" (this loses the history it holds), or restore \"", history,
                           "\" from a backup"));
    } else if (PointCopiesAtTarget()) {
        return true;
    }
    for (const auto& [record, oldVersion] : applied) {
        record->m_internalVersion = oldVersion;
        MarkRenumbered(*record, false);
    }
    return false;
}

bool ArchiveDirectoryMerge::EntriesReadWhole(const SArchiveMergeJournal& journal)
{
    std::vector<uint32_t> branches(journal.movedBranches);
    for (const SArchiveMergeJournal::RecordChange& change : journal.changes)
        branches.push_back(change.branchID);
    std::unordered_set<uint32_t> seen;
    for (const uint32_t id : branches) {
        const auto* branch = static_cast<const CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(id));
        if (branch == nullptr || !seen.insert(id).second)
            continue;
        const CRepositoryObj* copy = FindBranchCounterpart(m_cache, m_entry, m_entryPath, *branch, true);
        const CKRString file = NotReadWholeOnTheWay(copy, id);
        if (file.IsEmpty())
            continue;
        ReportFailure(Concat("   ** ", file, " could not be read **"));
        KeepJournal(Concat("the repository file \"", file, "\", which it rewrites or which leads to one it rewrites, "
                                                        "could not be read as stored"),
                    JournalWayOut(m_journalPath, file));
        return false;
    }
    return true;
}

// Whether the repository was read whole from its own file (in a repair's
// read as stored, or in an analysis, which may have taken it from its
// savepoint or rebuilt it).
bool ReadWhole(const CRepositoryObj& repository)
{
    return repository.m_nLoadStatus == CRepositoryObj::kLoadedNormally ||
           repository.m_nLoadStatus == CRepositoryObj::kSeveralArchiveDirs;
}

// The first repository of the tree (depth first) that was not read whole
// and whose path, from the root's name, is path or leads to it.
const CRepositoryObj* NotReadWholeAlong(const CRepositoryObj& repository, const CKRString& path, unsigned int depth)
{
    CKRString own;
    repository.BuildRepositoryPathString(own, false);
    const bool onTheWay = own.Compare(path) == 0 || path.BeginsWith(Concat(own, "/"), false);
    if (!onTheWay || depth > CRepositoryObj::kMaxTreeDepth)
        return nullptr;
    if (!ReadWhole(repository))
        return &repository;
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        if (const CRepositoryObj* found = sub != nullptr ? NotReadWholeAlong(*sub, path, depth + 1) : nullptr)
            return found;
    }
    return nullptr;
}

CKRString ArchiveDirectoryMerge::NotReadWholeOnTheWay(const CRepositoryObj* copy, uint32_t branchID)
{
    // The copy found, and the repositories above it; else (none found)
    // what on the way to the entry's path may have hidden it.
    const CRepositoryObj* bad = nullptr;
    for (const CRepositoryObj* up = copy; up != nullptr && bad == nullptr; up = up->m_pParent)
        bad = ReadWhole(*up) ? nullptr : up;
    if (copy == nullptr) {
        if (const CRepositoryObj* root = m_cache.FindRepositoryObj(CKRString(), branchID))
            bad = NotReadWholeAlong(*root, m_entryPath, 0);
    }
    CKRString file;
    if (bad != nullptr && !m_db.BuildFullRepoObjDBFileName(*bad, ".rpo", file))
        file = Concat("the object file of ", m_entryPath);
    return file;
}

void ArchiveDirectoryMerge::CollectSameDirectoryObjects()
{
    m_sameDirectory.AddRepoObjectPtr(&m_opened);
    const CSCMBranchList& branches = m_cache.m_branchList;
    for (unsigned int position = m_position + 1; position <= branches.GetCount(); ++position) {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(position);
        CRepositoryObj* copy = branch != nullptr ? FindBranchCounterpart(m_cache, m_entry, m_entryPath, *branch) : nullptr;
        if (copy != nullptr && copy->m_nLoadStatus != CRepositoryObj::kNotLoaded &&
            copy->m_archiveBaseName.Compare(m_opened.m_archiveBaseName) == 0)
            m_sameDirectory.AddRepoObjectPtr(copy);
    }
}

bool ArchiveDirectoryMerge::ListFiles()
{
    CKRStringList strayLinks, strayLinked, targetLinks;
    CSCMAnalyzer::GetListOfFilesWithInfoFilesInDir(m_strayDirectory, m_strayInfo);
    CSCMAnalyzer::GetListOfFilesWithInfoFilesInDir(m_targetDirectory, m_targetInfo);
    CSCMAnalyzer::GetListOfFilesWithLinkFilesInDir(m_strayDirectory, strayLinks);
    CSCMAnalyzer::GetListOfFilesWithLinkFilesInDir(m_targetDirectory, targetLinks);
    CSCMAnalyzer::GetListOfFilesWithLinkedFilesInDir(m_strayDirectory, strayLinked);
    if (strayLinked.GetCount() > 0)
        return Refuse(CKRString("Unable to merge archive files from archive dir containing shared files."));
    if (strayLinks.GetCount() > 0)
        return Refuse(CKRString("Unable to merge archive files from archive dir containing shares."));
    std::unordered_set<std::string> strayNames;
    for (unsigned int i = 1; i <= m_strayInfo.GetCount(); ++i)
        strayNames.insert(m_strayInfo.GetStringAt(i)->GetSafeStringPtr());
    for (unsigned int i = 1; i <= targetLinks.GetCount(); ++i) {
        if (strayNames.count(targetLinks.GetStringAt(i)->GetSafeStringPtr()) != 0)
            return Refuse(CKRString("Unable to merge archive files due to conflict with existing shares."));
    }
    return true;
}

bool ArchiveDirectoryMerge::Refuse(CKRString text)
{
    m_engine.m_nUnresolvedProblems += 1;
    m_engine.UpdateReport(text, false);
    return false;
}

bool ArchiveDirectoryMerge::StrayFilePaths(CRepositoryObj& object, CKRString& objectPath, CKRString& eventPath) const
{
    const CKRString baseName = object.m_archiveBaseName;
    object.m_archiveBaseName = m_strayBaseName;
    const bool named = m_db.BuildFullRepoObjDBFileName(object, ".rpo", objectPath) &&
                       m_db.BuildFullRepoObjEventDBFileName(object, eventPath);
    object.m_archiveBaseName = baseName;
    return named;
}

CKRString ArchiveDirectoryMerge::UnreadableHistory()
{
    for (unsigned int i = 1; i <= m_sameDirectory.GetCount(); ++i) {
        CRepositoryObj* object = m_sameDirectory.GetRepoObjectPtrAt(i);
        CKRString objectPath, eventPath;
        if (object == nullptr || !StrayFilePaths(*object, objectPath, eventPath) || !kr_isfile(eventPath, 'e'))
            continue;
        std::string bytes;
        int error = 0;
        if (!ReadWholeArchiveFile(eventPath, bytes, error))
            return eventPath;
    }
    return CKRString();
}

void ArchiveDirectoryMerge::PlanFiles()
{
    // A name of D0 whose data file is missing is a copy cut short, which
    // the copy replaces.
    std::unordered_set<std::string> target, targetLowered;
    for (unsigned int i = 1; i <= m_targetInfo.GetCount(); ++i) {
        const CKRString& name = *m_targetInfo.GetStringAt(i);
        if (!kr_isfile(repodbpaths::JoinPath(m_targetDirectory, name), 'e'))
            continue;
        target.insert(name.GetSafeStringPtr());
        targetLowered.insert(Lowered(name));
    }
    for (unsigned int i = m_strayInfo.GetCount(); i >= 1; --i) {
        auto file = std::make_unique<MergedFile>();
        file->name = *m_strayInfo.GetStringAt(i);
        file->targetExists = target.count(file->name.GetSafeStringPtr()) != 0;
        file->inTarget = file->targetExists || targetLowered.count(Lowered(file->name)) != 0;
        m_files.push_back(std::move(file));
    }
}

bool ArchiveDirectoryMerge::RevisionsReadable()
{
    CSCMArchiveObjMgr manager(m_engine.m_strDBDirectory, CKRString(), false, false);
    for (const std::unique_ptr<MergedFile>& file : m_files) {
        if (!file->inTarget)
            continue;  // copied whole: its numbers stay
        for (const auto& [archive, directory, held] : {std::tuple{&m_strayArchive, &m_strayDirectory, true},
                                                       std::tuple{&m_targetArchive, &m_targetDirectory,
                                                                  file->targetExists}}) {
            if (!held)
                continue;
            CKRStringList versions, sizes;
            enumSCMFileType type = eSCMFileTypeText;
            if (manager.getAvailableVersionsWithFileInfo(*archive, file->name, versions, type, &sizes, nullptr, nullptr,
                                                         nullptr, nullptr) != 0 ||
                versions.GetCount() == 0)
                return Refuse(Concat("Unable to merge archive files: the revisions of ", file->name, " in ", *directory,
                                     " could not be listed."));
            // The save parses every header of D0's file it appends to: one
            // that does not parse would end the merge there, in every repair.
            SArchiveLineFault infoLines, dataLines;
            if (archive == &m_targetArchive && manager.checkHeaderLines(*archive, file->name, infoLines, dataLines) &&
                (infoLines.found || dataLines.found))
                return Refuse(Concat("Unable to merge archive files: a header line of revision ",
                                     (infoLines.found ? infoLines : dataLines).revision, " in the ",
                                     infoLines.found ? ".info" : "data file", " of ", file->name, " in ", *directory,
                                     " does not parse; the file needs to be restored from a backup."));
            // Every revision of D1 is retrieved; the newest of D0 is the
            // one they are appended to.
            const unsigned int first = archive == &m_strayArchive ? 1 : versions.GetCount();
            CKRStringList wanted;
            for (unsigned int i = first; i <= versions.GetCount(); ++i)
                wanted.AddStringToList(*versions.GetStringAt(i));
            const int settled = manager.checkFileVersions(*archive, file->name, wanted, [](unsigned int) {});
            for (unsigned int i = settled > 0 ? static_cast<unsigned int>(settled) + 1 : 1; i <= wanted.GetCount();
                 ++i) {
                const CKRString& version = *wanted.GetStringAt(i);
                const CKRString* size = sizes.GetStringAt(first + i - 1);
                if (!Retrievable(manager, *archive, file->name, version, size))
                    return Refuse(Concat("Unable to merge archive files: revision ", version, " of ", file->name,
                                         " in ", *directory, " could not be read."));
            }
        }
    }
    return true;
}

bool ArchiveDirectoryMerge::Retrievable(CSCMArchiveObjMgr& manager, const CKRString& archive, const CKRString& name,
                                        const CKRString& version, const CKRString* recordedSize)
{
    uint64_t size = RebuiltRevision::kLargestRevisionInMemory + 1;  // unknown: rebuilt into a file
    if (recordedSize != nullptr) {
        const char* text = recordedSize->GetSafeStringPtr();
        const char* end = text + std::strlen(text);
        uint64_t recorded = 0;
        if (end != text && std::from_chars(text, end, recorded).ptr == end)
            size = recorded;
    }
    // An analysis writes nothing under the database: a large revision goes
    // to the system's temporary folder.
    CKRString directory;
    if (m_repair)
        directory = manager.getWorkDirectory();
    else
        CKRFile::GetTempDirectoryPath(directory);
    RebuiltRevision rebuilt(directory, size);
    RevisionDigest digest;
    return rebuilt.Ok() && Rebuild(manager, archive, name, version, rebuilt, digest);
}

void ArchiveDirectoryMerge::ReportPlan()
{
    for (const std::unique_ptr<MergedFile>& file : m_files) {
        if (file->inTarget) {
            m_engine.ReportFinding(Concat("new internal version numbers for ", file->name),
                                   Concat("will assign new internal version numbers for ", file->name));
        } else {
            m_engine.ReportFinding(Concat("moved ", file->name), Concat("will move ", file->name));
            // A copy cut short in D0 is what this merge replaces: the
            // analysis of D0 reports it as such, not as damage.
            const CKRString copied = repodbpaths::JoinPath(m_targetDirectory, file->name);
            if (!m_repair && (m_targetInfo.IsStringInList(file->name, false) || kr_isfile(copied, 'e')))
                m_engine.NoteMergeReplacesCopy(copied);
        }
    }
}

bool ArchiveDirectoryMerge::MergeArchive()
{
    RemoveCutMergeWorkCopies();
    StagedBatch batch;
    for (const std::unique_ptr<MergedFile>& file : m_files) {
        if (!(file->inTarget ? AppendRevisions(*file, batch) : CopyFile(*file))) {
            AbortBatch(batch);
            return false;
        }
    }
    return CommitBatch(batch);
}

void ArchiveDirectoryMerge::RemoveCutMergeWorkCopies()
{
    // A commit session of a merge a crash ended may have left D0's pending
    // folder (its journal rolls forward, uncommitted copies go), also
    // when nothing will be appended again.
    unsigned int staged = 0;
    const CKRString targetPath = Concat(m_targetDirectory, "/");
    if (CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(targetPath, staged) !=
            CSCMArchiveObjMgrCommitSession::EPendingSession::eNone &&
        CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(targetPath) == 0) {
        CKRString text = Concat("   what an interrupted merge left in ", m_targetDirectory, "/~pending was cleared");
        m_engine.UpdateReport(text, false);
    }
    // D0 is listed once; the work files of D1's files among its names are
    // told apart from stored files (a share base's ".linked" among them)
    // as every repair tells them.
    std::unordered_set<std::string> merged;
    for (const std::unique_ptr<MergedFile>& file : m_files)
        merged.insert(file->name.GetSafeStringPtr());
    CKRStringList listing;
    GetFileListForDirectory(targetPath, listing, nullptr);
    std::unordered_set<std::string> names;
    for (unsigned int i = 1; i <= listing.GetCount(); ++i)
        names.insert(listing.GetStringAt(i)->GetSafeStringPtr());
    const CArchiveWorkFileNames work(targetPath, names);
    std::map<std::string, std::vector<std::string>> copies = work.ByOwner();  // D1's file name -> its work files
    for (auto owner = copies.begin(); owner != copies.end();)
        owner = merged.count(owner->first) != 0 ? std::next(owner) : copies.erase(owner);
    for (const auto& [name, leftovers] : copies) {
        CSCMArchiveObjMgr manager(m_engine.m_strDBDirectory, CKRString(), false, false);
        // Under the file's object lock: no writer of D0's file is at work.
        if (manager.getArchiveObjectLock(m_targetArchive, CKRString(name.c_str())) != 0)
            continue;
        unsigned int removed = 0;
        for (const std::string& leftover : leftovers)
            removed += RemoveArchiveFile(repodbpaths::JoinPath(m_targetDirectory, CKRString(leftover.c_str()))) ? 1 : 0;
        manager.releaseArchiveObjectLock();
        CKRString text;
        text.SafeFormat("   %u work copies of %s that an interrupted merge left in %s were removed", removed,
                        name.c_str(), m_targetDirectory.GetSafeStringPtr());
        if (removed > 0)
            m_engine.UpdateReport(text, false);
    }
}

bool ArchiveDirectoryMerge::FoundAlreadyAppended(MergedFile& file, const CKRStringList& versions,
                                                 const CKRStringList& strayDates, const CKRStringList& targetDates)
{
    const unsigned int count = versions.GetCount();
    const unsigned int held = file.targetVersions.GetCount();
    if (count == 0 || held < count)
        return false;
    // First the dates; only when all agree is each revision rebuilt and
    // compared.
    const unsigned int first = held - count;  // D0's revisions before the appended ones
    std::vector<RenumberedVersion> appended;
    for (unsigned int i = 1; i <= count; ++i) {
        const CKRString* strayDate = strayDates.GetStringAt(i);
        const CKRString* targetDate = targetDates.GetStringAt(first + i);
        // A revision whose client date in D1 is missing or damaged got the
        // save's own date in D0: its content alone tells it.
        if (strayDate == nullptr || targetDate == nullptr ||
            (!strayDate->IsEmpty() && strayDate->Compare(*targetDate) != 0))
            return false;
        appended.push_back({*versions.GetStringAt(i), *file.targetVersions.GetStringAt(first + i), {}});
    }
    CSCMArchiveObjMgr target(m_engine.m_strDBDirectory, CKRString(), false, false);
    for (RenumberedVersion& version : appended) {
        if (!ReadsBackAsInStray(file, target, version))
            return false;
    }
    for (unsigned int i = held; i > first; --i)
        file.targetVersions.DeleteStringAt(i);
    for (const RenumberedVersion& version : appended) {
        // A copy of the whole file keeps its numbers: nothing to renumber.
        if (version.oldVersion.Compare(version.newVersion) != 0)
            file.versions.push_back(version);
    }
    return true;
}

bool ArchiveDirectoryMerge::CopyFile(const MergedFile& file)
{
    CSCMArchiveObjMgr manager(m_engine.m_strDBDirectory, CKRString(), false, false);
    bool copied = manager.duplicateArchiveFiles(m_strayArchive, m_targetArchive, file.name) == 0;
    const CKRString source = repodbpaths::JoinPath(m_strayDirectory, file.name);
    const CKRString target = repodbpaths::JoinPath(m_targetDirectory, file.name);
    copied = copied && SameFileContents(Concat(source, CSCMArchiveObjMgr::krstrINFO_SUFFIX()),
                                        Concat(target, CSCMArchiveObjMgr::krstrINFO_SUFFIX()));
    for (unsigned int segment = 0; copied && (segment == 0 || kr_isfile(ArchiveSegmentPath(source, segment), 'e'));
         ++segment)
        copied = SameFileContents(ArchiveSegmentPath(source, segment), ArchiveSegmentPath(target, segment));
    if (!copied)
        ReportFailure(Concat("   ** ", file.name, " could not be copied into ", m_targetDirectory, " **"));
    return copied;
}

bool ArchiveDirectoryMerge::AppendRevisions(MergedFile& file, StagedBatch& batch)
{
    // One read of each ".info" lists the revisions with the sizes and
    // dates the steps below need.
    CKRStringList versions, sizes, strayDates, targetDates;
    {
        CSCMArchiveObjMgr manager(m_engine.m_strDBDirectory, CKRString(), false, false);
        enumSCMFileType type = eSCMFileTypeText;
        const bool listed =
            manager.getAvailableVersionsWithFileInfo(m_strayArchive, file.name, versions, type, &sizes, nullptr,
                                                     &strayDates, nullptr, nullptr) == 0 &&
            (!file.targetExists ||
             manager.getAvailableVersionsWithFileInfo(m_targetArchive, file.name, file.targetVersions, type, nullptr,
                                                      nullptr, &targetDates, nullptr, nullptr) == 0);
        if (!listed) {
            ReportFailure(Concat("   ** The revisions of ", file.name, " could not be listed **"));
            return false;
        }
    }
    ListStraySizes(file, versions, sizes);
    if (FoundAlreadyAppended(file, versions, strayDates, targetDates))
        return true;
    uint64_t bytes = 0;
    const CKRString target = repodbpaths::JoinPath(m_targetDirectory, file.name);
    for (const CKRString& path : {Concat(target, CSCMArchiveObjMgr::krstrINFO_SUFFIX()), target}) {
        struct stat status {};
        if (::stat(path.GetSafeStringPtr(), &status) == 0)
            bytes += static_cast<uint64_t>(status.st_size);
    }
    for (const auto& [version, size] : file.straySizes)
        bytes += size;
    if (!batch.files.empty() &&
        (batch.files.size() >= StagedBatch::kMostFiles || batch.bytes + bytes > StagedBatch::kMostBytes) &&
        !CommitBatch(batch))
        return false;
    if (batch.session == nullptr)
        batch.session = std::make_unique<CSCMArchiveObjMgrCommitSession>(CKRString(" merge"));
    // Every revision goes into the file's pending copies; D0's files are
    // put in place with the rest of the batch, then each revision is read
    // back.
    const unsigned int targetCount = file.targetVersions.GetCount();
    bool newFile = targetCount == 0;
    CKRString parent = newFile ? CKRString(kFirstRevision) : *file.targetVersions.GetStringAt(targetCount);
    std::vector<RenumberedVersion> appended;
    // The file's revisions in D1 are retrieved under one hold of its lock,
    // and saved into D0 under one hold of the lock there.
    const std::unique_ptr<CSCMArchiveObjMgr> source = RetrievalsOf(m_strayArchive, file.name);
    CSCMArchiveObjMgr saver(m_engine.m_strDBDirectory, CKRString(), false, false);
    const bool locked = saver.getArchiveObjectLock(m_targetArchive, file.name) == 0;
    // The listing takes a client date whose line is damaged for absent;
    // the action dates are checked in the bytes of D1's ".info" (all taken
    // for damaged when it cannot be read).
    std::string strayInfo;
    int error = 0;
    const bool infoRead = ReadWholeArchiveFile(
        Concat(repodbpaths::JoinPath(m_strayDirectory, file.name), CSCMArchiveObjMgr::krstrINFO_SUFFIX()), strayInfo,
        error);
    const std::unordered_set<std::string> damagedActionDates = RevisionsWithDamagedActionDate(strayInfo);
    for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
        RenumberedVersion version{*versions.GetStringAt(i), CKRString(), {}};
        const CKRString* clientDate = strayDates.GetStringAt(i);
        StrayDates dates;
        dates.client = clientDate != nullptr && !clientDate->IsEmpty();
        dates.action = infoRead && damagedActionDates.count(version.oldVersion.GetSafeStringPtr()) == 0;
        if (source == nullptr || !locked ||
            !AppendRevision(file, *source, saver, parent, newFile, *batch.session, dates, version)) {
            ReportFailure(Concat("   ** Revision ", version.oldVersion, " of ", file.name, " could not be appended to ",
                                 m_targetDirectory, " **"));
            return false;
        }
        parent = version.newVersion;
        newFile = false;
        appended.push_back(std::move(version));
    }
    batch.files.emplace_back(&file, std::move(appended));
    batch.bytes += bytes;
    return true;
}

bool ArchiveDirectoryMerge::CommitBatch(StagedBatch& batch)
{
    if (batch.session == nullptr)
        return true;
    const std::unique_ptr<CSCMArchiveObjMgrCommitSession> session = std::move(batch.session);
    auto files = std::move(batch.files);
    batch = StagedBatch();
    if (CSCMArchiveObjMgr(m_engine.m_strDBDirectory, CKRString(), false, false).commitSession(session.get()) != 0) {
        for (const auto& staged : files)
            ReportFailure(Concat("   ** The revisions of ", staged.first->name, " could not be appended to ",
                                 m_targetDirectory, " **"));
        return false;
    }
    for (auto& [file, appended] : files) {
        // Read back under one hold of the lock of the file in D0.
        const std::unique_ptr<CSCMArchiveObjMgr> target = RetrievalsOf(m_targetArchive, file->name);
        for (RenumberedVersion& version : appended) {
            if (target == nullptr || !ReadsBackAsInStray(*file, *target, version)) {
                ReportFailure(Concat("   ** Revision ", version.oldVersion, " of ", file->name,
                                     " could not be appended to ", m_targetDirectory, " **"));
                return false;
            }
            file->versions.push_back(version);
        }
    }
    return true;
}

void ArchiveDirectoryMerge::AbortBatch(StagedBatch& batch)
{
    if (batch.session != nullptr)
        CSCMArchiveObjMgr(m_engine.m_strDBDirectory, CKRString(), false, false).abortSession(batch.session.get());
    batch = StagedBatch();
}

void ArchiveDirectoryMerge::ListStraySizes(MergedFile& file, const CKRStringList& versions, const CKRStringList& sizes)
{
    file.straySizes.clear();
    for (unsigned int i = 1; i <= versions.GetCount() && i <= sizes.GetCount(); ++i) {
        const char* text = sizes.GetStringAt(i)->GetSafeStringPtr();
        const char* end = text + std::strlen(text);
        uint64_t size = 0;
        if (std::from_chars(text, end, size).ptr == end && end != text)
            file.straySizes[versions.GetStringAt(i)->GetSafeStringPtr()] = size;
    }
}

uint64_t ArchiveDirectoryMerge::StraySize(const MergedFile& file, const CKRString& version)
{
    const auto found = file.straySizes.find(version.GetSafeStringPtr());
    return found != file.straySizes.end() ? found->second : RebuiltRevision::kLargestRevisionInMemory + 1;
}

std::unique_ptr<CSCMArchiveObjMgr> ArchiveDirectoryMerge::RetrievalsOf(const CKRString& archive, const CKRString& name)
{
    auto manager = std::make_unique<CSCMArchiveObjMgr>(m_engine.m_strDBDirectory, CKRString(), false, false);
    if (manager->holdArchiveObjectLockForRetrievals(archive, name) != 0)
        return nullptr;
    return manager;
}

bool ArchiveDirectoryMerge::AppendRevision(const MergedFile& file, CSCMArchiveObjMgr& source,
                                           CSCMArchiveObjMgr& target, const CKRString& parent, bool newFile,
                                           CSCMArchiveObjMgrCommitSession& session, const StrayDates& dates,
                                           RenumberedVersion& version)
{
    // Fresh objects per save: nothing of one save carries into the next.
    target.startFreshFileObjects();
    // What the retrieval reads of the revision's header replaces what the
    // last one read, but for a modification date it may lack.
    source.getInfoFile()->m_clientDate = 0;
    RebuiltRevision retrieved(source.getWorkDirectory(), StraySize(file, version.oldVersion));
    if (!retrieved.Ok() || !Rebuild(source, m_strayArchive, file.name, version.oldVersion, retrieved, version.stray))
        return false;

    const CSCMArchiveInfoFile& info = *source.getInfoFile();
    CKRString author(kMergeAuthor);
    CKRString comment;
    CVKDateTime eventDate;
    const CVKDateTime* date = nullptr;
    if (info.m_events != nullptr && info.m_events->GetCount() > 0) {
        const CSCMEvent* event = info.m_events->FetchSCMEventAt(1);
        // A value from a line that failed its check (an author that is not
        // text, a repository version that is not a number, a date that is
        // not one) is damage of D1's file, never written into D0's.
        if (event->m_author.IsValidText())
            author = event->m_author;
        comment = event->m_comment;
        if (dates.action) {
            eventDate = event->m_date;
            date = &eventDate;
        }
        const std::string_view version(event->m_version.GetSafeStringPtr(), event->m_version.GetLength());
        if (version.empty() || IsRevisionHeaderValue(cszKeyRepoVersion, version))
            target.getInfoFile()->setRepoVersionNum(event->m_version);
        target.addAction(event->m_nEventType);
    }
    CVKDateTime modified;
    info.getModifiedDate(modified);
    if (dates.client && modified.IsDateTimeSet())
        target.m_clientDate = modified.GetSeconds();
    if (target.saveFileVersion(m_targetArchive, file.name, parent, retrieved.File(),
                               newFile ? kNewArchivedFile : kNextRevision, author, CKRString(), comment, 1, date, false,
                               &session) != 0)
        return false;
    version.newVersion = target.getInfoFile()->getRevisionNum();
    return true;
}

bool ArchiveDirectoryMerge::Rebuild(CSCMArchiveObjMgr& manager, const CKRString& archive, const CKRString& name,
                                    const CKRString& version, RebuiltRevision& rebuilt, RevisionDigest& digest)
{
    manager.setDestinationFileFormat(kLineEndsLF);
    manager.getInfoFile()->m_keywordFlag = 1;  // keywords stay collapsed
    unsigned int crc = 0;
    const bool got = manager.getFileVersion(archive, name, version, rebuilt.File(), crc) == 0;
    rebuilt.File().Close();
    return got && DigestOf(rebuilt.File(), crc, digest);
}

bool ArchiveDirectoryMerge::ReadsBackAsInStray(const MergedFile& file, CSCMArchiveObjMgr& target,
                                               RenumberedVersion& version)
{
    if (version.stray.sha256.isEmpty()) {
        CSCMArchiveObjMgr source(m_engine.m_strDBDirectory, CKRString(), false, false);
        RebuiltRevision retrieved(source.getWorkDirectory(), StraySize(file, version.oldVersion));
        if (!retrieved.Ok() || !Rebuild(source, m_strayArchive, file.name, version.oldVersion, retrieved, version.stray))
            return false;
    }
    // Rebuilt from what D0's files hold, not from the bytes handed to
    // the save.
    RebuiltRevision readBack(target.getWorkDirectory(), version.stray.length);
    RevisionDigest digest;
    return readBack.Ok() && Rebuild(target, m_targetArchive, file.name, version.newVersion, readBack, digest) &&
           digest == version.stray;
}

void ArchiveDirectoryMerge::UndoRenumbering()
{
    for (const std::unique_ptr<MergedFile>& file : m_files) {
        std::map<std::string, CKRString> oldOf;
        for (const RenumberedVersion& version : file->versions)
            oldOf[version.newVersion.GetSafeStringPtr()] = version.oldVersion;
        ::UndoRenumbering(m_cache, m_entryPath, file->name, m_sameDirectory, oldOf);
    }
}

bool ArchiveDirectoryMerge::WriteJournal()
{
    SArchiveMergeJournal journal;
    journal.entryPath = m_entryPath;
    journal.targetBaseName = m_entry.m_archiveBaseName;
    journal.strayBaseName = m_strayBaseName;
    for (unsigned int i = 1; i <= m_sameDirectory.GetCount(); ++i) {
        if (const CRepositoryObj* object = m_sameDirectory.GetRepoObjectPtrAt(i))
            journal.movedBranches.push_back(object->m_nBranchID);
    }
    for (const std::unique_ptr<MergedFile>& file : m_files) {
        std::map<std::string, CKRString> oldOf;
        for (const RenumberedVersion& version : file->versions)
            oldOf[version.newVersion.GetSafeStringPtr()] = version.oldVersion;
        ForEachRenumberedRecord(m_cache, m_entryPath, file->name, m_sameDirectory, oldOf,
                                [&](CRepositoryFile& owner, CSCMVersionInfo& record, const CKRString& oldVersion) {
            const uint32_t branch = owner.m_pParent != nullptr ? owner.m_pParent->m_nBranchID : 0;
            journal.changes.push_back({branch, file->name, static_cast<uint32_t>(record.m_nLocalVersion),
                                       oldVersion, record.m_internalVersion});
        });
    }
    if (journal.Write(m_journalPath))
        return true;
    ReportFailure(Concat("   ** ", m_journalPath, " could not be written **"));
    return false;
}

void ArchiveDirectoryMerge::RenumberRecords()
{
    for (const std::unique_ptr<MergedFile>& file : m_files) {
        for (const RenumberedVersion& version : file->versions)
            m_engine.FixupCacheWithReassignedInternalVersion(m_cache, m_entryPath, file->name, version.oldVersion,
                                                             version.newVersion, m_sameDirectory, m_changed,
                                                             &file->targetVersions);
    }
}

bool ArchiveDirectoryMerge::PointCopiesAtTarget()
{
    std::vector<MovedObject> moved;
    for (unsigned int i = 1; i <= m_sameDirectory.GetCount(); ++i) {
        CRepositoryObj* object = m_sameDirectory.GetRepoObjectPtrAt(i);
        if (object == nullptr)
            continue;
        MovedObject entry{object, object->m_archiveBaseName, object->m_nFileChecksum, CKRString(), CKRString()};
        // The old files are D1's, also for a copy that a finished part of
        // the merge already pointed at D0.
        entry.named = StrayFilePaths(*object, entry.oldObjectPath, entry.oldEventPath);
        object->m_archiveBaseName = m_entry.m_archiveBaseName;
        object->m_nFileChecksum = 0;  // a new file: nothing to guard
        moved.push_back(entry);
    }
    if (!m_repair) {
        // An analysis of a cut merge tells, as the repair would find, that
        // the old files cannot be renamed when every backup name is taken.
        CKRStringList inTheWay;
        for (const MovedObject& object : moved) {
            for (const auto& [path, ending] :
                 {std::pair{&object.oldObjectPath, ".rpo"}, std::pair{&object.oldEventPath, "_event.rpo"}}) {
                if (m_resuming && kr_isfile(*path, 'e') && FreeBackupName(*path, ending).IsEmpty())
                    inTheWay.AddStringToList(BackupName(*path, ending, 1));
            }
        }
        KeepForOldFilesInTheWay(inTheWay);
        return true;
    }
    // The new files first, each read back: nothing names them yet. The old
    // files are renamed only at the end, so after a failure the objects
    // are pointed back at D1, whose files are all there.
    // Once a file that the loader reads names D0 or a new number, the
    // journal must stay until the merge is finished; before that a failure
    // leaves the database as it was and the journal goes.
    bool committed = m_resuming;
    bool written = true;
    for (const MovedObject& object : moved)
        written = written && WriteNewFiles(object);
    for (const MovedObject& object : moved) {
        written = written && NameTargetDirectory(*object.object);
        committed = committed || written;
    }
    if (!written || !WriteChangedObjects(committed)) {
        for (const MovedObject& undone : moved) {
            undone.object->m_archiveBaseName = undone.oldBaseName;
            undone.object->m_nFileChecksum = undone.oldChecksum;
        }
        if (!committed)
            SArchiveMergeJournal::Remove(m_journalPath);
        else
            KeepJournal(CKRString("a repository file it rewrites could not be written"));
        return false;
    }
    // An old file that keeps its name would be read as a copy of D1 by a
    // later run: the journal then stays, and the next repair renames it.
    // Moving it (or, when every backup name is taken, the first backup)
    // out of the database lets that repair finish: nothing reads either.
    CKRStringList inTheWay;
    for (const MovedObject& object : moved) {
        for (const auto& [path, ending] :
             {std::pair{&object.oldObjectPath, ".rpo"}, std::pair{&object.oldEventPath, "_event.rpo"}}) {
            CKRString kept;
            if (!kr_isfile(*path, 'e'))
                continue;
            if (!RenameToBackup(*path, ending, kept)) {
                const bool allTaken = errno == EEXIST;
                ReportFailure(Concat("   ** ", *path, " could not be renamed",
                                     allTaken ? Concat(": every backup name from ", BackupName(*path, ending, 1),
                                                       " to ", BackupName(*path, ending, kMostBackupNames),
                                                       " is taken")
                                              : CKRString(),
                                     " **"));
                inTheWay.AddStringToList(allTaken ? BackupName(*path, ending, 1) : *path);
            } else if (kept.Compare(BackupName(*path, ending, 1)) != 0) {
                CKRString text = Concat("   ", *path, " was kept as ", kept, ": ", BackupName(*path, ending, 1),
                                        " holds the backup of an earlier merge");
                m_engine.UpdateReport(text, false);
            }
        }
    }
    if (KeepForOldFilesInTheWay(inTheWay))
        return true;  // the database names D0 and the new numbers: the merge stands
    if (!SArchiveMergeJournal::Remove(m_journalPath))
        ReportFailure(Concat("   ** ", m_journalPath, " could not be removed **"));
    return true;
}

bool ArchiveDirectoryMerge::KeepForOldFilesInTheWay(const CKRStringList& inTheWay)
{
    if (inTheWay.GetCount() == 0)
        return false;
    CKRString paths;
    for (unsigned int i = 1; i <= inTheWay.GetCount(); ++i)
        paths += Concat(i > 1 ? " and \"" : "\"", *inTheWay.GetStringAt(i), "\"");
    KeepJournal(CKRString("the old repository files of the moved copies could not be given a backup name"),
                Concat("move aside ", paths,
                       " (this loses old copies of repository files that no branch reads since the merge)"));
    m_engine.m_nUnresolvedProblems += 1;
    return true;
}

bool ArchiveDirectoryMerge::WriteNewFiles(const MovedObject& moved)
{
    CRepositoryObj& object = *moved.object;
    CKRString objectPath, eventPath;
    if (!moved.named || !m_db.BuildFullRepoObjDBFileName(object, ".rpo", objectPath) ||
        !m_db.BuildFullRepoObjEventDBFileName(object, eventPath) || !CopyEventFile(moved.oldEventPath, eventPath))
        return false;
    CRepositoryObj readBack;
    if (!m_db.WriteRepositoryObj(object, false, false) ||
        !CRepositoryDatabase::ReadRepositoryObjFile(objectPath, readBack, false, true, false, nullptr) ||
        readBack.m_nFileChecksum != object.m_nFileChecksum) {
        ReportFailure(Concat("   ** ", objectPath, " could not be written **"));
        KeepJournal(Concat("\"", objectPath, "\" could not be written"));
        return false;
    }
    return true;
}

bool ArchiveDirectoryMerge::NameTargetDirectory(CRepositoryObj& object)
{
    // The parent's entry of the object names its directory; for a branch's
    // root, the branch record does.
    if (object.m_pParent != nullptr)
        return m_db.WriteRepositoryObj(*object.m_pParent, false, false);
    auto* branch = static_cast<CSCMBranch*>(m_cache.m_branchList.FindItemByRecordID(object.m_nBranchID));
    if (branch == nullptr || branch->m_strRootArchiveBaseName.Compare(m_entry.m_archiveBaseName) == 0)
        return true;
    branch->m_strRootArchiveBaseName = m_entry.m_archiveBaseName;
    return m_db.WriteBranchList(m_cache.m_branchList);
}

bool ArchiveDirectoryMerge::CopyEventFile(const CKRString& from, const CKRString& to)
{
    if (!kr_isfile(from, 'e'))
        return true;  // no history yet
    std::string bytes;
    int error = 0;
    if (!ReadWholeArchiveFile(from, bytes, error)) {
        ReportFailure(Concat("   ** ", from, " could not be read **"));
        KeepJournal(Concat("the history \"", from, "\" could not be read"),
                    Concat("move aside \"", from, "\" (this loses the history it holds), or restore \"", from,
                           "\" from a backup"));
        return false;
    }
    if (kr_isfile(to, 'e')) {
        if (SameFileContents(from, to))
            return true;
        return PlaceHistoryOverOne(from, bytes, to);
    }
    CKRFile::ReplaceOptions options;
    options.ending = ".rpo";
    options.temporarySuffix = ".~po";
    options.refuseLinks = true;
    CKRFile::ReplaceOutcome outcome;
    if (!CKRFile::ReplaceContentsSafely(to, bytes.data(), static_cast<unsigned int>(bytes.size()), options, outcome) ||
        !SameFileContents(from, to)) {
        ReportFailure(Concat("   ** ", to, " could not be written **"));
        return false;
    }
    return true;
}

bool ArchiveDirectoryMerge::PlaceHistoryOverOne(const CKRString& from, const std::string& bytes, const CKRString& to)
{
    bool holds = false;
    const CKRString aside = SetAsideName(to, holds);
    const CKRString backup = FreeBackupName(from, "_event.rpo");
    if (aside.IsEmpty()) {
        ReportFailure(Concat("   ** ", to, " could not be set aside: every backup name is taken **"));
        KeepJournal(Concat("\"", to, "\" differs from \"", from, "\" and every name to set it aside under is taken"),
                    Concat("move aside \"", BackupName(to, "_event.rpo", 1),
                           "\" (this loses the history an earlier merge set aside there, which no branch reads)"));
        return false;
    }
    CSCMArchiveObjMgr manager(m_engine.m_strDBDirectory, CKRString(), false, false);
    const SMergedHistory placed = PlaceMergedHistory(bytes, to, aside, holds, manager.getWorkDirectory());
    CKRString text;
    switch (placed.result) {
    case SMergedHistory::kKept:
        text = Concat("   ", to, " already holds every record of ", from, ", which stays in its backup ", backup);
        break;
    case SMergedHistory::kReplaced:
        text = Concat("   ", to, " held only records of ", from, ", whose history replaced it; it was kept as ", aside);
        break;
    case SMergedHistory::kJoined:
        text = Concat("   ", to, " and ", from, " each held records the other lacked (or could not read whole): ", to,
                      " now holds every whole record of both; it was kept as ", aside, " and ", from, " stays in its backup ", backup);
        break;
    case SMergedHistory::kUnreadable:
        ReportFailure(Concat("   ** ", placed.reason, " could not be read **"));
        KeepJournal(Concat("the history \"", to, "\" already at the copy's new place could not be read"),
                    Concat("move aside \"", to, "\" (this loses the records only it holds, which cannot be read)"));
        return false;
    case SMergedHistory::kNotWritten:
        ReportFailure(Concat("   ** ", placed.reason, " could not be written **"));
        KeepJournal(Concat("the history \"", to, "\" could not be written"));
        return false;
    }
    m_engine.UpdateReport(text, false);
    return true;
}

bool ArchiveDirectoryMerge::WriteChangedObjects(bool& committed)
{
    for (unsigned int i = 1; i <= m_changed.GetCount(); ++i) {
        CRepositoryObj* object = m_changed.GetRepoObjectPtrAt(i);
        if (object == nullptr)
            continue;
        if (!m_db.WriteRepositoryObj(*object, false, false))
            return false;
        committed = true;
    }
    return true;
}

void ArchiveDirectoryMerge::ReportFailure(CKRString text)
{
    m_engine.UpdateReport(text, false);
}

}  // namespace

bool MergeStrayArchiveDirectory(CSCMAnalyzer& engine, CRepositoryCache& cache, CRepositoryObj& entry,
                                const CKRString& entryPath, CRepositoryObj& opened, unsigned int position)
{
    ArchiveDirectoryMerge merge(engine, cache, entry, entryPath, opened, position);
    return merge.Run();
}

namespace {

// The entry of the global repository list whose repository path is path.
CRepositoryObj* FindGlobalEntry(CRepositoryObj& entry, const CKRString& path)
{
    CKRString own;
    entry.BuildRepositoryPathString(own, false);
    if (own.Compare(path) == 0)
        return &entry;
    for (unsigned int i = 1; i <= entry.m_subRepositories.GetCount(); ++i) {
        CRepositoryObj* sub = entry.m_subRepositories.FetchRepositoryObjAt(i);
        if (CRepositoryObj* found = sub != nullptr ? FindGlobalEntry(*sub, path) : nullptr)
            return found;
    }
    return nullptr;
}

// FinishJournaledArchiveMerge without the note of its outcome; kept is
// set when the merge stands but its journal stays (reported).
bool FinishJournaledMerge(CSCMAnalyzer& engine, CRepositoryCache& cache, bool& kept)
{
    kept = false;
    const CKRString path = SArchiveMergeJournal::PathFor(cache.m_database.GetBaseFilePath());
    SArchiveMergeJournal journal;
    const SArchiveMergeJournal::ReadResult read = journal.Read(path);
    if (read == SArchiveMergeJournal::kNoJournal)
        return true;
    engine.m_nArchiveConflictProblems += 1;
    CRepositoryObj* entry = read == SArchiveMergeJournal::kRead
                                ? FindGlobalEntry(cache.m_globalRepositoryList, journal.entryPath)
                                : nullptr;
    if (entry == nullptr || !repodbpaths::IsPlainPathComponent(journal.strayBaseName) ||
        entry->m_archiveBaseName.Compare(journal.targetBaseName) != 0) {
        engine.m_nUnresolvedProblems += 1;
        const char* why = read == SArchiveMergeJournal::kUnproven
                              ? "it is in the older layout, which holds no sum, so no record it names can be proven"
                          : read == SArchiveMergeJournal::kDamaged
                              ? "it is damaged, or no journal this program wrote"
                              : "no entry of the global repository list stands at the path it names with the "
                                "directory it merged into";
        ReportKeptJournal(engine, path, CKRString(why), JournalWayOut(path, engine.m_strDBDirectory));
        return false;
    }
    const CKRString strayDirectory = Concat(engine.m_strDBDirectory, "/", journal.strayBaseName, "/data");
    const CKRString targetDirectory = FullArchivePath(engine.m_strDBDirectory, *entry);
    // The journal's names lead into the mainline only when no folder on
    // the way is a link: its old files are renamed, its new ones written.
    if (const CKRString linked = LinkedArchiveFolder(strayDirectory, targetDirectory); !linked.IsEmpty()) {
        engine.m_nUnresolvedProblems += 1;
        ReportKeptJournal(engine, path, Concat("\"", linked, "\" is a symbolic link, which is not followed"),
                          JournalWayOut(path, engine.m_strDBDirectory));
        return false;
    }
    const CKRString where = Concat("archive files for repository \n", journal.entryPath, " \nfrom ", strayDirectory,
                                   " \ninto ", targetDirectory);
    engine.HoldRepairReport();
    engine.ReportFinding(Concat("\nFinished the interrupted merge of ", where),
                         Concat("\nThe interrupted merge of ", where, " \nwill be finished."));
    ArchiveDirectoryMerge merge(engine, cache, *entry, journal.entryPath, *entry, 0);
    const bool saved = merge.Resume(journal);
    engine.ReleaseRepairReport(saved, CSCMAnalyzer::NotSavedLine("The interrupted merge of these archive directories"));
    kept = merge.ReportKept() && saved;
    if (!saved)
        engine.m_nUnresolvedProblems += 1;
    return saved;
}

}  // namespace

bool FinishJournaledArchiveMerge(CSCMAnalyzer& engine, CRepositoryCache& cache)
{
    // A journal this pass kept was reported once, by the repair's finish
    // before the analysis: the conflict phase does not try it again.
    if (engine.m_bArchiveMergeJournalPending)
        return false;
    bool kept = false;
    const bool finished = FinishJournaledMerge(engine, cache, kept);
    engine.m_bArchiveMergeJournalPending = !finished || kept;
    return finished;
}

namespace {

// Reads repository's own file and then, depth first, each of its
// sub-repositories' as stored: a repository whose file cannot be read
// keeps only its parent's entry and is marked unreadable, and nothing
// below it is read, while the rest of the tree is.
void ReadTreeAsStored(CRepositoryDatabase& database, CRepositoryObj& repository, CKRReqBuffer& buffer,
                      unsigned int depth)
{
    if (depth > CRepositoryObj::kMaxTreeDepth ||
        !database.ReadRepositoryObj(repository, false, nullptr, 0, true, nullptr, &buffer)) {
        repository.m_subRepositories.EmptyListAndDeleteContents();
        repository.m_files.EmptyListAndDeleteContents();
        repository.m_nLoadStatus = CRepositoryObj::kUnreadable;
        return;
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
        CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        if (sub->m_nBranchID != repository.m_nBranchID)
            sub->m_nLoadStatus = CRepositoryObj::kUnreadable;
        else
            ReadTreeAsStored(database, *sub, buffer, depth + 1);
    }
}

// Reads every branch's tree and the global list into cache as they are
// stored (branch list already read), as a load of the cache does, with no
// line of the report and nothing written: the analysis reads and reports
// them afterwards. A repository whose file cannot be read is marked
// unreadable (the merge finishes when it touches none such); the global
// list, when its own files cannot be read, is built from the base branch
// as a load builds it. False when the branch list holds no base branch.
bool ReadTreesAsStored(CRepositoryCache& cache)
{
    const KRLogSink reportSink = SetLogSink([](const KRLogRecord&) {});
    CKRReqBuffer buffer;
    CRepositoryDatabase& database = cache.m_database;
    CSCMBranchList& branches = cache.m_branchList;
    auto* base = static_cast<CSCMBranch*>(branches.FindItemByRecordID(0));
    if (base != nullptr) {
        cache.m_bCaseSensitiveNames = (base->m_nFlags & kSCMBranchFlagCaseSensitiveNames) != 0;
        for (CRepositoryObj* root : {&cache.m_baseBranchRoot, &cache.m_globalRepositoryList}) {
            root->m_name = base->m_strName;
            root->m_archiveBaseName = base->m_strRootArchiveBaseName;
            cache.ApplyCaseSensitivity(*root);
        }
        cache.m_baseBranchRoot.m_nBranchID = 0;
        cache.m_globalRepositoryList.m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
        CRepositoryObj& baseRoot = cache.m_baseBranchRoot;
        if (!database.ReadRepositoryObj(cache.m_globalRepositoryList, true, nullptr, 0, true, nullptr, &buffer) &&
            database.ReadRepositoryObj(baseRoot, true, &cache.m_globalRepositoryList, 0, true, nullptr, &buffer)) {
            // The global list was built from the whole base tree.
        } else {
            baseRoot.m_subRepositories.EmptyListAndDeleteContents();
            baseRoot.m_files.EmptyListAndDeleteContents();
            ReadTreeAsStored(database, baseRoot, buffer, 0);
        }
    }
    for (unsigned int i = 1; base != nullptr && i <= branches.GetCount(); ++i) {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
        if (branch == nullptr || branch->m_nDBRecordID == 0 || branch->m_bMarkedForDeletion != 0 ||
            (branch->m_nFlags & (kSCMBranchFlagDestroyed | kSCMBranchFlagInactive | kSCMBranchFlagCachedOnDemand)) != 0)
            continue;
        std::unique_ptr<CRepositoryObj> root(cache.NewBranchRoot(*branch));
        ReadTreeAsStored(database, *root, buffer, 0);
        if (cache.m_branchRoots.AddRepositoryObjToList(root.get()))
            root.release();
    }
    SetLogSink(reportSink);
    return base != nullptr;
}

// Empties the trees ReadTreesAsStored read; the branch list stays.
void ForgetTrees(CRepositoryCache& cache)
{
    cache.m_branchRoots.EmptyListAndDeleteContents();
    for (CRepositoryObj* root : {&cache.m_baseBranchRoot, &cache.m_globalRepositoryList}) {
        root->m_subRepositories.EmptyListAndDeleteContents();
        root->m_files.EmptyListAndDeleteContents();
        root->m_nBranchID = 0xFFFFFFFF;
    }
}

}  // namespace

bool FinishJournaledArchiveMergeBeforeAnalysis(CSCMAnalyzer& engine, CRepositoryCache& cache)
{
    bool finished = false;
    if (ReadTreesAsStored(cache)) {
        finished = FinishJournaledArchiveMerge(engine, cache);
    } else {
        engine.m_nArchiveConflictProblems += 1;
        engine.m_nUnresolvedProblems += 1;
        const CKRString path = SArchiveMergeJournal::PathFor(cache.m_database.GetBaseFilePath());
        ReportKeptJournal(engine, path, CKRString("the branch list holds no base branch"),
                          JournalWayOut(path, engine.m_strDBDirectory));
    }
    ForgetTrees(cache);
    return finished;
}

// The purges of one archive directory in a compact run of CSCMAnalyzer:
// its thumbnail caches, the versions and whole archived files that no
// branch object file of the directory references, the directory itself
// when nothing is left in it, and the values of removed custom fields in
// its branch object files.
//
// Choices made here:
// - Nothing of an archive directory's archived files is purged unless
//   every one of its branch object files can be read: a file that cannot
//   be read would hide the versions it references. Each such file is
//   reported ("\n  " + name + " - Error parsing file!") and the result is
//   -1. Nor is anything purged while a branch object file is missing and
//   only its savepoint (".rp~") is there: the savepoint is an older state
//   and may not name the versions saved since. The directory gets one line
//   and the run fails (unresolved); a savepoint that cannot be read is
//   reported as above. What a branch object file that a repair set aside
//   (".rpo.bad") names is kept like what the others name; while one that
//   cannot be read is there, nothing of the directory is purged (one line,
//   unresolved).
// - A version named only as the alternate version of a version record
//   (the content of a promote or rebase) is kept like one named as an
//   internal version; an archived file that any record flags as a share
//   or as the base of shares keeps every version, whatever the base's
//   ".linked" says: the shares' own records, in other archive
//   directories, name its versions too.
// - Work files that an interrupted rewrite left beside the archived files
//   are removed (one line per directory says how many), and records that a
//   data file holds but its ".info" no longer lists (a removal ended
//   between its two commits) are hidden; the file's line says how many.
// - " - was purged." is reported only when the archived file was deleted.
// - What a whole-file purge cut between its two files left (an ".info"
//   without its data file or the other way round) is purged on the next
//   run when no branch names it: " - the rest of an interrupted purge was
//   purged."
// - Version purges are staged in a commit session and put in place 64
//   files at a time; their lines are reported once they are in place. A
//   batch that cannot be committed changes nothing and gets one problem
//   line ("  *** Problem: " + archive name + " - the purge of its versions
//   could not be put in place; nothing of it was changed ..."); a removal
//   that cannot be staged (a full disk, a folder that cannot be written)
//   gets one per file. Neither stops the run, and each is counted
//   unresolved: the run fails and the next one purges. A version that is
//   kept because another is stored against it is no failure.
// - A branch object file is rewritten only when a value was removed from
//   it, so a second compact changes nothing; every value of a removed
//   field goes, not only a file's first one.
// - A batch whose commit and rollback both fail (a full disk) keeps its
//   journal and backups for the next run, which finishes it; the run
//   reports "*** Problem: ... the next compact finishes it ***" and fails.
// - A stored file that is a symbolic link (data file, segment, ".info",
//   ".link", ".linked") is reported, counted and left alone; so is a
//   whole archive directory whose folder or "data" folder is one.
// - The thumbnail figures stop at the largest 32-bit value.
#include "SCMAnalyzer.h"

#include "ArchiveStatus.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"
#include "SCMAnalyzerBranchReferences.h"
#include "SCMArchiveObjMgr.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMVersionInfo.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using repodbpaths::JoinPath;

namespace {

using VersionSet = std::unordered_set<std::string>;

// The directory holding `directory` and its last component, byte for byte
// ("." for a bare name).
void SplitDirectory(const CKRString& directory, CKRString& parent, CKRString& name)
{
    const unsigned int slash = directory.ReverseFind('/');
    if (slash == 0xFFFFFFFF) {
        parent = ".";
        name = directory;
        return;
    }
    parent = directory;
    parent.TruncateAfterByte(slash == 0 ? 1 : slash);
    name = reinterpret_cast<const unsigned char*>(directory.GetSafeStringPtr() + slash + 1);
}

std::string Key(const CKRString& text)
{
    return SBranchReferences::Key(text);
}

std::string FoldedKey(const CKRString& text)
{
    return SBranchReferences::FoldedKey(text);
}

void AddSaturated(int32_t& figure, int64_t amount)
{
    const int64_t sum = int64_t{figure} + amount;
    figure = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Reports a branch object file that cannot be read or written:
// "\n  " + name + what.
void ReportObjectFileError(CSCMAnalyzer& engine, const CKRString& name, const char* what)
{
    CKRString text("\n  ");
    text += name;
    text += what;
    engine.UpdateReport(text, false);
}

// Reads every branch object file of the archive directory (the savepoint
// of a missing one) and collects what it names. Each file that cannot be
// read is reported; false when there was one.
bool ReadBranchReferences(CSCMAnalyzer& engine, const CKRString& directory, SBranchReferences& references)
{
    CKRStringList unreadable;
    const bool allRead = references.Read(directory, unreadable);
    for (unsigned int i = 1; i <= unreadable.GetCount(); ++i)
        ReportObjectFileError(engine, *unreadable.GetStringAt(i), " - Error parsing file!");
    return allRead;
}

// The number of archived files the records name (with a version) that the
// directory's listing lacks; shares are listed by their ".link".
unsigned int UnknownArchivedFiles(const SBranchReferences& references, const CKRStringList& files)
{
    std::unordered_set<std::string> listed;
    for (unsigned int i = 1; i <= files.GetCount(); ++i)
        listed.insert(FoldedKey(*files.GetStringAt(i)));
    unsigned int unknown = 0;
    for (const auto& [name, versions] : references.internals)
        if (!versions.empty() && listed.count(name) == 0)
            ++unknown;
    return unknown;
}

// The purges of one archive directory's versions, staged in a commit
// session and put in place a batch of files at a time: each data file and
// ".info" is rewritten once per run, however many versions it loses, and
// the syncs are paid once per batch (ArchiveSessionJournal.h). The report
// lines of a batch wait for its commit, so that " versions purged." is
// only said of what is in place.
class CVersionPurge
{
public:
    CVersionPurge(CSCMAnalyzer& engine, CSCMArchiveObjMgr& manager, const CKRString& dataDirectory,
                  const CKRString& archiveName)
        : m_engine(engine), m_manager(manager), m_dataDirectory(dataDirectory), m_archiveName(archiveName)
    {
    }
    CVersionPurge(const CVersionPurge&) = delete;
    CVersionPurge& operator=(const CVersionPurge&) = delete;

    // Removes (checkOnly: tries the removal of) every version of an
    // archived file that is not kept, from the last to the first; the
    // number removed. failed gets the number whose removal could not be
    // staged (not those another version is stored against).
    unsigned int PurgeVersions(const CKRString& fileName, const VersionSet& kept, const VersionSet& named,
                               bool checkOnly, bool& unresolved, unsigned int& failed)
    {
        unresolved = false;
        failed = 0;
        CKRStringList versions;
        if (m_manager.getAvailableVersions(m_dataDirectory, fileName, versions) == nullptr)
            return 0;
        // A version a record names that the ".info" does not list: a
        // damaged version number or ".info", which would make the version
        // meant look unreferenced. None of the file's versions go.
        VersionSet listed;
        for (unsigned int i = 1; i <= versions.GetCount(); ++i)
            listed.insert(Key(*versions.GetStringAt(i)));
        for (const std::string& version : named) {
            if (listed.count(version) == 0) {
                unresolved = true;
                return 0;
            }
        }
        // From the last to the first: a revision stored against another
        // goes before the one it is stored against.
        CKRStringList unkept;
        for (unsigned int i = versions.GetCount(); i >= 1; --i) {
            if (kept.count(Key(*versions.GetStringAt(i))) == 0)
                unkept.AddStringToList(*versions.GetStringAt(i));
        }
        CKRStringList removed;
        if (!checkOnly && unkept.GetCount() > 0 && !PurgeAtOnce(fileName, unkept, removed)) {
            // Another segment, or a file a removal at once does not suit
            // (a header without its record): one version after another.
            for (unsigned int i = 1; i <= unkept.GetCount(); ++i) {
                const CKRString& version = *unkept.GetStringAt(i);
                if (removed.IsStringInList(version, false))
                    continue;
                const int result = RemoveOne(fileName, version);
                if (result == 0)
                    removed.AddStringToList(version);
                else if (result != kArchiveRevisionIsABase && result != kArchiveRevisionNotFound)
                    ++failed;
            }
        }
        unsigned int purged = removed.GetCount();
        for (unsigned int i = 1; checkOnly && i <= unkept.GetCount(); ++i) {
            if (m_manager.deleteRevision(m_dataDirectory, fileName, *unkept.GetStringAt(i), true, nullptr) == 0)
                ++purged;
        }
        if (purged > 0 && !checkOnly)
            ++m_stagedFiles;
        return purged;
    }

    // Reports line now, or once the batch it belongs to is in place. The
    // report's answer (1: cancel).
    int Report(CKRString& line, bool waitsForCommit)
    {
        if (!waitsForCommit || m_session == nullptr) {
            const int answer = m_engine.UpdateReport(line, false);
            return answer != 0 ? answer : Flush(false);
        }
        m_lines.AddStringToList(line);
        CKRString check;
        const int answer = m_engine.UpdateReport(check, false);
        return answer != 0 ? answer : Flush(false);
    }

    // Puts the batch in place when it is full (always with force) and
    // reports its lines, or one line saying the batch changed nothing (its
    // versions are then simply not purged, like any version whose removal
    // fails). The report's answer.
    int Flush(bool force)
    {
        if (m_session == nullptr || (!force && m_stagedFiles < kFilesPerCommit))
            return 0;
        const int committed = Commit();
        if (committed == kCommitUnfinished) {
            // Nothing of the batch is lost: its journal and backups stay,
            // and the next run finishes it. This run has failed.
            ++m_engine.m_nUnresolvedProblems;
            m_lines.EmptyListAndDeleteContents();
            CKRString text("  *** Problem: ");
            text += m_archiveName;
            text += " - the purge of its versions could neither be put in place nor undone; its journal and "
                    "backups are kept and the next compact finishes it ***";
            m_engine.UpdateReport(text, false);
            return -1;
        }
        int answer = 0;
        for (unsigned int i = 1; i <= m_lines.GetCount() && committed == 0; ++i) {
            CKRString line = *m_lines.GetStringAt(i);
            const int said = m_engine.UpdateReport(line, false);
            if (answer == 0)
                answer = said;
        }
        m_lines.EmptyListAndDeleteContents();
        if (committed != 0) {
            // What it staged went with the failed commit.
            ++m_engine.m_nUnresolvedProblems;
            CKRString text("  *** Problem: ");
            text += m_archiveName;
            text += " - the purge of its versions could not be put in place; nothing of it was changed, and the "
                    "next compact purges them ***";
            return m_engine.UpdateReport(text, false);
        }
        return answer;
    }

    // Commits the staged purges before another writer changes fileName
    // from its live files. The report's answer.
    int CommitBefore(const CKRString& fileName)
    {
        if (m_session == nullptr || m_session->GetIndexOfPendingCommit(PendingKeyPath(), fileName) == 0)
            return 0;
        return Flush(true);
    }

private:
    static constexpr unsigned int kFilesPerCommit = 64;
    static constexpr int kStagedInAnotherSegment = -9510;
    static constexpr int kCommitUnfinished = -9511;

    // Removes every version of unkept that can go in one rewrite of the
    // file's pending copies; removed gets those removed. False when some
    // are left for one removal each (another segment) or the removal at
    // once failed.
    bool PurgeAtOnce(const CKRString& fileName, const CKRStringList& unkept, CKRStringList& removed)
    {
        CKRStringList elsewhere;
        int result = m_manager.deleteRevisions(m_dataDirectory, fileName, unkept, Session(false), removed, elsewhere);
        if (result == kStagedInAnotherSegment && Flush(true) == 0)
            result = m_manager.deleteRevisions(m_dataDirectory, fileName, unkept, Session(false), removed, elsewhere);
        return result == 0 && elsewhere.GetCount() == 0;
    }

    // The removal's result (0 when staged).
    int RemoveOne(const CKRString& fileName, const CKRString& version)
    {
        int result = m_manager.deleteRevision(m_dataDirectory, fileName, version, false, Session(false));
        if (result == kStagedInAnotherSegment && Flush(true) == 0)
            result = m_manager.deleteRevision(m_dataDirectory, fileName, version, false, Session(false));
        return result;
    }

    CSCMArchiveObjMgrCommitSession* Session(bool checkOnly)
    {
        if (checkOnly)
            return nullptr;
        if (m_session == nullptr)
            m_session = std::make_unique<CSCMArchiveObjMgrCommitSession>(CKRString(" compact"));
        return m_session.get();
    }

    // The archive path the manager stages under.
    CKRString PendingKeyPath() const
    {
        const CKRString* path = nullptr;
        const CKRString* name = nullptr;
        int segment = 0;
        if (m_session->GetPendingCommitByIndex(1, path, name, segment) != 0)
            return CKRString();
        return *path;
    }

    int Commit()
    {
        if (m_session == nullptr)
            return 0;
        const int result = m_manager.commitSession(m_session.get());
        m_session.reset();
        m_stagedFiles = 0;
        return result == 0 || result == kCommitUnfinished ? result : -1;
    }

    CSCMAnalyzer& m_engine;
    CSCMArchiveObjMgr& m_manager;
    const CKRString& m_dataDirectory;
    const CKRString& m_archiveName;
    std::unique_ptr<CSCMArchiveObjMgrCommitSession> m_session;  // the batch being staged, or null
    unsigned int m_stagedFiles = 0;                              // files with pending copies in it
    CKRStringList m_lines;                                       // report lines waiting for its commit
};

// Hides (checkOnly: finds) the records the data file holds but the
// ".info" does not list; the number hidden (found). A revision named with
// ".." is left alone, as the data file analysis leaves it. So is one that
// a branch names (all of a shared file's, with keepAll): an interrupted
// removal leaves only records nothing names, so such a record is one the
// ".info" has lost, and hiding it would lose the revision; named gets
// their number.
unsigned int HideOrphanedRecords(CSCMArchiveObjMgr& manager, const CKRString& dataDirectory,
                                 const CKRString& fileName, bool checkOnly, const SBranchReferences& references,
                                 bool keepAll, unsigned int& named)
{
    named = 0;
    CKRStringList listed;
    if (manager.getAvailableVersions(dataDirectory, fileName, listed) == nullptr)
        return 0;
    const CKRStringList* inData = manager.getAvailableVersionsFromDataFile(dataDirectory, fileName);
    if (inData == nullptr)
        return 0;
    const VersionSet inInfo = [&] {
        VersionSet set;
        for (unsigned int i = 1; i <= listed.GetCount(); ++i)
            set.insert(Key(*listed.GetStringAt(i)));
        return set;
    }();
    CKRStringList orphans;
    for (unsigned int i = 1; i <= inData->GetCount(); ++i) {
        const CKRString& version = *inData->GetStringAt(i);
        if (inInfo.count(Key(version)) != 0 || version.InStr(".."))
            continue;
        if (keepAll || references.Names(fileName, version))
            ++named;
        else
            orphans.AddStringToList(version);
    }
    unsigned int hidden = 0;
    for (unsigned int i = 1; i <= orphans.GetCount(); ++i)
        if (manager.removeOrphanedDeltaFileRevision(dataDirectory, fileName, *orphans.GetStringAt(i), !checkOnly) == 0)
            ++hidden;
    return hidden;
}

// Drops from every file of the object the values of the removed fields,
// reporting each file and field found. True when a value was dropped.
bool DropRemovedFieldValues(CSCMAnalyzer& engine, CRepositoryObj& object, const CSCMCustomFieldList& removedFields,
                            bool analyzeOnly, bool reportEach, const CKRString& objectFileName)
{
    bool dropped = false;
    for (unsigned int f = 1; f <= object.m_files.GetCount(); ++f) {
        CRepositoryFile* file = object.m_files.FetchRepositoryFileAt(f);
        CSCMCustomFieldValueList* values = file->GetCustomFieldValuesNonConst();
        if (values == nullptr || values->GetCount() == 0)
            continue;
        bool fileChanged = false;
        for (unsigned int r = removedFields.GetCount(); r >= 1; --r) {
            const unsigned int fieldID = removedFields.FetchCustomFieldAt(r)->m_nDBRecordID;
            if (values->FindCustomFieldValueWithFieldID(fieldID) == nullptr)
                continue;
            CKRString text;
            if (analyzeOnly) {
                text = "  Found removed custom field data related to file ";
            } else {
                while (values->RemoveCustomFieldValueWithFieldID(fieldID)) {
                }
                fileChanged = true;
                text = "  Purged removed custom field data related to file";
            }
            text += file->m_name;
            text += " in ";
            text += objectFileName;
            if (reportEach)
                engine.UpdateReport(text, false);
        }
        if (fileChanged && values->GetCount() == 0)
            file->DeleteCustomFieldValues();
        dropped = dropped || fileChanged;
    }
    return dropped;
}

// The line of an archived file whose files could not be deleted (a folder
// that cannot be written, say), counted unresolved: the run fails, and the
// next one purges what is left of it.
CKRString NotPurgedLine(CSCMAnalyzer& engine, const CKRString& archiveName, const CKRString& fileName)
{
    ++engine.m_nUnresolvedProblems;
    CKRString line;
    line.SafeFormat("  *** Problem: %s/%s - could not be purged, and the next compact purges it ***",
                    archiveName.GetSafeStringPtr(), fileName.GetSafeStringPtr());
    return line;
}

// Purges what a whole-file purge that a crash or a failed deletion cut
// between its files left: an ".info" without its data file, or a data
// file without its ".info", that no branch names (the whole file would
// have been purged). Lines as for a purge. The report's answer, or -1
// when the branch object files could not be read.
int PurgeRestsOfCutPurges(CSCMAnalyzer& engine, CSCMArchiveObjMgr& manager, const CKRString& mainlineDirectory,
                          const CKRString& directoryName, const CKRString& dataDirectory,
                          const CKRString& archiveName, const SBranchReferences& references, bool analyzeOnly)
{
    CKRStringList rests, dataWithoutInfo;
    manager.getListOfIncompleteArchivedFiles(dataDirectory, rests, dataWithoutInfo);
    for (unsigned int i = 1; i <= dataWithoutInfo.GetCount(); ++i)
        rests.AddStringToList(*dataWithoutInfo.GetStringAt(i));
    if (rests.GetCount() == 0)
        return 0;
    CKRStringListList referenced;
    for (unsigned int i = 1; i <= rests.GetCount(); ++i)
        referenced.AddStringListToList(new CKRStringList);
    if (CRepositoryDatabase::GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(
            mainlineDirectory, directoryName, rests, referenced, 0xFFFFFFFF) < 0)
        return -1;
    int answer = 0;
    for (unsigned int i = 1; i <= rests.GetCount() && answer == 0; ++i) {
        const CKRString& name = *rests.GetStringAt(i);
        const CKRStringList* versions = referenced.GetStringListAt(i);
        if ((versions != nullptr && versions->GetCount() > 0) || references.internals.count(FoldedKey(name)) != 0 ||
            references.alternates.count(FoldedKey(name)) != 0 || references.shared.count(FoldedKey(name)) != 0 ||
            manager.isArchiveFileLinked(dataDirectory, name))
            continue;
        CKRString line("  ");
        line += archiveName;
        line += '/';
        line += name;
        if (analyzeOnly)
            line += " - the rest of an interrupted purge can be purged.";
        else if (manager.permanentlyDeleteFile(dataDirectory, name, nullptr) == 0)
            line += " - the rest of an interrupted purge was purged.";
        else
            line = NotPurgedLine(engine, archiveName, name);
        answer = engine.UpdateReport(line, false);
    }
    return answer;
}

}  // namespace

int CSCMAnalyzer::CompactArchiveDirThumbFiles(const CKRString& archiveDirectory, bool analyzeOnly, bool showProgress)
{
    const CKRString thumbDirectory = JoinPath(archiveDirectory, "data/thumb");
    // The caches of a folder that is a link lie outside: none is purged.
    if (ReportSymbolicLinks(archiveDirectory, CKRString()) != 0 || ReportSymbolicLink(thumbDirectory))
        return 0;
    CKRStringList caches;
    GetListOfThumbnailFilesInDir(thumbDirectory, caches);
    const unsigned int count = caches.GetCount();
    if (count == 0)
        return 0;
    if (showProgress)
        UpdateProgress(nullptr, 1, static_cast<long>(count));
    int canceled = 0;
    for (unsigned int k = 1; k <= count && canceled == 0; ++k) {
        const CKRString path = JoinPath(thumbDirectory, *caches.GetStringAt(k));
        CKRString progress("  ");
        progress += path;
        CKRStringList thumbnails;
        const int length =
            CSCMArchiveObjMgr::analyzeThumbnailCacheFile(path, CSCMArchiveObjMgr::eAnalyzeArchiveOnly, thumbnails);
        if (length > 0) {
            UpdateProgress(&progress, showProgress ? static_cast<long>(k + 1) : -1, -1);
            AddSaturated(m_nThumbnailCount, thumbnails.GetCount());
            AddSaturated(m_nThumbnailBytes, length);
        }
        AddSaturated(m_nThumbnailCacheFiles, 1);
        // A cache that stays (a folder that cannot be written) is not
        // purged, whatever the totals line says of the caches found.
        CKRString text;
        if (!analyzeOnly && !kr_remove(path) && errno != ENOENT) {
            ++m_nUnresolvedProblems;
            text.SafeFormat("  *** Problem: %s - could not be purged, and the next compact purges it ***",
                            path.GetSafeStringPtr());
        }
        canceled = UpdateReport(text, false);
    }
    return canceled;
}

int CSCMAnalyzer::CompactArchiveDirDataFiles(const CKRString& archiveDirectory, bool analyzeOnly, bool showProgress)
{
    // A runtime folder that is not followed was reported once for the run.
    if (!m_bArchiveFilesLockable)
        return 0;
    CKRString mainlineDirectory;
    CKRString directoryName;
    SplitDirectory(archiveDirectory, mainlineDirectory, directoryName);
    CKRString archiveName(directoryName);  // as the report names it
    archiveName += "/data";
    CKRString dataDirectory("/");  // as the archive manager takes it
    dataDirectory += archiveName;

    // A purge that a crash ended after its commit point is finished first
    // (it may put files in place); staged copies without a journal were
    // never committed and go.
    const int pending = CheckPendingArchiveCommit(archiveDirectory);
    if (pending != 0)
        return pending;
    CSCMArchiveObjMgr manager(mainlineDirectory, CKRString(), false, false);
    CKRStringList files;
    manager.getListOfArchiveFilenames(dataDirectory, files, CSCMArchiveObjMgr::kListArchivedFilesAndShares);
    const unsigned int count = files.GetCount();
    if (count == 0) {
        if (CRepositoryDatabase::DoesDirectoryContainAnyRepositoryDatabaseFile(archiveDirectory))
            return 0;
        CKRString text("Empty archive directory: ");
        text += directoryName;
        if (analyzeOnly)
            text += " can be removed.";
        else if (CRepositoryDatabase::RemoveArchiveDirIfEmpty(mainlineDirectory, directoryName))
            text += " was removed.";
        else
            return 0;
        return UpdateReport(text, false);
    }

    if (showProgress)
        UpdateProgress(nullptr, 1, static_cast<long>(count));
    SBranchReferences references;
    if (!ReadBranchReferences(*this, archiveDirectory, references))
        return -1;
    // A savepoint is an older state of its branch object file: the versions
    // saved since would look unreferenced and be purged for good. Nothing of
    // the directory is purged until a repair has put the file back.
    if (references.loneSavepoints > 0) {
        ++m_nUnresolvedProblems;
        CKRString text;
        text.SafeFormat("  %s - %u branch object files are missing and only their savepoints are there; a savepoint "
                        "may name fewer versions than its file did, so nothing here was purged.",
                        archiveName.GetSafeStringPtr(), references.loneSavepoints);
        return UpdateReport(text, false);
    }
    // An object file a repair set aside keeps what it names; one that
    // cannot be read may name any version here.
    if (references.unreadableSetAside.GetCount() > 0) {
        ++m_nUnresolvedProblems;
        CKRString text;
        text.SafeFormat("  %s - %u branch object files a repair set aside (\"%s\") cannot be read; what they name "
                        "is not known, so nothing here was purged. ",
                        archiveName.GetSafeStringPtr(), references.unreadableSetAside.GetCount(),
                        CRepositoryDatabase::kSetAsideObjFileEnding);
        text += SBranchReferences::WayOutOfUnreadableSetAside(references.unreadableSetAside);
        return UpdateReport(text, false);
    }
    // A branch whose tree could not be read was reported once for the run.
    if (!m_bBranchTreesWhole)
        return 0;
    CKRStringListList referenced;
    for (unsigned int i = 1; i <= count; ++i)
        referenced.AddStringListToList(new CKRStringList);
    if (CRepositoryDatabase::GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(
            mainlineDirectory, directoryName, files, referenced, 0xFFFFFFFF) < 0)
        return -1;

    // A branch record naming an archived file the directory does not hold
    // shows a damaged name (or a damaged archive): the file it meant would
    // look unreferenced and be purged whole. Nothing of the directory is
    // purged then; the run fails and the next one, after a repair or a
    // restore, can purge.
    const unsigned int unknown = UnknownArchivedFiles(references, files);
    if (unknown > 0) {
        ++m_nUnresolvedProblems;
        CKRString text;
        text.SafeFormat("  %s - branches name %u archived files the directory does not hold; a name may be damaged, "
                        "so nothing here was purged.",
                        archiveName.GetSafeStringPtr(), unknown);
        return UpdateReport(text, false);
    }

    int result = 0;
    CKRStringList workFiles;
    std::vector<std::pair<CKRString, int>> notRemoved;
    const int abandoned = manager.removeAbandonedWorkFiles(dataDirectory, analyzeOnly, workFiles, &notRemoved);
    if (abandoned > 0) {
        CKRString text;
        text.SafeFormat(analyzeOnly ? "  %s - %d work files of interrupted rewrites can be removed."
                                    : "  %s - %d work files of interrupted rewrites removed.",
                        archiveName.GetSafeStringPtr(), abandoned);
        result = UpdateReport(text, false);
    }
    for (const auto& [name, error] : notRemoved) {
        if (result != 0)
            break;
        ++m_nUnresolvedProblems;
        CKRString text;
        text.SafeFormat("  *** Problem: %s/%s - a work file of an interrupted rewrite could not be removed (%s) ***",
                        archiveName.GetSafeStringPtr(), name.GetSafeStringPtr(), strerror(error));
        result = UpdateReport(text, false);
    }
    CVersionPurge purge(*this, manager, dataDirectory, archiveName);
    unsigned int examined = 0;
    for (unsigned int k = 1; k <= count && result == 0; ++k) {
        ++examined;
        const CKRString& fileName = *files.GetStringAt(k);
        CKRString line("  ");
        line += archiveName;
        line += '/';
        line += fileName;
        UpdateProgress(&line, showProgress ? static_cast<long>(k + 1) : -1, -1);
        if (ReportSymbolicLinks(archiveDirectory, fileName) != 0)
            continue;

        VersionSet internals;  // named as internal versions
        const CKRStringList* versions = referenced.GetStringListAt(k);
        for (unsigned int v = 1; versions != nullptr && v <= versions->GetCount(); ++v)
            internals.insert(Key(*versions->GetStringAt(v)));
        // Also by the object files a repair set aside.
        const auto read = references.internals.find(FoldedKey(fileName));
        if (read != references.internals.end())
            internals.insert(read->second.begin(), read->second.end());
        VersionSet kept = internals;
        const auto named = references.alternates.find(FoldedKey(fileName));
        if (named != references.alternates.end())
            kept.insert(named->second.begin(), named->second.end());

        bool report = false;
        bool staged = false;
        if (!kept.empty()) {
            // Shares name versions of their base from other directories.
            const bool keepAll = manager.isArchiveFileLinked(dataDirectory, fileName) ||
                                 manager.isArchiveFileALink(dataDirectory, fileName) ||
                                 references.shared.count(FoldedKey(fileName)) != 0;
            bool unlisted = false;
            unsigned int failed = 0;
            const unsigned int purged =
                keepAll ? 0 : purge.PurgeVersions(fileName, kept, internals, analyzeOnly, unlisted, failed);
            if (failed > 0) {
                ++m_nUnresolvedProblems;
                CKRString problem;
                problem.SafeFormat("  *** Problem: %s/%s - %u versions could not be purged: their removal could not "
                                   "be prepared, and the next compact purges them ***",
                                   archiveName.GetSafeStringPtr(), fileName.GetSafeStringPtr(), failed);
                UpdateReport(problem, false);
            }
            if (unlisted) {
                ++m_nUnresolvedProblems;
                line += " - branches name versions its .info file does not list; a version may be damaged, so none "
                        "of its versions were purged.";
                report = true;
            }
            if (purged > 0) {
                line += " - ";
                line += purged;
                line += analyzeOnly ? " versions can be purged." : " versions purged.";
                report = true;
                staged = !analyzeOnly;
            }
            // Orphan hiding rewrites the live files: staged purges of the
            // file go in place first.
            unsigned int lost = 0;
            unsigned int hidden =
                HideOrphanedRecords(manager, dataDirectory, fileName, true, references, keepAll, lost);
            if (hidden > 0 && !analyzeOnly) {
                result = purge.CommitBefore(fileName);
                hidden = result == 0
                             ? HideOrphanedRecords(manager, dataDirectory, fileName, false, references, keepAll, lost)
                             : 0;
            }
            if (lost > 0) {
                // Left for a repair, which says more; the run has failed.
                ++m_nUnresolvedProblems;
                line += " - ";
                line += lost;
                line += " records the .info file does not list are named by a branch: they are kept, and the .info "
                        "file needs to be restored from a backup.";
                report = true;
            }
            if (hidden > 0) {
                line += " - ";
                line += hidden;
                line += analyzeOnly ? " orphaned records can be hidden." : " orphaned records hidden.";
                report = true;
            }
        } else if (!manager.isArchiveFileLinked(dataDirectory, fileName) &&
                   references.shared.count(FoldedKey(fileName)) == 0) {
            if (analyzeOnly) {
                line += " - can be purged.";
                report = true;
            } else if (manager.permanentlyDeleteFile(dataDirectory, fileName, nullptr) == 0) {
                line += " - was purged.";
                report = true;
            } else {
                line = NotPurgedLine(*this, archiveName, fileName);
                report = true;
            }
        }
        if (!report)
            line.Empty();
        const int answer = purge.Report(line, staged);
        if (result == 0)
            result = answer;
    }
    // What is staged goes in place, also after a cancel.
    const int flushed = purge.Flush(true);
    if (result == 0)
        result = flushed;
    if (result == 0)
        result = PurgeRestsOfCutPurges(*this, manager, mainlineDirectory, directoryName, dataDirectory, archiveName,
                                       references, analyzeOnly);
    if (showProgress) {
        CKRString text;
        text.SafeFormat("%u archived files examined.", examined);
        const int answer = UpdateReport(text, false);
        if (result == 0)
            result = answer;
    }
    return result;
}

int CSCMAnalyzer::CompactFilesWithRemovedCustomFieldData(const CKRString& archiveDirectory, bool analyzeOnly,
                                                         bool reportEach, const CSCMCustomFieldList& removedFields)
{
    CKRStringList objectFiles;
    GetListOfBranchRepoFilesInDir(archiveDirectory, objectFiles);
    CKRReqBuffer buffer;
    int result = 0;
    for (unsigned int i = 1; i <= objectFiles.GetCount() && result == 0; ++i) {
        const CKRString& name = *objectFiles.GetStringAt(i);
        const CKRString path = JoinPath(archiveDirectory, name);
        CRepositoryObj object;
        if (!CRepositoryDatabase::ReadRepositoryObjFile(path, object, false, true, false, &buffer)) {
            result = -1;
            if (reportEach)
                ReportObjectFileError(*this, name, " - Error parsing file!");
            break;
        }
        if (!DropRemovedFieldValues(*this, object, removedFields, analyzeOnly, reportEach, name) || analyzeOnly)
            continue;
        // A file holding more than its records is never rewritten from
        // what was read of it: the rest would be lost.
        if (CRepositoryDatabase::HoldsBytesBeyondItsRecords(path) ||
            !CRepositoryDatabase::WriteRepositoryObjFile(path, object, false)) {
            result = -1;
            if (reportEach)
                ReportObjectFileError(*this, name, " - Error saving file!");
        }
    }
    return result;
}

// CRepositoryDatabase: the repository database of one mainline, the
// ".rpo" files of one mainline directory held under the mainline lock file
// stem + "_base.lck". It recognises a mainline directory and its format
// version, opens and closes it, reads and rewrites the base file (the
// branch list) and the repository object files (one per repository and
// branch), and rolls back or removes an object file. Beside those it keeps
// the last unique archive directory name (stem + "_uniq.rpo"), the event
// files of repositories and files ("_event.rpo" beside each object file),
// the label file (stem + "_lbls.rpo"), the security overrides
// (stem + "_security.rpo"), the event files of branches
// ("Branch_<id>_event.rpo") and the pending and committed changelists
// (stem + "_pendcl.rpo", "_commcl.rpo"), the mainline's own custom-field
// table ("SCMCUSTF.SDB") and state and workflow table ("SCMWKFLW.SDB") with
// their reconciliation against the server's, and creates a new mainline
// directory with its default files. Every rewrite goes through
// CKRFile::ReplaceContentsSafely with the remembered CRC check where the
// file family has one. The repository cache embeds one; the analyzer uses
// one through the cache of a mainline pass and asks the class-level
// queries while it works out what a directory holds.
//
// The members are spread over one source file per file family:
// RepositoryDatabase.cpp (lifecycle), RepositoryBaseFile.cpp,
// RepositoryObjFile.cpp and RepositoryObjOps.cpp (object files),
// RepositoryUniqueName.cpp, RepositoryEventFile.cpp,
// RepositoryBranchEventFile.cpp, RepositoryLabelSecurityFiles.cpp,
// RepositoryChangelistRecord.cpp, RepositoryPendingChangelists.cpp,
// RepositoryCommittedChangelists.cpp, RepositoryCreate.cpp,
// RepositoryTreeLoader.cpp, RepositoryCustomFieldConflicts.cpp,
// RepositoryWorkflowConflicts.cpp and RepositoryMainlineTables.cpp (what
// the two tables share).
//
// Implementer's choices:
// - The directory scan of Initialize takes entries in the order the system
//   returns them; with several base files the first one returned is taken.
//   A failed Initialize leaves the database not initialised.
// - Every file of the family is replaced through
//   CKRFile::ReplaceContentsSafely: object files too go through a synced
//   ".~po" sibling, and the savepoint ".rp~" is a second name of the old
//   file, so a crash never leaves a half-written file in place.
// - A base file whose body is damaged is reported as a problem; the
//   branches read before the damage stay in the list, but WriteBranchList
//   refuses to write them back until the list has been read again from a
//   sound file. A deliberate repair writes through WriteRepositoryBaseFile.
// - ParseBranchIdFromRepoDBFilename gives 0 for a number beyond 32 bits,
//   as for a name without digits.
// - Stored names that become paths (archive base names, the last unique
//   name) must be one plain path component (not empty, not "." or "..",
//   no '/'); anything else is refused before a file is opened, created or
//   removed.
// - An event append first finds the closing 0 by walking the record
//   lengths and cuts off what a crashed append left behind it (reported);
//   the new records and a new closing 0 go behind the old closing 0 and
//   are synced, and only then is that 0 overwritten with the first
//   record's length. Several events of one call appear all at once. A
//   failed append cuts the file back to its previous end. A new event file
//   is created whole, with its first records, by the replace routine.
// - A reader that meets bytes behind the closing 0 reports them
//   ("...event file holds bytes after its last record: "): mode 0 keeps
//   its result (the records are whole), mode 1 fails (the analyzer counts
//   the file as a problem), mode 2 drops them in its rewrite.
// - Event file rewrites (repair, old-format upgrade) are built in memory
//   and replace the file through the replace routine, keeping the old file
//   as the savepoint "_event.rp~". A damaged file is rewritten only by a
//   repair; a repair that finds no readable record leaves an empty file
//   (it reads as empty, as an absent one would) and reports failure.
// - A label replacement appends the new labeled event before it negates
//   the earlier ones, so a crash in between leaves the label applied twice,
//   never lost.
// - A new mainline's base file is written last, so a crash while creating
//   leaves no half-made mainline; leftovers of such a crash are
//   overwritten by the next creation.
// - A unique-name file that cannot be read, is cut short, or holds a name
//   that is not a plain path component leaves the name "aaaaaaaa".
// - A repository's labeled events are identified by the repository's name,
//   the owner name every repository event is written under.
// - With an empty owner filter and repository events only, the owner name
//   is not compared: every record with an empty version is a repository's.
// - The repair read of a repository's event file only rewrites the file;
//   the events listed are those of the first read (no duplicates, no file
//   events in a repository's history).
// - A sound older event file without live records is rewritten as an
//   empty current one instead of being left absent.
// - A failed creation of a mainline removes every file and directory the
//   call made.
// - A damaged security file reinitialised by a repair from what could be
//   read gets branch 0 as using the default security when branch 0 has
//   neither an override list nor a defaults entry.
// - Branch event files are read and repaired as a repository's event file
//   is: the repair read only rewrites the file, the events listed are those
//   of the first read. A branch event file needs an initialised database.
// - The recovering changelist readers put what they recovered into the
//   caller's list: the savepoint's changelists when it is taken, else those
//   the damaged file still gives (every whole record before the damage),
//   which a repair then writes back. A savepoint is read as it stands and
//   never rewritten. For the history, whose savepoint predates every
//   append since the last rewrite, the savepoint is taken only when it
//   holds more changelists than the damaged file still gives.
// - The history keeps its commit order through every rewrite, and a rewrite
//   from a list with fewer changelists than the file holds is refused
//   unless it is the repair of a damaged file.
// - A move appends to the history as described in
//   RepositoryCommittedChangelists.cpp; a move interrupted after its append
//   finds the very same record as the newest one and does not append it
//   again.
// - The newest-first walk checks both lengths of each record; a record
//   whose lengths differ is damage (the reader fails, the recovery takes
//   over).
// - The single lookup decodes only the record whose id matches.
// - The referenced-versions scan lists a share's "link" once per name, as
//   it lists each internal version once.
// - GetArchiveFilenameForRepoFile forgets its kept listing when a directory
//   cannot be listed; a made-safe name that cannot be advanced (one byte)
//   grows by "_a" like the unchanged name. The listing follows the object
//   files this database writes and removes, so a branch that gains an
//   object file of that directory later is searched too.
// - RemoveArchiveDirIfEmpty and the other archive directory operations take
//   only an archive base name that is one plain path component.
#pragma once

#include "SCMDatabaseLockFile.h"

#include "KRFile.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "KRStringList.h"
#include "LArray.h"
#include "SCMEvent.h"

#include <QtCore/qcontainerfwd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CBaseRepositorySecurity;
class CKRStringListList;
class CRepositoryCachePendingSCMEvent;
class CRepositoryObjFileImages;
class CRepositoryCachePendingSCMEventArray;
class CRepositoryFile;
class CRepositoryObj;
class CSCMBranch;
class CSCMBranchList;
class CSCMChangelist;
class CSCMChangelistList;
class CSCMCustomField;
class CSCMCustomFieldList;
class CSCMCustomFieldValueList;
class CSCMEventList;
class CSCMLabelList;
class CSCMState;
class CSCMStateList;
class CSCMWorkflow;
class CSCMWorkflowList;
class CVKDateTime;

class CRepositoryDatabase
{
public:
    // Codes Initialize gives on failure.
    static constexpr unsigned int kInitOldFormat = 1;
    static constexpr unsigned int kInitInvalidHeader = 2;
    static constexpr unsigned int kInitNoOrSeveralBaseFiles = 3;

    static constexpr unsigned char kBaseFileVersion = 12;
    static constexpr unsigned char kObjFileVersion = 8;

    CRepositoryDatabase();
    // Releases the lock.
    virtual ~CRepositoryDatabase();
    CRepositoryDatabase(const CRepositoryDatabase&) = delete;
    CRepositoryDatabase& operator=(const CRepositoryDatabase&) = delete;

    // --- lifecycle ---

    // Finds the one base file (name ending in "_base.rpo") of the directory
    // and checks its header. True when the database can be used; else code
    // (when given) receives 1 old format, 2 invalid header, 3 no base file
    // or several.
    bool Initialize(const CKRString& directory, unsigned int* code);
    // Takes the mainline lock stem + "_base.lck"; busy (when given) is set
    // to false. False when not initialised or the lock is held elsewhere.
    bool OpenDatabaseTables(bool* busy = nullptr);
    // Releases the lock; always true.
    bool CloseDatabaseTables();
    static unsigned char GetCurrentDbVersion() { return kBaseFileVersion; }
    // True when "SCMCUSTF.SDB_converted" (custom fields) or
    // "SCMWKFLW.SDB_converted" (states and workflows) is readable in the
    // mainline directory: a conversion left fields the mainline's own
    // tables conflict with.
    bool HasConflictingCustomField() const;
    bool HasConflictingStateWorkflow() const;

    bool IsInitialized() const { return m_bInitialized; }
    // After a write of repository files that this process could neither
    // finish nor put back (left for the next load): the files hold that
    // write, or will once a load or a repair finishes it, while what this
    // process holds in memory was read before it. Every write of a file
    // such a write covers (object files, histories, the branch list, the
    // changelist lists) is refused, logged and nothing written, until the
    // next load, which finishes the write first and reads the files anew.
    // The other files (labels, security, names, tables) are no part of such
    // a write: what this process holds of them still matches them.
    // Nothing of such a mainline is served either (CRepositoryCacheLock
    // refuses every lock): what the cache holds may be half of that write.
    bool IsWriteLeftForNextLoad() const { return m_bWriteLeftForNextLoad; }
    void SetWriteLeftForNextLoad(bool left) { m_bWriteLeftForNextLoad = left; }
    // False, with the reason logged, while a write is left for the next load.
    bool CheckNoWriteLeft() const;
    const CKRString& GetMainlineDirectory() const { return m_mainlineDirectory; }
    const CKRString& GetBaseFilePath() const { return m_baseFilePath; }
    unsigned char GetBaseFileVersion() const { return m_nBaseFileVersion; }
    // Old formats are read (and rewritten in the current one) and
    // overwritten when set; the analyzer sets it for a repair.
    // While set (not owned), the tree loader keeps in images every object
    // file it reads whole, in the current version and without damage, for
    // ReadRepositoryObjFileOnce; null stops that.
    void KeepObjFileImagesIn(CRepositoryObjFileImages* images) { m_pObjFileImages = images; }
    CRepositoryObjFileImages* GetObjFileImages() const { return m_pObjFileImages; }
    // The tree loader reads each object file named here (by full path)
    // from the file given for it: an analysis of a write that a crash cut
    // short past its point of no return reads the tree as that write's
    // finish leaves it, each staged copy in place of the file it replaces.
    // Empty: every file is read where it is.
    void ReadObjFilesFrom(std::map<std::string, CKRString> standIns) { m_objFileStandIns = std::move(standIns); }
    // The file to read for the object file at path.
    const CKRString& ObjFileToRead(const CKRString& path) const
    {
        const auto found = m_objFileStandIns.find(std::string(path.GetSafeStringPtr(), path.GetLength()));
        return found == m_objFileStandIns.end() ? path : found->second;
    }
    void SetOldFormatAllowed(bool allowed) { m_bAllowOldFormat = allowed; }
    bool IsOldFormatAllowed() const { return m_bAllowOldFormat; }
    // While set, WriteRepositoryObj outside a write scope leaves an object
    // file that already holds what it would write as it is, savepoint
    // included; the analyzer sets it for a repair, which writes whole trees
    // of which only some files changed. (Under a write scope every noted
    // file is written: its rollback puts savepoints back.)
    void SetUnchangedObjFilesKept(bool kept) { m_bKeepUnchangedObjFiles = kept; }
    // While one lives on the calling thread (a repair run), a repository
    // file (object file, history) that this thread already wrote since the
    // outermost one was made is replaced without a new savepoint: the
    // savepoint its first write made, the file as the run found it, stays,
    // and never gives way to a state the run itself wrote.
    class FirstSavepointsKept
    {
    public:
        FirstSavepointsKept();
        ~FirstSavepointsKept();
        FirstSavepointsKept(const FirstSavepointsKept&) = delete;
        FirstSavepointsKept& operator=(const FirstSavepointsKept&) = delete;
        // The repository file at path holds a value that failed its check
        // and stays in it: its savepoint, when there is one, may be the
        // only copy holding that value whole, so the run's writes of the
        // file (as it is now) take no new savepoint and leave that one.
        static void KeepSavepointOf(const CKRString& path);
    };

    // --- class-level queries ---

    // The ending of a branch object file that a repair set aside (its
    // object file's name followed by ".bad"): kept for what it holds.
    static constexpr const char* kSetAsideObjFileEnding = ".rpo.bad";

    // True, with the full path, when an entry's name ends in "_base.rpo".
    static bool DoesDirectoryContainBaseRepoFile(const CKRString& directory, CKRString& path);
    // True when an entry's name ends in ".rpo", or is the savepoint (".rp~")
    // of an object file that is missing: the tree loader recovers such a
    // branch from it; or is an object file a repair set aside
    // (kSetAsideObjFileEnding), kept for what it names.
    static bool DoesDirectoryContainAnyRepositoryDatabaseFile(const CKRString& directory);
    // True when the file starts like a file of the family: a type letter
    // of the family after a version byte that letter's files can have.
    static bool IsRepositoryDatabaseFile(const CKRString& path);
    // True when the directory holds a base file; state 0 current format,
    // 1 older, -1 invalid; name receives the mainline branch's name for
    // states 0 and 1 when the base file holds it. Nothing is rewritten.
    static bool GetRepositoryDBInfoForDirectory(const CKRString& directory, int& state, CKRString& name);

    // --- file frame and names ---

    // "Repository Database file error: " + last error text + "[" + path + "]".
    static void LogFileErrorMsg(int level, const CKRFile& file);
    // First byte of the file; 0 when it cannot be opened or is empty.
    static unsigned char GetDBFileVersion(const CKRString& path);
    // The unsigned decimal number after the last '_' of the name; 0 when
    // there is no '_' or no digit follows it.
    static unsigned int ParseBranchIdFromRepoDBFilename(const CKRString& name);
    // The archive directory of the object: mainline directory joined with
    // its archive base name. False when not initialised.
    bool GetRepositoryObjFilePath(const CRepositoryObj& obj, CKRString& path) const;
    // Archive directory joined with the archive base name, "_" + branch id
    // unless the branch is 0, and the suffix (".rpo", "_event.rpo"). False
    // when the archive base name is not a plain path component.
    bool BuildFullRepoObjDBFileName(const CRepositoryObj& obj, const char* suffix, CKRString& path) const;
    // The same name of obj's file in the mainline directory given.
    static bool BuildFullRepoObjDBFileName(const CKRString& mainlineDirectory, const CRepositoryObj& obj,
                                           const char* suffix, CKRString& path);

    // --- base file (branch list) ---

    // Reads the branch list; an older version is rewritten in the current
    // one unless noRewrite. False when the file cannot be read or its body
    // is damaged (branches before the damage stay in the list).
    static bool ReadRepositoryBaseFile(const CKRString& path, CSCMBranchList& list, unsigned int& crc,
                                       bool allowOldFormat, bool noRewrite);
    // Writes the branch list safely; false, file untouched, when the file
    // changed since crc was taken or holds another version (unless allowed).
    static bool WriteRepositoryBaseFile(const CKRString& path, CSCMBranchList& list, unsigned int& crc,
                                        bool allowOldFormat);
    // The two above on this database's base file and remembered CRC.
    bool ReadBranchList(CSCMBranchList& list, bool noRewrite);
    bool WriteBranchList(CSCMBranchList& list);

    // --- repository object files ---

    // Writes one object file safely; the object's remembered CRC guards
    // against a file changed by another writer and afterwards holds the
    // CRC of the new file. putInNameOrder: the file list, whose order the
    // caller set to by name, is sorted first when it is out of that order
    // (which the write finds as it goes); otherwise it is written as it is.
    // keepWhenSame: a file that already holds what would be written is left
    // as it is, its savepoint too (RepositoryFileFrame::WriteImage).
    static bool WriteRepositoryObjFile(const CKRString& path, CRepositoryObj& obj, bool allowOldFormat,
                                       bool putInNameOrder = false, bool keepWhenSame = false);
    // What StageRepositoryObjFile wrote: the staged file's length, version
    // byte and CRC-32 (the object takes the CRC once the file is in place).
    struct SStagedObjFile
    {
        size_t length = 0;
        unsigned char version = 0;
        unsigned int crc = 0;
    };
    // WriteRepositoryObjFile's checks and image, written whole to the file
    // staged (RepositoryFileFrame::StageImage) instead of over path; its
    // lists in name order.
    static bool StageRepositoryObjFile(const CKRString& path, const CKRString& staged, CRepositoryObj& obj,
                                       bool allowOldFormat, SStagedObjFile& result);
    // Reads one object file into obj (see the body's version gates). keepCrc
    // remembers the file's CRC in obj; keepSubs keeps obj's sub-repository
    // entries when the stored count matches. buffer may be null.
    static bool ReadRepositoryObjFile(const CKRString& path, CRepositoryObj& obj, bool allowOldFormat, bool keepCrc,
                                      bool keepSubs, CKRReqBuffer* buffer);
    // Names unnamed sub-repositories, writes obj's file and, when recursive,
    // those of its subtree. dropRemoved deletes entries whose load status is 8.
    // An object of load status kUnreadable (its file could not be read) is
    // not written, nor anything below it; its parent keeps its entry.
    bool WriteRepositoryObj(CRepositoryObj& obj, bool recursive, bool dropRemoved);
    // WriteRepositoryObj, not recursive, for each CRepositoryObj* of the
    // array; stops at the first failure.
    bool WriteRepositoryObjArray(const LArray& objects);
    // Writes the object file of the file's repository.
    bool WriteRepositoryFile(CRepositoryFile& file);
    // Reads obj back from its object file, or first puts the savepoint in
    // the file's place when fromSavepoint.
    bool RollbackRepositoryObj(CRepositoryObj& obj, bool fromSavepoint);
    // Deletes obj's object file, savepoint and event files, and its archive
    // directory when that is then empty; recursive for the subtree. progress
    // (when given) is called with each sub-repository before it goes.
    bool RemoveRepositoryObj(CRepositoryObj& obj, bool recursive, void (*progress)(void*));

    // --- repository tree loader (RepositoryTreeLoader.cpp) ---

    // Loads obj and, when recursive, its whole subtree of one branch from
    // their object files. obj carries its branch id, name, archive base
    // name and parent link as its parent's entry gave them. global is obj's
    // counterpart in the global repository list (null for none), which is
    // kept in step with the branch (entries added, rebuilt, removed).
    // mode 0 loads; 1 and 2 also check and fix in memory what they find
    // ("will be" / "was" texts) and recover an unreadable repository from
    // its savepoint (load status 2) or from global (4), or mark it for
    // removal (8). keepCrc remembers each file's CRC; progress (when given)
    // is called with each repository after it is read and before its
    // sub-repositories; buffer is scratch space (one is made when null).
    // True when obj and, when recursive, every sub-repository loaded.
    // Memory only, except the mode-2 fix of a repository listed only under
    // renamed entries, which rewrites that entry's object file.
    bool ReadRepositoryObj(CRepositoryObj& obj, bool recursive, CRepositoryObj* global, int mode, bool keepCrc,
                           void (*progress)(void*), CKRReqBuffer* buffer);

    // ReadRepositoryObjFile, but an older version is never written back
    // when upgradeOldFormat is false (for reading a savepoint). The file is
    // read only as far as its records go; bytesAfterRecords (when given,
    // and keepSubs is false) receives the count of bytes that follow them.
    // With images, a file read whole in the current version is kept there.
    static bool ReadObjFile(const CKRString& path, CRepositoryObj& obj, bool allowOldFormat, bool keepCrc,
                            bool keepSubs, CKRReqBuffer* buffer, bool upgradeOldFormat,
                            uint64_t* bytesAfterRecords = nullptr, CRepositoryObjFileImages* images = nullptr);
    // True when the object file at path holds bytes after its records that
    // are not all zeros: they may be records a damaged count no longer
    // reaches, and a rewrite from what was read would drop them. Also true
    // when the file cannot be read again.
    static bool HoldsBytesBeyondItsRecords(const CKRString& path);
    // Keeps the file's bytes, read whole into buffer, in images.
    static void KeepObjFileImage(const CKRString& path, const CKRReqBuffer& buffer, CRepositoryObjFileImages& images);
    // ReadRepositoryObjFile (no older version, no sub-repositories) from the
    // image images keeps of path while the file is unchanged, else from the
    // file; images may be null.
    static bool ReadRepositoryObjFileOnce(const CKRString& path, CRepositoryObj& obj, bool keepCrc,
                                          const CRepositoryObjFileImages* images);

    // --- unique archive directory names ---

    // Sets the last unique name to "aaaaaaaa", then reads "_uniq.rpo" into
    // it; true when read.
    bool ReadLastUniqueName();
    // Writes the last unique name to "_uniq.rpo"; true when written.
    bool WriteLastUniqueName();
    // A new archive directory (with its "data") created in the mainline
    // directory, or in dir; its name in out. False when none was created.
    bool GetUniqueRepositoryObjDirectoryName(CKRString& out);
    bool GetUniqueRepositoryObjDirectoryName(const CKRString& dir, CKRString& out);
    const CKRString& GetLastUniqueName() const { return m_lastUniqueName; }
    // Makes the last unique name at least name, when name is one this
    // database hands out (its letters in the order names are handed out),
    // so that no later name is one a stored entry already names.
    void KeepUniqueNamePast(const CKRString& name);

    // Advances a name in place ("aaaaaaaz" -> "aaaaaaba"; the first two
    // bytes never change, the name grows instead); false when unchanged.
    static bool IncrementUniqueName(CKRString& name);
    static bool ReadLastUniqueNameFile(const CKRString& path, CKRString& name);
    static bool WriteLastUniqueNameFile(const CKRString& path, const CKRString& name);

    // --- event files ---

    // The event file of a repository object: its archive directory, then
    // archive base name [+ "_" + branch id] + "_event.rpo". False when the
    // archive base name is not a plain path component.
    bool BuildFullRepoObjEventDBFileName(const CRepositoryObj& obj, CKRString& path) const;
    // Reads path's records into list (see the algorithm in the .cpp): owner
    // filters by owner name (empty: all), repoOnly keeps only records with
    // an empty version, names (optional) receives each kept record's
    // owner, typeFilter (0: all) keeps one type. Mode 2 or an older file
    // with allowOld rewrites the file from the readable records.
    static bool ReadSCMEventListForFileFromFile(const CKRString& path, const CKRString& owner, bool repoOnly,
                                                CSCMEventList& list, bool allowOld, int mode,
                                                CKRStringList* names, SCMEventType typeFilter);
    bool ReadSCMEventListForFile(const CRepositoryFile& file, CSCMEventList& list);
    bool ReadSCMEventListForRepo(const CRepositoryObj& obj, CSCMEventList& list, int mode);
    // ReadSCMEventListForRepo with every event of the repository's history,
    // its files' too, each with its owner name in owners (the analyzer's
    // check that the events name what the object file holds).
    bool ReadWholeHistoryOfRepo(const CRepositoryObj& obj, CSCMEventList& list, CKRStringList& owners, int mode);
    // Replaces the event file at path by the events under their owner names
    // (pairwise) through the replace routine, the old file kept as the
    // savepoint "_event.rp~" (RepositoryEventFile.cpp).
    static bool RewriteSCMEventFile(const CKRString& path, const CKRStringList& owners, const CSCMEventList& events);
    // The bytes of a whole current event file holding the events under
    // their owner names (pairwise), for a caller that puts them in place
    // itself; false when a pair is missing.
    static bool SCMEventFileImage(const CKRStringList& owners, const CSCMEventList& events,
                                  std::vector<unsigned char>& image);
    bool ReadAllStateChangeEventsForAllFilesInRepo(const CRepositoryObj& obj, CSCMEventList& list,
                                                   CKRStringList& names);
    bool ReadAllDeletedEventsForAllFilesInRepo(const CRepositoryObj& obj, CSCMEventList& list,
                                               CKRStringList& names);
    bool ReadAllDeletedEventsForRepo(const CRepositoryObj& obj, CSCMEventList& list);

    // Appends one event of a file (false without a parent repository) or
    // of a repository (owner name: the repository's name).
    bool WriteSCMEventInfo(const CRepositoryFile& file, const CSCMEvent& event);
    bool WriteSCMEventInfo(const CRepositoryObj& obj, const CSCMEvent& event);
    static bool WriteSCMEventInfoToFile(const CKRString& path, const CKRString& owner, const CSCMEvent& event,
                                        bool allowOld);
    // Where an append began, so that it can be taken back: the file was
    // made by it, or its chain ended with the closing 0 at closingAt; the
    // length of its first record, which takes that 0's place; the length
    // of its records and where the last one starts among them.
    struct SEventAppendMark
    {
        bool created = false;
        unsigned int closingAt = 0;
        uint32_t firstLength = 0;
        unsigned int recordsLength = 0;
        unsigned int lastRecordAt = 0;
    };
    // Owner names and events pairwise, through one open file; mark, when
    // given, receives where the append began.
    static bool WriteSCMEventInfosToFile(const CKRString& path, const CKRStringList& owners,
                                         const CSCMEventList& events, bool allowOld,
                                         SEventAppendMark* mark = nullptr);
    // Takes back an append made by WriteSCMEventInfosToFile: the old
    // closing 0 first (the appended records are then bytes behind the
    // chain, as after a cut append), then the file is cut back to it; a
    // file the append made is removed. False when that fails.
    static bool TakeBackSCMEventAppend(const CKRString& path, const SEventAppendMark& mark);
    // Takes back an append that RevealStagedSCMEvents made, back to where
    // the stage had it: the old closing 0 over the first record's length
    // (the records stand behind the chain again, synced), or the history
    // the stage made renamed back to staged. A reveal can then make it
    // again; DropStagedSCMEvents cuts it off. False when that fails.
    static bool HideRevealedSCMEvents(const CKRString& path, const CKRString& staged, const SEventAppendMark& mark);
    // An append in two steps, for one that has to reach its point of no
    // return together with the object files whose changes its events
    // describe (RepositoryFilesCommit.h). StageSCMEventInfosInFile writes
    // the records as an event file of their own to staged and, when path
    // exists, behind its closing 0, all synced: every reader still sees the
    // history as it was. RevealStagedSCMEvents makes them part of it: the
    // first record's length over the old closing 0 (synced), or staged
    // renamed to path when the stage made the history. Taken back as any
    // append (TakeBackSCMEventAppend). False (logged) on failure, with
    // nothing left behind the chain by a failed stage.
    static bool StageSCMEventInfosInFile(const CKRString& path, const CKRString& staged,
                                         const CKRStringList& owners, const CSCMEventList& events, bool allowOld,
                                         SEventAppendMark& mark);
    static bool RevealStagedSCMEvents(const CKRString& path, const CKRString& staged, const SEventAppendMark& mark);
    // Where the records of the file staged stand in the history at path
    // after a crash: staged and not yet part of it (mark then tells how to
    // reveal them), revealed already, or not to be told (a staged file or
    // history that is not whole, or other bytes behind the chain).
    enum class EStagedEvents
    {
        eStaged,
        eRevealed,
        eUnknown,
    };
    static EStagedEvents FindStagedSCMEvents(const CKRString& path, const CKRString& staged, SEventAppendMark& mark);
    // Whether the history at path (a regular file, not followed through a
    // link) shows an append that was staged as an event file of length
    // bytes with the zlib CRC-32 crc made part of it: its two head bytes
    // followed by its last length - 2 bytes are those bytes, as they are
    // once the records are revealed (or once a history the append made was
    // put in place whole).
    static bool ShowsRevealedAppend(const CKRString& path, uint32_t length, uint32_t crc);
    // After a crash before the point of no return: cuts off what of the
    // records of the file staged stands behind the closing 0 of the
    // history at path (other bytes are left for the readers to report).
    // False when the history could not be cut back.
    static bool DropStagedSCMEvents(const CKRString& path, const CKRString& staged);
    // Appends one record to file (created with its header when it does not
    // exist); buffer is scratch space.
    static bool AppendSCMEventInfoToFile(CKRFile& file, const CKRString& owner, const CSCMEvent& event,
                                         CKRReqBuffer& buffer);
    // Negates the type of the repository's earlier labeled records of the
    // same label, then appends event.
    bool ReplaceSCMEventLabeledInfo(const CRepositoryObj& obj, const CSCMEventLabeled& event);
    // Negates in place the type of every record owned by name.
    bool RemoveSCMEventsForDestroyedRepoOrFile(const CRepositoryObj& obj, const CKRString& name);
    // Writes the pending events of a cache commit session in order
    // (RepositoryPendingEventArray.cpp): consecutive entries for one event
    // file go out in one append; destroyed-item markers negate their item's
    // records. Stops at the first failure; true for an empty array.
    bool WriteSCMEventInfoArray(const CRepositoryCachePendingSCMEventArray& pending);

    // --- archive directory housekeeping (RepositoryArchiveDirs.cpp) ---

    // The names of the branch object files of an archive directory: plain
    // files ending in ".rpo", event files left out (the global repository
    // list's file is one of them). False when it cannot be listed.
    static bool GetListOfBranchRepoDBFilesInArchiveDir(const CKRString& directory, CKRStringList& list);
    // The same, and for each branch whose object file is missing but whose
    // savepoint (".rp~") is there, the savepoint's name: what the branches
    // of the directory reference after the tree loader recovered them.
    static bool GetListOfBranchRepoDBFilesAndLoneSavepoints(const CKRString& directory, CKRStringList& list);
    // How many branch object files the archive directory base holds.
    bool DetermineNumberOfBranchesReferencingArchiveBaseName(const CKRString& base, unsigned int& count);
    // The scan behind the next three: the branch object files of base in
    // directory (mainline directory), and the savepoints of those that are
    // missing, the one of branch ignoreID left out,
    // searched for files of the archive names. Without results: 1 at the
    // first one found. With results (one list per name): "link" for a
    // share, else each internal version its version records name, each
    // once; the result is the count of the first list. 0 when none is
    // found, -1 when the archive directory cannot be listed.
    static int BuildListOfReferencedInternalVersions(const CKRString& directory, const CKRString& base,
                                                     const CKRStringList& names, CKRStringListList* results,
                                                     unsigned int ignoreID);
    // True when another branch's object file holds a file of that archive
    // name (also when the directory cannot be listed).
    static bool IsArchiveFilenameReferencedInArchiveDirFiles(const CKRString& directory, const CKRString& base,
                                                             const CKRString& name, unsigned int ignoreID);
    // The internal versions the branches reference of one archive name
    // (appended to versions), or of several (one list each in results).
    static int GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(const CKRString& directory,
                                                                               const CKRString& base,
                                                                               const CKRString& name,
                                                                               CKRStringList& versions,
                                                                               unsigned int ignoreID);
    static int GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(const CKRString& directory,
                                                                               const CKRString& base,
                                                                               const CKRStringList& names,
                                                                               CKRStringListList& results,
                                                                               unsigned int ignoreID);
    // The archive file name for fileName in archive directory base: 1 and
    // the archive name another branch (not ignoreID) keeps for that file
    // name; else the name made safe, then made unique in the data directory
    // ("_a", "_b", ...): 0 when it is free, or the archive store's error.
    int GetArchiveFilenameForRepoFile(const CKRString& base, const CKRString& fileName, bool caseSensitive,
                                      unsigned int ignoreID, CKRString& out);
    // After obj's object file was written (exists) or removed: the kept
    // listing of GetArchiveFilenameForRepoFile names it, or no longer does.
    void KeepArchiveDirListingInStep(const CRepositoryObj& obj, bool exists);
    // Deletes the archive directory base of the mainline directory with
    // its archive files once no ".rpo" file is left in it. True when the
    // directory is gone.
    static bool RemoveArchiveDirIfEmpty(const CKRString& directory, const CKRString& base);

    // --- label and security files ---

    bool ReadLabelList(CSCMLabelList& list, int mode);
    bool WriteLabelList(CSCMLabelList& list);
    static bool ReadRepositoryLabelFile(const CKRString& path, CSCMLabelList& list, unsigned int& crc,
                                        bool allowOld);
    static bool WriteRepositoryLabelFile(const CKRString& path, CSCMLabelList& list, unsigned int& crc,
                                         bool allowOld);
    bool ReadSecurityOverrides(CBaseRepositorySecurity& security, int mode);
    bool WriteSecurityOverrides(CBaseRepositorySecurity& security);
    static bool ReadRepositorySecurityFile(const CKRString& path, CBaseRepositorySecurity& security,
                                           unsigned int& crc, bool allowOld);
    static bool WriteRepositorySecurityFile(const CKRString& path, CBaseRepositorySecurity& security,
                                            unsigned int& crc, bool allowOld);

    // --- custom-field value table form ---

    // Appends the list in its repository form (RepositoryCustomFieldTable.cpp):
    // u32 count (0 for a null list), then per value its type (i32), its
    // custom-field id (u32) and the value by type (text for 1, 4, 5; i32
    // for 2 and 7; double for 3; date-time for 6). A value without value
    // (other than a check box) or of a type outside 1..7 logs "Custom field
    // value list includes invalid data." and throws the int 0; what was
    // appended before stays.
    static void WriteCustomFieldValuesToTableFileBuffer(const CSCMCustomFieldValueList* values,
                                                        CKRReqBuffer& buffer);
    // Reads a list in that form at the buffer's position: a new list the
    // caller owns, or null for a count of 0. A type outside 1..7 logs
    // "Stored custom field type in repository is invalid." and throws the
    // int 0; a count that cannot fit in the bytes left, or a value running
    // past the end of a strict buffer, throws the int 0. The version and
    // letter of the file are accepted and not consulted.
    static CSCMCustomFieldValueList* ReadCustomFieldValuesFromTableFileBuffer(CKRReqBuffer& buffer, char version,
                                                                            char letter);

    // --- the mainline's custom-field table (RepositoryCustomFieldConflicts.cpp) ---
    //
    // The mainline keeps its own copy of the server's custom-field
    // definitions in "SCMCUSTF.SDB" (the server's file format), because its
    // object and event files name fields by id. A reconciliation with the
    // server's definitions in progress is held in "SCMCUSTF.SDB_converted":
    // one definition per field resolved so far, carrying the id the
    // mainline's field of that name takes (0xFFFFFFFF: its values go).

    // Map from a mainline's current id to the id it takes; 0xFFFFFFFF, or
    // no entry, means the values go (custom fields) or the id is cleared
    // (states).
    using IdMap = QHash<unsigned int, unsigned int>;

    // Read the table or the conversion file into list. Not initialised:
    // logged, true, list untouched. A missing table is created with the
    // default fields; a missing conversion file is not created: false.
    bool ReadCustomFieldList(CSCMCustomFieldList& list);
    bool ReadConvertedCustomFieldList(CSCMCustomFieldList& list);
    // Save the table or the conversion file; false when not initialised.
    bool WriteCustomFieldList(const CSCMCustomFieldList& list);
    bool WriteConvertedCustomFieldList(const CSCMCustomFieldList& list);
    // Replaces the file at path by the list through the replace routine,
    // temporary path + "~~~", the old file kept as path + "~". No CRC check.
    static bool WriteCustomFieldListFile(const CKRString& path, const CSCMCustomFieldList& list);
    // Modification time of the table; false when not initialised or absent.
    bool GetCustomFieldTableFileTimestamp(CVKDateTime& timestamp) const;
    // Matches the table against the server's fields by name (ignoring
    // case), type and code. conflicts receives null or a new list (the
    // caller owns it) of the table's fields without a match; with any, the
    // matched server fields become the conversion file; with none but ids
    // that differ, the new ids are written through every branch. The table
    // itself is left for the caller to save.
    bool CheckConflictingCustomFields(const CSCMCustomFieldList& server, CSCMCustomFieldList*& conflicts);
    // The table's fields not yet resolved (a new list, or null when none or
    // no reconciliation is in progress).
    bool GetConflictingCustomFields(CSCMCustomFieldList*& conflicts);
    // Resolve one open conflict: the field's values go, or it takes newID.
    // Refused (false, nothing written) without a reconciliation in progress
    // and for an id that is no open conflict. When every table field is
    // resolved the ids are replaced, the conversion file deleted and
    // finished set.
    bool DeleteConflictingCustomField(unsigned int fieldID, bool& finished);
    bool AddConflictingCustomField(unsigned int fieldID, bool& finished, unsigned int newID);
    // Gives every stored value of every branch (object files and custom-
    // field-changed events) the id of the new list's field of its old
    // field's name; values of fields the new list lacks are removed from
    // files and get 0xFFFFFFFF in events. Every branch tree and event file
    // is read before anything is written: when one cannot be read, no file
    // changes.
    bool ReplaceCustomFieldIDs(const CSCMCustomFieldList& oldList, const CSCMCustomFieldList& newList);
    // The same for one repository and its subtree, already read.
    bool ReplaceCustomFieldIDsInRepository(const IdMap& ids, CRepositoryObj& repository);
    // A copy (the caller owns it) of the table's field with that id; null
    // when none or the table cannot be read.
    CSCMCustomField* GetCustomField(unsigned int fieldID);

    // --- the mainline's state and workflow table (RepositoryWorkflowConflicts.cpp) ---
    //
    // As the custom-field table, for the states and workflows in
    // "SCMWKFLW.SDB" and the conversion file "SCMWKFLW.SDB_converted".

    bool ReadStateAndWorkflowLists(CSCMStateList& states, CSCMWorkflowList& workflows);
    bool ReadConvertedStateAndWorkflowLists(CSCMStateList& states, CSCMWorkflowList& workflows);
    bool WriteStateAndWorkflowLists(const CSCMStateList& states, const CSCMWorkflowList& workflows);
    bool WriteConvertedStateAndWorkflowLists(const CSCMStateList& states, const CSCMWorkflowList& workflows);
    static bool WriteWorkflowListFile(const CKRString& path, const CSCMStateList& states,
                                      const CSCMWorkflowList& workflows);
    bool GetWorkflowTableFileTimestamp(CVKDateTime& timestamp) const;
    // Matches states and workflows by name (ignoring case); as the custom-
    // field check otherwise. The converted workflows take the server's
    // default-workflow id.
    bool CheckConflictingStatesAndWorkflows(const CSCMStateList& serverStates, const CSCMWorkflowList& serverWorkflows,
                                            CSCMStateList*& conflictingStates,
                                            CSCMWorkflowList*& conflictingWorkflows);
    // The custom-field check, then (when it succeeds) the state and
    // workflow check, whose result is returned.
    bool CheckConflictingItems(const CSCMCustomFieldList& serverFields, CSCMCustomFieldList*& conflictingFields,
                               const CSCMStateList& serverStates, CSCMStateList*& conflictingStates,
                               const CSCMWorkflowList& serverWorkflows, CSCMWorkflowList*& conflictingWorkflows);
    bool GetConflictingStatesAndWorkflows(CSCMStateList*& states, CSCMWorkflowList*& workflows);
    // Resolve one open conflict, with the guards of the custom fields. The
    // reconciliation completes when every state and every workflow of the
    // table has a converted one of its name.
    bool DeleteConflictingState(unsigned int stateID, bool& finished);
    bool AddConflictingState(unsigned int stateID, bool& finished, unsigned int newID);
    bool DeleteConflictingWorkflow(unsigned int workflowID, bool& finished);
    // Takes the server's workflow, which must carry exactly the name of the
    // table's workflow workflowID; it is consumed on success and stays the
    // caller's on failure.
    bool AddConflictingWorkflow(unsigned int workflowID, CSCMWorkflow* serverWorkflow, bool& finished);
    // Rebuilds the table's workflow on the server's states: false with
    // missing (a new list) when it uses states the server lacks; otherwise
    // true with rebuilt (a new workflow, the caller's) unless the table or
    // the workflow cannot be found (true, both null).
    bool UpdateConflictingWorkflowStates(unsigned int workflowID, const CSCMStateList& serverStates,
                                         CSCMStateList*& missing, CSCMWorkflow*& rebuilt);
    // Copies (a new list, or null when none) of the states the workflow's
    // transitions use that are not marked for deletion and that the server
    // has no state of the name of.
    static CSCMStateList* GetWorkflowMissingStates(const CSCMWorkflow* workflow, const CSCMStateList& states,
                                                   const CSCMStateList& serverStates);
    // Rewrites file and version states, repository workflow ids and the
    // states of state-changed events of every branch by the maps of the
    // names of the old and the new lists (see the .cpp for the rules).
    bool ReplaceStateAndWorkflowIDs(bool replaceStates, const CSCMStateList& oldStates,
                                    const CSCMStateList& newStates, bool replaceWorkflows,
                                    const CSCMWorkflowList& oldWorkflows, const CSCMWorkflowList& newWorkflows);
    bool ReplaceStateAndWorkflowIDsInRepository(bool replaceStates, const IdMap& states, bool replaceWorkflows,
                                                const IdMap& workflows, CRepositoryObj& repository);
    // A copy (the caller owns it) of the table's state with that id, or null.
    CSCMState* GetState(unsigned int stateID);

    // --- branch event files ---

    // The event file of a branch: the mainline directory, "Branch_", the id
    // in decimal and "_event.rpo". False, path emptied, for the id
    // 0xFFFFFFFF and when the database is not initialised.
    bool BuildFullPathToBranchEventFile(unsigned int branchID, CKRString& path) const;
    // Appends event to the event file of the branch (item name empty),
    // creating the file when it does not exist.
    bool WriteSCMEventInfo(const CSCMBranch& branch, const CSCMEvent& event);
    // Adds the branch's events (those without a repository version) to
    // list; mode 0 plain, 1 report, 2 repair (see the .cpp). A missing file
    // is an empty history.
    bool ReadSCMEventListForBranch(unsigned int branchID, CSCMEventList& list, int mode);
    // Deletes the branch's event file; true when it is gone or never was.
    bool RemoveSCMBranchEventsFile(unsigned int branchID);

    // --- changelist records (RepositoryChangelistRecord.cpp) ---

    // A new changelist (the caller owns it) read from the record at the
    // buffer's position, which ends behind it. version and letter are those
    // of the file ('P' pending, 'C' committed): version 3 adds the tails of
    // attach actions and check-in events and the changelist's own attach
    // list, version 4 the tail of add events. Events of a type the record
    // does not hold are stored as their type alone and dropped. A record
    // that ends early (strict buffer) or a stored count that cannot fit in
    // the bytes left throws the int 0; an object that cannot be had logs
    // "Memory allocation error." and throws the int 0.
    static CSCMChangelist* ReadOneChangelistFromBuffer(CKRReqBuffer& buffer, char version, char letter);
    // Appends the record of changelist in the current layout (version 4).
    static void WriteOneChangelistToBuffer(const CSCMChangelist* changelist, CKRReqBuffer& buffer);

    // --- pending changelists (RepositoryPendingChangelists.cpp) ---

    // The pending changelists of the mainline (stem + "_pendcl.rpo") into
    // list. Modes 1 and 2 recover a damaged file from its savepoint
    // "_pendcl.rp~", else from what the damaged file still gives; mode 2
    // rewrites the file from the recovered list.
    bool ReadPendingChangelists(CSCMChangelistList& list, int mode);
    // Reads one pending file: version 4 (1 to 3 only when convert, and then
    // rewritten at once as version 4), letter 'P', the whole request buffer,
    // the next free record id, the count and the records. A missing file
    // gives true with the list untouched; otherwise the list is emptied
    // after the header checks and keeps what was read before a failure.
    static bool ReadPendingChangelistsFromFile(CSCMChangelistList& list, const CKRString& path, bool convert);
    // Writes list (the cache's own) as the mainline's pending file, without
    // any changelist a commit session moved to the history (see
    // RememberMovedChangelist): the session moves it before its caller
    // takes it out of the cache's list, and a write in between must not
    // list it as pending again.
    bool WritePendingChangelists(const CSCMChangelistList& list);
    // Replaces the file at path by version 4, 'P' and the request buffer of
    // list through the replace routine, the old file kept as the savepoint;
    // the changelists whose record ids leaveOut holds are left out.
    // convert is not consulted.
    static bool WritePendingChangelistsFile(const CSCMChangelistList& list, const CKRString& path, bool convert,
                                            const std::unordered_set<uint32_t>* leaveOut = nullptr);
    // The whole pending file of list, without the changelists whose record
    // ids leaveOut holds, its version and letter in its first two bytes;
    // false (logged) when it cannot be made.
    static bool PendingChangelistsImage(const CSCMChangelistList& list, std::vector<unsigned char>& image,
                                        const std::unordered_set<uint32_t>* leaveOut = nullptr);

    // --- committed changelists (RepositoryCommittedChangelists.cpp) ---

    // One page of the mainline's history (stem + "_commcl.rpo"), newest
    // first; see ReadCommittedChangelistsFromFile. Modes 1 and 2 recover a
    // damaged file from its savepoint "_commcl.rp~" when that holds more
    // changelists than the damaged file still gives, else from those; mode
    // 2 rewrites the file from what was recovered.
    bool ReadCommittedChangelists(CSCMChangelistList& list, int page, int pageSize, int& pageCount, int mode,
                                  const CKRString& userFilter, const CKRString& branchFilter);
    // Empties list and walks the history from its newest record: page
    // `page` (from 0) of pageSize records (0: all, page count 1), counting
    // only records whose user and branch names equal the non-empty filters
    // (ignoring case). pageCount receives the number of pages. Without
    // filters, records off the page are skipped unread. A missing file is
    // an empty history (true, pageCount unchanged). Versions 1 to 3 are read
    // only with convert and page size 0, and then rewritten as version 4.
    static bool ReadCommittedChangelistsFromFile(CSCMChangelistList& list, int page, int pageSize, int& pageCount,
                                                 const CKRString& path, bool convert, const CKRString& userFilter,
                                                 const CKRString& branchFilter);
    // Empties list and puts into it the committed changelist with that
    // record id, when there is one; true whether or not it was found.
    bool ReadSingleCommittedChangelist(CSCMChangelistList& list, unsigned int recordID);
    // Whether the history holds the changelist with that record id (a walk
    // of the whole history: for checks, not for the cache's operations).
    bool IsCommitted(unsigned int recordID);
    // Puts into committed the record ids of those of changelists the
    // history holds as the same changelist (id, name and owner): a walk of
    // the whole history, for a repair's recovery of the pending list.
    void CommittedAmong(const std::vector<const CSCMChangelist*>& changelists, std::unordered_set<uint32_t>& committed);
    // Rewrite the whole history from list, which holds it in commit order
    // (oldest first). Refused when the file holds more records than the
    // list, or is of an older version unless convert.
    bool WriteAllCommittedChangelists(const CSCMChangelistList& list);
    static bool WriteCommittedChangelistsFile(const CSCMChangelistList& list, const CKRString& path, bool convert);
    // Takes the changelist with changelist's record id out of the pending
    // file, first appending it (pending flag cleared) to the history when
    // append is not 0. False, both files unchanged, when it is not pending,
    // the append fails, or the pending file cannot be rewritten (the append
    // is then cut back). One the pending file no longer holds that a commit
    // session of this process moved (with append not 0) was committed so
    // already: true, nothing written. One the pending file still lists that
    // a session moved, or whose record is already the history's newest (a
    // move an earlier build cut short), is only taken out of the pending
    // file: no record is appended twice.
    bool MarkPendingChangelistAsCommitted(const CSCMChangelist& changelist, unsigned char append);

    // What a commit session's write does with the changelist of its changes.
    enum class EChangelistCommit
    {
        eNoted,             // its move is noted in the session's write scope
        eNotPending,        // the pending file does not list it, and it was not moved: nothing noted
        eCommittedAlready,  // a session of this process moved it already
        eFailed,            // logged
    };
    // Under the commit session's write scope (RepositoryObjWriteScope.h):
    // notes the move of the pending changelist with that record id into the
    // history, in the scope's write with the object files and histories of
    // its changes, so that no crash leaves those changes standing and the
    // changelist pending, or the other way round. The history gets one
    // record appended in place (the bytes the write adds to it are the
    // record's); the pending file is staged whole. The move is remembered
    // (RememberMovedChangelist) and forgotten again if the write fails.
    EChangelistCommit NoteChangelistCommit(uint32_t recordID);
    // A commit session moves its changelist out of the stored pending list
    // into the history in the write of its changes, while the cache's own
    // list keeps it until the session's caller marks it committed. The
    // database remembers each move of this process (record id, name and
    // owner: an id alone may be handed out again) until the mainline is
    // loaded anew, whose pending file no longer lists it: a write of the
    // cache's list leaves the changelist out, the caller's mark finds it
    // committed, and no second session commits it again. (A few dozen
    // bytes a commit.)
    void RememberMovedChangelist(const CSCMChangelist& changelist);
    // Whether changelist (its id, name and owner), or a changelist of that
    // record id, is remembered as moved.
    bool WasMoved(const CSCMChangelist& changelist) const;
    bool WasMovedID(uint32_t recordID) const;
    // Forgets the move of the changelist of that record id (a write that
    // failed), or every move (a load).
    void ForgetMovedChangelist(uint32_t recordID);
    void ForgetMovedChangelists();

    // What an earlier build's move of a pending changelist into the history
    // left when a crash cut it short (it moved a changelist in two writes:
    // the history's append, then the pending file): found at the end of the
    // history only.
    struct SCutChangelistMove
    {
        enum class EKind
        {
            eNone,
            eRecordBehindChain,  // the whole record stands behind the history's closing 0
                                 // and the pending file lists the changelist
            eStillListed,        // the history's newest record and the pending file both hold it
            eBytesBehindChain,   // a whole record behind the closing 0 of a changelist that is not
                                 // listed: an append cut short that never became part of the history
        };
        EKind kind = EKind::eNone;
        uint32_t recordID = 0;
        CKRString name;
        unsigned int bytes = 0;  // behind the closing 0
    };
    // Looks at the end of the history for such a move (read only); pending
    // is the pending file's list. False (logged) when the history cannot be
    // read there.
    bool FindCutChangelistMove(const CSCMChangelistList& pending, SCutChangelistMove& found);
    // Finishes the move found: the record behind the closing 0 made part of
    // the history, then the changelist taken out of pending and out of the
    // pending file; bytes of eBytesBehindChain are cut off. False (logged)
    // when a write failed: what was not done stays as it was.
    bool SettleCutChangelistMove(CSCMChangelistList& pending, const SCutChangelistMove& found);

    // A history append in two steps, for a changelist's move that reaches
    // its point of no return with the changes it commits
    // (RepositoryFilesCommit.h). StageChangelistAppend writes the framed
    // record (u32 L, body, u32 L) as a history of its own to staged, then
    // behind the closing 0 of the history at path (made empty first when
    // there is none), all synced: every reader still sees the history as it
    // was; what a crash left behind the closing 0 is cut off first.
    // RevealStagedChangelist makes the record part of it (its length over
    // the old closing 0, synced); HideRevealedChangelist takes that back.
    // mark is where the old closing 0 stands and the record's length. False
    // (logged) on failure, with nothing left behind the chain by a failed
    // stage.
    struct SChangelistAppendMark
    {
        unsigned int closingAt = 0;
        uint32_t length = 0;
    };
    static bool StageChangelistAppend(const CKRString& path, const CKRString& staged,
                                      const std::vector<unsigned char>& record, SChangelistAppendMark& mark);
    static bool RevealStagedChangelist(const CKRString& path, const SChangelistAppendMark& mark);
    static bool HideRevealedChangelist(const CKRString& path, const SChangelistAppendMark& mark);
    // Where the record of the file staged stands in the history at path
    // after a crash, found from the history's end: staged (mark tells how to
    // reveal it), revealed already, or not to be told.
    static EStagedEvents FindStagedChangelist(const CKRString& path, const CKRString& staged,
                                              SChangelistAppendMark& mark);
    // After a crash before the point of no return, or a put back: cuts off
    // what stands behind the history's closing 0 (the staged record, or the
    // part of it a crash left). False (logged) when it could not be cut.
    static bool DropStagedChangelist(const CKRString& path, const CKRString& staged);

    // --- new mainline ---

    // Creates a complete new mainline database in the existing directory
    // dir: base file, archive directory "aaaaaaaa" with its object files,
    // event file and "data", label, security and unique-name files. A null
    // when means now. True on success; on failure nothing of the base file
    // is left behind.
    static bool CreateRepositoryWithDefaults(const CKRString& dir, const CKRString& name, const CKRString& comment,
                                             const CKRString& author, const CVKDateTime* when, bool caseSensitive);
    // The stem of the per-mainline file names for a mainline name: its
    // ASCII form (non-ASCII labels as "xn--" + Punycode), made safe for a
    // file name, at most 25 characters, "X" appended when empty or equal
    // to "workDir" or "lockDir".
    static CKRString MainlineFileStem(const CKRString& name);

private:
    friend class CRepositoryFilesCommit;
    friend class CRepositoryObjWriteScope;

    // Logs "Repository database not initialized. " when not; true when it is.
    bool CheckInitialized() const;
    // Walks the committed history from its newest record, giving visit each
    // record's id and a call that decodes the record, until visit returns
    // true. False when the history cannot be read or is damaged before
    // that; a missing history is empty.
    bool WalkCommittedIDs(
        const std::function<bool(uint32_t id, const std::function<std::unique_ptr<CSCMChangelist>()>& load)>&
            visit);
    // CheckInitialized, and no write left for the next load (logged).
    bool CheckWritable() const;
    // What WriteRepositoryObj does to obj before its file is written: drops
    // (with dropRemoved) entries of load status 8 and names unnamed entries
    // and obj. False (logged) when an entry belongs to another branch or obj
    // cannot be named.
    bool PrepareObjForWrite(CRepositoryObj& obj, bool dropRemoved);
    // Writes obj's object file as obj stands now, its lists in name order;
    // keepWhenSame as for WriteRepositoryObjFile.
    bool WriteObjFileNow(CRepositoryObj& obj, bool keepWhenSame = false);
    // The same in two steps (RepositoryFilesCommit.h): obj's object file at
    // path staged at staged, then put in place (the folder not synced),
    // after which obj holds the new file's CRC. savepointKept tells whether
    // the old file was kept as its savepoint.
    bool StageObjFileNow(CRepositoryObj& obj, const CKRString& path, const CKRString& staged,
                         SStagedObjFile& result);
    // The branch list's file image (its two head bytes left for the version
    // and letter); false (logged) when it cannot be made.
    static bool BranchListImage(CSCMBranchList& list, std::vector<unsigned char>& image);
    bool PutStagedObjFileInPlace(CRepositoryObj& obj, const CKRString& path, const CKRString& staged,
                                 const SStagedObjFile& file, bool& savepointKept);
    // RollbackRepositoryObj itself, whether or not a write scope is open.
    bool RollbackRepositoryObjNow(CRepositoryObj& obj, bool fromSavepoint);
    // The name of a per-mainline file: the base file path with "_base.rpo"
    // replaced by the suffix.
    CKRString BuildMainlineFilePath(const char* suffix) const;
    // The event file of obj; false (logged) when the database is not
    // initialised or obj's archive base name is not a plain component.
    bool EventFileOfRepository(const CRepositoryObj& obj, CKRString& path) const;
    // Reads the history of a repository or branch event file (records
    // without a repository version) into list with the recovery of the
    // analysis modes: a failed read in mode 1 or 2 is reported, and mode 2
    // reads the file once more to rewrite it from its readable records.
    // With owners, every event of the file is read, its owner name added
    // to owners, instead of the repository's own events only.
    bool ReadEventHistoryWithRecovery(const CKRString& path, CSCMEventList& list, int mode,
                                      CKRStringList* owners = nullptr) const;
    // Step 3 of GetArchiveFilenameForRepoFile: the archive name another
    // branch's object file in directory keeps for fileName.
    bool FindArchiveNameInBranches(const CKRString& directory, const CKRString& fileName, bool caseSensitive,
                                   unsigned int ignoreID, CKRString& out);
    // A branch object file of the kept listing as BranchFilesForNames
    // parsed it, its versions left out.
    struct ParsedBranchFile
    {
        uint32_t crc = 0;                      // of the bytes parsed
        unsigned char caseSensitive = 0;       // the file list's flag as read
        std::shared_ptr<CRepositoryObj> obj;  // the parse
    };
    // The branch object file at path with its files' names and archive
    // names, parsed again only when the file's CRC is not that of the bytes
    // parsed last; null when it cannot be read (reported as a read reports
    // it). At most a few hundred are kept, in any directories.
    ParsedBranchFile* BranchFilesForNames(const CKRString& path, CKRReqBuffer& buffer);
    // One pending entry on its own: its event appended, or its marker's
    // records negated.
    bool WriteOnePendingEntry(const CRepositoryCachePendingSCMEvent& entry);
    // Reads the branch list file; bodyDamaged tells a body that could not be
    // read whole. quiet logs nothing of the body's damage.
    static bool ReadBaseFile(const CKRString& path, CSCMBranchList& list, unsigned int& crc, bool allowOldFormat,
                             bool noRewrite, bool& bodyDamaged, bool quiet = false);

    // --- shared by the mainline tables (RepositoryMainlineTables.cpp) ---

    // Path of a file in the mainline directory ("SCMCUSTF.SDB", ...).
    CKRString MainlineTablePath(const char* name) const;
    // Replaces the table file at path by what writeBody puts into a memory
    // file, through the replace routine with the temporary path + "~~~"
    // and the savepoint path + "~". An exception is logged under operation.
    static bool SaveTableFile(const CKRString& path, const std::function<bool(CKRFile&)>& writeBody,
                              const char* operation);
    // Reads the root of every branch the id replacement covers (the base
    // branch first, then by branch id; destroyed branches are skipped) with
    // its whole tree and, when withEvents, every event file of those trees.
    // Only when all of that could be read does it run replace on each root
    // in turn, stopping at the first that fails; otherwise no file changes.
    bool ReplaceIDsInEveryBranch(bool withEvents, const std::function<bool(CRepositoryObj&)>& replace);
    // Reads obj's event file (every record with its owner name), hands each
    // event to change, which answers whether it changed it, and when any
    // changed replaces the file by the changed events. False when the file
    // cannot be read or replaced.
    bool ChangeEventsOfRepository(const CRepositoryObj& obj, const std::function<bool(CSCMEvent&)>& change);
    // Deletes a finished reconciliation's conversion file, then its savepoint.
    bool RemoveConversionFile(const char* name);
    // One resolution step of the custom fields or of the states and
    // workflows (newID 0xFFFFFFFF: the item goes); operation names the
    // public member in messages.
    bool ResolveConflictingCustomField(const char* operation, unsigned int fieldID, unsigned int newID,
                                       bool& finished);
    // resolve adds the table item's resolution to the converted lists; it
    // answers false when the item is no open conflict (nothing is written
    // then). A caller's workflow that resolve added (callersWorkflow) is
    // taken out of the converted list again unless the step succeeds.
    using StateOrWorkflowResolution =
        std::function<bool(const CSCMStateList& states, const CSCMWorkflowList& workflows,
                           CSCMStateList& convertedStates, CSCMWorkflowList& convertedWorkflows)>;
    bool ResolveConflictingStateOrWorkflow(const char* operation, const StateOrWorkflowResolution& resolve,
                                           CSCMWorkflow* callersWorkflow, bool& finished);

    bool m_bInitialized = false;             // a successful Initialize happened
    bool m_bWriteLeftForNextLoad = false;    // see IsWriteLeftForNextLoad
    mutable std::mutex m_movedMutex;         // guards m_movedChangelists
    std::unordered_map<uint32_t, std::pair<CKRString, CKRString>> m_movedChangelists;  // id -> name, owner
    CKRString m_mainlineDirectory;           // as given to Initialize
    CKRString m_baseFilePath;                // full path of stem + "_base.rpo"
    uint32_t m_nBaseFileCRC = 0;             // remembered CRC of the base file
    uint32_t m_nLabelFileCRC = 0;            // remembered CRC of the label file
    uint32_t m_nSecurityFileCRC = 0;         // remembered CRC of the security file
    CSCMDatabaseLockFile m_mainlineLock;     // stem + "_base.lck" while open
    CKRString m_lastUniqueName;              // last archive directory name handed out
    bool m_bAllowOldFormat = false;          // accept and overwrite older versions
    bool m_bKeepUnchangedObjFiles = false;   // see SetUnchangedObjFilesKept
    CRepositoryObjFileImages* m_pObjFileImages = nullptr;  // not owned; see KeepObjFileImagesIn
    std::map<std::string, CKRString> m_objFileStandIns;   // see ReadObjFilesFrom
    unsigned char m_nBaseFileVersion = 0;    // first byte of the base file at Initialize
    bool m_bBranchListDamaged = false;       // last ReadBranchList met a damaged body
    CKRString m_lastListedArchiveDir;        // archive directory of the kept listing; empty: none
    unsigned int m_nLastListedIgnoreID = 0;  // branch left out of that listing's use
    CKRStringList m_lastListedBranchFiles;   // its branch object files
    std::map<std::string, ParsedBranchFile> m_parsedBranchFiles;  // by path
};

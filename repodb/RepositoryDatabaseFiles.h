// CRepositoryDatabaseFiles: the files of a mainline database beside its
// base file and object files: the last unique archive directory name
// (stem + "_uniq.rpo"), the event files of repositories and files
// ("_event.rpo" beside each object file, and "Branch_<id>_event.rpo"), the
// label file (stem + "_lbls.rpo") and the security overrides
// (stem + "_security.rpo"), plus the creation of a new mainline directory
// with its default files. The repository database sets the paths once it
// has found its base file (SetDatabase) and passes its old-format flag on;
// the repository cache and the analyzer call the readers and writers. The
// frame, the safe-write protocol and the base and object file writers are
// those of CRepositoryDatabase (RepositoryDatabase.h).
//
// Choices made here:
// - Stored names that become paths (archive base names, the last unique
//   name) must be one plain path component (not empty, not "." or "..",
//   no '/'); anything else is refused before a file is opened or created.
// - An event append writes the record behind the old closing 0 and only
//   then overwrites that 0 with the record's length; a failed append cuts
//   the file back to its previous end, so no reader ever meets a partial
//   record.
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
// - "_uniq.rpo" is replaced through a synced temporary sibling rather than
//   truncated and rewritten in place; an event file rewrite is synced
//   before it takes the old file's place.
#pragma once

#include "KRString.h"
#include "SCMEvent.h"

#include <cstdint>

class CBaseRepositorySecurity;
class CKRFile;
class CKRReqBuffer;
class CKRStringList;
class CRepositoryDatabase;
class CRepositoryFile;
class CRepositoryObj;
class CSCMEventList;
class CSCMLabelList;
class CVKDateTime;

class CRepositoryDatabaseFiles
{
public:
    CRepositoryDatabaseFiles();
    virtual ~CRepositoryDatabaseFiles() = default;
    CRepositoryDatabaseFiles(const CRepositoryDatabaseFiles&) = delete;
    CRepositoryDatabaseFiles& operator=(const CRepositoryDatabaseFiles&) = delete;

    // Marks the database usable with its mainline directory and the full
    // path of its base file (stem + "_base.rpo"); every other file name is
    // derived from that path.
    void SetDatabase(const CKRString& mainlineDir, const CKRString& baseFilePath);
    // The same from an initialised repository database, whose old-format
    // flag is taken over too; false (logged) when it is not initialised.
    bool SetDatabase(const CRepositoryDatabase& database);
    // Files of an older format are accepted by the readers (and rewritten)
    // and overwritten by the writers while this is set.
    void SetOldFormatAllowed(bool allowed) { m_bAllowOldFormat = allowed; }
    bool IsInitialized() const { return m_bInitialized; }

    // ---- Unique archive directory names ------------------------------
    // Sets the last unique name to "aaaaaaaa", then reads "_uniq.rpo" into
    // it; true when read.
    bool ReadLastUniqueName();
    // Writes the last unique name to "_uniq.rpo"; true when written.
    bool WriteLastUniqueName();
    // A new archive directory (with its "data") created in the mainline
    // directory, or in dir; its name in out. False when none was created.
    bool GetUniqueRepositoryObjDirectoryName(CKRString& out);
    bool GetUniqueRepositoryObjDirectoryName(const CKRString& dir, CKRString& out);
    const CKRString& GetLastUniqueName() const { return m_strLastUniqueName; }

    // Advances a name in place ("aaaaaaaz" -> "aaaaaaba"; the first two
    // bytes never change, the name grows instead); false when unchanged.
    static bool IncrementUniqueName(CKRString& name);
    static bool ReadLastUniqueNameFile(const CKRString& path, CKRString& name);
    static bool WriteLastUniqueNameFile(const CKRString& path, const CKRString& name);

    // ---- Event files --------------------------------------------------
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
    // Owner names and events pairwise, through one open file.
    static bool WriteSCMEventInfosToFile(const CKRString& path, const CKRStringList& owners,
                                         const CSCMEventList& events, bool allowOld);
    // Appends one record to file (created with its header when it does not
    // exist); buffer is scratch space.
    static bool AppendSCMEventInfoToFile(CKRFile& file, const CKRString& owner, const CSCMEvent& event,
                                         CKRReqBuffer& buffer);
    // Negates the type of the repository's earlier labeled records of the
    // same label, then appends event.
    bool ReplaceSCMEventLabeledInfo(const CRepositoryObj& obj, const CSCMEventLabeled& event);
    // Negates in place the type of every record owned by name.
    bool RemoveSCMEventsForDestroyedRepoOrFile(const CRepositoryObj& obj, const CKRString& name);

    // ---- Label and security files --------------------------------------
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

    // ---- New mainline --------------------------------------------------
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

protected:
    // The base file path with "_base.rpo" replaced by suffix.
    CKRString SiblingOfBaseFile(const char* suffix) const;
    // The event file of obj; false (logged) when the database is not
    // initialised or obj's archive base name is not a plain component.
    bool EventFileOfRepository(const CRepositoryObj& obj, CKRString& path) const;
    // Logs the refusal of an uninitialised database; returns false.
    static bool RefuseUninitialized();

    bool m_bInitialized = false;     // SetDatabase was called
    CKRString m_strMainlineDir;      // mainline directory as given
    CKRString m_strBaseFilePath;     // full path of stem + "_base.rpo"
    uint32_t m_nLabelFileCRC = 0;    // remembered CRC of the label file
    uint32_t m_nSecurityFileCRC = 0; // remembered CRC of the security file
    CKRString m_strLastUniqueName;   // last archive directory name handed out
    bool m_bAllowOldFormat = false;  // accept and overwrite older file versions
};

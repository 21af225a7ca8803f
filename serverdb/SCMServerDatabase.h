// CSCMServerDatabase: the server database directory ("SCMServDb/"): the
// object through which the server's list files, the lock file "SCMSRVR.LCK"
// and the mainline directories are found, opened and checked. It also
// holds the frame shared by every list file (version byte, type letter and
// a whole request buffer), its kind tests, its reading skeleton, the
// crash-safe write with the remembered-CRC check, and the savepoint
// recovery used by the readers that can fall back on the previous file.
// The analyzer, the conversion and every list file's reader and writer use
// it; the repository database borrows its lock file class and path rules.
//
// Implementer's choices:
// - The twelve remembered CRCs are one array indexed by enumServerDbFile.
// - The list readers and writers of the individual files build on
//   ReadDbFile / WriteDbFile / ReadDbFileWithRecovery below; each file's
//   body lives in a file of its own (SCMServerDatabaseOptions.cpp,
//   ...Mainlines, ...Users, ...Groups, ...KRConfigurations,
//   ...CustomFields, ...Workflows, ...Rules, ...Reports, ...NamedFilters,
//   ...Triggers, ...Proxies, ...ShadowFolders, ...MailQueue, ...Log).
// - Analysis mode: every reader that writes while it reads (upgrades,
//   version-1 rewrites, defaults for a missing file, duplicate-id repairs,
//   savepoint recoveries) takes the mode. Mode 1 writes nothing: the reader
//   reports what a repair would do ("will be" texts) and reads on from what
//   it has; mode 2 writes and reports ("was" texts); mode 0, the server's
//   own load, writes and reports only what the file's rules report.
// - Stored counts are trusted for nothing but the loop over the entries:
//   nothing is reserved on them, and as every entry takes bytes, a count
//   the body cannot hold ends in the buffer's damage signal after the last
//   whole entry. Those entries stay in the list, so that a recovering
//   reader can write them back.
// - A repair never destroys the only copy of a file: before a damaged
//   file is rewritten its bytes are kept as path + ".bad", and a file that
//   exists but cannot be read is not rewritten at all.
// - The files that hold passwords (options, users) are created readable
//   by their owner only; a rewrite keeps the old file's mode and owner.
// - Secrets are stored scrambled (KRScrambler.h) under the pad widths and
//   levels below; no clear or scrambled secret reaches a log line.
#pragma once

#include "SCMDatabaseLockFile.h"

#include "KRFile.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>
#include <functional>

class CDbRepositoryList;
class CKRLogMessageFilteredList;
class CKRLogMessageList;
class CKRMailMessage;
class CKRMailMessageList;
class CSCMCachedUserDetailList;
class CSCMCustomFieldList;
class CSCMKRDatabaseConfigurationList;
class CSCMNamedFilterList;
class CSCMOptions;
class CSCMProxyServerItemList;
class CSCMReportList;
class CSCMRule;
class CSCMSecurityGroupList;
class CSCMStateList;
class CSCMTriggerAction;
class CSCMTriggerList;
class CSCMUserList;
class CSCMWorkflowList;
class CShadowFolderList;
class CVKDateTime;
class CVKDateTimeList;

// The release text of the running program, which the options reader
// stores in the options it reads.
extern const char* const cszSCMInstalledRelease;

class CSCMServerDatabase
{
public:
    // The list files that have a remembered CRC, in their field order.
    enum enumServerDbFile
    {
        kOptionsFile = 0,
        kMainlineListFile,
        kUsersFile,
        kSecurityGroupsFile,
        kKRDatabaseConfigurationsFile,
        kShadowFoldersFile,
        kTriggersFile,
        kCustomFieldsFile,
        kWorkflowsFile,
        kReportsFile,
        kNamedFiltersFile,
        kProxyServersFile,
        kServerDbFileCount
    };

    // The four texts of one savepoint recovery (see ReadDbFileWithRecovery).
    struct RecoveryTexts
    {
        const char* recoverWill;       // analysis: data will come from the savepoint
        const char* recovered;         // repair: data came from the savepoint
        const char* reinitializeWill;  // analysis: file will be reinitialised
        const char* reinitialized;     // repair: file reinitialised
    };

    // Scrambler parameters of the stored secrets: the options head's text,
    // the options' four password keys, and the users' passwords.
    static constexpr unsigned int kOptionsHeadTextPadWidth = 32;
    static constexpr int kOptionsHeadTextLevel = 6;
    static constexpr unsigned int kOptionsPasswordPadWidth = 50;
    static constexpr int kOptionsPasswordLevel = 11;
    static constexpr unsigned int kUserPasswordPadWidth = 50;
    static constexpr int kUserPasswordLevel = 9;
    // Mode of a new file that holds passwords.
    static constexpr unsigned int kSecretFileMode = 0600;
    // Sub-version written at the end of the security group file.
    static constexpr signed char kSecurityGroupSubVersion = 5;

    // How one family of database files names its failures: the class
    // name in front of an exception's operation name, and the file error
    // text ("CSCMServerDatabase file error: ..." for the server's files).
    struct FileFamily
    {
        const char* className;
        void (*logFileError)(int level, const CKRFile& file);
    };
    static const FileFamily kServerFiles;

    // Reads one list file's body from the buffer (positioned after the
    // request-buffer header, strict); may throw the buffer's int.
    using BodyReader = std::function<void(CKRReqBuffer& buffer, signed char version)>;
    // Reads or writes one list file at a path with a remembered CRC.
    using ListFileOperation = std::function<bool(const CKRString& path, unsigned int& rememberedCRC)>;

    CSCMServerDatabase();
    virtual ~CSCMServerDatabase();
    CSCMServerDatabase(const CSCMServerDatabase&) = delete;
    CSCMServerDatabase& operator=(const CSCMServerDatabase&) = delete;

    // --- directory, lock and access ---

    // out = directory, '/' unless the directory is empty or ends in '/', name.
    static void GetDbFilenameWithPath(CKRString& out, const CKRString& directory, const CKRString& fileName);
    // Stores the directory (also on false); true when its "SCMOPTNS.SDB" is readable.
    bool SetServerDatabaseDir(const CKRString& directory);
    const CKRString& GetServerDatabaseDir() const { return m_directory; }
    // Takes "SCMSRVR.LCK" and checks every list file; false with level-2
    // messages for each problem. The lock stays held whatever the result.
    // The out flag, when given, is set to false.
    bool OpenDatabaseTables(bool* busy = nullptr);
    // True when the list file in the directory exists, is readable and
    // writable; else logs the first failing test with the path at level 2.
    bool CheckDbFileAccess(const char* fileName);
    // The same tests for a full path.
    static bool CheckFileAccess(const CKRString& path);
    // Takes the lock file of that name in the directory for a database's
    // open; false with the level-2 texts of the open when the directory is
    // empty or the lock is held elsewhere.
    static bool LockDatabaseDirectory(CSCMDatabaseLockFile& lock, const CKRString& directory, const char* lockName);
    // Releases the lock; always true.
    bool CloseDatabaseTables();
    // True when the directory has a "SCMOPTNS.SDB"; format 0 current,
    // 1 old, -1 neither. Format untouched when there is no such file.
    static bool GetServerDBInfoForDirectory(const CKRString& directory, int& format);
    // The file's first byte as a signed value; 0 when unreadable or empty.
    static signed char GetDBFileVersion(const CKRString& path);
    // Directory of a mainline, always ending in '/': a stored path holding
    // '/' taken as it stands, else beneath the server directory (in
    // "SCMRepos/" when useSubDirectory).
    static void BuildFullRepositoryPath(const CKRString& serverDirectory, bool useSubDirectory,
                                        const CKRString& storedPath, CKRString& out);

    // --- file frame ---

    // Kind test: opens the file, true when its version lies in
    // 1..highestVersion, its letter matches and (when lastByte is not 0) its
    // last byte equals lastByte. olderVersion, when given and the file
    // opens, tells whether the version is below the highest.
    static bool IsFileSCMDbFile(const CKRString& path, char letter, signed char highestVersion,
                                unsigned char lastByte, unsigned char* olderVersion = nullptr);
    static bool IsFileSCMOptionsFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileSCMUsersFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileSCMSecurityGroupFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileDbRepositoryListFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileKRDatabaseConfigurationListFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileShadowFolderListFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileTriggersFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileCustomFieldsFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileWorkflowsFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileProxyServersFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileMailMessagesFile(const CKRString& path, unsigned char* olderVersion = nullptr);
    static bool IsFileSCMLogFile(const CKRString& path, unsigned char* olderVersion = nullptr);

    // True when the file passes the kind test of one of the list files above,
    // the mail queue or the server log.
    static bool IsServerDatabaseFile(const CKRString& path);

    // "CSCMServerDatabase file error: " + the file's last error text + "[" + path + "]".
    static void LogFileErrorMsg(int level, const CKRFile& file);
    // The same text, for the mail queue operations, which must not cause
    // a mail of their own.
    static void LogFileErrorMsgWithNoEmailSend(int level, const CKRFile& file);

    // The reading skeleton of a list file: remembers the file's CRC, checks
    // version (minVersion..maxVersion) and letter ("Invalid DB file format
    // - " + fileName), loads the request buffer strictly and hands it to
    // readBody. A version from minVersion up to below oldBelow is refused
    // as "Old DB file format - " + fileName. Any exception is logged as
    // "CSCMServerDatabase::" + operationName. True when the body was read
    // to its end.
    static bool ReadDbFile(const CKRString& path, const char* fileName, char letter, signed char minVersion,
                           signed char maxVersion, unsigned int& rememberedCRC, const char* operationName,
                           const BodyReader& readBody, signed char oldBelow = 0,
                           const FileFamily& family = kServerFiles);
    // Whether the last ReadDbFile of this thread read every record whole
    // (as many as the file's count says) and failed only because bytes
    // follow them. What it read is then the file's newest data, which a
    // repair writes back without those bytes unless the savepoint holds
    // more whole records (KeepCopyWithMoreRecords).
    static bool RecordsReadWholeThenBytes();
    // RecordsReadWholeThenBytes, and every byte after the records is zero.
    static bool OnlyZerosFollowedTheRecords();
    // RecordsReadWholeThenBytes, and a run of zeros holds the last byte of
    // the records and the first after them: the zeros may have taken the
    // place of the ends of the records they reach into, which then read
    // shorter (and the zeros' first bytes as further records). Those
    // records are not known whole.
    static bool LastRecordMayEndInTheZeros();
    // The report line of such a file: the zeros will be (or were) removed.
    static const char* ZerosAfterRecordsText(bool removed);
    // The three findings above of the last ReadDbFile of this thread when
    // it read the file at path (a reader of its own format reads none of
    // them: all false).
    struct DamagedRead
    {
        bool wholeThenBytes;     // RecordsReadWholeThenBytes
        bool onlyZeros;          // OnlyZerosFollowedTheRecords
        bool lastRecordInDoubt;  // LastRecordMayEndInTheZeros
    };
    static DamagedRead LastDamagedRead(const CKRString& path);
    // The report line of a repair that keeps the records read whole and
    // cuts the bytes after them (done) or will; null when the read did not
    // read every record whole.
    static const char* RecordsKeptText(const DamagedRead& read, bool done);
    // The detail line of a last record that may have lost its end to the
    // zeros after it, saying which copy was (done) or will be kept; nothing
    // for any other read.
    static void LogLastRecordInDoubt(const DamagedRead& read, bool fromSavepoint, bool done);
    // The choice of a recovery after the read of the file at path failed
    // (call it at once, before any other ReadDbFile of the thread): the
    // caller's list holds the records the file gave, count() counts them.
    // The savepoint (path + "~", only a regular file) is read by
    // readSavepoint and kept when it reads whole and holds as many records
    // as the damaged file still gives, or more records than a file whose
    // records all read whole (the records that zeros reach into do not
    // count: the file is read again up to where the zeros begin);
    // otherwise the file is read again by readFileQuietly with its report
    // lines dropped, so that the list holds its records. True when the
    // savepoint was kept.
    static bool KeepCopyWithMoreRecords(const CKRString& path, const std::function<unsigned int()>& count,
                                        const std::function<bool(const CKRString&)>& readSavepoint,
                                        const std::function<void()>& readFileQuietly);
    // The safe write of a list file: version byte, letter and the whole
    // buffer. With checkFormerFile (and not converting) a file of another
    // version than `version` is refused ("Old DB file format - "), and with
    // checkFormerFile a file changed since rememberedCRC was taken is refused
    // ("Server database file error: CRC has changed - "). On success the
    // remembered CRC is that of the new file and the old content is the
    // savepoint path + "~".
    // A new file gets newFileMode (0: 0666 less the umask).
    static bool WriteDbFile(const CKRString& path, signed char version, char letter, const CKRReqBuffer& buffer,
                            unsigned int& rememberedCRC, bool converting, bool checkFormerFile,
                            const char* operationName, unsigned int newFileMode = 0,
                            const FileFamily& family = kServerFiles);
    // Puts a whole file image in place of the file at path (temporary path
    // + "~~~", savepoint path + "~" when keepSavepoint); true when in place.
    // Failures are logged as the safe write logs them.
    static bool ReplaceDbFile(const CKRString& path, const void* image, unsigned int length, bool keepSavepoint,
                              unsigned int& rememberedCRC, unsigned int newFileMode = 0,
                              const FileFamily& family = kServerFiles);
    // The recovering read of the users, security groups and mainline list:
    // reads the file; on failure with analysis mode 1 or 2 reports the path
    // + "  had a problem." at level 5, then keeps the copy with more whole
    // records (KeepCopyWithMoreRecords, the list emptied by emptyList before
    // each read and its records counted by count), and with mode 2 writes
    // what was recovered back, keeping the savepoint as it is (a damaged
    // file never replaces it). Returns what the texts' table gives for each
    // outcome (RecordsKeptText for records kept whole). A write-back that
    // is refused or fails is reported with the mode-1 text, as not done,
    // and counted in unsavedRepairs.
    static bool ReadDbFileWithRecovery(const CKRString& path, int analysisMode, unsigned int& rememberedCRC,
                                       const RecoveryTexts& texts, const char* readerName,
                                       const ListFileOperation& readFile, const std::function<void()>& emptyList,
                                       const ListFileOperation& writeFile, unsigned int& unsavedRepairs,
                                       const std::function<unsigned int()>& count);

    // While one lives, a replaced list file keeps its savepoint as it is:
    // the repair of a damaged file writes over it without turning the
    // damaged bytes into the savepoint (they are kept as path + ".bad").
    // Nor is the damaged file refused for the version byte it holds (an
    // unknown one, or an older one the file may no longer have): its bytes
    // are kept already.
    class SavepointKept
    {
    public:
        SavepointKept();
        ~SavepointKept();
        SavepointKept(const SavepointKept&) = delete;
        SavepointKept& operator=(const SavepointKept&) = delete;

        // True while one lives in this thread.
        static bool InForce();
    };

    // The repairs of this object's readers that found damage but could not
    // write their mend (see ReadDbFileWithRecovery); reading it resets it.
    unsigned int TakeUnsavedRepairs();
    unsigned int& UnsavedRepairs() { return m_nUnsavedRepairs; }

    // The name a repair keeps the damaged bytes of the file at path under:
    // the first of path + ".bad", ".bad2", ... ".bad999" that names nothing,
    // or a regular file that holds those very bytes already (kept by a
    // repair a crash cut short; *already tells). Empty when every one is
    // taken.
    static CKRString DamagedFileKeptName(const CKRString& path, bool* already = nullptr);
    // Keeps the bytes of a file that a repair is about to rewrite under
    // DamagedFileKeptName (keptAs), with the file's mode, copied in blocks;
    // an earlier damaged copy is never written over. True when that copy
    // was made (or stands already) or there is no file; false, logged, when
    // the file exists but cannot be read or copied, or every name is taken
    // (its line, unresolved, names the way out); the caller must then
    // leave the file alone.
    static bool PreserveDamagedFile(const CKRString& path, CKRString& keptAs);
    // The line after a recovery's notice: where the damaged file was kept
    // (done, keptAs) or will be.
    static void LogDamagedFileKept(const CKRString& path, const CKRString& keptAs, bool done);
    // The report of a reader's own change (an upgrade, defaults, a
    // renumbering): in mode 1 willText, in mode 2 wasText, at the level;
    // nothing in mode 0. The text follows path + " " when path is given.
    static void ReportReaderChange(int analysisMode, int level, const CKRString* path, const char* willText,
                                   const char* wasText);

    // The remembered CRC of one list file (0: nothing remembered).
    unsigned int& RememberedCRC(enumServerDbFile file) { return m_rememberedCRC[file]; }
    // The path of a list file of this directory.
    CKRString DbFilePath(const char* fileName) const;

    // --- options ("SCMOPTNS.SDB") ---

    // Reads the options file into options, which holds the defaults; only
    // what the file holds changes. The converting flag is not used.
    static bool ReadSCMOptionsFile(const CKRString& path, CSCMOptions& options, unsigned int& rememberedCRC,
                                   bool converting);
    // Writes the head and the seventy keys by the safe write.
    static bool WriteSCMOptionsFile(const CKRString& path, const CSCMOptions& options, unsigned int& rememberedCRC,
                                    bool converting);
    bool ReadSCMOptions(CSCMOptions& options);
    bool WriteSCMOptions(const CSCMOptions& options);

    // --- mainline list ("SCMREPOS.SDB") ---

    // Empties the list and reads the file into it, in order-field order; a
    // damaged body keeps the entries read before it. allowOld is not used.
    static bool ReadDbRepositoryListFile(const CKRString& path, CDbRepositoryList& list, unsigned int& rememberedCRC,
                                         bool allowOld);
    // Writes the entries not marked for deletion.
    static bool WriteDbRepositoryListFile(const CKRString& path, const CDbRepositoryList& list,
                                          unsigned int& rememberedCRC, bool converting);
    // The recovering reader of this directory's mainline list.
    bool ReadDbRepositoryList(CDbRepositoryList& list, int analysisMode);
    bool WriteDbRepositoryList(const CDbRepositoryList& list);

    // --- users ("SCMUSERS.SDB"), current and older generation ---

    // Empties the list and reads the users; a version-1 file is refused by
    // the current-generation reader ("Old DB file format - "). allowOld is
    // not used. A damaged body keeps the users read before it.
    static bool ReadSCMUserListFile(const CKRString& path, CSCMCachedUserDetailList& list,
                                    unsigned int& rememberedCRC, bool allowOld);
    static bool ReadSCMUserListFile(const CKRString& path, CSCMUserList& list, unsigned int& rememberedCRC,
                                    bool allowOld);
    // Writes every user, passwords scrambled, as version 2.
    static bool WriteSCMUserListFile(const CKRString& path, const CSCMCachedUserDetailList& list,
                                     unsigned int& rememberedCRC, bool converting);
    static bool WriteSCMUserListFile(const CKRString& path, const CSCMUserList& list, unsigned int& rememberedCRC,
                                     bool converting);
    // The recovering readers of this directory's users file.
    bool ReadSCMUserList(CSCMCachedUserDetailList& list, int analysisMode);
    bool ReadSCMUserList(CSCMUserList& list, int analysisMode);
    // The users file the file object names, with the users' remembered CRC.
    bool ReadSCMUserList(CSCMCachedUserDetailList& list, const CKRFile& file);
    bool ReadSCMUserList(CSCMUserList& list, const CKRFile& file);
    bool WriteSCMUserList(const CSCMCachedUserDetailList& list);

    // --- security groups ("SCMGROUP.SDB") ---

    // Empties the list, reads the groups and upgrades their permissions by
    // the stored sub-version. An upgraded list is written back at once in
    // modes 0 and 2 (allowOld is the write's converting flag; its result
    // does not change the read's); mode 1 only reports it.
    static bool ReadSCMSecurityGroupListFile(const CKRString& path, CSCMSecurityGroupList& list,
                                             unsigned int& rememberedCRC, bool allowOld, int analysisMode = 0);
    static bool WriteSCMSecurityGroupListFile(const CKRString& path, const CSCMSecurityGroupList& list,
                                              unsigned int& rememberedCRC, bool converting);
    bool ReadSCMSecurityGroupList(CSCMSecurityGroupList& list, int analysisMode);
    bool WriteSCMSecurityGroupList(const CSCMSecurityGroupList& list);

    // --- issue-tracker configurations ("KRDBCONF.SDB") ---

    // Empties the list and reads it; the n-th configuration gets order
    // number n. allowOld is not used.
    static bool ReadKRDatabaseConfigurationListFile(const CKRString& path, CSCMKRDatabaseConfigurationList& list,
                                                    unsigned int& rememberedCRC, bool allowOld);
    // Sorts the list by order number (it stays so) and writes it.
    static bool WriteKRDatabaseConfigurationListFile(const CKRString& path, CSCMKRDatabaseConfigurationList& list,
                                                     unsigned int& rememberedCRC, bool converting);
    // Reads this directory's file and gives duplicate record ids new ones;
    // the renumbered list is written in modes 0 and 2. The result is the
    // read's.
    bool ReadKRDatabaseConfigurationList(CSCMKRDatabaseConfigurationList& list, int analysisMode = 0);
    bool WriteKRDatabaseConfigurationList(CSCMKRDatabaseConfigurationList& list);

    // --- custom fields ("SCMCUSTF.SDB") ---

    // Empties the list and reads a custom field file (version 1 only with
    // allowOld). A missing file is restored from its savepoint when that
    // reads, else gets the default fields; a version-1 file is rewritten
    // as version 2. Those writes happen in modes 0 and 2 only.
    static bool ReadCustomFieldListFile(const CKRString& path, CSCMCustomFieldList& list, unsigned int& rememberedCRC,
                                        bool allowOld, int analysisMode = 0);
    // The version-2 file content into the file object: a memory file is
    // filled directly, a file on disk is replaced whole (no savepoint).
    static bool WriteCustomFieldsToTableFile(const CSCMCustomFieldList& list, CKRFile& file);
    // The safe write of a custom field file; the flag is not used.
    static bool WriteCustomFieldListFile(const CKRString& path, const CSCMCustomFieldList& list,
                                         unsigned int& rememberedCRC, bool flag);
    // Reads this directory's file without allowOld; when that fails and
    // isOld is given, isOld tells whether the file is an older version.
    bool ReadCustomFieldList(CSCMCustomFieldList& list, unsigned char* isOld = nullptr, int analysisMode = 0);
    bool WriteCustomFieldList(const CSCMCustomFieldList& list);
    bool GetCustomFieldTableFileTimestamp(CVKDateTime& timestamp) const;
    // Empties the list and adds "Owner", "Assigned" and "Due Date".
    static void CreateDefaultCustomFields(CSCMCustomFieldList& list);

    // --- states and workflows ("SCMWKFLW.SDB") ---

    // As the custom field reader, for both lists.
    static bool ReadWorkflowListFile(const CKRString& path, CSCMStateList& states, CSCMWorkflowList& workflows,
                                     unsigned int& rememberedCRC, bool allowOld, int analysisMode = 0);
    static bool WriteStatesAndWorkflowsToTableFile(const CSCMStateList& states, const CSCMWorkflowList& workflows,
                                                   CKRFile& file);
    static bool WriteWorkflowListFile(const CKRString& path, const CSCMStateList& states,
                                      const CSCMWorkflowList& workflows, unsigned int& rememberedCRC, bool flag);
    bool ReadStateAndWorkflowLists(CSCMStateList& states, CSCMWorkflowList& workflows, unsigned char* isOld = nullptr,
                                   int analysisMode = 0);
    bool WriteStateAndWorkflowLists(const CSCMStateList& states, const CSCMWorkflowList& workflows);
    bool GetWorkflowTableFileTimestamp(CVKDateTime& timestamp) const;
    // Empties both lists and adds the seven default states and the
    // "General Workflow"; returns its id, the default workflow.
    static uint32_t CreateDefaultStatesAndWorkflows(CSCMStateList& states, CSCMWorkflowList& workflows);

    // --- the rule form of the report, named filter and trigger files ---

    // Reads one rule stored by a file of the letter ('P', 'F' or 'G') and
    // version; the caller owns it. Null, after its three header values,
    // for a type outside 1..14. Damage (a history-match selection longer
    // than the bytes left, a history-match rule inside one) throws the int
    // 0 of a strict buffer.
    static CSCMRule* ReadOneCSCMRuleFromBuffer(CKRReqBuffer& buffer, signed char version, char letter);
    // Appends the rule in the current form; nothing for null.
    static void WriteOneCSCMRuleToBuffer(const CSCMRule* rule, CKRReqBuffer& buffer, char letter);

    // --- reports ("SCMREPORTS.SDB") and named filters ("SCMFILTERS.SDB") ---

    // Empties the list and reads a report file (version 1 only with
    // allowOld); a missing file leaves the list as it is. A report type
    // other than 0 and 1 is damage. A version-1 file is rewritten as
    // version 2 in modes 0 and 2; mode 1 reports it.
    static bool ReadReportListFile(const CKRString& path, CSCMReportList& list, unsigned int& rememberedCRC,
                                   bool allowOld, int analysisMode = 0);
    // Writes version 2; the flag is not used.
    static bool WriteReportListFile(const CKRString& path, const CSCMReportList& list, unsigned int& rememberedCRC,
                                    bool flag);
    bool ReadReportList(CSCMReportList& list, int analysisMode = 0);
    bool WriteReportList(const CSCMReportList& list);
    // Empties the list and reads a filter file; a missing file empties the
    // list. A filter whose name its owner already sees is dropped. The flag
    // is not used.
    static bool ReadNamedFilterListFile(const CKRString& path, CSCMNamedFilterList& list,
                                        unsigned int& rememberedCRC, bool flag);
    static bool WriteNamedFilterListFile(const CKRString& path, const CSCMNamedFilterList& list,
                                         unsigned int& rememberedCRC, bool flag);
    bool ReadNamedFilterList(CSCMNamedFilterList& list);
    bool WriteNamedFilterList(const CSCMNamedFilterList& list);
    // Replaces the list's contents with the three public default filters.
    static void CreateDefaultNamedFilters(CSCMNamedFilterList& list);

    // --- triggers ("SCMTRIGS2.SDB", formerly "SCMTRIGS.SDB") ---

    // Reads "SCMTRIGS2.SDB", or "SCMTRIGS.SDB" when only that exists.
    bool ReadTriggerList(CSCMTriggerList& list, int analysisMode = 0);
    // Empties the list and reads a trigger file of version 1 to 3 (below 3
    // only with allowOld); a missing file leaves the list as it is. A file
    // below version 3 is written as version 3 to "SCMTRIGS2.SDB" beside it
    // in modes 0 and 2; mode 1 reports it.
    static bool ReadTriggerListFile(const CKRString& path, CSCMTriggerList& list, unsigned int& rememberedCRC,
                                    bool allowOld, int analysisMode = 0);
    // Writes version 3; the flag is not used.
    static bool WriteTriggerListFile(const CKRString& path, const CSCMTriggerList& list, unsigned int& rememberedCRC,
                                     bool flag);
    bool WriteTriggerList(const CSCMTriggerList& list);
    // One action of a trigger file of the version; the caller owns it. Null
    // for a type outside 1..6 (nothing read after the type and, below
    // version 3, the u32 after it).
    static CSCMTriggerAction* ReadOneCSCMTriggerActionFromBuffer(CKRReqBuffer& buffer, signed char version,
                                                                 char letter);
    // Appends the action in the version-3 form; nothing for null.
    static void WriteOneCSCMTriggerActionToBuffer(const CSCMTriggerAction* action, CKRReqBuffer& buffer,
                                                  char letter);

    // --- proxy servers ("SCMPROXY.SDB") and shadow folders ("SCMSHADOWS.SDB") ---

    // Empty the list and read the file; a missing file leaves the list as
    // it is; a damaged body keeps the records read before. Flags not used.
    static bool ReadProxyServerListFile(const CKRString& path, CSCMProxyServerItemList& list,
                                        unsigned int& rememberedCRC, bool flag);
    static bool WriteProxyServerListFile(const CKRString& path, const CSCMProxyServerItemList& list,
                                         unsigned int& rememberedCRC, bool flag);
    bool ReadProxyServerList(CSCMProxyServerItemList& list);
    bool WriteProxyServerList(const CSCMProxyServerItemList& list);
    static bool ReadShadowFolderListFile(const CKRString& path, CShadowFolderList& list, unsigned int& rememberedCRC,
                                         bool flag);
    // Refuses a file of another version (unless converting) or changed on
    // disk since rememberedCRC was taken.
    static bool WriteShadowFolderListFile(const CKRString& path, const CShadowFolderList& list,
                                          unsigned int& rememberedCRC, bool converting);
    bool ReadShadowFolderList(CShadowFolderList& list);
    bool WriteShadowFolderList(const CShadowFolderList& list);

    // --- mail queue ("SCMMAIL.SDB"); see SCMServerDatabaseMailQueue.cpp ---

    // The most messages a whole-queue read keeps (the newest).
    static constexpr uint32_t kMailQueueLimit = 5000;

    // The live messages with live recipients, oldest first, at most the
    // limit. A queue without such messages is removed (modes 0 and 2).
    bool ReadMailMessagesList(CKRMailMessageList& list, int analysisMode = 0);
    // As above for any path; limit 0 keeps all. A version-1 queue is read
    // only when converting, and then rewritten as version 2 (modes 0, 2).
    // Bytes after the closing 0 (a torn append) are reported at level 5 in
    // modes 1 and 2 and cut off in mode 2; a cut that fails is counted in
    // unsavedRepairs (when given).
    static bool ReadMailMessagesListFile(const CKRString& path, CKRMailMessageList& list, bool removeWhenEmpty,
                                         bool converting, uint32_t limit, int analysisMode = 0,
                                         unsigned int* unsavedRepairs = nullptr);
    // The whole queue; an empty list removes it.
    bool WriteMailMessagesList(const CKRMailMessageList& list);
    static bool WriteMailMessagesListFile(const CKRString& path, const CKRMailMessageList& list, bool converting);
    // Appends one message at the end of the queue (created when missing).
    bool AppendNewMailMessageToQueue(const CKRMailMessage& message);
    // The next message to try after afterID (0 or all ones: from the
    // start) that is live, was tried at most 3 times and not in the last
    // hour, with a sendable recipient (of type 1 when smtpOnly). True with
    // out null when there is none; the queue is then removed when it holds
    // no live message at all. The caller owns out.
    bool ReadNextMessageToSend(CKRMailMessage*& out, uint32_t afterID, bool smtpOnly);
    // Rewrite one stored message in place (its length never changes).
    bool SaveChangesToMailMessage(CKRMailMessage& message);
    bool RemoveRecipientsFromMailMessage(CKRMailMessage& message);
    bool RemoveMailMessageIfNoRecipients(uint32_t recordID);
    // One above the highest record id in the queue; 1 for a missing queue
    // or one without records; all ones when it cannot be read.
    uint32_t GetNextValidMailMessageID();
    // Opens the queue read-write and seeks to the leading length of the
    // record with this id; false (the file closed) when there is none.
    bool OpenMailQueueAndSeekToMailMessage(CKRFile& file, uint32_t recordID);
    // The message of one record body (the caller owns it), or null; see
    // the queue's file for the rules.
    static CKRMailMessage* GetMailMsgFromBufferIfNotDeleted(CKRReqBuffer& buffer, bool keepDeletedRecipients,
                                                            char version, uint32_t wanted,
                                                            unsigned char* otherLive = nullptr);
    // Appends the version-2 record body of the message.
    static void WriteMailMessageToBuffer(const CKRMailMessage* message, CKRReqBuffer& buffer);

    // --- server log ("SCMERROR.SDB"); see SCMServerDatabaseLog.cpp ---

    // Appends one entry; converts a version-1 log, and starts a new log in
    // place of a damaged or foreign one (kept as "SCMERROR.SDB~").
    bool WriteSCMLogEntry(int level, const CVKDateTime& time, const CKRString& message, int number,
                          const CKRString& first, const CKRString& second);
    // Removes the log; true.
    bool ClearSCMLog();
    // Every entry, oldest first (read and dropped when list is null).
    bool ReadAllSCMLogEntries(CKRLogMessageList* list);
    static bool ReadAllSCMLogEntriesFromFile(const CKRString& path, CKRLogMessageList* list);
    // True when there is no log or every record of it reads, up to its
    // closing 0.
    bool IsSCMLogWhole();
    // Keeps only the entries later than the cutoff, as a version-2 log; no
    // log remains when none is.
    bool ClearSCMLogByDate(const CVKDateTime& cutoff);
    // One page of the entries passing the level filter, newest first; the
    // count of all entries and the time of each page's newest entry.
    bool ReadFilteredSCMLogEntries(short level, int filter, int page, int pageSize, CKRLogMessageList* out,
                                   unsigned int* count, CVKDateTimeList* pageStartTimes);
    // The entries from..to passing the filter, oldest first, up to 2501
    // counted entries; next gets the time where the next call starts.
    bool ReadFilteredSCMLogEntriesByDateTimeRange(CVKDateTime from, CVKDateTime to, int level, int filter,
                                                  CKRLogMessageFilteredList& out, CVKDateTime& next);

private:
    CKRString m_directory;                                   // the server database directory, as given
    CSCMDatabaseLockFile m_lockFile;                         // "SCMSRVR.LCK", held while open
    uint32_t m_rememberedCRC[kServerDbFileCount] = {};       // CRC-32 at the last read or write, per list file
    unsigned int m_nUnsavedRepairs = 0;                      // mends of damaged files not written
};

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
//   ReadDbFile / WriteDbFile / ReadDbFileWithRecovery below.
#pragma once

#include "SCMDatabaseLockFile.h"

#include "KRFile.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>
#include <functional>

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
    // readBody. Any exception is logged as "CSCMServerDatabase::" +
    // operationName. True when the body was read to its end.
    static bool ReadDbFile(const CKRString& path, const char* fileName, char letter, signed char minVersion,
                           signed char maxVersion, unsigned int& rememberedCRC, const char* operationName,
                           const BodyReader& readBody);
    // The safe write of a list file: version byte, letter and the whole
    // buffer. With checkFormerFile (and not converting) a file of another
    // version than `version` is refused ("Old DB file format - "), and with
    // checkFormerFile a file changed since rememberedCRC was taken is refused
    // ("Server database file error: CRC has changed - "). On success the
    // remembered CRC is that of the new file and the old content is the
    // savepoint path + "~".
    static bool WriteDbFile(const CKRString& path, signed char version, char letter, const CKRReqBuffer& buffer,
                            unsigned int& rememberedCRC, bool converting, bool checkFormerFile,
                            const char* operationName);
    // The recovering read of the users and security groups: reads the
    // file; on failure with analysis mode 1 or 2 reports the path + "  had
    // a problem." at level 5, then reads the savepoint (path + "~") after
    // emptyList, and with mode 2 writes what was recovered back. Returns
    // what the texts' table gives for each outcome.
    static bool ReadDbFileWithRecovery(const CKRString& path, int analysisMode, unsigned int& rememberedCRC,
                                       const RecoveryTexts& texts, const char* readerName,
                                       const ListFileOperation& readFile, const std::function<void()>& emptyList,
                                       const ListFileOperation& writeFile);

    // The remembered CRC of one list file (0: nothing remembered).
    unsigned int& RememberedCRC(enumServerDbFile file) { return m_rememberedCRC[file]; }

private:
    CKRString m_directory;                                   // the server database directory, as given
    CSCMDatabaseLockFile m_lockFile;                         // "SCMSRVR.LCK", held while open
    uint32_t m_rememberedCRC[kServerDbFileCount] = {};       // CRC-32 at the last read or write, per list file
};

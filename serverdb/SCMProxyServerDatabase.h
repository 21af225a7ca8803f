// CSCMProxyServerDatabase: the proxy server's own small database, a
// directory ("SCMProxyCache/" by convention) holding the options file
// "SCMPROXYOPTNS.SDB" and the lock file "SCMPRXYSRVR.LCK". It is the
// counterpart of CSCMServerDatabase for that directory, with its own lock
// file class, its own file error prefix and one remembered CRC. The
// analyzer uses only GetServerDBInfoForDirectory, to recognise a proxy
// server database directory; the rest serves the proxy server.
//
// The options file is a server database file of version 1 and letter 'o':
// i16 value 1, i16 value 2, byte 2, byte 1, then two string lists that
// are written empty and read and dropped.
#pragma once

#include "SCMDatabaseLockFile.h"
#include "SCMProxyOptions.h"

#include "KRFile.h"
#include "KRString.h"

#include <cstdint>

class CSCMProxyServerDatabase
{
public:
    // Name of the proxy options file inside the directory.
    static constexpr const char* cszProxyOptionsFileName = "SCMPROXYOPTNS.SDB";
    // Name of the lock file held while the database is open.
    static constexpr const char* cszProxyLockFileName = "SCMPRXYSRVR.LCK";
    // Stored version byte of the current options file format.
    static constexpr signed char kCurrentProxyOptionsVersion = 1;

    CSCMProxyServerDatabase();
    // Releases the lock.
    virtual ~CSCMProxyServerDatabase();
    CSCMProxyServerDatabase(const CSCMProxyServerDatabase&) = delete;
    CSCMProxyServerDatabase& operator=(const CSCMProxyServerDatabase&) = delete;

    // out = directory, then '/' unless the directory is empty or already
    // ends in '/', then the file name.
    static void GetDbFilenameWithPath(CKRString& out, const CKRString& directory, const CKRString& fileName);
    // Stores the directory (also on false); true when its options file is readable.
    bool SetServerDatabaseDir(const CKRString& directory);
    // Takes "SCMPRXYSRVR.LCK" and checks the options file, with the
    // server database's level-2 texts. The lock stays held whatever the
    // result; the out flag, when given, is set to false.
    bool OpenDatabaseTables(bool* busy = nullptr);
    // True when the file in the directory exists and is readable and writable.
    bool CheckDbFileAccess(const char* fileName);
    // Releases the lock; true.
    bool CloseDatabaseTables();
    // The file's first byte as a signed value; 0 when it cannot be opened
    // or is empty.
    static signed char GetDBFileVersion(const CKRString& path);
    // True when the directory holds "SCMPROXYOPTNS.SDB"; the format is then
    // 0 for version 1 (current), 1 for a first byte 0x80-0xFF (an older
    // generation by the server database's rule), -1 otherwise. Without the
    // file, false and the format untouched.
    static bool GetServerDBInfoForDirectory(const CKRString& directory, int& format);

    // The options of this directory's file, with its remembered CRC.
    bool ReadSCMProxyOptions(CSCMProxyOptions& options);
    bool WriteSCMProxyOptions(const CSCMProxyOptions& options);
    // Reads an options file of version 1 (the converting flag is not used).
    static bool ReadSCMProxyOptionsFile(const CKRString& path, CSCMProxyOptions& options,
                                        unsigned int& rememberedCRC, bool converting);
    // The safe write; refuses a file of another version (unless converting)
    // or one changed since rememberedCRC was taken.
    static bool WriteSCMProxyOptionsFile(const CKRString& path, const CSCMProxyOptions& options,
                                         unsigned int& rememberedCRC, bool converting);

    // Kind tests: the server database's, without the older-version flag.
    static bool IsFileSCMProxyOptionsFile(const CKRString& path);
    static bool IsFileSCMProxyDbFile(const CKRString& path, char letter, signed char highestVersion,
                                     unsigned char lastByte);
    // "CSCMProxyServerDatabase file error: " + the file's last error text +
    // "[" + path + "]".
    static void LogFileErrorMsg(int level, const CKRFile& file);
    static void LogFileErrorMsgWithNoEmailSend(int level, const CKRFile& file);

    const CKRString& GetServerDatabaseDir() const { return m_directory; }

private:
    CKRString m_directory;                 // the proxy database directory, as given
    CSCMProxyDatabaseLockFile m_lockFile;  // "SCMPRXYSRVR.LCK", held while open
    unsigned int m_rememberedCRC = 0;      // CRC-32 of the options file at its last read or write
};

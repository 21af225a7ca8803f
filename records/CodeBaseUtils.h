// What the system knows about the database types a server database can be
// configured for. Type 1 is the built-in xBase database (the kit in
// platform/xbase); CCodeBaseUtils names it, builds the paths of its table,
// index, memo and log files and creates a database directory with a
// readable failure text. Types 2-5 are relational back ends reached through
// the Qt SQL drivers; CQtDatabaseUtils names them and their drivers and
// says which server platforms support which type, and CRDBMSOptions is the
// vendor setting of a relational definition. The relational types are
// carried through configuration and validation only: no relational
// connection exists in this system. Used by the server database location
// and the user directory database.
#pragma once

#include <cstdint>

#include "KRString.h"

// Database types.
constexpr int16_t kDbTypeNone = 0;
constexpr int16_t kDbTypeXBase = 1;
constexpr int16_t kDbTypeODBC = 2;
constexpr int16_t kDbTypeOracle = 3;
constexpr int16_t kDbTypeMySQL = 4;
constexpr int16_t kDbTypePostgreSQL = 5;

class CCodeBaseUtils
{
public:
    // File names of an xBase table N: N + extension, in the directory.
    static constexpr const char* kCbDbTblExtension = ".KRT";     // data
    static constexpr const char* kCbDbIdxTblExtension = ".KRI";  // index
    static constexpr const char* kCbDbMemoExtension = ".FPT";    // memo
    // The kit's transaction logs, in their subfolder of the database.
    static constexpr const char* kCbLogSubDir = "Log/";
    static constexpr const char* kCbCurrentLogFile = "SCMACTIVE.LOG";
    static constexpr const char* kCbLastLogFile = "SCMLAST.LOG";
    static constexpr const char* kCbLastSuccessfulLogFile = "SCMLASTOK.LOG";

    static bool IsCodeBaseDatabaseType(int16_t type);
    // "License Server Native" (with the application's code replacement)
    // for type 1, else "Unknown". Returns name's text.
    static const char* GetDatabaseTypeName(int16_t type, CKRString& name);
    // dir, a "/" unless dir ends with one, name and the extension.
    static void GetDbTablePath(CKRString& path, const CKRString& dir, const CKRString& name);
    static void GetDbIndexPath(CKRString& path, const CKRString& dir, const CKRString& name);
    static void GetDbMemoFilePath(CKRString& path, const CKRString& dir, const CKRString& name);
    // What a table file's path holds when it is there but is no regular
    // file, looked at without following a link: "is a symbolic link", "is
    // a FIFO", "is a folder" or "is a device or socket"; null for a
    // regular file and for nothing there.
    static const char* NotARegularFile(const CKRString& path);
    // dir, a "/" unless dir ends with one, and sub.
    static void MakeSubDir(CKRString& path, const CKRString& dir, const CKRString& sub);
    // The log subfolder of the database directory.
    static void GetLogFileDirectory(CKRString& path, const CKRString& dir);
    // True when dir is a readable directory or could be made (its parent
    // must exist; a file of that name is a failure, not a directory).
    // Otherwise false, with "Unable to create directory for the " +
    // purpose + the reason + ".  Directory name is " + dir logged at level
    // 2 when log is set and stored in *error when error is given.
    static bool CreateDirectoryWithLogging(const CKRString& dir, const CKRString& purpose, bool log,
                                           CKRString* error = nullptr);
    // CreateDirectoryWithLogging with the purpose "LicenseServerDB".
    static bool CreateDirForNewLicenseServDB(const CKRString& dir, bool log, CKRString* error = nullptr);

private:
    // dir, a "/" unless dir ends with one, name and tail.
    static void JoinPath(CKRString& path, const CKRString& dir, const CKRString& name, const char* tail);
};

class CQtDatabaseUtils
{
public:
    static bool IsQTDatabaseType(int16_t type);
    // "ODBC", "Oracle Native", "MySQL", "PostgreSQL" for 2-5, else
    // "Unknown". Returns name's text.
    static const char* GetDatabaseTypeName(int16_t type, CKRString& name);
    // "QODBC3" and "QPrefetchODBC" 2, "QOCI8" 3, "QMYSQL" 4, "QPSQL" 5
    // (ignoring case); anything else 0.
    static int16_t GetVKDBTypeForDriverType(const CKRString& driver);
    // Types 3-5.
    static bool RequiresHostName(int16_t type);
    static bool RequiresPortNumber(int16_t type);
    // Platforms 1 "Windows", 2 "MacOSX", 3 "Solaris", 4 "Linux", 5 "MacOSX".
    static bool ServerSupportsRDBMS(uint16_t platform);
    static bool ServerSupportsODBC(uint16_t platform);
    static bool ServerSupportsOracle(uint16_t platform);
    static bool ServerSupportsMySQL(uint16_t platform);
    static bool ServerSupportsPostgreSQL(uint16_t platform);
    // The platform's support of a relational type; false for other types.
    static bool ServerSupportsDBType(uint16_t platform, int16_t type);
    // The platform's name, empty for an unknown one. Returns name's text.
    static const char* GetServerTypeName(uint16_t platform, CKRString& name);
};

// The vendor setting of a relational definition.
class CRDBMSOptions
{
public:
    // Vendor types.
    static constexpr int16_t kVendorNone = 0;
    static constexpr int16_t kVendorOracle = 1;
    static constexpr int16_t kVendorSQLServer = 2;
    static constexpr int16_t kVendorMySQL = 3;
    static constexpr int16_t kVendorPostgreSQL = 4;

    CRDBMSOptions() = default;
    CRDBMSOptions(const CRDBMSOptions& other) = default;
    CRDBMSOptions& operator=(const CRDBMSOptions& other) = default;
    virtual ~CRDBMSOptions() = default;

    // Both numbers 0, the text empty.
    void Clear();
    // "Oracle" 1, "SQL Server" 2, "MySQL" 3, "PostgreSQL" 4 (exact case);
    // anything else, the empty text included, 0.
    void SetVendorTypeFromVendorTypeStr(const CKRString& vendor);

    int16_t m_nVendorType = kVendorNone;  // one of the vendor types
    int16_t m_nSecondValue = 0;           // carried only
    CKRString m_strText;                  // carried only
};

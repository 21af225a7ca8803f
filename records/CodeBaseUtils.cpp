/*
 * Stateless helpers that describe database types, build file paths and create database
 * directories. Path builders go through JoinPath, and directory creation through
 * CreateDirectoryWithLogging, which composes one failure text for both the log and the caller. The
 * relational half answers from small tables and number ranges, so it depends on the numeric order
 * of the type and platform constants. Functions that return a name also store it in the caller's
 * string, whose text is what they return.
 */
#include "CodeBaseUtils.h"

#include <sys/stat.h>

#include <cerrno>

#include "ApplicationSpecifics.h"
#include "KRFileSystem.h"
#include "KRLogSink.h"

namespace {

// The four relational types in type order, with their names.
const char* RelationalTypeName(int16_t type)
{
    // The null result for other types is also the test behind IsQTDatabaseType, so a type added
    // here counts as relational at once.
    switch (type) {
    case kDbTypeODBC:
        return "ODBC";
    case kDbTypeOracle:
        return "Oracle Native";
    case kDbTypeMySQL:
        return "MySQL";
    case kDbTypePostgreSQL:
        return "PostgreSQL";
    }
    return nullptr;
}

// What a failed directory creation's system error says, after "because".
const char* ReasonForCreateError(int error)
{
    switch (error) {
    case EEXIST:
        return " because the name matched an existing file or device";
    case ENOENT:
        return " because the parent directory does not exist";
    case EACCES:
        return " because permission was denied";
    }
    // With other errors the message simply goes on without a reason.
    return "";
}

}  // namespace

// ---------------------------------------------------------------- xBase

bool CCodeBaseUtils::IsCodeBaseDatabaseType(int16_t type)
{
    return type == kDbTypeXBase;
}

const char* CCodeBaseUtils::GetDatabaseTypeName(int16_t type, CKRString& name)
{
    if (type == kDbTypeXBase) {
        name = "License Server Native";
        ReplaceAppSpecificCodesInCKRString(name);
    } else {
        name = "Unknown";
    }
    return name.GetSafeStringPtr();
}

void CCodeBaseUtils::JoinPath(CKRString& path, const CKRString& dir, const CKRString& name, const char* tail)
{
    // The result is built in a local string and assigned last, so path may be the same object as
    // dir or name. Both "/data" and "/data/" with "users" and ".KRT" give "/data/users.KRT".
    CKRString joined(dir);
    if (!joined.EndsWith(CKRString("/")))
        joined += "/";
    joined += name;
    joined += tail;
    path = joined;
}

void CCodeBaseUtils::GetDbTablePath(CKRString& path, const CKRString& dir, const CKRString& name)
{
    JoinPath(path, dir, name, kCbDbTblExtension);
}

void CCodeBaseUtils::GetDbIndexPath(CKRString& path, const CKRString& dir, const CKRString& name)
{
    JoinPath(path, dir, name, kCbDbIdxTblExtension);
}

void CCodeBaseUtils::GetDbMemoFilePath(CKRString& path, const CKRString& dir, const CKRString& name)
{
    JoinPath(path, dir, name, kCbDbMemoExtension);
}

const char* CCodeBaseUtils::NotARegularFile(const CKRString& path)
{
    struct stat status {};
    // lstat examines a link itself, not its target. A failed call gives null just as a regular
    // file does, so null alone does not prove that the file exists.
    if (::lstat(path.GetSafeStringPtr(), &status) != 0 || S_ISREG(status.st_mode))
        return nullptr;
    if (S_ISLNK(status.st_mode))
        return "is a symbolic link";
    if (S_ISFIFO(status.st_mode))
        return "is a FIFO";
    if (S_ISDIR(status.st_mode))
        return "is a folder";
    return "is a device or socket";
}

void CCodeBaseUtils::MakeSubDir(CKRString& path, const CKRString& dir, const CKRString& sub)
{
    JoinPath(path, dir, sub, "");
}

void CCodeBaseUtils::GetLogFileDirectory(CKRString& path, const CKRString& dir)
{
    // The subfolder constant ends in "/", so "/data" becomes "/data/Log/" and a later JoinPath
    // adds no second slash.
    MakeSubDir(path, dir, CKRString(kCbLogSubDir));
}

bool CCodeBaseUtils::CreateDirectoryWithLogging(const CKRString& dir, const CKRString& purpose, bool log,
                                                CKRString* error)
{
    // A readable file of that name is no directory: creating fails below.
    if (kr_isdir(dir, 'r'))
        return true;
    // Cleared so that a failure which sets no error is not explained by a stale value from an
    // earlier call.
    errno = 0;
    if (kr_mkdir(dir, false))
        return true;
    // Saved at once, because the string work and logging below may change errno.
    const int failure = errno;
    if (!log && !error)
        return false;
    // For a missing parent the text reads "Unable to create directory for the LicenseServerDB
    // because the parent directory does not exist.  Directory name is /data/db".
    CKRString text("Unable to create directory for the ");
    text += purpose;
    text += ReasonForCreateError(failure);
    text += ".  Directory name is ";
    text += dir;
    if (log)
        LogMessage(2, text.GetSafeStringPtr(), failure, nullptr, nullptr);
    if (error)
        *error = text;
    return false;
}

bool CCodeBaseUtils::CreateDirForNewLicenseServDB(const CKRString& dir, bool log, CKRString* error)
{
    return CreateDirectoryWithLogging(dir, CKRString("LicenseServerDB"), log, error);
}

// ---------------------------------------------------------------- relational

bool CQtDatabaseUtils::IsQTDatabaseType(int16_t type)
{
    return RelationalTypeName(type) != nullptr;
}

const char* CQtDatabaseUtils::GetDatabaseTypeName(int16_t type, CKRString& name)
{
    const char* known = RelationalTypeName(type);
    name = known ? known : "Unknown";
    return name.GetSafeStringPtr();
}

int16_t CQtDatabaseUtils::GetVKDBTypeForDriverType(const CKRString& driver)
{
    static const struct
    {
        const char* driver;
        int16_t type;
    } drivers[] = {{"QODBC3", kDbTypeODBC},  {"QOCI8", kDbTypeOracle}, {"QPrefetchODBC", kDbTypeODBC},
                   {"QMYSQL", kDbTypeMySQL}, {"QPSQL", kDbTypePostgreSQL}};
    for (const auto& d : drivers)
        if (driver.Compare(d.driver, true) == 0)
            return d.type;
    return kDbTypeNone;
}

bool CQtDatabaseUtils::RequiresHostName(int16_t type)
{
    // Relies on types 3 to 5 being consecutive; a type numbered between them would be included
    // without further change. ODBC, type 2, falls outside.
    return type >= kDbTypeOracle && type <= kDbTypePostgreSQL;
}

bool CQtDatabaseUtils::RequiresPortNumber(int16_t type)
{
    return RequiresHostName(type);
}

bool CQtDatabaseUtils::ServerSupportsRDBMS(uint16_t platform)
{
    return platform >= 1 && platform <= 5;
}

bool CQtDatabaseUtils::ServerSupportsODBC(uint16_t platform)
{
    return platform == 1;
}

bool CQtDatabaseUtils::ServerSupportsOracle(uint16_t platform)
{
    // Platform 5 is left out although it shares the name "MacOSX" with platform 2, so the number
    // decides and not the name.
    return platform >= 1 && platform <= 4;
}

bool CQtDatabaseUtils::ServerSupportsMySQL(uint16_t platform)
{
    return ServerSupportsRDBMS(platform);
}

bool CQtDatabaseUtils::ServerSupportsPostgreSQL(uint16_t platform)
{
    return ServerSupportsRDBMS(platform);
}

bool CQtDatabaseUtils::ServerSupportsDBType(uint16_t platform, int16_t type)
{
    // A new relational type needs a case here as well as in RelationalTypeName, or it is
    // recognised but supported on no platform.
    switch (type) {
    case kDbTypeODBC:
        return ServerSupportsODBC(platform);
    case kDbTypeOracle:
        return ServerSupportsOracle(platform);
    case kDbTypeMySQL:
        return ServerSupportsMySQL(platform);
    case kDbTypePostgreSQL:
        return ServerSupportsPostgreSQL(platform);
    }
    return false;
}

const char* CQtDatabaseUtils::GetServerTypeName(uint16_t platform, CKRString& name)
{
    static const char* const names[] = {"Windows", "MacOSX", "Solaris", "Linux", "MacOSX"};
    // The range check also guards the array index: platforms 1 to 5 map to entries 0 to 4.
    // Widening ServerSupportsRDBMS requires more names here.
    name = ServerSupportsRDBMS(platform) ? names[platform - 1] : "";
    return name.GetSafeStringPtr();
}

// ---------------------------------------------------------------- vendor

void CRDBMSOptions::Clear()
{
    m_nVendorType = kVendorNone;
    m_nSecondValue = 0;
    m_strText = "";
}

void CRDBMSOptions::SetVendorTypeFromVendorTypeStr(const CKRString& vendor)
{
    // Vendor numbers are separate from the database types: Oracle is 1 here but 3 as a type, so
    // the two must not be interchanged.
    static const struct
    {
        const char* name;
        int16_t type;
    } vendors[] = {{"SQL Server", kVendorSQLServer},
                   {"Oracle", kVendorOracle},
                   {"MySQL", kVendorMySQL},
                   {"PostgreSQL", kVendorPostgreSQL}};
    // Reset first, so an unknown name does not leave the previous vendor in place. The comparison
    // is case-sensitive, unlike the driver lookup: "oracle" gives kVendorNone.
    m_nVendorType = kVendorNone;
    for (const auto& v : vendors)
        if (vendor.Compare(v.name, false) == 0)
            m_nVendorType = v.type;
}

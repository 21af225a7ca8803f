/*
 * Opens, closes and guards the user directory's tables, and keeps the flags that tell whether a
 * conversion is running or being attempted. An opening goes from Initialize to InitializeXBase,
 * which checks the folder, connects and then either takes the ownership lock, packs and opens, or
 * just opens when it is not for update. The steps share the connection pointer, the tables-open
 * flag and the status word. A step that fails returns false, and the outer Initialize then
 * releases whatever was set up. The status word and the converting user's name are handled under
 * the status mutex in the conversion methods.
 */
#include "LicenseServerDB.h"

#include "CodeBaseUtils.h"
#include "DbConnection.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "LSLDAPServerTbl.h"
#include "LSMessageLogTbl.h"
#include "ServerDbLocation.h"

CLicenseServerDB::CLicenseServerDB() = default;

CLicenseServerDB::~CLicenseServerDB()
{
    CloseAllTablesForCodeBaseCleanup();
    // The managers' tables go before the connection the base deletes.
    for (CTblMgr* manager : AllTableMgrs(true))
        manager->SetTable(nullptr, 0, false);
}

void CLicenseServerDB::LogMessage(int level, const char* text, long code)
{
    ::LogMessage(level, text, code, nullptr, nullptr);
}

void CLicenseServerDB::LogMessage(int level, const char* prefix, const char* reason, long code)
{
    CKRString text(prefix);
    text += reason;
    ::LogMessage(level, text.GetSafeStringPtr(), code, nullptr, nullptr);
}

// The nine data managers are what gets initialised, packed and opened one by one. The two lock
// managers are left out there because GetServerDBLock deals with them, but closing must include
// them. They stand last, so the data tables are closed before the lock tables.
std::vector<CTblMgr*> CLicenseServerDB::AllTableMgrs(bool withLocks)
{
    std::vector<CTblMgr*> managers = {&m_userTblMgr,        &m_optionsTblMgr,     &m_phoneEmailTypeTblMgr,
                                      &m_phoneTblMgr,       &m_emailTblMgr,       &m_oldPasswordTblMgr,
                                      &m_logTblMgr,         &m_ldapServerTblMgr,  &m_oldUsernameTblMgr};
    if (withLocks) {
        managers.push_back(&m_serverIDTblMgr);
        managers.push_back(&m_ownershipTblMgr);
    }
    return managers;
}

// ------------------------------------------------------------ opening

void CLicenseServerDB::StaticBuildDirPathToServerDb(const CKRString& directory, CKRString& out, bool noFolder)
{
    out = directory;
    // The slash is added only when it is missing, so "/srv/db" and "/srv/db/" both give
    // "/srv/db/LicenseServDb/". With noFolder the result stops at "/srv/db/".
    if (!out.EndsWith(CKRString("/")))
        out += "/";
    if (!noFolder)
        out += kUserDirectoryFolder;
}

void CLicenseServerDB::BuildDirPathToServerDb(CKRString& out)
{
    StaticBuildDirPathToServerDb(CKRString(), out, false);
}

bool CLicenseServerDB::Initialize(short type, const CKRString& directory, bool flag)
{
    CServerDbLocation location;
    location.m_nDatabaseType = type;
    StaticBuildDirPathToServerDb(directory, location.m_strDirectory, false);
    // A relational type is turned away here with the status set to database missing, without
    // reaching the overload below.
    if (CQtDatabaseUtils::IsQTDatabaseType(type)) {
        m_bTablesOpen = 0;
        SetStatusServerDbMissing();
        return false;
    }
    return Initialize(location, flag, true);
}

bool CLicenseServerDB::Initialize(CServerDbLocation& location, bool flag, bool openForUpdate)
{
    try {
        // A second initialisation would leak the first one's connection
        // and ownership lock and reopen tables that are open.
        if (m_pCurrentConnection != nullptr || m_bTablesOpen) {
            LogMessage(2, "Unable to initialize the License Server database because ",
                       "it is already initialized.", 0);
            // This must return directly: falling through to the cleanup below would close the
            // tables and connection of the database that is already in use.
            return false;
        }
        m_bInitializationFlag = flag;
        m_nDBType = location.m_nDatabaseType;
        // This overload takes the directory as it is, so its caller must pass the user directory
        // folder itself, with "LicenseServDb/" already appended.
        m_strDirectory = location.m_strDirectory;
        SetStatus(1);
        bool ok = false;
        if (CCodeBaseUtils::IsCodeBaseDatabaseType(m_nDBType)) {
            ok = InitializeXBase(m_strDirectory, openForUpdate);
        } else if (!CQtDatabaseUtils::IsQTDatabaseType(m_nDBType)) {
            // Only an unknown type gets this line. A relational type matches neither branch and
            // simply leaves ok false.
            LogMessage(2, "Server database type is unknown!", 0);
            m_bTablesOpen = 0;
        }
        if (ok)
            return true;
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::Initialize", 0, nullptr, nullptr);
    }
    // Reached both by a step that returned false and by an exception, so a half-finished opening
    // is undone in one place.
    ReleaseAfterFailedInitialize();
    // The init-failed bit is added unless bit 0x10 is set. After a version mismatch, for example,
    // GetServerDBLock has set 8; 8 & 0x10 is 0, so 0x2 is added too.
    if ((GetStatus(kWaitForever) & kStatusNoFailureBit) == 0)
        AppendStatus(kStatusInitFailed);
    return false;
}

bool CLicenseServerDB::InitializeXBase(const CKRString& directory, bool openForUpdate)
{
    // The limit covers the whole path, folder name included. "LicenseServDb/" takes 14 of the 240
    // bytes, which leaves 226 for the server database folder with its slash.
    if (directory.GetLength() > kMaxDirectoryBytes) {
        LogMessage(2, "Unable to initialize the License Server database because ",
                   "the specified directory is too long.", 0);
        return false;
    }
    // The local pointer owns the connection until it has been initialised, so each early return
    // below deletes it and the member stays null.
    auto connection = std::make_unique<CCbDbConnection>();
    SetupAllTableMgrs(m_nDBType);
    // The folder is judged before this object connects to it. The check may open the ownership
    // table through a connection of its own, which it closes again before returning.
    if (!ReportUnusableFolder(directory))
        return false;
    WarnAboutUserDirectoryFolder(directory);
    WarnAboutReadableUserDirectoryTables(directory);
    if (!connection->Initialize(directory, !openForUpdate))
        return false;
    // From here the member owns the connection, and a later failure is cleaned up through
    // CleanupForConversionUpgradeMove.
    m_pCurrentConnection = connection.release();
    m_connectionMgr.SetCurrentDBConnection(m_pCurrentConnection, m_nDBType);

    bool possiblyCorrupt = false;
    if (openForUpdate)
        return OpenDatabaseDuringInitialization(&possiblyCorrupt);
    // Not for update: the ownership lock is not taken and nothing is packed. InitializeTables has
    // to come first, since it ties the managers to the connection.
    m_bTablesOpen = InitializeTables() && OpenDatabaseTables(&possiblyCorrupt) ? 1 : 0;
    return m_bTablesOpen != 0;
}

bool CLicenseServerDB::ReportUnusableFolder(const CKRString& directory)
{
    CKRString problems;
    const UserDirectoryState state = InspectUserDirectory(directory, problems);
    // Complete also covers an ownership table that could not be opened, for instance because a
    // running server holds it; the real opening then reports the cause.
    if (state == UserDirectoryState::kComplete)
        return true;
    CKRString text("Unable to open the user directory in ");
    text += directory;
    switch (state) {
    case UserDirectoryState::kDamaged:
        text += " because it is damaged: ";
        text += problems;
        text += ". Nothing was changed; restore the user directory from a backup.";
        break;
    case UserDirectoryState::kEmpty:
        text += " because the folder is empty. Making a new user directory there (a conversion does) replaces it.";
        break;
    case UserDirectoryState::kNotAFolder:
        text += " because it is not a folder.";
        break;
    // Only the absent state gets here: complete has returned above and the other states have their
    // own cases.
    default: {
        // No folder: the database is missing; an interrupted creation may
        // have left its unfinished folder beside.
        const CKRString unfinished = InterruptedCreationBeside(directory);
        if (unfinished.IsEmpty()) {
            text += " because there is none: the folder does not exist. Choose the server database folder that "
                    "holds the user directory, or make a new one there (a conversion does).";
            break;
        }
        text += " because there is none: an interrupted creation left only the unfinished folder ";
        text += unfinished;
        text += ". Making a new user directory there (a conversion does) removes it.";
        break;
    }
    }
    if (!text.IsEmpty())
        LogMessage(2, text.GetSafeStringPtr(), 0);
    SetStatusServerDbMissing();
    return false;
}

void CLicenseServerDB::ReleaseAfterFailedInitialize()
{
    m_bTablesOpen = 0;
    CleanupForConversionUpgradeMove();
}

bool CLicenseServerDB::SetupAllTableMgrs(short type)
{
    if (!CCodeBaseUtils::IsCodeBaseDatabaseType(type))
        return true;
    // These are the same eleven managers that AllTableMgrs(true) lists. A new table has to be
    // added in both places, or it is either never given a table object or never closed.
    m_ownershipTblMgr.SetTable(new CCbDbTblOwnershipLock, 0, false);
    m_serverIDTblMgr.SetTable(new CCbDbTblServerID, 0, false);
    m_userTblMgr.SetTable(new CCbDbTblLSUser, 0, false);
    m_optionsTblMgr.SetTable(new CCbDbTblLSDbOptions, 0, false);
    m_phoneEmailTypeTblMgr.SetTable(new CCbDbTblLSPhoneEmailType, 0, false);
    m_phoneTblMgr.SetTable(new CCbDbTblLSPhoneNumber, 0, false);
    m_emailTblMgr.SetTable(new CCbDbTblLSEmail, 0, false);
    m_oldPasswordTblMgr.SetTable(new CCbDbTblLSOldPassword, 0, false);
    m_logTblMgr.SetTable(new CCbDbTblLSMessageLog, 0, false);
    m_ldapServerTblMgr.SetTable(new CCbDbTblLSLDAPServer, 0, false);
    m_oldUsernameTblMgr.SetTable(new CCbDbTblLSOldUsername, 0, false);
    return true;
}

bool CLicenseServerDB::InitializeTables()
{
    bool ok = true;
    // The call stands before "&& ok", so every manager is initialised even after one has failed,
    // and the result is still false.
    for (CTblMgr* manager : AllTableMgrs(false))
        ok = manager->Initialize(&m_connectionMgr) && ok;
    if (!ok)
        LogMessage(2, "The CLicenseServerDB object's table initialization failed.", 0);
    return ok;
}

bool CLicenseServerDB::OpenDbTableWithLogging(CTblMgr& manager, bool* possiblyCorrupt)
{
    // The mode has to be set before OpenTable, which is the next call on the manager.
    manager.SetDBConversionMode(m_bConversionMode);
    if (manager.OpenTable(false))
        return true;
    CKRString text("Unable to open the ");
    text += manager.GetTableName();
    text += " table due to the following error: ";
    const int32_t number = manager.GetLastErrorNum();
    CKRString error;
    manager.GetLastErrorStr(error);
    text += error;
    LogMessage(2, text.GetSafeStringPtr(), number);
    // Other errors leave the flag as it was, so the caller must start it at false.
    if (possiblyCorrupt != nullptr && number == -200)
        *possiblyCorrupt = true;
    return false;
}

bool CLicenseServerDB::OpenDatabaseTables(bool* possiblyCorrupt)
{
    // Stops at the first table that fails. Those opened before it stay open until the failed
    // Initialize releases them.
    for (CTblMgr* manager : AllTableMgrs(false))
        if (!OpenDbTableWithLogging(*manager, possiblyCorrupt))
            return false;
    return true;
}

bool CLicenseServerDB::PackDbTableWithLogging(CTblMgr& manager)
{
    if (manager.PackDatabaseTable())
        return true;
    CKRString text("Unable to pack the ");
    text += manager.GetTableName();
    text += " table due to the following error: ";
    const int32_t number = manager.GetLastErrorNum();
    CKRString error;
    manager.GetLastErrorStr(error);
    text += error;
    // Logged at level 3, not 2 as for a failed open, because a failed pack does not stop the
    // opening.
    LogMessage(3, text.GetSafeStringPtr(), number);
    return false;
}

bool CLicenseServerDB::CompactDatabaseTables()
{
    for (CTblMgr* manager : AllTableMgrs(false))
        if (!PackDbTableWithLogging(*manager))
            return false;
    return true;
}

bool CLicenseServerDB::OpenDatabaseDuringInitialization(bool* possiblyCorrupt)
{
    // Besides taking the lock, this initialises the data managers, which the packing and opening
    // below rely on.
    if (!GetServerDBLock(CKRString()))
        return false;
    // The result is not used: packing ends at the first table that fails, and the opening goes on
    // with the tables as they are.
    CompactDatabaseTables();
    if (!OpenDatabaseTables(possiblyCorrupt))
        return false;
    m_pCurrentConnection->SaveLogFileOnSuccessfulStartup();
    // Set last, so ObtainTheDbMutex refuses callers until every table is open.
    m_bTablesOpen = 1;
    return true;
}

bool CLicenseServerDB::GetServerDBLock(const CKRString&)
{
    try {
        // The lock tables do not pass through OpenDbTableWithLogging, so they get the conversion
        // mode here, before the lock attempt.
        if (CTblGeneric* table = m_ownershipTblMgr.GetTable())
            table->SetDBConversionMode(m_bConversionMode);
        if (CTblGeneric* table = m_serverIDTblMgr.GetTable())
            table->SetDBConversionMode(m_bConversionMode);
        unsigned int code = 0;
        if (!m_ownershipTblMgr.ObtainDatabaseLock(&m_connectionMgr, kDatabaseVersion, &code, &m_strFoundVersion)) {
            const int32_t number = m_ownershipTblMgr.GetLastErrorNum();
            CKRString error;
            m_ownershipTblMgr.GetLastErrorStr(error);
            LogMessage(2, error.GetSafeStringPtr(), number);
            if (code == COwnershipLockTblGeneric::kVersionMismatch)
                SetStatus(kStatusVersionMismatch);
            return false;
        }
        // If this fails the lock has already been obtained; the failed Initialize gives it up when
        // it closes the lock managers' tables.
        return InitializeTables();
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::GetServerDBLock", 0, nullptr, nullptr);
    }
    return false;
}

// ------------------------------------------------------------ closing

void CLicenseServerDB::CloseDatabaseTables()
{
    try {
        for (CTblMgr* manager : AllTableMgrs(true))
            manager->CloseTable();
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::CloseDatabaseTables", 0, nullptr, nullptr);
    }
}

void CLicenseServerDB::UnitializeDatabaseTables()
{
    try {
        for (CTblMgr* manager : AllTableMgrs(true))
            manager->Uninitialize();
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::UnitializeDatabaseTables", 0, nullptr, nullptr);
    }
}

void CLicenseServerDB::CloseAllTablesForCodeBaseCleanup()
{
    CloseDatabaseTables();
}

// Closes the tables but keeps the table objects and the connection. Because the connection pointer
// stays set, Initialize refuses this object until CleanupForConversionUpgradeMove has run.
void CLicenseServerDB::FlushAndCloseAllDatabases()
{
    if (!m_bTablesOpen)
        return;
    // Cleared before the closing starts, so that ObtainTheDbMutex turns new callers away; a second
    // call of this method then does nothing.
    m_bTablesOpen = 0;
    CloseDatabaseTables();
    UnitializeDatabaseTables();
}

void CLicenseServerDB::CleanupForConversionUpgradeMove()
{
    try {
        // Each table is closed, detached and dropped before the connection goes, because the
        // tables work through it. The lock managers are included, so the ownership lock goes as
        // well.
        for (CTblMgr* manager : AllTableMgrs(true)) {
            manager->CloseTable();
            manager->Uninitialize();
            manager->SetTable(nullptr, 0, false);
        }
        if (m_pCurrentConnection != nullptr) {
            m_pCurrentConnection->Uninitialize();
            DeleteCurrentConnection();
        }
    } catch (...) {
        LogMessageForException(2, "CVantrokServerDB::CleanupForConversionUpgradeMove", 0, nullptr, nullptr);
    }
}

void CLicenseServerDB::GetLogFilePathToRecover(CKRString& out)
{
    // Without a connection, out keeps the value the caller gave it.
    if (m_pCurrentConnection != nullptr)
        m_pCurrentConnection->GetLogFilePathToRecover(&out);
}

bool CLicenseServerDB::CommitTransactionWithFileFlushing(CDBConnectionSmartPtr& holder)
{
    return holder.CommitTransaction();
}

// ------------------------------------------------------------ conversion status

bool CLicenseServerDB::IsBeingConverted(bool& converting, CKRString* user)
{
    // One lock covers both reads, so the flag and the name belong to the same moment. When the
    // lock fails, neither output is touched.
    CKRMutexMgr lock(&m_statusMutex, false);
    if (!lock.GetLock(kWaitForever)) {
        LogMessage(2, "Could not get lock on status mutex.", 0);
        return false;
    }
    // Only bit 0x20 counts. A status with just the attempt bit 0x40 gives false.
    converting = (m_nStatus & kStatusConverting) != 0;
    if (user != nullptr)
        *user = m_strConvertingUser;
    return true;
}

bool CLicenseServerDB::GetUsernameDoingConversion(CKRString& out)
{
    CKRMutexMgr lock(&m_statusMutex, false);
    if (!lock.GetLock(kWaitForever)) {
        LogMessage(2, "Could not get lock on status mutex.", 0);
        return false;
    }
    // True means the name was read, not that a conversion is running; the name may be empty.
    out = m_strConvertingUser;
    return true;
}

bool CLicenseServerDB::SetUsernameDoingConversion(const char* user)
{
    CKRMutexMgr lock(&m_statusMutex, false);
    if (!lock.GetLock(kWaitForever)) {
        LogMessage(2, "Could not get lock on status mutex.", 0);
        return false;
    }
    // A null user stores an empty name, which is how the name can be cleared.
    m_strConvertingUser = CKRString(user != nullptr ? user : "");
    return true;
}

// The tests and the setting of the bit happen under one lock, so of two admins asking at once only
// one gets true.
bool CLicenseServerDB::SetFlagAttemptToStartServerDbConversion(CKRString& reason)
{
    try {
        CKRMutexMgr lock(&m_statusMutex, false);
        if (!lock.GetLock(kWaitForever)) {
            LogMessage(2, "Could not get lock to check server db status.", 0);
            reason = "Could not get lock to check server db status.";
            return false;
        }
        if (m_nStatus & kStatusConverting) {
            reason = "The conversion process could not be started because another conversion is already in "
                     "progress.";
            return false;
        }
        if (m_nStatus & kStatusAttemptingConversion) {
            reason = "The conversion process could not be started because another admin user is attempting to "
                     "start the conversion process.";
            return false;
        }
        // A status of 0x1 becomes 0x41. The next caller finds 0x41 & 0x40 nonzero and is refused.
        // The bit stays set after the mutex is released.
        m_nStatus |= kStatusAttemptingConversion;
        return true;
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::SetFlagAttemptToStartServerDbConversion", 0, nullptr, nullptr);
        reason = "An unexpected error occurred when trying to start the server db conversion process.";
    }
    return false;
}

bool CLicenseServerDB::ObtainTheDbMutex(CKRMutexMgr& lock)
{
    // The flag is tested first, so closed tables give false without waiting for the mutex. On true
    // the mutex is held through the caller's lock object.
    return m_bTablesOpen && lock.GetLock(kWaitForever);
}

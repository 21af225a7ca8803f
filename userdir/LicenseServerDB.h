// The user directory database: the server's directory of users kept as
// xBase tables in "LicenseServDb/" under a server database folder. It owns
// one table manager per table, opens the folder under the database
// ownership lock, and offers every operation the system performs on the
// directory: reading all users with their child rows, saving one user
// with its children in one transaction, deleting, logout and login, the
// options, directory servers, message log and the conversion status.
// The conversion of an old server database is its caller; tests and
// fixtures make an empty directory with CreateEmptyUserDirectory.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "ConfigurableBackendServerDb.h"
#include "LSDbOptionsTbl.h"
#include "LSLogMessage.h"
#include "LSUserChildTbls.h"
#include "LSUserTbl.h"
#include "OwnershipLockTbl.h"
#include "ServerIDTbl.h"
#include "UserChildRows.h"

class CDBConnectionSmartPtr;
class CEmail;
class CEmailList;
class CKRStringList;
class COldPassword;
class COldPasswordList;
class CPhoneNumber;
class CPhoneNumberList;
class CServerDbLocation;
class CVKDateTimeList;
class CVKLDAPServerList;
class CVKOldUsername;
class CVKUser;
class CVKUserList;
class LList;

class CLicenseServerDB : public CConfigurableBackendServerDb
{
public:
    // The folder below a server database folder.
    static constexpr const char* kUserDirectoryFolder = "LicenseServDb/";
    // The version text of the ownership-lock row this code opens.
    static constexpr const char* kDatabaseVersion = "4.0a";
    // Longest accepted directory path, in bytes.
    static constexpr unsigned int kMaxDirectoryBytes = 240;
    // Status bits and values of the status word.
    static constexpr unsigned int kStatusInitFailed = 0x2;
    static constexpr unsigned int kStatusNoFailureBit = 0x10;
    static constexpr unsigned int kStatusConverting = 0x20;
    static constexpr unsigned int kStatusAttemptingConversion = 0x40;
    static constexpr unsigned int kStatusVersionMismatch = 8;

    CLicenseServerDB();
    // Closes every table.
    ~CLicenseServerDB() override;

    static void LogMessage(int level, const char* text, long code);
    static void LogMessage(int level, const char* prefix, const char* reason, long code);

    // ---- opening and closing ----------------------------------------
    // Opens directory/"LicenseServDb/" of the given type, for update.
    // False for a relational type, when the folder holds no usable user
    // directory, or when this object is already initialised.
    bool Initialize(short type, const CKRString& directory, bool flag);
    bool Initialize(CServerDbLocation& location, bool flag, bool openForUpdate);
    // out := directory + '/' when missing, then "LicenseServDb/" unless
    // noFolder.
    static void StaticBuildDirPathToServerDb(const CKRString& directory, CKRString& out, bool noFolder);
    void BuildDirPathToServerDb(CKRString& out) override;
    bool SetupAllTableMgrs(short type);
    bool InitializeTables();
    bool OpenDatabaseTables(bool* possiblyCorrupt);
    bool OpenDbTableWithLogging(CTblMgr& manager, bool* possiblyCorrupt);
    bool CompactDatabaseTables();
    bool PackDbTableWithLogging(CTblMgr& manager);
    bool OpenDatabaseDuringInitialization(bool* possiblyCorrupt);
    bool GetServerDBLock(const CKRString& unused);
    void CloseDatabaseTables();
    void UnitializeDatabaseTables();
    void CloseAllTablesForCodeBaseCleanup() override;
    void FlushAndCloseAllDatabases();
    // Releases every table object and the connection: the state after
    // construction but for the status word, converting user and folder.
    void CleanupForConversionUpgradeMove();
    void GetLogFilePathToRecover(CKRString& out);
    bool CommitTransactionWithFileFlushing(CDBConnectionSmartPtr& holder);

    // ---- users ----------------------------------------------------------
    // Fills an empty list with every user row (the list owns them), sorted
    // by its primary key, with their child lists.
    bool ReadAllUsersIntoUserList(CVKUserList& list);
    // The user's record id, or 0xFFFFFFFF; with a transaction all or
    // nothing. Refused, with a level-2 line: a text holding a NUL byte, a
    // login empty as the table would keep it (StoredLoginName) or not UTF-8
    // text, a password with white space at an end, and a login another live
    // user holds.
    unsigned int SaveUserRecord(CVKUser& user, bool useTransaction);
    // Flags the row deleted (it stays and is still read).
    bool DeleteUserRecord(unsigned int recordId, const CVKDateTime& when);
    bool SetUserLastLogoutDate(unsigned int recordId, CVKDateTime when);
    // 0 accepted, 3 refused (also for an empty login), 255 not open.
    unsigned char ValidateUserLogin(const char* login, const char* password);

    bool ReadPhoneNumberList(CVKUser* user);
    bool ReadEmailList(CVKUser* user);
    bool ReadOldPasswordList(CVKUser* user);
    bool ReadOldUsernameList(CVKUser* user);
    bool SavePhoneNumberList(CPhoneNumberList* list, unsigned int userId, CKRString& reason);
    bool SaveEmailList(CEmailList* list, unsigned int userId, CKRString& reason);
    bool SaveOldPasswordList(COldPasswordList* list, unsigned int userId, CKRString& reason);
    unsigned int SavePhoneNumberRecord(CPhoneNumber& record, CKRString& reason);
    unsigned int SaveEmailRecord(CEmail& record, CKRString& reason);
    unsigned int SaveOldPasswordRecord(COldPassword& record, CKRString& reason);
    unsigned int SaveOldUsernameRecord(CVKOldUsername& record, CKRString& reason);
    bool SaveOldUsernameList(const CKRStringList& names, unsigned int userId, const CKRString& loginName,
                             CKRString& reason);
    bool DeleteOldUsername(const CKRString& name);
    bool ReadEntirePhoneNumberList(CVKUserList& list);
    bool ReadEntireEmailList(CVKUserList& list);
    bool ReadEntireOldPasswordList(CVKUserList& list);
    bool ReadEntireOldUsernameList(CVKUserList& list);
    void AllocateSpaceInListForDbRecords(CTblMgr* manager, LList* list, long minimum, int unused);

    // ---- options, directory servers, message log ------------------------
    bool ReadLSDbOptions(CLSDbOptions& out);
    bool SaveLSDbOptions(const CLSDbOptions& options, bool useTransaction);
    bool ReadLDAPServers(CVKLDAPServerList& list);
    bool SaveLDAPServers(CVKLDAPServerList& list, bool useTransaction);
    bool DeleteLDAPServerRecord(unsigned int recordId, CKRString& reason);
    bool SaveLogMessageForConversion(CLSLogMessage& message);
    bool ReadAllLogMessagesIntoList(CLSLogMessageList* list);
    bool ReadFilteredLogMessagesIntoList(short level, CLSLogMessageFilteredList::LogFilterType filter, long page,
                                         long pageSize, CLSLogMessageList* list, unsigned long* total,
                                         CVKDateTimeList* pageDates);
    bool ClearLogTable();
    bool DeleteLogMessageRecordsByDate(const CVKDateTime& cutoff);

    // ---- conversion status ----------------------------------------------
    bool IsBeingConverted(bool& converting, CKRString* user);
    bool GetUsernameDoingConversion(CKRString& out);
    bool SetUsernameDoingConversion(const char* user);
    bool SetFlagAttemptToStartServerDbConversion(CKRString& reason);

    bool AreTablesOpen() const { return m_bTablesOpen != 0; }
    const CKRString& GetDirectory() const { return m_strDirectory; }

private:
    // Users by record id, built once per read of all users: a vector sorted
    // by id, a fraction of a hash map's memory when the users are many.
    class UserIndex
    {
    public:
        explicit UserIndex(const CVKUserList& list);
        // The first user of the list with the id, or null.
        CVKUser* Find(uint32_t id) const;
        // visit(id, user) for the first user of the list with each id.
        void ForEachFirst(const std::function<void(uint32_t, CVKUser&)>& visit) const;

    private:
        std::vector<std::pair<uint32_t, CVKUser*>> m_users;  // by id, then list order
    };
    static UserIndex IndexUsers(const CVKUserList& list) { return UserIndex(list); }

    // Every manager in the fixed table order, then (withLocks) "SERVERID"
    // and "OWNERLCK".
    std::vector<CTblMgr*> AllTableMgrs(bool withLocks);
    bool ReadAllChildLists(CVKUserList& list, const UserIndex& users);
    // Each child table read whole into rows (false: a row or the table is
    // damaged, reported); the rows are not handed to any user yet.
    bool PackEntirePhoneNumberList(CUserChildRows& rows);
    bool PackEntireEmailList(CUserChildRows& rows);
    bool PackEntireOldPasswordList(CUserChildRows& rows);
    bool PackEntireOldUsernameList(CUserChildRows& rows);
    // Sorts rows and gives the first user of each id its rows.
    static void AttachChildRows(const CUserChildRows::Ref& rows, const UserIndex& users);
    // One table packed and made into the lists of list's users by make.
    bool ReadEntireChildList(CVKUserList& list, bool (CLicenseServerDB::*pack)(CUserChildRows&),
                             const std::function<void(CVKUser&)>& make);
    bool SaveUserChildren(CVKUser& user, CKRString& reason, CKRString& extra);
    // Releases what a failed Initialize left: tables, lock, connection.
    void ReleaseAfterFailedInitialize();
    bool InitializeXBase(const CKRString& directory, bool openForUpdate);
    // True when the folder holds a whole user directory; otherwise says
    // why not in a level-2 line and sets the status to server database
    // missing.
    bool ReportUnusableFolder(const CKRString& directory);
    bool ObtainTheDbMutex(CKRMutexMgr& lock);
    // The first step of a save that fails: not open, no connection, or
    // (useTransaction) no transaction; null when the save may go on.
    const char* BeginSave(CDBConnectionSmartPtr& holder, bool useTransaction);
    // Why the user's texts cannot be stored as given (a NUL byte in any of
    // them, no login, a login that is not UTF-8 text, a password with white
    // space at an end, which the stored form drops); null when they can.
    static const char* UserTextNotStorable(const CVKUser& user);
    // False, with the reason appended, when another live user holds the
    // user's login name (CompareLoginNames) or the user table cannot be
    // read to its end; a user flagged deleted holds no login.
    bool LoginNameFreeFor(const CVKUser& user, CKRString& reason);
    // Names, in one level-2 line each, every login name that two or more
    // users not flagged deleted hold: the login check lets none of them in.
    static void ReportSharedLoginNames(const CVKUserList& list);
    // Names, in one level-2 line each, every row of the layout whose login
    // name or password it shows may be another row's (CUserMemoLayout, the
    // rules the login check applies): the login check lets nobody in
    // through it.
    void ReportMemosOfAnotherRow(const CUserMemoLayout& layout);
    // A level-3 line naming a user read with a last change still to come;
    // the user is read as changed now (the row is left as it is).
    static void ReportFutureModifyTime(CVKUser& user, const CVKDateTime& now);

    bool m_bConversionMode = false;            // handed to every manager before it opens
    bool m_bInitializationFlag = true;         // kept, not read
    COwnershipLockTblMgr m_ownershipTblMgr;    // "OWNERLCK"
    CServerIDTblMgr m_serverIDTblMgr;          // "SERVERID"
    CLSUserTblMgr m_userTblMgr;                // "LSUSER"
    CLSDbOptionsTblMgr m_optionsTblMgr;        // "SERVOPTN"
    CTblMgr m_phoneEmailTypeTblMgr;            // "PHONEEMAILTYPE"
    CTblWUserIDTblMgr m_phoneTblMgr;           // "PHONENUM"
    CTblWUserIDTblMgr m_emailTblMgr;           // "EMAIL"
    CTblWUserIDTblMgr m_oldPasswordTblMgr;     // "OLDPASSWORD"
    CTblMgr m_ldapServerTblMgr;                // "LSLDAPSERVER"
    CLSOldUsernameTblMgr m_oldUsernameTblMgr;  // "OLDUSERNAME"
    CKRString m_strConvertingUser;             // guarded by the status mutex
    CKRString m_strDirectory;                  // ends in "LicenseServDb/"
    CKRString m_strFoundVersion;               // from the last lock attempt; kept, not read
};

// Makes an empty user directory in serverDbDirectory/"LicenseServDb/":
// the folder (0700), its eleven tables (0600), the ownership row "4.0a"
// and the option defaults, built beside it in "LicenseServDb.~creating"
// and renamed into place; that folder, which only an interrupted creation
// leaves, is removed first. An empty folder in place is replaced. False
// with reason when the folder already holds a whole directory, a damaged
// one (which is left as it is), or a step failed (what was made is
// removed again).
bool CreateEmptyUserDirectory(const CKRString& serverDbDirectory, CKRString& reason);

// What a user directory folder ("LicenseServDb/" under a server database
// folder) holds.
enum class UserDirectoryState
{
    kAbsent,      // nothing
    kNotAFolder,  // something that is not a folder
    kEmpty,       // an empty folder
    kDamaged,     // a folder a table file is missing from (or is no regular file in), or without the version row
    kComplete     // every table file and the version row
};
// Looks at the folder; for a damaged one, problems names each file that is
// missing or is not a regular file ("EMAIL.KRT is missing, LSUSER.KRI is a
// FIFO, not a regular file") or "the version row of OWNERLCK is missing".
UserDirectoryState InspectUserDirectory(const CKRString& folder, CKRString& problems);
// The folder an interrupted creation of folder left beside it
// ("LicenseServDb.~creating"), or empty when there is none.
CKRString InterruptedCreationBeside(const CKRString& folder);
// One level-3 line for each table of the folder whose files other users
// may read, saying what the table holds.
void WarnAboutReadableUserDirectoryTables(const CKRString& folder);
// A level-3 line when the folder belongs to another user or others may
// change it: they could replace its tables.
void WarnAboutUserDirectoryFolder(const CKRString& folder);

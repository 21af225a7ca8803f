// Making an empty user directory and telling whether a folder holds a
// whole one: no server path creates one, so tests, fixtures and a
// conversion into a new folder build it from the tables' own operations.
//
// A new directory is built under a temporary name beside its place and
// renamed into place only once every table is made, so that a crash
// leaves either no directory or a whole one (and the temporary folder,
// which marks an interrupted creation: the next creation removes it). A
// directory in place that misses a table is damage, never taken for an
// interrupted creation: nothing replaces it. The folder is the owner's
// alone (0700) and the kit makes every table file 0600: the tables hold
// logins and passwords.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CodeBaseUtils.h"
#include "DbConnection.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "LSLDAPServerTbl.h"
#include "LicenseServerDB.h"

namespace
{

const char* const cszFolderName = "LicenseServDb";
// The folder a new directory is built in, beside its place; no other
// writer uses the name, so whatever a crash left under it is removed.
const char* const cszBuildSuffix = ".~creating";
constexpr unsigned int kFolderMode = 0700;
constexpr unsigned int kReadableByOthers = 0044;
constexpr unsigned int kWritableByOthers = 0022;

// What each table holds, for the warning about tables others can read.
const char* TableHolds(const CKRString& table)
{
    static const std::pair<const char*, const char*> holds[] = {
        {"OWNERLCK", "the version of the user directory"},
        {"SERVERID", "the server's id"},
        {"LSUSER", "logins and passwords"},
        {"SERVOPTN", "the directory's options, the communication password among them"},
        {"PHONEEMAILTYPE", "the kinds of phone numbers and e-mail addresses"},
        {"PHONENUM", "the users' phone numbers"},
        {"EMAIL", "the users' e-mail addresses"},
        {"OLDPASSWORD", "the users' old passwords"},
        {"MSGLOG", "the directory's message log"},
        {"LSLDAPSERVER", "the directory servers' bind passwords"},
        {"OLDUSERNAME", "the users' old logins"},
    };
    for (const auto& [name, what] : holds)
        if (table.Compare(name) == 0)
            return what;
    return "user directory data";
}

// Every table of a user directory, the lock tables first.
std::vector<std::unique_ptr<CCbDbTblGeneric>> AllTables()
{
    std::vector<std::unique_ptr<CCbDbTblGeneric>> tables;
    tables.push_back(std::make_unique<CCbDbTblOwnershipLock>());
    tables.push_back(std::make_unique<CCbDbTblLSDbOptions>());
    tables.push_back(std::make_unique<CCbDbTblServerID>());
    tables.push_back(std::make_unique<CCbDbTblLSUser>());
    tables.push_back(std::make_unique<CCbDbTblLSPhoneEmailType>());
    tables.push_back(std::make_unique<CCbDbTblLSPhoneNumber>());
    tables.push_back(std::make_unique<CCbDbTblLSEmail>());
    tables.push_back(std::make_unique<CCbDbTblLSOldPassword>());
    tables.push_back(std::make_unique<CCbDbTblLSMessageLog>());
    tables.push_back(std::make_unique<CCbDbTblLSLDAPServer>());
    tables.push_back(std::make_unique<CCbDbTblLSOldUsername>());
    return tables;
}

// The files of one table: data, index and (when it has memo columns) memo.
struct TableFiles
{
    CKRString name;
    std::vector<CKRString> files;
};

std::vector<TableFiles> AllTableFiles(const CKRString& folder)
{
    CCurrentDBConnectionMgr unconnected;  // naming a table needs no connection
    std::vector<TableFiles> all;
    for (auto& table : AllTables()) {
        table->Initialize(&unconnected);
        TableFiles entry{table->GetTableName(), std::vector<CKRString>(2)};
        CCodeBaseUtils::GetDbTablePath(entry.files[0], folder, entry.name);
        CCodeBaseUtils::GetDbIndexPath(entry.files[1], folder, entry.name);
        if (table->MemoFileUsed()) {
            entry.files.emplace_back();
            CCodeBaseUtils::GetDbMemoFilePath(entry.files.back(), folder, entry.name);
        }
        table->Uninitialize();
        all.push_back(std::move(entry));
    }
    return all;
}

CKRString NameOf(const CKRString& path)
{
    const std::string whole(path.GetSafeStringPtr(), path.GetLength());
    const size_t slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    return CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
}

// parent + '/' + name, with no '/' at the end.
CKRString Beside(const CKRString& parent, const char* name, const char* suffix = "")
{
    CKRString path = parent;
    if (!path.EndsWith(CKRString("/")))
        path += "/";
    path += name;
    path += suffix;
    return path;
}

void AppendListItem(CKRString& list, const CKRString& item)
{
    if (!list.IsEmpty())
        list += ", ";
    list += item;
}

// Whether the version row of "OWNERLCK" is there. A table that cannot be
// opened (held by a running server, or damaged) is left to the open,
// which says why.
bool OwnershipRowMissing(const CKRString& folder)
{
    CCbDbConnection connection;
    if (!connection.Initialize(folder, true))
        return false;
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, 1);
    bool missing = false;
    {
        CCbDbTblOwnershipLock table;
        if (table.Initialize(&manager) && table.OpenTable(false)) {
            missing = table.GetNonDeletedRecordCount() == 0;
            table.CloseTable();
        }
    }
    manager.SetCurrentDBConnection(nullptr, 0);
    connection.Uninitialize();
    return missing;
}

// Creates every table of the folder through one connection; the tables
// are closed before the connection goes.
bool CreateTables(const CKRString& folder, CKRString& reason)
{
    CCbDbConnection connection;
    if (!connection.Initialize(folder, false)) {
        reason = "the folder's transaction log could not be opened.";
        return false;
    }
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, 1);
    std::vector<std::unique_ptr<CCbDbTblGeneric>> tables = AllTables();
    auto* ownership = static_cast<CCbDbTblOwnershipLock*>(tables[0].get());
    auto* options = static_cast<CCbDbTblLSDbOptions*>(tables[1].get());

    bool ok = true;
    for (auto& table : tables) {
        if (!(table->Initialize(&manager) && table->CreateTable())) {
            reason = table->GetLastErrorText();
            ok = false;
            break;
        }
        if (table.get() == ownership &&
            !ownership->InsertNewOwnerLockRecord(CKRString(CLicenseServerDB::kDatabaseVersion))) {
            reason = "the ownership row could not be written.";
            ok = false;
            break;
        }
        if (table.get() == options)
            options->SetAllDefaults();
    }
    for (CCbDbTblGeneric* table : {static_cast<CCbDbTblGeneric*>(ownership), static_cast<CCbDbTblGeneric*>(options)})
        ok = table->FlushIfWrittenTo() && ok;
    for (auto& table : tables)
        table->CloseTable();
    tables.clear();
    manager.SetCurrentDBConnection(nullptr, 0);
    connection.Uninitialize();
    return ok;
}

// What is wrong with one table file: "" when it is a regular file.
CKRString FileProblem(const CKRString& path)
{
    CKRString problem = NameOf(path);
    if (const char* kind = CCodeBaseUtils::NotARegularFile(path)) {
        problem += " ";
        problem += kind;
        problem += ", not a regular file";
    } else if (!kr_access(path, 'e', nullptr)) {
        problem += " is missing";
    } else {
        return CKRString();
    }
    return problem;
}

} // namespace

UserDirectoryState InspectUserDirectory(const CKRString& folder, CKRString& missing)
{
    missing.Empty();
    std::string bare(folder.GetSafeStringPtr(), folder.GetLength());
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    struct stat status {};
    if (::lstat(bare.c_str(), &status) != 0)
        return UserDirectoryState::kAbsent;
    if (!S_ISDIR(status.st_mode))
        return UserDirectoryState::kNotAFolder;
    if (kr_isdirempty(folder))
        return UserDirectoryState::kEmpty;
    for (const TableFiles& table : AllTableFiles(folder))
        for (const CKRString& file : table.files) {
            const CKRString problem = FileProblem(file);
            if (!problem.IsEmpty())
                AppendListItem(missing, problem);
        }
    if (missing.IsEmpty() && OwnershipRowMissing(folder))
        missing = "the version row of OWNERLCK is missing";
    return missing.IsEmpty() ? UserDirectoryState::kComplete : UserDirectoryState::kDamaged;
}

CKRString InterruptedCreationBeside(const CKRString& folder)
{
    std::string build(folder.GetSafeStringPtr(), folder.GetLength());
    while (build.size() > 1 && build.back() == '/')
        build.pop_back();
    build += cszBuildSuffix;
    struct stat status {};
    if (::lstat(build.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return CKRString();
    return CKRString(CKRString::kConstructUTF8, build.data(), static_cast<unsigned int>(build.size()));
}

void WarnAboutUserDirectoryFolder(const CKRString& folder)
{
    struct stat status {};
    if (::stat(folder.GetSafeStringPtr(), &status) != 0)
        return;
    CKRString text("The user directory folder ");
    text += folder;
    if (status.st_uid != ::geteuid()) {
        text += " belongs to another user of this computer (user id ";
        text += static_cast<unsigned long>(status.st_uid);
        text += "), who can replace its tables";
    } else if ((status.st_mode & kWritableByOthers) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(status.st_mode & 07777));
        text += " can be changed by other users of this computer (mode ";
        text += mode;
        text += "), who can replace its tables";
    } else {
        return;
    }
    text += ", which hold logins and passwords. Make it the folder of the user that runs the server, writable by "
            "its owner only (mode 0700).";
    LogMessage(3, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

void WarnAboutReadableUserDirectoryTables(const CKRString& folder)
{
    for (const TableFiles& table : AllTableFiles(folder)) {
        CKRString readable;
        for (const CKRString& file : table.files) {
            struct stat status {};
            if (::stat(file.GetSafeStringPtr(), &status) == 0 && (status.st_mode & kReadableByOthers) != 0)
                AppendListItem(readable, NameOf(file));
        }
        if (readable.IsEmpty())
            continue;
        CKRString text("The user directory table ");
        text += table.name;
        text += " in ";
        text += folder;
        text += " can be read by other users of this computer (";
        text += readable;
        text += "); it holds ";
        text += TableHolds(table.name);
        text += ". Make its files readable by their owner only (mode 0600).";
        LogMessage(3, text.GetSafeStringPtr(), 0, nullptr, nullptr);
    }
}

bool CreateEmptyUserDirectory(const CKRString& serverDbDirectory, CKRString& reason)
{
    CKRString folder;
    CLicenseServerDB::StaticBuildDirPathToServerDb(serverDbDirectory, folder, false);
    const CKRString place = Beside(serverDbDirectory, cszFolderName);
    CKRString missing;
    switch (InspectUserDirectory(folder, missing)) {
    case UserDirectoryState::kComplete:
        reason = "The folder already holds a user directory.";
        return false;
    case UserDirectoryState::kNotAFolder:
        reason = "The user directory cannot be made because ";
        reason += place;
        reason += " is not a folder.";
        return false;
    case UserDirectoryState::kEmpty:
        // Nothing to lose: the new directory takes the empty folder's place.
        if (kr_rmdir(place))
            break;
        reason = "The user directory cannot be made because the empty folder ";
        reason += place;
        reason += " could not be removed: ";
        reason += strerror(errno);
        return false;
    case UserDirectoryState::kDamaged:
        reason = "The folder ";
        reason += place;
        reason += " holds a damaged user directory (";
        reason += missing;
        reason += "); nothing was changed. Restore it from a backup, or move it away to make a new one.";
        return false;
    case UserDirectoryState::kAbsent:
        break;
    }

    const CKRString build = Beside(serverDbDirectory, cszFolderName, cszBuildSuffix);
    if (kr_access(build, 'e', nullptr) && !kr_rmdir_recursive(build)) {
        reason = "The user directory could not be made because the unfinished one of an earlier attempt, ";
        reason += build;
        reason += ", could not be removed.";
        return false;
    }
    if (!kr_mkdir(build, false) || kr_chmod(build, kFolderMode) != 0) {
        reason = "The user directory folder could not be made.";
        kr_rmdir(build);
        return false;
    }
    CKRString why;
    if (!CreateTables(build, why)) {
        reason = "The user directory could not be made because ";
        reason += why;
        kr_rmdir_recursive(build);
        return false;
    }
    if (!kr_syncdir(build) || !kr_rename(build, place)) {
        reason = "The user directory could not be put in place as ";
        reason += place;
        reason += ": ";
        reason += strerror(errno);
        kr_rmdir_recursive(build);
        return false;
    }
    if (!kr_syncdir(serverDbDirectory)) {
        reason = "The user directory was made as ";
        reason += place;
        reason += ", but its folder could not be synced to the disk: ";
        reason += strerror(errno);
        return false;
    }
    return true;
}

// Making an empty user directory and telling whether a folder holds a
// whole one: no server path creates one, so tests, fixtures and a
// conversion into a new folder build it from the tables' own operations.
//
// A new directory is built under a temporary name beside its place and
// renamed into place only once every table is made, so that a crash
// leaves either no directory or a whole one (and a temporary folder the
// next creation removes). The folder is the owner's alone (0700) and the
// kit makes every table file 0600: the tables hold logins and passwords.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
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
// The name an incomplete directory is kept under when a new one takes
// its place (numbered from 1 when taken).
const char* const cszSetAsideSuffix = ".incomplete";
constexpr int kMostSetAsideFolders = 99;
constexpr unsigned int kFolderMode = 0700;
constexpr unsigned int kReadableByOthers = 0044;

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

// Renames an incomplete directory to the first free name of the set-aside
// folders beside it; target gets that name.
bool SetAside(const CKRString& parent, const CKRString& folder, CKRString& target, CKRString& reason)
{
    for (int n = 0; n <= kMostSetAsideFolders; ++n) {
        target = Beside(parent, cszFolderName, cszSetAsideSuffix);
        if (n > 0)
            target += n;
        if (kr_access(target, 'e', nullptr))
            continue;
        if (kr_rename(folder, target) && kr_syncdir(parent))
            return true;
        reason = "the incomplete user directory could not be set aside as ";
        reason += target;
        reason += ": ";
        reason += strerror(errno);
        return false;
    }
    reason = "every name to set the incomplete user directory aside under is taken.";
    return false;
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
    if (kr_isdirempty(folder)) {
        missing = "every table";
        return UserDirectoryState::kEmpty;
    }
    for (const TableFiles& table : AllTableFiles(folder))
        for (const CKRString& file : table.files)
            if (!kr_isfile(file, 'e'))
                AppendListItem(missing, NameOf(file));
    if (missing.IsEmpty() && OwnershipRowMissing(folder))
        missing = "the version row of OWNERLCK";
    return missing.IsEmpty() ? UserDirectoryState::kComplete : UserDirectoryState::kIncomplete;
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
        text += "); it holds logins and passwords. Make its files readable by their owner only (mode 0600).";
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
        if (kr_rmdir(place))
            break;
        [[fallthrough]];
    case UserDirectoryState::kIncomplete: {
        CKRString keptAs, why;
        if (!SetAside(serverDbDirectory, place, keptAs, why)) {
            reason = "The user directory could not be made because ";
            reason += why;
            return false;
        }
        CKRString text("The folder ");
        text += place;
        text += " held an incomplete user directory (missing: ";
        text += missing;
        text += "), as an interrupted creation leaves it; it was kept as ";
        text += keptAs;
        text += " and a new, empty user directory takes its place.";
        LogMessage(3, text.GetSafeStringPtr(), 0, nullptr, nullptr);
        break;
    }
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

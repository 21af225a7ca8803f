// Making an empty user directory: no server path creates one, so tests,
// fixtures and a conversion into a new folder build it from the tables'
// own operations.
#include <memory>
#include <vector>

#include "CodeBaseUtils.h"
#include "DbConnection.h"
#include "KRFileSystem.h"
#include "LSLDAPServerTbl.h"
#include "LicenseServerDB.h"

namespace
{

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
    auto ownership = std::make_unique<CCbDbTblOwnershipLock>();
    auto options = std::make_unique<CCbDbTblLSDbOptions>();
    std::vector<std::unique_ptr<CCbDbTblGeneric>> others;
    others.push_back(std::make_unique<CCbDbTblServerID>());
    others.push_back(std::make_unique<CCbDbTblLSUser>());
    others.push_back(std::make_unique<CCbDbTblLSPhoneEmailType>());
    others.push_back(std::make_unique<CCbDbTblLSPhoneNumber>());
    others.push_back(std::make_unique<CCbDbTblLSEmail>());
    others.push_back(std::make_unique<CCbDbTblLSOldPassword>());
    others.push_back(std::make_unique<CCbDbTblLSMessageLog>());
    others.push_back(std::make_unique<CCbDbTblLSLDAPServer>());
    others.push_back(std::make_unique<CCbDbTblLSOldUsername>());

    bool ok = true;
    auto create = [&](CCbDbTblGeneric& table) {
        if (ok && !(table.Initialize(&manager) && table.CreateTable())) {
            reason = table.GetLastErrorText();
            ok = false;
        }
    };
    create(*ownership);
    if (ok && !ownership->InsertNewOwnerLockRecord(CKRString(CLicenseServerDB::kDatabaseVersion))) {
        reason = "the ownership row could not be written.";
        ok = false;
    }
    create(*options);
    if (ok)
        options->SetAllDefaults();
    for (auto& table : others)
        create(*table);

    for (CCbDbTblGeneric* table : {static_cast<CCbDbTblGeneric*>(ownership.get()),
                                   static_cast<CCbDbTblGeneric*>(options.get())}) {
        ok = table->FlushIfWrittenTo() && ok;
        table->CloseTable();
    }
    for (auto& table : others)
        table->CloseTable();
    ownership.reset();
    options.reset();
    others.clear();
    manager.SetCurrentDBConnection(nullptr, 0);
    connection.Uninitialize();
    return ok;
}

} // namespace

bool CreateEmptyUserDirectory(const CKRString& serverDbDirectory, CKRString& reason)
{
    CKRString folder, lockPath;
    CLicenseServerDB::StaticBuildDirPathToServerDb(serverDbDirectory, folder, false);
    CCodeBaseUtils::GetDbTablePath(lockPath, folder, CKRString("OWNERLCK"));
    if (kr_access(lockPath, 'e', nullptr)) {
        reason = "The folder already holds a user directory.";
        return false;
    }
    const bool madeFolder = !kr_isdir(folder, 'e');
    if (madeFolder && !kr_mkdir(folder, true)) {
        reason = "The user directory folder could not be made.";
        return false;
    }
    CKRString why;
    if (CreateTables(folder, why))
        return true;
    reason = "The user directory could not be made because ";
    reason += why;
    if (madeFolder)
        kr_rmdir_recursive(folder);
    return false;
}

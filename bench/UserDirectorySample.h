// The user directory the user-directory benchmarks run on: made by
// CreateEmptyUserDirectory and filled by SaveUserRecord, each user with
// seven child rows (two phones, two e-mail addresses, two old passwords,
// one old login name; the old login names are written through their table
// afterwards, in batches, as a conversion stores them).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "CodeBaseUtils.h"
#include "CurrentDBConnectionMgr.h"
#include "DbConnection.h"
#include "LSUserChildTbls.h"
#include "LicenseServerDB.h"
#include "UserChildRecords.h"
#include "VKUser.h"

namespace userdirbench
{

constexpr unsigned int kUsersPerTransaction = 500;

inline CKRString Numbered(const char* stem, unsigned int n)
{
    return CKRString((std::string(stem) + std::to_string(n)).c_str());
}

inline void AddChildren(CVKUser& user, unsigned int n)
{
    for (unsigned int k = 1; k <= 2; ++k) {
        auto phone = new CPhoneNumber;
        phone->m_nType = k;
        phone->m_strNumber = Numbered(k == 1 ? "555-1" : "555-2", n);
        user.AddPhoneNumber(phone);
        auto email = new CEmail;
        email->m_nType = k;
        email->m_strAddress = Numbered(k == 1 ? "work@" : "home@", n);
        user.AddEmail(email);
        auto old = new COldPassword;
        old->m_strPassword = Numbered(k == 1 ? "old-a-" : "old-b-", n);
        user.AddOldPassword(old);
    }
}

// One old login name for each user, "was-<n>", in batches of one
// transaction each.
inline bool AddOldUsernames(const std::string& server, unsigned int users)
{
    CCbDbConnection connection;
    CCurrentDBConnectionMgr manager;
    if (!connection.Initialize(CKRString((server + "/LicenseServDb/").c_str()), false))
        return false;
    manager.SetCurrentDBConnection(&connection, kDbTypeXBase);
    CLSOldUsernameTblMgr names;
    names.SetTable(new CCbDbTblLSOldUsername, 0, false);
    if (!names.Initialize(&manager) || !names.OpenTable(false))
        return false;
    for (unsigned int first = 1; first <= users; first += kUsersPerTransaction) {
        CDBConnectionSmartPtr batch;
        unsigned char unused = 0;
        if (!batch.GetDBConnection(&manager, kDbTypeXBase, 0, unused) || !batch.StartTransaction())
            return false;
        for (unsigned int n = first; n < first + kUsersPerTransaction && n <= users; ++n) {
            CVKOldUsername name;
            name.m_nUserID = n;
            name.m_strName = Numbered("was-", n);
            if (!names.WriteRecordToDatabase(name, nullptr, 0))
                return false;
        }
        if (!batch.CommitTransaction())
            return false;
    }
    names.CloseTable();
    names.Uninitialize();
    manager.SetCurrentDBConnection(nullptr, 0);
    return true;
}

// A new user directory in the server folder with users "login<n>" (password
// "pw-<n>", names "First<n>" and "Last<n>"), n from 1, saved in batches of
// one transaction each.
inline bool MakeUserDirectorySample(const std::string& server, unsigned int users)
{
    std::filesystem::create_directories(server);
    CKRString reason;
    if (!CreateEmptyUserDirectory(CKRString(server.c_str()), reason)) {
        std::fprintf(stderr, "%s\n", reason.GetSafeStringPtr());
        return false;
    }
    CLicenseServerDB db;
    if (!db.Initialize(1, CKRString(server.c_str()), false))
        return false;
    for (unsigned int first = 1; first <= users; first += kUsersPerTransaction) {
        // One outer transaction per batch; each save joins it.
        CDBConnectionSmartPtr batch;
        if (!db.GetCurrentDBConnectionSmartPtr(batch) || !batch.StartTransaction())
            return false;
        for (unsigned int n = first; n < first + kUsersPerTransaction && n <= users; ++n) {
            CVKUser user;
            user.m_strLoginName = Numbered("login", n);
            user.m_strPassword = Numbered("pw-", n);
            user.m_strFirstName = Numbered("First", n);
            user.m_strLastName = Numbered("Last", n);
            AddChildren(user, n);
            if (db.SaveUserRecord(user, true) == kNewDBRecordID)
                return false;
        }
        if (!batch.CommitTransaction())
            return false;
    }
    db.FlushAndCloseAllDatabases();
    db.CleanupForConversionUpgradeMove();
    return AddOldUsernames(server, users);
}

}  // namespace userdirbench

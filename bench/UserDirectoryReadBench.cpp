// Reading a whole user directory: ReadAllUsersIntoUserList over a folder
// made by CreateEmptyUserDirectory and filled by SaveUserRecord, each user
// with seven child rows (two phones, two e-mail addresses, two old
// passwords, one old login name; the old login names are written through
// their table afterwards, since a save looks each one up in the whole
// table). The program is run whole by run_userdir_bench.sh under hyperfine
// beside the sqlite3 command line reading the same rows:
//
//   UserDirectoryReadBench make <server folder> <users>   fills a new folder
//   UserDirectoryReadBench read <server folder>           reads it, prints counts
//   UserDirectoryReadBench readlists <server folder>      the same, making every user's lists
//
// Without a mode it runs the in-process benchmark over 10,000 users in a
// folder under TMPDIR (or /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CodeBaseUtils.h"
#include "CurrentDBConnectionMgr.h"
#include "DbConnection.h"
#include "LSUserChildTbls.h"
#include "LicenseServerDB.h"
#include "UserChildRecords.h"
#include "VKUser.h"
#include "VKUserList.h"

namespace
{

constexpr unsigned int kUsersPerTransaction = 500;

CKRString Numbered(const char* stem, unsigned int n)
{
    return CKRString((std::string(stem) + std::to_string(n)).c_str());
}

void AddChildren(CVKUser& user, unsigned int n)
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
bool AddOldUsernames(const std::string& server, unsigned int users)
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

bool Make(const std::string& server, unsigned int users)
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

// Users and child rows read; with lists, every user's lists are made (as
// a caller asking for all of them would), else the child rows are counted
// where they wait.
bool Read(const std::string& server, unsigned long& users, unsigned long& children, bool lists)
{
    CLicenseServerDB db;
    CVKUserList list;
    if (!db.Initialize(1, CKRString(server.c_str()), false) || !db.ReadAllUsersIntoUserList(list))
        return false;
    users = list.GetCount();
    children = 0;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CVKUser* user = list.FetchCVKUserAt(i);
        if (!lists) {
            children += user->CountChildEntries();
            continue;
        }
        children += user->GetPhoneNumbers().GetCount() + user->GetEmails().GetCount() +
                    user->GetOldPasswords().GetCount() + user->GetOldUsernames().GetCount();
    }
    return true;
}

void BM_ReadAllUsers(benchmark::State& state)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string server = std::string(tmp != nullptr ? tmp : "/tmp") + "/qscm_userdir_bench_" +
                               std::to_string(state.range(0));
    if (!std::filesystem::exists(server + "/LicenseServDb/OWNERLCK.KRT") &&
        !Make(server, static_cast<unsigned int>(state.range(0)))) {
        state.SkipWithError("could not make the directory");
        return;
    }
    unsigned long users = 0, children = 0;
    for (auto _ : state)
        if (!Read(server, users, children, true))
            state.SkipWithError("read failed");
    state.counters["users"] = static_cast<double>(users);
    state.counters["children"] = static_cast<double>(children);
}
BENCHMARK(BM_ReadAllUsers)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "make")
        return Make(argv[2], static_cast<unsigned int>(std::strtoul(argv[3], nullptr, 10))) ? 0 : 1;
    if (argc >= 3 && (std::string(argv[1]) == "read" || std::string(argv[1]) == "readlists")) {
        unsigned long users = 0, children = 0;
        if (!Read(argv[2], users, children, std::string(argv[1]) == "readlists"))
            return 1;
        std::printf("%lu %lu\n", users, children);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The user directory's writers under faults and crashes: a failed write of
// a child table rolls every table back; a crash at any step of a user save
// or delete, an option or directory-server save, a log insert, the
// creation of an empty directory or the pack at open leaves each user with
// all its children or as before (no directory or a whole one); damaged
// tables are reported, and nothing stays open after a failed open.
#include <gtest/gtest.h>

#include <filesystem>

#include "CrashPointHarness.h"
#include "DbConnection.h"
#include "KRFileFaults.h"
#include "LSLDAPServerTbl.h"
#include "ServerDbLocation.h"
#include "UserDirectoryFixture.h"
#include "VKLDAPServer.h"
#include "VKUserList.h"

using namespace userdirtest;
using xbtest::LogCapture;

namespace
{

// The empty user directory every folder starts from, made once per
// process and copied: each crash step needs a fresh one.
const std::string& EmptyDirectoryTemplate()
{
    static xbtest::ScratchDir made;
    static const bool ok = [] {
        CKRString reason;
        return CreateEmptyUserDirectory(CKRString(made.path().c_str()), reason);
    }();
    static const std::string path = ok ? made.path() : std::string();
    return path;
}

// A server database folder with an empty user directory.
struct Folder
{
    Folder()
    {
        const std::string& from = EmptyDirectoryTemplate();
        std::error_code error;
        if (!from.empty())
            std::filesystem::copy(from, dir.path(), std::filesystem::copy_options::recursive, error);
        made = !from.empty() && !error;
    }
    std::string Path(const std::string& name) const { return name.empty() ? dir.path() : dir.path() + "/" + name; }

    xbtest::ScratchDir dir;
    bool made = false;
};

bool OpenForUpdate(const Folder& f, CLicenseServerDB& db)
{
    return db.Initialize(1, CKRString(f.Path("").c_str()), false);
}

// Each user with every child, the options, servers and log, as the next
// start finds them (forUpdate: a full open, which recovers and packs), or
// as a read-only open sees them (a live journal played back in memory).
std::string ReadState(const Folder& f, bool forUpdate)
{
    CLicenseServerDB db;
    CServerDbLocation location;
    location.m_nDatabaseType = 1;
    location.m_strDirectory = (f.Path("LicenseServDb") + "/").c_str();
    if (!db.Initialize(location, true, forUpdate))
        return crashpoints::kUnreadable;
    std::string state;
    CVKUserList users;
    if (!db.ReadAllUsersIntoUserList(users))
        return crashpoints::kUnreadable;
    for (unsigned int i = 1; i <= users.GetCount(); ++i) {
        const CVKUser* user = users.FetchCVKUserAt(i);
        state += Text(user->m_strLoginName) + (user->m_bMarkedForDeletion ? "(deleted)" : "") + ":";
        for (unsigned int p = 1; p <= user->GetPhoneNumbers().GetCount(); ++p)
            state += Text(user->GetPhoneNumbers().EntryAt(p)->m_strNumber) + ",";
        for (unsigned int e = 1; e <= user->GetEmails().GetCount(); ++e)
            state += Text(user->GetEmails().EntryAt(e)->m_strAddress) + ",";
        for (unsigned int o = 1; o <= user->GetOldPasswords().GetCount(); ++o)
            state += Text(user->GetOldPasswords().EntryAt(o)->m_strPassword) + ",";
        for (unsigned int n = 1; n <= user->GetOldUsernames().GetCount(); ++n)
            state += Text(*user->GetOldUsernames().GetStringAt(n)) + ",";
        state += ";";
    }
    CLSDbOptions options;
    if (!db.ReadLSDbOptions(options))
        return crashpoints::kUnreadable;
    state += "port=" + std::to_string(options.m_nPort) + ";";
    CVKLDAPServerList servers;
    if (!db.ReadLDAPServers(servers))
        return crashpoints::kUnreadable;
    for (unsigned long i = 1; i <= servers.GetCount(); ++i)
        state += "server=" + Text(servers.FetchLDAPServer(i)->m_strName) + ";";
    CLSLogMessageList log;
    if (!db.ReadAllLogMessagesIntoList(&log))
        return crashpoints::kUnreadable;
    state += "log=" + std::to_string(log.GetCount()) + ";";
    return state;
}

std::string State(const Folder& f)
{
    return ReadState(f, true);
}

// The phone rows, the kit's deleted rows included, as a read-only
// connection counts them (what a pack changes), then the state.
std::string RowCounts(const Folder& f)
{
    CCbDbConnection connection;
    if (!connection.Initialize((f.Path("LicenseServDb") + "/").c_str(), true))
        return crashpoints::kUnreadable;
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, 1);
    std::string counts;
    {
        CCbDbTblLSOldUsername names;
        if (!names.Initialize(&manager) || !names.OpenTable(false))
            return crashpoints::kUnreadable;
        counts = "old names=" + std::to_string(names.RecordCount()) + ";";
        names.CloseTable();
    }
    manager.SetCurrentDBConnection(nullptr, 0);
    // Then the next start: it recovers what a crash left and packs.
    return counts + ReadState(f, true);
}

unsigned int SaveUser(const Folder& f, const char* login)
{
    CLicenseServerDB db;
    if (!OpenForUpdate(f, db))
        return kNewDBRecordID;
    auto user = FullUser(login);
    return db.SaveUserRecord(*user, true);
}

bool SaveServers(const Folder& f, const char* name)
{
    CLicenseServerDB db;
    CVKLDAPServerList list;
    auto server = new CVKLDAPServer;
    server->m_strName = name;
    server->m_strBindPassword = "pw";
    list.AddLDAPServer(server);
    return OpenForUpdate(f, db) && db.SaveLDAPServers(list, true);
}

bool SaveOptions(const Folder& f, short port)
{
    CLicenseServerDB db;
    CLSDbOptions options;
    if (!OpenForUpdate(f, db) || !db.ReadLSDbOptions(options))
        return false;
    options.m_nPort = port;
    return db.SaveLSDbOptions(options, true);
}

bool InsertLog(const Folder& f)
{
    CLicenseServerDB db;
    CLSLogMessage message;
    message.m_strMessage = "logged";
    return OpenForUpdate(f, db) && db.SaveLogMessageForConversion(message);
}

bool DeleteFirstUser(const Folder& f)
{
    CLicenseServerDB db;
    return OpenForUpdate(f, db) && db.DeleteUserRecord(1, CVKDateTime(2024, 2, 3, 4, 5, 6));
}

// A user whose second phone row carries the kit's deletion mark.
void UserWithDeletedOldName(Folder& f)
{
    ASSERT_TRUE(f.made);
    ASSERT_NE(SaveUser(f, "packed"), kNewDBRecordID);
    CCbDbConnection connection;
    ASSERT_TRUE(connection.Initialize((f.Path("LicenseServDb") + "/").c_str(), false));
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, 1);
    {
        CCbDbTblLSOldUsername names;
        ASSERT_TRUE(names.Initialize(&manager) && names.OpenTable(false));
        ASSERT_TRUE(names.DeleteRecordFromDatabase(1));
        names.CloseTable();
    }
    manager.SetCurrentDBConnection(nullptr, 0);
}

bool Contains(const std::string& state, const std::string& part)
{
    return state.find(part) != std::string::npos;
}

std::vector<CrashRow<Folder>> Rows()
{
    auto withUser = [](Folder& f) {
        ASSERT_TRUE(f.made);
        ASSERT_NE(SaveUser(f, "first"), kNewDBRecordID);
    };
    std::vector<CrashRow<Folder>> rows;
    rows.push_back({"SaveUserRecord", withUser, [](Folder& f) { SaveUser(f, "second"); }, State,
                    [](Folder& f) {
                        return SaveUser(f, "third") != kNewDBRecordID && Contains(State(f), "third:555-0100,");
                    },
                    {}});
    rows.push_back({"DeleteUserRecord", withUser, [](Folder& f) { DeleteFirstUser(f); }, State,
                    [](Folder& f) { return DeleteFirstUser(f) && Contains(State(f), "first(deleted)"); }, {}});
    rows.push_back({"SaveLSDbOptions", [](Folder& f) { ASSERT_TRUE(f.made); },
                    [](Folder& f) { SaveOptions(f, 1234); }, State,
                    [](Folder& f) { return SaveOptions(f, 4321) && Contains(State(f), "port=4321;"); }, {}});
    rows.push_back({"SaveLDAPServers", [](Folder& f) { ASSERT_TRUE(f.made); },
                    [](Folder& f) { SaveServers(f, "one"); }, State,
                    [](Folder& f) { return SaveServers(f, "two") && Contains(State(f), "server=two;"); }, {}});
    rows.push_back({"a log insert", [](Folder& f) { ASSERT_TRUE(f.made); }, [](Folder& f) { InsertLog(f); }, State,
                    [](Folder& f) { return InsertLog(f) && Contains(State(f), "log="); }, {}});
    // Making a directory where an interrupted creation left its unfinished
    // folder (its steps include those of a creation from nothing): a start
    // finds no directory or a whole one, and the next creation completes
    // it. The reader is a read-only open, which writes nothing.
    auto create = [](Folder& f) {
        CKRString reason;
        return CreateEmptyUserDirectory(CKRString(f.Path("").c_str()), reason) ||
               std::string(reason.GetSafeStringPtr()) == "The folder already holds a user directory.";
    };
    auto seen = [](const Folder& f) { return ReadState(f, false); };
    auto createAgain = [create, seen](Folder& f) { return create(f) && seen(f) != crashpoints::kUnreadable; };
    rows.push_back({"CreateEmptyUserDirectory over an interrupted one",
                    [](Folder& f) {
                        ASSERT_TRUE(f.made);
                        std::filesystem::remove(f.Path("LicenseServDb/LSUSER.KRT"));
                        std::filesystem::rename(f.Path("LicenseServDb"), f.Path("LicenseServDb.~creating"));
                    },
                    [create](Folder& f) { create(f); }, seen, createAgain, {}});
    rows.push_back({"the pack at open", UserWithDeletedOldName,
                    [](Folder& f) {
                        CLicenseServerDB db;
                        OpenForUpdate(f, db);
                    },
                    RowCounts,
                    [](Folder& f) {
                        CLicenseServerDB db;
                        return OpenForUpdate(f, db) && Contains(RowCounts(f), "old names=0;");
                    },
                    {}});
    return rows;
}

}  // namespace

class UserDirectoryCrashPoints : public testing::TestWithParam<size_t>
{
};

TEST_P(UserDirectoryCrashPoints, EachUserHasAllItsChildrenOrIsAsBefore)
{
    LogCapture quiet;
    // Made here, before the workers are forked: a template first made in a
    // worker would be left behind when the worker ends without unwinding.
    ASSERT_FALSE(EmptyDirectoryTemplate().empty());
    crashpoints::RunCrashRows(std::vector<CrashRow<Folder>>{Rows()[GetParam()]}, 400);
}

INSTANTIATE_TEST_SUITE_P(Rows, UserDirectoryCrashPoints, testing::Range<size_t>(0, 7),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = Rows()[info.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(LicenseServerDBFaults, AFailedPhoneWriteRollsEveryTableBack)
{
    unsigned int failures = 0;
    for (unsigned int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 60u) << "the save never succeeded";
        UserDirectory u;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        auto first = FullUser("first");
        ASSERT_NE(db.SaveUserRecord(*first, true), kNewDBRecordID);
        const std::string before = DumpAll(u);

        LogCapture log;
        unsigned int id = kNewDBRecordID;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kWrite, n, ENOSPC, u.Folder() + "/PHONENUM");
            auto second = FullUser("second");
            id = db.SaveUserRecord(*second, true);
        }
        if (id != kNewDBRecordID)
            break;
        ++failures;
        EXPECT_EQ(DumpAll(u), before);
        bool reasonLogged = false;
        for (const std::string& line : log.Lines())
            reasonLogged = reasonLogged || line.rfind("2 Unable to save user record because ", 0) == 0;
        EXPECT_TRUE(reasonLogged);
        // The directory works on: the same user saves now.
        auto again = FullUser("second");
        ASSERT_NE(db.SaveUserRecord(*again, true), kNewDBRecordID);
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        EXPECT_EQ(list.GetCount(), 2u);
    }
    EXPECT_GT(failures, 0u);
}

TEST(LicenseServerDBFaults, DamagedTablesAreReportedAndNothingStaysOpen)
{
    struct Damage
    {
        const char* name;
        std::function<void(const UserDirectory&)> damage;
        bool opens;  // the directory still opens (the damage is mended or read around)
    };
    const Damage rows[] = {
        {"truncated LSUSER.KRT",
         [](const UserDirectory& u) {
             std::filesystem::resize_file(u.Table("LSUSER"), std::filesystem::file_size(u.Table("LSUSER")) / 2);
         },
         false},
        {"LSUSER.KRT cut inside its header",
         [](const UserDirectory& u) { std::filesystem::resize_file(u.Table("LSUSER"), 40); }, false},
        {"bad memo pointer",
         [](const UserDirectory& u) {
             // The first row's "LoginName" pointer: far past the memo file.
             std::string bytes = xbtest::ReadFile(u.Table("LSUSER"));
             const size_t header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
             const size_t at = header + 1 + 10 + 128 + 128;
             bytes.replace(at, 4, "\xff\xff\xff\x7f", 4);
             xbtest::WriteFile(u.Table("LSUSER"), bytes);
         },
         true},
        {"stale index",
         [](const UserDirectory& u) {
             const std::string index = u.Folder() + "/LSUSER.KRI";
             xbtest::WriteFile(index, xbtest::ReadFile(index + ".before"));
         },
         true},
    };
    for (const Damage& row : rows) {
        SCOPED_TRACE(row.name);
        UserDirectory u;
        const std::string index = u.Folder() + "/LSUSER.KRI";
        xbtest::WriteFile(index + ".before", xbtest::ReadFile(index));
        {
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            auto user = FullUser();
            ASSERT_NE(db.SaveUserRecord(*user, true), kNewDBRecordID);
        }
        row.damage(u);
        LogCapture log;
        CLicenseServerDB db;
        const bool opened = u.Open(db);
        EXPECT_EQ(opened, row.opens);
        if (!opened) {
            EXPECT_EQ(db.GetCurrentDBConnection(), nullptr);
            EXPECT_FALSE(db.AreTablesOpen());
            bool reported = false;
            for (const std::string& line : log.Lines())
                reported = reported || line.rfind("2 Unable to open the LSUSER table due to the following error: ", 0) == 0;
            EXPECT_TRUE(reported);
            continue;
        }
        CVKUserList list;
        db.ReadAllUsersIntoUserList(list);
        // Read or reported: never a crash and never a made-up user.
        EXPECT_LE(list.GetCount(), 1u);
        if (list.GetCount() == 1 && std::string(row.name) != "bad memo pointer") {
            EXPECT_EQ(Text(list.FetchCVKUserAt(1)->m_strLoginName), "annlee");
        }
        if (std::string(row.name) == "bad memo pointer") {
            EXPECT_FALSE(log.Lines().empty());
        }
    }
}

// The user directory database end to end: a directory made empty, opened
// under its ownership lock, users saved with their child rows and read
// back whole, cross-checked with dbfread; the status words of a failed
// open; deleting, logout, login; options, directory servers, the message
// log and the conversion status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

#include "DbConnection.h"
#include "KRLogSink.h"
#include "LSRights.h"
#include "LicenseServerDB.h"
#include "UserDirectoryFixture.h"
#include "VKDateTimeList.h"
#include "VKLDAPServer.h"
#include "VKUserList.h"

using namespace userdirtest;
using xbtest::LogCapture;

namespace
{

// Reads in binary, so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, because the iterator of a failed stream equals the end at once.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Searches byte for byte through the folder and its subfolders, and stops at the first regular
// file that contains the text.
bool AnyFileHolds(const std::string& folder, const std::string& needle)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && FileBytes(entry.path()).find(needle) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Saves with one database object and reads with another, so the values compared must have come
// from the files. The closed tables are then checked from outside, by a dump and by a search for
// texts that must not be stored in clear.
TEST(LicenseServerDB, SavesAUserWithItsChildrenAndReadsThemAllBack)
{
    UserDirectory u;
    ASSERT_TRUE(u.made);
    unsigned int id = 0;
    {
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        auto user = FullUser();
        id = db.SaveUserRecord(*user, true);
        ASSERT_NE(id, kNewDBRecordID);
        // Saving writes the new record id back into the caller's user and into its child entries,
        // which is how the child rows come to point at their user.
        EXPECT_EQ(user->GetRecordID(), id);
        EXPECT_EQ(user->GetPhoneNumbers().EntryAt(1)->m_nUserID, id);
        EXPECT_EQ(user->GetPhoneNumbers().EntryAt(2)->m_nUserID, id);
        EXPECT_EQ(user->GetEmails().EntryAt(1)->m_nUserID, id);
        EXPECT_EQ(user->GetOldPasswords().EntryAt(1)->m_nUserID, id);
        // Tables are closed first and uninitialized after that. The first object must be finished
        // here, since the second one below needs the ownership lock.
        db.CloseDatabaseTables();
        db.UnitializeDatabaseTables();
    }
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    CVKUserList list;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
    ASSERT_EQ(list.GetCount(), 1u);
    CVKUser* user = list.FetchCVKUserAt(1);
    EXPECT_EQ(user->GetRecordID(), id);
    EXPECT_EQ(Text(user->m_strLoginName), "annlee");
    EXPECT_EQ(Text(user->m_strPassword), "Sekr1t-Pass");
    ASSERT_EQ(user->GetPhoneNumbers().GetCount(), 2u);
    EXPECT_EQ(Text(user->GetPhoneNumbers().EntryAt(2)->m_strNumber), "555-0199");
    // The second phone is checked for number and type, so children that swapped places or lost
    // their type would show.
    EXPECT_EQ(user->GetPhoneNumbers().EntryAt(2)->m_nType, 2u);
    ASSERT_EQ(user->GetEmails().GetCount(), 1u);
    EXPECT_EQ(Text(user->GetEmails().EntryAt(1)->m_strAddress), "ann@example.org");
    ASSERT_EQ(user->GetOldPasswords().GetCount(), 1u);
    EXPECT_EQ(Text(user->GetOldPasswords().EntryAt(1)->m_strPassword), "Older-Pass9");
    ASSERT_EQ(user->GetOldUsernames().GetCount(), 1u);
    EXPECT_EQ(Text(*user->GetOldUsernames().GetStringAt(1)), "annl-old");
    EXPECT_TRUE(LSCannotLogonToLSAdmin(user->m_strRights));
    // Everything is flushed and closed before the dump, which reads the files from outside this
    // object.
    db.FlushAndCloseAllDatabases();

    // dbfread reads every table; the live rows are the ones saved.
    const std::string all = DumpAll(u);
    EXPECT_EQ(all.find("\nERROR"), std::string::npos) << all;
    // The live rows of each table in the one dump (blocks start with the
    // table's name on a line of its own).
    auto block = [&](const std::string& table) {
        // The name followed by the FIELDS line marks the start of a block; the name alone could
        // also turn up inside a row.
        const size_t start = all.find(table + "\nFIELDS");
        size_t end = all.size();
        // The block ends at the nearest start of another table behind it, so the result does not
        // depend on the order in which the dump lists the tables. The last block runs to the end
        // of the text.
        for (const std::string& other : kAllTables) {
            const size_t at = all.find("\n" + other + "\nFIELDS", start + 1);
            if (start != std::string::npos && at != std::string::npos && at > start && at < end)
                end = at;
        }
        // A table missing from the dump gives an empty block, which then counts as 0 live rows.
        return start == std::string::npos ? std::string() : all.substr(start, end - start);
    };
    auto liveRows = [&](const std::string& table) {
        const std::string rows = block(table);
        size_t count = 0;
        // Live rows begin with "L|" at the start of a line. Stepping one character past a match
        // keeps find from returning the same row again.
        for (size_t at = 0; (at = rows.find("\nL|", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    EXPECT_EQ(liveRows("OWNERLCK"), 1u);
    EXPECT_EQ(liveRows("LSUSER"), 1u);
    EXPECT_EQ(liveRows("PHONENUM"), 2u);
    EXPECT_EQ(liveRows("EMAIL"), 1u);
    EXPECT_EQ(liveRows("OLDPASSWORD"), 1u);
    EXPECT_EQ(liveRows("OLDUSERNAME"), 1u);
    // A new directory comes with its option rows already filled in; no options were saved in this
    // test.
    EXPECT_EQ(liveRows("SERVOPTN"), 20u);
    for (const char* empty : {"SERVERID", "PHONEEMAILTYPE", "MSGLOG", "LSLDAPSERVER"})
        EXPECT_EQ(liveRows(empty), 0u) << empty;
    // Every child row names the user: idRecord, then the hex of "1" in
    // its UserID column.
    EXPECT_NE(block("PHONENUM").find("L|31|31|31|3535352d30313030"), std::string::npos) << all;
    // 31 is the hex of the character "1", first for idRecord and then for UserID. The old name
    // itself cannot be looked for here, since it is not stored in clear.
    EXPECT_NE(block("OLDUSERNAME").find("L|31|31|"), std::string::npos) << all;

    // Neither secret is in any file in clear.
    for (const char* secret : {"annlee", "Sekr1t-Pass", "Older-Pass9", "annl-old"})
        EXPECT_FALSE(AnyFileHolds(u.Folder(), secret)) << secret;
}

// Takes the open through its different failures and compares the whole status word each time,
// because the caller can tell the failures apart by it: 3 for a path too long or an unknown type,
// 6 for a missing directory or a relational type.
TEST(LicenseServerDB, StatusWordsOfAFailedOpen)
{
    // A server folder path whose user directory path is exactly n bytes.
    auto pathOfLength = [](const std::string& base, size_t n) {
        std::string path = base + "/";
        // "/LicenseServDb/" has 15 characters. For n = 240 the server path is therefore filled up
        // to 225 bytes, and the database's own part brings it to 240.
        const size_t tail = std::string("/LicenseServDb/").size();
        while (path.size() + tail < n)
            path += "d";
        return path.substr(0, n - tail);
    };
    {
        UserDirectory u;
        const std::string longServer = pathOfLength(u.Server(), 240);
        // The finished directory is moved into the long folder, so the open at the limit works on
        // a real user directory and can succeed. 240 bytes is the longest path accepted.
        std::filesystem::rename(u.Server() + "/LicenseServDb", u.Server() + "/keep");
        std::filesystem::create_directories(longServer);
        std::filesystem::rename(u.Server() + "/keep", longServer + "/LicenseServDb");
        CLicenseServerDB db;
        EXPECT_TRUE(db.Initialize(1, CKRString(longServer.c_str()), false));
        db.FlushAndCloseAllDatabases();

        // One byte over the limit. This folder is not created, yet the status is 3 and not the 6
        // of a missing folder, so the length is checked before the folder is looked for.
        const std::string tooLong = pathOfLength(u.Server(), 241);
        LogCapture log;
        CLicenseServerDB other;
        EXPECT_FALSE(other.Initialize(1, CKRString(tooLong.c_str()), false));
        // The mask with all bits set returns the complete status word, so an unexpected extra flag
        // would fail the comparison too.
        EXPECT_EQ(other.GetStatus(0xFFFFFFFF), 3u);
        EXPECT_TRUE(Logged(log, "2 Unable to initialize the License Server database because the specified directory "
                                "is too long."));
    }
    {
        // An existing server folder without a user directory in it. The message must name the full
        // path that was tried, which helps someone who chose the wrong folder.
        xbtest::ScratchDir empty;
        LogCapture log;
        CLicenseServerDB db;
        EXPECT_FALSE(db.Initialize(1, CKRString(empty.path().c_str()), false));
        EXPECT_EQ(db.GetStatus(0xFFFFFFFF), 6u);
        EXPECT_TRUE(Logged(log, "2 Unable to open the user directory in " + empty.path() +
                                    "/LicenseServDb/ because there is none: the folder does not exist. Choose the "
                                    "server database folder that holds the user directory, or make a new one there (a "
                                    "conversion does)."))
            << LoggedLines(log);
    }
    // These types are known but do not open here, even though the folder holds a whole user
    // directory. They end with the same status as a missing directory, and no connection is left
    // behind.
    for (short relational : {2, 3, 4, 5}) {
        UserDirectory u;
        CLicenseServerDB db;
        EXPECT_FALSE(db.Initialize(relational, CKRString(u.Server().c_str()), false));
        EXPECT_EQ(db.GetStatus(0xFFFFFFFF), 6u);
        EXPECT_EQ(db.GetCurrentDBConnection(), nullptr);
    }
    // 0 and 6 lie directly beside the known types 1 to 5, and 99 is far away. The answer is status
    // 3, unlike the 6 of the relational types.
    for (short unknown : {0, 6, 99}) {
        UserDirectory u;
        LogCapture log;
        CLicenseServerDB db;
        EXPECT_FALSE(db.Initialize(unknown, CKRString(u.Server().c_str()), false));
        EXPECT_EQ(db.GetStatus(0xFFFFFFFF), 3u);
        EXPECT_TRUE(Logged(log, "2 Server database type is unknown!"));
    }
}

TEST(LicenseServerDB, AnotherVersionOrASecondOwnerIsRefusedAndNothingStaysOpen)
{
    UserDirectory u;
    {
        // The ownership table made again with another version.
        for (const char* ext : {".KRT", ".KRI"})
            std::filesystem::remove(u.Folder() + "/OWNERLCK" + ext);
        // Works on the table directly, below CLicenseServerDB, because the ownership record has to
        // carry a version that the database object will not accept.
        CCbDbConnection connection;
        ASSERT_TRUE(connection.Initialize(CKRString(u.Folder().c_str()), false));
        CCurrentDBConnectionMgr manager;
        manager.SetCurrentDBConnection(&connection, 1);
        COwnershipLockTblMgr owner;
        owner.SetTable(new CCbDbTblOwnershipLock, 0, false);
        // Table and index file were both removed above, so the table can be created from nothing
        // here.
        ASSERT_TRUE(owner.Initialize(&manager) && owner.CreateTable());
        ASSERT_TRUE(owner.InsertNewOwnerLockRecord("4.0b") && owner.Flush());
        // Undone from the inside out: table, table manager, then the connection is taken from the
        // manager before both go out of scope. The files must be free again for the open that
        // follows.
        owner.CloseTable();
        owner.Uninitialize();
        manager.SetCurrentDBConnection(nullptr, 0);
    }
    {
        CLicenseServerDB db;
        LogCapture log;
        EXPECT_FALSE(u.Open(db));
        // 10 is 8 and 2 together, a value that none of the other failed opens in these tests
        // gives. A refused version can thus be told from a lock that is held, which gives 3.
        EXPECT_EQ(db.GetStatus(0xFFFFFFFF), 10u);
        EXPECT_EQ(db.GetCurrentDBConnection(), nullptr);
        EXPECT_FALSE(db.AreTablesOpen());
    }
}

TEST(LicenseServerDB, ASecondInitializeIsRefusedAndAFailedOneCanBeRetried)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    {
        LogCapture log;
        // The same object is asked to open again while it is open. The refusal must not disturb
        // the running state, which the check of the tables and the save below confirm.
        EXPECT_FALSE(u.Open(db));
        EXPECT_TRUE(Logged(log, "2 Unable to initialize the License Server database because it is already "
                                "initialized."));
    }
    EXPECT_TRUE(db.AreTablesOpen());
    auto user = MakeUser("still", "open-1");
    EXPECT_NE(db.SaveUserRecord(*user, true), kNewDBRecordID);

    // While the first object holds the ownership lock a second fails; once
    // the first closes, the same second object opens.
    CLicenseServerDB second;
    {
        // Both objects live in one process here, so the lock has to keep out a second owner inside
        // the process as well. The other-process case has its own test.
        LogCapture quiet;
        EXPECT_FALSE(u.Open(second));
    }
    EXPECT_EQ(second.GetCurrentDBConnection(), nullptr);
    db.FlushAndCloseAllDatabases();
    db.CleanupForConversionUpgradeMove();
    // This is the object that failed before, not a new one: a failed open must leave nothing in it
    // that blocks a later attempt. The one user it finds is the one saved through the first
    // object.
    EXPECT_TRUE(u.Open(second));
    CVKUserList list;
    EXPECT_TRUE(second.ReadAllUsersIntoUserList(list));
    EXPECT_EQ(list.GetCount(), 1u);
}

// A child process opens the directory and holds it while the parent tries. Two pipes set the
// order: the child reports on "ready" that it has opened, then waits on "release" until the parent
// has made its attempt.
TEST(LicenseServerDB, AnOwnerInAnotherProcessKeepsTheDirectoryClosed)
{
    UserDirectory u;
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // Empties the stdio buffers before the fork; otherwise the child would inherit a copy of
    // unwritten output and might print it a second time.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Keeps the child's log records out of the parent's test output.
        SetLogSink([](const KRLogRecord&) {});
        CLicenseServerDB db;
        const char opened = u.Open(db) ? 'y' : 'n';
        if (write(ready[1], &opened, 1) != 1)
            _exit(1);
        char go;
        // Blocks with the database still open, so the lock is held for as long as the parent
        // needs.
        if (read(release[0], &go, 1) != 1)
            _exit(1);
        // Leaves without running destructors or the rest of the test program. The database is
        // therefore not closed in order, and the lock has to go with the process.
        _exit(0);
    }
    char opened = 0;
    // Waits for the child's answer. Without it the parent could try first, get the lock itself and
    // see no refusal.
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'y');
    {
        LogCapture log;
        CLicenseServerDB db;
        EXPECT_FALSE(u.Open(db));
        // The refusal by a foreign owner shows as status 3, and the connection opened for the
        // attempt is gone again.
        EXPECT_EQ(db.GetStatus(0xFFFFFFFF), 3u);
        EXPECT_EQ(db.GetCurrentDBConnection(), nullptr);
    }
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // The parent must wait for the child's end before it opens, since the lock may be held until
    // then.
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    CLicenseServerDB db;
    // Succeeds although the former owner ended without closing: a dead process does not keep the
    // directory locked.
    EXPECT_TRUE(u.Open(db));
}

// Runs through one shared directory in sequence, so later blocks build on earlier ones: the user
// saved first is changed, loses its old name, and is logged out and deleted at the end.
TEST(LicenseServerDB, UserOperationsOnCommonAndEdgeCases)
{
    UserDirectory u;
    CLicenseServerDB db;
    {
        // Closed: every guarded operation refuses.
        LogCapture log;
        auto user = MakeUser("x", "y");
        EXPECT_EQ(db.SaveUserRecord(*user, true), kNewDBRecordID);
        EXPECT_TRUE(Logged(log, "2 Unable to save user record because CLicenseDatabase is not initialized."));
        // 255 says that the login could not be checked at all. It differs from 0, accepted, and 3,
        // refused, so a closed database does not look like a wrong password.
        EXPECT_EQ(db.ValidateUserLogin("x", "y"), 255);
        EXPECT_FALSE(db.DeleteUserRecord(1, CVKDateTime(kDateTimeNowGMT)));
    }
    ASSERT_TRUE(u.Open(db));
    auto ann = FullUser();
    const unsigned int annId = db.SaveUserRecord(*ann, true);
    ASSERT_NE(annId, kNewDBRecordID);

    {
        // A list that already holds users is refused and left alone.
        LogCapture log;
        CVKUserList list;
        // release() gives the pointer away, because the list takes the user over.
        list.AddCVKUserToList(MakeUser("kept", "k").release());
        EXPECT_FALSE(db.ReadAllUsersIntoUserList(list));
        EXPECT_EQ(list.GetCount(), 1u);
        EXPECT_TRUE(Logged(log, "2 Unable to read the list of users from the database because no users records "
                                "were found."));
    }
    {
        // A stored id whose row is missing fails and changes nothing.
        const std::string before = DumpAll(u);
        LogCapture log;
        auto ghost = MakeUser("ghost", "g");
        // An id other than kNewDBRecordID makes the save look for an existing row to update, and
        // no row has the id 77.
        ghost->m_nDBRecordID = 77;
        AddPhone(*ghost, 1, "1");
        EXPECT_EQ(db.SaveUserRecord(*ghost, true), kNewDBRecordID);
        // The phone number makes this check stricter: a child row written before the missing user
        // was noticed would show in the dump.
        EXPECT_EQ(DumpAll(u), before);
        EXPECT_FALSE(log.Lines().empty());
    }
    {
        // An orphan phone row is dropped on reading; a future "dateModify"
        // comes back as now, is reported, and is left in the row.
        CPhoneNumber orphan;
        // No user has the id 999. The single-record save stores the row without asking for its
        // user, which is how an orphan can be made here.
        orphan.m_nUserID = 999;
        orphan.m_strNumber = "orphan";
        CKRString reason;
        ASSERT_NE(db.SavePhoneNumberRecord(orphan, reason), kNewDBRecordID);
        ann->m_dtLastModify = CVKDateTime(2200, 1, 1, 0, 0, 0);
        // The save returns the same id as before: it updates the row and adds no second user.
        ASSERT_EQ(db.SaveUserRecord(*ann, true), annId);
        const std::string stored = DumpAll(u);
        LogCapture log;
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        CVKUser* read = list.FetchCVKUserAt(1);
        // Three phone rows are stored, but just the user's own two are attached.
        EXPECT_EQ(read->GetPhoneNumbers().GetCount(), 2u);
        // The year 2100 stands in for "now or earlier": the stored 2200 fails the check, and the
        // current time passes without an exact clock comparison.
        EXPECT_LT(read->m_dtLastModify, CVKDateTime(2100, 1, 1, 0, 0, 0));
        EXPECT_TRUE(Logged(log, "3 The user \"annlee\" (record id " + std::to_string(annId) +
                                    ") was last changed at a time still to come; it is read as changed now, and "
                                    "the row keeps its time until the user is saved."))
            << LoggedLines(log);
        // The dump is taken again after reading, so a correction written back to the row would be
        // noticed. The time is put right in memory alone.
        EXPECT_EQ(DumpAll(u), stored);
    }
    {
        // Saving again keeps one old-name row; a login name stored as an
        // old name (of anyone) loses that row.
        auto bob = MakeUser("annl-old", "bob-pass");
        // The new login equals the old name stored for "annlee". Saving this user removes the
        // other user's row, so the list of old names read back for "annlee" is empty.
        ASSERT_NE(db.SaveUserRecord(*bob, true), kNewDBRecordID);
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        CVKUser* read = list.FindUserByLoginName(CKRString("annlee"));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetOldUsernames().GetCount(), 0u);
    }
    // Logout and delete: the row stays, flagged; deleting twice succeeds.
    CVKDateTime when(2024, 5, 6, 7, 8, 9);
    EXPECT_TRUE(db.SetUserLastLogoutDate(annId, when));
    EXPECT_TRUE(db.DeleteUserRecord(annId, when));
    // The second delete names a later date, but the checks at the end still find the first one:
    // deleting a user already marked succeeds and changes nothing.
    EXPECT_TRUE(db.DeleteUserRecord(annId, CVKDateTime(2025, 1, 1, 0, 0, 0)));
    {
        LogCapture log;
        // Two different failures with their own texts: kNewDBRecordID is no stored id and is
        // refused as such, while 4242 could be an id but has no row.
        EXPECT_FALSE(db.DeleteUserRecord(kNewDBRecordID, when));
        EXPECT_TRUE(Logged(log, "2 Unable to delete user record because reading the user object failed"));
        EXPECT_FALSE(db.DeleteUserRecord(4242, when));
        EXPECT_TRUE(Logged(log, "2 Unable to delete user record because the user record was not found."));
    }
    CVKUserList list;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
    CVKUser* read = list.FindUserByLoginName(CKRString("annlee"));
    // A deleted user still comes back from the reading call, with its mark set. Code that uses the
    // list has to look at m_bMarkedForDeletion itself.
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->m_bMarkedForDeletion);
    EXPECT_TRUE(read->m_dtLastModify == when);
    // The logout date set before the delete is still there, so the delete touched the mark and the
    // modify date and left this one alone.
    EXPECT_TRUE(read->m_dtLastLogout == when);
}

// Covers the answers 0 for accepted and 3 for refused. A wrong password, a disabled user, a
// deleted user and an unknown name all give the same 3, so the answer does not tell which of them
// it was.
TEST(LicenseServerDB, LoginComparesThePasswordExactlyAndRefusesDeletedAndDisabledUsers)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    auto active = MakeUser("Active", "Pass-Word1");
    auto disabled = MakeUser("disabled", "Pass-Word2");
    // Set before the save, so the login check has to find the disabled state in the stored row.
    disabled->m_bActive = 0;
    auto gone = MakeUser("gone", "Pass-Word3");
    ASSERT_NE(db.SaveUserRecord(*active, true), kNewDBRecordID);
    ASSERT_NE(db.SaveUserRecord(*disabled, true), kNewDBRecordID);
    const unsigned int goneId = db.SaveUserRecord(*gone, true);
    ASSERT_TRUE(db.DeleteUserRecord(goneId, CVKDateTime(kDateTimeNowGMT)));
    // Case is ignored in the login name, as "active" shows, but not in the password, where
    // "pass-word1" and "PASS-WORD1" are both refused. The deleted and the disabled user fail with
    // their right passwords.
    const struct
    {
        const char* login;
        const char* password;
        unsigned char answer;
    } rows[] = {
        {"Active", "Pass-Word1", 0}, {"active", "Pass-Word1", 0}, {"Active", "pass-word1", 3},
        {"Active", "PASS-WORD1", 3}, {"Active", "", 3},           {"disabled", "Pass-Word2", 3},
        {"gone", "Pass-Word3", 3},   {"nobody", "Pass-Word1", 3}, {"", "", 3},
    };
    for (const auto& row : rows)
        EXPECT_EQ(db.ValidateUserLogin(row.login, row.password), row.answer) << row.login << " " << row.password;
}

// Follows one rule through saving and login: the blanks at the ends do not belong to a login name,
// and a name with nothing left is no login, however it got into the table.
TEST(LicenseServerDB, LoginsCompareAsTheTableKeepsThemAndAnEmptyLoginIsNeverStoredNorAccepted)
{
    UserDirectory u;
    {
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        // The table keeps a login without the blanks at its ends: a login
        // is found with or without them, as it is stored.
        auto padded = MakeUser(" Alice ", "Pass-Word1");
        ASSERT_NE(db.SaveUserRecord(*padded, true), kNewDBRecordID);
        // Blanks only would be stored as no login: the save is refused.
        LogCapture log;
        auto blank = MakeUser("   ", "Pass-Word2");
        EXPECT_EQ(db.SaveUserRecord(*blank, true), kNewDBRecordID);
        EXPECT_TRUE(Logged(log, "2 Unable to save user record because the user has no login name."));
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        // One user, so the refused save left no row of blanks behind.
        ASSERT_EQ(list.GetCount(), 1u);
        // " Alice " comes back as "Alice": the blanks at both ends are gone, while the case is
        // kept as it was typed.
        EXPECT_STREQ(list.FetchCVKUserAt(1)->m_strLoginName.GetSafeStringPtr(), "Alice");
        // Closed here because the next row is written to the table past this object.
        db.FlushAndCloseAllDatabases();
    }
    // A row with an empty login, as another program may write it.
    auto nameless = MakeUser("", "Pass-Word3");
    // SaveUserRecord would refuse a user without a login name, so the row has to be written
    // directly.
    WriteRowDirectly(u, *nameless);
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    // The third group matters most: "" and two blanks both match the nameless row, and
    // "Pass-Word3" is its right password, yet the answer is 3. An empty name must be refused
    // before any password comparison can accept it.
    const struct
    {
        const char* login;
        const char* password;
        unsigned char answer;
    } rows[] = {
        {"Alice", "Pass-Word1", 0}, {" alice", "Pass-Word1", 0}, {"ALICE  ", "Pass-Word1", 0},
        {"", "Pass-Word3", 3},      {"  ", "Pass-Word3", 3},     {"", "", 3},
    };
    for (const auto& row : rows)
        EXPECT_EQ(db.ValidateUserLogin(row.login, row.password), row.answer) << "[" << row.login << "]";
}

// Saves a user for every rights value and reads it back, so each value passes through both
// conversions. Known values survive, one blank becomes empty, and unknown ones turn into "1,2,3",
// which is no access, with a level 3 log line.
TEST(LicenseServerDB, UnknownRightsBecomeNoAccessInBothDirections)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    const struct
    {
        const char* inMemory;
        const char* readBack;
        bool logged;
    } rows[] = {
        {"1,2,3", "1,2,3", false}, {"2,3", "2,3", false},  {"1,2", "1,2", false},
        {"", "", false},           {" ", "", false},        {"3,2,1", "1,2,3", true},
        {"1, 2, 3", "1,2,3", true}, {"everything", "1,2,3", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.inMemory);
        LogCapture log;
        // The index of the row gives the logins "r0" to "r7". All users go into the same
        // directory, so they need different names.
        auto user = MakeUser(("r" + std::to_string(&row - rows)).c_str(), "p");
        user->m_strRights = row.inMemory;
        const unsigned int id = db.SaveUserRecord(*user, true);
        ASSERT_NE(id, kNewDBRecordID);
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        unsigned int at = 0;
        // The list grows with every pass, so the user is looked up by its record id and not by
        // position.
        CVKUser* read = list.FetchUserByRecordID(id, &at);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(Text(read->m_strRights), row.readBack);
        bool level3 = false;
        // Other log lines may be present; the check looks for one that starts with level 3 and
        // this text. Known values must not produce it.
        for (const std::string& line : log.Lines())
            level3 = level3 || line.rfind("3 An administration rights value of unknown form", 0) == 0;
        EXPECT_EQ(level3, row.logged);
    }
    // A stored value of no known form reads as no access.
    CKRString cache;
    {
        LogCapture log;
        // Calls the conversion directly, because a save turns unknown rights into a known form
        // first and would not leave "2,1" in the table.
        LSConvertDiskValueToCacheValue(CKRString("2,1"), cache);
    }
    EXPECT_EQ(Text(cache), "1,2,3");
}

// Reads the options before the open, then as a new directory holds them, then after a save, and at
// the end looks for the password in the closed files.
TEST(LicenseServerDB, OptionsDefaultsRoundTripAndTransactions)
{
    UserDirectory u;
    CLicenseServerDB db;
    CLSDbOptions options;
    {
        LogCapture log;
        // A closed database refuses to read options; it does not answer with defaults that a
        // caller could take for stored settings.
        EXPECT_FALSE(db.ReadLSDbOptions(options));
        EXPECT_TRUE(Logged(log, "2 Unable to read the database options from the database because CLicenseDatabase "
                                "is not initialized."));
    }
    ASSERT_TRUE(u.Open(db));
    ASSERT_TRUE(db.ReadLSDbOptions(options));
    // No options have been saved yet, so these are the values a new directory starts with.
    // Changing a default means changing it here too.
    EXPECT_EQ(options.m_nMessageLogLevel, 4);
    EXPECT_EQ(options.m_nSystemLogLevel, 1);
    EXPECT_EQ(options.m_nPort, 9999);
    EXPECT_TRUE(options.m_bWarnEmptyAdminPassword);
    EXPECT_EQ(options.m_nLDAPSyncFrequency, 7);
    EXPECT_TRUE(options.m_dtLDAPSyncTime == CVKDateTime(1980, 1, 1, 2, 0, 0));
    EXPECT_TRUE(options.m_bLoginRenameEnabled);
    EXPECT_TRUE(options.m_strCommPassword.IsEmpty());

    options.m_nPort = 4321;
    options.m_strCommPassword = "Comm-Secret7";
    options.m_passwordRules.m_nMinLength = 8;
    options.m_passwordRules.m_nReuseDays = 30;
    ASSERT_TRUE(db.SaveLSDbOptions(options, true));
    // A second object takes the values, so what is compared must come from the database and not
    // from the object that was saved.
    CLSDbOptions read;
    ASSERT_TRUE(db.ReadLSDbOptions(read));
    EXPECT_EQ(read.m_nPort, 4321);
    EXPECT_EQ(Text(read.m_strCommPassword), "Comm-Secret7");
    EXPECT_EQ(read.m_passwordRules.m_nMinLength, 8);
    EXPECT_EQ(read.m_passwordRules.m_nReuseDays, 30);
    db.FlushAndCloseAllDatabases();
    // Searched after the flush and close, when everything written has reached the files. The read
    // above has shown that the password is really stored.
    EXPECT_FALSE(AnyFileHolds(u.Folder(), "Comm-Secret7"));
    // 20 default rows, plus the two written only by a save (18, 20).
    const std::string dump = Dump(u, "SERVOPTN");
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 22);
}

// Saves two servers, reads them, then deletes one through its mark. It ends with deletes that must
// fail and give a useful reason.
TEST(LicenseServerDB, DirectoryServersSaveReadAndDelete)
{
    UserDirectory u;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    CVKLDAPServerList list;
    // The server with order 2 goes in first and stays at position 1 of the list. That is why
    // marking entry 1 further down removes "second" and leaves "first".
    for (unsigned int order : {2u, 1u}) {
        auto server = new CVKLDAPServer;
        server->m_nOrder = order;
        server->m_strName = order == 1 ? "first" : "second";
        server->m_strBindName = "binder";
        server->m_strBindPassword = "Bind-Secret5";
        server->SetAuthMethod(5);
        list.AddLDAPServer(server);
    }
    ASSERT_TRUE(db.SaveLDAPServers(list, true));
    CVKLDAPServerList read;
    ASSERT_TRUE(db.ReadLDAPServers(read));
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_TRUE(*read.FetchLDAPServer(1) == *list.FetchLDAPServer(1));
    // The flag was not set directly by this test; it goes with the authentication method 5 chosen
    // above, and it must still be set after reading.
    EXPECT_TRUE(read.FetchLDAPServer(1)->m_bMethodVariant);
    {
        LogCapture log;
        // The list still holds the two servers from the first read, and reading into a filled list
        // is refused. For the same reason the later read uses a new list.
        EXPECT_FALSE(db.ReadLDAPServers(read));
        EXPECT_TRUE(Logged(log, "2 Unable to read the list of LDAP Servers from the database because no LDAP "
                                "Server records were found."));
    }
    // A marked entry is deleted; an id without a row fails with the
    // manager's text, not an empty line.
    list.FetchLDAPServerForEdit(1)->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(db.SaveLDAPServers(list, true));
    CVKLDAPServerList after;
    ASSERT_TRUE(db.ReadLDAPServers(after));
    ASSERT_EQ(after.GetCount(), 1u);
    EXPECT_EQ(Text(after.FetchLDAPServer(1)->m_strName), "first");
    {
        LogCapture log;
        // The entry now claims an id that no row has, so the marked delete must fail, and the
        // whole save with it.
        list.FetchLDAPServerForEdit(1)->m_nDBRecordID = 4000;
        list.FetchLDAPServerForEdit(1)->m_bMarkedForDeletion = 1;
        EXPECT_FALSE(db.SaveLDAPServers(list, true));
        ASSERT_FALSE(log.Lines().empty());
        // A line "2 " would be the level with no text behind it. The next check wants the reason
        // to follow the fixed beginning.
        EXPECT_NE(log.Lines().back(), "2 ");
        EXPECT_EQ(log.Lines().back().rfind("2 Unable to delete LDAP Server record because ", 0), 0u)
            << log.Lines().back();
        CKRString reason;
        // An entry that was never stored is refused by its id alone, and the reason comes back
        // through the parameter.
        EXPECT_FALSE(db.DeleteLDAPServerRecord(kNewDBRecordID, reason));
        EXPECT_EQ(Text(reason), "Unable to delete LDAP Server record because reading the LDAP Server object failed");
    }
    db.FlushAndCloseAllDatabases();
    EXPECT_FALSE(AnyFileHolds(u.Folder(), "Bind-Secret5"));
}

// Stores 25 messages dated 1 to 25 January 2024 with the levels 0 to 4 in turn, five of each, and
// checks how pages, filters and the two ways of deleting act on them.
TEST(LicenseServerDB, MessageLogPagingFilteringDeletingAndClearing)
{
    UserDirectory u;
    CLicenseServerDB db;
    CLSLogMessage message;
    EXPECT_FALSE(db.SaveLogMessageForConversion(message));
    ASSERT_TRUE(u.Open(db));
    for (int i = 0; i < 25; ++i) {
        CLSLogMessage m;
        m.m_dtLogDate = CVKDateTime(2024, 1, 1 + i, 0, 0, 0);
        m.m_nLevel = static_cast<int16_t>(i % 5);
        m.m_strMessage = ("message " + std::to_string(i)).c_str();
        ASSERT_TRUE(db.SaveLogMessageForConversion(m));
    }
    CLSLogMessageList list;
    unsigned long total = 0;
    CVKDateTimeList dates;
    // Pages count from 0, so page 2 of size 10 holds the messages 21 to 25, five in all. The dates
    // list gets the first date of every page: the 1st, the 11th and the 21st of January.
    ASSERT_TRUE(db.ReadFilteredLogMessagesIntoList(4, CLSLogMessageFilteredList::LogFilterType(0), 2, 10, &list,
                                                   &total, &dates));
    EXPECT_EQ(total, 25u);
    ASSERT_EQ(dates.GetCount(), 3u);
    EXPECT_TRUE(*dates.GetDateTimePtr(3) == CVKDateTime(2024, 1, 21, 0, 0, 0));
    EXPECT_EQ(list.GetCount(), 5u);
    // The page is cut before the filter is applied. Five messages have level 2, but just two of
    // them, numbers 2 and 7, are among the first ten rows, so the list gets 2. It also shows that
    // the list is emptied before it is filled, and that the dates may be null.
    ASSERT_TRUE(db.ReadFilteredLogMessagesIntoList(2, CLSLogMessageFilteredList::LogFilterType(2), 0, 10, &list,
                                                   &total, nullptr));
    EXPECT_EQ(list.GetCount(), 2u);
    CVKDateTimeList one;
    // A page size of 0 means no paging: all 25 messages come at once, and the dates list has a
    // single entry.
    ASSERT_TRUE(db.ReadFilteredLogMessagesIntoList(0, CLSLogMessageFilteredList::LogFilterType(1), 0, 0, &list,
                                                   &total, &one));
    EXPECT_EQ(one.GetCount(), 1u);
    EXPECT_EQ(list.GetCount(), 25u);

    // An unset date is refused, so a date the caller forgot to fill in deletes nothing.
    EXPECT_FALSE(db.DeleteLogMessageRecordsByDate(CVKDateTime()));
    // The given day is included: the messages of 1 to 10 January go, and 25 - 10 = 15 stay.
    ASSERT_TRUE(db.DeleteLogMessageRecordsByDate(CVKDateTime(2024, 1, 10, 0, 0, 0)));
    ASSERT_TRUE(db.ReadAllLogMessagesIntoList(&list));
    EXPECT_EQ(list.GetCount(), 15u);
    ASSERT_TRUE(db.ClearLogTable());
    // Reading an emptied log still succeeds and gives an empty list; having no messages is not an
    // error.
    ASSERT_TRUE(db.ReadAllLogMessagesIntoList(&list));
    EXPECT_EQ(list.GetCount(), 0u);
}

// Works on database objects that are not opened: the conversion flags and the status word live in
// the object and need no directory.
TEST(LicenseServerDB, ConversionStatus)
{
    CLicenseServerDB db;
    CKRString reason;
    EXPECT_TRUE(db.SetFlagAttemptToStartServerDbConversion(reason));
    // The first call set the flag and nothing has cleared it, so a second attempt is refused.
    EXPECT_FALSE(db.SetFlagAttemptToStartServerDbConversion(reason));
    EXPECT_EQ(Text(reason), "The conversion process could not be started because another admin user is attempting "
                            "to start the conversion process.");
    // With the converting status set, the reason changes although the attempt flag is still set: a
    // running conversion is reported ahead of another attempt.
    db.AppendStatus(CLicenseServerDB::kStatusConverting);
    EXPECT_FALSE(db.SetFlagAttemptToStartServerDbConversion(reason));
    EXPECT_EQ(Text(reason),
              "The conversion process could not be started because another conversion is already in progress.");
    EXPECT_TRUE(db.SetUsernameDoingConversion("admin"));
    bool converting = false;
    CKRString user;
    EXPECT_TRUE(db.IsBeingConverted(converting, &user));
    EXPECT_TRUE(converting);
    EXPECT_EQ(Text(user), "admin");
    // A null name clears the stored one, and the getter then succeeds with an empty string.
    EXPECT_TRUE(db.SetUsernameDoingConversion(nullptr));
    EXPECT_TRUE(db.GetUsernameDoingConversion(user));
    EXPECT_TRUE(user.IsEmpty());
    // The base's status word.
    CLicenseServerDB fresh;
    // Traces the word bit by bit. It starts as 1; the missing mark replaces that with 2 and 4,
    // which is 6; adding 0x20 gives 0x26; clearing 0x4 leaves 0x22.
    EXPECT_EQ(fresh.GetStatus(0xFFFFFFFF), 1u);
    fresh.SetStatusServerDbMissing();
    fresh.AppendStatus(0x20);
    EXPECT_EQ(fresh.GetStatus(0xFFFFFFFF), 0x26u);
    fresh.ClearStatusFlag(0x4);
    EXPECT_EQ(fresh.GetStatus(0xFFFFFFFF), 0x22u);
}

TEST(LicenseServerDB, AReadWritesNoByteEvenWhereItReadsAValueOtherThanTheStoredOne)
{
    // A user last changed at a time still to come is read as changed now;
    // the read reports it and leaves every file as it found it.
    UserDirectory u;
    {
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        auto ann = FullUser();
        ann->m_dtLastModify = CVKDateTime(2200, 1, 1, 0, 0, 0);
        ASSERT_NE(db.SaveUserRecord(*ann, true), kNewDBRecordID);
        db.FlushAndCloseAllDatabases();
    }
    // Maps the path of every file under the server folder to its bytes, so a file that was added,
    // removed or changed makes two snapshots differ.
    const auto files = [&u] {
        std::map<std::string, std::string> all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(u.Server()))
            if (entry.is_regular_file())
                all[entry.path().string()] = FileBytes(entry.path());
        return all;
    };
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    // Taken after the open, because opening for update may itself write to the files. The
    // comparison therefore covers the read and the close.
    const auto before = files();
    CVKUserList list;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
    // Makes sure that the future time really was replaced while reading; without this the
    // unchanged files would prove little.
    EXPECT_LT(list.FetchCVKUserAt(1)->m_dtLastModify, CVKDateTime(2100, 1, 1, 0, 0, 0));
    db.FlushAndCloseAllDatabases();
    // Compared after the close, so a change held back in memory until then would be found as well.
    EXPECT_TRUE(files() == before);
}

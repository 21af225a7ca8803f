// The user directory folder as a whole: a new one is its owner's alone and
// tables that others can read are named when it opens; what an interrupted
// creation leaves (an empty or incomplete folder, a folder without the
// version row, the unfinished build folder) is named as incomplete when
// opened and completed by the next creation, which keeps what it replaces;
// a blank version is named as damage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DbConnection.h"
#include "LicenseServerDB.h"
#include "UserDirectoryFixture.h"
#include "VKUserList.h"

using namespace userdirtest;
using xbtest::LogCapture;
namespace fs = std::filesystem;

namespace
{

unsigned int ModeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0xFFFF;
}

// The first line of the log that starts with start, or "".
std::string LineStarting(const LogCapture& log, const std::string& start)
{
    for (const std::string& line : log.Lines())
        if (line.rfind(start, 0) == 0)
            return line;
    return std::string();
}

// Sets the process umask for one scope.
struct Umask
{
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

// Makes the ownership table of the folder again, empty (the state a
// creation killed after that table and before its row leaves) or with a
// row of the given version.
void RemakeOwnershipTable(const std::string& folder, const char* version = nullptr)
{
    for (const char* ext : {".KRT", ".KRI"})
        fs::remove(folder + "/OWNERLCK" + ext);
    CCbDbConnection connection;
    ASSERT_TRUE(connection.Initialize(CKRString(folder.c_str()), false));
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, 1);
    {
        CCbDbTblOwnershipLock owner;
        ASSERT_TRUE(owner.Initialize(&manager) && owner.CreateTable());
        if (version != nullptr) {
            ASSERT_TRUE(owner.InsertNewOwnerLockRecord(CKRString(version)) && owner.FlushIfWrittenTo());
        }
        owner.CloseTable();
    }
    manager.SetCurrentDBConnection(nullptr, 0);
}

}  // namespace

TEST(UserDirectoryFolder, ANewDirectoryIsItsOwnersAloneAndReadableTablesAreNamed)
{
    Umask loose(022);
    UserDirectory u;
    ASSERT_TRUE(u.made);
    EXPECT_EQ(ModeOf(u.Folder()), 0700u);
    unsigned int tableFiles = 0;
    for (const auto& entry : fs::directory_iterator(u.Folder())) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".KRT" && ext != ".KRI" && ext != ".FPT")
            continue;
        ++tableFiles;
        EXPECT_EQ(ModeOf(entry.path().string()), 0600u) << entry.path();
    }
    EXPECT_GE(tableFiles, 2 * kAllTables.size());
    {
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_EQ(LineStarting(log, "3 The user directory table"), "");
    }

    // A table another program left readable by all is named once, with
    // its readable files, and the directory still opens.
    fs::permissions(u.Table("LSUSER"), fs::perms(0644));
    fs::permissions(u.Folder() + "/LSUSER.FPT", fs::perms(0640));
    LogCapture log;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    EXPECT_EQ(LineStarting(log, "3 The user directory table"),
              "3 The user directory table LSUSER in " + u.Folder() +
                  "/ can be read by other users of this computer (LSUSER.KRT, LSUSER.FPT); it holds logins and "
                  "passwords. Make its files readable by their owner only (mode 0600).");
}

TEST(UserDirectoryFolder, WhatAnInterruptedCreationLeftIsNamedAndTheNextCreationReplacesIt)
{
    struct Case
    {
        const char* name;
        std::function<void(const UserDirectory&)> leave;  // turns the whole directory into the leftover
        const char* missing;      // what opening it names as missing; null: it does not get that far
        bool keptAside;           // the leftover stays as "LicenseServDb.incomplete"
    };
    const Case cases[] = {
        {"an empty folder",
         [](const UserDirectory& u) {
             fs::remove_all(u.Folder());
             fs::create_directory(u.Folder());
         },
         "every table", false},
        {"tables missing",
         [](const UserDirectory& u) {
             for (const char* file : {"LSUSER.FPT", "OLDUSERNAME.KRT", "OLDUSERNAME.KRI"})
                 fs::remove(u.Folder() + "/" + file);
         },
         "LSUSER.FPT, OLDUSERNAME.KRT, OLDUSERNAME.KRI", true},
        {"no version row", [](const UserDirectory& u) { RemakeOwnershipTable(u.Folder()); },
         "the version row of OWNERLCK", true},
        {"the unfinished build folder",
         [](const UserDirectory& u) { fs::rename(u.Folder(), u.Server() + "/LicenseServDb.~creating"); }, nullptr,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDirectory u;
        ASSERT_TRUE(u.made);
        c.leave(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            EXPECT_FALSE(u.Open(db));
            EXPECT_EQ(db.GetCurrentDBConnection(), nullptr);
            EXPECT_EQ(LineStarting(log, "2 Error opening database tables."), "");
            if (c.missing != nullptr) {
                EXPECT_EQ(LineStarting(log, "2 Unable to open the user directory"),
                          "2 Unable to open the user directory in " + u.Folder() +
                              "/ because it is incomplete (missing: " + c.missing +
                              "), as an interrupted creation leaves it. Making a new user directory there (a "
                              "conversion does) keeps it aside and replaces it.");
            }
        }
        const auto before = c.keptAside ? xbtest::ReadFile(u.Table("OWNERLCK")) : std::string();
        LogCapture log;
        CKRString reason;
        ASSERT_TRUE(CreateEmptyUserDirectory(CKRString(u.Server().c_str()), reason)) << reason.GetSafeStringPtr();
        EXPECT_FALSE(fs::exists(u.Server() + "/LicenseServDb.~creating"));
        EXPECT_EQ(fs::exists(u.Server() + "/LicenseServDb.incomplete"), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(xbtest::ReadFile(u.Server() + "/LicenseServDb.incomplete/OWNERLCK.KRT"), before);
            EXPECT_EQ(LineStarting(log, "3 The folder"),
                      "3 The folder " + u.Folder() + " held an incomplete user directory (missing: " + c.missing +
                          "), as an interrupted creation leaves it; it was kept as " + u.Server() +
                          "/LicenseServDb.incomplete and a new, empty user directory takes its place.");
        }
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        CVKUserList users;
        EXPECT_TRUE(db.ReadAllUsersIntoUserList(users));
        EXPECT_EQ(users.GetCount(), 0u);
    }

    // A blank version in the version row is damage, named as such.
    {
        UserDirectory u;
        RemakeOwnershipTable(u.Folder(), "");
        LogCapture log;
        CLicenseServerDB db;
        EXPECT_FALSE(u.Open(db));
        EXPECT_EQ(LineStarting(log, "2 Error opening database tables."),
                  "2 Error opening database tables. The table OWNERLCK in " + u.Folder() +
                      "/ holds a blank version (the row is damaged) but the server was expecting a version of "
                      "4.0a.");
    }

    // A whole directory is never replaced; a plain file in its place is
    // named.
    UserDirectory u;
    CKRString reason;
    EXPECT_FALSE(CreateEmptyUserDirectory(CKRString(u.Server().c_str()), reason));
    EXPECT_STREQ(reason.GetSafeStringPtr(), "The folder already holds a user directory.");
    fs::remove_all(u.Folder());
    std::ofstream(u.Folder()) << "not a folder";
    EXPECT_FALSE(CreateEmptyUserDirectory(CKRString(u.Server().c_str()), reason));
    EXPECT_EQ(std::string(reason.GetSafeStringPtr()),
              "The user directory cannot be made because " + u.Folder() + " is not a folder.");
}

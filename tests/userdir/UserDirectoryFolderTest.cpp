// The user directory folder as a whole: a new one is its owner's alone;
// tables that others can read, and a folder others can change, are named
// when it opens; the unfinished build folder an interrupted creation
// leaves (and an empty folder) is named when opened and replaced by the
// next creation, while a directory that misses a table or its version row
// (or holds something else in a table's place) is damage: named, and left
// as it is; a blank version is named as damage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <strings.h>
#include <unistd.h>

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

// Every line of the log that starts with start.
std::vector<std::string> LinesStarting(const LogCapture& log, const std::string& start)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
        if (line.rfind(start, 0) == 0)
            lines.push_back(line);
    return lines;
}

// Every entry under folder: its kind and bytes (a FIFO is not read).
std::map<std::string, std::string> Manifest(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            entries[name] = "link " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            entries[name] = xbtest::ReadFile(entry.path().string());
        else
            entries[name] = entry.is_directory() ? "<dir>" : "<other>";
    }
    return entries;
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

TEST(UserDirectoryFolder, ANewDirectoryIsItsOwnersAloneAndReadableTablesAndFoldersAreNamed)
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
        EXPECT_EQ(LinesStarting(log, "3 The user directory"), std::vector<std::string>{});
    }

    // A table another program left readable by all is named once, with
    // its readable files and what it holds, and the directory still opens.
    fs::permissions(u.Table("LSUSER"), fs::perms(0644));
    fs::permissions(u.Folder() + "/LSUSER.FPT", fs::perms(0640));
    fs::permissions(u.Table("OWNERLCK"), fs::perms(0644));
    {
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_EQ(LinesStarting(log, "3 The user directory"),
                  (std::vector<std::string>{
                      "3 The user directory table OWNERLCK in " + u.Folder() +
                          "/ can be read by other users of this computer (OWNERLCK.KRT); it holds the version of the "
                          "user directory. Make its files readable by their owner only (mode 0600).",
                      "3 The user directory table LSUSER in " + u.Folder() +
                          "/ can be read by other users of this computer (LSUSER.KRT, LSUSER.FPT); it holds logins "
                          "and passwords. Make its files readable by their owner only (mode 0600)."}));
    }
    fs::permissions(u.Table("LSUSER"), fs::perms(0600));
    fs::permissions(u.Folder() + "/LSUSER.FPT", fs::perms(0600));
    fs::permissions(u.Table("OWNERLCK"), fs::perms(0600));

    // A folder others may change, or that belongs to another user, is
    // named: whoever can change it can replace the tables.
    const std::string tail = ", who can replace its tables, which hold logins and passwords. Make it the folder of "
                             "the user that runs the server, writable by its owner only (mode 0700).";
    fs::permissions(u.Folder(), fs::perms(0777));
    {
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_EQ(LinesStarting(log, "3 The user directory"),
                  std::vector<std::string>{"3 The user directory folder " + u.Folder() +
                                           "/ can be changed by other users of this computer (mode 0777)" + tail});
    }
    fs::permissions(u.Folder(), fs::perms(0700));
    ASSERT_EQ(::chown(u.Folder().c_str(), 65534, 65534), 0);
    {
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_EQ(LinesStarting(log, "3 The user directory"),
                  std::vector<std::string>{"3 The user directory folder " + u.Folder() +
                                           "/ belongs to another user of this computer (user id 65534)" + tail});
    }
}

TEST(UserDirectoryFolder, OnlyWhatAnInterruptedCreationLeftIsReplacedAndADamagedDirectoryIsLeftAsItIs)
{
    struct Case
    {
        const char* name;
        std::function<void(const UserDirectory&)> leave;  // turns the directory with a user into the case
        std::string line;     // what opening it logs at level 2 after "Unable to open the user directory in F/"
        bool replaced;        // a creation makes a new directory (else it refuses and changes nothing)
    };
    const Case cases[] = {
        {"an empty folder",
         [](const UserDirectory& u) {
             fs::remove_all(u.Folder());
             fs::create_directory(u.Folder());
         },
         " because the folder is empty. Making a new user directory there (a conversion does) replaces it.", true},
        {"the unfinished build folder of an interrupted creation",
         [](const UserDirectory& u) { fs::rename(u.Folder(), u.Server() + "/LicenseServDb.~creating"); },
         " because there is none: an interrupted creation left only the unfinished folder @BUILD@. Making a new "
         "user directory there (a conversion does) removes it.",
         true},
        {"tables missing",
         [](const UserDirectory& u) {
             for (const char* file : {"LSUSER.FPT", "OLDUSERNAME.KRT", "OLDUSERNAME.KRI"})
                 fs::remove(u.Folder() + "/" + file);
         },
         " because it is damaged: LSUSER.FPT is missing, OLDUSERNAME.KRT is missing, OLDUSERNAME.KRI is missing. "
         "Nothing was changed; restore the user directory from a backup.",
         false},
        {"a FIFO in place of a table",
         [](const UserDirectory& u) {
             fs::remove(u.Table("EMAIL"));
             ASSERT_EQ(::mkfifo(u.Table("EMAIL").c_str(), 0600), 0);
         },
         " because it is damaged: EMAIL.KRT is a FIFO, not a regular file. Nothing was changed; restore the user "
         "directory from a backup.",
         false},
        {"a symbolic link in place of a table",
         [](const UserDirectory& u) {
             fs::rename(u.Table("LSUSER"), u.Server() + "/elsewhere.KRT");
             fs::create_symlink(u.Server() + "/elsewhere.KRT", u.Table("LSUSER"));
         },
         " because it is damaged: LSUSER.KRT is a symbolic link, not a regular file. Nothing was changed; restore "
         "the user directory from a backup.",
         false},
        {"no version row", [](const UserDirectory& u) { RemakeOwnershipTable(u.Folder()); },
         " because it is damaged: the version row of OWNERLCK is missing. Nothing was changed; restore the user "
         "directory from a backup.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDirectory u;
        ASSERT_TRUE(u.made);
        {
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            auto user = MakeUser("annlee", "Pass-Word1");
            ASSERT_NE(db.SaveUserRecord(*user, true), kNewDBRecordID);
        }
        c.leave(u);
        std::string line = c.line;
        const size_t build = line.find("@BUILD@");
        if (build != std::string::npos)
            line.replace(build, 7, u.Server() + "/LicenseServDb.~creating");
        {
            LogCapture log;
            CLicenseServerDB db;
            EXPECT_FALSE(u.Open(db));
            EXPECT_EQ(db.GetCurrentDBConnection(), nullptr);
            EXPECT_EQ(LineStarting(log, "2 Unable to open the user directory"),
                      "2 Unable to open the user directory in " + u.Folder() + "/" + line);
        }
        const auto before = Manifest(u.Server());
        CKRString reason;
        const bool made = CreateEmptyUserDirectory(CKRString(u.Server().c_str()), reason);
        EXPECT_EQ(made, c.replaced) << reason.GetSafeStringPtr();
        EXPECT_FALSE(fs::exists(u.Server() + "/LicenseServDb.~creating"));
        if (!c.replaced) {
            EXPECT_EQ(std::string(reason.GetSafeStringPtr()),
                      "The folder " + u.Folder() + " holds a damaged user directory (" +
                          line.substr(line.find(": ") + 2, line.find(". Nothing") - line.find(": ") - 2) +
                          "); nothing was changed. Restore it from a backup, or move it away to make a new one.");
            EXPECT_TRUE(Manifest(u.Server()) == before);
            continue;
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
    // named, opened or made.
    UserDirectory u;
    CKRString reason;
    EXPECT_FALSE(CreateEmptyUserDirectory(CKRString(u.Server().c_str()), reason));
    EXPECT_STREQ(reason.GetSafeStringPtr(), "The folder already holds a user directory.");
    fs::remove_all(u.Folder());
    std::ofstream(u.Folder()) << "not a folder";
    {
        LogCapture log;
        CLicenseServerDB db;
        EXPECT_FALSE(u.Open(db));
        EXPECT_EQ(LineStarting(log, "2 Unable to open the user directory"),
                  "2 Unable to open the user directory in " + u.Folder() + "/ because it is not a folder.");
    }
    EXPECT_FALSE(CreateEmptyUserDirectory(CKRString(u.Server().c_str()), reason));
    EXPECT_EQ(std::string(reason.GetSafeStringPtr()),
              "The user directory cannot be made because " + u.Folder() + " is not a folder.");
}

TEST(UserDirectoryFolder, ATableThatCannotBeOpenedIsNamedWithTheReason)
{
    UserDirectory u;
    const std::string table = u.Table("LSUSER");
    const std::string good = xbtest::ReadFile(table);

    // A column another program renamed: the open names table and column.
    std::string renamed = good;
    size_t column = 32;  // the column descriptors, 32 bytes each, follow the header
    while (column + 32 <= renamed.size() && strcasecmp(renamed.c_str() + column, "LoginName") != 0)
        column += 32;
    ASSERT_LT(column + 32, renamed.size());
    renamed[column + 8] = 'X';
    xbtest::WriteFile(table, renamed);
    {
        LogCapture log;
        CLicenseServerDB db;
        EXPECT_FALSE(u.Open(db));
        EXPECT_EQ(LineStarting(log, "2 Unable to open the LSUSER table"),
                  "2 Unable to open the LSUSER table due to the following error: An error occurred initializing "
                  "the field and tag objects: the table LSUSER has no column LoginName.");
    }
    xbtest::WriteFile(table, good);

    // A data file that is a symbolic link, an index file that is a FIFO:
    // the table layer's open and pack say so.
    struct Case
    {
        const char* file;
        std::function<void(const std::string&)> make;
        const char* text;
    };
    const Case cases[] = {
        {"LSUSER.KRT",
         [&u](const std::string& path) {
             fs::rename(path, u.Server() + "/elsewhere.KRT");
             fs::create_symlink(u.Server() + "/elsewhere.KRT", path);
         },
         "The data file @PATH@ is a symbolic link; a table is opened only from regular files."},
        {"LSUSER.KRI",
         [&u](const std::string& path) {
             fs::rename(path, u.Server() + "/elsewhere.KRI");
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         "The index file @PATH@ is a FIFO; a table is opened only from regular files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = u.Folder() + "/" + c.file;
        c.make(path);
        std::string expected = c.text;
        expected.replace(expected.find("@PATH@"), 6, path);
        CCbDbConnection connection;
        ASSERT_TRUE(connection.Initialize(CKRString((u.Folder() + "/").c_str()), false));
        CCurrentDBConnectionMgr manager;
        manager.SetCurrentDBConnection(&connection, 1);
        {
            CCbDbTblLSUser users;
            ASSERT_TRUE(users.Initialize(&manager));
            EXPECT_FALSE(users.PackDatabaseTable());
            EXPECT_EQ(std::string(users.GetLastErrorText().GetSafeStringPtr()), expected);
            EXPECT_FALSE(users.OpenTable(false));
            EXPECT_EQ(std::string(users.GetLastErrorText().GetSafeStringPtr()), expected);
        }
        manager.SetCurrentDBConnection(nullptr, 0);
        connection.Uninitialize();
        fs::remove(path);
        fs::rename(u.Server() + "/elsewhere" + fs::path(c.file).extension().string(), path);
    }
}

// The xBase connection: the three log files over a read-write start and a
// successful start-up, a read-only start that makes nothing, the texts of
// a refused start, and the lock probe seen from other processes (Python's
// fcntl.lockf, and two of ours in each access mode).
#include "TableTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace tbltest;
using xbtest::ReadFile;
using xbtest::WriteFile;

namespace {

const char* const kLogNames[] = {"SCMACTIVE.LOG", "SCMLAST.LOG", "SCMLASTOK.LOG"};

// "NAME=contents;" for each log file present.
std::string LogState(const std::string& directory)
{
    std::string state;
    for (const char* name : kLogNames) {
        const std::string path = directory + "/Log/" + name;
        if (std::filesystem::exists(path))
            state += std::string(name) + "=" + ReadFile(path) + ";";
    }
    return state;
}

void PutLogs(const std::string& directory, const std::string& active, const std::string& last,
             const std::string& lastGood)
{
    const std::string contents[] = {active, last, lastGood};
    for (int i = 0; i < 3; ++i) {
        if (contents[i].empty())
            continue;
        std::filesystem::create_directories(directory + "/Log");
        WriteFile(directory + "/Log/" + kLogNames[i], contents[i]);
    }
}

}  // namespace

TEST(TableConnection, LogFilesOverAStartAndASuccessfulStartUp)
{
    struct Case
    {
        const char* active;  // contents before, "" for no file
        const char* last;
        const char* lastGood;
        const char* afterStart;
        const char* afterStartUp;
    };
    const Case cases[] = {
        {"", "", "", "SCMACTIVE.LOG=;", "SCMACTIVE.LOG=;"},
        {"run1", "", "", "SCMACTIVE.LOG=;SCMLAST.LOG=run1;", "SCMACTIVE.LOG=;SCMLASTOK.LOG=run1;"},
        // A last log still waiting (that start-up failed) is kept.
        {"run2", "run1", "", "SCMACTIVE.LOG=;SCMLAST.LOG=run1;", "SCMACTIVE.LOG=;SCMLASTOK.LOG=run1;"},
        {"run2", "", "run1", "SCMACTIVE.LOG=;SCMLAST.LOG=run2;SCMLASTOK.LOG=run1;",
         "SCMACTIVE.LOG=;SCMLASTOK.LOG=run2;"},
        {"", "run1", "run0", "SCMACTIVE.LOG=;SCMLAST.LOG=run1;SCMLASTOK.LOG=run0;",
         "SCMACTIVE.LOG=;SCMLASTOK.LOG=run1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.active) + "/" + c.last + "/" + c.lastGood);
        ScratchDir dir;
        PutLogs(dir.path(), c.active, c.last, c.lastGood);
        CCbDbConnection connection;
        ASSERT_TRUE(connection.Initialize(S(dir.path()), false));
        EXPECT_EQ(LogState(dir.path()), c.afterStart);
        if (!*c.active && !*c.last && !*c.lastGood) {
            // The log folder the start made holds the tables' changes: its
            // owner's alone.
            struct stat st {};
            ASSERT_EQ(::stat((dir.path() + "/Log").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        connection.SaveLogFileOnSuccessfulStartup();
        EXPECT_EQ(LogState(dir.path()), c.afterStartUp);
        connection.Uninitialize();
    }
}

TEST(TableConnection, ReadOnlyStartMakesNothingAndPathsEndInASlash)
{
    ScratchDir dir;
    CCbDbConnection connection;
    ASSERT_TRUE(connection.Initialize(S(dir.path()), true));
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
    EXPECT_STREQ(connection.GetDatabaseDirectory().GetSafeStringPtr(), (dir.path() + "/").c_str());
    CKRString path;
    connection.GetLogFilePathToRecover(&path);
    EXPECT_STREQ(path.GetSafeStringPtr(), (dir.path() + "/Log/SCMLAST.LOG").c_str());
    connection.GetTablePathFromName(&path, "LSUSER");
    EXPECT_STREQ(path.GetSafeStringPtr(), (dir.path() + "/LSUSER.KRT").c_str());
    connection.GetIndexPathFromName(&path, "LSUSER");
    EXPECT_STREQ(path.GetSafeStringPtr(), (dir.path() + "/LSUSER.KRI").c_str());
    connection.GetTablePathFromName(nullptr, "LSUSER");  // nothing happens

    // No transaction: a commit fails, a rollback succeeds.
    EXPECT_FALSE(connection.CommitTransaction());
    EXPECT_TRUE(connection.RollbackTransaction());
}

TEST(TableConnection, RefusedStartsSayWhy)
{
    ScratchDir dir;
    LogCapture log;
    {
        CCbDbConnection connection;
        EXPECT_FALSE(connection.Initialize(CKRString(), false));
        ASSERT_TRUE(connection.Initialize(S(dir.path()), true));
        EXPECT_FALSE(connection.Initialize(S(dir.path()), true));
        CCbDbConnection missing;
        EXPECT_FALSE(missing.Initialize(S(dir.path() + "/none"), false));
    }
    // Another context holds the active log while a last log waits.
    PutLogs(dir.path(), "", "run1", "");
    CCbDbConnection first, second;
    ASSERT_TRUE(first.Initialize(S(dir.path()), false));
    EXPECT_FALSE(second.Initialize(S(dir.path()), false));
    EXPECT_FALSE(second.IsInitialized());
    const std::vector<std::string> expected = {
        "2 Unable to initialize CCbDbConnection object because database directory is NULL.",
        "2 Unable to initialize CCbDbConnection object because it was already initialized.",
        "2 Could not create directory " + dir.path() + "/none/Log/: No such file or directory",
        "2 Unable to open database because another application has the database open.  Unable to create a "
        "CodeBase log file.",
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(TableConnection, AccessModeOfAnOpenIsRestored)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a")});
    Database db(dir.path());
    const CKRString path = S(db.Path("T.KRT"));
    for (int mode : {CCbDbConnection::kConnectionAccessMode, 1}) {
        Data4 table;
        ASSERT_TRUE(db.connection.OpenDatabaseTable(&table, path, mode));
        EXPECT_EQ(db.connection.GetCode4()->accessMode, 2);
        EXPECT_EQ(db.connection.CloseDatabaseTable(&table, nullptr), 0);
    }
    // A missing data file: no error code.
    Data4 table;
    EXPECT_FALSE(db.connection.OpenDatabaseTable(&table, S(db.Path("none.KRT")), 2));
    EXPECT_EQ(db.connection.GetCode4()->errorCode, 0);
}

// ---------------------------------------------------------------- the probe

namespace {

// Opens T in the given access mode (0 on a read-only connection), as a
// table of the layer does; the error number, 0 when it opened.
int OpenInMode(const std::string& directory, int mode, const std::function<void()>& whileOpen = {})
{
    Database db(directory, mode == 0);
    CTestTbl table;
    if (!table.Initialize(&db.manager))
        return -1;
    if (!table.OpenTableCodeBase(mode))
        return table.GetLastErrorNumber() == 0 ? -1 : table.GetLastErrorNumber();
    if (whileOpen)
        whileOpen();
    return 0;
}

}  // namespace

TEST(TableProbe, ClassicLockOfAnotherProcessGives50)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a")});
    PythonLockf python(dir.path() + "/T.KRT");
    ASSERT_TRUE(python.ok());
    for (bool readOnly : {false, true}) {
        Database db(dir.path(), readOnly);
        CTestTbl table;
        ASSERT_TRUE(table.Initialize(&db.manager));
        EXPECT_FALSE(table.OpenTable(false));
        EXPECT_EQ(table.GetLastErrorNumber(), 50);
        EXPECT_STREQ(table.GetLastErrorText().GetSafeStringPtr(),
                     ("Unable to open the data file " + dir.path() + "/T.KRT").c_str());
    }
}

TEST(TableProbe, ClosingAnotherDescriptorKeepsTheLock)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a")});
    const std::string path = dir.path() + "/T.KRT";
    EXPECT_EQ(OpenInMode(dir.path(), 2, [&] {
                  EXPECT_FALSE(PythonCanLock(path));
                  const int other = open(path.c_str(), O_RDWR);
                  ASSERT_GE(other, 0);
                  close(other);
                  EXPECT_FALSE(PythonCanLock(path)) << "closing another descriptor dropped the lock";
              }),
              0);
    EXPECT_TRUE(PythonCanLock(path)) << "the lock outlived the table";
}

TEST(TableProbe, TwoOfOursInEachAccessMode)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a")});
    // Rows: the holder's mode; columns: the second open's mode. A holder
    // in mode 2 keeps a read lock, so only readers join it.
    const int expected[3][3] = {{0, 50, 50}, {50, 50, 50}, {0, 50, 50}};
    for (int holderMode = 0; holderMode < 3; ++holderMode) {
        ChildHolder holder([&] {
            // Kept open until the child ends.
            auto* db = new Database(dir.path(), holderMode == 0);
            auto* table = new CTestTbl;
            return table->Initialize(&db->manager) && table->OpenTableCodeBase(holderMode);
        });
        ASSERT_TRUE(holder.ok()) << holderMode;
        for (int mode = 0; mode < 3; ++mode)
            EXPECT_EQ(OpenInMode(dir.path(), mode), expected[holderMode][mode])
                << "holder " << holderMode << ", second " << mode;
    }
    ExpectDbfreadAgrees(dir.path());
}

TEST(TableProbe, EveryFailedOpenDropsItsProbe)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a")});
    const std::string index = xbtest::ReadFile(dir.path() + "/T.KRI");
    std::filesystem::remove(dir.path() + "/T.KRI");
    Database db(dir.path());
    CTestTbl table;
    ASSERT_TRUE(table.Initialize(&db.manager));
    EXPECT_FALSE(table.OpenTable(false));
    EXPECT_STREQ(table.GetLastErrorText().GetSafeStringPtr(),
                 ("Unable to find the index file " + dir.path() + "/T.KRI").c_str());
    EXPECT_FALSE(table.IsOpen());
    EXPECT_TRUE(PythonCanLock(dir.path() + "/T.KRT"));

    // A table whose columns are not all there fails after its index.
    WriteFile(dir.path() + "/T.KRI", index);
    struct CWrongTbl : CTestTbl
    {
        bool InitializeAllFieldObjects() override
        {
            CTestTbl::InitializeAllFieldObjects();
            return InitializeFieldObject(m_fieldMissing, "Missing");
        }
        CKRField4 m_fieldMissing;
    } wrong;
    ASSERT_TRUE(wrong.Initialize(&db.manager));
    EXPECT_FALSE(wrong.OpenTable(false));
    EXPECT_STREQ(wrong.GetLastErrorText().GetSafeStringPtr(),
                 "An error occurred initializing the field and tag objects: the table T has no column Missing.");
    EXPECT_TRUE(PythonCanLock(dir.path() + "/T.KRT"));

    // The same process opens it afterwards in every mode.
    EXPECT_TRUE(table.OpenTableCodeBase(1));
    table.CloseTable();
    EXPECT_TRUE(table.OpenTable(true));
}

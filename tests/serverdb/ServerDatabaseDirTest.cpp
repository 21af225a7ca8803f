// The server database directory: paths, format recognition, the lock file
// and the access checks of the open.
#include "DbTestSupport.h"

#include "KRFileFaults.h"
#include "SCMServerDatabase.h"

using dbtest::ForeignLockHolder;
using dbtest::LogCapture;
using dbtest::ScratchDir;

namespace {

// Without any one of these five files the open fails. SCMSRVR.LCK is not listed because the open
// creates it when it is absent.
const char* const kRequired[] = {"SCMREPOS.SDB", "SCMOPTNS.SDB", "SCMUSERS.SDB", "SCMGROUP.SDB", "KRDBCONF.SDB"};

void CreateRequiredFiles(const ScratchDir& dir)
{
    // One byte of content is enough here, because the open looks at presence and access and leaves
    // the format to the later reads.
    for (const char* name : kRequired)
        dbtest::WriteWhole(dir / name, "x");
}

}  // namespace

TEST(ServerDatabaseDir, FileNameAndMainlinePaths)
{
    CKRString out;
    // An empty directory must give the bare name. A separator added there would turn a relative
    // name into one at the file system root.
    CSCMServerDatabase::GetDbFilenameWithPath(out, "", "SCMOPTNS.SDB");
    EXPECT_STREQ(out.GetSafeStringPtr(), "SCMOPTNS.SDB");
    CSCMServerDatabase::GetDbFilenameWithPath(out, "a", "SCMOPTNS.SDB");
    EXPECT_STREQ(out.GetSafeStringPtr(), "a/SCMOPTNS.SDB");
    CSCMServerDatabase::GetDbFilenameWithPath(out, "a/", "SCMOPTNS.SDB");
    EXPECT_STREQ(out.GetSafeStringPtr(), "a/SCMOPTNS.SDB");

    // The flag puts SCMRepos between the database directory and the name. The blanks around the
    // name are trimmed, and the result ends in exactly one slash.
    CSCMServerDatabase::BuildFullRepositoryPath("/srv/db", true, " Main ", out);
    EXPECT_STREQ(out.GetSafeStringPtr(), "/srv/db/SCMRepos/Main/");
    CSCMServerDatabase::BuildFullRepositoryPath("/srv/db/", false, "Main", out);
    EXPECT_STREQ(out.GetSafeStringPtr(), "/srv/db/Main/");
    // An absolute repository path wins over both the database directory and the flag, so neither
    // "/srv/db" nor "SCMRepos" shows up in the result.
    CSCMServerDatabase::BuildFullRepositoryPath("/srv/db", true, "/data/main", out);
    EXPECT_STREQ(out.GetSafeStringPtr(), "/data/main/");
    CSCMServerDatabase::BuildFullRepositoryPath("", false, "rel/main/", out);
    EXPECT_STREQ(out.GetSafeStringPtr(), "rel/main/");
}

TEST(ServerDatabaseDir, FormatOfTheOptionsFileByItsFirstByte)
{
    struct Case
    {
        // This is a std::string rather than a char pointer so that the case beginning with a zero
        // byte keeps both its bytes. A plain literal would end at that zero and repeat the empty
        // case.
        std::string content;
        int format;
    };
    // Only version 1 is an old format: any other byte is no version ever
    // written (a damaged file), not one to upgrade.
    const Case cases[] = {{"\x01O", 1}, {"\x02O", 0}, {"\xFFO", -1}, {"\x80O", -1}, {"\x03O", -1},
                          {"\x7FO", -1}, {"", -1},    {std::string("\0O", 2), -1}};
    for (const Case& c : cases) {
        ScratchDir dir;
        dbtest::WriteWhole(dir / "SCMOPTNS.SDB", c.content);
        // 42 is none of the results 1, 0 and -1, so a call that left the value alone would show up
        // here. An empty file still counts as found and gives -1.
        int format = 42;
        EXPECT_TRUE(CSCMServerDatabase::GetServerDBInfoForDirectory(dir.path().c_str(), format));
        EXPECT_EQ(format, c.format) << "first byte " << (c.content.empty() ? -1 : (unsigned char)c.content[0]);
    }
    ScratchDir empty;
    int format = 42;
    // With no options file the call returns false and leaves the caller's value untouched, so the
    // format may be used only after a true result.
    EXPECT_FALSE(CSCMServerDatabase::GetServerDBInfoForDirectory(empty.path().c_str(), format));
    EXPECT_EQ(format, 42);
}

TEST(ServerDatabaseDir, OpenFailsWhileAnotherProcessHoldsTheLock)
{
    ScratchDir dir;
    CreateRequiredFiles(dir);
    ForeignLockHolder holder(dir / "SCMSRVR.LCK");
    ASSERT_TRUE(holder.Held());

    LogCapture log;
    CSCMServerDatabase db;
    EXPECT_TRUE(db.SetServerDatabaseDir(dir.path().c_str()));
    // Starts as true so that the check below proves the open wrote to it: a lock held by another
    // process is reported as not busy.
    bool busy = true;
    EXPECT_FALSE(db.OpenDatabaseTables(&busy));
    EXPECT_FALSE(busy);
    EXPECT_TRUE(log.Has(2, "Server database is already open/locked or there is a permissions problem with the "
                           "directory."))
        << log.Dump();
    EXPECT_TRUE(log.Has(2, "The lock file " + (dir / "SCMSRVR.LCK") + " is held by another program.")) << log.Dump();

    holder.Release();
    {
        // A lock file that cannot be opened is named with the reason.
        LogCapture failed;
        // The fault is tied to this block, so the open after it runs against the real file system
        // again. The same db object is used throughout, which shows that a failed open leaves it
        // usable.
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kOpenDescriptor, 1, EIO, dir / "SCMSRVR.LCK");
        EXPECT_FALSE(db.OpenDatabaseTables());
        EXPECT_TRUE(failed.Has(2, "Could not open the lock file " + (dir / "SCMSRVR.LCK") + ": Input/output error"))
            << failed.Dump();
    }
    EXPECT_TRUE(db.OpenDatabaseTables());
    // While we hold it, the other process cannot take it.
    ForeignLockHolder second(dir / "SCMSRVR.LCK");
    EXPECT_FALSE(second.Held());
    second.Release();
    db.CloseDatabaseTables();
    // Closing gives up the lock but leaves the file on disk, so the presence of SCMSRVR.LCK says
    // nothing about whether the database is open.
    EXPECT_TRUE(dbtest::Exists(dir / "SCMSRVR.LCK"));
    ForeignLockHolder third(dir / "SCMSRVR.LCK");
    EXPECT_TRUE(third.Held());
}

TEST(ServerDatabaseDir, OpenChecksEveryRequiredFileAndOnlyPresentOptionalOnes)
{
    ScratchDir dir;
    dbtest::WriteWhole(dir / "SCMOPTNS.SDB", "x");
    dbtest::WriteWhole(dir / "SCMGROUP.SDB", "x");
    LogCapture log;
    {
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(dir.path().c_str());
        EXPECT_FALSE(db.OpenDatabaseTables());
        for (const char* missing : {"SCMREPOS.SDB", "SCMUSERS.SDB", "KRDBCONF.SDB"})
            EXPECT_TRUE(log.Has(2, "Unable to find the data file " + (dir / missing))) << log.Dump();
        // Three missing files give exactly three errors: the check goes on past the first one, and
        // absent optional files add no line.
        EXPECT_EQ(log.Count(2), 3);
    }
    // The lock went with the object; the complete directory opens.
    CreateRequiredFiles(dir);
    // Drops the three errors of the failed open, so the count of 0 below speaks for the second
    // open alone.
    log.Clear();
    CSCMServerDatabase db;
    // The directory is also accepted with a trailing slash.
    EXPECT_FALSE(db.SetServerDatabaseDir((dir.path() + "/").c_str()) == false);
    EXPECT_TRUE(db.OpenDatabaseTables()) << log.Dump();
    EXPECT_EQ(log.Count(2), 0);
}

TEST(ServerDatabaseDir, EmptyDirectoryIsNotInitialized)
{
    LogCapture log;
    // No directory has been set on this object, so the open must stop with its own message before
    // it looks for files.
    CSCMServerDatabase db;
    EXPECT_FALSE(db.OpenDatabaseTables());
    EXPECT_TRUE(log.Has(2, "Server database object not initialized. "));
    EXPECT_FALSE(db.SetServerDatabaseDir("/nonexistent/dir"));
}

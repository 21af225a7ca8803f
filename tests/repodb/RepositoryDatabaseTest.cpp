// Lifecycle of a mainline's repository database: recognising the base
// file, the mainline lock, the class-level queries and the file names.
#include "../serverdb/DbTestSupport.h"

#include "RepositoryDatabase.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"

#include <sys/stat.h>

using dbtest::ForeignLockHolder;
using dbtest::LogCapture;
using dbtest::ScratchDir;
using dbtest::WriteWhole;

namespace {

// A base file with the given header and a body of branch 0 named "Main"
// in the version-12 layout (the fields of older versions are a prefix).
std::string BaseFile(unsigned char version, char letter)
{
    std::string bytes{static_cast<char>(version), letter};
    bytes += dbtest::Bytes({0x67, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0});
    // Stores a number low byte first whatever the byte order of the machine: 1 becomes 01 00 00
    // 00.
    auto u32 = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The length goes before the text and no terminator follows, so "Main" takes 4 + 4 bytes and
    // an empty text just the four bytes of its length.
    auto str = [&](const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes += s;
    };
    // One branch follows. The fields come in the order the reader expects: id, deletion mark,
    // name, type, owner, parent, root path, archive base name, two date-times, notes and, from
    // version 6 on, flags.
    u32(1);
    u32(0);
    bytes += '\0';
    str("Main");
    // The type as two bytes with the value 1. The explicit length is needed because the second
    // byte is zero and would otherwise end the string after one.
    bytes += std::string("\x01\x00", 2);
    u32(0);
    u32(0);
    str("");
    str("aaaaaaaa");
    // Stands for both date-times, nine bytes each.
    bytes += std::string(18, '\0');
    str("");
    if (version > 5)
        u32(0);
    return bytes;
}

}  // namespace

// Version and letter are judged together: 12 with 'b' is accepted, 5 only when old formats are
// allowed, and a newer version, version 0 or another letter is invalid. The version is reported
// even when the file is refused.
TEST(RepositoryDatabase, InitializeChecksTheOneBaseFile)
{
    struct Case
    {
        unsigned char version;
        char letter;
        bool allowOld;
        bool ok;
        // 99 is the value put in before the call, so in the successful rows it means that the code
        // was left alone.
        unsigned int code;
    };
    const Case cases[] = {
        {12, 'b', false, true, 99}, {5, 'b', false, false, 1}, {5, 'b', true, true, 99},
        {13, 'b', false, false, 2}, {12, 'r', false, false, 2}, {0, 'b', false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.version) << c.letter);
        ScratchDir dir;
        WriteWhole(dir / "Main_base.rpo", BaseFile(c.version, c.letter));
        LogCapture log;
        CRepositoryDatabase db;
        // Has to come before Initialize, which is where the version is judged.
        db.SetOldFormatAllowed(c.allowOld);
        unsigned int code = 99;
        EXPECT_EQ(db.Initialize(dir.path().c_str(), &code), c.ok);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(db.IsInitialized(), c.ok);
        EXPECT_EQ(db.GetBaseFileVersion(), c.version);
        if (c.code == 2) {
            EXPECT_TRUE(log.Has(1, "Invalid DB file format - " + (dir / "Main_base.rpo"))) << log.Dump();
        }
    }
}

// None and several share code 3 and differ only in the log. Both files in the second half are
// sound, so it is their number that is refused: the database does not pick one.
TEST(RepositoryDatabase, InitializeWithoutOrWithSeveralBaseFiles)
{
    ScratchDir dir;
    LogCapture log;
    CRepositoryDatabase db;
    unsigned int code = 0;
    EXPECT_FALSE(db.Initialize(dir.path().c_str(), &code));
    EXPECT_EQ(code, 3u);
    EXPECT_TRUE(log.Has(1, "No _base.rpo file found in repository directory: " + dir.path()));

    WriteWhole(dir / "Main_base.rpo", BaseFile(12, 'b'));
    WriteWhole(dir / "Other_base.rpo", BaseFile(12, 'b'));
    // Reset so that the 3 of the first call cannot pass for the result of the second.
    code = 0;
    EXPECT_FALSE(db.Initialize(dir.path().c_str(), &code));
    EXPECT_EQ(code, 3u);
    EXPECT_FALSE(db.IsInitialized());
    EXPECT_TRUE(log.Has(1, "Multiple _base.rpo files found in repository directory: " + dir.path()));
}

// Takes the lock from both sides in turn: first another holder keeps the database out, then the
// open database keeps others out, and closing it lets them in again.
TEST(RepositoryDatabase, MainlineLockKeepsOtherProcessesOut)
{
    ScratchDir dir;
    WriteWhole(dir / "Main_base.rpo", BaseFile(12, 'b'));
    LogCapture log;
    CRepositoryDatabase db;
    EXPECT_FALSE(db.OpenDatabaseTables());
    EXPECT_TRUE(log.Has(2, "Repository database not initialized. "));
    ASSERT_TRUE(db.Initialize(dir.path().c_str(), nullptr));

    const std::string lockPath = dir / "Main_base.lck";
    ForeignLockHolder holder(lockPath);
    ASSERT_TRUE(holder.Held());
    // Starts as true so that the false below must have been set by the call. Here false goes with
    // a mainline that someone else has locked.
    bool busy = true;
    EXPECT_FALSE(db.OpenDatabaseTables(&busy));
    EXPECT_FALSE(busy);
    EXPECT_TRUE(log.Has(1, "Repository database is already open/locked: " + lockPath)) << log.Dump();
    holder.Release();

    EXPECT_TRUE(db.OpenDatabaseTables());
    ForeignLockHolder second(lockPath);
    EXPECT_FALSE(second.Held());
    second.Release();
    db.CloseDatabaseTables();
    ForeignLockHolder third(lockPath);
    EXPECT_TRUE(third.Held());
}

// State 0 is the current version, 1 an older one that can be converted, and -1 a file that cannot
// be used. The call returns true in all three cases, so callers have to look at the state and not
// only at the result.
TEST(RepositoryDatabase, DirectoryInfoGivesStateAndMainlineName)
{
    struct Case
    {
        unsigned char version;
        int state;
        const char* name;
    };
    // 0x85 is 133, but -123 when read as a signed char. Expecting -1 for it makes sure that it is
    // not taken for a version below 12.
    const Case cases[] = {{12, 0, "Main"}, {5, 1, "Main"}, {1, 1, "Main"}, {0x85, -1, ""}, {13, -1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.version));
        ScratchDir dir;
        const std::string base = BaseFile(c.version, 'b');
        WriteWhole(dir / "Main_base.rpo", base);
        int state = 42;
        CKRString name;
        LogCapture log;
        EXPECT_TRUE(CRepositoryDatabase::GetRepositoryDBInfoForDirectory(dir.path().c_str(), state, name));
        EXPECT_EQ(state, c.state);
        EXPECT_STREQ(name.GetSafeStringPtr(), c.name);
        EXPECT_EQ(dbtest::ReadWhole(dir / "Main_base.rpo"), base);  // never rewritten
    }
    // A file without the _base.rpo ending gives no information, so the call fails and leaves the
    // state as it was. The broader query further down is content with any .rpo file, even an empty
    // one.
    ScratchDir empty;
    WriteWhole(empty / "x.rpo", "");
    int state = 42;
    CKRString name("kept");
    EXPECT_FALSE(CRepositoryDatabase::GetRepositoryDBInfoForDirectory(empty.path().c_str(), state, name));
    EXPECT_EQ(state, 42);
    EXPECT_TRUE(CRepositoryDatabase::DoesDirectoryContainAnyRepositoryDatabaseFile(empty.path().c_str()));
}

// A name without a plain branch number gives 0, and so does a number too large for 32 bits such as
// 99999999999. As 0 is also the base branch, the result alone does not tell the two apart.
TEST(RepositoryDatabase, ObjectFileNamesAndBranchIds)
{
    EXPECT_EQ(CRepositoryDatabase::ParseBranchIdFromRepoDBFilename("aaaaaaab_12.rpo"), 12u);
    EXPECT_EQ(CRepositoryDatabase::ParseBranchIdFromRepoDBFilename("aaaaaaab_12_event.rpo"), 0u);
    EXPECT_EQ(CRepositoryDatabase::ParseBranchIdFromRepoDBFilename("aaaaaaab_4294967294.rpo"), 0xFFFFFFFEu);
    EXPECT_EQ(CRepositoryDatabase::ParseBranchIdFromRepoDBFilename("aaaaaaab.rpo"), 0u);
    EXPECT_EQ(CRepositoryDatabase::ParseBranchIdFromRepoDBFilename("a_99999999999.rpo"), 0u);

    ScratchDir dir;
    WriteWhole(dir / "Main_base.rpo", BaseFile(12, 'b'));
    CRepositoryDatabase db;
    CRepositoryObj obj;
    obj.m_archiveBaseName = "aaaaaaab";
    CKRString path;
    LogCapture log;
    // Paths are built on the directory set by Initialize, so before it there is nothing to build
    // on and the call fails.
    EXPECT_FALSE(db.GetRepositoryObjFilePath(obj, path));
    ASSERT_TRUE(db.Initialize(dir.path().c_str(), nullptr));
    EXPECT_TRUE(db.GetRepositoryObjFilePath(obj, path));
    EXPECT_EQ(std::string(path.GetSafeStringPtr()), dir / "aaaaaaab");
    db.BuildFullRepoObjDBFileName(obj, ".rpo", path);
    EXPECT_EQ(std::string(path.GetSafeStringPtr()), dir / "aaaaaaab/aaaaaaab.rpo");
    obj.m_nBranchID = 12;
    // With a branch id the number goes between the base name and the suffix; the object above,
    // with none set, got no number at all.
    db.BuildFullRepoObjDBFileName(obj, "_event.rpo", path);
    EXPECT_EQ(std::string(path.GetSafeStringPtr()), dir / "aaaaaaab/aaaaaaab_12_event.rpo");
}

// A database that was in use and is pointed at a folder it cannot use is no
// longer initialised: nothing is read or written through the old paths.
TEST(RepositoryDatabase, FailedInitializeLeavesTheDatabaseNotInitialised)
{
    ScratchDir good;
    WriteWhole(good / "Main_base.rpo", BaseFile(12, 'b'));
    ScratchDir old, foreign, empty, fifo;
    WriteWhole(old / "Main_base.rpo", BaseFile(5, 'b'));
    WriteWhole(foreign / "Main_base.rpo", BaseFile(12, 'x'));
    // The name fits a base file, but this is a named pipe. Opening one for reading normally waits
    // for a writer, so a regression here may show as a hanging test.
    ASSERT_EQ(mkfifo((fifo / "X_base.rpo").c_str(), 0600), 0);
    for (const ScratchDir* bad : {&old, &foreign, &empty, &fifo}) {
        SCOPED_TRACE(bad->path());
        LogCapture log;
        CRepositoryDatabase db;
        // Each round first puts the database into working order, so the checks below show that the
        // failed call took that state away.
        ASSERT_TRUE(db.Initialize(good.path().c_str(), nullptr));
        EXPECT_FALSE(db.Initialize(bad->path().c_str(), nullptr));
        EXPECT_FALSE(db.IsInitialized());
        EXPECT_FALSE(db.OpenDatabaseTables());
        EXPECT_TRUE(log.Has(2, "Repository database not initialized. "));
    }
}

// The separator is added only when it is needed: not after an empty directory, where it would turn
// a bare name into a path at the root, and not after a slash that is already there.
TEST(RepositoryDatabase, JoiningAnEmptyDirectoryGivesTheBareName)
{
    EXPECT_STREQ(repodbpaths::JoinPath(CKRString(), "name.rpo").GetSafeStringPtr(), "name.rpo");
    EXPECT_STREQ(repodbpaths::JoinPath("dir", "name.rpo").GetSafeStringPtr(), "dir/name.rpo");
    EXPECT_STREQ(repodbpaths::JoinPath("dir/", "name.rpo").GetSafeStringPtr(), "dir/name.rpo");
    EXPECT_STREQ(repodbpaths::JoinPath("/", "name.rpo").GetSafeStringPtr(), "/name.rpo");

    // An empty directory is never taken for the root: nothing is found there.
    LogCapture log;
    CRepositoryDatabase db;
    EXPECT_FALSE(db.Initialize(CKRString(), nullptr));
    EXPECT_FALSE(CRepositoryDatabase::DoesDirectoryContainAnyRepositoryDatabaseFile(CKRString()));
}

#include "RepoDbTestSupport.h"

#include "KRFileFaults.h"
#include "RepositoryDatabase.h"

#include <cerrno>

#include <filesystem>

using namespace repodbtest;

namespace
{
// A database object over an empty mainline folder with stem "Main".
struct Mainline
{
    ScratchDir dir;
    CRepositoryDatabase db;
    Mainline() { InitializeOver(dir, db); }
    void WriteUniq(const Bytes& bytes) { WriteAll(dir.Path("Main_uniq.rpo"), bytes); }
};

Bytes UniqFile(const std::string& name, uint8_t version = 1)
{
    Bytes bytes{version, 'u'};
    PutString(bytes, name);
    return bytes;
}
}  // namespace

TEST(UniqueName, IncrementExamples)
{
    const struct
    {
        const char* from;
        const char* to;
    } cases[] = {
        {"aaaaaaaa", "aaaaaaab"}, {"aaaaaaaz", "aaaaaaba"}, {"azzzzzzz", "azaaaaaaa"},
        {"report_", "report_a"},  {"report_z", "report_aa"}, {"zzzzzzzz", "zzaaaaaaa"},
        {"ab", "aba"},            {"a{", "a{a"},             {"abz", "abaa"},
    };
    for (const auto& c : cases) {
        CKRString name(c.from);
        EXPECT_TRUE(CRepositoryDatabase::IncrementUniqueName(name)) << c.from;
        EXPECT_STREQ(name.GetSafeStringPtr(), c.to) << c.from;
    }
    for (const char* tooShort : {"", "a"}) {
        CKRString name(tooShort);
        EXPECT_FALSE(CRepositoryDatabase::IncrementUniqueName(name));
        EXPECT_STREQ(name.GetSafeStringPtr(), tooShort);
    }
}

TEST(UniqueName, NextNameSkipsExistingDirectoriesAndIsSaved)
{
    Mainline m;
    std::filesystem::create_directory(m.dir.Path("aaaaaaab"));
    std::filesystem::create_directory(m.dir.Path("aaaaaaac"));
    m.WriteUniq(UniqFile("aaaaaaaa"));

    CKRString name;
    ASSERT_TRUE(m.db.GetUniqueRepositoryObjDirectoryName(name));
    EXPECT_STREQ(name.GetSafeStringPtr(), "aaaaaaad");
    EXPECT_TRUE(std::filesystem::is_directory(m.dir.Path("aaaaaaad/data")));
    EXPECT_EQ(ReadAll(m.dir.Path("Main_uniq.rpo")), UniqFile("aaaaaaad"));

    // A second database object continues from the saved name.
    CRepositoryDatabase again;
    InitializeOver(m.dir, again);
    ASSERT_TRUE(again.GetUniqueRepositoryObjDirectoryName(name));
    EXPECT_STREQ(name.GetSafeStringPtr(), "aaaaaaae");
}

TEST(UniqueName, DamagedOrForeignFilesStartFromTheFirstName)
{
    const Bytes truncated = {1, 'u', 8, 0, 0, 0, 'a', 'b'};
    const struct
    {
        const char* what;
        Bytes file;
    } cases[] = {
        {"version 2", UniqFile("aaaaaaaq", 2)},
        {"wrong letter", Bytes{1, 'x', 0, 0, 0, 0}},
        {"cut short", truncated},
        {"leads out of the folder", UniqFile("../escape")},
        {"names a subfolder", UniqFile("aaaa/bbbb")},
    };
    for (const auto& c : cases) {
        Mainline m;
        LogCapture log;
        m.WriteUniq(c.file);
        EXPECT_FALSE(m.db.ReadLastUniqueName()) << c.what;
        EXPECT_STREQ(m.db.GetLastUniqueName().GetSafeStringPtr(), "aaaaaaaa") << c.what;
        CKRString name;
        ASSERT_TRUE(m.db.GetUniqueRepositoryObjDirectoryName(name)) << c.what;
        EXPECT_STREQ(name.GetSafeStringPtr(), "aaaaaaab") << c.what;
        EXPECT_TRUE(std::filesystem::is_directory(m.dir.Path("aaaaaaab"))) << c.what;
    }
}

TEST(UniqueName, MissingFileAndUninitialisedDatabase)
{
    Mainline m;
    EXPECT_FALSE(m.db.ReadLastUniqueName());
    EXPECT_STREQ(m.db.GetLastUniqueName().GetSafeStringPtr(), "aaaaaaaa");

    LogCapture log;
    CRepositoryDatabase db;
    CKRString name;
    EXPECT_FALSE(db.GetUniqueRepositoryObjDirectoryName(name));
    EXPECT_FALSE(db.ReadLastUniqueName());
    EXPECT_TRUE(log.Has(2, "Repository database not initialized. "));
}

TEST(UniqueName, FileRoundTripIsByteExact)
{
    ScratchDir dir;
    const CKRString path = dir.File("x_uniq.rpo");
    ASSERT_TRUE(CRepositoryDatabase::WriteLastUniqueNameFile(path, CKRString("aaaaaaaa")));
    EXPECT_EQ(ReadAll(dir.Path("x_uniq.rpo")), (Bytes{1, 0x75, 8, 0, 0, 0, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'}));
    CKRString name;
    ASSERT_TRUE(CRepositoryDatabase::ReadLastUniqueNameFile(path, name));
    EXPECT_STREQ(name.GetSafeStringPtr(), "aaaaaaaa");
}

TEST(UniqueName, AFailedSaveLeavesTheOldFileWhole)
{
    Mainline m;
    m.WriteUniq(UniqFile("aaaaaaap"));
    CKRFileFaultsScope faults;
    CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, m.dir.Path());
    LogCapture log;
    CKRString name;
    EXPECT_TRUE(m.db.GetUniqueRepositoryObjDirectoryName(name));  // the directory is made; the save fails
    EXPECT_STREQ(name.GetSafeStringPtr(), "aaaaaaaq");
    EXPECT_TRUE(log.HasPrefix(1, "Repository Database file error: "));
    EXPECT_EQ(ReadAll(m.dir.Path("Main_uniq.rpo")), UniqFile("aaaaaaap"));
}

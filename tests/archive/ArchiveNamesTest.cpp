// Archive file names: the safe form of a repository file name, whether a
// name is free, and the archived files and shares of a directory.
#include "ArchiveManagerFixture.h"

#include "KRStringList.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>

using namespace archive_test;

namespace {

std::string Safe(const std::string& name)
{
    CKRString text = S(name);
    CSCMArchiveObjMgr::makeStringSafeForArchiveFilename(text);
    return Str(text);
}

// zlib's CRC-32 of the bytes as decimal text.
std::string CrcText(const std::string& bytes)
{
    return std::to_string(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

TEST(ArchiveNames, SafeArchiveFileNames)
{
    const std::string fifty = std::string(46, 'n') + ".txt";
    const std::string fiftyOne = std::string(47, 'n') + ".txt";
    struct Case
    {
        std::string name;
        std::string safe;
    };
    const Case cases[] = {
        {"x.txt", "x.txt"},
        {"a:b?c", "a;b@c"},
        {"q\"*/<>|\\.c", "q#+0=@}].c"},
        {"tab\there", "tab)here"},
        {std::string("\x02", 1), "#"},  // 0x02 is raised to '"', then substituted
        {"report.info", "report_info"},
        {"REPORT.LINK", "REPORT_LINK"},
        {"a.b.linked", "a_b_linked"},
        {"x.Work", "x_Work"},
        {"pic.thumb", "pic_thumb"},
        {"old~1", "old_1"},
        {"\xC3\xBC" "ber.txt", "xn--ber-goa.txt"},
        {"caf\xC3\xA9.d\xC3\xA9j\xC3\xA0.c", "xn--caf-dma.xn--dj-kia8a.c"},
        {fifty, fifty},
        {fiftyOne, CrcText(fiftyOne) + "-" + fiftyOne.substr(31)},
        // A stray byte of a text that is not UTF-8 is raised like a control
        // byte; one that would become a control byte or NUL (0xE0..0xFF,
        // read as signed) is raised once more.
        {"a\xE0z", "a z"},
        {"a\xFFz", "a@z"},
        {"a\xC0z", "a\xE0z"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Safe(c.name), c.safe) << c.name;
}

TEST(ArchiveNames, NamesThatAreTaken)
{
    ManagerFixture f;
    WriteAll(f.dir.Path("A/data/a.c"), "data");
    WriteAll(f.dir.Path("A/data/l.c.link"), "/B/data");
    for (const auto& [name, expected] : {std::pair{"a.c", -9011}, {"l.c", -9011}, {"free.c", 0}, {"", 0}})
        EXPECT_EQ(f.manager->isArchiveFilenameAvailable(S("/A/data"), S(name)), expected) << name;
    EXPECT_EQ(CSCMArchiveObjMgr::isArchiveFilenameAvailable(CKRString(), S("/A/data"), S("a.c")), -9005);
}

TEST(ArchiveNames, ArchivedFilesAndSharesOfADirectory)
{
    ManagerFixture f;
    for (const char* name : {"a", "a.info", "b.link", "c.info", "d.linked", "e.work"})
        WriteAll(f.dir.Path("A/data/") + name, "x");
    struct Case
    {
        int filter;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{0, {"a", "b"}}, Case{1, {"a"}}, Case{2, {"b"}}}) {
        CKRStringList list;
        ASSERT_EQ(f.manager->getListOfArchiveFilenames(S("/A/data"), list, c.filter), 0);
        std::vector<std::string> names;
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            names.push_back(Str(*list.GetStringAt(i)));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.filter;
    }
    CKRStringList list;
    LogCapture log;
    EXPECT_EQ(f.manager->getListOfArchiveFilenames(S("/missing"), list, 0), -1);
    EXPECT_EQ(log.lines.size(), 1u);
}

// Work files are told from an archived file's stored files by name: a
// share base's ".linked" (a dot and six letters, like a save's work copy)
// is stored, never a leftover for the repair to remove.
TEST(ArchiveNames, WorkFilesBesideTheStoredFilesOfAnArchivedFile)
{
    ManagerFixture f;
    for (const char* name : {"a", "a.info", "a.linked", "a.d~1-", "a.Xy12ab", "a.work", "a.info.Q9w8e7"})
        WriteAll(f.dir.Path("A/data/") + name, "x");
    for (const bool checkOnly : {true, false}) {
        CKRStringList found;
        const int count = f.manager->removeAbandonedWorkFiles(S("/A/data"), checkOnly, found);
        std::vector<std::string> names;
        for (unsigned int i = 1; i <= found.GetCount(); ++i)
            names.push_back(Str(*found.GetStringAt(i)));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.Xy12ab", "a.info.Q9w8e7", "a.work"})) << checkOnly;
        EXPECT_EQ(count, 3) << checkOnly;
    }
    for (const char* name : {"a", "a.info", "a.linked", "a.d~1-"})
        EXPECT_TRUE(std::filesystem::exists(f.dir.Path("A/data/") + name)) << name;
    for (const char* name : {"a.Xy12ab", "a.work", "a.info.Q9w8e7"})
        EXPECT_FALSE(std::filesystem::exists(f.dir.Path("A/data/") + name)) << name;
}

// A "~pending" that is a symbolic link is never followed: an ".info" behind
// it makes no file of the data folder a work copy.
TEST(ArchiveNames, APendingFolderThatIsALinkNamesNoWorkFiles)
{
    ManagerFixture f;
    WriteAll(f.dir.Path("A/data/b.Xy12ab"), "kept");
    std::filesystem::create_directory(f.dir.Path("elsewhere"));
    WriteAll(f.dir.Path("elsewhere/b.info"), "x");
    std::filesystem::create_directory_symlink(f.dir.Path("elsewhere"), f.dir.Path("A/data/~pending"));
    CKRStringList found;
    f.manager->removeAbandonedWorkFiles(S("/A/data"), false, found);
    EXPECT_EQ(found.GetCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(f.dir.Path("A/data/b.Xy12ab")));
    EXPECT_TRUE(std::filesystem::exists(f.dir.Path("elsewhere/b.info")));
}

// The client hidden file: the exact bytes of its header and records, the
// reading rules, refused values, rewrites that keep the old file whole on
// failure, and the hidden file names.
#include "SCMClientHiddenFile.h"

#include "KRFileFaults.h"
#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

namespace fs = std::filesystem;

// A working directory that lives as long as the test.
class WorkingDir
{
public:
    // The call replaces the X characters in place, so it needs a writable string, and the unique
    // name it makes keeps tests that run at the same time apart.
    WorkingDir()
    {
        std::string pattern = (fs::temp_directory_path() / "hiddenXXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~WorkingDir() { fs::remove_all(m_path); }

    const std::string& Path() const { return m_path; }
    std::string HiddenFile() const { return m_path + "/.MySCMServerInfo"; }
    // Binary mode keeps CR and LF as stored, so whole files can be compared byte for byte. A
    // missing file reads as an empty string.
    std::string Contents() const
    {
        std::ifstream in(HiddenFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole file without going through the tested class. The stream is a temporary,
    // so it is closed and flushed at the end of the statement, before the next call reads the
    // file.
    void Write(const std::string& bytes) const { std::ofstream(HiddenFile(), std::ios::binary) << bytes; }
    // Counts every entry in the directory, so that a leftover temporary file shows up.
    size_t FileCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(m_path), {})); }

private:
    std::string m_path;
};

// A file replaced by a rename gets another inode, so an unchanged number shows that no replacement
// took place. If the call fails, the zeroed struct gives 0.
ino_t Inode(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
}

CVKDateTime Seconds(int32_t seconds)
{
    CVKDateTime date;
    date.SetDateTimeFromSeconds(seconds);
    return date;
}

} // namespace

TEST(SCMClientHiddenFile, NamesOfTheFile)
{
    // Without a directory the name is relative. With one, a slash is added only where it is
    // missing, so /w and /w/ give the same name, while the directory itself is kept as it was
    // given.
    EXPECT_EQ(Text(CSCMClientHiddenFile().GetHiddenFilename()), ".MySCMServerInfo");
    EXPECT_EQ(Text(CSCMClientHiddenFile("/w").GetHiddenFilename()), "/w/.MySCMServerInfo");
    EXPECT_EQ(Text(CSCMClientHiddenFile("/w/").GetHiddenFilename()), "/w/.MySCMServerInfo");
    EXPECT_EQ(Text(CSCMClientHiddenFile("/w/").GetWorkingDir()), "/w/");

    // The whole name has to match, ignoring case. An extension or a directory in front makes it an
    // ordinary file, as vssver.scc and the name behind a/ show.
    const struct
    {
        const char* name;
        bool hidden;
    } cases[] = {{".MySCMServerInfo", true}, {".myscmserverinfo", true}, {"VSSVER", true},
                 {"vssver.scc", false},      {"a/.MySCMServerInfo", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsHiddenFile(c.name), c.hidden) << c.name;
}

TEST(SCMClientHiddenFile, HeaderLines)
{
    WorkingDir dir;
    CSCMClientHiddenFile hidden(dir.Path().c_str());
    // Constructing the object creates nothing on disk; the file appears only with
    // CreateHiddenFile.
    EXPECT_FALSE(hidden.DoesHiddenFileExist());
    ASSERT_TRUE(hidden.CreateHiddenFile("Dev", "Top/sub"));
    EXPECT_EQ(dir.Contents(), "SCMBranch=Dev\nSCMRepository=Top/sub\n");
    // Both values are compared ignoring case but in full, so the parent Top does not match
    // Top/sub.
    EXPECT_TRUE(hidden.IsForBranchAndRepo("DEV", "top/SUB"));
    EXPECT_FALSE(hidden.IsForBranchAndRepo("Dev", "Top"));

    struct Case
    {
        const char* stored;
        bool ok;
        const char* branch;
        const char* repository;
    };
    // Spaces and a CR around a value are dropped, and the repository also loses its outer slashes
    // or backslashes, so " /Top/sub/ " becomes Top/sub while inner separators stay. Keys must
    // match in case. The branch is read first, so it is handed out even when the repository line
    // is wrong or missing and the result is false.
    const Case cases[] = {
        {"SCMBranch=Dev\nSCMRepository= /Top/sub/ \n", true, "Dev", "Top/sub"},
        {"SCMBranch= Dev \r\nSCMRepository=\\Top\\sub\\\r\n", true, "Dev", "Top\\sub"},
        {"SCMBranch=Dev\nRepository=Top\n", false, "Dev", ""},
        {"scmbranch=Dev\nSCMRepository=Top\n", false, "", ""},
        {"SCMBranch=Dev", false, "Dev", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases)
    {
        dir.Write(c.stored);
        // The outputs start as x, so an expected empty text proves that they are cleared on
        // failure.
        CKRString branch("x"), repository("x");
        EXPECT_EQ(hidden.GetSCMBranchAndRepository(branch, repository), c.ok) << c.stored;
        EXPECT_EQ(Text(branch), c.branch) << c.stored;
        EXPECT_EQ(Text(repository), c.repository) << c.stored;
    }

    // A new header drops every record.
    dir.Write("SCMBranch=Old\nSCMRepository=Old\na.txt;1;;0;\n");
    ASSERT_TRUE(hidden.CreateHiddenFile("Dev", "Top/sub"));
    EXPECT_EQ(dir.Contents(), "SCMBranch=Dev\nSCMRepository=Top/sub\n");
}

TEST(SCMClientHiddenFile, RecordsAreUpdatedAndFound)
{
    WorkingDir dir;
    CSCMClientHiddenFile hidden(dir.Path().c_str());
    EXPECT_FALSE(hidden.UpdateServerFileInfo("a.txt", 5, Seconds(1000000000)));  // no hidden file yet
    ASSERT_TRUE(hidden.CreateHiddenFile("Dev", "Top"));
    const std::string header = "SCMBranch=Dev\nSCMRepository=Top\n";

    // 2001-09-09 01:46:40 GMT, no texts.
    ASSERT_TRUE(hidden.UpdateServerFileInfo("/w/sub/a.txt", 5, Seconds(1000000000)));
    // Only the last part of the path is stored. The fields are name, number, first text, seconds
    // and second text, and a missing text leaves its place empty, hence the two semicolons in a
    // row.
    EXPECT_EQ(dir.Contents(), header + "a.txt;5;;1000000000;\n");
    const CKRString first("rev 1.2"), second("as of; today");
    // Backslashes separate directories too, so the stored name is b.txt. The number is the highest
    // 32-bit unsigned value and the date lies one second before 1970, so a wrong sign on either
    // would show. The second text may hold a semicolon because it is the last field.
    ASSERT_TRUE(hidden.UpdateServerFileInfo("C:\\w\\b.txt", 4294967295u, Seconds(-1), &first, &second));
    // Updating a.txt moves its record to the end.
    ASSERT_TRUE(hidden.UpdateServerFileInfo("a.txt", 6, Seconds(7)));
    EXPECT_EQ(dir.Contents(), header + "b.txt;4294967295;rev 1.2;-1;as of; today\na.txt;6;;7;\n");

    unsigned int number = 0;
    CVKDateTime date;
    CKRString firstOut, secondOut;
    // The lookup drops the directory as well, and takes everything after the fourth semicolon as
    // the second text, so "as of; today" comes back whole.
    ASSERT_TRUE(hidden.GetSCMFileInfo("x/b.txt", number, &date, &firstOut, &secondOut));
    EXPECT_EQ(number, 4294967295u);
    EXPECT_EQ(date.GetSecondsSince1970GMT(), -1);
    EXPECT_EQ(Text(firstOut) + "|" + Text(secondOut), "rev 1.2|as of; today");
    EXPECT_FALSE(hidden.GetSCMFileInfo("A.TXT", number));  // names are case-sensitive
    EXPECT_TRUE(hidden.IsSCMFileUnchanged("a.txt", 6));
    const CVKDateTime seven = Seconds(7), eight = Seconds(8);
    // The date is optional: without it the number alone decides, with it both have to match.
    EXPECT_TRUE(hidden.IsSCMFileUnchanged("a.txt", 6, &seven));
    EXPECT_FALSE(hidden.IsSCMFileUnchanged("a.txt", 6, &eight));
    EXPECT_FALSE(hidden.IsSCMFileUnchanged("a.txt", 5));

    CKRString name;
    // Positions count from 1 in file order, and a.txt is second because its update moved it behind
    // b.txt.
    ASSERT_TRUE(hidden.GetSCMFileInfoForFileAt(2, name, number));
    EXPECT_EQ(Text(name) + ":" + std::to_string(number), "a.txt:6");
    EXPECT_FALSE(hidden.GetSCMFileInfoForFileAt(0, name, number));
    EXPECT_FALSE(hidden.GetSCMFileInfoForFileAt(3, name, number));
}

TEST(SCMClientHiddenFile, StoredLinesAsTheyCome)
{
    WorkingDir dir;
    CSCMClientHiddenFile hidden(dir.Path().c_str());
    // An incomplete record is passed over; a Latin-1 line reads as Latin-1;
    // only the first of two records of a file is replaced.
    dir.Write("SCMBranch=Dev\nSCMRepository=Top\n"
              "a.txt;1;x\n"
              "caf\xE9.txt;3;t;0;\n"
              "a.txt;2;;0;first\n"
              "a.txt;3;;0;second\n");
    unsigned int number = 0;
    CKRString second;
    // The first a.txt line has only three fields, so the answer comes from the record with number
    // 2.
    ASSERT_TRUE(hidden.GetSCMFileInfo("a.txt", number, nullptr, nullptr, &second));
    EXPECT_EQ(Text(second), "first");
    // The name is asked for in UTF-8, where the accented letter takes two bytes, and matches the
    // single Latin-1 byte in the file.
    ASSERT_TRUE(hidden.GetSCMFileInfo("caf\xC3\xA9.txt", number));
    EXPECT_EQ(number, 3u);
    CKRString name;
    // Access by position does not pass over the incomplete line: it is the first one after the
    // header, so position 1 fails.
    EXPECT_FALSE(hidden.GetSCMFileInfoForFileAt(1, name, number));

    // For an update the incomplete line counts as the first record of a.txt, so that line goes and
    // the records with 2 and 3 stay. The Latin-1 line is written back with its original byte.
    ASSERT_TRUE(hidden.UpdateServerFileInfo("a.txt", 9, Seconds(0)));
    EXPECT_EQ(dir.Contents(), "SCMBranch=Dev\nSCMRepository=Top\n"
                              "caf\xE9.txt;3;t;0;\n"
                              "a.txt;2;;0;first\n"
                              "a.txt;3;;0;second\n"
                              "a.txt;9;;0;\n");

    // A last line without its LF never runs into the new record.
    dir.Write("SCMBranch=Dev\nSCMRepository=Top");
    ASSERT_TRUE(hidden.UpdateServerFileInfo("b.txt", 1, Seconds(0)));
    EXPECT_EQ(dir.Contents(), "SCMBranch=Dev\nSCMRepository=Top\nb.txt;1;;0;\n");
}

TEST(SCMClientHiddenFile, ValuesThatWouldBreakALineAreRefused)
{
    WorkingDir dir;
    CSCMClientHiddenFile hidden(dir.Path().c_str());
    ASSERT_TRUE(hidden.CreateHiddenFile("Dev", "Top"));
    const std::string before = dir.Contents();
    // A line feed in the branch would end its line early and put a second repository line into the
    // header. A CR at the end of a value would be lost on reading.
    EXPECT_FALSE(hidden.CreateHiddenFile("Dev\nSCMRepository=Evil", "Top"));
    EXPECT_FALSE(hidden.CreateHiddenFile("Dev", "Top\r"));

    // In the first text a semicolon would shift the fields after it, so that b were read as the
    // date. A line feed in the second text would start a further line, here a complete record for
    // b.txt.
    const CKRString semicolon("a;b"), lineFeed("a\nb.txt;1;;0;"), carriageReturn("a\r");
    EXPECT_FALSE(hidden.UpdateServerFileInfo("x;y.txt", 1, Seconds(0)));
    EXPECT_FALSE(hidden.UpdateServerFileInfo("x\ny.txt", 1, Seconds(0)));
    EXPECT_FALSE(hidden.UpdateServerFileInfo("a.txt", 1, Seconds(0), &semicolon));
    EXPECT_FALSE(hidden.UpdateServerFileInfo("a.txt", 1, Seconds(0), &carriageReturn));
    EXPECT_FALSE(hidden.UpdateServerFileInfo("a.txt", 1, Seconds(0), nullptr, &lineFeed));
    EXPECT_EQ(dir.Contents(), before);
}

TEST(SCMClientHiddenFile, RemovingRecords)
{
    WorkingDir dir;
    CSCMClientHiddenFile hidden(dir.Path().c_str());
    const std::string stored = "SCMBranch=Dev\nSCMRepository=Top\na.txt;1;;0;\nb.txt;2;;0;\na.txt;3;;0;\n";
    dir.Write(stored);
    // Time and inode together reveal both ways of changing the file, writing in place and
    // replacing it.
    const auto written = fs::last_write_time(dir.HiddenFile());
    const ino_t inode = Inode(dir.HiddenFile());

    // No record: the file is not touched.
    {
        CKRFileFaultsScope faults;
        // With every rename failing, a rewrite could not succeed, so the true result shows that
        // none was attempted. The block keeps the fault away from the removal further down.
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO);
        EXPECT_TRUE(hidden.RemoveFile("/w/c.txt"));
    }
    EXPECT_EQ(dir.Contents(), stored);
    EXPECT_EQ(fs::last_write_time(dir.HiddenFile()), written);
    EXPECT_EQ(Inode(dir.HiddenFile()), inode);

    // Removal takes out both records of a.txt, whereas an update replaces only the first.
    EXPECT_TRUE(hidden.RemoveFile("/w/a.txt"));
    EXPECT_EQ(dir.Contents(), "SCMBranch=Dev\nSCMRepository=Top\nb.txt;2;;0;\n");
    EXPECT_TRUE(hidden.Remove());
    EXPECT_FALSE(hidden.DoesHiddenFileExist());
}

TEST(SCMClientHiddenFile, FailedRewriteKeepsTheOldFile)
{
    WorkingDir dir;
    CSCMClientHiddenFile hidden(dir.Path().c_str());
    ASSERT_TRUE(hidden.CreateHiddenFile("Dev", "Top"));
    ASSERT_TRUE(hidden.UpdateServerFileInfo("a.txt", 1, Seconds(0)));
    const std::string before = dir.Contents();

    // Each pass makes a different step of the rewrite fail once. The old content has to survive in
    // all three, which needs the new content to be complete elsewhere before it takes the old
    // file's place.
    for (CKRFileFaults::Operation step : {CKRFileFaults::kRename, CKRFileFaults::kWrite, CKRFileFaults::kSync})
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(step, 1, EIO);
        EXPECT_FALSE(hidden.UpdateServerFileInfo("b.txt", 2, Seconds(0))) << step;
        EXPECT_EQ(dir.Contents(), before) << step;
        EXPECT_EQ(dir.FileCount(), 1u) << "a temporary file was left behind";
    }
    {
        CKRFileFaultsScope faults;
        // Two calls follow and both have to meet the fault, so it is set to last and not just to
        // hit the first rename.
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO);
        EXPECT_FALSE(hidden.CreateHiddenFile("Other", "Top"));
        EXPECT_FALSE(hidden.RemoveFile("a.txt"));
    }
    EXPECT_EQ(dir.Contents(), before);
}

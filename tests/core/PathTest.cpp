/*
 * Tests splitting and joining of path text, then the functions that resolve a path against the
 * current directory. The text tests are tables that mix slash, backslash and drive-colon forms and
 * need no files. The PathInDirectory tests run inside a fresh temporary directory, because their
 * results depend on the current directory and GetAppDir changes it.
 */
#include "KRPath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

CKRString S(const std::string& s)
{
    return CKRString(CKRString::kConstructUTF8, s.c_str(), 0xFFFFFFFF);
}

std::string Str(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

TEST(Path, DirectoryPart)
{
    // Separator 0 cuts the separator off; a nonzero one makes the result end in a separator, and
    // one already in the path wins, as in "dir\sub\". A path without any separator comes back
    // whole, and the colon in "C:name" cuts too but stays.
    struct Case { const char* path; char separator; const char* expected; };
    const Case cases[] = {
        {"/x/y/file.txt", 0, "/x/y"},
        {"/x/y/file.txt", '/', "/x/y/"},
        {"file.txt", 0, "file.txt"},
        {"file.txt", '/', "file.txt/"},
        {"C:name", 0, "C:"},
        {"dir\\sub\\n", 0, "dir\\sub"},
        {"dir\\sub\\n", '/', "dir\\sub\\"},
        {"/", 0, ""},
        {"", '/', ""},
    };
    for (const Case& c : cases) {
        // Old text in the output shows that an empty result really replaces it.
        CKRString out = S("stale");
        unsigned int n = GetDirectoryFromFullFilePathname(S(c.path), out, c.separator);
        EXPECT_EQ(Str(out), c.expected) << c.path << " / " << int(c.separator);
        EXPECT_EQ(n, std::string(c.expected).size());
    }
}

TEST(Path, FileAndRootParts)
{
    const std::pair<const char*, const char*> names[] = {
        {"C:name", "name"}, {"dir\\sub\\n", "n"}, {"/a/b.txt", "b.txt"}, {"plain", "plain"}, {"/a/", ""}, {"", ""},
    };
    for (auto [path, expected] : names) {
        CKRString out;
        EXPECT_EQ(GetFilenameFromFullFilePathname(S(path), out), std::string(expected).size());
        EXPECT_EQ(Str(out), expected) << path;
    }
    // Two leading separators of either kind are skipped, and the root ends at the next one.
    const std::pair<const char*, const char*> roots[] = {
        {"//top/sub/f", "top"}, {"\\/top", "top"}, {"single", "single"}, {"", ""},
    };
    for (auto [path, expected] : roots) {
        CKRString out;
        GetRootFromFullFilePathname(S(path), out);
        EXPECT_EQ(Str(out), expected) << path;
    }
}

TEST(Path, Join)
{
    // The separator already used in the directory wins over the argument: "/a" with a backslash
    // still gives "/a/b". A trailing separator is not doubled, and an empty directory adds none.
    struct Case { const char* dir; const char* name; char separator; const char* expected; };
    const Case cases[] = {
        {"/a", "b", '\\', "/a/b"},
        {"/a", "b", 0, "/a/b"},
        {"/a/", "b", 0, "/a/b"},
        {"C:\\a", "b", '\\', "C:\\a\\b"},
        {"C:\\a\\", "b", '\\', "C:\\a\\b"},
        {"", "b", '/', "b"},
    };
    for (const Case& c : cases) {
        CKRString out;
        unsigned int n = GetFullFilePathnameFromDirectoryAndFilename(S(c.dir), S(c.name), out, c.separator);
        EXPECT_EQ(Str(out), c.expected) << c.dir << " + " << c.name;
        EXPECT_EQ(n, std::string(c.expected).size());
    }
}

// Runs in a temporary current directory that it removes afterwards.
class PathInDirectory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This must be a writable array, since mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/krpath-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // Leave the directory first, so that the process does not stay in a removed one.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    std::string dir_;
    fs::path old_;
};

TEST_F(PathInDirectory, AnyPathInput)
{
    // A single "*" as the last path part means the folder, and isFile becomes false. "**" is an
    // ordinary name, and empty input gives the current directory with a slash.
    struct Case { const char* input; std::string expected; bool isFile; };
    const Case cases[] = {
        {"sub/*", dir_ + "/sub/", false},
        {".", dir_, true},
        {"*", dir_, false},
        {"file", dir_ + "/file", true},
        {"", dir_ + "/", true},
        {"/abs/x", "/abs/x", true},
        {"/abs/*", "/abs/", false},
        {"/abs/**", "/abs/**", true},
    };
    for (const Case& c : cases) {
        CKRString out;
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails.
        bool isFile = !c.isFile;
        EXPECT_TRUE(GetFullPathFromAnyPathInput(S(c.input), out, &isFile)) << c.input;
        EXPECT_EQ(Str(out), c.expected) << c.input;
        EXPECT_EQ(isFile, c.isFile) << c.input;
    }
    CKRString out;
    EXPECT_TRUE(GetFullPathFromAnyPathInput(S("x"), out, nullptr));
}

TEST_F(PathInDirectory, AppDirFromProgramPathLeavesCurrentDirectoryThere)
{
    fs::create_directories(dir_ + "/bin");
    CKRString out;
    // The call also moves the process into the folder it finds, which is why the later steps go
    // back to dir_ before using a relative program path.
    GetAppDir(out, S(dir_ + "/bin/qscmanalyzeutil"), nullptr);
    EXPECT_EQ(Str(out), dir_ + "/bin/");
    EXPECT_EQ(fs::current_path().string(), dir_ + "/bin");

    // A relative program path resolves against the current directory.
    fs::current_path(dir_);
    GetAppDir(out, S("bin/prog"), nullptr);
    EXPECT_EQ(Str(out), dir_ + "/bin/");

    // Without a folder in the program path the current directory is taken.
    fs::current_path(dir_);
    GetAppDir(out, S("prog"), nullptr);
    EXPECT_EQ(Str(out), dir_ + "/");

    // A folder that does not exist is returned as cut from the path.
    GetAppDir(out, S("/no/such/folder/prog"), nullptr);
    EXPECT_EQ(Str(out), "/no/such/folder/");
    // A missing folder cannot be entered, so the process stays where the previous call left it.
    EXPECT_EQ(fs::current_path().string(), dir_);
}

}  // namespace

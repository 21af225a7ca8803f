/*
 * Checks functions that list files and directories, against a small tree built anew in a temporary
 * directory for each test. The tree holds files, nested directories and a link back to its own
 * top. The fixture notes the working directory before each test and returns to it before deleting
 * the tree. Order within a directory is not fixed, so results are mostly compared as sets.
 */
#include "KRDirectoryList.h"
#include "KRStringList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

CKRString S(const std::string& s)
{
    return CKRString(CKRString::kConstructUTF8, s.c_str());
}

std::vector<std::string> Items(const CKRStringList& list)
{
    std::vector<std::string> items;
    // Positions run from 1 to the count inclusive, not from 0.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        items.emplace_back(list.GetStringAt(i)->GetSafeStringPtr());
    return items;
}

std::set<std::string> ItemSet(const CKRStringList& list)
{
    auto items = Items(list);
    return {items.begin(), items.end()};
}

class DirectoryListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char templ[] = "/tmp/krdir-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        cwd_ = fs::current_path();
        fs::create_directories(root_ + "/top/sub/deep");
        std::ofstream(root_ + "/top/a.dat") << "a";
        std::ofstream(root_ + "/top/b.txt") << "b";
        std::ofstream(root_ + "/top/sub/c.dat") << "c";
        // A link back up the tree must not make the walk loop.
        fs::create_directory_symlink(root_ + "/top", root_ + "/top/sub/up");
    }
    void TearDown() override
    {
        // Leave the tree before deleting it, in case a test ended inside. remove_all deletes the
        // link itself and does not follow it.
        fs::current_path(cwd_);
        fs::remove_all(root_);
    }
    std::string root_;
    fs::path cwd_;
};

TEST_F(DirectoryListTest, RecursiveListPutsEachDirectoryBeforeItsContents)
{
    CKRStringList list;
    std::string top = root_ + "/top";
    // With both flags true the list holds the top directory and everything below it. The link
    // appears once as an entry, with nothing listed under it.
    EXPECT_TRUE(GetFileAndDirectoryListFromPath(S(top), list, true, true));
    std::vector<std::string> items = Items(list);
    EXPECT_EQ(ItemSet(list), (std::set<std::string>{top, top + "/a.dat", top + "/b.txt", top + "/sub",
                                                     top + "/sub/c.dat", top + "/sub/deep", top + "/sub/up"}));
    // The set above would hide repeated entries; the count of 7 rules them out.
    EXPECT_EQ(items.size(), 7u);
    EXPECT_EQ(items.front(), top);
    auto at = [&](const std::string& s) { return std::find(items.begin(), items.end(), s) - items.begin(); };
    EXPECT_LT(at(top + "/sub"), at(top + "/sub/c.dat"));
    EXPECT_LT(at(top + "/sub"), at(top + "/sub/deep"));
}

TEST_F(DirectoryListTest, FlatListAndSingleFile)
{
    CKRStringList flat;
    // The trailing slash must not be doubled in the results. With both flags false, neither the
    // top nor the contents of sub appear.
    std::string top = root_ + "/top/";
    EXPECT_TRUE(GetFileAndDirectoryListFromPath(S(top), flat, false, false));
    EXPECT_EQ(ItemSet(flat), (std::set<std::string>{top + "a.dat", top + "b.txt", top + "sub"}));

    CKRStringList single;
    EXPECT_TRUE(GetFileAndDirectoryListFromPath(S(top + "a.dat"), single, true, true));
    EXPECT_EQ(Items(single), std::vector<std::string>{top + "a.dat"});

    CKRStringList none;
    // A missing path counts as success with an empty list, unlike the directory-only functions
    // below, which return false.
    EXPECT_TRUE(GetFileAndDirectoryListFromPath(S(root_ + "/missing"), none, true, false));
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(DirectoryListTest, FileAndDirectoryNames)
{
    CKRStringList files, dat, dirs;
    std::string top = root_ + "/top";
    // These functions return bare names, not paths, and the file form leaves out sub. A null
    // suffix means no filter.
    EXPECT_TRUE(GetFileListForDirectory(S(top), files, nullptr));
    EXPECT_EQ(ItemSet(files), (std::set<std::string>{"a.dat", "b.txt"}));
    CKRString suffix(".dat");
    EXPECT_TRUE(GetFileListForDirectory(S(top), dat, &suffix));
    EXPECT_EQ(Items(dat), std::vector<std::string>{"a.dat"});
    // The link points to a directory but is not listed as one, so deep is the only name.
    EXPECT_TRUE(GetDirListForDirectory(S(top + "/sub"), dirs));
    EXPECT_EQ(Items(dirs), std::vector<std::string>{"deep"});
    // The calls must leave the process's working directory as it was, since relative paths
    // elsewhere depend on it.
    EXPECT_EQ(fs::current_path(), cwd_);

    CKRStringList refused;
    // A plain file is refused as a directory, just like a missing path, and neither call adds to
    // the list.
    EXPECT_FALSE(GetFileListForDirectory(S(top + "/a.dat"), refused, nullptr));
    EXPECT_FALSE(GetDirListForDirectory(S(root_ + "/missing"), refused));
    EXPECT_EQ(refused.GetCount(), 0u);
}

}  // namespace

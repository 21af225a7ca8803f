/*
 * Checks the kr_ file helpers on real files below /tmp, mostly by calling a helper and then
 * looking at the result through std::filesystem, stat or a plain stream. The tests that touch the
 * disk share a fixture, which makes a fresh root, remembers the current directory and later takes
 * away hook and sink before it deletes the tree. Failures that are hard to stage come from a fault
 * hook that returns an errno value, with 0 letting the real call go ahead. Scans are started,
 * advanced and closed in that order; the extended kind moves the whole process into the scanned
 * directory until the close, so its tests also compare the current directory.
 */
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "VKDateTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Hands over a pointer and 0xFFFFFFFF rather than s.size(), so the text has to end at its
// terminator and must hold no NUL of its own.
CKRString S(const std::string& s)
{
    return CKRString(CKRString::kConstructUTF8, s.c_str(), 0xFFFFFFFF);
}

// Copies by length instead of stopping at a terminator, so a comparison also notices a wrong
// length.
std::string Str(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// The stream is a temporary that dies at the end of the statement, which flushes and closes the
// file before the helper under test opens it. Old content is replaced.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened reads as "", just like an empty one, so tests for absence ask
// fs::exists instead.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Cwd()
{
    return fs::current_path().string();
}

// A fresh temporary directory per test, removed afterwards; the current
// directory and the fault hook are restored.
class FileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, which takes a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/krfs-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        cwd_ = Cwd();
    }
    void TearDown() override
    {
        // Hook and sink may hold references to locals of the test body, which has already returned
        // here, so both go before any further file work.
        kr_SetFileSystemFaultHook({});
        SetLogSink({});
        // A test may have left the process inside root_; going back first keeps the current
        // directory from being deleted under the tests that follow.
        fs::current_path(cwd_);
        fs::remove_all(root_);
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    std::string root_;
    std::string cwd_;
};

TEST_F(FileSystemTest, AccessAndKinds)
{
    WriteFile(Path("f"), "x");
    fs::create_directory(Path("d"));
    struct stat st {};
    // 'f' asks for mere existence and 'r' for readability; the stat buffer is optional and may be
    // null.
    EXPECT_TRUE(kr_access(S(Path("f")), 'f', nullptr));
    EXPECT_TRUE(kr_access(S(Path("f")), 'r', &st));
    EXPECT_FALSE(kr_access(S(Path("missing")), 'r', &st));
    EXPECT_FALSE(kr_access(S(Path("missing")), 'f', nullptr));
    // A path of the other kind gives false even though it exists and the access asked for is
    // granted.
    EXPECT_TRUE(kr_isfile(S(Path("f")), 'r'));
    EXPECT_FALSE(kr_isfile(S(Path("d")), 'r'));
    EXPECT_TRUE(kr_isdir(S(Path("d")), 'w'));
    EXPECT_FALSE(kr_isdir(S(Path("f")), 'r'));
    EXPECT_EQ(kr_stat(S(Path("f")), &st), 0);
    EXPECT_EQ(kr_stat(S(Path("missing")), &st), -1);
    EXPECT_TRUE(kr_isfullpath(S("/a")));
    EXPECT_FALSE(kr_isfullpath(S("a/b")));
    EXPECT_TRUE(kr_isdirempty(S(Path("d"))));
    // A missing directory counts as empty, so a true result doesn't prove that the directory
    // exists.
    EXPECT_TRUE(kr_isdirempty(S(Path("missing"))));
    EXPECT_FALSE(kr_isdirempty(S(root_)));
}

TEST_F(FileSystemTest, ModificationTimeRoundTrip)
{
    WriteFile(Path("f"), "x");
    const CVKDateTime when(2024, 1, 5, 3, 0, 0);
    EXPECT_TRUE(kr_stat_setmodifiedtime(S(Path("f")), when));
    struct stat st {};
    ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
    // The fields are taken as UTC: 1704412800 is midnight of 5 January 2024, and 3 hours add
    // 10800. A local-time reading would differ on machines in other zones.
    EXPECT_EQ(st.st_mtime, 1704423600);
    EXPECT_EQ(st.st_atime, 1704423600);
    CVKDateTime read;
    EXPECT_TRUE(kr_stat_getmodifiedtime(S(Path("f")), read));
    // Reading back through the helper must give an equal value, so both directions use the same
    // zone and whole seconds.
    EXPECT_TRUE(read == when);
    EXPECT_FALSE(kr_stat_getmodifiedtime(S(Path("missing")), read));
    EXPECT_FALSE(kr_stat_setmodifiedtime(S(Path("missing")), when));
}

TEST_F(FileSystemTest, ReadOnlyToggles)
{
    WriteFile(Path("f"), "x");
    // Set explicitly because the mode of a newly written file depends on the umask.
    chmod(Path("f").c_str(), 0664);
    EXPECT_FALSE(kr_is_chmod_readonly(S(Path("f"))));
    EXPECT_EQ(kr_chmod_readonly(S(Path("f"))), 0);
    // All write bits go: 0664 becomes 0444.
    EXPECT_EQ(fs::status(Path("f")).permissions() & fs::perms::all, fs::perms(0444));
    EXPECT_TRUE(kr_is_chmod_readonly(S(Path("f"))));
    EXPECT_EQ(kr_chmod_readwrite(S(Path("f"))), 0);
    // The way back gives write permission to the owner alone. The file started as 0664 and ends as
    // 0644, so the two calls don't restore the former mode.
    EXPECT_EQ(fs::status(Path("f")).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(kr_chmod_readonly(S(Path("missing"))), -1);
}

TEST_F(FileSystemTest, MkdirRecursiveAndExisting)
{
    // One call makes a, a/b and a/b/c, and the trailing slash does no harm.
    EXPECT_TRUE(kr_mkdir(S(Path("a/b/c/")), true));
    EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
    // Cleared so that the EEXIST below can't be left over from an earlier call.
    errno = 0;
    // Unlike mkdir -p, the recursive form fails when the last directory is already there.
    EXPECT_FALSE(kr_mkdir(S(Path("a/b/c")), true));
    EXPECT_EQ(errno, EEXIST);
    // Without the recursive flag the parent x must exist, hence ENOENT.
    EXPECT_FALSE(kr_mkdir(S(Path("x/y")), false));
    EXPECT_EQ(errno, ENOENT);
    // Relative, resolved against the current directory.
    fs::current_path(root_);
    EXPECT_TRUE(kr_mkdir(S("rel/one"), true));
    EXPECT_TRUE(fs::is_directory(Path("rel/one")));
}

TEST_F(FileSystemTest, MkdirAndRenameLogTheirReason)
{
    // Each record leaves a text and code pair here and, in details, its two detail fields joined
    // by "|", with a null field as empty text.
    std::vector<std::pair<std::string, long>> seen;
    std::vector<std::string> details;
    SetLogSink([&](const KRLogRecord& r) {
        seen.emplace_back(r.text, r.code);
        details.push_back(std::string(r.detail1 ? r.detail1 : "") + "|" + (r.detail2 ? r.detail2 : ""));
    });
    fs::create_directory(Path("exists"));
    WriteFile(Path("file"), "x");
    int injected = 0;
    // The hook reads injected by reference, so changing the variable is enough to switch the fault
    // for the next call.
    kr_SetFileSystemFaultHook([&](const char*, const char*) { return injected; });

    // inject is the errno forced on the call; with 0 the real file system produces the error named
    // in code.
    struct Case { std::string path; bool recursive; int inject; const char* text; long code; };
    const Case cases[] = {
        {Path("none/x"), false, 0, "Unable to create directory, parent directory does not exist", ENOENT},
        {Path("exists"), false, 0, "Unable to create directory, it already exists", EEXIST},
        {Path("denied"), false, EACCES, "Unable to create directory, permission denied", EACCES},
        {Path("full"), false, ENOSPC, "Unable to create directory, no space left on device", ENOSPC},
        {Path("file/sub"), true, 0, "Unable to create directory, unknown error", ENOTDIR},
    };
    // The ENOTDIR row is real: "file" is a regular file, so nothing can be created below it. It
    // has no message of its own and gets the general one, while the code still carries the errno.
    for (const Case& c : cases) {
        seen.clear();
        injected = c.inject;
        EXPECT_FALSE(kr_mkdir_wlog(S(c.path), 3, c.recursive)) << c.path;
        ASSERT_EQ(seen.size(), 1u) << c.path;
        EXPECT_EQ(seen[0].first, c.text);
        EXPECT_EQ(seen[0].second, c.code);
    }
    // Creating a directory logs one path, so the second field stays empty. details isn't cleared
    // in the loop, which makes back() the record of the last case.
    EXPECT_EQ(details.back(), Path("file/sub") + "|");

    // With 0 the error is genuine, as "nothing" was never created. EXDEV stands for the errors
    // without a message of their own.
    const std::pair<int, const char*> renames[] = {
        {0, "File does not exist"},
        {EACCES, "Unable to rename files, permission denied"},
        {EXDEV, "Unknown error renaming file"},
    };
    for (auto [inject, text] : renames) {
        seen.clear();
        details.clear();
        injected = inject;
        EXPECT_FALSE(kr_rename_wlog(S(Path("nothing")), S(Path("to")), 2));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, text);
        // Renaming logs both names, the source first.
        EXPECT_EQ(details[0], Path("nothing") + "|" + Path("to"));
    }
    // Still EXDEV from the last round, which would make the successful calls below fail.
    injected = 0;
    seen.clear();
    EXPECT_TRUE(kr_mkdir_wlog(S(Path("fine")), 3, false));
    EXPECT_TRUE(kr_rename_wlog(S(Path("file")), S(Path("renamed")), 2));
    // Success writes no record at all.
    EXPECT_TRUE(seen.empty());
}

TEST_F(FileSystemTest, RenameReplacesAndRemoveDeletes)
{
    WriteFile(Path("a"), "new");
    WriteFile(Path("b"), "old");
    // An existing target is replaced without a question, as the surviving "new" shows.
    EXPECT_TRUE(kr_rename(S(Path("a")), S(Path("b"))));
    EXPECT_EQ(ReadFile(Path("b")), "new");
    EXPECT_TRUE(kr_remove(S(Path("b"))));
    EXPECT_FALSE(fs::exists(Path("b")));
    // The second removal finds nothing and must report failure with ENOENT in errno.
    EXPECT_FALSE(kr_remove(S(Path("b"))));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemTest, CopyRefusesOrOverwritesKeepingTargetMode)
{
    // Large enough that a copy made in blocks has to join several. The values i * 7 run through
    // all 256 bytes before they repeat, so a shifted byte shows.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    WriteFile(Path("src"), big);
    WriteFile(Path("dst"), "target");
    chmod(Path("dst").c_str(), 0640);

    errno = 0;
    // With true as third argument an existing target is refused, and both files keep their bytes.
    EXPECT_FALSE(kr_copy(S(Path("src")), S(Path("dst")), true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(Path("dst")), "target");
    EXPECT_EQ(ReadFile(Path("src")), big);

    // Overwriting replaces the content alone: the target stays 0640 whatever the mode of the
    // source is.
    EXPECT_TRUE(kr_copy(S(Path("src")), S(Path("dst")), false));
    EXPECT_EQ(ReadFile(Path("dst")), big);
    EXPECT_EQ(fs::status(Path("dst")).permissions() & fs::perms::all, fs::perms(0640));

    // The umask belongs to the whole process, so it is fixed for this one copy and then put back.
    // A new target ends up as 0666 without 022, which is 0644.
    mode_t mask = umask(022);
    EXPECT_TRUE(kr_copy(S(Path("src")), S(Path("fresh")), true));
    umask(mask);
    EXPECT_EQ(fs::status(Path("fresh")).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_FALSE(kr_copy(S(Path("missing")), S(Path("other")), false));
}

TEST_F(FileSystemTest, CopyOntoItselfRefusesAndKeepsTheData)
{
    WriteFile(Path("src"), "precious");
    fs::create_hard_link(Path("src"), Path("hard"));
    fs::create_symlink(Path("src"), Path("soft"));
    // Three ways to name the same file. Emptying the target before reading would destroy the
    // source, and comparing names would catch just the first, so the copy has to recognise the
    // file itself.
    for (const char* target : {"src", "hard", "soft"}) {
        errno = 0;
        EXPECT_FALSE(kr_copy(S(Path("src")), S(Path(target)), false)) << target;
        EXPECT_EQ(errno, EINVAL) << target;
        EXPECT_EQ(ReadFile(Path("src")), "precious") << target;
    }
}

TEST_F(FileSystemTest, CopyReportsInjectedFailure)
{
    WriteFile(Path("src"), "data");
    // Other operations get 0 and run normally.
    kr_SetFileSystemFaultHook([](const char* op, const char*) { return std::string(op) == "copy" ? ENOSPC : 0; });
    EXPECT_FALSE(kr_copy(S(Path("src")), S(Path("dst")), false));
    EXPECT_EQ(errno, ENOSPC);
    // A failed copy must leave no partial target behind.
    EXPECT_FALSE(fs::exists(Path("dst")));
}

TEST_F(FileSystemTest, MktempCreatesAPrivateFile)
{
    CKRString templ = S(Path("tmpXXXXXX"));
    // The argument is both input and output: the X's in it are replaced by the name of the file
    // that was created.
    ASSERT_TRUE(kr_mktemp(templ));
    std::string name = Str(templ);
    EXPECT_EQ(name.size(), Path("tmpXXXXXX").size());
    EXPECT_NE(name, Path("tmpXXXXXX"));
    EXPECT_TRUE(fs::is_regular_file(name));
    // Owner access alone, so other users can't open the file.
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms(0600));
    // Without trailing X's there is nothing to replace, and the call fails.
    CKRString bad = S(Path("no-template"));
    EXPECT_FALSE(kr_mktemp(bad));
}

// A tree with a file, a nested directory, and links out of the tree.
void BuildTree(const std::string& tree, const std::string& outside)
{
    // The nested levels matter: deeper must be emptied before it can go, and then sub before tree.
    fs::create_directories(tree + "/sub/deeper");
    fs::create_directories(outside + "/keep");
    WriteFile(tree + "/file", "f");
    WriteFile(tree + "/sub/deeper/leaf", "l");
    WriteFile(outside + "/keep/important", "i");
    fs::create_directory_symlink(outside, tree + "/sub/link-to-outside");
    fs::create_symlink(outside + "/keep/important", tree + "/link-to-file");
}

TEST_F(FileSystemTest, RecursiveRemovalNeverFollowsLinksOut)
{
    BuildTree(Path("tree"), Path("outside"));
    // Links are removed as entries of the tree. Entering link-to-outside would delete
    // keep/important.
    EXPECT_TRUE(kr_rmdir_recursive(S(Path("tree"))));
    EXPECT_FALSE(fs::exists(Path("tree")));
    EXPECT_EQ(ReadFile(Path("outside/keep/important")), "i");
    EXPECT_EQ(Cwd(), cwd_);
}

TEST_F(FileSystemTest, RecursiveRemovalOfRelativePathStaysInItsTree)
{
    BuildTree(Path("work/tree"), Path("outside"));
    // A second tree of the same name elsewhere must survive.
    fs::create_directories(Path("elsewhere/tree"));
    WriteFile(Path("elsewhere/tree/other"), "o");
    fs::current_path(Path("work"));
    // "tree" is resolved against work. Were the current directory changed during the walk without
    // care, the same name could hit another tree.
    EXPECT_TRUE(kr_rmdir_recursive(S("tree")));
    EXPECT_FALSE(fs::exists(Path("work/tree")));
    EXPECT_EQ(ReadFile(Path("elsewhere/tree/other")), "o");
    EXPECT_EQ(Cwd(), Path("work"));
}

TEST_F(FileSystemTest, RecursiveRemovalRefusesALinkAsStartAndMissingDirectories)
{
    fs::create_directories(Path("target"));
    WriteFile(Path("target/keep"), "k");
    fs::create_directory_symlink(Path("target"), Path("link"));
    // A link is refused even as the starting point: neither the link's target nor the files in it
    // are touched.
    EXPECT_FALSE(kr_rmdir_recursive(S(Path("link"))));
    EXPECT_EQ(ReadFile(Path("target/keep")), "k");
    EXPECT_FALSE(kr_rmdir_recursive(S(Path("missing"))));
}

TEST_F(FileSystemTest, RecursiveRemovalStopsAtFirstFailure)
{
    fs::create_directories(Path("tree"));
    WriteFile(Path("tree/a"), "a");
    // Only removals of the kind named "remove" fail here, so the walk reaches tree/a and has to
    // stop there.
    kr_SetFileSystemFaultHook([](const char* op, const char*) { return std::string(op) == "remove" ? EACCES : 0; });
    EXPECT_FALSE(kr_rmdir_recursive(S(Path("tree"))));
    EXPECT_TRUE(fs::exists(Path("tree/a")));
}

TEST_F(FileSystemTest, PlainScanListsEveryEntry)
{
    fs::create_directory(Path("d"));
    WriteFile(Path("d/one"), "1");
    WriteFile(Path("d/two"), "2");
    CKRString name;
    // Starting the scan already delivers the first entry in name, so the set is seeded with it
    // before the loop asks for the next.
    DIR* dir = kr_startscandir(S(Path("d")), name);
    ASSERT_NE(dir, nullptr);
    std::set<std::string> names{Str(name)};
    while (kr_scandirnext(dir, name))
        names.insert(Str(name));
    // At the end name is emptied, not left at the last entry.
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(kr_scandirclose(dir));
    // "." and ".." are reported too, and callers have to skip them. A set is compared because
    // directory order isn't fixed.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
    EXPECT_EQ(kr_startscandir(S(Path("missing")), name), nullptr);
    // A null handle is accepted: there is no next entry, and closing it succeeds. A caller can
    // close without checking the start.
    EXPECT_FALSE(kr_scandirnext(nullptr, name));
    EXPECT_TRUE(kr_scandirclose(nullptr));
}

TEST_F(FileSystemTest, ExtendedScanReportsOwnKindAndChangesDirectory)
{
    fs::create_directories(Path("d/subdir"));
    WriteFile(Path("d/file"), "f");
    fs::create_directory_symlink(Path("d/subdir"), Path("d/dirlink"));
    CKRString name;
    bool isDir = false;
    kr_scandirExtHandle* scan = kr_startscandirExt(S(Path("d")), name, isDir);
    ASSERT_NE(scan, nullptr);
    // The scan moves the process into d, so relative paths mean something else until the close.
    EXPECT_EQ(Cwd(), Path("d"));
    std::map<std::string, bool> kinds{{Str(name), isDir}};
    while (kr_scandirnextExt(scan, name, isDir))
        kinds[Str(name)] = isDir;
    EXPECT_TRUE(kr_scandircloseExt(scan));
    EXPECT_EQ(Cwd(), cwd_);
    EXPECT_TRUE(kinds["subdir"]);
    // dirlink leads to a directory but is reported as what it is itself. A caller that descends
    // into directories therefore doesn't leave the tree through a link.
    EXPECT_FALSE(kinds["dirlink"]);
    EXPECT_FALSE(kinds["file"]);
    EXPECT_TRUE(kinds["."]);
    // A failed start must leave the current directory as it was, since there is no handle to
    // close.
    EXPECT_EQ(kr_startscandirExt(S(Path("missing")), name, isDir), nullptr);
    EXPECT_EQ(Cwd(), cwd_);
    EXPECT_TRUE(kr_scandircloseExt(nullptr));
    EXPECT_FALSE(kr_scandirnextExt(nullptr, name, isDir));
}

TEST_F(FileSystemTest, ExtendedScanRestoresDirectoryWhenTheCallbackFails)
{
    fs::create_directories(Path("d/inner"));
    WriteFile(Path("d/inner/x"), "x");
    auto close = [](kr_scandirExtHandle* h) { kr_scandircloseExt(h); };
    auto visit = [&](const std::string& dir, const std::function<void(const std::string&)>& callback) {
        CKRString name;
        bool isDir = false;
        // The deleter closes the scan on every way out, including an exception, and that close is
        // what restores the directory.
        std::unique_ptr<kr_scandirExtHandle, decltype(close)> scan(kr_startscandirExt(S(dir), name, isDir), close);
        if (!scan)
            return;
        // The first entry came with the start, so it is handled before the next one is fetched.
        do {
            callback(Str(name));
        } while (kr_scandirnextExt(scan.get(), name, isDir));
    };
    // A nested scan whose callback throws in the inner directory: both
    // levels give the directory back.
    EXPECT_THROW(visit(Path("d"),
                       [&](const std::string& entry) {
                           if (entry == "inner")
                               visit(Path("d/inner"), [](const std::string&) { throw std::runtime_error("x"); });
                       }),
                 std::runtime_error);
    // Unwinding closes the inner scan first, which returns to d, and then the outer one, which
    // returns to the directory of the test.
    EXPECT_EQ(Cwd(), cwd_);
}

TEST_F(FileSystemTest, ExtendedScanRestoresADirectoryTooLongToReadBack)
{
    // Deeper than the 1024 bytes the saved name can hold.
    std::string deep = root_;
    // The root has 16 characters and each level adds 121, so 11 levels give 1347. Single names
    // stay at 120, below the usual limit of 255.
    while (deep.size() < 1300)
        deep += "/" + std::string(120, 'd');
    fs::create_directories(deep);
    fs::create_directory(Path("scanned"));
    fs::current_path(deep);
    CKRString name;
    bool isDir = false;
    kr_scandirExtHandle* scan = kr_startscandirExt(S(Path("scanned")), name, isDir);
    ASSERT_NE(scan, nullptr);
    // No name was saved, so the return to deep can't depend on one.
    EXPECT_TRUE(scan->m_strSavedDirectory.IsEmpty());
    EXPECT_TRUE(kr_scandircloseExt(scan));
    EXPECT_EQ(Cwd(), deep);
}

TEST(FileSystemText, Utf16LengthAndCopy)
{
    const unsigned short text[] = {0x41, 0xD83D, 0xDE00, 0};
    // Filled with 9 so that the last element shows whether the terminator was copied.
    unsigned short copy[4] = {9, 9, 9, 9};
    // Counts 16-bit units without the terminator: the surrogate pair is one character but two
    // units, so the result is 3.
    EXPECT_EQ(kr_utf16len(text), 3u);
    EXPECT_EQ(kr_utf16len(nullptr), 0u);
    EXPECT_EQ(kr_utf16cpy(copy, text), copy);
    EXPECT_EQ(std::vector<unsigned short>(copy, copy + 4), std::vector<unsigned short>(text, text + 4));
}

TEST(FileSystemEnv, GetenvAndGetcwd)
{
    setenv("KR_FS_TEST_VALUE", "h\xC3\xA9", 1);
    CKRString value = S("old");
    EXPECT_TRUE(kr_getenv(S("KR_FS_TEST_VALUE"), value));
    EXPECT_EQ(Str(value), "h\xC3\xA9");
    unsetenv("KR_FS_TEST_VALUE");
    EXPECT_FALSE(kr_getenv(S("KR_FS_TEST_VALUE"), value));
    // A variable that isn't set also clears the output; the former value doesn't linger.
    EXPECT_TRUE(value.IsEmpty());
    CKRString cwd;
    EXPECT_TRUE(kr_getcwd(cwd));
    EXPECT_EQ(Str(cwd), Cwd());
}

}  // namespace

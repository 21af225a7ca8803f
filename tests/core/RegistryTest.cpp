#include "FileTestSupport.h"
#include "KRFileFaults.h"
#include "KRRegistry.h"

#include <cerrno>
#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

namespace {

std::string Get(const CKRRegistry& registry, const char* key, int number = 0)
{
    CKRString value("(none)");
    registry.GetProperty(key, value, number);
    return value.GetSafeStringPtr();
}

// Points HOME at a scratch folder for one test.
class HomeScope
{
public:
    explicit HomeScope(const std::string& home)
    {
        const char* old = getenv("HOME");
        m_hadHome = old != nullptr;
        if (m_hadHome)
            m_oldHome = old;
        setenv("HOME", home.c_str(), 1);
    }
    ~HomeScope()
    {
        if (m_hadHome)
            setenv("HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    bool m_hadHome = false;
    std::string m_oldHome;
};

}  // namespace

TEST(Registry, ReadsTheLineRules)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "settings.conf";
    WriteBytes(path, "a: 1\nb:2:3\r\n\n  spaced key  :\xC2\xA0 inner  blanks \t\n:orphan\nPath.2:two\nPath:zero\n"
                     "Case:upper\ncase:lower\na:again\nc");
    CKRRegistry registry(0, 0, path.c_str());
    ASSERT_TRUE(registry.Init()) << registry.GetErrorText().GetSafeStringPtr();
    EXPECT_EQ(Get(registry, "a"), "again");  // the later value wins
    EXPECT_EQ(Get(registry, "b"), "2:3");
    EXPECT_EQ(Get(registry, "spaced key"), "inner  blanks");
    EXPECT_EQ(Get(registry, "c"), "(none)");  // no LF after it
    EXPECT_EQ(Get(registry, ""), "(none)");
    EXPECT_EQ(Get(registry, "Path", 2), "two");
    EXPECT_EQ(Get(registry, "Path", 0), "zero");
    EXPECT_EQ(Get(registry, "Case"), "upper");
    EXPECT_EQ(Get(registry, "case"), "lower");

    CKRString value;
    EXPECT_FALSE(registry.GetProperty("missing", value, CKRString("fallback"), 0));
    EXPECT_STREQ(value.GetSafeStringPtr(), "fallback");
}

TEST(Registry, SetWritesTheFileBackInDescendingKeyOrder)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "settings.conf";
    WriteBytes(path, "b:2\nd:4\n");
    chmod(path.c_str(), 0640);
    CKRRegistry registry(0, 0, path.c_str());
    ASSERT_TRUE(registry.Init());

    // Another program adds c meanwhile: the re-read before the write keeps it.
    WriteBytes(path, "b:2\nd:4\nc:3\n");
    ASSERT_TRUE(registry.SetProperty("x", "1", 0));
    EXPECT_EQ(ReadBytes(path), "x:1\nd:4\nc:3\nb:2\n");
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(Get(registry, "x"), "1");

    ASSERT_TRUE(registry.SetProperty("Path", "v", 2));
    EXPECT_EQ(ReadBytes(path), "x:1\nd:4\nc:3\nb:2\nPath.2:v\n");

    ASSERT_TRUE(registry.DeleteProperty("d", false));
    EXPECT_EQ(ReadBytes(path), "x:1\nc:3\nb:2\nPath.2:v\n");
    EXPECT_FALSE(registry.DeleteProperty("d", false));
    EXPECT_STREQ(registry.GetErrorText().GetSafeStringPtr(), "Unable to delete property with key d.\n");

    // A fresh registry reads back what was written.
    CKRRegistry again(0, 0, path.c_str());
    ASSERT_TRUE(again.Init());
    EXPECT_EQ(Get(again, "x"), "1");
    EXPECT_EQ(Get(again, "Path", 2), "v");
}

TEST(Registry, FailedSaveLeavesTheFileWhole)
{
    CKRFileFaultsScope faults;
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "settings.conf";
    WriteBytes(path, "keep:me\nother:too\n");
    CKRRegistry registry(0, 0, path.c_str());
    ASSERT_TRUE(registry.Init());

    CKRFileFaults::FailNth(CKRFileFaults::kWrite, 1, ENOSPC);
    EXPECT_FALSE(registry.SetProperty("new", "value", 0));
    EXPECT_EQ(std::string(registry.GetErrorText().GetSafeStringPtr()).rfind("Configuration file error [" + path + "]: ", 0),
              0u);
    EXPECT_EQ(ReadBytes(path), "keep:me\nother:too\n");
    EXPECT_EQ(Get(registry, "new"), "(none)");  // taken back out of the cache

    CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES, dir.path());
    EXPECT_FALSE(registry.DeleteProperty("keep", false));
    EXPECT_EQ(ReadBytes(path), "keep:me\nother:too\n");
    CKRFileFaults::Reset();
    EXPECT_EQ(ReadBytes(path), "keep:me\nother:too\n");
}

TEST(Registry, BlankFileFailsInitButTakesTheFirstProperty)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "blank.conf";
    WriteBytes(path, "");
    CKRRegistry registry(0, 0, path.c_str());
    EXPECT_FALSE(registry.Init());
    EXPECT_EQ(registry.GetErrorText().GetSafeStringPtr(), path + " could not be read or is blank.\n");
    ASSERT_TRUE(registry.SetProperty("first", "1", 0)) << registry.GetErrorText().GetSafeStringPtr();
    EXPECT_EQ(ReadBytes(path), "first:1\n");

    CKRRegistry missing(0, 0, (dir / "missing.conf").c_str());
    EXPECT_FALSE(missing.Init());
    EXPECT_FALSE(missing.SetProperty("k", "v", 0));
    EXPECT_FALSE(PathExists(dir / "missing.conf"));
}

TEST(Registry, CacheOnlyDeletionsAreWrittenByTheDestructor)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "settings.conf";
    WriteBytes(path, "a:1\nb:2\n");
    {
        CKRRegistry registry(0, 0, path.c_str());
        ASSERT_TRUE(registry.Init());
        registry.SetOnlyWriteSettingsToCache(true);
        ASSERT_TRUE(registry.DeleteProperty("a", false));
        EXPECT_EQ(ReadBytes(path), "a:1\nb:2\n");
        EXPECT_TRUE(registry.UpdatePropertyInCache(CKRString("c"), CKRString("3")));
    }
    EXPECT_EQ(ReadBytes(path), "c:3\nb:2\n");
}

TEST(Registry, ClientFilesSystemWideAndPerUser)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    WriteBytes(dir / "vkscm.conf", "ApplicationServerDbDirectory:/srv/db\n");
    const CKRString previous = CKRRegistryInd::SetSystemConfigFolder(CKRString((dir.path() + "/").c_str()));
    {
        CKRRegistry registry(0, 0, nullptr);
        EXPECT_TRUE(registry.Init());
        EXPECT_EQ(std::string(registry.GetFileName().GetSafeStringPtr()), dir / "vkscm.conf");
        EXPECT_EQ(Get(registry, "ApplicationServerDbDirectory"), "/srv/db");
    }
    CKRRegistryInd::SetSystemConfigFolder(previous);

    // Client 1: the folder .vantrok is created and an older copy directly
    // in the home directory is carried over.
    HomeScope home(dir.path());
    WriteBytes(dir / "krclient.conf", "Server:old\n");
    CKRRegistry client(1, 0, nullptr);
    EXPECT_TRUE(client.Init()) << client.GetErrorText().GetSafeStringPtr();
    EXPECT_EQ(ReadBytes(dir / ".vantrok/krclient.conf"), "Server:old\n");
    EXPECT_EQ(Get(client, "Server"), "old");

    // Client 2 without an older copy gets an empty file (and no properties).
    CKRRegistry second(2, 0, nullptr);
    EXPECT_FALSE(second.Init());
    EXPECT_TRUE(PathExists(dir / ".vantrok/krmainclient.conf"));

    CKRRegistry unknown(99, 0, nullptr);
    EXPECT_FALSE(unknown.Init());
}

TEST(Registry, OverrideNumbersAndDeletingThem)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "settings.conf";
    WriteBytes(path, "FormsPath.3:/f\nHTMLPath.3:/h\nHTMLPath.7:/h7\nFormsPathX:no\n");
    LList overrides;
    CKRRegistry registry(0, 0, path.c_str());
    ASSERT_TRUE(registry.Init(&overrides));
    ASSERT_EQ(overrides.GetCount(), 3u);
    int64_t first = 0;
    overrides.FetchItemAt(1, &first);
    EXPECT_EQ(first, 3);
    ASSERT_TRUE(registry.DeleteCGIOverride(3));
    EXPECT_EQ(ReadBytes(path), "HTMLPath.7:/h7\nFormsPathX:no\n");
    EXPECT_FALSE(registry.DeleteCGIOverride(7));
    EXPECT_STREQ(registry.GetErrorText().GetSafeStringPtr(), "Unable to delete property with key FormsPath.7");
}

namespace {

constexpr uid_t kNobody = 65534;

// Runs `work` in a child as the unprivileged user "nobody" (the test runs
// as root, whom no permission stops); true when it returned true. Without
// root the test user is unprivileged already and `work` runs in a child
// all the same.
bool RunAsNobody(const std::function<bool()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

}  // namespace

// A configuration file the user may write, in a folder where the user may
// create nothing: the save rewrites the file in place.
TEST(Registry, SavesInPlaceWhenTheFolderTakesNoNewFile)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir / "vkscm.conf";
    WriteBytes(path, "b:old value that is longer\na:1\n");
    if (geteuid() == 0)
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    else
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const ino_t inode = InodeOf(path);

    EXPECT_TRUE(RunAsNobody([&] {
        CKRRegistry registry(0, 0, path.c_str());
        return registry.Init() && registry.SetProperty("b", "2", 0);
    }));
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(ReadBytes(path), "b:2\na:1\n");
    EXPECT_EQ(InodeOf(path), inode);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A configuration file reached through a symbolic link: the link stays and
// its target gets the new settings.
TEST(Registry, SavesThroughASymbolicLink)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir / "etc").c_str(), 0777), 0);
    const std::string real = dir / "etc/real.conf";
    const std::string link = dir / "vkscm.conf";
    WriteBytes(real, "a:1\n");
    ASSERT_EQ(chmod(real.c_str(), 0666), 0);
    // The saving user may make files beside the target and owns it, so
    // that the target is replaced with its owner kept (otherwise it would
    // be rewritten in place, which is never done through a symbolic link).
    ASSERT_EQ(chmod((dir / "etc").c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(real.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(symlink("etc/real.conf", link.c_str()), 0);

    EXPECT_TRUE(RunAsNobody([&] {
        CKRRegistry registry(0, 0, link.c_str());
        return registry.Init() && registry.SetProperty("b", "2", 0);
    }));
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(real), "b:2\na:1\n");
    EXPECT_EQ(ModeOf(real), 0666u);
}

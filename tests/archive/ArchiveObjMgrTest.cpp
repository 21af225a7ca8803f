// The archive object manager: construction, its tables, archive paths with
// shares, and the archive object lock with its name rule, its nesting
// codes, the stale rule and exclusion between processes.
#include "ArchiveManagerFixture.h"
#include "ArchiveTestUtil.h"

#include "KRClock.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>

using namespace archive_test;

namespace {

constexpr int64_t kNow = 1700000000;  // the pinned clock, seconds since 1970

// Restores the lock wait of the manager when it goes out of scope.
struct LockWait
{
    LockWait(unsigned int retries, unsigned int pause) { CSCMArchiveObjMgr::SetObjectLockWait(retries, pause); }
    ~LockWait() { CSCMArchiveObjMgr::SetObjectLockWait(50, 500); }
};

void SetModified(const std::string& path, int64_t secondsSince1970)
{
    utimbuf times{};
    times.actime = times.modtime = static_cast<time_t>(secondsSince1970);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

std::string LockPath(const ScratchDir& dir, const char* archiveDirectory, const char* name)
{
    return dir.Path("lockDir/") + Str(CSCMArchiveObjMgr::ArchiveObjectLockName(S(archiveDirectory), S(name)));
}

}  // namespace

TEST(ArchiveObjMgr, ConstructionSetsDirectoriesAndTheWorkDirectory)
{
    ScratchDir dir;
    {
        CSCMArchiveObjMgr mgr(S(dir.Path() + "/"), S(""), true, true);
        EXPECT_EQ(Str(mgr.getDatabaseDirectory()), dir.Path());
        EXPECT_EQ(Str(mgr.getWorkDirectory()), dir.Path() + "/workDir/");
        EXPECT_EQ(Str(mgr.getApplicationDirectory()), ".");
        EXPECT_EQ(mgr.getCompressionLevel(), 6);
        EXPECT_FALSE(mgr.getCRLFTextFlag());
        EXPECT_TRUE(mgr.getAddTextAsUTF8());
        ASSERT_NE(mgr.getInfoFile(), nullptr);
        EXPECT_EQ(mgr.getDataFile()->boundInfo(), mgr.getInfoFile());
        struct stat status {};
        ASSERT_EQ(stat(dir.Path("workDir").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0770u);
    }
    // An empty directory is the current one.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        CSCMArchiveObjMgr mgr(S(""), S("/opt/app"), false, false);
        EXPECT_EQ(Str(mgr.getDatabaseDirectory()), ".");
        EXPECT_EQ(Str(mgr.getWorkDirectory()), "./workDir/");
        EXPECT_EQ(mgr.getCompressionLevel(), 0);
    }
    ASSERT_EQ(chdir(previous), 0);

    EXPECT_EQ(CSCMArchiveObjMgr().getArchiveObjectLock(S("/A/data"), S("f")), -9005);
}

// "lockDir" or "workDir" that is a symbolic link (to a folder outside, or
// to nothing), a regular file or a FIFO is never followed: the manager
// sets no mode through it, takes no lock (-9704), so that no file
// operation runs, and keeps its retrievals' temporaries out of it; what
// the link leads to stays as it was, an old lock file in it included.
TEST(ArchiveObjMgr, RuntimeFoldersThatAreLinksOrNoFoldersAreNeverFollowed)
{
    PinnedEnvironment pinned(kNow, "UTC0", "C");
    for (const char* folder : {"lockDir", "workDir"}) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(std::string(folder) + " " + std::to_string(kind));
            ScratchDir dir;
            ScratchDir outside;
            ASSERT_EQ(chmod(outside.Path().c_str(), 0755), 0);
            const std::string stale = outside.Path(Str(CSCMArchiveObjMgr::ArchiveObjectLockName(S("/X/data"), S("a.b"))));
            WriteAll(stale, "1234");
            SetModified(stale, kNow - 3600);
            const std::string path = dir.Path(folder);
            switch (kind) {
            case 0: ASSERT_EQ(symlink(outside.Path().c_str(), path.c_str()), 0); break;
            case 1: ASSERT_EQ(symlink("/nonexistent/target", path.c_str()), 0); break;
            case 2: WriteAll(path, "not a folder"); break;
            case 3: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
            }
            LogCapture log;
            CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
            EXPECT_FALSE(mgr.getDatabaseDirectory().IsEmpty());
            EXPECT_EQ(mgr.getArchiveObjectLock(S("/X/data"), S("a.b")), -9704);
            EXPECT_TRUE(mgr.getHeldLockPath().IsEmpty());
            EXPECT_EQ(Str(CSCMArchiveObjMgr::RuntimeFoldersNotFollowed(S(dir.Path())).at(0)), path);
            if (std::string(folder) == "workDir") {
                EXPECT_NE(Str(mgr.getRetrievalDirectory()).rfind(dir.Path(), 0), 0u);
            }
            struct stat status {};
            ASSERT_EQ(stat(outside.Path().c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0755u);
            EXPECT_EQ(ReadAll(stale), "1234");
            ASSERT_EQ(stat(stale.c_str(), &status), 0);
            EXPECT_EQ(status.st_mtime, kNow - 3600);
            ASSERT_EQ(lstat(path.c_str(), &status), 0);
            EXPECT_FALSE(S_ISDIR(status.st_mode));
        }
    }
}

TEST(ArchiveObjMgr, FileTypesLineEndsAndPaths)
{
    const short scmTypes[] = {2, 3, 4, 5, 6};
    for (int type = 0; type <= 4; ++type)
        EXPECT_EQ(CSCMArchiveObjMgr::getSCMFileType(type), scmTypes[type]);
    EXPECT_EQ(CSCMArchiveObjMgr::getSCMFileType(7), 0);
    EXPECT_EQ(CSCMArchiveObjMgr::getSCMFileType(-1), 0);

    ScratchDir dir;
    CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
    CSCMArchiveInfoFile& info = *mgr.getInfoFile();
    const struct
    {
        int format, kind;
        bool extra;
    } formats[] = {{0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 0, true}, {4, 1, true}, {5, 2, true}, {6, 0, false}, {-1, 0, false}};
    for (const auto& f : formats) {
        mgr.setDestinationFileFormat(f.format);
        EXPECT_EQ(info.m_lineEndKind, f.kind) << f.format;
        EXPECT_EQ(info.m_extraLineEnd, f.extra) << f.format;
    }

    info.m_fileCRC = 11;
    info.m_textCRC = 22;
    const struct
    {
        int type;
        unsigned int crc;
    } crcs[] = {{0, 22}, {3, 22}, {1, 11}, {2, 11}, {4, 11}, {9, 0}};
    for (const auto& c : crcs) {
        info.m_fileType = c.type;
        EXPECT_EQ(mgr.getCurrentVersionCRC(), c.crc) << c.type;
    }

    const struct
    {
        const char *path, *part, *joined;
    } joins[] = {{"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"a", "\\b", "a\\b"}, {"", "b", "/b"}, {"a", "", "a/"}};
    for (const auto& j : joins) {
        CKRString path = S(j.path);
        CSCMArchiveObjMgr::addToPath(path, S(j.part));
        EXPECT_EQ(Str(path), j.joined) << j.path << " + " << j.part;
    }
}

TEST(ArchiveObjMgr, ArchivePathFollowsShares)
{
    ScratchDir dir;
    for (const char* folder : {"A", "A/data", "B", "B/data", "C", "C/data"})
        ASSERT_EQ(mkdir(dir.Path(folder).c_str(), 0770), 0);
    WriteAll(dir.Path("C/data/f.c"), "data");
    WriteAll(dir.Path("A/data/f.c.link"), "/B/data");  // a share of a share of C
    WriteAll(dir.Path("B/data/f.c.link"), "/C/data");
    WriteAll(dir.Path("A/data/loop.c.link"), "/B/data");
    WriteAll(dir.Path("B/data/loop.c.link"), "/A/data");
    CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
    CKRString path;
    ASSERT_EQ(mgr.buildFullArchivePathStrWithCheckForLinkFile(S("/A/data"), S("f.c"), path), 0);
    EXPECT_EQ(Str(path), dir.Path("C/data/"));
    EXPECT_EQ(Str(mgr.getLinkTarget()), "/C/data");
    ASSERT_EQ(mgr.buildFullArchivePathStrWithCheckForLinkFile(S("/C/data"), S("f.c"), path), 0);
    EXPECT_EQ(Str(path), dir.Path("C/data/"));
    EXPECT_TRUE(mgr.getLinkTarget().IsEmpty());
    // A chain that loops ends; a new file has no share.
    EXPECT_EQ(mgr.buildFullArchivePathStrWithCheckForLinkFile(S("/A/data"), S("loop.c"), path), 0);
    ASSERT_EQ(mgr.buildFullArchivePathStrWithCheckForLinkFile(S("/A/data/"), S("new.c"), path), 0);
    EXPECT_EQ(Str(path), dir.Path("A/data/"));
    // A link refused where a new file is to be made.
    EXPECT_EQ(mgr.verifyArchiveLinkFile(S("/B/data"), S("f.c"), 1, 0), -9011);
}

TEST(ArchiveObjMgr, LockNames)
{
    const std::string sixty(60, 'n');
    const std::string sixtyOne = std::string(51, 'n') + "0123456789";
    unsigned int crc = 0xFFFFFFFF;
    CKRFile::baseCRC32(sixtyOne.data(), static_cast<int>(sixtyOne.size()), crc);
    const struct
    {
        std::string directory, name, lock;
    } cases[] = {
        {"/X/data", "a.b", "_X_dataa_b"},
        {"/X/data", sixty, "_X_data" + sixty},
        {"/X/data", sixtyOne, "_X_data" + std::to_string(crc) + "0123456789"},
        {"\\Y\\data", "v1.2.c", "_Y_datav1_2_c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str(CSCMArchiveObjMgr::ArchiveObjectLockName(S(c.directory), S(c.name))), c.lock) << c.name;
}

TEST(ArchiveObjMgr, LockIsHeldOncePerManagerAndReleased)
{
    ScratchDir dir;
    LockWait quick(0, 0);
    CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
    EXPECT_EQ(mgr.releaseArchiveObjectLock(), 0);  // none held: nothing to do
    ASSERT_EQ(mgr.getArchiveObjectLock(S("/X/data"), S("a.b")), 0);
    const std::string lock = dir.Path("lockDir/_X_dataa_b");
    ASSERT_TRUE(Exists(lock));
    EXPECT_EQ(ReadAll(lock), std::to_string(static_cast<unsigned int>(pthread_self())));
    EXPECT_EQ(mgr.getArchiveObjectLock(S("/X/data"), S("a.b")), -9703);
    EXPECT_EQ(mgr.getArchiveObjectLock(S("/X/data"), S("other")), -9702);
    EXPECT_EQ(Str(mgr.getHeldLockPath()), lock);

    // Another manager, even in this process, waits and gives up.
    LogCapture log;
    CSCMArchiveObjMgr other(S(dir.Path()), S(""), false, false);
    EXPECT_EQ(other.getArchiveObjectLock(S("/X/data"), S("a.b")), -9700);
    EXPECT_TRUE(other.getHeldLockPath().IsEmpty());
    EXPECT_EQ(log.lines.back(), "2:CSCMArchiveObjMgr::getArchiveObjectLock -  timeout waiting for lock.");

    EXPECT_EQ(mgr.releaseArchiveObjectLock(), 0);
    EXPECT_FALSE(Exists(lock));
    EXPECT_EQ(other.getArchiveObjectLock(S("/X/data"), S("a.b")), 0);
    // The destructor releases a lock still held.
    {
        CSCMArchiveObjMgr scoped(S(dir.Path()), S(""), false, false);
        ASSERT_EQ(scoped.getArchiveObjectLock(S("/X/data"), S("b")), 0);
    }
    EXPECT_FALSE(Exists(dir.Path("lockDir/_X_datab")));
}

// A retrieval under the file's lock taken by the caller answers -9703; a
// lock held for retrievals lets each run under it and stays held (no
// other manager takes it) until it is released, after which the rule
// holds again.
TEST(ArchiveObjMgr, RetrievalsRunUnderALockHeldForThem)
{
    LockWait quick(0, 0);
    LogCapture log;
    ManagerFixture f;
    ASSERT_EQ(f.Save("/A/data", "a.c", "1.0", "one\n", -1), 0);
    ASSERT_EQ(f.Save("/A/data", "a.c", "1.0", "two\n"), 0);
    const std::string lock = f.dir.Path("lockDir/_A_dataa_c");
    for (const bool held : {false, true, false}) {
        SCOPED_TRACE(held ? "held for retrievals" : "taken plainly");
        ASSERT_EQ(held ? f.manager->holdArchiveObjectLockForRetrievals(S("/A/data"), S("a.c"))
                       : f.manager->getArchiveObjectLock(S("/A/data"), S("a.c")),
                  0);
        int status = 0;
        EXPECT_EQ(f.Get("/A/data", "a.c", "1.0", &status), held ? "one\n" : "");
        EXPECT_EQ(status, held ? 0 : -9703);
        EXPECT_EQ(f.Get("/A/data", "a.c", "1.1"), held ? "two\n" : "");
        EXPECT_TRUE(Exists(lock));
        f.Get("/A/data", "b.c", "1.0", &status);
        EXPECT_EQ(status, -9702) << "another file's retrieval";
        CSCMArchiveObjMgr other(S(f.dir.Path()), S(""), false, false);
        EXPECT_EQ(other.getArchiveObjectLock(S("/A/data"), S("a.c")), -9700);
        ASSERT_EQ(f.manager->releaseArchiveObjectLock(), 0);
        EXPECT_FALSE(Exists(lock));
    }
}

// Retrievals under a lock held for them read the info file and the data
// segment once, and each again whenever it is no longer the file they
// read: rewritten where it is to another length, or another file renamed
// over it.
TEST(ArchiveObjMgr, RetrievalsUnderAHeldLockFollowTheInfoFileAsItChanges)
{
    LockWait quick(0, 0);
    ManagerFixture f;
    for (const char* name : {"a.c", "b.c"}) {
        ASSERT_EQ(f.Save("/A/data", name, "1.0", std::string(name) + " one\n", -1), 0);
        ASSERT_EQ(f.Save("/A/data", name, "1.0", std::string(name) + " two, longer\n"), 0);
    }
    ASSERT_EQ(f.Save("/A/data", "b.c", "1.1", "b.c three\n"), 0);
    const std::string a = f.dir.Path("A/data/a.c");
    const std::string b = f.dir.Path("A/data/b.c");
    const auto replace = [](const std::string& from, const std::string& to, bool inPlace) {
        const std::string bytes = ReadAll(from);
        if (!inPlace) {
            WriteAll(to + ".new", bytes);
            ASSERT_EQ(::rename((to + ".new").c_str(), to.c_str()), 0);
            return;
        }
        ::chmod(to.c_str(), 0600);
        WriteAll(to, bytes);  // truncated and written: the same inode
    };
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "rewritten in place" : "renamed over");
        ASSERT_EQ(f.Save("/A/data", "c.c", "1.0", "c.c one\n", -1), 0);
        ASSERT_EQ(f.Save("/A/data", "c.c", "1.0", "c.c two\n"), 0);
        const std::string c = f.dir.Path("A/data/c.c");
        ASSERT_EQ(f.manager->holdArchiveObjectLockForRetrievals(S("/A/data"), S("c.c")), 0);
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.1"), "c.c two\n");
        int status = 0;
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.2", &status), "");
        EXPECT_NE(status, 0);
        // c.c becomes a copy of b.c, which has a third revision.
        replace(b, c, inPlace);
        replace(b + ".info", c + ".info", inPlace);
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.2"), "b.c three\n");
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.0"), "b.c one\n");
        // And then of a.c, with two revisions again.
        replace(a, c, inPlace);
        replace(a + ".info", c + ".info", inPlace);
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.1"), "a.c two, longer\n");
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.2", &status), "");
        EXPECT_NE(status, 0);
        ASSERT_EQ(f.manager->releaseArchiveObjectLock(), 0);
        for (const std::string& name : {c, c + ".info"}) {
            ::chmod(name.c_str(), 0600);
            ::unlink(name.c_str());
        }
    }
}

TEST(ArchiveObjMgr, ALockOlderThanTenMinutesIsTakenOver)
{
    ScratchDir dir;
    LockWait quick(0, 0);
    PinnedEnvironment pinned(kNow, "UTC0", "C");
    CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
    const std::string lock = LockPath(dir, "/X/data", "a.b");
    ASSERT_EQ(mkdir(dir.Path("lockDir").c_str(), 0770), 0);
    WriteAll(lock, "1234");

    LogCapture log;
    SetModified(lock, kNow - 600);  // exactly ten minutes: still held
    EXPECT_EQ(mgr.getArchiveObjectLock(S("/X/data"), S("a.b")), -9700);
    EXPECT_EQ(ReadAll(lock), "1234");

    SetModified(lock, kNow - 601);
    ASSERT_EQ(mgr.getArchiveObjectLock(S("/X/data"), S("a.b")), 0);
    EXPECT_NE(ReadAll(lock), "1234");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "3:CSCMArchiveObjMgr::getArchiveObjectLock -  cleared a stale lock file = [" + lock + "]"),
              log.lines.end());

    // Taken over in turn while this manager still holds it: the release
    // leaves the new owner's file alone.
    SetModified(lock, kNow - 3600);
    CSCMArchiveObjMgr taker(S(dir.Path()), S(""), false, false);
    ASSERT_EQ(taker.getArchiveObjectLock(S("/X/data"), S("a.b")), 0);
    EXPECT_EQ(mgr.releaseArchiveObjectLock(), 0);
    EXPECT_TRUE(Exists(lock));
    EXPECT_EQ(taker.releaseArchiveObjectLock(), 0);
    EXPECT_FALSE(Exists(lock));
}

namespace {

// Runs body in a child process; its exit status.
template <class Body>
pid_t Child(Body body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        SetLogSink([](const KRLogRecord&) {});
        _exit(body());
    }
    return pid;
}

int ExitStatus(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ArchiveObjMgr, TwoProcessesNeverHoldTheSameLock)
{
    ScratchDir dir;
    LockWait patient(100000, 1);
    const std::string counter = dir.Path("counter");
    WriteAll(counter, "0");
    constexpr int kRounds = 150;
    // Each round reads the counter, pauses and writes it back increased: any
    // overlap of two holders loses an increment.
    const auto worker = [&] {
        CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
        for (int i = 0; i < kRounds; ++i) {
            if (mgr.getArchiveObjectLock(S("/X/data"), S("shared.c")) != 0)
                return 1;
            const int value = std::stoi(ReadAll(counter));
            usleep(100);
            WriteAll(counter, std::to_string(value + 1));
            mgr.releaseArchiveObjectLock();
        }
        return 0;
    };
    const pid_t a = Child(worker);
    const pid_t b = Child(worker);
    EXPECT_EQ(ExitStatus(a), 0);
    EXPECT_EQ(ExitStatus(b), 0);
    EXPECT_EQ(ReadAll(counter), std::to_string(2 * kRounds));
}

TEST(ArchiveObjMgr, AStaleLockGoesToOneTakerOnly)
{
    ScratchDir dir;
    LockWait quick(0, 0);
    ASSERT_EQ(mkdir(dir.Path("lockDir").c_str(), 0770), 0);
    const std::string lock = LockPath(dir, "/X/data", "stale.c");
    constexpr int kTakers = 8;
    for (int round = 0; round < 5; ++round) {
        WriteAll(lock, "dead");
        SetModified(lock, time(nullptr) - 3600);
        int start[2], results[2], done[2];
        ASSERT_EQ(pipe(start), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(done), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kTakers; ++i) {
            children.push_back(Child([&] {
                char go = 0;
                if (read(start[0], &go, 1) != 1)
                    return 2;
                CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
                const char won = mgr.getArchiveObjectLock(S("/X/data"), S("stale.c")) == 0 ? 'y' : 'n';
                if (write(results[1], &won, 1) != 1 || read(done[0], &go, 1) != 1)
                    return 2;
                return 0;  // a winner holds the lock until every taker has tried
            }));
        }
        ASSERT_EQ(write(start[1], std::string(kTakers, 'g').data(), kTakers), kTakers);
        int winners = 0;
        for (int i = 0; i < kTakers; ++i) {
            char won = 0;
            ASSERT_EQ(read(results[0], &won, 1), 1);
            winners += won == 'y';
        }
        ASSERT_EQ(write(done[1], std::string(kTakers, 'd').data(), kTakers), kTakers);
        for (pid_t child : children)
            EXPECT_EQ(ExitStatus(child), 0);
        for (int fd : {start[0], start[1], results[0], results[1], done[0], done[1]})
            close(fd);
        EXPECT_EQ(winners, 1) << "round " << round;
    }
}

// A work directory of another user, whose mode this user cannot set: every
// manager made on the database directory is unusable, and the process says
// so once, not once per manager.
TEST(ArchiveObjMgr, AWorkDirectoryWhoseModeCannotBeSetIsLoggedOnce)
{
    constexpr uid_t kNobody = 65534;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the work directory to another user";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.Path("workDir").c_str(), 0755), 0);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(10);
        LogCapture log;
        bool unusable = true;
        for (int i = 0; i < 3; ++i) {
            CSCMArchiveObjMgr manager(S(dir.Path()), S(""), false, false);
            unusable = unusable && manager.getDatabaseDirectory().IsEmpty();
        }
        unsigned int lines = 0;
        for (const std::string& line : log.lines)
            lines += line.find("Could not chmod() working directory") != std::string::npos ? 1 : 0;
        _exit(!unusable ? 11 : static_cast<int>(lines));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "lines logged (10, 11: the child could not run the check)";
}

// Commit sessions: pending commits and their session files, stale pending
// directories, committing and aborting, and what a failed commit leaves.
#include "ArchiveManagerFixture.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "CrashPointHarness.h"
#include "KRStringList.h"
#include "KRFileFaults.h"
#include "OldLayoutJournal.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

using namespace archive_test;

namespace {

constexpr const char* kDirectories[] = {"/A/data", "/B/data", "/C/data"};

// Every entry of the archive directories with its bytes ("<folder>" for a
// folder); without the pending folders when asked.
std::map<std::string, std::string> Snapshot(const ManagerFixture& f, bool pendingToo = true)
{
    std::map<std::string, std::string> files;
    for (const char* folder : {"A/data", "B/data", "C/data"}) {
        for (const std::string& name : Listing(f.dir.Path(folder))) {
            const std::string path = std::string(folder) + "/" + name;
            if (name == "~pending" && !pendingToo)
                continue;
            files[path] = name == "~pending" ? "<folder>" : f.File(path);
        }
    }
    return files;
}

// f1.c, f2.c and f3.c, one in each archive directory, each with 1.0 and 1.1.
void ThreeFiles(ManagerFixture& f)
{
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i + 1) + ".c";
        ASSERT_EQ(f.Save(kDirectories[i], name, "1.0", "one " + name + "\n", -1), 0);
        ASSERT_EQ(f.Save(kDirectories[i], name, "1.0", "two " + name + "\n"), 0);
    }
}

bool Logged(const LogCapture& log, const std::string& line)
{
    return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
}

}  // namespace

TEST(ArchiveSession, PendingCommitsAndTheirSessionFile)
{
    ManagerFixture f;
    const std::string path = f.dir.Path("A/data/");
    CSCMArchiveObjMgrCommitSession session(S("checkin"));
    const std::string id = Str(session.GetSessionID());
    ASSERT_GT(id.size(), 7u);
    EXPECT_EQ(id.substr(id.size() - 7), "checkin");

    EXPECT_EQ(session.checkPendingSessionFile(S(path)), -9509);
    ASSERT_EQ(session.AddPendingCommit(S(path), S("a.c"), 0), 0);
    EXPECT_EQ(f.File("A/data/~pending/session~info"), id) << "the id's bytes, no line end";
    EXPECT_EQ(session.AddPendingCommit(S(path), S("a.c"), 0), -9510);
    ASSERT_EQ(session.AddPendingCommit(S(path), S("b.c"), 2), 0);
    EXPECT_EQ(f.File("A/data/~pending/session~info"), id);
    EXPECT_EQ(session.GetPendingCommitCount(), 2u);
    EXPECT_EQ(session.GetIndexOfPendingCommit(S(path), S("b.c")), 2u);
    EXPECT_EQ(session.GetIndexOfPendingCommit(S(path), S("c.c")), 0u);
    CKRString gotPath("untouched"), gotName;
    int segment = -1;
    EXPECT_EQ(session.GetPendingCommitByIndex(3, gotPath, gotName, segment), -9504);
    EXPECT_EQ(Str(gotPath), "untouched");
    ASSERT_EQ(session.GetPendingCommitByIndex(2, gotPath, gotName, segment), 0);
    EXPECT_EQ(Str(gotName), "b.c");
    EXPECT_EQ(segment, 2);
    EXPECT_EQ(session.checkPendingSessionFile(S(path)), 0);

    CSCMArchiveObjMgrCommitSession other(S("other"));
    EXPECT_EQ(other.checkPendingSessionFile(S(path)), -9508);
    EXPECT_EQ(other.removePendingSessionFile(S(path)), -9508);
    EXPECT_TRUE(f.Has("A/data/~pending/session~info"));
}

TEST(ArchiveSession, APendingDirectoryOfAnotherSessionIsFlushed)
{
    ManagerFixture f;
    ASSERT_EQ(::mkdir(f.dir.Path("A/data/~pending").c_str(), 0770), 0);
    WriteAll(f.dir.Path("A/data/~pending/session~info"), "01/01/2020 10:00:00crashed");
    WriteAll(f.dir.Path("A/data/~pending/x.c"), "left over");
    LogCapture log;
    CSCMArchiveObjMgrCommitSession session(S("op"));
    ASSERT_EQ(session.AddPendingCommit(S(f.dir.Path("A/data/")), S("a.c"), 0), 0);
    EXPECT_TRUE(Logged(log, "4:CSCMArchiveObjMgrCommitSession - Stale pending commit files flushed from [" +
                                f.dir.Path("A/data/~pending") + "] - [01/01/2020 10:00:00crashed]"));
    EXPECT_EQ(Listing(f.dir.Path("A/data/~pending")), std::vector<std::string>{"session~info"});
    EXPECT_EQ(f.File("A/data/~pending/session~info"), Str(session.GetSessionID()));
}

TEST(ArchiveSession, SavesWaitInThePendingDirectoriesUntilTheCommit)
{
    ManagerFixture f;
    ThreeFiles(f);
    const auto before = Snapshot(f);
    CSCMArchiveObjMgrCommitSession session(S("checkin"));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i + 1) + ".c";
        ASSERT_EQ(f.Save(kDirectories[i], name, "1.1", "three " + name + "\n", 0, &session), 0);
    }
    // A second save of a file in the same session goes over its pending copies.
    ASSERT_EQ(f.Save("/A/data", "f1.c", "1.2", "four f1.c\n", 0, &session), 0);
    EXPECT_EQ(session.GetPendingCommitCount(), 3u);
    EXPECT_EQ(Snapshot(f, false), before) << "live files changed before the commit";

    ASSERT_EQ(f.manager->commitSession(&session), 0);
    EXPECT_EQ(f.Get("/A/data", "f1.c", "1.2"), "three f1.c\n");
    EXPECT_EQ(f.Get("/A/data", "f1.c", "1.3"), "four f1.c\n");
    EXPECT_EQ(f.Get("/B/data", "f2.c", "1.2"), "three f2.c\n");
    EXPECT_EQ(f.Get("/C/data", "f3.c", "1.2"), "three f3.c\n");
    for (const char* folder : {"A/data", "B/data", "C/data"})
        EXPECT_EQ(Listing(f.dir.Path(folder)).size(), 2u) << folder << ": no pending folder, no backup";

    CSCMArchiveObjMgrCommitSession empty(S("nothing"));
    const auto committed = Snapshot(f);
    EXPECT_EQ(f.manager->commitSession(&empty), 0);
    EXPECT_EQ(f.manager->commitSession(nullptr), 0);
    EXPECT_EQ(Snapshot(f), committed);
}

// Whatever modes the pending copies pass through while a session saves over
// them, its commit leaves each file with the mode of the file it replaces
// (a new file read-only), and a commit that fails leaves the live files'
// modes as they were.
TEST(ArchiveSession, ACommitOfSeveralSavesOfAFileLeavesTheModesOfTheFilesItReplaces)
{
    const auto modeOf = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    };
    for (const bool commitFails : {false, true}) {
        SCOPED_TRACE(commitFails ? "commit fails" : "committed");
        ManagerFixture f;
        ThreeFiles(f);
        ASSERT_EQ(::chmod(f.dir.Path("A/data/f1.c").c_str(), 0440), 0);
        CSCMArchiveObjMgrCommitSession session(S("merge"));
        for (int r = 2; r <= 4; ++r)
            ASSERT_EQ(f.Save("/A/data", "f1.c", "1." + std::to_string(r - 1), "rev " + std::to_string(r) + "\n", 0,
                             &session), 0);
        ASSERT_EQ(f.Save("/A/data", "n.c", "1.0", "new\n", -1, &session), 0);
        ASSERT_EQ(f.Save("/A/data", "n.c", "1.0", "newer\n", 0, &session), 0);
        int committed = 0;
        {
            CKRFileFaultsScope faults;
            if (commitFails)
                CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, f.dir.Path("A/data/n.c"));
            committed = f.manager->commitSession(&session);
        }
        if (commitFails) {
            EXPECT_NE(committed, 0);
            EXPECT_EQ(modeOf(f.dir.Path("A/data/f1.c")), 0440);
            EXPECT_EQ(modeOf(f.dir.Path("A/data/f1.c.info")), 0400);
            EXPECT_EQ(modeOf(f.dir.Path("A/data/n.c")), -1);
            continue;
        }
        ASSERT_EQ(committed, 0);
        EXPECT_EQ(f.Get("/A/data", "f1.c", "1.4"), "rev 4\n");
        EXPECT_EQ(f.Get("/A/data", "n.c", "1.1"), "newer\n");
        const std::pair<const char*, int> modes[] = {
            {"f1.c", 0440}, {"f1.c.info", 0400}, {"n.c", 0400}, {"n.c.info", 0400}};
        for (const auto& [name, mode] : modes)
            EXPECT_EQ(modeOf(f.dir.Path(std::string("A/data/") + name)), mode) << name;
    }
}

// A save over a file's pending copies appends to them where they are (the
// same files, not copies put over them); one that fails at any write of
// its header or record leaves them as they were, and the session still
// commits what was saved before it.
TEST(ArchiveSession, AFailedSaveOverPendingCopiesLeavesThemAsTheyWere)
{
    LogCapture log;
    const std::pair<const char*, unsigned int> writes[] = {
        {"f1.c.info", 1},  // the header
        // Both files by their common prefix: the info file's header, then
        // the data file's record, gathered into one write.
        {"f1.c", 1}, {"f1.c", 2},
    };
    for (const auto& [stored, nth] : writes) {
        SCOPED_TRACE(std::string(stored) + " write " + std::to_string(nth));
        ManagerFixture f;
        ThreeFiles(f);
        CSCMArchiveObjMgrCommitSession session(S("merge"));
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.1", "three f1.c\n", 0, &session), 0);
        const auto staged = Snapshot(f);
        std::map<std::string, ino_t> inodes;
        for (const char* name : {"f1.c", "f1.c.info"}) {
            struct stat status {};
            ASSERT_EQ(::stat(f.dir.Path(std::string("A/data/~pending/") + name).c_str(), &status), 0);
            inodes[name] = status.st_ino;
        }
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kWrite, nth, EIO, f.dir.Path(std::string("A/data/~pending/") + stored));
            EXPECT_NE(f.Save("/A/data", "f1.c", "1.2", "four f1.c\n", 0, &session), 0);
            EXPECT_TRUE(CKRFileFaults::FailureFired());
        }
        EXPECT_EQ(Snapshot(f), staged);
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.2", "five f1.c\n", 0, &session), 0);
        for (const auto& [name, inode] : inodes) {
            struct stat status {};
            ASSERT_EQ(::stat(f.dir.Path("A/data/~pending/" + name).c_str(), &status), 0);
            EXPECT_EQ(status.st_ino, inode) << name << " was replaced, not appended to";
        }
        ASSERT_EQ(f.manager->commitSession(&session), 0);
        EXPECT_EQ(f.Get("/A/data", "f1.c", "1.2"), "three f1.c\n");
        EXPECT_EQ(f.Get("/A/data", "f1.c", "1.3"), "five f1.c\n");
    }
}

// A pending copy that is a symbolic link or has a second name is never
// appended to where it is: what the other name (or the link's target)
// holds stays as it was, and the save still goes into the session.
TEST(ArchiveSession, APendingCopyWithAnotherNameIsNotAppendedToInPlace)
{
    for (const bool symbolic : {false, true}) {
        for (const char* stored : {"f1.c", "f1.c.info"}) {
            SCOPED_TRACE(std::string(stored) + (symbolic ? " symbolic link" : " hard link"));
            ManagerFixture f;
            ThreeFiles(f);
            CSCMArchiveObjMgrCommitSession session(S("merge"));
            ASSERT_EQ(f.Save("/A/data", "f1.c", "1.1", "three f1.c\n", 0, &session), 0);
            const std::string pending = f.dir.Path("A/data/~pending/") + stored;
            const std::string other = f.dir.Path("other");
            std::filesystem::copy_file(pending, other);
            std::filesystem::remove(pending);
            if (symbolic)
                std::filesystem::create_symlink(other, pending);
            else
                std::filesystem::create_hard_link(other, pending);
            const std::string before = ReadAll(other);
            f.Save("/A/data", "f1.c", "1.2", "four f1.c\n", 0, &session);
            EXPECT_EQ(ReadAll(other), before);
        }
    }
}

// Staged copies are synced by the commit, before its journal, not at every
// save: a session's saves of one file after the first make no sync, and
// its commit makes as many whether it staged two revisions or ten.
TEST(ArchiveSession, StagedSavesLeaveTheSyncsToTheCommit)
{
    uint64_t commitSyncs[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        const int revisions = run == 0 ? 2 : 10;
        SCOPED_TRACE(revisions);
        ManagerFixture f;
        ThreeFiles(f);
        CSCMArchiveObjMgrCommitSession session(S("merge"));
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.1", "rev 2\n", 0, &session), 0);
        const uint64_t staged = CKRFileFaults::Count(CKRFileFaults::kSync);
        for (int r = 3; r <= revisions; ++r)
            ASSERT_EQ(f.Save("/A/data", "f1.c", "1." + std::to_string(r - 1), "rev " + std::to_string(r) + "\n", 0,
                             &session),
                      0);
        EXPECT_EQ(CKRFileFaults::Count(CKRFileFaults::kSync), staged) << "a staged save synced";
        ASSERT_EQ(f.manager->commitSession(&session), 0);
        commitSyncs[run] = CKRFileFaults::Count(CKRFileFaults::kSync) - staged;
        EXPECT_GE(commitSyncs[run], 3u) << "the staged files, the journal and its folder";
        for (int r = 2; r <= revisions; ++r)
            EXPECT_EQ(f.Get("/A/data", "f1.c", "1." + std::to_string(r)), "rev " + std::to_string(r) + "\n");
    }
    EXPECT_EQ(commitSyncs[0], commitSyncs[1]);
}

// A save over pending copies takes them from what the session kept of the
// last save's appends while they still show the status those appends left:
// it reads neither copy then. Another writer that rewrites a copy in place
// between two saves, at the same size and with its times set back, is
// seen: the save works from the changed bytes (here it no longer finds the
// revisions it needs, and fails) instead of the kept ones.
TEST(ArchiveSession, SavesOverPendingCopiesKeepTheirBytesUntilAnotherWriterChangesThem)
{
    // Each row: the pending copy changed and the (same-length) change, or
    // none.
    const std::pair<const char*, std::pair<const char*, const char*>> rows[] = {
        {nullptr, {"", ""}},
        {"f1.c.info", {"Current Version:  1.3", "Current Version:  1.9"}},
        {"f1.c", {"Current Version:  1.", "Current Version:  9."}},
    };
    for (const auto& [stored, change] : rows) {
        SCOPED_TRACE(stored != nullptr ? stored : "unchanged");
        ManagerFixture f;
        ThreeFiles(f);
        CSCMArchiveObjMgrCommitSession session(S("merge"));
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.1", "rev 2\n", 0, &session), 0);
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.2", "rev 3\n", 0, &session), 0);
        const std::string pending = f.dir.Path("A/data/~pending/");
        if (stored == nullptr) {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kRead, 1, EIO, pending + "f1.c", true);
            EXPECT_EQ(f.Save("/A/data", "f1.c", "1.3", "rev 4\n", 0, &session), 0);
            EXPECT_FALSE(CKRFileFaults::FailureFired()) << "a kept pending copy was read";
            ASSERT_EQ(f.manager->commitSession(&session), 0);
            for (int r = 2; r <= 4; ++r)
                EXPECT_EQ(f.Get("/A/data", "f1.c", "1." + std::to_string(r)), "rev " + std::to_string(r) + "\n");
            continue;
        }
        const std::string path = pending + stored;
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        std::string bytes = ReadAll(path);
        size_t at = 0;
        for (size_t found = bytes.find(change.first); found != std::string::npos;
             found = bytes.find(change.first, found + 1))
            bytes.replace(at = found, std::strlen(change.second), change.second);
        ASSERT_NE(at, 0u);
        // Rewritten in place, as a program that does not replace files by
        // rename would, with the old size and its times set an hour back.
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        const struct timespec times[2] = {{before.st_atim.tv_sec - 3600, 0}, {before.st_mtim.tv_sec - 3600, 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        EXPECT_NE(f.Save("/A/data", "f1.c", "1.3", "rev 4\n", 0, &session), 0);
    }
}

// A save over pending copies looks at them once, before it reads them, and
// places its record where the data copy then ends: bytes another writer
// appended between two saves are seen, not the end the last save left.
TEST(ArchiveSession, SavesOverPendingCopiesPlaceTheirRecordAtTheEndAnotherWriterLeft)
{
    for (const size_t added : {size_t{0}, size_t{7}}) {
        SCOPED_TRACE(added);
        ManagerFixture f;
        ThreeFiles(f);
        CSCMArchiveObjMgrCommitSession session(S("merge"));
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.1", "rev 2\n", 0, &session), 0);
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.2", "rev 3\n", 0, &session), 0);
        const std::string data = f.dir.Path("A/data/~pending/f1.c");
        if (added > 0) {
            const int fd = ::open(data.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, std::string(added, '\n').data(), added), static_cast<ssize_t>(added));
            ::close(fd);
        }
        const size_t end = ReadAll(data).size();
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.3", "rev 4\n", 0, &session), 0);
        const std::string info = f.File("A/data/~pending/f1.c.info");
        const std::string key = "Version Offset:  ";
        const size_t at = info.rfind(key);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(info.substr(at + key.size(), info.find('\n', at) - at - key.size()), std::to_string(end));
        EXPECT_EQ(ReadAll(data).substr(end, 26), "/*/*/*/*/*/DH 1/*/*/*/*/*/") << "the record starts there";
    }
}

// The blocks of bytes, as a walk from their start finds them.
std::vector<SArchiveBlock> Blocks(const std::string& bytes, bool storedBytes)
{
    CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    CArchiveRecordWalker walker(window, storedBytes);
    std::vector<SArchiveBlock> blocks;
    for (SArchiveBlock block; walker.Next(block);)
        blocks.push_back(block);
    return blocks;
}

std::vector<std::string> Listed(const SArchiveHeldFile& held, const std::string& path, bool storedBytes)
{
    CKRStringList revisions;
    EXPECT_TRUE(held.ListRevisions(S(path), storedBytes, revisions));
    std::vector<std::string> listed;
    for (unsigned int i = 1; i <= revisions.GetCount(); ++i)
        listed.push_back(Str(*revisions.GetStringAt(i)));
    return listed;
}

// The revisions a session's saves list from a kept copy: after appends the
// listing goes on from the last block it found, and gives what a walk of
// the whole file gives. A data record whose size reaches past the end
// (damage) may be framed by bytes appended later, which makes a whole walk
// jump over the blocks after it: that listing starts again from the
// beginning.
TEST(ArchiveSession, RevisionsListedFromAKeptCopyAfterAppendsAreThoseOfTheWholeFile)
{
    struct Row
    {
        const char* file;
        bool storedBytes;
        bool damagedSize;  // the next to last record's size reaches past the end
    };
    const Row rows[] = {{"A/data/f1.c.info", false, false},
                        {"A/data/f1.c", true, false},
                        {"A/data/f1.c", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + (row.damagedSize ? ", damaged size" : ""));
        ManagerFixture f;
        ASSERT_EQ(f.Save("/A/data", "f1.c", "1.0", "one\n", -1), 0);
        for (const char* text : {"two\n", "three\n", "four\n"})
            ASSERT_EQ(f.Save("/A/data", "f1.c", "1.0", text), 0);
        const std::string path = f.dir.Path(row.file);
        std::string bytes = ReadAll(path);
        std::vector<SArchiveBlock> blocks = Blocks(bytes, row.storedBytes);
        ASSERT_GE(blocks.size(), 3u);
        const std::string lastRecord = bytes.substr(blocks.back().start);
        std::string appended = lastRecord;
        if (row.damagedSize) {
            // The size of the next to last record made to end 40 bytes
            // past the file's end (its digits may change the offsets).
            const SArchiveBlock& damaged = blocks[blocks.size() - 2];
            const std::string key = "Delta Size:  " + std::to_string(damaged.deltaSize);
            const size_t at = bytes.find(key, damaged.start);
            ASSERT_NE(at, std::string::npos);
            // The digits move the record's stored bytes and the file's end
            // alike.
            const std::string value = std::to_string(bytes.size() + 40 - damaged.StoredStart());
            bytes.replace(at + 13, std::to_string(damaged.deltaSize).size(), value);
            WriteAll(path, bytes);
            blocks = Blocks(bytes, true);
            ASSERT_FALSE(blocks[blocks.size() - 2].framedByTrailer);
            // A trailer line where the damaged size now ends, then a record.
            const uint64_t trailerAt = blocks[blocks.size() - 2].StoredStart() + std::stoul(value);
            ASSERT_EQ(trailerAt, bytes.size() + 40);
            const size_t trailer = lastRecord.find(cszTrailerStartLine);
            ASSERT_NE(trailer, std::string::npos);
            appended = std::string(40, '\n') + lastRecord.substr(trailer) + lastRecord;
        }

        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        SArchiveHeldFile held;
        ASSERT_TRUE(held.Hold(S(path)));
        const std::vector<std::string> before = Listed(held, path, row.storedBytes);
        ASSERT_EQ(before.size(), blocks.size());
        for (int append = 0; append < 2; ++append) {
            CKRMemFile* kept = held.AppendingAt(S(path), static_cast<int64_t>(ReadAll(path).size()));
            ASSERT_NE(kept, nullptr);
            CKRFile file(S(path));
            ASSERT_TRUE(file.OpenReadWrite());
            file.SeekToEnd(0);
            const unsigned int length = static_cast<unsigned int>(appended.size());
            ASSERT_EQ(file.Write(appended.data(), length), static_cast<int>(length));
            ASSERT_EQ(kept->Write(appended.data(), length), static_cast<int>(length));
            held.Appended(file, true);
            file.Close();
            ASSERT_TRUE(held.Holds(S(path)));
            SArchiveHeldFile whole;
            ASSERT_TRUE(whole.Hold(S(path)));
            const std::vector<std::string> expected = Listed(whole, path, row.storedBytes);
            EXPECT_EQ(Listed(held, path, row.storedBytes), expected);
            EXPECT_GT(expected.size(), before.size() - (row.damagedSize ? 1 : 0));
            if (row.damagedSize)
                appended = lastRecord;
        }
    }
}

TEST(ArchiveSession, AFailingDataCommitOfTheSecondOfThreeUndoesTheWholeSession)
{
    ManagerFixture f;
    ThreeFiles(f);
    ASSERT_EQ(f.Save("/A/data", "gone.c", "1.0", "to delete\n", -1), 0);
    const auto before = Snapshot(f);
    CSCMArchiveObjMgrCommitSession session(S("checkin"));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i + 1) + ".c";
        ASSERT_EQ(f.Save(kDirectories[i], name, "1.1", "three " + name + "\n", 0, &session), 0);
    }
    ASSERT_EQ(f.manager->permanentlyDeleteFile(S("/A/data"), S("gone.c"), &session), 0);
    EXPECT_EQ(session.GetPendingFileDeleteCount(), 2u);

    LogCapture log;
    {
        CKRFileFaultsScope faults;
        // The first rename onto f2.c's files: its data segment, which goes
        // in place before its info file.
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, f.dir.Path("B/data/f2.c"));
        EXPECT_EQ(f.manager->commitSession(&session), -9507);
    }
    EXPECT_TRUE(Logged(log, "1:CSCMArchiveObjMgr::commitSession - error during dataFile commit [f2.c][" +
                                f.dir.Path("B/data/") + "]"));
    EXPECT_EQ(Snapshot(f), before) << "every live file as before the session, no pending folder left";
    EXPECT_EQ(f.Get("/A/data", "gone.c", "1.0"), "to delete\n");
    EXPECT_TRUE(Listing(f.dir.Path("workDir")).empty());
}

TEST(ArchiveSession, AFileNewInTheSessionIsRemovedAgainWhenTheCommitFails)
{
    ManagerFixture f;
    ASSERT_EQ(f.Save("/B/data", "old.c", "1.0", "old\n", -1), 0);
    const auto before = Snapshot(f);
    CSCMArchiveObjMgrCommitSession session(S("add"));
    ASSERT_EQ(f.Save("/A/data", "new.c", "1.0", "new\n", -1, &session), 0);
    ASSERT_EQ(f.Save("/B/data", "old.c", "1.0", "changed\n", 0, &session), 0);
    CKRFileFaultsScope faults;
    CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, f.dir.Path("B/data/old.c"));
    EXPECT_EQ(f.manager->commitSession(&session), -9507);
    EXPECT_EQ(Snapshot(f), before);
}

TEST(ArchiveSession, AbortDropsThePendingFilesAndKeepsTheLiveOnes)
{
    ManagerFixture f;
    ThreeFiles(f);
    const auto before = Snapshot(f);
    CSCMArchiveObjMgrCommitSession session(S("checkin"));
    ASSERT_EQ(f.Save("/A/data", "f1.c", "1.1", "three\n", 0, &session), 0);
    ASSERT_EQ(f.Save("/A/data", "n.c", "1.0", "new\n", -1, &session), 0);
    ASSERT_EQ(f.manager->permanentlyDeleteFile(S("/B/data"), S("f2.c"), &session), 0);
    ASSERT_TRUE(f.Has("A/data/~pending/f1.c.info"));
    EXPECT_EQ(f.manager->abortSession(&session), 0);
    EXPECT_EQ(Snapshot(f), before);
    EXPECT_EQ(f.manager->abortSession(nullptr), 0);
}

TEST(ArchiveSession, QueuedDeletesHappenAtTheCommitAndAMissingFileIsSkipped)
{
    ManagerFixture f;
    ASSERT_EQ(f.Save("/A/data", "gone.c", "1.0", "x\n", -1), 0);
    CSCMArchiveObjMgrCommitSession session(S("destroy"));
    ASSERT_EQ(f.manager->permanentlyDeleteFile(S("/A/data"), S("gone.c"), &session), 0);
    session.AddPendingFileDelete(S(f.dir.Path("A/data/never-there")));
    EXPECT_TRUE(f.Has("A/data/gone.c"));
    ASSERT_EQ(f.manager->commitSession(&session), 0);
    EXPECT_TRUE(Listing(f.dir.Path("A/data")).empty());
    EXPECT_TRUE(Listing(f.dir.Path("workDir")).empty());
}

namespace {

// a.c and b.c in /A/data, each with 1.0 to 1.3; 1.1 to 1.3 are stored as
// deltas against 1.0.
void TwoFilesOfFourRevisions(ManagerFixture& f)
{
    std::string common;
    for (int line = 0; line < 40; ++line)
        common += "a line every revision shares " + std::to_string(line) + "\n";
    for (const std::string name : {"a.c", "b.c"}) {
        ASSERT_EQ(f.Save("/A/data", name, "1.0", common + "one " + name + "\n", -1), 0);
        for (int r = 0; r < 3; ++r)
            ASSERT_EQ(f.Save("/A/data", name, "1." + std::to_string(r), common + std::to_string(r) + " " + name + "\n"), 0);
    }
}

// The revisions of a.c and b.c that rebuild, "?" for one that does not.
std::string Revisions(ManagerFixture& f)
{
    std::string seen;
    for (const std::string name : {"a.c", "b.c"}) {
        seen += name + ":";
        for (int r = 0; r < 4; ++r) {
            int status = 0;
            const std::string content = f.Get("/A/data", name, "1." + std::to_string(r), &status);
            if (status == 0)
                seen += "1." + std::to_string(r) + (content.empty() ? "?" : "") + ",";
        }
        seen += ";";
    }
    return seen;
}

// Removes 1.3 and 1.2 of both files in one session: each file's pending
// copies are rewritten, its live files once at the commit.
void StageRemovals(ManagerFixture& f, CSCMArchiveObjMgrCommitSession& session)
{
    for (const std::string name : {"a.c", "b.c"})
        for (const char* version : {"1.3", "1.2"})
            ASSERT_EQ(f.manager->deleteRevision(S("/A/data"), S(name), S(version), false, &session), 0) << name << version;
}

}  // namespace

TEST(ArchiveSession, RemovalsOfOneFileAreStagedTogetherAndCommittedOnce)
{
    ManagerFixture f;
    TwoFilesOfFourRevisions(f);
    const auto before = Snapshot(f, false);
    CSCMArchiveObjMgrCommitSession session(S("compact"));
    StageRemovals(f, session);
    EXPECT_EQ(session.GetPendingCommitCount(), 2u);
    EXPECT_EQ(Snapshot(f, false), before) << "live files changed before the commit";
    ASSERT_EQ(f.manager->commitSession(&session), 0);
    EXPECT_EQ(Revisions(f), "a.c:1.0,1.1,;b.c:1.0,1.1,;");
    EXPECT_EQ(Listing(f.dir.Path("A/data")), (std::vector<std::string>{"a.c", "a.c.info", "b.c", "b.c.info"}));
}

// The commit ended by a crash at each of its steps: the next access to the
// directory finds either nothing committed (the next session drops the
// pending copies) or a journal, which it rolls forward. Either way both
// files are old or both new, each with its ".info" matching its data file.
TEST(ArchiveSession, ACrashedCommitIsRolledForwardWholeOrNotAtAll)
{
    std::string oldState, newState;
    {
        ManagerFixture f;
        TwoFilesOfFourRevisions(f);
        oldState = Revisions(f);
        CSCMArchiveObjMgrCommitSession session(S("compact"));
        StageRemovals(f, session);
        ASSERT_EQ(f.manager->commitSession(&session), 0);
        newState = Revisions(f);
    }
    // Staged once; the folder is copied back before each step.
    ManagerFixture f;
    TwoFilesOfFourRevisions(f);
    CSCMArchiveObjMgrCommitSession session(S("compact"));
    StageRemovals(f, session);
    crashpoints::SnapshotFolder saved;
    const std::string snapshot = saved.Path("staged");
    ASSERT_TRUE(crashpoints::CopyTree(f.dir.Path("A"), snapshot));
    bool sawOld = false, sawNew = false;
    for (unsigned int step = 1; step < 100; ++step) {
        SCOPED_TRACE(testing::Message() << "crash at step " << step);
        ASSERT_TRUE(crashpoints::RestoreTree(snapshot, f.dir.Path("A")));
        const testsupport::ChildTemporaries temporaries;
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            temporaries.Take();
            CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, f.dir.Path("A"));
            _exit(f.manager->commitSession(&session) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int exitCode = WEXITSTATUS(status);
        ASSERT_TRUE(exitCode == 0 || exitCode == CKRFileFaults::kCrashExitCode) << exitCode;

        // The next access to a file of the directory finishes a commit the
        // crash ended after its journal.
        const std::string state = Revisions(f);
        EXPECT_TRUE(state == oldState || state == newState) << state;
        sawOld = sawOld || state == oldState;
        sawNew = sawNew || state == newState;
        CSCMArchiveObjMgrCommitSession next(S("next"));
        ASSERT_EQ(next.AddPendingCommit(S(f.dir.Path("A/data/")), S("other.c"), 0), 0);
        next.RemoveAllPendingSessionFiles();
        EXPECT_EQ(Revisions(f), state);
        EXPECT_EQ(Listing(f.dir.Path("A/data")), (std::vector<std::string>{"a.c", "a.c.info", "b.c", "b.c.info"}));
        if (exitCode == 0)
            break;
    }
    EXPECT_TRUE(sawOld && sawNew);
}

namespace {

// Stages the removals of TwoFilesOfFourRevisions and ends the commit by a
// crash right after its journal was synced: every staged copy is still in
// ~pending, the live files untouched.
void CommitCutAfterItsJournal(ManagerFixture& f)
{
    CSCMArchiveObjMgrCommitSession session(S("compact"));
    StageRemovals(f, session);
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
        CKRFileFaults::CrashAtNth(CKRFileFaults::Bit(CKRFileFaults::kLink), 1, f.dir.Path("A"));
        _exit(f.manager->commitSession(&session));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == CKRFileFaults::kCrashExitCode);
    ASSERT_TRUE(f.Has("A/data/~pending/session~journal"));
}

}  // namespace

// A journal is renamed into place whole, so one that does not check out
// was damaged past its commit point, perhaps after some of its copies were
// put in place: recovery neither finishes nor drops the commit, every
// time, and the live files, the journal and every staged copy stay.
TEST(ArchiveSession, ADamagedJournalKeepsTheCommitAndItsCopies)
{
    ManagerFixture f;
    TwoFilesOfFourRevisions(f);
    std::map<std::string, std::string> live;
    for (const char* name : {"a.c", "a.c.info", "b.c", "b.c.info"})
        live[name] = f.File(std::string("A/data/") + name);
    const std::string journal = f.dir.Path("A/data/~pending/session~journal");
    CommitCutAfterItsJournal(f);
    if (HasFatalFailure())
        return;
    std::string bytes = f.File("A/data/~pending/session~journal");
    bytes[bytes.size() / 2] ^= 0x20;
    WriteAll(journal, bytes);
    const std::vector<std::string> staged = Listing(f.dir.Path("A/data/~pending"));
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_NE(CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(S(f.dir.Path("A/data/"))), 0);
    EXPECT_EQ(Listing(f.dir.Path("A/data/~pending")), staged);
    EXPECT_EQ(f.File("A/data/~pending/session~journal"), bytes);
    for (const auto& [name, content] : live)
        EXPECT_EQ(f.File("A/data/" + name), content) << name;
}

// A journal past its commit point that cannot be read (a folder or a FIFO
// in its place) may commit the pending copies: recovery removes nothing
// and fails, every time; a "~pending" that is a symbolic link is never
// followed: neither it nor the folder it leads to loses a file.
TEST(ArchiveSession, AJournalThatCannotBeReadOrAPendingLinkIsLeftAlone)
{
    for (const char* fault : {"folder", "fifo", "link"}) {
        SCOPED_TRACE(fault);
        ManagerFixture f;
        TwoFilesOfFourRevisions(f);
        std::map<std::string, std::string> live;
        for (const char* name : {"a.c", "a.c.info", "b.c", "b.c.info"})
            live[name] = f.File(std::string("A/data/") + name);
        CSCMArchiveObjMgrCommitSession session(S("compact"));
        StageRemovals(f, session);
        const std::string pending = f.dir.Path("A/data/~pending");
        const std::string journal = pending + "/session~journal";
        ScratchDir outside;
        if (std::string(fault) == "link") {
            std::filesystem::rename(pending, outside.Path("pending"));
            std::filesystem::create_directory_symlink(outside.Path("pending"), pending);
        } else if (std::string(fault) == "fifo") {
            ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
        } else {
            std::filesystem::create_directory(journal);
        }
        const std::vector<std::string> staged = Listing(pending);
        unsigned int files = 0;
        EXPECT_EQ(CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(S(f.dir.Path("A/data/")), files),
                  std::string(fault) == "link" ? CSCMArchiveObjMgrCommitSession::EPendingSession::eNotFollowed
                                               : CSCMArchiveObjMgrCommitSession::EPendingSession::eJournalUnreadable);
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_NE(CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(S(f.dir.Path("A/data/"))), 0);
        EXPECT_EQ(Listing(pending), staged);
        // The live files stay as they were (while the journal cannot be
        // read, the archive refuses every access to the directory).
        for (const auto& [name, bytes] : live)
            EXPECT_EQ(f.File("A/data/" + name), bytes) << name;
    }
}

// Several revisions removed at once leave the files exactly as removing
// them one after another does: a revision another one is stored against
// stays unless that one goes first, and a missing one is passed over.
TEST(ArchiveSession, RemovingRevisionsAtOnceMatchesOneAfterAnother)
{
    const std::vector<std::vector<std::string>> cases = {
        {"1.3", "1.2"},
        {"1.3", "1.0", "1.1"},
        {"1.3", "1.2", "1.1", "1.0"},
        {"9.9", "1.2", "1.2"},
    };
    for (const std::vector<std::string>& versions : cases) {
        SCOPED_TRACE(::testing::PrintToString(versions));
        ManagerFixture one;
        TwoFilesOfFourRevisions(one);
        std::vector<std::string> expected;
        for (const std::string& version : versions)
            if (one.manager->deleteRevision(S("/A/data"), S("a.c"), S(version), false, nullptr) == 0)
                expected.push_back(version);

        ManagerFixture all;
        TwoFilesOfFourRevisions(all);
        CKRStringList tried, removed, elsewhere;
        for (const std::string& version : versions)
            tried.AddStringToList(S(version));
        ASSERT_EQ(all.manager->deleteRevisions(S("/A/data"), S("a.c"), tried, nullptr, removed, elsewhere), 0);
        std::vector<std::string> got;
        for (unsigned int i = 1; i <= removed.GetCount(); ++i)
            got.emplace_back(removed.GetStringAt(i)->GetSafeStringPtr());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(elsewhere.GetCount(), 0u);
        EXPECT_EQ(all.File("A/data/a.c"), one.File("A/data/a.c"));
        EXPECT_EQ(all.File("A/data/a.c.info"), one.File("A/data/a.c.info"));
        EXPECT_EQ(Revisions(all), Revisions(one));
    }
}

// ---- the check of staged copies before a roll forward ----------------------------------

namespace {

// The journal at path rewritten in the layout without the copies' sums,
// as a crash before an upgrade left it.
void RewriteJournalInOldLayout(const std::string& path, const std::vector<std::string>& names)
{
    WriteAll(path, testsupport::OldLayoutJournal("crashed", names));
}

// Every entry under A/data, pending folder included, with its bytes.
std::map<std::string, std::string> EverythingOfA(const ManagerFixture& f)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : Listing(f.dir.Path("A/data")))
        if (name != "~pending")
            files[name] = f.File("A/data/" + name);
    for (const std::string& name : Listing(f.dir.Path("A/data/~pending"))) {
        const std::string path = f.dir.Path("A/data/~pending/" + name);
        files["~pending/" + name] = std::filesystem::is_symlink(path) ? "<link>" : f.File("A/data/~pending/" + name);
    }
    return files;
}

struct SOutsideFile
{
    std::string path;
    std::string bytes;
    mode_t mode;
    uid_t owner;
};

SOutsideFile Look(const std::string& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return {path, ReadAll(path), status.st_mode, status.st_uid};
}

bool Same(const SOutsideFile& a, const SOutsideFile& b)
{
    return a.bytes == b.bytes && a.mode == b.mode && a.owner == b.owner;
}

}  // namespace

// A commit past its commit point whose staged copy was damaged or replaced
// afterwards: one byte of a data file, a cut ".info", a data file that is
// a symbolic link or a hard link to a file outside. The finisher puts
// nothing in place (every revision still rebuilds, the live files, the
// journal and the copies stay), names the copy, and changes no file
// outside; the inspection names the same copy.
TEST(ArchiveSession, AStagedCopyThatDoesNotCheckOutKeepsTheWholeCommitFromBeingFinished)
{
    enum class Damage { Byte, CutInfo, SymbolicLink, HardLink, Swapped };
    for (const Damage damage : {Damage::Byte, Damage::CutInfo, Damage::SymbolicLink, Damage::HardLink, Damage::Swapped}) {
        SCOPED_TRACE(static_cast<int>(damage));
        ManagerFixture f;
        TwoFilesOfFourRevisions(f);
        const std::string oldState = Revisions(f);
        CommitCutAfterItsJournal(f);
        const std::string staged = f.dir.Path("A/data/~pending/a.c");
        const std::string stagedInfo = f.dir.Path("A/data/~pending/a.c.info");
        ScratchDir outside;
        const std::string outsideFile = outside.Path("secret");
        WriteAll(outsideFile, "outside bytes\n");
        ::chmod(outsideFile.c_str(), 0600);
        std::string copy = "a.c";
        switch (damage) {
        case Damage::Byte: {
            std::string bytes = f.File("A/data/~pending/a.c");
            bytes[bytes.size() / 2] ^= 0x01;
            WriteAll(staged, bytes);
            break;
        }
        case Damage::CutInfo: {
            const std::string bytes = f.File("A/data/~pending/a.c.info");
            WriteAll(stagedInfo, bytes.substr(0, bytes.size() - 40));
            copy = "a.c.info";
            break;
        }
        case Damage::SymbolicLink:
            std::filesystem::remove(staged);
            std::filesystem::create_symlink(outsideFile, staged);
            break;
        case Damage::HardLink:
            std::filesystem::remove(staged);
            ASSERT_EQ(::link(outsideFile.c_str(), staged.c_str()), 0);
            break;
        case Damage::Swapped: {
            // Two whole copies of the same write, each in the other's place.
            const std::string other = f.dir.Path("A/data/~pending/b.c");
            const std::string a = f.File("A/data/~pending/a.c");
            WriteAll(staged, f.File("A/data/~pending/b.c"));
            WriteAll(other, a);
            break;
        }
        }
        const SOutsideFile outsideBefore = Look(outsideFile);
        const auto before = EverythingOfA(f);

        unsigned int files = 0;
        std::string blocked, why;
        EXPECT_EQ(CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(S(f.dir.Path("A/data/")), files, nullptr,
                                                                           &blocked, &why),
                  CSCMArchiveObjMgrCommitSession::EPendingSession::eCommitBlocked);
        EXPECT_EQ(blocked, copy) << why;
        LogCapture log;
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_NE(CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(S(f.dir.Path("A/data/"))), 0);
        EXPECT_EQ(EverythingOfA(f), before);
        EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [&](const std::string& line) {
            return line.find("~pending/" + copy + " ") != std::string::npos &&
                   line.find("nothing of it is put in place") != std::string::npos;
        }));
        EXPECT_TRUE(Same(Look(outsideFile), outsideBefore));
        // The archive refuses the directory while the commit stands; once
        // the damaged commit is taken away by hand, every revision is there.
        std::filesystem::remove_all(f.dir.Path("A/data/~pending"));
        EXPECT_EQ(Revisions(f), oldState);
        EXPECT_TRUE(Same(Look(outsideFile), outsideBefore));
    }
}

namespace {

// c.c beside a.c and b.c in /A/data, with 1.0 and 1.1: a file no commit of
// the tests below names.
void AnotherFile(ManagerFixture& f)
{
    ASSERT_EQ(f.Save("/A/data", "c.c", "1.0", "one c.c\n", -1), 0);
    ASSERT_EQ(f.Save("/A/data", "c.c", "1.0", "two c.c\n"), 0);
}

}  // namespace

// A journal in the layout without sums, as a crash before an upgrade left
// it, proves none of its copies: whether they read whole, hold a zeroed
// run, or were exchanged with each other, the commit is never finished,
// neither by a recovery nor by the first access to a file it names, and
// says why. Its journal and copies and the live files stay; c.c, which it
// does not name, is read and saved as it stands.
TEST(ArchiveSession, AJournalWithoutSumsIsNeverFinished)
{
    for (const std::string damage : {"none", "zeroed run", "exchanged"}) {
        SCOPED_TRACE(damage);
        ManagerFixture f;
        TwoFilesOfFourRevisions(f);
        AnotherFile(f);
        const std::string oldState = Revisions(f);
        CommitCutAfterItsJournal(f);
        if (HasFatalFailure())
            return;
        std::vector<std::string> names;
        for (const std::string& name : Listing(f.dir.Path("A/data/~pending")))
            if (name != "session~info" && name != "session~journal")
                names.push_back(name);
        RewriteJournalInOldLayout(f.dir.Path("A/data/~pending/session~journal"), names);
        const std::string a = f.File("A/data/~pending/a.c");
        if (damage == "zeroed run") {
            std::string bytes = a;
            std::fill(bytes.begin() + static_cast<long>(bytes.size() / 2),
                      bytes.begin() + static_cast<long>(bytes.size() / 2 + 2), '\0');
            WriteAll(f.dir.Path("A/data/~pending/a.c"), bytes);
        } else if (damage == "exchanged") {
            WriteAll(f.dir.Path("A/data/~pending/a.c"), f.File("A/data/~pending/b.c"));
            WriteAll(f.dir.Path("A/data/~pending/b.c"), a);
        }
        // What the commit holds: everything of the directory but c.c.
        const auto held = [&f] {
            auto files = EverythingOfA(f);
            files.erase("c.c");
            files.erase("c.c.info");
            return files;
        };
        const auto before = held();
        unsigned int files = 0;
        EXPECT_EQ(CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(S(f.dir.Path("A/data/")), files),
                  CSCMArchiveObjMgrCommitSession::EPendingSession::eCommitUnproven);
        LogCapture log;
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_NE(CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(S(f.dir.Path("A/data/"))), 0);
        EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& line) {
            return line.find("records no sums of its staged copies") != std::string::npos;
        }));
        int status = 0;
        f.Get("/A/data", "a.c", "1.0", &status);
        EXPECT_NE(status, 0);
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.1", &status), "two c.c\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(f.Save("/A/data", "c.c", "1.1", "three c.c\n"), 0);
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.2", &status), "three c.c\n");
        EXPECT_TRUE(held() == before) << "a file the commit holds changed";
        std::filesystem::remove_all(f.dir.Path("A/data/~pending"));
        EXPECT_EQ(Revisions(f), oldState);
    }
}

// A staged copy that is gone counts as put in place only when its live
// file holds the length and CRC the journal recorded for it. The data
// file's copy removed by hand: the commit cannot be finished, nothing is
// renamed (the ".info" is not put in place alone), and every revision
// still reads. Both copies of a.c put in place before a crash, b.c's
// still staged: the commit is finished. Every copy in place, the journal
// left: the inspection finds only that, and recovery removes it.
TEST(ArchiveSession, AStagedCopyThatIsGoneCountsAsPlacedOnlyWhenItsFileHoldsIt)
{
    std::string newState;
    {
        ManagerFixture g;
        TwoFilesOfFourRevisions(g);
        CSCMArchiveObjMgrCommitSession session(S("compact"));
        StageRemovals(g, session);
        ASSERT_EQ(g.manager->commitSession(&session), 0);
        newState = Revisions(g);
    }
    using EPendingSession = CSCMArchiveObjMgrCommitSession::EPendingSession;
    for (const std::string state : {"removed", "one placed", "all placed"}) {
        SCOPED_TRACE(state);
        ManagerFixture f;
        TwoFilesOfFourRevisions(f);
        const std::string oldState = Revisions(f);
        CommitCutAfterItsJournal(f);
        if (HasFatalFailure())
            return;
        const std::string pending = f.dir.Path("A/data/~pending/");
        if (state == "removed") {
            std::filesystem::remove(pending + "a.c");
        } else {
            for (const std::string name : {"a.c", "a.c.info", "b.c", "b.c.info"}) {
                if (state == "one placed" && name[0] == 'b')
                    continue;
                std::filesystem::rename(pending + name, f.dir.Path("A/data/" + name));
            }
        }
        const auto before = EverythingOfA(f);
        unsigned int files = 0;
        std::string blocked, why;
        const EPendingSession found = CSCMArchiveObjMgrCommitSession::InspectPendingSessionDir(
            S(f.dir.Path("A/data/")), files, nullptr, &blocked, &why);
        const int recovered = CSCMArchiveObjMgrCommitSession::RecoverPendingSessionDir(S(f.dir.Path("A/data/")));
        if (state == "removed") {
            EXPECT_EQ(found, EPendingSession::eCommitBlocked);
            EXPECT_EQ(blocked, "a.c");
            EXPECT_NE(why.find("is gone"), std::string::npos) << why;
            EXPECT_NE(recovered, 0);
            EXPECT_EQ(EverythingOfA(f), before);
            std::filesystem::remove_all(f.dir.Path("A/data/~pending"));
            EXPECT_EQ(Revisions(f), oldState);
        } else {
            EXPECT_EQ(found, state == "all placed" ? EPendingSession::eCommitPlaced : EPendingSession::eCommitted);
            EXPECT_EQ(recovered, 0);
            EXPECT_FALSE(f.Has("A/data/~pending"));
            EXPECT_EQ(Revisions(f), newState);
        }
    }
}

// A commit kept because a staged copy does not check out blocks the
// archived files it names and nothing else: a.c and b.c are refused, c.c
// of the same directory reads, and its reason is logged once however many
// accesses meet it.
TEST(ArchiveSession, AKeptCommitBlocksOnlyTheFilesItNames)
{
    ManagerFixture f;
    TwoFilesOfFourRevisions(f);
    AnotherFile(f);
    CommitCutAfterItsJournal(f);
    if (HasFatalFailure())
        return;
    std::string bytes = f.File("A/data/~pending/b.c");
    bytes[bytes.size() / 2] ^= 0x01;
    WriteAll(f.dir.Path("A/data/~pending/b.c"), bytes);
    const auto before = EverythingOfA(f);
    LogCapture log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int status = 0;
        for (const std::string name : {"a.c", "b.c"}) {
            f.Get("/A/data", name, "1.0", &status);
            EXPECT_EQ(status, kArchiveSessionFailed) << name;
        }
        EXPECT_EQ(f.Get("/A/data", "c.c", "1.1", &status), "two c.c\n");
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& line) {
                                return line.find("~pending/b.c does not hold the bytes that were staged") !=
                                       std::string::npos;
                            }),
              1)
        << testing::PrintToString(log.lines);
    EXPECT_EQ(EverythingOfA(f), before);
}

// A staged copy that became a hard link to a file outside before the
// commit renames nothing and leaves that file's mode, owner and bytes.
TEST(ArchiveSession, ACommitRefusesAStagedCopyWithASecondName)
{
    ManagerFixture f;
    TwoFilesOfFourRevisions(f);
    const std::string oldState = Revisions(f);
    CSCMArchiveObjMgrCommitSession session(S("compact"));
    StageRemovals(f, session);
    ScratchDir outside;
    const std::string outsideFile = outside.Path("secret");
    WriteAll(outsideFile, "outside bytes\n");
    ::chmod(outsideFile.c_str(), 0600);
    const std::string staged = f.dir.Path("A/data/~pending/a.c");
    std::filesystem::remove(staged);
    ASSERT_EQ(::link(outsideFile.c_str(), staged.c_str()), 0);
    const SOutsideFile before = Look(outsideFile);
    EXPECT_NE(f.manager->commitSession(&session), 0);
    EXPECT_TRUE(Same(Look(outsideFile), before));
    EXPECT_EQ(Revisions(f), oldState);
}

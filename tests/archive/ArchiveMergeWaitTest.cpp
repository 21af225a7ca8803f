// Writes into the archive directories of a merge whose journal stands in
// the mainline (the conflict repair was cut after it wrote the journal):
// saves, header updates, removals, session commits, share writes and the
// archive repairs into either directory write nothing and say why, and a
// commit a crash cut short there is neither finished nor dropped; a
// journal that cannot be used holds every archive directory of the
// mainline; the other directories, and every directory once the journal
// is gone, are written as before.
#include "ArchiveManagerFixture.h"

#include "ArchiveMergeJournal.h"
#include "KRFileFaults.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "VKThumbnail.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace archive_test;

namespace {

// Every entry of the archive directories with its bytes ("<folder>" for a
// folder; the files of a "~pending" folder too).
std::map<std::string, std::string> Snapshot(const ManagerFixture& f)
{
    std::map<std::string, std::string> files;
    for (const char* folder : {"A/data", "B/data", "C/data"}) {
        for (const std::string& name : Listing(f.dir.Path(folder))) {
            const std::string path = std::string(folder) + "/" + name;
            struct stat status {};
            const bool isFolder = ::lstat(f.dir.Path(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            files[path] = isFolder ? "<folder>" : f.File(path);
            if (name == "~pending") {
                for (const std::string& staged : Listing(f.dir.Path(path)))
                    files[path + "/" + staged] = f.File(path + "/" + staged);
            }
        }
    }
    return files;
}

// A mainline whose base file is Main_base.rpo, with f.c (1.0 and 1.1) in
// each of A, B and C, and the journal of a merge of B into A.
struct MergeWaits : ManagerFixture
{
    MergeWaits()
    {
        WriteAll(dir.Path("Main_base.rpo"), "base");
        for (const char* folder : {"/A/data", "/B/data", "/C/data"}) {
            EXPECT_EQ(Save(folder, "f.c", "1.0", "one\n", -1), 0);
            EXPECT_EQ(Save(folder, "f.c", "1.0", "two\n"), 0);
        }
        journal.entryPath = S("Main/src");
        journal.targetBaseName = S("A");
        journal.strayBaseName = S("B");
        journal.changes.push_back({2, S("f.c"), 1, S("1.1"), S("1.2")});
        EXPECT_TRUE(journal.Write(JournalPath()));
    }
    CKRString JournalPath() const { return SArchiveMergeJournal::PathFor(S(dir.Path("Main_base.rpo"))); }

    SArchiveMergeJournal journal;
};

// The write operations of the manager on f.c of directory, each returning
// its status.
std::vector<std::pair<std::string, std::function<int()>>> Writes(ManagerFixture& f, const std::string& directory)
{
    return {
        {"save", [&f, directory] { return f.Save(directory, "f.c", "1.1", "three\n"); }},
        {"update", [&f, directory] {
             f.manager->addComment(S("a note"));
             return f.manager->updateRevision(S(directory), S("f.c"), S("1.1"), S("bob"), 0);
         }},
        {"removal", [&f, directory] {
             return f.manager->deleteRevision(S(directory), S("f.c"), S("1.1"), false, nullptr);
         }},
        {"destruction", [&f, directory] {
             return f.manager->permanentlyDeleteFile(S(directory), S("f.c"), nullptr);
         }},
    };
}

bool LoggedReason(const LogCapture& log, const std::string& part)
{
    for (const std::string& line : log.lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(ArchiveMergeWait, WritesIntoEitherDirectoryOfAWaitingMergeWriteNothing)
{
    MergeWaits f;
    for (const char* directory : {"/A/data", "/B/data"}) {
        for (const auto& [what, write] : Writes(f, directory)) {
            const auto before = Snapshot(f);
            LogCapture log;
            EXPECT_NE(write(), 0) << what << " into " << directory;
            EXPECT_EQ(Snapshot(f), before) << what << " into " << directory << " changed the archive";
            EXPECT_TRUE(LoggedReason(log, "merge of archive directory B into A recorded in")) << what;
        }
    }
    // Another directory of the mainline is written as before.
    EXPECT_EQ(f.Save("/C/data", "f.c", "1.1", "three\n"), 0);
    EXPECT_EQ(f.Get("/C/data", "f.c", "1.2"), "three\n");
    // Once the merge is finished (its journal gone), so are the two.
    ASSERT_TRUE(SArchiveMergeJournal::Remove(f.JournalPath()));
    EXPECT_EQ(f.Save("/B/data", "f.c", "1.1", "three\n"), 0);
    EXPECT_EQ(f.Get("/B/data", "f.c", "1.2"), "three\n");
}

// A session that staged into the stray directory before the journal was
// written commits nothing of it: its other directories stay as they were
// too, and its pending copies go.
TEST(ArchiveMergeWait, ASessionThatWouldWriteIntoAWaitingMergeCommitsNothing)
{
    MergeWaits f;
    ASSERT_TRUE(SArchiveMergeJournal::Remove(f.JournalPath()));
    const auto before = Snapshot(f);
    CSCMArchiveObjMgrCommitSession session(S("checkin"));
    ASSERT_EQ(f.Save("/C/data", "f.c", "1.1", "three\n", 0, &session), 0);
    ASSERT_EQ(f.Save("/B/data", "f.c", "1.1", "three\n", 0, &session), 0);
    ASSERT_TRUE(f.journal.Write(f.JournalPath()));
    LogCapture log;
    EXPECT_NE(f.manager->commitSession(&session), 0);
    EXPECT_EQ(Snapshot(f), before);
    EXPECT_TRUE(LoggedReason(log, "CSCMArchiveObjMgr::commitSession - nothing written to"));

    // A queued destruction in the target directory waits too.
    CSCMArchiveObjMgrCommitSession destroy(S("destroy"));
    ASSERT_EQ(f.manager->permanentlyDeleteFile(S("/A/data"), S("f.c"), &destroy), 0);
    EXPECT_NE(f.manager->commitSession(&destroy), 0);
    EXPECT_EQ(Snapshot(f), before);
}

// A journal that cannot be used may name any directory: no archive
// directory of the mainline is written until a repair deals with it. One
// of the layout without a sum (version 1) cannot be proven whole, so it is
// not used either.
TEST(ArchiveMergeWait, AJournalThatCannotBeUsedHoldsEveryDirectory)
{
    for (const char* damage : {"a changed byte", "a name that is no directory", "the layout without a sum"}) {
        MergeWaits f;
        if (std::string(damage) == "a changed byte") {
            std::string bytes = ReadAll(f.JournalPath().GetSafeStringPtr());
            bytes[bytes.size() / 2] ^= 0x01;
            WriteAll(f.JournalPath().GetSafeStringPtr(), bytes);
        } else if (std::string(damage) == "the layout without a sum") {
            const std::string bytes = ReadAll(f.JournalPath().GetSafeStringPtr());
            WriteAll(f.JournalPath().GetSafeStringPtr(), "\x01" + bytes.substr(1, bytes.size() - 5));
        } else {
            f.journal.strayBaseName = S("../B");
            ASSERT_TRUE(f.journal.Write(f.JournalPath()));
        }
        const auto before = Snapshot(f);
        LogCapture log;
        EXPECT_NE(f.Save("/C/data", "f.c", "1.1", "three\n"), 0) << damage;
        EXPECT_EQ(Snapshot(f), before) << damage;
        EXPECT_TRUE(LoggedReason(log, "cannot be used")) << damage;
    }
}

// The journal's stored bytes, built here field by field: version 2, 'j',
// the request-buffer details (a string as its u32 length and bytes, a
// number as a little-endian u32), then the zlib CRC-32 of all of them. Read
// back whole; the same details without the sum under version 1 are told
// apart and not read.
TEST(ArchiveMergeWait, TheJournalIsStoredByteForByte)
{
    MergeWaits f;
    f.journal.movedBranches = {2, 5};
    ASSERT_TRUE(f.journal.Write(f.JournalPath()));
    std::string expected("\x02j");
    const auto number = [&expected](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            expected += static_cast<char>((value >> shift) & 0xFF);
    };
    const auto text = [&](const std::string& value) {
        number(static_cast<uint32_t>(value.size()));
        expected += value;
    };
    text("Main/src");
    text("A");
    text("B");
    number(2);
    number(2);
    number(5);
    number(1);
    number(2);
    text("f.c");
    number(1);
    text("1.1");
    text("1.2");
    const std::string withoutSum = expected;
    number(static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(expected.data()), static_cast<uInt>(expected.size()))));
    EXPECT_EQ(ReadAll(f.JournalPath().GetSafeStringPtr()), expected);

    SArchiveMergeJournal read;
    ASSERT_EQ(read.Read(f.JournalPath()), SArchiveMergeJournal::kRead);
    EXPECT_EQ(std::string(read.entryPath.GetSafeStringPtr()), "Main/src");
    EXPECT_EQ(read.movedBranches, (std::vector<uint32_t>{2, 5}));
    ASSERT_EQ(read.changes.size(), 1u);
    EXPECT_EQ(std::string(read.changes[0].newVersion.GetSafeStringPtr()), "1.2");

    WriteAll(f.JournalPath().GetSafeStringPtr(), "\x01" + withoutSum.substr(1));
    EXPECT_EQ(SArchiveMergeJournal().Read(f.JournalPath()), SArchiveMergeJournal::kUnproven);
}

namespace {

// MergeWaits with shares made before the journal was written: g.c of C
// shared into B, h.c of A shared into C (A's list also names /Z/data,
// which is no share); k.c only in C, m.c only in A; and what the archive
// repairs would mend in B: a work copy of f.c and zeros after its records.
struct SharesWhileMergeWaits : MergeWaits
{
    SharesWhileMergeWaits()
    {
        EXPECT_TRUE(SArchiveMergeJournal::Remove(JournalPath()));
        EXPECT_EQ(Save("/C/data", "g.c", "1.0", "gee\n", -1), 0);
        EXPECT_EQ(Save("/C/data", "k.c", "1.0", "kay\n", -1), 0);
        EXPECT_EQ(Save("/A/data", "h.c", "1.0", "aitch\n", -1), 0);
        EXPECT_EQ(Save("/A/data", "m.c", "1.0", "em\n", -1), 0);
        EXPECT_EQ(manager->createArchiveLinkFiles(S("/C/data"), S("/B/data"), S("g.c")), 0);
        EXPECT_EQ(manager->createArchiveLinkFiles(S("/A/data"), S("/C/data"), S("h.c")), 0);
        EXPECT_EQ(manager->updateArchiveLinkedFile(LinkedOfHC(), S("/Z/data"), CSCMArchiveObjMgr::kLinkedFileAdd), 0);
        WriteAll(dir.Path("B/data/f.c.work"), "a work copy a cut rewrite left");
        const std::string data = dir.Path("B/data/f.c");
        ::chmod(data.c_str(), 0600);
        WriteAll(data, ReadAll(data) + std::string(64, '\0'));
        EXPECT_TRUE(journal.Write(JournalPath()));
    }
    CKRString LinkedOfHC() const { return S(dir.Path("A/data/h.c.linked")); }
};

// The share writes and the archive repairs, each with its status (non-zero:
// not done). Each would write into B or A, the merge's two directories.
std::vector<std::pair<std::string, std::function<int()>>> ShareWrites(SharesWhileMergeWaits& f)
{
    CSCMArchiveObjMgr& m = *f.manager;
    return {
        {"a share made in B", [&m] { return m.createArchiveLinkFiles(S("/C/data"), S("/B/data"), S("k.c")); }},
        {"a share of A's file made in C", [&m] { return m.createArchiveLinkFiles(S("/A/data"), S("/C/data"), S("m.c")); }},
        {"the share in B removed", [&m] { return m.removeArchiveLinkFiles(S("/B/data"), S("g.c"), nullptr); }},
        {"the share of A's file removed", [&m] { return m.removeArchiveLinkFiles(S("/C/data"), S("h.c"), nullptr); }},
        {"the share in B broken", [&m] { return m.breakArchiveLink(S("/B/data"), S("g.c"), false); }},
        {"the share of A's file broken", [&m] { return m.breakArchiveLink(S("/C/data"), S("h.c"), true); }},
        {"A's file handed to its share", [&m] { return m.breakArchiveLinked(S("/A/data"), S("h.c")); }},
        {"A's share list changed",
         [&m, &f] { return m.updateArchiveLinkedFile(f.LinkedOfHC(), S("/C2/data"), CSCMArchiveObjMgr::kLinkedFileAdd); }},
        {"a file copied into A", [&m] { return m.duplicateArchiveFiles(S("/C/data"), S("/A/data"), S("k.c")); }},
        {"A's share list repaired",
         [&m] {
             CKRStringList valid, missing, invalid;
             m.analyzeArchiveLinkedFiles(S("/A/data"), S("h.c"), CSCMArchiveObjMgr::eRepairArchive, valid, missing,
                                         invalid);
             return -1;  // judged by what it wrote
         }},
        {"B's work copy removed",
         [&m] {
             CKRStringList found;
             return m.removeAbandonedWorkFiles(S("/B/data"), false, found) > 0 ? 0 : -1;
         }},
        {"the zeros after B's records cut",
         [&m] {
             uint64_t bytes = 0;
             return m.checkBytesAfterLastRecords(S("/B/data"), S("f.c"), true, bytes);
         }},
    };
}

}  // namespace

TEST(ArchiveMergeWait, ShareWritesAndRepairsIntoEitherDirectoryOfAWaitingMergeWriteNothing)
{
    SharesWhileMergeWaits f;
    for (const auto& [what, write] : ShareWrites(f)) {
        const auto before = Snapshot(f);
        LogCapture log;
        EXPECT_NE(write(), 0) << what;
        EXPECT_EQ(Snapshot(f), before) << what << " changed the archive";
        EXPECT_FALSE(f.Has("Z")) << what;
        EXPECT_TRUE(LoggedReason(log, "merge of archive directory B into A recorded in")) << what;
    }
    // A thumbnail of a file in B is still made, but its cache is not kept.
    const auto before = Snapshot(f);
    CVKThumbnail thumbnail;
    f.manager->getFileThumbnail(S("/B/data"), S("f.c"), S("1.0"), thumbnail, 64, 64, 70, true);
    EXPECT_EQ(Snapshot(f), before);

    // Once the merge is finished, they are written again.
    ASSERT_TRUE(SArchiveMergeJournal::Remove(f.JournalPath()));
    EXPECT_EQ(f.manager->breakArchiveLink(S("/B/data"), S("g.c"), false), 0);
    EXPECT_EQ(f.Get("/B/data", "g.c", "1.0"), "gee\n");
    EXPECT_EQ(f.manager->createArchiveLinkFiles(S("/A/data"), S("/C/data"), S("m.c")), 0);
    EXPECT_TRUE(f.Has("C/data/m.c.link"));
}

// A commit that a crash cut short after its journal, in the stray or the
// target directory, staged before the merge's journal was written: while
// the journal stands, a read or a save of a file there neither finishes
// nor drops it (nothing of it is read half placed); once the merge is
// finished, the next touch finishes it.
TEST(ArchiveMergeWait, ACommitCutShortInADirectoryOfAWaitingMergeIsLeftWhole)
{
    for (const char* directory : {"B", "A"}) {
        SCOPED_TRACE(directory);
        MergeWaits f;
        ASSERT_TRUE(SArchiveMergeJournal::Remove(f.JournalPath()));
        const std::string archive = std::string("/") + directory + "/data";
        CSCMArchiveObjMgrCommitSession session(S("checkin"));
        ASSERT_EQ(f.Save(archive, "f.c", "1.1", "three\n", 0, &session), 0);
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            CKRFileFaults::CrashAtNth(CKRFileFaults::Bit(CKRFileFaults::kLink), 1, f.dir.Path(directory));
            _exit(f.manager->commitSession(&session));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == CKRFileFaults::kCrashExitCode);
        ASSERT_TRUE(f.Has(std::string(directory) + "/data/~pending/session~journal"));
        ASSERT_TRUE(f.journal.Write(f.JournalPath()));

        const auto before = Snapshot(f);
        LogCapture log;
        int read = 0;
        f.Get(archive, "f.c", "1.1", &read);
        EXPECT_NE(read, 0);
        EXPECT_NE(f.Save(archive, "f.c", "1.1", "four\n"), 0);
        EXPECT_EQ(Snapshot(f), before);
        EXPECT_TRUE(LoggedReason(log, "merge of archive directory B into A recorded in"));

        ASSERT_TRUE(SArchiveMergeJournal::Remove(f.JournalPath()));
        EXPECT_EQ(f.Get(archive, "f.c", "1.2"), "three\n");
        EXPECT_FALSE(f.Has(std::string(directory) + "/data/~pending"));
    }
}

// Writes into the archive directories of a merge whose journal stands in
// the mainline (the conflict repair was cut after it wrote the journal):
// saves, header updates, removals and session commits into either
// directory write nothing and say why; a journal that cannot be used
// holds every archive directory of the mainline; the other directories,
// and every directory once the journal is gone, are written as before.
#include "ArchiveManagerFixture.h"

#include "ArchiveMergeJournal.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace archive_test;

namespace {

// Every entry of the archive directories with its bytes ("<folder>" for a
// folder).
std::map<std::string, std::string> Snapshot(const ManagerFixture& f)
{
    std::map<std::string, std::string> files;
    for (const char* folder : {"A/data", "B/data", "C/data"}) {
        for (const std::string& name : Listing(f.dir.Path(folder))) {
            const std::string path = std::string(folder) + "/" + name;
            files[path] = name == "~pending" ? "<folder>" : f.File(path);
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
// directory of the mainline is written until a repair deals with it.
TEST(ArchiveMergeWait, AJournalThatCannotBeUsedHoldsEveryDirectory)
{
    for (const char* damage : {"a changed byte", "a name that is no directory"}) {
        MergeWaits f;
        if (std::string(damage) == "a changed byte") {
            std::string bytes = ReadAll(f.JournalPath().GetSafeStringPtr());
            bytes[bytes.size() / 2] ^= 0x01;
            WriteAll(f.JournalPath().GetSafeStringPtr(), bytes);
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

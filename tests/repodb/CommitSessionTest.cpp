// The cache commit session: queues without duplicates, the commit in its
// order, a failed object write undone so that the cache agrees with the
// disk, destroyed repositories removed everywhere, and the abort.
#include "CacheTestSupport.h"

#include "KRFileFaults.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>
#include <memory>
#include <vector>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

struct Sample : OpenSample
{
    // Returns the cache's own object rather than a copy, so a comment set through the reference is
    // what the session writes and what an undo has to restore.
    CRepositoryObj& Repo(const char* path, uint32_t branch = 0)
    {
        CRepositoryObj* repository = cache.FindRepositoryObj(path, branch);
        EXPECT_NE(repository, nullptr) << path;
        return *repository;
    }
    // The comment stored in a repository's object file.
    std::string StoredComment(const char* file)
    {
        // Reads into a fresh object and so bypasses the cache. The result is the state on disk,
        // even when the object in memory has been changed.
        CRepositoryObj obj;
        EXPECT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(mainline.dir.File(file), obj, false, false, false,
                                                               nullptr));
        return obj.m_comment.GetSafeStringPtr();
    }
    unsigned int StoredEventCount(const CRepositoryObj& repository)
    {
        // Reads the events from the database into a new list, so events that are merely queued in
        // a session do not count.
        CSCMEventList events;
        EXPECT_TRUE(cache.m_database.ReadSCMEventListForRepo(repository, events, 0));
        return events.GetCount();
    }
};

// Builds the same event on every call, with a fixed date, so the tests do not depend on the clock.
CSCMEvent LabelEvent()
{
    CVKDateTime date;
    date.SetDateTime(2010, 1, 2, 3, 4, 5);
    return CSCMEvent(SCMEventLabeled, "ann", "", &date, "", "L");
}
}  // namespace

TEST(CommitSession, QueuesHoldEachObjectOnceAndAnEmptyCommitStampsNothing)
{
    Sample s;
    CRepositoryCacheCommitSession session("test", &s.cache);
    CRepositoryObj& src = s.Repo("Main/src");
    session.AddPendingDBWrite(&src);
    // The second add of src, the two files and the null pointer must all leave this queue at one
    // entry, which the checks on index 1 and 2 show. The index starts at 1, so 0 gives null too.
    session.AddPendingDBWrite(&src);
    session.AddPendingDBWrite(src.m_files.FetchRepositoryFileAt(1));
    session.AddPendingDBWrite(src.m_files.FetchRepositoryFileAt(2));
    // The cast selects the repository form of the call, since files can be queued as well and a
    // bare nullptr names neither.
    session.AddPendingDBWrite(static_cast<CRepositoryObj*>(nullptr));
    EXPECT_EQ(session.GetPendingDBWriteByIndex(1), &src);
    EXPECT_EQ(session.GetPendingDBWriteByIndex(2), nullptr);
    EXPECT_EQ(session.GetPendingDBWriteByIndex(0), nullptr);

    CRepositoryCacheCommitSession empty("empty", &s.cache);
    // Sets a known old time, which must still be there after the empty commit. The later commit
    // with real work has to move it beyond 1000.
    s.cache.m_branchTimeStamps.GetTimestampAt(2)->SetBaseDateTimeFromDouble(1000.0);
    EXPECT_TRUE(empty.CommitPendingChanges(nullptr));
    EXPECT_EQ(s.cache.GetCacheTimeStampPrivate(0).GetSeconds(), 1000.0);

    src.m_comment = "changed";
    EXPECT_TRUE(session.CommitPendingChanges(nullptr));
    EXPECT_EQ(s.StoredComment("aaaaaaab/aaaaaaab.rpo"), "changed");
    EXPECT_GT(s.cache.GetCacheTimeStampPrivate(0).GetSeconds(), 1000.0);
}

// The second of three writes fails: the first comes back from its
// savepoint, the second and third are read again, and no event is
// written. Cache and disk agree afterwards.
TEST(CommitSession, FailedWriteRestoresEveryQueuedObjectAndWritesNoEvent)
{
    Sample s;
    CRepositoryObj& root = s.Repo("Main");
    CRepositoryObj& src = s.Repo("Main/src");
    CRepositoryObj& doc = s.Repo("Main/doc");
    // These files are in the order in which the repositories are queued below: src, doc, Main. The
    // check loop relies on this to pair files[i] with queued[i].
    const char* const files[] = {"aaaaaaab/aaaaaaab.rpo", "aaaaaaad/aaaaaaad.rpo", "aaaaaaaa/aaaaaaaa.rpo"};
    // The stored comments are taken before anything is changed, as they are the reference for both
    // the disk and the memory after the failure.
    std::vector<std::string> before;
    for (const char* file : files)
        before.push_back(s.StoredComment(file));
    CRepositoryCacheCommitSession session("test", &s.cache);
    // The queue order decides which write fails. With doc in second place, src is already written
    // when the fault strikes and Main has not been reached.
    for (CRepositoryObj* repository : {&src, &doc, &root}) {
        repository->m_comment = "changed";
        session.AddPendingDBWrite(repository);
    }
    session.AddPendingSCMEvent(&src, LabelEvent());
    session.m_pendingLogLines.AddStringToList("Changed three repositories.");
    LogCapture log;
    {
        // The scope ends the fault injection with the block, so the commit by the second session
        // further down can rename its files normally.
        CKRFileFaultsScope faults;
        // Fails the first rename below the folder of doc. The path filter leaves the rename for
        // src alone, whatever number of renames came before.
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, s.mainline.dir.Path("aaaaaaad/"));
        EXPECT_FALSE(session.CommitPendingChanges(nullptr));
    }
    const CRepositoryObj* const queued[] = {&src, &doc, &root};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.StoredComment(files[i]), before[i]) << files[i];
        // The comment in memory has to be the old one as well. If only the file were restored, the
        // next write of the object would store the failed change.
        EXPECT_EQ(queued[i]->m_comment.GetSafeStringPtr(), before[i]) << files[i];
    }
    EXPECT_EQ(s.StoredEventCount(src), 0u);
    // The session holds its log lines back until the commit has succeeded, so the log does not
    // report a change that was undone.
    EXPECT_FALSE(log.Has(5, "Changed three repositories."));

    // The next commit of the same objects works.
    CRepositoryCacheCommitSession again("again", &s.cache);
    src.m_comment = "again";
    again.AddPendingDBWrite(&src);
    again.AddPendingSCMEvent(&src, LabelEvent());
    again.m_pendingLogLines.AddStringToList("Changed src.");
    EXPECT_TRUE(again.CommitPendingChanges(nullptr));
    EXPECT_EQ(s.StoredComment("aaaaaaab/aaaaaaab.rpo"), "again");
    EXPECT_EQ(s.StoredEventCount(src), 1u);
    EXPECT_TRUE(log.Has(5, "Changed src."));
}

// Security overrides changed by an operation whose object write fails stay
// as they were on disk, and the cache's copy is read back from there.
TEST(CommitSession, FailedWriteLeavesSecurityOverridesAsStored)
{
    Sample s;
    const std::string securityFile = s.mainline.dir.Path("Main_security.rpo");
    const Bytes stored = ReadAll(securityFile);
    // A missing or empty file would make the later comparison of the bytes pass without proving
    // anything.
    ASSERT_FALSE(stored.empty());
    // Writes the overrides in memory to a buffer and returns the bytes, so that their whole state
    // can be compared before and after with one check.
    auto securityForm = [&s] {
        CKRReqBuffer buffer;
        s.cache.m_securityOverrides.WriteMembersToReqBuffer(buffer);
        return Bytes(buffer.GetBufferPtr(), buffer.GetBufferPtr() + buffer.GetLength());
    };
    // Taken before branch 9 is added; the failed commit has to lead back to this state.
    const Bytes inMemory = securityForm();
    CRepositoryCacheCommitSession session("test", &s.cache);
    CRepositoryObj& doc = s.Repo("Main/doc");
    doc.m_comment = "changed";
    session.AddPendingDBWrite(&doc);
    // The session points to the cache's own overrides, not to a copy, so the branch added on the
    // next line is part of what the commit would store.
    session.m_pPendingSecurityOverrides = &s.cache.m_securityOverrides;
    s.cache.m_securityOverrides.AddBranchUsingDefaults(9);
    {
        CKRFileFaultsScope faults;
        // The fault hits the object file of doc and not the security file. The overrides must stay
        // as stored although nothing went wrong with their own file.
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, s.mainline.dir.Path("aaaaaaad/"));
        EXPECT_FALSE(session.CommitPendingChanges(nullptr));
    }
    EXPECT_EQ(ReadAll(securityFile), stored);
    EXPECT_EQ(securityForm(), inMemory);
    // The pointer is cleared with the failure, so the session no longer holds the overrides as
    // pending.
    EXPECT_EQ(session.m_pPendingSecurityOverrides, nullptr);
}

TEST(CommitSession, DestroyedRepositoryLeavesTreeGlobalListAndDisk)
{
    Sample s;
    // An empty path with branch 1 gives the top repository of that branch, the parent from which
    // feature has to disappear.
    CRepositoryObj& devSrc = s.Repo("", 1);
    CRepositoryObj& feature = s.Repo("Main/src/feature", 1);
    // The file must exist beforehand, or its absence after the commit would prove nothing.
    ASSERT_TRUE(Exists(s.mainline.dir.Path("aaaaaaae/aaaaaaae_1.rpo")));
    CRepositoryCacheCommitSession session("destroy", &s.cache);
    session.AddPendingObjectDestruct(&feature);
    EXPECT_TRUE(session.CommitPendingChanges(reinterpret_cast<CSCMUserSession*>(&s)));

    EXPECT_EQ(Shape(devSrc), "Main/src(lib)");
    EXPECT_EQ(s.cache.m_globalRepositoryList.FindRepositoryObjUsingFullRepositoryName("Main/src/feature"), nullptr);
    EXPECT_FALSE(Exists(s.mainline.dir.Path("aaaaaaae")));  // no branch uses it: gone with its archive files
    CRepositoryCache reopened;
    // The first cache is closed before the second opens the same folder. The reopened tree is
    // built from disk, so it shows that the removal was stored and not just made in memory.
    s.cache.UnitializeRepository();
    ASSERT_TRUE(Open(reopened, s.mainline.dir.Dir()));
    EXPECT_EQ(Shape(*reopened.FindRepositoryObj("", 1)), "Main/src(lib)");
}

TEST(CommitSession, AbortRereadsObjectsKeepsRepositoriesAndDropsFiles)
{
    Sample s;
    CRepositoryObj& src = s.Repo("Main/src");
    CRepositoryObj& lib = s.Repo("Main/src/lib");
    CRepositoryCacheCommitSession session("abort", &s.cache);
    src.m_comment = "changed";
    session.AddPendingDBWrite(&src);
    // lib is queued for destruction but still hangs in the tree. The abort must drop the request
    // and not the repository, which the shape src(lib) shows.
    session.AddPendingObjectDestruct(&lib);
    auto* file = new CRepositoryFile;  // taken out of the tree: owned by the session
    file->m_name = "gone.c";
    session.AddPendingObjectDestruct(file);
    auto securityForm = [&s] {
        CKRReqBuffer buffer;
        s.cache.m_securityOverrides.WriteMembersToReqBuffer(buffer);
        return Bytes(buffer.GetBufferPtr(), buffer.GetBufferPtr() + buffer.GetLength());
    };
    // Must be taken before the overrides are emptied below, as it is what the abort has to bring
    // back.
    const Bytes security = securityForm();
    session.m_pPendingSecurityOverrides = &s.cache.m_securityOverrides;
    // Emptying the lists and adding branch 9 makes the memory differ in both directions: the abort
    // has to restore what was removed and drop what was added.
    s.cache.m_securityOverrides.EmptyListsAndDeleteContents();
    s.cache.m_securityOverrides.AddBranchUsingDefaults(9);
    EXPECT_TRUE(session.AbortPendingChanges());
    EXPECT_STRNE(src.m_comment.GetSafeStringPtr(), "changed");
    EXPECT_EQ(Shape(src), "src(lib)");
    EXPECT_EQ(securityForm(), security);  // read again from its file
    EXPECT_EQ(session.m_pPendingSecurityOverrides, nullptr);
}

// An archive commit that fails undoes the whole session before anything
// of the database is written.
TEST(CommitSession, FailedArchiveCommitWritesNothing)
{
    Sample s;
    CRepositoryObj& src = s.Repo("Main/src");
    // Read from disk before the change; it serves as the expected value for the file and for the
    // object in memory.
    const std::string before = s.StoredComment("aaaaaaab/aaaaaaab.rpo");
    CRepositoryCacheCommitSession session("archive", &s.cache);
    src.m_comment = "changed";
    session.AddPendingDBWrite(&src);
    session.AddPendingSCMEvent(&src, LabelEvent());
    // A pending commit whose staged files do not exist cannot be committed.
    CKRString archivePath(s.mainline.dir.Path("aaaaaaab/data/").c_str());
    // The result 0 shows that the queueing itself succeeds. The missing files come to light when
    // the session commits, which is the failure this test needs.
    ASSERT_EQ(session.GetPendingArchiveCommitSession()->AddPendingCommit(archivePath, "missing.c", 1), 0);
    // The archive commit runs ahead of the database writes, so its failure leaves the object file
    // and the events untouched, and the changed comment in memory is taken back.
    EXPECT_FALSE(session.CommitPendingChanges(nullptr));
    EXPECT_EQ(s.StoredComment("aaaaaaab/aaaaaaab.rpo"), before);
    EXPECT_STREQ(src.m_comment.GetSafeStringPtr(), before.c_str());
    EXPECT_EQ(s.StoredEventCount(src), 0u);
}

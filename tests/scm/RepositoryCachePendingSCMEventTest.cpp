/*
 * Checks the queue of pending events that wait for a repository or file in the cache. An entry
 * pairs an event with a pointer into the repository tree, from which it derives a name and the
 * repository used to decide whether two entries concern the same database file. The queue owns its
 * entries and their events but not the tree. Destruction counters make that ownership visible once
 * a queue goes out of scope.
 */
#include "RepositoryCachePendingSCMEvent.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMEvent.h"

#include <gtest/gtest.h>

namespace
{

// Events and entries that count their destructions.
int g_deletedEvents = 0;
// Both counters are global and must be reset by a test before it uses them.
int g_deletedEntries = 0;

class CountedEvent : public CSCMEventCheckedIn
{
public:
    ~CountedEvent() override { ++g_deletedEvents; }
};

// Stands for an item that is gone: it is built from a repository and a name, and carries no event.
class CountedMarker : public CRepositoryCachePendingSCMEvent
{
public:
    CountedMarker(const CRepositoryObj* repository, const CKRString& name)
        : CRepositoryCachePendingSCMEvent(repository, name)
    {
    }
    ~CountedMarker() override { ++g_deletedEntries; }
};

// The repository keeps the file, so the returned pointer is valid as long as the repository lives
// and must not be deleted.
CRepositoryFile* FileIn(CRepositoryObj& repository, const char* name)
{
    auto* file = new CRepositoryFile;
    file->m_name = name;
    EXPECT_TRUE(repository.AddRepositoryFile(file, false));
    return file;
}

TEST(RepositoryCachePendingSCMEvent, NamesAndEventFiles)
{
    CRepositoryObj repository;
    repository.m_name = "src";
    CRepositoryObj other;
    CRepositoryFile* a = FileIn(repository, "a.c");
    CRepositoryFile* renamed = FileIn(repository, "new.c");
    // Gives the file an earlier name; its entry must report "old.c" and not the current "new.c".
    renamed->UpdateExtendedInfo("old.c", CVKDateTime(2020, 1, 2, 3, 4, 5));
    CRepositoryFile orphan;

    CSCMEventCheckedIn event;
    const CRepositoryCachePendingSCMEvent forA(a, event);
    const CRepositoryCachePendingSCMEvent forRenamed(renamed, event);
    const CRepositoryCachePendingSCMEvent forRepository(&repository, event);
    const CRepositoryCachePendingSCMEvent forOther(&other, event);
    const CRepositoryCachePendingSCMEvent forOrphan(&orphan, event);
    // The cast picks the repository constructor, as a bare null would fit the file pointer as
    // well.
    const CRepositoryCachePendingSCMEvent nowhere(static_cast<const CRepositoryObj*>(nullptr), event);

    EXPECT_STREQ(forA.GetEventsRepoOrFileName()->GetSafeStringPtr(), "a.c");
    EXPECT_STREQ(forRenamed.GetEventsRepoOrFileName()->GetSafeStringPtr(), "old.c");
    EXPECT_STREQ(forRepository.GetEventsRepoOrFileName()->GetSafeStringPtr(), "src");
    EXPECT_EQ(nowhere.GetEventsRepoOrFileName(), nullptr);

    // A file resolves to the repository holding it, so two files of one repository, or a file and
    // that repository, count as the same database file.
    EXPECT_EQ(forA.GetRepoObjForEventDBFile(), &repository);
    EXPECT_TRUE(forA.IsEventForSameDBFileAs(forRenamed));
    EXPECT_TRUE(forA.IsEventForSameDBFileAs(forRepository));
    EXPECT_TRUE(forRepository.IsEventForSameDBFileAs(forA));
    EXPECT_FALSE(forA.IsEventForSameDBFileAs(forOther));
    EXPECT_EQ(forOrphan.GetRepoObjForEventDBFile(), nullptr);
    // Both sides lack a repository here, and two nulls must not count as a match.
    EXPECT_FALSE(forOrphan.IsEventForSameDBFileAs(nowhere));
}

TEST(RepositoryCachePendingSCMEventArray, OwnsEntriesAndEventsOnly)
{
    CRepositoryObj repository;
    CRepositoryFile* file = FileIn(repository, "a.c");
    g_deletedEvents = 0;
    g_deletedEntries = 0;
    {
        CRepositoryCachePendingSCMEventArray queue;
        // Adding returns the new number of entries, which is also the 1-based position of the
        // added one; 0 means that nothing was queued.
        EXPECT_EQ(queue.AddPendingEntry(new CountedMarker(&repository, "gone.c")), 1u);
        EXPECT_EQ(queue.AddPendingSCMEvent(file, new CountedEvent), 2u);
        EXPECT_EQ(queue.AddPendingSCMEvent(&repository, new CountedEvent), 3u);
        EXPECT_EQ(queue.AddPendingEntry(nullptr), 0u);
        EXPECT_TRUE(queue.GetPendingSCMEventAt(1)->IsDestroyedItemMarker());
        EXPECT_EQ(queue.GetPendingSCMEventAt(1)->GetEvent(), nullptr);
        EXPECT_EQ(queue.GetPendingSCMEventAt(2)->GetRepositoryFile(), file);
        EXPECT_EQ(queue.GetPendingSCMEventAt(0), nullptr);
        EXPECT_EQ(queue.GetPendingSCMEventAt(4), nullptr);
        // Nothing may be deleted while the queue is alive; the closing brace below destroys it and
        // triggers the counts.
        EXPECT_EQ(g_deletedEvents, 0);
    }
    EXPECT_EQ(g_deletedEvents, 2);
    // One and not three, because the entries the queue built itself for the two events are not of
    // the counting class.
    EXPECT_EQ(g_deletedEntries, 1);
    // The tree the entries pointed into is untouched.
    EXPECT_EQ(repository.m_files.GetCount(), 1u);
    EXPECT_STREQ(file->m_name.GetSafeStringPtr(), "a.c");
}

// Passing an event by reference leaves the caller its own object, so the queue has to hold a copy.
// Changing the comment from "before" to "after" once it is queued shows that the two are
// independent.
TEST(RepositoryCachePendingSCMEventArray, ReferenceFormsQueueACopy)
{
    CRepositoryObj repository;
    CSCMEventFileRenamed event;
    event.m_comment = "before";
    CRepositoryCachePendingSCMEventArray queue;
    ASSERT_EQ(queue.AddPendingSCMEvent(&repository, event), 1u);
    event.m_comment = "after";
    const CSCMEvent* queued = queue.GetPendingSCMEventAt(1)->GetEvent();
    ASSERT_NE(queued, nullptr);
    EXPECT_NE(queued, &event);
    // The copy must keep the derived type, which copying through the base class alone would lose.
    EXPECT_NE(dynamic_cast<const CSCMEventFileRenamed*>(queued), nullptr);
    EXPECT_STREQ(queued->m_comment.GetSafeStringPtr(), "before");
}

} // namespace

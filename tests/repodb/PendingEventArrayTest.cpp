// The pending events of a cache commit session written to the event files
// of their repositories: runs for one file go out together, markers remove
// a destroyed item's records, and the first failure stops the rest.
#include "RepoDbTestSupport.h"

#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>
#include <filesystem>
#include <memory>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

// Each test builds a Tree, queues events in a pending array in commit order, passes the array to
// one WriteSCMEventInfoArray call and compares the event files, read back as text. A file's events
// land in the event file of its parent repository, so a.c shares one with Main, and b.c with src.
// The first test seeds Main's event file beforehand to show what is kept, removed and appended;
// the second makes a rename fail midway. Author and date are fixed here, so events differ only in
// type, version and comment.
CSCMEvent Event(SCMEventType type, const char* version, const char* comment)
{
    CVKDateTime date;
    date.SetDateTime(2010, 5, 1, 9, 0, 0);
    return CSCMEvent(type, "ann", comment, &date, version, "");
}

// Main (aaaaaaaa) holding a.c and gone.c, and its sub-repository src
// (aaaaaaab) holding b.c.
struct Tree : InitialisedMainline
{
    CRepositoryObj main;
    CRepositoryObj* src = new CRepositoryObj;
    CRepositoryFile* a = new CRepositoryFile;
    CRepositoryFile* b = new CRepositoryFile;
    Tree()
    {
        main.m_name = "Main";
        main.m_archiveBaseName = "aaaaaaaa";
        src->m_name = "src";
        src->m_archiveBaseName = "aaaaaaab";
        a->m_name = "a.c";
        b->m_name = "b.c";
        main.AddSubRepositoryObj(src, false);
        main.AddRepositoryFile(a, false);
        src->AddRepositoryFile(b, false);
        // Must follow the adds: the files' and src's events reach the right event file through
        // their parents.
        main.UpdateChildrensParentPointers(nullptr);
        // The event files go into these archive directories, named after m_archiveBaseName.
        fs::create_directory(dir.Path("aaaaaaaa"));
        fs::create_directory(dir.Path("aaaaaaab"));
    }
    // "owner/type/comment;" of the live records of a repository's event file.
    std::string Events(const CRepositoryObj& repository)
    {
        CKRString path;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(db.BuildFullRepoObjEventDBFileName(repository, path));
        CSCMEventList list;
        CKRStringList owners;
        EXPECT_TRUE(CRepositoryDatabase::ReadSCMEventListForFileFromFile(path, CKRString(), false, list, false, 0,
                                                                         &owners, SCMEventUnknown));
        std::string text;
        // Owners and events are parallel lists counted from 1: owner i belongs to event i.
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            text += std::string(owners.GetStringAt(i)->GetSafeStringPtr()) + "/" +
                    std::to_string(list.FetchSCMEventAt(i)->m_nEventType) + "/" +
                    list.FetchSCMEventAt(i)->m_comment.GetSafeStringPtr() + ";";
        return text;
    }
};
}  // namespace

TEST(PendingEventArray, RunsPerEventFileMarkersAndOrder)
{
    Tree t;
    ASSERT_TRUE(t.db.WriteSCMEventInfo(*t.a, Event(SCMEventCheckedIn, "1", "old a")));
    ASSERT_TRUE(t.db.WriteSCMEventInfo(t.main, Event(SCMEventAddedToRepository, "", "made")));
    CRepositoryFile gone;
    gone.m_name = "gone.c";
    // gone is never added to main's files; this pointer alone leads its event to Main's event
    // file.
    gone.m_pParent = &t.main;
    ASSERT_TRUE(t.db.WriteSCMEventInfo(gone, Event(SCMEventCheckedIn, "1", "gone 1")));

    CRepositoryCachePendingSCMEventArray pending;
    pending.AddPendingSCMEvent(t.a, Event(SCMEventCheckedIn, "2", "a two"));
    // A marker carries a repository and an owner name instead of an event. It removes "gone 1",
    // already on disk, while the records queued around it are still written.
    pending.AddPendingEntry(new CRepositoryCachePendingSCMEvent(&t.main, CKRString("gone.c")));
    pending.AddPendingSCMEvent(&t.main, Event(SCMEventLabeled, "", "labelled"));
    pending.AddPendingSCMEvent(t.b, Event(SCMEventAddedToRepository, "1", "b added"));
    pending.AddPendingSCMEvent(t.src, Event(SCMEventAddedToRepository, "", "src made"));
    pending.AddPendingSCMEvent(t.a, Event(SCMEventCheckedIn, "3", "a three"));
    ASSERT_TRUE(t.db.WriteSCMEventInfoArray(pending));

    // Main's file keeps "old a" and "made", loses "gone 1", then gains "a two" and "labelled" from
    // the first run and "a three" from the run after src's. Types print as numbers: 1 added, 4
    // checked in, 8 labelled.
    EXPECT_EQ(t.Events(t.main), "a.c/4/old a;Main/1/made;a.c/4/a two;Main/8/labelled;a.c/4/a three;");
    EXPECT_EQ(t.Events(*t.src), "b.c/1/b added;src/1/src made;");
    EXPECT_TRUE(t.db.WriteSCMEventInfoArray(CRepositoryCachePendingSCMEventArray()));
}

TEST(PendingEventArray, FirstFailureStopsTheRest)
{
    Tree t;
    CRepositoryCachePendingSCMEventArray pending;
    pending.AddPendingSCMEvent(t.a, Event(SCMEventCheckedIn, "1", "a one"));
    pending.AddPendingSCMEvent(t.b, Event(SCMEventCheckedIn, "1", "b one"));
    pending.AddPendingSCMEvent(t.src, Event(SCMEventAddedToRepository, "", "src made"));
    // Queued behind src's run, so it must stay unwritten although Main's own file could take it.
    pending.AddPendingSCMEvent(t.a, Event(SCMEventCheckedIn, "2", "a two"));
    {
        // The run for src fails: its event file, made whole through a
        // temporary and a rename, cannot be put in place.
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, t.dir.Path("aaaaaaab/"));
        EXPECT_FALSE(t.db.WriteSCMEventInfoArray(pending));
    }
    EXPECT_EQ(t.Events(t.main), "a.c/4/a one;");
    // Both records of the failed run are absent, and reading src's events still succeeds with an
    // empty list.
    EXPECT_EQ(t.Events(*t.src), "");
}

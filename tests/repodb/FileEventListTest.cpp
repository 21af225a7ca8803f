// File histories of the repository cache: a share's history is its base
// file's, the lists of files changed in a date range, and the names of a
// file or repository at a date, a label or a workflow state.
#include "CacheTestSupport.h"

#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <memory>
#include <set>

using namespace repodbtest;

namespace
{
// Day numbers stand for noon on that day of March 2009. Stored events and queries both use this
// helper, so a query for the day of an event hits its exact time and tests the boundary itself.
CVKDateTime At(int day)
{
    CVKDateTime date;
    date.SetDateTime(2009, 3, day, 12, 0, 0);
    return date;
}

// "type:version:detail" of each event, detail the label or the new name.
std::string Events(const CSCMEventList& list)
{
    std::string text;
    // Positions in these lists count from 1, so the loop runs up to and including GetCount().
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMEvent* event = list.FetchSCMEventAt(i);
        std::string detail = event->m_label.GetSafeStringPtr();
        // The cast tests the object's class, not its type number. A rename read back as a plain
        // CSCMEvent would show its label here instead of the new name, and the comparison of the
        // text would fail.
        if (const auto* rename = dynamic_cast<const CSCMEventRenamed*>(event))
            detail = rename->m_newName.GetSafeStringPtr();
        text += (i > 1 ? "," : "") + std::to_string(event->m_nEventType) + ":" + event->m_version.GetSafeStringPtr() +
                ":" + detail;
    }
    return text;
}

// util.c of the sample renamed from "old.c" at day 10 (version 2), with a
// label "L1" on version 1 before and "L2" on version 2 after. (The stored
// history is read in version order.)
CRepositoryFile* RenamedFile(CRepositoryCache& cache)
{
    CRepositoryFile* file = cache.FindRepositoryFile("Main/src/util.c", 0);
    EXPECT_NE(file, nullptr);
    file->UpdateExtendedInfo("util.c", At(10));
    CRepositoryDatabase& db = cache.m_database;
    // Days 1, 5, 10 and 15 leave gaps, so tests can ask for a date before, on or after the rename
    // at day 10.
    const CVKDateTime added = At(1), first = At(5), renamed = At(10), second = At(15);
    EXPECT_TRUE(db.WriteSCMEventInfo(*file, CSCMEvent(SCMEventAddedToRepository, "ann", "", &added, "1", "")));
    EXPECT_TRUE(db.WriteSCMEventInfo(*file, CSCMEvent(SCMEventLabeled, "ann", "", &first, "1", "L1")));
    EXPECT_TRUE(db.WriteSCMEventInfo(
        *file, CSCMEventFileRenamed("bob", "old.c", "util.c", "", &renamed, "2")));
    EXPECT_TRUE(db.WriteSCMEventInfo(*file, CSCMEvent(SCMEventLabeled, "ann", "", &second, "2", "L2")));
    return file;
}
}  // namespace

TEST(FileEventLists, ShareUsesItsBaseAndOwnEventsFollowUnsorted)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    CRepositoryFile* util = RenamedFile(cache);
    CRepositoryFile* list = cache.FindRepositoryFile("Main/src/lib/list.c", 0);
    // The flag and the entry in the shared file list together make list.c a share of util.c. No
    // events are written for list.c, so what it returns below has to come from its base.
    list->m_nFlags |= CRepositoryFile::kShare;
    list->AddToSharedFileList("Main/src/util.c");

    // The caller owns the returned list, hence the unique_ptr.
    std::unique_ptr<CSCMEventList> own(cache.GetFileEventList(util, false, true));
    // Reads as added at version 1 with no label, labelled L1 at version 1, renamed to util.c at
    // version 2, labelled L2 at version 2.
    EXPECT_EQ(Events(*own), "1:1:,8:1:L1,20:2:util.c,8:2:L2");
    std::unique_ptr<CSCMEventList> viaShare(cache.GetFileEventList(list, false, true));
    EXPECT_EQ(Events(*viaShare), Events(*own));

    CSCMEventList none;
    list->DeleteFromSharedFileList("Main/src/util.c");
    list->AddToSharedFileList("Main/src/none.c");
    // Seeding the list with one event makes the count of 0 below meaningful: it shows that the
    // call emptied the list and did not just leave it alone.
    none.AddSCMEventToList(new CSCMEvent, false);
    cache.GetFileEventList(none, list, true, true);
    EXPECT_EQ(none.GetCount(), 0u);  // the base is not found: emptied, nothing more
}

TEST(FileEventLists, NamesAtADateALabelAndAState)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    CKRString name;
    CVKDateTime renamed;
    CRepositoryFile* neverRenamed = cache.FindRepositoryFile("Main/src/main.c", 0);
    // The type of the second argument picks the overload: a date, a label, or an unsigned workflow
    // state. That is why the label is wrapped in CKRString and the state is written 1u.
    EXPECT_FALSE(cache.GetFileNameAndDateTimeRenamed(neverRenamed, At(20), name, renamed));
    EXPECT_FALSE(cache.GetFileNameAndDateTimeRenamed(neverRenamed, CKRString("L1"), name, renamed));
    EXPECT_FALSE(cache.GetFileNameAndDateTimeRenamed(neverRenamed, 1u, name, renamed));
    // The name has been empty since its declaration, so this shows that three failed lookups put
    // nothing in it.
    EXPECT_TRUE(name.IsEmpty());

    CRepositoryFile* file = RenamedFile(cache);
    struct Case
    {
        int day;
        const char* name;
        int renamedDay;  // 0: unset
    };
    // Day 9 lies before the rename, so the answer is the old name, dated from the add at day 1.
    // Day 10 already gives util.c, so the moment of the rename counts as renamed. Day 20 still
    // reports day 10, the date of the rename and not of the query.
    for (const Case& c : {Case{9, "old.c", 1}, Case{10, "util.c", 10}, Case{20, "util.c", 10}}) {
        EXPECT_TRUE(cache.GetFileNameAndDateTimeRenamed(file, At(c.day), name, renamed)) << c.day;
        EXPECT_STREQ(name.GetSafeStringPtr(), c.name) << c.day;
        EXPECT_EQ(renamed.GetSeconds(), At(c.renamedDay).GetSeconds()) << c.day;
    }
    // The stored label is "L1", so finding it by "l1" shows that case is ignored. It sits on
    // version 1, before the rename at version 2, hence old.c.
    EXPECT_TRUE(cache.GetFileNameAndDateTimeRenamed(file, CKRString("l1"), name, renamed));
    EXPECT_STREQ(name.GetSafeStringPtr(), "old.c");
    EXPECT_TRUE(cache.GetFileNameAndDateTimeRenamed(file, CKRString("L2"), name, renamed));
    EXPECT_STREQ(name.GetSafeStringPtr(), "util.c");
    EXPECT_FALSE(cache.GetFileNameAndDateTimeRenamed(file, CKRString(""), name, renamed));

    // The newest version in state 5 is "9"; a second rename at version
    // "10" sorts before it as text, so the file was already called final.c.
    for (int v = 3; v <= 10; ++v)
        file->m_versions.AddNonInheritedSimpleVersionInfo(CKRString() += v, CKRString("1.") += v, 0, At(20),
                                                          v == 9 ? 5 : 1);
    const CVKDateTime later = At(20);
    ASSERT_TRUE(cache.m_database.WriteSCMEventInfo(
        *file, CSCMEventFileRenamed("bob", "util.c", "final.c", "", &later, "10")));
    // State 5 leads to version "9". Compared as numbers, the rename at 10 would come after 9 and
    // the answer would be util.c; final.c pins the text comparison.
    EXPECT_TRUE(cache.GetFileNameAndDateTimeRenamed(file, 5u, name, renamed));
    EXPECT_STREQ(name.GetSafeStringPtr(), "final.c");
    // The loop above gave out states 1 and 5, so neither 6 nor the largest unsigned value finds a
    // version.
    EXPECT_FALSE(cache.GetFileNameAndDateTimeRenamed(file, 6u, name, renamed));
    EXPECT_FALSE(cache.GetFileNameAndDateTimeRenamed(file, 0xFFFFFFFFu, name, renamed));
}

TEST(FileEventLists, RepositoryNameAtADate)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    CRepositoryObj* lib = cache.FindRepositoryObj("Main/src/lib", 0);
    // Repository events carry no version here, so the dates alone place the two renames.
    const CVKDateTime added = At(1), first = At(5), second = At(10);
    ASSERT_TRUE(
        cache.m_database.WriteSCMEventInfo(*lib, CSCMEvent(SCMEventAddedToRepository, "ann", "", &added, "", "")));
    ASSERT_TRUE(cache.m_database.WriteSCMEventInfo(
        *lib, CSCMEventRepoRenamed("ann", "code", "library", "", &first)));
    ASSERT_TRUE(cache.m_database.WriteSCMEventInfo(
        *lib, CSCMEventRepoRenamed("ann", "library", "lib", "", &second)));
    CKRString name;
    CVKDateTime renamed;
    // Day 2 precedes both renames and takes the old name of the first, "code". Days 5 and 9 fall
    // in the span that starts with the first rename, day 12 after the second.
    for (const auto& [day, expected] : std::vector<std::pair<int, const char*>>{{2, "code"}, {5, "library"},
                                                                                {9, "library"}, {12, "lib"}}) {
        EXPECT_TRUE(cache.GetRepoNameAndDateTimeRenamed(*lib, At(day), name, renamed)) << day;
        EXPECT_STREQ(name.GetSafeStringPtr(), expected) << day;
    }
    // A date that was never set finds no name, even though this repository has renames.
    EXPECT_FALSE(cache.GetRepoNameAndDateTimeRenamed(*lib, CVKDateTime(), name, renamed));
    EXPECT_FALSE(cache.GetRepoNameAndDateTimeRenamed(*cache.FindRepositoryObj("Main/doc", 0), At(5), name, renamed));
}

TEST(FileEventLists, FilesChangedInADateRange)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    RenamedFile(cache);
    CRepositoryFile* main = cache.FindRepositoryFile("Main/src/main.c", 0);
    main->m_versions.AddNonInheritedSimpleVersionInfo("4", "1.4", 0, At(12), 1);
    CKRStringList names;
    LList lists;
    // util.c was renamed at day 10, inside the range, yet is not expected: a rename event alone
    // does not list a file. main.c gets in through its version of day 12.
    cache.GetRepositorFileEventListsByDateRange(0, "Main/src", At(10), At(12), names, lists, false, true);
    ASSERT_EQ(names.GetCount(), 1u);
    EXPECT_STREQ(names.GetStringAt(1)->GetSafeStringPtr(), "main.c");
    // Names and lists run in parallel: entry i of one belongs to entry i of the other. A file
    // without events still gets an empty list, which keeps them in step.
    ASSERT_EQ(lists.GetCount(), 1u);
    CSCMEventList* events = nullptr;
    // The list hands out a raw pointer, and the test deletes each event list itself.
    lists.FetchItemAt(1, &events);
    EXPECT_EQ(events->GetCount(), 0u);
    delete events;

    CKRStringList all;
    LList allLists;
    CVKDateTime from;
    from.MakeInfinitelyOld();
    cache.GetRepositorFileEventListsByDateRange(0, "Main/src", from, At(12), all, allLists, false, true);
    EXPECT_EQ(all.GetCount(), 2u);
    for (unsigned int i = 1; i <= allLists.GetCount(); ++i) {
        allLists.FetchItemAt(i, &events);
        // The second entry is util.c with all four events, including the label of day 15, although
        // the range ends at day 12. The range selects files and does not trim their histories.
        EXPECT_EQ(events->GetCount(), i == 2 ? 4u : 0u);
        delete events;
    }
}

// util.c of src archived: 1.0 added with the label "L1" and a comment of
// 5000 characters, later labelled "BETA" and "GAMMA"; 1.1 checked in.
// Branch 0 holds 1.0 twice as an inherited version 1 and 1.1 as its own
// version 2.
TEST(FileEventLists, ArchiveHistoryGivesInheritedLabelsOnceAndOwnRevisionsWhole)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    {
        // The enclosing block destroys the manager before the cache reads the archive.
        CSCMArchiveObjMgr manager(s.mainline.dir.Dir(), CKRString(), false, false);
        const CVKDateTime when = At(1);
        CKRString parent("1.0");
        for (int n = 0; n < 2; ++n) {
            const std::string text = "content " + std::to_string(n) + "\n";
            CKRMemFile content;
            content.OpenReadWriteCreate();
            content.Write(text.data(), static_cast<unsigned int>(text.size()));
            content.Close();
            // The action is queued before the save that records it; the label updates below keep
            // the same order.
            manager.addAction(n == 0 ? SCMEventAddedToRepository : SCMEventCheckedIn);
            ASSERT_EQ(manager.saveFileVersion("/aaaaaaab/data", "util.c", parent, content, n == 0 ? -1 : 0, "ann",
                                              n == 0 ? "L1" : "", std::string(5000, 'c').c_str(), 0, &when, false,
                                              nullptr),
                      0);
            // The next round passes the revision just created as its parent, so the second save
            // builds on the first.
            parent = manager.getInfoFile()->m_newRevisionNum;
        }
        for (const char* label : {"BETA", "GAMMA"}) {
            manager.addAction(SCMEventLabeled);
            manager.addLabel(label);
            ASSERT_EQ(manager.updateRevision("/aaaaaaab/data", "util.c", "1.0", "bob", 0), 0);
        }
    }
    CRepositoryFile* util = cache.FindRepositoryFile("Main/src/util.c", 0);
    // Drops the versions that came with the sample, so that the records added next are the whole
    // version list.
    util->m_versions.EmptyListAndDeleteContents();
    // Two records point to the same archive revision 1.0. A history built once per record would
    // report each of its labels twice.
    for (int record = 0; record < 2; ++record)
        util->m_versions.AddInheritedSimpleVersionInfo("1", "1.0", 0, At(1), 3, 1);
    util->m_versions.AddNonInheritedSimpleVersionInfo("2", "1.1", 0, At(1), 1);

    std::unique_ptr<CSCMEventList> history(cache.GetFileEventList(util, true, false));
    std::set<std::string> labels;  // in date order, and the two updates may share a second
    unsigned int checkIns = 0;
    for (unsigned int i = 1; i <= history->GetCount(); ++i) {
        const CSCMEvent* event = history->FetchSCMEventAt(i);
        if (event->m_nEventType == SCMEventLabeled) {
            // The insert fails on a repeated label, which the comparison of the finished set could
            // not reveal. The text also holds the version, as in "L1@1": archive revision 1.0 has
            // to come back as cache version 1.
            EXPECT_TRUE(labels.insert(std::string(event->m_label.GetSafeStringPtr()) + "@" +
                                      event->m_version.GetSafeStringPtr())
                            .second);
            // The archive was given a comment of 5000 characters, so this bound shows that
            // comments on label events are cut.
            EXPECT_LE(event->m_comment.GetLength(), 4096u);
        } else if (event->m_nEventType == SCMEventCheckedIn) {
            ++checkIns;
        }
    }
    EXPECT_EQ(labels, (std::set<std::string>{"BETA@1", "GAMMA@1", "L1@1"}));
    EXPECT_EQ(checkIns, 1u);  // 1.1's, merged whole

    // Read from the files of an uncached lookup, every version's history
    // is read on its own: the same events.
    ASSERT_TRUE(cache.m_database.WriteRepositoryObj(*util->m_pParent, false, false));
    std::unique_ptr<CRepositoryFile> copy(
        cache.FindNonCachedRepositoryFile("Main/src/util.c", Branch(cache, 0), true));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->GetEventList(), nullptr);
    EXPECT_EQ(copy->GetEventList()->GetCount(), history->GetCount());
}

// The pending and committed changelist files: their bytes, paging and
// filters of the history, the move of a pending changelist into it, older
// versions, what crashed appends leave behind, and the recovery of damaged
// files in the report and repair modes.
#include "../scm/ByteImage.h"
#include "ChangelistFixture.h"
#include "RepoDbTestSupport.h"

#include "KRFileFaults.h"
#include "KRLogFront.h"
#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "SCMChangelist.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace repodbtest;
using namespace changelisttest;

namespace
{
namespace fs = std::filesystem;

// Each test builds its own Mainline and works on the files in its scratch directory. The two paths
// let a test compare, damage or plant bytes directly, beneath the database object that it then
// calls.
struct Mainline : InitialisedMainline
{
    std::string Pending() const { return dir.Path("Main_pendcl.rpo"); }
    std::string Committed() const { return dir.Path("Main_commcl.rpo"); }
};

// A list of plain changelists with these ids, named "cl<id>".
void Fill(CSCMChangelistList& list, const std::vector<uint32_t>& ids)
{
    // release() ends the unique_ptr's ownership, so the changelist is not deleted at the end of
    // the statement while the list still holds the pointer.
    for (uint32_t id : ids)
        list.AddChangelist(Plain(id, "cl" + std::to_string(id)).release());
}

// One string carries both the ids and their order, so a single comparison checks both. An empty
// list gives "", which stays distinct from the "<failed>" of the helpers below.
std::string Ids(const CSCMChangelistList& list)
{
    std::string ids;
    // Positions in these lists run from 1 to GetCount(), inclusive. The comma goes before every
    // item but the first, so {8, 9} gives "8,9".
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        ids += (i > 1 ? "," : "") + std::to_string(list.FetchChangelistAt(i)->GetDBRecordID());
    return ids;
}

// A history holding these ids, oldest first.
void WriteHistory(const Mainline& m, const std::vector<uint32_t>& ids)
{
    CSCMChangelistList list;
    Fill(list, ids);
    // ASSERT_TRUE leaves only this helper, not the test that called it: the failure is recorded
    // and the test runs on with whatever is on disk.
    ASSERT_TRUE(CRepositoryDatabase::WriteCommittedChangelistsFile(list, m.Committed().c_str(), false));
}

// A pending file of these ids whose next free id is 100 + their number.
void WritePending(Mainline& m, const std::vector<uint32_t>& ids)
{
    CSCMChangelistList list;
    Fill(list, ids);
    // The value depends on the number of ids, not on the ids themselves: {9} stores 101 and {1, 2}
    // stores 102. The recovery test uses the difference to tell which file's value survived.
    list.SetNextAvailableRecordId(100 + static_cast<unsigned int>(ids.size()));
    ASSERT_TRUE(m.db.WritePendingChangelists(list));
}

std::string PendingIds(Mainline& m)
{
    // Mode 0 is a plain read without recovery, so a damaged file shows up as "<failed>" and is not
    // repaired by the act of looking at it.
    CSCMChangelistList list;
    return m.db.ReadPendingChangelists(list, 0) ? Ids(list) : "<failed>";
}

// Ids of one page of the history, newest first, or "<failed>".
std::string Page(Mainline& m, int page, int size, int* pageCount = nullptr, const char* user = "",
                 const char* branch = "")
{
    CSCMChangelistList list;
    // The caller's value goes in as well as out, so a test can see whether the reader left the
    // count alone. Callers that don't ask for it pass -1 and ignore the result.
    int count = pageCount != nullptr ? *pageCount : -1;
    const bool ok = m.db.ReadCommittedChangelists(list, page, size, count, 0, user, branch);
    // Copied back even when the read failed, before the list is turned into ids.
    if (pageCount != nullptr)
        *pageCount = count;
    return ok ? Ids(list) : "<failed>";
}

// The framed form of one record: u32 L, the body, u32 L.
Bytes Framed(const ByteImage& body)
{
    // With the length on both sides a record can be stepped over from either end of the file,
    // which recovery relies on. A body of 10 bytes takes 18 bytes framed.
    Bytes framed;
    PutU32(framed, static_cast<uint32_t>(body.size()));
    framed.insert(framed.end(), body.Bytes().begin(), body.Bytes().end());
    PutU32(framed, static_cast<uint32_t>(body.size()));
    return framed;
}

Bytes HistoryOf(unsigned char version, const std::vector<ByteImage>& records)
{
    // Two header bytes, the framed records oldest first, then a closing u32 0. With no records
    // that is 6 bytes, with one record of n bytes it is n + 14.
    Bytes file{version, 'C'};
    for (const ByteImage& record : records)
        Append(file, Framed(record));
    // The closing 0 stands where the leading length of a next record would go, so an append has to
    // overwrite it.
    PutU32(file, 0);
    return file;
}

ByteImage Record(const CSCMChangelist& changelist)
{
    // These bytes come from the codec under test. They serve to compare the content of two
    // changelists item by item; the independent check of the format is RecordImage in the fixture.
    CKRReqBuffer buffer;
    CRepositoryDatabase::WriteOneChangelistToBuffer(&changelist, buffer);
    return ByteImage::BodyOf(buffer);
}
}  // namespace

// ---- pending file ---------------------------------------------------------------------

TEST(PendingChangelists, EmptyListIs21Bytes)
{
    Mainline m;
    CSCMChangelistList list;
    list.SetNextAvailableRecordId(9);
    ASSERT_TRUE(m.db.WritePendingChangelists(list));
    // The last eight bytes are two u32 values, low byte first: the next free id 9 and the
    // changelist count 0. The 13 bytes before them are the same as in the hand-built files below,
    // apart from the version.
    EXPECT_EQ(ReadAll(m.Pending()), (Bytes{4, 'P', 0x67, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PendingChangelists, SavedListReadsBackAndTheOldFileBecomesTheSavepoint)
{
    Mainline m;
    WritePending(m, {3});
    // Taken before the second save, because that save moves these bytes to the savepoint name.
    const Bytes first = ReadAll(m.Pending());

    CSCMChangelistList list;
    list.AddChangelist(Rich(5).release());
    list.AddChangelist(Plain(2, "second").release());
    list.SetNextAvailableRecordId(42);
    ASSERT_TRUE(m.db.WritePendingChangelists(list));
    EXPECT_EQ(ReadAll(m.dir.Path("Main_pendcl.rp~")), first);
    // The temporary name used during a save must be gone once the save has succeeded.
    EXPECT_FALSE(Exists(m.dir.Path("Main_pendcl.~po")));

    CSCMChangelistList read;
    ASSERT_TRUE(m.db.ReadPendingChangelists(read, 0));
    // The next free id is stored as given: 42 is kept although the highest id in the list is 5.
    EXPECT_EQ(read.GetNextAvailableRecordIdForSavingOff(), 42u);
    ASSERT_EQ(read.GetCount(), 2u);
    // Changelist 5 was added before 2 and comes back first, so the file keeps the order of the
    // list and does not sort by id. Comparing the encoded records covers every stored item at
    // once.
    EXPECT_EQ(Record(*read.FetchChangelistAt(1)), Record(*Rich(5)));
    EXPECT_EQ(Record(*read.FetchChangelistAt(2)), Record(*Plain(2, "second")));
}

TEST(PendingChangelists, MissingFileLeavesTheListAsItWas)
{
    Mainline m;
    CSCMChangelistList list;
    Fill(list, {4});
    // A missing pending file counts as success even in report mode, and the list is not cleared.
    // The lookup of a single committed changelist differs here: it empties the list.
    EXPECT_TRUE(m.db.ReadPendingChangelists(list, 1));
    EXPECT_EQ(Ids(list), "4");
}

TEST(PendingChangelists, HeaderChecks)
{
    struct Case
    {
        Bytes header;
        const char* message;
    };
    // Version 5 is above the current 4, 'C' is the letter of the committed file, and 0 is no
    // version at all: all three are invalid. Version 2 with the right letter is reported as old
    // instead.
    for (const Case& c : {Case{{5, 'P'}, "Invalid DB file format - "}, Case{{4, 'C'}, "Invalid DB file format - "},
                          Case{{0, 'P'}, "Invalid DB file format - "}, Case{{2, 'P'}, "Old DB file format - "}}) {
        Mainline m;
        Bytes file = c.header;
        // The rest is a well-formed empty file with next free id 1, 21 bytes in all, so nothing
        // but the two header bytes can cause the refusal.
        Append(file, Bytes{0x67, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
        WriteAll(m.Pending(), file);
        LogCapture log;
        CSCMChangelistList list;
        EXPECT_FALSE(m.db.ReadPendingChangelists(list, 0));
        EXPECT_TRUE(log.Has(2, c.message + m.Pending()));
        // A refused file must stay byte for byte as it was.
        EXPECT_EQ(ReadAll(m.Pending()), file);
    }
}

// A version-3 file is read with the items version 3 holds and rewritten
// at once in the current version, but only while converting.
TEST(PendingChangelists, Version3FileIsConvertedOnlyWhileConverting)
{
    Mainline m;
    Bytes file{3, 'P', 0x67, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0};
    // Next free id 12, then a count of 1. The record follows without the length framing that the
    // committed file uses.
    PutU32(file, 12);
    PutU32(file, 1);
    // The changelist has its version 4 items set, but the version 3 image leaves them out. What is
    // read back can therefore only equal Rich(5, 3).
    Append(file, RecordImage(*Rich(5), 3).Bytes());
    WriteAll(m.Pending(), file);

    CSCMChangelistList list;
    // Without the permission the read fails and must not touch the file; the next line would catch
    // a conversion done too early.
    EXPECT_FALSE(m.db.ReadPendingChangelists(list, 0));
    EXPECT_EQ(ReadAll(m.Pending()), file);

    m.db.SetOldFormatAllowed(true);
    ASSERT_TRUE(m.db.ReadPendingChangelists(list, 0));
    ASSERT_EQ(list.GetCount(), 1u);
    // The expected image is written as version 4 from a changelist filled only to version 3, so
    // the newer items are present with their defaults.
    EXPECT_EQ(Record(*list.FetchChangelistAt(1)), RecordImage(*Rich(5, 3), 4));
    const Bytes converted = ReadAll(m.Pending());
    ASSERT_FALSE(converted.empty());
    EXPECT_EQ(converted[0], 4);
    // A second directory gives a reference file: writing the list that was read must produce the
    // same bytes as the conversion did.
    ScratchDir other;
    ASSERT_TRUE(CRepositoryDatabase::WritePendingChangelistsFile(list, other.File("x_pendcl.rpo"), false));
    EXPECT_EQ(converted, ReadAll(other.Path("x_pendcl.rpo")));
}

// ---- committed file ---------------------------------------------------------------

TEST(CommittedChangelists, EmptyHistory)
{
    Mainline m;
    // 7 is a value the reader would not come up with for an empty history, so finding it again
    // proves that the count was not written.
    int pageCount = 7;
    EXPECT_EQ(Page(m, 0, 10, &pageCount), "");
    EXPECT_EQ(pageCount, 7) << "a missing file leaves the page count";

    CSCMChangelistList empty;
    ASSERT_TRUE(m.db.WriteAllCommittedChangelists(empty));
    EXPECT_EQ(ReadAll(m.Committed()), (Bytes{4, 'C', 0, 0, 0, 0}));
    EXPECT_EQ(Page(m, 0, 10, &pageCount), "");
    EXPECT_EQ(pageCount, 0);
    // Page size 0 asks for the whole history as one page, so the count is 1 even with nothing in
    // it. With size 10 the same empty history has 0 pages.
    EXPECT_EQ(Page(m, 0, 0, &pageCount), "");
    EXPECT_EQ(pageCount, 1);
}

TEST(CommittedChangelists, Pages)
{
    Mainline m;
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= 25; ++id)
        ids.push_back(id);
    WriteHistory(m, ids);

    // A null ids means that the whole history is expected on the page.
    struct Case
    {
        int page;
        int size;
        const char* ids;
        int pageCount;
    };
    // Pages count from 0 and the page count rounds up: 25 records by 10 make 3 pages, the last
    // with 5. Page 3 lies past the end and is empty but no failure. Exactly 25 per page gives 1
    // page, not 2, and with size 0 the page number 4 is ignored.
    for (const Case& c : {Case{0, 10, "25,24,23,22,21,20,19,18,17,16", 3}, Case{1, 10, "15,14,13,12,11,10,9,8,7,6", 3},
                          Case{2, 10, "5,4,3,2,1", 3}, Case{3, 10, "", 3}, Case{0, 25, nullptr, 1},
                          Case{4, 0, nullptr, 1}}) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " of " << c.size);
        int pageCount = -1;
        const std::string all = "25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1";
        EXPECT_EQ(Page(m, c.page, c.size, &pageCount), c.ids != nullptr ? c.ids : all);
        EXPECT_EQ(pageCount, c.pageCount);
    }
}

TEST(CommittedChangelists, FiltersIgnoreCaseAndOnlyMatchesCount)
{
    Mainline m;
    CSCMChangelistList list;
    // Ids 3, 6 and 9 belong to Ann and the rest to bob; even ids are on Dev and odd ones on Main.
    for (uint32_t id = 1; id <= 9; ++id)
        list.AddChangelist(Plain(id, "cl", id % 3 == 0 ? "Ann" : "bob", id % 2 == 0 ? "Dev" : "Main").release());
    ASSERT_TRUE(m.db.WriteAllCommittedChangelists(list));

    int pageCount = 0;
    // Three records match Ann, so size 2 gives 2 pages. Counting all nine records would give 5.
    // Paging therefore has to come after filtering.
    EXPECT_EQ(Page(m, 0, 2, &pageCount, "ANN"), "9,6");
    EXPECT_EQ(pageCount, 2);
    EXPECT_EQ(Page(m, 1, 2, &pageCount, "ann"), "3");
    // Both filters must match: of the even ids 8, 6, 4 and 2, changelist 6 drops out because it is
    // Ann's.
    EXPECT_EQ(Page(m, 0, 0, &pageCount, "bob", "dev"), "8,4,2");
    EXPECT_EQ(pageCount, 1);
    EXPECT_EQ(Page(m, 0, 5, &pageCount, "", "main"), "9,7,5,3,1");
}

TEST(CommittedChangelists, SingleLookup)
{
    Mainline m;
    CSCMChangelistList list;
    // The list starts with an unrelated changelist so that the test can see the lookup empty it,
    // even when there is no file to search.
    Fill(list, {99});
    EXPECT_TRUE(m.db.ReadSingleCommittedChangelist(list, 5));
    EXPECT_EQ(list.GetCount(), 0u) << "a missing history finds nothing";

    WriteHistory(m, {4, 5, 6});
    ASSERT_TRUE(m.db.ReadSingleCommittedChangelist(list, 5));
    EXPECT_EQ(Ids(list), "5");
    EXPECT_EQ(list.FetchChangelistAt(1)->m_strName.Compare("cl5"), 0);
    // An id that the history lacks is not an error: the call succeeds, and the empty list is the
    // answer.
    EXPECT_TRUE(m.db.ReadSingleCommittedChangelist(list, 7));
    EXPECT_EQ(Ids(list), "");
}

TEST(CommittedChangelists, MoveAppendsToTheHistoryAndLeavesPending)
{
    Mainline m;
    CSCMChangelistList pending;
    pending.AddChangelist(Rich(7).release());
    Fill(pending, {8, 9});
    ASSERT_TRUE(m.db.WritePendingChangelists(pending));

    std::unique_ptr<CSCMChangelist> seven = Rich(7);
    ASSERT_TRUE(m.db.MarkPendingChangelistAsCommitted(*seven, 1));
    // The history must hold the changelist with its pending flag at 0, so the expected record is
    // built with it cleared.
    seven->m_bPending = 0;
    const ByteImage record = Record(*seven);
    const Bytes history = ReadAll(m.Committed());
    EXPECT_EQ(history, HistoryOf(4, {record}));
    // 14 is 2 header bytes, 4 + 4 for the two lengths around the record, and 4 for the closing 0.
    EXPECT_EQ(history.size(), record.size() + 14);
    EXPECT_EQ(PendingIds(m), "8,9");

    // Without the append flag the changelist only leaves the pending file.
    ASSERT_TRUE(m.db.MarkPendingChangelistAsCommitted(*Plain(9, "cl9"), 0));
    EXPECT_EQ(PendingIds(m), "8");
    EXPECT_EQ(ReadAll(m.Committed()), history);

    // The history now exists with changelist 7 in it, so the new record has to go behind that one.
    // Newest first then reads "8,7".
    ASSERT_TRUE(m.db.MarkPendingChangelistAsCommitted(*Plain(8, "cl8"), 1));
    EXPECT_EQ(Page(m, 0, 0), "8,7");
    CSCMChangelistList single;
    ASSERT_TRUE(m.db.ReadSingleCommittedChangelist(single, 8));
    EXPECT_EQ(single.FetchChangelistAt(1)->m_bPending, 0);
}

TEST(CommittedChangelists, MoveOfAChangelistThatIsNotPendingChangesNothing)
{
    Mainline m;
    WritePending(m, {1});
    WriteHistory(m, {5});
    const Bytes pending = ReadAll(m.Pending());
    const Bytes history = ReadAll(m.Committed());
    // The call must find the changelist in the pending file before it appends; otherwise a failed
    // move would leave 2 in the history.
    EXPECT_FALSE(m.db.MarkPendingChangelistAsCommitted(*Plain(2, "cl2"), 1));
    EXPECT_EQ(ReadAll(m.Pending()), pending);
    EXPECT_EQ(ReadAll(m.Committed()), history);
}

// What a crash can leave of an append: the new record behind the old
// closing 0 that it was still to overwrite, or a part of it. Neither is
// part of the history; the next move cuts it off and appends its own.
TEST(CommittedChangelists, WhatACrashedAppendLeftIsNoPartOfTheHistory)
{
    const ByteImage one = Record(*Plain(1, "cl1"));
    const ByteImage lost = Record(*Plain(2, "cl2"));
    Bytes unfinished = HistoryOf(4, {one});
    // Everything of the append is on disk except its leading length: the closing 0 of the old
    // history still stands in that place, and that is what keeps the record out of the history.
    Append(unfinished, lost.Bytes());
    PutU32(unfinished, static_cast<uint32_t>(lost.size()));
    PutU32(unfinished, 0);
    Bytes torn = HistoryOf(4, {one});
    // Only the first nine bytes of the record were written, so the file ends inside a record and
    // not with a closing 0.
    Append(torn, lost.Prefix(9).Bytes());

    struct Case
    {
        // A reference, so no copy is made; both byte vectors live until the end of the test.
        const Bytes& file;
        const char* history;  // what a reader sees before the next move
    };
    // A plain reader still gets the old history from the unfinished append but fails on the torn
    // one. The next move must cope with both and reach the same result.
    for (const Case& c : {Case{unfinished, "1"}, Case{torn, "<failed>"}}) {
        Mainline m;
        WriteAll(m.Committed(), c.file);
        WritePending(m, {3});
        EXPECT_EQ(Page(m, 0, 0), c.history);

        LogCapture log;
        ASSERT_TRUE(m.db.MarkPendingChangelistAsCommitted(*Plain(3, "cl3"), 1));
        EXPECT_TRUE(log.HasPrefix(1, "Repository database file error, committed changelist file held bytes after"));
        std::unique_ptr<CSCMChangelist> three = Plain(3, "cl3");
        three->m_bPending = 0;
        // Nothing of the lost record 2 may remain, neither between the two records nor behind the
        // closing 0.
        EXPECT_EQ(ReadAll(m.Committed()), HistoryOf(4, {one, Record(*three)}));
    }
}

TEST(CommittedChangelists, MoveIntoABrokenHistoryIsRefused)
{
    Mainline m;
    WritePending(m, {3});
    Bytes broken{4, 'C'};
    // The whole file is 30 bytes long, so a record of 500 cannot be stepped over and the end of
    // the history cannot be found.
    PutU32(broken, 500);  // a record that runs past the end
    Append(broken, Bytes(20, 1));
    PutU32(broken, 0);
    WriteAll(m.Committed(), broken);
    const Bytes pending = ReadAll(m.Pending());

    LogCapture log;
    EXPECT_FALSE(m.db.MarkPendingChangelistAsCommitted(*Plain(3, "cl3"), 1));
    EXPECT_TRUE(log.Has(1, "Invalid DB file format - " + m.Committed()));
    EXPECT_EQ(ReadAll(m.Committed()), broken);
    // The changelist must stay pending, since it did not reach the history.
    EXPECT_EQ(ReadAll(m.Pending()), pending);
}

// A move whose pending rewrite did not happen finds the changelist as the
// newest committed record and does not append it twice.
TEST(CommittedChangelists, InterruptedMoveIsNotAppendedTwice)
{
    Mainline m;
    WritePending(m, {3, 4});
    std::unique_ptr<CSCMChangelist> three = Plain(3, "cl3");
    three->m_bPending = 0;
    // The history is planted as a move leaves it between its append and its pending rewrite: 3 is
    // the newest committed record and is still pending too.
    WriteAll(m.Committed(), HistoryOf(4, {Record(*Plain(1, "cl1")), Record(*three)}));

    // The repeated move succeeds and does just the part that was missing, taking 3 out of the
    // pending file.
    ASSERT_TRUE(m.db.MarkPendingChangelistAsCommitted(*three, 1));
    EXPECT_EQ(Page(m, 0, 0), "3,1");
    EXPECT_EQ(PendingIds(m), "4");

    // Another changelist that happens to have the newest record's id is
    // appended all the same.
    WriteAll(m.Committed(), HistoryOf(4, {Record(*Plain(4, "older"))}));
    ASSERT_TRUE(m.db.MarkPendingChangelistAsCommitted(*Plain(4, "cl4"), 1));
    // The records share id 4 but differ in name, so matching on the id alone would lose the new
    // changelist.
    EXPECT_EQ(Page(m, 0, 0), "4,4");
}

TEST(CommittedChangelists, RewritesKeepCommitOrderAndNeverShortenTheHistory)
{
    Mainline m;
    WriteHistory(m, {1, 2, 3});
    EXPECT_EQ(Page(m, 0, 0), "3,2,1");

    // What a reader gives, newest first, is no list to write back.
    CSCMChangelistList read;
    int pageCount = 0;
    // Size 2 reads {3, 2}, a list that is newest first and also one record short of the file.
    // Writing it back would reverse the history and drop changelist 1.
    ASSERT_TRUE(m.db.ReadCommittedChangelists(read, 0, 2, pageCount, 0, "", ""));
    const Bytes before = ReadAll(m.Committed());
    LogCapture log;
    EXPECT_FALSE(m.db.WriteAllCommittedChangelists(read));
    EXPECT_TRUE(log.HasPrefix(2, "Committed changelist file not rewritten"));
    EXPECT_EQ(ReadAll(m.Committed()), before);

    WriteHistory(m, {1, 2, 3, 4});
    EXPECT_EQ(Page(m, 0, 0), "4,3,2,1");
}

// An older history is read only while converting and with page size 0,
// and is then rewritten in the current version and its commit order.
TEST(CommittedChangelists, OlderVersionIsConvertedInCommitOrder)
{
    Mainline m;
    std::vector<ByteImage> records;
    for (uint32_t id : {1u, 2u, 3u})
        records.push_back(RecordImage(*Rich(id, 4), 3));
    WriteAll(m.Committed(), HistoryOf(3, records));

    LogCapture log;
    // The first attempt fails for want of the permission, the second because of its page size.
    // Neither converts the file.
    EXPECT_EQ(Page(m, 0, 0), "<failed>");
    EXPECT_TRUE(log.Has(2, "Old DB file format - " + m.Committed()));
    m.db.SetOldFormatAllowed(true);
    EXPECT_EQ(Page(m, 0, 10), "<failed>");
    // The filter matches nobody, so the list is empty, yet this read converts the file. The
    // comparison below shows that all three records are rewritten, not just those that match.
    EXPECT_EQ(Page(m, 0, 0, nullptr, "nobody"), "");

    std::vector<ByteImage> current;
    for (uint32_t id : {1u, 2u, 3u})
        current.push_back(RecordImage(*Rich(id, 3), 4));
    EXPECT_EQ(ReadAll(m.Committed()), HistoryOf(4, current));
}

// ---- recovery in the report and repair modes -------------------------------------

namespace
{
// One damaged file and how it is recovered: every record the damaged file
// still holds whole and those only its savepoint (when kept) holds.
struct RecoveryCase
{
    const char* name;
    bool pending;
    // When false, Damage deletes the savepoint that its own writes have made.
    bool keepSavepoint;
    // 1 reports what a repair would do, 2 repairs.
    int mode;
    const char* listed;   // what the caller's list holds afterwards
    // In these cases the read returns true when the savepoint was there to help and false without
    // it, although the list is filled both times.
    bool result;
    const char* notice;   // the level-1 line
    // Null where no file is rewritten, so there is nothing to read back.
    const char* written;  // what a reader sees after a repair
};

// Pending: saved {9}, then {1, 2} with the second record cut short: {1}
// is whole, and {9} only the savepoint holds. History: saved {1, 2}, then
// {1, 2, 3} with the leading length of record 2 damaged: {1} is whole from
// the oldest end and {3} from the newest, and {2} only the savepoint
// holds.
void Damage(Mainline& m, const RecoveryCase& c)
{
    if (c.pending) {
        // Two saves are needed: the second turns the file of the first into the savepoint.
        WritePending(m, {9});
        WritePending(m, {1, 2});
        Bytes file = ReadAll(m.Pending());
        file.resize(file.size() - 5);
        WriteAll(m.Pending(), file);
    } else {
        WriteHistory(m, {1, 2});
        WriteHistory(m, {1, 2, 3});
        Bytes file = ReadAll(m.Committed());
        // Offset of the second record's leading length: 2 header bytes, 8 bytes of framing and the
        // body of record 1.
        const size_t second = 2 + 8 + Record(*Plain(1, "cl1")).size();
        // Flipping this bit in the lowest byte changes the length by 64, so it no longer agrees
        // with the length behind the record. The records on both sides stay intact.
        file[second] ^= 0x40;
        WriteAll(m.Committed(), file);
    }
    if (!c.keepSavepoint)
        fs::remove(m.dir.Path(c.pending ? "Main_pendcl.rp~" : "Main_commcl.rp~"));
}

std::string Recover(Mainline& m, const RecoveryCase& c, bool& result)
{
    CSCMChangelistList list;
    int pageCount = 0;
    // The flag goes out through result because the ids are wanted even when the read returns
    // false.
    result = c.pending ? m.db.ReadPendingChangelists(list, c.mode)
                       : m.db.ReadCommittedChangelists(list, 0, 10, pageCount, c.mode, "", "");
    return Ids(list);
}

// Names and contents together, so comparing two snapshots shows a changed file as well as one that
// was added or removed.
std::map<std::string, Bytes> FilesOf(const ScratchDir& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        files[entry.path().filename().string()] = ReadAll(entry.path().string());
    return files;
}
}  // namespace

TEST(ChangelistRecovery, ReportAndRepairWithAndWithoutSavepoint)
{
    // Each notice has two wordings: the report announces what will be done, and the repair states
    // what was done.
    const char* pendingSaved = "Data will be recovered from last internal savepoint. Some pending changelists may have been lost.";
    const char* pendingSavedRepair = "Data recovered from last internal savepoint. Some pending changelists may have been lost.";
    const char* pendingReinit = "File will be reintialized with any data recovered from corrupt file. Some pending changelists may have been lost.";
    const char* pendingReinitRepair = "Reintializing with any data recovered from corrupt file. Some pending changelists may have been lost.";
    const char* historySaved = "Data will be recovered from last internal savepoint. Some committed changelist info may have been lost.";
    const char* historySavedRepair = "Data recovered from last internal savepoint. Some committed changelist info may have been lost.";
    const char* historyReinit = "File will be reintialized with any data recovered from corrupt file. Some committed changelist info may have been lost.";
    const char* historyReinitRepair = "Reintializing with any data recovered from corrupt file. Some committed changelist info may have been lost.";

    const RecoveryCase cases[] = {
        {"pending, savepoint, report", true, true, 1, "1,9", true, pendingSaved, nullptr},
        {"pending, savepoint, repair", true, true, 2, "1,9", true, pendingSavedRepair, "1,9"},
        {"pending, no savepoint, report", true, false, 1, "1", false, pendingReinit, nullptr},
        {"pending, no savepoint, repair", true, false, 2, "1", false, pendingReinitRepair, "1"},
        {"history, savepoint, report", false, true, 1, "3,2,1", true, historySaved, nullptr},
        {"history, savepoint, repair", false, true, 2, "3,2,1", true, historySavedRepair, "3,2,1"},
        {"history, no savepoint, report", false, false, 1, "3,1", false, historyReinit, nullptr},
        {"history, no savepoint, repair", false, false, 2, "3,1", false, historyReinitRepair, "3,1"},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mainline m;
        Damage(m, c);
        const auto before = FilesOf(m.dir);
        LogCapture log;
        bool result = false;
        EXPECT_EQ(Recover(m, c, result), c.listed);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(log.Has(5, (c.pending ? m.Pending() : m.Committed()) + "  had a problem."));
        EXPECT_TRUE(log.Has(1, c.notice));
        const std::string path = c.pending ? m.Pending() : m.Committed();
        const std::string savepoint = m.dir.Path(c.pending ? "Main_pendcl.rp~" : "Main_commcl.rp~");
        // The line must appear exactly when the savepoint was kept. The count is 1 in both kinds:
        // changelist 9 for the pending file, and 2 for the history, whose savepoint also holds 1
        // but adds nothing by it.
        EXPECT_EQ(log.Has(1, "  - 1 changelists that the savepoint " + savepoint +
                                 (c.mode == 1 ? " holds whole will be added to those the file still holds."
                                              : " holds whole were added to those the file still held.")),
                  c.keepSavepoint);
        EXPECT_TRUE(log.Has(1, std::string(c.mode == 1 ? "  - The damaged file will be kept as "
                                                       : "  - The damaged file was kept as ") +
                                   path + "~~."));
        if (c.mode == 1) {
            EXPECT_EQ(FilesOf(m.dir), before) << "a report changes no file";
            continue;
        }
        EXPECT_EQ(c.pending ? PendingIds(m) : Page(m, 0, 0), c.written);
        if (c.pending) {
            CSCMChangelistList rewritten;
            ASSERT_TRUE(m.db.ReadPendingChangelists(rewritten, 0));
            // Here {9} stored 101 and {1, 2} stored 102. Taking the lower one could hand out an id
            // that is already in use.
            EXPECT_EQ(rewritten.GetNextAvailableRecordIdForSavingOff(), 102u)
                << "the next free id is the higher of the two files'";
        }
        // The damaged file is kept aside under the name reported, and the
        // savepoint stays as it was.
        EXPECT_EQ(ReadAll(path + "~~"), before.at(c.pending ? "Main_pendcl.rpo" : "Main_commcl.rpo"));
        EXPECT_EQ(Exists(savepoint), c.keepSavepoint);
        if (c.keepSavepoint) {
            EXPECT_EQ(ReadAll(savepoint), before.at(c.pending ? "Main_pendcl.rp~" : "Main_commcl.rp~"));
        }
    }
}

// A repair whose rewrite of the recovered file fails says so: the problem
// is unresolved, the notice keeps its planned wording, and the damaged file
// stays as it was.
TEST(ChangelistRecovery, ARepairWhoseRewriteFailsLeavesTheFileAndIsUnresolved)
{
    const RecoveryCase cases[] = {
        {"pending, savepoint", true, true, 2, "1,9", true,
         "Data will be recovered from last internal savepoint. Some pending changelists may have been lost.", nullptr},
        {"pending, no savepoint", true, false, 2, "1", false,
         "File will be reintialized with any data recovered from corrupt file. Some pending changelists may have "
         "been lost.",
         nullptr},
        {"history, savepoint", false, true, 2, "3,2,1", true,
         "Data will be recovered from last internal savepoint. Some committed changelist info may have been lost.",
         nullptr},
        {"history, no savepoint", false, false, 2, "3,1", false,
         "File will be reintialized with any data recovered from corrupt file. Some committed changelist info may "
         "have been lost.",
         nullptr},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mainline m;
        Damage(m, c);
        const auto before = FilesOf(m.dir);
        const std::string path = c.pending ? m.Pending() : m.Committed();
        LogCapture log;
        bool result = false;
        {
            CKRFileFaultsScope faults;
            // Replaces the four characters ".rpo", so the fault hits the temporary file through
            // which the recovered data is written.
            const std::string temporary = path.substr(0, path.size() - 4) + ".~po";
            CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, temporary);
            // The caller still gets the recovered changelists; only the rewrite of the file fails.
            // The inner block ends the faults before the files are read again.
            EXPECT_EQ(Recover(m, c, result), c.listed);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem, path + "  had a problem."));
        // The same line must not also appear at the level that a completed repair uses.
        EXPECT_FALSE(log.Has(5, path + "  had a problem."));
        EXPECT_TRUE(log.Has(1, c.notice));
        EXPECT_TRUE(log.Has(1, "  - The file could not be rewritten: it is left as it is."));
        // No file kept aside under "~~" and no temporary one may be left, and the savepoint must
        // be unchanged.
        EXPECT_EQ(FilesOf(m.dir), before);
    }
}

// A torn append at the end of a history whose savepoint is older than the
// appends since: every whole record is kept, in commit order.
TEST(ChangelistRecovery, RepairOfATornAppendKeepsEveryWholeRecordInOrder)
{
    Mainline m;
    WriteHistory(m, {1});
    WriteHistory(m, {1, 2, 3});
    Bytes file = ReadAll(m.Committed());
    // A leading length of 48 followed by just two bytes of body, placed behind the closing 0.
    Append(file, Bytes{0x30, 0, 0, 0, 7, 7});
    WriteAll(m.Committed(), file);

    CSCMChangelistList list;
    int pageCount = 0;
    // Page size 1 does not limit the list: a recovery returns every record. The result is false
    // although a savepoint exists, which holds only changelist 1, and the file has that one whole.
    EXPECT_FALSE(m.db.ReadCommittedChangelists(list, 0, 1, pageCount, 2, "", ""));
    EXPECT_EQ(Ids(list), "3,2,1");
    EXPECT_EQ(Page(m, 0, 0), "3,2,1");
    // The rewritten history is the old one without the six torn bytes.
    EXPECT_EQ(ReadAll(m.Committed()).size(), file.size() - 6);
}

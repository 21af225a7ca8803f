/*
 * Exercises the event history file of an archive: the tests drive CRepositoryDatabase over a
 * scratch folder, then compare the file byte for byte or read it back as an event list. The file
 * starts with a version byte and 'e', followed by length-prefixed records and a closing zero
 * length, and appends, in-place changes, rewrites and repairs are checked against that form. The
 * mode passed to a read selects a plain load (0), an analysis that changes nothing (1) or a repair
 * (2). Failing writes, syncs and renames are injected through CKRFileFaults to see what stays on
 * disk.
 */
#include "RepoDbTestSupport.h"

#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRLogFront.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <memory>

using namespace repodbtest;

namespace
{
CVKDateTime FixedDate(short day)
{
    CVKDateTime date;
    date.SetDateTime(2007, 3, day, 12, 30, 0);
    return date;
}

// The bytes of a date-time in its stored form.
Bytes DateBytes(const CVKDateTime& date)
{
    // Uses the program's own serialiser and skips the header it puts in front. The tests therefore
    // compare dates for consistency and do not check how a date is encoded.
    CKRReqBuffer buffer;
    buffer += date;
    return Bytes(buffer.GetBufferPtr() + CKRReqBuffer::kHeaderSize, buffer.GetBufferPtr() + buffer.GetLength());
}

// ConstructEventOfType picks the class from the type, which is what makes the static_casts in the
// tests valid: a rename event, say, has to be made with SCMEventFileRenamed before its names are
// set.
std::unique_ptr<CSCMEvent> MakeEvent(short type, const char* version, const char* comment, short day = 1)
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(type));
    event->m_date = FixedDate(day);
    event->m_version = version;
    event->m_comment = comment;
    event->m_author = "ann";
    return event;
}

// A repository "Main" with archive directory "aaaaaaaa" in branch 0 of a
// database over a scratch folder.
struct Mainline
{
    // Declared before db, so that the folder outlives the database: members are destroyed in
    // reverse order.
    ScratchDir dir;
    CRepositoryDatabase db;
    CRepositoryObj repo;
    Mainline()
    {
        InitializeOver(dir, db);
        repo.m_name = "Main";
        repo.m_archiveBaseName = "aaaaaaaa";
        // The directory is there from the start but the event file is not; the first append makes
        // it.
        std::filesystem::create_directory(dir.Path("aaaaaaaa"));
    }
    std::string EventPath() const { return dir.Path("aaaaaaaa/aaaaaaaa_event.rpo"); }
    CKRString EventFile() const { return CKRString(EventPath().c_str()); }
};

// A hand-built version-2 record body: Latin-1 strings, changelist fields.
Bytes V2Record(const std::string& owner, short type, const CVKDateTime& date, const std::string& version,
               const std::string& comment)
{
    Bytes body;
    PutString(body, owner);
    PutU16(body, static_cast<uint16_t>(type));
    Append(body, DateBytes(date));
    PutString(body, "");       // label
    PutString(body, version);  // version
    PutString(body, comment);
    PutString(body, "bob");    // author
    PutString(body, "");       // changelist name
    PutU32(body, 0xFFFFFFFF);  // changelist id
    // The length counts the body without its own four bytes, so the next record starts at this
    // one's start + 4 + length.
    Bytes record;
    PutU32(record, static_cast<uint32_t>(body.size()));
    Append(record, body);
    return record;
}
}  // namespace

TEST(EventFile, FirstAppendCreatesTheFileWithOneRecordAndClosingZero)
{
    Mainline m;
    auto event = MakeEvent(SCMEventAddedToRepository, "", "made");
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *event));

    Bytes body;
    PutString(body, "Main");
    PutU16(body, 1);
    Append(body, DateBytes(FixedDate(1)));
    PutString(body, "");      // label
    PutString(body, "");      // version
    PutString(body, "made");  // comment
    PutString(body, "ann");   // author
    PutString(body, "");      // changelist name
    PutU32(body, 0xFFFFFFFF);
    // Version 3 followed by 'e' (0x65). A file with one record is thus 2 + 4 + body + 4 bytes, the
    // last four being the zero length that ends the chain.
    Bytes expected{0x03, 0x65};
    PutU32(expected, static_cast<uint32_t>(body.size()));
    Append(expected, body);
    PutU32(expected, 0);
    EXPECT_EQ(ReadAll(m.EventPath()), expected);

    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.FetchSCMEventAt(1)->m_comment.GetSafeStringPtr(), "made");
}

TEST(EventFile, TypeExtrasRoundTripAndFiltersSelectOwnerAndVersion)
{
    Mainline m;
    CRepositoryFile file;
    file.m_name = "a.c";
    // The parent leads to the event file: a file's events are kept in that of its repository and
    // told apart by the owner name in the record.
    file.m_pParent = &m.repo;

    auto renamed = MakeEvent(SCMEventFileRenamed, "2", "rename");
    static_cast<CSCMEventRenamed&>(*renamed).m_oldName = "old.c";
    static_cast<CSCMEventRenamed&>(*renamed).m_newName = "a.c";
    auto rollback = MakeEvent(SCMEventRollbackPromote, "3", "undo", 2);
    static_cast<CSCMEventRollbackPromoteRebase&>(*rollback).m_nAction = eRollbackRestored;
    static_cast<CSCMEventRollbackPromoteRebase&>(*rollback).m_branchName = "dev";
    auto state = MakeEvent(SCMEventStateChanged, "3", "state", 3);
    static_cast<CSCMEventStateChanged&>(*state).m_nOldStateID = 4;
    static_cast<CSCMEventStateChanged&>(*state).m_nNewStateID = 9;
    static_cast<CSCMEventStateChanged&>(*state).m_newStateText = "Done";
    auto typeChange = MakeEvent(SCMEventBranchTypeChange, "", "type", 4);
    static_cast<CSCMEventBranchTypeChange&>(*typeChange).m_previousOwner = "carl";
    static_cast<CSCMEventBranchTypeChange&>(*typeChange).m_nNewType = 2;

    ASSERT_TRUE(m.db.WriteSCMEventInfo(file, *renamed));
    ASSERT_TRUE(m.db.WriteSCMEventInfo(file, *rollback));
    ASSERT_TRUE(m.db.WriteSCMEventInfo(file, *state));
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *typeChange));
    // An event of another file in the same event file, so that the reads below have something to
    // leave out.
    auto other = MakeEvent(SCMEventCheckedIn, "1", "other file");
    ASSERT_TRUE(CRepositoryDatabase::WriteSCMEventInfoToFile(m.EventFile(), "b.c", *other, false));

    CSCMEventList fileEvents;
    ASSERT_TRUE(m.db.ReadSCMEventListForFile(file, fileEvents));
    ASSERT_EQ(fileEvents.GetCount(), 3u);
    // Tells the events apart by class, not by position, so no order is assumed. An event read back
    // as an unexpected class ends in the last branch and fails.
    for (unsigned int i = 1; i <= 3; ++i) {
        const CSCMEvent* e = fileEvents.FetchSCMEventAt(i);
        if (const auto* r = dynamic_cast<const CSCMEventRenamed*>(e)) {
            EXPECT_STREQ(r->m_oldName.GetSafeStringPtr(), "old.c");
            EXPECT_STREQ(r->m_newName.GetSafeStringPtr(), "a.c");
        } else if (const auto* b = dynamic_cast<const CSCMEventRollbackPromoteRebase*>(e)) {
            EXPECT_EQ(b->m_nAction, static_cast<uint32_t>(eRollbackRestored));
            EXPECT_STREQ(b->m_branchName.GetSafeStringPtr(), "dev");
        } else if (const auto* s = dynamic_cast<const CSCMEventStateChanged*>(e)) {
            EXPECT_EQ(s->m_nOldStateID, 4u);
            EXPECT_EQ(s->m_nNewStateID, 9u);
            EXPECT_STREQ(s->m_newStateText.GetSafeStringPtr(), "Done");
        } else {
            ADD_FAILURE() << "unexpected event type " << e->m_nEventType;
        }
    }

    CSCMEventList repoEvents;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, repoEvents, 0));
    ASSERT_EQ(repoEvents.GetCount(), 1u);
    const auto* t = dynamic_cast<const CSCMEventBranchTypeChange*>(repoEvents.FetchSCMEventAt(1));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->m_previousOwner.GetSafeStringPtr(), "carl");
    EXPECT_EQ(t->m_nNewType, 2);

    CSCMEventList states;
    CKRStringList names;
    // The two lists run in step: the name at position 1 owns the event at position 1.
    ASSERT_TRUE(m.db.ReadAllStateChangeEventsForAllFilesInRepo(m.repo, states, names));
    ASSERT_EQ(states.GetCount(), 1u);
    EXPECT_STREQ(names.GetStringAt(1)->GetSafeStringPtr(), "a.c");
}

TEST(EventFile, AppendRefusesAFileWhoseEndIsNotAClosingZero)
{
    Mainline m;
    // The record claims 5 bytes but 2 follow, so a walk along the lengths cannot reach a closing
    // zero.
    WriteAll(m.EventPath(), Bytes{3, 'e', 5, 0, 0, 0, 1, 2});
    const Bytes before = ReadAll(m.EventPath());
    LogCapture log;
    auto event = MakeEvent(SCMEventAddedToRepository, "", "x");
    EXPECT_FALSE(m.db.WriteSCMEventInfo(m.repo, *event));
    EXPECT_TRUE(log.Has(1, "Repository database file error, event file corrupt: " + m.EventPath()));
    EXPECT_EQ(ReadAll(m.EventPath()), before);
}

TEST(EventFile, FailedAppendRestoresThePreviousTail)
{
    Mainline m;
    auto first = MakeEvent(SCMEventAddedToRepository, "", "first");
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *first));
    const Bytes before = ReadAll(m.EventPath());

    // Fail the record write, then the length write: the file is as before
    // each time and a later append still works.
    for (unsigned int nth : {1u, 2u}) {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kWrite, nth, ENOSPC, m.EventPath());
        LogCapture log;
        auto second = MakeEvent(SCMEventCheckedIn, "", "second");
        EXPECT_FALSE(m.db.WriteSCMEventInfo(m.repo, *second)) << nth;
        EXPECT_EQ(ReadAll(m.EventPath()), before) << nth;
    }
    auto third = MakeEvent(SCMEventCheckedIn, "", "third", 2);
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *third));
    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
    EXPECT_EQ(list.GetCount(), 2u);
}

TEST(EventFile, Version2Latin1FileIsRewrittenAsVersion3Utf8)
{
    Mainline m;
    Bytes old{2, 'e'};
    Append(old, V2Record("Main", SCMEventAddedToRepository, FixedDate(1), "", "caf\xE9"));
    // The owner name has Latin-1 bytes as well, because the owner is the key by which a file's
    // events are found.
    Append(old, V2Record("r\xE9sum\xE9.txt", SCMEventCheckedIn, FixedDate(2), "1", "na\xEFve"));
    PutU32(old, 0);
    WriteAll(m.EventPath(), old);

    {
        LogCapture log;
        CSCMEventList refused;
        EXPECT_FALSE(m.db.ReadSCMEventListForRepo(m.repo, refused, 0));
        EXPECT_TRUE(log.Has(1, "Old DB file format - " + m.EventPath()));
    }

    // With permission a plain read also rewrites the file: the old bytes go to the savepoint
    // ".rp~", and no ".~po" file is left at the end. In the comment the single byte E9 becomes C3
    // A9.
    m.db.SetOldFormatAllowed(true);
    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.FetchSCMEventAt(1)->m_comment.GetSafeStringPtr(), "caf\xC3\xA9");

    EXPECT_EQ(ReadAll(m.dir.Path("aaaaaaaa/aaaaaaaa_event.rp~")), old);
    const Bytes rewritten = ReadAll(m.EventPath());
    ASSERT_GE(rewritten.size(), 6u);
    EXPECT_EQ(rewritten[0], 3);
    EXPECT_EQ(rewritten[1], 'e');
    EXPECT_FALSE(Exists(m.dir.Path("aaaaaaaa/aaaaaaaa_event.~po")));

    // Forbidden again, so the read below works only because the file is now version 3. It looks
    // the file up by its UTF-8 name, which shows that the owner was converted too.
    m.db.SetOldFormatAllowed(false);
    CRepositoryFile file;
    file.m_name = "r\xC3\xA9sum\xC3\xA9.txt";
    file.m_pParent = &m.repo;
    CSCMEventList fileEvents;
    ASSERT_TRUE(m.db.ReadSCMEventListForFile(file, fileEvents));
    ASSERT_EQ(fileEvents.GetCount(), 1u);
    EXPECT_STREQ(fileEvents.FetchSCMEventAt(1)->m_comment.GetSafeStringPtr(), "na\xC3\xAFve");
}

TEST(EventFile, DestroyNegatesTypesInPlace)
{
    Mainline m;
    auto a1 = MakeEvent(SCMEventCheckedIn, "1", "a1");
    auto b1 = MakeEvent(SCMEventCheckedIn, "1", "b1");
    auto a2 = MakeEvent(SCMEventCheckedIn, "2", "a2", 2);
    ASSERT_TRUE(CRepositoryDatabase::WriteSCMEventInfoToFile(m.EventFile(), "a.c", *a1, false));
    ASSERT_TRUE(CRepositoryDatabase::WriteSCMEventInfoToFile(m.EventFile(), "b.c", *b1, false));
    ASSERT_TRUE(CRepositoryDatabase::WriteSCMEventInfoToFile(m.EventFile(), "a.c", *a2, false));
    const Bytes before = ReadAll(m.EventPath());

    // Marks the events of a.c by negating the type where it stands. No record moves, so the
    // lengths and the file size stay as they are.
    ASSERT_TRUE(m.db.RemoveSCMEventsForDestroyedRepoOrFile(m.repo, "a.c"));
    const Bytes after = ReadAll(m.EventPath());
    ASSERT_EQ(after.size(), before.size());
    // Only the two type fields of a.c's records changed: 4 became -4.
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i])
            changed.push_back(i);
    // Two records with a two-byte type each. As a little-endian 16-bit number 4 is 04 00 and -4 is
    // FC FF, so both bytes change.
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(after[changed[0]], 0xFC);
    EXPECT_EQ(after[changed[1]], 0xFF);

    CSCMEventList all;
    // A read over all owners skips the negated records and gives b1 alone.
    ASSERT_TRUE(CRepositoryDatabase::ReadSCMEventListForFileFromFile(m.EventFile(), CKRString(), false, all,
                                                                     false, 0, nullptr, SCMEventUnknown));
    ASSERT_EQ(all.GetCount(), 1u);
    EXPECT_STREQ(all.FetchSCMEventAt(1)->m_comment.GetSafeStringPtr(), "b1");
}

TEST(EventFile, ReplaceLabeledRemovesTheEarlierSameLabel)
{
    Mainline m;
    CSCMEventLabeled first;
    first.m_label = "Release";
    first.m_date = FixedDate(1);
    CSCMEventLabeled again;
    again.m_label = "RELEASE";
    again.m_date = FixedDate(2);
    ASSERT_TRUE(m.db.ReplaceSCMEventLabeledInfo(m.repo, first));
    // The label is compared without regard to letter case, so RELEASE replaces Release instead of
    // standing beside it.
    ASSERT_TRUE(m.db.ReplaceSCMEventLabeledInfo(m.repo, again));
    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.FetchSCMEventAt(1)->m_label.GetSafeStringPtr(), "RELEASE");
}

TEST(EventFile, TruncatedFileIsReportedAndRepairedKeepingReadableRecords)
{
    Mainline m;
    for (short day = 1; day <= 3; ++day) {
        auto event = MakeEvent(SCMEventCheckedIn, "", "event", day);
        ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *event));
    }
    Bytes damaged = ReadAll(m.EventPath());
    // Ten bytes are the closing zero and the last six of the third record. Two whole records
    // remain in front of the cut.
    damaged.resize(damaged.size() - 10);  // the third record is cut
    WriteAll(m.EventPath(), damaged);

    {
        LogCapture log;
        CSCMEventList list;
        // The analysis returns failure but still fills the list with the two events it could read,
        // and leaves the file alone.
        EXPECT_FALSE(m.db.ReadSCMEventListForRepo(m.repo, list, 1));
        EXPECT_EQ(list.GetCount(), 2u);
        EXPECT_TRUE(log.Has(5, m.EventPath() + "  had a problem."));
        EXPECT_TRUE(log.Has(1, "File will be reintialized with any data recovered from corrupt file. Some history "
                               "information may be lost."));
        EXPECT_EQ(ReadAll(m.EventPath()), damaged);
    }
    {
        LogCapture log;
        CSCMEventList list;
        // The repair succeeds with the same two events. The third is gone from the history and
        // remains as a fragment in the file kept aside.
        EXPECT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 2));
        EXPECT_EQ(list.GetCount(), 2u);
        EXPECT_TRUE(log.Has(1, "Reintializing with any data recovered from corrupt file. Some history information "
                               "may be lost."));
    }
    // The damaged file is kept aside; there was no savepoint, and the
    // repair makes none of it.
    EXPECT_EQ(ReadAll(m.EventPath() + "~~"), damaged);
    EXPECT_FALSE(Exists(m.dir.Path("aaaaaaaa/aaaaaaaa_event.rp~")));
    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
    EXPECT_EQ(list.GetCount(), 2u);
    auto more = MakeEvent(SCMEventCheckedIn, "", "after repair", 4);
    // The repaired file ends in a closing zero again, or this append would be refused.
    EXPECT_TRUE(m.db.WriteSCMEventInfo(m.repo, *more));
}

TEST(EventFile, HugeStoredLengthIsDamageNotAnAllocation)
{
    Mainline m;
    Bytes bytes{3, 'e'};
    // The file has ten bytes in all while the length claims almost 4 GiB; the reader reports the
    // mismatch as a corrupt file.
    PutU32(bytes, 0xFFFFFFF0);
    PutU32(bytes, 0);
    WriteAll(m.EventPath(), bytes);
    LogCapture log;
    CSCMEventList list;
    EXPECT_FALSE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
    EXPECT_TRUE(log.Has(1, "Repository database file error, event file corrupt: " + m.EventPath()));
}

TEST(EventFile, ArchiveNamesThatAreNotOnePathComponentAreRefused)
{
    Mainline m;
    auto event = MakeEvent(SCMEventAddedToRepository, "", "x");
    // The name serves both as a directory and as the start of the file name, so a separator or a
    // dot name would change where the path leads. Building the path fails by itself, and the
    // append fails with it.
    for (const char* bad : {"", "..", ".", "../outside", "a/b"}) {
        m.repo.m_archiveBaseName = bad;
        CKRString path;
        EXPECT_FALSE(m.db.BuildFullRepoObjEventDBFileName(m.repo, path)) << bad;
        EXPECT_FALSE(m.db.WriteSCMEventInfo(m.repo, *event)) << bad;
    }
    EXPECT_FALSE(Exists(m.dir.Path("outside_event.rpo")));
}

TEST(EventFile, AppendToAnEmptyOldFileRewritesItFirst)
{
    Mainline m;
    // A version-2 header and a closing zero, with no record. The append first brings the file to
    // version 3 and then adds to it, so that no version-3 record ends up behind a version-2
    // header.
    WriteAll(m.EventPath(), Bytes{2, 'e', 0, 0, 0, 0});
    m.db.SetOldFormatAllowed(true);
    auto event = MakeEvent(SCMEventAddedToRepository, "", "made");
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *event));
    const Bytes bytes = ReadAll(m.EventPath());
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(ReadAll(m.dir.Path("aaaaaaaa/aaaaaaaa_event.rp~")), (Bytes{2, 'e', 0, 0, 0, 0}));
    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(EventFile, CustomFieldChangeKeepsBothValueTables)
{
    Mainline m;
    auto event = MakeEvent(SCMEventCustomFieldChanged, "2", "fields");
    auto* changed = static_cast<CSCMEventCustomFieldChanged*>(event.get());
    auto* oldValues = new CSCMCustomFieldValueList;
    oldValues->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 1000, new CKRString("a")));
    // oldValues and newValues are used again in the comparison at the end, so the event that holds
    // them has to live that long.
    changed->SetOldValues(oldValues);
    auto* newValues = new CSCMCustomFieldValueList;
    newValues->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 1000, new CKRString("b")));
    newValues->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1001, new int32_t(-7)));
    newValues->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeFloat, 1002, new double(2.5)));
    newValues->AddCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeDateTime, 1003, new CVKDateTime(FixedDate(5))));
    // A check box carries its value in the pointer itself, here 1; the other types above point to
    // an object made for them.
    newValues->AddCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeCheckBox, 1004, reinterpret_cast<void*>(1)));
    changed->SetNewValues(newValues);
    ASSERT_TRUE(CRepositoryDatabase::WriteSCMEventInfoToFile(m.EventFile(), "a.c", *event, false));

    CSCMEventList list;
    ASSERT_TRUE(CRepositoryDatabase::ReadSCMEventListForFileFromFile(m.EventFile(), "a.c", false, list, false, 0,
                                                                     nullptr, SCMEventUnknown));
    ASSERT_EQ(list.GetCount(), 1u);
    const auto* read = dynamic_cast<const CSCMEventCustomFieldChanged*>(list.FetchSCMEventAt(1));
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->GetOldValues(), nullptr);
    ASSERT_NE(read->GetNewValues(), nullptr);
    EXPECT_TRUE(*read->GetOldValues() == *oldValues);
    EXPECT_TRUE(*read->GetNewValues() == *newValues);
}

TEST(EventFile, ForeignHeaderIsRefusedAndSetAsideOnlyInRepair)
{
    for (int mode : {0, 1, 2}) {
        Mainline m;
        // 4 in the version byte is not accepted. The rest has the form of an empty history, so the
        // header is the sole reason for the refusal.
        const Bytes foreign{4, 'e', 0, 0, 0, 0};
        WriteAll(m.EventPath(), foreign);
        LogCapture log;
        CSCMEventList list;
        // This direct read fails in mode 2 as well, even though it moves the file aside.
        // ReadSCMEventListForRepo reports the same repair as a success, as a later test shows.
        EXPECT_FALSE(CRepositoryDatabase::ReadSCMEventListForFileFromFile(m.EventFile(), CKRString(), true, list,
                                                                          false, mode, nullptr, SCMEventUnknown));
        if (mode == 2) {
            EXPECT_FALSE(Exists(m.EventPath()));
            EXPECT_EQ(ReadAll(m.EventPath() + "~~"), foreign);
        } else {
            EXPECT_TRUE(log.Has(1, "Invalid DB file format - " + m.EventPath())) << mode;
            EXPECT_EQ(ReadAll(m.EventPath()), foreign) << mode;
        }
    }
}

namespace
{
// An event file with "first" committed and an append of "orphan" that a
// crash ended before its length replaced the old closing 0: the orphan
// record and its closing 0 lie behind the closing 0.
Bytes FileWithOrphan(Mainline& m)
{
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has to return one.
    EXPECT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventAddedToRepository, "", "first")));
    const Bytes committed = ReadAll(m.EventPath());
    EXPECT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", "orphan", 2)));
    const Bytes both = ReadAll(m.EventPath());
    Bytes orphaned = committed;
    // In the two-event file the four bytes that were the closing zero hold the second record's
    // length. Taking the tail from the old file size on leaves that length out: the result is the
    // old file with its zero, then the second record's body and another zero.
    orphaned.insert(orphaned.end(), both.begin() + static_cast<long>(committed.size()), both.end());
    WriteAll(m.EventPath(), orphaned);
    return orphaned;
}

std::vector<std::string> Comments(const CSCMEventList& list)
{
    std::vector<std::string> comments;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        comments.push_back(list.FetchSCMEventAt(i)->m_comment.GetSafeStringPtr());
    return comments;
}

size_t CountLines(const LogCapture& log, const std::string& prefix)
{
    size_t count = 0;
    // rfind with position 0 can match at the start alone, so this counts the lines that begin with
    // the prefix.
    for (const LogCapture::Line& line : log.Lines())
        count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}
}  // namespace

TEST(EventFile, OrphanBehindTheClosingZeroIsCutByTheNextAppend)
{
    Mainline m;
    FileWithOrphan(m);
    LogCapture log;
    // Before it adds its record, the append cuts the file back to just behind the closing zero.
    // Without that cut a new record shorter than the orphan would leave a rest of it behind the
    // new end.
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", "next", 3)));
    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 1));
    EXPECT_EQ(Comments(list), (std::vector<std::string>{"first", "next"}));
    EXPECT_EQ(CountLines(log, "Repository database file error, event file"), 1u);
    EXPECT_TRUE(log.Has(1, "Repository database file error, event file held bytes after its last record, removed: " +
                               m.EventPath()));
    EXPECT_EQ(log.Lines().size(), 1u);  // nothing counted as a problem afterwards
}

TEST(EventFile, AppendAfterAnOutsideChangeFindsTheEndByWalkingTheRecords)
{
    // An append finds the end where the last one left it only while the
    // file is as that append left it; after another writer's change it
    // walks the records again and sees what that writer left.
    Mainline m;
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventAddedToRepository, "", "first")));
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", "second", 2)));
    // The closing zero occupies the four bytes before this position, so the third record's length
    // will be written at secondEnd - 4.
    const size_t secondEnd = ReadAll(m.EventPath()).size();

    // A torn record behind the closing 0 (the length changed): cut.
    Bytes bytes = ReadAll(m.EventPath());
    // A length of 40 with a single byte behind it. The walk ends at the closing zero in front, so
    // these five bytes lie beyond the history and are cut.
    PutU32(bytes, 40);
    bytes.push_back(1);
    WriteAll(m.EventPath(), bytes);
    {
        LogCapture log;
        ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", "third", 3)));
        EXPECT_TRUE(log.Has(1, "Repository database file error, event file held bytes after its last record, removed: " +
                                   m.EventPath()));
    }

    // The last record's length changed in place (same file length): the
    // chain no longer ends in a closing 0, and the append is refused.
    bytes = ReadAll(m.EventPath());
    // One more in the length sends the walk one byte past the start of the closing zero, where
    // three bytes are left and no whole length can be read.
    bytes[secondEnd - 4] += 1;
    WriteAll(m.EventPath(), bytes);
    LogCapture log;
    EXPECT_FALSE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", "fourth", 4)));
    EXPECT_TRUE(log.Has(1, "Repository database file error, event file corrupt: " + m.EventPath()));
    EXPECT_EQ(ReadAll(m.EventPath()), bytes);
}

TEST(EventFile, BytesBehindTheClosingZeroAreReportedByEveryReader)
{
    const std::string text = "Repository database file error, event file holds bytes after its last record: ";
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Mainline m;
        const Bytes orphaned = FileWithOrphan(m);
        LogCapture log;
        CSCMEventList list;
        const bool ok = m.db.ReadSCMEventListForRepo(m.repo, list, mode);
        EXPECT_EQ(Comments(list), std::vector<std::string>{"first"});
        if (mode == 0) {
            // A plain load has every committed record: it succeeds, and says so.
            EXPECT_TRUE(ok);
            EXPECT_TRUE(log.Has(1, text + m.EventPath()));
            EXPECT_EQ(ReadAll(m.EventPath()), orphaned);
        } else {
            // The analyzer counts the file as a problem; a repair rewrites it.
            // It is named as the append a crash cut short, not as a corrupt
            // file whose history may be lost.
            EXPECT_EQ(ok, mode == 2);
            EXPECT_TRUE(log.Has(5, m.EventPath() + "  had a problem."));
            EXPECT_TRUE(log.Has(1, mode == 1 ? "  - An append that a crash cut short will be cut back to the last "
                                               "whole record: the events it was adding never became part of the "
                                               "history and are dropped."
                                             : "  - An append that a crash cut short was cut back to the last whole "
                                               "record: the events it was adding never became part of the history "
                                               "and were dropped."));
            // These are the words for a damaged record, where history may be lost; here nothing
            // committed is missing.
            EXPECT_FALSE(log.HasPrefix(1, "File will be reintialized"));
            EXPECT_FALSE(log.HasPrefix(1, "Reintializing"));
            EXPECT_EQ(ReadAll(m.EventPath()) == orphaned, mode == 1);
        }
    }
}

TEST(EventFile, RepairThatCannotRewriteTheFileLeavesItUnresolved)
{
    // A damaged file (a torn tail, or a record cut short) whose rewrite
    // fails is a problem the repair leaves: counted unresolved, worded as
    // not done, the file as it was.
    for (const bool torn : {true, false}) {
        SCOPED_TRACE(torn ? "torn tail" : "cut record");
        Mainline m;
        Bytes damaged = FileWithOrphan(m);
        if (!torn) {
            // This append first cuts the orphan, so what is damaged afterwards is the new last
            // record alone.
            ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", "cut", 3)));
            damaged = ReadAll(m.EventPath());
            damaged.resize(damaged.size() - 10);  // the last record and the closing 0
            WriteAll(m.EventPath(), damaged);
        }
        CKRFileFaultsScope faults;
        // Fails the first rename in the archive directory, which the repair needs to put its
        // result in place.
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EACCES, m.dir.Path("aaaaaaaa/"));
        LogCapture log;
        CSCMEventList list;
        EXPECT_FALSE(m.db.ReadSCMEventListForRepo(m.repo, list, 2));
        // A problem that stays has its own log level. The level 5 line, used when the file was
        // repaired, must not appear as well, or the file would be reported both ways.
        EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem, m.EventPath() + "  had a problem."));
        EXPECT_FALSE(log.Has(5, m.EventPath() + "  had a problem."));
        EXPECT_TRUE(log.Has(1, "  - The file could not be rewritten: it was left as it was."));
        // The announcement keeps the wording of an analysis, "will be", since the cut or the
        // rewrite has not happened.
        EXPECT_TRUE(log.HasPrefix(1, torn ? "  - An append that a crash cut short will be cut back"
                                          : "File will be reintialized"));
        EXPECT_EQ(ReadAll(m.EventPath()), damaged);
    }
}

TEST(EventFile, RepairSetsAsideAFileWithAForeignHeaderAndSaysSo)
{
    // A repair moves a file whose header is no history header to "~~": the
    // report names where its bytes went and counts it repaired; when the
    // move fails the file is left and the problem stays unresolved.
    for (const bool moveFails : {false, true}) {
        SCOPED_TRACE(moveFails ? "move fails" : "moved");
        Mainline m;
        const Bytes foreign{4, 'e', 0, 0, 0, 0};
        WriteAll(m.EventPath(), foreign);
        CKRFileFaultsScope faults;
        if (moveFails)
            CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EACCES, m.dir.Path("aaaaaaaa/"));
        LogCapture log;
        CSCMEventList list;
        // Once the file has been moved away, the history starts again empty and the read counts as
        // a success. If the move fails, the read fails too.
        EXPECT_EQ(m.db.ReadSCMEventListForRepo(m.repo, list, 2), !moveFails);
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(log.Has(kLogLevelUnresolvedProblem, m.EventPath() + "  had a problem."), moveFails);
        EXPECT_EQ(log.Has(5, m.EventPath() + "  had a problem."), !moveFails);
        EXPECT_EQ(log.Has(1, "  - The file could not be rewritten: it was left as it was."), moveFails);
        EXPECT_EQ(log.Has(1, "  - Its header is not that of a history file: it was kept as " + m.EventPath() +
                                 "~~ and the history starts again empty."),
                  !moveFails);
        EXPECT_EQ(ReadAll(moveFails ? m.EventPath() : m.EventPath() + "~~"), foreign);
    }
}

TEST(EventFile, ASecondSetAsideKeepsTheFirst)
{
    // A file set aside by an earlier repair may be the only copy of an older
    // history: the next one goes beside it, under the first free name.
    Mainline m;
    const Bytes first{4, 'e', 1, 1, 1, 1};
    const Bytes second{4, 'e', 2, 2, 2, 2};
    // With "~~" taken the next name is "~~2"; there is no "~~1".
    WriteAll(m.EventPath() + "~~", first);
    WriteAll(m.EventPath(), second);
    LogCapture log;
    CSCMEventList list;
    EXPECT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 2));
    EXPECT_TRUE(log.Has(1, "  - Its header is not that of a history file: it was kept as " + m.EventPath() +
                               "~~2 and the history starts again empty."));
    EXPECT_EQ(ReadAll(m.EventPath() + "~~"), first);
    EXPECT_EQ(ReadAll(m.EventPath() + "~~2"), second);
}

// Every name a damaged history may be kept under taken: nothing of it is
// changed, and one unresolved line names the first name as the way out, in
// the words the server files' repair uses for its ".bad" names.
TEST(EventFile, EverySetAsideNameTakenLeavesTheFileWithItsWayOut)
{
    Mainline m;
    for (short day = 1; day <= 2; ++day)
        ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", "event", day)));
    Bytes damaged = ReadAll(m.EventPath());
    damaged.resize(damaged.size() - 10);
    WriteAll(m.EventPath(), damaged);
    const Bytes taken{4, 'e', 9, 9, 9, 9};
    WriteAll(m.EventPath() + "~~", taken);
    // Together with the bare "~~" this occupies 999 names, the last one "~~999", so the repair
    // runs out of names and has to stop before it changes the file.
    for (int n = 2; n <= 999; ++n)
        WriteAll(m.EventPath() + "~~" + std::to_string(n), taken);
    LogCapture log;
    CSCMEventList list;
    EXPECT_FALSE(m.db.ReadSCMEventListForRepo(m.repo, list, 2));
    const std::string path = m.EventPath();
    // The report names the bare "~~" as the one to move, since a single free name is enough for
    // the next repair to keep the damaged file.
    EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem,
                        "  *** Problem: the damaged history \"" + path + "\" cannot be kept aside for its repair: "
                        "every name from \"" + path + "~~\" to \"" + path + "~~999\" is taken; nothing of it is "
                        "changed. Way out: move aside \"" + path + "~~\" (this loses a damaged copy of it that an "
                        "earlier repair kept), then repair again. ***"));
    EXPECT_EQ(ReadAll(path), damaged);
    EXPECT_EQ(ReadAll(path + "~~"), taken);
}

TEST(EventFile, FailedRewriteIsAFailureAndLeavesTheFile)
{
    Mainline m;
    Bytes old{2, 'e'};
    Append(old, V2Record("Main", SCMEventAddedToRepository, FixedDate(1), "", "caf\xE9"));
    PutU32(old, 0);
    WriteAll(m.EventPath(), old);
    m.db.SetOldFormatAllowed(true);
    // The same file serves the three rounds, which works because a failed rewrite leaves it as it
    // was; a round that changed it would spoil the next one.
    for (CKRFileFaults::Operation operation : {CKRFileFaults::kWrite, CKRFileFaults::kSync, CKRFileFaults::kRename}) {
        SCOPED_TRACE(operation);
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(operation, 1, EIO, m.dir.Path("aaaaaaaa/"));
        LogCapture log;
        CSCMEventList list;
        // The read fails although the old records are readable: it counts the failed conversion as
        // its own failure and does not fall back to the old file.
        EXPECT_FALSE(m.db.ReadSCMEventListForRepo(m.repo, list, 0));
        EXPECT_EQ(ReadAll(m.EventPath()), old);
        EXPECT_FALSE(Exists(m.dir.Path("aaaaaaaa/aaaaaaaa_event.~po")));
    }
}

TEST(EventFile, RewriteKeepsOwnerAndMode)
{
    Mainline m;
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventAddedToRepository, "", "made")));
    ASSERT_EQ(chmod(m.EventPath().c_str(), 0640), 0);
    // Giving a file to another user takes privileges on Linux; without them this assertion ends
    // the test here.
    ASSERT_EQ(chown(m.EventPath().c_str(), 1234, 2345), 0);
    CSCMEventList list;
    // Mode 2 rewrites a file without damage too, as the savepoint checked at the end proves. A new
    // file would belong to the running process with default rights if owner and mode were not
    // carried over.
    ASSERT_TRUE(CRepositoryDatabase::ReadSCMEventListForFileFromFile(m.EventFile(), CKRString(), false, list, false,
                                                                     2, nullptr, SCMEventUnknown));
    struct stat st {};
    ASSERT_EQ(stat(m.EventPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_TRUE(Exists(m.dir.Path("aaaaaaaa/aaaaaaaa_event.rp~")));
}

TEST(EventFile, AFinishMeasuresTheHistoryAnewAfterItWasRewrittenInPlace)
{
    // Two events staged behind the closing 0 and revealed; then the file at
    // the path is rewritten in place (same device, inode and length) with
    // its staged state, as a copy of a database cut before the reveal is
    // put over it. The end this process measured at the reveal no longer
    // holds: the finish of the write finds the records staged, as a fresh
    // process does.
    Mainline m;
    ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventAddedToRepository, "", "first")));
    CSCMEventList events;
    CKRStringList owners;
    for (const char* comment : {"second", "third"}) {
        // release() gives up ownership, so from here on the list has to hold the event. Events and
        // owners are added in pairs, because the two lists are matched position by position.
        events.AddSCMEventToList(MakeEvent(SCMEventCheckedIn, "", comment, 2).release(), false);
        owners.AddStringToList(CKRString("Main"));
    }
    const CKRString staged(m.dir.Path("aaaaaaaa/staged_event.rpo").c_str());
    CRepositoryDatabase::SEventAppendMark mark;
    // Writes both records behind the closing zero and notes their place in mark. Until the reveal
    // they are not part of the history.
    ASSERT_TRUE(CRepositoryDatabase::StageSCMEventInfosInFile(m.EventFile(), staged, owners, events, false, mark));
    const Bytes stagedState = ReadAll(m.EventPath());
    ASSERT_TRUE(CRepositoryDatabase::RevealStagedSCMEvents(m.EventFile(), staged, mark));
    struct stat before {};
    ASSERT_EQ(::stat(m.EventPath().c_str(), &before), 0);

    WriteAll(m.EventPath(), stagedState);
    struct stat after {};
    ASSERT_EQ(::stat(m.EventPath().c_str(), &after), 0);
    // A precondition of the test: with a new inode or another size the rewrite could be recognised
    // by that alone, and the outdated measurement would not come into play.
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);

    CRepositoryDatabase::SEventAppendMark found;
    EXPECT_EQ(CRepositoryDatabase::FindStagedSCMEvents(m.EventFile(), staged, found),
              CRepositoryDatabase::EStagedEvents::eStaged);
    // The records are located from the bytes now in the file, at the same closing position as when
    // they were staged, so the mark found here serves for the second reveal.
    EXPECT_EQ(found.closingAt, mark.closingAt);
    ASSERT_TRUE(CRepositoryDatabase::RevealStagedSCMEvents(m.EventFile(), staged, found));
    CSCMEventList list;
    ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 1));
    EXPECT_EQ(Comments(list), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(EventFile, ARepairKeepsEveryRecordThatTheFileOrItsSavepointHoldsWhole)
{
    // A history of three events with one flipped bit in the length of its
    // second record. Its savepoint holds all three whole, or (older) the
    // first two. The repair keeps the record before the damage and adds
    // those only the savepoint holds; the damaged file is kept aside under
    // a reported name and the savepoint stays as it was. The analysis
    // sees the same events the repair will keep.
    for (const unsigned int saved : {3u, 2u}) {
        SCOPED_TRACE(saved);
        Mainline m;
        for (short day = 1; day <= 3; ++day) {
            const std::string comment = "event " + std::to_string(day);
            ASSERT_TRUE(m.db.WriteSCMEventInfo(m.repo, *MakeEvent(SCMEventCheckedIn, "", comment.c_str(), day)));
            // The savepoint is a copy of the file taken right after this event: after the third it
            // has all three, after the second it lacks event 3.
            if (day == static_cast<short>(saved))
                WriteAll(m.dir.Path("aaaaaaaa/aaaaaaaa_event.rp~"), ReadAll(m.EventPath()));
        }
        const Bytes savepoint = ReadAll(m.dir.Path("aaaaaaaa/aaaaaaaa_event.rp~"));
        Bytes damaged = ReadAll(m.EventPath());
        // Skips the two header bytes, the first length field and the first body, whose length is
        // taken from its two low bytes. With a body of 50 bytes, say, the second record starts at
        // 56.
        const size_t second = 2 + 4 + (damaged[2] | damaged[3] << 8);
        // Offset 3 is the high byte of the length, so the flipped bit adds 0x10000000 and the
        // record seems to run far past the end of the file.
        damaged[second + 3] ^= 0x10;
        WriteAll(m.EventPath(), damaged);
        const std::string savepointName = m.dir.Path("aaaaaaaa/aaaaaaaa_event.rp~");
        // The damaged file still gives event 1, so the savepoint adds 3 - 1 = 2 events or 2 - 1 =
        // 1. The message keeps the plural even for one.
        const std::string events = saved == 3 ? "2 events" : "1 events";
        {
            LogCapture log;
            CSCMEventList list;
            EXPECT_FALSE(m.db.ReadSCMEventListForRepo(m.repo, list, 1));
            EXPECT_EQ(list.GetCount(), saved);
            EXPECT_TRUE(log.Has(1, "  - " + events + " that the savepoint " + savepointName +
                                       " holds whole will be added to those the file still holds."));
            EXPECT_TRUE(log.Has(1, "  - The damaged file will be kept as " + m.EventPath() + "~~."));
            EXPECT_EQ(ReadAll(m.EventPath()), damaged);
        }
        {
            LogCapture log;
            CSCMEventList list;
            // With the shorter savepoint the history ends at event 2. Event 3 lies behind the
            // broken length, out of reach of the walk, and its bytes stay in the copy kept aside.
            EXPECT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 2));
            EXPECT_EQ(list.GetCount(), saved);
            EXPECT_TRUE(log.Has(5, m.EventPath() + "  had a problem."));
            EXPECT_TRUE(log.Has(1, "  - " + events + " that the savepoint " + savepointName +
                                       " holds whole were added to those the file still held."));
            EXPECT_TRUE(log.Has(1, "  - The damaged file was kept as " + m.EventPath() + "~~."));
        }
        EXPECT_EQ(ReadAll(savepointName), savepoint);
        EXPECT_EQ(ReadAll(m.EventPath() + "~~"), damaged);
        LogCapture log;
        CSCMEventList list;
        // An analysis after the repair must find nothing to report, and the events have to stand
        // in the order they were written even though they come from two files.
        ASSERT_TRUE(m.db.ReadSCMEventListForRepo(m.repo, list, 1));
        ASSERT_EQ(list.GetCount(), saved);
        for (unsigned int i = 1; i <= saved; ++i)
            EXPECT_EQ(std::string(list.FetchSCMEventAt(i)->m_comment.GetSafeStringPtr()),
                      "event " + std::to_string(i));
        EXPECT_TRUE(log.Lines().empty());
    }
}

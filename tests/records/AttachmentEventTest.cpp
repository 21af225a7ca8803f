/*
 * Checks how file attachments and events keep their data: an object is filled and written to a
 * request buffer, which is then either compared byte by byte with a hand-built body or read back
 * into a second object. SampleAttachment supplies a filled attachment, and Text turns the kit's
 * strings into std::string for the comparisons. A buffer that was just written needs its position
 * set back to 11 before it can be read. The other tests cover name handling, file sizes, list
 * removal, field ids and the replacement of a user.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FileAttachment.h"
#include "RecordTestUtil.h"
#include "VKEvent.h"

using namespace records_test;

namespace {

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// The caller owns the new object. Tests that add it to a list leave its deletion to the list; the
// test that takes it out again deletes it itself.
CFileAttachment* SampleAttachment()
{
    auto* a = new CFileAttachment;
    a->m_nDBRecordID = 4;
    a->m_nAttachmentKind = 2;
    a->m_bFirstFlag = 1;
    // Sets two members at once: the full name as given and the short name photo.JPEG. The round
    // trip checks both.
    a->SetFileName(CKRString("/tmp/dir/photo.JPEG"));
    a->m_nFirstCode = 0x4A504547;
    a->m_dtFirst.SetDateTime(2024, 1, 5, 3, 0, 0);
    a->m_nFileSize = 1234;
    a->m_strThirdText = "third";
    a->m_strFourthText = "fourth";
    a->m_bSecondFlag = 1;
    a->m_bInlineViewing = 1;
    // Set so that the round trip can show that this path is not written.
    a->m_strLocalSourcePath = "/local/copy";
    return a;
}

}  // namespace

TEST(FileAttachment, ThumbnailNamesAndInlineTypes)
{
    CKRString name;
    CFileAttachment::GenerateThumbnailNameFromArchiveName(CKRString("abc"), name);
    EXPECT_EQ(Text(name), "krptn_abc");
    EXPECT_TRUE(CFileAttachment::IsFilenameThumbnail(name));
    // The marker counts inside a name as well as at its start. Without the n of krptn_ the name is
    // no thumbnail.
    EXPECT_TRUE(CFileAttachment::IsFilenameThumbnail(CKRString("x_krptn_y")));
    EXPECT_FALSE(CFileAttachment::IsFilenameThumbnail(CKRString("krpt_abc")));

    EXPECT_TRUE(CFileAttachment::IsInlineSupported(CKRString("photo.JPEG")));
    // A dot before the type is not required, and upper-case JPEG passes as well.
    EXPECT_TRUE(CFileAttachment::IsInlineSupported(CKRString("photoxbmp")));
    EXPECT_FALSE(CFileAttachment::IsInlineSupported(CKRString("photo.tiff")));
}

TEST(FileAttachment, SetFileNameTakesLastComponent)
{
    CFileAttachment a;
    a.SetFileName(CKRString("C:dir\\sub/name.txt"));
    EXPECT_EQ(Text(a.m_strFileName), "name.txt");
    EXPECT_EQ(Text(a.GetFullFileName()), "C:dir\\sub/name.txt");
    // With a record ID the attachment no longer counts as new, so the rename is ignored and
    // name.txt stays.
    a.m_nDBRecordID = 3;
    a.ChangeFileNameOnlyForNewAttachments(CKRString("other"));
    EXPECT_EQ(Text(a.m_strFileName), "name.txt");
}

TEST(FileAttachment, LocalFileGivesKindAndSize)
{
    char path[] = "/tmp/attachXXXXXX";
    // mkstemp writes the real name over the X characters, so path must be a writable array and is
    // valid for the constructor and for remove afterwards.
    FILE* f = fdopen(mkstemp(path), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    // Closing flushes the five bytes to disk; the constructor could otherwise measure an empty
    // file.
    std::fclose(f);
    CFileAttachment a{CKRString(path)};
    EXPECT_EQ(a.m_nAttachmentKind, 2);
    EXPECT_EQ(a.m_nFileSize, 5u);
    // Constructing from a path fills in kind and size but leaves the file name empty.
    EXPECT_TRUE(a.m_strFileName.IsEmpty());
    std::remove(path);

    // A path that does not exist gives size 0 rather than an error.
    CFileAttachment missing{CKRString("/nonexistent/file")};
    EXPECT_EQ(missing.m_nFileSize, 0u);
}

TEST(FileAttachment, ListFormRoundTripAndClone)
{
    CFileAttachmentList list;
    list.AddAttachment(SampleAttachment());
    CKRReqBuffer buffer;
    list.WriteMembersToReqBuffer(buffer);
    // Writing left the position at the end; the members begin at 11.
    buffer.m_nPosition = 11;

    CFileAttachmentList back;
    ASSERT_TRUE(back.ReadMembersFromReqBuffer(buffer));
    ASSERT_EQ(back.GetCount(), 1u);
    // List positions count from 1.
    const CFileAttachment* a = back.GetFileAttachmentAtIndex(1);
    EXPECT_EQ(a->m_nDBRecordID, 4u);
    EXPECT_EQ(a->m_nAttachmentKind, 2);
    EXPECT_EQ(a->m_bFirstFlag, 1);
    EXPECT_EQ(Text(a->m_strFileName), "photo.JPEG");
    EXPECT_EQ(Text(a->m_strFullFileName), "/tmp/dir/photo.JPEG");
    EXPECT_EQ(a->m_nFirstCode, 0x4A504547u);
    // SampleAttachment does not set the second code, so this is its preset value making the trip.
    EXPECT_EQ(a->m_nSecondCode, 0x3F3F3F3Fu);
    EXPECT_TRUE(a->m_dtFirst == list.GetFileAttachmentAtIndex(1)->m_dtFirst);
    EXPECT_EQ(a->m_nFileSize, 1234u);
    EXPECT_EQ(Text(a->m_strThirdText), "third");
    EXPECT_EQ(Text(a->m_strFourthText), "fourth");
    EXPECT_EQ(a->m_bSecondFlag, 1);
    EXPECT_EQ(a->m_bInlineViewing, 1);
    EXPECT_TRUE(a->m_strLocalSourcePath.IsEmpty());
    // The lookup by name ignores case.
    EXPECT_TRUE(back.GetFileAttachmentByName(CKRString("PHOTO.jpeg")) != nullptr);

    CFileAttachment* marked = back.GetFileAttachmentAtIndex(1);
    marked->m_bMarkedForDeletion = 1;
    marked->m_bRequiresDbSave = 1;
    // Both marks describe the object in memory. Clone must not carry them over, or the copy would
    // count as deleted or unsaved from the start.
    CFileAttachment* copy = marked->Clone();
    EXPECT_EQ(copy->m_nDBRecordID, 4u);
    EXPECT_EQ(copy->m_bMarkedForDeletion, 0);
    EXPECT_EQ(copy->m_bRequiresDbSave, 0);
    EXPECT_EQ(Text(copy->m_strFileName), "photo.JPEG");
    delete copy;

    // The marked attachment is still in the list here but no longer counted; the next call takes
    // it out.
    EXPECT_EQ(back.GetNonDeletedAttachmentCount(), 0u);
    back.RemoveAndDeleteAttachmentsMarkedAsDeleted();
    EXPECT_FALSE(back.HasAttachments());
}

TEST(FileAttachment, StoredFieldOrder)
{
    CFileAttachment a;
    a.m_nDBRecordID = 1;
    a.m_nAttachmentKind = 2;
    a.m_bFirstFlag = 3;
    a.m_strFileName = "f";
    a.m_strFullFileName = "/f";
    a.m_nFirstCode = 4;
    a.m_nSecondCode = 5;
    a.m_nFileSize = 6;
    a.m_strThirdText = "t";
    a.m_strFourthText = "u";
    a.m_bSecondFlag = 7;
    a.m_bInlineViewing = 8;
    // The spare value has no byte in the expected body, so the comparison fails if it is ever
    // written.
    a.m_nSpare = 9;

    // Integers are stored low byte first: record ID 1 in four bytes, two zero bytes, kind 2 in two
    // bytes and the flag 3 in one. A string is its length in four bytes followed by its
    // characters, so "/f" becomes 2, 0, 0, 0, '/', 'f'.
    Bytes expected{1, 0, 0, 0, 0, 0, 2, 0, 3, 1, 0, 0, 0, 'f', 2, 0, 0, 0, '/', 'f'};
    PutU32(expected, 4);
    PutU32(expected, 5);
    expected.insert(expected.end(), 18, 0);  // two unset date-times
    PutU32(expected, 6);
    expected.insert(expected.end(), {1, 0, 0, 0, 't', 1, 0, 0, 0, 'u', 7, 8});

    CFileAttachmentList list;
    // The list gets a heap copy because it keeps the pointer, while a lives on the stack.
    list.AddAttachment(new CFileAttachment(a));
    CKRReqBuffer buffer;
    list.WriteMembersToReqBuffer(buffer);
    Bytes withCount;
    PutU32(withCount, 1);
    withCount.insert(withCount.end(), expected.begin(), expected.end());
    EXPECT_EQ(BodyBytes(buffer), withCount);
}

TEST(FileAttachment, DisplayFormLeavesOutInlineFlag)
{
    CFileAttachment a;
    CKRReqBuffer full, display;
    a.WriteMembersToReqBuffer(full, false);
    // Without the second argument an attachment writes its display form. CKREvent does the
    // opposite and writes the stored form by default.
    a.WriteMembersToReqBuffer(display);
    EXPECT_EQ(BodyBytes(full).size(), BodyBytes(display).size() + 1);
    // With all strings empty: 6 for the base, 2 kind, 1 flag, 8 for two names, 8 for two codes, 18
    // for two date-times, 4 size, 8 for two texts and 2 flags make 57.
    EXPECT_EQ(BodyBytes(full).size(), 57u);  // the smallest stored attachment
}

TEST(FileAttachment, RemoveAttachmentOfStrangerChangesNothing)
{
    CFileAttachmentList list;
    CFileAttachment* mine = SampleAttachment();
    list.AddAttachment(mine);
    CFileAttachment stranger;
    // The stranger was never added, so the list must neither drop its own item nor touch this
    // stack object.
    list.RemoveAttachment(&stranger);
    EXPECT_EQ(list.GetCount(), 1u);
    list.RemoveAttachment(mine);
    EXPECT_EQ(list.GetCount(), 0u);
    delete mine;
}

// ---------------------------------------------------------------- events

TEST(Event, DefaultsSurviveTheStoredForm)
{
    CKREvent event;
    CKRReqBuffer buffer;
    event.WriteMembersToReqBuffer(buffer);
    buffer.m_nPosition = 11;
    CKREvent back;
    // Values other than the defaults, so that the checks below prove that reading overwrote them.
    back.m_dFirstNumber = 5;
    back.m_nShortValueC = 0;
    back.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(back.m_dFirstNumber, -1.0);
    EXPECT_EQ(back.m_dSecondNumber, -1.0);
    EXPECT_EQ(back.m_nShortValueC, 2);
    EXPECT_EQ(back.m_nFirstValue, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nTemporaryID, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nEventType, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nFirstUserID, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nThirdValue, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nTrackerValue, 0xFFFFFFFFu);
    EXPECT_EQ(back.m_nSecondUserID, 0u);
    EXPECT_EQ(back.m_nSecondValue, 0u);
    EXPECT_TRUE(back.IsNewDBRecordID());
}

TEST(Event, StoredFieldOrder)
{
    CKREvent event;
    event.m_nDBRecordID = 1;
    event.m_nFirstValue = 2;
    event.m_nEventType = 3;
    event.m_nFirstUserID = 4;
    event.m_strNotes = "n";
    event.m_nShortValueA = 5;
    // Replaces the default -1.0, whose bytes are not all zero, so that the expected body can hold
    // eight zero bytes here.
    event.m_dFirstNumber = 0.0;
    event.m_nSecondValue = 6;
    event.m_nTemporaryID = 7;
    event.m_strExtraText = "x";
    event.m_nShortValueB = 8;
    event.m_nThirdValue = 9;
    event.m_dSecondNumber = 0.0;
    event.m_bFlag = 1;
    event.m_nSecondUserID = 10;
    event.m_nShortValueC = 11;
    event.m_nTrackerValue = 12;

    // Widths follow the member types: ids and values take four bytes, short values two,
    // floating-point numbers eight and the flag one. Reordering or resizing a field would make
    // records already stored unreadable.
    Bytes expected{1, 0, 0, 0, 0, 0};
    for (uint32_t v : {2u, 3u, 4u})
        PutU32(expected, v);
    expected.insert(expected.end(), 9, 0);  // unset event time
    PutU32(expected, 1);
    PutU8(expected, 'n');
    PutU16(expected, 5);
    expected.insert(expected.end(), 8, 0);  // first number 0.0
    PutU32(expected, 6);
    PutU32(expected, 7);
    PutU32(expected, 1);
    PutU8(expected, 'x');
    PutU16(expected, 8);
    PutU32(expected, 9);
    expected.insert(expected.end(), 8, 0);  // second number 0.0
    PutU8(expected, 1);
    PutU32(expected, 10);
    PutU16(expected, 11);
    PutU32(expected, 4);  // user id list: item size, count 0
    PutU32(expected, 0);
    PutU32(expected, 0);  // custom values
    PutU32(expected, 0);  // attachments
    PutU32(expected, 12);

    CKRReqBuffer buffer;
    event.WriteMembersToReqBuffer(buffer);
    EXPECT_EQ(BodyBytes(buffer), expected);
}

TEST(Event, FullRoundTripThroughClone)
{
    CKREvent event;
    event.m_nDBRecordID = 31;
    event.m_nEventType = 12;
    event.m_strNotes = "line1\r\nline2";
    event.m_nShortValueA = 6;
    event.m_dFirstNumber = 2.5;
    event.m_nTrackerValue = 99;
    uint32_t users[] = {3, 5};
    for (uint32_t& u : users)
        event.m_UserIDList.InsertItemsAt(1, 0x7FFFFFFF, &u, 0);
    event.m_CustomValues.SetValueInList(7, CKRString("seven"));
    event.m_Attachments.AddAttachment(SampleAttachment());

    CVKEvent* copy = event.Clone();
    // Clone returns the base type; the cast proves that the copy is a full CKREvent and gives
    // access to its members.
    auto* back = dynamic_cast<CKREvent*>(copy);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_nDBRecordID, 31u);
    EXPECT_EQ(Text(back->m_strNotes), "line1\r\nline2");
    EXPECT_EQ(back->m_nShortValueA, 6);
    EXPECT_EQ(back->m_dFirstNumber, 2.5);
    EXPECT_EQ(back->m_nTrackerValue, 99u);
    EXPECT_EQ(back->m_UserIDList.GetCount(), 2u);
    EXPECT_TRUE(back->m_CustomValues.IsValueStrEqualTo(7, CKRString("seven")));
    ASSERT_EQ(back->m_Attachments.GetCount(), 1u);
    EXPECT_EQ(Text(back->m_Attachments.GetFileAttachmentAtIndex(1)->m_strFileName), "photo.JPEG");

    // Reading again replaces the attachments instead of adding to them.
    CKRReqBuffer buffer;
    // The copy already holds one attachment, so a read that merely added would leave two.
    event.WriteMembersToReqBuffer(buffer);
    buffer.m_nPosition = 11;
    back->ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(back->m_Attachments.GetCount(), 1u);
    delete copy;
}

TEST(Event, DisplayFormConvertsNotesAndDropsShortValueA)
{
    CKREvent event;
    event.m_strNotes = "a\r\nb";
    CKRReqBuffer stored, display;
    event.WriteMembersToReqBuffer(stored, false);
    event.WriteMembersToReqBuffer(display, true);
    const Bytes s = BodyBytes(stored);
    const Bytes d = BodyBytes(display);
    // Notes begin after base (6), three ids (12) and the date-time (9).
    const size_t notes = 6 + 12 + 9;
    EXPECT_EQ(Bytes(s.begin() + notes, s.begin() + notes + 8), (Bytes{4, 0, 0, 0, 'a', '\r', '\n', 'b'}));
    EXPECT_EQ(Bytes(d.begin() + notes, d.begin() + notes + 7), (Bytes{3, 0, 0, 0, 'a', '\n', 'b'}));
    // One byte less in the notes and two without short value A; with no
    // attachments both attachment forms are the bare count.
    EXPECT_EQ(s.size(), d.size() + 3);
}

TEST(Event, FieldIdsAndTemporaryId)
{
    CKREvent event;
    event.m_nEventType = 12;
    // The event type fills the upper 16 bits and a field number the lower: 12 * 65536 = 786432,
    // plus 3 for the notes, 6 for assigned-to and 1 for entered-by.
    EXPECT_EQ(event.GetEventNotesFieldID(), 786435u);
    EXPECT_EQ(event.GetEventAssignedToFieldID(), 786438u);
    EXPECT_EQ(event.GetEventEnteredByFieldID(), 786433u);
    event.m_nTemporaryID = 42;
    // The temporary ID stands in until the event has a record ID, which then takes precedence.
    EXPECT_EQ(event.GetIDOfThisEvent(), 42u);
    event.m_nDBRecordID = 7;
    EXPECT_EQ(event.GetIDOfThisEvent(), 7u);
}

TEST(Event, RemoveUserFromEvent)
{
    CKREvent event;
    event.m_nFirstUserID = 5;
    event.m_nSecondUserID = 7;
    uint32_t users[] = {3, 5, 5};
    // The ids read back below in the order given, so inserting at this position appends.
    for (uint32_t& u : users)
        event.m_UserIDList.InsertItemsAt(1, 0x7FFFFFFF, &u, 0);
    // User 5 is replaced by 9 in the first user ID and in the list; the second user ID, 7, does
    // not match and stays.
    EXPECT_TRUE(event.RemoveUserFromEvent(5, 9));
    EXPECT_EQ(event.m_nFirstUserID, 9u);
    EXPECT_EQ(event.m_nSecondUserID, 7u);
    uint32_t got[3] = {};
    for (uint32_t i = 0; i < 3; ++i)
        event.m_UserIDList.FetchItemAt(i + 1, &got[i]);
    EXPECT_EQ(got[0], 3u);
    EXPECT_EQ(got[1], 9u);
    // Just the first match in the list is replaced: 3, 5, 5 becomes 3, 9, 5.
    EXPECT_EQ(got[2], 5u);

    CKREvent other;
    other.m_nFirstUserID = 1;
    // False reports that user 5 was found nowhere and nothing changed.
    EXPECT_FALSE(other.RemoveUserFromEvent(5, 9));
    EXPECT_EQ(other.m_nFirstUserID, 1u);
}

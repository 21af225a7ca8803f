// Every reader meets every truncation of its own serialised form: it fails
// or reads short (strict buffers throw the int 0), never crashes, never
// reads past the body and never allocates on a damaged count.
#include <gtest/gtest.h>

#include <memory>

#include "ChangeNotification.h"
#include "CustomValue.h"
#include "FileAttachment.h"
#include "ItemToTrack.h"
#include "ItemWithDBRecordId.h"
#include "KRMailMessage.h"
#include "RecordLock.h"
#include "RecordTestUtil.h"
#include "ShadowNotification.h"
#include "VKEvent.h"
#include "VKThumbnail.h"

using namespace records_test;

namespace {

// Runs the given writer on a new buffer and returns the body alone, the bytes that
// ForEachTruncation then cuts short.
template <class Writer>
Bytes Serialise(Writer write)
{
    CKRReqBuffer buffer;
    write(buffer);
    return BodyBytes(buffer);
}

// The list gets the items it reads from NewItemToTrack, so a reader needs this subclass as much as
// the writer does. The 1 passed to the list is the one its items are built with.
class TrackList : public CSCMItemToTrackList
{
public:
    TrackList() : CSCMItemToTrackList(1) {}
    // Deletes the items added by a test and also those a cut-off read had already put into the
    // list.
    ~TrackList() override { EmptyListAndDeleteContents(); }
    CItemToTrack* NewItemToTrack() override { return new CItemToTrack(1); }
};

// Fills the notes, the user list, the custom values and the attachments, so that cuts fall inside
// nested lists and texts and not just in fixed-size members. The caller owns the event; the
// attachment is handed over to it.
CKREvent* SampleEvent()
{
    auto* e = new CKREvent;
    e->m_strNotes = "notes";
    uint32_t user = 4;
    e->m_UserIDList.InsertItemsAt(1, 0x7FFFFFFF, &user, 0);
    e->m_CustomValues.SetValueInList(3, CKRString("v"));
    auto* a = new CFileAttachment;
    a->SetFileName(CKRString("/x/y.png"));
    e->m_Attachments.AddAttachment(a);
    return e;
}

}  // namespace

TEST(Truncation, RecordBaseList)
{
    CItemWithDBRecordIdList list;
    for (int i = 0; i < 3; ++i) {
        CItemWithDBRecordId* r = new CItemWithDBRecordId;
        // AddItem takes the address of the pointer, because the pointer itself is the list's
        // element.
        list.AddItem(&r);
    }
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    // The list is created inside the lambda, so each cut starts from an empty one and its
    // destructor also has to cope with a half-read state. The reader's answer is ignored, as both
    // failing and reading short are allowed.
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CItemWithDBRecordIdList back;
        back.ReadFromReqBuffer(b);
    });
}

TEST(Truncation, ItemToTrackList)
{
    TrackList list;
    // With two items, a cut can also fall after a complete first item, where the count promises
    // one more than the body holds.
    list.AddItemToTrack(new CItemToTrack(1));
    list.AddItemToTrack(new CItemToTrack(1));
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        TrackList back;
        back.ReadFromReqBuffer(b);
    });
}

TEST(Truncation, CustomValueList)
{
    CCustomValueList list;
    // Two values of different ids, so that the second is a new entry and does not replace the
    // first.
    list.SetValueInList(1, CKRString("one"));
    list.SetValueInList(2, CKRString("two"));
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CCustomValueList back;
        back.ReadMembersFromReqBuffer(b);
    });
}

TEST(Truncation, EventWithAttachments)
{
    std::unique_ptr<CKREvent> event(SampleEvent());
    // The event is written and read through its members functions, without a list count in front.
    const Bytes body = Serialise([&](CKRReqBuffer& b) { event->WriteMembersToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CKREvent back;
        back.ReadMembersFromReqBuffer(b);
    });
}

TEST(Truncation, RecordLockList)
{
    CRecordLockList list;
    list.AddNewLockToList(new CRecordLock(1, 2, 3, 4));
    list.AddNewLockToList(new CRecordLock(5, 6, 7, 8));
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CRecordLockList back;
        back.ReadFromReqBuffer(b);
    });
}

TEST(Truncation, MailMessageList)
{
    CKRMailMessageList list;
    auto* m = new CKRMailMessage;
    m->m_strThirdText = "body";
    // The recipient gives the message a nested list with texts of its own, so cuts reach that
    // inner level too.
    m->AddRecipient(CKRString("Ann"), CKRString("a@x"), 1, 1, 0);
    list.AddMailMessageToList(m);
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CKRMailMessageList back;
        back.ReadFromReqBuffer(b);
    });
}

TEST(Truncation, ThumbnailList)
{
    CVKThumbnailList list;
    auto* t = new CVKThumbnail;
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6};
    t->SetThumbData(bytes, sizeof bytes);
    list.AddThumbnailToList(t);
    // The null entry is written as a default thumbnail of 12 bytes. With the count and the first
    // entry the body is 4 + (12 + 6) + 12 = 34 bytes, so cuts fall in the count, the attributes,
    // the lengths and the data.
    list.AddThumbnailToList(nullptr);
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CVKThumbnailList back;
        back.ReadFromReqBuffer(b);
    });
}

TEST(Truncation, ChangeNotificationList)
{
    CChangeNotificationList list;
    list.AddNewNotificationToList(1, 2, 3, 4);
    // A folder notification beside the one made from four numbers, so that the reader meets both
    // kinds in one body.
    list.AddNewNotificationToList(new CFolderChangeNotification(5, kFolderRecordType, 1, 1, 2, 3, 4));
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CChangeNotificationList back;
        back.ReadFromReqBuffer(b);
    });
}

TEST(Truncation, ShadowNotificationList)
{
    CShadowNotificationList list;
    list.AddNewNotificationToList(11, CKRString("/p"), 1, 2, 0, CKRString("d"));
    // The last text is a default-constructed one here, so cuts also fall around a text that has no
    // characters.
    list.AddNewNotificationToList(2, CKRString("/q"), 1, 2, 0, CKRString());
    const Bytes body = Serialise([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    ForEachTruncation(body, [](CKRReqBuffer& b) {
        CShadowNotificationList back;
        back.ReadFromReqBuffer(b);
    });
}

TEST(Truncation, HugeCountsAllocateNothing)
{
    // A count of 0x7FFFFFFF followed by a few bytes: every list reader must
    // refuse it before reserving room.
    Bytes body;
    // 0x7FFFFFFF is the largest positive 32-bit signed number, so a check for negative counts
    // would not stop it. Only 36 bytes follow it in the body of 40.
    PutU32(body, 0x7FFFFFFF);
    body.resize(40, 0);
    auto load = [&](CKRReqBuffer& b) { LoadBody(b, body); };
    // One buffer for each reader, so that what one has consumed does not shift where the next
    // begins.
    CKRReqBuffer b1, b2, b3, b4, b5, b6, b7, b8, b9;
    load(b1);
    EXPECT_FALSE(CItemWithDBRecordIdList().ReadFromReqBuffer(b1));
    load(b2);
    EXPECT_FALSE(TrackList().ReadFromReqBuffer(b2));
    load(b3);
    EXPECT_FALSE(CCustomValueList().ReadMembersFromReqBuffer(b3));
    load(b4);
    EXPECT_FALSE(CFileAttachmentList().ReadMembersFromReqBuffer(b4));
    load(b5);
    EXPECT_FALSE(CRecordLockList().ReadFromReqBuffer(b5));
    load(b6);
    EXPECT_FALSE(CKRMailMessageList().ReadFromReqBuffer(b6));
    load(b7);
    // A named list, since its count is checked after the read. The thumbnail list differs from the
    // others here: it answers true for the impossible count and stays empty, as the count of 1000
    // does in the thumbnail tests.
    CVKThumbnailList thumbnails;
    EXPECT_TRUE(thumbnails.ReadFromReqBuffer(b7));
    EXPECT_EQ(thumbnails.GetCount(), 0u);
    load(b8);
    EXPECT_FALSE(CChangeNotificationList().ReadFromReqBuffer(b8));
    load(b9);
    EXPECT_FALSE(CShadowNotificationList().ReadFromReqBuffer(b9));
}

// One rule for a slot that holds no item, in every counted-list writer of
// the record layer: it is left out of the count and of the items, so the
// stored form is that of the list without the slot.
#include <gtest/gtest.h>

#include "ChangeNotification.h"
#include "CustomValue.h"
#include "FileAttachment.h"
#include "ItemToTrack.h"
#include "ItemWithDBRecordId.h"
#include "RecordLock.h"
#include "RecordTestUtil.h"

using namespace records_test;

namespace {

// The body a list of Item writes with one item, and with one item followed
// by an empty slot.
template <class List, class Item, class Write>
std::pair<Bytes, Bytes> WithAndWithoutEmptySlot(Write write)
{
    Bytes bodies[2];
    for (int withEmpty = 0; withEmpty < 2; ++withEmpty) {
        List list;
        Item* item = new Item;
        list.InsertItemsAt(1, LArray::kLastIndex, &item);
        if (withEmpty) {
            Item* none = nullptr;
            list.InsertItemsAt(1, LArray::kLastIndex, &none);
        }
        CKRReqBuffer buffer;
        write(list, buffer);
        bodies[withEmpty] = BodyBytes(buffer);
        if (withEmpty)
            list.RemoveItemsAt(1, 2);
    }
    return {bodies[0], bodies[1]};
}

struct TrackedList : CItemToTrackList
{
    TrackedList() : CItemToTrackList(0) {}
    ~TrackedList() override { EmptyListAndDeleteContents(); }
};

}  // namespace

TEST(CountedListWriters, EmptySlotIsLeftOut)
{
    struct Case { const char* name; std::pair<Bytes, Bytes> bodies; };
    const Case cases[] = {
        {"record base list", WithAndWithoutEmptySlot<CItemWithDBRecordIdList, CItemWithDBRecordId>(
                                 [](CItemWithDBRecordIdList& l, CKRReqBuffer& b) { l.WriteToReqBuffer(b); })},
        {"tracked list", WithAndWithoutEmptySlot<TrackedList, CItemToTrack>(
                             [](TrackedList& l, CKRReqBuffer& b) { l.WriteToReqBuffer(b); })},
        {"change notifications", WithAndWithoutEmptySlot<CChangeNotificationList, CChangeNotification>(
                                     [](CChangeNotificationList& l, CKRReqBuffer& b) { l.WriteToReqBuffer(b); })},
        {"custom values", WithAndWithoutEmptySlot<CCustomValueList, CCustomValue>(
                              [](CCustomValueList& l, CKRReqBuffer& b) { l.WriteToReqBuffer(b); })},
        {"attachments", WithAndWithoutEmptySlot<CFileAttachmentList, CFileAttachment>(
                            [](CFileAttachmentList& l, CKRReqBuffer& b) { l.WriteMembersToReqBuffer(b); })},
        {"record locks", WithAndWithoutEmptySlot<CRecordLockList, CRecordLock>(
                             [](CRecordLockList& l, CKRReqBuffer& b) { l.WriteToReqBuffer(b); })},
    };
    for (const Case& c : cases) {
        const auto& [alone, withEmpty] = c.bodies;
        ASSERT_GE(alone.size(), 4u) << c.name;
        EXPECT_EQ(Bytes(alone.begin(), alone.begin() + 4), (Bytes{1, 0, 0, 0})) << c.name;
        EXPECT_EQ(withEmpty, alone) << c.name;
    }
}

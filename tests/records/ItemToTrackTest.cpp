/*
 * Tests a list of tracked items: how it is stored as bytes, sorted, searched, trimmed, filtered
 * and cloned, and how it hands out record ids. TestItem and TestList supply the key, the text and
 * the comparison that the list calls back into while sorting. Many tests append items in a chosen
 * order first and set the sort key afterwards, because the list does not reorder itself when the
 * key field is assigned. The allocation tests call InitializeNextAvailableRecID before asking for
 * ids, since a request made earlier fails.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "ItemToTrack.h"
#include "RecordIdAllocationTable.h"
#include "RecordTestUtil.h"

using namespace records_test;

namespace {

constexpr uint32_t kEntity = 0x73636272;  // 'scbr'
constexpr int kKeyField = 5;

class TestItem : public CItemToTrack
{
public:
    TestItem(uint32_t id = kNewDBRecordID, int key = 0, const char* name = "")
        : CItemToTrack(kEntity), m_nKey(key), m_strName(name)
    {
        // Assigned in the body because a base class member cannot appear in this constructor's
        // initializer list.
        m_nDBRecordID = id;
    }
    // Copies the name into the caller's string and returns a pointer taken from that string, so
    // the result should not be used after the caller's string changes or goes away.
    const char* GetDescriptor(CKRString& descriptor) const override
    {
        descriptor = m_strName;
        return descriptor.GetSafeStringPtr();
    }
    int m_nKey;
    CKRString m_strName;
};

class TestList : public CSCMItemToTrackList
{
public:
    TestList() : CSCMItemToTrackList(kEntity) {}
    // Items still in the list are deleted with it, so a test frees only those it has taken out.
    ~TestList() override { EmptyListAndDeleteContents(); }
    CItemToTrack* NewItemToTrack() override { return new TestItem; }
    // Knows the single key kKeyField; every other key compares equal, which lets a test push the
    // decision on to the next step of the sort. The casts hold because the tests put nothing but
    // TestItem objects in these lists.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override
    {
        if (key != kKeyField)
            return 0;
        const int ka = static_cast<TestItem*>(a)->m_nKey;
        const int kb = static_cast<TestItem*>(b)->m_nKey;
        // Compares instead of subtracting, since the difference of two ints can overflow and
        // change sign.
        return ka < kb ? -1 : (ka > kb ? 1 : 0);
    }
    // Puts the item last whatever the sort key says, by inserting at a position far beyond the
    // end. AddItemToTrack, in contrast, places an item by the sort settings. The returned pointer
    // still belongs to the list.
    TestItem* Append(uint32_t id, int key = 0, const char* name = "")
    {
        CItemToTrack* item = new TestItem(id, key, name);
        InsertItemsAt(1, 0x7FFFFFFF, &item, 0);
        return static_cast<TestItem*>(item);
    }
    std::vector<uint32_t> Ids() const
    {
        std::vector<uint32_t> ids;
        // List positions run from 1 up to and including the count.
        for (uint32_t i = 1; i <= GetCount(); ++i)
            ids.push_back(GetItemAt(i)->GetDBRecordID());
        return ids;
    }
};

}  // namespace

TEST(ItemToTrack, TrackedFormIsTheBaseFormAndDescriptorDefault)
{
    TestItem item(12);
    CKRReqBuffer buffer;
    // The qualified name calls the base version directly, without virtual dispatch. Id 12 comes
    // out as four bytes, lowest first, followed by two zero bytes.
    item.CItemToTrack::WriteMembersToReqBuffer(buffer);
    EXPECT_EQ(BodyBytes(buffer), (Bytes{12, 0, 0, 0, 0, 0}));
    CItemToTrack plain;
    CKRString text;
    EXPECT_STREQ(plain.GetDescriptor(text), "--Not Set--");
    EXPECT_EQ(plain.GetEntityType(), 0u);
}

TEST(ItemToTrack, ListFormHasSecondaryDirectionLast)
{
    TestList list;
    // Each field gets a different value, and the wide ones differ in every byte, so swapped fields
    // or a wrong byte order would change the result.
    list.m_nPrimarySortDirection = 2;
    list.m_nPrimarySortKey = 0x01020304;
    list.m_nSecondarySortKey = 0x0A0B0C0D;
    list.m_nSecondarySortDirection = 0x0102;
    list.Append(9);
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));

    Bytes expected;
    PutU32(expected, 1);            // count
    PutU16(expected, 2);            // primary direction
    PutU32(expected, 0x01020304);   // primary key
    PutU32(expected, 0x0A0B0C0D);   // secondary key
    PutU32(expected, kEntity);      // entity type
    PutU8(expected, 1);             // owns items
    PutU16(expected, 0x0102);       // secondary direction
    PutU32(expected, 9);            // item: record id
    PutU8(expected, 0);
    PutU8(expected, 0);
    EXPECT_EQ(BodyBytes(buffer), expected);

    // Moves back to position 11, where the list's bytes begin, so the buffer just written can be
    // read.
    buffer.m_nPosition = 11;
    TestList back;
    // Cleared so that the later check proves the entity type came from the buffer and not from the
    // constructor.
    back.m_nItemEntityType = 0;
    ASSERT_TRUE(back.ReadFromReqBuffer(buffer));
    EXPECT_EQ(back.m_nPrimarySortDirection, 2);
    EXPECT_EQ(back.m_nPrimarySortKey, 0x01020304);
    EXPECT_EQ(back.m_nSecondarySortKey, 0x0A0B0C0D);
    EXPECT_EQ(back.m_nSecondarySortDirection, 0x0102);
    EXPECT_EQ(back.m_nItemEntityType, kEntity);
    EXPECT_EQ(back.Ids(), (std::vector<uint32_t>{9}));

    CKRReqBuffer viaOperator;
    viaOperator += &list;
    EXPECT_EQ(BodyBytes(viaOperator), expected);

    // A null list is written as the count 0xFFFFFFFF alone. Reading that returns false and keeps
    // what the target already held, here the one item from the earlier read.
    CKRReqBuffer absent;
    absent += static_cast<CItemToTrackList*>(nullptr);
    EXPECT_EQ(BodyBytes(absent), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    absent.m_nPosition = 11;
    EXPECT_FALSE(back.ReadFromReqBuffer(absent));
    EXPECT_EQ(back.GetCount(), 1u);  // left untouched
}

TEST(ItemToTrack, CompareCascadeAndDirections)
{
    TestList list;
    list.m_nPrimarySortKey = kKeyField;
    list.m_nPrimarySortDirection = 2;
    list.AddItemToTrack(new TestItem(1, 7));
    list.AddItemToTrack(new TestItem(2, 7));
    list.AddItemToTrack(new TestItem(3, 9));
    // Descending key; equal keys fall back to descending record id.
    EXPECT_EQ(list.Ids(), (std::vector<uint32_t>{3, 2, 1}));

    TestList secondary;
    secondary.m_nPrimarySortKey = kKeyField;
    // CompareItemsBy returns 0 for 77, so the two items with key 7 stay tied until their record
    // ids are compared. Direction 2 reverses that last step and puts id 2 before id 1, while key 5
    // still comes first.
    secondary.m_nSecondarySortKey = 77;  // compares equal for every item
    secondary.m_nSecondarySortDirection = 2;
    secondary.AddItemToTrack(new TestItem(1, 7));
    secondary.AddItemToTrack(new TestItem(2, 7));
    secondary.AddItemToTrack(new TestItem(3, 5));
    // Ascending key, but the tie-break follows the secondary direction.
    EXPECT_EQ(secondary.Ids(), (std::vector<uint32_t>{3, 2, 1}));
}

TEST(ItemToTrack, RecordIdLookupBinaryAndLinear)
{
    TestList list;
    for (uint32_t id : {2u, 4u, 6u, 8u, 10u})
        list.Append(id);
    // Set only after the ids went in ascending, so the key tells the truth about the order, which
    // a binary search depends on.
    list.m_nPrimarySortKey = kSortByRecordID;
    // Starts at 99 so that both writes show: 4 for the position of id 8, and 0 when id 5 is not
    // found.
    uint32_t index = 99;
    EXPECT_NE(list.FindItemByRecordID(8, &index), nullptr);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(list.FindItemByRecordID(5, &index), nullptr);
    EXPECT_EQ(index, 0u);

    // No sort key is set and 10, 2, 8 is not in id order, so the lookup has no ordering to rely
    // on.
    TestList unsorted;
    for (uint32_t id : {10u, 2u, 8u})
        unsorted.Append(id);
    EXPECT_NE(unsorted.FindItemByRecordID(2), nullptr);
}

TEST(ItemToTrack, DescriptorLookupNormalisesItemSide)
{
    TestList list;
    // Two spaces here against one in the search text. The plain comparison fails, and with the
    // flag set the stored descriptor matches.
    list.Append(1, 0, "main  branch");
    CKRString text("main branch");
    EXPECT_EQ(list.FindItemByDescriptor(text, false), nullptr);
    EXPECT_NE(list.FindItemByDescriptor(text, true), nullptr);
}

TEST(ItemToTrack, DeleteItemToTrackMarksAndMaybeRemoves)
{
    TestList list;
    TestItem* a = list.Append(1);
    TestItem* b = list.Append(2);
    // With 1 the item is marked but stays in the list; with 0, as for b below, it is marked and
    // taken out without being deleted.
    list.DeleteItemToTrack(a, 1);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(a->m_bMarkedForDeletion, 1);
    list.DeleteItemToTrack(b, 0);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(b->m_bMarkedForDeletion, 1);
    delete b;  // the caller owns a removed item
}

TEST(ItemToTrack, DeleteItemToTrackRemovesThatItem)
{
    // Keys by row: a list out of its sort order, and one whose items all
    // compare equal; the removed item must be the one asked for.
    struct Case { const char* name; std::vector<int> keys; size_t removed; };
    const Case cases[] = {
        {"not in key order", {9, 1, 5, 3}, 2},
        {"equal keys", {4, 4, 4}, 1},
    };
    for (const Case& c : cases) {
        TestList list;
        list.m_nPrimarySortKey = kKeyField;
        std::vector<TestItem*> items;
        for (size_t i = 0; i < c.keys.size(); ++i)
            items.push_back(list.Append(uint32_t(i + 1), c.keys[i]));
        // The removed value is a zero-based index into items, so 2 in the first case means the
        // third item, with key 5.
        TestItem* target = items[c.removed];
        list.DeleteItemToTrack(target, 0);
        ASSERT_EQ(list.GetCount(), c.keys.size() - 1) << c.name;
        for (uint32_t i = 1; i <= list.GetCount(); ++i)
            EXPECT_NE(list.GetItemAt(i), target) << c.name;
        // Freed only after the loop has compared against it; the list no longer holds it and will
        // not delete it.
        delete target;
    }
}

TEST(ItemToTrack, QueryAndCloneShareItems)
{
    TestList list;
    list.Append(1, 3);
    list.Append(2, 4);
    list.Append(3, 5);
    auto odd = [](CItemToTrack* item, void*, unsigned int, CKRLookup*) {
        return static_cast<TestItem*>(item)->m_nKey % 2;
    };
    // Keys 3 and 5 are odd, so two items match. The caller deletes the returned list, but its
    // items remain in the original, which is used again below. Without a filter function the
    // result is null.
    LList* found = list.QueryList(odd, nullptr, 0, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetCount(), 2u);
    delete found;
    EXPECT_EQ(list.QueryList(nullptr, nullptr, 0, nullptr), nullptr);

    list.m_nPrimarySortKey = kKeyField;
    CItemToTrackList* copy = list.Clone();
    // The copy points at the same items and does not own them, so deleting it leaves them for the
    // original to delete.
    EXPECT_EQ(copy->m_bOwnsItems, 0);
    EXPECT_EQ(copy->m_nPrimarySortKey, kKeyField);
    EXPECT_EQ(copy->GetItemAt(2), list.GetItemAt(2));
    delete copy;
}

// ---------------------------------------------------------------- record ids

TEST(RecordIdAllocation, EmptyListStartsAtOneAndCounts)
{
    TestList list;
    uint32_t id = 0;
    EXPECT_FALSE(list.GetNextAvailableRecordID(id));  // not initialised
    ASSERT_TRUE(list.InitializeNextAvailableRecID());
    ASSERT_TRUE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 2u);
}

TEST(RecordIdAllocation, ResumesAboveHighestStoredIdIgnoringNewRecords)
{
    TestList list;
    list.Append(kNewDBRecordID);
    list.Append(7);
    list.Append(3);
    ASSERT_TRUE(list.InitializeNextAvailableRecID());
    // Initializing has put the items in id order with the new record last, then left the sort key
    // at 0. The new record does not count as the highest id, so allocation goes on from 7 to 8.
    EXPECT_EQ(list.Ids(), (std::vector<uint32_t>{3, 7, kNewDBRecordID}));
    EXPECT_EQ(list.m_nPrimarySortKey, 0);
    uint32_t id = 0;
    ASSERT_TRUE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 8u);

    // A list holding nothing but new records starts at 1, like an empty one.
    TestList onlyNew;
    onlyNew.Append(kNewDBRecordID);
    ASSERT_TRUE(onlyNew.InitializeNextAvailableRecID());
    ASSERT_TRUE(onlyNew.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 1u);
}

TEST(RecordIdAllocation, HighestAtMaximumWrapsAndSearchesGaps)
{
    TestList list;
    list.Append(0x7FFFFFFF);
    list.Append(1);
    list.Append(2);
    list.Append(4);
    ASSERT_TRUE(list.InitializeNextAvailableRecID());
    // No id lies above 0x7FFFFFFF, so counting is given up at once. Ids 1 and 2 are held and 4
    // comes next, which leaves 3.
    EXPECT_EQ(list.m_bWrapped, 1);
    uint32_t id = 0;
    ASSERT_TRUE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 3u);
}

// Adapter for the shared allocation cases. Append reports no failure, so Add has none to pass on.
struct TestListFixture
{
    TestList list;
    bool Add(uint32_t id)
    {
        list.Append(id);
        return true;
    }
};

TEST(RecordIdAllocation, AllocationTable)
{
    record_id_table::RunAllCases<TestListFixture>();
}

TEST(RecordIdAllocation, CountingPastMaximumSwitchesToGapSearch)
{
    TestList list;
    list.m_nMaxRecordID = 3;
    ASSERT_TRUE(list.InitializeNextAvailableRecID());
    uint32_t id = 0;
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(list.GetNextAvailableRecordID(id));
        EXPECT_EQ(id, expected);
        // Each id must be stored; otherwise the search after the third would still find a free
        // one. With 1, 2 and 3 all held, the fourth request fails and resets id to kNewDBRecordID.
        list.Append(id);
    }
    EXPECT_FALSE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(list.m_bWrapped, 1);
    EXPECT_EQ(id, kNewDBRecordID);
}

TEST(RecordIdAllocation, CountingSkipsIdsAddedSinceTheCount)
{
    TestList list;
    list.Append(1);
    ASSERT_TRUE(list.InitializeNextAvailableRecID());
    // Counting would continue with 2, but 2 and 3 are now taken, so the next id must be 4.
    list.Append(2);  // added with an id of its own
    list.Append(3);
    uint32_t id = 0;
    ASSERT_TRUE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 4u);
}

TEST(RecordIdAllocation, GapSearchSortsAListKeyedByIdButOutOfOrder)
{
    TestList list;
    list.m_nMaxRecordID = 6;
    for (uint32_t id : {5u, 2u, 6u, 3u})
        list.Append(id);
    ASSERT_TRUE(list.InitializeNextAvailableRecID());
    ASSERT_EQ(list.m_bWrapped, 1);
    // Keyed by record id, but id 2 was moved to the end.
    CItemToTrack* two = list.GetItemAt(1);
    // After initializing, the order is 2, 3, 5, 6, so position 1 holds id 2. Removing it does not
    // delete it, and putting it back at the end gives 3, 5, 6, 2.
    list.RemoveItemsAt(1, 1);
    list.InsertItemsAt(1, 0x7FFFFFFF, &two, 0);
    list.m_nPrimarySortKey = kSortByRecordID;
    uint32_t id = 0;
    ASSERT_TRUE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 4u);  // not 2, which a stored record holds
    EXPECT_EQ(list.m_nPrimarySortKey, kSortByRecordID);
}

TEST(RecordIdAllocation, GapSearchKeepsTheListsOwnOrder)
{
    TestList list;
    list.m_nMaxRecordID = 5;
    list.Append(5, 1);
    list.Append(1, 3);
    list.Append(2, 2);
    ASSERT_TRUE(list.InitializeNextAvailableRecID());
    // The items stand as 1, 2, 5 at this point, with keys 3, 2, 1. The search finds 3 between 2
    // and 5, and must leave the list in key order: 5, 2, 1.
    list.m_nPrimarySortKey = kKeyField;
    uint32_t id = 0;
    ASSERT_TRUE(list.GetNextAvailableRecordID(id));
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(list.Ids(), (std::vector<uint32_t>{5, 2, 1}));
}

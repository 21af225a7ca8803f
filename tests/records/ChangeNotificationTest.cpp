/*
 * Checks how queued change notifications for the same record are combined, so that a list does not
 * grow with news that an earlier or later entry makes pointless. The rules are kept as a table in
 * Rules, Expected looks up the outcome for a pair of actions, and the first test compares the list
 * with it for every pair from 0 to 20. Folder notifications carry four further values and are also
 * merged through Merge, which has its own cases. The last tests cover the written form of a list
 * and the difference between moving and copying entries.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ChangeNotification.h"
#include "RecordTestUtil.h"

using namespace records_test;

namespace {

constexpr uint32_t kType = 0x74657374;  // 'test'

// Neither appends the new notification beside the queued one, Dropped keeps the queued one
// unchanged, and Replaces puts the new one in its place.
enum class Outcome { Neither, Dropped, Replaces };

// The coalescing rules as a table: for each new action, the queued actions
// that drop it and those it replaces. dropAllBut lists the exceptions when
// every other queued action drops the new one; replaceAll means the new
// one replaces every queued action that does not drop it.
struct Rule {
    int action;
    std::set<int> drops;
    std::set<int> replaces;
    std::set<int> dropAllBut;
    bool useDropAllBut;
    bool replaceAll;
};

const std::vector<Rule>& Rules()
{
    // Read the first row as: a new 1 is dropped if 1 or 3 is queued, replaces a queued 2, 5, 6 or
    // 18, and is appended after anything else. Actions without a row never combine.
    static const std::vector<Rule> rules = {
        {1, {1, 3}, {2, 5, 6, 18}, {}, false, false},
        {2, {1, 2, 3, 18}, {5, 6}, {}, false, false},
        {3, {3}, {}, {}, false, true},
        {4, {3, 4}, {}, {}, false, false},
        {5, {1, 2, 3, 5, 18}, {}, {}, false, false},
        {6, {1, 2, 3, 6, 18}, {}, {}, false, false},
        {7, {3, 7}, {}, {}, false, false},
        {11, {3, 11}, {}, {}, false, false},
        {12, {3, 12}, {}, {}, false, false},
        {16, {3, 16}, {}, {}, false, false},
        {17, {3, 17}, {}, {}, false, false},
        {18, {}, {6}, {6, 7, 10, 11, 12, 16}, true, false},
    };
    return rules;
}

Outcome Expected(int a, int b)
{
    for (const Rule& r : Rules()) {
        if (r.action != a)
            continue;
        // Dropping is decided before replacing, so a queued 3 drops a new 3 although that row
        // replaces everything else. For a new 18, a queued 5 is no exception and drops it, 6 is an
        // exception and is replaced, and 7 is an exception that leaves both.
        const bool dropped = r.useDropAllBut ? r.dropAllBut.count(b) == 0 : r.drops.count(b) != 0;
        if (dropped)
            return Outcome::Dropped;
        if (r.replaceAll || r.replaces.count(b) != 0)
            return Outcome::Replaces;
        return Outcome::Neither;
    }
    return Outcome::Neither;  // 0, 8, 9, 10, 13, 14, 15 and above 18
}

}  // namespace

TEST(ChangeNotification, CoalescingTable)
{
    for (int a = 0; a <= 20; ++a) {
        for (int b = 0; b <= 20; ++b) {
            CChangeNotificationList list;
            // The entries before and after the one under test differ from it in record ID or in
            // type. They must survive untouched, which shows that both have to match.
            list.AddNewNotificationToList(1, kType, 9, 0);  // another record, first
            list.AddNewNotificationToList(7, kType, static_cast<int16_t>(b), 100);
            list.AddNewNotificationToList(7, kType + 1, 4, 0);  // same id, other type
            ASSERT_EQ(list.GetCount(), 3u);
            // The result is true even when the new notification is dropped, so it does not tell
            // whether the list grew.
            EXPECT_TRUE(list.AddNewNotificationToList(7, kType, static_cast<int16_t>(a), 200));

            SCOPED_TRACE(testing::Message() << "new " << a << " queued " << b);
            EXPECT_EQ(list.GetNotificationAt(1)->m_nRecordID, 1u);
            EXPECT_EQ(list.GetNotificationAt(3)->m_nRecordType, kType + 1);
            switch (Expected(a, b)) {
            case Outcome::Dropped:
                ASSERT_EQ(list.GetCount(), 3u);
                EXPECT_EQ(list.GetNotificationAt(2)->m_nAction, b);
                // The further ID shows which notification survived when both actions are equal:
                // 100 is the queued one, 200 the new one.
                EXPECT_EQ(list.GetNotificationAt(2)->m_nFurtherID, 100u);
                break;
            case Outcome::Replaces:
                ASSERT_EQ(list.GetCount(), 3u);
                // The replacement takes over position 2 instead of going to the end, so the order
                // of the list is kept.
                EXPECT_EQ(list.GetNotificationAt(2)->m_nAction, a);
                EXPECT_EQ(list.GetNotificationAt(2)->m_nFurtherID, 200u);
                break;
            case Outcome::Neither:
                ASSERT_EQ(list.GetCount(), 4u);
                EXPECT_EQ(list.GetNotificationAt(2)->m_nAction, b);
                EXPECT_EQ(list.GetNotificationAt(4)->m_nAction, a);
                break;
            }
        }
    }
}

TEST(ChangeNotification, DeleteAfterModifyThenAddIsDropped)
{
    CChangeNotificationList list;
    list.AddNewNotificationToList(7, kType, 5, 0);
    // Action 3 replaces the queued 5 and from then on drops the later 1, so the record's entry
    // stays at 3.
    list.AddNewNotificationToList(7, kType, 3, 0);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetNotificationAt(1)->m_nAction, 3);
    list.AddNewNotificationToList(7, kType, 1, 0);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetNotificationAt(1)->m_nAction, 3);
}

TEST(ChangeNotification, FolderMerges)
{
    struct Case {
        int queued;
        int incoming;
        bool merged;
        int action;      // queued action afterwards
        uint32_t value;  // queued value 1 afterwards
    };
    // Queued values start at 10 and incoming ones at 50, so the last column tells whose values
    // were kept. An incoming 19 brings its values along: a queued 1 keeps its action but takes 50,
    // while a queued 2 becomes 19. An incoming 3 changes the action and leaves the 10. A refused
    // merge leaves the queued entry as it was.
    const Case cases[] = {
        {1, 19, true, 1, 50},  {2, 19, true, 19, 50}, {5, 19, true, 19, 50}, {6, 19, false, 6, 10},
        {18, 19, true, 19, 50}, {1, 3, true, 3, 10},  {6, 3, true, 3, 10},   {5, 18, true, 18, 10},
        {6, 6, true, 6, 10},   {6, 5, false, 6, 10},  {1, 5, true, 1, 10},   {18, 6, false, 18, 10},
        {19, 2, true, 19, 10}, {4, 3, false, 4, 10},  {20, 3, false, 20, 10}, {1, 1, false, 1, 10},
    };
    for (const Case& c : cases) {
        CFolderChangeNotification queued(7, kFolderRecordType, static_cast<int16_t>(c.queued), 10, 11, 12, 13);
        const CFolderChangeNotification incoming(7, kFolderRecordType, static_cast<int16_t>(c.incoming), 50, 51,
                                                 52, 53);
        SCOPED_TRACE(testing::Message() << "queued " << c.queued << " incoming " << c.incoming);
        EXPECT_EQ(queued.Merge(incoming), c.merged);
        EXPECT_EQ(queued.m_nAction, c.action);
        EXPECT_EQ(queued.m_nValue[0], c.value);
    }

    // For two 19s the third value decides: with 3 on both sides the fourth value moves on to 8 and
    // the first stays 1. An incoming third value of 4 is refused.
    CFolderChangeNotification moved(7, kFolderRecordType, 19, 1, 2, 3, 4);
    EXPECT_TRUE(moved.Merge(CFolderChangeNotification(7, kFolderRecordType, 19, 9, 9, 3, 8)));
    EXPECT_EQ(moved.m_nValue[3], 8u);
    EXPECT_EQ(moved.m_nValue[0], 1u);
    EXPECT_FALSE(moved.Merge(CFolderChangeNotification(7, kFolderRecordType, 19, 9, 9, 4, 8)));
    // A plain notification is refused although a folder notification with action 2 merges into a
    // queued 19 in the cases above.
    EXPECT_FALSE(moved.Merge(CChangeNotification(7, kFolderRecordType, 2, 0)));
}

TEST(ChangeNotification, FolderListCoalescing)
{
    CChangeNotificationList list;
    list.AddNewNotificationToList(new CFolderChangeNotification(7, kFolderRecordType, 1, 1, 2, 3, 4));
    // Merge refuses 1 on 1, so it is the list's own rule that drops this one. The pointer is
    // handed over even then and must not be used afterwards.
    list.AddNewNotificationToList(new CFolderChangeNotification(7, kFolderRecordType, 1, 1, 2, 3, 4));
    ASSERT_EQ(list.GetCount(), 1u);
    list.AddNewNotificationToList(new CFolderChangeNotification(7, kFolderRecordType, 19, 5, 6, 7, 8));
    ASSERT_EQ(list.GetCount(), 1u);
    auto* folder = dynamic_cast<CFolderChangeNotification*>(list.GetNotificationAt(1));
    ASSERT_NE(folder, nullptr);
    // The entry keeps action 1 but now carries the values of the 19.
    EXPECT_EQ(folder->m_nAction, 1);
    EXPECT_EQ(folder->m_nValue[0], 5u);
    EXPECT_EQ(folder->m_nValue[3], 8u);
}

TEST(ChangeNotification, ListFormTagsEachItemWithItsType)
{
    CChangeNotificationList list;
    list.AddNewNotificationToList(3, kType, 2, 0x55);
    list.AddNewNotificationToList(new CFolderChangeNotification(4, kFolderRecordType, 1, 1, 2, 3, 4));
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));

    Bytes expected;
    PutU32(expected, 2);
    // Each item is preceded by its type, from which the reader picks the class to create; the item
    // then repeats the type among its own members.
    PutU32(expected, kType);  // tag
    PutU32(expected, 3);
    PutU32(expected, kType);
    PutU16(expected, 2);
    PutU32(expected, 0x55);
    PutU32(expected, kFolderRecordType);  // tag
    PutU32(expected, 4);
    PutU32(expected, kFolderRecordType);
    PutU16(expected, 1);
    // A folder notification built without a further ID writes this value, followed by its four
    // values.
    PutU32(expected, 0xFFFFFFFF);
    for (uint32_t v : {1u, 2u, 3u, 4u})
        PutU32(expected, v);
    EXPECT_EQ(BodyBytes(buffer), expected);

    buffer.m_nPosition = 11;
    CChangeNotificationList back;
    ASSERT_TRUE(back.ReadFromReqBuffer(buffer));
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(dynamic_cast<CFolderChangeNotification*>(back.GetNotificationAt(1)), nullptr);
    EXPECT_TRUE(*back.GetNotificationAt(1) == *list.GetNotificationAt(1));
    EXPECT_TRUE(*back.GetNotificationAt(2) == *list.GetNotificationAt(2));

    // The copy keeps the derived class although the pointer is of the base type, and the caller
    // deletes it.
    CChangeNotification* clone = list.GetNotificationAt(2)->Clone();
    EXPECT_NE(dynamic_cast<CFolderChangeNotification*>(clone), nullptr);
    delete clone;

    CKRReqBuffer absent;
    // A null list can be written too. Reading it back returns false, so callers must check the
    // result.
    CChangeNotificationList::WriteListToReqBuffer(nullptr, absent);
    absent.m_nPosition = 11;
    EXPECT_FALSE(back.ReadFromReqBuffer(absent));
}

TEST(ChangeNotification, MoveAndCopyBetweenLists)
{
    CChangeNotificationList a, b;
    a.AddNewNotificationToList(1, kType, 2, 0);
    a.AddNewNotificationToList(2, kType, 2, 0);
    // Moving a list into itself must not lose or double its entries.
    a.MoveNotificationsFromList(a);
    EXPECT_EQ(a.GetCount(), 2u);

    b.AddNewNotificationToList(1, kType, 2, 0);
    // Record 1 is now in b twice, and a is left empty.
    b.MoveNotificationsFromList(a);  // no coalescing on a move
    EXPECT_EQ(b.GetCount(), 3u);
    EXPECT_EQ(a.GetCount(), 0u);

    CChangeNotificationList c;
    // The second entry for record 1 is dropped here, so three entries become two; b keeps its own.
    c.AddNewNotificationsToList(b);  // copies coalesce
    EXPECT_EQ(c.GetCount(), 2u);
    EXPECT_EQ(b.GetCount(), 3u);

    LArray ids(4);
    for (uint32_t id : {5u, 6u, 5u})
        ids.InsertItemsAt(1, 0x7FFFFFFF, &id, 0);
    CChangeNotificationList d;
    // Ids 5, 6, 5 all get action 4, and a queued 4 drops another 4 for the same record, which
    // leaves two.
    d.AddNewNotificationsToList(ids, kType, 4);
    EXPECT_EQ(d.GetCount(), 2u);
    EXPECT_EQ(d.GetNotificationAt(2)->m_nFurtherID, 0xFFFFFFFFu);
}

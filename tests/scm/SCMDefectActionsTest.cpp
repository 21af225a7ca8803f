/*
 * Checks the stored bytes, copying and lookups of the SCM defect actions and of the lists that
 * hold them. Written and ReadInto turn an item into a byte image and back, so a typical test
 * builds an item, compares its bytes with an image laid out by hand, then copies or reads it and
 * compares again. One typed suite runs the same add, fetch, read and clone checks over four list
 * classes through small adapter structs. Items put into a list come from new and the tests leave
 * them to it, apart from the one action that is removed again.
 */
#include "SCMDefectActions.h"

#include "ByteImage.h"
#include "ActionImages.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// Works for single items and for lists alike, since it needs only a const WriteMembersToReqBuffer.
// Comparing whole images catches a wrong order or width of members, which a getter by getter
// comparison would miss.
template <class T>
ByteImage Written(const T& item)
{
    CKRReqBuffer buffer;
    item.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// Bytes left over would mean that the reader and the writer disagree about the form, so the buffer
// has to be used up exactly.
template <class T>
void ReadInto(T& item, const ByteImage& image)
{
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    item.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
}

std::vector<unsigned int> Ids(const CAttachSCMFileToDefect& action)
{
    std::vector<unsigned int> ids;
    // Positions in these lists start at 1, so the loop runs up to and including the count.
    for (unsigned int i = 1; i <= action.GetDefectRecordIDCount(); ++i)
        ids.push_back(action.GetDefectRecordID(static_cast<int>(i)));
    return ids;
}

TEST(CAttachSCMFileToDefect, FormAndIds)
{
    CAttachSCMFileToDefect action("src/a.c", 17);
    // The second constructor argument becomes the only id held: a count of 1, then 17.
    EXPECT_EQ(Written(action), ByteImage().str("src/a.c").u32(1).u32(17).i32(0).dtUnset().str(""));
    // With one id held, only position 1 is valid. Positions before, past and below it give 0
    // instead of failing.
    EXPECT_EQ(action.GetDefectRecordID(0), 0u);
    EXPECT_EQ(action.GetDefectRecordID(2), 0u);
    EXPECT_EQ(action.GetDefectRecordID(-1), 0u);

    CAttachSCMFileToDefect source("b.c", 5);
    // The temporary vector is gone at the end of this statement, so the list must copy the id and
    // not keep the pointer.
    source.m_DefectRecordIDs.InsertItemsAt(1, LArray::kLastIndex, std::vector<uint32_t>{6}.data(), 4);
    source.m_nFixedRevision = 3;
    source.m_strComment = "fix";
    CAttachSCMFileToDefect target("x", 1);
    // The target now holds 1, 2 and 3, one id more than the source. Ending with just 5 and 6
    // proves that assignment drops the old ids and neither appends nor overwrites only the first
    // two.
    for (uint32_t id : {2u, 3u})
        target.m_DefectRecordIDs.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
    target = source;
    EXPECT_EQ(Ids(target), (std::vector<unsigned int>{5, 6}));
    EXPECT_EQ(Written(target), Written(source));

    // The reader appends the ids it reads to those held.
    ReadInto(target, Written(CAttachSCMFileToDefect("y", 8)));
    EXPECT_EQ(Ids(target), (std::vector<unsigned int>{5, 6, 8}));
    EXPECT_STREQ(target.m_strSCMFile.GetSafeStringPtr(), "y");

    // An id count that cannot fit adds no ids.
    CAttachSCMFileToDefect damaged;
    CKRReqBuffer buffer;
    // 0x40000000 ids of 4 bytes each need 2^32 bytes, which wraps to 0 in 32-bit arithmetic. A
    // size check done that way would let the count through, although only 4 bytes follow it.
    ByteImage().str("z").u32(0x40000000).i32(0).FillBuffer(buffer);
    damaged.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(damaged.GetDefectRecordIDCount(), 0u);
}

TEST(CSCMDetachAction, Form)
{
    CSCMDetachAction action(12, 34);
    // The stored order is not the constructor's: 34, the second argument, comes first and 12, the
    // first one, comes last.
    const ByteImage expected = ByteImage().i32(34).i32(0).append(ConfigurationImage()).str("").u32(12);
    EXPECT_EQ(Written(action), expected);

    // These members move away from their defaults so that a copy or a reader that drops one of
    // them gives different bytes.
    action.m_nDefectNumber = 5;
    action.m_KRDBConfig.SetConfigurationName("Bugs");
    action.m_strActionText = "t";
    CSCMDetachAction copy(action);
    EXPECT_EQ(Written(copy), Written(action));
    CSCMDetachAction read;
    ReadInto(read, Written(action));
    EXPECT_EQ(Written(read), Written(action));
}

TEST(CSCMFixDefectAction, OptionalEvent)
{
    CSCMFixDefectAction action;
    action.m_nDefectRecordID = 4;
    action.m_nDefectNumber = 40;
    action.m_strText1 = "a";
    action.m_strText2 = "b";
    // The form ends in a two-byte has-event value, low byte first. 00 00 means that nothing
    // follows; 01 00 means that the event's own form comes next.
    const ByteImage withoutEvent =
        ByteImage().i32(4).i32(40).append(ConfigurationImage()).str("a").str("b").raw({0x00, 0x00});
    EXPECT_EQ(Written(action), withoutEvent);

    // The action takes over the event. The raw pointer is used below only while the action still
    // holds it.
    auto* event = new CKREvent;
    event->m_strNotes = "done";
    action.SetKREvent(event);
    // The cast makes Written look up the writer in CVKEvent, the base class, so the expected tail
    // is what that class's interface writes.
    const ByteImage withEvent = ByteImage()
                                    .i32(4)
                                    .i32(40)
                                    .append(ConfigurationImage())
                                    .str("a")
                                    .str("b")
                                    .raw({0x01, 0x00})
                                    .append(Written(static_cast<const CVKEvent&>(*event)));
    EXPECT_EQ(Written(action), withEvent);

    CSCMFixDefectAction copy;
    copy = action;
    ASSERT_NE(copy.GetKREvent(), nullptr);
    // Each action needs its own event. If the two shared one, the read below that destroys the
    // copy's event would leave the source with a dangling pointer.
    EXPECT_NE(copy.GetKREvent(), action.GetKREvent());
    EXPECT_EQ(Written(copy), withEvent);

    // A stored has-event of 0 destroys the event held.
    ReadInto(copy, withoutEvent);
    EXPECT_EQ(copy.GetKREvent(), nullptr);
    // Going through a reference keeps compilers from warning about a plain self-assignment.
    CSCMFixDefectAction& self = copy;
    copy = self;
    EXPECT_EQ(Written(copy), withoutEvent);

    // Each cut-short buffer goes to a new action, so no state carries over from one read to the
    // next. The outcome is not compared; the reader just has to cope.
    ReadEveryTruncation(withEvent, [](CKRReqBuffer& b) { CSCMFixDefectAction().ReadMembersFromReqBuffer(b); });
}

// Both actions carry defect number 7, so the configuration name alone decides which one is found.
// The name and the number must both match, and the name is compared with regard to case.
TEST(CSCMFixDefectActionList, LookupAndRemove)
{
    CSCMFixDefectActionList list;
    for (const char* name : {"Bugs", "Tasks"})
    {
        auto* action = new CSCMFixDefectAction;
        action->m_KRDBConfig.SetConfigurationName(name);
        action->m_nDefectNumber = 7;
        list.AddFixDefectActionToList(action);
    }
    EXPECT_EQ(list.GetFixDefectAction("Tasks", 7), list.GetFixDefectAction(2));
    EXPECT_EQ(list.GetFixDefectAction("bugs", 7), nullptr);
    EXPECT_EQ(list.GetFixDefectAction("Bugs", 8), nullptr);

    // The pointer has to be fetched before the removal, because RemoveFixDefectAction returns only
    // a bool. Removing detaches the action without destroying it, so the caller must free it, here
    // through the unique_ptr.
    std::unique_ptr<CSCMFixDefectAction> removed(list.GetFixDefectAction("Bugs", 7));
    EXPECT_TRUE(list.RemoveFixDefectAction("Bugs", 7));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(removed->m_KRDBConfig.GetConfigurationName().GetSafeStringPtr(), "Bugs");
    // The Tasks action also has number 7 but must not be taken in place of the one already gone.
    EXPECT_FALSE(list.RemoveFixDefectAction("Bugs", 7));
}

TEST(CSCMLimitedKRDefectRecord, ValidityAndLookups)
{
    // Fills in every member that the validity checks below touch, so each invalid case differs
    // from a valid record in one member only.
    auto make = [](uint32_t id, int32_t number) {
        auto* record = new CSCMLimitedKRDefectRecord;
        record->m_nDefectRecordID = id;
        record->m_nDefectNumber = number;
        record->m_strSummary = "s";
        record->m_strDescription = "d";
        record->m_strProduct = "p";
        record->m_strComponent = "c";
        record->m_strType = "t";
        return record;
    };
    std::unique_ptr<CSCMLimitedKRDefectRecord> valid(make(3, 1));
    EXPECT_TRUE(valid->IsValid());
    EXPECT_FALSE(std::unique_ptr<CSCMLimitedKRDefectRecord>(make(3, 0))->IsValid());
    EXPECT_FALSE(std::unique_ptr<CSCMLimitedKRDefectRecord>(make(0, 1))->IsValid());
    valid->m_strType = "";
    EXPECT_FALSE(valid->IsValid());

    CSCMLimitedKRDefectRecordList list;
    list.AddKRDefectRecordToList(make(30, 300));
    list.AddKRDefectRecordToList(make(31, 301));
    // The second record gets its own product, so a lookup that returns the wrong row shows up as
    // "p" instead of "q".
    list.GetKRDefectRecord(2)->m_strProduct = "q";
    list.GetKRDefectRecord(2)->m_bFlag = 9;
    EXPECT_EQ(list.GetKRDefectRecordByDefectNumber(301), list.GetKRDefectRecord(2));
    EXPECT_EQ(list.GetRecordIDByDefectNumber(301), 31u);
    // Unknown keys and positions outside 1 to 2 give 0, or an empty string for the text columns,
    // so callers must treat 0 as not found.
    EXPECT_EQ(list.GetRecordIDByDefectNumber(5), 0u);
    EXPECT_EQ(list.GetDefectNumberByRecordID(30), 300);
    EXPECT_EQ(list.GetDefectNumberByRecordID(99), 0);
    EXPECT_EQ(list.GetDefectRecordIDAtIndex(3), 0u);
    EXPECT_EQ(list.GetDefectNumberAtIndex(0), 0);
    EXPECT_STREQ(list.GetProductAtIndex(2).GetSafeStringPtr(), "q");
    EXPECT_TRUE(list.GetTypeAtIndex(3).IsEmpty());

    // The flag is stored as a whole byte: 9 comes out as 9 and is not reduced to 1.
    EXPECT_EQ(Written(*list.GetKRDefectRecord(2)),
              ByteImage().u32(31).i32(301).str("s").str("d").str("q").str("c").str("t").u8(9));
    CSCMLimitedKRDefectRecord copy(*list.GetKRDefectRecord(2));
    EXPECT_EQ(Written(copy), Written(*list.GetKRDefectRecord(2)));
}

// The list family: add, fetch, counted form, appending reader, clone.
template <class List>
class DefectActionListTest : public ::testing::Test
{
};

// The list classes name their add and fetch methods differently, so each adapter gives them the
// common names Add and Get. Get returns a const void pointer, which lets the typed test compare
// with null whatever the item type is.
struct AttachLists
{
    using List = CAttachSCMFileToDefectList;
    static bool Add(List& l, int n) { return l.AddAttachActionToList(new CAttachSCMFileToDefect("f", n)); }
    static const void* Get(const List& l, unsigned int i) { return l.GetAttachAction(i); }
};
struct DetachLists
{
    using List = CSCMDetachActionList;
    static bool Add(List& l, int n) { return l.AddDetachActionToList(new CSCMDetachAction(1, n)); }
    static const void* Get(const List& l, unsigned int i) { return l.GetDetachAction(i); }
};
struct FixLists
{
    using List = CSCMFixDefectActionList;
    static bool Add(List& l, int n)
    {
        auto* action = new CSCMFixDefectAction;
        action->m_nDefectNumber = n;
        // Only item 2 gets an event, so a list of items 1 and 2 covers both forms of the has-event
        // value.
        if (n == 2)
            action->SetKREvent(new CKREvent);
        return l.AddFixDefectActionToList(action);
    }
    static const void* Get(const List& l, unsigned int i) { return l.GetFixDefectAction(i); }
};
struct SummaryLists
{
    using List = CSCMLimitedKRDefectRecordList;
    static bool Add(List& l, int n)
    {
        auto* record = new CSCMLimitedKRDefectRecord;
        record->m_nDefectNumber = n;
        return l.AddKRDefectRecordToList(record);
    }
    static const void* Get(const List& l, unsigned int i) { return l.GetKRDefectRecord(i); }
};

using ListKinds = ::testing::Types<AttachLists, DetachLists, FixLists, SummaryLists>;
TYPED_TEST_SUITE(DefectActionListTest, ListKinds);

TYPED_TEST(DefectActionListTest, FamilyBehaviour)
{
    using Kind = TypeParam;
    typename Kind::List two;
    // These are ASSERTs because all later steps count on exactly two items.
    ASSERT_TRUE(Kind::Add(two, 1));
    ASSERT_TRUE(Kind::Add(two, 2));
    EXPECT_EQ(Kind::Get(two, 0), nullptr);
    EXPECT_EQ(Kind::Get(two, 3), nullptr);
    const ByteImage form = Written(two);

    // Reading appends to what the list holds.
    typename Kind::List list;
    // Starting with one item tells appending from replacing: 1 held plus 2 read gives 3.
    Kind::Add(list, 9);
    CKRReqBuffer buffer;
    form.FillBuffer(buffer);
    EXPECT_TRUE(list.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 3u);
    ByteImage().absent().FillBuffer(buffer);
    EXPECT_FALSE(list.ReadMembersFromReqBuffer(buffer));
    // Claims 100000 items with no bytes behind the count. The reader must report failure and leave
    // the three items as they are.
    ByteImage().i32(100000).FillBuffer(buffer);
    EXPECT_FALSE(list.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 3u);

    CKRReqBuffer missing;
    // The static writer accepts a null list and stores the absent marker, the same form that the
    // reader refused above.
    Kind::List::WriteMembersToReqBuffer(nullptr, missing);
    EXPECT_EQ(ByteImage::BodyOf(missing), ByteImage().absent());

    // Clone replaces the target's items; onto itself it does nothing.
    list.Clone(list);
    EXPECT_EQ(list.GetCount(), 3u);
    // The argument is the target: list gives up its three items and ends with copies of the two.
    two.Clone(list);
    EXPECT_EQ(Written(list), form);

    ReadEveryTruncation(form, [](CKRReqBuffer& b) { typename Kind::List().ReadMembersFromReqBuffer(b); });
    ReadEveryFlippedByte(form, [](CKRReqBuffer& b) { typename Kind::List().ReadMembersFromReqBuffer(b); });
}

TEST(CSCMDetachActionList, AddListToList)
{
    CSCMDetachActionList source;
    source.AddDetachActionToList(new CSCMDetachAction(1, 2));
    source.AddDetachActionToList(new CSCMDetachAction(3, 4));
    CSCMDetachActionList target;
    EXPECT_TRUE(target.AddDetachActionListToList(source));
    EXPECT_TRUE(target.AddDetachActionListToList(CSCMDetachActionList()));
    ASSERT_EQ(target.GetCount(), 2u);
    // The target holds copies, so both lists can destroy their items independently.
    EXPECT_NE(target.GetDetachAction(1), source.GetDetachAction(1));
    EXPECT_EQ(Written(target), Written(source));

    CSCMFixDefectActionList fixes;
    CSCMFixDefectActionList moreFixes;
    // Item 2 is the one with an event, which shows that adding a list copies the nested event too
    // and does not share its pointer.
    FixLists::Add(moreFixes, 2);
    EXPECT_TRUE(fixes.AddFixDefectActionListToList(moreFixes));
    ASSERT_NE(fixes.GetFixDefectAction(1)->GetKREvent(), nullptr);
    EXPECT_NE(fixes.GetFixDefectAction(1)->GetKREvent(), moreFixes.GetFixDefectAction(1)->GetKREvent());
}

} // namespace

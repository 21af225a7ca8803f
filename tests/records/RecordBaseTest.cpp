/*
 * Checks a database record's state flags, its binary form, and the list that holds such records.
 * The tests build lists with Add, then save, delete, sort or search them and look at counts and
 * positions. A round trip writes into a buffer, moves the position to 11, just behind the header,
 * and reads into a second object. List positions start at 1, and 0 stands for "not found".
 */
#include <gtest/gtest.h>

#include "ItemWithDBRecordId.h"
#include "RecordTestUtil.h"

using namespace records_test;

namespace {

CItemWithDBRecordId* NewRecord(uint32_t id)
{
    auto* r = new CItemWithDBRecordId;
    r->m_nDBRecordID = id;
    return r;
}

// The pointer stays usable after AddItem, so tests can set flags through it or compare it with
// what a lookup returns.
CItemWithDBRecordId* Add(CItemWithDBRecordIdList& list, uint32_t id)
{
    CItemWithDBRecordId* r = NewRecord(id);
    list.AddItem(&r);
    return r;
}

// The item is dereferenced unchecked, so index must lie between 1 and GetCount().
uint32_t IdAt(const CItemWithDBRecordIdList& list, uint32_t index)
{
    return list.GetItemAt(index)->GetDBRecordID();
}

}  // namespace

TEST(RecordBase, NewRecordNeedsSavingUntilStored)
{
    CItemWithDBRecordId r;
    // The save flag is still 0 here, so the need to save comes from the new id alone. Giving the
    // record id 5 ends that need, and setting the flag brings it back.
    EXPECT_TRUE(r.IsNewDBRecordID());
    EXPECT_TRUE(r.GetRequiresDbSave());
    r.m_nDBRecordID = 5;
    EXPECT_FALSE(r.IsNewDBRecordID());
    EXPECT_FALSE(r.GetRequiresDbSave());
    r.m_bRequiresDbSave = 1;
    EXPECT_TRUE(r.GetRequiresDbSave());
}

TEST(RecordBase, BaseFormIsSixBytesAndKeepsFlags)
{
    CItemWithDBRecordId r;
    r.m_nDBRecordID = 0x01020304;
    r.m_bRequiresDbSave = 1;
    r.m_bMarkedForDeletion = 1;
    CKRReqBuffer buffer;
    r.WriteMembersToReqBuffer(buffer);
    // Four id bytes, low byte first, then one byte for each of the two flags.
    EXPECT_EQ(BodyBytes(buffer), (Bytes{0x04, 0x03, 0x02, 0x01, 0x01, 0x01}));

    buffer.m_nPosition = 11;
    CItemWithDBRecordId back;
    back.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(back.m_nDBRecordID, 0x01020304u);
    EXPECT_EQ(back.m_bRequiresDbSave, 1);
    EXPECT_EQ(back.m_bMarkedForDeletion, 1);

    // An untouched record writes its id as FF FF FF FF and both flags as 0.
    CKRReqBuffer fresh;
    CItemWithDBRecordId().WriteMembersToReqBuffer(fresh);
    EXPECT_EQ(BodyBytes(fresh), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
}

TEST(RecordBase, ListCountForms)
{
    CItemWithDBRecordIdList list;
    CKRReqBuffer empty;
    list.WriteToReqBuffer(empty);
    EXPECT_EQ(BodyBytes(empty), (Bytes{0, 0, 0, 0}));

    // A null list is written as count FF FF FF FF, which keeps it distinct from an empty list's
    // count of 0.
    CKRReqBuffer absent;
    CItemWithDBRecordIdList::WriteListToReqBuffer(nullptr, absent);
    EXPECT_EQ(BodyBytes(absent), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    CItemWithDBRecordIdList reader;
    // The reader starts with one record, so the count of 0 afterwards proves that the read emptied
    // it even though it returned false.
    Add(reader, 9);
    CKRReqBuffer minusOne;
    LoadBody(minusOne, BodyBytes(absent));
    EXPECT_FALSE(reader.ReadFromReqBuffer(minusOne));
    EXPECT_EQ(reader.GetCount(), 0u);

    Add(reader, 9);
    CKRReqBuffer zero;
    LoadBody(zero, BodyBytes(empty));
    EXPECT_TRUE(reader.ReadFromReqBuffer(zero));
    EXPECT_EQ(reader.GetCount(), 0u);
}

TEST(RecordBase, ListRoundTripKeepsWireOrderAndMarks)
{
    CItemWithDBRecordIdList list;
    // Id 7 goes in before 3, so a read or write that sorted the list would show up in the
    // positions below.
    Add(list, 7)->m_bMarkedForDeletion = 1;
    Add(list, 3);
    Add(list, kNewDBRecordID);
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    buffer.m_nPosition = 11;

    CItemWithDBRecordIdList back;
    ASSERT_TRUE(back.ReadFromReqBuffer(buffer));
    ASSERT_EQ(back.GetCount(), 3u);
    EXPECT_EQ(IdAt(back, 1), 7u);
    EXPECT_EQ(back.GetItemAt(1)->m_bMarkedForDeletion, 1);
    EXPECT_EQ(IdAt(back, 2), 3u);
    EXPECT_TRUE(back.GetItemAt(3)->IsNewDBRecordID());
    EXPECT_EQ(back.GetNonDeletedCount(), 2u);
}

TEST(RecordBase, DeleteDropsNewRecordsAndMarksStoredOnes)
{
    CItemWithDBRecordIdList list;
    CItemWithDBRecordId* fresh = Add(list, kNewDBRecordID);
    CItemWithDBRecordId* stored = Add(list, 4);
    Add(list, 8);

    EXPECT_TRUE(list.DeleteDBItem(&fresh));
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(list.GetCount(), 2u);

    // DeleteDBItem takes the pointer's address and nulls it for a dropped record. The copy shows
    // that a stored record's pointer is left alone.
    CItemWithDBRecordId* keep = stored;
    EXPECT_TRUE(list.DeleteDBItem(&stored));
    EXPECT_EQ(stored, keep);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetNonDeletedCount(), 1u);

    CItemWithDBRecordId outsider;
    CItemWithDBRecordId* outsiderPtr = &outsider;
    EXPECT_FALSE(list.DeleteDBItem(&outsiderPtr));
    // Two items are left, so 0 and 3 lie just outside the valid positions 1 and 2.
    EXPECT_FALSE(list.DeleteDBItemByIndex(0));
    EXPECT_FALSE(list.DeleteDBItemByIndex(3));

    EXPECT_EQ(list.ForceRemoveItemsMarkedForDeletion(true), 1u);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(IdAt(list, 1), 8u);
}

TEST(RecordBase, DeleteAllDropsNewAndMarksStored)
{
    CItemWithDBRecordIdList list;
    Add(list, kNewDBRecordID);
    Add(list, 2);
    // New records stand on both sides of the stored one, so removing while walking the list must
    // not skip an item.
    Add(list, kNewDBRecordID);
    list.DeleteAllDBItems();
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetItemAt(1)->m_bMarkedForDeletion, 1);
}

TEST(RecordBase, SortPutsNewRecordFirstThenById)
{
    CItemWithDBRecordIdList list;
    Add(list, 3);
    Add(list, kNewDBRecordID);
    Add(list, 1);
    // As an unsigned number the new id would sort last, yet it has to come first: 3, new, 1
    // becomes new, 1, 3.
    list.Sort();
    EXPECT_TRUE(list.GetItemAt(1)->IsNewDBRecordID());
    EXPECT_EQ(IdAt(list, 2), 1u);
    EXPECT_EQ(IdAt(list, 3), 3u);
}

TEST(RecordBase, LookupsFindFirstMatch)
{
    CItemWithDBRecordIdList list;
    CItemWithDBRecordId* first = Add(list, 6);
    Add(list, 6);
    EXPECT_EQ(list.FetchItemByRecordID(6), first);
    EXPECT_EQ(list.GetArrayIndexByRecID(6), 1u);
    EXPECT_EQ(list.FetchItemByRecordID(5), nullptr);
    EXPECT_EQ(list.GetArrayIndexByRecID(5), 0u);

    // One call removes a single match, so one of the two records with id 6 remains.
    list.RemoveAndDelete(6);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(RecordBase, ImpossibleCountIsDamage)
{
    Bytes body;
    PutU32(body, 0x7FFFFFFF);
    // Six bytes hold one base record, far fewer than the count claims. A lenient read returns
    // false, while a strict one throws an int.
    body.insert(body.end(), 6, 0);
    CItemWithDBRecordIdList list;
    CKRReqBuffer lenient;
    LoadBody(lenient, body);
    EXPECT_FALSE(list.ReadFromReqBuffer(lenient));
    EXPECT_EQ(list.GetCount(), 0u);

    CKRReqBuffer strict;
    LoadBody(strict, body);
    strict.m_bStrict = true;
    EXPECT_THROW(list.ReadFromReqBuffer(strict), int);
}

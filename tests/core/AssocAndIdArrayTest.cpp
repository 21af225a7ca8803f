/*
 * Checks the name and value pairs of AssocArray and the fixed-size item lists of CAdvDynamicArray,
 * including their text and request buffer forms. Small helpers turn a list into numbers or comma
 * text, and a request buffer into its bytes behind the header, so that expectations can be written
 * as literals. Indexes start at 1 in both containers. The buffer tests write or fill a buffer,
 * move its position back behind the header and read the list again.
 */
#include "AdvDynamicArray.h"
#include "AssocArray.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Skips the header, so only what the list itself wrote is compared. The buffer must already hold
// at least a header.
Bytes Body(const CKRReqBuffer& buffer)
{
    const unsigned char* p = buffer.GetBufferPtr();
    return Bytes(p + CKRReqBuffer::kHeaderSize, p + buffer.GetLength());
}

// Two-byte items are read as signed and the others as unsigned 32-bit, so the same all-ones
// pattern gives -1 for a short and 4294967295 for an int.
std::vector<int64_t> Numbers(const CAdvDynamicArray& array)
{
    std::vector<int64_t> out;
    for (unsigned int i = 1; i <= array.GetCount(); ++i) {
        if (array.GetItemSize(i) == 2) {
            int16_t v;
            array.FetchItemAt(i, &v);
            out.push_back(v);
        } else {
            uint32_t v;
            array.FetchItemAt(i, &v);
            out.push_back(v);
        }
    }
    return out;
}

// Each value is inserted at kLastIndex, which appends, so the list keeps the order of the braces.
CAdvDynamicArray Ints(std::initializer_list<uint32_t> values)
{
    CAdvDynamicArray array(4);
    for (uint32_t v : values)
        array.InsertItemsAt(1, LArray::kLastIndex, &v);
    return array;
}

std::string CommaText(const CAdvDynamicArray& array)
{
    CKRString out;
    array.CopyListToCommaSepString(out);
    return out.GetSafeStringPtr();
}

}  // namespace

TEST(AssocArray, SortedAndUnsortedLookups)
{
    AssocArray sorted(true);
    EXPECT_TRUE(sorted.SetValue("b", "1"));
    EXPECT_TRUE(sorted.SetValue("a", "2"));
    // A second SetValue on "b" replaces the value instead of adding a pair, so the count stays 2.
    EXPECT_TRUE(sorted.SetValue("b", "3"));
    EXPECT_EQ(2u, sorted.GetCount());
    EXPECT_STREQ("3", sorted.GetValue(CKRString("b")).GetSafeStringPtr());
    NamedPair* first = nullptr;
    ASSERT_TRUE(sorted.GetNamedPairAtIndex(1, &first));
    EXPECT_STREQ("a", first->GetKey().GetSafeStringPtr());
    EXPECT_FALSE(sorted.GetNamedPairAtIndex(3, &first));

    AssocArray unsorted(false);
    EXPECT_TRUE(unsorted.NewPair("k", "old"));
    // NewPair, unlike SetValue, does not look for an existing key, so two pairs named "k" exist
    // now.
    EXPECT_TRUE(unsorted.NewPair("k", "new"));
    EXPECT_EQ(2u, unsorted.GetCount());
    CKRString value;
    EXPECT_TRUE(unsorted.GetValue("k", value));
    EXPECT_STREQ("new", value.GetSafeStringPtr());  // the pair added last wins
    EXPECT_TRUE(unsorted.GetValue(CKRString("K")).IsEmpty());  // keys keep their case

    EXPECT_TRUE(unsorted.GetValue(CKRString("")).IsEmpty());
    EXPECT_FALSE(unsorted.DeletePair(""));
    EXPECT_FALSE(unsorted.NewPair("", "x"));
    // Removes just one pair, the newest; the older value of "k" becomes visible again.
    EXPECT_TRUE(unsorted.DeletePair("k"));
    EXPECT_STREQ("old", unsorted.GetValue(CKRString("k")).GetSafeStringPtr());
    EXPECT_TRUE(sorted.DeletePair("a"));
    EXPECT_FALSE(sorted.DeletePair("a"));
}

TEST(AssocArray, ParseFromNameEqValueList)
{
    AssocArray pairs(false);
    // The result counts the pairs stored: "c" has no equals sign and is left out. Blanks in front
    // of a name are dropped, so " b" is found as "b".
    EXPECT_EQ(2, pairs.ParseFromNameEqValueList(CKRString(" a=1; b=2;c "), ';', '='));
    EXPECT_STREQ("1", pairs.GetValue(CKRString("a")).GetSafeStringPtr());
    EXPECT_STREQ("2", pairs.GetValue(CKRString("b")).GetSafeStringPtr());

    AssocArray nested(false);
    // Only the first equals sign splits; the rest belongs to the value.
    EXPECT_EQ(1, nested.ParseFromNameEqValueList(CKRString("x=1=2"), ';', '='));
    EXPECT_STREQ("1=2", nested.GetValue(CKRString("x")).GetSafeStringPtr());

    AssocArray spaced(false);
    // Blanks around the equals sign are kept, in the name "a " as well as in the value " 1".
    spaced.ParseFromNameEqValueList(CKRString("a = 1"), ';', '=');
    EXPECT_STREQ(" 1", spaced.GetValue(CKRString("a ")).GetSafeStringPtr());
}

TEST(CAdvDynamicArray, RequestBufferBytes)
{
    CKRReqBuffer empty;
    CAdvDynamicArray(4).WriteToReqBuffer(empty);
    // The layout is the item size, then the count, each in four bytes with the low byte first,
    // then the items.
    EXPECT_EQ((Bytes{4, 0, 0, 0, 0, 0, 0, 0}), Body(empty));

    CAdvDynamicArray shorts(2);
    // 515 is 2 * 256 + 3, so it is written as the bytes 3, 2 and reveals the byte order.
    for (int16_t v : {int16_t(1), int16_t(515)})
        shorts.InsertItemsAt(1, LArray::kLastIndex, &v);
    CKRReqBuffer buffer;
    shorts.WriteToReqBuffer(buffer);
    EXPECT_EQ((Bytes{2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 3, 2}), Body(buffer));

    // Writing left the position at the end; reading has to start right behind the header.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    CAdvDynamicArray back(buffer);
    EXPECT_EQ(2u, back.GetItemSize(1));
    EXPECT_EQ((std::vector<int64_t>{1, 515}), Numbers(back));
    EXPECT_TRUE(back == shorts);

    // Made for 4-byte items on purpose: the assignment must cope with a source of another item
    // size.
    CAdvDynamicArray copy(4);
    copy = shorts;
    EXPECT_TRUE(copy == shorts);
    EXPECT_FALSE(Ints({1, 2}) == Ints({2, 1}));
}

// Damage leaves the list empty in both modes, and only a strict buffer also throws, with the value
// 0. In the first case 0x40000000 * 4 is exactly 2^32, which wraps to 0 in 32 bits, so a size
// check on the wrapped product would let it through.
TEST(CAdvDynamicArray, StoredCountThatCannotFitIsDamage)
{
    struct Case {
        Bytes body;
    } cases[] = {
        {{4, 0, 0, 0, 0, 0, 0, 0x40, 1, 0, 0, 0}},          // 0x40000000 ints in 4 bytes
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // product beyond 32 bits
        {{0, 0, 0, 0, 5, 0, 0, 0}},                          // items of no size
        {{4, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0}},              // one int short
    };
    for (const Case& c : cases) {
        for (bool strict : {false, true}) {
            CKRReqBuffer buffer;
            buffer.AddDetail(c.body.data(), static_cast<unsigned int>(c.body.size()));
            buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
            buffer.m_bStrict = strict;
            // Starts with one item, so an empty list afterwards shows that the old content was
            // dropped.
            CAdvDynamicArray array = Ints({9});
            // 0 is the value really thrown, so -1 has to stand for "nothing thrown".
            int thrown = -1;
            try {
                array.ReadFromReqBuffer(buffer);
            } catch (int value) {
                thrown = value;
            }
            EXPECT_EQ(strict ? 0 : -1, thrown);
            EXPECT_EQ(0u, array.GetCount());
        }
    }
}

TEST(CAdvDynamicArray, CommaSeparatedText)
{
    CAdvDynamicArray array = Ints({1});
    // Parsed items are added behind the existing 1, and the empty field between the two commas
    // adds nothing.
    array.CopyListFromCommaSepString(CKRString("3,,7"));
    EXPECT_EQ((std::vector<int64_t>{1, 3, 7}), Numbers(array));
    array.CopyListFromCommaSepString(CKRString(""));
    EXPECT_EQ(3u, array.GetCount());

    CAdvDynamicArray big(4);
    // 4294967296 is held at the 32-bit maximum, -1 has that same bit pattern, and text that is no
    // number becomes 0.
    big.CopyListFromCommaSepString(CKRString("4294967296,-1,x,4294967295"));
    EXPECT_EQ((std::vector<int64_t>{0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF}), Numbers(big));

    CAdvDynamicArray shorts(2);
    // 70000 - 65536 = 4464 is what remains in 16 bits; the saturated 0xFFFFFFFF keeps 0xFFFF,
    // which is -1.
    shorts.CopyListFromCommaSepString(CKRString("4294967296,70000,-2"));
    EXPECT_EQ((std::vector<int64_t>{-1, 4464, -2}), Numbers(shorts));  // saturated to 32 bits, kept in 16

    EXPECT_EQ("5,6,-1", CommaText(Ints({5, 6, 4294967295u})));
    EXPECT_EQ("", CommaText(CAdvDynamicArray(4)));

    // Kept sorted: signed order for ints, low byte first for shorts.
    CAdvDynamicArray unique(4);
    unique.CopyUniqueListItemsFromStringUsingStrTokDelimsAndSort(CKRString("5 3;5 -1"), " ;");
    EXPECT_EQ("-1,3,5", CommaText(unique));
    CAdvDynamicArray uniqueShorts(2);
    // 256 is stored as the bytes 0, 1 and the number 1 as 1, 0, so comparing the low byte first
    // puts 256 ahead of 1.
    uniqueShorts.CopyUniqueListItemsFromStringUsingStrTokDelimsAndSort(CKRString("1,256,2,1"), ",");
    EXPECT_EQ("256,1,2", CommaText(uniqueShorts));
}

TEST(CAdvDynamicArray, ListOperations)
{
    CAdvDynamicArray array = Ints({1, 2, 3});
    CAdvDynamicArray other = Ints({3, 4, 1});
    // Drops 2, which the other list lacks, keeps 1 and 3 in their present order and appends the
    // new 4. True means something changed, so the repeated call answers false although the two
    // orders differ.
    EXPECT_TRUE(array.SetListItemsPreserveOrder(&other));
    EXPECT_EQ((std::vector<int64_t>{1, 3, 4}), Numbers(array));
    EXPECT_FALSE(array.SetListItemsPreserveOrder(&other));
    EXPECT_FALSE(array.SetListItemsPreserveOrder(nullptr));

    uint32_t four = 4, five = 5;
    EXPECT_FALSE(array.AddItemIfUnique(&four));
    EXPECT_TRUE(array.AddItemIfUnique(&five));
    CAdvDynamicArray more = Ints({5, 6});
    // Returns how many items were added: 5 is already there, so only 6 counts.
    EXPECT_EQ(1u, array.AddListItemsIfUnique(&more));
    EXPECT_EQ((std::vector<int64_t>{1, 3, 4, 5, 6}), Numbers(array));

    CAdvDynamicArray copy(4);
    copy.CopyListFromList(&other);
    EXPECT_EQ((std::vector<int64_t>{3, 4, 1}), Numbers(copy));
    // Appending does not look for duplicates, so 3 items become 6.
    copy.AppendListFromList(&other);
    EXPECT_EQ(6u, copy.GetCount());
    EXPECT_EQ(0u, copy.AddListItemsIfUnique(nullptr));
}

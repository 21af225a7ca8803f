/*
 * Checks the string list and the list of lists: storing them in a request buffer and reading them
 * back, joining, splitting, searching, sorting and deleting. Positions count from 1, and Texts
 * turns a list into a plain vector so that whole contents compare at once. Before a read the
 * buffer's position has to be set to kHeaderSize. Its strict flag then decides whether a count
 * that cannot fit throws an int or yields no strings.
 */
#include "KRReqBuffer.h"
#include "KRString.h"
#include "KRStringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Index 1 is the first string, so the loop runs up to and including the count.
std::vector<std::string> Texts(const CKRStringList& list)
{
    std::vector<std::string> out;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        out.push_back(list.GetStringAt(i)->GetSafeStringPtr());
    return out;
}

void AddAll(CKRStringList& list, std::initializer_list<const char*> texts)
{
    for (const char* t : texts)
        list.AddStringToList(t);
}

// A strict or lenient buffer holding exactly body, ready to be read.
void LoadBody(CKRReqBuffer& buffer, const Bytes& body, bool strict)
{
    buffer.AddDetail(body.data(), static_cast<unsigned int>(body.size()));
    // Reading goes on from m_nPosition, so it has to stand on the first byte behind the header.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    buffer.m_bStrict = strict;
}

}  // namespace

TEST(CKRStringList, RequestBufferRoundTrip)
{
    CKRStringList list;
    AddAll(list, {"a", "b"});
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    const unsigned char* p = buffer.GetBufferPtr();
    // The body starts at byte 11 with a four-byte count, low byte first. Each string follows as a
    // four-byte length and its bytes, without a terminator.
    EXPECT_EQ((Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b'}), Bytes(p + 11, p + buffer.GetLength()));

    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    CKRStringList back;
    back.AddStringToList("kept");
    ASSERT_TRUE(back.ReadFromReqBuffer(buffer));  // appends
    EXPECT_EQ((std::vector<std::string>{"kept", "a", "b"}), Texts(back));

    CKRReqBuffer none;
    // A null list can be written too, but reading that buffer gives false and leaves the three
    // strings of back in place.
    CKRStringList::WriteToReqBuffer(nullptr, none);
    none.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(back.ReadFromReqBuffer(none));
    EXPECT_EQ(3u, back.GetCount());
}

TEST(CKRStringList, StoredCountThatCannotFitIsDamage)
{
    // Counts that claim more strings than the bytes behind them can hold.
    for (Bytes body : {Bytes{0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 'a'}, Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                       Bytes{0xFE, 0xFF, 0xFF, 0xFF}}) {
        // Every string needs at least its four-byte length. The second body claims 3 strings with
        // 8 bytes behind the count, room for two at most, so a lenient read reports success and
        // adds none.
        CKRReqBuffer lenient;
        LoadBody(lenient, body, false);
        CKRStringList list;
        EXPECT_TRUE(list.ReadFromReqBuffer(lenient));
        EXPECT_EQ(0u, list.GetCount());

        CKRReqBuffer strict;
        LoadBody(strict, body, true);
        // The expected thrown value is 0, so the start value must differ to show that something
        // was thrown.
        int thrown = -1;
        try {
            list.ReadFromReqBuffer(strict);
        } catch (int value) {
            thrown = value;
        }
        EXPECT_EQ(0, thrown);
    }

    // A count that fits but strings that run short: empty strings, or the throw.
    CKRReqBuffer shortStrings;
    // One string needs at least four bytes and four are there, so the count passes. The length of
    // 9 then has no bytes behind it, and the string comes out empty.
    LoadBody(shortStrings, {1, 0, 0, 0, 9, 0, 0, 0}, false);
    CKRStringList list;
    EXPECT_TRUE(list.ReadFromReqBuffer(shortStrings));
    ASSERT_EQ(1u, list.GetCount());
    EXPECT_TRUE(list.GetStringAt(1)->IsEmpty());
}

TEST(CKRStringList, ListOfListsRoundTripAndDamage)
{
    CKRStringListList lists;
    auto* first = new CKRStringList;
    AddAll(*first, {"x", "y"});
    lists.AddStringListToList(first);
    lists.AddStringListToList(new CKRStringList);
    EXPECT_FALSE(lists.AddStringListToList(nullptr));

    CKRStringListList copy;
    // The empty inner list is cloned as well and keeps its place at index 2.
    lists.Clone(copy);
    ASSERT_EQ(2u, copy.GetCount());
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), Texts(*copy.GetStringListAt(1)));
    EXPECT_EQ(0u, copy.GetStringListAt(2)->GetCount());
    EXPECT_TRUE(copy.DeleteStringListAt(1));
    EXPECT_FALSE(copy.DeleteStringListAt(5));

    CKRReqBuffer damaged;
    LoadBody(damaged, {0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0}, true);
    int thrown = -1;
    try {
        copy.ReadFromReqBuffer(damaged);
    } catch (int value) {
        thrown = value;
    }
    EXPECT_EQ(0, thrown);
    // One list was left after the deletion above, so the refused read neither cleared the target
    // nor added to it.
    EXPECT_EQ(1u, copy.GetCount());
}

TEST(CKRStringList, Joining)
{
    // Empty items are skipped before the wording is chosen: "x", "", "y" counts as two and gives
    // "x and y". With three items commas are used throughout, even when useAnd is set.
    struct Case {
        std::vector<const char*> items;
        bool useAnd;
        const char* expected;
    } commaCases[] = {
        {{"x", "y"}, true, "x and y"},
        {{"x", "y", "z"}, true, "x, y, z"},
        {{"x", "", "y"}, true, "x and y"},
        {{"x", "y"}, false, "x, y"},
    };
    for (const Case& c : commaCases) {
        CKRStringList list;
        for (const char* t : c.items)
            list.AddStringToList(t);
        CKRString out;
        list.MakeCommaStringFromElements(out, c.useAnd, nullptr, nullptr);
        EXPECT_STREQ(c.expected, out.GetSafeStringPtr());
    }

    CKRStringList abc;
    AddAll(abc, {"a", "b", "c"});
    CKRString out("<");
    // The result is appended to what out already holds, here "<". The last text goes between the
    // final separator and the final item, and the return value is the number of items.
    EXPECT_EQ(3, abc.MakeStringFromElements(out, ", ", "[", "]", false, "and "));
    EXPECT_STREQ("<[a, b, and c]", out.GetSafeStringPtr());

    CKRStringList leadingEmpty;
    AddAll(leadingEmpty, {"", "a"});
    CKRString joined;
    // Unlike the comma form, this one keeps empty items, so the separator comes first.
    EXPECT_EQ(2, leadingEmpty.MakeStringFromElements(joined, ", ", nullptr, nullptr, false, nullptr));
    EXPECT_STREQ(", a", joined.GetSafeStringPtr());
    joined.Empty();
    // With no separator and the flag set, CR LF stands between the items but not after the last.
    abc.MakeStringFromElements(joined, nullptr, nullptr, nullptr, true, nullptr);
    EXPECT_STREQ("a\r\nb\r\nc", joined.GetSafeStringPtr());
}

TEST(CKRStringList, SplitFindDeleteAndSort)
{
    CKRStringList list;
    list.FillListFromDelimetedString(CKRString("a;;b;"), ";");
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Texts(list));

    list.AddStringToList("abc");
    unsigned int index = 0;
    EXPECT_TRUE(list.IsStringInList("ABC", true, &index));
    EXPECT_EQ(3u, index);
    EXPECT_FALSE(list.IsStringInList("ABC", false, &index));
    EXPECT_FALSE(list.IsStringInList(static_cast<const char*>(nullptr), true));
    // The stored string comes from Latin-1, and the search text below is raw Latin-1 bytes; both
    // must end up as the same text to match.
    list.AddStringToList(CKRString::fromLatin1("\xE9t\xE9"));
    EXPECT_TRUE(list.IsStringInList("\xE9t\xE9", false, &index));  // Latin-1 text
    EXPECT_EQ(4u, index);

    CKRStringList sorting;
    AddAll(sorting, {"b", "A", "c"});
    sorting.SortAscending();
    EXPECT_EQ((std::vector<std::string>{"A", "b", "c"}), Texts(sorting));
    sorting.SortDescending();
    EXPECT_EQ((std::vector<std::string>{"c", "b", "A"}), Texts(sorting));

    CKRStringList copy;
    copy.AddStringToList("old");
    // Clone replaces what the target held, whereas ReadFromReqBuffer appends.
    sorting.Clone(copy);
    EXPECT_EQ(Texts(sorting), Texts(copy));
    EXPECT_TRUE(copy.DeleteStringAt(1));
    EXPECT_FALSE(copy.DeleteStringAt(9));

    CKRStringList noStorage;
    noStorage.AddStringToList(new CKRString);  // a string that never held text
    noStorage.AddStringToList("z");
    CKRStringList target;
    // The string without storage is skipped and makes the result false, yet the strings after it
    // are still added.
    EXPECT_FALSE(target.AddStringListToList(noStorage));
    EXPECT_EQ((std::vector<std::string>{"z"}), Texts(target));
}

TEST(CKRStringList, DeleteStringBeyondSixteenBitIndices)
{
    CKRStringList list;
    // Each number is stored at the index of the same value. 39999 lies above 32767, the largest
    // signed 16-bit value, and after the deletion 40000 has to move down into its place.
    for (int i = 1; i <= 40000; ++i)
        list.AddStringToList(CKRString::fromInt(i));
    EXPECT_TRUE(list.DeleteString("39999", false));
    EXPECT_EQ(39999u, list.GetCount());
    EXPECT_STREQ("39998", list.GetStringAt(39998)->GetSafeStringPtr());
    EXPECT_STREQ("40000", list.GetStringAt(39999)->GetSafeStringPtr());
    EXPECT_FALSE(list.DeleteString("39999", false));
}

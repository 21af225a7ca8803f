/*
 * Checks a list of untyped pointers that is kept in order through a virtual Compare, and the free
 * comparison functions for numbers, booleans, strings and dates. Small subclasses supply Compare,
 * while a logging callback records which pairs a sort looks at. The list stores addresses, so the
 * tests keep the items alive in local arrays and identify them afterwards by tag. Insert places an
 * item by Compare, whereas InsertItemsAt puts it at a given position, which is how unsorted lists
 * are built before Sort or SortBy runs. Positions start at 1, leaving 0 free to mean "not found".
 */
#include "KRString.h"
#include "USortedList.h"
#include "VKBaseDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// Two items may share a key but differ in tag, so the order among equal keys can be seen.
struct Item
{
    int key;
    int tag;
};

// Orders items by key.
class KeyedList : public USortedList
{
public:
    CompareResult Compare(void* a, void* b) override
    {
        return CompareLongIntegers(static_cast<Item*>(a)->key, static_cast<Item*>(b)->key);
    }
};

// A Compare that never answers 0.
class NeverEqualList : public USortedList
{
public:
    // Lookup takes only a 0 from Compare as a match, so with this class even the very pointer that
    // was inserted is not found.
    CompareResult Compare(void*, void*) override { return 1; }
};

// Reads the list from position 1 through GetCount(), the last valid position.
std::vector<int> Tags(const USortedList& list)
{
    std::vector<int> tags;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        tags.push_back(static_cast<Item*>(list.At(i))->tag);
    return tags;
}

struct SortLog
{
    std::vector<std::pair<int, int>> calls;  // tags of (x, v)
};

// The pair is logged in argument order before the result is known, so a test can check which item
// came first in the call.
CompareResult LoggedByKey(void* a, void* b, void* context)
{
    auto* x = static_cast<Item*>(a);
    auto* v = static_cast<Item*>(b);
    static_cast<SortLog*>(context)->calls.push_back({x->tag, v->tag});
    return CompareLongIntegers(x->key, v->key);
}

}  // namespace

TEST(USortedList, InsertKeepsEqualItemsInArrivalOrder)
{
    // Trace by tag: 1; then 2 goes before it; 3 has the same key as 1 and lands behind it; 4 goes
    // to the front. Result 4, 2, 1, 3.
    Item items[] = {{5, 1}, {3, 2}, {5, 3}, {1, 4}};
    KeyedList list;
    for (Item& item : items)
        list.Insert(&item);
    EXPECT_EQ((std::vector<int>{4, 2, 1, 3}), Tags(list));

    // The probe is never stored; it matches by key alone and finds the item with tag 2 at position
    // 2.
    Item probe{3, 0};
    EXPECT_EQ(2u, list.GetItemIndex(&probe));
    Item missing{4, 0};
    EXPECT_EQ(0u, list.GetItemIndex(&missing));
    EXPECT_EQ(0u, list.Delete(&missing));
    // Delete returns the position the item had, or 0 when nothing matched. Tags 4, 1, 3 remain.
    EXPECT_EQ(2u, list.Delete(&probe));
    EXPECT_EQ(nullptr, list.At(99));
    EXPECT_EQ(&items[2], list.At(LArray::kLastIndex));

    KeyedList empty;
    EXPECT_EQ(0u, empty.GetItemIndex(&probe));
    NeverEqualList never;
    never.Insert(&items[0]);
    never.Insert(&items[1]);
    EXPECT_EQ(0u, never.GetItemIndex(&items[0]));
}

TEST(USortedList, ShellSortGapsAndEqualOrder)
{
    // Five items: a pass with h = 4 (item 1 against item 5), then h = 1.
    Item items[] = {{1, 1}, {0, 2}, {1, 3}, {0, 4}, {1, 5}};
    KeyedList list;
    for (Item& item : items) {
        Item* p = &item;
        // Appends without asking Compare, so the list keeps the array's unsorted order. The call
        // takes an array of pointers, here one of length 1.
        list.InsertItemsAt(1, LArray::kLastIndex, &p);
    }
    SortLog log;
    list.SortBy(LoggedByKey, &log);
    ASSERT_FALSE(log.calls.empty());
    // With h = 4 the only pair is item 1 and item 5. Their keys are equal, so they must not be
    // swapped.
    EXPECT_EQ(std::make_pair(1, 5), log.calls.front());
    EXPECT_EQ((std::vector<int>{2, 4, 1, 3, 5}), Tags(list));

    // A single item has no partner, so the callback must not run at all.
    KeyedList one;
    one.Insert(&items[0]);
    SortLog none;
    one.SortBy(LoggedByKey, &none);
    EXPECT_TRUE(none.calls.empty());

    // Sort() uses the list's own Compare.
    KeyedList unordered;
    Item more[] = {{9, 1}, {2, 2}, {7, 3}};
    for (Item& item : more) {
        Item* p = &item;
        unordered.InsertItemsAt(1, LArray::kLastIndex, &p);
    }
    unordered.Sort();
    EXPECT_EQ((std::vector<int>{2, 3, 1}), Tags(unordered));
}

TEST(USortedList, ItemsInOrderAreLeftWhereTheyAre)
{
    // Equal keys side by side count as in order; so do no and one item.
    Item items[] = {{1, 1}, {2, 2}, {2, 3}, {2, 4}, {5, 5}, {8, 6}};
    KeyedList list;
    EXPECT_TRUE(list.IsInOrder());
    for (Item& item : items) {
        Item* p = &item;
        list.InsertItemsAt(1, LArray::kLastIndex, &p);
    }
    EXPECT_TRUE(list.IsInOrder());
    // The sort a caller skips for such a list would move nothing.
    list.Sort();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), Tags(list));

    // Key 0 behind key 8 breaks the order at the very end, so a check that stopped early would
    // miss it.
    Item late{0, 7};
    Item* p = &late;
    list.InsertItemsAt(1, LArray::kLastIndex, &p);
    EXPECT_FALSE(list.IsInOrder());
    list.Sort();
    EXPECT_TRUE(list.IsInOrder());
    EXPECT_EQ(7, Tags(list).front());
}

TEST(USortedList, GrowsOneSpareItemAtATime)
{
    USortedList list;
    int values[4];
    for (int& v : values)
        list.Insert(&v);
    // The first insert makes room for 2, the third for 4; the second and fourth use the spare
    // slot.
    EXPECT_EQ(4 * sizeof(void*), list.GetAllocatedSize());  // 1+1, then 3+1 items
    list.Delete(&values[0]);
    list.Delete(&values[1]);  // more than one spare: exact count
    // After one Delete, 3 items in 4 slots leave one spare; after the second, 2 spares are too
    // many and the block shrinks to 2.
    EXPECT_EQ(2 * sizeof(void*), list.GetAllocatedSize());
}

TEST(SortedListCompare, NumbersAndBooleans)
{
    // Subtracting would give -4000000000, which does not fit in 32 bits, so the sign of a
    // difference could not be relied on.
    EXPECT_EQ(-1, CompareLongIntegers(-2000000000, 2000000000));
    // Read as signed, 0xFFFFFFFF would be -1 and sort below 1.
    EXPECT_EQ(1, CompareULongIntegers(0xFFFFFFFFu, 1));
    double nan = std::nan("");
    double one = 1.0;
    // NaN is neither less nor greater than a number, so it compares as 0 on either side.
    EXPECT_EQ(0, CompareDoubles(nan, 1.0));
    EXPECT_EQ(0, CompareDoubles(1.0, nan));
    EXPECT_EQ(-1, CompareDoubles(nullptr, &one));
    EXPECT_EQ(1, CompareDoubles(2.0, 1.0));
    // CompareBooleans puts nonzero before zero, the reverse of CompareBools on the next lines.
    EXPECT_EQ(-1, CompareBooleans(2, 0));
    EXPECT_EQ(1, CompareBooleans(0, 2));
    EXPECT_EQ(-1, CompareBools(false, true));
    // An empty text sorts before "0", and text without digits counts as 0. Values beyond the
    // 32-bit range are held at its limits: 4294967296 equals 2147483647, where dropping the high
    // bits would have made it 0.
    struct Case {
        const char *a, *b;
        int result;
    } numbers[] = {{"10", "9", 1}, {"", "", 0}, {"", "0", -1}, {"0", "", 1},
                   {"4294967296", "2147483647", 0}, {"-4294967296", "-2147483648", 0}, {"x", "0", 0}};
    for (const Case& c : numbers)
        EXPECT_EQ(c.result, CompareStringBasedNumbers(c.a, c.b)) << c.a << " " << c.b;
}

TEST(SortedListCompare, StringsIgnoreCaseByUpperPartner)
{
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"abc", "ABD", -1},
        {"ab", "abc", -1},
        {"ABC", "abc", 0},
        {"\xC3\xBF", "\xC5\xB8", 0},                 // U+00FF and U+0178
        {"STRA\xC3\x9F" "E", "STRASSE", 1},          // U+00DF has no partner
        {"", "", 0},
        {"a", "", 1},
        {"\xFF", "a", 1},                            // ill-formed byte decodes as U+FFFD
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, CompareStrings(c.a, c.b)) << c.a << " " << c.b;
    EXPECT_EQ(-1, CompareStrings(nullptr, "a"));
    EXPECT_EQ(1, CompareStrings("a", static_cast<const char*>(nullptr)));

    // A string without storage sorts before "a", and so does a null string pointer.
    CKRString noStorage, text("a");
    EXPECT_EQ(-1, CompareStrings(noStorage, text));
    EXPECT_EQ(-1, CompareStrings(static_cast<const CKRString*>(nullptr), &text));
}

TEST(SortedListCompare, Dates)
{
    // A date that was never set sorts before a set one, and two unset dates are equal.
    CVKBaseDateTime unset, morning, night, nextDay;
    morning.SetBaseDateTime(2024, 1, 5, 10, 0, 0);
    night.SetBaseDateTime(2024, 1, 5, 23, 0, 0);
    nextDay.SetBaseDateTime(2024, 1, 6, 1, 0, 0);
    // The last argument decides whether the time of day counts: 10:00 and 23:00 on one day are
    // equal without it. Day 6 at 01:00 still follows day 5 at 23:00.
    EXPECT_EQ(0, CompareDates(morning, night, false));
    EXPECT_EQ(-1, CompareDates(morning, night, true));
    EXPECT_EQ(1, CompareDates(nextDay, night, false));
    EXPECT_EQ(-1, CompareDates(unset, morning, false));
    EXPECT_EQ(1, CompareDates(morning, unset, true));
    EXPECT_EQ(0, CompareDates(unset, unset, true));
    EXPECT_EQ(-1, CompareDates(nullptr, &morning, true));
}

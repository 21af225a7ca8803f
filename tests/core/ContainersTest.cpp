/*
 * Pins down the behaviour of a 1-based array of fixed-size items, of a variant that allocates in
 * steps, and of an iterator that stays usable while its array changes. Helpers append values one
 * by one and read the whole array back into a vector, so most checks compare complete contents.
 * Arrays created as kept sorted go through the same append call and place the items by value.
 * Where the sort itself is examined, a comparator logs which items were compared, in what order.
 */
#include "LArray.h"
#include "VKGrowList.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Each value goes in by its own call: a plain array keeps the list order, a kept-sorted one places
// every value by comparison.
void Fill(LArray& array, std::initializer_list<int32_t> values)
{
    for (int32_t v : values)
        array.InsertItemsAt(1, LArray::kLastIndex, &v);
}

std::vector<int32_t> Items(const LArray& array)
{
    std::vector<int32_t> out;
    for (unsigned int i = 1; i <= array.GetCount(); ++i) {
        int32_t v = 0;
        array.FetchItemAt(i, &v);
        out.push_back(v);
    }
    return out;
}

// Orders 8-byte items (key, tag) by key only and records the tags of every
// comparison.
class KeyComparator : public LComparator
{
public:
    // The log is borrowed, so it must outlive every array that holds this comparator; the tests
    // declare it before the array for that reason.
    explicit KeyComparator(std::vector<std::pair<int32_t, int32_t>>* log) : m_log(log) {}
    int Compare(const void* a, const void* b, unsigned int, unsigned int) const override
    {
        int32_t x[2], y[2];
        std::memcpy(x, a, 8);
        std::memcpy(y, b, 8);
        // Tags are logged in argument order, so a pair also shows which item was passed on the
        // left.
        m_log->push_back({x[1], y[1]});
        // Equal keys give 0 even when the tags differ, which lets a test see whether a sort keeps
        // equal items in order.
        return x[0] < y[0] ? -1 : (x[0] > y[0] ? 1 : 0);
    }

private:
    std::vector<std::pair<int32_t, int32_t>>* m_log;
};

// The array must have been built with an item size of 8, since the insertion takes key and tag as
// one item.
void AddKeyed(LArray& array, int32_t key, int32_t tag)
{
    int32_t item[2] = {key, tag};
    array.InsertItemsAt(1, LArray::kLastIndex, item);
}

std::vector<int32_t> Tags(const LArray& array)
{
    std::vector<int32_t> out;
    for (unsigned int i = 1; i <= array.GetCount(); ++i) {
        int32_t item[2];
        array.FetchItemAt(i, item);
        out.push_back(item[1]);
    }
    return out;
}

}  // namespace

TEST(LArray, IndicesLockAndMoves)
{
    LArray list(4);
    int32_t v = 0;
    EXPECT_EQ(0u, list.GetCount());
    EXPECT_FALSE(list.FetchItemAt(1, &v));
    Fill(list, {1, 2, 3});
    ASSERT_TRUE(list.FetchItemAt(LArray::kLastIndex, &v));
    EXPECT_EQ(3, v);

    int32_t x = 9;
    // Positions are clamped to the valid range: 0 becomes 1, and 99 becomes 4, one past the three
    // items. The return value is the position used.
    EXPECT_EQ(1u, list.InsertItemsAt(1, 0, &x));
    list.RemoveItemsAt(1, 1);
    EXPECT_EQ(4u, list.InsertItemsAt(1, 99, &x));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 9}), Items(list));

    list.Lock();
    // A locked array reports a refused insertion as 0, which can't be mistaken for a 1-based
    // position.
    EXPECT_EQ(0u, list.InsertItemsAt(1, 1, &x));
    list.RemoveItemsAt(1, 1);
    EXPECT_EQ(4u, list.GetCount());
    list.Unlock();

    list.RemoveItemsAt(10, 3);  // cut to the items that exist
    EXPECT_EQ((std::vector<int32_t>{1, 2}), Items(list));
    list.MoveItem(1, 2);
    EXPECT_EQ((std::vector<int32_t>{2, 1}), Items(list));
    x = 1;
    // Removal by value returns the position where the item was found, and 0 once no such item is
    // left.
    EXPECT_EQ(2u, list.Remove(&x));
    EXPECT_EQ(0u, list.Remove(&x));
}

TEST(LArray, KeptSortedInsertPositions)
{
    LArray sorted(4, nullptr, true);
    Fill(sorted, {30, 10, 20});
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), Items(sorted));
    // An equal value gets the position of the existing item (20 gives 2), a value in between gets
    // that of the next larger one (25 gives 3), and a value above all gets count + 1.
    struct Case {
        int32_t value;
        unsigned int index;
    } cases[] = {{20, 2}, {25, 3}, {40, 4}, {5, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.index, sorted.FetchInsertIndexOf(&c.value)) << c.value;
    int32_t v = 25;
    EXPECT_EQ(3u, sorted.InsertItemsAt(1, 1, &v));  // the index passed is ignored
    sorted.SwapItems(1, 2);                          // refused while kept sorted
    EXPECT_EQ((std::vector<int32_t>{10, 20, 25, 30}), Items(sorted));
    v = 30;
    EXPECT_EQ(4u, sorted.FetchIndexOf(&v));
}

TEST(LArray, AssignAndComparatorChangeKeepOrder)
{
    LArray sorted(4, nullptr, true);
    Fill(sorted, {10, 20, 30});
    int32_t v = 40;
    sorted.AssignItemsAt(1, 1, &v);  // kept sorted: removed and re-inserted in place
    EXPECT_EQ((std::vector<int32_t>{20, 30, 40}), Items(sorted));

    // Descending order of 4-byte ints through an owned comparator.
    class Descending : public LComparator
    {
    public:
        int Compare(const void* a, const void* b, unsigned int, unsigned int) const override
        {
            // Negating reverses the order and can't overflow, because the comparator yields -1, 0
            // or 1.
            return -LLongComparator::GetComparator()->Compare(a, b, 4, 4);
        }
    };
    // The new comparator takes effect at once: the stored items are reordered without a call to
    // Sort.
    sorted.SetComparator(new Descending);
    EXPECT_EQ((std::vector<int32_t>{40, 30, 20}), Items(sorted));

    LArray plain(4);
    Fill(plain, {1, 2, 3});
    // The count comes first, then the index: five items from index 2 are cut to items 2 and 3, and
    // the single value 40 is written to both.
    plain.AssignItemsAt(5, 2, &v);  // cut at the count
    EXPECT_EQ((std::vector<int32_t>{1, 40, 40}), Items(plain));
    // The items happen to be ascending, yet the answer is false, so it does not come from looking
    // at the contents.
    EXPECT_FALSE(plain.IsSorted());
    // The size goes in as the room in the buffer and comes back as the bytes copied. Two of the
    // four bytes are enough for 40 on a little-endian machine.
    unsigned int size = 2;
    int16_t half = 0;
    ASSERT_TRUE(plain.FetchItemAt(2, &half, size));
    EXPECT_EQ(2u, size);
    EXPECT_EQ(40, half);
    EXPECT_EQ(plain.GetItemPtr(1), plain.GetItemsPointer());
    EXPECT_EQ(12u, plain.GetAllocatedSize());  // trimmed to the count
}

TEST(LArray, LongComparatorOrdersExactly)
{
    // Values more than 2^31 apart: a wrapping difference would invert them.
    LArray sorted(4, nullptr, true);
    // For example, 2000000000 - (-2000000000) is 4000000000, which wraps to -294967296 in 32 bits
    // and would put the larger value first.
    Fill(sorted, {2000000000, -2000000000, INT32_MAX, INT32_MIN, 0});
    EXPECT_EQ((std::vector<int32_t>{INT32_MIN, -2000000000, 0, 2000000000, INT32_MAX}), Items(sorted));
    int32_t a = 2000000000, b = -2000000000;
    EXPECT_EQ(1, LLongComparator::GetComparator()->Compare(&a, &b, 4, 4));
    EXPECT_EQ(-1, LLongComparator::GetComparator()->Compare(&b, &a, 4, 4));
    for (int32_t v : {INT32_MIN, 0, INT32_MAX})
        EXPECT_NE(0u, sorted.FetchIndexOf(&v));

    EXPECT_EQ(-1, LComparator::GetComparator()->Compare("ab", "abc", 2, 3));  // the sizes decide
}

TEST(LArray, ShellSortGapsAndEqualItems)
{
    // 20 items: 20 / 9 = 2, so the first gap is 4: the first comparison puts
    // item 5 against item 1.
    std::vector<std::pair<int32_t, int32_t>> log;
    LArray array(8, new KeyComparator(&log));
    // Keys fall from 99 to 80 while tags rise from 1 to 20, so sorting by key must reverse the
    // tags completely.
    for (int i = 1; i <= 20; ++i)
        AddKeyed(array, 100 - i, i);
    // Drops anything logged while filling, so that the front entry is the first comparison made by
    // Sort.
    log.clear();
    array.Sort();
    ASSERT_FALSE(log.empty());
    // Tags equal the starting positions here, so (5, 1) means item 5 was passed first, against the
    // item one gap of 4 before it.
    EXPECT_EQ(std::make_pair(5, 1), log.front());
    std::vector<int32_t> expected;
    for (int i = 20; i >= 1; --i)
        expected.push_back(i);
    EXPECT_EQ(expected, Tags(array));

    // Below 18 items the sort is one insertion pass: equal keys keep their order.
    std::vector<std::pair<int32_t, int32_t>> log2;
    LArray small(8, new KeyComparator(&log2));
    int32_t keys[] = {2, 1, 2, 1, 2, 1};
    for (int i = 0; i < 6; ++i)
        AddKeyed(small, keys[i], i + 1);
    small.Sort();
    EXPECT_EQ((std::vector<int32_t>{2, 4, 6, 1, 3, 5}), Tags(small));
}

TEST(CVKGrowList, AllocationSteps)
{
    CVKGrowList list(4, 0);
    int32_t v = 1;
    list.InsertItemsAt(1, LArray::kLastIndex, &v);
    EXPECT_EQ(44u, list.GetAllocatedSize());  // 1 + 10 items
    // Items 2 to 11 use up the room of 11 without a new allocation; the twelfth makes it (12 + 10)
    // * 4 = 88 bytes.
    for (int i = 2; i <= 11; ++i)
        list.InsertItemsAt(1, LArray::kLastIndex, &v);
    EXPECT_EQ(44u, list.GetAllocatedSize());
    list.InsertItemsAt(1, LArray::kLastIndex, &v);
    EXPECT_EQ(88u, list.GetAllocatedSize());  // 12 + 10 items

    list.RemoveItemsAt(1, 1);  // 11 left, 11 spare > 10: 11 + 5 items
    EXPECT_EQ(64u, list.GetAllocatedSize());

    CVKGrowList other(4, 0);
    for (int i = 1; i <= 12; ++i)
        other.InsertItemsAt(1, LArray::kLastIndex, &v);
    other.RemoveItemsAt(11, 1);  // 1 left: 1 + 5 items
    EXPECT_EQ(24u, other.GetAllocatedSize());
    // Removing the last item releases the storage entirely instead of leaving five spare items.
    other.RemoveItemsAt(1, 1);
    EXPECT_EQ(0u, other.GetAllocatedSize());

    CVKGrowList pointers;  // pointer items grow in the same item steps
    void* p = &v;
    pointers.InsertItemsAt(1, 1, &p);
    EXPECT_EQ(11u * sizeof(void*), pointers.GetAllocatedSize());
}

TEST(LArrayIterator, SurvivesInsertionsAndRemovals)
{
    LArray array(4);
    Fill(array, {10, 20, 30, 40, 50});
    // The iterator starts on item 2, so Current works before any call to Next.
    LArrayIterator it(array, 2);
    int32_t v = 0;
    ASSERT_TRUE(it.Current(&v));
    EXPECT_EQ(20, v);

    int32_t x = 5;
    array.InsertItemsAt(1, 1, &x);  // before the current item
    ASSERT_TRUE(it.Current(&v));
    EXPECT_EQ(20, v);
    EXPECT_EQ(3u, it.GetCurrentIndex());

    x = 25;
    array.InsertItemsAt(1, 4, &x);  // right after the current item: visited next
    ASSERT_TRUE(it.Next(&v));
    EXPECT_EQ(25, v);
    ASSERT_TRUE(it.Previous(&v));
    EXPECT_EQ(20, v);

    // With the current item gone, the iterator rests between its neighbours 10 and 25: Current
    // fails, while Next and Previous still reach them.
    array.RemoveItemsAt(1, 3);  // the current item
    EXPECT_FALSE(it.Current(&v));
    ASSERT_TRUE(it.Next(&v));
    EXPECT_EQ(25, v);

    array.RemoveItemsAt(1, 3);  // the current item again, then back up
    EXPECT_TRUE(it.Previous(&v));
    EXPECT_EQ(10, v);

    // A full walk from the start and past the end.
    LArrayIterator walk(array, 0);
    std::vector<int32_t> seen;
    // A start index of 0 stands before the first item, so the first Next delivers item 1.
    while (walk.Next(&v))
        seen.push_back(v);
    EXPECT_EQ(Items(array), seen);
    EXPECT_FALSE(walk.Next(&v));
}

TEST(LArrayIterator, ArrayDeathIsHarmless)
{
    auto array = std::make_unique<LArray>(4);
    Fill(*array, {1, 2});
    auto it = std::make_unique<LArrayIterator>(*array, 1);
    LArrayIterator second(*array, 0);
    // Destroying the array must detach both iterators, or the calls below and the iterators' own
    // destructors would touch freed memory.
    array.reset();
    int32_t v;
    EXPECT_FALSE(it->Next(&v));
    EXPECT_FALSE(it->Previous(&v));
    EXPECT_FALSE(second.Current(&v));
    it.reset();
}

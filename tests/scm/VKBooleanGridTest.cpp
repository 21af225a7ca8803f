/*
 * Tests a square grid of true/false cells whose rows and columns are both labelled by one ordered
 * list of record ids. The helpers turn a grid into values gtest can compare: its stored bytes, its
 * ids in order, and its set cells as id pairs, which do not change when positions shift. The tests
 * first pin the stored form and single edits by id and by position, then run a long random
 * sequence against a plain model, and end by feeding damaged images to the reader. Grid positions
 * count from 1, so code that indexes a vector with one subtracts 1.
 */
#include "VKBooleanGrid.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{

ByteImage Written(const CVKBooleanGrid& grid)
{
    CKRReqBuffer buffer;
    grid.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

bool Cell(const CVKBooleanGrid& grid, unsigned int from, unsigned int to)
{
    // Starts as true, so a getter that left its output untouched would fail the checks that expect
    // a clear cell.
    bool value = true;
    EXPECT_TRUE(grid.GetGridKnotValue(from, to, value)) << from << " " << to;
    return value;
}

std::vector<uint32_t> IDs(const CVKBooleanGrid& grid)
{
    std::vector<uint32_t> ids;
    for (unsigned int i = 1; i <= grid.GetRecordIDCount(); ++i)
    {
        unsigned int id = 0;
        EXPECT_TRUE(grid.GetRecordIDAt(i, id));
        ids.push_back(id);
    }
    return ids;
}

// The set cells as (row id, column id) pairs.
std::set<std::pair<uint32_t, uint32_t>> SetCells(const CVKBooleanGrid& grid)
{
    std::set<std::pair<uint32_t, uint32_t>> cells;
    const std::vector<uint32_t> ids = IDs(grid);
    for (unsigned int r = 1; r <= ids.size(); ++r)
        for (unsigned int c = 1; c <= ids.size(); ++c)
        {
            bool value = false;
            EXPECT_TRUE(grid.GetGridKnotValueByIndex(r, c, value));
            if (value)
                cells.insert({ids[r - 1], ids[c - 1]});
        }
    return cells;
}

// Works only for a list of 4-byte items, such as LList(4, 0), because each item is fetched into a
// uint32_t.
std::vector<uint32_t> Listed(const LList& list)
{
    std::vector<uint32_t> ids;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
    {
        uint32_t id = 0;
        list.FetchItemAt(i, &id);
        ids.push_back(id);
    }
    return ids;
}

// The grid of the ids 5 and 9 with (5, 9) set.
std::unique_ptr<CVKBooleanGrid> FiveToNine()
{
    auto grid = std::make_unique<CVKBooleanGrid>();
    grid->AppendRecordID(5);
    grid->AppendRecordID(9);
    grid->SetGridKnotValue(5, 9, true);
    return grid;
}

TEST(VKBooleanGrid, NewGridForm)
{
    CVKBooleanGrid grid;
    // Both arrays are stored as item size, item count, items. An empty grid is therefore 4 and 0
    // for the ids, then 1 and 0 for the cells, each number a little-endian u32.
    EXPECT_EQ(Written(grid), ByteImage({4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(VKBooleanGrid, TwoIDsWithOneTransition)
{
    auto grid = FiveToNine();
    EXPECT_EQ(IDs(*grid), (std::vector<uint32_t>{5, 9}));
    EXPECT_TRUE(Cell(*grid, 5, 9));
    EXPECT_FALSE(Cell(*grid, 9, 5));
    // Cells are stored row by row. With two ids, (5, 9) is row 1, column 2, so it is byte 0 * 2 +
    // 1 = 1 of the four cells.
    EXPECT_EQ(Written(*grid), ByteImage().u32(4).u32(2).u32(5).u32(9).u32(1).u32(4).raw({0, 1, 0, 0}));

    LList destinations(4, 0);
    destinations.InsertItemsAt(1, LArray::kLastIndex, "\x07\0\0\0");  // emptied by the call
    ASSERT_TRUE(grid->GetDestinationRecordIDs(5, destinations));
    EXPECT_EQ(Listed(destinations), std::vector<uint32_t>{9});
    LList sources(4, 0);
    ASSERT_TRUE(grid->GetSourceRecordIDs(9, sources));
    EXPECT_EQ(Listed(sources), std::vector<uint32_t>{5});
    // Id 3 is not in the grid. The call fails, yet it still empties the list, which held 5 from
    // the call before.
    EXPECT_FALSE(grid->GetSourceRecordIDs(3, sources));
    EXPECT_EQ(sources.GetCount(), 0u);

    // A pointer list receives the ids as pointer-sized numbers.
    LList pointers;
    ASSERT_TRUE(grid->GetDestinationRecordIDs(5, pointers));
    uintptr_t wide = 0;
    ASSERT_TRUE(pointers.FetchItemAt(1, &wide));
    EXPECT_EQ(wide, 9u);
}

TEST(VKBooleanGrid, CellsStayWithTheirIDs)
{
    auto grid = FiveToNine();
    EXPECT_EQ(grid->InsertRecordIDAt(1, 3), 1u);
    EXPECT_EQ(IDs(*grid), (std::vector<uint32_t>{3, 5, 9}));
    EXPECT_EQ(SetCells(*grid), (std::set<std::pair<uint32_t, uint32_t>>{{5, 9}}));

    // The unary plus turns each lambda into a plain function pointer; without it the five lambdas
    // would have five types and the braced list could not be deduced. The changes build on one
    // another, each starting from the order the last one left.
    for (auto change : {+[](CVKBooleanGrid& g) { return g.SwapRecordIDs(5, 9); },
                        +[](CVKBooleanGrid& g) { return g.SwapRecordIDs(9, 5); },
                        +[](CVKBooleanGrid& g) { return g.MoveRecordID(9, 3); },
                        +[](CVKBooleanGrid& g) { return g.MoveRecordID(9, 5); },
                        +[](CVKBooleanGrid& g) { return g.MoveRecordID(3, 9); }})
    {
        ASSERT_TRUE(change(*grid));
        EXPECT_TRUE(Cell(*grid, 5, 9));
        EXPECT_FALSE(Cell(*grid, 9, 5));
        EXPECT_EQ(SetCells(*grid).size(), 1u);
    }

    auto small = FiveToNine();
    ASSERT_TRUE(small->RemoveRecordID(5));
    EXPECT_EQ(IDs(*small), std::vector<uint32_t>{9});
    EXPECT_FALSE(Cell(*small, 9, 9));
    // Taking out id 5 removes both its row and its column, so the 2 x 2 cells shrink to the single
    // cell (9, 9), which was never set.
    EXPECT_EQ(Written(*small), ByteImage().u32(4).u32(1).u32(9).u32(1).u32(1).u8(0));
    EXPECT_FALSE(small->RemoveRecordID(5));
}

TEST(VKBooleanGrid, MissingIDsAndPositions)
{
    auto grid = FiveToNine();
    // Set to true before the failing calls, so that the false seen afterwards shows that a failed
    // lookup clears its output.
    bool value = true;
    EXPECT_FALSE(grid->GetGridKnotValue(5, 4, value));
    EXPECT_FALSE(value);
    value = true;
    EXPECT_FALSE(grid->GetGridKnotValueByIndex(3, 1, value));
    EXPECT_FALSE(value);
    EXPECT_FALSE(grid->SetGridKnotValue(4, 5, true));
    EXPECT_FALSE(grid->SetGridKnotValueByIndex(0, 1, true));
    EXPECT_FALSE(grid->SwapRecordIDs(5, 4));
    // With two ids, position 3 is out of range as a target here and as a start in the next call,
    // whose arguments are the count and then the position.
    EXPECT_FALSE(grid->MoveRecordIDByIndex(1, 3));
    EXPECT_FALSE(grid->RemoveRecordIDsAt(1, 3));
    EXPECT_TRUE(grid->GetGridKnotValueByIndex(1, LArray::kLastIndex, value));  // the last position
    EXPECT_TRUE(value);
    EXPECT_EQ(SetCells(*grid).size(), 1u);
}

TEST(VKBooleanGrid, RepeatedIDUsesTheFirstPosition)
{
    auto grid = FiveToNine();
    // A repeated id is accepted and gets a row and column of its own at position 3. Lookups by id
    // stop at position 1, so the new row can be reached only by index.
    EXPECT_EQ(grid->AppendRecordID(5), 3u);
    EXPECT_EQ(grid->GetRecordIDCount(), 3u);
    EXPECT_EQ(grid->GetIndexOfRecordID(5), 1u);
    EXPECT_TRUE(Cell(*grid, 5, 9));
    bool value = true;
    ASSERT_TRUE(grid->GetGridKnotValueByIndex(3, 2, value));
    EXPECT_FALSE(value);
}

// Random inserts, removals, swaps and moves checked against a plain model:
// a list of ids and a set of (from, to) pairs of distinct ids.
TEST(VKBooleanGrid, AgreesWithAModelOverRandomChanges)
{
    // The fixed seed gives the same sequence on each run, so a step number printed by a failure
    // can be reproduced.
    std::mt19937 random(7);
    CVKBooleanGrid grid;
    std::vector<uint32_t> ids;
    std::set<std::pair<uint32_t, uint32_t>> cells;
    uint32_t nextID = 1;
    auto pick = [&](size_t n) { return static_cast<unsigned int>(random() % n) + 1; };
    for (int step = 0; step < 600; ++step)
    {
        // Actions 0 to 5 are insert, remove, swap, move, set and clear. With fewer than two ids
        // the step is an insert whatever was drawn, which also keeps pick from dividing by zero.
        const unsigned int action = random() % 6;
        if (ids.size() < 2 || action == 0)
        {
            const unsigned int at = static_cast<unsigned int>(random() % (ids.size() + 3));  // 0 and beyond n + 1 too
            const unsigned int placed = grid.InsertRecordIDAt(at, nextID);
            // An insert position outside 1 to n + 1 is clamped, not refused. With 4 ids, 0 is
            // placed at 1 and 6 is placed at 5.
            const unsigned int expected = std::clamp<unsigned int>(at, 1, static_cast<unsigned int>(ids.size()) + 1);
            ASSERT_EQ(placed, expected);
            ids.insert(ids.begin() + (expected - 1), nextID++);
        }
        else if (action == 1)
        {
            const unsigned int p = pick(ids.size());
            // The count is cut to what remains from p on, since a removal past the end would be
            // refused. With 5 ids and p = 4, at most 2 can go.
            const unsigned int k = std::min<unsigned int>(1 + random() % 3, static_cast<unsigned int>(ids.size()) - p + 1);
            ASSERT_TRUE(grid.RemoveRecordIDsAt(k, p));
            for (unsigned int i = 0; i < k; ++i)
            {
                // Erasing at p - 1 slides the next id into the same slot, so the index stays put
                // through the loop.
                const uint32_t gone = ids[p - 1];
                std::erase_if(cells, [gone](const auto& c) { return c.first == gone || c.second == gone; });
                ids.erase(ids.begin() + (p - 1));
            }
        }
        else if (action == 2)
        {
            const unsigned int p = pick(ids.size()), q = pick(ids.size());
            ASSERT_TRUE(grid.SwapRecordIDsByIndex(p, q));
            std::swap(ids[p - 1], ids[q - 1]);
        }
        else if (action == 3)
        {
            const unsigned int from = pick(ids.size()), to = pick(ids.size());
            ASSERT_TRUE(grid.MoveRecordIDByIndex(from, to));
            // The target is a position in the finished list: the id is taken out first and then
            // inserted. Moving 1 to 3 in a, b, c gives b, c, a.
            const uint32_t moved = ids[from - 1];
            ids.erase(ids.begin() + (from - 1));
            ids.insert(ids.begin() + (to - 1), moved);
        }
        else
        {
            const uint32_t from = ids[pick(ids.size()) - 1], to = ids[pick(ids.size()) - 1];
            const bool value = action == 4;
            ASSERT_TRUE(grid.SetGridKnotValue(from, to, value));
            if (value)
                cells.insert({from, to});
            else
                cells.erase({from, to});
        }
        // Order and cells are both compared after each step, so a failure points at the change
        // that caused it and not at a later one.
        ASSERT_EQ(IDs(grid), ids) << "step " << step;
        ASSERT_EQ(SetCells(grid), cells) << "step " << step;
    }

    std::unique_ptr<CVKBooleanGrid> copy(grid.Clone());
    EXPECT_EQ(Written(*copy), Written(grid));
}

TEST(VKBooleanGrid, ArraysThatDoNotFitAreDamage)
{
    struct Case
    {
        const char* what;
        ByteImage image;
    };
    // Each image breaks one rule that ties the two arrays together: 4-byte ids, 1-byte cells, n *
    // n cells, and counts covered by the bytes present. In the last one, 0x40000000 ids of 4 bytes
    // make 2^32 bytes, a product that wraps to 0 in 32 bits.
    const Case cases[] = {
        {"cell count not n x n", ByteImage().u32(4).u32(2).u32(5).u32(9).u32(1).u32(3).raw({0, 1, 0})},
        {"ids of 2 bytes", ByteImage().u32(2).u32(2).raw({5, 0, 9, 0}).u32(1).u32(4).raw({0, 1, 0, 0})},
        {"cells of 4 bytes", ByteImage().u32(4).u32(1).u32(5).u32(4).u32(1).u32(0)},
        {"count beyond the bytes", ByteImage().u32(4).u32(0x40000000).u32(5)},
    };
    for (const Case& c : cases)
    {
        auto grid = FiveToNine();
        CKRReqBuffer buffer;
        c.image.FillBuffer(buffer);
        EXPECT_FALSE(grid->ReadMembersFromReqBuffer(buffer)) << c.what;
        // A failed read must not leave the old ids 5 and 9 or half of the new data: the grid ends
        // up in the form of a new one.
        EXPECT_EQ(Written(*grid), Written(CVKBooleanGrid())) << c.what;

        c.image.FillBuffer(buffer);
        // In strict mode the same damage is thrown as an int instead of being returned as false.
        buffer.m_bStrict = true;
        EXPECT_THROW(grid->ReadMembersFromReqBuffer(buffer), int) << c.what;
    }

    auto grid = FiveToNine();
    const ByteImage image = Written(*grid);
    // Some damaged images still read well, for instance when the flipped byte belongs to an id, so
    // both results are allowed. A refusal must leave no ids, and an accepted grid must have a
    // readable cell for each pair of positions.
    auto read = [](CKRReqBuffer& buffer) {
        CVKBooleanGrid damaged;
        if (!damaged.ReadMembersFromReqBuffer(buffer))
        {
            EXPECT_EQ(damaged.GetRecordIDCount(), 0u);
        }
        bool value = false;
        for (unsigned int r = 1; r <= damaged.GetRecordIDCount(); ++r)
            for (unsigned int c = 1; c <= damaged.GetRecordIDCount(); ++c)
                EXPECT_TRUE(damaged.GetGridKnotValueByIndex(r, c, value));
    };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}

} // namespace

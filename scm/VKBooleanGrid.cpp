/*
 * Holds n record ids in one array and their n x n cells in another, flat and row by row, so a
 * change to the ids has to reshape the cells within the same call. Calls by id look up the first
 * position holding it and work on by position, where 0, the result for an unknown id, is refused.
 * Inserts and removals edit the cell array in place, while swaps and moves build a permutation and
 * hand it to Reorder. Loading replaces both arrays together, and copying goes through the stored
 * form.
 */
#include "VKBooleanGrid.h"

#include "RecordReadHelpers.h"
#include "SCMRecordPattern.h"

#include <algorithm>
#include <bit>
#include <new>

namespace
{

constexpr unsigned int kIDBytes = 4;
constexpr unsigned int kCellBytes = 1;

static_assert(std::endian::native == std::endian::little, "ids are handed to lists in their low bytes");

// Appends id to a list of 4-byte or pointer-sized numbers.
void AppendID(LList& ids, uint32_t id)
{
    const uint64_t wide = id;  // the low bytes come first on this machine
    // The list takes as many bytes as its items are wide, so an item wider than 8 bytes would
    // reach past wide; such a list gets nothing.
    if (ids.GetItemSize(0) <= sizeof wide)
        ids.InsertItemsAt(1, LArray::kLastIndex, &wide);
}

} // namespace

CVKBooleanGrid::CVKBooleanGrid() : m_recordIDs(kIDBytes), m_cells(kCellBytes) {}

bool CVKBooleanGrid::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Read aside, so that a strict buffer's throw leaves an empty grid
    // rather than ids without their cells.
    Clear();
    CAdvDynamicArray ids(kIDBytes);
    CAdvDynamicArray cells(kCellBytes);
    ids.ReadFromReqBuffer(buffer);
    cells.ReadFromReqBuffer(buffer);
    // 64 bits wide so that n * n cannot wrap: in 32 bits, 65536 ids would give 0 and match an
    // empty cell array.
    const uint64_t n = ids.GetCount();
    if (ids.GetItemSize(0) != kIDBytes || cells.GetItemSize(0) != kCellBytes || cells.GetCount() != n * n)
    {
        if (buffer.m_bStrict)
            throw 0;  // damage, signalled as a strict buffer signals a short read
        return false;
    }
    // Both arrays are replaced only after the sizes have been checked against each other, which
    // keeps the n x n rule for the index arithmetic below.
    m_recordIDs = ids;
    m_cells = cells;
    return true;
}

void CVKBooleanGrid::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    m_recordIDs.WriteToReqBuffer(buffer);
    m_cells.WriteToReqBuffer(buffer);
}

CVKBooleanGrid* CVKBooleanGrid::Clone() const
{
    auto* copy = new (std::nothrow) CVKBooleanGrid;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

void CVKBooleanGrid::CopyFrom(const CVKBooleanGrid& other)
{
    if (&other == this)
        return;
    // Both member calls are virtual, so a derived grid that overrides them is copied in its own
    // stored form.
    SCMRecord::RoundTrip([&other](CKRReqBuffer& b) { other.WriteMembersToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadMembersFromReqBuffer(b); });
}

void CVKBooleanGrid::Clear()
{
    m_recordIDs = CAdvDynamicArray(kIDBytes);
    m_cells = CAdvDynamicArray(kCellBytes);
}

bool CVKBooleanGrid::ValidPosition(unsigned int& index) const
{
    return m_recordIDs.ValidIndex(index);
}

unsigned int CVKBooleanGrid::CellIndex(unsigned int row, unsigned int column) const
{
    // Works for positions already passed through ValidPosition, since kLastIndex must be resolved
    // first. With n = 3, row 2 and column 3 give 1 * 3 + 3 = 6.
    return (row - 1) * m_recordIDs.GetCount() + column;
}

bool CVKBooleanGrid::GetGridKnotValueByIndex(unsigned int row, unsigned int column, bool& value) const
{
    value = false;
    if (!ValidPosition(row) || !ValidPosition(column))
        return false;
    uint8_t cell = 0;
    if (!m_cells.FetchItemAt(CellIndex(row, column), &cell))
        return false;
    // Loading checks the number of cells but not their values, so any nonzero byte counts as set;
    // the setter stores only 0 or 1.
    value = cell != 0;
    return true;
}

bool CVKBooleanGrid::SetGridKnotValueByIndex(unsigned int row, unsigned int column, bool value)
{
    if (!ValidPosition(row) || !ValidPosition(column))
        return false;
    const uint8_t cell = value ? 1 : 0;
    m_cells.AssignItemsAt(1, CellIndex(row, column), &cell);
    return true;
}

bool CVKBooleanGrid::GetGridKnotValue(unsigned int rowID, unsigned int columnID, bool& value) const
{
    value = false;
    const unsigned int row = GetIndexOfRecordID(rowID);
    const unsigned int column = GetIndexOfRecordID(columnID);
    return row != 0 && column != 0 && GetGridKnotValueByIndex(row, column, value);
}

bool CVKBooleanGrid::SetGridKnotValue(unsigned int rowID, unsigned int columnID, bool value)
{
    const unsigned int row = GetIndexOfRecordID(rowID);
    const unsigned int column = GetIndexOfRecordID(columnID);
    return row != 0 && column != 0 && SetGridKnotValueByIndex(row, column, value);
}

unsigned int CVKBooleanGrid::GetIndexOfRecordID(unsigned int recordID) const
{
    const unsigned int n = m_recordIDs.GetCount();
    for (unsigned int i = 1; i <= n; ++i)
    {
        uint32_t id = 0;
        if (m_recordIDs.FetchItemAt(i, &id) && id == recordID)
            return i;
    }
    return 0;
}

bool CVKBooleanGrid::GetRecordIDAt(unsigned int index, unsigned int& recordID) const
{
    uint32_t id = 0;
    if (!ValidPosition(index) || !m_recordIDs.FetchItemAt(index, &id))
        return false;
    // Assigned only on success: unlike the cell getters, a failed call leaves the caller's
    // variable as it was.
    recordID = id;
    return true;
}

unsigned int CVKBooleanGrid::InsertRecordIDAt(unsigned int index, unsigned int recordID)
{
    const unsigned int n = m_recordIDs.GetCount();
    // kLastIndex is not resolved here; it is clamped like any large index and so appends. An id
    // already present is accepted too, but calls by id reach only its first position.
    const unsigned int p = std::clamp(index, 1u, n + 1);
    const uint32_t id = recordID;
    // The ids go first: if nothing is inserted, the cells are still untouched and both arrays keep
    // matching.
    if (m_recordIDs.InsertItemsAt(1, p, &id) == 0)
        return 0;
    const uint8_t clear = 0;
    // The new column: from the last old row up, so that the insertion points
    // of the rows above stay where they were.
    for (unsigned int r = n; r >= 1; --r)
        m_cells.InsertItemsAt(1, (r - 1) * n + p, &clear);
    // The rows are n + 1 wide by now. With n = 2, p = 2 and cells a b c d, the loop inserts at 4
    // and then 2, giving a 0 b c 0 d; three clear cells at 4 then form the middle row.
    m_cells.InsertItemsAt(n + 1, (p - 1) * (n + 1) + 1, &clear);
    return p;
}

unsigned int CVKBooleanGrid::AppendRecordID(unsigned int recordID)
{
    return InsertRecordIDAt(m_recordIDs.GetCount() + 1, recordID);
}

bool CVKBooleanGrid::RemoveRecordID(unsigned int recordID)
{
    const unsigned int index = GetIndexOfRecordID(recordID);
    return index != 0 && RemoveRecordIDsAt(1, index);
}

bool CVKBooleanGrid::RemoveRecordIDsAt(unsigned int count, unsigned int index)
{
    if (!ValidPosition(index))
        return false;
    const unsigned int n = m_recordIDs.GetCount();
    // Limits the count to the ids from index onward: with n = 3 and index 2, a count of 5 becomes
    // 2.
    const unsigned int k = std::min(count, n - index + 1);
    if (k == 0)
        return true;
    m_recordIDs.RemoveItemsAt(k, index);
    // The k columns from the last row up, then the k rows, now n - k wide.
    for (unsigned int r = n; r >= 1; --r)
        m_cells.RemoveItemsAt(k, (r - 1) * n + index);
    // With n = 3, k = 1 and index 2, the loop removes cells 8, 5 and 2, and this call removes 2
    // cells at 3, leaving 2 x 2. When k equals n, the loop has already removed every cell and the
    // count here is 0.
    m_cells.RemoveItemsAt((n - k) * k, (index - 1) * (n - k) + 1);
    return true;
}

bool CVKBooleanGrid::SwapRecordIDs(unsigned int firstID, unsigned int secondID)
{
    // An id not in the grid becomes position 0, which the call by index refuses.
    return SwapRecordIDsByIndex(GetIndexOfRecordID(firstID), GetIndexOfRecordID(secondID));
}

bool CVKBooleanGrid::SwapRecordIDsByIndex(unsigned int first, unsigned int second)
{
    if (!ValidPosition(first) || !ValidPosition(second))
        return false;
    std::vector<unsigned int> order(m_recordIDs.GetCount());
    for (unsigned int i = 0; i < order.size(); ++i)
        order[i] = i + 1;
    std::swap(order[first - 1], order[second - 1]);
    Reorder(order);
    return true;
}

bool CVKBooleanGrid::MoveRecordID(unsigned int recordID, unsigned int toRecordID)
{
    return MoveRecordIDByIndex(GetIndexOfRecordID(recordID), GetIndexOfRecordID(toRecordID));
}

bool CVKBooleanGrid::MoveRecordIDByIndex(unsigned int from, unsigned int to)
{
    if (!ValidPosition(from) || !ValidPosition(to))
        return false;
    std::vector<unsigned int> order;
    order.reserve(m_recordIDs.GetCount());
    for (unsigned int i = 1; i <= m_recordIDs.GetCount(); ++i)
        if (i != from)
            order.push_back(i);
    // The moved id is already left out of order, so to - 1 is its final place in either direction.
    // With three ids, 1 to 3 gives 2, 3, 1, and 3 to 1 gives 3, 1, 2.
    order.insert(order.begin() + (to - 1), from);
    Reorder(order);
    return true;
}

void CVKBooleanGrid::Reorder(const std::vector<unsigned int>& order)
{
    // Both arrays are copied out first because the loop below overwrites them in place and still
    // needs old values. order must hold each of 1..n once, or ids and cells would be lost or
    // doubled.
    const unsigned int n = m_recordIDs.GetCount();
    std::vector<uint32_t> ids(n);
    std::vector<uint8_t> cells(static_cast<size_t>(n) * n);
    for (unsigned int i = 1; i <= n; ++i)
        m_recordIDs.FetchItemAt(i, &ids[i - 1]);
    for (unsigned int i = 1; i <= cells.size(); ++i)
        m_cells.FetchItemAt(i, &cells[i - 1]);
    for (unsigned int row = 1; row <= n; ++row)
    {
        const unsigned int oldRow = order[row - 1];
        m_recordIDs.AssignItemsAt(1, row, &ids[oldRow - 1]);
        // The source index is 0-based, the target 1-based. For n = 2 and order 2, 1, new cell (1,
        // 2) reads index (2 - 1) * 2 + 1 - 1 = 2, which is old cell (2, 1).
        for (unsigned int column = 1; column <= n; ++column)
            m_cells.AssignItemsAt(1, CellIndex(row, column), &cells[(oldRow - 1) * n + order[column - 1] - 1]);
    }
}

template <class IsSet>
void CVKBooleanGrid::CollectIDs(LList& ids, IsSet&& isSet) const
{
    for (unsigned int p = 1; p <= m_recordIDs.GetCount(); ++p)
    {
        uint32_t id = 0;
        if (isSet(p) && m_recordIDs.FetchItemAt(p, &id))
            AppendID(ids, id);
    }
}

bool CVKBooleanGrid::GetDestinationRecordIDs(unsigned int recordID, LList& ids) const
{
    // Emptied before the lookup, so an unknown id returns false with an empty list instead of
    // earlier results.
    ids.RemoveItemsAt(ids.GetCount(), 1);
    const unsigned int row = GetIndexOfRecordID(recordID);
    if (row == 0)
        return false;
    CollectIDs(ids, [&](unsigned int column) {
        bool set = false;
        return GetGridKnotValueByIndex(row, column, set) && set;
    });
    return true;
}

bool CVKBooleanGrid::GetSourceRecordIDs(unsigned int recordID, LList& ids) const
{
    ids.RemoveItemsAt(ids.GetCount(), 1);
    const unsigned int column = GetIndexOfRecordID(recordID);
    if (column == 0)
        return false;
    // The position collected here is the row: if cell (1, 3) is set, the id at 1 is a source of
    // the id at 3.
    CollectIDs(ids, [&](unsigned int row) {
        bool set = false;
        return GetGridKnotValueByIndex(row, column, set) && set;
    });
    return true;
}

// CVKBooleanGrid: a square table of yes/no cells whose rows and columns are
// labelled by the same ordered list of record ids. A workflow keeps its
// allowed state transitions in one (row: the state a file is in, column:
// the state it may move to). Cells are addressed by record ids or by 1-based
// positions; the grid grows and shrinks one id at a time and keeps every
// cell with its pair of ids through inserts, removals, swaps and moves.
//
// Choices made here:
// - A stored grid whose arrays do not fit together (id items not 4 bytes,
//   cell items not 1 byte, or a cell count other than n x n) is damage: it
//   is read as an empty grid, and a strict buffer throws the int 0.
// - RemoveRecordIDsAt with a count reaching past the last id removes the
//   ids up to the last one; a count of 0 removes nothing.
#pragma once

#include "AdvDynamicArray.h"
#include "KRReqBuffer.h"

#include <cstdint>
#include <vector>

class CVKBooleanGrid
{
public:
    // No record ids, no cells.
    CVKBooleanGrid();
    virtual ~CVKBooleanGrid() = default;
    CVKBooleanGrid(const CVKBooleanGrid&) = delete;
    CVKBooleanGrid& operator=(const CVKBooleanGrid&) = delete;

    // The id array (item size 4, count n, ids) and the cell array (item size
    // 1, count n x n, cells row by row). False, with the grid empty, for
    // arrays that do not fit together.
    virtual bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // A new grid (the caller owns it) with the same ids and cells.
    virtual CVKBooleanGrid* Clone() const;
    void CopyFrom(const CVKBooleanGrid& other);

    // The cell at (row, column), 1-based (0x7FFFFFFF: the last position);
    // false, with value false, outside 1..n.
    bool GetGridKnotValueByIndex(unsigned int row, unsigned int column, bool& value) const;
    bool SetGridKnotValueByIndex(unsigned int row, unsigned int column, bool value);
    // The same addressed by record ids (the first position of each); false
    // for an id not in the grid.
    bool GetGridKnotValue(unsigned int rowID, unsigned int columnID, bool& value) const;
    bool SetGridKnotValue(unsigned int rowID, unsigned int columnID, bool value);

    // The first position holding the id; 0 when none.
    unsigned int GetIndexOfRecordID(unsigned int recordID) const;
    bool IsRecordIDInGrid(unsigned int recordID) const { return GetIndexOfRecordID(recordID) != 0; }
    // The id at a position; false outside 1..n.
    bool GetRecordIDAt(unsigned int index, unsigned int& recordID) const;
    unsigned int GetRecordIDCount() const { return m_recordIDs.GetCount(); }

    // Inserts the id at position p (0 counts as 1, beyond n + 1 as n + 1)
    // with a clear row and column; every other cell keeps its pair of ids.
    // Returns the position taken, 0 when nothing was inserted.
    unsigned int InsertRecordIDAt(unsigned int index, unsigned int recordID);
    unsigned int AppendRecordID(unsigned int recordID);
    // Removes the id (its first position) with its row and column; false
    // when it is not in the grid.
    bool RemoveRecordID(unsigned int recordID);
    // Removes count neighbouring ids from position index with their rows and
    // columns; false for a position outside 1..n.
    bool RemoveRecordIDsAt(unsigned int count, unsigned int index);
    // Exchanges two ids with their rows and columns; false when either is
    // not in the grid (by id) or not a position 1..n (by index).
    bool SwapRecordIDs(unsigned int firstID, unsigned int secondID);
    bool SwapRecordIDsByIndex(unsigned int first, unsigned int second);
    // Moves an id to the position of another (or from one position to
    // another); the ids between shift by one, cells stay with their ids.
    bool MoveRecordID(unsigned int recordID, unsigned int toRecordID);
    bool MoveRecordIDByIndex(unsigned int from, unsigned int to);

    // Empties ids, then appends the id of every column set in the row of
    // recordID (destinations) or of every row set in its column (sources),
    // in position order. False when the id is not in the grid. The list's
    // items are 4-byte ids, or pointer-sized numbers in a pointer list.
    bool GetDestinationRecordIDs(unsigned int recordID, LList& ids) const;
    bool GetSourceRecordIDs(unsigned int recordID, LList& ids) const;

private:
    // Index into the cell array of (row, column), both already valid.
    unsigned int CellIndex(unsigned int row, unsigned int column) const;
    // Replaces kLastIndex by n; true for 1..n.
    bool ValidPosition(unsigned int& index) const;
    // Reorders ids, rows and columns so that new position i holds what old
    // position order[i - 1] held.
    void Reorder(const std::vector<unsigned int>& order);
    // Appends to ids the id at every position p where isSet(p) holds.
    template <class IsSet>
    void CollectIDs(LList& ids, IsSet&& isSet) const;
    void Clear();

    CAdvDynamicArray m_recordIDs;  // 4-byte ids, the labels of rows and columns
    CAdvDynamicArray m_cells;      // n x n bytes, 0 or 1, row by row
};

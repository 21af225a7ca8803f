// CKRRecordList: the table that the server's list views are filled from: a
// set of column definitions (which field of which kind of record, of which
// data type, under which title) and a set of rows (one record each, with
// its id, kind, flags, state, folder and one cell per column). It travels
// in request buffers, is cloned, merged with a list of the same shape and
// searched by record, column or field. The request statistics count it.
//
// Cells are typed by their column's data type: texts, doubles, dates and
// date-times, phone numbers, phone lists, identifier arrays and the small
// column-value classes below are held by pointer; every other data type
// holds a plain 32-bit value in the cell itself.
//
// Phone numbers and phone lists belong to the user directory, which sits
// above this library. The user directory installs the handlers of those
// two cell kinds (SetPhoneCellHandlers); until it does, a stored phone cell
// reads as damage, and a phone cell in memory is written as a null cell and
// is not deleted.
//
// Request-buffer form: i32 column count (-1 for no list); each column
// (entity type, field id, data type u32, title); web table code u32, view
// settings 1 and 2 u16, view values 1 and 2 i32; i32 row count; each row:
// record id, entity type, flags u32, access flags i32, current state,
// containing folder u32, i32 cell count, the cells in their column's form.
// A cell of a column whose entity type is neither "fold" nor "task" and
// differs from the row's is carried as nothing (data type 20). The column
// text limit is not carried.
//
// Choices made here:
// - A reader checks every count against the bytes left, refuses a cell
//   count other than the column count (0 for a row without cells), and
//   reads the whole form before it changes the list: damage leaves the
//   list as it was and answers false (a strict buffer throws the int 0).
// - Reading into a list that already holds columns or rows is refused
//   (false, nothing changed) unless its column data types are the stored
//   ones, column for column: cells are deleted by their column's data
//   type, and a row read under other columns would be deleted as the
//   wrong kind.
// - A row is written with exactly one cell per column (a missing cell as a
//   null cell), or with the count 0 when it has no cells, so whatever is
//   written can be read back.
// - Cells live in pointer-sized list items; plain cells hold their 32-bit
//   value in the low bits (CellValue, CellFromValue).
// - AddColumnIfUnique answers the index of the column it found.
#pragma once

#include "AdvDynamicArray.h"
#include "KRString.h"
#include "LArray.h"

#include <cstdint>

class CKRReqBuffer;

// Four-character codes the record list tests (record kinds, list kinds).
constexpr uint32_t kRecordListCodeDefect = 0x64666374;    // dfct
constexpr uint32_t kRecordListCodeTask = 0x7461736B;      // task
constexpr uint32_t kRecordListCodeTestCase = 0x74737463;  // tstc
constexpr uint32_t kRecordListCodeTestRun = 0x74737472;   // tstr
constexpr uint32_t kRecordListCodeFolder = 0x666F6C64;    // fold
constexpr uint32_t kRecordListCodeDefault = 0x64666C74;   // dflt

// The data type of a cell that carries nothing.
constexpr uint32_t kRecordListTypeNone = 20;

// How the cells of a data type are held, written and copied.
enum class KRRecordListCellKind
{
    Text,          // 2, 13, 14, 15, 21, 33: CKRString*
    Double,        // 4: double*
    PhoneNumber,   // 7, 28: the user directory's CPhoneNumber*
    ObjectStatus,  // 16: CObjectStatusColumn*
    None,          // 20: always null, nothing carried
    Date,          // 25: CVKDate*
    DateTime,      // 26: CVKDateTime*
    PhoneList,     // 29, 30, 31, 32: the user directory's CVKPhoneList*
    IdArray,       // 42: CAdvDynamicArray* of 4-byte items
    CustomField,   // 43: CCustomFieldColumn*
    Plain          // every other type: the 32-bit value itself
};
KRRecordListCellKind KRRecordListCellKindOf(uint32_t dataType);

// What the record list needs of an object cell kind it cannot know.
struct KRRecordListCellHandlers
{
    // Appends the cell's form (the cell is not null).
    void (*write)(const void* cell, CKRReqBuffer& buffer);
    // Reads one cell's form into a new object the caller owns; throws the
    // int 0 when the bytes left cannot hold it (strict or not).
    void* (*read)(CKRReqBuffer& buffer);
    // A new deep copy the caller owns.
    void* (*clone)(const void* cell);
    void (*destroy)(void* cell);
};

// The value of a status column: a first value and a list of identifiers.
// Form: the value u32, then the identifier array's form.
class CKRStatusColumnValue
{
public:
    virtual ~CKRStatusColumnValue();
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Always true; damage follows the identifier array's reader.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nValue = 0;               // first value
    CAdvDynamicArray m_aIdentifiers{4};  // 4-byte identifiers

protected:
    CKRStatusColumnValue() = default;
    CKRStatusColumnValue(const CKRStatusColumnValue&) = delete;
    // Copies the value and the identifiers.
    void AssignFrom(const CKRStatusColumnValue& other);
};

// Status cells (data type 16): the identifiers kept sorted.
class CObjectStatusColumn : public CKRStatusColumnValue
{
public:
    CObjectStatusColumn();
    CObjectStatusColumn& operator=(const CObjectStatusColumn& other);
};

// The same value with the identifiers in the order given.
class CKRDefectStatusColumn : public CKRStatusColumnValue
{
public:
    CKRDefectStatusColumn() = default;
};

// The value of a custom-field column: two numbers and a text.
// Form: first u32, second i32, text.
class CKRCustomFieldColumnValue
{
public:
    virtual ~CKRCustomFieldColumnValue();
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Always true.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nFirst = 0;   // first value
    int32_t m_nSecond = 0;   // second value
    CKRString m_strText;

protected:
    CKRCustomFieldColumnValue() = default;
    CKRCustomFieldColumnValue(const CKRCustomFieldColumnValue&) = default;
    CKRCustomFieldColumnValue& operator=(const CKRCustomFieldColumnValue&) = default;
};

// Custom-field cells (data type 43); assignment copies all three members.
class CCustomFieldColumn : public CKRCustomFieldColumnValue
{
public:
    CCustomFieldColumn() = default;
    CCustomFieldColumn(const CCustomFieldColumn&) = default;
    CCustomFieldColumn& operator=(const CCustomFieldColumn&) = default;
};

class CKRCustomFieldColumn : public CKRCustomFieldColumnValue
{
public:
    CKRCustomFieldColumn() = default;
};

// One column: which field of which record kind, its data type and title.
class CKRRecordListColDef
{
public:
    CKRRecordListColDef() = default;
    CKRRecordListColDef(uint32_t entityType, uint32_t fieldID, uint32_t dataType, const CKRString& title);
    virtual ~CKRRecordListColDef();
    CKRRecordListColDef(const CKRRecordListColDef&) = delete;
    CKRRecordListColDef& operator=(const CKRRecordListColDef&) = delete;

    // A new copy the caller owns.
    CKRRecordListColDef* Clone() const;
    // Entity type, field id, data type (u32 each), title.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;

    static constexpr unsigned int kMinFormBytes = 4 * 4;

    uint32_t m_nEntityType = 0;  // record-kind code
    uint32_t m_nFieldID = 0;
    uint32_t m_nDataType = 0;    // see KRRecordListCellKind
    CKRString m_strTitle;
};

// One row: a record and one cell per column (cell i belongs to column i).
class CKRRecordListRow
{
public:
    CKRRecordListRow() = default;
    // Deletes the cell list, never what its cells point to (the list
    // decides that by the data types).
    virtual ~CKRRecordListRow();
    CKRRecordListRow(const CKRRecordListRow&) = delete;
    CKRRecordListRow& operator=(const CKRRecordListRow&) = delete;

    // Cell index (1-based); null when the row has no cells or no such cell.
    void* GetFieldDataByIndex(int index) const;

    // Smallest stored row: six numbers and the cell count.
    static constexpr unsigned int kMinFormBytes = 7 * 4;

    uint8_t m_bOwnsCells = 0;                   // the cells are deleted with the row
    uint32_t m_nRecordID = 0;
    uint32_t m_nEntityType = 0;                 // record-kind code
    uint32_t m_nFlags = 0;
    LList* m_pCells = nullptr;                  // owned list of cells; may be null
    int32_t m_nAccessFlags = 0;
    uint32_t m_nCurrentState = 0xFFFFFFFF;      // all ones = none
    uint32_t m_nContainingFolder = 0xFFFFFFFF;  // all ones = none
};

class CKRRecordList
{
public:
    CKRRecordList();
    // ClearEntries.
    virtual ~CKRRecordList();
    CKRRecordList(const CKRRecordList&) = delete;
    CKRRecordList& operator=(const CKRRecordList&) = delete;

    // Installs the handlers of phone-number cells (data types 7 and 28)
    // and phone-list cells (29 to 32); the user directory calls it. Null
    // removes them. The tables must live as long as the process.
    static void SetPhoneCellHandlers(const KRRecordListCellHandlers* phoneNumber,
                                     const KRRecordListCellHandlers* phoneList);

    // The value of a plain cell, and a plain cell holding a value.
    static uint32_t CellValue(const void* cell);
    static void* CellFromValue(uint32_t value);

    // --- columns (1-based) ---
    // Appends (the list takes ownership); returns the index.
    int AddColumn(CKRRecordListColDef* column);
    int AddColumn(uint32_t entityType, uint32_t fieldID, uint32_t dataType, const CKRString& title);
    // The index of the last column with the entity type and field id when
    // there is one (nothing is added), else AddColumn's index.
    int AddColumnIfUnique(uint32_t entityType, uint32_t fieldID, uint32_t dataType, const CKRString& title);
    int GetColumnCount() const;
    // Null outside 1..column count.
    CKRRecordListColDef* GetColumn(int index) const;
    // 0 outside 1..column count.
    uint32_t GetColumnFieldID(int index) const;
    uint32_t GetColumnDataType(int index) const;
    // Ignored outside 1..column count.
    void SetColumnDataType(int index, uint32_t dataType);
    // Both outs 0 when the column does not exist.
    void GetColumnEntityTypeAndFieldID(int index, uint32_t& entityType, uint32_t& fieldID) const;
    // The first column with the field id; both outs 0 and false when none.
    bool GetFieldDataInfo(uint32_t fieldID, int* column, uint32_t* dataType) const;
    void AdjustColumnAllocation(int extra);
    void AdjustRowAllocation(int extra);

    // --- rows (1-based) ---
    // Makes a row (which takes the cell list) and appends it; its index.
    int AddRowData(uint32_t recordID, uint32_t entityType, uint32_t flags, LList* cells, bool ownsCells,
                   int32_t accessFlags, uint32_t currentState, uint32_t containingFolder);
    int GetRowCount() const;
    // False when there is no row at the index; else every non-null out
    // receives its member (the cell list stays the row's).
    bool GetRowData(unsigned int index, uint32_t* recordID, uint32_t* entityType, uint32_t* flags, LList** cells,
                    int32_t* accessFlags, uint32_t* currentState, uint32_t* containingFolder) const;
    // 0 for a missing row.
    uint32_t GetRowRecordID(int index) const;
    uint32_t GetRowEntityType(int index) const;
    uint32_t GetRowFlags(int index) const;
    int32_t GetRowAccessFlags(int index) const;
    // All ones for a missing row.
    uint32_t GetRowCurrentState(int index) const;
    uint32_t GetRowContainingFolder(int index) const;
    // The row, null for an index below 1 or beyond the rows.
    CKRRecordListRow* At(int index) const;
    // Replaces the row pointer at the index (the old row is not deleted).
    void AtPut(int index, CKRRecordListRow* row);
    // Whether a row has the record id and the entity type (0: any).
    bool IsEntityInList(uint32_t recordID, uint32_t entityType) const;
    // From the last row to the first, deletes every row with the record id
    // and entity type (0: any) and its cells; with onlyFirst, stops after
    // the first.
    void RemoveEntryFromList(uint32_t recordID, uint32_t entityType, bool onlyFirst);
    // Back to a new list: every row with its cells, every column, the web
    // table code 0, the view settings and values and the text limit reset.
    void ClearEntries();

    // --- cells ---
    // The cell of the first column with the entity type and field id, and
    // its data type; false when the row has no cells or no column matches.
    bool GetRowFieldData(int row, uint32_t entityType, uint32_t fieldID, void** cell, uint32_t* dataType) const;
    // The same by field id alone.
    bool GetRowFieldDataForUniqueFieldID(int row, uint32_t fieldID, void** cell, uint32_t* dataType) const;
    // The cell of a column and its data type; false when the row has no
    // cells or the column does not exist.
    bool GetRowColData(int row, int column, void** cell, uint32_t* dataType) const;
    // Scanning from min(start column, column count) down to 1, the text
    // cell of the first column with the field id and data type 2 or 33;
    // null when none.
    CKRString* GetRowFieldStringData(int row, uint32_t fieldID, int startColumn) const;
    // The cell at the index, null when the row or its cells are missing.
    void* GetRowFieldDataByIndex(int row, int index) const;

    // --- transfer and copies ---
    // The form above; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // The form of list, or the column count -1 for null; true.
    static bool WriteToReqBuffer(const CKRRecordList* list, CKRReqBuffer& buffer);
    // One cell in the form of a data type; true.
    bool WriteFieldDataToRequestBuffer(CKRReqBuffer& buffer, void* cell, uint32_t dataType) const;
    // Appends the stored columns and rows (each row owning a new cell
    // list) and takes the web table code and view settings and values.
    // False for the count -1, for damage and for columns whose data types
    // differ from those this list holds; the list then unchanged.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // A new copy through the request-buffer form; the caller owns it.
    CKRRecordList* Clone() const;
    // A new list with copies of the columns, the web table code and the
    // view settings and values, and no rows; the caller owns it.
    CKRRecordList* CloneEmptyList() const;
    // Appends deep copies of other's rows (all for rowIndex 0, else that
    // one) when the shapes agree; see the .cpp.
    bool Append(const CKRRecordList* other, unsigned int rowIndex);
    // Every pair of rows compares equal: 0.
    int CompareItemsBy(int key, int direction, uint32_t fieldID, CKRRecordListRow* a, CKRRecordListRow* b);
    // Bytes a request buffer needs for the rows (an estimate).
    uint32_t EstimateRequiredBufferSize() const;

    uint32_t m_nWebTableCode = 0;     // the list kind, a four-character code
    int32_t m_nViewValue1 = 0;        // carried unchanged
    int32_t m_nViewValue2 = -1;       // carried unchanged
    uint16_t m_nViewSetting1 = 1;     // carried unchanged
    uint16_t m_nViewSetting2 = 1;     // carried unchanged
    int16_t m_nColumnTextLimit = 0;   // characters of a written text cell; below 3 no limit

private:
    // Deletes the row, its cell list and the cells the rules name: the
    // always-deleted kinds, and every object cell of an owning row.
    void DeleteRow(CKRRecordListRow* row, bool removingEntry) const;
    void WriteRow(CKRReqBuffer& buffer, const CKRRecordListRow& row) const;
    // The data type a row's cell of the column is carried as.
    uint32_t CarriedDataType(int column, const CKRRecordListRow& row) const;
    // Reads the whole form into this (empty) list; false for the count -1.
    // Damage throws the int 0.
    bool ReadForm(CKRReqBuffer& buffer);
    // Reads one row and appends it; cellSlots is what the form may still
    // make (see ReadForm).
    void ReadRow(CKRReqBuffer& buffer, uint64_t& cellSlots);
    // Whether rows read with other's columns may join this list: a cell is
    // deleted by the data type of its column here, so this list must be
    // empty or have other's data types, column for column.
    bool CanTakeRowsShapedAs(const CKRRecordList& other) const;
    // Moves every column and row of other to the end of this list.
    void TakeColumnsAndRowsOf(CKRRecordList& other);

    LList m_columns;  // owned CKRRecordListColDef pointers
    LList m_rows;     // owned CKRRecordListRow pointers
};

// The request buffer's forms of a record list.
CKRReqBuffer& operator+=(CKRReqBuffer& buffer, const CKRRecordList& list);
// The list's reader; its answer.
bool GetDetail(CKRReqBuffer& buffer, CKRRecordList& list);
// With a non-null out, a new list stored through it and read; when the
// reader answers false the list is deleted and the out set to null. The
// caller owns the list.
bool GetDetail(CKRReqBuffer& buffer, CKRRecordList** list);

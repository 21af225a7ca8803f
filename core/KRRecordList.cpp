/*
 * Keeps a table of typed columns and rows and moves it through request buffers. Rows hold bare
 * pointer-sized cells with no type of their own, so writing, copying and deleting a cell all look
 * up the data type of the column at the same 1-based index. Reading builds a separate staged list
 * first and hands its pointers over only once the whole form has proved good. Failures inside the
 * reader travel as thrown ints: 0 for damage, which becomes a false answer unless the buffer is
 * strict, and other values, which pass through to the caller. Indices start at 1 throughout, and 0
 * means that nothing was added or found.
 */
#include "KRRecordList.h"

#include "KRRecordListCells.h"
#include "KRReqBuffer.h"

#include <algorithm>
#include <cstdint>
#include <memory>

using krrecordlist::NeedBytes;

namespace
{

// Turns a 1-based list index into the stored pointer, or null when there is no such item. The test
// for values below 1 has to precede the cast, which would turn -1 into 4294967295.
template <class T>
T* PointerAt(const LList& list, int index)
{
    void* item = nullptr;
    if (index < 1 || !list.FetchItemAt(static_cast<unsigned int>(index), &item))
        return nullptr;
    return static_cast<T*>(item);
}

// Stores the pointer itself, not what it points to, which is why the address of the parameter is
// passed. Callers take a result of 0 to mean that the list did not accept the item and that they
// still own it.
int AppendPointer(LList& list, const void* item)
{
    return static_cast<int>(list.InsertItemsAt(1, LArray::kLastIndex, &item));
}

// List kinds whose lists delete the always-deleted cells of rows that do
// not own their cells; a removal leaves out "task".
bool DeletesCellsOfForeignRows(uint32_t webTableCode, bool removingEntry)
{
    switch (webTableCode)
    {
    case kRecordListCodeDefect:
    case kRecordListCodeTestCase:
    case kRecordListCodeTestRun:
        return true;
    // Clearing a "task" list deletes these cells, while RemoveEntryFromList passes true and so
    // leaves them alone.
    case kRecordListCodeTask:
        return !removingEntry;
    default:
        return false;
    }
}

// Cell slots a read may make: this many, plus so many per byte of the form.
constexpr uint64_t kCellSlotsFloor = 4096;
// A form of 44,024 bytes gets 4096 + 8 * 44,024 = 356,288 slots. If it claims 1000 columns and
// 1000 rows, 356 rows use 356,000 of them and row 357 is refused.
constexpr uint64_t kCellSlotsPerByte = 8;

// T settles both how many bytes must be left and which pointer type GetDetail receives, so callers
// name the exact stored width. NeedBytes has to come first, so that a short buffer is caught
// before anything is read from it.
template <class T>
T ReadFixed(CKRReqBuffer& buffer)
{
    NeedBytes(buffer, sizeof(T));
    T value{};
    buffer.GetDetail(&value);
    return value;
}

// A stored count: -1 gives -1; another negative count or one that the
// bytes left cannot hold (minItemBytes each) throws the int 0.
int32_t ReadCount(CKRReqBuffer& buffer, unsigned int minItemBytes)
{
    const int32_t count = ReadFixed<int>(buffer);
    if (count == -1)
        return -1;
    // The sign test comes first because the cast would turn -2 into a huge unsigned count. Three
    // columns of at least 16 bytes, for example, need 48 bytes still to come. Passing this test
    // also bounds the allocation that callers make from the count.
    if (count < 0 || !buffer.CheckCountFits(static_cast<uint64_t>(count), minItemBytes))
        throw 0;
    return count;
}

} // namespace

// ------------------------------------------------------------ columns, rows

CKRRecordListColDef::CKRRecordListColDef(uint32_t entityType, uint32_t fieldID, uint32_t dataType,
                                         const CKRString& title)
    : m_nEntityType(entityType), m_nFieldID(fieldID), m_nDataType(dataType), m_strTitle(title)
{
}

CKRRecordListColDef::~CKRRecordListColDef() = default;

CKRRecordListColDef* CKRRecordListColDef::Clone() const
{
    return new CKRRecordListColDef(m_nEntityType, m_nFieldID, m_nDataType, m_strTitle);
}

// ReadForm takes these four values back in the same order, so a change here needs the same change
// there.
void CKRRecordListColDef::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nEntityType);
    buffer += static_cast<unsigned int>(m_nFieldID);
    buffer += static_cast<unsigned int>(m_nDataType);
    buffer += m_strTitle;
}

CKRRecordListRow::~CKRRecordListRow()
{
    // The cell pointers vanish with the list, so DeleteRow must visit the cells before it deletes
    // the row.
    delete m_pCells;
}

// Null does not tell a missing cell from a plain cell that holds the value 0, since both are the
// same pointer value.
void* CKRRecordListRow::GetFieldDataByIndex(int index) const
{
    return m_pCells != nullptr ? PointerAt<void>(*m_pCells, index) : nullptr;
}

// ------------------------------------------------------------ the list

CKRRecordList::CKRRecordList() = default;

CKRRecordList::~CKRRecordList()
{
    ClearEntries();
}

void CKRRecordList::SetPhoneCellHandlers(const KRRecordListCellHandlers* phoneNumber,
                                         const KRRecordListCellHandlers* phoneList)
{
    krrecordlist::SetPhoneHandlers(phoneNumber, phoneList);
}

uint32_t CKRRecordList::CellValue(const void* cell)
{
    // The step through uintptr_t is needed where pointers are wider than 32 bits; the outer cast
    // then keeps the low 32 bits.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell));
}

// The result is a number in pointer form, 7 becoming the address 7, and must not be dereferenced
// or deleted. The column's data type is what tells it from a real object pointer.
void* CKRRecordList::CellFromValue(uint32_t value)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// A return of 0 means the column was not taken and still belongs to the caller.
int CKRRecordList::AddColumn(CKRRecordListColDef* column)
{
    return AppendPointer(m_columns, column);
}

int CKRRecordList::AddColumn(uint32_t entityType, uint32_t fieldID, uint32_t dataType, const CKRString& title)
{
    auto column = std::make_unique<CKRRecordListColDef>(entityType, fieldID, dataType, title);
    const int index = AddColumn(column.get());
    // Ownership passes to the list only for a nonzero index; otherwise the new column is destroyed
    // on return.
    if (index != 0)
        column.release();
    return index;
}

// A match is decided by entity type and field id alone. The column found keeps its own data type
// and title even when the arguments differ.
int CKRRecordList::AddColumnIfUnique(uint32_t entityType, uint32_t fieldID, uint32_t dataType,
                                     const CKRString& title)
{
    for (int i = GetColumnCount(); i >= 1; --i)
    {
        const CKRRecordListColDef* column = GetColumn(i);
        if (column != nullptr && column->m_nEntityType == entityType && column->m_nFieldID == fieldID)
            return i;
    }
    return AddColumn(entityType, fieldID, dataType, title);
}

int CKRRecordList::GetColumnCount() const
{
    return static_cast<int>(m_columns.GetCount());
}

CKRRecordListColDef* CKRRecordList::GetColumn(int index) const
{
    return PointerAt<CKRRecordListColDef>(m_columns, index);
}

uint32_t CKRRecordList::GetColumnFieldID(int index) const
{
    const CKRRecordListColDef* column = GetColumn(index);
    return column != nullptr ? column->m_nFieldID : 0;
}

uint32_t CKRRecordList::GetColumnDataType(int index) const
{
    const CKRRecordListColDef* column = GetColumn(index);
    return column != nullptr ? column->m_nDataType : 0;
}

// Cells already in the rows are not converted. They are written, copied and deleted under the new
// type from then on, so a switch between a pointer type and a plain type is valid only while no
// row holds a cell in this column.
void CKRRecordList::SetColumnDataType(int index, uint32_t dataType)
{
    if (CKRRecordListColDef* column = GetColumn(index))
        column->m_nDataType = dataType;
}

void CKRRecordList::GetColumnEntityTypeAndFieldID(int index, uint32_t& entityType, uint32_t& fieldID) const
{
    const CKRRecordListColDef* column = GetColumn(index);
    entityType = column != nullptr ? column->m_nEntityType : 0;
    fieldID = column != nullptr ? column->m_nFieldID : 0;
}

// Searches upwards, unlike AddColumnIfUnique. With field ids 5, 7, 5 of one entity type, asking
// for 5 gives column 1 here and column 3 there.
bool CKRRecordList::GetFieldDataInfo(uint32_t fieldID, int* column, uint32_t* dataType) const
{
    for (int i = 1; i <= GetColumnCount(); ++i)
    {
        const CKRRecordListColDef* def = GetColumn(i);
        if (def != nullptr && def->m_nFieldID == fieldID)
        {
            if (column != nullptr)
                *column = i;
            if (dataType != nullptr)
                *dataType = def->m_nDataType;
            return true;
        }
    }
    if (column != nullptr)
        *column = 0;
    if (dataType != nullptr)
        *dataType = 0;
    return false;
}

void CKRRecordList::AdjustColumnAllocation(int extra)
{
    // Negative requests become 0, since the unsigned cast would otherwise ask for billions of
    // slots.
    m_columns.AdjustAllocation(static_cast<unsigned int>(std::max(extra, 0)));
}

void CKRRecordList::AdjustRowAllocation(int extra)
{
    m_rows.AdjustAllocation(static_cast<unsigned int>(std::max(extra, 0)));
}

// The row takes the cell list itself whatever ownsCells says, and its destructor deletes that
// list. ownsCells decides only whether the objects behind the cells go with the row. On a return
// of 0 the caller keeps both.
int CKRRecordList::AddRowData(uint32_t recordID, uint32_t entityType, uint32_t flags, LList* cells, bool ownsCells,
                              int32_t accessFlags, uint32_t currentState, uint32_t containingFolder)
{
    auto row = std::make_unique<CKRRecordListRow>();
    row->m_bOwnsCells = ownsCells ? 1 : 0;
    row->m_nRecordID = recordID;
    row->m_nEntityType = entityType;
    row->m_nFlags = flags;
    row->m_nAccessFlags = accessFlags;
    row->m_nCurrentState = currentState;
    row->m_nContainingFolder = containingFolder;
    row->m_pCells = cells;
    const int index = AppendPointer(m_rows, row.get());
    if (index != 0)
        row.release();
    else
        row->m_pCells = nullptr;  // the caller keeps a list that was not taken
    return index;
}

int CKRRecordList::GetRowCount() const
{
    return static_cast<int>(m_rows.GetCount());
}

bool CKRRecordList::GetRowData(unsigned int index, uint32_t* recordID, uint32_t* entityType, uint32_t* flags,
                               LList** cells, int32_t* accessFlags, uint32_t* currentState,
                               uint32_t* containingFolder) const
{
    // Indices that do not fit an int are turned away before the cast. On a false answer none of
    // the outs is written.
    if (index > 0x7FFFFFFF)
        return false;
    const CKRRecordListRow* row = At(static_cast<int>(index));
    if (row == nullptr)
        return false;
    if (recordID != nullptr)
        *recordID = row->m_nRecordID;
    if (entityType != nullptr)
        *entityType = row->m_nEntityType;
    if (flags != nullptr)
        *flags = row->m_nFlags;
    if (cells != nullptr)
        *cells = row->m_pCells;
    if (accessFlags != nullptr)
        *accessFlags = row->m_nAccessFlags;
    if (currentState != nullptr)
        *currentState = row->m_nCurrentState;
    if (containingFolder != nullptr)
        *containingFolder = row->m_nContainingFolder;
    return true;
}

uint32_t CKRRecordList::GetRowRecordID(int index) const
{
    const CKRRecordListRow* row = At(index);
    return row != nullptr ? row->m_nRecordID : 0;
}

uint32_t CKRRecordList::GetRowEntityType(int index) const
{
    const CKRRecordListRow* row = At(index);
    return row != nullptr ? row->m_nEntityType : 0;
}

uint32_t CKRRecordList::GetRowFlags(int index) const
{
    const CKRRecordListRow* row = At(index);
    return row != nullptr ? row->m_nFlags : 0;
}

int32_t CKRRecordList::GetRowAccessFlags(int index) const
{
    const CKRRecordListRow* row = At(index);
    return row != nullptr ? row->m_nAccessFlags : 0;
}

// All ones is also the member's default, so a missing row and a row without a state give the same
// answer.
uint32_t CKRRecordList::GetRowCurrentState(int index) const
{
    const CKRRecordListRow* row = At(index);
    return row != nullptr ? row->m_nCurrentState : 0xFFFFFFFF;
}

uint32_t CKRRecordList::GetRowContainingFolder(int index) const
{
    const CKRRecordListRow* row = At(index);
    return row != nullptr ? row->m_nContainingFolder : 0xFFFFFFFF;
}

CKRRecordListRow* CKRRecordList::At(int index) const
{
    return PointerAt<CKRRecordListRow>(m_rows, index);
}

// The list owns the new row from here on and deletes it in ClearEntries or RemoveEntryFromList. A
// caller that wants the old row deleted must fetch it with At beforehand. A null row is allowed,
// as the row scans skip it.
void CKRRecordList::AtPut(int index, CKRRecordListRow* row)
{
    if (index >= 1)
        m_rows.SetItemAt(static_cast<unsigned int>(index), &row);
}

bool CKRRecordList::IsEntityInList(uint32_t recordID, uint32_t entityType) const
{
    for (int i = 1; i <= GetRowCount(); ++i)
    {
        const CKRRecordListRow* row = At(i);
        if (row != nullptr && row->m_nRecordID == recordID && (entityType == 0 || row->m_nEntityType == entityType))
            return true;
    }
    return false;
}

void CKRRecordList::RemoveEntryFromList(uint32_t recordID, uint32_t entityType, bool onlyFirst)
{
    // Going downwards keeps the indices still to visit valid: removing row 3 of 5 shifts only rows
    // 4 and 5, which were already examined. It also means that onlyFirst takes the match with the
    // highest index, so of matches at 2 and 5 it is row 5 that goes.
    for (int i = GetRowCount(); i >= 1; --i)
    {
        CKRRecordListRow* row = At(i);
        if (row == nullptr || row->m_nRecordID != recordID || (entityType != 0 && row->m_nEntityType != entityType))
            continue;
        // The slot goes before the row does, so the list never holds a pointer to a deleted row.
        m_rows.RemoveItemsAt(1, static_cast<unsigned int>(i));
        DeleteRow(row, true);
        if (onlyFirst)
            return;
    }
}

// Deletes the cell objects that the rules allow, then the row with its cell list. It reads the
// column types and the web table code, so both must still be in place when it is called. A row
// that does not own its cells usually loses only its list; in the list kinds named by
// DeletesCellsOfForeignRows its always-deleted cells go too.
void CKRRecordList::DeleteRow(CKRRecordListRow* row, bool removingEntry) const
{
    if (row == nullptr)
        return;
    const bool examine = row->m_bOwnsCells != 0 || DeletesCellsOfForeignRows(m_nWebTableCode, removingEntry);
    if (examine && row->m_pCells != nullptr)
    {
        const int cells = static_cast<int>(row->m_pCells->GetCount());
        for (int i = 1; i <= cells; ++i)
        {
            void* cell = row->GetFieldDataByIndex(i);
            if (cell == nullptr)
                continue;
            const uint32_t dataType = GetColumnDataType(i);
            // Nonzero plain values of an owning row get this far as well, so it is the data type
            // passed along that tells DeleteCell what the pointer is.
            if (row->m_bOwnsCells != 0 || krrecordlist::IsAlwaysDeleted(dataType, removingEntry))
                krrecordlist::DeleteCell(cell, dataType);
        }
    }
    delete row;
}

void CKRRecordList::ClearEntries()
{
    m_nViewSetting1 = 1;
    m_nViewSetting2 = 1;
    m_nViewValue1 = 0;
    m_nViewValue2 = -1;
    m_nColumnTextLimit = 0;
    // Rows go before columns because DeleteRow looks up each cell's data type in its column.
    // Without the columns every type would read as 0 and object cells would be taken for plain
    // values.
    for (int i = GetRowCount(); i >= 1; --i)
    {
        CKRRecordListRow* row = At(i);
        m_rows.RemoveItemsAt(1, static_cast<unsigned int>(i));
        DeleteRow(row, false);
    }
    for (int i = GetColumnCount(); i >= 1; --i)
    {
        delete GetColumn(i);
        m_columns.RemoveItemsAt(1, static_cast<unsigned int>(i));
    }
    // Reset only after the rows are gone, since DeleteRow uses the code to decide about cells that
    // the rows do not own.
    m_nWebTableCode = 0;
}

// ------------------------------------------------------------ cells

bool CKRRecordList::GetRowFieldData(int row, uint32_t entityType, uint32_t fieldID, void** cell,
                                    uint32_t* dataType) const
{
    const CKRRecordListRow* r = At(row);
    if (r == nullptr || r->m_pCells == nullptr)
        return false;
    for (int i = 1; i <= GetColumnCount(); ++i)
    {
        const CKRRecordListColDef* column = GetColumn(i);
        if (column != nullptr && column->m_nEntityType == entityType && column->m_nFieldID == fieldID)
            return GetRowColData(row, i, cell, dataType);
    }
    return false;
}

// Where several entity types share the field id, the leftmost column wins; GetRowFieldData tells
// them apart by entity type.
bool CKRRecordList::GetRowFieldDataForUniqueFieldID(int row, uint32_t fieldID, void** cell,
                                                    uint32_t* dataType) const
{
    const CKRRecordListRow* r = At(row);
    if (r == nullptr || r->m_pCells == nullptr)
        return false;
    int column = 0;
    if (!GetFieldDataInfo(fieldID, &column, nullptr))
        return false;
    return GetRowColData(row, column, cell, dataType);
}

// True says that the row has a cell list and the column exists, not that there is a value: the
// cell handed back may still be null, for instance when the row's list is shorter than the column
// index.
bool CKRRecordList::GetRowColData(int row, int column, void** cell, uint32_t* dataType) const
{
    const CKRRecordListRow* r = At(row);
    const CKRRecordListColDef* def = GetColumn(column);
    if (r == nullptr || r->m_pCells == nullptr || def == nullptr)
        return false;
    if (cell != nullptr)
        *cell = r->GetFieldDataByIndex(column);
    if (dataType != nullptr)
        *dataType = def->m_nDataType;
    return true;
}

CKRString* CKRRecordList::GetRowFieldStringData(int row, uint32_t fieldID, int startColumn) const
{
    const CKRRecordListRow* r = At(row);
    if (r == nullptr)
        return nullptr;
    // With 8 columns and the field in text columns 2 and 6, a start of 10 is cut to 8 and finds
    // column 6, while a start of 5 finds column 2. A start below 1 skips the loop and gives null.
    for (int i = std::min(startColumn, GetColumnCount()); i >= 1; --i)
    {
        const CKRRecordListColDef* column = GetColumn(i);
        // Data types 2 and 33 both hold a CKRString pointer, which makes the cast below valid. The
        // other text types are passed over even when the field id matches.
        if (column != nullptr && column->m_nFieldID == fieldID &&
            (column->m_nDataType == 2 || column->m_nDataType == 33))
            return static_cast<CKRString*>(r->GetFieldDataByIndex(i));
    }
    return nullptr;
}

void* CKRRecordList::GetRowFieldDataByIndex(int row, int index) const
{
    const CKRRecordListRow* r = At(row);
    return r != nullptr ? r->GetFieldDataByIndex(index) : nullptr;
}

// ------------------------------------------------------------ transfer

uint32_t CKRRecordList::CarriedDataType(int column, const CKRRecordListRow& row) const
{
    const CKRRecordListColDef* def = GetColumn(column);
    if (def == nullptr)
        return kRecordListTypeNone;
    // In a row of kind "dfct", a "tstc" column is carried as type 20, while "fold" and "task"
    // columns keep their own type. WriteRow and ReadRow both ask this method, so the two sides
    // agree on which cells take no bytes.
    const uint32_t entity = def->m_nEntityType;
    if (entity == kRecordListCodeFolder || entity == kRecordListCodeTask || entity == row.m_nEntityType)
        return def->m_nDataType;
    return kRecordListTypeNone;
}

bool CKRRecordList::WriteToReqBuffer(const CKRRecordList* list, CKRReqBuffer& buffer)
{
    if (list == nullptr)
    {
        // The -1 stands where the column count would be and is the whole form; ReadForm stops
        // there with false.
        buffer += static_cast<int>(-1);
        return true;
    }
    return list->WriteToReqBuffer(buffer);
}

bool CKRRecordList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // ReadForm mirrors this sequence value for value. The columns must come before the rows,
    // because a row's cells can be read only when the column types are known.
    buffer += static_cast<int>(GetColumnCount());
    for (int i = 1; i <= GetColumnCount(); ++i)
        if (const CKRRecordListColDef* column = GetColumn(i))
            column->WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nWebTableCode);
    buffer += static_cast<unsigned short>(m_nViewSetting1);
    buffer += static_cast<unsigned short>(m_nViewSetting2);
    buffer += static_cast<int>(m_nViewValue1);
    buffer += static_cast<int>(m_nViewValue2);
    buffer += static_cast<int>(GetRowCount());
    for (int i = 1; i <= GetRowCount(); ++i)
        if (const CKRRecordListRow* row = At(i))
            WriteRow(buffer, *row);
    return true;
}

void CKRRecordList::WriteRow(CKRReqBuffer& buffer, const CKRRecordListRow& row) const
{
    buffer += static_cast<unsigned int>(row.m_nRecordID);
    buffer += static_cast<unsigned int>(row.m_nEntityType);
    buffer += static_cast<unsigned int>(row.m_nFlags);
    buffer += static_cast<int>(row.m_nAccessFlags);
    buffer += static_cast<unsigned int>(row.m_nCurrentState);
    buffer += static_cast<unsigned int>(row.m_nContainingFolder);
    // A row whose list exists but is empty is written like a row without a list, with the count 0.
    // Any other row gets the full column count: with 3 columns and only 2 cells, the third is
    // fetched as null and written as a null cell.
    const bool hasCells = row.m_pCells != nullptr && row.m_pCells->GetCount() > 0;
    const int cells = hasCells ? GetColumnCount() : 0;
    buffer += static_cast<int>(cells);
    for (int i = 1; i <= cells; ++i)
        krrecordlist::WriteCell(buffer, row.GetFieldDataByIndex(i), CarriedDataType(i, row), m_nColumnTextLimit);
}

// The data type is used as given, without the entity-type rule that WriteRow applies through
// CarriedDataType.
bool CKRRecordList::WriteFieldDataToRequestBuffer(CKRReqBuffer& buffer, void* cell, uint32_t dataType) const
{
    krrecordlist::WriteCell(buffer, cell, dataType, m_nColumnTextLimit);
    return true;
}

bool CKRRecordList::ReadForm(CKRReqBuffer& buffer)
{
    // Measured before the first read, so that the bytes of the columns count towards the cell
    // slots too.
    const unsigned int start = buffer.GetBytesRemaining();
    const int32_t columns = ReadCount(buffer, CKRRecordListColDef::kMinFormBytes);
    if (columns == -1)
        return false;
    AdjustColumnAllocation(columns);
    for (int32_t i = 0; i < columns; ++i)
    {
        auto column = std::make_unique<CKRRecordListColDef>();
        column->m_nEntityType = ReadFixed<unsigned int>(buffer);
        column->m_nFieldID = ReadFixed<unsigned int>(buffer);
        column->m_nDataType = ReadFixed<unsigned int>(buffer);
        krrecordlist::ReadText(buffer, column->m_strTitle);
        // The list has the column only if the index is nonzero; if a read above throws, the
        // half-filled column is freed here and the earlier ones by the list's destructor.
        if (AddColumn(column.get()) != 0)
            column.release();
    }
    m_nWebTableCode = ReadFixed<unsigned int>(buffer);
    m_nViewSetting1 = ReadFixed<unsigned short>(buffer);
    m_nViewSetting2 = ReadFixed<unsigned short>(buffer);
    m_nViewValue1 = ReadFixed<int>(buffer);
    m_nViewValue2 = ReadFixed<int>(buffer);
    const int32_t rows = ReadCount(buffer, CKRRecordListRow::kMinFormBytes);
    // Only the column count may be -1 to say that there is no list; in this place it is damage.
    if (rows == -1)
        throw 0;
    AdjustRowAllocation(rows);
    // Cells carried as nothing take no bytes, so the bytes left cannot bound
    // the cells of a damaged form; it may not make more than a few cell
    // slots per byte of the whole form.
    uint64_t cellSlots = kCellSlotsFloor + kCellSlotsPerByte * uint64_t(start);
    // All rows draw on one budget, passed by reference and reduced by each row.
    for (int32_t i = 0; i < rows; ++i)
        ReadRow(buffer, cellSlots);
    return true;
}

void CKRRecordList::ReadRow(CKRReqBuffer& buffer, uint64_t& cellSlots)
{
    NeedBytes(buffer, CKRRecordListRow::kMinFormBytes);
    const uint32_t recordID = ReadFixed<unsigned int>(buffer);
    const uint32_t entityType = ReadFixed<unsigned int>(buffer);
    const uint32_t flags = ReadFixed<unsigned int>(buffer);
    const int32_t accessFlags = ReadFixed<int>(buffer);
    const uint32_t currentState = ReadFixed<unsigned int>(buffer);
    const uint32_t containingFolder = ReadFixed<unsigned int>(buffer);
    const int32_t cells = ReadFixed<int>(buffer);
    // A negative count fails the first test, as it is neither 0 nor a column count, so the
    // unsigned cast in the second test sees only valid numbers.
    if ((cells != 0 && cells != GetColumnCount()) || uint64_t(cells) > cellSlots)
        throw 0;
    cellSlots -= static_cast<uint64_t>(cells);
    // The row joins the list before its cells are read, so that a damaged
    // cell leaves every cell read so far to the list's clean-up.
    const int index = AddRowData(recordID, entityType, flags, new LList, true, accessFlags, currentState,
                                 containingFolder);
    CKRRecordListRow* row = At(index);
    // AddRowData answers 0 when the row was not taken, and At(0) is null. The value 1 keeps this
    // apart from damage: ReadFromReqBuffer passes it on even when the buffer is not strict.
    if (row == nullptr)
        throw 1;
    // Every cell starts null; only the cells the form carries are read.
    void* const none = nullptr;
    // All slots exist before the first cell is read, so each cell can be stored at its own index.
    // If a cell throws, the later ones are still null and DeleteRow skips them.
    if (cells > 0)
        row->m_pCells->InsertItemsAt(static_cast<unsigned int>(cells), LArray::kLastIndex, &none);
    for (int i = 1; i <= cells; ++i)
    {
        const uint32_t dataType = CarriedDataType(i, *row);
        // Such a cell has no bytes in the buffer, so reading one here would take the bytes of the
        // next cell. Its slot stays null.
        if (KRRecordListCellKindOf(dataType) == KRRecordListCellKind::None)
            continue;
        void* cell = krrecordlist::ReadCell(buffer, dataType);
        // Stored at once, so that the row already owns this cell if the next one throws.
        row->m_pCells->SetItemAt(static_cast<unsigned int>(i), &cell);
    }
}

bool CKRRecordList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    const unsigned int start = buffer.m_nPosition;
    try
    {
        // Everything is read into this local list, whose destructor frees the columns, rows and
        // cells on every way out that does not reach the hand-over below.
        CKRRecordList staged;
        if (!staged.ReadForm(buffer))
            return false;
        // A form of another shape is well formed but not wanted here, so it gives false even for a
        // strict buffer. The position goes back to the start of the form.
        if (!CanTakeRowsShapedAs(staged))
        {
            buffer.m_nPosition = start;
            return false;
        }
        // From here on nothing is refused any more, so the members may change. The column text
        // limit is not part of the form and keeps its value.
        m_nWebTableCode = staged.m_nWebTableCode;
        m_nViewSetting1 = staged.m_nViewSetting1;
        m_nViewSetting2 = staged.m_nViewSetting2;
        m_nViewValue1 = staged.m_nViewValue1;
        m_nViewValue2 = staged.m_nViewValue2;
        TakeColumnsAndRowsOf(staged);
        return true;
    }
    catch (int signal)
    {
        // Damage in a lenient buffer rewinds and answers false. A strict buffer, or any value
        // other than 0, throws on to the caller with the position left where reading stopped.
        if (signal != 0 || buffer.m_bStrict)
            throw;
        buffer.m_nPosition = start;
        return false;
    }
}

// Taken columns are placed behind the ones already here, so cell i of a taken row is judged by
// this list's own column i. That is why types are compared position by position, while titles,
// field ids and entity types may differ.
bool CKRRecordList::CanTakeRowsShapedAs(const CKRRecordList& other) const
{
    if (GetColumnCount() == 0 && GetRowCount() == 0)
        return true;
    if (GetColumnCount() != other.GetColumnCount())
        return false;
    for (int i = 1; i <= GetColumnCount(); ++i)
        if (GetColumnDataType(i) != other.GetColumnDataType(i))
            return false;
    return true;
}

void CKRRecordList::TakeColumnsAndRowsOf(CKRRecordList& other)
{
    // All pointers first, then the other's slots at once: removing them one
    // by one from the front would move the rest each time.
    AdjustColumnAllocation(other.GetColumnCount());
    for (int i = 1; i <= other.GetColumnCount(); ++i)
        AppendPointer(m_columns, other.GetColumn(i));
    // Empties the slots without deleting the columns, which belong to this list now. Were they
    // left in place, the other list's destructor would delete them a second time.
    other.m_columns.RemoveItemsAt(other.m_columns.GetCount(), 1);
    AdjustRowAllocation(other.GetRowCount());
    for (int i = 1; i <= other.GetRowCount(); ++i)
        AppendPointer(m_rows, other.At(i));
    other.m_rows.RemoveItemsAt(other.m_rows.GetCount(), 1);
}

// The copy follows the rules of the transfer form: its rows own their cells whatever the source
// rows did, cells carried as nothing are null in it, and its text limit starts at 0.
CKRRecordList* CKRRecordList::Clone() const
{
    CKRReqBuffer buffer;
    WriteToReqBuffer(buffer);
    // The new buffer is read from just behind its header, where the written form begins.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    auto copy = std::make_unique<CKRRecordList>();
    copy->ReadFromReqBuffer(buffer);
    return copy.release();
}

// The column text limit is not copied and starts at 0 in the new list.
CKRRecordList* CKRRecordList::CloneEmptyList() const
{
    auto copy = std::make_unique<CKRRecordList>();
    copy->AdjustColumnAllocation(GetColumnCount());
    for (int i = 1; i <= GetColumnCount(); ++i)
        if (const CKRRecordListColDef* column = GetColumn(i))
            copy->AddColumn(column->m_nEntityType, column->m_nFieldID, column->m_nDataType, column->m_strTitle);
    copy->m_nWebTableCode = m_nWebTableCode;
    copy->m_nViewSetting1 = m_nViewSetting1;
    copy->m_nViewSetting2 = m_nViewSetting2;
    copy->m_nViewValue1 = m_nViewValue1;
    copy->m_nViewValue2 = m_nViewValue2;
    return copy.release();
}

bool CKRRecordList::Append(const CKRRecordList* other, unsigned int rowIndex)
{
    // The web table code has to agree as well, because it takes part in deciding which cells
    // DeleteRow deletes.
    if (other == nullptr || other->GetColumnCount() != GetColumnCount() ||
        other->m_nWebTableCode != m_nWebTableCode)
        return false;
    const int columns = GetColumnCount();
    if (GetRowCount() == 0)
    {
        // An empty list takes the other's data types; the field ids must agree.
        bool sameFields = true;
        for (int i = 1; i <= columns; ++i)
        {
            sameFields = sameFields && GetColumnFieldID(i) == other->GetColumnFieldID(i);
            SetColumnDataType(i, other->GetColumnDataType(i));
        }
        if (!sameFields)
            return false;
    }
    else
    {
        for (int i = 1; i <= columns; ++i)
            if (GetColumnFieldID(i) != other->GetColumnFieldID(i) ||
                GetColumnDataType(i) != other->GetColumnDataType(i))
                return false;
    }
    const int otherRows = other->GetRowCount();
    // With 4 rows in the other list, index 0 copies rows 1 to 4, index 3 copies row 3 alone, and
    // index 5 copies nothing but still answers true. The range is fixed before rows are added, so
    // a list may be appended to itself.
    if (rowIndex > static_cast<unsigned int>(otherRows))
        return true;
    const int first = rowIndex == 0 ? 1 : static_cast<int>(rowIndex);
    const int last = rowIndex == 0 ? otherRows : static_cast<int>(rowIndex);
    for (int r = first; r <= last; ++r)
    {
        const CKRRecordListRow* row = other->At(r);
        // A row without a cell list is left out, not copied as an empty row.
        if (row == nullptr || row->m_pCells == nullptr)
            continue;
        auto cells = std::make_unique<LList>();
        const int count = static_cast<int>(row->m_pCells->GetCount());
        cells->AdjustAllocation(static_cast<unsigned int>(count));
        // The checks above have made the column types of both lists equal, so this list's types
        // also describe the other's cells. Each copy is a separate object, which is why the new
        // row is added as owning its cells.
        for (int i = 1; i <= count; ++i)
            AppendPointer(*cells, krrecordlist::CopyCell(row->GetFieldDataByIndex(i), GetColumnDataType(i)));
        if (AddRowData(row->m_nRecordID, row->m_nEntityType, row->m_nFlags, cells.get(), true, row->m_nAccessFlags,
                       row->m_nCurrentState, row->m_nContainingFolder) != 0)
            cells.release();
    }
    return true;
}

// The arguments are ignored, so sorting by this method sees all rows as equal.
int CKRRecordList::CompareItemsBy(int, int, uint32_t, CKRRecordListRow*, CKRRecordListRow*)
{
    return 0;
}

// Adds up a rough size per row and multiplies it by the row count. With a text limit of 50, cut to
// 30, and one text, one double and one date column, a row is reckoned at 12 + 30 + 9 + 10 = 61
// bytes, and 20 rows at 1220.
uint32_t CKRRecordList::EstimateRequiredBufferSize() const
{
    const int64_t limit = std::min<int64_t>(m_nColumnTextLimit, 30);
    int64_t perRow = 12;
    for (int i = 1; i <= GetColumnCount(); ++i)
    {
        const uint32_t dataType = GetColumnDataType(i);
        switch (KRRecordListCellKindOf(dataType))
        {
        case KRRecordListCellKind::Text:
            perRow += limit;
            break;
        case KRRecordListCellKind::CustomField:
            perRow += limit + 8;
            break;
        case KRRecordListCellKind::Double:
        case KRRecordListCellKind::ObjectStatus:
            perRow += 9;
            break;
        case KRRecordListCellKind::Date:
        case KRRecordListCellKind::DateTime:
            perRow += 10;
            break;
        case KRRecordListCellKind::PhoneNumber:
            perRow += 44;
            break;
        case KRRecordListCellKind::PhoneList:
            perRow += dataType == 29 ? 4 : 44;  // type 29 is reckoned as a plain cell
            break;
        default:
            perRow += dataType == 5 || dataType == 40 ? 2 : 4;
            break;
        }
    }
    const int64_t rows = GetRowCount();
    // A list without rows is given the size of one row instead of 0.
    const int64_t estimate = rows > 0 ? perRow * rows : perRow;
    // The sum is kept in 64 bits so that many rows cannot wrap it; the clamp then fits it to the
    // return type and turns a negative sum, possible with a negative text limit, into 0.
    return static_cast<uint32_t>(std::clamp<int64_t>(estimate, 0, UINT32_MAX));
}

// ------------------------------------------------------------ buffer forms

CKRReqBuffer& operator+=(CKRReqBuffer& buffer, const CKRRecordList& list)
{
    list.WriteToReqBuffer(buffer);
    return buffer;
}

bool GetDetail(CKRReqBuffer& buffer, CKRRecordList& list)
{
    return list.ReadFromReqBuffer(buffer);
}

// The out is cleared before reading starts, so it is null both after a false answer and after a
// throw from a strict buffer. The new list is freed in both cases and released to the caller only
// on success.
bool GetDetail(CKRReqBuffer& buffer, CKRRecordList** list)
{
    if (list == nullptr)
        return false;
    *list = nullptr;
    auto read = std::make_unique<CKRRecordList>();
    if (!read->ReadFromReqBuffer(buffer))
        return false;
    *list = read.release();
    return true;
}

// The generic xBase table: the cursor, seeks, record ids and the row
// writes and deletes.
#include "CbDbTblGeneric.h"

#include "CodeBaseUtils.h"
#include "DbConnection.h"
#include "ItemWithDBRecordId.h"
#include "KRLogSink.h"

#include <string>
#include <string_view>

// ---------------------------------------------------------------- cursor

bool CCbDbTblGeneric::Moved(const char* operation, int result)
{
    // The kit leaves a failed cursor at the end: without this mark a scan
    // would take a damaged row for the end of the table.
    m_bMoveFailed = result < 0;
    // Reaching either end of the table also returns false below, but leaves the mark unset;
    // LastMoveFailed tells the two cases apart.
    if (result == kXbErrData)
        ReportDamage(operation);
    return result == kXbSuccess;
}

bool CCbDbTblGeneric::Top()
{
    // Without a table Moved is not reached, so the failure mark keeps its earlier value.
    return m_table.data != nullptr && Moved("Top", d4top(m_table.data));
}

bool CCbDbTblGeneric::Bottom()
{
    return m_table.data != nullptr && Moved("Bottom", d4bottom(m_table.data));
}

bool CCbDbTblGeneric::Skip(long count)
{
    return m_table.data != nullptr && Moved("Skip", d4skip(m_table.data, count));
}

// To be asked after a loop over Top, Bottom or Skip has stopped: true means the scan broke off on
// an error, false that it ran to the end.
bool CCbDbTblGeneric::LastMoveFailed()
{
    return m_bMoveFailed;
}

// With no table both Eof and Bof answer true, so a loop that tests either of them stops at once.
bool CCbDbTblGeneric::Eof()
{
    return m_table.data == nullptr || d4eof(m_table.data) != 0;
}

bool CCbDbTblGeneric::Bof()
{
    return m_table.data == nullptr || d4bof(m_table.data) != 0;
}

bool CCbDbTblGeneric::IsDeleted()
{
    return m_table.data != nullptr && d4deleted(m_table.data) != 0;
}

long CCbDbTblGeneric::RecordCount()
{
    // The kit's count includes rows that are marked deleted; GetNonDeletedRecordCount leaves them
    // out at the price of a full scan.
    return m_table.data == nullptr ? 0 : dfile4recCount(d4dataFile(m_table.data));
}

// Walks the table in the order of the selected tag and leaves the cursor at the end, so a caller
// that needs its row must seek it again. If the scan breaks off, the count covers only the rows
// met so far, and LastMoveFailed is true.
long CCbDbTblGeneric::GetNonDeletedRecordCount()
{
    long count = 0;
    for (bool onRow = Top(); onRow && !Eof(); onRow = Skip(1)) {
        if (!IsDeleted())
            ++count;
    }
    return count;
}

long CCbDbTblGeneric::StoredRecordID()
{
    // The kit's reading, whatever the column holds: the callers judge it.
    m_fieldRecordID.CheckBound();
    return f4long(m_fieldRecordID.field);
}

// The lenient reading: whatever is thrown on the way becomes kNewDBRecordID, and no range is
// checked. A stored -1 comes back as 4294967295. ReadRecordID is the strict counterpart, which
// throws on anything but an id in range.
unsigned int CCbDbTblGeneric::GetRecordID()
{
    try {
        // Unsigned 32-bit values are read as the low 32 bits.
        return static_cast<uint32_t>(StoredRecordID());
    } catch (...) {
    }
    return kNewDBRecordID;
}

unsigned int CCbDbTblGeneric::ReadRecordID()
{
    return ReadIDColumn(m_fieldRecordID);
}

namespace {

// The id an N column's text holds: blanks around decimal digits, 1 to the
// maximum; 0 when it holds anything else.
uint32_t IdInText(std::string_view text, uint32_t maximum)
{
    // Only blanks at the two ends are skipped. "   42" gives 42, while "4 2", "-5", "1.0" and an
    // all-blank column give 0.
    size_t first = 0;
    size_t end = text.size();
    while (first < end && text[first] == ' ')
        ++first;
    while (end > first && text[end - 1] == ' ')
        --end;
    if (first == end)
        return 0;
    uint64_t value = 0;
    for (size_t i = first; i < end; ++i) {
        // The test against maximum comes before the multiplication and bounds value: at most
        // 4294967295 times 10 plus 9, which fits 64 bits however many digits follow. With a
        // maximum of 1000, "10000" passes this test on its last digit and is turned down by the
        // comparison after the loop.
        if (text[i] < '0' || text[i] > '9' || value > maximum)
            return 0;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return value <= maximum ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

unsigned int CCbDbTblGeneric::ReadIDColumn(CKRField4& field)
{
    field.CheckBound();
    // Read where it lies: every row of a whole table read passes here.
    const std::string_view column(f4ptr(field.field), f4len(field.field));
    const uint32_t id = IdInText(column, m_nMaxRecordID);
    // Unusable text arrives here as 0, which falls below the minimum as long as that is at least
    // 1.
    if (id >= m_nMinRecordID)
        return id;
    const std::string which =
        "no record ID (" + std::to_string(m_nMinRecordID) + " to " + std::to_string(m_nMaxRecordID) + ")";
    // DamagedColumn ends in a throw, so this path needs no return value.
    DamagedColumn(field.field, "\"" + std::string(column) + "\"", which);
}

// Builds one line that names the table, row, column and the offending content, logs it, keeps it
// as the last error and then throws. The error text and number are set before the throw, so they
// are in place for whatever catches it.
void CCbDbTblGeneric::DamagedColumn(FIELD4* column, const std::string& holds, const std::string& which)
{
    const std::string text = "CCbDbTblGeneric::ReadCurrentRecord - The table " +
                             std::string(m_strTableName.GetSafeStringPtr()) + " is damaged: row " +
                             std::to_string(d4recNo(m_table.data)) + " holds " + holds + " in its column " +
                             f4name(column) + ", which is " + which + ".";
    const CKRString line(text.c_str());
    LogMessage(5, line.GetSafeStringPtr(), kXbErrData, nullptr, nullptr);
    m_strLastError = line;
    m_nLastErrorNum = kXbErrData;
    throw kFieldDamagedThrow;
}

// Gives a pointer into the kit's own memory: the caller must not free it and should copy the text
// before the cursor moves. Clearing the error code has to come before the read, or a code left by
// an earlier call would make a good memo look damaged. Without a connection there is no code to
// ask, and the bytes are returned unchecked.
const char* CCbDbTblGeneric::ReadMemoText(FIELD4* column, unsigned long& length)
{
    CCbDbConnection* connection = GetConnection();
    if (connection != nullptr) {
        // The kit gives "" for a memo it cannot read and says so only in
        // its error code.
        error4set(connection->GetCode4(), 0);
    }
    const char* bytes = f4memoPtr(column);
    length = f4memoLen(column);
    // This is what tells a memo that is really empty from one that could not be read.
    if (connection != nullptr && code4getErrorCode(connection->GetCode4()) == kXbErrData) {
        ReportDamage("ReadCurrentRecord");
        throw kFieldDamagedThrow;
    }
    return bytes;
}

// The tag stays selected after the call, so it also sets the order in which later Top, Bottom and
// Skip calls move.
bool CCbDbTblGeneric::Select(Tag4& tag)
{
    if (m_table.data == nullptr || !tag.isValid())
        return false;
    d4tagSelect(m_table.data, tag.tag);
    return true;
}

// ---------------------------------------------------------------- seeks

namespace {

// Landing after the key, or at the end, means that the key is absent. That is a valid answer to a
// seek, not a failure.
bool IsGoodSeek(int result)
{
    return result == kXbSuccess || result == kXbAfter || result == kXbEof;
}

}  // namespace

bool CCbDbTblGeneric::SeekByRecordID(unsigned int id, bool* found)
{
    return SeekToFirstRecord(m_tagRecordID, id, found);
}

// Gives two answers: the return value says whether the seek worked, found whether a live row has
// the key. A missing id thus gives true with found false, and callers must look at both.
bool CCbDbTblGeneric::SeekToFirstRecord(Tag4& tag, unsigned int id, bool* found)
{
    if (found != nullptr)
        *found = false;
    if (!Select(tag))
        return false;
    const int result = d4seekDouble(m_table.data, static_cast<double>(id));
    // The index still holds deleted rows, so the first match may be one of them while a live row
    // with the same key follows.
    if (result == kXbSuccess && d4deleted(m_table.data))
        return SeekToNextRecord(id, found);
    if (found != nullptr)
        *found = result == kXbSuccess;
    if (result == kXbErrData)
        ReportDamage("SeekToFirstRecord");
    return IsGoodSeek(result);
}

// Goes on from the cursor's row in the selected tag, so SeekToFirstRecord must have chosen the tag
// and the place. If the remaining matches are all deleted, the result is true with found false.
bool CCbDbTblGeneric::SeekToNextRecord(unsigned int id, bool* found)
{
    if (found != nullptr)
        *found = false;
    if (m_table.data == nullptr)
        return false;
    int result;
    do {
        result = d4seekNextDouble(m_table.data, static_cast<double>(id));
    } while (result == kXbSuccess && d4deleted(m_table.data));
    if (found != nullptr)
        *found = result == kXbSuccess;
    if (result == kXbErrData)
        ReportDamage("SeekToNextRecord");
    return IsGoodSeek(result);
}

// ---------------------------------------------------------------- record ids

bool CCbDbTblGeneric::InitializeNextAvailableRecID()
{
    return Guarded("InitializeNextAvailableRecID", [this] {
        // If the setup stops early, this value stays. Where the maximum is lower,
        // GetNextAvailableRecordID then skips the simple count and searches for a free id.
        m_nNextRecordID = 0xFFFFFFFF;
        if (!Select(m_tagRecordID))
            return false;
        // In the order of the record ID tag, the bottom row has the highest id. Deleted rows are
        // not passed over, because their ids are still in the index.
        int result = d4bottom(m_table.data);
        // From the highest id down, past ids that no writer of ours made.
        while (result == kXbSuccess) {
            const long stored = StoredRecordID();
            if (stored >= static_cast<long>(m_nMinRecordID) && stored <= static_cast<long>(m_nMaxRecordID)) {
                // With a maximum of 1000, a highest id of 57 makes 58 the next one. A highest id
                // of 1000 makes 1001, which is too high: counting restarts at the minimum, and
                // m_bWrapped records that ids from here on may be taken.
                m_nNextRecordID = static_cast<uint32_t>(stored) + 1;
                if (m_nNextRecordID > m_nMaxRecordID) {
                    m_nNextRecordID = m_nMinRecordID;
                    m_bWrapped = 1;
                }
                return true;
            }
            CKRString text;
            text.Format(200,
                        "CCbDbTblGeneric::InitializeNextAvailableRecID - The table %s holds the record ID %ld, "
                        "outside %u to %u; it is not used for new record IDs.",
                        m_strTableName.GetSafeStringPtr(), stored, m_nMinRecordID, m_nMaxRecordID);
            LogMessage(5, text.GetSafeStringPtr(), kXbErrData, nullptr, nullptr);
            if (stored < static_cast<long>(m_nMinRecordID))
                break;  // every other id is lower still
            result = d4skip(m_table.data, -1);
        }
        // Running off either end means that the table is empty or holds no usable id, and the
        // count starts at the minimum. Any other result is a failed read, from which no next id
        // can be drawn.
        if (result != kXbSuccess && result != kXbEof && result != kXbBof)
            return false;
        m_nNextRecordID = m_nMinRecordID;
        return true;
    });
}

// Unlike SeekByRecordID, this counts a deleted row as a holder, since its key is still in the
// index. The return value says whether the seek worked; held is the answer.
bool CCbDbTblGeneric::IsRecordIDHeld(unsigned int id, bool& held)
{
    held = false;
    if (!Select(m_tagRecordID))
        return false;
    const int result = d4seekDouble(m_table.data, static_cast<double>(id));
    held = result == kXbSuccess;
    return held || result == kXbAfter || result == kXbEof;
}

// Hands out ids by counting up until the maximum is passed, and from then on searches for a free
// id or a deleted row to reuse. If recalled comes back true, the cursor stands on an existing row
// that the caller must overwrite instead of appending. A caller that passes null for recalled
// cannot tell the two cases apart.
bool CCbDbTblGeneric::GetNextAvailableRecordID(unsigned int& id, bool* recalled)
{
    if (recalled != nullptr)
        *recalled = false;
    if (!m_bWrapped && m_nNextRecordID <= m_nMaxRecordID) {
        // The next id was taken from the index as the table opened: one
        // found at odds with its rows since, and rebuilt, may name a row that
        // holds it. The seek checks the index first; then the ids are set up
        // again from the rebuilt one.
        bool held = false;
        if (!IsRecordIDHeld(m_nNextRecordID, held))
            return FailKit("GetNextAvailableRecordID", CKRString("Error seeking for the next available record ID"));
        if (held && !InitializeNextAvailableRecID())
            return FailKit("GetNextAvailableRecordID", CKRString("Unable to initialize the next available record ID."));
    }
    // Tested a second time because the setup above may have changed both the next id and
    // m_bWrapped.
    if (!m_bWrapped && m_nNextRecordID <= m_nMaxRecordID) {
        id = m_nNextRecordID++;
        return true;
    }
    m_bWrapped = 1;
    if (m_nNextRecordID > m_nMaxRecordID || m_nNextRecordID < m_nMinRecordID)
        m_nNextRecordID = m_nMinRecordID;
    if (!Select(m_tagRecordID))
        return Fail("Error seeking for the next available record ID");
    // The search goes once round the range, and coming back to start means that every id is taken.
    // With a range of 1 to 5, a start of 4, ids 4, 5 and 1 in use and a deleted row 2, it tries 4,
    // 5, 1 and then recalls 2.
    const uint32_t start = m_nNextRecordID;
    uint32_t candidate = start;
    for (;;) {
        const int result = d4seekDouble(m_table.data, static_cast<double>(candidate));
        if (result == kXbSuccess && d4deleted(m_table.data)) {
            // The recalled row is live again at once and keeps its old values until the caller
            // writes the new ones.
            d4recall(m_table.data);
            SetTableWasWrittenToFlag();
            if (recalled != nullptr)
                *recalled = true;
            break;
        }
        // No row, live or deleted, has this key, so the id is free for an append.
        if (result == kXbAfter || result == kXbEof)
            break;
        if (result != kXbSuccess)
            return FailKit("GetNextAvailableRecordID", CKRString("Error seeking for the next available record ID"));
        candidate = candidate >= m_nMaxRecordID ? m_nMinRecordID : candidate + 1;
        if (candidate == start)
            return Fail("the maximum number of records have been reached for this database table.");
    }
    id = candidate;
    // This may be one past the maximum; the next call puts it back to the minimum before it
    // searches.
    m_nNextRecordID = candidate + 1;
    return true;
}

// ---------------------------------------------------------------- writes

void CCbDbTblGeneric::SetTableWasWrittenToFlag()
{
    m_bWrittenTo = 1;
}

// Leaves problem untouched for a good id, so callers must pass an empty string and take any text
// in it as a refusal. The test for kNewDBRecordID comes first so that this id gets its own message
// whatever the range is.
void CCbDbTblGeneric::CheckRecordID(unsigned int id, CKRString& problem) const
{
    if (id == kNewDBRecordID)
        problem = "an invalid record ID for an insert call";
    else if (id < m_nMinRecordID)
        problem = "the Record ID is below the minimum allowed value";
    else if (id > m_nMaxRecordID)
        problem = "the Record ID has exceeded the maximum value";
}

// Opens an append and fills in the id columns, but the row is not in the table until d4append is
// called. That call is left to the caller, who first writes the other values.
bool CCbDbTblGeneric::StartNewRow(unsigned int id)
{
    SetTableWasWrittenToFlag();
    if (d4appendStart(m_table.data, 0) != 0)
        return Fail("AppendStart command failed", true);
    // Clears what the record buffer still holds, so that no value of another row ends up in a
    // column the caller leaves unwritten.
    d4blank(m_table.data);
    if (!m_fieldRecordID.SetLongFieldValue(static_cast<long>(id)))
        return Fail("Writing the record ID failed", true);
    if (GetUsesProjectID() && !m_fieldProjectID.SetLongFieldValue(static_cast<long>(m_nProjectID)))
        return Fail("Writing the project id failed", true);
    return true;
}

// The id is checked before the append is opened, so a refused id leaves the record buffer alone.
// d4append comes last because it stores the row and its index keys, which must be built from
// finished values.
bool CCbDbTblGeneric::InsertRecord(unsigned int id, const std::function<bool()>& writeFields)
{
    CKRString problem;
    CheckRecordID(id, problem);
    if (!problem.IsEmpty())
        return Fail(problem);
    if (m_table.data == nullptr)
        return Fail("AppendStart command failed");
    if (!StartNewRow(id))
        return false;
    if (!writeFields())
        return Fail("Writing the record values failed");
    if (d4append(m_table.data) != 0)
        return Fail("Append command failed", true);
    return true;
}

bool CCbDbTblGeneric::InsertRecordInDatabase(const CItemWithDBRecordId& record, unsigned int id, unsigned int a)
{
    return Guarded("InsertRecordInDatabase", [&] {
        ClearLastError();
        return InsertRecord(id, [&] { return WriteEachField(record, a); });
    });
}

bool CCbDbTblGeneric::InsertRecordInDatabase(const CItemWithDBRecordId& record, unsigned int id, unsigned int a,
                                             unsigned int b)
{
    return Guarded("InsertRecordInDatabase", [&] {
        ClearLastError();
        return InsertRecord(id, [&] { return WriteEachField(record, a, b); });
    });
}

// Prepares a row and leaves the values to the caller. When recalled is true, the row already
// exists under the cursor and only needs its values. Otherwise an append is open, and the caller
// must finish it with d4append.
bool CCbDbTblGeneric::InsertNewRow(bool* recalled)
{
    return Guarded("InsertRecordInDatabase", [&] {
        ClearLastError();
        bool wasRecalled = false;
        unsigned int id = kNewDBRecordID;
        const bool got = GetNextAvailableRecordID(id, &wasRecalled);
        if (recalled != nullptr)
            *recalled = wasRecalled;
        if (!got || wasRecalled)
            return got;
        CKRString problem;
        CheckRecordID(id, problem);
        if (!problem.IsEmpty())
            return Fail(problem);
        return StartNewRow(id);
    });
}

// Writes a new record under a fresh id, or overwrites the row that has the record's id.
// writeFields works on whatever row is current, so each branch first places the cursor or opens an
// append.
bool CCbDbTblGeneric::WriteRecord(const CItemWithDBRecordId& record, unsigned int* outId,
                                  const std::function<bool()>& writeFields, const char* operation)
{
    unsigned int id = kNewDBRecordID;
    const bool written = Guarded(operation, [&] {
        ClearLastError();
        SetTableWasWrittenToFlag();
        if (record.IsNewDBRecordID()) {
            bool recalled = false;
            unsigned int newId = kNewDBRecordID;
            if (!GetNextAvailableRecordID(newId, &recalled))
                return false;
            // A recalled row already carries newId in its id column, so only its values are
            // written.
            if (recalled && !writeFields())
                return Fail("Writing the record values failed");
            if (!recalled && !InsertRecord(newId, writeFields))
                return false;
            id = newId;
            return true;
        }
        const unsigned int stored = record.GetDBRecordID();
        bool found = false;
        if (!SeekByRecordID(stored, &found))
            return FailKit("WriteRecordToDatabase", CKRString("Error seeking for the record ID"));
        if (found) {
            if (!writeFields())
                return Fail("Writing the record values failed");
        } else if (m_bDBConversionMode) {
            if (!InsertRecord(stored, writeFields))
                return false;
            // Keeps the next id above those brought in: with a next id of 12, inserting record 90
            // moves it to 91.
            if (m_nNextRecordID <= stored)
                m_nNextRecordID = stored + 1;
        } else {
            return Fail("Unable to find the record in the database");
        }
        id = stored;
        return true;
    });
    // On failure outId gets kNewDBRecordID, so a caller never keeps an id for a row that was not
    // written.
    if (outId != nullptr)
        *outId = written ? id : kNewDBRecordID;
    return written;
}

bool CCbDbTblGeneric::WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a)
{
    return WriteRecord(record, outId, [&] { return WriteEachField(record, a); }, "WriteRecordToDatabase");
}

bool CCbDbTblGeneric::WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a,
                                            unsigned int b)
{
    return WriteRecord(record, outId, [&] { return WriteEachField(record, a, b); }, "WriteRecordToDatabase");
}

// Overwrites the row under the cursor without a seek or a comparison of ids, so the caller must
// have placed the cursor on the right row.
bool CCbDbTblGeneric::WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a)
{
    return Guarded("WriteCurrentRecord", [&] {
        SetTableWasWrittenToFlag();
        return WriteEachField(record, a);
    });
}

bool CCbDbTblGeneric::WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a, unsigned int b)
{
    return Guarded("WriteCurrentRecord", [&] {
        SetTableWasWrittenToFlag();
        return WriteEachField(record, a, b);
    });
}

bool CCbDbTblGeneric::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    return Guarded("ReadCurrentRecord", [&] { return ReadEachField(record); });
}

// The generic table has no values of its own to write. The false makes InsertRecord and
// WriteRecord fail with their "Writing the record values failed" message.
bool CCbDbTblGeneric::WriteEachField(const CItemWithDBRecordId&, unsigned int)
{
    return false;
}

bool CCbDbTblGeneric::WriteEachField(const CItemWithDBRecordId&, unsigned int, unsigned int)
{
    return false;
}

bool CCbDbTblGeneric::ReadEachField(CItemWithDBRecordId&)
{
    return false;
}

// ---------------------------------------------------------------- deletes

bool CCbDbTblGeneric::MarkDeleted()
{
    if (m_table.data == nullptr)
        return false;
    SetTableWasWrittenToFlag();
    d4delete(m_table.data);
    return true;
}

bool CCbDbTblGeneric::DeleteRecordFromDatabase(unsigned int id)
{
    return Guarded("DeleteRecordFromDatabase", [&] {
        ClearLastError();
        if (id == kNewDBRecordID)
            return Fail("Record ID was invalid.");
        bool found = false;
        if (!SeekByRecordID(id, &found))
            return FailKit("DeleteRecordFromDatabase", CKRString("Error seeking for the record ID"));
        // The seek passes over deleted rows, so deleting the same id twice ends here the second
        // time.
        if (!found)
            return Fail("Unable to find the record in the database");
        return MarkDeleted();
    });
}

bool CCbDbTblGeneric::DeleteCurrentRecordFromDatabase(unsigned int id)
{
    // The end test comes first because no row is current there. A different id under the cursor
    // gives false and leaves that row as it is.
    return Guarded("DeleteRecordFromDatabase", [&] { return !Eof() && GetRecordID() == id && MarkDeleted(); });
}

bool CCbDbTblGeneric::DeleteCurrentRecord()
{
    return m_bInitialized && MarkDeleted();
}

// Visits the rows through the selected tag and skips those already marked. Only arrival at the end
// counts as success, which includes an empty table. If a move fails midway, the result is false
// and the rows marked so far stay marked.
bool CCbDbTblGeneric::DeleteAllRecords()
{
    if (m_table.data == nullptr)
        return false;
    int result = d4top(m_table.data);
    for (; result == kXbSuccess; result = d4skip(m_table.data, 1)) {
        if (!IsDeleted() && !MarkDeleted())
            return false;
    }
    return result == kXbEof;
}

void CCbDbTblGeneric::RecallCurrentRecord()
{
    if (m_table.data == nullptr)
        return;
    SetTableWasWrittenToFlag();
    d4recall(m_table.data);
}

// ---------------------------------------------------------------- flushing, project id

bool CCbDbTblGeneric::Flush()
{
    m_bWrittenTo = 0;
    return m_table.data != nullptr && d4flush(m_table.data) == 0;
}

bool CCbDbTblGeneric::FlushIfWrittenTo()
{
    // Nothing written since the last flush counts as success.
    return m_bWrittenTo ? Flush() : true;
}

// Gives 0 both for a table without project ids and for a column that cannot be read.
unsigned int CCbDbTblGeneric::GetProjectIDColumn()
{
    if (!GetUsesProjectID())
        return 0;
    try {
        return m_fieldProjectID.GetUInt32FieldValue();
    } catch (...) {
    }
    return 0;
}

bool CCbDbTblGeneric::SetProjectIDColumn(unsigned int id)
{
    if (!GetUsesProjectID())
        return false;
    try {
        return m_fieldProjectID.SetLongFieldValue(static_cast<long>(id));
    } catch (...) {
    }
    return false;
}

int16_t CCbDbTblGeneric::GetDBType()
{
    return kDbTypeXBase;
}

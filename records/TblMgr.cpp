/*
 * Stands between callers and a table object: it owns the table, checks that one is set and
 * forwards each request. SetTable has to come first; without a table, requests give a neutral
 * answer and an error text is recorded. IsTableValid is virtual, so a derived manager's stricter
 * test also guards the forwarding methods here. Errors live in two places, the manager's own text
 * with its flag and the table's text with its number, and GetLastErrorStr merges them and resets
 * both.
 */
#include "TblMgr.h"

#include "CodeBaseUtils.h"
#include "CurrentDBConnectionMgr.h"
#include "DbConnection.h"
#include "TblGeneric.h"

namespace {

const CKRString& InvalidTableName()
{
    // Static because GetTableName returns a reference, which has to outlive the call.
    static const CKRString name(CTblMgr::kInvalidTableName);
    return name;
}

}  // namespace

CTblMgr::CTblMgr() = default;

CTblMgr::~CTblMgr()
{
    delete m_pTable;
}

void CTblMgr::SetOwnError(const CKRString& text)
{
    // Text and flag belong together: GetLastErrorStr uses this text only while the flag is set.
    m_strError = text;
    m_bError = 1;
}

void CTblMgr::SetTable(CTblGeneric* table, unsigned int projectID, bool conversionMode)
{
    try {
        // The old table goes before the new pointer is stored, so the table already held must not
        // be passed in again.
        delete m_pTable;
    } catch (...) {
        m_pTable = nullptr;
        DoPostSetTable(nullptr);
        return;
    }
    m_pTable = table;
    if (m_pTable != nullptr) {
        m_pTable->SetProjectID(projectID);
        m_pTable->SetDBConversionMode(conversionMode);
    }
    // Stores the id in the manager too, so it is kept even when the new table is null.
    SetProjectID(projectID);
    // Comes last, so an override sees a table that is fully set up. It is called for null as well,
    // which lets derived managers drop an interface pointer into the deleted table.
    DoPostSetTable(m_pTable);
}

void CTblMgr::DoPostSetTable(CTblGeneric*) {}

// Not a pure query: a missing table records an error, which the next GetLastErrorStr reports.
bool CTblMgr::IsTableValid()
{
    if (m_pTable != nullptr)
        return true;
    SetOwnError("CTblMgr command could not be completed because table object was not set.");
    return false;
}

bool CTblMgr::Initialize(CCurrentDBConnectionMgr* manager)
{
    if (!IsTableValid())
        return false;
    // The cast of a null connection is null too, so a manager without a current connection is
    // refused by the same test.
    if (manager == nullptr || !CCodeBaseUtils::IsCodeBaseDatabaseType(manager->GetDBType()) ||
        dynamic_cast<CCbDbConnection*>(manager->GetCurrentDBConnection()) == nullptr) {
        SetOwnError("An invalid connection object was passed in for initialization.");
        return false;
    }
    // A failure inside the table sets no error here; its text stays in the table, where
    // GetLastErrorStr finds it.
    return m_pTable->Initialize(manager);
}

bool CTblMgr::Uninitialize()
{
    if (!IsTableValid())
        return false;
    // The table's method returns nothing, so true means only that there was a table to call.
    m_pTable->Uninitialize();
    return true;
}

bool CTblMgr::CloseTable()
{
    if (!IsTableValid())
        return false;
    m_pTable->CloseTable();
    return true;
}

bool CTblMgr::CreateTable()
{
    // Like the other forwarding calls, false can mean no table or a failure in the table;
    // GetLastErrorStr tells them apart by its text.
    return IsTableValid() && m_pTable->CreateTable();
}

bool CTblMgr::SeekToNextRecord(unsigned int id, bool* found)
{
    return IsTableValid() && m_pTable->SeekToNextRecord(id, found);
}

bool CTblMgr::SeekByRecordID(unsigned int id, bool* found)
{
    return IsTableValid() && m_pTable->SeekByRecordID(id, found);
}

bool CTblMgr::DeleteCurrentRecordFromDatabase(unsigned int id)
{
    return IsTableValid() && m_pTable->DeleteCurrentRecordFromDatabase(id);
}

bool CTblMgr::DeleteRecordFromDatabase(unsigned int id)
{
    return IsTableValid() && m_pTable->DeleteRecordFromDatabase(id);
}

bool CTblMgr::DeleteAllRecords()
{
    return IsTableValid() && m_pTable->DeleteAllRecords();
}

bool CTblMgr::WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a)
{
    return IsTableValid() && m_pTable->WriteRecordToDatabase(record, outId, a);
}

bool CTblMgr::WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a,
                                    unsigned int b)
{
    return IsTableValid() && m_pTable->WriteRecordToDatabase(record, outId, a, b);
}

bool CTblMgr::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    if (!IsTableValid())
        return false;
    // Stays false when an int is thrown, so both kinds of failure reach the same error text below.
    // Exceptions of other types pass on to the caller.
    bool read = false;
    try {
        read = m_pTable->ReadCurrentRecord(record);
    } catch (int) {
        // A column wrapper's signal: unbound, or a damaged value (reported).
    }
    if (read)
        return true;
    CKRString text;
    text.Format(100, "An error occurred while reading a record from table %s.",
                m_pTable->GetTableName().GetSafeStringPtr());
    // The manager's text takes precedence over the one the table may have set for the same
    // failure.
    SetOwnError(text);
    return false;
}

namespace {

CKRString WriteFailureText(const CTblGeneric& table)
{
    CKRString text;
    text.Format(100, "An error occurred while writing a record to table %s.", table.GetTableName().GetSafeStringPtr());
    return text;
}

}  // namespace

bool CTblMgr::WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a)
{
    if (!IsTableValid())
        return false;
    if (m_pTable->WriteCurrentRecord(record, a))
        return true;
    SetOwnError(WriteFailureText(*m_pTable));
    return false;
}

bool CTblMgr::WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a, unsigned int b)
{
    if (!IsTableValid())
        return false;
    if (m_pTable->WriteCurrentRecord(record, a, b))
        return true;
    SetOwnError(WriteFailureText(*m_pTable));
    return false;
}

bool CTblMgr::GetNextAvailableRecordID(unsigned int& id, bool* recalled)
{
    return IsTableValid() && m_pTable->GetNextAvailableRecordID(id, recalled);
}

bool CTblMgr::IsDeleted()
{
    return IsTableValid() && m_pTable->IsDeleted();
}

bool CTblMgr::Top()
{
    return IsTableValid() && m_pTable->Top();
}

bool CTblMgr::Bottom()
{
    return IsTableValid() && m_pTable->Bottom();
}

// Without a table a scan "Top; while not Eof: Skip" ends at once rather
// than never.
bool CTblMgr::Eof()
{
    return !IsTableValid() || m_pTable->Eof();
}

bool CTblMgr::Bof()
{
    // True without a table, so a backward scan that runs until Bof ends at once as well.
    return !IsTableValid() || m_pTable->Bof();
}

long CTblMgr::RecordCount()
{
    // 0 stands for an empty table and for a missing one; only the latter records an error here.
    return IsTableValid() ? m_pTable->RecordCount() : 0;
}

long CTblMgr::GetNonDeletedRecordCount()
{
    return IsTableValid() ? m_pTable->GetNonDeletedRecordCount() : 0;
}

bool CTblMgr::Skip(long count)
{
    return IsTableValid() && m_pTable->Skip(count);
}

bool CTblMgr::LastMoveFailed()
{
    // True without a table: Eof ends such a scan at once, and this tells the caller that it was
    // not simply an empty table.
    return !IsTableValid() || m_pTable->LastMoveFailed();
}

unsigned int CTblMgr::GetRecordID()
{
    // 0 lies below kMinRecordID, so it cannot be confused with the id of a row.
    return IsTableValid() ? m_pTable->GetRecordID() : 0;
}

bool CTblMgr::OpenTable(bool exclusive)
{
    return IsTableValid() && m_pTable->OpenTable(exclusive);
}

bool CTblMgr::InsertRecordInDatabase(const CItemWithDBRecordId& record, unsigned int id, unsigned int a)
{
    return IsTableValid() && m_pTable->InsertRecordInDatabase(record, id, a);
}

unsigned int CTblMgr::GetParentRecordID()
{
    return IsTableValid() ? m_pTable->GetParentRecordID() : 0;
}

unsigned int CTblMgr::GetProjectIDColumn()
{
    return IsTableValid() ? m_pTable->GetProjectID() : 0;
}

bool CTblMgr::SeekToFirstParentID(unsigned int id, bool* found)
{
    return IsTableValid() && m_pTable->SeekToFirstParentID(id, found);
}

bool CTblMgr::SeekToNextParentID(unsigned int id, bool* found)
{
    // Cleared before the table check, so the flag is defined even without a table or when the
    // table keeps the default method, which does not write it.
    if (found != nullptr)
        *found = false;
    return IsTableValid() && m_pTable->SeekToNextParentID(id, found);
}

void CTblMgr::SetAllDefaults()
{
    if (IsTableValid())
        m_pTable->SetAllDefaults();
}

void CTblMgr::RecallCurrentRecord()
{
    if (IsTableValid())
        m_pTable->RecallCurrentRecord();
}

bool CTblMgr::DoesTableExist()
{
    return IsTableValid() && m_pTable->DoesTableExist();
}

bool CTblMgr::PackDatabaseTable()
{
    return IsTableValid() && m_pTable->PackDatabaseTable();
}

bool CTblMgr::FlushIfWrittenTo()
{
    return IsTableValid() && m_pTable->FlushIfWrittenTo();
}

bool CTblMgr::Flush()
{
    return IsTableValid() && m_pTable->Flush();
}

void CTblMgr::SetDBConversionMode(bool on)
{
    // Tests the pointer directly, so a missing table records no error. The mode is then not
    // remembered; SetTable passes one to the next table.
    if (m_pTable != nullptr)
        m_pTable->SetDBConversionMode(on);
}

bool CTblMgr::IsDBConversionMode() const
{
    return m_pTable != nullptr && m_pTable->IsDBConversionMode();
}

void CTblMgr::GetTableName(CKRString& out)
{
    out = GetTableName();
}

const CKRString& CTblMgr::GetTableName()
{
    // The reference points into the table and becomes invalid once SetTable replaces it; the
    // overload with an out parameter gives a copy.
    return IsTableValid() ? m_pTable->GetTableName() : InvalidTableName();
}

void CTblMgr::GetLastErrorStr(CKRString& out, bool* hasError)
{
    // The manager's own error wins and its flag is used up by this call. If the table holds a text
    // as well, that one is not returned.
    if (m_bError) {
        out = m_strError;
        m_bError = 0;
    } else {
        out = m_pTable == nullptr ? CKRString() : m_pTable->GetLastErrorText();
    }
    // Done after out was filled, since it empties the table's text. It runs in both cases, so a
    // second call in a row gives "" and hasError false.
    if (m_pTable != nullptr)
        m_pTable->ClearLastError();
    if (hasError != nullptr)
        *hasError = !out.IsEmpty();
}

int32_t CTblMgr::GetLastErrorNum()
{
    // The manager's own errors have no number and give 0. Ask for the number before calling
    // GetLastErrorStr, which resets the table's number to 0.
    if (m_bError || m_pTable == nullptr)
        return 0;
    return m_pTable->GetLastErrorNumber();
}

void CTblMgr::SetProjectID(unsigned int id)
{
    m_nProjectID = id;
    if (m_pTable != nullptr)
        m_pTable->SetProjectID(id);
}

bool CTblMgr::IsTableOpen()
{
    return IsTableValid() && m_pTable->IsOpen();
}

// ---------------------------------------------------------------- CTblWUserIDTblMgr

void CTblWUserIDTblMgr::DoPostSetTable(CTblGeneric* table)
{
    // Null for a table without user ids, so the manager counts as invalid even though the base
    // class holds a table.
    m_pUserIDTable = dynamic_cast<CTblWUserIDTblGeneric*>(table);
}

bool CTblWUserIDTblMgr::IsTableValid()
{
    // The base check, which records the error text, runs only when the interface is there.
    return m_pUserIDTable != nullptr && CTblMgr::IsTableValid();
}

unsigned int CTblWUserIDTblMgr::GetUserID()
{
    // Without a valid table the answer is 0xFFFFFFFF, not the 0 that GetRecordID uses.
    return IsTableValid() ? m_pUserIDTable->GetUserID() : 0xFFFFFFFF;
}

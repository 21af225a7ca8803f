/*
 * Guards a database folder by holding its OWNERLCK table open exclusively and accepting it only
 * when the stored version equals the expected one. The manager forwards lock and insert calls to
 * the table through an interface pointer that DoPostSetTable sets, so a table must be set first.
 * ObtainDatabaseLock initialises and opens the table itself, whereas InsertNewOwnerLockRecord
 * works on one that is already open.
 */
#include "OwnershipLockTbl.h"

#include "DbConnection.h"

// The row with a null name ends the array, as no count is passed to InitializeTblGeneric; a new
// column goes before it.
const FIELD4INFO CCbDbTblOwnershipLock::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0},
    {"DbVersion", 'C', 10, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

const TAG4INFO CCbDbTblOwnershipLock::kTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

COwnershipLockTblGeneric::~COwnershipLockTblGeneric() = default;

bool CCbDbTblOwnershipLock::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "OWNERLCK", kColumns, kTags);
}

bool CCbDbTblOwnershipLock::MemoFileUsed()
{
    return false;
}

bool CCbDbTblOwnershipLock::InitializeAllFieldObjects()
{
    return InitializeFieldObject(m_fieldDbVersion, "DbVersion");
}

bool CCbDbTblOwnershipLock::InsertNewOwnerLockRecord(const CKRString& version)
{
    try {
        // The chain stops at the first failure, so d4append, which returns 0 on success, is
        // reached only with a started row and a filled version.
        return m_table.data != nullptr && StartNewRow(1) && m_fieldDbVersion.SetStringFieldValue(version) &&
               d4append(m_table.data) == 0;
    } catch (...) {
    }
    return false;
}

// result is written only for a failed exclusive open (2) or a version mismatch (4); success and
// the other failures leave it untouched, so the caller must give it a starting value.
bool CCbDbTblOwnershipLock::ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const CKRString& version,
                                               unsigned int* result, CKRString* foundVersion)
{
    try {
        if (manager == nullptr)
            return Fail("The connection object was invalid.");
        // Emptied before the open, so a failed open does not leave a version from an earlier call.
        if (foundVersion != nullptr)
            foundVersion->Empty();
        if (!Initialize(manager))
            return Fail("Error opening database due to CCbDbTblOwnershipLock initialization error");
        if (!OpenTable(true)) {
            CKRString text("Unable to obtain an exclusive lock on database due to the following error: ");
            text += m_strLastError;
            m_strLastError = text;
            if (result != nullptr)
                *result = kLockNotObtained;
            return false;
        }
        // The record-id tag is selected: the row with the lowest id.
        Top();
        CKRString found;
        m_fieldDbVersion.GetStringFieldValue(found, true);
        if (foundVersion != nullptr)
            *foundVersion = found;
        if (found.Compare(version) != 0) {
            CKRString text("Error opening database tables. Tables have a version of ");
            text += found;
            // No row, or a blank one: say so rather than name an empty version.
            if (found.IsEmpty()) {
                text = "Error opening database tables. The table OWNERLCK in ";
                if (CCbDbConnection* connection = GetConnection())
                    text += connection->GetDatabaseDirectory();
                text += RecordCount() == 0 ? " holds no version row (an interrupted creation of the tables leaves it so)"
                                           : " holds a blank version (the row is damaged)";
            }
            text += " but the server was expecting a version of ";
            text += version;
            text += ".";
            if (result != nullptr)
                *result = kVersionMismatch;
            return Fail(text);
        }
        return true;
    } catch (...) {
        m_strLastError = "An unknown error occurred in CCbDbTblOwnershipLock::ObtainDatabaseLock";
    }
    return false;
}

void COwnershipLockTblMgr::DoPostSetTable(CTblGeneric* table)
{
    // The interface is not a base of CTblGeneric, so this cast relies on the run-time type; null
    // or a table of another kind gives null, which IsTableValid reports as invalid.
    m_pOwnershipTable = dynamic_cast<COwnershipLockTblGeneric*>(table);
}

bool COwnershipLockTblMgr::IsTableValid()
{
    return m_pOwnershipTable != nullptr && CTblMgr::IsTableValid();
}

bool COwnershipLockTblMgr::ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const char* version,
                                              unsigned int* result, CKRString* foundVersion)
{
    return IsTableValid() && m_pOwnershipTable->ObtainDatabaseLock(manager, CKRString(version), result, foundVersion);
}

bool COwnershipLockTblMgr::InsertNewOwnerLockRecord(const char* version)
{
    return IsTableValid() && m_pOwnershipTable->InsertNewOwnerLockRecord(CKRString(version));
}

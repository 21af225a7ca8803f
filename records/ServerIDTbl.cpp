/*
 * Turns the outcome of an exclusive table open into two answers: whether this process got the
 * lock, and whether the database is in use elsewhere. Calls enter through the manager, which
 * checks its table, wraps the C string in a CKRString and forwards. In the table class, Initialize
 * has to succeed before OpenTable(true), and a row can be appended only while the table is open.
 * An exception inside the three lock calls ends there and becomes false.
 */
#include "ServerIDTbl.h"

// The row with a null name ends the array; no length is passed to InitializeTblGeneric.
const FIELD4INFO CCbDbTblServerID::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0},
    {"ServUUID", 'C', 38, 0, 0},
    {"RefID", 'N', 10, 0, 0},
    {"ServStart", 'T', 8, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

const TAG4INFO CCbDbTblServerID::kTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

CServerIDTblGeneric::~CServerIDTblGeneric() = default;

bool CCbDbTblServerID::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "SERVERID", kColumns, kTags);
}

bool CCbDbTblServerID::MemoFileUsed()
{
    return false;
}

bool CCbDbTblServerID::InitializeAllFieldObjects()
{
    // Each binding is tried before the results are combined. Joining the calls with && would leave
    // the later fields unbound after a first failure.
    const bool uuid = InitializeFieldObject(m_fieldServerUUID, "ServUUID");
    const bool reference = InitializeFieldObject(m_fieldRefID, "RefID");
    const bool start = InitializeFieldObject(m_fieldServerStart, "ServStart");
    return uuid && reference && start;
}

bool CCbDbTblServerID::ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const CKRString&, int,
                                          unsigned int* result)
{
    static const char* const kInitializationError =
        "Error opening database due to CCbDbTblServerID initialization error";
    try {
        if (manager == nullptr)
            return Fail("The connection object was invalid.");
        if (!Initialize(manager))
            return Fail(kInitializationError);
        if (!OpenTable(true)) {
            CKRString text(kInitializationError);
            text += m_strLastError;
            m_strLastError = text;
            // Written on this path only. After a null manager, a failed Initialize or an exception
            // the caller's value is unchanged, so it needs a start value.
            if (result != nullptr)
                *result = kLockNotObtained;
            return false;
        }
        return true;
    } catch (...) {
        m_strLastError = "An unknown error occurred in CCbDbTblServerID::ObtainDatabaseLock";
    }
    return false;
}

bool CCbDbTblServerID::InsertNewOwnerLockRecord(const CKRString&, int)
{
    try {
        // The chain stops at the first step that fails, so d4append (0 means success) runs only on
        // a row whose fields were set.
        return m_table.data != nullptr && StartNewRow(1) && m_fieldServerUUID.SetStringFieldValue(CKRString()) &&
               m_fieldRefID.SetStringFieldValue(CKRString()) && d4append(m_table.data) == 0;
    } catch (...) {
    }
    return false;
}

bool CCbDbTblServerID::IsUsedByAnotherServer(CCurrentDBConnectionMgr* manager, const CKRString&, bool& used)
{
    try {
        if (manager == nullptr)
            return Fail("The connection object was invalid.");
        if (!Initialize(manager))
            return Fail("Could not initialize the connection object when checking if server database was in use by "
                        "another server.");
        // Set only when the open was tried. A return of true means the question was answered, not
        // that the database is free.
        used = !OpenTable(true);
        return true;
    } catch (...) {
        m_strLastError = "An unknown error occurred in CCbDbTblServerID::IsUsedByAnotherServer";
    }
    return false;
}

void CServerIDTblMgr::DoPostSetTable(CTblGeneric* table)
{
    // A cross cast: the interface is no base of CTblGeneric. Null or a table of another kind gives
    // null, which IsTableValid refuses.
    m_pServerIDTable = dynamic_cast<CServerIDTblGeneric*>(table);
}

bool CServerIDTblMgr::IsTableValid()
{
    return m_pServerIDTable != nullptr && CTblMgr::IsTableValid();
}

bool CServerIDTblMgr::InsertNewOwnerLockRecord(const char* identity, int number)
{
    return IsTableValid() && m_pServerIDTable->InsertNewOwnerLockRecord(CKRString(identity), number);
}

bool CServerIDTblMgr::ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const char* identity, int number,
                                         unsigned int* result)
{
    return IsTableValid() && m_pServerIDTable->ObtainDatabaseLock(manager, CKRString(identity), number, result);
}

bool CServerIDTblMgr::IsUsedByAnotherServer(CCurrentDBConnectionMgr* manager, const char* identity, bool& used)
{
    return IsTableValid() && m_pServerIDTable->IsUsedByAnotherServer(manager, CKRString(identity), used);
}

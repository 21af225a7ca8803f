/*
 * Tracks which tables use the current database connection and lets nested operations share one
 * transaction on it. A table that asks for the connection is put on two lists: one keeps it until
 * it is removed, the other until the cursors are released. The manager's flags hold the
 * transaction state, and each holder has a flag telling whether it opened the transaction. Holders
 * call the manager, which calls the connection. The open flag is cleared before the database call,
 * so a failed commit or rollback still counts as ended.
 */
#include "CurrentDBConnectionMgr.h"

#include "DbConnection.h"
#include "KRLogSink.h"
#include "TblGeneric.h"

#include <vector>

namespace {

bool IsRelationalType(int16_t type)
{
    return type >= 2 && type <= 5;
}

void Log(int level, const char* text)
{
    LogMessage(level, text, 0, nullptr, nullptr);
}

// The tables of a list, in list order.
std::vector<CTblGeneric*> TablesOf(const LList& list)
{
    // The tables are copied out because calls made on them later can change the list and shift the
    // indexes of a walk in progress. List indexes start at 1.
    std::vector<CTblGeneric*> tables;
    for (unsigned int index = 1; index <= list.GetCount(); ++index) {
        CTblGeneric* table = nullptr;
        if (list.FetchItemAt(index, &table))
            tables.push_back(table);
    }
    return tables;
}

}  // namespace

// ---------------------------------------------------------------- CCurrentDBConnectionMgr

CCurrentDBConnectionMgr::CCurrentDBConnectionMgr()
{
    m_connectedTables.AdjustAllocation(kReservedTables);
    m_tablesWithCursors.AdjustAllocation(kReservedTables);
}

CCurrentDBConnectionMgr::~CCurrentDBConnectionMgr()
{
    if (m_bTransactionOpen)
        Log(3, "A connection manager with an unended transaction is being deleted.");
    // Each table takes itself off the lists as it is uninitialised.
    const std::vector<CTblGeneric*> tables = TablesOf(m_connectedTables);
    for (auto table = tables.rbegin(); table != tables.rend(); ++table)
        (*table)->Uninitialize();
    m_pListedTable = nullptr;
    m_connectedTables.Clear();
    m_tablesWithCursors.Clear();
}

void CCurrentDBConnectionMgr::AddOnce(LList& list, CTblGeneric* table)
{
    if (list.FetchIndexOf(&table) == 0)
        list.InsertItemsAt(1, LArray::kLastIndex, &table);
}

void CCurrentDBConnectionMgr::RemoveFrom(LList& list, CTblGeneric* table)
{
    // Repeated until nothing is removed, so duplicates go as well.
    while (list.Remove(&table) != 0) {
    }
}

void CCurrentDBConnectionMgr::SetCurrentDBConnection(CDbConnection* connection, int16_t type)
{
    // The old type is tested before it is overwritten, and cursors are freed while m_pConnection
    // still names the old connection. With old type 3, a new connection frees them; the same
    // connection with another type does not.
    if (IsRelationalType(m_nDBType) && connection != m_pConnection)
        ReleaseAllTableCursors();
    m_pConnection = connection;
    m_nDBType = type;
}

CDbConnection* CCurrentDBConnectionMgr::GetCurrentDBConnectionForTable(CTblGeneric* table)
{
    if (m_pConnection == nullptr)
        return nullptr;
    // A repeated request from one table skips both searches. This holds only while that table is
    // on both lists, so code that takes a table off either list must reset m_pListedTable.
    if (table != nullptr && table != m_pListedTable) {
        AddOnce(m_tablesWithCursors, table);
        AddOnce(m_connectedTables, table);
        m_pListedTable = table;
    }
    return m_pConnection;
}

void CCurrentDBConnectionMgr::RemoveTableFromConnectedList(CTblGeneric* table)
{
    if (table == nullptr)
        return;
    m_pListedTable = nullptr;
    RemoveFrom(m_connectedTables, table);
    RemoveFrom(m_tablesWithCursors, table);
}

void CCurrentDBConnectionMgr::ReleaseAllTableCursors()
{
    for (CTblGeneric* table : TablesOf(m_tablesWithCursors))
        table->FreeCursor();
    // Without this reset, the table that asked last would skip the search on its next request and
    // stay off the cursor list. m_connectedTables is left alone, so the destructor still
    // uninitialises these tables.
    m_pListedTable = nullptr;
    m_tablesWithCursors.Clear();
    m_tablesWithCursors.AdjustAllocation(kReservedTables);
}

uint8_t CCurrentDBConnectionMgr::GetConnectionErrorStatus() const
{
    if (m_pConnection == nullptr || !m_pConnection->GetLastQueryFailed())
        return kConnectionStatusOK;
    return kConnectionStatusQueryFailed;
}

bool CCurrentDBConnectionMgr::StartTransaction()
{
    try {
        if (m_pConnection == nullptr) {
            Log(2, "A connection manager tried to start a transaction with no defined connection.");
            return false;
        }
        if (m_bTransactionOpen)
            return true;
        if (!m_pConnection->StartTransaction())
            return false;
        m_bTransactionOpen = 1;
        // A holder's rollback can set this mark while no transaction is open; clearing it keeps it
        // from dooming the new one.
        m_bChildRolledBack = 0;
        return true;
    } catch (...) {
        Log(2, "Exception encountered in CCurrentDBConnectionMgr::StartTransaction");
    }
    return false;
}

bool CCurrentDBConnectionMgr::CommitTransaction()
{
    try {
        if (m_pConnection == nullptr) {
            Log(2, "A connection manager tried to commit a transaction with no defined connection.");
            return false;
        }
        if (!m_bTransactionOpen) {
            Log(2, "A connection manager tried to commit when a transaction had not been started.");
            return false;
        }
        // After an outer start, an inner rollback and an outer commit, the database sees one start
        // and one rollback, and the caller gets false even if that rollback succeeds.
        if (m_bChildRolledBack) {
            m_bTransactionOpen = 0;
            m_bChildRolledBack = 0;
            if (!m_pConnection->RollbackTransaction())
                Log(3, "A transaction roll back to the database failed.");
            Log(3, "An outermost db transaction was rolled back on commit because a child transaction had called "
                   "rollback.");
            return false;
        }
        m_bTransactionOpen = 0;
        if (!m_pConnection->CommitTransaction()) {
            Log(3, "A transaction commit to the database failed.");
            return false;
        }
        return true;
    } catch (...) {
        Log(2, "Exception encountered in CCurrentDBConnectionMgr::CommitTransaction");
    }
    return false;
}

bool CCurrentDBConnectionMgr::RollbackTransaction()
{
    try {
        if (m_pConnection == nullptr) {
            Log(2, "A connection manager tried to roll back a transaction with no defined connection.");
            return false;
        }
        if (!m_bTransactionOpen) {
            Log(2, "A connection manager tried to roll back when a transaction had not been started.");
            return false;
        }
        m_bTransactionOpen = 0;
        m_bChildRolledBack = 0;
        if (!m_pConnection->RollbackTransaction()) {
            Log(3, "A transaction roll back to the database failed.");
            return false;
        }
        return true;
    } catch (...) {
        Log(2, "Exception encountered in CCurrentDBConnectionMgr::RollbackTransaction");
    }
    return false;
}

// ---------------------------------------------------------------- CDBConnectionSmartPtr

CDBConnectionSmartPtr::~CDBConnectionSmartPtr()
{
    ReleaseDBConnection();
}

bool CDBConnectionSmartPtr::GetDBConnection(CCurrentDBConnectionMgr* manager, int16_t, unsigned int, unsigned char&)
{
    // The first manager is kept. A null manager still gives true here; StartTransaction then
    // returns false, while commit and rollback return true.
    if (m_pManager == nullptr)
        m_pManager = manager;
    return true;
}

bool CDBConnectionSmartPtr::StartTransaction()
{
    if (m_pManager == nullptr)
        return false;
    // The manager also answers true when it merely joins. Without this check an inner holder would
    // mark itself as the starter, and its commit would end the outer transaction.
    if (m_pManager->IsTransactionOpen())
        return true;
    const bool started = m_pManager->StartTransaction();
    if (started)
        m_bStartedTransaction = 1;
    return started;
}

bool CDBConnectionSmartPtr::CommitTransaction()
{
    if (m_pManager == nullptr || !m_bStartedTransaction)
        return true;
    // Cleared first, so releasing the holder after a failed commit does not roll back again.
    m_bStartedTransaction = 0;
    return m_pManager->CommitTransaction();
}

bool CDBConnectionSmartPtr::RollbackTransaction()
{
    if (m_pManager == nullptr)
        return true;
    // An inner holder leaves only a mark for the outermost commit to read. True here means the
    // request was noted, not that anything is undone yet.
    if (!m_bStartedTransaction) {
        m_pManager->SetChildRolledBack();
        return true;
    }
    try {
        m_bStartedTransaction = 0;
        return m_pManager->RollbackTransaction();
    } catch (...) {
        Log(2, "Exception encountered in CDBConnectionSmartPtr::RollbackTransaction.");
    }
    return false;
}

void CDBConnectionSmartPtr::ReleaseDBConnection()
{
    if (m_bStartedTransaction) {
        try {
            Log(2, "A db connection was release without completing a transaction.");
        } catch (...) {
            Log(2, "Exception occurred in CDBConnectionSmartPtr::ReleaseDBConnection.");
        }
        // Left open, later writes would join a transaction that no holder
        // ends, and vanish when the connection closes.
        RollbackTransaction();
    }
    // Must follow the rollback, which reaches the database through this pointer.
    m_pManager = nullptr;
}

uint8_t CDBConnectionSmartPtr::GetConnectionErrorStatus() const
{
    return m_pManager == nullptr ? CCurrentDBConnectionMgr::kConnectionStatusOK
                                 : m_pManager->GetConnectionErrorStatus();
}

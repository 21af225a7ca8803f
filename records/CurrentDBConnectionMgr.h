// The current connection of a database object and its one transaction
// (CCurrentDBConnectionMgr), and the scoped holder through which nested
// operations share that transaction (CDBConnectionSmartPtr).
//
// Tables do not own their connection: they ask the manager they were
// initialised with, which remembers them and uninitialises them when it is
// destroyed. An operation that changes several tables takes a holder on
// the stack: only the outermost holder's start and commit reach the
// database; an inner holder's commit does nothing and its rollback dooms
// the transaction, whose outermost commit then rolls back and reports
// failure. A holder released with its transaction still open rolls it
// back (and logs), so no later write joins a transaction nobody ends.
#pragma once

#include <cstdint>

#include "LArray.h"

class CDbConnection;
class CTblGeneric;

class CCurrentDBConnectionMgr
{
public:
    // Room reserved in each table list.
    static constexpr unsigned int kReservedTables = 75;
    // GetConnectionErrorStatus: no failure / the last query failed.
    static constexpr uint8_t kConnectionStatusOK = 16;
    static constexpr uint8_t kConnectionStatusQueryFailed = 215;

    CCurrentDBConnectionMgr();
    // Warns (level 3) about an unended transaction, then uninitialises
    // every connected table, last first. The connection is not touched.
    virtual ~CCurrentDBConnectionMgr();
    CCurrentDBConnectionMgr(const CCurrentDBConnectionMgr&) = delete;
    CCurrentDBConnectionMgr& operator=(const CCurrentDBConnectionMgr&) = delete;

    // Stores the connection (not owned) and the database type; a
    // relational type releases the table cursors when the connection
    // changes.
    void SetCurrentDBConnection(CDbConnection* connection, int16_t type);
    // The connection, after remembering the table (once); null when none.
    CDbConnection* GetCurrentDBConnectionForTable(CTblGeneric* table);
    CDbConnection* GetCurrentDBConnection() const { return m_pConnection; }
    int16_t GetDBType() const { return m_nDBType; }
    void RemoveTableFromConnectedList(CTblGeneric* table);
    void ReleaseAllTableCursors();
    uint8_t GetConnectionErrorStatus() const;

    // One transaction at a time; a start while one is open joins it.
    bool StartTransaction();
    // Rolls back instead (false) when a nested holder asked for it.
    bool CommitTransaction();
    bool RollbackTransaction();
    bool IsTransactionOpen() const { return m_bTransactionOpen != 0; }
    // Set by a nested holder's rollback.
    void SetChildRolledBack() { m_bChildRolledBack = 1; }

private:
    static void AddOnce(LList& list, CTblGeneric* table);
    static void RemoveFrom(LList& list, CTblGeneric* table);

    CDbConnection* m_pConnection = nullptr;  // not owned
    int16_t m_nDBType = 0;                   // 1 xBase, 2-5 relational, 0 none
    uint8_t m_bTransactionOpen = 0;          // started here and not yet ended
    uint8_t m_bChildRolledBack = 0;          // a nested holder rolled back
    LList m_connectedTables;                 // CTblGeneric*, not owned
    LList m_tablesWithCursors;               // CTblGeneric*, not owned
    // The table that asked last, on both lists since: a scan asks once per
    // row, and the lists are searched only when another table asks.
    CTblGeneric* m_pListedTable = nullptr;
};

class CDBConnectionSmartPtr
{
public:
    CDBConnectionSmartPtr() = default;
    // ReleaseDBConnection.
    virtual ~CDBConnectionSmartPtr();
    CDBConnectionSmartPtr(const CDBConnectionSmartPtr&) = delete;
    CDBConnectionSmartPtr& operator=(const CDBConnectionSmartPtr&) = delete;

    // Takes manager (not owned) unless one is held; true. The other
    // arguments are not used.
    bool GetDBConnection(CCurrentDBConnectionMgr* manager, int16_t type, unsigned int id, unsigned char& flag);
    CCurrentDBConnectionMgr* GetManager() const { return m_pManager; }
    // Starts the transaction, or joins the open one.
    bool StartTransaction();
    // Commits when this holder started the transaction; else true.
    bool CommitTransaction();
    // Rolls back when this holder started the transaction; else dooms it.
    bool RollbackTransaction();
    // A transaction this holder started and did not end is rolled back,
    // with a level-2 line; then the manager is forgotten.
    void ReleaseDBConnection();
    uint8_t GetConnectionErrorStatus() const;
    bool IsVendorOracle() const { return false; }

private:
    CCurrentDBConnectionMgr* m_pManager = nullptr;  // not owned
    uint8_t m_bStartedTransaction = 0;              // this holder started the open transaction
};

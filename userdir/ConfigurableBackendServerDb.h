// The base of a server database whose tables may live on more than one
// kind of back end: it owns the current connection, the connection
// manager the tables reach it through, the message-log table manager, the
// database mutex, and a status word under its own mutex that tells other
// threads what state the database is in. CLicenseServerDB is its one
// subclass and gives the status word its meanings.
#pragma once

#include <cstdint>

#include "CurrentDBConnectionMgr.h"
#include "KRMutex.h"
#include "LSMessageLogTbl.h"

class CDbConnection;
class CServerDbLocation;
class CVKDateTime;

class CConfigurableBackendServerDb
{
public:
    // The status value of a missing server database.
    static constexpr unsigned int kStatusServerDbMissing = 6;
    // Mutex waits without a time limit.
    static constexpr unsigned int kWaitForever = 0xFFFFFFFFu;

    CConfigurableBackendServerDb();
    // Releases and deletes a connection that is still set.
    virtual ~CConfigurableBackendServerDb();
    CConfigurableBackendServerDb(const CConfigurableBackendServerDb&) = delete;
    CConfigurableBackendServerDb& operator=(const CConfigurableBackendServerDb&) = delete;

    // True and fills nothing.
    virtual bool PopulateServerDBLocationEditObj(CServerDbLocation& location);
    // The subclass's path of its database folder.
    virtual void BuildDirPathToServerDb(CKRString& out) = 0;
    // Renews a connection idle for longer than seconds (under the
    // database mutex); nothing without a connection.
    virtual void ValidateConnections(unsigned long seconds);
    // The subclass closes all its tables.
    virtual void CloseAllTablesForCodeBaseCleanup() = 0;

    // The status word, each access under the status mutex.
    void SetStatus(unsigned int value);
    // 0 (and a level-2 line) when the mutex was not had within timeoutMs.
    unsigned int GetStatus(unsigned long timeoutMs);
    void AppendStatus(unsigned int bits);
    void ClearStatusFlag(unsigned int bits);
    void SetStatusServerDbMissing();

    CDbConnection* GetCurrentDBConnection() const { return m_pCurrentConnection; }
    // Replaces the pointer only: neither deletes nor tells the manager.
    void SetCurrentDBConnection(CDbConnection* connection) { m_pCurrentConnection = connection; }
    // Binds holder to the connection manager (renewing a failed relational
    // connection first); false without a connection.
    bool GetCurrentDBConnectionSmartPtr(CDBConnectionSmartPtr& holder);
    // Releases a relational connection; the xBase one is the subclass's.
    void UninitializeDbConnection();
    void ValidateConnectionMgr(const CVKDateTime& cutoff, CCurrentDBConnectionMgr* manager);
    // No relational connection is made in this system: null.
    CDbConnection* CreateNewQTConnectionForServerDB(const char* definition);

protected:
    // Deletes the connection and clears it here and in the manager.
    void DeleteCurrentConnection();

    CKRMutex m_dbMutex;                           // serialises use of the connection
    uint8_t m_bTablesOpen = 0;                    // the subclass's tables are open
    CLSMessageLogTblMgr m_logTblMgr;              // "MSGLOG"
    CCurrentDBConnectionMgr m_connectionMgr;      // what the tables use
    int16_t m_nDBType = 0;                        // 1 xBase, 2-5 relational
    CKRMutex m_statusMutex;                       // guards the status word
    uint32_t m_nStatus = 1;                       // meanings given by the subclass
    CDbConnection* m_pCurrentConnection = nullptr;  // owned
};

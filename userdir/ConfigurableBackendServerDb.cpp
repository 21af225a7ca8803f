/*
 * Keeps one database connection usable and publishes the state of the database to other threads.
 * The tables reach the connection through the connection manager, which is handed the pointer when
 * a holder is first bound and loses it before the connection is deleted. A connection that has
 * failed is initialised again either when a holder is requested or when the connections are
 * validated. The status word has a mutex of its own, so asking for the status does not wait for
 * the database mutex.
 */
#include "ConfigurableBackendServerDb.h"

#include <cstdio>

#include "DbConnection.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "VKDateTime.h"

namespace
{

void LogReinitializeFailure(int definitionID)
{
    char text[256];
    std::snprintf(text, sizeof text, "Unable to reinitialize the server database connection for RDBMS definition ID %d.",
                  definitionID);
    LogMessage(2, text, 0, nullptr, nullptr);
}

} // namespace

CConfigurableBackendServerDb::CConfigurableBackendServerDb() = default;

CConfigurableBackendServerDb::~CConfigurableBackendServerDb()
{
    // The manager is still alive here, because members are destroyed only after this body has run.
    DeleteCurrentConnection();
}

void CConfigurableBackendServerDb::DeleteCurrentConnection()
{
    if (m_pCurrentConnection == nullptr)
        return;
    // The manager lets go first; after the delete its pointer would lead the tables to freed
    // memory.
    m_connectionMgr.SetCurrentDBConnection(nullptr, 0);
    delete m_pCurrentConnection;
    m_pCurrentConnection = nullptr;
}

bool CConfigurableBackendServerDb::PopulateServerDBLocationEditObj(CServerDbLocation&)
{
    return true;
}

void CConfigurableBackendServerDb::SetStatus(unsigned int value)
{
    CKRMutexMgr lock(&m_statusMutex, false);
    if (!lock.GetLock(kWaitForever)) {
        LogMessage(2, "Unable to get lock when trying to modify the server db status.", 0, nullptr, nullptr);
        return;
    }
    m_nStatus = value;
}

unsigned int CConfigurableBackendServerDb::GetStatus(unsigned long timeoutMs)
{
    CKRMutexMgr lock(&m_statusMutex, false);
    if (!lock.GetLock(static_cast<unsigned int>(timeoutMs))) {
        LogMessage(2, "Timeout while trying to get lock to check status of server database.", 0, nullptr, nullptr);
        return 0;
    }
    return m_nStatus;
}

void CConfigurableBackendServerDb::AppendStatus(unsigned int bits)
{
    CKRMutexMgr lock(&m_statusMutex, false);
    // Bits already set stay set: appending 1 to a status of 6 gives 7.
    if (lock.GetLock(kWaitForever))
        m_nStatus |= bits;
}

void CConfigurableBackendServerDb::ClearStatusFlag(unsigned int bits)
{
    CKRMutexMgr lock(&m_statusMutex, false);
    if (!lock.GetLock(kWaitForever)) {
        LogMessage(2, "Unable to get lock when trying to modify the server db status.", 0, nullptr, nullptr);
        return;
    }
    // Only the given bits go: clearing 2 in a status of 6 leaves 4.
    m_nStatus &= ~bits;
}

void CConfigurableBackendServerDb::SetStatusServerDbMissing()
{
    // Replaces the whole word, so bits appended earlier are gone.
    SetStatus(kStatusServerDbMissing);
}

bool CConfigurableBackendServerDb::GetCurrentDBConnectionSmartPtr(CDBConnectionSmartPtr& holder)
{
    CDbConnection* connection = m_pCurrentConnection;
    if (connection == nullptr)
        return false;
    if (!connection->IsValid() || connection->GetLastQueryFailed()) {
        if (!connection->Initialize()) {
            LogReinitializeFailure(-1);
            return false;
        }
        // If the mark of the old failure stayed, the next call would initialise the connection
        // again.
        connection->SetLastQueryFailed(false);
    }
    if (m_connectionMgr.GetCurrentDBConnection() == nullptr)
        m_connectionMgr.SetCurrentDBConnection(connection, m_nDBType);
    unsigned char flag = 0;
    return holder.GetDBConnection(&m_connectionMgr, m_nDBType, 0, flag);
}

void CConfigurableBackendServerDb::UninitializeDbConnection()
{
    // Type 1 is the xBase connection, which stays open here.
    if (m_nDBType != 1)
        DeleteCurrentConnection();
}

void CConfigurableBackendServerDb::ValidateConnectionMgr(const CVKDateTime&, CCurrentDBConnectionMgr* manager)
{
    if (manager == nullptr || manager->GetCurrentDBConnection() == nullptr)
        return;
    CDbConnection* connection = manager->GetCurrentDBConnection();
    // A failed last query goes straight to the renewal; otherwise the test decides.
    if (!connection->GetLastQueryFailed() && connection->TestConnection())
        return;
    // The cursors belong to the old state of the connection, so they are released before
    // Initialize renews it.
    manager->ReleaseAllTableCursors();
    // The renewed connection must also pass the test before its failure mark is cleared.
    if (connection->Initialize() && connection->TestConnection()) {
        connection->SetLastQueryFailed(false);
        return;
    }
    LogReinitializeFailure(-1);
}

void CConfigurableBackendServerDb::ValidateConnections(unsigned long seconds)
{
    if (m_pCurrentConnection == nullptr)
        return;
    // An exception from the test or the renewal ends in a log line and does not reach the caller.
    try {
        CKRMutexMgr lock(&m_dbMutex, false);
        if (!lock.GetLock(kWaitForever))
            return;
        // The connection keeps its last use to itself, so every connection
        // is tested; the xBase test is a cheap check of the open context.
        (void)seconds;
        ValidateConnectionMgr(CVKDateTime(kDateTimeNowGMT), &m_connectionMgr);
    } catch (...) {
        LogMessage(2, "Exception encountered in CConfigurableBackendServerDb::ValidateConnections", 0, nullptr,
                   nullptr);
    }
}

CDbConnection* CConfigurableBackendServerDb::CreateNewQTConnectionForServerDB(const char*)
{
    return nullptr;
}

// CLicenseServerDB: options, directory servers and the message log.
#include <memory>

#include "KRLogFront.h"
#include "LicenseServerDB.h"
#include "VKDateTimeList.h"
#include "VKLDAPServer.h"

namespace
{

// The texts here are joined straight onto a prefix ending in "because ", so each must stay a
// clause that finishes that sentence.
const char* const kNotInitialized = "CLicenseDatabase is not initialized.";
const char* const kLogPrefix = "Unable to read the list of log messages from the database because ";

} // namespace

// Returns null when the save may go on, or else the text of the first check that failed, for the
// caller to log after its own prefix. The connection must be in holder before a transaction can
// start on it, and it stays with the caller, who later commits or rolls back through it. With
// useTransaction false no transaction is opened, and the caller must end none.
const char* CLicenseServerDB::BeginSave(CDBConnectionSmartPtr& holder, bool useTransaction)
{
    if (!m_bTablesOpen)
        return kNotInitialized;
    if (!GetCurrentDBConnectionSmartPtr(holder))
        return "the server database connection has been broken.";
    if (useTransaction && !holder.StartTransaction())
        return "could not start a transaction.";
    return nullptr;
}

// ------------------------------------------------------------ options

bool CLicenseServerDB::ReadLSDbOptions(CLSDbOptions& out)
{
    const char* prefix = "Unable to read the database options from the database because ";
    try {
        if (!m_bTablesOpen) {
            LogMessage(2, prefix, kNotInitialized, 0);
            return false;
        }
        if (m_optionsTblMgr.GetOptions(out))
            return true;
        CKRString error;
        m_optionsTblMgr.GetLastErrorStr(error);
        LogMessage(2, prefix, error.GetSafeStringPtr(), 0);
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDatabase::ReadLSDbOptions", 0, nullptr, nullptr);
    }
    return false;
}

// With useTransaction false the caller owns the transaction: a failed write then comes back as a
// bare false, with neither a rollback nor a log line from here.
bool CLicenseServerDB::SaveLSDbOptions(const CLSDbOptions& options, bool useTransaction)
{
    const char* prefix = "Unable to save database options because ";
    CDBConnectionSmartPtr holder;
    try {
        if (const char* problem = BeginSave(holder, useTransaction)) {
            LogMessage(2, prefix, problem, 0);
            return false;
        }
        const bool saved = m_optionsTblMgr.SaveOptions(options) != 0;
        if (!useTransaction)
            return saved;
        if (saved)
            return CommitTransactionWithFileFlushing(holder);
        // The manager's error text is copied before the rollback, so nothing the rollback does can
        // change what is logged.
        CKRString error;
        m_optionsTblMgr.GetLastErrorStr(error);
        holder.RollbackTransaction();
        LogMessage(2, prefix, error.GetSafeStringPtr(), 0);
    } catch (...) {
        if (useTransaction)
            holder.RollbackTransaction();
        LogMessageForException(2, "CLicenseServerDatabase::SaveKRDbOptions", 0, nullptr, nullptr);
    }
    return false;
}

// ------------------------------------------------------------ directory servers

bool CLicenseServerDB::ReadLDAPServers(CVKLDAPServerList& list)
{
    const char* prefix = "Unable to read the list of LDAP Servers from the database because ";
    try {
        if (!m_bTablesOpen) {
            LogMessage(2, prefix, kNotInitialized, 0);
            return false;
        }
        // Only an empty list is filled; one that already holds servers is refused unchanged, so no
        // server can get in twice.
        if (list.GetCount() != 0) {
            LogMessage(2, prefix, "no LDAP Server records were found.", 0);
            return false;
        }
        AllocateSpaceInListForDbRecords(&m_ldapServerTblMgr, &list, 50, 10);
        // A row that cannot be read turns the result false but does not end the scan, so the
        // caller may get false together with a partly filled list.
        bool ok = true;
        for (m_ldapServerTblMgr.Top(); !m_ldapServerTblMgr.Eof(); m_ldapServerTblMgr.Skip(1)) {
            if (m_ldapServerTblMgr.IsDeleted())
                continue;
            auto server = std::make_unique<CVKLDAPServer>();
            if (!m_ldapServerTblMgr.ReadCurrentRecord(*server)) {
                LogMessage(2, prefix, "reading the LDAP Server object failed", 0);
                ok = false;
                continue;
            }
            // The list owns the server only once the add succeeds; release() then keeps the
            // unique_ptr from deleting it. A refused server is deleted here.
            if (list.AddLDAPServer(server.get()))
                server.release();
        }
        // The loop also ends when a move through the table fails, so reaching its end is not yet
        // proof that all rows were seen.
        return ok && !m_ldapServerTblMgr.LastMoveFailed();
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDatabase::ReadAllLDAPServers", 0, nullptr, nullptr);
    }
    return false;
}

// Ordinary failures go into reason instead of the log, because SaveLDAPServers logs the reason
// itself once its transaction is settled. An exception is logged here.
bool CLicenseServerDB::DeleteLDAPServerRecord(unsigned int recordId, CKRString& reason)
{
    const char* prefix = "Unable to delete LDAP Server record because ";
    try {
        if (!m_bTablesOpen) {
            reason = prefix;
            reason += kNotInitialized;
            return false;
        }
        // This id marks a record that has no row yet, so there is nothing to look for in the
        // table.
        if (recordId == kNewDBRecordID) {
            reason = prefix;
            reason += "reading the LDAP Server object failed";
            return false;
        }
        if (m_ldapServerTblMgr.DeleteRecordFromDatabase(recordId))
            return true;
        // The manager's text says why; the caller logs the reason.
        CKRString error;
        m_ldapServerTblMgr.GetLastErrorStr(error);
        reason = prefix;
        reason += error;
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::DeleteLDAPServerRecord", 0, nullptr, nullptr);
    }
    return false;
}

bool CLicenseServerDB::SaveLDAPServers(CVKLDAPServerList& list, bool useTransaction)
{
    const char* prefix = "Unable to save LDAP sever record because ";
    CDBConnectionSmartPtr holder;
    try {
        if (const char* problem = BeginSave(holder, useTransaction)) {
            LogMessage(2, prefix, problem, 0);
            return false;
        }
        CKRString reason;
        bool ok = true;
        // Positions count from 1. The loop tests ok, so the continue after a failure ends it: with
        // a transaction, either the whole list is stored or none of it.
        for (unsigned long i = 1; ok && i <= list.GetCount(); ++i) {
            CVKLDAPServer* server = list.FetchLDAPServerForEdit(i);
            if (server == nullptr)
                continue;
            if (server->m_bMarkedForDeletion) {
                ok = DeleteLDAPServerRecord(server->GetRecordID(), reason);
                continue;
            }
            // The id goes in as the server's present one and is read back after the write, which
            // is how a new server learns its row id.
            unsigned int id = server->GetDBRecordID();
            if (!m_ldapServerTblMgr.WriteRecordToDatabase(*server, &id, 0)) {
                CKRString error;
                m_ldapServerTblMgr.GetLastErrorStr(error);
                reason = prefix;
                reason += error;
                ok = false;
                continue;
            }
            if (server->IsNewDBRecordID())
                server->m_nDBRecordID = id;
            server->m_bRequiresDbSave = 0;
            server->m_bMarkedForDeletion = 0;
        }
        // Without a transaction of its own the method leaves commit and rollback to the caller and
        // reports only through its result.
        if (useTransaction) {
            if (ok)
                ok = CommitTransactionWithFileFlushing(holder);
            else
                holder.RollbackTransaction();
        }
        if (!ok)
            LogMessage(2, reason.GetSafeStringPtr(), 0);
        return ok;
    } catch (...) {
        if (useTransaction)
            holder.RollbackTransaction();
        LogMessageForException(2, "CLicenseServerDatabase::SaveLDAPServerRecord", 0, nullptr, nullptr);
    }
    return false;
}

// ------------------------------------------------------------ message log

bool CLicenseServerDB::SaveLogMessageForConversion(CLSLogMessage& message)
{
    // A failure of any kind, an exception included, returns false without a log line from this
    // method.
    try {
        CKRMutexMgr lock(&m_dbMutex, false);
        if (!ObtainTheDbMutex(lock))
            return false;
        unsigned int newId = kNewDBRecordID;
        // The message's own date is handed over, so the row is not tied to the time of the
        // conversion. The new row's id is received in newId and dropped.
        return m_logTblMgr.InsertNewLogRecord(&newId, message.m_nLevel, message.m_strMessage.GetSafeStringPtr(),
                                              message.m_nErrorNumber, message.m_strUserName.GetSafeStringPtr(),
                                              &message.m_dtLogDate, nullptr);
    } catch (...) {
    }
    return false;
}

bool CLicenseServerDB::ReadAllLogMessagesIntoList(CLSLogMessageList* list)
{
    if (list == nullptr)
        return false;
    try {
        // Emptied before the mutex is asked for: if the lock fails, the caller holds an empty list
        // and not the messages of an earlier read.
        list->EmptyListAndDeleteContents();
        CKRMutexMgr lock(&m_dbMutex, false);
        if (!ObtainTheDbMutex(lock))
            return false;
        bool ok = true;
        for (m_logTblMgr.Top(); !m_logTblMgr.Eof(); m_logTblMgr.Skip(1)) {
            if (m_logTblMgr.IsDeleted())
                continue;
            auto message = std::make_unique<CLSLogMessage>();
            if (!m_logTblMgr.ReadCurrentRecord(*message)) {
                LogMessage(2, kLogPrefix, "reading the log message object failed", 0);
                ok = false;
                continue;
            }
            if (list->AddLogMessageToList(message.get()))
                message.release();
        }
        return ok && !m_logTblMgr.LastMoveFailed();
    } catch (...) {
        LogMessage(2, kLogPrefix, "an unexpected error occurred in CLicenseServerDB::ReadAllLogMessagesIntoList.",
                   0);
    }
    return false;
}

// Pages are cut from all live rows before the level filter is applied, so a page may give fewer
// than pageSize messages, or none. Likewise total counts live rows, not matches.
bool CLicenseServerDB::ReadFilteredLogMessagesIntoList(short level, CLSLogMessageFilteredList::LogFilterType filter,
                                                       long page, long pageSize, CLSLogMessageList* list,
                                                       unsigned long* total, CVKDateTimeList* pageDates)
{
    unsigned long counted = 0;
    bool ok = false;
    try {
        if (list != nullptr)
            list->EmptyListAndDeleteContents();
        CKRMutexMgr lock(&m_dbMutex, false);
        if (list != nullptr && ObtainTheDbMutex(lock)) {
            ok = true;
            // No page has the number -1, so the first live row counts as the start of a page and
            // has its date recorded.
            long previousPage = -1;
            for (m_logTblMgr.Top(); !m_logTblMgr.Eof(); m_logTblMgr.Skip(1)) {
                if (m_logTblMgr.IsDeleted())
                    continue;
                // Pages count from 0: with pageSize 100 the row that finds counted at 250 is on
                // page 2. A pageSize of zero or less puts every row on page 0 and avoids the
                // division.
                const long rowPage = pageSize > 0 ? static_cast<long>(counted / pageSize) : 0;
                ++counted;
                // Each page gets one date, that of its first live row, whatever that row's level
                // and whichever page was asked for.
                if (rowPage != previousPage && pageDates != nullptr) {
                    auto date = std::make_unique<CVKDateTime>();
                    m_logTblMgr.GetLogDateTime(*date);
                    if (pageDates->AddDateTime(date.get()))
                        date.release();
                }
                previousPage = rowPage;
                // The scan goes on past the wanted page, as total and pageDates need the whole
                // table.
                if (rowPage != page)
                    continue;
                const short rowLevel = m_logTblMgr.GetLevel();
                // Filter 0 takes the given level and those below, 1 the given level and those
                // above, any other value the level alone. For level 2, filter 0 takes 1 and 2,
                // while filter 1 takes 2 and 3.
                const bool taken = rowLevel == level || (filter == 0 && rowLevel < level) ||
                                   (filter == 1 && rowLevel > level);
                if (!taken)
                    continue;
                auto message = std::make_unique<CLSLogMessage>();
                if (!m_logTblMgr.ReadCurrentRecord(*message)) {
                    LogMessage(2, kLogPrefix, "reading the log message object failed", 0);
                    ok = false;
                    continue;
                }
                if (list->AddLogMessageToList(message.get()))
                    message.release();
            }
            ok = ok && !m_logTblMgr.LastMoveFailed();
        }
    } catch (...) {
        LogMessage(2, kLogPrefix, "an unexpected error occurred in CLicenseServerDB::ReadFilteredLogMessagesIntoList.",
                   0);
        ok = false;
    }
    // Set on failure too: it is 0 when list is null or the mutex was not obtained, and the rows
    // counted so far after an exception.
    if (total != nullptr)
        *total = counted;
    return ok;
}

bool CLicenseServerDB::ClearLogTable()
{
    try {
        CKRMutexMgr lock(&m_dbMutex, false);
        if (!ObtainTheDbMutex(lock))
            return false;
        m_logTblMgr.ClearLog();
        return m_logTblMgr.FlushIfWrittenTo();
    } catch (...) {
    }
    return false;
}

// The cutoff itself is included: with a cutoff of 12:00 a row of 12:00 goes and one of 12:01
// stays.
bool CLicenseServerDB::DeleteLogMessageRecordsByDate(const CVKDateTime& cutoff)
{
    try {
        // A date that was never set gives no limit to compare with, so nothing is deleted.
        if (!cutoff.IsDateTimeSet())
            return false;
        CKRMutexMgr lock(&m_dbMutex, false);
        if (!ObtainTheDbMutex(lock))
            return false;
        for (m_logTblMgr.Top(); !m_logTblMgr.Eof(); m_logTblMgr.Skip(1)) {
            if (m_logTblMgr.IsDeleted())
                continue;
            CVKDateTime when;
            m_logTblMgr.GetLogDateTime(when);
            // The first row that cannot be deleted ends the run. Rows deleted before it stay
            // deleted, as no transaction is opened here.
            if (when <= cutoff && !m_logTblMgr.DeleteCurrentRecordFromDatabase(m_logTblMgr.GetRecordID()))
                return false;
        }
        return !m_logTblMgr.LastMoveFailed();
    } catch (...) {
    }
    return false;
}

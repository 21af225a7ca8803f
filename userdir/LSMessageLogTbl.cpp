/*
 * Maps one row of the message log table to a CLSLogMessage and back, and gives callers a guarded
 * way to it. The field objects must be bound by InitializeAllFieldObjects before a row is read or
 * written. Saving a CLSLogMessage and appending a message directly both end in
 * WriteMessageColumns, so the two paths fill the same five columns. The manager keeps a second
 * pointer to its table, typed for the log calls, and tests it before forwarding.
 */
#include "LSMessageLogTbl.h"

#include "LSLogMessage.h"
#include "LSUserChildTbls.h"
#include "VKDateTime.h"

// The names must match those passed to InitializeFieldObject below, and the null entry ends the
// list. "LogLevel" is one character wide, so levels 0 to 9 fit.
const FIELD4INFO CCbDbTblLSMessageLog::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"LogDate", 'T', 8, 0, 0},   {"LogLevel", 'N', 1, 0, 0},
    {"Message", 'C', 255, 0, 0}, {"ErrorNum", 'N', 10, 0, 0}, {"UserName", 'C', 65, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

CLSMessageLogTblGeneric::~CLSMessageLogTblGeneric() = default;

bool CCbDbTblLSMessageLog::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "MSGLOG", kColumns, kLSRecordIdTags);
}

bool CCbDbTblLSMessageLog::MemoFileUsed()
{
    return false;
}

bool CCbDbTblLSMessageLog::InitializeAllFieldObjects()
{
    bool ok = InitializeFieldObject(m_fieldLogDate, "LogDate");
    // The call stands left of && so that each field is still bound after an earlier one failed; ok
    // stays false once any of them fails.
    ok = InitializeFieldObject(m_fieldLogLevel, "LogLevel") && ok;
    ok = InitializeFieldObject(m_fieldMessage, "Message") && ok;
    ok = InitializeFieldObject(m_fieldErrorNumber, "ErrorNum") && ok;
    return InitializeFieldObject(m_fieldUserName, "UserName") && ok;
}

bool CCbDbTblLSMessageLog::WriteMessageColumns(const CVKDateTime& when, int level, const CKRString& message,
                                               long errorNumber, const CKRString& userName)
{
    bool ok = SetDateTimeFieldValue(m_fieldLogDate, when);
    ok = m_fieldLogLevel.SetLongFieldValue(level) && ok;
    ok = m_fieldMessage.SetStringFieldValue(message) && ok;
    ok = m_fieldErrorNumber.SetLongFieldValue(errorNumber) && ok;
    return m_fieldUserName.SetStringFieldValue(userName) && ok;
}

bool CCbDbTblLSMessageLog::WriteEachField(const CItemWithDBRecordId& record, unsigned int)
{
    // A record of another type is refused here, before any column is changed. The record id is not
    // among the columns written.
    const auto* message = dynamic_cast<const CLSLogMessage*>(&record);
    if (message == nullptr)
        return false;
    return WriteMessageColumns(message->m_dtLogDate, message->m_nLevel, message->m_strMessage,
                               message->m_nErrorNumber, message->m_strUserName);
}

bool CCbDbTblLSMessageLog::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    auto* message = dynamic_cast<CLSLogMessage*>(&record);
    if (message == nullptr)
        return false;
    message->m_nDBRecordID = ReadRecordID();
    GetLogDateTime(&message->m_dtLogDate);
    message->m_nLevel = GetLevel();
    m_fieldMessage.GetStringFieldValue(message->m_strMessage);
    // The field returns a long, which is 64 bits wide on some platforms, while the member takes
    // 32.
    message->m_nErrorNumber = static_cast<int32_t>(m_fieldErrorNumber.GetLongFieldValue());
    m_fieldUserName.GetStringFieldValue(message->m_strUserName);
    return true;
}

bool CCbDbTblLSMessageLog::InsertNewLogRecord(unsigned int* newId, int level, const CKRString& message,
                                              long errorNumber, const CKRString& userName, const CVKDateTime* when,
                                              const CDbConnection*)
{
    bool appended = false;
    try {
        unsigned int id = kNewDBRecordID;
        bool recalled = false;
        if (!GetNextAvailableRecordID(id, &recalled))
            return false;
        // The current GMT time is the default; a null or unset time from the caller leaves it in
        // place.
        CVKDateTime stamp(kDateTimeNowGMT);
        if (when != nullptr && when->IsDateTimeSet())
            stamp = *when;
        if (recalled) {
            // After the ids wrapped: the deleted row with this id was
            // recalled and takes the message in place.
            WriteMessageColumns(stamp, level, message, errorNumber, userName);
            appended = true;
        } else if (StartNewRow(id)) {
            WriteMessageColumns(stamp, level, message, errorNumber, userName);
            // The row is started, filled and only then appended, since d4append stores the record
            // as it stands at that moment. It returns 0 on success.
            appended = d4append(m_table.data) == 0;
        }
        if (newId != nullptr)
            *newId = appended ? id : kNewDBRecordID;
    } catch (...) {
        // An exception from any step above turns into a plain false with no usable id, so it does
        // not reach the code that was logging.
        if (newId != nullptr)
            *newId = kNewDBRecordID;
        return false;
    }
    return appended;
}

void CCbDbTblLSMessageLog::ClearLog()
{
    try {
        // d4delete only marks the current row, so the position stays valid for Skip. An empty
        // table ends the loop at once, with the written flag not set here.
        for (Top(); !Eof(); Skip(1)) {
            SetTableWasWrittenToFlag();
            d4delete(m_table.data);
        }
    } catch (...) {
    }
}

int16_t CCbDbTblLSMessageLog::GetLevel()
{
    return m_fieldLogLevel.GetShortFieldValue();
}

void CCbDbTblLSMessageLog::GetLogDateTime(CVKDateTime* out)
{
    if (out != nullptr)
        m_fieldLogDate.GetDateTimeFieldValue(*out);
}

void CLSMessageLogTblMgr::DoPostSetTable(CTblGeneric* table)
{
    // The log interface does not derive from CTblGeneric, so the cast has to be a dynamic one
    // across the object's bases. A null table or one of another kind gives null, which
    // IsTableValid turns into false.
    m_pLogTable = dynamic_cast<CLSMessageLogTblGeneric*>(table);
}

bool CLSMessageLogTblMgr::IsTableValid()
{
    return m_pLogTable != nullptr && CTblMgr::IsTableValid();
}

void CLSMessageLogTblMgr::GetLogDateTime(CVKDateTime& out)
{
    if (IsTableValid())
        m_pLogTable->GetLogDateTime(&out);
}

void CLSMessageLogTblMgr::ClearLog()
{
    if (IsTableValid())
        m_pLogTable->ClearLog();
}

bool CLSMessageLogTblMgr::InsertNewLogRecord(unsigned int* newId, int level, const char* message, long errorNumber,
                                             const char* userName, const CVKDateTime* when,
                                             const CDbConnection* connection)
{
    // The table is tested first, so the two strings are built only when there is a table to
    // receive them.
    return IsTableValid() && m_pLogTable->InsertNewLogRecord(newId, level, CKRString(message), errorNumber,
                                                             CKRString(userName), when, connection);
}

int16_t CLSMessageLogTblMgr::GetLevel()
{
    // A row may hold level 0 too, so the value alone does not tell whether a table is set.
    return IsTableValid() ? m_pLogTable->GetLevel() : 0;
}

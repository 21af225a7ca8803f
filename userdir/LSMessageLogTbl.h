// The user directory's message log table "MSGLOG": one row per logged
// message, mapped to CLSLogMessage, with a direct append of a new message
// and a clear that marks every row deleted. CLicenseServerDB saves, reads,
// pages, deletes and clears messages through CLSMessageLogTblMgr.
#pragma once

#include "CbDbTblGeneric.h"
#include "TblMgr.h"

class CDbConnection;
class CVKDateTime;

class CLSMessageLogTblGeneric
{
public:
    virtual ~CLSMessageLogTblGeneric();
    // "LogDate" of the current row into out.
    virtual void GetLogDateTime(CVKDateTime* out) = 0;
    // Marks every row deleted (they go at the next pack).
    virtual void ClearLog() = 0;
    // Appends one message (see the .cpp); newId receives its id, or all
    // ones when the append failed. connection is not used.
    virtual bool InsertNewLogRecord(unsigned int* newId, int level, const CKRString& message, long errorNumber,
                                    const CKRString& userName, const CVKDateTime* when,
                                    const CDbConnection* connection) = 0;
    // "LogLevel" of the current row.
    virtual int16_t GetLevel() = 0;
};

class CCbDbTblLSMessageLog : public CCbDbTblGeneric, public CLSMessageLogTblGeneric
{
public:
    static const FIELD4INFO kColumns[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool MemoFileUsed() override;
    bool InitializeAllFieldObjects() override;

    bool InsertNewLogRecord(unsigned int* newId, int level, const CKRString& message, long errorNumber,
                            const CKRString& userName, const CVKDateTime* when,
                            const CDbConnection* connection) override;
    void ClearLog() override;
    int16_t GetLevel() override;
    void GetLogDateTime(CVKDateTime* out) override;

private:
    bool WriteMessageColumns(const CVKDateTime& when, int level, const CKRString& message, long errorNumber,
                             const CKRString& userName);

    CKRField4 m_fieldLogDate;       // "LogDate"
    CKRField4 m_fieldLogLevel;      // "LogLevel", one digit
    CKRField4Memo m_fieldMessage;   // "Message" (C 255, cut at byte 255)
    CKRField4 m_fieldErrorNumber;   // "ErrorNum"
    CKRField4 m_fieldUserName;      // "UserName"
};

class CLSMessageLogTblMgr : public CTblMgr
{
public:
    void DoPostSetTable(CTblGeneric* table) override;
    bool IsTableValid() override;
    // Each does nothing (false, 0, out unchanged) while no log table is set.
    virtual void GetLogDateTime(CVKDateTime& out);
    virtual void ClearLog();
    virtual bool InsertNewLogRecord(unsigned int* newId, int level, const char* message, long errorNumber,
                                    const char* userName, const CVKDateTime* when, const CDbConnection* connection);
    virtual int16_t GetLevel();

private:
    CLSMessageLogTblGeneric* m_pLogTable = nullptr;  // the table's interface, not owned
};

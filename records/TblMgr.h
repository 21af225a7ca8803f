// Table managers: callers never hold a table directly but a manager that
// owns one table object and forwards every table operation to it.
// CTblMgr refuses every operation while no table is set (with an error
// text of its own), accepts only an xBase connection, and hands the
// table's last error over once (GetLastErrorStr / GetLastErrorNum).
// CTblWUserIDTblMgr is the manager of the tables whose rows belong to one
// user. Concrete managers (the ownership-lock and server-id managers, the
// user directory's) derive from these, cache their table's interface in
// DoPostSetTable and add typed operations.
#pragma once

#include <cstdint>

#include "KRString.h"

class CCurrentDBConnectionMgr;
class CItemWithDBRecordId;
class CTblGeneric;
class CTblWUserIDTblGeneric;

class CTblMgr
{
public:
    // Name given for a manager without a table.
    static constexpr const char* kInvalidTableName = "Inv Tbl Obj";

    CTblMgr();
    // Deletes the table.
    virtual ~CTblMgr();
    CTblMgr(const CTblMgr&) = delete;
    CTblMgr& operator=(const CTblMgr&) = delete;

    // Deletes the current table and takes ownership of table (may be
    // null), giving it the project id and the conversion mode.
    virtual void SetTable(CTblGeneric* table, unsigned int projectID, bool conversionMode);
    // Called with each new table (null included); does nothing here.
    virtual void DoPostSetTable(CTblGeneric* table);
    // True when a table is set; else the own error text is set.
    virtual bool IsTableValid();
    // Only with an xBase connection current in manager; else the own
    // error "An invalid connection object was passed in for
    // initialization.".
    virtual bool Initialize(CCurrentDBConnectionMgr* manager);
    virtual bool Uninitialize();
    virtual bool CreateTable();
    virtual bool CloseTable();
    virtual bool SeekToNextRecord(unsigned int id, bool* found);
    virtual bool SeekByRecordID(unsigned int id, bool* found);
    virtual bool DeleteCurrentRecordFromDatabase(unsigned int id);
    virtual bool DeleteRecordFromDatabase(unsigned int id);
    virtual bool DeleteAllRecords();
    virtual bool WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a);
    virtual bool WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a,
                                       unsigned int b);
    // A failure sets the own error text naming the table.
    virtual bool ReadCurrentRecord(CItemWithDBRecordId& record);
    virtual bool WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a);
    virtual bool WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a, unsigned int b);
    virtual bool GetNextAvailableRecordID(unsigned int& id, bool* recalled);
    virtual bool IsDeleted();
    virtual bool Top();
    virtual bool Bottom();
    // True without a table, so that no scan runs on for ever.
    virtual bool Eof();
    virtual bool Bof();
    virtual long RecordCount();
    virtual long GetNonDeletedRecordCount();
    virtual bool Skip(long count);
    // The table's LastMoveFailed; true without a table.
    virtual bool LastMoveFailed();
    virtual unsigned int GetRecordID();
    virtual bool OpenTable(bool exclusive);
    virtual bool InsertRecordInDatabase(const CItemWithDBRecordId& record, unsigned int id, unsigned int a);
    virtual unsigned int GetParentRecordID();
    // The table's project id (not its column).
    virtual unsigned int GetProjectIDColumn();
    virtual bool SeekToFirstParentID(unsigned int id, bool* found);
    virtual bool SeekToNextParentID(unsigned int id, bool* found);
    virtual void SetAllDefaults();
    virtual void RecallCurrentRecord();
    virtual bool DoesTableExist();
    virtual bool PackDatabaseTable();
    virtual bool FlushIfWrittenTo();
    virtual bool Flush();
    virtual void SetDBConversionMode(bool on);
    virtual bool IsDBConversionMode() const;

    // The table's name, or "Inv Tbl Obj" without a table.
    void GetTableName(CKRString& out);
    const CKRString& GetTableName();
    // The own error once (when set), else the table's last error; the
    // table's error is cleared either way. hasError: out is not empty.
    void GetLastErrorStr(CKRString& out, bool* hasError = nullptr);
    // 0 after an own error, else the table's last error number.
    int32_t GetLastErrorNum();
    void SetProjectID(unsigned int id);
    bool IsTableOpen();
    CTblGeneric* GetTable() const { return m_pTable; }

protected:
    // Sets the own error text and flag.
    void SetOwnError(const CKRString& text);

    CTblGeneric* m_pTable = nullptr;  // owned
    CKRString m_strError;             // the manager's own error text
    uint8_t m_bError = 0;             // the own error text is pending
    uint32_t m_nProjectID = 0;        // the project id handed to the table
};

class CTblWUserIDTblMgr : public CTblMgr
{
public:
    void DoPostSetTable(CTblGeneric* table) override;
    // False (without an own error) when the table lacks the interface.
    bool IsTableValid() override;
    // The current row's user id; 0xFFFFFFFF when not valid.
    virtual unsigned int GetUserID();

protected:
    CTblWUserIDTblGeneric* m_pUserIDTable = nullptr;  // the table's interface, not owned
};

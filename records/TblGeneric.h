// CTblGeneric: the table interface every table of the system implements
// (the xBase implementation is CCbDbTblGeneric). It holds what every table
// keeps (name, last error text and number, open and initialised flags, the
// record-id counter and its range, the conversion-mode flag, the project
// id) and, as static helpers, the list texts of record ids that option
// values and id columns store. Callers reach a table through its manager
// (TblMgr.h), which owns it.
//
// CTblWUserIDTblGeneric is the interface of the tables whose rows belong
// to one user: the user id of the current row.
#pragma once

#include <cstdint>

#include "KRString.h"

class CAdvDynamicArray;
class CCurrentDBConnectionMgr;
class CItemWithDBRecordId;
class LList;

class CTblGeneric
{
public:
    // Record ids run from kMinRecordID to kMaxRecordID.
    static constexpr uint32_t kMinRecordID = 1;
    static constexpr uint32_t kMaxRecordID = 0x7FFFFFFF;

    CTblGeneric();
    virtual ~CTblGeneric();
    CTblGeneric(const CTblGeneric&) = delete;
    CTblGeneric& operator=(const CTblGeneric&) = delete;

    virtual bool Initialize(CCurrentDBConnectionMgr* manager) = 0;
    virtual void Uninitialize() = 0;
    virtual bool CreateTable() = 0;
    virtual void CloseTable() = 0;
    virtual bool SeekToNextRecord(unsigned int id, bool* found) = 0;
    virtual bool SeekByRecordID(unsigned int id, bool* found) = 0;
    virtual bool DeleteCurrentRecordFromDatabase(unsigned int id) = 0;
    virtual bool DeleteRecordFromDatabase(unsigned int id) = 0;
    virtual bool DeleteAllRecords() = 0;
    virtual bool WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a) = 0;
    virtual bool WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a,
                                       unsigned int b) = 0;
    virtual bool ReadCurrentRecord(CItemWithDBRecordId& record) = 0;
    virtual bool WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a) = 0;
    virtual bool WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a, unsigned int b) = 0;
    virtual bool GetNextAvailableRecordID(unsigned int& id, bool* recalled) = 0;
    virtual bool IsDeleted() = 0;
    virtual bool Top() = 0;
    virtual bool Bottom() = 0;
    virtual bool Eof() = 0;
    virtual bool Bof() = 0;
    virtual long RecordCount() = 0;
    virtual long GetNonDeletedRecordCount() = 0;
    virtual bool Skip(long count) = 0;
    // True when the last Top, Bottom or Skip failed (a damaged row or
    // index) rather than reaching an end: a scan "Top; while not Eof:
    // Skip(1)" that stops with this set has not seen every row. False here.
    virtual bool LastMoveFailed();
    virtual unsigned int GetRecordID() = 0;
    virtual bool OpenTable(bool exclusive) = 0;
    virtual bool InsertRecordInDatabase(const CItemWithDBRecordId& record, unsigned int id, unsigned int a) = 0;
    virtual bool DoesTableExist() = 0;
    virtual bool PackDatabaseTable() = 0;
    virtual bool FlushIfWrittenTo() = 0;
    virtual bool Flush() = 0;
    // Does nothing (tables without server-side cursors).
    virtual void FreeCursor();
    virtual unsigned int GetProjectIDColumn() = 0;
    virtual bool SetProjectIDColumn(unsigned int id) = 0;
    virtual int16_t GetDBType() = 0;
    virtual void SetTableWasWrittenToFlag();
    // False: the table has no parent ids.
    virtual bool SeekToFirstParentID(unsigned int id, bool* found);
    virtual bool SeekToNextParentID(unsigned int id, bool* found);
    virtual void SetAllDefaults();
    virtual void RecallCurrentRecord();
    virtual unsigned int GetProjectID();
    virtual void SetProjectID(unsigned int id);
    // 0xFFFFFFFF: no parent.
    virtual unsigned int GetParentRecordID();
    // The row mapping of a concrete table: record into the current row's
    // buffer / current row into record.
    virtual bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) = 0;
    virtual bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a, unsigned int b) = 0;
    virtual bool ReadEachField(CItemWithDBRecordId& record) = 0;

    const CKRString& GetTableName() const { return m_strTableName; }
    const CKRString& GetLastErrorText() const { return m_strLastError; }
    int32_t GetLastErrorNumber() const { return m_nLastErrorNum; }
    void ClearLastError();
    bool IsOpen() const { return m_bOpen != 0; }
    bool IsInitialized() const { return m_bInitialized != 0; }
    void SetDBConversionMode(bool on) { m_bDBConversionMode = on ? 1 : 0; }
    bool IsDBConversionMode() const { return m_bDBConversionMode != 0; }

    // The 4-byte items of list as unsigned decimals separated by " ", cut
    // at maximum bytes (a cut is logged at level 3). A null list gives "".
    static void ConvertArrayToDelimitedString(const LList* list, CKRString& out, short maximum);
    // Appends to list (4-byte items) each blank-separated number of text;
    // a word that is no number, or a number beyond 32 bits, is skipped.
    // Returns list.
    static LList* ConvertDelimitedStringToLList(const CKRString& text, LList* list);
    // A new array of 4-byte items filled as above; the caller owns it.
    static CAdvDynamicArray* ConvertDelimitedStringToArray(const CKRString& text);
    // Keeps the first of each value of a comma-separated list, in order;
    // true when the text's length did not change.
    static bool MakeCommaSepListValuesUnique(CKRString& text);

protected:
    CKRString m_strTableName;       // file stem of the table
    CKRString m_strLastError;       // text of the last failure
    int32_t m_nLastErrorNum;        // kit's error code of the last failure
    uint8_t m_bOpen;                // the table's files are open
    uint8_t m_bInitialized;         // Initialize succeeded
    uint32_t m_nNextRecordID;       // next id to hand out
    uint32_t m_nMaxRecordID;        // highest id
    uint32_t m_nMinRecordID;        // lowest id
    uint8_t m_bWrapped;             // ids passed the maximum once: new ids are searched for
    uint8_t m_bDBConversionMode;    // insert a stored record whose row is missing
    uint32_t m_nProjectID;          // the table's project id
};

class CTblWUserIDTblGeneric
{
public:
    virtual ~CTblWUserIDTblGeneric();
    // The user id of the current row.
    virtual unsigned int GetUserID() = 0;
};

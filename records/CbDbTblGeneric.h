// CCbDbTblGeneric: one xBase table seen through the table interface. It
// creates, opens, closes and packs the table's files (N.KRT data, N.KRI
// index, N.FPT memo in the connection's directory), seeks rows by record
// id, hands out record ids, inserts, overwrites and deletes rows, and gives
// a concrete table the hooks that map one row to one record.
//
// Every table has the numeric column "idRecord" (N10) with the unique tag
// "tRecordId" on it. A concrete table derives from this class and gives:
//   - Initialize(manager): InitializeTblGeneric(manager, name, columns, tags)
//     with its static column and tag lists (both end with a null name);
//   - InitializeAllFieldObjects(): InitializeFieldObject for each of its
//     wrapper members (all are tried; true when all were found);
//   - MemoFileUsed(): whether a column is M;
//   - WriteEachField(record, a) (and the (a, b) form when it uses it): the
//     record into the current row's buffer (the table writes "idRecord");
//   - ReadCurrentRecord(record) or ReadEachField(record): the current row
//     into the record (GetRecordID() is the row's id).
//
// A table finds its connection through the current-connection manager it
// was initialised with, which must hold an xBase connection. Operations
// return false and leave a text in the last-error text and the kit's code
// in the last-error number; the manager (TblMgr.h) hands both over.
//
// Ids run from 1 to 0x7FFFFFFF, handed out in increasing order from the
// highest stored id; after the maximum the lowest id without a live row is
// taken, recalling a deleted row with that id. A stored id outside the
// range is damage (a level-5 line) and never sets the next id, and a row
// whose id column holds no id cannot be read as a record.
//
// Damage the kit finds (a damaged header, row, memo or index that cannot be
// rebuilt) is reported at level 5 as the kit describes it (what, where, why)
// and becomes the last-error text: a scan that meets it stops with
// LastMoveFailed set, a read of the row fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KRField4.h"
#include "TblGeneric.h"
#include "XBase.h"

class CCbDbConnection;
class CVKDate;
class CVKDateTime;

class CCbDbTblGeneric : public CTblGeneric
{
public:
    CCbDbTblGeneric();
    // Closes an open table.
    ~CCbDbTblGeneric() override;

    // InitializeTblGeneric with the table's own name and lists.
    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    // Refused when already initialised; stores the manager (not owned), the
    // name and the lists (kept, not copied: static lists of the subclass).
    bool InitializeTblGeneric(CCurrentDBConnectionMgr* manager, const CKRString& name, const FIELD4INFO* columns,
                              const TAG4INFO* tags);
    void Uninitialize() override;

    // Creates the files and leaves the table open. Refused while a
    // transaction is active; a failure removes what it made.
    bool CreateTable() override;
    // Exclusive: the kit's access mode 2; otherwise the connection's mode.
    bool OpenTable(bool exclusive) override;
    bool OpenTableCodeBase(int accessMode);
    // Closes index and data file. A table taking part in the active
    // transaction rolls it back first (a level-3 line).
    void CloseTable() override;
    // True when the data or the index file exists as a regular file.
    bool DoesTableExist() override;
    // Only while closed and outside a transaction: opens with the
    // exclusive probe, removes deleted rows, compresses the memo file.
    bool PackDatabaseTable() override;
    // Whether any writer of this table marks rows deleted (true here). A
    // table whose records are deleted through a column of their own says
    // false: a row marked deleted there is damage, and the pack names it
    // and keeps every row rather than drop a record no one deleted.
    virtual bool WritersMarkRowsDeleted() const;
    // The memo columns every writer of this table fills in every row (none
    // here). A row that points at no memo there lost its pointer to
    // damage: the pack then leaves the memo file as it is, for the blocks
    // no row points at any more may hold the lost memo.
    virtual std::vector<const char*> MemoColumnsEveryRowFills() const;
    // What the layout of the memo file shows of damage that a compaction
    // would erase, as the table's own rules tell it (none here): "" when
    // nothing. The pack then leaves the memo file as it is. Called with
    // the table open for the pack; may move the cursor in record order.
    virtual std::string MemoLayoutDamage();

    // Cursor (in the order of the selected tag).
    bool Top() override;
    bool Bottom() override;
    bool Skip(long count) override;
    bool Eof() override;
    bool Bof() override;
    bool IsDeleted() override;
    long RecordCount() override;
    long GetNonDeletedRecordCount() override;
    bool LastMoveFailed() override;
    // The current row's "idRecord" (its low 32 bits).
    unsigned int GetRecordID() override;
    // The current row's "idRecord", or another id column of it, as the id
    // of the record read from the row (1 to 0x7FFFFFFF). A value that is no
    // id (blank, letters, 0, above the maximum) is damage: a level-5 line
    // names the table, the row and what the column holds, then
    // kFieldDamagedThrow is thrown, so that the row's read fails.
    unsigned int ReadRecordID();
    unsigned int ReadIDColumn(CKRField4& field);
    // A column of the current row holds what no read may take for a value:
    // a level-5 line "CCbDbTblGeneric::ReadCurrentRecord - The table T is
    // damaged: row n holds <holds> in its column C, which is <which>.",
    // which also becomes the last error; then kFieldDamagedThrow.
    [[noreturn]] void DamagedColumn(FIELD4* column, const std::string& holds, const std::string& which);
    // The bytes of a column of the current row and their count, for the
    // memo wrappers (valid until the row changes). A memo the memo file
    // cannot give is damage: reported, then kFieldDamagedThrow (it is never
    // read as an empty text).
    const char* ReadMemoText(FIELD4* column, unsigned long& length);

    // Seeks that never find a deleted row. True when the seek was good
    // (found, or positioned after, or at the end); found tells which.
    bool SeekByRecordID(unsigned int id, bool* found) override;
    bool SeekToFirstRecord(Tag4& tag, unsigned int id, bool* found);
    bool SeekToNextRecord(unsigned int id, bool* found) override;
    bool Select(Tag4& tag);

    // A new record (id all ones) gets the next id: a recalled row is
    // overwritten, else a row is appended. A stored record's row is
    // overwritten (inserted with its id in conversion mode). outId gets the
    // id, or all ones on failure.
    bool WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a) override;
    bool WriteRecordToDatabase(const CItemWithDBRecordId& record, unsigned int* outId, unsigned int a,
                               unsigned int b) override;
    // Appends a row with the given id in 1..0x7FFFFFFF.
    bool InsertRecordInDatabase(const CItemWithDBRecordId& record, unsigned int id, unsigned int a) override;
    virtual bool InsertRecordInDatabase(const CItemWithDBRecordId& record, unsigned int id, unsigned int a,
                                        unsigned int b);
    // Takes the next id and starts a new row with "idRecord" written (the
    // caller writes the columns and completes it with d4append), or leaves
    // a recalled row current (*recalled true).
    bool InsertNewRow(bool* recalled);
    bool WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a) override;
    bool WriteCurrentRecord(const CItemWithDBRecordId& record, unsigned int a, unsigned int b) override;
    // ReadEachField on the current row.
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    bool DeleteRecordFromDatabase(unsigned int id) override;
    bool DeleteCurrentRecordFromDatabase(unsigned int id) override;
    bool DeleteCurrentRecord();
    bool DeleteAllRecords() override;
    void RecallCurrentRecord() override;

    // The next id no row holds (a seek makes sure, and sets the ids up again
    // when an index rebuilt since the open names the one set up).
    bool GetNextAvailableRecordID(unsigned int& id, bool* recalled) override;
    // Whether a row, live or deleted, holds the id; false when the seek failed.
    bool IsRecordIDHeld(unsigned int id, bool& held);
    bool InitializeNextAvailableRecID();

    bool Flush() override;
    bool FlushIfWrittenTo() override;
    void SetTableWasWrittenToFlag() override;

    unsigned int GetProjectIDColumn() override;
    bool SetProjectIDColumn(unsigned int id) override;
    // 1: the xBase type.
    int16_t GetDBType() override;

    // The generic table maps no rows.
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a, unsigned int b) override;
    bool ReadEachField(CItemWithDBRecordId& record) override;

    virtual bool GetUsesProjectID();
    virtual bool MemoFileUsed() = 0;
    virtual bool InitializeAllFieldObjects() = 0;
    // Run after the record ids are set up at open and create; true.
    virtual bool InitializeOtherNextValues();

    // Binds a wrapper to a column of the open table (unbound while the
    // table is closed); true when the column exists. A column or tag the
    // table lacks is named in the open's error text.
    bool InitializeFieldObject(CKRField4& field, const char* name);
    bool InitializeFieldObject(CKRField4Memo& field, const char* name);
    bool InitializeTagObject(Tag4& tag, const char* name);

    // Date columns in the 8- and 16-character text forms and T columns. A
    // null target makes a read do nothing.
    bool Get8CharDateFieldValue(CKRField4& field, CVKDate* out);
    bool Set8CharDateFieldValue(CKRField4& field, const CVKDate& value);
    bool Get16CharDateFieldValue(CKRField4& field, CVKDate* out);
    bool Set16CharDateFieldValue(CKRField4& field, const CVKDate& value);
    bool GetDateTimeFieldValue(CKRField4& field, CVKDateTime* out);
    bool SetDateTimeFieldValue(CKRField4& field, const CVKDateTime& value);

    // A long text over count consecutive columns.
    bool WriteMultiColumnStringValue(CKRField4* fields, const CKRString& text, int count);
    void ReadMultiColumnStringValue(CKRField4* fields, CKRString& out, int count);
    bool WriteEncryptedMultiColumnStringValue(CKRField4* fields, const CKRString& text, int count, int padWidth,
                                              int level);
    void ReadEncryptedMultiColumnStringValue(CKRField4* fields, CKRString& out, int count, int level);
    // Writes up to 255 bytes of text from position on (raw) and advances
    // position past them.
    bool SetSpanningStringFieldValue(CKRField4& field, const char* text, unsigned long& position);

    bool IsUnicode() const { return m_bUnicode != 0; }

protected:
    // The manager's xBase connection; null when there is none.
    CCbDbConnection* GetConnection();
    DATA4* GetData4() { return m_table.data; }
    // Runs body; an exception leaves "An error occurred in
    // CCbDbTblGeneric::" + operation and gives false.
    bool Guarded(const char* operation, const std::function<bool()>& body);
    // Fails with text (and the kit's error code when withCode).
    bool Fail(const char* text, bool withCode = false);
    bool Fail(const CKRString& text, bool withCode = false);
    // Fails with text and the kit's error code; when the kit found the table
    // damaged, with the kit's account of the damage instead, reported by
    // ReportDamage as met in operation.
    bool FailKit(const char* operation, const CKRString& text);
    // When the kit's last error is a damaged file: a level-5 line
    // "CCbDbTblGeneric::<operation> - <what, where, why>" (once per
    // account), which also becomes the last error. False.
    bool ReportDamage(const char* operation);
    // Starts a new blank row (d4appendStart, d4blank) with "idRecord" (and
    // the project id) written; the caller writes its columns and ends it
    // with d4append. False with the table's text when a step fails.
    bool StartNewRow(unsigned int id);

    uint8_t m_bWrittenTo = 0;                          // changed since the last flush
    Data4 m_table;                                     // the open data file
    INDEX4* m_pIndex = nullptr;                        // the open index file
    const FIELD4INFO* m_pColumns = nullptr;            // from InitializeTblGeneric
    const TAG4INFO* m_pTags = nullptr;                 // from InitializeTblGeneric
    CCurrentDBConnectionMgr* m_pConnectionMgr = nullptr;  // not owned
    CKRField4 m_fieldRecordID;                         // "idRecord"
    Tag4 m_tagRecordID;                                // "tRecordId"
    CKRField4 m_fieldProjectID;                        // "ProjectID", when used
    uint8_t m_bUnicode = 1;                            // text columns hold UTF-8

private:
    bool InitializeAfterOpen();
    // Record ids, then the subclass's other values; closes on failure.
    bool InitializeValuesAfterOpen();
    // Closes the files, dropping the probe; rolls back a transaction the
    // table takes part in.
    void CloseFiles();
    // Removes the files CreateTable made.
    void RemoveCreatedFiles(bool data, bool index);
    bool WriteRecord(const CItemWithDBRecordId& record, unsigned int* outId,
                     const std::function<bool()>& writeFields, const char* operation);
    bool InsertRecord(unsigned int id, const std::function<bool()>& writeFields);
    // The current row's id as the kit reads it, whole.
    long StoredRecordID();
    // The kit's result of a cursor call: remembers whether it failed and
    // reports damage; true on a row.
    bool Moved(const char* operation, int result);
    int KitErrorCode();
    void CheckRecordID(unsigned int id, CKRString& problem) const;
    bool MarkDeleted();
    // For a table whose writers mark no row deleted: true when no row is
    // marked; else a level-2 line naming the marked rows, and false with it
    // as the last error. Moves the cursor in record order.
    bool NoRowMarkedDeleted();
    // True when every row points at a memo in each column of
    // MemoColumnsEveryRowFills; else a level-2 line naming the rows, and
    // false with it as the last error. Moves the cursor in record order.
    bool NoMemoPointerLost();
    // True when MemoLayoutDamage names nothing; else a level-2 line with
    // it, and false with it as the last error.
    bool MemoLayoutWhole();

    std::vector<CKRField4*> m_boundFields;      // wrappers bound to the open table
    std::vector<CKRField4Memo*> m_boundMemos;   // memo wrappers bound to the open table
    bool m_bMoveFailed = false;                 // the last cursor call failed
    CKRString m_strReportedDamage;              // the account of damage reported last
    CKRString m_strMissingColumns;              // columns and tags the last open could not bind
};

// Helpers of the table layer tests: a test record and a test table with a
// column of each kind, a database folder with its connection and
// connection manager, the rows of a table as dbfread (tests/platform/
// dbf_dump.py, an independent reader) and as the layer read them, and a
// child process that holds a table open while the parent tries its own.
#pragma once

#include "CbDbTblGeneric.h"
#include "CodeBaseUtils.h"
#include "CurrentDBConnectionMgr.h"
#include "DbConnection.h"
#include "ItemWithDBRecordId.h"
#include "VKDateTime.h"
#include "XbaseTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace tbltest {

using xbtest::LogCapture;
using xbtest::ScratchDir;

CKRString S(const std::string& text);

struct CTestRecord : public CItemWithDBRecordId
{
    CKRString name;       // "Name" C10
    long amount = 0;      // "Amount" N10
    bool flag = false;    // "Flag" L
    CVKDateTime stamp;    // "Stamp" T
    CKRString notes;      // "Notes" M
    CKRString shortText;  // "Short" C5, through a memo wrapper
};

CTestRecord Record(const std::string& name, long amount = 0, const std::string& notes = "");

// idRecord N10, Name C10, Amount N10, Flag L, Stamp T, Notes M, Short C5;
// tags "tRecordId" (unique) and "tAmount".
class CTestTbl : public CCbDbTblGeneric
{
public:
    static const FIELD4INFO kColumns[];
    static const TAG4INFO kTags[];

    explicit CTestTbl(const char* name = "T") : m_name(name) {}

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool MemoFileUsed() override { return true; }
    bool InitializeAllFieldObjects() override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool ReadEachField(CItemWithDBRecordId& record) override;
    // The kit's handle, for tests that look below the layer.
    DATA4* Data() { return GetData4(); }

    CKRField4 m_fieldName, m_fieldAmount, m_fieldFlag, m_fieldStamp;
    CKRField4Memo m_fieldNotes, m_fieldShort;
    CKRPreUnicodeField4 m_fieldNameLocal;  // "Name" again, read in the local 8-bit set

private:
    const char* m_name;
};

// A database folder opened by a connection, the connection current in a
// manager as the xBase type.
struct Database
{
    explicit Database(const std::string& directory, bool readOnly = false);
    std::string Path(const std::string& name) const { return directory + "/" + name; }

    std::string directory;
    CCbDbConnection connection;
    CCurrentDBConnectionMgr manager;  // destroyed first: closes the tables
    bool initialized = false;
};

// The holder takes the manager (GetDBConnection with the xBase type).
void Hold(CDBConnectionSmartPtr& holder, CCurrentDBConnectionMgr& manager);

// The table T of directory with the given rows written in one
// transaction (ids 1, 2, ...).
void MakeTable(const std::string& directory, const std::vector<CTestRecord>& rows, const char* name = "T");

// The rows of a table, one line each ("L" or "D", then the values: "-"
// for null, T/F for a logical, the text otherwise), sorted: as dbfread
// reads the data file, and as the layer reads it through a read-only
// connection (TestTbl's columns).
std::vector<std::string> DbfreadRows(const std::string& dataPath);
std::vector<std::string> LayerRows(const std::string& directory, const char* name = "T");
// dbfread reads every data file of the folder without an error; the test
// table T (when there) as the layer reads it.
void ExpectDbfreadAgrees(const std::string& directory);

// The names of the folder's entries (and of "Log/"'s, as "Log/NAME").
std::vector<std::string> FolderEntries(const std::string& directory);

// A child process that runs hold (e.g. opens a table) and keeps what it
// did until the holder is destroyed. ok() tells whether hold succeeded.
class ChildHolder
{
public:
    explicit ChildHolder(const std::function<bool()>& hold);
    ~ChildHolder();
    ChildHolder(const ChildHolder&) = delete;
    ChildHolder& operator=(const ChildHolder&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_pid = -1;
    int m_release = -1;  // closing it lets the child end
    bool m_ok = false;
};

// Python's fcntl.lockf on a file, from another process: holds an
// exclusive lock until destroyed (ok() when it got it).
class PythonLockf
{
public:
    explicit PythonLockf(const std::string& path);
    ~PythonLockf();
    PythonLockf(const PythonLockf&) = delete;
    PythonLockf& operator=(const PythonLockf&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_pid = -1;
    int m_release = -1;  // the child's standard input
    bool m_ok = false;
};

// Whether Python's fcntl.lockf could take an exclusive lock on the file
// now (without waiting).
bool PythonCanLock(const std::string& path);

}  // namespace tbltest

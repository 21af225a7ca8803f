// The generic xBase table: initialisation, creating, opening, closing and
// packing the table's files.
#include "CbDbTblGeneric.h"

#include "CodeBaseUtils.h"
#include "CurrentDBConnectionMgr.h"
#include "DbConnection.h"
#include "KRFileSystem.h"
#include "KRLogSink.h"

#include <sys/stat.h>

CCbDbTblGeneric::CCbDbTblGeneric() = default;

CCbDbTblGeneric::~CCbDbTblGeneric()
{
    // The subclass's wrappers are gone already: nothing to unbind.
    m_boundFields.clear();
    m_boundMemos.clear();
    // Inside a destructor virtual calls resolve to this class, so nothing overridden in a subclass
    // runs during this last close. After an explicit Uninitialize the flag m_bInitialized is
    // already 0 and the call returns at once.
    Uninitialize();
}

// Turns exceptions into the false and last-error convention of the table interface. An int equal
// to kFieldDamagedThrow keeps the text already recorded, because it names the damaged column;
// another int leaves its handler and ends at the general text below, like an exception of a
// different type.
bool CCbDbTblGeneric::Guarded(const char* operation, const std::function<bool()>& body)
{
    try {
        return body();
    } catch (int signal) {
        // Damage a column read met is the last error already.
        if (signal == kFieldDamagedThrow)
            return false;
    } catch (...) {
    }
    // For OpenTable the text reads "An error occurred in CCbDbTblGeneric::OpenTable". The
    // last-error number is left as it stands.
    m_strLastError = "An error occurred in CCbDbTblGeneric::";
    m_strLastError += operation;
    return false;
}

bool CCbDbTblGeneric::Fail(const CKRString& text, bool withCode)
{
    // Without withCode the last-error number is not touched, so a caller may set it itself before
    // or after this call, as the open does for a missing data file. The result is false in every
    // case, which lets callers write "return Fail(...)".
    m_strLastError = text;
    if (withCode) {
        CCbDbConnection* connection = GetConnection();
        m_nLastErrorNum = connection == nullptr ? 0 : code4getErrorCode(connection->GetCode4());
    }
    return false;
}

bool CCbDbTblGeneric::Fail(const char* text, bool withCode)
{
    return Fail(CKRString(text), withCode);
}

int CCbDbTblGeneric::KitErrorCode()
{
    // Without a connection the answer is 0, which callers read as no kit error.
    CCbDbConnection* connection = GetConnection();
    return connection == nullptr ? 0 : code4getErrorCode(connection->GetCode4());
}

bool CCbDbTblGeneric::ReportDamage(const char* operation)
{
    CCbDbConnection* connection = GetConnection();
    // When the kit's error is something other than damage, neither the log nor the last error
    // changes, and false is returned all the same. A caller that needs a text for that case goes
    // through FailKit.
    if (connection == nullptr || KitErrorCode() != kXbErrData)
        return false;
    CKRString account(code4errorText(connection->GetCode4()));
    // The kit may have the damage code but no description, so a general text naming the table
    // stands in and the last error is never left blank.
    if (account.IsEmpty()) {
        account = "The table ";
        account += m_strTableName;
        account += " or its index file is damaged.";
    }
    // Only the latest account is remembered. The same damage met row after row gives one log line,
    // while accounts A, B, A in turn give three.
    if (account.Compare(m_strReportedDamage) != 0) {
        CKRString line("CCbDbTblGeneric::");
        line += operation;
        line += " - ";
        line += account;
        LogMessage(5, line.GetSafeStringPtr(), kXbErrData, nullptr, nullptr);
        m_strReportedDamage = account;
    }
    // The last error is set even when the log line was held back as a repeat, since the caller
    // still needs to learn why this operation failed.
    m_strLastError = account;
    m_nLastErrorNum = kXbErrData;
    return false;
}

bool CCbDbTblGeneric::FailKit(const char* operation, const CKRString& text)
{
    // The kit's code has to be read before another kit call can replace it. Callers therefore call
    // this directly after the failing step and close the files afterwards.
    if (KitErrorCode() == kXbErrData)
        return ReportDamage(operation);
    return Fail(text, true);
}

CCbDbConnection* CCbDbTblGeneric::GetConnection()
{
    // The manager pointer is null before initialisation and after Uninitialize. A connection of
    // another database type makes the dynamic_cast give null too, so callers test for one
    // condition only.
    if (m_pConnectionMgr == nullptr)
        return nullptr;
    return dynamic_cast<CCbDbConnection*>(m_pConnectionMgr->GetCurrentDBConnectionForTable(this));
}

// ---------------------------------------------------------------- initialisation

bool CCbDbTblGeneric::Initialize(CCurrentDBConnectionMgr* manager)
{
    // The name is passed as a copy because the callee assigns its argument to m_strTableName,
    // which would otherwise be assigned from itself.
    return InitializeTblGeneric(manager, CKRString(m_strTableName), m_pColumns, m_pTags);
}

bool CCbDbTblGeneric::InitializeTblGeneric(CCurrentDBConnectionMgr* manager, const CKRString& name,
                                           const FIELD4INFO* columns, const TAG4INFO* tags)
{
    // A second initialisation changes nothing and records no error text. Uninitialize has to run
    // first before another manager or another name can be set.
    if (m_bInitialized)
        return false;
    m_bOpen = 0;
    m_pConnectionMgr = manager;
    m_strTableName = name;
    m_pColumns = columns;
    m_pTags = tags;
    m_bInitialized = 1;
    return true;
}

void CCbDbTblGeneric::Uninitialize()
{
    if (!m_bInitialized)
        return;
    // The close finds its connection through the manager, so it comes before the table leaves the
    // manager's list and before the pointer is cleared. In the reverse order CloseFiles would find
    // no connection and merely forget its handles without closing the files.
    CloseTable();
    if (m_pConnectionMgr != nullptr)
        m_pConnectionMgr->RemoveTableFromConnectedList(this);
    m_bInitialized = 0;
    m_bOpen = 0;
    m_pConnectionMgr = nullptr;
    m_strTableName.Empty();
    m_pColumns = nullptr;
    m_pTags = nullptr;
}

bool CCbDbTblGeneric::InitializeAfterOpen()
{
    // Cleared on each open so that the error text names only what this open could not bind.
    m_strMissingColumns.Empty();
    bool bound = InitializeAllFieldObjects();
    // The call stands to the left of "&& bound" on purpose: with the operands swapped, the first
    // failure would skip the remaining bindings, and the error text would name one missing column
    // instead of all of them.
    bound = InitializeTagObject(m_tagRecordID, "tRecordId") && bound;
    bound = InitializeFieldObject(m_fieldRecordID, "idRecord") && bound;
    if (GetUsesProjectID())
        bound = InitializeFieldObject(m_fieldProjectID, "ProjectID") && bound;
    return bound;
}

bool CCbDbTblGeneric::InitializeValuesAfterOpen()
{
    // The three steps run in order and each is tried only when the one before succeeded. The
    // string doubles as the result: empty means success.
    CKRString failure;
    if (!InitializeAfterOpen()) {
        failure = "An error occurred initializing the field and tag objects: the table ";
        failure += m_strTableName;
        failure += " has no ";
        failure += m_strMissingColumns;
        failure += ".";
    } else if (!InitializeNextAvailableRecID()) {
        failure = "Unable to initialize the next available record ID.";
    } else if (!InitializeOtherNextValues()) {
        failure = "Unable to initialize the next available values.";
    }
    if (failure.IsEmpty())
        return true;
    // The failure is recorded before the files are closed, because FailKit reads the kit's current
    // error code and closing calls the kit again.
    FailKit("OpenTable", failure);
    // CloseFiles leaves m_bOpen alone, so CreateTable and OpenTableCodeBase each set it back to 0
    // when this method fails.
    CloseFiles();
    return false;
}

bool CCbDbTblGeneric::InitializeOtherNextValues()
{
    return true;
}

bool CCbDbTblGeneric::GetUsesProjectID()
{
    return false;
}

// ---------------------------------------------------------------- files

namespace {

bool IsRegularFile(const CKRString& path)
{
    struct stat status {};
    // lstat does not follow a symbolic link, so a link to a table file does not count as a regular
    // file. A path that cannot be examined, such as a missing one, gives false.
    return lstat(path.GetSafeStringPtr(), &status) == 0 && S_ISREG(status.st_mode);
}

// Why a table file that is there cannot be opened as one: "" for a
// regular file or none at all (the open says it is missing).
CKRString NotARegularFile(const char* what, const CKRString& path)
{
    const char* kind = CCodeBaseUtils::NotARegularFile(path);
    if (kind == nullptr)
        return CKRString();
    CKRString text(what);
    text += path;
    text += " ";
    text += kind;
    text += "; a table is opened only from regular files.";
    return text;
}

CKRString WithPath(const char* text, const CKRString& path)
{
    CKRString joined(text);
    joined += path;
    return joined;
}

// The first of the table's data and index files that is there but is no
// regular file, said; "" when neither is such.
CKRString FileKindProblem(const CKRString& dataPath, const CKRString& indexPath)
{
    // The data file is checked first, so when both files are of the wrong kind the text names the
    // data file.
    CKRString why = NotARegularFile("The data file ", dataPath);
    return why.IsEmpty() ? NotARegularFile("The index file ", indexPath) : why;
}

}  // namespace

bool CCbDbTblGeneric::CreateTable()
{
    return Guarded("CreateTable", [this] {
        ClearLastError();
        CCbDbConnection* connection = m_bInitialized ? GetConnection() : nullptr;
        if (connection == nullptr)
            return Fail("Unable to create table because CCbDbTblGeneric object was not initialized.");
        if (m_bOpen)
            return Fail("Unable to create table because the table is already open.");
        if (m_pTags == nullptr)
            return Fail("No tag information was specified.");
        // Files made inside a transaction would outlive its rollback.
        if (connection->IsTransactionActive())
            return Fail("Unable to create table because a transaction is active.");

        CKRString dataPath, indexPath;
        connection->GetTablePathFromName(&dataPath, m_strTableName);
        connection->GetIndexPathFromName(&indexPath, m_strTableName);
        if (!connection->CreateDatabaseTable(&m_table, dataPath, m_pColumns)) {
            // Both branches fail. The second text, with its hint at file descriptors, is for the
            // case where the kit reports no error code and holds no data file, so that there is no
            // kit error to explain the failure.
            if (code4getErrorCode(connection->GetCode4()) != 0 || m_table.data != nullptr)
                return Fail(WithPath("Unable to create the data file ", dataPath), true);
            return Fail(WithPath("Unable to create the data file (possibly a file descriptor error) ", dataPath), true);
        }
        m_pIndex = i4create(m_table.data, indexPath.GetSafeStringPtr(), m_pTags);
        if (m_pIndex == nullptr) {
            // The order matters: the error is recorded while the kit's code still belongs to
            // i4create, then the files are closed, and only then is the data file removed. The
            // index is left out of the removal because i4create returned none.
            Fail(WithPath("Unable to create the index file ", indexPath), true);
            CloseFiles();
            RemoveCreatedFiles(true, false);
            return false;
        }
        // Set before the setup steps so that the hooks they call see an open table, and taken back
        // if one of them fails.
        m_bOpen = 1;
        if (!InitializeValuesAfterOpen()) {
            m_bOpen = 0;
            // InitializeValuesAfterOpen has closed the files by now, so both can be removed. Its
            // error text stays as the reason for the failure.
            RemoveCreatedFiles(true, true);
            return false;
        }
        return true;
    });
}

void CCbDbTblGeneric::RemoveCreatedFiles(bool data, bool index)
{
    // The paths come from the connection, so without one nothing is removed.
    CCbDbConnection* connection = GetConnection();
    if (connection == nullptr)
        return;
    CKRString path;
    if (data) {
        connection->GetTablePathFromName(&path, m_strTableName);
        CCbDbConnection::RemoveCreatedTableFiles(path);
    }
    if (index) {
        connection->GetIndexPathFromName(&path, m_strTableName);
        kr_remove(path);
    }
}

bool CCbDbTblGeneric::OpenTable(bool exclusive)
{
    return OpenTableCodeBase(exclusive ? 2 : CCbDbConnection::kConnectionAccessMode);
}

bool CCbDbTblGeneric::OpenTableCodeBase(int accessMode)
{
    return Guarded("OpenTable", [this, accessMode] {
        ClearLastError();
        CCbDbConnection* connection = m_bInitialized ? GetConnection() : nullptr;
        if (connection == nullptr)
            return Fail("Unable to open table because CCbDbTblGeneric object was not initialized.");
        if (m_bOpen)
            return Fail("Unable to open table because the table is already open.");

        // On a writable connection a file that can only be read is refused here, at the open, and
        // not at the first write. A read-only connection asks for no more than read access.
        const bool readOnly = connection->IsReadOnly();
        const char permission = readOnly ? 'r' : 'w';
        CKRString dataPath, indexPath;
        connection->GetTablePathFromName(&dataPath, m_strTableName);
        connection->GetIndexPathFromName(&indexPath, m_strTableName);
        // The kind of file is tested ahead of existence and permission, so something of the wrong
        // kind is described as such and not as a permission problem. A missing file passes this
        // test and is caught by the next one.
        if (CKRString why = FileKindProblem(dataPath, indexPath); !why.IsEmpty())
            return Fail(why);
        if (!kr_access(dataPath, 'e', nullptr)) {
            // The kit has not been asked yet and has no code for this, so the number is set by
            // hand. Fail without withCode keeps it.
            m_nLastErrorNum = kXbErrNotFound;
            return Fail(WithPath("Unable to find the data file ", dataPath));
        }
        if (!kr_access(dataPath, permission, nullptr))
            return Fail(WithPath(readOnly ? "Lacking proper 'read' permission to open the data file "
                                          : "Lacking proper 'write' permission to open the data file ",
                                 dataPath));
        if (!connection->OpenDatabaseTable(&m_table, dataPath, accessMode)) {
            // The file was there a moment ago but can vanish before the kit opens it, so the kit's
            // not-found code is still told apart from other failures.
            const bool missing = code4getErrorCode(connection->GetCode4()) == kXbErrNotFound;
            return FailKit("OpenTable", WithPath(missing ? "Unable to find the data file " : "Unable to open the data file ",
                                                 dataPath));
        }

        // The data file is open from here on, so each failure below has to go through CloseFiles
        // before returning. The checks above could return directly.
        const char* indexFailure = nullptr;
        if (!kr_access(indexPath, 'e', nullptr))
            indexFailure = "Unable to find the index file ";
        else if (!kr_access(indexPath, permission, nullptr))
            indexFailure = readOnly ? "Lacking proper 'read' permission to open the index file "
                                    : "Lacking proper 'write' permission to open the index file ";
        if (indexFailure != nullptr) {
            Fail(WithPath(indexFailure, indexPath));
            CloseFiles();
            return false;
        }
        m_pIndex = i4open(m_table.data, indexPath.GetSafeStringPtr(), m_pTags);
        if (m_pIndex == nullptr) {
            // Read before FailKit and CloseFiles, while the kit's code still describes the failed
            // i4open.
            const bool missing = code4getErrorCode(connection->GetCode4()) == kXbErrNotFound;
            FailKit("OpenTable",
                    WithPath(missing ? "Unable to find the index file " : "Unable to open the index file ", indexPath));
            CloseFiles();
            return false;
        }
        m_bOpen = 1;
        if (!InitializeValuesAfterOpen()) {
            m_bOpen = 0;
            return false;
        }
        return true;
    });
}

void CCbDbTblGeneric::CloseFiles()
{
    // The wrappers are unbound before the kit closes the table, so none is left bound to a column
    // of a closed file. The lists are then emptied, since the next open binds the wrappers anew.
    for (CKRField4* field : m_boundFields)
        field->Unbind();
    for (CKRField4Memo* memo : m_boundMemos)
        memo->Unbind();
    m_boundFields.clear();
    m_boundMemos.clear();
    m_tagRecordID.tag = nullptr;

    CCbDbConnection* connection = GetConnection();
    // With no connection there is nothing to close through, so the handles are just dropped.
    if (connection == nullptr) {
        m_table.data = nullptr;
        m_pIndex = nullptr;
        return;
    }
    // Only the transaction result calls for more work. Other results, including other errors, end
    // the close here, and callers are not told of them.
    if (connection->CloseDatabaseTable(&m_table, &m_pIndex) != kXbErrTransaction)
        return;
    // The kit closes no table with changes in the open transaction: that
    // transaction ends here, undone, rather than the table staying open.
    CKRString text("CCbDbTblGeneric::CloseTable - The open transaction was rolled back because the table ");
    text += m_strTableName;
    text += " was closed while taking part in it.";
    LogMessage(3, text.GetSafeStringPtr(), kXbErrTransaction, nullptr, nullptr);
    // The rollback goes through the manager when the manager has the transaction open, so that it
    // takes part in ending it; otherwise the connection is rolled back directly. The manager
    // pointer cannot be null here, because GetConnection has just found a connection through it.
    if (m_pConnectionMgr->IsTransactionOpen())
        m_pConnectionMgr->RollbackTransaction();
    else
        connection->RollbackTransaction();
    // The second attempt comes after the rollback, when the reason for the refusal is gone. Its
    // result is not examined.
    connection->CloseDatabaseTable(&m_table, &m_pIndex);
}

void CCbDbTblGeneric::CloseTable()
{
    if (!m_bOpen)
        return;
    // The destructor reaches this method through Uninitialize, and an exception leaving a
    // destructor would end the program, so exceptions stop here. The flag is cleared first, so the
    // table counts as closed even when the close throws.
    try {
        m_bOpen = 0;
        CloseFiles();
    } catch (...) {
    }
}

bool CCbDbTblGeneric::DoesTableExist()
{
    CCbDbConnection* connection = m_bInitialized ? GetConnection() : nullptr;
    if (connection == nullptr)
        return false;
    CKRString dataPath, indexPath;
    connection->GetTablePathFromName(&dataPath, m_strTableName);
    connection->GetIndexPathFromName(&indexPath, m_strTableName);
    // One of the two files is enough, so a table that has lost its data or its index file still
    // counts as existing.
    return IsRegularFile(dataPath) || IsRegularFile(indexPath);
}

bool CCbDbTblGeneric::WritersMarkRowsDeleted() const
{
    return true;
}

bool CCbDbTblGeneric::NoRowMarkedDeleted()
{
    // The first rows are named, then how many more there are.
    constexpr size_t kNamed = 20;
    std::string rows;
    size_t marked = 0;
    // With no tag selected the cursor moves in record order, which reaches rows that an index
    // might leave out.
    d4tagSelect(m_table.data, nullptr);
    int result = d4top(m_table.data);
    for (; result == kXbSuccess; result = d4skip(m_table.data, 1)) {
        if (!d4deleted(m_table.data))
            continue;
        // The count goes on past the limit while the names stop at it. With 23 marked rows the
        // text names 20 and ends with " and 3 more".
        if (++marked <= kNamed)
            rows += (rows.empty() ? "row " : ", row ") + std::to_string(d4recNo(m_table.data));
    }
    // Only reaching the end of the file shows that every row was looked at. Another result is a
    // read failure, even if marked rows were counted before it.
    if (result != kXbEof)
        return FailKit("PackDatabaseTable", CKRString("Unable to read the rows of the data file."));
    if (marked == 0)
        return true;
    if (marked > kNamed)
        rows += " and " + std::to_string(marked - kNamed) + " more";
    const std::string text = "The table " + std::string(m_strTableName.GetSafeStringPtr()) +
                             " holds rows marked deleted (" + rows +
                             "), which no writer of this table marks: the marks are damage, so the table is not "
                             "packed and every row is kept.";
    LogMessage(2, text.c_str(), kXbErrData, nullptr, nullptr);
    Fail(CKRString(text.c_str()));
    // The finding is the table's own and not a kit error, so the damage code is set by hand after
    // Fail, which leaves the number alone here.
    m_nLastErrorNum = kXbErrData;
    return false;
}

std::vector<const char*> CCbDbTblGeneric::MemoColumnsEveryRowFills() const
{
    return {};
}

bool CCbDbTblGeneric::NoMemoPointerLost()
{
    const std::vector<const char*> columns = MemoColumnsEveryRowFills();
    // A table that names no such columns passes without a scan of its rows.
    if (columns.empty())
        return true;
    constexpr size_t kNamed = 20;
    std::string rows;
    size_t lost = 0;
    d4tagSelect(m_table.data, nullptr);
    int result = d4top(m_table.data);
    for (; result == kXbSuccess; result = d4skip(m_table.data, 1)) {
        std::string missing;
        for (const char* name : columns) {
            unsigned long block = 0, blocks = 0;
            FIELD4* column = d4field(m_table.data, name);
            // A place that cannot be read counts as lost, just like block 0. A column the table
            // does not have is passed over here.
            if (column != nullptr && (f4memoPlace(column, &block, &blocks) != kXbSuccess || block == 0))
                missing += (missing.empty() ? " " : " and ") + std::string(f4name(column));
        }
        // A row is counted once, however many of its columns are affected. If columns A and B of
        // row 5 are, the text gets "row 5 A and B".
        if (!missing.empty() && ++lost <= kNamed)
            rows += (rows.empty() ? "row " : ", row ") + std::to_string(d4recNo(m_table.data)) + missing;
    }
    if (result != kXbEof)
        return FailKit("PackDatabaseTable", CKRString("Unable to read the rows of the data file."));
    if (lost == 0)
        return true;
    if (lost > kNamed)
        rows += " and " + std::to_string(lost - kNamed) + " more";
    const std::string text = "The table " + std::string(m_strTableName.GetSafeStringPtr()) +
                             " holds rows that point at no memo where every writer stores one (" + rows +
                             "): the pointers are damage, so the memo file is not compacted and keeps every memo.";
    LogMessage(2, text.c_str(), kXbErrData, nullptr, nullptr);
    Fail(CKRString(text.c_str()));
    m_nLastErrorNum = kXbErrData;
    return false;
}

std::string CCbDbTblGeneric::MemoLayoutDamage()
{
    return std::string();
}

bool CCbDbTblGeneric::MemoLayoutWhole()
{
    const std::string damage = MemoLayoutDamage();
    // An empty answer, which the default hook gives, lets the compaction go ahead.
    if (damage.empty())
        return true;
    const std::string text = "The table " + std::string(m_strTableName.GetSafeStringPtr()) + " holds " + damage +
                             ": the pointers are damage, so the memo file is not compacted and keeps every memo.";
    LogMessage(2, text.c_str(), kXbErrData, nullptr, nullptr);
    Fail(CKRString(text.c_str()));
    m_nLastErrorNum = kXbErrData;
    return false;
}

bool CCbDbTblGeneric::PackDatabaseTable()
{
    // The pack opens the files itself, so it needs a closed table. This test and the connection
    // test come before Guarded clears the last error; a missing connection gives false without a
    // text of its own.
    if (m_bOpen)
        return Fail("The table is already open.");
    CCbDbConnection* connection = GetConnection();
    if (connection == nullptr)
        return false;
    return Guarded("PackDatabaseTable", [this, connection] {
        ClearLastError();
        if (connection->IsTransactionActive())
            return Fail("Unable to pack the table because a transaction is active.");
        CKRString dataPath, indexPath;
        connection->GetTablePathFromName(&dataPath, m_strTableName);
        connection->GetIndexPathFromName(&indexPath, m_strTableName);
        if (CKRString why = FileKindProblem(dataPath, indexPath); !why.IsEmpty())
            return Fail(why);
        if (!kr_access(dataPath, 'e', nullptr))
            return Fail(WithPath("Unable to find the data file ", dataPath));
        if (!kr_access(indexPath, 'e', nullptr))
            return Fail(WithPath("Unable to find the index file ", indexPath));
        if (!kr_access(dataPath, 'w', nullptr))
            return Fail(WithPath("Lacking proper 'write' permission to open the data file ", dataPath));
        if (!kr_access(indexPath, 'w', nullptr))
            return Fail(WithPath("Lacking proper 'write' permission to open the index file ", indexPath));

        // Damage is named as the kit found it, never as a lock or a failed
        // compression.
        bool packed = false;
        // The first branch that applies ends the chain. Marked rows must be checked before d4pack,
        // which drops them for good, and the memo checks must come before d4memoCompress, which
        // keeps only memos that rows point at. When a memo check or the memo compression fails,
        // the rows have already been packed, so false does not mean the data file is unchanged.
        if (!connection->OpenDatabaseTable(&m_table, dataPath, 1))
            FailKit("PackDatabaseTable", CKRString("Unable to open the data file with an exclusive lock."));
        else if ((m_pIndex = i4open(m_table.data, indexPath.GetSafeStringPtr(), m_pTags)) == nullptr)
            FailKit("PackDatabaseTable", CKRString("Unable to open the index file."));
        else if (!WritersMarkRowsDeleted() && !NoRowMarkedDeleted())
            ;  // named; nothing is packed
        else if (d4pack(m_table.data) != 0)
            FailKit("PackDatabaseTable", CKRString("Unable to compress the data file."));
        else if (!NoMemoPointerLost() || !MemoLayoutWhole())
            ;  // named; the memo file is kept as it is
        else if (d4memoCompress(m_table.data) != 0)
            FailKit("PackDatabaseTable", CKRString("Unable to compress the memo file."));
        else
            packed = true;
        // All branches meet here, so the files are closed after success and failure alike.
        // CloseTable would do nothing, because the pack never sets m_bOpen.
        CloseFiles();
        return packed;
    });
}

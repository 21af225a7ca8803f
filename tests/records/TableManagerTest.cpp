// Table managers (the error handed over once, no table, a connection that
// is not xBase), the scoped holders sharing one transaction, the current
// connection manager's end, and the record-id list texts.
#include "TableTestSupport.h"

#include "AdvDynamicArray.h"
#include "TblMgr.h"

#include <gtest/gtest.h>

using namespace tbltest;

// Asking for the number leaves the error in place, while asking for the text hands it over and
// clears both. The number is therefore read first; after the text has been fetched it is 0 and a
// second fetch is empty.
TEST(TableManager, HandsTheTablesErrorOverOnce)
{
    ScratchDir dir;
    Database db(dir.path());
    CTblMgr manager;
    manager.SetTable(new CTestTbl, 0, false);
    ASSERT_TRUE(manager.Initialize(&db.manager));
    // Nothing has created the table in this folder yet, so the open fails on the missing data
    // file.
    EXPECT_FALSE(manager.OpenTable(false));
    EXPECT_EQ(manager.GetLastErrorNum(), -64);
    CKRString text;
    bool hasError = false;
    manager.GetLastErrorStr(text, &hasError);
    EXPECT_TRUE(hasError);
    EXPECT_STREQ(text.GetSafeStringPtr(), ("Unable to find the data file " + dir.path() + "/T.KRT").c_str());
    manager.GetLastErrorStr(text, &hasError);
    EXPECT_FALSE(hasError);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(manager.GetLastErrorNum(), 0);

    // A failed read is the manager's own error, naming the table.
    ASSERT_TRUE(manager.CreateTable());
    // A plain base item is no CTestRecord, so the dynamic_cast in CTestTbl's ReadEachField and
    // WriteEachField would turn it down.
    CItemWithDBRecordId notATestRecord;
    EXPECT_FALSE(manager.ReadCurrentRecord(notATestRecord));
    // The number stays 0 although there is an error to fetch, so 0 alone does not mean that
    // nothing went wrong; the text has to be asked for.
    EXPECT_EQ(manager.GetLastErrorNum(), 0);
    manager.GetLastErrorStr(text, &hasError);
    EXPECT_STREQ(text.GetSafeStringPtr(), "An error occurred while reading a record from table T.");
    EXPECT_FALSE(manager.WriteCurrentRecord(notATestRecord, 0));
    manager.GetLastErrorStr(text, &hasError);
    EXPECT_STREQ(text.GetSafeStringPtr(), "An error occurred while writing a record to table T.");
    EXPECT_TRUE(manager.IsTableOpen());
    EXPECT_TRUE(manager.CloseTable());
    EXPECT_FALSE(manager.IsTableOpen());
}

// Two kinds of missing table are covered: a manager that never got one, and a user-id manager
// given a table that lacks the interface it needs. Both must refuse their calls without a crash.
TEST(TableManager, WithoutATableEveryOperationFails)
{
    CTblMgr manager;
    EXPECT_STREQ(manager.GetTableName().GetSafeStringPtr(), "Inv Tbl Obj");
    CKRString text;
    manager.GetLastErrorStr(text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "CTblMgr command could not be completed because table object was not set.");
    EXPECT_FALSE(manager.OpenTable(false));
    EXPECT_FALSE(manager.CloseTable());
    EXPECT_EQ(manager.RecordCount(), 0);
    EXPECT_FALSE(manager.IsTableOpen());
    EXPECT_FALSE(manager.IsDBConversionMode());

    // The table is a real one, but this manager cannot use it: the user id comes back as
    // 0xFFFFFFFF and even a plain Top fails.
    CTblWUserIDTblMgr userManager;
    userManager.SetTable(new CTestTbl, 0, false);  // no user-id interface
    EXPECT_EQ(userManager.GetUserID(), 0xFFFFFFFFu);
    EXPECT_FALSE(userManager.Top());
    // A scan over no table ends at once, forwards and backwards, and says
    // it did not see the table.
    for (CTblMgr* scanned : {static_cast<CTblMgr*>(&manager), static_cast<CTblMgr*>(&userManager)}) {
        // The limit of 3 is only a brake: if Eof or Bof stayed false, the loops would end anyway
        // and the row count would show it. It is not reset between the directions, so 0 holds for
        // both.
        int rows = 0;
        for (scanned->Top(); !scanned->Eof() && rows < 3; scanned->Skip(1))
            ++rows;
        for (scanned->Bottom(); !scanned->Bof() && rows < 3; scanned->Skip(-1))
            ++rows;
        EXPECT_EQ(rows, 0);
        EXPECT_TRUE(scanned->LastMoveFailed());
    }
}

TEST(TableManager, RefusesAConnectionThatIsNotXBase)
{
    ScratchDir dir;
    Database db(dir.path());
    // The null manager is tried first, then a real one. The second is valid but for its type.
    for (CCurrentDBConnectionMgr* connections : {static_cast<CCurrentDBConnectionMgr*>(nullptr), &db.manager}) {
        // Only the type label changes to MySQL; the connection object behind it is still the xBase
        // one. The refusal must therefore come from the label.
        if (connections != nullptr)
            connections->SetCurrentDBConnection(&db.connection, kDbTypeMySQL);
        CTblMgr manager;
        // The plain pointer is kept to look at the table behind the manager's back; it is used
        // only while the manager is alive.
        auto* table = new CTestTbl;
        manager.SetTable(table, 7, true);
        EXPECT_EQ(table->GetProjectID(), 7u);
        EXPECT_TRUE(manager.IsDBConversionMode());
        EXPECT_FALSE(manager.Initialize(connections));
        // The refusal must come before the table is touched, so the table is still uninitialized.
        EXPECT_FALSE(table->IsInitialized());
        CKRString text;
        manager.GetLastErrorStr(text);
        EXPECT_STREQ(text.GetSafeStringPtr(), "An invalid connection object was passed in for initialization.");
    }
}

// ---------------------------------------------------------------- holders

namespace {

// A holder started (or joined) on the manager.
struct Started
{
    // The scope of a Started object is the life of its holder. A transaction still open when it
    // ends is rolled back with a warning, so the tests below use blocks to decide when an inner
    // holder goes away.
    explicit Started(CCurrentDBConnectionMgr& manager)
    {
        // The holder needs its connection first: StartTransaction on a holder without one returns
        // false.
        Hold(holder, manager);
        EXPECT_TRUE(holder.StartTransaction());
    }
    CDBConnectionSmartPtr holder;
};

// One table holding the row "a", open on a connection that the holders of a test share. Writes
// through Add go into whatever transaction is open on the manager at that moment.
struct HolderScene
{
    HolderScene() : db(dir.path())
    {
        // MakeTable works through a Database of its own and has finished before this scene opens
        // the table, so row "a" is committed and stays when a test rolls back.
        MakeTable(dir.path(), {Record("a")});
        EXPECT_TRUE(table.Initialize(&db.manager));
        EXPECT_TRUE(table.OpenTable(false));
    }
    bool Add(const std::string& name) { return table.WriteRecordToDatabase(Record(name), nullptr, 0); }
    std::vector<std::string> Rows()
    {
        // The table is closed before the folder is read through a second, read-only connection.
        // The scene does not open it again, so Add must not follow Rows.
        table.CloseTable();
        return LayerRows(dir.path());
    }

    // The order of these members matters: the database is built from the folder's path, and on the
    // way out the table goes first, then the database, then the folder.
    ScratchDir dir;
    Database db;
    CTestTbl table;
};

// The fields are live or deleted, id, name, amount, flag, stamp, notes and short text, in the form
// LayerLine writes. Here the stamp and the notes are unset ("-") and the short text is empty,
// hence the bar at the end.
const std::vector<std::string> kOnlyA = {"L|1|a|0|F|-|-|"};
const std::vector<std::string> kAAndB = {"L|1|a|0|F|-|-|", "L|2|b|0|F|-|-|"};

}  // namespace

TEST(ScopedConnection, NestedHoldersCommitOnce)
{
    HolderScene scene;
    LogCapture log;
    Started outer(scene.db.manager);
    {
        // This holder joins the transaction the outer one began, as both use the same manager.
        Started inner(scene.db.manager);
        EXPECT_TRUE(scene.Add("b"));
        // The inner commit reports success but ends nothing: the transaction is still open
        // afterwards, and only the outer commit writes it.
        EXPECT_TRUE(inner.holder.CommitTransaction());
        EXPECT_TRUE(scene.db.manager.IsTransactionOpen());
    }
    EXPECT_TRUE(outer.holder.CommitTransaction());
    EXPECT_FALSE(scene.db.manager.IsTransactionOpen());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(scene.Rows(), kAAndB);
    ExpectDbfreadAgrees(scene.dir.path());
}

TEST(ScopedConnection, AnInnerRollbackTurnsTheOuterCommitIntoARollback)
{
    HolderScene scene;
    LogCapture log;
    Started outer(scene.db.manager);
    {
        Started inner(scene.db.manager);
        EXPECT_TRUE(scene.Add("b"));
        // The inner rollback succeeds for its caller, and its effect on the others shows later:
        // the outer commit must return false and log why, and row "b" must be gone.
        EXPECT_TRUE(inner.holder.RollbackTransaction());
    }
    EXPECT_FALSE(outer.holder.CommitTransaction());
    const std::vector<std::string> expected = {
        "3 An outermost db transaction was rolled back on commit because a child transaction had called rollback."};
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(scene.Rows(), kOnlyA);
    ExpectDbfreadAgrees(scene.dir.path());
}

TEST(ScopedConnection, AFailedRollbackOnCommitIsLoggedToo)
{
    // A connection whose transactions cannot end.
    struct CStuckConnection : CDbConnection
    {
        // Starting has to work, or the holders would never get as far as the commit and rollback
        // that fail.
        bool StartTransaction() override { return true; }
        bool CommitTransaction() override { return false; }
        bool RollbackTransaction() override { return false; }
        bool Initialize() override { return true; }
        void Uninitialize() override {}
        void SaveLogFileOnSuccessfulStartup() override {}
        int FlushAllFiles() override { return 0; }
        void GetLogFilePathToRecover(CKRString*) const override {}
        bool TestConnection() override { return true; }
    } connection;
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, kDbTypeXBase);
    LogCapture log;
    Started outer(manager);
    {
        Started inner(manager);
        // True even though this connection cannot roll back: the failure comes to light only when
        // the outermost holder ends the transaction.
        EXPECT_TRUE(inner.holder.RollbackTransaction());
    }
    EXPECT_FALSE(outer.holder.CommitTransaction());
    // A fresh start must be possible after the failed end. With no inner rollback this time, the
    // commit itself is tried and fails, which gives the third line.
    Started again(manager);
    EXPECT_FALSE(again.holder.CommitTransaction());
    const std::vector<std::string> expected = {
        "3 A transaction roll back to the database failed.",
        "3 An outermost db transaction was rolled back on commit because a child transaction had called rollback.",
        "3 A transaction commit to the database failed."};
    // The order is part of the check: the failed rollback is logged before the line that explains
    // why a commit rolled back at all.
    EXPECT_EQ(log.Lines(), expected);
}

TEST(ScopedConnection, OneHolderRollsBackAndAHolderThatStartedNothingCommitsNothing)
{
    HolderScene scene;
    {
        // With a single holder the rollback takes effect at once: the transaction is closed while
        // the holder still exists, not when it is released.
        Started only(scene.db.manager);
        EXPECT_TRUE(scene.Add("b"));
        EXPECT_TRUE(only.holder.RollbackTransaction());
        EXPECT_FALSE(scene.db.manager.IsTransactionOpen());
    }
    // A holder with nothing to end treats commit and rollback as done and returns true, so
    // clean-up code can call them freely. Starting is different: without a connection it fails.
    CDBConnectionSmartPtr idle;
    EXPECT_TRUE(idle.CommitTransaction());
    EXPECT_TRUE(idle.RollbackTransaction());
    EXPECT_FALSE(idle.StartTransaction());
    EXPECT_EQ(idle.GetConnectionErrorStatus(), 16);
    // Now the holder has a connection but still no transaction, so a commit remains a success that
    // does nothing.
    Hold(idle, scene.db.manager);
    EXPECT_TRUE(idle.CommitTransaction());
    EXPECT_EQ(idle.GetConnectionErrorStatus(), 16);
    // The status follows the connection's record of its last query, seen through the holder: it
    // changes from 16 to 215.
    scene.db.connection.SetLastQueryFailed(true);
    EXPECT_EQ(idle.GetConnectionErrorStatus(), 215);
    EXPECT_EQ(scene.Rows(), kOnlyA);
}

TEST(ScopedConnection, AHolderReleasedWithItsTransactionOpenRollsItBack)
{
    HolderScene scene;
    LogCapture log;
    {
        // Nobody commits this one. Leaving the block releases the holder, which rolls row "x" back
        // and logs a single level-2 line.
        Started forgotten(scene.db.manager);
        EXPECT_TRUE(scene.Add("x"));
    }
    EXPECT_FALSE(scene.db.manager.IsTransactionOpen());
    const std::vector<std::string> expected = {"2 A db connection was release without completing a transaction."};
    EXPECT_EQ(log.Lines(), expected);
    // A later write stands on its own: it is not lost with a transaction
    // nobody ends. (The id handed to the undone row is not reused.)
    EXPECT_TRUE(scene.Add("b"));
    EXPECT_EQ(scene.Rows(), (std::vector<std::string>{"L|1|a|0|F|-|-|", "L|3|b|0|F|-|-|"}));
}

TEST(ScopedConnection, ManagerTransactionsWithoutAConnectionOrATransaction)
{
    LogCapture log;
    {
        // Unlike a holder, a manager counts an end without a start as an error: it returns false
        // and logs a line. The two queries after the three calls log nothing.
        CCurrentDBConnectionMgr none;
        EXPECT_FALSE(none.StartTransaction());
        EXPECT_FALSE(none.CommitTransaction());
        EXPECT_FALSE(none.RollbackTransaction());
        EXPECT_EQ(none.GetConnectionErrorStatus(), 16);
        EXPECT_EQ(none.GetCurrentDBConnectionForTable(nullptr), nullptr);
    }
    ScratchDir dir;
    Database db(dir.path());
    // This manager has a connection but no open transaction, which gives the other two texts.
    EXPECT_FALSE(db.manager.CommitTransaction());
    EXPECT_FALSE(db.manager.RollbackTransaction());
    const std::vector<std::string> expected = {
        "2 A connection manager tried to start a transaction with no defined connection.",
        "2 A connection manager tried to commit a transaction with no defined connection.",
        "2 A connection manager tried to roll back a transaction with no defined connection.",
        "2 A connection manager tried to commit when a transaction had not been started.",
        "2 A connection manager tried to roll back when a transaction had not been started.",
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(ScopedConnection, AManagerEndingWithATransactionWarnsAndUninitialisesItsTablesLastFirst)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a")});
    MakeTable(dir.path(), {Record("u")}, "U");
    std::vector<std::string> order;
    // Notes its name each time it is taken down while still initialized. A later Uninitialize
    // finds it uninitialized and adds nothing, so each table appears once. It holds the vector by
    // reference, so the vector must outlive the tables.
    struct CWatchedTbl : CTestTbl
    {
        CWatchedTbl(const char* name, std::vector<std::string>& order) : CTestTbl(name), m_order(order) {}
        void Uninitialize() override
        {
            if (IsInitialized())
                m_order.push_back(GetTableName().GetSafeStringPtr());
            CTestTbl::Uninitialize();
        }
        std::vector<std::string>& m_order;
    };
    // Tables and connection are declared outside the manager's block, so the manager is the first
    // to go and has to take the tables down itself.
    CWatchedTbl first("T", order), second("U", order);
    CCbDbConnection connection;
    ASSERT_TRUE(connection.Initialize(S(dir.path()), false));
    LogCapture log;
    {
        CCurrentDBConnectionMgr manager;
        manager.SetCurrentDBConnection(&connection, kDbTypeXBase);
        ASSERT_TRUE(first.Initialize(&manager) && first.OpenTable(false));
        ASSERT_TRUE(second.Initialize(&manager) && second.OpenTable(false));
        ASSERT_TRUE(manager.StartTransaction());
        // Only the table T writes, so only T takes part in the transaction that is left open.
        EXPECT_TRUE(first.WriteRecordToDatabase(Record("b"), nullptr, 0));
    }
    // T was initialized first and U second, so they come down as U, then T. The log shows the
    // manager's warning first and then the rollback caused by closing T; U has no line, as it
    // wrote nothing.
    EXPECT_EQ(order, (std::vector<std::string>{"U", "T"}));
    EXPECT_FALSE(first.IsOpen());
    const std::vector<std::string> expected = {
        "3 A connection manager with an unended transaction is being deleted.",
        "3 CCbDbTblGeneric::CloseTable - The open transaction was rolled back because the table T was closed while "
        "taking part in it."};
    EXPECT_EQ(log.Lines(), expected);
    // The connection is shut down before the folder is opened again for reading. Row "b" must be
    // missing from what is read.
    connection.Uninitialize();
    EXPECT_EQ(LayerRows(dir.path()), kOnlyA);
}

// ---------------------------------------------------------------- id list texts

TEST(RecordIdLists, DelimitedTextsAndCommaLists)
{
    struct Case
    {
        const char* text;
        std::vector<uint32_t> ids;
    };
    // A token that is no number is dropped and its neighbours are kept, while 0 counts as a
    // number. 4294967295 is the largest value that fits; the value of twenty nines is too big even
    // for 64 bits.
    const Case cases[] = {
        {"12 x 0 07", {12, 0, 7}},
        {"  5   6 ", {5, 6}},
        {"4294967295 4294967297 3", {4294967295u, 3}},  // beyond 32 bits: refused, not cut to 1
        {"99999999999999999999 2", {2}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The array comes back as a bare pointer that the caller must delete, so it goes straight
        // into a unique_ptr.
        std::unique_ptr<CAdvDynamicArray> array(CTblGeneric::ConvertDelimitedStringToArray(c.text));
        std::vector<uint32_t> ids;
        // Positions in the array start at 1, so the last one is GetCount itself.
        for (unsigned int i = 1; i <= array->GetCount(); ++i) {
            uint32_t id = 0;
            array->FetchItemAt(i, &id);
            ids.push_back(id);
        }
        EXPECT_EQ(ids, c.ids);
    }

    // One hundred ids of seven digits, with the spaces between them, need 100 * 7 + 99 = 799
    // characters, well past the limit of 255.
    CAdvDynamicArray many(4);
    for (uint32_t id = 1000000; id < 1000100; ++id)
        many.InsertItemsAt(1, LArray::kLastIndex, &id);
    LogCapture log;
    CKRString text;
    CTblGeneric::ConvertArrayToDelimitedString(&many, text, 255);
    // An id and its space take 8 characters, so 31 * 8 + 7 = 255: the limit falls exactly at the
    // end of the 32nd id and no id is cut in half here.
    EXPECT_EQ(text.GetLength(), 255u);
    EXPECT_TRUE(text.BeginsWith("1000000 1000001 "));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "3 A delimited string field was truncated while being saved to the database."}));
    // The text still holds the 255 characters from before, so this also shows that a null array
    // empties it.
    CTblGeneric::ConvertArrayToDelimitedString(nullptr, text, 255);
    EXPECT_TRUE(text.IsEmpty());

    CKRString commas("3,1,3,2");
    // The return value tells whether the list was unique already: false here because the second 3
    // was removed. The first of the equal values keeps its place, so 3,1,3,2 becomes 3,1,2, and
    // the next call returns true.
    EXPECT_FALSE(CTblGeneric::MakeCommaSepListValuesUnique(commas));
    EXPECT_STREQ(commas.GetSafeStringPtr(), "3,1,2");
    EXPECT_TRUE(CTblGeneric::MakeCommaSepListValuesUnique(commas));
    EXPECT_STREQ(commas.GetSafeStringPtr(), "3,1,2");
}

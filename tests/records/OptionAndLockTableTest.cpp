// The option table (rows made with their description, values of each
// kind, defaults, a closed table) and the ownership-lock and server-id
// tables against a second process. dbfread reads the tables afterwards.
#include "TableTestSupport.h"

#include "AdvDynamicArray.h"
#include "CbDbTblOptionsGeneric.h"
#include "OwnershipLockTbl.h"
#include "ServerIDTbl.h"
#include "VKDate.h"

#include <gtest/gtest.h>

using namespace tbltest;

namespace {

// Supplies the table name OPTS, which becomes the file OPTS.KRT that the scene reads back.
class COptionsTbl : public CCbDbTblOptionsGeneric
{
public:
    bool Initialize(CCurrentDBConnectionMgr* manager) override
    {
        return CCbDbTblOptionsGeneric::Initialize(manager, "OPTS", nullptr);
    }
    bool MemoFileUsed() override { return false; }
};

// Member order matters: the database is built from the directory's path, and the table gets the
// database's manager. Destruction runs backwards, so the table goes before the manager it was
// given, and the directory goes last.
struct OptionScene
{
    OptionScene() : db(dir.path())
    {
        EXPECT_TRUE(table.Initialize(&db.manager));
        EXPECT_TRUE(table.CreateTable());
    }
    // Closes the table before the file is read from outside. Afterwards the scene's table stays
    // closed, so its options can no longer be read or set; call this after the other checks.
    std::vector<std::string> Rows()
    {
        table.CloseTable();
        return DbfreadRows(dir.path() + "/OPTS.KRT");
    }
    ScratchDir dir;
    Database db;
    COptionsTbl table;
};

}  // namespace

TEST(OptionTable, ARowIsMadeWithItsDescriptionAndThenOnlyItsValueChanges)
{
    OptionScene scene;
    LogCapture log;
    EXPECT_TRUE(scene.table.SetStringOptionValue(5, S("first"), S("option five")));
    // The description passed here is dropped because option 5 already has a row; the row read back
    // below still says "option five".
    EXPECT_TRUE(scene.table.SetStringOptionValue(5, S("second"), S("other text")));
    EXPECT_TRUE(scene.table.SetBooleanOptionValue(3, 1, S("flag")));
    EXPECT_TRUE(scene.table.SetLongOptionValue(9, -42, S("number")));
    CKRString value;
    EXPECT_STREQ(scene.table.GetStringOptionValue(5, S("none"), value).GetSafeStringPtr(), "second");
    EXPECT_EQ(scene.table.GetBooleanOptionValue(3, 0), 1);
    EXPECT_EQ(scene.table.GetLongOptionValue(9, 0), -42);
    // The same stored text serves both the long and the short reader.
    EXPECT_EQ(scene.table.GetShortOptionValue(9, 0), -42);
    // Missing options give the default, silently.
    EXPECT_EQ(scene.table.GetBooleanOptionValue(4, 1), 1);
    EXPECT_EQ(scene.table.GetLongOptionValue(4, 17), 17);
    EXPECT_STREQ(scene.table.GetStringOptionValue(4, S("none"), value).GetSafeStringPtr(), "none");
    EXPECT_TRUE(log.Lines().empty());
    // A flag whose text is no logical value gives the default, reported.
    EXPECT_TRUE(scene.table.SetStringOptionValue(6, S("?"), S("damaged flag")));
    // Each of the two reads returns the default it was given, first 0 and then 1, and each logs
    // one line, which makes the two identical lines expected below. Row 4 is the fourth row made,
    // after options 5, 3 and 9.
    EXPECT_EQ(scene.table.GetBooleanOptionValue(6, 0), 0);
    EXPECT_EQ(scene.table.GetBooleanOptionValue(6, 1), 1);
    EXPECT_EQ(log.Lines(), std::vector<std::string>(2, "5 CCbDbTblGeneric::ReadCurrentRecord - The table OPTS is "
                                                       "damaged: row 4 holds the byte 0x3F in its column OPTVALUE, "
                                                       "which is no logical value (Y, y, T, t, N, n, F, f or blank)."));
    // The rows are expected by option number, not in the order they were made.
    EXPECT_EQ(scene.Rows(), (std::vector<std::string>{"L|3|flag|Y", "L|5|option five|second", "L|6|damaged flag|?",
                                                      "L|9|number|-42"}));
    ExpectDbfreadAgrees(scene.dir.path());
}

// A value with a NUL byte inside would be stored cut there (scrambled)
// or read back as damage: it is refused and the row keeps its value.
TEST(OptionTable, AValueHoldingANulIsRefusedAndTheRowKept)
{
    OptionScene scene;
    EXPECT_TRUE(scene.table.SetStringOptionValue(5, S("kept"), S("text")));
    CKRString nul;
    // The explicit length of 3 carries the NUL into the string; read as an ordinary C string, the
    // text would end after "a".
    nul.SetFromUTF8(reinterpret_cast<const unsigned char*>("a\0b"), 3);
    LogCapture log;
    // Covers an existing row, a missing row and an encrypted value. Each refusal logs one line,
    // and options 6 and 7 must not leave a row behind.
    EXPECT_FALSE(scene.table.SetStringOptionValue(5, nul, S("text")));
    EXPECT_FALSE(scene.table.SetStringOptionValue(6, nul, S("new")));
    EXPECT_FALSE(scene.table.SetEncryptedStringOptionValue(7, nul, S("secret"), 20, 7));
    EXPECT_EQ(log.Lines(), std::vector<std::string>(
                               3, "2 Could not set option value because it holds a NUL byte, which cannot be stored."));
    EXPECT_EQ(scene.Rows(), (std::vector<std::string>{"L|5|text|kept"}));
}

TEST(OptionTable, ValuesOfEachKindComeBack)
{
    OptionScene scene;
    const CVKDateTime stamp(2024, 3, 1, 12, 34, 56);
    EXPECT_TRUE(scene.table.SetDateTimeOptionValue(1, stamp, S("stamp")));
    EXPECT_TRUE(scene.table.SetDateOptionValue(2, CVKDate(2023, 12, 31), S("day")));
    EXPECT_TRUE(scene.table.SetEncryptedStringOptionValue(3, S("password"), S("secret"), 20, 7));
    // The elements are four bytes wide, the size of the uint32_t values inserted below.
    CAdvDynamicArray ids(4);
    // A hundred ids of seven digits need more than 700 characters, far beyond what the column
    // keeps. Saving still succeeds, with a warning, and 32 elements come back, the last one cut
    // short.
    for (uint32_t id = 1000000; id < 1000100; ++id)
        ids.InsertItemsAt(1, LArray::kLastIndex, &id);
    {
        // Captures in a block of its own, so the one expected line belongs to the array write
        // alone.
        LogCapture log;
        EXPECT_TRUE(scene.table.SetArrayOptionValue(4, &ids, S("ids")));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                   "3 A delimited string field was truncated while being saved to the database."}));
    }
    // A value longer than the column is cut at a character boundary.
    std::string longText(254, 'x');
    // Adds one character of two bytes, making 256 in all. Cutting between those bytes would leave
    // half a character, so the whole character goes and 254 bytes remain.
    longText += "\xC3\xA9";
    EXPECT_TRUE(scene.table.SetStringOptionValue(5, S(longText), S("long")));

    CVKDateTime when;
    scene.table.GetDateTimeOptionValue(1, when, CVKDateTime());
    EXPECT_TRUE(when == stamp);
    CVKDate day;
    scene.table.GetDateOptionValue(2, day, CVKDate());
    EXPECT_TRUE(day == CVKDate(2023, 12, 31));
    // Option 6 was never stored, so the unset default must come back and overwrite the time left
    // in the variable by the earlier read.
    scene.table.GetDateTimeOptionValue(6, when, CVKDateTime());
    EXPECT_FALSE(when.IsDateTimeSet());
    CKRString clear;
    // The read passes the same 20 and 7 as the write did. For option 8, which has no row, the
    // default is returned as it is.
    EXPECT_STREQ(scene.table.GetEncryptedStringOptionValue(3, S("default"), clear, 20, 7).GetSafeStringPtr(), "password");
    EXPECT_STREQ(scene.table.GetEncryptedStringOptionValue(8, S("default"), clear, 20, 7).GetSafeStringPtr(), "default");
    // The caller owns the returned array, hence the unique_ptr.
    std::unique_ptr<CAdvDynamicArray> read(scene.table.GetArrayOptionValue(4, CKRString()));
    ASSERT_EQ(read->GetCount(), 32u);  // 31 whole ids and the cut one
    uint32_t first = 0;
    read->FetchItemAt(1, &first);
    EXPECT_EQ(first, 1000000u);
    // A missing option has its default text split in the same way, so "4 5" gives two elements.
    std::unique_ptr<CAdvDynamicArray> fallback(scene.table.GetArrayOptionValue(7, S("4 5")));
    EXPECT_EQ(fallback->GetCount(), 2u);
    CKRString value;
    scene.table.GetStringOptionValue(5, CKRString(), value);
    EXPECT_EQ(value.GetLength(), 254u);

    const std::vector<std::string> rows = scene.Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "L|1|stamp|2024030112:34:56");
    EXPECT_EQ(rows[1], "L|2|day|2023123100:00:00");
    // The password must not be readable in the stored row.
    EXPECT_EQ(rows[2].find("password"), std::string::npos);
    ExpectDbfreadAgrees(scene.dir.path());
}

TEST(OptionTable, AClosedTableGivesTheDefaultAndSaysSo)
{
    OptionScene scene;
    scene.table.CloseTable();
    LogCapture log;
    // Even with the table closed, a getter returns its default and a setter returns false; each
    // logs its own line.
    EXPECT_EQ(scene.table.GetBooleanOptionValue(1, 1), 1);
    EXPECT_FALSE(scene.table.SetLongOptionValue(1, 5, S("x")));
    const std::vector<std::string> expected = {"2 Could not get option value because table was not open.",
                                               "2 Could not set option value because table was not open."};
    EXPECT_EQ(log.Lines(), expected);
}

// ---------------------------------------------------------------- ownership lock and server id

namespace {

// Creates OWNERLCK (with one row of the version when given) and SERVERID.
void MakeLockTables(const std::string& directory, const char* version)
{
    // The database and both table managers are locals, so they are gone before the caller tries to
    // take a lock.
    Database db(directory);
    COwnershipLockTblMgr owner;
    owner.SetTable(new CCbDbTblOwnershipLock, 0, false);
    // On failure ASSERT_TRUE returns from this function alone, which must therefore be void; the
    // calling test carries on.
    ASSERT_TRUE(owner.Initialize(&db.manager));
    ASSERT_TRUE(owner.CreateTable());
    // Without a version the table exists but has no row, the state the empty-table test needs.
    if (version != nullptr) {
        ASSERT_TRUE(owner.InsertNewOwnerLockRecord(version));
    }
    CServerIDTblMgr server;
    server.SetTable(new CCbDbTblServerID, 0, false);
    ASSERT_TRUE(server.Initialize(&db.manager));
    ASSERT_TRUE(server.CreateTable());
    // Neither argument shows up in the stored row, which is later read back with id 1 and
    // otherwise empty columns.
    ASSERT_TRUE(server.InsertNewOwnerLockRecord("ignored", 7));
}

struct LockAttempt
{
    bool ok = false;
    unsigned int result = 0;
    std::string text, found;
};

// Makes one attempt with a fresh table object and copies the outcome into plain strings that
// outlive the local ones. The caller supplies the manager because it may keep the table open after
// the call, and the tests depend on when it is closed.
LockAttempt ObtainLock(Database& db, COwnershipLockTblMgr& owner, const char* version)
{
    owner.SetTable(new CCbDbTblOwnershipLock, 0, false);
    LockAttempt attempt;
    CKRString found, text;
    attempt.ok = owner.ObtainDatabaseLock(&db.manager, version, &attempt.result, &found);
    owner.GetLastErrorStr(text);
    attempt.text = text.GetSafeStringPtr();
    attempt.found = found.GetSafeStringPtr();
    return attempt;
}

}  // namespace

TEST(OwnershipLock, ASecondProcessGetsResult2AndAnotherVersionResult4)
{
    ScratchDir dir;
    MakeLockTables(dir.path(), "4.0a");
    {
        // The child process creates its objects with new and does not delete them, so that they
        // outlive the lambda and the lock stays held while the parent tries its own attempt.
        ChildHolder holder([&] {
            auto* db = new Database(dir.path());
            auto* owner = new COwnershipLockTblMgr;
            return ObtainLock(*db, *owner, "4.0a").ok;
        });
        // Without a lock in the child, the checks that follow would prove nothing.
        ASSERT_TRUE(holder.ok());
        Database db(dir.path());
        COwnershipLockTblMgr owner;
        const LockAttempt second = ObtainLock(db, owner, "4.0a");
        EXPECT_FALSE(second.ok);
        // Result 2 stands for a table file that cannot be opened, here because the child holds it.
        EXPECT_EQ(second.result, 2u);
        EXPECT_EQ(second.text, "Unable to obtain an exclusive lock on database due to the following error: Unable to "
                               "open the data file " + dir.path() + "/OWNERLCK.KRT");
    }
    // The holder ended with the block above, so the file can be opened again and the attempt gets
    // as far as comparing versions.
    Database db(dir.path());
    COwnershipLockTblMgr owner;
    // The version in the row, 4.0a, does not match 5.0, so the result is 4 and the found version
    // is passed back.
    const LockAttempt other = ObtainLock(db, owner, "5.0");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.result, 4u);
    EXPECT_EQ(other.found, "4.0a");
    EXPECT_EQ(other.text, "Error opening database tables. Tables have a version of 4.0a but the server was expecting "
                          "a version of 5.0.");
    COwnershipLockTblMgr same;
    const LockAttempt taken = ObtainLock(db, same, "4.0a");
    EXPECT_FALSE(taken.ok) << "the first attempt still holds the table";
    // The attempt that failed on its version left its table open, which blocks even another
    // manager in the same process. Only after this close can the lock be taken.
    owner.CloseTable();
    const LockAttempt retaken = ObtainLock(db, same, "4.0a");
    EXPECT_TRUE(retaken.ok) << retaken.text;
    EXPECT_EQ(retaken.result, 0u);
    // Closed before the files are read from outside.
    same.CloseTable();
    ExpectDbfreadAgrees(dir.path());
    // None of the attempts changed the stored version or added a row.
    EXPECT_EQ(DbfreadRows(dir.path() + "/OWNERLCK.KRT"), (std::vector<std::string>{"L|1|4.0a"}));
    EXPECT_EQ(DbfreadRows(dir.path() + "/SERVERID.KRT"), (std::vector<std::string>{"L|1||-|-"}));
}

TEST(OwnershipLock, AnEmptyTableOrNoConnectionFails)
{
    ScratchDir dir;
    MakeLockTables(dir.path(), nullptr);
    Database db(dir.path());
    COwnershipLockTblMgr owner;
    const LockAttempt empty = ObtainLock(db, owner, "4.0a");
    // An empty table gives the same result as a wrong version; only the empty found text tells
    // them apart.
    EXPECT_EQ(empty.result, 4u);
    EXPECT_EQ(empty.found, "");
    COwnershipLockTblMgr none;
    none.SetTable(new CCbDbTblOwnershipLock, 0, false);
    unsigned int result = 0;
    // A null connection is refused with a message of its own, although a table was set.
    EXPECT_FALSE(none.ObtainDatabaseLock(nullptr, "4.0a", &result));
    CKRString text;
    none.GetLastErrorStr(text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "The connection object was invalid.");
    // The opposite case: the connection is good, but SetTable was not called.
    COwnershipLockTblMgr noTable;
    EXPECT_FALSE(noTable.ObtainDatabaseLock(&db.manager, "4.0a", &result));
}

TEST(ServerIDTable, UsedWhileAnotherProcessHoldsIt)
{
    ScratchDir dir;
    MakeLockTables(dir.path(), "4.0a");
    // Builds a new database and manager for each call, so nothing opened by one check remains to
    // affect the next.
    auto used = [&] {
        Database db(dir.path());
        CServerIDTblMgr server;
        server.SetTable(new CCbDbTblServerID, 0, false);
        bool inUse = false;
        // The return value says whether the question could be answered; the answer itself is in
        // inUse.
        EXPECT_TRUE(server.IsUsedByAnotherServer(&db.manager, "me", inUse));
        return inUse;
    };
    {
        // As in the ownership test, the objects are left undeleted so that the child keeps its
        // lock after the lambda returns.
        ChildHolder holder([&] {
            auto* db = new Database(dir.path());
            auto* server = new CServerIDTblMgr;
            server->SetTable(new CCbDbTblServerID, 0, false);
            unsigned int result = 0;
            return server->ObtainDatabaseLock(&db->manager, "other", 1, &result);
        });
        ASSERT_TRUE(holder.ok());
        EXPECT_TRUE(used());
        Database db(dir.path());
        CServerIDTblMgr server;
        server.SetTable(new CCbDbTblServerID, 0, false);
        unsigned int result = 0;
        // Taking the lock fails with 2 while the child holds it, the same result as for the
        // ownership table.
        EXPECT_FALSE(server.ObtainDatabaseLock(&db.manager, "me", 1, &result));
        EXPECT_EQ(result, 2u);
    }
    // With the child gone, the same question is answered with no.
    EXPECT_FALSE(used());
    ExpectDbfreadAgrees(dir.path());
}

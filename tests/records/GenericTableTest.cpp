// The generic xBase table: record ids (in order, after a reopen, wrapped
// with a deleted row recalled, damaged stored ids), opening missing files,
// a foreign or damaged index rebuilt on open, conversion-mode inserts, seeks
// past deleted rows, create, pack and close against an open transaction,
// and a create that fails part-way. dbfread reads the table after each
// scenario.
#include "TableTestSupport.h"

#include "KRFileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace tbltest;

namespace {

// A table T of a folder, open through a read-write connection.
struct OpenTable
{
    // Opens the table if its file is there and creates it otherwise, so the same declaration
    // starts a scenario and reopens its table later. The checks use EXPECT because gtest's ASSERT
    // macros return from the function, which a constructor does not allow.
    explicit OpenTable(const std::string& directory, const char* name = "T") : db(directory), table(name)
    {
        EXPECT_TRUE(table.Initialize(&db.manager));
        EXPECT_TRUE(table.DoesTableExist() ? table.OpenTable(false) : table.CreateTable())
            << table.GetLastErrorText().GetSafeStringPtr();
    }
    // Writes a new record; its id, or all ones.
    unsigned int Add(const std::string& name, long amount = 0)
    {
        unsigned int id = 0;
        EXPECT_TRUE(table.WriteRecordToDatabase(Record(name, amount), &id, 0))
            << table.GetLastErrorText().GetSafeStringPtr();
        return id;
    }
    std::string Error() const { return table.GetLastErrorText().GetSafeStringPtr(); }

    // Must stay above the table: members are destroyed in reverse order, and the table was given
    // the address of this manager in Initialize.
    Database db;
    CTestTbl table;
};

// Appends a row below the layer, with idRecord holding text as it stands.
void AppendRawId(const std::string& directory, const char* idText)
{
    // Working with the kit directly bypasses the table class, which would otherwise choose the id
    // itself.
    xbtest::Kit kit;
    DATA4* data = d4open(&kit.code, (directory + "/T.KRT").c_str());
    ASSERT_NE(data, nullptr);
    // The index has to be open during the append, so that the raw id gets its key and the table
    // class later meets it there.
    ASSERT_NE(i4open(data, (directory + "/T.KRI").c_str(), CTestTbl::kTags), nullptr);
    ASSERT_EQ(d4appendStart(data, 0), 0);
    // Clears the record buffer, so that fields not assigned below are blank.
    d4blank(data);
    f4assign(d4field(data, "idRecord"), idText);
    f4assign(d4field(data, "Name"), "raw");
    ASSERT_EQ(d4append(data), 0);
    ASSERT_EQ(d4close(data), 0);
}

}  // namespace

TEST(GenericTable, IdsRunInOrderAndAReopenContinuesAfterTheHighest)
{
    ScratchDir dir;
    {
        OpenTable open(dir.path());
        EXPECT_EQ(open.Add("a"), 1u);
        EXPECT_EQ(open.Add("b"), 2u);
        EXPECT_EQ(open.Add("c"), 3u);
        EXPECT_TRUE(open.table.DeleteRecordFromDatabase(3));
    }
    {
        // The deleted row stays in the index until a pack: 3 is not reused.
        OpenTable open(dir.path());
        EXPECT_EQ(open.Add("d"), 4u);
        // RecordCount includes the deleted row 3, so it gives 4, while the non-deleted count gives
        // 3.
        EXPECT_EQ(open.table.RecordCount(), 4);
        EXPECT_EQ(open.table.GetNonDeletedRecordCount(), 3);
    }
    ExpectDbfreadAgrees(dir.path());
    // Each text starts with D for a deleted row or L for a live one, followed by the id.
    EXPECT_EQ(DbfreadRows(dir.path() + "/T.KRT"),
              (std::vector<std::string>{"D|3|c|0|F|-|-|", "L|1|a|0|F|-|-|", "L|2|b|0|F|-|-|", "L|4|d|0|F|-|-|"}));
}

TEST(GenericTable, AfterTheLastIdNewRecordsTakeTheLowestFreeIdRecallingADeletedRow)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a"), Record("b"), Record("c"), Record("d")});
    {
        OpenTable open(dir.path());
        // Conversion mode allows a record to be stored under an id that the table does not have
        // yet; without it the write below would fail.
        open.table.SetDBConversionMode(true);
        CTestRecord last = Record("last");
        // With the last possible id taken, the highest id plus one is out of range. After the
        // reopen the table must therefore look for a free id from the bottom.
        last.m_nDBRecordID = CTblGeneric::kMaxRecordID;
        ASSERT_TRUE(open.table.WriteRecordToDatabase(last, nullptr, 0)) << open.Error();
        ASSERT_TRUE(open.table.DeleteRecordFromDatabase(2));
    }
    OpenTable open(dir.path());
    EXPECT_EQ(open.Add("new"), 2u);  // row 2 recalled and overwritten
    // The count stays at 5 because the new record took over the deleted row instead of being
    // appended.
    EXPECT_EQ(open.table.RecordCount(), 5);
    // The search passes the live ids up to 4 and stops at 5, which no row has. Nothing can be
    // recalled, so a row is appended and the count becomes 6.
    EXPECT_EQ(open.Add("next"), 5u);  // 3 and 4 are live
    EXPECT_EQ(open.table.RecordCount(), 6);
    open.table.CloseTable();
    ExpectDbfreadAgrees(dir.path());
    // The expected rows are in text order and not in id order, so 2147483647 stands between 1 and
    // 2.
    EXPECT_EQ(DbfreadRows(dir.path() + "/T.KRT"),
              (std::vector<std::string>{"L|1|a|0|F|-|-|", "L|2147483647|last|0|F|-|-|", "L|2|new|0|F|-|-|",
                                        "L|3|c|0|F|-|-|", "L|4|d|0|F|-|-|", "L|5|next|0|F|-|-|"}));
}

TEST(GenericTable, AFullTableRefusesNewRecordsUntilARowIsDeleted)
{
    // Ids up to 3 only, so that the table fills.
    struct CSmallTbl : CTestTbl
    {
        CSmallTbl() { m_nMaxRecordID = 3; }
    };
    ScratchDir dir;
    Database db(dir.path());
    CSmallTbl table;
    ASSERT_TRUE(table.Initialize(&db.manager) && table.CreateTable());
    unsigned int id = 0;
    for (unsigned int expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(table.WriteRecordToDatabase(Record("r"), &id, 0));
        EXPECT_EQ(id, expected);
    }
    EXPECT_FALSE(table.WriteRecordToDatabase(Record("full"), &id, 0));
    // A failed write sets the id to kNewDBRecordID, so the 3 from the last good write does not
    // remain.
    EXPECT_EQ(id, kNewDBRecordID);
    EXPECT_STREQ(table.GetLastErrorText().GetSafeStringPtr(),
                 "the maximum number of records have been reached for this database table.");
    // Deleting row 2 makes its id the only free one. The next id would be 4, above the limit of 3,
    // so the write wraps round and takes 2.
    ASSERT_TRUE(table.DeleteRecordFromDatabase(2));
    EXPECT_TRUE(table.WriteRecordToDatabase(Record("again"), &id, 0));
    EXPECT_EQ(id, 2u);
    table.CloseTable();
    ExpectDbfreadAgrees(dir.path());
}

TEST(GenericTable, StoredIdsOutsideTheRangeAreDamageNotNextIds)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a"), Record("b")});
    // Both values are above the limit of 2147483647. The first is the largest unsigned 32-bit
    // number, so adding 1 to it would wrap to 0; the second does not fit in 32 bits at all.
    AppendRawId(dir.path(), "4294967295");
    AppendRawId(dir.path(), "9999999999");
    LogCapture log;
    OpenTable open(dir.path());
    // The next id follows the highest id within the range, 2, and ignores the two damaged ones
    // above it.
    EXPECT_EQ(open.Add("c"), 3u);
    std::vector<std::string> damage;
    // Only lines that start with "5 " are collected, so other log output does not change the
    // count.
    for (const std::string& line : log.Lines())
        if (line.rfind("5 ", 0) == 0)
            damage.push_back(line);
    ASSERT_EQ(damage.size(), 2u);
    // The larger id is reported first, as a search from the top of the index downwards meets them.
    EXPECT_NE(damage[0].find("the record ID 9999999999, outside 1 to 2147483647"), std::string::npos) << damage[0];
    EXPECT_NE(damage[1].find("the record ID 4294967295"), std::string::npos) << damage[1];
}

TEST(GenericTable, MissingFilesAreNamed)
{
    ScratchDir dir;
    Database db(dir.path());
    CTestTbl table;
    // Initialize succeeds without any files; their absence shows only when the table is opened or
    // packed.
    ASSERT_TRUE(table.Initialize(&db.manager));
    EXPECT_FALSE(table.DoesTableExist());
    EXPECT_FALSE(table.OpenTable(false));
    EXPECT_EQ(table.GetLastErrorNumber(), -64);
    EXPECT_STREQ(table.GetLastErrorText().GetSafeStringPtr(), ("Unable to find the data file " + dir.path() + "/T.KRT").c_str());
    // Packing looks for the data file as well and reports it missing with the same text as the
    // open.
    EXPECT_FALSE(table.PackDatabaseTable());
    EXPECT_STREQ(table.GetLastErrorText().GetSafeStringPtr(), ("Unable to find the data file " + dir.path() + "/T.KRT").c_str());
    // Before Initialize nothing is opened.
    CTestTbl other;
    EXPECT_FALSE(other.OpenTable(false));
    EXPECT_STREQ(other.GetLastErrorText().GetSafeStringPtr(),
                 "Unable to open table because CCbDbTblGeneric object was not initialized.");
}

TEST(GenericTable, StoredRecordsAreOverwrittenOrInsertedInConversionMode)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a"), Record("b")});
    OpenTable open(dir.path());
    CTestRecord record = Record("b2", 5);
    // Row 2 exists, so it is overwritten in place and the id handed back is the same 2.
    record.m_nDBRecordID = 2;
    unsigned int id = 0;
    EXPECT_TRUE(open.table.WriteRecordToDatabase(record, &id, 0));
    EXPECT_EQ(id, 2u);

    // No row has id 7. Normally a record with a stored id must already be in the table, so the
    // write fails and the id is reset; in conversion mode the very same record is inserted as 7.
    record.m_nDBRecordID = 7;
    EXPECT_FALSE(open.table.WriteRecordToDatabase(record, &id, 0));
    EXPECT_EQ(open.Error(), "Unable to find the record in the database");
    EXPECT_EQ(id, kNewDBRecordID);
    open.table.SetDBConversionMode(true);
    EXPECT_TRUE(open.table.WriteRecordToDatabase(record, &id, 0)) << open.Error();
    EXPECT_EQ(id, 7u);
    // Numbering goes on from the highest id, however it got there, so the next is 8 and the gap
    // from 3 to 6 stays open.
    EXPECT_EQ(open.Add("c"), 8u);

    // Ids the insert refuses.
    const std::pair<unsigned int, const char*> refused[] = {
        {kNewDBRecordID, "an invalid record ID for an insert call"},
        {0, "the Record ID is below the minimum allowed value"},
        {0x80000000u, "the Record ID has exceeded the maximum value"},
    };
    for (const auto& [badId, text] : refused) {
        EXPECT_FALSE(open.table.InsertRecordInDatabase(record, badId, 0));
        EXPECT_EQ(open.Error(), text);
    }
    open.table.CloseTable();
    ExpectDbfreadAgrees(dir.path());
}

TEST(GenericTable, SeeksNeverFindDeletedRows)
{
    ScratchDir dir;
    // Rows 2 and 3 share the amount 20, so deleting row 2 leaves a deleted and a live row under
    // one key.
    MakeTable(dir.path(), {Record("a", 10), Record("b", 20), Record("c", 20), Record("d", 30)});
    OpenTable open(dir.path());
    ASSERT_TRUE(open.table.DeleteRecordFromDatabase(2));
    ASSERT_TRUE(open.table.DeleteRecordFromDatabase(4));
    bool found = true;
    // Finding nothing is not an error: the seek returns true and reports the result through found,
    // which starts as true to show that it is really written.
    EXPECT_TRUE(open.table.SeekByRecordID(2, &found));
    EXPECT_FALSE(found);
    // Row 4 has the highest id, so no live row follows when the seek passes over it.
    EXPECT_TRUE(open.table.SeekByRecordID(4, &found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(open.table.SeekByRecordID(1, &found));
    EXPECT_TRUE(found);
    Tag4 amounts;
    ASSERT_TRUE(open.table.InitializeTagObject(amounts, "tAmount"));
    // The first key for 20 belongs to the deleted row 2; the seek has to step on to row 3, which
    // has the same amount.
    EXPECT_TRUE(open.table.SeekToFirstRecord(amounts, 20, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(open.table.GetRecordID(), 3u);
    // Row 3 is the last with the amount 20. The next key is 30, so the search ends without a
    // match.
    EXPECT_TRUE(open.table.SeekToNextRecord(20, &found));
    EXPECT_FALSE(found);
    // A row already deleted counts as missing, while kNewDBRecordID below is refused as an id and
    // gets a different message.
    EXPECT_FALSE(open.table.DeleteRecordFromDatabase(2));
    EXPECT_EQ(open.Error(), "Unable to find the record in the database");
    EXPECT_FALSE(open.table.DeleteRecordFromDatabase(kNewDBRecordID));
    EXPECT_EQ(open.Error(), "Record ID was invalid.");
}

// The table hands the kit the tags it creates the index with, so an index
// file that is another program's, or whose header is damaged, is set aside
// and rebuilt rather than failing the open.
TEST(GenericTable, AForeignOrDamagedIndexIsSetAsideAndRebuiltOnOpen)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"another program's file", std::string(4096, '\x5A')},
        {"a zeroed header", std::string(512, '\0')},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        MakeTable(dir.path(), {Record("a", 10), Record("b", 20)});
        const std::string index = dir.path() + "/T.KRI";
        // Only the index is overwritten, and only while the table is closed. The data file keeps
        // its two rows, from which the index can be rebuilt.
        xbtest::WriteFile(index, bytes);
        LogCapture log;
        {
            OpenTable open(dir.path());
            bool found = false;
            // The seek and the next id of 3 both depend on the rebuilt index holding the keys of
            // the two old rows.
            EXPECT_TRUE(open.table.SeekByRecordID(2, &found));
            EXPECT_TRUE(found);
            EXPECT_EQ(open.Add("c"), 3u);
            open.table.CloseTable();
        }
        // The file set aside must hold the same bytes as before, so nothing of it is lost in the
        // rebuild.
        EXPECT_EQ(xbtest::ReadFile(index + ".bad"), bytes);
        const std::string expected = "The index file " + index + " is not one this program reads; it was set aside as " +
                                     index + ".bad and rebuilt from its table.";
        // The log lines are joined so that a failure prints the whole log and not just the missing
        // message.
        std::string lines;
        for (const std::string& line : log.Lines())
            lines += line + "\n";
        EXPECT_NE(lines.find(expected), std::string::npos) << lines;
        ExpectDbfreadAgrees(dir.path());
    }
}

TEST(GenericTable, PackDropsDeletedRowsOfAClosedTableOnly)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a", 0, "note a"), Record("b", 0, "note b"), Record("c")});
    {
        OpenTable open(dir.path());
        ASSERT_TRUE(open.table.DeleteRecordFromDatabase(2));
        EXPECT_FALSE(open.table.PackDatabaseTable());
        EXPECT_EQ(open.Error(), "The table is already open.");
        open.table.CloseTable();
        // Packing leaves the table closed, so it has to be opened again before its rows can be
        // counted.
        EXPECT_TRUE(open.table.PackDatabaseTable()) << open.Error();
        EXPECT_FALSE(open.table.IsOpen());
        ASSERT_TRUE(open.table.OpenTable(false));
        EXPECT_EQ(open.table.RecordCount(), 2);
        // This only marks the rows as deleted; they stay in the file until a pack.
        ASSERT_TRUE(open.table.DeleteAllRecords());
        EXPECT_EQ(open.table.GetNonDeletedRecordCount(), 0);
    }
    ExpectDbfreadAgrees(dir.path());
    // Row 2 is missing because the pack removed it. Rows 1 and 3 were deleted after the pack and
    // are still there as D, and the memo text of row 1 came through the pack unchanged.
    EXPECT_EQ(DbfreadRows(dir.path() + "/T.KRT"),
              (std::vector<std::string>{"D|1|a|0|F|-|note a|", "D|3|c|0|F|-|-|"}));
}

TEST(GenericTable, CreatePackAndCloseAgainstAnOpenTransaction)
{
    ScratchDir dir;
    MakeTable(dir.path(), {Record("a")});
    MakeTable(dir.path(), {Record("v")}, "V");
    LogCapture log;
    OpenTable open(dir.path());
    CDBConnectionSmartPtr holder;
    // The transaction is started through a connection of its own on the same manager, and the
    // write to T then takes part in it.
    Hold(holder, open.db.manager);
    ASSERT_TRUE(holder.StartTransaction());
    EXPECT_EQ(open.Add("b"), 2u);

    CTestTbl created("U");
    ASSERT_TRUE(created.Initialize(&open.db.manager));
    EXPECT_FALSE(created.CreateTable());
    EXPECT_STREQ(created.GetLastErrorText().GetSafeStringPtr(), "Unable to create table because a transaction is active.");
    // The refusal comes before any data file is made.
    EXPECT_FALSE(created.DoesTableExist());
    CTestTbl packed("V");
    ASSERT_TRUE(packed.Initialize(&open.db.manager));
    // V has no part in the transaction and is closed, but a transaction anywhere on this manager
    // is enough to refuse the pack.
    EXPECT_FALSE(packed.PackDatabaseTable());
    EXPECT_STREQ(packed.GetLastErrorText().GetSafeStringPtr(), "Unable to pack the table because a transaction is active.");

    // Closing a table that takes part ends the transaction, undone.
    open.table.CloseTable();
    EXPECT_FALSE(open.table.IsOpen());
    EXPECT_FALSE(open.db.manager.IsTransactionOpen());
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "3 CCbDbTblGeneric::CloseTable - The open transaction was rolled back because the table T "
                              "was closed while taking part in it.");
    // Closing T has already ended the transaction, so the holder has nothing left to commit and
    // gets false.
    EXPECT_FALSE(holder.CommitTransaction());
    // Row "b" was added inside the transaction and is gone; "a" was written before it and stays.
    EXPECT_EQ(LayerRows(dir.path()), (std::vector<std::string>{"L|1|a|0|F|-|-|"}));
    ExpectDbfreadAgrees(dir.path());
}

TEST(GenericTable, ACreateThatFailsRemovesWhatItMade)
{
    ScratchDir dir;
    Database db(dir.path());
    CTestTbl table;
    ASSERT_TRUE(table.Initialize(&db.manager));
    const std::string index = dir.path() + "/T.KRI";
    {
        // The fault lasts until the end of this block, so the second create below runs without it.
        CKRFileFaultsScope faults;
        // Only the rename for the index file fails. The create therefore has the data and memo
        // files to clean up by the time it gives up.
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES, index);
        EXPECT_FALSE(table.CreateTable());
    }
    EXPECT_EQ(table.GetLastErrorText().GetSafeStringPtr(), "Unable to create the index file " + index);
    EXPECT_NE(table.GetLastErrorNumber(), 0);
    EXPECT_FALSE(table.IsOpen());
    EXPECT_FALSE(table.DoesTableExist());
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/T.FPT"));
    // The failed attempt leaves the same table object usable: it can create the table without
    // another Initialize.
    ASSERT_TRUE(table.CreateTable()) << table.GetLastErrorText().GetSafeStringPtr();
    // An existing table is never created over.
    table.CloseTable();
    EXPECT_FALSE(table.CreateTable());
    EXPECT_EQ(table.GetLastErrorText().GetSafeStringPtr(), "Unable to create the data file " + dir.path() + "/T.KRT");
    EXPECT_TRUE(table.DoesTableExist());
    ExpectDbfreadAgrees(dir.path());
}

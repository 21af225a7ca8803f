// Damaged tables seen through the table layer: a scan that meets a damaged
// row stops and says so rather than ending as if the table ended; a row
// whose id column or memo cannot be read is not read at all; an open or
// pack of a damaged table names the damage (what, where, why) instead of a
// lock or a compression. Each damage is made by editing bytes of a good
// table, and each is one level-5 line.
#include <gtest/gtest.h>

#include <functional>

#include "KRField4.h"
#include "TableTestSupport.h"
#include "TblMgr.h"

using namespace tbltest;

namespace {

// Where row n starts in the bytes of a data file (its header says).
size_t RowAt(const std::string& krt, uint32_t n)
{
    // Each byte goes through unsigned char first: a plain char of 0x80 or more may be negative,
    // and its sign would fill the high bits of the result.
    const auto le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(krt[at])) |
               static_cast<size_t>(static_cast<unsigned char>(krt[at + 1])) << 8;
    };
    // Rows count from 1. The test table has a header of 520 bytes and rows of 49, so row 3 starts
    // at 520 + 2 * 49 = 618, the byte named in an expected text further down.
    return le16(8) + (n - 1) * le16(10);
}

// Offsets in a row of the test table's columns.
constexpr size_t kIdColumn = 1;
// One deletion flag byte, then three columns of 10 bytes (idRecord, Name, Amount): 1 + 30 = 31.
constexpr size_t kFlagColumn = 31;
// Flag takes 1 byte and Stamp 8, so 31 + 9 = 40. The row itself holds only the memo's block
// number, as 4 bytes, which is why the memo cases write it with PutLE32.
constexpr size_t kNotesColumn = 40;

// Overwrites four bytes in place, lowest first, so the data file keeps its length: 3 becomes 03 00
// 00 00. The position at + 3 must lie inside the string.
void PutLE32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The level-5 lines of a capture.
std::vector<std::string> DamageLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    // With start position 0, rfind can match only at the front of the line, so a "5 " further
    // inside a message does not count as a level.
    for (const std::string& line : log.Lines())
        if (line.rfind("5 ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A table of four rows with the ids 1 to 4 in a folder of its own. Each case builds a new one, so
// the damage of one case cannot reach the next.
struct Fixture
{
    Fixture()
    {
        MakeTable(dir.path(), {Record("a", 1, "note a"), Record("b", 2, "note b"), Record("c", 3, "note c"),
                               Record("d", 4, "note d")});
        // Read only after MakeTable has returned: by then its own table and database objects are
        // gone and its transaction has ended.
        krt = xbtest::ReadFile(Path("T.KRT"));
    }
    std::string Path(const std::string& name) const { return dir.path() + "/" + name; }

    ScratchDir dir;
    std::string krt;  // the good data file
};

}  // namespace

TEST(TableDamage, AScanStoppedByADamagedRowSaysSoAndIsNotTakenForTheEnd)
{
    // The letter is plain rubbish, but the other two bytes could pass for an end of the data: 0x1A
    // is the end-of-file mark of dBASE-style files. The header still counts four rows, so all
    // three must be reported as damage.
    for (const char flag : {'A', '\0', '\x1A'}) {
        // Cast to int so that a failure prints the flag as a number and not as a raw control byte.
        SCOPED_TRACE(static_cast<int>(flag));
        Fixture t;
        std::string damaged = t.krt;
        damaged[RowAt(damaged, 3)] = flag;
        xbtest::WriteFile(t.Path("T.KRT"), damaged);
        LogCapture log;
        Database db(t.dir.path());
        CTestTbl table;
        ASSERT_TRUE(table.Initialize(&db.manager) && table.OpenTable(false));
        size_t seen = 0;
        // The Skip from row 2 meets the bad flag. Eof has to turn true there or the loop would not
        // end, so the count stays at 2 of 4 and only LastMoveFailed tells this stop from a real
        // end.
        for (table.Top(); !table.Eof(); table.Skip(1))
            ++seen;
        EXPECT_EQ(seen, 2u);
        EXPECT_TRUE(table.LastMoveFailed());
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(flag));
        const std::vector<std::string> lines = DamageLines(log);
        ASSERT_EQ(lines.size(), 1u);
        // The whole line is pinned, including the method that met the damage. The offset comes
        // from RowAt, so it follows the header's own sizes.
        EXPECT_EQ(lines[0], "5 CCbDbTblGeneric::Skip - The data file " + t.Path("T.KRT") + " is damaged: row 3 (at byte " +
                                std::to_string(RowAt(damaged, 3)) + ") begins with the byte " + byte +
                                ", where only a deletion flag (' ' live, '*' deleted) may stand.");
        // A scan that reaches the end clears the mark.
        table.CloseTable();
        // The same table object goes on, now over the good bytes. That way the mark set by the
        // stopped scan is the one the full scan has to clear.
        xbtest::WriteFile(t.Path("T.KRT"), t.krt);
        ASSERT_TRUE(table.OpenTable(false));
        for (table.Top(); !table.Eof(); table.Skip(1))
            ;
        EXPECT_FALSE(table.LastMoveFailed());
    }
}

// A row whose stored value cannot be read fails its read; the other rows
// read, and nothing is written.
TEST(TableDamage, ARowWhoseIdMemoOrFlagCannotBeReadIsNotRead)
{
    // Every damage puts in as many bytes as it takes out, so rows and offsets stay put. 4294967296
    // would turn into 0 if cut to 32 bits, and 2147483648 is one past the largest id. The "2x"
    // case expects no rebuild because its digits still give 2, the key the index has for row 2.
    const struct
    {
        const char* name;
        std::function<void(std::string& krt, size_t row)> damage;
        std::string line;  // $ stands for the folder
        bool rebuilt;      // the id no longer holds the index's key: the scan rebuilds the index
    } cases[] = {
        {"id 0", [](std::string& b, size_t row) { b.replace(row + kIdColumn, 10, "         0"); },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds \"         0\" in its column "
         "IDRECORD, which is no record ID (1 to 2147483647).", true},
        {"id 2^32", [](std::string& b, size_t row) { b.replace(row + kIdColumn, 10, "4294967296"); },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds \"4294967296\" in its column "
         "IDRECORD, which is no record ID (1 to 2147483647).", true},
        {"id past the maximum", [](std::string& b, size_t row) { b.replace(row + kIdColumn, 10, "2147483648"); },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds \"2147483648\" in its column "
         "IDRECORD, which is no record ID (1 to 2147483647).", true},
        {"id of letters", [](std::string& b, size_t row) { b.replace(row + kIdColumn, 10, "       abc"); },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds \"       abc\" in its column "
         "IDRECORD, which is no record ID (1 to 2147483647).", true},
        {"id with letters after digits",
         [](std::string& b, size_t row) { b.replace(row + kIdColumn, 10, "        2x"); },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds \"        2x\" in its column "
         "IDRECORD, which is no record ID (1 to 2147483647).", false},
        {"blank id", [](std::string& b, size_t row) { b.replace(row + kIdColumn, 10, std::string(10, ' ')); },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds \"          \" in its column "
         "IDRECORD, which is no record ID (1 to 2147483647).", true},
        {"memo past the end", [](std::string& b, size_t row) { PutLE32(b, row + kNotesColumn, 0x7FFFFFFF); },
         "CCbDbTblGeneric::ReadCurrentRecord - The memo file $/T.FPT is damaged: the column NOTES of row 2 points at "
         "block 2147483647, but the file ends before that block (at block 12).", false},
        {"memo at block 0xFFFFFFFF", [](std::string& b, size_t row) { PutLE32(b, row + kNotesColumn, 0xFFFFFFFF); },
         "CCbDbTblGeneric::ReadCurrentRecord - The memo file $/T.FPT is damaged: the column NOTES of row 2 points at "
         "block 4294967295, but the file ends before that block (at block 12).", false},
        {"memo in the header", [](std::string& b, size_t row) { PutLE32(b, row + kNotesColumn, 3); },
         "CCbDbTblGeneric::ReadCurrentRecord - The memo file $/T.FPT is damaged: the column NOTES of row 2 points at "
         "block 3, but that block lies in the file's header (memos start at block 8).", false},
        {"flag X", [](std::string& b, size_t row) { b[row + kFlagColumn] = 'X'; },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds the byte 0x58 in its column FLAG, "
         "which is no logical value (Y, y, T, t, N, n, F, f or blank).", false},
        {"flag NUL", [](std::string& b, size_t row) { b[row + kFlagColumn] = '\0'; },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds the byte 0x00 in its column FLAG, "
         "which is no logical value (Y, y, T, t, N, n, F, f or blank).", false},
        {"flag ?", [](std::string& b, size_t row) { b[row + kFlagColumn] = '?'; },
         "CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 2 holds the byte 0x3F in its column FLAG, "
         "which is no logical value (Y, y, T, t, N, n, F, f or blank).", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        std::string damaged = t.krt;
        // Row 2 has good rows on both sides, so the scan must get past the damage to read rows 3
        // and 4.
        c.damage(damaged, RowAt(damaged, 2));
        xbtest::WriteFile(t.Path("T.KRT"), damaged);
        {
            // This scope ends before the file is read back below, so the manager, the database and
            // the log capture are gone by then.
            LogCapture log;
            Database db(t.dir.path());
            CTblMgr manager;
            manager.SetTable(new CTestTbl, 0, false);
            ASSERT_TRUE(manager.Initialize(&db.manager) && manager.OpenTable(false));
            std::vector<std::string> names;
            size_t failed = 0;
            // Moving and reading fail separately. Here every move succeeds and only the read of
            // row 2 fails, hence one failure, three names and LastMoveFailed still false, unlike
            // the damaged deletion flag above, which stops the move itself.
            for (manager.Top(); !manager.Eof(); manager.Skip(1)) {
                CTestRecord record;
                if (manager.ReadCurrentRecord(record))
                    names.push_back(record.name.GetSafeStringPtr());
                else
                    ++failed;
            }
            EXPECT_FALSE(manager.LastMoveFailed());
            EXPECT_EQ(failed, 1u);
            EXPECT_EQ(names.size(), 3u);
            std::string expected = c.line;
            // Only the memo texts carry the $, as they name a file by its path; the others name
            // just the table and stay as they are.
            const size_t at = expected.find('$');
            if (at != std::string::npos)
                expected.replace(at, 1, t.dir.path());
            const std::vector<std::string> lines = DamageLines(log);
            ASSERT_FALSE(lines.empty());
            // Earlier level-5 lines are let through; only the last one has to be the text of the
            // case.
            EXPECT_EQ(lines.back(), "5 " + expected);
            manager.CloseTable();
        }
        // The rows stay as they were; a rebuilt index is a change of the
        // table (its header's change counter), the old index kept beside.
        const std::string after = xbtest::ReadFile(t.Path("T.KRT"));
        // Row 1 starts where the header ends, so the part from here on is all the file holds
        // besides its header.
        const size_t rows = RowAt(damaged, 1);
        // Comparing inside EXPECT_TRUE keeps the binary bytes out of the failure message.
        EXPECT_TRUE(after.substr(rows) == damaged.substr(rows));
        // The rows are already known to be equal, so a difference here can only be in the header.
        // It has to appear exactly in the cases that rebuild the index.
        EXPECT_EQ(after == damaged, !c.rebuilt);
        EXPECT_EQ(xbtest::Exists(t.Path("T.KRI.bad")), c.rebuilt);
    }
}

// Open and pack name the damage, never as a lock or a failed compression,
// and change nothing.
TEST(TableDamage, OpenAndPackNameTheDamage)
{
    // Each damage gets the whole Fixture because it may edit any file of the table. The cut data
    // file keeps 618 + 7 = 625 bytes: the header of 520, two rows of 49 and 7 bytes of a third.
    // The cut memo file has 600 bytes where 12 blocks of 64 need 768.
    const struct
    {
        const char* name;
        std::function<void(Fixture&)> damage;
        const char* openText;  // what an open fails with; empty: it opens
        const char* packText;  // $ stands for the folder
    } cases[] = {
        {"damaged header",
         [](Fixture& t) {
             std::string b = t.krt;
             b[0] = '\x31';
             xbtest::WriteFile(t.Path("T.KRT"), b);
         },
         "The data file $/T.KRT is damaged: its version (byte 0) is 0x31, not 0x30.",
         "The data file $/T.KRT is damaged: its version (byte 0) is 0x31, not 0x30."},
        {"data file cut short",
         [](Fixture& t) { xbtest::WriteFile(t.Path("T.KRT"), t.krt.substr(0, RowAt(t.krt, 3) + 7)); },
         "The data file $/T.KRT is damaged: it is 625 bytes long and holds 2 whole rows, but its header (bytes 4-7) "
         "counts 4.",
         "The data file $/T.KRT is damaged: it is 625 bytes long and holds 2 whole rows, but its header (bytes 4-7) "
         "counts 4."},
        {"memo file cut short",
         [](Fixture& t) { xbtest::WriteFile(t.Path("T.FPT"), xbtest::ReadFile(t.Path("T.FPT")).substr(0, 600)); },
         "The memo file $/T.FPT is damaged: it is 600 bytes long, but its next free block (bytes 0-3), 12, says its "
         "memos fill 768",
         "The memo file $/T.FPT is damaged: it is 600 bytes long, but its next free block (bytes 0-3), 12, says its "
         "memos fill 768"},
        {"damaged deletion flag",
         [](Fixture& t) {
             {
                 // Deleting record 1 gives the pack a row to remove. The scope closes the table
                 // before its bytes are edited. An ASSERT that fails in here leaves only the
                 // lambda, not the test.
                 Database db(t.dir.path());
                 CTestTbl table;
                 ASSERT_TRUE(table.Initialize(&db.manager) && table.OpenTable(false));
                 ASSERT_TRUE(table.DeleteRecordFromDatabase(1) && table.Flush());
             }
             // Read again from disk: t.krt was taken before the deletion and would bring row 1
             // back to life.
             std::string b = xbtest::ReadFile(t.Path("T.KRT"));
             b[RowAt(b, 3)] = 'A';
             xbtest::WriteFile(t.Path("T.KRT"), b);
         },
         "",
         "The data file $/T.KRT is damaged: row 3 (at byte 618) begins with the byte 0x41, where only a deletion flag "
         "(' ' live, '*' deleted) may stand."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.damage(t);
        // Taken after the damage, so the comparison at the end covers just what the pack and the
        // open do.
        const std::string before = xbtest::TableBytes(t.dir.path(), "T");
        auto expand = [&](std::string text) {
            const size_t at = text.find('$');
            if (at != std::string::npos)
                text.replace(at, 1, t.dir.path());
            return text;
        };
        // Started after the damage was made, so lines logged while preparing the table are not
        // counted.
        LogCapture log;
        Database db(t.dir.path());
        CTestTbl table;
        ASSERT_TRUE(table.Initialize(&db.manager));
        // The pack comes first, on a table that is initialized but not opened by the test. It
        // therefore has to find the damage itself, and the one log line below carries its name.
        EXPECT_FALSE(table.PackDatabaseTable());
        // Only the beginning of the message is compared. The memo text, for one, stops at 768 and
        // leaves the rest of the sentence open.
        EXPECT_EQ(std::string(table.GetLastErrorText().GetSafeStringPtr()).rfind(expand(c.packText), 0), 0u)
            << table.GetLastErrorText().GetSafeStringPtr();
        EXPECT_EQ(table.GetLastErrorNumber(), kXbErrData);
        // An empty openText means the open must succeed: a bad deletion flag in a row does not
        // stop an open, while a bad header or a short file does.
        EXPECT_EQ(table.OpenTable(false), *c.openText == '\0') << table.GetLastErrorText().GetSafeStringPtr();
        if (*c.openText != '\0') {
            EXPECT_EQ(std::string(table.GetLastErrorText().GetSafeStringPtr()).rfind(expand(c.openText), 0), 0u)
                << table.GetLastErrorText().GetSafeStringPtr();
        }
        table.CloseTable();
        // One level-5 line, however often the damage was met.
        const std::vector<std::string> lines = DamageLines(log);
        // The pack and, in three of the cases, the open run into the same damage, yet it is logged
        // once, under the method that met it first.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("5 CCbDbTblGeneric::PackDatabaseTable - " + expand(c.packText), 0), 0u) << lines[0];
        EXPECT_EQ(xbtest::TableBytes(t.dir.path(), "T"), before);
    }
}

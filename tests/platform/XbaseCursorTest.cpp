// The cursor of an open table: tag and row order, seeks over equal keys and
// deleted rows, the ends of an empty table, counts with deleted rows, pack,
// when a changed row reaches the file, appends and duplicate keys. One
// table of cases, each on a fresh copy of the same small table.
#include "XbaseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace xbtest;

namespace {

long Id(DATA4* data)
{
    return f4long(d4field(data, "idRecord"));
}

// A row's bytes as the data file holds them, read past the kit.
std::string DiskRow(const std::string& dir, uint32_t record)
{
    // The file is read anew from disk at each call, so the result shows what has been written out,
    // not what the open table still holds in memory.
    const std::string bytes = ReadFile(dir + "/T.KRT");
    // The lengths are little-endian, and each byte goes through unsigned char because a plain char
    // may be signed. The small table's header is 488 bytes long, stored as E8 01; a signed E8
    // would turn the sum negative.
    const size_t headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    const size_t recordLength = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
    // Records count from 1. With a header of 488 bytes and rows of 54, record 2 starts at 488 + 1
    // * 54 = 542. The first byte returned is the deletion flag.
    return bytes.substr(headerLength + (record - 1) * recordLength, recordLength);
}

// Collects the ids in the order of the selected tag, or in row order when none is selected,
// deleted rows included. Any nonzero result ends the loop, an error as well as the end, so a
// failed read shows up as a list that is too short. The cursor is left where the walk stopped.
std::vector<long> Walk(DATA4* data)
{
    std::vector<long> ids;
    for (int result = d4top(data); result == 0; result = d4skip(data, 1))
        ids.push_back(Id(data));
    return ids;
}

struct CursorCase
{
    const char* name;
    // The table is passed by reference so that a case can close it and hand back a reopened one.
    // What the reference holds when the case returns is closed by the test's loop, unless it is
    // null.
    std::function<void(CODE4&, DATA4*&, const std::string&)> run;
};

const CursorCase kCases[] = {
    {"seeks step over equal keys, a deleted row included",
     [](CODE4&, DATA4*& data, const std::string&) {
         d4tagSelect(data, d4tag(data, "tAmount"));
         EXPECT_EQ(d4seekDouble(data, 20), 0);
         EXPECT_EQ(Id(data), 2);
         EXPECT_EQ(d4seekNextDouble(data, 20), 0);
         EXPECT_EQ(Id(data), 3);
         EXPECT_TRUE(d4deleted(data));
         EXPECT_EQ(d4seekNextDouble(data, 20), 0);
         EXPECT_EQ(Id(data), 4);
         // Row 4 is the last one with 20, so the cursor goes on to the next larger key and the
         // result says that the key differs.
         EXPECT_EQ(d4seekNextDouble(data, 20), kXbAfter);
         EXPECT_EQ(Id(data), 5);
         EXPECT_EQ(d4seekDouble(data, 25), kXbAfter);
         EXPECT_EQ(Id(data), 5);
         EXPECT_EQ(d4seekDouble(data, -1), kXbAfter);
         EXPECT_EQ(Id(data), 6);
         EXPECT_EQ(d4seekNextDouble(data, 5), kXbAfter);  // the next row with 5 would be another 5
         EXPECT_EQ(Id(data), 1);
         // Row 5 has the largest amount, between 25 and 31, so no row is left to land on.
         EXPECT_EQ(d4seekDouble(data, 31), kXbEof);
         EXPECT_TRUE(d4eof(data));
     }},
    {"a unique tag finds a deleted row; a missing key gives the next",
     [](CODE4&, DATA4*& data, const std::string&) {
         d4tagSelect(data, d4tag(data, "tRecordId"));
         EXPECT_EQ(d4seekDouble(data, 3), 0);
         EXPECT_TRUE(d4deleted(data));
         EXPECT_EQ(d4seekDouble(data, 2.5), kXbAfter);
         EXPECT_EQ(Id(data), 3);
         EXPECT_EQ(d4seekDouble(data, 7), kXbEof);
         // Without a selected tag there is no key to compare with, so the seek is refused.
         d4tagSelect(data, nullptr);
         EXPECT_EQ(d4seekDouble(data, 1), kXbErrParameter);
     }},
    {"tag order, row order, and both ends",
     [](CODE4&, DATA4*& data, const std::string&) {
         d4tagSelect(data, d4tag(data, "tAmount"));
         // Rows 2, 3 and 4 share the amount 20 and come in row order.
         EXPECT_EQ(Walk(data), (std::vector<long>{6, 1, 2, 3, 4, 5}));
         EXPECT_EQ(d4bottom(data), 0);
         EXPECT_EQ(Id(data), 5);
         EXPECT_EQ(d4skip(data, -2), 0);
         EXPECT_EQ(Id(data), 3);
         d4tagSelect(data, nullptr);
         EXPECT_EQ(Walk(data), (std::vector<long>{1, 2, 3, 4, 5, 6}));
         EXPECT_TRUE(d4eof(data));
         EXPECT_EQ(d4skip(data, -1), 0);  // from the end back onto the last row
         EXPECT_EQ(Id(data), 6);
         EXPECT_EQ(d4top(data), 0);
         // Stepping back from the first row sets the bof state but leaves the cursor on row 1,
         // whose fields can still be read.
         EXPECT_EQ(d4skip(data, -1), kXbBof);
         EXPECT_TRUE(d4bof(data));
         EXPECT_EQ(Id(data), 1);
         EXPECT_EQ(d4skip(data, 10), kXbEof);
         EXPECT_TRUE(d4eof(data));
     }},
    {"an empty table: top, bottom, skip and seek all end",
     [](CODE4& code, DATA4*& data, const std::string& dir) {
         DATA4* empty = d4create(&code, (dir + "/E.KRT").c_str(), kColumns, nullptr);
         ASSERT_NE(empty, nullptr);
         ASSERT_NE(i4create(empty, (dir + "/E.KRI").c_str(), kTags), nullptr);
         EXPECT_EQ(d4bottom(empty), kXbEof);
         EXPECT_TRUE(d4eof(empty) && d4bof(empty));
         EXPECT_EQ(d4top(empty), kXbEof);
         EXPECT_EQ(d4skip(empty, 1), kXbEof);
         // With no rows, even a step backwards answers with the end, not with kXbBof.
         EXPECT_EQ(d4skip(empty, -1), kXbEof);
         d4tagSelect(empty, d4tag(empty, "tRecordId"));
         EXPECT_EQ(d4bottom(empty), kXbEof);
         EXPECT_EQ(d4seekDouble(empty, 1), kXbEof);
         EXPECT_EQ(dfile4recCount(d4dataFile(empty)), 0);
         EXPECT_FALSE(d4deleted(empty));
         // The test's loop closes only the table it passed in, so this second one has to be closed
         // here.
         d4close(empty);
         (void)data;
     }},
    {"counts hold deleted rows until a pack",
     [](CODE4&, DATA4*& data, const std::string& dir) {
         EXPECT_EQ(dfile4recCount(d4dataFile(data)), 6);
         EXPECT_EQ(d4pack(data), 0);
         EXPECT_EQ(dfile4recCount(d4dataFile(data)), 5);
         EXPECT_EQ(Walk(data), (std::vector<long>{1, 2, 4, 5, 6}));
         d4tagSelect(data, d4tag(data, "tRecordId"));
         // The pack took the key 3 out of the index as well, so the seek lands on the next id.
         EXPECT_EQ(d4seekDouble(data, 3), kXbAfter);
         EXPECT_EQ(Id(data), 4);
         // The cursor is on the row with id 4, whose memo must still be reachable after the rows
         // behind the deleted one moved up.
         EXPECT_EQ(std::string(f4str(d4field(data, "Notes"))), "memo");
         EXPECT_EQ(Dbfread(dir + "/T.KRT"), Canonical(data));
     }},
    {"a changed row reaches the file only when the cursor moves",
     [](CODE4&, DATA4*& data, const std::string& dir) {
         const std::string before = DiskRow(dir, 1);
         f4assign(d4field(data, "Name"), "changed");
         EXPECT_EQ(DiskRow(dir, 1), before);
         EXPECT_EQ(d4skip(data, 1), 0);
         // The name starts at byte 11, after the deletion flag (1 byte) and the id (10 bytes). It
         // is 20 wide and padded with blanks: 7 letters and 13 blanks.
         EXPECT_EQ(DiskRow(dir, 1).substr(11, 20), "changed" + std::string(13, ' '));
     }},
    {"flush and close write the changed row",
     [](CODE4& code, DATA4*& data, const std::string& dir) {
         f4assign(d4field(data, "Name"), "flushed");
         EXPECT_EQ(d4flush(data), 0);
         EXPECT_EQ(DiskRow(dir, 1).substr(11, 7), "flushed");
         EXPECT_EQ(d4skip(data, 1), 0);
         // The cursor is on row 2 now, and no move follows the change, so only the close can write
         // it.
         f4memoAssignN(d4field(data, "Notes"), "closed", 6);
         EXPECT_EQ(d4close(data), 0);
         data = OpenTable(code, dir, "T");
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(d4skip(data, 1), 0);
         EXPECT_EQ(std::string(f4str(d4field(data, "Notes"))), "closed");
     }},
    {"an append becomes the current row and is found by its keys",
     [](CODE4&, DATA4*& data, const std::string&) {
         EXPECT_EQ(AppendRow(data, Row{7, "seven", 20, 'N', "", ""}), 0);
         EXPECT_FALSE(d4eof(data));
         EXPECT_EQ(Id(data), 7);
         EXPECT_EQ(dfile4recCount(d4dataFile(data)), 7);
         d4tagSelect(data, d4tag(data, "tAmount"));
         std::vector<long> twenties;
         // The first seek finds the first of the equal keys and each further one steps to the
         // next, until a result other than 0 says the key has changed. The appended row comes last
         // because equal keys are in row order.
         for (int result = d4seekDouble(data, 20); result == 0; result = d4seekNextDouble(data, 20))
             twenties.push_back(Id(data));
         EXPECT_EQ(twenties, (std::vector<long>{2, 3, 4, 7}));
     }},
    {"a move before d4append drops the new row",
     [](CODE4&, DATA4*& data, const std::string&) {
         ASSERT_EQ(d4appendStart(data, 0), 0);
         d4blank(data);
         f4assignLong(d4field(data, "idRecord"), 8, -1, false);
         // The move gives up the row begun by d4appendStart. The count stays at 6, and the
         // d4append below has nothing left to append.
         EXPECT_EQ(d4top(data), 0);
         EXPECT_EQ(dfile4recCount(d4dataFile(data)), 6);
         EXPECT_EQ(d4append(data), kXbErrParameter);
     }},
    {"-340: a duplicate id is neither appended nor written",
     [](CODE4& code, DATA4*& data, const std::string& dir) {
         // Id 3 belongs to the deleted row. A deleted row keeps its key in the unique tag until a
         // pack, so the id is still taken.
         EXPECT_EQ(AppendRow(data, Row{3, "again", 1, 'N', "", "dup"}), kXbErrUnique);
         EXPECT_EQ(code.errorCode, kXbErrUnique);
         EXPECT_EQ(dfile4recCount(d4dataFile(data)), 6);
         const std::string before = DiskRow(dir, 1);
         EXPECT_EQ(d4top(data), 0);
         f4assignLong(d4field(data, "idRecord"), 2, -1, false);
         // The id is only checked when the move tries to write the row. Row 2 already has the id
         // 2, so the move fails, and both the file and the index entry for id 1 stay as they were.
         EXPECT_EQ(d4skip(data, 1), kXbErrUnique);
         EXPECT_EQ(DiskRow(dir, 1), before);
         d4tagSelect(data, d4tag(data, "tRecordId"));
         EXPECT_EQ(d4seekDouble(data, 1), 0);
         EXPECT_EQ(Id(data), 1);
         EXPECT_EQ(Dbfread(dir + "/T.KRT"), Canonical(data));
     }},
    {"recall and delete are written like any change",
     [](CODE4&, DATA4*& data, const std::string& dir) {
         d4tagSelect(data, d4tag(data, "tRecordId"));
         ASSERT_EQ(d4seekDouble(data, 3), 0);
         d4recall(data);
         // The recall has changed only the row in memory; the file still has the deleted mark
         // until the next seek moves the cursor.
         EXPECT_EQ(DiskRow(dir, 3)[0], '*');
         ASSERT_EQ(d4seekDouble(data, 4), 0);
         d4delete(data);
         EXPECT_EQ(d4top(data), 0);
         EXPECT_EQ(DiskRow(dir, 3)[0], ' ');
         EXPECT_EQ(DiskRow(dir, 4)[0], '*');
     }},
};

}  // namespace

// The table is built once and closed before it is copied, so that the copies are taken from
// finished files. Each case then gets its own directory and Kit, and its changes can't reach
// another case. A failed ASSERT inside a case leaves only that case; one in this body ends the
// whole test.
TEST(XbaseCursor, Cases)
{
    ScratchDir fixture;
    {
        Kit kit;
        DATA4* data = CreateFixture(kit.code, fixture.path(), "T");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(d4close(data), 0);
    }
    for (const CursorCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        CopyTable(fixture.path(), "T", dir.path(), "T");
        Kit kit;
        DATA4* data = OpenTable(kit.code, dir.path(), "T");
        ASSERT_NE(data, nullptr);
        c.run(kit.code, data, dir.path());
        if (data != nullptr)
            d4close(data);
    }
}

namespace {

// Row i of the long table: ids rise over the first half of the rows and
// fall over the second, amounts repeat; more rows than one index page holds.
constexpr long kLongRows = 700;

// Gives each record its own id. Records 1 to 350 have the ids 1 to 350; above that the formula
// comes to 1401 - record, so record 351 has 1050 and record 700 has 701. Tag order and row order
// therefore differ in the second half.
long LongId(long record)
{
    return record <= kLongRows / 2 ? record : 3 * kLongRows / 2 + kLongRows / 2 - record + 1;
}

// 37 and 50 have no common factor, so any 50 records in a row take each amount from 0 to 49 once,
// and each amount occurs in 700 / 50 = 14 rows. Record 1 has 37, record 2 has 74 % 50 = 24.
long LongAmount(long record)
{
    return (record * 37) % 50;
}

// The records in the order of the tag: by id, or by amount and record.
std::vector<long> LongOrder(bool byAmount)
{
    std::vector<long> records;
    for (long r = 1; r <= kLongRows; ++r)
        records.push_back(r);
    // Equal amounts are ordered by record number, as the tag orders them. Ids are unique and need
    // no second key.
    std::sort(records.begin(), records.end(), [byAmount](long a, long b) {
        return byAmount ? std::make_pair(LongAmount(a), a) < std::make_pair(LongAmount(b), b) : LongId(a) < LongId(b);
    });
    return records;
}

// Steps count from 1 in tag order, so step n is the row order[n - 1], not record n.
struct LongWalkCase
{
    const char* name;
    const char* tag;
    long damagedAt;  // the step whose row gets a damaged deletion flag; 0: none
    long changeAt;   // the step at which the row is changed; 0: none
    bool changeKey;  // its amount, to the largest (else its name)
};

}  // namespace

// A walk of single steps that goes on for a while reads its next entries
// and rows ahead. It must still meet every row once in the tag's order,
// write a row changed on the way, step on from a row's new key when the
// change moved it (to the end here), and stop at a row with a damaged
// deletion flag as a single step does.
TEST(XbaseCursor, LongWalksMeetEveryRowInTheTagsOrder)
{
    ScratchDir fixture;
    {
        Kit kit;
        DATA4* data = CreateTable(kit.code, fixture.path(), "T");
        ASSERT_NE(data, nullptr);
        for (long r = 1; r <= kLongRows; ++r)
            ASSERT_EQ(AppendRow(data, {LongId(r), "row" + std::to_string(r), LongAmount(r), 'Y', "", ""}), 0);
        ASSERT_EQ(d4close(data), 0);
    }
    const LongWalkCase cases[] = {
        {"by id", "tRecordId", 0, 0, false},
        {"by amount, equal keys by row", "tAmount", 0, 0, false},
        {"a row changed on the way", "tAmount", 0, 300, false},
        {"a key moved to the end on the way", "tAmount", 0, 300, true},
        {"a damaged row after the walk read ahead", "tRecordId", 200, 0, false},
        {"a damaged row past the first leaf", "tAmount", 650, 0, false},
    };
    for (const LongWalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        CopyTable(fixture.path(), "T", dir.path(), "T");
        // The expected order is worked out from the formulas alone, so that an error in the index
        // can't hide itself.
        std::vector<long> order = LongOrder(std::string(c.tag) == "tAmount");
        if (c.damagedAt != 0) {
            std::string bytes = ReadFile(dir / "T.KRT");
            const size_t headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
            const size_t recordLength =
                static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
            // Neither ' ' nor '*', so the row can't be read. Step 650 by amount is order[649]: 46
            // full groups of 14 come before it, which makes it the sixth row with the amount 46,
            // record 258.
            bytes[headerLength + (order[c.damagedAt - 1] - 1) * recordLength] = 'X';
            WriteFile(dir / "T.KRT", bytes);
        }
        Kit kit;
        DATA4* data = OpenTable(kit.code, dir.path(), "T");
        ASSERT_NE(data, nullptr);
        d4tagSelect(data, d4tag(data, c.tag));
        std::vector<long> met;
        int result = d4top(data);
        for (; result == 0; result = d4skip(data, 1)) {
            met.push_back(d4recNo(data));
            // Checks that the fields belong to the record number the cursor reports, which a
            // mix-up among rows read ahead would break.
            ASSERT_EQ(Id(data), LongId(d4recNo(data)));
            // The row is changed after it has been met, and the d4skip of the loop is what writes
            // it.
            if (static_cast<long>(met.size()) != c.changeAt)
                continue;
            // 1000 is above every other amount (at most 49), so the row becomes the last in the
            // tag.
            if (c.changeKey)
                f4assignLong(d4field(data, "Amount"), 1000, 10, false);
            else
                f4assign(d4field(data, "Name"), "changed");
        }
        // The walk steps on from the new key, which is the last one, so it ends right after the
        // changed row: 300 rows are met, not 700.
        if (c.changeKey)
            order.resize(static_cast<size_t>(c.changeAt));
        if (c.damagedAt == 0) {
            EXPECT_EQ(result, kXbEof);
            EXPECT_EQ(met, order);
        } else {
            EXPECT_EQ(result, kXbErrData);
            // The rows before the damaged one are all met, 199 of them for step 200. The damaged
            // row itself is not, even if it was read ahead long before.
            EXPECT_EQ(met, std::vector<long>(order.begin(), order.begin() + c.damagedAt - 1));
            EXPECT_NE(std::string(code4errorText(&kit.code))
                          .find("row " + std::to_string(order[c.damagedAt - 1]) + " (at byte"),
                      std::string::npos)
                << code4errorText(&kit.code);
        }
        if (c.changeAt != 0 && !c.changeKey) {
            // The walk has ended at eof, so the changed row is looked up again by its id, which
            // the change left alone.
            d4tagSelect(data, d4tag(data, "tRecordId"));
            ASSERT_EQ(d4seekDouble(data, static_cast<double>(LongId(order[c.changeAt - 1]))), 0);
            EXPECT_EQ(std::string(f4str(d4field(data, "Name"))).substr(0, 7), "changed");
        }
        d4close(data);
    }
}

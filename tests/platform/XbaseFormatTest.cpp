// The stored formats of the xBase kit: byte images of the data file's header,
// a column descriptor, a row and a memo block, the values of every column
// kind as dbfread (an independent reader) reads them, and the edges of
// column assignments.
#include "XbaseTestSupport.h"

#include "KRClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace xbtest;

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// 2024-03-01 00:00:00 GMT.
class FixedClock
{
public:
    FixedClock() { m_previous = KRSetClockSource([] { return int64_t{1709251200} * 1000000; }); }
    ~FixedClock() { KRSetClockSource(m_previous); }

private:
    KRClockSource m_previous;
};

}  // namespace

TEST(XbaseFormat, HeaderDescriptorRowAndMemoBlockBytes)
{
    FixedClock clock;
    ScratchDir dir;
    Kit kit;
    DATA4* data = CreateTable(kit.code, dir.path(), "T");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(AppendRow(data, Row{42, "Ann", 42, 'Y', "2024030112:34:56", "hello"}), 0);
    ASSERT_EQ(d4close(data), 0);

    const std::string krt = ReadFile(dir / "T.KRT");
    const int headerLength = 32 + 6 * 32 + 1 + 263;  // 488
    const int recordLength = 1 + 10 + 20 + 10 + 1 + 8 + 4;  // 54
    ASSERT_EQ(krt.size(), size_t(headerLength + recordLength + 1));
    // Version 0x30, last change 2024-03-01, 1 row, header and record length,
    // change counter 1 at bytes 20-23, memo flag, no code page mark.
    std::string header = Bytes({0x30, 124, 3, 1, 1, 0, 0, 0, 0xE8, 0x01, 54, 0});
    header += std::string(8, '\0') + Bytes({1, 0, 0, 0}) + std::string(4, '\0') + Bytes({0x02, 0, 0, 0});
    EXPECT_EQ(krt.substr(0, 32), header);
    EXPECT_EQ(krt.substr(32, 32), std::string("IDRECORD\0\0\0N", 12) + Bytes({1, 0, 0, 0, 10, 0}) + std::string(14, '\0'));
    EXPECT_EQ(krt.substr(32 + 5 * 32, 32), std::string("NOTES\0\0\0\0\0\0M", 12) + Bytes({50, 0, 0, 0, 4, 0}) +
                                               std::string(14, '\0'));
    EXPECT_EQ(krt[32 + 6 * 32], '\x0D');
    EXPECT_EQ(krt.substr(32 + 6 * 32 + 1, 263), std::string(263, '\0'));

    // The row: flag, N right-aligned, C blank padded, L, T as Julian day and
    // milliseconds, M as the memo's first block, then the end-of-file mark.
    std::string row = " " + std::string(8, ' ') + "42" + "Ann" + std::string(17, ' ') + std::string(8, ' ') + "42" + "Y";
    row += Bytes({0xd3, 0x8a, 0x25, 0x00, 0x80, 0x29, 0xb3, 0x02}) + Bytes({8, 0, 0, 0});
    EXPECT_EQ(krt.substr(headerLength, recordLength), row);
    EXPECT_EQ(krt.back(), '\x1A');

    // Memo file: next free block 9, block size 64; the memo at block 8 with
    // type 1 and length, padded to its block.
    const std::string fpt = ReadFile(dir / "T.FPT");
    ASSERT_EQ(fpt.size(), 576u);
    EXPECT_EQ(fpt.substr(0, 8), Bytes({0, 0, 0, 9, 0, 0, 0, 64}));
    EXPECT_EQ(fpt.substr(8, 504), std::string(504, '\0'));
    EXPECT_EQ(fpt.substr(512), Bytes({0, 0, 0, 1, 0, 0, 0, 5}) + "hello" + std::string(51, '\0'));
}

TEST(XbaseFormat, DbfreadReadsEveryColumnKindMemoSizeAndDeletedRow)
{
    ScratchDir dir;
    Kit kit;
    DATA4* data = CreateTable(kit.code, dir.path(), "T");
    ASSERT_NE(data, nullptr);
    std::string big;
    for (int i = 0; big.size() < 100000; ++i)
        big += "Zeile " + std::to_string(i) + " \xC3\xA4\xE2\x82\xAC\n";
    big.resize(100000);
    const std::vector<Row> rows = {
        {1, "Ann", 42, 'Y', "2024030112:34:56", ""},
        {2, "Zo\xC3\xAB \xE2\x82\xAC", -7, 'N', "", "x"},
        {3, "", 0, ' ', "0001010100:00:00", std::string(56, 'a')},
        {4, "twenty characters!!!", 2147483647, 'Y', "9999123123:59:59", std::string(57, 'b')},
        {5, "five", 5, 'N', "1970010100:00:00", std::string(64, 'c')},
        {6, "six", 6, 'Y', "2000022923:59:59", std::string(65, 'd')},
        {7, "seven", 7, 'N', "1999123100:00:01", big},
    };
    for (const Row& row : rows)
        ASSERT_EQ(AppendRow(data, row), 0) << row.id;
    for (double id : {2.0, 5.0}) {
        d4tagSelect(data, d4tag(data, "tRecordId"));
        ASSERT_EQ(d4seekDouble(data, id), 0);
        d4delete(data);
    }
    ASSERT_EQ(d4close(data), 0);

    const std::string ours = CanonicalOf(dir.path(), "T");
    EXPECT_EQ(Dbfread(dir / "T.KRT"), ours);
    // The kit's own reading holds the values written.
    Kit reader;
    data = OpenTable(reader.code, dir.path(), "T");
    ASSERT_NE(data, nullptr);
    d4tagSelect(data, d4tag(data, "tRecordId"));
    for (const Row& row : rows) {
        ASSERT_EQ(d4seekDouble(data, row.id), 0);
        EXPECT_EQ(std::string(f4memoPtr(d4field(data, "Notes")), f4memoLen(d4field(data, "Notes"))), row.notes);
        EXPECT_EQ(f4long(d4field(data, "Amount")), row.amount);
        EXPECT_EQ(f4null(d4field(data, "Stamp")) != 0, row.stamp.empty());
        EXPECT_EQ(std::string(f4str(d4field(data, "Stamp"))), row.stamp.empty() ? std::string(16, ' ') : row.stamp);
        EXPECT_EQ(d4deleted(data) != 0, row.id == 2 || row.id == 5);
    }
    d4close(data);
}

TEST(XbaseFormat, ColumnAssignmentEdges)
{
    ScratchDir dir;
    Kit kit;
    static const FIELD4INFO columns[] = {{"Num", 'N', 10, 0, 0}, {"Dec", 'N', 8, 2, 0}, {"Text", 'C', 5, 0, 0},
                                         {"Stamp", 'T', 8, 0, 0}, {nullptr, 0, 0, 0, 0}};
    DATA4* data = d4create(&kit.code, (dir / "E.KRT").c_str(), columns, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4appendStart(data, 0), 0);
    d4blank(data);
    FIELD4* num = d4field(data, "num");
    FIELD4* dec = d4field(data, "DEC");
    FIELD4* text = d4field(data, "Text");
    FIELD4* stamp = d4field(data, "Stamp");
    auto bytes = [](FIELD4* field) { return std::string(f4ptr(field), f4len(field)); };

    // Numbers: right-aligned; one wider than its column is refused, the
    // column and its old value kept, the error left in the context.
    EXPECT_EQ(f4assignLong(num, 42, -1, false), 0);
    EXPECT_EQ(bytes(num), "        42");
    const struct
    {
        long value;
        int result;
        const char* stored;
    } longs[] = {
        {-123456789, 0, "-123456789"},
        {-1234567890, kXbErrFieldWidth, "-123456789"},
        {12345678901, kXbErrFieldWidth, "-123456789"},
        {7, 0, "         7"},
    };
    for (const auto& c : longs) {
        kit.code.errorCode = 0;
        EXPECT_EQ(f4assignLong(num, c.value, -1, false), c.result) << c.value;
        EXPECT_EQ(bytes(num), c.stored) << c.value;
        EXPECT_EQ(kit.code.errorCode, c.result) << c.value;
    }
    EXPECT_EQ(f4assignLong(num, 7, -1, true), 0);
    EXPECT_EQ(bytes(num), "0000000007");
    EXPECT_EQ(f4assignDouble(dec, 3.14159, -1, -1), 0);
    EXPECT_EQ(bytes(dec), "    3.14");
    EXPECT_EQ(f4assignDouble(dec, 123456.5, -1, -1), kXbErrFieldWidth);
    EXPECT_EQ(bytes(dec), "    3.14");
    EXPECT_EQ(f4assignDouble(dec, -0.001, -1, -1), 0);
    EXPECT_EQ(bytes(dec), "    0.00");
    EXPECT_DOUBLE_EQ(f4double(dec), 0.0);
    f4assign(num, "9999999999");
    EXPECT_EQ(f4int(num), 2147483647);

    // Text: a plain assignment cuts at the width; a memo assignment to a
    // character column cuts too and says so.
    EXPECT_EQ(f4assign(text, "abcdefg"), 0);
    EXPECT_EQ(bytes(text), "abcde");
    EXPECT_EQ(f4memoAssignN(text, "xy", 2), 0);
    EXPECT_EQ(bytes(text), "xy   ");
    EXPECT_EQ(f4memoAssignN(text, "123456", 6), kXbErrFieldWidth);
    EXPECT_EQ(bytes(text), "12345");

    // Date-times: the 16-character form both ways; blank is null; a text
    // that is no date-time is refused and the column kept.
    const struct
    {
        const char* text;
        int result;
        const char* reads;
    } stamps[] = {
        {"2024022912:00:00", 0, "2024022912:00:00"},
        {"2023022912:00:00", kXbErrParameter, "2024022912:00:00"},
        {"2024130112:00:00", kXbErrParameter, "2024022912:00:00"},
        {"20240101 1:00:00", kXbErrParameter, "2024022912:00:00"},
        {"0000010100:00:00", kXbErrParameter, "2024022912:00:00"},
        {"", 0, "                "},
        {"0001010100:00:00", 0, "0001010100:00:00"},
        {"                ", 0, "                "},
    };
    for (const auto& c : stamps) {
        EXPECT_EQ(f4assignDateTime(stamp, c.text), c.result) << c.text;
        EXPECT_STREQ(f4str(stamp), c.reads) << c.text;
    }
    EXPECT_NE(f4null(stamp), 0);
    EXPECT_EQ(bytes(stamp), std::string(8, '\0'));

    // Stored bytes read back: times round to whole seconds (into the next
    // day at its very end); a time past the day or a year out of range
    // reads as blank.
    const struct
    {
        uint32_t day;  // Julian day number
        uint32_t milliseconds;
        const char* reads;
    } stored[] = {
        {2440588, 45296789, "1970010112:34:57"},
        {2440588, 86399500, "1970010200:00:00"},
        {2440588, 86399499, "1970010123:59:59"},
        {2440588, 86400000, "                "},
        {1721426, 0, "0001010100:00:00"},
        {1721425, 0, "                "},
        {5373484, 86399000, "9999123123:59:59"},
        {5373484, 86399500, "                "},
    };
    for (const auto& c : stored) {
        uint8_t raw[8];
        for (int i = 0; i < 4; ++i) {
            raw[i] = static_cast<uint8_t>(c.day >> (8 * i));
            raw[4 + i] = static_cast<uint8_t>(c.milliseconds >> (8 * i));
        }
        std::memcpy(f4ptr(stamp), raw, sizeof raw);
        EXPECT_STREQ(f4str(stamp), c.reads) << c.day << " " << c.milliseconds;
    }
    d4blank(data);
    ASSERT_EQ(d4append(data), 0);
    d4close(data);
}

TEST(XbaseFormat, ColumnListsTheFormatCannotHoldAreRefused)
{
    ScratchDir dir;
    Kit kit;
    const FIELD4INFO lists[][3] = {
        {{"Long_Name_11", 'C', 5, 0, 0}, {nullptr, 0, 0, 0, 0}},
        {{"C", 'C', 256, 0, 0}, {nullptr, 0, 0, 0, 0}},
        {{"N", 'N', 21, 0, 0}, {nullptr, 0, 0, 0, 0}},
        {{"N", 'N', 5, 4, 0}, {nullptr, 0, 0, 0, 0}},
        {{"D", 'D', 8, 0, 0}, {nullptr, 0, 0, 0, 0}},
        {{"Same", 'C', 5, 0, 0}, {"SAME", 'N', 5, 0, 0}, {nullptr, 0, 0, 0, 0}},
        {{"1st", 'C', 5, 0, 0}, {nullptr, 0, 0, 0, 0}},
        {{nullptr, 0, 0, 0, 0}},
    };
    for (const auto& list : lists) {
        kit.code.errorCode = 0;
        EXPECT_EQ(d4create(&kit.code, (dir / "X.KRT").c_str(), list, nullptr), nullptr);
        EXPECT_EQ(kit.code.errorCode, kXbErrParameter);
        EXPECT_FALSE(Exists(dir / "X.KRT"));
    }
}

// The field wrappers on each column kind: the bytes a write leaves in the
// column and what a read gives back, cuts at a character boundary, numbers
// the column cannot hold, null date-times, scrambled text, the local 8-bit
// reading, texts over several columns, and wrappers that are not bound.
#include "TableTestSupport.h"

#include "VKDate.h"
#include "VKTime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>

using namespace tbltest;

namespace {

// An open test table with one new row current.
struct RowScene
{
    // Failures here are EXPECTs because gtest's ASSERT macros cannot return from a constructor; a
    // test therefore goes on after a failed setup and reports further errors of its own.
    RowScene() : db(dir.path())
    {
        EXPECT_TRUE(table.Initialize(&db.manager));
        EXPECT_TRUE(table.CreateTable());
        bool recalled = false;
        EXPECT_TRUE(table.InsertNewRow(&recalled));
    }
    // Adds the row as it stands; dbfread reads it as the layer does.
    void AppendAndCompare()
    {
        // The new row sits in the record buffer until d4append puts it into the file, and the
        // table is closed before dbfread opens that file. The close also unbinds the wrappers, so
        // a test calls this after its last use of them. The ASSERT leaves this function, not the
        // calling test.
        ASSERT_EQ(d4append(table.Data()), 0);
        table.CloseTable();
        ExpectDbfreadAgrees(dir.path());
    }
    // The order of these three matters: db is constructed from dir.path(), and destruction runs
    // backwards, so table goes first and the folder last.
    ScratchDir dir;
    Database db;
    CTestTbl table;
};

std::string Raw(CKRField4& field)
{
    // As a std::string the value is compared by content, and several columns can be joined with +.
    return field.GetRawStringFieldValue();
}

}  // namespace

TEST(FieldWrappers, TextIsCutAtTheWidthWithoutSplittingACharacter)
{
    RowScene scene;
    struct Case
    {
        const char* text;
        const char* stored;  // the column's bytes
        const char* read;
        bool memoResult;     // what the memo wrapper on "Short" answers
    };
    // Name is 10 bytes wide. In the first case nine letters leave one byte, but the next character
    // needs two (C3 A9), so it is dropped whole and the column padded with a blank. Six bytes in
    // the last case fit as they are. Reading strips the padding at the end but keeps leading
    // blanks.
    const Case cases[] = {
        {"abcdefghi\xC3\xA9x", "abcdefghi ", "abcdefghi", false},
        {"abc", "abc       ", "abc", true},
        {"", "          ", "", true},
        {"  lead", "  lead    ", "  lead", false},
        {"abcd\xC3\xA9", "abcd\xC3\xA9    ", "abcd\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The plain wrapper answers true even for the text it had to cut; the memo wrapper below
        // answers false for a cut.
        EXPECT_TRUE(scene.table.m_fieldName.SetStringFieldValue(S(c.text)));
        EXPECT_EQ(Raw(scene.table.m_fieldName), c.stored);
        CKRString read;
        scene.table.m_fieldName.GetStringFieldValue(read);
        EXPECT_STREQ(read.GetSafeStringPtr(), c.read);
    }
    // A memo wrapper on the 5-byte character column "Short".
    const std::pair<const char*, std::pair<const char*, bool>> shortCases[] = {
        {"abc", {"abc  ", true}},
        {"abcde", {"abcde", true}},
        {"abcd\xC3\xA9", {"abcd ", false}},
    };
    for (const auto& [text, expected] : shortCases) {
        SCOPED_TRACE(text);
        // The cut text is written although the answer is false: "abcd" plus a two-byte character
        // is 6 bytes for 5, so "abcd " is left in the column.
        EXPECT_EQ(scene.table.m_fieldShort.SetStringFieldValue(S(text)), expected.second);
        // f4ptr points into the record buffer, where no terminator follows the column, so the
        // width 5 has to be given.
        EXPECT_EQ(std::string(f4ptr(d4field(scene.table.Data(), "Short")), 5), expected.first);
    }
    // The loop left another text in Name; this sets the one the row is checked with. Short still
    // holds "abcd" from its last case.
    scene.table.m_fieldName.SetStringFieldValue(S("abcdefghi\xC3\xA9x"));
    scene.AppendAndCompare();
    // The values follow the column order: id 1, Name, then "-" for Amount, Flag, Stamp and Notes,
    // which were not written, then Short.
    EXPECT_EQ(DbfreadRows(scene.dir.path() + "/T.KRT"), (std::vector<std::string>{"L|1|abcdefghi|-|-|-|-|abcd"}));
}

TEST(FieldWrappers, NumbersLogicalsAndDates)
{
    RowScene scene;
    CTestTbl& t = scene.table;
    EXPECT_TRUE(t.m_fieldAmount.SetLongFieldValue(42));
    // Numbers are right-aligned: 42 in a column of width 10 is eight blanks and two digits. The
    // 12345678901 tried below has 11 digits.
    EXPECT_EQ(Raw(t.m_fieldAmount), "        42");
    EXPECT_EQ(t.m_fieldAmount.GetLongFieldValue(), 42);
    EXPECT_EQ(t.m_fieldAmount.GetShortFieldValue(), 42);
    // A number the column cannot hold is refused and the column kept.
    EXPECT_FALSE(t.m_fieldAmount.SetLongFieldValue(12345678901L));
    EXPECT_EQ(Raw(t.m_fieldAmount), "        42");
    EXPECT_TRUE(t.m_fieldAmount.SetDoubleFieldValue(-7));
    EXPECT_EQ(t.m_fieldAmount.GetDoubleFieldValue(), -7.0);

    // The raw setter puts the byte into the column without the logical conversion, so the reader
    // meets letters that SetLogicalFieldValue would not write.
    for (const char* raw : {"t", "T", "y", "Y"}) {
        t.m_fieldFlag.SetRawStringFieldValue(raw);
        EXPECT_TRUE(t.m_fieldFlag.GetLogicalFieldValue()) << raw;
    }
    for (const char* raw : {"N", "n", " ", "F", "f"}) {
        t.m_fieldFlag.SetRawStringFieldValue(raw);
        EXPECT_FALSE(t.m_fieldFlag.GetLogicalFieldValue()) << raw;
    }
    // Any other byte is no logical value: reported, never read as "no".
    for (const char* raw : {"X", "?", "1", "0", "\xC3"}) {
        t.m_fieldFlag.SetRawStringFieldValue(raw);
        // A new capture for each byte, so the comparison below proves that one read reports
        // exactly one line.
        LogCapture log;
        // Caught by hand because EXPECT_THROW checks the type of what is thrown, not the value of
        // the int.
        try {
            t.m_fieldFlag.GetLogicalFieldValue();
            ADD_FAILURE() << raw << ": read as a value";
        } catch (int thrown) {
            EXPECT_EQ(thrown, kFieldDamagedThrow) << raw;
        }
        char byte[8];
        // The cast keeps the byte to two digits: C3 prints as 0xC3, while a signed char would be
        // widened to 0xFFFFFFC3 first.
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(raw[0]));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                   std::string("5 CCbDbTblGeneric::ReadCurrentRecord - The table T is damaged: row 1 "
                                               "holds the byte ") +
                                   byte + " in its column FLAG, which is no logical value (Y, y, T, t, N, n, F, f or "
                                          "blank)."}));
    }
    // This also replaces the damaged byte the loop left behind, on which the layer's read in
    // AppendAndCompare would throw.
    EXPECT_TRUE(t.m_fieldFlag.SetLogicalFieldValue(1));
    EXPECT_EQ(Raw(t.m_fieldFlag), "Y");

    // A null T column: an unset date-time, an invalid time.
    CVKDateTime when(2024, 3, 1, 12, 34, 56);
    // The variable starts with a valid date-time, so the check proves that reading a null column
    // clears it and does not just leave it alone. The time below starts valid for the same reason.
    t.m_fieldStamp.GetDateTimeFieldValue(when);
    EXPECT_FALSE(when.IsDateTimeSet());
    CVKTime time(1, 2, 3, 0);
    t.m_fieldStamp.GetTimeFieldValue(time);
    EXPECT_FALSE(time.isValid());

    const CVKDateTime stamp(2024, 3, 1, 12, 34, 56);
    EXPECT_TRUE(t.m_fieldStamp.SetDateTimeFieldValue(stamp));
    // The raw form is the date as eight digits followed directly by hh:mm:ss: 1 March 2024,
    // 12:34:56 becomes 2024030112:34:56.
    EXPECT_STREQ(t.m_fieldStamp.GetRawStringFieldValue(), "2024030112:34:56");
    t.m_fieldStamp.GetDateTimeFieldValue(when);
    EXPECT_TRUE(when == stamp);
    CVKDate date;
    t.m_fieldStamp.GetDateFieldValue(date);
    EXPECT_TRUE(date == CVKDate(2024, 3, 1));
    EXPECT_TRUE(t.m_fieldStamp.SetTimeFieldValue(CVKTime(10, 20, 30, 0)));
    t.m_fieldStamp.GetTimeFieldValue(time);
    EXPECT_TRUE(time == CVKTime(10, 20, 30, 0));
    // Writing an unset date-time makes the column null again, the counterpart of the null read
    // above.
    EXPECT_TRUE(t.m_fieldStamp.SetDateTimeFieldValue(CVKDateTime()));
    EXPECT_TRUE(f4null(d4field(t.Data(), "Stamp")));
    // Set once more so that the row compared below holds a date-time and not a null.
    EXPECT_TRUE(t.m_fieldStamp.SetDateTimeFieldValue(stamp));
    scene.AppendAndCompare();
    // Name and Short were not written and read as empty texts, while the unwritten Notes reads as
    // null ("-"). The 'Y' in Flag comes out as T.
    EXPECT_EQ(DbfreadRows(scene.dir.path() + "/T.KRT"),
              (std::vector<std::string>{"L|1||-7|T|2024030112:34:56|-|"}));
}

TEST(FieldWrappers, ScrambledAndLocalEightBitTexts)
{
    RowScene scene;
    CTestTbl& t = scene.table;
    EXPECT_TRUE(t.m_fieldNotes.SetEncryptedStringFieldValue(S("secret"), 20, 5));
    // Built from pointer and length, since a memo's bytes may hold a NUL, as the binary case below
    // does.
    const std::string stored(t.m_fieldNotes.GetBinaryFieldPtr(), t.m_fieldNotes.GetBinaryFieldLengh());
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << stored;
    CKRString clear;
    // The read is given the same two numbers, 20 and 5, as the write.
    t.m_fieldNotes.GetEncryptedStringFieldValue(clear, 20, 5);
    EXPECT_STREQ(clear.GetSafeStringPtr(), "secret");

    // The explicit 4 is needed: without it the string would end at the NUL after "a".
    const std::string binary("a\0b\xFF", 4);
    EXPECT_TRUE(t.m_fieldNotes.SetBinaryFieldValue(binary.data(), binary.size()));
    EXPECT_EQ(std::string(t.m_fieldNotes.GetBinaryFieldPtr(), t.m_fieldNotes.GetBinaryFieldLengh()), binary);
    // A null pointer empties the memo and counts as success; the length 5 is ignored.
    EXPECT_TRUE(t.m_fieldNotes.SetBinaryFieldValue(nullptr, 5));
    EXPECT_EQ(t.m_fieldNotes.GetBinaryFieldLengh(), 0u);

    // The pre-Unicode wrappers read the local 8-bit set (here C: '@' for
    // every byte it cannot decode).
    const std::string saved = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C");
    // Both wrappers are bound to the column Name. Its last character is stored as two bytes,
    // neither of which the C locale can decode, hence two '@' from the local wrapper and the
    // intact text from the other.
    EXPECT_TRUE(t.m_fieldName.SetStringFieldValue(S("caf\xC3\xA9")));
    CKRString utf8, local;
    t.m_fieldName.GetStringFieldValue(utf8);
    t.m_fieldNameLocal.GetStringFieldValue(local);
    // The locale belongs to the whole process, so it is put back for later tests. The name was
    // kept as a std::string because a later setlocale call may overwrite the text the first one
    // returned.
    setlocale(LC_CTYPE, saved.c_str());
    EXPECT_STREQ(utf8.GetSafeStringPtr(), "caf\xC3\xA9");
    EXPECT_STREQ(local.GetSafeStringPtr(), "caf@@");
}

TEST(FieldWrappers, AWrapperNotBoundThrowsOne)
{
    RowScene scene;
    CKRField4 never;
    CKRField4Memo neverMemo;
    CKRString text;
    CVKDateTime when;
    // The lambdas capture by reference and run in the loop below, after the table is closed; the
    // last entry depends on that.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"GetStringFieldValue", [&] { never.GetStringFieldValue(text); }},
        {"SetStringFieldValue", [&] { never.SetStringFieldValue(S("x")); }},
        {"GetLongFieldValue", [&] { never.GetLongFieldValue(); }},
        {"SetLongFieldValue", [&] { never.SetLongFieldValue(1); }},
        {"GetLogicalFieldValue", [&] { never.GetLogicalFieldValue(); }},
        {"SetDateTimeFieldValue", [&] { never.SetDateTimeFieldValue(when); }},
        {"GetRawStringFieldValue", [&] { never.GetRawStringFieldValue(); }},
        {"memo GetStringFieldValue", [&] { neverMemo.GetStringFieldValue(text); }},
        {"memo SetBinaryFieldValue", [&] { neverMemo.SetBinaryFieldValue("x", 1); }},
        // Bound once, then its table closed: the column is gone with it.
        {"after the close", [&] { scene.table.m_fieldName.GetStringFieldValue(text); }},
    };
    scene.table.CloseTable();
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // The thrown value matters here, not just its type, so EXPECT_THROW would not be enough.
        try {
            operation();
            ADD_FAILURE() << "no throw";
        } catch (int thrown) {
            EXPECT_EQ(thrown, 1);
        }
    }
    // These two getters do not throw on an unbound memo wrapper; they answer length 0 and a null
    // pointer.
    EXPECT_EQ(neverMemo.GetBinaryFieldLengh(), 0u);
    EXPECT_EQ(neverMemo.GetBinaryFieldPtr(), nullptr);
    // A table operation that meets one fails with its text.
    CTestRecord record;
    EXPECT_FALSE(scene.table.ReadCurrentRecord(record));
    EXPECT_STREQ(scene.table.GetLastErrorText().GetSafeStringPtr(), "An error occurred in CCbDbTblGeneric::ReadCurrentRecord");
}

namespace {

// P: idRecord and three 5-byte columns holding one text.
struct CPartsTbl : CCbDbTblGeneric
{
    bool Initialize(CCurrentDBConnectionMgr* manager) override
    {
        // A null name ends the column array, and likewise the tag array below.
        static const FIELD4INFO columns[] = {{"idRecord", 'N', 10, 0, 0}, {"P1", 'C', 5, 0, 0},
                                             {"P2", 'C', 5, 0, 0},        {"P3", 'C', 5, 0, 0},
                                             {nullptr, 0, 0, 0, 0}};
        // The tag is borrowed from the test table, so its key has to fit this table too; idRecord
        // is declared here as N10, as it is there.
        static const TAG4INFO tags[] = {CTestTbl::kTags[0], {nullptr, nullptr, nullptr, 0, 0}};
        return InitializeTblGeneric(manager, "P", columns, tags);
    }
    bool MemoFileUsed() override { return false; }
    bool InitializeAllFieldObjects() override
    {
        bool all = true;
        // The call stands before "&& all" so that P1, P2 and P3 are each tried even when an
        // earlier one fails; the other way round, && would skip the rest.
        for (int i = 0; i < 3; ++i)
            all = InitializeFieldObject(parts[i], ("P" + std::to_string(i + 1)).c_str()) && all;
        return all;
    }
    CKRField4 parts[3];
};

}  // namespace

TEST(FieldWrappers, TextsOverSeveralColumns)
{
    ScratchDir dir;
    Database db(dir.path());
    CPartsTbl table;
    ASSERT_TRUE(table.Initialize(&db.manager));
    ASSERT_TRUE(table.CreateTable()) << table.GetLastErrorText().GetSafeStringPtr();
    bool recalled = false;
    ASSERT_TRUE(table.InsertNewRow(&recalled));
    CKRField4* parts = table.parts;

    CKRString read;
    // Twelve bytes over three columns of 5 are stored as "abcde", "fghij" and "kl" with three
    // blanks; the read joins them and drops the padding.
    EXPECT_TRUE(table.WriteMultiColumnStringValue(parts, S("abcdefghijkl"), 3));
    EXPECT_EQ(Raw(parts[0]) + Raw(parts[1]) + Raw(parts[2]), "abcdefghijkl   ");
    table.ReadMultiColumnStringValue(parts, read, 3);
    EXPECT_STREQ(read.GetSafeStringPtr(), "abcdefghijkl");
    // Twenty characters meet 15 bytes of room: the last five are lost, yet the answer is true.
    EXPECT_TRUE(table.WriteMultiColumnStringValue(parts, S("0123456789ABCDEFGHIJ"), 3));
    table.ReadMultiColumnStringValue(parts, read, 3);
    EXPECT_STREQ(read.GetSafeStringPtr(), "0123456789ABCDE");
    // A null column array is an error, while a count of zero columns succeeds with nothing to
    // store.
    EXPECT_FALSE(table.WriteMultiColumnStringValue(nullptr, S("x"), 3));
    EXPECT_TRUE(table.WriteMultiColumnStringValue(parts, S("x"), 0));

    // The 3 is the number of columns, and the final 4 is passed to the read as well; the 2 is
    // given to the write alone.
    EXPECT_TRUE(table.WriteEncryptedMultiColumnStringValue(parts, S("pw"), 3, 2, 4));
    table.ReadEncryptedMultiColumnStringValue(parts, read, 3, 4);
    EXPECT_STREQ(read.GetSafeStringPtr(), "pw");

    // The position is both input and output: the column is filled from offset 2 of the text, which
    // gives "cdefg", and the call moves the position on to 8.
    unsigned long position = 2;
    EXPECT_TRUE(table.SetSpanningStringFieldValue(parts[0], "abcdefgh", position));
    EXPECT_EQ(position, 8u);
    EXPECT_EQ(Raw(parts[0]), "cdefg");
}

// The record list: its stored form against the independent encoder (the
// empty list, text cells cut at a limit, null and empty texts, type 20,
// plain, double and date-time cells, a column of another record kind, a
// row without cells), reading back, damaged and impossible forms, which
// cells a list deletes, merging, lookups and the size estimate. Phone
// cells need the user directory and are tested there; here, with no
// handlers installed, a phone cell reads as damage.
#include "KRRecordList.h"

#include "../scm/ByteImage.h"
#include "../scm/DamagedInput.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

// Packs four characters into a number, the first in the highest byte: "dfct" becomes 0x64666374.
// The array parameter of size 5 accepts only literals of four characters and their end mark, and
// the casts to uint8_t keep a negative char from spilling into the higher bytes.
constexpr uint32_t Code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// The expected bytes come from a separate encoder in Python, so a mistake made alike in the writer
// and the reader of the list still shows.
ByteImage ImageFromScript(const std::string& mode)
{
    return ByteImage::FromHexCommand("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/userdir/user_image.py' " + mode);
}

// Leaves out the buffer's header, so that the result compares directly with the images of the
// script and of ListImage.
ByteImage Written(const CKRRecordList& list)
{
    CKRReqBuffer buffer;
    buffer += list;
    return ByteImage::BodyOf(buffer);
}

// Builds the cell list of one row, with nullptr for a null cell. The items are the pointers
// themselves, hence the address of cell. Whether the texts and other objects behind them are
// deleted with the row depends on the flag passed to AddRowData after the list.
LList* Cells(std::initializer_list<void*> cells)
{
    auto* list = new LList;
    for (void* cell : cells)
        list->InsertItemsAt(1, LArray::kLastIndex, &cell);
    return list;
}

// The value is allocated for a row that owns its cells; nothing else here deletes it.
CVKDateTime* DateTimeAt(double seconds)
{
    auto* value = new CVKDateTime;
    value->SetBaseDateTimeFromDouble(seconds);
    return value;
}

// The list record_list_cells() of user_image.py describes.
std::unique_ptr<CKRRecordList> CellFixture()
{
    auto list = std::make_unique<CKRRecordList>();
    list->m_nWebTableCode = Code("dfct");
    list->m_nViewSetting1 = 2;
    list->m_nViewSetting2 = 3;
    list->m_nViewValue1 = 7;
    list->m_nViewValue2 = -5;
    // The limit applies when the list is written. "Hello World!" has 12 characters and goes out as
    // its first 8 followed by an ellipsis and a direction mark, 10 in all.
    list->m_nColumnTextLimit = 10;
    list->AddColumn(Code("dfct"), 1, 2, "Title");
    list->AddColumn(Code("dfct"), 2, 13, "Note");
    list->AddColumn(Code("dfct"), 3, 20, "None");
    list->AddColumn(Code("dfct"), 4, 1, "Plain");
    list->AddColumn(Code("dfct"), 5, 4, "Double");
    list->AddColumn(Code("dfct"), 6, 26, "When");
    // The rows are of kind "dfct", so the cell in this column is left out of the stored form and
    // reads back as null.
    list->AddColumn(Code("tstc"), 7, 2, "Foreign");
    list->AddColumn(Code("task"), 8, 33, "Task text");
    // The values after the ownership flag are the access flags, the current state and the
    // containing folder; the tests read them back by those getters.
    list->AddRowData(10, Code("dfct"), 1,
                     Cells({new CKRString("Hello World!"), nullptr, nullptr, CKRRecordList::CellFromValue(77),
                            new double(2.5), DateTimeAt(63600000000.0), new CKRString("not carried"),
                            new CKRString("\xC3\xA4" "bc")}),
                     true, -1, 3, 0xFFFFFFFF);
    // An empty text must stay distinct from a null one, and 0xFFFFFFFF uses all 32 bits of a plain
    // value, so neither may be taken for a missing cell.
    list->AddRowData(11, Code("dfct"), 0,
                     Cells({new CKRString(""), new CKRString("x"), nullptr, CKRRecordList::CellFromValue(0xFFFFFFFF),
                            nullptr, nullptr, nullptr, nullptr}),
                     true, 0, 0xFFFFFFFF, 12);
    // This row has no cell list at all, which is another case than a list of null cells.
    list->AddRowData(12, Code("dfct"), 0, nullptr, true, 0, 0xFFFFFFFF, 0xFFFFFFFF);
    return list;
}

// Rows and columns count from 1. The cell is cast without a look at its type, so call this for
// text columns only. A null cell gives "<null>", which keeps it apart from an empty text.
std::string TextCell(const CKRRecordList& list, int row, int column)
{
    void* cell = nullptr;
    uint32_t type = 0;
    EXPECT_TRUE(list.GetRowColData(row, column, &cell, &type));
    return cell != nullptr ? static_cast<CKRString*>(cell)->GetSafeStringPtr() : "<null>";
}

// The 24 bytes are a column count, a 32-bit field, two 16-bit fields, two more 32-bit fields and
// the row count: 4 + 4 + 2 + 2 + 4 + 4 + 4.
TEST(RecordList, EmptyListIsTheTwentyFourBytesOfTheEncoder)
{
    const ByteImage expected = ImageFromScript("recordlist_empty");
    ASSERT_EQ(expected.size(), 24u);
    EXPECT_EQ(Written(CKRRecordList()).Hex(), expected.Hex());
    EXPECT_EQ(expected.Hex(), "00 00 00 00 00 00 00 00 01 00 01 00 00 00 00 00 FF FF FF FF 00 00 00 00");

    // A null list can be written too. Reading it back answers false and gives a null pointer.
    CKRReqBuffer absent;
    EXPECT_TRUE(CKRRecordList::WriteToReqBuffer(nullptr, absent));
    // Starts as an impossible address, so the null expected below can only have been set by
    // GetDetail.
    CKRRecordList* read = reinterpret_cast<CKRRecordList*>(1);
    // Writing left the position at the end; reading has to begin right after the header.
    absent.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(GetDetail(absent, &read));
    EXPECT_EQ(read, nullptr);
}

TEST(RecordList, CellsMatchTheEncoderAndReadBack)
{
    const ByteImage expected = ImageFromScript("recordlist");
    ASSERT_GT(expected.size(), 100u);
    // Comparing with the script comes first: the images read back below are the script's, so the
    // reader is tested apart from the writer.
    EXPECT_EQ(Written(*CellFixture()).Hex(), expected.Hex());

    // A well-formed list has to read the same whether damage would be answered with false or with
    // an exception.
    for (bool strict : {false, true})
    {
        CKRReqBuffer buffer;
        expected.FillBuffer(buffer);
        buffer.m_bStrict = strict;
        CKRRecordList* read = nullptr;
        ASSERT_TRUE(GetDetail(buffer, &read));
        // GetDetail creates the list, and the caller has to delete it.
        std::unique_ptr<CKRRecordList> list(read);
        // Bytes left over would mean that reader and encoder disagree about the length of some
        // part.
        EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
        // The text limit is not carried; the cut text is read as written.
        EXPECT_EQ(list->m_nColumnTextLimit, 0);
        EXPECT_EQ(TextCell(*list, 1, 1), "Hello Wo\xE2\x80\xA6\xE2\x80\x8F");
        EXPECT_EQ(TextCell(*list, 1, 2), "<null>");
        EXPECT_EQ(TextCell(*list, 1, 7), "<null>");  // another record kind: not carried
        EXPECT_EQ(TextCell(*list, 2, 1), "");
        EXPECT_EQ(CKRRecordList::CellValue(list->GetRowFieldDataByIndex(1, 4)), 77u);
        // Comparing doubles exactly is sound here, for 2.5 and 63600000000 both have an exact
        // binary form and are stored as doubles.
        EXPECT_EQ(*static_cast<double*>(list->GetRowFieldDataByIndex(1, 5)), 2.5);
        EXPECT_EQ(static_cast<CVKDateTime*>(list->GetRowFieldDataByIndex(1, 6))->GetSeconds(), 63600000000.0);
        EXPECT_EQ(list->GetRowAccessFlags(1), -1);
        EXPECT_EQ(list->GetRowContainingFolder(2), 12u);
        EXPECT_EQ(list->GetRowFieldDataByIndex(3, 1), nullptr);
        EXPECT_EQ(list->m_nViewValue2, -5);
        // The list read back has the limit 0, so the text that is already cut goes out whole and
        // the bytes repeat exactly.
        EXPECT_EQ(Written(*list).Hex(), expected.Hex());
    }
}

TEST(RecordList, ReadAppendsOnlyUnderTheSameDataTypes)
{
    const ByteImage image = ImageFromScript("recordlist");
    auto list = CellFixture();
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    // The fixture already holds the 8 columns and 3 rows of the image. Reading appends both, equal
    // columns included, which gives 16 and 6.
    ASSERT_TRUE(list->ReadFromReqBuffer(buffer));
    EXPECT_EQ(list->GetColumnCount(), 16);
    EXPECT_EQ(list->GetRowCount(), 6);

    // Rows under other data types would have their cells deleted as the
    // wrong kind: such a read is refused and changes nothing.
    CKRRecordList other;
    other.AddColumn(Code("dfct"), 1, 26, "a date where the form has a text");
    // The successful read above used up the buffer, so it is set back to the start of the body.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(other.ReadFromReqBuffer(buffer));
    EXPECT_EQ(other.GetColumnCount(), 1);
    // A refused read puts the position back as well, so the caller can try the same bytes with
    // another list.
    EXPECT_EQ(buffer.m_nPosition, CKRReqBuffer::kHeaderSize);
    // Rows without any columns cannot agree with the data types in the form either, so this read
    // is refused too.
    CKRRecordList rowsOnly;
    rowsOnly.AddRowData(1, 0, 0, Cells({CKRRecordList::CellFromValue(5)}), true, 0, 0, 0);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(rowsOnly.ReadFromReqBuffer(buffer));
    EXPECT_EQ(rowsOnly.GetRowCount(), 1);
}

// Every truncation of a well-formed list reads as damage: a lenient read
// answers false and leaves the list as it was; a strict one throws the int 0.
TEST(RecordList, TruncatedFormsLeaveTheListUnchanged)
{
    const ByteImage image = ImageFromScript("recordlist");
    ASSERT_GT(image.size(), 100u);
    // Runs from no bytes at all to one byte short of the whole image, so the form ends once inside
    // or before each field.
    for (size_t n = 0; n < image.size(); ++n)
    {
        CKRRecordList list;
        // A column held beforehand shows whether a failed read takes anything away or leaves
        // half-read columns behind.
        list.AddColumn(1, 2, 3, "kept");
        CKRReqBuffer buffer;
        image.Prefix(n).FillBuffer(buffer);
        EXPECT_FALSE(list.ReadFromReqBuffer(buffer)) << n;
        EXPECT_EQ(list.GetColumnCount(), 1) << n;
        EXPECT_EQ(list.GetRowCount(), 0) << n;
        EXPECT_EQ(buffer.m_nPosition, CKRReqBuffer::kHeaderSize) << n;

        // The lenient read has put the position back, so the same buffer serves for the strict
        // read without rewinding.
        buffer.m_bStrict = true;
        EXPECT_THROW(list.ReadFromReqBuffer(buffer), int) << n;
        EXPECT_EQ(list.GetColumnCount(), 1) << n;
    }
    // A changed byte can still leave a readable form, so no answer is demanded here. What does
    // read must be a list that can also be written.
    ReadEveryFlippedByte(image, [](CKRReqBuffer& buffer) {
        CKRRecordList list;
        if (list.ReadFromReqBuffer(buffer))
            Written(list);
    });
}

// A list of n columns of the data type, then a row count and rows of the
// given cell count whose cells are the bytes cell.
ByteImage ListImage(int32_t columns, uint32_t dataType, int32_t rows, int32_t cellCount, const ByteImage& cell)
{
    // The bytes are put together by hand, without the writer under test, so counts and cells can
    // contradict each other.
    ByteImage image;
    image.i32(columns);
    for (int32_t i = 0; i < columns; ++i)
        image.u32(Code("dfct")).u32(static_cast<uint32_t>(i)).u32(dataType).str("");
    // These are the values of an empty list, which lets a list read from here write the same bytes
    // again. The row count comes last, so a test can cut the final 4 bytes of an image without
    // rows and put another count there.
    image.u32(0).u16(1).u16(1).i32(0).i32(-1).i32(rows);
    for (int32_t r = 0; r < rows; ++r)
    {
        // The rows are of the same kind as the columns, so their cells are not skipped as foreign.
        image.u32(1).u32(Code("dfct")).u32(0).i32(0).u32(0).u32(0).i32(cellCount);
        for (int32_t c = 0; c < cellCount; ++c)
            image.append(cell);
    }
    return image;
}

TEST(RecordList, ImpossibleCountsAreDamage)
{
    struct Case
    {
        const char* name;
        ByteImage image;
    };
    // Over two thousand million columns are announced and 4 bytes follow, so the count has to be
    // checked against the bytes that remain.
    ByteImage hugeColumns;
    hugeColumns.i32(0x7FFFFFFF).u32(0);
    // An image without rows ends in its row count; the next two lines exchange those 4 bytes for
    // an impossible number.
    ByteImage hugeRows = ListImage(0, 1, 0, 0, ByteImage());
    hugeRows = hugeRows.Prefix(hugeRows.size() - 4);
    hugeRows.i32(0x7FFFFFFF);
    // A negative count must not pass as a small number when compared with the bytes left.
    ByteImage negativeRows = hugeRows.Prefix(hugeRows.size() - 4);
    negativeRows.i32(-1);
    ByteImage hugeText;
    // The title length is so close to the 32-bit limit that adding it to a position in 32 bits
    // would wrap round to a small number.
    hugeText.i32(1).u32(1).u32(1).u32(2).u32(0xFFFFFFF0);
    // A cell kept by pointer begins with a byte telling whether it is there, 1 or 0. Identifiers
    // then give the size of one and their count: 4 and 1000 announce 4000 bytes with none behind
    // them. The last case asks for 600 rows of 400 cells, 240000 in all.
    const Case cases[] = {
        {"column count beyond the bytes", hugeColumns},
        {"row count beyond the bytes", hugeRows},
        {"row count -1", negativeRows},
        {"title longer than the bytes", hugeText},
        {"fewer cells than columns", ListImage(3, 1, 1, 2, ByteImage().u32(5))},
        {"more cells than columns", ListImage(2, 1, 1, 3, ByteImage().u32(5))},
        {"text longer than the bytes", ListImage(1, 2, 1, 1, ByteImage().u8(1).u32(1000))},
        {"identifier count beyond the bytes", ListImage(1, 42, 1, 1, ByteImage().u8(1).u32(4).u32(1000))},
        {"identifiers of no size", ListImage(1, 42, 1, 1, ByteImage().u8(1).u32(0).u32(3))},
        {"phone number without the user directory", ListImage(1, 7, 1, 1, ByteImage().u8(1).base().u32(1).u32(1).str("5"))},
        {"phone list without the user directory", ListImage(1, 30, 1, 1, ByteImage().u8(1).u32(0))},
        // Cells carried as nothing take no bytes: a form may not make
        // hundreds of thousands from a few kilobytes.
        {"cells that take no bytes", ListImage(400, 20, 600, 400, ByteImage())},
    };
    for (const Case& c : cases)
    {
        for (bool strict : {false, true})
        {
            CKRRecordList list;
            CKRReqBuffer buffer;
            c.image.FillBuffer(buffer);
            buffer.m_bStrict = strict;
            if (strict)
                EXPECT_THROW(list.ReadFromReqBuffer(buffer), int) << c.name;
            else
                EXPECT_FALSE(list.ReadFromReqBuffer(buffer)) << c.name;
            // No row may stay behind, not even one read before the damage was found; this holds
            // after an exception as well.
            EXPECT_EQ(list.GetRowCount(), 0) << c.name;
        }
    }

    // The same shapes within their limits read.
    const ByteImage fine[] = {ListImage(3, 1, 2, 3, ByteImage().u32(5)), ListImage(1, 7, 1, 1, ByteImage().u8(0)),
                              ListImage(1, 30, 1, 1, ByteImage().u8(0)), ListImage(1, 20, 3, 0, ByteImage()),
                              ListImage(100, 20, 100, 100, ByteImage())};
    // A phone cell marked as absent needs no user directory. The last image has 100 x 100 = 10000
    // cells without bytes and is accepted, against the 240000 refused above. Each image must also
    // come out again byte for byte.
    for (const ByteImage& image : fine)
    {
        CKRRecordList list;
        CKRReqBuffer buffer;
        image.FillBuffer(buffer);
        EXPECT_TRUE(list.ReadFromReqBuffer(buffer)) << image.Hex().substr(0, 60);
        EXPECT_EQ(Written(list).Hex(), image.Hex());
    }
}

TEST(RecordList, RowsAreWrittenWithOneCellPerColumn)
{
    CKRRecordList list;
    list.AddColumn(Code("dfct"), 1, 1, "a");
    list.AddColumn(Code("dfct"), 2, 2, "b");
    list.AddRowData(1, Code("dfct"), 0, Cells({CKRRecordList::CellFromValue(9)}), true, 0, 0, 0);
    // This row has a cell list, but an empty one. It is written with the cell count 0 and not
    // filled up to two null cells.
    list.AddRowData(2, Code("dfct"), 0, new LList, true, 0, 0, 0);
    const ByteImage written = Written(list);
    // Row 1 holds one cell for two columns: the missing text is a null cell.
    ByteImage rows;
    // Row count 2, then the first row with the cell count 2: the plain value 9 and a zero byte for
    // the missing text.
    rows.i32(2).u32(1).u32(Code("dfct")).u32(0).i32(0).u32(0).u32(0).i32(2).u32(9).u8(0);
    rows.u32(2).u32(Code("dfct")).u32(0).i32(0).u32(0).u32(0).i32(0);
    const std::string hex = written.Hex();
    // Only the end of the form is compared, as the columns and settings in front of the rows are
    // not the subject here.
    EXPECT_EQ(hex.substr(hex.size() - rows.Hex().size()), rows.Hex());
    // A copy has to keep the short row and the empty row as they are, or its bytes would differ.
    std::unique_ptr<CKRRecordList> copy(list.Clone());
    EXPECT_EQ(Written(*copy).Hex(), hex);
}

TEST(RecordList, EstimateOfTwoColumnsAndThreeRows)
{
    CKRRecordList list;
    list.m_nColumnTextLimit = 50;
    list.AddColumn(0, 1, 2, "text");
    list.AddColumn(0, 2, 4, "double");
    // One row counts 12 + 30 + 9 = 51 bytes, and a list without rows is estimated as if it had
    // one. The text column counts 30 although the limit is 50.
    EXPECT_EQ(list.EstimateRequiredBufferSize(), 12u + 30 + 9);
    for (uint32_t id = 1; id <= 3; ++id)
        list.AddRowData(id, 0, 0, nullptr, true, 0, 0, 0);
    // Three rows of 51 bytes each.
    EXPECT_EQ(list.EstimateRequiredBufferSize(), 153u);
    // A limit below 30 does count: the text column's share falls from 30 to 5.
    list.m_nColumnTextLimit = 5;
    list.AddColumn(0, 3, 43, "custom");
    list.AddColumn(0, 4, 26, "date");
    list.AddColumn(0, 5, 31, "phones");
    list.AddColumn(0, 6, 40, "short");
    list.AddColumn(0, Code("dflt"), 29, "other");
    // The row now adds up to 99 bytes, so three rows give 297.
    EXPECT_EQ(list.EstimateRequiredBufferSize(), (12u + 5 + 9 + 13 + 10 + 44 + 2 + 4) * 3);
}

// Which cells a list deletes with a row: run under the sanitizers, a cell
// deleted that the caller owns is a double free, one left behind a leak.
TEST(RecordList, CellsAreDeletedByKindAndOwnership)
{
    // Lives on the stack and outside the blocks, so a list that deleted it would be caught, and it
    // can be checked after the first list is gone.
    CKRString callerText("kept by the caller");
    {
        // A defect list deletes the always-deleted kinds (21) of rows that
        // do not own their cells, and nothing else.
        CKRRecordList list;
        list.m_nWebTableCode = Code("dfct");
        list.AddColumn(Code("dfct"), 1, 21, "always");
        list.AddColumn(Code("dfct"), 2, 2, "owned");
        // The flag false says that the row does not own its cells. The list still deletes the text
        // of type 21, so that one is allocated, while callerText may stand in two rows.
        list.AddRowData(1, Code("dfct"), 0, Cells({new CKRString("x"), &callerText}), false, 0, 0, 0);
        list.AddRowData(2, Code("dfct"), 0, Cells({new CKRString("y"), &callerText}), false, 0, 0, 0);
        // This row owns its cells, so both texts go with it when the list is destroyed.
        list.AddRowData(3, Code("dfct"), 0, Cells({new CKRString("z"), new CKRString("w")}), true, 0, 0, 0);
        // Record kind 0 matches a row of any kind, here one of kind "dfct"; IsEntityInList below
        // treats it alike.
        list.RemoveEntryFromList(1, 0, true);
        EXPECT_EQ(list.GetRowCount(), 2);
        EXPECT_FALSE(list.IsEntityInList(1, 0));
        EXPECT_TRUE(list.IsEntityInList(2, Code("dfct")));
        EXPECT_FALSE(list.IsEntityInList(2, Code("task")));
    }
    {
        // Any other list kind leaves every cell of such rows to the caller;
        // a task list deletes them when cleared but not when one is removed.
        CKRString always("always");
        // The table code stays 0, so this is neither a defect list nor a task list, and the text
        // on the stack may be used as a cell.
        CKRRecordList list;
        list.AddColumn(Code("dfct"), 1, 21, "always");
        list.AddRowData(1, Code("dfct"), 0, Cells({&always}), false, 0, 0, 0);
        list.AddRowData(1, Code("dfct"), 0, Cells({&always}), false, 0, 0, 0);
        // Both rows hold record 1, and this one call removes the two of them.
        list.RemoveEntryFromList(1, 0, false);
        EXPECT_EQ(list.GetRowCount(), 0);

        list.m_nWebTableCode = Code("task");
        list.AddColumn(Code("dfct"), 1, 21, "always");
        list.AddRowData(5, Code("dfct"), 0, Cells({&always}), false, 0, 0, 0);
        // Removing a row from a task list leaves its cell alone, so the text on the stack can be
        // used once more.
        list.RemoveEntryFromList(5, 0, false);
        // Clearing a task list deletes the cell, so this one has to be allocated.
        list.AddRowData(6, Code("dfct"), 0, Cells({new CKRString("freed")}), false, 0, 0, 0);
        list.ClearEntries();
        // Clearing drops the columns and the table code along with the rows.
        EXPECT_EQ(list.GetColumnCount(), 0);
        EXPECT_EQ(list.m_nWebTableCode, 0u);
    }
    EXPECT_STREQ(callerText.GetSafeStringPtr(), "kept by the caller");
}

TEST(RecordList, AppendTakesTypesOnlyIntoAnEmptyList)
{
    auto source = std::make_unique<CKRRecordList>();
    source->AddColumn(Code("dfct"), 1, 2, "text");
    source->AddColumn(Code("dfct"), 2, 42, "ids");
    // Made for elements of 4 bytes, the size of the int put in below.
    auto* ids = new CAdvDynamicArray(4);
    const int id = 7;
    ids->InsertItemsAt(1, LArray::kLastIndex, &id);
    source->AddRowData(1, Code("dfct"), 0, Cells({new CKRString("one"), ids}), true, 0, 0, 0);
    source->AddRowData(2, Code("dfct"), 0, nullptr, true, 0, 0, 0);
    source->AddRowData(3, Code("dfct"), 0, Cells({nullptr, nullptr}), true, 0, 0, 0);

    CKRRecordList target;
    // The fields agree with those of the source and only the data types differ. As the target
    // holds no rows, it takes over the types 2 and 42.
    target.AddColumn(Code("dfct"), 1, 13, "other type");
    target.AddColumn(Code("dfct"), 2, 1, "other type");
    // The second argument picks one row of the source, counted from 1; 0 stands for all of them.
    ASSERT_TRUE(target.Append(source.get(), 0));
    EXPECT_EQ(target.GetColumnDataType(1), 2u);
    EXPECT_EQ(target.GetColumnDataType(2), 42u);
    EXPECT_EQ(target.GetRowCount(), 2);  // the row without cells is skipped

    // Deep copies: the source may go.
    source.reset();
    EXPECT_EQ(TextCell(target, 1, 1), "one");
    EXPECT_EQ(static_cast<CAdvDynamicArray*>(target.GetRowFieldDataByIndex(1, 2))->GetCount(), 1u);

    CKRRecordList other;
    other.AddColumn(Code("dfct"), 1, 2, "text");
    other.AddColumn(Code("dfct"), 2, 1, "plain now");
    EXPECT_FALSE(target.Append(&other, 0));  // rows held: types must agree
    // Once the second column is of type 42 again, the types agree and the same list is accepted.
    other.SetColumnDataType(2, 42);
    EXPECT_TRUE(target.Append(&other, 5));    // no such row: nothing, true
    EXPECT_FALSE(target.Append(nullptr, 0));
    // The columns still agree, but a list with another table code is refused.
    other.m_nWebTableCode = 1;
    EXPECT_FALSE(target.Append(&other, 0));

    // Field 9 stands where the target has field 1, so the append is refused. The data types have
    // changed by then, so false does not mean that the target is as it was.
    CKRRecordList otherFields;
    otherFields.AddColumn(Code("dfct"), 9, 2, "text");
    otherFields.AddColumn(Code("dfct"), 2, 42, "ids");
    CKRRecordList empty;
    empty.AddColumn(Code("dfct"), 1, 1, "a");
    empty.AddColumn(Code("dfct"), 2, 1, "b");
    EXPECT_FALSE(empty.Append(&otherFields, 0));
    EXPECT_EQ(empty.GetColumnDataType(1), 2u);  // taken over before the answer

    // Source and target are the same list, which grows from 2 rows to 3 while its own row is being
    // copied.
    ASSERT_TRUE(target.Append(&target, 1));  // one row of itself
    EXPECT_EQ(target.GetRowCount(), 3);
    EXPECT_EQ(TextCell(target, 3, 1), "one");
}

TEST(RecordList, LookupsAndMissingRows)
{
    auto list = CellFixture();
    // Field 2 of "dfct" exists, so its position is returned and no column is added. The same field
    // number under "task" counts as different and becomes column 9.
    EXPECT_EQ(list->AddColumnIfUnique(Code("dfct"), 2, 99, "again"), 2);
    EXPECT_EQ(list->AddColumnIfUnique(Code("task"), 2, 99, "new"), 9);
    EXPECT_EQ(list->GetColumnFieldID(0), 0u);
    // The list has 9 columns by now, so 10 lies just past the end; positions out of range answer
    // 0.
    EXPECT_EQ(list->GetColumnDataType(10), 0u);
    uint32_t entity = 1, field = 1;
    list->GetColumnEntityTypeAndFieldID(42, entity, field);
    // Both start at 1, so the zero sum shows that both were reset for a column that does not
    // exist.
    EXPECT_EQ(entity + field, 0u);

    int column = -1;
    uint32_t type = 0;
    EXPECT_TRUE(list->GetFieldDataInfo(6, &column, &type));
    EXPECT_EQ(column, 6);
    EXPECT_EQ(type, 26u);
    EXPECT_FALSE(list->GetFieldDataInfo(77, &column, &type));
    // An unknown field sets the position to 0, which is no column since they count from 1.
    EXPECT_EQ(column, 0);

    void* cell = nullptr;
    // The first argument is the position of the row, not its record number, which is 10 here. The
    // field is looked up by record kind and number together, so "task" finds no field 4.
    EXPECT_TRUE(list->GetRowFieldData(1, Code("dfct"), 4, &cell, &type));
    EXPECT_EQ(CKRRecordList::CellValue(cell), 77u);
    EXPECT_FALSE(list->GetRowFieldData(1, Code("task"), 4, &cell, &type));
    EXPECT_FALSE(list->GetRowFieldData(3, Code("dfct"), 4, &cell, &type));  // no cells
    // This lookup goes by the field number alone. The value 0xFFFFFFFF must come back as it was
    // put in, without being taken for an error.
    EXPECT_TRUE(list->GetRowFieldDataForUniqueFieldID(2, 4, &cell, &type));
    EXPECT_EQ(CKRRecordList::CellValue(cell), 0xFFFFFFFFu);
    // The stored text is whole, for the limit of 10 shortens only what is written. The third
    // argument makes no difference for this column of type 2, but for the type 33 column below 8
    // finds the text and 7 does not.
    EXPECT_STREQ(list->GetRowFieldStringData(1, 1, 99)->GetSafeStringPtr(), "Hello World!");
    EXPECT_EQ(list->GetRowFieldStringData(1, 2, 99), nullptr);  // type 13, not 2 or 33
    EXPECT_STREQ(list->GetRowFieldStringData(1, 8, 8)->GetSafeStringPtr(), "\xC3\xA4" "bc");
    EXPECT_EQ(list->GetRowFieldStringData(1, 8, 7), nullptr);

    // Three rows have the positions 1 to 3, so 0 and 4 are the nearest ones outside.
    EXPECT_EQ(list->At(0), nullptr);
    EXPECT_EQ(list->At(4), nullptr);
    // For a missing row the state and the folder answer 0xFFFFFFFF, while record number, kind and
    // flags answer 0.
    EXPECT_EQ(list->GetRowCurrentState(4), 0xFFFFFFFFu);
    EXPECT_EQ(list->GetRowContainingFolder(-1), 0xFFFFFFFFu);
    EXPECT_EQ(list->GetRowRecordID(4) + list->GetRowEntityType(4) + list->GetRowFlags(4), 0u);
    // Null may be passed for values the caller does not want, both for a missing row and for an
    // existing one.
    EXPECT_FALSE(list->GetRowData(4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    uint32_t state = 0;
    EXPECT_TRUE(list->GetRowData(1, nullptr, nullptr, nullptr, nullptr, nullptr, &state, nullptr));
    EXPECT_EQ(state, 3u);

    // Takes over the columns, the view settings and the table code but no rows. The 9 columns
    // include the one added at the start of this test.
    std::unique_ptr<CKRRecordList> empty(list->CloneEmptyList());
    EXPECT_EQ(empty->GetColumnCount(), 9);
    EXPECT_EQ(empty->GetRowCount(), 0);
    EXPECT_EQ(empty->m_nViewSetting2, 3);
    EXPECT_EQ(empty->m_nWebTableCode, Code("dfct"));
}

} // namespace

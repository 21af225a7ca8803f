// Drop-down list data: entries and selection, the stored form, copies, and
// the HTML option elements.
#include "KRDropdownData.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "ReqBufferBodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// "data:text,..." of every entry.
std::string Entries(const CKRDropdownData& dropdown)
{
    std::string text;
    // Entry indexes run from 1 to GetCount() inclusive, so an empty list skips the loop and gives
    // "".
    for (unsigned int i = 1; i <= dropdown.GetCount(); ++i) {
        uint32_t data = 0;
        CKRString entry;
        EXPECT_TRUE(dropdown.GetEntryAt(static_cast<int>(i), &data, entry));
        // The brackets are needed: without them the data and text would belong to the else branch,
        // and every entry after the first would add only a comma.
        text += (i > 1 ? "," : "") + std::to_string(data) + ":" + entry.GetSafeStringPtr();
    }
    return text;
}

std::string Text(const CKRString& s)
{
    // The explicit length keeps a NUL inside the text, where Entries() would stop at it.
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// A list of 4-byte data values, as the generators take them.
struct ValueList : LList
{
    explicit ValueList(std::initializer_list<uint32_t> values) : LList(4, 0)
    {
        for (uint32_t value : values)
            InsertItemsAt(1, kLastIndex, &value);
    }
};
}  // namespace

// Sorting and text lookup ignore case. Indexes start at 1; a failed lookup gives 0, while "nothing
// selected" is -1.
TEST(KRDropdownData, EntriesSortedByTextAndRemovalKeepTheSelectionIndex)
{
    CKRDropdownData dropdown;
    dropdown.AddEntrySortedByText(1, "beta");
    dropdown.AddEntrySortedByText(2, "Alpha");
    EXPECT_EQ(dropdown.AddEntrySortedByText(3, "alpha"), 2);  // after the equal text already held
    EXPECT_EQ(Entries(dropdown), "2:Alpha,3:alpha,1:beta");
    EXPECT_EQ(dropdown.FindIndexOfText("ALPHA"), 2);  // the last equal text
    // Positions out of range are clamped: 0 puts the entry in front, and 99 in a list of four puts
    // it at the end, as entry 5.
    EXPECT_EQ(dropdown.AddEntryAt(0, 9, "first"), 1);
    EXPECT_EQ(dropdown.AddEntryAt(99, 8, "last"), 5);

    // The list is now first, Alpha, alpha, beta, last, so index 3 is "alpha". Removing entry 2
    // moves "beta" into place 3, and the selection follows the place, not the entry.
    dropdown.SetSelectedIndex(3);
    EXPECT_TRUE(dropdown.RemoveEntryAt(2));
    EXPECT_EQ(dropdown.GetSelectedIndex(), 3);  // not shifted: now the former entry 4
    // Removing the selected entry itself clears the selection.
    EXPECT_TRUE(dropdown.RemoveEntryAt(3));
    EXPECT_EQ(dropdown.GetSelectedIndex(), -1);
    EXPECT_FALSE(dropdown.RemoveEntryAt(0));

    EXPECT_TRUE(dropdown.SetDataAt(1, 7));
    EXPECT_FALSE(dropdown.SetDataAt(0, 7));
    EXPECT_EQ(Entries(dropdown), "7:first,3:alpha,8:last");
    EXPECT_EQ(dropdown.FindIndexOfData(8), 3);
    EXPECT_EQ(dropdown.FindIndexOfData(4), 0);
    CKRString text;
    // This lookup takes the value with its four bytes in reverse order: 0x08000000 stands for 8,
    // the data of "last".
    EXPECT_TRUE(dropdown.GetTextForUnswappedData(0x08000000, text));
    EXPECT_EQ(Text(text), "last");
    uint32_t data = 0;
    EXPECT_TRUE(dropdown.GetDataForText("LAST", &data));
    EXPECT_EQ(data, 8u);
    // Three entries are left, so 4 is past the end; a null output is refused even for a valid
    // index.
    EXPECT_FALSE(dropdown.GetEntryDataAt(4, &data));
    EXPECT_FALSE(dropdown.GetEntryDataAt(1, nullptr));
}

TEST(KRDropdownData, StoredFormAndItsDamage)
{
    CKRDropdownData dropdown;
    dropdown.AddEntry(1, "A");
    dropdown.AddEntry(2, "B");
    dropdown.SetSelectedIndex(2);
    CKRReqBuffer buffer;
    buffer += dropdown;
    // All numbers are 32-bit, low byte first: the count, the selected index, then for each entry
    // its data, its text length and the text without a terminating NUL. Here that is 8 + 2 * 9 =
    // 26 bytes.
    EXPECT_EQ(Body(buffer), (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x41,
                                   2, 0, 0, 0, 1, 0, 0, 0, 0x42}));

    std::unique_ptr<CKRDropdownData> copy(dropdown.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Entries(*copy), "1:A,2:B");
    EXPECT_EQ(copy->GetSelectedIndex(), 2);

    // A stored count of -1 reads nothing; one the body cannot hold reads
    // nothing either, and neither leaves anything behind.
    for (const Bytes& body : {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0},
                              Bytes{0xFF, 0xFF, 0xFF, 0x7F, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}) {
        // Both bodies also carry 5 as the selected index. The target must still report -1
        // afterwards, so a refused body may not change the selection either.
        CKRReqBuffer damaged;
        LoadBody(damaged, body);
        CKRDropdownData target;
        target.AddEntry(4, "kept");
        EXPECT_FALSE(GetDetail(damaged, target));
        EXPECT_EQ(Entries(target), "4:kept");
        EXPECT_EQ(target.GetSelectedIndex(), -1);
        // The preset is a non-null marker, so finding null afterwards proves that the failed call
        // wrote it.
        CKRDropdownData* created = reinterpret_cast<CKRDropdownData*>(1);
        // Back to the start of the body, so that the second overload meets the same damage and not
        // the place where the first one stopped.
        damaged.m_nPosition = CKRReqBuffer::kHeaderSize;
        EXPECT_FALSE(GetDetail(damaged, &created));
        EXPECT_EQ(created, nullptr);
    }

    CKRDropdownDataList list;
    list.AddDropdownDataToList(dropdown.Clone());
    // An empty drop-down counts as an element too and must survive the assignment below.
    list.AddDropdownDataToList(new CKRDropdownData);
    CKRDropdownDataList assigned;
    assigned = list;
    ASSERT_EQ(assigned.GetCount(), 2u);
    EXPECT_EQ(Entries(*assigned.FetchDropdownDataAt(1)), "1:A,2:B");
    EXPECT_EQ(assigned.FetchDropdownDataAt(2)->GetCount(), 0u);
}

TEST(KRDropdownData, HTMLOptions)
{
    CKRDropdownData dropdown;
    dropdown.AddEntry(5, "Open");
    // Data is printed as a signed number, so 0xFFFFFFFF appears as -1.
    dropdown.AddEntry(0xFFFFFFFF, "a<b");
    dropdown.SetSelectedIndex(1);
    CKRString html, selected;
    dropdown.GenerateHTML(html, &selected, false, true);
    EXPECT_EQ(Text(html), "<option value =5 selected>Open</option>\r<option value =-1>a&lt;b</option>\r");
    EXPECT_EQ(Text(selected), "Open");
    CKRString stored;
    // A null data pointer is accepted here, unlike in GetEntryDataAt. The later outputs still show
    // a&lt;b, so a text already escaped is not escaped again.
    dropdown.GetEntryAt(2, nullptr, stored);
    EXPECT_EQ(Text(stored), "a&lt;b");  // the stored text stays escaped

    // The last argument limits the output to the selected entry, and the old content of html is
    // replaced.
    dropdown.GenerateHTMLnoValues(html, nullptr, true);
    EXPECT_EQ(Text(html), "<option selected>Open</option>\r");
    dropdown.ClearSelectedIndex();
    // Limited to the selected entry with nothing selected, the call must empty both strings, which
    // still hold earlier results.
    dropdown.GenerateHTML(html, &selected, true, true);
    EXPECT_EQ(Text(html), "");
    EXPECT_EQ(Text(selected), "");

    // A selection list overrides the selected index; style 2 greys.
    dropdown.SetSelectedIndex(1);
    const int grey = 2;
    // This call appends; only its own output is expected because html was left empty above.
    dropdown.GenerateAndAppendHTML(html, ValueList{0xFFFFFFFF}, &grey, true);
    EXPECT_EQ(Text(html),
              "<option value=\"5\" style=\"color: #666666\">Open</option>\r"
              "<option value=\"-1\" style=\"color: #666666\" selected>a&lt;b</option>\r");
    // An empty selection list overrides nothing: the selected index 1 applies again.
    dropdown.GenerateHTML(html, ValueList{}, false);
    EXPECT_EQ(Text(html), "<option value=\"5\" selected>Open</option>\r<option value=\"-1\">a&lt;b</option>\r");

    CKRDropdownData grouped;
    grouped.AddEntry(0, "Fruit");
    grouped.AddEntry(1, "apple");
    grouped.AddEntry(0, "Nut");
    grouped.AddEntry(2, "pecan");
    // Entries with data 0 become group labels, not options. A group is closed when the next label
    // or the end of the list comes.
    grouped.GenerateHTMLwithOptionGroup(html, nullptr, false, true, 0);
    EXPECT_EQ(Text(html),
              "<optgroup label=\"Fruit\"><option value =1>apple</option>\r</optgroup>"
              "<optgroup label=\"Nut\"><option value =2>pecan</option>\r</optgroup>");
}

TEST(KRDropdownData, ManyEntriesGrowTheOutputWithoutLosingAny)
{
    CKRDropdownData dropdown;
    std::string expected;
    for (uint32_t i = 0; i < 500; ++i) {
        // Lengths cycle from 0 to 36, so empty texts occur and the output grows by uneven steps.
        // Entry 40, for example, has 40 % 37 = 3 letters.
        const std::string text(i % 37, 'x');
        dropdown.AddEntry(i, text.c_str());
        expected += "<option value =" + std::to_string(i) + ">" + text + "</option>\r";
    }
    CKRString html;
    dropdown.GenerateHTML(html, nullptr, false, true);
    EXPECT_EQ(Text(html), expected);
}

TEST(KRDropdownData, VariantRefersToTheCallersTexts)
{
    // Declared before the drop-down, so destroyed after it: the entries point at these two
    // objects.
    CKRString beta("beta"), alpha("alpha");
    CKRDropdownData_UsingPtrs dropdown;
    dropdown.AddEntrySortedByText(1, beta);
    dropdown.AddEntrySortedByText(2, alpha);
    dropdown.AddEntry(1, alpha);
    const CKRString* first = nullptr;
    ASSERT_TRUE(dropdown.GetEntryTextPtrAt(1, &first));
    EXPECT_EQ(first, &alpha);
    EXPECT_EQ(dropdown.FindIndexOfData(1), 3);  // the last equal value in this variant
    // A plain literal offers no CKRString to point at, so the add is refused with 0.
    EXPECT_EQ(dropdown.AddEntry(3, "copied"), 0);
    EXPECT_EQ(dropdown.Clone(), nullptr);
    CKRString html("unchanged");
    dropdown.GenerateHTML(html, nullptr, false, true);
    EXPECT_EQ(Text(html), "unchanged");
    CKRReqBuffer buffer;
    dropdown.WriteToReqBuffer(buffer);
    // Both classes share the stored form, so an ordinary drop-down can read it and then holds
    // texts of its own.
    CKRDropdownData copy;
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    ASSERT_TRUE(copy.ReadFromReqBuffer(buffer));
    EXPECT_EQ(Entries(copy), "2:alpha,1:beta,1:alpha");
}

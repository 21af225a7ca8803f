/*
 * Works out what one bulk change does to the custom field value of an item, and fixes the wire
 * forms of bulk values, their list and the custom field searches. A bulk value holds a given
 * value, an option and a search text; asked for a result, it combines these with the current value
 * and the field definition, either of which may be null. The result is a separate object that the
 * caller deletes. The forms are checked by comparing bytes, reading them back and writing them
 * again, and the list reader is also run on damaged input.
 */
#include "SCMBulkCustomFieldValue.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldSearch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using CF = CSCMCustomField;
using Bulk = CSCMBulkCustomFieldValue;

// Uses the stored length, so a zero byte inside the text would not end the comparison early.
std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

template <class T>
ByteImage Written(const T& item)
{
    CKRReqBuffer buffer;
    item.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// A null given text leaves the bulk value without a text, which is not the same as an empty one.
// The option is an int so that numbers such as 0 and 9 can be passed, and field id 1001 is what
// the results are checked for.
std::unique_ptr<Bulk> TextBulk(const char* given, int option, const char* search = "")
{
    auto bulk = std::make_unique<Bulk>(CF::eSCMCFTypeText, 1001, given != nullptr ? new CKRString(given) : nullptr,
                                       static_cast<Bulk::eSCMBulkChangeOption>(option));
    bulk->m_strSearchText = search;
    return bulk;
}

// The text a resulting value holds, or "(none)".
std::string Held(const CSCMCustomFieldValue& value)
{
    const CKRString* text = value.GetTextValue();
    // Text that is missing reads "(none)" and empty text reads "", so the table can tell the two
    // apart.
    return value.HasValue() && text != nullptr ? Text(*text) : "(none)";
}

TEST(SCMBulkCustomFieldValue, TextOptionsAgainstTheTextMaximum)
{
    struct Case
    {
        const char* what;
        const char* given;  // null: the bulk value holds no text
        int option;
        int maximum;
        const char* current;  // null: no current value
        const char* result;
        const char* currentAfter = nullptr;  // option 8 changes the current value
    };
    // The given text is kept whole and the current text gives way: with maximum 10, "ABCD" leaves
    // room for 6 characters, "abcdef". An 11 character given text therefore exceeds the maximum,
    // and a maximum of 0 means no limit. Without a given text, prepending keeps the current text
    // but appending yields no value. Replacing "a" by "xyz" in "banana" makes 12 characters; the
    // result is cut to 5, while the current value keeps all 12.
    const Case cases[] = {
        {"prepend, cut current", "ABCD", 6, 10, "abcdefghijkl", "ABCDabcdef"},
        {"append, cut current", "ABCD", 7, 10, "abcdefghijkl", "abcdefABCD"},
        {"prepend, given fills the maximum", "ABCDEFGHIJ", 6, 10, "abc", "ABCDEFGHIJ"},
        {"append, given beyond the maximum", "ABCDEFGHIJK", 7, 10, "abc", "ABCDEFGHIJK"},
        {"prepend, no maximum", "AB", 6, 0, "cd", "ABcd"},
        {"append, no maximum", "AB", 7, 0, "cd", "cdAB"},
        {"append without a current value", "AB", 7, 10, nullptr, "AB"},
        {"prepend without a given text", nullptr, 6, 10, "cd", "cd"},
        {"append without a given text", nullptr, 7, 10, "cd", "(none)"},
        {"replace", "b", 8, 255, "banana", "bbnbnb", "bbnbnb"},
        {"replace, cut", "xyz", 8, 5, "banana", "bxyzn", "bxyznxyznxyz"},
        {"replace without current", "b", 8, 255, nullptr, ""},
        {"option 0 keeps the given text", "AB", 0, 10, "cd", "AB"},
        {"option 9 keeps the given text", "AB", 9, 10, "cd", "AB"},
    };
    for (const Case& c : cases)
    {
        auto bulk = TextBulk(c.given, c.option, c.option == 8 ? "a" : "");
        CSCMCustomTextField field("T", "T", 1, "", c.maximum, 1);
        // Built anew for each row, because option 8 writes to it.
        std::unique_ptr<CSCMCustomFieldValue> current(
            c.current != nullptr ? new CSCMCustomFieldValue(CF::eSCMCFTypeText, 1001, new CKRString(c.current)) : nullptr);
        // Result and current value are deleted separately, so the call must never return the
        // current object itself.
        std::unique_ptr<CSCMCustomFieldValue> result(bulk->GetResultingValueObjectFromCurrent(current.get(), &field));
        ASSERT_NE(result, nullptr) << c.what;
        EXPECT_EQ(Held(*result), c.result) << c.what;
        EXPECT_EQ(result->GetFieldID(), 1001u) << c.what;
        // The result has to be a plain value; a bulk value would also write its option and search
        // text.
        EXPECT_EQ(dynamic_cast<Bulk*>(result.get()), nullptr) << c.what;
        if (c.currentAfter != nullptr)
        {
            EXPECT_EQ(Held(*current), c.currentAfter) << c.what;
        }
    }
}

TEST(SCMBulkCustomFieldValue, CutKeepsWholeCharacters)
{
    // "é" is two bytes; a cut inside it moves to its end.
    auto bulk = TextBulk("ABC", 6);
    // The maximum of 5 less the 3 given bytes leaves 2, which falls inside the two-byte character.
    // The cut moves on to its end, so the result is 6 bytes long, one over the maximum.
    CSCMCustomTextField field("T", "T", 1, "", 5, 1);
    CSCMCustomFieldValue current(CF::eSCMCFTypeText, 1001, new CKRString("xé"));
    std::unique_ptr<CSCMCustomFieldValue> result(bulk->GetResultingValueObjectFromCurrent(&current, &field));
    EXPECT_EQ(Held(*result), "ABCxé");
}

TEST(SCMBulkCustomFieldValue, OtherOptions)
{
    // 5: no value of any type, written with presence -1.
    Bulk clear(CF::eSCMCFTypeInteger, 1002, new int32_t(4), Bulk::eSCMBulkChangeClear);
    // Clearing needs neither a current value nor a field. The given 4 is dropped, while type and
    // field id stay in the written form.
    std::unique_ptr<CSCMCustomFieldValue> cleared(clear.GetResultingValueObjectFromCurrent(nullptr, nullptr));
    EXPECT_FALSE(cleared->HasValue());
    EXPECT_EQ(Written(*cleared), ByteImage().i32(2).u32(1002).i32(-1));

    // 3: the current date on a date/time value, nothing else elsewhere.
    Bulk now(CF::eSCMCFTypeDateTime, 1003, nullptr, Bulk::eSCMBulkChangeSetCurrentDate);
    std::unique_ptr<CSCMCustomFieldValue> dated(now.GetResultingValueObjectFromCurrent(nullptr, nullptr));
    // No date was given, so the object comes from the option itself. It depends on the clock,
    // hence the check that a date is set and not which one.
    ASSERT_NE(dated->GetDateTimeValue(), nullptr);
    EXPECT_TRUE(dated->GetDateTimeValue()->IsDateTimeSet());
    Bulk integer(CF::eSCMCFTypeInteger, 1002, new int32_t(4), Bulk::eSCMBulkChangeSetCurrentDate);
    std::unique_ptr<CSCMCustomFieldValue> copy(integer.GetResultingValueObjectFromCurrent(nullptr, nullptr));
    EXPECT_EQ(*copy->GetIntValue(), 4);

    // 4: checked.
    Bulk check(CF::eSCMCFTypeCheckBox, 1004, nullptr, Bulk::eSCMBulkChangeSetChecked);
    std::unique_ptr<CSCMCustomFieldValue> checked(check.GetResultingValueObjectFromCurrent(nullptr, nullptr));
    // The box had no given value; the option alone makes it 1.
    EXPECT_EQ(checked->GetCheckBoxValue(), 1);
}

TEST(SCMBulkCustomFieldValue, DefaultOfTheField)
{
    // A text field whose default is empty gives the empty text.
    auto textBulk = TextBulk("given", 2);
    const Bulk& text = *textBulk;
    CSCMCustomTextField emptyDefault("T", "T", 1, "", 255, 1);
    std::unique_ptr<CSCMCustomFieldValue> r1(text.GetResultingValueObjectFromCurrent(nullptr, &emptyDefault));
    // An empty default still counts as a default, so it replaces "given".
    EXPECT_EQ(Held(*r1), "");

    // An integer field without default leaves the given value.
    Bulk integer(CF::eSCMCFTypeInteger, 1002, new int32_t(4), Bulk::eSCMBulkChangeSetDefault);
    CSCMCustomIntField noDefault;
    std::unique_ptr<CSCMCustomFieldValue> r2(integer.GetResultingValueObjectFromCurrent(nullptr, &noDefault));
    EXPECT_EQ(*r2->GetIntValue(), 4);
    CSCMCustomIntField withDefault("I", "I", 1, 12, 0, 100, 0);
    std::unique_ptr<CSCMCustomFieldValue> r3(integer.GetResultingValueObjectFromCurrent(nullptr, &withDefault));
    // The default 12 wins over the given 4. The same bulk value gave 4 above, so one call does not
    // change what the next one returns.
    EXPECT_EQ(*r3->GetIntValue(), 12);

    // A field of another type, or none: the given value.
    std::unique_ptr<CSCMCustomFieldValue> r4(text.GetResultingValueObjectFromCurrent(nullptr, &withDefault));
    EXPECT_EQ(Held(*r4), "given");
    std::unique_ptr<CSCMCustomFieldValue> r5(text.GetResultingValueObjectFromCurrent(nullptr, nullptr));
    EXPECT_EQ(Held(*r5), "given");

    // A definition whose type member says text but whose class is not.
    CSCMCustomIntField disguised("I", "I", 1, 12, 0, 100, 0);
    // Overwrites the type after construction. Going by this member alone would treat an integer
    // field as a text field, so the result must also depend on the real class.
    disguised.m_nType = CF::eSCMCFTypeText;
    std::unique_ptr<CSCMCustomFieldValue> r6(text.GetResultingValueObjectFromCurrent(nullptr, &disguised));
    EXPECT_EQ(Held(*r6), "given");

    // A check box value travels in the pointer itself, not in an object it points to. The default
    // of the field, false, replaces the given 1.
    Bulk box(CF::eSCMCFTypeCheckBox, 1004, reinterpret_cast<void*>(intptr_t(1)), Bulk::eSCMBulkChangeSetDefault);
    CSCMCustomCheckBoxField unchecked("B", "B", 1, false, 0);
    std::unique_ptr<CSCMCustomFieldValue> r7(box.GetResultingValueObjectFromCurrent(nullptr, &unchecked));
    EXPECT_EQ(r7->GetCheckBoxValue(), 0);
}

TEST(SCMBulkCustomFieldValue, FormAndReadBack)
{
    auto bulk = TextBulk("b", 8, "a");
    // Type, field id, presence, value, option, search text. Presence 0 is followed by the value;
    // with -1 the option comes next, as in the image read below.
    const ByteImage image = ByteImage().i32(1).u32(1001).i32(0).str("b").i32(8).str("a");
    EXPECT_EQ(Written(*bulk), image);

    // A value part without value still reads the option and the search text.
    Bulk read;
    CKRReqBuffer buffer;
    ByteImage().i32(1).u32(1001).i32(-1).i32(7).str("zz").FillBuffer(buffer);
    EXPECT_TRUE(read.ReadFromReqBuffer(buffer));
    EXPECT_FALSE(read.HasValue());
    EXPECT_EQ(read.m_nBulkChangeOption, 7);
    EXPECT_EQ(Text(read.m_strSearchText), "zz");

    std::unique_ptr<Bulk> clone(bulk->Clone());
    EXPECT_EQ(Written(*clone), image);
}

TEST(SCMBulkCustomFieldValue, ListKeepsEveryValueReadAndStopsAtAnUnknownType)
{
    CSCMBulkCustomFieldValueList list;
    // A null value is answered with true but adds nothing: the count written below is 2.
    EXPECT_TRUE(list.AddBulkCustomFieldValue(nullptr));
    // release() gives up ownership; otherwise the temporary pointer would delete the value at the
    // end of the statement while the list still held it.
    list.AddBulkCustomFieldValue(TextBulk("x", 6).release());
    list.AddBulkCustomFieldValue(new Bulk(CF::eSCMCFTypeInteger, 1002, nullptr, Bulk::eSCMBulkChangeClear));
    const ByteImage image = Written(list);
    EXPECT_EQ(image, ByteImage()
                         .u32(2)
                         .i32(1).u32(1001).i32(0).str("x").i32(6).str("")
                         .i32(2).u32(1002).i32(-1).i32(5).str(""));

    CSCMBulkCustomFieldValueList read;
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_FALSE(read.FetchBulkCustomFieldValueAt(2)->HasValue());
    EXPECT_EQ(read.FetchBulkCustomFieldValueAt(3), nullptr);

    // Type 9 in the first of two entries ends the read. The two values held before are gone as
    // well, so the reader empties the list even when it then fails.
    ByteImage().u32(2).i32(9).u32(1).i32(0).i32(5).i32(0).str("").FillBuffer(buffer);
    EXPECT_FALSE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(read.GetCount(), 0u);

    ByteImage().absent().FillBuffer(buffer);
    EXPECT_FALSE(read.ReadFromReqBuffer(buffer));

    // A new list for each buffer keeps one damaged read from affecting the next. The result is
    // dropped, so no return value is asserted for these inputs.
    auto damaged = [](CKRReqBuffer& b) {
        CSCMBulkCustomFieldValueList l;
        l.ReadFromReqBuffer(b);
    };
    ReadEveryTruncation(image, damaged);
    ReadEveryFlippedByte(image, damaged);
}

TEST(SCMCustomFieldSearch, FormsOfEachType)
{
    // Codes 8 and 0 build nothing, so callers have to check for null before they read into the
    // object.
    EXPECT_EQ(CSCMCustomFieldSearch::CreateCustomeFieldSearch(static_cast<CF::enumSCMCustomFieldType>(8)), nullptr);
    EXPECT_EQ(CSCMCustomFieldSearch::CreateCustomeFieldSearch(static_cast<CF::enumSCMCustomFieldType>(0)), nullptr);

    const auto searchType = static_cast<CSCMCustomFieldSearch::enumSCMCustomFieldSearchType>(2);
    CSCMCustomIntFieldSearch integer(1002, 0, searchType, 3, 9);
    // The one-byte flag comes before the search type, and the two numbers follow as 3 and 9.
    EXPECT_EQ(Written(integer), ByteImage().i32(2).u32(1002).u8(0).i32(2).i32(3).i32(9));

    CVKDateTime first(2024, 1, 5, 3, 0, 0);
    const CSCMCustomTextFieldSearch text(1001, 1, 0, "abc");
    const CSCMCustomFloatFieldSearch real(1003, 1, searchType, 0.5, 2.5);
    const CSCMCustomListFieldSearch item(1004, 1, "high");
    const CSCMCustomSCMUserFieldSearch user(1005, 0, "ann");
    const CSCMCustomDateTimeFieldSearch date(1006, 1, searchType, first, CVKDateTime());
    const CSCMCustomCheckBoxFieldSearch box(1007, 0);
    EXPECT_EQ(Written(text), ByteImage().i32(1).u32(1001).u8(1).u8(0).str("abc"));
    EXPECT_EQ(Written(item), ByteImage().i32(4).u32(1004).u8(1).str("high"));
    EXPECT_EQ(Written(box), ByteImage().i32(7).u32(1007).u8(0));

    // A default search of the type code reads back what each wrote.
    const CSCMCustomFieldSearch* all[] = {&text, &integer, &real, &item, &user, &date, &box};
    // Goes through the base class pointer, so each type has to supply its own writing, reading and
    // cloning.
    for (const CSCMCustomFieldSearch* search : all)
    {
        const ByteImage image = Written(*search);
        std::unique_ptr<CSCMCustomFieldSearch> read(
            CSCMCustomFieldSearch::CreateCustomeFieldSearch(static_cast<CF::enumSCMCustomFieldType>(search->m_nType)));
        ASSERT_NE(read, nullptr);
        // A new search starts with this field id, so the matching image further down proves that
        // the real id came from the buffer.
        EXPECT_EQ(read->m_nFieldID, 0xFFFFFFFFu);
        CKRReqBuffer buffer;
        image.FillBuffer(buffer);
        EXPECT_TRUE(read->ReadFromReqBuffer(buffer));
        EXPECT_EQ(Written(*read), image);
        std::unique_ptr<CSCMCustomFieldSearch> clone(search->Clone());
        EXPECT_EQ(Written(*clone), image);
    }
}

} // namespace

/*
 * Checks custom field values singly and in lists: the comma-separated selection text, the byte
 * form, the rule by which an added value takes the place of an older one for the same field, and
 * the lookups and edits that build on it. Values come from one helper as heap objects; a list that
 * accepts one keeps it, while a refused one stays with the caller. The list round trip goes
 * through a request buffer, whose position must be set to the start of the body before reading.
 * List indexes start at 1, and 0 reports that nothing was found.
 */
#include <gtest/gtest.h>

#include "CustomValue.h"
#include "RecordTestUtil.h"

using namespace records_test;

namespace {

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// The result is a raw owning pointer, so it has to reach a list that accepts it or be deleted by
// the test.
CCustomValue* Value(uint32_t field, const char* text, uint16_t state = 0)
{
    auto* v = new CCustomValue(field, CKRString(text));
    v->m_nCoverageVariableState = state;
    return v;
}

}  // namespace

TEST(CustomValue, SelectionTexts)
{
    struct Case {
        const char* before;
        uint32_t id;
        const char* after;
    };
    // "0" is the text of an empty selection, so adding 7 to it gives "7" and not "0,7". Adding id
    // 0 leaves the text as it was.
    const Case appends[] = {{"", 7, "7"}, {"0", 7, "7"}, {"3", 7, "3,7"}, {"3", 0, "3"}};
    for (const Case& c : appends) {
        CKRString text(c.before);
        CCustomValue::AppendDropdownSelectionToValueStr(text, c.id);
        EXPECT_EQ(Text(text), c.after) << c.before;
    }

    struct Read {
        const char* text;
        uint32_t count;
    };
    // A lone 0 or 4294967295 (0xFFFFFFFF) reads as no selection, yet in "0,5" the zero is counted,
    // giving 2.
    const Read reads[] = {{"0", 0}, {"4294967295", 0}, {"5", 1}, {"0,5", 2}};
    for (const Read& r : reads) {
        CAdvDynamicArray selection(4);
        CCustomValue::GetSelectedListFromValueStr(selection, CKRString(r.text));
        EXPECT_EQ(selection.GetCount(), r.count) << r.text;
    }

    CAdvDynamicArray none(4);
    CKRString made("junk");
    CCustomValue::MakeValueStrFromSelectedList(made, none);
    EXPECT_EQ(Text(made), "0");
}

TEST(CustomValue, ReplaceSelectedIds)
{
    struct Case {
        const char* before;
        uint32_t oldID, newID;
        bool changed;
        const char* after;
    };
    // Changing 3 to 5 in "3,5" gives "5", because an id is not listed twice. Removing the last id
    // through 0 leaves "0", and an old id of 0 matches nothing.
    const Case cases[] = {
        {"3,5", 3, 9, true, "9,5"},
        {"3,5", 3, 5, true, "5"},
        {"3", 3, 0, true, "0"},
        {"3,5", 4, 9, false, "3,5"},
        {"3,5", 0, 9, false, "3,5"},
    };
    for (const Case& c : cases) {
        CKRString text(c.before);
        EXPECT_EQ(CCustomValue::ReplaceSelRecIDInValueList(text, c.oldID, c.newID), c.changed) << c.before;
        EXPECT_EQ(Text(text), c.after) << c.before;
    }
}

TEST(CustomValue, StateTexts)
{
    EXPECT_STREQ(CCustomValue::GetCoverageVariableStateStr(1), "Included");
    EXPECT_STREQ(CCustomValue::GetCoverageVariableStateStr(4), "Additional");
    // A state without a name gives null, not an empty string, so callers must test the pointer.
    EXPECT_EQ(CCustomValue::GetCoverageVariableStateStr(0), nullptr);
    EXPECT_EQ(CCustomValue::GetCoverageVariableStateStr(5), nullptr);
}

TEST(CustomValue, FormAndClone)
{
    CCustomValue v(0x0C, CKRString("ab"));
    v.m_nDBRecordID = 2;
    v.m_nCoverageVariableState = 3;
    CKRReqBuffer buffer;
    v.WriteMembersToReqBuffer(buffer);
    // Little-endian layout, 18 bytes: record ID (4), a zero field (2), field ID (4), text length 2
    // (4), the text without a terminator (2), state (2).
    const Bytes expected{2, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 3, 0};
    EXPECT_EQ(BodyBytes(buffer), expected);

    CCustomValue copy;
    v.Clone(copy);
    EXPECT_EQ(copy.m_nDBRecordID, 2u);
    EXPECT_EQ(copy.m_nCustomFieldRecordID, 0x0Cu);
    EXPECT_EQ(Text(copy.m_strValue), "ab");
    EXPECT_EQ(copy.m_nCoverageVariableState, 3);
}

TEST(CustomValueList, ReadingAppliesTheReplaceRule)
{
    CCustomValueList source;
    // Appended directly, bypassing the replace rule, to build the wire form.
    for (CCustomValue* v : {Value(12, "a"), Value(12, "b"), Value(12, "c", 1), Value(13, "x", 1),
                            Value(13, "y", 2), Value(kNewDBRecordID, "dropped")})
        source.InsertItemsAt(1, 0x7FFFFFFF, &v, 0);
    CKRReqBuffer buffer;
    ASSERT_TRUE(source.WriteToReqBuffer(buffer));
    buffer.m_nPosition = 11;

    CCustomValueList list;
    ASSERT_TRUE(list.ReadMembersFromReqBuffer(buffer));
    // Six values become three: "b" and then "c" take over field 12, "x" and "y" stay side by side
    // because their states 1 and 2 differ, and the value with kNewDBRecordID as its field is
    // dropped.
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(Text(list.FindByIndex(1)->m_strValue), "c");
    EXPECT_EQ(list.FindByIndex(1)->m_nCoverageVariableState, 1);
    EXPECT_EQ(Text(list.FindByIndex(2)->m_strValue), "x");
    EXPECT_EQ(Text(list.FindByIndex(3)->m_strValue), "y");
    EXPECT_TRUE(list.DoesListContainCoverageVariables());

    CKRReqBuffer absent;
    CCustomValueList::WriteListToReqBuffer(nullptr, absent);
    absent.m_nPosition = 11;
    EXPECT_FALSE(list.ReadMembersFromReqBuffer(absent));
}

TEST(CustomValueList, LookupsAndStates)
{
    CCustomValueList list;
    list.AddValueToList(Value(4, "1", 2));
    list.AddValueToList(Value(4, "42"));
    uint32_t index = 9;
    // State 0 picks the second value exactly; state 5 below accepts whichever state comes first,
    // hence index 1.
    EXPECT_EQ(list.FindByCustomFieldRecordID(4, &index, 0)->m_nCoverageVariableState, 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(list.FindByCustomFieldRecordID(4, &index, 5)->m_nCoverageVariableState, 2);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(list.FindByCustomFieldRecordID(9, &index), nullptr);
    EXPECT_EQ(index, 0u);
    // The number comes from the state-0 value "42", although "1" with state 2 stands earlier in
    // the list.
    EXPECT_EQ(list.GetRecordIDValueByCustomFieldRecordID(4), 42);
    EXPECT_EQ(list.GetRecordIDValueByCustomFieldRecordID(9), 0);
    EXPECT_FALSE(list.AddValueToList(nullptr));

    CCustomValue* refused = Value(kNewDBRecordID, "x");
    EXPECT_FALSE(list.AddValueToList(refused));
    delete refused;

    CKRFieldDefinition definition;
    definition.m_nDBRecordID = 4;
    EXPECT_TRUE(list.CustomFieldIsActive(&definition));
    definition.m_nDBRecordID = 9;
    EXPECT_FALSE(list.CustomFieldIsActive(&definition));
    definition.m_bAlwaysActive = true;
    EXPECT_TRUE(list.CustomFieldIsActive(&definition));

    uint32_t field = 0, value = 0;
    EXPECT_TRUE(list.GetCustomFieldRecordIDByIndex(2, field, value));
    EXPECT_EQ(field, 4u);
    EXPECT_EQ(value, 42u);
    EXPECT_FALSE(list.GetCustomFieldRecordIDByIndex(3, field, value));
    EXPECT_EQ(field, 0u);
}

TEST(CustomValueList, EditingHelpers)
{
    CCustomValueList list;
    // True means a new value was created for field 8; the next call extends that value to "3,5"
    // and returns false.
    EXPECT_TRUE(list.AppendDropdownSelectionToValueStr(8, 3));
    EXPECT_FALSE(list.AppendDropdownSelectionToValueStr(8, 5));
    EXPECT_TRUE(list.IsValueStrEqualTo(8, CKRString("3,5")));
    EXPECT_TRUE(list.DoesValueStrAsSelectedListContain(8, 5));
    EXPECT_FALSE(list.DoesValueStrAsSelectedListContain(8, 4));

    list.AddValueToList(Value(8, "3", 1));  // replaces the state-0 value
    list.AddValueToList(Value(8, "3,7", 2));
    // The replacement reaches the values of both states, not just the first match.
    EXPECT_TRUE(list.ReplaceFieldItemID(8, 3, 4));
    EXPECT_EQ(Text(list.FindByIndex(1)->m_strValue), "4");
    EXPECT_EQ(Text(list.FindByIndex(2)->m_strValue), "4,7");

    list.SetValueStrToEmptyDropdownSelection(9);
    EXPECT_TRUE(list.IsValueStrEqualTo(9, CKRString("0")));
    list.SetValueInList(10, 77u);
    EXPECT_TRUE(list.IsValueStrEqualTo(10, CKRString("77")));

    EXPECT_FALSE(list.GetDateTimeValueByCustomFieldRecordID(11).IsDateTimeSet());
    list.SetValueInList(11, CKRString("1970010100:00:00"));
    const CVKDateTime epoch = list.GetDateTimeValueByCustomFieldRecordID(11);
    ASSERT_TRUE(epoch.IsDateTimeSet());
    EXPECT_EQ(epoch.GetSecondsSince1970GMT(), 0);

    list.AddValueToList(Value(8, "1", 3));
    // Removes the values with states 1, 2 and 3 together, which leaves fields 9, 10 and 11.
    list.RemoveByCustomFieldRecordID(8);
    EXPECT_EQ(list.FindByCustomFieldRecordID(8, nullptr, 5), nullptr);
    EXPECT_EQ(list.GetCount(), 3u);
}

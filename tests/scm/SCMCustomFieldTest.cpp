/*
 * Checks custom field definitions of seven types and the list that owns them. Definitions are
 * built with fixed ids, added to a list, written to a buffer and compared with a hand-made image
 * or with the bytes of a list read back from it. Other tests cover field codes, defaults and the
 * values made from them, the choice of the next id, lookups, sorting and deletion marks. The last
 * two feed the reader counts, type codes and bytes that do not fit.
 */
#include "SCMCustomFieldList.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "SCMCustomFieldValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using CF = CSCMCustomField;

std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// A failed write is recorded but does not stop the test, so the caller still gets whatever the
// buffer holds.
ByteImage Written(const CSCMCustomFieldList& list)
{
    CKRReqBuffer buffer;
    EXPECT_TRUE(list.WriteToReqBuffer(buffer));
    return ByteImage::BodyOf(buffer);
}

// A field of the given class with a record id.
template <class T>
T* WithID(T* field, uint32_t id)
{
    // The id is set directly because AddCustomField leaves it as it is. Returning the pointer in
    // its own type lets the call sit inside the one that adds the field.
    field->m_nDBRecordID = id;
    return field;
}

// One definition of each type, each with a default.
void FillOneOfEach(CSCMCustomFieldList& list)
{
    CKRStringList items;
    items.AddStringToList("low");
    items.AddStringToList("high");
    CVKDateTime due(2024, 1, 5, 3, 0, 0);
    // The definitions are added in the order of their type codes, 1 to 7, with ids from 1000 to
    // 1006. The read-back test counts on each position being equal to its type.
    list.AddCustomField(WithID(new CSCMCustomTextField("Owner", "OWNER", 1, "nobody", 40, 0), 1000));
    list.AddCustomField(WithID(new CSCMCustomIntField("Count", "CNT", 2, 7, -5, 50, 0), 1001));
    list.AddCustomField(WithID(new CSCMCustomFloatField("Ratio", "RAT", 3, 0.5, 0.0, 1.0, 0), 1002));
    list.AddCustomField(WithID(new CSCMCustomListField("Priority", "PRIO", items, 4, "high", 0), 1003));
    list.AddCustomField(WithID(new CSCMCustomSCMUserField("Reviewer", "REV", 5, "ann", 0), 1004));
    list.AddCustomField(WithID(new CSCMCustomDateTimeField("Due", "DUE", due, kSCMDTMediatorDateSaved,
                                                           kSCMDTMediatorTimeSaved, kSCMDTMediatorDays, 0, 0, 6, 9, 0),
                               1005));
    list.AddCustomField(WithID(new CSCMCustomCheckBoxField("Done", "DONE", 7, true, 0), 1006));
}

TEST(SCMCustomField, MemberOrderOfATextAndAListDefinition)
{
    CSCMCustomFieldList list;
    CKRStringList items;
    items.AddStringToList("a");
    list.AddCustomField(WithID(new CSCMCustomTextField("Owner", "OWN", 3, "x", 10, 1), 1000));
    list.AddCustomField(WithID(new CSCMCustomListField("L", "LC", items, 4, "a", 0), 1001));
    // After the count, the type code stands in front of each record, so the reader knows which
    // class to create, and again inside it behind the base. Name, code and order number follow,
    // then the type's own members: default and length for a text, default, item count and items
    // for a list.
    const ByteImage expected = ByteImage()
                                   .u32(2)
                                   .i32(1).base(1000).i32(1).str("Owner").str("OWN").u32(3).str("x").i32(10)
                                   .i32(4).base(1001).i32(4).str("L").str("LC").u32(4).str("a").u32(1).str("a");
    EXPECT_EQ(Written(list), expected);
}

TEST(SCMCustomField, EveryTypeReadsBackAsWritten)
{
    CSCMCustomFieldList list;
    FillOneOfEach(list);
    const ByteImage image = Written(list);

    CSCMCustomFieldList read;
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    ASSERT_EQ(read.GetCount(), 7u);
    for (unsigned int i = 1; i <= 7; ++i)
    {
        EXPECT_EQ(read.FetchCustomFieldAt(i)->GetType(), static_cast<int>(i));
        EXPECT_STREQ(read.FetchCustomFieldAt(i)->GetCustomFieldFormatNameForType(),
                     list.FetchCustomFieldAt(i)->GetCustomFieldFormatNameForType());
    }
    // Writing the read list again and comparing the bytes covers every stored member at once,
    // whatever its type.
    EXPECT_EQ(Written(read), image);
    // Equal images cannot reveal a member that is left out of both, so the flag is checked on the
    // object that was read.
    EXPECT_EQ(dynamic_cast<const CSCMCustomDateTimeField*>(read.FetchCustomFieldAt(6))->m_nFlag, 9);

    std::unique_ptr<CSCMCustomFieldList> copy(read.Clone());
    EXPECT_EQ(Written(*copy), image);
}

TEST(SCMCustomField, FormatNames)
{
    // The index is the type code. Codes 0 and 8 lie outside the range and give an empty string,
    // not null.
    const char* names[] = {"", "Text", "Integer", "Float", "List", "SCM User", "Date/Time", "Check Box", ""};
    for (int type = 0; type <= 8; ++type)
        EXPECT_STREQ(CF::GetCustomFieldFormatNameForType(type), names[type]);
}

TEST(SCMCustomField, FieldCodeForms)
{
    CSCMCustomTextField field("Priority", "PRIO", 1, "", 255, 1);
    // The macro form wraps the code in %CF_ and a closing percent sign; the environment form has
    // the prefix without the percent signs.
    EXPECT_EQ(Text(field.GetFieldCodeWithPrePostfix()), "%CF_PRIO%");
    EXPECT_EQ(Text(field.GetFieldCodeForEnvironmentVariable()), "CF_PRIO");

    // The setter is the inverse of the macro form.
    struct Case
    {
        const char* macro;
        const char* code;
    };
    // Four characters go from the front and one from the end, so %CF_PRIO%, nine long, leaves
    // PRIO. %CF_% leaves nothing, and %C, too short to hold both parts, gives an empty code as
    // well.
    for (const Case& c : {Case{"%CF_PRIO%", "PRIO"}, Case{"%CF_A%", "A"}, Case{"%CF_%", ""}, Case{"%C", ""},
                          Case{"%CF_LONGER_CODE%", "LONGER_CODE"}})
    {
        field.SetFieldCodeWithPrePostfix(c.macro);
        EXPECT_EQ(Text(field.GetFieldCode()), c.code) << c.macro;
    }
    // The code holds letters that take more than one byte in UTF-8, so taking the prefix and the
    // suffix off must not split them.
    field.SetFieldCodeWithPrePostfix("%CF_Größe%");
    EXPECT_EQ(Text(field.GetFieldCodeWithPrePostfix()), "%CF_Größe%");
}

TEST(SCMCustomField, DefaultsAndTheValuesMadeFromThem)
{
    CSCMCustomIntField integer;
    EXPECT_FALSE(integer.IsDefaultValueSet());
    EXPECT_EQ(integer.CreateCFValueFromDefault(), nullptr);
    // The lowest value is one above the smallest 32-bit integer, so it is the exact negative of
    // the largest.
    EXPECT_EQ(integer.m_minimum, -2147483647);
    integer.m_nDBRecordID = 1003;
    // The argument says whether the default is not set, so 0 turns it on. The integer's 0 then
    // becomes a real default, and the value made from it carries the definition's record id as its
    // field id.
    integer.SetDefaultValueToNotSet(0);
    std::unique_ptr<CSCMCustomFieldValue> value(integer.CreateCFValueFromDefault());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetFieldID(), 1003u);
    EXPECT_EQ(*value->GetIntValue(), 0);

    CSCMCustomTextField text("T", "T", 1, "abc", 255, 1);
    EXPECT_TRUE(text.IsDefaultValueSet());
    text.SetDefaultValueToNotSet(0);
    // Passing 0 leaves a text default that is already set in place; passing 1 drops it, and after
    // that no value is made.
    EXPECT_TRUE(text.IsDefaultValueSet());
    text.SetDefaultValueToNotSet(1);
    EXPECT_FALSE(text.IsDefaultValueSet());
    EXPECT_EQ(text.CreateCFValueFromDefault(), nullptr);

    CSCMCustomCheckBoxField box("B", "B", 1, true, 0);
    box.SetDefaultValueToNotSet(0);  // clears whatever the argument
    EXPECT_EQ(box.m_bDefaultChecked, 0);
    // A cleared box still counts as having a default, because unchecked is a valid state.
    EXPECT_TRUE(box.IsDefaultValueSet());

    CSCMCustomDateTimeField date("D", "D", CVKDateTime(2024, 1, 5, 3, 0, 0), kSCMDTMediatorDateSaved,
                                 kSCMDTMediatorTimeSaved, kSCMDTMediatorDays, 0, 0, 1, 0, 0);
    ASSERT_TRUE(date.IsDefaultValueSet());
    std::unique_ptr<CSCMCustomFieldValue> when(date.CreateCFValueFromDefault());
    ASSERT_NE(when, nullptr);
    EXPECT_EQ(*when->GetDateTimeValue(), CVKDateTime(2024, 1, 5, 3, 0, 0));
    date.SetDefaultValueToNotSet(1);
    EXPECT_FALSE(date.IsDefaultValueSet());
}

TEST(SCMCustomField, DefaultValueListGivesACheckBoxValueEvenUnchecked)
{
    CSCMCustomFieldList list;
    list.AddCustomField(WithID(new CSCMCustomCheckBoxField("Done", "DONE", 1, false, 0), 1000));
    list.AddCustomField(WithID(new CSCMCustomIntField(), 1001));  // no default
    list.AddCustomField(WithID(new CSCMCustomTextField("T", "T", 2, "x", 255, 0), 1002));
    // Asked directly, an unchecked box makes no value. The list below supplies one with 0 all the
    // same, so a check box is always present among the defaults.
    EXPECT_EQ(list.FetchCustomFieldAt(1)->CreateCFValueFromDefault(), nullptr);

    std::unique_ptr<CSCMCustomFieldValueList> values(list.GetDefaultFieldValueList());
    // Three definitions give two values because the integer has no default, which puts the value
    // of the text field at position 2.
    ASSERT_EQ(values->GetCount(), 2u);
    EXPECT_EQ(values->FetchCustomFieldValueAt(1)->GetFieldID(), 1000u);
    EXPECT_EQ(values->FetchCustomFieldValueAt(1)->GetType(), CF::eSCMCFTypeCheckBox);
    EXPECT_EQ(values->FetchCustomFieldValueAt(1)->GetCheckBoxValue(), 0);
    EXPECT_EQ(Text(*values->FetchCustomFieldValueAt(2)->GetTextValue()), "x");
}

TEST(SCMCustomField, NextFieldIDAndOrderNumber)
{
    struct Case
    {
        std::vector<uint32_t> ids;
        uint32_t next;
    };
    // The next id is one above the highest in use but at least 1000, so a lone 5 gives 1000, and
    // the order of the ids does not matter. Definitions still marked as new are ignored. The last
    // id given out is 0x7FFFFFFF; beyond that the answer is 0xFFFFFFFF.
    const Case cases[] = {
        {{}, 1000},
        {{1000, 1004}, 1005},
        {{1004, 1000}, 1005},
        {{5}, 1000},
        {{1000, kNewDBRecordID}, 1001},          // a new definition never wraps the count
        {{kNewDBRecordID, 1000, 1001}, 1002},
        {{0x7FFFFFFE}, 0x7FFFFFFF},
        {{0x7FFFFFFF}, 0xFFFFFFFF},              // none left
        {{0x90000000}, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
    {
        CSCMCustomFieldList list;
        for (uint32_t id : c.ids)
            list.AddCustomField(WithID(new CSCMCustomTextField, id));
        // Asking for the next id does not reserve it, so the field added right afterwards receives
        // this same number.
        EXPECT_EQ(list.GetNextFieldID(), c.next) << c.ids.size();

        auto* field = new CSCMCustomTextField;
        const bool added = list.AddCustomFieldAndSetRecordID(field);
        EXPECT_EQ(added, c.next != 0xFFFFFFFF);
        if (added)
        {
            EXPECT_EQ(field->GetDBRecordID(), c.next);
        }
        else
        {
            // When no id is left the field is refused: it keeps its mark as new and still belongs
            // to the caller, who frees it.
            EXPECT_EQ(field->GetDBRecordID(), kNewDBRecordID);
            delete field;
        }
    }

    CSCMCustomFieldList list;
    EXPECT_EQ(list.GetNextOrderNumber(), 1u);
    list.AddCustomField(new CSCMCustomTextField("a", "a", 3, "", 255, 1));
    list.AddCustomField(new CSCMCustomTextField("b", "b", 7, "", 255, 1));
    // The next order number follows the highest one, 7, and not the number of fields, which would
    // give 3.
    EXPECT_EQ(list.GetNextOrderNumber(), 8u);
}

TEST(SCMCustomField, AddsAndLookups)
{
    CSCMCustomFieldList list;
    FillOneOfEach(list);
    EXPECT_FALSE(list.AddCustomField(nullptr));
    // Id 1003 already belongs to the list definition, so the twin is refused and has to be freed
    // here.
    auto* twin = WithID(new CSCMCustomTextField, 1003);
    EXPECT_FALSE(list.AddCustomFieldIfUnique(twin));
    delete twin;

    // Names are found ignoring case but codes are not, so owner finds the name Owner and misses
    // the code OWNER.
    EXPECT_EQ(list.FindCustomFieldWithFieldName("owner"), list.FetchCustomFieldAt(1));
    EXPECT_EQ(list.FindCustomFieldWithFieldCode("owner"), nullptr);
    EXPECT_EQ(list.FindCustomFieldWithFieldCode("OWNER"), list.FetchCustomFieldAt(1));
    // The output starts at a value no lookup would give. A hit sets it to the position, 5 for id
    // 1004, and a miss resets it to 0, which is not a valid position.
    unsigned int index = 99;
    EXPECT_EQ(list.FindCustomFieldWithFieldID(1004, &index), list.FetchCustomFieldAt(5));
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(list.FindCustomFieldWithFieldID(42, &index), nullptr);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(list.FetchCustomFieldAt(0), nullptr);
    EXPECT_EQ(list.FetchCustomFieldAt(8), nullptr);
}

TEST(SCMCustomField, SortByOrderNumberAndDeletedFields)
{
    CSCMCustomFieldList list;
    for (uint32_t order : {5u, 2u, 9u, 2u})
        list.AddCustomField(new CSCMCustomTextField(CKRString::fromUInt(order), "c", order, "", 255, 1));
    // Two fields share order number 2; renaming the earlier one makes it possible to see whether
    // the sort keeps them in their old order.
    list.FetchCustomFieldAtNonConst(2)->m_strName = "first 2";
    // False sorts from high to low: 5, 2, 9, 2 becomes 9, 5, 2, 2, with the earlier of the two
    // equal fields still in front.
    list.SortByOrderNumber(false);
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names.push_back(Text(list.FetchCustomFieldAt(i)->GetName()));
    EXPECT_EQ(names, (std::vector<std::string>{"9", "5", "first 2", "2"}));
    list.SortByOrderNumber(true);
    EXPECT_EQ(list.FetchCustomFieldAt(1)->m_nOrderNumber, 2u);
    EXPECT_EQ(list.FetchCustomFieldAt(4)->m_nOrderNumber, 9u);

    // After the rising sort the order numbers are 2, 2, 5, 9, so position 3 is the field named 5.
    list.FetchCustomFieldAtNonConst(3)->m_bMarkedForDeletion = 1;
    CSCMCustomFieldList deleted;
    // This entry is gone after the call, which shows that the target is emptied before it is
    // filled.
    deleted.AddCustomField(new CSCMCustomTextField);
    list.GetDeletedCustomFields(deleted);
    ASSERT_EQ(deleted.GetCount(), 1u);
    EXPECT_EQ(Text(deleted.FetchCustomFieldAt(1)->GetName()), "5");
    // The result holds copies, so the marked field stays in its list and each list can free its
    // own objects.
    EXPECT_NE(deleted.FetchCustomFieldAt(1), list.FetchCustomFieldAt(3));
}

TEST(SCMCustomField, ListDefinitionCopyReplacesItems)
{
    CKRStringList items;
    items.AddStringToList("a");
    items.AddStringToList("b");
    CSCMCustomListField source("L", "L", items, 1, "a", 0);
    CSCMCustomListField target;
    // Without clearing the items first, the copy would leave three of them, with old in front.
    target.m_items.AddStringToList("old");
    target.CopyFrom(source);
    ASSERT_EQ(target.m_items.GetCount(), 2u);
    EXPECT_EQ(Text(*target.m_items.GetStringAt(1)), "a");
    EXPECT_EQ(Text(*target.m_items.GetStringAt(2)), "b");
}

TEST(SCMCustomField, ReaderRefusesWhatItCannotMeasure)
{
    struct Case
    {
        const char* what;
        ByteImage image;
        unsigned int kept;
    };
    // The body of one text definition without the leading type code, so that the cases can put a
    // right or a wrong one in front.
    const ByteImage text = ByteImage().base(1000).i32(1).str("a").str("A").u32(1).str("").i32(255);
    // A missing list, a negative count and a count of 1000 with bytes for a single record leave
    // nothing. In the last two cases the first record is good and stays; the second is refused
    // because 8 is no known type, or because the code 2 in front contradicts the 1 inside.
    const Case cases[] = {
        {"absent", ByteImage().absent(), 0},
        {"negative", ByteImage().i32(-2), 0},
        {"too many", ByteImage().u32(1000).append(text), 0},
        {"unknown type code", ByteImage().u32(2).i32(1).append(text).i32(8).append(text), 1},
        {"type member disagrees", ByteImage().u32(2).i32(1).append(text).i32(2).append(text), 1},
    };
    for (const Case& c : cases)
    {
        CSCMCustomFieldList list;
        // The list starts with one field, so a kept count of 0 shows that it is emptied even when
        // the read fails.
        list.AddCustomField(new CSCMCustomTextField);
        CKRReqBuffer buffer;
        c.image.FillBuffer(buffer);
        EXPECT_FALSE(list.ReadFromReqBuffer(buffer)) << c.what;
        EXPECT_EQ(list.GetCount(), c.kept) << c.what;
    }
}

TEST(SCMCustomField, DamagedListsAreSurvived)
{
    CSCMCustomFieldList list;
    FillOneOfEach(list);
    const ByteImage image = Written(list);
    // Each damaged image goes into a list of its own, so nothing carries over from one read to the
    // next. The result is dropped because some damaged images may still be readable.
    auto read = [](CKRReqBuffer& buffer) {
        CSCMCustomFieldList damaged;
        damaged.ReadFromReqBuffer(buffer);
    };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}

} // namespace

// Field security, relational field rules and the pre-version-7 field
// definitions and defaults: event tables mapped to their record tables,
// hidden-field modes, parent/child validity, root parents (a cycle ends
// with 0), format and code texts, position order and renumbering, and the
// defaults with their drop-downs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FieldFixtures.h"

using namespace field_fixtures;

namespace {

// Both sides of the relationship get the same entity, so only the field ids tell parent from
// child. The record is made with new and nothing here frees it, so the result has to go straight
// into a list that takes it over.
CRelationalFieldRecord* Relationship(uint32_t entity, int32_t parent, int32_t child, uint8_t marked = 0)
{
    auto* r = new CRelationalFieldRecord;
    r->m_nParentEntity = entity;
    r->m_nChildEntity = entity;
    r->m_nParentFieldID = parent;
    r->m_nChildFieldID = child;
    r->m_bMarkedForDeletion = marked;
    return r;
}

// Copies the ids out and then deletes the list, so the caller must own it and not use it
// afterwards. A null list gives an empty vector, so a test cannot tell it from a list with no
// items.
std::vector<int32_t> FieldIDs(LList* list)
{
    std::vector<int32_t> ids;
    if (!list)
        return ids;
    // List items are numbered from 1, so the loop includes GetCount() itself.
    for (uint32_t i = 1; i <= list->GetCount(); ++i) {
        int32_t id = 0;
        list->FetchItemAt(i, &id);
        ids.push_back(id);
    }
    delete list;
    return ids;
}

}  // namespace

// ---------------------------------------------------------------- field security

TEST(FieldSecurity, EventTablesModesAndRemoval)
{
    CFieldSecurityList list;
    // Only the first of these calls leaves a rule. Table 0 is not accepted and restriction 0 means
    // there is nothing to restrict, so the count is 1 and not 3.
    list.SetFieldSecurity(Code("devt"), 7, kFieldSecurityModeAdd, kFieldRestrictionHidden);
    list.SetFieldSecurity(0, 7, kFieldSecurityModeAdd, kFieldRestrictionHidden);
    list.SetFieldSecurity(Code("dfct"), 8, kFieldSecurityModeAdd, 0);
    EXPECT_EQ(list.GetCount(), 1u);

    // The rule was set through the event table devt and is looked up through dfct as well, so both
    // codes must lead to one rule. Being an add rule, it hides field 7 for add and add-copy but
    // not for view, edit or mode 5.
    const struct
    {
        uint32_t table;
        uint32_t field;
        int mode;
        bool hidden;
    } cases[] = {
        {Code("dfct"), 7, kViewModeAdd, true},      {Code("devt"), 7, kViewModeAddCopy, true},
        {Code("dfct"), 7, kViewModeView, false},    {Code("dfct"), 7, kViewModeEdit, false},
        {Code("dfct"), 7, 5, false},                {Code("dfct"), 8, kViewModeAdd, false},
        {Code("tstc"), 7, kViewModeAdd, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.IsFieldHiddenForMode(c.table, c.field, static_cast<ViewMode>(c.mode)), c.hidden)
            << std::hex << c.table << " field " << c.field << " mode " << c.mode;

    // Mode 5 needs both rules.
    list.SetFieldSecurity(Code("dfct"), 7, kFieldSecurityModeViewEdit, kFieldRestrictionHidden);
    EXPECT_TRUE(list.IsFieldHiddenForMode(Code("dfct"), 7, static_cast<ViewMode>(5)));
    // The add rule was set through devt and the view/edit rule through dfct; asking with devt must
    // find both.
    EXPECT_TRUE(list.IsFieldHiddenForAddAndViewEdit(Code("devt"), 7));

    // cevt is stored as tstc. The two rules of field 7 come first, so with counting from 1 this
    // one is at index 3.
    list.SetFieldSecurity(Code("cevt"), 1, kFieldSecurityModeAdd, kFieldRestrictionHidden);
    EXPECT_EQ(list.GetFieldSecurityByIndex(3)->m_nTableID, Code("tstc"));
    list.SetFieldSecurity(Code("revt"), 1, kFieldSecurityModeAdd, 1);
    EXPECT_EQ(list.GetFieldRestrictionFor(Code("tstr"), 1, kFieldSecurityModeAdd), 1);
    // The same table, field and mode replaces the stored restriction, here 1 by 3, instead of
    // adding a rule. The count ends at 4: two rules for field 7, one under tstc and one under
    // tstr.
    list.SetFieldSecurity(Code("revt"), 1, kFieldSecurityModeAdd, 3);
    EXPECT_EQ(list.GetFieldRestrictionFor(Code("revt"), 1, kFieldSecurityModeAdd), 3);
    EXPECT_EQ(list.GetCount(), 4u);

    // Restriction 0 removes the rule.
    list.SetFieldSecurity(Code("devt"), 7, kFieldSecurityModeAdd, 0);
    // Only the add rule of field 7 goes. Its view/edit rule stays, as the clone below shows,
    // because the mode is part of what tells one rule from another.
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_FALSE(list.IsFieldHiddenForAdd(Code("dfct"), 7));

    std::unique_ptr<CFieldSecurityList> copy(list.Clone());
    EXPECT_EQ(copy->GetCount(), 3u);
    EXPECT_TRUE(copy->IsFieldHiddenForViewEdit(Code("dfct"), 7));
    // Copying from null empties the list; the three cloned rules do not stay behind.
    copy->CopyFromList(nullptr);
    EXPECT_EQ(copy->GetCount(), 0u);
}

TEST(FieldSecurity, EmptySlotsAndAnEmptyListReadBack)
{
    // A stored empty slot stays a slot; lookups pass over it.
    const ByteImage gap = Script("security_list_gap");
    CKRReqBuffer buffer;
    gap.FillBuffer(buffer);
    CFieldSecurityList list;
    ASSERT_TRUE(list.ReadFromReqBuffer(buffer));
    // The empty slot is included in the count, so code that goes by index must expect a null at
    // index 2.
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.GetFieldSecurityByIndex(2), nullptr);
    EXPECT_TRUE(list.IsFieldHiddenForViewEdit(Code("tstc"), 9));
    // The removal has to get along with the empty slot too, and takes exactly one slot away: 3
    // becomes 2.
    list.SetFieldSecurity(Code("tstc"), 9, kFieldSecurityModeViewEdit, 0);
    EXPECT_EQ(list.GetCount(), 2u);

    // Count 0 reads back as no list at all: nothing is added.
    CFieldSecurityList empty;
    empty.CreateRestrictionsListIfNotExist();
    CKRReqBuffer zero;
    empty.WriteToReqBuffer(zero);
    EXPECT_EQ(ByteImage::BodyOf(zero), ByteImage().i32(0));
    // The buffer just written is now read, so the position goes back to the first byte after the
    // header, where the count is.
    zero.m_nPosition = CKRReqBuffer::kHeaderSize;
    CFieldSecurityList back;
    EXPECT_TRUE(back.ReadFromReqBuffer(zero));
    EXPECT_EQ(back.GetCount(), 0u);
    EXPECT_EQ(back.GetFieldSecurityByIndex(1), nullptr);
}

// ---------------------------------------------------------------- relational rules

TEST(RelationalFields, ParentValuesDecideChildValidity)
{
    std::unique_ptr<CRelationalFieldRecord> r(RelationshipA());
    // A rule names the children a parent excludes, and anything not named is valid. Parent 7
    // excludes 3 and 4, so 5 passes; parent 8 has a rule that does not name 3; parent 9 has no
    // rule and so excludes nothing.
    const struct
    {
        uint32_t parent;
        uint32_t child;
        bool valid;
    } cases[] = {{7, 3, false}, {7, 4, false}, {7, 5, true}, {8, 3, true}, {9, 3, true}};
    for (const auto& c : cases)
        EXPECT_EQ(r->IsChildRecordIDValid(c.parent, c.child), c.valid) << c.parent << "/" << c.child;

    // The answer is true although 7 already has a rule. The count stays at 2, so no second rule
    // for the same parent is made.
    EXPECT_TRUE(r->AddParentRecordIfNotPresent(7));
    EXPECT_EQ(r->GetRuleCount(), 2u);
    // One call adds 6 to the rules of both parents, 7 and 8.
    ASSERT_TRUE(r->AddExcludedChildRecIDToAllParents(6));
    EXPECT_FALSE(r->IsChildRecordIDValid(8, 6));
    EXPECT_FALSE(r->IsChildRecordIDValid(7, 6));
    // Without its rule, parent 7 excludes nothing, so child 3, refused above, becomes valid.
    r->RemoveRuleFromList(7);
    EXPECT_EQ(r->FindRuleFromParentRecordID(7), nullptr);
    EXPECT_TRUE(r->IsChildRecordIDValid(7, 3));

    std::unique_ptr<CRelationalFieldRecord> copy(r->Clone());
    // The rule left is that of parent 8, and its exclusion of 6 is cloned with it.
    EXPECT_EQ(copy->GetRuleCount(), 1u);
    EXPECT_FALSE(copy->IsChildRecordIDValid(8, 6));

    // Reset gives a new record without rules and with parent field 0, but the parent entity
    // afterwards is dfct and not 0.
    r->Reset();
    EXPECT_TRUE(r->IsNewDBRecordID());
    EXPECT_EQ(r->GetRuleCount(), 0u);
    EXPECT_EQ(r->m_nParentFieldID, 0);
    EXPECT_EQ(r->m_nParentEntity, Code("dfct"));
}

TEST(RelationalFields, RootsChildrenSubListsAndCycles)
{
    const uint32_t e = Code("dfct");
    CRelationalFieldRecordList list;
    // The three dfct relationships form a small tree: 1 is the parent of 2, and 2 is the parent of
    // 3 and 4. Field 2 is therefore both a child and a parent.
    records::AppendItem(list, Relationship(e, 1, 2));
    records::AppendItem(list, Relationship(e, 2, 3));
    records::AppendItem(list, Relationship(e, 2, 4));
    records::AppendItem(list, Relationship(Code("devt"), 5, 6, 1));  // marked for deletion

    // From 3 the walk goes up to 2 and then to 1, which has no parent, so the root is 1. Field 1
    // itself gives 0 because there is nothing above it. Field 6 gives 0 because dfct has no
    // relationship with it as the child.
    const struct
    {
        int32_t field;
        int32_t root;
    } roots[] = {{3, 1}, {2, 1}, {1, 0}, {6, 0}};
    for (const auto& c : roots)
        EXPECT_EQ(list.FindRootLevelParentFieldID(e, c.field), c.root) << c.field;
    // Field 2 is a parent as well, but it is left out because it is also a child of 1.
    EXPECT_EQ(FieldIDs(list.GetListOfRootParentFieldIDs(e)), (std::vector<int32_t>{1}));
    EXPECT_TRUE(list.IsFieldAParent(e, 2));
    EXPECT_FALSE(list.IsFieldAParent(Code("devt"), 5));
    EXPECT_EQ(list.GetNonDeletedCount(), 3u);

    // The caller owns the returned list and has to delete it, hence the unique_ptr.
    std::unique_ptr<LList> children(list.GetListOfImmediateChildren(e, 2));
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->GetCount(), 2u);
    // A field without children gives null and not an empty list, so callers must test the pointer
    // before using it.
    EXPECT_EQ(list.GetListOfImmediateChildren(e, 3), nullptr);

    // A marked relationship is ignored by lookups but counted and copied.
    EXPECT_EQ(list.GetSubListCount(Code("devt"), Code("devt")), 1u);
    CRelationalFieldRecordList view;
    records::AppendItem(view, Relationship(e, 8, 9));  // owned: destroyed, not leaked
    list.GetSubListForEntity(view, Code("devt"));
    EXPECT_EQ(view.GetCount(), 1u);
    // The view now points at a record that still belongs to the first list. If the flag stayed
    // set, both lists would delete the same record.
    EXPECT_EQ(view.m_bOwnsItems, 0);
    // This overload returns a new list of cloned records instead, which the caller must delete.
    // That is why the pointers at index 1 differ.
    std::unique_ptr<CRelationalFieldRecordList> copies(list.GetSubListForEntity(e));
    EXPECT_EQ(copies->GetCount(), 3u);
    EXPECT_NE(copies->GetRelationshipAt(1), list.GetRelationshipAt(1));

    // Index 9 is past the end and changes nothing. Index 4 is the marked relationship, so the
    // three of dfct remain.
    list.DeleteFieldRelationshipAtIndex(9);
    list.DeleteFieldRelationshipAtIndex(4);
    EXPECT_EQ(list.GetCount(), 3u);

    // Two relationships in a cycle, and a field that is its own parent.
    CRelationalFieldRecordList cycle;
    records::AppendItem(cycle, Relationship(e, 1, 2));
    records::AppendItem(cycle, Relationship(e, 2, 1));
    records::AppendItem(cycle, Relationship(e, 5, 5));
    // The walk has to notice that it has come back to a field, or it would never end. From 1 it
    // goes to 2 and back to 1; from 5 it goes straight to 5.
    for (int32_t field : {1, 2, 5})
        EXPECT_EQ(cycle.FindRootLevelParentFieldID(e, field), 0) << field;
}

TEST(RelationalFields, ReadingIntoASubListLetsForeignRelationshipsGo)
{
    CRelationalFieldRecordList owner;
    records::AppendItem(owner, Relationship(Code("dfct"), 1, 2));
    CRelationalFieldRecordList view;
    owner.GetSubListForEntity(view, Code("dfct"));

    const ByteImage image = Script("relationship_list");
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    // When the read starts, the view still holds a record of the owner. It must drop that pointer
    // without deleting the record, and then own the two records it creates, so the flag changes to
    // 1.
    ASSERT_TRUE(view.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(view.GetCount(), 2u);
    EXPECT_EQ(view.m_bOwnsItems, 1);
    EXPECT_EQ(owner.GetRelationshipAt(1)->m_nChildFieldID, 2) << "the owner's relationship was destroyed";
    std::unique_ptr<CRelationalFieldRecordList> copy(view.Clone());
    // The clone goes down to the rules inside each relationship, not just its field ids.
    EXPECT_EQ(copy->GetRelationshipAt(1)->GetRuleCount(), 2u);
}

// ---------------------------------------------------------------- pre-version-7 definitions

TEST(Pre7Definitions, FormatCodeAndTypeTexts)
{
    // The two texts do not always agree. Type 2 with option 4 has the format "Date" but the type
    // text "Edit Box", and type 9 falls back to the format "String" while GetKRStringForType
    // returns false.
    const struct
    {
        int16_t type;
        int16_t option;
        const char* format;
        const char* typeText;  // GetKRStringForType; null: false
    } formats[] = {
        {1, 1, "Pop-up Menu", "Pop-up Menu"}, {3, 1, "Check Box", "Check Box"},
        {4, 3, "Date/Time", "Date/Time"},     {4, 1, "Date", "Date"},
        {2, 1, "String", "String"},           {2, 2, "Integer", "Integer"},
        {2, 3, "Decimal Number", "Decimal Number"}, {2, 4, "Date", "Edit Box"},
        {2, 5, "Unknown", "Edit Box"},        {2, 6, "Unknown", ""},
        {9, 1, "String", nullptr},
    };
    for (const auto& f : formats) {
        CPre7CustomFieldDefinitionBase d;
        d.m_nFieldType = f.type;
        d.m_nTypeOption = f.option;
        d.UpdateFieldFormat();
        EXPECT_STREQ(d.m_strFieldFormat.GetSafeStringPtr(), f.format) << f.type << "/" << f.option;
        // The old text shows that the output is overwritten even on failure: 9/1 leaves it empty.
        // As 2/6 returns true with an empty text, only the return value tells whether the type is
        // known.
        CKRString text("old");
        EXPECT_EQ(CPre7CustomFieldDefinitionBase::GetKRStringForType(f.type, f.option, text), f.typeText != nullptr);
        EXPECT_STREQ(text.GetSafeStringPtr(), f.typeText ? f.typeText : "");
    }

    // The id is padded to two digits, so 5 becomes 05. Id 0 still gets a code, while
    // kNewDBRecordID gives an empty one.
    const struct
    {
        uint32_t id;
        const char* code;
    } codes[] = {{5, "%CF05%"}, {12, "%CF12%"}, {0, "%CF00%"}, {kNewDBRecordID, ""}};
    for (const auto& c : codes) {
        CPre7CustomFieldDefinitionBase d;
        d.m_nDBRecordID = c.id;
        d.UpdateFieldCodeString();
        EXPECT_STREQ(d.m_strFieldCode.GetSafeStringPtr(), c.code);
    }

    // One such character anywhere in the name is enough for a refusal, whether it stands first,
    // last or in the middle.
    for (const char* bad : {"a&b", "<x", "x>", "50%"})
        EXPECT_FALSE(CPre7CustomFieldDefinitionBase::IsNameCharsValid(CKRString(bad))) << bad;
    EXPECT_TRUE(CPre7CustomFieldDefinitionBase::IsNameCharsValid(CKRString("Due date")));
    CKRString option;
    // Option 4 has no text here, yet type 2 with option 4 gives "Edit Box" above, so
    // GetKRStringForType supplies that fallback itself. Option 6 succeeds with an empty text.
    EXPECT_FALSE(CPre7CustomFieldDefinitionBase::GetKRStringForOption(4, option));
    EXPECT_TRUE(CPre7CustomFieldDefinitionBase::GetKRStringForOption(6, option));
    EXPECT_TRUE(option.IsEmpty());
}

TEST(Pre7Definitions, PositionOrderLookupsAndRenumbering)
{
    // Read in position order whatever the wire order.
    CPre7CustomFieldDefinitionList written;
    written.AddCustomFieldDefToList(DefinitionPopup());
    written.AddCustomFieldDefToList(DefinitionEditBox());
    // Setting the field directly does not move the entry, so Priority, id 5, is written first with
    // position 3. The read has to sort, which puts Ticket at index 1.
    written.GetDefinitionAt(1)->m_nFieldPosition = 3;  // now out of order on the wire
    CKRReqBuffer buffer;
    written.WriteToReqBuffer(buffer);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    CPre7CustomFieldDefinitionList list;
    ASSERT_TRUE(list.ReadMembersFromReqBuffer(buffer));
    EXPECT_STREQ(list.GetDefinitionAt(1)->m_strName.GetSafeStringPtr(), "Ticket");
    EXPECT_EQ(list.FindDefinitionByRecordID(5)->m_nFieldPosition, 3);
    EXPECT_EQ(list.FindDefinitionByFieldPosition(7), nullptr);
    EXPECT_FALSE(list.AddCustomFieldDefToList(nullptr));

    CPre7CustomFieldDefinition* popup = list.FindDefinitionByRecordID(5);
    // Names are compared with case, and 0 stands for no match: "Closed" gives 9 and "closed" gives
    // 0.
    EXPECT_EQ(popup->FindPopupItemRecordIDByName(CKRString("Closed")), 9u);
    EXPECT_EQ(popup->FindPopupItemRecordIDByName(CKRString("closed")), 0u);
    EXPECT_EQ(list.FindDefinitionByRecordID(6)->FindPopupItemRecordIDByName(CKRString("Closed")), 0u);

    // Clone replaces the target's entries.
    CPre7CustomFieldDefinition target;
    popup->Clone(target);
    // The second clone into the same target must leave 2 entries, not 4.
    popup->Clone(target);
    EXPECT_EQ(target.m_PopupItems.GetCount(), 2u);
    EXPECT_STREQ(target.m_strName.GetSafeStringPtr(), "Priority");

    CPre7CustomFieldDefinitionEditObjList edits;
    for (int16_t position : {1, 2, 3}) {
        auto* d = new CPre7CustomFieldDefinitionEditObj;
        d->m_nFieldPosition = position;
        // Each definition is named after its starting position, so later moves can be followed by
        // name.
        d->m_strName = std::to_string(position).c_str();
        edits.AddCustomFieldDefToList(d);
    }
    uint32_t index = 0;
    // The optional second argument receives the list index of the match, counted from 1. Marking
    // the definition keeps it in the list but takes it out of the non-deleted count.
    edits.FindDefinitionByFieldPosition(2, &index)->m_bMarkedForDeletion = 1;
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(edits.GetNonDeletedCount(), 2u);
    EXPECT_TRUE(edits.FieldNameExistsInList(CKRString("3"), 1));
    EXPECT_FALSE(edits.FieldNameExistsInList(CKRString("2"), 1)) << "marked";
    // Positions are given out again without a gap for the marked entry: "1" keeps 1, "2" is passed
    // over, and "3", still at index 3, gets position 2.
    edits.ReOrder();
    EXPECT_EQ(edits.GetDefinitionAt(3)->m_nFieldPosition, 2);
    // The two definitions trade both list place and position. "3" goes to index 1 with position 1,
    // and "1" goes to index 3 with position 2, so the marked entry between them is not taken for
    // position 2.
    edits.SwapItemsByFieldPosition(1, 2);
    EXPECT_STREQ(edits.GetDefinitionAt(1)->m_strName.GetSafeStringPtr(), "3");
    EXPECT_EQ(edits.GetDefinitionAt(1)->m_nFieldPosition, 1);
    EXPECT_EQ(edits.GetDefinitionAt(3)->m_nFieldPosition, 2);
    // There is no position 9, so neither definition moves.
    edits.SwapItemsByFieldPosition(1, 9);
    EXPECT_STREQ(edits.GetDefinitionAt(1)->m_strName.GetSafeStringPtr(), "3");

    // Two nulls compare as equal and are not dereferenced.
    EXPECT_EQ(CompareCustomFields(nullptr, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------- pre-version-7 defaults

TEST(Pre7Defaults, EntriesRowsAndDropDowns)
{
    CPre7KRFieldDefaultList list;
    EXPECT_FALSE(list.IsFieldRequired(Code("prio")));
    // A code without an entry reads as value 0, the same as a stored default of 0 would.
    EXPECT_EQ(list.GetFieldDefaultValueFor(Code("prio")), 0u);
    list.SetFieldDefault(Code("prio"), 0, 0, 3);
    // The second call for the same code overwrites the first: still one entry, now required, with
    // its value changed from 3 to 7.
    list.SetFieldDefault(Code("prio"), 1, 0, 7);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_TRUE(list.IsFieldRequired(Code("prio")));
    uint32_t value = 0;
    // The stored value is handed out even though the answer is false, so a caller must check the
    // result before using it.
    EXPECT_FALSE(list.IsDefaultValueAllowedFor(Code("prio"), &value));
    EXPECT_EQ(value, 7u);
    std::unique_ptr<CPre7KRFieldDefaultList> copy(list.Clone());
    EXPECT_EQ(copy->GetFieldDefaultValueFor(Code("prio")), 7u);
    EXPECT_TRUE(list.DeleteFieldDefaultForFieldCode(Code("prio")));
    EXPECT_FALSE(list.DeleteFieldDefaultForFieldCode(Code("prio")));
    CKRReqBuffer buffer;
    // With its last entry deleted, the list still writes its count, a single 32-bit 0.
    list.WriteToReqBuffer(buffer);
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().i32(0));

    const struct
    {
        // A pointer to the member function lets one loop run the four initializers, each on a
        // fresh row.
        void (CPre7KRFieldDefaultRow::*init)(CKRDropdownData&);
        std::vector<std::pair<uint32_t, std::string>> entries;
    } drops[] = {
        {&CPre7KRFieldDefaultRow::InitYesNoDrop, {{0, "<unchecked>"}, {1, "<checked>"}}},
        {&CPre7KRFieldDefaultRow::InitDateDrop, {{0, "<not set>"}, {1, "<current date>"}}},
        {&CPre7KRFieldDefaultRow::InitDateTimeDrop, {{0, "<not set>"}, {1, "<current date/time>"}}},
        {&CPre7KRFieldDefaultRow::InitBlankDrop, {{0xFFFFFFFC, "<blank>"}}},
    };
    for (const auto& d : drops) {
        CPre7KRFieldDefaultRow row;
        // Entries are numbered from 1, so a selected index of 0 means that nothing is selected
        // yet.
        EXPECT_EQ(row.m_Dropdown.GetSelectedIndex(), 0);
        (row.*d.init)(row.m_Dropdown);
        ASSERT_EQ(row.m_Dropdown.GetCount(), d.entries.size());
        for (size_t i = 0; i < d.entries.size(); ++i) {
            uint32_t data = 0;
            CKRString text;
            row.m_Dropdown.GetEntryAt(static_cast<int>(i + 1), &data, text);
            EXPECT_EQ(data, d.entries[i].first);
            EXPECT_EQ(std::string(text.GetSafeStringPtr()), d.entries[i].second);
        }
    }

    CPre7KRFieldDefaultRowList rows;
    EXPECT_FALSE(rows.AddToList(nullptr));
    rows.AddToList(RowPriority());
    rows.AddToList(RowDate());
    EXPECT_TRUE(rows.GetFieldDefaultRowByIndex(1)->IsRequiredCheckboxEnabled());
    // The setters look the row up by its field code and change it in place. They return false when
    // no row has the code, as "none" shows.
    EXPECT_TRUE(rows.SetRequiredFor(Code("date"), 1));
    EXPECT_TRUE(rows.SetTitleFor(Code("date"), CKRString("When")));
    EXPECT_TRUE(rows.SetFieldDefaultFor(Code("date"), 9));
    EXPECT_FALSE(rows.SetFieldDefaultFor(Code("none"), 9));
    const CPre7KRFieldDefaultRow* date = rows.GetFieldDefaultFor(Code("date"));
    EXPECT_EQ(date->m_FieldDefault.m_bRequired, 1);
    EXPECT_STREQ(date->m_strTitle.GetSafeStringPtr(), "When");
    EXPECT_EQ(date->m_FieldDefault.m_nDefaultValue, 9u);

    // Absent rows of the stored form are skipped.
    CKRReqBuffer slots;
    // The stored form is a slot count, then one byte for each slot: 0 for an absent row, or 1
    // followed by the row's data. Here only the second of three slots is filled, so one row is
    // read.
    slots += static_cast<unsigned int>(3);
    slots += static_cast<unsigned char>(0);
    slots += static_cast<unsigned char>(1);
    std::unique_ptr<CPre7KRFieldDefaultRow>(RowDate())->WriteToReqBuffer(slots);
    slots += static_cast<unsigned char>(0);
    slots.m_nPosition = CKRReqBuffer::kHeaderSize;
    CPre7KRFieldDefaultRowList read;
    ASSERT_TRUE(read.ReadFromReqBuffer(slots));
    EXPECT_EQ(read.GetCount(), 1u);
}

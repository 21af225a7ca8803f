// The stored forms of the field classes and of the server database
// location against the independent encoder field_image.py: one populated
// record of each class and each list form, built here member by member,
// must write exactly the encoder's bytes; and each of the encoder's bodies,
// read into a fresh object and written again, must come out unchanged
// (empty slots of the slotted lists included).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FieldFixtures.h"
#include "RecordTestUtil.h"

using namespace field_fixtures;

namespace {

// Reads a body from buffer into a fresh object and writes that object
// again: the body it writes.
using ReadWrite = std::function<ByteImage(CKRReqBuffer&)>;

// Hides the class T behind one signature, so forms of unrelated classes fit in the same table.
// What read returns is not passed on: a failed read shows up in the bytes written afterwards, or
// as an exception from a strict buffer.
template <class T, class Read, class Write>
ReadWrite ThroughA(Read read, Write write)
{
    // Captured by value, because the returned function outlives the parameters read and write. The
    // object is created inside, so no state passes from one call to the next.
    return [read, write](CKRReqBuffer& in) {
        T object;
        read(object, in);
        // Capturing by reference is enough here: Written calls the lambda before it returns, while
        // object is still alive.
        return Written([&](CKRReqBuffer& out) { write(object, out); });
    };
}

// Forms read and written with ReadMembersFromReqBuffer / WriteMembersToReqBuffer.
template <class T>
ReadWrite ThroughMembers()
{
    // Any result of the read is dropped, so the object is written again even after a short read.
    // The truncation test relies on this to run the writer on partly filled objects.
    return ThroughA<T>([](T& o, CKRReqBuffer& b) { o.ReadMembersFromReqBuffer(b); },
                       [](T& o, CKRReqBuffer& b) { o.WriteMembersToReqBuffer(b); });
}

// Forms read and written with ReadFromReqBuffer / WriteToReqBuffer.
template <class T>
ReadWrite ThroughList()
{
    // The same pairing for classes whose stored form goes through the other two methods. A form
    // that mixes the two pairs has to use ThroughA directly.
    return ThroughA<T>([](T& o, CKRReqBuffer& b) { o.ReadFromReqBuffer(b); },
                       [](T& o, CKRReqBuffer& b) { o.WriteToReqBuffer(b); });
}

// One stored form. Adding a row puts it through all three tests below; build may be null, but
// readWrite may not, since it is called without a check.
struct ImageCase
{
    // Both the argument given to the encoder and the label in failure messages, so it must match a
    // mode of field_image.py.
    const char* mode;
    std::function<ByteImage()> build;  // the fixture written by our code; null: round trip only
    ReadWrite readWrite;
};

// The build functions run when a test calls them, so setting up the table creates no fixtures and
// starts no encoder.
const ImageCase kCases[] = {
    {"display_name",
     [] {
         // The save flag is set by hand because the constructor takes just the code and the name.
         CFieldDisplayName name(Code("summ"), CKRString("Title"));
         name.m_bRequiresDbSave = 1;
         return Written([&](CKRReqBuffer& b) { name.WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CFieldDisplayName>()},
    {"display_name_list",
     [] {
         CFieldDisplayNameList list;
         list.AddDisplayName(Code("summ"), CKRString("Title"));
         list.AddDisplayName(Code("desc"), CKRString("Details"));
         // A failed expectation inside the lambda is recorded without stopping, so the bytes are
         // still compared and both failures are reported.
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(list.WriteToReqBuffer(b)); });
     },
     ThroughList<CFieldDisplayNameList>()},
    {"lookup_list", nullptr, ThroughMembers<CFieldDisplayNameLookupList>()},
    {"item_name",
     [] {
         // No list takes this entry over, so the test has to delete it.
         std::unique_ptr<CFieldItemName> item(Open());
         return Written([&](CKRReqBuffer& b) { item->WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CFieldItemName>()},
    {"item_name_list",
     [] {
         CFieldItemNameList list(Code("dfct"));
         list.m_nValueListID = 3;
         // Added against the index order, as in DefinitionPopup(): index value 2 goes in before 1.
         list.AddName(Closed());
         list.AddName(Open());
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(list.WriteToReqBuffer(b)); });
     },
     ThroughList<CFieldItemNameList>()},
    {"edit_obj",
     [] {
         std::unique_ptr<CFieldItemNameEditObj> item(EditGone());
         return Written([&](CKRReqBuffer& b) { item->WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CFieldItemNameEditObj>()},
    {"edit_list",
     [] {
         CFieldItemNameEditObjList list(Code("dfct"));
         list.m_nValueListID = 3;
         // These go in by index value, 1 then 2; the definition_edit case adds the same two
         // entries the other way round.
         list.AddNameEditObj(EditKept());
         list.AddNameEditObj(EditGone());
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(list.WriteToReqBuffer(b)); });
     },
     ThroughList<CFieldItemNameEditObjList>()},
    {"value_list_name",
     [] {
         CFieldItemValueListName name;
         name.m_nDBRecordID = 3;
         name.m_strListName = "Status";
         return Written([&](CKRReqBuffer& b) { name.WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CFieldItemValueListName>()},
    {"value_list_name_list",
     [] {
         CFieldItemValueListNameList list;
         for (auto [id, text] : {std::pair{3u, "Status"}, std::pair{4u, "Area"}}) {
             // The list creates the entry and returns it as a pointer to the base class. The cast
             // below relies on this list making CFieldItemValueListName objects.
             CItemWithDBRecordId* item = list.CreateNewItem();
             item->m_nDBRecordID = id;
             static_cast<CFieldItemValueListName*>(item)->m_strListName = text;
             // AddItem gets the address of the pointer and so can change it. The id and the name
             // are therefore set before the call, and item is not used after it.
             list.AddItem(&item);
         }
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(list.WriteToReqBuffer(b)); });
     },
     ThroughList<CFieldItemValueListNameList>()},
    {"security_rule",
     [] {
         CFieldSecurity rule(Code("dfct"), 7, kFieldSecurityModeAdd, kFieldRestrictionHidden);
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(rule.WriteToReqBuffer(b)); });
     },
     ThroughList<CFieldSecurity>()},
    {"security_list",
     [] {
         CFieldSecurityList list;
         // The event table's rule is stored under the table of its records.
         list.SetFieldSecurity(Code("devt"), 7, kFieldSecurityModeAdd, kFieldRestrictionHidden);
         // Differs from the rule above in table, record id and mode, so a mix-up between the two
         // entries changes the bytes.
         list.SetFieldSecurity(Code("cevt"), 9, kFieldSecurityModeViewEdit, kFieldRestrictionHidden);
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(list.WriteToReqBuffer(b)); });
     },
     ThroughList<CFieldSecurityList>()},
    {"security_list_gap", nullptr, ThroughList<CFieldSecurityList>()},
    {"security_list_empty",
     [] {
         CFieldSecurityList list;
         // No rule is set after this call, so the case covers a restrictions list that exists but
         // has no entries.
         list.CreateRestrictionsListIfNotExist();
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(list.WriteToReqBuffer(b)); });
     },
     ThroughList<CFieldSecurityList>()},
    {"parent_child_rule",
     [] {
         // The rule is borrowed from the relationship, so r has to stay alive until the rule has
         // been written.
         std::unique_ptr<CRelationalFieldRecord> r(RelationshipA());
         return Written([&](CKRReqBuffer& b) { r->GetRuleAt(1)->WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CParentChildRule>()},
    {"relationship",
     [] {
         std::unique_ptr<CRelationalFieldRecord> r(RelationshipA());
         return Written([&](CKRReqBuffer& b) { r->WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CRelationalFieldRecord>()},
    {"relationship_list",
     [] {
         CRelationalFieldRecordList list;
         // Order matters for the bytes: the record with rules comes first, the deleted one without
         // rules second.
         records::AppendItem(list, RelationshipA());
         records::AppendItem(list, RelationshipB());
         return Written([&](CKRReqBuffer& b) { list.WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CRelationalFieldRecordList>()},
    {"definition",
     [] {
         std::unique_ptr<CPre7CustomFieldDefinition> d(DefinitionPopup());
         return Written([&](CKRReqBuffer& b) { d->WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CPre7CustomFieldDefinition>()},
    {"definition_edit",
     [] {
         CPre7CustomFieldDefinitionEditObj d;
         d.m_nDBRecordID = 8;
         d.m_nFieldPosition = 3;
         d.m_strName = "Area";
         d.m_nFieldType = kPre7FieldTypePopup;
         // Gone has index value 2 and goes in before Kept with 1, so the image also depends on how
         // AddNameEditObj places entries.
         d.m_PopupItems.AddNameEditObj(EditGone());
         d.m_PopupItems.AddNameEditObj(EditKept());
         return Written([&](CKRReqBuffer& b) { d.WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CPre7CustomFieldDefinitionEditObj>()},
    {"definition_list",
     [] {
         CPre7CustomFieldDefinitionList list;
         // Position 2 is added before position 1, so the image also depends on how the list places
         // its definitions. It is written with WriteToReqBuffer but read with
         // ReadMembersFromReqBuffer, which is why this case spells out its own pair.
         list.AddCustomFieldDefToList(DefinitionEditBox());
         list.AddCustomFieldDefToList(DefinitionPopup());
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(list.WriteToReqBuffer(b)); });
     },
     ThroughA<CPre7CustomFieldDefinitionList>(
         [](auto& o, CKRReqBuffer& b) { o.ReadMembersFromReqBuffer(b); },
         [](auto& o, CKRReqBuffer& b) { o.WriteToReqBuffer(b); })},
    {"field_default",
     [] {
         CPre7KRFieldDefault entry(Code("prio"), 1, 1, 7);
         return Written([&](CKRReqBuffer& b) { EXPECT_TRUE(entry.WriteToReqBuffer(b)); });
     },
     ThroughList<CPre7KRFieldDefault>()},
    {"field_default_list",
     [] {
         CPre7KRFieldDefaultList list;
         // The code "prio" is set here with zeros and again two lines down with 1, 1, 7, with
         // "date" in between. The image therefore depends on what a repeated code does to its
         // earlier entry.
         list.SetFieldDefault(Code("prio"), 0, 0, 0);
         list.SetFieldDefault(Code("date"), 0, 1, 1);
         list.SetFieldDefault(Code("prio"), 1, 1, 7);
         return Written([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
     },
     ThroughList<CPre7KRFieldDefaultList>()},
    {"field_default_list_gap", nullptr, ThroughList<CPre7KRFieldDefaultList>()},
    {"default_row",
     [] {
         // The row goes to no list in this case, so the test owns it; in the next case the rows
         // are handed to the list.
         std::unique_ptr<CPre7KRFieldDefaultRow> row(RowPriority());
         return Written([&](CKRReqBuffer& b) { row->WriteToReqBuffer(b); });
     },
     ThroughList<CPre7KRFieldDefaultRow>()},
    {"default_row_list",
     [] {
         CPre7KRFieldDefaultRowList list;
         list.AddToList(RowPriority());
         list.AddToList(RowDate());
         return Written([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
     },
     ThroughList<CPre7KRFieldDefaultRowList>()},
    {"location",
     [] {
         // The object lives on the stack and is filled in place, so there is nothing to hand over
         // or delete.
         CServerDbLocation location;
         FillLocation(location);
         return Written([&](CKRReqBuffer& b) { location.WriteMembersToReqBuffer(b); });
     },
     ThroughMembers<CServerDbLocation>()},
};

}  // namespace

// Checks the writers alone: no reader is involved, so an error made the same way in reading and
// writing cannot cancel itself out here.
TEST(FieldImage, EachRecordWritesTheEncodersBytes)
{
    for (const ImageCase& c : kCases) {
        const ByteImage expected = Script(c.mode);
        // Stops the test when the encoder yields nothing, for instance because it could not be
        // run. Without this, a case with a null build would pass unnoticed.
        ASSERT_NE(expected.size(), 0u) << "encoder gave nothing for " << c.mode;
        if (c.build) {
            EXPECT_EQ(c.build(), expected) << c.mode;
        }
    }
}

// Checks reader and writer together, including the forms that have no fixture. A writer error
// found here but not in the test above points to a form without a build function.
TEST(FieldImage, EachFormReadsBackToTheSameBytes)
{
    for (const ImageCase& c : kCases) {
        const ByteImage expected = Script(c.mode);
        CKRReqBuffer in;
        expected.FillBuffer(in);
        // Set once the buffer is filled, so that a read past the end throws instead of quietly
        // leaving fields at their defaults. The exception would end the test as a failure.
        in.m_bStrict = true;
        EXPECT_EQ(c.readWrite(in), expected) << c.mode;
        // Has to come after the read above. A reader that stops early can still give equal bytes
        // if the unread fields hold their default values; the leftover count shows that.
        EXPECT_EQ(in.GetBytesRemaining(), 0u) << c.mode << ": the reader left bytes unread";
    }
}

// Every proper prefix of every form, through a strict and a lenient
// buffer: the reader reads short, or throws the int 0 when strict, and
// nothing worse happens (the sanitizers watch for the rest).
TEST(FieldImage, EveryTruncationReadsSafely)
{
    for (const ImageCase& c : kCases) {
        const ByteImage image = Script(c.mode);
        // The body written is ignored, as a cut record has no expected bytes. Where the read does
        // not throw, the writer still runs over the partly filled object.
        records_test::ForEachTruncation(image.Bytes(), [&](CKRReqBuffer& b) { c.readWrite(b); });
    }
}

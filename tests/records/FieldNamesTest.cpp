// Field display names, drop-down entries and their edit lists, and value
// list names: codes as text, renaming pairs, index-value order with the
// record-id view, deleting with replacement and renumbering, sorting by
// name, cloning, and the cases where a position or index value is missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FieldFixtures.h"

using namespace field_fixtures;

namespace {

// The names in list order. Positions start at 1 and end at GetCount() inclusive; an empty list
// gives an empty vector.
std::vector<std::string> Names(const CFieldItemNameList& list)
{
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= list.GetCount(); ++i)
        names.push_back(list.GetNameAt(i)->m_strName.GetSafeStringPtr());
    return names;
}

// The index values in list order, not sorted, so a comparison checks both the order of the entries
// and their numbering.
std::vector<uint32_t> IndexValues(const CFieldItemNameList& list)
{
    std::vector<uint32_t> values;
    for (uint32_t i = 1; i <= list.GetCount(); ++i)
        values.push_back(list.GetNameAt(i)->m_nIndexValue);
    return values;
}

// An edit list of stored entries named and numbered in list order.
void FillEditList(CFieldItemNameEditObjList& list, std::initializer_list<const char*> names)
{
    // Numbering starts at 1 on each call, so the list should be empty beforehand. Two names give
    // record ids 101 and 102 with index values 1 and 2. These are ids of stored entries, which
    // deletion marks instead of removing.
    uint32_t n = 0;
    for (const char* name : names) {
        ++n;
        list.AddNameEditObj(EditObj(100 + n, n, name, 0, 0, 0, 0, ""));
    }
}

// A list whose own entry class is no CFieldItemName.
class ForeignItemList : public CFieldItemNameList
{
public:
    // Returns the base class, so a cast of a new entry to CFieldItemName would be wrong. The
    // cloning test uses this to see that CloneFrom and AddName notice.
    CItemToTrack* NewItemToTrack() override { return new CItemToTrack; }
};

}  // namespace

// ---------------------------------------------------------------- display names

TEST(FieldDisplayNames, CodesNamesAndRenamingPairs)
{
    // "summ" and "SUMM" must give the same text: the code is put in upper case between percent
    // signs.
    const struct
    {
        uint32_t code;
        const char* text;
    } codes[] = {{Code("summ"), "%SUMM%"}, {Code("SUMM"), "%SUMM%"}, {Code("dfct"), "%DFCT%"}};
    for (const auto& c : codes) {
        CFieldDisplayName name(c.code, CKRString("x"));
        CKRString text;
        EXPECT_STREQ(name.GetFieldCode(text), c.text);
    }

    CFieldDisplayNameList list;
    list.AddDisplayName(Code("summ"), CKRString("Title"));
    list.AddDisplayName(Code("desc"), CKRString("Details"));
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_NE(list.GetDisplayName(Code("summ")), nullptr);
    EXPECT_STREQ(list.GetDisplayName(Code("summ"))->GetSafeStringPtr(), "Title");
    // The two lookups differ on an unknown code: GetDisplayName gives null, GetSafeDisplayName an
    // empty string that can be used without a check.
    EXPECT_EQ(list.GetDisplayName(Code("prio")), nullptr);
    EXPECT_TRUE(list.GetSafeDisplayName(Code("prio")).IsEmpty());
    // The copy belongs to the caller. Looking up the second name added shows that more than the
    // first entry was cloned.
    std::unique_ptr<CFieldDisplayNameList> copy(list.Clone());
    EXPECT_STREQ(copy->GetSafeDisplayName(Code("desc")).GetSafeStringPtr(), "Details");

    // Later pairs see the result of earlier ones.
    CFieldDisplayNameLookupList pairs;
    for (auto [from, to] : {std::pair{"Summary", "Title"}, std::pair{"Title", "Heading"}}) {
        auto* pair = new CFieldDisplayNameLookupItem;
        pair->m_strSearchText = from;
        pair->m_strReplacementText = to;
        records::AppendItem(pairs, pair);
    }
    // The first pair turns this into "Title and Title", the second into "Heading and Heading".
    // Applying both pairs to the original text would stop at "Title and Title", and replacing one
    // occurrence per pair would leave a "Summary" behind.
    CKRString text("Summary and Summary");
    pairs.ReplaceRenamableFieldsInCTTString(text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "Heading and Heading");
}

// ---------------------------------------------------------------- entries

TEST(FieldItemNames, IndexOrderRecordIdViewAndRemoval)
{
    // Entries go in as 3, 1, 2 and must come out as 1, 2, 3. Each record id is ten times the index
    // value, which the loop below uses to work out the expected place.
    CFieldItemNameList list;
    list.AddName(CKRString("three"), 3, 30);
    list.AddName(CKRString("one"), 1, 10);
    list.AddName(CKRString("two"), 2, 20);
    EXPECT_EQ(IndexValues(list), (std::vector<uint32_t>{1, 2, 3}));
    for (uint32_t id : {10u, 20u, 30u}) {
        // Starts at 0, which is no valid place, so a lookup that finds the entry but does not set
        // the index fails the check.
        uint32_t index = 0;
        CItemToTrack* found = list.FindItemByRecordID(id, &index);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(index, id / 10) << "the index is the entry's place in the list";
    }
    // The second argument limits the search: "two" is entry 2 and is found with 1 but not with 2.
    // With 0, "Two" still fails, because the comparison respects letter case.
    EXPECT_TRUE(list.DescriptorExistsInList(CKRString("two"), 1));
    EXPECT_FALSE(list.DescriptorExistsInList(CKRString("two"), 2));
    EXPECT_FALSE(list.DescriptorExistsInList(CKRString("Two"), 0));

    // The entry leaves the list and the view and goes to the caller.
    std::unique_ptr<CFieldItemName> removed(list.RemoveNameAt(2));
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed->m_strName.GetSafeStringPtr(), "two");
    // The record-id view holds the same entries as the list. If removal left the view alone, it
    // would go on pointing at an entry the caller may already have deleted.
    EXPECT_EQ(list.FindItemByRecordID(20), nullptr);
    EXPECT_EQ(list.m_RecordIDView.GetCount(), 2u);
    // A position past the end gives null and leaves the list as it was.
    EXPECT_EQ(list.RemoveNameAt(9), nullptr);
    EXPECT_EQ(list.GetCount(), 2u);

    // An edit list keeps no view: nothing is found by record id.
    CFieldItemNameEditObjList edit;
    FillEditList(edit, {"a", "b"});
    // 101 is the id FillEditList gives to "a", so the entry is in the list and null here comes
    // from the missing view alone.
    EXPECT_EQ(edit.FindItemByRecordID(101), nullptr);
}

// Entries not yet stored share one record id, so the id cannot tell which of them to take out of
// the view.
TEST(FieldItemNames, NewEntriesSharingTheNewIdLeaveTheViewByIdentity)
{
    CFieldItemNameList list;
    list.AddName(CKRString("a"), 1, kNewDBRecordID);
    list.AddName(CKRString("b"), 2, kNewDBRecordID);
    std::unique_ptr<CFieldItemName> second(list.RemoveNameAt(2));
    ASSERT_EQ(list.m_RecordIDView.GetCount(), 1u);
    // Compares pointers, since both entries have the same id. Had the view dropped the first match
    // by id, it could be left with the removed "b" while "a" stayed in the list.
    EXPECT_EQ(list.m_RecordIDView.GetItemAt(1), list.GetItemAt(1));
}

TEST(FieldItemNames, DeleteWithReplacementThenReOrder)
{
    CFieldItemNameEditObjList list;
    FillEditList(list, {"one", "two", "three"});
    // A deleted entry already pointing at 2 follows the replacement.
    list.AddNameEditObj(EditObj(200, 9, "older", 1, 0, 0, 2, ""));
    // Both arguments are index values: entry 2 is deleted and 3 takes its place. Entry 2 has a
    // stored record id, so it stays in the list, marked, and later positions do not shift.
    list.DeleteObjByIndex(2, 3);
    CFieldItemNameEditObj* two = list.GetEditObjAt(2);
    EXPECT_TRUE(two->m_bMarkedForDeletion);
    EXPECT_EQ(two->m_nReplacementIndex, 3u);
    EXPECT_EQ(list.FindItemByIndexValue(9, nullptr)->m_nReplacementIndex, 3u);
    // The replacement gets its target flag as part of the deletion. The search skips deleted
    // entries.
    EXPECT_EQ(list.FindNonDeletedItemByIndexValue(3, nullptr)->m_bReplacementTarget, 1);

    // Renumbering counts the live entries: "one" keeps 1 and "three" moves from 3 to 2, because
    // "two" is deleted. Replacement indexes that pointed at 3 must move to 2 along with it.
    list.ReOrder();
    EXPECT_EQ(list.GetEditObjAt(1)->m_nIndexValue, 1u);
    // Looked up by position, which the renumbering leaves alone: the deleted "two" still takes up
    // place 2.
    CFieldItemNameEditObj* three = list.GetEditObjAt(3);
    EXPECT_EQ(three->m_nIndexValue, 2u);
    // A changed index value has to reach the database, so "three" is flagged for saving, while
    // "one" kept its number and is not.
    EXPECT_TRUE(three->m_bRequiresDbSave);
    EXPECT_FALSE(list.GetEditObjAt(1)->m_bRequiresDbSave);
    EXPECT_EQ(two->m_nReplacementIndex, 2u);
    // The older deleted entry is still found under 9, so it was not renumbered itself; just its
    // replacement index followed.
    EXPECT_EQ(list.FindItemByIndexValue(9, nullptr)->m_nReplacementIndex, 2u);
}

TEST(FieldItemNames, EditCasesWithMissingOrOutOfRangeValues)
{
    CFieldItemNameEditObjList list;
    FillEditList(list, {"one", "two"});
    // A deleted entry whose replacement lies beyond the entry count, and
    // one with the value renumbering must keep.
    list.AddNameEditObj(EditObj(300, 7, "far", 1, 0, 0, 50, ""));
    list.AddNameEditObj(EditObj(301, 8, "kept", 1, 0, 0, kReplacementIndexKeep, ""));
    list.ReOrder();
    // 50 matches no entry in a list of four, so there is no new number to translate it to and it
    // is left as it is.
    EXPECT_EQ(list.FindItemByIndexValue(7, nullptr)->m_nReplacementIndex, 50u);
    EXPECT_EQ(list.FindItemByIndexValue(8, nullptr)->m_nReplacementIndex, kReplacementIndexKeep);

    // Missing index values change nothing.
    EXPECT_FALSE(list.SwapItemsByIndex(1, 6));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"one", "two", "far", "kept"}));
    // Index value 6 does not exist, so nothing is marked or removed even though the replacement 1
    // does exist.
    list.DeleteObjByIndex(6, 1);
    EXPECT_EQ(list.GetCount(), 4u);

    // The entries change places but the numbers stay with the places: "two" moves to the front and
    // takes index value 1.
    EXPECT_TRUE(list.SwapItemsByIndex(1, 2));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"two", "one", "far", "kept"}));
    EXPECT_EQ(list.GetEditObjAt(1)->m_nIndexValue, 1u);

    // A new entry leaves the list at once (and is destroyed: the list owns it).
    list.AddNameEditObj(EditObj(kNewDBRecordID, 3, "new", 0, 0, 0, 0, ""));
    EXPECT_TRUE(list.DoesListContainNewItems());
    // The count goes from five back to four, unlike the deletion of a stored entry, which keeps it
    // in the list with a mark.
    list.DeleteObjByIndex(3, 1);
    EXPECT_EQ(list.GetCount(), 4u);
    EXPECT_FALSE(list.DoesListContainNewItems());

    list.UpdateItemsPopupListID(44);
    EXPECT_EQ(list.m_nValueListID, 44u);
    // The entries were built with value list 3, so 44 here shows that the call updates the entries
    // as well as the list.
    EXPECT_EQ(list.GetEditObjAt(2)->m_nValueListID, 44u);
}

TEST(FieldItemNames, SortByDescriptor)
{
    const struct
    {
        std::initializer_list<const char*> names;
        bool ascending;
        // In version order the number parts count as numbers, so "2.0.9" comes before "2.0.10".
        // Compared as text, "2.0.10" comes first because '1' is less than '9', as the last case
        // shows.
        bool versionOrder;
        std::vector<std::string> expected;
    } cases[] = {
        {{"b", "A", "c"}, true, false, {"A", "b", "c"}},
        {{"b", "A", "c"}, false, false, {"c", "b", "A"}},
        {{"2.0.10", "2.0.9", "1.5"}, true, true, {"1.5", "2.0.9", "2.0.10"}},
        {{"2.0.10", "2.0.9", "1.5"}, false, true, {"2.0.10", "2.0.9", "1.5"}},
        {{"2.0.10", "2.0.9"}, true, false, {"2.0.10", "2.0.9"}},
    };
    for (const auto& c : cases) {
        CFieldItemNameEditObjList list;
        FillEditList(list, c.names);
        list.SortByDescriptor(c.ascending, true, c.versionOrder);
        EXPECT_EQ(Names(list), c.expected);
        // Sorting also renumbers: the entries start out numbered in the order they were added, and
        // afterwards the first must have 1 and the last the number of entries. front() and back()
        // need a non-empty list, so a case must have at least one name.
        EXPECT_EQ(IndexValues(list).back(), c.expected.size());
        EXPECT_EQ(IndexValues(list).front(), 1u);
    }
}

TEST(FieldItemNames, CloningKeepsOrSkipsDeletedEntries)
{
    CFieldItemNameEditObjList source;
    source.m_nValueListID = 5;
    // These list-level values are set by hand so that the clone can be checked for more than its
    // entries.
    source.m_bEditListFlag = 0;
    source.m_bEditListSecondByte = 9;
    source.AddNameEditObj(EditKept());
    source.AddNameEditObj(EditGone());

    CFieldItemNameEditObjList editCopy;
    // The second argument decides about deleted entries: true keeps "Gone", false leaves it out.
    source.CloneInto(editCopy, true);
    EXPECT_EQ(Names(editCopy), (std::vector<std::string>{"Kept", "Gone"}));
    // Making one side a std::string compares the text; two char pointers would be compared by
    // address.
    EXPECT_EQ(editCopy.GetEditObjAt(2)->m_strExtraText.GetSafeStringPtr(), std::string("extra"));
    EXPECT_EQ(editCopy.m_bEditListSecondByte, 9);
    EXPECT_EQ(editCopy.m_nValueListID, 5u);

    CFieldItemNameList plain;
    // An entry present beforehand, to show that cloning replaces the contents of the target:
    // "Open" is gone from the names below.
    plain.AddName(Open());
    source.CloneInto(plain, false);
    EXPECT_EQ(Names(plain), (std::vector<std::string>{"Kept"}));
    // The target is a plain list, so the cloned entry must also be entered in its record-id view.
    EXPECT_NE(plain.FindItemByRecordID(4), nullptr);

    CFieldItemNameList fromSource;
    ASSERT_TRUE(fromSource.Protected_CloneFrom(source, true, true));
    EXPECT_EQ(Names(fromSource), (std::vector<std::string>{"Kept", "Gone"}));
    EXPECT_EQ(fromSource.GetNameAt(2)->m_bMarkedForDeletion, 1);
    EXPECT_EQ(fromSource.GetNameAt(1)->m_bRequiresDbSave, 0);
    // Cloning from an edit list must give entries of the target's own class. The cast yields null
    // because they are plain entries without the edit fields.
    EXPECT_EQ(dynamic_cast<CFieldItemNameEditObj*>(fromSource.GetNameAt(1)), nullptr);
    // Record 5 is the deleted "Gone", so deleted entries that are kept get into the view too.
    EXPECT_NE(fromSource.FindItemByRecordID(5), nullptr);

    // A list whose own entries are no CFieldItemName is refused, not cast.
    ForeignItemList foreign;
    EXPECT_FALSE(foreign.CloneFrom(source, true));
    EXPECT_EQ(foreign.GetCount(), 0u);
    // Adding by name is refused in the same way: 0 is returned, which is no valid position.
    EXPECT_EQ(foreign.AddName(CKRString("x"), 1, 1), 0u);
}

TEST(FieldItemNames, ReadingKeepsTheListOwningWhatItRead)
{
    CFieldItemNameList written;
    written.AddName(Open());
    written.m_bOwnsItems = 0;  // stored as not owning
    CKRReqBuffer buffer;
    written.WriteToReqBuffer(buffer);
    // Restored after writing, so that this list still deletes its entry when it is destroyed.
    written.m_bOwnsItems = 1;
    // Writing left the position at the end. Reading has to start right behind the header, where
    // the body begins.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    CFieldItemNameList read;
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    // The stored flag is 0, but the entries were created by the read and have no other owner, so
    // the list must keep its own flag.
    EXPECT_EQ(read.m_bOwnsItems, 1) << "the entries read would leak";
    EXPECT_NE(read.FindItemByRecordID(7), nullptr);
}

// ---------------------------------------------------------------- value list names

TEST(FieldItemValueListNames, NewIdsCopiesAndSortMembers)
{
    CFieldItemValueListName name;
    // Zero and an id with just the top bit set count as new, the same as the named constant.
    for (uint32_t id : {0u, kNewDBRecordID, 0x80000000u}) {
        name.m_nDBRecordID = id;
        EXPECT_TRUE(name.IsNewDBRecordID()) << id;
    }
    name.m_nDBRecordID = 1;
    EXPECT_FALSE(name.IsNewDBRecordID());

    CFieldItemValueListNameList list;
    // Three entries share the name "a" so that the second sort key matters, and one of them is
    // deleted so that copying can skip it.
    const struct
    {
        uint32_t id;
        const char* name;
        uint8_t marked;
    } entries[] = {{5, "a", 0}, {2, "b", 0}, {9, "a", 1}, {1, "a", 0}};
    for (const auto& e : entries) {
        CItemWithDBRecordId* item = list.CreateNewItem();
        item->m_nDBRecordID = e.id;
        item->m_bMarkedForDeletion = e.marked;
        // Set on the source so that the check on the copy below can show the flag is not taken
        // over.
        item->m_bRequiresDbSave = 1;
        static_cast<CFieldItemValueListName*>(item)->m_strListName = e.name;
        list.AddItem(&item);
    }
    auto ids = [](const CFieldItemValueListNameList& l) {
        std::vector<uint32_t> out;
        for (uint32_t i = 1; i <= l.GetCount(); ++i)
            out.push_back(l.GetNameAt(i)->m_nDBRecordID);
        return out;
    };
    list.Sort(CFieldItemValueListNameList::kSortByNameThenRecordID);
    // The three "a" entries come first by rising id, 1, 5, 9, then "b" with 2. The deleted entry 9
    // is sorted like the rest.
    EXPECT_EQ(ids(list), (std::vector<uint32_t>{1, 5, 9, 2}));
    // Sorting by name alone leaves the three "a" entries tied, and here they must keep the order
    // the previous sort gave them.
    list.Sort(CFieldItemValueListNameList::kSortByName);
    EXPECT_EQ(ids(list), (std::vector<uint32_t>{1, 5, 9, 2}));

    CFieldItemValueListNameList live;
    live.CopyFromList(list, false);
    // Entry 9 is marked for deletion and left out; the others keep the order of the source.
    EXPECT_EQ(ids(live), (std::vector<uint32_t>{1, 5, 2}));
    EXPECT_EQ(live.GetNameAt(1)->m_bRequiresDbSave, 0) << "a copy holds the id and the name only";
    // Copies into a list that already has three entries. A count of four and not seven shows that
    // the earlier contents are replaced.
    live.CopyFromList(list, true);
    EXPECT_EQ(live.GetCount(), 4u);
}

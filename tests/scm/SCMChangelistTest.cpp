/*
 * Checks how a changelist and a list of them are stored, numbered, ordered, searched and moved.
 * Most tests build heap objects with the helpers below and add them to a list, which then owns
 * them. They write the list into a request buffer and compare the body with a ByteImage spelled
 * out by hand or gathered from the parts. Reading goes the other way, from an image through a
 * fresh buffer into a list. Images that are cut short or altered are also fed to the reader, which
 * may fail but has to return.
 */
#include "SCMChangelist.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The caller owns the result until it is added to a list; a test that never adds it holds it in a
// unique_ptr instead.
CSCMChangelist* Changelist(uint32_t id, const char* name)
{
    auto* changelist = new CSCMChangelist;
    changelist->m_nDBRecordID = id;
    changelist->m_strName = name;
    return changelist;
}

// Positions run from 1 up to and including GetCount(), so the ids come out in list order and a
// changed order shows in a comparison.
std::vector<uint32_t> Ids(const CSCMChangelistList& list)
{
    std::vector<uint32_t> ids;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        ids.push_back(list.FetchChangelistAt(i)->GetDBRecordID());
    return ids;
}

ByteImage Written(const CSCMChangelistList& list)
{
    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// The list keeps whatever was read even when the result is false, which the test of a damaged
// changelist relies on.
bool ReadInto(CSCMChangelistList& list, const ByteImage& image)
{
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    return list.ReadFromReqBuffer(buffer);
}

// The repository path and the item name are kept apart here, while the lookups by file also accept
// the two joined by a slash.
CSCMChangelistEvent* EventFor(const char* path, const char* item)
{
    auto* event = new CSCMChangelistCheckInEvent;
    event->m_strRepositoryPath = path;
    event->m_strItemName = item;
    return event;
}

TEST(SCMChangelist, StoredForm)
{
    CSCMChangelist changelist;
    // The test never sets this flag, so the u8(1) in the expected bytes below is this default.
    EXPECT_EQ(changelist.m_bPending, 1);
    EXPECT_EQ(changelist.GetEntityType(), 0u);
    changelist.m_nDBRecordID = 7;
    changelist.m_strName = "Fixes";
    changelist.m_strBranchName = "dev";
    changelist.m_strOwner = "ann";
    changelist.m_strGroupingText = "g";
    changelist.m_dtDate.SetBaseDateTimeFromDouble(86400.0);
    CKRReqBuffer buffer;
    changelist.WriteMembersToReqBuffer(buffer);
    // This image ends where the three lists begin, so it serves as the common start of both
    // expected forms below.
    const ByteImage members =
        ByteImage().base(7).str("Fixes").str("dev").str("ann").str("g").u8(1).dt(true, 86400.0);
    // Each empty list is a four-byte zero count, so a changelist with nothing in it ends in twelve
    // zero bytes.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage(members).i32(0).i32(0).i32(0));

    // The three lists follow in their own forms, in this order.
    changelist.AddEventToList(new CSCMChangelistCreateRepositoryEvent);
    auto* fix = new CSCMFixDefectAction;
    fix->m_nDefectNumber = 3;
    changelist.m_FixDefectActions.AddFixDefectActionToList(fix);
    changelist.m_AttachActions.AddAttachActionToList(new CSCMAttachAction(7, 1, "a"));
    CKRReqBuffer full;
    changelist.WriteMembersToReqBuffer(full);
    // Each list is written alone into its own buffer, so the expected image is joined from their
    // real forms and the test depends only on their order, not on their inner layout.
    CKRReqBuffer events, fixes, attaches;
    changelist.m_Events.WriteToReqBuffer(events);
    changelist.m_FixDefectActions.WriteMembersToReqBuffer(fixes);
    changelist.m_AttachActions.WriteMembersToReqBuffer(attaches);
    EXPECT_EQ(ByteImage::BodyOf(full), ByteImage(members)
                                           .append(ByteImage::BodyOf(events))
                                           .append(ByteImage::BodyOf(fixes))
                                           .append(ByteImage::BodyOf(attaches)));

    // Copies append to what the target holds.
    std::unique_ptr<CSCMChangelist> clone(changelist.Clone());
    CKRReqBuffer cloned;
    clone->WriteMembersToReqBuffer(cloned);
    EXPECT_EQ(ByteImage::BodyOf(cloned), ByteImage::BodyOf(full));
    // The clone already holds one entry in each list, so copying the same source again gives 1 + 1
    // = 2. A caller that wants a replacement has to start from an empty target.
    clone->CopyFrom(changelist);
    EXPECT_EQ(clone->GetEventCount(), 2u);
    EXPECT_EQ(clone->m_FixDefectActions.GetCount(), 2u);
    EXPECT_EQ(clone->m_AttachActions.GetCount(), 2u);
    // Positions start at 1, so with two events both 0 and 3 lie outside and give null.
    EXPECT_EQ(clone->GetEventAt(3), nullptr);
    EXPECT_EQ(clone->GetEventAt(0), nullptr);
}

TEST(SCMChangelistList, RecordIds)
{
    CSCMChangelistList list;
    for (uint32_t expected : {1u, 2u, 3u})
    {
        auto* changelist = new CSCMChangelist;
        ASSERT_TRUE(list.AddChangelistAndSetRecordID(changelist));
        EXPECT_EQ(changelist->GetDBRecordID(), expected);
    }
    // The next id can be set ahead of those in use: the count would have gone on with 4 but jumps
    // to 57, and 58 is then the value to save.
    list.SetNextAvailableRecordId(57);
    auto* changelist = new CSCMChangelist;
    ASSERT_TRUE(list.AddChangelistAndSetRecordID(changelist));
    EXPECT_EQ(changelist->GetDBRecordID(), 57u);
    EXPECT_EQ(list.GetNextAvailableRecordIdForSavingOff(), 58u);
    EXPECT_FALSE(list.AddChangelistAndSetRecordID(nullptr));

    // After the highest id the free ids among those in use are searched.
    list.SetNextAvailableRecordId(0xFFFFFFFE);
    auto* last = new CSCMChangelist;
    ASSERT_TRUE(list.AddChangelistAndSetRecordID(last));
    EXPECT_EQ(last->GetDBRecordID(), 0xFFFFFFFEu);
    // The list now holds 1, 2, 3, 57 and 0xFFFFFFFE. The count cannot go on, so the first gap, 4,
    // is given out.
    auto* wrapped = new CSCMChangelist;
    ASSERT_TRUE(list.AddChangelistAndSetRecordID(wrapped));
    EXPECT_EQ(wrapped->GetDBRecordID(), 4u);
}

TEST(SCMChangelistList, ReadingKeepsTheStoredOrder)
{
    CSCMChangelistList source;
    // The ids are neither rising nor falling, so a reader or writer that sorted them would fail
    // the comparison below.
    for (uint32_t id : {9u, 3u, 5u})
        source.AddChangelist(Changelist(id, ("cl" + std::to_string(id)).c_str()));
    const ByteImage form = Written(source);

    CSCMChangelistList list;
    list.AddChangelist(Changelist(1, "emptied first"));
    EXPECT_TRUE(ReadInto(list, form));
    EXPECT_EQ(Ids(list), (std::vector<uint32_t>{9, 3, 5}));
    EXPECT_EQ(Written(list), form);

    std::unique_ptr<CSCMChangelistList> clone(list.Clone());
    EXPECT_EQ(Written(*clone), form);
    // The clone already holds these three and still has three afterwards: copying a list replaces
    // its content, whereas copying a single changelist appends.
    clone->CopyFrom(source);
    EXPECT_EQ(Ids(*clone), (std::vector<uint32_t>{9, 3, 5}));

    // An empty list and a missing one are stored differently. Zero entries is a zero count that
    // reads back as success; a null list is written as the absent form, for which the reader
    // returns false.
    EXPECT_EQ(Written(CSCMChangelistList()), ByteImage().i32(0));
    EXPECT_TRUE(ReadInto(list, ByteImage().i32(0)));
    EXPECT_EQ(list.GetCount(), 0u);
    CKRReqBuffer missing;
    CSCMChangelistList::WriteToReqBuffer(nullptr, missing);
    EXPECT_EQ(ByteImage::BodyOf(missing), ByteImage().absent());
    EXPECT_FALSE(ReadInto(list, ByteImage().absent()));

    ReadEveryTruncation(form, [](CKRReqBuffer& b) { CSCMChangelistList().ReadFromReqBuffer(b); });
}

TEST(SCMChangelistList, DamagedChangelistEndsTheRead)
{
    CSCMChangelistList source;
    source.AddChangelist(Changelist(1, "good"));
    auto* damaged = Changelist(2, "bad");
    damaged->AddEventToList(new CSCMChangelistCreateRepositoryEvent);
    source.AddChangelist(damaged);
    source.AddChangelist(Changelist(3, "after"));
    ByteImage form = Written(source);
    // Turn the damaged changelist's event type (8) into 4, which no
    // changelist holds.
    CKRReqBuffer one, bare;
    source.FetchChangelistAt(1)->WriteMembersToReqBuffer(one);
    // This twin of the damaged changelist has no event, so its size less three four-byte zero
    // counts is the length of everything before the event list.
    std::unique_ptr<CSCMChangelist>(Changelist(2, "bad"))->WriteMembersToReqBuffer(bare);
    // Count, the first changelist, the second up to its lists, its event count.
    const size_t typeAt = 4 + ByteImage::BodyOf(one).size() + ByteImage::BodyOf(bare).size() - 3 * 4 + 4;
    ByteImage changed;
    for (size_t i = 0; i < form.size(); ++i)
        changed.u8(i == typeAt ? 4 : form.Bytes()[i]);
    // Guards the arithmetic above: if the stored layout shifts, the test stops here and does not
    // go on with an image damaged in some other place.
    ASSERT_EQ(form.Bytes()[typeAt], 8);

    CSCMChangelistList list;
    EXPECT_FALSE(ReadInto(list, changed));
    // The changelist read before the damage stays in the list; the damaged one and the intact one
    // after it do not.
    EXPECT_EQ(Ids(list), (std::vector<uint32_t>{1}));
    ReadEveryFlippedByte(form, [](CKRReqBuffer& b) { CSCMChangelistList().ReadFromReqBuffer(b); });
}

TEST(SCMChangelistList, DuplicateNames)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, const char*>> held;
        uint32_t expectedId;  // 0: null
        bool duplicate;
    };
    // The lookup is for id 7 and the name Fixes, and the order of the entries matters. Meeting the
    // name under id 3 first gives null and reports a duplicate; meeting id 7 first still returns
    // it, with the duplicate reported as well.
    const std::vector<Case> cases = {
        {"duplicate before the id", {{3, "Fixes"}, {7, "Other"}}, 0, true},
        {"id before the duplicate", {{7, "Other"}, {3, "Fixes"}}, 7, true},
        {"names differ in case only", {{3, "fixes"}}, 0, false},
        {"its own name", {{7, "Fixes"}}, 7, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSCMChangelistList list;
        for (const auto& [id, name] : c.held)
            list.AddChangelist(Changelist(id, name));
        // Starting from the opposite of the expected value makes the case fail if the lookup
        // leaves the output unset.
        bool duplicate = !c.duplicate;
        CSCMChangelist* found = list.FetchChangelistByIDCheckingForDuplicateNames(7, "Fixes", duplicate);
        EXPECT_EQ(duplicate, c.duplicate);
        EXPECT_EQ(found == nullptr ? 0u : found->GetDBRecordID(), c.expectedId);
    }
}

TEST(SCMChangelistList, Order)
{
    CSCMChangelistList list;
    std::unique_ptr<CSCMChangelist> alpha(Changelist(1, "alpha"));
    std::unique_ptr<CSCMChangelist> upper(Changelist(2, "Alpha"));
    std::unique_ptr<CSCMChangelist> beta(Changelist(3, "beta"));
    // Key 1 ignores case, so alpha and Alpha are equal; key 23456 tells them apart by record id, 1
    // before 2.
    EXPECT_EQ(list.CompareItemsBy(1, alpha.get(), upper.get()), 0);
    EXPECT_EQ(list.CompareItemsBy(23456, alpha.get(), upper.get()), -1);
    beta->m_nDBRecordID = 0xFFFFFFFE;  // ids are unsigned: the highest sorts last
    EXPECT_EQ(list.CompareItemsBy(23456, beta.get(), alpha.get()), 1);
    // A key the list does not know makes any pair equal, though these two differ in both name and
    // id.
    EXPECT_EQ(list.CompareItemsBy(99, alpha.get(), beta.get()), 0);
    // Only beta gets a date, and the changelist without one sorts before it.
    beta->m_dtDate.SetBaseDateTimeFromDouble(1.0);
    EXPECT_EQ(list.CompareItemsBy(2, alpha.get(), beta.get()), -1);

    // Never given a key, the list orders by name; direction 2 reverses.
    EXPECT_EQ(list.Compare(alpha.get(), beta.get()), -1);
    EXPECT_EQ(list.Compare(alpha.get(), upper.get()), 0);
    list.m_nPrimarySortDirection = 2;
    EXPECT_EQ(list.Compare(alpha.get(), beta.get()), 1);
    list.m_nPrimarySortKey = 23456;
    list.m_nPrimarySortDirection = 1;
    EXPECT_EQ(list.Compare(beta.get(), alpha.get()), 1);
}

TEST(SCMChangelistList, FindsTheChangelistOfAFile)
{
    CSCMChangelistList list;
    auto* first = Changelist(1, "one");
    first->AddEventToList(EventFor("Main/src", "b.c"));
    auto* second = Changelist(2, "two");
    second->AddEventToList(EventFor("Main/src", "a.c"));
    list.AddChangelist(first);
    list.AddChangelist(second);

    EXPECT_TRUE(list.IsFileInChangelistList("/Main/src/a.c", false));
    // Repeated slashes count as one, so this finds the same file as the line above.
    EXPECT_TRUE(list.IsFileInChangelistList("//Main/src//a.c", false));
    EXPECT_FALSE(list.IsFileInChangelistList("/Main/src/c.c", false));
    // With true as the last argument case matters, so main does not match the stored Main.
    EXPECT_FALSE(list.IsFileInChangelistList("/main/src/a.c", true));
    // This overload returns the changelist itself; a.c belongs to the second one although both
    // share the directory.
    EXPECT_EQ(list.IsFileInChangelistList(CKRString("Main/src"), CKRString("a.c"), false), second);
    const CSCMChangelistList& constList = list;
    EXPECT_TRUE(constList.IsFileInChangelistList(CKRString("Main/src"), CKRString("b.c"), false));
}

TEST(SCMChangelistList, MovingChangelists)
{
    CSCMChangelistList source;
    source.AddChangelist(Changelist(4, "d"));
    source.AddChangelist(Changelist(5, "e"));
    CSCMChangelistList target;
    target.AddChangelist(Changelist(1, "a"));
    EXPECT_FALSE(target.AddChangelistListToList(nullptr));
    // The entries are moved, not copied: they land behind id 1 in their old order with their ids
    // kept, and the source ends up empty, so no changelist has two owners.
    EXPECT_TRUE(target.AddChangelistListToList(&source));
    EXPECT_EQ(Ids(target), (std::vector<uint32_t>{1, 4, 5}));
    EXPECT_EQ(source.GetCount(), 0u);
    // Adding a list to itself succeeds and changes nothing; the three entries are neither doubled
    // nor lost.
    EXPECT_TRUE(target.AddChangelistListToList(&target));
    EXPECT_EQ(target.GetCount(), 3u);
}

} // namespace

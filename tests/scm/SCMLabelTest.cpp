/*
 * Checks labels, lists of labels and lists of such lists. Names in a label list are unique without
 * regard to case, and the tests follow that rule through adding, merging and reading. Adding takes
 * a flag that chooses between the sorted place and the end of the list. Stored forms are compared
 * with byte images built by hand, and a reader starts by dropping what its list held before.
 */
#include "SCMLabel.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Leaves the date unset and gives the caller a raw pointer, to be handed to a list or kept in a
// smart pointer.
CSCMLabel* Label(const char* name, uint32_t id = kNewDBRecordID, const char* comment = "")
{
    auto* l = new CSCMLabel;
    l->m_strName = name;
    l->m_strComment = comment;
    l->m_nDBRecordID = id;
    return l;
}

std::vector<std::string> Names(const CSCMLabelList& list)
{
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names.push_back(list.FetchSCMLabelAt(i)->m_strName.GetSafeStringPtr());
    return names;
}

TEST(SCMLabel, WireFormAndClone)
{
    CSCMLabel label;
    EXPECT_EQ(label.GetEntityType(), kSCMEntityTypeLabel);
    label.m_nDBRecordID = 5;
    label.m_bRequiresDbSave = 1;
    label.m_strName = "R1";
    // A letter outside ASCII and, below, a date with half a second check that neither the text nor
    // the fraction is lost in the stored form.
    label.m_strComment = "Grün";
    label.m_dtDate.SetBaseDateTimeFromDouble(63000000000.5);
    CKRReqBuffer buffer;
    label.WriteMembersToReqBuffer(buffer);
    const ByteImage form = ByteImage().base(5, 1, 0).str("R1").str("Grün").dt(true, 63000000000.5);
    EXPECT_EQ(ByteImage::BodyOf(buffer), form);

    // Comparing the bytes of both labels covers the record id, save flag, name, comment and date
    // in one step.
    std::unique_ptr<CSCMLabel> clone(label.Clone());
    CKRReqBuffer again;
    clone->WriteMembersToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), form);
}

TEST(SCMLabelList, AddRefusesNullAndNamesDifferingOnlyInCase)
{
    CSCMLabelList list;
    EXPECT_FALSE(list.AddSCMLabelToList(nullptr, true));
    ASSERT_TRUE(list.AddSCMLabelToList(Label("RELEASE 1"), true));
    // Held in a smart pointer because a refused label is not taken over by the list and still
    // belongs to the caller.
    std::unique_ptr<CSCMLabel> duplicate(Label("Release 1"));
    EXPECT_FALSE(list.AddSCMLabelToList(duplicate.get(), true));
    EXPECT_EQ(list.FindSCMLabel(CKRString("release 1")), list.FetchSCMLabelAt(1));
    EXPECT_EQ(list.FindSCMLabel(CKRString("release 2")), nullptr);

    ASSERT_TRUE(list.AddSCMLabelToList(Label("beta"), true));
    // The false puts the label at the end, so Alpha stands after RELEASE 1 and the list is no
    // longer in order.
    ASSERT_TRUE(list.AddSCMLabelToList(Label("Alpha"), false));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"beta", "RELEASE 1", "Alpha"}));
    // Gamma belongs after beta and before RELEASE 1, so it goes to position 2, which is index 1 in
    // the vector. Alpha, out of place at the end, does not disturb the search.
    ASSERT_TRUE(list.AddSCMLabelToList(Label("Gamma"), true));
    EXPECT_EQ(Names(list)[1], "Gamma");  // binary search over what is held
}

TEST(SCMLabelList, MergeAddsMissingLabelsAndSortsOnRequest)
{
    CSCMLabelList target;
    target.AddSCMLabelToList(Label("zeta"), true);
    target.AddSCMLabelToList(Label("Mid"), true);
    CSCMLabelList source;
    // Matches Mid in the target when case is ignored, so merging must not add it. The other two
    // are missing there and are added.
    source.AddSCMLabelToList(Label("MID"), false);
    source.AddSCMLabelToList(Label("alpha"), false);
    source.AddSCMLabelToList(Label("Omega"), false);

    // The unsorted merge runs on a copy, so that the target still holds its two labels for the
    // sorted merge below. Without sorting, the added labels follow at the end in the order of the
    // source.
    CSCMLabelList unsorted;
    unsorted.CopyFrom(target);
    unsorted.MergeFrom(source, false);
    EXPECT_EQ(Names(unsorted), (std::vector<std::string>{"Mid", "zeta", "alpha", "Omega"}));

    target.MergeFrom(source, true);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"alpha", "Mid", "Omega", "zeta"}));
    // The merged label is a different object from the one in the source, so both lists can delete
    // their own.
    EXPECT_NE(target.FindSCMLabel(CKRString("omega")), source.FindSCMLabel(CKRString("omega")));
}

TEST(SCMLabelList, CopyFromLeavesExactlyTheSource)
{
    CSCMLabelList source;
    source.AddSCMLabelToList(Label("b", 2, "two"), true);
    source.AddSCMLabelToList(Label("a", 1, "one"), true);
    source.AddSCMLabelToList(Label("c", 3), true);
    // Two old labels are replaced by three new ones, so leftovers and a wrong count would both
    // show up in the names.
    CSCMLabelList target;
    target.AddSCMLabelToList(Label("old1"), true);
    target.AddSCMLabelToList(Label("old2"), true);
    target.CopyFrom(source);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_STREQ(target.FetchSCMLabelAt(2)->m_strComment.GetSafeStringPtr(), "two");
    EXPECT_EQ(target.FetchSCMLabelAt(3)->GetDBRecordID(), 3u);
}

TEST(SCMLabelList, ReaderSortsAndDropsDuplicateNames)
{
    // A count of 3, then for each label the base part, name, comment and an unset date. The third
    // name repeats the first in another case; the reader keeps the first, so b remains and B is
    // dropped.
    const ByteImage stored = ByteImage()
                                 .i32(3)
                                 .base(1)
                                 .str("b")
                                 .str("")
                                 .dtUnset()
                                 .base(2)
                                 .str("a")
                                 .str("")
                                 .dtUnset()
                                 .base(3)
                                 .str("B")
                                 .str("dup")
                                 .dtUnset();
    CKRReqBuffer buffer;
    stored.FillBuffer(buffer);
    CSCMLabelList list;
    list.AddSCMLabelToList(Label("gone"), true);
    EXPECT_TRUE(list.ReadFromReqBuffer(buffer));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b"}));

    // An absent list makes the reader return false, but the labels read before are gone all the
    // same.
    ByteImage().absent().FillBuffer(buffer);
    EXPECT_FALSE(list.ReadFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 0u);

    // A list without labels is written as a count of 0, which reads differently from an absent
    // one.
    CKRReqBuffer empty;
    EXPECT_TRUE(list.WriteToReqBuffer(empty));
    EXPECT_EQ(ByteImage::BodyOf(empty), ByteImage().i32(0));
}

TEST(SCMLabelListList, ReaderEmptiesFirst)
{
    CSCMLabelListList lists;
    auto* one = new CSCMLabelList;
    one->AddSCMLabelToList(Label("L"), true);
    lists.AddSCMLabelListToList(one);
    CKRReqBuffer buffer;
    EXPECT_TRUE(lists.WriteToReqBuffer(buffer));
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;

    CSCMLabelListList read;
    // Two lists are put in beforehand so that emptying can be told from appending: one list is
    // left after reading, where appending would give three.
    read.AddSCMLabelListToList(new CSCMLabelList);
    read.AddSCMLabelListToList(new CSCMLabelList);
    EXPECT_TRUE(read.ReadFromReqBuffer(buffer));
    ASSERT_EQ(read.GetCount(), 1u);
    EXPECT_STREQ(read.FetchSCMLabelListAt(1)->FetchSCMLabelAt(1)->m_strName.GetSafeStringPtr(), "L");
}

} // namespace

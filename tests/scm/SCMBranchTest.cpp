/*
 * Pins down the behaviour of single branches, of lists of branches and of lists of such lists.
 * Branches are built on the heap by a helper and handed to a list, and the outcome is read back
 * either as names in list order or as the bytes a request buffer holds. The byte comparisons fix
 * the order and width of the written members, so a change to the wire form shows up here first.
 * List positions count from 1 throughout, and a position is not a record id.
 */
#include "SCMBranch.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Returns a heap object that the tests pass straight to a list and never delete themselves.
// Parent, root path, dates and notes keep their defaults, so a test that depends on them sets them
// afterwards.
CSCMBranch* Branch(uint32_t id, const char* name, int16_t type = 1, uint32_t owner = 0, uint32_t flags = 0)
{
    auto* b = new CSCMBranch;
    b->m_nDBRecordID = id;
    b->m_strName = name;
    b->m_nType = type;
    b->m_nOwner = owner;
    b->m_nFlags = flags;
    return b;
}

// Positions run from 1 up to and including GetCount(); position 0 gives a null pointer, which
// would be dereferenced here.
std::vector<std::string> Names(const CSCMBranchList& list)
{
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names.push_back(list.FetchSCMBranchAt(i)->m_strName.GetSafeStringPtr());
    return names;
}

TEST(SCMBranch, WireFormAndCopies)
{
    CSCMBranch branch;
    EXPECT_EQ(branch.GetEntityType(), kSCMEntityTypeBranch);
    branch.m_nDBRecordID = 5;
    branch.m_bRequiresDbSave = 1;
    branch.m_strName = "Rel";
    branch.m_nType = 2;
    branch.m_nOwner = 7;
    branch.m_nParent = 3;
    branch.m_strRootPath = "/a";
    branch.m_dtCreated.SetBaseDateTimeFromDouble(86400.0);
    branch.m_strNotes = "n";
    branch.m_strRootArchiveBaseName = "ab";
    // The value needs more than 16 bits, so writing or copying the flags through a narrower type
    // would lose 0x200000 and fail the comparisons below.
    branch.m_nFlags = 0x200010;

    CKRReqBuffer buffer;
    branch.WriteMembersToReqBuffer(buffer);
    // The members must come in exactly this order. The unset date after the created date belongs
    // to a second date that the test leaves alone; it still takes its place between the created
    // date and the notes.
    const ByteImage form = ByteImage()
                               .base(5, 1, 0)
                               .str("Rel")
                               .i16(2)
                               .u32(7)
                               .u32(3)
                               .str("/a")
                               .dt(true, 86400.0)
                               .dtUnset()
                               .str("n")
                               .str("ab")
                               .u32(0x200010);
    EXPECT_EQ(ByteImage::BodyOf(buffer), form);

    std::unique_ptr<CSCMBranch> clone(branch.Clone());
    CKRReqBuffer again;
    clone->WriteMembersToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), form);
    CKRString descriptor;
    EXPECT_STREQ(clone->GetDescriptor(descriptor), "Rel");
    // The clone comes back as a CItemToTrack pointer, so a cast is needed to reach the flags and
    // show that the whole branch was copied.
    std::unique_ptr<CItemToTrack> tracked(branch.CloneItemToTrack());
    EXPECT_EQ(static_cast<CSCMBranch*>(tracked.get())->m_nFlags, 0x200010u);
}

TEST(SCMBranchList, NameUniqueness)
{
    CSCMBranchList list;
    // With nothing in the list there is nothing to clash with, so both checks accept the name.
    EXPECT_TRUE(list.IsBranchNameUniqueForNonWSBranch(CKRString("x"), nullptr));
    EXPECT_TRUE(list.IsBranchNameUniqueForNewWSBranchOwner(CKRString("x"), 1));

    // A branch of type 0 blocks its name in the owner check just for its own owner. With "Fix"
    // held by owner 7, "fix" is free for owner 9 and taken for owner 7, which also shows that case
    // is ignored.
    CSCMBranch* workspace = Branch(1, "Fix", 0, 7);
    ASSERT_TRUE(list.AddSCMBranchToList(workspace));
    EXPECT_TRUE(list.IsBranchNameUniqueForNewWSBranchOwner(CKRString("fix"), 9));
    EXPECT_FALSE(list.IsBranchNameUniqueForNewWSBranchOwner(CKRString("fix"), 7));
    // This check pays no attention to the owner. The second argument names a branch to leave out
    // of the comparison, so a branch does not clash with itself when it keeps its name.
    EXPECT_FALSE(list.IsBranchNameUniqueForNonWSBranch(CKRString("FIX"), nullptr));
    EXPECT_TRUE(list.IsBranchNameUniqueForNonWSBranch(CKRString("fix"), workspace));

    // A branch of type 1 blocks its name whoever asks: owner 9 is refused, and so is owner 0, the
    // owner of the branch itself.
    ASSERT_TRUE(list.AddSCMBranchToList(Branch(2, "Base", 1)));
    EXPECT_FALSE(list.IsBranchNameUniqueForNewWSBranchOwner(CKRString("BASE"), 9));
    EXPECT_FALSE(list.IsBranchNameUniqueForNewWSBranchOwner(CKRString("base"), 0));
    EXPECT_TRUE(list.IsBranchNameUniqueForNewWSBranchOwner(CKRString("other"), 7));
    EXPECT_FALSE(list.AddSCMBranchToList(nullptr));
}

TEST(SCMBranchList, LookupsAndParents)
{
    CSCMBranchList list;
    // 0xFFFFFFFF stands for "no parent found". Zero could not serve, because 0 is a real record
    // id: "Main" below has it.
    EXPECT_EQ(list.FindParentBranchIDFromChildBranchID(4), 0xFFFFFFFFu);
    list.AddSCMBranchToList(Branch(0, "Main"));
    CSCMBranch* child = Branch(4, "Dev");
    child->m_nParent = 0;
    child->m_strRootPath = "/Main/src";
    list.AddSCMBranchToList(child);

    EXPECT_EQ(list.GetMainlineBranch(CKRString("Main")), list.FetchSCMBranchAt(1));
    // The mainline lookup compares case, while FindBranch on the next line ignores it.
    EXPECT_EQ(list.GetMainlineBranch(CKRString("main")), nullptr);
    EXPECT_EQ(list.FindBranch(0, CKRString("MAIN")), list.FetchSCMBranchAt(1));
    // The branch is called "Dev", yet "/main" finds it through the start of its root path
    // "/Main/src". The id alone is not enough: with the same id 4, "/other" finds nothing.
    EXPECT_EQ(list.FindBranch(4, CKRString("/main")), child);
    EXPECT_EQ(list.FindBranch(4, CKRString("/other")), nullptr);
    EXPECT_EQ(list.FindParentBranchIDFromChildBranchID(4), 0u);
    // The same answer covers a branch that was given no parent, the marker value itself used as an
    // id, and an id that is not in the list.
    EXPECT_EQ(list.FindParentBranchIDFromChildBranchID(0), 0xFFFFFFFFu);
    EXPECT_EQ(list.FindParentBranchIDFromChildBranchID(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(list.FindParentBranchIDFromChildBranchID(9), 0xFFFFFFFFu);
    // The list holds two branches, so 0 and 3 are the nearest positions outside it.
    EXPECT_EQ(list.FetchSCMBranchAt(0), nullptr);
    EXPECT_EQ(list.FetchSCMBranchAt(3), nullptr);
}

TEST(SCMBranchList, CountsClassesAndRemoval)
{
    CSCMBranchList list;
    list.AddSCMBranchToList(Branch(0, "a", 1, 0, 0x14));  // inactive and cached: third class only
    list.AddSCMBranchToList(Branch(1, "b", 2, 0, 0x10));  // cached on demand
    list.AddSCMBranchToList(Branch(2, "c", 1, 0, 0x2));   // destroyed, normal class
    CSCMBranch* deleted = Branch(3, "d", 1, 0, 0x1);
    deleted->m_bMarkedForDeletion = 1;
    list.AddSCMBranchToList(deleted);

    // Starting at 99 shows that the counters are overwritten and not added to. Each branch falls
    // in one class: "c" and "d" are normal, "b" cached and "a" inactive, together 4. Being
    // destroyed or deleted does not take a branch out of the normal class.
    unsigned int normal = 99, cached = 99, inactive = 99;
    list.GetVariousBranchNumbers(normal, cached, inactive);
    EXPECT_EQ(normal, 2u);
    EXPECT_EQ(cached, 1u);
    EXPECT_EQ(inactive, 1u);
    // Both pairs add up to the 4 branches: 3 + 1 for destroyed and 1 + 3 for deleted. "c" is the
    // destroyed one, "d" the deleted one.
    EXPECT_EQ(list.GetNonDestroyedCount(), 3u);
    EXPECT_EQ(list.GetDestroyedCount(), 1u);
    EXPECT_EQ(list.GetDeletedCount(), 1u);
    EXPECT_EQ(list.GetNonDeletedCount(), 3u);

    // Just "c" goes. The deleted branch "d" stays, and the rest keep their order.
    list.RemoveAndDeleteDestroyedBranchesFromList();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "d"}));
}

TEST(SCMBranchList, CopyFromAndReadKeepWhatIsHeld)
{
    CSCMBranchList source;
    // The count is read before each branch is added, so the ids become 10, 11 and 12.
    for (const char* name : {"x", "y", "z"})
        source.AddSCMBranchToList(Branch(source.GetCount() + 10, name));
    CSCMBranchList target;
    target.AddSCMBranchToList(Branch(1, "a"));
    target.AddSCMBranchToList(Branch(2, "b"));
    // CopyFrom appends: 2 held plus 3 copied make 5, and "z" with id 12 lands at position 5.
    target.CopyFrom(source);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a", "b", "x", "y", "z"}));
    EXPECT_EQ(target.FetchSCMBranchAt(5)->GetDBRecordID(), 12u);

    CKRReqBuffer buffer;
    // A null list is not an error for the writer. It writes the absent marker and reports success.
    EXPECT_TRUE(CSCMBranchList::WriteListToReqBuffer(nullptr, buffer));
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().absent());
    // Moves the read position back to the first byte after the header, so the marker just written
    // can be read. Reading it fails and leaves the five branches in place.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    EXPECT_EQ(target.GetCount(), 5u);

    // A count that cannot fit in the bytes left is refused before reading.
    ByteImage().i32(1000000).base().FillBuffer(buffer);
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    EXPECT_EQ(target.GetCount(), 5u);
}

TEST(SCMBranchList, SortKeys)
{
    CSCMBranchList list;
    list.AddSCMBranchToList(Branch(3, "c", 1, 5));
    list.AddSCMBranchToList(Branch(1, "B", 0, 9));
    list.AddSCMBranchToList(Branch(2, "a", 1, 7));
    // Nothing has been sorted yet, so positions follow insertion: "c" gets notes "z", "B" a
    // created date and "a" notes "Y".
    list.FetchSCMBranchAt(1)->m_strNotes = "z";
    list.FetchSCMBranchAt(2)->m_dtCreated.SetBaseDateTimeFromDouble(5.0);
    list.FetchSCMBranchAt(3)->m_strNotes = "Y";
    struct
    {
        int key;
        short direction;
        std::vector<std::string> order;
    } cases[] = {
        {1, 1, {"a", "B", "c"}},     {1, 2, {"c", "B", "a"}},     {2, 1, {"B", "a", "c"}},
        {3, 1, {"c", "a", "B"}},     {4, 1, {"a", "c", "B"}},     {6, 1, {"B", "a", "c"}},
        {23456, 1, {"B", "a", "c"}}, {23456, 2, {"c", "a", "B"}}, {99, 1, {"a", "B", "c"}},
    };
    // Each case sorts the order left by the one before. Key 3 follows the owners 5, 7, 9; key 4
    // puts "B", the one branch given a date, last. Direction 2 reverses the order, and the unknown
    // key 99 gives the same result as key 1, which ignores case.
    for (const auto& c : cases)
    {
        list.m_nPrimarySortKey = c.key;
        list.m_nPrimarySortDirection = c.direction;
        // The qualified call runs the USortedList version whatever CSCMBranchList declares under
        // that name.
        list.USortedList::Sort();
        EXPECT_EQ(Names(list), c.order) << c.key << "/" << c.direction;
    }
}

TEST(SCMBranchListList, FormAndClone)
{
    CSCMBranchListList lists;
    auto* first = new CSCMBranchList;
    first->AddSCMBranchToList(Branch(0, "Main"));
    lists.AddSCMBranchListToList(first);
    lists.AddSCMBranchListToList(new CSCMBranchList);

    CKRReqBuffer buffer;
    EXPECT_TRUE(lists.WriteToReqBuffer(buffer));
    CKRReqBuffer single;
    // The pointer is still valid after being added, because the outer list holds this very object.
    // Its own bytes serve as the expected middle part, between the count 2 and the zero count of
    // the empty list.
    first->WriteToReqBuffer(single);
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().i32(2).append(ByteImage::BodyOf(single)).i32(0));

    CSCMBranchListList copy;
    copy.AddSCMBranchListToList(new CSCMBranchList);
    // The argument is the target, and its contents stay: 1 list held plus 2 cloned make 3, so the
    // list with "Main" moves from position 1 to 2.
    lists.Clone(copy);
    ASSERT_EQ(copy.GetCount(), 3u);
    EXPECT_STREQ(copy.FetchSCMBranchListAt(2)->FetchSCMBranchAt(1)->m_strName.GetSafeStringPtr(), "Main");
    EXPECT_EQ(copy.FetchSCMBranchListAt(4), nullptr);
}

} // namespace

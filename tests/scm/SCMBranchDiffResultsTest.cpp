// Branch comparison results: the flags of repository and file results, the
// stored form with its presence bytes, counting, matching, appending one
// list to another, and damaged list forms.
#include "SCMBranchDiffResults.h"

#include "DamagedInput.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMFileList.h"
#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using Result = CSCMBranchDiffResultsObj;

// A repository node; with a parent when inner is set.
struct Node
{
    // node can point at parent inside the same object, so a copied Node would still point into the
    // one it was copied from. The tests keep a Node in place or on the heap and pass on the
    // address of node.
    CRepositoryObj parent;
    CRepositoryObj node;

    Node(const char* name, bool inner, const char* archive = "arch", bool marked = false)
    {
        parent.m_name = "Main";
        node.m_name = name;
        node.m_archiveBaseName = archive;
        node.m_pParent = inner ? &parent : nullptr;
        node.m_bMarkedForDeletion = marked ? 1 : 0;
    }
};

// A file result built by hand: flags and the sides given by file (and so
// archive) name and path (null: absent), optionally marked for deletion.
Result* FileResult(uint32_t flags, const char* firstArchive, const char* secondArchive, const char* path = "Main",
                   bool gone = false)
{
    // These files end with the function, so the result must take what it needs from them in its
    // constructor and not keep their addresses. The caller owns the returned result.
    CRepositoryFile first, second;
    // The pairs are copied, but file is a pointer, so the writes reach first and second. A side
    // without an archive is filled as well and then passed as null.
    for (auto [file, archive] : {std::pair{&first, firstArchive}, std::pair{&second, secondArchive}})
    {
        file->m_name = archive != nullptr ? archive : "";  // the archive name of a file never renamed
        file->m_bMarkedForDeletion = gone ? 1 : 0;
    }
    return new Result(firstArchive != nullptr ? &first : nullptr, secondArchive != nullptr ? &second : nullptr,
                      path, path, "unused", flags);
}

} // namespace

TEST(SCMBranchDiffResults, RepositoryResultFlags)
{
    struct Case
    {
        const char* what;
        const char* first;   // null: missing in the first branch
        const char* second;
        bool inner;          // both nodes have parents
        bool firstMarked;
        uint32_t flags;
    };
    // In these cases 0x1 is set throughout, 0x4 joins it when the node is missing or marked for
    // deletion in one branch, and 0x8 when the names differ, so 0x5 is 0x1 + 0x4 and 0x9 is 0x1 +
    // 0x8. Two roots are compared by their last part: Main/Dev against Main/Test gives Dev against
    // Test and 0x9, while A/Proj against B/Proj gives Proj twice and 0x1. Inner names are compared
    // with regard to case.
    const Case cases[] = {
        {"only in the second branch", nullptr, "Dev", false, false, 0x5},
        {"only in the first branch", "Dev", nullptr, false, false, 0x5},
        {"roots Main/Dev and Main/Test", "Main/Dev", "Main/Test", false, false, 0x9},
        {"roots A/Proj and B/Proj", "A/Proj", "B/Proj", false, false, 0x1},
        {"roots named alike", "Main/Dev", "Main/Dev", false, false, 0x1},
        {"inner nodes with other names", "src", "lib", true, false, 0x9},
        {"inner nodes differing only in case", "src", "SRC", true, false, 0x9},
        {"marked for deletion in one branch", "src", "src", true, true, 0x5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Node> first(c.first ? new Node(c.first, c.inner, "a1", c.firstMarked) : nullptr);
        std::unique_ptr<Node> second(c.second ? new Node(c.second, c.inner, "a2") : nullptr);
        const Result result(first ? &first->node : nullptr, second ? &second->node : nullptr, "Main/x", "Main/y");
        EXPECT_EQ(result.m_nDiffFlags, c.flags);
        EXPECT_EQ(result.GetFirst() != nullptr, c.first != nullptr);
        EXPECT_EQ(result.GetSecond() != nullptr, c.second != nullptr);
        if (result.GetFirst() != nullptr)
        {
            EXPECT_TRUE(result.GetFirst()->IsRepository());
            EXPECT_EQ(Text(result.GetFirst()->m_strPath), "Main/x");
            EXPECT_EQ(Text(result.GetFirst()->m_strArchiveName), "a1");
        }
    }
    // A root against an inner node compares the last parts only.
    Node root("Main/src", false), inner("src", true);
    // Main/src is cut to src, which equals the inner node's name, so 0x8 stays clear.
    EXPECT_EQ(Result(&root.node, &inner.node, "Main", "Main/src").m_nDiffFlags, 0x1u);
}

TEST(SCMBranchDiffResults, FileResultTakesTheCallersFlags)
{
    std::unique_ptr<Result> oneSided(FileResult(0x4, nullptr, "f2", "Main/src"));
    EXPECT_EQ(oneSided->m_nDiffFlags, 0x4u);
    EXPECT_EQ(oneSided->GetFirst(), nullptr);
    ASSERT_NE(oneSided->GetSecond(), nullptr);
    EXPECT_EQ(Text(oneSided->GetSecond()->m_strPath), "Main/src");
    EXPECT_EQ(Text(oneSided->GetSecond()->m_strArchiveName), "f2");
    EXPECT_FALSE(oneSided->IsMissingOrRemovedInBothBranches());
    // With one side missing a repository result gets 0x4, but for a file the passed 0 is kept. The
    // temporary unique_ptr lives to the end of the full expression, so the result is freed only
    // after its flags are read.
    EXPECT_EQ(std::unique_ptr<Result>(FileResult(0, nullptr, "f2"))->m_nDiffFlags, 0u);
    EXPECT_TRUE(std::unique_ptr<Result>(FileResult(0, "f1", "f2", "Main", true))->IsMissingOrRemovedInBothBranches());
    // A result with neither side counts as missing in both.
    EXPECT_TRUE(Result().IsMissingOrRemovedInBothBranches());
}

TEST(SCMBranchDiffResults, StoredFormHasPresenceBytes)
{
    std::unique_ptr<Result> result(FileResult(0x2, nullptr, "f2"));
    // Four bytes of flags, a 0 for the absent first side, a 1 for the second, then the second
    // side's own form.
    const ByteImage image = ByteImage().u32(0x2).u8(0).u8(1).append(Written(*result->GetSecond()));
    EXPECT_EQ(Written(*result), image);

    // Reading replaces both sides: a held first side goes, the second is read.
    std::unique_ptr<Result> other(FileResult(0x8, "x1", nullptr));
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(other->ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(other->GetFirst(), nullptr);
    EXPECT_EQ(Written(*other), image);
    std::unique_ptr<Result> clone(result->Clone());
    EXPECT_EQ(Written(*clone), image);
    EXPECT_EQ(Written(Result()), ByteImage().u32(0).u8(0).u8(0));
}

TEST(SCMBranchDiffResults, CountsAndRepositoryCount)
{
    CSCMBranchDiffResultsList list;
    // 0x0E is 0x2 + 0x4 + 0x8, so this one file counts under contents, presence and renamed at
    // once, and the separate counts can add up to more than the total.
    list.AddSCMBranchDiffResultsObjToList(FileResult(0x0E, "f1", "f2"));
    list.AddSCMBranchDiffResultsObjToList(FileResult(0x0, "f3", "f3"));
    list.AddSCMBranchDiffResultsObjToList(FileResult(0x0, "f4", "f4", "Main", true));  // removed in both
    list.AddSCMBranchDiffResultsObjToList(FileResult(0x2, "f5", "f5"));
    Node a("src", true), b("src", true, "arch", true);
    list.AddSCMBranchDiffResultsObjToList(new Result(&a.node, nullptr, "Main/src", ""));
    list.AddSCMBranchDiffResultsObjToList(new Result(&b.node, nullptr, "Main/src", ""));  // removed or missing

    struct Case
    {
        bool skipGone;
        unsigned int total, unchanged, contents, presence, renamed, repositories;
    };
    // Without the removed entries f1, f3 and f5 remain: 3 files, with f3 unchanged and f1 and f5
    // under contents. Counting the removed ones adds f4, giving 4 files and 2 unchanged, and the
    // second repository. Repositories stay out of the file numbers: presence is 1 from f1 alone,
    // although a repository missing in one branch carries 0x4 too.
    for (const Case& c : {Case{true, 3, 1, 2, 1, 1, 1}, Case{false, 4, 2, 2, 1, 1, 2}})
    {
        SCOPED_TRACE(c.skipGone);
        // None of the expected numbers is 9, so an output the call fails to set shows up.
        unsigned int unchanged = 9, contents = 9, presence = 9, renamed = 9;
        EXPECT_EQ(list.GetFileCounts(c.skipGone, unchanged, contents, presence, renamed), c.total);
        EXPECT_EQ(unchanged, c.unchanged);
        EXPECT_EQ(contents, c.contents);
        EXPECT_EQ(presence, c.presence);
        EXPECT_EQ(renamed, c.renamed);
        EXPECT_EQ(list.GetRepoCount(c.skipGone), c.repositories);
    }
}

TEST(SCMBranchDiffResults, FindMatchingResult)
{
    CSCMBranchDiffResultsList list;
    list.AddSCMBranchDiffResultsObjToList(FileResult(0, "f1", nullptr, "Main/a"));
    list.AddSCMBranchDiffResultsObjToList(FileResult(0, "f1", nullptr, "Main/b"));
    list.AddSCMBranchDiffResultsObjToList(FileResult(0, nullptr, "f2", "Main/b"));
    // This repository shares its archive name f1 with the first two files, so the search has to
    // keep files and repositories apart.
    Node repo("src", true, "f1");
    list.AddSCMBranchDiffResultsObjToList(new Result(&repo.node, nullptr, "Other/path", ""));

    std::unique_ptr<Result> byFirst(FileResult(0, "f1", "zz", "Main/b"));
    // The first entry has the same archive name but the path Main/a, so the path decides. The name
    // zz does not stand in the way, as entry 2 has no second side.
    EXPECT_EQ(list.FindMatchingResultsObj(byFirst.get()), list.FetchSCMBranchDiffResultsObjAt(2));
    // Only second sides to compare: the third entry; the first sides of the
    // first two are passed over.
    std::unique_ptr<Result> bySecond(FileResult(0, nullptr, "f2", "Main/b"));
    EXPECT_EQ(list.FindMatchingResultsObj(bySecond.get()), list.FetchSCMBranchDiffResultsObjAt(3));
    // A file path that differs in case is another file.
    std::unique_ptr<Result> otherCase(FileResult(0, "f1", nullptr, "MAIN/a"));
    EXPECT_EQ(list.FindMatchingResultsObj(otherCase.get()), nullptr);
    // A repository matches by archive name whatever its path.
    Node same("lib", true, "f1");
    const Result repoResult(&same.node, nullptr, "Main/lib", "");
    EXPECT_EQ(list.FindMatchingResultsObj(&repoResult), list.FetchSCMBranchDiffResultsObjAt(4));
    EXPECT_EQ(list.FindMatchingResultsObj(nullptr), nullptr);
}

TEST(SCMBranchDiffResults, AppendMovesResults)
{
    CSCMBranchDiffResultsList target;
    target.AddSCMBranchDiffResultsObjToList(FileResult(0x2, "t1", "t1"));
    auto source = std::make_unique<CSCMBranchDiffResultsList>();
    source->AddSCMBranchDiffResultsObjToList(FileResult(0x4, "s1", nullptr));
    source->AddSCMBranchDiffResultsObjToList(FileResult(0x8, "s2", "s2"));
    // Kept to compare addresses later: equal pointers show that the object itself moved and was
    // not copied.
    const Result* moved = source->FetchSCMBranchDiffResultsObjAt(2);

    // get() lends the list: the results change owner, but the source list object stays with the
    // test.
    ASSERT_TRUE(target.AppendResultsList(source.get()));
    EXPECT_EQ(source->GetCount(), 0u);
    source.reset();  // deleting the emptied source leaves the moved results alone
    ASSERT_EQ(target.GetCount(), 3u);
    EXPECT_EQ(target.FetchSCMBranchDiffResultsObjAt(3), moved);
    EXPECT_EQ(Text(target.FetchSCMBranchDiffResultsObjAt(3)->GetFirst()->m_strArchiveName), "s2");

    const ByteImage before = Written(target);
    // Appending a list to itself is accepted as nothing to do, while a null source is refused.
    // Neither may change the list.
    EXPECT_TRUE(target.AppendResultsList(&target));
    EXPECT_FALSE(target.AppendResultsList(nullptr));
    EXPECT_EQ(Written(target), before);
}

TEST(SCMBranchDiffResults, ListFormAppendsAndSurvivesDamage)
{
    CSCMBranchDiffResultsList list;
    list.AddSCMBranchDiffResultsObjToList(FileResult(0x2, "f1", "f2"));
    list.AddSCMBranchDiffResultsObjToList(FileResult(0x4, nullptr, "f3"));
    const ByteImage image = Written(list);
    EXPECT_EQ(image.Prefix(4), ByteImage().i32(2));
    EXPECT_EQ(Written(CSCMBranchDiffResultsList()), ByteImage().i32(0));
    CKRReqBuffer absent;
    // A null list has a form of its own, the absent marker, and reading that marker back is
    // refused below.
    CSCMBranchDiffResultsList::WriteToReqBuffer(nullptr, absent);
    EXPECT_EQ(ByteImage::BodyOf(absent), ByteImage().absent());

    // Reading appends to what the list holds.
    CSCMBranchDiffResultsList copy;
    copy.AddSCMBranchDiffResultsObjToList(FileResult(0, "held", "held"));
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(copy.ReadFromReqBuffer(buffer));
    ASSERT_EQ(copy.GetCount(), 3u);
    std::unique_ptr<CSCMBranchDiffResultsList> clone(list.Clone());
    EXPECT_EQ(Written(*clone), image);

    // 0x7FFFFFFF is the largest signed 32-bit count and has no results behind it here. The read
    // must fail and leave the list empty.
    for (const ByteImage& impossible : {ByteImage().absent(), ByteImage().i32(0x7FFFFFFF)})
    {
        CSCMBranchDiffResultsList none;
        impossible.FillBuffer(buffer);
        EXPECT_FALSE(none.ReadFromReqBuffer(buffer));
        EXPECT_EQ(none.GetCount(), 0u);
    }
    // A fresh list for each call keeps one damaged form from affecting the next, and the lambda
    // does not judge whether the read succeeded.
    auto read = [](CKRReqBuffer& b) { CSCMBranchDiffResultsList l; l.ReadFromReqBuffer(b); };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}

// Working directories: normalised inputs, derived directories, the
// remembered query (and that it never outlives a change of the list), the
// recursive clear, the conflict check, and the stored form.
#include "SCMWorkingDir.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Small lists of working directories are built, queried, cleared and stored, and the outcome is
// compared as short text. Set and Get pass false as the case flag, so paths match ignoring case,
// and Describe turns a whole list into one line for a single comparison. That line leaves out
// machine and branch, so entries differing just there need distinct directories to be told apart.
// Editing an entry directly, past the list's own methods, shows whether an answer came from memory
// or from a new lookup.
std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

struct Assignment
{
    const char* path;
    const char* directory;
    bool recursive;
    const char* machine;
    uint32_t branch;
};

void Set(CSCMWorkingDirList& list, const Assignment& a)
{
    // The argument order differs from the field order of Assignment: branch and machine come
    // before the directory.
    list.SetWorkingDirectory(a.path, false, a.branch, a.machine, a.directory, a.recursive);
}

// "path=directory[*]" for each entry in list order; * marks recursive.
std::string Describe(const CSCMWorkingDirList& list)
{
    std::string text;
    // Positions in the list start at 1, so the loop runs up to and including GetCount().
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
    {
        const CSCMWorkingDirListObj* e = list.FetchSCMWorkingDirListObjAt(i);
        text += (text.empty() ? "" : " ") + Text(e->m_strRepositoryPath) + "=" + Text(e->m_strWorkingDir) +
                (e->m_bRecursive ? "*" : "");
    }
    return text;
}

struct Answer
{
    bool found = false;
    std::string directory;
    bool derived = false;
};

// The defaults match the machine and branch most entries here are set with, so a test names them
// just when they matter. The recursive flag that comes back is dropped.
Answer Get(CSCMWorkingDirList& list, const char* path, const char* machine = "PC1", uint32_t branch = 3)
{
    Answer a;
    CKRString directory;
    bool recursive = false;
    a.found = list.GetWorkingDirectory(path, false, branch, machine, directory, a.derived, recursive);
    a.directory = Text(directory);
    return a;
}

TEST(SCMWorkingDir, InputsAreNormalised)
{
    // Repository paths lose slashes at both ends, and directories lose a trailing separator unless
    // it belongs to a root: "D:\\work\\" becomes "D:\\work", while "C:\\" and "/" stay whole. An
    // empty stored text means that no entry was made.
    const struct
    {
        const char* path;
        const char* directory;
        const char* stored;
    } cases[] = {
        {"Src/", "/home/u/src/", "Src=/home/u/src"},
        {"//Src", "C:\\", "Src=C:\\"},
        {"Src", "D:\\work\\", "Src=D:\\work"},
        {"Src", "/", "Src=/"},
        {"Src", "x", ""},   // a one-character directory other than "/" is none
        {"Src", "", ""},
    };
    for (const auto& c : cases)
    {
        CSCMWorkingDirList list;
        Set(list, {c.path, c.directory, false, "PC1", 3});
        EXPECT_EQ(Describe(list), c.stored) << c.path << " " << c.directory;
    }
    // A one-character directory also clears an existing assignment.
    CSCMWorkingDirList list;
    Set(list, {"Src", "/w", false, "PC1", 3});
    // Path and machine are both spelled differently from the entry above, so the clear has to find
    // it ignoring case.
    Set(list, {"src", "x", false, "pc1", 3});
    EXPECT_EQ(Describe(list), "");
}

TEST(SCMWorkingDir, DerivedDirectories)
{
    // The part of the asked path below the parent is appended with the directory's own kind of
    // separator: "a/b/c" under "C:\\w" gives "C:\\w\\b\\c". A root already ends in its separator,
    // so "C:\\" gives "C:\\b" without a second one.
    const struct
    {
        const char* parent;
        const char* asked;
        const char* expected;
    } cases[] = {
        {"C:\\w", "a/b/c", "C:\\w\\b\\c"},
        {"/home/w", "a/b/c", "/home/w/b/c"},
        {"C:\\", "a/b", "C:\\b"},
        {"/", "/a/b/", "/b"},
    };
    for (const auto& c : cases)
    {
        CSCMWorkingDirList list;
        Set(list, {"a", c.parent, true, "PC1", 3});
        const Answer a = Get(list, c.asked, "pc1");
        EXPECT_TRUE(a.found && a.derived) << c.parent;
        EXPECT_EQ(a.directory, c.expected);
    }
    // The deepest recursive parent wins; an exact entry is not derived; a
    // non-recursive parent derives nothing; another branch sees nothing.
    CSCMWorkingDirList list;
    Set(list, {"a", "/w", true, "PC1", 3});
    Set(list, {"a/b", "/x", true, "PC1", 3});
    Set(list, {"q", "/q", false, "PC1", 3});
    // Both a and a/b cover this path. Derived from a, the answer would be "/w/b/c"; "/x/c" shows
    // that a/b was used.
    EXPECT_EQ(Get(list, "a/b/c").directory, "/x/c");
    const Answer exact = Get(list, "A/B");
    EXPECT_TRUE(exact.found && !exact.derived);
    EXPECT_FALSE(Get(list, "q/r").found);
    EXPECT_FALSE(Get(list, "a/b", "PC1", 4).found);
}

TEST(SCMWorkingDir, RememberedQueryNeverOutlivesAChange)
{
    CSCMWorkingDirList list;
    Set(list, {"a", "/w", true, "PC1", 3});
    // This query has to come before the direct edit below, because it is what puts "/w/b" into the
    // list's memory.
    EXPECT_EQ(Get(list, "a/b").directory, "/w/b");
    // Answered from memory: a change made behind the list's back is not seen.
    list.FetchSCMWorkingDirListObjAt(1)->m_strWorkingDir = "/behind";
    EXPECT_EQ(Get(list, "a/b").directory, "/w/b");
    // The remembered query is compared by its exact text, although the lookup itself ignores case
    // and so still finds the entry for a.
    EXPECT_EQ(Get(list, "A/b").directory, "/behind/b");  // another text: looked up

    using Change = void (*)(CSCMWorkingDirList&);
    const struct
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        Change change;
        // "/behind/b" means that the entry survived and was looked up again; an empty text means
        // that the entry itself went. Reading a list of zero entries adds nothing, yet it too must
        // drop the remembered answer.
        const char* afterwards;  // answer for a/b after the change
    } changes[] = {
        {"set", [](CSCMWorkingDirList& l) { Set(l, {"z", "/z", false, "PC1", 3}); }, "/behind/b"},
        {"add", [](CSCMWorkingDirList& l) { l.AddSCMWorkingDirListObjToList(new CSCMWorkingDirListObj("z", 3, "PC1", "/z", false), false, true); }, "/behind/b"},
        {"read", [](CSCMWorkingDirList& l) { CKRReqBuffer b; ByteImage().i32(0).FillBuffer(b); l.ReadFromReqBuffer(b); }, "/behind/b"},
        {"conflict removal", [](CSCMWorkingDirList& l) { l.CheckForWorkingDirectoryConflict("y", false, 3, "PC1", "/behind", true, 1); }, ""},
        {"steal", [](CSCMWorkingDirList& l) { CSCMWorkingDirList other; other.StealFrom(l); }, ""},
    };
    for (const auto& c : changes)
    {
        CSCMWorkingDirList fresh;
        Set(fresh, {"a", "/w", true, "PC1", 3});
        // The answer is not needed, but the call is: without a remembered "/w/b", the check after
        // the change would pass even if the memory were never dropped.
        Get(fresh, "a/b");
        fresh.FetchSCMWorkingDirListObjAt(1)->m_strWorkingDir = "/behind";  // unseen until looked up again
        c.change(fresh);
        const Answer a = Get(fresh, "a/b");
        EXPECT_EQ(a.directory, c.afterwards) << c.what;
        EXPECT_EQ(a.found, *c.afterwards != '\0') << c.what;
    }
}

TEST(SCMWorkingDir, RecursiveClearKeepsSiblings)
{
    CSCMWorkingDirList list;
    // Two entries lie below a on the same machine and branch. The others each differ in one
    // respect: ab merely shares the first letter, /b2 is on another machine and /b4 in another
    // branch.
    for (const Assignment& a : {Assignment{"a", "/a", true, "PC1", 3}, Assignment{"a/b", "/b", false, "PC1", 3},
                                Assignment{"a/b/c", "/c", false, "PC1", 3}, Assignment{"ab", "/ab", false, "PC1", 3},
                                Assignment{"a/b", "/b2", false, "PC2", 3}, Assignment{"a/b", "/b4", false, "PC1", 4}})
        Set(list, a);
    // The empty directory makes this a clear, and the recursive flag extends it from a to a/b and
    // a/b/c.
    Set(list, {"a", "", true, "PC1", 3});
    EXPECT_EQ(Describe(list), "a/b=/b2 a/b=/b4 ab=/ab");
}

TEST(SCMWorkingDir, ConflictCases)
{
    // Directories clash on the same machine when they are equal or when one lies inside the
    // other's recursive directory. A repository path below the recursive parent is exempt at the
    // derived place: with a at "/home/w", a/b may use "/home/w/b" but not "/home/w/c".
    const struct
    {
        const char* name;
        std::vector<Assignment> existing;
        Assignment added;
        int conflictAt;  // 1-based entry, 0 for none
    } cases[] = {
        {"new recursive parent of another repository's directory",
         {{"x", "/home/w/x", false, "PC1", 3}}, {"y", "/home/w", true, "PC1", 3}, 1},
        {"same directory on another machine", {{"x", "/home/w", false, "PC2", 3}}, {"y", "/home/w", false, "PC1", 3}, 0},
        {"where the recursive parent derives it", {{"a", "/home/w", true, "PC1", 3}}, {"a/b", "/home/w/b", false, "PC1", 3}, 0},
        {"inside the recursive parent elsewhere", {{"a", "/home/w", true, "PC1", 3}}, {"a/b", "/home/w/c", false, "PC1", 3}, 1},
        {"derived Windows place two levels down", {{"a", "C:\\w", true, "PC1", 3}}, {"a/b/c", "C:\\w\\b\\c", false, "PC1", 3}, 0},
        {"Windows directories ignore case", {{"a", "C:\\w", true, "PC1", 3}}, {"a/b", "c:\\W\\B", false, "PC1", 3}, 0},
        {"Windows elsewhere inside", {{"a", "C:\\w", true, "PC1", 3}}, {"a/b", "C:\\w\\x", false, "PC1", 3}, 1},
        {"same Windows directory in other case", {{"x", "C:\\W", false, "PC1", 3}}, {"y", "c:\\w", false, "PC1", 3}, 1},
        {"Unix directories keep case", {{"x", "/Home/W", false, "PC1", 3}}, {"y", "/home/w", false, "PC1", 3}, 0},
        {"the assignment being set", {{"a", "/home/w", false, "PC1", 3}}, {"a", "/home/w", false, "PC1", 3}, 0},
        {"same repository, another branch", {{"a", "/home/w", false, "PC1", 4}}, {"a", "/home/w", false, "PC1", 3}, 1},
        {"non-recursive parent holds nothing", {{"a", "/home/w", false, "PC1", 3}}, {"b", "/home/w/x", false, "PC1", 3}, 0},
    };
    for (const auto& c : cases)
    {
        CSCMWorkingDirList list;
        for (const Assignment& a : c.existing)
            Set(list, a);
        // The last argument, action 0, reports the clash and leaves the list alone, so the result
        // can be compared by address with the entry still held.
        const CSCMWorkingDirListObj* hit = list.CheckForWorkingDirectoryConflict(
            c.added.path, false, c.added.branch, c.added.machine, c.added.directory, c.added.recursive, 0);
        const CSCMWorkingDirListObj* expected = c.conflictAt == 0 ? nullptr : list.FetchSCMWorkingDirListObjAt(c.conflictAt);
        EXPECT_EQ(hit, expected) << c.name;
    }

    // Action 1 removes every clashing entry and returns none; action 2 only walks.
    CSCMWorkingDirList list;
    for (const Assignment& a : {Assignment{"x", "/w/x", false, "PC1", 3}, Assignment{"z", "/w/z", false, "PC1", 3},
                                Assignment{"k", "/k", false, "PC1", 3}})
        Set(list, a);
    // Action 2 runs first, while both clashing entries are present, so the count of 3 proves that
    // it removed nothing.
    EXPECT_EQ(list.CheckForWorkingDirectoryConflict("y", false, 3, "PC1", "/w", true, 2), nullptr);
    EXPECT_EQ(list.GetCount(), 3u);
    // A recursive "/w" contains "/w/x" and "/w/z", so both entries go, not just the first one
    // found; "/k" lies outside.
    EXPECT_EQ(list.CheckForWorkingDirectoryConflict("y", false, 3, "PC1", "/w", true, 1), nullptr);
    EXPECT_EQ(Describe(list), "k=/k");
}

TEST(SCMWorkingDir, ListOperationsAndStoredForm)
{
    CSCMWorkingDirList list;
    EXPECT_FALSE(list.AddSCMWorkingDirListObjToList(nullptr, false, true));
    EXPECT_TRUE(list.AddSCMWorkingDirListObjToList(new CSCMWorkingDirListObj("b", 1, "PC1", "/b", true), false, true));
    EXPECT_TRUE(list.AddSCMWorkingDirListObjToList(new CSCMWorkingDirListObj("a", 2, "PC1", "/a", false), false, true));
    // The pointer is kept because a refused object still belongs to the caller: the same object is
    // added again below with the case-sensitive flag.
    auto* duplicate = new CSCMWorkingDirListObj("A", 2, "pc1", "/x", false);
    EXPECT_FALSE(list.AddSCMWorkingDirListObjToList(duplicate, false, true));
    EXPECT_TRUE(list.AddSCMWorkingDirListObjToList(duplicate, true, false));  // case-sensitive: another path
    // With true as the last argument, a was placed ahead of the earlier b; with false, A was
    // appended at the end.
    EXPECT_EQ(Describe(list), "a=/a b=/b* A=/x");

    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    // The form is a count followed by path, branch, machine, directory and a flag byte for every
    // entry, in list order.
    const ByteImage expected = ByteImage()
                                   .i32(3)
                                   .str("a").u32(2).str("PC1").str("/a").u8(0)
                                   .str("b").u32(1).str("PC1").str("/b").u8(1)
                                   .str("A").u32(2).str("pc1").str("/x").u8(0);
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    // Reading appends in stored order; stealing moves the entries.
    CSCMWorkingDirList read;
    // The buffer just written is read back, so its position is set to the start of the body, right
    // after the header.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    CSCMWorkingDirList thief;
    thief.StealFrom(read);
    EXPECT_EQ(read.GetCount(), 0u);
    EXPECT_EQ(Describe(thief), "a=/a b=/b* A=/x");
    // Direction 2 sorts descending, so b comes first; a and A, equal but for case, stay in their
    // earlier order.
    thief.m_nSortDirection = 2;
    thief.Sort();
    EXPECT_EQ(Describe(thief), "b=/b* a=/a A=/x");

    CKRReqBuffer absent;
    ByteImage().absent().FillBuffer(absent);
    EXPECT_FALSE(read.ReadFromReqBuffer(absent));
    ReadEveryTruncation(expected, [](CKRReqBuffer& b) { CSCMWorkingDirList l; l.ReadFromReqBuffer(b); });
    CKRReqBuffer huge;
    // The count claims 2147483647 entries, but just the first string of one follows. The read must
    // fail and leave no partial entry behind.
    ByteImage().i32(0x7FFFFFFF).str("a").FillBuffer(huge);
    EXPECT_FALSE(read.ReadFromReqBuffer(huge));
    EXPECT_EQ(read.GetCount(), 0u);
}

} // namespace

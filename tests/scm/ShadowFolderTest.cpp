// Shadow folders: the definitions and their lookups, counts and removals as
// one table of cases, the stubs and their order, and the stored forms of
// both lists.
#include "ShadowFolder.h"

#include "DamagedInput.h"
#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// Shadow folder definitions and their stubs are looked up, counted, removed and stored, with lists
// compared by the server paths they hold. Each row of the large table runs its own function on a
// fresh list filled from kServer, then checks both the returned text and what the list still
// holds. Stored forms are compared byte by byte with images built by hand or from the elements'
// own forms, and damaged copies of them are fed to the readers.
struct Definition
{
    const char* server;
    const char* repository;
    uint32_t branch;
};

// File date, line ending and flag are the same for every definition, since the list tests differ
// just in server path, repository and branch.
void Fill(CShadowFolderList& list, const std::vector<Definition>& definitions)
{
    for (const Definition& d : definitions)
        list.AddShadowFolder(d.server, d.repository, d.branch, eFileDateModified, eEOLFormatUnix, false);
}

// The server paths held, in order.
std::string Servers(const CShadowFolderList& list)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        text += (text.empty() ? "" : " ") + Text(list.FetchShadowFolderAt(i)->m_strServerPath);
    return text;
}

// The stub list has its own overload, so the cases can describe both kinds of list in the same
// way.
std::string Servers(const CShadowFolderStubList& list)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        text += (text.empty() ? "" : " ") + Text(list.FetchShadowFolderStubAt(i)->m_strServerPath);
    return text;
}

// The first two entries are one repository and branch in two spellings. The others differ from
// them by branch, by lying below, by sharing a mere text prefix (Main/ab), or by being the parent.
// The order matters, as the expected texts follow it.
const std::vector<Definition> kServer = {
    {"/srv/Shadow", "Main/a", 2},
    {"/srv/two", "MAIN/A", 2},
    {"/srv/other-branch", "Main/a", 3},
    {"/srv/below", "Main/a/b", 2},
    {"/srv/prefix", "Main/ab", 2},
    {"/srv/base", "Main", 0},
};

} // namespace

TEST(ShadowFolder, DefaultsAndStoredForm)
{
    const CShadowFolder fresh;
    EXPECT_EQ(Written(fresh), ByteImage().str("").str("").u32(0xFFFFFFFF).u32(0).u32(0).u8(0));

    const CShadowFolder folder("/srv/s", "Main/a", 2, eFileDateCheckin, eEOLFormatMac, true);
    // The file date and the line ending used here are both stored as 2, the same number as the
    // branch.
    const ByteImage image = ByteImage().str("/srv/s").str("Main/a").u32(2).u32(2).u32(2).u8(1);
    EXPECT_EQ(Written(folder), image);
    CShadowFolder read;
    CKRReqBuffer buffer;
    ByteImage(image.Prefix(image.size() - 1)).u8(7).FillBuffer(buffer);  // any non-zero flag byte is true
    read.ReadFromReqBuffer(buffer);
    // The flag byte 7 was read as true and is written back as 1, so the result equals the original
    // image.
    EXPECT_EQ(Written(read), image);

    // The caller owns the new stub, hence the unique_ptr. Its form has one more string than the
    // folder's, the branch name, which is empty here.
    std::unique_ptr<CShadowFolderStub> stub(folder.CreateShadowFolderStub());
    EXPECT_EQ(Written(*stub), ByteImage().str("/srv/s").str("Main/a").str("").u32(2).u32(2).u32(2).u8(1));
}

TEST(ShadowFolderList, LookupsCountsAndRemovals)
{
    struct Case
    {
        const char* what;
        // A function may make several calls and join their results into one text; a bool shows up
        // as "1" or "0".
        std::function<std::string(CShadowFolderList&)> act;  // the answer, as text
        std::string answer;
        std::string left;  // server paths left in the list
    };
    const std::string all = "/srv/Shadow /srv/two /srv/other-branch /srv/below /srv/prefix /srv/base";
    // Removal by base repository ignores the branch and drops a trailing slash: "main/a/" takes
    // the two spellings, the branch 3 entry and Main/a/b. "/" is empty once its slash is gone and
    // must match nothing rather than everything.
    const Case cases[] = {
        {"two definitions of a repository: count 2, no server path",
         [](CShadowFolderList& l) {
             // The text starts as "x" so that an empty result proves the call cleared it, rather
             // than leaving it untouched.
             CKRString server("x");
             const unsigned int count = l.GetShadowFolderCount("main/a", 2, &server);
             return std::to_string(count) + ":" + Text(server);
         },
         "2:", all},
        {"one definition: count 1 and its server path",
         [](CShadowFolderList& l) {
             CKRString server;
             const unsigned int count = l.GetShadowFolderCount("Main/a/b", 2, &server);
             return std::to_string(count) + ":" + Text(server);
         },
         "1:/srv/below", all},
        {"no definition: count 0, empty server path",
         [](CShadowFolderList& l) {
             CKRString server("x");
             const unsigned int count = l.GetShadowFolderCount("Main/a", 9, &server);
             return std::to_string(count) + ":" + Text(server);
         },
         "0:", all},
        {"server paths match ignoring case",
         [](CShadowFolderList& l) { return Text(l.GetShadowFolder("/SRV/shadow")->m_strRepositoryPath); },
         "Main/a", all},
        {"removal by server path",
         [](CShadowFolderList& l) {
             const bool two = l.RemoveShadowFolderByServerPath("/srv/TWO");
             return std::to_string(two) + std::to_string(l.RemoveShadowFolderByServerPath("/srv/none"));
         },
         "10", "/srv/Shadow /srv/other-branch /srv/below /srv/prefix /srv/base"},
        {"removal by position; 0 and past the end fail",
         [](CShadowFolderList& l) {
             // Separate statements fix the order, which C++ leaves open for the operands of +. The
             // first call removes the sixth entry, so the same index is past the end of the
             // remaining five when it is used again.
             std::string answer = std::to_string(l.RemoveAndDeleteShadowFolderAtIndex(6));
             answer += std::to_string(l.RemoveAndDeleteShadowFolderAtIndex(0));
             return answer + std::to_string(l.RemoveAndDeleteShadowFolderAtIndex(6));
         },
         "100", "/srv/Shadow /srv/two /srv/other-branch /srv/below /srv/prefix"},
        {"repository and branch: both spellings, last first",
         [](CShadowFolderList& l) {
             CShadowFolderList removed;
             // Removed folders are handed over to the second list in the order of their removal,
             // which is why /srv/two comes before /srv/Shadow.
             const bool any = l.RemoveAllShadowFoldersForRepoPathAndBranch("Main/A", 2, &removed);
             return std::to_string(any) + ":" + Servers(removed);
         },
         "1:/srv/two /srv/Shadow", "/srv/other-branch /srv/below /srv/prefix /srv/base"},
        {"recursive: Main/a and Main/a/b, not Main/ab",
         [](CShadowFolderList& l) {
             CShadowFolderList removed;
             // Matching stops at whole path parts: Main/a/b lies below Main/a, whereas Main/ab
             // does not. The branch still counts, so /srv/other-branch stays.
             const bool any = l.RemoveAllShadowFoldersForRepoPathAndBranchRecursive("main/a", 2, &removed);
             return std::to_string(any) + ":" + Servers(removed);
         },
         "1:/srv/below /srv/two /srv/Shadow", "/srv/other-branch /srv/prefix /srv/base"},
        {"recursive without a list of removed ones deletes them",
         [](CShadowFolderList& l) {
             return std::to_string(l.RemoveAllShadowFoldersForRepoPathAndBranchRecursive("Main/a/b", 2));
         },
         "1", "/srv/Shadow /srv/two /srv/other-branch /srv/prefix /srv/base"},
        {"nothing to remove",
         [](CShadowFolderList& l) { return std::to_string(l.RemoveAllShadowFoldersForRepoPathAndBranch("Main/x", 2)); },
         "0", all},
        {"base repository Main/a/ in every branch, never Main/ab",
         [](CShadowFolderList& l) { return std::to_string(l.RemoveAllShadowFoldersForBaseRepo("main/a/")); },
         "1", "/srv/prefix /srv/base"},
        {"base repository Main takes all below it",
         [](CShadowFolderList& l) { return std::to_string(l.RemoveAllShadowFoldersForBaseRepo("Main")); }, "1", ""},
        {"base repository Mai is a mere prefix",
         [](CShadowFolderList& l) { return std::to_string(l.RemoveAllShadowFoldersForBaseRepo("Mai")); }, "0", all},
        {"an empty base name takes nothing",
         [](CShadowFolderList& l) { return std::to_string(l.RemoveAllShadowFoldersForBaseRepo("/")); }, "0", all},
        {"stubs of one repository and branch",
         [](CShadowFolderList& l) {
             CShadowFolderStubList stubs;
             const bool ok = l.GetShadowFolderStubListByRepoAndBranch("MAIN/a", 2, &stubs);
             // Without a list to fill, the call answers false, the final "0" of the expected text.
             const bool withoutList = l.GetShadowFolderStubList(nullptr);
             return std::to_string(ok) + ":" + Servers(stubs) + ":" + std::to_string(withoutList);
         },
         "1:/srv/Shadow /srv/two:0", all},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CShadowFolderList list;
        // A new list for each case keeps one case's removals from reaching the next.
        Fill(list, kServer);
        EXPECT_EQ(c.act(list), c.answer);
        EXPECT_EQ(Servers(list), c.left);
    }
}

TEST(ShadowFolderList, StoredFormReplacesContent)
{
    CShadowFolderList list;
    Fill(list, {{"/s1", "Main/a", 1}, {"/s2", "Main/b", 2}});
    // A stored list is its count followed by each folder's own form, so an empty list is just a
    // zero count.
    const ByteImage image = ByteImage()
                                .u32(2)
                                .append(Written(*list.FetchShadowFolderAt(1)))
                                .append(Written(*list.FetchShadowFolderAt(2)));
    EXPECT_EQ(Written(list), image);
    EXPECT_EQ(Written(CShadowFolderList()), ByteImage().u32(0));

    CShadowFolderList read;
    // The old entry must vanish on reading: this list replaces its content, unlike the working
    // directory list, which appends.
    Fill(read, {{"/old", "Main", 0}});
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(Servers(read), "/s1 /s2");
    ByteImage().u32(0).FillBuffer(buffer);
    // A count of zero is a valid form, so the read succeeds and empties the list.
    EXPECT_TRUE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(read.GetCount(), 0u);

    // An impossible count is damage, never an allocation.
    for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 3u})
    {
        ByteImage(image).u32(count).FillBuffer(buffer);
        // Skipping the intact image leaves the reader at the added count with nothing behind it,
        // so even a count of 3 cannot be met.
        buffer.m_nPosition += static_cast<unsigned int>(image.size());
        EXPECT_FALSE(read.ReadFromReqBuffer(buffer)) << count;
        EXPECT_EQ(read.GetCount(), 0u);
    }
    // The result is ignored because some damaged forms may still read as a valid list; a fresh
    // list is used every time.
    auto damaged = [](CKRReqBuffer& b) { CShadowFolderList l; l.ReadFromReqBuffer(b); };
    ReadEveryTruncation(image, damaged);
    ReadEveryFlippedByte(image, damaged);
}

TEST(ShadowFolderStubList, OrderLookupAndStoredForm)
{
    CShadowFolderStubList stubs;
    auto add = [&stubs](const char* server, const char* repository, const char* branch) {
        auto* stub = new CShadowFolderStub(server, repository, 4, eFileDateCurrent, eEOLFormatWindows, false);
        // The branch name takes part in the ordering, so it is set before the stub is inserted.
        stub->m_strBranchName = branch;
        stubs.Insert(stub);
    };
    add("/srv/b", "Main/a", "Dev");
    add("/srv/B", "MAIN/A", "dev");
    add("/srv/a", "Main/a", "Dev");
    add("/srv/z", "Main/a", "Alpha");
    add("/srv/0", "Main/b", "Alpha");
    // Repository comes first, then branch name, both ignoring case, then server path with case:
    // Alpha puts /srv/z ahead of the Dev entries, and B sorts before a and b. /srv/0 is last
    // because its repository is Main/b.
    EXPECT_EQ(Servers(stubs), "/srv/z /srv/B /srv/a /srv/b /srv/0");
    EXPECT_EQ(stubs.GetShadowFolderByServerPath("/SRV/A"), stubs.FetchShadowFolderStubAt(3));
    EXPECT_EQ(stubs.FetchShadowFolderStubAt(0), nullptr);
    // Five stubs are held, so positions 1 to 5 are valid; 0 and 6 give null.
    EXPECT_EQ(stubs.FetchShadowFolderStubAt(6), nullptr);

    stubs.m_nSetting = 7;
    const ByteImage image = Written(stubs);
    EXPECT_EQ(image.Prefix(8), ByteImage().u32(7).u32(5));
    // The prefix covers setting and count (8 bytes), then three strings, each a four-byte length
    // and its text: 6, 6 and 5 characters, 37 bytes in all.
    EXPECT_EQ(image.Prefix(8 + 4 + 6 + 4 + 6 + 4 + 5),
              ByteImage().u32(7).u32(5).str("/srv/z").str("Main/a").str("Alpha"));
    CShadowFolderStubList read;
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(read.m_nSetting, 7u);
    // Equal bytes after reading and writing show that the setting, the fields and the order of the
    // stubs all survive.
    EXPECT_EQ(Written(read), image);

    auto damaged = [](CKRReqBuffer& b) { CShadowFolderStubList l; l.ReadFromReqBuffer(b); };
    ReadEveryTruncation(image, damaged);
    ReadEveryFlippedByte(image, damaged);
}

/*
 * Checks the tree of repository nodes: its stored form, the links from nodes to parents and root,
 * lookups by path, name and archive base name, settings taken over from nodes above, counts,
 * detached copies and damaged input. Many tests use the three-level tree from MainSrcLib(), find
 * nodes through paths and compare pointers, since the tree holds the very objects that were added.
 * A node or file that has been added belongs to its parent, while a refused one stays with the
 * caller. The last test covers the integration settings and their list.
 */
#include "RepositoryObj.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "SCMEventList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// The path lookups take unsigned characters. Only the pointer type changes, so the text must
// outlive the call.
const unsigned char* U(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// The raw pointer is owned by nobody until a parent accepts the node, so a test that expects a
// refusal has to delete it.
CRepositoryObj* Node(const char* name, const char* archiveBaseName = "")
{
    auto* node = new CRepositoryObj;
    node->m_name = name;
    node->m_archiveBaseName = archiveBaseName;
    return node;
}

CRepositoryFile* File(const char* name)
{
    auto* file = new CRepositoryFile;
    file->m_name = name;
    return file;
}

// Writes the node with the whole subtree below it, so one image stands for a complete tree.
ByteImage Written(const CRepositoryObj& node)
{
    CKRReqBuffer buffer;
    node.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// Main (branch 3) / src (with main.c) / lib (with b.c).
std::unique_ptr<CRepositoryObj> MainSrcLib()
{
    auto root = std::unique_ptr<CRepositoryObj>(Node("Main", "MAINARCH"));
    root->m_nBranchID = 3;
    CRepositoryObj* src = Node("src", "SRCARCHV");
    CRepositoryObj* lib = Node("lib", "LIBARCHV");
    // The expectations here cannot be ASSERT_ macros, because those return without a value and
    // this function has to return the tree.
    EXPECT_TRUE(root->AddSubRepositoryObj(src, false));
    EXPECT_TRUE(src->AddSubRepositoryObj(lib, false));
    EXPECT_TRUE(src->AddRepositoryFile(File("main.c"), false));
    EXPECT_TRUE(lib->AddRepositoryFile(File("b.c"), false));
    return root;
}

TEST(RepositoryObj, LeafNodeBytes)
{
    std::unique_ptr<CRepositoryObj> node(Node("docs", "AbCdEfGh"));
    node->m_nWorkflowKind = 2;
    node->m_nWorkflowID = 7;
    // Empty file and sub-repository lists still take a count and a case byte, while the absent
    // event list is a single 0. Kind 2 and ID 7 set above are the last two fields.
    const ByteImage expected = ByteImage()
                                   .base()
                                   .str("docs")
                                   .u32(0)
                                   .str("AbCdEfGh")
                                   .str("")
                                   .u32(0)
                                   .i32(0)
                                   .u8(0)  // files: count, case byte
                                   .i32(0)
                                   .u8(0)  // sub-repositories
                                   .u8(1)  // root
                                   .u8(1)  // use parent integration
                                   .u8(1)
                                   .str("")
                                   .u32(1)  // own integration
                                   .u8(0)   // no event list
                                   .dtUnset()
                                   .u8(2)
                                   .u32(7);
    EXPECT_EQ(Written(*node), expected);
}

TEST(RepositoryObj, TreeReadBackIsLinkedToParentsAndRoot)
{
    auto root = MainSrcLib();
    CRepositoryObj* lib = root->FindRepositoryObj(U("src/lib"));
    ASSERT_NE(lib, nullptr);
    lib->m_nBranchID = 99;  // not the root's: reading must put it right
    auto* events = new CSCMEventList;
    events->AddSCMEventToList(CSCMEvent::ConstructEventOfType(SCMEventAddedToRepository), false);
    // The list was created with new and passes to the node here, so the test does not delete it.
    lib->SetEventList(events);
    const ByteImage image = Written(*root);

    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    CRepositoryObj read;
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);

    CRepositoryObj* src = read.FindRepositoryObj(U("src"));
    // A slash at the end of the path makes no difference to the lookup.
    CRepositoryObj* readLib = read.FindRepositoryObj(U("src/lib/"));
    ASSERT_NE(src, nullptr);
    ASSERT_NE(readLib, nullptr);
    // Parent links are not part of the expected bytes of a node. They have to be set up while
    // reading, and GetRoot() and the path builders depend on them.
    EXPECT_EQ(src->m_pParent, &read);
    EXPECT_EQ(readLib->m_pParent, src);
    EXPECT_EQ(readLib->GetRoot(), &read);
    // The stored 99 is replaced by the root's 3, so the nodes of one tree agree on their branch
    // whatever the image says.
    EXPECT_EQ(readLib->m_nBranchID, 3u);
    ASSERT_NE(readLib->GetEventList(), nullptr);
    EXPECT_EQ(readLib->GetEventList()->GetCount(), 1u);

    CRepositoryFile* b = read.FindRepositoryFile(U("src/lib/b.c"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_pParent, readLib);
    EXPECT_EQ(b->GetBranchID(), 3u);
    CKRString path;
    // With true the path starts with a slash, and with false, as used for the node below, it does
    // not.
    ASSERT_TRUE(b->BuildFullRepositoryPathAndNameString(path, true));
    EXPECT_EQ(Text(path), "/Main/src/lib/b.c");
    readLib->BuildRepositoryPathString(path, false);
    EXPECT_EQ(Text(path), "Main/src/lib");
    // Here the string is input as well as output: the name put in is kept and the node's path is
    // placed before it.
    path = "b.c";
    readLib->GetRepositoryPath(path);
    EXPECT_EQ(Text(path), "Main/src/lib/b.c");
    // A file's archive path is that of the node holding it and does not contain the file's name.
    ASSERT_TRUE(b->BuildArchivePathString(path));
    EXPECT_EQ(Text(path), "/LIBARCHV/data");

    // A copy of an inner node is a whole subtree, linked to the copy.
    std::unique_ptr<CRepositoryObj> copy(src->Clone());
    // The copied node has no parent even though src has one. Below it the links lead to copied
    // nodes, so the copy can outlive the original tree.
    EXPECT_EQ(copy->m_pParent, nullptr);
    CRepositoryObj* copiedLib = copy->FindRepositoryObj(U("lib"));
    ASSERT_NE(copiedLib, nullptr);
    EXPECT_EQ(copiedLib->m_pParent, copy.get());
    EXPECT_EQ(copy->FindRepositoryFile(U("lib/b.c"))->m_pParent, copiedLib);
}

TEST(RepositoryObj, PathLookupsFollowTheCaseRule)
{
    auto root = MainSrcLib();
    EXPECT_NE(root->FindRepositoryFile(U("SRC/Main.c")), nullptr);
    // A full name begins with the name of the root, and the slash in front is optional, as the
    // next lookup shows.
    EXPECT_NE(root->FindRepositoryFileUsingFullRepositoryName("/main/SRC/LIB/B.C"), nullptr);
    CRepositoryObj* lib = root->FindRepositoryObjUsingFullRepositoryName("Main/Src/Lib");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(Text(lib->m_name), "lib");
    // Asked of an inner node, the full name is still resolved from the root and not from lib.
    EXPECT_EQ(lib->FindRepositoryObjUsingFullRepositoryName("/Main"), root.get());
    // The root's name must match as a whole component, so "Mainx" may not pass just because it
    // begins with "Main".
    EXPECT_EQ(root->FindRepositoryFileUsingFullRepositoryName("Mainx/src/main.c"), nullptr);
    EXPECT_EQ(root->FindRepositoryObj(U("src/none")), nullptr);

    // Branch 3 is not the base branch: a full name that names only another
    // root resolves to this root.
    EXPECT_EQ(root->FindRepositoryObjUsingFullRepositoryName("Other"), root.get());

    // A root's own lists take their case byte from the stored form; the
    // nodes below take it from the root's flag.
    root->m_nFlags |= CRepositoryObj::kCaseSensitive;
    root->m_subRepositories.m_bCaseSensitive = 1;
    root->m_files.m_bCaseSensitive = 1;
    // Carries the root's flag down to the lists of the nodes below. Without this call src and lib
    // would go on ignoring case, and the root gets null because it has no parent.
    root->UpdateChildrensParentPointers(nullptr);
    EXPECT_EQ(root->FindRepositoryFile(U("SRC/Main.c")), nullptr);
    // Only the root's name differs in case here, which shows that the first component follows the
    // same rule as the others.
    EXPECT_EQ(root->FindRepositoryFileUsingFullRepositoryName("/main/src/lib/b.c"), nullptr);
    EXPECT_NE(root->FindRepositoryFileUsingFullRepositoryName("/Main/src/lib/b.c"), nullptr);
    EXPECT_EQ(root->FindRepositoryObj(U("SRC")), nullptr);
    EXPECT_NE(root->FindRepositoryObj(U("src")), nullptr);

    // On branch 0 the fallback to this root no longer applies, so an unknown root name gives null.
    root->m_nBranchID = 0;
    EXPECT_EQ(root->FindRepositoryObjUsingFullRepositoryName("Other"), nullptr);
}

TEST(RepositoryObj, RootNameWithSlash)
{
    std::unique_ptr<CRepositoryObj> root(Node("Proj/dev"));
    root->m_nBranchID = 4;
    ASSERT_TRUE(root->AddSubRepositoryObj(Node("src"), false));
    // The slash inside the root's name must not be taken for a separator. "Proj/dev" is matched as
    // one piece and only "src" is left to look up.
    CRepositoryObj* src = root->FindRepositoryObjUsingFullRepositoryName("Proj/dev/src");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(Text(src->m_name), "src");
    EXPECT_EQ(root->FindRepositoryObjUsingFullRepositoryName("Proj/dev"), root.get());
}

TEST(RepositoryObj, FilesAndSubRepositoriesShareOneNameSpace)
{
    std::unique_ptr<CRepositoryObj> node(Node("Main"));
    ASSERT_TRUE(node->AddRepositoryFile(File("docs"), false));
    CRepositoryObj* docs = Node("docs");
    // The file of the same name blocks the first attempt. With true the check is skipped, and
    // since the refused node was not deleted, the same pointer can be added now.
    EXPECT_FALSE(node->AddSubRepositoryObj(docs, false));
    EXPECT_TRUE(node->AddSubRepositoryObj(docs, true));
    CRepositoryFile* file = File("DOCS");
    EXPECT_FALSE(node->AddRepositoryFile(file, false));
    // The refused file was not taken over, so it is deleted here.
    delete file;
    // Null is refused even when the name check is switched off.
    EXPECT_FALSE(node->AddRepositoryFile(nullptr, true));
    EXPECT_TRUE(node->RemoveSubRepositoryObj("Docs"));
    // The second removal fails although a file called docs is still there: removing a
    // sub-repository looks at sub-repositories only. The file is removed by its own call below.
    EXPECT_FALSE(node->RemoveSubRepositoryObj("docs"));
    EXPECT_TRUE(node->RemoveRepositoryFile("docs"));
    // Positions count from 1, and the list is empty by now, so even the first position is out of
    // range.
    EXPECT_FALSE(node->RemoveRepositoryFileAt(1));
}

TEST(RepositoryObj, ArchivePathsAndArchiveBaseNames)
{
    CKRString path;
    std::unique_ptr<CRepositoryObj> node(Node("x", "AbCdEfGh"));
    node->BuildArchivePathString(path);
    EXPECT_EQ(Text(path), "/AbCdEfGh/data");
    // A base name that already starts with a slash must not get a second one.
    node->m_archiveBaseName = "/AbCdEfGh";
    node->BuildArchivePathString(path);
    EXPECT_EQ(Text(path), "/AbCdEfGh/data");

    auto root = MainSrcLib();
    const CRepositoryObj* lib = root->FindRepositoryObj(U("src/lib"));
    // The search is started at lib but finds src above it, so it is not limited to the subtree of
    // the node it is called on.
    EXPECT_EQ(lib->FindConstRepositoryObjUsingArchiveBaseName("srcarchv"), root->FindRepositoryObj(U("src")));
    EXPECT_EQ(lib->FindConstRepositoryObjUsingArchiveBaseName("libarchv"), lib);
    EXPECT_EQ(lib->FindConstRepositoryObjUsingArchiveBaseName("NONE"), nullptr);
    unsigned int index = 0;
    // Base names are compared without regard to case, and the index is the position in the root's
    // own list, where src is the only entry.
    EXPECT_EQ(root->GetRepositoryObjByArchiveBaseName("SRCarchv", &index), root->FindRepositoryObj(U("src")));
    EXPECT_EQ(index, 1u);
    // An empty base name matches nothing.
    EXPECT_EQ(root->GetRepositoryObjByArchiveBaseName("", &index), nullptr);
}

TEST(RepositoryObj, GlobalListEntriesResolveThroughTheirArchiveBaseName)
{
    std::unique_ptr<CRepositoryObj> global(Node("Main"));
    global->m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    CRepositoryObj* stored = Node("old", "AAAAAAAA");
    // Only this entry has a record ID at first, while the two base names differ in nothing but
    // case. Looking up "old" therefore leads on to the other entry.
    stored->m_nDBRecordID = 5;
    CRepositoryObj* current = Node("zcurrent", "aaaaaaaa");
    ASSERT_TRUE(global->AddSubRepositoryObj(stored, false));
    ASSERT_TRUE(global->AddSubRepositoryObj(current, false));
    EXPECT_EQ(global->FindRepositoryObj(U("old")), current);
    EXPECT_EQ(global->FindRepositoryObj(U("zcurrent")), current);
    // Once the second entry has a record ID too, none is left for "old" to resolve to, and the
    // lookup gives null rather than the stored entry.
    current->m_nDBRecordID = 6;
    EXPECT_EQ(global->FindRepositoryObj(U("old")), nullptr);
}

TEST(RepositoryObj, WorkflowAndIntegrationInForce)
{
    auto root = MainSrcLib();
    CRepositoryObj* src = root->FindRepositoryObj(U("src"));
    CRepositoryObj* lib = root->FindRepositoryObj(U("src/lib"));
    unsigned int id = 0;
    // The value in force when neither the node nor its parents have a workflow set.
    EXPECT_EQ(root->GetWorkflowID(), 0xFFFFFFFBu);
    EXPECT_EQ(lib->GetWorkflowSettingsRecursively(id), 1);
    EXPECT_EQ(id, 0xFFFFFFFBu);
    // src now has a setting of its own, and lib, still at its default kind, takes the 7 from the
    // nearest node above.
    src->m_nWorkflowKind = 2;
    src->m_nWorkflowID = 7;
    EXPECT_EQ(lib->GetWorkflowID(), 7u);
    EXPECT_EQ(lib->GetWorkflowSettingsRecursively(id), 2);
    // Kind 0 ends the search at lib itself: the result is 0 and src's 7 no longer reaches it.
    lib->m_nWorkflowKind = 0;
    EXPECT_EQ(lib->GetWorkflowID(), 0u);

    root->m_integration.m_databaseName = "Bugs";
    // With the parent's settings switched off, src supplies its own to itself and to lib below it.
    // Switched on again, the search passes src and ends at the root, although "Own" is still
    // stored in src.
    src->m_nUseParentIntegration = 0;
    src->m_integration.m_databaseName = "Own";
    EXPECT_EQ(Text(lib->GetKRProIntegrationSettings().m_databaseName), "Own");
    src->m_nUseParentIntegration = 1;
    EXPECT_EQ(Text(lib->GetKRProIntegrationSettings().m_databaseName), "Bugs");
}

TEST(RepositoryObj, CountsSkipUnloadedSubtrees)
{
    auto root = MainSrcLib();
    CRepositoryObj* src = root->FindRepositoryObj(U("src"));
    ASSERT_TRUE(root->AddRepositoryFile(File("gone.c"), false));
    root->FindRepositoryFile(U("gone.c"))->m_bMarkedForDeletion = 1;
    // Starting from 9 shows that the call overwrites its outputs instead of adding to them.
    unsigned int files = 9, deletedFiles = 9, subs = 9, deletedSubs = 9;
    root->GetSummaryCounts(true, files, deletedFiles, subs, deletedSubs, true);
    // main.c and b.c are counted, and gone.c goes into the deleted count instead.
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(deletedFiles, 1u);
    EXPECT_EQ(subs, 2u);
    EXPECT_EQ(deletedSubs, 0u);
    EXPECT_EQ(root->GetNonDeletedRepositoryFileCount(true), 2u);
    // Without descending, only the root's own files count, and its single file is marked for
    // deletion.
    EXPECT_EQ(root->GetNonDeletedRepositoryFileCount(false), 0u);

    // A node that is not loaded drops out together with what lies below it: main.c, b.c, src and
    // lib all vanish from the counts.
    src->m_nLoadStatus = CRepositoryObj::kNotLoaded;
    root->GetSummaryCounts(true, files, deletedFiles, subs, deletedSubs, true);
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(subs, 0u);
    src->m_bMarkedForDeletion = 1;
    EXPECT_EQ(root->GetNonDeletedSubRepositoryCount(), 0u);
}

TEST(RepositoryObjList, BinarySearchAndScanFindTheSameEntry)
{
    for (unsigned int size : {10u, 11u})
    {
        CRepositoryObjList list;
        for (unsigned int i = 0; i < size; ++i)
            ASSERT_TRUE(list.AddRepositoryObjToList(Node(std::string(1, static_cast<char>('a' + i)).c_str())));
        for (unsigned int i = 0; i < size; ++i)
        {
            // A path component found in place: "E/rest" with length 1.
            const std::string key = std::string(1, static_cast<char>('A' + i)) + "/rest";
            EXPECT_EQ(list.FindRepositoryObj(U(key.c_str()), 1), list.FetchRepositoryObjAt(i + 1)) << size;
        }
        // A length of -1 means the whole string, so "e/rest" is taken as a name and does not match
        // the entry e.
        EXPECT_EQ(list.FindRepositoryObj(U("e/rest"), -1), nullptr);
        EXPECT_EQ(list.FindRepositoryObj(U("q"), -1), nullptr);
        CRepositoryObj* duplicate = Node("C");
        // "C" collides with the entry c. The list refuses it, and the node has to be deleted here.
        EXPECT_FALSE(list.AddRepositoryObjToList(duplicate));
        delete duplicate;
    }
}

TEST(RepositoryObjBranchList, ANamePerBranch)
{
    CRepositoryObjBranchList list;
    CRepositoryObj* main0 = Node("Main");
    CRepositoryObj* main1 = Node("main");
    // The branch differs from that of the first node, so two names that are equal without regard
    // to case can stand side by side. The third node, on the same branch as the first, is refused.
    main1->m_nBranchID = 1;
    ASSERT_TRUE(list.AddRepositoryObjToList(main0));
    ASSERT_TRUE(list.AddRepositoryObjToList(main1));
    CRepositoryObj* again = Node("MAIN");
    EXPECT_FALSE(list.AddRepositoryObjToList(again));
    delete again;
    EXPECT_EQ(list.FindRepositoryObj(U("MAIN"), 1u), main1);
    EXPECT_EQ(list.FindRepositoryObj(U("Main"), 2u), nullptr);
}

TEST(RepositoryObjStub, DetachedCopyOfOneNode)
{
    auto root = MainSrcLib();
    // Set on the root and not on src. The stub has no parent to ask, so the copy must carry the
    // settings in force, which the check for "Bugs" below confirms.
    root->m_integration.m_databaseName = "Bugs";
    CRepositoryObj* src = root->FindRepositoryObj(U("src"));
    src->m_comment = std::string(5000, 'c').c_str();
    src->FindRepositoryObj(U("lib"))->m_bMarkedForDeletion = 1;
    CRepositoryObjStub stub;
    stub.CopyFrom(*src);
    EXPECT_EQ(stub.m_pParent, nullptr);
    EXPECT_EQ(Text(stub.m_name), "src");
    // The comment of 5000 characters is cut to 4096 in the copy.
    EXPECT_EQ(stub.m_comment.GetCharLength(), 4096u);
    EXPECT_EQ(Text(stub.m_integration.m_databaseName), "Bugs");
    ASSERT_EQ(stub.m_subRepositories.GetCount(), 1u);
    // Sub-repositories come along only as bare entries with name and deletion mark. lib holds b.c,
    // but its entry here has no files.
    const CRepositoryObj* bare = stub.m_subRepositories.FetchRepositoryObjAt(1);
    EXPECT_EQ(Text(bare->m_name), "lib");
    EXPECT_EQ(bare->m_bMarkedForDeletion, 1);
    EXPECT_EQ(bare->m_files.GetCount(), 0u);
    ASSERT_NE(stub.FindRepositoryFile(U("main.c")), nullptr);
    // The node's own files are copied in full and linked to the stub, not to the original node.
    EXPECT_EQ(stub.FindRepositoryFile(U("main.c"))->m_pParent, &stub);

    std::unique_ptr<CRepositoryObjStub> copy(stub.Clone());
    EXPECT_EQ(copy->m_comment.GetCharLength(), 4096u);
    EXPECT_EQ(copy->m_subRepositories.GetCount(), 1u);
    EXPECT_EQ(copy->FindRepositoryFile(U("main.c"))->m_pParent, copy.get());
}

TEST(RepositoryObj, DamagedTreesAreSurvived)
{
    // A chain deeper than any real tree.
    auto root = std::unique_ptr<CRepositoryObj>(Node("r"));
    CRepositoryObj* node = root.get();
    for (unsigned int i = 0; i < CRepositoryObj::kMaxTreeDepth + 20; ++i)
    {
        CRepositoryObj* child = Node("d");
        // Passing true skips the name check; the new child then becomes the parent of the next
        // one.
        node->AddSubRepositoryObj(child, true);
        node = child;
    }
    const ByteImage deep = Written(*root);
    CKRReqBuffer lenient;
    deep.FillBuffer(lenient);
    CRepositoryObj read;
    read.ReadMembersFromReqBuffer(lenient);
    unsigned int depth = 0;
    // Follows the first child down and counts the steps. Each node in this chain has at most one
    // child, so the count is the depth.
    for (const CRepositoryObj* n = &read; n->m_subRepositories.GetCount() > 0; ++depth)
        n = n->m_subRepositories.FetchRepositoryObjAt(1);
    // A lenient read cuts the tree off at the limit and keeps the upper part, whereas the strict
    // read below throws on the same bytes.
    EXPECT_LE(depth, CRepositoryObj::kMaxTreeDepth);

    CKRReqBuffer strict;
    deep.FillBuffer(strict);
    strict.m_bStrict = true;
    CRepositoryObj strictRead;
    EXPECT_THROW(strictRead.ReadMembersFromReqBuffer(strict), int);

    // A sub-repository count beyond the bytes left is refused.
    CKRReqBuffer counted;
    // One million entries are claimed while no byte follows, so the count has to be checked
    // against what is left before anything is created.
    ByteImage().i32(1000000).u8(0).FillBuffer(counted);
    CRepositoryObjList list;
    EXPECT_FALSE(list.ReadFromReqBuffer(counted));

    // Every truncation of a small tree.
    ReadEveryTruncation(Written(*MainSrcLib()), [](CKRReqBuffer& b) { CRepositoryObj().ReadMembersFromReqBuffer(b); });
}

TEST(RepositoryObj, FlippedBytesInAStoredTreeAreSurvived)
{
    auto tree = MainSrcLib();
    CRepositoryFile* b = tree->FindRepositoryFile(U("src/lib/b.c"));
    // Versions, shared files and events are absent from the plain tree. Adding them lets the
    // flipped bytes fall into those parts as well.
    b->m_versions.AddNonInheritedSimpleVersionInfo("1", "1.1", 0, CVKDateTime(), 1);
    b->AddToSharedFileList("Main/x.c");
    auto* events = new CSCMEventList;
    events->AddSCMEventToList(CSCMEvent::ConstructEventOfType(SCMEventRebased), false);
    b->SetEventList(events);
    ReadEveryFlippedByte(Written(*tree), [](CKRReqBuffer& b) { CRepositoryObj().ReadMembersFromReqBuffer(b); });
}

TEST(SCMKRProRepositoryIntegration, CopyCompareAndList)
{
    CSCMKRProRepositoryIntegration a, b;
    EXPECT_TRUE(a == b);
    b.m_databaseName = "bugs";
    EXPECT_TRUE(a != b);
    a = b;
    EXPECT_TRUE(a == b);
    // The comparison respects case, unlike the name lookups in the tree.
    b.m_databaseName = "Bugs";
    EXPECT_FALSE(a == b);

    CSCMKRProRepositoryIntegrationList list;
    list.AddItemToList(a);
    // The cast selects the overload that takes a pointer. Null is refused and leaves the list with
    // its one entry.
    EXPECT_FALSE(list.AddItemToList(static_cast<CSCMKRProRepositoryIntegration*>(nullptr)));
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    // The count is followed directly by the entry; this list stores no case byte as the lists of
    // files and sub-repositories do.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().i32(1).u8(1).str("bugs").u32(1));
    buffer.m_nPosition = ByteImage::kHeaderSize;
    ASSERT_TRUE(list.ReadFromReqBuffer(buffer));  // adds to what is held
    // One entry was held and one was read, so a caller that wants only the stored entries has to
    // start with an empty list.
    EXPECT_EQ(list.GetCount(), 2u);
}

} // namespace

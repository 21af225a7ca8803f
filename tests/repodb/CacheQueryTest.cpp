// The client queries of the repository cache: copies of repositories,
// stubs with the removal comments of their removed entries, files, paths
// in another branch, and repository trees filtered by the user's security.
#include "CacheTestSupport.h"

#include "KRDropdownData.h"
#include "KRStringList.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMFileList.h"
#include "SCMRepositoryTreeObj.h"
#include "SecurityStoreImage.h"

#include <memory>

using namespace repodbtest;

namespace
{
// The fourteen low bits set: 2^14 - 1 = 0x3FFF.
constexpr uint32_t kAll = 0x3FFF;
constexpr uint32_t kHidden = 8;  // without the bit that shows the repository

// "name[+](children)" of a client tree; '+' marks the has-sub-repositories
// flag.
std::string TreeShape(const CSCMRepositoryTreeObj& node)
{
    const CSCMFileListObj* data = node.GetData();
    std::string text = data != nullptr ? data->m_strName.GetSafeStringPtr() : "?";
    // The flag is printed apart from the children, so "b+" without brackets means that b has
    // sub-repositories which this tree does not contain.
    if (data != nullptr && (data->m_nFlags & CSCMFileListObj::kHasSubRepositories) != 0)
        text += "+";
    if (node.GetChildCount() == 0)
        return text;
    text += "(";
    for (unsigned int i = 1; i <= node.GetChildCount(); ++i)
        text += (i > 1 ? "," : "") + TreeShape(*node.FetchChildAt(i));
    return text + ")";
}

// Main with a, b and c, each holding x1..x5 without children.
struct TreeMainline
{
    // Members are destroyed in reverse order, so the directory is declared before the cache and
    // outlives it.
    ScratchDir dir;
    CRepositoryCache cache;
    TreeMainline()
    {
        CMainlineFixtureBuilder builder(dir.Dir(), "Main", FixtureDate());
        for (const char* name : {"a", "b", "c"}) {
            CRepositoryObj* sub = builder.AddRepository(builder.BaseRoot(), name);
            for (const char* leaf : {"x1", "x2", "x3", "x4", "x5"})
                builder.AddRepository(*sub, leaf);
        }
        EXPECT_TRUE(builder.Save());
        EXPECT_TRUE(Open(cache, dir.Dir()));
    }
    // A user of group 10 who sees Main, except the hidden paths.
    std::unique_ptr<CSCMNewSecurity> User(const std::vector<std::string>& hidden)
    {
        // Main grants group 10 everything, and each hidden path gets an entry of its own for the
        // same group, which takes the place of the inherited rights.
        std::vector<PathSpec> paths{{"Main", {{10, kAll}}}};
        for (const std::string& path : hidden)
            paths.push_back({path, {{10, kHidden}}});
        // The user is built over a pointer to this store, so the fixture has to outlive the user,
        // and a second call would load the same store again.
        Load(store, {{0, paths}});
        return BuildUser({43}, {10}, {{"Main", &store}}, {&cache.m_branchList});
    }
    CBaseRepositorySecurity store;
};
}  // namespace

TEST(CacheQueries, TreeWithANodeLimitExpandsOnlyWhatFits)
{
    TreeMainline m;
    const auto user = m.User({});
    CSCMRepositoryTreeObj tree;
    // Main and its three children make 4 nodes, and the five of a make 9. The five of b would make
    // 14, over the limit of 10, so b and c stay closed but keep their flag.
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("//", 0, false, false, 10, nullptr, &tree, *user), 0);
    EXPECT_EQ(TreeShape(tree), "Main+(a+(x1,x2,x3,x4,x5),b+,c+)");

    CSCMRepositoryTreeObj whole;
    // A limit of 0 means no limit: all 1 + 3 + 15 = 19 repositories are returned.
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("Main", 0, false, true, 0, nullptr, &whole, *user), 0);
    EXPECT_EQ(TreeShape(whole), "Main+(a+(x1,x2,x3,x4,x5),b+(x1,x2,x3,x4,x5),c+(x1,x2,x3,x4,x5))");
}

TEST(CacheQueries, TreeLeavesOutWhatTheUserCannotSee)
{
    TreeMainline m;
    // All of b's sub-repositories hidden: b stays, without its expander.
    const auto user = m.User({"Main/c", "Main/b/x1", "Main/b/x2", "Main/b/x3", "Main/b/x4", "Main/b/x5", "Main/a/x2"});
    CSCMRepositoryTreeObj tree;
    // A trailing slash on the path makes no difference, just as "//" stood for the root above.
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("Main/", 0, false, true, 0, nullptr, &tree, *user), 0);
    EXPECT_EQ(TreeShape(tree), "Main+(a+(x1,x3,x4,x5),b)");

    // With parents: the path from the root, the target's children below.
    CSCMRepositoryTreeObj withParents;
    // The target x3 has no children, yet with parents the tree starts at Main and also holds the
    // visible siblings on the way down.
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("Main/a/x3", 0, true, true, 0, nullptr, &withParents, *user), 0);
    EXPECT_EQ(TreeShape(withParents), "Main+(a+(x1,x3,x4,x5),b)");

    // A target on a hidden path gives a status and no tree.
    CSCMRepositoryTreeObj hidden;
    // x1 has no entry of its own; it is hidden because its parent c is. The output tree must stay
    // untouched.
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("Main/c/x1", 0, true, true, 0, nullptr, &hidden, *user), 1);
    EXPECT_EQ(hidden.GetData(), nullptr);
    EXPECT_EQ(hidden.GetChildCount(), 0u);
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("Main/a/x2", 0, true, true, 0, nullptr, &hidden, *user), 1);
    // A path that does not exist gives the same status as a hidden one, so the answer does not
    // tell the user which of the two it is.
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("Main/none", 0, false, true, 0, nullptr, &hidden, *user), 1);
    // A repository marked for deletion is refused in the same way. This comes last because it
    // changes the cache that the earlier checks use.
    m.cache.FindRepositoryObj("Main/a", 0)->m_bMarkedForDeletion = 1;
    EXPECT_EQ(m.cache.GetSCMRepositoryTree("Main/a", 0, false, true, 0, nullptr, &hidden, *user), 1);
}

TEST(CacheQueries, StatusesOfAnUninitialisedCache)
{
    CRepositoryCache cache;
    LogCapture log;
    CRepositoryObj repository;
    CKRString path;
    CSCMNewSecurity security;
    EXPECT_EQ(cache.GetRepositoryObj("Main", 0, repository), 12);
    // Status 12 has to be returned before the outputs are used: this call and the tree query pass
    // null for theirs.
    EXPECT_EQ(cache.GetRepositoryFile("Main/a", 0, false, nullptr), 12);
    EXPECT_EQ(cache.GetRenamedRepositoryPath("Main/a", 0, 1, path), 12);
    EXPECT_EQ(cache.GetSCMRepositoryTree("Main", 0, false, true, 0, nullptr, nullptr, security), 12);
    EXPECT_TRUE(log.Has(2, "Unable to get obj from repository because CRepositoryCache is not initialized."));
    EXPECT_TRUE(log.Has(2, "Unable to get file info from repository because CRepositoryCache is not initialized."));
    EXPECT_TRUE(log.Has(2, "Unable to get renamed file info from repository because CRepositoryCache is not "
                           "initialized."));
    EXPECT_TRUE(log.Has(2, "Unable to get file list from repository because CRepositoryCache is not initialized."));

}

TEST(CacheQueries, RepositoriesAndFiles)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    CRepositoryObj copy;
    // The query fills the caller's object with a copy that includes the files and
    // sub-repositories; 6 is the status for a path that is not found.
    EXPECT_EQ(cache.GetRepositoryObj("Main/src", 0, copy), 0);
    EXPECT_EQ(Shape(copy), "src(lib)");
    EXPECT_EQ(copy.m_files.GetCount(), 2u);
    EXPECT_EQ(cache.GetRepositoryObj("Main/none", 0, copy), 6);

    CRepositoryFile* util = cache.FindRepositoryFile("Main/src/util.c", 0);
    EXPECT_EQ(cache.GetRepositoryFile("Main/src/util.c", 0, false, nullptr), 0);
    // The marked file is still in the cache, but the query must answer as if it did not exist.
    util->m_bMarkedForDeletion = 1;
    EXPECT_EQ(cache.GetRepositoryFile("Main/src/util.c", 0, false, nullptr), 6);
    EXPECT_EQ(cache.GetRepositoryFile("Main/src/none.c", 0, false, nullptr), 6);

    // A share: its base's shared paths and versions come with the copy.
    CRepositoryFile* list = cache.FindRepositoryFile("Main/src/lib/list.c", 0);
    list->m_nFlags |= CRepositoryFile::kShare;
    list->AddToSharedFileList("Main/src/main.c");
    // The two files name each other: list.c is the share and main.c the file it is based on.
    cache.FindRepositoryFile("Main/src/main.c", 0)->AddToSharedFileList("Main/src/lib/list.c");
    CRepositoryFile share;
    EXPECT_EQ(cache.GetRepositoryFile("Main/src/lib/list.c", 0, true, &share), 0);
    // One version of list.c itself plus the three of main.c. The shared list is merged likewise:
    // main.c from the share and list.c from its base make 2.
    EXPECT_EQ(share.m_versions.GetCount(), 1u + 3u);
    ASSERT_NE(share.GetSharedFileList(), nullptr);
    EXPECT_EQ(share.GetSharedFileList()->GetCount(), 2u);
    EXPECT_NE(share.GetEventList(), nullptr);
}

TEST(CacheQueries, StubCarriesTheCommentsOfItsRemovedEntries)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    CRepositoryObj* src = cache.FindRepositoryObj("Main/src", 0);
    CRepositoryFile* util = cache.FindRepositoryFile("Main/src/util.c", 0);
    CRepositoryObj* lib = cache.FindRepositoryObj("Main/src/lib", 0);
    const CVKDateTime when = FixtureDate();
    // Both removals carry the same time, so the order of writing decides which is the latest. The
    // stub must report the second, "obsolete".
    for (const char* comment : {"first removal", "obsolete"})
        ASSERT_TRUE(cache.m_database.WriteSCMEventInfo(
            *util, CSCMEvent(SCMEventDeleted, "ann", comment, &when, "2", "")));
    // main.c has a removal event but is not marked for deletion, so its comment must not show up
    // in the list of removed files.
    ASSERT_TRUE(cache.m_database.WriteSCMEventInfo(*cache.FindRepositoryFile("Main/src/main.c", 0),
                                                   CSCMEvent(SCMEventDeleted, "ann", "not removed", &when, "3", "")));
    ASSERT_TRUE(cache.m_database.WriteSCMEventInfo(*lib, CSCMEvent(SCMEventDeleted, "bob", "gone lib", &when, "", "")));
    util->m_bMarkedForDeletion = 1;
    lib->m_bMarkedForDeletion = 1;

    CRepositoryObjStub stub;
    CKRDropdownData removedFiles, removedSubs;
    CKRString path;
    ASSERT_EQ(cache.GetRepositoryObjStub("Main/src", 0, true, stub, &removedFiles, &removedSubs, &path), 0);
    EXPECT_STREQ(path.GetSafeStringPtr(), "Main/src");
    EXPECT_NE(stub.GetEventList(), nullptr);
    ASSERT_EQ(removedFiles.GetCount(), 1u);
    uint32_t index = 0;
    CKRString comment;
    removedFiles.GetEntryAt(1, &index, comment);
    EXPECT_EQ(index, 2u);  // util.c, after main.c
    EXPECT_STREQ(comment.GetSafeStringPtr(), "obsolete");
    ASSERT_EQ(removedSubs.GetCount(), 1u);
    removedSubs.GetEntryAt(1, &index, comment);
    // Positions count from 1 within their own list, and lib is the only sub-repository of src.
    EXPECT_EQ(index, 1u);
    EXPECT_STREQ(comment.GetSafeStringPtr(), "gone lib");
    // Removed entries stay in the stub; otherwise the positions in the two lists would point at
    // the wrong entries.
    EXPECT_EQ(src->m_files.GetCount(), stub.m_files.GetCount());
}

TEST(CacheQueries, RenamedPathsInAnotherBranch)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    CRepositoryFile* devMain = cache.FindRepositoryFile("Main/src/main.c", 1);
    ASSERT_NE(devMain, nullptr);
    devMain->m_name = "start.c";
    // Besides the new name the file has to keep its former one, which is what links start.c in
    // branch 1 to main.c in branch 0.
    devMain->UpdateExtendedInfo("main.c", FixtureDate());
    CKRString path;
    EXPECT_EQ(cache.GetRenamedRepositoryPath("Main/src/start.c", 1, 0, path), 0);
    EXPECT_STREQ(path.GetSafeStringPtr(), "Main/src/main.c");
    // lib was never renamed, so its path is the same in both branches. Branch 2 is cached on
    // demand and can still be the target.
    EXPECT_EQ(cache.GetRenamedRepositoryPath("Main/src/lib", 1, 2, path), 0);
    EXPECT_STREQ(path.GetSafeStringPtr(), "Main/src/lib");
    // Status 6 covers both failures: feature exists in branch 1 but has no counterpart in branch
    // 0, and the path in the next call does not exist in branch 1 at all.
    EXPECT_EQ(cache.GetRenamedRepositoryPath("Main/src/feature", 1, 0, path), 6);
    EXPECT_EQ(cache.GetRenamedRepositoryPath("Main/none", 1, 0, path), 6);
}

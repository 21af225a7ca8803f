// Lookups of the repository cache: branches by name and id, repositories
// and files by path and archive name (loading on-demand branches into the
// dynamic cache), archive-name paths, the lookups and the update straight
// from the files of a branch that is not cached, and the global list kept
// in step when a repository is destroyed.
#include "CacheTestSupport.h"

#include "KRStringList.h"

#include <memory>

#include <unistd.h>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

// A null result becomes "(null)", so a failed lookup shows up as a text mismatch in EXPECT_EQ
// instead of a null dereference.
std::string PathOf(const CRepositoryObj* repository)
{
    if (repository == nullptr)
        return "(null)";
    CKRString path;
    repository->BuildRepositoryPathString(path, false);
    return path.GetSafeStringPtr();
}

// The caller gets a raw pointer and passes it to the branch list; no test deletes it afterwards.
CSCMBranch* NewBranch(uint32_t id, const char* name, int16_t type, uint32_t owner, uint32_t flags = 0)
{
    auto* branch = new CSCMBranch;
    branch->m_nDBRecordID = id;
    branch->m_strName = name;
    branch->m_nType = type;
    branch->m_nOwner = owner;
    branch->m_nFlags = flags;
    return branch;
}
}  // namespace

TEST(CacheLookups, RepositoriesByPathLoadOnDemandBranchesOnlyForTheirOwnPaths)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    // The empty path gives the root object of the base branch itself, compared by address, not a
    // copy.
    EXPECT_EQ(cache.FindRepositoryObj("", 0), &cache.m_baseBranchRoot);
    EXPECT_EQ(PathOf(cache.FindRepositoryObj("Main/src/lib", 0)), "Main/src/lib");
    EXPECT_EQ(PathOf(cache.FindRepositoryObj("/main/SRC", 0)), "Main/src");  // names ignore case
    // The sample adds feature in branch 1 alone, so the same path gives a repository there and
    // null in branch 0.
    EXPECT_EQ(PathOf(cache.FindRepositoryObj("Main/src/feature", 1)), "Main/src/feature");
    EXPECT_EQ(cache.FindRepositoryObj("Main/src/feature", 0), nullptr);
    ASSERT_NE(cache.FindRepositoryFile("Main/src/lib/list.c", 0), nullptr);
    EXPECT_EQ(cache.FindRepositoryFile("Main/src/lib/none.c", 0), nullptr);

    // Branch 2 is cached on demand: a path outside its root loads nothing.
    LogCapture log;
    EXPECT_EQ(cache.FindRepositoryObj("Other/src/lib", 2), nullptr);
    EXPECT_EQ(cache.FindRepositoryFile("Main/doc/guide.txt", 2), nullptr);
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 0u);
    // 0x10 alone is the state before loading. A successful load adds 0x10000, which is checked
    // further down.
    EXPECT_EQ(Branch(cache, 2).m_nFlags, 0x10u);

    // "/" loads it, flags it, stamps it; the next lookup uses the entry.
    CRepositoryObj* root = cache.FindRepositoryObj("/", 2);
    ASSERT_NE(root, nullptr);
    // Paths that consist of "/" mean the root of the branch asked for. Branch 2 starts at
    // Main/src, so the result is Main/src and not Main.
    EXPECT_EQ(PathOf(root), "Main/src");
    EXPECT_EQ(root->m_nBranchID, 2u);
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 1u);
    EXPECT_EQ(Branch(cache, 2).m_nFlags, 0x10u | 0x10000u);
    EXPECT_NE(cache.m_branchTimeStamps.GetTimestampAt(2 + 2), nullptr);
    CRepositoryCacheDynamicCacheEntry* entry = cache.m_dynamicCache.GetDynamicCacheEntryAt(1);
    // The last use is set back to a known low value, so the later check can tell that the lookup
    // stamped the entry again, even if both lookups ran within the same second.
    entry->m_dtLastUsed.SetBaseDateTimeFromDouble(1000.0);
    fs::remove_all(s.mainline.dir.Path("aaaaaaac"));  // the entry is used, nothing is read
    EXPECT_EQ(PathOf(cache.FindRepositoryObj("main/src/LIB", 2)), "Main/src/lib");
    EXPECT_GT(entry->m_dtLastUsed.GetSeconds(), 1000.0);
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 1u);
    // This has to be checked before the failing load further down, which does log at level 2.
    EXPECT_FALSE(log.HasPrefix(2, ""));

    // Archive names; an inactive branch is not cached at all.
    EXPECT_EQ(PathOf(cache.FindRepositoryObjByArchiveBaseName("aaaaaaac", 0)), "Main/src/lib");
    // Both calls must return the same object inside the cached entry of branch 2, not just an
    // equal one, and the file name may differ in case.
    EXPECT_EQ(cache.FindRepositoryFileByArchiveName("aaaaaaab", "UTIL.C", 2),
              cache.FindRepositoryFile("Main/src/util.c", 2));
    // The sample has no branch 9, so even an archive name that exists in the mainline finds
    // nothing.
    EXPECT_EQ(cache.FindRepositoryObjByArchiveBaseName("aaaaaaad", 9), nullptr);
    // Object files of a branch are named by archive name and branch id, so this removes the root
    // of branch 3 (Main/doc) and leaves the one of the base branch, aaaaaaad.rpo, alone. The load
    // then has to fail and be logged.
    s.mainline.Remove("aaaaaaad/aaaaaaad_3.rpo");
    EXPECT_EQ(cache.FindRepositoryObjByArchiveBaseName("aaaaaaad", 3), nullptr);
    EXPECT_TRUE(log.Has(2, "Failed to load branch into temporary cache: old"));
    // The one entry is still that of branch 2: a failed load leaves no entry behind.
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 1u);
}

TEST(CacheLookups, BranchesByNameOwnerAndState)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    // The base branch is made inactive to show that it is exempt: it must be found below without
    // asking for inactive branches, while the inactive "old" is found only when the last argument
    // is true.
    Branch(cache, 0).m_nFlags |= kSCMBranchFlagInactive;
    // Two branches whose names differ only in case, so the owner has to decide: owner 7 gets
    // branch 5, owner 8 gets branch 6, and owner 9 gets neither. For "Dev" and "MAIN" the owner
    // passed in does not matter.
    cache.m_branchList.AddSCMBranchToList(NewBranch(5, "ws", 0, 7));
    cache.m_branchList.AddSCMBranchToList(NewBranch(6, "WS", 0, 8));
    CSCMBranch* removed = NewBranch(7, "retired", 1, 0);
    // A branch with this mark stays in the list but is found only when the third argument is true.
    removed->m_bMarkedForDeletion = 1;
    cache.m_branchList.AddSCMBranchToList(removed);

    // The same answers from the scan (8 branches) and from the sorted
    // references (11 and more).
    for (bool sorted : {false, true}) {
        // The second pass builds on the list of the first: 8 branches plus these 3 make 11, enough
        // for the sorted references to be built.
        if (sorted)
            for (uint32_t id : {8u, 9u, 10u})
                cache.m_branchList.AddSCMBranchToList(NewBranch(id, id == 8 ? "x" : id == 9 ? "y" : "z", 1, 0));
        // The branches were added straight to the list, so the references have to be rebuilt
        // before the lookups. The assertion after it makes sure that each pass really tests the
        // search it is named after.
        cache.RebuildBranchListSortedReferences();
        ASSERT_EQ(cache.m_pSortedBranchReferences != nullptr, sorted);
        SCOPED_TRACE(sorted ? "sorted references" : "scan");
        EXPECT_EQ(cache.FindSCMBranchByName("MAIN", 99, false, false), &Branch(cache, 0));
        EXPECT_EQ(cache.FindSCMBranchByName("ws", 7, false, false), &Branch(cache, 5));
        EXPECT_EQ(cache.FindSCMBranchByName("ws", 8, false, false), &Branch(cache, 6));
        EXPECT_EQ(cache.FindSCMBranchByName("ws", 9, false, false), nullptr);
        EXPECT_EQ(cache.FindSCMBranchByName("Dev", 123, false, false), &Branch(cache, 1));
        EXPECT_EQ(cache.FindSCMBranchByName("retired", 0, false, false), nullptr);
        EXPECT_EQ(cache.FindSCMBranchByName("retired", 0, true, false), removed);
        EXPECT_EQ(cache.FindSCMBranchByName("old", 0, false, false), nullptr);
        EXPECT_EQ(cache.FindSCMBranchByName("old", 0, false, true), &Branch(cache, 3));
        // Unlike a branch marked for deletion or an inactive one, a destroyed branch is not found
        // even with both arguments true.
        EXPECT_EQ(cache.FindSCMBranchByName("gone", 0, true, true), nullptr);
    }
    EXPECT_EQ(cache.FindSCMBranchByID(4), nullptr);  // destroyed
    EXPECT_EQ(cache.FindSCMBranchByID(1), &Branch(cache, 1));

    CRepositoryCache uninitialised;
    LogCapture log;
    EXPECT_EQ(uninitialised.FindSCMBranchByName("Main", 0, true, true), nullptr);
    EXPECT_TRUE(log.Has(2, "Unable to get Branch ID from repository because CRepositoryCache is not initialized."));
}

TEST(CacheLookups, ArchiveNamePathsInTheGlobalList)
{
    OpenSample s;
    CKRString out;
    EXPECT_TRUE(s.cache.BuildFullPathUsingArchiveNames("aaaaaaaa", "", out));
    EXPECT_STREQ(out.GetSafeStringPtr(), "aaaaaaaa");
    // The path is put together from the archive names of all parents: Main is aaaaaaaa, src is
    // aaaaaaab, feature is aaaaaaae, and the file name is appended as given. Feature exists only
    // in branch 1, yet no branch has to be passed because the global list holds it.
    EXPECT_TRUE(s.cache.BuildFullPathUsingArchiveNames("aaaaaaae", "new.c", out));
    EXPECT_STREQ(out.GetSafeStringPtr(), "aaaaaaaa/aaaaaaab/aaaaaaae/new.c");
    EXPECT_FALSE(s.cache.BuildFullPathUsingArchiveNames("zzzzzzzz", "", out));

    CRepositoryObj* parent = nullptr;
    // The archive name of the child comes back in the string and the repository that holds it in
    // the pointer. The last call below shows that the pointer argument may be null.
    EXPECT_TRUE(s.cache.FindArchiveBaseNameForPath("Main/src", "feature", 0, out, &parent));
    EXPECT_STREQ(out.GetSafeStringPtr(), "aaaaaaae");
    EXPECT_EQ(PathOf(parent), "Main/src");
    EXPECT_FALSE(s.cache.FindArchiveBaseNameForPath("Main/src", "none", 0, out, nullptr));
}

// A lookup in a branch that is not cached reads only the object files on
// its path: the others may be gone.
TEST(CacheLookups, NonCachedLookupsReadOnlyTheFilesOnThePath)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    // The files are removed only after the cache was opened, so what fails below is the direct
    // reading and not the opening.
    fs::remove(s.mainline.dir.Path("aaaaaaad/aaaaaaad.rpo"));  // doc
    fs::remove(s.mainline.dir.Path("aaaaaaac/aaaaaaac.rpo"));  // src/lib
    const CSCMBranch& base = Branch(cache, 0);

    // The non-cached lookups return objects that the caller must delete, hence the unique_ptr
    // around each result, even where null is expected. The last argument decides whether the
    // events are read as well: they are present here and null in the next lookup.
    std::unique_ptr<CRepositoryFile> file(cache.FindNonCachedRepositoryFile("Main/src/main.c", base, true));
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->m_name.GetSafeStringPtr(), "main.c");
    EXPECT_EQ(file->m_versions.GetCount(), 3u);
    EXPECT_NE(file->GetEventList(), nullptr);
    // The path begins with a component, x, that is no archive name of the sample, and the file is
    // found all the same.
    std::unique_ptr<CRepositoryFile> byArchive(
        cache.FindNonCachedRepositoryFileWithPathUsingArchiveNames("x/aaaaaaaa/aaaaaaab/main.c", base, false));
    ASSERT_NE(byArchive, nullptr);
    EXPECT_EQ(byArchive->GetEventList(), nullptr);
    std::unique_ptr<CRepositoryObjStub> stub(cache.FindNonCachedRepositoryObjStub("Main/src", base, false));
    ASSERT_NE(stub, nullptr);
    // main.c and util.c are listed in the object file of src, so the missing file of lib does no
    // harm here.
    EXPECT_EQ(stub->m_files.GetCount(), 2u);

    // Here lib is on the path itself, so its missing object file makes the lookup fail.
    EXPECT_EQ(std::unique_ptr<CRepositoryFile>(cache.FindNonCachedRepositoryFile("Main/src/lib/list.c", base, false)),
              nullptr);
    // The root name has to match as a whole component: "Mainx" begins with "Main" but finds
    // nothing.
    EXPECT_EQ(std::unique_ptr<CRepositoryFile>(cache.FindNonCachedRepositoryFile("Mainx/src/main.c", base, false)),
              nullptr);
    // A path that ends at a repository is not a file and gives null.
    EXPECT_EQ(std::unique_ptr<CRepositoryFile>(cache.FindNonCachedRepositoryFile("Main/src", base, false)), nullptr);
    EXPECT_EQ(std::unique_ptr<CRepositoryFile>(cache.FindNonCachedRepositoryFile("Main/src/main.c",
                                                                                 Branch(cache, 4), false)),
              nullptr);  // destroyed
}

TEST(CacheLookups, FileOfAnUncachedBranchIsUpdatedInItsObjectFile)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    const CSCMBranch& onDemand = Branch(cache, 2);
    std::unique_ptr<CRepositoryFile> file(cache.FindNonCachedRepositoryFile("Main/src/lib/list.c", onDemand, false));
    ASSERT_NE(file, nullptr);
    file->m_nSize = 4242;
    file->m_nFlags |= CRepositoryFile::kShare;
    // The update finds its file through the path, ignoring case, and writes the passed values to
    // disk. The read that follows builds a new object, so it proves what was stored.
    ASSERT_TRUE(cache.UpdateNonCachedRepositoryFile("main/src/lib/list.c", onDemand, *file, nullptr));
    std::unique_ptr<CRepositoryFile> read(cache.FindNonCachedRepositoryFile("Main/src/lib/list.c", onDemand, false));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->m_nSize, 4242u);
    EXPECT_EQ(read->m_versions.GetCount(), 0u);  // a share keeps no versions of its own
    // Reading and updating through the files must not load the on-demand branch into the dynamic
    // cache.
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 0u);

    EXPECT_FALSE(cache.UpdateNonCachedRepositoryFile("Main/src", onDemand, *file, nullptr));
    EXPECT_FALSE(cache.UpdateNonCachedRepositoryFile("Main/src/lib/none.c", onDemand, *file, nullptr));
    // Without write permission on the directory of lib the object file can still be read but not
    // rewritten, so the update gets as far as the write and fails there.
    fs::permissions(s.mainline.dir.Path("aaaaaaac"), fs::perms::owner_read | fs::perms::owner_exec);
    LogCapture log;
    const bool written = cache.UpdateNonCachedRepositoryFile("Main/src/lib/list.c", onDemand, *file, nullptr);
    // The permissions are restored before any check, so the directory is writable again whatever
    // the result was.
    fs::permissions(s.mainline.dir.Path("aaaaaaac"), fs::perms::owner_all);
    // Root is not bound by permission bits and the write may succeed, so the failure is checked
    // only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(written);
        EXPECT_TRUE(log.Has(2, "Error updating uncached branch. WriteRepositoryObj failed."));
    }
}

// A share found in an uncached branch carries its base's shared paths;
// a share whose shared list leads back to itself ends the search.
TEST(CacheLookups, NonCachedShareTakesItsBase)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    const CSCMBranch& onDemand = Branch(cache, 2);
    std::unique_ptr<CRepositoryFile> util(cache.FindNonCachedRepositoryFile("Main/src/util.c", onDemand, false));
    ASSERT_NE(util, nullptr);
    // util.c becomes the base and names list.c; below, list.c becomes a share that names util.c.
    // Both are written to disk because the lookup under test reads only from there.
    util->m_nFlags |= CRepositoryFile::kShareBase;
    util->AddToSharedFileList("Main/src/lib/list.c");
    ASSERT_TRUE(cache.UpdateNonCachedRepositoryFile("Main/src/util.c", onDemand, *util, nullptr));
    std::unique_ptr<CRepositoryFile> list(cache.FindNonCachedRepositoryFile("Main/src/lib/list.c", onDemand, false));
    list->m_nFlags |= CRepositoryFile::kShare;
    list->AddToSharedFileList("Main/src/util.c");
    ASSERT_TRUE(cache.UpdateNonCachedRepositoryFile("Main/src/lib/list.c", onDemand, *list, nullptr));

    std::unique_ptr<CRepositoryFile> share(cache.FindNonCachedRepositoryFile("Main/src/lib/list.c", onDemand, true));
    ASSERT_NE(share, nullptr);
    const CKRStringList* shared = share->GetSharedFileList();
    ASSERT_NE(shared, nullptr);
    // The share's own entry, Main/src/util.c, comes first and the path taken from the base,
    // Main/src/lib/list.c, second: 1 + 1 = 2.
    ASSERT_EQ(shared->GetCount(), 2u);
    EXPECT_STREQ(shared->GetStringAt(2)->GetSafeStringPtr(), "Main/src/lib/list.c");

    // Plain assignment drops the share base flag, so following the shared paths goes from list.c
    // to util.c and back without meeting a base. The lookup must still end and return the share.
    util->m_nFlags = CRepositoryFile::kShare;  // now the two name each other
    ASSERT_TRUE(cache.UpdateNonCachedRepositoryFile("Main/src/util.c", onDemand, *util, nullptr));
    share.reset(cache.FindNonCachedRepositoryFile("Main/src/lib/list.c", onDemand, true));
    EXPECT_NE(share, nullptr);
}

TEST(CacheLookups, DestroyedRepositoryLeavesTheGlobalListOnlyWhenNoBranchHasItsPath)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    // The empty path with branch 1 gives the root of that branch, which is Main/src.
    CRepositoryObj* devSrc = cache.FindRepositoryObj("", 1);
    ASSERT_NE(devSrc, nullptr);

    // lib is still in branches 0 and 2: nothing changes.
    std::unique_ptr<CRepositoryObj> lib(devSrc->m_subRepositories.FetchRepositoryObjAt(2)->Clone());
    // The sync receives nothing but the repository, so the clone is linked to its parent for its
    // full path to be worked out.
    lib->UpdateChildrensParentPointers(devSrc);
    EXPECT_EQ(cache.SyncDefaultBranchWithDestroyedBranch(*lib), 0);
    EXPECT_NE(cache.m_globalRepositoryList.FindRepositoryObjUsingFullRepositoryName("Main/src/lib"), nullptr);

    // feature is only in branch 1: once it left branch 1 its global entry
    // and the entry's object file go.
    CRepositoryObj* feature = cache.FindRepositoryObj("Main/src/feature", 1);
    ASSERT_NE(feature, nullptr);
    // The clone is taken before the original is removed from its branch, so the sync has an object
    // that does not depend on the branch's tree.
    std::unique_ptr<CRepositoryObj> destroyed(feature->Clone());
    destroyed->UpdateChildrensParentPointers(devSrc);
    ASSERT_TRUE(devSrc->RemoveSubRepositoryObj("feature"));
    // The branch is written as well, so neither the loaded tree nor the stored file of branch 1
    // still has feature when the sync looks for other users of the path.
    ASSERT_TRUE(cache.m_database.WriteRepositoryObj(*devSrc, false, false));
    // The suffix 4294967294 is 2^32 - 2 and marks the object file of the global list, as _3 marks
    // that of branch 3.
    ASSERT_TRUE(Exists(s.mainline.dir.Path("aaaaaaae/aaaaaaae_4294967294.rpo")));
    EXPECT_EQ(cache.SyncDefaultBranchWithDestroyedBranch(*destroyed), 0);
    EXPECT_EQ(cache.m_globalRepositoryList.FindRepositoryObjUsingFullRepositoryName("Main/src/feature"), nullptr);
    EXPECT_FALSE(Exists(s.mainline.dir.Path("aaaaaaae/aaaaaaae_4294967294.rpo")));
    CRepositoryCache reopened;
    // The first cache is closed before another one opens the same directory. The reopened list
    // proves that the removal was stored and not just made in memory.
    cache.UnitializeRepository();
    ASSERT_TRUE(Open(reopened, s.mainline.dir.Dir()));
    EXPECT_EQ(Shape(reopened.m_globalRepositoryList), "Main(doc,src(lib))");
}

// Two names of one archive directory in the global list (a repository
// renamed in some branch): destroying one name keeps the directory and the
// other name.
TEST(CacheLookups, DestroyedRepositoryWithARenamedEntryKeepsTheArchiveDirectory)
{
    for (bool destroyedUnderRenamedName : {false, true}) {
        SCOPED_TRACE(destroyedUnderRenamedName ? "old name" : "current name");
        // Each pass needs a fresh sample, because the sync changes both the global list and the
        // files.
        OpenSample s;
        CRepositoryCache& cache = s.cache;
        CRepositoryObj* globalSrc = cache.m_globalRepositoryList.FindRepositoryObjUsingFullRepositoryName("Main/src");
        auto* renamed = new CRepositoryObj;
        renamed->m_name = "features";
        renamed->m_archiveBaseName = "aaaaaaae";
        renamed->m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
        renamed->m_nDBRecordID = 5;  // the renamed mark
        ASSERT_TRUE(globalSrc->AddSubRepositoryObj(renamed, false));
        renamed->UpdateChildrensParentPointers(globalSrc);

        CRepositoryObj* devSrc = cache.FindRepositoryObj("", 1);
        std::unique_ptr<CRepositoryObj> destroyed(cache.FindRepositoryObj("Main/src/feature", 1)->Clone());
        destroyed->UpdateChildrensParentPointers(devSrc);
        // Only the clone gets the other name. Branch 1 still calls its repository feature, so the
        // removal below uses that name in both passes.
        if (destroyedUnderRenamedName)
            destroyed->m_name = "features";
        ASSERT_TRUE(devSrc->RemoveSubRepositoryObj("feature"));
        ASSERT_TRUE(cache.m_database.WriteRepositoryObj(*devSrc, false, false));

        EXPECT_EQ(cache.SyncDefaultBranchWithDestroyedBranch(*destroyed), 0);
        EXPECT_TRUE(Exists(s.mainline.dir.Path("aaaaaaae/aaaaaaae_4294967294.rpo")));
        // The name that was not destroyed stays, on the entry of record -1.
        EXPECT_EQ(Shape(*globalSrc), destroyedUnderRenamedName ? "src(feature,lib)" : "src(features,lib)");
        // Both possible names sort before lib, so the entry that was kept is at position 1 in
        // either pass.
        const CRepositoryObj* kept = globalSrc->m_subRepositories.FetchRepositoryObjAt(1);
        EXPECT_STREQ(kept->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaae");
        // When feature is destroyed, the name that stays is the one added above with record id 5,
        // so the sync must not leave that id on the kept entry.
        EXPECT_TRUE(kept->IsNewDBRecordID());
    }
}

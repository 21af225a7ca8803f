// The dynamic branch cache: its entries, the choice of the branch to drop,
// the maintenance at the branch limit, moves between the branch roots and
// the dynamic cache, and the time stamps.
#include "CacheTestSupport.h"

#include <memory>

using namespace repodbtest;

namespace
{
// Made on the heap because an entry that accepts a root takes it over; a refused root stays with
// the caller and has to be freed there.
CRepositoryObj* NewRoot(uint32_t branchID, const char* name = "root")
{
    auto* root = new CRepositoryObj;
    root->m_nBranchID = branchID;
    root->m_name = name;
    return root;
}

// Entries for branches first..first+count-1, all used within the idle
// time: a minute ago, `oldest` two minutes ago.
void FillDynamicCache(CRepositoryCache& cache, uint32_t first, uint32_t count, uint32_t oldest)
{
    // Read once, so that the ages are measured from the same instant. They have to lie close to
    // the present, since maintenance also drops idle entries and would otherwise remove more than
    // the test counts on.
    CVKDateTime now;
    now.SetWithCurrentDateTime();
    for (uint32_t branch = first; branch < first + count; ++branch) {
        ASSERT_TRUE(cache.m_dynamicCache.AddDynamicCacheEntryForRootRepo(NewRoot(branch)));
        CRepositoryCacheDynamicCacheEntry* entry = cache.m_dynamicCache.GetDynamicCacheEntryForBranch(branch);
        entry->m_dtLastUsed.SetBaseDateTimeFromDouble(now.GetSeconds() - (branch == oldest ? 120.0 : 60.0));
    }
}

}  // namespace

TEST(DynamicCache, EntriesOnePerBranchAndTheOldestNearestTheEnd)
{
    CRepositoryCacheDynamicCacheArray array(20);
    EXPECT_EQ(array.FindOldestDynamicCacheEntry(), CRepositoryCacheDynamicCacheArray::kNoBranch);
    EXPECT_FALSE(array.AddDynamicCacheEntryForRootRepo(nullptr));
    CRepositoryObj* first = NewRoot(5, "first");
    ASSERT_TRUE(array.AddDynamicCacheEntryForRootRepo(first));
    std::unique_ptr<CRepositoryObj> second(NewRoot(5, "second"));
    EXPECT_FALSE(array.AddDynamicCacheEntryForRootRepo(second.get()));  // the caller keeps it
    EXPECT_EQ(array.GetRootRepoForBranch(5), first);
    ASSERT_TRUE(array.AddDynamicCacheEntryForRootRepo(NewRoot(6)));
    ASSERT_TRUE(array.AddDynamicCacheEntryForRootRepo(NewRoot(7)));

    // Entries stand in the order they were added, so branches 5 and 7 get 100 and branch 6 gets
    // 500. Of the two oldest, 7 stands nearer the end and is chosen.
    for (unsigned int i = 1; i <= 3; ++i)
        array.GetDynamicCacheEntryAt(i)->m_dtLastUsed.SetBaseDateTimeFromDouble(i == 2 ? 500.0 : 100.0);
    EXPECT_EQ(array.FindOldestDynamicCacheEntry(), 7u);  // equal times: the one nearest the end
    CVKDateTime cutOff;
    cutOff.SetBaseDateTimeFromDouble(300.0);
    // With a cut-off at 300 both 5 and 7 qualify. At 100 neither does, because a time equal to the
    // cut-off is not older.
    EXPECT_EQ(array.FindDynamicCacheEntryOlderThan(cutOff), 7u);
    cutOff.SetBaseDateTimeFromDouble(100.0);
    EXPECT_EQ(array.FindDynamicCacheEntryOlderThan(cutOff), CRepositoryCacheDynamicCacheArray::kNoBranch);

    // Takes the entry out and passes its root to the caller, who has to free it.
    std::unique_ptr<CRepositoryObj> taken(array.GetRootRepoAndRemoveEntryForBranch(6));
    EXPECT_EQ(taken->m_nBranchID, 6u);
    EXPECT_TRUE(array.DeleteDynamicCacheEntryForBranch(7));
    EXPECT_FALSE(array.DeleteDynamicCacheEntryForBranch(7));
    EXPECT_EQ(array.GetCount(), 1u);
}

TEST(DynamicCache, MaintenanceDropsTheLeastRecentlyUsedAboveFiftyBranches)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    FillDynamicCache(cache, 100, 50, 120);
    // Fifty entries used within the last two minutes are at the limit, not above it, so nothing
    // goes.
    EXPECT_TRUE(cache.MaintainDynamicallyCachedBranches(0));
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 50u);

    ASSERT_TRUE(cache.m_dynamicCache.AddDynamicCacheEntryForRootRepo(NewRoot(150)));
    // Here the whole-cache id trims the cache to its limit and drops one entry, branch 120 with
    // its two minutes. Passed to UncacheDynamicallyCachedBranch, the same id empties the dynamic
    // cache.
    EXPECT_TRUE(cache.MaintainDynamicallyCachedBranches(CRepositoryCache::kWholeCacheID));
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 50u);
    EXPECT_EQ(cache.m_dynamicCache.GetDynamicCacheEntryForBranch(120), nullptr);
    EXPECT_NE(cache.m_dynamicCache.GetDynamicCacheEntryForBranch(150), nullptr);
    uint32_t main = 0, dynamic = 0;
    cache.GetCurrentCachedBranchCounts(main, dynamic);
    EXPECT_EQ(main, 2u);  // branch 1's root and the base branch
    EXPECT_EQ(dynamic, 50u);

    // An idle entry goes even below the limit; an explicit branch goes
    // whatever its age.
    cache.m_dynamicCache.GetDynamicCacheEntryForBranch(130)->m_dtLastUsed.SetBaseDateTimeFromDouble(1000.0);
    EXPECT_TRUE(cache.MaintainDynamicallyCachedBranches(0));
    EXPECT_EQ(cache.m_dynamicCache.GetDynamicCacheEntryForBranch(130), nullptr);
    EXPECT_TRUE(cache.MaintainDynamicallyCachedBranches(150));
    EXPECT_EQ(cache.m_dynamicCache.GetDynamicCacheEntryForBranch(150), nullptr);
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 48u);
}

TEST(DynamicCache, LoadingAndDroppingOnDemandBranches)
{
    OpenSample s;
    CRepositoryCache& cache = s.cache;
    CRepositoryObj* root = cache.GetDynamicallyCachedBranchRootRepo(2, true);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Shape(*root), "Main/src(lib)");
    // The second argument permits loading. Without it the call still finds the entry just made and
    // returns the same root.
    EXPECT_EQ(cache.GetDynamicallyCachedBranchRootRepo(2, false), root);

    EXPECT_TRUE(cache.UncacheDynamicallyCachedBranch(2));
    EXPECT_EQ(Branch(cache, 2).m_nFlags, 0x10u);
    EXPECT_FALSE(cache.UncacheDynamicallyCachedBranch(2));

    // Flagged loaded without an entry: never loaded here.
    Branch(cache, 2).m_nFlags |= kSCMBranchFlagLoadedInCache;
    EXPECT_EQ(cache.GetDynamicallyCachedBranchRootRepo(2, true), nullptr);
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 0u);
    Branch(cache, 2).m_nFlags &= ~static_cast<uint32_t>(kSCMBranchFlagLoadedInCache);

    // Into the branch roots and back; dropping everything clears every flag.
    ASSERT_TRUE(cache.MoveDynamicallyCachedBranchToMainCache(Branch(cache, 2), true));
    EXPECT_EQ(cache.m_branchRoots.GetCount(), 2u);
    EXPECT_EQ(Branch(cache, 2).m_nFlags, 0x10u | 0x10000u);
    EXPECT_TRUE(cache.MoveMainCachedBranchToDynamicCache(2));
    EXPECT_TRUE(cache.MoveMainCachedBranchToDynamicCache(1));
    EXPECT_FALSE(cache.MoveMainCachedBranchToDynamicCache(1));
    EXPECT_EQ(cache.m_branchRoots.GetCount(), 0u);
    EXPECT_EQ(cache.m_dynamicCache.GetCount(), 2u);
    EXPECT_NE(cache.FindRepositoryObj("Main/src/feature", 1), nullptr);
    EXPECT_TRUE(cache.MoveDynamicallyCachedBranchToMainCache(Branch(cache, 1), false));
    // Branch 3 is not cached and false forbids loading it, so the move fails.
    EXPECT_FALSE(cache.MoveDynamicallyCachedBranchToMainCache(Branch(cache, 3), false));
    EXPECT_TRUE(cache.UncacheDynamicallyCachedBranch(CRepositoryCache::kWholeCacheID));
    EXPECT_EQ(Branch(cache, 2).m_nFlags, 0x10u);
    EXPECT_EQ(Branch(cache, 1).m_nFlags, 0x10000u);  // in the branch roots, not touched

    LogCapture log;
    // Without this file branch 3 cannot be loaded, so the move fails even though loading is
    // permitted.
    s.mainline.Remove("aaaaaaad/aaaaaaad_3.rpo");
    EXPECT_FALSE(cache.MoveDynamicallyCachedBranchToMainCache(Branch(cache, 3), true));
    EXPECT_TRUE(log.Has(2, "Failed to load branch into cacheMain/doc"));
}

TEST(DynamicCache, TimeStampsGrowWithUnsetEntriesAndFallBackToTheCacheStamp)
{
    CRepositoryCache cache;
    cache.m_dtCacheTimeStamp.SetBaseDateTimeFromDouble(777.0);
    cache.UpdateCacheTimeStamp(5);
    // The stamp for branch 5 stands at position 7, with the global list's at position 1, so the
    // array grows to seven entries and the six in front are made unset.
    ASSERT_EQ(cache.m_branchTimeStamps.GetCount(), 7u);
    for (unsigned int i = 1; i <= 6; ++i)
        EXPECT_FALSE(cache.m_branchTimeStamps.GetTimestampAt(i)->IsDateTimeSet()) << i;
    EXPECT_TRUE(cache.m_branchTimeStamps.GetTimestampAt(7)->IsDateTimeSet());
    // Comparing addresses shows that the stored stamp itself is returned, not a copy.
    EXPECT_EQ(&cache.GetCacheTimeStamp(5), cache.m_branchTimeStamps.GetTimestampAt(7));
    EXPECT_EQ(cache.GetCacheTimeStamp(9).GetSeconds(), 777.0);
    // Position 1 is still unset, yet it is returned as it is. The cache stamp 777 stands in for a
    // position the array does not have, as for branch 9 above.
    EXPECT_EQ(&cache.GetCacheTimeStamp(CRepositoryCache::kGlobalListID), cache.m_branchTimeStamps.GetTimestampAt(1));
}

// Workspace branches leaving their owner's space: the refusals of making a
// baseline and of changing the owner in their order (nothing changes), a
// workspace chain made baselines, an owner change carried to every
// workspace branch below, and the branch history.
#include "CacheTestSupport.h"

#include "SCMEvent.h"
#include "SCMEventList.h"

using namespace cachetest;

namespace
{
// Branch records (no trees): the workspace chain w1 < w2 < w3 of user 5,
// w4 of user 5 under w2, the baseline rel, the workspace "w1" of user 6,
// and the workspace "mine" of user 6 and of user 5.
struct Workspaces : Mainline
{
    Workspaces()
    {
        CRepositoryCache& cache = Cache();
        AddBranchRecord(cache, 1, "w1", eBranchTypeWorkspace, 5);
        AddBranchRecord(cache, 2, "w2", eBranchTypeWorkspace, 5, false, 1);
        AddBranchRecord(cache, 3, "w3", eBranchTypeWorkspace, 5, false, 2);
        AddBranchRecord(cache, 4, "w4", eBranchTypeWorkspace, 5, false, 2);
        AddBranchRecord(cache, 5, "rel", eBranchTypeBaseline);
        AddBranchRecord(cache, 6, "W1", eBranchTypeWorkspace, 6);
        AddBranchRecord(cache, 7, "mine", eBranchTypeWorkspace, 6);
        AddBranchRecord(cache, 8, "mine", eBranchTypeWorkspace, 5);
        AddBranchRecord(cache, 9, "w4", eBranchTypeWorkspace, 7);
    }
    const CSCMBranch& Record(uint32_t id)
    {
        return *static_cast<CSCMBranch*>(Cache().m_branchList.FindItemByRecordID(id));
    }
    std::vector<int> History(uint32_t id)
    {
        CSCMEventList events;
        EXPECT_EQ(Cache().GetBranchHistory(id, &events), 0);
        std::vector<int> types;
        for (unsigned int i = 1; i <= events.GetCount(); ++i)
            types.push_back(events.FetchSCMEventAt(i)->m_nEventType);
        return types;
    }
};
}  // namespace

TEST(CacheWorkspaceBranch, BaselineRefusalsAndChain)
{
    Workspaces w;
    CRepositoryCache& cache = w.Cache();
    const std::string before = w.scenario.Dump();
    const struct
    {
        uint32_t id;
        bool ancestors;
        const char* newName;
        int expected;
    } rows[] = {
        {2, true, "a/b", 165}, {2, true, "a*b", 165}, {99, true, "", 45},  {5, true, "", 164},
        {2, false, "", 170},   {1, false, "REL", 166}, {1, false, "", 166}, {3, true, "x", 167},
    };
    for (const auto& row : rows)
        EXPECT_EQ(cache.MakeWorkspaceBranchBaseline(row.id, "ann", "admin", "", row.ancestors, row.newName),
                  row.expected)
            << row.id << " " << row.newName;
    EXPECT_EQ(w.scenario.Dump(), before);

    // Without the clash of w1's name, w3 and its workspace ancestors become
    // baselines, each with its own event; w3 takes its new name.
    ASSERT_EQ(cache.DeleteSCMBranch(6, "", 1, "admin"), 0);
    ASSERT_EQ(cache.MakeWorkspaceBranchBaseline(3, "ann", "admin", "done", true, "w3 final"), 0);
    for (const uint32_t id : {1u, 2u, 3u}) {
        EXPECT_EQ(w.Record(id).m_nType, eBranchTypeBaseline) << id;
        EXPECT_EQ(w.Record(id).m_nOwner, 0u) << id;
    }
    EXPECT_STREQ(w.Record(3).m_strName.GetSafeStringPtr(), "w3 final");
    EXPECT_EQ(w.Record(4).m_nType, eBranchTypeWorkspace);
    EXPECT_EQ(w.History(3), (std::vector<int>{SCMEventBranchRenamed, SCMEventBranchTypeChange}));
    EXPECT_EQ(w.History(1), std::vector<int>{SCMEventBranchTypeChange});
    CSCMEventList events;
    ASSERT_EQ(cache.GetBranchHistory(2, &events), 0);
    const auto* change = dynamic_cast<const CSCMEventBranchTypeChange*>(events.FetchSCMEventAt(1));
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->m_nOldType, eBranchTypeWorkspace);
    EXPECT_EQ(change->m_nNewType, eBranchTypeBaseline);
    EXPECT_STREQ(change->m_previousOwner.GetSafeStringPtr(), "ann");
    EXPECT_TRUE(w.scenario.ReloadAndCompare()) << w.scenario.FailureText();

    EXPECT_EQ(w.Cache().GetBranchHistory(0xFFFFFFFF, &events), 45);
    EXPECT_EQ(w.Cache().GetBranchHistory(2, nullptr), 16);
}

TEST(CacheWorkspaceBranch, OwnerChange)
{
    Workspaces w;
    CRepositoryCache& cache = w.Cache();
    const std::string before = w.scenario.Dump();
    const struct
    {
        uint32_t id;
        uint32_t newOwner;
        const char* newName;
        int expected;
    } rows[] = {
        {1, 5, "x|y", 165}, {99, 6, "", 45}, {5, 6, "", 164}, {2, 6, "", 170},
        {1, 5, "", 166},    {8, 6, "", 166}, {1, 7, "", 168}, {1, 6, "", 166},
    };
    for (const auto& row : rows)
        EXPECT_EQ(cache.ChangeWorkspaceBranchOwner(row.id, "ann", 5, "cid", row.newOwner, "admin", "", row.newName),
                  row.expected)
            << row.id << " to " << row.newOwner;
    EXPECT_EQ(w.scenario.Dump(), before);

    // Renamed on the way, w1 and every workspace branch below it pass to
    // user 6, each with an owner-change event.
    ASSERT_EQ(cache.ChangeWorkspaceBranchOwner(1, "ann", 5, "cid", 6, "admin", "yours", "first"), 0);
    for (const uint32_t id : {1u, 2u, 3u, 4u})
        EXPECT_EQ(w.Record(id).m_nOwner, 6u) << id;
    EXPECT_EQ(w.Record(8).m_nOwner, 5u);
    EXPECT_STREQ(w.Record(1).m_strName.GetSafeStringPtr(), "first");
    EXPECT_EQ(w.History(1), (std::vector<int>{SCMEventBranchRenamed, SCMEventBranchOwnerChange}));
    CSCMEventList events;
    ASSERT_EQ(cache.GetBranchHistory(4, &events), 0);
    const auto* change = dynamic_cast<const CSCMEventBranchOwnerChange*>(events.FetchSCMEventAt(1));
    ASSERT_NE(change, nullptr);
    EXPECT_STREQ(change->m_oldOwner.GetSafeStringPtr(), "ann");
    EXPECT_STREQ(change->m_newOwner.GetSafeStringPtr(), "cid");
    EXPECT_TRUE(w.scenario.ReloadAndCompare()) << w.scenario.FailureText();
}

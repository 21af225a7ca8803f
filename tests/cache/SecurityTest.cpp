// The security operations: how each branch gets its security and the edit
// object it shows, the branch security settings as a table of refusals,
// group overrides kept from other users' workspace branches, a failed
// write of the security file that leaves the cache as it was, and readers
// of a user's security that see the old or the new security while a
// branch's setting changes, never a mixture.
#include "CacheTestSupport.h"

#include "BaseRepositorySecurity.h"
#include "KRClock.h"
#include "KRFileFaults.h"
#include "RepositorySecurityEdit.h"
#include "SCMNewSecurity.h"
#include "SCMSecurityGroup.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using namespace cachetest;

namespace
{
constexpr uint32_t kDev = 1, kMine = 2, kOther = 3, kOrphan = 4;
constexpr unsigned int kOwner = 7;

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Main with the default security (group 5 on Main, group 6 on Main/src),
// used by the base branch; Dev inherits it; Mine (a workspace of user 7)
// has a list of its own; Other is user 8's workspace; Orphan names a
// parent that does not exist.
struct Security : Mainline
{
    Security() : Mainline(false, MemoryBackedTemp())
    {
        AddBranchRecord(Cache(), kDev, "Dev", eBranchTypeBaseline);
        AddBranchRecord(Cache(), kMine, "Mine", eBranchTypeWorkspace, kOwner);
        AddBranchRecord(Cache(), kOther, "Other", eBranchTypeWorkspace, 8);
        AddBranchRecord(Cache(), kOrphan, "Orphan", eBranchTypeBaseline, 0, false, 99);
        CBaseRepositorySecurity& security = Cache().m_securityOverrides;
        security.EmptyListsAndDeleteContents();
        security.AddEmptySecurityOverrideForBranch(kDefaultsBranchID);
        CBranchOverrideList* defaults = security.GetBranchOverrideListNonConst(kDefaultsBranchID);
        defaults->FindOrAddPathList("Main")->AddGroupPermissions(5, 0x3);
        defaults->FindOrAddPathList("Main/src")->AddGroupPermissions(6, 0x1);
        security.AddBranchUsingDefaults(0);
        security.AddEmptySecurityOverrideForBranch(kMine);
        security.GetBranchOverrideListNonConst(kMine)->FindOrAddPathList("Main")->AddGroupPermissions(6, 0x7);
        EXPECT_TRUE(Cache().m_database.WriteSecurityOverrides(security));
    }
    std::string SecurityFile() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename().string().find("_security.rpo") != std::string::npos &&
                entry.path().extension() == ".rpo")
                return entry.path().string();
        return std::string();
    }
    int Edit(const char* branch, const char* path, CRepositorySecurityEditInfo& edit, unsigned int user = kOwner)
    {
        return Cache().BuildSecurityEditObjectForRepository(branch, path, user, edit);
    }
};
}  // namespace

TEST(CacheSecurity, BranchSecurityAndEditObjects)
{
    Security s;
    const struct
    {
        uint32_t branch;
        CRepositoryCache::enumBranchSecurity expected;
    } kinds[] = {{0, CRepositoryCache::eBranchSecurityDefault},
                 {kDev, CRepositoryCache::eBranchSecurityInherit},
                 {kMine, CRepositoryCache::eBranchSecurityOwn}};
    for (const auto& row : kinds) {
        CRepositoryCache::enumBranchSecurity got = CRepositoryCache::eBranchSecurityOwn;
        EXPECT_EQ(s.Cache().GetBranchSecurityProperties(row.branch, got), 0);
        EXPECT_EQ(got, row.expected) << row.branch;
    }

    const struct
    {
        const char* branch;
        const char* path;
        unsigned int user;
        int status;
        uint32_t mode;
        uint32_t shown;
        unsigned int items;        // entries on the path
        unsigned int parentItems;  // entries on the parent path
    } edits[] = {
        {"Dev", "Main", kOwner, 0, 1, kDefaultsBranchID, 1, 0},  // inherited, through a parent using the defaults
        {"Dev", "Main/src", kOwner, 0, 1, kDefaultsBranchID, 2, 1},
        {"Main", "Main/src", kOwner, 0, 0, kDefaultsBranchID, 2, 1},
        {"Mine", "Main", kOwner, 0, 2, kMine, 1, 0},
        {"Mine", "Main", 8, 45, 0, 0, 0, 0},  // another user's workspace
        {"Nope", "Main", kOwner, 45, 0, 0, 0, 0},
        {"Orphan", "Main", kOwner, 16, 0, 0, 0, 0},
    };
    for (const auto& row : edits) {
        CRepositorySecurityEditInfo edit;
        EXPECT_EQ(s.Edit(row.branch, row.path, edit, row.user), row.status) << row.branch << " " << row.path;
        if (row.status != 0)
            continue;
        EXPECT_EQ(edit.m_nSecurityKind, row.mode) << row.branch << " " << row.path;
        EXPECT_EQ(edit.m_nBranchID, row.shown) << row.branch << " " << row.path;
        EXPECT_EQ(edit.m_items.GetCount(), row.items) << row.branch << " " << row.path;
        EXPECT_EQ(edit.m_parentItems.GetCount(), row.parentItems) << row.branch << " " << row.path;
    }

    // An edit of Mine's list adds group 9 there.
    CRepositorySecurityEditInfo edit;
    ASSERT_EQ(s.Edit("Mine", "Main/src", edit), 0);
    auto* item = new CRepositorySecurityEditItem;
    item->m_nGroupID = 9;
    item->m_permissions = CPermissions(0x5);
    ASSERT_TRUE(edit.m_items.AddEditItem(item));
    EXPECT_EQ(s.Cache().UpdateSecurityForRepo(edit, 0), 0);
    const CRepositoryPermissionList* path =
        s.Cache().m_securityOverrides.GetBranchOverrideList(kMine)->FindRepositoryOverride("Main/src");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->IsSecuritySetForGroup(9));
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// The settings of a branch's security, refusals first; each change stored.
TEST(CacheSecurity, SettingBranchSecurity)
{
    Security s;
    using B = CRepositoryCache;
    const CKRString baseName = s.Cache().FindSCMBranchByID(0)->m_strName;
    const struct
    {
        uint32_t branch;
        B::enumBranchSecurity how;
        B::enumSetBranchSecurity start;
        int expected;
    } rows[] = {
        {0, B::eBranchSecurityInherit, B::eSetBranchSecurityCopyDefault, 12},
        {0, B::eBranchSecurityOwn, B::eSetBranchSecurityCopyParent, 12},
        {kDev, static_cast<B::enumBranchSecurity>(3), B::eSetBranchSecurityCopyDefault, 11},
        {kDev, B::eBranchSecurityOwn, static_cast<B::enumSetBranchSecurity>(5), 11},
        {99, B::eBranchSecurityDefault, B::eSetBranchSecurityCopyDefault, 45},
        {kOrphan, B::eBranchSecurityOwn, B::eSetBranchSecurityCopyParent, 16},
        {0, B::eBranchSecurityOwn, B::eSetBranchSecurityCopyDefault, 0},
        {kDev, B::eBranchSecurityOwn, B::eSetBranchSecurityCopyParent, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(s.Cache().SetBranchSecurityProperties(row.branch, row.how, row.start), row.expected)
            << row.branch << " " << row.how << " " << row.start;
    const CBaseRepositorySecurity& security = s.Cache().m_securityOverrides;
    // The base branch's copy is made at its name, Dev's from the base's.
    ASSERT_NE(security.GetBranchOverrideList(0), nullptr);
    EXPECT_NE(security.GetBranchOverrideList(0)->FindRepositoryOverride(baseName), nullptr);
    ASSERT_NE(security.GetBranchOverrideList(kDev), nullptr);
    EXPECT_TRUE(security.GetBranchOverrideList(kDev)->IsSecuritySetForGroup(5));

    EXPECT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityInherit, B::eSetBranchSecurityEmpty), 0);
    EXPECT_EQ(security.GetBranchOverrideList(kDev), nullptr);
    EXPECT_FALSE(security.IsBranchUsingDefaults(kDev));
    EXPECT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityDefault, B::eSetBranchSecurityEmpty), 0);
    EXPECT_TRUE(security.IsBranchUsingDefaults(kDev));
    EXPECT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityOwn, B::eSetBranchSecurityEmpty), 0);
    ASSERT_NE(security.GetBranchOverrideList(kDev), nullptr);
    EXPECT_EQ(security.GetBranchOverrideList(kDev)->GetCount(), 0u);
    s.Cache().FindSCMBranchByID(kDev)->m_nFlags |= kSCMBranchFlagFrozen;
    EXPECT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityDefault, B::eSetBranchSecurityEmpty), 123);
    s.Cache().FindSCMBranchByID(kDev)->m_nFlags &= ~kSCMBranchFlagFrozen;
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// Group overrides: nothing to do writes nothing; other users' workspace
// branches are kept out; the reads; the reset.
TEST(CacheSecurity, GroupOverridesAndReset)
{
    Security s;
    const std::string file = s.SecurityFile();
    ASSERT_FALSE(file.empty());
    const std::string before = Bytes(file);
    EXPECT_EQ(s.Cache().RemoveSecurityGroupSecurityOverride(42), 0);
    CSCMSecurityGroupDetail::CSecurityOverrideList others;
    others.AddOverride(new CSCMSecurityGroupDetail::CSecurityOverride(false, false, kOther, "Main", 0x3));
    EXPECT_EQ(s.Cache().SaveSecurityOverridesForSecurityGroup(6, others, kOwner), 0);
    EXPECT_EQ(others.GetCount(), 0u);
    EXPECT_EQ(Bytes(file), before);

    CSCMSecurityGroupDetail::CSecurityOverrideList mine;
    mine.AddOverride(new CSCMSecurityGroupDetail::CSecurityOverride(false, false, kMine, "Main/src", 0x3));
    mine.AddOverride(new CSCMSecurityGroupDetail::CSecurityOverride(false, false, kOther, "Main", 0x3));
    EXPECT_EQ(s.Cache().SaveSecurityOverridesForSecurityGroup(6, mine, kOwner), 0);
    const CBranchOverrideList* own = s.Cache().m_securityOverrides.GetBranchOverrideList(kMine);
    ASSERT_NE(own->FindRepositoryOverride("Main/src"), nullptr);
    EXPECT_TRUE(own->FindRepositoryOverride("Main/src")->IsSecuritySetForGroup(6));
    EXPECT_EQ(s.Cache().m_securityOverrides.GetBranchOverrideList(kOther), nullptr);

    EXPECT_EQ(s.Cache().RemoveSecurityGroupSecurityOverride(5), 0);
    EXPECT_FALSE(s.Cache().m_securityOverrides.IsSecuritySetForGroup(5));

    CSCMSecurityGroupDetail detail;
    detail.m_nDBRecordID = 6;
    CSCMBranchesWithSpecificSecurity branches;
    EXPECT_EQ(s.Cache().GetSecurityOverridesForSecurityGroup(detail, branches, kOwner), 0);
    EXPECT_GE(detail.m_overrides.GetCount(), 3u);
    EXPECT_TRUE(branches.DoesBranchHaveSpecificSecuritySet("Main", kMine));
    CSCMSecurityGroupDetail zero;
    zero.m_nDBRecordID = 0;
    EXPECT_EQ(s.Cache().GetSecurityOverridesForSecurityGroup(zero, branches, kOwner), 16);
    CSCMBranchesWithSpecificSecurity specific;
    EXPECT_EQ(s.Cache().GetBranchesWithSpecificSecuritySet(specific), 0);
    EXPECT_TRUE(specific.DoesBranchHaveSpecificSecuritySet("Main", kMine));

    EXPECT_EQ(s.Cache().ResetSecurity(), 0);
    EXPECT_EQ(s.Cache().m_securityOverrides.GetBranchOverrideListCount(), 0u);
    EXPECT_TRUE(s.Cache().m_securityOverrides.IsBranchUsingDefaults(0));
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// A security file that cannot be written: every change answers 12 (16
// for a repository's edit) and the cache keeps what the file holds.
TEST(CacheSecurity, FailedWriteKeepsTheCacheAsTheFile)
{
    Security s;
    const std::string before = s.scenario.Dump();
    CRepositorySecurityEditInfo edit;
    ASSERT_EQ(s.Edit("Mine", "Main", edit), 0);
    auto* item = new CRepositorySecurityEditItem;
    item->m_nGroupID = 9;
    item->m_permissions = CPermissions(0x5);
    ASSERT_TRUE(edit.m_items.AddEditItem(item));
    CSCMSecurityGroupDetail::CSecurityOverrideList mine;
    mine.AddOverride(new CSCMSecurityGroupDetail::CSecurityOverride(false, false, kMine, "Main/src", 0x3));
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO, s.dir.Path());
        EXPECT_EQ(s.Cache().RemoveSecurityGroupSecurityOverride(5), 12);
        EXPECT_EQ(s.scenario.Dump(), before);
        EXPECT_EQ(s.Cache().SaveSecurityOverridesForSecurityGroup(6, mine, kOwner), 12);
        EXPECT_EQ(s.scenario.Dump(), before);
        EXPECT_EQ(s.Cache().SetBranchSecurityProperties(kDev, CRepositoryCache::eBranchSecurityOwn,
                                                        CRepositoryCache::eSetBranchSecurityCopyDefault),
                  12);
        EXPECT_EQ(s.scenario.Dump(), before);
        EXPECT_EQ(s.Cache().ResetSecurity(), 12);
        EXPECT_EQ(s.scenario.Dump(), before);
        EXPECT_EQ(s.Cache().UpdateSecurityForRepo(edit, 0), 16);
        EXPECT_EQ(s.scenario.Dump(), before);
    }
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// Readers of a user's security while another thread switches Dev between
// the default security and a copy of it: each reader sees one of the
// settings whole, and every switch succeeds. The readers search the shared
// overrides at the same time: a lost update of a list's search lock count
// once left the list refusing changes, so a switch failed (16) or half
// happened (Dev with a list of its own and still using the defaults).
TEST(CacheSecurity, ReadersSeeOldOrNewSecurityNeverAMixture)
{
    Security s;
    // A user's security needs every branch's parents to lead to the base.
    s.Cache().FindSCMBranchByID(kOrphan)->m_nParent = 0;
    const auto form = [&]() {
        CAdvDynamicArray groups(4);
        for (uint32_t group : {5u, 6u})
            groups.AddItemIfUnique(&group);
        CGroupSecurityList list;
        if (s.Cache().BuildSecurityForUser("Main", list, groups, CPermissions(0)) != 0 || list.GetCount() != 1)
            return std::string("<failed>");
        CKRReqBuffer buffer;
        list.FetchGroupSecurityAt(1)->WriteMembersToReqBuffer(buffer);
        return std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetLength());
    };
    using B = CRepositoryCache;
    ASSERT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityDefault, B::eSetBranchSecurityEmpty), 0);
    const std::string usingDefaults = form();
    ASSERT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityOwn, B::eSetBranchSecurityCopyDefault), 0);
    const std::string ownCopy = form();
    ASSERT_NE(usingDefaults, ownCopy);

    // A writer polls for the readers to go: short polls keep the test quick.
    const KRSleepFunction previousSleep =
        KRSetSleepFunction([](unsigned int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&]() {
            while (!stop) {
                const std::string seen = form();
                if (seen != usingDefaults && seen != ownCopy)
                    ++mixed;
                ++reads;
            }
        });
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityDefault, B::eSetBranchSecurityEmpty), 0);
        EXPECT_EQ(s.Cache().SetBranchSecurityProperties(kDev, B::eBranchSecurityOwn, B::eSetBranchSecurityCopyDefault),
                  0);
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    KRSetSleepFunction(previousSleep);
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(reads, 0);
}

// Branch queries and states: lookups by name and id with their owner,
// removed and inactive rules, the state flags with their refusals and
// no-change answers, the trees that cache on demand and inactivation move,
// removing, destroying and restoring with their refusals, a destroy whose
// branch-list write fails, and case-sensitive names switched on.
#include "CacheTestSupport.h"

#include "KRFileFaults.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>
#include <fstream>
#include <iterator>

using namespace cachetest;

namespace
{
// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Main with src and a file, and the branches dev (baseline of src), ws
// (workspace of user 5), snap (snapshot) and child (baseline under dev).
struct Branches : Mainline
{
    // The constructor uses EXPECT because ASSERT returns from the function, which a constructor
    // does not allow. The repository and file come first so that the branches made from them
    // contain a.c.
    Branches()
    {
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.c", "int a;\n"));
        CCacheScenario::BranchOptions workspace;
        workspace.type = eBranchTypeWorkspace;
        // Lookups of ws have to pass this owner as well as the name; with owner 6 the same name is
        // not found.
        workspace.owner = 5;
        CCacheScenario::BranchOptions snapshot;
        snapshot.type = eBranchTypeSnapshot;
        EXPECT_TRUE(scenario.AddBranch("dev", "Main/src"));
        EXPECT_TRUE(scenario.AddBranch("ws", "Main", 0, workspace));
        EXPECT_TRUE(scenario.AddBranch("snap", "Main", 0, snapshot));
        CCacheScenario::BranchOptions underDev;
        // The parent is given by id, so dev has to exist before child is made.
        underDev.parent = ID("dev");
        EXPECT_TRUE(scenario.AddBranch("child", "Main/src", 0, underDev));
    }
    uint32_t ID(const char* name, uint32_t owner = 0) { return scenario.BranchID(name, owner); }
    // The pointer leads into the cache's own branch list, so tests see the live record, not a
    // copy. Fetch it again after a reload.
    CSCMBranch* Record(const char* name, uint32_t owner = 0)
    {
        return static_cast<CSCMBranch*>(Cache().m_branchList.FindItemByRecordID(ID(name, owner)));
    }
    // Tests compare these bytes before and after a call to show whether it wrote the branch list.
    std::string BaseFile() { return FileBytes(dir.Path("Main_base.rpo")); }
};

// Looks only among the permanently held trees. A branch cached on demand gives false here although
// it exists; its tree is in m_dynamicCache.
bool HasRoot(CRepositoryCache& cache, uint32_t id)
{
    for (unsigned int i = 1; i <= cache.m_branchRoots.GetCount(); ++i)
        if (cache.m_branchRoots.FetchRepositoryObjAt(i)->m_nBranchID == id)
            return true;
    return false;
}
}  // namespace

TEST(CacheBranchQueries, LookupsByNameAndID)
{
    Branches b;
    CRepositoryCache& cache = b.Cache();
    // The id 0xFFFFFFFF leaves the branch to be found by name and owner. Other calls do the
    // reverse and pass an empty name with a real id.
    ASSERT_EQ(cache.InactivateActivateSCMBranch("dev", 0, 0xFFFFFFFF, true), 0);
    ASSERT_EQ(cache.DeleteSCMBranch(b.ID("child"), "", 0, "ann"), 0);

    // The empty name is the base branch at once, the outputs untouched.
    unsigned int id = 77;
    // 99 is a marker: if it is still there after the call, the call did not write to the variable.
    unsigned short type = 99;
    unsigned long flags = 99;
    EXPECT_EQ(cache.GetSCMBranchID("", 0, id, &type, &flags, false, false), 0);
    // The id is the exception: it is written, going from 77 to 0.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(type, 99);
    EXPECT_EQ(flags, 99u);
    // The two switches let removed and inactive branches be found. "DEV" matches dev because names
    // ignore case here. Without the inactive switch the status is 136 but the id is still filled
    // in, while a removed child without its switch gives 45 and the id 0xFFFFFFFF.
    const struct
    {
        const char* name;
        uint32_t owner;
        bool removed;
        bool inactive;
        int expected;
        uint32_t id;
    } byName[] = {
        {"DEV", 0, false, false, 136, b.ID("dev")}, {"dev", 0, false, true, 0, b.ID("dev")},
        {"ws", 5, false, false, 0, b.ID("ws", 5)},  {"ws", 6, false, false, 45, 0xFFFFFFFF},
        {"child", 0, false, false, 45, 0xFFFFFFFF}, {"child", 0, true, false, 0, b.ID("child")},
        {"none", 0, true, true, 45, 0xFFFFFFFF},
    };
    for (const auto& row : byName) {
        EXPECT_EQ(cache.GetSCMBranchID(row.name, row.owner, id, &type, &flags, row.removed, row.inactive),
                  row.expected)
            << row.name;
        EXPECT_EQ(id, row.id) << row.name;
    }
    // The last row, "none", fails and leaves the flags alone, so they still belong to child and no
    // longer show dev's inactive bit.
    EXPECT_EQ(flags & kSCMBranchFlagInactive, 0u);  // the last found: child

    CSCMBranch copy;
    // Status 45 does not tell whether the copy was filled. The removed child and the inactive dev
    // are copied out despite it, while another user's workspace and an unknown id leave the copy
    // empty.
    const struct
    {
        uint32_t id;
        uint32_t user;
        bool removed;
        int expected;
        const char* copied;  // the name copied out, or null
    } byID[] = {
        {b.ID("ws", 5), 6, true, 45, nullptr}, {b.ID("ws", 5), 5, true, 0, "ws"},  {b.ID("child"), 0, false, 45, "child"},
        {b.ID("dev"), 0, true, 45, "dev"},     {99, 0, true, 45, nullptr},
    };
    for (const auto& row : byID) {
        // Cleared for each row, so that a name left by the row before cannot pass for a fresh
        // copy.
        copy.m_strName = "";
        EXPECT_EQ(cache.GetSCMBranch(row.id, row.user, copy, row.removed, false), row.expected) << row.id;
        EXPECT_STREQ(copy.m_strName.GetSafeStringPtr(), row.copied != nullptr ? row.copied : "") << row.id;
    }
    EXPECT_EQ(cache.GetSCMBranch("", 0, copy, false, false), 0);
    EXPECT_STREQ(copy.m_strName.GetSafeStringPtr(), "Main");
    // The same inactive branch gives 136 from GetSCMBranchID but 45 here.
    EXPECT_EQ(cache.GetSCMBranch("dev", 0, copy, false, false), 45);

    // A destroyed branch keeps its record: named by id, counted, not listed.
    ASSERT_EQ(cache.DeleteSCMBranch(b.ID("snap"), "", 1, "ann"), 0);
    CKRString name;
    // Destroying renames the record, and the new name begins with a space, so a lookup has to
    // include it.
    EXPECT_TRUE(cache.GetSCMBranchNameByID(b.ID(" {destroyed} snap"), name));
    EXPECT_STREQ(name.GetSafeStringPtr(), " {destroyed} snap");
    EXPECT_FALSE(cache.GetSCMBranchNameByID(99, name));
    // A failed lookup still overwrites the name, so the caller's old text is lost.
    EXPECT_STREQ(name.GetSafeStringPtr(), "<unknown>");
    CSCMBranchList list;
    EXPECT_EQ(cache.GetSCMBranchList(list), 0);
    EXPECT_EQ(list.GetCount(), 4u);  // Main, dev, ws and the removed child
    // Each record is counted once: 3 + 1 + 1 covers all five branches, including the removed child
    // and the destroyed snapshot.
    unsigned int plain = 0, onDemand = 0, inactive = 0;
    EXPECT_EQ(cache.GetVariousBranchNumbers(plain, onDemand, inactive), 0);
    EXPECT_EQ(plain, 3u);     // Main, ws, child
    EXPECT_EQ(onDemand, 1u);  // the destroyed snapshot
    EXPECT_EQ(inactive, 1u);  // dev
}

// The refusals and no-change answers of the state operations, each leaving
// the stored branch list as it was.
TEST(CacheBranchStates, RefusalsAndNoChange)
{
    Branches b;
    CRepositoryCache& cache = b.Cache();
    // These changes prepare the rows below and do write the branch list, so they have to come
    // before its bytes are saved in "before".
    ASSERT_EQ(cache.DeleteSCMBranch(b.ID("child"), "", 0, "ann"), 0);
    ASSERT_EQ(cache.FreezeUnfreezeSCMBranch("", 0, b.ID("dev"), true), 0);
    ASSERT_EQ(cache.HideUnhideSCMBranch("dev", 0, 0xFFFFFFFF, true), 0);
    const std::string before = b.BaseFile();
    using Operation = uint8_t (CRepositoryCache::*)(const CKRString&, unsigned int, unsigned int, bool);
    // The four operations share one signature, so a single table can drive them through member
    // pointers.
    const Operation freeze = &CRepositoryCache::FreezeUnfreezeSCMBranch;
    const Operation hide = &CRepositoryCache::HideUnhideSCMBranch;
    const Operation onDemand = &CRepositoryCache::CacheOnDemandSCMBranch;
    const Operation inactivate = &CRepositoryCache::InactivateActivateSCMBranch;
    // Asking for a state that already holds mostly answers 0, as for unfreezing ws or hiding dev
    // again, but freezing the frozen dev gives 123. The base branch answers 11 whether named by id
    // 0 or as "Main". A wrong owner, an unknown id and a removed branch all give 6.
    const struct
    {
        Operation operation;
        const char* name;
        uint32_t owner;
        uint32_t id;
        bool on;
        int expected;
    } rows[] = {
        {freeze, "snap", 0, 0xFFFFFFFF, true, 67},      {freeze, "dev", 0, 0xFFFFFFFF, true, 123},
        {freeze, "ws", 5, 0xFFFFFFFF, false, 0},        {hide, "DEV", 0, 0xFFFFFFFF, true, 0},
        {onDemand, "snap", 0, 0xFFFFFFFF, true, 0},     {inactivate, "", 0, 0, true, 11},
        {inactivate, "Main", 0, 0xFFFFFFFF, false, 11}, {hide, "ws", 6, 0xFFFFFFFF, true, 6},
        {hide, "x", 0, 99, true, 6},                    {hide, "child", 0, 0xFFFFFFFF, true, 6},
    };
    for (const auto& row : rows)
        EXPECT_EQ((cache.*row.operation)(row.name, row.owner, row.id, row.on), row.expected)
            << row.name << " " << row.id;
    // The notes are empty already, so this counts as no change and must not write either.
    EXPECT_EQ(cache.UpdateSCMBranchNotes("ws", 5, 0xFFFFFFFF, ""), 0);
    // One comparison covers all the calls above; if it fails, any of them may have written.
    EXPECT_EQ(b.BaseFile(), before);

    // A real change shows that the same call does store notes when they differ.
    EXPECT_EQ(cache.UpdateSCMBranchNotes("ws", 5, 0xFFFFFFFF, "my work"), 0);
    EXPECT_STREQ(b.Record("ws", 5)->m_strNotes.GetSafeStringPtr(), "my work");
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

// Cache on demand moves a tree into the dynamic cache and back;
// inactivating drops it, activating reads it again.
TEST(CacheBranchStates, TreesFollowTheFlags)
{
    Branches b;
    CRepositoryCache& cache = b.Cache();
    const uint32_t dev = b.ID("dev");
    // A baseline branch starts among the permanent trees, which gives the moves below a known
    // starting point.
    ASSERT_TRUE(HasRoot(cache, dev));
    EXPECT_EQ(cache.CacheOnDemandSCMBranch("dev", 0, 0xFFFFFFFF, true), 0);
    EXPECT_FALSE(HasRoot(cache, dev));
    // The tree has changed places, not been dropped: it left the root list and has an entry in the
    // dynamic cache.
    EXPECT_NE(cache.m_dynamicCache.GetDynamicCacheEntryForBranch(dev), nullptr);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();

    // After each reload the test asks b.Cache() again instead of using the reference taken at the
    // start.
    EXPECT_EQ(b.Cache().CacheOnDemandSCMBranch("dev", 0, 0xFFFFFFFF, false), 0);
    EXPECT_TRUE(HasRoot(b.Cache(), dev));
    EXPECT_EQ(b.Cache().InactivateActivateSCMBranch("", 0, dev, true), 0);
    EXPECT_FALSE(HasRoot(b.Cache(), dev));
    // The loaded flag has to go together with the tree, or the record would claim a tree that is
    // not in memory.
    EXPECT_EQ(b.Record("dev")->m_nFlags & kSCMBranchFlagLoadedInCache, 0u);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    EXPECT_EQ(b.Cache().InactivateActivateSCMBranch("", 0, dev, false), 0);
    EXPECT_TRUE(HasRoot(b.Cache(), dev));
    // Finding a file shows that the contents were read back, not just an empty root.
    EXPECT_NE(b.Cache().FindRepositoryFile("Main/src/a.c", dev), nullptr);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

TEST(CacheDeleteBranch, RefusalsRemoveDestroyAndRestore)
{
    Branches b;
    CRepositoryCache& cache = b.Cache();
    const uint32_t dev = b.ID("dev");
    const uint32_t child = b.ID("child");
    // Frozen so that the table below can show its removal being refused with 123.
    ASSERT_EQ(cache.FreezeUnfreezeSCMBranch("ws", 5, 0xFFFFFFFF, true), 0);
    // The base branch gives 84 and an unknown id 6. While child is live, dev is refused too, with
    // 85 for removing and 160 for destroying, so the table has to run before child is removed.
    const struct
    {
        uint32_t id;
        unsigned char destroy;
        int expected;
    } refusals[] = {{0, 0, 84}, {b.ID("ws", 5), 0, 123}, {dev, 0, 85}, {dev, 1, 160}, {99, 0, 6}};
    for (const auto& row : refusals)
        EXPECT_EQ(cache.DeleteSCMBranch(row.id, "", row.destroy, "ann"), row.expected) << row.id;
    // The base branch, a branch that was never removed and an unknown id each have their own
    // answer.
    EXPECT_EQ(cache.RestoreBranch(0, "ann", ""), 142);
    EXPECT_EQ(cache.RestoreBranch(dev, "ann", ""), 143);
    EXPECT_EQ(cache.RestoreBranch(99, "ann", ""), 45);

    // A branch whose only child is removed can be removed; the child then
    // has a removed parent.
    ASSERT_EQ(cache.DeleteSCMBranch(child, "done", 0, "ann"), 0);
    ASSERT_EQ(cache.DeleteSCMBranch(dev, "done", 0, "ann"), 0);
    EXPECT_FALSE(HasRoot(cache, dev));
    // A parent has to be restored before its child; with dev still removed, child is refused with
    // 144.
    EXPECT_EQ(cache.RestoreBranch(child, "ann", ""), 144);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    CRepositoryCache& reloaded = b.Cache();
    ASSERT_EQ(reloaded.RestoreBranch(dev, "bob", "back"), 0);
    EXPECT_NE(reloaded.FindRepositoryFile("Main/src/a.c", dev), nullptr);
    CSCMEventList history;
    ASSERT_EQ(reloaded.GetBranchHistory(dev, &history), 0);
    // Only the two operations that succeeded are in the history; the refused attempts on dev above
    // left no event.
    ASSERT_EQ(history.GetCount(), 2u);
    EXPECT_EQ(history.FetchSCMEventAt(1)->m_nEventType, SCMEventBranchRemoved);
    EXPECT_EQ(history.FetchSCMEventAt(2)->m_nEventType, SCMEventBranchRestored);
    EXPECT_STREQ(history.FetchSCMEventAt(2)->m_author.GetSafeStringPtr(), "bob");
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();

    // A destroyed branch: renamed record, tree files and history gone,
    // its name free again, and no restore.
    ASSERT_EQ(b.Cache().DeleteSCMBranch(child, "gone", 1, "ann"), 0);
    // The old name no longer leads to the record, so it is looked up under its new one.
    const CSCMBranch* destroyed = b.Record(" {destroyed} child");
    ASSERT_NE(destroyed, nullptr);
    EXPECT_EQ(destroyed->m_nFlags & kSCMBranchFlagDestroyed, kSCMBranchFlagDestroyed);
    EXPECT_EQ(destroyed->m_bMarkedForDeletion, 1);
    EXPECT_FALSE(std::filesystem::exists(b.dir.Path("Branch_" + std::to_string(child) + "_event.rpo")));
    // Searches the whole directory for file names carrying the branch id. The character after the
    // id keeps a longer number from matching: "_4." is not found in "_40.".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(b.dir.Path()))
        for (const char* after : {".", "_"})
            EXPECT_EQ(entry.path().filename().string().find("_" + std::to_string(child) + after), std::string::npos)
                << entry.path();
    EXPECT_EQ(b.Cache().RestoreBranch(child, "ann", ""), 6);
    EXPECT_EQ(b.Cache().DeleteSCMBranch(child, "", 1, "ann"), 6);
    // The destroyed record stays in the list, but under its new name it does not block a new
    // branch called child.
    EXPECT_TRUE(b.scenario.AddBranch("child", "Main/src"));
    CSCMEventList parentHistory;
    ASSERT_EQ(b.Cache().GetBranchHistory(dev, &parentHistory), 0);
    ASSERT_EQ(parentHistory.GetCount(), 3u);
    // The branch's own history file is gone, so the destroy is recorded as the third event of its
    // parent, dev, with the name the branch had before.
    const auto* event = dynamic_cast<const CSCMEventDestroyed*>(parentHistory.FetchSCMEventAt(3));
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->m_destroyedName.GetSafeStringPtr(), "child");
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

// The branch-list write of a destroy fails: the record keeps its name and
// flags, the tree its files; the reloaded cache is the same.
TEST(CacheDeleteBranch, FailedWriteOfADestroyKeepsTheRecord)
{
    Branches b;
    const std::string before = b.scenario.Dump();
    {
        // The scope ends before the checks, so the reload below runs without the injected fault.
        CKRFileFaultsScope faults;
        // The first rename involving the branch-list file fails with an I/O error, and the destroy
        // answers 12.
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, b.dir.Path("Main_base.rpo"));
        EXPECT_EQ(b.Cache().DeleteSCMBranch(b.ID("ws", 5), "", 1, "ann"), 12);
    }
    // The cache in memory must be back to its old state as well, not only the file on disk.
    EXPECT_EQ(b.scenario.Dump(), before);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    // If the tree's files had been deleted before the failed write, ws would have no a.c after the
    // reload.
    EXPECT_NE(b.Cache().FindRepositoryFile("Main/src/a.c", b.ID("ws", 5)), nullptr);
}

TEST(CacheBranchStates, CaseSensitiveNamesTakeEffectAtTheNextLoad)
{
    Branches b;
    ASSERT_EQ(b.Cache().EnableCaseSensitiveFilenames(), 0);
    // The call succeeds but leaves the cache uninitialized. Until the reload, queries and changes
    // alike answer 12.
    EXPECT_FALSE(b.Cache().IsInitialized());
    EXPECT_EQ(b.Cache().HideUnhideSCMBranch("dev", 0, 0xFFFFFFFF, true), 12);
    CSCMBranchList list;
    EXPECT_EQ(b.Cache().GetSCMBranchList(list), 12);
    ASSERT_TRUE(b.scenario.Reload()) << b.scenario.FailureText();
    EXPECT_TRUE(b.Cache().m_bCaseSensitiveNames);
    // The setting is carried by each branch record, so the loop checks them all and not just the
    // base branch.
    for (unsigned int i = 1; i <= b.Cache().m_branchList.GetCount(); ++i)
        EXPECT_NE(b.Cache().m_branchList.FetchSCMBranchAt(i)->m_nFlags & kSCMBranchFlagCaseSensitiveNames, 0u);
    const std::string before = b.BaseFile();
    // Switching it on a second time changes nothing: the cache stays initialized, no reload is
    // needed and the stored bytes are the same.
    EXPECT_EQ(b.Cache().EnableCaseSensitiveFilenames(), 0);
    EXPECT_TRUE(b.Cache().IsInitialized());
    EXPECT_EQ(b.BaseFile(), before);
}

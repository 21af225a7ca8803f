// Promote of files and repositories from a workspace branch into its
// baseline (and past it into the base branch): the result classes and
// details of each kind of change, the version marks on both sides, a
// preview that reports the same and changes no byte, a failure at each
// write that leaves cache and disk agreeing, and the branch checks of the
// entry operations.
#include "CacheTestSupport.h"

#include "AdvDynamicArray.h"
#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryCacheRebasePromoteResults.h"
#include "RepositoryCacheLock.h"
#include "SCMCheckoutInfo.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace cachetest;

namespace
{
const CKRString kUser("admin");

std::string Lines(const std::string& head, int changedLine, const std::string& change)
{
    std::string text;
    for (int line = 0; line < 12; ++line)
        text += line == changedLine ? change + "\n" : head + " line " + std::to_string(line) + "\n";
    return text;
}

// The four outputs of one promote, read back per item.
struct Outputs
{
    CSCMFileList sourceList;
    CSCMFileList targetList;
    CAdvDynamicArray classes{4};
    CAdvDynamicArray details{4};

    // name (of the source entry) -> (class, detail), in order.
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> Items()
    {
        // The vector keeps the order and any repeated names of the result lists, which the map of
        // ByName cannot; tests that compare counts use this one.
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> items;
        CRebasePromoteResults results(sourceList, targetList, classes, details);
        // The result and the list entry are both counted from 1, and index i names the same item
        // in each, so class and detail can be joined to the source name.
        for (unsigned int i = 1; i <= results.GetResultCount(); ++i) {
            uint32_t resultClass = 0, detail = 0;
            results.GetResultAt(i, resultClass, detail);
            const CSCMFileListObj* entry = sourceList.FetchSCMFileListObjAt(i);
            // A result without a source entry is kept under the name "?" so that the number of
            // items still equals the number of results.
            items.emplace_back(entry != nullptr ? entry->m_strName.GetSafeStringPtr() : "?", resultClass, detail);
        }
        return items;
    }
    std::map<std::string, std::pair<uint32_t, uint32_t>> ByName()
    {
        // When two items have the same name the later one replaces the earlier, so a test that
        // must notice repeats also has to compare Items().size().
        std::map<std::string, std::pair<uint32_t, uint32_t>> byName;
        for (const auto& [name, resultClass, detail] : Items())
            byName[name] = {resultClass, detail};
        return byName;
    }
};

// A mainline whose workspace branch "W" (under the baseline "B" of the
// base branch) changed one file of every kind the promote tells apart.
struct PromoteFixture
{
    Mainline main{false, MemoryBackedTemp()};
    // A reference into main, which therefore has to be declared first. A copied fixture would
    // still work on the first one's mainline, so each test builds its own and passes it by
    // reference.
    CCacheScenario& s = main.scenario;
    CSCMNewSecurity security;
    // Stays as constructed, because the constructor grants rights to security alone. Pointing
    // rights at it makes the promotes run without any grant.
    CSCMNewSecurity noRights;
    // Read only by PromoteBranch, PromoteFile and RebaseFile. Check-outs, check-ins and renames
    // made through the scenario do not use it, so a setup can still prepare its changes after this
    // has been switched to noRights.
    const CSCMNewSecurity* rights = &security;  // what the promotes run with
    uint32_t baseline = 0xFFFFFFFF;
    uint32_t workspace = 0xFFFFFFFF;

    // Order matters: the files are added to the base branch before "B" is made from it, and "B"
    // exists before "W" names it as parent. So both branches start with the same files, and a
    // later difference comes from a change the test made.
    PromoteFixture()
    {
        CCacheScenario::GrantAll(security, "Main");
        EXPECT_TRUE(s.AddRepository("Main", "R"));
        EXPECT_TRUE(s.AddRepository("Main", "Gone"));
        EXPECT_TRUE(s.AddRepository("Main", "Old"));
        EXPECT_TRUE(s.AddFile("Main/Gone", "g.txt", "gone\n"));
        EXPECT_TRUE(s.AddFile("Main/Old", "o.txt", "old\n"));
        // Each file gets twelve lines that carry its own name, which leaves room for edits far
        // enough apart to merge and for edits on the same line that collide.
        for (const char* name : {"changed.txt", "merged.txt", "conflict.txt", "removed.txt", "renamed.txt",
                                 "restored.txt", "exclusive.txt", "same.txt"})
            EXPECT_TRUE(s.AddFile("Main/R", name, Lines(name, -1, "")));
        ScenarioFileOptions binary;
        binary.type = eSCMFileTypeBinary;
        // The blank after \x03 ends the escape. A hex escape takes every hex digit that follows,
        // so "\x03b" would be the single character 0x3b and the leading bytes would no longer be
        // 1, 2, 3.
        EXPECT_TRUE(s.AddFile("Main/R", "changed.bin", "\x01\x02\x03 binary", 0, binary));
        EXPECT_TRUE(s.AddFile("Main/R", "both.bin", "\x01\x02\x03 both", 0, binary));
        EXPECT_TRUE(s.AddBranch("B", "Main"));
        baseline = s.BranchID("B");
        ScenarioBranchOptions options;
        options.type = eBranchTypeWorkspace;
        options.owner = 7;
        options.parent = baseline;
        EXPECT_TRUE(s.AddBranch("W", "Main", 0, options));
        // The workspace is looked up with the owner it was made with, 7, whereas the baseline
        // above is found by name alone.
        workspace = s.BranchID("W", 7);
    }

    // Checks the file out and in again as one new version of that branch, with contents replacing
    // the whole text. It takes a bare name below Main/R, while Remove takes a full path. A failed
    // step marks the test as failed but does not stop it.
    void Change(uint32_t branch, const char* name, const std::string& contents)
    {
        const CKRString path(("Main/R/" + std::string(name)).c_str());
        EXPECT_TRUE(s.Checkout(path, kUser, 0, branch));
        EXPECT_TRUE(s.Checkin(path, kUser, contents, 0, branch));
    }
    // Returns the status of the cache, 0 for success, so callers have to compare it. The path may
    // name a file or a whole repository: MakeChanges uses it for Main/R/removed.txt and for
    // Main/Gone.
    uint8_t Remove(uint32_t branch, const char* path)
    {
        return s.Cache().DeleteFileOrSubRepositoryFromRepository(false, true, path, branch, kUser, "", nullptr);
    }

    // The changes of the workspace (and of the baseline meanwhile).
    void MakeChanges()
    {
        // Changed in the workspace only, so there is nothing in the baseline to merge with or to
        // overwrite. This is the plain case, expected as (0, 0) with and without the merge flag.
        Change(workspace, "changed.txt", Lines("changed.txt", 3, "changed in W"));
        Change(workspace, "changed.bin", "\x01\x02 changed in W");
        Change(workspace, "merged.txt", Lines("merged.txt", 2, "merged from W"));
        Change(baseline, "merged.txt", Lines("merged.txt", 9, "merged in B"));
        Change(workspace, "conflict.txt", Lines("conflict.txt", 4, "conflict W"));
        Change(baseline, "conflict.txt", Lines("conflict.txt", 4, "conflict B"));
        // A binary file changed on both sides. Without the merge flag the workspace's content is
        // taken (0, 12); with it the item is refused (4, 12), and so is changed.bin, which only
        // the workspace changed.
        Change(workspace, "both.bin", "\x05 both W");
        Change(baseline, "both.bin", "\x06 both B");
        Change(workspace, "exclusive.txt", Lines("exclusive.txt", 1, "exclusive W"));
        // The options are filled in by a lambda called on the spot, so that only the branch
        // differs from the defaults. The file exists in the workspace alone, and the promote has
        // to create it in the baseline.
        EXPECT_TRUE(s.AddFile("Main/R", "new.txt", "new in W\n", 0, [&]() {
            ScenarioFileOptions o;
            o.branch = workspace;
            return o;
        }()));
        EXPECT_EQ(Remove(workspace, "Main/R/removed.txt"), 0);
        EXPECT_TRUE(s.RenameItem("Main/R", "renamed.txt", "renamed2.txt", 0, workspace));
        // The one removal made in the baseline. The workspace still has the file and has not
        // changed it, so the promote has to decide whether to bring it back: (0, 7) without the
        // merge flag, (2, 7) with it.
        EXPECT_EQ(Remove(baseline, "Main/R/restored.txt"), 0);
        EXPECT_TRUE(s.AddRepository("Main", "Fresh", 0, [&]() {
            ScenarioRepositoryOptions o;
            o.branch = workspace;
            return o;
        }()));
        EXPECT_EQ(Remove(workspace, "Main/Gone"), 0);
        EXPECT_TRUE(s.RenameItem("Main", "Old", "Older", 0, workspace));
        // The baseline holds its own exclusive check-out.
        EXPECT_TRUE(s.Checkout("Main/R/exclusive.txt", "bob", 0, baseline));
        // The check-out made just above is the first entry of the list, and it is turned into an
        // exclusive one directly in the cached record. It belongs to bob, not to the user who
        // promotes, which is what makes exclusive.txt end as (4, 11).
        CRepositoryFile* exclusive = s.Cache().FindRepositoryFile("Main/R/exclusive.txt", baseline);
        const_cast<CSCMCheckoutInfo*>(exclusive->GetCheckoutList()->FetchSCMCheckoutInfoAt(1))->m_nFlags |=
            CSCMCheckoutInfo::kExclusive;
        // Without this write the flag would be in the cache only, and the later comparison of the
        // cache with a reload from disk would differ for a reason that has nothing to do with the
        // promote.
        EXPECT_TRUE(s.Cache().m_database.WriteRepositoryFile(*exclusive));
    }

    // With target left at 0xFFFFFFFF the promote goes into the direct parent, here the baseline; 0
    // names the base branch. The return value is the status of the whole operation, while the
    // outcome of each item is in out.
    uint8_t PromoteBranch(Outputs& out, bool preview, bool merge, uint32_t target = 0xFFFFFFFF)
    {
        return s.Cache().PromoteSCMBranch(workspace, target, preview ? 1 : 0, merge ? 1 : 0, false, kUser,
                                          "promoted", s.m_options, out.sourceList, out.targetList, out.classes,
                                          out.details, nullptr, *rights, s.m_workflows, s.m_customFields);
    }
    // The file at path of branch promoted into its parent.
    uint8_t PromoteFile(uint32_t branch, const char* path, bool merge, Outputs& out)
    {
        // Promotes one chosen path instead of the whole branch, so changes a setup made to other
        // files stay out of the lists. Tests that expect an empty result depend on that.
        CKRStringList paths;
        paths.AddStringToList(path);
        return s.Cache().PromoteSCMBranchFiles(branch, paths, 0xFFFFFFFF, 0, merge ? 1 : 0, 0, false, false, kUser,
                                               "promoted", s.m_options, out.sourceList, out.targetList, out.classes,
                                               out.details, *rights, nullptr, s.m_workflows, s.m_customFields);
    }
    // The file at path of branch rebased from its parent.
    uint8_t RebaseFile(uint32_t branch, const char* path, bool merge)
    {
        // The result lists are local and dropped: rebases serve here only to prepare a state, and
        // callers check the status.
        CKRStringList paths;
        paths.AddStringToList(path);
        Outputs out;
        return s.Cache().RebaseSCMBranchFiles(branch, paths, CKRString(), CVKDateTime(), CKRString(), 0, 0,
                                              merge ? 1 : 0, false, 0, false, kUser, "rebased", out.sourceList,
                                              out.targetList, out.classes, out.details, *rights, nullptr,
                                              s.m_workflows, s.m_customFields);
    }
    // Finds the version record whose local version is the file's current one. Returns null when
    // the branch has no file at path. The record belongs to the cached file, so callers only read
    // it, and they should fetch it again after an operation that changes the file.
    const CSCMVersionInfo* Current(const char* path, uint32_t branch)
    {
        const CRepositoryFile* file = s.Cache().FindRepositoryFile(path, branch);
        return file != nullptr ? file->m_versions.FetchSCMVersionInfoForLocalVersion(file->m_currentVersion) : nullptr;
    }
};
}  // namespace

// Every outcome of a whole-branch promote with and without the merge flag,
// the preview reporting the same as the real run without changing a byte,
// and the marks: the parent's new versions carry 0x20 (content stored) or
// 0x21 (taken over by reference), the workspace's promoted versions 0x2
// (without merge) or 0x4 (merged).
TEST(Promote, BranchIntoParentReportsEveryOutcomeAndMarksBothSides)
{
    using Pair = std::pair<uint32_t, uint32_t>;
    struct Case
    {
        bool merge;
        std::map<std::string, Pair> expected;
    };
    // Each pair is (class, detail). The flag changes six of the items: without it conflict.txt is
    // overwritten (0, 0) and Gone is removed (0, 10), with it the conflict is left (3, 4) and Gone
    // is kept (3, 8). Deletion of the single file removed.txt is (3, 8) both ways.
    const std::vector<Case> cases = {
        {false,
         {{"changed.txt", {0, 0}},   {"changed.bin", {0, 12}}, {"merged.txt", {0, 0}},  {"conflict.txt", {0, 0}},
          {"both.bin", {0, 12}},     {"exclusive.txt", {4, 11}}, {"new.txt", {0, 6}},    {"removed.txt", {3, 8}},
          {"renamed2.txt", {0, 19}}, {"restored.txt", {0, 7}},  {"Fresh", {0, 6}},      {"Gone", {0, 10}},
          {"Older", {0, 19}}}},
        {true,
         {{"changed.txt", {0, 0}},   {"changed.bin", {4, 12}}, {"merged.txt", {0, 2}},  {"conflict.txt", {3, 4}},
          {"both.bin", {4, 12}},     {"exclusive.txt", {4, 11}}, {"new.txt", {0, 6}},    {"removed.txt", {3, 8}},
          {"renamed2.txt", {0, 19}}, {"restored.txt", {2, 7}},  {"Fresh", {0, 6}},      {"Gone", {3, 8}},
          {"Older", {0, 19}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.merge ? "merge" : "no merge");
        PromoteFixture f;
        f.MakeChanges();
        ASSERT_TRUE(f.s.Ok()) << f.s.FailureText();

        // The preview has to run before the real promote and on the same fixture: both then start
        // from the same state, and the file bytes taken here prove that the preview left it alone.
        const auto before = FilesBelow(f.main.dir.Path());
        Outputs preview;
        ASSERT_EQ(f.PromoteBranch(preview, true, c.merge), 0);
        EXPECT_EQ(FilesBelow(f.main.dir.Path()), before) << "a preview changed the mainline";

        Outputs real;
        ASSERT_EQ(f.PromoteBranch(real, false, c.merge), 0);
        // Not const, because operator[] is used below. It adds a missing name as (0, 0), so an
        // item absent from the real run could look right in the loop; the comparisons with the
        // preview further down, of the maps and of the item counts, then fail.
        auto got = real.ByName();
        for (const auto& [name, pair] : c.expected)
            EXPECT_EQ(got[name], pair) << name;
        // Preview reports what the real run does, except that it reports a
        // removed target file as not brought back and a repository removed
        // in the source as kept.
        auto previewed = preview.ByName();
        // Only the run without the merge flag differs between preview and real run. The two
        // preview values are checked first and then replaced by the real ones, so that one
        // comparison of the maps covers the remaining items.
        if (!c.merge) {
            EXPECT_EQ(previewed["restored.txt"], Pair(2, 7));
            EXPECT_EQ(previewed["Gone"], Pair(3, 8));
            previewed["restored.txt"] = Pair(0, 7);
            previewed["Gone"] = Pair(0, 10);
        }
        EXPECT_EQ(previewed, got);
        // The maps hold one entry for each name, so equal maps do not show that an item was
        // reported twice; the counts do.
        EXPECT_EQ(preview.Items().size(), real.Items().size());

        // Marks of the parent's new versions and of the promoted source.
        const CSCMVersionInfo* stored = f.Current("Main/R/changed.txt", f.baseline);
        ASSERT_NE(stored, nullptr);
        // Compared for equality rather than with HasFlags, so an additional flag on the new
        // version fails the test too. The same holds for new.txt below, which has to carry both
        // flags and no others.
        EXPECT_EQ(stored->m_nFlags, CSCMVersionInfo::kPromoted);
        EXPECT_EQ(stored->m_nPromoteSourceBranch, f.workspace);
        const CSCMVersionInfo* added = f.Current("Main/R/new.txt", f.baseline);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->m_nFlags, CSCMVersionInfo::kPromoted | CSCMVersionInfo::kInherited);
        const CSCMVersionInfo* source = f.Current("Main/R/changed.txt", f.workspace);
        EXPECT_TRUE(source->HasFlags(CSCMVersionInfo::kAltFromPromote2));
        // The promoted source version records the parent's new version as its alternate. This ties
        // the two sides together for a later search for their common ancestor.
        EXPECT_EQ(source->m_altVersion.Compare(stored->m_internalVersion), 0);
        if (c.merge) {
            const CSCMVersionInfo* merged = f.Current("Main/R/merged.txt", f.workspace);
            EXPECT_TRUE(merged->HasFlags(CSCMVersionInfo::kAltFromPromote4));
        }
        // The rename has to move the baseline's file, not add a second one: the old name must be
        // gone there, not just the new name present.
        EXPECT_EQ(f.s.Cache().FindRepositoryFile("Main/R/renamed.txt", f.baseline), nullptr);
        EXPECT_NE(f.s.Cache().FindRepositoryObj("Main/Fresh", f.baseline), nullptr);
        EXPECT_TRUE(f.s.ReloadAndCompare()) << f.s.FailureText();

        // Promoted already: a second promote into the parent reports only
        // what stayed refused.
        Outputs again;
        // Refused items may well be reported again, so the list need not be empty. The check is
        // that changed.txt, which went through, is no longer an item.
        ASSERT_EQ(f.PromoteBranch(again, false, c.merge), 0);
        EXPECT_EQ(again.ByName().count("changed.txt"), 0u);
    }
}

// Past the parent into the base branch: the content arrives with 0x20,
// the workspace's version is not marked (marks tie a version to the
// direct parent only), and the common-ancestor lookup of the parent's
// promoted file against the workspace hits the 0x2 version.
TEST(Promote, IntoGrandparentLeavesTheSourceVersionUnmarked)
{
    PromoteFixture f;
    f.Change(f.workspace, "changed.txt", Lines("changed.txt", 3, "to the base"));
    Outputs out;
    // Target 0 is the base branch, so the content goes past the baseline, which lies between the
    // two.
    ASSERT_EQ(f.PromoteBranch(out, false, false, 0), 0);
    EXPECT_EQ(out.ByName()["changed.txt"], std::make_pair(0u, 0u));
    EXPECT_EQ(f.Current("Main/R/changed.txt", 0)->m_nFlags, CSCMVersionInfo::kPromoted);
    EXPECT_FALSE(f.Current("Main/R/changed.txt", f.workspace)
                     ->HasFlags(CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4));

    // Into the parent: 0x2 with the parent's revision as alternate; the
    // common ancestor of the parent's file and the workspace's is the
    // workspace's promoted version.
    f.Change(f.workspace, "same.txt", Lines("same.txt", 5, "to the parent"));
    Outputs parent;
    ASSERT_EQ(f.PromoteBranch(parent, false, false), 0);
    CRepositoryFile* inParent = f.s.Cache().FindRepositoryFile("Main/R/same.txt", f.baseline);
    CRepositoryFile* inWorkspace = f.s.Cache().FindRepositoryFile("Main/R/same.txt", f.workspace);
    const CRepositoryFile* ancestor = nullptr;
    const CSCMVersionInfo* version = nullptr;
    // The lookup takes the lock as an argument. It stays in scope to the end of the test, beyond
    // the last use of the ancestor and version pointers that the lookup hands out.
    CRepositoryCacheLock lock(&f.s.Cache());
    ASSERT_TRUE(f.s.Cache().FindCommonAncestorFileObjInCache(*inParent, CKRString(), *inWorkspace, CKRString(), lock,
                                                             &ancestor, &version));
    // Compares addresses: the lookup has to return the workspace's own cached file object, not the
    // parent's file and not a copy.
    EXPECT_EQ(ancestor, inWorkspace);
    EXPECT_TRUE(version->HasFlags(CSCMVersionInfo::kAltFromPromote2));
    EXPECT_EQ(version->m_altVersion.Compare(f.Current("Main/R/same.txt", f.baseline)->m_internalVersion), 0);
}

// The entry operations' checks, and chosen paths with a pattern.
TEST(Promote, EntryChecksAndChosenPaths)
{
    PromoteFixture f;
    Outputs out;
    // The base branch is no descendant of the workspace; a snapshot and a
    // frozen target refuse.
    EXPECT_EQ(f.s.Cache().PromoteSCMBranch(f.baseline, f.workspace, 0, 0, false, kUser, "", f.s.m_options,
                                           out.sourceList, out.targetList, out.classes, out.details, nullptr,
                                           f.security, f.s.m_workflows, f.s.m_customFields),
              55);
    EXPECT_EQ(f.s.Cache().PromoteSCMBranch(f.workspace, f.workspace, 0, 0, false, kUser, "", f.s.m_options,
                                           out.sourceList, out.targetList, out.classes, out.details, nullptr,
                                           f.security, f.s.m_workflows, f.s.m_customFields),
              55);
    // The fixture makes no branch with the number 77. The status 6 is the same one that a chosen
    // path matching nothing gives at the end of this test.
    EXPECT_EQ(f.s.Cache().PromoteSCMBranch(77, 0xFFFFFFFF, 0, 0, false, kUser, "", f.s.m_options, out.sourceList,
                                           out.targetList, out.classes, out.details, nullptr, f.security,
                                           f.s.m_workflows, f.s.m_customFields),
              6);
    EXPECT_EQ(f.s.Cache().FreezeUnfreezeSCMBranch("", 0, f.baseline, true), 0);
    EXPECT_EQ(f.PromoteBranch(out, false, false), 123);
    // The baseline has to be unfrozen again, because the promote of chosen paths below goes into
    // it.
    EXPECT_EQ(f.s.Cache().FreezeUnfreezeSCMBranch("", 0, f.baseline, false), 0);

    f.Change(f.workspace, "changed.txt", Lines("changed.txt", 3, "chosen"));
    f.Change(f.workspace, "merged.txt", Lines("merged.txt", 3, "chosen"));
    f.Change(f.workspace, "same.txt", Lines("same.txt", 3, "not chosen"));
    CKRStringList paths;
    // The pattern also fits removed.txt, renamed.txt and restored.txt, but these are unchanged
    // here and so are not reported. same.txt is changed but does not fit. That leaves the two
    // items expected below.
    paths.AddStringToList("Main/R/*ed.txt");
    Outputs chosen;
    ASSERT_EQ(f.s.Cache().PromoteSCMBranchFiles(f.workspace, paths, 0xFFFFFFFF, 0, 0, 0, false, false, kUser, "",
                                                f.s.m_options, chosen.sourceList, chosen.targetList, chosen.classes,
                                                chosen.details, f.security, nullptr, f.s.m_workflows,
                                                f.s.m_customFields),
              0);
    const auto got = chosen.ByName();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at("changed.txt"), std::make_pair(0u, 0u));
    EXPECT_EQ(got.at("merged.txt"), std::make_pair(0u, 0u));
    CKRStringList missing;
    missing.AddStringToList("Main/R/nothing.txt");
    EXPECT_EQ(f.s.Cache().PromoteSCMBranchFiles(f.workspace, missing, 0xFFFFFFFF, 0, 0, 0, false, false, kUser, "",
                                                f.s.m_options, chosen.sourceList, chosen.targetList, chosen.classes,
                                                chosen.details, f.security, nullptr, f.s.m_workflows,
                                                f.s.m_customFields),
              6);
    EXPECT_TRUE(f.s.ReloadAndCompare()) << f.s.FailureText();
}

// A failure at each write of a whole-branch promote (n-th rename of the
// replace routine, or n-th write of a file): whatever the status, the
// cache equals what a reload reads from disk, in both branches, and a
// promote afterwards finishes.
void FailEachStep(CKRFileFaults::Operation operation)
{
    // Counts the rounds whose promote returned a status other than 0. A single failed step may
    // still end in status 0, so the test asks for at least one such round and not for one in each.
    int failures = 0;
    bool reached = true;
    // Round n lets the n-th operation fail, starting at 1. The loop ends after the first round in
    // which the promote makes fewer than n of them; 400 is only an upper bound. A fresh fixture is
    // needed each time, since a promote changes the state it starts from.
    for (unsigned int n = 1; reached && n < 400; ++n) {
        PromoteFixture f;
        f.MakeChanges();
        ASSERT_TRUE(f.s.Ok()) << f.s.FailureText();
        Outputs out;
        uint8_t status = 0;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(operation, n, EIO, f.main.dir.Path());
            // The hold does nothing by itself; it is set on the same operation number and folder
            // as the failure so that HoldFired can tell whether the promote got that far.
            CKRFileFaults::HoldAtNth(CKRFileFaults::Bit(operation), n, f.main.dir.Path(), []() {});
            status = f.PromoteBranch(out, false, false);
            // Asked while the fault scope is still open. The scope closes right after it, so that
            // the reload and the second promote below run without faults.
            reached = CKRFileFaults::HoldFired();
        }
        ASSERT_TRUE(f.s.ReloadAndCompare()) << "step " << n << " " << f.s.FailureText();
        failures += status != 0;
        Outputs after;
        EXPECT_EQ(f.PromoteBranch(after, false, false), 0) << "after step " << n;
        ASSERT_TRUE(f.s.ReloadAndCompare()) << "after step " << n << " " << f.s.FailureText();
    }
    EXPECT_GT(failures, 0);
}

TEST(Promote, FailureAtEachRenameLeavesCacheAndDiskAgreeing)
{
    FailEachStep(CKRFileFaults::kRename);
}

TEST(Promote, FailureAtEachWriteLeavesCacheAndDiskAgreeing)
{
    FailEachStep(CKRFileFaults::kWrite);
}

// The outcomes that need a setup of their own, one row each: the item's
// class and detail after a real promote of the workspace into "B" (preview
// reports the same), with and without the merge flag.
TEST(Promote, OutcomeTable)
{
    struct Row
    {
        const char* what;
        bool merge;
        bool noRights;
        std::function<void(PromoteFixture&)> setup;
        // The name of the source entry, as ByName uses it. A file renamed in the workspace is
        // therefore looked up by its new name, and one removed there by the name it had, even if
        // the baseline calls it kept.txt.
        const char* item;
        std::pair<uint32_t, uint32_t> expected;
    };
    const auto renameIn = [](PromoteFixture& f, uint32_t branch, const char* from, const char* to) {
        EXPECT_TRUE(f.s.RenameItem("Main/R", from, to, 0, branch));
    };
    const std::vector<Row> rows = {
        {"changed and renamed", false, false,
         [&](PromoteFixture& f) {
             // A rename on top of a change has a detail of its own: (0, 1), where a change alone
             // gives (0, 0) and a rename alone (0, 19). The rows below show the same step for a
             // merge, 2 to 3, a failed merge, 4 to 5, and a binary file, 12 to 13.
             f.Change(f.workspace, "changed.txt", Lines("changed.txt", 2, "W"));
             renameIn(f, f.workspace, "changed.txt", "moved.txt");
         },
         "moved.txt", {0, 1}},
        {"merged and renamed", true, false,
         [&](PromoteFixture& f) {
             f.Change(f.workspace, "merged.txt", Lines("merged.txt", 2, "W"));
             f.Change(f.baseline, "merged.txt", Lines("merged.txt", 9, "B"));
             renameIn(f, f.workspace, "merged.txt", "moved.txt");
         },
         "moved.txt", {0, 3}},
        {"merge fails on a file to be renamed", true, false,
         [&](PromoteFixture& f) {
             f.Change(f.workspace, "conflict.txt", Lines("conflict.txt", 2, "W"));
             f.Change(f.baseline, "conflict.txt", Lines("conflict.txt", 2, "B"));
             renameIn(f, f.workspace, "conflict.txt", "moved.txt");
         },
         "moved.txt", {3, 5}},
        {"merge fails on a file the acting user has checked out", true, false,
         [&](PromoteFixture& f) {
             f.Change(f.workspace, "conflict.txt", Lines("conflict.txt", 2, "W"));
             f.Change(f.baseline, "conflict.txt", Lines("conflict.txt", 2, "B"));
             // The check-out belongs to the user who promotes and is not exclusive. The detail is
             // 11 as for bob's exclusive check-out in the previous test, but the class is 3
             // instead of 4.
             EXPECT_TRUE(f.s.Checkout("Main/R/conflict.txt", kUser, 0, f.baseline));
         },
         "conflict.txt", {3, 11}},
        {"binary changed and renamed", false, false,
         [&](PromoteFixture& f) {
             f.Change(f.workspace, "changed.bin", "\x07 W");
             renameIn(f, f.workspace, "changed.bin", "moved.bin");
         },
         "moved.bin", {0, 13}},
        {"binary changed on both sides and renamed, with merge", true, false,
         [&](PromoteFixture& f) {
             f.Change(f.workspace, "both.bin", "\x07 W");
             f.Change(f.baseline, "both.bin", "\x08 B");
             renameIn(f, f.workspace, "both.bin", "moved.bin");
         },
         "moved.bin", {4, 13}},
        {"removed in the source, renamed in the target", false, false,
         [&](PromoteFixture& f) {
             EXPECT_EQ(f.Remove(f.workspace, "Main/R/removed.txt"), 0);
             renameIn(f, f.baseline, "removed.txt", "kept.txt");
         },
         "removed.txt", {3, 9}},
        {"a new file whose name the target has", false, false,
         [&](PromoteFixture& f) {
             // The baseline gets a repository called twice.txt and the workspace a file of that
             // name, so the clash is between two kinds of item and cannot be settled by adding a
             // version.
             ScenarioRepositoryOptions inBaseline;
             inBaseline.branch = f.baseline;
             EXPECT_TRUE(f.s.AddRepository("Main/R", "twice.txt", 0, inBaseline));
             ScenarioFileOptions inWorkspace;
             inWorkspace.branch = f.workspace;
             EXPECT_TRUE(f.s.AddFile("Main/R", "twice.txt", "a file\n", 0, inWorkspace));
         },
         "twice.txt", {4, 22}},
        {"no right to check in", false, true,
         [&](PromoteFixture& f) { f.Change(f.workspace, "changed.txt", Lines("changed.txt", 2, "W")); },
         "changed.txt", {2, 17}},
        {"no right to add a repository", false, true,
         [&](PromoteFixture& f) {
             ScenarioRepositoryOptions o;
             o.branch = f.workspace;
             EXPECT_TRUE(f.s.AddRepository("Main", "Fresh", 0, o));
         },
         "Fresh", {2, 17}},
        {"a renamed repository with a check-out below it", false, false,
         [&](PromoteFixture& f) {
             EXPECT_TRUE(f.s.RenameItem("Main", "Old", "Older", 0, f.workspace));
             // The rename was made in the workspace only, so in the baseline the file is still
             // found below Main/Old. The check-out there stops the rename of the whole repository.
             EXPECT_TRUE(f.s.Checkout("Main/Old/o.txt", "bob", 0, f.baseline));
         },
         "Older", {4, 23}},
        {"a repository the target removed", false, false,
         [&](PromoteFixture& f) { EXPECT_EQ(f.Remove(f.baseline, "Main/Old"), 0); }, "Old", {0, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PromoteFixture f;
        if (row.noRights)
            f.rights = &f.noRights;
        row.setup(f);
        ASSERT_TRUE(f.s.Ok()) << f.s.FailureText();
        Outputs preview, real;
        ASSERT_EQ(f.PromoteBranch(preview, true, row.merge), 0);
        ASSERT_EQ(f.PromoteBranch(real, false, row.merge), 0);
        const auto got = real.ByName();
        // Has to be an ASSERT: at() below throws for a name that is not in the map, and the
        // message here lists what was reported instead.
        ASSERT_EQ(got.count(row.item), 1u) << row.item << " " << ::testing::PrintToString(real.Items());
        EXPECT_EQ(got.at(row.item), row.expected);
        EXPECT_EQ(preview.ByName()[row.item], row.expected);
        EXPECT_TRUE(f.s.ReloadAndCompare()) << f.s.FailureText();
    }
}

// An archive that cannot be read while the source content is taken over:
// the item reported as done is reported as failed (4, 20) and nothing of
// the target changes.
TEST(Promote, ArchiveFailureWhileTakingContentOverIsReportedAsFailed)
{
    PromoteFixture f;
    f.Change(f.workspace, "changed.txt", Lines("changed.txt", 2, "W"));
    // Taken after the workspace's check-in and before the promote, so a difference at the end can
    // only come from the promote.
    const std::string before = f.s.Dump();
    CKRStringList paths;
    paths.AddStringToList("Main/R/changed.txt");
    Outputs out;
    {
        CKRFileFaultsScope faults;
        const CRepositoryObj* repository = f.s.Cache().FindRepositoryObj("Main/R", 0);
        const std::string data = f.main.dir.Path() + "/" + repository->m_archiveBaseName.GetSafeStringPtr() + "/data/changed.txt";
        // Reads fail for the data of this one file only, and only inside the scope. The call still
        // returns 0, because the failure of an item is reported in its class and detail, not in
        // the status.
        CKRFileFaults::FailAlways(CKRFileFaults::kRead, EIO, data);
        ASSERT_EQ(f.s.Cache().PromoteSCMBranchFiles(f.workspace, paths, 0xFFFFFFFF, 0, 0, 0, false, false, kUser, "",
                                                    f.s.m_options, out.sourceList, out.targetList, out.classes,
                                                    out.details, f.security, nullptr, f.s.m_workflows,
                                                    f.s.m_customFields),
                  0);
    }
    EXPECT_EQ(out.ByName().at("changed.txt"), std::make_pair(4u, 20u));
    EXPECT_EQ(f.s.Dump(), before);
    EXPECT_TRUE(f.s.ReloadAndCompare()) << f.s.FailureText();
}

// A version of the source that is a copy of what the parent held (taken
// over by a rebase, or by reference) and that the source has not changed
// since, or content the source went back to, brings nothing: the parent's
// newer check-in, or its rollback of the file, stays as it is, with and
// without the merge flag, and nothing is reported.
TEST(Promote, AStaleCopyNeverReplacesTheParentsNewerWork)
{
    struct Row
    {
        const char* what;
        bool fromBaseline;  // the baseline into the base branch, else the workspace into the baseline
        const char* path;
        std::function<void(PromoteFixture&)> setup;
    };
    // Leaves the workspace with a copy of the parent's check-in "B1" of a file that began in the
    // workspace: added there, promoted, changed in the baseline, and rebased back. In the baseline
    // version 1 is the promoted content and version 2 is "B1".
    const auto addInWorkspace = [](PromoteFixture& f) {
        ScenarioFileOptions o;
        o.branch = f.workspace;
        EXPECT_TRUE(f.s.AddFile("Main/R", "new.txt", Lines("new", -1, ""), 0, o));
        Outputs out;
        EXPECT_EQ(f.PromoteFile(f.workspace, "Main/R/new.txt", false, out), 0);
        f.Change(f.baseline, "new.txt", Lines("new", 4, "B1"));
        EXPECT_EQ(f.RebaseFile(f.workspace, "Main/R/new.txt", false), 0);
    };
    const std::vector<Row> rows = {
        {"a rebase's copy, then a check-in in the parent", false, "Main/R/changed.txt",
         [](PromoteFixture& f) {
             f.Change(f.workspace, "changed.txt", Lines("changed.txt", 2, "W1"));
             f.Change(f.baseline, "changed.txt", Lines("changed.txt", 7, "B1"));
             // A rebase without merge: the workspace had its own "W1" and now takes the baseline's
             // "B1" as it is. After "B2" the workspace's newest version is older work of the
             // parent, which must not go back over "B2".
             EXPECT_EQ(f.RebaseFile(f.workspace, "Main/R/changed.txt", false), 0);
             f.Change(f.baseline, "changed.txt", Lines("changed.txt", 7, "B2"));
         }},
        {"a rebase's copy of a binary file, then a check-in in the parent", false, "Main/R/changed.bin",
         [](PromoteFixture& f) {
             f.Change(f.workspace, "changed.bin", "\x01 W1");
             f.Change(f.baseline, "changed.bin", "\x01 B1");
             EXPECT_EQ(f.RebaseFile(f.workspace, "Main/R/changed.bin", false), 0);
             f.Change(f.baseline, "changed.bin", "\x01 B2");
         }},
        {"a file added in the source, its rebase's copy, then a check-in in the parent", false, "Main/R/new.txt",
         [&](PromoteFixture& f) {
             addInWorkspace(f);
             f.Change(f.baseline, "new.txt", Lines("new", 4, "B2"));
         }},
        {"a file added in the source, its rebase's copy, then the parent rolled it back", false, "Main/R/new.txt",
         [&](PromoteFixture& f) {
             addInWorkspace(f);
             CRepositoryFile result;
             // Version 1 is the content before "B1", so the baseline has dropped "B1" while the
             // workspace still holds its copy. Promoting that copy would undo the rollback.
             EXPECT_EQ(f.s.Cache().RollbackFileInRepository("Main/R/new.txt", f.baseline, "1", f.s.m_options, kUser,
                                                            "back", "", result, nullptr, nullptr),
                       0);
         }},
        {"taken by reference, then a check-in in the parent", false, "Main/R/same.txt",
         [](PromoteFixture& f) {
             // The workspace has no change of its own to same.txt here, so the rebase has no
             // content to store and can point at the parent's version.
             f.Change(f.baseline, "same.txt", Lines("same.txt", 7, "B1"));
             EXPECT_EQ(f.RebaseFile(f.workspace, "Main/R/same.txt", false), 0);
             f.Change(f.baseline, "same.txt", Lines("same.txt", 7, "B2"));
         }},
        {"the source went back to what it promoted, then a check-in in the parent", false, "Main/R/same.txt",
         [](PromoteFixture& f) {
             f.Change(f.workspace, "same.txt", Lines("same.txt", 2, "W1"));
             Outputs out;
             EXPECT_EQ(f.PromoteFile(f.workspace, "Main/R/same.txt", false, out), 0);
             f.Change(f.workspace, "same.txt", Lines("same.txt", 2, "W2"));
             CRepositoryFile result;
             // The first contents are version 1, "W1" is 2 and "W2" is 3, so rolling back to "2"
             // restores exactly what was promoted before.
             EXPECT_EQ(f.s.Cache().RollbackFileInRepository("Main/R/same.txt", f.workspace, "2", f.s.m_options,
                                                            kUser, "back", "", result, nullptr, nullptr),
                       0);
             // The parent keeps the promoted "W1" text and adds a thirteenth line, so its file
             // contains everything the workspace has and the promote has nothing to bring.
             f.Change(f.baseline, "same.txt", Lines("same.txt", 2, "W1") + "B2\n");
         }},
        {"one level up: the baseline's rebase copy, then a check-in in the base branch", true, "Main/R/same.txt",
         [](PromoteFixture& f) {
             f.Change(f.baseline, "same.txt", Lines("same.txt", 2, "B1"));
             f.Change(0, "same.txt", Lines("same.txt", 7, "M1"));
             EXPECT_EQ(f.RebaseFile(f.baseline, "Main/R/same.txt", false), 0);
             f.Change(0, "same.txt", Lines("same.txt", 7, "M2"));
         }},
    };
    for (const Row& row : rows)
        for (const bool merge : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (merge ? ", with merge" : ", without merge"));
            PromoteFixture f;
            row.setup(f);
            ASSERT_TRUE(f.s.Ok()) << f.s.FailureText();
            const uint32_t source = row.fromBaseline ? f.baseline : f.workspace;
            const uint32_t target = row.fromBaseline ? 0 : f.baseline;
            const std::string before = f.s.Fetch(row.path, target);
            // The contents alone would not show a new version that stores the same text again, so
            // the number of versions is compared as well.
            const unsigned int versions = f.s.Cache().FindRepositoryFile(row.path, target)->m_versions.GetCount();
            Outputs out;
            ASSERT_EQ(f.PromoteFile(source, row.path, merge, out), 0);
            EXPECT_EQ(f.s.Fetch(row.path, target), before);
            EXPECT_EQ(f.s.Cache().FindRepositoryFile(row.path, target)->m_versions.GetCount(), versions);
            // Status 0 and an empty list: the file is passed over as having nothing to promote,
            // which differs from a refusal, as that would be listed with its class and detail.
            EXPECT_TRUE(out.Items().empty()) << ::testing::PrintToString(out.Items());
            EXPECT_TRUE(f.s.ReloadAndCompare()) << f.s.FailureText();
        }
}

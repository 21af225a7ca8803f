// Rebase of files, repositories and branches on real branches: one table
// of cases reaching the result pairs with the version marks they leave,
// each previewed first (the preview's outputs equal the real run's, and no
// byte of the mainline changes); the refusals of the entry operations;
// wildcard paths into sub-repositories; a failure at each write of a file
// step; and a rebase whose locks are given up at every check while another
// thread renames and removes items in both branches.
#include "CacheTestSupport.h"

#include "AdvDynamicArray.h"
#include "KRClock.h"
#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryCacheItems.h"
#include "RepositoryCacheRebasePromoteResults.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMCheckoutInfo.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <set>
#include <thread>

using namespace cachetest;

namespace
{
// Mark cuts the flags down to this low byte, so a flag above it does not disturb a comparison with
// the marks in the table, which are all below 0x100.
constexpr uint16_t kMarkMask = 0xFF;

// Ten numbered lines, line `changed` (1-based, 0 none) replaced by tag.
std::string Lines(int changed = 0, const std::string& tag = std::string())
{
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += i == changed ? tag + "\n" : "line " + std::to_string(i) + "\n";
    return text;
}

// The zero byte at index 3 is part of the 64 bytes. Contents have to be passed on as std::string
// with their length, since a plain C string would end after three characters.
std::string Binary(char fill)
{
    std::string bytes(64, fill);
    bytes[3] = '\0';
    return bytes;
}

// What one rebase gave: its status and the four outputs as text.
struct Outputs
{
    // None of the statuses expected in these tests is -1, so an Outputs that no call has filled
    // cannot pass for a result.
    int status = -1;
    std::vector<std::string> items;  // "class/detail source-path:name target-path:name"
    // Cuts each item at its first space, so "1/0 Main/src:a.txt Main/src:a.txt" gives "1/0". An
    // item without a path has no space and is kept whole, because substr then runs to the end. The
    // set drops order and repetition; a test that depends on either compares the Joined items
    // instead.
    std::set<std::string> Pairs() const
    {
        std::set<std::string> pairs;
        for (const std::string& item : items)
            pairs.insert(item.substr(0, item.find(' ')));
        return pairs;
    }
};

// Main/src holding a.txt (ten lines), b.bin, c.txt and a sub-repository
// lib with l.txt; the baseline "Child" of the whole mainline.
struct Branches : Mainline
{
    CSCMNewSecurity all;
    // 0 is the mainline wherever a branch number is passed to the cache. The Promote and Rebase
    // helpers instead read a 0 argument as "use this child", so the mainline itself cannot be
    // chosen through them.
    uint32_t child = 0;

    // The branch is made last, so it starts with all the items above it. What a test adds to Main
    // later is new to the child, and what it changes in Main is there for a rebase to take over.
    // The checks here are EXPECT because googletest's ASSERT macros cannot be used in a
    // constructor.
    Branches() : Mainline(false, MemoryBackedTemp())
    {
        CCacheScenario::GrantAll(all, "Main");
        scenario.m_options.m_bSharedCheckoutOfTextFiles = 1;
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));
        EXPECT_TRUE(scenario.AddRepository("Main/src", "lib"));
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.txt", Lines()));
        EXPECT_TRUE(scenario.AddFile("Main/src", "b.bin", Binary('b')));
        EXPECT_TRUE(scenario.AddFile("Main/src", "c.txt", "c\n"));
        EXPECT_TRUE(scenario.AddFile("Main/src/lib", "l.txt", "l\n"));
        EXPECT_TRUE(scenario.AddBranch("Child", "Main"));
        child = scenario.BranchID("Child");
    }

    // A new version of the file at path in branch by admin.
    bool Change(const char* path, const std::string& contents, uint32_t branch = 0)
    {
        // The check-in is tried only when the check-out succeeded. A refused check-out therefore
        // gives false and leaves the contents alone, and the callers turn that into a test
        // failure.
        return scenario.Checkout(path, "admin", 0, branch) && scenario.Checkin(path, "admin", contents, 0, branch);
    }
    // Makes a link called name in the repository target to the file of that name in source, within
    // one branch. It returns the cache's status, 0 for success; the archive code is dropped.
    int ShareInto(const char* source, const char* target, const char* name, uint32_t branch)
    {
        CKRStringList names;
        names.AddStringToList(name);
        int archiveCode = 0;
        return Cache().AddSharedFileOrRepository(source, target, branch, names, "admin", "", scenario.m_options,
                                                 false, archiveCode, all, nullptr, nullptr, false);
    }
    // With these two flags the item stays in its repository, marked for deletion, and can be
    // brought back later. The test that destroys a base for good calls the cache itself with the
    // two flags the other way round.
    int Remove(const char* path, uint32_t branch)
    {
        return Cache().DeleteFileOrSubRepositoryFromRepository(false, true, path, branch, "admin", "gone", nullptr);
    }

    // The file at path of source (the child when 0) promoted into its
    // parent.
    int Promote(const char* path, bool merge = false, uint32_t source = 0)
    {
        // Only the status is returned; the lists and result pairs end with this call. Tests that
        // promote therefore check the effect on the parent with File or Fetch.
        CKRStringList list;
        list.AddStringToList(path);
        CSCMFileList sources, targets;
        CAdvDynamicArray classes{4}, details{4};
        return Cache().PromoteSCMBranchFiles(source != 0 ? source : child, list, 0xFFFFFFFF, 0, merge ? 1 : 0, 1,
                                             false, false, "admin", "promoted",
                                             scenario.m_options, sources, targets, classes, details, all, nullptr,
                                             scenario.m_workflows, scenario.m_customFields);
    }

    // An empty paths list rebases the whole branch through RebaseSCMBranch, which takes neither
    // recursive nor stopAtChanged, so both are ignored then. With paths, RebaseSCMBranchFiles gets
    // them as a list. Either way a null security means all rights, and a branch of 0 means the
    // child.
    Outputs Rebase(const std::vector<std::string>& paths, bool preview, bool merge = false, bool override = false,
                   const CSCMNewSecurity* security = nullptr, unsigned char recursive = 1, bool stopAtChanged = false,
                   const CKRString& snapshot = CKRString(), uint32_t branch = 0)
    {
        // New lists for each call, so that the outputs of a preview and of the real run after it
        // cannot mix.
        CSCMFileList sources, targets;
        CAdvDynamicArray classes{4}, details{4};
        Outputs out;
        if (paths.empty()) {
            out.status = Cache().RebaseSCMBranch(branch != 0 ? branch : child, snapshot, CVKDateTime(), CKRString(), 0,
                                                 preview, merge, override, "admin", "rebased", sources, targets,
                                                 classes, details, nullptr, security ? *security : all,
                                                 scenario.m_workflows, scenario.m_customFields);
        } else {
            CKRStringList list;
            for (const std::string& p : paths)
                list.AddStringToList(p.c_str());
            out.status = Cache().RebaseSCMBranchFiles(
                branch != 0 ? branch : child, list, snapshot, CVKDateTime(), CKRString(), 0, preview, merge, override,
                recursive, stopAtChanged, "admin", "rebased", sources, targets, classes, details,
                security ? *security : all, nullptr, scenario.m_workflows, scenario.m_customFields);
        }
        CRebasePromoteResults results(sources, targets, classes, details);
        // Results and list entries are counted from 1. The source entry is written before the
        // target entry, and a list without an entry at this position adds nothing, so an item may
        // hold one path or none.
        for (unsigned int i = 1; i <= results.GetResultCount(); ++i) {
            uint32_t resultClass = 0, detail = 0;
            results.GetResultAt(i, resultClass, detail);
            std::string item = std::to_string(resultClass) + "/" + std::to_string(detail);
            for (CSCMFileList* list : {&sources, &targets})
                if (const CSCMFileListObj* entry = list->FetchSCMFileListObjAt(i))
                    item += std::string(" ") + entry->m_strPath.GetSafeStringPtr() + ":" +
                            entry->m_strName.GetSafeStringPtr();
            out.items.push_back(item);
        }
        return out;
    }

    // The marks of the newest version of the file at path in the child.
    uint16_t Mark(const char* path)
    {
        // File also finds an item that is marked for deletion, which lets the table read the mark
        // a removal leaves. A missing file or one without versions gives 0xFFFF; the mask leaves
        // at most 0xFF, so no real mark can equal it.
        const CRepositoryFile* file = File(path, child);
        if (file == nullptr || file->m_versions.GetCount() == 0)
            return 0xFFFF;
        // Versions are counted from 1 with the newest at GetCount(), which is why an empty list
        // has to be turned away before this line.
        return file->m_versions.FetchSCMVersionInfoAt(file->m_versions.GetCount())->m_nFlags & kMarkMask;
    }
};

// One item per line, with order and repetition kept, so a comparison of two runs is stricter than
// one of their Pairs and a failure prints the full lists.
std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += item + "\n";
    return text;
}

struct Case
{
    // The rows below fill these fields by position. A new field belongs at the end with a default
    // value, like snapshot and denied, or the existing rows would put their values into the wrong
    // fields.
    const char* name;
    std::function<void(Branches&)> setup;
    std::vector<std::string> paths;  // empty: the whole branch
    bool merge;
    bool override;
    // Each pair listed here must occur among the outputs of the real run. The rows that list none
    // rely on the mark: it shows whether the child's newest version is still the one it made
    // itself.
    std::vector<std::string> pairs;  // every pair reported
    const char* markedFile;          // null: no mark checked
    uint16_t mark;
    int status;
    bool previewEqualsReal;
    const char* snapshot = nullptr;  // the source: this snapshot of Main
    bool denied = false;             // run without any right
};
}  // namespace

// The cases: what the branches go through before the rebase, what is
// rebased and what the rebase must report and mark.
const std::vector<Case>& Cases()
{
    // Built on the first call and kept. The suite below asks for its size during static
    // initialization, before main, so a local static is needed here: a namespace-scope vector
    // would depend on the order in which such objects are set up.
    static const std::vector<Case> cases = {
        {"taken over, target follows the source",
         [](Branches& b) { EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main"))); },
         {"Main/src/a.txt"}, false, false, {"1/0"}, "Main/src/a.txt", 0x41, 0, true},
        {"branched text overwritten without the merge flag",
         [](Branches& b) {
             // Both branches changed the file since they parted. Without the merge flag the
             // source's version replaces the child's, and the mark becomes 0x48 instead of the
             // 0x41 of the row above, where the child had no change of its own.
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child"), b.child));
         },
         {"Main/src/a.txt"}, false, false, {"1/0"}, "Main/src/a.txt", 0x48, 0, true},
        {"branched text merged",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child"), b.child));
         },
         {"Main/src/a.txt"}, true, false, {"1/2"}, "Main/src/a.txt", 0x50, 0, true},
        {"merge conflict",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(5, "main")));
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(5, "child"), b.child));
         },
         {"Main/src/a.txt"}, true, false, {"3/4"}, nullptr, 0, 0, true},
        {"binary with the merge flag",
         [](Branches& b) {
             // The same history on both sides as for the merged text, but the contents are binary:
             // asked to merge, the rebase refuses the item with 5/12. The next row shows that
             // without the merge flag the same file is overwritten.
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('m')));
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('c'), b.child));
         },
         {"Main/src/b.bin"}, true, false, {"5/12"}, nullptr, 0, 0, true},
        {"binary overwritten",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('m')));
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('c'), b.child));
         },
         {"Main/src/b.bin"}, false, false, {"1/0"}, "Main/src/b.bin", 0x48, 0, true},
        {"exclusive check-out in the target",
         [](Branches& b) {
             // The change in Main gives the rebase something to take over, and the check-out by
             // another user than the admin who rebases is what stops it. Only the child's copy is
             // checked out, so the refusal comes from the target.
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('m')));
             EXPECT_TRUE(b.scenario.Checkout("Main/src/b.bin", "eve", 0, b.child));
         },
         {"Main/src/b.bin"}, false, false, {"5/11"}, nullptr, 0, 0, true},
        // The parent did not change since the child's last promote into
        // it, or since the last rebase that overwrote or merged the file:
        // the child's newer check-in stays (nothing reported, no mark).
        {"the child's check-in after a promote into the parent kept",
         [](Branches& b) {
             // The promote puts the child's version into Main, so Main's newest version came from
             // the child itself. The later check-in is then the only difference, and a rebase that
             // took Main's version again would lose "child again".
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child"), b.child));
             EXPECT_EQ(b.Promote("Main/src/a.txt"), 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child again"), b.child));
         },
         {"Main/src/a.txt"}, false, false, {}, "Main/src/a.txt", 0x00, 0, true},
        {"the child's check-in after an overwriting rebase kept",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('m')));
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('c'), b.child));
             // This first rebase replaces 'c' with 'm'. Main does not change after it, so the
             // rebase under test must leave the child's later 'd' alone; mark 0x00 shows that the
             // newest version is still that check-in.
             EXPECT_EQ(b.Rebase({"Main/src/b.bin"}, false).status, 0);
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('d'), b.child));
         },
         {"Main/src/b.bin"}, false, false, {}, "Main/src/b.bin", 0x00, 0, true},
        {"the child's check-in after a merging rebase kept",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child"), b.child));
             EXPECT_EQ(b.Rebase({"Main/src/a.txt"}, false, true).status, 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(8, "child again"), b.child));
         },
         {"Main/src/a.txt"}, false, false, {}, "Main/src/a.txt", 0x00, 0, true},
        {"the child's check-in after a promote that brought the file back kept",
         [](Branches& b) {
             // Here the promote finds the file removed in Main and brings it back. That must tie
             // the two branches together just as a promote onto a live file does, or the next
             // rebase would overwrite the child's later check-in.
             EXPECT_EQ(b.Remove("Main/src/a.txt", 0), 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child"), b.child));
             EXPECT_EQ(b.Promote("Main/src/a.txt"), 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child again"), b.child));
         },
         {"Main/src/a.txt"}, false, false, {}, "Main/src/a.txt", 0x00, 0, true},
        // A version promoted in from the child's own child is no tie to the
        // parent's line: the parent did not change since the last rebase.
        {"a file brought back by a promote from the child's child kept",
         [](Branches& b) {
             CCacheScenario::BranchOptions below;
             below.parent = b.child;
             // The grandchild is made before anything changes, so it still holds a.txt after the
             // child has removed it. Promoting from there puts the file back into the child, and
             // the rebase must keep that version: its mark stays 0x21.
             EXPECT_TRUE(b.scenario.AddBranch("Grandchild", "Main", 0, below));
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
             EXPECT_EQ(b.Rebase({"Main/src/a.txt"}, false).status, 0);
             EXPECT_EQ(b.Remove("Main/src/a.txt", b.child), 0);
             EXPECT_EQ(b.Promote("Main/src/a.txt", false, b.scenario.BranchID("Grandchild")), 0);
         },
         {"Main/src/a.txt"}, false, false, {}, "Main/src/a.txt", 0x21, 0, true},
        // The parent changed the file and rolled it back to what the child
        // holds: the rebase that met the same content keeps the child's
        // later check-in.
        {"the child's check-in after the parent went back to the child's content kept",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child"), b.child));
             EXPECT_EQ(b.Promote("Main/src/a.txt"), 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
             CRepositoryFile result;
             // Main holds version 1 from the start, 2 from the promote and 3 from its own change.
             // Rolling back to "2" gives it the text the child already has, so the rebase that
             // follows finds a newer version in Main with equal content.
             EXPECT_EQ(b.Cache().RollbackFileInRepository("Main/src/a.txt", 0, "2", b.scenario.m_options, "admin",
                                                          "back", "", result, nullptr, nullptr),
                       0);
             EXPECT_EQ(b.Rebase({"Main/src/a.txt"}, false).status, 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child again"), b.child));
         },
         {"Main/src/a.txt"}, false, false, {}, "Main/src/a.txt", 0x00, 0, true},
        {"removed in the source",
         [](Branches& b) { EXPECT_EQ(b.Remove("Main/src/c.txt", 0), 0); },
         {"Main/src/c.txt"}, false, false, {"1/10"}, "Main/src/c.txt", 0x40, 0, true},
        {"added in the source",
         [](Branches& b) { EXPECT_TRUE(b.scenario.AddFile("Main/src", "new.txt", "new\n")); },
         {"Main/src"}, false, false, {"1/6"}, "Main/src/new.txt", 0x41, 0, true},
        {"name taken in the target",
         [](Branches& b) {
             // The same name is used for a file in Main and for a repository in the child. The
             // file cannot be added beside it and is refused with 5/22; a later row has the two
             // kinds the other way round.
             EXPECT_TRUE(b.scenario.AddFile("Main/src", "new.txt", "new\n"));
             CCacheScenario::RepositoryOptions options;
             options.branch = b.child;
             EXPECT_TRUE(b.scenario.AddRepository("Main/src", "new.txt", 0, options));
         },
         {}, false, false, {"5/22"}, nullptr, 0, 0, true},
        {"removed in the target, brought back",
         [](Branches& b) {
             // The change in Main is newer than what the child removed, so there is something to
             // bring back. Without the merge flag the file returns (1/7); the next row has the
             // same setup with the flag, and there the child's removal wins (2/7).
             EXPECT_TRUE(b.Change("Main/src/c.txt", "c2\n"));
             EXPECT_EQ(b.Remove("Main/src/c.txt", b.child), 0);
         },
         {"Main/src"}, false, false, {"1/7"}, "Main/src/c.txt", 0x41, 0, true},
        {"removed in the target, kept removed with the merge flag",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/c.txt", "c2\n"));
             EXPECT_EQ(b.Remove("Main/src/c.txt", b.child), 0);
         },
         {"Main/src"}, true, false, {"2/7"}, nullptr, 0, 0, true},
        {"renamed only",
         [](Branches& b) { EXPECT_TRUE(b.scenario.RenameItem("Main/src", "c.txt", "c2.txt")); },
         {"Main/src/c2.txt"}, false, false, {"1/19"}, "Main/src/c2.txt", 0x01, 0, true},
        {"taken over and renamed",
         [](Branches& b) {
             // The path gives the old name, which only the child still uses; the row above gives
             // the new one. Both ways must lead to the same pair of files, and the mark is then
             // read under the new name c2.txt.
             EXPECT_TRUE(b.Change("Main/src/c.txt", "c2\n"));
             EXPECT_TRUE(b.scenario.RenameItem("Main/src", "c.txt", "c2.txt"));
         },
         {"Main/src/c.txt"}, false, false, {"1/1"}, "Main/src/c2.txt", 0x41, 0, true},
        {"merged and renamed",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
             // Only Main renames the file, so the child is still changed under a.txt afterwards.
             // The merge and the rename are reported as one pair, 1/3, where the merge alone gives
             // 1/2.
             EXPECT_TRUE(b.scenario.RenameItem("Main/src", "a.txt", "a2.txt"));
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(9, "child"), b.child));
         },
         {"Main/src/a.txt"}, true, false, {"1/3"}, "Main/src/a2.txt", 0x50, 0, true},
        {"no permission",
         [](Branches& b) { EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main"))); },
         {"Main/src/a.txt"}, false, false, {"2/17"}, "Main/src/a.txt", 0x01, 0, true, nullptr, true},
        {"source version not newer (a snapshot taken before)",
         [](Branches& b) {
             CCacheScenario::BranchOptions snapshot;
             snapshot.type = eBranchTypeSnapshot;
             // The snapshot freezes Main before the change, and the inner rebase then gives the
             // child the changed version. Rebasing from "Before" offers an older version than the
             // child has taken already: 5/14, and the mark 0x41 of the inner rebase stays.
             EXPECT_TRUE(b.scenario.AddBranch("Before", "Main", 0, snapshot));
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
             EXPECT_EQ(b.Rebase({"Main/src/a.txt"}, false).status, 0);
         },
         {"Main/src/a.txt"}, false, false, {"5/14"}, "Main/src/a.txt", 0x41, 0, true, "Before"},
        {"share structure differs",
         [](Branches& b) {
             // Only the child shares a.txt into lib, so the file has a link there that Main knows
             // nothing of. The difference is reported as 6/21 and the change itself as 6/0, with
             // the file left as it was.
             EXPECT_EQ(b.ShareInto("Main/src", "Main/src/lib", "a.txt", b.child), 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
         },
         {"Main/src/a.txt"}, false, false, {"6/21", "6/0"}, "Main/src/a.txt", 0x01, 0, true},
        {"share structure differs, overridden",
         [](Branches& b) {
             // The same setup with the override flag. The difference is still reported as 6/21,
             // but the new version is now taken over, so 6/0 becomes 1/0 and the mark changes from
             // 0x01 to 0x41.
             EXPECT_EQ(b.ShareInto("Main/src", "Main/src/lib", "a.txt", b.child), 0);
             EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
         },
         {"Main/src/a.txt"}, false, true, {"6/21", "1/0"}, "Main/src/a.txt", 0x41, 0, true},
        {"repository added without the right",
         [](Branches& b) { EXPECT_TRUE(b.scenario.AddRepository("Main/src", "docs")); },
         {"Main/src/docs"}, false, false, {"2/17"}, nullptr, 0, 0, true, nullptr, true},
        {"repository added, its name taken",
         [](Branches& b) {
             EXPECT_TRUE(b.scenario.AddRepository("Main/src", "docs"));
             CCacheScenario::FileOptions options;
             options.branch = b.child;
             EXPECT_TRUE(b.scenario.AddFile("Main/src", "docs", "a file\n", 0, options));
         },
         {}, false, false, {"5/22"}, nullptr, 0, 0, true},
        {"repository added, its files added",
         [](Branches& b) {
             // The child has neither the repository nor its file. The mark on d.txt shows that one
             // run adds the repository and then goes on into it to add what it holds.
             EXPECT_TRUE(b.scenario.AddRepository("Main/src", "docs"));
             EXPECT_TRUE(b.scenario.AddFile("Main/src/docs", "d.txt", "d\n"));
         },
         {}, false, false, {"1/6"}, "Main/src/docs/d.txt", 0x41, 0, true},
        {"repository renamed",
         [](Branches& b) { EXPECT_TRUE(b.scenario.RenameItem("Main/src", "lib", "library")); },
         {}, false, false, {"1/19"}, nullptr, 0, 0, true},
        {"repository renamed while a file below is checked out",
         [](Branches& b) {
             // The rename happens in Main only, so the check-out in the child still uses the old
             // path. One checked-out file below is enough to refuse the rename of the repository
             // with 5/23.
             EXPECT_TRUE(b.scenario.RenameItem("Main/src", "lib", "library"));
             EXPECT_TRUE(b.scenario.Checkout("Main/src/lib/l.txt", "eve", 0, b.child));
         },
         {}, false, false, {"5/23"}, nullptr, 0, 0, true},
        {"repository removed",
         [](Branches& b) { EXPECT_EQ(b.Remove("Main/src/lib", 0), 0); },
         {}, false, false, {"1/10"}, nullptr, 0, 0, true},
        {"repository removed in the target, brought back",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/lib/l.txt", "l2\n"));
             EXPECT_EQ(b.Remove("Main/src/lib", b.child), 0);
         },
         {"Main/src"}, false, false, {"1/7"}, nullptr, 0, 0, true},
    };
    return cases;
}

// The parameter is an index into Cases(), so googletest names each run by number. The name of the
// row appears only in a failure message, through SCOPED_TRACE.
class CacheRebaseCase : public testing::TestWithParam<size_t>
{
};

// Each case previewed (outputs as in the real run, no byte changed), then
// run for real: its pairs, its status and the marks of the version made.
TEST_P(CacheRebaseCase, PreviewThenRealResultPairsAndVersionMarks)
{
    // No right is granted to this object anywhere, unlike the one in Branches, so a row marked
    // denied runs as a user without permissions.
    CSCMNewSecurity none;
    {
        const Case& c = Cases()[GetParam()];
        SCOPED_TRACE(c.name);
        Branches b;
        c.setup(b);
        const CSCMNewSecurity* security = c.denied ? &none : nullptr;
        const CKRString snapshot(c.snapshot != nullptr ? c.snapshot : "");
        // Both records are taken after the setup and before the preview: the files on disk here,
        // the cache in memory in the next line. A preview that changed only one of the two would
        // still be noticed.
        const auto before = FilesBelow(b.dir.Path());
        const std::string dumped = b.scenario.Dump();
        // The preview has to run first. After the real run the child already has the changes, and
        // a preview would find nothing left to report.
        const Outputs preview = b.Rebase(c.paths, true, c.merge, c.override, security, 1, false, snapshot);
        EXPECT_EQ(FilesBelow(b.dir.Path()), before);
        EXPECT_EQ(b.scenario.Dump(), dumped);
        const Outputs real = b.Rebase(c.paths, false, c.merge, c.override, security, 1, false, snapshot);
        EXPECT_EQ(real.status, c.status) << Joined(real.items);
        if (c.previewEqualsReal) {
            EXPECT_EQ(preview.status, real.status);
            EXPECT_EQ(Joined(preview.items), Joined(real.items));
        }
        for (const std::string& pair : c.pairs)
            EXPECT_TRUE(real.Pairs().count(pair) != 0) << pair << " in\n" << Joined(real.items);
        if (c.markedFile != nullptr) {
            EXPECT_EQ(b.Mark(c.markedFile), c.mark) << c.markedFile;
        }
        // Compares the cache with what a fresh load from disk gives, so a change kept only in
        // memory, or only on disk, fails the case.
        EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    }
}
INSTANTIATE_TEST_SUITE_P(Rows, CacheRebaseCase, testing::Range(size_t(0), Cases().size()));

// The refusals of the entry operations, in their order.
TEST(CacheRebase, EntryRefusals)
{
    Branches b;
    EXPECT_TRUE(b.scenario.AddBranch("Other", "Main"));
    CCacheScenario::BranchOptions snapshot;
    snapshot.type = eBranchTypeSnapshot;
    // One options object serves both snapshots. This one belongs to "Other", which is not the
    // child's parent; the parent is set back to 0 below for the snapshot of the mainline.
    snapshot.parent = b.scenario.BranchID("Other");
    EXPECT_TRUE(b.scenario.AddBranch("Snap of other", "Main", 0, snapshot));
    snapshot.parent = 0;
    EXPECT_TRUE(b.scenario.AddBranch("Snap of main", "Main", 0, snapshot));
    const uint32_t snap = b.scenario.BranchID("Snap of main");
    // Made while "Other" is still active. The last check of this test makes "Other" inactive and
    // expects the rebase of this branch to be refused because of its parent.
    CCacheScenario::BranchOptions belowOther;
    belowOther.parent = b.scenario.BranchID("Other");
    EXPECT_TRUE(b.scenario.AddBranch("Below other", "Main", 0, belowOther));
    const uint32_t below = b.scenario.BranchID("Below other");

    // First the branch to rebase: an unknown number gives 6 and a snapshot gives 67. Then the
    // source: an unknown snapshot name gives 45 and a snapshot of a branch that is not the parent
    // gives 55.
    EXPECT_EQ(b.Rebase({}, false, false, false, nullptr, 1, false, CKRString(), 999).status, 6);
    EXPECT_EQ(b.Rebase({}, false, false, false, nullptr, 1, false, CKRString(), snap).status, 67);
    EXPECT_EQ(b.Rebase({}, true, false, false, nullptr, 1, false, "no such snapshot").status, 45);
    EXPECT_EQ(b.Rebase({"Main/src"}, true, false, false, nullptr, 1, false, "Snap of other").status, 55);
    // A plain path that does not exist gives 6, and so does a wildcard that matches nothing in an
    // existing repository. A wildcard below a missing repository gives 1.
    EXPECT_EQ(b.Rebase({"Main/src/none.txt"}, true).status, 6);
    EXPECT_EQ(b.Rebase({"Main/none/*.txt"}, true).status, 1);
    EXPECT_EQ(b.Rebase({"Main/src/*.none"}, true).status, 6);
    // The snapshot of the parent as the source: taken as it was.
    EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "after the snapshot")));
    // The name is written in other letter cases on purpose: "snap OF main" must find "Snap of
    // main". The snapshot is older than the change above, so the child's a.txt must still be at
    // version 1 afterwards.
    EXPECT_EQ(b.Rebase({}, false, false, false, nullptr, 1, false, "snap OF main").status, 0);
    EXPECT_EQ(b.File("Main/src/a.txt", b.child)->m_currentVersion.Compare("1"), 0);

    EXPECT_EQ(b.Cache().FreezeUnfreezeSCMBranch(CKRString(), 0, b.child, true), 0);
    // A frozen branch refuses even a preview, though that would write nothing.
    EXPECT_EQ(b.Rebase({}, true).status, 123);
    EXPECT_EQ(b.Cache().FreezeUnfreezeSCMBranch(CKRString(), 0, b.child, false), 0);
    EXPECT_EQ(b.Cache().InactivateActivateSCMBranch(CKRString(), 0, b.scenario.BranchID("Other"), true), 0);
    EXPECT_EQ(b.Rebase({}, true, false, false, nullptr, 1, false, CKRString(), below).status, 136);
}

// Wildcards with the recursive flag match in sub-repositories too, each
// file found under its own repository's path; the same repository named
// twice is listed once in each list but has two result pairs.
TEST(CacheRebase, WildcardsAndRepeatedRepositories)
{
    Branches b;
    EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(2, "main")));
    EXPECT_TRUE(b.Change("Main/src/lib/l.txt", "l2\n"));
    // A preview without the recursive flag. Only a.txt is expected: c.txt matches the pattern but
    // did not change, and l.txt lies in lib. Since nothing is applied, the recursive run after it
    // still finds both changed files waiting.
    const Outputs flat = b.Rebase({"Main/src/*.txt"}, true, false, false, nullptr, 0);
    EXPECT_EQ(Joined(flat.items), "1/0 Main/src:a.txt Main/src:a.txt\n");
    const Outputs deep = b.Rebase({"Main/src/*.txt"}, false, false, false, nullptr, 1);
    EXPECT_EQ(Joined(deep.items), "1/0 Main/src:a.txt Main/src:a.txt\n1/0 Main/src/lib:l.txt Main/src/lib:l.txt\n");
    EXPECT_EQ(b.Mark("Main/src/lib/l.txt"), 0x41);

    EXPECT_TRUE(b.scenario.RenameItem("Main/src", "lib", "library"));
    CSCMFileList sources, targets;
    CAdvDynamicArray classes{4}, details{4};
    CKRStringList twice;
    twice.AddStringToList("Main/src/library");
    twice.AddStringToList("Main/src/library");
    // Calls the cache directly because the sizes of the raw lists are the point here, and the
    // Rebase helper returns only text. It runs as a preview of the pending rename: one entry in
    // each file list, but two result classes.
    EXPECT_EQ(b.Cache().RebaseSCMBranchFiles(b.child, twice, CKRString(), CVKDateTime(), CKRString(), 0, 1, 0, false,
                                             0, false, "admin", "", sources, targets, classes, details, b.all,
                                             nullptr, b.scenario.m_workflows, b.scenario.m_customFields),
              0);
    EXPECT_EQ(sources.GetCount(), 1u);
    EXPECT_EQ(targets.GetCount(), 1u);
    EXPECT_EQ(classes.GetCount(), 2u);
}

// A failure at each write or rename of a file step (a revision stored
// over the target's, a file added, a file removed): 12 with the cache and
// the disk as before (a reload equals the cache), until the step succeeds.
TEST(CacheRebase, FailureAtEachWriteOfAFileStep)
{
    struct Step
    {
        const char* name;
        std::function<void(Branches&)> setup;
        const char* path;
    };
    const std::vector<Step> steps = {
        {"overwrite",
         [](Branches& b) {
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('m')));
             EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('c'), b.child));
         },
         "Main/src/b.bin"},
        {"add", [](Branches& b) { EXPECT_TRUE(b.scenario.AddFile("Main/src", "new.txt", "new\n")); },
         "Main/src/new.txt"},
        {"remove", [](Branches& b) { EXPECT_EQ(b.Remove("Main/src/c.txt", 0), 0); }, "Main/src/c.txt"},
    };
    for (const Step& step : steps) {
        // Writes and renames are counted apart, each kind on branches of its own, because the
        // successful run at the end of the loop uses the setup up.
        for (const CKRFileFaults::Operation operation : {CKRFileFaults::kWrite, CKRFileFaults::kRename}) {
            SCOPED_TRACE(std::string(step.name) + (operation == CKRFileFaults::kWrite ? " write" : " rename"));
            Branches b;
            step.setup(b);
            int failures = 0;
            bool changed = false;
            // n chooses which write or rename fails. If a step made three writes, n of 1 to 3
            // would hit one each and n of 4 would fail nothing, so the step would go through and
            // end the loop. Failed tries share the same branches, which works only because each
            // must leave them unchanged.
            for (unsigned int n = 1; n < 40 && !changed; ++n) {
                const std::string before = b.scenario.Dump();
                Outputs out;
                {
                    // The inner block ends the fault scope before the dump and the reload below.
                    // The faults are also limited to this test's directory.
                    CKRFileFaultsScope faults;
                    CKRFileFaults::FailNth(operation, n, EIO, b.dir.Path());
                    out = b.Rebase({step.path}, false);
                }
                changed = b.scenario.Dump() != before;
                if (!changed) {
                    ++failures;
                    // An unchanged cache may come with 0 as well as 12, because a refusal by the
                    // archive is reported for the item while the operation returns 0;
                    // ArchiveFailureWhileOverwriting shows that case.
                    EXPECT_TRUE(out.status == 0 || out.status == 12) << n << " " << out.status;
                } else {
                    EXPECT_EQ(out.status, 0) << n;
                }
                // Fatal on purpose: once cache and disk differ, the next tries would start from a
                // damaged state and their results would mean nothing.
                ASSERT_TRUE(b.scenario.ReloadAndCompare()) << n << b.scenario.FailureText();
            }
            // The step must get through within the 39 tries, and at least one try must have
            // failed. Without the second check a fault that was never reached would let the test
            // pass.
            EXPECT_TRUE(changed);
            EXPECT_GT(failures, 0);
        }
    }
}

// Locks given up at every check while another thread renames and removes
// items in both branches: every run ends with 0, or with 12 and its log
// line; the cache then equals a reload. The forced clock also runs out a
// lock wait whenever the other thread holds a lock for a few slices, and
// the server then answers busy (106), which is a refusal, not a fault.
TEST(CacheRebase, LocksGivenUpWhileItemsChange)
{
    Branches b;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_TRUE(b.scenario.AddFile("Main/src", name.c_str(), name + "\n"));
        EXPECT_TRUE(b.scenario.AddFile("Main/src/lib", name.c_str(), name + "\n"));
    }
    EXPECT_TRUE(b.scenario.AddRepository("Main/src/lib", "deep"));
    EXPECT_TRUE(b.scenario.AddFile("Main/src/lib/deep", "d.txt", "d\n"));
    // "Work" is made after the files and "deep", so it holds all of them. The loop below then
    // changes f0, f3, f6 and f9 in Main only, which gives the rebase something to take over while
    // the other thread is busy.
    EXPECT_TRUE(b.scenario.AddBranch("Work", "Main"));
    const uint32_t work = b.scenario.BranchID("Work");
    for (int i = 0; i < 12; i += 3) {
        const std::string path = "Main/src/f" + std::to_string(i) + ".txt";
        EXPECT_TRUE(b.Change(path.c_str(), "changed\n"));
    }
    LogCapture log;
    // Static variables can be used in the clock function without being captured. The flag is
    // separate for each thread, so only clock readings made by the rebasing thread move the time
    // on; the offset is atomic because both threads read it.
    static thread_local bool t_rebaser = false;
    static std::atomic<int64_t> s_offset{0};
    const int64_t start = KRClockNowMicroseconds();
    // Each reading by the rebasing thread adds 5,000,000 microseconds, or five seconds, so a check
    // of how long a lock has been held finds its time used up. Real time plays no part: both
    // threads see the start value plus the offset.
    const KRClockSource previousClock = KRSetClockSource([start]() {
        if (t_rebaser)
            s_offset += 5000000;
        return start + s_offset.load();
    });
    // A wait gives up the processor for a moment instead of sleeping, so waits that are long by
    // the forced clock take hardly any real time.
    const KRSleepFunction previousSleep = KRSetSleepFunction([](unsigned int) { std::this_thread::yield(); });
    std::atomic<bool> done{false};
    std::thread changer([&]() {
        // Round 0 renames f0.txt to zf0.txt in Main/src/lib of the mainline, and round 12 renames
        // it back. Since 12 is a multiple of both 2 and 3, rounds twelve apart share branch,
        // repository and name and differ only in direction. The statuses are ignored: a rename may
        // well fail while a rebase runs.
        for (int round = 0; !done && round < 120; ++round) {
            const uint32_t branch = round % 2 == 0 ? 0u : work;
            const std::string name = "f" + std::to_string(round % 12) + ".txt";
            const bool forth = (round / 12) % 2 == 0;
            const char* repository = round % 3 == 0 ? "Main/src/lib" : "Main/src";
            b.Cache().RenameFileOrRepository(branch, repository, CKRString((forth ? name : "z" + name).c_str()),
                                             CKRString((forth ? "z" + name : name).c_str()), false, "admin", "",
                                             nullptr, nullptr, false, nullptr, nullptr);
            // Rounds 5, 15, 25 and so on are odd, so this removal falls on "Work", the target of
            // the rebase. Four rounds later, also an odd round, the same branch brings the
            // repository back.
            if (round % 10 == 5)
                b.Cache().DeleteFileOrSubRepositoryFromRepository(false, true, "Main/src/lib/deep", branch, "admin",
                                                                  "", nullptr);
            if (round % 10 == 9)
                b.Cache().UndeleteFileOrSubRepositoryInRepository("Main/src/lib/deep", branch, "admin", "", nullptr,
                                                                  true, false, nullptr);
        }
    });
    std::vector<int> statuses;
    for (int run = 0; run < 6; ++run) {
        t_rebaser = true;
        // Even runs are previews and odd ones are real, so both kinds meet the changes of the
        // other thread. The flag is set around this call only, and the clock stands still for the
        // rest of this thread's work.
        statuses.push_back(b.Rebase({}, run % 2 == 0, false, false, nullptr, 1, false, CKRString(), work).status);
        t_rebaser = false;
    }
    done = true;
    // The other thread must have ended before the clock and sleep functions are put back, since it
    // uses them until then. The join also keeps it from changing the cache during the final
    // comparison.
    changer.join();
    KRSetClockSource(previousClock);
    KRSetSleepFunction(previousSleep);
    int finished = 0;
    for (size_t run = 0; run < statuses.size(); ++run) {
        EXPECT_TRUE(statuses[run] == 0 || statuses[run] == 12 || statuses[run] == 106)
            << run << " " << statuses[run];
        // A busy answer means the run was refused, so it does not count as finished. The check
        // below requires at least one run that got past its locks.
        if (statuses[run] != 106)
            ++finished;
        if (statuses[run] == 12) {
            EXPECT_TRUE(log.Has(2, "Cache objects not found after releasing lock during rebase."));
        }
    }
    EXPECT_GT(finished, 0) << "every run was refused as busy";
    // Six steps of five seconds make 30,000,000. The offset has to be above that, so the rebasing
    // thread read the clock more than six times over the six runs.
    EXPECT_GT(s_offset.load(), int64_t(5000000) * 6) << "the locks were never given up";
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

// A file the rebase removed in the child and that the child then brings
// back has the content it held when it was removed: it is fetched, checked
// in, labelled and promoted with that content.
TEST(CacheRebase, FileRemovedByARebaseComesBackWithItsContent)
{
    Branches b;
    // The child's text differs from Main's "c\n", so the content that comes back later shows which
    // of the two was kept. The rebase still removes the file although the child had changed it.
    EXPECT_TRUE(b.Change("Main/src/c.txt", "c in the child\n", b.child));
    EXPECT_EQ(b.Remove("Main/src/c.txt", 0), 0);
    EXPECT_EQ(Joined(b.Rebase({"Main/src/c.txt"}, false).items), "1/10 Main/src:c.txt Main/src:c.txt\n");
    ASSERT_NE(b.File("Main/src/c.txt", b.child)->m_bMarkedForDeletion, 0);
    EXPECT_EQ(b.Cache().UndeleteFileOrSubRepositoryInRepository("Main/src/c.txt", b.child, "admin", "back", nullptr,
                                                                false, false, nullptr),
              0);
    EXPECT_EQ(b.scenario.Fetch("Main/src/c.txt", b.child), "c in the child\n");
    CKRStringList names;
    names.AddStringToList("c.txt");
    EXPECT_EQ(b.Cache().LabelFileOrSubRepository("Main/src", b.child, names, "", 0, 0, "BACK", "admin", "", nullptr,
                                                 "", b.all),
              0);
    EXPECT_TRUE(b.Change("Main/src/c.txt", "c changed after\n", b.child));
    // Main's copy is still removed at this point, so the promote also has to bring the file back
    // there, with the child's latest text.
    EXPECT_EQ(b.Promote("Main/src/c.txt"), 0);
    EXPECT_EQ(b.scenario.Fetch("Main/src/c.txt"), "c changed after\n");
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

// A new link whose base the child removed: the base is brought back first
// and the link takes the base's details as they are then.
TEST(CacheRebase, LinkAddedAfterItsRemovedBaseIsBroughtBack)
{
    Branches b;
    EXPECT_EQ(b.Remove("Main/src/lib/l.txt", b.child), 0);
    // Main changes the base after the child removed it. A link built from the child's old details
    // would give "l\n", so the final fetch of "l2\n" shows that the base was brought back and
    // updated first.
    EXPECT_TRUE(b.Change("Main/src/lib/l.txt", "l2\n"));
    EXPECT_EQ(b.ShareInto("Main/src/lib", "Main/src", "l.txt", 0), 0);
    const Outputs out = b.Rebase({}, false);
    EXPECT_EQ(out.status, 0);
    // 1/7 is the base brought back and 1/6 the link added. Both come from one run over the whole
    // branch, so their order is the rebase's own choice and not the test's.
    EXPECT_TRUE(out.Pairs().count("1/7") != 0 && out.Pairs().count("1/6") != 0) << Joined(out.items);
    const CRepositoryFile* base = b.File("Main/src/lib/l.txt", b.child);
    const CRepositoryFile* link = b.File("Main/src/l.txt", b.child);
    ASSERT_TRUE(base != nullptr && link != nullptr);
    EXPECT_EQ(base->m_bMarkedForDeletion, 0);
    EXPECT_NE(link->m_nFlags & CRepositoryFile::kShare, 0u);
    EXPECT_STREQ(link->m_currentVersion.GetSafeStringPtr(), base->m_currentVersion.GetSafeStringPtr());
    EXPECT_EQ(link->m_nSize, base->m_nSize);
    EXPECT_EQ(b.scenario.Fetch("Main/src/l.txt", b.child), "l2\n");
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

// The parent breaks a link the child still holds and shares the file it
// became: the child's new link names the base of the child's link, never
// the link, so it is read, analyzed clean and promoted.
TEST(CacheRebase, NewLinkToWhatIsALinkInTheChildNamesItsBase)
{
    Branches b;
    ASSERT_EQ(b.ShareInto("Main/src/lib", "Main/src", "l.txt", 0), 0);
    // Gives the child the link before Main breaks its own. From the break on, Main/src/l.txt is a
    // file of its own in Main but still a link to lib in the child.
    ASSERT_EQ(b.Rebase({"Main/src/l.txt"}, false).status, 0);
    ASSERT_TRUE(b.File("Main/src/l.txt", b.child) != nullptr &&
                (b.File("Main/src/l.txt", b.child)->m_nFlags & CRepositoryFile::kShare) != 0);
    CKRStringList names;
    names.AddStringToList("l.txt");
    int code = 0;
    ASSERT_EQ(b.Cache().BreakSharedFileOrRepository("Main/src", 0, names, "admin", "broken", b.scenario.m_options,
                                                    false, code, b.all, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(b.ShareInto("Main/src", "Main", "l.txt", 0), 0);
    // Only the new link is rebased, so the child's Main/src/l.txt stays a link. Taken over
    // literally, Main/l.txt would name that link; the rebase must follow it one step further to
    // Main/src/lib/l.txt.
    EXPECT_EQ(b.Rebase({"Main/l.txt"}, false).status, 0);
    const CRepositoryFile* link = b.File("Main/l.txt", b.child);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(cacheitems::FirstSharedPath(*link).GetSafeStringPtr(), "Main/src/lib/l.txt");
    EXPECT_EQ(b.scenario.Fetch("Main/l.txt", b.child), "l\n");
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    ScratchDir logs;
    // The analyzer is a separate program that checks the stored data by itself. Its log goes to
    // another scratch directory, so it adds nothing to the storage under test.
    const CCacheScenario::AnalyzerRun run =
        b.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-o" + logs.Path("analyze.log")}, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(b.Change("Main/src/a.txt", Lines(1, "child"), b.child));
    CSCMFileList sources, targets;
    CAdvDynamicArray classes{4}, details{4};
    EXPECT_EQ(b.Cache().PromoteSCMBranch(b.child, 0xFFFFFFFF, 0, false, false, "admin", "promoted",
                                         b.scenario.m_options, sources, targets, classes, details, nullptr, b.all,
                                         b.scenario.m_workflows, b.scenario.m_customFields),
              0);
    EXPECT_EQ(b.scenario.Fetch("Main/src/a.txt"), Lines(1, "child"));
}

// A promote with the merge flag does not bring back a base the parent
// removed: the new link to it is then not added either (4/20), since a
// live link never names a removed base.
TEST(CacheRebase, PromoteAddsNoLinkToABaseThatStaysRemoved)
{
    Branches b;
    EXPECT_EQ(b.ShareInto("Main/src/lib", "Main/src", "l.txt", b.child), 0);
    EXPECT_EQ(b.Remove("Main/src/lib/l.txt", 0), 0);
    EXPECT_EQ(b.Promote("Main/src/l.txt", true), 0);
    // The link must not exist at all, while the base is still found as a removed item. Promote
    // returns only the status, so the test looks at the items and not at the reported pair.
    EXPECT_EQ(b.File("Main/src/l.txt"), nullptr);
    EXPECT_NE(b.File("Main/src/lib/l.txt")->m_bMarkedForDeletion, 0);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

// The parent shares a base, takes a link to it from the child and destroys
// the base: its first link (lib) becomes the base of the promoted one. A
// new promote adds the base again: it lists none of the links that name
// lib, and each link keeps its own base's details and check-outs.
TEST(CacheRebase, PromotedBaseListsOnlyTheLinksThatNameIt)
{
    Branches b;
    ASSERT_EQ(b.ShareInto("Main/src", "Main", "b.bin", b.child), 0);
    ASSERT_TRUE(b.Change("Main/src/b.bin", Binary('c'), b.child));
    // The parent now has its own link in lib, and the promote below adds Main/b.bin as a second
    // one. When the base is destroyed, lib takes its place and Main/b.bin must name lib from then
    // on, as the ASSERT after the check-out confirms.
    ASSERT_EQ(b.ShareInto("Main/src", "Main/src/lib", "b.bin", 0), 0);
    ASSERT_TRUE(b.Change("Main/src/b.bin", Binary('m')));
    ASSERT_EQ(b.Promote("Main/b.bin"), 0);
    ASSERT_EQ(b.Cache().DeleteFileOrSubRepositoryFromRepository(true, false, "Main/src/b.bin", 0, "admin", "gone",
                                                                nullptr),
              0);
    // A check-out on lib after it became the base. It belongs to lib and its link alone, so the
    // base that is added again must not disturb it.
    ASSERT_TRUE(b.scenario.Checkout("Main/src/lib/b.bin", "ann", 0, 0));
    ASSERT_STREQ(cacheitems::FirstSharedPath(*b.File("Main/b.bin")).GetSafeStringPtr(), "Main/src/lib/b.bin");
    EXPECT_EQ(b.Promote("Main/src/b.bin"), 0);

    const CRepositoryFile* added = b.File("Main/src/b.bin");
    ASSERT_NE(added, nullptr);
    const CKRStringList* listed = added->GetSharedFileList();
    // Links that name lib must not be claimed by the new file. Without links of its own it has an
    // empty list, or none, and is not flagged as a share base.
    EXPECT_TRUE(listed == nullptr || listed->GetCount() == 0);
    EXPECT_EQ(added->m_nFlags & CRepositoryFile::kShareBase, 0u);
    const CRepositoryFile* lib = b.File("Main/src/lib/b.bin");
    const CRepositoryFile* link = b.File("Main/b.bin");
    EXPECT_STREQ(link->m_currentVersion.GetSafeStringPtr(), lib->m_currentVersion.GetSafeStringPtr());
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    ScratchDir logs;
    const CCacheScenario::AnalyzerRun run =
        b.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-o" + logs.Path("analyze.log")}, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// A link promoted to a base that someone has checked out in the parent
// takes the base's check-outs with its other details.
TEST(CacheRebase, PromotedLinkTakesItsBaseCheckouts)
{
    Branches b;
    ASSERT_EQ(b.ShareInto("Main/src", "Main", "b.bin", b.child), 0);
    // The check-out exists only in the parent and only on the base, so if the promoted link shows
    // "ann", it can have come from nowhere but the base.
    ASSERT_TRUE(b.scenario.Checkout("Main/src/b.bin", "ann"));
    EXPECT_EQ(b.Promote("Main/b.bin"), 0);
    const CRepositoryFile* link = b.File("Main/b.bin");
    ASSERT_NE(link, nullptr);
    // The list may be null, so this must be a fatal check: the next line uses the pointer.
    ASSERT_NE(link->GetCheckoutList(), nullptr);
    EXPECT_NE(link->GetCheckoutList()->FindSCMCheckoutInfoFor("ann"), nullptr);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    ScratchDir logs;
    const CCacheScenario::AnalyzerRun run =
        b.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-o" + logs.Path("analyze.log")}, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// A base that a rebase removed in the child while the child keeps a link
// to it: brought back by the child, or by rolling that rebase back, its
// link takes its details again.
TEST(CacheRebase, BaseBroughtBackAfterARebaseRemovedItUpdatesItsLink)
{
    // The two ways of bringing the base back go through different operations of the cache, and
    // both must update the link. Each pass builds its own branches, because the first one uses up
    // the removal.
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rolled back" : "brought back");
        Branches b;
        EXPECT_EQ(b.ShareInto("Main/src/lib", "Main/src", "l.txt", b.child), 0);
        EXPECT_EQ(b.Remove("Main/src/lib/l.txt", 0), 0);
        EXPECT_EQ(b.Rebase({"Main/src/lib/l.txt"}, false).status, 0);
        ASSERT_NE(b.File("Main/src/lib/l.txt", b.child)->m_bMarkedForDeletion, 0);
        if (rollback) {
            // Starts with the opposite of the expected answer, so only a call that really sets the
            // result can pass the check below.
            eRollbackResult result = eRollbackResultCannotRollback;
            // The rollback names the rebase to undo by the date of the version it made. That is
            // the newest version of the removed base, so it is read before anything else touches
            // the file.
            const CSCMVersionInfo* removal = b.File("Main/src/lib/l.txt", b.child)->m_versions.FetchSCMVersionInfoAt(
                b.File("Main/src/lib/l.txt", b.child)->m_versions.GetCount());
            EXPECT_EQ(b.Cache().RollbackLastRebaseOfFile(b.child, "Main/src/lib", "l.txt", removal->m_date, false,
                                                         "admin", "", b.scenario.m_options, result),
                      0);
            EXPECT_EQ(result, eRollbackResultDone);
        } else {
            EXPECT_EQ(b.Cache().UndeleteFileOrSubRepositoryInRepository("Main/src/lib/l.txt", b.child, "admin", "",
                                                                        nullptr, false, false, nullptr),
                      0);
        }
        const CRepositoryFile* base = b.File("Main/src/lib/l.txt", b.child);
        const CRepositoryFile* link = b.File("Main/src/l.txt", b.child);
        ASSERT_TRUE(base != nullptr && link != nullptr);
        EXPECT_EQ(base->m_bMarkedForDeletion, 0);
        EXPECT_STREQ(link->m_currentVersion.GetSafeStringPtr(), base->m_currentVersion.GetSafeStringPtr());
        EXPECT_EQ(b.scenario.Fetch("Main/src/l.txt", b.child), "l\n");
        EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
    }
}

// An archive that refuses the revision while overwriting: the item reported
// as applied becomes class 5, detail 20, nothing else changes.
TEST(CacheRebase, ArchiveFailureWhileOverwriting)
{
    Branches b;
    EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('m')));
    EXPECT_TRUE(b.Change("Main/src/b.bin", Binary('c'), b.child));
    const std::string before = b.scenario.Dump();
    // The directory with the archive data of Main/src, built from the archive name the repository
    // holds. The faults are aimed at it alone, so the cache's other files can still be written.
    const std::string data = b.dir.Path() + "/" + b.Repo("Main/src")->m_archiveBaseName.GetSafeStringPtr() + "/data";
    Outputs out;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, data);
        // Opening for write and renaming both fail, so a revision can reach its place neither
        // directly nor through a temporary file that is renamed.
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES, data);
        out = b.Rebase({"Main/src/b.bin"}, false);
    }
    // The failure belongs to the item, not to the operation: the status stays 0 and the pair
    // carries the news. The table has the same setup without faults, and there the item ends as
    // 1/0 with mark 0x48.
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(Joined(out.items), "5/20 Main/src:b.bin Main/src:b.bin\n");
    EXPECT_EQ(b.scenario.Dump(), before);
    EXPECT_TRUE(b.scenario.ReloadAndCompare()) << b.scenario.FailureText();
}

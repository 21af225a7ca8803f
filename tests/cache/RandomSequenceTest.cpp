// Random sequences of cache operations on fresh small mainlines: check-ins,
// adds, removals and their undoing, destruction, renames, shares and their
// breaking, branches, promotes and rebases (whole branches and single
// files, with and without merge), their rollbacks file by file, file
// rollbacks and labels, chosen by a seeded generator among the items each
// branch holds. After each sequence the analyzer must find no problem
// (reading every stored revision), every live file of every branch must be
// fetched, and a reload must equal the cache in memory. No operation may
// fail as a database error or an exception, a rebase must leave every file
// whose parent did not change since the branch last took it as it was, and
// a promote must leave the parent's content of every file the branch has
// not changed since it took it.
//
// The sequences are split into rows that CTest runs side by side. Each
// sequence is numbered and seeded by its number; QSCM_RANDOM_SEQUENCES sets
// how many run (default kDefaultSequences) from the number
// QSCM_RANDOM_FIRST on (default 0), QSCM_RANDOM_OPERATIONS how many
// operations each makes (default kDefaultOperations), QSCM_RANDOM_SEQUENCE
// runs one number alone, and a failure names its number and the operations
// it made.
#include "CacheTestSupport.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RollbackFileResult.h"
#include "SCMBranch.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace cachetest;

namespace
{
// Row r runs the numbers first + r, first + r + 8 and so on, so this constant is both the number
// of test instances and the stride between the sequences of one row.
constexpr unsigned int kRows = 8;
// With 8 rows this gives each row 30 sequences.
constexpr unsigned int kDefaultSequences = 240;
constexpr unsigned int kDefaultOperations = 24;
// Counts the branches beside the base: NewBranch gives up once m_branches, which holds the base
// too, has more than 4 entries, so the list grows to 5 at most.
constexpr unsigned int kMostBranches = 4;
// Check turns these two statuses into failures; any other non-zero status passes there as a
// refusal, since a random choice may ask for something the cache does not allow.
constexpr int kDatabaseError = 12;
constexpr int kException = 255;

unsigned int EnvironmentNumber(const char* name, unsigned int fallback)
{
    const char* text = std::getenv(name);
    // An unset or an empty variable gives the fallback. Text that does not start with a number
    // gives 0, as strtoul does.
    return text != nullptr && *text != '\0' ? static_cast<unsigned int>(std::strtoul(text, nullptr, 10)) : fallback;
}

// An item of a branch's tree.
struct Item
{
    // A copy of the path, not a pointer into the cache, so an item stays usable while an operation
    // changes the tree it was collected from.
    std::string path;  // "Main/src/a.txt"
    bool file = false;
    bool removed = false;  // itself, or below a removed repository
    bool link = false;
    bool base = false;
};

// What a branch holds of one file, told apart for the rebase check:
// "<none>", "<removed>", "<shared>" (a link or a base), or its contents.
using Contents = std::string;

// One numbered sequence on a mainline of its own. The constructor builds the starting tree, Run
// makes the operations and then the final checks, and an empty text from Run means success. Beside
// the cache it keeps m_taken, its own account of which parent contents each branch last took;
// Promote and Rebase work out from it which files must come through untouched, and the rollbacks
// erase the entries they make uncertain.
class Sequence
{
public:
    // The seed depends on the number alone: 0 gives 17 and 1 gives 7936. Large numbers wrap
    // around, which is well defined for unsigned values.
    explicit Sequence(unsigned int number) : m_number(number), m_random(number * 7919u + 17u)
    {
        // The full grants are collected once here and handed to the shares, promotes, rebases and
        // labels later.
        CCacheScenario::GrantAll(m_all, "Main");
        s().m_options.m_bSharedCheckoutOfTextFiles = 1;
        for (const char* name : {"src", "lib", "doc"})
            s().AddRepository("Main", name);
        s().AddFile("Main/src", "a.txt", Lines(0, ""));
        s().AddFile("Main/src", "b.txt", "b\n");
        CCacheScenario::FileOptions binary;
        binary.type = eSCMFileTypeBinary;
        // The length is given because the content holds a zero byte; built from the bare literal,
        // the string would end after its first byte.
        s().AddFile("Main/src", "c.bin", std::string("\x01\x00\x02", 3), 0, binary);
        s().AddFile("Main/lib", "l.txt", Lines(0, "lib"));
        s().AddFile("Main/doc", "d.txt", "d\n");
        // The base has to stay at index 0: Step picks its child branch from index 1 on.
        m_branches.push_back(0);
        // A first child branch must exist before any operation. With the base alone Step would
        // call Below(0), whose upper bound wraps around to the largest unsigned value.
        NewBranch(0);
    }

    // The operations, then the checks of the whole mainline; the failures
    // with the operations that led to them.
    std::string Run()
    {
        // The count only bounds the loop and takes no part in the random draws, so a smaller value
        // replays the beginning of the same sequence. That helps in narrowing down a failure.
        const unsigned int operations = EnvironmentNumber("QSCM_RANDOM_OPERATIONS", kDefaultOperations);
        // Stopping at the first failure keeps the operation that caused it at the end of the log.
        for (unsigned int i = 0; i < operations && m_failures.empty() && s().Ok(); ++i) {
            Advance();
            Step();
        }
        // The closing checks are skipped after a failed operation, so that their findings do not
        // bury the first cause.
        if (m_failures.empty() && s().Ok())
            CheckMainline();
        std::string text;
        // Failures come from two places: the scenario notes those of its own helpers, and
        // m_failures holds what this class found.
        for (const std::string& failure : s().Failures())
            text += failure + "\n";
        for (const std::string& failure : m_failures)
            text += failure + "\n";
        if (text.empty())
            return text;
        return "sequence " + std::to_string(m_number) + ":\n" + text + "operations:\n" + m_log.str();
    }

private:
    CCacheScenario& s() { return m_main.scenario; }
    CRepositoryCache& Cache() { return m_main.Cache(); }

    static std::string Lines(int changed, const std::string& tag)
    {
        std::string text;
        for (int i = 1; i <= 8; ++i)
            text += i == changed ? tag + " changed\n" : tag + " line " + std::to_string(i) + "\n";
        return text;
    }
    // Gives 0 to count - 1. The count must be at least 1, as count - 1 would wrap around for 0;
    // the callers return early on an empty list.
    unsigned int Below(unsigned int count) { return std::uniform_int_distribution<unsigned int>(0, count - 1)(m_random); }
    // Chance(15) holds for the draws 0 to 14 out of 0 to 99.
    bool Chance(unsigned int percent) { return Below(100) < percent; }
    // The result refers into items, so the caller has to keep the vector in a variable for as long
    // as it uses the reference.
    template <class T> const T& Pick(const std::vector<T>& items) { return items[Below(static_cast<unsigned int>(items.size()))]; }

    // A minute later than the last operation.
    void Advance()
    {
        // Moves on before each operation, which also makes the number usable as a tag: no two
        // check-ins of a sequence store the same text.
        ++m_minute;
        // Minute 1439 is 1 March 23:59 and minute 1440 is 2 March 00:00. The day stays within
        // March up to minute 44639, which limits how many operations a sequence can have.
        s().SetNow(CVKDateTime(2019, 3, 1 + m_minute / (24 * 60), m_minute / 60 % 24, m_minute % 60, 0));
    }

    // ---- what the branches hold ------------------------------------------------------------

    void Collect(const CRepositoryObj& repository, const std::string& path, bool removed, std::vector<Item>& items)
    {
        // A repository comes before its files and its sub-repositories, and takes over the removed
        // state of those above it.
        items.push_back(Item{path, false, removed || repository.m_bMarkedForDeletion != 0, false, false});
        // Passed down instead of the repository's own mark, so a file that is not marked itself
        // still counts as removed when Main/src above it is.
        const bool below = removed || repository.m_bMarkedForDeletion != 0;
        // The cache's lists count from 1, so the last valid index is GetCount() itself.
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
            const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            items.push_back(Item{path + "/" + file->m_name.GetSafeStringPtr(), true,
                                 below || file->m_bMarkedForDeletion != 0,
                                 (file->m_nFlags & CRepositoryFile::kShare) != 0,
                                 (file->m_nFlags & CRepositoryFile::kShareBase) != 0});
        }
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
            const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
            Collect(*sub, path + "/" + sub->m_name.GetSafeStringPtr(), below, items);
        }
    }
    std::vector<Item> Items(uint32_t branch, bool files, bool removed)
    {
        // Both flags select exactly: (true, false) gives the live files, (false, true) the removed
        // repositories. Main is left out, so no operation removes or shares into the root; AddFile
        // puts it back for itself. Without a root in the branch the result is empty.
        std::vector<Item> all;
        if (const CRepositoryObj* root = Cache().FindRepositoryObj("Main", branch))
            Collect(*root, "Main", false, all);
        std::vector<Item> chosen;
        for (const Item& item : all)
            if (item.file == files && item.removed == removed && item.path != "Main")
                chosen.push_back(item);
        return chosen;
    }
    uint32_t Parent(uint32_t branch)
    {
        // An unknown branch gives 0xFFFFFFFF instead of 0, since 0 is the base and would pass for
        // a real parent.
        const CSCMBranch* record = Cache().FindSCMBranchByID(branch);
        return record != nullptr ? record->m_nParent : 0xFFFFFFFF;
    }
    std::string Name(uint32_t branch)
    {
        const CSCMBranch* record = Cache().FindSCMBranchByID(branch);
        return record != nullptr ? record->m_strName.GetSafeStringPtr() : "?";
    }
    static std::pair<std::string, std::string> Split(const std::string& path)
    {
        // Cuts at the last slash: "Main/src/a.txt" gives "Main/src" and "a.txt". It serves file
        // ids too, which have the same form. Without a slash both halves would be the whole text,
        // so callers pass paths below Main.
        const size_t slash = path.rfind('/');
        return {path.substr(0, slash), path.substr(slash + 1)};
    }

    // ---- the operations --------------------------------------------------------------------

    // A status no operation may give without an injected fault.
    void Check(const std::string& what, int status)
    {
        // Written whatever the status is, so the log of a failed sequence shows the refused
        // operations too.
        m_log << "  " << what << " -> " << status << "\n";
        if (status == kDatabaseError || status == kException)
            m_failures.push_back(what + " failed with " + std::to_string(status));
    }

    void Step()
    {
        // The branch, the child and the roll are drawn in each step, even where the chosen
        // operation ignores one of them. Adding, dropping or reordering a draw changes what all
        // sequence numbers stand for, so a number noted earlier would no longer repeat its
        // failure.
        const uint32_t branch = Pick(m_branches);
        // Promotes and rebases need a branch other than the base.
        const uint32_t child = m_branches[1 + Below(static_cast<unsigned int>(m_branches.size() - 1))];
        // The bounds below add up, so each operation's share in percent is the distance to the
        // bound before it: a roll of 60 is not below 55 but below 66 and promotes, which makes
        // promotes 11 in 100. A new operation has to take its share from the others, as the last
        // branch receives the rest up to 99.
        const unsigned int roll = Below(100);
        if (roll < 20)
            CheckIn(branch);
        else if (roll < 27)
            AddFile(branch);
        else if (roll < 32)
            Remove(branch);
        else if (roll < 37)
            Undelete(branch);
        else if (roll < 41)
            Rename(branch);
        else if (roll < 47)
            Share(branch);
        else if (roll < 50)
            BreakShare(branch);
        else if (roll < 55)
            NewBranch(branch);
        else if (roll < 66)
            Promote(child);
        else if (roll < 78)
            Rebase(child);
        else if (roll < 84)
            RollbackRebase(child);
        else if (roll < 90)
            RollbackPromote(branch);
        else if (roll < 93)
            RollbackFile(branch);
        else
            Label(branch);
    }

    void CheckIn(uint32_t branch)
    {
        // Links, bases and the binary file are among the choices, so c.bin may receive text as its
        // next version.
        const std::vector<Item> files = Items(branch, true, false);
        if (files.empty())
            return;
        const Item& item = Pick(files);
        // At minute 7 with a draw of 2 this is Lines(3, "v7").
        const std::string text = Lines(1 + static_cast<int>(Below(8)), "v" + std::to_string(m_minute));
        // Logged by hand because no status goes through Check here; Run looks at the scenario's
        // Ok() and Failures() instead.
        m_log << "  check-in " << item.path << " in " << Name(branch) << "\n";
        s().Checkout(item.path.c_str(), "admin", 0, branch);
        s().Checkin(item.path.c_str(), "admin", text, 0, branch);
    }
    void AddFile(uint32_t branch)
    {
        const std::vector<Item> repositories = Items(branch, false, false);
        // Items leaves the root out, so it is added here as a place for new files; the list is
        // therefore never empty.
        std::vector<std::string> paths{"Main"};
        for (const Item& item : repositories)
            paths.push_back(item.path);
        const std::string& path = Pick(paths);
        // The counter is shared with renames and labels and never goes back, so a new name cannot
        // meet one used before, not even that of a removed file.
        const std::string name = "n" + std::to_string(++m_names) + ".txt";
        m_log << "  add " << path << "/" << name << " in " << Name(branch) << "\n";
        CCacheScenario::FileOptions options;
        options.branch = branch;
        s().AddFile(path.c_str(), name.c_str(), Lines(0, name), 0, options);
    }
    void Remove(uint32_t branch)
    {
        std::vector<Item> items = Items(branch, true, false);
        // Replaces the files by the repositories in 15 of 100 cases. If the branch has no live
        // repository left, nothing is removed, even though files may exist.
        if (Chance(15))
            items = Items(branch, false, false);
        if (items.empty())
            return;
        const Item& item = Pick(items);
        // Combined with the draw above, about 3 in 100 removals aim to destroy a whole repository.
        const bool destroy = Chance(20);
        Check((destroy ? "destroy " : "remove ") + item.path + " in " + Name(branch),
              Cache().DeleteFileOrSubRepositoryFromRepository(destroy, true, item.path.c_str(), branch, "admin",
                                                              "removed", nullptr));
    }
    void Undelete(uint32_t branch)
    {
        // Includes files that are gone only because a repository above them is. Asking for such a
        // file is a valid try, and a refusal is accepted by Check.
        std::vector<Item> items = Items(branch, true, true);
        for (const Item& repository : Items(branch, false, true))
            items.push_back(repository);
        if (items.empty())
            return;
        const Item& item = Pick(items);
        Check("bring back " + item.path + " in " + Name(branch),
              Cache().UndeleteFileOrSubRepositoryInRepository(item.path.c_str(), branch, "admin", "back", nullptr,
                                                              true, false, nullptr));
    }
    void Rename(uint32_t branch)
    {
        const std::vector<Item> files = Items(branch, true, false);
        if (files.empty())
            return;
        const auto [path, name] = Split(Pick(files).path);
        // The old name stays as the ending, so a file renamed twice reads like "r9_r5_a.txt" and
        // its origin can be followed in the log.
        const std::string newName = "r" + std::to_string(++m_names) + "_" + name;
        CKRString reason;
        Check("rename " + path + "/" + name + " to " + newName + " in " + Name(branch),
              Cache().RenameFileOrRepository(branch, path.c_str(), name.c_str(), newName.c_str(), false, "admin",
                                             "renamed", &reason, nullptr, false, nullptr, nullptr));
    }
    void Share(uint32_t branch)
    {
        const std::vector<Item> files = Items(branch, true, false);
        const std::vector<Item> repositories = Items(branch, false, false);
        if (files.empty() || repositories.empty())
            return;
        const auto [path, name] = Split(Pick(files).path);
        std::vector<std::string> targets;
        // The file's own repository is no target, as the link would have the name and place of the
        // file itself.
        for (const Item& repository : repositories)
            if (repository.path != path)
                targets.push_back(repository.path);
        if (targets.empty())
            return;
        const std::string& target = Pick(targets);
        CKRStringList names;
        names.AddStringToList(name.c_str());
        int code = 0;
        Check("share " + path + "/" + name + " into " + target + " in " + Name(branch),
              Cache().AddSharedFileOrRepository(path.c_str(), target.c_str(), branch, names, "admin", "shared",
                                                s().m_options, false, code, m_all, nullptr, nullptr, false));
    }
    void BreakShare(uint32_t branch)
    {
        // Takes links alone; a base is not offered, although it belongs to a share as well.
        std::vector<Item> links;
        for (const Item& item : Items(branch, true, false))
            if (item.link)
                links.push_back(item);
        if (links.empty())
            return;
        const auto [path, name] = Split(Pick(links).path);
        CKRStringList names;
        names.AddStringToList(name.c_str());
        int code = 0;
        Check("break " + path + "/" + name + " in " + Name(branch),
              Cache().BreakSharedFileOrRepository(path.c_str(), branch, names, "admin", "broken", s().m_options, false,
                                                  code, m_all, nullptr, nullptr, nullptr));
    }
    void NewBranch(uint32_t parent)
    {
        // The list includes the base, so sizes 1 to 4 pass and a fifth child is not made.
        if (m_branches.size() > kMostBranches)
            return;
        // The size before the new entry is added, so the first child is B1. Branches do not leave
        // the list, which keeps the names distinct.
        const std::string name = "B" + std::to_string(m_branches.size());
        CCacheScenario::BranchOptions options;
        // Any branch of the list may be the parent, so branches of branches occur.
        options.parent = parent;
        m_log << "  branch " << name << " of " << Name(parent) << "\n";
        if (!s().AddBranch(name.c_str(), "Main", 0, options))
            return;
        const uint32_t branch = s().BranchID(name.c_str());
        m_branches.push_back(branch);
        // Starts the record for the new branch with the parent's contents rather than the branch's
        // own, because later checks ask whether the parent has moved since. Shared and removed
        // files enter with their markers.
        for (const auto& [id, contents] : FilesOf(branch))
            m_taken[{branch, id}] = FileContents(parent, id);
    }

    // A live file of branch as the one path of paths; false when there is
    // none.
    bool OneFile(uint32_t branch, CKRStringList& paths, std::string& path)
    {
        const std::vector<Item> files = Items(branch, true, false);
        if (files.empty())
            return false;
        // The path doubles as the text with which the caller describes the operation.
        path = Pick(files).path;
        paths.AddStringToList(path.c_str());
        return true;
    }
    // Whole-branch or one-path outputs.
    struct Results
    {
        // Filled by the promote and rebase calls but not looked at: the checks go by the contents
        // of the files before and after.
        CSCMFileList sources, targets;
        CAdvDynamicArray classes{4}, details{4};
    };
    void Promote(uint32_t branch)
    {
        if (branch == 0)
            return;
        const uint32_t parent = Parent(branch);
        const bool merge = Chance(50);
        // Has to be read before the promote, since both the stale check and the update of m_taken
        // compare against it.
        const std::map<std::string, Contents> before = FilesOf(parent);
        // Files the branch has not changed since it took them from the
        // parent: it has nothing of its own to bring, and the parent's
        // content stays. (A file the parent removed is brought back, as
        // a rebase brings back what the branch removed.)
        std::vector<std::string> stale;
        // Say the branch took "b\n", still holds "b\n", and the parent has since checked in the
        // text of v5. Then the id is stale, and the parent must still have the v5 text afterwards.
        // Links, bases and removed files carry markers instead of contents and are left out, as
        // their contents are not compared.
        for (const auto& [id, contents] : FilesOf(branch)) {
            const auto taken = m_taken.find({branch, id});
            const auto theirs = before.find(id);
            if (taken != m_taken.end() && Plain(contents) && taken->second == contents && theirs != before.end() &&
                Plain(theirs->second))
                stale.push_back(id);
        }
        Results r;
        int status;
        std::string what;
        // Two promotes in five take the whole branch, the others a single file; the checks
        // afterwards are the same for both.
        if (Chance(40)) {
            what = "promote " + Name(branch);
            status = Cache().PromoteSCMBranch(branch, 0xFFFFFFFF, 0, merge, false, "admin", "promoted", s().m_options,
                                              r.sources, r.targets, r.classes, r.details, nullptr, m_all,
                                              s().m_workflows, s().m_customFields);
        } else {
            CKRStringList paths;
            if (!OneFile(branch, paths, what))
                return;
            what = "promote " + what + " of " + Name(branch);
            status = Cache().PromoteSCMBranchFiles(branch, paths, 0xFFFFFFFF, 0, merge, 1, false, false, "admin",
                                                   "promoted", s().m_options, r.sources, r.targets, r.classes,
                                                   r.details, m_all, nullptr, s().m_workflows, s().m_customFields);
        }
        Check(what + (merge ? " with merge" : ""), status);
        // Checked whatever the status was: a refused promote has to leave these files alone too.
        for (const std::string& id : stale) {
            // Cannot miss, because an id became stale only after it was found in before.
            const Contents& was = before.at(id);
            const Contents now = FileContents(parent, id);
            if (now != was)
                m_failures.push_back(what + " changed " + id + " of " + Name(parent) + ", which " + Name(branch) +
                                     " has not changed since it took it:\n--- before\n" + was + "--- after\n" + now);
        }
        // What the parent took is what the branch has taken from it.
        for (const auto& [id, contents] : FilesOf(parent)) {
            // Only files that are new or different in the parent are recorded. If the branch
            // brought its v9 text, m_taken now holds v9 as well, so when the parent moves on, the
            // next promote expects the file to stay. After a merge the parent's text may differ
            // from the branch's, and the file then does not count as stale.
            const auto old = before.find(id);
            if (old == before.end() || old->second != contents)
                m_taken[{branch, id}] = contents;
        }
    }
    void Rebase(uint32_t branch)
    {
        if (branch == 0)
            return;
        const uint32_t parent = Parent(branch);
        const bool merge = Chance(50);
        // Files whose parent did not change since the branch took them.
        std::map<std::string, Contents> unchanged;
        const std::map<std::string, Contents> mine = FilesOf(branch);
        // If the branch took "b\n", the parent still has "b\n" and the branch has its own v4 text,
        // the rebase has nothing to bring and v4 must stay. A parent that moved on, or a marker on
        // either side, takes the file out of the check.
        for (const auto& [id, contents] : mine) {
            const auto taken = m_taken.find({branch, id});
            if (taken != m_taken.end() && Plain(contents) && Plain(taken->second) &&
                taken->second == FileContents(parent, id))
                unchanged[id] = contents;
        }
        // Taken before the rebase, to tell afterwards which files received a version from it.
        const std::map<std::string, unsigned int> versions = VersionCounts(branch);
        Results r;
        int status;
        std::string what;
        if (Chance(40)) {
            what = "rebase " + Name(branch);
            status = Cache().RebaseSCMBranch(branch, CKRString(), CVKDateTime(), CKRString(), 0, 0, merge, false,
                                             "admin", "rebased", r.sources, r.targets, r.classes, r.details, nullptr,
                                             m_all, s().m_workflows, s().m_customFields);
        } else {
            CKRStringList paths;
            // Leaves before anything has changed, so the record needs no update.
            if (!OneFile(branch, paths, what))
                return;
            what = "rebase " + what + " of " + Name(branch);
            status = Cache().RebaseSCMBranchFiles(branch, paths, CKRString(), CVKDateTime(), CKRString(), 0, 0, merge,
                                                  false, 1, false, "admin", "rebased", r.sources, r.targets, r.classes,
                                                  r.details, m_all, nullptr, s().m_workflows, s().m_customFields);
        }
        Check(what + (merge ? " with merge" : ""), status);
        // Holds for refused rebases and for those with merge as well, since an unchanged parent
        // gives no reason to touch the file.
        for (const auto& [id, contents] : unchanged) {
            const Contents now = FileContents(branch, id);
            if (now != contents)
                m_failures.push_back(what + " changed " + id + " of " + Name(branch) +
                                     ", whose parent did not change:\n--- before\n" + contents + "--- after\n" + now);
        }
        // A file the rebase took a version for now has the parent's.
        const std::map<std::string, unsigned int> after = VersionCounts(branch);
        for (const auto& [id, contents] : FilesOf(branch)) {
            // A file took something if it is new or has more versions than before, and its newest
            // version carries the rebased flag. The flag alone would not do, as it may stem from
            // an earlier rebase.
            const auto old = versions.find(id);
            const CRepositoryFile* file = FindFile(branch, id);
            const bool rebased = file != nullptr && (old == versions.end() || after.at(id) > old->second) &&
                                 file->m_versions.GetCount() > 0 &&
                                 file->m_versions.FetchSCMVersionInfoAt(file->m_versions.GetCount())
                                     ->HasFlags(CSCMVersionInfo::kRebased);
            // The parent's contents are recorded, not the branch's: after a merge the two can
            // differ, yet the parent's side is what was taken. Equal contents count too, because a
            // file already level with its parent may get no new version. In all other cases the
            // old record stays.
            const Contents parentContents = FileContents(parent, id);
            if (rebased || contents == parentContents)
                m_taken[{branch, id}] = parentContents;
        }
    }
    void RollbackRebase(uint32_t branch)
    {
        if (branch == 0)
            return;
        CRollbackFileResultList changed;
        CKRString parentName;
        Check("files changed by the last rebase of " + Name(branch),
              Cache().GetFilesChangedDuringLastRebase(branch, "admin", changed, parentName));
        // The paths in the list and the record to erase both belong to the rebased branch, so it
        // is passed twice. An empty list ends the operation.
        RollBackOneOf(changed, "the rebase of ", " in " + Name(branch), branch, branch,
                      [&](const CRollbackFileResult& entry, bool force, eRollbackResult& result) {
                          return Cache().RollbackLastRebaseOfFile(branch, entry.m_strPath, entry.m_strName,
                                                                  entry.m_dtVersionDate, force, "admin",
                                                                  "rolled back", s().m_options, result);
                      });
    }
    void RollbackPromote(uint32_t branch)
    {
        // Here branch is the receiving side, so it needs a direct child to roll back a promote
        // from.
        std::vector<uint32_t> children;
        for (const uint32_t other : m_branches)
            if (other != 0 && Parent(other) == branch)
                children.push_back(other);
        if (children.empty())
            return;
        const uint32_t child = Pick(children);
        CRollbackFileResultList changed;
        Check("files changed in " + Name(branch) + " by promotes of " + Name(child),
              Cache().GetFilesChangedDuringPromote(branch, child, "admin", changed));
        // The paths are those of the receiving branch, but the record belongs to the child, so the
        // two branch arguments differ here.
        RollBackOneOf(changed, "the promote of ", " from " + Name(child) + " in " + Name(branch), child, branch,
                      [&](const CRollbackFileResult& entry, bool force, eRollbackResult& result) {
                          return Cache().RollbackPromoteOfFile(branch, child, Name(child).c_str(), entry.m_strPath,
                                                               entry.m_strName, entry.m_dtVersionDate, force, "admin",
                                                               "rolled back", s().m_options, result);
                      });
    }
    // One entry of changed (paths of branch in), chosen at random, rolled
    // back by rollback with or without force; the record of that file in
    // takenBy is decided anew. The file is known by its id: a rename in
    // one branch leaves its path in the other as it was.
    template <class Rollback>
    void RollBackOneOf(const CRollbackFileResultList& changed, const std::string& what, const std::string& where,
                       uint32_t takenBy, uint32_t in, Rollback rollback)
    {
        if (changed.GetCount() == 0)
            return;
        // The list counts from 1, so this gives 1 to GetCount(). Entries are taken whatever
        // m_eResult says about them, so rollbacks that are not on offer are tried too.
        const CRollbackFileResult* entry = changed.FetchRollbackFileResultAt(1 + Below(changed.GetCount()));
        const bool force = Chance(50);
        // Gives the log a defined value should the call return without setting a result.
        eRollbackResult result = eRollbackResultCannotRollback;
        const std::string path =
            std::string(entry->m_strPath.GetSafeStringPtr()) + "/" + entry->m_strName.GetSafeStringPtr();
        // Looked up before the rollback, which may change what the path leads to.
        const std::string id = Id(in, path);
        // Run before the text for Check is put together, because that text reads result and the
        // order in which arguments are evaluated is not fixed.
        const int status = rollback(*entry, force, result);
        Check("roll back " + what + path + where + " (offered " + std::to_string(entry->m_eResult) + ", force " +
                  std::to_string(force) + ", result " + std::to_string(result) + ")",
              status);
        // Without a record the file is in neither the stale nor the unchanged set until a later
        // promote or rebase records it again. An empty id erases nothing, as real ids contain a
        // slash.
        m_taken.erase({takenBy, id});
    }
    void RollbackFile(uint32_t branch)
    {
        const std::vector<Item> files = Items(branch, true, false);
        if (files.empty())
            return;
        const Item& item = Pick(files);
        CRepositoryFile result;
        Check("roll back " + item.path + " in " + Name(branch),
              Cache().RollbackFileInRepository(item.path.c_str(), branch, "1", s().m_options, "admin", "back to 1",
                                               "", result, nullptr, nullptr));
        // A version of the branch's own, even when its content is one the
        // branch took before.
        Forget(branch, item.path);
    }
    void Label(uint32_t branch)
    {
        std::vector<Item> items = Items(branch, true, false);
        for (const Item& repository : Items(branch, false, false))
            items.push_back(repository);
        // Added without looking at the tree, so the list is never empty and Pick has something to
        // choose. Main/src may be removed by then, in which case the status is simply logged.
        items.push_back(Item{"Main/src", false});
        const auto [path, name] = Split(Pick(items).path);
        const std::string label = "L" + std::to_string(++m_names);
        CKRStringList names;
        names.AddStringToList(name.c_str());
        const int status = Cache().LabelFileOrSubRepository(path.c_str(), branch, names, "", 1, 0, label.c_str(),
                                                            "admin", "labelled", nullptr, "", m_all);
        Check("label " + path + "/" + name + " in " + Name(branch) + " as " + label, status);
        // Check lets 56 pass as a refusal, so it is made a failure here.
        if (status == 56)
            m_failures.push_back("the label of " + path + "/" + name + " found no version");
    }

    // ---- the rebase check's record of what each branch took --------------------------------

    static bool Plain(const Contents& contents) { return contents.empty() || contents[0] != '<'; }
    // The file of branch known in every branch by id ("archive base name/
    // archive name").
    const CRepositoryFile* FindFile(uint32_t branch, const std::string& id)
    {
        const auto [base, name] = Split(id);
        return Cache().FindRepositoryFileByArchiveName(base.c_str(), name.c_str(), branch);
    }
    Contents FileContents(uint32_t branch, const std::string& id)
    {
        // The markers are tried in this order: not there, removed, part of a share, and only then
        // the contents. They start with '<', which the texts this class writes do not, and Plain
        // relies on that.
        const CRepositoryFile* file = FindFile(branch, id);
        if (file == nullptr)
            return "<none>";
        // Looking at the direct parent is enough here: the repositories lie one level below Main,
        // and Main itself is never picked for removal.
        if (file->m_bMarkedForDeletion != 0 || file->m_pParent == nullptr || file->m_pParent->m_bMarkedForDeletion != 0)
            return "<removed>";
        if ((file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0)
            return "<shared>";
        CKRString path;
        file->BuildFullRepositoryPathAndNameString(path, true);
        // A failed fetch comes back as text starting with "<failed", which Plain does not take for
        // contents.
        return s().Fetch(path, branch);
    }
    std::map<std::string, Contents> FilesOf(uint32_t branch)
    {
        std::map<std::string, Contents> files;
        // Removed files are included and get their marker. Each live unshared file is fetched, so
        // a call reads the contents of the whole branch.
        for (const std::string& id : Ids(branch))
            files[id] = FileContents(branch, id);
        return files;
    }
    std::map<std::string, unsigned int> VersionCounts(uint32_t branch)
    {
        std::map<std::string, unsigned int> counts;
        // Relies on each id leading back to its file, as the ids were read from this same branch
        // just before.
        for (const std::string& id : Ids(branch))
            counts[id] = FindFile(branch, id)->m_versions.GetCount();
        return counts;
    }
    void Ids(const CRepositoryObj& repository, std::vector<std::string>& ids)
    {
        // Archive names are used because they stay the same in all branches, while a path differs
        // as soon as one branch renames the file.
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i)
            ids.push_back(std::string(repository.m_archiveBaseName.GetSafeStringPtr()) + "/" +
                          repository.m_files.FetchRepositoryFileAt(i)->GetArchiveName().GetSafeStringPtr());
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
            Ids(*repository.m_subRepositories.FetchRepositoryObjAt(i), ids);
    }
    std::vector<std::string> Ids(uint32_t branch)
    {
        std::vector<std::string> ids;
        if (const CRepositoryObj* root = Cache().FindRepositoryObj("Main", branch))
            Ids(*root, ids);
        return ids;
    }
    // The id of the file at path in branch; empty when there is none.
    std::string Id(uint32_t branch, const std::string& path)
    {
        const CRepositoryFile* file = Cache().FindRepositoryFile(path.c_str(), branch);
        if (file == nullptr || file->m_pParent == nullptr)
            return std::string();
        return std::string(file->m_pParent->m_archiveBaseName.GetSafeStringPtr()) + "/" +
               file->GetArchiveName().GetSafeStringPtr();
    }
    // A rollback decides anew what the branch took of the file at path.
    void Forget(uint32_t branch, const std::string& path) { m_taken.erase({branch, Id(branch, path)}); }

    // ---- the checks of the whole mainline --------------------------------------------------

    void CheckMainline()
    {
        for (const uint32_t branch : m_branches)
            for (const Item& item : Items(branch, true, false)) {
                const std::string text = s().Fetch(item.path.c_str(), branch);
                // Searching backwards from position 0 tests for a prefix.
                if (text.rfind("<failed", 0) == 0)
                    m_failures.push_back("fetching " + item.path + " in " + Name(branch) + ": " + text);
            }
        // A difference found by the reload is not added to m_failures; Run picks it up from the
        // scenario's Failures(), which it reads after this method.
        if (!m_failures.empty() || !s().ReloadAndCompare())
            return;
        ScratchDir logs;
        const CCacheScenario::AnalyzerRun run =
            s().RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-o" + logs.Path("analyze.log")}, logs.Path());
        // Both are required: a zero exit code without the closing sentence in the output is a
        // failure too.
        if (run.exitCode != 0 || run.output.find("no problems were found") == std::string::npos)
            m_failures.push_back("the analyzer found problems:\n" + run.output);
    }

    unsigned int m_number;
    // The engine's numbers are fixed by the C++ standard, but those of uniform_int_distribution
    // are not, so a sequence number repeats the same operations only with the same standard
    // library.
    std::mt19937 m_random;
    // Built before the constructor's body runs, which already fills it.
    Mainline m_main{false, MemoryBackedTemp(), true};
    CSCMNewSecurity m_all;
    std::vector<uint32_t> m_branches;                     // live branches, the base first
    std::map<std::pair<uint32_t, std::string>, Contents> m_taken;  // (branch, file id): the parent's contents it took
    unsigned int m_minute = 0;
    unsigned int m_names = 0;
    // Findings of this class alone; the first one ends the loop in Run.
    std::vector<std::string> m_failures;
    std::ostringstream m_log;
};

// The parameter is the row, from 0 to kRows - 1.
class CacheRandomSequences : public testing::TestWithParam<unsigned int>
{
};
}  // namespace

// Every sequence of this row: kRows rows share the numbers 0 .. count - 1.
TEST_P(CacheRandomSequences, AnalyzeCleanFetchEveryFileReloadEqual)
{
    // Stands for "not set", so this one number cannot be run alone.
    constexpr unsigned int kNone = 0xFFFFFFFF;
    const unsigned int only = EnvironmentNumber("QSCM_RANDOM_SEQUENCE", kNone);
    if (only != kNone) {
        // Just one row runs the number, for instance row 5 for 13; the other seven pass without
        // doing anything.
        if (only % kRows == GetParam()) {
            EXPECT_EQ(Sequence(only).Run(), "");
        }
        return;
    }
    const unsigned int first = EnvironmentNumber("QSCM_RANDOM_FIRST", 0);
    const unsigned int count = EnvironmentNumber("QSCM_RANDOM_SEQUENCES", kDefaultSequences);
    // With the defaults row 3 runs 3, 11, 19 and so on up to 235. The end is the same for all
    // rows, so with a count of 5 the rows 5 to 7 have nothing to run and pass.
    for (unsigned int number = first + GetParam(); number < first + count; number += kRows)
        EXPECT_EQ(Sequence(number).Run(), "");
}
// The upper end of Range is left out, so this makes the rows 0 to 7.
INSTANTIATE_TEST_SUITE_P(Rows, CacheRandomSequences, testing::Range(0u, kRows));

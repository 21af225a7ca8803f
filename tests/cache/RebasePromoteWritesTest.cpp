// How often a rebase and a promote that change every file of one
// repository replace that repository's object file: once for the whole
// operation, not once per changed file (which made the work in one
// repository grow with the square of its files). The cache and a reload
// agree afterwards and every file has a new current version.
#include "CacheTestSupport.h"
#include "EngineRun.h"

#include "AdvDynamicArray.h"
#include "KRFileFaults.h"
#include "RepositoryCacheRebasePromoteResults.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace cachetest;

namespace
{
constexpr int kFiles = 8;

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FilePath(int i)
{
    return "Main/src/f" + std::to_string(i) + ".txt";
}

// Main/src with kFiles files and the baseline "B" of the whole mainline.
struct Tree : Mainline
{
    CSCMNewSecurity all;
    uint32_t child = 0;

    std::vector<std::string> repositories;

    explicit Tree(std::vector<std::string> names = {"src"})
        : Mainline(false, MemoryBackedTemp()), repositories(std::move(names))
    {
        CCacheScenario::GrantAll(all, "Main");
        for (const std::string& name : repositories) {
            EXPECT_TRUE(scenario.AddRepository("Main", name.c_str()));
            for (int i = 0; i < kFiles; ++i)
                EXPECT_TRUE(scenario.AddFile(("Main/" + name).c_str(), ("f" + std::to_string(i) + ".txt").c_str(),
                                             "old\n"));
        }
        EXPECT_TRUE(scenario.AddBranch("B", "Main"));
        child = scenario.BranchID("B");
    }

    void ChangeAll(uint32_t branch)
    {
        for (const std::string& name : repositories)
            for (int i = 0; i < kFiles; ++i) {
                const CKRString path(("Main/" + name + "/f" + std::to_string(i) + ".txt").c_str());
                EXPECT_TRUE(scenario.Checkout(path, "admin", 0, branch));
                EXPECT_TRUE(scenario.Checkin(path, "admin", "new\n", 0, branch));
            }
    }
    std::string EventFile(const std::string& repository, uint32_t branch)
    {
        CKRString path;
        const CRepositoryObj* object = Repo(repository.c_str(), branch);
        EXPECT_TRUE(object != nullptr && Cache().m_database.BuildFullRepoObjEventDBFileName(*object, path));
        return path.GetSafeStringPtr();
    }
    std::string ObjectFile(uint32_t branch)
    {
        CKRString path;
        const CRepositoryObj* repository = Repo("Main/src", branch);
        EXPECT_TRUE(repository != nullptr && Cache().m_database.BuildFullRepoObjDBFileName(*repository, ".rpo", path));
        return path.GetSafeStringPtr();
    }
};

struct Operation
{
    const char* name;
    bool changesInParent;  // the files change in Main (else in "B")
    bool intoParent;       // the changed branch is Main (else "B")
    std::function<int(Tree&)> run;
};

// A rebase of B and a promote of B into Main, the two operations the tests
// below run.
std::vector<Operation> RebaseAndPromote()
{
    return {
        {"rebase of B", true, false,
         [](Tree& t) {
             CSCMFileList sources, targets;
             CAdvDynamicArray classes{4}, details{4};
             return static_cast<int>(t.Cache().RebaseSCMBranch(
                 t.child, CKRString(), CVKDateTime(), CKRString(), 0, 0, 0, 0, "admin", "rebased", sources, targets,
                 classes, details, nullptr, t.all, t.scenario.m_workflows, t.scenario.m_customFields));
         }},
        {"promote of B into Main", false, true,
         [](Tree& t) {
             CSCMFileList sources, targets;
             CAdvDynamicArray classes{4}, details{4};
             return static_cast<int>(t.Cache().PromoteSCMBranch(
                 t.child, 0xFFFFFFFF, 0, 0, false, "admin", "promoted", t.scenario.m_options, sources, targets,
                 classes, details, nullptr, t.all, t.scenario.m_workflows, t.scenario.m_customFields));
         }},
    };
}
}  // namespace

TEST(RebasePromoteWrites, EachObjectFileReplacedOncePerOperation)
{
    const std::vector<Operation> operations = RebaseAndPromote();
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        Tree t;
        t.ChangeAll(operation.changesInParent ? 0 : t.child);
        const uint32_t changed = operation.intoParent ? 0 : t.child;
        const std::string objectFile = t.ObjectFile(changed);
        std::vector<std::string> before;
        for (int i = 0; i < kFiles; ++i)
            before.push_back(t.File(FilePath(i).c_str(), changed)->m_currentVersion.GetSafeStringPtr());
        bool replacedTwice = false;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::HoldAtNth(CKRFileFaults::Bit(CKRFileFaults::kRename), 2, objectFile, []() {});
            EXPECT_EQ(operation.run(t), 0);
            replacedTwice = CKRFileFaults::HoldFired();
        }
        EXPECT_FALSE(replacedTwice);
        ASSERT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
        for (int i = 0; i < kFiles; ++i)
            EXPECT_NE(t.File(FilePath(i).c_str(), changed)->m_currentVersion.GetSafeStringPtr(), before[size_t(i)]) << FilePath(i);
    }
}

// A rebase whose append to one history fails leaves every history of the
// branch with the records it held and every object file as it was, and
// the cache equals a reload. When dropping what was staged for another
// history fails too, no history names what the object files lack: the
// staged records stand behind the chain, which the analyzer names as what
// an unfinished write left and a repair cuts off.
TEST(RebasePromoteWrites, AFailedHistoryAppendTakesBackTheOthers)
{
    for (const bool dropFails : {false, true}) {
        for (const char* failing : {"Main/src", "Main/doc"}) {
            SCOPED_TRACE(std::string(failing) + (dropFails ? ", the other's drop failing" : ""));
            Tree t({"src", "doc"});
            t.ChangeAll(0);
            const char* other = std::string(failing) == "Main/src" ? "Main/doc" : "Main/src";
            std::map<std::string, std::string> before;
            for (const char* repository : {"Main/src", "Main/doc"})
                before[t.EventFile(repository, t.child)] = Bytes(t.EventFile(repository, t.child));
            const std::string objectFile = t.ObjectFile(t.child);
            const std::string objectBefore = Bytes(objectFile);
            int status = 0;
            {
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(CKRFileFaults::kWrite, 1, EIO, t.EventFile(failing, t.child));
                if (dropFails)
                    CKRFileFaults::FailNth(CKRFileFaults::kWrite, 2, EIO, t.EventFile(other, t.child));
                CSCMFileList sources, targets;
                CAdvDynamicArray classes{4}, details{4};
                status = static_cast<int>(t.Cache().RebaseSCMBranch(
                    t.child, CKRString(), CVKDateTime(), CKRString(), 0, 0, 0, 0, "admin", "rebased", sources,
                    targets, classes, details, nullptr, t.all, t.scenario.m_workflows, t.scenario.m_customFields));
            }
            EXPECT_EQ(status, 12);
            for (const auto& [path, bytes] : before) {
                if (dropFails)
                    EXPECT_EQ(HistoryRecords(Bytes(path)), HistoryRecords(bytes)) << path;
                else
                    EXPECT_TRUE(Bytes(path) == bytes) << path;
            }
            EXPECT_TRUE(Bytes(objectFile) == objectBefore);
            EXPECT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
            t.scenario.Close();
            const EngineRun analysis(t.dir.Path(), false);
            EXPECT_FALSE(analysis.Reported("names versions its repository file does not hold")) << analysis.AllTexts();
            const EngineRun repair(t.dir.Path(), true);
            EXPECT_TRUE(EngineRun(t.dir.Path(), false).Clean()) << repair.AllTexts();
        }
    }
}

// A rebase or a promote whose roll forward fails part way is put back
// (12): after the next load an analysis finds nothing, whether or not the
// put back could cut its histories back. A reveal whose sync failed after
// its length was written is hidden again. When a history cannot be cut
// back, its records stand behind its chain again though no crash happened:
// what the write staged is kept without a journal, a write to drop, and
// the next load cuts the history back. Swept over the points where the
// roll forward can fail; the points where a promote answers 0 (a file's
// archive save failed and was undone) are another test's.
TEST(RebasePromoteWrites, APutBackLeavesNothingForTheAnalysisAfterTheNextLoad)
{
    const std::vector<Operation> operations = RebaseAndPromote();
    for (const Operation& operation : operations) {
        unsigned int putBack = 0;
        unsigned int cutFailed = 0;
        for (const bool cutFails : {false, true}) {
            for (unsigned int n = 1;; ++n) {
                SCOPED_TRACE(std::string(operation.name) + ", failure " + std::to_string(n) +
                             (cutFails ? ", the cut failing" : ""));
                Tree t({"src", "doc"});
                t.ChangeAll(operation.changesInParent ? 0 : t.child);
                const std::string history = t.EventFile("Main/doc", operation.intoParent ? 0 : t.child);
                const std::string before = Bytes(history);
                int status = 0;
                bool fired = false;
                {
                    CKRFileFaultsScope faults;
                    // The history's fourth write after its staged tail, its
                    // reveal and its hide: the cut that drops the staged
                    // records.
                    if (cutFails)
                        CKRFileFaults::FailNth(CKRFileFaults::kWrite, 4, EIO, history, true);
                    CKRFileFaults::FailAtNth(
                        CKRFileFaults::Bit(CKRFileFaults::kSync) | CKRFileFaults::Bit(CKRFileFaults::kRename), n,
                        EIO, t.dir.Path() + "/");
                    status = operation.run(t);
                    fired = CKRFileFaults::FailureFired();
                }
                if (!fired)
                    break;
                if (status == 0)
                    continue;
                if (std::filesystem::exists(t.dir.Path("~pending/session~journal")))
                    continue;  // left for the next load, which finishes it
                ++putBack;
                const std::string after = Bytes(history);
                if (after != before && HistoryRecords(after) == HistoryRecords(before))
                    ++cutFailed;
                EXPECT_EQ(status, 12);
                ASSERT_TRUE(t.scenario.Reload()) << t.scenario.FailureText();
                EXPECT_EQ(Bytes(history), before);
                t.scenario.Close();
                const EngineRun analysis(t.dir.Path(), false);
                EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
            }
        }
        EXPECT_GT(putBack, 0u) << operation.name;
        EXPECT_GT(cutFailed, 0u) << operation.name;
        if (getenv("QSCM_CRASH_COUNTS") != nullptr)
            std::cout << "[ counts ] " << operation.name << ": put backs " << putBack << ", histories not cut back "
                      << cutFailed << "\n";
    }
}

// A history that names versions its object file does not hold (what a
// write left when its object files went back and its appends stayed, or an
// object file restored from an older backup) is reported; a repair takes
// those events out, keeping the history as it was as its savepoint, and a
// repair that cannot rewrite it leaves it as it is, unresolved.
TEST(RebasePromoteWrites, AHistoryAheadOfItsObjectFileLosesThoseEventsToARepairThatKeepsItsSavepoint)
{
    Tree t;
    t.ChangeAll(0);
    const std::string objectFile = t.ObjectFile(t.child);
    const std::string objectBefore = Bytes(objectFile);
    const std::string history = t.EventFile("Main/src", t.child);
    CSCMFileList sources, targets;
    CAdvDynamicArray classes{4}, details{4};
    ASSERT_EQ(t.Cache().RebaseSCMBranch(t.child, CKRString(), CVKDateTime(), CKRString(), 0, 0, 0, 0, "admin",
                                        "rebased", sources, targets, classes, details, nullptr, t.all,
                                        t.scenario.m_workflows, t.scenario.m_customFields),
              0);
    t.scenario.Close();
    EXPECT_TRUE(EngineRun(t.dir.Path(), false).Clean());
    {
        std::ofstream out(objectFile, std::ios::binary | std::ios::trunc);
        out << objectBefore;
    }
    const std::string historyBefore = Bytes(history);
    const auto reportedForEveryFile = [](const EngineRun& run, const std::string& text) {
        for (int i = 0; i < kFiles; ++i)
            EXPECT_TRUE(run.Reported("istory of [" + FilePath(i) + text)) << run.AllTexts();
    };

    const EngineRun analysis(t.dir.Path(), false);
    EXPECT_FALSE(analysis.Clean());
    reportedForEveryFile(analysis, "] names versions its repository file does not hold: 2 - a repair will take their "
                                   "events out of the history.");
    EXPECT_TRUE(Bytes(history) == historyBefore);
    {
        CKRFileFaultsScope faults;
        const std::string temporary = history.substr(0, history.size() - 4) + ".~po";
        CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, temporary);
        const EngineRun failed(t.dir.Path(), true);
        reportedForEveryFile(failed, "] names versions its repository file does not hold: 2 - the history could not "
                                     "be rewritten, so it was left as it is ***");
        EXPECT_FALSE(failed.Clean());
    }
    EXPECT_TRUE(Bytes(history) == historyBefore);

    const EngineRun repair(t.dir.Path(), true);
    reportedForEveryFile(repair, "] named versions its repository file does not hold: 2 - their events were taken "
                                 "out of the history, which is kept as it was in [");
    EXPECT_TRUE(Bytes(history.substr(0, history.size() - 4) + ".rp~") == historyBefore);
    EXPECT_LT(HistoryRecords(Bytes(history)).size(), HistoryRecords(historyBefore).size());
    const EngineRun after(t.dir.Path(), false);
    EXPECT_TRUE(after.Clean()) << after.AllTexts();
}

// A promote whose save of one file's new revision fails (a sync or rename
// of the archive's segment or header) reports that file as failed and goes
// on with the others (0): the archive save put its files back, so that file
// keeps its version and its archive files as they were, and the cache
// equals a reload. Swept over the fault points where the promote answers 0.
TEST(RebasePromoteWrites, APromoteWhoseArchiveSaveFailsReportsThatFileAndChangesNothingOfIt)
{
    unsigned int failedSaves = 0;
    for (unsigned int n = 1;; ++n) {
        SCOPED_TRACE("failure " + std::to_string(n));
        Tree t({"src", "doc"});
        t.ChangeAll(t.child);
        // A file's archive files: its segment and its header.
        const auto archiveOf = [&t](const std::string& path) {
            std::map<std::string, std::string> files;
            const CRepositoryFile* file = t.File(path.c_str(), 0);
            CKRString directory;
            EXPECT_TRUE(file->BuildArchivePathString(directory));
            const std::string name = file->GetArchiveName().GetSafeStringPtr();
            for (const auto& entry : std::filesystem::directory_iterator(t.dir.Path(directory.GetSafeStringPtr())))
                if (entry.path().filename().string().rfind(name, 0) == 0)
                    files[entry.path().string()] = Bytes(entry.path().string());
            return files;
        };
        std::map<std::string, std::pair<std::string, std::map<std::string, std::string>>> before;
        for (const char* repository : {"src", "doc"})
            for (int i = 0; i < kFiles; ++i) {
                const std::string path = std::string("Main/") + repository + "/f" + std::to_string(i) + ".txt";
                before[path] = {t.File(path.c_str(), 0)->m_currentVersion.GetSafeStringPtr(), archiveOf(path)};
            }
        int status = 0;
        bool fired = false;
        CSCMFileList sources, targets;
        CAdvDynamicArray classes{4}, details{4};
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailAtNth(
                CKRFileFaults::Bit(CKRFileFaults::kSync) | CKRFileFaults::Bit(CKRFileFaults::kRename), n, EIO,
                t.dir.Path() + "/");
            status = static_cast<int>(t.Cache().PromoteSCMBranch(
                t.child, 0xFFFFFFFF, 0, 0, false, "admin", "promoted", t.scenario.m_options, sources, targets,
                classes, details, nullptr, t.all, t.scenario.m_workflows, t.scenario.m_customFields));
            fired = CKRFileFaults::FailureFired();
        }
        if (!fired || status != 0)
            break;
        ++failedSaves;
        // One file is reported as failed and keeps its version and its
        // archive files; every other one is promoted.
        unsigned int reportedFailed = 0;
        for (unsigned int item = 1; item <= classes.GetCount(); ++item) {
            uint32_t resultClass = 0, detail = 0;
            ASSERT_TRUE(classes.FetchItemAt(item, &resultClass) && details.FetchItemAt(item, &detail));
            reportedFailed += resultClass == ePromoteNotPossible && detail == eDetailFailed ? 1 : 0;
        }
        EXPECT_EQ(reportedFailed, 1u);
        unsigned int kept = 0;
        for (const auto& [path, was] : before) {
            if (t.File(path.c_str(), 0)->m_currentVersion.GetSafeStringPtr() != was.first)
                continue;
            ++kept;
            EXPECT_TRUE(archiveOf(path) == was.second) << path;
        }
        EXPECT_EQ(kept, 1u);
        ASSERT_TRUE(t.scenario.ReloadAndCompare()) << t.scenario.FailureText();
        t.scenario.Close();
        const EngineRun analysis(t.dir.Path(), false);
        EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
    }
    EXPECT_GT(failedSaves, 0u);
}

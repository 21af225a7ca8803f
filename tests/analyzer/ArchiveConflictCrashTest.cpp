// The archive directory conflict repair ended by a crash at each of its
// steps (the harness of the shared crash-point table), on the sample with
// one branch using the stray directory: every stored file is left whole,
// every archived file keeps its revisions and each still rebuilds, and the
// next repair finishes the merge with every version record naming the
// content it named before, after which an analyze finds nothing.
#include "ArchiveConflictFixture.h"

#include "ArchiveCrashState.h"

#include <functional>

using namespace conflicttest;
using crashstate::ForgetStaleLocks;
using crashstate::MainlineFolder;

namespace {

void Prepare(MainlineFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path(), SampleFiles(), false).empty());
}

// The sample with two more branches: Dev2 uses the stray directory too and
// inherits from Dev, Rel uses the entry's own and inherits from Dev, so the
// merge rewrites several objects of several branches.
void PrepareWithOtherBranches(MainlineFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path(), SampleFiles(), true).empty());
}

void Repair(MainlineFolder& folder)
{
    mainlinetest::RunPass(folder.Path(""), true);
}

std::string State(const MainlineFolder& folder)
{
    ForgetStaleLocks(folder);
    return crashstate::State(folder.Path(""), {kOwn, kStray},
                             [](const std::string&, const std::string&, const std::string&) { return true; });
}

// A crash row of the conflict repair over the sample prepare writes.
CrashRow<MainlineFolder> RepairRow(const char* name, const std::function<void(MainlineFolder&)>& prepare)
{
    std::string oldState, newState;
    std::map<std::string, std::string> contents;
    {
        MainlineFolder folder;
        prepare(folder);
        contents = RecordContents(folder.Path(""));
        oldState = State(folder);
        Repair(folder);
        newState = State(folder);
    }
    return CrashRow<MainlineFolder>{
        name, prepare, Repair, State,
        [contents](MainlineFolder& folder) {
            ForgetStaleLocks(folder);
            const std::string mainline = folder.Path("");
            return mainlinetest::RunPass(mainline, true).result == 0 && RecordContents(mainline) == contents &&
                   mainlinetest::RunPass(mainline, false).summary == "\n** Finished: no problems were found **";
        },
        [oldState, newState](const std::string& state) {
            return crashstate::BetweenOldAndNew(state, oldState, newState, true);
        }};
}

}  // namespace

TEST(ArchiveConflictCrash, StoredFilesStayWholeAndTheNextRepairFinishesTheMerge)
{
    FixedClockAndZone clock;
    crashpoints::RunCrashRows(std::vector<CrashRow<MainlineFolder>>{RepairRow("one branch in the stray directory", Prepare)},
                              400);
}

// Every record names the content it named before, whichever of the
// merge's writes a crash ended it at.
TEST(ArchiveConflictCrash, SeveralBranchesNameTheirContentAfterTheNextRepair)
{
    FixedClockAndZone clock;
    crashpoints::RunCrashRows(
        std::vector<CrashRow<MainlineFolder>>{RepairRow("several branches rewritten", PrepareWithOtherBranches)}, 400);
}

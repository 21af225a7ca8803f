// The archive directory conflict repair ended by a crash at each of its
// steps (the harness of the shared crash-point table), on the sample with
// one branch using the stray directory: every stored file is left whole,
// every archived file keeps its revisions and each still rebuilds, and the
// next repair finishes the merge with every version record naming the
// content it named before, after which an analyze finds nothing.
#include "ArchiveConflictFixture.h"

#include "ArchiveCrashState.h"

using namespace conflicttest;
using crashstate::ForgetStaleLocks;
using crashstate::MainlineFolder;

namespace {

void Prepare(MainlineFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path(), SampleFiles(), false).empty());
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

}  // namespace

TEST(ArchiveConflictCrash, StoredFilesStayWholeAndTheNextRepairFinishesTheMerge)
{
    FixedClockAndZone clock;
    std::string oldState, newState;
    std::map<std::string, std::string> contents;
    {
        MainlineFolder folder;
        Prepare(folder);
        contents = RecordContents(folder.Path(""));
        oldState = State(folder);
        Repair(folder);
        newState = State(folder);
    }
    const CrashRow<MainlineFolder> row{
        "archive directory conflict repair", Prepare, Repair, State,
        [contents](MainlineFolder& folder) {
            ForgetStaleLocks(folder);
            const std::string mainline = folder.Path("");
            return mainlinetest::RunPass(mainline, true).result == 0 && RecordContents(mainline) == contents &&
                   mainlinetest::RunPass(mainline, false).summary == "\n** Finished: no problems were found **";
        },
        [oldState, newState](const std::string& state) {
            return crashstate::BetweenOldAndNew(state, oldState, newState, true);
        }};
    crashpoints::RunCrashRows(std::vector<CrashRow<MainlineFolder>>{row}, 400);
}

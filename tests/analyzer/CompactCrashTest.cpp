// The compact run ended by a crash at each of its steps (the harness of
// the shared crash-point table): every stored file is left whole, every
// archived file keeps at least what the finished run keeps and each of its
// revisions still rebuilds, and the next compact finishes the work.
#include "CompactFixture.h"

#include "ArchiveCrashState.h"

using namespace compacttest;

namespace {

using SampleFolder = crashstate::MainlineFolder;
using crashstate::ForgetStaleLocks;

void Prepare(SampleFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path()).empty()) << FailedStep();
}

void Compact(SampleFolder& folder)
{
    RunCompact(folder.Path(""), false);
}

// What a reader sees: every archived file's revisions must rebuild to what
// the sample saved.
std::string State(const SampleFolder& folder)
{
    ForgetStaleLocks(folder);
    return crashstate::State(folder.Path(""), {"aaaaaaab", "aaaaaaac", "aaaaaaad"},
                             [](const std::string& name, const std::string& revision, const std::string& bytes) {
                                 return bytes == fixture::ArchivedFileContent(SampleFile(name),
                                                                              std::stoi(revision.substr(2)));
                             });
}

}  // namespace

TEST(CompactCrash, StoredFilesStayWholeAndTheNextCompactFinishes)
{
    FixedClockAndZone clock;
    std::string oldState, newState;
    {
        SampleFolder folder;
        Prepare(folder);
        oldState = State(folder);
        Compact(folder);
        newState = State(folder);
    }
    const CrashRow<SampleFolder> row{
        "compact run", Prepare, Compact, State,
        [newState](SampleFolder& folder) {
            ForgetStaleLocks(folder);
            return RunCompact(folder.Path(""), false).result == 0 && State(folder) == newState;
        },
        [oldState, newState](const std::string& state) {
            return crashstate::BetweenOldAndNew(state, oldState, newState, false);
        }};
    crashpoints::RunCrashRows(std::vector<CrashRow<SampleFolder>>{row}, 400);
}

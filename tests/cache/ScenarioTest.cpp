// The scenario of the fixture generator end to end: played twice in the
// same folder it leaves byte-identical files, the reloaded cache equals
// the one that made the changes, and the analyzer finds nothing to report
// in the mainline.
#include "CacheTestSupport.h"

#include <fstream>
#include <iterator>
#include <map>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace cachetest;
namespace fs = std::filesystem;

namespace
{
// Plays the scenario in folder (made afresh); the failures, empty when
// every operation answered as expected and the reload compared equal.
std::string PlayIn(const std::string& folder)
{
    fs::create_directories(folder);
    CCacheScenario scenario(CKRString(folder.c_str()), CKRString("Main"), false, true);
    if (scenario.Ok() && scenario.Play())
        scenario.ReloadAndCompare();
    return scenario.FailureText();
}
}  // namespace

TEST(CacheScenario, PlayedTwiceSameFilesReloadsEqualAndAnalyzesClean)
{
    ScratchDir dir;
    const std::string folder = dir.Path("Main");
    ASSERT_EQ(PlayIn(folder), "");
    const std::map<std::string, std::string> first = FilesBelow(folder);
    fs::remove_all(folder);
    ASSERT_EQ(PlayIn(folder), "");
    const std::map<std::string, std::string> second = FilesBelow(folder);
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [path, bytes] : first) {
        const auto other = second.find(path);
        ASSERT_NE(other, second.end()) << path;
        EXPECT_TRUE(other->second == bytes) << path << " differs";
    }

    const ProgramRun run = RunProgram(QSCM_ANALYZER_PROGRAM, {"-declt", "-oanalyze.log", folder}, dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("** Finished: no problems were found **"), std::string::npos) << run.output;
}

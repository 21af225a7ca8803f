// The built program run as a child process, with DISPLAY removed from its
// environment: command-line runs need no display.
#include "AnalyzerTestSupport.h"
#include "DatabaseFixtures.h"

#include <regex>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

namespace {

ProgramRun RunWithoutDisplay(const std::vector<std::string>& arguments, const std::string& workingDirectory)
{
    return RunProgram(QSCM_ANALYZER_PROGRAM, arguments, workingDirectory, {"DISPLAY", "WAYLAND_DISPLAY"});
}

}  // namespace

TEST(Program, VersionWithoutDisplay)
{
    ScratchDir dir;
    ProgramRun run = RunWithoutDisplay({"-v"}, dir.path());
    EXPECT_EQ(run.output, "Drevanta SCM Analyze Utility version: 2008.1.6 Build 23\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Program, EmptyFolderIsAnInvalidDatabaseDirectory)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "empty");
    ProgramRun run = RunWithoutDisplay({"-l", "empty"}, dir.path());
    EXPECT_EQ(run.output, "Invalid DB directory: [empty]\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadBytes(dir / "SCMCLIAnalyzeUtil.log"),
              "\r\n\r\nDrevanta SCM Analyze Utility - CLI Mode: ------------\r\nInvalid DB directory: [empty]\n");
}

TEST(Program, InvalidOptionShowsHelpAndExitsOne)
{
    ScratchDir dir;
    ProgramRun run = RunWithoutDisplay({"-x", "somewhere"}, dir.path());
    EXPECT_EQ(run.output.rfind("\nInvalid option: x\n\nSyntax:\n qscmanalyzeutil", 0), 0u) << run.output;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "SCMCLIAnalyzeUtil.log"));
}

TEST(Program, WithoutDashOptionsTheDesktopIsNotAvailable)
{
    ScratchDir dir;
    ProgramRun run = RunWithoutDisplay({"somewhere"}, dir.path());
    EXPECT_EQ(run.output,
              "The desktop front end is not available in this build; run with command-line options "
              "(qscmanalyzeutil -h).\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Program, MainlineRunPrintsTheReportAndFailsWithoutItsPass)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "main");
    MakeMainline(dir / "main", 12);
    ProgramRun run = RunWithoutDisplay({"-c", "main/", "-oreport.log"}, dir.path());
    // Date lines masked.
    const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2} [AP]M");
    EXPECT_EQ(std::regex_replace(run.output, date, "DATE"),
              "DATE\nAnalyzer version: 2008.1.6 Build 23\nAnalyze report for Drevanta database at:\n     main\n"
              "\nDirectory contains a Drevanta SCM Mainline database.\n"
              "\nThe pass for a mainline database is not available in this build.\n"
              "DATE\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "report.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "SCMCLIAnalyzeUtil.log"));

    ProgramRun quiet = RunWithoutDisplay({"-q", "main"}, dir.path());
    EXPECT_EQ(quiet.output, "");  // the pass failed before opening anything: no summary
    EXPECT_EQ(quiet.exitCode, 1);
}

TEST(Program, QuietModePrintsOnlyTheSummary)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir / "archive/data");
    WriteBytes(dir / "archive/aaaaaaaa.rpo", "");
    ProgramRun run = RunWithoutDisplay({"archive", "-q"}, dir.path());
    EXPECT_EQ(run.output, "\n** Finished **");
    EXPECT_EQ(run.exitCode, 1);  // the archive pass is not built yet
}

TEST(Program, ALoneDashSelectsTheCommandLine)
{
    ScratchDir dir;
    ProgramRun run = RunWithoutDisplay({"-"}, dir.path());
    EXPECT_EQ(run.output.rfind("\nSyntax:\n qscmanalyzeutil", 0), 0u) << run.output;
    EXPECT_EQ(run.exitCode, 1);  // no directory: nothing analyzed
}

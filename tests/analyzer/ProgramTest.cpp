// The built program run as a child process, with DISPLAY removed from its
// environment: command-line runs need no display.
#include "AnalyzerTestSupport.h"
#include "CannotReadFixtures.h"
#include "DatabaseFixtures.h"

#include <regex>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

namespace {

ProgramRun RunWithoutDisplay(const std::vector<std::string>& arguments, const std::string& workingDirectory)
{
    return RunProgram(QSCM_ANALYZER_PROGRAM, arguments, workingDirectory,
                      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
}

}  // namespace

TEST(Program, VersionWithoutDisplay)
{
    ScratchDir dir;
    ProgramRun run = RunWithoutDisplay({"-v"}, dir.path());
    EXPECT_EQ(run.output.rfind("Drevanta SCM Analyze Utility version: 2008.1.6 Build 23\n\nSyntax:\n", 0), 0u)
        << run.output;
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

TEST(Program, WithoutDashOptionsAndWithoutDisplayOneLineAndExitOne)
{
    ScratchDir dir;
    ProgramRun run = RunWithoutDisplay({"somewhere"}, dir.path());
    EXPECT_EQ(run.output,
              "qscmanalyzeutil: no display to show the window on (DISPLAY is not set); "
              "run with command-line options instead (qscmanalyzeutil -h).\n");
    EXPECT_EQ(run.exitCode, 1);
}

// The command line loads no widget or graphics library; a run without
// options starts the desktop program beside the program's file, and says
// so in one line when it is not there.
TEST(Program, CommandLineAloneAndTheDesktopProgramBesideIt)
{
    std::string needed;
    if (FILE* pipe = popen(("ldd '" + std::string(QSCM_ANALYZER_PROGRAM) + "'").c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            needed.append(buffer, got);
        pclose(pipe);
    }
    ASSERT_NE(needed.find("libQt5Core"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libQt5Widgets"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libQt5Gui"), std::string::npos) << needed;

    ScratchDir dir;
    const std::filesystem::path alone = std::filesystem::path(dir.path()) / "qscmanalyzeutil";
    std::filesystem::copy_file(QSCM_ANALYZER_PROGRAM, alone);
    ProgramRun run = RunProgram(alone.string(), {"somewhere"}, dir.path(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(run.output, "qscmanalyzeutil: the desktop program " + (std::filesystem::path(dir.path()) /
                                                                      "qscmanalyzeutil-desktop").string() +
                              " cannot be started: No such file or directory\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(RunProgram(alone.string(), {"-l", "somewhere"}, dir.path(), {"DISPLAY"}).exitCode, 1)
        << "the command line runs alone";
}

TEST(Program, MainlineRunPrintsTheReportAndItsSummary)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "main");
    MakeMainline(dir / "main", 12);  // a base file and nothing else
    ProgramRun run = RunWithoutDisplay({"-c", "main/", "-oreport.log"}, dir.path());
    // Date lines masked.
    const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2} [AP]M");
    const std::string output = std::regex_replace(run.output, date, "DATE");
    EXPECT_EQ(output.rfind("DATE\nAnalyzer version: 2008.1.6 Build 23\nAnalyze report for Drevanta database at:\n"
                           "     main\n\nDirectory contains a Drevanta SCM Mainline database.\n"
                           "\nMainline: Main \n1 branches.\n",
                           0),
              0u)
        << output;
    // The missing object files of the global list and of the branch root,
    // the label file and the security file were never read: they stay,
    // unresolved.
    const std::string summary = "\n** Finished: 1 problems were found **\n** It is recommended that you run Repair **"
                                "\n** There were 4 problems that could not be resolved **";
    EXPECT_NE(output.find(summary + "\nDATE\n"), std::string::npos) << output;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "report.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "SCMCLIAnalyzeUtil.log"));

    ProgramRun quiet = RunWithoutDisplay({"-q", "main"}, dir.path());
    EXPECT_EQ(quiet.output, summary);
    EXPECT_EQ(quiet.exitCode, 1);
}

TEST(Program, QuietModePrintsOnlyTheSummary)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir / "archive/data");
    WriteBytes(dir / "archive/aaaaaaaa.rpo", "");
    ProgramRun run = RunWithoutDisplay({"archive", "-qd"}, dir.path());
    EXPECT_EQ(run.output, "\n** Finished: no problems were found **");
    EXPECT_EQ(run.exitCode, 0);
    // Without d or c nothing is examined: never a clean run.
    run = RunWithoutDisplay({"archive", "-q"}, dir.path());
    EXPECT_EQ(run.output, "\n** Finished **");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Program, ALoneDashSelectsTheCommandLine)
{
    ScratchDir dir;
    ProgramRun run = RunWithoutDisplay({"-"}, dir.path());
    EXPECT_EQ(run.output.rfind("\nSyntax:\n qscmanalyzeutil", 0), 0u) << run.output;
    EXPECT_EQ(run.exitCode, 1);  // no directory: nothing analyzed
}

// A FIFO in place of the base file is reported as unreadable; nothing waits
// for a writer that never comes.
TEST(Program, FifoInPlaceOfTheBaseFileIsReportedNotRead)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "main");
    ASSERT_EQ(mkfifo((dir / "main/X_base.rpo").c_str(), 0600), 0);
    ProgramRun run = RunWithoutDisplay({"-l", "main"}, dir.path());
    EXPECT_NE(run.output.find("\nDirectory contains a Drevanta SCM Mainline database.\n"
                              "Cannot read main/X_base.rpo: Not a regular file.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.exitCode, 1);
}

// A base file whose frame is damaged (the current version byte, another
// type letter) is reported once, by the pass that opens the database.
TEST(Program, DamagedBaseFileIsReportedOnce)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "main");
    MakeMainline(dir / "main", 12);
    std::string bytes = ReadBytes(dir / "main/Main_base.rpo");
    bytes[1] = 'X';
    WriteBytes(dir / "main/Main_base.rpo", bytes);
    ProgramRun run = RunWithoutDisplay({"-l", "main"}, dir.path());
    const std::string line = "Invalid DB file format - main/Main_base.rpo";
    const size_t first = run.output.find(line);
    EXPECT_NE(first, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(line, first + 1), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 1);
}

// The log file is never one of the database's own files.
TEST(Program, LogFileThatIsADatabaseFileIsRefusedUnchanged)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "main");
    MakeMainline(dir / "main", 12);
    MakeServerDatabase(dir.path(), 2);
    for (const std::string log : {"main/Main_base.rpo", "SCMOPTNS.SDB"}) {
        SCOPED_TRACE(log);
        const std::string before = ReadBytes(dir / log);
        ProgramRun run = RunWithoutDisplay({"main", "-o" + log}, dir.path());
        EXPECT_EQ(run.output, "Unable to open log file: [" + log +
                                  "][The file is a Drevanta SCM database file and is never overwritten.]\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(ReadBytes(dir / log), before);
    }
}

// -o aimed at each kind of stored file, of the mainline analyzed and of the
// server database around it, and at a new file inside the mainline: the
// report is refused and no byte of either database changes.
TEST(Program, LogFileAimedAtStoredFilesOrIntoTheDatabaseIsRefused)
{
    ScratchDir dir;
    ASSERT_TRUE(MakeServerFixture(CKRString(dir.path().c_str())));
    ASSERT_TRUE(cannotread::WriteSampleMainline(dir / "main"));
    const char* const databaseFile = "The file is a Drevanta SCM database file and is never overwritten.";
    const char* const insideDatabase = "The file would be written inside the database directory being analyzed.";
    const struct
    {
        const char* log;
        const char* reason;
    } cases[] = {
        {"main/Main_base.rpo", databaseFile},
        {"main/aaaaaaab/aaaaaaab.rpo", databaseFile},
        {"main/Main_lbls.rpo", databaseFile},
        {"main/Main_security.rpo", databaseFile},
        {"main/Main_uniq.rpo", databaseFile},
        {"main/aaaaaaaa/aaaaaaaa_event.rpo", databaseFile},
        {"main/aaaaaaaa/data/readme.txt.info", databaseFile},
        {"main/aaaaaaaa/data/readme.txt", databaseFile},
        {"main/report.log", insideDatabase},
        {"main/aaaaaaaa/data/report.log", insideDatabase},
        {"SCMOPTNS.SDB", databaseFile},
        {"SCMUSERS.SDB", databaseFile},
        {"SCMRepos/Main/Main_base.rpo", databaseFile},
    };
    const auto before = cannotread::Manifest(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        ProgramRun run = RunWithoutDisplay({"-c", "main", std::string("-o") + c.log}, dir.path());
        EXPECT_EQ(run.output, std::string("Unable to open log file: [") + c.log + "][" + c.reason + "]\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(mainlinetest::Differences(before, cannotread::Manifest(dir.path())), "");
    }
}

// Names from the command line are paths as given, whatever their bytes;
// the report shows a byte that is not text as "\xNN".
TEST(Program, Latin1DirectoryNameIsUsedByteForByte)
{
    ScratchDir dir;
    const std::string name = "caf\xE9";
    std::filesystem::create_directory(dir / "ascii");
    MakeMainline(dir / "ascii", 12);
    std::filesystem::rename(dir / "ascii", dir / name);
    ProgramRun run = RunWithoutDisplay({"-l", name, "-or\xE9sum\xE9.log"}, dir.path());
    EXPECT_NE(run.output.find("at:\n     caf\\xE9\n\nDirectory contains a Drevanta SCM Mainline database."),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "r\xE9sum\xE9.log"));
}

// Without the rights to read, the system's reason is reported, not an
// unknown format or a folder without database.
TEST(Program, UnreadableFileOrFolderGivesTheSystemsReason)
{
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::filesystem::create_directory(dir / "main");
    MakeMainline(dir / "main", 12);
    ASSERT_EQ(chmod((dir / "main/Main_base.rpo").c_str(), 0), 0);
    std::filesystem::create_directory(dir / "locked");
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    // A copy the unprivileged user can run wherever the build lies.
    const std::string program = dir / "qscmanalyzeutil";
    std::filesystem::copy_file(QSCM_ANALYZER_PROGRAM, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    constexpr int kNobody = 65534;

    ProgramRun file = RunProgram(program, {"-l", "main"}, dir.path(), {"DISPLAY"}, kNobody);
    EXPECT_NE(file.output.find("\nDirectory contains a Drevanta SCM Mainline database.\n"
                               "Cannot read main/Main_base.rpo: Permission denied\n"),
              std::string::npos)
        << file.output;
    EXPECT_EQ(file.output.find("Unknown format"), std::string::npos);

    ProgramRun folder = RunProgram(program, {"-l", "locked"}, dir.path(), {"DISPLAY"}, kNobody);
    EXPECT_EQ(folder.output, "Invalid DB directory: [locked][Permission denied]\n");
    EXPECT_EQ(folder.exitCode, 1);
}

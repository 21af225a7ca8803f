// The command-line front end in process: option parsing, help and version
// texts, exit codes without a run, and the 80-column wrapping.
#include "AnalyzerTestSupport.h"

#include "KRFileFaults.h"
#include "SCMCLIAnalyzeUtil.h"

#include <cerrno>

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

const char* const kHelpText =
    "\nSyntax:\n qscmanalyzeutil  -[OPTIONS]  DatabaseDir [-oLogfileName]\n"
    "\n"
    "Description:\n"
    "Analyze a Drevanta database directory.\n"
    "DatabaseDir: A directory containing a Drevanta Database. Either the SCMServDB\n"
    "             dir in the application directory, or one of the sub-directories \n"
    "             in the SCMServDB/SCMRepos directory.\n"
    "OPTIONS: \n"
    "-h:   Request online help for the command.\n"
    "-v:   Display analyzer version information. \n"
    "-a:   Analyze all mainline databases if the specified directory is the server\n"
    "      database directory (i.e. SCMServDB).\n"
    "-l:   Perform full scan of label database.\n"
    "-t:   Perform full scan of thumbnail cache.\n"
    "-d:   Analyze archive directories and delta files.\n"
    "-e:   Extract all revisions of all files. Only valid with -d. (very slow)\n"
    "-c:   Cross-check repository db files against archive delta files.\n"
    "-q:   Quiet mode - suppress all messages to console except for summary report.\n"
    "-o:   Output the analyze report to the specified filename. Default value\n"
    "      is SCMCLIAnalyzeUtil.log.\n";

// Builds the front end from the arguments (program name first); the
// console output of the parse goes to `printed`.
struct Parsed
{
    explicit Parsed(std::vector<std::string> arguments)
    {
        args.insert(args.begin(), "qscmanalyzeutil");
        args.insert(args.end(), arguments.begin(), arguments.end());
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        CaptureStdout();
        frontEnd = std::make_unique<CSCMCLIAnalyzeUtil>(static_cast<int>(args.size()), argv.data());
        printed = GetCapturedStdout();
    }
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::unique_ptr<CSCMCLIAnalyzeUtil> frontEnd;
    std::string printed;
};

struct OptionCase
{
    std::vector<std::string> arguments;
    const char* letters;  // engine options and q/h/v that end up set
    const char* directory;
    const char* logName;
    const char* printed;
};

std::string LettersOf(const CSCMCLIAnalyzeUtil& c)
{
    std::string s;
    const CSCMAnalyzer& e = c.m_Analyzer;
    if (e.m_bAnalyzeAllMainlines) s += 'a';
    if (e.m_bFullLabelScan) s += 'l';
    if (e.m_bFullThumbnailScan) s += 't';
    if (e.m_bAnalyzeArchiveDeltaFiles) s += 'd';
    if (e.m_bExtractAllRevisions) s += 'e';
    if (e.m_bCrossCheckArchiveFiles) s += 'c';
    if (c.m_bQuiet) s += 'q';
    if (c.m_bShowHelp) s += 'h';
    if (c.m_bShowVersion) s += 'v';
    return s;
}

}  // namespace

TEST(CommandLine, OptionParsing)
{
    const OptionCase cases[] = {
        {{"-al", "dir"}, "al", "dir", "", ""},
        {{"-la", "dir"}, "al", "dir", "", ""},
        {{"-a", "-l", "dir"}, "al", "dir", "", ""},
        {{"-ologname", "dir"}, "", "dir", "logname", ""},
        {{"-o", "logname", "dir"}, "", "dir", "logname", ""},
        {{"-qo", "logname", "dir"}, "q", "dir", "logname", ""},
        {{"-oq", "dir"}, "", "dir", "q", ""},
        {{"-x", "dir"}, "h", "dir", "", "\nInvalid option: x\n"},
        {{"-ax", "dir"}, "h", "dir", "", "\nInvalid option: x\n"},
        {{"-?", "dir"}, "h", "dir", "", "\nInvalid option: ?\n"},
        {{"dir", "-q"}, "q", "dir", "", ""},
        {{"-qq", "-ddtt", "dir"}, "tdq", "dir", "", ""},
        {{"-q", "Main", "Extra"}, "qh", "Main", "", "\nInvalid argument: Extra\n"},
        {{"-tdec", "dir"}, "tdec", "dir", "", ""},
        {{"-"}, "h", "", "", ""},
        {{"-hv"}, "hv", "", "", ""},
        {{"-v"}, "hv", "", "", ""},  // no directory: the help follows the version
        // Refused options are named as typed: a long option whole (its 'o'
        // asks for no log file name), a letter outside ASCII whole.
        {{"--help"}, "h", "", "", "\nInvalid option: --help\n"},
        {{"--version", "dir"}, "h", "dir", "", "\nInvalid option: --version\n"},
        {{"-\xC3\xA9", "dir"}, "h", "dir", "", "\nInvalid option: \xC3\xA9\n"},
        // -o with no log file name after it, and -e without -d, are refused.
        {{"dir", "-o"}, "h", "dir", "", "\nInvalid option: -o (no log file name follows it)\n"},
        {{"dir", "-qo"}, "qh", "dir", "", "\nInvalid option: -qo (no log file name follows it)\n"},
        {{"-o", "", "dir"}, "h", "dir", "", "\nInvalid option: -o (no log file name follows it)\n"},
        {{"-e", "dir"}, "eh", "dir", "", "\nInvalid option: e (only valid with -d)\n"},
        {{"-ce", "dir"}, "ech", "dir", "", "\nInvalid option: e (only valid with -d)\n"},
        {{"-e", "-d", "dir"}, "de", "dir", "", ""},
    };
    for (const OptionCase& c : cases) {
        Parsed p(c.arguments);
        std::string label = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(LettersOf(*p.frontEnd), c.letters) << label;
        EXPECT_STREQ(p.frontEnd->m_strDatabaseDir.GetSafeStringPtr(), c.directory) << label;
        EXPECT_STREQ(p.frontEnd->m_strLogFileName.GetSafeStringPtr(), c.logName) << label;
        EXPECT_EQ(p.printed, c.printed) << label;
        EXPECT_FALSE(p.frontEnd->m_bRepair) << label;
    }
}

TEST(CommandLine, AllMainlinesWithoutDirectoryTakesServerDatabaseBesideProgram)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "SCMServDB");
    Parsed p({"-a"});
    EXPECT_TRUE(p.frontEnd->m_strDatabaseDir.IsEmpty());  // no SCMServDB beside "qscmanalyzeutil"

    std::vector<std::string> args{dir / "qscmanalyzeutil", "-a"};
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    CSCMCLIAnalyzeUtil frontEnd(2, argv.data());
    EXPECT_EQ(std::string(frontEnd.m_strDatabaseDir.GetSafeStringPtr()), dir / "SCMServDB");
    EXPECT_FALSE(frontEnd.m_bShowHelp);

    // The server's own spelling is found when the upper-case one is absent.
    std::filesystem::rename(dir / "SCMServDB", dir / "SCMServDb");
    CSCMCLIAnalyzeUtil serverSpelling(2, argv.data());
    EXPECT_EQ(std::string(serverSpelling.m_strDatabaseDir.GetSafeStringPtr()), dir / "SCMServDb");
}

TEST(CommandLine, HelpVersionAndUsageErrorsExitWithoutAnalysing)
{
    struct ExitCase
    {
        std::vector<std::string> arguments;
        std::string output;
        int exitCode;
    };
    const std::string version = "Drevanta SCM Analyze Utility version: 2008.1.6 Build 23\n";
    const ExitCase cases[] = {
        {{"-v", "dir"}, version, 0},
        {{"-h"}, kHelpText, 0},
        {{"-v"}, version + kHelpText, 0},      // no directory: the help follows
        {{"-v", "-h"}, version + kHelpText, 0},
        {{"-x", "dir"}, std::string("\nInvalid option: x\n") + kHelpText, 1},
        {{"-hx", "dir"}, std::string("\nInvalid option: x\n") + kHelpText, 1},
        {{"-q", "Main", "Extra"}, std::string("\nInvalid argument: Extra\n") + kHelpText, 1},
        {{"-q"}, kHelpText, 1},                // no directory: nothing analyzed
        {{"--help"}, std::string("\nInvalid option: --help\n") + kHelpText, 1},
        {{"--version"}, std::string("\nInvalid option: --version\n") + kHelpText, 1},
        {{"dir", "-o"}, std::string("\nInvalid option: -o (no log file name follows it)\n") + kHelpText, 1},
        {{"-e", "dir"}, std::string("\nInvalid option: e (only valid with -d)\n") + kHelpText, 1},
    };
    for (const ExitCase& c : cases) {
        Parsed p(c.arguments);
        CaptureStdout();
        int exitCode = p.frontEnd->Execute();
        std::string output = p.printed + GetCapturedStdout();
        std::string label = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(output, c.output) << label;
        EXPECT_EQ(exitCode, c.exitCode) << label;
    }
}

TEST(CommandLine, LogFileThatCannotBeOpenedExitsOne)
{
    ScratchDir dir, logDir;
    CKRFileFaultsScope faults;
    CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, logDir.path());
    const std::string log = logDir / "report.log";
    Parsed p({"-o", log, dir.path()});
    CaptureStdout();
    int exitCode = p.frontEnd->Execute();
    EXPECT_EQ(GetCapturedStdout(), "Unable to open log file: [" + log + "][Permission denied]\n");
    EXPECT_EQ(exitCode, 1);
}

TEST(CommandLine, WrapsAtEightyColumns)
{
    struct WrapCase
    {
        const char* name;
        std::string text;
        std::string printed;
    };
    const std::string a60(60, 'a'), b39(39, 'b'), x80(80, 'x');
    const WrapCase cases[] = {
        {"blank at byte 61 of 100", a60 + " " + b39, a60 + "\n" + b39 + "\n"},
        {"short text as it stands", "short line", "short line\n"},
        {"exactly 80 bytes", x80, x80 + "\n"},
        {"line feed within the first 80", std::string(10, 'a') + "\n" + std::string(90, 'b'),
         std::string(10, 'a') + "\n" + std::string(80, 'b') + std::string(10, 'b') + "\n"},
        {"no blank: 80 bytes without break", std::string(100, 'x'), std::string(100, 'x') + "\n"},
        {"blank too early: no break", std::string(44, 'a') + " " + std::string(55, 'b'),
         std::string(44, 'a') + " " + std::string(55, 'b') + "\n"},
        {"blank at 45 cuts", std::string(45, 'a') + " " + std::string(54, 'b'),
         std::string(45, 'a') + "\n" + std::string(54, 'b') + "\n"},
    };
    for (const WrapCase& c : cases) {
        CaptureStdout();
        CSCMCLIAnalyzeUtil::AppendResultsText(CKRString(c.text.c_str()));
        EXPECT_EQ(GetCapturedStdout(), c.printed) << c.name;
    }
}

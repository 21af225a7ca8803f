// CSCMCLIAnalyzeUtil: the console face of the utility. main builds one from
// the program arguments (which parses the options and names the database
// directory) and returns the result of Execute as the exit code. Execute
// rewrites the report log file, runs one analyze pass through the engine
// and prints every report text to standard output, wrapped at 80 columns,
// unless quiet mode is chosen. The command line only analyzes.
//
// Exit codes: 0 when the analysis found nothing, or when only the help or
// the version was asked for; 1 when nothing could be analyzed (an invalid
// option, a second directory argument, no database directory, a log file
// that cannot be opened, a directory without a usable database) or the
// analysis did not come back clean (problems, warnings, a failed pass, a
// cancel).
//
// Choices made here:
// - "-v" without a directory prints the version line followed by the help
//   (there is nothing to analyze), exit code 0; with a directory it prints
//   the version alone.
// - A second directory argument is refused: "\nInvalid argument: " + the
//   argument, then the help, exit code 1 (nothing is analyzed).
// - A refused option is named as typed: "\nInvalid option: " + the first
//   character outside the option letters (a UTF-8 character whole), or a
//   long option ("--help", "--version") whole, whose letters are not read
//   as options. What the help calls invalid is refused the same way, with
//   its reason in brackets: -o with no log file name after it (or an empty
//   one), named as typed ("-qo"), and e without d. Each is followed by the
//   help, exit code 1.
// - A run over archive data with neither -d nor -c names the two options
//   in its "No check was chosen" line.
// - Directory and log file names are used byte for byte as given (a
//   Latin-1 name stays the same path), never converted.
// - A log file that exists and holds one of the system's stored files (a
//   server or repository database file, an archive file) is refused,
//   unchanged: "Unable to open log file: [name][The file is a Drevanta SCM
//   database file and is never overwritten.]", exit code 1. A log file
//   named with -o inside the database directory being analyzed (new or
//   not) is refused the same way: "[The file would be written inside the
//   database directory being analyzed.]".
// - A directory that cannot be read gets the system's reason in the
//   invalid-directory line: "Invalid DB directory: [dir][reason]".
// - With -a and no directory, "SCMServDB" beside the program is taken when
//   it is a readable directory, else "SCMServDb" (the server's own
//   spelling; names are case-sensitive here).
#pragma once

#include "SCMAnalyzer.h"

class CSCMCLIAnalyzeUtil
{
public:
    // Builds the engine and parses the arguments (Initialize).
    CSCMCLIAnalyzeUtil(int argc, char** argv);
    virtual ~CSCMCLIAnalyzeUtil();

    CSCMCLIAnalyzeUtil(const CSCMCLIAnalyzeUtil&) = delete;
    CSCMCLIAnalyzeUtil& operator=(const CSCMCLIAnalyzeUtil&) = delete;

    // Parses the options and hands the directory to the engine. 0, or -1
    // when some option or argument was invalid (its line is printed).
    int Initialize(int argc, char** argv);
    // Runs: help and version, or one analyze run. The exit code, 0 or 1.
    int Execute();

    // The engine callback: prints the report text unless quiet; never
    // cancels.
    static bool MyCallbackForTheAnalyzer(CSCMAnalyzerCallbackParameter const* parameter);
    // Prints one report text to standard output, cut into lines of at most
    // 80 bytes at a line feed or a late blank, then one line feed.
    static void AppendResultsText(const CKRString& text);
    // The console shows no progress.
    void UpdateProgressIndicator(int maximum, int value, const CKRString& text);

    // The engine of this front end (the log sink reports into it).
    CSCMAnalyzer& GetAnalyzer() { return m_Analyzer; }

    CSCMAnalyzer m_Analyzer;       // the engine
    bool m_bRepair;                // always false: the command line only analyzes
    bool m_bQuiet;                 // q: print only the summary
    bool m_bShowHelp;              // h, an invalid option, or no directory
    bool m_bShowVersion;           // v
    CKRString m_strDatabaseDir;    // directory as given (or found for -a)
    CKRString m_strLogFileName;    // from -o; empty means "SCMCLIAnalyzeUtil.log"

private:
    // Help asked for by mistake (bad option, no directory): nothing was
    // analyzed, so the exit code is 1.
    bool m_bUsageError;
};

// The command-line front end while its AnalyzeDB call runs, else null.
extern CSCMCLIAnalyzeUtil* g_pCSCMCLIAnalyzeUtil;

// The help text, as printed by -h.
CKRString SCMCLIAnalyzeUtilHelpText();

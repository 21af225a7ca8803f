#include "SCMCLIAnalyzeUtil.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRPath.h"
#include "RepositoryDatabase.h"
#include "SCMArchiveObjMgr.h"
#include "SCMServerDatabase.h"

#include <cstdlib>
#include <string>

#include <cstdio>
#include <cstring>

CSCMCLIAnalyzeUtil* g_pCSCMCLIAnalyzeUtil = nullptr;

namespace {

const char* const cszProgramName = "qscmanalyzeutil";
const char* const cszDefaultLogFileName = "SCMCLIAnalyzeUtil.log";
const char* const cszValidOptionChars = "-alhvtdecqo";
const char* const cszNoLogFileName = "no log file name follows it";
const char* const cszLogIsDatabaseFile = "The file is a Drevanta SCM database file and is never overwritten.";
const char* const cszLogInDatabaseDir = "The file would be written inside the database directory being analyzed.";
constexpr unsigned int kConsoleColumns = 80;
constexpr unsigned int kShortestWrappedLine = 45;

const char* const cszHelpLines[] = {
    "",
    "Description:",
    "Analyze a Drevanta database directory.",
    "DatabaseDir: A directory containing a Drevanta Database. Either the SCMServDB",
    "             dir in the application directory, or one of the sub-directories ",
    "             in the SCMServDB/SCMRepos directory.",
    "OPTIONS: ",
    "-h:   Request online help for the command.",
    "-v:   Display analyzer version information. ",
    "-a:   Analyze all mainline databases if the specified directory is the server",
    "      database directory (i.e. SCMServDB).",
    "-l:   Perform full scan of label database.",
    "-t:   Perform full scan of thumbnail cache.",
    "-d:   Analyze archive directories and delta files.",
    "-e:   Extract all revisions of all files. Only valid with -d. (very slow)",
    "-c:   Cross-check repository db files against archive delta files.",
    "-q:   Quiet mode - suppress all messages to console except for summary report.",
    "-o:   Output the analyze report to the specified filename. Default value",
    "      is SCMCLIAnalyzeUtil.log.",
};

// Console output: bytes as they are; a failing write is ignored.
void Print(const char* bytes, size_t length)
{
    if (length > 0)
        (void)fwrite(bytes, 1, length, stdout);
}

void Print(const CKRString& text)
{
    Print(text.GetSafeStringPtr(), text.GetLength());
}

// A name from the command line, byte for byte: paths are handed to the
// system exactly as the user gave them, whatever their encoding.
CKRString ArgumentBytes(const char* argument)
{
    return CKRString(CKRString::kConstructUTF8, argument);
}

// True when the file exists and is one of the system's stored files, which
// a log file must never overwrite: a server or repository database file, or
// an archive file (".info", data, ".link", ".linked", thumbnail cache).
bool IsStoredDatabaseFile(const CKRString& path)
{
    return kr_isfile(path, 'e') &&
           (CSCMServerDatabase::IsServerDatabaseFile(path) || CRepositoryDatabase::IsRepositoryDatabaseFile(path) ||
            CSCMArchiveObjMgr::IsArchiveFile(path));
}

// The real path (links and ".." resolved) of an existing folder; empty
// when it cannot be resolved.
std::string RealFolder(const std::string& folder)
{
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string path(resolved);
    ::free(resolved);
    return path;
}

// True when the file at path would lie in the folder or below it.
bool IsInsideFolder(const CKRString& path, const CKRString& folder)
{
    const std::string file(path.GetSafeStringPtr(), path.GetLength());
    const size_t slash = file.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const std::string where = RealFolder(parent);
    std::string top = RealFolder(std::string(folder.GetSafeStringPtr(), folder.GetLength()));
    if (where.empty() || top.empty())
        return false;
    if (top.back() != '/')
        top += '/';
    return (where + "/").compare(0, top.size(), top) == 0;
}

// The line of an option or argument the parse refuses ("\nInvalid " +
// kind + ": " + what), naming it as the user typed it, with the reason
// when there is one.
void PrintRefusal(const char* kind, const std::string& what, const char* reason)
{
    CKRString line("\nInvalid ");
    line += kind;
    line += ": ";
    line += ArgumentBytes(what.c_str());
    if (reason != nullptr) {
        line += " (";
        line += reason;
        line += ")";
    }
    line += "\n";
    Print(line);
}

// The character that starts at c, whole: the lead byte and the
// continuation bytes of a UTF-8 sequence, so that a letter outside ASCII
// is named as it was typed, never as one of its bytes.
std::string CharacterAt(const char* c)
{
    std::string character(1, *c);
    if ((static_cast<unsigned char>(*c) & 0xC0) == 0xC0)
        for (const char* next = c + 1; character.size() < 4 && (static_cast<unsigned char>(*next) & 0xC0) == 0x80;
             ++next)
            character += *next;
    return character;
}

void PrintUnableToOpenLog(const CKRString& name, const CKRString& reason)
{
    CKRString line("Unable to open log file: [");
    line += name;
    line += "][";
    line += reason;
    line += "]\n";
    Print(line);
    fflush(stdout);
}

}  // namespace

CKRString SCMCLIAnalyzeUtilHelpText()
{
    CKRString text("\nSyntax:\n ");
    text += cszProgramName;
    text += "  -[OPTIONS]  DatabaseDir [-oLogfileName]\n";
    for (const char* line : cszHelpLines) {
        text += line;
        text += "\n";
    }
    return text;
}

CSCMCLIAnalyzeUtil::CSCMCLIAnalyzeUtil(int argc, char** argv)
    : m_bRepair(false), m_bQuiet(false), m_bShowHelp(false), m_bShowVersion(false), m_bUsageError(false)
{
    Initialize(argc, argv);
}

CSCMCLIAnalyzeUtil::~CSCMCLIAnalyzeUtil() = default;

int CSCMCLIAnalyzeUtil::Initialize(int argc, char** argv)
{
    m_bRepair = false;
    m_bQuiet = false;
    m_bShowHelp = false;
    m_bShowVersion = false;
    m_bUsageError = false;
    m_Analyzer.m_bAnalyzeAllMainlines = false;
    m_Analyzer.m_bFullLabelScan = false;
    m_Analyzer.m_bFullThumbnailScan = false;
    m_Analyzer.m_bCrossCheckArchiveFiles = false;
    m_Analyzer.m_bAnalyzeArchiveDeltaFiles = false;
    m_Analyzer.m_bExtractAllRevisions = false;
    m_Analyzer.m_strArchiveCheckNames = "-d, the data file check, or -c, the cross-check of the branch files";

    bool helpAsked = false;
    // The option that asked for the log file name in the next argument, as
    // typed ("-o", "-qo"); empty when no name is awaited.
    std::string logNameOption;
    int result = 0;
    const auto refuse = [&](const std::string& option, const char* reason, const char* kind = "option") {
        result = -1;
        m_bShowHelp = true;
        m_bUsageError = true;
        PrintRefusal(kind, option, reason);
    };
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr)
            continue;
        if (argument[0] != '-') {
            if (!logNameOption.empty()) {
                // An empty name would send the report to the default log
                // without a word.
                if (argument[0] == '\0')
                    refuse(logNameOption, cszNoLogFileName);
                m_strLogFileName = ArgumentBytes(argument);
                logNameOption.clear();
            } else if (m_strDatabaseDir.IsEmpty()) {
                m_strDatabaseDir = ArgumentBytes(argument);
            } else {
                // One directory per run: a second one is a mistake, never
                // silently dropped.
                refuse(argument, nullptr, "argument");
            }
            continue;
        }

        // A long option ("--help", "--version") is none of the letters:
        // it is named whole, never by one of its letters.
        if (argument[1] == '-' && argument[2] != '\0') {
            refuse(argument, nullptr);
            continue;
        }

        if (const char* o = strchr(argument, 'o')) {
            if (o[-1] == '-' && o[1] != '\0') {
                m_strLogFileName = ArgumentBytes(o + 1);  // "-oName": the rest is the log file name
                continue;
            }
            logNameOption = argument;
        }

        const char* invalid = nullptr;
        for (const char* c = argument; *c != '\0'; ++c)
            if (strchr(cszValidOptionChars, *c) == nullptr) {
                invalid = c;
                break;
            }
        if (invalid != nullptr) {
            refuse(CharacterAt(invalid), nullptr);
            continue;
        }
        for (const char* c = argument; *c != '\0'; ++c) {
            switch (*c) {
            case 'h': m_bShowHelp = true; helpAsked = true; break;
            case 'v': m_bShowVersion = true; break;
            case 'l': m_Analyzer.m_bFullLabelScan = true; break;
            case 't': m_Analyzer.m_bFullThumbnailScan = true; break;
            case 'a': m_Analyzer.m_bAnalyzeAllMainlines = true; break;
            case 'd': m_Analyzer.m_bAnalyzeArchiveDeltaFiles = true; break;
            case 'e': m_Analyzer.m_bExtractAllRevisions = true; break;
            case 'c': m_Analyzer.m_bCrossCheckArchiveFiles = true; break;
            case 'q': m_bQuiet = true; break;
            default: break;  // '-' and 'o'
            }
        }
    }

    // What the help calls invalid is refused, never ignored: -o with no
    // name after it would write the report to the default log, and -e
    // alone extracts nothing.
    if (!logNameOption.empty())
        refuse(logNameOption, cszNoLogFileName);
    if (m_Analyzer.m_bExtractAllRevisions && !m_Analyzer.m_bAnalyzeArchiveDeltaFiles)
        refuse("e", "only valid with -d");

    if (m_Analyzer.m_bAnalyzeAllMainlines && m_strDatabaseDir.IsEmpty() && argc > 0 && argv[0] != nullptr) {
        // File names are case-sensitive here and the server names its
        // folder "SCMServDb": that spelling is tried after "SCMServDB".
        CKRString programDir;
        GetDirectoryFromFullFilePathname(ArgumentBytes(argv[0]), programDir, '/');
        for (const char* name : {"SCMServDB", "SCMServDb"}) {
            CKRString serverDir(programDir);
            serverDir += name;
            if (kr_isdir(serverDir, 'r')) {
                m_strDatabaseDir = serverDir;
                break;
            }
        }
    }

    if (m_strDatabaseDir.IsEmpty()) {
        // Without a directory the help is shown, after the version line
        // when -v was given.
        m_bShowHelp = true;
        if (!helpAsked && !m_bShowVersion)
            m_bUsageError = true;
    } else {
        m_Analyzer.SetDBDirectory(m_strDatabaseDir, MyCallbackForTheAnalyzer);
    }
    return result;
}

int CSCMCLIAnalyzeUtil::Execute()
{
    if (m_bShowHelp || m_bShowVersion) {
        if (m_bShowVersion) {
            CKRString line("Drevanta SCM Analyze Utility version: ");
            line += cszAnalyzerVersion;
            line += "\n";
            Print(line);
        }
        if (m_bShowHelp)
            Print(SCMCLIAnalyzeUtilHelpText());
        fflush(stdout);
        return m_bUsageError ? 1 : 0;
    }

    CKRString logName(m_strLogFileName.IsEmpty() ? CKRString(cszDefaultLogFileName) : m_strLogFileName);
    if (IsStoredDatabaseFile(logName)) {
        PrintUnableToOpenLog(logName, CKRString(cszLogIsDatabaseFile));
        return 1;
    }
    // A report named with -o is never written into the database it is
    // about: a new file there would be taken for part of it.
    if (!m_strLogFileName.IsEmpty() && !m_strDatabaseDir.IsEmpty() && IsInsideFolder(logName, m_strDatabaseDir)) {
        PrintUnableToOpenLog(logName, CKRString(cszLogInDatabaseDir));
        return 1;
    }
    CKRFile logFile(logName);
    if (!logFile.Open(17)) {
        PrintUnableToOpenLog(logName, logFile.GetErrorText());
        return 1;
    }
    logFile.SeekToEnd(0);
    logFile.WriteString("\r\n\r\nDrevanta SCM Analyze Utility - CLI Mode: ------------\r\n", 0);

    int exitCode = 0;
    if (m_Analyzer.m_strDBDirectory.IsEmpty()) {
        CKRString line("Invalid DB directory: [");
        line += m_strDatabaseDir;
        if (!m_Analyzer.m_strDBReadError.IsEmpty()) {
            line += "][";
            line += m_Analyzer.m_strDBReadError;
        }
        line += "]\n";
        Print(line);
        logFile.WriteString(line, 0);
        exitCode = 1;
    } else {
        g_pCSCMCLIAnalyzeUtil = this;
        int result = m_Analyzer.AnalyzeDB(m_bRepair, &logFile, MyCallbackForTheAnalyzer);
        g_pCSCMCLIAnalyzeUtil = nullptr;
        if (m_bQuiet)
            Print(m_Analyzer.m_strLastSummary);
        exitCode = result == 0 ? 0 : 1;
    }
    fflush(stdout);
    logFile.Close();
    return exitCode;
}

bool CSCMCLIAnalyzeUtil::MyCallbackForTheAnalyzer(CSCMAnalyzerCallbackParameter const* parameter)
{
    CSCMCLIAnalyzeUtil* self = g_pCSCMCLIAnalyzeUtil;
    if (self == nullptr)
        return true;
    if (parameter != nullptr && !self->m_bQuiet) {
        if (!parameter->m_strReportText.IsEmpty())
            AppendResultsText(parameter->m_strReportText);
        self->UpdateProgressIndicator(parameter->m_nProgressMax, parameter->m_nProgressValue,
                                      parameter->m_strProgressText);
    }
    return true;
}

void CSCMCLIAnalyzeUtil::AppendResultsText(const CKRString& text)
{
    const char* bytes = text.GetSafeStringPtr();
    const unsigned int length = text.GetLength();
    if (length <= kConsoleColumns) {
        Print(bytes, length);
    } else {
        unsigned int position = 0;
        while (position < length) {
            const char* piece = bytes + position;
            const unsigned int remaining = length - position;
            if (remaining < kConsoleColumns) {
                Print(piece, remaining);
                break;
            }
            const void* lineFeed = memchr(piece, '\n', kConsoleColumns);
            if (lineFeed != nullptr) {
                unsigned int cut = static_cast<unsigned int>(static_cast<const char*>(lineFeed) - piece);
                Print(piece, cut);
                Print("\n", 1);
                position += cut + 1;
                continue;
            }
            unsigned int blank = kConsoleColumns;
            while (blank > 0 && piece[blank - 1] != ' ')
                --blank;
            if (blank > 0 && blank - 1 >= kShortestWrappedLine) {
                Print(piece, blank - 1);
                Print("\n", 1);
                position += blank;
            } else {
                Print(piece, kConsoleColumns);
                position += kConsoleColumns;
            }
        }
    }
    Print("\n", 1);
    fflush(stdout);
}

void CSCMCLIAnalyzeUtil::UpdateProgressIndicator(int, int, const CKRString&)
{
}

// What a directory holds: server database, mainline database (current, old
// and unknown format), archive data, proxy server database or nothing. The
// databases are written by the storage layers' own writers.
#include "AnalyzerTestSupport.h"
#include "DatabaseFixtures.h"

#include "SCMAnalyzer.h"
#include "SCMProxyServerDatabase.h"

#include <functional>

namespace {

// Filled by RecordReports, which as a plain function cannot capture a test's local variable. A
// test clears it before the call it examines.
std::vector<std::string> g_reports;

// Copies the text, so the reports stay readable after the callback's parameter is gone. A null
// parameter is ignored.
bool RecordReports(const CSCMAnalyzerCallbackParameter* p)
{
    if (p != nullptr)
        g_reports.push_back(p->m_strReportText.GetSafeStringPtr());
    return true;
}

// One directory content and what both entry points must make of it: kind and version are checked
// on DetermineDBTypeInDir, and SetDBDirectory must then agree with them in its flags and format
// version.
struct KindCase
{
    const char* name;
    std::function<void(const std::string&)> make;
    int32_t kind;
    // The full text that SetDBDirectory reports. DetermineDBTypeInDir need only give a beginning
    // of it.
    const char* report;
    int result;
    const char* format;  // after SetDBDirectory
    // Null skips the check of the name.
    const char* dbName;
    int32_t version;     // -7: left as it was
};

const char* const kNoDatabase = "\n*****  Directory does not contain a Drevanta SCM database.  *****\n";

}  // namespace

// Builds each directory afresh, asks for its kind, then sets it as the engine's directory and
// compares the report, the stored fields and the three kind flags.
TEST(Detection, KindLinesFlagsAndFormats)
{
    // The version column is a verdict, not the stored byte: mainline byte 12 gives 0 (current), 11
    // gives 1 (old) and 0x85 gives -1 (unknown). An old or unknown database is still accepted with
    // result 0; only its report says that it cannot be analyzed.
    const KindCase cases[] = {
        {"server current", [](const std::string& d) { MakeServerDatabase(d, 2); }, kAnalyzerDbServer,
         "\nDirectory contains a Drevanta SCM Server database.", 0, "Current", "Drevanta SCM Server Database", 0},
        {"server old", [](const std::string& d) { MakeServerDatabase(d, 1); }, kAnalyzerDbServer,
         "\nDirectory contains a Drevanta SCM Server database."
         "\nCannot be analyzed: Old format. You must convert database format first.",
         0, "Old - upgrade required", "Drevanta SCM Server Database", 1},
        {"mainline current", [](const std::string& d) { MakeMainline(d, 12); }, kAnalyzerDbMainline,
         "\nDirectory contains a Drevanta SCM Mainline database.", 0, "Current", "Main", 0},
        {"mainline old", [](const std::string& d) { MakeMainline(d, 11); }, kAnalyzerDbMainline,
         "\nDirectory contains a Drevanta SCM Mainline database."
         "\nCannot be analyzed: Old format. You must upgrade database format first.",
         0, "Old - upgrade required", nullptr, 1},
        {"mainline unknown", [](const std::string& d) { MakeMainline(d, 0x85); }, kAnalyzerDbMainline,
         "\nDirectory contains a Drevanta SCM Mainline database.\nCannot be analyzed: Unknown format.", 0,
         "Unknown", "", -1},
        {"server beats mainline",
         [](const std::string& d) {
             // One directory gets both databases, and the row expects the server's values
             // throughout, so a current mainline beside it must not show in the name or the flags.
             MakeMainline(d, 12);
             MakeServerDatabase(d, 2);
         },
         kAnalyzerDbServer, "\nDirectory contains a Drevanta SCM Server database.", 0, "Current",
         "Drevanta SCM Server Database", 0},
        {"archive data", MakeArchiveData, kAnalyzerDbArchiveData, "\nDirectory contains Drevanta archive data.", 0,
         "", "", -7},
        {"proxy server", MakeProxyDatabase, kAnalyzerDbProxyOrUnreadable,
         "\nDirectory contains a Drevanta SCM Proxy Server database.", -1, "", "", 0},
        {"data directory without .rpo", [](const std::string& d) { std::filesystem::create_directory(d + "/data"); },
         kAnalyzerDbNone, kNoDatabase, -1, "", "", -7},
        {"nothing", [](const std::string&) {}, kAnalyzerDbNone, kNoDatabase, -1, "", "", -7},
    };
    for (const KindCase& c : cases) {
        ScratchDir dir;
        c.make(dir.path());
        CSCMAnalyzer engine;
        // The value -7 is no verdict, so a field that was never written can be told from one set
        // to 0. The local version below starts the same way.
        engine.m_nDBFormatVersion = -7;
        CKRString text, name;
        int32_t version = -7;
        EXPECT_EQ(engine.DetermineDBTypeInDir(CKRString(dir.path().c_str()), &text, &version, &name), c.kind)
            << c.name;
        // The kind line alone; the format lines come with DetermineIfDirContainsDB.
        EXPECT_EQ(std::string(c.report).rfind(text.GetSafeStringPtr(), 0), 0u) << c.name;
        EXPECT_FALSE(text.IsEmpty()) << c.name;
        EXPECT_EQ(version, c.version) << c.name;

        g_reports.clear();
        EXPECT_EQ(engine.SetDBDirectory(CKRString(dir.path().c_str()), RecordReports), c.result) << c.name;
        // One report even where format lines are added: they arrive in the same text as the kind
        // line. ASSERT, because the next line reads element 0.
        ASSERT_EQ(g_reports.size(), 1u) << c.name;
        EXPECT_EQ(g_reports[0], c.report) << c.name;
        EXPECT_STREQ(engine.m_strDBFormat.GetSafeStringPtr(), c.format) << c.name;
        if (c.dbName != nullptr) {
            EXPECT_STREQ(engine.m_strDBName.GetSafeStringPtr(), c.dbName) << c.name;
        }
        EXPECT_EQ(engine.m_nDBFormatVersion, c.version) << c.name;
        // The directory is kept only on success. A proxy server database is recognized by its
        // kind, yet its result is -1 and the directory stays empty.
        EXPECT_EQ(engine.m_strDBDirectory.IsEmpty(), c.result != 0) << c.name;
        // A proxy database or an empty directory leaves all three flags false.
        EXPECT_EQ(engine.m_bIsServerDB, c.kind == kAnalyzerDbServer) << c.name;
        EXPECT_EQ(engine.m_bIsMainlineDB, c.kind == kAnalyzerDbMainline) << c.name;
        EXPECT_EQ(engine.m_bIsArchiveDataDir, c.kind == kAnalyzerDbArchiveData) << c.name;
    }
}

// An empty path gives "none" and leaves the text alone, while a missing directory shares its kind
// with the proxy database and is told from it by the text.
TEST(Detection, UnreadableOrMissingPathsAndEmptyPath)
{
    CSCMAnalyzer engine;
    CKRString text("untouched");
    EXPECT_EQ(engine.DetermineDBTypeInDir(CKRString(), &text, nullptr, nullptr), kAnalyzerDbNone);
    EXPECT_STREQ(text.GetSafeStringPtr(), "untouched");
    EXPECT_EQ(engine.DetermineDBTypeInDir(CKRString("/nonexistent/analyzer/dir"), &text, nullptr, nullptr),
              kAnalyzerDbProxyOrUnreadable);
    EXPECT_STREQ(text.GetSafeStringPtr(), kNoDatabase);

    g_reports.clear();
    // What remains is the empty path, which still makes one report, with an empty text.
    EXPECT_EQ(engine.SetDBDirectory(CKRString("/"), RecordReports), -1);  // "/" loses its one separator
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "");
    EXPECT_TRUE(engine.m_strDBDirectory.IsEmpty());
}

// The stored directory loses a single separator at its end: "dir//" becomes "dir/", not "dir". A
// backslash counts as a separator like the slash.
TEST(Detection, OneTrailingSeparatorIsRemoved)
{
    ScratchDir dir;
    MakeArchiveData(dir.path());
    CSCMAnalyzer engine;
    EXPECT_EQ(engine.SetDBDirectory(CKRString((dir.path() + "/").c_str()), nullptr), 0);
    EXPECT_EQ(std::string(engine.m_strDBDirectory.GetSafeStringPtr()), dir.path());
    EXPECT_EQ(engine.SetDBDirectory(CKRString((dir.path() + "\\").c_str()), nullptr), 0);
    EXPECT_EQ(std::string(engine.m_strDBDirectory.GetSafeStringPtr()), dir.path());
    EXPECT_EQ(engine.SetDBDirectory(CKRString((dir.path() + "//").c_str()), nullptr), 0);
    EXPECT_EQ(std::string(engine.m_strDBDirectory.GetSafeStringPtr()), dir.path() + "/");
}

TEST(Detection, ARegularFileIsNoDatabase)
{
    ScratchDir dir;
    WriteBytes(dir / "file", "x");
    CSCMAnalyzer engine;
    EXPECT_EQ(engine.SetDBDirectory(CKRString((dir / "file").c_str()), nullptr), -1);
    EXPECT_TRUE(engine.m_strDBDirectory.IsEmpty());
}

// The function's result says whether the options file exists; the verdict goes to format. As
// signed bytes, 0x80 and 0xFF are -128 and -1, and these lie with the old versions (1), while 2
// gives -1. An empty file is found too, with verdict -1.
TEST(Detection, ProxyOptionsFileVersions)
{
    struct VersionCase
    {
        const char* bytes;
        int format;
    };
    const VersionCase cases[] = {{"\x01o", 0}, {"\x02o", -1}, {"\x80o", 1}, {"\xFFo", 1}, {"", -1}};
    for (const VersionCase& c : cases) {
        ScratchDir dir;
        WriteBytes(dir / "SCMPROXYOPTNS.SDB", c.bytes);
        int format = -7;
        EXPECT_TRUE(CSCMProxyServerDatabase::GetServerDBInfoForDirectory(CKRString(dir.path().c_str()), format));
        // The cast through unsigned char prints the byte as 0 to 255, so 0x80 shows as 128.
        EXPECT_EQ(format, c.format) << static_cast<int>(static_cast<unsigned char>(c.bytes[0]));
    }
    ScratchDir none;
    int format = -7;
    // Without the file the result is false and format keeps its starting value.
    EXPECT_FALSE(CSCMProxyServerDatabase::GetServerDBInfoForDirectory(CKRString(none.path().c_str()), format));
    EXPECT_EQ(format, -7);
}

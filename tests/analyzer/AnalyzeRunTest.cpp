// One AnalyzeDB run end to end in process, with the clock fixed: the report
// header, kind line, pass line, summary and date lines as the log file
// holds them, and the cancel paths.
#include "AnalyzerTestSupport.h"
#include "DatabaseFixtures.h"

#include "KRFile.h"
#include "SCMAnalyzer.h"

namespace {

// Both counters are globals because the callback receives only the event parameter and has no
// place for test state.
int g_callsBeforeCancel = -1;  // -1: never cancel
int g_calls = 0;

// Answers true to let the run go on. The count is raised before it is compared, so with a limit of
// 3 the calls 1 to 3 pass and the fourth cancels; with 0 the very first call does.
bool CancelingCallback(const CSCMAnalyzerCallbackParameter*)
{
    ++g_calls;
    return g_callsBeforeCancel < 0 || g_calls <= g_callsBeforeCancel;
}

class AnalyzeRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counters outlive a test, so a limit left by one test would cancel the run of the
        // next.
        g_calls = 0;
        g_callsBeforeCancel = -1;
        archive = dir / "arch";
        std::filesystem::create_directories(archive + "/data");
        WriteBytes(archive + "/aaaaaaaa.rpo", "x");
    }

    // Fits runs over the archive directory with the repair flag off; a repair run names itself
    // "Repair report" instead. The path stands without a trailing slash.
    std::string Header() const
    {
        return std::string("\r\n") + FixedClockAndZone::kDateLine +
               "\r\nAnalyzer version: 2008.1.6 Build 23\r\nAnalyze report for Drevanta archive data at:\r\n     " +
               archive;
    }

    ScratchDir dir;
    std::string archive;
    // As a member it is set before SetUp and restored after the test body, so the date lines at
    // the head and the end of a log are equal.
    FixedClockAndZone clock;
};

}  // namespace

TEST_F(AnalyzeRun, ArchiveDataRunWithoutOptionsExaminesNothing)
{
    CSCMAnalyzer engine;
    // The trailing slash is given on purpose: the stored directory must come out without it.
    ASSERT_EQ(engine.SetDBDirectory(CKRString((archive + "/").c_str()), CancelingCallback), 0);
    EXPECT_STREQ(engine.m_strDBDirectory.GetSafeStringPtr(), archive.c_str());
    engine.m_bAnalyzeArchiveDeltaFiles = false;
    engine.m_bCrossCheckArchiveFiles = false;
    CKRFile log(CKRString((dir / "run.log").c_str()));  // closed: the run opens it

    // A run that checked no file says so and is not called clean.
    EXPECT_EQ(engine.AnalyzeDB(false, &log, CancelingCallback), -1);
    // The run closes the log it opened and drops its pointers to the log and the callback, so the
    // engine keeps none to this test's local file.
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(engine.m_pLogFile, nullptr);
    EXPECT_EQ(engine.m_pfnCallback, nullptr);
    EXPECT_STREQ(engine.m_strLastSummary.GetSafeStringPtr(), "\n** Finished **");
    EXPECT_EQ(ReadBytes(dir / "run.log"),
              Header() +
                  "\r\n\r\nDirectory contains Drevanta archive data."
                  "\r\n  No check was chosen (the data file check or the cross-check of the branch files): no "
                  "archived file was checked."
                  "\r\n\r\n** Finished **\r\n" +
                  FixedClockAndZone::kDateLine);
}

TEST_F(AnalyzeRun, CancelAtTheHeaderEndsTheRunAtOnce)
{
    CSCMAnalyzer engine;
    // No callback is passed here, so the first call counted is one made by AnalyzeDB.
    ASSERT_EQ(engine.SetDBDirectory(CKRString(archive.c_str()), nullptr), 0);
    // A marker text: a run canceled at the header must leave the summary of an earlier run as it
    // was.
    engine.m_strLastSummary = "earlier";
    CKRFile log(CKRString((dir / "cancel.log").c_str()));
    g_callsBeforeCancel = 0;
    EXPECT_EQ(engine.AnalyzeDB(false, &log, CancelingCallback), 1);
    log.Close();
    // The log ends with the notice; unlike a cancel during the pass, no date line follows.
    EXPECT_EQ(ReadBytes(dir / "cancel.log"), Header() + "\r\n\r\n*****  Processing canceled  *****\r\n");
    EXPECT_STREQ(engine.m_strLastSummary.GetSafeStringPtr(), "earlier");
}

TEST_F(AnalyzeRun, CancelDuringThePassSkipsTheSummaryButKeepsTheDateLine)
{
    CSCMAnalyzer engine;
    ASSERT_EQ(engine.SetDBDirectory(CKRString(archive.c_str()), nullptr), 0);
    engine.m_bAnalyzeArchiveDeltaFiles = true;
    CKRFile log(CKRString((dir / "cancel.log").c_str()));
    // Header, kind line and the pass's progress go through; its first line cancels.
    g_callsBeforeCancel = 3;
    EXPECT_EQ(engine.AnalyzeDB(false, &log, CancelingCallback), 1);
    // The notice ends with its own CR LF and the date line starts with another, hence the empty
    // line between them.
    EXPECT_EQ(ReadBytes(dir / "cancel.log"),
              Header() +
                  "\r\n\r\nDirectory contains Drevanta archive data."
                  "\r\nAnalyzing [" + archive + "]..."
                  "\r\n\r\n*****  Processing canceled  *****\r\n\r\n" +
                  FixedClockAndZone::kDateLine);
}

TEST_F(AnalyzeRun, OldMainlineAsksForTheUpgradeAndNeverReportsNoProblems)
{
    const std::string mainline = dir / "main";
    std::filesystem::create_directory(mainline);
    MakeMainline(mainline, 11);
    CSCMAnalyzer engine;
    ASSERT_EQ(engine.SetDBDirectory(CKRString(mainline.c_str()), nullptr), 0);
    CKRFile log(CKRString((dir / "main.log").c_str()));
    EXPECT_EQ(engine.AnalyzeDB(true, &log, nullptr), -1);
    const char* upgrade = "\nThe database needs to be upgraded to the current Drevanta SCM version format.";
    // The result is -1 and the upgrade request stands before "** Finished **", so the summary
    // alone tells why nothing was analyzed.
    EXPECT_EQ(std::string(engine.m_strLastSummary.GetSafeStringPtr()), std::string(upgrade) + "\n** Finished **");
    // The log has an empty line before "** Finished **" where the summary has a single line break,
    // since a report line adds a CR LF ahead of its text.
    EXPECT_EQ(ReadBytes(dir / "main.log"),
              std::string("\r\n") + FixedClockAndZone::kDateLine +
                  "\r\nAnalyzer version: 2008.1.6 Build 23\r\nRepair report for Drevanta database at:\r\n     " +
                  mainline +
                  "\r\n\r\nDirectory contains a Drevanta SCM Mainline database."
                  "\r\nCannot be analyzed: Old format. You must upgrade database format first."
                  "\r\n\r\nError initializing from directory."
                  "\r\n\r\nThe database needs to be upgraded to the current Drevanta SCM version format."
                  "\r\n\r\n** Finished **\r\n" +
                  FixedClockAndZone::kDateLine);
}

// The engine's report channel: callback, CR LF log file, cancel notice, and
// the log sink that turns every LogMessage into a report line.
#include "AnalyzerTestSupport.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "SCMAnalyzer.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMCLIAnalyzeUtil.h"

namespace {

// One callback call, copied into own strings so that it can be checked after the engine has
// emptied the text it reported. For a null parameter only isNull has meaning.
struct Seen
{
    bool isNull;
    std::string report;
    std::string progress;
    int max;
    int value;
    bool clearCancel;
};
std::vector<Seen> g_seen;
// The answer given to the engine: true goes on, false asks for a cancel.
bool g_answer = true;

bool RecordingCallback(const CSCMAnalyzerCallbackParameter* p)
{
    if (p == nullptr)
        g_seen.push_back({true, "", "", 0, 0, false});
    else
        g_seen.push_back({false, p->m_strReportText.GetSafeStringPtr(), p->m_strProgressText.GetSafeStringPtr(),
                          p->m_nProgressMax, p->m_nProgressValue, p->m_bClearCancel});
    return g_answer;
}

class AnalyzerFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_seen.clear();
        g_answer = true;
    }
    ScratchDir dir;
};

}  // namespace

TEST_F(AnalyzerFrame, UpdateReportWritesCrLfAndConsumesTextAlsoOnCancel)
{
    CKRFile log(CKRString((dir / "report.log").c_str()));
    // UpdateReport writes to the log as it finds it, so the test opens the file itself, which
    // AnalyzeDB does for a whole run.
    ASSERT_TRUE(log.Open(17));
    CSCMAnalyzer engine;
    engine.m_pLogFile = &log;
    engine.m_pfnCallback = RecordingCallback;

    CKRString text("first\nsecond");
    // The second argument arrives in the callback as m_bClearCancel. The result is 0 to go on and
    // 1 when the callback asked for a cancel.
    EXPECT_EQ(engine.UpdateReport(text, true), 0);
    EXPECT_TRUE(text.IsEmpty());
    CKRString empty;
    EXPECT_EQ(engine.UpdateReport(empty, false), 0);  // reaches the callback, not the file
    // A cancel answer must not lose the line that was being reported: "stop" is still written and
    // its string emptied.
    g_answer = false;
    CKRString canceled("stop");
    EXPECT_EQ(engine.UpdateReport(canceled, false), 1);
    EXPECT_TRUE(canceled.IsEmpty());
    log.Close();

    // Each text gets a CR LF in front and its inner line feeds become CR LF; the empty report
    // leaves no bytes, so "stop" follows "second" directly.
    EXPECT_EQ(ReadBytes(dir / "report.log"), "\r\nfirst\r\nsecond\r\nstop");
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].report, "first\nsecond");
    EXPECT_TRUE(g_seen[0].clearCancel);
    // A plain report carries -1 for both progress values, which keeps it apart from a real
    // position such as 3 of 9.
    EXPECT_EQ(g_seen[0].max, -1);
    EXPECT_EQ(g_seen[0].value, -1);
    EXPECT_EQ(g_seen[1].report, "");
}

TEST_F(AnalyzerFrame, ProgressEventsAndCancelNotice)
{
    CSCMAnalyzer engine;
    EXPECT_EQ(engine.UpdateProgress(nullptr, 3, 9), 0);  // no callback: nothing to ask
    EXPECT_EQ(engine.LetAppProcessEvents(false), 0);
    EXPECT_EQ(engine.AnalyzeCanceled(), 1);               // neither callback nor log file
    EXPECT_TRUE(engine.m_bCancelReported);

    engine.m_pfnCallback = RecordingCallback;
    CKRString step("step");
    EXPECT_EQ(engine.UpdateProgress(&step, 3, 9), 0);
    g_answer = false;
    // Passing false sends a null parameter, which only asks whether to go on; passing true sends a
    // real one with the clear flag set.
    EXPECT_EQ(engine.LetAppProcessEvents(false), 1);
    EXPECT_EQ(engine.LetAppProcessEvents(true), 0);  // a clear never cancels
    EXPECT_EQ(engine.UpdateProgress(nullptr, -1, -1), 1);
    // The calls made before the callback was set left no record, so these are the step, the null
    // event, the clear and the last progress.
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0].progress, "step");
    EXPECT_EQ(g_seen[0].value, 3);
    EXPECT_EQ(g_seen[0].max, 9);
    EXPECT_TRUE(g_seen[1].isNull);
    EXPECT_FALSE(g_seen[2].isNull);
    EXPECT_TRUE(g_seen[2].clearCancel);

    CKRFile log(CKRString((dir / "cancel.log").c_str()));
    ASSERT_TRUE(log.Open(17));
    engine.m_pLogFile = &log;
    engine.AnalyzeCanceled();
    log.Close();
    // The notice text begins and ends with a line feed; with the CR LF put before each report that
    // makes two line breaks ahead of it and one after.
    EXPECT_EQ(ReadBytes(dir / "cancel.log"), "\r\n\r\n*****  Processing canceled  *****\r\n");
    EXPECT_EQ(g_seen.back().report, "\n*****  Processing canceled  *****\n");
}

TEST_F(AnalyzerFrame, LogSinkReportsIntoTheRunningCommandLineAndCountsLevelFive)
{
    // The sink is shared by the whole process, so the former one is kept and put back at the end.
    KRLogSink previous = InstallAnalyzerLogSink();
    char program[] = "qscmanalyzeutil";
    char quiet[] = "-q";
    char* argv[] = {program, quiet, nullptr};
    CSCMCLIAnalyzeUtil frontEnd(2, argv);
    CKRFile log(CKRString((dir / "sink.log").c_str()));
    ASSERT_TRUE(log.Open(17));
    frontEnd.m_Analyzer.m_pLogFile = &log;

    LogMessage(5, "dropped: no run is active", 0, nullptr, nullptr);
    // The sink finds its engine through this global, so messages logged while it is null reach
    // neither the log nor the count.
    g_pCSCMCLIAnalyzeUtil = &frontEnd;
    LogMessage(5, "file.rpo  had a problem.", 0, nullptr, nullptr);
    LogMessage(2, "a detail", 0, 7ul, nullptr);
    LogMessageWithNoEmailSend(5, "second damage", 0);
    LogMessageForExceptionWithNoEmailSend(1, "CClass::Method", 0);
    // Cleared while frontEnd still exists, so that no later message is sent to a destroyed object.
    g_pCSCMCLIAnalyzeUtil = nullptr;
    LogMessage(5, "dropped again", 0, nullptr, nullptr);
    SetLogSink(previous);
    log.Close();

    // Four messages are reported during the run, but only the two of level 5 count as problems;
    // those of levels 2 and 1 are just written.
    EXPECT_EQ(frontEnd.m_Analyzer.m_nLoggedProblems, 2);
    EXPECT_EQ(ReadBytes(dir / "sink.log"),
              "\r\nfile.rpo  had a problem.\r\na detail\r\nsecond damage"
              "\r\nAn unexpected error occurred in CClass::Method");
}

TEST_F(AnalyzerFrame, LogSinkPrefersTheRunningDesktopWindow)
{
    // Static so that the lambda below can name it without a capture, which a plain function
    // pointer requires. It therefore keeps its values between runs of the test, and the count is
    // reset by hand.
    static CSCMAnalyzer desktopEngine;
    desktopEngine.m_nLoggedProblems = 0;
    desktopEngine.m_pfnCallback = RecordingCallback;
    KRLogSink previous = InstallAnalyzerLogSink();
    auto* window = reinterpret_cast<CSCMAnalyzeUtil*>(&desktopEngine);  // only ever handed back to the lookup
    // The lookup ignores the window it is given and returns the engine, so the window pointer is
    // never followed.
    g_pfnGetDesktopAnalyzer = [](CSCMAnalyzeUtil*) { return &desktopEngine; };
    g_pCSCMAnalyzeUtil = window;
    LogMessage(5, "desktop line", 0, nullptr, nullptr);
    g_pCSCMAnalyzeUtil = nullptr;
    g_pfnGetDesktopAnalyzer = nullptr;
    SetLogSink(previous);
    // The engine has no log file here: the message must still be counted and reach the callback.
    EXPECT_EQ(desktopEngine.m_nLoggedProblems, 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].report, "desktop line");
}

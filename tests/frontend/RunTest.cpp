// Runs clicked in the window on generated databases, compared with the
// command line and with the engine called directly on a copy; the
// questions before a run; the log file; states inside a run; cancelling,
// closing and dropping mid-run.
#include "FrontendTestSupport.h"

#include "../analyzer/AnalyzerTestSupport.h"
#include "../analyzer/CompactFixture.h"
#include "../analyzer/DatabaseFixtures.h"
#include "FixtureArchives.h"
#include "KRFile.h"
#include "MainlineFixtureBuilder.h"
#include "OldServerFixture.h"
#include "SCMAnalyzerLogSink.h"
#include "ServerFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextEdit>
#include <QUrl>

#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;
using fetest::AnswerModals;
using fetest::Child;
using fetest::Click;
using fetest::FrontendTest;
using guitest::AllModalActionsRan;
using guitest::PressKey;

const std::string kSeparator = "\r\n\r\n" + std::string(73, '-') + "\r\n";
const std::string kCommandLineHeader = "\r\n\r\nDrevanta SCM Analyze Utility - CLI Mode: ------------\r\n";

std::string MaskDates(const std::string& text)
{
    static const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2} [AP]M");
    return std::regex_replace(text, date, "DATE");
}

// text with every occurrence of from replaced by to.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The report of the one run in a log file: what follows its first header.
std::string ReportAfter(const std::string& log, const std::string& header)
{
    EXPECT_EQ(log.rfind(header, 0), 0u) << log.substr(0, 200);
    EXPECT_EQ(log.find(header, header.size()), std::string::npos) << "more than one run in the log";
    return log.size() >= header.size() ? log.substr(header.size()) : std::string();
}

std::string RunButtonStates(const QWidget* window)
{
    std::string states;
    const std::pair<const char*, char> buttons[] = {{"m_pbuttonAnalyze", 'A'}, {"m_pbuttonRepair", 'R'},
                                                    {"m_pbuttonCompact", 'C'}, {"m_pbuttonConvert", 'V'},
                                                    {"m_pbuttonCancel", 'X'},  {"m_pbuttonPrint", 'P'}};
    for (const auto& [name, letter] : buttons)
        states += Child<QPushButton>(window, name)->isEnabled() ? letter : '-';
    return states;
}

// The command line run of the built program on directory with option; its
// exit code and the report of its log file.
ProgramRun CommandLine(const std::string& option, const std::string& directory, const std::string& folder,
                       std::string& report)
{
    fs::create_directories(folder);
    ProgramRun run = RunProgram(QSCM_ANALYZER_PROGRAM, {option, directory}, folder);
    report = ReportAfter(ReadBytes(folder + "/SCMCLIAnalyzeUtil.log"), kCommandLineHeader);
    return run;
}

class RunTest : public FrontendTest
{
protected:
    std::string DesktopReport() const { return ReportAfter(ReadBytes(Path("SCMAnalyzeUtil.log")), kSeparator); }

    // A mainline "m" whose base archive directory m/aaaaaaaa holds files.
    void MakeMainlineWithArchivedFiles() const
    {
        fs::create_directories(Path("m"));
        ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(fetest::Bytes(Path("m")), "Files", CKRString(),
                                                                      "admin", nullptr, false));
        ASSERT_TRUE(fixture::AddArchivedFiles(fetest::Bytes(Path("m")), "admin"));
    }

    void Copy(const std::string& from, const std::string& to) const
    {
        fs::copy(Path(from), Path(to), fs::copy_options::recursive);
    }

    // A call of the engine on directory as the window makes it, with the
    // log file logName in the test's folder.
    int CallEngine(const std::string& directory, const std::function<void(CSCMAnalyzer&)>& setUp,
                   const std::function<int(CSCMAnalyzer&, CKRFile*)>& call, const std::string& logName) const
    {
        CSCMAnalyzer engine;
        setUp(engine);
        mainlinetest::RunningEngine running(engine);
        EXPECT_EQ(engine.SetDBDirectory(fetest::Bytes(directory), nullptr), 0);
        CKRFile log(fetest::Bytes(Path(logName)));
        EXPECT_TRUE(log.Open(2));
        return call(engine, &log);
    }
};

// The dialog's OK, the all-mainlines Yes, the back-up question's Yes.
const auto kOK = Click("OK");
const auto kYes = Click("Yes");

TEST_F(RunTest, AnalyzeWritesWhatTheCommandLineWrites)
{
    FixedClockAndZone clock;
    fs::create_directories(Path("Main"));
    ASSERT_TRUE(CMainlineFixtureBuilder::WriteSampleWithBranches(fetest::Bytes(Path("Main")), "Main",
                                                                 mainlinetest::SampleDate()));
    auto window = OpenWindowOn(Path("Main"));
    AnswerModals({kOK});
    QTest::mouseClick(Child<QPushButton>(window.get(), "m_pbuttonAnalyze"), Qt::LeftButton);
    ASSERT_TRUE(AllModalActionsRan());
    std::string commandLine;
    CommandLine("-l", Path("Main"), Path("cli"), commandLine);
    const std::string desktop = DesktopReport();
    EXPECT_EQ(MaskDates(desktop), MaskDates(commandLine));
    EXPECT_NE(desktop.find("\r\nMainline: Main \r\n"), std::string::npos) << desktop;
    // The view shows every line of the log's report, in order.
    const QString shown = Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText();
    EXPECT_NE(shown.indexOf("Mainline: Main"), -1);
    EXPECT_EQ("\n" + shown.toStdString(), Replace(desktop, "\r\n", "\n"));
    EXPECT_EQ(RunButtonStates(window.get()), "ARC--P");
}

TEST_F(RunTest, AnalyzeOfAServerAnsweredYesWritesWhatDashAlWrites)
{
    FixedClockAndZone clock;
    ASSERT_TRUE(MakeServerFixture(fetest::Bytes(Path("SCMServDb"))));
    auto window = OpenWindowOn(Path("SCMServDb"));
    AnswerModals({kYes, kOK});
    window->slotAnalyze();
    ASSERT_TRUE(AllModalActionsRan());
    std::string commandLine;
    CommandLine("-al", Path("SCMServDb"), Path("cli"), commandLine);
    EXPECT_EQ(MaskDates(DesktopReport()), MaskDates(commandLine));
    EXPECT_NE(commandLine.find("Active mainline directory"), std::string::npos);
}

TEST_F(RunTest, RepairMatchesTheEngineOnACopyAndTheCommandLineThenFindsNothing)
{
    FixedClockAndZone clock;
    fs::create_directories(Path("A"));
    ASSERT_TRUE(CMainlineFixtureBuilder::WriteDamagedSample(fetest::Bytes(Path("A")), "Main",
                                                            mainlinetest::SampleDate()));
    Copy("A", "B");
    const auto before = mainlinetest::Manifest(Path("A"));

    auto window = OpenWindowOn(Path("A"));
    AnswerModals({kYes, kOK});
    QTest::mouseClick(Child<QPushButton>(window.get(), "m_pbuttonRepair"), Qt::LeftButton);
    ASSERT_TRUE(AllModalActionsRan());
    CallEngine(
        Path("B"), [](CSCMAnalyzer& engine) { engine.m_bAnalyzeAllMainlines = false; },
        [](CSCMAnalyzer& engine, CKRFile* log) { return engine.AnalyzeDB(true, log, nullptr); }, "engine.log");

    const auto repaired = mainlinetest::Manifest(Path("A"));
    EXPECT_NE(mainlinetest::Differences(before, repaired), "");
    EXPECT_EQ(mainlinetest::Differences(repaired, mainlinetest::Manifest(Path("B"))), "");
    EXPECT_EQ(MaskDates(DesktopReport()),
              Replace(MaskDates(ReadBytes(Path("engine.log"))), Path("B"), Path("A")));
    std::string commandLine;
    EXPECT_EQ(CommandLine("-l", Path("A"), Path("cli"), commandLine).exitCode, 0) << commandLine;
}

TEST_F(RunTest, CompactAndItsAnalyzeAnswerMatchTheEngineOnACopy)
{
    FixedClockAndZone clock;
    ASSERT_NE(compacttest::WriteSample(Path("A")), "") << compacttest::FailedStep();
    for (const char* copy : {"B", "C", "D"})
        Copy("A", copy);
    const auto original = mainlinetest::Manifest(Path("A/Main"));
    const auto purgeEverything = [](CSCMAnalyzer& engine) {
        engine.m_bPurgeUnreferencedVersions = true;
        engine.m_bPurgeRemovedCustomFieldData = true;
        engine.m_bPurgeThumbnails = true;
    };
    const auto checkAll = [](QWidget* prompt) {
        Child<QCheckBox>(prompt, "m_pcheckboxVersions")->click();
        Child<QCheckBox>(prompt, "m_pcheckboxCustomFields")->click();
    };

    struct Answer
    {
        const char* button;
        const char* window;  // the copy the window compacts
        const char* engine;  // the copy the engine compacts
        bool analyzeOnly;
    };
    for (const Answer& answer : {Answer{"Compact", "A", "B", false}, Answer{"Analyze", "C", "D", true}}) {
        SCOPED_TRACE(answer.button);
        fs::remove(Path("SCMAnalyzeUtil.log"));
        const std::string windowDir = Path(std::string(answer.window) + "/Main");
        const std::string engineDir = Path(std::string(answer.engine) + "/Main");
        auto window = OpenWindowOn(windowDir);
        const char* button = answer.button;
        AnswerModals({[&checkAll, button](QWidget* prompt) {
            checkAll(prompt);
            fetest::ClickButton(prompt, QString::fromLatin1(button));
        }});
        window->slotCompact();
        ASSERT_TRUE(AllModalActionsRan());
        const bool analyzeOnly = answer.analyzeOnly;
        CallEngine(
            engineDir, purgeEverything,
            [analyzeOnly](CSCMAnalyzer& engine, CKRFile* log) { return engine.CompactDB(analyzeOnly, log, nullptr); },
            "engine.log");

        const auto compacted = mainlinetest::Manifest(windowDir);
        EXPECT_EQ(mainlinetest::Differences(compacted, mainlinetest::Manifest(engineDir)), "");
        EXPECT_EQ(mainlinetest::Differences(original, compacted) == "", analyzeOnly);
        EXPECT_EQ(MaskDates(DesktopReport()),
                  Replace(MaskDates(ReadBytes(Path("engine.log"))), engineDir, windowDir));
        EXPECT_NE(DesktopReport().find("f.txt"), std::string::npos);
        std::string commandLine;
        EXPECT_EQ(CommandLine("-l", windowDir, Path(std::string("cli") + answer.window), commandLine).exitCode, 0)
            << commandLine;
    }
}

TEST_F(RunTest, QuestionsAnsweredNoOrCancelRunNothing)
{
    ASSERT_TRUE(MakeServerFixture(fetest::Bytes(Path("SCMServDb"))));
    auto window = OpenWindowOn(Path("SCMServDb"));
    CSCMAnalyzer& engine = window->GetAnalyzer();

    // Analyze, Escape (Cancel) at the all-mainlines question.
    AnswerModals({[](QWidget* box) { PressKey(box, Qt::Key_Escape); }});
    window->slotAnalyze();
    EXPECT_FALSE(fs::exists(Path("SCMAnalyzeUtil.log")));
    // Nothing ran: the view keeps what it showed, which can be printed.
    EXPECT_EQ(RunButtonStates(window.get()), "AR---P");
    // Repair, No at the back-up question; then Yes and Cancel.
    AnswerModals({Click("No")});
    window->slotRepair();
    AnswerModals({kYes, Click("Cancel")});
    window->slotRepair();
    EXPECT_FALSE(fs::exists(Path("SCMAnalyzeUtil.log")));
    EXPECT_EQ(RunButtonStates(window.get()), "AR---P");
    ASSERT_TRUE(AllModalActionsRan());

    // Analyze, No: the run starts at once, without the options dialog,
    // with all-mainlines off.
    AnswerModals({Click("No")});
    window->slotAnalyze();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_FALSE(engine.m_bAnalyzeAllMainlines);
    const std::string report = DesktopReport();
    EXPECT_NE(report.find("2 mainline branches defined."), std::string::npos) << report;
    EXPECT_EQ(report.find("Active mainline directory"), std::string::npos);
}

// The one data file to analyze limits the run to the archived file of that
// name. A name that selects none (a typing error, a companion ".info",
// another file of the data folder) would check nothing and end clean on a
// damaged archive: the options dialog refuses it and stays open. The name of
// a file whose data is missing (not in the list) is taken, and the run finds
// the damage.
TEST_F(RunTest, ADataFileNameThatSelectsNoArchivedFileIsRefused)
{
    fs::create_directories(Path("m"));
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(fetest::Bytes(Path("m")), "Files", CKRString(),
                                                                  "admin", nullptr, false));
    ASSERT_TRUE(fixture::AddArchivedFiles(fetest::Bytes(Path("m")), "admin"));
    ASSERT_TRUE(fs::remove(Path("m/aaaaaaaa/data/main.c")));
    WriteBytes(Path("m/aaaaaaaa/data/util.c.lck"), "");
    WriteBytes(Path("m/aaaaaaaa/data/util.c.linked"), "");
    const std::vector<std::string> refused = {"mian.c", "main.c.info", "util.c.info", "util.c.lck",
                                              "util.c.linked"};
    auto window = OpenWindowOn(Path("m/aaaaaaaa"));
    std::vector<std::string> refusals;
    bool stayedOpen = true;
    std::vector<std::function<void(QWidget*)>> answers;
    answers.emplace_back([&](QWidget* dialog) {
        Child<QCheckBox>(dialog, "m_pcheckboxArchiveDelta")->click();
        auto* combo = Child<QComboBox>(dialog, "m_pcomboDataFile");
        for (const std::string& name : refused) {
            combo->setEditText(QString::fromStdString(name));
            fetest::ClickButton(dialog, QStringLiteral("OK"));
            stayedOpen = stayedOpen && dialog->isVisible();
        }
        combo->setEditText(QStringLiteral("main.c"));
        fetest::ClickButton(dialog, QStringLiteral("OK"));
    });
    for (size_t i = 0; i < refused.size(); ++i)
        answers.emplace_back([&](QWidget* box) {
            refusals.push_back(fetest::MessageText(box));
            PressKey(box, Qt::Key_Return);
        });
    AnswerModals(answers);
    window->slotAnalyze();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(refusals.size(), refused.size());
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_NE(refusals[i].find("\"" + refused[i] + "\""), std::string::npos) << refusals[i];
    const std::string report = DesktopReport();
    EXPECT_NE(report.find("main.c .info has no data file beside it"), std::string::npos) << report;
    EXPECT_EQ(report.find("no problems were found"), std::string::npos) << report;
}

// A name box greyed by unticking the delta-file check limits nothing: the
// cross-check then covers every file. A filter that selects no archived file
// (the engine called without the window's check) is a problem, never a
// clean run.
TEST_F(RunTest, AGreyedDataFileNameLimitsNothingAndAFilterThatSelectsNothingIsNoCleanRun)
{
    MakeMainlineWithArchivedFiles();
    auto window = OpenWindowOn(Path("m/aaaaaaaa"));
    AnswerModals({[&](QWidget* dialog) {
        auto* delta = Child<QCheckBox>(dialog, "m_pcheckboxArchiveDelta");
        delta->click();
        Child<QComboBox>(dialog, "m_pcomboDataFile")->setEditText(QStringLiteral("main.c"));
        delta->click();
        EXPECT_FALSE(Child<QComboBox>(dialog, "m_pcomboDataFile")->isEnabled());
        if (!Child<QCheckBox>(dialog, "m_pcheckboxCrossCheck")->isChecked())
            Child<QCheckBox>(dialog, "m_pcheckboxCrossCheck")->click();
        fetest::ClickButton(dialog, QStringLiteral("OK"));
    }});
    window->slotAnalyze();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_TRUE(window->GetAnalyzer().m_strSelectedDataFile.IsEmpty())
        << window->GetAnalyzer().m_strSelectedDataFile.GetSafeStringPtr();

    const int answer = CallEngine(
        Path("m/aaaaaaaa"),
        [](CSCMAnalyzer& engine) {
            engine.m_bAnalyzeArchiveDeltaFiles = true;
            engine.m_strSelectedDataFile = "main.c.info";
        },
        [](CSCMAnalyzer& engine, CKRFile* log) { return engine.AnalyzeDB(false, log, nullptr); }, "engine.log");
    EXPECT_NE(answer, 0);
    const std::string report = ReadBytes(Path("engine.log"));
    EXPECT_NE(report.find("no archived file of aaaaaaaa/data is named \"main.c.info\": no file was checked."),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("no problems were found"), std::string::npos) << report;
}

// Archive data analysed with the window's default options (no check
// ticked) reads no file: the report says so and never calls it clean.
TEST_F(RunTest, AnArchiveDataRunWithNoCheckTickedIsNoCleanRun)
{
    MakeMainlineWithArchivedFiles();
    auto window = OpenWindowOn(Path("m/aaaaaaaa"));
    AnswerModals({[&](QWidget* dialog) {
        EXPECT_FALSE(Child<QCheckBox>(dialog, "m_pcheckboxArchiveDelta")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(dialog, "m_pcheckboxCrossCheck")->isChecked());
        fetest::ClickButton(dialog, QStringLiteral("OK"));
    }});
    window->slotAnalyze();
    ASSERT_TRUE(AllModalActionsRan());
    const std::string report = DesktopReport();
    // The line names the two boxes as the dialog shows them.
    EXPECT_NE(report.find("No check was chosen (\"Analyze archive delta files/directories\" or \"Cross-check "
                          "repository database against archive delta files\" in the advanced options): no "
                          "archived file was checked."),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("no problems were found"), std::string::npos) << report;
}

TEST_F(RunTest, CompactPromptCancelledRunsNothing)
{
    fs::create_directory(Path("main"));
    MakeMainline(Path("main"), 12);
    auto window = OpenWindowOn(Path("main"));
    AnswerModals({[](QWidget* prompt) {
        Child<QCheckBox>(prompt, "m_pcheckboxVersions")->click();
        PressKey(prompt, Qt::Key_Escape);
    }});
    window->slotCompact();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_FALSE(fs::exists(Path("SCMAnalyzeUtil.log")));
    EXPECT_FALSE(window->GetAnalyzer().m_bPurgeUnreferencedVersions);
    EXPECT_EQ(RunButtonStates(window.get()), "ARC--P");
}

TEST_F(RunTest, ALogFileThatCannotBeOpenedIsNamedAndTheRunGoesOn)
{
    fs::create_directory(Path("main"));
    MakeMainline(Path("main"), 12);
    fs::create_directory(Path("SCMAnalyzeUtil.log"));  // not a file
    auto window = OpenWindowOn(Path("main"));
    AnswerModals({kOK});
    window->slotAnalyze();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_NE(Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText().indexOf("Mainline: Main"), -1);
    const QString status = Child<QLabel>(window.get(), "m_plabelStatus")->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("The log file SCMAnalyzeUtil.log could not be opened: ")))
        << status.toStdString();
}

// A run of the server database with every mainline, stopped by
// atProgress, which may act on the window, at the first progress step after
// a progress text is shown; one turn of the event loop there shows the
// report so far.
void RunServerUntilProgress(CSCMAnalyzeUtil* window, const std::function<void()>& atProgress)
{
    auto* progress = Child<QProgressBar>(window, "m_pprogressBar");
    auto* status = Child<QLabel>(window, "m_plabelStatus");
    bool reached = false;
    const QMetaObject::Connection hook = QObject::connect(progress, &QProgressBar::valueChanged, [&]() {
        if (reached || g_pCSCMAnalyzeUtil == nullptr || status->text().isEmpty())
            return;
        reached = true;
        QCoreApplication::processEvents();
        atProgress();
    });
    AnswerModals({kYes, kOK});
    window->slotAnalyze();
    QObject::disconnect(hook);
    EXPECT_TRUE(reached);
}

TEST_F(RunTest, StatesInsideARunAndCancelProcessing)
{
    ASSERT_TRUE(MakeServerFixture(fetest::Bytes(Path("SCMServDb"))));
    auto window = OpenWindowOn(Path("SCMServDb"));
    std::string inside;
    QString status;
    RunServerUntilProgress(window.get(), [&]() {
        inside = RunButtonStates(window.get());
        status = Child<QLabel>(window.get(), "m_plabelStatus")->text();
        QTest::mouseClick(Child<QPushButton>(window.get(), "m_pbuttonCancel"), Qt::LeftButton);
    });
    ASSERT_TRUE(AllModalActionsRan());
    // Running: only Cancel Processing among the run buttons, and Print
    // Results once report text is shown.
    EXPECT_EQ(inside, "----XP");
    EXPECT_FALSE(status.isEmpty());
    const QString results = Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText();
    EXPECT_NE(results.indexOf(QStringLiteral("*****  Processing canceled  *****")), -1);
    EXPECT_NE(DesktopReport().find("*****  Processing canceled  *****"), std::string::npos);
    EXPECT_EQ(RunButtonStates(window.get()), "AR---P");
    EXPECT_TRUE(Child<QProgressBar>(window.get(), "m_pprogressBar")->isHidden());
    EXPECT_TRUE(Child<QLabel>(window.get(), "m_plabelStatus")->text().isEmpty());
}

TEST_F(RunTest, ClosingMidRunCancelsForGood)
{
    ASSERT_TRUE(MakeServerFixture(fetest::Bytes(Path("SCMServDb"))));
    for (const char* how : {"Close", "title bar"}) {
        SCOPED_TRACE(how);
        fs::remove(Path("SCMAnalyzeUtil.log"));
        auto window = OpenWindowOn(Path("SCMServDb"));
        bool goesOn = true;
        RunServerUntilProgress(window.get(), [&]() {
            if (std::string(how) == "Close")
                Child<QPushButton>(window.get(), "m_pbuttonClose")->click();
            else
                window->close();
            // The engine's notice that only an optional scan was cut short
            // does not bring a closed window's run back.
            CSCMAnalyzerCallbackParameter keepGoing;
            keepGoing.m_bClearCancel = true;
            goesOn = CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(&keepGoing);
        });
        EXPECT_FALSE(goesOn);
        EXPECT_FALSE(window->isVisible());
        EXPECT_NE(DesktopReport().find("*****  Processing canceled  *****"), std::string::npos);
    }
}

TEST_F(RunTest, CallbackProgressAndKeepGoing)
{
    auto window = OpenWindow({});
    auto* progress = Child<QProgressBar>(window.get(), "m_pprogressBar");
    auto* status = Child<QLabel>(window.get(), "m_plabelStatus");
    struct Step
    {
        long maximum, value;
        const char* text;
        bool shown;
        int barMaximum, barValue;
        const char* label;
    };
    const Step steps[] = {{-1, -1, "", false, 100, -1, ""},
                          {10, -1, "Reading branches...", true, 10, -1, "Reading branches..."},
                          {-1, 4, "", true, 10, 4, "Reading branches..."},
                          {20, 8, "Labels...", true, 20, 8, "Labels..."}};
    for (const Step& step : steps) {
        window->UpdateProgressIndicator(step.maximum, step.value, CKRString(step.text));
        EXPECT_EQ(progress->isVisible(), step.shown) << step.text;
        EXPECT_EQ(progress->maximum(), step.barMaximum);
        EXPECT_EQ(progress->value(), step.barValue);
        EXPECT_EQ(status->text(), QString::fromLatin1(step.label));
    }

    // Outside a run the callback only processes events.
    CSCMAnalyzerCallbackParameter text;
    text.m_strReportText = "<b>not markup</b>";
    EXPECT_TRUE(CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(&text));
    auto* results = Child<QTextEdit>(window.get(), "m_ptexteditResults");
    EXPECT_TRUE(results->toPlainText().isEmpty());
    g_pCSCMAnalyzeUtil = window.get();
    EXPECT_TRUE(CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(&text));
    EXPECT_TRUE(CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(&text));
    // The lines are shown at the next turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(results->toPlainText(), QStringLiteral("<b>not markup</b>\n<b>not markup</b>"));
    window->slotCancelProcessing();
    EXPECT_FALSE(CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(nullptr));
    CSCMAnalyzerCallbackParameter keepGoing;
    keepGoing.m_bClearCancel = true;
    EXPECT_TRUE(CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(&keepGoing));
    EXPECT_TRUE(CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(nullptr));
    g_pCSCMAnalyzeUtil = nullptr;
}

// The view follows the end of the report down and wraps a line wider than
// itself, so that the whole of a key line (the restore advice, a failed
// conversion's reason) is in sight at the window's opening size; a view
// the user scrolled back stays where it is.
TEST_F(RunTest, ResultsViewFollowsTheEndDownAndShowsWholeLines)
{
    auto window = OpenWindow({});
    auto* results = Child<QTextEdit>(window.get(), "m_ptexteditResults");
    QScrollBar* horizontal = results->horizontalScrollBar();
    QScrollBar* vertical = results->verticalScrollBar();
    const auto lastLineShown = [results]() {
        QTextCursor end(results->document());
        end.movePosition(QTextCursor::End);
        return results->viewport()->rect().contains(results->cursorRect(end));
    };

    const QString folder = QStringLiteral("/srv/scm/") + QString(60, QLatin1Char('d')) + QStringLiteral("/LicenseServDb");
    const QString advice = QStringLiteral("The folder ") + folder +
                           QStringLiteral(" holds a damaged user directory (a table cannot be read); nothing was "
                                          "changed. Restore it from a backup, or move it away to make a new one.");
    window->AppendResultsText(advice);
    for (int i = 0; i < 60; ++i)
        window->AppendResultsText(QStringLiteral("line %1").arg(i));
    window->AppendResultsText(QStringLiteral("** Finished: the server database was not converted: the folder ") +
                              folder + QStringLiteral(" could not be written **"));
    window->FlushResultsText();
    ASSERT_GT(vertical->maximum(), 0);
    EXPECT_EQ(horizontal->maximum(), 0);
    EXPECT_EQ(vertical->value(), vertical->maximum());
    EXPECT_TRUE(lastLineShown());
    EXPECT_GT(results->document()->lastBlock().layout()->lineCount(), 1);

    // The advice line, scrolled to, shows its end without moving sideways.
    QTextCursor adviceEnd(results->document()->firstBlock());
    adviceEnd.movePosition(QTextCursor::EndOfBlock);
    results->setTextCursor(adviceEnd);
    results->ensureCursorVisible();
    EXPECT_TRUE(results->viewport()->rect().contains(results->cursorRect(adviceEnd)));
    EXPECT_EQ(horizontal->value(), 0);

    vertical->setValue(0);
    for (int i = 0; i < 20; ++i)
        window->AppendResultsText(QStringLiteral("more %1").arg(i));
    window->FlushResultsText();
    EXPECT_EQ(vertical->value(), 0);
    EXPECT_FALSE(lastLineShown());
}

// A fast run hands the view its whole report in one piece when it ends.
// Where long lines wrap among short ones, the view learns the report's
// height only as it lays the text out, after the run: a view the user did
// not scroll shows the end then. One scrolled back stays put, and the next
// run's report is followed again.
TEST_F(RunTest, ResultsViewShowsTheEndOfAWrappedReportOnceItIsLaidOut)
{
    const auto lastLineShown = [](QTextEdit* results) {
        QTextCursor end(results->document());
        end.movePosition(QTextCursor::End);
        return results->viewport()->rect().contains(results->cursorRect(end));
    };
    // One report in one piece: short lines, an empty line after every
    // fifth, `longLines` findings spread among them, then the summary.
    const auto appendReport = [](CSCMAnalyzeUtil& window, int shortLines, int longLines) {
        for (int i = 0; i < shortLines; ++i) {
            window.AppendResultsText(QStringLiteral("Analyzing shares..."));
            if (i % 5 == 0)
                window.AppendResultsText(QString());
            if (i % (shortLines / longLines + 1) == 0)
                window.AppendResultsText(QStringLiteral("  *** Problem: /srv/scm/SCMServDb/SCMRepos/Main/aaaaaaab/data/"
                                                        "file%1.txt - a finding whose line is wider than the view at "
                                                        "its opening size, so that it wraps ***")
                                             .arg(i));
        }
        window.AppendResultsText(QStringLiteral("** It is recommended that you run Repair **"));
        window.FlushResultsText();
    };
    const std::pair<int, int> reports[] = {{100, 5}, {300, 5}, {300, 20}, {300, 60}};
    for (const auto& [shortLines, longLines] : reports) {
        SCOPED_TRACE(::testing::Message() << shortLines << " short lines, " << longLines << " long ones");
        auto window = OpenWindow({});
        auto* results = Child<QTextEdit>(window.get(), "m_ptexteditResults");
        QScrollBar* vertical = results->verticalScrollBar();
        window->AppendResultsText(QStringLiteral("Directory contains a mainline database."));
        window->FlushResultsText();
        QTest::qWait(20);

        appendReport(*window, shortLines, longLines);
        QTest::qWait(200);
        EXPECT_TRUE(lastLineShown(results)) << vertical->value() << " of " << vertical->maximum();

        // Scrolled back: the view stays where it was.
        vertical->setValue(vertical->maximum() / 2);
        const int scrolledTo = vertical->value();
        appendReport(*window, shortLines, longLines);
        QTest::qWait(200);
        EXPECT_EQ(vertical->value(), scrolledTo);

        // The next run empties the view and is followed to its end.
        results->clear();
        appendReport(*window, shortLines, longLines);
        QTest::qWait(200);
        EXPECT_TRUE(lastLineShown(results)) << vertical->value() << " of " << vertical->maximum();
    }
}

// A drag of data onto the window and its drop: whether the window took
// the drag when it entered, while it moved and at the drop. As with a real
// drag, move and drop go to the widget that took the entering drag.
struct DragResult
{
    bool entered = false;
    bool moved = false;
    bool dropped = false;
};

DragResult DragAndDrop(QWidget* window, QMimeData* data)
{
    const QPoint at(100, 200);
    DragResult result;
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    result.entered = enter.isAccepted();
    if (!result.entered)
        return result;
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(window, &move);
    result.moved = move.isAccepted();
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(window, &drop);
    result.dropped = drop.isAccepted();
    return result;
}

QMimeData* UrlData(const QByteArray& encodedUrl)
{
    auto* data = new QMimeData();
    data->setUrls({QUrl::fromEncoded(encodedUrl)});
    return data;
}

TEST_F(RunTest, DropsTakeLocalPathsByteForByte)
{
    // A folder whose name is not UTF-8 ("caf" and Latin-1 e-acute).
    const std::string latin1 = m_folder.Path().toStdString() + "/caf\xE9";
    fs::create_directory(Path("cafe"));
    MakeMainline(Path("cafe"), 12);
    fs::rename(Path("cafe"), latin1);
    fs::create_directory(Path("other"));
    MakeMainline(Path("other"), 12);
    WriteBytes(Path("plain.txt"), "text");
    auto window = OpenWindowOn(Path("other"));
    CSCMAnalyzer& engine = window->GetAnalyzer();

    const QByteArray url = "file://" + QByteArray::fromStdString(Path("")).toPercentEncoding("/") + "caf%E9";
    std::unique_ptr<QMimeData> data(UrlData(url));
    const DragResult taken = DragAndDrop(window.get(), data.get());
    EXPECT_TRUE(taken.entered && taken.moved && taken.dropped);
    EXPECT_EQ(std::string(engine.m_strDBDirectory.GetSafeStringPtr()), latin1);
    EXPECT_TRUE(engine.m_bIsMainlineDB);
    EXPECT_EQ(RunButtonStates(window.get()), "ARC--P");

    // Not a local file: refused, nothing changes.
    std::unique_ptr<QMimeData> web(UrlData("http://example.com/SCMServDb"));
    EXPECT_FALSE(DragAndDrop(window.get(), web.get()).entered);
    std::unique_ptr<QMimeData> remote(UrlData("file://server/srv/SCMServDb"));
    EXPECT_FALSE(DragAndDrop(window.get(), remote.get()).entered);
    EXPECT_EQ(std::string(engine.m_strDBDirectory.GetSafeStringPtr()), latin1);

    // A plain file: no database; every run button disabled.
    std::unique_ptr<QMimeData> file(UrlData(QUrl::fromLocalFile(QString::fromStdString(Path("plain.txt"))).toEncoded()));
    EXPECT_TRUE(DragAndDrop(window.get(), file.get()).dropped);
    EXPECT_TRUE(engine.m_strDBDirectory.IsEmpty());
    EXPECT_EQ(RunButtonStates(window.get()).substr(0, 4), "----");
    EXPECT_NE(Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText().indexOf("does not contain"), -1);
}

TEST_F(RunTest, ADropMidRunChangesNothing)
{
    ASSERT_TRUE(MakeServerFixture(fetest::Bytes(Path("SCMServDb"))));
    fs::create_directory(Path("other"));
    MakeMainline(Path("other"), 12);
    auto window = OpenWindowOn(Path("SCMServDb"));
    std::unique_ptr<QMimeData> data(UrlData(QUrl::fromLocalFile(QString::fromStdString(Path("other"))).toEncoded()));
    DragResult midRun;
    RunServerUntilProgress(window.get(), [&]() {
        midRun = DragAndDrop(window.get(), data.get());
        window->slotactionOpenDatabase();  // does nothing while running
    });
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_TRUE(midRun.entered);
    EXPECT_FALSE(midRun.moved);
    EXPECT_EQ(std::string(window->GetAnalyzer().m_strDBDirectory.GetSafeStringPtr()), Path("SCMServDb"));
    EXPECT_EQ(DesktopReport().find("other"), std::string::npos);
}

}  // namespace

namespace {

// Cancel Processing is lit only while the engine runs: never while a
// question or the options dialog before a run is open and nothing runs.
// A run declined there changes nothing: the results view keeps the report
// it showed, Print Results stays lit, and no log is written.
TEST_F(RunTest, ARunDeclinedAtItsDialogsNeverLightsCancelAndChangesNothing)
{
    fs::create_directories(Path("Main"));
    ASSERT_TRUE(CMainlineFixtureBuilder::WriteSampleWithBranches(fetest::Bytes(Path("Main")), "Main",
                                                                 mainlinetest::SampleDate()));
    ASSERT_TRUE(MakeOldServerFixture(fetest::Bytes(Path("Old"))));
    struct Row
    {
        const char* name;
        std::string directory;
        std::vector<const char*> answers;  // the buttons clicked, one dialog each; the last one closes it
        void (CSCMAnalyzeUtil::*slot)();
    };
    const Row rows[] = {
        {"Analyze, its options dialog", Path("Main"), {"Cancel"}, &CSCMAnalyzeUtil::slotAnalyze},
        {"Repair, the back-up question", Path("Main"), {"No"}, &CSCMAnalyzeUtil::slotRepair},
        {"Repair, its options dialog", Path("Main"), {"Yes", "Cancel"}, &CSCMAnalyzeUtil::slotRepair},
        {"Compact, its prompt", Path("Main"), {"Cancel"}, &CSCMAnalyzeUtil::slotCompact},
        {"Convert, its warning", Path("Old"), {"Cancel"}, &CSCMAnalyzeUtil::slotConvert},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = OpenWindowOn(row.directory);
        std::vector<std::string> seen;
        std::vector<std::function<void(QWidget*)>> actions;
        for (const char* answer : row.answers)
            actions.push_back([&seen, &window, answer](QWidget* dialog) {
                seen.push_back(RunButtonStates(window.get()));
                fetest::ClickButton(dialog, QString::fromLatin1(answer));
            });
        auto* results = Child<QTextEdit>(window.get(), "m_ptexteditResults");
        const QString shown = results->toPlainText();
        ASSERT_FALSE(shown.isEmpty());
        const std::string before = RunButtonStates(window.get());
        AnswerModals(actions);
        (window.get()->*row.slot)();
        ASSERT_TRUE(AllModalActionsRan());
        for (const std::string& states : seen)
            EXPECT_EQ(states.substr(0, 5), "-----") << states;
        EXPECT_FALSE(Child<QPushButton>(window.get(), "m_pbuttonCancel")->isEnabled());
        EXPECT_EQ(results->toPlainText(), shown);
        EXPECT_EQ(RunButtonStates(window.get()), before);
        EXPECT_FALSE(fs::exists(Path("SCMAnalyzeUtil.log")));
    }
}

}

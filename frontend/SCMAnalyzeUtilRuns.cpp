// The main window's runs: the engine callback, progress, the run frame,
// Analyze, Repair, Compact, Convert, cancelling, closing and Open Database.
#include "SCMAnalyzeUtil.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "SCMAnalyzeCompactPromptDlg.h"
#include "SCMAnalyzeOpenDBDlg.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMResources.h"
#include "VKMessageBox.h"
#include "VKTextEdit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* const cszTitle = "Drevanta SCM Analyze Utility";
const char* const cszLogFileName = "SCMAnalyzeUtil.log";
// How often a run lets the window's events run (milliseconds).
constexpr qint64 kEventIntervalMs = 100;

// Written before every run's report in the log file.
std::string RunSeparator()
{
    return "\r\n\r\n" + std::string(73, '-') + "\r\n";
}

}  // namespace

// ---- callback and progress ------------------------------------------------

bool CSCMAnalyzeUtil::MyCallbackForTheAnalyzer(CSCMAnalyzerCallbackParameter const* parameter)
{
    CSCMAnalyzeUtil* window = g_pCSCMAnalyzeUtil;
    if (window == nullptr) {
        QCoreApplication::processEvents();
        return true;
    }
    window->LetEventsRun();
    if (parameter != nullptr) {
        if (!parameter->m_strReportText.IsEmpty())
            window->AppendResultsBytes(parameter->m_strReportText.GetSafeStringPtr(),
                                       static_cast<int>(parameter->m_strReportText.GetLength()));
        window->UpdateProgressIndicator(parameter->m_nProgressMax, parameter->m_nProgressValue,
                                        parameter->m_strProgressText);
        if (parameter->m_bClearCancel)
            window->m_bCancel = false;
    }
    return !(window->m_bCancel || window->m_bClosing);
}

void CSCMAnalyzeUtil::LetEventsRun()
{
    // The engine calls back for every report line and every file; painting
    // the view and polling the window system each time would cost more
    // than the analysis. Events run at most every kEventIntervalMs, which
    // keeps the window live and a click on Cancel Processing seen at once.
    if (m_eventClock.isValid() && m_eventClock.elapsed() < kEventIntervalMs)
        return;
    FlushResultsText();
    QCoreApplication::processEvents();
    m_eventClock.start();
}

void CSCMAnalyzeUtil::AppendResultsText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    AppendResultsBytes(bytes.constData(), bytes.size());
}

void CSCMAnalyzeUtil::AppendResultsBytes(const char* utf8, int length)
{
    if (m_ptexteditResults == nullptr)
        return;
    // Lines wait, as they came, for the next turn of the event loop and go
    // into the view together: one conversion, one insertion and one layout
    // for many lines.
    if (!m_bResultsPending) {
        m_bResultsPending = true;
        QMetaObject::invokeMethod(this, &CSCMAnalyzeUtil::FlushResultsText, Qt::QueuedConnection);
    } else {
        m_pendingResults += '\n';
    }
    m_pendingResults.append(utf8, length);
}

void CSCMAnalyzeUtil::FlushResultsText()
{
    if (!m_bResultsPending)
        return;
    m_bResultsPending = false;
    const QString text = QString::fromUtf8(m_pendingResults);
    m_pendingResults.clear();
    // As QTextEdit::append, but always as plain text: a report line that
    // looks like markup is shown as it stands. A view that shows the end of
    // the report follows it (FollowResultsEnd); one scrolled back by the
    // user stays put. Only the vertical position follows: a line wider than
    // the view leaves the start of the lines in sight.
    QTextDocument* document = m_ptexteditResults->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    if (m_bFollowResults) {
        // Asking where the end is lays the text out up to it.
        m_ptexteditResults->cursorRect(cursor);
        QScrollBar* vertical = m_ptexteditResults->verticalScrollBar();
        vertical->setValue(vertical->maximum());
    }
}

void CSCMAnalyzeUtil::FollowResultsEnd(int minimum, int maximum)
{
    // The view learns the report's height as it lays the text out, which
    // goes on after a large piece of text came in (wrapped lines are
    // counted only then), also after the run has ended: each time the
    // height grows, a view that shows the end moves to the new end. A
    // report that fits the view shows its end.
    if (minimum == maximum)
        m_bFollowResults = true;
    else if (m_bFollowResults)
        m_ptexteditResults->verticalScrollBar()->setValue(maximum);
}

void CSCMAnalyzeUtil::NoteResultsScrolled(int value)
{
    // Scrolled by the user (or kept by the view) short of the end, the view
    // stays put; scrolled to the end, it follows again.
    m_bFollowResults = value >= m_ptexteditResults->verticalScrollBar()->maximum();
}

void CSCMAnalyzeUtil::UpdateProgressIndicator(long maximum, long value, const CKRString& text)
{
    // The step's text and the bar are in place when the bar moves.
    if (!text.IsEmpty())
        m_plabelStatus->setText(QString::fromUtf8(text.GetSafeStringPtr()));
    if (maximum != -1 || value != -1) {
        if (m_pprogressBar->isHidden())
            m_pprogressBar->show();
        if (maximum != -1)
            m_pprogressBar->setMaximum(static_cast<int>(maximum));
        if (value != -1)
            m_pprogressBar->setValue(static_cast<int>(value));
    }
}

// ---- run frame ------------------------------------------------------------

bool CSCMAnalyzeUtil::EngineCallRunning() const
{
    return g_pCSCMAnalyzeUtil != nullptr;
}

void CSCMAnalyzeUtil::BeginRun(bool repair)
{
    m_bCancel = false;
    m_bClosing = false;
    m_bRepair = repair;
    // Cancel Processing is lit by RunEngine once the engine runs, not while
    // a question or the options dialog is open and nothing runs. The
    // results view and Print Results stay as they are until then: a run
    // declined at a question changes nothing.
    for (QPushButton* button : {m_pbuttonAnalyze, m_pbuttonRepair, m_pbuttonCompact, m_pbuttonConvert})
        button->setEnabled(false);
}

std::unique_ptr<CKRFile> CSCMAnalyzeUtil::OpenRunLog()
{
    m_strLogProblem.Empty();
    auto log = std::make_unique<CKRFile>(CKRString(cszLogFileName));
    if (log->Open(2) && log->SeekToEnd(0)) {
        const std::string separator = RunSeparator();
        if (log->WriteString(separator.c_str(), 0) == static_cast<int>(separator.size()))
            return log;
    }
    m_strLogProblem = "The log file ";
    m_strLogProblem += cszLogFileName;
    m_strLogProblem += " could not be opened: ";
    m_strLogProblem += log->GetErrorText();
    m_plabelStatus->setText(QString::fromUtf8(m_strLogProblem.GetSafeStringPtr()));
    return nullptr;
}

void CSCMAnalyzeUtil::RunEngine(const std::function<int(CKRFile*)>& call)
{
    // The view empties (and Print Results greys, by the text rule) only
    // now that a run starts.
    m_ptexteditResults->clear();
    QCoreApplication::processEvents();
    std::unique_ptr<CKRFile> log = OpenRunLog();
    m_pbuttonCancel->setEnabled(true);
    g_pCSCMAnalyzeUtil = this;
    m_eventClock.invalidate();
    call(log.get());
    g_pCSCMAnalyzeUtil = nullptr;
    FlushResultsText();
    m_pprogressBar->hide();
    m_plabelStatus->setText(QString::fromUtf8(m_strLogProblem.GetSafeStringPtr()));
}

void CSCMAnalyzeUtil::RestoreRunButtons()
{
    m_pbuttonCancel->setEnabled(false);
    m_pbuttonAnalyze->setEnabled(true);
    m_pbuttonRepair->setEnabled(true);
    slotResultsTextChanged();
    m_pbuttonCompact->setEnabled(m_Analyzer.m_bIsMainlineDB || m_Analyzer.m_bIsArchiveDataDir);
    m_pbuttonConvert->setEnabled(m_Analyzer.m_bIsServerDB && m_Analyzer.m_nDBFormatVersion == 1);
}

bool CSCMAnalyzeUtil::AskAllMainlines(const char* text, bool& showOptions)
{
    showOptions = true;
    if (!m_Analyzer.m_bIsServerDB)
        return true;
    const int answer = VKMessageBoxYesNoCancel(CKRString(text), this, QMessageBox::Yes, CKRString(cszTitle));
    if (answer == QMessageBox::Yes) {
        m_Analyzer.m_bAnalyzeAllMainlines = true;
        return true;
    }
    if (answer == QMessageBox::No) {
        m_Analyzer.m_bAnalyzeAllMainlines = false;
        showOptions = false;
        return true;
    }
    return false;
}

// ---- the runs -------------------------------------------------------------

void CSCMAnalyzeUtil::slotAnalyze()
{
    if (EngineCallRunning())
        return;
    BeginRun(false);
    m_Analyzer.m_bAnalyzeAllMainlines = false;
    bool showOptions = true;
    bool run = AskAllMainlines("You have selected a Drevanta SCM server database to analyze.\n"
                               "Do you also want to analyze all active mainline databases?",
                               showOptions);
    if (run && showOptions) {
        UpdateAnalyzeOptionControls();
        run = m_pdialogOptions->exec() == QDialog::Accepted;
    }
    if (run) {
        ReadAnalyzeOptionSettings();
        RunEngine([this](CKRFile* log) { return m_Analyzer.AnalyzeDB(false, log, MyCallbackForTheAnalyzer); });
    }
    RestoreRunButtons();
}

void CSCMAnalyzeUtil::slotRepair()
{
    if (EngineCallRunning())
        return;
    BeginRun(true);
    m_Analyzer.m_bAnalyzeAllMainlines = false;
    ReadAnalyzeOptionSettings();
    bool run = VKMessageBoxYesNo(CKRString("Repairing the database modifies the data files on the disk.\n"
                                           "Make sure you back up the files before continuing.\n"
                                           "Are you sure you want to repair the database?"),
                                 this, true, CKRString(cszTitle), QMessageBox::Warning);
    bool showOptions = true;
    if (run)
        run = AskAllMainlines("You have selected a Drevanta SCM server database to repair.\n"
                              "Do you also want to repair all active mainline databases?",
                              showOptions);
    if (run && showOptions) {
        UpdateAnalyzeOptionControls();
        run = m_pdialogOptions->exec() == QDialog::Accepted;
        // Changes made in a cancelled dialog reach the engine too.
        ReadAnalyzeOptionSettings();
    }
    if (run)
        RunEngine([this](CKRFile* log) {
            m_plabelStatus->clear();
            return m_Analyzer.AnalyzeDB(true, log, MyCallbackForTheAnalyzer);
        });
    RestoreRunButtons();
}

void CSCMAnalyzeUtil::slotCompact()
{
    if (EngineCallRunning())
        return;
    BeginRun(false);
    ReadAnalyzeOptionSettings();
    int answer = 0;
    {
        CSCMAnalyzeCompactPromptDlg prompt(m_Analyzer, this);
        answer = prompt.exec();
    }
    if (answer == 1 || answer == 2) {
        const bool analyzeOnly = answer == 2;
        RunEngine([this, analyzeOnly](CKRFile* log) {
            return m_Analyzer.CompactDB(analyzeOnly, log, MyCallbackForTheAnalyzer);
        });
    }
    RestoreRunButtons();
}

void CSCMAnalyzeUtil::slotConvert()
{
    if (EngineCallRunning())
        return;
    BeginRun(false);
    ReadAnalyzeOptionSettings();
    const int answer = VKAskBox(CKRString("Converting the server database modifies the data files on the disk.\n"
                                          "Make sure you back up the files before continuing."),
                                this, QMessageBox::Warning, "Convert", "Cancel", nullptr, CKRString(cszTitle), 0, 1,
                                g_ppixmapAnalyzeUtil, nullptr);
    if (answer == 0)
        RunEngine([this](CKRFile* log) { return m_Analyzer.ConvertDB(log, MyCallbackForTheAnalyzer); });
    // The directory is detected again without a report, so that the
    // results view keeps what the conversion reported.
    m_pbuttonCancel->setEnabled(false);
    const CKRString directory(m_Analyzer.m_strDBDirectory);
    g_pCSCMAnalyzeUtil = this;
    m_Analyzer.SetDBDirectory(directory, nullptr);
    g_pCSCMAnalyzeUtil = nullptr;
    UpdateAnalyzeUtilControls();
    UpdateAnalyzeOptionControls();
}

void CSCMAnalyzeUtil::slotCancelProcessing()
{
    m_bCancel = true;
}

void CSCMAnalyzeUtil::slotactionExit()
{
    slotCancelProcessing();
    close();
}

void CSCMAnalyzeUtil::closeEvent(QCloseEvent* event)
{
    if (EngineCallRunning()) {
        m_bCancel = true;
        m_bClosing = true;
    }
    QMainWindow::closeEvent(event);
}

void CSCMAnalyzeUtil::slotactionOpenDatabase()
{
    if (EngineCallRunning())
        return;
    // The dialog may make the application folder the current directory; a
    // cancelled dialog changes nothing, so a relative database directory
    // and the log file of later runs stay where they were.
    CKRString currentDirectory;
    const bool haveCurrent = kr_getcwd(currentDirectory);
    CKRString chosen;
    bool accepted = false;
    {
        CSCMAnalyzeOpenDBDlg dialog(m_Analyzer, this, m_strProgramFolder.GetSafeStringPtr());
        accepted = dialog.exec() == QDialog::Accepted;
        chosen = dialog.GetChosenDirectory();
    }
    if (accepted && !chosen.IsEmpty()) {
        m_strDatabaseDir = chosen;
        DetectDirectory(m_strDatabaseDir, false);
    } else if (haveCurrent && chdir(currentDirectory.GetSafeStringPtr()) != 0) {
        m_plabelStatus->setText(QStringLiteral("The current directory could not be restored: %1")
                                    .arg(QString::fromLocal8Bit(strerror(errno))));
    }
    UpdateAnalyzeOptionControls();
}

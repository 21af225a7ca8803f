// CSCMAnalyzeUtil: the main window of the utility's desktop mode. It owns
// one analyzer engine for its whole life and drives it on the GUI thread:
// it picks the database directory (start argument, Open Database, a drop),
// runs Analyze, Repair and Compact with the advanced options, shows the
// report and progress the engine hands back through MyCallbackForTheAnalyzer
// and lets the user cancel; it prints the results and opens the help pages.
// The desktop start (SCMDesktopStart.h) creates, shows and deletes it.
//
// While one of its engine calls runs, g_pCSCMAnalyzeUtil names the window;
// the analyzer's log sink then reports every log text into its engine (the
// window sets g_pfnGetDesktopAnalyzer), and the callback keeps the event
// loop alive, so menus, Close and Print Results stay usable while the run
// buttons are disabled.
//
// Choices made here:
// - Closing the window mid-run (Close, Exit or the title bar) cancels the
//   run for good: a later "keep going" notice of the engine does not clear
//   that cancel, so no engine runs on behind a closed window.
// - A run slot, a drop and Open Database do nothing while an engine call
//   of the window runs.
// - A cancelled Open Database leaves the current directory where it was
//   (the dialog may move it to the application folder), so a relative
//   database directory and the log file of later runs stay put.
// - A drop takes the first URL only when it names a local file; the path
//   is its bytes, unchanged.
// - The browser of the help pages is started with the address as its one
//   argument, never through a shell; with no "Browser" setting the
//   stand-in scmhelpbrowser is used, and a help folder without "wwhelp.htm"
//   gives way to the stand-in's own pages. A setting holding a line break
//   is used but never written to the configuration file.
// - Printing wraps a line wider than the page.
// - A log file that cannot be opened is named in the status label.
// - During a run the callback lets events run at most every tenth of a
//   second, and the report lines that came meanwhile go into the results
//   view together; every line is kept. The view follows the end of the
//   report downwards, and wraps a line wider than itself: a view that did
//   not wrap cut a restore advice or a failed conversion's reason at the
//   window's opening size. The view lays wrapped lines out after they came
//   in, also after a run has ended; a view that showed the end moves on to
//   the new end each time the report's height grows.
// - A run declined at a question or dialog before it leaves the results
//   view and Print Results as they were; the view empties only when a run
//   starts.
// - Cancel Processing is lit only while the engine runs, not while a
//   question or dialog before a run is open.
// - Print Results is enabled only while the results view holds text, also
//   when the window opens.
// - The advanced options refuse a data file name that matches no archived
//   file of the directory, which would check nothing.
#pragma once

#include "KRString.h"
#include "SCMAnalyzer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>

#include <functional>
#include <memory>

class CKRFile;
class CSCMActions;
class CSCMAnalyzerPopupMenu;
class CVKFindTextDlg;
class CVKTextEdit;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QPrinter;
class QProgressBar;
class QPushButton;

class CSCMAnalyzeUtil : public QMainWindow
{
    Q_OBJECT

public:
    // programPath: the program's path (the first command-line word, empty
    // when there is none); startArguments: the words after it, as bytes
    // (the database directory, then the folder first offered by a
    // conversion). Builds the window and detects the start directory.
    explicit CSCMAnalyzeUtil(const char* programPath, const QList<QByteArray>& startArguments = {});
    ~CSCMAnalyzeUtil() override;

    CSCMAnalyzeUtil(const CSCMAnalyzeUtil&) = delete;
    CSCMAnalyzeUtil& operator=(const CSCMAnalyzeUtil&) = delete;

    // The engine callback of every call the window makes: processes pending
    // events, shows the parameter's report text and progress, and returns
    // false once the run was cancelled. The parameter may be null.
    static bool MyCallbackForTheAnalyzer(CSCMAnalyzerCallbackParameter const* parameter);

    // Appends text to the results view as a new paragraph, as plain text.
    // The text is shown at the next turn of the event loop, together with
    // the other lines appended until then, or at FlushResultsText.
    void AppendResultsText(const QString& text);
    // Shows the appended text that waits for the event loop now.
    void FlushResultsText();
    // -1 leaves the progress maximum or value alone; any other number shows
    // the bar. A non-empty text goes to the status label.
    void UpdateProgressIndicator(long maximum, long value, const CKRString& text);
    // The three value labels and the run buttons, from the engine.
    void UpdateAnalyzeUtilControls();
    // The advanced options' controls, from the engine and the repair flag.
    void UpdateAnalyzeOptionControls();
    // The engine's options, from the advanced options' controls.
    void ReadAnalyzeOptionSettings();

    // Opens the help page of alias (its ASCII letters) in the browser.
    bool OnF1HelpByAlias(const char* alias, QWidget* parent);
    // Opens page (relative to the help folder) in the browser; false when
    // the settings were refused or the browser could not be started.
    bool OnF1HelpByFilename(const char* page, QWidget* parent);
    // The browser and help folder to use (the folder percent-encoded for an
    // address), asking for them with the help settings dialog when they are
    // not valid or force is set. False when the dialog was cancelled.
    bool CheckHelpSettings(CKRString& browser, CKRString& helpDirectory, bool force);
    // Prints the results view onto a configured printer: one report line a
    // line, wrapped to the page width, new pages as needed. False when the
    // printer cannot be painted on.
    bool PrintResults(QPrinter& printer);

    // The engine of this window (the log sink reports into it).
    CSCMAnalyzer& GetAnalyzer() { return m_Analyzer; }

    // The stand-in browser and its help pages, used when no browser is
    // configured or the help folder lacks "wwhelp.htm".
    static CKRString DefaultBrowserPath();
    static CKRString DefaultHelpDirectory();

public slots:
    virtual void slotAnalyze();
    virtual void slotRepair();
    virtual void slotCompact();
    virtual void slotConvert();
    virtual void slotCancelProcessing();
    virtual void slotPrint();
    virtual void slotactionOpenDatabase();
    virtual void slotactionExit();
    virtual void slotactionHelpAbout();
    virtual void slotactionHelpContents();
    virtual void slotactionHelpSettings();
    virtual void slotResultsTextChanged();
    virtual void slotArchiveDirDeltaCheckChanged();
    virtual void slotArchiveDirRepoCheckChanged();
    virtual void slotFind();
    virtual void slotFindNext();

protected:
    // F1 opens the help contents; every other key is ignored.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // A drag is taken when its first URL names a local file, and moved only
    // while no engine call runs; the drop hands that path to the engine.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Closing mid-run cancels the run for good.
    void closeEvent(QCloseEvent* event) override;

private:
    // ---- building (SCMAnalyzeUtil.cpp, SCMAnalyzeUtilOptions.cpp) -------
    void Initialize();
    void BuildMainWidgets();
    void BuildOptionsDialog();
    void ConnectControls();
    // The options dialog's OK: refuses a data file name that matches no
    // archived file of the directory, else accepts the dialog.
    void AcceptAnalyzeOptions();
    // The one data file the run is limited to: the name box's text while
    // the box is shown and enabled, else empty (every file).
    CKRString SelectedDataFileName() const;
    // The start-directory rule: the first argument, else "SCMServDb" in the
    // current directory when it is a readable directory.
    void ApplyStartDirectory(const QList<QByteArray>& startArguments);
    // Detects directory with the callback, so that its report shows; the
    // options' controls are refreshed when refreshOptions.
    void DetectDirectory(const CKRString& directory, bool refreshOptions);

    // ---- runs (SCMAnalyzeUtilRuns.cpp) -----------------------------------
    // The start of every run slot, before its questions: flags and the run
    // buttons; the results view is left as it is.
    void BeginRun(bool repair);
    // Opens the log file for appending and writes the run separator; null
    // (the reason kept for the status label) when it cannot be opened.
    std::unique_ptr<CKRFile> OpenRunLog();
    // Empties the results view and runs one engine call with the log file,
    // marked as the running front end, then hides the progress.
    void RunEngine(const std::function<int(CKRFile*)>& call);
    // The buttons after an Analyze, Repair or Compact slot.
    void RestoreRunButtons();
    // The all-mainlines question for a server database: false when it was
    // cancelled; showOptions is cleared by No.
    bool AskAllMainlines(const char* text, bool& showOptions);
    // True (and nothing else done) while an engine call of the window runs.
    bool EngineCallRunning() const;
    // The callback's turn of the event loop: shows the waiting report text
    // and processes pending events, unless that was done a moment ago.
    void LetEventsRun();
    // AppendResultsText for text in UTF-8, as the engine hands it over.
    void AppendResultsBytes(const char* utf8, int length);
    // The results view's scroll range changed: a view that follows the
    // report moves to its end.
    void FollowResultsEnd(int minimum, int maximum);
    // The results view scrolled: it follows the report while it shows the
    // end.
    void NoteResultsScrolled(int value);

    // ---- help (SCMAnalyzeUtilHelp.cpp) -----------------------------------
    // Stores the accepted help settings; false with the reason on failure.
    bool SaveHelpSettings(const CKRString& browser, const CKRString& helpDirectory, CKRString& reason);

    CSCMAnalyzerPopupMenu* m_pMenu = nullptr;  // owned; the File and Help menus
    CSCMActions* m_pActions = nullptr;         // owned; action group 8

    // Main window widgets, owned through Qt parenthood.
    QLabel* m_plabelDirectory = nullptr;
    QLabel* m_plabelFormat = nullptr;
    QLabel* m_plabelMainline = nullptr;
    QPushButton* m_pbuttonAnalyze = nullptr;
    QPushButton* m_pbuttonRepair = nullptr;
    QPushButton* m_pbuttonCompact = nullptr;
    QPushButton* m_pbuttonConvert = nullptr;
    QPushButton* m_pbuttonCancel = nullptr;      // Cancel Processing
    QLabel* m_plabelStatus = nullptr;            // progress texts
    QLabel* m_plabelResults = nullptr;
    QProgressBar* m_pprogressBar = nullptr;
    CVKTextEdit* m_ptexteditResults = nullptr;
    QPushButton* m_pbuttonClose = nullptr;
    QPushButton* m_pbuttonPrint = nullptr;

    // The "Advanced Analyze Options" dialog and its controls.
    QDialog* m_pdialogOptions = nullptr;
    QCheckBox* m_pcheckboxLabelScan = nullptr;
    QCheckBox* m_pcheckboxArchiveDelta = nullptr;
    QCheckBox* m_pcheckboxExtract = nullptr;
    QComboBox* m_pcomboDataFile = nullptr;
    QCheckBox* m_pcheckboxThumbnails = nullptr;
    QCheckBox* m_pcheckboxCrossCheck = nullptr;
    QCheckBox* m_pcheckboxIgnoreOld = nullptr;
    QCheckBox* m_pcheckboxReplaceMissing = nullptr;
    QCheckBox* m_pcheckboxVerbose = nullptr;

    CKRString m_strDatabaseDir;   // the directory last handed over by the start rule or Open Database
    bool m_bCancel = false;       // Cancel Processing was pressed
    bool m_bClosing = false;      // the window was closed mid-run: stays cancelled
    bool m_bRepair = false;       // the last run started was a Repair
    CSCMAnalyzer m_Analyzer;      // the engine
    CKRString m_strProgramFolder; // folder of the program, ending in '/'
    CVKFindTextDlg* m_pFindDlg;   // owned through Qt parenthood; never shown
    CKRString m_strBrowserPath;   // help settings in use, empty until checked
    CKRString m_strHelpDir;       // unencoded
    CKRString m_strLogProblem;    // why the last run's log file could not be opened
    QByteArray m_pendingResults;  // report lines not yet in the view, UTF-8, one a line
    bool m_bResultsPending = false;  // m_pendingResults holds lines (an empty line is one)
    bool m_bFollowResults = true;  // the results view shows the end of the report and keeps it in sight
    QElapsedTimer m_eventClock;   // since the callback last let events run
};

// The main window's construction, layout, start directory and detection.
#include "SCMAnalyzeUtil.h"

#include "KRFileSystem.h"
#include "KRPath.h"
#include "SCMActions.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMDbConversion.h"
#include "SCMPopupMenu.h"
#include "SCMResources.h"
#include "VKFindTextDlg.h"
#include "VKTextEdit.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>

#include <iterator>
#include <string>

namespace {

// These two are a floor for the opening size, not a limit on later resizing: BuildMainWidgets
// takes the larger of each and the layout's minimum size hint. A hint 720 wide and 400 high opens
// the window at 720 by 549.
constexpr int kMinimumWidth = 690;
constexpr int kMinimumHeight = 549;

// The constructor installs this as g_pfnGetDesktopAnalyzer. The pointer returned is to a member of
// the window, so it is good only while that window exists.
CSCMAnalyzer* DesktopAnalyzerOf(CSCMAnalyzeUtil* window)
{
    return &window->GetAnalyzer();
}

// Both texts are read as Latin-1, so they have to stay plain literals; text from the engine or a
// path goes through ShowValue, which reads UTF-8.
void SetAccessible(QWidget* widget, const char* name, const char* description)
{
    widget->setAccessibleName(QString::fromLatin1(name));
    widget->setAccessibleDescription(QString::fromLatin1(description));
}

// The row has no parent when it is returned. The caller has to add it to the grid, which then owns
// it.
QHBoxLayout* NewRow()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// The button starts disabled because no directory has been detected yet. UpdateAnalyzeUtilControls
// enables Analyze, Repair, Compact and Convert from the engine's findings; it leaves Cancel alone.
QPushButton* NewRunButton(QWidget* parent, const char* text, const char* objectName, const char* accessibleName,
                          const char* description)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setEnabled(false);
    // Outside a dialog a push button does not have this by default; with it, Enter presses the
    // button that holds the focus, as Space does.
    button->setAutoDefault(true);
    SetAccessible(button, accessibleName, description);
    return button;
}

// A caption and the label showing its value; the value gives way when the
// window is narrow instead of widening it, its whole text in the tip.
QLabel* AddValueRow(QWidget* parent, QGridLayout* grid, int row, const char* caption, const char* objectName,
                    const char* accessibleName, QList<QLabel*>& captions)
{
    QHBoxLayout* line = NewRow();
    auto* captionLabel = new QLabel(QString::fromLatin1(caption), parent);
    captionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetAccessible(captionLabel, accessibleName, accessibleName);
    // Collected so that the caller can give the captions one width once the last row exists.
    captions.append(captionLabel);
    auto* value = new QLabel(parent);
    value->setObjectName(QString::fromLatin1(objectName));
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A directory or branch name may hold characters such as "<", which the label's default text
    // format could take for markup.
    value->setTextFormat(Qt::PlainText);
    SetAccessible(value, (std::string(accessibleName) + " value").c_str(), accessibleName);
    line->addWidget(captionLabel);
    line->addWidget(value, 1);
    grid->addLayout(line, row, 0);
    return value;
}

// The bytes are read as UTF-8. Label and tip are set together, so an empty text clears both and no
// tip of an earlier directory stays behind.
void ShowValue(QLabel* label, const CKRString& text)
{
    const QString value = QString::fromUtf8(text.GetSafeStringPtr());
    label->setText(value);
    label->setToolTip(value);
}

}  // namespace

// The order of the steps matters: detection comes last, because it writes to the labels, the
// results view and the options' controls that Initialize creates.
CSCMAnalyzeUtil::CSCMAnalyzeUtil(const char* programPath, const QList<QByteArray>& startArguments)
{
    g_pfnGetDesktopAnalyzer = DesktopAnalyzerOf;
    setWindowTitle(QStringLiteral("Drevanta SCM Analyze Utility"));
    GetDirectoryFromFullFilePathname(CKRString(CKRString::kConstructUTF8, programPath != nullptr ? programPath : ""),
                                     m_strProgramFolder, '/');
    m_pFindDlg = new CVKFindTextDlg(this);
    m_pFindDlg->SetMatchCase(false);
    m_pFindDlg->SetMatchWholeWord(false);
    m_pFindDlg->SetFindForward(true);
    connect(m_pFindDlg, &CVKFindTextDlg::SignalFindNext, this, &CSCMAnalyzeUtil::slotFindNext);
    Initialize();
    ApplyStartDirectory(startArguments);
}

CSCMAnalyzeUtil::~CSCMAnalyzeUtil()
{
    delete m_pActions;
    delete m_pMenu;
    // The global is cleared only when it names this window, so that the engine callback cannot
    // reach a deleted window while another window's mark stays untouched.
    if (g_pCSCMAnalyzeUtil == this)
        g_pCSCMAnalyzeUtil = nullptr;
}

// BuildMainWidgets has to come before ConnectControls, which connects the widgets and asks the
// results view for its scroll bar; the actions have to exist before the menu builder is given
// them.
void CSCMAnalyzeUtil::Initialize()
{
    BuildMainWidgets();
    BuildOptionsDialog();
    ConnectControls();
    m_Analyzer.m_pParentWidget = this;

    menuBar();  // the window has a menu bar, which the menu builder fills
    m_pActions = new CSCMActions(this);
    m_pActions->InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, this);
    m_pMenu = new CSCMAnalyzerPopupMenu(this);
    m_pMenu->CreateMainMenuAndAttachToFrame(m_pActions);
}

// The window is a grid of one column: rows 0 to 2 hold the values, 3 the run buttons, 4 the
// status, 5 the results caption and progress bar, 6 the report and 7 the closing buttons. A row
// put in between means renumbering those below it.
void CSCMAnalyzeUtil::BuildMainWidgets()
{
    if (g_ppixmapAnalyzeUtil != nullptr)
        setWindowIcon(QIcon(*g_ppixmapAnalyzeUtil));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* grid = new QGridLayout(central);
    grid->setSpacing(6);
    grid->setContentsMargins(9, 9, 9, 9);

    QList<QLabel*> captions;
    m_plabelDirectory = AddValueRow(central, grid, 0, "Database Directory:", "m_plabelDirectory",
                                    "database directory", captions);
    m_plabelFormat = AddValueRow(central, grid, 1, "Database Format:", "m_plabelFormat", "database format", captions);
    m_plabelMainline = AddValueRow(central, grid, 2, "Mainline Branch Name:", "m_plabelMainline",
                                   "mainline branch name", captions);
    // The captions share one width so that the values line up.
    int captionWidth = 0;
    // Two passes, since the widest caption is known only after the first. With hints of 110, 100
    // and 130 pixels all three get 130, and their right alignment puts the colons in one column.
    for (QLabel* caption : captions)
        captionWidth = qMax(captionWidth, caption->sizeHint().width());
    for (QLabel* caption : captions)
        caption->setMinimumWidth(captionWidth);

    QHBoxLayout* buttons = NewRow();
    m_pbuttonAnalyze = NewRunButton(central, "Analyze", "m_pbuttonAnalyze", "analyze button", "analyze");
    m_pbuttonRepair = NewRunButton(central, "Repair", "m_pbuttonRepair", "repair button", "repair");
    m_pbuttonCompact = NewRunButton(central, "Compact", "m_pbuttonCompact", "compact button", "compact");
    m_pbuttonConvert = NewRunButton(central, "Convert", "m_pbuttonConvert", "convert button", "convert");
    m_pbuttonCancel = NewRunButton(central, "Cancel Processing", "m_pbuttonCancel", "cancel processing button",
                                   "cancel processing");
    for (QPushButton* button : {m_pbuttonAnalyze, m_pbuttonRepair, m_pbuttonCompact, m_pbuttonConvert, m_pbuttonCancel})
        buttons->addWidget(button);
    // The stretch takes the spare width, so the buttons keep their natural size at the left.
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0);

    m_plabelStatus = new QLabel(central);
    m_plabelStatus->setObjectName(QStringLiteral("m_plabelStatus"));
    m_plabelStatus->setTextFormat(Qt::PlainText);
    m_plabelStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    SetAccessible(m_plabelStatus, "status label", "progress of the run");
    // As high when empty as with a text, so that the rows below stay put.
    m_plabelStatus->setMinimumHeight(m_plabelStatus->fontMetrics().height());
    grid->addWidget(m_plabelStatus, 4, 0);

    QHBoxLayout* resultsRow = NewRow();
    m_plabelResults = new QLabel(QStringLiteral("Results:"), central);
    m_plabelResults->setObjectName(QStringLiteral("m_plabelResults"));
    SetAccessible(m_plabelResults, "results label", "results");
    m_pprogressBar = new QProgressBar(central);
    m_pprogressBar->setObjectName(QStringLiteral("m_pprogressBar"));
    m_pprogressBar->setOrientation(Qt::Horizontal);
    SetAccessible(m_pprogressBar, "progress bar", "progress of the run");
    // The caption is made as high as the progress bar, so that the report below does not jump when
    // the bar is shown or hidden.
    m_plabelResults->setMinimumHeight(m_pprogressBar->sizeHint().height());
    m_pprogressBar->hide();
    resultsRow->addWidget(m_plabelResults);
    resultsRow->addWidget(m_pprogressBar, 1);
    grid->addLayout(resultsRow, 5, 0);

    m_ptexteditResults = new CVKTextEdit(central);
    m_ptexteditResults->setObjectName(QStringLiteral("m_ptexteditResults"));
    m_ptexteditResults->setReadOnly(true);
    // The text comes from the program and the view is read-only, so an undo history would only
    // grow with each appended line.
    m_ptexteditResults->setUndoRedoEnabled(false);
    // A line wider than the view wraps, so that a key line (a restore
    // advice, the reason a conversion failed) is read whole at the window's
    // opening size; a path without spaces breaks anywhere.
    m_ptexteditResults->setLineWrapMode(QTextEdit::WidgetWidth);
    m_ptexteditResults->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A report of many thousand lines is laid out line by line as it comes;
    // its plain text needs no kerning or ligatures, and leaving them out
    // makes laying out a line much cheaper.
    QFont resultsFont = m_ptexteditResults->font();
    resultsFont.setStyleStrategy(QFont::PreferNoShaping);
    m_ptexteditResults->setFont(resultsFont);
    SetAccessible(m_ptexteditResults, "results view", "report of the run");
    grid->addWidget(m_ptexteditResults, 6, 0);

    QHBoxLayout* closeRow = NewRow();
    closeRow->addStretch(1);
    m_pbuttonClose = new QPushButton(QStringLiteral("Close"), central);
    m_pbuttonClose->setObjectName(QStringLiteral("m_pbuttonClose"));
    m_pbuttonClose->setDefault(true);
    SetAccessible(m_pbuttonClose, "close button", "close");
    m_pbuttonPrint = new QPushButton(QStringLiteral("Print Results"), central);
    m_pbuttonPrint->setObjectName(QStringLiteral("m_pbuttonPrint"));
    m_pbuttonPrint->setAutoDefault(false);
    // An empty view has nothing to print.
    m_pbuttonPrint->setEnabled(false);
    SetAccessible(m_pbuttonPrint, "print results button", "print results");
    closeRow->addWidget(m_pbuttonClose);
    closeRow->addWidget(m_pbuttonPrint);
    grid->addLayout(closeRow, 7, 0);

    // Qt sets the tab order pair by pair, so the loop links each widget to the one before it:
    // eight widgets, seven calls. They all have to be in the same window by then, which their
    // parent, central, ensures.
    QWidget* order[] = {m_pbuttonAnalyze, m_pbuttonRepair, m_pbuttonCompact, m_pbuttonConvert,
                        m_pbuttonCancel,  m_ptexteditResults, m_pbuttonClose, m_pbuttonPrint};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    setCentralWidget(central);
    // Asked only after setCentralWidget, because the hint covers the central widget's layout only
    // once the window holds it.
    const QSize hint = minimumSizeHint();
    resize(qMax(kMinimumWidth, hint.width()), qMax(kMinimumHeight, hint.height()));
    setAcceptDrops(true);
    statusBar()->show();
}

// To be called once, after the widgets exist. A second call would connect each signal again, and
// one click would then enter its slot twice.
void CSCMAnalyzeUtil::ConnectControls()
{
    connect(m_pbuttonAnalyze, &QPushButton::clicked, this, &CSCMAnalyzeUtil::slotAnalyze);
    connect(m_pbuttonRepair, &QPushButton::clicked, this, &CSCMAnalyzeUtil::slotRepair);
    connect(m_pbuttonCompact, &QPushButton::clicked, this, &CSCMAnalyzeUtil::slotCompact);
    connect(m_pbuttonConvert, &QPushButton::clicked, this, &CSCMAnalyzeUtil::slotConvert);
    connect(m_pbuttonCancel, &QPushButton::clicked, this, &CSCMAnalyzeUtil::slotCancelProcessing);
    connect(m_pbuttonPrint, &QPushButton::clicked, this, &CSCMAnalyzeUtil::slotPrint);
    connect(m_pbuttonClose, &QPushButton::clicked, this, &CSCMAnalyzeUtil::slotactionExit);
    connect(m_ptexteditResults, &QTextEdit::textChanged, this, &CSCMAnalyzeUtil::slotResultsTextChanged);
    QScrollBar* vertical = m_ptexteditResults->verticalScrollBar();
    // Following hangs on the scroll range and not on appending, because wrapped lines can be laid
    // out, and the range grow, after the text was added. The value signal below tells whether the
    // user still looks at the end.
    connect(vertical, &QScrollBar::rangeChanged, this, &CSCMAnalyzeUtil::FollowResultsEnd);
    connect(vertical, &QScrollBar::valueChanged, this, &CSCMAnalyzeUtil::NoteResultsScrolled);
    auto* findNext = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(findNext, &QShortcut::activated, this, &CSCMAnalyzeUtil::slotFindNext);
    auto* find = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this);
    connect(find, &QShortcut::activated, this, &CSCMAnalyzeUtil::slotFind);
}

// With no argument, or ".", and a current directory of /opt/scm, the candidate is
// /opt/scm/SCMServDb if that is a readable directory. With "/data/db" and "/out", /data/db goes to
// detection without a check here, and /out becomes the engine's conversion output folder. An empty
// second argument leaves the engine's value as it is.
void CSCMAnalyzeUtil::ApplyStartDirectory(const QList<QByteArray>& startArguments)
{
    CKRString candidate;
    if (!startArguments.isEmpty())
        candidate = CKRString(CKRString::kConstructUTF8, startArguments.at(0).constData(),
                              static_cast<unsigned int>(startArguments.at(0).size()));
    if (startArguments.size() > 1 && !startArguments.at(1).isEmpty())
        m_Analyzer.m_strConversionOutputDir =
            CKRString(CKRString::kConstructUTF8, startArguments.at(1).constData(),
                      static_cast<unsigned int>(startArguments.at(1).size()));

    if (candidate.IsEmpty() || candidate.Compare(".") == 0) {
        // Emptied first, so that a "." does not remain as the candidate when the current directory
        // cannot be read or has no such folder.
        candidate.Empty();
        CKRString serverDirectory;
        if (kr_getcwd(serverDirectory)) {
            serverDirectory += "/SCMServDb";
            if (kr_isdir(serverDirectory, 'r'))
                candidate = serverDirectory;
        }
    }
    // Nothing is detected then: the value labels stay blank and the run buttons keep the disabled
    // state they were built with.
    if (candidate.IsEmpty())
        return;
    m_strDatabaseDir = candidate;
    // Shows the directory while detection runs; afterwards UpdateAnalyzeUtilControls replaces it
    // with the directory the engine holds.
    ShowValue(m_plabelDirectory, m_strDatabaseDir);
    DetectDirectory(m_strDatabaseDir, true);
}

// The global names the window for exactly the span of the two engine calls, both of which belong
// inside it. The controls are refreshed after them, since they read what the engine found.
void CSCMAnalyzeUtil::DetectDirectory(const CKRString& directory, bool refreshOptions)
{
    m_ptexteditResults->clear();
    g_pCSCMAnalyzeUtil = this;
    m_Analyzer.SetDBDirectory(directory, MyCallbackForTheAnalyzer);
    CSCMDbConversion::ClearInterruptedConversion(m_Analyzer);
    g_pCSCMAnalyzeUtil = nullptr;
    // Appended report lines wait for the event loop. Flushing here puts them into the view before
    // this returns, also when the constructor is the caller.
    FlushResultsText();
    UpdateAnalyzeUtilControls();
    if (refreshOptions)
        UpdateAnalyzeOptionControls();
}

void CSCMAnalyzeUtil::UpdateAnalyzeUtilControls()
{
    ShowValue(m_plabelDirectory, m_Analyzer.m_strDBDirectory);
    ShowValue(m_plabelFormat, m_Analyzer.m_strDBFormat);
    ShowValue(m_plabelMainline, m_Analyzer.m_strDBName);
    // Without a directory in the engine there is nothing to run on, so the four run buttons go off
    // whatever the other fields say.
    if (m_Analyzer.m_strDBDirectory.IsEmpty()) {
        for (QPushButton* button : {m_pbuttonAnalyze, m_pbuttonRepair, m_pbuttonCompact, m_pbuttonConvert})
            button->setEnabled(false);
        return;
    }
    // Format version 1 leaves only Convert, and that only for a server database. A version 2
    // server gets Analyze and Repair, a version 2 mainline or archive data directory gets Compact
    // as well, and a version 1 mainline that is not also a server gets none.
    const bool oldFormat = m_Analyzer.m_nDBFormatVersion == 1;
    m_pbuttonAnalyze->setEnabled(!oldFormat);
    m_pbuttonRepair->setEnabled(!oldFormat);
    m_pbuttonCompact->setEnabled((m_Analyzer.m_bIsMainlineDB || m_Analyzer.m_bIsArchiveDataDir) && !oldFormat);
    m_pbuttonConvert->setEnabled(m_Analyzer.m_bIsServerDB && oldFormat);
}

// Clearing the view also sends this signal, so Print Results goes off when DetectDirectory empties
// the report. Asking the document avoids copying out the whole report at each change.
void CSCMAnalyzeUtil::slotResultsTextChanged()
{
    m_pbuttonPrint->setEnabled(!m_ptexteditResults->document()->isEmpty());
}

void CSCMAnalyzeUtil::slotFind()
{
}

void CSCMAnalyzeUtil::slotFindNext()
{
}

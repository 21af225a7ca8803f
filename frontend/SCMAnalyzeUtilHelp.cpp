// The main window's smaller services: help pages in a browser with the
// help settings, printing the results, the About box, keys and drops.
#include "SCMAnalyzeUtil.h"

#include "KRRegistry.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMHelpSettingsDlg.h"
#include "SCMResources.h"
#include "VKMessageBox.h"
#include "VKTextEdit.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#ifndef QSCM_HELP_BROWSER_PROGRAM
// Used when the build passes no browser program of its own. DefaultBrowserPath hands out whatever
// the macro holds, and CheckHelpSettings tests it before use.
#define QSCM_HELP_BROWSER_PROGRAM ""
#endif
#ifndef QSCM_HELP_PAGES_FOLDER
#define QSCM_HELP_PAGES_FOLDER ""
#endif

namespace {

const char* const cszDefaultHelpDirectory = "/var/lib/DrevantaSCM/Drevanta Help";
// The topic is appended directly to this text, so "topic=" must stay its last part.
const char* const cszHelpPagePrefix = "wwhelp.htm?context=UserGuide&topic=";
// Blank border in printer pixels: PrintResults takes it off the width twice, and off the height at
// the top and at the bottom.
constexpr int kPrintMargin = 10;

QString Text(const CKRString& text)
{
    return QString::fromUtf8(text.GetSafeStringPtr(), static_cast<int>(text.GetLength()));
}

bool HoldsLineBreak(const CKRString& text)
{
    return text.InStr("\n") || text.InStr("\r");
}

// The path of a local file URL as its bytes: the percent-encoded form of
// the path decoded byte by byte, so that a name that is not UTF-8 stays as
// it is. Empty for any other URL.
QByteArray LocalPathBytes(const QUrl& url)
{
    if (!url.isLocalFile())
        return QByteArray();
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        return QByteArray();
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing. Each %XX then becomes one
    // byte: /data/my%20db turns into "/data/my db", and %E9 into the single byte E9.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

// The path a drag or drop carries: that of its first URL, when that names
// a local file.
QByteArray DroppedPath(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty())
        return QByteArray();
    return LocalPathBytes(data->urls().constFirst());
}

}  // namespace

// ---- help -------------------------------------------------------------------

CKRString CSCMAnalyzeUtil::DefaultBrowserPath()
{
    return CKRString(QSCM_HELP_BROWSER_PROGRAM);
}

CKRString CSCMAnalyzeUtil::DefaultHelpDirectory()
{
    return CKRString(QSCM_HELP_PAGES_FOLDER);
}

void CSCMAnalyzeUtil::slotactionHelpContents()
{
    OnF1HelpByAlias("UtilityMain", this);
}

// Forcing the check opens the dialog even when both settings are valid. The two strings are not
// used afterwards: CheckHelpSettings itself keeps the accepted values in the members and tries to
// save them.
void CSCMAnalyzeUtil::slotactionHelpSettings()
{
    CKRString browser;
    CKRString helpDirectory;
    CheckHelpSettings(browser, helpDirectory, true);
}

// Keeps just the ASCII letters of the alias, so that no character with a meaning in a URL, such as
// & or #, gets into the query. "UtilityMain" ends the address with topic=UtilityMain, while
// "Main-2" would give topic=Main; aliases that differ only in digits therefore open the same page.
bool CSCMAnalyzeUtil::OnF1HelpByAlias(const char* alias, QWidget* parent)
{
    if (alias == nullptr)
        return false;
    std::string page(cszHelpPagePrefix);
    for (const char* c = alias; *c != '\0'; ++c)
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))
            page += *c;
    return OnF1HelpByFilename(page.c_str(), parent);
}

// The page is added to the address as it stands, since its ? and & must keep their meaning, so a
// caller passes it ready for a URL. False means a null page, a cancelled settings dialog or a
// browser that did not start; of these, just the last shows a message here.
bool CSCMAnalyzeUtil::OnF1HelpByFilename(const char* page, QWidget* parent)
{
    if (page == nullptr)
        return false;
    CKRString browser;
    CKRString helpDirectory;
    if (!CheckHelpSettings(browser, helpDirectory, false))
        return false;
    CKRString address("file://");
    address += helpDirectory;
    const unsigned int length = helpDirectory.GetLength();
    if (length == 0 || helpDirectory[length - 1] != '/')
        address += "/";
    address += page;
    // The address is the browser's one argument: no shell and no splitting
    // at blanks, whatever the two hold.
    const bool started = QProcess::startDetached(Text(browser), QStringList{Text(address)});
    // This covers the start of the process alone: a browser that starts and then cannot show the
    // page still counts as success.
    if (!started)
        QMessageBox::critical(parent, QStringLiteral("Browse Help File"), QStringLiteral("Unable to launch browser"),
                              QMessageBox::Ok);
    return started;
}

// Looks for each setting in the member kept from an earlier call, then in the registry, then in
// the built-in default. The dialog opens when either one is unusable or when force is set. True
// means that the outputs are filled and the members updated; a cancelled dialog gives false, with
// both outputs empty and the members as they were.
bool CSCMAnalyzeUtil::CheckHelpSettings(CKRString& browser, CKRString& helpDirectory, bool force)
{
    CKRRegistry registry(0, CKRRegistryInd::kLocationUndecided, nullptr);
    registry.Init();
    browser.Empty();
    helpDirectory.Empty();

    CKRString browserPath(m_strBrowserPath);
    if (browserPath.IsEmpty())
        registry.GetProperty("Browser", browserPath, 0);
    // The built-in browser stands in only for a missing one; a stored path that fails the test is
    // kept and handed to the dialog. The help directory differs: one that fails is replaced by the
    // built-in directory if that passes.
    if (browserPath.IsEmpty() && CSCMHelpSettingsDlg::IsBrowserPathValid(DefaultBrowserPath()))
        browserPath = DefaultBrowserPath();
    const bool browserValid = !browserPath.IsEmpty() && CSCMHelpSettingsDlg::IsBrowserPathValid(browserPath);

    CKRString helpDir(m_strHelpDir);
    if (helpDir.IsEmpty())
        registry.GetProperty("HelpDirectory", helpDir, CKRString(cszDefaultHelpDirectory), 0);
    if (!CSCMHelpSettingsDlg::IsHelpDirValid(helpDir) && CSCMHelpSettingsDlg::IsHelpDirValid(DefaultHelpDirectory()))
        helpDir = DefaultHelpDirectory();
    const bool helpValid = CSCMHelpSettingsDlg::IsHelpDirValid(helpDir);

    if (helpDir.IsEmpty() || !browserValid || !helpValid || force) {
        CSCMHelpSettingsDlg dialog(browserPath, helpDir, nullptr, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        browserPath = dialog.GetBrowserPath();
        helpDir = dialog.GetHelpDir();
        CKRString reason;
        // A failed save is reported but does not end the call: the accepted values still go into
        // the members, where later calls find them first.
        if (!SaveHelpSettings(browserPath, helpDir, reason)) {
            CKRString message("Error saving settings: ");
            message += reason;
            VKMessageBox(message, this, QMessageBox::NoIcon, nullptr, CKRString("Drevanta SCM"), true);
        }
    }

    m_strBrowserPath = browserPath;
    m_strHelpDir = helpDir;
    browser = browserPath;
    helpDirectory = helpDir;
    // Only the caller's copy is encoded for the URL. m_strHelpDir keeps the plain path, because
    // the next call tests it as a directory and may hand it to the dialog.
    helpDirectory.PercentEncodeUTF8ForURI();
    return true;
}

bool CSCMAnalyzeUtil::SaveHelpSettings(const CKRString& browser, const CKRString& helpDirectory, CKRString& reason)
{
    // The file holds one setting a line: a line break inside a value would
    // end it there and add a setting of its own.
    if (HoldsLineBreak(browser) || HoldsLineBreak(helpDirectory)) {
        reason = "A setting may not hold a line break; the settings were used but not saved.";
        return false;
    }
    CKRRegistry registry(0, CKRRegistryInd::kLocationUndecided, nullptr);
    registry.Init();
    // The second write is tried only after the first succeeds, so a failure on the help directory
    // comes when the browser has already been set.
    if (registry.SetProperty("Browser", browser.GetSafeStringPtr(), 0) &&
        registry.SetProperty("HelpDirectory", helpDirectory.GetSafeStringPtr(), 0))
        return true;
    reason = registry.GetErrorText();
    return false;
}

// ---- printing ---------------------------------------------------------------

void CSCMAnalyzeUtil::slotPrint()
{
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!PrintResults(printer))
        VKMessageBox(CKRString("Printing results failed"), this, QMessageBox::NoIcon, nullptr,
                     CKRString("Drevanta SCM"), true);
}

// Lays the text out anew for the printer, in the view's font. y is the height already used below
// the top margin and runs on from one block to the next. The result is false only when the painter
// cannot begin on the printer.
bool CSCMAnalyzeUtil::PrintResults(QPrinter& printer)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    painter.setFont(m_ptexteditResults->font());
    const qreal lineSpacing = QFontMetricsF(painter.font(), &printer).lineSpacing();
    const qreal width = printer.width() - 2 * kPrintMargin;
    const qreal bottom = printer.height() - kPrintMargin;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    qreal y = 0;
    // Each displayed line of the view is a paragraph; one wider than the
    // page goes on over as many printed lines as it needs.
    for (QTextBlock block = m_ptexteditResults->document()->begin(); block.isValid(); block = block.next()) {
        // Given the printer as its device, the layout measures text at the printer's resolution,
        // as lineSpacing does; measured for the screen, the wrapping might not fit the page.
        QTextLayout layout(block.text(), painter.font(), &printer);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides where this line breaks, so it must be set before the next
            // createLine. The position stays at 0,0 because each line is drawn at a place of its
            // own, perhaps on another page.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, 0));
        }
        layout.endLayout();
        // Counts at least one line per block, so that a blank line of the report takes up height
        // on paper too.
        const int count = qMax(1, layout.lineCount());
        for (int i = 0; i < count; ++i) {
            qreal top = y + kPrintMargin;
            // With a page height of 1000 and a line height of 20, bottom is 990: the line at y 960
            // ends at exactly 990 and fits, while the next, at 980, would end at 1010 and starts a
            // new page. The test of y keeps the very first line from leaving an empty page before
            // it.
            if (top + lineSpacing > bottom && y > 0) {
                printer.newPage();
                y = 0;
                top = kPrintMargin;
            }
            if (i < layout.lineCount())
                layout.lineAt(i).draw(&painter, QPointF(kPrintMargin, top));
            y += lineSpacing;
        }
    }
    painter.end();
    return true;
}

// ---- About box --------------------------------------------------------------

void CSCMAnalyzeUtil::slotactionHelpAbout()
{
    // The splash picture is both the background and the size of the box, so without it nothing is
    // shown.
    if (g_ppixmapSCMSplashScreen == nullptr || g_ppixmapSCMSplashScreen->isNull())
        return;
    const QPixmap& splash = *g_ppixmapSCMSplashScreen;
    const int w = splash.width();
    const int h = splash.height();
    QDialog about(this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint);
    about.setObjectName(QStringLiteral("HelpAbout"));
    about.setWindowTitle(QStringLiteral("HelpAbout"));
    about.setAccessibleName(QStringLiteral("about dialog"));
    about.setAccessibleDescription(QStringLiteral("about drevanta scm analyze utility"));
    QPalette background = about.palette();
    background.setBrush(QPalette::Window, QBrush(splash));
    about.setPalette(background);
    about.setAutoFillBackground(true);
    about.setFixedSize(w, h);

    auto* ok = new QPushButton(QStringLiteral("OK"), &about);
    ok->setObjectName(QStringLiteral("m_pbuttonOK"));
    ok->setAccessibleName(QStringLiteral("ok button"));
    ok->setAccessibleDescription(QStringLiteral("ok"));
    // Leaves 6 pixels to the right and below: on a picture of 400 by 300 the button runs from 314,
    // 264 to 394, 294.
    ok->setGeometry(w - 86, h - 36, 80, 30);
    ok->setMinimumSize(80, 30);
    ok->setFocusPolicy(Qt::StrongFocus);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, &about, &QDialog::accept);

    // The labels are children of the dialog, which deletes them when it goes out of scope. Their
    // width is that of the text in the label's font, with 30 pixels to spare.
    auto addLabel = [&about](const char* text, int y, const char* name) {
        auto* label = new QLabel(QString::fromLatin1(text), &about);
        label->setObjectName(QString::fromLatin1(name));
        label->setAccessibleName(QString::fromLatin1(name).toLower());
        label->setAccessibleDescription(QString::fromLatin1(text).toLower());
        label->setGeometry(9, y, label->fontMetrics().horizontalAdvance(label->text()) + 30, 20);
        return label;
    };
    QLabel* title = addLabel("Drevanta SCM Database Analyzer", 80, "m_plabelTitle");
    QFont bold = title->font();
    bold.setWeight(75);
    title->setFont(bold);
    // addLabel measured the title before it was made bold, so its width is worked out again with
    // the bold font.
    title->resize(QFontMetrics(bold).horizontalAdvance(title->text()) + 30, 20);
    addLabel("2008.1.6 Build 23 (Linux)", 94, "m_plabelVersion");
    about.exec();
}

// ---- keys and drops -----------------------------------------------------------

void CSCMAnalyzeUtil::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        slotactionHelpContents();
        event->accept();
        return;
    }
    event->ignore();
}

void CSCMAnalyzeUtil::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
}

void CSCMAnalyzeUtil::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedPath(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CSCMAnalyzeUtil::dragMoveEvent(QDragMoveEvent* event)
{
    // Asked on each move, because the engine's callback lets window events run and a drag can
    // therefore arrive in the middle of a run.
    if (EngineCallRunning())
        event->ignore();
    else
        event->acceptProposedAction();
}

void CSCMAnalyzeUtil::dropEvent(QDropEvent* event)
{
    const QByteArray path = DroppedPath(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (EngineCallRunning())
        return;
    // A cancel left over from an earlier call would make the callback return false the first time
    // it is called.
    m_bCancel = false;
    m_ptexteditResults->clear();
    m_pbuttonCancel->setEnabled(true);
    // During the call this pointer leads the callback to the window and makes EngineCallRunning
    // true, which holds off other runs and drops. It has to be cleared once the call returns, or
    // later runs would be refused.
    g_pCSCMAnalyzeUtil = this;
    m_Analyzer.SetDBDirectory(CKRString(CKRString::kConstructUTF8, path.constData(),
                                        static_cast<unsigned int>(path.size())),
                              MyCallbackForTheAnalyzer);
    g_pCSCMAnalyzeUtil = nullptr;
    // Report lines may still wait in the buffer; they go into the view now instead of at a later
    // turn of the event loop.
    FlushResultsText();
    m_pbuttonCancel->setEnabled(false);
    UpdateAnalyzeUtilControls();
    UpdateAnalyzeOptionControls();
}

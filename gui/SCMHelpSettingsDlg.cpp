/*
 * Runs the dialog that edits the browser path and the help directory. The constructor builds the
 * form, fills both fields from the caller's values and connects the buttons; the two choosers
 * merely write their result into a field. Nothing is checked until OK, when accept() reads the
 * fields back, applies the static tests to those that are shown and either reports one problem or
 * lets QDialog close. Text crosses between CKRString and QString as UTF-8 in both directions.
 */
#include "SCMHelpSettingsDlg.h"

#include "SCMClientDoc.h"
#include "SCMResources.h"
#include "VKMessageBox.h"
#include "VKQtFunctions.h"

#include "KRFileSystem.h"
#include "KRPath.h"
#include "KRString.h"

#include <QFileDialog>
#include <QKeyEvent>

namespace {

const char* const kHelpStartPage = "wwhelp.htm";
const char* const kDialogTitle = "Help Settings";

QString FromUtf8(const CKRString& text)
{
    return QString::fromUtf8(text.GetSafeStringPtr());
}

CKRString ToUtf8(const QString& text)
{
    return CKRString::fromUTF8(text.toUtf8().constData());
}

}  // namespace

CSCMHelpSettingsDlg::CSCMHelpSettingsDlg(const CKRString& browserPath, const CKRString& helpDirectory,
                                         CSCMClientDoc* clientDocument, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_pClientDoc(clientDocument),
      m_pParent(parent)
{
    setModal(true);
    // Creates the widgets that InitializeCtrls fills and connects, so it has to run first; setting
    // the title afterwards overrides one set by the form.
    setupUi(this);
    setWindowTitle(QString::fromLatin1(kDialogTitle));
    InitializeCtrls(browserPath, helpDirectory);
}

CSCMHelpSettingsDlg::~CSCMHelpSettingsDlg() = default;

void CSCMHelpSettingsDlg::InitializeCtrls(const CKRString& browserPath, const CKRString& helpDirectory)
{
    if (g_ppixmapMain != nullptr)
        setWindowIcon(QIcon(*g_ppixmapMain));
    SwapQtOkCancelButtonsOnMac(m_ppushOk, m_ppushCancel);
    SetQtMacSizeFix(m_ppushBrowserPath);
    SetQtMacSizeFix(m_ppushHelpDir);
    SetQtMacSizeFix(m_ppushOk);
    SetQtMacSizeFix(m_ppushCancel);
    // Only the width may change.
    setMinimumHeight(sizeHint().height());
    setMaximumHeight(sizeHint().height());
    m_peditBrowserPath->setText(FromUtf8(browserPath));
    m_peditHelpDir->setText(FromUtf8(helpDirectory));
    connect(m_ppushBrowserPath, &QPushButton::clicked, this, &CSCMHelpSettingsDlg::slotBrowserPath);
    connect(m_ppushHelpDir, &QPushButton::clicked, this, &CSCMHelpSettingsDlg::slotHelpDir);
    connect(m_ppushOk, &QPushButton::clicked, this, &CSCMHelpSettingsDlg::accept);
    connect(m_ppushCancel, &QPushButton::clicked, this, &CSCMHelpSettingsDlg::reject);
}

CKRString CSCMHelpSettingsDlg::GetBrowserPath() const
{
    return ToUtf8(m_peditBrowserPath->text());
}

CKRString CSCMHelpSettingsDlg::GetHelpDir() const
{
    return ToUtf8(m_peditHelpDir->text());
}

bool CSCMHelpSettingsDlg::IsBrowserPathValid(const CKRString& path)
{
    return kr_isfile(path, 'x');
}

bool CSCMHelpSettingsDlg::IsHelpDirValid(const CKRString& directory)
{
    // The directory is tested first, so the start page's path is built and tested only for a
    // readable directory.
    if (!kr_isdir(directory, 'r'))
        return false;
    CKRString startPage;
    GetFullFilePathnameFromDirectoryAndFilename(directory, CKRString(kHelpStartPage), startPage, 0);
    return kr_isfile(startPage, 'r');
}

void CSCMHelpSettingsDlg::accept()
{
    const CKRString helpDirectory = GetHelpDir();
    // A field the caller hid is not tested.
    const bool browserShown = m_peditBrowserPath->isVisibleTo(this);
    // isVisibleTo asks whether the field would show once the dialog does, so the answer does not
    // depend on the dialog itself being on screen.
    const bool helpDirShown = m_peditHelpDir->isVisibleTo(this);
    const char* problem = nullptr;
    if (browserShown) {
        const CKRString browserPath = GetBrowserPath();
        if (browserPath.IsEmpty() || !IsBrowserPathValid(browserPath))
            problem = "The browser path does not specify an executable file.";
    }
    // Skipped once a problem is recorded: with both fields wrong the user hears about the browser
    // first, and about the directory on a later OK.
    if (problem == nullptr && helpDirShown && (helpDirectory.IsEmpty() || !IsHelpDirValid(helpDirectory)))
        problem = "The help directory is not a valid directory.";
    if (problem != nullptr) {
        VKMessageBox(CKRString(problem), this, QMessageBox::Critical, nullptr, CKRString(kDialogTitle), false);
        // Returning before QDialog::accept() keeps the dialog open with the typed texts intact.
        return;
    }
    QDialog::accept();
}

void CSCMHelpSettingsDlg::keyPressEvent(QKeyEvent* event)
{
    if (event != nullptr && m_pClientDoc != nullptr && event->key() == Qt::Key_F1) {
        // The dialog's title doubles as the help topic, and the key press ends here instead of
        // reaching QDialog.
        m_pClientDoc->ShowHelp(CKRString(kDialogTitle), m_pParent);
        return;
    }
    // Other keys need the base class, which turns Escape into reject() and Enter into a click of
    // the default button.
    QDialog::keyPressEvent(event);
}

void CSCMHelpSettingsDlg::slotBrowserPath()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a browser"),
                                                        m_peditBrowserPath->text(), QStringLiteral("All Files (*)"));
    // A cancelled chooser returns an empty string, and the field then keeps its text.
    if (!chosen.isEmpty())
        m_peditBrowserPath->setText(chosen);
}

void CSCMHelpSettingsDlg::slotHelpDir()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose the Help Directory"),
                                                             m_peditHelpDir->text(), QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        m_peditHelpDir->setText(chosen);
}

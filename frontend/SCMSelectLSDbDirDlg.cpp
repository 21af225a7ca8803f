/*
 * Asks for a directory until the user names one that exists or can be made, or cancels. exec
 * copies m_strDirectory into the edit field, Browse and typing change the field, and accept writes
 * the result back after its checks. Until then m_strDirectory keeps its former value, so a
 * cancelled run leaves it as it was.
 */
#include "SCMSelectLSDbDirDlg.h"

#include "VKQtFunctions.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace {

const char* const cszTitle = "Select License Server Database Directory";

}  // namespace

CSCMSelectLSDbDirDlg::CSCMSelectLSDbDirDlg(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setupUi(this);
    setModal(true);
}

CSCMSelectLSDbDirDlg::~CSCMSelectLSDbDirDlg() = default;

int CSCMSelectLSDbDirDlg::exec()
{
    InitializeCtrls();
    return QDialog::exec();
}

void CSCMSelectLSDbDirDlg::InitializeCtrls()
{
    for (QPushButton* button : {m_pushBrowse, m_pushOK, m_pushCancel})
        SetQtMacSizeFix(button);
    m_lineLSDbDir->setText(m_strDirectory);
    // exec may run more than once on one dialog: connect once.
    disconnect(m_pushBrowse, nullptr, this, nullptr);
    disconnect(m_pushOK, nullptr, this, nullptr);
    disconnect(m_pushCancel, nullptr, this, nullptr);
    connect(m_pushBrowse, &QPushButton::clicked, this, &CSCMSelectLSDbDirDlg::slotBrowse);
    connect(m_pushOK, &QPushButton::clicked, this, &CSCMSelectLSDbDirDlg::accept);
    connect(m_pushCancel, &QPushButton::clicked, this, &CSCMSelectLSDbDirDlg::reject);
}

void CSCMSelectLSDbDirDlg::Tell(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(cszTitle), text, QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void CSCMSelectLSDbDirDlg::slotBrowse()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), QDir::toNativeSeparators(QDir::currentPath()),
                                                             QFileDialog::ShowDirsOnly);
    m_lineLSDbDir->setText(QDir::toNativeSeparators(chosen));
}

bool CSCMSelectLSDbDirDlg::CreateDirectoryIfNotExisting(const QString& directory)
{
    // mkdir reports failure for a directory that already exists, so existence is tested first.
    if (QDir(directory).exists() || QDir::current().mkdir(directory))
        return true;
    Tell(QStringLiteral("The entered directory cannot be created for the new license server database. \n"
                        "Please enter a directory name and try again."));
    return false;
}

void CSCMSelectLSDbDirDlg::accept()
{
    // Trimming comes first so that the dot is found at the end: "data. " becomes "data".
    QString directory = m_lineLSDbDir->text().trimmed();
    if (directory.endsWith(QLatin1Char('.')))
        directory.chop(1);
    // Tested after the dot is cut, since a field holding a lone dot is empty by now.
    if (directory.isEmpty()) {
        Tell(QStringLiteral("Please specify the directory name for the output license server database."));
        m_lineLSDbDir->setFocus();
        return;
    }
    if (!CreateDirectoryIfNotExisting(directory)) {
        m_lineLSDbDir->setFocus();
        return;
    }
    // Stored once the directory is known to exist, so the caller can rely on it when exec returns
    // 1.
    m_strDirectory = directory;
    QDialog::accept();
}

void CSCMSelectLSDbDirDlg::reject()
{
    QDialog::reject();
}

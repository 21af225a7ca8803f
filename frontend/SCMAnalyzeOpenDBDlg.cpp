/*
 * Lets the user pick a database directory, starting from a likely one and listing what is found
 * there. InitializeCtrls works out the base directory and LoadDatabase has the analyzer classify
 * it, then fills the list: row 0 stands for the base directory itself, and further rows are the
 * active mainlines of a server database. Selecting a row or browsing to another folder updates the
 * shown directory and its description. accept() hands over the directory shown at that moment as
 * the chosen one.
 */
#include "SCMAnalyzeOpenDBDlg.h"

#include "KRFileSystem.h"
#include "KRPath.h"
#include "KRRegistry.h"
#include "SCMAnalyzer.h"
#include "SCMResources.h"
#include "SCMServerDatabase.h"
#include "VKMessageBox.h"
#include "VKQtFunctions.h"

#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>

#include <cstring>

namespace {

const char* const cszServerDirName = "SCMServDb";

QString Text(const CKRString& text)
{
    return QString::fromUtf8(text.GetSafeStringPtr(), static_cast<int>(text.GetLength()));
}

CKRString Utf8(const QString& text)
{
    // The byte array needs a name of its own, because constData() points into it and must stay
    // valid until the string is built.
    const QByteArray bytes = text.toUtf8();
    return CKRString(CKRString::kConstructUTF8, bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

void AppendSlash(CKRString& directory)
{
    const unsigned int length = directory.GetLength();
    // The length test comes first because an empty string has no last byte to look at; an empty
    // directory becomes "/".
    if (length == 0 || directory[length - 1] != '/')
        directory += "/";
}

}  // namespace

CSCMAnalyzeOpenDBDlg::CSCMAnalyzeOpenDBDlg(CSCMAnalyzer& analyzer, QWidget* parent, const char* programFolder)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_Analyzer(analyzer),
      m_strProgramFolder(CKRString::kConstructUTF8, programFolder != nullptr ? programFolder : "")
{
    setModal(true);
    setupUi(this);
    InitializeCtrls();
    // Connected only after InitializeCtrls has filled the list, so the first fill does not run the
    // slot. Later fills, started by slotBrowse, do.
    connect(m_plistboxDB, &QListWidget::currentRowChanged, this, &CSCMAnalyzeOpenDBDlg::slotSelectionChanged);
}

CSCMAnalyzeOpenDBDlg::~CSCMAnalyzeOpenDBDlg()
{
    // The dialog owns the mainline objects that ReadMainlineList put into the list.
    m_MainlineList.EmptyListAndDeleteContents();
}

void CSCMAnalyzeOpenDBDlg::InitializeCtrls()
{
    setWindowTitle(QStringLiteral("Open Database"));
    if (g_ppixmapAnalyzeUtil != nullptr)
        setWindowIcon(QIcon(*g_ppixmapAnalyzeUtil));
    const QColor background = palette().color(QPalette::Window);
    SetQtWidgetReadOnly(m_peditDescription, background, true);
    SetQtWidgetReadOnly(m_peditDir, background, true);

    // Both settings must be read before the base directory is chosen: the choice below tests them,
    // and ApplicationServerDirectory and slotSelectionChanged use them later.
    CKRRegistry registry(0, CKRRegistryInd::kLocationUndecided, nullptr);
    registry.Init();
    registry.GetProperty("ApplicationServerDbDirectory", m_strServerDbDir, 0);
    registry.GetProperty("ApplicationRepoDbDirectory", m_strRepoDbDir, 0);

    m_strBaseDir.Empty();
    const CKRString& engineDir = m_Analyzer.m_strDBDirectory;
    if (m_Analyzer.m_bIsServerDB && !engineDir.IsEmpty()) {
        m_strBaseDir = engineDir;
        m_strBaseDir += "/";
    } else if (m_Analyzer.m_bIsMainlineDB && m_strServerDbDir.IsEmpty() && m_strRepoDbDir.IsEmpty()) {
        // A mainline in the usual layout, SCMServDb/SCMRepos/<name>: its
        // server database is the path up to and including "SCMServDb/".
        unsigned int found = 0;
        if (engineDir.InStr(cszServerDirName, &found)) {
            const unsigned int end = found + static_cast<unsigned int>(strlen(cszServerDirName));
            // The slash test makes sure the name is a whole path component at its end. For
            // "/srv/SCMServDb/SCMRepos/main", found is 5 and end is 14, so keeping 15 bytes leaves
            // "/srv/SCMServDb/". A directory such as "SCMServDb2" fails the test and the default
            // below applies.
            if (engineDir[end] == '/') {
                m_strBaseDir = engineDir;
                m_strBaseDir.TruncateAfterByte(end + 1);
            }
        }
    }
    // Reached with an empty base when the analyzer has no usable directory of its own or the
    // layout did not fit.
    if (m_strBaseDir.IsEmpty())
        m_strBaseDir = ApplicationServerDirectory();

    LoadDatabase(m_strBaseDir);
    connect(m_pbuttonOK, &QPushButton::clicked, this, &CSCMAnalyzeOpenDBDlg::accept);
    connect(m_pbuttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pbuttonBrowse, &QPushButton::clicked, this, &CSCMAnalyzeOpenDBDlg::slotBrowse);
}

CKRString CSCMAnalyzeOpenDBDlg::ApplicationServerDirectory()
{
    CKRRegistry registry(0, CKRRegistryInd::kLocationUndecided, nullptr);
    registry.InitRegState();
    CKRString base;
    if (registry.InitFromFile(registry.GetFileName(), nullptr) > 0) {
        GetAppDir(base, m_strProgramFolder, &registry);
    } else {
        GetAppDir(base, m_strProgramFolder, nullptr);
        // The dialog only reads the settings: without a configuration file
        // there are none, which is no error.
        if (kr_access(registry.GetFileName(), 'e', nullptr)) {
            CKRString message("Error checking server database configuration: ");
            message += registry.GetErrorText();
            VKMessageBox(message, this, QMessageBox::NoIcon, nullptr, CKRString("Drevanta SCM"), true);
        }
    }
    AppendSlash(base);
    base += cszServerDirName;
    base += "/";
    // A configured server directory replaces the derived path completely, and is taken as it
    // stands without a slash being added.
    if (!m_strServerDbDir.IsEmpty())
        base = m_strServerDbDir;
    return base;
}

void CSCMAnalyzeOpenDBDlg::LoadDatabase(const CKRString& directory)
{
    if (directory.IsEmpty())
        return;
    // Emptied before the list box is cleared, so that a selection signal sent during the refill
    // finds no mainlines and falls back to the base directory.
    m_MainlineList.EmptyListAndDeleteContents();
    m_plistboxDB->clear();

    CKRString message;
    CKRString name;
    int32_t version = -1;
    const int32_t kind = m_Analyzer.DetermineDBTypeInDir(directory, &message, &version, &name);
    switch (kind) {
    case kAnalyzerDbMainline:
        m_plistboxDB->addItem(Text(name));
        break;
    case kAnalyzerDbServer: {
        m_plistboxDB->addItem(QStringLiteral("Drevanta SCM Server"));
        CSCMServerDatabase server;
        server.SetServerDatabaseDir(directory);
        m_Analyzer.ReadMainlineList(server, m_MainlineList, 1);
        // Positions in the mainline list count from 1, here and in slotSelectionChanged.
        for (unsigned int i = 1; i <= m_MainlineList.GetCount(); ++i) {
            const CDbRepository* mainline = m_MainlineList.FetchDbRepositoryAt(i);
            // Inactive mainlines get no row, so a row number does not give the position in
            // m_MainlineList; slotSelectionChanged therefore searches by name.
            if (mainline != nullptr && mainline->m_bActive != 0)
                m_plistboxDB->addItem(Text(mainline->m_strName));
        }
        break;
    }
    case kAnalyzerDbArchiveData:
        m_plistboxDB->addItem(QStringLiteral("Drevanta SCM Server Archive"));
        break;
    default:
        break;
    }
    // An unrecognized directory leaves the list empty and disabled, while the analyzer's message
    // and the path are still shown below.
    m_plistboxDB->setEnabled(m_plistboxDB->count() > 0);
    m_plistboxDB->setCurrentRow(0);
    // Set directly as well, because during the first load the selection slot is not connected yet.
    ShowDescription(message);
    ShowDirectory(directory);
}

void CSCMAnalyzeOpenDBDlg::slotSelectionChanged()
{
    const int row = m_plistboxDB->currentRow();
    // Row 0 is the database in the base directory itself and -1 means no selection; without
    // mainlines there is nothing else to resolve. All these cases use the base directory.
    if (row <= 0 || m_MainlineList.GetCount() == 0) {
        m_strChosenDir = m_strBaseDir;
        ShowDirectory(m_strChosenDir);
    } else {
        const CKRString name = Utf8(m_plistboxDB->item(row)->text());
        for (unsigned int i = 1; i <= m_MainlineList.GetCount(); ++i) {
            const CDbRepository* mainline = m_MainlineList.FetchDbRepositoryAt(i);
            if (mainline == nullptr || mainline->m_strName.Compare(name) != 0)
                continue;
            // A configured repository directory takes the place of the base directory as the root
            // for the mainline's stored path. The flag passed along is true only when the base
            // directory serves as that root.
            const bool repoSetting = !m_strRepoDbDir.IsEmpty();
            CSCMServerDatabase::BuildFullRepositoryPath(repoSetting ? m_strRepoDbDir : m_strBaseDir, !repoSetting,
                                                        mainline->m_strPath, m_strChosenDir);
            ShowDirectory(m_strChosenDir);
            break;
        }
    }
    // Classified again for the newly chosen directory; only the message is wanted here, so version
    // and name are passed as null.
    CKRString message;
    m_Analyzer.DetermineDBTypeInDir(m_strChosenDir, &message, nullptr, nullptr);
    ShowDescription(message);
}

void CSCMAnalyzeOpenDBDlg::slotBrowse()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Drevanta SCM Database Location"),
                                                             m_peditDir->text(), QFileDialog::ShowDirsOnly);
    // An empty result means the folder dialog was cancelled, and the current database stays
    // listed.
    if (folder.isEmpty())
        return;
    m_strBaseDir = Utf8(QDir::toNativeSeparators(folder));
    LoadDatabase(m_strBaseDir);
}

void CSCMAnalyzeOpenDBDlg::accept()
{
    // Takes the shown directory because m_strChosenDir is set only by the selection slot, which
    // may not have run if the user confirms the initial entry at once.
    m_strChosenDir = m_strShownDir;
    QDialog::accept();
}

void CSCMAnalyzeOpenDBDlg::keyPressEvent(QKeyEvent* event)
{
    // F5 is a shortcut for browsing and is consumed here; other keys go on to QDialog, which
    // handles Enter and Escape.
    if (event->key() == Qt::Key_F5) {
        event->accept();
        slotBrowse();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CSCMAnalyzeOpenDBDlg::ShowDirectory(const CKRString& directory)
{
    // Keeps the exact string beside the displayed text, so accept() does not have to convert the
    // path back from the edit field.
    m_strShownDir = directory;
    m_peditDir->setText(Text(directory));
}

void CSCMAnalyzeOpenDBDlg::ShowDescription(const CKRString& message)
{
    // The engine's message starts and may be broken with line feeds, which a
    // one-line field cannot show. A message wider than the field shows its
    // start, not its end.
    m_peditDescription->setText(Text(message).simplified());
    m_peditDescription->setCursorPosition(0);
}

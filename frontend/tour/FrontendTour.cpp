// qscmfrontendtour OUTPUT-FOLDER: the analyzer's desktop window in each of
// its states, one PNG each, for scripts/screenshots.sh: no database, a
// folder without one, a server database, a mainline, archive data and an
// old server database; the menus; the advanced options for each kind; a
// run in progress, a cancelled and a finished run; every dialog (the
// questions, the compact prompt, Open Database, help settings, About,
// printing) and the stand-in help browser; a conversion of an old server
// database with its warning, folder dialog, conflict list and the
// single-conflict dialog for each kind of row (a shared login and a login
// of blanks only among them), and the report it ends with; and, on a
// test window with every client action group, the menu builder's client
// menus side by side. The databases are made in a temporary folder by the
// system's own writers.
#include "FixtureArchives.h"
#include "KRFileSystem.h"
#include "KRRegistry.h"
#include "RepositoryDatabase.h"
#include "SCMAnalyzeUtil.h"
#include "SCMActions.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMPopupMenu.h"
#include "SCMHelpBrowser.h"
#include "SCMResolveConflictDlg.h"
#include "SCMResources.h"
#include "SCMUser.h"
#include "SCMUserConflictResolutionDlg.h"
#include "VKUserList.h"
#include "OldServerFixture.h"
#include "ServerFixture.h"
#include "TourCapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

using tour::Capture;
using tour::CaptureModal;
using tour::CaptureModalSteps;
using tour::PressButton;
using tour::Settle;

QString g_sampleFolder;

CKRString Path(const QString& name)
{
    const QByteArray bytes = QFile::encodeName(g_sampleFolder + QLatin1Char('/') + name);
    return CKRString(CKRString::kConstructUTF8, bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

// The sample databases: SCMServDb (with the mainlines Main and Archive),
// Files (a mainline whose root holds archived files; its archive
// directory aaaaaaaa is the archive data sample), Old/SCMServDb (a server
// database of the old format), Convert/SCMServDb with Convert/users (the
// conversion's sample, OldServerFixture.h) and Empty.
bool MakeSamples()
{
    QDir folder(g_sampleFolder);
    for (const char* name : {"Files", "Old", "Empty", "etc"})
        folder.mkpath(QString::fromLatin1(name));
    if (!MakeServerFixture(Path(QStringLiteral("SCMServDb"))) ||
        !MakeServerFixture(Path(QStringLiteral("Old/SCMServDb"))) ||
        !MakeOldServerFixture(Path(QStringLiteral("Convert/SCMServDb"))) ||
        !MakeConversionUserDirectory(Path(QStringLiteral("Convert/users"))))
        return false;
    QFile options(g_sampleFolder + QStringLiteral("/Old/SCMServDb/SCMOPTNS.SDB"));
    if (!options.open(QIODevice::ReadWrite) || !options.putChar(1))
        return false;
    options.close();
    const CKRString files = Path(QStringLiteral("Files"));
    if (!CRepositoryDatabase::CreateRepositoryWithDefaults(files, CKRString("Files"), CKRString(), CKRString("admin"),
                                                           nullptr, false) ||
        !fixture::AddArchivedFiles(files, CKRString("admin")))
        return false;
    // Help settings naming the stand-in browser and its pages, so that the
    // dialogs show a configured installation.
    QFile configuration(g_sampleFolder + QStringLiteral("/etc/vkscm.conf"));
    if (!configuration.open(QIODevice::WriteOnly))
        return false;
    configuration.write("Browser:" + QByteArray(CSCMAnalyzeUtil::DefaultBrowserPath().GetSafeStringPtr()) +
                        "\nHelpDirectory:" + QByteArray(CSCMAnalyzeUtil::DefaultHelpDirectory().GetSafeStringPtr()) +
                        "\n");
    CKRRegistryInd::SetSystemConfigFolder(Path(QStringLiteral("etc/")));
    return true;
}

// The window on directory (none: no argument); userFolder, when given, is
// the second argument, the folder first offered by a conversion.
std::unique_ptr<CSCMAnalyzeUtil> OpenWindow(const char* directory, const char* userFolder = nullptr)
{
    QList<QByteArray> arguments;
    for (const char* argument : {directory, userFolder})
        if (argument != nullptr)
            arguments.append(QFile::encodeName(g_sampleFolder + QLatin1Char('/') + QString::fromLatin1(argument)));
    auto window = std::make_unique<CSCMAnalyzeUtil>("/usr/bin/qscmanalyzeutil", arguments);
    window->move(30, 30);
    window->show();
    window->raise();
    window->activateWindow();
    Settle();
    return window;
}

template <class Widget>
Widget* Child(QWidget* parent, const char* name)
{
    return parent->findChild<Widget*>(QString::fromLatin1(name));
}

void TourKinds()
{
    // Started in a folder without "SCMServDb" and without an argument.
    QDir::setCurrent(g_sampleFolder + QStringLiteral("/Empty"));
    Capture(OpenWindow(nullptr).get(), "window-empty");
    QDir::setCurrent(g_sampleFolder);
    Capture(OpenWindow("Empty").get(), "window-not-a-database");
    Capture(OpenWindow("SCMServDb").get(), "window-server");
    Capture(OpenWindow("SCMServDb/SCMRepos/Main").get(), "window-mainline");
    Capture(OpenWindow("Files/aaaaaaaa").get(), "window-archive");
    Capture(OpenWindow("Old/SCMServDb").get(), "window-old-server");
}

void TourMenus()
{
    auto window = OpenWindow("SCMServDb");
    const QList<QAction*> titles = window->menuBar()->actions();
    for (QAction* title : titles) {
        const QString text = title->text().remove(QLatin1Char('&'));
        tour::CaptureMenu(window.get(), title->menu(), text == QStringLiteral("File") ? "menu-file" : "menu-help");
    }
}

// The height a menu's picture takes with its sub-menus and captions.
int PictureHeight(QMenu* menu)
{
    int height = menu->sizeHint().height() + 24;
    for (QAction* action : menu->actions())
        if (action->menu() != nullptr)
            height += PictureHeight(action->menu());
    return height;
}

// Adds a caption and the drawn menu to column, then each of its sub-menus
// the same way, titled "parent ▸ sub-menu".
void AddMenuPicture(QVBoxLayout* column, QMenu* menu, const QString& caption)
{
    auto* label = new QLabel(caption);
    label->setStyleSheet(QStringLiteral("font-weight: bold"));
    column->addWidget(label);
    menu->ensurePolished();
    menu->resize(menu->sizeHint());
    auto* picture = new QLabel;
    picture->setPixmap(menu->grab());
    column->addWidget(picture);
    for (QAction* action : menu->actions())
        if (action->menu() != nullptr)
            AddMenuPicture(column, action->menu(),
                           caption + QStringLiteral(" \u25B8 ") + action->menu()->title().remove(QLatin1Char('&')));
}

// The client menu kinds 1-24 and 27 built on a test window that has every
// client action group, drawn side by side in columns on one picture so
// that their texts and mnemonics can be read.
void TourClientMenus()
{
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Client menus test window"));
    auto* actions = new CSCMActions(&window);
    SCMLoadToolbarResources(false);
    for (int group : {0, 2, 3, 4, 5, 6, 7, 10, 11, 9})
        actions->InitializeActionGroup(static_cast<CSCMActions::SCMActionGroup>(group), &window);

    const char* const mainTitles[] = {menustring_File,  menustring_Edit,   menustring_View,
                                      menustring_Activities, menustring_Repo, menustring_Branch,
                                      menustring_Tools, menustring_Window, menustring_Help};
    for (int kind = CSCMPopupMenu::MainFileMenu; kind <= CSCMPopupMenu::MainHelpMenu; ++kind) {
        auto* menu = new CSCMPopupMenu(&window, nullptr);
        menu->CreateMenu(kind, actions);
        menu->setTitle(QString::fromUtf8(mainTitles[kind - 1]));
        window.menuBar()->addMenu(menu);
    }

    auto* sheet = new QWidget;
    auto* columns = new QHBoxLayout(sheet);
    QVBoxLayout* column = nullptr;
    int columnHeight = 0;
    constexpr int kColumnHeight = 960;
    for (int kind = CSCMPopupMenu::MainFileMenu; kind <= CSCMPopupMenu::ConverterMenu; ++kind) {
        if (kind == CSCMPopupMenu::MainWindowMenu || kind == CSCMPopupMenu::AnalyzerFileMenu ||
            kind == CSCMPopupMenu::AnalyzerHelpMenu)
            continue;
        auto* menu = new CSCMPopupMenu(&window, nullptr);
        menu->CreateMenu(kind, actions);
        const int height = PictureHeight(menu);
        if (column == nullptr || columnHeight + height > kColumnHeight) {
            column = new QVBoxLayout;
            column->setAlignment(Qt::AlignTop);
            columns->addLayout(column);
            columnHeight = 0;
        }
        columnHeight += height;
        AddMenuPicture(column, menu, QStringLiteral("kind %1").arg(kind));
    }
    window.setCentralWidget(sheet);
    // The sheet is wider than the screen, so the window paints itself.
    tour::CapturePainted(&window, "client-menus");
}

void TourOptions()
{
    auto mainline = OpenWindow("SCMServDb/SCMRepos/Main");
    CaptureModal("options-mainline", [&mainline]() { mainline->slotAnalyze(); });
    auto archive = OpenWindow("Files/aaaaaaaa");
    CaptureModalSteps({{"options-archive",
                        [](QWidget* dialog) {
                            // With delta files on, the data file can be picked.
                            Child<QCheckBox>(dialog, "m_pcheckboxArchiveDelta")->click();
                            Settle(200);
                            Capture(dialog, "options-archive-delta");
                            dialog->close();
                        }}},
                      [&archive]() { archive->slotAnalyze(); });
    auto server = OpenWindow("SCMServDb");
    CaptureModalSteps({{"question-all-mainlines", [](QWidget* box) { PressButton(box, QStringLiteral("Yes")); }},
                       {"options-server", nullptr}},
                      [&server]() { server->slotAnalyze(); });
}

// Runs Analyze on the server database with every mainline; the picture of
// the run in progress is taken at the first progress step with a text,
// and with cancel the run is cancelled there.
void TourRun(const char* runningName, const char* endName, bool cancel)
{
    auto window = OpenWindow("SCMServDb");
    auto* progress = Child<QProgressBar>(window.get(), "m_pprogressBar");
    auto* status = Child<QLabel>(window.get(), "m_plabelStatus");
    bool captured = false;
    QObject::connect(progress, &QProgressBar::valueChanged, window.get(), [&]() {
        if (captured || g_pCSCMAnalyzeUtil == nullptr || status->text().isEmpty() || !progress->isVisible())
            return;
        captured = true;
        Settle(300);
        if (runningName != nullptr)
            Capture(window.get(), runningName);
        if (cancel)
            Child<QPushButton>(window.get(), "m_pbuttonCancel")->click();
    });
    CaptureModalSteps({{nullptr, [](QWidget* box) { PressButton(box, QStringLiteral("Yes")); }},
                       {nullptr, [](QWidget* dialog) { PressButton(dialog, QStringLiteral("OK")); }}},
                      [&window]() { window->slotAnalyze(); });
    if (!captured)
        tour::ReportFailure("the run showed no progress");
    Settle();
    Capture(window.get(), endName);
}

void TourRuns()
{
    TourRun("window-running", "window-canceled", true);
    TourRun(nullptr, "window-finished", false);
}

void TourDialogs()
{
    auto mainline = OpenWindow("SCMServDb/SCMRepos/Main");
    CaptureModal("question-repair", [&mainline]() { mainline->slotRepair(); });
    CaptureModal("compact-prompt", [&mainline]() { mainline->slotCompact(); });
    CaptureModal("open-database-from-mainline", [&mainline]() { mainline->slotactionOpenDatabase(); });
    auto server = OpenWindow("SCMServDb");
    CaptureModalSteps({{"open-database",
                        [](QWidget* dialog) {
                            Child<QListWidget>(dialog, "m_plistboxDB")->setCurrentRow(1);
                            Settle(200);
                            Capture(dialog, "open-database-mainline-selected");
                            dialog->close();
                        }}},
                      [&server]() { server->slotactionOpenDatabase(); });
    CaptureModal("help-settings", [&server]() { server->slotactionHelpSettings(); });
    CaptureModal("about", [&server]() { server->slotactionHelpAbout(); });
    CaptureModal("print-dialog", [&server]() { server->slotPrint(); });

    // Without a configuration file: Open Database proposes the program's
    // folder, which holds no database; help settings cannot be saved.
    const CKRString configuration = CKRRegistryInd::SetSystemConfigFolder(Path(QStringLiteral("Empty/")));
    auto empty = OpenWindow("Empty");
    CaptureModal("open-database-no-configuration", [&empty]() { empty->slotactionOpenDatabase(); });
    CaptureModalSteps({{nullptr, [](QWidget* dialog) { PressButton(dialog, QStringLiteral("OK")); }},
                       {"help-settings-not-saved", nullptr}},
                      [&empty]() { empty->slotactionHelpSettings(); });
    CKRRegistryInd::SetSystemConfigFolder(configuration);
}

// Double-clicks the conflict row of login, which opens its single-conflict
// dialog.
void OpenConflictRow(QWidget* dialog, const char* login)
{
    auto* list = Child<QTreeWidget>(dialog, "m_listUserConflictList");
    const QList<QTreeWidgetItem*> rows = list->findItems(QString::fromLatin1(login), Qt::MatchExactly, 0);
    if (rows.isEmpty()) {
        tour::ReportFailure(login);
        return;
    }
    list->setCurrentItem(rows.first());
    emit list->itemDoubleClicked(rows.first(), 0);
}

// Runs steps once the modal dialog of that object name is shown, polling
// from Start on.
class WaitingForDialog
{
public:
    WaitingForDialog(const char* objectName, std::vector<tour::ModalStep> steps)
        : m_name(QString::fromLatin1(objectName)), m_steps(std::move(steps))
    {
        m_poll.setInterval(100);
        QObject::connect(&m_poll, &QTimer::timeout, [this]() {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal->objectName() != m_name || !modal->isVisible())
                return;
            m_poll.stop();
            CaptureModalSteps(m_steps, []() {});
        });
    }
    void Start() { m_poll.start(); }
    bool Waiting() const { return m_poll.isActive(); }

private:
    QString m_name;
    std::vector<tour::ModalStep> m_steps;
    QTimer m_poll;
};

// Convert on the conversion's sample: the warning, the folder dialog
// (filled from the second start argument), the conflict list, a
// single-conflict dialog for a login conflict, a name conflict refused and
// then edited, a deletion, the resolved list, and the report.
void TourConversion()
{
    auto window = OpenWindow("Convert/SCMServDb", "Convert/users");
    const std::vector<tour::ModalStep> conflictSteps = {
        {"convert-conflicts",
         [](QWidget* dialog) {
             OpenConflictRow(dialog, "carol");
             OpenConflictRow(dialog, "dave");
             OpenConflictRow(dialog, "eve");
             Child<QComboBox>(dialog, "m_comboMergeAction")->setCurrentIndex(2);
             Settle(200);
             Capture(dialog, "convert-conflicts-resolved");
             PressButton(dialog, QStringLiteral("Continue Conversion"));
         }},
        {"convert-resolve-username",
         [](QWidget* single) {
             Child<QComboBox>(single, "m_comboMergeAction")->setCurrentIndex(1);
             PressButton(single, QStringLiteral("OK"));
         }},
        {"convert-resolve-name",
         [](QWidget* single) {
             Child<QLineEdit>(single, "m_lineFirstName")->setText(QStringLiteral("Bob"));
             Child<QLineEdit>(single, "m_lineLastName")->setText(QStringLiteral("Baker"));
             PressButton(single, QStringLiteral("OK"));
             Child<QLineEdit>(single, "m_lineFirstName")->setText(QStringLiteral("David"));
             Child<QLineEdit>(single, "m_lineLastName")->setText(QStringLiteral("Miller"));
             Settle(200);
             Capture(single, "convert-resolve-name-edited");
             PressButton(single, QStringLiteral("OK"));
         }},
        {"convert-resolve-refused", [](QWidget* box) { PressButton(box, QStringLiteral("OK")); }},
        {nullptr, [](QWidget* single) {
             Child<QRadioButton>(single, "m_radioDeleteUserInformation")->click();
             Settle(200);
             Capture(single, "convert-resolve-delete");
             PressButton(single, QStringLiteral("OK"));
         }}};
    // The folder dialog and the conflict list appear after the engine has
    // read the directory and the users, which may take longer than a step
    // waits: their steps start when they are there.
    WaitingForDialog conflicts("UserConflictResolution", conflictSteps);
    WaitingForDialog folder("SelectLSDbDir",
                            {{"convert-folder", [&conflicts](QWidget* dialog) {
                                  conflicts.Start();
                                  PressButton(dialog, QStringLiteral("OK"));
                              }}});
    CaptureModalSteps({{"convert-question",
                        [&folder](QWidget* box) {
                            folder.Start();
                            PressButton(box, QStringLiteral("Convert"));
                        }}},
                      [&window]() { window->slotConvert(); });
    if (folder.Waiting() || conflicts.Waiting())
        tour::ReportFailure("a dialog of the conversion did not appear");
    Settle();
    Capture(window.get(), "window-converted");
}

// The single-conflict dialog for the rows that show no directory user: a
// login another server user has too, and a login of blanks only.
void TourLoginRows()
{
    CVKUserList directory;
    CSCMUser carl, other, blank;
    carl.m_strLoginName = "carl";
    carl.m_strFirstName = "Carl";
    carl.m_strLastName = "Smith";
    other.m_strLoginName = "CARL ";
    other.m_strFirstName = "Carl";
    other.m_strLastName = "Jones";
    blank.m_strLoginName = "   ";
    blank.m_strFirstName = "Blank";
    blank.m_strLastName = "User";
    CSCMUserConflictItem sameLogin(&carl, nullptr, kNameConflictUsername);
    sameLogin.m_pSameLoginUser = &other;
    CSCMUserConflictItem blankLogin(&blank, nullptr, kNameConflictUsername);
    blankLogin.m_bNeedsLogin = true;
    const std::pair<const char*, CSCMUserConflictItem*> rows[] = {{"convert-resolve-same-login", &sameLogin},
                                                                  {"convert-resolve-blank-login", &blankLogin}};
    for (const auto& [name, row] : rows) {
        CSCMResolveConflictDlg dialog(nullptr);
        if (!dialog.InitializeUserConflictItem(row, &directory)) {
            tour::ReportFailure(name);
            continue;
        }
        CaptureModal(name, [&dialog]() { dialog.exec(); });
    }
}

void TourHelpBrowser()
{
    CSCMHelpBrowser browser;
    CKRString address("file://");
    address += CSCMAnalyzeUtil::DefaultHelpDirectory();
    address += "/wwhelp.htm?context=UserGuide&topic=UtilityMain";
    browser.OpenAddress(QString::fromUtf8(address.GetSafeStringPtr()));
    browser.move(30, 30);
    tour::CaptureShown(&browser, "help-browser");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    tour::SetOutputFolder(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    QTemporaryDir samples;
    if (!samples.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    g_sampleFolder = samples.path();
    if (!MakeSamples()) {
        std::fprintf(stderr, "the sample databases could not be made\n");
        return 1;
    }
    if (!SCMLoadAllResources())
        std::fprintf(stderr, "some embedded images did not load\n");
    InstallAnalyzerLogSink();

    TourKinds();
    TourMenus();
    TourClientMenus();
    TourOptions();
    TourRuns();
    TourDialogs();
    TourConversion();
    TourLoginRows();
    TourHelpBrowser();

    SetLogSink(KRLogSink());
    SCMUnloadAllResources();
    std::printf("%d screenshots\n", tour::SavedCount());
    return tour::SavedCount() > 0 && tour::FailedCount() == 0 ? 0 : 1;
}

// The compact prompt, the Open Database dialog and the About box.
#include "FrontendTestSupport.h"

#include "../analyzer/DatabaseFixtures.h"
#include "SCMAnalyzeCompactPromptDlg.h"
#include "SCMAnalyzeOpenDBDlg.h"
#include "SCMResources.h"
#include "ServerFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using fetest::AnswerModals;
using fetest::Child;
using fetest::FrontendTest;
using guitest::AllModalActionsRan;
using guitest::PressKey;
using guitest::WhenModalShown;

// Every control of the dialog says what it is, in lower case.
void ExpectAccessibleNames(const QWidget* dialog)
{
    // findChildren walks the whole tree below the dialog, so controls nested in group boxes are
    // checked as well as direct children.
    for (const QWidget* control : dialog->findChildren<QWidget*>()) {
        // Skips widgets the dialog did not name itself: Qt gives its internal helpers names
        // beginning with "qt_", such as a list's "qt_scrollarea_viewport".
        if (control->objectName().startsWith(QLatin1String("qt_")) || control->objectName().isEmpty())
            continue;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        // Comparing a name with its own lower-case form lets digits and punctuation pass and fails
        // on a single capital letter.
        EXPECT_EQ(control->accessibleName(), control->accessibleName().toLower());
        EXPECT_FALSE(control->accessibleDescription().isEmpty()) << control->objectName().toStdString();
        EXPECT_EQ(control->accessibleDescription(), control->accessibleDescription().toLower());
    }
}

// ---- compact prompt ---------------------------------------------------------

TEST_F(FrontendTest, CompactPromptForm)
{
    CSCMAnalyzer engine;
    // The engine is newly built, so the check box states tested below are its constructor's
    // defaults as the prompt reads them.
    CSCMAnalyzeCompactPromptDlg prompt(engine, nullptr);
    EXPECT_EQ(prompt.objectName(), QStringLiteral("CompactPrompt"));
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Compact Database"));
    EXPECT_TRUE(prompt.isModal());
    EXPECT_EQ(Child<QLabel>(&prompt, "m_ptextlabelWarning")->text(),
              QStringLiteral("Compacting the database modifies the data files on the disk.\n"
                             "Make sure you back up the files before continuing."));
    // The by-value form returns a null pixmap when the label has none, so a missing icon fails the
    // test instead of dereferencing a null pointer.
    EXPECT_FALSE(Child<QLabel>(&prompt, "m_ppixmapWarning")->pixmap(Qt::ReturnByValue).isNull());
    const std::pair<const char*, const char*> texts[] = {
        {"m_pcheckboxVersions", "Purge unreferenced file versions from archive storage"},
        {"m_pcheckboxCustomFields", "Purge removed custom field data"},
        {"m_pcheckboxThumbnails", "Purge cached thumbnail files"},
        {"m_pbuttonOK", "Compact"},
        {"m_pbuttonAnalyze", "Analyze"},
        {"m_pbuttonCancel", "Cancel"},
        {"m_pradioButtonRecompressOnly", "Recompress LZW12 Only"},
        {"m_pradioButtonCompressAll", "Compress all files"},
        {"m_pradioButtonUncompressAll", "Uncompress all files"},
        {"m_pradioButtonDoNothing", "Do nothing"}};
    // Looking the controls up as QAbstractButton, the common base of check boxes, push buttons and
    // radio buttons, lets one loop check the whole table.
    for (const auto& [name, text] : texts)
        EXPECT_EQ(Child<QAbstractButton>(&prompt, name)->text(), QString::fromLatin1(text)) << name;
    // The first prompt offers the engine's defaults: only thumbnails.
    EXPECT_FALSE(Child<QCheckBox>(&prompt, "m_pcheckboxVersions")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(&prompt, "m_pcheckboxCustomFields")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&prompt, "m_pcheckboxThumbnails")->isChecked());
    EXPECT_TRUE(Child<QGroupBox>(&prompt, "m_pbuttonGroupCompressionOptions")->isHidden());
    // Equal minimum and maximum sizes mean that the user cannot resize the prompt.
    EXPECT_EQ(prompt.minimumSize(), prompt.maximumSize());
    ExpectAccessibleNames(&prompt);

    // The focus walk below skips widgets that are not visible, and the children of an unshown
    // dialog are never visible. Without this call the inner loop would go round the focus ring for
    // ever.
    prompt.show();
    QWidget* next = Child<QCheckBox>(&prompt, "m_pcheckboxVersions");
    QStringList order;
    // Six steps for the six controls expected: a name is recorded before moving on, so the widget
    // reached after the sixth step is not looked at.
    for (int i = 0; i < 6; ++i) {
        order.append(next->objectName());
        next = next->nextInFocusChain();
        // The focus chain also links widgets that Tab does not stop at, such as labels, and hidden
        // ones. Both are passed over so that the list holds what a user would reach with the key.
        while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible())
            next = next->nextInFocusChain();
    }
    EXPECT_EQ(order, (QStringList{"m_pcheckboxVersions", "m_pcheckboxCustomFields", "m_pcheckboxThumbnails",
                                  "m_pbuttonOK", "m_pbuttonAnalyze", "m_pbuttonCancel"}));
}

// Four prompts run in turn on one engine, so each starts from what the earlier ones stored. The
// results of exec() tell the caller which way it was left: 1 for Compact, 2 for Analyze, 0 for
// Cancel or Escape.
TEST_F(FrontendTest, CompactPromptAnswers)
{
    CSCMAnalyzer engine;
    // Any start value other than 0 would do: it lets the test tell a choice that was kept (3 after
    // Analyze) from one that was reset (0 after Compact).
    engine.m_nCompressionOption = 3;
    // Analyze stores the choices (shown again by the next prompt) and keeps
    // the compression choice; Compact sets it to 0; Cancel and Escape
    // change nothing.
    {
        CSCMAnalyzeCompactPromptDlg prompt(engine, nullptr);
        Child<QCheckBox>(&prompt, "m_pcheckboxCustomFields")->click();
        // The answer has to be registered before exec(), which does not return until the dialog
        // has closed.
        WhenModalShown([](QWidget* shown) { Child<QPushButton>(shown, "m_pbuttonAnalyze")->click(); });
        EXPECT_EQ(prompt.exec(), 2);
    }
    EXPECT_TRUE(engine.m_bPurgeRemovedCustomFieldData);
    EXPECT_EQ(engine.m_nCompressionOption, 3);
    {
        CSCMAnalyzeCompactPromptDlg prompt(engine, nullptr);
        // This is a new prompt object, so a ticked box can only come from the value Analyze stored
        // in the engine.
        EXPECT_TRUE(Child<QCheckBox>(&prompt, "m_pcheckboxCustomFields")->isChecked());
        // Thumbnails start ticked, so this click clears the box. Escape drops the change, which is
        // why the engine's flag is still true afterwards.
        Child<QCheckBox>(&prompt, "m_pcheckboxThumbnails")->click();
        WhenModalShown([](QWidget* shown) { PressKey(shown, Qt::Key_Escape); });
        EXPECT_EQ(prompt.exec(), 0);
    }
    EXPECT_TRUE(engine.m_bPurgeThumbnails);
    {
        CSCMAnalyzeCompactPromptDlg prompt(engine, nullptr);
        // Ticks a box that starts clear; Cancel must leave the engine's flag false. The next
        // prompt makes the same click and keeps it through Compact.
        Child<QCheckBox>(&prompt, "m_pcheckboxVersions")->click();
        WhenModalShown([](QWidget* shown) { Child<QPushButton>(shown, "m_pbuttonCancel")->click(); });
        EXPECT_EQ(prompt.exec(), 0);
    }
    EXPECT_FALSE(engine.m_bPurgeUnreferencedVersions);
    {
        CSCMAnalyzeCompactPromptDlg prompt(engine, nullptr);
        Child<QCheckBox>(&prompt, "m_pcheckboxVersions")->click();
        WhenModalShown([](QWidget* shown) { PressKey(shown, Qt::Key_Return); });  // Compact is the default
        EXPECT_EQ(prompt.exec(), 1);
        // The prompt has closed by now, so isVisible() would be false for all of its children.
        // isHidden() asks for the group box's own state, which shows that it stayed out of the
        // prompt while that was up.
        EXPECT_TRUE(Child<QGroupBox>(&prompt, "m_pbuttonGroupCompressionOptions")->isHidden());
    }
    EXPECT_TRUE(engine.m_bPurgeUnreferencedVersions);
    EXPECT_EQ(engine.m_nCompressionOption, 0);
    EXPECT_TRUE(AllModalActionsRan());
}

// ---- Open Database ----------------------------------------------------------

class OpenDatabase : public FrontendTest
{
protected:
    // The base class goes first: Path() and WriteConfiguration() need the temporary folder and the
    // "etc" directory it prepares.
    void SetUp() override
    {
        FrontendTest::SetUp();
        // Main (active) and Archive (inactive) below SCMServDb/SCMRepos.
        ASSERT_TRUE(MakeServerFixture(fetest::Bytes(Path("SCMServDb"))));
        // Gives the tests a readable configuration without any database directory setting. A test
        // that needs one writes the file again, which replaces this text.
        WriteConfiguration("HelpDirectory:/nowhere\n");
    }

    // The texts of the database list from top to bottom; the position in the result is the row to
    // pass to setCurrentRow().
    QStringList Entries(const QWidget* dialog) const
    {
        QStringList entries;
        const auto* list = Child<QListWidget>(dialog, "m_plistboxDB");
        for (int i = 0; i < list->count(); ++i)
            entries.append(list->item(i)->text());
        return entries;
    }

    // The text of a line edit found by its object name, as the user sees it for the selected
    // entry.
    QString Shown(const QWidget* dialog, const char* edit) const { return Child<QLineEdit>(dialog, edit)->text(); }

    // A member of the fixture, so it is new for each test and outlives the dialogs made in the
    // test body, which are constructed on it.
    CSCMAnalyzer m_engine;
};

// Row 0 is the server database and the active mainline follows; the inactive Archive is left out.
// Selecting a row updates both fields, and accepting returns the directory of the selected row.
TEST_F(OpenDatabase, FormAndAServerDatabaseWithItsActiveMainlines)
{
    // Comes before the dialog is built, because the constructor already works out the base
    // directory and fills the list; nothing here waits for the dialog to be shown.
    m_engine.SetDBDirectory(fetest::Bytes(Path("SCMServDb")), nullptr);
    CSCMAnalyzeOpenDBDlg dialog(m_engine, nullptr, "/opt/drevanta/bin/");
    EXPECT_EQ(dialog.objectName(), QStringLiteral("OpenDatabase"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Open Database"));
    EXPECT_EQ(Child<QLabel>(&dialog, "textLabel1")->text(), QStringLiteral("Current Database:"));
    EXPECT_EQ(Child<QLabel>(&dialog, "textLabel1_2")->text(), QStringLiteral("Database Description:"));
    EXPECT_EQ(Child<QLabel>(&dialog, "textLabel2")->text(), QStringLiteral("Directory:"));
    EXPECT_EQ(Child<QPushButton>(&dialog, "m_pbuttonBrowse")->text(), QStringLiteral("Browse"));
    EXPECT_EQ(Child<QPushButton>(&dialog, "m_pbuttonOK")->text(), QStringLiteral("OK"));
    EXPECT_EQ(Child<QPushButton>(&dialog, "m_pbuttonCancel")->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(Child<QLineEdit>(&dialog, "m_peditDescription")->isReadOnly());
    EXPECT_TRUE(Child<QLineEdit>(&dialog, "m_peditDir")->isReadOnly());
    ExpectAccessibleNames(&dialog);

    EXPECT_EQ(Entries(&dialog), (QStringList{"Drevanta SCM Server", "Main"}));
    // The engine was given the path without a final slash, but a detected base is shown with one:
    // "SCMServDb" becomes "SCMServDb/".
    const QString base = fetest::Text(Path("SCMServDb/"));
    EXPECT_EQ(Shown(&dialog, "m_peditDir"), base);
    EXPECT_EQ(Shown(&dialog, "m_peditDescription"), QStringLiteral("Directory contains a Drevanta SCM Server database."));
    Child<QListWidget>(&dialog, "m_plistboxDB")->setCurrentRow(1);
    EXPECT_EQ(Shown(&dialog, "m_peditDir"), base + QStringLiteral("SCMRepos/Main/"));
    EXPECT_EQ(Shown(&dialog, "m_peditDescription"),
              QStringLiteral("Directory contains a Drevanta SCM Mainline database."));
    // Return stands for OK here, so exec() gives 1 and the choice made in the list is kept.
    WhenModalShown([](QWidget* shown) { PressKey(shown, Qt::Key_Return); });
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(fetest::Text(dialog.GetChosenDirectory().GetSafeStringPtr()), base + QStringLiteral("SCMRepos/Main/"));
}

// Follows the sources of the base directory: first the engine's detected database, then the
// configured directory, then the program's folder. For the first, "SCMServDb/SCMRepos/Main" is cut
// back to "SCMServDb/".
TEST_F(OpenDatabase, BaseDirectoryRules)
{
    // A mainline in the usual layout: its server database.
    m_engine.SetDBDirectory(fetest::Bytes(Path("SCMServDb/SCMRepos/Main")), nullptr);
    {
        CSCMAnalyzeOpenDBDlg dialog(m_engine, nullptr, "/opt/drevanta/bin/");
        EXPECT_EQ(fetest::Text(dialog.GetBaseDirectory().GetSafeStringPtr()), fetest::Text(Path("SCMServDb/")));
        EXPECT_EQ(Entries(&dialog), (QStringList{"Drevanta SCM Server", "Main"}));
    }
    // ... but not when a directory setting is configured; nothing detected
    // and "ApplicationServerDbDirectory" set: that directory.
    WriteConfiguration("ApplicationServerDbDirectory:" + Path("SCMServDb") + "\nApplicationRepoDbDirectory:" +
                       Path("repos") + "\n");
    // The first pass has a detected mainline and the second a path that does not exist; with the
    // setting present both must end at the same base.
    for (const char* detected : {"SCMServDb/SCMRepos/Main", "nothing"}) {
        m_engine.SetDBDirectory(fetest::Bytes(Path(detected)), nullptr);
        CSCMAnalyzeOpenDBDlg dialog(m_engine, nullptr, "/opt/drevanta/bin/");
        // A configured directory comes back as it was written, without the final slash that a
        // detected one gets above.
        EXPECT_EQ(fetest::Text(dialog.GetBaseDirectory().GetSafeStringPtr()), fetest::Text(Path("SCMServDb")));
        // A mainline entry resolves under the repository setting.
        Child<QListWidget>(&dialog, "m_plistboxDB")->setCurrentRow(1);
        // The mainline follows the repository setting, not the base: "repos" gives "repos/Main/",
        // although the base is "SCMServDb".
        EXPECT_EQ(Shown(&dialog, "m_peditDir"), fetest::Text(Path("repos/Main/")));
    }
    // No settings and no "ApplicationDirectory": the program's folder.
    const QString current = QDir::currentPath();
    // Rewriting the file drops both directory settings. The engine still points at "nothing" from
    // the loop's last pass, so only the program's folder remains as a source.
    WriteConfiguration("HelpDirectory:/nowhere\n");
    // Creates the database folder empty: the base can be found, yet there is nothing to list,
    // which leads to the disabled list and the message below.
    fs::create_directories(Path("bin/SCMServDb"));
    {
        CSCMAnalyzeOpenDBDlg dialog(m_engine, nullptr, (Path("bin") + "/").c_str());
        EXPECT_EQ(fetest::Text(dialog.GetBaseDirectory().GetSafeStringPtr()), fetest::Text(Path("bin/SCMServDb/")));
        EXPECT_TRUE(Entries(&dialog).isEmpty());
        EXPECT_FALSE(Child<QListWidget>(&dialog, "m_plistboxDB")->isEnabled());
        EXPECT_EQ(Shown(&dialog, "m_peditDescription"),
                  QStringLiteral("***** Directory does not contain a Drevanta SCM database. *****"));
        // The field shows the start of a description wider than itself.
        EXPECT_EQ(Child<QLineEdit>(&dialog, "m_peditDescription")->cursorPosition(), 0);
    }
    // ... which becomes the current directory, so later logs go there.
    EXPECT_EQ(QDir::currentPath(), fetest::Text(Path("bin")));
    // The current directory belongs to the whole process, so the one saved above, the test's own
    // folder, is put back.
    QDir::setCurrent(current);
}

// The dialog only reads the configuration: a missing file means no
// settings and no message; one that cannot be read is reported.
TEST_F(OpenDatabase, MissingConfigurationIsNoErrorAnUnreadableOneIsReported)
{
    // Removes the file that SetUp wrote, so the dialog meets a configuration folder without a
    // configuration.
    fs::remove(Path("etc/vkscm.conf"));
    {
        CSCMAnalyzeOpenDBDlg dialog(m_engine, nullptr, "/opt/drevanta/bin/");
        EXPECT_EQ(fetest::Text(dialog.GetBaseDirectory().GetSafeStringPtr()),
                  QStringLiteral("/opt/drevanta/bin/SCMServDb/"));
    }
    // Opening the dialog must not have created the file as a side effect.
    EXPECT_FALSE(fs::exists(Path("etc/vkscm.conf")));

    // A directory under the file's name exists but cannot be read as a file. Unlike removed
    // permissions, this also holds when the tests run as root.
    fs::create_directory(Path("etc/vkscm.conf"));
    QString message;
    // Registered before the dialog is built, because the message box comes up inside the
    // constructor. The text is read before Return closes the box.
    WhenModalShown([&message](QWidget* box) {
        message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        PressKey(box, Qt::Key_Return);
    });
    CSCMAnalyzeOpenDBDlg dialog(m_engine, nullptr, "/opt/drevanta/bin/");
    EXPECT_TRUE(AllModalActionsRan());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Error checking server database configuration: "))) << message.toStdString();
    // After the report the dialog goes on as if there were no settings and falls back to the
    // program's folder.
    EXPECT_EQ(fetest::Text(dialog.GetBaseDirectory().GetSafeStringPtr()),
              QStringLiteral("/opt/drevanta/bin/SCMServDb/"));
}

// Browse (and F5) opens the directory chooser; the folder chosen is loaded
// and becomes the base, so its own mainlines resolve under it.
TEST_F(OpenDatabase, BrowseLoadsTheFolderAsTheBase)
{
    ASSERT_TRUE(MakeServerFixture(fetest::Bytes(Path("other/SCMServDb"))));
    m_engine.SetDBDirectory(fetest::Bytes(Path("SCMServDb")), nullptr);
    CSCMAnalyzeOpenDBDlg dialog(m_engine, nullptr, "/opt/drevanta/bin/");
    dialog.show();
    // Makes the action that picks a folder in the chooser. The path is captured by value: the
    // argument is a temporary that is gone by the time the chooser opens and the action runs.
    const auto choose = [](const std::string& folder) {
        return [folder](QWidget* shown) {
            auto* chooser = qobject_cast<QFileDialog*>(shown);
            // A failed ASSERT only leaves this action and keeps the dialog open; the fixture's
            // watchdog then closes it.
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Drevanta SCM Database Location"));
            chooser->setDirectory(fetest::Text(folder));
            chooser->selectFile(fetest::Text(folder));
            // QFileDialog declares accept() protected, while QDialog has it public. The call
            // through the base still runs the chooser's own version, since the function is
            // virtual.
            static_cast<QDialog*>(chooser)->accept();
        };
    };
    AnswerModals({choose(Path("other/SCMServDb"))});
    PressKey(&dialog, Qt::Key_F5);
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_EQ(Entries(&dialog), (QStringList{"Drevanta SCM Server", "Main"}));
    // The chosen folder is shown without a final slash, and the mainline entry below adds the
    // separator itself. Going back to row 0 must restore the plain path.
    EXPECT_EQ(Shown(&dialog, "m_peditDir"), fetest::Text(Path("other/SCMServDb")));
    Child<QListWidget>(&dialog, "m_plistboxDB")->setCurrentRow(1);
    EXPECT_EQ(Shown(&dialog, "m_peditDir"), fetest::Text(Path("other/SCMServDb/SCMRepos/Main/")));
    Child<QListWidget>(&dialog, "m_plistboxDB")->setCurrentRow(0);
    EXPECT_EQ(Shown(&dialog, "m_peditDir"), fetest::Text(Path("other/SCMServDb")));

    // Archive data: one entry; OK returns the folder. Cancelling the
    // chooser changes nothing.
    fs::create_directories(Path("archive"));
    MakeArchiveData(Path("archive"));
    AnswerModals({choose(Path("archive"))});
    QTest::mouseClick(Child<QPushButton>(&dialog, "m_pbuttonBrowse"), Qt::LeftButton);
    // The first chooser has already closed when the click returns, so this answer can only go to
    // the one F5 opens next.
    AnswerModals({[](QWidget* shown) { PressKey(shown, Qt::Key_Escape); }});
    PressKey(&dialog, Qt::Key_F5);
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_EQ(Entries(&dialog), QStringList{"Drevanta SCM Server Archive"});
    EXPECT_EQ(Shown(&dialog, "m_peditDescription"), QStringLiteral("Directory contains Drevanta archive data."));
    // The dialog was opened with show(), not exec(), so it is accepted directly; the chosen
    // directory can be read afterwards either way.
    dialog.accept();
    EXPECT_EQ(fetest::Text(dialog.GetChosenDirectory().GetSafeStringPtr()), fetest::Text(Path("archive")));
}

TEST_F(OpenDatabase, TheWindowOpensTheChosenDatabase)
{
    auto window = OpenWindowOn(Path("SCMServDb"));
    AnswerModals({[](QWidget* dialog) {
        Child<QListWidget>(dialog, "m_plistboxDB")->setCurrentRow(1);
        fetest::ClickButton(dialog, QStringLiteral("OK"));
    }});
    // Runs the dialog to its end, so the answer above must be in place first and the engine can be
    // checked as soon as the call returns.
    window->slotactionOpenDatabase();
    ASSERT_TRUE(AllModalActionsRan());
    CSCMAnalyzer& engine = window->GetAnalyzer();
    // The engine holds the mainline's path without the final slash that the dialog shows for the
    // same entry.
    EXPECT_EQ(std::string(engine.m_strDBDirectory.GetSafeStringPtr()), Path("SCMServDb/SCMRepos/Main"));
    EXPECT_TRUE(engine.m_bIsMainlineDB);
    EXPECT_EQ(Child<QLabel>(window.get(), "m_plabelMainline")->text(), QStringLiteral("Main"));
    EXPECT_TRUE(Child<QPushButton>(window.get(), "m_pbuttonCompact")->isEnabled());
    // Escape: nothing changes.
    AnswerModals({[](QWidget* dialog) { PressKey(dialog, Qt::Key_Escape); }});
    window->slotactionOpenDatabase();
    EXPECT_EQ(std::string(engine.m_strDBDirectory.GetSafeStringPtr()), Path("SCMServDb/SCMRepos/Main"));
}

// ---- About ------------------------------------------------------------------

// A mainline given by a relative path outside the usual layout: the dialog
// starts at the application folder, which it makes the current directory.
// Cancelled, it leaves the current directory where it was, so the window's
// relative directory (and its log file) still resolve there; accepted, the
// application folder stays the current directory.
TEST_F(OpenDatabase, CancelledItLeavesTheCurrentDirectory)
{
    fs::create_directories(Path("Main"));
    MakeMainline(Path("Main"), 12);
    fs::create_directories(Path("app/SCMServDb"));
    // Written before the window opens; "ApplicationDirectory" is what sends the dialog to the
    // "app" folder, whose "SCMServDb" is empty.
    WriteConfiguration("HelpDirectory:/nowhere\nApplicationDirectory:" + Path("app") + "\n");
    const std::string current = QDir::currentPath().toStdString();
    // "Main" is relative and resolves because the test's folder is the current directory. If that
    // moved, the same text would name another place.
    auto window = OpenWindowOn("Main");
    ASSERT_TRUE(window->GetAnalyzer().m_bIsMainlineDB);

    AnswerModals({[](QWidget* dialog) { PressKey(dialog, Qt::Key_Escape); }});
    window->slotactionOpenDatabase();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_EQ(QDir::currentPath().toStdString(), current);
    EXPECT_EQ(std::string(window->GetAnalyzer().m_strDBDirectory.GetSafeStringPtr()), "Main");
    EXPECT_TRUE(Child<QPushButton>(window.get(), "m_pbuttonAnalyze")->isEnabled());

    AnswerModals({fetest::Click("OK")});
    window->slotactionOpenDatabase();
    ASSERT_TRUE(AllModalActionsRan());
    // The current directory now differs from the one SetUp chose; TearDown puts the process back
    // where it was before the test.
    EXPECT_EQ(QDir::currentPath().toStdString(), Path("app"));
    EXPECT_EQ(std::string(window->GetAnalyzer().m_strDBDirectory.GetSafeStringPtr()), "");
}

TEST_F(FrontendTest, AboutBox)
{
    auto window = OpenWindow({});
    ASSERT_NE(g_ppixmapSCMSplashScreen, nullptr);
    // The About box takes its size from the splash image, so the expected values follow the image
    // instead of being fixed numbers.
    const QSize splash = g_ppixmapSCMSplashScreen->size();
    // The expectations sit inside the action, so without a dialog none of them would run. The flag
    // turns that case into a failure.
    bool checked = false;
    AnswerModals({[&](QWidget* about) {
        checked = true;
        EXPECT_EQ(about->windowTitle(), QStringLiteral("HelpAbout"));
        EXPECT_EQ(about->size(), splash);
        EXPECT_EQ(about->minimumSize(), about->maximumSize());
        auto* title = Child<QLabel>(about, "m_plabelTitle");
        EXPECT_EQ(title->text(), QStringLiteral("Drevanta SCM Database Analyzer"));
        EXPECT_EQ(title->font().weight(), 75);
        EXPECT_EQ(title->pos(), QPoint(9, 80));
        auto* version = Child<QLabel>(about, "m_plabelVersion");
        EXPECT_EQ(version->text(), QStringLiteral("2008.1.6 Build 23 (Linux)"));
        EXPECT_EQ(version->pos(), QPoint(9, 94));
        // The label must be at least 30 pixels wider than its text, so the bold title is not cut
        // off.
        EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()) + 30);
        auto* ok = Child<QPushButton>(about, "m_pbuttonOK");
        // An 80 by 30 button kept 6 pixels from the right and bottom edges: 86 - 80 = 6 and 36 -
        // 30 = 6. On a 400 by 300 image it would start at (314, 264).
        EXPECT_EQ(ok->geometry(), QRect(splash.width() - 86, splash.height() - 36, 80, 30));
        PressKey(about, Qt::Key_Escape);
    }});
    window->slotactionHelpAbout();
    EXPECT_TRUE(checked);
}

}  // namespace

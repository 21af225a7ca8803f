// The main window: texts and layout, the start directory, the rules that
// enable the run buttons and the advanced options for each kind of
// directory, and the keys.
#include "FrontendTestSupport.h"

#include "../analyzer/DatabaseFixtures.h"
#include "FixtureArchives.h"
#include "KRStringList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

using fetest::Child;
using fetest::FrontendTest;
using guitest::AllModalActionsRan;
using guitest::PressKey;
using guitest::WhenModalShown;

// The order matters: RunButtonStates pairs entry i with letter i of its own array, so the two
// lists have to be changed together. TextsLayoutAndStartState has a separate list of buttons with
// their texts.
const char* const kRunButtons[] = {"m_pbuttonAnalyze", "m_pbuttonRepair", "m_pbuttonCompact", "m_pbuttonConvert"};

// "A R C -" style: the letter of each enabled run button, '-' for one
// disabled (Analyze, Repair, Compact, Convert).
std::string RunButtonStates(const QWidget* window)
{
    std::string states;
    const char letters[] = {'A', 'R', 'C', 'V'};
    // The bound 4 stands for the length of both arrays, so another button needs a name, a letter
    // and a new bound. With Analyze and Repair enabled and the other two disabled the result is
    // "AR--"; the position is kept, so a lone Convert gives "---V".
    for (int i = 0; i < 4; ++i)
        states += Child<QPushButton>(window, kRunButtons[i])->isEnabled() ? letters[i] : '-';
    return states;
}

// The advanced options' controls, each as "name:state", the state being
// e (enabled) or d (disabled), c when checked, h when hidden.
std::string OptionStates(const QWidget* window)
{
    // The dialog is looked up through the window, so the states can be read both before the dialog
    // has been opened and while it is on screen.
    const auto* dialog = Child<QDialog>(window, "m_pdialogOptions");
    std::string states;
    for (const char* name :
         {"m_pcheckboxLabelScan", "m_pcheckboxArchiveDelta", "m_pcheckboxExtract", "m_pcomboDataFile",
          "m_pcheckboxThumbnails", "m_pcheckboxCrossCheck", "m_pcheckboxIgnoreOld", "m_pcheckboxReplaceMissing",
          "m_pcheckboxVerbose"}) {
        const auto* control = Child<QWidget>(dialog, name);
        std::string state = control->isEnabled() ? "e" : "d";
        // The cast gives null for the combo box, which therefore can't get a "c". The letters are
        // added in a fixed order, enabled state, checked, hidden, so a disabled, checked box reads
        // "dc" and a disabled, hidden one "dh".
        if (const auto* box = qobject_cast<const QCheckBox*>(control); box != nullptr && box->isChecked())
            state += "c";
        // isHidden() tells whether the control itself was hidden. isVisible() would be false for
        // all controls as long as the dialog is closed, and the table test reads them in that
        // state.
        if (control->isHidden())
            state += "h";
        std::string shortName(name);
        // Cuts the name before its first capital: "m_pcheckboxLabelScan" becomes "LabelScan" and
        // "m_pcomboDataFile" becomes "DataFile". A name without a capital would come out empty,
        // since the search then returns npos and erase removes the whole string.
        shortName.erase(0, shortName.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));  // "m_pcheckbox", "m_pcombo"
        // The space also follows the last entry, so expected strings have to end with one.
        states += shortName + ":" + state + " ";
    }
    return states;
}

TEST_F(FrontendTest, TextsLayoutAndStartState)
{
    auto window = OpenWindow({});
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Drevanta SCM Analyze Utility"));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_GE(window->width(), 690);
    EXPECT_GE(window->height(), 549);
    EXPECT_TRUE(window->acceptDrops());
    EXPECT_TRUE(window->statusBar()->isVisible());

    QStringList labels;
    // findChildren returns the labels in child order, so the comparison also fixes the order in
    // which they were added. Labels without text are left out, which keeps those filled in later
    // from disturbing the list of captions.
    for (const QLabel* label : window->centralWidget()->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            labels.append(label->text());
    EXPECT_EQ(labels, (QStringList{"Database Directory:", "Database Format:", "Mainline Branch Name:", "Results:"}));

    const std::pair<const char*, const char*> buttons[] = {
        {"m_pbuttonAnalyze", "Analyze"}, {"m_pbuttonRepair", "Repair"},   {"m_pbuttonCompact", "Compact"},
        {"m_pbuttonConvert", "Convert"}, {"m_pbuttonCancel", "Cancel Processing"},
        {"m_pbuttonClose", "Close"},     {"m_pbuttonPrint", "Print Results"}};
    for (const auto& [name, text] : buttons)
        EXPECT_EQ(Child<QPushButton>(window.get(), name)->text(), QString::fromLatin1(text)) << name;
    // Nothing has been detected yet, so no run is offered. The later tests start from a directory
    // and see buttons come on by kind.
    EXPECT_EQ(RunButtonStates(window.get()), "----");
    EXPECT_FALSE(Child<QPushButton>(window.get(), "m_pbuttonCancel")->isEnabled());
    // A QPushButton answers Return when it is the default or an auto-default button;
    // KeysTabOrderMenusAndClose presses Return on this one.
    EXPECT_TRUE(Child<QPushButton>(window.get(), "m_pbuttonClose")->isDefault());
    // An empty view has nothing to print.
    EXPECT_FALSE(Child<QPushButton>(window.get(), "m_pbuttonPrint")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(window.get(), "m_pbuttonPrint")->autoDefault());
    EXPECT_TRUE(Child<QProgressBar>(window.get(), "m_pprogressBar")->isHidden());
    EXPECT_TRUE(Child<QLabel>(window.get(), "m_plabelStatus")->text().isEmpty());
    const auto* results = Child<QTextEdit>(window.get(), "m_ptexteditResults");
    EXPECT_TRUE(results->isReadOnly());
    EXPECT_FALSE(results->isUndoRedoEnabled());
    EXPECT_EQ(results->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_TRUE(results->toPlainText().isEmpty());

    // The advanced options: title, texts in order, two boxes never shown,
    // fixed 80 x 25 buttons, a size that cannot change.
    auto* dialog = Child<QDialog>(window.get(), "m_pdialogOptions");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Advanced Analyze Options"));
    EXPECT_TRUE(dialog->isModal());
    QStringList boxes;
    // findChildren doesn't look at visibility, so the hidden boxes are in the list as well, and
    // their texts are compared like the others.
    for (const QCheckBox* box : dialog->findChildren<QCheckBox*>())
        boxes.append(box->text());
    EXPECT_EQ(boxes, (QStringList{"Full scan of archive for labels", "Analyze archive delta files/directories",
                                  "Extract all revisions (very slow)", "Analyze thumbnail cache",
                                  "Cross-check repository database against archive delta files",
                                  "Ignore old problems", "Replace missing revisions with empty files",
                                  "verbose reporting"}));
    EXPECT_TRUE(Child<QCheckBox>(dialog, "m_pcheckboxVerbose")->isHidden());
    EXPECT_TRUE(Child<QComboBox>(dialog, "m_pcomboDataFile")->isEditable());
    for (const char* name : {"m_pbuttonOptionsOK", "m_pbuttonOptionsCancel"})
        EXPECT_EQ(Child<QPushButton>(dialog, name)->size(), QSize(80, 25)) << name;
    EXPECT_EQ(Child<QPushButton>(dialog, "m_pbuttonOptionsOK")->text(), QStringLiteral("OK"));
    EXPECT_EQ(Child<QPushButton>(dialog, "m_pbuttonOptionsCancel")->text(), QStringLiteral("Cancel"));
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

    // Every control says what it is, in lower case.
    for (QWidget* root : {static_cast<QWidget*>(window->centralWidget()), static_cast<QWidget*>(dialog)})
        for (const QWidget* control : root->findChildren<QWidget*>()) {
            // The search is recursive and also finds containers, the results view and the inner
            // parts of the combo box. Just buttons (push buttons and check boxes alike), labels
            // and combo boxes are held to the naming rule.
            if (qobject_cast<const QAbstractButton*>(control) == nullptr &&
                qobject_cast<const QLabel*>(control) == nullptr && qobject_cast<const QComboBox*>(control) == nullptr)
                continue;
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
            EXPECT_EQ(control->accessibleName(), control->accessibleName().toLower());
            // An accessible name is required, a description is not: an empty description equals
            // its own lower case and passes.
            EXPECT_EQ(control->accessibleDescription(), control->accessibleDescription().toLower());
        }
}

TEST_F(FrontendTest, StartDirectoryRule)
{
    namespace fs = std::filesystem;
    // No argument and no "SCMServDb" here: nothing is detected.
    {
        // The inner block destroys this window before the database directory is made, so the next
        // windows start afresh and detect it.
        auto window = OpenWindow({}, false);
        EXPECT_TRUE(window->GetAnalyzer().m_strDBDirectory.IsEmpty());
        EXPECT_TRUE(Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText().isEmpty());
    }
    fs::create_directory(Path("SCMServDb"));
    MakeServerDatabase(Path("SCMServDb"), 2);
    const std::string expected = m_folder.Path().toStdString() + "/SCMServDb";
    // No argument, "." and an empty argument have to lead to the same result: the "SCMServDb"
    // subdirectory, stored as a full path and not as a relative one.
    for (const QList<QByteArray>& arguments : {QList<QByteArray>{}, QList<QByteArray>{"."}, QList<QByteArray>{""}}) {
        auto window = OpenWindow(arguments, false);
        EXPECT_STREQ(window->GetAnalyzer().m_strDBDirectory.GetSafeStringPtr(), expected.c_str());
        EXPECT_EQ(Child<QLabel>(window.get(), "m_plabelDirectory")->text(), fetest::Text(expected));
        // The message starts with a line break, which is part of the text in the view.
        EXPECT_EQ(Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText(),
                  QStringLiteral("\nDirectory contains a Drevanta SCM Server database."));
        EXPECT_EQ(RunButtonStates(window.get()), "AR--");
    }
    // A relative directory is used as it stands; the second argument is the
    // conversion's first folder unless it is empty.
    auto relative = OpenWindow({"SCMServDb/", "/srv/userdir"}, false);
    EXPECT_STREQ(relative->GetAnalyzer().m_strDBDirectory.GetSafeStringPtr(), "SCMServDb");
    EXPECT_STREQ(relative->GetAnalyzer().m_strConversionOutputDir.GetSafeStringPtr(), "/srv/userdir");
    auto noFolder = OpenWindow({"SCMServDb", ""}, false);
    EXPECT_TRUE(noFolder->GetAnalyzer().m_strConversionOutputDir.IsEmpty());
}

// The directories of the enable table, made in the test's folder.
struct KindCase
{
    // More than a label for the trace: a name that begins with "archive data" makes the loop open
    // the subdirectory "m/aaaaaaaa" instead of the case's folder, so renaming such a row changes
    // what is tested.
    const char* name;
    // Receives the path of a folder that already exists and is empty, and fills it. Doing nothing
    // is valid and gives the "no database" row.
    std::function<void(const std::string&)> make;
    bool repair;               // a Repair run was the last run
    const char* buttons;       // RunButtonStates after detection
    const char* options;       // OptionStates after detection
};

// Builds a fresh folder and a fresh window for each row, so that neither files nor flags carry
// over from one row to the next, then compares both state strings with the table.
TEST_F(FrontendTest, EnableTableByKindFormatAndRepairFlag)
{
    namespace fs = std::filesystem;
    // ASSERT_TRUE can only be used in a function returning void, which this lambda is. When it
    // fails it leaves the lambda, not the test, so the loop still goes on to the checks of that
    // row.
    const auto archiveData = [](const std::string& folder) {
        fs::create_directories(folder);
        const CKRString mainline(folder.c_str());
        ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(mainline, "Files", CKRString(), "admin",
                                                                      nullptr, false));
        ASSERT_TRUE(fixture::AddArchivedFiles(mainline, "admin"));
    };
    // The format number decides the run buttons but not the options: server format 2 gives "AR--"
    // and format 1 just "---V", mainline format 12 gives "ARC-" and format 11 "----", with equal
    // option strings in each pair. The data file combo is shown for archive data alone. A proxy
    // server database gets the same states as no database at all.
    const KindCase cases[] = {
        {"server", [](const std::string& d) { MakeServerDatabase(d, 2); }, false, "AR--",
         "LabelScan:ec ArchiveDelta:e Extract:d DataFile:dh Thumbnails:e CrossCheck:e IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:dh "},
        {"old server", [](const std::string& d) { MakeServerDatabase(d, 1); }, false, "---V",
         "LabelScan:ec ArchiveDelta:e Extract:d DataFile:dh Thumbnails:e CrossCheck:e IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:dh "},
        {"mainline", [](const std::string& d) { MakeMainline(d, 12); }, false, "ARC-",
         "LabelScan:ec ArchiveDelta:e Extract:d DataFile:dh Thumbnails:e CrossCheck:e IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:dh "},
        {"old mainline", [](const std::string& d) { MakeMainline(d, 11); }, false, "----",
         "LabelScan:ec ArchiveDelta:e Extract:d DataFile:dh Thumbnails:e CrossCheck:e IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:dh "},
        {"mainline after a repair", [](const std::string& d) { MakeMainline(d, 12); }, true, "ARC-",
         "LabelScan:ec ArchiveDelta:d Extract:d DataFile:dh Thumbnails:e CrossCheck:e IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:dh "},
        {"archive data", [&archiveData](const std::string& d) { archiveData(d + "/m"); }, false, "ARC-",
         "LabelScan:ec ArchiveDelta:e Extract:d DataFile:d Thumbnails:e CrossCheck:e IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:eh "},
        // Repair switched all-mainlines off: no label or thumbnail scans.
        {"archive data after a repair", [&archiveData](const std::string& d) { archiveData(d + "/m"); }, true,
         "ARC-",
         "LabelScan:dc ArchiveDelta:e Extract:d DataFile:d Thumbnails:d CrossCheck:e IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:eh "},
        {"no database", [](const std::string&) {}, false, "----",
         "LabelScan:dc ArchiveDelta:d Extract:d DataFile:dh Thumbnails:d CrossCheck:d IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:dh "},
        {"proxy server database", [](const std::string& d) { MakeProxyDatabase(d); }, false, "----",
         "LabelScan:dc ArchiveDelta:d Extract:d DataFile:dh Thumbnails:d CrossCheck:d IgnoreOld:dc "
         "ReplaceMissing:dh Verbose:dh "},
    };
    int n = 0;
    for (const KindCase& c : cases) {
        // The checks below are the same lines for all rows; the trace adds the row's name to a
        // failure message.
        SCOPED_TRACE(c.name);
        // The counter is raised before use, so the folders are "case1", "case2" and so on, in
        // table order.
        const std::string folder = Path("case" + std::to_string(++n));
        fs::create_directory(folder);
        c.make(folder);
        std::string directory = folder;
        // rfind with position 0 can match just at the start, so this is a prefix test. It holds
        // for "archive data" and for "archive data after a repair".
        if (std::string(c.name).rfind("archive data", 0) == 0)
            directory += "/m/aaaaaaaa";
        auto window = OpenWindowOn(directory);
        if (c.repair) {
            // A Repair declined at its question leaves the repair flag set.
            WhenModalShown([](QWidget* box) { PressKey(box, Qt::Key_Escape); });
            // The question box blocks this call until it is closed, so the Escape has to be
            // arranged beforehand.
            window->slotRepair();
            // Proves that the question really came up. Without it, a Repair that returned early
            // would leave the row testing the wrong state.
            ASSERT_TRUE(AllModalActionsRan());
            // Works out both groups of controls again from the flags as the declined Repair left
            // them, before they are read below.
            window->UpdateAnalyzeUtilControls();
            window->UpdateAnalyzeOptionControls();
        }
        EXPECT_EQ(RunButtonStates(window.get()), c.buttons);
        // With all-mainlines on (its default), a server's mainline options
        // apply, which thumbnails and label scans need.
        EXPECT_EQ(OptionStates(window.get()), c.options);
    }
}

// Thumbnails count only for a mainline or all mainlines: with the archive
// data dialog opened for Analyze, which switches all-mainlines off, the
// label and thumbnail boxes are disabled; the combo lists an empty entry
// and the sorted data files and follows the delta box.
TEST_F(FrontendTest, ArchiveDataOptionsInTheAnalyzeDialog)
{
    namespace fs = std::filesystem;
    fs::create_directories(Path("m"));
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(fetest::Bytes(Path("m")), "Files", CKRString(),
                                                                  "admin", nullptr, false));
    ASSERT_TRUE(fixture::AddArchivedFiles(fetest::Bytes(Path("m")), "admin"));
    auto window = OpenWindowOn(Path("m/aaaaaaaa"));

    CKRStringList files;
    window->GetAnalyzer().GetListArchiveDirDataFiles(files);
    std::vector<std::string> sorted;
    // CKRStringList counts from 1, so the loop runs up to and including GetCount(). An empty list
    // skips it.
    for (unsigned int i = 1; i <= files.GetCount(); ++i)
        sorted.push_back(files.GetStringAt(i)->GetSafeStringPtr());
    std::sort(sorted.begin(), sorted.end());
    // Stops here if the files weren't found, since two empty lists would otherwise agree below.
    // The clicks also select combo entry 2, which needs at least two files behind the empty entry.
    ASSERT_EQ(sorted.size(), fixture::FixtureFiles().size());

    std::string states;
    QStringList items;
    std::vector<std::string> afterClicks;
    // Runs while slotAnalyze is waiting for its dialog. It only collects strings, through
    // references to the locals above, and the comparisons follow once the dialog is closed.
    WhenModalShown([&](QWidget* dialog) {
        states = OptionStates(window.get());
        auto* combo = Child<QComboBox>(dialog, "m_pcomboDataFile");
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        auto* delta = Child<QCheckBox>(dialog, "m_pcheckboxArchiveDelta");
        auto* extract = Child<QCheckBox>(dialog, "m_pcheckboxExtract");
        // Turning delta on enables both the extract box and the data file combo: "Extract:d
        // DataFile:d" becomes "Extract:e DataFile:e".
        delta->click();
        afterClicks.push_back(OptionStates(window.get()));
        extract->click();
        // Entry 0 is the empty one, so index 2 is the second data file in sorted order.
        combo->setCurrentIndex(2);
        delta->click();  // off again: extract is cleared
        afterClicks.push_back(OptionStates(window.get()));
        // On again, to show that extract comes back enabled but unchecked ("Extract:e", not
        // "Extract:ec"): the earlier tick is lost, not just covered up.
        delta->click();
        // Checking the cross-check enables the box for old problems, which was checked all along:
        // "IgnoreOld:dc" turns into "IgnoreOld:ec".
        Child<QCheckBox>(dialog, "m_pcheckboxCrossCheck")->click();
        afterClicks.push_back(OptionStates(window.get()));
        PressKey(dialog, Qt::Key_Escape);
    });
    window->slotAnalyze();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_EQ(states, "LabelScan:dc ArchiveDelta:e Extract:d DataFile:d Thumbnails:d CrossCheck:e IgnoreOld:dc "
                      "ReplaceMissing:dh Verbose:eh ");
    // The first entry is a null QString, which compares equal to the empty text of the combo's
    // first item.
    QStringList expected{QString()};
    for (const std::string& name : sorted)
        expected.append(QString::fromStdString(name));
    EXPECT_EQ(items, expected);
    EXPECT_EQ(afterClicks,
              (std::vector<std::string>{"LabelScan:dc ArchiveDelta:ec Extract:e DataFile:e Thumbnails:d CrossCheck:e IgnoreOld:dc "
                           "ReplaceMissing:dh Verbose:eh ",
                           "LabelScan:dc ArchiveDelta:e Extract:d DataFile:d Thumbnails:d CrossCheck:e IgnoreOld:dc "
                           "ReplaceMissing:dh Verbose:eh ",
                           "LabelScan:dc ArchiveDelta:ec Extract:e DataFile:e Thumbnails:d CrossCheck:ec "
                           "IgnoreOld:ec ReplaceMissing:dh Verbose:eh "}));
    // A cancelled Analyze leaves the engine's options as they were.
    EXPECT_FALSE(window->GetAnalyzer().m_bAnalyzeArchiveDeltaFiles);
    // Delta and cross-check were both ticked when Escape was pressed, so a false value here shows
    // that the ticks stayed in the dialog.
    EXPECT_FALSE(window->GetAnalyzer().m_bCrossCheckArchiveFiles);
}

TEST_F(FrontendTest, KeysTabOrderMenusAndClose)
{
    namespace fs = std::filesystem;
    fs::create_directory(Path("main"));
    MakeMainline(Path("main"), 12);
    WriteConfiguration("ApplicationRepoDbDirectory:\n");
    auto window = OpenWindowOn(Path("main"));
    // Qt reports a focus widget only for an active window. The loop below uses
    // QApplication::focusWidget() without a null check, so the window has to be active first.
    QApplication::setActiveWindow(window.get());
    auto* analyze = Child<QPushButton>(window.get(), "m_pbuttonAnalyze");
    analyze->setFocus();
    // Convert and Cancel Processing are disabled: Tab passes them by.
    QStringList order;
    // The name is noted before Tab is pressed, so six rounds record six stops beginning with
    // Analyze, and the last Tab leads to a place that isn't recorded. The results view is one of
    // the stops and passes Tab on to Close. Print is reached too, so it is enabled here, unlike in
    // an empty window.
    for (int i = 0; i < 6; ++i) {
        order.append(QApplication::focusWidget()->objectName());
        PressKey(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"m_pbuttonAnalyze", "m_pbuttonRepair", "m_pbuttonCompact", "m_ptexteditResults",
                                  "m_pbuttonClose", "m_pbuttonPrint"}));

    // Alt+F opens the File menu.
    PressKey(window.get(), Qt::Key_F, Qt::AltModifier);
    // A menu opened by key doesn't block the caller as a modal dialog does, so it can be looked at
    // directly, without WhenModalShown.
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // The title keeps its "&", which marks F as the letter for Alt.
    EXPECT_EQ(qobject_cast<QMenu*>(popup)->title(), QStringLiteral("&File"));
    PressKey(popup, Qt::Key_Escape);
    // The second Escape goes to a popup if one is still open and otherwise to the window, so that
    // no menu is in the way when Ctrl+O is sent.
    PressKey(QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget() : window.get(),
             Qt::Key_Escape);

    // Ctrl+O opens Open Database; Escape closes it and changes nothing.
    QString title;
    WhenModalShown([&title](QWidget* dialog) {
        title = dialog->windowTitle();
        PressKey(dialog, Qt::Key_Escape);
    });
    // Returns after the dialog is closed, so the action that presses Escape had to be set up
    // first. If no dialog appeared, the title would stay empty and the comparison below would fail
    // too.
    PressKey(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(AllModalActionsRan());
    EXPECT_EQ(title, QStringLiteral("Open Database"));
    EXPECT_STREQ(window->GetAnalyzer().m_strDBDirectory.GetSafeStringPtr(), Path("main").c_str());

    // Enter on Close closes the window.
    auto* close = Child<QPushButton>(window.get(), "m_pbuttonClose");
    close->setFocus();
    PressKey(close, Qt::Key_Return);
    // The window object still belongs to the smart pointer after closing, so it can be asked
    // whether it is visible.
    EXPECT_FALSE(window->isVisible());
}

}  // namespace

// The find dialog and the help settings dialog.
#include "GuiTestSupport.h"

#include "SCMHelpSettingsDlg.h"
#include "VKFindTextDlg.h"

#include "KRString.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using guitest::AllModalActionsRan;
using guitest::PressKey;
using guitest::WhenModalShown;

// Looks a child up by type and object name among all descendants, which ties the tests to the
// names the form gives its widgets. A miss is recorded with the name, and null is returned:
// gtest's ASSERT macros cannot be used in a function that returns a value.
template <class Widget>
Widget* Child(QWidget* dialog, const char* name)
{
    Widget* child = dialog->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The temporary byte array lives until the end of the return statement, so the pointer stays valid
// while fromUTF8 reads it.
CKRString Utf8(const QString& text)
{
    return CKRString::fromUTF8(text.toUtf8().constData());
}

// ---- find dialog --------------------------------------------------------

TEST(FindDialog, FormAndRequest)
{
    CVKFindTextDlg dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("VKFindText"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Find"));
    auto* combo = Child<QComboBox>(&dialog, "m_pcomboBoxFindText");
    auto* up = Child<QRadioButton>(&dialog, "m_pradioButtonUp");
    auto* down = Child<QRadioButton>(&dialog, "m_pradioButtonDown");
    EXPECT_EQ(Child<QPushButton>(&dialog, "m_pFindBtn")->text(), QStringLiteral("&Find Next"));
    EXPECT_EQ(Child<QCheckBox>(&dialog, "m_pcheckBoxMatchWholeWord")->text(), QStringLiteral("Match &whole word"));
    // A new dialog has neither direction checked; SetFindForward has to choose one.
    EXPECT_FALSE(up->isChecked() || down->isChecked());

    // Backward comes first, so that the second call has to move the check from one radio button to
    // the other.
    dialog.SetFindForward(false);
    EXPECT_FALSE(dialog.GetFindForward());
    EXPECT_TRUE(up->isChecked());
    dialog.SetFindForward(true);
    EXPECT_TRUE(down->isChecked() && !up->isChecked());
    // The two boxes get opposite values, so a getter that read the wrong box would be noticed.
    dialog.SetMatchCase(true);
    dialog.SetMatchWholeWord(false);
    EXPECT_TRUE(dialog.GetMatchCase());
    EXPECT_FALSE(dialog.GetMatchWholeWord());

    // Text typed into the editor counts, also when never added to the list.
    combo->lineEdit()->setText(QString::fromUtf8("r\xC3\xA9sum\xC3\xA9"));
    CKRString text;
    // The text must come back as the same UTF-8 bytes it was built from, with each accented letter
    // as the pair C3 A9.
    EXPECT_STREQ(dialog.GetFindText(text).GetSafeStringPtr(), "r\xC3\xA9sum\xC3\xA9");
    // Neither setting nor reading the text adds it to the list; in the next test it is the Return
    // key that does.
    EXPECT_EQ(combo->count(), 0);
}

// Enters more terms than the list holds, then repeats one. The 25 terms run from "term 0" to "term
// 24"; with the oldest dropped, 5 to 24 remain, so "term 20" is still listed when it is entered
// again.
TEST(FindDialog, RemembersTwentyEntriesNewestFirstWithoutDuplicates)
{
    CVKFindTextDlg dialog;
    dialog.show();
    auto* combo = Child<QComboBox>(&dialog, "m_pcomboBoxFindText");
    // setText replaces what the previous round left in the field, and Return in the line edit then
    // records it. The combo pointer is captured by value.
    auto enter = [combo](const QString& text) {
        combo->lineEdit()->setText(text);
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    };
    for (int i = 0; i < 25; ++i)
        enter(QStringLiteral("term %1").arg(i));
    EXPECT_EQ(combo->count(), 20);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("term 24"));
    // A repeated term must neither lengthen the list nor appear twice. The count alone would not
    // show this, since a second copy could have pushed the oldest entry out; hence the count of
    // copies below.
    enter(QStringLiteral("term 20"));
    EXPECT_EQ(combo->count(), 20);
    int copies = 0;
    for (int i = 0; i < combo->count(); ++i)
        copies += combo->itemText(i) == QStringLiteral("term 20") ? 1 : 0;
    EXPECT_EQ(copies, 1);
}

// With show() instead of exec(), a search is only announced by the signal and the dialog stays
// open for the next one. Cancel is what closes it.
TEST(FindDialog, ModelessFindNextAndF3Signal)
{
    CVKFindTextDlg dialog;
    dialog.SetMatchCase(true);
    dialog.show();
    // The spy has to exist before the first click. Its count accumulates, so the 2 expected after
    // F3 means one further signal.
    QSignalSpy findNext(&dialog, &CVKFindTextDlg::SignalFindNext);
    Child<QPushButton>(&dialog, "m_pFindBtn")->click();
    EXPECT_EQ(findNext.count(), 1);
    EXPECT_TRUE(dialog.isVisible());
    // A search must leave the chosen options as they were.
    EXPECT_TRUE(dialog.GetMatchCase());
    PressKey(&dialog, Qt::Key_F3);
    EXPECT_EQ(findNext.count(), 2);
    // Escape is not the dialog's to handle.
    PressKey(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    Child<QPushButton>(&dialog, "m_pCancelBtn")->click();
    EXPECT_FALSE(dialog.isVisible());
}

// Under exec() the two ways to search differ: F3 emits the signal and leaves the dialog running,
// while the button ends it with Accepted and emits nothing.
TEST(FindDialog, ModalFindNextAcceptsAndCancelRejects)
{
    CVKFindTextDlg dialog;
    QSignalSpy findNext(&dialog, &CVKFindTextDlg::SignalFindNext);
    // Queued before exec(), which does not return until the dialog closes; the action runs inside
    // its event loop. F3 is pressed first because the click ends the run.
    WhenModalShown([](QWidget* shown) {
        PressKey(shown, Qt::Key_F3);
        shown->findChild<QPushButton*>(QStringLiteral("m_pFindBtn"))->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(findNext.count(), 1);  // the F3, not the button

    // The same dialog object runs a second time and must not keep the Accepted of the first run.
    WhenModalShown([](QWidget* shown) { shown->findChild<QPushButton*>(QStringLiteral("m_pCancelBtn"))->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(AllModalActionsRan());
}

// ---- help settings dialog -------------------------------------------------

// A browser (an executable file), a help directory with its start page, and
// the wrong things beside them.
class HelpSettings : public ::testing::Test
{
protected:
    // Builds the tree that the cases refer to by name. A directory has to be made before the files
    // in it, because neither opening a file nor mkdir creates missing parents.
    void SetUp() override
    {
        MakeFile(QStringLiteral("browser"), 0755);
        MakeFile(QStringLiteral("notes.txt"), 0644);
        Mkdir(QStringLiteral("help"));
        MakeFile(QStringLiteral("help/wwhelp.htm"), 0644);
        Mkdir(QStringLiteral("empty"));
        Mkdir(QStringLiteral("odd"));
        // A directory that bears the start page's name, so a check for mere existence would
        // wrongly pass.
        Mkdir(QStringLiteral("odd/wwhelp.htm"));
        Mkdir(QStringLiteral("locked"));
        // The page exists but has no permission bits, so only a check for readability can reject
        // it.
        MakeFile(QStringLiteral("locked/wwhelp.htm"), 0000);
    }
    // Fails a test that queued an action for a box that never came, and clears the queue for the
    // next test.
    void TearDown() override { EXPECT_TRUE(AllModalActionsRan()); }

    // Creates a small file with exactly the given mode. The mode is set by chmod after the file is
    // closed, because the umask would alter a mode given at creation, and a file of mode 0000
    // could not be reopened for writing. A failed ASSERT leaves only this helper, not the test.
    void MakeFile(const QString& name, mode_t mode)
    {
        QFile file(m_folder.File(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_EQ(chmod(QFile::encodeName(file.fileName()).constData(), mode), 0);
    }
    void Mkdir(const QString& name) { ASSERT_EQ(mkdir(QFile::encodeName(m_folder.File(name)).constData(), 0755), 0); }
    // An empty name stays an empty string and does not become the folder with a slash, so the rows
    // with "" really test an empty field.
    QString Path(const QString& name) const { return name.isEmpty() ? QString() : m_folder.File(name); }

    // Presses OK; the messages shown for it.
    QStringList PressOk(CSCMHelpSettingsDlg& dialog)
    {
        // Shared by this function and the queued action, so the list stays valid whichever of the
        // two is dropped first.
        auto messages = std::make_shared<QStringList>();
        // One action answers one box. A second message for the same press would find nothing
        // queued to close it.
        WhenModalShown([messages](QWidget* shown) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            messages->append(box != nullptr ? box->text() : QStringLiteral("(not a message box)"));
            // The message box's title has a leading blank; the dialog's own title, "Help
            // Settings", has none.
            EXPECT_EQ(shown->windowTitle(), QStringLiteral(" Help Settings"));
            PressKey(shown, Qt::Key_Escape);
        });
        // The click runs synchronously: a message opens its own event loop inside this call, where
        // the action reads and closes it. The list is therefore complete when click() returns.
        dialog.m_ppushOk->click();
        // Without this call an accepted press would leave its action queued, and the check in
        // TearDown would fail.
        AllModalActionsRan();  // no message: the action is dropped
        return *messages;
    }

    // gtest builds a new fixture object for each test, so each test gets its own folder and tree.
    guitest::TempFolder m_folder;
};

// Each row opens a fresh dialog on one pair of paths and presses OK once. The first row has both
// fields wrong and expects only the browser message, which shows that the browser is checked
// first.
TEST_F(HelpSettings, OkValidatesBrowserFirstWithOneMessagePerPress)
{
    const QString browserMessage = QStringLiteral("The browser path does not specify an executable file.");
    const QString helpMessage = QStringLiteral("The help directory is not a valid directory.");
    struct Case
    {
        const char* browser;  // in the temporary folder; "" for an empty field
        const char* help;
        const char* trailer;  // appended to the help directory
        bool accepted;
        bool helpMessageShown;  // when not accepted: which message
        bool skipAsRoot;        // permissions do not bind the superuser
    };
    const Case cases[] = {
        {"", "nothing-here", "", false, false, false},
        {"help", "help", "", false, false, false},          // a directory
        {"missing", "help", "", false, false, false},
        {"notes.txt", "help", "", false, false, false},     // not executable
        {"browser", "", "", false, true, false},
        {"browser", "empty", "", false, true, false},       // no start page
        {"browser", "odd", "", false, true, false},         // start page is a directory
        {"browser", "notes.txt", "", false, true, false},   // not a directory
        {"browser", "locked", "", false, true, true},       // start page unreadable
        {"browser", "help", "", true, false, false},
        {"browser", "help", "/", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.browser << " | " << c.help << c.trailer);
        // The superuser can read a file of mode 0000, so this row would be accepted. Only the row
        // is skipped; the rest of the table still runs.
        if (c.skipAsRoot && geteuid() == 0)
            continue;
        // An empty help field stays empty and takes no trailer. The last row turns "help" into
        // "help/", which must be accepted as well.
        const QString help = c.help[0] == '\0' ? QString() : Path(QString::fromLatin1(c.help)) + c.trailer;
        CSCMHelpSettingsDlg dialog(Utf8(Path(QString::fromLatin1(c.browser))), Utf8(help), nullptr, nullptr);
        const QStringList messages = PressOk(dialog);
        // A new QDialog's result is already Rejected, so for a refused press this says that the
        // dialog was not accepted, not that it was closed.
        EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        const QStringList expected =
            c.accepted ? QStringList() : QStringList{c.helpMessageShown ? helpMessage : browserMessage};
        EXPECT_EQ(messages, expected);
    }
}

// The same rules asked without a dialog. No action is queued here, so these calls must not open a
// message box.
TEST_F(HelpSettings, StaticTests)
{
    EXPECT_TRUE(CSCMHelpSettingsDlg::IsBrowserPathValid(Utf8(Path(QStringLiteral("browser")))));
    EXPECT_FALSE(CSCMHelpSettingsDlg::IsBrowserPathValid(Utf8(Path(QStringLiteral("notes.txt")))));
    EXPECT_TRUE(CSCMHelpSettingsDlg::IsHelpDirValid(Utf8(Path(QStringLiteral("help")))));
    EXPECT_TRUE(CSCMHelpSettingsDlg::IsHelpDirValid(Utf8(Path(QStringLiteral("help/")))));
    EXPECT_FALSE(CSCMHelpSettingsDlg::IsHelpDirValid(Utf8(Path(QStringLiteral("odd")))));
    EXPECT_FALSE(CSCMHelpSettingsDlg::IsHelpDirValid(CKRString()));
}

TEST_F(HelpSettings, HiddenFieldsAreNotTested)
{
    // The empty browser path would bring up the browser message if its field were tested.
    CSCMHelpSettingsDlg dialog(CKRString(), Utf8(Path(QStringLiteral("help"))), nullptr, nullptr);
    // PressOk does not show the dialog, so isVisible() is false for the help field too; only the
    // explicit hide() tells the two fields apart.
    dialog.m_peditBrowserPath->hide();
    EXPECT_TRUE(PressOk(dialog).isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Runs the dialog twice, once ended by the Cancel button and once by Escape, with valid paths in
// both fields so that the rejection cannot come from validation.
TEST_F(HelpSettings, CancelAndEscapeRejectWhateverTheFieldsHold)
{
    const CKRString browser = Utf8(Path(QStringLiteral("browser")));
    const CKRString help = Utf8(Path(QStringLiteral("help")));
    for (bool byEscape : {false, true}) {
        CSCMHelpSettingsDlg dialog(browser, help, nullptr, nullptr);
        WhenModalShown([byEscape](QWidget* shown) {
            if (byEscape)
                PressKey(shown, Qt::Key_Escape);
            else
                shown->findChild<QPushButton*>(QStringLiteral("m_ppushCancel"))->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected) << byEscape;
        // After a rejection the dialog still returns the path it was given.
        EXPECT_STREQ(dialog.GetBrowserPath().GetSafeStringPtr(), browser.GetSafeStringPtr());
    }
}

TEST_F(HelpSettings, FormNamesSizeAndTabOrder)
{
    CSCMHelpSettingsDlg dialog(CKRString("/usr/bin/browser"), CKRString("/usr/share/help"), nullptr, nullptr);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("SCMHelpSettings"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Help Settings"));
    EXPECT_TRUE(dialog.isModal());
    // The constructor puts the path into the field as given.
    EXPECT_EQ(dialog.m_peditHelpDir->text(), QStringLiteral("/usr/share/help"));
    struct Named
    {
        const char* object;
        const char* accessibleName;
        const char* text;
    };
    // Both browse buttons share an accessible name but need different accelerators, R and S,
    // beside O and C of the other two.
    const Named buttons[] = {{"m_ppushBrowserPath", "browse button", "B&rowse..."},
                             {"m_ppushHelpDir", "browse button", "Brow&se..."},
                             {"m_ppushOk", "ok button", "&OK"},
                             {"m_ppushCancel", "cancel button", "&Cancel"}};
    for (const Named& named : buttons) {
        auto* button = Child<QPushButton>(&dialog, named.object);
        EXPECT_EQ(button->accessibleName(), QString::fromLatin1(named.accessibleName));
        EXPECT_EQ(button->text(), QString::fromLatin1(named.text));
    }
    EXPECT_TRUE(dialog.m_ppushOk->isDefault());

    // Only the width may change.
    EXPECT_EQ(dialog.minimumHeight(), dialog.maximumHeight());
    EXPECT_LT(dialog.minimumWidth(), dialog.maximumWidth());

    dialog.show();
    const QWidget* const expected[] = {dialog.m_peditBrowserPath, dialog.m_ppushBrowserPath, dialog.m_peditHelpDir,
                                       dialog.m_ppushHelpDir,     dialog.m_ppushOk,          dialog.m_ppushCancel};
    // Walks the focus chain from the first field. Each round compares the current widget, then
    // moves on to the next one that Tab can reach.
    QWidget* widget = dialog.m_peditBrowserPath;
    for (const QWidget* next : expected) {
        EXPECT_EQ(widget, next) << next->objectName().toStdString();
        // The step is taken at least once, as the current widget accepts Tab itself. Widgets in
        // the chain that Tab skips are passed over.
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
    }
    // The chain is a ring: after six stops the walk must be back at the first field, so there is
    // no further tab stop.
    EXPECT_EQ(widget, dialog.m_peditBrowserPath);
}

}  // namespace

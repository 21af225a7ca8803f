// Help: the address a browser is started with, the help settings and
// their configuration file, the stand-in browser and its pages.
#include "FrontendTestSupport.h"

#include "../analyzer/AnalyzerTestSupport.h"
#include "SCMHelpBrowser.h"
#include "SCMResolveConflictDlg.h"
#include "SCMSelectLSDbDirDlg.h"
#include "SCMUserConflictResolutionDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using fetest::AnswerModals;
using fetest::Child;
using fetest::Click;
using fetest::FrontendTest;
using guitest::AllModalActionsRan;
using guitest::PressKey;

const char* const kPage = "/wwhelp.htm?context=UserGuide&topic=UtilityMain";

// Each test gets a help folder with a copy of the real page and a stub browser that records how it
// was started. Both paths hold a blank, so quoting and encoding are tested along the way.
class Help : public FrontendTest
{
protected:
    void SetUp() override
    {
        FrontendTest::SetUp();
        m_helpDir = Path("help files");
        fs::create_directory(m_helpDir);
        // Without options copy_file throws if the source is missing or the target exists, so a bad
        // set-up ends the test here.
        fs::copy_file(CSCMAnalyzeUtil::DefaultHelpDirectory().GetSafeStringPtr() + std::string("/wwhelp.htm"),
                      m_helpDir + "/wwhelp.htm");
        // printf repeats its format for each argument, so one argument gives "1", then the
        // address, each on its own line. The record is written under another name and renamed, so
        // Recorded() never reads a half-written file.
        m_stub = MakeExecutable("stub browser/record", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\"\n"
                                                       "mv \"$0.tmp\" \"$0.args\"\n");
    }

    // An executable file with contents at name; its path.
    std::string MakeExecutable(const std::string& name, const std::string& contents) const
    {
        const std::string path = Path(name);
        // Makes "stub browser" for "stub browser/record"; for a plain name the parent is there
        // already, which is no error.
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, contents);
        // Writing the file does not make it executable; the mode does.
        chmod(path.c_str(), 0755);
        return path;
    }

    // What the stub browser was started with: its argument count, then its
    // arguments, one a line; waits for the detached process to write them.
    std::string Recorded() const
    {
        const std::string path = m_stub + ".args";
        // At most 400 waits of 50 ms, about 20 seconds, before the browser counts as not started.
        for (int i = 0; i < 400 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string recorded = fs::exists(path) ? ReadBytes(path) : std::string("(not started)");
        // Removed so that the next call waits for the next start instead of reading this record
        // again.
        fs::remove(path);
        return recorded;
    }

    std::string m_helpDir;
    std::string m_stub;
};

// Only blanks are replaced: "help files" becomes "help%20files". Other characters that an address
// would encode stay as they are, so test paths must not hold them.
std::string Encoded(std::string path)
{
    std::string encoded;
    for (char c : path)
        encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    return encoded;
}

TEST_F(Help, TheBrowserGetsTheAddressAsItsOneArgument)
{
    WriteConfiguration("Browser:" + m_stub + "\nHelpDirectory:" + m_helpDir + "\n");
    const std::string expected = "1\nfile://" + Encoded(m_helpDir) + kPage + "\n";
    // With position 0, rfind can match only at the start, so this is a "starts with" test.
    ASSERT_EQ(expected.rfind("1\nfile:///", 0), 0u);  // an absolute folder: three slashes, not four
    auto window = OpenWindow({});
    window->slotactionHelpContents();
    EXPECT_EQ(Recorded(), expected);
    // F1 and an alias with other characters than letters.
    PressKey(window.get(), Qt::Key_F1);
    EXPECT_EQ(Recorded(), expected);
    // Without its blank, '-', '2' and '!' the alias is UtilityMain, so the same address is
    // expected.
    EXPECT_TRUE(window->OnF1HelpByAlias("Utility Main-2!", window.get()));
    EXPECT_EQ(Recorded(), expected);
    EXPECT_FALSE(window->OnF1HelpByAlias(nullptr, window.get()));
    EXPECT_FALSE(window->OnF1HelpByFilename(nullptr, window.get()));

    // A folder ending in '/' gets no second one.
    WriteConfiguration("Browser:" + m_stub + "\nHelpDirectory:" + m_helpDir + "/\n");
    auto other = OpenWindow({});
    other->slotactionHelpContents();
    // The same text as before: a slash simply added would give "//wwhelp.htm".
    EXPECT_EQ(Recorded(), expected);
}

TEST_F(Help, WithoutSettingsTheStandInAndItsPagesAreUsed)
{
    // No Browser line, and a help folder that does not exist: both values have to come from the
    // defaults.
    WriteConfiguration("HelpDirectory:" + Path("no pages here") + "\n");
    auto window = OpenWindow({});
    CKRString browser;
    CKRString directory;
    // Not forced, and no answer is set up for a dialog: the defaults have to be accepted without
    // asking.
    ASSERT_TRUE(window->CheckHelpSettings(browser, directory, false));
    EXPECT_STREQ(browser.GetSafeStringPtr(), CSCMAnalyzeUtil::DefaultBrowserPath().GetSafeStringPtr());
    // The folder comes back encoded, ready to be put in an address, while the browser comes back
    // as a plain path.
    EXPECT_EQ(std::string(directory.GetSafeStringPtr()),
              Encoded(CSCMAnalyzeUtil::DefaultHelpDirectory().GetSafeStringPtr()));
}

TEST_F(Help, StandInOpensTheAddressAtItsTopic)
{
    CSCMHelpBrowser browser;
    ASSERT_TRUE(browser.OpenAddress(fetest::Text("file://" + Encoded(m_helpDir) + kPage)));
    browser.show();
    // The scroll position and the text at a point, checked below, depend on the layout of the
    // shown window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    // toLocalFile leaves out query and fragment and decodes %20, so the plain path is expected.
    EXPECT_EQ(browser.source().toLocalFile(), fetest::Text(m_helpDir + "/wwhelp.htm"));
    EXPECT_EQ(browser.source().fragment(), QStringLiteral("UtilityMain"));
    EXPECT_GT(browser.verticalScrollBar()->value(), 0);
    // A scroll value above 0 only shows that the view moved; the topic's heading at the top left
    // corner shows that it moved to the right place.
    EXPECT_EQ(browser.cursorForPosition(QPoint(4, 4)).block().text(), QStringLiteral("The Analyze Utility"));

    // Links to anything but a local file are not followed.
    const QUrl page = browser.source();
    // Emitting the signal stands for a click on a link in the page.
    emit browser.anchorClicked(QUrl(QStringLiteral("http://example.com/")));
    EXPECT_EQ(browser.source(), page);
    // A page's own references are loaded through here without a click, so they need the same
    // refusal.
    EXPECT_TRUE(browser.loadResource(QTextDocument::HtmlResource, QUrl(QStringLiteral("http://example.com/x")))
                    .isNull());
    // A refused address replaces the page with a message, which the next line reads.
    EXPECT_FALSE(browser.OpenAddress(QStringLiteral("http://example.com/wwhelp.htm")));
    EXPECT_TRUE(browser.toPlainText().startsWith(QStringLiteral("Only help pages in local files")));
    EXPECT_FALSE(browser.OpenAddress(fetest::Text("file://" + Path("missing.htm"))));
}

TEST_F(Help, SettingsDialogStoresWhatIsAccepted)
{
    const std::string configuration = "Browser:" + m_stub + "\nHelpDirectory:" + m_helpDir + "\n";
    WriteConfiguration(configuration);
    auto window = OpenWindow({});
    // Forced: shown with valid settings; Cancel changes nothing.
    QString shownBrowser;
    // The answer is set up before the slot is called, because the slot returns only after its
    // dialog is closed.
    AnswerModals({[&shownBrowser](QWidget* dialog) {
        shownBrowser = Child<QLineEdit>(dialog, "m_peditBrowserPath")->text();
        PressKey(dialog, Qt::Key_Escape);
    }});
    window->slotactionHelpSettings();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_EQ(shownBrowser, fetest::Text(m_stub));
    EXPECT_EQ(ReadBytes(Path("etc/vkscm.conf")), configuration);

    // Accepted: both stored, the help folder in plain text.
    const std::string other = MakeExecutable("other browser", "#!/bin/sh\n");
    AnswerModals({[&other](QWidget* dialog) {
        Child<QLineEdit>(dialog, "m_peditBrowserPath")->setText(fetest::Text(other));
        fetest::ClickButton(dialog, QStringLiteral("OK"));
    }});
    window->slotactionHelpSettings();
    ASSERT_TRUE(AllModalActionsRan());
    // Compared byte for byte, order included: Browser stood first in the file written above and
    // stands last after saving.
    EXPECT_EQ(ReadBytes(Path("etc/vkscm.conf")), "HelpDirectory:" + m_helpDir + "\nBrowser:" + other + "\n");

    // A browser path holding a line break is used but never written: it
    // would end the line and add a setting of its own.
    const std::string broken = MakeExecutable("odd\nApplicationDirectory:x", "#!/bin/sh\n");
    QString message;
    // Two answers in the order the windows appear: the settings dialog, then the message box about
    // the failed saving.
    AnswerModals({[&broken](QWidget* dialog) {
                      Child<QLineEdit>(dialog, "m_peditBrowserPath")->setText(fetest::Text(broken));
                      fetest::ClickButton(dialog, QStringLiteral("OK"));
                  },
                  [&message](QWidget* box) {
                      // qt_msgbox_label is the object name Qt gives the text label of a
                      // QMessageBox.
                      message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
                      PressKey(box, Qt::Key_Return);
                  }});
    CKRString browser;
    CKRString directory;
    // True although saving fails: the accepted values still serve the current request.
    EXPECT_TRUE(window->CheckHelpSettings(browser, directory, true));
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Error saving settings: "))) << message.toStdString();
    EXPECT_EQ(std::string(browser.GetSafeStringPtr()), broken);
    EXPECT_EQ(ReadBytes(Path("etc/vkscm.conf")), "HelpDirectory:" + m_helpDir + "\nBrowser:" + other + "\n");
}

TEST_F(Help, InvalidBrowserAsksAndAFailedStartIsReported)
{
    // Not executable: the dialog asks; Cancel cancels the request.
    WriteBytes(Path("not a program"), "text");
    WriteConfiguration("Browser:" + Path("not a program") + "\nHelpDirectory:" + m_helpDir + "\n");
    auto window = OpenWindow({});
    AnswerModals({Click("Cancel")});
    EXPECT_FALSE(window->OnF1HelpByAlias("UtilityMain", window.get()));
    ASSERT_TRUE(AllModalActionsRan());

    // Executable but not a program the system can start.
    const std::string garbage = MakeExecutable("garbage", "not a program\n");
    WriteConfiguration("Browser:" + garbage + "\nHelpDirectory:" + m_helpDir + "\n");
    auto other = OpenWindow({});
    QString title;
    QString text;
    AnswerModals({[&](QWidget* box) {
        title = box->windowTitle();
        text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        PressKey(box, Qt::Key_Return);
    }});
    EXPECT_FALSE(other->OnF1HelpByAlias("UtilityMain", other.get()));
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_EQ(title, QStringLiteral("Browse Help File"));
    EXPECT_EQ(text, QStringLiteral("Unable to launch browser"));
}

// The help page's Convert section tells what a conversion needs and keeps
// and names the dialogs and buttons as the conversion shows them.
TEST_F(Help, ThePageDescribesConvertWithTheDialogsItShows)
{
    const std::string page = ReadBytes(std::string(CSCMAnalyzeUtil::DefaultHelpDirectory().GetSafeStringPtr()) +
                                       "/wwhelp.htm");
    const size_t start = page.find("<a name=\"Convert\">");
    ASSERT_NE(start, std::string::npos);
    // The section as it reads: its text without tags, blanks collapsed.
    QTextDocument section;
    // The section ends at the next h2 heading. If it is the last one, find gives npos and substr
    // stops at the end of the page.
    section.setHtml(fetest::Text(page.substr(start, page.find("<h2>", start) - start)));
    // Line breaks in the page become single blanks, so a name broken over two lines is still
    // found.
    const QString text = section.toPlainText().simplified();
    EXPECT_EQ(text.indexOf(QStringLiteral("not part of this version")), -1) << text.toStdString();

    // Declared before the dialog that gets its address, so it is destroyed after it.
    CSCMAnalyzer engine;
    CSCMSelectLSDbDirDlg folder(nullptr);
    CSCMUserConflictResolutionDlg conflicts(&engine, nullptr);
    CSCMResolveConflictDlg single(nullptr);
    // Titles and button texts are read from the dialogs themselves: renaming one there without
    // changing the page fails this test.
    QStringList names{folder.windowTitle(), conflicts.windowTitle(), single.windowTitle()};
    for (const char* button : {"m_pushResolve", "m_pushContinue"})
        names.append(Child<QPushButton>(&conflicts, button)->text());
    for (const char* option : {"m_radioEditUserInformation", "m_radioMergeUserInformation", "m_radioDeleteUserInformation"})
        names.append(Child<QAbstractButton>(&single, option)->text());
    names << QStringLiteral("LicenseServDb") << QStringLiteral("SCMUSERS.SDB") << QStringLiteral("SCMOPTNS.SDB")
          << QStringLiteral("DeletedDrevantaSCMUsersOnCoversion.log") << QStringLiteral("back-up");
    for (const QString& name : names)
        EXPECT_NE(text.indexOf(name), -1) << name.toStdString();
}

}  // namespace

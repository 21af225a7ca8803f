// The action table: group 8 of the analyzer's window.
#include "GuiTestSupport.h"

#include "SCMActions.h"
#include "SCMResources.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

namespace {

// Stands in for the analyzer's main window: counts each slot's calls.
class Receiver : public QMainWindow
{
    Q_OBJECT

public:
    // The counters start at zero and are only incremented, so 1 after one trigger proves a single
    // connection, and 2 would reveal a duplicated one.
    int openDatabase = 0, exit = 0, helpContents = 0, helpAbout = 0, helpSettings = 0;

public slots:
    void slotactionOpenDatabase() { ++openDatabase; }
    void slotactionExit() { ++exit; }
    void slotactionHelpContents() { ++helpContents; }
    void slotactionHelpAbout() { ++helpAbout; }
    void slotactionHelpSettings() { ++helpSettings; }
};

// The pictures are loaded once for the whole suite and shared by its tests, which is enough
// because no test here unloads or swaps them. Each test still builds its own window and table,
// since a group can be built only once per table.
class Actions : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { SCMLoadAllResources(); }
    static void TearDownTestSuite() { SCMUnloadAllResources(); }
};

TEST_F(Actions, AnalyzerGroupTextsShortcutsAndTips)
{
    Receiver window;
    CSCMActions table(&window);
    ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, &window));
    struct Row
    {
        QAction* action;
        const char* text;
        const char* shortcut;
        const char* statusTip;
        bool icon;
    };
    // The rows copy the member pointers as they stand now, so the array has to come after the
    // build; before it the pointers would still be null.
    const Row rows[] = {
        {table.m_pactionOpenDatabase, "&Open Database...", "Ctrl+O", "Open Database", true},
        {table.m_pactionExit, "E&xit", "", "Quit the application", false},
        {table.m_pactionHelpContents, "&Contents...", "F1", "View help contents", true},
        {table.m_pactionHelpAbout, "&About Drevanta SCM Analyze Utility", "", "About Drevanta SCM Analyze Utility", true},
        {table.m_pactionHelpSettings, "Help Settings...", "", "Help Settings", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_NE(row.action, nullptr);
        EXPECT_EQ(row.action->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(row.action->shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(row.shortcut));
        EXPECT_EQ(row.action->shortcutContext(), Qt::WindowShortcut);
        EXPECT_EQ(row.action->statusTip(), QString::fromUtf8(row.statusTip));
        // QAction derives a tool tip from its text when none is set, so that default is accepted
        // too: "&Open Database..." loses the mnemonic mark and the dots and gives "Open Database".
        EXPECT_TRUE(row.action->toolTip().isEmpty() || row.action->toolTip() == row.action->text().remove('&').remove("..."));
        EXPECT_FALSE(row.action->isCheckable());
        EXPECT_EQ(!row.action->icon().isNull(), row.icon);
        EXPECT_EQ(row.action->parent(), &window);
    }
}

TEST_F(Actions, GroupsOutsideTheTableAndRepeatsAreRefused)
{
    Receiver window;
    CSCMActions table(&window);
    EXPECT_FALSE(table.InitializeActionGroup(static_cast<CSCMActions::SCMActionGroup>(12), &window));
    EXPECT_FALSE(table.InitializeActionGroup(static_cast<CSCMActions::SCMActionGroup>(-1), &window));
    // A refused group must leave the members untouched, here still null.
    EXPECT_EQ(table.m_pactionOpenDatabase, nullptr);
    EXPECT_EQ(table.m_pactionExit, nullptr);

    ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, &window));
    // The pointer is kept to show that the refused repeat doesn't replace the action, beyond
    // merely returning false.
    QAction* const open = table.m_pactionOpenDatabase;
    EXPECT_FALSE(table.InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, &window));
    EXPECT_EQ(table.m_pactionOpenDatabase, open);
    // Still one connection each.
    for (QAction* action : {table.m_pactionOpenDatabase, table.m_pactionExit, table.m_pactionHelpContents,
                            table.m_pactionHelpAbout, table.m_pactionHelpSettings})
        action->trigger();
    EXPECT_EQ(window.openDatabase, 1);
    EXPECT_EQ(window.exit, 1);
    EXPECT_EQ(window.helpContents, 1);
    EXPECT_EQ(window.helpAbout, 1);
    EXPECT_EQ(window.helpSettings, 1);
}

TEST_F(Actions, WithoutAReceiverTheActionsTriggerNothingForEver)
{
    Receiver window;
    CSCMActions table(&window);
    EXPECT_TRUE(table.InitializeSCMAnalyzerGroup(nullptr));
    EXPECT_NE(table.m_pactionHelpSettings, nullptr);
    // The group counts as built even without a receiver, so a later call with a real window is
    // refused and can't add the missing connections; the trigger below therefore leaves the
    // counter at 0.
    EXPECT_FALSE(table.InitializeSCMAnalyzerGroup(&window));
    table.m_pactionOpenDatabase->trigger();
    EXPECT_EQ(window.openDatabase, 0);
}

TEST_F(Actions, ShortcutsReachTheirSlotsOnTheActiveWindow)
{
    Receiver window;
    CSCMActions table(&window);
    ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, &window));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    // A window-context shortcut works only for an action attached to a widget in that window, so
    // the actions are put in menus before the keys are sent.
    file->addAction(table.m_pactionOpenDatabase);
    file->addAction(table.m_pactionExit);
    QMenu* help = window.menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(table.m_pactionHelpContents);
    help->addAction(table.m_pactionHelpAbout);
    help->addAction(table.m_pactionHelpSettings);
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt matches window shortcuts against the active window, so the test stops here if activation
    // fails rather than reporting lost key presses.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_EQ(window.openDatabase, 1);
    EXPECT_EQ(window.helpContents, 1);
    EXPECT_EQ(window.exit + window.helpAbout + window.helpSettings, 0);
}

TEST(Action, TwoPlacesActAsOne)
{
    QObject parent;
    QIcon menuIcon, toolbarIcon;
    // This constructor takes two icons and creates both a menu and a toolbar action. Empty icons
    // do here, as the test needs no pictures loaded.
    CSCMAction both(menuIcon, toolbarIcon, QStringLiteral("&Get"), &parent);
    int activated = 0;
    QObject::connect(&both, &CSCMAction::activated, [&activated]() { ++activated; });
    both.m_pactionMenu->trigger();
    both.m_pactionToolbar->trigger();
    EXPECT_EQ(activated, 2);
    both.setEnabled(false);
    EXPECT_FALSE(both.m_pactionMenu->isEnabled());
    EXPECT_FALSE(both.m_pactionToolbar->isEnabled());
    both.setStatusTip(QStringLiteral("Get files"));
    EXPECT_EQ(both.m_pactionToolbar->statusTip(), QStringLiteral("Get files"));

    CSCMAction menuOnly(menuIcon, QStringLiteral("&Rename"), &parent);
    EXPECT_EQ(menuOnly.m_pactionToolbar, nullptr);
    // With no toolbar action, the setters still have to work on the menu action alone; setIcon is
    // even given a toolbar icon it has nowhere to put.
    menuOnly.setText(QStringLiteral("Re&name"));
    menuOnly.setToolTip(QStringLiteral("Rename"));
    menuOnly.setIcon(menuIcon, toolbarIcon);
    EXPECT_EQ(menuOnly.m_pactionMenu->text(), QStringLiteral("Re&name"));
}

}  // namespace

#include "ActionsTest.moc"

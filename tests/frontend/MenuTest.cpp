// The menu builder and the window's File and Help menus.
#include "FrontendTestSupport.h"

#include "SCMActions.h"
#include "SCMPopupMenu.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStringList>

namespace {

using fetest::FrontendTest;

// Every message Qt gives while in scope.
class QtMessages
{
public:
    // Clearing the list drops what an earlier object recorded, since the list outlives each of
    // them.
    QtMessages() { m_previous = qInstallMessageHandler(&QtMessages::Record); Messages().clear(); }
    ~QtMessages() { qInstallMessageHandler(m_previous); }
    // Static because Qt takes a plain function as handler, which has no object to store into.
    static QStringList& Messages()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void Record(QtMsgType, const QMessageLogContext&, const QString& text) { Messages().append(text); }
    // The handler in place before, put back by the destructor; while this object lives it is not
    // passed any message.
    QtMessageHandler m_previous;
};

// The entries of a menu: their texts, "|" for a separator; an entry Qt
// does not show (a separator at either end) in brackets.
QStringList Entries(QMenu* menu)
{
    // An action has a geometry only once the menu is laid out, which showing it does. Unlike exec,
    // popup returns at once.
    menu->popup(QPoint(10, 10));
    QStringList entries;
    for (QAction* action : menu->actions()) {
        const QString text = action->isSeparator() ? QStringLiteral("|") : action->text();
        // A separator Qt leaves out has an empty rectangle: a menu starting with one gives "[|]"
        // first.
        entries.append(menu->actionGeometry(action).isEmpty() ? QStringLiteral("[%1]").arg(text) : text);
    }
    menu->hide();
    return entries;
}

// Gives each test an action table with the analyzer group built, on a bare main window, so the
// builder is tested without the analyzer's own window.
class MenuBuilder : public FrontendTest
{
protected:
    void SetUp() override
    {
        FrontendTest::SetUp();
        m_window = std::make_unique<QMainWindow>();
        m_actions = new CSCMActions(m_window.get());
        // Without this step a menu gets no entries but its separator, as the end of
        // AnalyzerMenusSkipTheEmptySlotThemselves shows.
        m_actions->InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, nullptr);
    }

    std::unique_ptr<QMainWindow> m_window;
    CSCMActions* m_actions = nullptr;
};

TEST_F(MenuBuilder, KindsWithoutEntriesAndRefusedArguments)
{
    CSCMPopupMenu menu(m_window.get(), nullptr);
    EXPECT_FALSE(menu.CreateMenu(CSCMPopupMenu::NoMenu, m_actions));
    EXPECT_FALSE(menu.CreateMenu(28, m_actions));
    EXPECT_FALSE(menu.CreateMenu(-1, m_actions));
    EXPECT_FALSE(menu.CreateMenu(CSCMPopupMenu::AnalyzerFileMenu, nullptr));
    EXPECT_FALSE(menu.CreateMenu(CSCMPopupMenu::AnalyzerFileMenu, m_actions, nullptr));
    // Checked after all the refused calls on the same menu: none of them may leave an entry
    // behind.
    EXPECT_TRUE(menu.actions().isEmpty());
    // A known kind without entries succeeds, so true does not mean that the menu has something to
    // show.
    EXPECT_TRUE(menu.CreateMenu(CSCMPopupMenu::MainWindowMenu, m_actions));
    EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(MenuBuilder, AnalyzerMenusSkipTheEmptySlotThemselves)
{
    CSCMPopupMenu file(m_window.get(), nullptr);
    CSCMPopupMenu help(m_window.get(), nullptr);
    {
        // Qt is never handed a null action to refuse.
        QtMessages messages;
        // Only the building is recorded; the block ends before Entries() shows the menus, so
        // messages from showing them do not count.
        ASSERT_TRUE(file.CreateMenu(CSCMPopupMenu::AnalyzerFileMenu, m_actions));
        ASSERT_TRUE(help.CreateMenu(CSCMPopupMenu::AnalyzerHelpMenu, m_actions));
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(Entries(&file), (QStringList{"[|]", "&Open Database...", "E&xit"}));
    for (QAction* action : file.actions())
        EXPECT_NE(action, nullptr);
    // Index 1, as the hidden separator is action 0. The menu holds the table's own action, not a
    // copy.
    EXPECT_EQ(file.actions().at(1), m_actions->m_pactionOpenDatabase);

    EXPECT_EQ(Entries(&help),
              (QStringList{"Help Settings...", "&Contents...", "&About Drevanta SCM Analyze Utility"}));

    // A table whose group was never built: only the separator, not shown.
    QMainWindow other;
    // InitializeActionGroup is left out on purpose here, so the table has no actions to offer.
    CSCMActions empty(&other);
    CSCMPopupMenu bare(&other, nullptr);
    EXPECT_TRUE(bare.CreateMenu(CSCMPopupMenu::AnalyzerFileMenu, &empty));
    EXPECT_EQ(Entries(&bare), QStringList{"[|]"});
}

TEST_F(FrontendTest, WindowMenusTitlesShortcutsAndStatusTips)
{
    auto window = OpenWindow({});
    const QList<QAction*> titles = window->menuBar()->actions();
    // An assertion that ends the test, as the lines below index both titles.
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(titles[1]->text(), QStringLiteral("&Help"));
    QMenu* file = titles[0]->menu();
    QMenu* help = titles[1]->menu();
    EXPECT_EQ(Entries(file), (QStringList{"[|]", "&Open Database...", "E&xit"}));
    EXPECT_EQ(Entries(help), (QStringList{"Help Settings...", "&Contents...", "&About Drevanta SCM Analyze Utility"}));
    // Actions are counted with the hidden separator, so Open Database is 1 and Exit 2; the Help
    // menu has none, so Contents is 1 there.
    EXPECT_EQ(file->actions()[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(file->actions()[1]->statusTip(), QStringLiteral("Open Database"));
    EXPECT_EQ(file->actions()[2]->statusTip(), QStringLiteral("Quit the application"));
    EXPECT_EQ(help->actions()[1]->shortcut(), QKeySequence(Qt::Key_F1));

    // Without a menu bar the builder builds nothing.
    window->setMenuWidget(nullptr);
    CSCMAnalyzerPopupMenu builder(window.get());
    // A complete table of actions, so that the missing menu bar is the only reason left for the
    // refusal.
    CSCMActions actions(window.get());
    actions.InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, nullptr);
    EXPECT_FALSE(builder.CreateMainMenuAndAttachToFrame(&actions));
    // A refused call must leave no half-built menu in the builder.
    EXPECT_EQ(builder.m_pFileMenu, nullptr);
    EXPECT_FALSE(builder.CreateMainMenuAndAttachToFrame(nullptr));
}

}  // namespace

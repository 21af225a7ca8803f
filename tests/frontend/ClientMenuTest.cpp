// The menu builder's client kinds (1-24 and 27) on a table with the client
// action groups, and the code lists of the customisable kinds.
#include "FrontendTestSupport.h"

#include "SCMActions.h"
#include "SCMPopupMenu.h"
#include "SCMResources.h"

#include <QAction>
#include <QMainWindow>

#include <memory>

namespace {

using fetest::FrontendTest;

// A menu written as the menu tables write it: entries separated by ", ", a
// separator as " | ", a sub-menu as its title (with " [image]" when it has
// one) and its own entries in "▸ (...)".
QString Describe(const QMenu* menu)
{
    // Builds the text in action order. first is true at the start of the menu and again after a
    // separator, so a comma only comes between two entries of one group: Get, History, separator,
    // Exit gives "Get, History | Exit". An empty menu gives "", a lone separator " | ".
    QString out;
    bool first = true;
    for (QAction* action : menu->actions()) {
        // Separators are taken out first because they have no text of their own to write. Two in a
        // row are both written, which gives " |  | " with two blanks in the middle; the expected
        // texts rely on that to show empty groups.
        if (action->isSeparator()) {
            out += QStringLiteral(" | ");
            first = true;
            continue;
        }
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        // A sub-menu hangs on an action of its own, and action->menu() is what tells it from a
        // plain entry. The recursion writes its entries between the brackets, so an empty one ends
        // in "▸ ()".
        if (const QMenu* sub = action->menu()) {
            out += sub->title() + (sub->icon().isNull() ? QString() : QStringLiteral(" [image]")) +
                   QStringLiteral(" ▸ (") + Describe(sub) + QLatin1Char(')');
        } else {
            out += action->text();
        }
    }
    return out;
}

// Entries Qt shows: a separator left at either end is not.
int ShownEntries(QMenu* menu)
{
    // QMenu lays its entries out for display, so the geometries mean something only once the menu
    // is up. popup() returns at once, where exec() would wait for a choice. A separator Qt
    // collapses gets an empty rectangle and counts 0; a separator between two shown entries counts
    // 1 like an entry.
    menu->popup(QPoint(10, 10));
    int shown = 0;
    for (QAction* action : menu->actions())
        shown += menu->actionGeometry(action).isEmpty() ? 0 : 1;
    menu->hide();
    return shown;
}

// Gives each test a main window and one action table with ten action groups filled in, so that
// CreateMenu finds the client's actions. Tests build their menus on m_window and hand m_actions to
// CreateMenu.
class ClientMenus : public FrontendTest
{
protected:
    void SetUp() override
    {
        FrontendTest::SetUp();
        // The window has to exist before the table, which is constructed on it; the tests later
        // look for this window as the parent of menu actions.
        m_window = std::make_unique<QMainWindow>();
        m_actions = new CSCMActions(m_window.get());
        // Group 1 is refused after group 0; group 9 comes last, so Exit,
        // Contents and About are its own (with the texts of group 0).
        for (int group : {0, 2, 3, 4, 5, 6, 7, 10, 11, 9})
            EXPECT_TRUE(m_actions->InitializeActionGroup(static_cast<CSCMActions::SCMActionGroup>(group), nullptr));
    }

    std::unique_ptr<QMainWindow> m_window;
    CSCMActions* m_actions = nullptr;
};

TEST_F(ClientMenus, EveryKindsEntries)
{
    // One menu kind and the whole menu it must give. The text is compared character by character,
    // so the order, the separators, the "&" of the shortcuts and the "..." are all part of what is
    // checked.
    struct Row
    {
        int kind;
        const char* entries;
    };
    // clang-format off
    const Row rows[] = {
        {1, "Co&nnect to Server..., Logout and &Disconnect | &Save File List As..., &Print File List... | &Go To Location... | E&xit"},
        {2, "Select &All, Select &None | C&lear Activity Log | Advanced &Find Files"},
        {3, "&New Source Tree, &Existing Source Tree, &Users, &Security Groups | &Toolbars ▸ (&Edit, &View, &Activities, &Repository, &Branch, &Tools, A&dministration, Addre&ss, &Custom | Ic&on && Text, &Icon, Te&xt | Use Small Si&ze | C&ustomize Toolbar...), Source &File List ▸ (&Details, &Thumbnails), &Branch Tree, File &Details Pane, A&ctivity Log, &Pending Changelists, St&atus Bar | User &Interface Mode ▸ (&Multiple Top Level Windows, &Docked View) | &Refresh"},
        {4, "&Get, Check &In, Check &Out, &Undo Check Out, Create &Label..., &Share Files..., &Break Shares..., &History, &Differences..., &Merge... | &Add Files..., &View File, &Edit File, Re&name File..., &Remove File... | Attac&h to Defects... | Bul&k Custom Field Changes..., Change S&tate..., &Properties"},
        {5, "Create &Repository..., Re&name Repository..., Remo&ve Repository... | Cloa&k Repository, Set &Working Directory..."},
        {6, "&Promote Branch..., &Rebase Branch... | Rollback Pro&mote..., Rollback Re&base... | Promote File..., Rebase File... | Cr&eate Branch..., Re&name Branch..., Remo&ve Branch..., Bran&ch Differences... | Branch &Attributes [image] ▸ (&Frozen, &Active, &Cache On Demand, &Hidden) | Branch Pr&operties"},
        {7, "&Administration ▸ (&Create Mainline Branch..., &Add Existing Mainline Branch..., Upgrade &Mainline Branch..., Resolve C&ustom Fields/Workflow..., &Remove Mainline Branch... | &Void Check Out..., Break &Share All Branches..., &Branch Maintenance..., &Database Lock... | Custom F&ields..., &Workflow..., Shadow &Folders..., &Triggers..., Server &Log..., Mail &Queue..., Server &Options..., &Proxy Maintenance...), &Kelmaring Integration ▸ (&User Settings..., &Connections...) | &Filters..., &Changelists..., &Reports..., My &Email Notifications..., &Working Directories..., Cloa&ked Repositories..., Change &Password..., User &Options..."},
        {9, "&Contents..., &Index..., &Search... | &Email Technical Support, &WWW Resources ▸ (&Vantrok Software, Drevanta SCM &Updates, Resource &Center, &Knowledgebase, &Report a Bug) | &About Drevanta SCM"},
        {10, "&View, &Add, &Edit, &Delete, &Retrieve Global User"},
        {11, "&View, &Add, &Edit, &Delete"},
        {12, "&Get, Check &In, Check &Out, &Undo Check Out, Create &Label..., &Share Files..., &Break Shares..., &History, &Differences... | &Add Files... | Create &Repository..., Re&name Repository..., Remo&ve Repository..., Cloa&k Repository, Set &Working Directory... | Cr&eate Branch..., Bran&ch Differences... | Bul&k Custom Field Changes..., Change S&tate..., &Properties"},
        {13, "Create &Repository..., Set &Working Directory..., &Properties"},
        {14, "&Promote Branch..., &Rebase Branch... | Rollback Pro&mote..., Rollback Re&base... | Cr&eate Branch..., Re&name Branch..., Remo&ve Branch..., Bran&ch Differences... | Branch &Attributes [image] ▸ (&Frozen, &Active, &Cache On Demand, &Hidden), Upgrade &Mainline Branch... | Resolve C&ustom Fields/Workflow..., &Properties"},
        {15, "&Get, Check &In, Check &Out, &Undo Check Out, Create &Label..., &Share Files..., &Break Shares..., &History, &Differences..., &Merge... | &View File, &Edit File, Re&name File..., &Remove File... | Attac&h to Defects... | Bul&k Custom Field Changes..., S&tate ▸ (), &Properties"},
        {16, "Icon, Filename, Version, Status, Size, Type, Locked By, Last Check In, Check Out Location, Check Out Computer, Last Modified, Repository, State"},
        {17, "De&tails, &Get..., Check &Out..., Create &Label..., &Differences, Differences Re&port, &View File..., &Edit File..., &Rollback File..., View &Changelist, V&iew Defect, Attac&h to Defects, Set &State"},
        {18, "Version, User, Timestamp, Action, Changelist, Label, Comments, Branch, File Name, Destination Branch, Source Branch, Branch Version, State"},
        {19, "View De&tails | &Commit Changelist, Re&name Changelist, &Remove Changelist | &Set Comment, Attac&h to Defects, &Edit Action Details, M&ove Action, Remo&ve Action, &Differences, &Merge"},
        {20, "View De&tails | &Get, &History, &Differences, &View File"},
        {21, "&History, &Properties, &Restore..., &Destroy..."},
        {22, "&Copy, Select &All, Select &None, C&lear Activity Log"},
        {23, "&Differences, Diff &Report, &View, &History, &Properties | Rem&ove, Res&tore, Re&name | Pro&mote, Re&base, Mer&ge >>, << M&erge, Copy &>>, &<< Copy"},
        {24, "List, Details | Show All Files, Show Symbolic Links, Show Hidden Files"},
        {27, "&Select Projects..., E&xit"},
    };
    // clang-format on
    for (const Row& row : rows) {
        // The checks below are shared by the whole table, so the kind is added to a failure's
        // message; without it the failing row could not be told.
        SCOPED_TRACE(row.kind);
        CSCMPopupMenu menu(m_window.get(), nullptr);
        // Stops the test at a kind that cannot be built, since the comparisons after it would only
        // repeat that failure.
        ASSERT_TRUE(menu.CreateMenu(row.kind, m_actions));
        EXPECT_EQ(Describe(&menu).toStdString(), std::string(row.entries));
        // The entries are the table's actions: a two-icon action by its menu
        // action, never its toolbar action.
        for (QAction* action : menu.actions())
            EXPECT_TRUE(action->isSeparator() || action->menu() != nullptr || action->parent() == m_window.get() ||
                        qobject_cast<CSCMAction*>(action->parent()) != nullptr);
        // Only the file list has a state menu to remember. Other kinds must leave the pointer
        // null, even kind 17, which has a plain "Set &State" entry.
        EXPECT_EQ(menu.m_pStateMenu != nullptr, row.kind == CSCMPopupMenu::FileListMenu);
    }

    CSCMPopupMenu activities(m_window.get(), nullptr);
    ASSERT_TRUE(activities.CreateMenu(CSCMPopupMenu::MainActivitiesMenu, m_actions));
    // The text "&Get" alone could not tell the menu action from its toolbar twin, so this compares
    // the pointers.
    EXPECT_EQ(activities.actions().first(), m_actions->m_pactionGet->m_pactionMenu);

    // The window menu is checked apart from the table: creating it succeeds, yet nothing is put in
    // it.
    CSCMPopupMenu window(m_window.get(), nullptr);
    EXPECT_TRUE(window.CreateMenu(CSCMPopupMenu::MainWindowMenu, m_actions));
    EXPECT_TRUE(window.actions().isEmpty());
}

TEST_F(ClientMenus, FileListRemembersItsStateMenu)
{
    CSCMPopupMenu menu(m_window.get(), nullptr);
    QMenu target;
    // With a fourth argument the entries go into target, while the state menu is still remembered
    // on menu, the object that built them.
    ASSERT_TRUE(menu.CreateMenu(CSCMPopupMenu::FileListMenu, m_actions, &target));
    ASSERT_NE(menu.m_pStateMenu, nullptr);
    EXPECT_EQ(menu.m_pStateMenu->title(), QStringLiteral("S&tate"));
    EXPECT_TRUE(menu.m_pStateMenu->actions().isEmpty());
    // No image in the built-in layout. The same sub-menu made from a code list does have one, as
    // the "S&tate [image]" row of the next test shows.
    EXPECT_TRUE(menu.m_pStateMenu->icon().isNull());
    // The window is the parent, not the popup, so by Qt's ownership the state menu is not
    // destroyed along with menu.
    EXPECT_EQ(menu.m_pStateMenu->parent(), m_window.get());
    // The state menu stands just before Properties, the last entry. The built-in file list has 21
    // actions with its separators, so this looks at index 19.
    EXPECT_EQ(target.actions().at(target.actions().size() - 2), menu.m_pStateMenu->menuAction());
}

TEST_F(ClientMenus, CustomisableKindsFollowTheirCodeLists)
{
    // A kind, the codes its list holds and the menu they must give. Code 0 is a separator, and
    // codes with no entry, such as 99 and -3, are passed over. Codes count per list: 1 is Advanced
    // Find Files for kind 12 but Branch Maintenance for kind 14. An empty list gives an empty
    // menu, not the built-in one.
    struct Row
    {
        int kind;
        std::vector<int> codes;
        const char* entries;
    };
    const Row rows[] = {
        {12, {4, 0, 99, 11, -3, 14, 24, 1}, "&Get | &History, Create &Repository..., Open Working Directory, Advanced &Find Files"},
        {12, {25, 2, 3, 0, 23}, "Promote File..., Rebase File... | Bul&k Custom Field Changes..."},
        {14, {2, 1, 0, 14, 16, 17, 3}, "Free&ze Branch, &Branch Maintenance... | Branch &Attributes [image] ▸ (&Frozen, &Active, &Cache On Demand, &Hidden), Branch Pr&operties, &Remove Mainline Branch..."},
        {15, {3, 18, 22, 21, 0, 19}, "&Get, S&tate [image] ▸ (), Open Working Directory | &Properties"},
        {15, {}, ""},
        {14, {0}, " | "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entries);
        // Declared before the menu that is given its address, so it is destroyed after it. The
        // conditional below picks one of the three lists as the target of the assignment; the
        // other two keep their defaults.
        CSCMMenuConfiguration configuration;
        (row.kind == 12 ? configuration.m_vecSourceTreeCodes
                        : row.kind == 14 ? configuration.m_vecBranchCodes : configuration.m_vecFileListCodes) = row.codes;
        CSCMPopupMenu menu(m_window.get(), nullptr);
        menu.SetMenuConfiguration(&configuration);
        ASSERT_TRUE(menu.CreateMenu(row.kind, m_actions));
        EXPECT_EQ(Describe(&menu).toStdString(), std::string(row.entries));
        // The state menu comes from a code in the file list, so the empty list of kind 15 leaves
        // the pointer null.
        EXPECT_EQ(menu.m_pStateMenu != nullptr, row.kind == 15 && !row.codes.empty());
    }

    // The two Open Working Directory codes name the two actions.
    CSCMMenuConfiguration configuration;
    configuration.m_vecSourceTreeCodes = {24};
    configuration.m_vecFileListCodes = {21};
    CSCMPopupMenu sourceTree(m_window.get(), nullptr), fileList(m_window.get(), nullptr);
    sourceTree.SetMenuConfiguration(&configuration);
    fileList.SetMenuConfiguration(&configuration);
    ASSERT_TRUE(sourceTree.CreateMenu(CSCMPopupMenu::SourceTreeMenu, m_actions));
    ASSERT_TRUE(fileList.CreateMenu(CSCMPopupMenu::FileListMenu, m_actions));
    // Both actions read "Open Working Directory", so only the pointers tell code 24 of the one
    // list from code 21 of the other. value(0) gives null on an empty menu, which fails the check
    // instead of reading past the end.
    EXPECT_EQ(sourceTree.actions().value(0), m_actions->m_pactionRepoOpenWorkingDir->m_pactionMenu);
    EXPECT_EQ(fileList.actions().value(0), m_actions->m_pactionFileOpenWorkingDir->m_pactionMenu);

    // Code 0 alone: one separator, not shown. Other kinds ignore the lists.
    configuration.m_vecBranchCodes = {0};
    CSCMPopupMenu branch(m_window.get(), nullptr);
    branch.SetMenuConfiguration(&configuration);
    ASSERT_TRUE(branch.CreateMenu(CSCMPopupMenu::BranchMenu, m_actions));
    // The separator is an action of the menu and counts here; only the display drops it, hence 1
    // action and 0 shown.
    EXPECT_EQ(branch.actions().size(), 1);
    EXPECT_EQ(ShownEntries(&branch), 0);
    CSCMPopupMenu shortForm(m_window.get(), nullptr);
    shortForm.SetMenuConfiguration(&configuration);
    ASSERT_TRUE(shortForm.CreateMenu(CSCMPopupMenu::SourceTreeShortMenu, m_actions));
    // The source tree list holds one code at this point, so three entries prove that the short
    // form kept its built-in layout.
    EXPECT_EQ(shortForm.actions().size(), 3);
}

// On the analyzer's table (group 8 only) the client kinds show what exists.
TEST_F(FrontendTest, ClientKindsWithoutTheirGroupsShowOnlyWhatExists)
{
    QMainWindow window;
    CSCMActions actions(&window);
    ASSERT_TRUE(actions.InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, nullptr));
    struct Row
    {
        // shown counts what is visible, separators included. Kind 9 has three entries and two
        // separators between them, so 5. Kind 1 has three separators before Exit, which Qt hides
        // as leading ones, so 1.
        int kind;
        const char* entries;
        int shown;
    };
    const Row rows[] = {
        {1, " |  |  | E&xit", 1},
        {9, "&Contents... | &WWW Resources ▸ () | &About Drevanta SCM Analyze Utility", 5},
        {27, "E&xit", 1},
        {10, "", 0},
        {16, "", 0},
        {14, " |  |  | Branch &Attributes [image] ▸ () | ", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        CSCMPopupMenu menu(&window, nullptr);
        ASSERT_TRUE(menu.CreateMenu(row.kind, &actions));
        EXPECT_EQ(Describe(&menu).toStdString(), std::string(row.entries));
        for (QAction* action : menu.actions())
            EXPECT_NE(action, nullptr);
        EXPECT_EQ(ShownEntries(&menu), row.shown);
    }
}

}  // namespace

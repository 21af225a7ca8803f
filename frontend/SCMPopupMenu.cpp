#include "SCMPopupMenu.h"

#include "SCMActions.h"
#include "SCMAnalyzeUtil.h"

#include <QMenuBar>

#include <iterator>

const char* menustring_File = "&File";
const char* menustring_Edit = "&Edit";
const char* menustring_View = "&View";
const char* menustring_View_Toolbars = "&Toolbars";
const char* menustring_View_SourceFileList = "Source &File List";
const char* menustring_View_UserInterfaceMode = "User &Interface Mode";
const char* menustring_Activities = "&Activities";
const char* menustring_Repo = "&Repository";
const char* menustring_Branch = "&Branch";
const char* menustring_Branch_Attributes = "Branch &Attributes";
const char* menustring_Tools = "&Tools";
const char* menustring_Administration = "&Administration";
const char* menustring_KRProIntegration = "&Kelmaring Integration";
const char* menustring_Window = "&Window";
const char* menustring_Help = "&Help";
const char* menustring_WWWResources = "&WWW Resources";
const char* menustring_State = "S&tate";
const char* menustring_OK = "OK";
const char* menustring_Cancel = "Cancel";
const char* menustring_Browse = "Browse...";

namespace {

// One entry of a menu kind: an action slot of the table, or a separator.
struct MenuEntry
{
    QAction* CSCMActions::*action;  // null: a separator
    bool separator;
};

constexpr MenuEntry Action(QAction* CSCMActions::*slot)
{
    return {slot, false};
}
constexpr MenuEntry Separator()
{
    return {nullptr, true};
}
// A slot that no action group of this program fills.
constexpr MenuEntry UnfilledSlot()
{
    return {nullptr, false};
}

const MenuEntry kAnalyzerFileMenu[] = {
    UnfilledSlot(),
    Separator(),
    Action(&CSCMActions::m_pactionOpenDatabase),
    Action(&CSCMActions::m_pactionExit),
};

const MenuEntry kAnalyzerHelpMenu[] = {
    Action(&CSCMActions::m_pactionHelpSettings),
    Action(&CSCMActions::m_pactionHelpContents),
    Action(&CSCMActions::m_pactionHelpAbout),
};

struct MenuKind
{
    const MenuEntry* entries;
    int count;
};

// The entries of a kind; none for the kinds whose action groups this build
// does not have.
MenuKind EntriesOf(int kind)
{
    switch (kind) {
    case CSCMPopupMenu::AnalyzerFileMenu:
        return {kAnalyzerFileMenu, static_cast<int>(std::size(kAnalyzerFileMenu))};
    case CSCMPopupMenu::AnalyzerHelpMenu:
        return {kAnalyzerHelpMenu, static_cast<int>(std::size(kAnalyzerHelpMenu))};
    default:
        return {nullptr, 0};
    }
}

}  // namespace

CSCMPopupMenu::CSCMPopupMenu(QWidget* parent, CSCMClientDoc* clientDocument)
    : QMenu(parent), m_pParentWidget(parent), m_pClientDoc(clientDocument)
{
}

CSCMPopupMenu::~CSCMPopupMenu() = default;

bool CSCMPopupMenu::CreateMenu(int kind, CSCMActions* actions)
{
    return CreateMenu(kind, actions, this);
}

bool CSCMPopupMenu::CreateMenu(int kind, CSCMActions* actions, QMenu* target)
{
    if (target == nullptr || actions == nullptr || kind <= NoMenu || kind > kLastMenuKind)
        return false;
    const MenuKind entries = EntriesOf(kind);
    for (int i = 0; i < entries.count; ++i) {
        const MenuEntry& entry = entries.entries[i];
        if (entry.separator) {
            target->addSeparator();
            continue;
        }
        QAction* action = entry.action != nullptr ? actions->*entry.action : nullptr;
        if (action != nullptr)
            target->addAction(action);
    }
    return true;
}

CSCMAnalyzerPopupMenu::CSCMAnalyzerPopupMenu(CSCMAnalyzeUtil* mainWindow)
    : CSCMPopupMenu(mainWindow, nullptr), m_pMainWindow(mainWindow)
{
}

CSCMAnalyzerPopupMenu::~CSCMAnalyzerPopupMenu()
{
    delete m_pFileMenu;
    delete m_pHelpMenu;
}

bool CSCMAnalyzerPopupMenu::CreateMainMenuAndAttachToFrame(CSCMActions* actions)
{
    if (actions == nullptr || m_pMainWindow == nullptr)
        return false;
    auto* menuBar = qobject_cast<QMenuBar*>(m_pMainWindow->menuWidget());
    if (menuBar == nullptr)
        return false;
    m_pFileMenu = new CSCMAnalyzerPopupMenu(m_pMainWindow);
    m_pFileMenu->CreateMenu(AnalyzerFileMenu, actions);
    m_pFileMenu->setTitle(QString::fromUtf8(menustring_File));
    menuBar->addMenu(m_pFileMenu);
    m_pHelpMenu = new CSCMAnalyzerPopupMenu(m_pMainWindow);
    m_pHelpMenu->CreateMenu(AnalyzerHelpMenu, actions);
    m_pHelpMenu->setTitle(QString::fromUtf8(menustring_Help));
    menuBar->addMenu(m_pHelpMenu);
    return true;
}

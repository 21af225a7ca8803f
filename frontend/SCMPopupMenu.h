// The menu builder of the desktop programs. CSCMPopupMenu::CreateMenu fills
// a QMenu with the entries of one of 27 menu kinds, taking each entry's
// action from the window's action table (CSCMActions): the full client's
// main window menus (1-9), the context and column menus of its views
// (10-24), the analyzer's File and Help (25, 26) and the converter's menu
// (27). Each kind is one table of entries in SCMPopupMenu.cpp; the context
// menus of the source tree, branches and file list (12, 14, 15) can
// instead follow a client's code list (CSCMMenuConfiguration).
// CSCMAnalyzerPopupMenu builds the analyzer window's File and Help menus on
// its menu bar.
//
// An entry whose action slot is empty (its group was never built) is left
// out by the builder itself; Qt hides a separator left at either end.
#pragma once

#include <QMenu>

#include <vector>

class CSCMActions;
class CSCMAnalyzeUtil;
class CSCMClientDoc;
struct SCMMenuEntry;

// A client's own contents of the customisable context menus: one ordered
// list of item codes each for the source tree (kind 12), branch (kind 14)
// and file list (kind 15) menus. Code 0 is a separator; a code the kind
// does not list is skipped; an empty list gives an empty menu.
struct CSCMMenuConfiguration
{
    std::vector<int> m_vecSourceTreeCodes;  // kind 12: 1 Advanced Find ... 24 Open Working Directory
    std::vector<int> m_vecBranchCodes;      // kind 14: 1 Branch Maintenance ... 16 Branch Properties
    std::vector<int> m_vecFileListCodes;    // kind 15: 1 Promote File ... 21 Open Working Directory
};

// Menu-bar and sub-menu titles.
extern const char* menustring_File;
extern const char* menustring_Edit;
extern const char* menustring_View;
extern const char* menustring_View_Toolbars;
extern const char* menustring_View_SourceFileList;
extern const char* menustring_View_UserInterfaceMode;
extern const char* menustring_Activities;
extern const char* menustring_Repo;
extern const char* menustring_Branch;
extern const char* menustring_Branch_Attributes;
extern const char* menustring_Tools;
extern const char* menustring_Administration;
extern const char* menustring_KRProIntegration;
extern const char* menustring_Window;
extern const char* menustring_Help;
extern const char* menustring_WWWResources;
extern const char* menustring_State;
extern const char* menustring_OK;
extern const char* menustring_Cancel;
extern const char* menustring_Browse;

class CSCMPopupMenu : public QMenu
{
    Q_OBJECT

public:
    // The menu kinds: the full client's main window (1-9), context and
    // header menus of its views (10-24), this utility (25, 26) and the
    // repository converter tool (27).
    enum SCMMenu : int {
        NoMenu = 0,
        MainFileMenu = 1,
        MainEditMenu = 2,
        MainViewMenu = 3,
        MainActivitiesMenu = 4,
        MainRepositoryMenu = 5,
        MainBranchMenu = 6,
        MainToolsMenu = 7,
        MainWindowMenu = 8,
        MainHelpMenu = 9,
        UserListMenu = 10,
        SecurityGroupListMenu = 11,
        SourceTreeMenu = 12,
        SourceTreeShortMenu = 13,
        BranchMenu = 14,
        FileListMenu = 15,
        FileListHeaderMenu = 16,
        HistoryMenu = 17,
        HistoryHeaderMenu = 18,
        PendingChangelistMenu = 19,
        CommittedChangelistMenu = 20,
        RepositoryPropertiesMenu = 21,
        ActivityLogMenu = 22,
        BranchDiffMenu = 23,
        AddFilesMenu = 24,
        AnalyzerFileMenu = 25,
        AnalyzerHelpMenu = 26,
        ConverterMenu = 27,
    };
    static constexpr int kLastMenuKind = ConverterMenu;

    // Neither pointer is owned; the document may be null (as here). Every
    // sub-menu is created with parent as its parent.
    CSCMPopupMenu(QWidget* parent, CSCMClientDoc* clientDocument);
    ~CSCMPopupMenu() override;

    // Adds the entries of kind to this menu.
    bool CreateMenu(int kind, CSCMActions* actions);
    // Adds the entries of kind to target. False, adding nothing, for a null
    // target or action table, kind 0 or a kind above 27; true otherwise
    // (kind 8 adds nothing). Entries whose group is not built are left out.
    bool CreateMenu(int kind, CSCMActions* actions, QMenu* target);

    // Kinds 12, 14 and 15 follow configuration's code lists from now on;
    // null restores their default contents. Not owned: the caller keeps it
    // alive while menus are built.
    void SetMenuConfiguration(const CSCMMenuConfiguration* configuration);

    // The "S&tate" sub-menu kind 15 built last, for its owner to fill; null
    // before. Owned by the parent widget.
    CSCMPopupMenu* m_pStateMenu = nullptr;

protected:
    QWidget* m_pParentWidget;          // parent of the sub-menus
    CSCMClientDoc* m_pClientDoc;       // not owned; null in this program
    const CSCMMenuConfiguration* m_pMenuConfiguration = nullptr;  // not owned; null: defaults

private:
    // Adds one entry (a sub-menu with its own entries) to target.
    void AddEntry(const SCMMenuEntry& entry, CSCMActions& actions, QMenu* target);
};

class CSCMAnalyzerPopupMenu : public CSCMPopupMenu
{
    Q_OBJECT

public:
    explicit CSCMAnalyzerPopupMenu(CSCMAnalyzeUtil* mainWindow);
    // Deletes the File and Help menus it built.
    ~CSCMAnalyzerPopupMenu() override;

    // Builds "&File" (kind 25) and "&Help" (kind 26) and adds them to the
    // window's menu bar. False, building nothing, for a null table or a
    // window without a menu bar.
    bool CreateMainMenuAndAttachToFrame(CSCMActions* actions);

    CSCMAnalyzerPopupMenu* m_pFileMenu = nullptr;  // owned; null until built
    CSCMAnalyzerPopupMenu* m_pHelpMenu = nullptr;  // owned; null until built

private:
    CSCMAnalyzeUtil* m_pMainWindow;  // not owned
};

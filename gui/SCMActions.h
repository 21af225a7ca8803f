// The action table of the desktop windows. Every user command (a menu
// entry, a toolbar button, a key) is a Qt action kept in one CSCMActions
// per window, organised in twelve groups, one per window or view. A window
// creates the table with itself as parent, builds the group it needs with
// InitializeActionGroup, passing itself as the receiver whose slots the
// actions trigger, and fills its menus from the members. The analyzer's
// main window builds group 8 (SCMAnalyzerGroup); the other groups serve the
// windows of the client programs. Each group is one table of rows in
// SCMActionGroups.cpp.
//
// Ownership: every action a group builds has the table's parent as its Qt
// parent and lives as long as that window; the table never deletes one.
// The images (SCMResources.h) must be loaded before a group is built.
#pragma once

#include "SCMCustomToolbar.h"

#include <QObject>

class QAction;
class QIcon;
class QString;

// A command that stands both in a menu and on a toolbar: two QActions with
// one text, enabled state and tips, and their own icons. Only the menu
// action carries the shortcut. activated() relays a trigger of either.
class CSCMAction : public QObject
{
    Q_OBJECT

public:
    CSCMAction(const QIcon& menuIcon, const QIcon& toolbarIcon, const QString& text, QObject* parent);
    // Without a toolbar action.
    CSCMAction(const QIcon& menuIcon, const QString& text, QObject* parent);
    ~CSCMAction() override;

    // Each applies to the menu action and then to the toolbar action, when
    // there is one.
    void setEnabled(bool enabled);
    void setText(const QString& text);
    void setToolTip(const QString& tip);
    void setStatusTip(const QString& tip);
    void setIcon(const QIcon& menuIcon, const QIcon& toolbarIcon);

    QAction* m_pactionMenu = nullptr;     // in menus; carries the shortcut
    QAction* m_pactionToolbar = nullptr;  // on toolbars; null with one icon

signals:
    void activated();

private:
    // Calls apply with the menu action and then the toolbar action, when
    // there is one.
    template <class Apply>
    void ForEachPlace(Apply apply);
};

class CSCMActions : public QObject
{
    Q_OBJECT

public:
    enum SCMActionGroup : int {
        MainWindowGroup = 0,
        ScciRepoBrowserWindowGroup = 1,
        UserOrSecurityGroup = 2,
        HistoryGroup = 3,
        HistoryHeaderGroup = 4,
        ChangelistsGroup = 5,
        RepositoryPropertiesGroup = 6,
        ListViewHeaderGroup = 7,
        SCMAnalyzerGroup = 8,
        StarTeam2QSCMGroup = 9,
        BranchDiffGroup = 10,
        AddFilesGroup = 11,
    };

    // The custom toolbar catalogue (SCMCustomToolbar.h): 3 to 60 name an
    // action of group 0 each; 0, 1, 2 and above 60 name none.
    enum SCMCustomToolbarActions : int {
#define SCM_CUSTOM_TOOLBAR_ENUMERATOR(number, action, largeArray) CustomToolbar##action = number,
        SCM_CUSTOM_TOOLBAR_ITEMS(SCM_CUSTOM_TOOLBAR_ENUMERATOR)
#undef SCM_CUSTOM_TOOLBAR_ENUMERATOR
    };

    explicit CSCMActions(QObject* parent);
    ~CSCMActions() override;

    // Builds group with its actions' triggers connected to receiver's slots
    // (none when receiver is null). True when this call built the group;
    // false for a value outside 0 to 11 and for a group built before
    // (nothing is changed or connected again). The images must be loaded
    // first (and for group 0 the toolbar pixmaps); an image that is not
    // loaded gives an empty icon.
    bool InitializeActionGroup(SCMActionGroup group, QObject* receiver);
    // One builder per group, each the same as InitializeActionGroup with its
    // value.
    bool InitializeMainWindowGroup(QObject* receiver);
    bool InitializeScciRepoBrowserWindowGroup(QObject* receiver);
    bool InitializeUserOrSecurityGroup(QObject* receiver);
    bool InitializeHistoryGroup(QObject* receiver);
    bool InitializeHistoryHeaderGroup(QObject* receiver);
    bool InitializeChangelistsGroup(QObject* receiver);
    bool InitializeRepositoryPropertiesGroup(QObject* receiver);
    bool InitializeListViewHeaderGroup(QObject* receiver);
    bool InitializeSCMAnalyzerGroup(QObject* receiver);
    bool InitializeStarTeam2QSCMGroup(QObject* receiver);
    bool InitializeBranchDiffGroup(QObject* receiver);
    bool InitializeAddFilesGroup(QObject* receiver);

    // The toolbar QAction of a catalogue value's action; null for a value
    // that names none, before group 0 is built, and for a one-icon action.
    QAction* GetActionForCustomToolbar(SCMCustomToolbarActions value) const;
    // The large icon of a catalogue value (GenerateLargeIconOfType).
    QIcon GenerateIconForCustomizeToolbar(SCMCustomToolbarActions value) const;
    // Gives the toolbar QAction of each two-icon action of group 0 (but the
    // two Open Working Directory actions) an icon of its toolbar pixmap as
    // loaded now; Freeze Branch gets the freeze image when freezeImage is
    // set, else the unfreeze image. Menu icons stay as they are.
    void UpdateToolbarIcons(bool freezeImage);
    // Sets the icon of action's toolbar QAction; nothing for a null action
    // or one without a toolbar QAction.
    void UpdateSingleToolbarIcon(CSCMAction* action, const QIcon& icon);

    // The commands that also stand on a toolbar, built by group 0 with two
    // icons; group 1 builds m_pactionCreateRepo, m_pactionSetWorkingDir and
    // m_pactionProperties again with one icon.
    CSCMAction* m_pactionSelectAll = nullptr;
    CSCMAction* m_pactionSelectNone = nullptr;
    CSCMAction* m_pactionClearActivityLog = nullptr;
    CSCMAction* m_pactionDoAdvancedFilter = nullptr;
    CSCMAction* m_pactionViewExistingSourceTree = nullptr;
    CSCMAction* m_pactionHardRefresh = nullptr;
    CSCMAction* m_pactionGet = nullptr;
    CSCMAction* m_pactionCheckIn = nullptr;
    CSCMAction* m_pactionCheckOut = nullptr;
    CSCMAction* m_pactionUndoCheckOut = nullptr;
    CSCMAction* m_pactionCreateLabel = nullptr;
    CSCMAction* m_pactionCreateShare = nullptr;
    CSCMAction* m_pactionBreakShare = nullptr;
    CSCMAction* m_pactionHistory = nullptr;
    CSCMAction* m_pactionDifferences = nullptr;
    CSCMAction* m_pactionMerge = nullptr;
    CSCMAction* m_pactionAddFile = nullptr;
    CSCMAction* m_pactionViewFile = nullptr;
    CSCMAction* m_pactionEditFile = nullptr;
    CSCMAction* m_pactionRemoveFile = nullptr;
    CSCMAction* m_pactionAttachToDefect = nullptr;
    CSCMAction* m_pactionBulkFieldChange = nullptr;
    CSCMAction* m_pactionChangeState = nullptr;
    CSCMAction* m_pactionProperties = nullptr;
    CSCMAction* m_pactionRenameFile = nullptr;
    CSCMAction* m_pactionCreateRepo = nullptr;
    CSCMAction* m_pactionSetWorkingDir = nullptr;
    CSCMAction* m_pactionRemoveRepo = nullptr;
    CSCMAction* m_pactionCreateBranch = nullptr;
    CSCMAction* m_pactionPromoteBranch = nullptr;
    CSCMAction* m_pactionRebaseBranch = nullptr;
    CSCMAction* m_pactionPromoteFile = nullptr;
    CSCMAction* m_pactionRebaseFile = nullptr;
    CSCMAction* m_pactionRemoveBranch = nullptr;
    CSCMAction* m_pactionFreezeBranch = nullptr;
    CSCMAction* m_pactionBranchDiff = nullptr;
    CSCMAction* m_pactionBranchMaintenance = nullptr;
    CSCMAction* m_pactionFilters = nullptr;
    CSCMAction* m_pactionEditWorkingDirectories = nullptr;
    CSCMAction* m_pactionCloakedRepositories = nullptr;
    CSCMAction* m_pactionChangelists = nullptr;
    CSCMAction* m_pactionChangePassword = nullptr;
    CSCMAction* m_pactionMyEmailNotif = nullptr;
    CSCMAction* m_pactionUserOptions = nullptr;
    CSCMAction* m_pactionReports = nullptr;
    CSCMAction* m_pactionUsers = nullptr;
    CSCMAction* m_pactionSecurityGroups = nullptr;
    CSCMAction* m_pactionEditCustomFields = nullptr;
    CSCMAction* m_pactionWorkflow = nullptr;
    CSCMAction* m_pactionShadowFolders = nullptr;
    CSCMAction* m_pactionTriggers = nullptr;
    CSCMAction* m_pactionCreateBaseRepo = nullptr;
    CSCMAction* m_pactionVoidCheckOut = nullptr;
    CSCMAction* m_pactionBreakShareAllBranches = nullptr;
    CSCMAction* m_pactionViewServerLog = nullptr;
    CSCMAction* m_pactionMailQueue = nullptr;
    CSCMAction* m_pactionServerOptions = nullptr;
    CSCMAction* m_pactionProxyMaintenance = nullptr;
    CSCMAction* m_pactionLockDatabase = nullptr;
    CSCMAction* m_pactionRepoOpenWorkingDir = nullptr;
    CSCMAction* m_pactionFileOpenWorkingDir = nullptr;

    // Group 0's other actions and its separator. m_pactionExit,
    // m_pactionHelpContents and m_pactionHelpAbout are shared with groups 8
    // and 9 and hold the actions of whichever was built last.
    QAction* m_pactionConnect = nullptr;
    QAction* m_pactionDisconnect = nullptr;
    QAction* m_pactionSaveFileList = nullptr;
    QAction* m_pactionPrintFileList = nullptr;
    QAction* m_pactionGoToLocation = nullptr;
    QAction* m_pactionExit = nullptr;
    QAction* m_pactionCopy = nullptr;
    QAction* m_pactionViewSourceTree = nullptr;
    QAction* m_pactionViewBranchTree = nullptr;
    QAction* m_pactionViewDetailsPane = nullptr;
    QAction* m_pactionViewActivityLog = nullptr;
    QAction* m_pactionViewInformation = nullptr;
    QAction* m_pactionViewPendingChangelists = nullptr;
    QAction* m_pactionViewSourceDetails = nullptr;
    QAction* m_pactionViewSourceThumbs = nullptr;
    QAction* m_pactionViewSemiSDI = nullptr;
    QAction* m_pactionViewMDI = nullptr;
    QAction* m_pactionToolbarEdit = nullptr;
    QAction* m_pactionToolbarActivities = nullptr;
    QAction* m_pactionToolbarRepository = nullptr;
    QAction* m_pactionToolbarBranch = nullptr;
    QAction* m_pactionToolbarTools = nullptr;
    QAction* m_pactionToolbarAdministration = nullptr;
    QAction* m_pactionToolbarAddress = nullptr;
    QAction* m_pactionToolbarView = nullptr;
    QAction* m_pactionToolbarUserDefined = nullptr;
    QAction* m_pactionToolbarIconAndText = nullptr;
    QAction* m_pactionToolbarIconOnly = nullptr;
    QAction* m_pactionToolbarTextOnly = nullptr;
    QAction* m_pactionToolbarUseSmallSize = nullptr;
    QAction* m_pactionToolbarRemoveItem = nullptr;
    QAction* m_pactionToolbarCustomize = nullptr;
    QAction* m_pactionStatusBar = nullptr;
    QAction* m_pactionRenameRepo = nullptr;
    QAction* m_pactionCloak = nullptr;
    QAction* m_pactionBranchAttribFrozen = nullptr;
    QAction* m_pactionBranchAttribActive = nullptr;
    QAction* m_pactionBranchAttribCOD = nullptr;
    QAction* m_pactionBranchAttribHidden = nullptr;
    QAction* m_pactionBranchProperties = nullptr;
    QAction* m_pactionRollbackPromote = nullptr;
    QAction* m_pactionRollbackRebase = nullptr;
    QAction* m_pactionUpgradeBranch = nullptr;
    QAction* m_pactionRenameBranch = nullptr;
    QAction* m_pactionAddExistingBaseRepo = nullptr;
    QAction* m_pactionResolveCustomFieldsWorkflow = nullptr;
    QAction* m_pactionRemoveBaseRepo = nullptr;
    QAction* m_pactionKRUserSettings = nullptr;
    QAction* m_pactionKRDBSettings = nullptr;
    QAction* m_pactionWindowCascade = nullptr;
    QAction* m_pactionWindowTile = nullptr;
    QAction* m_pactionWindowArrangeIcons = nullptr;
    QAction* m_pactionWindowNext = nullptr;
    QAction* m_pactionWindowPrevious = nullptr;
    QAction* m_pactionWindowSeparator = nullptr;
    QAction* m_pactionWindowClose = nullptr;
    QAction* m_pactionWindowCloseAll = nullptr;
    QAction* m_pactionHelpContents = nullptr;
    QAction* m_pactionHelpIndex = nullptr;
    QAction* m_pactionHelpSearch = nullptr;
    QAction* m_pactionEmailTechSupport = nullptr;
    QAction* m_pactionWWWVantrokSoftware = nullptr;
    QAction* m_pactionWWWUpdates = nullptr;
    QAction* m_pactionWWWResourceCenter = nullptr;
    QAction* m_pactionWWWKnowledgebase = nullptr;
    QAction* m_pactionWWWReportABug = nullptr;
    QAction* m_pactionHelpAbout = nullptr;

    // Group 8's own actions (with the three shared ones above).
    QAction* m_pactionOpenDatabase = nullptr;
    QAction* m_pactionHelpSettings = nullptr;

    // Group 2, user or security group list.
    QAction* m_pactionContextView = nullptr;
    QAction* m_pactionContextAdd = nullptr;
    QAction* m_pactionContextEdit = nullptr;
    QAction* m_pactionContextDelete = nullptr;
    QAction* m_pactionContextRetrieve = nullptr;

    // Group 3, history window.
    QAction* m_pactionHistoryDetails = nullptr;
    QAction* m_pactionHistoryGet = nullptr;
    QAction* m_pactionHistoryCheckOut = nullptr;
    QAction* m_pactionHistoryCreateLabel = nullptr;
    QAction* m_pactionHistoryDifferences = nullptr;
    QAction* m_pactionHistoryDifferencesReport = nullptr;
    QAction* m_pactionHistoryViewFile = nullptr;
    QAction* m_pactionHistoryEditFile = nullptr;
    QAction* m_pactionHistoryRollbackFile = nullptr;
    QAction* m_pactionHistoryViewChangelist = nullptr;
    QAction* m_pactionHistoryViewDefect = nullptr;
    QAction* m_pactionHistoryAttachToDefect = nullptr;
    QAction* m_pactionHistorySetState = nullptr;

    // Group 4, columns of the history list.
    QAction* m_pactionHistoryHeaderVersion = nullptr;
    QAction* m_pactionHistoryHeaderUser = nullptr;
    QAction* m_pactionHistoryHeaderTimestamp = nullptr;
    QAction* m_pactionHistoryHeaderAction = nullptr;
    QAction* m_pactionHistoryHeaderChangelist = nullptr;
    QAction* m_pactionHistoryHeaderLabel = nullptr;
    QAction* m_pactionHistoryHeaderComments = nullptr;
    QAction* m_pactionHistoryHeaderBranch = nullptr;
    QAction* m_pactionHistoryHeaderFileName = nullptr;
    QAction* m_pactionHistoryHeaderDestinationBranch = nullptr;
    QAction* m_pactionHistoryHeaderSourceBranch = nullptr;
    QAction* m_pactionHistoryHeaderBranchVersion = nullptr;
    QAction* m_pactionHistoryHeaderState = nullptr;

    // Group 5, changelists window.
    QAction* m_pactionCLDetails = nullptr;
    QAction* m_pactionCLCommitCL = nullptr;
    QAction* m_pactionCLRenameCL = nullptr;
    QAction* m_pactionCLRemoveCL = nullptr;
    QAction* m_pactionCLSetComment = nullptr;
    QAction* m_pactionCLLinkWithDefects = nullptr;
    QAction* m_pactionCLEditAction = nullptr;
    QAction* m_pactionCLMoveAction = nullptr;
    QAction* m_pactionCLRemoveAction = nullptr;
    QAction* m_pactionCLDifferences = nullptr;
    QAction* m_pactionCLMerge = nullptr;
    QAction* m_pactionCLGet = nullptr;
    QAction* m_pactionCLHistory = nullptr;
    QAction* m_pactionCLViewFile = nullptr;

    // Group 6, repository properties.
    QAction* m_pactionRepoPropRestore = nullptr;
    QAction* m_pactionRepoPropDestroy = nullptr;
    QAction* m_pactionRepoPropHistory = nullptr;
    QAction* m_pactionRepoPropProperties = nullptr;

    // Group 7, columns of the file list.
    QAction* m_pactionListViewHeaderIcon = nullptr;
    QAction* m_pactionListViewHeaderFilename = nullptr;
    QAction* m_pactionListViewHeaderVersion = nullptr;
    QAction* m_pactionListViewHeaderStatus = nullptr;
    QAction* m_pactionListViewHeaderSize = nullptr;
    QAction* m_pactionListViewHeaderType = nullptr;
    QAction* m_pactionListViewHeaderLastCheckIn = nullptr;
    QAction* m_pactionListViewHeaderLockedBy = nullptr;
    QAction* m_pactionListViewHeaderCheckOutLocation = nullptr;
    QAction* m_pactionListViewHeaderCheckOutComputer = nullptr;
    QAction* m_pactionListViewHeaderLastModified = nullptr;
    QAction* m_pactionListViewHeaderRepository = nullptr;
    QAction* m_pactionListViewHeaderState = nullptr;

    // Group 9, converter main window.
    QAction* m_pSelectProjects = nullptr;

    // Group 10, branch comparison window.
    QAction* m_pBranchDiffDifferences = nullptr;
    QAction* m_pBranchDiffDiffReport = nullptr;
    QAction* m_pBranchDiffView = nullptr;
    QAction* m_pBranchDiffHistory = nullptr;
    QAction* m_pBranchDiffProperties = nullptr;
    QAction* m_pBranchDiffMergeTo1 = nullptr;
    QAction* m_pBranchDiffMergeTo2 = nullptr;
    QAction* m_pBranchDiffCopyTo1 = nullptr;
    QAction* m_pBranchDiffCopyTo2 = nullptr;
    QAction* m_pBranchDiffRemove = nullptr;
    QAction* m_pBranchDiffRestore = nullptr;
    QAction* m_pBranchDiffRename = nullptr;
    QAction* m_pBranchDiffPromote = nullptr;
    QAction* m_pBranchDiffRebase = nullptr;
    QAction* m_pBranchDiffExpandAll = nullptr;
    QAction* m_pBranchDiffCollapseAll = nullptr;

    // Group 11, add-files window.
    QAction* m_pactionAddViewList = nullptr;
    QAction* m_pactionAddViewDetails = nullptr;
    QAction* m_pactionAddShowAllFiles = nullptr;
    QAction* m_pactionAddShowSymLinks = nullptr;
    QAction* m_pactionAddShowHiddenFiles = nullptr;

    QObject* m_pParent;  // parent of every action built

private:
    // Builds one group from its table (SCMActionGroups.cpp).
    bool BuildGroup(SCMActionGroup group, QObject* receiver);
};

// The tables of the twelve action groups and the one loop that builds a
// group from its table; the custom toolbar lookups and the toolbar icon
// refresh, which walk the main window group's table.
#include "SCMActions.h"

#include "SCMResources.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMetaObject>
#include <QPixmap>

#include <cstring>
#include <iterator>

namespace {

// Selects the constructor BuildGroup calls for a row. It must agree with the member pointer the
// row sets: TwoIcon and OneIcon go with tool, the other three with plain. BuildGroup branches on
// the pointer first and looks at the kind only inside that branch, so a mismatched pair still
// compiles and quietly builds the wrong sort of action.
enum class Kind {
    // Needs both image and toolbarImage. This is also the kind UpdateToolbarIcons looks for when
    // it refreshes the toolbar, so a main window row given another kind drops out of that refresh.
    TwoIcon,    // CSCMAction with a menu and a toolbar QAction
    // Leaves toolbarImage null. Code that reaches for the toolbar half of a CSCMAction has to
    // allow for it being null, as UpdateSingleToolbarIcon and GetActionForCustomToolbar do.
    OneIcon,    // CSCMAction with a menu QAction only
    Icon,       // QAction with an icon
    Text,       // QAction without one
    // BuildGroup handles this kind before it reads the strings of the row, so text and statusTip
    // may be null here. The null slot keeps the row out of the connecting pass as well.
    Separator,  // QAction made a separator: no text, tips or slot
};

// One action of a group, in build order.
struct ActionRow
{
    // Decides between two constructors within the branch that tool or plain has selected; in the
    // tool branch anything but TwoIcon gets the one-icon constructor, and in the plain branch
    // anything but Icon gets the text-only one.
    Kind kind;
    // A pointer to member rather than to an action: the constant table holds no object state, and
    // the same row serves whichever CSCMActions object applies it with this->*row.tool. In each
    // row exactly one of tool and plain is set, and BuildGroup relies on that when it takes plain
    // after finding tool null.
    CSCMAction* CSCMActions::*tool;  // member of a CSCMAction, else null
    QAction* CSCMActions::*plain;    // member of a QAction, else null
    // BuildGroup appends "()" and looks the result up in the receiver's meta-object at run time.
    // The compiler therefore does not check the name, and a slot that takes parameters is not
    // found under it.
    const char* slot;                // receiver slot without "()"; null: none
    // An ampersand marks the next letter as the menu mnemonic, and a doubled one shows a real
    // ampersand, as in "Ic&on && Text". Where the text carries a key after the tab, as in
    // "Ne&xt\tCtrl+F6", the shortcut field repeats that key, since the text alone binds nothing;
    // change the two together.
    const char* text;                // UTF-8; "\t" starts the shortcut column
    // Holds the address of the global pointer, not the pixmap itself. The tables can thus be set
    // up before the images are loaded, and the pointer is read when IconOf runs, so images must be
    // loaded before BuildGroup for the icons to appear.
    QPixmap* const* image;           // menu image; null: none
    // Used twice: when BuildGroup creates a two-icon action, and again when UpdateToolbarIcons
    // replaces the toolbar picture.
    QPixmap* const* toolbarImage;    // toolbar image of a two-icon action
    // Parsed by QKeySequence::listFromString. "Ctrl+D; Ctrl+Shift+D" becomes two sequences that
    // both trigger the action, the first being the primary one that menus display. The separator
    // is a semicolon followed by a space.
    const char* shortcut;            // portable key text, "; " between keys
    const char* statusTip;
    // Applied to plain actions only. BuildGroup does not read this field for a CSCMAction row, so
    // setting it to true there has no effect.
    bool checkable;                  // starts unchecked
    // Inverted on use, as setEnabled(!row.disabled), so the usual false means an enabled action.
    bool disabled;
};

// Member and slot follow one naming rule: m_p<name> triggers slot<name>().
#define TOOL(name) &CSCMActions::m_p##name, nullptr, "slot" #name
// Fills the three fields tool, plain and slot at once, so the position of the macro within a row
// matters. PLAIN(actionCopy) expands to nullptr, &CSCMActions::m_pactionCopy, "slotactionCopy".
// Member and slot name come from one token, so renaming the member means renaming the receiver's
// slot too.
#define PLAIN(name) nullptr, &CSCMActions::m_p##name, "slot" #name
// Takes the full member name including its m_p prefix, unlike the other two macros, because no
// slot name has to be formed from it. The null slot makes the connecting pass skip the row, so
// whoever shows these actions must react to them by other means.
#define NOSLOT(member) nullptr, &CSCMActions::member, nullptr

// clang-format off
// Group 0, the client main window: 61 two-icon, 29 icon and 37 text actions
// (27 checkable) and one separator. Shortcuts act application-wide.
const ActionRow kMainWindowGroup[] = {
    {Kind::Icon, PLAIN(actionConnect), "Co&nnect to Server...", &g_ppixmapConnect, nullptr, "Ctrl+N", "Connect to a new server", false, false},
    {Kind::Icon, PLAIN(actionDisconnect), "Logout and &Disconnect", &g_ppixmapDisconnect, nullptr, "", "Logout of current server", false, false},
    {Kind::Icon, PLAIN(actionSaveFileList), "&Save File List As...", &g_ppixmapSave, nullptr, "", "Save selected file list", false, false},
    {Kind::Icon, PLAIN(actionPrintFileList), "&Print File List...", &g_ppixmapPrint, nullptr, "", "Print selected file list", false, false},
    {Kind::Icon, PLAIN(actionGoToLocation), "&Go To Location...", &g_ppixmapGoToLocation, nullptr, "", "Go to SCM server location", false, false},
    {Kind::Text, PLAIN(actionExit), "E&xit", nullptr, nullptr, "", "Quit the application", false, false},
    {Kind::Icon, PLAIN(actionCopy), "&Copy", &g_ppixmapCopy, nullptr, "Ctrl+C", "Copy", false, false},
    {Kind::TwoIcon, TOOL(actionSelectAll), "Select &All", &g_ppixmapSelectAll, &g_ppixmapSelectAllToolbar, "Ctrl+A", "Select all files in the source tree list", false, false},
    {Kind::TwoIcon, TOOL(actionSelectNone), "Select &None", &g_ppixmapUnSelectAll, &g_ppixmapUnSelectAllToolbar, "", "Deselect all files in the source tree list", false, false},
    {Kind::TwoIcon, TOOL(actionClearActivityLog), "C&lear Activity Log", &g_ppixmapClearList, &g_ppixmapClearListToolbar, "", "Delete all entries in the activity log", false, false},
    {Kind::TwoIcon, TOOL(actionDoAdvancedFilter), "Advanced &Find Files", &g_ppixmapAdvancedFilter, &g_ppixmapAdvancedFilterToolbar, "Ctrl+F", "Perform an advanced search for files", false, false},
    {Kind::TwoIcon, TOOL(actionViewExistingSourceTree), "&Existing Source Tree", &g_ppixmapSourceView, &g_ppixmapSourceViewToolbar, "", "Show the source tree view", false, false},
    {Kind::Icon, PLAIN(actionViewSourceTree), "&New Source Tree", &g_ppixmapNewSourceView, nullptr, "", "Open a new source tree view", false, false},
    {Kind::Text, PLAIN(actionViewBranchTree), "&Branch Tree", nullptr, nullptr, "F6", "Toggles the branch tree window in the source tree view", true, false},
    {Kind::Text, PLAIN(actionViewDetailsPane), "File &Details Pane", nullptr, nullptr, "F7", "Show/hide the file details pane", true, false},
    {Kind::Text, PLAIN(actionViewActivityLog), "A&ctivity Log", nullptr, nullptr, "F8", "Show/hide the activity log", true, false},
    {Kind::Text, PLAIN(actionViewInformation), "Information", nullptr, nullptr, "", "Show/hide the information window", true, false},
    {Kind::Text, PLAIN(actionViewPendingChangelists), "&Pending Changelists", nullptr, nullptr, "F9", "Show/hide the pending changelists", true, false},
    {Kind::Text, PLAIN(actionViewSourceDetails), "&Details", nullptr, nullptr, "", "Shows the file list view details", true, false},
    {Kind::Text, PLAIN(actionViewSourceThumbs), "&Thumbnails", nullptr, nullptr, "", "Shows the file list view thumbnails", true, false},
    {Kind::Text, PLAIN(actionViewSemiSDI), "&Multiple Top Level Windows", nullptr, nullptr, "", "Shows multiple top level windows.", true, false},
    {Kind::Text, PLAIN(actionViewMDI), "&Docked View", nullptr, nullptr, "", "Shows docked view.", true, false},
    {Kind::Text, PLAIN(actionToolbarEdit), "&Edit", nullptr, nullptr, "", "Show/hide the edit toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarActivities), "&Activities", nullptr, nullptr, "", "Show/hide the activities toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarRepository), "&Repository", nullptr, nullptr, "", "Show/hide the repository toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarBranch), "&Branch", nullptr, nullptr, "", "Show/hide the branch toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarTools), "&Tools", nullptr, nullptr, "", "Show/hide the tools toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarAdministration), "A&dministration", nullptr, nullptr, "", "Show/hide the administration toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarAddress), "Addre&ss", nullptr, nullptr, "", "Show/hide the address toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarView), "&View", nullptr, nullptr, "", "Show/hide the view toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarUserDefined), "&Custom", nullptr, nullptr, "", "Show/hide the custom toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarIconAndText), "Ic&on && Text", nullptr, nullptr, "", "Show icon and text in the toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarIconOnly), "&Icon", nullptr, nullptr, "", "Show icon in the toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarTextOnly), "Te&xt", nullptr, nullptr, "", "Show text in the toolbar", true, false},
    {Kind::Text, PLAIN(actionToolbarUseSmallSize), "Use Small Si&ze", nullptr, nullptr, "", "Use small sized icons and text", true, false},
    {Kind::Text, PLAIN(actionToolbarRemoveItem), "Remove Item", nullptr, nullptr, "", "Remove item from user defined toolbar", false, false},
    {Kind::Text, PLAIN(actionToolbarCustomize), "C&ustomize Toolbar...", nullptr, nullptr, "", "Customize the user defined toolbar", false, false},
    {Kind::Text, PLAIN(actionStatusBar), "St&atus Bar", nullptr, nullptr, "", "Show/hide the status bar", true, false},
    {Kind::TwoIcon, TOOL(actionHardRefresh), "&Refresh", &g_ppixmapRefresh, &g_ppixmapRefreshToolbar, "F5", "Refresh all views", false, false},
    {Kind::TwoIcon, TOOL(actionGet), "&Get", &g_ppixmapGet, &g_ppixmapGetToolbar, "Ctrl+G", "Get", false, false},
    {Kind::TwoIcon, TOOL(actionCheckIn), "Check &In", &g_ppixmapCheckIn, &g_ppixmapCheckInToolbar, "Ctrl+I", "Check in", false, false},
    {Kind::TwoIcon, TOOL(actionCheckOut), "Check &Out", &g_ppixmapCheckOut, &g_ppixmapCheckOutToolbar, "Ctrl+O", "Check out", false, false},
    {Kind::TwoIcon, TOOL(actionUndoCheckOut), "&Undo Check Out", &g_ppixmapUndoCheckOut, &g_ppixmapUndoCheckOutToolbar, "Ctrl+U", "Undo check out", false, false},
    {Kind::TwoIcon, TOOL(actionCreateLabel), "Create &Label...", &g_ppixmapCreateLabel, &g_ppixmapCreateLabelToolbar, "", "Create label", false, false},
    {Kind::TwoIcon, TOOL(actionCreateShare), "&Share Files...", &g_ppixmapShare, &g_ppixmapShareToolbar, "", "Share files", false, false},
    {Kind::TwoIcon, TOOL(actionBreakShare), "&Break Shares...", &g_ppixmapBreakShare, &g_ppixmapBreakShareToolbar, "", "Break shares", false, false},
    {Kind::TwoIcon, TOOL(actionHistory), "&History", &g_ppixmapHistory, &g_ppixmapHistoryToolbar, "Ctrl+H", "History", false, false},
    {Kind::TwoIcon, TOOL(actionDifferences), "&Differences...", &g_ppixmapDifferences, &g_ppixmapDifferencesToolbar, "Ctrl+D; Ctrl+Shift+D", "Differences", false, false},
    {Kind::TwoIcon, TOOL(actionMerge), "&Merge...", &g_ppixmapMerge, &g_ppixmapMergeToolbar, "Ctrl+M", "Merge", false, false},
    {Kind::TwoIcon, TOOL(actionAddFile), "&Add Files...", &g_ppixmapAddFile, &g_ppixmapAddFileToolbar, "", "Add files", false, false},
    {Kind::TwoIcon, TOOL(actionViewFile), "&View File", &g_ppixmapViewFile, &g_ppixmapViewFileToolbar, "Ctrl+W", "View file", false, false},
    {Kind::TwoIcon, TOOL(actionEditFile), "&Edit File", &g_ppixmapEditFile, &g_ppixmapEditFileToolbar, "Ctrl+E", "Edit file", false, false},
    {Kind::TwoIcon, TOOL(actionRemoveFile), "&Remove File...", &g_ppixmapRemoveFiles, &g_ppixmapRemoveFilesToolbar, "", "Remove file", false, false},
    {Kind::TwoIcon, TOOL(actionAttachToDefect), "Attac&h to Defects...", &g_ppixmapKelmaring, &g_ppixmapKelmaringToolbar, "", "Attach to defects", false, false},
    {Kind::TwoIcon, TOOL(actionBulkFieldChange), "Bul&k Custom Field Changes...", &g_ppixmapBulkFieldChange, &g_ppixmapBulkFieldChangeToolbar, "", "Change custom fields for multiple files", false, false},
    {Kind::TwoIcon, TOOL(actionChangeState), "Change S&tate...", &g_ppixmapChangeState, &g_ppixmapChangeStateToolbar, "", "Change file workflow state", false, false},
    {Kind::TwoIcon, TOOL(actionProperties), "&Properties", &g_ppixmapProperties, &g_ppixmapPropertiesToolbar, "", "Properties", false, false},
    {Kind::TwoIcon, TOOL(actionRenameFile), "Re&name File...", &g_ppixmapRename, &g_ppixmapRenameToolbar, "", "Rename file", false, false},
    {Kind::Icon, PLAIN(actionRenameRepo), "Re&name Repository...", &g_ppixmapRename, nullptr, "", "Rename the selected repository", false, false},
    {Kind::TwoIcon, TOOL(actionCreateRepo), "Create &Repository...", &g_ppixmapCreateRepo, &g_ppixmapCreateRepoToolbar, "", "Create a new repository", false, false},
    {Kind::TwoIcon, TOOL(actionSetWorkingDir), "Set &Working Directory...", &g_ppixmapSetWorkingDirectory, &g_ppixmapSetWorkingDirectoryToolbar, "", "Set the repository working directory", false, false},
    {Kind::TwoIcon, TOOL(actionRemoveRepo), "Remo&ve Repository...", &g_ppixmapRemoveRepo, &g_ppixmapRemoveRepoToolbar, "", "Remove the selected repository", false, false},
    {Kind::Icon, PLAIN(actionCloak), "Cloa&k Repository", &g_ppixmapCloak, nullptr, "", "Cloak the selected repository", false, false},
    {Kind::TwoIcon, TOOL(actionCreateBranch), "Cr&eate Branch...", &g_ppixmapCreateBranch, &g_ppixmapCreateBranchToolbar, "", "Create branch", false, false},
    {Kind::TwoIcon, TOOL(actionPromoteBranch), "&Promote Branch...", &g_ppixmapPromoteBranch, &g_ppixmapPromoteBranchToolbar, "Ctrl+P", "Promote branch", false, false},
    {Kind::TwoIcon, TOOL(actionRebaseBranch), "&Rebase Branch...", &g_ppixmapRebaseBranch, &g_ppixmapRebaseBranchToolbar, "Ctrl+R", "Rebase branch", false, false},
    {Kind::TwoIcon, TOOL(actionPromoteFile), "Promote File...", &g_ppixmapPromoteFile, &g_ppixmapPromoteFileToolbar, "", "Promote files or repositories", false, false},
    {Kind::TwoIcon, TOOL(actionRebaseFile), "Rebase File...", &g_ppixmapRebaseFile, &g_ppixmapRebaseFileToolbar, "", "Rebase files or repositories", false, false},
    {Kind::TwoIcon, TOOL(actionRemoveBranch), "Remo&ve Branch...", &g_ppixmapRemoveBranch, &g_ppixmapRemoveBranchToolbar, "", "Remove branch", false, false},
    {Kind::TwoIcon, TOOL(actionFreezeBranch), "Free&ze Branch", &g_ppixmapFreezeBranch, &g_ppixmapFreezeBranchToolbar, "", "Freeze Branch", false, false},
    {Kind::Text, PLAIN(actionBranchAttribFrozen), "&Frozen", nullptr, nullptr, "", "Branch is frozen", true, false},
    {Kind::Text, PLAIN(actionBranchAttribActive), "&Active", nullptr, nullptr, "", "Branch is active", true, false},
    {Kind::Text, PLAIN(actionBranchAttribCOD), "&Cache On Demand", nullptr, nullptr, "", "Branch is cached on demand", true, false},
    {Kind::Text, PLAIN(actionBranchAttribHidden), "&Hidden", nullptr, nullptr, "", "Branch is hidden", true, false},
    {Kind::Icon, PLAIN(actionBranchProperties), "Branch Pr&operties", &g_ppixmapProperties, nullptr, "", "Branch Properties", false, false},
    {Kind::TwoIcon, TOOL(actionBranchDiff), "Bran&ch Differences...", &g_ppixmapBranchDiff, &g_ppixmapBranchDiffToolbar, "", "Branch differences", false, false},
    {Kind::Icon, PLAIN(actionRollbackPromote), "Rollback Pro&mote...", &g_ppixmapRollbackPromote, nullptr, "", "Rollback a promote from another branch", false, false},
    {Kind::Icon, PLAIN(actionRollbackRebase), "Rollback Re&base...", &g_ppixmapRollbackRebase, nullptr, "", "Rollback a rebase from parent branch", false, false},
    {Kind::Icon, PLAIN(actionUpgradeBranch), "Upgrade &Mainline Branch...", &g_ppixmapUpgradeMainlineBranch, nullptr, "", "Upgrade a mainline branch", false, false},
    {Kind::TwoIcon, TOOL(actionBranchMaintenance), "&Branch Maintenance...", &g_ppixmapBranchMaintenance, &g_ppixmapBranchMaintenanceToolbar, "", "Change branch attributes", false, false},
    {Kind::TwoIcon, TOOL(actionFilters), "&Filters...", &g_ppixmapFilters, &g_ppixmapFiltersToolbar, "", "Adds, edits, and removes filters", false, false},
    {Kind::TwoIcon, TOOL(actionEditWorkingDirectories), "&Working Directories...", &g_ppixmapEditWorkingDirectories, &g_ppixmapEditWorkingDirectoriesToolbar, "", "Adds, edits, and removes working directories", false, false},
    {Kind::TwoIcon, TOOL(actionCloakedRepositories), "Cloa&ked Repositories...", &g_ppixmapCloak, &g_ppixmapCloakToolbar, "", "Cloaked repositories list", false, false},
    {Kind::TwoIcon, TOOL(actionChangelists), "&Changelists...", &g_ppixmapChangelist, &g_ppixmapChangelistToolbar, "", "Works with pending and committed changelists", false, false},
    {Kind::Icon, PLAIN(actionRenameBranch), "Re&name Branch...", &g_ppixmapRename, nullptr, "", "Rename branch", false, false},
    {Kind::TwoIcon, TOOL(actionChangePassword), "Change &Password...", &g_ppixmapChangePassword, &g_ppixmapChangePasswordToolbar, "", "Change your password", false, false},
    {Kind::TwoIcon, TOOL(actionMyEmailNotif), "My &Email Notifications...", &g_ppixmapEmailNotifications, &g_ppixmapEmailNotificationsToolbar, "", "View/edit my email notifications", false, false},
    {Kind::TwoIcon, TOOL(actionUserOptions), "User &Options...", &g_ppixmapOptions, &g_ppixmapOptionsToolbar, "", "Configure user options", false, false},
    {Kind::TwoIcon, TOOL(actionReports), "&Reports...", &g_ppixmapReports, &g_ppixmapReportsToolbar, "", "Create, run, and save reports", false, false},
    {Kind::TwoIcon, TOOL(actionUsers), "&Users", &g_ppixmapUsers, &g_ppixmapUsersToolbar, "", "View/edit users", false, false},
    {Kind::TwoIcon, TOOL(actionSecurityGroups), "&Security Groups", &g_ppixmapSecurityGroups, &g_ppixmapSecurityGroupsToolbar, "", "View/edit security groups", false, false},
    {Kind::TwoIcon, TOOL(actionEditCustomFields), "Custom F&ields...", &g_ppixmapCustomFields, &g_ppixmapCustomFieldsToolbar, "", "Edit custom fields", false, false},
    {Kind::TwoIcon, TOOL(actionWorkflow), "&Workflow...", &g_ppixmapWorkflow, &g_ppixmapWorkflowToolbar, "", "Edit states and workflow settings", false, false},
    {Kind::TwoIcon, TOOL(actionShadowFolders), "Shadow &Folders...", &g_ppixmapShadowFolders, &g_ppixmapShadowFoldersToolbar, "", "View/edit shadow folders", false, false},
    {Kind::TwoIcon, TOOL(actionTriggers), "&Triggers...", &g_ppixmapTriggers, &g_ppixmapTriggersToolbar, "", "View/edit triggers", false, false},
    {Kind::TwoIcon, TOOL(actionCreateBaseRepo), "&Create Mainline Branch...", &g_ppixmapCreateMainlineBranch, &g_ppixmapCreateMainlineBranchToolbar, "", "Create a mainline branch", false, false},
    {Kind::Icon, PLAIN(actionAddExistingBaseRepo), "&Add Existing Mainline Branch...", &g_ppixmapAddExistingMainlineBranch, nullptr, "", "Add existing mainline branch", false, false},
    {Kind::Icon, PLAIN(actionResolveCustomFieldsWorkflow), "Resolve C&ustom Fields/Workflow...", &g_ppixmapUnresolvedFields, nullptr, "", "Resolve custom fields/workflow", false, false},
    {Kind::Icon, PLAIN(actionRemoveBaseRepo), "&Remove Mainline Branch...", &g_ppixmapRemoveMainlineBranch, nullptr, "", "Remove a mainline branch", false, false},
    {Kind::TwoIcon, TOOL(actionVoidCheckOut), "&Void Check Out...", &g_ppixmapVoidCheckOut, &g_ppixmapVoidCheckOutToolbar, "", "Void check out", false, false},
    {Kind::TwoIcon, TOOL(actionBreakShareAllBranches), "Break &Share All Branches...", &g_ppixmapBreakShare, &g_ppixmapBreakShareToolbar, "", "Break share in all branches", false, false},
    {Kind::TwoIcon, TOOL(actionViewServerLog), "Server &Log...", &g_ppixmapServerLog, &g_ppixmapServerLogToolbar, "", "View server log", false, false},
    {Kind::TwoIcon, TOOL(actionMailQueue), "Mail &Queue...", &g_ppixmapEmailQueue, &g_ppixmapEmailQueueToolbar, "", "View server outgoing mail queue", false, false},
    {Kind::TwoIcon, TOOL(actionServerOptions), "Server &Options...", &g_ppixmapServerOptions, &g_ppixmapServerOptionsToolbar, "", "Configure server options", false, false},
    {Kind::TwoIcon, TOOL(actionProxyMaintenance), "&Proxy Maintenance...", &g_ppixmapProxyMaintenance, &g_ppixmapProxyMaintenanceToolbar, "", "Configure proxy servers", false, false},
    {Kind::Text, PLAIN(actionKRUserSettings), "&User Settings...", nullptr, nullptr, "", "Configure user settings", false, false},
    {Kind::Text, PLAIN(actionKRDBSettings), "&Connections...", nullptr, nullptr, "", "Configure connections", false, false},
    {Kind::TwoIcon, TOOL(actionLockDatabase), "&Database Lock...", &g_ppixmapLockDatabase, &g_ppixmapLockDatabaseToolbar, "", "Lock database", false, false},
    {Kind::Icon, PLAIN(actionWindowCascade), "&Cascade", &g_ppixmapWinCascade, nullptr, "", "Arrange windows so they overlap", false, false},
    {Kind::Icon, PLAIN(actionWindowTile), "&Tile", &g_ppixmapWinTileHoriz, nullptr, "", "Arrange windows as non-overlapping", false, false},
    {Kind::Text, PLAIN(actionWindowArrangeIcons), "Arrange &Icons", nullptr, nullptr, "", "Arrange minimized windows at bottom of main window", false, false},
    {Kind::Text, PLAIN(actionWindowNext), "Ne&xt\tCtrl+F6", nullptr, nullptr, "Ctrl+F6", "Move to the next window", false, false},
    {Kind::Text, PLAIN(actionWindowPrevious), "Pre&vious\tCtrl+Shift+F6", nullptr, nullptr, "Ctrl+Shift+F6", "Move to the previous window", false, false},
    {Kind::Separator, nullptr, &CSCMActions::m_pactionWindowSeparator, nullptr, nullptr, nullptr, nullptr, "", nullptr, false, false},
    {Kind::Text, PLAIN(actionWindowClose), "Cl&ose\tCtrl+F4", nullptr, nullptr, "Ctrl+F4", "Close the active window", false, false},
    {Kind::Text, PLAIN(actionWindowCloseAll), "Close &All", nullptr, nullptr, "", "Close all open windows", false, false},
    {Kind::Icon, PLAIN(actionHelpContents), "&Contents...", &g_ppixmapHelpContents, nullptr, "F1", "View help contents", false, false},
    {Kind::Icon, PLAIN(actionHelpIndex), "&Index...", &g_ppixmapHelpIndex, nullptr, "", "View help index", false, false},
    {Kind::Icon, PLAIN(actionHelpSearch), "&Search...", &g_ppixmapHelpSearch, nullptr, "", "Search for help", false, false},
    {Kind::Icon, PLAIN(actionEmailTechSupport), "&Email Technical Support", &g_ppixmapWWWEmail, nullptr, "", "Send an email to Vantrok technical support", false, false},
    {Kind::Icon, PLAIN(actionWWWVantrokSoftware), "&Vantrok Software", &g_ppixmapWWWHome, nullptr, "", "Browse to the Vantrok Software WWW page", false, false},
    {Kind::Icon, PLAIN(actionWWWUpdates), "Drevanta SCM &Updates", &g_ppixmapWWWUpdates, nullptr, "", "Check for updates for Drevanta SCM", false, false},
    {Kind::Icon, PLAIN(actionWWWResourceCenter), "Resource &Center", &g_ppixmapWWWResourceCenter, nullptr, "", "Browse to the Drevanta SCM Resource Center", false, false},
    {Kind::Icon, PLAIN(actionWWWKnowledgebase), "&Knowledgebase", &g_ppixmapWWWKnowledgebase, nullptr, "", "Browse to the Vantrok Software Knowledgebase", false, false},
    {Kind::Icon, PLAIN(actionWWWReportABug), "&Report a Bug", &g_ppixmapWWWReportBug, nullptr, "", "Report a bug in this product", false, false},
    {Kind::Icon, PLAIN(actionHelpAbout), "&About Drevanta SCM", &g_ppixmapAbout, nullptr, "", "About Drevanta SCM", false, false},
    {Kind::TwoIcon, TOOL(actionRepoOpenWorkingDir), "Open Working Directory", &g_ppixmapFolderLinux, &g_ppixmapSetWorkingDirectoryToolbar, "", "Open the working directory", false, false},
    {Kind::TwoIcon, TOOL(actionFileOpenWorkingDir), "Open Working Directory", &g_ppixmapFolderLinux, &g_ppixmapSetWorkingDirectoryToolbar, "", "Open the working directory", false, false},
};

// Group 1, repository browser window: one-icon CSCMActions in the members group 0 fills with two-icon ones.
const ActionRow kScciRepoBrowserWindowGroup[] = {
    {Kind::OneIcon, TOOL(actionCreateRepo), "Create &Repository...", &g_ppixmapCreateRepo, nullptr, "", "Create a new repository", false, false},
    {Kind::OneIcon, TOOL(actionSetWorkingDir), "Set &Working Directory...", &g_ppixmapSetWorkingDirectory, nullptr, "", "Set the repository working directory", false, false},
    {Kind::OneIcon, TOOL(actionProperties), "&Properties", &g_ppixmapProperties, nullptr, "", "Properties", false, false},
};

// Group 2, user or security group list.
const ActionRow kUserOrSecurityGroup[] = {
    {Kind::Icon, PLAIN(actionContextView), "&View", &g_ppixmapView, nullptr, "", "View", false, false},
    {Kind::Icon, PLAIN(actionContextAdd), "&Add", &g_ppixmapAdd, nullptr, "", "Add", false, false},
    {Kind::Icon, PLAIN(actionContextEdit), "&Edit", &g_ppixmapEdit, nullptr, "", "Edit", false, false},
    {Kind::Icon, PLAIN(actionContextDelete), "&Delete", &g_ppixmapDelete, nullptr, "", "Delete", false, false},
    {Kind::Icon, PLAIN(actionContextRetrieve), "&Retrieve Global User", &g_ppixmapRetrieve, nullptr, "", "Retrieve Global User", false, false},
};

// Group 3, history window.
const ActionRow kHistoryGroup[] = {
    {Kind::Icon, PLAIN(actionHistoryDetails), "De&tails", &g_ppixmapHistory_Details, nullptr, "", "Details", false, false},
    {Kind::Icon, PLAIN(actionHistoryGet), "&Get...", &g_ppixmapGet, nullptr, "", "Get", false, false},
    {Kind::Icon, PLAIN(actionHistoryCheckOut), "Check &Out...", &g_ppixmapCheckOut, nullptr, "", "Check out", false, false},
    {Kind::Icon, PLAIN(actionHistoryCreateLabel), "Create &Label...", &g_ppixmapCreateLabel, nullptr, "", "Create label", false, false},
    {Kind::Icon, PLAIN(actionHistoryDifferences), "&Differences", &g_ppixmapDifferences, nullptr, "", "Differences", false, false},
    {Kind::Icon, PLAIN(actionHistoryDifferencesReport), "Differences Re&port", &g_ppixmapDiffReport, nullptr, "", "Differences report", false, false},
    {Kind::Icon, PLAIN(actionHistoryViewFile), "&View File...", &g_ppixmapViewFile, nullptr, "", "View file", false, false},
    {Kind::Icon, PLAIN(actionHistoryEditFile), "&Edit File...", &g_ppixmapEditFile, nullptr, "", "Edit file", false, false},
    {Kind::Icon, PLAIN(actionHistoryRollbackFile), "&Rollback File...", &g_ppixmapRollback, nullptr, "", "Rollback file", false, false},
    {Kind::Icon, PLAIN(actionHistoryViewChangelist), "View &Changelist", &g_ppixmapChangelist, nullptr, "", "View changelist", false, false},
    {Kind::Icon, PLAIN(actionHistoryViewDefect), "V&iew Defect", &g_ppixmapDefectWindow, nullptr, "", "View defect", false, false},
    {Kind::Icon, PLAIN(actionHistoryAttachToDefect), "Attac&h to Defects", &g_ppixmapKelmaring, nullptr, "", "Attach to defects", false, false},
    {Kind::Icon, PLAIN(actionHistorySetState), "Set &State", &g_ppixmapChangeState, nullptr, "", "Set state", false, false},
};

// Group 4, columns of the history list: checkable, "Version" and "Action" disabled, no slots.
const ActionRow kHistoryHeaderGroup[] = {
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderVersion), "Version", nullptr, nullptr, "", "Show/Hide Column", true, true},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderUser), "User", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderTimestamp), "Timestamp", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderAction), "Action", nullptr, nullptr, "", "Show/Hide Column", true, true},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderChangelist), "Changelist", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderLabel), "Label", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderComments), "Comments", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderBranch), "Branch", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderFileName), "File Name", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderDestinationBranch), "Destination Branch", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderSourceBranch), "Source Branch", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderBranchVersion), "Branch Version", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionHistoryHeaderState), "State", nullptr, nullptr, "", "Show/Hide Column", true, false},
};

// Group 5, changelists window; its sentinel is the second row.
const ActionRow kChangelistsGroup[] = {
    {Kind::Icon, PLAIN(actionCLDetails), "View De&tails", &g_ppixmapHistory_Details, nullptr, "", "View the details for a changelist or event", false, false},
    {Kind::Icon, PLAIN(actionCLCommitCL), "&Commit Changelist", &g_ppixmapChangelistCommit, nullptr, "", "Commit a changelist to the server", false, false},
    {Kind::Icon, PLAIN(actionCLRenameCL), "Re&name Changelist", &g_ppixmapRename, nullptr, "", "Rename a changelist", false, false},
    {Kind::Icon, PLAIN(actionCLRemoveCL), "&Remove Changelist", &g_ppixmapDelete, nullptr, "", "Remove a changelist", false, false},
    {Kind::Icon, PLAIN(actionCLSetComment), "&Set Comment", &g_ppixmapComment, nullptr, "", "Set the comments for files in a changelist", false, false},
    {Kind::Icon, PLAIN(actionCLLinkWithDefects), "Attac&h to Defects", &g_ppixmapKelmaring, nullptr, "", "Attach files to defects", false, false},
    {Kind::Icon, PLAIN(actionCLEditAction), "&Edit Action Details", &g_ppixmapProperties, nullptr, "", "Edit details about the selected action", false, false},
    {Kind::Icon, PLAIN(actionCLMoveAction), "M&ove Action", &g_ppixmapMoveFile, nullptr, "", "Move an action to another changelist", false, false},
    {Kind::Icon, PLAIN(actionCLRemoveAction), "Remo&ve Action", &g_ppixmapRemoveFiles, nullptr, "", "Remove an action from a changelist", false, false},
    {Kind::Icon, PLAIN(actionCLDifferences), "&Differences", &g_ppixmapDifferences, nullptr, "", "Compare a file with another version", false, false},
    {Kind::Icon, PLAIN(actionCLMerge), "&Merge", &g_ppixmapMerge, nullptr, "", "Merge a file", false, false},
    {Kind::Icon, PLAIN(actionCLGet), "&Get", &g_ppixmapGet, nullptr, "", "Get a file", false, false},
    {Kind::Icon, PLAIN(actionCLHistory), "&History", &g_ppixmapHistory, nullptr, "", "Get history of a file", false, false},
    {Kind::Icon, PLAIN(actionCLViewFile), "&View File", &g_ppixmapViewFile, nullptr, "", "View a file", false, false},
};

// Group 6, repository properties.
const ActionRow kRepositoryPropertiesGroup[] = {
    {Kind::Icon, PLAIN(actionRepoPropRestore), "&Restore...", &g_ppixmapRestore, nullptr, "", "Restore", false, false},
    {Kind::Icon, PLAIN(actionRepoPropDestroy), "&Destroy...", &g_ppixmapRemoveFiles, nullptr, "", "Destroy", false, false},
    {Kind::Icon, PLAIN(actionRepoPropHistory), "&History", &g_ppixmapHistory, nullptr, "", "History", false, false},
    {Kind::Icon, PLAIN(actionRepoPropProperties), "&Properties", &g_ppixmapProperties, nullptr, "", "Properties", false, false},
};

// Group 7, columns of the file list: checkable, no slots.
const ActionRow kListViewHeaderGroup[] = {
    {Kind::Text, NOSLOT(m_pactionListViewHeaderIcon), "Icon", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderFilename), "Filename", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderVersion), "Version", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderStatus), "Status", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderSize), "Size", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderType), "Type", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderLastCheckIn), "Last Check In", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderLockedBy), "Locked By", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderCheckOutLocation), "Check Out Location", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderCheckOutComputer), "Check Out Computer", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderLastModified), "Last Modified", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderRepository), "Repository", nullptr, nullptr, "", "Show/Hide Column", true, false},
    {Kind::Text, NOSLOT(m_pactionListViewHeaderState), "State", nullptr, nullptr, "", "Show/Hide Column", true, false},
};

// Group 8, the analyzer's window.
const ActionRow kSCMAnalyzerGroup[] = {
    {Kind::Icon, PLAIN(actionOpenDatabase), "&Open Database...", &g_ppixmapSourceView, nullptr, "Ctrl+O", "Open Database", false, false},
    {Kind::Text, PLAIN(actionExit), "E&xit", nullptr, nullptr, "", "Quit the application", false, false},
    {Kind::Icon, PLAIN(actionHelpContents), "&Contents...", &g_ppixmapHelpContents, nullptr, "F1", "View help contents", false, false},
    {Kind::Icon, PLAIN(actionHelpAbout), "&About Drevanta SCM Analyze Utility", &g_ppixmapAbout, nullptr, "", "About Drevanta SCM Analyze Utility", false, false},
    {Kind::Text, PLAIN(actionHelpSettings), "Help Settings...", nullptr, nullptr, "", "Help Settings", false, false},
};

// Group 9, converter main window; F1 in the window context.
const ActionRow kStarTeam2QSCMGroup[] = {
    {Kind::Text, PLAIN(SelectProjects), "&Select Projects...", nullptr, nullptr, "", "Select Projects To Convert", false, false},
    {Kind::Text, PLAIN(actionExit), "E&xit", nullptr, nullptr, "", "Quit the application", false, false},
    {Kind::Icon, PLAIN(actionHelpContents), "&Contents...", &g_ppixmapHelpContents, nullptr, "F1", "View help contents", false, false},
    {Kind::Text, PLAIN(actionHelpAbout), "&About Drevanta SCM", nullptr, nullptr, "", "About Drevanta SCM", false, false},
};

// Group 10, branch comparison window.
const ActionRow kBranchDiffGroup[] = {
    {Kind::Icon, PLAIN(BranchDiffDifferences), "&Differences", &g_ppixmapDifferences, nullptr, "", "File differences", false, false},
    {Kind::Icon, PLAIN(BranchDiffDiffReport), "Diff &Report", &g_ppixmapDiffReport, nullptr, "", "Get difference report", false, false},
    {Kind::Icon, PLAIN(BranchDiffView), "&View", &g_ppixmapViewFile, nullptr, "", "View file", false, false},
    {Kind::Icon, PLAIN(BranchDiffHistory), "&History", &g_ppixmapHistory_Details, nullptr, "", "View history", false, false},
    {Kind::Icon, PLAIN(BranchDiffProperties), "&Properties", &g_ppixmapProperties, nullptr, "", "View properties", false, false},
    {Kind::Icon, PLAIN(BranchDiffMergeTo1), "<< M&erge", &g_ppixmapMerge, nullptr, "", "Merge file", false, false},
    {Kind::Icon, PLAIN(BranchDiffMergeTo2), "Mer&ge >>", &g_ppixmapMerge, nullptr, "", "Merge file", false, false},
    {Kind::Icon, PLAIN(BranchDiffCopyTo1), "&<< Copy", &g_ppixmapCopy, nullptr, "", "Copy files", false, false},
    {Kind::Icon, PLAIN(BranchDiffCopyTo2), "Copy &>>", &g_ppixmapCopy, nullptr, "", "Copy files", false, false},
    {Kind::Icon, PLAIN(BranchDiffRemove), "Rem&ove", &g_ppixmapRemoveFiles, nullptr, "", "Remove file or repository", false, false},
    {Kind::Icon, PLAIN(BranchDiffRestore), "Res&tore", &g_ppixmapRollback, nullptr, "", "Restore file or repository", false, false},
    {Kind::Icon, PLAIN(BranchDiffRename), "Re&name", &g_ppixmapRename, nullptr, "", "Rename file or repository", false, false},
    {Kind::Icon, PLAIN(BranchDiffPromote), "Pro&mote", &g_ppixmapPromoteFile, nullptr, "", "Promote file", false, false},
    {Kind::Icon, PLAIN(BranchDiffRebase), "Re&base", &g_ppixmapRebaseFile, nullptr, "", "Rebase file", false, false},
    {Kind::Icon, PLAIN(BranchDiffExpandAll), "E&xpand All", &g_ppixmapRepoOpened, nullptr, "", "Expand all repositories", false, false},
    {Kind::Icon, PLAIN(BranchDiffCollapseAll), "Co&llapse All", &g_ppixmapRepoClosed, nullptr, "", "Collapse all repositories", false, false},
};

// Group 11, add-files window: checkable, no icons.
const ActionRow kAddFilesGroup[] = {
    {Kind::Text, PLAIN(actionAddViewList), "List", nullptr, nullptr, "", "View files in a list", true, false},
    {Kind::Text, PLAIN(actionAddViewDetails), "Details", nullptr, nullptr, "", "View files with details", true, false},
    {Kind::Text, PLAIN(actionAddShowAllFiles), "Show All Files", nullptr, nullptr, "", "Show files already added to Drevanta SCM", true, false},
    {Kind::Text, PLAIN(actionAddShowSymLinks), "Show Symbolic Links", nullptr, nullptr, "", "Show files that are symbolic links", true, false},
    {Kind::Text, PLAIN(actionAddShowHiddenFiles), "Show Hidden Files", nullptr, nullptr, "", "Show files that are marked as hidden", true, false},
};

// clang-format on
#undef TOOL
#undef PLAIN
#undef NOSLOT

// Pairs a row array with what BuildGroup needs to know about the group as a whole. It holds a
// pointer to the rows, not a copy, so the arrays must live as long as the table; here both are
// constants at namespace scope.
struct GroupTable
{
    const ActionRow* rows;
    int count;
    // An index into rows. The member this row names must be null before the first build and
    // non-null after it, because BuildGroup tests nothing else. Members can be shared between
    // groups: m_pactionCreateRepo is filled by group 0 and is also the sentinel of group 1, so on
    // an object that already holds group 0 a request for group 1 returns false.
    int sentinelRow;                // the row whose member marks the group built
    // Qt::WindowShortcut is what a new QAction has anyway, so BuildGroup sets the context only
    // when this field differs from it.
    Qt::ShortcutContext context;
};

// Deduces the row count from the array type, so adding or removing a row needs no change here.
// Table(kChangelistsGroup, 1) gives 14 rows with m_pactionCLCommitCL in row 1 as sentinel. The
// array must be passed itself; a pointer to its first row would not match the parameter.
template <size_t N>
constexpr GroupTable Table(const ActionRow (&rows)[N], int sentinelRow = 0,
                           Qt::ShortcutContext context = Qt::WindowShortcut)
{
    return {rows, static_cast<int>(N), sentinelRow, context};
}

// Indexed by CSCMActions::SCMActionGroup.
const GroupTable kGroups[] = {
    Table(kMainWindowGroup, 0, Qt::ApplicationShortcut),
    Table(kScciRepoBrowserWindowGroup),
    Table(kUserOrSecurityGroup),
    Table(kHistoryGroup),
    Table(kHistoryHeaderGroup),
    Table(kChangelistsGroup, 1),
    Table(kRepositoryPropertiesGroup),
    Table(kListViewHeaderGroup),
    Table(kSCMAnalyzerGroup),
    Table(kStarTeam2QSCMGroup),
    Table(kBranchDiffGroup),
    Table(kAddFilesGroup),
};
// Group values start at 0 and AddFilesGroup has to be the last, so twelve tables require it to be
// 11. A group added to the enum before it without a table stops the build here. The check covers
// the number of tables, not their order: two swapped entries would still pass, and each group
// would then build the other's actions.
static_assert(std::size(kGroups) == CSCMActions::AddFilesGroup + 1, "one table per group");

// An icon of the pixmap a pointer names; empty when the image is not
// loaded (or did not decode), so a group built early never reads a null
// pixmap.
QIcon IconOf(QPixmap* const* pixmap)
{
    // Two different nulls end here: the row names no image at all, or it names a global whose
    // pixmap is not there yet. The order of the tests matters, as the second one dereferences the
    // first pointer.
    if (pixmap == nullptr || *pixmap == nullptr)
        return QIcon();
    // The icon keeps its own copy of the picture, so replacing the global pixmap later does not
    // change actions that are already built. For main window toolbar buttons UpdateToolbarIcons
    // brings the new picture in.
    return QIcon(**pixmap);
}

}  // namespace

// Works in two passes over the table: the first creates the actions and stores them in the
// members, the second connects them to the receiver's slots. Returns false, with nothing created
// or connected, when the sentinel shows the group exists; otherwise true, even if the receiver is
// null or lacks some of the slots. The result thus tells whether this call built the group, not
// whether every action is wired.
bool CSCMActions::BuildGroup(SCMActionGroup group, QObject* receiver)
{
    // The enum value is the array index and is not range checked, so the caller must pass one of
    // the real group values.
    const GroupTable& table = kGroups[group];
    const ActionRow& sentinel = table.rows[table.sentinelRow];
    // The conditional needs one common type for its two results, hence the cast: CSCMAction* and
    // QAction* both convert to QObject*, and only the comparison with null matters. Without this
    // test a second call would overwrite the members with new actions, while menus and toolbars
    // kept showing the first set.
    if ((sentinel.tool != nullptr ? static_cast<QObject*>(this->*sentinel.tool) : this->*sentinel.plain) != nullptr)
        return false;

    // Creation follows table order and is finished before anything is connected, so the second
    // pass can dereference the members without testing them for null.
    for (int i = 0; i < table.count; ++i) {
        const ActionRow& row = table.rows[i];
        // Comes before the string conversions because a separator row has null text and status
        // tip. The continue also skips the shortcut and enabled-state steps, which mean nothing
        // for a separator.
        if (row.kind == Kind::Separator) {
            // The QAction becomes a child of m_pParent, and Qt deletes children together with
            // their parent. The member is a plain pointer that is not cleared when that happens,
            // so it must not be used after the parent is gone.
            QAction* separator = new QAction(m_pParent);
            separator->setSeparator(true);
            this->*row.plain = separator;
            continue;
        }
        // Menu texts and status tips are stored as UTF-8 and may hold any character; the shortcut
        // below holds plain key names, for which Latin-1 is enough.
        const QString text = QString::fromUtf8(row.text);
        const QString statusTip = QString::fromUtf8(row.statusTip);
        // Needed because a CSCMAction is not itself the QAction that takes keys. Both branches set
        // this pointer, so the shortcut code after them is written once for either sort.
        QAction* keyed = nullptr;  // the action that carries the shortcut
        // The pointer, not the kind, picks the branch, since it also decides which member receives
        // the new object.
        if (row.tool != nullptr) {
            // The one-icon constructor is the fallback for anything that is not TwoIcon. It gets
            // the menu image only, so a toolbarImage given in a OneIcon row would be ignored.
            CSCMAction* action = row.kind == Kind::TwoIcon
                                     ? new CSCMAction(IconOf(row.image), IconOf(row.toolbarImage), text, m_pParent)
                                     : new CSCMAction(IconOf(row.image), text, m_pParent);
            this->*row.tool = action;
            action->setStatusTip(statusTip);
            // Set on the wrapper rather than on one of its QActions. The checkable field is not
            // consulted in this branch.
            action->setEnabled(!row.disabled);
            // The shortcut goes on the menu half alone. If the menu and toolbar QActions both
            // carried Ctrl+G, Qt would see two matches, treat the key as ambiguous and trigger
            // neither.
            keyed = action->m_pactionMenu;
        } else {
            // A Text row uses the constructor without an icon, so an image filled in for such a
            // row is never read; the kind has to be changed to Icon along with it.
            QAction* action = row.kind == Kind::Icon ? new QAction(IconOf(row.image), text, m_pParent)
                                                     : new QAction(text, m_pParent);
            this->*row.plain = action;
            action->setStatusTip(statusTip);
            // Makes the action a toggle but does not choose its state. The owner of a view or
            // toolbar has to call setChecked to match what is actually shown.
            action->setCheckable(row.checkable);
            // This is how the "Version" and "Action" columns of the history list get greyed menu
            // entries. Code can still set their check mark; only the user cannot toggle them.
            action->setEnabled(!row.disabled);
            keyed = action;
        }
        // PortableText reads the English key names whatever the language of the desktop, so
        // "Ctrl+N" in the table does not depend on the locale. setShortcuts replaces the whole
        // list, so keys must not be set on the action before this line.
        keyed->setShortcuts(QKeySequence::listFromString(QString::fromLatin1(row.shortcut), QKeySequence::PortableText));
        // Taken for group 0 alone, the one table built with Qt::ApplicationShortcut. Its keys then
        // work while another window of the application is active, so a key used there can clash
        // with the same key in any other window of the process.
        if (table.context != Qt::WindowShortcut)
            keyed->setShortcutContext(table.context);
    }

    // The group counts as built from here on. A later call with a real receiver stops at the
    // sentinel test and connects nothing, so a caller that passes null must make its own
    // connections.
    if (receiver == nullptr)
        return true;
    // metaObject() is virtual and yields the receiver's actual class. Slots that class inherits
    // are found too, since the lookup searches the base classes.
    const QMetaObject* receiverClass = receiver->metaObject();
    for (int i = 0; i < table.count; ++i) {
        const ActionRow& row = table.rows[i];
        // Applies to the column header groups and to the separator, whose rows name no slot.
        if (row.slot == nullptr)
            continue;
        // A receiver without the slot leaves the action unconnected.
        const QByteArray slot = QByteArray(row.slot) + "()";
        // The lookup wants the exact signature, such as "slotactionCopy()", and finds only methods
        // declared as slots. Testing first avoids the warning Qt prints when connect is given an
        // unknown slot, and lets receivers implement just part of a group. The price is that a
        // misspelt or renamed slot shows up as a menu item that does nothing, not as an error.
        if (receiverClass->indexOfSlot(slot.constData()) < 0)
            continue;
        // Does by hand what the SLOT() macro does for a literal, because the name is known only at
        // run time. QSLOT_CODE is 1, so the string becomes "1slotactionCopy()"; without the
        // leading digit connect would reject it.
        const QByteArray method = QByteArray::number(QSLOT_CODE) + slot;
        // The two sorts announce use by different signals: activated() from the CSCMAction,
        // triggered() from a QAction. The form without arguments passes no check state, so the
        // slot of a checkable action must ask the action itself. Qt emits triggered() when the
        // user picks the action, not on setChecked, so setting the initial marks from code does
        // not run these slots.
        if (row.tool != nullptr)
            connect(this->*row.tool, SIGNAL(activated()), receiver, method.constData());
        else
            connect(this->*row.plain, SIGNAL(triggered()), receiver, method.constData());
    }
    // Reached even when some rows were skipped for want of a slot.
    return true;
}

// Translates a custom toolbar number into the toolbar half of the matching action by a linear
// search of the catalogue. The result is null in three cases: the number is not in the catalogue,
// the action has not been built yet, or the action has no toolbar half. Callers must test for it.
QAction* CSCMActions::GetActionForCustomToolbar(SCMCustomToolbarActions value) const
{
    struct CatalogueAction
    {
        // A plain int, because the catalogue list supplies numbers; the enum argument is cast to
        // int for the comparison.
        int value;
        CSCMAction* CSCMActions::*action;
    };
// Turns one catalogue item into one initializer, with the trailing comma that separates it from
// the next. An item whose second argument is Get would yield its number and
// &CSCMActions::m_pactionGet, so that argument must match a member name without the m_paction
// prefix, and the member must be a CSCMAction*. The third argument is unused here but has to be
// accepted, as the list passes three.
#define SCM_CATALOGUE_ACTION(number, action, largeArray) {number, &CSCMActions::m_paction##action},
    // Built once and shared by all calls. That works because the entries are pointers to members,
    // not to actions: they stay right for any CSCMActions object and for actions created after the
    // first call.
    static const CatalogueAction kCatalogue[] = {SCM_CUSTOM_TOOLBAR_ITEMS(SCM_CATALOGUE_ACTION)};
#undef SCM_CATALOGUE_ACTION
    // The first entry with the number wins, so a number that appeared twice in the catalogue would
    // make the later item unreachable here.
    for (const CatalogueAction& item : kCatalogue) {
        if (item.value != static_cast<int>(value))
            continue;
        // Applying the member pointer to this reads the current value, which is null until the
        // group that fills the member has been built.
        const CSCMAction* action = this->*item.action;
        return action != nullptr ? action->m_pactionToolbar : nullptr;
    }
    // The number is not in the catalogue, for instance one read from stored settings that no
    // longer matches an item. For the caller this looks the same as an action that is not built.
    return nullptr;
}

// Forwards to GenerateLargeIconOfType, so a change to how these icons are chosen or drawn belongs
// there. Neither the action tables nor the freeze choice in UpdateToolbarIcons is consulted at
// this point.
QIcon CSCMActions::GenerateIconForCustomizeToolbar(SCMCustomToolbarActions value) const
{
    return GenerateLargeIconOfType(value);
}

// Sets the toolbar pictures again from the current global pixmaps, which is needed after those
// change because the icons made at build time hold copies. Menu icons are left alone. It may run
// before the main window group is built: null members are passed over by UpdateSingleToolbarIcon.
// The argument picks the picture of the freeze button, true for the freeze image and false for the
// unfreeze one.
void CSCMActions::UpdateToolbarIcons(bool freezeImage)
{
    for (const ActionRow& row : kMainWindowGroup) {
        // Rows of other kinds have no toolbar image to set. The two working directory actions are
        // left out by name and keep the toolbar icon they were given when built.
        if (row.kind != Kind::TwoIcon || row.tool == &CSCMActions::m_pactionRepoOpenWorkingDir ||
            row.tool == &CSCMActions::m_pactionFileOpenWorkingDir)
            continue;
        QPixmap* const* pixmap = row.toolbarImage;
        // The table can name just one toolbar image, the freeze one, so a newly built button
        // starts with that; this line overrides it in either direction on each refresh. The row is
        // recognised by its member pointer, not its index, so reordering the table does not
        // disturb it.
        if (row.tool == &CSCMActions::m_pactionFreezeBranch)
            pixmap = freezeImage ? &g_ppixmapFreezeBranchToolbar : &g_ppixmapUnfreezeBranchToolbar;
        // If the global pixmap is null at this moment, IconOf returns an empty icon and the button
        // loses its picture, so refresh after the images are loaded, not while they are being
        // replaced.
        UpdateSingleToolbarIcon(this->*row.tool, IconOf(pixmap));
    }
}

void CSCMActions::UpdateSingleToolbarIcon(CSCMAction* action, const QIcon& icon)
{
    // The first test covers an action whose group is not built, the second a CSCMAction without a
    // toolbar half. Members such as m_pactionCreateRepo can hold a one-icon action when the
    // repository browser group filled them, so the refresh loop can meet either case.
    if (action == nullptr || action->m_pactionToolbar == nullptr)
        return;
    // Goes to the toolbar QAction directly, which leaves the menu entry's smaller picture as it
    // was. Qt notifies the widgets showing this action, so buttons redraw without a further call.
    action->m_pactionToolbar->setIcon(icon);
}

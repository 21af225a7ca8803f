// The client action groups 0-7 and 9-11: every row against the tables of
// the client windows' commands, the order in which groups may be built, and
// the custom toolbar lookups and the two toolbar icon sizes.
#include "GuiTestSupport.h"

#include "SCMActions.h"
#include "SCMBinaryResources.h"
#include "SCMResources.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QStyleOptionMenuItem>
#include <QTest>

#include <functional>
#include <vector>

namespace {

// Stands in for every client window: records each slot call by name.
class Receiver : public QMainWindow
{
    Q_OBJECT

public:
    // Holds slot names in call order, so a test can check which slots ran, how often and in what
    // sequence. Tests clear it before the triggers they want to judge on their own.
    QStringList hits;

    void Hit(const char* slot) { hits.append(QString::fromLatin1(slot)); }

public slots:
    // Each slot passes its own name. The string must match both the method name and the slot
    // column of the rows: a slot that recorded a neighbour's name would make a wrong connection
    // look right, or a right one look wrong.
    void slotactionConnect() { Hit("slotactionConnect"); }
    void slotactionDisconnect() { Hit("slotactionDisconnect"); }
    void slotactionSaveFileList() { Hit("slotactionSaveFileList"); }
    void slotactionPrintFileList() { Hit("slotactionPrintFileList"); }
    void slotactionGoToLocation() { Hit("slotactionGoToLocation"); }
    // Groups 0 and 9 both have a row for this slot, and group 8 connects its own Exit action to
    // it, so a hit alone doesn't tell which group's action was triggered.
    void slotactionExit() { Hit("slotactionExit"); }
    void slotactionCopy() { Hit("slotactionCopy"); }
    void slotactionSelectAll() { Hit("slotactionSelectAll"); }
    void slotactionSelectNone() { Hit("slotactionSelectNone"); }
    void slotactionClearActivityLog() { Hit("slotactionClearActivityLog"); }
    void slotactionDoAdvancedFilter() { Hit("slotactionDoAdvancedFilter"); }
    void slotactionViewExistingSourceTree() { Hit("slotactionViewExistingSourceTree"); }
    void slotactionViewSourceTree() { Hit("slotactionViewSourceTree"); }
    void slotactionViewBranchTree() { Hit("slotactionViewBranchTree"); }
    void slotactionViewDetailsPane() { Hit("slotactionViewDetailsPane"); }
    void slotactionViewActivityLog() { Hit("slotactionViewActivityLog"); }
    void slotactionViewInformation() { Hit("slotactionViewInformation"); }
    void slotactionViewPendingChangelists() { Hit("slotactionViewPendingChangelists"); }
    void slotactionViewSourceDetails() { Hit("slotactionViewSourceDetails"); }
    void slotactionViewSourceThumbs() { Hit("slotactionViewSourceThumbs"); }
    void slotactionViewSemiSDI() { Hit("slotactionViewSemiSDI"); }
    void slotactionViewMDI() { Hit("slotactionViewMDI"); }
    void slotactionToolbarEdit() { Hit("slotactionToolbarEdit"); }
    void slotactionToolbarActivities() { Hit("slotactionToolbarActivities"); }
    void slotactionToolbarRepository() { Hit("slotactionToolbarRepository"); }
    void slotactionToolbarBranch() { Hit("slotactionToolbarBranch"); }
    void slotactionToolbarTools() { Hit("slotactionToolbarTools"); }
    void slotactionToolbarAdministration() { Hit("slotactionToolbarAdministration"); }
    void slotactionToolbarAddress() { Hit("slotactionToolbarAddress"); }
    void slotactionToolbarView() { Hit("slotactionToolbarView"); }
    void slotactionToolbarUserDefined() { Hit("slotactionToolbarUserDefined"); }
    void slotactionToolbarIconAndText() { Hit("slotactionToolbarIconAndText"); }
    void slotactionToolbarIconOnly() { Hit("slotactionToolbarIconOnly"); }
    void slotactionToolbarTextOnly() { Hit("slotactionToolbarTextOnly"); }
    void slotactionToolbarUseSmallSize() { Hit("slotactionToolbarUseSmallSize"); }
    void slotactionToolbarRemoveItem() { Hit("slotactionToolbarRemoveItem"); }
    void slotactionToolbarCustomize() { Hit("slotactionToolbarCustomize"); }
    void slotactionStatusBar() { Hit("slotactionStatusBar"); }
    void slotactionHardRefresh() { Hit("slotactionHardRefresh"); }
    void slotactionGet() { Hit("slotactionGet"); }
    void slotactionCheckIn() { Hit("slotactionCheckIn"); }
    void slotactionCheckOut() { Hit("slotactionCheckOut"); }
    void slotactionUndoCheckOut() { Hit("slotactionUndoCheckOut"); }
    void slotactionCreateLabel() { Hit("slotactionCreateLabel"); }
    void slotactionCreateShare() { Hit("slotactionCreateShare"); }
    void slotactionBreakShare() { Hit("slotactionBreakShare"); }
    void slotactionHistory() { Hit("slotactionHistory"); }
    void slotactionDifferences() { Hit("slotactionDifferences"); }
    void slotactionMerge() { Hit("slotactionMerge"); }
    void slotactionAddFile() { Hit("slotactionAddFile"); }
    void slotactionViewFile() { Hit("slotactionViewFile"); }
    void slotactionEditFile() { Hit("slotactionEditFile"); }
    void slotactionRemoveFile() { Hit("slotactionRemoveFile"); }
    void slotactionAttachToDefect() { Hit("slotactionAttachToDefect"); }
    void slotactionBulkFieldChange() { Hit("slotactionBulkFieldChange"); }
    void slotactionChangeState() { Hit("slotactionChangeState"); }
    void slotactionProperties() { Hit("slotactionProperties"); }
    void slotactionRenameFile() { Hit("slotactionRenameFile"); }
    void slotactionRenameRepo() { Hit("slotactionRenameRepo"); }
    // Reached from group 0's two-icon action and from group 1's menu-only action; BuildOrder uses
    // this slot to show that both stay connected after both groups were built.
    void slotactionCreateRepo() { Hit("slotactionCreateRepo"); }
    void slotactionSetWorkingDir() { Hit("slotactionSetWorkingDir"); }
    void slotactionRemoveRepo() { Hit("slotactionRemoveRepo"); }
    void slotactionCloak() { Hit("slotactionCloak"); }
    void slotactionCreateBranch() { Hit("slotactionCreateBranch"); }
    void slotactionPromoteBranch() { Hit("slotactionPromoteBranch"); }
    void slotactionRebaseBranch() { Hit("slotactionRebaseBranch"); }
    void slotactionPromoteFile() { Hit("slotactionPromoteFile"); }
    void slotactionRebaseFile() { Hit("slotactionRebaseFile"); }
    void slotactionRemoveBranch() { Hit("slotactionRemoveBranch"); }
    void slotactionFreezeBranch() { Hit("slotactionFreezeBranch"); }
    void slotactionBranchAttribFrozen() { Hit("slotactionBranchAttribFrozen"); }
    void slotactionBranchAttribActive() { Hit("slotactionBranchAttribActive"); }
    void slotactionBranchAttribCOD() { Hit("slotactionBranchAttribCOD"); }
    void slotactionBranchAttribHidden() { Hit("slotactionBranchAttribHidden"); }
    void slotactionBranchProperties() { Hit("slotactionBranchProperties"); }
    void slotactionBranchDiff() { Hit("slotactionBranchDiff"); }
    void slotactionRollbackPromote() { Hit("slotactionRollbackPromote"); }
    void slotactionRollbackRebase() { Hit("slotactionRollbackRebase"); }
    void slotactionUpgradeBranch() { Hit("slotactionUpgradeBranch"); }
    void slotactionBranchMaintenance() { Hit("slotactionBranchMaintenance"); }
    void slotactionFilters() { Hit("slotactionFilters"); }
    void slotactionEditWorkingDirectories() { Hit("slotactionEditWorkingDirectories"); }
    void slotactionCloakedRepositories() { Hit("slotactionCloakedRepositories"); }
    void slotactionChangelists() { Hit("slotactionChangelists"); }
    void slotactionRenameBranch() { Hit("slotactionRenameBranch"); }
    void slotactionChangePassword() { Hit("slotactionChangePassword"); }
    void slotactionMyEmailNotif() { Hit("slotactionMyEmailNotif"); }
    void slotactionUserOptions() { Hit("slotactionUserOptions"); }
    void slotactionReports() { Hit("slotactionReports"); }
    void slotactionUsers() { Hit("slotactionUsers"); }
    void slotactionSecurityGroups() { Hit("slotactionSecurityGroups"); }
    void slotactionEditCustomFields() { Hit("slotactionEditCustomFields"); }
    void slotactionWorkflow() { Hit("slotactionWorkflow"); }
    void slotactionShadowFolders() { Hit("slotactionShadowFolders"); }
    void slotactionTriggers() { Hit("slotactionTriggers"); }
    void slotactionCreateBaseRepo() { Hit("slotactionCreateBaseRepo"); }
    void slotactionAddExistingBaseRepo() { Hit("slotactionAddExistingBaseRepo"); }
    void slotactionResolveCustomFieldsWorkflow() { Hit("slotactionResolveCustomFieldsWorkflow"); }
    void slotactionRemoveBaseRepo() { Hit("slotactionRemoveBaseRepo"); }
    void slotactionVoidCheckOut() { Hit("slotactionVoidCheckOut"); }
    void slotactionBreakShareAllBranches() { Hit("slotactionBreakShareAllBranches"); }
    void slotactionViewServerLog() { Hit("slotactionViewServerLog"); }
    void slotactionMailQueue() { Hit("slotactionMailQueue"); }
    void slotactionServerOptions() { Hit("slotactionServerOptions"); }
    void slotactionProxyMaintenance() { Hit("slotactionProxyMaintenance"); }
    void slotactionKRUserSettings() { Hit("slotactionKRUserSettings"); }
    void slotactionKRDBSettings() { Hit("slotactionKRDBSettings"); }
    void slotactionLockDatabase() { Hit("slotactionLockDatabase"); }
    void slotactionWindowCascade() { Hit("slotactionWindowCascade"); }
    void slotactionWindowTile() { Hit("slotactionWindowTile"); }
    void slotactionWindowArrangeIcons() { Hit("slotactionWindowArrangeIcons"); }
    void slotactionWindowNext() { Hit("slotactionWindowNext"); }
    void slotactionWindowPrevious() { Hit("slotactionWindowPrevious"); }
    void slotactionWindowClose() { Hit("slotactionWindowClose"); }
    void slotactionWindowCloseAll() { Hit("slotactionWindowCloseAll"); }
    void slotactionHelpContents() { Hit("slotactionHelpContents"); }
    void slotactionHelpIndex() { Hit("slotactionHelpIndex"); }
    void slotactionHelpSearch() { Hit("slotactionHelpSearch"); }
    void slotactionEmailTechSupport() { Hit("slotactionEmailTechSupport"); }
    void slotactionWWWVantrokSoftware() { Hit("slotactionWWWVantrokSoftware"); }
    void slotactionWWWUpdates() { Hit("slotactionWWWUpdates"); }
    void slotactionWWWResourceCenter() { Hit("slotactionWWWResourceCenter"); }
    void slotactionWWWKnowledgebase() { Hit("slotactionWWWKnowledgebase"); }
    void slotactionWWWReportABug() { Hit("slotactionWWWReportABug"); }
    void slotactionHelpAbout() { Hit("slotactionHelpAbout"); }
    // This action and the next share the text "Open Working Directory" and the same status tip, so
    // their distinct slot names are what tells the two connections apart.
    void slotactionRepoOpenWorkingDir() { Hit("slotactionRepoOpenWorkingDir"); }
    void slotactionFileOpenWorkingDir() { Hit("slotactionFileOpenWorkingDir"); }
    void slotactionContextView() { Hit("slotactionContextView"); }
    void slotactionContextAdd() { Hit("slotactionContextAdd"); }
    void slotactionContextEdit() { Hit("slotactionContextEdit"); }
    void slotactionContextDelete() { Hit("slotactionContextDelete"); }
    void slotactionContextRetrieve() { Hit("slotactionContextRetrieve"); }
    void slotactionHistoryDetails() { Hit("slotactionHistoryDetails"); }
    // The history commands have slots of their own beside the main window's slots with similar
    // names, so a group 3 action wired to slotactionGet instead of this one would be caught.
    void slotactionHistoryGet() { Hit("slotactionHistoryGet"); }
    void slotactionHistoryCheckOut() { Hit("slotactionHistoryCheckOut"); }
    void slotactionHistoryCreateLabel() { Hit("slotactionHistoryCreateLabel"); }
    void slotactionHistoryDifferences() { Hit("slotactionHistoryDifferences"); }
    void slotactionHistoryDifferencesReport() { Hit("slotactionHistoryDifferencesReport"); }
    void slotactionHistoryViewFile() { Hit("slotactionHistoryViewFile"); }
    void slotactionHistoryEditFile() { Hit("slotactionHistoryEditFile"); }
    void slotactionHistoryRollbackFile() { Hit("slotactionHistoryRollbackFile"); }
    void slotactionHistoryViewChangelist() { Hit("slotactionHistoryViewChangelist"); }
    void slotactionHistoryViewDefect() { Hit("slotactionHistoryViewDefect"); }
    void slotactionHistoryAttachToDefect() { Hit("slotactionHistoryAttachToDefect"); }
    void slotactionHistorySetState() { Hit("slotactionHistorySetState"); }
    void slotactionCLDetails() { Hit("slotactionCLDetails"); }
    void slotactionCLCommitCL() { Hit("slotactionCLCommitCL"); }
    void slotactionCLRenameCL() { Hit("slotactionCLRenameCL"); }
    void slotactionCLRemoveCL() { Hit("slotactionCLRemoveCL"); }
    void slotactionCLSetComment() { Hit("slotactionCLSetComment"); }
    void slotactionCLLinkWithDefects() { Hit("slotactionCLLinkWithDefects"); }
    void slotactionCLEditAction() { Hit("slotactionCLEditAction"); }
    void slotactionCLMoveAction() { Hit("slotactionCLMoveAction"); }
    void slotactionCLRemoveAction() { Hit("slotactionCLRemoveAction"); }
    void slotactionCLDifferences() { Hit("slotactionCLDifferences"); }
    void slotactionCLMerge() { Hit("slotactionCLMerge"); }
    void slotactionCLGet() { Hit("slotactionCLGet"); }
    void slotactionCLHistory() { Hit("slotactionCLHistory"); }
    void slotactionCLViewFile() { Hit("slotactionCLViewFile"); }
    void slotactionRepoPropRestore() { Hit("slotactionRepoPropRestore"); }
    void slotactionRepoPropDestroy() { Hit("slotactionRepoPropDestroy"); }
    void slotactionRepoPropHistory() { Hit("slotactionRepoPropHistory"); }
    void slotactionRepoPropProperties() { Hit("slotactionRepoPropProperties"); }
    // From here to slotBranchDiffCollapseAll the names begin with slot alone and not with
    // slotaction. The recorded strings follow the method names, so the prefix must not be evened
    // out in one place only.
    void slotSelectProjects() { Hit("slotSelectProjects"); }
    void slotBranchDiffDifferences() { Hit("slotBranchDiffDifferences"); }
    void slotBranchDiffDiffReport() { Hit("slotBranchDiffDiffReport"); }
    void slotBranchDiffView() { Hit("slotBranchDiffView"); }
    void slotBranchDiffHistory() { Hit("slotBranchDiffHistory"); }
    void slotBranchDiffProperties() { Hit("slotBranchDiffProperties"); }
    void slotBranchDiffMergeTo1() { Hit("slotBranchDiffMergeTo1"); }
    void slotBranchDiffMergeTo2() { Hit("slotBranchDiffMergeTo2"); }
    void slotBranchDiffCopyTo1() { Hit("slotBranchDiffCopyTo1"); }
    void slotBranchDiffCopyTo2() { Hit("slotBranchDiffCopyTo2"); }
    void slotBranchDiffRemove() { Hit("slotBranchDiffRemove"); }
    void slotBranchDiffRestore() { Hit("slotBranchDiffRestore"); }
    void slotBranchDiffRename() { Hit("slotBranchDiffRename"); }
    void slotBranchDiffPromote() { Hit("slotBranchDiffPromote"); }
    void slotBranchDiffRebase() { Hit("slotBranchDiffRebase"); }
    void slotBranchDiffExpandAll() { Hit("slotBranchDiffExpandAll"); }
    void slotBranchDiffCollapseAll() { Hit("slotBranchDiffCollapseAll"); }
    void slotactionAddViewList() { Hit("slotactionAddViewList"); }
    void slotactionAddViewDetails() { Hit("slotactionAddViewDetails"); }
    void slotactionAddShowAllFiles() { Hit("slotactionAddShowAllFiles"); }
    void slotactionAddShowSymLinks() { Hit("slotactionAddShowSymLinks"); }
    void slotactionAddShowHiddenFiles() { Hit("slotactionAddShowHiddenFiles"); }
    // This slot and the next serve group 8, whose rows are checked in the analyzer's own test;
    // BuildOrder builds that group with this receiver too.
    void slotactionOpenDatabase() { Hit("slotactionOpenDatabase"); }
    void slotactionHelpSettings() { Hit("slotactionHelpSettings"); }
};

// A menu that tells the text it draws for an entry: the entry's text and,
// after a tab, what its shortcut column shows.
class ShownMenu : public QMenu
{
public:
    using QMenu::QMenu;
    // initStyleOption is protected in QMenu, hence the subclass. It fills the option as for
    // painting, without the menu being shown: a text that already has a tab is kept as it is, and
    // otherwise the first shortcut is appended after a tab.
    QString DrawnText(QAction* action) const
    {
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        return option.text;
    }
};

// What a group built, in build order: the parent's action children (a
// CSCMAction or a QAction each), without the table itself.
std::vector<QObject*> BuiltActions(QObject* parent)
{
    // children() lists direct children in the order they were added, which is what lets a row
    // index stand for a build position. The actions inside a CSCMAction aren't direct children of
    // the window, so a menu and toolbar pair counts once. Menus and the window's layout match
    // neither cast and are skipped.
    std::vector<QObject*> built;
    for (QObject* child : parent->children())
        if (qobject_cast<CSCMAction*>(child) != nullptr || qobject_cast<QAction*>(child) != nullptr)
            built.push_back(child);
    return built;
}

// Joins every shortcut of the action with "; ", so Differences yields "Ctrl+D; Ctrl+Shift+D" and
// an action without shortcuts an empty string. The portable form keeps the expected text the same
// on each platform.
QString Shortcuts(const QAction* action)
{
    return QKeySequence::listToString(action->shortcuts(), QKeySequence::PortableText);
}

// Renders the icon at its first available size and returns pixels that can be compared. An icon
// without sizes gives a null QImage, and two null images compare equal, so a comparison proves
// something only if one side is known to hold a picture.
QImage ImageOf(const QIcon& icon)
{
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? QImage() : icon.pixmap(sizes.first()).toImage();
}

// Every test starts from freshly loaded pictures, because several tests here unload them, switch
// their size or blank them, and would otherwise affect each other.
class ClientActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unloading comes first because SCMLoadAllResources returns false when the images are
        // already loaded, and the assertion below would then fail.
        SCMUnloadAllResources();
        ASSERT_TRUE(SCMLoadAllResources());
        // The flag false picks the large 24 x 24 toolbar pictures, which the size checks in the
        // tests start from; true picks the small 16 x 16 ones.
        ASSERT_TRUE(SCMLoadToolbarResources(false));
    }
    // GoogleTest runs this even when SetUp or the test stopped at a fatal assertion, so loaded
    // pictures don't carry over to the next test. The next SetUp unloads once more, so unloading
    // twice in a row has to be harmless.
    void TearDown() override { SCMUnloadAllResources(); }
};

// Compares group 0 with the table by position: built[i] must match rows[i], so the rows list the
// actions in build order. Inserting an action into the group means inserting its row at the same
// place and correcting the totals and fixed indexes after the loop.
TEST_F(ClientActions, MainWindowGroupRowByRow)
{
    // TwoIcon means a CSCMAction with a menu and a toolbar action; the other kinds are plain
    // QActions. The enumerators also index counts below, which has one element for each, so a new
    // kind needs a larger array.
    enum Kind { TwoIcon, Icon, Text, Checkable, Separator };
    struct Row
    {
        Kind kind;
        // May hold a tab, as the Next, Previous and Close rows do: the part after it is what a
        // menu draws in the shortcut column, while the working key is given by the shortcuts
        // field.
        const char* text;
        // Portable form, with several keys joined by "; " as Shortcuts returns them. Differences
        // is the one row with two keys.
        const char* shortcuts;
        const char* statusTip;
        // Expected once for a plain action and twice for a TwoIcon row, whose menu and toolbar
        // actions are each triggered.
        const char* slot;
    };
    // clang-format off
    const Row rows[] = {
        {Icon, "Co&nnect to Server...", "Ctrl+N", "Connect to a new server", "slotactionConnect"},
        {Icon, "Logout and &Disconnect", "", "Logout of current server", "slotactionDisconnect"},
        {Icon, "&Save File List As...", "", "Save selected file list", "slotactionSaveFileList"},
        {Icon, "&Print File List...", "", "Print selected file list", "slotactionPrintFileList"},
        {Icon, "&Go To Location...", "", "Go to SCM server location", "slotactionGoToLocation"},
        {Text, "E&xit", "", "Quit the application", "slotactionExit"},
        {Icon, "&Copy", "Ctrl+C", "Copy", "slotactionCopy"},
        {TwoIcon, "Select &All", "Ctrl+A", "Select all files in the source tree list", "slotactionSelectAll"},
        {TwoIcon, "Select &None", "", "Deselect all files in the source tree list", "slotactionSelectNone"},
        {TwoIcon, "C&lear Activity Log", "", "Delete all entries in the activity log", "slotactionClearActivityLog"},
        {TwoIcon, "Advanced &Find Files", "Ctrl+F", "Perform an advanced search for files", "slotactionDoAdvancedFilter"},
        {TwoIcon, "&Existing Source Tree", "", "Show the source tree view", "slotactionViewExistingSourceTree"},
        {Icon, "&New Source Tree", "", "Open a new source tree view", "slotactionViewSourceTree"},
        {Checkable, "&Branch Tree", "F6", "Toggles the branch tree window in the source tree view", "slotactionViewBranchTree"},
        {Checkable, "File &Details Pane", "F7", "Show/hide the file details pane", "slotactionViewDetailsPane"},
        {Checkable, "A&ctivity Log", "F8", "Show/hide the activity log", "slotactionViewActivityLog"},
        {Checkable, "Information", "", "Show/hide the information window", "slotactionViewInformation"},
        {Checkable, "&Pending Changelists", "F9", "Show/hide the pending changelists", "slotactionViewPendingChangelists"},
        {Checkable, "&Details", "", "Shows the file list view details", "slotactionViewSourceDetails"},
        {Checkable, "&Thumbnails", "", "Shows the file list view thumbnails", "slotactionViewSourceThumbs"},
        {Checkable, "&Multiple Top Level Windows", "", "Shows multiple top level windows.", "slotactionViewSemiSDI"},
        {Checkable, "&Docked View", "", "Shows docked view.", "slotactionViewMDI"},
        {Checkable, "&Edit", "", "Show/hide the edit toolbar", "slotactionToolbarEdit"},
        {Checkable, "&Activities", "", "Show/hide the activities toolbar", "slotactionToolbarActivities"},
        {Checkable, "&Repository", "", "Show/hide the repository toolbar", "slotactionToolbarRepository"},
        {Checkable, "&Branch", "", "Show/hide the branch toolbar", "slotactionToolbarBranch"},
        {Checkable, "&Tools", "", "Show/hide the tools toolbar", "slotactionToolbarTools"},
        {Checkable, "A&dministration", "", "Show/hide the administration toolbar", "slotactionToolbarAdministration"},
        {Checkable, "Addre&ss", "", "Show/hide the address toolbar", "slotactionToolbarAddress"},
        {Checkable, "&View", "", "Show/hide the view toolbar", "slotactionToolbarView"},
        {Checkable, "&Custom", "", "Show/hide the custom toolbar", "slotactionToolbarUserDefined"},
        {Checkable, "Ic&on && Text", "", "Show icon and text in the toolbar", "slotactionToolbarIconAndText"},
        {Checkable, "&Icon", "", "Show icon in the toolbar", "slotactionToolbarIconOnly"},
        {Checkable, "Te&xt", "", "Show text in the toolbar", "slotactionToolbarTextOnly"},
        {Checkable, "Use Small Si&ze", "", "Use small sized icons and text", "slotactionToolbarUseSmallSize"},
        {Text, "Remove Item", "", "Remove item from user defined toolbar", "slotactionToolbarRemoveItem"},
        {Text, "C&ustomize Toolbar...", "", "Customize the user defined toolbar", "slotactionToolbarCustomize"},
        {Checkable, "St&atus Bar", "", "Show/hide the status bar", "slotactionStatusBar"},
        {TwoIcon, "&Refresh", "F5", "Refresh all views", "slotactionHardRefresh"},
        {TwoIcon, "&Get", "Ctrl+G", "Get", "slotactionGet"},
        {TwoIcon, "Check &In", "Ctrl+I", "Check in", "slotactionCheckIn"},
        {TwoIcon, "Check &Out", "Ctrl+O", "Check out", "slotactionCheckOut"},
        {TwoIcon, "&Undo Check Out", "Ctrl+U", "Undo check out", "slotactionUndoCheckOut"},
        {TwoIcon, "Create &Label...", "", "Create label", "slotactionCreateLabel"},
        {TwoIcon, "&Share Files...", "", "Share files", "slotactionCreateShare"},
        {TwoIcon, "&Break Shares...", "", "Break shares", "slotactionBreakShare"},
        {TwoIcon, "&History", "Ctrl+H", "History", "slotactionHistory"},
        {TwoIcon, "&Differences...", "Ctrl+D; Ctrl+Shift+D", "Differences", "slotactionDifferences"},
        {TwoIcon, "&Merge...", "Ctrl+M", "Merge", "slotactionMerge"},
        {TwoIcon, "&Add Files...", "", "Add files", "slotactionAddFile"},
        {TwoIcon, "&View File", "Ctrl+W", "View file", "slotactionViewFile"},
        {TwoIcon, "&Edit File", "Ctrl+E", "Edit file", "slotactionEditFile"},
        {TwoIcon, "&Remove File...", "", "Remove file", "slotactionRemoveFile"},
        {TwoIcon, "Attac&h to Defects...", "", "Attach to defects", "slotactionAttachToDefect"},
        {TwoIcon, "Bul&k Custom Field Changes...", "", "Change custom fields for multiple files", "slotactionBulkFieldChange"},
        {TwoIcon, "Change S&tate...", "", "Change file workflow state", "slotactionChangeState"},
        {TwoIcon, "&Properties", "", "Properties", "slotactionProperties"},
        {TwoIcon, "Re&name File...", "", "Rename file", "slotactionRenameFile"},
        {Icon, "Re&name Repository...", "", "Rename the selected repository", "slotactionRenameRepo"},
        {TwoIcon, "Create &Repository...", "", "Create a new repository", "slotactionCreateRepo"},
        {TwoIcon, "Set &Working Directory...", "", "Set the repository working directory", "slotactionSetWorkingDir"},
        {TwoIcon, "Remo&ve Repository...", "", "Remove the selected repository", "slotactionRemoveRepo"},
        {Icon, "Cloa&k Repository", "", "Cloak the selected repository", "slotactionCloak"},
        {TwoIcon, "Cr&eate Branch...", "", "Create branch", "slotactionCreateBranch"},
        {TwoIcon, "&Promote Branch...", "Ctrl+P", "Promote branch", "slotactionPromoteBranch"},
        {TwoIcon, "&Rebase Branch...", "Ctrl+R", "Rebase branch", "slotactionRebaseBranch"},
        {TwoIcon, "Promote File...", "", "Promote files or repositories", "slotactionPromoteFile"},
        {TwoIcon, "Rebase File...", "", "Rebase files or repositories", "slotactionRebaseFile"},
        {TwoIcon, "Remo&ve Branch...", "", "Remove branch", "slotactionRemoveBranch"},
        {TwoIcon, "Free&ze Branch", "", "Freeze Branch", "slotactionFreezeBranch"},
        {Checkable, "&Frozen", "", "Branch is frozen", "slotactionBranchAttribFrozen"},
        {Checkable, "&Active", "", "Branch is active", "slotactionBranchAttribActive"},
        {Checkable, "&Cache On Demand", "", "Branch is cached on demand", "slotactionBranchAttribCOD"},
        {Checkable, "&Hidden", "", "Branch is hidden", "slotactionBranchAttribHidden"},
        {Icon, "Branch Pr&operties", "", "Branch Properties", "slotactionBranchProperties"},
        {TwoIcon, "Bran&ch Differences...", "", "Branch differences", "slotactionBranchDiff"},
        {Icon, "Rollback Pro&mote...", "", "Rollback a promote from another branch", "slotactionRollbackPromote"},
        {Icon, "Rollback Re&base...", "", "Rollback a rebase from parent branch", "slotactionRollbackRebase"},
        {Icon, "Upgrade &Mainline Branch...", "", "Upgrade a mainline branch", "slotactionUpgradeBranch"},
        {TwoIcon, "&Branch Maintenance...", "", "Change branch attributes", "slotactionBranchMaintenance"},
        {TwoIcon, "&Filters...", "", "Adds, edits, and removes filters", "slotactionFilters"},
        {TwoIcon, "&Working Directories...", "", "Adds, edits, and removes working directories", "slotactionEditWorkingDirectories"},
        {TwoIcon, "Cloa&ked Repositories...", "", "Cloaked repositories list", "slotactionCloakedRepositories"},
        {TwoIcon, "&Changelists...", "", "Works with pending and committed changelists", "slotactionChangelists"},
        {Icon, "Re&name Branch...", "", "Rename branch", "slotactionRenameBranch"},
        {TwoIcon, "Change &Password...", "", "Change your password", "slotactionChangePassword"},
        {TwoIcon, "My &Email Notifications...", "", "View/edit my email notifications", "slotactionMyEmailNotif"},
        {TwoIcon, "User &Options...", "", "Configure user options", "slotactionUserOptions"},
        {TwoIcon, "&Reports...", "", "Create, run, and save reports", "slotactionReports"},
        {TwoIcon, "&Users", "", "View/edit users", "slotactionUsers"},
        {TwoIcon, "&Security Groups", "", "View/edit security groups", "slotactionSecurityGroups"},
        {TwoIcon, "Custom F&ields...", "", "Edit custom fields", "slotactionEditCustomFields"},
        {TwoIcon, "&Workflow...", "", "Edit states and workflow settings", "slotactionWorkflow"},
        {TwoIcon, "Shadow &Folders...", "", "View/edit shadow folders", "slotactionShadowFolders"},
        {TwoIcon, "&Triggers...", "", "View/edit triggers", "slotactionTriggers"},
        {TwoIcon, "&Create Mainline Branch...", "", "Create a mainline branch", "slotactionCreateBaseRepo"},
        {Icon, "&Add Existing Mainline Branch...", "", "Add existing mainline branch", "slotactionAddExistingBaseRepo"},
        {Icon, "Resolve C&ustom Fields/Workflow...", "", "Resolve custom fields/workflow", "slotactionResolveCustomFieldsWorkflow"},
        {Icon, "&Remove Mainline Branch...", "", "Remove a mainline branch", "slotactionRemoveBaseRepo"},
        {TwoIcon, "&Void Check Out...", "", "Void check out", "slotactionVoidCheckOut"},
        {TwoIcon, "Break &Share All Branches...", "", "Break share in all branches", "slotactionBreakShareAllBranches"},
        {TwoIcon, "Server &Log...", "", "View server log", "slotactionViewServerLog"},
        {TwoIcon, "Mail &Queue...", "", "View server outgoing mail queue", "slotactionMailQueue"},
        {TwoIcon, "Server &Options...", "", "Configure server options", "slotactionServerOptions"},
        {TwoIcon, "&Proxy Maintenance...", "", "Configure proxy servers", "slotactionProxyMaintenance"},
        {Text, "&User Settings...", "", "Configure user settings", "slotactionKRUserSettings"},
        {Text, "&Connections...", "", "Configure connections", "slotactionKRDBSettings"},
        {TwoIcon, "&Database Lock...", "", "Lock database", "slotactionLockDatabase"},
        {Icon, "&Cascade", "", "Arrange windows so they overlap", "slotactionWindowCascade"},
        {Icon, "&Tile", "", "Arrange windows as non-overlapping", "slotactionWindowTile"},
        {Text, "Arrange &Icons", "", "Arrange minimized windows at bottom of main window", "slotactionWindowArrangeIcons"},
        {Text, "Ne&xt\tCtrl+F6", "Ctrl+F6", "Move to the next window", "slotactionWindowNext"},
        {Text, "Pre&vious\tCtrl+Shift+F6", "Ctrl+Shift+F6", "Move to the previous window", "slotactionWindowPrevious"},
        {Separator, nullptr, "", nullptr, ""},
        {Text, "Cl&ose\tCtrl+F4", "Ctrl+F4", "Close the active window", "slotactionWindowClose"},
        {Text, "Close &All", "", "Close all open windows", "slotactionWindowCloseAll"},
        {Icon, "&Contents...", "F1", "View help contents", "slotactionHelpContents"},
        {Icon, "&Index...", "", "View help index", "slotactionHelpIndex"},
        {Icon, "&Search...", "", "Search for help", "slotactionHelpSearch"},
        {Icon, "&Email Technical Support", "", "Send an email to Vantrok technical support", "slotactionEmailTechSupport"},
        {Icon, "&Vantrok Software", "", "Browse to the Vantrok Software WWW page", "slotactionWWWVantrokSoftware"},
        {Icon, "Drevanta SCM &Updates", "", "Check for updates for Drevanta SCM", "slotactionWWWUpdates"},
        {Icon, "Resource &Center", "", "Browse to the Drevanta SCM Resource Center", "slotactionWWWResourceCenter"},
        {Icon, "&Knowledgebase", "", "Browse to the Vantrok Software Knowledgebase", "slotactionWWWKnowledgebase"},
        {Icon, "&Report a Bug", "", "Report a bug in this product", "slotactionWWWReportABug"},
        {Icon, "&About Drevanta SCM", "", "About Drevanta SCM", "slotactionHelpAbout"},
        {TwoIcon, "Open Working Directory", "", "Open the working directory", "slotactionRepoOpenWorkingDir"},
        {TwoIcon, "Open Working Directory", "", "Open the working directory", "slotactionFileOpenWorkingDir"},
    };
    // clang-format on
    Receiver window;
    // The window is the parent of the table as well as the receiver of the slots; the actions end
    // up as its children, which is where BuiltActions looks for them.
    CSCMActions table(&window);
    ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::MainWindowGroup, &window));
    const std::vector<QObject*> built = BuiltActions(&window);
    // A fatal check, because the loop indexes rows with positions from built; a surplus action
    // would otherwise read past the end of the array.
    ASSERT_EQ(built.size(), std::size(rows));

    int counts[5] = {};
    for (size_t i = 0; i < built.size(); ++i) {
        const Row& row = rows[i];
        // The trace counts from 1, so "row 48" in a failure is rows[47], the Differences entry.
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        ++counts[row.kind];
        // CSCMAction holds its QActions in members, so a failed cast here means the child is a
        // plain QAction. Both forms are reduced to one menu action, on which the shared checks
        // below work.
        auto* tool = qobject_cast<CSCMAction*>(built[i]);
        QAction* menu = tool != nullptr ? tool->m_pactionMenu : qobject_cast<QAction*>(built[i]);
        ASSERT_NE(menu, nullptr);
        // Holds in both directions: a TwoIcon row has to be a CSCMAction, and no other row may be
        // one.
        EXPECT_EQ(tool != nullptr, row.kind == TwoIcon);
        // The separator leaves the loop early: its row holds null pointers for text and status tip
        // and names no slot, so the checks below don't apply to it.
        if (row.kind == Separator) {
            EXPECT_TRUE(menu->isSeparator());
            EXPECT_EQ(menu, table.m_pactionWindowSeparator);
            continue;
        }
        EXPECT_FALSE(menu->isSeparator());
        EXPECT_EQ(menu->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(Shortcuts(menu), QString::fromLatin1(row.shortcuts));
        // The main window's keys are application-wide, while the other groups use the window
        // context.
        EXPECT_EQ(menu->shortcutContext(), Qt::ApplicationShortcut);
        EXPECT_EQ(menu->statusTip(), QString::fromUtf8(row.statusTip));
        EXPECT_EQ(menu->isCheckable(), row.kind == Checkable);
        // Has to come before the trigger, which flips a checkable action to checked.
        EXPECT_FALSE(menu->isChecked());
        EXPECT_TRUE(menu->isEnabled());
        EXPECT_EQ(!menu->icon().isNull(), row.kind == TwoIcon || row.kind == Icon);
        // Cleared for each row, so the list afterwards holds just what this row's triggers caused.
        window.hits.clear();
        menu->trigger();
        QStringList expected{QString::fromLatin1(row.slot)};
        // A two-icon action must have both halves wired to the same slot. For "&Get" the expected
        // list grows from one entry to two: slotactionGet from the menu action and again from the
        // toolbar action.
        if (tool != nullptr) {
            ASSERT_NE(tool->m_pactionToolbar, nullptr);
            EXPECT_EQ(tool->m_pactionToolbar->text(), menu->text());
            EXPECT_EQ(tool->m_pactionToolbar->statusTip(), menu->statusTip());
            // The key belongs to the menu action alone. Two enabled actions with the same
            // application-wide key would make it ambiguous, and Qt then triggers neither.
            EXPECT_TRUE(tool->m_pactionToolbar->shortcuts().isEmpty());
            // A single size of 24 x 24, because SetUp loaded the large toolbar pictures.
            EXPECT_EQ(tool->m_pactionToolbar->icon().availableSizes(), QList<QSize>{QSize(24, 24)});
            tool->m_pactionToolbar->trigger();
            expected.append(expected.first());
        }
        // Order and number both count: a doubled connection on either half would add a third entry
        // for a two-icon row.
        EXPECT_EQ(window.hits, expected);
    }
    // The totals add up to the 128 rows: 61 + 29 + 37 + 1. The row comparison alone wouldn't
    // notice a kind changed in the table and the group together; these figures do.
    EXPECT_EQ(counts[TwoIcon], 61);
    EXPECT_EQ(counts[Icon], 29);
    // Text and Checkable rows are counted together as 37, the actions other than the separator
    // that have no icon; 27 of them are checkable, which leaves 10 plain ones.
    EXPECT_EQ(counts[Text] + counts[Checkable], 37);
    EXPECT_EQ(counts[Checkable], 27);
    EXPECT_EQ(counts[Separator], 1);

    // Members: the first action is the sentinel; the two Open Working
    // Directory actions are separate members.
    EXPECT_EQ(built.front(), table.m_pactionConnect);
    // Indexes count from zero, so 126 and 127 are the last two of 128 actions. Their texts are
    // equal, and the pointer comparison shows that each member holds its own action.
    EXPECT_EQ(built[126], table.m_pactionRepoOpenWorkingDir);
    EXPECT_EQ(built[127], table.m_pactionFileOpenWorkingDir);
    // The loop checks what was built, but not where it was stored. Comparing a few positions with
    // the members catches an action assigned to the wrong one.
    EXPECT_EQ(built[47], table.m_pactionDifferences);
    EXPECT_EQ(built[5], table.m_pactionExit);
}

// Groups 1 to 7 and 9 to 11 fit one row format, with plain QActions or, in group 1, a CSCMAction
// without a toolbar action. Rows of one group must stay in build order, while the blocks could
// stand in any order, since the loop filters by number.
TEST_F(ClientActions, ClientGroupsRowByRow)
{
    struct Row
    {
        // Cast to SCMActionGroup for the build, and used as the filter that picks a group's rows.
        int group;
        const char* text;
        const char* shortcut;
        const char* statusTip;
        bool icon;
        bool checkable;
        // False in two rows, Version and Action of group 4: those entries are checkable but
        // disabled.
        bool enabled;
        const char* slot;  // empty: the group connects nothing
    };
    // clang-format off
    const Row rows[] = {
        {1, "Create &Repository...", "", "Create a new repository", true, false, true, "slotactionCreateRepo"},
        {1, "Set &Working Directory...", "", "Set the repository working directory", true, false, true, "slotactionSetWorkingDir"},
        {1, "&Properties", "", "Properties", true, false, true, "slotactionProperties"},
        {2, "&View", "", "View", true, false, true, "slotactionContextView"},
        {2, "&Add", "", "Add", true, false, true, "slotactionContextAdd"},
        {2, "&Edit", "", "Edit", true, false, true, "slotactionContextEdit"},
        {2, "&Delete", "", "Delete", true, false, true, "slotactionContextDelete"},
        {2, "&Retrieve Global User", "", "Retrieve Global User", true, false, true, "slotactionContextRetrieve"},
        {3, "De&tails", "", "Details", true, false, true, "slotactionHistoryDetails"},
        {3, "&Get...", "", "Get", true, false, true, "slotactionHistoryGet"},
        {3, "Check &Out...", "", "Check out", true, false, true, "slotactionHistoryCheckOut"},
        {3, "Create &Label...", "", "Create label", true, false, true, "slotactionHistoryCreateLabel"},
        {3, "&Differences", "", "Differences", true, false, true, "slotactionHistoryDifferences"},
        {3, "Differences Re&port", "", "Differences report", true, false, true, "slotactionHistoryDifferencesReport"},
        {3, "&View File...", "", "View file", true, false, true, "slotactionHistoryViewFile"},
        {3, "&Edit File...", "", "Edit file", true, false, true, "slotactionHistoryEditFile"},
        {3, "&Rollback File...", "", "Rollback file", true, false, true, "slotactionHistoryRollbackFile"},
        {3, "View &Changelist", "", "View changelist", true, false, true, "slotactionHistoryViewChangelist"},
        {3, "V&iew Defect", "", "View defect", true, false, true, "slotactionHistoryViewDefect"},
        {3, "Attac&h to Defects", "", "Attach to defects", true, false, true, "slotactionHistoryAttachToDefect"},
        {3, "Set &State", "", "Set state", true, false, true, "slotactionHistorySetState"},
        {4, "Version", "", "Show/Hide Column", false, true, false, ""},
        {4, "User", "", "Show/Hide Column", false, true, true, ""},
        {4, "Timestamp", "", "Show/Hide Column", false, true, true, ""},
        {4, "Action", "", "Show/Hide Column", false, true, false, ""},
        {4, "Changelist", "", "Show/Hide Column", false, true, true, ""},
        {4, "Label", "", "Show/Hide Column", false, true, true, ""},
        {4, "Comments", "", "Show/Hide Column", false, true, true, ""},
        {4, "Branch", "", "Show/Hide Column", false, true, true, ""},
        {4, "File Name", "", "Show/Hide Column", false, true, true, ""},
        {4, "Destination Branch", "", "Show/Hide Column", false, true, true, ""},
        {4, "Source Branch", "", "Show/Hide Column", false, true, true, ""},
        {4, "Branch Version", "", "Show/Hide Column", false, true, true, ""},
        {4, "State", "", "Show/Hide Column", false, true, true, ""},
        {5, "View De&tails", "", "View the details for a changelist or event", true, false, true, "slotactionCLDetails"},
        {5, "&Commit Changelist", "", "Commit a changelist to the server", true, false, true, "slotactionCLCommitCL"},
        {5, "Re&name Changelist", "", "Rename a changelist", true, false, true, "slotactionCLRenameCL"},
        {5, "&Remove Changelist", "", "Remove a changelist", true, false, true, "slotactionCLRemoveCL"},
        {5, "&Set Comment", "", "Set the comments for files in a changelist", true, false, true, "slotactionCLSetComment"},
        {5, "Attac&h to Defects", "", "Attach files to defects", true, false, true, "slotactionCLLinkWithDefects"},
        {5, "&Edit Action Details", "", "Edit details about the selected action", true, false, true, "slotactionCLEditAction"},
        {5, "M&ove Action", "", "Move an action to another changelist", true, false, true, "slotactionCLMoveAction"},
        {5, "Remo&ve Action", "", "Remove an action from a changelist", true, false, true, "slotactionCLRemoveAction"},
        {5, "&Differences", "", "Compare a file with another version", true, false, true, "slotactionCLDifferences"},
        {5, "&Merge", "", "Merge a file", true, false, true, "slotactionCLMerge"},
        {5, "&Get", "", "Get a file", true, false, true, "slotactionCLGet"},
        {5, "&History", "", "Get history of a file", true, false, true, "slotactionCLHistory"},
        {5, "&View File", "", "View a file", true, false, true, "slotactionCLViewFile"},
        {6, "&Restore...", "", "Restore", true, false, true, "slotactionRepoPropRestore"},
        {6, "&Destroy...", "", "Destroy", true, false, true, "slotactionRepoPropDestroy"},
        {6, "&History", "", "History", true, false, true, "slotactionRepoPropHistory"},
        {6, "&Properties", "", "Properties", true, false, true, "slotactionRepoPropProperties"},
        {7, "Icon", "", "Show/Hide Column", false, true, true, ""},
        {7, "Filename", "", "Show/Hide Column", false, true, true, ""},
        {7, "Version", "", "Show/Hide Column", false, true, true, ""},
        {7, "Status", "", "Show/Hide Column", false, true, true, ""},
        {7, "Size", "", "Show/Hide Column", false, true, true, ""},
        {7, "Type", "", "Show/Hide Column", false, true, true, ""},
        {7, "Last Check In", "", "Show/Hide Column", false, true, true, ""},
        {7, "Locked By", "", "Show/Hide Column", false, true, true, ""},
        {7, "Check Out Location", "", "Show/Hide Column", false, true, true, ""},
        {7, "Check Out Computer", "", "Show/Hide Column", false, true, true, ""},
        {7, "Last Modified", "", "Show/Hide Column", false, true, true, ""},
        {7, "Repository", "", "Show/Hide Column", false, true, true, ""},
        {7, "State", "", "Show/Hide Column", false, true, true, ""},
        {9, "&Select Projects...", "", "Select Projects To Convert", false, false, true, "slotSelectProjects"},
        {9, "E&xit", "", "Quit the application", false, false, true, "slotactionExit"},
        {9, "&Contents...", "F1", "View help contents", true, false, true, "slotactionHelpContents"},
        {9, "&About Drevanta SCM", "", "About Drevanta SCM", false, false, true, "slotactionHelpAbout"},
        {10, "&Differences", "", "File differences", true, false, true, "slotBranchDiffDifferences"},
        {10, "Diff &Report", "", "Get difference report", true, false, true, "slotBranchDiffDiffReport"},
        {10, "&View", "", "View file", true, false, true, "slotBranchDiffView"},
        {10, "&History", "", "View history", true, false, true, "slotBranchDiffHistory"},
        {10, "&Properties", "", "View properties", true, false, true, "slotBranchDiffProperties"},
        {10, "<< M&erge", "", "Merge file", true, false, true, "slotBranchDiffMergeTo1"},
        {10, "Mer&ge >>", "", "Merge file", true, false, true, "slotBranchDiffMergeTo2"},
        {10, "&<< Copy", "", "Copy files", true, false, true, "slotBranchDiffCopyTo1"},
        {10, "Copy &>>", "", "Copy files", true, false, true, "slotBranchDiffCopyTo2"},
        {10, "Rem&ove", "", "Remove file or repository", true, false, true, "slotBranchDiffRemove"},
        {10, "Res&tore", "", "Restore file or repository", true, false, true, "slotBranchDiffRestore"},
        {10, "Re&name", "", "Rename file or repository", true, false, true, "slotBranchDiffRename"},
        {10, "Pro&mote", "", "Promote file", true, false, true, "slotBranchDiffPromote"},
        {10, "Re&base", "", "Rebase file", true, false, true, "slotBranchDiffRebase"},
        {10, "E&xpand All", "", "Expand all repositories", true, false, true, "slotBranchDiffExpandAll"},
        {10, "Co&llapse All", "", "Collapse all repositories", true, false, true, "slotBranchDiffCollapseAll"},
        {11, "List", "", "View files in a list", false, true, true, "slotactionAddViewList"},
        {11, "Details", "", "View files with details", false, true, true, "slotactionAddViewDetails"},
        {11, "Show All Files", "", "Show files already added to Drevanta SCM", false, true, true, "slotactionAddShowAllFiles"},
        {11, "Show Symbolic Links", "", "Show files that are symbolic links", false, true, true, "slotactionAddShowSymLinks"},
        {11, "Show Hidden Files", "", "Show files that are marked as hidden", false, true, true, "slotactionAddShowHiddenFiles"},
    };
    // clang-format on
    for (int group : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11}) {
        // Groups 0 and 8 are absent from the loop because they have tests of their own.
        SCOPED_TRACE(testing::Message() << "group " << group);
        // A new window and table for each group. On a shared table, earlier builds would change
        // the outcome, as with group 1, which is refused once group 0 exists, and the window would
        // collect the actions of several groups as children.
        Receiver window;
        CSCMActions table(&window);
        ASSERT_TRUE(table.InitializeActionGroup(static_cast<CSCMActions::SCMActionGroup>(group), &window));
        const std::vector<QObject*> built = BuiltActions(&window);
        // Pointers into rows, kept in table order so that expected[i] lines up with built[i]. They
        // stay valid because rows outlives the loop.
        std::vector<const Row*> expected;
        for (const Row& row : rows)
            if (row.group == group)
                expected.push_back(&row);
        // Fatal, so that the loop below can't index expected with a position it doesn't have.
        ASSERT_EQ(built.size(), expected.size());
        for (size_t i = 0; i < built.size(); ++i) {
            const Row& row = *expected[i];
            SCOPED_TRACE(row.text);
            auto* tool = qobject_cast<CSCMAction*>(built[i]);
            // Group 1 is the only one here that builds CSCMAction objects. They have a menu action
            // only, so the toolbar pointer must be null.
            EXPECT_EQ(tool != nullptr, group == 1);
            if (tool != nullptr) {
                EXPECT_EQ(tool->m_pactionToolbar, nullptr);
            }
            QAction* action = tool != nullptr ? tool->m_pactionMenu : qobject_cast<QAction*>(built[i]);
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->text(), QString::fromUtf8(row.text));
            EXPECT_EQ(Shortcuts(action), QString::fromLatin1(row.shortcut));
            // Window context, in contrast to group 0: F1 of group 9 answers in its own window,
            // where the same key of group 0 works across the application.
            EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
            EXPECT_EQ(action->statusTip(), QString::fromUtf8(row.statusTip));
            EXPECT_EQ(!action->icon().isNull(), row.icon);
            EXPECT_EQ(action->isCheckable(), row.checkable);
            EXPECT_FALSE(action->isChecked());
            EXPECT_EQ(action->isEnabled(), row.enabled);
            // A plain action belongs to the window directly, while the action inside a CSCMAction
            // belongs to that object, which is itself a child of the window. Destroying the window
            // therefore deletes both kinds.
            EXPECT_EQ(action->parent(), tool != nullptr ? static_cast<QObject*>(tool) : &window);
            window.hits.clear();
            action->trigger();
            // The test on *row.slot looks at the first character: an empty string means that the
            // group connects nothing, so the trigger must leave the list empty.
            EXPECT_EQ(window.hits, *row.slot ? QStringList{QString::fromLatin1(row.slot)} : QStringList{});
        }
    }
}

// Follows three actions of group 0 from their text and shortcut to what a menu draws, and two of
// them on to keys pressed in another window. The sample covers an ordinary shortcut, a text with
// its own tab and an escaped ampersand.
TEST_F(ClientActions, MenuTextsShortcutsAndApplicationWideKeys)
{
    Receiver window;
    CSCMActions table(&window);
    ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::MainWindowGroup, &window));
    // The menu half is used because it carries the shortcuts; the toolbar half has none.
    QAction* differences = table.m_pactionDifferences->m_pactionMenu;
    // QAction derives the icon text from the text when none is set: the single & is dropped and &&
    // becomes one &, so "Ic&on && Text" reads "Icon & Text".
    EXPECT_EQ(table.m_pactionToolbarIconAndText->iconText(), QStringLiteral("Icon & Text"));

    // The menu draws the text before a tab as the entry and the rest in the
    // shortcut column.
    auto* menu = new ShownMenu(&window);
    window.menuBar()->addMenu(menu);
    menu->addAction(differences);
    menu->addAction(table.m_pactionWindowNext);
    menu->addAction(table.m_pactionToolbarIconAndText);
    // The shortcut column uses the platform's native spelling, so the expected string is produced
    // by QKeySequence rather than written out.
    const QString columns = QKeySequence(QStringLiteral("Ctrl+D")).toString(QKeySequence::NativeText);
    // Differences has two shortcuts but only the first is drawn: the column shows Ctrl+D and not
    // Ctrl+Shift+D.
    EXPECT_EQ(menu->DrawnText(differences), QStringLiteral("&Differences...\t") + columns);
    // Here the text already contains a tab, so the column comes from the text and the shortcut
    // isn't appended a second time.
    EXPECT_EQ(menu->DrawnText(table.m_pactionWindowNext), QStringLiteral("Ne&xt\tCtrl+F6"));
    // The part after the tab is only drawn; the key works because the shortcut is set separately.
    // A change of key therefore has to be made in both places.
    EXPECT_EQ(table.m_pactionWindowNext->shortcut(), QKeySequence(QStringLiteral("Ctrl+F6")));
    // The drawn text keeps its &&, as the escape is resolved only when the text is painted. The
    // action has no shortcut, so no tab follows.
    EXPECT_EQ(menu->DrawnText(table.m_pactionToolbarIconAndText), QStringLiteral("Ic&on && Text"));
    // Even an application-wide shortcut is matched through the widgets an action has been added
    // to, so both actions are attached to the window itself and not just to a menu.
    window.addActions({differences, table.m_pactionWindowNext});
    window.show();

    // The keys reach the main window's slots from another window.
    QWidget other;
    // A second top-level window with no actions of its own, so a hit can come only from the
    // application-wide context. With window-context keys the three presses below would leave the
    // list empty.
    other.show();
    QApplication::setActiveWindow(&other);
    // Key dispatch depends on which window is active, so a failed activation ends the test before
    // the keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(&other, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&other, Qt::Key_F6, Qt::ControlModifier);
    // Three presses give three entries: both keys of Differences reach the same slot, then Ctrl+F6
    // reaches slotactionWindowNext.
    EXPECT_EQ(window.hits, (QStringList{"slotactionDifferences", "slotactionDifferences", "slotactionWindowNext"}));
}

// One row per sequence of builds on one table: the results, then a check of
// the members, with the members the first build set.
TEST_F(ClientActions, BuildOrder)
{
    // Members that one group can take over from another, as the first build left them. A QPointer
    // turns null when its object is deleted, so a check can tell a replaced action that lives on
    // from one that was destroyed, without touching a dangling pointer.
    struct Members
    {
        QPointer<QAction> exit, contents, about;
        // Held as a QObject; the check casts it back to CSCMAction to reach the menu action.
        QPointer<QObject> createRepo;
    };
    struct Row
    {
        const char* name;
        // Runs on the new table before the first build, to put it into the state that the sequence
        // is to start from.
        std::function<void(CSCMActions&)> prepare;
        // Plain integers, cast to the enum in the loop, which lets one row use enum names and
        // another bare numbers.
        std::vector<int> groups;
        // When false, every build of the row gets a null receiver.
        bool withReceiver;
        // results[i] is the verdict for groups[i], so both lists need the same length. In the row
        // with the null receiver, groups 4, 7 and 9 first occur in the second stretch of numbers
        // and so expect true among neighbours that are refused as repeats.
        std::vector<bool> results;
        // Runs once after the last build, with the table, the window and the snapshot taken after
        // the first build.
        std::function<void(CSCMActions&, Receiver&, const Members&)> check;
    };
    using G = CSCMActions;
    // For rows that start from an untouched table. The field can't be left empty, since the loop
    // calls prepare without testing it, and calling an empty std::function throws.
    const auto none = [](CSCMActions&) {};
    const Row rows[] = {
        {"group 1 after group 0 is refused", none, {G::MainWindowGroup, G::ScciRepoBrowserWindowGroup}, true,
         {true, false},
         [](CSCMActions& t, Receiver&, const Members&) {
             // A fatal assertion in a lambda returns from that lambda only; the loop then goes on
             // with the next row.
             ASSERT_NE(t.m_pactionCreateRepo, nullptr);
             // Group 1 would store a menu-only action, so a toolbar action here shows that group
             // 0's object is still in place.
             EXPECT_NE(t.m_pactionCreateRepo->m_pactionToolbar, nullptr);
         }},
        {"group 0 after group 1 takes the shared members; group 1's stay connected", none,
         {G::ScciRepoBrowserWindowGroup, G::MainWindowGroup}, true, {true, true},
         [](CSCMActions& t, Receiver& w, const Members& first) {
             ASSERT_FALSE(first.createRepo.isNull());
             // The table's member has been overwritten, yet the old object lives on as a child of
             // the window; the snapshot still leads to it.
             EXPECT_NE(static_cast<QObject*>(t.m_pactionCreateRepo), first.createRepo.data());
             w.hits.clear();
             // One trigger goes through the replaced object and one through the toolbar action of
             // the new one, so two equal entries mean that each has its own connection.
             qobject_cast<CSCMAction*>(first.createRepo.data())->m_pactionMenu->trigger();
             t.m_pactionCreateRepo->m_pactionToolbar->trigger();
             EXPECT_EQ(w.hits, (QStringList{"slotactionCreateRepo", "slotactionCreateRepo"}));
         }},
        {"group 0 after group 8 takes Exit, Contents and About; group 8's stay connected", none,
         {G::SCMAnalyzerGroup, G::MainWindowGroup}, true, {true, true},
         [](CSCMActions& t, Receiver& w, const Members& first) {
             // A null here would mean that group 8 left a member unset or that the second build
             // deleted the object.
             ASSERT_FALSE(first.exit.isNull() || first.contents.isNull() || first.about.isNull());
             EXPECT_NE(t.m_pactionExit, first.exit.data());
             EXPECT_NE(t.m_pactionHelpContents, first.contents.data());
             // The text tells the two About actions apart: group 8's ends in "Analyze Utility".
             EXPECT_EQ(t.m_pactionHelpAbout->text(), QStringLiteral("&About Drevanta SCM"));
             // Group 0's Contents is application-wide while group 8's is bound to its window, so
             // the context shows which of them the member now holds.
             EXPECT_EQ(t.m_pactionHelpContents->shortcutContext(), Qt::ApplicationShortcut);
             w.hits.clear();
             for (QAction* action : {first.exit.data(), first.contents.data(), first.about.data()})
                 action->trigger();
             EXPECT_EQ(w.hits, (QStringList{"slotactionExit", "slotactionHelpContents", "slotactionHelpAbout"}));
             // Group 0 has no Open Database action, so group 8's member survives the second build.
             EXPECT_NE(t.m_pactionOpenDatabase, nullptr);
         }},
        {"group 8 after group 0 builds its own five", none, {G::MainWindowGroup, G::SCMAnalyzerGroup}, true,
         {true, true},
         [](CSCMActions& t, Receiver&, const Members& first) {
             // Members already set by group 0 don't stop group 8, unlike group 1 in the first row;
             // the three shared ones simply pass to the later build.
             EXPECT_NE(t.m_pactionExit, first.exit.data());
             EXPECT_EQ(t.m_pactionHelpAbout->text(), QStringLiteral("&About Drevanta SCM Analyze Utility"));
             EXPECT_EQ(t.m_pactionHelpContents->shortcutContext(), Qt::WindowShortcut);
         }},
        {"group 9 after groups 0 and 8 sets its own About", none,
         {G::MainWindowGroup, G::SCMAnalyzerGroup, G::StarTeam2QSCMGroup}, true, {true, true, true},
         [](CSCMActions& t, Receiver&, const Members&) {
             EXPECT_EQ(t.m_pactionHelpAbout->text(), QStringLiteral("&About Drevanta SCM"));
             // Group 9 builds About without an icon while group 0 gives it one. Both use the same
             // text, so the empty icon is what rules out a leftover from group 0.
             EXPECT_TRUE(t.m_pactionHelpAbout->icon().isNull());
             EXPECT_EQ(t.m_pactionHelpContents->shortcut(), QKeySequence(Qt::Key_F1));
             // Neither of the two earlier groups has a Select Projects action, so this member
             // being set comes from group 9.
             EXPECT_NE(t.m_pSelectProjects, nullptr);
         }},
        {"group 5 is refused while the Commit Changelist member is set",
         [](CSCMActions& t) { t.m_pactionCLCommitCL = new QAction(t.m_pParent); },
         {G::ChangelistsGroup}, true, {false},
         [](CSCMActions& t, Receiver&, const Members&) { EXPECT_EQ(t.m_pactionCLDetails, nullptr); }},
        {"groups 4 and 7 are checkable; 4's Version and Action disabled", none,
         {G::HistoryHeaderGroup, G::ListViewHeaderGroup}, true, {true, true},
         [](CSCMActions& t, Receiver&, const Members&) {
             // These two columns are built disabled, in line with their rows in
             // ClientGroupsRowByRow.
             for (QAction* a : {t.m_pactionHistoryHeaderVersion, t.m_pactionHistoryHeaderAction})
                 EXPECT_FALSE(a->isEnabled());
             // Two columns of each group stand for the remaining ones: enabled, checkable and not
             // yet checked.
             for (QAction* a : {t.m_pactionHistoryHeaderUser, t.m_pactionHistoryHeaderState,
                                t.m_pactionListViewHeaderIcon, t.m_pactionListViewHeaderState})
                 EXPECT_TRUE(a->isEnabled() && a->isCheckable() && !a->isChecked());
         }},
        {"a null receiver builds every group without connections; a second build is refused", none,
         {0, 2, 3, 5, 6, 8, 10, 11, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false,
         {true, true, true, true, true, true, true, true, false, false, false, true, false, false, true, false, true,
          false, false},
         [](CSCMActions& t, Receiver& w, const Members&) {
             // With no receiver the actions still become children of the window, because the table
             // was constructed with it as parent, so BuiltActions finds them here.
             for (QObject* built : BuiltActions(&w)) {
                 if (auto* tool = qobject_cast<CSCMAction*>(built))
                     tool->m_pactionMenu->trigger();
                 else
                     qobject_cast<QAction*>(built)->trigger();
             }
             // On failure the message lists the recorded slot names, which shows which connections
             // were made.
             EXPECT_TRUE(w.hits.isEmpty()) << w.hits.join(' ').toStdString();
             // A build without a receiver can't be completed later: a call with a real window is
             // refused too, and Connect stays without a connection.
             EXPECT_FALSE(t.InitializeActionGroup(G::MainWindowGroup, &w));
             t.m_pactionConnect->trigger();
             EXPECT_TRUE(w.hits.isEmpty());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets its own window and table, because the builds of one sequence leave
        // members set that would change the verdicts of the next.
        Receiver window;
        CSCMActions table(&window);
        // Needs the constructed table and has to precede the builds: one row plants
        // m_pactionCLCommitCL here, the member that makes group 5 refuse when it is set.
        row.prepare(table);
        Members first;
        for (size_t i = 0; i < row.groups.size(); ++i) {
            // A mismatch doesn't stop the sequence, so one run reports every wrong verdict with
            // its index, counted from 0.
            EXPECT_EQ(table.InitializeActionGroup(static_cast<CSCMActions::SCMActionGroup>(row.groups[i]),
                                                  row.withReceiver ? &window : nullptr),
                      row.results[i])
                << "build " << i;
            // Only the first build is recorded; later builds may overwrite these members, and the
            // checks need the earlier objects. A member that the first group doesn't set is
            // recorded as null.
            if (i == 0)
                first = {table.m_pactionExit, table.m_pactionHelpContents, table.m_pactionHelpAbout,
                         table.m_pactionCreateRepo};
        }
        row.check(table, window, first);
    }
}

// Values 3 to 60 name toolbar commands. The test pins the range at both ends and a few mappings
// within it, and requires the lookup to return the toolbar action and not the menu action.
TEST_F(ClientActions, CustomToolbarLookups)
{
    Receiver window;
    CSCMActions table(&window);
    using T = CSCMActions::SCMCustomToolbarActions;
    EXPECT_EQ(table.GetActionForCustomToolbar(T::CustomToolbarGet), nullptr);  // group 0 not built
    ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::MainWindowGroup, &window));
    // 0 to 2 lie just below the accepted range and 61 and 62 just above it, followed by a far and
    // a negative value. Both lookups must reject them, one with null and the other with an empty
    // icon.
    for (int value : {0, 1, 2, 61, 62, 100, -1}) {
        EXPECT_EQ(table.GetActionForCustomToolbar(static_cast<T>(value)), nullptr) << value;
        EXPECT_TRUE(GenerateLargeIconOfType(static_cast<T>(value)).isNull()) << value;
    }
    // Written as a raw number, so a renumbered value is noticed even if its name and its mapping
    // have moved together.
    EXPECT_EQ(table.GetActionForCustomToolbar(static_cast<T>(9)), table.m_pactionBreakShare->m_pactionToolbar);
    EXPECT_EQ(table.GetActionForCustomToolbar(static_cast<T>(23)),
              table.m_pactionBreakShareAllBranches->m_pactionToolbar);
    // 60 is the last accepted value; 61 already gave null in the loop above.
    EXPECT_EQ(table.GetActionForCustomToolbar(static_cast<T>(60)), table.m_pactionUserOptions->m_pactionToolbar);
    const QImage breakShare = ImageOf(GenerateLargeIconOfType(static_cast<T>(9)));
    // Gives the next comparison its meaning, since two null images would compare equal.
    EXPECT_FALSE(breakShare.isNull());
    // Values 9 and 23 share one picture. The comparison also requires the free function and the
    // table's own method to agree on it.
    EXPECT_EQ(breakShare, ImageOf(table.GenerateIconForCustomizeToolbar(static_cast<T>(23))));

    QImage locked;
    // The reference picture is decoded straight from its embedded bytes, without going through the
    // loader or an icon.
    ASSERT_TRUE(locked.loadFromData(g_cppngMainlineLocked24, g_nsizeMainlineLocked24));
    // QImage equality also compares the pixel format, which can differ between a decoded picture
    // and a rendered icon, so the reference is first converted to the format that ImageOf produced
    // above.
    EXPECT_EQ(ImageOf(GenerateLargeIconOfType(static_cast<T>(25))), locked.convertToFormat(breakShare.format()));

    // Every value names a toolbar action with a 24 x 24 picture, in either
    // toolbar size.
    ASSERT_TRUE(SCMLoadToolbarResources(true));
    // 58 values in all. The small toolbar pictures are loaded at this point, yet these icons must
    // stay 24 x 24, so they can't be taken from the current toolbar pixmaps.
    for (int value = 3; value <= 60; ++value) {
        SCOPED_TRACE(value);
        EXPECT_NE(table.GetActionForCustomToolbar(static_cast<T>(value)), nullptr);
        EXPECT_EQ(GenerateLargeIconOfType(static_cast<T>(value)).availableSizes(), QList<QSize>{QSize(24, 24)});
    }

    // A one-icon action in a catalogue member has no toolbar action.
    Receiver browser;
    // A table of its own, since group 1 is refused on one where group 0 has been built.
    CSCMActions repoBrowser(&browser);
    ASSERT_TRUE(repoBrowser.InitializeActionGroup(CSCMActions::ScciRepoBrowserWindowGroup, &browser));
    // The member is set, but its action was built for a menu only. The lookup hands back the
    // absent toolbar action as null rather than falling back to the menu action.
    EXPECT_EQ(repoBrowser.GetActionForCustomToolbar(T::CustomToolbarCreateRepo), nullptr);
}

// Returns the pointers held at the moment of the call, in list order. Comparing two such vectors
// shows whether a reload replaced the pixmap objects, and the elements give access to the objects
// themselves.
std::vector<QPixmap*> ToolbarPixmaps()
{
// SCM_TOOLBAR_PIXMAPS applies the macro it is given to each entry. This one uses the first
// argument only, prefixes it with g_ppixmap and adds a comma, which turns the entries into the
// elements of the vector's initializer.
#define SCM_TEST_TOOLBAR_PIXMAP(pixmap, largeArray, smallPixmap) g_ppixmap##pixmap,
    return {SCM_TOOLBAR_PIXMAPS(SCM_TEST_TOOLBAR_PIXMAP)};
#undef SCM_TEST_TOOLBAR_PIXMAP
}

TEST_F(ClientActions, ToolbarSizesSwitchInPlace)
{
    // Holds addresses and not copies, so after the switch below the same vector shows the small
    // pictures despite its name.
    const std::vector<QPixmap*> large = ToolbarPixmaps();
    // A picture added to the list changes this total, so the figure has to be updated with it.
    ASSERT_EQ(large.size(), 59u);
    for (QPixmap* pixmap : large) {
        ASSERT_NE(pixmap, nullptr);
        EXPECT_EQ(pixmap->size(), QSize(24, 24));
    }
    ASSERT_TRUE(SCMLoadToolbarResources(true));
    // The addresses are the same after the switch: pictures are replaced inside the existing
    // pixmap objects, so code that kept a pointer sees the new size and isn't left with a deleted
    // object.
    EXPECT_EQ(ToolbarPixmaps(), large);
    // In the small size a toolbar command shows the same pixels as its menu picture; two commands
    // are sampled.
    EXPECT_EQ(g_ppixmapGetToolbar->toImage(), g_ppixmapGet->toImage());
    EXPECT_EQ(g_ppixmapLockDatabaseToolbar->toImage(), g_ppixmapLockDatabase->toImage());
    for (QPixmap* pixmap : large)
        EXPECT_EQ(pixmap->size(), QSize(16, 16));
    // Switching back must also work in place and bring back the large pictures, so the size can
    // change any number of times while the program runs.
    ASSERT_TRUE(SCMLoadToolbarResources(false));
    EXPECT_EQ(ToolbarPixmaps(), large);
    EXPECT_EQ(g_ppixmapGetToolbar->size(), QSize(24, 24));

    // The built actions follow the switch once refreshed; the freeze switch
    // changes the toolbar picture only.
    Receiver window;
    CSCMActions table(&window);
    ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::MainWindowGroup, &window));
    // The cache key identifies the content of a QIcon, so an equal key later shows that the menu
    // action still carries this icon and not one that merely looks alike.
    const qint64 freezeMenuIcon = table.m_pactionFreezeBranch->m_pactionMenu->icon().cacheKey();
    // Kept for the last comparison below: UpdateToolbarIcons leaves the Open Working Directory
    // action out, so its toolbar icon must be the same afterwards although the toolbar size has
    // changed.
    const QImage openDirectory = ImageOf(table.m_pactionRepoOpenWorkingDir->m_pactionToolbar->icon());
    ASSERT_TRUE(SCMLoadToolbarResources(true));
    // Loading alone doesn't reach actions already built, because each QIcon holds its own pixmap
    // data; this call hands them the new pictures. The argument chooses the freeze button's
    // picture: false gives unfreeze and true gives freeze.
    table.UpdateToolbarIcons(false);
    // The menu picture can serve as the expected image because the small toolbar picture has the
    // same pixels.
    EXPECT_EQ(ImageOf(table.m_pactionGet->m_pactionToolbar->icon()), g_ppixmapGet->toImage());
    EXPECT_EQ(ImageOf(table.m_pactionFreezeBranch->m_pactionToolbar->icon()), g_ppixmapUnfreezeBranch->toImage());
    table.UpdateToolbarIcons(true);
    EXPECT_EQ(ImageOf(table.m_pactionFreezeBranch->m_pactionToolbar->icon()), g_ppixmapFreezeBranch->toImage());
    EXPECT_EQ(table.m_pactionFreezeBranch->m_pactionMenu->icon().cacheKey(), freezeMenuIcon);
    EXPECT_EQ(ImageOf(table.m_pactionRepoOpenWorkingDir->m_pactionToolbar->icon()), openDirectory);

    // A null action or a one-icon action is left alone.
    table.UpdateSingleToolbarIcon(nullptr, QIcon(*g_ppixmapGet));
    // The one-icon constructor leaves the toolbar action null, so the update has nothing to set.
    // The Cut picture must not end up on the menu action instead, which still has to show Get.
    CSCMAction menuOnly(QIcon(*g_ppixmapGet), QStringLiteral("&Get"), &window);
    table.UpdateSingleToolbarIcon(&menuOnly, QIcon(*g_ppixmapCut));
    EXPECT_EQ(ImageOf(menuOnly.m_pactionMenu->icon()), g_ppixmapGet->toImage());
}

// Covers the small size from a cold start. The small toolbar pictures equal the menu images, so
// SCMLoadToolbarResources(true) has to load those images itself when they aren't there yet.
TEST_F(ClientActions, SmallToolbarSizeLoadsTheImagesFirst)
{
    // Undoes the load from SetUp; the null pointer checked next confirms that the test starts
    // without images.
    SCMUnloadAllResources();
    ASSERT_EQ(g_ppixmapUsers, nullptr);
    ASSERT_TRUE(SCMLoadToolbarResources(true));
    EXPECT_NE(g_ppixmapUsers, nullptr);
    EXPECT_EQ(g_ppixmapCheckInToolbar->toImage(), g_ppixmapCheckIn->toImage());
    EXPECT_FALSE(SCMLoadAllResources());  // already loaded
}

// Built before the images (or the toolbar pictures) are loaded, or after a
// picture failed to decode, group 0 has empty icons where the pictures are
// missing and never reads a null pixmap.
TEST_F(ClientActions, MissingImagesGiveEmptyIcons)
{
    // Each row puts the pictures into one incomplete state and says which icons remain. The
    // toolbar icons are empty in all three states, so only the menu side needs a field.
    struct Row
    {
        const char* name;
        std::function<void()> prepare;
        // True where the menu pictures are loaded, so that the Get menu action keeps its icon
        // while its toolbar icon is empty.
        bool menuIcons;
    };
    const Row rows[] = {
        {"nothing loaded", [] { SCMUnloadAllResources(); }, false},
        {"no toolbar pictures",
         [] {
             // Unloading first drops the toolbar pictures that were loaded before;
             // SCMLoadAllResources then brings back the menu images but not the toolbar ones.
             SCMUnloadAllResources();
             SCMLoadAllResources();
         },
         true},
        {"pictures that did not decode",
         [] {
             // The menu images are still loaded from the pass before, so this row only needs the
             // toolbar pictures, which are blanked next.
             SCMLoadToolbarResources(false);
             // Puts a null QPixmap into each object while its pointer stays set. The icon must
             // come out empty here although there is an object to read, so a check of the pointer
             // alone doesn't describe this case.
             for (QPixmap* pixmap : ToolbarPixmaps())
                 *pixmap = QPixmap();
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to run before the build, because the actions take their icons while the group is
        // being built.
        row.prepare();
        Receiver window;
        CSCMActions table(&window);
        // Missing pictures are no reason to refuse: the group is built and reports success.
        ASSERT_TRUE(table.InitializeActionGroup(CSCMActions::MainWindowGroup, &window));
        EXPECT_TRUE(table.m_pactionGet->m_pactionToolbar->icon().isNull());
        EXPECT_EQ(table.m_pactionGet->m_pactionMenu->icon().isNull(), !row.menuIcons);
        // The refresh meets the same missing pictures as the build and must leave the toolbar icon
        // empty, even for the freeze button, whose picture it selects by the argument.
        table.UpdateToolbarIcons(true);
        EXPECT_TRUE(table.m_pactionFreezeBranch->m_pactionToolbar->icon().isNull());
        // The lookup goes by the action and not by its picture, so an action without an icon is
        // still found.
        EXPECT_EQ(table.GetActionForCustomToolbar(CSCMActions::CustomToolbarGet), table.m_pactionGet->m_pactionToolbar);
        // Makes sure the images are there for the next pass. After the first row the load
        // succeeds; after the other two it returns false because they are already loaded, and the
        // pointer test, evaluated second, accepts that.
        ASSERT_TRUE(SCMLoadAllResources() || g_ppixmapUsers != nullptr);
    }
}

}  // namespace

#include "ClientActionsTest.moc"

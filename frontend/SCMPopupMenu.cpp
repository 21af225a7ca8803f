/*
 * Builds menu bar menus and context menus from constant tables: a menu kind picks a row of
 * kMenuKinds, and AddEntry turns each table entry into an action, a separator or a nested popup.
 * Entries hold member pointers, so one set of tables serves whichever CSCMActions object is passed
 * in, and actions that are null there are skipped. For three kinds a menu configuration, when set
 * before CreateMenu, replaces the fixed table with a list of number codes. The analyzer's class
 * uses the same builder to hang its File and Help menus on the window's menu bar, and deletes
 * those two itself.
 */
#include "SCMPopupMenu.h"

#include "SCMActions.h"
#include "SCMAnalyzeUtil.h"

#include "SCMResources.h"

#include <QIcon>
#include <QMenuBar>

#include <iterator>
#include <vector>

// An ampersand marks the letter that Qt uses as the keyboard mnemonic, so "S&tate" answers to T.
// The tables keep the addresses of these pointers, and the text is read when a sub-menu is built.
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

// One entry of a menu kind: an action of the table (a plain QAction, or the
// menu QAction of a CSCMAction), a separator, or a sub-menu with its title,
// its own entries and an optional image.
struct SCMMenuEntry
{
    // The type decides which fields AddEntry reads: Plain uses plain, Tool uses tool, SubMenu uses
    // title, image, entries, count and stateMenu, and the other two use none. The struct stands
    // outside the unnamed namespace because the member function AddEntry takes it, so the class
    // declaration has to name it.
    enum class Type { Plain, Tool, Separator, SubMenu, Unfilled };
    Type type;
    // A pointer to a data member, not to an action: it is applied to a CSCMActions object only
    // when the menu is built, so the tables can be constants that exist before the actions do.
    QAction* CSCMActions::*plain;
    CSCMAction* CSCMActions::*tool;
    const char* const* title;  // sub-menu title
    // Two levels, because the pixmap may be created after the table: the address of the image
    // pointer is fixed, and what it points to is read when the sub-menu is built. Either level may
    // be null, and then no icon is set.
    QPixmap* const* image;     // sub-menu image; null: none
    const SCMMenuEntry* entries;  // sub-menu entries
    int count;
    bool stateMenu;            // the sub-menu a client fills with states later
};

namespace {

constexpr SCMMenuEntry Action(QAction* CSCMActions::*slot)
{
    return {SCMMenuEntry::Type::Plain, slot, nullptr, nullptr, nullptr, nullptr, 0, false};
}
constexpr SCMMenuEntry Tool(CSCMAction* CSCMActions::*slot)
{
    return {SCMMenuEntry::Type::Tool, nullptr, slot, nullptr, nullptr, nullptr, 0, false};
}
constexpr SCMMenuEntry Separator()
{
    return {SCMMenuEntry::Type::Separator, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false};
}
// A slot that no action group of the analyzer fills.
constexpr SCMMenuEntry UnfilledSlot()
{
    return {SCMMenuEntry::Type::Unfilled, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false};
}
// The array is taken by reference so that its length N is deduced and cannot disagree with the
// entries; a plain pointer would lose it. For kSourceFileListMenu N is 2.
template <size_t N>
constexpr SCMMenuEntry SubMenu(const char* const* title, const SCMMenuEntry (&entries)[N], QPixmap* const* image = nullptr)
{
    return {SCMMenuEntry::Type::SubMenu, nullptr, nullptr, title, image, entries, static_cast<int>(N), false};
}
// The empty "S&tate" sub-menu of the file list, remembered by the builder.
constexpr SCMMenuEntry StateMenu(QPixmap* const* image)
{
    // There is no array to take a length from, so entries is null and count 0; AddEntry's loop
    // then adds nothing, and the true flag makes it store the new sub-menu in m_pStateMenu.
    return {SCMMenuEntry::Type::SubMenu, nullptr, nullptr, &menustring_State, image, nullptr, 0, true};
}

using A = CSCMActions;

// clang-format off
const SCMMenuEntry kMainFileMenu[] = {
    Action(&A::m_pactionConnect), Action(&A::m_pactionDisconnect), Separator(),
    Action(&A::m_pactionSaveFileList), Action(&A::m_pactionPrintFileList), Separator(),
    Action(&A::m_pactionGoToLocation), Separator(),
    Action(&A::m_pactionExit),
};

const SCMMenuEntry kMainEditMenu[] = {
    Tool(&A::m_pactionSelectAll), Tool(&A::m_pactionSelectNone), Separator(),
    Tool(&A::m_pactionClearActivityLog), Separator(),
    Tool(&A::m_pactionDoAdvancedFilter),
};

const SCMMenuEntry kToolbarsMenu[] = {
    Action(&A::m_pactionToolbarEdit), Action(&A::m_pactionToolbarView), Action(&A::m_pactionToolbarActivities),
    Action(&A::m_pactionToolbarRepository), Action(&A::m_pactionToolbarBranch), Action(&A::m_pactionToolbarTools),
    Action(&A::m_pactionToolbarAdministration), Action(&A::m_pactionToolbarAddress),
    Action(&A::m_pactionToolbarUserDefined), Separator(),
    Action(&A::m_pactionToolbarIconAndText), Action(&A::m_pactionToolbarIconOnly), Action(&A::m_pactionToolbarTextOnly),
    Separator(),
    Action(&A::m_pactionToolbarUseSmallSize), Separator(),
    Action(&A::m_pactionToolbarCustomize),
};

const SCMMenuEntry kSourceFileListMenu[] = {
    Action(&A::m_pactionViewSourceDetails), Action(&A::m_pactionViewSourceThumbs),
};

const SCMMenuEntry kUserInterfaceModeMenu[] = {
    Action(&A::m_pactionViewSemiSDI), Action(&A::m_pactionViewMDI),
};

const SCMMenuEntry kMainViewMenu[] = {
    Action(&A::m_pactionViewSourceTree), Tool(&A::m_pactionViewExistingSourceTree), Tool(&A::m_pactionUsers),
    Tool(&A::m_pactionSecurityGroups), Separator(),
    SubMenu(&menustring_View_Toolbars, kToolbarsMenu),
    SubMenu(&menustring_View_SourceFileList, kSourceFileListMenu),
    Action(&A::m_pactionViewBranchTree), Action(&A::m_pactionViewDetailsPane), Action(&A::m_pactionViewActivityLog),
    Action(&A::m_pactionViewPendingChangelists), Action(&A::m_pactionStatusBar), Separator(),
    SubMenu(&menustring_View_UserInterfaceMode, kUserInterfaceModeMenu), Separator(),
    Tool(&A::m_pactionHardRefresh),
};

const SCMMenuEntry kMainActivitiesMenu[] = {
    Tool(&A::m_pactionGet), Tool(&A::m_pactionCheckIn), Tool(&A::m_pactionCheckOut), Tool(&A::m_pactionUndoCheckOut),
    Tool(&A::m_pactionCreateLabel), Tool(&A::m_pactionCreateShare), Tool(&A::m_pactionBreakShare),
    Tool(&A::m_pactionHistory), Tool(&A::m_pactionDifferences), Tool(&A::m_pactionMerge), Separator(),
    Tool(&A::m_pactionAddFile), Tool(&A::m_pactionViewFile), Tool(&A::m_pactionEditFile),
    Tool(&A::m_pactionRenameFile), Tool(&A::m_pactionRemoveFile), Separator(),
    Tool(&A::m_pactionAttachToDefect), Separator(),
    Tool(&A::m_pactionBulkFieldChange), Tool(&A::m_pactionChangeState), Tool(&A::m_pactionProperties),
};

const SCMMenuEntry kMainRepositoryMenu[] = {
    Tool(&A::m_pactionCreateRepo), Action(&A::m_pactionRenameRepo), Tool(&A::m_pactionRemoveRepo), Separator(),
    Action(&A::m_pactionCloak), Tool(&A::m_pactionSetWorkingDir),
};

const SCMMenuEntry kBranchAttributesMenu[] = {
    Action(&A::m_pactionBranchAttribFrozen), Action(&A::m_pactionBranchAttribActive),
    Action(&A::m_pactionBranchAttribCOD), Action(&A::m_pactionBranchAttribHidden),
};
// Shared by the main Branch menu, the standard branch context menu and the branch code list, so
// the three offer the same sub-menu; each build still creates a popup of its own.
constexpr SCMMenuEntry BranchAttributes()
{
    return SubMenu(&menustring_Branch_Attributes, kBranchAttributesMenu, &g_ppixmapBranchAttributes);
}

const SCMMenuEntry kMainBranchMenu[] = {
    Tool(&A::m_pactionPromoteBranch), Tool(&A::m_pactionRebaseBranch), Separator(),
    Action(&A::m_pactionRollbackPromote), Action(&A::m_pactionRollbackRebase), Separator(),
    Tool(&A::m_pactionPromoteFile), Tool(&A::m_pactionRebaseFile), Separator(),
    Tool(&A::m_pactionCreateBranch), Action(&A::m_pactionRenameBranch), Tool(&A::m_pactionRemoveBranch),
    Tool(&A::m_pactionBranchDiff), Separator(),
    BranchAttributes(), Separator(),
    Action(&A::m_pactionBranchProperties),
};

const SCMMenuEntry kAdministrationMenu[] = {
    Tool(&A::m_pactionCreateBaseRepo), Action(&A::m_pactionAddExistingBaseRepo), Action(&A::m_pactionUpgradeBranch),
    Action(&A::m_pactionResolveCustomFieldsWorkflow), Action(&A::m_pactionRemoveBaseRepo), Separator(),
    Tool(&A::m_pactionVoidCheckOut), Tool(&A::m_pactionBreakShareAllBranches), Tool(&A::m_pactionBranchMaintenance),
    Tool(&A::m_pactionLockDatabase), Separator(),
    Tool(&A::m_pactionEditCustomFields), Tool(&A::m_pactionWorkflow), Tool(&A::m_pactionShadowFolders),
    Tool(&A::m_pactionTriggers), Tool(&A::m_pactionViewServerLog), Tool(&A::m_pactionMailQueue),
    Tool(&A::m_pactionServerOptions), Tool(&A::m_pactionProxyMaintenance),
};

const SCMMenuEntry kKRProIntegrationMenu[] = {
    Action(&A::m_pactionKRUserSettings), Action(&A::m_pactionKRDBSettings),
};

const SCMMenuEntry kMainToolsMenu[] = {
    SubMenu(&menustring_Administration, kAdministrationMenu),
    SubMenu(&menustring_KRProIntegration, kKRProIntegrationMenu), Separator(),
    Tool(&A::m_pactionFilters), Tool(&A::m_pactionChangelists), Tool(&A::m_pactionReports),
    Tool(&A::m_pactionMyEmailNotif), Tool(&A::m_pactionEditWorkingDirectories),
    Tool(&A::m_pactionCloakedRepositories), Tool(&A::m_pactionChangePassword), Tool(&A::m_pactionUserOptions),
};

const SCMMenuEntry kWWWResourcesMenu[] = {
    Action(&A::m_pactionWWWVantrokSoftware), Action(&A::m_pactionWWWUpdates), Action(&A::m_pactionWWWResourceCenter),
    Action(&A::m_pactionWWWKnowledgebase), Action(&A::m_pactionWWWReportABug),
};

const SCMMenuEntry kMainHelpMenu[] = {
    Action(&A::m_pactionHelpContents), Action(&A::m_pactionHelpIndex), Action(&A::m_pactionHelpSearch), Separator(),
    Action(&A::m_pactionEmailTechSupport), SubMenu(&menustring_WWWResources, kWWWResourcesMenu), Separator(),
    Action(&A::m_pactionHelpAbout),
};

// The view, add, edit and delete actions are the same objects as in kSecurityGroupListMenu, so
// disabling one or connecting a slot to it affects both menus.
const SCMMenuEntry kUserListMenu[] = {
    Action(&A::m_pactionContextView), Action(&A::m_pactionContextAdd), Action(&A::m_pactionContextEdit),
    Action(&A::m_pactionContextDelete), Action(&A::m_pactionContextRetrieve),
};

const SCMMenuEntry kSecurityGroupListMenu[] = {
    Action(&A::m_pactionContextView), Action(&A::m_pactionContextAdd), Action(&A::m_pactionContextEdit),
    Action(&A::m_pactionContextDelete),
};

// Used when no menu configuration is set. A configured source tree menu is built from
// kSourceTreeCodes instead, which also offers the advanced filter, promote file, rebase file and
// open working directory entries; a new action meant for both forms has to go into both tables.
const SCMMenuEntry kSourceTreeMenu[] = {
    Tool(&A::m_pactionGet), Tool(&A::m_pactionCheckIn), Tool(&A::m_pactionCheckOut), Tool(&A::m_pactionUndoCheckOut),
    Tool(&A::m_pactionCreateLabel), Tool(&A::m_pactionCreateShare), Tool(&A::m_pactionBreakShare),
    Tool(&A::m_pactionHistory), Tool(&A::m_pactionDifferences), Separator(),
    Tool(&A::m_pactionAddFile), Separator(),
    Tool(&A::m_pactionCreateRepo), Action(&A::m_pactionRenameRepo), Tool(&A::m_pactionRemoveRepo),
    Action(&A::m_pactionCloak), Tool(&A::m_pactionSetWorkingDir), Separator(),
    Tool(&A::m_pactionCreateBranch), Tool(&A::m_pactionBranchDiff), Separator(),
    Tool(&A::m_pactionBulkFieldChange), Tool(&A::m_pactionChangeState), Tool(&A::m_pactionProperties),
};

const SCMMenuEntry kSourceTreeShortMenu[] = {
    Tool(&A::m_pactionCreateRepo), Tool(&A::m_pactionSetWorkingDir), Tool(&A::m_pactionProperties),
};

// The last entry is the general m_pactionProperties, whereas code 16 of kBranchCodes names
// m_pactionBranchProperties, so the standard and the configured menu can end in different actions.
const SCMMenuEntry kBranchMenu[] = {
    Tool(&A::m_pactionPromoteBranch), Tool(&A::m_pactionRebaseBranch), Separator(),
    Action(&A::m_pactionRollbackPromote), Action(&A::m_pactionRollbackRebase), Separator(),
    Tool(&A::m_pactionCreateBranch), Action(&A::m_pactionRenameBranch), Tool(&A::m_pactionRemoveBranch),
    Tool(&A::m_pactionBranchDiff), Separator(),
    BranchAttributes(), Action(&A::m_pactionUpgradeBranch), Separator(),
    Action(&A::m_pactionResolveCustomFieldsWorkflow), Tool(&A::m_pactionProperties),
};

// Where kMainActivitiesMenu has the single change-state action, this table has the state sub-menu,
// which starts out empty and without an icon; the configured form in kFileListCodes gives it an
// image.
const SCMMenuEntry kFileListMenu[] = {
    Tool(&A::m_pactionGet), Tool(&A::m_pactionCheckIn), Tool(&A::m_pactionCheckOut), Tool(&A::m_pactionUndoCheckOut),
    Tool(&A::m_pactionCreateLabel), Tool(&A::m_pactionCreateShare), Tool(&A::m_pactionBreakShare),
    Tool(&A::m_pactionHistory), Tool(&A::m_pactionDifferences), Tool(&A::m_pactionMerge), Separator(),
    Tool(&A::m_pactionViewFile), Tool(&A::m_pactionEditFile), Tool(&A::m_pactionRenameFile),
    Tool(&A::m_pactionRemoveFile), Separator(),
    Tool(&A::m_pactionAttachToDefect), Separator(),
    Tool(&A::m_pactionBulkFieldChange), StateMenu(nullptr), Tool(&A::m_pactionProperties),
};

const SCMMenuEntry kFileListHeaderMenu[] = {
    Action(&A::m_pactionListViewHeaderIcon), Action(&A::m_pactionListViewHeaderFilename),
    Action(&A::m_pactionListViewHeaderVersion), Action(&A::m_pactionListViewHeaderStatus),
    Action(&A::m_pactionListViewHeaderSize), Action(&A::m_pactionListViewHeaderType),
    Action(&A::m_pactionListViewHeaderLockedBy), Action(&A::m_pactionListViewHeaderLastCheckIn),
    Action(&A::m_pactionListViewHeaderCheckOutLocation), Action(&A::m_pactionListViewHeaderCheckOutComputer),
    Action(&A::m_pactionListViewHeaderLastModified), Action(&A::m_pactionListViewHeaderRepository),
    Action(&A::m_pactionListViewHeaderState),
};

const SCMMenuEntry kHistoryMenu[] = {
    Action(&A::m_pactionHistoryDetails), Action(&A::m_pactionHistoryGet), Action(&A::m_pactionHistoryCheckOut),
    Action(&A::m_pactionHistoryCreateLabel), Action(&A::m_pactionHistoryDifferences),
    Action(&A::m_pactionHistoryDifferencesReport), Action(&A::m_pactionHistoryViewFile),
    Action(&A::m_pactionHistoryEditFile), Action(&A::m_pactionHistoryRollbackFile),
    Action(&A::m_pactionHistoryViewChangelist), Action(&A::m_pactionHistoryViewDefect),
    Action(&A::m_pactionHistoryAttachToDefect), Action(&A::m_pactionHistorySetState),
};

const SCMMenuEntry kHistoryHeaderMenu[] = {
    Action(&A::m_pactionHistoryHeaderVersion), Action(&A::m_pactionHistoryHeaderUser),
    Action(&A::m_pactionHistoryHeaderTimestamp), Action(&A::m_pactionHistoryHeaderAction),
    Action(&A::m_pactionHistoryHeaderChangelist), Action(&A::m_pactionHistoryHeaderLabel),
    Action(&A::m_pactionHistoryHeaderComments), Action(&A::m_pactionHistoryHeaderBranch),
    Action(&A::m_pactionHistoryHeaderFileName), Action(&A::m_pactionHistoryHeaderDestinationBranch),
    Action(&A::m_pactionHistoryHeaderSourceBranch), Action(&A::m_pactionHistoryHeaderBranchVersion),
    Action(&A::m_pactionHistoryHeaderState),
};

const SCMMenuEntry kPendingChangelistMenu[] = {
    Action(&A::m_pactionCLDetails), Separator(),
    Action(&A::m_pactionCLCommitCL), Action(&A::m_pactionCLRenameCL), Action(&A::m_pactionCLRemoveCL), Separator(),
    Action(&A::m_pactionCLSetComment), Action(&A::m_pactionCLLinkWithDefects), Action(&A::m_pactionCLEditAction),
    Action(&A::m_pactionCLMoveAction), Action(&A::m_pactionCLRemoveAction), Action(&A::m_pactionCLDifferences),
    Action(&A::m_pactionCLMerge),
};

// Details and differences are the same two actions as in kPendingChangelistMenu; text, enabled
// state and connections set for one menu therefore hold in the other.
const SCMMenuEntry kCommittedChangelistMenu[] = {
    Action(&A::m_pactionCLDetails), Separator(),
    Action(&A::m_pactionCLGet), Action(&A::m_pactionCLHistory), Action(&A::m_pactionCLDifferences),
    Action(&A::m_pactionCLViewFile),
};

const SCMMenuEntry kRepositoryPropertiesMenu[] = {
    Action(&A::m_pactionRepoPropHistory), Action(&A::m_pactionRepoPropProperties),
    Action(&A::m_pactionRepoPropRestore), Action(&A::m_pactionRepoPropDestroy),
};

const SCMMenuEntry kActivityLogMenu[] = {
    Action(&A::m_pactionCopy), Tool(&A::m_pactionSelectAll), Tool(&A::m_pactionSelectNone),
    Tool(&A::m_pactionClearActivityLog),
};

const SCMMenuEntry kBranchDiffMenu[] = {
    Action(&A::m_pBranchDiffDifferences), Action(&A::m_pBranchDiffDiffReport), Action(&A::m_pBranchDiffView),
    Action(&A::m_pBranchDiffHistory), Action(&A::m_pBranchDiffProperties), Separator(),
    Action(&A::m_pBranchDiffRemove), Action(&A::m_pBranchDiffRestore), Action(&A::m_pBranchDiffRename), Separator(),
    Action(&A::m_pBranchDiffPromote), Action(&A::m_pBranchDiffRebase), Action(&A::m_pBranchDiffMergeTo2),
    Action(&A::m_pBranchDiffMergeTo1), Action(&A::m_pBranchDiffCopyTo2), Action(&A::m_pBranchDiffCopyTo1),
};

const SCMMenuEntry kAddFilesMenu[] = {
    Action(&A::m_pactionAddViewList), Action(&A::m_pactionAddViewDetails), Separator(),
    Action(&A::m_pactionAddShowAllFiles), Action(&A::m_pactionAddShowSymLinks), Action(&A::m_pactionAddShowHiddenFiles),
};

// The unfilled slot adds nothing, so the built menu starts with the separator, which QMenu by
// default hides at the top of a menu: what shows is open database and exit, as far as those
// actions exist.
const SCMMenuEntry kAnalyzerFileMenu[] = {
    UnfilledSlot(), Separator(),
    Action(&A::m_pactionOpenDatabase), Action(&A::m_pactionExit),
};

const SCMMenuEntry kAnalyzerHelpMenu[] = {
    Action(&A::m_pactionHelpSettings), Action(&A::m_pactionHelpContents), Action(&A::m_pactionHelpAbout),
};

const SCMMenuEntry kConverterMenu[] = {
    Action(&A::m_pSelectProjects), Action(&A::m_pactionExit),
};

// The code lists of the customisable kinds: code n is entry n - 1; code 0
// is a separator.
const SCMMenuEntry kSourceTreeCodes[] = {
    Tool(&A::m_pactionDoAdvancedFilter), Tool(&A::m_pactionPromoteFile), Tool(&A::m_pactionRebaseFile),
    Tool(&A::m_pactionGet), Tool(&A::m_pactionCheckIn), Tool(&A::m_pactionCheckOut), Tool(&A::m_pactionUndoCheckOut),
    Tool(&A::m_pactionCreateLabel), Tool(&A::m_pactionCreateShare), Tool(&A::m_pactionBreakShare),
    Tool(&A::m_pactionHistory), Tool(&A::m_pactionDifferences), Tool(&A::m_pactionAddFile),
    Tool(&A::m_pactionCreateRepo), Action(&A::m_pactionRenameRepo), Tool(&A::m_pactionRemoveRepo),
    Action(&A::m_pactionCloak), Tool(&A::m_pactionSetWorkingDir), Tool(&A::m_pactionCreateBranch),
    Tool(&A::m_pactionBranchDiff), Tool(&A::m_pactionChangeState), Tool(&A::m_pactionProperties),
    Tool(&A::m_pactionBulkFieldChange), Tool(&A::m_pactionRepoOpenWorkingDir),
};

// The position is the code: configured lists hold these numbers, so a new entry goes at the end.
// Inserting one at the front would turn code 1 from branch maintenance into the new action and
// shift the rest. Here code 3 is m_pactionRemoveBaseRepo and code 14 the attributes sub-menu.
const SCMMenuEntry kBranchCodes[] = {
    Tool(&A::m_pactionBranchMaintenance), Tool(&A::m_pactionFreezeBranch), Action(&A::m_pactionRemoveBaseRepo),
    Tool(&A::m_pactionVoidCheckOut), Tool(&A::m_pactionPromoteBranch), Tool(&A::m_pactionRebaseBranch),
    Action(&A::m_pactionRollbackPromote), Action(&A::m_pactionRollbackRebase), Tool(&A::m_pactionCreateBranch),
    Action(&A::m_pactionRenameBranch), Tool(&A::m_pactionRemoveBranch), Tool(&A::m_pactionBranchDiff),
    Action(&A::m_pactionUpgradeBranch), BranchAttributes(), Action(&A::m_pactionResolveCustomFieldsWorkflow),
    Action(&A::m_pactionBranchProperties),
};

// Codes are per kind: m_pactionGet is 3 here but 4 in kSourceTreeCodes, so a code list for one
// menu does not fit another. Code 18 is the state sub-menu, and a list that names it twice gets
// two sub-menus, of which m_pStateMenu keeps the last.
const SCMMenuEntry kFileListCodes[] = {
    Tool(&A::m_pactionPromoteFile), Tool(&A::m_pactionRebaseFile), Tool(&A::m_pactionGet),
    Tool(&A::m_pactionCheckIn), Tool(&A::m_pactionCheckOut), Tool(&A::m_pactionUndoCheckOut),
    Tool(&A::m_pactionCreateLabel), Tool(&A::m_pactionCreateShare), Tool(&A::m_pactionBreakShare),
    Tool(&A::m_pactionHistory), Tool(&A::m_pactionDifferences), Tool(&A::m_pactionMerge),
    Tool(&A::m_pactionViewFile), Tool(&A::m_pactionEditFile), Tool(&A::m_pactionRenameFile),
    Tool(&A::m_pactionRemoveFile), Tool(&A::m_pactionAttachToDefect), StateMenu(&g_ppixmapChangeState),
    Tool(&A::m_pactionProperties), Tool(&A::m_pactionBulkFieldChange), Tool(&A::m_pactionFileOpenWorkingDir),
};
// clang-format on

struct MenuKind
{
    const SCMMenuEntry* entries;
    int count;
};

template <size_t N>
constexpr MenuKind Kind(const SCMMenuEntry (&entries)[N])
{
    return {entries, static_cast<int>(N)};
}

// Indexed by CSCMPopupMenu::SCMMenu; kinds 0 and 8 have no entries.
const MenuKind kMenuKinds[] = {
    {nullptr, 0},
    Kind(kMainFileMenu),
    Kind(kMainEditMenu),
    Kind(kMainViewMenu),
    Kind(kMainActivitiesMenu),
    Kind(kMainRepositoryMenu),
    Kind(kMainBranchMenu),
    Kind(kMainToolsMenu),
    {nullptr, 0},
    Kind(kMainHelpMenu),
    Kind(kUserListMenu),
    Kind(kSecurityGroupListMenu),
    Kind(kSourceTreeMenu),
    Kind(kSourceTreeShortMenu),
    Kind(kBranchMenu),
    Kind(kFileListMenu),
    Kind(kFileListHeaderMenu),
    Kind(kHistoryMenu),
    Kind(kHistoryHeaderMenu),
    Kind(kPendingChangelistMenu),
    Kind(kCommittedChangelistMenu),
    Kind(kRepositoryPropertiesMenu),
    Kind(kActivityLogMenu),
    Kind(kBranchDiffMenu),
    Kind(kAddFilesMenu),
    Kind(kAnalyzerFileMenu),
    Kind(kAnalyzerHelpMenu),
    Kind(kConverterMenu),
};
// Checks only the number of rows: with 28 rows the last kind has to be 27. Two rows in the wrong
// order still compile, so a new kind needs its row at the position of its enum value. Without the
// check, a kind lacking a row could make CreateMenu read past the array.
static_assert(std::size(kMenuKinds) == CSCMPopupMenu::kLastMenuKind + 1, "one row per kind");

// The code list of a customisable kind in the configuration, with the
// entries its codes name; null for any other kind.
const std::vector<int>* CodesOf(int kind, const CSCMMenuConfiguration& configuration, MenuKind& codeEntries)
{
    switch (kind) {
    case CSCMPopupMenu::SourceTreeMenu:
        codeEntries = Kind(kSourceTreeCodes);
        // The result points into the configuration, which therefore has to stay alive and
        // unchanged until the loop in CreateMenu is done.
        return &configuration.m_vecSourceTreeCodes;
    case CSCMPopupMenu::BranchMenu:
        codeEntries = Kind(kBranchCodes);
        return &configuration.m_vecBranchCodes;
    case CSCMPopupMenu::FileListMenu:
        codeEntries = Kind(kFileListCodes);
        return &configuration.m_vecFileListCodes;
    default:
        return nullptr;
    }
}

}  // namespace

// The parent is kept besides QMenu's own record of it because AddEntry gives sub-menus the same
// parent. It may be null, and so may the client document, which the analyzer menus pass as null.
CSCMPopupMenu::CSCMPopupMenu(QWidget* parent, CSCMClientDoc* clientDocument)
    : QMenu(parent), m_pParentWidget(parent), m_pClientDoc(clientDocument)
{
}

CSCMPopupMenu::~CSCMPopupMenu() = default;

bool CSCMPopupMenu::CreateMenu(int kind, CSCMActions* actions)
{
    return CreateMenu(kind, actions, this);
}

// Appends to what the target already holds, so a menu that is to be rebuilt must be cleared by the
// caller first. True means that the arguments were accepted, not that something was added: kind 8
// returns true with no entries.
bool CSCMPopupMenu::CreateMenu(int kind, CSCMActions* actions, QMenu* target)
{
    if (target == nullptr || actions == nullptr || kind <= NoMenu || kind > kLastMenuKind)
        return false;
    MenuKind codeEntries{nullptr, 0};
    // Null in two cases, no configuration or a kind that has no code list, and both lead to the
    // fixed table. A configuration whose list is empty does not give null, and the menu then gets
    // no entries.
    const std::vector<int>* codes =
        m_pMenuConfiguration != nullptr ? CodesOf(kind, *m_pMenuConfiguration, codeEntries) : nullptr;
    if (codes == nullptr) {
        const MenuKind& entries = kMenuKinds[kind];
        for (int i = 0; i < entries.count; ++i)
            AddEntry(entries.entries[i], *actions, target);
        return true;
    }
    // Codes without an entry are skipped, so a list with unknown numbers still gives a menu. For
    // the branch menu, which has 16 entries, the list 5, 0, 99 adds the promote branch action and
    // a separator and drops 99.
    for (int code : *codes) {
        if (code == 0)
            AddEntry(Separator(), *actions, target);
        else if (code > 0 && code <= codeEntries.count)
            AddEntry(codeEntries.entries[code - 1], *actions, target);
    }
    return true;
}

// Stores the pointer without copying, so the configuration must outlive the CreateMenu calls that
// use it. It affects menus built afterwards, not one already filled, and null brings back the
// fixed tables.
void CSCMPopupMenu::SetMenuConfiguration(const CSCMMenuConfiguration* configuration)
{
    m_pMenuConfiguration = configuration;
}

// Calls itself for nested tables, on the new sub-menu rather than on this object, so a state menu
// inside a sub-menu would be recorded there and not here. The tables hold no cycles, so the
// recursion ends.
void CSCMPopupMenu::AddEntry(const SCMMenuEntry& entry, CSCMActions& actions, QMenu* target)
{
    switch (entry.type) {
    case SCMMenuEntry::Type::Separator:
        target->addSeparator();
        return;
    case SCMMenuEntry::Type::Unfilled:
        return;
    case SCMMenuEntry::Type::Plain:
        // An action that is null in the given object is left out, and the entries around it close
        // up. addAction does not take ownership, so the same action can stand in several menus.
        if (QAction* action = actions.*entry.plain)
            target->addAction(action);
        return;
    case SCMMenuEntry::Type::Tool:
        if (CSCMAction* action = actions.*entry.tool; action != nullptr && action->m_pactionMenu != nullptr)
            target->addAction(action->m_pactionMenu);
        return;
    case SCMMenuEntry::Type::SubMenu: {
        // Parented to the window like the menu itself, or to the target when
        // there is no window, so a sub-menu never outlives both.
        auto* subMenu = new CSCMPopupMenu(m_pParentWidget != nullptr ? m_pParentWidget : target, m_pClientDoc);
        subMenu->setTitle(QString::fromUtf8(*entry.title));
        if (entry.image != nullptr && *entry.image != nullptr)
            subMenu->setIcon(QIcon(**entry.image));
        for (int i = 0; i < entry.count; ++i)
            subMenu->AddEntry(entry.entries[i], actions, subMenu);
        target->addMenu(subMenu);
        if (entry.stateMenu)
            m_pStateMenu = subMenu;
        return;
    }
    }
}

CSCMAnalyzerPopupMenu::CSCMAnalyzerPopupMenu(CSCMAnalyzeUtil* mainWindow)
    : CSCMPopupMenu(mainWindow, nullptr), m_pMainWindow(mainWindow)
{
}

// The two menus are children of the window, not of this object, so without the deletes they would
// stay until the window goes. Deleting a child takes it off its parent's list, so the window does
// not delete it again; delete on a null pointer does nothing.
CSCMAnalyzerPopupMenu::~CSCMAnalyzerPopupMenu()
{
    delete m_pFileMenu;
    delete m_pHelpMenu;
}

// Makes two further objects of this class, one per menu; this object gets no entries itself and
// only holds and later deletes them. Meant to run once per object, since each successful call
// appends another pair to the bar and the members keep the newest pair.
bool CSCMAnalyzerPopupMenu::CreateMainMenuAndAttachToFrame(CSCMActions* actions)
{
    if (actions == nullptr || m_pMainWindow == nullptr)
        return false;
    // menuWidget returns only what the window already has, where QMainWindow::menuBar would create
    // a bar, so the window must have its QMenuBar set before this call. With none, or with a
    // widget of another class, the cast gives null and nothing is created.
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

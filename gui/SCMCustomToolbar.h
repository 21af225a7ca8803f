// The catalogue of the custom toolbar of the client programs' main window:
// the values 3 to 60 of CSCMActions::SCMCustomToolbarActions, each naming
// one two-icon action of the main window group and the large (24 x 24)
// picture of that action's toolbar image. Read by CSCMActions (the value's
// action) and by SCMResources (the value's large icon); the values 0, 1, 2
// and those above 60 name nothing.
//
// X(value, action member suffix (m_paction<suffix>), large array name)
#pragma once

// clang-format off
#define SCM_CUSTOM_TOOLBAR_ITEMS(X) \
    X(3, Get, Get24) \
    X(4, CheckIn, CheckIn24) \
    X(5, CheckOut, CheckOut24) \
    X(6, UndoCheckOut, UndoCheckOut24) \
    X(7, CreateLabel, CreateLabel24) \
    X(8, CreateShare, Share24) \
    X(9, BreakShare, BreakShare24) \
    X(10, History, History24) \
    X(11, Differences, Differences24) \
    X(12, Merge, Merge24) \
    X(13, AddFile, AddFile24) \
    X(14, ViewFile, ViewFile24) \
    X(15, EditFile, EditFile24) \
    X(16, RemoveFile, RemoveFiles24) \
    X(17, AttachToDefect, Kelmaring24) \
    X(18, BulkFieldChange, BulkFieldChange24) \
    X(19, ChangeState, ChangeState24) \
    X(20, Properties, Properties24) \
    X(21, CreateBaseRepo, CreateMainlineBranch24) \
    X(22, VoidCheckOut, VoidCheckOut24) \
    X(23, BreakShareAllBranches, BreakShare24) \
    X(24, BranchMaintenance, BranchMaintenance24) \
    X(25, LockDatabase, MainlineLocked24) \
    X(26, EditCustomFields, CustomFields24) \
    X(27, Workflow, Workflow24) \
    X(28, ShadowFolders, ShadowFolders24) \
    X(29, Triggers, Triggers24) \
    X(30, ViewServerLog, ServerLog24) \
    X(31, MailQueue, EmailQueue24) \
    X(32, ServerOptions, ServerOptions24) \
    X(33, ProxyMaintenance, ProxyMaintenance24) \
    X(34, ViewExistingSourceTree, SourceView24) \
    X(35, Users, Users24) \
    X(36, SecurityGroups, SecurityGroups24) \
    X(37, HardRefresh, Refresh24) \
    X(38, CreateRepo, CreateRepo24) \
    X(39, SetWorkingDir, SetWorkingDirectory24) \
    X(40, RemoveRepo, RemoveRepo24) \
    X(41, SelectAll, SelectAll24) \
    X(42, SelectNone, UnSelectAll24) \
    X(43, ClearActivityLog, ClearList24) \
    X(44, DoAdvancedFilter, AdvancedFilter24) \
    X(45, CreateBranch, CreateBranch24) \
    X(46, PromoteBranch, PromoteBranch24) \
    X(47, RebaseBranch, RebaseBranch24) \
    X(48, PromoteFile, PromoteFile24) \
    X(49, RebaseFile, RebaseFile24) \
    X(50, RemoveBranch, RemoveBranch24) \
    X(51, BranchDiff, BranchDiff24) \
    X(52, FreezeBranch, FreezeBranch24) \
    X(53, Filters, Filters24) \
    X(54, Changelists, Changelist24) \
    X(55, Reports, Reports24) \
    X(56, MyEmailNotif, EmailNotifications24) \
    X(57, EditWorkingDirectories, EditWorkingDirectories24) \
    X(58, CloakedRepositories, Cloak24) \
    X(59, ChangePassword, ChangePassword24) \
    X(60, UserOptions, Options24)
// clang-format on

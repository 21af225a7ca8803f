// The table of the embedded images: one row per image, read three ways
// through X-macros. SCMResources declares and loads a pixmap pointer per
// row, SCMBinaryResources declares the PNG byte array of each row, and the
// image generator (gui/imagegen) draws each row's picture at its size and
// writes the arrays. Keeping names, sizes and pictures in one place means a
// pixmap can never be loaded from an array of another size.
//
// SCM_SINGLE_IMAGES rows: X(pixmap name, array name, width, height, motif,
// colour, badge). The pixmap is g_ppixmap<pixmap name>, loaded from
// g_cppng<array name>; the two names differ where one picture serves under
// another name (LockDatabase, the toolbar layout pictures). Motif, colour and
// badge tell the generator what to draw (imagegen/SCMImagePainter.h); the
// loader ignores them.
#pragma once

// clang-format off
#define SCM_SINGLE_IMAGES(X) \
    X(About,                      About,                      16, 16, Info,        Blue,   None)      \
    X(Add,                        Add,                        16, 16, Plus,        Green,  None)      \
    X(AddExistingMainlineBranch,  AddExistingMainlineBranch,  16, 16, Branch,      Navy,   Right)     \
    X(AddFile,                    AddFile,                    16, 16, Page,        Grey,   Plus)      \
    X(AdvancedFilter,             AdvancedFilter,             16, 16, Funnel,      Teal,   Star)      \
    X(AnalyzeUtil,                AnalyzeUtil,                16, 16, Database,    Blue,   Magnifier) \
    X(BaseRepoClosed,             BaseRepoClosed,             16, 16, Folder,      Teal,   None)      \
    X(BaseRepoOpened,             BaseRepoOpened,             16, 16, FolderOpen,  Teal,   None)      \
    X(Branch,                     Branch,                     16, 16, Branch,      Green,  None)      \
    X(BranchAttributes,           BranchAttributes,           16, 16, Branch,      Green,  Info)      \
    X(BranchBaselineFrozen,       BranchBaselineFrozen,       16, 16, Branch,      Teal,   Snow)      \
    X(BranchDeletedBaseline,      BranchDeletedBaseline,      16, 16, Branch,      Teal,   Cross)     \
    X(BranchDeletedSnapshot,      BranchDeletedSnapshot,      16, 16, Branch,      Purple, Cross)     \
    X(BranchDeletedWorkspace,     BranchDeletedWorkspace,     16, 16, Branch,      Green,  Cross)     \
    X(BranchDiff,                 BranchDiff,                 16, 16, Branch,      Orange, Diff)      \
    X(BranchError,                BranchError,                16, 16, Branch,      Red,    Exclaim)   \
    X(BranchInactiveBaseline,     BranchInactiveBaseline,     16, 16, Branch,      Grey,   None)      \
    X(BranchInactiveMainline,     BranchInactiveMainline,     16, 16, Branch,      Grey,   Star)      \
    X(BranchInactiveSnapshot,     BranchInactiveSnapshot,     16, 16, Branch,      Grey,   Eye)       \
    X(BranchInactiveWorkspace,    BranchInactiveWorkspace,    16, 16, Branch,      Grey,   Pencil)    \
    X(BranchMainline,             BranchMainline,             16, 16, Branch,      Navy,   None)      \
    X(BranchMainlineFrozen,       BranchMainlineFrozen,       16, 16, Branch,      Navy,   Snow)      \
    X(BranchMaintenance,          BranchMaintenance,          16, 16, Branch,      Green,  Gear)      \
    X(BranchSnapshot,             BranchSnapshot,             16, 16, Branch,      Purple, None)      \
    X(BranchWorkspace,            BranchWorkspace,            16, 16, Branch,      Green,  None)      \
    X(BranchWorkSpaceFrozen,      BranchWorkSpaceFrozen,      16, 16, Branch,      Green,  Snow)      \
    X(BreakShare,                 BreakShare,                 16, 16, Link,        Blue,   Cross)     \
    X(BulkFieldChange,            BulkFieldChange,            16, 16, Form,        Orange, Pencil)    \
    X(Changelist,                 Changelist,                 16, 16, Clipboard,   Brown,  None)      \
    X(ChangelistCommit,           ChangelistCommit,           16, 16, Clipboard,   Brown,  Check)     \
    X(ChangePassword,             ChangePassword,             16, 16, Key,         Yellow, None)      \
    X(ChangeState,                ChangeState,                16, 16, Flow,        Orange, None)      \
    X(Check,                      Check,                      16, 16, Check,       Green,  None)      \
    X(CheckIn,                    CheckIn,                    16, 16, Page,        Grey,   Down)      \
    X(CheckOut,                   CheckOut,                   16, 16, Page,        Grey,   Up)        \
    X(Clear,                      Clear,                      16, 16, Eraser,      Red,    None)      \
    X(ClearList,                  ClearList,                  16, 16, List,        Grey,   Cross)     \
    X(Cloak,                      Cloak,                      16, 16, EyeShut,     Purple, None)      \
    X(CloakedRepoClosed,          CloakedRepoClosed,          16, 16, Folder,      Grey,   None)      \
    X(CloakedRepoOpened,          CloakedRepoOpened,          16, 16, FolderOpen,  Grey,   None)      \
    X(CloakedBaseRepoClosed,      CloakedBaseRepoClosed,      16, 16, Folder,      Slate,  None)      \
    X(CloakedBaseRepoOpened,      CloakedBaseRepoOpened,      16, 16, FolderOpen,  Slate,  None)      \
    X(Comment,                    Comment,                    16, 16, Bubble,      Yellow, None)      \
    X(Connect,                    Connect,                    16, 16, Plug,        Green,  None)      \
    X(Copy,                       Copy,                       16, 16, TwoPages,    Grey,   None)      \
    X(CreateBranch,               CreateBranch,               16, 16, Branch,      Green,  Plus)      \
    X(CreateLabel,                CreateLabel,                16, 16, Tag,         Yellow, Plus)      \
    X(CreateMainlineBranch,       CreateMainlineBranch,       16, 16, Branch,      Navy,   Plus)      \
    X(CreateRepo,                 CreateRepo,                 16, 16, Folder,      Yellow, Plus)      \
    X(CustomFields,               CustomFields,               16, 16, Form,        Teal,   None)      \
    X(Cut,                        Cut,                        16, 16, Scissors,    Red,    None)      \
    X(DefectWindow,               DefectWindow,               16, 16, Bug,         Red,    None)      \
    X(Delete,                     Delete,                     16, 16, Cross,       Red,    None)      \
    X(Differences,                Differences,                16, 16, Diff,        Orange, None)      \
    X(DiffReport,                 DiffReport,                 16, 16, Diff,        Orange, List)      \
    X(Disconnect,                 Disconnect,                 16, 16, Plug,        Red,    Cross)     \
    X(DriveWin,                   DriveWin,                   16, 16, Drive,       Grey,   None)      \
    X(Edit,                       Edit,                       16, 16, Pencil,      Orange, None)      \
    X(EditFile,                   EditFile,                   16, 16, Page,        Grey,   Pencil)    \
    X(EmailNotifications,         EmailNotifications,         16, 16, Envelope,    Yellow, Exclaim)   \
    X(EmailQueue,                 EmailQueue,                 16, 16, Envelope,    Yellow, List)      \
    X(FileColumn,                 FileColumn,                 16, 16, Columns,     Blue,   None)      \
    X(Filters,                    Filters,                    16, 16, Funnel,      Teal,   None)      \
    X(Find,                       Find,                       16, 16, Magnifier,   Blue,   None)      \
    X(FolderLinux,                FolderLinux,                16, 16, Folder,      Yellow, None)      \
    X(FolderMac,                  FolderMac,                  16, 16, Folder,      Blue,   None)      \
    X(FolderSolaris,              FolderSolaris,              16, 16, Folder,      Purple, None)      \
    X(FolderWin,                  FolderWin,                  16, 16, Folder,      Orange, None)      \
    X(FreezeBranch,               FreezeBranch,               16, 16, Snowflake,   Cyan,   None)      \
    X(Get,                        Get,                        16, 16, Download,    Green,  None)      \
    X(GoToLocation,               GoToLocation,               16, 16, Arrow,       Green,  None)      \
    X(HelpContents,               HelpContents,               16, 16, Book,        Blue,   Question)  \
    X(HelpIndex,                  HelpIndex,                  16, 16, Book,        Blue,   List)      \
    X(HelpSearch,                 HelpSearch,                 16, 16, Book,        Blue,   Magnifier) \
    X(History,                    History,                    16, 16, Clock,       Blue,   None)      \
    X(History_Details,            History_Details,            16, 16, Clock,       Blue,   List)      \
    X(ImgDiffCombined,            ImgDiffCombined,            16, 16, PictureOver, Teal,   None)      \
    X(ImgDiffCombinedHC,          ImgDiffCombinedHC,          16, 16, PictureOver, Black,  None)      \
    X(ImgDiffSideBySide,          ImgDiffSideBySide,          16, 16, PictureSide, Teal,   None)      \
    X(ImgDiffTopOverBottom,       ImgDiffTopOverBottom,       16, 16, PictureTop,  Teal,   None)      \
    X(ImgZoomActual,              ImgZoomActual,              16, 16, Magnifier,   Teal,   Square)    \
    X(ImgZoomIn,                  ImgZoomIn,                  16, 16, Magnifier,   Teal,   Plus)      \
    X(ImgZoomOut,                 ImgZoomOut,                 16, 16, Magnifier,   Teal,   Minus)     \
    X(ListError,                  ListError,                  16, 16, Dot,         Red,    Cross)     \
    X(ListOk,                     ListOk,                     16, 16, Dot,         Green,  Check)     \
    X(ListWarning,                ListWarning,                16, 16, Warning,     Yellow, None)      \
    X(LockDatabase,               MainlineLocked,             16, 16, Database,    Navy,   Lock)      \
    X(Main,                       Main,                       16, 16, Logo,        Navy,   None)      \
    X(MainlineError,              MainlineError,              16, 16, Database,    Navy,   Exclaim)   \
    X(MBExclamation,              MBExclamation,              16, 16, Warning,     Yellow, None)      \
    X(Merge,                      Merge,                      16, 16, Merge,       Purple, None)      \
    X(MoveFile,                   MoveFile,                   16, 16, Page,        Grey,   Right)     \
    X(NewSourceView,              NewSourceView,              16, 16, Tree,        Navy,   Plus)      \
    X(Options,                    Options,                    16, 16, Gear,        Slate,  None)      \
    X(Paste,                      Paste,                      16, 16, Clipboard,   Brown,  Down)      \
    X(Print,                      Print,                      16, 16, Printer,     Slate,  None)      \
    X(PrintPreview,               PrintPreview,               16, 16, Printer,     Slate,  Magnifier) \
    X(PromoteBranch,              PromoteBranch,              16, 16, Branch,      Green,  Up)        \
    X(PromoteFile,                PromoteFile,                16, 16, Page,        Grey,   Up)        \
    X(Properties,                 Properties,                 16, 16, Form,        Slate,  Info)      \
    X(ProxyMaintenance,           ProxyMaintenance,           16, 16, Server,      Slate,  Gear)      \
    X(RebaseBranch,               RebaseBranch,               16, 16, Branch,      Green,  Down)      \
    X(RebaseFile,                 RebaseFile,                 16, 16, Page,        Grey,   Down)      \
    X(Redo,                       Redo,                       16, 16, Redo,        Blue,   None)      \
    X(Refresh,                    Refresh,                    16, 16, Refresh,     Green,  None)      \
    X(RefreshFile,                RefreshFile,                16, 16, Page,        Grey,   Refresh)   \
    X(RegistryUtil,               RegistryUtil,               16, 16, Database,    Slate,  Gear)      \
    X(RemoveBranch,               RemoveBranch,               16, 16, Branch,      Green,  Minus)     \
    X(RemoveFiles,                RemoveFiles,                16, 16, Page,        Grey,   Minus)     \
    X(RemoveMainlineBranch,       RemoveMainlineBranch,       16, 16, Branch,      Navy,   Minus)     \
    X(RemoveRepo,                 RemoveRepo,                 16, 16, Folder,      Yellow, Minus)     \
    X(Rename,                     Rename,                     16, 16, Field,       Blue,   None)      \
    X(RenameFile,                 RenameFile,                 16, 16, Page,        Grey,   IBeam)     \
    X(RepoClosed,                 RepoClosed,                 16, 16, Folder,      Yellow, None)      \
    X(RepoOpened,                 RepoOpened,                 16, 16, FolderOpen,  Yellow, None)      \
    X(Reports,                    Reports,                    16, 16, Chart,       Blue,   None)      \
    X(Restore,                    Restore,                    16, 16, Page,        Grey,   Undo)      \
    X(Retrieve,                   Retrieve,                   16, 16, Download,    Purple, None)      \
    X(Rollback,                   Rollback,                   16, 16, Undo,        Red,    None)      \
    X(RollbackMulti,              RollbackMulti,              16, 16, Undo,        Red,    List)      \
    X(RollbackPromote,            RollbackPromote,            16, 16, Undo,        Red,    Up)        \
    X(RollbackRebase,             RollbackRebase,             16, 16, Undo,        Red,    Down)      \
    X(Save,                       Save,                       16, 16, Disk,        Navy,   None)      \
    X(SecurityGroups,             SecurityGroups,             16, 16, Group,       Blue,   None)      \
    X(SelectAll,                  SelectAll,                  16, 16, List,        Green,  Check)     \
    X(ServerLog,                  ServerLog,                  16, 16, Server,      Slate,  List)      \
    X(ServerOptions,              ServerOptions,              16, 16, Server,      Slate,  Pencil)    \
    X(SetWorkingDirectory,        SetWorkingDirectory,        16, 16, Folder,      Yellow, Check)     \
    X(ShadowFolders,              ShadowFolders,              16, 16, Folders,     Slate,  None)      \
    X(Share,                      Share,                      16, 16, Link,        Blue,   None)      \
    X(SourceView,                 SourceView,                 16, 16, Tree,        Navy,   None)      \
    X(Kelmaring,                  Kelmaring,                  16, 16, Star,        Orange, None)      \
    X(Thumbnails,                 Thumbnails,                 16, 16, Thumbs,      Teal,   None)      \
    X(Triggers,                   Triggers,                   16, 16, Bolt,        Yellow, None)      \
    X(Undo,                       Undo,                       16, 16, Undo,        Blue,   None)      \
    X(UndoCheckOut,               UndoCheckOut,               16, 16, Page,        Grey,   Undo)      \
    X(UnfreezeBranch,             UnfreezeBranch,             16, 16, Snowflake,   Cyan,   Cross)     \
    X(UnresolvedFields,           UnresolvedFields,           16, 16, Form,        Teal,   Question)  \
    X(UnSelectAll,                UnSelectAll,                16, 16, List,        Grey,   Minus)     \
    X(UpFolderLinux,              UpFolderLinux,              16, 16, Folder,      Yellow, Up)        \
    X(UpFolderMac,                UpFolderMac,                16, 16, Folder,      Blue,   Up)        \
    X(UpFolderSolaris,            UpFolderSolaris,            16, 16, Folder,      Purple, Up)        \
    X(UpFolderWin,                UpFolderWin,                16, 16, Folder,      Orange, Up)        \
    X(UpgradeMainlineBranch,      UpgradeMainlineBranch,      16, 16, Branch,      Navy,   Star)      \
    X(Users,                      Users,                      16, 16, Person,      Blue,   None)      \
    X(View,                       View,                       16, 16, Eye,         Blue,   None)      \
    X(ViewFile,                   ViewFile,                   16, 16, Page,        Grey,   Eye)       \
    X(ViewSelect,                 ViewSelect,                 16, 16, Eye,         Blue,   List)      \
    X(VoidCheckOut,               VoidCheckOut,               16, 16, Page,        Grey,   Cross)     \
    X(WinCascade,                 WinCascade,                 16, 16, Cascade,     Blue,   None)      \
    X(WinTileHoriz,               WinTileHoriz,               16, 16, Tile,        Blue,   None)      \
    X(Workflow,                   Workflow,                   16, 16, Flow,        Teal,   None)      \
    X(EditWorkingDirectories,     EditWorkingDirectories,     16, 16, Folder,      Yellow, Pencil)    \
    X(WWWEmail,                   WWWEmail,                   16, 16, Globe,       Blue,   Envelope)  \
    X(WWWHome,                    WWWHome,                    16, 16, House,       Brown,  None)      \
    X(WWWKnowledgebase,           WWWKnowledgebase,           16, 16, Book,        Green,  None)      \
    X(WWWReportBug,               WWWReportBug,               16, 16, Bug,         Red,    Exclaim)   \
    X(WWWResourceCenter,          WWWResourceCenter,          16, 16, Globe,       Blue,   None)      \
    X(WWWUpdates,                 WWWUpdates,                 16, 16, Globe,       Blue,   Down)      \
    X(AboutRegUtil,               AboutRegUtil,               32, 32, Gear,        Navy,   Info)      \
    X(Main32,                     Main32,                     32, 32, Logo,        Navy,   None)      \
    X(MBExclamation32,            MBExclamation32,            32, 32, Warning,     Yellow, None)      \
    X(Reports32,                  Reports32,                  32, 32, Chart,       Blue,   None)      \
    X(SecurityGroups32,           SecurityGroups32,           32, 32, Group,       Blue,   None)      \
    X(SourceView32,               SourceView32,               32, 32, Tree,        Navy,   None)      \
    X(Users32,                    Users32,                    32, 32, Person,      Blue,   None)      \
    X(FlexibleSpacer,             FlexibleSpacer24,           24, 24, Stretch,     Slate,  None)      \
    X(Separator,                  Separator24,                24, 24, SeparatorBar, Slate, None)      \
    X(Spacer,                     Spacer24,                   24, 24, Gap,         Slate,  None)      \
    X(DefaultToolbarConfig,       DefaultToolbarConfig24,    550, 53, ToolbarStrip, Blue,  None)      \
    X(SCMSplashScreen,            SCMSplashScreen,           371, 310, Splash,     Navy,   None)      \
    X(ConnectBanner,              ConnectBanner,             412, 72, Banner,      Navy,   None)      \
    X(AddressBar,                 AddressBar,                250, 24, AddressField, Slate, None)      \
    X(LargeFile,                  LargeFile,                  64, 64, Page,        Grey,   None)      \
    X(ArrowLeft,                  ArrowLeft,                  14, 14, TriangleLeft,  Slate, None)     \
    X(ArrowRight,                 ArrowRight,                 14, 14, TriangleRight, Slate, None)     \
    X(PrimarySortAscend,          PrimarySortAscend,           9,  5, TriangleUp,    Slate, None)     \
    X(PrimarySortDescend,         PrimarySortDescend,          9,  5, TriangleDown,  Slate, None)     \
    X(SecondarySortAscend,        SecondarySortAscend,         9, 10, TriangleUp,    Grey,  Bar)      \
    X(SecondarySortDescend,       SecondarySortDescend,        9, 10, TriangleDown,  Grey,  Bar)      \
    X(SecondarySortAscSideBySide, SecondarySortAscSideBySide, 19,  5, TriangleUp,    Grey,  Twin)     \
    X(SecondarySortDesSideBySide, SecondarySortDesSideBySide, 19,  5, TriangleDown,  Grey,  Twin)     \
    X(VKTabDataActiveTop,         VKTabDataActiveTop,         10,  5, TriangleUp,    Black, None)     \
    X(VKTabDataInactiveTop,       VKTabDataInactiveTop,       10,  5, TriangleUp,    Grey,  None)     \
    X(VKTabDataActiveBottom,      VKTabDataActiveBottom,      10,  5, TriangleDown,  Black, None)     \
    X(VKTabDataInactiveBottom,    VKTabDataInactiveBottom,    10,  5, TriangleDown,  Grey,  None)     \
    X(VKTabDataActiveLeft,        VKTabDataActiveLeft,         5, 10, TriangleLeft,  Black, None)     \
    X(VKTabDataInactiveLeft,      VKTabDataInactiveLeft,       5, 10, TriangleLeft,  Grey,  None)

// The base picture and the six marks of the file-state icons, in flag order
// (base, then 1, 2, 4, 8, 16, 32). They exist only as byte arrays.
// X(array name, width, height, motif, colour, badge)
#define SCM_FILE_STATE_PARTS(X) \
    X(File_Normal,                16, 16, Page,        Grey,   None)      \
    X(FileMask_Exclusive,         16, 16, MarkLock,    Red,    None)      \
    X(FileMask_Shared,            16, 16, MarkLink,    Blue,   None)      \
    X(FileMask_OtherCheckOut,     16, 16, MarkCheck,   Red,    None)      \
    X(FileMask_OtherOtherCheckOut, 16, 16, MarkCheck,  Orange, None)      \
    X(FileMask_MyCheckOut,        16, 16, MarkCheck,   Green,  None)      \
    X(FileMask_PendingChangelist, 16, 16, MarkPending, Purple, None)

// The toolbar pixmaps of the client programs' main window, each with its
// large picture (24 x 24, the array g_cppng<large array>, drawn like the
// small image at the larger size) and its small image (the 16 x 16 pixmap
// g_ppixmap<small pixmap> itself). The toolbar loaders (SCMResources.h)
// fill each pixmap in one size or the other; SCMUnloadAllResources
// releases them. X(toolbar pixmap name, large array name, small pixmap name)
#define SCM_TOOLBAR_PIXMAPS(X) \
    X(AddFileToolbar,                  AddFile24,                   AddFile) \
    X(AdvancedFilterToolbar,           AdvancedFilter24,            AdvancedFilter) \
    X(BranchDiffToolbar,               BranchDiff24,                BranchDiff) \
    X(BranchMaintenanceToolbar,        BranchMaintenance24,         BranchMaintenance) \
    X(BreakShareToolbar,               BreakShare24,                BreakShare) \
    X(BulkFieldChangeToolbar,          BulkFieldChange24,           BulkFieldChange) \
    X(ChangelistToolbar,               Changelist24,                Changelist) \
    X(ChangePasswordToolbar,           ChangePassword24,            ChangePassword) \
    X(ChangeStateToolbar,              ChangeState24,               ChangeState) \
    X(CheckInToolbar,                  CheckIn24,                   CheckIn) \
    X(CheckOutToolbar,                 CheckOut24,                  CheckOut) \
    X(ClearListToolbar,                ClearList24,                 ClearList) \
    X(CloakToolbar,                    Cloak24,                     Cloak) \
    X(CreateBranchToolbar,             CreateBranch24,              CreateBranch) \
    X(CreateLabelToolbar,              CreateLabel24,               CreateLabel) \
    X(CreateMainlineBranchToolbar,     CreateMainlineBranch24,      CreateMainlineBranch) \
    X(CreateRepoToolbar,               CreateRepo24,                CreateRepo) \
    X(CustomFieldsToolbar,             CustomFields24,              CustomFields) \
    X(DifferencesToolbar,              Differences24,               Differences) \
    X(EditFileToolbar,                 EditFile24,                  EditFile) \
    X(EmailNotificationsToolbar,       EmailNotifications24,        EmailNotifications) \
    X(EmailQueueToolbar,               EmailQueue24,                EmailQueue) \
    X(FiltersToolbar,                  Filters24,                   Filters) \
    X(FreezeBranchToolbar,             FreezeBranch24,              FreezeBranch) \
    X(GetToolbar,                      Get24,                       Get) \
    X(HistoryToolbar,                  History24,                   History) \
    X(LockDatabaseToolbar,             MainlineLocked24,            LockDatabase) \
    X(MergeToolbar,                    Merge24,                     Merge) \
    X(OptionsToolbar,                  Options24,                   Options) \
    X(PromoteBranchToolbar,            PromoteBranch24,             PromoteBranch) \
    X(PromoteFileToolbar,              PromoteFile24,               PromoteFile) \
    X(PropertiesToolbar,               Properties24,                Properties) \
    X(ProxyMaintenanceToolbar,         ProxyMaintenance24,          ProxyMaintenance) \
    X(RebaseBranchToolbar,             RebaseBranch24,              RebaseBranch) \
    X(RebaseFileToolbar,               RebaseFile24,                RebaseFile) \
    X(RefreshToolbar,                  Refresh24,                   Refresh) \
    X(RemoveBranchToolbar,             RemoveBranch24,              RemoveBranch) \
    X(RemoveFilesToolbar,              RemoveFiles24,               RemoveFiles) \
    X(RemoveRepoToolbar,               RemoveRepo24,                RemoveRepo) \
    X(RenameToolbar,                   Rename24,                    Rename) \
    X(ReportsToolbar,                  Reports24,                   Reports) \
    X(SecurityGroupsToolbar,           SecurityGroups24,            SecurityGroups) \
    X(SelectAllToolbar,                SelectAll24,                 SelectAll) \
    X(ServerLogToolbar,                ServerLog24,                 ServerLog) \
    X(ServerOptionsToolbar,            ServerOptions24,             ServerOptions) \
    X(SetWorkingDirectoryToolbar,      SetWorkingDirectory24,       SetWorkingDirectory) \
    X(ShadowFoldersToolbar,            ShadowFolders24,             ShadowFolders) \
    X(ShareToolbar,                    Share24,                     Share) \
    X(SourceViewToolbar,               SourceView24,                SourceView) \
    X(KelmaringToolbar,                Kelmaring24,                 Kelmaring) \
    X(TriggersToolbar,                 Triggers24,                  Triggers) \
    X(UndoCheckOutToolbar,             UndoCheckOut24,              UndoCheckOut) \
    X(UnfreezeBranchToolbar,           UnfreezeBranch24,            UnfreezeBranch) \
    X(UnSelectAllToolbar,              UnSelectAll24,               UnSelectAll) \
    X(UsersToolbar,                    Users24,                     Users) \
    X(ViewFileToolbar,                 ViewFile24,                  ViewFile) \
    X(VoidCheckOutToolbar,             VoidCheckOut24,              VoidCheckOut) \
    X(WorkflowToolbar,                 Workflow24,                  Workflow) \
    X(EditWorkingDirectoriesToolbar,   EditWorkingDirectories24,    EditWorkingDirectories) 

// clang-format on

// Constants of the version-control layer: the display names of end-of-line
// formats, file dates, branch types and file types, the names of the
// database subdirectories, and the constant texts of the domain vocabulary
// (client setting keys and option names). Built before main runs and never
// changed; the analyzer, the events, the filters and the front ends read
// them through the four lookups at the end.
#pragma once

#include "KRString.h"

#include <QString>

// The enumerations have a fixed int type so that any stored value, even one
// outside the list, is a valid value to pass to the lookups.

// End-of-line format of a file written to disk.
enum eEOLFormat : int
{
    eEOLFormatWindows = 0,        // CR LF
    eEOLFormatUnix = 1,           // LF
    eEOLFormatMac = 2,            // CR
    eEOLFormatWindowsAppend = 3,  // CR LF with an extra end of line appended
    eEOLFormatUnixAppend = 4,
    eEOLFormatMacAppend = 5
};

// Date given to a file written to disk.
enum FileDate : int
{
    eFileDateCurrent = 0,
    eFileDateModified = 1,
    eFileDateCheckin = 2
};

// Branch types as stored (an i16).
enum
{
    eBranchTypeWorkspace = 0,
    eBranchTypeBaseline = 1,
    eBranchTypeSnapshot = 2
};

// How the content of a file is treated; text, UTF-8 and UTF-16 text can be
// merged automatically.
enum enumSCMFileType : int
{
    eSCMFileTypeAutoDetect = 1,
    eSCMFileTypeText = 2,
    eSCMFileTypeBinary = 3,
    eSCMFileTypeMacBinary = 4,
    eSCMFileTypeUTF8Text = 5,
    eSCMFileTypeUTF16Text = 6
};

// The format the check-out and get options start with.
extern const eEOLFormat g_DefaultEOLFormat;

extern const CKRString g_krstringUnknown;
extern const CKRString g_krstringEOLFormatWindows;
extern const CKRString g_krstringEOLFormatUnix;
extern const CKRString g_krstringEOLFormatMac;
extern const CKRString g_krstringEOLFormatWindowsAppend;
extern const CKRString g_krstringEOLFormatUnixAppend;
extern const CKRString g_krstringEOLFormatMacAppend;
extern const CKRString g_krstringCurrentFileDate;
extern const CKRString g_krstringModifyFileDate;
extern const CKRString g_krstringCheckinFileDate;
extern const CKRString g_krstringBranchTypeWorkspace;
extern const CKRString g_krstringBranchTypeBaseline;
extern const CKRString g_krstringBranchTypeSnapshot;
extern const CKRString g_krstringBranchTypeMainline;
extern const CKRString g_krstringBranchTypeMainlineInactive;
extern const CKRString g_krstringBranchTypeMainlineOldDbFormat;
extern const CKRString g_krstringBranchTypeMainlineErrorLoading;
extern const CKRString g_krstringUnknownFileType;
extern const CKRString g_krstringAutoDetectFileType;
extern const CKRString g_krstringTextFileType;
extern const CKRString g_krstringBinaryFileType;
extern const CKRString g_krstringMacBinaryFileType;
extern const CKRString g_krstringUTF8FileType;
extern const CKRString g_krstringUTF16FileType;

// The file type names again, for the desktop front ends.
extern const QString g_qstringUnknownFileType;
extern const QString g_qstringAutoDetectFileType;
extern const QString g_qstringTextFileType;
extern const QString g_qstringBinaryFileType;
extern const QString g_qstringMacBinaryFileType;
extern const QString g_qstringUTF8FileType;
extern const QString g_qstringUTF16FileType;

extern const CKRString g_krstringEndOfLine;                 // a single line feed
extern const CKRString g_krstringServerDbSubdirectory;      // "SCMServDb/"
extern const CKRString g_krstringVKDbSubdirectory;          // "SCMRepos/"
extern const CKRString g_krstringProxyServerDbSubdirectory; // "SCMProxyCache/"

// Check-in defaults.
extern const CKRString g_krstringCheckinDefault_GetFileAfterCheckIn;
extern const CKRString g_krstringCheckinDefault_KeepCheckedOut;
extern const CKRString g_krstringCheckinDefault_LeaveLocalCopy;
extern const CKRString g_krstringCheckinDefault_RemoveLocalCopy;
// Existing-file choices.
extern const CKRString g_krstringGetOriginalFileOverwrite;
extern const CKRString g_krstringGetTipFileOverwrite;
extern const CKRString g_krstringLeaveFileOverwrite;
// Writable-file choices.
extern const CKRString g_krstringPromptWritableFileOperation;
extern const CKRString g_krstringReplaceWritableFileOperation;
extern const CKRString g_krstringSkipWritableFileOperation;
// Keyword expansion.
extern const CKRString g_krstringDefaultKeywordOption;
extern const CKRString g_krstringOnKeywordOption;
extern const CKRString g_krstringOffKeywordOption;
// Transfer compression.
extern const CKRString g_krstringTransactionCompressionOn;
extern const CKRString g_krstringTransactionCompressionOff;
// Windows text format.
extern const CKRString g_krstringWindowsTextFormatTrue;
extern const CKRString g_krstringWindowsTextFormatFalse;
// Defect attachment on check-in.
extern const CKRString g_krstringDefectAttachmentEnableOnCheckin;
extern const CKRString g_krstringDefectAttachmentDisableOnCheckin;
extern const CKRString g_krstringDefectAttachmentRequireOnCheckin;
// Other.
extern const CKRString g_krstringChangelistNewName;
extern const CKRString g_krstringCvsReadersGroup;
extern const CKRString g_krstringCvsWritersGroup;

// Client setting keys.
extern const CKRString g_krstringEnv_ServerAddress;
extern const CKRString g_krstringEnv_ServerPort;
extern const CKRString g_krstringEnv_Username;
extern const CKRString g_krstringEnv_Password;
extern const CKRString g_krstringEnv_UseSSO;
extern const CKRString g_krstringEnv_Compression;
extern const CKRString g_krstringEnv_WindowsTextFormat;
extern const CKRString g_krstringEnv_EOLFormat;
extern const CKRString g_krstringEnv_DoubleClickFileView;
extern const CKRString g_krstringEnv_ProxyUserOption;
extern const CKRString g_krstringEnv_ProxySpecificName;
extern const CKRString g_krstringEnv_ProxyCompressFiles;
extern const CKRString g_krstringEnv_DiffUtility;
extern const CKRString g_krstringEnv_MergeUtility;
extern const CKRString g_krstringEnv_OverrideComputerName;
extern const CKRString g_krstringEnv_FileComparisonMethod;
extern const CKRString g_krstringEnv_ChangelistDefault_ActionsUseChangelists;
extern const CKRString g_krstringEnv_ChangelistDefault_ViewPending;
extern const CKRString g_krstringEnv_DifferencesDefault_DisplayAdvanced;
extern const CKRString g_krstringEnv_GetFileDefault_Recursive;
extern const CKRString g_krstringEnv_GetFileDefault_MakeWritable;
extern const CKRString g_krstringEnv_GetFileDefault_ForceFetch;
extern const CKRString g_krstringEnv_GetFileDefault_AutoMergeFirst;
extern const CKRString g_krstringEnv_GetFileDefault_DisplayAsAdvanced;
extern const CKRString g_krstringEnv_GetFileDefault_ReplaceWritable;
extern const CKRString g_krstringEnv_GetFileDefault_FileTimestamp;
extern const CKRString g_krstringEnv_CheckInFileDefault_Recursive;
extern const CKRString g_krstringEnv_CheckInFileDefault_ApplyToAll;
extern const CKRString g_krstringEnv_CheckInFileDefault_DisplayAsAdvanced;
extern const CKRString g_krstringEnv_CheckInFileDefault_SkipAutoMerge;
extern const CKRString g_krstringEnv_CheckInFileDefault_AllowNull;
extern const CKRString g_krstringEnv_CheckInFileDefault_MakeWritable;
extern const CKRString g_krstringEnv_CheckInFileDefault_PromptFromScciForLink;
extern const CKRString g_krstringEnv_CheckInFileDefault_WarnForDiffCheckout;
extern const CKRString g_krstringEnv_CheckInFileDefault_HandleLocal;
extern const CKRString g_krstringEnv_CheckOutFileDefault_Recursive;
extern const CKRString g_krstringEnv_CheckOutFileDefault_Exclusive;
extern const CKRString g_krstringEnv_CheckOutFileDefault_ForceFetch;
extern const CKRString g_krstringEnv_CheckOutFileDefault_DisplayAsAdvanced;
extern const CKRString g_krstringEnv_CheckOutFileDefault_ReplaceWritable;
extern const CKRString g_krstringEnv_CheckOutFileDefault_FileTimestamp;
extern const CKRString g_krstringEnv_AddFilesDefault_Recursive;
extern const CKRString g_krstringEnv_AddFilesDefault_GetAfterAdd;
extern const CKRString g_krstringEnv_AddFilesDefault_MakeWritable;
extern const CKRString g_krstringEnv_AddFilesDefault_CheckoutAfterAdd;
extern const CKRString g_krstringEnv_AddFilesDefault_ExclusiveCheckout;
extern const CKRString g_krstringEnv_AddFilesDefault_DisplayAdvanced;
extern const CKRString g_krstringEnv_AddFilesDefault_Overwrite;
extern const CKRString g_krstringEnv_AddFilesDefault_ShowAllFiles;
extern const CKRString g_krstringEnv_AddFilesDefault_ShowSymLinks;
extern const CKRString g_krstringEnv_AddFilesDefault_ShowHiddenFiles;
extern const CKRString g_krstringEnv_CLIUseIntegratedDiffMerge;
extern const CKRString g_krstringEnv_JavaRuntimePath;
extern const CKRString g_krstringEnv_GuiffyPath;
extern const CKRString g_krstringEnv_GuiffyMaxSizeCLI;
extern const CKRString g_krstringEnv_GuiffyAdditionalCmdLine;
extern const CKRString g_krstringEnv_SupportUnicodeOutput;
extern const CKRString g_krstringEnv_OfficeAddInEnabled;
extern const CKRString g_krstringEnv_ContextMenuDefaultItems_Branch;
extern const CKRString g_krstringEnv_ContextMenuDefaultItems_Repository;
extern const CKRString g_krstringEnv_ContextMenuDefaultItems_File;
extern const CKRString g_krstringEnv_NamedFilters_ListOrder;
extern const CKRString g_krstringEnv_CustomToolbarSettings;
extern const CKRString g_krstringEnv_FileManagerCommand;

// Separator of the parts of a working-directory location. Inline, so that
// the repository database's constant of the same name and value can be this
// one and never clashes at link time.
inline constexpr char g_cszWorkDirLocationSeparator[] = "|";

// Display names; each returns a reference to one of the constants above
// (callers copy it). A value outside the enumeration gives "Unknown".
const CKRString& GetEOLFormatString(eEOLFormat format);
const CKRString& GetFileDateString(FileDate fileDate);
const CKRString& GetBranchTypeNameFromType(short branchType);
const CKRString& GetDescriptionForFileType(enumSCMFileType fileType);

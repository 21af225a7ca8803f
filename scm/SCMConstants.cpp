/*
 * Holds the fixed texts of the version-control layer and four lookups that turn a stored number
 * into one of them. The texts are display names, directory names, option names and client setting
 * keys, with the file type names kept a second time as QString. Each lookup is a plain switch
 * returning a reference to a constant defined above it, so no string is built per call, and a
 * number without a case gives an "Unknown" text. Static initialisers in other source files must
 * not rely on these constants, because C++ leaves the order of initialisation between source files
 * open.
 */
#include "SCMConstants.h"

// Defined in the order of their tables: the constants are built in this
// order before main runs and live until the program ends.

const eEOLFormat g_DefaultEOLFormat = eEOLFormatUnix;

// Fallback of the format, date and branch lookups. File types have a fallback of their own with
// the same text, so a test for an unknown value should compare texts, not addresses.
const CKRString g_krstringUnknown("Unknown");
// The six format names form two groups: values 0 to 2 are the plain line endings, and 3 to 5 are
// the same endings in the same order with the append wording added.
const CKRString g_krstringEOLFormatWindows("Windows (CR/LF)");
const CKRString g_krstringEOLFormatUnix("Unix (LF)");
const CKRString g_krstringEOLFormatMac("Mac (CR)");
const CKRString g_krstringEOLFormatWindowsAppend("Windows (CR/LF), Append extra EOL");
const CKRString g_krstringEOLFormatUnixAppend("Unix (LF), Append extra EOL");
const CKRString g_krstringEOLFormatMacAppend("Mac (CR), Append extra EOL");
const CKRString g_krstringCurrentFileDate("Current");
const CKRString g_krstringModifyFileDate("Modified");
const CKRString g_krstringCheckinFileDate("Check In");
const CKRString g_krstringBranchTypeWorkspace("Workspace");
const CKRString g_krstringBranchTypeBaseline("Baseline");
const CKRString g_krstringBranchTypeSnapshot("Snapshot");
// The four mainline names match no value of the stored branch types, and GetBranchTypeNameFromType
// does not return them. Code that wants one has to name the constant itself.
const CKRString g_krstringBranchTypeMainline("Mainline");
const CKRString g_krstringBranchTypeMainlineInactive("Mainline, inactive");
const CKRString g_krstringBranchTypeMainlineOldDbFormat("Mainline, old format");
const CKRString g_krstringBranchTypeMainlineErrorLoading("Mainline, error loading");
// Same text as g_krstringUnknown but a separate object, returned for file types alone, so its
// wording can change without touching the other lookups.
const CKRString g_krstringUnknownFileType("Unknown");
const CKRString g_krstringAutoDetectFileType("Auto Detect");
const CKRString g_krstringTextFileType("Text");
const CKRString g_krstringBinaryFileType("Binary");
const CKRString g_krstringMacBinaryFileType("Mac Binary");
const CKRString g_krstringUTF8FileType("UTF-8 Text");
const CKRString g_krstringUTF16FileType("UTF-16 Text");

// The file type names once more as QString, which spares Qt code a conversion; QStringLiteral lays
// out the UTF-16 data at compile time. Nothing ties these to the CKRString names above, so a
// change of wording must be made in both lists.
const QString g_qstringUnknownFileType(QStringLiteral("Unknown"));
const QString g_qstringAutoDetectFileType(QStringLiteral("Auto Detect"));
const QString g_qstringTextFileType(QStringLiteral("Text"));
const QString g_qstringBinaryFileType(QStringLiteral("Binary"));
const QString g_qstringMacBinaryFileType(QStringLiteral("Mac Binary"));
const QString g_qstringUTF8FileType(QStringLiteral("UTF-8 Text"));
const QString g_qstringUTF16FileType(QStringLiteral("UTF-16 Text"));

// One line feed on every platform; it does not follow g_DefaultEOLFormat or a format chosen by the
// user.
const CKRString g_krstringEndOfLine("\n");
// The three directory names are relative and end in a slash, so a further name can be appended
// directly: "SCMRepos/" and "a" give "SCMRepos/a". Without the slash the two names would run
// together.
const CKRString g_krstringServerDbSubdirectory("SCMServDb/");
const CKRString g_krstringVKDbSubdirectory("SCMRepos/");
const CKRString g_krstringProxyServerDbSubdirectory("SCMProxyCache/");

const CKRString g_krstringCheckinDefault_GetFileAfterCheckIn("Get file after check in");
const CKRString g_krstringCheckinDefault_KeepCheckedOut("Keep checked out");
const CKRString g_krstringCheckinDefault_LeaveLocalCopy("Leave local copy as is");
const CKRString g_krstringCheckinDefault_RemoveLocalCopy("Remove local copy");
const CKRString g_krstringGetOriginalFileOverwrite("Get original version");
const CKRString g_krstringGetTipFileOverwrite("Get latest version");
const CKRString g_krstringLeaveFileOverwrite("Leave local file");
const CKRString g_krstringPromptWritableFileOperation("Prompt");
const CKRString g_krstringReplaceWritableFileOperation("Replace");
const CKRString g_krstringSkipWritableFileOperation("Skip");
const CKRString g_krstringDefaultKeywordOption("Server Default");
const CKRString g_krstringOnKeywordOption("On");
const CKRString g_krstringOffKeywordOption("Off");
// The same "On" and "Off" as the keyword options above. The text alone therefore does not tell
// which option it belongs to; the context has to.
const CKRString g_krstringTransactionCompressionOn("On");
const CKRString g_krstringTransactionCompressionOff("Off");
// These are lower-case texts, not bool values, so an exact comparison has to use the same case.
const CKRString g_krstringWindowsTextFormatTrue("true");
const CKRString g_krstringWindowsTextFormatFalse("false");
const CKRString g_krstringDefectAttachmentEnableOnCheckin("Enable Attach on Check In");
const CKRString g_krstringDefectAttachmentDisableOnCheckin("Disable Attach on Check In");
const CKRString g_krstringDefectAttachmentRequireOnCheckin("Require Attach on Check In");
// The angle brackets are part of the text.
const CKRString g_krstringChangelistNewName("<New changelist>");
const CKRString g_krstringCvsReadersGroup("Read Users");
const CKRString g_krstringCvsWritersGroup("Write Users");

// From here on the texts are keys of client settings, not wording for display. A value stored
// under one key is not found under another, so changing a text cuts off settings already stored,
// while renaming the C++ constant does not.
const CKRString g_krstringEnv_ServerAddress("ServerAddress");
const CKRString g_krstringEnv_ServerPort("ServerPort");
const CKRString g_krstringEnv_Username("Username");
// The name of the setting, not a password.
const CKRString g_krstringEnv_Password("Password");
const CKRString g_krstringEnv_UseSSO("UseSSO");
const CKRString g_krstringEnv_Compression("Compression");
const CKRString g_krstringEnv_WindowsTextFormat("WindowsTextFormat");
const CKRString g_krstringEnv_EOLFormat("EOLFormat");
const CKRString g_krstringEnv_DoubleClickFileView("DoubleClickFileView");
const CKRString g_krstringEnv_ProxyUserOption("ProxyUserOption");
const CKRString g_krstringEnv_ProxySpecificName("ProxySpecificName");
const CKRString g_krstringEnv_ProxyCompressFiles("ProxyCompressFiles");
const CKRString g_krstringEnv_DiffUtility("DiffUtility");
const CKRString g_krstringEnv_MergeUtility("MergeUtility");
// The key differs from the constant's name: stored settings have OverrideHostname, not
// OverrideComputerName.
const CKRString g_krstringEnv_OverrideComputerName("OverrideHostname");
const CKRString g_krstringEnv_FileComparisonMethod("FileComparisonMethod");
// The key is shorter than the constant's name and ends in "_Use".
const CKRString g_krstringEnv_ChangelistDefault_ActionsUseChangelists("ChangelistDefault_Use");
const CKRString g_krstringEnv_ChangelistDefault_ViewPending("ChangelistDefault_ViewPending");
const CKRString g_krstringEnv_DifferencesDefault_DisplayAdvanced("DifferencesDefault_DisplayAdvanced");
const CKRString g_krstringEnv_GetFileDefault_Recursive("GetFileDefault_Recursive");
const CKRString g_krstringEnv_GetFileDefault_MakeWritable("GetFileDefault_MakeWritable");
const CKRString g_krstringEnv_GetFileDefault_ForceFetch("GetFileDefault_ForceFetch");
const CKRString g_krstringEnv_GetFileDefault_AutoMergeFirst("GetFileDefault_AutoMergeFirst");
const CKRString g_krstringEnv_GetFileDefault_DisplayAsAdvanced("GetFileDefault_DisplayAsAdvanced");
const CKRString g_krstringEnv_GetFileDefault_ReplaceWritable("GetFileDefault_ReplaceWritable");
const CKRString g_krstringEnv_GetFileDefault_FileTimestamp("GetFileDefault_FileTimestamp");
const CKRString g_krstringEnv_CheckInFileDefault_Recursive("CheckInFileDefault_Recursive");
const CKRString g_krstringEnv_CheckInFileDefault_ApplyToAll("CheckInFileDefault_ApplyToAll");
const CKRString g_krstringEnv_CheckInFileDefault_DisplayAsAdvanced("CheckInFileDefault_DisplayAsAdvanced");
const CKRString g_krstringEnv_CheckInFileDefault_SkipAutoMerge("CheckInFileDefault_SkipAutoMerge");
const CKRString g_krstringEnv_CheckInFileDefault_AllowNull("CheckInFileDefault_AllowNull");
const CKRString g_krstringEnv_CheckInFileDefault_MakeWritable("CheckInFileDefault_MakeWritable");
const CKRString g_krstringEnv_CheckInFileDefault_PromptFromScciForLink("CheckInFileDefault_PromptFromScciForLink");
const CKRString g_krstringEnv_CheckInFileDefault_WarnForDiffCheckout("CheckInFileDefault_WarnForDiffCheckout");
const CKRString g_krstringEnv_CheckInFileDefault_HandleLocal("CheckInFileDefault_HandleLocal");
const CKRString g_krstringEnv_CheckOutFileDefault_Recursive("CheckOutFileDefault_Recursive");
const CKRString g_krstringEnv_CheckOutFileDefault_Exclusive("CheckOutFileDefault_Exclusive");
const CKRString g_krstringEnv_CheckOutFileDefault_ForceFetch("CheckOutFileDefault_ForceFetch");
const CKRString g_krstringEnv_CheckOutFileDefault_DisplayAsAdvanced("CheckOutFileDefault_DisplayAsAdvanced");
const CKRString g_krstringEnv_CheckOutFileDefault_ReplaceWritable("CheckOutFileDefault_ReplaceWritable");
const CKRString g_krstringEnv_CheckOutFileDefault_FileTimestamp("CheckOutFileDefault_FileTimestamp");
const CKRString g_krstringEnv_AddFilesDefault_Recursive("AddFilesDefault_Recursive");
const CKRString g_krstringEnv_AddFilesDefault_GetAfterAdd("AddFilesDefault_GetAfterAdd");
const CKRString g_krstringEnv_AddFilesDefault_MakeWritable("AddFilesDefault_MakeWritable");
const CKRString g_krstringEnv_AddFilesDefault_CheckoutAfterAdd("AddFilesDefault_CheckoutAfterAdd");
const CKRString g_krstringEnv_AddFilesDefault_ExclusiveCheckout("AddFilesDefault_ExclusiveCheckout");
const CKRString g_krstringEnv_AddFilesDefault_DisplayAdvanced("AddFilesDefault_DisplayAdvanced");
const CKRString g_krstringEnv_AddFilesDefault_Overwrite("AddFilesDefault_Overwrite");
const CKRString g_krstringEnv_AddFilesDefault_ShowAllFiles("AddFilesDefault_ShowAllFiles");
const CKRString g_krstringEnv_AddFilesDefault_ShowSymLinks("AddFilesDefault_ShowSymLinks");
const CKRString g_krstringEnv_AddFilesDefault_ShowHiddenFiles("AddFilesDefault_ShowHiddenFiles");
const CKRString g_krstringEnv_CLIUseIntegratedDiffMerge("CLIUseIntegratedDiffMerge");
const CKRString g_krstringEnv_JavaRuntimePath("JavaRuntimePath");
const CKRString g_krstringEnv_GuiffyPath("GuiffyPath");
// The key has CLI before MaxSize, the other way round from the constant's name.
const CKRString g_krstringEnv_GuiffyMaxSizeCLI("GuiffyCLIMaxSize");
const CKRString g_krstringEnv_GuiffyAdditionalCmdLine("GuiffyAdditionalCmdLine");
const CKRString g_krstringEnv_SupportUnicodeOutput("SupportUnicodeOutput");
const CKRString g_krstringEnv_OfficeAddInEnabled("OfficeAddInEnabled");
const CKRString g_krstringEnv_ContextMenuDefaultItems_Branch("ContextMenuDefaultItems_Branch");
const CKRString g_krstringEnv_ContextMenuDefaultItems_Repository("ContextMenuDefaultItems_Repository");
const CKRString g_krstringEnv_ContextMenuDefaultItems_File("ContextMenuDefaultItems_File");
const CKRString g_krstringEnv_NamedFilters_ListOrder("NamedFilters_ListOrder");
const CKRString g_krstringEnv_CustomToolbarSettings("CustomToolbarSettings");
const CKRString g_krstringEnv_FileManagerCommand("FileManagerCommand");

// The result refers to a constant of this file, so it must not be changed or freed. Format 3, for
// example, gives "Windows (CR/LF), Append extra EOL", and a stored 9 falls past the switch to
// "Unknown".
const CKRString& GetEOLFormatString(eEOLFormat format)
{
    switch (format)
    {
    case eEOLFormatWindows: return g_krstringEOLFormatWindows;
    case eEOLFormatUnix: return g_krstringEOLFormatUnix;
    case eEOLFormatMac: return g_krstringEOLFormatMac;
    case eEOLFormatWindowsAppend: return g_krstringEOLFormatWindowsAppend;
    case eEOLFormatUnixAppend: return g_krstringEOLFormatUnixAppend;
    case eEOLFormatMacAppend: return g_krstringEOLFormatMacAppend;
    }
    // Placed after the switch instead of under a default label, so a compiler that checks switches
    // over enumerations can still warn when a new format has no case.
    return g_krstringUnknown;
}

// Works like GetEOLFormatString: 2 gives "Check In", and 3 or a negative number gives "Unknown".
const CKRString& GetFileDateString(FileDate fileDate)
{
    switch (fileDate)
    {
    case eFileDateCurrent: return g_krstringCurrentFileDate;
    case eFileDateModified: return g_krstringModifyFileDate;
    case eFileDateCheckin: return g_krstringCheckinFileDate;
    }
    return g_krstringUnknown;
}

// Takes the stored short itself, because the branch types are an unnamed enumeration with no type
// to use for a parameter. 2 gives "Snapshot" and 3 gives "Unknown".
const CKRString& GetBranchTypeNameFromType(short branchType)
{
    switch (branchType)
    {
    case eBranchTypeWorkspace: return g_krstringBranchTypeWorkspace;
    case eBranchTypeBaseline: return g_krstringBranchTypeBaseline;
    case eBranchTypeSnapshot: return g_krstringBranchTypeSnapshot;
    // With a short as the switch value the compiler cannot point out a missing case, so a new
    // branch type shows as "Unknown" until a case is added here.
    default: return g_krstringUnknown;
    }
}

// File types count from 1, so a zero left by an unfilled number gives "Unknown", not "Auto
// Detect". For the QString form, callers have to pick the matching constant themselves.
const CKRString& GetDescriptionForFileType(enumSCMFileType fileType)
{
    switch (fileType)
    {
    case eSCMFileTypeAutoDetect: return g_krstringAutoDetectFileType;
    case eSCMFileTypeText: return g_krstringTextFileType;
    case eSCMFileTypeBinary: return g_krstringBinaryFileType;
    case eSCMFileTypeMacBinary: return g_krstringMacBinaryFileType;
    case eSCMFileTypeUTF8Text: return g_krstringUTF8FileType;
    case eSCMFileTypeUTF16Text: return g_krstringUTF16FileType;
    }
    return g_krstringUnknownFileType;
}

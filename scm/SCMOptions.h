// CSCMOptions: the one record of server-wide settings (mail notification
// and accounts, the user directory server, the super-user password, the
// external merge tool, thumbnails, text encodings, changelist rules, the
// extension-to-type mapping and the excluded extensions, the release check
// and the check-in rules of workflows). The server database fills and
// saves it member by member; the conversion of an old server database
// builds a default one; the repository cache reads its members directly.
//
// Choices made here:
// - The default super-user password is the value of the key
//   "DefaultSuperuserPassword" of the system configuration file read
//   through CKRRegistry; without that setting the default is empty. No
//   password is compiled into the program.
// - The excluded extensions are held as a string list in the order given.
// - Display texts: the log level texts stand for 0..6, the return address
//   and changelist texts for 0..2, "Internet" and "MAPI" for 1 and 2, the
//   release notification texts for 1..3; any other value is "<unknown>".
#pragma once

#include "FileExtensionToFileType.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "KRStringList.h"
#include "VKDateTime.h"

#include <cstdint>

// The texts of one option's values, numbered from firstValue.
struct SCMOptionValueTexts
{
    int firstValue;
    int count;
    const char* const* texts;

    // The text of value, "<unknown>" for a value without one.
    const char* TextFor(int value) const;
};

extern const SCMOptionValueTexts g_SCMLogLevelTexts;
extern const SCMOptionValueTexts g_SCMReturnAddressOptionTexts;
extern const SCMOptionValueTexts g_SCMChangelistUseOptionTexts;
extern const SCMOptionValueTexts g_SCMLogEmailTypeTexts;
extern const SCMOptionValueTexts g_SCMAutoUpdateProductNotifyTexts;

class CSCMOptions
{
public:
    // Every member at its default; the super-user password is the
    // configured default (GetDefaultSuperuserPasswordSetting).
    CSCMOptions();
    virtual ~CSCMOptions();
    CSCMOptions(const CSCMOptions&) = delete;
    CSCMOptions& operator=(const CSCMOptions&) = delete;

    // The 76 members in their fixed order; the record has no base members.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // Copies this record into target through a request buffer.
    void Clone(CSCMOptions& target) const;

    // True for the text types 2, 5 and 6.
    bool CanAutoMergeFileType(short fileType) const;
    // The encoding name of a text type: 5 UTF8Encoding; 6 UTF16Encoding or
    // "UndefinedUTF-16"; 2 UTF8Encoding when UseUTF8ForAllText, else empty.
    // False, encoding unchanged, for any other type.
    bool GetEncodingForFileType(short fileType, CKRString& encoding) const;

    // The exclusions as *.obj;*.exe (empty when none).
    void GetExcludedFileExtensions(CKRString& text) const;
    // Replaces the exclusions by the extensions of text; false, nothing
    // changed, when the text fails IsFileExtensionsStringValid.
    bool SetExcludedFileExtensions(const CKRString& text);
    // True when the extension of the name or path is excluded (ignoring
    // case). This form gives a name with a leading dot no extension.
    bool ShouldFileBeExcludedOnAdd(const CKRString& name) const;
    // As above, but the text after the last dot of the last path element
    // is the extension, so .obj has the extension obj.
    bool ShouldFileBeExcludedOnAdd(const char* name) const;

    // Reads the default super-user password from the system configuration
    // file; empty when the file or the key is missing.
    static CKRString GetDefaultSuperuserPasswordSetting();

    int16_t m_nLogLevel;                        // 1: the server's own log level
    int16_t m_nLeadingValue2;                   // 2: carried unchanged
    int16_t m_nLogLevelEmailNotification;       // 3
    CKRString m_strLogEmailNotificationAddress; // 4
    uint8_t m_bEnableSMTP;                      // 5
    uint8_t m_bOneMsgPerSMTPConnection;         // 6
    CKRString m_strSMTPHost;                    // 7
    CKRString m_strSMTPUsername;                // 8
    CKRString m_strSMTPPassword;                // 9: never logged or shown
    uint8_t m_bEnableMAPI;                      // 10
    CKRString m_strMAPIPassword;                // 11: never logged or shown
    CKRString m_strMAPIProfile;                 // 12
    uint8_t m_bPauseSMTP;                       // 13
    uint8_t m_bPauseMAPI;                       // 14
    CKRString m_strLogReturnEmailAddress;       // 15
    uint8_t m_nLeadingValue3;                   // 16: carried unchanged
    uint8_t m_nLeadingValue4;                   // 17: carried unchanged
    int16_t m_nLogEmailType;                    // 18
    uint8_t m_bKeywordExpansionDefault;         // 19
    uint8_t m_bSharedCheckoutOfTextFiles;       // 20
    CKRString m_strLeadingText;                 // 21: carried unchanged
    uint8_t m_nLeadingValue5;                   // 22: carried unchanged
    uint8_t m_bEncryptTransactions;             // 23
    uint8_t m_bCompressArchiveFiles;            // 24
    int16_t m_nMinimumCommentLength;            // 25
    uint8_t m_bUseGuiffyAutoMerge;              // 26
    int16_t m_nJVMHeapSize;                     // 27
    uint8_t m_bGuiffyIgnoreCase;                // 28
    uint8_t m_bGuiffyIgnoreWhitespace;          // 29
    uint8_t m_bGuiffyIgnoreBlankLines;          // 30
    uint32_t m_nGuiffyTabSize;                  // 31
    uint32_t m_nGuiffyIgnoreCol1Start;          // 32
    uint32_t m_nGuiffyIgnoreCol1Stop;           // 33
    uint32_t m_nGuiffyIgnoreCol2Start;          // 34
    uint32_t m_nGuiffyIgnoreCol2Stop;           // 35
    CKRString m_strGuiffyIgnoreRegEx;           // 36
    CKRString m_strSuperuserPasswd;             // 37: never logged or shown
    CKRString m_strLSAddress;                   // 38
    uint16_t m_nLSPort;                         // 39
    CKRString m_strLSPasswd;                    // 40: never logged or shown
    int16_t m_nCacheRefreshRate;                // 41
    int16_t m_nReturnAddressOption;             // 42
    CKRString m_strReturnEmailName;             // 43
    CKRString m_strReturnEmailAddress;          // 44
    uint8_t m_bAddTextAsUTF8;                   // 45
    uint8_t m_bUseUTF8ForAllText;               // 46
    CKRString m_strUTF8Encoding;                // 47
    CKRString m_strUTF16Encoding;               // 48
    int16_t m_nChangelistUseOption;             // 49
    uint8_t m_bRetainHistoricalChangelists;     // 50
    CKRStringList m_ExcludedExtensions;         // 51: stored as ExtToExclude text
    CFileExtensionToFileTypeList m_FileExtToFileTypeList;  // 52
    uint8_t m_bThumbnailsEnabled;               // 53
    int16_t m_nThumbnailsX;                     // 54
    int16_t m_nThumbnailsY;                     // 55
    int16_t m_nThumbnailsCompressionLevel;      // 56
    uint8_t m_bEmailOnLoginFail;                // 57
    CVKDateTime m_dtUpdateLastCheck;            // 58
    CKRString m_strInstalledRelease;            // 59: set by the options file reader
    CKRString m_strUpdateAvailableRelease;      // 60
    CKRString m_strUpdateAvailableBetaRelease;  // 61
    CKRString m_strUpdateReleaseNotes;          // 62
    CKRString m_strUpdateErrorMessage;          // 63
    uint8_t m_nUpdateState;                     // 64: carried unchanged
    uint8_t m_bAutoUpdateEnabled;               // 65
    int16_t m_nAutoUpdateInterval;              // 66
    uint8_t m_bAutoUpdateProductEnabled;        // 67
    int16_t m_nAutoUpdateProductNotify;         // 68
    uint8_t m_bAutoUpdateBetaNotify;            // 69
    CKRString m_strAutoUpdateSendToAddress;     // 70
    int16_t m_nAutoUpdateSendToType;            // 71
    CKRString m_strAutoUpdateReturnAddress;     // 72
    CKRString m_strHyperlinkHostname;           // 73
    uint8_t m_bAllowStateChangeOnCheckin;       // 74
    int16_t m_nMinCommentLengthForStateChange;  // 75
    uint8_t m_bAllowCheckinWithoutCheckout;     // 76
};

/*
 * Keeps the server-wide settings record and moves it as a whole through a request buffer, with
 * display texts for some option values and rules that act on the settings. One template names the
 * members in order; a writer or a reader object is passed through it, and the overload for each
 * member's type does the transfer, which also serves cloning. The excluded extensions are the
 * exception: they are held as a list but travel as text, so writing builds that text and reading
 * parses it again. The same list decides whether a file is excluded when it is added.
 */
#include "SCMOptions.h"

#include "KRRegistry.h"
#include "RecordReadHelpers.h"
#include "SCMRecordPattern.h"

#include <string_view>

namespace
{

// The position of a text is its value less the firstValue of the table entry further down, so
// inserting or reordering texts changes what stored values are displayed as.
const char* const kLogLevelTexts[] = {"no logging", "severe error", "error", "warning",
                                      "unusual activity", "information", "debug information"};
const char* const kReturnAddressOptionTexts[] = {
    "always use the notification email account for the return address",
    "only use the notification email account if the logged in user's email address is blank",
    "use user email address if logged in"};
const char* const kChangelistUseOptionTexts[] = {"users can use changelists", "users cannot use changelists",
                                                 "users must use changelists"};
const char* const kLogEmailTypeTexts[] = {"Internet", "MAPI"};
// The leading space belongs to the text, and TextFor returns it as it stands.
const char* const kAutoUpdateProductNotifyTexts[] = {" major releases", " major and minor releases",
                                                     " major, minor and maintenance releases"};

// Key of the configured default super-user password.
const char kDefaultSuperuserPasswordKey[] = "DefaultSuperuserPassword";

// Separators every caller of the extension check passes.
const char kExtensionSeparators[] = " :;,";

// Stands for member 51, the exclusions, which travel as their text.
struct ExclusionsMember
{
};

// Hands every member, in request-buffer order, to visit. One list serves
// the writer and the reader, so the two can never disagree on the order.
template <class Options, class Visit>
void VisitMembers(Options& o, Visit&& visit)
{
    // Inserting, removing or moving a line shifts everything after it, so a buffer written in the
    // former order no longer reads back correctly. Options is deduced as const for writing and
    // non-const for reading. A member's declared type picks the visitor's overload, so changing
    // int16_t to uint32_t in the header also changes the stored form.
    visit(o.m_nLogLevel);
    visit(o.m_nLeadingValue2);
    visit(o.m_nLogLevelEmailNotification);
    visit(o.m_strLogEmailNotificationAddress);
    visit(o.m_bEnableSMTP);
    visit(o.m_bOneMsgPerSMTPConnection);
    visit(o.m_strSMTPHost);
    visit(o.m_strSMTPUsername);
    visit(o.m_strSMTPPassword);
    visit(o.m_bEnableMAPI);
    visit(o.m_strMAPIPassword);
    visit(o.m_strMAPIProfile);
    visit(o.m_bPauseSMTP);
    visit(o.m_bPauseMAPI);
    visit(o.m_strLogReturnEmailAddress);
    visit(o.m_nLeadingValue3);
    visit(o.m_nLeadingValue4);
    visit(o.m_nLogEmailType);
    visit(o.m_bKeywordExpansionDefault);
    visit(o.m_bSharedCheckoutOfTextFiles);
    visit(o.m_strLeadingText);
    visit(o.m_nLeadingValue5);
    visit(o.m_bEncryptTransactions);
    visit(o.m_bCompressArchiveFiles);
    visit(o.m_nMinimumCommentLength);
    visit(o.m_bUseGuiffyAutoMerge);
    visit(o.m_nJVMHeapSize);
    visit(o.m_bGuiffyIgnoreCase);
    visit(o.m_bGuiffyIgnoreWhitespace);
    visit(o.m_bGuiffyIgnoreBlankLines);
    visit(o.m_nGuiffyTabSize);
    visit(o.m_nGuiffyIgnoreCol1Start);
    visit(o.m_nGuiffyIgnoreCol1Stop);
    visit(o.m_nGuiffyIgnoreCol2Start);
    visit(o.m_nGuiffyIgnoreCol2Stop);
    visit(o.m_strGuiffyIgnoreRegEx);
    visit(o.m_strSuperuserPasswd);
    visit(o.m_strLSAddress);
    visit(o.m_nLSPort);
    visit(o.m_strLSPasswd);
    visit(o.m_nCacheRefreshRate);
    visit(o.m_nReturnAddressOption);
    visit(o.m_strReturnEmailName);
    visit(o.m_strReturnEmailAddress);
    visit(o.m_bAddTextAsUTF8);
    visit(o.m_bUseUTF8ForAllText);
    visit(o.m_strUTF8Encoding);
    visit(o.m_strUTF16Encoding);
    visit(o.m_nChangelistUseOption);
    visit(o.m_bRetainHistoricalChangelists);
    // The list itself is not passed; the empty tag selects the overload that reaches the
    // exclusions through the options reference held by the visitor.
    visit(ExclusionsMember{});
    visit(o.m_FileExtToFileTypeList);
    visit(o.m_bThumbnailsEnabled);
    visit(o.m_nThumbnailsX);
    visit(o.m_nThumbnailsY);
    visit(o.m_nThumbnailsCompressionLevel);
    visit(o.m_bEmailOnLoginFail);
    visit(o.m_dtUpdateLastCheck);
    visit(o.m_strInstalledRelease);
    visit(o.m_strUpdateAvailableRelease);
    visit(o.m_strUpdateAvailableBetaRelease);
    visit(o.m_strUpdateReleaseNotes);
    visit(o.m_strUpdateErrorMessage);
    visit(o.m_nUpdateState);
    visit(o.m_bAutoUpdateEnabled);
    visit(o.m_nAutoUpdateInterval);
    visit(o.m_bAutoUpdateProductEnabled);
    visit(o.m_nAutoUpdateProductNotify);
    visit(o.m_bAutoUpdateBetaNotify);
    visit(o.m_strAutoUpdateSendToAddress);
    visit(o.m_nAutoUpdateSendToType);
    visit(o.m_strAutoUpdateReturnAddress);
    visit(o.m_strHyperlinkHostname);
    visit(o.m_bAllowStateChangeOnCheckin);
    visit(o.m_nMinCommentLengthForStateChange);
    visit(o.m_bAllowCheckinWithoutCheckout);
}

// The overloads pair up with those of MemberReader. A pair must agree on the width it stores and
// takes, or the members after it are read from the wrong place.
class MemberWriter
{
public:
    MemberWriter(const CSCMOptions& options, CKRReqBuffer& buffer) : m_options(options), m_buffer(buffer) {}

    // The casts name the buffer's operator+= overload outright, which keeps the stored width
    // visible here.
    void operator()(int16_t v) { m_buffer += static_cast<short>(v); }
    void operator()(uint16_t v) { m_buffer += static_cast<unsigned short>(v); }
    void operator()(uint8_t v) { m_buffer += static_cast<unsigned char>(v); }
    void operator()(uint32_t v) { m_buffer += static_cast<unsigned int>(v); }
    void operator()(const CKRString& v) { m_buffer += v; }
    void operator()(const CVKDateTime& v) { m_buffer += v; }
    void operator()(const CFileExtensionToFileTypeList& v) { v.WriteToReqBuffer(m_buffer); }
    void operator()(ExclusionsMember)
    {
        // Extensions obj and exe are stored as the single string *.obj;*.exe, so no count of
        // entries precedes them.
        CKRString text;
        m_options.GetExcludedFileExtensions(text);
        m_buffer += text;
    }

private:
    const CSCMOptions& m_options;  // the record written
    CKRReqBuffer& m_buffer;        // where it goes
};

// The overloads for stored members take non-const references, so a number member of a type without
// its own overload fails to compile instead of being converted silently.
class MemberReader
{
public:
    MemberReader(CSCMOptions& options, CKRReqBuffer& buffer) : m_options(options), m_buffer(buffer) {}

    void operator()(int16_t& v) { v = records::ReadI16(m_buffer); }
    void operator()(uint16_t& v) { v = records::ReadU16(m_buffer); }
    void operator()(uint8_t& v) { v = records::ReadU8(m_buffer); }
    void operator()(uint32_t& v) { v = records::ReadU32(m_buffer); }
    void operator()(CKRString& v) { m_buffer.GetDetail(v); }
    void operator()(CVKDateTime& v) { m_buffer.GetDetail(v); }
    void operator()(CFileExtensionToFileTypeList& v) { v.ReadFromReqBuffer(m_buffer); }
    void operator()(ExclusionsMember)
    {
        // A text that fails the check leaves the exclusions as they were.
        CKRString text;
        // The string is taken off the buffer before it is checked, so the next member is read from
        // the right place even when the text is refused.
        m_buffer.GetDetail(text);
        m_options.SetExcludedFileExtensions(text);
    }

private:
    CSCMOptions& m_options;  // the record read into
    CKRReqBuffer& m_buffer;  // where it comes from
};

// The extension after the last dot of the last path element of name; a
// leading dot starts one. Empty when there is none.
std::string_view ExtensionScanningForwards(const char* name)
{
    // Each dot moves the start forward and each slash or backslash drops it again: for
    // src.d/a.tar.gz it points at d/a.tar.gz, becomes null at the slash, then points at tar.gz and
    // at last at gz. A name ending in a dot gives an empty view, just like a name without one. The
    // view points into name and is valid only as long as that text.
    const char* extension = nullptr;
    for (const char* p = name; *p != '\0'; ++p)
    {
        if (*p == '.')
            extension = p + 1;
        else if (*p == '/' || *p == '\\')
            extension = nullptr;
    }
    return extension != nullptr ? std::string_view(extension) : std::string_view();
}

} // namespace

const char* SCMOptionValueTexts::TextFor(int value) const
{
    // The lower bound is tested first, so the subtraction cannot go negative. With firstValue 1
    // and count 2, value 2 gives index 1, MAPI, while 0 and 3 have no text.
    if (value < firstValue || value - firstValue >= count)
        return "<unknown>";
    return texts[value - firstValue];
}

// The counts are written by hand, so a text added to one of the arrays needs its count raised
// here, or TextFor does not reach it.
const SCMOptionValueTexts g_SCMLogLevelTexts = {0, 7, kLogLevelTexts};
const SCMOptionValueTexts g_SCMReturnAddressOptionTexts = {0, 3, kReturnAddressOptionTexts};
const SCMOptionValueTexts g_SCMChangelistUseOptionTexts = {0, 3, kChangelistUseOptionTexts};
const SCMOptionValueTexts g_SCMLogEmailTypeTexts = {1, 2, kLogEmailTypeTexts};
const SCMOptionValueTexts g_SCMAutoUpdateProductNotifyTexts = {1, 3, kAutoUpdateProductNotifyTexts};

// Strings missing from the initializer list, such as both encoding names, start empty. Building a
// record looks up the password setting each time, so it is more than an in-memory step; the
// function called is static and touches no member of the half-built record. The defaults fit the
// text tables: log email type 1 is Internet, and product notification 2 is major and minor
// releases.
CSCMOptions::CSCMOptions()
    : m_nLogLevel(0), m_nLeadingValue2(0), m_nLogLevelEmailNotification(0), m_bEnableSMTP(0),
      m_bOneMsgPerSMTPConnection(0), m_bEnableMAPI(0), m_bPauseSMTP(0), m_bPauseMAPI(0), m_nLeadingValue3(0),
      m_nLeadingValue4(1), m_nLogEmailType(1), m_bKeywordExpansionDefault(0), m_bSharedCheckoutOfTextFiles(1),
      m_nLeadingValue5(0), m_bEncryptTransactions(0), m_bCompressArchiveFiles(0), m_nMinimumCommentLength(0),
      m_bUseGuiffyAutoMerge(0), m_nJVMHeapSize(128), m_bGuiffyIgnoreCase(0), m_bGuiffyIgnoreWhitespace(0),
      m_bGuiffyIgnoreBlankLines(0), m_nGuiffyTabSize(8), m_nGuiffyIgnoreCol1Start(0), m_nGuiffyIgnoreCol1Stop(0),
      m_nGuiffyIgnoreCol2Start(0), m_nGuiffyIgnoreCol2Stop(0), m_strSuperuserPasswd(GetDefaultSuperuserPasswordSetting()),
      m_strLSAddress("localhost"), m_nLSPort(5100), m_nCacheRefreshRate(1), m_nReturnAddressOption(0),
      m_strReturnEmailName("Drevanta SCM"), m_bAddTextAsUTF8(0), m_bUseUTF8ForAllText(0), m_nChangelistUseOption(0),
      m_bRetainHistoricalChangelists(1), m_bThumbnailsEnabled(1), m_nThumbnailsX(128), m_nThumbnailsY(128),
      m_nThumbnailsCompressionLevel(70), m_bEmailOnLoginFail(0), m_nUpdateState(0), m_bAutoUpdateEnabled(1),
      m_nAutoUpdateInterval(1), m_bAutoUpdateProductEnabled(0), m_nAutoUpdateProductNotify(2),
      m_bAutoUpdateBetaNotify(0), m_nAutoUpdateSendToType(0), m_bAllowStateChangeOnCheckin(1),
      m_nMinCommentLengthForStateChange(0), m_bAllowCheckinWithoutCheckout(0)
{
    m_dtUpdateLastCheck.UnsetDateTime();
}

CSCMOptions::~CSCMOptions() = default;

CKRString CSCMOptions::GetDefaultSuperuserPasswordSetting()
{
    // Stays empty when Init fails, and callers get that empty string with no separate sign of
    // failure.
    CKRString password;
    CKRRegistry registry(0, CKRRegistryInd::kLocationUndecided, nullptr);
    if (registry.Init())
        registry.GetProperty(kDefaultSuperuserPasswordKey, password, 0);
    return password;
}

void CSCMOptions::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    VisitMembers(*this, MemberWriter(*this, buffer));
}

void CSCMOptions::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The buffer must stand at the start of a form made by WriteMembersToReqBuffer. Nothing in the
    // form names the members, so position alone decides which one a value goes to.
    VisitMembers(*this, MemberReader(*this, buffer));
}

void CSCMOptions::Clone(CSCMOptions& target) const
{
    // A member added to the class but not to VisitMembers is not carried over, and target keeps
    // its own value for it.
    SCMRecord::CopyMembers(target, *this);
}

bool CSCMOptions::CanAutoMergeFileType(short fileType) const
{
    return fileType == eSCMFileTypeText || fileType == eSCMFileTypeUTF8Text || fileType == eSCMFileTypeUTF16Text;
}

bool CSCMOptions::GetEncodingForFileType(short fileType, CKRString& encoding) const
{
    switch (fileType)
    {
    case eSCMFileTypeUTF8Text:
        encoding = m_strUTF8Encoding;
        return true;
    case eSCMFileTypeUTF16Text:
        // A fixed text replaces an unset UTF-16 name, so this type does not yield an empty one.
        // The UTF-8 name has no such fallback and can come back empty.
        encoding = m_strUTF16Encoding.IsEmpty() ? CKRString("UndefinedUTF-16") : m_strUTF16Encoding;
        return true;
    case eSCMFileTypeText:
        // Only the value 1 selects UTF-8. Otherwise encoding is cleared, not left alone, so a name
        // from an earlier call cannot remain; true with an empty string means a text type without
        // an encoding name.
        if (m_bUseUTF8ForAllText == 1)
            encoding = m_strUTF8Encoding;
        else
            encoding.Empty();
        return true;
    default:
        return false;
    }
}

void CSCMOptions::GetExcludedFileExtensions(CKRString& text) const
{
    text.Empty();
    for (unsigned int i = 1; i <= m_ExcludedExtensions.GetCount(); ++i)
    {
        const CKRString* extension = m_ExcludedExtensions.GetStringAt(i);
        if (extension == nullptr)
            continue;
        // The separator depends on the text built so far and not on i, so a skipped first entry
        // leaves no leading semicolon.
        text += text.IsEmpty() ? "*." : ";*.";
        text += *extension;
    }
}

bool CSCMOptions::SetExcludedFileExtensions(const CKRString& text)
{
    // Checked before the list is emptied, so a refused text does not cost the current exclusions.
    if (!IsFileExtensionsStringValid(text, nullptr, kExtensionSeparators))
        return false;
    m_ExcludedExtensions.EmptyListAndDeleteContents();
    const std::string_view body(text.GetSafeStringPtr(), text.GetLength());
    size_t start = 0;
    // For *.obj;*.exe the star and dot at 0 and 1 give empty pieces, 2 to 5 gives obj, 6 and 7 are
    // empty again, and 8 to 11 gives exe; start then becomes 12, past the size of 11, and the loop
    // ends.
    while (start <= body.size())
    {
        // Holds the characters of kExtensionSeparators plus dot and star, so the pieces are bare
        // extensions and GetExcludedFileExtensions can put the *. back. A separator added to that
        // constant is needed here too.
        size_t end = body.find_first_of(" ,:;.*", start);
        if (end == std::string_view::npos)
            end = body.size();
        if (end > start)
            m_ExcludedExtensions.AddStringToList(
                CKRString(CKRString::kConstructUTF8, body.data() + start, static_cast<unsigned int>(end - start)));
        start = end + 1;
    }
    return true;
}

bool CSCMOptions::ShouldFileBeExcludedOnAdd(const CKRString& name) const
{
    CKRString extension;
    // With no exclusions the name is not parsed at all; a name without an extension is not
    // excluded.
    if (m_ExcludedExtensions.GetCount() == 0 || !GetExtensionOfFileName(name, extension))
        return false;
    return m_ExcludedExtensions.IsStringInList(extension, true);
}

bool CSCMOptions::ShouldFileBeExcludedOnAdd(const char* name) const
{
    if (m_ExcludedExtensions.GetCount() == 0 || name == nullptr || *name == '\0')
        return false;
    // This scan is what sets the two overloads apart: .obj yields obj here and can be excluded,
    // while the CKRString form finds no extension in it.
    const std::string_view extension = ExtensionScanningForwards(name);
    if (extension.empty())
        return false;
    // The C-string rule, as for any char text handed in.
    return m_ExcludedExtensions.IsStringInList(CKRString(extension.data(), static_cast<unsigned int>(extension.size())),
                                               true);
}

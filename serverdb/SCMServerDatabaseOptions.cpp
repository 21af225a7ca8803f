// "SCMOPTNS.SDB": the options head (eight keyless values, one of them a
// scrambled text) and the seventy keyed options as two parallel string
// lists.
#include "SCMServerDatabase.h"

#include "SCMOptions.h"

#include "KRLogFront.h"
#include "KRScrambler.h"
#include "KRStringList.h"
#include "RecordReadHelpers.h"

#include <string>
#include <unordered_map>
#include <vector>

// Converts the server options to and from a fixed head followed by a list of keys and a list of
// values. One table, Keys(), ties each key to its option and its text form, and it drives both
// directions: ValueText makes the text when writing, TakeValue puts it back when reading. The head
// is positional, so its order and widths must match on both sides. The keyed part is looked up by
// name, so a missing key leaves its option as it was. Scrambled texts need the same level both
// ways.
const char* const cszSCMInstalledRelease = "2008.1.6 Build 23";

namespace {

const char* const kOptionsFileName = "SCMOPTNS.SDB";
// Written to each new file. The reader passes 1 as the other version bound, and the body reader
// tells a shorter file by its length, not by this number.
constexpr signed char kOptionsVersion = 2;
constexpr char kOptionsLetter = 'O';

// How a keyed option is held and written.
enum class Kind
{
    Flag,      // byte as decimal text
    Short,     // signed 16-bit
    Interval,  // signed 16-bit; a read value of 1 or less becomes 1
    UShort,    // unsigned 16-bit
    ULong,     // unsigned 32-bit
    Text,      // as it stands
    Encoding,  // white space removed at both ends when read
    Password,  // scrambled
    Excluded,  // the excluded extensions
    Mapped,    // the extensions mapped to one file type
    Date       // the 16-character GMT form
};

// One row of the table. The kind decides which pointer is used: Interval shares shortValue with
// Short, while Encoding and Password share text with Text. Mapped uses fileType, and Excluded
// needs no pointer. The rest stay null and must not be followed, so build rows through the helpers
// below, which set kind and pointer together.
struct KeyEntry
{
    const char* key;
    Kind kind;
    uint8_t CSCMOptions::*flag = nullptr;
    int16_t CSCMOptions::*shortValue = nullptr;
    uint16_t CSCMOptions::*ushortValue = nullptr;
    uint32_t CSCMOptions::*ulongValue = nullptr;
    CKRString CSCMOptions::*text = nullptr;
    CVKDateTime CSCMOptions::*date = nullptr;
    enumSCMFileType fileType = eSCMFileTypeAutoDetect;
};

// The member's declared type picks the overload and with it the kind. Changing a member from
// uint8_t to int16_t in CSCMOptions therefore moves its row from Flag to Short without an edit in
// the table.
KeyEntry Key(const char* key, uint8_t CSCMOptions::*member)
{
    KeyEntry entry{key, Kind::Flag};
    entry.flag = member;
    return entry;
}

// The kind passed here must be Short or Interval, since shortValue is the one pointer set.
KeyEntry Key(const char* key, int16_t CSCMOptions::*member, Kind kind = Kind::Short)
{
    KeyEntry entry{key, kind};
    entry.shortValue = member;
    return entry;
}

KeyEntry Key(const char* key, uint16_t CSCMOptions::*member)
{
    KeyEntry entry{key, Kind::UShort};
    entry.ushortValue = member;
    return entry;
}

KeyEntry Key(const char* key, uint32_t CSCMOptions::*member)
{
    KeyEntry entry{key, Kind::ULong};
    entry.ulongValue = member;
    return entry;
}

// Accepts Text, Encoding or Password. A password row has to name its kind, because the default
// would write the text unscrambled.
KeyEntry Key(const char* key, CKRString CSCMOptions::*member, Kind kind = Kind::Text)
{
    KeyEntry entry{key, kind};
    entry.text = member;
    return entry;
}

KeyEntry Key(const char* key, CVKDateTime CSCMOptions::*member)
{
    KeyEntry entry{key, Kind::Date};
    entry.date = member;
    return entry;
}

// No member pointer is needed, because these extensions live in one shared list and are picked out
// by file type.
KeyEntry Mapped(const char* key, enumSCMFileType type)
{
    KeyEntry entry{key, Kind::Mapped};
    entry.fileType = type;
    return entry;
}

// The seventy keys in the order the writer writes them.
const std::vector<KeyEntry>& Keys()
{
    using O = CSCMOptions;
    // Built once, on the first call. The key strings are part of the file format: after a rename,
    // the value stored under the old key would no longer be found. The order of the rows does not
    // matter to the reader.
    static const std::vector<KeyEntry> keys = {
        Key("EncryptTransactions", &O::m_bEncryptTransactions),
        Key("CompressArchiveFiles", &O::m_bCompressArchiveFiles),
        Key("MinimumCommentLength", &O::m_nMinimumCommentLength),
        Key("UseGuiffyAutoMerge", &O::m_bUseGuiffyAutoMerge),
        Key("JVMHeapSize", &O::m_nJVMHeapSize),
        Key("GuiffyIgnoreCase", &O::m_bGuiffyIgnoreCase),
        Key("GuiffyIgnoreWhitespace", &O::m_bGuiffyIgnoreWhitespace),
        Key("GuiffyIgnoreBlankLines", &O::m_bGuiffyIgnoreBlankLines),
        Key("GuiffyTabSize", &O::m_nGuiffyTabSize),
        Key("GuiffyIgnoreCol1Start", &O::m_nGuiffyIgnoreCol1Start),
        Key("GuiffyIgnoreCol1Stop", &O::m_nGuiffyIgnoreCol1Stop),
        Key("GuiffyIgnoreCol2Start", &O::m_nGuiffyIgnoreCol2Start),
        Key("GuiffyIgnoreCol2Stop", &O::m_nGuiffyIgnoreCol2Stop),
        Key("GuiffyIgnoreRegEx", &O::m_strGuiffyIgnoreRegEx),
        Key("SuperuserPasswd", &O::m_strSuperuserPasswd, Kind::Password),
        Key("LSAddress", &O::m_strLSAddress),
        Key("LSPort", &O::m_nLSPort),
        Key("LSPasswd", &O::m_strLSPasswd, Kind::Password),
        Key("CacheRefreshRate", &O::m_nCacheRefreshRate),
        Key("LogLevelEmailNotification", &O::m_nLogLevelEmailNotification),
        Key("LogEmailNotificationAddress", &O::m_strLogEmailNotificationAddress),
        Key("LogEmailType", &O::m_nLogEmailType),
        Key("LogReturnEmailAddress", &O::m_strLogReturnEmailAddress),
        Key("EnableMAPI", &O::m_bEnableMAPI),
        Key("PauseMAPI", &O::m_bPauseMAPI),
        Key("MAPIProfile", &O::m_strMAPIProfile),
        Key("MAPIPassword", &O::m_strMAPIPassword, Kind::Password),
        Key("EnableSMTP", &O::m_bEnableSMTP),
        Key("PauseSMTP", &O::m_bPauseSMTP),
        Key("OneMsgPerSMTPConnection", &O::m_bOneMsgPerSMTPConnection),
        Key("SMTPHost", &O::m_strSMTPHost),
        Key("SMTPUsername", &O::m_strSMTPUsername),
        Key("SMTPPassword", &O::m_strSMTPPassword, Kind::Password),
        Key("ReturnAddressOption", &O::m_nReturnAddressOption),
        Key("ReturnEmailName", &O::m_strReturnEmailName),
        Key("ReturnEmailAddress", &O::m_strReturnEmailAddress),
        Key("UTF8Encoding", &O::m_strUTF8Encoding, Kind::Encoding),
        Key("UTF16Encoding", &O::m_strUTF16Encoding, Kind::Encoding),
        Key("AddTextAsUTF8", &O::m_bAddTextAsUTF8),
        Key("UseUTF8ForAllText", &O::m_bUseUTF8ForAllText),
        Key("ChangelistUseOption", &O::m_nChangelistUseOption),
        Key("RetainHistoricalChangelists", &O::m_bRetainHistoricalChangelists),
        KeyEntry{"ExtToExclude", Kind::Excluded},
        Mapped("ExtToMapAsText", eSCMFileTypeText),
        Mapped("ExtToMapAsBinary", eSCMFileTypeBinary),
        Mapped("ExtToMapAsMacBinary", eSCMFileTypeMacBinary),
        Mapped("ExtToMapAsAaUTF8", eSCMFileTypeUTF8Text),
        Mapped("ExtToMapAsUTF16", eSCMFileTypeUTF16Text),
        Key("ThumbnailsEnabled", &O::m_bThumbnailsEnabled),
        Key("ThumbnailsX", &O::m_nThumbnailsX),
        Key("ThumbnailsY", &O::m_nThumbnailsY),
        Key("ThumbnailsCompressionLevel", &O::m_nThumbnailsCompressionLevel),
        Key("EmailOnLoginFail", &O::m_bEmailOnLoginFail),
        Key("UpdateLastCheck", &O::m_dtUpdateLastCheck),
        Key("UpdateAvailableRelease", &O::m_strUpdateAvailableRelease),
        Key("UpdateAvailableBetaRelease", &O::m_strUpdateAvailableBetaRelease),
        Key("UpdateReleaseNotes", &O::m_strUpdateReleaseNotes),
        Key("UpdateErrorMessage", &O::m_strUpdateErrorMessage),
        Key("AutoUpdateEnabled", &O::m_bAutoUpdateEnabled),
        Key("AutoUpdateInterval", &O::m_nAutoUpdateInterval, Kind::Interval),
        Key("AutoUpdateProductEnabled", &O::m_bAutoUpdateProductEnabled),
        Key("AutoUpdateProductNotify", &O::m_nAutoUpdateProductNotify),
        Key("AutoUpdateBetaNotify", &O::m_bAutoUpdateBetaNotify),
        Key("AutoUpdateSendToAddress", &O::m_strAutoUpdateSendToAddress),
        Key("AutoUpdateSendToType", &O::m_nAutoUpdateSendToType),
        Key("AutoUpdateReturnAddress", &O::m_strAutoUpdateReturnAddress),
        Key("HyperlinkHostname", &O::m_strHyperlinkHostname),
        Key("AllowStateChangeOnCheckin", &O::m_bAllowStateChangeOnCheckin),
        Key("MinCommentLengthForStateChange", &O::m_nMinCommentLengthForStateChange),
        Key("AllowCheckinWithoutCheckout", &O::m_bAllowCheckinWithoutCheckout),
    };
    return keys;
}

// The pad width matters when scrambling and is not needed to get the text back, so Unscrambled
// takes the level alone.
CKRString Scrambled(const CKRString& text, unsigned int padWidth, int level)
{
    CKRString out;
    EncryptString(text.GetSafeStringPtr(), out, padWidth, level);
    return out;
}

CKRString Unscrambled(const CKRString& text, int level)
{
    CKRString out;
    DecryptString(text.GetSafeStringPtr(), out, level);
    return out;
}

// The counterpart of TakeValue. A new kind needs a case in both, or its options would be written
// as empty text or ignored when read.
CKRString ValueText(const CSCMOptions& options, const KeyEntry& entry)
{
    CKRString value;
    switch (entry.kind) {
    case Kind::Flag:
        // Widened to a number so that the byte 1 is stored as the text "1" and not as a character.
        value = static_cast<unsigned int>(options.*entry.flag);
        break;
    case Kind::Short:
    case Kind::Interval:
        // The signed cast keeps negatives, so -1 is stored as "-1". An interval is written
        // unclamped: 0 goes out as "0" and comes back as 1.
        value = static_cast<int>(options.*entry.shortValue);
        break;
    case Kind::UShort:
        value = static_cast<unsigned int>(options.*entry.ushortValue);
        break;
    case Kind::ULong:
        value = static_cast<unsigned int>(options.*entry.ulongValue);
        break;
    case Kind::Text:
    case Kind::Encoding:
        value = options.*entry.text;
        break;
    case Kind::Password:
        value = Scrambled(options.*entry.text, CSCMServerDatabase::kOptionsPasswordPadWidth,
                          CSCMServerDatabase::kOptionsPasswordLevel);
        break;
    case Kind::Excluded:
        options.GetExcludedFileExtensions(value);
        break;
    case Kind::Mapped:
        options.m_FileExtToFileTypeList.GetFileExtensionsForFileType(entry.fileType, value);
        break;
    // Writing GMT keeps the stored text independent of the server's time zone.
    case Kind::Date:
        (options.*entry.date).GetDateTime16CharFormatGMT(value);
        break;
    }
    return value;
}

void TakeValue(CSCMOptions& options, const KeyEntry& entry, const CKRString& value)
{
    switch (entry.kind) {
    case Kind::Flag:
        // A flag may hold any byte value from 0 to 255. Larger numbers keep their low eight bits,
        // so "256" becomes 0.
        options.*entry.flag = static_cast<uint8_t>(value.AtoI());
        break;
    case Kind::Short:
        options.*entry.shortValue = static_cast<int16_t>(value.AtoI());
        break;
    case Kind::Interval: {
        // Narrowing comes before the clamp. "0", "-5" and "1" all give 1 and "2" stays 2, while
        // "40000" wraps to a negative number and so also gives 1.
        const int16_t interval = static_cast<int16_t>(value.AtoI());
        options.*entry.shortValue = interval <= 1 ? 1 : interval;
        break;
    }
    case Kind::UShort:
        // The full range survives, because 65535 fits in the int that AtoI yields before the cast.
        options.*entry.ushortValue = static_cast<uint16_t>(value.AtoI());
        break;
    case Kind::ULong:
        // Read as the unsigned value it was written as, so that values above
        // 2147483647 come back unchanged.
        options.*entry.ulongValue = static_cast<uint32_t>(value.AtoUL());
        break;
    case Kind::Text:
        options.*entry.text = value;
        break;
    case Kind::Encoding:
        options.*entry.text = value;
        (options.*entry.text).StripWhiteSpace();
        break;
    case Kind::Password:
        options.*entry.text = Unscrambled(value, CSCMServerDatabase::kOptionsPasswordLevel);
        break;
    case Kind::Excluded:
        options.SetExcludedFileExtensions(value);
        break;
    case Kind::Mapped:
        options.m_FileExtToFileTypeList.SetFileExtensionsForFileType(entry.fileType, value);
        break;
    case Kind::Date:
        (options.*entry.date).SetBaseDateTimeFrom16CharFormat(value.GetSafeStringPtr(), true);
        break;
    }
}

// Fills the caller's object field by field with no copy to fall back on. If reading breaks off
// partway, the options already taken keep their new values.
void ReadOptionsBody(CKRReqBuffer& buffer, CSCMOptions& options)
{
    options.m_nLogLevel = records::ReadI16(buffer);
    options.m_nLeadingValue2 = records::ReadI16(buffer);
    // The fourth leading value comes before the third in the file. The writer uses the same order,
    // so change both or neither.
    options.m_nLeadingValue4 = records::ReadU8(buffer);
    options.m_nLeadingValue3 = records::ReadU8(buffer);
    options.m_bKeywordExpansionDefault = records::ReadU8(buffer);
    options.m_bSharedCheckoutOfTextFiles = records::ReadU8(buffer);
    CKRString headText;
    buffer.GetDetail(headText);
    options.m_strLeadingText = Unscrambled(headText, CSCMServerDatabase::kOptionsHeadTextLevel);
    options.m_nLeadingValue5 = records::ReadU8(buffer);
    // Nothing after the head means there are no keyed options. They keep the values the object
    // came with, and the installed release is not set either.
    if (buffer.m_nPosition >= buffer.GetLength())
        return;  // a file of the head alone

    CKRStringList keys;
    CKRStringList values;
    // The keys come first as a whole list, then the values. The value at a given position belongs
    // to the key at the same position.
    keys.ReadFromReqBuffer(buffer);
    values.ReadFromReqBuffer(buffer);
    // Exact byte comparison; the first occurrence of a key counts.
    std::unordered_map<std::string, unsigned int> firstIndex;
    // Positions count from 1. Running backwards lets an earlier position overwrite a later one:
    // for a key at 3 and 7, 7 is stored first and then replaced by 3. An empty list skips the
    // loop.
    for (unsigned int i = keys.GetCount(); i >= 1; --i)
        if (const CKRString* key = keys.GetStringAt(i))
            firstIndex[std::string(key->GetSafeStringPtr(), key->GetLength())] = i;
    // Walks the known keys, not the stored ones, so an unknown key in the file is passed over and
    // is not in the next file written.
    for (const KeyEntry& entry : Keys()) {
        const auto found = firstIndex.find(entry.key);
        if (found == firstIndex.end())
            continue;
        // When no value comes back for the position, the option is left unchanged.
        if (const CKRString* value = values.GetStringAt(found->second))
            TakeValue(options, entry, *value);
    }
    // Taken from the program, since the table has no key for it and the file therefore cannot
    // supply it.
    options.m_strInstalledRelease = cszSCMInstalledRelease;
}

}  // namespace

bool CSCMServerDatabase::ReadSCMOptionsFile(const CKRString& path, CSCMOptions& options,
                                            unsigned int& rememberedCRC, bool /*converting*/)
{
    return ReadDbFile(path, kOptionsFileName, kOptionsLetter, 1, kOptionsVersion, rememberedCRC,
                      "ReadSCMOptionsFile",
                      [&options](CKRReqBuffer& buffer, signed char) { ReadOptionsBody(buffer, options); });
}

bool CSCMServerDatabase::WriteSCMOptionsFile(const CKRString& path, const CSCMOptions& options,
                                             unsigned int& rememberedCRC, bool converting)
{
    try {
        CKRReqBuffer buffer;
        // Added without a cast, so the member's own type sets the width. The reader takes this
        // value and the next as signed 16-bit numbers.
        buffer += options.m_nLogLevel;
        buffer += options.m_nLeadingValue2;
        // The casts fix each of these at one byte, as ReadU8 expects.
        buffer += static_cast<unsigned char>(options.m_nLeadingValue4);
        buffer += static_cast<unsigned char>(options.m_nLeadingValue3);
        buffer += static_cast<unsigned char>(options.m_bKeywordExpansionDefault);
        buffer += static_cast<unsigned char>(options.m_bSharedCheckoutOfTextFiles);
        // The head text has its own pad width and level, separate from those of the keyed
        // passwords. The reader must use this same level.
        buffer += Scrambled(options.m_strLeadingText, kOptionsHeadTextPadWidth, kOptionsHeadTextLevel);
        buffer += static_cast<unsigned char>(options.m_nLeadingValue5);
        CKRStringList keys;
        CKRStringList values;
        // Each pass adds one key and one value, even when the value is empty. Skipping an empty
        // one would shift the later values onto the wrong keys.
        for (const KeyEntry& entry : Keys()) {
            keys.AddStringToList(entry.key);
            values.AddStringToList(ValueText(options, entry));
        }
        keys.WriteToReqBuffer(buffer);
        values.WriteToReqBuffer(buffer);
        // The buffer carries scrambled passwords, hence the restricted file mode.
        return WriteDbFile(path, kOptionsVersion, kOptionsLetter, buffer, rememberedCRC, converting, true,
                           "WriteSCMOptionsFile", kSecretFileMode);
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteSCMOptionsFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadSCMOptions(CSCMOptions& options)
{
    // Reading and writing use the same remembered CRC slot, so each works with the value the other
    // left there.
    return ReadSCMOptionsFile(DbFilePath(kOptionsFileName), options, RememberedCRC(kOptionsFile), false);
}

bool CSCMServerDatabase::WriteSCMOptions(const CSCMOptions& options)
{
    return WriteSCMOptionsFile(DbFilePath(kOptionsFileName), options, RememberedCRC(kOptionsFile), false);
}

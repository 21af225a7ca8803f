/*
 * Stores the directory's options in a table with one row per option, and reads them back into a
 * CLSDbOptions record. Each option has an id, a description and a getter and setter pair; the
 * getter falls back on a default when there is no usable row. GetOptions first scans the table for
 * damaged or missing rows, then calls the getters, and reports failure if either step met damage,
 * although the record is filled all the same. The table manager at the end passes calls on only
 * while it holds a valid table of the right type.
 */
#include "LSDbOptionsTbl.h"

#include <set>
#include <string>

#include "LSScramblerPairs.h"
#include "KRLogSink.h"

namespace
{

// Pairs an option id with the text that its setter passes along with the value.
struct OptionDescription
{
    unsigned int option;
    const char* description;
};

// Besides giving the texts, this list decides which ids CheckOptionRows accepts and which options
// must have a row. A new option needs an entry here, and either a default stored in SetAllDefaults
// or an exemption in CheckOptionRows; otherwise a newly filled table would be reported as damaged.
const OptionDescription kDescriptions[] = {
    {CCbDbTblLSDbOptions::kLogLevelToServerDb, "Log level written to ServerDB"},
    {CCbDbTblLSDbOptions::kLogLevelToNtLog, "Log level written to NT/Unix log"},
    {CCbDbTblLSDbOptions::kWriteAllInfoToStartupLog, "Write all info to startup log"},
    {CCbDbTblLSDbOptions::kWarnIfNotStartedAsNTService, "Warn if not start as NT service"},
    {CCbDbTblLSDbOptions::kUseTransactionEncryption, "Use Transaction Encryption"},
    {CCbDbTblLSDbOptions::kLSPort, "Port"},
    {CCbDbTblLSDbOptions::kCommunicationPassword, "Communication Password"},
    {CCbDbTblLSDbOptions::kMinPasswordLength, "Minimum password length"},
    {CCbDbTblLSDbOptions::kMinPasswordAlphaChars, "Min alpha pswd chars"},
    {CCbDbTblLSDbOptions::kMinPasswordNumericChars, "Min numeric pswd chars"},
    {CCbDbTblLSDbOptions::kMinPasswordNonAlphaNumericChars, "Min non-alphanumeric pswd chars"},
    {CCbDbTblLSDbOptions::kPasswordNotBeUsername, "Pswd not username"},
    {CCbDbTblLSDbOptions::kPasswordNoContainUserFirstLastname, "Pswd no have usr/first/last name"},
    {CCbDbTblLSDbOptions::kPasswordExpiresDays, "Pswd expires after XX days"},
    {CCbDbTblLSDbOptions::kPasswordReuseOption, "Pswd reuse option"},
    {CCbDbTblLSDbOptions::kPasswordReuseDays, "Pswd cannot be reused for XX days"},
    {CCbDbTblLSDbOptions::kWarnAboutAdministratorPassword, "Warn about no adminstrator password"},
    {CCbDbTblLSDbOptions::kWarnAboutCommunicationPassword, "Warn about no communication password"},
    {CCbDbTblLSDbOptions::kLDAPSupport, "LDAP support option"},
    {CCbDbTblLSDbOptions::kLDAPAutoSyncFrequency, "LDAP auto sync frequency"},
    {CCbDbTblLSDbOptions::kLDAPAutoSyncTime, "LDAP auto sync time"},
    {CCbDbTblLSDbOptions::kUsernameRenameEnabled, "Username rename enabled"},
};

CKRString Description(unsigned int option)
{
    return CKRString(CCbDbTblLSDbOptions::GetOptionDescription(option));
}

} // namespace

CLSDbOptionsTblGeneric::~CLSDbOptionsTblGeneric() = default;

// An unknown id gets a string too, not null, so callers may look at the first character without a
// check.
const char* CCbDbTblLSDbOptions::GetOptionDescription(unsigned int option)
{
    for (const OptionDescription& entry : kDescriptions)
        if (entry.option == option)
            return entry.description;
    return "";
}

const CVKDateTime& CCbDbTblLSDbOptions::DefaultLDAPAutoSyncTime()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const CVKDateTime defaultTime(1980, 1, 1, 2, 0, 0);
    return defaultTime;
}

bool CCbDbTblLSDbOptions::Initialize(CCurrentDBConnectionMgr* manager)
{
    return CCbDbTblOptionsGeneric::Initialize(manager, "SERVOPTN", kStandardColumns);
}

bool CCbDbTblLSDbOptions::MemoFileUsed()
{
    return false;
}

// Takes a long, so the 32-bit directory-server option can use it as well as the short ones.
bool CCbDbTblLSDbOptions::SetShort(unsigned int option, long value)
{
    return SetLongOptionValue(option, value, Description(option));
}

bool CCbDbTblLSDbOptions::SetBoolean(unsigned int option, unsigned char value)
{
    return SetBooleanOptionValue(option, value, Description(option));
}

// Reads a yes/no option strictly: "Y" gives 1 and "N" gives 0, while any other text, a lower-case
// "y" included, is reported as damage and the default is returned.
unsigned char CCbDbTblLSDbOptions::GetFlag(unsigned int option, unsigned char defaultValue)
{
    // The logical read takes a blank, 'n' or 'F' for "no": blanks written
    // over a rule's "Y" would turn the rule off without a word.
    unsigned char value = defaultValue;
    // The value is assigned only after the mark has been checked, so it keeps the default when the
    // read does not get that far.
    ReadOption(option, [&] {
        CKRString stored;
        m_fieldValue.GetStringFieldValue(stored);
        const std::string text = stored.GetSafeStringPtr();
        if (text != "Y" && text != "N")
            m_fieldValue.Damaged("\"" + text + "\"", "no flag as the writers store it (Y or N)");
        value = text == "Y" ? 1 : 0;
    });
    return value;
}

// Each value stored here equals the default in the matching getter, so an option reads the same
// from a new table as from one that lacks its row. Change the two together.
void CCbDbTblLSDbOptions::SetAllDefaults()
{
    // Options 18 and 20 are left without a row: their getters default.
    SetLogLevelToServerDb(4);
    SetLogLevelToNtLog(1);
    SetWriteAllInfoToStartupLog(0);
    SetWarnIfNotStartedAsNTService(1);
    SetUseTransactionEncryption(1);
    SetLSPort(9999);
    SetMinPasswordLength(0);
    SetMinPasswordAlphaChars(0);
    SetMinPasswordNumericChars(0);
    SetMinPasswordNonAlphaNumericChars(0);
    SetPasswordNotBeUsername(0);
    SetPasswordNoContainUserFirstLastname(0);
    SetPasswordReuseOption(0);
    // Stored although the getter has the same default, because CheckOptionRows expects a row for
    // this option.
    SetCommunicationPassword(CKRString());
    SetWarnAboutAdministratorPassword(1);
    SetWarnAboutCommunicationPassword(1);
    SetLDAPSupport(0);
    SetLDAPAutoSyncFrequency(7);
    SetLDAPAutoSyncTime(DefaultLDAPAutoSyncTime());
    SetUsernameRenameEnabled(1);
}

// Works in two passes: the first collects the ids of the live rows, the second looks for options
// whose id was not among them. Moves the table's current row.
bool CCbDbTblLSDbOptions::CheckOptionRows()
{
    // Every row the writers store holds the id of an option, and every
    // option SetAllDefaults stores has its row: a row whose id or mark was
    // damaged would otherwise let its option read as the default.
    std::set<unsigned int> stored;
    bool sound = true;
    for (Top(); !Eof(); Skip(1)) {
        // An xBase table keeps deleted rows in place under a mark, so they must be passed over
        // here; counted, they would hide a missing option.
        if (IsDeleted())
            continue;
        // The try block is inside the loop so that one damaged row does not end the scan of the
        // others.
        try {
            const unsigned int id = ReadRecordID();
            // An id without a description belongs to no option, so the row counts as damaged.
            if (GetOptionDescription(id)[0] == '\0')
                m_fieldRecordID.Damaged("the option id " + std::to_string(id), "no option's id");
            stored.insert(id);
        } catch (int) {
            sound = false;  // reported by the table
        }
    }
    // After a failed move the scan is incomplete, and the second pass would report options as
    // missing whose rows were merely not reached.
    if (LastMoveFailed())
        return false;
    for (const OptionDescription& entry : kDescriptions) {
        // These two have no row until SaveOptions first writes them, since SetAllDefaults leaves
        // them out; their absence is therefore no damage.
        if (entry.option == kPasswordExpiresDays || entry.option == kPasswordReuseDays ||
            stored.count(entry.option) != 0)
            continue;
        const std::string line = "CCbDbTblLSDbOptions::GetOptions - The table " +
                                 std::string(m_strTableName.GetSafeStringPtr()) + " is damaged: the option " +
                                 std::to_string(entry.option) + " (" + entry.description +
                                 ") has no row, though every directory stores it; its default is used.";
        // Each missing option gets its own log line, while m_strLastError keeps only the last one.
        LogMessage(5, line.c_str(), kXbErrData, nullptr, nullptr);
        m_strLastError = line.c_str();
        sound = false;
    }
    return sound;
}

// Fills the whole record even when it returns false: options that could not be read hold their
// defaults. A caller that must not run on defaulted password rules has to check the result.
bool CCbDbTblLSDbOptions::GetOptions(CLSDbOptions& out)
{
    // Damage remembered from an earlier read would otherwise make this one fail at the final test.
    ForgetDamage();
    // Kept for the end instead of returning at once, so that the getters still fill the record.
    const bool rowsSound = CheckOptionRows();
    out.m_nMessageLogLevel = GetLogLevelToServerDb();
    out.m_nSystemLogLevel = GetLogLevelToNtLog();
    out.m_bFullStartupLog = GetWriteAllInfoToStartupLog();
    out.m_bWarnIfNotService = GetWarnIfNotStartedAsNTService();
    out.m_bTransactionEncryption = GetUseTransactionEncryption();
    out.m_nPort = GetLSPort();
    GetCommunicationPassword(out.m_strCommPassword);
    out.m_bWarnEmptyAdminPassword = GetWarnAboutAdministratorPassword();
    out.m_bWarnEmptyCommPassword = GetWarnAboutCommunicationPassword();
    CKRPasswordOptions& rules = out.m_passwordRules;
    // A damaged rule reads as its default and fails the read (reported).
    rules.m_nMinLength = GetMinPasswordLength();
    rules.m_nMinLetters = GetMinPasswordAlphaChars();
    rules.m_nMinDigits = GetMinPasswordNumericChars();
    rules.m_nMinOthers = GetMinPasswordNonAlphaNumericChars();
    rules.m_bNotUserName = GetPasswordNotBeUsername();
    rules.m_bNoNamesInside = GetPasswordNoContainUserFirstLastname();
    rules.m_nExpiryDays = GetPasswordExpiresDays();
    rules.m_nReuseOption = GetPasswordReuseOption();
    rules.m_nReuseDays = GetPasswordReuseDays();
    out.m_nLDAPSupport = GetLDAPSupport();
    out.m_nLDAPSyncFrequency = GetLDAPAutoSyncFrequency();
    GetLDAPAutoSyncTime(out.m_dtLDAPSyncTime);
    out.m_bLoginRenameEnabled = GetUsernameRenameEnabled();
    // Both parts are needed: the scan looks at ids and missing rows, the damage mark also covers
    // values that the getters could not accept.
    return rowsSound && !DamageMet();
}

// Writes each option even after one has failed, and returns true only if all were stored. Rows
// written before or after a failure stay written, so false can mean a partly saved record.
bool CCbDbTblLSDbOptions::SaveOptions(const CLSDbOptions& in)
{
    const CKRPasswordOptions& rules = in.m_passwordRules;
    bool ok = SetLogLevelToServerDb(in.m_nMessageLogLevel);
    // The setter stands to the left of the && so that it runs whatever ok holds; the other way
    // round, the first failure would skip all later options.
    ok = SetLogLevelToNtLog(in.m_nSystemLogLevel) && ok;
    ok = SetWriteAllInfoToStartupLog(in.m_bFullStartupLog) && ok;
    ok = SetWarnIfNotStartedAsNTService(in.m_bWarnIfNotService) && ok;
    ok = SetUseTransactionEncryption(in.m_bTransactionEncryption) && ok;
    ok = SetLSPort(in.m_nPort) && ok;
    ok = SetCommunicationPassword(in.m_strCommPassword) && ok;
    ok = SetWarnAboutAdministratorPassword(in.m_bWarnEmptyAdminPassword) && ok;
    ok = SetWarnAboutCommunicationPassword(in.m_bWarnEmptyCommPassword) && ok;
    // The record keeps the minimums in 32 bits and the setter takes a short. The range 0 to 32
    // that CLSDbOptions::Validate admits fits; no range is checked here, so validation belongs
    // before the save.
    ok = SetMinPasswordLength(static_cast<short>(rules.m_nMinLength)) && ok;
    ok = SetMinPasswordAlphaChars(static_cast<short>(rules.m_nMinLetters)) && ok;
    ok = SetMinPasswordNumericChars(static_cast<short>(rules.m_nMinDigits)) && ok;
    ok = SetMinPasswordNonAlphaNumericChars(static_cast<short>(rules.m_nMinOthers)) && ok;
    ok = SetPasswordNotBeUsername(rules.m_bNotUserName) && ok;
    ok = SetPasswordNoContainUserFirstLastname(rules.m_bNoNamesInside) && ok;
    // From the first save on, this option and the reuse days have rows as well.
    ok = SetPasswordExpiresDays(rules.m_nExpiryDays) && ok;
    ok = SetPasswordReuseOption(rules.m_nReuseOption) && ok;
    ok = SetPasswordReuseDays(rules.m_nReuseDays) && ok;
    ok = SetLDAPSupport(in.m_nLDAPSupport) && ok;
    ok = SetLDAPAutoSyncFrequency(in.m_nLDAPSyncFrequency) && ok;
    ok = SetLDAPAutoSyncTime(in.m_dtLDAPSyncTime) && ok;
    return SetUsernameRenameEnabled(in.m_bLoginRenameEnabled) && ok;
}

// The second argument is the value returned when no row gives one.
short CCbDbTblLSDbOptions::GetLogLevelToServerDb() { return GetShortOptionValue(kLogLevelToServerDb, 4); }
bool CCbDbTblLSDbOptions::SetLogLevelToServerDb(short value) { return SetShort(kLogLevelToServerDb, value); }
short CCbDbTblLSDbOptions::GetLogLevelToNtLog() { return GetShortOptionValue(kLogLevelToNtLog, 1); }
bool CCbDbTblLSDbOptions::SetLogLevelToNtLog(short value) { return SetShort(kLogLevelToNtLog, value); }
unsigned char CCbDbTblLSDbOptions::GetWriteAllInfoToStartupLog()
{
    return GetFlag(kWriteAllInfoToStartupLog, 0);
}
bool CCbDbTblLSDbOptions::SetWriteAllInfoToStartupLog(unsigned char value)
{
    return SetBoolean(kWriteAllInfoToStartupLog, value);
}
unsigned char CCbDbTblLSDbOptions::GetWarnIfNotStartedAsNTService()
{
    // Defaults to 1, so a missing row leaves the warning on.
    return GetFlag(kWarnIfNotStartedAsNTService, 1);
}
bool CCbDbTblLSDbOptions::SetWarnIfNotStartedAsNTService(unsigned char value)
{
    return SetBoolean(kWarnIfNotStartedAsNTService, value);
}
unsigned char CCbDbTblLSDbOptions::GetUseTransactionEncryption()
{
    // Encryption is on unless a row says "N".
    return GetFlag(kUseTransactionEncryption, 1);
}
bool CCbDbTblLSDbOptions::SetUseTransactionEncryption(unsigned char value)
{
    return SetBoolean(kUseTransactionEncryption, value);
}
short CCbDbTblLSDbOptions::GetLSPort() { return GetShortOptionValue(kLSPort, 9999); }
bool CCbDbTblLSDbOptions::SetLSPort(short value) { return SetShort(kLSPort, value); }
CKRString& CCbDbTblLSDbOptions::GetCommunicationPassword(CKRString& out)
{
    // Pad width and level must be the pair used by the setter, or the stored text could not be
    // unscrambled; both methods take them from kLSCommPasswordScrambler.
    return GetEncryptedStringOptionValue(kCommunicationPassword, CKRString(), out, kLSCommPasswordScrambler.padWidth,
                                         kLSCommPasswordScrambler.level);
}
bool CCbDbTblLSDbOptions::SetCommunicationPassword(const CKRString& value)
{
    // The value goes into the table scrambled, while the caller's string and the record hold it in
    // clear.
    return SetEncryptedStringOptionValue(kCommunicationPassword, value, Description(kCommunicationPassword),
                                         kLSCommPasswordScrambler.padWidth, kLSCommPasswordScrambler.level);
}
// For this and the three character minimums the default 0 means no rule, as
// CKRPasswordOptions::Validate acts only on minimums above 0.
short CCbDbTblLSDbOptions::GetMinPasswordLength() { return GetShortOptionValue(kMinPasswordLength, 0, 0); }
bool CCbDbTblLSDbOptions::SetMinPasswordLength(short value) { return SetShort(kMinPasswordLength, value); }
short CCbDbTblLSDbOptions::GetMinPasswordAlphaChars() { return GetShortOptionValue(kMinPasswordAlphaChars, 0, 0); }
bool CCbDbTblLSDbOptions::SetMinPasswordAlphaChars(short value) { return SetShort(kMinPasswordAlphaChars, value); }
short CCbDbTblLSDbOptions::GetMinPasswordNumericChars() { return GetShortOptionValue(kMinPasswordNumericChars, 0, 0); }
bool CCbDbTblLSDbOptions::SetMinPasswordNumericChars(short value)
{
    return SetShort(kMinPasswordNumericChars, value);
}
short CCbDbTblLSDbOptions::GetMinPasswordNonAlphaNumericChars()
{
    return GetShortOptionValue(kMinPasswordNonAlphaNumericChars, 0, 0);
}
bool CCbDbTblLSDbOptions::SetMinPasswordNonAlphaNumericChars(short value)
{
    return SetShort(kMinPasswordNonAlphaNumericChars, value);
}
// Without a row the rule is off; a damaged mark also reads as off, but makes GetOptions fail.
unsigned char CCbDbTblLSDbOptions::GetPasswordNotBeUsername() { return GetFlag(kPasswordNotBeUsername, 0); }
bool CCbDbTblLSDbOptions::SetPasswordNotBeUsername(unsigned char value)
{
    return SetBoolean(kPasswordNotBeUsername, value);
}
unsigned char CCbDbTblLSDbOptions::GetPasswordNoContainUserFirstLastname()
{
    return GetFlag(kPasswordNoContainUserFirstLastname, 0);
}
bool CCbDbTblLSDbOptions::SetPasswordNoContainUserFirstLastname(unsigned char value)
{
    return SetBoolean(kPasswordNoContainUserFirstLastname, value);
}
short CCbDbTblLSDbOptions::GetPasswordExpiresDays() { return GetShortOptionValue(kPasswordExpiresDays, 0, 0); }
bool CCbDbTblLSDbOptions::SetPasswordExpiresDays(short value) { return SetShort(kPasswordExpiresDays, value); }
// The default 0 is kPswdReuseNoRestriction, so without a row old passwords may be used again.
short CCbDbTblLSDbOptions::GetPasswordReuseOption() { return GetShortOptionValue(kPasswordReuseOption, 0, 0); }
bool CCbDbTblLSDbOptions::SetPasswordReuseOption(short value) { return SetShort(kPasswordReuseOption, value); }
// With the default of 0 days, the reuse rule for a number of days refuses nothing.
short CCbDbTblLSDbOptions::GetPasswordReuseDays() { return GetShortOptionValue(kPasswordReuseDays, 0, 0); }
bool CCbDbTblLSDbOptions::SetPasswordReuseDays(short value) { return SetShort(kPasswordReuseDays, value); }
unsigned char CCbDbTblLSDbOptions::GetWarnAboutAdministratorPassword()
{
    return GetFlag(kWarnAboutAdministratorPassword, 1);
}
bool CCbDbTblLSDbOptions::SetWarnAboutAdministratorPassword(unsigned char value)
{
    return SetBoolean(kWarnAboutAdministratorPassword, value);
}
unsigned char CCbDbTblLSDbOptions::GetWarnAboutCommunicationPassword()
{
    return GetFlag(kWarnAboutCommunicationPassword, 1);
}
bool CCbDbTblLSDbOptions::SetWarnAboutCommunicationPassword(unsigned char value)
{
    return SetBoolean(kWarnAboutCommunicationPassword, value);
}
CLSDbOptions::LDAPSupport CCbDbTblLSDbOptions::GetLDAPSupport()
{
    // Read as a long because the option is a 32-bit value, unlike the short options around it.
    return static_cast<CLSDbOptions::LDAPSupport>(GetLongOptionValue(kLDAPSupport, 0));
}
bool CCbDbTblLSDbOptions::SetLDAPSupport(CLSDbOptions::LDAPSupport value) { return SetShort(kLDAPSupport, value); }
short CCbDbTblLSDbOptions::GetLDAPAutoSyncFrequency() { return GetShortOptionValue(kLDAPAutoSyncFrequency, 7); }
bool CCbDbTblLSDbOptions::SetLDAPAutoSyncFrequency(short value) { return SetShort(kLDAPAutoSyncFrequency, value); }
CVKDateTime& CCbDbTblLSDbOptions::GetLDAPAutoSyncTime(CVKDateTime& out)
{
    // When no stored time can be used, out receives the same time that SetAllDefaults stores.
    GetDateTimeOptionValue(kLDAPAutoSyncTime, out, DefaultLDAPAutoSyncTime());
    return out;
}
bool CCbDbTblLSDbOptions::SetLDAPAutoSyncTime(const CVKDateTime& value)
{
    return SetDateTimeOptionValue(kLDAPAutoSyncTime, value, Description(kLDAPAutoSyncTime));
}
unsigned char CCbDbTblLSDbOptions::GetUsernameRenameEnabled() { return GetFlag(kUsernameRenameEnabled, 1); }
bool CCbDbTblLSDbOptions::SetUsernameRenameEnabled(unsigned char value)
{
    return SetBoolean(kUsernameRenameEnabled, value);
}

void CLSDbOptionsTblMgr::DoPostSetTable(CTblGeneric* table)
{
    // Keeps the table under its options type, so that later calls need no cast. The cast gives
    // null for a null table or one of another type.
    m_pOptionsTable = dynamic_cast<CLSDbOptionsTblGeneric*>(table);
}

bool CLSDbOptionsTblMgr::IsTableValid()
{
    // A table of the wrong type counts as no table, even if the base class finds it valid.
    return m_pOptionsTable != nullptr && CTblMgr::IsTableValid();
}

// 0 covers two cases: without a valid table out is left untouched, while after a damaged read it
// is filled, with defaults where needed.
unsigned char CLSDbOptionsTblMgr::GetOptions(CLSDbOptions& out)
{
    return IsTableValid() && m_pOptionsTable->GetOptions(out) ? 1 : 0;
}

unsigned char CLSDbOptionsTblMgr::SaveOptions(const CLSDbOptions& in)
{
    // The validity test must stay on the left, since it keeps a null table pointer from being
    // used.
    return IsTableValid() && m_pOptionsTable->SaveOptions(in) ? 1 : 0;
}

/*
 * Carries the directory's options as one record through request buffers, and checks that the
 * password rules in it can be met. Clone writes the record into its buffer form and reads it back
 * into the target, so a member left out of the form is also left out of copies. Both Validate and
 * the one-argument password check end in the static check, which can also be used on rules that
 * belong to no record.
 */
#include "LSDbOptions.h"

#include "KRReqBuffer.h"
#include "RecordReadHelpers.h"
#include "UserFormCopy.h"

namespace
{

// The messages in ValidatePasswordOptions spell this limit out as 32, so they must change with it.
constexpr uint32_t kMaxPasswordMinimum = 32;

// A minimum compared as unsigned, so a negative one fails too.
bool MinimumInRange(int32_t minimum)
{
    // -1 becomes 4294967295 and is refused; 0 and 32 pass.
    return static_cast<uint32_t>(minimum) <= kMaxPasswordMinimum;
}

} // namespace

// These are not the defaults of the option table: the log levels and the port start at 0 here,
// while the table falls back on 4, 1 and 9999.
CLSDbOptions::CLSDbOptions()
    : m_nMessageLogLevel(0), m_nSystemLogLevel(0), m_bFullStartupLog(0), m_bWarnIfNotService(1),
      m_bTransactionEncryption(1), m_nPort(0), m_bWarnEmptyAdminPassword(1), m_bWarnEmptyCommPassword(1),
      m_nLDAPSupport(0), m_nLDAPSyncFrequency(0), m_bLoginRenameEnabled(1)
{
}

CLSDbOptions::~CLSDbOptions() = default;

void CLSDbOptions::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<short>(m_nMessageLogLevel);
    buffer += static_cast<short>(m_nSystemLogLevel);
    buffer += static_cast<unsigned char>(m_bFullStartupLog);
    buffer += static_cast<unsigned char>(m_bWarnIfNotService);
    buffer += static_cast<unsigned char>(m_bTransactionEncryption);
    // The signed member goes out as the same 16 bits: a port of 40000 is held as -25536, written
    // as 40000 and read back as -25536.
    buffer += static_cast<unsigned short>(m_nPort);
    buffer += m_strCommPassword;
    buffer += static_cast<unsigned char>(m_bWarnEmptyAdminPassword);
    buffer += static_cast<unsigned char>(m_bWarnEmptyCommPassword);
    buffer += static_cast<unsigned int>(m_nLDAPSupport);
    buffer += static_cast<short>(m_nLDAPSyncFrequency);
    buffer += m_dtLDAPSyncTime;
    buffer += static_cast<unsigned char>(m_bLoginRenameEnabled);
    // The rules append their own form at the end, so the read method must also leave them until
    // last.
    m_passwordRules.WriteMembersToReqBuffer(buffer);
}

void CLSDbOptions::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nMessageLogLevel = records::ReadI16(buffer);
    m_nSystemLogLevel = records::ReadI16(buffer);
    m_bFullStartupLog = records::ReadU8(buffer);
    m_bWarnIfNotService = records::ReadU8(buffer);
    m_bTransactionEncryption = records::ReadU8(buffer);
    m_nPort = records::ReadI16(buffer);
    buffer.GetDetail(m_strCommPassword);
    m_bWarnEmptyAdminPassword = records::ReadU8(buffer);
    m_bWarnEmptyCommPassword = records::ReadU8(buffer);
    m_nLDAPSupport = records::ReadI32(buffer);
    m_nLDAPSyncFrequency = records::ReadI16(buffer);
    buffer.GetDetail(m_dtLDAPSyncTime);
    m_bLoginRenameEnabled = records::ReadU8(buffer);
    m_passwordRules.ReadMembersFromReqBuffer(buffer);
}

void CLSDbOptions::Clone(CLSDbOptions& target) const
{
    userdir::CopyThroughForm([this](CKRReqBuffer& b) { WriteMembersToReqBuffer(b); },
                             [&target](CKRReqBuffer& b) { target.ReadMembersFromReqBuffer(b); });
}

bool CLSDbOptions::Validate(CKRString& error)
{
    return ValidatePasswordOptions(error);
}

bool CLSDbOptions::ValidatePasswordOptions(CKRString& error)
{
    return ValidatePasswordOptions(m_passwordRules, error);
}

// Stops at the first failure, so error holds a single message. The sum is reached only when each
// part is within 0 to 32, so it is at most 96 and cannot overflow. Letters 10, digits 12 and
// others 11 each pass, but their sum of 33 is refused. The minimum length is not part of the sum.
bool CLSDbOptions::ValidatePasswordOptions(CKRPasswordOptions& rules, CKRString& error)
{
    error.Empty();
    if (!MinimumInRange(rules.m_nMinLength))
        error = "The \"Minimum password length\" field must be an integer between 0 and 32.";
    else if (!MinimumInRange(rules.m_nMinLetters))
        error = "The \"Minimum number of letter characters in password\" field must be an integer between 0 and 32.";
    else if (!MinimumInRange(rules.m_nMinDigits))
        error = "The \"Minimum number of numeric characters in password\" field must be an integer between 0 and 32.";
    else if (!MinimumInRange(rules.m_nMinOthers))
        error = "The \"Minimum number of non-alphanumeric characters in password\" field must be an integer "
                "between 0 and 32.";
    else if (rules.m_nMinLetters + rules.m_nMinDigits + rules.m_nMinOthers > static_cast<int32_t>(kMaxPasswordMinimum))
        error = "The sum of the \"Minimum number of letter characters in password,\" \n"
                "\"Minimum number of numeric characters in password,\" and \n"
                "\"Minimum number of non-alphanumeric characters in password\" fields \n"
                "must be less than or equal to 32.";
    // The message doubles as the result: no text means that all checks passed.
    return error.IsEmpty();
}

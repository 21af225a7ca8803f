/*
 * Judges a proposed password against a set of rules and words the refusal. Validate runs the rules
 * in a fixed order and answers with the code of the first one broken; GetErrorStr turns that code
 * into text, filling in the limits from the same object. Copying goes through the request-buffer
 * form, so the write and read methods decide what a copy contains. Login name, first name, last
 * name and the list of old passwords come from the caller and are not kept.
 */
#include "KRPasswordOptions.h"

#include "KRReqBuffer.h"
#include "RecordReadHelpers.h"
#include "UserChildRecords.h"
#include "UserFormCopy.h"

namespace
{

bool IsAsciiLetter(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool IsAsciiDigit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

// Tests the text byte by byte, so a two-byte UTF-8 character such as an accented letter counts
// twice.
template <class Test>
int CountBytes(const CKRString& text, Test&& test)
{
    // Read as unsigned so that bytes from 0x80 up do not turn negative in the range tests.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
    int count = 0;
    for (unsigned int i = 0; i < text.GetLength(); ++i)
        count += test(bytes[i]) ? 1 : 0;
    return count;
}

bool ContainsIgnoringCase(const CKRString& text, const CKRString& part)
{
    // The empty test comes first, so that a user without a last name, say, is not refused every
    // password.
    return !part.IsEmpty() && text.InStr(part, 0, nullptr, true);
}

} // namespace

CKRPasswordOptions::CKRPasswordOptions()
{
    Init();
}

// Starts from the zeroed default object, which Clone then overwrites.
CKRPasswordOptions::CKRPasswordOptions(const CKRPasswordOptions& other) : CKRPasswordOptions()
{
    other.Clone(*this);
}

CKRPasswordOptions& CKRPasswordOptions::operator=(const CKRPasswordOptions& other)
{
    if (&other != this)
        other.Clone(*this);
    return *this;
}

CKRPasswordOptions::~CKRPasswordOptions() = default;

void CKRPasswordOptions::Init()
{
    m_nMinLength = 0;
    m_nMinLetters = 0;
    m_nMinDigits = 0;
    m_nMinOthers = 0;
    m_bNotUserName = 0;
    m_bNoNamesInside = 0;
    m_nExpiryDays = 0;
    m_nReuseOption = kPswdReuseNoRestriction;
    m_nReuseDays = 0;
}

// The casts pick the width of each value: four of 4 bytes, two of 1 and three of 2, 24 bytes in
// all, as in kFormBytes. A new member needs a line here, one at the same place in the read method,
// and a larger kFormBytes.
void CKRPasswordOptions::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nMinLength);
    buffer += static_cast<int>(m_nMinLetters);
    buffer += static_cast<int>(m_nMinDigits);
    buffer += static_cast<int>(m_nMinOthers);
    buffer += static_cast<unsigned char>(m_bNotUserName);
    buffer += static_cast<unsigned char>(m_bNoNamesInside);
    buffer += static_cast<short>(m_nExpiryDays);
    buffer += static_cast<short>(m_nReuseOption);
    buffer += static_cast<short>(m_nReuseDays);
}

// Reads in exactly the order of writing; a swapped pair would put values into the wrong members.
void CKRPasswordOptions::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nMinLength = records::ReadI32(buffer);
    m_nMinLetters = records::ReadI32(buffer);
    m_nMinDigits = records::ReadI32(buffer);
    m_nMinOthers = records::ReadI32(buffer);
    m_bNotUserName = records::ReadU8(buffer);
    m_bNoNamesInside = records::ReadU8(buffer);
    m_nExpiryDays = records::ReadI16(buffer);
    m_nReuseOption = records::ReadI16(buffer);
    m_nReuseDays = records::ReadI16(buffer);
}

void CKRPasswordOptions::Clone(CKRPasswordOptions& target) const
{
    // The qualified names bypass virtual dispatch, so only the members of this class are copied,
    // even when either object is of a derived class with a longer form.
    userdir::CopyThroughForm([this](CKRReqBuffer& b) { CKRPasswordOptions::WriteMembersToReqBuffer(b); },
                             [&target](CKRReqBuffer& b) { target.CKRPasswordOptions::ReadMembersFromReqBuffer(b); });
}

int CKRPasswordOptions::Validate(const CKRString& password, const CKRString& loginName, const CKRString& firstName,
                                 const CKRString& lastName, COldPasswordList* oldPasswords, bool checkReuse) const
{
    // A minimum of 0 or less is no rule, and the test for it also keeps a negative one from
    // becoming a huge unsigned length. With a minimum length of 8 and two digits required, "abc1"
    // is answered as too short; the digits are not reached.
    if (m_nMinLength > 0 && password.GetLength() < static_cast<unsigned int>(m_nMinLength))
        return kPasswordTooShort;
    if (m_nMinLetters > 0 && GetNumOfAlphaChars(password) < m_nMinLetters)
        return kPasswordTooFewLetters;
    if (m_nMinDigits > 0 && GetNumOfNumericChars(password) < m_nMinDigits)
        return kPasswordTooFewDigits;
    if (m_nMinOthers > 0 && GetNumOfNonAlphaNumericChars(password) < m_nMinOthers)
        return kPasswordTooFewOthers;
    if (m_bNotUserName != 0 && IsUsername(password, loginName))
        return kPasswordIsUsername;
    if (m_bNoNamesInside != 0 && ContainsUserFirstLastName(password, loginName, firstName, lastName))
        return kPasswordContainsName;
    // An unknown reuse option counts as no restriction, and the list is searched only when the
    // answer can matter.
    if (!checkReuse || oldPasswords == nullptr ||
        (m_nReuseOption != kPswdReuseCannotReuseEver && m_nReuseOption != kPswdReuseCannotReuseForDays))
        return kPasswordOK;
    int daysSince = 0;
    if (!oldPasswords->PasswordPreviouslyUsed(password, daysSince))
        return kPasswordOK;
    if (m_nReuseOption == kPswdReuseCannotReuseEver)
        return kPasswordUsedBefore;
    // The limit itself is free again: with 30 days, a password used 29 days ago is refused and one
    // used 30 days ago passes. Zero days refuses nothing.
    return m_nReuseDays != 0 && daysSince < m_nReuseDays ? kPasswordUsedWithinDays : kPasswordOK;
}

// The numbers are taken from the current members, so the call belongs on the object that gave the
// code, before its rules change.
void CKRPasswordOptions::GetErrorStr(int code, CKRString& out) const
{
    out.Empty();
    switch (code)
    {
    case kPasswordTooShort:
        out = "Passwords entered in this project must be at least ";
        out += static_cast<int>(m_nMinLength);
        out += " characters long.";
        break;
    case kPasswordTooFewLetters:
        out = "Passwords entered in this project must contain at least ";
        out += static_cast<int>(m_nMinLetters);
        out += " letter characters (eg. A - z).";
        break;
    case kPasswordTooFewDigits:
        out = "Passwords entered in this project must contain at least ";
        out += static_cast<int>(m_nMinDigits);
        out += " numeric characters. (eg. 0 - 9).";
        break;
    case kPasswordTooFewOthers:
        out = "Passwords entered in this project must contain at least ";
        out += static_cast<int>(m_nMinOthers);
        out += " non-alphanumeric characters (eg. !, @, #, $, etc...).";
        break;
    case kPasswordIsUsername:
        out = "The password entered in this project cannot be the same as the username.";
        break;
    case kPasswordContainsName:
        out = "The password entered in this project cannot contain the username, first name, or last name.";
        break;
    case kPasswordUsedBefore:
        out = "The password has been used previously by this user and cannot be reused.";
        break;
    case kPasswordUsedWithinDays:
        out = "The password has been used previously by this user and cannot be reused for ";
        out += static_cast<int>(m_nReuseDays);
        out += " days.";
        break;
    default:
        break;
    }
}

bool CKRPasswordOptions::IsUsername(const CKRString& password, const CKRString& loginName) const
{
    // A comparison result of 0 means equal; the flag makes it ignore case.
    return password.Compare(loginName, true) == 0;
}

bool CKRPasswordOptions::ContainsUserFirstLastName(const CKRString& password, const CKRString& loginName,
                                                   const CKRString& firstName, const CKRString& lastName) const
{
    return ContainsIgnoringCase(password, loginName) || ContainsIgnoringCase(password, firstName) ||
           ContainsIgnoringCase(password, lastName);
}

int CKRPasswordOptions::GetNumOfAlphaChars(const CKRString& text) const
{
    return CountBytes(text, IsAsciiLetter);
}

int CKRPasswordOptions::GetNumOfNumericChars(const CKRString& text) const
{
    return CountBytes(text, IsAsciiDigit);
}

int CKRPasswordOptions::GetNumOfNonAlphaNumericChars(const CKRString& text) const
{
    // Together with the letter and digit counts this adds up to the length of the text, since each
    // byte falls into exactly one group.
    return CountBytes(text, [](unsigned char byte) { return !IsAsciiLetter(byte) && !IsAsciiDigit(byte); });
}

// CKRPasswordOptions: the password rules of the user directory: minimum
// length and minimum numbers of letters, digits and other bytes, whether a
// password may equal or contain the user's names, when it expires and
// whether an earlier password may be used again. It judges a proposed
// password (Validate) and words a refusal (GetErrorStr); the user record's
// password check calls both. The directory's options record (CLSDbOptions)
// holds one and validates its ranges.
//
// Request-buffer form: the four minimums as i32, the two name flags as u8,
// then expiry days, reuse option and reuse days as i16.
//
// Choices made here:
// - Letters and digits are the ASCII ones ('A'-'Z', 'a'-'z', '0'-'9')
//   whatever the process locale; every other byte, each byte of a
//   non-ASCII character included, counts as an other byte.
// - No password is ever written to a log.
#pragma once

#include "KRString.h"

#include <cstdint>

class CKRReqBuffer;
class COldPasswordList;

class CKRPasswordOptions
{
public:
    // What an earlier password may do (the reuse option).
    static constexpr int16_t kPswdReuseNoRestriction = 0;
    static constexpr int16_t kPswdReuseCannotReuseEver = 1;
    static constexpr int16_t kPswdReuseCannotReuseForDays = 2;

    // Validate's answers: 0 when no rule is broken, else the first broken.
    enum Broken
    {
        kPasswordOK = 0,
        kPasswordTooShort = 1,
        kPasswordTooFewLetters = 2,
        kPasswordTooFewDigits = 3,
        kPasswordTooFewOthers = 4,
        kPasswordIsUsername = 5,
        kPasswordContainsName = 6,
        kPasswordUsedBefore = 7,
        kPasswordUsedWithinDays = 8
    };

    // Every member zero: no rule.
    CKRPasswordOptions();
    CKRPasswordOptions(const CKRPasswordOptions& other);
    CKRPasswordOptions& operator=(const CKRPasswordOptions& other);
    virtual ~CKRPasswordOptions();

    virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;

    // Every member zero.
    void Init();
    // Copies every member into target through the request-buffer form.
    void Clone(CKRPasswordOptions& target) const;

    // The first rule the password breaks (Broken), 0 when none. The reuse
    // rules are judged only with checkReuse and an old-password list.
    int Validate(const CKRString& password, const CKRString& loginName, const CKRString& firstName,
                 const CKRString& lastName, COldPasswordList* oldPasswords, bool checkReuse) const;
    // The message of a Validate answer; empty for 0 and unknown codes.
    void GetErrorStr(int code, CKRString& out) const;

    // The two are equal ignoring case.
    bool IsUsername(const CKRString& password, const CKRString& loginName) const;
    // The password contains the login, first or last name, ignoring case;
    // an empty name is never contained.
    bool ContainsUserFirstLastName(const CKRString& password, const CKRString& loginName,
                                   const CKRString& firstName, const CKRString& lastName) const;
    // Bytes of the UTF-8 text that are ASCII letters, ASCII digits, and
    // neither.
    int GetNumOfAlphaChars(const CKRString& text) const;
    int GetNumOfNumericChars(const CKRString& text) const;
    int GetNumOfNonAlphaNumericChars(const CKRString& text) const;

    static constexpr unsigned int kFormBytes = 4 * 4 + 2 + 3 * 2;

    int32_t m_nMinLength;        // bytes of the UTF-8 text; 0 = no rule
    int32_t m_nMinLetters;
    int32_t m_nMinDigits;
    int32_t m_nMinOthers;        // bytes that are neither letter nor digit
    uint8_t m_bNotUserName;      // may not equal the login name
    uint8_t m_bNoNamesInside;    // may not contain the login, first or last name
    int16_t m_nExpiryDays;       // kept, not judged here
    int16_t m_nReuseOption;      // kPswdReuse...
    int16_t m_nReuseDays;        // with kPswdReuseCannotReuseForDays
};

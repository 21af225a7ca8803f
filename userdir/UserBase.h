// CUserBase: the part of a user shared with other user kinds: names, login
// name, company and a set of flags, with the two preferred-name forms used
// to show and sort users ("Ann Q Lee" and "Lee, Ann Q"). CVKUser, the
// user-directory user, derives from it; CompareUsers orders users by a
// preferred-name form for the user lists and dialogs.
#pragma once

#include "ItemToTrack.h"
#include "KRString.h"

#include <cstdint>

// Entity codes of the user records: 'usrb' and 'lsus' as u32 numbers.
constexpr uint32_t kEntityUserBase = 0x75737262;
constexpr uint32_t kEntityLSUser = 0x6C737573;

class CUserBase : public CItemToTrack
{
public:
    // Empty texts; active, may change the password, base flag 2 set; other
    // flags and the base number 0.
    explicit CUserBase(uint32_t entityType = kEntityUserBase);

    // The base's own form: record base, first, last and login name,
    // customer, company, active, outside change, base number, base flags 1
    // and 2, can-receive-e-mail, can-change-password, single sign-on,
    // initials. Only a plain CUserBase copy uses it.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    // Form 0 "First Initials Last", any other form "Last, First Initials";
    // the blank or comma between the names only when both are present.
    // Returns the output's text.
    virtual const char* GetPreferredName(CKRString& out, short form) const;
    // The can-receive-e-mail flag; the argument is not used.
    virtual bool CanUserReceiveEmail(bool unused) const;

    // A new CUserBase (the caller owns it) copied through the base's form.
    CUserBase* Clone() const;

    uint32_t m_nBaseNumber;        // carried by the base's form only
    CKRString m_strFirstName;
    CKRString m_strLastName;
    CKRString m_strLoginName;      // unique in the directory; names the user in every report
    CKRString m_strCompany;
    uint8_t m_bCustomer;           // the user is a customer (beside the other flags: no room lost)
    uint8_t m_bActive;             // the user may work
    uint8_t m_bOutsideChange;      // made or merged from outside the directory
    uint8_t m_bBaseFlag1;          // carried by the base's form only
    uint8_t m_bCanChangePassword;  // the user may change the own password
    uint8_t m_bBaseFlag2;          // carried by the base's form only
    uint8_t m_bCanReceiveEmail;    // answered by CanUserReceiveEmail
    uint8_t m_bSingleSignOn;       // may log in by single sign-on
    CKRString m_strInitials;       // middle initials
};

// -1, 0 or 1 by CompareStrings of the two preferred names in the given form;
// a null user goes first (two nulls are equal).
int CompareUsers(const CUserBase* a, const CUserBase* b, short form);
// The same, leaving the two preferred names in nameA and nameB.
int CompareUsers(const CUserBase* a, const CUserBase* b, short form, CKRString& nameA, CKRString& nameB);

// Login names are one login when the user directory keeps and finds them
// as one: its table keeps a login without the white space at its ends, and
// a login is looked up ignoring letter case as the ignore-case comparison
// of CKRString folds it, each upper-case letter to its lower-case form
// ("alice", "Alice " and " ALICE" are one login; so are the Kelvin sign
// and k). Nothing else is folded: a dotless i and i, a long s and s, the
// micro sign and mu, a final sigma and sigma, "bob\U0001F600" and
// "bob\U0001F601", a composed and a decomposed accent, or a name with a
// zero-width space inside are different logins. Every comparison that
// decides a name conflict, a merge or a login goes through these.
// The login as the table keeps it; empty when it holds only white space.
CKRString StoredLoginName(const CKRString& login);
// -1, 0 or 1: CompareStringsDistinct of the two logins as the table keeps
// them: letter case folds as the ignore-case comparison folds it, and
// every other difference of a code point (above U+FFFF too) or of an
// ill-formed byte keeps two logins apart.
int CompareLoginNames(const CKRString& a, const CKRString& b);
// The login is well-formed UTF-8: a login that is not is never stored and
// never logs in (no other login could be told apart from it reliably).
bool IsWellFormedLoginName(const CKRString& login);
// The two logins as the table keeps them are equal in exact letter case.
bool SameLoginNameExactly(const CKRString& a, const CKRString& b);

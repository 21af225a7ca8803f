// CKRString helpers of password entry fields: a stored password is never
// shown; a field shows asterisks (or the placeholder kGenericPasswordStr)
// and a changed field text becomes the new password.
#include "KRString.h"

#include <cstring>

CKRString CKRString::GetWebPasswordHiddenString() const
{
    CKRString hidden;
    // There is one asterisk per stored byte, not per character, so a two-byte UTF-8 letter shows
    // as two.
    hidden.AppendMultiple('*', static_cast<int>(m_nByteLength));
    return hidden;
}

bool CKRString::IsWebPasswordHiddenStringChanged(const char* field) const
{
    return std::strcmp(field != nullptr ? field : "", GetWebPasswordHiddenString().GetSafeStringPtr()) != 0;
}

void CKRString::UpdateFromWebPasswordHiddenString(const char* field)
{
    // The stored text is replaced only when the field differs from its own mask. With "abc"
    // stored, "***" keeps it, while "****" becomes the new password.
    if (IsWebPasswordHiddenStringChanged(field))
        *this = field;
}

void CKRString::HidePasswordForWebUser()
{
    *this = GetWebPasswordHiddenString();
}

void CKRString::UpdateIfInParamNotReservedPwdStr(const CKRString& text)
{
    if (text.Compare(kGenericPasswordStr) != 0)
        *this = text;
}

bool CKRString::ValidatePasswordAgainstConfirmation(const CKRString& entered, const CKRString& confirmation,
                                                    CKRString* message) const
{
    return ValidatePasswordAgainstConfirmation(*this, entered, confirmation, message);
}

bool CKRString::ValidatePasswordAgainstConfirmation(const CKRString& stored, const CKRString& entered,
                                                    const CKRString& confirmation, CKRString* message)
{
    const char* reason = nullptr;
    // An entry other than the placeholder is a new password. It only has to match its
    // confirmation, and the stored password is not consulted.
    if (entered.Compare(kGenericPasswordStr) != 0) {
        if (confirmation.Compare(entered) != 0)
            reason = "The entered password is not the same as the confirmed password.\r\n"
                     "Make sure you have typed in the correct password to confirm the password.";
    } else if (confirmation.IsEmpty()) {
        // The placeholder with no confirmation: the password stays.
    } else if (confirmation.Compare(kGenericPasswordStr) == 0) {
        // This test comes before the one against the stored password, so the placeholder is
        // refused as a confirmation even if it equals the stored text.
        reason = "The entered password is a reserved password and cannot be used.\r\n"
                 "Please enter a new password.";
    } else if (confirmation.Compare(stored) != 0) {
        // With the placeholder entered, any other confirmation passes only if it repeats the
        // stored password.
        reason = "You must retype and confirm the password for security purposes.";
    }
    // On success message is left untouched, so the return value must decide whether its text
    // applies.
    if (reason != nullptr && message != nullptr)
        *message = reason;
    return reason == nullptr;
}

// Password entry helpers of CKRString: the row of asterisks a field shows
// and the check of a password against its confirmation.
#include <gtest/gtest.h>

#include <string>

#include "KRString.h"

namespace {

// Stands for "password not changed". A form can send this text back instead of a new password, so
// it must not be stored as one.
const char* const kPlaceholder = CKRString::kGenericPasswordStr;

TEST(KRStringPasswordTest, HiddenFieldText)
{
    // The literal is split because a hex escape takes all hex digits that follow, so the c of
    // "cret" would be read into \xA9.
    CKRString password("s\xC3\xA9" "cret");  // 7 bytes
    // The row has one asterisk per byte, not per character: six characters here, but seven
    // asterisks.
    EXPECT_STREQ(password.GetWebPasswordHiddenString().GetSafeStringPtr(), "*******");
    EXPECT_FALSE(password.IsWebPasswordHiddenStringChanged("*******"));
    EXPECT_TRUE(password.IsWebPasswordHiddenStringChanged("******"));

    password.UpdateFromWebPasswordHiddenString("*******");  // unchanged field
    EXPECT_STREQ(password.GetSafeStringPtr(), "s\xC3\xA9" "cret");
    password.UpdateFromWebPasswordHiddenString("new");
    EXPECT_STREQ(password.GetSafeStringPtr(), "new");

    // The reserved text leaves the stored password as it is; the next call shows that an ordinary
    // text replaces it.
    password.UpdateIfInParamNotReservedPwdStr(CKRString(kPlaceholder));
    EXPECT_STREQ(password.GetSafeStringPtr(), "new");
    password.UpdateIfInParamNotReservedPwdStr(CKRString("other"));
    EXPECT_STREQ(password.GetSafeStringPtr(), "other");

    // This overwrites the password itself, so "other" is lost and five asterisks remain.
    password.HidePasswordForWebUser();
    EXPECT_STREQ(password.GetSafeStringPtr(), "*****");
}

TEST(KRStringPasswordTest, ValidateAgainstConfirmation)
{
    struct Case {
        const char* stored;
        const char* entered;
        const char* confirmation;
        bool valid;
        const char* message;
    };
    const char* const differs =
        "The entered password is not the same as the confirmed password.\r\n"
        "Make sure you have typed in the correct password to confirm the password.";
    const char* const reserved =
        "The entered password is a reserved password and cannot be used.\r\nPlease enter a new password.";
    const char* const retype = "You must retype and confirm the password for security purposes.";
    // With the placeholder entered, the confirmation decides: empty means no change, the
    // placeholder again is refused as reserved, the stored password is accepted, and other text
    // asks for a retype.
    const Case cases[] = {
        {"old", "new", "new", true, ""},
        {"old", "new", "New", false, differs},
        {"old", "", "", true, ""},
        {"old", kPlaceholder, "", true, ""},           // unchanged
        {"old", kPlaceholder, kPlaceholder, false, reserved},
        {kPlaceholder, kPlaceholder, kPlaceholder, false, reserved},
        {"old", kPlaceholder, "old", true, ""},
        {"old", kPlaceholder, "wrong", false, retype},
    };
    for (const Case& c : cases) {
        // A fresh message for each row, so a text left by an earlier failure cannot satisfy a
        // later row.
        CKRString message;
        const CKRString stored(c.stored);
        EXPECT_EQ(stored.ValidatePasswordAgainstConfirmation(CKRString(c.entered), CKRString(c.confirmation), &message),
                  c.valid)
            << c.entered << " / " << c.confirmation;
        EXPECT_STREQ(message.GetSafeStringPtr(), c.message);
        // The static form takes the stored password as its first argument. The null message
        // pointer shows that the verdict does not depend on a caller wanting the text.
        EXPECT_EQ(CKRString::ValidatePasswordAgainstConfirmation(stored, CKRString(c.entered),
                                                                 CKRString(c.confirmation), nullptr),
                  c.valid);
    }
}

}  // namespace

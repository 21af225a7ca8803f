// Password rules and the user directory's options record: both stored forms
// against the independent encoder, every refusal code with its message,
// byte classes in any locale, the range checks with the four-line sum text,
// and the user record's password check.
#include "KRPasswordOptions.h"

#include "../scm/DamagedInput.h"
#include "LSDbOptions.h"
#include "UserChildRecords.h"
#include "UserFixture.h"
#include "VKUser.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace
{

using userfixture::At;
using userfixture::FixedClock;
using userfixture::ImageFromScript;

// Seconds in one day. The table below gives ages in days, and multiplying by this turns them into
// an offset from FixedClock::kSeconds.
constexpr double kDay = 86400.0;

// The rules PASSWORD_RULES of user_image.py describes.
CKRPasswordOptions FixtureRules()
{
    // These values have to stay equal to those the script encodes. The byte comparisons here and
    // in the options record test depend on it, so a change on one side needs the same change on
    // the other.
    CKRPasswordOptions rules;
    rules.m_nMinLength = 8;
    rules.m_nMinLetters = 2;
    rules.m_nMinDigits = 1;
    rules.m_nMinOthers = 1;
    rules.m_bNotUserName = 1;
    rules.m_bNoNamesInside = 0;
    rules.m_nExpiryDays = 90;
    rules.m_nReuseOption = CKRPasswordOptions::kPswdReuseCannotReuseForDays;
    rules.m_nReuseDays = 30;
    return rules;
}

// Works for any record that has WriteMembersToReqBuffer. The tests compare records through these
// bytes instead of field by field, so a failure prints both forms as hex.
template <class Record>
ByteImage WrittenForm(const Record& record)
{
    CKRReqBuffer buffer;
    record.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

TEST(PasswordRules, FormMatchesIndependentEncoder)
{
    const ByteImage expected = ImageFromScript("password_rules");
    ASSERT_EQ(expected.size(), CKRPasswordOptions::kFormBytes);
    EXPECT_EQ(WrittenForm(FixtureRules()).Hex(), expected.Hex());

    CKRPasswordOptions read;
    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    buffer.m_bStrict = true;
    read.ReadMembersFromReqBuffer(buffer);
    // The writer was checked against the script just above, so writing the record again now tests
    // the reader: a field that was read wrongly or dropped shows up as differing bytes.
    EXPECT_EQ(WrittenForm(read).Hex(), expected.Hex());
    const CKRPasswordOptions copy(read);
    EXPECT_EQ(WrittenForm(copy).Hex(), expected.Hex());
    // Init is called on a filled copy, not on a new object, so a nonzero fixture value that it
    // left in place would appear in the bytes.
    CKRPasswordOptions reset = copy;
    reset.Init();
    // Four 32-bit counts, two flag bytes and three 16-bit values make 16 + 2 + 6 = 24 bytes, all
    // zero after the reset.
    EXPECT_EQ(WrittenForm(reset).Hex(), ByteImage().i32(0).i32(0).i32(0).i32(0).u8(0).u8(0).i16(0).i16(0).i16(0).Hex());
}

struct RuleCase
{
    const char* name;
    // Plain ints keep the rows short. The loop narrows the flags and the reuse values to the
    // widths of the record's members.
    int minLength, minLetters, minDigits, minOthers, notUser, noNames, reuseOption, reuseDays;
    const char* password;
    const char* first;
    const char* last;
    double oldPasswordDaysAgo;  // < 0: no old password
    // Also decides whether the row is run through the user record, whose check has no such switch.
    bool checkReuse;
    int code;
    const char* message;
};

TEST(PasswordRules, ValidateGivesTheFirstBrokenRuleAndItsMessage)
{
    // The old passwords are dated back from this clock's fixed time, so the reuse rows do not
    // depend on the day the test runs.
    FixedClock clock;
    // Most rows switch on a single rule, so the expected code can only come from that rule. The
    // last row breaks codes 1 to 6 at once: "alee" has 4 bytes of 9, too few of each class, and
    // equals the login name. It must still give 1. The reuse rows mark the boundary: with a 30-day
    // limit, an age of 10 days is refused and an age of exactly 30 is accepted. Lengths count
    // bytes, so four two-byte characters meet a minimum of 8.
    const RuleCase cases[] = {
        {"no rules, empty password", 0, 0, 0, 0, 0, 0, 0, 0, "", "Ann", "Lee", -1, true, 0, ""},
        {"seven of eight", 8, 0, 0, 0, 0, 0, 0, 0, "abc1234", "Ann", "Lee", -1, true, 1,
         "Passwords entered in this project must be at least 8 characters long."},
        {"four two-byte characters are eight bytes", 8, 0, 0, 0, 0, 0, 0, 0, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "",
         "", -1, true, 0, ""},
        {"one letter of two", 0, 2, 0, 0, 0, 0, 0, 0, "a1!", "", "", -1, true, 2,
         "Passwords entered in this project must contain at least 2 letter characters (eg. A - z)."},
        {"one digit of three", 0, 0, 3, 0, 0, 0, 0, 0, "ab1", "", "", -1, true, 3,
         "Passwords entered in this project must contain at least 3 numeric characters. (eg. 0 - 9)."},
        {"an accented letter is two other bytes", 0, 0, 0, 2, 0, 0, 0, 0, "\xC3\xA9", "", "", -1, true, 0, ""},
        {"two other bytes of three", 0, 0, 0, 3, 0, 0, 0, 0, "\xC3\xA9", "", "", -1, true, 4,
         "Passwords entered in this project must contain at least 3 non-alphanumeric characters (eg. !, @, #, "
         "$, etc...)."},
        {"the login name in other case", 0, 0, 0, 0, 1, 0, 0, 0, "ALEE", "Ann", "Lee", -1, true, 5,
         "The password entered in this project cannot be the same as the username."},
        {"the last name inside in other case", 0, 0, 0, 0, 0, 1, 0, 0, "xxLEEyy", "", "Lee", -1, true, 6,
         "The password entered in this project cannot contain the username, first name, or last name."},
        {"the login name inside", 0, 0, 0, 0, 0, 1, 0, 0, "my-alee-1", "", "", -1, true, 6,
         "The password entered in this project cannot contain the username, first name, or last name."},
        {"used before, never again", 0, 0, 0, 0, 0, 0, 1, 0, "OLD-one", "", "", 400, true, 7,
         "The password has been used previously by this user and cannot be reused."},
        {"used before, reuse not checked", 0, 0, 0, 0, 0, 0, 1, 0, "old-one", "", "", 400, false, 0, ""},
        {"set 10 days ago, 30 days", 0, 0, 0, 0, 0, 0, 2, 30, "old-one", "", "", 10, true, 8,
         "The password has been used previously by this user and cannot be reused for 30 days."},
        {"set 30 days ago, 30 days", 0, 0, 0, 0, 0, 0, 2, 30, "old-one", "", "", 30, true, 0, ""},
        {"reuse days 0", 0, 0, 0, 0, 0, 0, 2, 0, "old-one", "", "", 10, true, 0, ""},
        {"not used before", 0, 0, 0, 0, 0, 0, 1, 0, "new-one", "", "", 10, true, 0, ""},
        {"length is judged first", 9, 9, 9, 9, 1, 1, 1, 0, "alee", "", "", 10, true, 1,
         "Passwords entered in this project must be at least 9 characters long."},
    };
    for (const RuleCase& c : cases)
    {
        CKRPasswordOptions rules;
        rules.m_nMinLength = c.minLength;
        rules.m_nMinLetters = c.minLetters;
        rules.m_nMinDigits = c.minDigits;
        rules.m_nMinOthers = c.minOthers;
        rules.m_bNotUserName = static_cast<uint8_t>(c.notUser);
        rules.m_bNoNamesInside = static_cast<uint8_t>(c.noNames);
        rules.m_nReuseOption = static_cast<int16_t>(c.reuseOption);
        rules.m_nReuseDays = static_cast<int16_t>(c.reuseDays);
        COldPasswordList old;
        // A negative age leaves the list empty, which is a different case from the null list
        // passed after the loop.
        if (c.oldPasswordDaysAgo >= 0)
        {
            // The list takes over the entry; nothing in the test deletes it.
            auto* entry = new COldPassword;
            // The case differs from both "old-one" and "OLD-one" in the table, so the reuse rows
            // pass only if old passwords are compared without regard to case.
            entry->m_strPassword = "old-ONE";
            // For an age of 10 this is kSeconds - 864000.
            entry->m_dtLastUsed = At(FixedClock::kSeconds - c.oldPasswordDaysAgo * kDay);
            old.AddOldPasswordToList(entry);
        }
        const int code = rules.Validate(c.password, "alee", c.first, c.last, &old, c.checkReuse);
        EXPECT_EQ(code, c.code) << c.name;
        // Starting with text in the string shows that GetErrorStr replaces it, also for code 0,
        // where the message has to end up empty.
        CKRString message("stale");
        rules.GetErrorStr(code, message);
        EXPECT_STREQ(message.GetSafeStringPtr(), c.message) << c.name;

        // The user record's check gives the same answer and message.
        CVKUser user;
        user.m_strLoginName = "alee";
        user.m_strFirstName = c.first;
        user.m_strLastName = c.last;
        user.m_strPassword = c.password;
        // The index counts from 1. The entry is cloned because the list and the user each need one
        // of their own. Rows without an old password pass a null pointer, which the call has to
        // accept.
        user.GetOldPasswords().AddOldPasswordToList(old.FetchOldPasswordAt(1) ? old.FetchOldPasswordAt(1)->Clone()
                                                                                  : nullptr);
        CKRString error;
        // ValidatePassword takes no reuse flag. The row that turns the reuse check off therefore
        // has no matching answer from the user record and is left out.
        if (c.checkReuse)
        {
            EXPECT_EQ(user.ValidatePassword(error, rules), c.code == 0) << c.name;
            EXPECT_STREQ(error.GetSafeStringPtr(), c.message) << c.name;
        }
    }
    CKRString message("stale");
    // 8 is the highest code in the table. A code beyond it must clear the string instead of
    // leaving "stale" behind.
    FixtureRules().GetErrorStr(9, message);
    EXPECT_TRUE(message.IsEmpty());
    // The reuse check is on but there is no list at all. "x" is one byte of the required eight, so
    // the length rule answers with 1.
    EXPECT_EQ(FixtureRules().Validate("x", "alee", "", "", nullptr, true), 1);
}

TEST(PasswordRules, ValidatePasswordWithoutLoginChecksNothing)
{
    // The login name stays empty. "x" would break the eight-byte minimum, so success here shows
    // that the rules are skipped for a user without a login name.
    CVKUser user;
    user.m_strPassword = "x";
    CKRString error;
    EXPECT_TRUE(user.ValidatePassword(error, FixtureRules()));
    EXPECT_TRUE(error.IsEmpty());
}

TEST(PasswordRules, BytesAreClassifiedAsAsciiInAnyLocale)
{
    // A null locale only asks for the current setting and changes nothing.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied into a string because later setlocale calls may overwrite the storage behind the
    // returned pointer.
    const std::string saved = previous != nullptr ? previous : "C";
    // The empty name selects the locale of the environment, so this pass can differ from machine
    // to machine while the expected counts stay the same.
    for (const char* locale : {"C", "C.UTF-8", ""})
    {
        // Null means the locale is not installed here; the setting is then unchanged, and the pass
        // is skipped rather than failed.
        if (std::setlocale(LC_CTYPE, locale) == nullptr)
            continue;
        const CKRPasswordOptions rules;
        const CKRString text("aB3\xC3\xA9!\xE2\x82\xAC");  // a B 3 é ! €
        EXPECT_EQ(rules.GetNumOfAlphaChars(text), 2) << locale;
        EXPECT_EQ(rules.GetNumOfNumericChars(text), 1) << locale;
        // Counted in bytes: two for é, one for the exclamation mark and three for €, six in all.
        EXPECT_EQ(rules.GetNumOfNonAlphaNumericChars(text), 2 + 1 + 3) << locale;
        // An empty string is found inside any text. Empty names must therefore be passed over, or
        // a user without names could have no password accepted.
        EXPECT_FALSE(rules.ContainsUserFirstLastName("abc", "", "", "")) << locale;
    }
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::setlocale(LC_CTYPE, saved.c_str());
}

// The options record LSDB_OPTIONS of user_image.py describes.
void FillOptions(CLSDbOptions& options)
{
    options.m_nMessageLogLevel = 3;
    options.m_nSystemLogLevel = 2;
    options.m_bFullStartupLog = 1;
    options.m_bWarnIfNotService = 0;
    options.m_bTransactionEncryption = 1;
    // 50000 does not fit a signed 16-bit member and is held as 50000 - 65536 = -15536. The bits
    // are the same, so the written form still carries 50000.
    options.m_nPort = static_cast<int16_t>(50000);
    options.m_strCommPassword = "Comm-Secret-4";
    options.m_bWarnEmptyAdminPassword = 0;
    options.m_bWarnEmptyCommPassword = 1;
    options.m_nLDAPSupport = static_cast<int32_t>(0x80000001u);
    options.m_nLDAPSyncFrequency = 15;
    options.m_dtLDAPSyncTime = At(63400000000.0);
    options.m_bLoginRenameEnabled = 0;
    options.m_passwordRules = FixtureRules();
}

TEST(LSDbOptions, DefaultsFormAndCopies)
{
    const CLSDbOptions fresh;
    // A new record is not all zeros: five of its six single-byte flags start at 1, and the date is
    // written as unset. The password rules come last, in their own form.
    EXPECT_EQ(WrittenForm(fresh).Hex(), ByteImage()
                                            .i16(0)
                                            .i16(0)
                                            .u8(0)
                                            .u8(1)
                                            .u8(1)
                                            .u16(0)
                                            .str("")
                                            .u8(1)
                                            .u8(1)
                                            .u32(0)
                                            .i16(0)
                                            .dtUnset()
                                            .u8(1)
                                            .append(WrittenForm(CKRPasswordOptions()))
                                            .Hex());

    CLSDbOptions options;
    FillOptions(options);
    const ByteImage expected = ImageFromScript("lsdb_options");
    // The options form contains the rules' form, so it must be longer. This also stops the test on
    // an empty image, for which the truncation run at the end would prove nothing.
    ASSERT_GT(expected.size(), CKRPasswordOptions::kFormBytes);
    EXPECT_EQ(WrittenForm(options).Hex(), expected.Hex());

    CLSDbOptions read;
    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    buffer.m_bStrict = true;
    read.ReadMembersFromReqBuffer(buffer);
    // Nothing may be left over: the reader has to consume exactly what the writer produces.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    EXPECT_EQ(read.m_nPort, -15536);                  // written unsigned, read signed
    EXPECT_EQ(read.m_nLDAPSupport, -2147483647);      // likewise
    EXPECT_EQ(WrittenForm(read).Hex(), expected.Hex());

    CLSDbOptions copy;
    options.Clone(copy);
    EXPECT_STREQ(copy.m_strCommPassword.GetSafeStringPtr(), "Comm-Secret-4");
    EXPECT_EQ(WrittenForm(copy).Hex(), expected.Hex());

    // Each call reads into a new record, so nothing from one damaged read carries over to the
    // next.
    ReadEveryTruncation(expected, [](CKRReqBuffer& b) { CLSDbOptions().ReadMembersFromReqBuffer(b); });
}

TEST(LSDbOptions, PasswordRuleRanges)
{
    // The space before each line break is part of the message and is compared exactly.
    const char* const kSum = "The sum of the \"Minimum number of letter characters in password,\" \n"
                             "\"Minimum number of numeric characters in password,\" and \n"
                             "\"Minimum number of non-alphanumeric characters in password\" fields \n"
                             "must be less than or equal to 32.";
    // The limit of 32 is inclusive, for each field and for the sum. 10 + 10 + 12 = 32 passes,
    // while 12 + 12 + 9 = 33 fails although each part is in range. The length is not part of the
    // sum, as the second row has 32 there too. With several fields out of range, the length is
    // reported first.
    struct Case
    {
        int length, letters, digits, others;
        const char* error;
    } const cases[] = {
        {0, 0, 0, 0, ""},
        {32, 10, 10, 12, ""},
        {0, 12, 12, 9, kSum},
        {40, 0, 0, 0, "The \"Minimum password length\" field must be an integer between 0 and 32."},
        {-1, 0, 0, 0, "The \"Minimum password length\" field must be an integer between 0 and 32."},
        {0, 33, 0, 0,
         "The \"Minimum number of letter characters in password\" field must be an integer between 0 and 32."},
        {0, 0, -5, 0,
         "The \"Minimum number of numeric characters in password\" field must be an integer between 0 and 32."},
        {0, 0, 0, 33,
         "The \"Minimum number of non-alphanumeric characters in password\" field must be an integer between 0 "
         "and 32."},
        {99, 99, 0, 0, "The \"Minimum password length\" field must be an integer between 0 and 32."},
    };
    for (const Case& c : cases)
    {
        CLSDbOptions options;
        options.m_passwordRules.m_nMinLength = c.length;
        options.m_passwordRules.m_nMinLetters = c.letters;
        options.m_passwordRules.m_nMinDigits = c.digits;
        options.m_passwordRules.m_nMinOthers = c.others;
        CKRString error("stale");
        // An empty expected text stands for a valid record, so the table needs no separate result
        // column. On success the error string must also be cleared of "stale".
        EXPECT_EQ(options.Validate(error), *c.error == 0) << c.error;
        EXPECT_STREQ(error.GetSafeStringPtr(), c.error);
    }
}

} // namespace

// The user-directory server's options record: its form against the
// independent encoder (member 30 absent), setting options from text
// (clamps, flags that only set, empty and unknown codes), the import
// intervals, the 255-byte limit cut at a character boundary, and the
// e-mail tracking check.
#include "ServerDbOptions.h"

#include "../scm/DamagedInput.h"
#include "UserFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using userfixture::ImageFromScript;

// Packs a four-letter code into the number SetFieldText takes, the first letter in the highest
// byte: "WTIM" gives 0x5754494D. The text must have at least four characters, since all four are
// read unchecked.
constexpr unsigned long Code(const char* c)
{
    // Going through uint8_t first keeps a char above 0x7F from spreading its sign over the higher
    // bytes, and the 32-bit unsigned type keeps the shift by 24 out of the sign bit of an int.
    return static_cast<unsigned long>(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                                      uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3])));
}

// The tests compare two records by comparing these bytes. Records that differ just in member 30
// therefore count as equal here, so that member needs its own check.
ByteImage Written(const CServerDbOptions& options)
{
    CKRReqBuffer buffer;
    options.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// The record SERVER_OPTIONS of user_image.py describes, and member 30.
void Fill(CServerDbOptions& o)
{
    o.m_nWTIM = 30;
    o.m_nSDLL = 1;
    o.m_nNTLL = 2;
    o.m_nEMLL = 3;
    o.m_strEMAD = "admin@example.com";
    o.m_bSMTP = 1;
    o.m_bONEM = 1;
    o.m_strHOST = "smtp.example.com";
    o.m_strSPRO = "smtp-user";
    o.m_strSPWD = "Smtp-Secret-7";
    o.m_bMAPI = 0;
    o.m_strMPWD = "Mapi-Secret-8";
    o.m_strMPRO = "mapi";
    o.m_strWLCM = "Welcome";
    o.m_bPSMT = 1;
    o.m_bPMAP = 0;
    o.m_strEMRT = "return@example.com";
    o.m_bSLOG = 1;
    o.m_bSWRN = 0;
    o.m_nEMTP = 4;
    o.m_nSTIM = 20;
    o.m_bUTEN = 1;
    o.m_strLSPW = "Ls-Secret-9";
    o.m_nLSUC = 3;
    o.m_strMember26 = "m26";
    o.m_bEMFL = 1;
    o.m_strMember28 = "m28";
    o.m_strMember29 = "m29";
    // Set although the form leaves it out: if a change made the writer include it, the bytes would
    // no longer match the independent encoder's.
    o.m_strMember30 = "member 30";
    o.m_strMember31 = "m31";
    // A byte other than 0 or 1, so a writer that reduced this member to a plain flag would show up
    // in the comparison.
    o.m_bMember32 = 7;
    o.m_strMember33 = "m33";
    o.m_bAUCE = 1;
    o.m_nAUCI = 12;
    o.m_bAUPN = 0;
    o.m_nAUEO = -4;
    o.m_bAUBN = 1;
    o.m_strAUSA = "sender@example.com";
    o.m_nAUST = 2;
    o.m_strAURA = "reply@example.com";
    o.m_nSPPT = 587;
    o.m_bETEN = 1;
    o.m_strETHO = "pop.example.com";
    o.m_nETPO = 995;
    o.m_nETIN = 5;
    o.m_nETOT = 30;
    o.m_strETAN = "tracker";
    o.m_strETPW = "Track-Secret-10";
    o.m_bETCK = 1;
    o.m_strETAC = "account";
}

TEST(ServerDbOptions, FormMatchesIndependentEncoderWithoutMember30)
{
    CServerDbOptions options;
    Fill(options);
    const ByteImage expected = ImageFromScript("server_options");
    // Stops the test when the script delivers nothing useful, as the comparisons below would say
    // little about an almost empty image.
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(Written(options).Hex(), expected.Hex());

    CServerDbOptions read;
    // A marker put in before the read: it must survive, which shows that reading neither
    // overwrites nor clears a member the form does not carry.
    read.m_strMember30 = "the reader's own";
    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    buffer.m_bStrict = true;
    read.ReadMembersFromReqBuffer(buffer);
    // Nothing left over means the reader took the form to its last field; a field forgotten at the
    // end would leave bytes here.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    EXPECT_EQ(Written(read).Hex(), expected.Hex());
    EXPECT_STREQ(read.m_strMember30.GetSafeStringPtr(), "the reader's own");

    CServerDbOptions copy;
    // Clone fills its argument and, unlike a write followed by a read, carries member 30 across.
    // It cannot be replaced by a round trip through the buffer.
    options.Clone(copy);
    EXPECT_EQ(Written(copy).Hex(), expected.Hex());
    EXPECT_STREQ(copy.m_strMember30.GetSafeStringPtr(), "member 30");

    // Each call reads into a new options object, so nothing that one cut form left behind reaches
    // the next.
    ReadEveryTruncation(expected, [](CKRReqBuffer& b) { CServerDbOptions().ReadMembersFromReqBuffer(b); });
}

TEST(ServerDbOptions, Defaults)
{
    const CServerDbOptions o;
    EXPECT_EQ(o.m_nWTIM, 15);
    EXPECT_EQ(o.m_nSPPT, 25);
    EXPECT_EQ(o.m_bSWRN, 1);
    EXPECT_EQ(o.m_nEMTP, 1);
    EXPECT_EQ(o.m_nSTIM, 10);
    EXPECT_EQ(o.m_nLSUC, 2);
    EXPECT_EQ(o.m_nAUST, 1);
    EXPECT_EQ(o.m_nETPO, 110);
    EXPECT_EQ(o.m_nETIN, 1);
    EXPECT_EQ(o.m_nETOT, 20);
    EXPECT_TRUE(o.m_strEMAD.IsEmpty() && o.m_strSPWD.IsEmpty() && o.m_strETPW.IsEmpty());
    EXPECT_FALSE(o.AreEmailTrackingOptionsSet());
    // Follows from the default m_nLSUC of 2, which stands for 300 seconds.
    EXPECT_EQ(o.GetImportLSUsersIntervalInSeconds(), 300);
}

TEST(ServerDbOptions, SetFieldText)
{
    // One row per call of SetFieldText. In these rows the answer is 0 for a text taken, 1 for an
    // unknown code and 3 for an empty text; value fetches the field to look at afterwards as an
    // int, so fields of different types fit one table.
    struct Case
    {
        const char* code;
        const char* text;
        uint8_t answer;
        std::function<int(const CServerDbOptions&)> value;
        int expected;
    };
    const auto i16 = [](int16_t CServerDbOptions::*m) {
        return [m](const CServerDbOptions& o) { return int(o.*m); };
    };
    const auto u8 = [](uint8_t CServerDbOptions::*m) {
        return [m](const CServerDbOptions& o) { return int(o.*m); };
    };
    // Strings are judged by their length alone, so "mail" is expected as 4.
    const auto text = [](CKRString CServerDbOptions::*m) {
        return [m](const CServerDbOptions& o) { return int((o.*m).GetLength()); };
    };
    // Answer 3 does not mean the field was left alone: an empty WTIM ends at its lower clamp 5,
    // not at the default 15, and an empty LSUC ends at 0, not 2. ETPO keeps the low 16 bits, so
    // 65536 (0x10000) becomes 0, while SPPT reads back unsigned, so -1 becomes 65535.
    const Case cases[] = {
        {"WTIM", "3", 0, i16(&CServerDbOptions::m_nWTIM), 5},
        {"WTIM", "2000", 0, i16(&CServerDbOptions::m_nWTIM), 1440},
        {"WTIM", "", 3, i16(&CServerDbOptions::m_nWTIM), 5},
        {"STIM", "1", 0, i16(&CServerDbOptions::m_nSTIM), 2},
        {"STIM", "99999", 0, i16(&CServerDbOptions::m_nSTIM), 1440},
        {"AUCI", "0", 0, i16(&CServerDbOptions::m_nAUCI), 1},
        {"AUCI", "60", 0, i16(&CServerDbOptions::m_nAUCI), 52},
        {"SMTP", "0", 0, u8(&CServerDbOptions::m_bSMTP), 1},  // set before: stays
        {"SWRN", "0", 0, u8(&CServerDbOptions::m_bSWRN), 1},  // cannot be turned off
        {"MAPI", "1", 0, u8(&CServerDbOptions::m_bMAPI), 1},
        {"ETEN", "0", 0, u8(&CServerDbOptions::m_bETEN), 0},  // set before: cleared
        {"UTEN", "1", 0, u8(&CServerDbOptions::m_bUTEN), 1},
        {"ETCK", "2", 0, u8(&CServerDbOptions::m_bETCK), 0},
        {"HOST", "", 3, text(&CServerDbOptions::m_strHOST), 0},
        {"HOST", "mail", 0, text(&CServerDbOptions::m_strHOST), 4},
        {"LSUC", "", 3, i16(&CServerDbOptions::m_nLSUC), 0},
        {"ETPO", "65536", 0, i16(&CServerDbOptions::m_nETPO), 0},  // kept as 16 bits
        {"SPPT", "-1", 0, [](const CServerDbOptions& o) { return int(o.m_nSPPT); }, 65535},
        {"AUEO", "-7", 0, i16(&CServerDbOptions::m_nAUEO), -7},
        {"SUPW", "x", 0, text(&CServerDbOptions::m_strLSPW), 0},
        {"SUPW", "", 3, text(&CServerDbOptions::m_strLSPW), 0},
        {"XXXX", "1", 1, i16(&CServerDbOptions::m_nWTIM), 15},
    };
    for (const Case& c : cases)
    {
        CServerDbOptions o;
        // Both flags start at 1 so that the text "0" can tell the two kinds apart: SMTP only ever
        // sets and stays 1, ETEN follows the text and drops to 0.
        o.m_bSMTP = 1;
        o.m_bETEN = 1;
        CKRString value(c.text);
        EXPECT_EQ(o.SetFieldText(Code(c.code), value), c.answer) << c.code << " " << c.text;
        EXPECT_EQ(c.value(o), c.expected) << c.code << " " << c.text;
    }

    // An unknown code changes nothing at all.
    CServerDbOptions o;
    CKRString value("1");
    EXPECT_EQ(o.SetFieldText(0, value), 1);
    EXPECT_EQ(Written(o).Hex(), Written(CServerDbOptions()).Hex());
}

TEST(ServerDbOptions, ImportIntervalsAndTabs)
{
    // Pairs of m_nLSUC and the seconds expected. Values outside 1 to 5, negative ones included,
    // fall back to 300, the same as the value 2.
    const int intervals[][2] = {{1, 60}, {2, 300}, {3, 600}, {4, 1800}, {5, 3600}, {0, 300}, {6, 300}, {-1, 300}};
    for (const auto& row : intervals)
    {
        CServerDbOptions o;
        o.m_nLSUC = static_cast<int16_t>(row[0]);
        EXPECT_EQ(o.GetImportLSUsersIntervalInSeconds(), row[1]) << row[0];
    }
    // Tabs count from 1 to 8; the checks stand on both sides of each end.
    EXPECT_FALSE(CServerDbOptions::IsValidTabSelection(0));
    EXPECT_TRUE(CServerDbOptions::IsValidTabSelection(1));
    EXPECT_TRUE(CServerDbOptions::IsValidTabSelection(8));
    EXPECT_FALSE(CServerDbOptions::IsValidTabSelection(9));
}

TEST(ServerDbOptions, LimitedValuesAreCutAtACharacterBoundary)
{
    // 254 ASCII bytes and then two-byte characters: byte 255 is the first
    // half of a character, so the cut keeps 254 bytes.
    std::string longText(254, 'a');
    // Adds 23 characters of two bytes each: 254 + 46 = 300 bytes.
    for (int i = 0; i < 23; ++i)
        longText += "\xC3\xA9";
    ASSERT_EQ(longText.size(), 300u);
    CServerDbOptions o;
    o.m_strEMAD = longText.c_str();
    o.m_strETPW = std::string(300, 'p').c_str();
    o.m_strHOST = longText.c_str();
    // Exactly at the limit, so it must come through uncut.
    o.m_strAURA = std::string(255, 'r').c_str();
    CKRString error;
    // False reports that something was too long, but the values have already been shortened in
    // place by then, which is why the second call below succeeds on the same object.
    EXPECT_FALSE(o.ValidateOptionValueLengths(error));
    EXPECT_STREQ(error.GetSafeStringPtr(),
                 "All server options values are limited to 255 bytes.  Values that exceed this will be truncated.");
    EXPECT_EQ(o.m_strEMAD.GetLength(), 254u);
    EXPECT_TRUE(CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(o.m_strEMAD.GetSafeStringPtr())));
    // With one byte to a character the cut can use the full 255 bytes.
    EXPECT_EQ(o.m_strETPW.GetLength(), 255u);
    EXPECT_EQ(o.m_strHOST.GetLength(), 300u);  // not a limited option
    EXPECT_EQ(o.m_strAURA.GetLength(), 255u);

    // A fresh string, so that its being empty proves the second call reported nothing.
    CKRString noError;
    EXPECT_TRUE(o.ValidateOptionValueLengths(noError));
    EXPECT_TRUE(noError.IsEmpty());
}

TEST(ServerDbOptions, EmailTrackingNeedsEverythingButThePassword)
{
    CServerDbOptions o;
    Fill(o);
    // Everything else keeps the value from Fill, so a true answer here shows that the password is
    // not required.
    o.m_strETPW.Empty();
    EXPECT_TRUE(o.AreEmailTrackingOptionsSet());
    const std::function<void(CServerDbOptions&)> unset[] = {
        [](CServerDbOptions& x) { x.m_bETEN = 0; },  [](CServerDbOptions& x) { x.m_strETHO.Empty(); },
        [](CServerDbOptions& x) { x.m_strETAN.Empty(); }, [](CServerDbOptions& x) { x.m_strETAC.Empty(); },
        [](CServerDbOptions& x) { x.m_nETPO = 0; },   [](CServerDbOptions& x) { x.m_nETIN = 0; },
        [](CServerDbOptions& x) { x.m_nETOT = 0; },
    };
    for (const auto& change : unset)
    {
        // Each change is made to its own copy. On one shared object the changes would add up, and
        // after the first one the answer would be false whatever the later ones did.
        CServerDbOptions copy;
        o.Clone(copy);
        change(copy);
        EXPECT_FALSE(copy.AreEmailTrackingOptionsSet());
    }
}

} // namespace

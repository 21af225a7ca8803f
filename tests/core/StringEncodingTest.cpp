// Encoding checks and conversions of CKRString, with the Windows-1252 code
// page cross-checked against Python's codec.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "KRPrintableText.h"
#include "KRString.h"

namespace {

std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

const unsigned char* U(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// Reads up to the zero unit, which is not included. A surrogate pair counts as two entries.
std::vector<unsigned> Units(const unsigned short* p)
{
    std::vector<unsigned> out;
    for (; *p; ++p)
        out.push_back(*p);
    return out;
}

// Runs a command and returns its standard output.
std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char block[4096];
    size_t n;
    // Reads in blocks until fread delivers nothing more, so output longer than one block is joined
    // together. If the command could not be started, the result is empty.
    while ((n = fread(block, 1, sizeof(block), pipe)) > 0)
        out.append(block, n);
    pclose(pipe);
    return out;
}

// Sets LC_CTYPE for one test and restores it.
class ScopedCType
{
public:
    explicit ScopedCType(const char* name)
    {
        // The current name is copied before the second setlocale call, which may overwrite the
        // string behind the pointer.
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        m_old = old ? old : "C";
        // An unknown locale name leaves the old setting in force, so a test that depends on the
        // locale has to check ok().
        m_ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~ScopedCType() { std::setlocale(LC_CTYPE, m_old.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok;
};

}  // namespace

TEST(KRStringEncodingTest, CStringRuleDecidesTheEncoding)
{
    // Valid UTF-8 is kept. Otherwise a byte that only Windows-1252 defines, such as 0x80, selects
    // that code page for the whole text, and without one it is Latin-1. That is why 0x81 alone
    // becomes U+0081, but '?' next to 0x80. Some literals are split because a hex escape would
    // swallow a following letter such as 'A'.
    struct { const char* in; const char* utf8; } cases[] = {
        {"\xE9", "\xC3\xA9"},                                  // Latin-1
        {"\x93" "A\x94", "\xE2\x80\x9C" "A\xE2\x80\x9D"},     // Windows-1252 quotes
        {"\x81", "\xC2\x81"},                                  // undefined in 1252: Latin-1
        {"\x80\x81", "\xE2\x82\xAC?"},                         // 1252, 0x81 undefined
        {"\xBC", "\xC2\xBC"},
        {"\x80\xBC", "\xE2\x82\xAC\xC2\xBC"},
        {"\xC3\xA9", "\xC3\xA9"},                              // UTF-8 kept
        {"abc", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(CKRString(c.in)), c.utf8) << c.in;
        CKRString assigned;
        // Assignment has to choose the encoding just as construction does.
        assigned = c.in;
        EXPECT_EQ(Text(assigned), c.utf8);
    }
    // Only the given length is probed and converted.
    EXPECT_EQ(Text(CKRString("\xE9\x80", 1)), "\xC3\xA9");
}

TEST(KRStringEncodingTest, LegalUTF8Checks)
{
    // Rows sit on both sides of the limits. C1 BF would be U+007F, which fits in one byte; E0 9F
    // 80 would be U+07C0, which fits in two; F0 8F BF BF would be U+FFFF, which fits in three. F4
    // 8F BF BF is U+10FFFF, the last code point.
    struct { const char* bytes; unsigned n; bool legal; } cases[] = {
        {"a", 1, true},
        {"\xC2\x80", 2, true},
        {"\xC1\xBF", 2, false},          // overlong
        {"\xE0\x9F\x80", 3, false},      // overlong
        {"\xE0\xA0\x80", 3, true},
        {"\xED\xA0\x80", 3, false},      // surrogate
        {"\xF0\x8F\xBF\xBF", 4, false},  // overlong
        {"\xF4\x90\x80\x80", 4, false},  // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", 4, true},
        {"\xF5\x80\x80\x80", 4, false},
        {"\xE2\x82", 2, false},          // cut short (string form)
        {"\x80", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CKRString::IsLegalUTF8String(U(c.bytes), c.n), c.legal) << c.bytes;
    // Null is refused even with length 0, while an empty range at a real address is legal.
    EXPECT_FALSE(CKRString::IsLegalUTF8String(nullptr, 0));
    EXPECT_TRUE(CKRString::IsLegalUTF8String(U("x"), 0));
    // Five-byte sequences are refused: UTF-8 ends at four bytes.
    EXPECT_FALSE(CKRString::IsLegalUTF8Sequence(U("\xF8\x88\x80\x80\x80"), 5));

    EXPECT_TRUE(CKRString::IsProbableWindows1252String("a\x9F"));
    // 81, 8D, 8F, 90 and 9D have no character in Windows-1252, and A0 lies above the 80 to 9F
    // range that tells it from Latin-1, so none of them counts as a sign.
    EXPECT_FALSE(CKRString::IsProbableWindows1252String("a\x9D\x81\x8D\x8F\x90\xA0"));
    EXPECT_FALSE(CKRString::IsProbableWindows1252String("a\0\x80", 3));    // after a 0
    EXPECT_FALSE(CKRString::IsProbableWindows1252String(nullptr, 3));
}

TEST(KRStringEncodingTest, Windows1252MatchesPythonCodec)
{
    // Prints one line for each byte from 80 to FF with its code point. Bytes the codec cannot
    // decode are written as '?', code 003F, which is also what the conversion here must give.
    std::string expected = Capture(
        "/usr/bin/python3 -c \"import sys\n"
        "for b in range(0x80, 0x100):\n"
        "    try: c = bytes([b]).decode('cp1252')\n"
        "    except UnicodeDecodeError: c = '?'\n"
        "    sys.stdout.write('%02X %04X\\n' % (b, ord(c)))\"");
    // Checked first, so that a missing interpreter shows up as such and not as a difference in the
    // table.
    ASSERT_FALSE(expected.empty()) << "python3 not runnable";
    std::string ours;
    for (int b = 0x80; b < 0x100; ++b) {
        char in[2] = {char(b), 0};
        CKRString s;
        s.SetFromWindows1252(in);
        char line[16];
        // One unit is enough, since the code page has no character above U+FFFF. The line format
        // must match the Python output exactly, as the two texts are compared whole.
        std::snprintf(line, sizeof(line), "%02X %04X\n", b, s.GetUCS2Ptr()[0]);
        ours += line;
    }
    EXPECT_EQ(ours, expected);
}

TEST(KRStringEncodingTest, ToLatin1)
{
    // A character outside Latin-1 gives one '?' however many bytes it takes, but stray bytes are
    // replaced one by one: C3 followed by 'A' loses only the C3.
    struct { const char* utf8; const char* latin1; } cases[] = {
        {"\xE2\x82\xAC", "?"},            // one '?' per character
        {"a\xE2\x82\xAC" "b\xC3\xA9", "a?b\xE9"},
        {"\xC3" "A\x80", "?A?"},            // stray bytes: one '?' each
        {"\xC3\xA9", "\xE9"},
        {"a\xC2\xA0z", "a\xA0z"},
        {"\xF0\x9F\x98\x80", "?"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        CKRString s(CKRString::kConstructUTF8, c.utf8);
        EXPECT_STREQ(s.GetLatin1Ptr(), c.latin1);
    }
    // Pure 7-bit text is handed out as it is stored.
    CKRString ascii("abc");
    // Compares addresses, not text: 7-bit text is the same in both encodings, so no copy is
    // needed.
    EXPECT_EQ(ascii.GetLatin1Ptr(), ascii.GetSafeStringPtr());
    EXPECT_STREQ(CKRString().GetLatin1Ptr(), "");
}

TEST(KRStringEncodingTest, UCS2AndUTF32)
{
    CKRString smile(CKRString::kConstructUTF8, "\xF0\x9F\x98\x80");
    // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
    // give DE00.
    EXPECT_EQ(Units(smile.GetUCS2Ptr()), (std::vector<unsigned>{0xD83D, 0xDE00}));
    const unsigned int* utf32 = smile.GetUTF32Ptr();
    EXPECT_EQ(utf32[0], 0x1F600u);
    EXPECT_EQ(utf32[1], 0u);
    unsigned short unit = 0;
    // The result is the number of bytes used. One unit cannot hold this character, so U+FFFD is
    // stored, yet all 4 bytes are consumed.
    EXPECT_EQ(CKRString::UTF8CharToUCS2Char(U("\xF0\x9F\x98\x80"), 4, &unit), 4);
    EXPECT_EQ(unit, 0xFFFD);
    // Three bytes are too few for a four-byte sequence, so the call fails with -1.
    EXPECT_EQ(CKRString::UTF8CharToUCS2Char(U("\xF0\x9F\x98\x80"), 3, &unit), -1);
    EXPECT_EQ(CKRString::UTF8CharToUCS2Char(U("\xC3\xA9"), 2, &unit), 2);
    EXPECT_EQ(unit, 0xE9);
    EXPECT_EQ(CKRString::UTF8CharToUCS2Char(nullptr, 2, &unit), -1);

    // A broken surrogate ends the conversion.
    const unsigned short lonelyHigh[] = {0xD800, 0x0041};
    const unsigned short lonelyLow[] = {0x0041, 0xDC00, 0x0042};
    const unsigned short pair[] = {0x0041, 0xD83D, 0xDE00, 0x0042};
    CKRString s;
    s.SetFromUCS2(lonelyHigh, 2, false);
    EXPECT_EQ(Text(s), "");
    // Text before the lone low surrogate is kept; the 'B' after it is never reached.
    s.SetFromUCS2(lonelyLow, 3, false);
    EXPECT_EQ(Text(s), "A");
    s.SetFromUCS2(pair, 4, false);
    EXPECT_EQ(Text(s), "A\xF0\x9F\x98\x80" "B");
    // The last argument swaps the bytes of each unit: 0x4100 reads as 0x0041 and 0xAC20 as 0x20AC.
    const unsigned short swapped[] = {0x4100, 0xAC20};
    s.SetFromUCS2(swapped, 2, true);
    EXPECT_EQ(Text(s), "A\xE2\x82\xAC");

    // Two kinds of bad code: 0x110000 is replaced by U+FFFD and the conversion goes on, but the
    // surrogate 0xD800 ends it, so 0x42 is missing from the result.
    const unsigned int codes[] = {0x41, 0x110000, 0x1F600, 0xD800, 0x42};
    s.SetFromUTF32(codes, 5);
    EXPECT_EQ(Text(s), "A\xEF\xBF\xBD\xF0\x9F\x98\x80");
    // A zero ends the text even though the count says 3.
    const unsigned int withZero[] = {0x41, 0, 0x42};
    s.SetFromUTF32(withZero, 3);
    EXPECT_EQ(Text(s), "A");

    // Ill-formed text: the forms end with a 0 where decoding stopped.
    CKRString bad(CKRString::kConstructUTF8, "ab\xFF" "cd");
    EXPECT_EQ(Units(bad.GetUCS2Ptr()), (std::vector<unsigned>{'a', 'b'}));
    EXPECT_EQ(bad.GetUTF32Ptr()[2], 0u);
    EXPECT_EQ(CKRString().GetUCS2Ptr()[0], 0);
}

TEST(KRStringEncodingTest, FormsReplaceEachOtherInTheCache)
{
    // Alternates one-byte and two-byte characters, 150 bytes in all. With their terminators the
    // forms need 202 bytes as UCS-2, 151 as local text and 404 as UTF-32, so each change of form
    // needs a different amount of room.
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += (i % 2) ? "\xC3\xA9" : "x";
    CKRString s(CKRString::kConstructUTF8, hundred.c_str());
    ScopedCType utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(Units(s.GetUCS2Ptr()).size(), 100u);
    EXPECT_EQ(std::string(s.GetLocal8BitPtr()), hundred);
    EXPECT_EQ(Units(s.GetUCS2Ptr()).size(), 100u);
    const unsigned int* codes = s.GetUTF32Ptr();
    // Odd positions hold the two-byte character, so the last one, 99, is U+00E9.
    EXPECT_EQ(codes[99], 0xE9u);
    EXPECT_EQ(codes[100], 0u);
}

TEST(KRStringEncodingTest, Local8BitUsesTheLocaleAndTheAtSign)
{
    {
        ScopedCType utf8("C.UTF-8");
        ASSERT_TRUE(utf8.ok());
        CKRString s;
        s.SetFromLocal8Bit("a\xC3\xA9\xFF" "b");
        EXPECT_EQ(Text(s), "a\xC3\xA9@b");    // one undecodable byte, one '@'
        // An explicit length of 0 gives an empty string, although the source has text.
        s.SetFromLocal8Bit("abc", 0);
        EXPECT_TRUE(s.IsEmpty());
        CKRString smile(CKRString::kConstructUTF8, "x\xF0\x9F\x98\x80");
        EXPECT_STREQ(smile.GetLocal8BitPtr(), "x\xF0\x9F\x98\x80");
        EXPECT_STREQ(CKRString().GetLocal8BitPtr(), "");
    }
    {
        // The "C" locale cannot express the euro sign, so its three bytes become a single '@'.
        ScopedCType plain("C");
        CKRString s(CKRString::kConstructUTF8, "a\xE2\x82\xAC");
        EXPECT_STREQ(s.GetLocal8BitPtr(), "a@");
    }
}

TEST(KRStringEncodingTest, IsValidText)
{
    // The length is passed explicitly because the last row has a zero byte inside it, which must
    // make the text invalid. Tabs and line breaks are refused like other control characters.
    const struct
    {
        const char* bytes;
        unsigned int length;
        bool valid;
    } rows[] = {
        {"", 0, true},
        {"Main/src", 8, true},
        {"\xC3\x9C" "bersicht", 10, true},
        {"Ma\xFFin", 5, false},      // a byte that begins no sequence
        {"x\xE2\x82", 3, false},    // a sequence cut short
        {"\xC0\x80", 2, false},     // an overlong form
        {"a\nb", 3, false},          // control characters
        {"a\tb", 3, false},
        {"a\x7F", 2, false},
        {"a\0b", 3, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CKRString(CKRString::kConstructUTF8, row.bytes, row.length).IsValidText(), row.valid)
            << row.bytes;
}

TEST(KRStringEncodingTest, PrintableText)
{
    // Bytes that are not valid UTF-8 are written as \x and two hex digits, one escape per byte.
    // Both forms escape control characters, but a report keeps line breaks and tabs, while a name
    // escapes these too.
    const struct
    {
        const char* bytes;
        const char* report;  // a report text's form
        const char* name;    // a stored name's form
    } rows[] = {
        {"Main/src", "Main/src", "Main/src"},
        {"\xC3\x9C" "bersicht", "\xC3\x9C" "bersicht", "\xC3\x9C" "bersicht"},
        {"Ma\xFFin", "Ma\\xFFin", "Ma\\xFFin"},
        {"x\xE2\x82", "x\\xE2\\x82", "x\\xE2\\x82"},
        {"a\nb\tc\rd\x1B", "a\nb\tc\\x0Dd\\x1B", "a\\x0Ab\\x09c\\x0Dd\\x1B"},
    };
    for (const auto& row : rows) {
        CKRString report(CKRString::kConstructUTF8, row.bytes);
        // Changes the string in place, with true keeping line breaks and tabs; PrintableText below
        // returns its result instead.
        MakePrintableText(report, true);
        EXPECT_STREQ(report.GetSafeStringPtr(), row.report);
        EXPECT_STREQ(PrintableText(CKRString(CKRString::kConstructUTF8, row.bytes)).GetSafeStringPtr(), row.name);
    }
}

TEST(KRStringEncodingTest, ForceValidUTF8String)
{
    CKRString s(CKRString::kConstructUTF8, "a\xFF" "b");
    // The result tells whether anything was replaced, so a second call on the repaired text
    // returns false.
    EXPECT_TRUE(s.ForceValidUTF8String());
    EXPECT_EQ(Text(s), "a\xEF\xBF\xBD" "b");
    EXPECT_FALSE(s.ForceValidUTF8String());
    CKRString cut(CKRString::kConstructUTF8, "x\xE2\x82");
    EXPECT_TRUE(cut.ForceValidUTF8String());
    // The cut sequence has two bytes, and each gets its own U+FFFD.
    EXPECT_EQ(Text(cut), "x\xEF\xBF\xBD\xEF\xBF\xBD");
    // A string without storage has nothing to repair and must be handled without a change.
    CKRString empty;
    EXPECT_FALSE(empty.ForceValidUTF8String());
}

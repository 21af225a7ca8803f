// Storage, construction, assignment, appending, inserting and positions of
// CKRBuffer, CKRString and CKRGrowString.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KRString.h"
#include "ScopedTempDir.h"

namespace {

// Takes the stored length as well as the bytes, so a wrong length fails a comparison that would
// stop at the first zero byte otherwise.
std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

const unsigned char* U(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

}  // namespace

TEST(KRBufferTest, AppendCopyStealAndGrow)
{
    CKRBuffer a;
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_EQ(a.GetBufferPtr(), nullptr);
    a.AppendToBuffer("abc", 3);
    // A null source is ignored even with a nonzero length, and so is a length of 0; the buffer
    // stays at 3 bytes.
    a.AppendToBuffer(nullptr, 5);
    a.AppendToBuffer("de", 0);
    ASSERT_EQ(a.GetLength(), 3u);
    // Appending a buffer's own bytes to itself.
    a.AppendToBuffer(a.GetBufferPtr(), 3);
    // The buffer holds six bytes and no terminator, so the comparison needs the explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.GetBufferPtr()), 6), "abcabc");

    CKRBuffer b;
    b = a;
    EXPECT_EQ(b.GetLength(), 6u);
    // Assignment must duplicate the bytes: two buffers sharing one block would both believe they
    // own it.
    EXPECT_NE(b.GetBufferPtr(), a.GetBufferPtr());

    CKRBuffer c;
    // Stealing hands over the block and leaves the source empty with a null pointer.
    c.StealContentsFrom(b);
    EXPECT_EQ(c.GetLength(), 6u);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetBufferPtr(), nullptr);

    EXPECT_TRUE(c.GrowTo(4, true));    // never shrinks
    EXPECT_EQ(c.GetLength(), 6u);
    EXPECT_TRUE(c.GrowTo(100, true));
    EXPECT_EQ(c.GetLength(), 100u);
    // Growing may move the block, so the six old bytes are checked at the new address. The 94
    // bytes after them are not looked at.
    EXPECT_EQ(std::memcmp(c.GetBufferPtr(), "abcabc", 6), 0);
    // A size of 0 releases the storage and is reported as false, so a false result here does not
    // mean the old block is still there.
    EXPECT_FALSE(c.ReAlloc(0));
    EXPECT_EQ(c.GetBufferPtr(), nullptr);

    // "hello" needs 5 + 1 = 6 bytes and outgrows the initial 4, while "hi" needs only 3 and leaves
    // the length at 6.
    CKRBuffer d(4);
    d = "hello";    // grows to fit, keeps the terminator
    EXPECT_EQ(d.GetLength(), 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(d.GetBufferPtr()), "hello");
    d = "hi";       // never shrinks
    EXPECT_EQ(d.GetLength(), 6u);
    d.ClearBuffer();
    // The storage stays after clearing. Index 4 lies beyond "hi" and its terminator, so this shows
    // that bytes past the text are zeroed too.
    EXPECT_EQ(d.GetBufferPtr()[4], 0);
}

TEST(KRStringTest, ConstructorsByType)
{
    // The length 0xFFFFFFFF takes the text up to its terminator; the 3 on the next line cuts it
    // short.
    EXPECT_EQ(Text(CKRString(CKRString::kConstructUTF8, "abc", 0xFFFFFFFF)), "abc");
    EXPECT_EQ(Text(CKRString(CKRString::kConstructASCII, "abcdef", 3)), "abc");
    // Text is held as UTF-8, so one Latin-1 byte becomes two: 0xE9 gives 0xC0 + 3 = 0xC3 and 0x80
    // + 0x29 = 0xA9.
    EXPECT_EQ(Text(CKRString(CKRString::kConstructLatin1, "\xE9")), "\xC3\xA9");
    EXPECT_EQ(Text(CKRString(CKRString::kConstructWindows1252, "\x80")), "\xE2\x82\xAC");
    // These type values ignore the given text, yet still allocate storage, unlike a
    // default-constructed string.
    for (int type : {0, 6}) {
        CKRString s(static_cast<CKRString::ConstructorType>(type), "abc");
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_NE(s.GetBufferPtr(), nullptr);    // one zero byte of storage
    }
    EXPECT_TRUE(CKRString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(Text(CKRString('x')), "x");
    EXPECT_TRUE(CKRString('\0').IsEmpty());
    EXPECT_EQ(Text(CKRString("abcdef", 2)), "ab");
    EXPECT_EQ(Text(CKRString::fromLatin1("\xFC")), "\xC3\xBC");
    EXPECT_EQ(Text(CKRString::fromUTF8("\xC3\xBC")), "\xC3\xBC");
}

TEST(KRStringTest, NumbersAsText)
{
    CKRString s;
    // The literal's type picks the overload, so the suffixes and casts below matter. The chosen
    // values sit at the ends of their types, where a wrong signedness or width would change the
    // digits.
    s = -5LL;
    EXPECT_EQ(Text(s), "-5");
    s = ULLONG_MAX;
    EXPECT_EQ(Text(s), "18446744073709551615");
    s = short(-32768);
    EXPECT_EQ(Text(s), "-32768");
    s = 4294967295u;
    EXPECT_EQ(Text(s), "4294967295");
    EXPECT_GE(s.GetBufferSize(), 32u);
    EXPECT_EQ(Text(CKRString::fromInt64(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(Text(CKRString::fromUInt(7)), "7");

    // Assigned doubles are written without an exponent and without trailing zeros; the point goes
    // too when no decimals are left. 1234567.125 keeps all its digits, while 0.0000004 is too
    // small for the decimals kept and becomes "0".
    struct { double value; const char* text; } doubles[] = {
        {2.0, "2"}, {100.0, "100"}, {1.25, "1.25"}, {1.5, "1.5"}, {0.25, "0.25"},
        {-0.5, "-0.5"}, {1234567.125, "1234567.125"}, {0.0000004, "0"},
        {1.0 / 0.0, "inf"},
    };
    for (const auto& c : doubles) {
        s = c.value;
        EXPECT_EQ(Text(s), c.text) << c.value;
    }
    // Appending formats differently from assigning: 1e20 takes an exponent. The pieces "x", "0.5"
    // and "1e+20" join without separators.
    CKRString g("x");
    g += 0.5;
    g += 1e20;
    EXPECT_EQ(Text(g), "x0.51e+20");
}

TEST(KRStringTest, NumberTextIgnoresProcessLocale)
{
    // A locale with a decimal comma, built for this test (localedef from
    // Debian's locales package) and found through LOCPATH.
    const testsupport::ScopedTempDir locales("krstring_locale");
    ASSERT_TRUE(locales.ok());
    const std::string& dir = locales.path();
    std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    // LOCPATH has to be set before setlocale looks the locale up, and the directory must already
    // hold the built locale.
    setenv("LOCPATH", dir.c_str(), 1);
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the pointer
    // refers to.
    std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Plain snprintf must show the comma first; without that, the checks below would pass even if
    // the locale had never changed.
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");    // the locale is in effect

    CKRString s;
    s = 1.5;
    EXPECT_EQ(Text(s), "1.5");
    s.Format(32, "%.2f", 2.25);
    EXPECT_EQ(Text(s), "2.25");
    s.SafeFormat("%g", 0.5);
    EXPECT_EQ(Text(s), "0.5");
    // A conversion that followed the locale would stop at the point and return 3.
    EXPECT_DOUBLE_EQ(CKRString("3.75").AtoF(), 3.75);
    // The locale belongs to the whole process, so leaving it set would change number formatting in
    // later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
}

TEST(KRStringTest, AssignmentAndCopy)
{
    CKRString a("hello");
    CKRString b;
    b = a;
    EXPECT_EQ(Text(b), "hello");
    // The cast selects the pointer overload; a null source empties the string.
    b = static_cast<const CKRString*>(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    b = U("\xC3\xA9");
    EXPECT_EQ(Text(b), "\xC3\xA9");
    // UCS-2 input ends at a zero unit. 0x20AC becomes the three bytes E2 82 AC.
    const unsigned short ucs2[] = {0x41, 0x20AC, 0};
    b = ucs2;
    EXPECT_EQ(Text(b), "A\xE2\x82\xAC");
    b = 'z';
    EXPECT_EQ(Text(b), "z");

    CKRString c;
    c.CopyFrom(&a);
    EXPECT_EQ(Text(c), "hello");
    // CopyFrom takes over the size of the storage as well as the text.
    EXPECT_EQ(c.GetBufferSize(), a.GetBufferSize());
    // A source without storage gives an empty copy, never the old text.
    CKRString never;
    c.CopyFrom(&never);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_STREQ(c.GetSafeStringPtr(), "");
    // A null source also drops the storage, whereas the storage-less string above only had to give
    // an empty text.
    c.CopyFrom(nullptr);
    EXPECT_EQ(c.GetBufferPtr(), nullptr);

    CKRString d;
    d.StealCKRStringFromCKRString(a);
    EXPECT_EQ(Text(d), "hello");
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetBufferPtr(), nullptr);
    // Stealing from itself must change nothing; releasing the old storage first would lose the
    // text.
    d.StealCKRStringFromCKRString(d);
    EXPECT_EQ(Text(d), "hello");

    CKRBuffer raw;
    // Five bytes with a zero in the middle: the string ends there, so only "ab" remains.
    raw.AppendToBuffer("ab\0cd", 5);
    d.StealCKRStringFromCKRBuffer(raw);
    EXPECT_EQ(Text(d), "ab");
    EXPECT_EQ(raw.GetBufferPtr(), nullptr);
    // A buffer without a terminator inside still gives a terminated text.
    CKRBuffer unterminated;
    unterminated.AppendToBuffer("xyz", 3);
    d.StealCKRStringFromCKRBuffer(unterminated);
    EXPECT_STREQ(d.GetSafeStringPtr(), "xyz");
}

TEST(KRStringTest, EveryChangeDropsTheConversionCache)
{
    // Asking for the UCS-2 form first fills the cache, so the assignment has something stale to
    // drop. The zero in the second unit shows that no 'b' is left behind.
    CKRString s("abc");
    EXPECT_EQ(s.GetUCS2Ptr()[0], 'a');
    s = 'x';
    const unsigned short* u = s.GetUCS2Ptr();
    EXPECT_EQ(u[0], 'x');
    EXPECT_EQ(u[1], 0);

    // Setting a byte of a Latin-1 converted text through each mutator
    // must show in the next converted form.
    CKRString t("\xC3\xA9");
    EXPECT_STREQ(t.GetLatin1Ptr(), "\xE9");
    t.Append("\xC3\xA9");
    EXPECT_STREQ(t.GetLatin1Ptr(), "\xE9\xE9");
    // Works on bytes: C3 A9 C3 A9 becomes C3 A8 C3 A8, which still decodes, now as E8 E8.
    t.ReplaceChar('\xA9', '\xA8', false);
    EXPECT_STREQ(t.GetLatin1Ptr(), "\xE8\xE8");
    // The 2 counts bytes and leaves exactly one two-byte character. A cut after byte 1 would split
    // it.
    t.TruncateAfterByte(2);
    EXPECT_STREQ(t.GetLatin1Ptr(), "\xE8");
    t.Insert("\xC3\xBC", 0);
    EXPECT_STREQ(t.GetLatin1Ptr(), "\xFC\xE8");
    t.MakeUpper();
    EXPECT_STREQ(t.GetLatin1Ptr(), "\xDC\xC8");
}

TEST(KRStringTest, IndexOperator)
{
    CKRString s("abc");
    EXPECT_EQ(s[0], 'a');
    // Index 3 is the terminator. Indexes outside the text, negative ones included, read as 0 too,
    // and so does a string without storage.
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(s[-1], 0);
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(s[short(2)], 'c');
    EXPECT_EQ(s[7u], 0);
    EXPECT_EQ(CKRString()[0], 0);
}

TEST(KRStringTest, AppendingAndInserting)
{
    CKRString s;
    s.AppendUTF8(nullptr);
    s.AppendUTF8(U(""));
    EXPECT_TRUE(s.IsEmpty());
    s += "a";
    // Appending a zero character adds nothing, so the 'b' that follows remains visible.
    s += '\0';
    s += 'b';
    s += 12;
    s += -3L;
    s += 4000000000u;
    s.AppendLatin1("\xE9");
    s.AppendWindows1252("\x80");
    s.AppendUCS2(static_cast<unsigned short>(0x263A));
    s.AppendMultiple('-', 3);
    s.AppendMultiple('-', -1);
    // Byte count: "ab12-3" is 6, the ten digits make 16, the three non-ASCII characters of 2, 3
    // and 3 bytes make 24, and three dashes make 27. The count of -1 adds nothing.
    EXPECT_EQ(Text(s), "ab12-34000000000\xC3\xA9\xE2\x82\xAC\xE2\x98\xBA---");
    s.Append(s);    // its own text
    EXPECT_EQ(s.GetLength(), 2 * 27u);

    // The index moves forward to the next character start.
    CKRString e("\xC3\xA9");
    // Byte 1 lies inside the two-byte character, so the insertion moves to byte 2 and leaves the
    // character whole.
    e.Insert('X', 1);
    EXPECT_EQ(Text(e), "\xC3\xA9X");
    e.Insert("12", 0);
    EXPECT_EQ(Text(e), "12\xC3\xA9X");
    // An index past the end appends.
    e.Insert(CKRString("!"), 100);
    EXPECT_EQ(Text(e), "12\xC3\xA9X!");
    e.InsertLatin1("\xFC", 2);
    EXPECT_EQ(Text(e), "12\xC3\xBC\xC3\xA9X!");
    e.Insert(static_cast<const CKRString*>(nullptr), 0);
    // Inserting null leaves the text alone: 2 + 2 + 2 + 1 + 1 = 8 bytes.
    EXPECT_EQ(e.GetLength(), 8u);
}

TEST(KRStringTest, GrowStringGrowsByStep)
{
    CKRGrowString g;
    g.Append("abc");
    // Three characters and the terminator, plus 512 spare bytes that save later appends from
    // reallocating. The plain string below gets exactly 4.
    EXPECT_EQ(g.GetBufferSize(), 4u + 512u);
    CKRGrowString h(CKRString::kConstructLatin1, "\xE9");
    EXPECT_EQ(Text(h), "\xC3\xA9");
    EXPECT_EQ(h.GetBufferSize(), 3u + 512u);
    CKRString plain;
    plain.Append("abc");
    EXPECT_EQ(plain.GetBufferSize(), 4u);
    for (int i = 0; i < 1000; ++i)
        g.Append('x');
    EXPECT_EQ(g.GetLength(), 1003u);
    EXPECT_GE(g.GetBufferSize(), 1004u);
}

TEST(KRStringTest, ByteAndCharacterPositions)
{
    // Layout: 'a' at byte 0, the two-byte character at 1 and 2, the terminator at 3. Character
    // index 2 is therefore the end, byte 3, and larger indexes stop there as well.
    const unsigned char* text = U("a\xC3\xA9");
    EXPECT_EQ(CKRString::CalculateByteIndexForCharIndex(text, 2), 3u);
    EXPECT_EQ(CKRString::CalculateByteIndexForCharIndex(text, 1), 1u);
    EXPECT_EQ(CKRString::CalculateByteIndexForCharIndex(text, 9), 3u);
    EXPECT_EQ(CKRString::CalculateByteIndexForCharIndex(nullptr, 1), 0u);
    // The reverse direction answers only for bytes that start a character; the end position and a
    // null text give -1.
    EXPECT_EQ(CKRString::CalculateCharIndexForByteIndex(text, 0), 0);
    EXPECT_EQ(CKRString::CalculateCharIndexForByteIndex(text, 1), 1);
    EXPECT_EQ(CKRString::CalculateCharIndexForByteIndex(text, 2), -1);    // inside
    EXPECT_EQ(CKRString::CalculateCharIndexForByteIndex(text, 3), -1);    // the end
    EXPECT_EQ(CKRString::CalculateCharIndexForByteIndex(nullptr, 0), -1);
    unsigned int bytes, chars;
    // One byte, a four-byte character and one byte: 6 bytes but 3 characters.
    CKRString::CalculateByteAndCharLengths(U("x\xF0\x9F\x98\x80y"), bytes, chars);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(chars, 3u);
    EXPECT_EQ(CKRString("\xE2\x82\xAC\xC3\xA9").GetCharLength(), 2u);
}

// Comparing, searching, cutting, case, white space, replacing, splitting,
// numbers, formatting, tokens and line ends of CKRString.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "KRString.h"

namespace {

// Copies by length, so the checks see the stored length and not just the text up to a zero byte.
std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

CKRString Utf8(const char* text)
{
    return CKRString(CKRString::kConstructUTF8, text);
}

// Anything with AddStringToList takes the pieces of Split.
struct PieceList {
    std::vector<std::string> pieces;
    bool AddStringToList(const CKRString& s)
    {
        pieces.push_back(Text(s));
        return true;
    }
};

// Reduces a comparison result to -1, 0 or 1, for calls where only the sign matters: 5 gives 1 - 0
// = 1, and -5 gives 0 - 1 = -1.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

}  // namespace

TEST(KRStringOpsTest, Compare)
{
    EXPECT_EQ(CKRString("abc").Compare(CKRString("ABC"), true), 0);
    EXPECT_NE(CKRString("abc").Compare(CKRString("ABC"), false), 0);
    // Ignoring case pairs single characters only: ß is not expanded to SS.
    EXPECT_NE(Utf8("Stra\xC3\x9F" "e").Compare(CKRString("STRASSE"), true), 0);
    EXPECT_EQ(Utf8("\xC3\x89t\xC3\xA9").Compare(Utf8("\xC3\xA9T\xC3\x89"), true), 0);
    EXPECT_EQ(Utf8("\xD0\x96").Compare(Utf8("\xD0\xB6"), true), 0);    // Cyrillic Zhe
    EXPECT_EQ(CKRString().Compare(CKRString()), 0);
    EXPECT_LT(CKRString().Compare(CKRString("a")), 0);
    // A null C text compares below every string.
    EXPECT_EQ(CKRString("").Compare(static_cast<const char*>(nullptr)), 1);
    // The byte E9 alone is not valid UTF-8, yet it equals the stored two-byte é, so C text may
    // come in a single-byte encoding.
    EXPECT_EQ(CKRString("\xC3\xA9").Compare("\xE9", false), 0);    // C-string rule
    // Ignoring case gives the difference of the first differing codes.
    EXPECT_EQ(CKRString("b").Compare(CKRString("a"), true), 1);
    // Null equals null and sorts below the empty text. A length of -1 reads up to the terminator;
    // a length of 2 compares just "ab" with "AB", and a length of 0 makes any two texts equal.
    EXPECT_EQ(CKRString::CompareUTF8Buffers(nullptr, nullptr, -1, false), 0);
    EXPECT_EQ(CKRString::CompareUTF8Buffers(nullptr, reinterpret_cast<const unsigned char*>(""), -1, false), -1);
    EXPECT_EQ(CKRString::CompareUTF8Buffers(reinterpret_cast<const unsigned char*>(""), nullptr, -1, true), 1);
    EXPECT_EQ(CKRString::CompareUTF8Buffers(reinterpret_cast<const unsigned char*>("abX"),
                                            reinterpret_cast<const unsigned char*>("ABy"), 2, true), 0);
    EXPECT_EQ(CKRString::CompareUTF8Buffers(reinterpret_cast<const unsigned char*>("x"),
                                            reinterpret_cast<const unsigned char*>("y"), 0, true), 0);

    // Compares by value: as plain text "9" would sort after "10".
    EXPECT_EQ(CKRString("9").CompareNumeric(CKRString("10")), -1);
    EXPECT_LT(CKRString("10").CompareNumeric(CKRString("12")), 0);
    EXPECT_EQ(CKRString("100").CompareNumeric(CKRString("99")), 1);

    EXPECT_TRUE(CKRString::CompareIgnoringLinefeedDifferences(CKRString("a\r\nb"), CKRString("a\nb")));
    // Only the CR of a CR LF pair is ignored; a CR with no LF behind it still counts as a
    // difference.
    EXPECT_FALSE(CKRString::CompareIgnoringLinefeedDifferences(CKRString("x\r"), CKRString("x")));
    EXPECT_TRUE(CKRString::CompareIgnoringLinefeedDifferences(CKRString(), CKRString("")));
    EXPECT_FALSE(CKRString::CompareIgnoringLinefeedDifferences(CKRString(), CKRString("a")));

    EXPECT_EQ(CKRString::stricmpLatin1("ABC", "abc"), 0);
    EXPECT_EQ(CKRString::stricmpLatin1(nullptr, "a"), -1);
    EXPECT_EQ(CKRString::stricmpLatin1("a", nullptr), 1);
    EXPECT_EQ(CKRString::strnicmpLatin1("ABx", "aby", 2), 0);

    EXPECT_EQ(Sign(CKRString("abc").LocaleAwareCompare(CKRString("abd"))), -1);
    EXPECT_EQ(Utf8("\xC3\xA9").LocaleAwareCompare(Utf8("\xC3\xA9")), 0);
}

TEST(KRStringOpsTest, CaseBlindOrderOfAsciiIsThatOfToLower)
{
    // Every pair of ASCII characters, alone and before a two-byte letter
    // that folds (so the general path takes over after them).
    for (int a = 1; a < 0x80; ++a) {
        for (int b = 1; b < 0x80; ++b) {
            // Folding to lower case matters for the characters between Z and a. '_' is 95 and 'A'
            // lowers to 97, so '_' sorts first; folding to upper case would leave 'A' at 65 and
            // turn the order round.
            const int expected = Sign(std::tolower(a) - std::tolower(b));
            const std::string first(1, static_cast<char>(a)), second(1, static_cast<char>(b));
            ASSERT_EQ(expected, Sign(Utf8(first.c_str()).Compare(Utf8(second.c_str()), true))) << a << " " << b;
            // É and é fold to the same letter, so the ASCII characters before them must still
            // decide the sign, and pairs that differ in case only must still give 0.
            ASSERT_EQ(expected, Sign(Utf8((first + "\xC3\x89").c_str()).Compare(Utf8((second + "\xC3\xA9").c_str()), true)))
                << a << " " << b;
        }
    }
}

TEST(KRStringOpsTest, PrefixAndSuffix)
{
    // An empty prefix matches in both modes, whereas InStr never finds an empty text.
    EXPECT_TRUE(CKRString("abc").BeginsWith(CKRString(""), false));
    EXPECT_TRUE(CKRString("abc").BeginsWith(CKRString(""), true));
    EXPECT_TRUE(CKRString("abc").BeginsWith(CKRString("AB"), true));
    EXPECT_FALSE(CKRString("abc").BeginsWith(CKRString("AB"), false));
    EXPECT_FALSE(CKRString("ab").BeginsWith(CKRString("abc"), true));
    // The tail of U+00E9 begins inside the character.
    CKRString tail;
    tail.SetFromUTF8(reinterpret_cast<const unsigned char*>("\xA9"), 1);
    EXPECT_FALSE(Utf8("\xC3\xA9").EndsWith(tail, false));
    EXPECT_TRUE(CKRString("file.TXT").EndsWith(CKRString(".txt"), true));
    EXPECT_FALSE(CKRString("file.TXT").EndsWith(CKRString(".txt"), false));
    EXPECT_FALSE(CKRString("a").EndsWith(CKRString("ba"), false));
}

TEST(KRStringOpsTest, Searching)
{
    CKRString s("abcabc");
    unsigned int at = 99;
    EXPECT_TRUE(s.InStr("ca", &at));
    EXPECT_EQ(at, 2u);
    // The search starts at byte 1 and so passes over the match at 0. The index found is counted
    // from the start of the string, not from the start of the search.
    EXPECT_TRUE(s.InStr("ABC", 1, &at, true));
    EXPECT_EQ(at, 3u);
    EXPECT_FALSE(s.InStr("", &at));
    EXPECT_FALSE(s.InStr("abc", 4, &at));    // too short after start
    EXPECT_TRUE(Utf8("x\xC3\x89y").InStr("\xC3\xA9Y", &at, true));
    EXPECT_EQ(at, 1u);
    // U+0130 lowers to one byte; the index still counts original bytes.
    EXPECT_TRUE(Utf8("\xC4\xB0\xC4\xB0" "abc").InStr("ABC", &at, true));
    // Each U+0130 takes two bytes in the original, so "abc" begins at byte 4.
    EXPECT_EQ(at, 4u);
    EXPECT_FALSE(Utf8("\xF0\x9F\x98\x80").InStr("\xF0\x9F\x98\x83", &at, true));

    // A start past the end or below zero finds nothing; it is not moved into range as Mid does.
    EXPECT_EQ(CKRString("abc").Find(CKRString("b"), 5), -1);
    EXPECT_EQ(CKRString("abc").Find(CKRString("b"), -1), -1);
    EXPECT_EQ(CKRString("abcb").Find(CKRString("b"), 2), 3);
    EXPECT_EQ(CKRString("abc").ReverseFind('c'), 2u);
    // The result is unsigned, so "not found" is the largest 32-bit value, not the -1 of Find.
    EXPECT_EQ(CKRString("xyz").ReverseFind('c'), 0xFFFFFFFFu);
    EXPECT_TRUE(CKRString("a/b/c").InStrReverse('/', &at));
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(CKRString("a/b/c").GetCharCount('/'), 2u);
}

TEST(KRStringOpsTest, CuttingOut)
{
    CKRString s("abcdef");
    // A negative start is raised to 0 and the count stays whole. Were the count shortened by the
    // three missing bytes, the result would be empty.
    EXPECT_EQ(Text(s.Mid(-3, 2)), "ab");
    EXPECT_EQ(Text(s.Mid(4, 10)), "ef");
    EXPECT_EQ(Text(s.Mid(2, 0)), "");
    EXPECT_EQ(Text(s.Mid(9, 2)), "");
    EXPECT_EQ(Text(s.Right(2)), "ef");
    EXPECT_EQ(Text(s.Right(20)), "abcdef");
    EXPECT_EQ(Text(s.Left(10)), "abcdef");
    EXPECT_EQ(Text(s.Left(3)), "abc");

    // SubStr gives null when the start lies past the end. Otherwise it returns a new string that
    // the caller must delete.
    EXPECT_EQ(s.SubStr(7, 1), nullptr);
    // A count of 0 means "up to the end" here, while Mid(2, 0) above gives an empty string.
    CKRString* piece = s.SubStr(2, 0);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(Text(*piece), "cdef");
    delete piece;
    // Both ends move forward to character starts: "a é b" from byte 2.
    CKRString e = Utf8("a\xC3\xA9" "bc");
    // é fills bytes 1 and 2. Start 2 moves on to 3 and the end, 2 + 1 = 3, stays there, so nothing
    // is left. For SubStr(1, 1) the start stays at 1 and the end moves from 2 to 3, which takes
    // the whole é.
    piece = e.SubStr(2, 1);
    EXPECT_EQ(Text(*piece), "");
    delete piece;
    piece = e.SubStr(1, 1);
    EXPECT_EQ(Text(*piece), "\xC3\xA9");
    delete piece;
    CKRString out("old");
    e.GetSubStrInto(out, 2, 5, true);
    EXPECT_EQ(Text(out), "bc");
    // Source and target are the same object, so the piece must be secured before the old text is
    // overwritten.
    e.GetSubStrInto(e, 0, 1, false);    // into itself
    EXPECT_EQ(Text(e), "a");
}

TEST(KRStringOpsTest, Truncating)
{
    CKRString s("abcd");
    // A text exactly as long as the limit is cut as well; only the shorter "ab" below is left as
    // it is.
    EXPECT_TRUE(s.TruncateWithEllipses(4));
    EXPECT_EQ(Text(s), std::string("ab") + CKRString::cszEllipsis);
    CKRString shortText("ab");
    EXPECT_FALSE(shortText.TruncateWithEllipses(4));
    EXPECT_EQ(Text(shortText), "ab");

    CKRString e = Utf8("a\xC3\xA9z");
    EXPECT_TRUE(e.TruncateAfterByte(2));    // inside the é: backs up
    EXPECT_EQ(Text(e), "a");
    CKRString c = Utf8("\xC3\xA9\xC3\xA9\xC3\xA9");
    // The limit counts characters, not bytes: the text has six bytes but three characters, so
    // there is nothing to cut. A limit of 2 then keeps four bytes.
    EXPECT_FALSE(c.TruncateAfterChar(6));
    EXPECT_TRUE(c.TruncateAfterChar(2));
    EXPECT_EQ(Text(c), "\xC3\xA9\xC3\xA9");

    CKRString path("a/b/c");
    EXPECT_FALSE(path.TruncateAtFoundChar('x', false, false));
    // With both flags set the cut falls behind the last slash, so "a/b/c" becomes "a/b/". With
    // both clear it falls at the first slash, which goes too and leaves "a".
    EXPECT_TRUE(path.TruncateAtFoundChar('/', true, true));
    EXPECT_EQ(Text(path), "a/b/");
    EXPECT_TRUE(path.TruncateAtFoundChar('/', false, false));
    EXPECT_EQ(Text(path), "a");
}

TEST(KRStringOpsTest, CaseMapping)
{
    CKRString s = Utf8("abc \xC3\xA9\xC3\x9F \xC7\x85 \xF0\x9F\x98\x80 \xC8\xA0");
    s.MakeUpper();
    // ß has no single upper-case letter; the titlecase Ǆ form and the
    // character beyond U+FFFF stay; U+0220 is already upper case.
    EXPECT_EQ(Text(s), "ABC \xC3\x89\xC3\x9F \xC7\x85 \xF0\x9F\x98\x80 \xC8\xA0");
    // Lowering does not simply undo the step above: U+0220, which was there from the start,
    // becomes U+019E (C6 9E). The titlecase character stays as it is in both directions.
    s.MakeLower();
    EXPECT_EQ(Text(s), "abc \xC3\xA9\xC3\x9F \xC7\x85 \xF0\x9F\x98\x80 \xC6\x9E");
    // FF can never occur in UTF-8. It comes out as U+FFFD, which takes three bytes, so changing
    // case can make a text longer.
    CKRString bad = Utf8("A\xFF");
    bad.MakeLower();
    EXPECT_EQ(Text(bad), "a\xEF\xBF\xBD");
}

TEST(KRStringOpsTest, WhiteSpace)
{
    // The ends hold an em space, a no-break space and an ideographic space besides the ASCII ones,
    // and all of them go. The space between x and y stays.
    CKRString s = Utf8(" \t\xE2\x80\x83x y\xC2\xA0\r\n\xE3\x80\x80");
    s.StripWhiteSpace();
    EXPECT_EQ(Text(s), "x y");
    // Each run of white space shrinks to its last character: U+2028 followed by U+2029 leaves
    // U+2029. A run at the end is shortened to one space, not removed.
    CKRString r = Utf8("a \t b\xE2\x80\xA8\xE2\x80\xA9" "c  ");
    r.RemoveExtraneousWhiteSpace();
    EXPECT_EQ(Text(r), "a b\xE2\x80\xA9" "c ");
    CKRString allSpace("   ");
    allSpace.TrimRight();
    EXPECT_TRUE(allSpace.IsEmpty());
    CKRString ascii("--x-y--");
    ascii.TrimLeftAscii("-");
    // The argument is a set of characters, not a suffix. From "x-y--" both hyphens, the y and the
    // next hyphen go one by one until x stops the trim.
    ascii.TrimRightAscii("-y");
    EXPECT_EQ(Text(ascii), "x");
    ascii.TrimLeftAscii(nullptr);
    EXPECT_EQ(Text(ascii), "x");
    // A stray byte at the end stops the trim.
    CKRString stray = Utf8("a \x80");
    stray.TrimRight();
    EXPECT_EQ(stray.GetLength(), 3u);
}

TEST(KRStringOpsTest, Replacing)
{
    // The result column tells whether the text grew, not whether something was replaced: "foo" to
    // "f00" gives false. A max of 0 sets no limit. In "aaaa" the pairs at 0 and 2 each become "a",
    // and the new "aa" is not searched again.
    struct { const char* text; const char* find; const char* repl; int max; const char* out; bool result; } cases[] = {
        {"foo", "o", "0", 0, "f00", false},
        {"foo", "o", "00", 1, "f00o", true},
        {"foo", "o", "00", 0, "f0000", true},
        {"foo", "x", "yy", 0, "foo", false},
        {"aaaa", "aa", "a", 0, "aa", false},
        {"a.b.c", ".", nullptr, 0, "abc", false},
        {"xox", "o", "oo", 0, "xoox", true},     // resumes after the replacement
        {"abc", "", "z", 0, "abc", false},
    };
    for (const auto& c : cases) {
        CKRString s(c.text);
        EXPECT_EQ(s.ReplaceCharSequence(c.find, c.repl, c.max), c.result) << c.text << " " << c.find;
        EXPECT_EQ(Text(s), c.out);
    }
    CKRString name("file.rpo");
    name.ReplaceCharSequence(".rpo", ".sav", 0);
    EXPECT_EQ(Text(name), "file.sav");

    CKRString t("a-b-c");
    EXPECT_TRUE(t.ReplaceChar('-', '+', false));
    EXPECT_EQ(Text(t), "a+b+c");
    // Putting in a zero character ends the string at the first match, so only "a" remains of
    // "a+b+c".
    EXPECT_TRUE(t.ReplaceChar('+', '\0', false));
    EXPECT_EQ(t.GetLength(), 1u);
    CKRString set("a,b;c");
    // This overload takes a set of characters and replaces each one found in the text.
    EXPECT_TRUE(set.ReplaceChar(",;", '_'));
    EXPECT_EQ(Text(set), "a_b_c");
    // A byte outside ASCII in the set makes the call fail, even though '_' does occur in the text.
    EXPECT_FALSE(set.ReplaceChar("_\xA9", 'x'));

    CKRString r = Utf8("ab\xC3\xA9" "cd");
    r.ReplaceCharsAtByte(1, 1, CKRString("XY"));
    EXPECT_EQ(Text(r), "aXY\xC3\xA9" "cd");
    // Position and count are in characters here. Character 3 is é, so replacing one character
    // removes two bytes.
    r.ReplaceCharsAtChar(3, 1, CKRString("e"));
    EXPECT_EQ(Text(r), "aXYecd");
    // A start beyond the end appends the new text.
    r.ReplaceCharsAtByte(100, 5, CKRString("!"));
    EXPECT_EQ(Text(r), "aXYecd!");
}

TEST(KRStringOpsTest, Splitting)
{
    CKRString before, after;
    EXPECT_FALSE(CKRString("abc").SplitStringAt(CKRString("x"), before, after));
    EXPECT_TRUE(CKRString("key=value=x").SplitStringAt('=', before, after));
    EXPECT_EQ(Text(before), "key");
    EXPECT_EQ(Text(after), "value=x");
    EXPECT_TRUE(CKRString("=v").SplitStringAt('=', before, after));
    EXPECT_EQ(Text(before), "");
    CKRString self("a:b");
    // The string being split is also the target for the first half, so both halves have to be
    // taken before it is overwritten.
    EXPECT_TRUE(self.SplitStringAt(':', self, after));
    EXPECT_EQ(Text(self), "a");
    EXPECT_EQ(Text(after), "b");

    PieceList list;
    CKRString("a, b, c").Split(CKRString(", "), list);
    EXPECT_EQ(list.pieces, (std::vector<std::string>{"a", "b", "c"}));
    PieceList sparse;
    // Empty pieces at the front, in the middle and at the end are not passed on.
    CKRString(",a,,b,").Split(',', sparse);
    EXPECT_EQ(sparse.pieces, (std::vector<std::string>{"a", "b"}));
}

TEST(KRStringOpsTest, ReadingNumbers)
{
    // Leading blanks are skipped and reading stops at the first character that is no digit. Values
    // out of range stick at the limit: 4294967296 gives the largest int and the largest unsigned.
    // A small negative number wraps in the unsigned form, so -17 becomes 4294967296 - 17 =
    // 4294967279.
    struct { const char* text; int i; unsigned u; } cases[] = {
        {"42", 42, 42u},
        {"  -17x", -17, 4294967279u},
        {"+8", 8, 8u},
        {"4294967296", 2147483647, 4294967295u},
        {"-99999999999", -2147483647 - 1, 4294967295u},
        {"2147483648", 2147483647, 2147483648u},
        {"abc", 0, 0u},
        {"", 0, 0u},
    };
    for (const auto& c : cases) {
        CKRString s(c.text);
        EXPECT_EQ(s.AtoI(), c.i) << c.text;
        // Where long has 64 bits the results still keep to the 32-bit limits, so the same expected
        // values serve for both widths.
        EXPECT_EQ(s.AtoL(), long(c.i)) << c.text;
        EXPECT_EQ(s.AtoUI(), c.u) << c.text;
        EXPECT_EQ(s.AtoUL(), (unsigned long)c.u) << c.text;
    }
    EXPECT_DOUBLE_EQ(CKRString(" 2.5e1").AtoF(), 25.0);
    EXPECT_EQ(CKRString().AtoI(), 0);
}

TEST(KRStringOpsTest, CommatizeAndLimits)
{
    struct { unsigned value; const char* text; } cases[] = {
        {1234567, "1,234,567"}, {999, "999"}, {1000, "1,000"},
        {1000000000, "1,000,000,000"}, {4294967295u, "4,294,967,295"},
    };
    for (const auto& c : cases) {
        CKRString s;
        s.Commatize(c.value);
        EXPECT_EQ(Text(s), c.text);
    }
    // Zero still needs one digit, and for 999 to 1000 the longer number decides.
    EXPECT_EQ(CKRString::GetMaxCharsNeededForRange(0, 0), 1u);
    EXPECT_EQ(CKRString::GetMaxCharsNeededForRange(999, 1000), 4u);
    EXPECT_EQ(CKRString::kMaxLenOfULongAsStr, 10u);

    CKRString message;
    // Both limits belong to the allowed range: three characters pass with a maximum of 3.
    EXPECT_TRUE(CKRString("abc").DoMinMaxStrLenValidation(message, "name", 1, 3, true));
    EXPECT_FALSE(CKRString("").DoMinMaxStrLenValidation(message, "name", 1, 3, true));
    EXPECT_EQ(Text(message), "The name must be between 1 and 3 characters. Please enter a valid name.");
    message.Empty();
    // A null name leaves gaps in the message instead of failing, and with the last argument false
    // the message names the upper limit only.
    EXPECT_FALSE(CKRString("abcd").DoMinMaxStrLenValidation(message, nullptr, 1, 3, false));
    EXPECT_EQ(Text(message), "The  cannot be larger than 3 characters. Please enter a valid .");
}

TEST(KRStringOpsTest, FormatNeverOverflowsItsStorage)
{
    CKRString s;
    // The caller's maximum is too small: the result still comes out whole.
    std::string longText(5000, 'x');
    int n = s.Format(8, "%s-%d", longText.c_str(), 7);
    // 5000 letters, the hyphen and one digit make 5002 bytes, far above the 8 that were passed in.
    EXPECT_EQ(n, 5002);
    EXPECT_EQ(s.GetLength(), 5002u);
    EXPECT_EQ(Text(s), longText + "-7");

    EXPECT_EQ(s.SafeFormat("%10.2f", 1.5), 10);
    EXPECT_EQ(Text(s), "      1.50");
    // The result counts bytes: 13 + 2 + 5 + 3 + 2 for the fields and 4 for the bars make 29.
    EXPECT_EQ(s.SafeFormat("%lld|%s|%5s|%-3c|%x", 1234567890123LL, "ab", "z", 'q', 255u), 29);
    EXPECT_EQ(Text(s), "1234567890123|ab|    z|q  |ff");
    const char* emptyFormat = "";
    EXPECT_EQ(s.SafeFormat(emptyFormat), 0);
    EXPECT_TRUE(s.IsEmpty());
    // A format that is not UTF-8 is decoded first (Latin-1 é).
    s.Format(16, "caf\xE9 %d", 1);
    EXPECT_EQ(Text(s), "caf\xC3\xA9 1");
    // User text goes in as an argument, never as the format.
    const char* userText = "100%s%n";
    s.Format(32, "%s", userText);
    EXPECT_EQ(Text(s), "100%s%n");
}

TEST(KRStringOpsTest, FormatWithItsOwnTextAsArgument)
{
    // The arguments point into the string being formatted; the reserve
    // makes the string take new storage before the text is written.
    struct Case { const char* name; unsigned int reserve; bool safe; const char* format; int offset; const char* expected; };
    const Case cases[] = {
        {"Format, same size", 0, false, "%s-%s", 0, "abcdef-abcdef"},
        {"Format, larger reserve", 4096, false, "[%s]", 0, "[abcdef]"},
        {"Format, inner pointer", 4096, false, "%s", 2, "cdef"},
        {"SafeFormat", 0, true, "<%s|%s>", 3, "<def|def>"},
    };
    for (const Case& c : cases) {
        CKRString s("abcdef");
        // This pointer lies inside the string's own storage, so the arguments must be read before
        // that storage is overwritten or released.
        const char* own = s.GetSafeStringPtr() + c.offset;
        if (c.safe)
            s.SafeFormat(c.format, own, own);
        else
            s.Format(c.reserve, c.format, own, own);
        // Both arguments are passed for every row; a format with a single %s ignores the second,
        // as the printf rules allow.
        EXPECT_EQ(Text(s), c.expected) << c.name;
    }
}

TEST(KRStringOpsTest, FormatLengthEstimate)
{
    // The estimate takes a va_list, so this wrapper turns ordinary arguments into one. A fresh
    // list is needed for each call, since reading uses it up.
    auto estimate = [](const char* format, ...) {
        va_list args;
        va_start(args, format);
        int n = CKRString::CalculateByteLengthForFormat(format, args);
        va_end(args);
        return n;
    };
    EXPECT_EQ(estimate("ab%dc", -12), 6);
    EXPECT_EQ(estimate("%+d", 5), 2);
    // Precision counts digits without the sign: -3 becomes "-00003", six bytes.
    EXPECT_EQ(estimate("%.5d", -3), 6);
    EXPECT_EQ(estimate("%#x", 255u), 4);
    // A null argument is counted as six bytes, the length of "(null)".
    EXPECT_EQ(estimate("%s", static_cast<const char*>(nullptr)), 6);
    EXPECT_EQ(estimate("%.2s", "abcdef"), 2);
    // The array has no terminator, so the precision must keep the estimate from reading past the
    // third byte.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(estimate("%.3s!", unterminated), 4);
    EXPECT_EQ(estimate("%*d", 8, 1), 8);
    EXPECT_EQ(estimate("%10.2f", 1.5), 10);
    EXPECT_EQ(estimate("%%"), 1);
    // Wide arguments are taken at their size, so a later %s reads its own.
    EXPECT_EQ(estimate("%lld %s", 1LL << 40, "abc"), 13 + 1 + 3);
}

TEST(KRStringOpsTest, TokensAndLineEnds)
{
    CKRString s;
    // Leading blanks are skipped in both modes. With false the token ends at the next white space;
    // with true it runs to the end of the line and keeps the space inside.
    s.ScanFrom("  abc def\nrest", false, CKRString::kConstructUTF8);
    EXPECT_EQ(Text(s), "abc");
    s.ScanFrom("  abc def\nrest", true, CKRString::kConstructUTF8);
    EXPECT_EQ(Text(s), "abc def");
    s.ScanFrom("\xE9t\xE9 x", false, CKRString::kConstructLatin1);
    EXPECT_EQ(Text(s), "\xC3\xA9t\xC3\xA9");
    // 93 and 94 are the curly quotes of Windows-1252, so detection must give U+201C and U+201D and
    // not control characters.
    s.ScanFrom("\x93q\x94", false, CKRString::kConstructDetect);
    EXPECT_EQ(Text(s), "\xE2\x80\x9Cq\xE2\x80\x9D");
    s.ScanFrom(nullptr, false, CKRString::kConstructUTF8);
    EXPECT_TRUE(s.IsEmpty());

    CKRString lines("a\rb\nc\r\nd");
    // A lone CR, a lone LF and a CR LF pair each become exactly one CR LF; the pair is not
    // doubled.
    lines.CRtoCR_LF();
    EXPECT_EQ(Text(lines), "a\r\nb\r\nc\r\nd");
    // The result is false although the text changes, while the empty string below gives true, so
    // it cannot serve as a sign of change.
    EXPECT_FALSE(lines.CR_LFtoCR());
    EXPECT_EQ(Text(lines), "a\rb\rc\rd");
    CKRString empty;
    EXPECT_TRUE(empty.CR_LFtoCR());
    EXPECT_TRUE(CKRString::IsNewline('\n'));
    EXPECT_STREQ(CKRString::GetOSSpecificEOLChar(), "\r");

    CKRString dir("/a");
    // True means that a separator was added; the second call finds it there and gives false.
    EXPECT_TRUE(dir.AppendDirSeperatorIfNotPresent());
    EXPECT_FALSE(dir.AppendDirSeperatorIfNotPresent());
    EXPECT_EQ(Text(dir), "/a/");
    CKRString one("a");
    // A text of a single character also gives false, although it has no separator.
    EXPECT_FALSE(one.AppendDirSeperatorIfNotPresent());
}

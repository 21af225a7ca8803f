// Escapes of CKRString for other media.
#include <gtest/gtest.h>

#include <string>

#include "KRString.h"

namespace {

// Escapes a fresh string in place and copies it out by pointer and length, so the comparison
// covers the whole stored length.
std::string Escaped(const char* text)
{
    CKRString s(CKRString::kConstructUTF8, text);
    s.EscForJS();
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

TEST(KRStringEscapeTest, EscForJS)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    // A CR LF pair and a lone LF both turn into one \n escape, while a lone CR passes through
    // unchanged. The first row shows both forms: the pair after the closing quote and the single
    // LF after x each give one \n.
    const Case cases[] = {
        {"say \"hi\"\r\nx\n", "say \\\"hi\\\"\\nx\\n"},
        {"a\\b", "a\\\\b"},
        {"it's", "it\\'s"},
        {"lone\rcr", "lone\rcr"},
        {"\\\"", "\\\\\\\""},  // the escape of the backslash is not escaped again
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Escaped(c.text), c.escaped) << c.text;
}

TEST(KRStringEscapeTest, HTMLEscapesAndBack)
{
    struct Case {
        const char* text;
        const char* escaped;
        bool allFourOccurred;
    };
    // The flag is the expected result of XtoE. It is not a sign that something was replaced: "a<b"
    // is changed yet gives false, and the empty text gives true.
    const Case cases[] = {
        {"a<b", "a&lt;b", false},
        {"'<>\"&", "&#39;&lt;&gt;&quot;&", true},  // the ampersand stays
        {"", "", true},
    };
    for (const Case& c : cases) {
        CKRString s(c.text);
        EXPECT_EQ(s.XtoE(), c.allFourOccurred) << c.text;
        EXPECT_STREQ(s.GetSafeStringPtr(), c.escaped);
        // Runs on the string XtoE has just changed, so each row is a full round trip, including
        // the bare ampersand that was never escaped.
        s.EtoX();
        EXPECT_STREQ(s.GetSafeStringPtr(), c.text);
    }
}

std::string Bytes(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

TEST(KRStringEscapeTest, XMLEscapes)
{
    struct Case {
        const char* text;
        const char* pcdata;
        const char* doubleQuoted;  // EscForCDATAAttrib(true)
        const char* singleQuoted;  // EscForCDATAAttrib(false)
    };
    // Control bytes such as 0x07 and 0x1F are dropped, while tab, LF and CR stay. Only the quote
    // that would end the attribute is escaped, and in PCDATA neither is. The first literal is
    // split before d because a hex escape would otherwise take in that letter.
    const Case cases[] = {
        {"a&b<c\x07" "d", "a&amp;b&lt;cd", "a&amp;b&lt;cd", "a&amp;b&lt;cd"},
        {"&lt;", "&amp;lt;", "&amp;lt;", "&amp;lt;"},  // '&' first: entities are not escaped twice
        {"\t\n\r\x01\x0B\x0C\x1F>", "\t\n\r&gt;", "\t\n\r&gt;", "\t\n\r&gt;"},
        {"say \"it's\"", "say \"it's\"", "say &quot;it's&quot;", "say \"it&apos;s\""},
    };
    for (const Case& c : cases) {
        // Each escape works in place, so every form needs its own copy of the text.
        CKRString pcdata(c.text), doubleQuoted(c.text), singleQuoted(c.text);
        pcdata.EscForPCDATA();
        doubleQuoted.EscForCDATAAttrib(true);
        singleQuoted.EscForCDATAAttrib(false);
        EXPECT_EQ(Bytes(pcdata), c.pcdata) << c.text;
        EXPECT_EQ(Bytes(doubleQuoted), c.doubleQuoted) << c.text;
        EXPECT_EQ(Bytes(singleQuoted), c.singleQuoted) << c.text;
    }
    CKRString empty;
    EXPECT_FALSE(empty.EscForCDATAAttrib(true));
    CKRString quoted("\"x\"");
    EXPECT_TRUE(quoted.EscForCDATAAttrib(true));   // the quotes made the text longer
    CKRString plain("x");
    EXPECT_FALSE(plain.EscForCDATAAttrib(true));
}

TEST(KRStringEscapeTest, RemovingMarkup)
{
    struct Case {
        const char* text;
        const char* withoutTags;  // RemoveHTMLTags
        const char* stripped;     // StripAllTags
    };
    // The two columns differ only where a line feed lies inside a tag: RemoveHTMLTags leaves such
    // a tag, StripAllTags removes it. In "<<i>>" the inner tag goes and the "<>" that is left over
    // is not removed in turn, although "<>" in the source text is.
    const Case cases[] = {
        {"<b>bold</b> a<b", "bold a<b", "bold a<b"},
        {"<a\nhref>x", "<a\nhref>x", "x"},
        {"a<>b", "ab", "ab"},
        {"1 << 2", "1 << 2", "1 << 2"},
        {"x <\n>y", "x <\n>y", "x <\n>y"},  // a '<' before LF never opens a tag
        {"<<i>>", "<>", "<>"},
        {"caf\xC3\xA9 <i>\xC3\xA9</i>", "caf\xC3\xA9 \xC3\xA9", "caf\xC3\xA9 \xC3\xA9"},
        {"<", "<", "<"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        CKRString withoutTags(c.text), stripped(c.text);
        withoutTags.RemoveHTMLTags();
        stripped.StripAllTags();
        EXPECT_EQ(Bytes(withoutTags), c.withoutTags) << c.text;
        EXPECT_EQ(Bytes(stripped), c.stripped) << c.text;
    }

    struct StyleCase {
        const char* text;
        const char* expected;
    };
    // A style element goes together with its content, with or without attributes in the opening
    // tag. Without a closing tag everything up to the end of the text is cut, and a closing tag on
    // its own is left alone.
    const StyleCase styles[] = {
        {"a<style>p{}</style>b<style x>q</style>c", "abc"},
        {"a<style>never closed", "a"},
        {"a<STYLE>kept</STYLE>b", "a<STYLE>kept</STYLE>b"},  // exact bytes only
        {"</style>a", "</style>a"},
    };
    for (const StyleCase& c : styles) {
        CKRString s(c.text);
        s.RemoveHTMLStyle();
        EXPECT_EQ(Bytes(s), c.expected) << c.text;
    }
}

}  // namespace

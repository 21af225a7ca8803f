// Escapes of CKRString for other media.
#include <gtest/gtest.h>

#include <string>

#include "KRString.h"

namespace {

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
    const Case cases[] = {
        {"a<b", "a&lt;b", false},
        {"'<>\"&", "&#39;&lt;&gt;&quot;&", true},  // the ampersand stays
        {"", "", true},
    };
    for (const Case& c : cases) {
        CKRString s(c.text);
        EXPECT_EQ(s.XtoE(), c.allFourOccurred) << c.text;
        EXPECT_STREQ(s.GetSafeStringPtr(), c.escaped);
        s.EtoX();
        EXPECT_STREQ(s.GetSafeStringPtr(), c.text);
    }
}

}  // namespace

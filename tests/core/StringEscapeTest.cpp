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

}  // namespace

/*
 * Checks in-place byte swapping, Pascal and C string conversion, number parsing, trimming and raw
 * block helpers against exact results. Most helpers change a caller's buffer, so the tests give
 * them local arrays and compare the contents afterwards. The tables favour limits: full buffers,
 * blank-only text, numbers beyond 32 bits and null pointers.
 */
#include "KRMemUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

TEST(MemUtils, ByteOrderReversal)
{
    int32_t value;
    const unsigned char bytes[4] = {1, 2, 3, 4};
    // Copying raw bytes in and out makes the expected order 4, 3, 2, 1 the same on little-endian
    // and big-endian machines.
    std::memcpy(&value, bytes, 4);
    SwapLong(&value);
    unsigned char swapped[4];
    std::memcpy(swapped, &value, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(swapped), 4), std::string("\x04\x03\x02\x01", 4));
    SwapLong(&value);
    std::memcpy(swapped, &value, 4);
    EXPECT_EQ(0, std::memcmp(swapped, bytes, 4));

    short s = 0x0102;
    SwapShort(&s);
    EXPECT_EQ(0x0201, s);

    double d = 1.5;
    MacDoubleToPCDouble(&d);
    PCDoubleToMacDouble(&d);
    EXPECT_EQ(1.5, d);
}

TEST(MemUtils, PascalAndCStrings)
{
    // The length byte is 3 and no zero follows the text, so p2cstr has to shift "abc" down and
    // write the terminator itself.
    unsigned char p[8] = {3, 'a', 'b', 'c', 'x', 'x', 'x', 'x'};
    p2cstr(p);
    EXPECT_STREQ("abc", reinterpret_cast<char*>(p));

    std::string longText(300, 'q');
    char buffer[302];
    // 301 bytes are the 300 characters plus the terminator. A length byte cannot hold 300, so
    // c2pstr stores 255.
    std::memcpy(buffer, longText.c_str(), 301);
    c2pstr(buffer);
    EXPECT_EQ(255, static_cast<unsigned char>(buffer[0]));
    EXPECT_EQ('q', buffer[1]);

    p2cstr(nullptr);
    c2pstr(nullptr);

    char target[10];
    // The size counts the terminator: 4 leaves room for "abc".
    EXPECT_STREQ("abc", CopyPStr("abcdef", target, 4));
    EXPECT_STREQ("ab", CopyPStr("ab", target, 4));

    // Text is appended only if the joined length is below size minus 1. 5 + 4 = 9 is refused
    // whole, while 5 + 3 = 8 fits.
    char cat[10] = "abcde";
    EXPECT_STREQ("abcde", ConcatPStr(cat, "fghi", 10));  // 9 is not less than 9
    EXPECT_STREQ("abcdefgh", ConcatPStr(cat, "fgh", 10));
}

TEST(MemUtils, StringToNumSaturatesAt32Bits)
{
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42", 42},          {"  -17x", -17},      {"abc", 0},           {"", 0},
        {"2147483647", INT32_MAX}, {"4294967296", INT32_MAX}, {"-4294967296", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, StringToNum(c.text)) << c.text;
    EXPECT_EQ(0, StringToNum(nullptr));

    // Starting at 5 shows that text without digits still writes 0.
    int out = 5;
    StringToNum("x", &out);
    EXPECT_EQ(0, out);
    StringToNum("12", nullptr);

    // Overflow and a negative number both give 0xFFFFFFFF, the same result as the valid 4294967295
    // below.
    EXPECT_EQ(0xFFFFFFFFu, StrToULong32("4294967296", nullptr));
    EXPECT_EQ(0xFFFFFFFFu, StrToULong32("-1", nullptr));
    EXPECT_EQ(4294967295u, StrToULong32("4294967295", nullptr));
    const char* end = nullptr;
    EXPECT_EQ(7u, StrToULong32("7,8", &end));
    EXPECT_EQ(',', *end);
}

TEST(MemUtils, Trimming)
{
    // On blank-only text StripWhiteSpaceAfter keeps one blank, while the other two blank strippers
    // leave nothing. A closing quote goes only if there was an opening one.
    struct Case {
        void (*fn)(char*);
        const char* in;
        const char* out;
    } cases[] = {
        {StripWhiteSpaceAfter, "   ", " "},
        {StripWhiteSpaceAfter, "ab  ", "ab"},
        {StripWhiteSpaceBefore, "  ab ", "ab "},
        {StripWhiteSpaceBefore, "   ", ""},
        {StripWhiteSpaceBeforeAndAfter, "   ", ""},
        {StripWhiteSpaceBeforeAndAfter, " a b ", "a b"},
        {StripQuotesBeforeAndAfter, "\"abc\"", "abc"},
        {StripQuotesBeforeAndAfter, "\"abc", "abc"},
        {StripQuotesBeforeAndAfter, "abc\"", "abc\""},
        {StripQuotesBeforeAndAfter, "\"", ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::strcpy(buffer, c.in);
        c.fn(buffer);
        EXPECT_STREQ(c.out, buffer) << "[" << c.in << "]";
    }
}

TEST(MemUtils, BlocksAndScopes)
{
    // When the shorter block is a prefix of the longer, the result is -1.
    EXPECT_EQ(-1, BlockCompare("abc", "abcd", 3, 4));
    EXPECT_EQ('a' - 'b', BlockCompare("xa", "xb", 2));
    EXPECT_GT(BlockCompare("\xff", "\x01", 1), 0);  // bytes compare unsigned
    EXPECT_TRUE(BlocksAreEqual("a", "b", 0));

    char text[] = "abcdef";
    // A plain forward byte copy would read text[2] after overwriting it and give "ababaf".
    BlockMoveData(text, text + 2, 3);  // source first, overlap allowed
    EXPECT_STREQ("ababcf", text);

    StClearPointerBlock block(16, true);
    ASSERT_NE(nullptr, block.Get());
    EXPECT_TRUE(BlocksAreEqual(block.Get(), std::string(16, '\0').data(), 16));

    int value = 1;
    {
        StValueChanger<int> changer(value, 7);
        EXPECT_EQ(7, value);
    }
    EXPECT_EQ(1, value);
}

/*
 * Checks that long log texts are split into records of at most 512 characters without losing any,
 * that the exception line is worded as expected, and that login failure numbers map to their
 * descriptions. The fixture puts its own sink in place of the current one, and that sink copies
 * each record into seen_, where the tests look at the pieces in order. TearDown puts the earlier
 * sink back. A test that needs a failing sink sets throwOnCall_ before it logs.
 */
#include "KRLogFront.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Holds its own copies of the strings, so a record can be examined after the sink call that
// delivered it has returned.
struct Seen
{
    int level;
    std::string text;
    long code;
    std::string detail1;
    unsigned long number;
    std::string detail2;
};

// Installs a recording sink for the life of the fixture.
class LogFrontTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous_ = SetLogSink([this](const KRLogRecord& r) {
            // throwOnCall_ counts from 1, and 0 means no failure. With 1, the call that finds
            // calls_ at 0 throws, and later calls are recorded. calls_ advances only while
            // throwOnCall_ is set.
            if (throwOnCall_ && calls_++ == throwOnCall_ - 1)
                throw std::runtime_error("sink failed");
            // A std::string cannot be built from a null pointer, so missing details are recorded
            // as empty strings.
            seen_.push_back({r.level, r.text, r.code, r.detail1 ? r.detail1 : "", r.detailNumber,
                             r.detail2 ? r.detail2 : ""});
        });
    }
    // The installed sink captures this, so it has to be replaced before the fixture is destroyed.
    void TearDown() override { SetLogSink(previous_); }

    // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For C3 A9
    // only the C3 counts, which gives 1.
    static size_t Chars(const std::string& s)
    {
        size_t n = 0;
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80;
        return n;
    }

    std::vector<Seen> seen_;
    int throwOnCall_ = 0;
    int calls_ = 0;
    KRLogSink previous_;
};

// 1200 characters give 512 + 512 + 176. Each piece repeats the level, code and details of the
// call.
TEST_F(LogFrontTest, AsciiTextIsCutInto512CharacterPieces)
{
    std::string text;
    for (int i = 0; i < 1200; ++i)
        text += static_cast<char>('a' + i % 26);
    LogMessageNoLoss(4, text.c_str(), 17, "dir", "extra");

    ASSERT_EQ(seen_.size(), 3u);
    EXPECT_EQ(seen_[0].text.size(), 512u);
    EXPECT_EQ(seen_[1].text.size(), 512u);
    EXPECT_EQ(seen_[2].text.size(), 176u);
    EXPECT_EQ(seen_[0].text + seen_[1].text + seen_[2].text, text);
    for (const Seen& s : seen_) {
        EXPECT_EQ(s.level, 4);
        EXPECT_EQ(s.code, 17);
        EXPECT_EQ(s.detail1, "dir");
        EXPECT_EQ(s.detail2, "extra");
    }
}

// The limit counts characters, not bytes: 600 characters of two bytes each give a first piece of
// 512 characters in 1024 bytes and a second of 88.
TEST_F(LogFrontTest, TwoByteCharactersAreNeverSplit)
{
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "\xC3\xA9";  // U+00E9
    LogMessageNoLoss(2, text.c_str(), 0, 99ul, nullptr);

    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].text.size(), 1024u);
    EXPECT_EQ(Chars(seen_[0].text), 512u);
    EXPECT_EQ(Chars(seen_[1].text), 88u);
    EXPECT_EQ(seen_[0].text + seen_[1].text, text);
    EXPECT_EQ(seen_[1].number, 99ul);
}

TEST_F(LogFrontTest, MixedWidthsCutOnCharacterBoundaries)
{
    // 511 ASCII bytes, then a four-byte character that must stay whole.
    std::string text(511, 'x');
    // The four-byte character is the 512th, so it still fits and the first piece is 515 bytes
    // long.
    text += "\xF0\x9F\x98\x80yz";
    LogMessageNoLoss(3, text.c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].text, std::string(511, 'x') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(seen_[1].text, "yz");
}

// Null is treated like an empty text, and both still produce one record instead of none.
TEST_F(LogFrontTest, EmptyOrNullTextIsLoggedOnce)
{
    LogMessageNoLoss(1, "", 0, nullptr, nullptr);
    LogMessageNoLoss(1, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].text, "");
    EXPECT_EQ(seen_[1].text, "");
}

TEST_F(LogFrontTest, ThrowingSinkStopsQuietly)
{
    throwOnCall_ = 1;
    std::string text(1100, 'q');
    EXPECT_NO_THROW(LogMessageNoLoss(2, text.c_str(), 0, nullptr, nullptr));
    EXPECT_NO_THROW(LogMessageForException(2, "X::Y", 0, nullptr, nullptr));
}

TEST_F(LogFrontTest, ExceptionLine)
{
    LogMessageForException(2, "CKRMutexMgr::GetLock", 5, "a", "b");
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].level, 2);
    EXPECT_EQ(seen_[0].text, "An unexpected error occurred in CKRMutexMgr::GetLock");
    EXPECT_EQ(seen_[0].code, 5);
    EXPECT_EQ(seen_[0].detail1, "a");
}

TEST(LoginFailure, Descriptions)
{
    // 0, 5 and 7 have no description of their own and must give the fallback text.
    const std::pair<int, const char*> table[] = {
        {1, "failed due to an invalid username"},
        {2, "failed due to an invalid password"},
        {3, "failed due to an invalid username and/or password"},
        {4, "failed because the user is inactive"},
        {6, "failed because the user is not defined as an Administrator"},
        {8, "failed because single sign-on is not enabled for the user"},
        {9, "failed due to an invalid server name"},
        {0, "failed due to an unknown reason"},
        {5, "failed due to an unknown reason"},
        {7, "failed due to an unknown reason"},
    };
    for (auto [type, text] : table)
        EXPECT_STREQ(GetDescriptionForLoginFailureType(static_cast<eLoginFailureType>(type)), text) << type;
}

}  // namespace

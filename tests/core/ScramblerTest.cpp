// The text scrambler: round trips over texts, widths and levels, the shape
// of the scrambled form, and damaged input.
#include <gtest/gtest.h>

#include "KRScrambler.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>
#include <string>

namespace {

std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

std::string Scrambled(const std::string& text, unsigned int width, int level)
{
    CKRString out;
    EncryptString(text.c_str(), out, width, level);
    return Text(out);
}

std::string Descrambled(const std::string& scrambled, int level)
{
    CKRString out;
    DecryptString(scrambled.c_str(), out, level);
    return Text(out);
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Letters the scrambled form must have: 8 per started group of four bytes
// of padded text and fillers, plus the salt letter.
size_t ExpectedLength(size_t padded)
{
    const size_t fillers = (padded + kScramblerFillerInterval - 1) / kScramblerFillerInterval;
    const size_t m = padded + fillers;
    return 8 * ((m + 3) / 4) + 1;
}

TEST(Scrambler, RoundTripsOverTextsWidthsAndLevels)
{
    SeedScramblerRandom(7);
    std::string everyPrintable;
    for (char c = 0x20; c <= 0x7E; ++c)
        everyPrintable += c;
    const std::string texts[] = {"",  "a",        "secret",       " padded both ", "~}|{ ",
                                 "x", "caf\xC3\xA9", everyPrintable, "tab\tinside", std::string(300, 'Z')};
    const unsigned int widths[] = {0, 1, 8, 50, 400};
    // Width 50 at level 9 is the server users file's password pair: an empty
    // password stored scrambled reads as the empty field it replaced.
    const int levels[] = {-5, 0, kScramblerMinLevel, 7, 9, kScramblerMaxLevel, 99};
    for (const std::string& text : texts)
        for (unsigned int width : widths)
            for (int level : levels) {
                SCOPED_TRACE(testing::Message() << "text '" << text << "' width " << width << " level " << level);
                const std::string scrambled = Scrambled(text, width, level);
                EXPECT_EQ(Descrambled(scrambled, level), Trimmed(text));
                const size_t padded = std::max<size_t>(text.size(), width);
                EXPECT_EQ(scrambled.size(), padded == 0 ? 0 : ExpectedLength(padded));
                for (size_t i = 0; i + 1 < scrambled.size(); ++i) {
                    ASSERT_TRUE(scrambled[i] >= 'A' && scrambled[i] <= 'P') << scrambled;
                }
                if (!scrambled.empty()) {
                    EXPECT_TRUE(scrambled.back() >= 'K' && scrambled.back() <= 'T') << scrambled;
                }
                // Every text the scrambler writes has its form, for its own
                // pad width and any smaller one, and not for a larger one.
                EXPECT_EQ(IsScrambledText(scrambled.data(), scrambled.size(), width), padded > 0);
                EXPECT_EQ(IsScrambledText(scrambled.data(), scrambled.size(), 1), padded > 0);
                EXPECT_FALSE(IsScrambledText(scrambled.data(), scrambled.size(), static_cast<unsigned int>(padded) + 1));
            }
}

// What the scrambler never writes fails the form check: a cut text, a
// wrong letter, a text too short for the pad width, and most single letter
// changes (over three in four: the fillers depend on the bytes before
// them).
TEST(Scrambler, TheFormCheckRefusesWhatTheScramblerNeverWrites)
{
    SeedScramblerRandom(11);
    const std::string good = Scrambled("Pass-2", 32, 9);
    ASSERT_TRUE(IsScrambledText(good.data(), good.size(), 32));
    EXPECT_FALSE(IsScrambledText(nullptr, 0, 32));
    EXPECT_FALSE(IsScrambledText(good.data(), 0, 32));
    EXPECT_FALSE(IsScrambledText(good.data(), 1, 32));
    EXPECT_FALSE(IsScrambledText(good.data(), good.size() - 8, 32));
    EXPECT_FALSE(IsScrambledText(good.data() + 8, good.size() - 8, 32));
    EXPECT_FALSE(IsScrambledText(good.data(), good.size() - 1, 32));
    std::string wrong = good;
    wrong[3] = 'Z';
    EXPECT_FALSE(IsScrambledText(wrong.data(), wrong.size(), 32));
    wrong = good;
    wrong.back() = 'A';
    EXPECT_FALSE(IsScrambledText(wrong.data(), wrong.size(), 32));
    size_t refused = 0, changes = 0;
    for (size_t i = 0; i + 1 < good.size(); ++i)
        for (char letter = 'A'; letter <= 'P'; ++letter) {
            if (letter == good[i])
                continue;
            std::string changed = good;
            changed[i] = letter;
            ++changes;
            refused += IsScrambledText(changed.data(), changed.size(), 32) ? 0 : 1;
        }
    EXPECT_GT(refused * 4, changes * 3) << refused << " of " << changes;
}

// Levels outside the range act as its nearest end, in both directions.
TEST(Scrambler, LevelsOutsideTheRangeActAsItsEnds)
{
    SeedScramblerRandom(11);
    EXPECT_EQ(Descrambled(Scrambled("word", 10, -40), kScramblerMinLevel), "word");
    EXPECT_EQ(Descrambled(Scrambled("word", 10, 400), kScramblerMaxLevel), "word");
    // Another level in range gives another text.
    EXPECT_NE(Descrambled(Scrambled("word", 10, 3), 4), "word");
}

TEST(Scrambler, SaltMakesResultsDifferAndBothRead)
{
    SeedScramblerRandom(3);
    std::string first = Scrambled("same", 20, 5);
    std::string other;
    for (int attempt = 0; attempt < 20 && (other.empty() || other == first); ++attempt)
        other = Scrambled("same", 20, 5);
    EXPECT_NE(first, other);
    EXPECT_EQ(Descrambled(first, 5), "same");
    EXPECT_EQ(Descrambled(other, 5), "same");
    EXPECT_EQ(first.find("same"), std::string::npos);
}

TEST(Scrambler, ShortOrNullTextsDescrambleEmpty)
{
    CKRString out("left over");
    DecryptString(nullptr, out, 5);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Descrambled("K", 5), "");
    EXPECT_EQ(Descrambled("", 5), "");
    CKRString none;
    EncryptString(nullptr, none, 0, 5);
    EXPECT_TRUE(none.IsEmpty());
}

// Fixed scrambled texts and what they read as: whole texts of each shape
// (padded, blanks around, non-ASCII, control bytes) and damaged ones (salt
// letter lost, cut inside a group, letters outside 'A'..'P', bytes that are
// no letters). The expected texts were taken from the scrambler as it
// stood; a change to how it reads must leave them as they are.
TEST(Scrambler, FixedTextsReadAsBefore)
{
    struct Row {
        const char* scrambled;
        int level;
        const char* clear;
    };
    const Row rows[] = {
        {"PMAMAMJEACCEEIAAL", 5, "pw-1"},
        {"OEIMNMGMCMMEAMBMNEOMBEOMMEAMJMCMFEOMBEKMMEAMFMKMHMHGIAJEFCKCKCHCFOMKPGFOAIEENCLGR", 9, "login99999"},
        {"EELGCENEOGHOEOCGDEAEIAAAM", 3, "both"},
        {"DEEEHENEHEBEJEIEAEGEPENEJFIHBANEPGKGBGJOL", 7, "caf\xC3\xA9"},
        {"DGAMMIBCL", 1, "x"},
        {"JCOEEJKEBAAAAAIAM", 5, "\x01~\x7F"},
        {"OEIMNMGMCMMEAMBMNEOMBEOMMEAMJMCMFEOMBEKMMEAMFMKMHMHGIAJEFCKCKCHCFOMKPGFOAIEENCLG", 9,
         "Mphjo:::::!!!!!!!!!!!!!!!!!!!!!!"},
        {"OEIMNMGMCMMEA", 9, "\x11yw()("},
        {"OE", 9, "\x01\x04"},
        {"OEIzNMGMCM\xC3\xA9""AMBMNEOMBEOMMEAMJMCMFEOMBEKMMEAMFMKMHMHGIAJEFCKCKCHCFOMKPGFOAIEENCLGR", 9,
         "login99999                ~.\x14 \xAF\x12"},
        {"AAAAAAAAK", 5, ""},
        {"PPPPPPPPPPPPPPPPT", 5, "\xFF\xFF\xFF\xFF\xFF\xFF"},
        {"Q", 5, ""},
        {"QK", 5, ""},
        {"\xFF\xFE\x80\x7F abcXYZ019", 4, "\x93\x14#\xCD\x1B~"},
    };
    CKRString reused("a longer text left over from an earlier call");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scrambled);
        EXPECT_EQ(Descrambled(row.scrambled, row.level), row.clear);
        DecryptString(row.scrambled, reused, row.level);
        EXPECT_EQ(Text(reused), row.clear);
    }
    // A text inside the string it is read into reads as empty.
    CKRString self("PMAMAMJEACCEEIAAL");
    DecryptString(self.GetSafeStringPtr(), self, 5);
    EXPECT_EQ(Text(self), "");
}

// Any text, including damaged scrambled text (cut, changed letters, other
// bytes), descrambles to something without reading outside its input
// (checked by AddressSanitizer).
TEST(Scrambler, DamagedTextIsSurvived)
{
    SeedScramblerRandom(5);
    const std::string good = Scrambled("a password", 50, 9);
    for (size_t cut = 0; cut <= good.size(); ++cut)
        Descrambled(good.substr(0, cut), 9);
    std::mt19937 random(1);
    for (int round = 0; round < 500; ++round) {
        std::string damaged = good;
        damaged[random() % damaged.size()] = static_cast<char>(1 + random() % 255);
        Descrambled(damaged, 9);
        std::string noise(random() % 40, 'x');
        for (char& c : noise)
            c = static_cast<char>(1 + random() % 255);
        Descrambled(noise, static_cast<int>(random() % 40) - 10);
    }
}

// Bytes given with their length and no terminator (a column read where it
// lies) read as the same text does; nothing past them is read (the copy
// ends where the heap block ends, checked by AddressSanitizer).
TEST(Scrambler, BytesWithTheirLengthReadAsTheText)
{
    SeedScramblerRandom(6);
    std::mt19937 random(2);
    std::vector<std::string> texts = {"", "A", Scrambled("pw", 0, 5), Scrambled("  spaced  ", 30, 5),
                                      Scrambled("a longer password text", 50, 5)};
    for (int round = 0; round < 50; ++round) {
        std::string damaged = texts[2 + random() % 3];
        damaged[random() % damaged.size()] = static_cast<char>(1 + random() % 255);
        texts.push_back(damaged);
    }
    for (const std::string& text : texts) {
        const std::unique_ptr<char[]> bytes(new char[text.size()]);
        std::copy(text.begin(), text.end(), bytes.get());
        CKRString out;
        DecryptString(bytes.get(), text.size(), out, 5);
        EXPECT_EQ(Text(out), Descrambled(text, 5)) << text;
    }
}

TEST(Scrambler, SingleCharactersWrapWithinPrintableRange)
{
    struct Case
    {
        int byte, key, amount;
        char encoded;
    };
    const Case cases[] = {
        {'A', 1, 0, 'B'},     {'~', 1, 0, ' '},    {' ', 0, -1, '~'},
        {'}', 5, 3, '&'},     {0x1F, 9, 0, 0x1F},  {0x7F, 9, 0, 0x7F},
        {static_cast<char>(0xC3), 9, 2, static_cast<char>(0xC3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetEncodedChar(c.byte, c.key, c.amount), c.encoded) << c.byte;
        EXPECT_EQ(GetUnencodedChar(c.encoded, c.key, c.amount), static_cast<char>(c.byte)) << c.byte;
    }
}

}  // namespace

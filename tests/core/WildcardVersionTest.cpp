// Wildcard patterns (against Python's fnmatch.fnmatchcase on random texts)
// and the natural order of version texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KRString.h"
#include "KRVersionCompare.h"
#include "PythonCrossCheck.h"
#include "VKWildcardExp.h"

namespace {

bool Matches(const char* pattern, const char* text, bool caseSensitive = true, bool escapes = false)
{
    const CKRString patternText(pattern);
    return CVKWildcardExp(patternText, caseSensitive, escapes).IsMatch(CKRString(text));
}

TEST(CVKWildcardExp, PatternTable)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool caseSensitive;
        bool escapes;
        bool matches;
    };
    const Case cases[] = {
        {"*.c", "main.c", true, false, true},
        {"*.c", ".c", true, false, true},
        {"*.c", "main.cpp", true, false, false},
        {"a?c", "abc", true, false, true},
        {"a?c", "ac", true, false, false},
        {"*", "", true, false, true},
        {"**", "", true, false, true},      // consecutive stars count as one
        {"a**", "a", true, false, true},
        {"", "", true, false, true},
        {"", "a", true, false, false},
        {"ab*bc", "abc", true, false, false},  // prefix and suffix never share bytes
        {"ab*bc", "abbc", true, false, true},
        {"ab*bc", "abxbc", true, false, true},
        {"*a*b", "abab", true, false, true},
        {"*a*b*c", "aXbXbYc", true, false, true},
        {"*x*y", "yx", true, false, false},
        {"?\xC3\xA9", "\xC3\xA9\xC3\xA9", true, false, false},  // '?' is one byte
        {"??\xC3\xA9", "\xC3\xA9\xC3\xA9", true, false, true},
        // Case: ASCII letters only.
        {"README*", "readme.txt", false, false, true},
        {"README*", "readme.txt", true, false, false},
        {"\xC3\xA9", "\xC3\x89", false, false, false},
        // Escapes.
        {"\\*", "*", true, true, true},
        {"\\*", "x", true, true, false},
        {"\\*", "\\x", true, false, true},   // escapes off: a backslash and a star
        {"a\\?", "a?", true, true, true},
        {"a\\?", "ab", true, true, false},
        {"\\\\*", "\\abc", true, true, true},
        {"*\\*", "abc*", true, true, true},
        {"*\\*", "abc", true, true, false},
        {"\\a", "\\a", true, true, true},    // a backslash quoting nothing is a byte of its own
    };
    for (const Case& c : cases)
        EXPECT_EQ(Matches(c.pattern, c.text, c.caseSensitive, c.escapes), c.matches)
            << "'" << c.pattern << "' on '" << c.text << "'";
}

TEST(CVKWildcardExp, ManyStarsNeitherRecurseNorBlowUp)
{
    const std::string stars(100000, '*');
    EXPECT_TRUE(Matches(stars.c_str(), "anything"));
    EXPECT_TRUE(Matches((stars + "a" + stars + "b").c_str(), "xxaxxbxx") == false);
    EXPECT_TRUE(Matches((stars + "a" + stars + "b").c_str(), "xxaxxb"));

    // The classic pathological case: many stars and a text that almost
    // matches. A recursive search tries every split and never ends; the
    // loop returns only to the latest star.
    std::string pattern, text(2000, 'a');
    for (int i = 0; i < 200; ++i)
        pattern += "*a";
    pattern += "*b*a";
    EXPECT_FALSE(Matches(pattern.c_str(), text.c_str(), false));
    EXPECT_TRUE(Matches(pattern.c_str(), (text + "B" + text).c_str(), false));
}

TEST(CVKWildcardExp, AgreesWithPythonFnmatch)
{
    std::mt19937 random(3);
    const std::string textBytes = "abAB.-_ x0";
    // Every other case ignores case; Python then compares upper-case forms.
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 4000; ++i) {
        std::string pattern, text;
        for (int n = random() % 8; n > 0; --n) {
            const unsigned pick = random() % 6;
            pattern += pick == 0 ? '*' : pick == 1 ? '?' : textBytes[random() % textBytes.size()];
        }
        for (int n = random() % 10; n > 0; --n)
            text += textBytes[random() % textBytes.size()];
        cases.emplace_back(pattern, text);
    }
    std::vector<std::string> lines;
    for (const auto& [pattern, text] : cases)
        lines.push_back(HexOf(pattern.data(), pattern.size()) + " " + HexOf(text.data(), text.size()) + " " +
                        std::to_string(lines.size() % 2));
    const std::vector<std::string> answers = RunPythonOverLines(R"PY(
import fnmatch, sys
for line in open(sys.argv[1]):
    pattern, text, fold = line.rstrip('\n').split(' ')
    pattern, text = bytes.fromhex(pattern).decode('ascii'), bytes.fromhex(text).decode('ascii')
    if fold == '1':
        pattern, text = pattern.upper(), text.upper()
    print(1 if fnmatch.fnmatchcase(text, pattern) else 0)
)PY", lines);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Matches(cases[i].first.c_str(), cases[i].second.c_str(), i % 2 == 0), answers[i] == "1")
            << "'" << cases[i].first << "' on '" << cases[i].second << "'" << (i % 2 ? " ignoring case" : "");
}

TEST(VersionCompare, VersionTable)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"2.0.10", "2.0.9", 1},
        {"1.0", "1.0.1", -1},
        {"1.0a", "1.0B", -1},          // letters compare without case
        {"1.0 beta", "1.0beta", 0},    // blanks are ignored
        {"1..2", "1.2", -1},           // the empty token sorts first
        {"1.0", "1.0", 0},
        {"", "", 0},
        {"", "1", -1},
        {"10a", "10", 1},
        {"1.2b3", "1.2b10", -1},
        {"v2", "V2", 0},
        {"1.x", "1.2", 1},             // differing kinds compare as text
        // Digit runs too long for 64 bits saturate; the order still holds.
        {"99999999999999999999999", "1", 1},
        {"1", "99999999999999999999999", -1},
        {"4294967296", "1", 1},        // the difference does not fit an int
        {"1", "4294967296", -1},
        // A token longer than 63 bytes keeps its first 63; every letter is a
        // token of its own.
        {"1.aaaa", "1.a", 1},
        {"1.\xC3\xA9", "1.\xC3\xA9", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(CKRString(c.a), CKRString(c.b)), c.sign) << c.a << " vs " << c.b;
        const int advanced = CKRString::CompareVantrokVersionStrings(CKRString(c.a), CKRString(c.b));
        EXPECT_EQ((advanced > 0) - (advanced < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(AdvancedVersionCompare(CKRString("3"), CKRString("10")), -7);

    const std::string longRun(80, '7');
    const std::string otherTail = longRun.substr(0, 70) + "1234567890";
    const std::string longMixed = "1." + std::string(70, '5') + "\xC2\xAA";  // digits run into a byte >= 0x80
    EXPECT_EQ(CompareVersions(CKRString(("1." + longRun).c_str()), CKRString(("1." + otherTail).c_str())), 0);
    EXPECT_EQ(CompareVersions(CKRString(longMixed.c_str()), CKRString(longMixed.c_str())), 0);
}

TEST(VersionCompare, TokensOfEachText)
{
    // Pairs of tokens and their kind, stepping both texts.
    const CKRString a("12a.b3xy"), b("12.7");
    char tokenA[kVersionTokenBufferSize], tokenB[kVersionTokenBufferSize];
    unsigned long positionA = 0, positionB = 0;
    struct Step {
        const char* tokenA;
        const char* tokenB;
        int kind;
    };
    const Step steps[] = {{"12", "12", 2}, {"a", "7", 3}, {"", "", 0}, {"b", "", 3},
                          {"3", "", 3},    {"x", "", 3}, {"y", "", 3}};
    for (const Step& step : steps) {
        EXPECT_EQ(GetSubstringsForCompare(a, tokenA, positionA, b, tokenB, positionB), step.kind) << step.tokenA;
        EXPECT_STREQ(tokenA, step.tokenA);
        EXPECT_STREQ(tokenB, step.tokenB);
    }
    EXPECT_EQ(positionA, a.GetLength());
    unsigned int x = 0, y = 0;
    EXPECT_EQ(CKRString::GetSubstringsForCompare(CKRString("ab"), tokenA, x, CKRString("cd"), tokenB, y), 1);
    EXPECT_STREQ(tokenA, "a");
    EXPECT_EQ(x, 1u);
}

}  // namespace

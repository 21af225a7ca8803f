// UTF-8 validation and the UCS-2 and Latin-1 forms against Python's own
// codecs, over random byte strings biased towards UTF-8 lead and
// continuation bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KRString.h"
#include "ScopedTempDir.h"

namespace {

// Writes two lower-case digits per byte, high half first, so C3 gives "c3". Python's hex() uses
// the same form, which lets the results be compared as plain text.
std::string Hex(const unsigned char* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::vector<std::string> RandomTexts()
{
    // The fixed seed and plain remainders, instead of library distributions, give the same texts
    // on each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    // Besides ordinary leads, the list has the edges where the second byte is restricted: E0 needs
    // A0 or above, ED 9F or below, F0 90 or above, F4 8F or below. C0, F5 and FF never occur in
    // well-formed UTF-8.
    const unsigned char interesting[] = {0x41, 0x7F, 0x80, 0xA0, 0xBF, 0xC0, 0xC2, 0xC3, 0xDF,
                                         0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F,
                                         0x8F, 0x90, 0x82, 0xAC, 0xB0};
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        int length = 1 + int(random() % 8);
        for (int j = 0; j < length; ++j) {
            unsigned pick = random() % 4;
            // One byte in four is drawn from 1 to 255. Zero is left out because the comparisons
            // below stop at a terminator.
            unsigned char b = pick == 0 ? static_cast<unsigned char>(1 + random() % 255)
                                        : interesting[random() % sizeof(interesting)];
            text += char(b);
        }
        texts.push_back(text);
    }
    return texts;
}

// Prints one line per input line, in order: "0" for malformed bytes, else "1" with the UTF-16 and
// Latin-1 forms in hex. Characters above U+00FF become '?' in Latin-1, so e282ac gives "1 ac20
// 3f".
const char* const kScript = R"PY(
import sys
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        print('0')
        continue
    print('1 %s %s' % (text.encode('utf-16-le').hex(),
                       text.encode('latin-1', errors='replace').hex()))
)PY";

}  // namespace

TEST(StringUtf8CrossCheckTest, AgreesWithPythonCodecs)
{
    std::vector<std::string> texts = RandomTexts();
    const testsupport::ScopedTempDir scratch("utf8_check");
    const std::string input = scratch.Path("utf8_cases.txt"), script = scratch.Path("utf8_check.py");
    FILE* f = std::fopen(input.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const std::string& t : texts)
        std::fprintf(f, "%s\n", Hex(reinterpret_cast<const unsigned char*>(t.data()), t.size()).c_str());
    std::fclose(f);
    f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kScript, f);
    // Closing flushes the script to disk before the interpreter opens it.
    std::fclose(f);

    std::string output;
    FILE* pipe = popen(("/usr/bin/python3 " + script + " " + input).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), pipe)) > 0)
        output.append(block, n);
    pclose(pipe);

    std::istringstream lines(output);
    int valid = 0;
    for (const std::string& t : texts) {
        std::string line;
        // Answers are paired with texts by position alone, so a missing line has to end the test.
        ASSERT_TRUE(std::getline(lines, line)) << "python output ended early";
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(t.data());
        bool legal = CKRString::IsLegalUTF8String(bytes, unsigned(t.size()));
        std::string caseHex = Hex(bytes, t.size());
        ASSERT_EQ(legal, line[0] == '1') << caseHex;
        // A rejected text has the answer "0" with no fields, and substr(2) on it would throw.
        if (!legal)
            continue;
        ++valid;
        std::istringstream fields(line.substr(2));
        std::string utf16, latin1;
        fields >> utf16 >> latin1;
        CKRString s(CKRString::kConstructUTF8, t.c_str(), unsigned(t.size()));
        const unsigned short* units = s.GetUCS2Ptr();
        std::string ours;
        for (; *units; ++units) {
            // Low byte first on any host, to match utf-16-le. A character above U+FFFF takes two
            // units: U+10000 is D800 DC00, written "00d800dc".
            unsigned char le[2] = {static_cast<unsigned char>(*units & 0xFF), static_cast<unsigned char>(*units >> 8)};
            ours += Hex(le, 2);
        }
        EXPECT_EQ(ours, utf16) << caseHex;
        const char* l1 = s.GetLatin1Ptr();
        EXPECT_EQ(Hex(reinterpret_cast<const unsigned char*>(l1), std::strlen(l1)), latin1) << caseHex;
    }
    // Without this floor the test could pass while hardly reaching the conversion checks.
    EXPECT_GT(valid, 100);    // the mix holds enough well-formed texts
}

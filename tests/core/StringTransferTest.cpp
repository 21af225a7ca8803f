// CKRString transfer forms: URI percent-encoding, hex digit strings and
// Base64, with Base64 held against Python's base64 module.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KRString.h"
#include "PythonCrossCheck.h"

namespace {

std::string Bytes(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

std::string Bytes(const CKRBuffer& b)
{
    return b.GetBufferPtr() != nullptr ? std::string(reinterpret_cast<const char*>(b.GetBufferPtr()), b.GetBufferSize())
                                       : std::string();
}

CKRString Utf8(const std::string& bytes)
{
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

TEST(KRStringTransferTest, PercentForms)
{
    struct Case {
        const char* text;
        const char* encoded;
    };
    const Case encodes[] = {
        {"a b?c", "a%20b%3Fc"},
        {"\xC3\xA9", "%C3%A9"},
        {"%?# <>\"*@=&", "%25%3F%23%20%3C%3E%22%2A%40%3D%26"},
        {"a/b:c;d+e~", "a/b:c;d+e~"},  // everything else stays
        {"", ""},
    };
    for (const Case& c : encodes) {
        CKRString inPlace(c.text), source(c.text), out("old");
        inPlace.PercentEncodeUTF8ForURI();
        source.PercentEncodeUTF8ForURI(out);
        EXPECT_EQ(Bytes(inPlace), c.encoded) << c.text;
        EXPECT_EQ(Bytes(out), c.encoded) << c.text;
        EXPECT_EQ(Bytes(source), c.text);
    }

    const Case decodes[] = {
        {"a%20b%3fc", "a b?c"},
        {"%C3%A9", "\xC3\xA9"},
        {"%E9t%E9", "\xC3\xA9t\xC3\xA9"},      // not UTF-8: Latin-1
        {"%80", "\xE2\x82\xAC"},              // not UTF-8, a Windows-1252 byte
        {"100%", "100%"},                     // a trailing '%' stays
        {"x%4", "x%4"},                       // and one digit after it
        {"%zz%%41", "%zz%A"},                 // no hex digits: the '%' stays
        {"", ""},
    };
    for (const Case& c : decodes) {
        CKRString inPlace(c.text), source(c.text), out;
        inPlace.PercentDecodeURIToUTF8();
        source.PercentDecodeURIToUTF8(out);
        EXPECT_EQ(Bytes(inPlace), c.encoded) << c.text;
        EXPECT_EQ(Bytes(out), c.encoded) << c.text;
        EXPECT_EQ(Bytes(source), c.text);
    }

    // The raw byte step alone, on heap storage of its own, so a read past
    // the end shows under AddressSanitizer.
    for (const char* tail : {"%", "%4", "ab%", "ab%C"}) {
        auto text = std::make_unique<CKRString>(tail);
        text->ConvertURLHexToNormalStr();
        EXPECT_EQ(Bytes(*text), tail);
    }
    CKRString two("%41%42");
    two.ConvertURLHexToNormalStr();
    EXPECT_EQ(Bytes(two), "AB");
    EXPECT_EQ(CKRString::HexCharFrom2ByteStr("e9"), '\xE9');
    EXPECT_EQ(CKRString::HexCharFrom2ByteStr("4A"), 'J');
}

TEST(KRStringTransferTest, HexDigitStrings)
{
    std::unique_ptr<CKRString> digits(CKRString("JK\xC3\xA9").GetStrToHexDigits());
    ASSERT_NE(digits, nullptr);
    EXPECT_EQ(Bytes(*digits), "4A4BC3A9");
    EXPECT_EQ(CKRString().GetStrToHexDigits(), nullptr);
    EXPECT_EQ(CKRString::GetStrToHexDigits("x", 0), nullptr);
    std::unique_ptr<CKRString> zero(CKRString::GetStrToHexDigits("\0\xFF", 2));
    EXPECT_EQ(Bytes(*zero), "00FF");

    struct Case {
        const char* digits;
        int result;
        const char* decoded;  // what the output holds afterwards
    };
    const Case cases[] = {
        {"4A4B", 0, "JK"},
        {"", 0, ""},
        {"4a", 1, ""},     // lower case is refused
        {"4A4", 1, "J"},   // odd length: the pairs before it stay
        {"4AG0", 1, "J"},
    };
    for (const Case& c : cases) {
        char output[8] = "zzzzzzz";
        int count = -1;
        EXPECT_EQ(CKRString::GetStrFromHexDigits(c.digits, &count, output), c.result) << c.digits;
        EXPECT_STREQ(output, c.decoded) << c.digits;
        EXPECT_EQ(count, static_cast<int>(std::strlen(c.decoded))) << c.digits;
    }
    char output[4];
    EXPECT_EQ(CKRString::GetStrFromHexDigits("41", nullptr, output), 1);
}

TEST(KRStringTransferTest, Base64Table)
{
    struct Case {
        const char* text;
        const char* encoded;
    };
    const Case cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"abcd", "YWJjZA=="},
    };
    for (const Case& c : cases) {
        CKRString out("old");
        CKRString::Base64Encode(reinterpret_cast<const unsigned char*>(c.text), CKRString::kToTerminator, out);
        EXPECT_EQ(Bytes(out), c.encoded) << c.text;
        CKRString decoded(c.encoded);
        decoded.Base64Decode();
        EXPECT_EQ(Bytes(decoded), c.text) << c.encoded;
    }
    CKRString untouched("keep");
    CKRString::Base64Encode(nullptr, 3, untouched);
    EXPECT_EQ(Bytes(untouched), "keep");

    struct DecodeCase {
        const char* text;
        const char* decoded;
    };
    const DecodeCase decodes[] = {
        {"YW\r\nJj", "a&"},      // the line break restarts the group inside it
        {"YWJj\r\nZGVm", "abcdef"},
        {"YWJjZA", "abcd"},      // unpadded tail: 4 bytes, no more
        {"=", ""},               // padding alone decodes to nothing
        {"====", ""},
        {"Y!W@J#j", "abc"},      // bytes outside the alphabet are skipped
        {"Y", ""},
    };
    for (const DecodeCase& c : decodes) {
        // Each text has heap storage of its own, so a write or read beyond
        // it shows under AddressSanitizer.
        auto text = std::make_unique<CKRString>(c.text);
        CKRBuffer out(64);
        CKRString::Base64Decode(*text, out);
        EXPECT_EQ(Bytes(out), c.decoded) << c.text;
        text->Base64Decode();
        EXPECT_EQ(Bytes(*text), c.decoded) << c.text;
    }
    CKRString latin1("6Q==");  // the byte E9: not UTF-8, taken as Latin-1
    latin1.Base64Decode();
    EXPECT_EQ(Bytes(latin1), "\xC3\xA9");
}

TEST(KRStringTransferTest, Base64AgreesWithPython)
{
    std::mt19937 random(4648);
    std::vector<std::string> samples;
    for (int i = 0; i < 400; ++i) {
        std::string bytes(random() % 70, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        samples.push_back(bytes);
    }
    std::vector<std::string> lines;
    for (const std::string& s : samples)
        lines.push_back(HexOf(s.data(), s.size()));
    const std::vector<std::string> answers = RunPythonOverLines(R"PY(
import base64, sys
for line in open(sys.argv[1]):
    print(base64.b64encode(bytes.fromhex(line.strip())).decode())
)PY", lines);
    ASSERT_EQ(answers.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const std::string& bytes = samples[i];
        CKRString ours;
        CKRString::Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<unsigned int>(bytes.size()), ours);
        EXPECT_EQ(Bytes(ours), answers[i]);
        CKRBuffer decoded;
        CKRString::Base64Decode(Utf8(answers[i]), decoded);
        EXPECT_EQ(Bytes(decoded), bytes) << answers[i];
    }
}

}  // namespace

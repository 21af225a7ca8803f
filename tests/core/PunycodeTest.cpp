// Punycode and internationalised names: the RFC 3492 samples, the result
// codes, the name functions, and random labels against Python's punycode
// codec in both directions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KRDomainName.h"
#include "KRPunycode.h"
#include "KRString.h"
#include "PythonCrossCheck.h"

namespace {

// Turns UTF-8 into code points through CKRString's zero-ended UTF-32 form, so text cannot contain
// U+0000.
std::vector<unsigned int> CodePoints(const char* utf8)
{
    const CKRString text(CKRString::kConstructUTF8, utf8);
    std::vector<unsigned int> codes;
    for (const unsigned int* c = text.GetUTF32Ptr(); *c != 0; ++c)
        codes.push_back(*c);
    return codes;
}

// Encodes into a buffer of the given capacity. length goes in as the room available and comes back
// as the characters written. A failure returns an empty string, so callers that expect one pass
// status to learn the reason. Without flags the digits come out in lower case.
std::string Encode(const std::vector<unsigned int>& codes, const unsigned char* flags = nullptr,
                   punycode_status* status = nullptr, unsigned int capacity = 1000)
{
    std::string out(capacity, '\0');
    unsigned int length = capacity;
    const punycode_status result =
        punycode_encode(static_cast<unsigned int>(codes.size()), codes.data(), flags, &length, out.data());
    if (status != nullptr)
        *status = result;
    return result == punycode_success ? out.substr(0, length) : std::string();
}

// Decodes into vectors that are first sized to capacity, counted in code points. Only success
// shrinks them to the real length; after a failure they keep the full capacity and their contents
// mean nothing. flags, if given, holds one entry per code point.
punycode_status Decode(const std::string& text, std::vector<unsigned int>& codes, std::vector<unsigned char>* flags,
                       unsigned int capacity = 1000)
{
    codes.assign(capacity, 0);
    if (flags != nullptr)
        flags->assign(capacity, 0);
    unsigned int length = capacity;
    const punycode_status result = punycode_decode(static_cast<unsigned int>(text.size()), text.data(), &length,
                                                   codes.data(), flags != nullptr ? flags->data() : nullptr);
    if (result == punycode_success) {
        codes.resize(length);
        if (flags != nullptr)
            flags->resize(length);
    }
    return result;
}

// The way back from CodePoints. The length is passed explicitly, so the codes need no closing
// zero.
std::string Utf8Of(const std::vector<unsigned int>& codes)
{
    CKRString text;
    text.SetFromUTF32(codes.data(), static_cast<unsigned int>(codes.size()));
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

// RFC 3492 section 7.1: each sample as UTF-8 and as the RFC prints it.
struct Sample {
    const char* label;
    const char* text;
    const char* coded;
};
// Before the last hyphen stand the basic code points as written; after it come digits whose case
// carries flags. In D the capital P is plain text, while in I, which has no hyphen, the capital D
// is a flagged digit. S is pure ASCII, so its coding just gains the closing hyphen.
const Sample kSamples[] = {
    {"A", "\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
     "egbpdaj6bu4bxfgehfvwxn"},
    {"B", "\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"C", "\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},
    {"D", "Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    {"E",
     "\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8\u05D9\u05DD\u05E2"
     "\u05D1\u05E8\u05D9\u05EA",
     "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F",
     "\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F\u094B\u0902\u0928\u0939"
     "\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939\u0948\u0902",
     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G",
     "\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A\u3044\u306E\u304B",
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"H",
     "\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774\uD574\uD55C\uB2E4\uBA74"
     "\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C",
     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"I",
     "\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E\u0440"
     "\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
     "b1abfaaepdrnnbgefbaDotcwatmq2g4l"},
    {"J", "Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K", "T\u1EA1isaoh\u1ECDkh\u00F4ngth\u1EC3ch\u1EC9n\u00F3iti\u1EBFngVi\u1EC7t",
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L", "3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {"M", "\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N", "Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O", "\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B" "2", "2-u9tlzr9756bt3uc0v"},
    {"P", "Maji\u3067Koi\u3059\u308B" "5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
    {"Q", "\u30D1\u30D5\u30A3\u30FC" "de\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
    {"R", "\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    {"S", "-> $1.00 <-", "-> $1.00 <--"},
};

// The coded form written without case flags: basic code points as they
// are, every digit lower case.
std::string WithoutCaseFlags(const std::string& coded)
{
    // The last hyphen is the delimiter, because the basic part may hold hyphens of its own, as in
    // "Hello-Another-Way--fc4qua05auwb3674vfr0b". Without a hyphen the whole string is digits. In
    // sample S nothing follows it, so nothing changes.
    const size_t delimiter = coded.rfind('-');
    std::string out = coded;
    for (size_t i = delimiter == std::string::npos ? 0 : delimiter + 1; i < out.size(); ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

TEST(Punycode, RfcSamplesBothWays)
{
    for (const Sample& sample : kSamples) {
        const std::vector<unsigned int> codes = CodePoints(sample.text);
        // Encoding without flags cannot restore capital digits, so the printed form is lowered
        // first.
        EXPECT_EQ(Encode(codes), WithoutCaseFlags(sample.coded)) << sample.label;

        std::vector<unsigned int> decoded;
        std::vector<unsigned char> flags;
        ASSERT_EQ(Decode(sample.coded, decoded, &flags), punycode_success) << sample.label;
        EXPECT_EQ(decoded, codes) << sample.label;
        // The case flags the decoder reports give the mixed-case form back.
        EXPECT_EQ(Encode(codes, flags.data()), sample.coded) << sample.label;
    }
}

TEST(Punycode, ResultCodes)
{
    const std::vector<unsigned int> uber = CodePoints("\u00FCber");
    punycode_status status = punycode_success;
    // The full result "ber-goa" needs 7 characters. Three hold "ber" but not the delimiter.
    Encode(uber, nullptr, &status, 3);
    EXPECT_EQ(status, punycode_big_output);
    // 0x100 first; the gap to the next code point, times two, passes 32 bits.
    Encode({0x100, 0xFFFFFFF0}, nullptr, &status);
    // 0xFFFFFFF0 - 0x100 = 0xFFFFFEF0, and twice that is 0x1FFFFFDE0, more than an unsigned 32-bit
    // value holds.
    EXPECT_EQ(status, punycode_overflow);

    std::vector<unsigned int> codes;
    // Capacity counts code points, not characters: "ber-goa" decodes to four, so 4 is just enough
    // and 3 fails when the last one is inserted. In the overflow case each 9 is digit 35, above
    // the highest threshold of 26, so the integer never ends. By the RFC's arithmetic the eighth 9
    // already passes 32 bits.
    struct Case {
        const char* coded;
        punycode_status status;
        unsigned int capacity;
    };
    const Case cases[] = {
        {"ber-goa", punycode_success, 4},
        {"ber-goa", punycode_big_output, 3},
        {"ber-goa", punycode_big_output, 2},  // not even the basic code points fit
        {"b\xE9r-goa", punycode_bad_input, 10},  // a basic code point of 0x80 or above
        {"ber-go!", punycode_bad_input, 10},     // not a digit
        {"ber-g", punycode_bad_input, 10},       // ends inside an integer
        {"99999999999", punycode_overflow, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.coded, codes, nullptr, c.capacity), c.status) << c.coded << " " << c.capacity;
}

TEST(InternationalizedDomainName, NamesBothWays)
{
    // Labels are coded one at a time between dots. Empty labels and a trailing dot survive, and a
    // pure ASCII label stays as it is, without prefix or closing hyphen. In the last name two
    // labels are coded and "c" is not.
    struct Case {
        const char* name;
        const char* coded;
    };
    const Case cases[] = {
        {"\u00FCber.com", "xn--ber-goa.com"},
        {"\u00FC.", "xn--tda."},
        {"Plain.ASCII..name.", "Plain.ASCII..name."},
        {".\u00FC..x", ".xn--tda..x"},
        {"caf\u00E9.d\u00E9j\u00E0.c", "xn--caf-dma.xn--dj-kia8a.c"},
    };
    for (const Case& c : cases) {
        CKRString coded;
        EXPECT_STREQ(InternationalizedDomainName(CKRString(c.name), coded), c.coded) << c.name;
        CKRString back;
        // Decoding the coded name must give the original text back, including the labels that were
        // left alone.
        LocalizeInternationalizedDomainName(coded, back);
        EXPECT_STREQ(back.GetSafeStringPtr(), c.name) << c.coded;
    }

    // Here the second field is the expected local form. A label that cannot be decoded is copied
    // unchanged, not dropped; the last row shows a plain label next to one that does decode.
    const Case kept[] = {
        {"XN--ber-goa", "XN--ber-goa"},   // the prefix is case-sensitive
        {"xn--ber-go!.com", "xn--ber-go!.com"},  // not Punycode: kept as it is
        {"xn--\u00FC", "xn--\u00FC"},    // not 7-bit
        {"a.xn--tda", "a.\u00FC"},
    };
    for (const Case& c : kept) {
        // Old text in the output shows that it is replaced even when the name itself is kept.
        CKRString out("old");
        LocalizeInternationalizedDomainName(CKRString(c.name), out);
        EXPECT_STREQ(out.GetSafeStringPtr(), c.coded) << c.name;
    }
}

TEST(InternationalizedDomainName, WorkAreaLimits)
{
    // A label whose coding passes 499 bytes keeps the part that fitted.
    std::string label;
    // 300 rounds of two characters make one label of 600 code points.
    for (int i = 0; i < 300; ++i)
        label += "\u4E2D\u6587";
    CKRString coded;
    InternationalizedDomainName(CKRString(label.c_str()), coded);
    // The complete coding needs more than the helper's default 1000 characters may offer, so it
    // gets 5000. It serves as the reference for the cut result.
    const std::string full = Encode(CodePoints(label.c_str()), nullptr, nullptr, 5000);
    ASSERT_GT(full.size(), 499u);
    // The cut label must be an exact prefix of the full coding. Its length minus the 4 characters
    // of "xn--" gives the number of coded characters to compare.
    EXPECT_EQ(std::string(coded.GetSafeStringPtr()), "xn--" + full.substr(0, coded.GetLength() - 4));
    EXPECT_LE(coded.GetLength(), 4u + 499u);
    // The lower bound proves that the work area was nearly filled before the coding stopped.
    EXPECT_GT(coded.GetLength(), 4u + 490u);

    // A decoded label holds at most 124 code points.
    for (int count : {124, 125}) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "\u00E9";
        CKRString name, back;
        InternationalizedDomainName(CKRString(text.c_str()), name);
        LocalizeInternationalizedDomainName(name, back);
        // 124 code points come back as the original text. With 125 the label no longer fits, so
        // the coded name is returned unchanged.
        EXPECT_STREQ(back.GetSafeStringPtr(), count == 124 ? text.c_str() : name.GetSafeStringPtr()) << count;
    }
}

TEST(Punycode, RandomLabelsAgreeWithPython)
{
    // A fixed seed gives the same labels on every run, because the standard defines this
    // generator's output, so a failure can be repeated.
    std::mt19937 random(3492);
    // Both ends of a range are included. ASCII ranges beside others give labels that mix basic and
    // coded characters, the Hangul range ends below the surrogates at 0xD800, and the last range
    // lies above 16 bits.
    const unsigned int ranges[][2] = {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {0xA0, 0x2FF}, {0x400, 0x4FF},
                                      {0x3040, 0x30FF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x1F300, 0x1F64F}};
    std::vector<std::vector<unsigned int>> labels;
    for (int i = 0; i < 500; ++i) {
        // A label has 1 to 20 code points, each drawn from a range of its own.
        std::vector<unsigned int> label(1 + random() % 20);
        for (unsigned int& c : label) {
            const auto& range = ranges[random() % std::size(ranges)];
            // The + 1 makes the upper end reachable: 'a' to 'z' gives 97 + random % 26, which is
            // 97 to 122.
            c = range[0] + random() % (range[1] - range[0] + 1);
        }
        labels.push_back(label);
    }
    std::vector<std::string> lines;
    for (const auto& label : labels) {
        const std::string utf8 = Utf8Of(label);
        // Hex keeps each input line plain ASCII, so the Python side does not depend on the
        // locale's encoding.
        lines.push_back(HexOf(utf8.data(), utf8.size()));
    }
    // The script prints one line per input line, in order, so answers[i] belongs to labels[i].
    const std::vector<std::string> answers = RunPythonOverLines(R"PY(
import sys
for line in open(sys.argv[1]):
    print(bytes.fromhex(line.strip()).decode('utf-8').encode('punycode').decode('ascii'))
)PY", lines);
    // This has to stop the test on a mismatch, since the loop below indexes answers by label.
    ASSERT_EQ(answers.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        // Python's codec writes digits in lower case, which matches Encode without flags. For a
        // label of only basic characters both sides end with the delimiter.
        EXPECT_EQ(Encode(labels[i]), answers[i]) << Utf8Of(labels[i]);
        std::vector<unsigned int> decoded;
        // Python's text is decoded rather than our own, so an error shared by encoder and decoder
        // cannot cancel itself out.
        ASSERT_EQ(Decode(answers[i], decoded, nullptr), punycode_success) << answers[i];
        EXPECT_EQ(decoded, labels[i]) << answers[i];
    }
}

}  // namespace

// The compiled Unicode 3.2 category and case tables against Python's
// unicodedata.ucd_3_2_0, for every UCS-2 code.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "KRString.h"
#include "KRUnicodeTables.h"
#include "ScopedTempDir.h"

namespace {

// Python prints one line per code: category number and case mapping, the
// mapping worked out independently of the generator: lower-case letters
// map up, other codes down when they can, else up; only to assigned BMP
// characters of Unicode 3.2.
const char* const kPythonScript = R"PY(
import sys, unicodedata
u = unicodedata.ucd_3_2_0
names = ['', 'Mn', 'Mc', 'Me', 'Nd', 'Nl', 'No', 'Zs', 'Zl', 'Zp', 'Cc', 'Cf',
         'Cs', 'Co', 'Cn', 'Lu', 'Ll', 'Lt', 'Lm', 'Lo', 'Pc', 'Pd', 'Ps',
         'Pe', 'Pi', 'Pf', 'Po', 'Sm', 'Sc', 'Sk', 'So']
def cat(c):
    n = u.category(chr(c))
    return 0 if n == 'Cn' else names.index(n)
def single(s, c):
    return ord(s) if len(s) == 1 and ord(s) != c else None
def mapping(c, k):
    if k in (0, 12):
        return 0
    up = single(chr(c).upper(), c)
    if up is None:
        up = single(chr(c).title(), c)
    low = 0x69 if c == 0x130 else single(chr(c).lower(), c)
    m = up if k == 16 else (low if low is not None else up)
    if m is None or m > 0xFFFF or cat(m) == 0:
        return 0
    return m
out = []
for c in range(0x10000):
    k = cat(c)
    out.append('%d %d\n' % (k, mapping(c, k)))
sys.stdout.write(''.join(out))
)PY";

std::string RunPython()
{
    const testsupport::ScopedTempDir scratch("ucd32_check");
    const std::string path = scratch.Path("ucd32_check.py");
    FILE* script = std::fopen(path.c_str(), "w");
    if (!script)
        return {};
    std::fputs(kPythonScript, script);
    std::fclose(script);
    std::string out;
    FILE* pipe = popen(("/usr/bin/python3 " + path).c_str(), "r");
    if (!pipe)
        return out;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), pipe)) > 0)
        out.append(block, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST(UnicodeTablesTest, AgreeWithPythonUcd32ForEveryCode)
{
    std::string expected = RunPython();
    ASSERT_FALSE(expected.empty()) << "/usr/bin/python3 did not run";
    std::istringstream in(expected);
    int categoryMismatches = 0, caseMismatches = 0;
    for (unsigned code = 0; code < 0x10000; ++code) {
        unsigned category = 0, mapping = 0;
        ASSERT_TRUE(in >> category >> mapping) << "short output at " << code;
        uint16_t unit = static_cast<uint16_t>(code);
        if (CKRStringUnicodeTables::GetCategory(unit) != category && ++categoryMismatches < 10)
            ADD_FAILURE() << std::hex << "category of U+" << code;
        if (CKRStringUnicodeTables::GetCaseMapping(unit) != mapping && ++caseMismatches < 10)
            ADD_FAILURE() << std::hex << "case mapping of U+" << code;
    }
    EXPECT_EQ(categoryMismatches, 0);
    EXPECT_EQ(caseMismatches, 0);
}

TEST(UnicodeTablesTest, LayoutAndKnownEntries)
{
    using T = CKRStringUnicodeTables;
    EXPECT_EQ(T::GetCategory(0x0020), T::kZs);
    EXPECT_EQ(T::GetCategory(0x00A0), T::kZs);
    EXPECT_EQ(T::GetCategory(0x00AD), T::kPd);    // Pd in 3.2, Cf later
    EXPECT_EQ(T::GetCategory(0x200B), T::kZs);    // Zs in 3.2, Cf later
    EXPECT_EQ(T::GetCategory(0x0220), T::kLu);
    EXPECT_EQ(T::GetCaseMapping(0x0220), 0x019E);
    EXPECT_EQ(T::GetCategory(0x0237), T::kUnassigned);    // added after 3.2
    EXPECT_EQ(T::GetCategory(0xFFFF), T::kUnassigned);
    EXPECT_EQ(T::GetCaseMapping(0x0041), 0x0061);
    EXPECT_EQ(T::GetCaseMapping(0x0061), 0x0041);
    EXPECT_TRUE(T::IsWhiteSpace(0x000B));
    EXPECT_TRUE(T::IsWhiteSpace(0x2029));
    EXPECT_FALSE(T::IsWhiteSpace(0x0085));    // Cc
    // The two-level layout: 55 category blocks and 12 case blocks in all.
    unsigned maxCategoryBlock = 0, maxCaseBlock = 0;
    for (unsigned h = 0; h < 256; ++h) {
        maxCategoryBlock = std::max<unsigned>(maxCategoryBlock, T::unicode_info[h]);
        maxCaseBlock = std::max<unsigned>(maxCaseBlock, T::case_info[h]);
    }
    EXPECT_EQ(maxCategoryBlock + 1, 55u);
    EXPECT_EQ(maxCaseBlock + 1, 12u);
}

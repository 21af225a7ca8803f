/*
 * Writes small files byte for byte into the temporary directory and loads them with LoadFromFile,
 * checking the result, the text and both out values. UTF-16 in either byte order comes back as
 * UTF-8 led by a UTF-8 mark. UTF-32 is refused, but its mark is still reported.
 */
#include "KRFile.h"
#include "KRString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Binary mode keeps the bytes exactly as given; the caller removes the file.
std::string WriteTemp(const std::string& name, const std::string& bytes)
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

TEST(StringLoadFromFile, DecodesByMarkAndRefusesUtf32)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::string utf8;
        bool local;
        int bom;
    };
    // The explicit lengths keep the zero bytes, which would otherwise end the literal. FF FE opens
    // both little-endian forms, so the two zero bytes after it must decide for UTF-32.
    const Case cases[] = {
        {"plain", "a\xC3\xA9", true, "a\xC3\xA9", false, CKRFile::kBOMNone},
        {"utf16le", std::string("\xFF\xFE" "A\0", 4), true, "\xEF\xBB\xBF" "A", false, CKRFile::kBOMUTF16LE},
        {"utf16be", std::string("\xFE\xFF\0" "A", 4), true, "\xEF\xBB\xBF" "A", false, CKRFile::kBOMUTF16BE},
        {"utf32le", std::string("\xFF\xFE\0\0" "A\0\0\0", 8), false, "", false, CKRFile::kBOMUTF32LE},
        {"empty", "", true, "", false, CKRFile::kBOMNone},
    };
    for (const Case& c : cases) {
        const std::string path = WriteTemp(std::string("qscm-load-") + c.name, c.bytes);
        CKRString text;
        // Starts as true while the rows expect false, so a match shows that the call wrote it.
        bool local = true;
        int bom = -1;
        EXPECT_EQ(text.LoadFromFile(CKRString(path.c_str()), &local, &bom), c.ok) << c.name;
        EXPECT_EQ(bom, c.bom) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::string(text.GetSafeStringPtr(), text.GetLength()), c.utf8) << c.name;
            EXPECT_EQ(local, c.local) << c.name;
        }
        std::remove(path.c_str());
    }
}

TEST(StringLoadFromFile, MissingFileFails)
{
    CKRString text("old");
    EXPECT_FALSE(text.LoadFromFile(CKRString("/nonexistent/qscm/file")));
}

}  // namespace

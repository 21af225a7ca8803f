// File services around a save: file-type detection, file copy with its
// CRC-32, the rewrite of one header value, and the AppleSingle and
// AppleDouble data fork.
#include "ArchiveTestUtil.h"

#include "MacBinary.h"
#include "SCMArchiveInfoFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <tuple>

using namespace archive_test;

namespace {

// Appends the value most significant byte first, whatever the host's byte order: 0x00051600
// becomes the bytes 00 05 16 00.
void PutBE32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

struct Entry
{
    uint32_t id;
    std::string data;
    uint32_t declaredLength;  // 0: the data's length
};

// An AppleSingle/AppleDouble image with the entries' data after the
// descriptors.
std::string AppleFile(uint32_t magic, uint32_t version, const std::vector<Entry>& entries, int32_t count = -1)
{
    std::string out;
    PutBE32(out, magic);
    PutBE32(out, version);
    // Sixteen filler bytes between the version and the entry count. With two 4-byte numbers before
    // them and the 2-byte count after them, the fixed part comes to 26 bytes.
    out.append(16, '\0');
    // A count of -1 stands for the real number of entries. Other values go in unchecked, so a case
    // can declare more entries than the image holds.
    const uint16_t n = count >= 0 ? static_cast<uint16_t>(count) : static_cast<uint16_t>(entries.size());
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
    // Data starts behind the 26 fixed bytes and 12 bytes per descriptor, so at 38 for one entry
    // and at 50 for two.
    uint32_t offset = static_cast<uint32_t>(26 + 12 * entries.size());
    for (const Entry& e : entries) {
        PutBE32(out, e.id);
        PutBE32(out, offset);
        // A declared length changes the descriptor alone. The offset still advances by the real
        // size, so the entries after it stay correctly placed.
        PutBE32(out, e.declaredLength != 0 ? e.declaredLength : static_cast<uint32_t>(e.data.size()));
        offset += static_cast<uint32_t>(e.data.size());
    }
    for (const Entry& e : entries)
        out += e.data;
    return out;
}

constexpr uint32_t kSingle = 0x00051600;
constexpr uint32_t kDouble = 0x00051607;
constexpr uint32_t kV2 = 0x00020000;

// Records the size of every write.
class RecordingFile : public CKRFile
{
public:
    using CKRFile::CKRFile;
    using CKRFile::Write;
    // The size is noted before the base class writes, so a write that fails would be listed too.
    int Write(const void* data, unsigned int count) override
    {
        writes.push_back(count);
        return CKRFile::Write(data, count);
    }
    std::vector<unsigned int> writes;
};

// The term i * 7 repeats every 256 bytes, and i / 251 shifts it as the data goes on. Bytes 0, 4096
// and 8192 are 0, 16 and 32, so a 4096-byte piece that is repeated or swapped shows up in a
// comparison.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST(ArchiveFileType, Detection)
{
    std::string lateZero(3500, 'a');
    lateZero[3200] = '\0';
    const std::string apple = AppleFile(kSingle, kV2, {{1, "data", 0}});
    struct Case
    {
        const char* name;
        std::string bytes;
        // Goes into m_fileType before the call: -1 asks for detection, while 2 and 3 in the table
        // ask for that type.
        int preset;
        bool textAsUTF8;
        int result;
        // Differs from the result only where the call fails: -9309 is returned and the type is
        // left at 0.
        int typeAfter;
    };
    // Without a mark, a zero byte makes the file type 1. After the mark EF BB BF, a zero in the
    // first block still does, but one past 3000 bytes does not. Strings holding zeros give their
    // length, since construction from a plain literal would stop at the first zero, and "\xBF" "a"
    // is split because the hex escape would otherwise swallow the a.
    const Case cases[] = {
        {"empty", "", -1, false, 0, 0},
        {"empty, text as UTF-8", "", -1, true, 3, 3},
        {"plain text", "hello\n", -1, false, 0, 0},
        {"zero after the first 3000 bytes", lateZero, -1, false, 1, 1},
        {"UTF-8 mark, zero after 3000 bytes", "\xEF\xBB\xBF" + lateZero, -1, false, 3, 3},
        {"UTF-8 mark, zero in the first block", std::string("\xEF\xBB\xBF" "a\0b", 6), -1, false, 1, 1},
        {"FF FE with zeros", std::string("\xFF\xFE" "a\0b\0", 6), -1, false, 4, 4},
        {"FE FF", std::string("\xFE\xFF\0a", 4), -1, false, 4, 4},
        {"AppleSingle, detected", apple, -1, false, 1, 1},
        {"AppleSingle, demanded", apple, 2, false, 2, 2},
        {"plain text, MacCombined demanded", "text", 2, false, -9309, 0},
        {"preset returned unread", std::string("\0\0", 2), 3, false, 3, 3},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir.Path("f"), c.bytes);
        // A new object for each case, because m_fileType is both the request and the answer.
        CSCMArchiveObj object;
        object.m_fileType = c.preset;
        CKRFile file(S(dir.Path("f")));
        EXPECT_EQ(object.determineFileType(file, c.textAsUTF8), c.result);
        EXPECT_EQ(object.m_fileType, c.typeAfter);
        EXPECT_FALSE(file.IsOpen());
    }
    CSCMArchiveObj object;
    CKRFile missing(S(dir.Path("missing")));
    // A file that cannot be found has its own code, apart from the -9309 for content of the wrong
    // type.
    EXPECT_EQ(object.determineFileType(missing, false), -9304);
}

TEST(ArchiveFileCopy, SizeAndCRCAgreeWithZlib)
{
    ScratchDir dir;
    CSCMArchiveObj object;
    // Both start at 1, a value none of the copies below yields, so each check shows that the call
    // stored something.
    unsigned int size = 1;
    unsigned int crc = 1;

    WriteAll(dir.Path("same"), "abc");
    CKRString same = S(dir.Path("same"));
    // Source and target are one path, so nothing is copied: the size is 0 although the file holds
    // three bytes, and the CRC is all ones.
    EXPECT_EQ(object.copyFile(same, same, &size, &crc), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(crc, 0xFFFFFFFFu);

    WriteAll(dir.Path("empty"), "");
    CKRString target = S(dir.Path("empty.copy"));
    EXPECT_EQ(object.copyFile(S(dir.Path("empty")), target, &size, &crc), 0);
    EXPECT_EQ(size, 0u);
    // No bytes give all ones here, whereas zlib's crc32 over no bytes gives 0. The agreement with
    // zlib tested below is for a file with content.
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    EXPECT_TRUE(Exists(dir.Path("empty.copy")));

    const std::string big = Pattern(200000);
    WriteAll(dir.Path("big"), big);
    // An empty target name makes copyFile choose a unique one beside the source and hand it back
    // through this argument.
    CKRString unique;
    ASSERT_EQ(object.copyFile(S(dir.Path("big")), unique, &size, &crc), 0);
    EXPECT_EQ(Str(unique).rfind(dir.Path("big."), 0), 0u);
    // The seven extra characters are the dot and a six-character suffix.
    EXPECT_EQ(unique.GetLength(), dir.Path("big").size() + 7);
    EXPECT_EQ(ReadAll(Str(unique)), big);
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));

    CKRString none;
    EXPECT_EQ(object.copyFile(S(dir.Path("missing")), none, &size, &crc), -9305);
}

TEST(ArchiveHeaderRewrite, OneValueOfOneRevisionChangesAcrossWindows)
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    std::string from = "1.1";
    for (int i = 1; i <= 3; ++i) {
        PrepareSave(info, from, "", std::string(4000, 'a' + static_cast<char>(i)));
        // Deltas of 10, 20 and 30 bytes give each revision a Delta Size of its own, so a change to
        // the wrong header would be noticed.
        ASSERT_EQ(SaveAndCommit(info, dir.Path(), "f.c", std::string(static_cast<size_t>(i) * 10, 'd')), 0);
        from = Str(info.m_newRevisionNum);
    }
    // Headers of 4 KB comments: scanned through small windows, the value of
    // the second lies past the first.
    const std::string path = dir.Path("f.c.info");
    const std::string before = ReadAll(path);
    const std::vector<std::string> files = Listing(dir.Path());
    const CKRString key = S("Delta Size:  ");

    // With the last argument true the call only compares: 1 says the value is already 20, and the
    // 0 for 12345 further down says it differs. With false, an equal value gives 0 and the file
    // keeps its bytes.
    EXPECT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(path), S("1.2"), key, S("20"), true), 1);
    EXPECT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(path), S("1.2"), key, S("20"), false), 0);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(path), S("1.2"), key, S("12345"), true), 0);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(Listing(dir.Path()), files);

    ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(path), S("1.2"), key, S("12345"), false), 0);
    std::string expected = before;
    // The search for the size line starts at the header of 1.2, so the expected text changes in
    // that revision alone.
    const size_t second = expected.find("Current Version:  1.2\n");
    const size_t line = expected.find("Delta Size:  20\n", second);
    ASSERT_NE(line, std::string::npos);
    // The old line is 16 bytes with its newline and the new one 19, so everything behind it moves
    // by three bytes and must still compare equal.
    expected.replace(line, 16, "Delta Size:  12345\n");
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(Listing(dir.Path()), files);

    EXPECT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(dir.Path("none")), S("1.2"), key, S("1"), false), -9500);
}

TEST(MacBinary, DataForkOfAppleSingleAndAppleDouble)
{
    ScratchDir dir;
    const std::string fork = "the data fork";
    const std::string finder(32, 'F');
    struct Case
    {
        const char* name;
        std::string image;
        bool recognised;
        bool extracted;
        std::string output;
    };
    // Recognition looks at less than extraction does: impossible entry counts pass the first and
    // fail the second. 0x8001 is -32767 when read as a signed 16-bit number. A declared length of
    // 1000 over 13 real bytes is cut to what the file holds.
    const Case cases[] = {
        {"AppleSingle, fork last", AppleFile(kSingle, kV2, {{2, "RES", 0}, {9, finder, 0}, {1, fork, 0}}), true, true, fork},
        {"AppleDouble header file", AppleFile(kDouble, kV2, {{2, "RES", 0}, {9, finder, 0}}), true, false, ""},
        {"version 1", AppleFile(kSingle, 0x00010000, {{1, fork, 0}}), false, false, ""},
        {"fork runs past the end", AppleFile(kSingle, kV2, {{1, fork, 1000}}), true, true, fork},
        {"more entries than the file holds", AppleFile(kSingle, kV2, {{1, fork, 0}}, 0x7FFF), true, false, ""},
        {"negative entry count", AppleFile(kSingle, kV2, {{1, fork, 0}}, 0x8001), true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir.Path("mac"), c.image);
        CKRFile source(S(dir.Path("mac")));
        EXPECT_EQ(HasMacBinaryHeader(source), c.recognised);
        // The overload for a buffer must agree with the one for a file on the same bytes.
        EXPECT_EQ(HasMacBinaryHeader(c.image.data(), static_cast<unsigned int>(c.image.size())), c.recognised);
        // Removes the output of the case before, since a failed extraction is also checked by the
        // absence of this file.
        unlink(dir.Path("out").c_str());
        CKRFile output(S(dir.Path("out")));
        EXPECT_EQ(ExtractBinaryDataFromMacBinary(source, output), c.extracted);
        EXPECT_EQ(Exists(dir.Path("out")), c.extracted);
        if (c.extracted) {
            EXPECT_EQ(ReadAll(dir.Path("out")), c.output);
        }
        EXPECT_FALSE(source.IsOpen());
    }

    // A fork past the end of the file.
    std::string beyond = AppleFile(kSingle, kV2, {{1, fork, 0}});
    // Byte 30 is the top byte of the first descriptor's offset, behind the 26 fixed bytes and the
    // 4-byte id. The offset 38 becomes 0x7F000026, far past the end.
    beyond[26 + 4] = 0x7F;
    WriteAll(dir.Path("mac"), beyond);
    CKRFile source(S(dir.Path("mac"))), output(S(dir.Path("out2")));
    EXPECT_FALSE(ExtractBinaryDataFromMacBinary(source, output));

    // 28 bytes: the file must be longer, a buffer of 28 bytes will do.
    const std::string header28 = AppleFile(kSingle, kV2, {}).substr(0, 26) + std::string(2, '\0');
    WriteAll(dir.Path("h28"), header28);
    CKRFile small(S(dir.Path("h28")));
    EXPECT_FALSE(HasMacBinaryHeader(small));
    EXPECT_TRUE(HasMacBinaryHeader(header28.data(), 28));
    EXPECT_FALSE(HasMacBinaryHeader(header28.data(), 27));
}

TEST(MacBinary, ForkIsCopiedInPiecesOf4096Bytes)
{
    ScratchDir dir;
    const std::string fork = Pattern(10000);
    WriteAll(dir.Path("mac"), AppleFile(kSingle, kV2, {{9, std::string(32, 'F'), 0}, {1, fork, 0}}));
    CKRFile source(S(dir.Path("mac")));
    // Stands in for a plain CKRFile: the extraction writes through the virtual Write, which is how
    // the sizes get recorded.
    RecordingFile output(S(dir.Path("out")));
    ASSERT_TRUE(ExtractBinaryDataFromMacBinary(source, output));
    // 10000 is 4096 + 4096 + 1808. The fork begins at byte 82 of the source (26 + 2 * 12 + 32), so
    // the pieces are counted from the start of the fork and not from that of the file.
    EXPECT_EQ(output.writes, (std::vector<unsigned int>{4096, 4096, 1808}));
    EXPECT_EQ(ReadAll(dir.Path("out")), fork);
}

/*
 * Checks the byte and text CRC-32 of files, memory files and raw blocks against zlib, Python and
 * each other. The caller holds the running CRC: it starts at 0xFFFFFFFF, goes in by reference, and
 * each call updates and returns it. That start takes the place of zlib's 0; once bytes are folded
 * in, the value equals zlib's finished CRC, so a later call can continue from it. The text CRC
 * also carries a state between calls, so that a CR LF pair split over two calls still counts as
 * one line end. Crc() and TextCrc() give the one-call results that split runs are compared with.
 */
#include "FileTestSupport.h"
#include "KRFile.h"
#include "KRMemFile.h"

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

unsigned int Crc(const std::string& bytes)
{
    unsigned int crc = 0xFFFFFFFF;
    return CKRFile::baseCRC32(bytes.data(), static_cast<int>(bytes.size()), crc);
}

unsigned int TextCrc(const std::string& bytes)
{
    unsigned int crc = 0xFFFFFFFF;
    CKRFile::textcrcContext state = CKRFile::kTextCRCOrdinary;
    return CKRFile::baseTextCRC32(bytes.data(), static_cast<int>(bytes.size()), state, crc);
}

// The generator goes in by reference, so successive calls continue its sequence; with a fixed seed
// each run of a test sees the same bytes.
std::string RandomBytes(std::mt19937& rng, size_t size)
{
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

}  // namespace

TEST(FileCRC, CheckValueAndEmptyInput)
{
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
    EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
    // No bytes leave the start value as it is, where zlib would give 0.
    EXPECT_EQ(Crc(""), 0xFFFFFFFFu);
    unsigned int crc = 0xFFFFFFFF;
    CKRFile::baseCRC32("1234", 4, crc);
    EXPECT_EQ(CKRFile::baseCRC32("56789", 5, crc), 0xCBF43926u);
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(FileCRC, ChainedOverRandomSplitsEqualsWholeAndAgreesWithZlib)
{
    std::mt19937 rng(20261214);
    for (int round = 0; round < 50; ++round) {
        // Sizes run from 1 to 5000. Size 0 is left out because the two start values differ there
        // and the comparison with zlib would fail.
        const std::string data = RandomBytes(rng, 1 + rng() % 5000);
        const unsigned int whole = Crc(data);
        EXPECT_EQ(whole, static_cast<unsigned int>(
                             crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
        unsigned int chained = 0xFFFFFFFF;
        size_t at = 0;
        while (at < data.size()) {
            // Pieces are 0 to 299 bytes long. An empty piece must leave the chained CRC unchanged;
            // the loop then simply draws again.
            const size_t piece = std::min<size_t>(data.size() - at, rng() % 300);
            // About half of the one-byte pieces go through the single-byte overload, so both forms
            // are mixed within one chain.
            if (piece == 1 && rng() % 2)
                CKRFile::baseCRC32(data[at], chained);
            else
                CKRFile::baseCRC32(data.data() + at, static_cast<int>(piece), chained);
            at += piece;
        }
        EXPECT_EQ(chained, whole) << "round " << round;
    }
}

// Blocks of 64 bytes and more take a faster path than zlib's, 16 bytes at a
// time with zlib finishing the rest: every length around those steps, any
// start address and a continued CRC must still give zlib's CRC.
TEST(FileCRC, LargeBlocksAgreeWithZlibAtEveryLengthAndOffset)
{
    std::mt19937 rng(76);
    // The 100 spare bytes cover the furthest read: offset 3, plus 7 bytes of first part, plus 2^20
    // + 63, ends at 2^20 + 73.
    const std::string data = RandomBytes(rng, (1u << 20) + 100);
    auto zlibCrc = [](uLong from, const char* bytes, size_t length) {
        return static_cast<unsigned int>(crc32(from, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
    };
    const size_t lengths[] = {1, 15, 16, 17, 63, 64, 65, 79, 80, 95, 127, 128, 129, 191, 192, 255, 256, 257,
                              1000, 4096, 65535, 1u << 20, (1u << 20) + 63};
    // Four neighbouring offsets give every start address modulo 4, whatever the alignment of the
    // string's buffer.
    for (size_t offset = 0; offset < 4; ++offset) {
        for (const size_t length : lengths) {
            const char* bytes = data.data() + offset;
            unsigned int crc = 0xFFFFFFFF;
            EXPECT_EQ(CKRFile::baseCRC32(bytes, static_cast<int>(length), crc), zlibCrc(0, bytes, length))
                << "length " << length << " offset " << offset;
            // Continued from the CRC of a first part.
            unsigned int continued = 0xFFFFFFFF;
            CKRFile::baseCRC32(bytes, 7, continued);
            CKRFile::baseCRC32(bytes + 7, static_cast<int>(length), continued);
            EXPECT_EQ(continued, zlibCrc(zlibCrc(0, bytes, 7), bytes + 7, length))
                << "length " << length << " offset " << offset;
        }
    }
}

TEST(FileCRC, TextCrcTreatsLineEndsAlike)
{
    // Each kind of line end counts as a single CR, so the byte CRC of "a\rb" is the expected value
    // for all three.
    const unsigned int expected = Crc("a\rb");
    for (const char* text : {"a\r\nb", "a\nb", "a\rb"})
        EXPECT_EQ(TextCrc(text), expected) << text;
    // Two line ends in a row stay two; only the LF directly after a CR is merged.
    EXPECT_EQ(TextCrc("a\r\n\r\nb"), TextCrc("a\n\nb"));
    // A NUL makes the text CRC 0. The length 5 is needed, since a plain literal would end at the
    // NUL.
    EXPECT_EQ(TextCrc(std::string("ab\0cd", 5)), 0u);
    EXPECT_EQ(TextCrc(""), 0xFFFFFFFFu);

    // Byte by byte, and split inside a CR LF pair, gives the block result.
    const std::string text = "line one\r\nline two\nthree\r\r\nfour\r";
    unsigned int crc = 0xFFFFFFFF;
    CKRFile::textcrcContext state = CKRFile::kTextCRCOrdinary;
    for (char c : text)
        CKRFile::baseTextCRC32(c, state, crc);
    EXPECT_EQ(crc, TextCrc(text));

    // The combined pass folds a NUL like any byte.
    unsigned int both = 0xFFFFFFFF;
    unsigned int textOnly = 0xFFFFFFFF;
    state = CKRFile::kTextCRCOrdinary;
    // The five bytes are x, NUL, y, CR and LF. The text CRC sees four of them, CR LF counting as
    // CR, and does not drop to 0 as baseTextCRC32 does above.
    CKRFile::baseCRC32andTextCRC32("x\0y\r\n", 5, both, state, textOnly);
    EXPECT_EQ(both, Crc(std::string("x\0y\r\n", 5)));
    EXPECT_EQ(textOnly, Crc(std::string("x\0y\r", 4)));
}

TEST(FileCRC, DiskAndMemoryFilesAgreeWithPython)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::mt19937 rng(7);
    std::string data = RandomBytes(rng, 100000);
    // This must come before the file is written, as disk, memory and Python all have to see the
    // same bytes.
    for (char& c : data)
        if (c == '\0')
            c = 'z';  // keep the text CRC meaningful
    const std::string path = dir / "data.bin";
    WriteBytes(path, data);

    CKRFile file{CKRString(path.c_str())};
    unsigned int textCRC = 0;
    // One pass returns the byte CRC and stores the text CRC through the pointer; the separate text
    // pass below must agree.
    const unsigned int crc = file.GetCRC32(false, nullptr, &textCRC);
    EXPECT_EQ(file.GetTextCRC32(nullptr), textCRC);
    EXPECT_EQ(buildCRC32(CKRString(path.c_str())), crc);

    CKRMemFile memory;
    ASSERT_EQ(memory.Write(data.data(), static_cast<unsigned int>(data.size())), static_cast<int>(data.size()));
    unsigned int memoryText = 0;
    EXPECT_EQ(memory.GetCRC32(false, nullptr, &memoryText), crc);
    EXPECT_EQ(memoryText, textCRC);

    // An independent reading of the same file.
    const std::string command = "/usr/bin/python3 -c \"import zlib,sys;"
                                "print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    unsigned long fromPython = 0;
    ASSERT_EQ(fscanf(pipe, "%lu", &fromPython), 1);
    pclose(pipe);
    EXPECT_EQ(crc, fromPython);

    CKRMemFile empty;
    // An empty file does not write the text CRC at all, so a caller has to set the variable
    // beforehand. 42 is only a marker that shows this.
    unsigned int untouched = 42;
    EXPECT_EQ(empty.GetCRC32(false, nullptr, &untouched), 0xFFFFFFFFu);
    EXPECT_EQ(untouched, 42u);
    WriteBytes(dir / "empty", "");
    CKRFile emptyFile{CKRString((dir / "empty").c_str())};
    EXPECT_EQ(emptyFile.GetCRC32(false, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(emptyFile.GetTextCRC32(nullptr), 0xFFFFFFFFu);
}

/*
 * Compresses byte vectors in memory with CVKCompressor and reads them back with CVKDecompressor,
 * for the SZLIB and LZW12 stream formats. Small helpers run one stream call on fresh objects and
 * hand back status and bytes together. SZLIB output is also read by Python's zlib, so a mistake
 * shared by both classes would still show, while LZW12 is checked against hand-made codes. Damaged
 * input must end in its own status, and the last test covers which data is worth compressing at
 * all.
 */
#include "ArchiveTestUtil.h"
#include "DeltaTestUtil.h"
#include "VKCompressor.h"
#include "VKDecompressor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace delta_test;

namespace {

struct Result
{
    int status;
    Bytes out;
};

// A limit of 0 sets no bound, which the calls without a limit count on. The output is returned
// whatever the status, since the limit test measures what a stopped run has written.
Result CompressLZW(const Bytes& in, uint32_t limit = 0)
{
    CVKCompressor c;
    c.SetMode(VK_COMPRESS_LZW12);
    c.SetLimit(limit);
    VKMemoryInput src(in.data(), in.size());
    Bytes out;
    VKVectorOutput dst(out);
    int status = c.CompressStreamLZW12(src, uint32_t(in.size()), dst);
    return {status, out};
}

Result CompressZ(const Bytes& in, uint32_t limit = 0, int level = 6)
{
    CVKCompressor c;
    c.SetLevel(level);
    c.SetLimit(limit);
    VKMemoryInput src(in.data(), in.size());
    Bytes out;
    VKVectorOutput dst(out);
    int status = c.CompressStreamZLIB(src, uint32_t(in.size()), dst);
    return {status, out};
}

struct Decoded
{
    int status;
    Bytes out;
    uint32_t count, crc;
};

// No format is passed: SZLIB and LZW12 streams both go through this one call, so the bytes at the
// start must tell them apart.
Decoded Decompress(const Bytes& in)
{
    CVKDecompressor d;
    VKMemoryInput src(in.data(), in.size());
    Bytes out;
    VKVectorOutput dst(out);
    int status = d.DecompressStream(src, in.size(), dst);
    return {status, out, d.GetBytesProduced(), d.GetCRC()};
}

uint32_t Crc(const Bytes& b)
{
    return VKAddCRC32(0xFFFFFFFF, b.data(), b.size());
}

// Runs Debian's Python zlib on bytes [10:] of a file; returns its output.
std::string PythonInflate(const Bytes& szlib)
{
    char path[] = "/tmp/szlibXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, szlib.data(), szlib.size()), ssize_t(szlib.size()));
    close(fd);
    // Writes to sys.stdout.buffer because print would encode text and alter binary output. A
    // damaged stream raises an exception in Python, which shows below as a nonzero status.
    std::string cmd = std::string("/usr/bin/python3 -c 'import sys,zlib; d=open(sys.argv[1],\"rb\").read(); "
                                  "sys.stdout.buffer.write(zlib.decompress(d[10:]))' ")
        + path;
    int status = -1;
    const std::string result = archive_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0);
    unlink(path);
    return result;
}

}  // namespace

TEST(SZLIB, LayoutIsReadByPythonZlib)
{
    for (const Bytes& in : {Bytes{}, Text(100000, 1), Random(70000, 2), Bytes(200000, 'a')}) {
        SCOPED_TRACE(in.size());
        Result r = CompressZ(in);
        ASSERT_EQ(r.status, VK_COMPRESS_OK);
        ASSERT_GE(r.out.size(), 10u);
        EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 6), Str(std::string("SZLIB") + '\0'));
        // The plain length follows the magic in four bytes, lowest first: 100000 is 0x000186A0,
        // stored as A0 86 01 00. The top byte is widened first because 0x80 or more shifted by 24
        // does not fit an int.
        const uint32_t stored = r.out[6] | (r.out[7] << 8) | (r.out[8] << 16) | (uint32_t(r.out[9]) << 24);
        EXPECT_EQ(stored, in.size());
        EXPECT_EQ(PythonInflate(r.out), std::string(in.begin(), in.end()));

        Decoded d = Decompress(r.out);
        EXPECT_EQ(d.status, VK_DECOMPRESS_OK);
        EXPECT_EQ(d.out, in);
        EXPECT_EQ(d.count, in.size());
        EXPECT_EQ(d.crc, in.empty() ? 0xFFFFFFFFu : Crc(in));

        // The buffer forms give the same.
        CVKCompressor c;
        c.SetLevel(6);
        Bytes buf;
        EXPECT_EQ(c.CompressBuffer(in.data(), uint32_t(in.size()), buf), VK_COMPRESS_OK);
        EXPECT_EQ(PythonInflate(buf), std::string(in.begin(), in.end()));
        CVKDecompressor dd;
        Bytes back;
        EXPECT_EQ(dd.DecompressBuffer(buf.data(), buf.size(), back), VK_DECOMPRESS_OK);
        EXPECT_EQ(back, in);
    }
}

TEST(SZLIB, LimitStopsCompressionThatDoesNotPay)
{
    const Bytes random = Random(100, 3);
    Result r = CompressZ(random, 75);
    EXPECT_EQ(r.status, VK_COMPRESS_MAX_SIZE);
    const Bytes text = Text(100000, 4);
    Result whole = CompressZ(text);
    ASSERT_EQ(whole.status, VK_COMPRESS_OK);
    // zlib output + 10 must not exceed the limit: exactly at it passes, one below fails.
    EXPECT_EQ(CompressZ(text, uint32_t(whole.out.size())).status, VK_COMPRESS_OK);
    EXPECT_EQ(CompressZ(text, uint32_t(whole.out.size()) - 1).status, VK_COMPRESS_MAX_SIZE);
}

TEST(SZLIB, DamagedStreamsAreRefusedAndBounded)
{
    const Bytes text = Text(80000, 5);
    Bytes good = CompressZ(text).out;
    // Truncated: status 1.
    for (size_t cut : {size_t(6), size_t(9), size_t(10), good.size() / 2, good.size() - 1}) {
        // The cuts leave the bare magic, a length one byte short, a header with no stream, half of
        // the whole, and a stream lacking the last byte of zlib's closing checksum. Even that last
        // one counts as truncated.
        Decoded d = Decompress(Bytes(good.begin(), good.begin() + long(cut)));
        EXPECT_EQ(d.status, VK_DECOMPRESS_GENERAL) << cut;
    }
    // A stored length smaller than the stream: output stops at it.
    Bytes shortLen = good;
    shortLen[6] = 0x10, shortLen[7] = 0, shortLen[8] = 0, shortLen[9] = 0;
    Decoded d = Decompress(shortLen);
    EXPECT_EQ(d.status, VK_DECOMPRESS_GENERAL);
    // Up to 32768 bytes beyond the stored length of 16 may have reached the output, but the
    // reported count must stay within 16.
    EXPECT_LE(d.out.size(), 0x10u + 32768u);
    EXPECT_LE(d.count, 0x10u);
    // A huge stored length in a buffer is refused without allocating it.
    Bytes huge = good;
    huge[9] = 0xFF;
    CVKDecompressor dd;
    Bytes back;
    EXPECT_EQ(dd.DecompressBuffer(huge.data(), huge.size(), back), VK_DECOMPRESS_GENERAL);
    EXPECT_EQ(dd.DecompressBuffer(shortLen.data(), shortLen.size(), back), VK_DECOMPRESS_GENERAL);
    Bytes longer = good;  // stream ends before the stored length
    longer[6] += 1;
    EXPECT_EQ(dd.DecompressBuffer(longer.data(), longer.size(), back), VK_DECOMPRESS_GENERAL);
    EXPECT_EQ(dd.DecompressBuffer(good.data(), 6, back), VK_DECOMPRESS_GENERAL);
    EXPECT_FALSE(CVKDecompressor::IsBufferCompressed(good.data(), 6));
    // One byte after the six of the magic is enough to be recognised, although the SZLIB header
    // takes ten. Recognition therefore does not promise that the data can be expanded.
    EXPECT_TRUE(CVKDecompressor::IsBufferCompressed(good.data(), 7));
}

TEST(LZW12, EmptyInputIsMagicAndThreeBytes)
{
    Result r = CompressLZW({});
    EXPECT_EQ(r.status, VK_COMPRESS_OK);
    // After the six magic bytes, 10 01 00 splits into two 12-bit codes, both 0x100. That is 256,
    // the code that ends a stream.
    EXPECT_EQ(r.out, (Bytes{0x4C, 0x5A, 0x57, 0x31, 0x32, 0x00, 0x10, 0x01, 0x00}));
    Decoded d = Decompress(r.out);
    EXPECT_EQ(d.status, VK_DECOMPRESS_OK);
    EXPECT_TRUE(d.out.empty());
    EXPECT_EQ(d.crc, 0xFFFFFFFFu);
}

TEST(LZW12, RoundTripsIncludingDictionaryFullAndClears)
{
    // Text fills the 4096-code dictionary; a switch from text to random data
    // makes the ratio worsen, which emits clear codes.
    Bytes mixed = Cat(Text(300000, 6), Random(60000, 7));
    const Bytes mixedLzw = CompressLZW(mixed).out;
    int clears = 0;
    for (size_t i = 6; i + 1 < mixedLzw.size(); i += 3) {  // two 12-bit codes per three bytes
        // Codes are packed high bits first: 10 11 00 gives 0x101 = 257, the clear code, and 0x100
        // = 256, the end code. Strings are numbered from 258, so counting 257 finds clears only.
        // The second code is -1 when the data stops after two bytes.
        const int c1 = (mixedLzw[i] << 4) | (mixedLzw[i + 1] >> 4);
        const int c2 = i + 2 < mixedLzw.size() ? ((mixedLzw[i + 1] & 0xF) << 8) | mixedLzw[i + 2] : -1;
        clears += (c1 == 257) + (c2 == 257);
    }
    EXPECT_GT(clears, 0);
    for (const Bytes& in : {Str("a"), Str("abababababababab"), Bytes(100000, 'x'), Text(300000, 8), mixed}) {
        SCOPED_TRACE(in.size());
        Result r = CompressLZW(in);
        ASSERT_EQ(r.status, VK_COMPRESS_OK);
        Decoded d = Decompress(r.out);
        EXPECT_EQ(d.status, VK_DECOMPRESS_OK);
        EXPECT_EQ(d.out, in);
        EXPECT_EQ(d.count, in.size());
        EXPECT_EQ(d.crc, Crc(in));
    }
    // Two codes of a hand-made stream: 'A', then 258 (the code not yet in the
    // table: the previous string and its first byte), then the end.
    Bytes hand = {'L', 'Z', 'W', '1', '2', 0, 0x04, 0x11, 0x02, 0x10, 0x00};
    // 04 11 02 holds 0x041 and 0x102, and 10 00 holds 0x100 with four spare bits. After "A", code
    // 258 stands for "A" plus that string's first byte, "AA", which makes "AAA" in all.
    Decoded d = Decompress(hand);
    EXPECT_EQ(d.status, VK_DECOMPRESS_OK);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "AAA");
}

TEST(LZW12, DamagedStreamsGiveTheirStatus)
{
    Bytes good = CompressLZW(Text(20000, 9)).out;
    // No end code: status 3.
    EXPECT_EQ(Decompress(Bytes(good.begin(), good.end() - 3)).status, VK_DECOMPRESS_READ);
    // Seven bytes leave eight bits after the magic, less than one 12-bit code.
    EXPECT_EQ(Decompress(Bytes(good.begin(), good.begin() + 7)).status, VK_DECOMPRESS_READ);
    // First code 300 (0x12C): status 1.
    EXPECT_EQ(Decompress(Bytes{'L', 'Z', 'W', '1', '2', 0, 0x12, 0xC1, 0x00}).status, VK_DECOMPRESS_GENERAL);
    // A clear right after the start: status 1.
    EXPECT_EQ(Decompress(Bytes{'L', 'Z', 'W', '1', '2', 0, 0x10, 0x11, 0x00}).status, VK_DECOMPRESS_GENERAL);
    // A code above the next free code: status 1 ('A', then 0x300).
    EXPECT_EQ(Decompress(Bytes{'L', 'Z', 'W', '1', '2', 0, 0x04, 0x13, 0x00}).status, VK_DECOMPRESS_GENERAL);
    // "LZW12" without the 0 byte, and too short for a magic: status 1.
    EXPECT_EQ(Decompress(Bytes{'L', 'Z', 'W', '1', '2', 1, 0x10, 0x01, 0x00}).status, VK_DECOMPRESS_GENERAL);
    EXPECT_EQ(Decompress(Str("LZW")).status, VK_DECOMPRESS_GENERAL);
}

TEST(LZW12, LimitIsCheckedAfterEveryCode)
{
    const Bytes random = Random(5000, 10);
    // Random bytes take close to 12 bits each, about 7500 bytes for 5000, so a limit of 1000 is
    // passed well before the end.
    Result r = CompressLZW(random, 1000);
    EXPECT_EQ(r.status, VK_COMPRESS_MAX_SIZE);
    EXPECT_LE(r.out.size(), 6u + 1000u + 32768u);
}

TEST(CompressionCandidate, FirstBytesDecide)
{
    auto head = [](std::initializer_list<int> bytes) {
        Bytes b(50, 'x');
        size_t i = 0;
        for (int v : bytes)
            b[i++] = uint8_t(v);
        return b;
    };
    // Two rows are near misses that must count as ordinary data. An ID3v2 size byte must have its
    // high bit clear, so 0x80 rules the tag out where 0x10 and 0x7F do not. FF F1 F0 has the sync
    // bits of an MP3 frame, but its layer bits are 00, which is reserved.
    struct Case
    {
        const char* name;
        Bytes head;
        // What each format should answer. They differ for JFIF, GIF and OLE2, which only SZLIB
        // takes.
        bool szlib, lzw;
    } cases[] = {
        {"plain text", head({'h', 'e', 'l', 'l', 'o'}), true, true},
        {"JFIF JPEG", head({0xFF, 0xD8, 0xFF, 0xE0, 0x00}), true, false},
        {"Exif JPEG", head({0xFF, 0xD8, 0xFF, 0xE1, 0x17}), false, false},
        {"ZIP", head({'P', 'K', 3, 4}), false, false},
        {"gzip", head({0x1F, 0x8B, 0x08}), false, false},
        {"PNG", head({0x89, 'P', 'N', 'G', 0x0D, 0x0A}), false, false},
        {"GIF89a", head({'G', 'I', 'F', '8', '9', 'a'}), true, false},
        {"OLE2", head({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), true, false},
        {"QuickTime", head({0, 0, 0, 0x20, 'm', 'o', 'o', 'v'}), false, false},
        {"ID3v2", head({'I', 'D', '3', 3, 0, 0, 0, 0, 0x10, 0x7F}), false, false},
        {"ID3 with a big size byte", head({'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}), true, true},
        {"MP3 frame", head({0xFF, 0xFB, 0x90}), false, false},
        {"0xFF then no frame", head({0xFF, 0xF1, 0xF0}), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CVKCompressor::IsHeaderCandidateForCompression(c.head.data(), 50, VK_COMPRESS_SZLIB), c.szlib);
        EXPECT_EQ(CVKCompressor::IsHeaderCandidateForCompression(c.head.data(), 50, VK_COMPRESS_LZW12), c.lzw);
    }
    EXPECT_FALSE(CVKCompressor::IsBufferCandidateForCompression(1023));
    EXPECT_TRUE(CVKCompressor::IsBufferCandidateForCompression(1024));
}

/*
 * Stores revisions with dehydrateFiles and rebuilds them with reconstituteFiles, on disk and in
 * memory files. Given a new file and a delta, the first writes the delta against the base and may
 * compress it; given neither, it may compress the base in place. The second expands whatever is
 * compressed, applies the delta if there is one, and reports the size and CRC of the result.
 * Refused opens are simulated with CKRFileFaults, and the log lines of failed rebuilds are
 * compared as text.
 */
#include "DeltaFileUtil.h"
#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "VKCompressor.h"
#include "VKDecompressor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace delta_test;

namespace {

// Letters from an alphabet of `letters`: compresses well under zlib, while
// 4-byte strings repeat too seldom for the delta encoder to match much.
Bytes Letters(size_t n, int letters, uint32_t seed)
{
    // Takes the generator's value modulo letters instead of using a distribution, whose results
    // differ between standard libraries, so a seed gives the same bytes everywhere. More than 26
    // letters would run past 'z'.
    std::mt19937 rng{seed};
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t('a' + rng() % unsigned(letters));
    return b;
}

Bytes ReadAll(const CKRString& path)
{
    std::ifstream in(path.GetSafeStringPtr(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

CKRString S(const std::string& s)
{
    // Stops at the first zero byte, which is enough for paths.
    return CKRString(s.c_str());
}

uint32_t Crc(const Bytes& b)
{
    return VKAddCRC32(0xFFFFFFFF, b.data(), b.size());
}

// Collects the log texts while alive.
struct LogCapture
{
    std::vector<std::string> lines;
    KRLogSink previous;
    LogCapture()
    {
        // The sink holds the this pointer, so the capture must stay where it was made until the
        // destructor puts the previous sink back.
        previous = SetLogSink([this](const KRLogRecord& r) { lines.push_back(std::to_string(r.level) + ":" + r.text); });
    }
    ~LogCapture() { SetLogSink(previous); }
};

}  // namespace

TEST(Dehydrate, StoreAndRebuildOnDiskWithCompressedDeltaAndBase)
{
    ScratchDir dir;
    const Bytes base = Text(200000, 1);
    Bytes next = base;
    // Repeats 3000 bytes of the base at a new place. They are read from base because a vector must
    // not insert a range of itself.
    next.insert(next.begin() + 50000, base.begin(), base.begin() + 3000);
    next = Cat(next, Letters(20000, 26, 2));  // new bytes: the delta's ADD bytes compress well
    CKRFile baseFile(S(dir.File("base", base))), newFile(S(dir.File("new", next))),
        delta(S(dir.Path("delta")));
    ASSERT_EQ(dehydrateFiles(baseFile, &newFile, &delta, 0, 6, S(dir.Path())), 0);
    EXPECT_TRUE(CVKDecompressor::IsFileCompressed(delta));
    EXPECT_FALSE(delta.IsOpen());

    // The base itself is then compressed in place, as the archive stores it.
    ASSERT_EQ(dehydrateFiles(baseFile, nullptr, nullptr, 0, 9, S(dir.Path())), 0);
    EXPECT_TRUE(CVKDecompressor::IsFileCompressed(baseFile));

    // The delta was made while the base was still plain. It applies to the compressed base too,
    // because the base is expanded for the rebuild.
    CKRFile out(S(dir.Path("out")));
    unsigned size = 0, crc = 0;
    ASSERT_EQ(reconstituteFiles(baseFile, &delta, out, size, crc), 0);
    EXPECT_EQ(ReadAll(out.GetFileName()), next);
    EXPECT_EQ(size, next.size());
    EXPECT_EQ(crc, Crc(next));
    EXPECT_FALSE(out.IsOpen());

    // The compressed base alone rebuilds the base.
    CKRFile out2(S(dir.Path("out2")));
    ASSERT_EQ(reconstituteFiles(baseFile, nullptr, out2, size, crc), 0);
    EXPECT_EQ(ReadAll(out2.GetFileName()), base);
    EXPECT_EQ(size, base.size());
    EXPECT_EQ(crc, Crc(base));
}

TEST(Dehydrate, DeltasFrom400BytesAreCompressed)
{
    // Find new files whose deltas are exactly 399 and 400 bytes long.
    auto makeNew = [](size_t n) { return Letters(n, 16, uint32_t(n)); };
    for (uint32_t wanted : {399u, 400u}) {
        SCOPED_TRACE(wanted);
        bool found = false;
        // A delta's length cannot be asked for directly, so file lengths are tried until the delta
        // against an empty base has the wanted one. The length is also the seed, so each try has
        // its own content.
        for (size_t n = 350; n < 450 && !found; ++n) {
            const Bytes next = makeNew(n);
            if (Diff({}, next).size() != wanted)
                continue;
            found = true;
            auto base = MemFile({}), nf = MemFile(next), delta = MemFile({});
            ASSERT_EQ(dehydrateFiles(*base, nf.get(), delta.get(), 0, 6, CKRString("")), 0);
            EXPECT_EQ(CVKDecompressor::IsFileCompressed(*delta), wanted == 400);
            // Sixteen letters carry four bits per byte, so zlib can nearly halve the new bytes and
            // the 400-byte delta shrinks. The 399-byte one must not become shorter.
            EXPECT_EQ(delta->GetLength() < wanted, wanted == 400);
            auto out = MemFile({});
            unsigned size = 0, crc = 0;
            ASSERT_EQ(reconstituteFiles(*base, delta.get(), *out, size, crc), 0);
            EXPECT_EQ(Contents(*out), next);
            EXPECT_EQ(crc, Crc(next));
        }
        // Without this, a range that holds no fitting length would let the test pass with nothing
        // checked.
        EXPECT_TRUE(found);
    }
    // Level 0 never compresses.
    auto base = MemFile({}), nf = MemFile(Bytes(5000, 'a')), delta = MemFile({});
    Bytes bigText = Text(5000, 3);
    nf = MemFile(bigText);
    ASSERT_EQ(dehydrateFiles(*base, nf.get(), delta.get(), 0, 0, CKRString("")), 0);
    EXPECT_FALSE(CVKDecompressor::IsFileCompressed(*delta));
}

TEST(Dehydrate, WholeFileCompressionByTypeAndFirstBytes)
{
    auto withHead = [](std::initializer_list<int> head) {
        Bytes b = Text(4000, 4);
        size_t i = 0;
        for (int v : head)
            b[i++] = uint8_t(v);
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes content;
        // The Binary rows use type 1, the others type 0. The same ZIP head stops compression under
        // type 1 but not under type 0. Also under type 1, 511 equal bytes stay plain while 512 are
        // compressed.
        int type, level;
        bool compressed;
    } cases[] = {
        {"Binary JFIF JPEG", withHead({0xFF, 0xD8, 0xFF, 0xE0, 0x00}), 1, 6, true},
        {"Binary ZIP", withHead({'P', 'K', 3, 4}), 1, 6, false},
        {"ASCII starting like a ZIP", withHead({'P', 'K', 3, 4}), 0, 6, true},
        {"level 0", Text(4000, 5), 0, 0, false},
        {"random data does not pay", Random(4000, 6), 0, 9, false},
        {"Binary of 511 bytes", Bytes(511, 'a'), 1, 6, false},
        {"Binary of 512 bytes", Bytes(512, 'a'), 1, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = MemFile(c.content);
        ASSERT_EQ(dehydrateFiles(*f, nullptr, nullptr, c.type, c.level, CKRString("")), 0);
        EXPECT_EQ(CVKDecompressor::IsFileCompressed(*f), c.compressed);
        auto out = MemFile({});
        unsigned size = 0, crc = 0;
        // Neither type nor level is passed here: the stored bytes alone must show whether there is
        // anything to expand.
        const int rc = reconstituteFiles(*f, nullptr, *out, size, crc);
        if (c.compressed) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Contents(*out), c.content);
            EXPECT_EQ(size, c.content.size());
        } else {
            EXPECT_EQ(rc, RECON_NOTHING_TO_DO);  // the file itself is the revision
            EXPECT_EQ(Contents(*f), c.content);
            EXPECT_TRUE(Contents(*out).empty());
        }
    }
}

TEST(Dehydrate, FailuresGiveTheirStatus)
{
    ScratchDir dir;
    const std::string missing = dir.Path("missing");
    CKRFile base(S(dir.File("base", Text(3000, 7)))), next(S(dir.File("new", Text(3000, 8)))),
        none(S(missing)), delta(S(dir.Path("delta")));
    EXPECT_EQ(dehydrateFiles(none, &next, &delta, 0, 6, S(dir.Path())), DELTA_ERR_BASE_OPEN);
    EXPECT_EQ(dehydrateFiles(base, &none, &delta, 0, 6, S(dir.Path())), DELTA_ERR_NEW_OPEN);
    // A call that fails on the new file must not leave the base open.
    EXPECT_FALSE(base.IsOpen());
    {
        CKRFileFaultsScope faults;
        // With a path, the fault refuses this one file. Without one, as further down, it refuses
        // every open for writing, so temporaries fail too.
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, dir.Path("delta"));
        EXPECT_EQ(dehydrateFiles(base, &next, &delta, 0, 6, S(dir.Path())), DELTA_ERR_DELTA_OPEN);
    }
    EXPECT_EQ(dehydrateFiles(none, nullptr, nullptr, 0, 6, S(dir.Path())), DELTA_ERR_BASE_OPEN);
    {
        // No temporary can be made: the file stays as it is.
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES);
        EXPECT_EQ(dehydrateFiles(base, nullptr, nullptr, 0, 6, S(dir.Path())), DELTA_ERR_TEMP_OPEN);
        EXPECT_FALSE(CVKDecompressor::IsFileCompressed(base));
    }
}

TEST(Reconstitute, FailuresAreLoggedWithTheirStatus)
{
    ScratchDir dir;
    const std::string missing = dir.Path("missing");
    CKRFile none(S(missing)), out(S(dir.Path("out")));
    auto delta = MemFile(Diff({}, Text(100, 9)));
    unsigned size = 7, crc = 7;
    {
        LogCapture log;
        EXPECT_EQ(reconstituteFiles(none, nullptr, out, size, crc), RECON_ERR_BASE_OPEN);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "1:reconstituteFiles - Could not open fileBase [" + missing
                                    + "] - error = No such file or directory");
    }
    {
        LogCapture log;
        EXPECT_EQ(reconstituteFiles(none, delta.get(), out, size, crc), RECON_ERR_BASE_OPEN);
        ASSERT_EQ(log.lines.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the line has this prefix. The path and error after it are not compared.
        EXPECT_EQ(log.lines[0].rfind("1:reconstituteFiles - Could not open fileBase to apply delta to [", 0), 0u);
    }
    {
        LogCapture log;
        CKRFileFaultsScope faults;
        // Base and delta are memory files here, so the fault meets only the opening of the output.
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, dir.Path("out"));
        auto base = MemFile(Text(100, 10));
        EXPECT_EQ(reconstituteFiles(*base, delta.get(), out, size, crc), RECON_ERR_OUTPUT_OPEN);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "1:reconstituteFiles - Could not open fileOut [" + dir.Path()
                                    + "/out] - error = Permission denied");
    }
    // An empty delta counts as none; a damaged compressed delta is -9204.
    auto base = MemFile(Text(100, 10));
    auto empty = MemFile({});
    EXPECT_EQ(reconstituteFiles(*base, empty.get(), out, size, crc), RECON_NOTHING_TO_DO);
    // Has the magic and a stored length of 10, but no zlib stream after them: the first two bytes
    // of one, read as a big-endian number, must be a multiple of 31, and 0x0102 is 258, which
    // leaves 10. The same bytes give one status as a delta and another as a base.
    Bytes bad = {'S', 'Z', 'L', 'I', 'B', 0, 10, 0, 0, 0, 1, 2, 3};
    auto badDelta = MemFile(bad);
    EXPECT_EQ(reconstituteFiles(*base, badDelta.get(), out, size, crc), RECON_ERR_DELTA_DECOMPRESS);
    auto badBase = MemFile(bad);
    EXPECT_EQ(reconstituteFiles(*badBase, nullptr, out, size, crc), RECON_ERR_BASE_DECOMPRESS);
    // A delta that is not one: the reader's status.
    auto notDelta = MemFile(Text(100, 11));
    EXPECT_EQ(reconstituteFiles(*base, notDelta.get(), out, size, crc), DELTA_ERR_READ);
}

TEST(Reconstitute, SmallCompressedDeltasAreExpandedInMemory)
{
    // A compressed delta up to 65,335 bytes long is expanded into a memory
    // file, a longer one into a temporary disk file. With every open for
    // writing refused, only the disk temporary fails (-9203). Bytes after
    // the end of the zlib stream pad the compressed delta to the length.
    const Bytes base = Text(30000, 12);
    const Bytes target = Cat(base, Letters(2000, 20, 13));
    const Bytes delta = Diff(base, target);
    CVKCompressor c;
    Bytes compressed;
    ASSERT_EQ(c.CompressBuffer(delta.data(), uint32_t(delta.size()), compressed), VK_COMPRESS_OK);
    // The resize below must only add bytes; a longer start would be cut and damage the stream
    // itself.
    ASSERT_LT(compressed.size(), 65335u);
    for (size_t length : {size_t(65335), size_t(65336)}) {
        SCOPED_TRACE(length);
        Bytes padded = compressed;
        padded.resize(length, 0);
        auto b = MemFile(base), d = MemFile(padded), out = MemFile({});
        // The three memory files need no open for writing on disk, so the fault can strike only a
        // temporary made during the rebuild.
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES);
        unsigned size = 0, crc = 0;
        const int rc = reconstituteFiles(*b, d.get(), *out, size, crc);
        if (length == 65335) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Contents(*out), target);
        } else {
            EXPECT_EQ(rc, RECON_ERR_TEMP_OPEN);
        }
    }
}

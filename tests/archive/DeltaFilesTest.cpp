#include "DeltaFileUtil.h"
#include "KRFileFaults.h"
#include "VKDecompressor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

using namespace delta_test;

namespace {

void ExpectRoundTrip(const Bytes& base, const Bytes& target)
{
    int written = -1;
    const Bytes delta = Diff(base, target, &written);
    EXPECT_EQ(written, int(target.size()));
    Applied a = Undiff(base, delta);
    EXPECT_EQ(a.status, int(target.size()));
    EXPECT_EQ(a.out, target);
    EXPECT_EQ(a.size, target.size());
    EXPECT_EQ(a.crc, target.empty() ? 0xFFFFFFFFu : VKAddCRC32(0xFFFFFFFF, target.data(), target.size()));
}

// A memory file that shows another length than its own, as one that cannot
// be measured or that grew after it was.
class ShownLength : public CKRMemFile
{
public:
    ShownLength(const Bytes& bytes, unsigned int shown)
        : m_shown(shown)
    {
        OpenReadWriteCreate();
        Write(bytes.data(), unsigned(bytes.size()));
        SeekToBegin();
    }
    uint64_t GetLength() override { return m_shown; }

private:
    unsigned int m_shown;
};

}  // namespace

TEST(DeltaFiles, RoundTripCorpus)
{
    const Bytes text = Text(300000, 1);
    const Bytes big = Text(1 << 20, 2);
    const Bytes random = Random(500000, 3);
    struct Case
    {
        const char* name;
        Bytes base, target;
    } cases[] = {
        {"empty target", text, {}},
        {"empty base", {}, text},
        {"both empty", {}, {}},
        {"identical", text, text},
        {"small edits", text, Edited(text, 4, 10)},
        {"inserts and deletes", text, Edited(text, 5, 60)},
        {"shifted blocks", text, Cat(Bytes(text.begin() + 150000, text.end()), Bytes(text.begin(), text.begin() + 150000))},
        {"random, unrelated", text, random},
        {"random with edits", random, Edited(random, 6, 30)},
        {"1 MB with edits", big, Edited(big, 7, 200)},
        {"1 MB appended to", big, Cat(big, Random(70000, 8))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRoundTrip(c.base, c.target);
    }
}

TEST(DeltaFiles, EditsOfLowEntropyTextCostAboutTheirOwnBytes)
{
    // In '0'/'1' text every 4-byte string recurs thousands of times in a
    // segment: the case where a delta fell apart into copies of a dozen
    // bytes each, 200 KB for one edit of 10 bytes. The edits replace bytes,
    // so that every window's content stays where its segment is placed.
    const Bytes base = Letters(1 << 20, "01", 60);
    auto replaced = [&](std::initializer_list<size_t> offsets) {
        Bytes b = base;
        for (size_t at : offsets)
            std::copy_n("QRSTUVWXYZ", 10, b.begin() + long(at));
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes target;
        size_t edits;
    } cases[] = {
        {"one edit", replaced({600000}), 1},
        {"twelve edits", replaced({5000, 70000, 90000, 91000, 300000, 310000, 320000, 500000, 700000, 800000,
                                   900000, 1000000}),
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes delta = Diff(base, c.target);
        // Each window its framing, header and one COPY (25 bytes); each edit
        // its 10 bytes and two more instructions.
        EXPECT_LE(delta.size(), 6 + 25 * Chunks(delta).size() + 24 * c.edits);
        EXPECT_TRUE(Undiff(base, delta).out == c.target);
    }
}

TEST(DeltaFiles, EmptyNewFileIsTheHeaderAlone)
{
    int written = -1;
    const Bytes delta = Diff(Text(1000, 9), {}, &written);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(delta, (Bytes{0xD3, 0xC3, 0xCD, 0x00, 0x00, 0x00}));
    Applied a = Undiff(Text(1000, 9), delta);
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.out.empty());
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.crc, 0xFFFFFFFFu);
}

TEST(DeltaFiles, WindowsAreCutAsTheReadsGive)
{
    const Bytes base = Random(50000, 10);
    struct Case
    {
        size_t size;
        std::vector<uint32_t> windows;
    } cases[] = {
        {196607, {196607}},
        {196608, {131072, 65536}},
        {262144, {131072, 131072}},
        {262145, {131072, 131072, 1}},
        {262144 + 196607, {131072, 131072, 196607}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes target = Random(c.size, uint32_t(c.size));
        const Bytes delta = Diff(base, target);
        std::vector<uint32_t> windows;
        for (const Chunk& ch : Chunks(delta)) {
            windows.push_back(ch.targetLength);
            // A base of 50,000 bytes is every window's whole segment.
            EXPECT_EQ(ch.flag, SCM_SOURCE_BASE);
            EXPECT_EQ(ch.sourceLength, 50000u);
            EXPECT_EQ(ch.sourceOffset, 0u);
        }
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(Undiff(base, delta).out, target);
    }
    // The reads do not depend on the length the new file shows: one that
    // cannot be measured (0), or grew after it was measured, is cut the same.
    const Bytes target = Random(262144 + 196607, 12);
    const Bytes honest = Diff(base, target);
    for (unsigned int shown : {0u, 1000u, 262144u}) {
        SCOPED_TRACE(shown);
        ShownLength file(target, shown);
        auto b = MemFile(base), d = MemFile({});
        EXPECT_EQ(SCMdiffFiles(*b, file, *d), int(target.size()));
        EXPECT_TRUE(Contents(*d) == honest);
    }
    // Without a base the chunks have no source and 5 bytes of framing.
    const Bytes delta = Diff({}, Random(1000, 11));
    ASSERT_EQ(Chunks(delta).size(), 1u);
    EXPECT_EQ(Chunks(delta)[0].flag, SCM_SOURCE_NONE);
    EXPECT_EQ(delta.size(), 6u + 5u + Chunks(delta)[0].encoding.size());
}

TEST(DeltaFiles, DamagedDeltaFilesGiveTheirStatus)
{
    const Bytes base = Text(20000, 12);
    const Bytes target = Edited(base, 13, 5);
    const Bytes good = Diff(base, target);
    ASSERT_EQ(Chunks(good).size(), 1u);
    const size_t frame = 6;  // the first chunk's flag
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes d = good;
        for (uint8_t b : bytes)
            d[at++] = b;
        return d;
    };
    struct Case
    {
        const char* name;
        Bytes delta;
        int status;
    } cases[] = {
        {"reserved byte may hold anything", with(5, {0x7E}), int(target.size())},
        {"wrong fourth header byte", with(3, {1}), DELTA_ERR_READ},
        {"wrong fifth header byte", with(4, {1}), DELTA_ERR_READ},
        {"wrong magic", with(0, {0xD6}), DELTA_ERR_READ},
        {"no reserved byte", Bytes(good.begin(), good.begin() + 5), DELTA_ERR_READ},
        {"source flag 3", with(frame, {3}), DELTA_ERR_SOURCE_FLAG},
        {"framing cut short", Bytes(good.begin(), good.begin() + long(frame) + 7), DELTA_ERR_READ},
        {"encoding cut short", Bytes(good.begin(), good.end() - 1), DELTA_ERR_READ},
        {"encoded length beyond the file", with(frame + 9, {0xFF, 0xFF, 0xFF, 0xF0}), DELTA_ERR_READ},
        {"source segment beyond the base", with(frame + 1, {0xFF, 0xFF, 0xFF, 0x00}), DELTA_ERR_READ},
        {"source offset beyond the base", with(frame + 5, {0x7F, 0x00, 0x00, 0x00}), DELTA_ERR_READ},
        {"target segment beyond the output", with(frame, {2}), DELTA_ERR_READ},
        {"malformed window", with(frame + 13 + 1, {0x01}), DELTA_ERR_WINDOW_DECODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Applied a = Undiff(base, c.delta);
        EXPECT_EQ(a.status, c.status);
        if (c.status == DELTA_ERR_READ && std::string(c.name).find("header") != std::string::npos) {
            EXPECT_TRUE(a.out.empty());
        }
    }
}

TEST(DeltaFiles, TargetSegmentsComeFromTheRebuiltOutput)
{
    // Three windows built by hand: A without source; B against A taken from
    // the output as flag 2 while A is still the decoder's last window; C
    // against A again, which then has to be read back from the output.
    const Bytes a = Text(5000, 14);
    Bytes b = Edited(a, 15, 4), c = Edited(a, 16, 4);
    Bytes delta = {0xD3, 0xC3, 0xCD, 0, 0, 0};
    auto chunk = [&](uint8_t flag, const Bytes& source, uint32_t offset, const Bytes& target) {
        const Bytes enc = EncodeWindow(source, target);
        delta.push_back(flag);
        uint8_t be[4];
        if (flag) {
            deltaPutBE32(be, uint32_t(source.size()));
            delta.insert(delta.end(), be, be + 4);
            deltaPutBE32(be, offset);
            delta.insert(delta.end(), be, be + 4);
        }
        deltaPutBE32(be, uint32_t(enc.size()));
        delta.insert(delta.end(), be, be + 4);
        delta.insert(delta.end(), enc.begin(), enc.end());
    };
    chunk(SCM_SOURCE_NONE, {}, 0, a);
    chunk(SCM_SOURCE_TARGET, a, 0, b);
    chunk(SCM_SOURCE_TARGET, Bytes(a.begin() + 100, a.end()), 100, c);
    Applied r = Undiff({}, delta);
    EXPECT_EQ(r.status, int(a.size() + b.size() + c.size()));
    EXPECT_EQ(r.out, Cat(a, Cat(b, c)));

    // The same against a disk output file, which is read back through seeks.
    char path[] = "/tmp/undiffXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    auto base = MemFile({}), d = MemFile(delta);
    CKRFile out{CKRString(path)};
    ASSERT_TRUE(out.OpenReadWriteCreate());
    unsigned size = 0, crc = 0;
    EXPECT_EQ(SCMundiffFiles(*base, *d, out, size, crc), r.status);
    out.Close();
    EXPECT_EQ(out.GetLength(), size);
    unlink(path);
}

TEST(DeltaFiles, FailedOutputWriteIsReported)
{
    const Bytes base = Text(5000, 17);
    const Bytes delta = Diff(base, Edited(base, 18, 3));
    char path[] = "/tmp/undiffXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    auto b = MemFile(base), d = MemFile(delta);
    CKRFile out{CKRString(path)};
    ASSERT_TRUE(out.OpenReadWriteCreate());
    CKRFileFaultsScope faults;
    CKRFileFaults::FailNth(CKRFileFaults::kWrite, 1, ENOSPC, path);
    unsigned size = 0, crc = 0;
    EXPECT_EQ(SCMundiffFiles(*b, *d, out, size, crc), DELTA_ERR_OUTPUT_WRITE);
    out.Close();
    unlink(path);
}

// The delta writer's work on inputs that defeat its searches: data with few
// distinct 4-byte strings (long candidate rings) and bases whose block
// signatures say nothing (every segment candidate looks alike).
#include "DeltaFileUtil.h"
#include "DeltaState.h"
#include "FileWindow.h"

#include "VKDecompressor.h"

#include <gtest/gtest.h>

#include <string>

using namespace delta_test;

namespace {

Bytes Slice(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + long(from), b.begin() + long(from + n));
}

// Text of words from a vocabulary of 3000 random ones.
Bytes Words(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> vocabulary(3000);
    for (auto& w : vocabulary)
        for (uint32_t k = 3 + rng() % 8; k > 0; --k)
            w.push_back(char('a' + rng() % 26));
    Bytes b;
    while (b.size() < n) {
        const std::string& w = vocabulary[rng() % vocabulary.size()];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(rng() % 12 ? ' ' : '\n');
    }
    b.resize(n);
    return b;
}

// Windows the writer cuts a new file of n bytes into: at most two per read
// of 256 KB.
uint64_t MaxWindows(uint64_t n)
{
    return 2 * ((n + 0x3FFFF) / 0x40000);
}

// n bytes of `fill`, every period-th of them `mark`: runs too short for a
// RUN, and 4-byte strings of only a few kinds.
Bytes Striped(size_t n, uint8_t fill, uint8_t mark, size_t period)
{
    Bytes b(n, fill);
    for (size_t i = period - 1; i < n; i += period)
        b[i] = mark;
    return b;
}

}  // namespace

TEST(DeltaWork, StaysLinearOnAdversarialInputs)
{
    const Bytes text = Text(1 << 20, 30), digits = Letters(512 << 10, "01", 38);
    struct Case
    {
        const char* name;
        Bytes base, target;
    } cases[] = {
        {"1 MB of '0'/'1' text", Letters(1 << 20, "01", 31), Letters(1 << 20, "01", 32)},
        {"2 MB of ACGT", Letters(2 << 20, "ACGT", 33), Letters(2 << 20, "ACGT", 34)},
        {"4 MB zero base, random data", Bytes(4 << 20, 0), Random(4 << 20, 35)},
        {"16 MB zero base, 1 MB of random data", Bytes(16 << 20, 0), Random(1 << 20, 36)},
        {"window near the end of the base", text, Cat(Random(900 << 10, 37), Slice(text, text.size() - (200 << 10), 200 << 10))},
        {"512 KB of one byte against another", Bytes(512 << 10, 'a'), Bytes(512 << 10, 'b')},
        {"512 KB of striped bytes, other stripes", Striped(512 << 10, 'a', 'b', 15), Striped(512 << 10, 'a', 'b', 14)},
        {"512 KB of '0'/'1' text with edits", digits, Edited(digits, 39, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = MemFile(c.base), target = MemFile(c.target), delta = MemFile({});
        SCMDeltaWork work;
        ASSERT_EQ(SCMdiffFiles(*base, *target, *delta, &work), int(c.target.size()));

        // Every window folds its own bytes and a source segment of at most
        // 192 KB; each folded position visits and compares at most the bounds.
        const uint64_t windows = MaxWindows(c.target.size());
        const uint64_t folded = c.target.size() + windows * 0x30000;
        EXPECT_LE(work.chainVisits, DELTA_MAX_CHAIN_VISITS * folded);
        EXPECT_LE(work.bytesCompared, DELTA_MAX_COMPARED_PER_BYTE * folded);
        // Each window compares at most the bounded full search and the
        // follow-on search (n / 4 candidates), each candidate a row of one
        // signature per KB of the window.
        const uint64_t blocks = c.target.size() / SCM_WINDOW_BLOCK_SIZE;
        EXPECT_LE(work.signaturePairs, (SCM_WINDOW_MAX_CANDIDATES + 64) * blocks);

        const Applied back = Undiff(c.base, Contents(*delta));
        EXPECT_EQ(back.status, int(c.target.size()));
        EXPECT_TRUE(back.out == c.target);
    }
}

TEST(DeltaWork, WindowsAreNeverComparedWithThemselves)
{
    // Against a base of zeros no candidate resembles random data, so each
    // window's segment lies at its own offset. A candidate row that ran on
    // into the window's own signatures would match itself and put every
    // segment at the end of the base.
    const Bytes base(1 << 20, 0), target = Random(1 << 20, 40);
    const Bytes delta = Diff(base, target);
    const std::vector<Chunk> chunks = Chunks(delta);
    ASSERT_EQ(chunks.size(), 8u);
    uint32_t offset = 0;
    for (const Chunk& c : chunks) {
        EXPECT_EQ(c.flag, SCM_SOURCE_BASE);
        EXPECT_EQ(c.sourceOffset, offset);
        EXPECT_EQ(c.sourceLength, c.targetLength);
        offset += c.targetLength;
    }
    EXPECT_EQ(Undiff(base, delta).out, target);
}

TEST(DeltaWork, DeltasAreUnchangedWhereNoBoundBinds)
{
    // Size and CRC-32 of the deltas the writer made before its searches were
    // bounded; on these inputs no bound binds and no window's match lies in
    // the base's last blocks, so every byte must stay the same.
    const Bytes blocky = Blocky(1 << 20, 50), moved = Blocky(700000, 52), words = Words(120000, 53);
    const Bytes small = Blocky(400000, 55);
    struct Case
    {
        const char* name;
        Bytes base, target;
        size_t size;
        uint32_t crc;
    } cases[] = {
        {"1 MB with edits", blocky, Edited(blocky, 51, 40), 2949, 0xBFD4B8D7},
        {"halves swapped", moved, Edited(Cat(Slice(moved, 300000, 400000), Slice(moved, 0, 300000)), 58, 10), 304283,
         0x171D04ED},
        {"text with edits", words, Edited(words, 54, 30), 234, 0x83A1F605},
        {"prepended and appended", small, Cat(Random(5000, 56), Cat(small, Random(3000, 57))), 8213, 0x6CB0C7BB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes delta = Diff(c.base, c.target);
        EXPECT_EQ(delta.size(), c.size);
        EXPECT_EQ(VKAddCRC32(0xFFFFFFFF, delta.data(), delta.size()), c.crc);
        EXPECT_TRUE(Undiff(c.base, delta).out == c.target);
    }
}

#include "DeltaFormat.h"
#include "DeltaTestUtil.h"
#include "FileWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace delta_test;

namespace {

struct Info
{
    std::unique_ptr<winInfo, void (*)(winInfo*)> p;
    explicit Info(const Bytes& base)
        : p(nullptr, freeFileWindow)
    {
        size_t pos = 0;
        p.reset(createFileWindowFrom(int64_t(base.size()),
                                     [&](uint8_t* buf, uint32_t n) {
                                         size_t k = std::min<size_t>(n, base.size() - pos);
                                         std::memcpy(buf, base.data() + pos, k);
                                         pos += k;
                                         return int64_t(k);
                                     },
                                     SCM_WINDOW_BLOCK_SIZE, SCM_WINDOW_SEGMENT_SIZE));
    }
};

}  // namespace

TEST(FileWindow, SignatureAndDistance)
{
    EXPECT_EQ(calcWindowSig(Str("abc").data(), 3), 0u);
    // One term for 4 bytes: ('a' << 10 ^ 'b' << 5 ^ 'c') & 0x7FFF.
    EXPECT_EQ(calcWindowSig(Str("abcd").data(), 4), uint32_t(((97 << 10) ^ (98 << 5) ^ 99) & 0x7FFF));
    uint32_t a[] = {10, 20}, b[] = {10, 20}, c[] = {20, 0}, z[] = {0, 0};
    EXPECT_EQ(calcWindowDistance(a, b, 2), 0.0);
    EXPECT_DOUBLE_EQ(calcWindowDistance(a, c, 2), 30.0 / 50.0);
    EXPECT_EQ(calcWindowDistance(z, z, 2), 0.0);
}

TEST(FileWindow, SmallBaseIsAlwaysUsedWhole)
{
    Info info(Random(131072, 1));
    ASSERT_TRUE(info.p);
    EXPECT_TRUE(info.p->flags & WININFO_WHOLE_BASE);
    Bytes w = Random(5000, 2);
    uint32_t len = 0;
    EXPECT_EQ(matchWindow(info.p.get(), w.data(), uint32_t(w.size()), 900000, &len), 0);
    EXPECT_EQ(len, 131072u);
    EXPECT_EQ(matchWindow(nullptr, w.data(), 1, 0, &len), DELTA_ERR_NO_WINDOW_INFO);
}

TEST(FileWindow, PartialLastBlockHasNoSignature)
{
    Info info(Random(131073, 3));
    ASSERT_TRUE(info.p);
    EXPECT_EQ(info.p->count, 128u);
    EXPECT_EQ(info.p->sigs.size(), 128u + 256u);
}

TEST(FileWindow, ShortOrLongWindowsAreCentredAndClamped)
{
    const Bytes base = Random(1 << 20, 4);
    Info info(base);
    uint32_t len = 0;
    Bytes small(500, 'q');
    // Shorter than a block: its own offset, centred in a 128 KB segment.
    EXPECT_EQ(matchWindow(info.p.get(), small.data(), 500, 500000, &len), 500000 - (131072 - 500) / 2);
    EXPECT_EQ(len, 131072u);
    // Near either end the segment is moved inside the base.
    EXPECT_EQ(matchWindow(info.p.get(), small.data(), 500, 10, &len), 0);
    EXPECT_EQ(len, 131072u);
    EXPECT_EQ(matchWindow(info.p.get(), small.data(), 500, (1 << 20) - 5, &len), (1 << 20) - 131072);
    EXPECT_EQ(len, 131072u);
    // At least as long as the base: the whole base.
    Bytes huge(1 << 20, 'h');
    EXPECT_EQ(matchWindow(info.p.get(), huge.data(), uint32_t(huge.size()), 0, &len), 0);
    EXPECT_EQ(len, uint32_t(1 << 20));
}

TEST(FileWindow, IdenticalFileFindsEachWindowAtItsOffset)
{
    // In random data and in '0'/'1' text all blocks look alike: every
    // candidate around the expected position is good enough, and only the
    // expected one is right.
    const struct
    {
        const char* name;
        Bytes base;
    } cases[] = {
        {"blocky", Blocky(1 << 20, 5)},
        {"random", Random(1 << 20, 5)},
        {"'0'/'1' text", Letters(1 << 20, "01", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Info info(c.base);
        for (uint32_t p = 0; p + 131072 <= c.base.size(); p += 131072) {
            uint32_t len = 0;
            EXPECT_EQ(matchWindow(info.p.get(), c.base.data() + p, 131072, p, &len), int64_t(p));
            EXPECT_EQ(len, 131072u);
            EXPECT_EQ(info.p->bestDistance, 0.0);
        }
    }
}

TEST(FileWindow, ShiftedContentIsFollowed)
{
    // The new file starts with 300 KB of other data, then the base: each
    // window of the base part is found where it lies in the base.
    const Bytes base = Blocky(1 << 20, 6);
    const Bytes target = Cat(Blocky(300 * 1024, 8), base);
    Info info(base);
    for (uint32_t p = 300 * 1024; p + 131072 <= target.size(); p += 131072) {
        uint32_t len = 0;
        int64_t at = matchWindow(info.p.get(), target.data() + p, 131072, p, &len);
        EXPECT_EQ(at, int64_t(p - 300 * 1024)) << p;
        EXPECT_EQ(len, 131072u);
    }
}

TEST(FileWindow, SegmentAlwaysLiesInsideTheBase)
{
    const Bytes base = Blocky(700000, 9);
    Info info(base);
    std::mt19937 rng(10);
    const Bytes window = Blocky(200000, 11);
    for (int i = 0; i < 300; ++i) {
        const uint32_t w = 1 + rng() % 196607;
        const uint32_t p = rng() % 2000000;
        uint32_t len = 0;
        const int64_t at = matchWindow(info.p.get(), window.data(), w, p, &len);
        ASSERT_GE(at, 0);
        EXPECT_LE(uint64_t(at) + len, base.size());
        EXPECT_GE(len, std::min<uint32_t>(w, uint32_t(base.size())));
    }
}

TEST(FileWindow, LastCandidateIsTheBasesLastBlocks)
{
    // A window equal to the base's last 128 blocks: the last candidate row
    // (count - n) is compared and found; nothing beyond it.
    const Bytes base = Blocky(1 << 20, 12);
    Info info(base);
    const uint32_t at = (1 << 20) - 131072;
    uint32_t len = 0;
    EXPECT_EQ(matchWindow(info.p.get(), base.data() + at, 131072, 0, &len), int64_t(at));
    EXPECT_EQ(len, 131072u);
    EXPECT_EQ(info.p->bestDistance, 0.0);
    EXPECT_EQ(info.p->remembered, int64_t(1024));
}

namespace {

// The segment search without shortcuts: every candidate row compared whole
// with calcWindowDistance, candidates 0 to count - n, no candidate bound.
struct PlainSearch
{
    const winInfo& info;  // signatures of the base
    int64_t remembered = -1;
    double best = 1.0;

    // Chooses for a window at p (of fewer blocks than the base): afterwards
    // remembered and best are what matchWindow leaves in its data.
    void Choose(const Bytes& window, uint32_t p)
    {
        const uint32_t n = std::min<uint32_t>(uint32_t(window.size()) / 1024, 256);
        std::vector<uint32_t> sig(n);
        for (uint32_t i = 0; i < n; ++i)
            sig[i] = calcWindowSig(window.data() + size_t(i) * 1024, 1024);
        const int64_t last = int64_t(info.count) - n;
        auto distance = [&](int64_t c) { return calcWindowDistance(info.sigs.data() + c, sig.data(), n); };
        auto compare = [&](int64_t c) {
            const double d = distance(c);
            if (d < best)
                best = d, remembered = c;
        };
        bool found = false;
        if (best < 0.01) {
            // The expected position first, then the others in order.
            const int64_t expected = remembered;
            const int64_t from = std::max<int64_t>(0, expected - n / 8);
            const int64_t to = std::min<int64_t>(last + 1, from + n / 4);
            remembered = -1, best = 1.0;
            std::vector<int64_t> order;
            if (expected >= from && expected < to)
                order.push_back(expected);
            for (int64_t c = from; c < to; ++c)
                if (c != expected)
                    order.push_back(c);
            for (size_t i = 0; i < order.size() && !found; ++i) {
                compare(order[i]);
                found = best < 0.01;
            }
        }
        if (!found) {
            const int64_t centre = std::min<int64_t>(last, p / 1024);
            best = distance(centre), remembered = centre;
            for (int64_t lower = centre - 1, upper = centre + 1; (lower > 0 || upper <= last) && best >= 0.01;) {
                if (lower >= 0)
                    compare(lower--);
                if (upper <= last)
                    compare(upper++);
            }
        }
        if (best <= 0.1)
            remembered += n;
    }
};

}  // namespace

TEST(FileWindow, ShortcutsChooseWhatTheWholeComparisonChooses)
{
    // Bases below 4096 blocks, where the candidate bound cannot bind: giving
    // a candidate up early must never change the choice. The last base has
    // signatures whose row sums pass 2^32 (every term at its largest).
    Bytes heavy = Blocky(3 << 20, 13);
    for (size_t i = 0; i < heavy.size(); ++i)
        if ((i / 1024) % 3 != 0)
            heavy[i] = 0x1F;
    const Bytes text = Text(2 << 20, 14);
    const Bytes bases[] = {Blocky(1 << 20, 15), text, heavy};
    std::mt19937 rng(16);
    for (const Bytes& base : bases) {
        Info info(base);
        ASSERT_TRUE(info.p);
        PlainSearch plain{*info.p};
        for (int i = 0; i < 60; ++i) {
            // Windows taken from the base, shifted, with a few bytes changed
            // or from elsewhere entirely.
            const uint32_t w = 1024 + rng() % 195583;
            const uint32_t from = rng() % uint32_t(base.size() - w);
            Bytes window(base.begin() + from, base.begin() + from + w);
            for (int k = int(rng() % 50); k > 0; --k)
                window[rng() % w] = uint8_t(rng());
            if (i % 7 == 0)
                window = Random(w, uint32_t(i));
            const uint32_t p = rng() % uint32_t(base.size());
            plain.Choose(window, p);
            uint32_t len = 0;
            matchWindow(info.p.get(), window.data(), w, p, &len);
            SCOPED_TRACE(i);
            ASSERT_EQ(info.p->remembered, plain.remembered);
            ASSERT_EQ(info.p->bestDistance, plain.best);
        }
    }
}

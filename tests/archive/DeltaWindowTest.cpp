#include "Delta.h"
#include "DeltaFormat.h"
#include "DeltaTestUtil.h"
#include "VcdiffDisasm.h"

#include <gtest/gtest.h>

using namespace delta_test;
using vcdiff_test::Describe;
using vcdiff_test::Disassemble;

namespace {

// Encodes, checks the decoder rebuilds the target, and disassembles.
vcdiff_test::Window RoundTrip(const Bytes& source, const Bytes& target)
{
    Bytes enc = EncodeWindow(source, target);
    Bytes back;
    EXPECT_EQ(DecodeWindow(source, enc, back), int(target.size()));
    EXPECT_EQ(back, target);
    vcdiff_test::Window w = Disassemble(enc, uint32_t(source.size()));
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.indicator, 0);
    return w;
}

}  // namespace

TEST(DeltaWindow, RoundTripsAVarietyOfWindows)
{
    const Bytes text = Text(50000, 1);
    Bytes edited = text;
    edited[100] ^= 1;
    edited.insert(edited.begin() + 20000, 300, 'z');
    edited.erase(edited.begin() + 30000, edited.begin() + 31000);
    Bytes shifted = Cat(Bytes(text.begin() + 25000, text.end()), Bytes(text.begin(), text.begin() + 25000));
    struct Case
    {
        const char* name;
        Bytes source, target;
    } cases[] = {
        {"no source, text", {}, text},
        {"no source, random", {}, Random(70000, 2)},
        {"identical", text, text},
        {"small edits", text, edited},
        {"shifted blocks", text, shifted},
        {"unrelated", text, Random(40000, 3)},
        {"one byte", text, Bytes{'q'}},
        {"tiny source", Bytes{'a', 'b'}, Str("abababababab")},
        {"runs", Random(1000, 4), Cat(Bytes(5000, 0), Cat(Random(17, 5), Bytes(100, 0xFF)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundTrip(c.source, c.target);
    }
}

TEST(DeltaWindow, IdenticalWindowOf128BytesIsOneCopy)
{
    const Bytes src = Random(128, 7);
    vcdiff_test::Window w = RoundTrip(src, src);
    EXPECT_EQ(Describe(w), "C128@0m0");
    EXPECT_TRUE(w.data.empty());
    // The whole window: target length, indicator, three section lengths,
    // code 19 (COPY, size follows) with 128, and address 0.
    EXPECT_EQ(EncodeWindow(src, src), (Bytes{0x81, 0x00, 0x00, 0x00, 0x03, 0x01, 0x13, 0x81, 0x00, 0x00}));

    const Bytes big = Random(150000, 8);
    EXPECT_EQ(Describe(RoundTrip(big, big)), "C150000@0m0");
    // A long common prefix is one COPY too, the rest is encoded after it.
    Bytes longer = Cat(big, Random(10, 9));
    EXPECT_EQ(RoundTrip(big, longer).instrs.front().size, 150000u);
}

TEST(DeltaWindow, ShortCommonPrefixIsFoundByTheMatcher)
{
    // 127 equal bytes, then a difference: no shortcut; the matcher still
    // finds the 127 bytes as a COPY from address 0.
    Bytes src = Random(300, 10);
    Bytes tgt = src;
    tgt[127] ^= 0xFF;
    vcdiff_test::Window w = RoundTrip(src, tgt);
    ASSERT_FALSE(w.instrs.empty());
    EXPECT_EQ(w.instrs[0].type, 'C');
    EXPECT_EQ(w.instrs[0].size, 127u);
    EXPECT_EQ(w.instrs[0].addr, 0u);
}

TEST(DeltaWindow, RunNeedsSixteenEqualBytesAndSixteenLeft)
{
    EXPECT_EQ(Describe(RoundTrip({}, Bytes(16, 'a'))), "R16");
    EXPECT_EQ(Describe(RoundTrip({}, Cat(Bytes(20, 'a'), Str("xyz")))), "R20 A3");
    // 15 equal bytes: no RUN; the matcher copies from the window itself.
    EXPECT_EQ(Describe(RoundTrip({}, Cat(Bytes(15, 'a'), Str("xyz")))), "A1 C14@0m0 A3");
    // A run at the very end with fewer than 16 bytes left is never a RUN.
    EXPECT_EQ(Describe(RoundTrip({}, Cat(Str("xy"), Bytes(15, 'b')))), "A3 C14@2m0");
}

TEST(DeltaWindow, DoubleCodesFollowTheTableLimits)
{
    const Bytes src = Random(1000, 11);
    auto part = [&](size_t at, size_t n) { return Bytes(src.begin() + long(at), src.begin() + long(at + n)); };

    // ADD 3 then COPY 5 in mode 0: one ADD+COPY code.
    vcdiff_test::Window w = RoundTrip(src, Cat(Str("!!!"), part(100, 5)));
    EXPECT_EQ(Describe(w), "A3 C5@100m0");
    EXPECT_EQ(w.inst.size(), 1u);
    EXPECT_TRUE(w.instrs[0].paired);

    // COPY 4 then ADD 1: one COPY+ADD code; COPY 4 then ADD 2: two codes.
    w = RoundTrip(src, Cat(part(40, 4), Str("#")));
    EXPECT_EQ(Describe(w), "C4@40m0 A1");
    EXPECT_EQ(w.inst.size(), 1u);
    w = RoundTrip(src, Cat(part(40, 4), Str("#$")));
    EXPECT_EQ(Describe(w), "C4@40m0 A2");
    EXPECT_EQ(w.inst.size(), 2u);
}

TEST(DeltaWindow, AddThenCopyInSameModeTakesTwoCodes)
{
    // A COPY from address 900 puts 900 into the same block 900 % 768 / 256 = 0
    // (slot 132). Later COPYs from far above fill all near slots, so the next
    // COPY from 900 is stored in mode 6, where ADD+COPY codes stop at size 4.
    Bytes src = Random(200000, 12);
    Bytes tgt;
    auto add = [&](const Bytes& b) { tgt.insert(tgt.end(), b.begin(), b.end()); };
    auto part = [&](size_t at, size_t n) { return Bytes(src.begin() + long(at), src.begin() + long(at + n)); };
    add(part(900, 40));
    for (size_t at : {150000u, 160000u, 170000u, 180000u})
        add(Cat(Str("~~~~~"), part(at, 40)));
    add(Str("&&&"));
    add(part(900, 5));
    vcdiff_test::Window w = RoundTrip(src, tgt);
    ASSERT_GE(w.instrs.size(), 2u);
    const auto& add3 = w.instrs[w.instrs.size() - 2];
    const auto& copy5 = w.instrs.back();
    EXPECT_EQ(add3.type, 'A');
    EXPECT_EQ(add3.size, 3u);
    EXPECT_FALSE(add3.paired);
    EXPECT_EQ(copy5.type, 'C');
    EXPECT_EQ(copy5.size, 5u);
    EXPECT_EQ(copy5.mode, 6);
    EXPECT_EQ(copy5.addr, 900u);
}

TEST(DeltaWindow, CopyGoesOnAfterAnEdit)
{
    // In '0'/'1' text every 4-byte string recurs thousands of times, and
    // the source is indexed from the end of the common prefix (the first
    // edit) on: after a later edit the rings cannot tell where the source
    // goes on, but the bytes after the COPY before the edit can.
    const Bytes src = Letters(100000, "01", 13);
    auto part = [&](size_t from, size_t to) { return Bytes(src.begin() + long(from), src.begin() + long(to)); };
    const Bytes head = Cat(part(0, 20000), Cat(Str("#"), part(20001, 60000)));
    const Bytes edit = Str("QRSTUVWXYZ");
    struct Case
    {
        const char* name;
        Bytes target;
        const char* instructions;
    } cases[] = {
        {"replaced", Cat(head, Cat(edit, part(60010, 100000))), "C20000@0m0 A1 C39999@20001m0 A10 C39990@60010m0"},
        {"inserted", Cat(head, Cat(edit, part(60000, 100000))), "C20000@0m0 A1 C39999@20001m0 A10 C40000@60000m0"},
        {"removed", Cat(head, part(60017, 100000)), "C20000@0m0 A1 C39999@20001m0 C39983@60017m0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(RoundTrip(src, c.target)), c.instructions);
    }
}

TEST(DeltaWindow, CopyReachesBackOverLiteralBytes)
{
    // Two bytes repeated after the common prefix: the source is indexed
    // only from the prefix's end, so the match is found two bytes late and
    // takes the two bytes before it in.
    const Bytes src = Random(3000, 14);
    const Bytes tgt = Cat(Bytes(src.begin(), src.begin() + 1000), Bytes(src.begin() + 998, src.end()));
    EXPECT_EQ(Describe(RoundTrip(src, tgt)), "C1000@0m0 C2002@998m0");
}

TEST(DeltaWindow, WindowWithoutSourceCopiesFromItself)
{
    Bytes tgt = Cat(Str("0123456789abcdef"), Str("0123456789abcdef"));
    vcdiff_test::Window w = RoundTrip({}, tgt);
    EXPECT_EQ(Describe(w), "A16 C16@0m0");
}

TEST(DeltaWindow, EmptyTargetAndMissingHandle)
{
    Delta_t* d = deltaOpen(nullptr, DeltaDiff);
    uint8_t* out = nullptr;
    EXPECT_EQ(diffFiles(d, nullptr, 0, &out), 0);
    EXPECT_EQ(diffFiles(nullptr, nullptr, 5, &out), DELTA_ERR_NO_HANDLE);
    EXPECT_EQ(undiffFiles(nullptr, nullptr, 5, &out), DELTA_ERR_NO_HANDLE);
    EXPECT_EQ(deltaClose(d), 0);
    EXPECT_EQ(deltaClose(nullptr), -1);
}

TEST(DeltaWindow, HandleIsReusedAcrossWindowsAndDisciplines)
{
    const Bytes a = Text(40000, 20), b = Random(30000, 21);
    Bytes a2 = a;
    a2[5] = '!';
    Delta_t* enc = deltaOpen(nullptr, DeltaDiff);
    Deltadisc_t da{a.data(), uint32_t(a.size()), nullptr}, db{b.data(), uint32_t(b.size()), nullptr};
    uint8_t* out = nullptr;
    std::vector<Bytes> encs;
    // Same discipline twice (the indexed source is put back), then another.
    deltaDiscipline(enc, &da);
    for (const Bytes* t : {&a2, &a2}) {
        int n = diffFiles(enc, t->data(), uint32_t(t->size()), &out);
        ASSERT_GT(n, 0);
        encs.emplace_back(out, out + n);
    }
    EXPECT_EQ(encs[0], encs[1]);
    deltaDiscipline(enc, &db);
    int n = diffFiles(enc, b.data(), uint32_t(b.size()), &out);
    ASSERT_GT(n, 0);
    encs.emplace_back(out, out + n);
    deltaClose(enc);

    Bytes back;
    EXPECT_EQ(DecodeWindow(a, encs[1], back), int(a2.size()));
    EXPECT_EQ(back, a2);
    EXPECT_EQ(DecodeWindow(b, encs[2], back), int(b.size()));
    EXPECT_EQ(back, b);
}

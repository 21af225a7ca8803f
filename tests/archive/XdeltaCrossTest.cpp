// Cross-checks the delta file against Debian's xdelta3, an independent
// RFC 3284 (VCDIFF) decoder and encoder. A delta file differs from a VCDIFF
// file only in its magic, a reserved header byte and the 4-byte big-endian
// framing of each window, so each side's windows are re-framed here and
// decoded by the other side unchanged.
#include "DeltaFileUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace delta_test;

namespace {

void PutVarint(Bytes& out, uint64_t v)
{
    uint8_t tmp[10];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    for (int i = n - 1; i >= 0; --i)
        out.push_back(uint8_t(tmp[i] | (i ? 0x80 : 0)));
}

uint64_t GetVarint(const Bytes& b, size_t& p)
{
    uint64_t v = 0;
    while (p < b.size()) {
        uint8_t c = b[p++];
        v = (v << 7) | (c & 0x7F);
        if (!(c & 0x80))
            break;
    }
    return v;
}

// Our delta file as a standard VCDIFF file.
Bytes ToVcdiff(const Bytes& delta)
{
    Bytes v = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
    for (const Chunk& c : Chunks(delta)) {
        v.push_back(c.flag);
        if (c.flag) {
            PutVarint(v, c.sourceLength);
            PutVarint(v, c.sourceOffset);
        }
        PutVarint(v, c.encoding.size());
        v.insert(v.end(), c.encoding.begin(), c.encoding.end());
    }
    return v;
}

// A VCDIFF file without application header, secondary compressor or code
// table, as our delta file.
Bytes FromVcdiff(const Bytes& v)
{
    EXPECT_GE(v.size(), 5u);
    EXPECT_EQ(Bytes(v.begin(), v.begin() + 4), (Bytes{0xD6, 0xC3, 0xC4, 0x00}));
    EXPECT_EQ(v[4], 0) << "header indicator";
    Bytes d = {0xD3, 0xC3, 0xCD, 0x00, 0x00, 0x00};
    size_t p = 5;
    while (p < v.size()) {
        const uint8_t indicator = v[p++];
        EXPECT_EQ(indicator & ~3, 0) << "window indicator";
        d.push_back(indicator & 3);
        uint8_t be[4];
        if (indicator & 3) {
            deltaPutBE32(be, uint32_t(GetVarint(v, p)));
            d.insert(d.end(), be, be + 4);
            deltaPutBE32(be, uint32_t(GetVarint(v, p)));
            d.insert(d.end(), be, be + 4);
        }
        const uint64_t n = GetVarint(v, p);
        deltaPutBE32(be, uint32_t(n));
        d.insert(d.end(), be, be + 4);
        d.insert(d.end(), v.begin() + long(p), v.begin() + long(p + n));
        p += n;
    }
    return d;
}

int RunCommand(const std::string& command)
{
    int rc = std::system((command + " 2>/dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// xdelta3 applies a VCDIFF file to a base; returns its output.
Bytes XdeltaDecode(const ScratchDir& dir, const Bytes& base, const Bytes& vcdiff, int& rc)
{
    const std::string b = dir.File("base", base), v = dir.File("delta.vcdiff", vcdiff);
    rc = RunCommand("xdelta3 -d -f -s " + b + " " + v + " " + dir.Path("out"));
    return dir.Read("out");
}

struct Pair
{
    const char* name;
    Bytes base, target;
};

std::vector<Pair> Corpus()
{
    const Bytes text = Text(400000, 1);
    const Bytes big = Text(1 << 20, 2);
    const Bytes random = Random(300000, 3);
    const Bytes digits = Letters(300000, "01", 12);
    return {
        {"identical", text, text},
        {"small edits", text, Edited(text, 4, 12)},
        {"shifted blocks", text, Cat(Bytes(text.begin() + 200000, text.end()), Bytes(text.begin(), text.begin() + 200000))},
        {"unrelated random", text, random},
        {"random with edits", random, Edited(random, 5, 20)},
        {"no base", Bytes(1, 'x'), Text(70000, 6)},
        {"runs", Random(1000, 7), Cat(Bytes(30000, 0), Bytes(1000, 0xFF))},
        {"1 MB with edits", big, Edited(big, 8, 200)},
        {"'0'/'1' text with edits", digits, Edited(digits, 13, 12)},
    };
}

class XdeltaCross : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RunCommand("xdelta3 -V"), 0) << "xdelta3 is needed (scripts/install-deps.sh)"; }
};

}  // namespace

TEST_F(XdeltaCross, XdeltaDecodesOurDeltas)
{
    ScratchDir dir;
    for (const Pair& c : Corpus()) {
        SCOPED_TRACE(c.name);
        const Bytes delta = Diff(c.base, c.target);
        int rc = -1;
        const Bytes out = XdeltaDecode(dir, c.base, ToVcdiff(delta), rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, c.target);
    }
}

TEST_F(XdeltaCross, WeDecodeXdeltaDeltas)
{
    ScratchDir dir;
    for (const Pair& c : Corpus()) {
        SCOPED_TRACE(c.name);
        const std::string b = dir.File("base", c.base), t = dir.File("target", c.target);
        ASSERT_EQ(RunCommand("xdelta3 -e -f -n -S none -A -s " + b + " " + t + " " + dir.Path("x.vcdiff")), 0);
        const Bytes ours = FromVcdiff(dir.Read("x.vcdiff"));
        Applied a = Undiff(c.base, ours);
        EXPECT_EQ(a.status, int(c.target.size()));
        EXPECT_EQ(a.out, c.target);
    }
}

TEST_F(XdeltaCross, TargetSegmentWindowsCheckedOneByOne)
{
    // xdelta3 does not take windows whose segment comes from the target
    // (flag 2), so each such window is checked on its own: its segment, cut
    // from the output rebuilt so far, is given to xdelta3 as the base of a
    // one-window file with the same window encoding.
    ScratchDir dir;
    const Bytes a = Text(6000, 9);
    const Bytes b = Edited(a, 10, 5), c = Edited(Bytes(a.begin() + 1000, a.end()), 11, 5);
    struct Window
    {
        uint8_t flag;
        uint32_t offset;
        Bytes source, target;
    } windows[] = {
        {SCM_SOURCE_NONE, 0, {}, a},
        {SCM_SOURCE_TARGET, 0, a, b},
        {SCM_SOURCE_TARGET, 1000, Bytes(a.begin() + 1000, a.end()), c},
    };
    Bytes delta = {0xD3, 0xC3, 0xCD, 0, 0, 0};
    for (const Window& w : windows) {
        const Bytes enc = EncodeWindow(w.source, w.target);
        delta.push_back(w.flag);
        uint8_t be[4];
        if (w.flag) {
            deltaPutBE32(be, uint32_t(w.source.size()));
            delta.insert(delta.end(), be, be + 4);
            deltaPutBE32(be, w.offset);
            delta.insert(delta.end(), be, be + 4);
        }
        deltaPutBE32(be, uint32_t(enc.size()));
        delta.insert(delta.end(), be, be + 4);
        delta.insert(delta.end(), enc.begin(), enc.end());
    }
    Applied applied = Undiff({}, delta);
    const Bytes whole = Cat(a, Cat(b, c));
    ASSERT_EQ(applied.out, whole);

    size_t rebuilt = 0;
    for (const Chunk& ch : Chunks(delta)) {
        Bytes one = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
        Bytes segment;
        if (ch.flag == SCM_SOURCE_TARGET) {
            ASSERT_LE(ch.sourceOffset + ch.sourceLength, rebuilt);
            segment.assign(whole.begin() + ch.sourceOffset, whole.begin() + ch.sourceOffset + ch.sourceLength);
            one.push_back(1);
            PutVarint(one, ch.sourceLength);
            PutVarint(one, 0);
        } else {
            one.push_back(0);
            segment = Bytes(1, 'x');  // xdelta3 wants some base file
        }
        PutVarint(one, ch.encoding.size());
        one.insert(one.end(), ch.encoding.begin(), ch.encoding.end());
        int rc = -1;
        const Bytes out = XdeltaDecode(dir, segment, one, rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, Bytes(whole.begin() + long(rebuilt), whole.begin() + long(rebuilt + ch.targetLength)));
        rebuilt += ch.targetLength;
    }
    EXPECT_EQ(rebuilt, whole.size());
}

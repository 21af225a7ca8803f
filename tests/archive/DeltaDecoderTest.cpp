/*
 * Checks which windows the decoder accepts and which it refuses, and that a refusal is reported.
 * Most windows are put together by hand from a header, three sections and the code constants, so
 * that a case can break a single rule. The status carries the result: the target length on
 * success, a negative error otherwise. The last test damages a real encoding instead and checks
 * only that decoding ends in an allowed status.
 */
#include "Delta.h"
#include "DeltaFormat.h"
#include "DeltaTestUtil.h"

#include <gtest/gtest.h>

using namespace delta_test;

namespace {

// A window encoding from its fields; lengths are written as one byte each
// (every test window is small).
Bytes Window(uint8_t targetLength, uint8_t indicator, const Bytes& data, const Bytes& inst, const Bytes& addr)
{
    // One byte holds a length only up to 127, as the high bit of an encoded integer says that
    // another byte follows.
    Bytes w{targetLength, indicator, uint8_t(data.size()), uint8_t(inst.size()), uint8_t(addr.size())};
    for (const Bytes* s : {&data, &inst, &addr})
        w.insert(w.end(), s->begin(), s->end());
    return w;
}

// Codes of the default table used below.
constexpr uint8_t RUN = 0;          // size follows
constexpr uint8_t ADD0 = 1;         // size follows
constexpr uint8_t ADD1 = 2, ADD3 = 4, ADD4 = 5;
constexpr uint8_t COPY0_M0 = 19;    // size follows, mode 0
constexpr uint8_t COPY4_M0 = 20;
constexpr uint8_t COPY4_M1 = 36;    // mode 1 (here)
// Modes lie 16 codes apart, so size 4 in mode 6, the first same mode, is code 20 + 96 = 116.
constexpr uint8_t COPY4_M6 = 20 + 6 * 16;

}  // namespace

TEST(DeltaDecoder, EveryMalformedWindowIsRefused)
{
    // The 8 source bytes have addresses 0 to 7, so address 8 is the first target byte and also the
    // value of here at the start. A 4-byte COPY from 6 would end at 10, past the source, and here
    // mode with value 9 would give 8 - 9 = -1. The last case asks for 8 * 2^21 + 1 = 16777217
    // bytes, one more than 16 MiB, in sections that otherwise add up.
    const Bytes src = Str("ABCDEFGH");
    struct Case
    {
        const char* name;
        Bytes window;
        int status;
        // Null where decoding fails, which skips the content check; the empty target has ""
        // instead, so its output is still compared.
        const char* target;
    } cases[] = {
        {"sound copy", Window(4, 0, {}, {COPY4_M0}, {2}), 4, "CDEF"},
        {"copy of the byte before, repeated", Window(6, 0, {'x'}, {ADD1, COPY0_M0, 5}, {8}), 6, "xxxxxx"},
        {"copy at source length reads the window's first byte",
         Window(5, 0, {'q'}, {ADD1, COPY4_M0}, {8}), 5, "qqqqq"},
        {"same-mode address from an empty cache is 0", Window(4, 0, {}, {COPY4_M6}, {0}), 4, "ABCD"},
        {"run", Window(20, 0, {'z'}, {RUN, 20}, {}), 20, "zzzzzzzzzzzzzzzzzzzz"},
        {"empty target", Window(0, 0, {}, {}, {}), 0, ""},
        {"too short for its fields", Bytes{4, 0, 0}, DELTA_ERR_MALFORMED, nullptr},
        {"nothing at all", Bytes{}, DELTA_ERR_MALFORMED, nullptr},
        {"sections longer than the encoding", Bytes{4, 0, 1, 1, 1, 'a'}, DELTA_ERR_MALFORMED, nullptr},
        {"sections shorter than the encoding", Cat(Window(4, 0, {}, {COPY4_M0}, {2}), Bytes{0}),
         DELTA_ERR_MALFORMED, nullptr},
        {"indicator bit 0x01", Window(4, 1, {}, {COPY4_M0}, {2}), DELTA_ERR_MALFORMED, nullptr},
        {"indicator bit 0x04", Window(4, 4, {}, {COPY4_M0}, {2}), DELTA_ERR_MALFORMED, nullptr},
        {"ADD beyond the data section", Window(4, 0, {'a', 'b', 'c'}, {ADD4}, {}), DELTA_ERR_MALFORMED, nullptr},
        {"size past the target", Window(3, 0, {'a', 'b', 'c', 'd'}, {ADD4}, {}), DELTA_ERR_MALFORMED, nullptr},
        {"size missing", Window(3, 0, {'a', 'b', 'c'}, {ADD0}, {}), DELTA_ERR_MALFORMED, nullptr},
        {"RUN without its byte", Window(20, 0, {}, {RUN, 20}, {}), DELTA_ERR_MALFORMED, nullptr},
        {"COPY past the source end", Window(4, 0, {}, {COPY4_M0}, {6}), DELTA_ERR_MALFORMED, nullptr},
        {"COPY of target bytes not yet written", Window(8, 0, {'a', 'b', 'c', 'd'}, {COPY4_M0, ADD4}, {8}),
         DELTA_ERR_MALFORMED, nullptr},
        {"COPY with its address missing", Window(4, 0, {}, {COPY4_M0}, {}), DELTA_ERR_MALFORMED, nullptr},
        {"here-mode value above here", Window(4, 0, {}, {COPY4_M1}, {9}), DELTA_ERR_MALFORMED, nullptr},
        {"sections end before the target is full", Window(8, 0, {'a', 'b', 'c', 'd'}, {ADD4}, {}),
         DELTA_ERR_MALFORMED, nullptr},
        {"a data byte left over", Window(3, 0, {'a', 'b', 'c', 'd'}, {ADD3}, {}), DELTA_ERR_MALFORMED, nullptr},
        {"an instruction byte left over", Window(3, 0, {'a', 'b', 'c'}, {ADD3, ADD1}, {}), DELTA_ERR_MALFORMED,
         nullptr},
        {"an address byte left over", Window(4, 0, {}, {COPY4_M0}, {2, 0}), DELTA_ERR_MALFORMED, nullptr},
        {"integer wider than 32 bits", Bytes{0x9F, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, DELTA_ERR_MALFORMED,
         nullptr},
        {"target above the window limit", Bytes{0x88, 0x80, 0x80, 0x01, 0, 1, 5, 0, 'z', RUN, 0x88, 0x80, 0x80, 0x01},
         DELTA_ERR_MALFORMED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(DecodeWindow(src, c.window, out), c.status);
        if (c.target) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.target);
        }
    }
}

TEST(DeltaDecoder, MalformedWindowReachesTheDisciplineCallback)
{
    // Static, so that the lambda can count without a capture and still convert to a plain function
    // pointer.
    static int events5 = 0;
    Deltadisc_t disc;
    disc.eventf = [](Delta_t*, int event, Deltadisc_t*) {
        if (event == DELTA_EVENT_MALFORMED)
            ++events5;
        return 0;
    };
    Delta_t* d = deltaOpen(&disc, DeltaUnDiff);
    ASSERT_NE(d, nullptr);
    const Bytes bad = Window(4, 1, {}, {COPY4_M0}, {2});
    uint8_t* out = nullptr;
    EXPECT_EQ(undiffFiles(d, bad.data(), uint32_t(bad.size()), &out), DELTA_ERR_MALFORMED);
    EXPECT_EQ(events5, 1);
    EXPECT_EQ(deltaClose(d), 0);
}

TEST(DeltaDecoder, TruncatedAndBitFlippedEncodingsNeverEscapeTheirBuffers)
{
    // Every prefix and a sweep of single-bit flips of a real encoding must
    // decode or be refused, never read or write outside (the sanitizers watch).
    const Bytes src = Text(3000, 30);
    // The 50 equal bytes are long enough for a RUN and the lone '#' needs an ADD, so with the
    // COPYs around them the encoding holds all three instruction types.
    Bytes tgt = src;
    tgt.insert(tgt.begin() + 1000, 50, 'k');
    tgt[2500] = '#';
    const Bytes enc = EncodeWindow(src, tgt);
    Bytes out;
    for (size_t n = 0; n < enc.size(); ++n) {
        int rc = DecodeWindow(src, Bytes(enc.begin(), enc.begin() + long(n)), out);
        // A shortened window must not yield a positive length, since its section lengths no longer
        // add up to the bytes present.
        EXPECT_TRUE(rc == DELTA_ERR_MALFORMED || rc == 0) << n;
    }
    for (size_t i = 0; i < enc.size(); ++i)
        for (int bit = 0; bit < 8; bit += 3) {
            // Bits 0, 3 and 6 are flipped one at a time, each in a new copy, so damage never adds
            // up.
            Bytes bad = enc;
            bad[i] ^= uint8_t(1 << bit);
            int rc = DecodeWindow(src, bad, out);
            // Any length is accepted here because a flip can leave the window well formed: one in
            // a literal byte changes only the content, and a window has no checksum to show it.
            EXPECT_TRUE(rc >= 0 || rc == DELTA_ERR_MALFORMED) << i;
        }
}

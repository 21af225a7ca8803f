/*
 * Turns a code table into a short delta against the default table and back. Both directions
 * flatten the default table into a string, open a delta handle with it as the source and run a
 * single window through it. A table close to the default thus shares long runs with the source,
 * and the decoder needs the identical default table to rebuild it.
 */
#include "DeltaCodeTableCodec.h"

#include "Delta.h"
#include "DeltaFormat.h"

#include <cstring>

namespace {

constexpr uint32_t kStringSize = 1536;

// Runs fn with a handle of the method whose source is the default table's
// string; returns fn's answer, or failure when no handle can be opened.
template <typename Fn>
int WithDefaultSource(const Deltamethod_t* meth, int failure, Fn fn)
{
    const _DeltaTable_s* def = _deltaTblInit();
    if (!def)
        return failure;
    uint8_t defString[kStringSize];
    deltaTblString(*def, defString);
    Deltadisc_t disc;
    disc.data = defString;
    disc.size = kStringSize;
    Delta_t* d = deltaOpen(&disc, meth);
    if (!d)
        return failure;
    // The window result lies in the handle's buffer, so fn must copy what it needs before the
    // close. The source string is on this stack frame and outlives the handle.
    int rc = fn(d);
    deltaClose(d);
    return rc;
}

}  // namespace

void deltaTblString(const _DeltaTable_s& table, uint8_t out[1536])
{
    for (int i = 0; i < 256; ++i) {
        // Fields of one kind lie together: default code 20, a COPY of size 4 in mode 0, puts its
        // type at byte 20 and its size at byte 532.
        const _DeltaCode_s& c = table.code[i];
        out[i] = c.type1;
        out[256 + i] = c.type2;
        out[512 + i] = c.size1;
        out[768 + i] = c.size2;
        out[1024 + i] = c.mode1;
        out[1280 + i] = c.mode2;
    }
}

int codeTableEncode(const _DeltaTable_s& table, uint8_t* output, uint32_t capacity)
{
    uint8_t string[kStringSize];
    deltaTblString(table, string);
    return WithDefaultSource(DeltaDiff, DELTA_ERR_TABLE_ENCODE, [&](Delta_t* d) {
        uint8_t* enc = nullptr;
        int n = diffFiles(d, string, kStringSize, &enc);
        // The sum is taken in 64 bits and includes the two count bytes written ahead of the
        // window.
        if (n < 0 || !output || uint64_t(n) + 2 > capacity)
            return int(DELTA_ERR_TABLE_ENCODE);
        output[0] = table.s_near;
        output[1] = table.s_same;
        std::memcpy(output + 2, enc, size_t(n));
        return n + 2;
    });
}

int codeTableDecode(_DeltaTable_s& table, const uint8_t* input, uint32_t length)
{
    if (!input || length < 3)
        return DELTA_ERR_TABLE_DECODE;
    return WithDefaultSource(DeltaUnDiff, DELTA_ERR_TABLE_DECODE, [&](Delta_t* d) {
        uint8_t* out = nullptr;
        if (undiffFiles(d, input + 2, length - 2, &out) != int(kStringSize))
            return int(DELTA_ERR_TABLE_DECODE);
        // The table is written only once the whole string has been rebuilt, so a failed decode
        // leaves the caller's table as it was.
        table.s_near = input[0];
        table.s_same = input[1];
        for (int i = 0; i < 256; ++i) {
            _DeltaCode_s& c = table.code[i];
            c.type1 = out[i];
            c.type2 = out[256 + i];
            c.size1 = out[512 + i];
            c.size2 = out[768 + i];
            c.mode1 = out[1024 + i];
            c.mode2 = out[1280 + i];
        }
        return 0;
    });
}

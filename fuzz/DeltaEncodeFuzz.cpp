// libFuzzer target: the window encoder on arbitrary source and target
// bytes. The first two bytes choose how much of the rest is the source; the
// remainder is the target, encoded against it with a handle kept for the
// whole run, as the delta writer keeps one for all windows of a file.
// Whatever the bytes, the encoding must decode to exactly the target, and
// the match search's work must stay within its linear bounds.
#include "Delta.h"
#include "DeltaState.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t sourceLength = (size_t(data[0]) << 8 | data[1]) % (size - 1);
    const uint8_t* source = data + 2;
    const uint8_t* target = source + sourceLength;
    const size_t targetLength = size - 2 - sourceLength;

    static Delta_t* encoder = deltaOpen(nullptr, DeltaDiff);
    static Delta_t* decoder = deltaOpen(nullptr, DeltaUnDiff);
    static Deltadisc_t disc;
    if (!encoder || !decoder)
        return 0;
    disc.data = source;
    disc.size = uint32_t(sourceLength);
    deltaDiscipline(encoder, sourceLength ? &disc : nullptr);
    deltaDiscipline(decoder, sourceLength ? &disc : nullptr);

    const _DeltaDiff_s& state = *encoder->data;
    const uint64_t visits = state.chainVisits, compared = state.bytesCompared;
    uint8_t* encoding = nullptr;
    const int n = diffFiles(encoder, target, uint32_t(targetLength), &encoding);
    if (n < 0 || (n == 0) != (targetLength == 0))
        __builtin_trap();
    // Each folded position visits and compares at most the bounds.
    const uint64_t folded = sourceLength + targetLength;
    if (state.chainVisits - visits > DELTA_MAX_CHAIN_VISITS * folded
        || state.bytesCompared - compared > DELTA_MAX_COMPARED_PER_BYTE * folded)
        __builtin_trap();
    if (n == 0)
        return 0;

    uint8_t* rebuilt = nullptr;
    if (undiffFiles(decoder, encoding, uint32_t(n), &rebuilt) != int(targetLength)
        || std::memcmp(rebuilt, target, targetLength) != 0)
        __builtin_trap();
    return 0;
}

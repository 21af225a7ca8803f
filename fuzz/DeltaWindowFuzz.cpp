// libFuzzer target: the window decoder on arbitrary window encodings, and
// the delta file reader's framing of a window. The first two bytes choose
// how much of the remaining input is the source segment; the rest is one
// window encoding. Whatever the bytes, decoding must stay inside its buffers.
#include "Delta.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t sourceLength = (size_t(data[0]) << 8 | data[1]) % (size - 1);
    const uint8_t* source = data + 2;
    const uint8_t* encoding = source + sourceLength;
    const size_t encodingLength = size - 2 - sourceLength;

    // One handle for the whole run, as the delta file reader keeps one for
    // all windows of a file: its buffers carry over from input to input.
    static Delta_t* d = deltaOpen(nullptr, DeltaUnDiff);
    static Deltadisc_t disc;
    if (!d)
        return 0;
    disc.data = source;
    disc.size = uint32_t(sourceLength);
    deltaDiscipline(d, sourceLength ? &disc : nullptr);
    uint8_t* out = nullptr;
    int n = undiffFiles(d, encoding, uint32_t(encodingLength), &out);
    if (n > 0) {
        // Touch every rebuilt byte so a wrong length shows.
        volatile uint8_t sink = 0;
        for (int i = 0; i < n; ++i)
            sink = sink ^ out[i];
        (void)sink;
    }
    return 0;
}

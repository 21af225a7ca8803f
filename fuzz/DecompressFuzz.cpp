// libFuzzer target: both decompressors on arbitrary streams. The first byte
// chooses the format, whose magic is put in front of the rest, so that the
// fuzzer spends its time inside the decoders; the buffer form is run on the
// SZLIB case too. Output is bounded and no run may crash or leak.
#include "VKCompressor.h"
#include "VKDecompressor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool lzw = data[0] & 1;
    std::vector<uint8_t> input(lzw ? VK_MAGIC_LZW12 : VK_MAGIC_SZLIB, (lzw ? VK_MAGIC_LZW12 : VK_MAGIC_SZLIB) + 6);
    input.insert(input.end(), data + 1, data + size);

    CVKDecompressor d;
    VKMemoryInput in(input.data(), input.size());
    std::vector<uint8_t> out;
    VKVectorOutput sink(out);
    d.DecompressStream(in, input.size(), sink);
    if (out.size() != d.GetBytesProduced())
        __builtin_trap();
    if (!lzw) {
        std::vector<uint8_t> buffer;
        d.DecompressBuffer(input.data(), input.size(), buffer);
    }
    return 0;
}

/*
 * Runs zlib's crc32 over a block of any length.
 */
#include "XbBytes.h"

#include <zlib.h>

namespace xb {

uint32_t Crc32(const void* data, size_t length, uint32_t crc)
{
    const auto* bytes = static_cast<const Bytef*>(data);
    while (length > 0) {
        // A uInt may be narrower than size_t; 3 GB goes through in three pieces.
        const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(crc32(crc, bytes, chunk));
        bytes += chunk;
        length -= chunk;
    }
    return crc;
}

}  // namespace xb

// Byte-level pieces of the delta file shared by the writer, the reader and
// the window codec: the file header, the status codes of the delta engine
// and the variable-length integers of a window encoding.
//
// Delta file: the 6-byte header D3 C3 CD 00 00 xx (xx reserved, ignored on
// reading), then one chunk per target window: source flag (1 byte; 0 none,
// 1 base segment, 2 segment of the rebuilt target), with a source its length
// and offset (4 bytes each, big-endian), the encoded length (4 bytes,
// big-endian) and the window encoding.
#pragma once

#include <cstddef>
#include <cstdint>

// Header bytes.
constexpr uint8_t SCM_HEADER1 = 0xD3;  // 'S' | 0x80
constexpr uint8_t SCM_HEADER2 = 0xC3;  // 'C' | 0x80
constexpr uint8_t SCM_HEADER3 = 0xCD;  // 'M' | 0x80
constexpr uint8_t SCM_HEADER4 = 0x00;  // format version, and again the header indicator
constexpr size_t SCM_DELTA_HEADER_SIZE = 6;

// Source flags of a chunk.
constexpr uint8_t SCM_SOURCE_NONE = 0;
constexpr uint8_t SCM_SOURCE_BASE = 1;
constexpr uint8_t SCM_SOURCE_TARGET = 2;

// Status codes of the delta engine (negative; 0 is success).
enum DeltaStatus : int {
    DELTA_ERR_BASE_OPEN = -9100,
    DELTA_ERR_NEW_OPEN = -9101,
    DELTA_ERR_DELTA_OPEN = -9102,
    DELTA_ERR_TEMP_OPEN = -9103,
    DELTA_ERR_MAKE_DELTA = -9104,
    DELTA_ERR_TABLE_ENCODE = -9105,
    DELTA_ERR_TABLE_DECODE = -9106,
    DELTA_ERR_BAD_SAME_ADDR = -9107,
    DELTA_ERR_NO_HANDLE = -9108,
    DELTA_ERR_WRITE = -9109,
    DELTA_ERR_READ = -9110,
    DELTA_ERR_NO_WINDOW_INFO = -9111,
    DELTA_ERR_MALFORMED = -9112,
    DELTA_ERR_DECODER_STATE = -9113,
    DELTA_ERR_SOURCE_MEMORY = -9114,
    DELTA_ERR_DECODER_OPEN = -9115,
    DELTA_ERR_SOURCE_FLAG = -9116,
    DELTA_ERR_OUTPUT_WRITE = -9117,
    DELTA_ERR_WINDOW_DECODE = -9118,
    DELTA_ERR_WINDOW_MEMORY = -9119,
    RECON_ERR_BASE_OPEN = -9200,
    RECON_ERR_OUTPUT_OPEN = -9201,
    RECON_ERR_TEMP_OPEN = -9203,
    RECON_ERR_DELTA_DECOMPRESS = -9204,
    RECON_ERR_BASE_DECOMPRESS = -9205,
    RECON_NOTHING_TO_DO = -9206,
};

// Bytes taken by v as a variable-length integer (7 bits a byte, most
// significant group first, bit 7 set on every byte but the last).
inline int deltaIntLength(uint32_t v)
{
    return v < (1u << 7) ? 1 : v < (1u << 14) ? 2 : v < (1u << 21) ? 3 : v < (1u << 28) ? 4 : 5;
}

// Writes v at p (room for 5 bytes needed) and returns the position after it.
inline uint8_t* deltaPutInt(uint8_t* p, uint32_t v)
{
    int n = deltaIntLength(v);
    for (int i = n - 1; i > 0; --i)
        *p++ = uint8_t(0x80 | ((v >> (7 * i)) & 0x7F));
    *p++ = uint8_t(v & 0x7F);
    return p;
}

// Reads one integer from [p, end). False when the bytes end first or the
// value does not fit 32 bits; p is then left anywhere inside the range.
inline bool deltaGetInt(const uint8_t*& p, const uint8_t* end, uint32_t& v)
{
    uint64_t value = 0;
    while (p < end) {
        uint8_t b = *p++;
        value = (value << 7) | (b & 0x7F);
        if (value > 0xFFFFFFFFull)
            return false;
        if (!(b & 0x80)) {
            v = uint32_t(value);
            return true;
        }
    }
    return false;
}

// 4-byte big-endian fields of the chunk framing.
inline void deltaPutBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t deltaGetBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

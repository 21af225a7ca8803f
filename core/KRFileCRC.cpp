// The CRC-32 and text CRC helpers of CKRFile. The CRC is zlib's (reflected
// IEEE 802.3 polynomial), with this system's running-value convention:
// 0xFFFFFFFF means "start", any other value is a finished CRC to continue
// from, and no bytes leave the value as it was (an empty file has the CRC
// 0xFFFFFFFF, not 0).
#include "KRFile.h"

#include <zlib.h>

namespace {

constexpr unsigned int kStart = 0xFFFFFFFFu;

// zlib continues from a finished CRC too, but starts from 0.
unsigned int Fold(unsigned int crc, const char* data, unsigned int length)
{
    if (length == 0)
        return crc;
    const uLong from = crc == kStart ? 0 : crc;
    return static_cast<unsigned int>(crc32(from, reinterpret_cast<const Bytef*>(data), length));
}

unsigned int FoldByte(unsigned int crc, char byte)
{
    return Fold(crc, &byte, 1);
}

// One pass of the line-end rule over a block. With `nulIsBinary` a NUL ends
// the text CRC for good; without it a NUL is folded like any byte.
void TextPass(const char* data, int length, CKRFile::textcrcContext& state, unsigned int& textCRC,
              bool nulIsBinary)
{
    int i = 0;
    while (i < length && state != CKRFile::kTextCRCBinary) {
        // Fold the run of ordinary bytes in one call.
        int run = i;
        while (run < length && data[run] != '\n' && data[run] != '\r' && (data[run] != '\0' || !nulIsBinary))
            ++run;
        if (run > i) {
            textCRC = Fold(textCRC, data + i, static_cast<unsigned int>(run - i));
            state = CKRFile::kTextCRCOrdinary;
            i = run;
            continue;
        }
        const char c = data[i++];
        if (c == '\n') {
            if (state == CKRFile::kTextCRCOrdinary)
                textCRC = FoldByte(textCRC, '\r');
            state = CKRFile::kTextCRCOrdinary;
        } else if (c == '\r') {
            textCRC = FoldByte(textCRC, '\r');
            state = CKRFile::kTextCRCAfterCR;
        } else {  // NUL with nulIsBinary
            state = CKRFile::kTextCRCBinary;
            textCRC = 0;
        }
    }
}

}  // namespace

unsigned int CKRFile::baseCRC32(const char* data, int length, unsigned int& crc)
{
    if (data != nullptr && length > 0)
        crc = Fold(crc, data, static_cast<unsigned int>(length));
    return crc;
}

unsigned int CKRFile::baseCRC32OfZeros(uint64_t count, unsigned int& crc)
{
    if (count == 0)
        return crc;
    // The CRC of `count` zero bytes, built by doubling a run of zeros (log2
    // of count steps), then appended to the running value.
    const Bytef zero = 0;
    uLong run = crc32(0, &zero, 1);  // CRC of `runLength` zero bytes
    uint64_t runLength = 1;
    uLong zeros = 0;                 // CRC of the zero bytes taken so far
    for (uint64_t left = count; left != 0; left >>= 1) {
        if ((left & 1) != 0)
            zeros = crc32_combine(zeros, run, static_cast<z_off_t>(runLength));
        if ((left >> 1) != 0) {
            run = crc32_combine(run, run, static_cast<z_off_t>(runLength));
            runLength <<= 1;
        }
    }
    const uLong from = crc == kStart ? 0 : crc;
    crc = static_cast<unsigned int>(crc32_combine(from, zeros, static_cast<z_off_t>(count)));
    return crc;
}

unsigned int CKRFile::baseCRC32(char byte, unsigned int& crc)
{
    crc = FoldByte(crc, byte);
    return crc;
}

unsigned int CKRFile::baseTextCRC32(const char* data, int length, textcrcContext& state,
                                    unsigned int& textCRC)
{
    if (data != nullptr && length > 0)
        TextPass(data, length, state, textCRC, true);
    return textCRC;
}

unsigned int CKRFile::baseTextCRC32(char byte, textcrcContext& state, unsigned int& textCRC)
{
    TextPass(&byte, 1, state, textCRC, true);
    return textCRC;
}

void CKRFile::baseCRC32andTextCRC32(const char* data, int length, unsigned int& crc, textcrcContext& state,
                                    unsigned int& textCRC)
{
    if (data == nullptr || length <= 0)
        return;
    crc = Fold(crc, data, static_cast<unsigned int>(length));
    TextPass(data, length, state, textCRC, false);
}

/*
 * Recognises AppleSingle and AppleDouble content by the magic number and version in its first
 * eight bytes, and copies out the data fork. The recognition functions and the extraction share
 * one header test; extraction then walks the descriptors behind the 26-byte header, seeks to the
 * fork and copies it in pieces. Header and descriptors are read one after another without a seek,
 * so the walk depends on a source that has just been opened.
 */
#include "MacBinary.h"

#include "KRFile.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kVersion2 = 0x00020000;
constexpr unsigned int kRecognitionBytes = 28;
constexpr unsigned int kHeaderBytes = 26;
constexpr unsigned int kDescriptorBytes = 12;
constexpr uint32_t kDataForkEntry = 1;
constexpr unsigned int kCopyPiece = 4096;

uint32_t BigEndian32(const unsigned char* p)
{
    // Widening each byte before its shift keeps a first byte of 0x80 or more out of the sign bit
    // of int. The bytes 00 05 16 07 give 0x00051607.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool HasMagicAndVersion(const unsigned char* header)
{
    const uint32_t magic = BigEndian32(header);
    return (magic == kAppleSingleMagic || magic == kAppleDoubleMagic) && BigEndian32(header + 4) == kVersion2;
}

// Reads exactly count bytes; false when fewer come.
bool ReadExactly(CKRFile& file, void* into, unsigned int count)
{
    // The result is compared as a signed number, so a negative failure code is refused like a
    // short read.
    return file.Read(into, count) == static_cast<int>(count);
}

// Finds the data fork's descriptor; false when there is none or the
// descriptors cannot be read.
bool FindDataFork(CKRFile& source, unsigned int fileLength, uint32_t& offset, uint32_t& length)
{
    unsigned char header[kHeaderBytes];
    if (!ReadExactly(source, header, kHeaderBytes) || !HasMagicAndVersion(header))
        return false;
    const int16_t entries = static_cast<int16_t>((header[24] << 8) | header[25]);
    // The caller must have checked that fileLength is at least 26, or the subtraction would wrap.
    // A 60-byte file leaves 34 bytes: two descriptors (24 bytes) fit, three (36) are refused. A
    // stored count of 0x8000 or more has become negative and is refused too.
    if (entries <= 0 || uint64_t(entries) * kDescriptorBytes > uint64_t(fileLength) - kHeaderBytes)
        return false;
    unsigned char descriptor[kDescriptorBytes];
    for (int16_t i = 0; i < entries; ++i) {
        if (!ReadExactly(source, descriptor, kDescriptorBytes))
            return false;
        if (BigEndian32(descriptor) == kDataForkEntry) {
            offset = BigEndian32(descriptor + 4);
            length = BigEndian32(descriptor + 8);
            return true;
        }
    }
    return false;
}

}  // namespace

bool HasMacBinaryHeader(CKRFile& file)
{
    if (!file.OpenReadOnly())
        return false;
    unsigned char header[kRecognitionBytes];
    const bool recognised = file.GetLength() > kRecognitionBytes && ReadExactly(file, header, kRecognitionBytes) &&
                            HasMagicAndVersion(header);
    file.Close();
    return recognised;
}

bool HasMacBinaryHeader(const void* bytes, unsigned int size)
{
    return bytes != nullptr && size >= kRecognitionBytes && HasMagicAndVersion(static_cast<const unsigned char*>(bytes));
}

bool ExtractBinaryDataFromMacBinary(CKRFile& source, CKRFile& output)
{
    if (!source.OpenReadOnly())
        return false;
    // Its offsets are 32-bit: a longer file is no MacBinary file.
    const uint64_t wholeLength = source.GetLength();
    // The clamp only keeps the narrowing cast from wrapping; a longer file is still refused below
    // by its whole length.
    const unsigned int fileLength = static_cast<unsigned int>(std::min<uint64_t>(wholeLength, UINT32_MAX));
    uint32_t offset = 0;
    uint32_t length = 0;
    // The order matters: the length test protects the subtraction in FindDataFork, and output is
    // opened last so that a refused source does not empty it.
    if (wholeLength > UINT32_MAX || fileLength < kHeaderBytes || !FindDataFork(source, fileLength, offset, length) ||
        offset > fileLength ||
        !source.SeekTo(offset) || !output.Open(16)) {
        source.Close();
        return false;
    }
    unsigned char piece[kCopyPiece];
    uint32_t left = length;
    while (left > 0) {
        const unsigned int want = left < kCopyPiece ? left : kCopyPiece;
        const int got = source.Read(piece, want);
        if (got <= 0)
            break;
        if (output.Write(piece, static_cast<unsigned int>(got)) != got)
            break;
        // Subtracting what came, not what was asked for, lets a short read be followed by another
        // for the rest.
        left -= static_cast<uint32_t>(got);
    }
    source.Close();
    output.Close();
    return true;
}

/*
 * Rebuilds the bytes of LZW12 and SZLIB data. DecompressStream reads the magic and hands the rest
 * to the matching decoder, which pulls input in 32768-byte blocks; DecompressBuffer inflates an
 * SZLIB buffer in one call. Each decoder resets m_produced and m_crc before it starts and updates
 * them as bytes appear, so they describe the last run. The LZW12 path also keeps its input bucket,
 * pending half byte, string table and output bucket in members, so an object can decode only one
 * input at a time.
 */
#include "VKDecompressor.h"

#include "VKCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kBlock = 32768;
// These three values must equal those the compressor writes with.
constexpr uint16_t kEndCode = 256;
constexpr uint16_t kClearCode = 257;
constexpr uint16_t kFirstFree = 258;
constexpr uint64_t kMaxDeflateRatio = 1032;  // most bytes one deflate byte can expand to

// Joins single bytes, so neither alignment nor the machine's byte order matters: E8 03 00 00 gives
// 1000.
uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

// A running value of 0xFFFFFFFF means that nothing has been added yet and starts a new CRC. Empty
// input returns the value unchanged, so a run without output still reports 0xFFFFFFFF.
uint32_t VKAddCRC32(uint32_t running, const uint8_t* bytes, size_t n)
{
    if (n == 0)
        return running;
    uLong crc = running == 0xFFFFFFFF ? crc32(0L, Z_NULL, 0) : running;
    while (n > 0) {
        // crc32 takes its length as uInt, so larger inputs are fed in pieces of at most 1 GiB.
        uInt k = n > 0x40000000 ? 0x40000000 : uInt(n);
        crc = crc32(crc, bytes, k);
        bytes += k;
        n -= k;
    }
    return uint32_t(crc);
}

const char* VKDecompressorErrorText(int status)
{
    switch (status) {
    case VK_DECOMPRESS_OK: return "";
    case VK_DECOMPRESS_GENERAL: return "General error.";
    case VK_DECOMPRESS_WRITE: return "File write error.";
    case VK_DECOMPRESS_READ: return "File read error.";
    case VK_DECOMPRESS_MEMORY: return "Memory error.";
    default: return "Undefined error.";
    }
}

bool VKIsCompressedHeader(const uint8_t* head, size_t n)
{
    return n >= 6
        && (std::memcmp(head, VK_MAGIC_SZLIB, 6) == 0 || std::memcmp(head, VK_MAGIC_LZW12, 6) == 0);
}

CVKDecompressor::CVKDecompressor() = default;

int CVKDecompressor::Finish(int status)
{
    m_errorText = VKDecompressorErrorText(status);
    return status;
}

// The CRC and count cover bytes still waiting in the bucket, so FlushOut must follow the last
// call.
bool CVKDecompressor::Emit(VKOutput& out, const uint8_t* bytes, uint32_t n)
{
    m_crc = VKAddCRC32(m_crc, bytes, n);
    m_produced += n;
    m_outBucket.insert(m_outBucket.end(), bytes, bytes + n);
    return m_outBucket.size() < kBlock || FlushOut(out);
}

bool CVKDecompressor::FlushOut(VKOutput& out)
{
    bool ok = m_outBucket.empty() || out.Write(m_outBucket.data(), uint32_t(m_outBucket.size()));
    m_outBucket.clear();
    return ok;
}

// Leaves the input just after the magic, where both decoders expect it. The totals are reset here
// too, so an input without a known magic reports zero bytes.
int CVKDecompressor::DecompressStream(VKInput& in, uint64_t inputLength, VKOutput& out)
{
    m_produced = 0;
    m_crc = 0xFFFFFFFF;
    uint8_t magic[6];
    int64_t got = VKReadFull(in, magic, 6);
    if (got == 6 && std::memcmp(magic, VK_MAGIC_SZLIB, 6) == 0)
        return DecompressStreamZLIB(in, inputLength, out);
    if (got == 6 && std::memcmp(magic, VK_MAGIC_LZW12, 6) == 0)
        return DecompressStreamLZW12(in, inputLength, out);
    return Finish(VK_DECOMPRESS_GENERAL);
}

int CVKDecompressor::DecompressStreamZLIB(VKInput& in, uint64_t inputLength, VKOutput& out)
{
    m_produced = 0;
    m_crc = 0xFFFFFFFF;
    z_stream strm{};
    if (inflateInit(&strm) != Z_OK)
        return Finish(VK_DECOMPRESS_GENERAL);
    uint8_t lengthBytes[4];
    if (VKReadFull(in, lengthBytes, 4) != 4) {
        inflateEnd(&strm);
        return Finish(VK_DECOMPRESS_GENERAL);
    }
    // The stored length alone is not enough to reserve by: an input of 100 bytes caps the
    // reservation at 103200 whatever the header says.
    const uint32_t declared = ReadLE32(lengthBytes);
    // Reserve no more than the input can inflate to.
    if (declared != 0)
        out.Reserve(std::min<uint64_t>(declared, inputLength * kMaxDeflateRatio));

    std::vector<uint8_t> block(kBlock), area(kBlock);
    int status = VK_DECOMPRESS_OK;
    bool ended = false;
    while (status == VK_DECOMPRESS_OK && !ended) {
        int64_t got = in.Read(block.data(), kBlock);
        if (got < 0)
            status = VK_DECOMPRESS_READ;
        if (got <= 0)
            break;
        strm.next_in = block.data();
        strm.avail_in = uint32_t(got);
        do {
            strm.next_out = area.data();
            strm.avail_out = kBlock;
            // Z_BUF_ERROR with no input left only means that nothing more was pending, so the next
            // block is read.
            int ret = inflate(&strm, Z_SYNC_FLUSH);
            if (ret == Z_STREAM_END)
                ended = true;
            else if (ret == Z_BUF_ERROR && strm.avail_in == 0)
                ret = Z_OK;
            else if (ret != Z_OK) {
                status = VK_DECOMPRESS_GENERAL;
                break;
            }
            const uint32_t n = kBlock - strm.avail_out;
            // Tested before the write, so excess bytes do not reach the output. With 40000 stored,
            // a first piece of 32768 passes, but 10000 more would make 42768 and ends the run. The
            // 64-bit sum cannot wrap.
            if (uint64_t(m_produced) + n > declared) {  // more than the stored length
                status = VK_DECOMPRESS_GENERAL;
                break;
            }
            m_produced += n;
            if (declared != 0)
                m_crc = VKAddCRC32(m_crc, area.data(), n);
            if (n && !out.Write(area.data(), n)) {
                status = VK_DECOMPRESS_WRITE;
                break;
            }
        } while (!ended && (strm.avail_in > 0 || strm.avail_out == 0));
    }
    inflateEnd(&strm);
    // Input that runs out before the stream's end is damaged. A stream that ends below the stored
    // length is accepted here, and GetBytesProduced then gives the real count.
    if (status == VK_DECOMPRESS_OK && !ended)
        status = VK_DECOMPRESS_GENERAL;
    return Finish(status);
}

// Undoes the compressor's packing: bytes 0x04 0x11 0x02 give 0x041, with the 1 kept in m_halfBits,
// then 0x102. The end of the input and a read error both set the read status, so data without an
// end code does not pass as complete.
bool CVKDecompressor::NextCode(VKInput& in, uint16_t& code, int& status)
{
    auto nextByte = [&](uint8_t& b) {
        if (m_bucketPos == m_bucketFill) {
            int64_t got = in.Read(m_bucket.data(), kBlock);
            if (got <= 0)
                return false;
            m_bucketFill = uint32_t(got);
            m_bucketPos = 0;
        }
        b = m_bucket[m_bucketPos++];
        return true;
    };
    uint8_t b0, b1;
    if (!m_halfPending) {
        if (!nextByte(b0) || !nextByte(b1)) {
            status = VK_DECOMPRESS_READ;
            return false;
        }
        code = uint16_t((b0 << 4) | (b1 >> 4));
        m_halfBits = b1 & 0xF;
        m_halfPending = true;
    } else {
        if (!nextByte(b0)) {
            status = VK_DECOMPRESS_READ;
            return false;
        }
        code = uint16_t((m_halfBits << 8) | b0);
        m_halfPending = false;
    }
    return true;
}

// The table is rebuilt from the codes alone, each entry one code later than the compressor made
// it. Each turn of the outer loop covers the codes up to a clear, the end or a failure.
int CVKDecompressor::DecompressStreamLZW12(VKInput& in, uint64_t inputLength, VKOutput& out)
{
    m_produced = 0;
    m_crc = 0xFFFFFFFF;
    m_halfPending = false;
    m_bucketFill = m_bucketPos = 0;
    m_outBucket.clear();
    try {
        m_bucket.resize(kBlock);
        m_string.reserve(1000);
        // The longest string is 3839 bytes (3838 entries and a literal), so a nearly full bucket
        // takes one more without growing.
        m_outBucket.reserve(kBlock + 4096);
    } catch (const std::bad_alloc&) {
        return Finish(VK_DECOMPRESS_MEMORY);
    }
    out.Reserve(std::min<uint64_t>(inputLength * 2, uint64_t(1) << 30));

    int status = VK_DECOMPRESS_OK;
    uint16_t code = 0;
    bool done = false;
    while (!done && status == VK_DECOMPRESS_OK) {
        // After the start or a clear only a literal or the end can come.
        uint16_t nextFree = kFirstFree;
        if (!NextCode(in, code, status))
            break;
        if (code == kEndCode)
            break;
        // This refuses a second clear directly after the first as well as any string code, since
        // the table is empty here.
        if (code > kEndCode) {
            status = VK_DECOMPRESS_GENERAL;
            break;
        }
        uint8_t first = uint8_t(code);
        if (!Emit(out, &first, 1)) {
            status = VK_DECOMPRESS_WRITE;
            break;
        }
        uint16_t previous = code;
        for (;;) {
            if (!NextCode(in, code, status)) {
                done = true;
                break;
            }
            if (code == kEndCode) {
                done = true;
                break;
            }
            // The arrays need no wiping: nextFree goes back to 258, and codes above it are
            // rejected before they are looked up.
            if (code == kClearCode)
                break;
            if (code > nextFree) {
                status = VK_DECOMPRESS_GENERAL;
                done = true;
                break;
            }
            // Spell the string backwards by following prefixes to a literal.
            m_string.clear();
            uint16_t c = code;
            // "AAA" is coded as 65, 258: when 258 arrives it is still the next free code, so it is
            // spelled as "A" plus its own first byte, "AA".
            if (code == nextFree) {  // not in the table yet: previous string + its first byte
                m_string.push_back(first);
                c = previous;
            }
            // Each prefix is smaller than the code it belongs to, so the walk ends at a literal.
            while (c >= kFirstFree) {
                m_string.push_back(m_appended[c]);
                c = m_prefix[c];
            }
            m_string.push_back(uint8_t(c));
            std::reverse(m_string.begin(), m_string.end());
            if (!Emit(out, m_string.data(), uint32_t(m_string.size()))) {
                status = VK_DECOMPRESS_WRITE;
                done = true;
                break;
            }
            first = m_string[0];
            // The new entry is the previous string plus the first byte of this one, so first must
            // be updated before it.
            if (nextFree < 4096) {
                m_prefix[nextFree] = previous;
                m_appended[nextFree] = first;
                ++nextFree;
            }
            previous = code;
        }
    }
    // Also runs after damage, so the bytes already counted reach the output; an earlier failure
    // status is kept.
    if (!FlushOut(out) && status == VK_DECOMPRESS_OK)
        status = VK_DECOMPRESS_WRITE;
    return Finish(status);
}

// The stream must fill the stored length exactly. The output is allocated once at that size, so
// the length is checked against what the stream could hold before any memory is taken: 110 bytes
// leave 100 of stream and allow at most 103200.
int CVKDecompressor::DecompressBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    m_produced = 0;
    m_crc = 0xFFFFFFFF;
    out.clear();
    if (!IsBufferCompressed(data, size) || size < 10)
        return Finish(VK_DECOMPRESS_GENERAL);
    const uint32_t declared = ReadLE32(data + 6);
    const uint64_t streamLength = size - 10;
    if (declared > streamLength * kMaxDeflateRatio)  // more than the stream can hold
        return Finish(VK_DECOMPRESS_GENERAL);
    try {
        out.resize(declared);
    } catch (const std::bad_alloc&) {
        return Finish(VK_DECOMPRESS_MEMORY);
    }
    z_stream strm{};
    if (inflateInit(&strm) != Z_OK)
        return Finish(VK_DECOMPRESS_GENERAL);
    strm.next_in = const_cast<uint8_t*>(data + 10);
    strm.avail_in = uInt(std::min<uint64_t>(streamLength, 0xFFFFFFFFu));
    // zlib refuses a null output pointer, which an empty vector may give. With no room announced,
    // the byte is not written.
    uint8_t dummy;
    strm.next_out = declared ? out.data() : &dummy;
    strm.avail_out = declared;
    int ret = inflate(&strm, Z_FINISH);
    inflateEnd(&strm);
    // A longer stream does not reach its end in the space given, and a shorter one leaves space
    // over; both are damaged.
    if (ret != Z_STREAM_END || strm.avail_out != 0) {
        out.clear();
        return Finish(VK_DECOMPRESS_GENERAL);
    }
    m_produced = declared;
    m_crc = VKAddCRC32(0xFFFFFFFF, out.data(), out.size());
    return Finish(VK_DECOMPRESS_OK);
}

// Answers false for null and for LZW12 data, which VKIsCompressedHeader accepts but
// DecompressBuffer cannot decode.
bool CVKDecompressor::IsBufferCompressed(const uint8_t* data, size_t size)
{
    return data && size >= 7 && std::memcmp(data, VK_MAGIC_SZLIB, 6) == 0;
}

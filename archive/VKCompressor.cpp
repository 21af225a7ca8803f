/*
 * Turns bytes into the LZW12 or SZLIB form and judges from a file's first bytes whether that is
 * worth trying. A stream run writes its header, reads the input in 32768-byte blocks, codes them
 * and writes the result in blocks too, until the input ends, an error occurs or the output passes
 * m_limit. Runs end through Finish, which keeps the text for GetErrorText in step with the
 * returned status. The LZW12 run keeps its dictionary, half-byte state and ratio counters in
 * members and resets them at its start, so one object serves runs one after another but not two at
 * once.
 */
#include "VKCompressor.h"

#include <zlib.h>

#include <cstring>

const uint8_t VK_MAGIC_LZW12[6] = {'L', 'Z', 'W', '1', '2', 0};
const uint8_t VK_MAGIC_SZLIB[6] = {'S', 'Z', 'L', 'I', 'B', 0};

namespace {

constexpr uint32_t kBlock = 32768;
// At most 3838 strings (codes 258 to 4095) are stored at a time, so the table keeps empty slots
// and a search in LZWFind comes to an end. The number is prime, so a step of 11 reaches every
// slot.
constexpr uint32_t kDictSlots = 5021;
// One above the largest 12-bit code, so it cannot be mistaken for a stored one.
constexpr uint16_t kEmpty = 4096;
constexpr uint16_t kEndCode = 256;
constexpr uint16_t kClearCode = 257;
// Codes 0 to 255 stand for single bytes and 256 and 257 are control codes, so strings start here.
// The decompressor must use the same values.
constexpr uint16_t kFirstFree = 258;

// Collects LZW12 code bytes and writes them out in blocks.
class BucketWriter
{
public:
    explicit BucketWriter(VKOutput& out) : m_out(out) { m_bytes.reserve(kBlock); }
    bool Put(uint8_t b)
    {
        m_bytes.push_back(b);
        return m_bytes.size() < kBlock || Flush();
    }
    // Must be called once after the last Put, since nothing else writes a part-filled block. The
    // bytes are dropped even when the write fails, so a later call does not send them twice.
    bool Flush()
    {
        bool ok = m_bytes.empty() || m_out.Write(m_bytes.data(), uint32_t(m_bytes.size()));
        m_bytes.clear();
        return ok;
    }

private:
    VKOutput& m_out;
    std::vector<uint8_t> m_bytes;
};


// The length test comes first, so a head too short to hold the magic is a mismatch and is not read
// past its end.
bool StartsWith(const uint8_t* head, uint32_t n, const void* magic, uint32_t len, uint32_t at = 0)
{
    return n >= at + len && std::memcmp(head + at, magic, len) == 0;
}

}  // namespace

const char* VKCompressorErrorText(int status)
{
    switch (status) {
    case VK_COMPRESS_OK: return "";
    case VK_COMPRESS_GENERAL: return "General error.";
    case VK_COMPRESS_WRITE: return "File write error.";
    case VK_COMPRESS_READ: return "File read error.";
    case VK_COMPRESS_MEMORY: return "Memory error.";
    case VK_COMPRESS_MAX_SIZE: return "Max compressed size exceeded.";
    default: return "Undefined error.";
    }
}

CVKCompressor::CVKCompressor() = default;

int CVKCompressor::Finish(int status)
{
    m_errorText = VKCompressorErrorText(status);
    return status;
}

// Also gives m_dict its size on first use, so it has to run before LZWFind, which indexes the
// table directly.
void CVKCompressor::LZWClear()
{
    m_dict.assign(kDictSlots, VKCmpDictionary{0, kEmpty, 0});
}

// Returns the slot that holds the pair, or the empty slot where it belongs, so the caller can
// insert there without a second search. Prefix 258 with byte 65 hashes to 33089, which modulo 5021
// is slot 2963; if another pair sits there, 2974 is tried next. After six wraps past the end the
// step drops to 1.
uint32_t CVKCompressor::LZWFind(uint16_t prefix, uint8_t byte) const
{
    uint32_t h = (((uint32_t(prefix) << 7) ^ byte) & 0xFFFF) % kDictSlots;
    uint32_t step = 11;
    int wraps = 0;
    for (;;) {
        const VKCmpDictionary& slot = m_dict[h];
        if (slot.code == kEmpty || (slot.prefix == prefix && slot.appended == byte))
            return h;
        h += step;
        if (h > kDictSlots - 1) {
            h -= kDictSlots;
            if (++wraps >= 6)
                step = 1;
        }
    }
}

// Keeps in current the code of the longest known string that ends at the last byte read and is not
// yet written. When the next byte makes an unknown string, current goes out, the longer string
// gets the next free code and the byte starts a new string. "ABABA" gives 65, 66, 258, 65 and the
// end code 256, where 258 is "AB".
int CVKCompressor::CompressStreamLZW12(VKInput& in, uint32_t inputLength, VKOutput& rawOut)
{
    m_bytesRead = m_bytesWritten = m_ratioIn = m_ratioOut = 0;
    m_bestRatio = m_lastRatio = 100;
    m_halfPending = false;
    m_inputLength = inputLength;
    if (!rawOut.Write(VK_MAGIC_LZW12, sizeof VK_MAGIC_LZW12))
        return Finish(VK_COMPRESS_WRITE);
    LZWClear();

    BucketWriter out(rawOut);
    int status = VK_COMPRESS_OK;
    // Packs two 12-bit codes into three bytes. For 0x041 and 0x102 the first call puts 0x04 and
    // keeps the 1; the second puts 0x11 and 0x02. The limit is compared with a count that leaves
    // out the 6-byte magic.
    auto emit = [&](uint16_t code) {
        bool ok;
        uint32_t n;
        if (!m_halfPending) {
            ok = out.Put(uint8_t(code >> 4));
            m_halfBits = uint8_t(code & 0xF);
            m_halfPending = true;
            n = 1;
        } else {
            ok = out.Put(uint8_t((m_halfBits << 4) | (code >> 8))) && out.Put(uint8_t(code & 0xFF));
            m_halfPending = false;
            n = 2;
        }
        m_bytesWritten += n;
        m_ratioOut += n;
        if (!ok)
            return VK_COMPRESS_WRITE;
        if (m_limit && m_bytesWritten > m_limit)
            return VK_COMPRESS_MAX_SIZE;
        return VK_COMPRESS_OK;
    };

    std::vector<uint8_t> block(kBlock);
    int64_t got = in.Read(block.data(), kBlock);
    if (got < 0)
        return Finish(VK_COMPRESS_READ);
    // For empty input this stays the end code, so the end code is written twice, as bytes 0x10
    // 0x01 0x00; a reader stops at the first.
    uint16_t current = kEndCode;
    if (got > 0) {
        current = block[0];
        uint16_t nextFree = kFirstFree;
        uint32_t pos = 1;
        m_bytesRead = 1;
        m_ratioIn = 1;
        while (status == VK_COMPRESS_OK) {
            // The next block is fetched only when a byte is needed, so current survives the change
            // of block and strings can span two blocks.
            if (pos == uint32_t(got)) {
                got = in.Read(block.data(), kBlock);
                if (got < 0)
                    status = VK_COMPRESS_READ;
                if (got <= 0)
                    break;
                pos = 0;
            }
            const uint8_t c = block[pos++];
            ++m_bytesRead;
            ++m_ratioIn;
            const uint32_t slot = LZWFind(current, c);
            if (m_dict[slot].code != kEmpty) {
                current = m_dict[slot].code;
                continue;
            }
            status = emit(current);
            // Once code 4095 is taken the slot stays empty and the dictionary is used unchanged
            // until a clear.
            if (nextFree < 4096)
                m_dict[slot] = VKCmpDictionary{c, nextFree++, current};
            current = c;
            // Checks about every 10000 input bytes whether the dictionary still suits the data.
            // Output of 6000 bytes for 10000 gives ratio 60; with a best of 40 and a last of 45 it
            // is above 50 and more than 10 worse than the last, so the dictionary is cleared. A
            // ratio equal to or below the best just becomes the new best.
            if (status == VK_COMPRESS_OK && m_ratioIn > 9999) {
                const uint32_t ratio = uint32_t(uint64_t(m_ratioOut) * 100 / m_ratioIn);
                m_ratioIn = m_ratioOut = 0;
                if (ratio <= m_bestRatio) {
                    m_bestRatio = ratio;
                } else if (ratio > 50 && (ratio > 90 || ratio > m_lastRatio + 10)) {
                    // current already holds the unwritten byte c, a literal, so the first code
                    // after the clear needs no dictionary entry, as the decoder requires.
                    status = emit(kClearCode);
                    LZWClear();
                    nextFree = kFirstFree;
                }
                m_lastRatio = ratio;
            }
        }
    }
    if (status == VK_COMPRESS_OK)
        status = emit(current);
    if (status == VK_COMPRESS_OK)
        status = emit(kEndCode);
    // The last code is the end code, whose low four bits are still waiting here. They need a byte
    // of their own because the decoder reads two bytes to get this code.
    if (status == VK_COMPRESS_OK && m_halfPending) {
        if (!out.Put(uint8_t(m_halfBits << 4)))
            status = VK_COMPRESS_WRITE;
        ++m_bytesWritten;
        m_halfPending = false;
        if (status == VK_COMPRESS_OK && m_limit && m_bytesWritten > m_limit)
            status = VK_COMPRESS_MAX_SIZE;
    }
    // Runs after a failure as well, but the earlier status is the one reported.
    if (!out.Flush() && status == VK_COMPRESS_OK)
        status = VK_COMPRESS_WRITE;
    return Finish(status);
}

// The length goes into the header before any input is read and is not compared with the bytes that
// arrive. It must be the true length, because the decompressor rejects a stream that inflates to
// more.
int CVKCompressor::CompressStreamZLIB(VKInput& in, uint32_t inputLength, VKOutput& out)
{
    m_bytesRead = m_bytesWritten = 0;
    m_inputLength = inputLength;
    uint8_t head[10];
    std::memcpy(head, VK_MAGIC_SZLIB, 6);
    // Lowest byte first: 1000 (0x3E8) is stored as E8 03 00 00.
    for (int i = 0; i < 4; ++i)
        head[6 + i] = uint8_t(inputLength >> (8 * i));
    if (!out.Write(head, sizeof head))
        return Finish(VK_COMPRESS_WRITE);

    // Zeroed so that zlib finds null allocator fields and uses its own allocator.
    z_stream strm{};
    if (deflateInit(&strm, m_level) != Z_OK)
        return Finish(VK_COMPRESS_GENERAL);

    std::vector<uint8_t> block(kBlock), area(kBlock);
    strm.next_out = area.data();
    strm.avail_out = kBlock;
    int status = VK_COMPRESS_OK;
    bool ended = false;

    // Runs deflate on what is in strm until the input is used up (and, when
    // finishing, until the stream ends), writing each full output area.
    auto pump = [&](int flush) {
        for (;;) {
            int ret = deflate(&strm, flush);
            if (ret == Z_STREAM_END)
                ended = true;
            else if (ret != Z_OK && ret != Z_BUF_ERROR)
                return VK_COMPRESS_GENERAL;
            // A full area is emptied at once, so each deflate call starts with room for output. A
            // part-filled area is kept for the next block.
            if (strm.avail_out == 0) {
                if (!out.Write(area.data(), kBlock))
                    return VK_COMPRESS_WRITE;
                strm.next_out = area.data();
                strm.avail_out = kBlock;
            }
            if (m_limit && strm.total_out > m_limit)
                return VK_COMPRESS_MAX_SIZE;
            if (ended || (strm.avail_in == 0 && flush != Z_FINISH))
                return VK_COMPRESS_OK;
            if (ret == Z_BUF_ERROR && strm.avail_in == 0 && strm.avail_out != 0)
                return VK_COMPRESS_GENERAL;  // no progress possible
        }
    };

    for (;;) {
        int64_t got = in.Read(block.data(), kBlock);
        if (got < 0) {
            status = VK_COMPRESS_READ;
            break;
        }
        if (got == 0)
            break;
        if (ended) {  // input after a finished stream
            status = VK_COMPRESS_GENERAL;
            break;
        }
        m_bytesRead += uint32_t(got);
        strm.next_in = block.data();
        strm.avail_in = uint32_t(got);
        // A block that surely fits with 200 bytes to spare is taken as the last and finished in
        // one go: 1000 bytes with a fresh area give 1200 < 32768. The input must therefore not
        // return short blocks before its end, since data after the finished stream ends the run
        // with status 1.
        const int flush = uint32_t(got) + 200 < strm.avail_out ? Z_FINISH : Z_NO_FLUSH;
        status = pump(flush);
        if (status != VK_COMPRESS_OK)
            break;
    }
    // Needed when no block was short enough to finish the stream, and for empty input.
    if (status == VK_COMPRESS_OK && !ended)
        status = pump(Z_FINISH);
    if (status == VK_COMPRESS_OK && strm.avail_out < kBlock
        && !out.Write(area.data(), kBlock - strm.avail_out))
        status = VK_COMPRESS_WRITE;
    // Counts the four length bytes but not the magic.
    m_bytesWritten = uint32_t(strm.total_out) + 4;
    // The check inside pump stops long runs early on the deflate bytes alone; this one adds the 10
    // header bytes. With a limit of 1000, 990 stream bytes pass and 991 do not.
    if (status == VK_COMPRESS_OK && m_limit && uint64_t(strm.total_out) + 10 > m_limit)
        status = VK_COMPRESS_MAX_SIZE;
    deflateEnd(&strm);
    return Finish(status);
}

// Deflates straight from the caller's memory, so there is no read step. On failure out keeps
// whatever was produced so far, and a run stopped by the limit before the stream ends answers 1,
// not 5.
int CVKCompressor::CompressBuffer(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out)
{
    out.clear();
    if (m_mode != VK_COMPRESS_SZLIB)
        return Finish(VK_COMPRESS_GENERAL);
    out.insert(out.end(), VK_MAGIC_SZLIB, VK_MAGIC_SZLIB + 6);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(size >> (8 * i)));

    z_stream strm{};
    if (deflateInit(&strm, m_level) != Z_OK)
        return Finish(VK_COMPRESS_GENERAL);
    strm.next_in = const_cast<uint8_t*>(data);
    strm.avail_in = size;
    uint8_t piece[kBlock];
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        strm.next_out = piece;
        strm.avail_out = kBlock;
        // Finishes once at most 32567 input bytes remain. The remainder only shrinks, so the
        // choice does not go back to Z_NO_FLUSH, which deflate does not allow after Z_FINISH.
        const int flush = uint64_t(strm.avail_in) + 200 < kBlock ? Z_FINISH : Z_NO_FLUSH;
        ret = deflate(&strm, flush);
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
            break;
        out.insert(out.end(), piece, piece + (kBlock - strm.avail_out));
        if (m_limit && strm.total_out > m_limit)
            break;
    }
    deflateEnd(&strm);
    return Finish(ret == Z_STREAM_END ? VK_COMPRESS_OK : VK_COMPRESS_GENERAL);
}

// Besides the letters, the version bytes must not be 0xFF and the four size bytes must have their
// top bit clear, as an ID3v2 tag stores 7 bits in each.
bool CVKCompressor::IsID3v2Header(const uint8_t* h, uint32_t n)
{
    return n >= 10 && StartsWith(h, n, "ID3", 3) && h[3] < 0xFF && h[4] < 0xFF && h[6] < 0x80 && h[7] < 0x80
        && h[8] < 0x80 && h[9] < 0x80;
}

// Looks for a frame header: the sync bits, a layer field that is not 0 and a bitrate index other
// than 0 and 15. FF FB 90 passes; FF D8 fails on the second byte.
bool CVKCompressor::IsMP3Header(const uint8_t* h, uint32_t n)
{
    return n >= 3 && h[0] == 0xFF && (h[1] & 0xF0) == 0xF0 && (h[1] & 0x06) != 0 && h[2] >= 0x10
        && (h[2] & 0xF0) != 0xF0;
}

bool CVKCompressor::IsHeaderCandidateForCompression(const uint8_t* h, uint32_t n, int mode)
{
    // Formats that are compressed already; some are worth a try in SZLIB mode.
    struct Magic
    {
        // Not a C string: some magics contain zero bytes, so length is given separately.
        const char* bytes;
        uint32_t length;
        uint32_t offset;
        bool candidateInSZLIB;
    };
    static const Magic kMagics[] = {
        {"\xFF\xD8\xFF\xE0\x00", 5, 0, true},              // JPEG, JFIF
        {"\xFF\xD8\xFF\xFE\x00", 5, 0, false},             // JPEG with comment
        {"\xFF\xD8\xFF\xE1\x17", 5, 0, false},             // JPEG, Exif
        {"PK\x03\x04", 4, 0, false},                       // ZIP
        {"\x1F\x8B\x08", 3, 0, false},                     // gzip
        {"\x89PNG\r\n", 6, 0, false},                      // PNG
        {"PK00PK\x03\x04", 8, 0, false},                   // spanned ZIP
        {"BZh", 3, 0, false},                              // bzip2
        {"\x1F\x9D", 2, 0, false},                         // compress
        {"MSCF", 4, 0, false},                             // cabinet
        {"ZOO ", 4, 0, false},                             // zoo
        {"-lh5-", 5, 0, false},                            // LHA
        {"\x60\xEA", 2, 0, false},                         // ARJ
        {"GIF89a", 6, 0, true},                            // GIF 89a
        {"GIF87a", 6, 0, true},                            // GIF 87a
        {"II*", 3, 0, false},                              // TIFF, little-endian
        {"MM*", 3, 0, false},                              // TIFF, big-endian
        {"SIT!", 4, 0, false},                             // StuffIt
        {"StuffIt", 7, 0, false},                          // StuffIt
        {"Rar!", 4, 0, false},                             // RAR
        {"\x00\x00\x01\xB3", 4, 0, false},                 // MPEG video
        {"AVI ", 4, 0, false},                             // AVI
        {"\x2E\x72\x61\xFD", 4, 0, false},                 // RealAudio
        {"\x5F\x27\xA8\x89", 4, 0, false},                 // JAR archive
        {"8BPS", 4, 0, false},                             // Photoshop
        {"8BIM", 4, 0, false},                             // Photoshop resource
        {"\x7F\xFE\x34\x0A", 4, 0, true},
        {"\x12\x34\x56\x78\x90\xFF", 6, 0, true},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8, 0, true},  // OLE2 compound document
        {"moov", 4, 4, false},                             // QuickTime
    };
    // The first match decides. A listed format is refused in LZW12 mode whatever its flag says.
    for (const Magic& m : kMagics)
        if (StartsWith(h, n, m.bytes, m.length, m.offset))
            return m.candidateInSZLIB && mode == VK_COMPRESS_SZLIB;
    // Unlisted data counts as worth compressing, even an empty head. The two audio tests stand
    // apart from the table because they check bits and ranges, not fixed bytes.
    return !IsID3v2Header(h, n) && !IsMP3Header(h, n);
}

// CVKDecompressor reads both compressed forms of stored archive data
// ("LZW12" and "SZLIB"), recognised by their 6-byte magic, and reports the
// count and CRC-32 of the bytes it rebuilt. Damaged input ends with a
// status, never with more output than the stored length announces (SZLIB)
// or than the codes can spell (LZW12).
// Used by the delta file operations when a stored revision is rebuilt.
//
// Choice: an SZLIB stream that would inflate beyond its stored length is
// damaged (status 1); a buffer whose stream ends short of it is too.
#pragma once

#include "KRBuffer.h"
#include "VKStream.h"

class CKRFile;

#include <cstdint>
#include <string>
#include <vector>

enum decompressorErrors : int {
    VK_DECOMPRESS_OK = 0,
    VK_DECOMPRESS_GENERAL = 1,
    VK_DECOMPRESS_WRITE = 2,
    VK_DECOMPRESS_READ = 3,
    VK_DECOMPRESS_MEMORY = 4,
};

// Text of a decompressor status (none for 0).
const char* VKDecompressorErrorText(int status);

// Whether the first bytes are either magic ("LZW12"/"SZLIB" and a 0 byte).
bool VKIsCompressedHeader(const uint8_t* head, size_t n);

class CVKDecompressor
{
public:
    CVKDecompressor();
    CVKDecompressor(const CVKDecompressor&) = delete;
    CVKDecompressor& operator=(const CVKDecompressor&) = delete;

    // Decodes the input file into the output file by its magic. Opens each
    // file only when it is not open yet (the input for reading, the output
    // for writing with creation and truncation), rewinds both, and closes
    // only what it opened. Status 1 for an input without either magic.
    int DecompressFile(CKRFile& in, CKRFile& out);
    // Whether the file starts with either magic. Opens it for reading when
    // it is not open and then closes it; an open file is left after the magic.
    static bool IsFileCompressed(CKRFile& file);

    // Reads the magic from the input and decodes the rest into the output.
    // inputLength (the whole input, magic included) sizes reservations only.
    // Returns a status; the count and CRC then tell what was produced.
    int DecompressStream(VKInput& in, uint64_t inputLength, VKOutput& out);
    int DecompressStreamLZW12(VKInput& in, uint64_t inputLength, VKOutput& out);  // after the magic
    int DecompressStreamZLIB(VKInput& in, uint64_t inputLength, VKOutput& out);   // after the magic

    // Decodes an SZLIB buffer into out (replaced). Status 1 for anything
    // but a sound SZLIB buffer, 4 when the stored length cannot be had.
    int DecompressBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    int DecompressBuffer(const CKRBuffer& in, CKRBuffer& out);
    // Whether a buffer is at least 7 bytes long and starts with the SZLIB magic.
    static bool IsBufferCompressed(const uint8_t* data, size_t size);
    static bool IsBufferCompressed(const CKRBuffer& in);

    uint32_t GetBytesProduced() const { return m_produced; }
    uint32_t GetCRC() const { return m_crc; }
    const char* GetErrorText() const { return m_errorText.c_str(); }

private:
    int Finish(int status);
    bool Emit(VKOutput& out, const uint8_t* bytes, uint32_t n);
    bool FlushOut(VKOutput& out);
    bool NextCode(VKInput& in, uint16_t& code, int& status);

    uint32_t m_produced = 0;   // bytes produced
    uint32_t m_crc = 0xFFFFFFFF;
    std::string m_errorText;
    std::vector<uint8_t> m_string;  // one LZW12 string, spelled backwards
    std::vector<uint8_t> m_bucket;  // input bucket (32 KB)
    uint32_t m_bucketFill = 0;
    uint32_t m_bucketPos = 0;
    std::vector<uint8_t> m_outBucket;  // output collected before it is written
    uint16_t m_prefix[4096];
    uint8_t m_appended[4096];
    bool m_halfPending = false;
    uint8_t m_halfBits = 0;
};

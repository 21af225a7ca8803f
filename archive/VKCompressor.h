// CVKCompressor writes the two compressed forms of stored archive data:
// "LZW12" (12-bit LZW codes) and "SZLIB" (a zlib stream). Each begins with a
// 6-byte magic; SZLIB then stores the uncompressed length (4 bytes,
// little-endian). A run stops with status 5 as soon as its output would
// exceed the limit, which tells the caller that compression does not pay.
// The delta file operations compress stored deltas and revisions with it;
// the system writes SZLIB only.
#pragma once

#include "KRBuffer.h"
#include "VKStream.h"

class CKRFile;

#include <cstdint>
#include <string>
#include <vector>

enum compressorMode : int { VK_COMPRESS_LZW12 = 0, VK_COMPRESS_SZLIB = 1 };

enum compressorErrors : int {
    VK_COMPRESS_OK = 0,
    VK_COMPRESS_GENERAL = 1,
    VK_COMPRESS_WRITE = 2,
    VK_COMPRESS_READ = 3,
    VK_COMPRESS_MEMORY = 4,
    VK_COMPRESS_MAX_SIZE = 5,
};

extern const uint8_t VK_MAGIC_LZW12[6];  // "LZW12" and a 0 byte
extern const uint8_t VK_MAGIC_SZLIB[6];  // "SZLIB" and a 0 byte

// Text of a compressor status (none for 0).
const char* VKCompressorErrorText(int status);

// One slot of the LZW12 dictionary.
struct VKCmpDictionary
{
    uint8_t appended;
    uint16_t code;    // 4096: empty
    uint16_t prefix;
};

class CVKCompressor
{
public:
    CVKCompressor();
    CVKCompressor(const CVKCompressor&) = delete;
    CVKCompressor& operator=(const CVKCompressor&) = delete;

    void SetMode(int mode) { m_mode = mode; }
    void SetLevel(int level) { m_level = level; }
    void SetLimit(uint32_t limit) { m_limit = limit; }
    int GetMode() const { return m_mode; }
    uint32_t GetBytesRead() const { return m_bytesRead; }
    uint32_t GetBytesWritten() const { return m_bytesWritten; }
    // Text of the last failure; empty after success.
    const char* GetErrorText() const { return m_errorText.c_str(); }

    // Compresses the input file into the output file in the mode (status 1
    // for an unknown mode). Opens the input for reading and the output for
    // writing with creation and truncation (closing it first if open), and
    // closes both on every path.
    int CompressFile(CKRFile& in, CKRFile& out);
    int CompressFileLZW12(CKRFile& in, CKRFile& out);
    int CompressFileZLIB(CKRFile& in, CKRFile& out);

    // Compresses the input (inputLength bytes) into the output, magic first.
    // Return a status; the output after a failure is incomplete.
    int CompressStreamLZW12(VKInput& in, uint32_t inputLength, VKOutput& out);
    int CompressStreamZLIB(VKInput& in, uint32_t inputLength, VKOutput& out);

    // Compresses the bytes into out (replaced) in the SZLIB layout; only in
    // mode 1. Status 0 when the stream ended, else 1.
    int CompressBuffer(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out);
    // The same over buffers: all of the input's storage; the output's storage
    // becomes exactly the result.
    int CompressBuffer(const CKRBuffer& in, CKRBuffer& out);

    // Whether a file of at least 512 bytes is worth compressing in the mode,
    // by its first 50 bytes. The file must not be open; it is closed after.
    static bool IsFileCandidateForCompression(CKRFile& file, int mode);
    // Whether a buffer is worth compressing: longer than 1023 bytes.
    static bool IsBufferCandidateForCompression(uint32_t size) { return size > 1023; }
    // Whether the first bytes (up to 50) of a file at least 512 bytes long
    // show a format worth compressing in the mode; see the table in the source.
    static bool IsHeaderCandidateForCompression(const uint8_t* head, uint32_t n, int mode);
    static bool IsMP3Header(const uint8_t* head, uint32_t n);
    static bool IsID3v2Header(const uint8_t* head, uint32_t n);

private:
    int Finish(int status);
    // Opens both files for a run; on failure closes them and answers a status.
    int OpenForRun(CKRFile& in, CKRFile& out, uint32_t& inputLength, uint64_t reserve);
    // Opens both files, runs one stream form over them and closes them.
    using StreamRun = int (CVKCompressor::*)(VKInput&, uint32_t, VKOutput&);
    int RunOnFiles(CKRFile& in, CKRFile& out, StreamRun run);
    int LZWOut(VKOutput& out, uint16_t code);
    uint32_t LZWFind(uint16_t prefix, uint8_t byte) const;
    void LZWClear();

    int m_mode = VK_COMPRESS_SZLIB;  // compressorMode
    int m_level = 9;                 // zlib level
    uint32_t m_bytesRead = 0;
    uint32_t m_bytesWritten = 0;     // without the magic
    uint32_t m_ratioIn = 0;          // input bytes since the last ratio check
    uint32_t m_ratioOut = 0;         // output bytes since the last ratio check
    uint32_t m_bestRatio = 100;
    uint32_t m_lastRatio = 100;
    bool m_halfPending = false;      // a code's low 4 bits wait for the next code
    uint8_t m_halfBits = 0;
    uint32_t m_limit = 0;            // most output bytes allowed; 0 none
    uint32_t m_inputLength = 0;
    std::string m_errorText;
    std::vector<VKCmpDictionary> m_dict;  // 5021 slots (LZW12 only)
};

// The file and CKRBuffer forms of CVKDecompressor.
#include "KRFile.h"
#include "VKDecompressor.h"
#include "VKFileStream.h"

#include <cstring>

// Runs the decompressor over files by wrapping them in stream adapters, and over CKRBuffer objects
// by way of a vector that is copied out only on success. A file that was closed on entry is opened
// here and closed again before returning; one the caller had open stays open, but its position
// moves.
int CVKDecompressor::DecompressFile(CKRFile& in, CKRFile& out)
{
    // Reset ahead of the early returns, so a failed open does not leave the previous run's count
    // and CRC behind.
    m_produced = 0;
    m_crc = 0xFFFFFFFF;
    const bool openedIn = !in.IsOpen();
    if (openedIn && !in.OpenReadOnly())
        return Finish(VK_DECOMPRESS_READ);
    const bool openedOut = !out.IsOpen();
    if (openedOut && !out.Open(16)) {
        if (openedIn)
            in.Close();
        return Finish(VK_DECOMPRESS_WRITE);
    }
    // The adapters start at the current position, and the length passed below is the whole file's.
    in.SeekToBegin();
    out.SeekToBegin();
    VKFileInput src(in);
    VKFileOutput dst(out);
    int status = DecompressStream(src, in.GetLength(), dst);
    if (openedIn)
        in.Close();
    if (openedOut)
        out.Close();
    return status;
}

bool CVKDecompressor::IsFileCompressed(CKRFile& file)
{
    const bool opened = !file.IsOpen();
    if (opened && !file.OpenReadOnly())
        return false;
    file.SeekToBegin();
    uint8_t magic[6];
    // A file shorter than 6 bytes, or a failed read (-1), counts as not compressed.
    bool compressed = VKReadFull(file, magic, 6) == 6 && VKIsCompressedHeader(magic, 6);
    if (opened)
        file.Close();
    return compressed;
}

int CVKDecompressor::DecompressBuffer(const CKRBuffer& in, CKRBuffer& out)
{
    std::vector<uint8_t> result;
    int status = DecompressBuffer(in.GetBufferPtr(), in.GetBufferSize(), result);
    if (status == VK_DECOMPRESS_OK) {
        // A false Alloc matters only when there are bytes to hold; an empty result still returns
        // VK_DECOMPRESS_OK.
        if (!out.Alloc(uint32_t(result.size())) && !result.empty())
            return Finish(VK_DECOMPRESS_MEMORY);
        if (!result.empty())
            std::memcpy(out.GetBufferPtr(), result.data(), result.size());
    }
    return status;
}

bool CVKDecompressor::IsBufferCompressed(const CKRBuffer& in)
{
    return IsBufferCompressed(in.GetBufferPtr(), in.GetBufferSize());
}

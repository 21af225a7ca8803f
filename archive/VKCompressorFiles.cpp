// The file and CKRBuffer forms of CVKCompressor: CKRFile objects opened,
// adapted to byte streams and closed around the stream codec.
#include "KRFile.h"
#include "KRMemFile.h"
#include "VKCompressor.h"
#include "VKFileStream.h"

#include <cstring>

// On failure both files are left closed, so the caller can return at once. The input is opened
// first because its length may be needed to size the output.
int CVKCompressor::OpenForRun(CKRFile& in, CKRFile& out, uint32_t& inputLength, uint64_t reserve)
{
    if (!in.OpenReadOnly()) {
        out.Close();
        return Finish(VK_COMPRESS_READ);
    }
    inputLength = in.GetLength();
    in.SeekToBegin();
    out.Close();
    // A memory file is grown before it is opened, to the limit if one is set, otherwise to the
    // input length, plus 16: a limit of 1000 asks for 1016 bytes. The cast relies on IsMemFile
    // telling the real type.
    if (out.IsMemFile()) {
        const uint64_t room = reserve ? reserve : inputLength;
        static_cast<CKRMemFile&>(out).GrowTo(unsigned(room + 16));
    }
    if (!out.Open(16)) {
        in.Close();
        return Finish(VK_COMPRESS_WRITE);
    }
    return VK_COMPRESS_OK;
}

int CVKCompressor::CompressFile(CKRFile& in, CKRFile& out)
{
    if (m_mode == VK_COMPRESS_SZLIB)
        return CompressFileZLIB(in, out);
    if (m_mode == VK_COMPRESS_LZW12)
        return CompressFileLZW12(in, out);
    return Finish(VK_COMPRESS_GENERAL);
}

int CVKCompressor::CompressFileLZW12(CKRFile& in, CKRFile& out)
{
    return RunOnFiles(in, out, &CVKCompressor::CompressStreamLZW12);
}

int CVKCompressor::CompressFileZLIB(CKRFile& in, CKRFile& out)
{
    return RunOnFiles(in, out, &CVKCompressor::CompressStreamZLIB);
}

// Passes m_limit as the size to reserve, since a successful result should not be larger. Both
// files are closed whatever status the stream run gives.
int CVKCompressor::RunOnFiles(CKRFile& in, CKRFile& out, StreamRun run)
{
    uint32_t length = 0;
    int status = OpenForRun(in, out, length, m_limit);
    if (status != VK_COMPRESS_OK)
        return status;
    VKFileInput src(in);
    VKFileOutput dst(out);
    status = (this->*run)(src, length, dst);
    in.Close();
    out.Close();
    return status;
}

int CVKCompressor::CompressBuffer(const CKRBuffer& in, CKRBuffer& out)
{
    std::vector<uint8_t> result;
    int status = CompressBuffer(in.GetBufferPtr(), in.GetBufferSize(), result);
    // A refused allocation counts only when there are bytes to store. After a failed compression
    // out still receives the partial result, so the status must be checked before using it.
    if (!out.Alloc(uint32_t(result.size())) && !result.empty())
        return Finish(VK_COMPRESS_MEMORY);
    if (!result.empty())
        std::memcpy(out.GetBufferPtr(), result.data(), result.size());
    return status;
}

bool CVKCompressor::IsFileCandidateForCompression(CKRFile& file, int mode)
{
    if (!file.OpenReadOnly())
        return false;
    file.SeekToBegin();
    bool candidate = false;
    // Shorter files are refused without being read, and a failed read also answers false.
    if (file.GetLength() > 511) {
        uint8_t head[50];
        int64_t got = VKReadFull(file, head, sizeof head);
        candidate = got > 0 && IsHeaderCandidateForCompression(head, uint32_t(got), mode);
    }
    file.Close();
    return candidate;
}

#include "DeltaFiles.h"

#include "Delta.h"
#include "DeltaFormat.h"
#include "DeltaState.h"
#include "FileWindow.h"
#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "VKCompressor.h"
#include "VKDecompressor.h"
#include "VKFileStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kReadSize = 0x40000;        // bytes of the new file read at a time
constexpr uint32_t kOneWindowMax = 0x2FFFF;    // a read up to this is one window
constexpr uint32_t kFirstWindow = 0x20000;     // else it is cut after this many bytes
constexpr uint32_t kCompressFrom = 400;        // smaller deltas stay uncompressed
constexpr uint32_t kDecompressInMemoryMax = 65335;

struct HandleCloser
{
    void operator()(Delta_t* d) const { deltaClose(d); }
};
using Handle = std::unique_ptr<Delta_t, HandleCloser>;

struct WindowInfoFreer
{
    void operator()(winInfo* w) const { freeFileWindow(w); }
};

bool WriteAll(CKRFile& file, const uint8_t* bytes, uint32_t n)
{
    return n == 0 || file.Write(bytes, n) == int(n);
}

// Storage for bytes that are always written before they are read: it grows
// only as far as it is asked to, without clearing, so that encoding a small
// file does not pay for clearing buffers of the full read size.
class ByteBuffer
{
public:
    // Room for n bytes, the first `keep` of them kept from before; null when
    // memory runs out (the buffer is then unchanged).
    uint8_t* Reserve(size_t n, size_t keep = 0)
    {
        if (n > m_size) {
            std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[n]);
            if (!bigger)
                return nullptr;
            if (keep > 0)
                std::memcpy(bigger.get(), m_bytes.get(), keep);
            m_bytes = std::move(bigger);
            m_size = n;
        }
        return m_bytes.get();
    }
    uint8_t* data() const { return m_bytes.get(); }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;  // bytes at m_bytes
};

// Reads the next up to kReadSize bytes of the new file into data and sets
// got to their count (0 at the end). The buffer is sized by what the file's
// length says is left, plus one byte to meet its end, and grows to the read
// size only when more comes. 0, DELTA_ERR_NEW_OPEN when a read fails, or
// DELTA_ERR_NO_HANDLE when memory runs out.
int ReadNext(CKRFile& file, ByteBuffer& data, uint32_t& got)
{
    const int64_t position = file.GetPosition();
    const uint64_t length = file.GetLength();
    const uint64_t left = position >= 0 && length >= uint64_t(position) ? length - uint64_t(position) : kReadSize;
    uint32_t room = uint32_t(std::min<uint64_t>(kReadSize, left + 1));
    got = 0;
    for (;;) {
        uint8_t* bytes = data.Reserve(room, got);
        if (!bytes)
            return DELTA_ERR_NO_HANDLE;
        const int64_t n = VKReadFull(file, bytes + got, room - got);
        if (n < 0)
            return DELTA_ERR_NEW_OPEN;
        got += uint32_t(n);
        if (got < room || room == kReadSize)
            return 0;
        room = kReadSize;  // the file goes on past the length it showed
    }
}

// Encodes one window of the new file, at offset p, into its chunk.
// disc must outlive the handle, which keeps pointing at it.
int WriteWindow(Delta_t* handle, Deltadisc_t& disc, winInfo* info, CKRFile& base, CKRFile& delta,
                const uint8_t* window, uint32_t w, uint32_t p, ByteBuffer& source)
{
    bool haveSource = false;
    if (info) {
        uint32_t length = 0;
        int64_t offset = matchWindow(info, window, w, p, &length);
        if (offset >= 0 && length > 0 && source.Reserve(length) && base.SeekTo(uint32_t(offset))
            && VKReadFull(base, source.data(), length) == int64_t(length)) {
            disc.data = source.data();
            disc.size = length;
            haveSource = true;
            uint8_t frame[9] = {SCM_SOURCE_BASE};
            deltaPutBE32(frame + 1, length);
            deltaPutBE32(frame + 5, uint32_t(offset));
            if (!WriteAll(delta, frame, sizeof frame))
                return DELTA_ERR_WRITE;
        }
    }
    if (!haveSource) {
        const uint8_t flag = SCM_SOURCE_NONE;
        if (!WriteAll(delta, &flag, 1))
            return DELTA_ERR_WRITE;
    }
    if (!deltaDiscipline(handle, haveSource ? &disc : nullptr))
        return DELTA_ERR_NO_HANDLE;
    uint8_t* encoding = nullptr;
    const int n = diffFiles(handle, window, w, &encoding);
    if (n < 0)
        return n;
    uint8_t length[4];
    deltaPutBE32(length, uint32_t(n));
    if (!WriteAll(delta, length, 4) || !WriteAll(delta, encoding, uint32_t(n)))
        return DELTA_ERR_WRITE;
    return 0;
}

// Reads the source segment of a chunk into source; 0 or a status.
int ReadSegment(uint8_t flag, uint32_t length, uint32_t offset, CKRFile& base, CKRFile& out,
                uint64_t written, const uint8_t* previous, uint64_t previousStart, uint32_t previousLength,
                std::vector<uint8_t>& source)
{
    // A segment must lie inside what it is taken from: checked before any
    // memory is reserved for it.
    const uint64_t end = uint64_t(offset) + length;
    if (flag == SCM_SOURCE_BASE ? end > base.GetLength() : end > written)
        return DELTA_ERR_READ;
    try {
        if (source.size() < length)
            source.resize(length);
    } catch (const std::bad_alloc&) {
        return DELTA_ERR_SOURCE_MEMORY;
    }
    if (flag == SCM_SOURCE_BASE) {
        if (!base.SeekTo(offset) || VKReadFull(base, source.data(), length) != int64_t(length))
            return DELTA_ERR_READ;
        return 0;
    }
    if (offset >= previousStart && end <= previousStart + previousLength) {
        if (length)
            std::memcpy(source.data(), previous + (offset - previousStart), length);
        return 0;
    }
    if (!out.SeekTo(offset) || VKReadFull(out, source.data(), length) != int64_t(length)
        || !out.SeekTo(uint32_t(written)))
        return DELTA_ERR_READ;
    return 0;
}

// Replaces F's content by the SZLIB compression of it when that pays.
int CompressInPlace(CKRFile& f, int level, const CKRString& tempDir)
{
    const bool inMemory = f.IsMemFile();
    std::unique_ptr<CKRFile> temp;
    if (inMemory)
        temp = std::make_unique<CKRMemFile>();
    else
        temp = std::make_unique<CKRFile>(CKRString(""));
    if ((!inMemory && !temp->CreateTempFile(tempDir)) || !temp->OpenReadWriteCreate()) {
        f.Close();
        temp->Remove();
        return DELTA_ERR_TEMP_OPEN;
    }
    f.Close();
    const uint64_t length = f.GetLength();
    uint32_t limit = uint32_t(std::min<uint64_t>(length * 3 / 4, UINT32_MAX));
    if (limit == 0)
        limit = uint32_t(std::min<uint64_t>(length, UINT32_MAX));
    CVKCompressor compressor;
    compressor.SetLevel(level >= 1 && level <= 9 ? level : 6);
    compressor.SetLimit(limit);
    const int status = compressor.CompressFile(f, *temp);
    f.Close();
    temp->Close();
    if (status != VK_COMPRESS_OK) {
        temp->Remove();
        return 0;
    }
    if (inMemory) {
        f.Remove();
        static_cast<CKRMemFile&>(f).StealContentsFrom(static_cast<CKRMemFile&>(*temp));
    } else {
        // F now names the compressed file where the temporary was made.
        f.Remove();
        f.Initialize(temp->GetFileName());
        f.m_errorText = temp->m_errorText;
    }
    return 0;
}

void LogFailure(const char* format, CKRFile& file, int status)
{
    char text[2048];
    std::snprintf(text, sizeof text, format, file.GetFileName().GetSafeStringPtr(),
                  file.GetErrorText().GetSafeStringPtr());
    LogMessage(1, text, status, nullptr, nullptr);
}

// A temporary holding the decompressed form of a compressed file: a memory
// file for small inputs, a disk file in the default temporary place else.
std::unique_ptr<CKRFile> MakeTemporary(uint64_t compressedLength)
{
    if (compressedLength <= kDecompressInMemoryMax)
        return std::make_unique<CKRMemFile>();
    auto temp = std::make_unique<CKRFile>(CKRString(""));
    if (!temp->CreateTempFile(CKRString("")))
        return nullptr;
    return temp;
}

// Decompresses `file` into a new temporary; 0, the temporary-open status or
// the decompression status.
int DecompressToTemporary(CKRFile& file, std::unique_ptr<CKRFile>& temp, int failStatus)
{
    temp = MakeTemporary(file.GetLength());
    if (!temp || !temp->OpenReadWriteCreate())
        return RECON_ERR_TEMP_OPEN;
    CVKDecompressor decompressor;
    if (decompressor.DecompressFile(file, *temp) != VK_DECOMPRESS_OK)
        return failStatus;
    return 0;
}


// Copies the work counters of a writer's handle and source-selection data
// into *work when it goes out of scope, on every path.
class WorkReport
{
public:
    WorkReport(SCMDeltaWork* work, const Delta_t* handle, const winInfo* info)
        : m_work(work), m_handle(handle), m_info(info) {}
    ~WorkReport()
    {
        if (!m_work)
            return;
        const _DeltaDiff_s* state = m_handle ? m_handle->data : nullptr;
        m_work->chainVisits = state ? state->chainVisits : 0;
        m_work->bytesCompared = state ? state->bytesCompared : 0;
        m_work->signaturePairs = m_info ? m_info->signaturePairs : 0;
    }
    WorkReport(const WorkReport&) = delete;
    WorkReport& operator=(const WorkReport&) = delete;

private:
    SCMDeltaWork* m_work;      // not owned; may be null
    const Delta_t* m_handle;   // outlives this object
    const winInfo* m_info;     // outlives this object; may be null
};

int SCMdiffFilesImpl(CKRFile& base, CKRFile& newFile, CKRFile& delta, SCMDeltaWork* work)
{
    ByteBuffer data, source;  // a read of the new file; a window's source segment
    Deltadisc_t disc;  // declared before the handle, which points at it
    Handle handle(deltaOpen(nullptr, DeltaDiff));
    if (!handle)
        return DELTA_ERR_NO_HANDLE;
    std::unique_ptr<winInfo, WindowInfoFreer> info(
        createFileWindow(base, SCM_WINDOW_BLOCK_SIZE, SCM_WINDOW_SEGMENT_SIZE));
    const WorkReport report(work, handle.get(), info.get());

    const uint8_t header[SCM_DELTA_HEADER_SIZE] = {SCM_HEADER1, SCM_HEADER2, SCM_HEADER3,
                                                   SCM_HEADER4, SCM_HEADER4, 0};
    if (!WriteAll(delta, header, sizeof header))
        return DELTA_ERR_WRITE;

    uint32_t total = 0;
    for (;;) {
        uint32_t n = 0;
        const int read = ReadNext(newFile, data, n);
        if (read < 0)
            return read;
        if (n == 0)
            break;
        const uint32_t first = n <= kOneWindowMax ? n : kFirstWindow;
        int status = WriteWindow(handle.get(), disc, info.get(), base, delta, data.data(), first, total, source);
        if (status == 0 && first < n)
            status = WriteWindow(handle.get(), disc, info.get(), base, delta, data.data() + first, n - first,
                                 total + first, source);
        if (status < 0)
            return status;
        total += n;
    }
    return int(total);
}

int SCMundiffFilesImpl(CKRFile& base, CKRFile& delta, CKRFile& out, unsigned int& size, unsigned int& crc)
{
    size = 0;
    crc = 0xFFFFFFFF;
    uint8_t header[SCM_DELTA_HEADER_SIZE];
    if (VKReadFull(delta, header, 5) != 5 || header[0] != SCM_HEADER1 || header[1] != SCM_HEADER2
        || header[2] != SCM_HEADER3 || header[3] != SCM_HEADER4 || header[4] != SCM_HEADER4)
        return DELTA_ERR_READ;
    if (VKReadFull(delta, header + 5, 1) != 1)
        return DELTA_ERR_READ;
    Deltadisc_t disc;  // declared before the handle, which points at it
    Handle handle(deltaOpen(nullptr, DeltaUnDiff));
    if (!handle)
        return DELTA_ERR_DECODER_OPEN;

    std::vector<uint8_t> source, window;
    const uint8_t* previous = nullptr;  // last window's rebuilt bytes (decoder buffer)
    uint64_t previousStart = 0;
    uint32_t previousLength = 0;
    uint64_t total = 0;
    const uint64_t deltaLength = delta.GetLength();
    for (;;) {
        uint8_t flag;
        if (VKReadFull(delta, &flag, 1) != 1)
            break;
        bool haveSource = false;
        if (flag == SCM_SOURCE_BASE || flag == SCM_SOURCE_TARGET) {
            uint8_t frame[8];
            if (VKReadFull(delta, frame, 8) != 8)
                return DELTA_ERR_READ;
            const uint32_t length = deltaGetBE32(frame), offset = deltaGetBE32(frame + 4);
            int status = ReadSegment(flag, length, offset, base, out, total, previous, previousStart,
                                     previousLength, source);
            if (status < 0)
                return status;
            disc.data = source.data();
            disc.size = length;
            haveSource = true;
        } else if (flag != SCM_SOURCE_NONE) {
            return DELTA_ERR_SOURCE_FLAG;
        }
        deltaDiscipline(handle.get(), haveSource ? &disc : nullptr);

        uint8_t lengthBytes[4];
        if (VKReadFull(delta, lengthBytes, 4) != 4)
            return DELTA_ERR_READ;
        const uint32_t encodedLength = deltaGetBE32(lengthBytes);
        const int64_t position = delta.GetPosition();
        if (position >= 0 && uint64_t(position) + encodedLength > deltaLength)
            return DELTA_ERR_READ;  // longer than what is left: never reserved
        try {
            if (window.size() < uint64_t(encodedLength) + 128)
                window.resize(uint64_t(encodedLength) + 128, 0);
        } catch (const std::bad_alloc&) {
            return DELTA_ERR_WINDOW_MEMORY;
        }
        if (VKReadFull(delta, window.data(), encodedLength) != int64_t(encodedLength))
            return DELTA_ERR_READ;

        uint8_t* rebuilt = nullptr;
        const int n = undiffFiles(handle.get(), window.data(), encodedLength, &rebuilt);
        if (n < 0)
            return DELTA_ERR_WINDOW_DECODE;
        if (n > 0 && out.Write(rebuilt, unsigned(n)) != n)
            return DELTA_ERR_OUTPUT_WRITE;
        size += unsigned(n);
        crc = VKAddCRC32(crc, rebuilt, size_t(n));
        previous = rebuilt;
        previousStart = total;
        previousLength = uint32_t(n);
        total += uint32_t(n);
    }
    return int(total);
}

int dehydrateFilesImpl(CKRFile& base, CKRFile* newFile, CKRFile* delta, int archiveFileType, int level,
                   const CKRString& tempDir)
{
    if (newFile && delta) {
        if (!base.OpenReadOnly())
            return DELTA_ERR_BASE_OPEN;
        if (!newFile->OpenReadOnly()) {
            base.Close();
            return DELTA_ERR_NEW_OPEN;
        }
        if (!delta->OpenReadWriteCreate()) {
            base.Close();
            newFile->Close();
            return DELTA_ERR_DELTA_OPEN;
        }
        const int written = SCMdiffFilesImpl(base, *newFile, *delta, nullptr);
        base.Close();
        newFile->Close();
        if (written < 0) {
            delta->Close();
            return DELTA_ERR_MAKE_DELTA;
        }
        if (level == 0 || delta->GetLength() < kCompressFrom) {
            delta->Close();
            return 0;
        }
        return CompressInPlace(*delta, level, tempDir);
    }

    if (level == 0)
        return 0;
    if (archiveFileType == 1 && !CVKCompressor::IsFileCandidateForCompression(base, VK_COMPRESS_SZLIB))
        return 0;
    if (!base.OpenReadOnly())
        return DELTA_ERR_BASE_OPEN;
    return CompressInPlace(base, level, tempDir);
}

int reconstituteFilesImpl(CKRFile& base, CKRFile* delta, CKRFile& out, unsigned int& size, unsigned int& crc)
{
    size = 0;
    crc = 0xFFFFFFFF;
    if (delta && (!delta->OpenReadOnly() || delta->GetLength() == 0)) {
        delta->Close();
        delta = nullptr;
    }

    if (!delta) {
        if (!base.OpenReadOnly()) {
            LogFailure("reconstituteFiles - Could not open fileBase [%s] - error = %s", base, RECON_ERR_BASE_OPEN);
            return RECON_ERR_BASE_OPEN;
        }
        if (!out.OpenReadWriteCreate()) {
            LogFailure("reconstituteFiles - Could not open fileOut [%s] - error = %s", out, RECON_ERR_OUTPUT_OPEN);
            base.Close();
            return RECON_ERR_OUTPUT_OPEN;
        }
        int status = RECON_NOTHING_TO_DO;
        if (CVKDecompressor::IsFileCompressed(base)) {
            CVKDecompressor decompressor;
            status = decompressor.DecompressFile(base, out) == VK_DECOMPRESS_OK ? 0 : RECON_ERR_BASE_DECOMPRESS;
            if (status == 0) {
                size = decompressor.GetBytesProduced();
                crc = decompressor.GetCRC();
            }
        }
        base.Close();
        out.Close();
        return status;
    }

    if (!out.OpenReadWriteCreate()) {
        LogFailure("reconstituteFiles - Could not open fileOut [%s] - error = %s", out, RECON_ERR_OUTPUT_OPEN);
        delta->Close();
        return RECON_ERR_OUTPUT_OPEN;
    }
    if (!base.OpenReadOnly()) {
        LogFailure("reconstituteFiles - Could not open fileBase to apply delta to [%s] - error = %s", base,
                   RECON_ERR_BASE_OPEN);
        delta->Close();
        out.Close();
        return RECON_ERR_BASE_OPEN;
    }

    std::unique_ptr<CKRFile> deltaTemp, baseTemp;
    int status = 0;
    if (CVKDecompressor::IsFileCompressed(*delta))
        status = DecompressToTemporary(*delta, deltaTemp, RECON_ERR_DELTA_DECOMPRESS);
    if (status == 0 && CVKDecompressor::IsFileCompressed(base))
        status = DecompressToTemporary(base, baseTemp, RECON_ERR_BASE_DECOMPRESS);
    if (status == 0) {
        CKRFile& useBase = baseTemp ? *baseTemp : base;
        CKRFile& useDelta = deltaTemp ? *deltaTemp : *delta;
        useBase.SeekToBegin();
        useDelta.SeekToBegin();
        const int n = SCMundiffFilesImpl(useBase, useDelta, out, size, crc);
        if (n < 0)
            status = n;
    }
    base.Close();
    delta->Close();
    out.Close();
    for (auto* temp : {&deltaTemp, &baseTemp})
        if (*temp)
            (*temp)->Remove();
    return status;
}

// Runs an operation; an exception is logged and answered with `failure`.
template <typename Fn>
int Guarded(const char* name, int failure, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        LogMessageForException(1, name, failure, nullptr, nullptr);
        return failure;
    }
}

}  // namespace

int SCMdiffFiles(CKRFile& base, CKRFile& newFile, CKRFile& delta)
{
    return SCMdiffFiles(base, newFile, delta, nullptr);
}

int SCMdiffFiles(CKRFile& base, CKRFile& newFile, CKRFile& delta, SCMDeltaWork* work)
{
    return Guarded("SCMdiffFiles", DELTA_ERR_NO_HANDLE,
                   [&] { return SCMdiffFilesImpl(base, newFile, delta, work); });
}

int SCMundiffFiles(CKRFile& base, CKRFile& delta, CKRFile& out, unsigned int& size, unsigned int& crc)
{
    return Guarded("SCMundiffFiles", DELTA_ERR_WINDOW_DECODE,
                   [&] { return SCMundiffFilesImpl(base, delta, out, size, crc); });
}

int dehydrateFiles(CKRFile& base, CKRFile* newFile, CKRFile* delta, int archiveFileType, int level,
                   const CKRString& tempDir)
{
    return Guarded("dehydrateFiles", DELTA_ERR_MAKE_DELTA,
                   [&] { return dehydrateFilesImpl(base, newFile, delta, archiveFileType, level, tempDir); });
}

int reconstituteFiles(CKRFile& base, CKRFile* delta, CKRFile& out, unsigned int& size, unsigned int& crc)
{
    return Guarded("reconstituteFiles", DELTA_ERR_WINDOW_DECODE,
                   [&] { return reconstituteFilesImpl(base, delta, out, size, crc); });
}

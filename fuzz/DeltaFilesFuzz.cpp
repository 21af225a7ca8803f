// libFuzzer target: the delta file reader (SCMundiffFiles) on arbitrary
// bytes, over memory files: the header, the chunk framing, source segments
// read from the base or from the output rebuilt so far, and the windows.
// The first byte's low bit puts a valid header in front of the delta (so
// that most runs get past it) or leaves the input as it is; the next two
// bytes choose how much of the rest is the base; the remainder is the delta
// file. Whatever the bytes, the reader must stay inside its buffers, and
// the size and CRC it reports must be those of what it wrote.
#include "DeltaFiles.h"
#include "DeltaFormat.h"
#include "KRMemFile.h"
#include "VKDecompressor.h"

#include <cstddef>
#include <cstdint>

namespace {

// An output that refuses to grow past 4 MB: a few bytes of RUN chunks can
// ask for gigabytes, and the reader must stop at the failed write.
class BoundedOutput : public CKRMemFile
{
public:
    int Write(const void* data, unsigned int count) override
    {
        if (uint64_t(GetPosition()) + count > (4u << 20))
            return -1;
        return CKRMemFile::Write(data, count);
    }
};

void Fill(CKRMemFile& file, const uint8_t* bytes, size_t n)
{
    file.OpenReadWriteCreate();
    if (n > 0)
        file.Write(bytes, unsigned(n));
    file.SeekToBegin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool withHeader = data[0] & 1;
    const size_t baseLength = (size_t(data[1]) << 8 | data[2]) % (size - 2);
    const uint8_t* rest = data + 3 + baseLength;
    const size_t restLength = size - 3 - baseLength;

    CKRMemFile base, delta;
    BoundedOutput out;
    Fill(base, data + 3, baseLength);
    delta.OpenReadWriteCreate();
    if (withHeader) {
        const uint8_t header[SCM_DELTA_HEADER_SIZE] = {SCM_HEADER1, SCM_HEADER2, SCM_HEADER3,
                                                       SCM_HEADER4, SCM_HEADER4, 0};
        delta.Write(header, sizeof header);
    }
    if (restLength > 0)
        delta.Write(rest, unsigned(restLength));
    delta.SeekToBegin();
    out.OpenReadWriteCreate();

    unsigned int written = 0, crc = 0;
    const int n = SCMundiffFiles(base, delta, out, written, crc);
    const unsigned int length = out.GetLength();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.GetContents());
    if (written != length || (n >= 0 && unsigned(n) != length))
        __builtin_trap();
    if (crc != (length ? VKAddCRC32(0xFFFFFFFF, bytes, length) : 0xFFFFFFFFu))
        __builtin_trap();
    return 0;
}

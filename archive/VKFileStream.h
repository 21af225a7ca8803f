// Adapters that let the compressor, the decompressor and the delta file
// operations read and write CKRFile objects (disk or memory) through the
// byte streams of VKStream.h.
#pragma once

#include "KRFile.h"
#include "KRMemFile.h"
#include "VKStream.h"

#include <climits>

// Reads from the file's current position.
class VKFileInput : public VKInput
{
public:
    explicit VKFileInput(CKRFile& file) : m_file(file) {}
    int64_t Read(uint8_t* buffer, uint32_t n) override
    {
        int got = m_file.Read(buffer, n > uint32_t(INT_MAX) ? uint32_t(INT_MAX) : n);
        return got < 0 ? -1 : int64_t(got);
    }

private:
    CKRFile& m_file;  // not owned, kept open by the caller
};

// Writes at the file's current position; a memory file reserves its room
// in advance when told the expected size.
class VKFileOutput : public VKOutput
{
public:
    explicit VKFileOutput(CKRFile& file) : m_file(file) {}
    bool Write(const uint8_t* bytes, uint32_t n) override
    {
        return n == 0 || m_file.Write(bytes, n) == int(n);
    }
    void Reserve(uint64_t n) override
    {
        if (m_file.IsMemFile() && n > 0 && n <= UINT_MAX)
            static_cast<CKRMemFile&>(m_file).GrowTo(unsigned(n));
    }

private:
    CKRFile& m_file;  // not owned, kept open by the caller
};

// Reads exactly n bytes unless the file ends: the count read, or -1 when a
// read fails.
inline int64_t VKReadFull(CKRFile& file, uint8_t* buffer, uint32_t n)
{
    VKFileInput in(file);
    return VKReadFull(in, buffer, n);
}

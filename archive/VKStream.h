// The byte streams that the compressor, the decompressor and the delta
// file operations run over: a source of bytes read in blocks and a sink of
// bytes written in blocks, with forms over memory for the buffer
// operations, tests and fuzzing. The file-level operations adapt CKRFile
// objects to them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class VKInput
{
public:
    virtual ~VKInput() = default;
    // Reads up to n bytes: the count read, 0 at the end, -1 on failure.
    virtual int64_t Read(uint8_t* buffer, uint32_t n) = 0;
};

class VKOutput
{
public:
    virtual ~VKOutput() = default;
    // Writes n bytes; false on failure (a short write).
    virtual bool Write(const uint8_t* bytes, uint32_t n) = 0;
    // A hint that about n bytes will be written in all; may be ignored.
    virtual void Reserve(uint64_t /*n*/) {}
};

// Reads from a byte range the caller keeps alive.
class VKMemoryInput : public VKInput
{
public:
    VKMemoryInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int64_t Read(uint8_t* buffer, uint32_t n) override
    {
        size_t k = m_size - m_pos < n ? m_size - m_pos : n;
        if (k)
            std::memcpy(buffer, m_data + m_pos, k);
        m_pos += k;
        return int64_t(k);
    }

private:
    const uint8_t* m_data;  // not owned
    size_t m_size;
    size_t m_pos = 0;
};

// Appends to a vector the caller keeps alive.
class VKVectorOutput : public VKOutput
{
public:
    explicit VKVectorOutput(std::vector<uint8_t>& out) : m_out(out) {}
    bool Write(const uint8_t* bytes, uint32_t n) override
    {
        m_out.insert(m_out.end(), bytes, bytes + n);
        return true;
    }
    void Reserve(uint64_t n) override
    {
        if (n <= (uint64_t(1) << 30))
            m_out.reserve(m_out.size() + size_t(n));
    }

private:
    std::vector<uint8_t>& m_out;  // not owned
};

// Reads exactly n bytes unless the input ends: the count read, or -1 when
// a read fails.
inline int64_t VKReadFull(VKInput& in, uint8_t* buffer, uint32_t n)
{
    uint32_t got = 0;
    while (got < n) {
        int64_t k = in.Read(buffer + got, n - got);
        if (k < 0)
            return -1;
        if (k == 0)
            break;
        got += uint32_t(k);
    }
    return got;
}

// Running CRC-32 (zlib's polynomial) in which 0xFFFFFFFF stands for "no byte
// added yet": the first bytes start a new CRC, later ones continue it.
uint32_t VKAddCRC32(uint32_t running, const uint8_t* bytes, size_t n);

// Expected request-buffer bodies, built field by field the way a record's
// writer appends them: ByteImage().u32(5).u8(1).u8(0).str("abc").dt(true, 86400.0).
// Every record test compares a written body with one of these, and feeds
// one to a reader. Integers are little-endian, strings a u32 byte count and
// the UTF-8 bytes, a date-time a set byte and an IEEE double.
#pragma once

#include "KRReqBuffer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class ByteImage
{
public:
    ByteImage() = default;
    ByteImage(std::initializer_list<uint8_t> raw) : m_bytes(raw) {}

    ByteImage& u8(uint8_t v) { m_bytes.push_back(v); return *this; }
    ByteImage& i16(int16_t v) { return le(static_cast<uint16_t>(v), 2); }
    ByteImage& u16(uint16_t v) { return le(v, 2); }
    ByteImage& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
    ByteImage& u32(uint32_t v) { return le(v, 4); }
    ByteImage& f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }

    // A string: u32 byte count, then the UTF-8 bytes without terminator.
    ByteImage& str(std::string_view utf8)
    {
        u32(static_cast<uint32_t>(utf8.size()));
        m_bytes.insert(m_bytes.end(), utf8.begin(), utf8.end());
        return *this;
    }
    // A date-time: the set byte, then the seconds since 0000-01-01 as a double.
    ByteImage& dt(bool set, double seconds) { return u8(set ? 1 : 0).f64(seconds); }
    // An unset date-time as a default record holds it.
    ByteImage& dtUnset() { return dt(false, 0.0); }
    // The record base: record id, requires-save byte, marked-for-deletion byte.
    ByteImage& base(uint32_t recordId = 0xFFFFFFFF, uint8_t requiresSave = 0, uint8_t marked = 0)
    {
        return u32(recordId).u8(requiresSave).u8(marked);
    }
    // The count of an absent list.
    ByteImage& absent() { return i32(-1); }
    ByteImage& raw(std::initializer_list<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    ByteImage& append(const ByteImage& other)
    {
        m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

    // The first n bytes, for truncation tests.
    ByteImage Prefix(size_t n) const
    {
        ByteImage cut;
        cut.m_bytes.assign(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, m_bytes.size())));
        return cut;
    }

    // The body of a request buffer (everything after the 11-byte header).
    static ByteImage BodyOf(const CKRReqBuffer& buffer)
    {
        ByteImage image;
        const uint32_t length = buffer.GetLength();
        const uint8_t* data = buffer.GetBufferPtr();
        if (data != nullptr && length > kHeaderSize)
            image.m_bytes.assign(data + kHeaderSize, data + length);
        return image;
    }

    // Makes buffer a fresh UTF-8 request buffer whose body holds these
    // bytes, positioned at the start of the body for reading.
    void FillBuffer(CKRReqBuffer& buffer) const
    {
        buffer.ClearBuffer();
        if (!m_bytes.empty())
            buffer.AddDetail(m_bytes.data(), static_cast<unsigned int>(m_bytes.size()));
        buffer.m_nPosition = kHeaderSize;
    }

    std::string Hex() const
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (size_t i = 0; i < m_bytes.size(); ++i)
        {
            if (i != 0)
                text += ' ';
            text += digits[m_bytes[i] >> 4];
            text += digits[m_bytes[i] & 0xF];
        }
        return text;
    }

    // The bytes an independent encoder prints as hex (two digits a byte,
    // separated by blanks) when command runs; empty when it cannot run.
    static ByteImage FromHexCommand(const std::string& command)
    {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ByteImage image;
        if (!pipe)
            return image;
        unsigned int byte = 0;
        while (fscanf(pipe.get(), "%2X", &byte) == 1)
            image.u8(static_cast<uint8_t>(byte));
        return image;
    }

    bool operator==(const ByteImage& other) const { return m_bytes == other.m_bytes; }

    static constexpr uint32_t kHeaderSize = 11;

private:
    ByteImage& le(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }

    std::vector<uint8_t> m_bytes;
};

// GoogleTest prints images as hex so that a failed comparison shows the bytes.
inline void PrintTo(const ByteImage& image, std::ostream* os)
{
    *os << "[" << image.size() << " bytes] " << image.Hex();
}

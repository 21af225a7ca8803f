// Small UTF-8 helpers shared by the CKRString sources; not a public API.
#pragma once

#include <clocale>
#include <cstdint>
#include <locale.h>
#include <string>

namespace KRUtf8 {

// Sequence length announced by a first byte (0x80-0xBF count as one).
inline unsigned int SequenceLength(unsigned char first)
{
    if (first < 0xC0)
        return 1;
    if (first < 0xE0)
        return 2;
    if (first < 0xF0)
        return 3;
    if (first < 0xF8)
        return 4;
    if (first < 0xFC)
        return 5;
    return 6;
}

inline bool IsContinuation(unsigned char b)
{
    return b >= 0x80 && b <= 0xBF;
}

// Code point of a sequence already known to be well-formed.
inline uint32_t Decode(const unsigned char* p, unsigned int n)
{
    static const unsigned char kFirstMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = p[0] & kFirstMask[n];
    for (unsigned int i = 1; i < n; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    return code;
}

// Appends the UTF-8 form of a code point up to 0x10FFFF.
inline void Encode(uint32_t code, std::string& out)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The "C" locale object used for number texts.
inline locale_t CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// Switches this thread to the C locale for its lifetime.
class ScopedCLocale
{
public:
    ScopedCLocale() : m_previous(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(m_previous); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t m_previous;    // the thread's locale before
};

}  // namespace KRUtf8

// CKRString text encodings: the checks that decide an encoding, the
// conversions into and out of UTF-8, and the conversion cache.
#include "KRString.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KRUtf8.h"

namespace {

// Stands in for what cannot be decoded or represented in the Unicode forms; the single-byte forms
// use '?' or '@' instead.
const uint32_t kReplacementChar = 0xFFFD;

// Windows-1252 characters of the bytes 0x80-0xFF; 0 marks the five bytes
// the code page leaves undefined.
const uint16_t kWindows1252High[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// The bytes of 0x80-0x9F that Windows-1252 defines: the sign that a
// non-UTF-8 text is Windows-1252 rather than Latin-1.
bool IsWindows1252Only(unsigned char b)
{
    // The range test comes first and keeps the table index valid. The byte 0x80 passes, while 0x81
    // has a 0 in the table and does not.
    return b >= 0x80 && b <= 0x9F && kWindows1252High[b - 0x80] != 0;
}

// Turns the marker for "up to the terminator" into a real count. The text must not be null, so
// callers test that first.
unsigned int LengthOf(const char* text, unsigned int n)
{
    return n == CKRString::kToTerminator ? static_cast<unsigned int>(std::strlen(text)) : n;
}

// Walks the well-formed sequences of a text of n bytes, handing each code
// to take; stops at the first ill-formed sequence or one that runs past n.
template <class Take>
void DecodeUntilIllFormed(const unsigned char* text, unsigned int n, Take take)
{
    unsigned int pos = 0;
    while (pos < n) {
        unsigned int len = KRUtf8::SequenceLength(text[pos]);
        // The length is checked against the bytes left before the sequence is read. A length of 0
        // counts as illegal, so pos moves on in every round that goes through.
        if (len > n - pos || !CKRString::IsLegalUTF8Sequence(text + pos, len))
            return;
        take(KRUtf8::Decode(text + pos, len));
        pos += len;
    }
}

}  // namespace

// ---- Checks -----------------------------------------------------------------

bool CKRString::IsLegalUTF8Sequence(const unsigned char* bytes, unsigned int n)
{
    if (!bytes || n < 1 || n > 4)
        return false;
    for (unsigned int i = 1; i < n; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    }
    unsigned char first = bytes[0];
    // The first byte may not be a continuation byte (0x80-0xBF), nor 0xC0 or 0xC1, which could
    // only start overlong forms, nor above 0xF4, which would lead past U+10FFFF.
    if ((first >= 0x80 && first < 0xC2) || first > 0xF4)
        return false;
    if (n >= 2) {
        unsigned char second = bytes[1];
        // Some first bytes narrow the range of the second. After 0xE0 and 0xF0 low values would be
        // overlong forms, after 0xED high values would be surrogates, and after 0xF4 high values
        // would pass U+10FFFF.
        if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F) ||
            (first == 0xF0 && second < 0x90) || (first == 0xF4 && second > 0x8F))
            return false;
    }
    return true;
}

// An empty text is legal, a null pointer is not. A 0 byte inside the n bytes counts as an ordinary
// character.
bool CKRString::IsLegalUTF8String(const unsigned char* bytes, unsigned int n)
{
    if (!bytes)
        return false;
    unsigned int pos = 0;
    while (pos < n) {
        unsigned int len = KRUtf8::SequenceLength(bytes[pos]);
        if (len > n - pos || !IsLegalUTF8Sequence(bytes + pos, len))
            return false;
        pos += len;
    }
    return true;
}

bool CKRString::IsLegalUTF8String(const unsigned char* text)
{
    return text && IsLegalUTF8String(text, static_cast<unsigned int>(std::strlen(reinterpret_cast<const char*>(text))));
}

// One byte that fits is enough. Legal UTF-8 can hold such bytes too, for example C3 80, so the
// answer means something only for a text that has already failed the UTF-8 check.
bool CKRString::IsProbableWindows1252String(const char* bytes, unsigned int n)
{
    if (!bytes)
        return false;
    for (unsigned int i = 0; i < n && bytes[i] != 0; ++i) {
        if (IsWindows1252Only(static_cast<unsigned char>(bytes[i])))
            return true;
    }
    return false;
}

bool CKRString::IsProbableWindows1252String(const char* text)
{
    return text && IsProbableWindows1252String(text, static_cast<unsigned int>(std::strlen(text)));
}

// ---- Into UTF-8 ---------------------------------------------------------------

namespace {

// Converts a single-byte text of n bytes (up to its first 0), each byte
// giving the code point map(byte), into UTF-8.
template <class Map>
std::string FromSingleByte(const char* bytes, unsigned int n, Map map)
{
    std::string out;
    // Only a first guess at the size. A byte can need up to three bytes, as 0x80 in Windows-1252
    // becomes E2 82 AC, and the string then grows by itself.
    out.reserve(size_t(n) + 5);
    for (unsigned int i = 0; i < n && bytes[i] != 0; ++i)
        KRUtf8::Encode(map(static_cast<unsigned char>(bytes[i])), out);
    return out;
}

}  // namespace

void CKRString::SetFromLatin1(const char* bytes, unsigned int n)
{
    if (!bytes) {
        SetFromUTF8(nullptr, 0);
        return;
    }
    // In Latin-1 the byte value is the code point, so 0xE9 becomes U+00E9, stored as C3 A9.
    std::string out = FromSingleByte(bytes, LengthOf(bytes, n), [](unsigned char b) { return uint32_t(b); });
    StoreUTF8(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned int>(out.size()));
}

void CKRString::SetFromWindows1252(const char* bytes, unsigned int n)
{
    if (!bytes) {
        SetFromUTF8(nullptr, 0);
        return;
    }
    std::string out = FromSingleByte(bytes, LengthOf(bytes, n), [](unsigned char b) {
        // Both returns are cast to uint32_t because a lambda without a stated return type needs
        // the same type from each.
        if (b < 0x80)
            return uint32_t(b);
        uint16_t code = kWindows1252High[b - 0x80];
        // The five undefined bytes have 0 in the table and turn into '?', so no 0 is written into
        // the text.
        return uint32_t(code ? code : '?');
    });
    StoreUTF8(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned int>(out.size()));
}

// Decodes with mbtowc, so the result depends on the C locale in force at the time of the call. The
// characters are gathered as code points and then go through SetFromUTF32.
void CKRString::SetFromLocal8Bit(const char* bytes, unsigned int n)
{
    // The null test must come first, since LengthOf reads the text.
    if (!bytes || (n = LengthOf(bytes, n)) == 0) {
        SetFromUTF8(nullptr, 0);
        return;
    }
    std::vector<unsigned int> codes;
    codes.reserve(n);
    (void)mbtowc(nullptr, nullptr, 0);    // reset the shift state
    unsigned int pos = 0;
    while (pos < n) {
        wchar_t wc = 0;
        unsigned int ahead = n - pos < 5 ? n - pos : 5;
        int used = mbtowc(&wc, bytes + pos, ahead);
        // Bytes the locale cannot decode, or a character cut off at the end, give one '@' for a
        // single byte. The shift state is reset because it cannot be relied on after a failure.
        if (used < 0) {
            codes.push_back('@');
            ++pos;
            (void)mbtowc(nullptr, nullptr, 0);
            continue;
        }
        if (used == 0 || wc == 0)
            break;
        codes.push_back(static_cast<unsigned int>(wc));
        pos += static_cast<unsigned int>(used);
    }
    SetFromUTF32(codes.data(), static_cast<unsigned int>(codes.size()));
}

// Converts up to n units and stops at a 0 or at a surrogate without its partner; what came before
// is kept. With swap set, the units are in the other byte order.
void CKRString::SetFromUCS2(const unsigned short* units, unsigned int n, bool swap)
{
    if (!units) {
        SetFromUTF8(nullptr, 0);
        return;
    }
    auto unitAt = [&](unsigned int i) -> uint32_t {
        unsigned short u = units[i];
        // The shift works on an int, and the cast to 16 bits cuts off what moved too high: 0x4100
        // becomes 0x0041.
        return swap ? uint16_t((u >> 8) | (u << 8)) : u;
    };
    std::string out;
    out.reserve(size_t(n) * 2 + 2);
    for (unsigned int i = 0; i < n; ++i) {
        uint32_t u = unitAt(i);
        if (u == 0)
            break;
        if (u >= 0xDC00 && u <= 0xDFFF)
            break;    // low surrogate on its own
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= n)
                break;
            uint32_t low = unitAt(i + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                break;
            // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of i then passes over the second unit.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        KRUtf8::Encode(u, out);
    }
    StoreUTF8(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned int>(out.size()));
}

void CKRString::SetFromUCS2(const unsigned short* units)
{
    unsigned int n = 0;
    // A null pointer is passed on with a count of 0 and handled by the call below.
    if (units) {
        while (units[n])
            ++n;
    }
    SetFromUCS2(units, n, false);
}

void CKRString::SetFromUTF32(const unsigned int* codes, unsigned int n)
{
    if (!codes) {
        SetFromUTF8(nullptr, 0);
        return;
    }
    std::string out;
    out.reserve(size_t(n) * 2);
    for (unsigned int i = 0; i < n; ++i) {
        uint32_t code = codes[i];
        // A 0 or a surrogate ends the text, whereas a code above U+10FFFF only becomes U+FFFD and
        // the conversion goes on.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
            break;
        KRUtf8::Encode(code > 0x10FFFF ? kReplacementChar : code, out);
    }
    StoreUTF8(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned int>(out.size()));
}

void CKRString::SetFromUTF32(const unsigned int* codes)
{
    unsigned int n = 0;
    if (codes) {
        while (codes[n])
            ++n;
    }
    SetFromUTF32(codes, n);
}

void CKRString::InitializeFromLatin1(const char* bytes, unsigned int n)
{
    SetFromLatin1(bytes, n);
}

void CKRString::InitializeFromWindows1252(const char* bytes, unsigned int n)
{
    SetFromWindows1252(bytes, n);
}

void CKRString::InitializeFromUTF8(const char* bytes, unsigned int n)
{
    // The marker is turned into a real count here, before SetFromUTF8 gets it.
    if (bytes && n == kToTerminator)
        n = static_cast<unsigned int>(std::strlen(bytes));
    SetFromUTF8(reinterpret_cast<const unsigned char*>(bytes), n);
}

void CKRString::InitializeFromLocal8Bit(const char* bytes, unsigned int n)
{
    SetFromLocal8Bit(bytes, n);
}

void CKRString::Initialize(const char* bytes, unsigned int n)
{
    if (!bytes) {
        SetFromUTF8(nullptr, 0);
        return;
    }
    // Done once, so that the checks and the conversion below all work on the same real count.
    n = LengthOf(bytes, n);
    // The strictest test comes first. A lone 0xE9 fails as UTF-8, lies outside 0x80-0x9F and is
    // read as Latin-1, while a lone 0x93 is read as Windows-1252. Testing for Windows-1252 first
    // would misread much valid UTF-8.
    if (IsLegalUTF8String(reinterpret_cast<const unsigned char*>(bytes), n))
        SetFromUTF8(reinterpret_cast<const unsigned char*>(bytes), n);
    else if (IsProbableWindows1252String(bytes, n))
        SetFromWindows1252(bytes, n);
    else
        SetFromLatin1(bytes, n);
}

// ---- Out of UTF-8 ---------------------------------------------------------------

const char* CKRString::GetLatin1Ptr() const
{
    // With as many characters as bytes, each character takes one byte, and the text can serve as
    // its own Latin-1 form without a cache.
    if (GetCharLength() == m_nByteLength)
        return GetSafeStringPtr();
    // The flag tells which form the single cache holds: 0x1 Latin-1, 0x2 UCS-2, 0x4 local 8-bit,
    // 0x8 UTF-32. Asking for another form reuses the cache, so a pointer returned earlier should
    // not be kept across such a call or a change of the text.
    if (ConversionFlags() == 0x1)
        return reinterpret_cast<const char*>(m_pConversionCache->GetBufferPtr());
    // Each byte written uses up at least one byte of the text, so the length plus a terminator is
    // enough.
    unsigned char* const start = CacheFor(0x1, uint64_t(m_nByteLength) + 1);
    if (!start)
        return static_cast<const char*>(EmptyConvertedForm());
    unsigned char* out = start;
    // One byte per character: its code up to U+00FF, else one '?'; each
    // byte that begins no well-formed sequence gives one '?' as well.
    const unsigned char* text = m_pData;
    unsigned int i = 0;
    while (i < m_nByteLength) {
        unsigned char b = text[i];
        unsigned int len = KRUtf8::SequenceLength(b);
        if (b < 0x80) {
            *out++ = b;
            ++i;
        } else if (len <= m_nByteLength - i && IsLegalUTF8Sequence(text + i, len)) {
            uint32_t code = KRUtf8::Decode(text + i, len);
            *out++ = static_cast<unsigned char>(code <= 0xFF ? code : '?');
            i += len;
        } else {
            *out++ = '?';
            ++i;
        }
    }
    *out = 0;
    return reinterpret_cast<const char*>(start);
}

const unsigned short* CKRString::GetUCS2Ptr() const
{
    if (ConversionFlags() == 0x2)
        return reinterpret_cast<const unsigned short*>(m_pConversionCache->GetBufferPtr());
    // One unit for each byte is the most that can be needed, since a sequence of four bytes gives
    // only two units. The sum is done in 64 bits so that a long text cannot overflow it.
    auto* const start = reinterpret_cast<unsigned short*>(CacheFor(0x2, 2 * uint64_t(m_nByteLength) + 2));
    if (!start)
        return static_cast<const unsigned short*>(EmptyConvertedForm());
    unsigned short* out = start;
    // Unlike GetLatin1Ptr, which writes '?' and goes on, this form ends at the first ill-formed
    // sequence.
    DecodeUntilIllFormed(m_pData, m_nByteLength, [&out](uint32_t code) {
        if (code < 0x10000) {
            *out++ = static_cast<unsigned short>(code >= 0xD800 && code <= 0xDFFF ? kReplacementChar : code);
        } else if (code > 0x10FFFF) {
            *out++ = static_cast<unsigned short>(kReplacementChar);
        } else {
            code -= 0x10000;
            *out++ = static_cast<unsigned short>(0xD800 + (code >> 10));
            *out++ = static_cast<unsigned short>(0xDC00 + (code & 0x3FF));
        }
    });
    *out = 0;
    return start;
}

const unsigned int* CKRString::GetUTF32Ptr() const
{
    if (ConversionFlags() == 0x8)
        return reinterpret_cast<const unsigned int*>(m_pConversionCache->GetBufferPtr());
    // At most one code of four bytes for each byte of text, plus the terminator, again counted in
    // 64 bits.
    auto* const start = reinterpret_cast<unsigned int*>(CacheFor(0x8, (uint64_t(m_nByteLength) + 1) * 4));
    if (!start)
        return static_cast<const unsigned int*>(EmptyConvertedForm());
    unsigned int* out = start;
    DecodeUntilIllFormed(m_pData, m_nByteLength, [&out](uint32_t code) {
        bool replace = (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
        *out++ = replace ? kReplacementChar : code;
    });
    *out = 0;
    return start;
}

const char* CKRString::GetLocal8BitPtr() const
{
    if (ConversionFlags() == 0x4)
        return reinterpret_cast<const char*>(m_pConversionCache->GetBufferPtr());
    // The UTF-32 form leaves the cache before the cache takes the result.
    std::vector<unsigned int> codes;
    for (const unsigned int* code = GetUTF32Ptr(); *code; ++code)
        codes.push_back(*code);
    // The terminator is converted along with the text, so that wctomb can also write the bytes
    // that return to the initial shift state.
    codes.push_back(0);
    std::string out;
    out.reserve(size_t(m_nByteLength) + 6);
    (void)wctomb(nullptr, 0);    // reset the shift state
    for (unsigned int code : codes) {
        char bytes[MB_LEN_MAX];
        // A character the locale cannot express gives '@'. The range is tested first, so that the
        // cast to wchar_t is not tried on larger values.
        int n = code > 0x7FFFFFFF ? -1 : wctomb(bytes, static_cast<wchar_t>(code));
        if (n < 0)
            out += '@';
        else
            out.append(bytes, static_cast<size_t>(n));
    }
    // Makes sure that the copy into the cache ends with a 0, which out.size() then counts.
    if (out.empty() || out.back() != 0)
        out += '\0';
    unsigned char* const cache = CacheFor(0x4, out.size());
    if (!cache)
        return static_cast<const char*>(EmptyConvertedForm());
    std::memcpy(cache, out.data(), out.size());
    return reinterpret_cast<const char*>(cache);
}

// ---- Per character -------------------------------------------------------------

int CKRString::UTF8CharToUCS2Char(const unsigned char* bytes, unsigned int avail,
                                  unsigned short* out)
{
    if (!bytes || !out)
        return -1;
    // With nothing available, bytes[0] must not be read; the test below then reports the failure.
    unsigned int len = avail ? KRUtf8::SequenceLength(bytes[0]) : 1;
    if (avail == 0 || len > avail || !IsLegalUTF8Sequence(bytes, len)) {
        *out = static_cast<unsigned short>(kReplacementChar);
        return -1;
    }
    uint32_t code = KRUtf8::Decode(bytes, len);
    *out = static_cast<unsigned short>(code > 0xFFFF ? kReplacementChar : code);
    return static_cast<int>(len);
}

bool CKRString::IsValidText() const
{
    if (m_nByteLength == 0)
        return true;
    for (unsigned int i = 0; i < m_nByteLength; ++i) {
        // Control characters are refused, tab and line ends among them. Looking at single bytes is
        // enough, because the bytes of longer characters are all 0x80 or above.
        if (m_pData[i] < 0x20 || m_pData[i] == 0x7F)
            return false;
    }
    return IsLegalUTF8String(m_pData, m_nByteLength);
}

// Returns true only if something had to be replaced; a text that was already well-formed is not
// stored again.
bool CKRString::ForceValidUTF8String()
{
    if (IsEmpty())
        return false;
    std::string out;
    out.reserve(m_nByteLength + 16);
    bool replaced = false;
    unsigned int pos = 0;
    while (pos < m_nByteLength) {
        unsigned int len = KRUtf8::SequenceLength(m_pData[pos]);
        if (len <= m_nByteLength - pos && IsLegalUTF8Sequence(m_pData + pos, len)) {
            out.append(reinterpret_cast<const char*>(m_pData + pos), len);
            pos += len;
        } else {
            // Each bad byte gets its own U+FFFD and decoding resumes at the next byte. A text that
            // breaks off after E2 82 therefore ends in two of them.
            out += "\xEF\xBF\xBD";
            replaced = true;
            ++pos;
        }
    }
    if (replaced)
        SetFromUTF8(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned int>(out.size()));
    return replaced;
}

// CKRString transfer forms: URI percent-encoding, hexadecimal digit strings
// and Base64. Every decoder here reads only the bytes it was given and
// sizes its output by what it decodes.
#include "KRString.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

namespace
{
const char kUpperHexDigits[] = "0123456789ABCDEF";

bool IsHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The fixed percent form of a byte, or null when it has none.
const char* FixedPercentForm(unsigned char c)
{
    switch (c) {
    // Because '%' itself is encoded, text that already looks encoded survives a round trip: "%41"
    // becomes "%2541" and decodes back to "%41". Characters such as '/', ':' and '+' have no form
    // here and stay as they are.
    case '%': return "%25";
    case '?': return "%3F";
    case '#': return "%23";
    case ' ': return "%20";
    case '<': return "%3C";
    case '>': return "%3E";
    case '"': return "%22";
    case '*': return "%2A";
    case '@': return "%40";
    case '=': return "%3D";
    case '&': return "%26";
    default: return nullptr;
    }
}

std::string PercentEncoded(const unsigned char* bytes, unsigned int n)
{
    std::string out;
    out.reserve(n + n / 4);
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (const char* fixed = FixedPercentForm(c)) {
            out += fixed;
        } else if (c >= 0x80) {
            // Bytes from 0x80 up are encoded one at a time, so a UTF-8 sequence becomes several
            // triplets: C3 A9 gives "%C3%A9".
            out += '%';
            out += kUpperHexDigits[c >> 4];
            out += kUpperHexDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Sets text to decoded bytes: as UTF-8 when well-formed (the byte length is
// then the decoded count), else by the C-string rule.
void SetFromDecodedBytes(CKRString& text, const std::string& bytes)
{
    const unsigned int n = static_cast<unsigned int>(bytes.size());
    if (CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(bytes.data()), n))
        text.SetFromUTF8(reinterpret_cast<const unsigned char*>(bytes.data()), n);
    else
        text.Initialize(bytes.data(), n);
}

// A character's index is its 6-bit value. The encoder indexes this string directly and the
// decoder's table is built from it, so the order must not change.
constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each byte, -1 outside the alphabet ('=' included).
struct Base64Table {
    // Explicitly signed, because plain char may be unsigned and could then not hold -1.
    signed char value[256];
    constexpr Base64Table() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kBase64Chars[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64Table kBase64Values;

// Each alphabet character after the first of a group completes one byte from the bits left in
// previous and its own top bits. "TWFu" has the values 19, 22, 5, 46 and gives 77, 97, 110, which
// is "Man".
std::string Base64Decoded(const unsigned char* text, unsigned int n)
{
    std::string out;
    out.reserve(n / 4 * 3 + 3);
    unsigned int place = 0;  // place of the next character in its group of four
    unsigned int previous = 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // Skipped '=' characters do not advance place, so the line break is what realigns the
            // groups after a padded line. In "TQ==", a line break, "TQ==", both lines decode to
            // "M".
            place = 0;
            continue;
        }
        const int value = kBase64Values.value[text[i]];
        // Padding, blanks and other foreign characters are passed over without ending the group.
        if (value < 0)
            continue;
        const unsigned int v = static_cast<unsigned int>(value);
        switch (place) {
        case 0: break;
        case 1: out += static_cast<char>((previous << 2) | (v >> 4)); break;
        case 2: out += static_cast<char>(((previous & 0x0F) << 4) | (v >> 2)); break;
        case 3: out += static_cast<char>(((previous & 0x03) << 6) | v); break;
        }
        previous = v;
        place = (place + 1) % 4;
    }
    return out;
}
}  // namespace

// ---- URI forms --------------------------------------------------------------

void CKRString::PercentEncodeUTF8ForURI(CKRString& out) const
{
    // The encoded text is complete before out is written, which lets the overload without
    // arguments pass *this as out.
    const std::string encoded = PercentEncoded(Text(), m_nByteLength);
    out.SetFromUTF8(reinterpret_cast<const unsigned char*>(encoded.data()),
                    static_cast<unsigned int>(encoded.size()));
}

void CKRString::PercentEncodeUTF8ForURI()
{
    PercentEncodeUTF8ForURI(*this);
}

// Does not check its input; callers must pass two hexadecimal digits. Either letter case works:
// "7e" gives 7 * 16 + 14 = 126.
char CKRString::HexCharFrom2ByteStr(const char* digits)
{
    auto value = [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 'A' ? u - '0' : std::toupper(u) - 55;
    };
    return static_cast<char>(static_cast<unsigned char>((value(digits[0]) * 16 + value(digits[1])) & 0xFF));
}

void CKRString::ConvertURLHexToNormalStr()
{
    if (IsEmpty())
        return;
    unsigned char* text = Text();
    unsigned int to = 0;
    // Decodes in place. Every step writes one byte and consumes one or three, so to never
    // overtakes from and no unread byte is overwritten.
    for (unsigned int from = 0; from < m_nByteLength; ++to) {
        // Both digits must lie inside the text; an incomplete or invalid sequence such as a final
        // "%4" is copied literally. Decoded bytes are not scanned again, so "%2541" becomes "%41",
        // not "A".
        if (text[from] == '%' && from + 2 < m_nByteLength && IsHexDigit(text[from + 1]) &&
            IsHexDigit(text[from + 2])) {
            text[to] = static_cast<unsigned char>(HexCharFrom2ByteStr(reinterpret_cast<const char*>(text + from + 1)));
            from += 3;
        } else {
            text[to] = text[from++];
        }
    }
    SetTextLength(to);
}

void CKRString::PercentDecodeURIToUTF8(CKRString& out) const
{
    out = *this;
    out.PercentDecodeURIToUTF8();
}

void CKRString::PercentDecodeURIToUTF8()
{
    ConvertURLHexToNormalStr();
    // The explicit length keeps zero bytes decoded from "%00" in the copy, and the copy keeps the
    // source bytes apart from the text being replaced.
    SetFromDecodedBytes(*this, std::string(GetSafeStringPtr(), m_nByteLength));
}

// ---- Hexadecimal digit strings ----------------------------------------------

CKRString* CKRString::GetStrToHexDigits() const
{
    if (IsEmpty())
        return nullptr;
    return GetStrToHexDigits(GetSafeStringPtr(), static_cast<int>(m_nByteLength));
}

CKRString* CKRString::GetStrToHexDigits(const char* bytes, int n)
{
    if (bytes == nullptr || n < 1)
        return nullptr;
    std::string digits;
    digits.reserve(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        digits += kUpperHexDigits[c >> 4];
        digits += kUpperHexDigits[c & 15];
    }
    // The unique_ptr frees the string if filling it throws; after release the caller owns it and
    // must delete it.
    auto out = std::make_unique<CKRString>();
    out->SetFromUTF8(reinterpret_cast<const unsigned char*>(digits.data()), static_cast<unsigned int>(digits.size()));
    return out.release();
}

// Returns 0 on success and 1 on failure. The output needs room for half the digits plus a
// terminator: "4A4B" writes "JK" and sets count to 2. Null digits count as a success with empty
// output.
int CKRString::GetStrFromHexDigits(const char* digits, int* count, char* output)
{
    if (count == nullptr || output == nullptr)
        return 1;
    *count = 0;
    output[0] = '\0';
    if (digits == nullptr)
        return 0;
    // Accepts upper-case digits only, the form GetStrToHexDigits writes, unlike IsHexDigit above.
    auto isDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (const char* at = digits; *at != '\0'; at += 2) {
        // With an odd digit count at[1] is the terminator and fails the test, so the step of two
        // never jumps past the end. The bytes decoded before the failure stay in output, counted
        // and terminated.
        if (!isDigit(at[0]) || !isDigit(at[1]))
            return 1;  // an invalid digit, or the odd one at the end
        output[(*count)++] = HexCharFrom2ByteStr(at);
        output[*count] = '\0';
    }
    return 0;
}

// ---- Base64 -----------------------------------------------------------------

void CKRString::Base64Encode(const unsigned char* bytes, unsigned int n, CKRString& out)
{
    if (bytes == nullptr)
        return;
    if (n == kToTerminator)
        n = static_cast<unsigned int>(std::strlen(reinterpret_cast<const char*>(bytes)));
    std::string text;
    // Four characters for each started group of three bytes: n = 4 gives 6 / 3 * 4 = 8. The cast
    // keeps n + 2 from wrapping in 32 bits.
    text.reserve((static_cast<size_t>(n) + 2) / 3 * 4);
    for (unsigned int i = 0; i < n; i += 3) {
        const unsigned int left = n - i;
        // Missing bytes of the last group count as zero bits and '=' marks their places. The
        // single byte 'M' (0x4D) gives the values 19 and 16, hence "TQ==".
        const unsigned int group = (static_cast<unsigned int>(bytes[i]) << 16) |
                                   (left > 1 ? static_cast<unsigned int>(bytes[i + 1]) << 8 : 0) |
                                   (left > 2 ? bytes[i + 2] : 0);
        text += kBase64Chars[(group >> 18) & 63];
        text += kBase64Chars[(group >> 12) & 63];
        text += left > 1 ? kBase64Chars[(group >> 6) & 63] : '=';
        text += left > 2 ? kBase64Chars[group & 63] : '=';
    }
    out.SetFromUTF8(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

void CKRString::Base64Decode(const CKRString& text, CKRBuffer& out)
{
    const std::string bytes = Base64Decoded(text.Text(), text.m_nByteLength);
    // The old contents go even when nothing decodes, so out never keeps stale bytes.
    out.FreeBuffer();
    if (bytes.empty() || !out.Alloc(static_cast<unsigned int>(bytes.size())))
        return;
    std::memcpy(out.GetBufferPtr(), bytes.data(), bytes.size());
}

void CKRString::Base64Decode()
{
    // Decoding finishes into a temporary string before this text is replaced.
    SetFromDecodedBytes(*this, Base64Decoded(Text(), m_nByteLength));
}

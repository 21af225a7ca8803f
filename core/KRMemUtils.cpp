/*
 * Low-level helpers for byte order, length-prefixed and C strings, decimal parsing, and raw
 * memory. The string functions work in place in the caller's buffer, using memmove wherever source
 * and target overlap. Number parsing runs in layers: skip space and sign, collect digits into a
 * bounded 64-bit magnitude, then let each public function fit that magnitude to its own range. The
 * block classes own malloc memory and free it on destruction.
 */
#include "KRMemUtils.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

void ReverseBytes(void* value, unsigned int count)
{
    auto* bytes = static_cast<unsigned char*>(value);
    std::reverse(bytes, bytes + count);
}

bool IsCSpace(char c)
{
    // Covers space and the codes 9 to 13, whatever the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the decimal digits at text into a magnitude that stops growing at
// `limit` (enough to know the value overflowed). Returns the end of digits.
const char* ReadDigits(const char* text, uint64_t limit, uint64_t& magnitude, bool& any)
{
    magnitude = 0;
    any = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        any = true;
        // Once past the limit the value stops growing but digits are still consumed, so the end
        // pointer lands after the whole number. With the limit 2^32 used here, the largest result
        // is about ten times that, far inside 64 bits.
        if (magnitude <= limit)
            magnitude = magnitude * 10 + static_cast<uint64_t>(*text - '0');
    }
    return text;
}

// Skips white space and one sign; tells whether the sign was '-'.
const char* SkipSpaceAndSign(const char* text, bool& negative)
{
    while (IsCSpace(*text))
        ++text;
    negative = false;
    // Only one sign is taken: "+-5" stops at the '-', so no digits are found.
    if (*text == '+' || *text == '-') {
        negative = (*text == '-');
        ++text;
    }
    return text;
}

}  // namespace

// These reverse the bytes unconditionally, whatever the machine's byte order, so a second call
// restores the value.
void SwapShort(short* value) { ReverseBytes(value, 2); }
void SwapUnsignedShort(unsigned short* value) { ReverseBytes(value, 2); }
void SwapShortGeneric(short* value) { ReverseBytes(value, 2); }
void SwapLong(int32_t* value) { ReverseBytes(value, 4); }
void SwapLongGeneric(int32_t* value) { ReverseBytes(value, 4); }
void SwapLongGeneric(uint32_t* value) { ReverseBytes(value, 4); }
void SwapDoubleGeneric(double* value) { ReverseBytes(value, 8); }
void MacDoubleToPCDouble(double* value) { ReverseBytes(value, 8); }
void PCDoubleToMacDouble(double* value) { ReverseBytes(value, 8); }

// The length byte's place is used up by the shift, so the terminator fits in the same space:
// 3,a,b,c becomes a,b,c,0.
void p2cstr(unsigned char* text)
{
    if (!text)
        return;
    unsigned int length = text[0];
    std::memmove(text, text + 1, length);
    text[length] = 0;
}

void c2pstr(char* text)
{
    if (!text)
        return;
    // The length must fit in one byte, so characters after the 255th are left out. The shift
    // overwrites the terminator, and the result has none.
    size_t length = std::min<size_t>(std::strlen(text), 255);
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(length);
}

void SignalPStr_(unsigned short*) {}

char* CopyPStr(const char* source, char* target, short size)
{
    if (!source || !target || size <= 0)
        return target;
    size_t length = std::strlen(source);
    // size counts the terminator: with size 4, "abcdef" is copied as "abcd" and its last byte is
    // then zeroed, leaving "abc".
    if (length > static_cast<size_t>(size - 1)) {
        std::memcpy(target, source, static_cast<size_t>(size));
        target[size - 1] = 0;
    } else {
        std::memcpy(target, source, length + 1);
    }
    return target;
}

char* ConcatPStr(char* target, const char* source, short size)
{
    if (!source || !target)
        return target;
    size_t targetLength = std::strlen(target);
    size_t sourceLength = std::strlen(source);
    // Appends the whole source or nothing, unlike CopyPStr, which shortens: 5 characters plus 10
    // with size 12 leave the target as it was.
    if (static_cast<long>(targetLength + sourceLength) < static_cast<long>(size) - 1)
        std::memcpy(target + targetLength, source, sourceLength + 1);
    return target;
}

namespace {

// The sign and magnitude of the decimal number at the start of text (after
// white space); false when there is none. *end receives the first byte not
// used (text itself when there is no number).
bool ParseDecimal(const char* text, const char** end, bool& negative, uint64_t& magnitude)
{
    // Set first, so that input such as "  -x" reports its very start as unused, although space and
    // sign were skipped.
    if (end)
        *end = text;
    if (!text)
        return false;
    bool any;
    const char* after = ReadDigits(SkipSpaceAndSign(text, negative), uint64_t(1) << 32, magnitude, any);
    if (any && end)
        *end = after;
    return any;
}

}  // namespace

int32_t StrToLong32(const char* text, const char** end)
{
    bool negative;
    uint64_t magnitude;
    if (!ParseDecimal(text, end, negative, magnitude))
        return 0;
    // Out-of-range values stick at the limits. 2^31 itself is handled here because it cannot be
    // held as a positive int32_t before negation.
    if (negative)
        return magnitude >= uint64_t(1) << 31 ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

uint32_t StrToULong32(const char* text, const char** end)
{
    bool negative;
    uint64_t magnitude;
    if (!ParseDecimal(text, end, negative, magnitude))
        return 0;
    // The range is checked before the sign: "-1" wraps to 4294967295, and "-4294967296" gives that
    // same maximum.
    if (magnitude > UINT32_MAX)
        return UINT32_MAX;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

int32_t StringToNum(const char* text)
{
    return StrToLong32(text, nullptr);
}

void StringToNum(const char* text, int* value)
{
    if (!value)
        return;
    *value = 0;
    *value = StringToNum(text);
}

void StripWhiteSpaceAfter(char* text)
{
    if (!text)
        return;
    size_t length = std::strlen(text);
    // Strips spaces only, not tabs, and keeps the first character even if it is a space: "   "
    // becomes " ".
    while (length > 1 && text[length - 1] == ' ')
        text[--length] = 0;
}

void StripWhiteSpaceBefore(char* text)
{
    if (!text)
        return;
    size_t skip = 0;
    while (text[skip] == ' ')
        ++skip;
    if (skip)
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void StripWhiteSpaceBeforeAndAfter(char* text)
{
    // Trailing spaces go first, which leaves a single space of an all-blank text; the second call
    // then removes it.
    StripWhiteSpaceAfter(text);
    StripWhiteSpaceBefore(text);
}

void StripQuotesBeforeAndAfter(char* text)
{
    // A closing quote is removed only when there is an opening one: ab" stays unchanged, and a
    // lone quote becomes the empty text.
    if (!text || text[0] != '"')
        return;
    size_t length = std::strlen(text);
    std::memmove(text, text + 1, length);  // the terminator moves too
    --length;
    if (length > 0 && text[length - 1] == '"')
        text[length - 1] = 0;
}

void BlockMoveData(const char* source, char* target, unsigned int count)
{
    if (count)
        std::memmove(target, source, count);
}

void BlockMove(const char* source, char* target, int32_t count)
{
    // A negative count would turn into a huge size_t, so it moves nothing.
    if (count > 0)
        std::memmove(target, source, static_cast<size_t>(count));
}

bool BlocksAreEqual(const void* a, const void* b, unsigned int count)
{
    // With count 0 the pointers are not touched and the blocks count as equal.
    return count == 0 || std::memcmp(a, b, count) == 0;
}

int BlockCompare(const void* a, const void* b, unsigned int count)
{
    // Bytes compare as unsigned, so 0x80 sorts after 0x7F.
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (unsigned int i = 0; i < count; ++i) {
        if (x[i] != y[i])
            return int(x[i]) - int(y[i]);
    }
    return 0;
}

int BlockCompare(const void* a, const void* b, unsigned int lengthA, unsigned int lengthB)
{
    int result = BlockCompare(a, b, std::min(lengthA, lengthB));
    if (result != 0)
        return result;
    // When the common part is equal, the shorter block sorts first: lengths 3 and 5 give -2.
    return static_cast<int>(lengthA - lengthB);
}

StPointerBlock::StPointerBlock(long size, unsigned char throwOnFail)
{
    // Size 0 still allocates one byte, so a null block means failure and not an empty request; a
    // negative size allocates nothing.
    if (size >= 0)
        m_block = static_cast<char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!m_block && throwOnFail)
        throw 2;
}

StPointerBlock::~StPointerBlock()
{
    std::free(m_block);
}

StClearPointerBlock::StClearPointerBlock(long size, unsigned char throwOnFail)
    : StPointerBlock(size, throwOnFail)
{
    // The base constructor has already run; with throwOnFail 0 it may have left the block null,
    // and then there is nothing to clear.
    if (m_block)
        std::memset(m_block, 0, static_cast<size_t>(size));
}

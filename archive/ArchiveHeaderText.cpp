/*
 * Converts header values to and from text without the process locale, and finds where a value
 * begins and ends in raw bytes. The byte readers take a length and need no terminating NUL. Both
 * integer parsers run SkipSpaceAndSign and then ReadDigits, differing in the limit they pass and
 * in how they apply the sign. ScanHeaderToken decodes the bounds that FindHeaderToken finds.
 */
#include "ArchiveHeaderText.h"

#include <algorithm>

#include <charconv>
#include <cstring>

namespace {

// Indexed by the ArchiveFileType value, 0 to 4, so the order must match the enum.
const char* const kFileTypeNames[] = {"ASCII", "Binary", "MacCombined", "UTF8", "UTF16"};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and an optional sign; true when a minus was read.
size_t SkipSpaceAndSign(const char* bytes, size_t length, bool& negative)
{
    size_t i = 0;
    while (i < length && IsSpace(bytes[i]))
        ++i;
    negative = false;
    if (i < length && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    return i;
}

// Reads decimal digits from i, saturating at limit; false without a digit.
bool ReadDigits(const char* bytes, size_t length, size_t i, uint64_t limit, uint64_t& magnitude)
{
    magnitude = 0;
    const size_t first = i;
    while (i < length && bytes[i] >= '0' && bytes[i] <= '9') {
        magnitude = magnitude * 10 + static_cast<uint64_t>(bytes[i] - '0');
        // Clamping after each digit keeps the 64-bit product from overflowing however long the
        // number is. The digits past the limit are still consumed.
        if (magnitude > limit)
            magnitude = limit;
        ++i;
    }
    return i > first;
}

}  // namespace

const char* ArchiveFileTypeName(int type)
{
    if (type < kFileTypeASCII || type > kFileTypeUTF16)
        return nullptr;
    return kFileTypeNames[type];
}

int ArchiveFileTypeFromName(const char* bytes, size_t length)
{
    for (int type = kFileTypeASCII; type <= kFileTypeUTF16; ++type) {
        const char* name = kFileTypeNames[type];
        // Comparing lengths first rejects a mere prefix such as "UTF" and keeps memcmp inside both
        // texts. Case matters.
        if (strlen(name) == length && memcmp(name, bytes, length) == 0)
            return type;
    }
    return kFileTypeUndetermined;
}

void AppendUnsignedText(std::string& out, uint32_t value)
{
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void AppendSignedText(std::string& out, int32_t value)
{
    // The longest text, "-2147483648", takes 11 characters, so the conversion always fits.
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void AppendFixedText(std::string& out, double value)
{
    char text[400];  // the largest double has 309 integer digits
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (result.ec == std::errc())
        out.append(text, result.ptr);
    else
        out += "0.000000";
}

bool ParseUnsignedText(const char* bytes, size_t length, uint32_t& value)
{
    bool negative = false;
    const size_t start = SkipSpaceAndSign(bytes, length, negative);
    uint64_t magnitude = 0;
    if (!ReadDigits(bytes, length, start, 0xFFFFFFFFu, magnitude))
        return false;
    const uint32_t v = static_cast<uint32_t>(magnitude);
    // Negation wraps modulo 2^32: "-1" gives 4294967295.
    value = negative ? static_cast<uint32_t>(0u - v) : v;
    return true;
}

int32_t ParseLongText(const char* bytes, size_t length)
{
    bool negative = false;
    const size_t start = SkipSpaceAndSign(bytes, length, negative);
    uint64_t magnitude = 0;
    // The negative range reaches one further. "-2147483648" has a magnitude that does not fit
    // int32_t, hence the negation in 64 bits below.
    const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    if (!ReadDigits(bytes, length, start, limit, magnitude))
        return 0;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

double ParseDoubleText(const char* bytes, size_t length)
{
    size_t i = 0;
    while (i < length && IsSpace(bytes[i]))
        ++i;
    // from_chars accepts neither leading white space nor a plus, so both are passed over first. A
    // number out of range for a double gives 0, like a text without one.
    if (i < length && bytes[i] == '+')
        ++i;
    double value = 0;
    const auto result = std::from_chars(bytes + i, bytes + length, value);
    return result.ec == std::errc() ? value : 0.0;
}

size_t FindHeaderToken(const char* bytes, size_t length, bool allowBlanks, size_t& tokenStart,
                       size_t& tokenLength)
{
    // For "  12 x" the start is 2, the length 2 and the result 4; with blanks allowed the length
    // is 4 and the result 6. The character that ends the token is not consumed.
    size_t i = 0;
    while (i < length && bytes[i] == ' ')
        ++i;
    tokenStart = i;
    while (i < length && bytes[i] != '\n' && bytes[i] != '\0' && (allowBlanks || bytes[i] != ' '))
        ++i;
    tokenLength = i - tokenStart;
    return i;
}

size_t ScanHeaderToken(const char* bytes, size_t length, bool allowBlanks, CKRString::ConstructorType type,
                       CKRString& out)
{
    size_t start = 0;
    size_t tokenLength = 0;
    const size_t consumed = FindHeaderToken(bytes, length, allowBlanks, start, tokenLength);
    if (type == CKRString::kConstructDetect)
        out = CKRString(bytes + start, static_cast<unsigned int>(tokenLength));
    else
        out = CKRString(type, bytes + start, static_cast<unsigned int>(tokenLength));
    return consumed;
}

size_t LabelValueLength(const char* bytes, size_t length)
{
    constexpr size_t kEndSearch = 255;
    // 266 bytes are the 255 of the search plus the 11 of "Comments:  ", so a key starting at index
    // 255 is still seen whole.
    const size_t held = std::min<size_t>(length, kLabelReadBytes);
    for (size_t i = 0; i <= kEndSearch && i < held; ++i) {
        // Searching for the next key rather than a line feed keeps a label that contains line
        // feeds whole. "abc", a line feed and the key match at index 4 and give 3; a match at 0
        // gives 0 instead of wrapping.
        if (BytesBeginWith(bytes + i, held - i, cszKeyComments, KeyLength(cszKeyComments)))
            return i > 0 ? i - 1 : 0;
    }
    return std::min(held, kEndSearch);
}

bool IsLiveLabel(const CKRString& label)
{
    // Only the beginning is compared, so a label that continues after a reserved value does not
    // count as live either.
    return !label.BeginsWith(cszNullValue, false) && !label.BeginsWith(cszDeletedValue, false);
}

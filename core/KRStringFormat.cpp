// CKRString number reading and formatted text. Every number text and every
// format runs in the C locale, whatever locale the process has set, so
// that stored texts read back the same everywhere.
#include "KRString.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KRUtf8.h"

namespace {

bool IsCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decimal digits after optional white space and a sign; the magnitude
// saturates at limit. Returns false when no digit was read.
bool ParseDecimal(const char* text, uint64_t limit, bool& negative, uint64_t& value)
{
    while (IsCSpace(*text))
        ++text;
    negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + uint64_t(*text - '0');
        if (value > limit)
            value = limit;
    }
    return true;
}

}  // namespace

// ---- Numbers ----------------------------------------------------------------------------

long CKRString::AtoL() const
{
    // strtol of a 32-bit system: saturates at the 32-bit limits.
    bool negative;
    uint64_t value;
    if (!m_pData || !ParseDecimal(GetSafeStringPtr(), uint64_t(INT32_MAX) + 1, negative, value))
        return 0;
    if (negative)
        return -static_cast<long>(value);
    return value > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<long>(value);
}

int CKRString::AtoI() const
{
    return static_cast<int>(AtoL());
}

unsigned long CKRString::AtoUL() const
{
    // sscanf("%u") of a 32-bit system: a negative value wraps, a value out
    // of range saturates.
    bool negative;
    uint64_t value;
    if (!m_pData || !ParseDecimal(GetSafeStringPtr(), uint64_t(UINT32_MAX) + 1, negative, value))
        return 0;
    if (value > UINT32_MAX)
        return UINT32_MAX;
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : value;
}

unsigned int CKRString::AtoUI() const
{
    return static_cast<unsigned int>(AtoUL());
}

double CKRString::AtoF() const
{
    if (!m_pData)
        return 0;
    return strtod_l(GetSafeStringPtr(), nullptr, KRUtf8::CLocale());
}

void CKRString::Commatize(unsigned int value)
{
    if (value < 1000)
        Format(16, "%u", value);
    else if (value < 1000000)
        Format(16, "%u,%03u", value / 1000, value % 1000);
    else if (value < 1000000000)
        Format(16, "%u,%03u,%03u", value / 1000000, value / 1000 % 1000, value % 1000);
    else
        Format(16, "%u,%03u,%03u,%03u", value / 1000000000, value / 1000000 % 1000,
               value / 1000 % 1000, value % 1000);
}

bool CKRString::DoMinMaxStrLenValidation(CKRString& message, const char* fieldName,
                                         unsigned int min, unsigned int max,
                                         bool checkMin) const
{
    if (m_nByteLength <= max && (!checkMin || m_nByteLength >= min))
        return true;
    CKRString name(fieldName ? fieldName : "");
    message += "The ";
    message += name;
    if (checkMin) {
        message += " must be between ";
        message += min;
        message += " and ";
        message += max;
    } else {
        message += " cannot be larger than ";
        message += max;
    }
    message += " characters. Please enter a valid ";
    message += name;
    message += ".";
    return false;
}

// ---- Formatting -----------------------------------------------------------------------------

int CKRString::FormatV(unsigned int reserve, const char* format, va_list args)
{
    DropConversionCache();
    // A format that is not UTF-8 is decoded by the C-string rule first.
    CKRString converted;
    if (!IsLegalUTF8String(reinterpret_cast<const unsigned char*>(format))) {
        converted = format;
        format = converted.GetSafeStringPtr();
    }
    KRUtf8::ScopedCLocale cLocale;
    if (!GrowTo(reserve + 1, false)) {
        Empty(1);
        return 0;
    }
    va_list again;
    va_copy(again, args);
    int count = std::vsnprintf(reinterpret_cast<char*>(m_pData), m_nSize, format, args);
    if (count >= 0 && unsigned(count) >= m_nSize) {
        // Larger than reserved: grow to the whole result and write again.
        if (GrowTo(unsigned(count) + 1, false))
            count = std::vsnprintf(reinterpret_cast<char*>(m_pData), m_nSize, format, again);
    }
    va_end(again);
    m_nByteLength = count < 0 ? 0 : static_cast<unsigned int>(strnlen(reinterpret_cast<char*>(m_pData), m_nSize));
    m_pData[m_nByteLength] = 0;
    return count;
}

int CKRString::Format(unsigned int maxLength, const char* format, ...)
{
    if (!format) {
        Empty(1);
        return 0;
    }
    va_list args;
    va_start(args, format);
    int count = FormatV(maxLength, format, args);
    va_end(args);
    return count;
}

int CKRString::SafeFormat(const char* format, ...)
{
    if (!format || !*format) {
        Empty(1);
        return 0;
    }
    va_list args;
    va_start(args, format);
    va_list estimate;
    va_copy(estimate, args);
    int reserve = CalculateByteLengthForFormat(format, estimate);
    va_end(estimate);
    int count = FormatV(reserve > 0 ? unsigned(reserve) : 0u, format, args);
    va_end(args);
    return count;
}

namespace {

// Length of one conversion printed alone, in the C locale.
template <class T>
int PrintedLength(const char* spec, T value)
{
    KRUtf8::ScopedCLocale cLocale;
    return std::snprintf(nullptr, 0, spec, value);
}

}  // namespace

int CKRString::CalculateByteLengthForFormat(const char* format, va_list argsIn)
{
    if (!format)
        return 0;
    va_list args;
    va_copy(args, argsIn);
    int total = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            ++total;
            continue;
        }
        ++p;
        bool plus = false, alternate = false;
        for (;; ++p) {
            if (*p == '+')
                plus = true;
            else if (*p == '#')
                alternate = true;
            else if (*p != '-' && *p != '0' && *p != ' ')
                break;
        }
        int width = -1;
        if (*p == '*') {
            width = va_arg(args, int);
            ++p;
        } else if (std::isdigit(static_cast<unsigned char>(*p))) {
            width = 0;
            for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
                width = width * 10 + (*p - '0');
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
                    precision = precision * 10 + (*p - '0');
            }
        }
        // Length modifiers, so that each argument is taken at its real size.
        int longs = 0;
        bool wide = false, longDouble = false;
        for (;; ++p) {
            if (*p == 'l')
                ++longs;
            else if (*p == 'z' || *p == 'j' || *p == 't' || *p == 'q')
                wide = true;
            else if (*p == 'L')
                longDouble = true;
            else if (*p != 'h')
                break;
        }
        if (*p == 0)
            break;
        int length = 1;
        switch (*p) {
        case 'c':
            (void)va_arg(args, int);
            length = 1;
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            length = s ? int(std::strlen(s)) : 6;
            if (precision >= 1 && precision < length)
                length = precision;
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            bool isSigned = *p == 'd' || *p == 'i';
            long long value;
            if (longs >= 2 || wide)
                value = va_arg(args, long long);
            else if (longs == 1)
                value = va_arg(args, long);
            else
                value = isSigned ? va_arg(args, int) : (long long)va_arg(args, unsigned int);
            std::string conv = "%ll";
            conv += *p;
            length = PrintedLength(conv.c_str(), value);
            if (isSigned) {
                int digits = precision >= 0 && value < 0 ? precision + 1 : precision;
                if (length < digits)
                    length = digits;
                if (plus && value > 0)
                    ++length;
            } else {
                if (length < precision)
                    length = precision;
                if (alternate)
                    length += 2;
            }
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            double value = longDouble ? double(va_arg(args, long double)) : va_arg(args, double);
            std::string conv = "%";
            if (alternate)
                conv += '#';
            if (precision >= 0)
                conv += "." + std::to_string(precision);
            conv += *p;
            length = PrintedLength(conv.c_str(), value);
            if (plus && value > 0)
                ++length;
            break;
        }
        case 'p':
            length = PrintedLength("%p", va_arg(args, void*));
            break;
        case 'n':
            (void)va_arg(args, void*);
            length = 0;
            break;
        default:
            length = 1;
            break;
        }
        total += length < width ? width : length;
    }
    va_end(args);
    return total;
}

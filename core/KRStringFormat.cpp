// CKRString number reading and formatted text. Every number text and every
// format runs in the C locale, whatever locale the process has set, so
// that stored texts read back the same everywhere.
#include "KRString.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KRMemUtils.h"
#include "KRUtf8.h"

// ---- Numbers ----------------------------------------------------------------------------

long CKRString::AtoL() const
{
    // strtol of a 32-bit system: saturates at the 32-bit limits.
    return StrToLong32(GetSafeStringPtr(), nullptr);
}

int CKRString::AtoI() const
{
    return static_cast<int>(AtoL());
}

unsigned long CKRString::AtoUL() const
{
    // sscanf("%u") of a 32-bit system: a negative value wraps, a value out
    // of range saturates.
    return StrToULong32(GetSafeStringPtr(), nullptr);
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
    // A format that is not UTF-8 is decoded by the C-string rule first.
    CKRString converted;
    if (!IsLegalUTF8String(reinterpret_cast<const unsigned char*>(format))) {
        converted = format;
        format = converted.GetSafeStringPtr();
    }
    KRUtf8::ScopedCLocale cLocale;
    // The text is built in storage of its own and takes this string's
    // place only at the end: an argument may point into this string.
    // The reservation is a hint: when it cannot be had, the exact size is
    // measured below.
    CKRBuffer out;
    const unsigned int want = reserve < UINT_MAX ? reserve + 1 : reserve;
    if (!out.Alloc(want) && !out.Alloc(1))
        return -1;    // no storage: the text stays as it was
    char* text = reinterpret_cast<char*>(out.GetBufferPtr());
    va_list again;
    va_copy(again, args);
    int count = std::vsnprintf(text, out.GetBufferSize(), format, args);
    if (count >= 0 && unsigned(count) >= out.GetBufferSize()) {
        // Larger than reserved: grow to the whole result and write again.
        if (unsigned(count) == UINT_MAX || !out.Alloc(unsigned(count) + 1)) {
            va_end(again);
            return -1;    // no room for the whole text: it stays as it was
        }
        text = reinterpret_cast<char*>(out.GetBufferPtr());
        count = std::vsnprintf(text, out.GetBufferSize(), format, again);
    }
    va_end(again);
    if (count < 0)
        text[0] = 0;
    const auto length = static_cast<unsigned int>(strnlen(text, out.GetBufferSize() - 1));
    text[length] = 0;
    DropConversionCache();
    StealContentsFrom(out);
    m_nByteLength = length;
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
            // With a precision the text need not be terminated: never
            // read past it.
            if (!s)
                length = 6;
            else if (precision >= 0)
                length = int(strnlen(s, size_t(precision)));
            else
                length = int(std::strlen(s));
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
            const char conv[5] = {'%', 'l', 'l', *p, 0};
            length = PrintedLength(conv, value);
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
            char conv[32];
            if (precision >= 0)
                std::snprintf(conv, sizeof(conv), "%%%s.%d%c", alternate ? "#" : "", precision, *p);
            else
                std::snprintf(conv, sizeof(conv), "%%%s%c", alternate ? "#" : "", *p);
            length = PrintedLength(conv, value);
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

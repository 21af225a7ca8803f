/*
 * Turns numeric and date-time column bytes into C++ values and back, keeping no state between
 * calls. Number parsing first tries a quick path for right-aligned whole numbers and falls back to
 * std::from_chars, while the integer parser keeps digits that a double would lose. Date-times pass
 * through a day count from 1970, shifted to the Julian day number the column stores. Parsing a
 * date also converts its day count back, because a day that does not return unchanged is not in
 * the calendar.
 */
#include "XbFieldValue.h"

#include "XbBytes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kJulianDayOf1970 = 2440588;
constexpr uint32_t kMillisecondsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day last and lets one formula give the
    // month starts. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306
    // and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out so that dividing by 365 gives whole years. The last term keeps day
    // 146096, the final one of the 400 years, in year 399 instead of 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted at the end of the previous year, so they get one year
    // back.
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

bool ReadDigits(const char* text, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool IsBlank(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] != ' ')
            return false;
    return true;
}

// The number's characters without the blanks around it.
void Trim(const char*& text, size_t& length)
{
    // Zero bytes count as padding too; text of nothing but padding ends with length 0.
    while (length > 0 && (*text == ' ' || *text == '\0')) {
        ++text;
        --length;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0'))
        --length;
}

}  // namespace

namespace xb {

namespace {

// A whole number of 1 to 15 digits right-aligned after blanks, as every
// key and id column holds: exact in a double, read from its end without the
// general parser (a scan checks the key of every row it meets). False for
// any other text.
bool ParseRightAlignedWhole(const char* text, size_t length, double& value)
{
    constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
    size_t first = 0;
    // The bound is tested before the copy, so no byte past the text is read; memcpy allows the
    // eight-byte read at any alignment.
    for (uint64_t word = 0; first + 8 <= length && (std::memcpy(&word, text + first, 8), word == kEightBlanks);)
        first += 8;
    while (first < length && text[first] == ' ')
        ++first;
    // Whole numbers of 15 digits lie below 2^53, so the double is exact. Blank text goes on to the
    // general parser, which gives 0.
    if (first == length || length - first > 15)
        return false;
    uint64_t whole = 0;
    for (size_t i = first; i < length; ++i) {
        // Characters below '0' wrap to large unsigned values, so one comparison refuses them along
        // with those above '9'.
        const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
        if (digit > 9)
            return false;
        whole = whole * 10 + digit;
    }
    value = static_cast<double>(whole);
    return true;
}

}  // namespace

double ParseNumber(const char* text, size_t length)
{
    double value = 0;
    if (ParseRightAlignedWhole(text, length, value))
        return value;
    Trim(text, length);
    // std::from_chars accepts a minus sign but no plus sign.
    if (length > 0 && *text == '+') {
        ++text;
        --length;
    }
    // The fixed format knows no exponent and reading stops at the first character that does not
    // fit, so "1e5" gives 1. The finite check turns "inf" and "nan", which from_chars accepts,
    // into 0.
    const auto result = std::from_chars(text, text + length, value, std::chars_format::fixed);
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

int64_t ParseWhole(const char* text, size_t length)
{
    Trim(text, length);
    bool negative = false;
    if (length > 0 && (*text == '-' || *text == '+')) {
        negative = *text == '-';
        ++text;
        --length;
    }
    // Counted towards the negative end, which holds one more than the other.
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tests for overflow before multiplying; division towards zero makes the limit exact.
        // After -922337203685477580 a digit 8 still fits and gives the lowest value, while a 9
        // saturates.
        if (value < (kLowest + digit) / 10) {
            value = kLowest;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart, so negating it would overflow.
    return value == kLowest ? std::numeric_limits<int64_t>::max() : -value;
}

bool FormatNumber(double value, int decimals, std::string& out)
{
    if (!std::isfinite(value))
        return false;
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return false;
    out.assign(text, result.ptr);
    // Rounding can leave only zeros behind the sign: -0.001 with two decimals comes out as
    // "-0.00".
    if (out == "-0" || (out.size() > 1 && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos))
        out.erase(0, 1);  // no negative zero in a column
    return true;
}

bool DateTimeFromText(const char* text, uint8_t out[8])
{
    // Cleared first, so blank and refused texts both leave the null value in out.
    std::memset(out, 0, 8);
    const size_t length = text == nullptr ? 0 : strnlen(text, 17);
    if (length == 0 || IsBlank(text, length))
        return true;
    int year, month, day, hour, minute, second;
    if (length < 16 || !ReadDigits(text, 4, year) || !ReadDigits(text + 4, 2, month) ||
        !ReadDigits(text + 6, 2, day) || !ReadDigits(text + 8, 2, hour) || text[10] != ':' ||
        !ReadDigits(text + 11, 2, minute) || text[13] != ':' || !ReadDigits(text + 14, 2, second))
        return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    // Converts the day count back to find days the month does not have: 31 April returns as 1 May,
    // and 1 is not 31.
    int64_t checkYear;
    unsigned checkMonth, checkDay;
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    CivilFromDays(days, checkYear, checkMonth, checkDay);
    if (checkDay != static_cast<unsigned>(day))
        return false;  // the 31st of a 30-day month and the like
    PutLE32(out, static_cast<uint32_t>(days + kJulianDayOf1970));
    PutLE32(out + 4, static_cast<uint32_t>(((hour * 60 + minute) * 60 + second) * 1000));
    return true;
}

bool IsNullDateTime(const uint8_t bytes[8])
{
    return GetLE32(bytes) == 0 || IsBlank(reinterpret_cast<const char*>(bytes), 8);
}

bool IsDateTimeValue(const uint8_t bytes[8])
{
    // Stricter than IsNullDateTime, which takes day number 0 as null whatever the time: here a
    // zero day with a time set is refused, because DateTimeToText gives blanks for it.
    if (IsBlank(reinterpret_cast<const char*>(bytes), 8) || (GetLE32(bytes) == 0 && GetLE32(bytes + 4) == 0))
        return true;
    std::string text;
    DateTimeToText(bytes, text);
    return !IsBlank(text.data(), text.size());
}

void DateTimeToText(const uint8_t bytes[8], std::string& out)
{
    out.assign(16, ' ');
    if (IsNullDateTime(bytes))
        return;
    const uint32_t milliseconds = GetLE32(bytes + 4);
    if (milliseconds >= kMillisecondsPerDay)
        return;
    // Whole seconds, rounded: stored times may sit a millisecond short.
    int64_t days = static_cast<int64_t>(GetLE32(bytes)) - kJulianDayOf1970;
    uint32_t seconds = (milliseconds + 500) / 1000;
    // 86399999 milliseconds round up to 86400 seconds, which is midnight of the next day.
    if (seconds == 86400) {
        seconds = 0;
        ++days;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    if (year < 1 || year > 9999)
        return;
    // "YYYYMMDDhh:mm:ss", written in place: a row scan reads one per row.
    char* text = out.data();
    // Fills a field from its last digit to its first, padding with zeros, then moves text past it.
    auto digits = [&text](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            text[i] = static_cast<char>('0' + value % 10);
        text += count;
    };
    digits(static_cast<unsigned>(year), 4);
    digits(month, 2);
    digits(day, 2);
    digits(seconds / 3600, 2);
    *text++ = ':';
    digits(seconds / 60 % 60, 2);
    *text++ = ':';
    digits(seconds % 60, 2);
}

}  // namespace xb

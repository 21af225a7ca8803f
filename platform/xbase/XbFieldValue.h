// Conversions between column bytes and values, all locale-free: numbers as
// right-aligned ASCII (N columns), and FoxPro date-times (T columns: 32-bit
// little-endian Julian day number, then milliseconds since midnight) to and
// from the 16-character form "YYYYMMDDhh:mm:ss".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xb {

// Reads a number from column text (blanks around it; optional sign,
// digits, optional decimals). Blank or unreadable text gives 0.
double ParseNumber(const char* text, size_t length);
// The same as a whole number, cut at the decimal point: every digit the
// column holds (saturated only at the 64-bit limits).
int64_t ParseWhole(const char* text, size_t length);
// The text of value with the given decimals; false for NaN or infinity.
bool FormatNumber(double value, int decimals, std::string& out);

// 8 column bytes from the 16-character form. Blank or empty text gives the
// null value (all zero); false for a text that is no date-time in years
// 1..9999.
bool DateTimeFromText(const char* text, uint8_t out[8]);
// The 16-character form of 8 column bytes; 16 blanks for the null value
// and for bytes that hold no date-time in years 1..9999.
// Written into out (its room reused).
void DateTimeToText(const uint8_t bytes[8], std::string& out);
bool IsNullDateTime(const uint8_t bytes[8]);
// Whether 8 column bytes hold what the kit writes: the null value (all
// zero, or all blank as a new row leaves it) or a date-time in years
// 1..9999 with its time inside the day.
bool IsDateTimeValue(const uint8_t bytes[8]);

}  // namespace xb

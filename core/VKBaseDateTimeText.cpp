// Text forms of CVKBaseDateTime: the fixed 8- and 16-character forms, the
// HTTP and strftime forms, the free date-text parser with its token
// identification, the process-wide date-format settings, and the
// request-buffer form.
#include "VKBaseDateTime.h"

#include "KRMemUtils.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

const char* const gShortMonthName[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const gLongMonthName[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
const char* const gShortDayName[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char cszBlank16CharDate[] = "                ";

// Token positions (0 to 2) of month, day and year, used where the tokens themselves leave the
// order open. The defaults match the default short format "%m/%d/%Y".
int CVKBaseDateTime::gLinuxMonthLocation = 0;
int CVKBaseDateTime::gLinuxDayLocation = 1;
int CVKBaseDateTime::gLinuxYearLocation = 2;

namespace {

// These values are also indexes: they select the grid column, the result slot and the format
// position, so they must stay 0, 1 and 2.
constexpr int kMonthKind = 0;
constexpr int kDayKind = 1;
constexpr int kYearKind = 2;
// Bounds the assembled strftime pattern at 47 characters. The longest time part takes 12 of them,
// so a date format of up to 35 characters fits with every option.
constexpr size_t kPatternBufferSize = 48;
constexpr size_t kResultBufferSize = 80;

struct DateFormatSettings
{
    std::string shortFormat = "%m/%d/%Y";
    std::string longFormat = "%a %b %d %Y";
    // Last year of the 100-year window for two-digit years; 2029 means 1930 to 2029.
    short twoDigitEnd = 2029;
    bool monthBeforeDay = true;
};

// The settings are built on the first call, so they are ready even if a static initialiser
// elsewhere asks for them early.
DateFormatSettings& Settings()
{
    static DateFormatSettings settings;
    return settings;
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool InRange(char c, char low, char high)
{
    return c >= low && c <= high;
}

// Does not check its input; the fixed-form parsers test the characters first. With at most four
// digits the value cannot overflow.
int DigitsValue(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// Accepts null, and an empty token gives false because its terminator is not a letter.
bool StartsWithLetter(const char* token)
{
    return token && IsAsciiLetter(token[0]);
}

int TokenValue(const char* token)
{
    return StrToLong32(token, nullptr);
}

// Splits text at the date delimiters; runs of delimiters separate once and
// leading ones are skipped.
std::vector<std::string> SplitDateText(const char* text)
{
    // "3/ 14//2024" gives "3", "14" and "2024", since an empty piece is not stored.
    static const char kDelimiters[] = " -/,.\\";
    std::vector<std::string> tokens;
    std::string current;
    for (const char* p = text; *p; ++p) {
        // strchr would also match the terminating zero, but the loop has ended by then.
        if (std::strchr(kDelimiters, *p)) {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty())
        tokens.push_back(current);
    return tokens;
}

}  // namespace

// ---------------------------------------------------------------- request buffer

void CVKBaseDateTime::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The flag goes first and the seconds second; ReadFromReqBuffer must take them in this same
    // order.
    buffer += m_set;
    buffer += m_seconds;
}

void CVKBaseDateTime::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(&m_set);
    buffer.GetDetail(&m_seconds);
}

// ---------------------------------------------------------------- fixed forms

void CVKBaseDateTime::GetDate8CharFormatGMT(CKRString& out) const
{
    KRtmStruct tm;
    if (!ConvertToKRTmStructGMT(tm)) {
        out.Empty();
        return;
    }
    // KRtmStruct counts months from 0 but holds the full year, so only the month is adjusted: 5
    // March 2024 gives "20240305".
    out.Format(16, "%04d%02d%02d", tm.tm_year, tm.tm_mon + 1, tm.tm_mday);
}

// The value is unset before anything is checked, so rejected text leaves it unset instead of
// keeping the earlier date.
bool CVKBaseDateTime::SetDateFrom8CharFormat(const char* text)
{
    UnsetDateTime();
    if (!text || std::strlen(text) != 8)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (!IsDigit(text[i]))
            return false;
    }
    // Tests only the tens digits. A month of 19 gets past this line, so the result of SetFromParts
    // has to be passed on.
    if (!InRange(text[4], '0', '1') || !InRange(text[6], '0', '3'))
        return false;
    return SetFromParts(DigitsValue(text, 4), DigitsValue(text + 4, 2), DigitsValue(text + 6, 2), 0u);
}

void CVKBaseDateTime::GetDateTime16CharFormatGMT(CKRString& out) const
{
    KRtmStruct tm;
    if (!ConvertToKRTmStructGMT(tm)) {
        out = cszBlank16CharDate;
        return;
    }
    out.Format(32, "%04d%02d%02d%02d:%02d:%02d", tm.tm_year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
               tm.tm_sec);
}

// Null and sixteen blanks both mean "no date" and return true with the value unset; callers that
// need a date must check for that. Shorter text fails, and of longer text only the first 16
// characters are examined.
bool CVKBaseDateTime::SetBaseDateTimeFrom16CharFormat(const char* text, bool withTime)
{
    UnsetDateTime();
    if (!text)
        return true;
    if (std::strlen(text) <= 15)
        return false;
    if (std::strcmp(text, cszBlank16CharDate) == 0)
        return true;
    // digits, month tens 0-1, day tens 0-3, hour tens 0-2, ':', minute, ':', second
    static const char kPattern[] = "dddd1d3d2d:5d:5d";
    for (int i = 0; i < 16; ++i) {
        char c = text[i];
        char rule = kPattern[i];
        // A digit in the pattern is the highest digit allowed at that place, so '5' limits the
        // tens of minutes and seconds to 0-5.
        bool ok = rule == 'd' ? IsDigit(c) : (rule == ':' ? c == ':' : InRange(c, '0', rule));
        if (!ok)
            return false;
    }
    int year = DigitsValue(text, 4), month = DigitsValue(text + 4, 2), day = DigitsValue(text + 6, 2);
    // The time part has to match the pattern even here, where it is then dropped.
    if (!withTime)
        return SetFromParts(year, month, day, 0u);
    // "2024030514:07:09" splits at offsets 0, 4, 6, 8, 11 and 14 into 2024, 3, 5, 14, 7 and 9;
    // offsets 10 and 13 hold the colons.
    return SetFromParts(year, month, day, DigitsValue(text + 8, 2), DigitsValue(text + 11, 2),
                        DigitsValue(text + 14, 2));
}

void CVKBaseDateTime::GetGMTDateTimeInHTTPFormat(CKRString& out) const
{
    KRtmStruct tm;
    if (!ConvertToKRTmStructGMT(tm)) {
        out.Empty();
        return;
    }
    // The names come from the English tables and not from strftime, so the process locale cannot
    // change them. The day table starts at Sunday, as tm_wday does, and the remainders keep the
    // indexes inside the tables.
    out.Format(64, "%s, %d %s %d %02d:%02d:%02d GMT", gShortDayName[tm.tm_wday % 7], tm.tm_mday,
               gShortMonthName[tm.tm_mon % 12], tm.tm_year, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Builds a strftime pattern from the stored date format and the time options. With the default
// short format, date, time and seconds in 12-hour form give "%m/%d/%Y %I:%M:%S %p". The output is
// empty whenever the result is false.
bool CVKBaseDateTime::GetInternationalDateGMT(CKRString& out, bool date, bool time, bool longDate, bool seconds,
                                              bool twentyFourHour) const
{
    out.Empty();
    KRtmStruct decoded;
    if (!ConvertToKRTmStructGMT(decoded))
        return false;
    std::string pattern;
    if (date)
        pattern = longDate ? Settings().longFormat : Settings().shortFormat;
    if (time) {
        if (date)
            pattern += " ";
        pattern += twentyFourHour ? "%H:%M" : "%I:%M";
        if (seconds)
            pattern += ":%S";
        if (!twentyFourHour)
            pattern += " %p";
    }
    if (pattern.size() >= kPatternBufferSize)
        return false;
    struct tm c = {};
    c.tm_sec = decoded.tm_sec;
    c.tm_min = decoded.tm_min;
    c.tm_hour = decoded.tm_hour;
    c.tm_mday = decoded.tm_mday;
    c.tm_mon = decoded.tm_mon;
    // The C library counts tm_year from 1900, so 2024 becomes 124.
    c.tm_year = decoded.tm_year - 1900;
    c.tm_wday = decoded.tm_wday;
    char result[kResultBufferSize];
    size_t length = std::strftime(result, sizeof result, pattern.c_str(), &c);
    // strftime returns 0 when the text does not fit, leaving the array contents unspecified, and
    // also when the text is empty, as with neither date nor time requested.
    if (length == 0)
        return false;
    out = result;
    return true;
}

// Weekday counts from Monday as 1, unlike tm_wday with Sunday as 0, hence the separate tables here
// instead of gShortDayName.
void CVKBaseDateTime::GetWeekdayStr(CKRString& out, Weekday day, bool full)
{
    static const char* const kLong[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    static const char* const kShort[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (!IsValidWeekday(day)) {
        out = "<invalid>";
        return;
    }
    out = full ? kLong[day - 1] : kShort[day - 1];
}

// Month counts from 1, the tables from 0. An invalid month gives a visible marker and does not
// index the tables.
void CVKBaseDateTime::GetMonthStr(CKRString& out, Month month, bool abbreviated)
{
    if (!IsValidMonth(month)) {
        out = "<invalid>";
        return;
    }
    out = abbreviated ? gShortMonthName[month - 1] : gLongMonthName[month - 1];
}

// Qt numbers Monday to Sunday as 1 to 7, the same order GetWeekdayStr uses, so a range check and a
// cast are enough.
Weekday CVKBaseDateTime::QtDayOfWeekToWeekday(int qtDay)
{
    return IsValidWeekday(qtDay) ? static_cast<Weekday>(qtDay) : kInvalidWeekday;
}

Month CVKBaseDateTime::QtMonthToMonthEnum(int month)
{
    return IsValidMonth(month) ? static_cast<Month>(month) : kInvalidMonth;
}

// The returned pointer comes from out, so it is good only while out exists and is unchanged.
const char* CVKBaseDateTime::GetElapsedTimeStr(const CVKBaseDateTime& other, CKRString& out,
                                               const char* separator) const
{
    unsigned int hours, minutes, seconds;
    GetElapsedTimeBetween(other, hours, minutes, seconds);
    if (!separator)
        separator = ":";
    char text[33];
    // Two digits are a minimum: 100 hours print as three. A long separator cuts the text off at 32
    // characters.
    std::snprintf(text, sizeof text, "%02u%s%02u%s%02u", hours, separator, minutes, separator, seconds);
    out = text;
    return out.GetSafeStringPtr();
}

// ---------------------------------------------------------------- free date text

bool CVKBaseDateTime::SetInternationalDateGMT(unsigned int, const char* text)
{
    UnsetDateTime();
    if (!text || !*text)
        return false;
    std::vector<std::string> tokens = SplitDateText(text);
    // Exactly three tokens are needed, so a date followed by a time is refused.
    if (tokens.size() != 3)
        return false;
    if (!SetLinuxDateFromTokens(tokens[0].c_str(), tokens[1].c_str(), tokens[2].c_str())) {
        UnsetDateTime();
        return false;
    }
    return true;
}

bool CVKBaseDateTime::SetLinuxDateFromTokens(const char* token1, const char* token2, const char* token3)
{
    int month, day, year;
    if (!GetLinuxDateFromTokens(token1, token2, token3, month, day, year)) {
        UnsetDateTime();
        return false;
    }
    return SetFromParts(year, month, day, 0u);
}

// True means that each token has a role, not that the date is valid: an unknown month name gives
// month -1 and still returns true. SetLinuxDateFromTokens leaves the final decision to
// SetFromParts.
bool CVKBaseDateTime::GetLinuxDateFromTokens(const char* token1, const char* token2, const char* token3, int& month,
                                             int& day, int& year) const
{
    month = day = year = -1;
    int monthIndex, dayIndex, yearIndex;
    if (!DetermineTokenIdentities(token1, token2, token3, monthIndex, dayIndex, yearIndex))
        return false;
    const char* tokens[3] = {token1, token2, token3};
    const char* monthToken = tokens[monthIndex];
    month = StartsWithLetter(monthToken) ? GetMonthIndexFromString(monthToken) : TokenValue(monthToken);
    day = TokenValue(tokens[dayIndex]);
    year = TokenValue(tokens[yearIndex]);
    // Places a year of 0 to 99 in the window ending at the configured year. With 2029 the century
    // is 2000, so 29 becomes 2029 and 30 becomes 1930.
    if (year <= 99) {
        int end = GetLinuxTwoDigitDateEndRange();
        int century = end - end % 100;
        year = year <= end % 100 ? year + century : year + century - 100;
    }
    return true;
}

// Finds which token is month, day and year by elimination on a grid with a row per token and a
// column per kind. Roles that the values force are fixed first, and the configured order settles
// what remains open. On success the three indexes are token positions; on failure they are all -1.
bool CVKBaseDateTime::DetermineTokenIdentities(const char* token1, const char* token2, const char* token3,
                                               int& monthIndex, int& dayIndex, int& yearIndex) const
{
    monthIndex = dayIndex = yearIndex = -1;
    const char* tokens[3] = {token1, token2, token3};
    bool grid[3][3];
    for (int t = 0; t < 3; ++t) {
        for (int kind = 0; kind < 3; ++kind)
            grid[t][kind] = CheckIsTokenCandidateFor(tokens[t], kind);
    }
    // Each kind needs a possible token and each token a possible kind; otherwise no full
    // assignment exists.
    for (int i = 0; i < 3; ++i) {
        if (DetermineNumCandidates(grid, i, false) == 0 || DetermineNumCandidates(grid, i, true) == 0)
            return false;
    }

    // Counts tokens with just one possible role: a leading letter means month, while 0 or a number
    // above 31 fits neither month nor day and so means year.
    int alphabetic = 0, yearOnly = 0, lastAlphabetic = -1, lastYearOnly = -1;
    for (int t = 0; t < 3; ++t) {
        if (StartsWithLetter(tokens[t])) {
            ++alphabetic;
            lastAlphabetic = t;
        } else {
            int value = TokenValue(tokens[t]);
            if (value == 0 || value > 31) {
                ++yearOnly;
                lastYearOnly = t;
            }
        }
    }
    // Two tokens forced into the same role cannot both be placed.
    if (alphabetic >= 2 || yearOnly >= 2)
        return false;

    int* result[3] = {&monthIndex, &dayIndex, &yearIndex};  // by kind
    int assigned = 0;
    // Clearing the token's row and the kind's column takes both out of later counts, which is what
    // lets the loop below narrow the rest.
    auto assign = [&](int token, int kind) {
        *result[kind] = token;
        ZeroRowCol(grid, token, true);
        ZeroRowCol(grid, kind, false);
        ++assigned;
    };
    if (alphabetic == 1)
        assign(lastAlphabetic, kMonthKind);
    if (yearOnly == 1)
        assign(lastYearOnly, kYearKind);

    static const int kPassOrder[3] = {kMonthKind, kYearKind, kDayKind};
    bool progress = true;
    // Each assignment can leave another kind with a single candidate, so passes repeat until one
    // changes nothing. For "13/5/2024" the year is already token 2; 13 cannot be a month, so token
    // 1 is the month and token 0 is left as the day.
    while (progress) {
        progress = false;
        for (int kind : kPassOrder) {
            if (*result[kind] != -1 || DetermineNumCandidates(grid, kind, false) != 1)
                continue;
            for (int t = 0; t < 3; ++t) {
                if (grid[t][kind]) {
                    assign(t, kind);
                    progress = true;
                    break;
                }
            }
        }
    }

    if (assigned == 3)
        return true;
    // Nothing was forced, as in "3/4/5", where each number fits all three kinds, so the configured
    // order decides alone.
    if (assigned == 0) {
        monthIndex = gLinuxMonthLocation;
        dayIndex = gLinuxDayLocation;
        yearIndex = gLinuxYearLocation;
        return true;
    }
    // One role is known and two are open. For "3/4/2024" the year is token 2, and the default
    // order puts month before day, giving month 0 and day 1.
    if (assigned == 1) {
        if (monthIndex != -1)
            ResolveTokenConflict(monthIndex, yearIndex, dayIndex, gLinuxYearLocation < gLinuxDayLocation);
        else if (yearIndex != -1)
            ResolveTokenConflict(yearIndex, monthIndex, dayIndex, gLinuxMonthLocation < gLinuxDayLocation);
        else
            ResolveTokenConflict(dayIndex, monthIndex, yearIndex, gLinuxMonthLocation < gLinuxYearLocation);
        return true;
    }
    // Two roles are set and the remaining token does not fit the third; otherwise the loop would
    // have assigned it.
    monthIndex = dayIndex = yearIndex = -1;
    return false;
}

// Shares out the two positions other than known. With known 1 they are 0 and 2, and
// firstBeforeSecond gives 0 to first. A known outside 0 to 2 leaves both outputs untouched.
void CVKBaseDateTime::ResolveTokenConflict(int known, int& first, int& second, bool firstBeforeSecond)
{
    if (known < 0 || known > 2)
        return;
    int low = known == 0 ? 1 : 0;
    int high = known == 2 ? 1 : 2;
    first = firstBeforeSecond ? low : high;
    second = firstBeforeSecond ? high : low;
}

int CVKBaseDateTime::GetMonthIndexFromString(const char* token)
{
    if (!token)
        return -1;
    // Length chooses the table, so "Mar" and "March" match in any letter case, while "Sept" is in
    // neither form and gives -1.
    const char* const* names = std::strlen(token) == 3 ? gShortMonthName : gLongMonthName;
    for (int i = 0; i < 12; ++i) {
        if (strcasecmp(token, names[i]) == 0)
            return i + 1;
    }
    return -1;
}

bool CVKBaseDateTime::CheckIsTokenCandidateFor(const char* token, int kind)
{
    switch (kind) {
    case kMonthKind:
        return IsTokenMonthCandidate(token);
    case kDayKind:
        return IsTokenDayCandidate(token);
    case kYearKind:
        return IsTokenYearCandidate(token);
    default:
        return false;
    }
}

// Any token starting with a letter qualifies; whether it is a real month name is settled later by
// GetMonthIndexFromString.
bool CVKBaseDateTime::IsTokenMonthCandidate(const char* token)
{
    if (!token || !*token)
        return false;
    if (StartsWithLetter(token))
        return true;
    int value = TokenValue(token);
    return value >= 1 && value <= 12;
}

bool CVKBaseDateTime::IsTokenDayCandidate(const char* token)
{
    if (!token || !*token || StartsWithLetter(token))
        return false;
    int value = TokenValue(token);
    return value >= 1 && value <= 31;
}

// Small numbers qualify too, because "5" may be a two-digit year. The year column therefore
// narrows mainly as other tokens are assigned.
bool CVKBaseDateTime::IsTokenYearCandidate(const char* token)
{
    if (!token || !*token || StartsWithLetter(token))
        return false;
    return TokenValue(token) >= 0;
}

// With row set, index is a token and the result is how many kinds it may be; otherwise index is a
// kind and the result is how many tokens may fill it.
int CVKBaseDateTime::DetermineNumCandidates(const bool grid[3][3], int index, bool row)
{
    int count = 0;
    for (int i = 0; i < 3; ++i)
        count += (row ? grid[index][i] : grid[i][index]) ? 1 : 0;
    return count;
}

// Takes index and row in the same sense as DetermineNumCandidates.
void CVKBaseDateTime::ZeroRowCol(bool grid[3][3], int index, bool row)
{
    for (int i = 0; i < 3; ++i) {
        if (row)
            grid[index][i] = false;
        else
            grid[i][index] = false;
    }
}

// ---------------------------------------------------------------- settings

bool CVKBaseDateTime::SetLinuxShortDateFormatStr(const char* format)
{
    // The text is stored before it is examined, so it serves for output even when the result is
    // false; the parsing positions then keep their former values.
    Settings().shortFormat = format ? format : "";
    const std::string& text = Settings().shortFormat;
    int percents = 0, recorded = 0;
    int positions[3] = {-1, -1, -1};  // by kind
    bool recording = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        ++percents;
        if (!recording || i + 1 >= text.size())
            continue;
        char c = text[i + 1];
        int kind = -1;
        if (c == 'd')
            kind = kDayKind;
        else if (c == 'm' || c == 'b' || c == 'B')
            kind = kMonthKind;
        else if (c == 'y' || c == 'Y')
            kind = kYearKind;
        else if (IsAsciiLetter(c))
            recording = false;
        if (kind == -1)
            continue;
        if (positions[kind] != -1) {
            recording = false;
            continue;
        }
        // Stores the rank among the date fields, not the character offset: "%d.%m.%Y" gives day 0,
        // month 1, year 2.
        positions[kind] = recorded++;
        if (recorded == 3)
            recording = false;
    }
    // The percent count must be three as well, so a format with extra fields after the date does
    // not set the order.
    if (recorded != 3 || percents != 3)
        return false;
    // All three are replaced together, which keeps them a permutation of 0, 1 and 2.
    gLinuxMonthLocation = positions[kMonthKind];
    gLinuxDayLocation = positions[kDayKind];
    gLinuxYearLocation = positions[kYearKind];
    return true;
}

const char* CVKBaseDateTime::GetLinuxShortDateFormatStr()
{
    // The pointer leads into the stored string, so it must not be kept past the next change of the
    // short format.
    return Settings().shortFormat.c_str();
}

void CVKBaseDateTime::SetLinuxLongDateFormatStr(const char* format)
{
    Settings().longFormat = format ? format : "";
}

const char* CVKBaseDateTime::GetLinuxLongDateFormatStr()
{
    // As with the short format, the next change of the long format can invalidate this pointer.
    return Settings().longFormat.c_str();
}

void CVKBaseDateTime::SetLinuxTwoDigitDateEndRange(short year)
{
    // Moves the whole window: with 2050, 50 reads as 2050 and 51 as 1951.
    Settings().twoDigitEnd = year;
}

short CVKBaseDateTime::GetLinuxTwoDigitDateEndRange()
{
    return Settings().twoDigitEnd;
}

void CVKBaseDateTime::SetLinuxDateMonthBeforeDay(bool monthFirst)
{
    // The token parser does not consult this flag; it compares the token positions taken from the
    // short format.
    Settings().monthBeforeDay = monthFirst;
}

bool CVKBaseDateTime::GetLinuxDateMonthBeforeDay()
{
    return Settings().monthBeforeDay;
}

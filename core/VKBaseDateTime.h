// CVKBaseDateTime: the one representation of a point in time that every
// stored record carries: seconds since 0000-01-01 00:00:00 on the proleptic
// Gregorian time line (year 0 a leap year) as a double, plus a flag telling
// whether a value is set. All values are GMT; local time is only used by the
// date classes built on this one. Stored in a request buffer as the set-flag
// byte followed by the 8-byte double.
//
// Also here: the calendar encoding and decoding, comparisons, arithmetic,
// the 8- and 16-character text forms, the HTTP and strftime forms, the free
// date-text parser and the process-wide date-format settings.
//
// Choices made here:
// - A short or long date format setting too long for the 48-byte pattern
//   buffer makes GetInternationalDateGMT return false with an empty text.
// - The free-text splitter is a private reentrant tokenizer with strtok's
//   splitting rules (runs of delimiters separate once, no empty tokens).
// - Seconds that are not a number, or beyond the range a 64-bit integer
//   holds, are taken as 0 (resp. clamped) wherever they are floored, so a
//   damaged stored value never makes a conversion undefined.
// - Numbers in date tokens saturate at the 32-bit limits.
#pragma once

#include <cstdint>

class CKRString;
class CKRReqBuffer;

// Broken-down time: nine signed 32-bit fields.
struct KRtmStruct
{
    int32_t tm_sec;    // 0-59
    int32_t tm_min;    // 0-59
    int32_t tm_hour;   // 0-23
    int32_t tm_mday;   // 1-31
    int32_t tm_mon;    // 0-11
    int32_t tm_year;   // the full year, e.g. 2024
    int32_t tm_wday;   // 0 Sunday to 6 Saturday
    int32_t tm_yday;   // day of year
    int32_t tm_isdst;  // daylight-saving flag
};

enum Weekday { kInvalidWeekday = 0, kMonday = 1, kTuesday, kWednesday, kThursday, kFriday, kSaturday, kSunday };
enum Month { kInvalidMonth = 0, kJanuary = 1, kFebruary, kMarch, kApril, kMay, kJune, kJuly, kAugust,
             kSeptember, kOctober, kNovember, kDecember };

extern const int cnMonthDays[13];
extern const char* const gShortMonthName[12];
extern const char* const gLongMonthName[12];
extern const char* const gShortDayName[7];
extern const char cszBlank16CharDate[];

// floor(x) cut to 32 bits; one more when x minus that is still 1.0 or more.
// A NaN gives 0.
uint32_t ConvertDoubleToUnsignedLong(double x);

class CVKBaseDateTime
{
public:
    static constexpr double kSecondsPerDay = 86400.0;
    static constexpr double kInfinitelyOldSeconds = 31622400.0;     // 0001-01-01 00:00:00
    static constexpr double kInfinitelyNewSeconds = 315569433600.0; // 9999-12-31 00:00:00
    static constexpr double kLastSecond = 315569519999.0;           // 9999-12-31 23:59:59
    static constexpr double kMacEpochSeconds = 60084374400.0;       // 1904-01-01 00:00:00
    static constexpr double kUnixEpochSeconds = 62167219200.0;      // 1970-01-01 00:00:00

    CVKBaseDateTime() = default;
    CVKBaseDateTime(const CVKBaseDateTime& other) = default;
    virtual ~CVKBaseDateTime();
    CVKBaseDateTime& operator=(const CVKBaseDateTime& other) = default;

    // Comparison by the exact value; an unset value goes before every set one.
    virtual bool operator==(const CVKBaseDateTime& other) const;
    virtual bool operator<=(const CVKBaseDateTime& other) const;
    virtual bool operator>=(const CVKBaseDateTime& other) const;
    virtual bool operator<(const CVKBaseDateTime& other) const;
    virtual bool operator>(const CVKBaseDateTime& other) const;
    virtual bool operator!=(const CVKBaseDateTime& other) const;

    // The set flag (1 byte) then the seconds (8-byte double).
    virtual void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads the two elements back and stores them as read.
    virtual void ReadFromReqBuffer(CKRReqBuffer& buffer);

    // --- setting and clearing ---
    // A date of years 1..9999 plus seconds of the day (0..86399); false and
    // unset for anything else.
    bool SetBaseDateTime(short year, short month, short day, unsigned int secondsOfDay);
    bool SetBaseDateTime(short year, short month, short day, short hour, short minute, short second);
    void SetBaseDateTime(const CVKBaseDateTime& other) { *this = other; }
    // Stores seconds as given and sets the flag (no range check).
    void SetBaseDateTimeFromDouble(double seconds);
    void UnsetDateTime();
    bool IsDateTimeSet() const { return m_set != 0; }
    double GetSeconds() const { return m_seconds; }
    void MakeInfinitelyOld();
    void MakeInfinitelyNew();
    bool IsDateTimeInfinitelyOld() const;
    bool IsDateTimeInfinitelyNew() const;
    // Seconds since 1904-01-01; all ones unsets.
    void SetDateFromMacSeconds(uint32_t macSeconds);
    // All ones before 1904; otherwise the difference cut to 32 bits.
    uint32_t GetMacSecondsFromDate() const;
    // -1 before 1970; otherwise the difference cut to signed 32 bits.
    int32_t GetSecondsSince1970FromDate() const;

    // --- decomposition (GMT) ---
    // Zeroes out; false when unset, else fills every field (dst 0).
    bool ConvertToKRTmStructGMT(KRtmStruct& out) const;
    short GetBaseDayGMT() const;
    short GetBaseMonthGMT() const;  // 1-12
    short GetBaseYearGMT() const;
    static unsigned int GetSecondsFromMidnight(double seconds);
    unsigned int GetSecondsFromMidnightGMT() const;
    static bool GetCurrentLocalDateTimeInKRTmStruct(KRtmStruct& out);
    static int GetHoursBetweenLocalAndGMT();

    // --- comparison ---
    // -1, 0 or 1; exact compares the seconds, otherwise the GMT day numbers.
    int CompareValues(const CVKBaseDateTime& other, bool exact) const;
    bool HasDateGreaterThan(const CVKBaseDateTime& other) const;
    bool HasDateLessThan(const CVKBaseDateTime& other) const;
    bool HasDateEqualTo(const CVKBaseDateTime& other) const;
    bool HasDateNotEqualTo(const CVKBaseDateTime& other) const;
    bool HasDateGreaterThanOrEqualTo(const CVKBaseDateTime& other) const;
    bool HasDateLessThanOrEqualTo(const CVKBaseDateTime& other) const;

    // --- arithmetic (nothing happens to an unset value) ---
    // Adds count x unit seconds; a result outside years 1..9999 clears only
    // the flag and keeps the old seconds.
    void IncrementByUnits(double count, double unitSeconds);
    void IncrementByDays(int days);
    void IncrementByWeeks(int weeks);
    // Same day and time; the day is lowered until it exists in the month.
    void IncrementByMonths(int months);
    // February 29 into a common year, or a year outside 1..9999, unsets.
    void IncrementByYears(int years);
    void ChangeDayValueToFirstDayOfWeek();
    void ChangeDayValueToFirstDayOfMonth();
    void RemoveTimeBySettingToMidnightGMT();
    void ChangeTimeValueToLastSecondOfDay();
    // Whole days (toward zero) from other to this; 0 when either is unset.
    int32_t GetDifferenceInDaysSince(const CVKBaseDateTime& other) const;
    void GetElapsedTimeBetween(const CVKBaseDateTime& other, unsigned int& hours, unsigned int& minutes,
                               unsigned int& seconds) const;
    // "hh:mm:ss" with the given separator (":" for null); hours not wrapped.
    const char* GetElapsedTimeStr(const CVKBaseDateTime& other, CKRString& out, const char* separator) const;

    // --- text forms (GMT) ---
    // "YYYYMMDD"; empty when unset.
    void GetDate8CharFormatGMT(CKRString& out) const;
    bool SetDateFrom8CharFormat(const char* text);
    // "YYYYMMDDhh:mm:ss"; 16 blanks when unset.
    void GetDateTime16CharFormatGMT(CKRString& out) const;
    // Null text or 16 blanks: true and unset.
    bool SetBaseDateTimeFrom16CharFormat(const char* text, bool withTime);
    // "Thu, 1 Jan 1970 00:00:00 GMT"; empty when unset.
    void GetGMTDateTimeInHTTPFormat(CKRString& out) const;
    // strftime of the date-format settings; false (and empty) when unset or
    // when the result is empty or too long.
    bool GetInternationalDateGMT(CKRString& out, bool date, bool time, bool longDate, bool seconds,
                                 bool twentyFourHour) const;
    // Free date text of three tokens (month, day and year in any order the
    // short date format and the token values allow).
    bool SetInternationalDateGMT(unsigned int code, const char* text);
    static void GetWeekdayStr(CKRString& out, Weekday day, bool full);
    static void GetMonthStr(CKRString& out, Month month, bool abbreviated);
    static bool IsValidWeekday(int day) { return day >= 1 && day <= 7; }
    static bool IsValidMonth(int month) { return month >= 1 && month <= 12; }
    static Weekday QtDayOfWeekToWeekday(int qtDay);
    static Month QtMonthToMonthEnum(int month);

    // --- tokens of the free-text parser ---
    bool GetLinuxDateFromTokens(const char* token1, const char* token2, const char* token3, int& month, int& day,
                                int& year) const;
    bool SetLinuxDateFromTokens(const char* token1, const char* token2, const char* token3);
    bool DetermineTokenIdentities(const char* token1, const char* token2, const char* token3, int& monthIndex,
                                  int& dayIndex, int& yearIndex) const;
    static void ResolveTokenConflict(int known, int& first, int& second, bool firstBeforeSecond);
    static int GetMonthIndexFromString(const char* token);
    static bool CheckIsTokenCandidateFor(const char* token, int kind);
    static bool IsTokenMonthCandidate(const char* token);
    static bool IsTokenDayCandidate(const char* token);
    static bool IsTokenYearCandidate(const char* token);
    static int DetermineNumCandidates(const bool grid[3][3], int index, bool row);
    static void ZeroRowCol(bool grid[3][3], int index, bool row);

    // --- process-wide date-format settings (set once at start-up) ---
    // Stores the format; true when it holds exactly the three fields month,
    // day and year (whose positions are then recorded).
    static bool SetLinuxShortDateFormatStr(const char* format);
    static const char* GetLinuxShortDateFormatStr();
    static void SetLinuxLongDateFormatStr(const char* format);
    static const char* GetLinuxLongDateFormatStr();
    static void SetLinuxTwoDigitDateEndRange(short year);
    static short GetLinuxTwoDigitDateEndRange();
    static void SetLinuxDateMonthBeforeDay(bool monthFirst);
    static bool GetLinuxDateMonthBeforeDay();

    static int gLinuxMonthLocation;  // position of the month in the short format
    static int gLinuxDayLocation;    // position of the day
    static int gLinuxYearLocation;   // position of the year

protected:
    // The calendar encoding with full-width arguments.
    bool SetFromParts(int year, int month, int day, unsigned int secondsOfDay);
    bool SetFromParts(int year, int month, int day, int hour, int minute, int second);

    double m_seconds = 0.0;     // seconds since 0000-01-01 00:00:00 GMT
    unsigned char m_set = 0;    // 1 = a value is set
};

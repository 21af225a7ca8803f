/*
 * Keeps a date-time as GMT seconds and converts it to and from local time, free text, SOAP text
 * and request buffers. Most Local methods first build a second CVKDateTime whose GMT fields hold
 * the local wall clock, then use the GMT method on it; the text setters go the other way and
 * finish in SetGMTDateTimeFromLocal. Both conversions use the C library inside a 32-bit time
 * window and a fixed zone offset outside it. An object does not record whether its fields are GMT
 * or local, so the caller has to know. CVKClientDateTime adds an hour offset that travels with the
 * value and is applied when comparing.
 */
#include "VKDateTime.h"

#include "KRClock.h"
#include "KRMemUtils.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDate.h"
#include "VKDateTimeInternal.h"


#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// Stands for an unset value: GetDateTimeSoapFormatGMT writes it, and SetDateTimeFromSoap accepts
// it with true but leaves its object unchanged.
const char* const cszBlankSoapFormat = "                   ";

using namespace vkdt;

namespace {

constexpr double kUnixEpoch = CVKBaseDateTime::kUnixEpochSeconds;
constexpr double kWindowEnd = 64314674047.0;          // 2^31 - 1 - 28800 s after 1970

bool InTimeWindow(double seconds)
{
    // Within these bounds the seconds after 1970 lie between 0 and 2147454847, so the casts to
    // int32_t in the two zone conversions cannot overflow.
    return seconds >= kUnixEpoch && seconds <= kWindowEnd;
}

// Brings the C library's zone up to date. tzset() looks at the zone file
// on every call (a stat per conversion, one per report line or event), so
// it runs only when the TZ variable has changed or a minute has passed
// since it last ran: a change of TZ is seen at once, a replaced zone file
// within a minute.
void RefreshZone()
{
    static std::mutex s_mutex;
    static bool s_set = false;
    static bool s_hadTZ = false;
    static std::string s_tz;
    static std::chrono::steady_clock::time_point s_when;
    // Conversions on several threads share the statics below, so the lock covers both the test and
    // the update.
    const std::lock_guard<std::mutex> hold(s_mutex);
    const char* tz = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    // s_tz is empty both when TZ is missing and when it is set to an empty text; s_hadTZ tells the
    // two apart. The null test must come before the comparison, because a std::string cannot be
    // compared with a null pointer.
    if (s_set && s_hadTZ == (tz != nullptr) && (tz == nullptr || s_tz == tz) &&
        now - s_when < std::chrono::minutes(1))
        return;
    tzset();
    s_set = true;
    s_hadTZ = tz != nullptr;
    s_tz = tz != nullptr ? tz : "";
    s_when = now;
}

// The C library's fixed zone offset (seconds east of GMT), daylight hour
// included, used outside the 32-bit window.
int32_t FixedZoneOffset()
{
    RefreshZone();
    // The C library's timezone counts seconds west of GMT, hence the minus sign. daylight only
    // says that the zone has a summer time at all, not that it applies on a given date. For New
    // York this gives -18000 + 3600 = -14400 all year round.
    return static_cast<int32_t>(-timezone + (daylight ? kSecondsInHour : 0));
}

bool SetFromTm(CVKBaseDateTime& value, const struct tm& t)
{
    // struct tm has years from 1900 and months from 0: tm_year 124 with tm_mon 2 is March 2024.
    return value.SetBaseDateTime(static_cast<short>(t.tm_year + 1900), static_cast<short>(t.tm_mon + 1),
                                 static_cast<short>(t.tm_mday), static_cast<short>(t.tm_hour),
                                 static_cast<short>(t.tm_min), static_cast<short>(t.tm_sec));
}

int32_t Truncate32(double d)
{
    // Drops the fraction towards zero. The step through int64_t is needed because converting a
    // double straight to an int32_t that cannot hold it is undefined.
    return static_cast<int32_t>(static_cast<int64_t>(d));
}

}  // namespace

CVKDateTime::CVKDateTime() = default;

CVKDateTime::CVKDateTime(const CVKBaseDateTime& other)
{
    SetBaseDateTime(other);
}

CVKDateTime::CVKDateTime(short year, short month, short day, short hour, short minute, short second)
{
    SetBaseDateTime(year, month, day, hour, minute, second);
}

CVKDateTime::CVKDateTime(short year, short month, short day, unsigned long secondsOfDay)
{
    SetDateTime(year, month, day, secondsOfDay);
}

CVKDateTime::CVKDateTime(short year, short month, short day)
{
    SetBaseDateTime(year, month, day, 0u);
}

CVKDateTime::CVKDateTime(DateTimeConstructionType type)
{
    switch (type) {
    case kDateTimeNowGMT:
        SetWithCurrentDateTime();
        break;
    case kDateTimeNowLocal:
        // This stores the local wall clock in the GMT fields. Calling a Local getter on such a
        // value would apply the zone offset a second time.
        SetWithCurrentDateTimeLocal();
        break;
    case kDateTimeInfinitelyOld:
        MakeInfinitelyOld();
        break;
    case kDateTimeInfinitelyNew:
        MakeInfinitelyNew();
        break;
    }
}

CVKDateTime::~CVKDateTime() = default;

bool CVKDateTime::SetDateTime(short year, short month, short day, unsigned long secondsOfDay)
{
    // Tested before the cast below, since a large unsigned long could wrap to a valid second of
    // the day when narrowed.
    if (secondsOfDay > 86399) {
        UnsetDateTime();
        return false;
    }
    return SetBaseDateTime(year, month, day, static_cast<unsigned int>(secondsOfDay));
}

void CVKDateTime::SetDateTime(const CVKDateTime& other)
{
    SetBaseDateTime(other);
}

bool CVKDateTime::SetDateTime(short year, short month, short day, short hour, short minute, short second)
{
    return SetBaseDateTime(year, month, day, hour, minute, second);
}

void CVKDateTime::SetWithCurrentDateTime()
{
    // Whole seconds of the clock, kept 64-bit so that the value stays right
    // after 2038.
    SetBaseDateTimeFromDouble(kUnixEpoch + static_cast<double>(KRClockNow()));
}

void CVKDateTime::SetWithCurrentDateTimeLocal()
{
    struct tm local {};
    if (!KRClockLocalNow(local) || !SetFromTm(*this, local))
        UnsetDateTime();
}

void CVKDateTime::SetDateTimeFromSeconds(int32_t secondsSince1970)
{
    // The argument is signed, so negative values count back from 1970: -1 is 31 December 1969
    // 23:59:59 GMT.
    time_t t = secondsSince1970;
    struct tm gmt {};
    if (!gmtime_r(&t, &gmt) || !SetFromTm(*this, gmt))
        UnsetDateTime();
}

void CVKDateTime::SetDateTimeFromMacSeconds(uint32_t macSeconds)
{
    // The Mac count is taken as local wall-clock time, so it is decoded into a separate object and
    // then moved to GMT.
    CVKDateTime local;
    local.SetDateFromMacSeconds(macSeconds);
    SetGMTDateTimeFromLocal(local);
}

int32_t CVKDateTime::GetSecondsSince1970GMT() const
{
    return GetSecondsSince1970FromDate();
}

int32_t CVKDateTime::GetSecondsSince1970Local() const
{
    CVKDateTime local;
    ConvertGMTDateTimeToLocal(local);
    // Counts the local wall clock as though it were GMT, so the result differs from
    // GetSecondsSince1970GMT by the zone offset: five hours behind GMT it is 18000 lower. It is
    // not a time_t to hand to the C library.
    return local.GetSecondsSince1970FromDate();
}

short CVKDateTime::GetSecondGMT() const
{
    KRtmStruct t {};
    // An unset value gives 0, the same as a real second 0; call IsSet to tell them apart. The
    // minute and 24-hour getters below behave alike.
    return ConvertToKRTmStructGMT(t) ? static_cast<short>(t.tm_sec) : 0;
}

short CVKDateTime::GetMinuteGMT() const
{
    KRtmStruct t {};
    return ConvertToKRTmStructGMT(t) ? static_cast<short>(t.tm_min) : 0;
}

short CVKDateTime::GetHourInMilitaryFormatGMT() const
{
    KRtmStruct t {};
    return ConvertToKRTmStructGMT(t) ? static_cast<short>(t.tm_hour) : 0;
}

short CVKDateTime::GetHourIn12HourFormatGMT() const
{
    // Here 0 does mean unset, because a set value gives 1 to 12: hour 0 becomes 12 and hour 13
    // becomes 1.
    if (!IsSet(*this))
        return 0;
    short hour = GetHourInMilitaryFormatGMT();
    if (hour == 0)
        return 12;
    return hour > 12 ? static_cast<short>(hour - 12) : hour;
}

bool CVKDateTime::IsPMTimeGMT() const
{
    return IsSet(*this) && GetHourInMilitaryFormatGMT() > 11;
}

namespace {

CVKDateTime Local(const CVKDateTime& value)
{
    // The result carries local time in its GMT fields, which is why the getters below call GMT
    // methods on it. An unset value stays unset on the way.
    CVKDateTime local;
    value.ConvertGMTDateTimeToLocal(local);
    return local;
}

}  // namespace

short CVKDateTime::GetDayLocal() const
{
    return Local(*this).GetBaseDayGMT();
}

short CVKDateTime::GetMonthLocal() const
{
    return Local(*this).GetBaseMonthGMT();
}

short CVKDateTime::GetYearLocal() const
{
    return Local(*this).GetBaseYearGMT();
}

short CVKDateTime::GetSecondLocal() const
{
    return Local(*this).GetSecondGMT();
}

short CVKDateTime::GetMinuteLocal() const
{
    return Local(*this).GetMinuteGMT();
}

short CVKDateTime::GetHourInMilitaryFormatLocal() const
{
    return Local(*this).GetHourInMilitaryFormatGMT();
}

short CVKDateTime::GetHourIn12HourFormatLocal() const
{
    return Local(*this).GetHourIn12HourFormatGMT();
}

bool CVKDateTime::IsPMTimeLocal() const
{
    return Local(*this).IsPMTimeGMT();
}

void CVKDateTime::FormatMMDDYYYYHHMMSSLocalString(CKRString& out) const
{
    CVKDateTime local = Local(*this);
    char text[80];
    // Nothing is padded: 9 March 2024 at 08:05:03 reads "3/9/2024 8:5:3".
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", local.GetBaseMonthGMT(), local.GetBaseDayGMT(),
                  local.GetBaseYearGMT(), local.GetHourInMilitaryFormatGMT(), local.GetMinuteGMT(),
                  local.GetSecondGMT());
    out = text;
}

// Writes the local wall clock into the GMT fields of the argument and returns local minus GMT in
// seconds. 15 January 2024 12:00 GMT in New York becomes 07:00 and returns -18000. An unset value
// unsets the argument and returns 0, which is also the answer for a zone at GMT.
int32_t CVKDateTime::ConvertGMTDateTimeToLocal(CVKDateTime& local) const
{
    if (!IsSet(*this)) {
        local.UnsetDateTime();
        return 0;
    }
    double seconds = Seconds(*this);
    bool converted = false;
    if (InTimeWindow(seconds)) {
        // localtime_r is not required to reread the zone settings itself, so they are refreshed
        // first.
        RefreshZone();
        time_t t = static_cast<int32_t>(static_cast<int64_t>(seconds - kUnixEpoch));
        struct tm parts {};
        converted = localtime_r(&t, &parts) && SetFromTm(local, parts);
    }
    // Reached outside the window or when the C library fails. The offset is then the same for
    // every date, with no look at whether summer time applies.
    if (!converted) {
        local.SetBaseDateTime(*this);
        local.IncrementBySeconds(FixedZoneOffset());
    }
    return Truncate32(Seconds(local) - seconds);
}

int32_t CVKDateTime::GetDateTimeLocal(CVKDateTime& local) const
{
    return ConvertGMTDateTimeToLocal(local);
}

// Finds the GMT instant of a local wall clock, stores it here and returns local minus GMT, the
// same sign as ConvertGMTDateTimeToLocal. New York 15 January 2024 07:00 first reads as if it were
// 07:00 GMT; mktime gives an instant 18000 s later, so this object becomes 12:00 and the result is
// -18000.
int32_t CVKDateTime::SetGMTDateTimeFromLocal(const CVKDateTime& localValue)
{
    const CVKDateTime local(localValue);  // the argument may be this object
    if (!IsSet(local)) {
        UnsetDateTime();
        return 0;
    }
    double localSeconds = Seconds(local);
    bool converted = false;
    if (InTimeWindow(localSeconds)) {
        RefreshZone();
        time_t t = static_cast<int32_t>(static_cast<int64_t>(localSeconds - kUnixEpoch));
        struct tm parts {};
        // This object takes the unshifted wall clock before mktime runs, because mktime may
        // rewrite the fields in parts.
        if (gmtime_r(&t, &parts) && SetFromTm(*this, parts)) {
            // gmtime_r leaves tm_isdst at 0, which would make mktime read the fields as standard
            // time. With -1 it works out for the date itself whether summer time applies.
            parts.tm_isdst = -1;
            time_t gmt = mktime(&parts);
            // mktime reports failure as -1, so that value goes to the fallback below.
            if (gmt != static_cast<time_t>(-1)) {
                IncrementBySeconds(static_cast<int>(gmt - t));
                converted = true;
            }
        }
    }
    if (!converted) {
        CVKDateTime shifted;
        // Takes the offset that would hold if the local value were GMT, and reverses it. The wall
        // clock is then copied again, since the attempt above may already have written to this
        // object.
        int32_t d = -local.ConvertGMTDateTimeToLocal(shifted);
        SetBaseDateTime(local);
        IncrementBySeconds(d);
    }
    return Truncate32(localSeconds - Seconds(*this));
}

int32_t CVKDateTime::SetGMTDateTimeFromLocal(const CVKDate& local)
{
    return SetGMTDateTimeFromLocal(CVKDateTime(local));
}

int32_t CVKDateTime::SetGMTDateTimeFromLocal(short year, short month, short day, short hour, short minute,
                                             short second)
{
    return SetGMTDateTimeFromLocal(CVKDateTime(year, month, day, hour, minute, second));
}

short CVKDateTime::GetTimeZoneDifferenceInHours()
{
    CVKDateTime now(kDateTimeNowGMT);
    CVKDateTime local;
    now.ConvertGMTDateTimeToLocal(local);
    // The offset in force now, summer time included, cut to whole hours towards zero: 19800 s
    // (5:30) gives 5.
    return static_cast<short>(Truncate32(Seconds(local) - Seconds(now)) / kSecondsInHour);
}

bool CVKDateTime::GetInternationalDateLocal(CKRString& out, bool date, bool time, bool longDate, bool seconds,
                                            bool hour24) const
{
    return Local(*this).GetInternationalDateGMT(out, date, time, longDate, seconds, hour24);
}

bool CVKDateTime::GetInternationalDateWithOffset(CKRString& out, int32_t offsetSeconds, bool date, bool time,
                                                 bool longDate, bool seconds, bool hour24) const
{
    // The shift is made on a copy, so formatting never changes this object.
    CVKDateTime moved(*this);
    if (IsSet(moved))
        moved.IncrementBySeconds(offsetSeconds);
    return moved.GetInternationalDateGMT(out, date, time, longDate, seconds, hour24);
}

bool CVKDateTime::GetShortDateGMT(CKRString& out) const
{
    // The flags after the text are, in order, date, time, long date, seconds and 24-hour clock.
    // The wrappers below differ only in these and in the zone, so a swapped pair compiles but
    // prints another form.
    return GetInternationalDateGMT(out, true, false, false, false, false);
}

bool CVKDateTime::GetShortDateLocal(CKRString& out) const
{
    return GetInternationalDateLocal(out, true, false, false, false, false);
}

bool CVKDateTime::GetShortDateWithOffset(CKRString& out, int32_t offsetSeconds) const
{
    return GetInternationalDateWithOffset(out, offsetSeconds, true, false, false, false, false);
}

bool CVKDateTime::GetLongDateGMT(CKRString& out) const
{
    return GetInternationalDateGMT(out, true, false, true, false, false);
}

bool CVKDateTime::GetLongDateLocal(CKRString& out) const
{
    return GetInternationalDateLocal(out, true, false, true, false, false);
}

bool CVKDateTime::GetLongDateWithOffset(CKRString& out, int32_t offsetSeconds) const
{
    return GetInternationalDateWithOffset(out, offsetSeconds, true, false, true, false, false);
}

bool CVKDateTime::GetShortTimeGMT(CKRString& out, bool seconds, bool hour24) const
{
    return GetInternationalDateGMT(out, false, true, false, seconds, hour24);
}

bool CVKDateTime::GetShortTimeLocal(CKRString& out, bool seconds, bool hour24) const
{
    return GetInternationalDateLocal(out, false, true, false, seconds, hour24);
}

bool CVKDateTime::GetShortTimeWithOffset(CKRString& out, int32_t offsetSeconds, bool seconds, bool hour24) const
{
    return GetInternationalDateWithOffset(out, offsetSeconds, false, true, false, seconds, hour24);
}

bool CVKDateTime::GetShortDateTimeGMT(CKRString& out, bool seconds, bool hour24) const
{
    return GetInternationalDateGMT(out, true, true, false, seconds, hour24);
}

bool CVKDateTime::GetShortDateTimeLocal(CKRString& out, bool seconds, bool hour24) const
{
    return GetInternationalDateLocal(out, true, true, false, seconds, hour24);
}

bool CVKDateTime::GetShortDateTimeWithOffset(CKRString& out, int32_t offsetSeconds, bool seconds,
                                             bool hour24) const
{
    return GetInternationalDateWithOffset(out, offsetSeconds, true, true, false, seconds, hour24);
}

bool CVKDateTime::GetLongDateTimeGMT(CKRString& out, bool seconds, bool hour24) const
{
    return GetInternationalDateGMT(out, true, true, true, seconds, hour24);
}

bool CVKDateTime::GetLongDateTimeLocal(CKRString& out, bool seconds, bool hour24) const
{
    return GetInternationalDateLocal(out, true, true, true, seconds, hour24);
}

bool CVKDateTime::GetLongDateTimeWithOffset(CKRString& out, int32_t offsetSeconds, bool seconds,
                                            bool hour24) const
{
    return GetInternationalDateWithOffset(out, offsetSeconds, true, true, true, seconds, hour24);
}

bool CVKDateTime::SetInternationalDateLocal(unsigned int code, const char* text)
{
    // The text is parsed into a separate object as though it were GMT, and only then moved by the
    // zone offset into this one.
    CVKDateTime local;
    bool parsed = local.SetInternationalDateGMT(code, text);
    SetGMTDateTimeFromLocal(local);
    return parsed;
}

bool CVKDateTime::SetDateGMT(const char* text)
{
    return SetInternationalDateGMT(2, text);
}

bool CVKDateTime::SetDateLocal(const char* text)
{
    return SetInternationalDateLocal(2, text);
}

namespace {

enum class Marker { None, Morning, Afternoon };

Marker MarkerOf(const std::string& word)
{
    std::string upper;
    // toupper is undefined for negative arguments other than EOF, so a char is made unsigned
    // first. The time is split at spaces and colons only, so "p.m." arrives here with its dots.
    for (char c : word)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "AM" || upper == "A.M.")
        return Marker::Morning;
    if (upper == "PM" || upper == "P.M.")
        return Marker::Afternoon;
    return Marker::None;
}

bool StartsWithLetter(const std::string& token)
{
    return !token.empty() && std::isalpha(static_cast<unsigned char>(token[0]));
}

}  // namespace

// Reads three date tokens, then up to three time numbers and an optional AM or PM marker. Time
// parts that are left out count as 0, so a date alone means midnight. GetDateFromTokens decides
// which token is the day, month and year.
bool CVKDateTime::SetDateTimeGMT(const char* text)
{
    if (!text) {
        UnsetDateTime();
        return false;
    }
    size_t rest = 0;
    // rest receives the position where the date tokens end; the time is split from there with its
    // own separators.
    std::vector<std::string> dateTokens = SplitTokens(text, " -/,.\\", 3, &rest);
    int month = -1, day = -1, year = -1;
    if (dateTokens.size() < 3 || !GetDateFromTokens(dateTokens, month, day, year)) {
        UnsetDateTime();
        return false;
    }
    std::vector<std::string> timeTokens = SplitTokens(text + rest, " :", 5, nullptr);
    size_t count = timeTokens.size();
    if (count >= 5)
        UnsetDateTime();
    Marker marker = Marker::None;
    if (count > 0) {
        const std::string& last = timeTokens.back();
        if (StartsWithLetter(last)) {
            marker = MarkerOf(last);
            if (marker != Marker::None) {
                // A marker with no number before it is not a time. Otherwise the marker is taken
                // off the count, so that it is not read as minutes or seconds.
                if (count == 1) {
                    UnsetDateTime();
                    return false;
                }
                --count;
            }
        } else if (count >= 4) {
            // Without a word at the end, hours, minutes and seconds are the most a time can have.
            UnsetDateTime();
            return false;
        }
    }
    int parts[3] = {0, 0, 0};
    for (size_t i = 0; i < 3 && i < count; ++i)
        parts[i] = StrToLong32(timeTokens[i].c_str(), nullptr);
    int hour = parts[0];
    // Only a 12-hour marker folds the hour; "13:45" stays 13:45.
    if (marker != Marker::None) {
        // Folding first puts 12 o'clock right: "12:05 AM" becomes 0:05, and "12:05 PM" becomes 0 +
        // 12 = 12:05. "3 PM" gives 15.
        hour %= 12;
        if (marker == Marker::Afternoon)
            hour += 12;
    }
    // The range is tested while the numbers are still ints; a large one could otherwise wrap to a
    // valid short in the call below.
    if (hour < 0 || hour > 23 || parts[1] < 0 || parts[1] > 59 || parts[2] < 0 || parts[2] > 59) {
        UnsetDateTime();
        return false;
    }
    return SetBaseDateTime(static_cast<short>(year), static_cast<short>(month), static_cast<short>(day),
                           static_cast<short>(hour), static_cast<short>(parts[1]), static_cast<short>(parts[2]));
}

bool CVKDateTime::SetDateTimeLocal(const char* text)
{
    CVKDateTime local;
    bool parsed = local.SetDateTimeGMT(text);
    // Text refused during parsing leaves local unset, and this call then unsets the present object
    // too.
    SetGMTDateTimeFromLocal(local);
    return parsed;
}

double CVKDateTime::GetDifferenceInSecondsSince(const CVKBaseDateTime& other) const
{
    if (!IsSet(*this) || !IsSet(other))
        return 0.0;
    return Seconds(*this) - Seconds(other);
}

double CVKDateTime::GetDifferenceInMinutesSince(const CVKBaseDateTime& other) const
{
    return GetDifferenceInSecondsSince(other) / 60.0;
}

double CVKDateTime::GetDifferenceInHoursSince(const CVKBaseDateTime& other) const
{
    return GetDifferenceInSecondsSince(other) / 3600.0;
}

void CVKDateTime::IncrementByHours(int hours)
{
    IncrementByUnits(hours, 3600.0);
}

void CVKDateTime::IncrementByMinutes(int minutes)
{
    IncrementByUnits(minutes, 60.0);
}

void CVKDateTime::IncrementBySeconds(int seconds)
{
    IncrementByUnits(seconds, 1.0);
}

// Builds a date in the current local calendar and stores its GMT instant; 0 for month or day keeps
// today's. The year, month and day are fixed before the conversion, so the zone offset is the one
// for the target date and not for today. A failed clock read or an impossible date unsets the
// value.
void CVKDateTime::SetFromLocalCalendar(int yearOffset, int month, int day, unsigned int secondsOfDay)
{
    struct tm now {};
    if (!KRClockLocalNow(now)) {
        UnsetDateTime();
        return;
    }
    CVKDateTime local;
    if (!local.SetBaseDateTime(static_cast<short>(now.tm_year + 1900 + yearOffset),
                               static_cast<short>(month == 0 ? now.tm_mon + 1 : month),
                               static_cast<short>(day == 0 ? now.tm_mday : day), secondsOfDay)) {
        UnsetDateTime();
        return;
    }
    SetGMTDateTimeFromLocal(local);
}

void CVKDateTime::SetToFirstSecondOfTodayLocal()
{
    // The value keeps the local wall clock in its GMT fields and is not converted. The yesterday
    // and tomorrow setters build on it and share this, while the week, month and year setters
    // below store GMT.
    SetWithCurrentDateTimeLocal();
    RemoveTimeBySettingToMidnightGMT();
}

void CVKDateTime::SetToLastSecondOfTodayLocal()
{
    SetToFirstSecondOfTodayLocal();
    IncrementByDays(1);
    // One second before the next midnight, that is 23:59:59.
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfYesterdayLocal()
{
    SetToFirstSecondOfTodayLocal();
    IncrementByDays(-1);
}

void CVKDateTime::SetToLastSecondOfYesterdayLocal()
{
    SetToFirstSecondOfTodayLocal();
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfTomorrowLocal()
{
    SetToFirstSecondOfTodayLocal();
    IncrementByDays(1);
}

void CVKDateTime::SetToLastSecondOfTomorrowLocal()
{
    SetToLastSecondOfTodayLocal();
    IncrementByDays(1);
}

void CVKDateTime::SetToFirstSecondOfThisWeekLocal()
{
    struct tm now {};
    CVKDateTime local;
    if (!KRClockLocalNow(now) ||
        !local.SetBaseDateTime(static_cast<short>(now.tm_year + 1900), static_cast<short>(now.tm_mon + 1),
                               static_cast<short>(now.tm_mday), 0u)) {
        UnsetDateTime();
        return;
    }
    // The step back to Sunday comes before the conversion to GMT, so the offset in force on that
    // Sunday is used even if the clocks changed since.
    local.IncrementByDays(-now.tm_wday);
    SetGMTDateTimeFromLocal(local);
}

void CVKDateTime::SetToLastSecondOfThisWeekLocal()
{
    SetToFirstSecondOfThisWeekLocal();
    IncrementByDays(7);
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfLastWeekLocal()
{
    SetToFirstSecondOfThisWeekLocal();
    IncrementByDays(-7);
}

void CVKDateTime::SetToLastSecondOfLastWeekLocal()
{
    SetToFirstSecondOfThisWeekLocal();
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfNextWeekLocal()
{
    SetToFirstSecondOfThisWeekLocal();
    IncrementByWeeks(1);
}

void CVKDateTime::SetToLastSecondOfNextWeekLocal()
{
    SetToLastSecondOfThisWeekLocal();
    IncrementByDays(7);
}

void CVKDateTime::SetToFirstSecondOfThisMonthLocal()
{
    SetFromLocalCalendar(0, 0, 1, 0);
}

void CVKDateTime::SetToLastSecondOfThisMonthLocal()
{
    SetToFirstSecondOfThisMonthLocal();
    IncrementByMonths(1);
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfLastMonthLocal()
{
    SetToFirstSecondOfThisMonthLocal();
    IncrementByMonths(-1);
}

void CVKDateTime::SetToLastSecondOfLastMonthLocal()
{
    SetToFirstSecondOfThisMonthLocal();
    // One second before this month began, so the length of last month need not be known.
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfNextMonthLocal()
{
    SetToFirstSecondOfThisMonthLocal();
    IncrementByMonths(1);
}

void CVKDateTime::SetToLastSecondOfNextMonthLocal()
{
    SetToFirstSecondOfNextMonthLocal();
    IncrementByMonths(1);
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfThisYearLocal()
{
    SetFromLocalCalendar(0, 1, 1, 0);
}

void CVKDateTime::SetToLastSecondOfThisYearLocal()
{
    // 86399 is 23:59:59, the last second of a day.
    SetFromLocalCalendar(0, 12, 31, 86399);
}

void CVKDateTime::SetToFirstSecondOfLastYearLocal()
{
    SetFromLocalCalendar(-1, 1, 1, 0);
}

void CVKDateTime::SetToLastSecondOfLastYearLocal()
{
    SetToFirstSecondOfThisYearLocal();
    IncrementBySeconds(-1);
}

void CVKDateTime::SetToFirstSecondOfNextYearLocal()
{
    SetFromLocalCalendar(1, 1, 1, 0);
}

void CVKDateTime::SetToLastSecondOfNextYearLocal()
{
    SetToFirstSecondOfNextYearLocal();
    IncrementByYears(1);
    IncrementBySeconds(-1);
}

bool CVKDateTime::GetDateTimeSoapFormatGMT(CKRString& out) const
{
    KRtmStruct t {};
    if (!ConvertToKRTmStructGMT(t)) {
        out = cszBlankSoapFormat;
        return false;
    }
    char text[64];
    // tm_year is printed as it stands, so in KRtmStruct it is the full year, unlike struct tm;
    // tm_mon still counts from 0. SetDateTimeFromSoap reads the "-00:00" ending as no shift.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d-00:00", t.tm_year, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    out = text;
    return true;
}

bool CVKDateTime::GetDateTimeSoapFormatLocal(CKRString& out) const
{
    CVKDateTime local;
    int32_t offset = ConvertGMTDateTimeToLocal(local);
    int hours = offset / kSecondsInHour;
    KRtmStruct t {};
    bool set = local.ConvertToKRTmStructGMT(t);
    char text[64];
    // The sign is printed apart from the absolute hours, so -5 becomes "-05" and not "+-5". An
    // unset value gets month 0, where adding 1 to a zeroed tm_mon would show January.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:00", t.tm_year, set ? t.tm_mon + 1 : 0,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, hours < 0 ? '-' : '+', std::abs(hours));
    out = text;
    return set;
}

namespace {

// The first 19 characters of a SOAP date-time: "YYYY-MM-DDTHH:MM:SS" with
// the digit ranges the form allows.
bool MatchesSoapPattern(const char* s)
{
    // A d allows any digit, a figure from 1 to 6 is the highest digit allowed at its place, and
    // other characters must match exactly. This checks the form only: month 19 or hour 29 passes,
    // so the ranges are left to SetBaseDateTime.
    const char* pattern = "dddd-1d-3dT2d:5d:6d";
    for (int i = 0; i < 19; ++i) {
        char p = pattern[i];
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (p == 'd') {
            if (!std::isdigit(c))
                return false;
        } else if (p >= '1' && p <= '6') {
            if (c < '0' || c > p)
                return false;
        } else if (c != static_cast<unsigned char>(p)) {
            return false;
        }
    }
    return true;
}

int Number(const char* s, size_t n)
{
    return StrToLong32(std::string(s, n).c_str(), nullptr);
}

}  // namespace

// Reads a SOAP date-time into GMT. Null and blank text return true without touching the object,
// and text that is refused returns false, also leaving the old value. True therefore does not
// prove that a new value was stored.
bool CVKDateTime::SetDateTimeFromSoap(const char* text)
{
    if (!text)
        return true;
    size_t length = std::strlen(text);
    if (length < 19)
        return false;
    if (length == 19 && std::strcmp(text, cszBlankSoapFormat) == 0)
        return true;
    if (!MatchesSoapPattern(text))
        return false;
    // Work is done on a separate value, so a failure halfway cannot leave this object partly
    // changed.
    CVKDateTime value;
    if (!value.SetBaseDateTime(static_cast<short>(Number(text, 4)), static_cast<short>(Number(text + 5, 2)),
                               static_cast<short>(Number(text + 8, 2)), static_cast<short>(Number(text + 11, 2)),
                               static_cast<short>(Number(text + 14, 2)), static_cast<short>(Number(text + 17, 2))))
        return false;
    // Skips fractional seconds to reach the zone. If there is none, zone equals length and the
    // time is taken as GMT.
    size_t zone = std::strcspn(text + 19, "Z-+") + 19;
    // A whole "+HH:MM" takes six characters; a shorter ending is ignored, which also keeps the two
    // reads below inside the text.
    if (zone < length && text[zone] != 'Z' && length - zone > 5) {
        int hours = Number(text + zone + 1, 2);
        int minutes = Number(text + zone + 4, 2);
        int direction = text[zone] == '-' ? 1 : -1;  // "-05:00" is behind GMT
        // "2024-03-10T22:15:00-05:00" has direction 1, so five hours are added and the GMT value
        // is 11 March 03:15.
        value.IncrementByMinutes(direction * minutes);
        value.IncrementByHours(direction * hours);
    }
    SetBaseDateTime(value);
    return true;
}

// The offset is taken from the machine that creates the object and stays fixed until
// ReadFromReqBuffer replaces it with the sender's.
CVKClientDateTime::CVKClientDateTime() : m_nHourOffset(GetHoursBetweenLocalAndGMT())
{
}

CVKClientDateTime::~CVKClientDateTime() = default;

CVKDateTime CVKClientDateTime::GetCorrectedDateTime(bool addDay) const
{
    CVKDateTime corrected(*this);
    // The stored offset is subtracted: with an offset of 3, 10:00 becomes 07:00. The object itself
    // does not change.
    corrected.IncrementByHours(-m_nHourOffset);
    if (addDay)
        corrected.IncrementByDays(1);
    return corrected;
}

bool CVKClientDateTime::operator<=(const CVKBaseDateTime& other) const
{
    // The upper-bound tests use the corrected time, while >= and > use it plus one day, so the
    // value acts as a span of a day. For 10 March 00:00 with offset 0, both <= and >= hold against
    // 10 March 15:00. Since < and > can both be true as well, these operators are no basis for
    // sorting.
    return GetCorrectedDateTime(false).CompareValues(other, true) <= 0;
}

bool CVKClientDateTime::operator>=(const CVKBaseDateTime& other) const
{
    return GetCorrectedDateTime(true).CompareValues(other, true) >= 0;
}

bool CVKClientDateTime::operator<(const CVKBaseDateTime& other) const
{
    return GetCorrectedDateTime(false).CompareValues(other, true) < 0;
}

bool CVKClientDateTime::operator>(const CVKBaseDateTime& other) const
{
    return GetCorrectedDateTime(true).CompareValues(other, true) > 0;
}

void CVKClientDateTime::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The base value goes first and the offset second, as an int; ReadFromReqBuffer must take them
    // in the same order and type.
    CVKDateTime::WriteToReqBuffer(buffer);
    buffer += static_cast<int>(m_nHourOffset);
}

void CVKClientDateTime::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CVKDateTime::ReadFromReqBuffer(buffer);
    int offset = 0;
    buffer.GetDetail(&offset);
    m_nHourOffset = offset;
}

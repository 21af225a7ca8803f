// Full date-times on top of CVKBaseDateTime: conversion between GMT and the
// local time zone, text forms in GMT, local time or with a fixed offset,
// the first and last second of relative periods (today, this week, last
// month...), and the SOAP text forms. CVKClientDateTime also remembers the
// client's hour offset and orders through it. Every stored value is GMT;
// local time is used only when text is shown or read.
//
// Choices made here:
// - Outside the 32-bit time window, local conversion uses the C library's
//   `timezone` and `daylight` (after tzset), with no daylight-saving rules.
// - GetQDateTimeGMT fills a QDateTime in UTC, GetQDateTimeLocal one in
//   local time, so Qt never shifts or rejects a GMT value that falls into a
//   local daylight-saving gap.
// - "Now" and "today" come from KRClock, so tests can fix the clock.
#pragma once

#include "VKBaseDateTime.h"

#include <cstdint>

class CKRString;
class CKRReqBuffer;
class CVKDate;
class QDateTime;
class QDate;

// How a date or date-time is constructed from a type code; any other value
// leaves it unset.
enum DateTimeConstructionType : int
{
    kDateTimeNowGMT = 1,           // now (GMT)
    kDateTimeNowLocal = 2,         // now as local wall-clock time
    kDateTimeInfinitelyOld = 3,    // 0001-01-01 00:00:00
    kDateTimeInfinitelyNew = 4     // 9999-12-31 00:00:00
};

// The SOAP form of an unset date-time: 19 blanks.
extern const char* const cszBlankSoapFormat;
constexpr int kSecondsInHour = 3600;

class CVKDateTime : public CVKBaseDateTime
{
public:
    CVKDateTime();
    CVKDateTime(const CVKBaseDateTime& other);
    CVKDateTime(short year, short month, short day, short hour, short minute, short second);
    CVKDateTime(short year, short month, short day, unsigned long secondsOfDay);
    CVKDateTime(short year, short month, short day);
    explicit CVKDateTime(DateTimeConstructionType type);
    explicit CVKDateTime(const QDateTime& gmt);
    ~CVKDateTime() override;
    CVKDateTime& operator=(const CVKDateTime& other) = default;
    CVKDateTime(const CVKDateTime& other) = default;

    // Setting. Invalid parts leave the value unset and return false.
    bool SetDateTime(short year, short month, short day, unsigned long secondsOfDay);
    void SetDateTime(const CVKDateTime& other);
    bool SetDateTime(short year, short month, short day, short hour, short minute, short second);
    // The current GMT time, to the second.
    void SetWithCurrentDateTime();
    // The current local wall-clock time stored as if it were GMT.
    void SetWithCurrentDateTimeLocal();
    // Seconds since 1970-01-01 GMT.
    void SetDateTimeFromSeconds(int32_t secondsSince1970);
    // Seconds since 1904-01-01, taken as local time.
    void SetDateTimeFromMacSeconds(uint32_t macSeconds);

    int32_t GetSecondsSince1970GMT() const;
    int32_t GetSecondsSince1970Local() const;

    // GMT fields; 0 (false) when unset.
    short GetSecondGMT() const;
    short GetMinuteGMT() const;
    short GetHourInMilitaryFormatGMT() const;
    short GetHourIn12HourFormatGMT() const;
    bool IsPMTimeGMT() const;

    // Local fields: the value converted to local time, then its field.
    short GetDayLocal() const;
    short GetMonthLocal() const;
    short GetYearLocal() const;
    short GetSecondLocal() const;
    short GetMinuteLocal() const;
    short GetHourInMilitaryFormatLocal() const;
    short GetHourIn12HourFormatLocal() const;
    bool IsPMTimeLocal() const;

    // Local "M/D/YYYY H:M:S" without leading zeros (24-hour).
    void FormatMMDDYYYYHHMMSSLocalString(CKRString& out) const;

    // GMT to local: fills `local` with the local wall-clock value and
    // returns local minus GMT in seconds. An unset value gives an unset
    // `local` and 0.
    int32_t ConvertGMTDateTimeToLocal(CVKDateTime& local) const;
    int32_t GetDateTimeLocal(CVKDateTime& local) const;
    // Local to GMT: stores the GMT value of a local wall-clock value and
    // returns local minus GMT in seconds.
    int32_t SetGMTDateTimeFromLocal(const CVKDateTime& local);
    int32_t SetGMTDateTimeFromLocal(const CVKDate& local);
    int32_t SetGMTDateTimeFromLocal(short year, short month, short day, short hour, short minute, short second);
    // Whole hours between local time and GMT now (local minus GMT).
    static short GetTimeZoneDifferenceInHours();

    // QDateTime. The setters return whether the value is set.
    bool SetFromGMTQDateTime(const QDateTime& gmt);
    bool SetFromLocalQDateTime(const QDateTime& local);
    bool GetQDateTimeGMT(QDateTime& out) const;
    bool GetQDateTimeLocal(QDateTime& out) const;

    // Text through the process's date formats (see GetInternationalDateGMT).
    bool GetInternationalDateLocal(CKRString& out, bool date, bool time, bool longDate, bool seconds,
                                   bool hour24) const;
    bool GetInternationalDateWithOffset(CKRString& out, int32_t offsetSeconds, bool date, bool time,
                                        bool longDate, bool seconds, bool hour24) const;
    bool GetShortDateGMT(CKRString& out) const;
    bool GetShortDateLocal(CKRString& out) const;
    bool GetShortDateWithOffset(CKRString& out, int32_t offsetSeconds) const;
    bool GetLongDateGMT(CKRString& out) const;
    bool GetLongDateLocal(CKRString& out) const;
    bool GetLongDateWithOffset(CKRString& out, int32_t offsetSeconds) const;
    bool GetShortTimeGMT(CKRString& out, bool seconds, bool hour24) const;
    bool GetShortTimeLocal(CKRString& out, bool seconds, bool hour24) const;
    bool GetShortTimeWithOffset(CKRString& out, int32_t offsetSeconds, bool seconds, bool hour24) const;
    bool GetShortDateTimeGMT(CKRString& out, bool seconds, bool hour24) const;
    bool GetShortDateTimeLocal(CKRString& out, bool seconds, bool hour24) const;
    bool GetShortDateTimeWithOffset(CKRString& out, int32_t offsetSeconds, bool seconds, bool hour24) const;
    bool GetLongDateTimeGMT(CKRString& out, bool seconds, bool hour24) const;
    bool GetLongDateTimeLocal(CKRString& out, bool seconds, bool hour24) const;
    bool GetLongDateTimeWithOffset(CKRString& out, int32_t offsetSeconds, bool seconds, bool hour24) const;

    // Parsing free text; the Local forms read local time and store GMT.
    bool SetInternationalDateLocal(unsigned int code, const char* text);
    bool SetDateGMT(const char* text);
    bool SetDateLocal(const char* text);
    // A date followed by an optional time "H[:M[:S]]" and AM/PM marker. A
    // time without a marker is read on the 24-hour clock.
    bool SetDateTimeGMT(const char* text);
    bool SetDateTimeLocal(const char* text);

    // this minus other; 0.0 when either is unset.
    double GetDifferenceInSecondsSince(const CVKBaseDateTime& other) const;
    double GetDifferenceInMinutesSince(const CVKBaseDateTime& other) const;
    double GetDifferenceInHoursSince(const CVKBaseDateTime& other) const;

    // Steps; a result outside years 1..9999 clears the set flag.
    void IncrementByHours(int hours);
    void IncrementByMinutes(int minutes);
    void IncrementBySeconds(int seconds);

    // First and last second of relative periods, from the local calendar.
    void SetToFirstSecondOfTodayLocal();
    void SetToLastSecondOfTodayLocal();
    void SetToFirstSecondOfYesterdayLocal();
    void SetToLastSecondOfYesterdayLocal();
    void SetToFirstSecondOfTomorrowLocal();
    void SetToLastSecondOfTomorrowLocal();
    void SetToFirstSecondOfThisWeekLocal();
    void SetToLastSecondOfThisWeekLocal();
    void SetToFirstSecondOfLastWeekLocal();
    void SetToLastSecondOfLastWeekLocal();
    void SetToFirstSecondOfNextWeekLocal();
    void SetToLastSecondOfNextWeekLocal();
    void SetToFirstSecondOfThisMonthLocal();
    void SetToLastSecondOfThisMonthLocal();
    void SetToFirstSecondOfLastMonthLocal();
    void SetToLastSecondOfLastMonthLocal();
    void SetToFirstSecondOfNextMonthLocal();
    void SetToLastSecondOfNextMonthLocal();
    void SetToFirstSecondOfThisYearLocal();
    void SetToLastSecondOfThisYearLocal();
    void SetToFirstSecondOfLastYearLocal();
    void SetToLastSecondOfLastYearLocal();
    void SetToFirstSecondOfNextYearLocal();
    void SetToLastSecondOfNextYearLocal();

    // SOAP: "YYYY-MM-DDTHH:MM:SS-00:00" in GMT, or local with the whole-hour
    // offset; the reader applies a "+HH:MM" / "-HH:MM" zone and changes the
    // value only on success.
    bool GetDateTimeSoapFormatGMT(CKRString& out) const;
    bool GetDateTimeSoapFormatLocal(CKRString& out) const;
    bool SetDateTimeFromSoap(const char* text);

    // From the local date; 0 when invalid.
    Weekday GetWeekdayLocal() const;
    Month GetMonthEnumLocal() const;

private:
    // Sets the local year/month/day at the given time of day and stores it
    // converted to GMT; unset when the local date cannot be read.
    void SetFromLocalCalendar(int yearOffset, int month, int day, unsigned int secondsOfDay);
};

// A date-time that remembers the client's hour offset (taken when it is
// constructed) and orders itself moved back by that offset.
class CVKClientDateTime : public CVKDateTime
{
public:
    CVKClientDateTime();
    ~CVKClientDateTime() override;

    bool SetDate(const QDate& date);
    bool GetDate(QDate& date) const;
    // A copy moved back by the hour offset, plus one day when asked.
    CVKDateTime GetCorrectedDateTime(bool addDay) const;

    bool operator<=(const CVKBaseDateTime& other) const override;
    bool operator>=(const CVKBaseDateTime& other) const override;
    bool operator<(const CVKBaseDateTime& other) const override;
    bool operator>(const CVKBaseDateTime& other) const override;
    // Base form, then the hour offset as a 4-byte integer.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    int32_t GetHourOffset() const { return m_nHourOffset; }

private:
    int32_t m_nHourOffset;  // client's hours between local time and GMT
};

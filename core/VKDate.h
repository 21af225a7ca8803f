// A date without a time of day: a CVKBaseDateTime at 00:00:00 GMT, with
// setters for today, this week, last month and the like (taken from the
// local calendar), the SOAP date form, and QDate conversion. Records keep
// dates such as expiry and birth dates in it; the date rules of the domain
// layer use the relative setters.
//
// Choice made here: SetDateSoapFormat takes the zone sign only when the
// character six from the end is '+' or '-', so a "Z" or fractional-second
// text is never shifted by digits that happen to stand there.
// GetWeekday gives kInvalidWeekday (0) for an unset date: -1 is not a value
// the Weekday enumeration can hold.
#pragma once

#include "VKDateTime.h"

class CKRString;
class QDate;

class CVKDate : public CVKBaseDateTime
{
public:
    CVKDate();
    CVKDate(const CVKDate& other);
    CVKDate(short year, short month, short day);
    explicit CVKDate(DateTimeConstructionType type);
    ~CVKDate() override;
    CVKDate& operator=(const CVKDate& other) = default;

    bool SetDate(short year, short month, short day);
    void SetDate(const CVKDate& other);
    // An invalid QDate unsets and returns false.
    bool SetDate(const QDate& date);
    // Free date text, as SetInternationalDateGMT reads it.
    bool SetDate(const char* text);
    // The GMT date; a null QDate and false when unset.
    bool GetQDate(QDate& date) const;
    // The date part of a date-time (time of day removed).
    void SetDateOnlyFromDateTimeValue(const CVKDateTime& value);

    // "M/D/YYYY" without leading zeros; "0/0/0" when unset.
    void FormatMMDDYYYYString(CKRString& out) const;
    bool GetShortDate(CKRString& out) const;
    bool GetLongDate(CKRString& out) const;
    // Full month name and year, e.g. "January 2024"; false when unset.
    bool GetMonthYear(CKRString& out) const;

    // The value taken as a date-time converted to local time.
    short GetDayLocal() const;
    short GetMonthLocal() const;
    short GetYearLocal() const;
    // 1 Monday ... 7 Sunday; kInvalidWeekday when unset or invalid.
    Weekday GetWeekday() const;

    // "YYYY-MM-DD"; false and `out` unchanged when unset.
    bool GetDateSoapFormat(CKRString& out) const;
    // The GMT date of a SOAP date or date-time with zone offset.
    bool SetDateSoapFormat(const char* text);

    // Relative dates from the local calendar (weeks start on Sunday); the
    // value is unset when the local time cannot be read.
    void SetToToday();
    void SetToYesterday();
    void SetToFirstDayOfThisWeek();
    void SetToLastDayOfThisWeek();
    void SetToFirstDayOfLastWeek();
    void SetToLastDayOfLastWeek();
    void SetToFirstDayOfThisMonth();
    void SetToLastDayOfThisMonth();
    void SetToFirstDayOfLastMonth();
    void SetToLastDayOfLastMonth();
    void SetToFirstDayOfThisYear();
    void SetToLastDayOfThisYear();
    void SetToFirstDayOfLastYear();
    void SetToLastDayOfLastYear();

private:
    // Sets today's local date moved to the given year offset, month and day
    // (0 keeps today's month or day); false when the local time cannot be read.
    bool SetFromToday(int yearOffset, int month, int day);
};

// The Qt conversions of CVKDateTime and CVKClientDateTime. They live apart
// from the other date-time operations so that a program that never converts
// to or from Qt's date classes (the command-line delta tool, say) does not
// load Qt at all.
#include "VKDateTime.h"

#include "VKDateTimeInternal.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

CVKDateTime::CVKDateTime(const QDateTime& gmt)
{
    SetFromGMTQDateTime(gmt);
}

// Takes the date and time fields as they stand, whatever time zone gmt carries, and drops the
// milliseconds. SetFromLocalQDateTime relies on this to read local fields unshifted.
bool CVKDateTime::SetFromGMTQDateTime(const QDateTime& gmt)
{
    if (!gmt.isValid()) {
        UnsetDateTime();
        return false;
    }
    QDate d = gmt.date();
    QTime t = gmt.time();
    SetBaseDateTime(static_cast<short>(d.year()), static_cast<short>(d.month()), static_cast<short>(d.day()),
                    static_cast<short>(t.hour()), static_cast<short>(t.minute()), static_cast<short>(t.second()));
    return vkdt::IsSet(*this);
}

bool CVKDateTime::SetFromLocalQDateTime(const QDateTime& local)
{
    if (!local.isValid()) {
        UnsetDateTime();
        return false;
    }
    CVKDateTime wallClock;
    if (!wallClock.SetFromGMTQDateTime(local))
        return false;
    // wallClock holds local fields as if they were GMT; this call does the actual shift to GMT.
    SetGMTDateTimeFromLocal(wallClock);
    return true;
}

namespace {

bool FillQDateTime(const CVKDateTime& value, QDateTime& out, Qt::TimeSpec spec)
{
    KRtmStruct t {};
    value.ConvertToKRTmStructGMT(t);
    // tm_mon counts from 0, so March is 2 and becomes 3 here, while tm_year is passed on as the
    // full year.
    out = QDateTime(QDate(t.tm_year, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec), spec);
    if (!out.isValid()) {
        out.setDate(QDate());
        out.setTime(QTime());
        return false;
    }
    return true;
}

}  // namespace

bool CVKDateTime::GetQDateTimeGMT(QDateTime& out) const
{
    return FillQDateTime(*this, out, Qt::UTC);
}

bool CVKDateTime::GetQDateTimeLocal(QDateTime& out) const
{
    CVKDateTime local;
    // The shift to local time happens here, so Qt::LocalTime below merely labels fields that are
    // already local.
    ConvertGMTDateTimeToLocal(local);
    return FillQDateTime(local, out, Qt::LocalTime);
}

Weekday CVKDateTime::GetWeekdayLocal() const
{
    QDateTime local;
    // Qt numbers the days from Monday as 1 to Sunday as 7, so the number goes through a converter;
    // 0 stays free to mean invalid.
    if (!GetQDateTimeLocal(local))
        return static_cast<Weekday>(0);
    return QtDayOfWeekToWeekday(local.date().dayOfWeek());
}

Month CVKDateTime::GetMonthEnumLocal() const
{
    QDateTime local;
    if (!GetQDateTimeLocal(local))
        return static_cast<Month>(0);
    return QtMonthToMonthEnum(local.date().month());
}

bool CVKClientDateTime::SetDate(const QDate& date)
{
    return SetBaseDateTime(static_cast<short>(date.year()), static_cast<short>(date.month()),
                           static_cast<short>(date.day()), 0u);
}

bool CVKClientDateTime::GetDate(QDate& date) const
{
    // QDate refuses parts that form no calendar date, and that result is passed on.
    return date.setDate(GetYearLocal(), GetMonthLocal(), GetDayLocal());
}

#!/usr/bin/python3
"""Which dates a relative date rule takes, worked out with zoneinfo's own
reading of the zone files, independently of the C++ code.

    rule_dates.py ZONE NOW...

For each moment NOW (seconds since 1970, the rule's "now") it picks dates
around every local midnight that bounds a period (one second, one hour and
25 hours either side) and prints one line per date:

    NOW DATE today yesterday week month year days7 months1 years1

each answer 1 when the date's local calendar day lies in the period: today,
yesterday, this week (Sunday to Saturday), this month, this year, or on or
after the day 7 days, 1 month or 1 year back from today (a day missing in
the shorter month becomes its last day).
"""
import datetime
import sys
import zoneinfo


def months_back(day, months):
    month_index = day.year * 12 + day.month - 1 - months
    year, month = divmod(month_index, 12)
    month += 1
    for d in range(day.day, 0, -1):
        try:
            return datetime.date(year, month, d)
        except ValueError:
            pass


def midnight(day, zone):
    return int(datetime.datetime(day.year, day.month, day.day, tzinfo=zone).timestamp())


def main():
    zone = zoneinfo.ZoneInfo(sys.argv[1])
    for now in (int(t) for t in sys.argv[2:]):
        today = datetime.datetime.fromtimestamp(now, zone).date()
        week_start = today - datetime.timedelta(days=(today.weekday() + 1) % 7)
        month_start = today.replace(day=1)
        next_month = months_back(month_start, -1)
        bounds = [today, today - datetime.timedelta(days=1), today + datetime.timedelta(days=1), week_start,
                  week_start + datetime.timedelta(days=7), month_start, next_month,
                  datetime.date(today.year, 1, 1), datetime.date(today.year + 1, 1, 1),
                  today - datetime.timedelta(days=7), months_back(today, 1), months_back(today, 12)]
        dates = sorted({midnight(b, zone) + step for b in bounds
                        for step in (-90000, -3600, -1, 0, 1, 3600, 90000)})
        for t in dates:
            day = datetime.datetime.fromtimestamp(t, zone).date()
            answers = [day == today, day == today - datetime.timedelta(days=1),
                       week_start <= day < week_start + datetime.timedelta(days=7),
                       month_start <= day < next_month, day.year == today.year,
                       day >= today - datetime.timedelta(days=7), day >= months_back(today, 1),
                       day >= months_back(today, 12)]
            print(now, t, " ".join("1" if a else "0" for a in answers))


if __name__ == "__main__":
    main()

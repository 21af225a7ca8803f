// The lines of a trend report and their sorted lists. A trend report counts
// history events by type, grouped by user, by day, or by week or month:
// each group is one line (a CEventTypeCount plus the group's key) and the
// lines of one report stand in one list kept in key order. The trend
// processors (TrendReportEventProcessor.h) fill the lists; the server sends
// them to the client in a request buffer:
//
//   u32 list type (0 user, 1 day, 2 week, 3 month), three i16 values
//   (carried, never interpreted), u32 line count, then each line: its 32
//   u16 counters, then the user name (u32 length + bytes), the day (u8 set
//   flag + double), or the period's start and end (two date-times).
//
// Key order (CompareItemsBy key 0): user names ascending ignoring case;
// days and periods later first. A new line goes after every line that does
// not compare after it, so equal keys keep their arrival order.
//
// Choices made here:
// - The find operations search the sorted list by halving rather than
//   scanning it, so counting stays fast with many lines.
// - A reader stops with false on a short body or a line count that cannot
//   fit in the bytes left; CreateTrendReportLineListFromBuffer then gives
//   null rather than a list missing lines.
#pragma once

#include "EventTypeCount.h"
#include "ReportLineList.h"

#include "KRString.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>

class CTrendReportByUserLine : public CEventTypeCount
{
public:
    CTrendReportByUserLine() = default;
    explicit CTrendReportByUserLine(const CKRString& user) : m_user(user) {}
    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    CKRString m_user;  // the line's user name
};

class CTrendReportByDayLine : public CEventTypeCount
{
public:
    CTrendReportByDayLine() = default;
    explicit CTrendReportByDayLine(const CVKDateTime& day) : m_day(day) {}
    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    CVKDateTime m_day;  // date-time of the event that made the line
};

class CTrendReportByTimePeriodLine : public CEventTypeCount
{
public:
    CTrendReportByTimePeriodLine() = default;
    CTrendReportByTimePeriodLine(const CVKDateTime& start, const CVKDateTime& end) : m_start(start), m_end(end) {}
    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    CVKDateTime m_start;  // first day of the period, 00:00:00
    CVKDateTime m_end;    // its last moment as the list's kind sets it
};

enum eListType : uint32_t
{
    eTrendListByUser = 0,
    eTrendListByDay = 1,
    eTrendListByWeek = 2,
    eTrendListByMonth = 3
};

class CTrendReportLineList : public USortedList, public CReportLineList
{
public:
    // Destroys every line.
    ~CTrendReportLineList() override;

    // -1, 0 or 1: key 0 the list's own order; keys 1..31 that type's count,
    // smaller first; any other key the total, smaller first.
    virtual CompareResult CompareItemsBy(short key, void* a, void* b) const;
    CompareResult Compare(void* a, void* b) override { return CompareItemsBy(0, a, b); }

    void EmptyListAndDeleteContents() override;
    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    // Reads the count and that many lines of the list's kind, each put at
    // its sorted place.
    bool ReadLineItemsFromReqBuffer(CKRReqBuffer& buffer) override;

    // Reset on every line; the lines stay.
    void ResetEventCounts();
    // The line at a 1-based position, or null.
    CEventTypeCount* GetLineAt(unsigned int index) const { return static_cast<CEventTypeCount*>(At(index)); }

    // A new list read from buffer (the caller owns it): the list type picks
    // the kind; null for a type other than 0..3 (nothing more is read) and
    // for a body that cannot be read.
    static CTrendReportLineList* CreateTrendReportLineListFromBuffer(CKRReqBuffer& buffer);

    eListType GetListType() const { return m_nListType; }
    short m_nValue1;  // carried unchanged
    short m_nValue2;  // carried unchanged
    short m_nValue3;  // carried unchanged

protected:
    CTrendReportLineList(eListType type, short value1, short value2, short value3);

    // The key order of this list's lines (CompareItemsBy key 0).
    virtual CompareResult CompareKeys(const CEventTypeCount& a, const CEventTypeCount& b) const = 0;
    // A new empty line of the list's kind, or null.
    virtual CEventTypeCount* NewLine() const = 0;
    // Puts line at its place; false (line not taken) when it cannot be
    // stored.
    bool InsertLine(CEventTypeCount* line);
    // line put in its place, or null (line destroyed) when it is null or
    // cannot be stored.
    template <class Line>
    Line* TakeNewLine(Line* line)
    {
        if (line != nullptr && !InsertLine(line)) {
            delete line;
            return nullptr;
        }
        return line;
    }
    // The first position whose line does not stand before the key, as told
    // by before(line): the place where the lines matching the key start.
    template <class Before>
    unsigned int FirstNotBefore(Before&& before) const;

private:
    eListType m_nListType;
};

class CTrendReportByUserLineList : public CTrendReportLineList
{
public:
    CTrendReportByUserLineList(short value1, short value2, short value3)
        : CTrendReportLineList(eTrendListByUser, value1, value2, value3)
    {
    }
    // The first line whose name equals user ignoring case, or null.
    CTrendReportByUserLine* FindUserLine(const CKRString& user) const;
    // That line, or a new one named exactly user; null when none can be made.
    CTrendReportByUserLine* FindOrAddUserLine(const CKRString& user);

protected:
    CompareResult CompareKeys(const CEventTypeCount& a, const CEventTypeCount& b) const override;
    CEventTypeCount* NewLine() const override;
};

class CTrendReportByDayLineList : public CTrendReportLineList
{
public:
    CTrendReportByDayLineList(short value1, short value2, short value3)
        : CTrendReportLineList(eTrendListByDay, value1, value2, value3)
    {
    }
    // The first line on the same calendar day (GMT), or null.
    CTrendReportByDayLine* FindDayLine(const CVKDateTime& day) const;
    // That line, or a new one holding a copy of day; null when none can be
    // made.
    CTrendReportByDayLine* FindOrAddDayLine(const CVKDateTime& day);

protected:
    CompareResult CompareKeys(const CEventTypeCount& a, const CEventTypeCount& b) const override;
    CEventTypeCount* NewLine() const override;
};

class CTrendReportByTimePeriodLineList : public CTrendReportLineList
{
public:
    CTrendReportByTimePeriodLineList(bool weekly, short value1, short value2, short value3)
        : CTrendReportLineList(weekly ? eTrendListByWeek : eTrendListByMonth, value1, value2, value3)
    {
    }
    bool IsWeekly() const { return GetListType() == eTrendListByWeek; }
    // The first line whose start day is on or before day and whose end day
    // on or after it, or null.
    CTrendReportByTimePeriodLine* FindTimePeriodLine(const CVKDateTime& day) const;
    // That line, or a new one: weekly, Sunday 00:00:00 to six days later;
    // monthly, the 1st 00:00:00 to the month's last second.
    CTrendReportByTimePeriodLine* FindOrAddTimePeriodLine(const CVKDateTime& day);

protected:
    CompareResult CompareKeys(const CEventTypeCount& a, const CEventTypeCount& b) const override;
    CEventTypeCount* NewLine() const override;
};

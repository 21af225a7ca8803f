// The trend event processors: they turn history events into trend report
// lines (TrendReportLineList.h). CRepositoryCache::GenerateTrendReport
// hands a processor one event list at a time (the events of one file, or a
// repository's own events); the processor counts every event its
// CSCMHistoryMatchRule lets through into the line of the event's user, day
// or period. In distinct mode a type counts at most once per event list
// and line key, so the report counts the files in which events of a type
// occurred rather than the events.
//
// The caller calls Init, feeds the lists, and takes the result list with
// StealTrendReportLineList (also after a failure); the processor's
// destructor destroys only its scratch list. The rule must outlive the
// processor.
#pragma once

#include "TrendReportLineList.h"

#include <memory>

class CSCMEventList;
class CSCMHistoryMatchRule;

class CTrendReportEventProcessor
{
public:
    CTrendReportEventProcessor(const CSCMHistoryMatchRule& rule, bool distinct) : m_rule(rule), m_bDistinct(distinct) {}
    virtual ~CTrendReportEventProcessor();
    CTrendReportEventProcessor(const CTrendReportEventProcessor&) = delete;
    CTrendReportEventProcessor& operator=(const CTrendReportEventProcessor&) = delete;

    // Makes a new, empty result list (values 1, 0, 0); true when it could be
    // made. A result list not yet taken is destroyed first.
    virtual bool Init();
    // Counts the events of list that the rule passes (null entries and
    // rejected events are skipped). False when a line cannot be made; the
    // counts made so far stay. Init must have succeeded.
    virtual bool ProcessEvents(const CSCMEventList& list);
    // The result list; null before Init and after a steal.
    virtual CTrendReportLineList* GetTrendReportLineList() const { return m_result.get(); }
    // The result list, which the caller owns from then on; the processor
    // holds none afterwards.
    virtual CTrendReportLineList* StealTrendReportLineList() { return m_result.release(); }

    const CSCMHistoryMatchRule& GetRule() const { return m_rule; }
    bool IsDistinct() const { return m_bDistinct; }

protected:
    // A new empty list of the processor's kind, or null.
    virtual CTrendReportLineList* NewList() const = 0;
    // The line of event's key in list, found or added; null when it cannot
    // be made.
    virtual CEventTypeCount* FindOrAddLine(CTrendReportLineList& list, const CSCMEvent& event) const = 0;
    CTrendReportLineList& Scratch() const { return *m_scratch; }
    void SetScratch(CTrendReportLineList* scratch) { m_scratch.reset(scratch); }

private:
    bool CountDistinct(const CSCMEventList& list);

    const CSCMHistoryMatchRule& m_rule;             // the caller's rule
    bool m_bDistinct;                               // count a type once per list and key
    std::unique_ptr<CTrendReportLineList> m_scratch;  // one line per key seen, zero between calls
    std::unique_ptr<CTrendReportLineList> m_result;   // until stolen
};

class CTrendReportByUserProcessor : public CTrendReportEventProcessor
{
public:
    CTrendReportByUserProcessor(const CSCMHistoryMatchRule& rule, bool distinct);

protected:
    CTrendReportLineList* NewList() const override;
    CEventTypeCount* FindOrAddLine(CTrendReportLineList& list, const CSCMEvent& event) const override;
};

class CTrendReportByDayProcessor : public CTrendReportEventProcessor
{
public:
    CTrendReportByDayProcessor(const CSCMHistoryMatchRule& rule, bool distinct);

protected:
    CTrendReportLineList* NewList() const override;
    CEventTypeCount* FindOrAddLine(CTrendReportLineList& list, const CSCMEvent& event) const override;
};

class CTrendReportByPeriodProcessor : public CTrendReportEventProcessor
{
public:
    CTrendReportByPeriodProcessor(const CSCMHistoryMatchRule& rule, bool weekly, bool distinct);

protected:
    CTrendReportLineList* NewList() const override;
    CEventTypeCount* FindOrAddLine(CTrendReportLineList& list, const CSCMEvent& event) const override;

private:
    bool m_bWeekly;  // weeks, else months
};

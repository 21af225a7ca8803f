/*
 * Tallies history events into trend report lines keyed by user, day or period. The base class
 * filters an event list through the rule and does the counting, while a derived class supplies the
 * kind of line list and the lookup of an event's line in it. Init has to succeed before
 * ProcessEvents, and again once the result has been stolen. In distinct mode a scratch list of the
 * same kind remembers which types a key has already had in the current event list.
 */
#include "TrendReportEventProcessor.h"

#include "SCMEventList.h"
#include "SCMHistoryMatchRule.h"

#include <new>

CTrendReportEventProcessor::~CTrendReportEventProcessor() = default;

bool CTrendReportEventProcessor::Init()
{
    m_result.reset(NewList());
    return m_result != nullptr;
}

bool CTrendReportEventProcessor::ProcessEvents(const CSCMEventList& list)
{
    if (!m_result)
        return false;
    if (m_bDistinct)
        return CountDistinct(list);
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMEvent* event = list.FetchSCMEventAt(i);
        if (event == nullptr || !m_rule.DoesEventPassRule(event))
            continue;
        CEventTypeCount* line = FindOrAddLine(*m_result, *event);
        if (line == nullptr)
            return false;
        line->IncrementEvent(event->GetEventType(), 1);
    }
    return true;
}

// Looks the same key up in two lists: the scratch line tells whether the type was already counted
// for this event list, the result line gathers the totals. Three events of one type by one user
// add 1; the same again in a second list makes 2.
bool CTrendReportEventProcessor::CountDistinct(const CSCMEventList& list)
{
    bool ok = true;
    for (unsigned int i = 1; ok && i <= list.GetCount(); ++i) {
        const CSCMEvent* event = list.FetchSCMEventAt(i);
        if (event == nullptr || !m_rule.DoesEventPassRule(event))
            continue;
        CEventTypeCount* seen = FindOrAddLine(*m_scratch, *event);
        if (seen == nullptr) {
            ok = false;
            break;
        }
        const SCMEventType type = event->GetEventType();
        if (seen->GetEventCount(type) != 0)
            continue;
        seen->SetEventCount(type, 1);
        CEventTypeCount* line = FindOrAddLine(*m_result, *event);
        if (line == nullptr)
            ok = false;
        else
            line->IncrementEvent(type, 1);
    }
    // Runs after a failure too: marks left over would make the next list's events look already
    // counted. The scratch lines themselves stay for reuse.
    m_scratch->ResetEventCounts();
    return ok;
}

CTrendReportByUserProcessor::CTrendReportByUserProcessor(const CSCMHistoryMatchRule& rule, bool distinct)
    : CTrendReportEventProcessor(rule, distinct)
{
    // Set here because the base constructor cannot reach the derived NewList yet.
    SetScratch(new CTrendReportByUserLineList(1, 0, 0));
}

CTrendReportLineList* CTrendReportByUserProcessor::NewList() const
{
    return new (std::nothrow) CTrendReportByUserLineList(1, 0, 0);
}

CEventTypeCount* CTrendReportByUserProcessor::FindOrAddLine(CTrendReportLineList& list, const CSCMEvent& event) const
{
    return static_cast<CTrendReportByUserLineList&>(list).FindOrAddUserLine(event.m_author);
}

CTrendReportByDayProcessor::CTrendReportByDayProcessor(const CSCMHistoryMatchRule& rule, bool distinct)
    : CTrendReportEventProcessor(rule, distinct)
{
    SetScratch(new CTrendReportByDayLineList(1, 0, 0));
}

CTrendReportLineList* CTrendReportByDayProcessor::NewList() const
{
    return new (std::nothrow) CTrendReportByDayLineList(1, 0, 0);
}

CEventTypeCount* CTrendReportByDayProcessor::FindOrAddLine(CTrendReportLineList& list, const CSCMEvent& event) const
{
    return static_cast<CTrendReportByDayLineList&>(list).FindOrAddDayLine(event.m_date);
}

CTrendReportByPeriodProcessor::CTrendReportByPeriodProcessor(const CSCMHistoryMatchRule& rule, bool weekly,
                                                             bool distinct)
    : CTrendReportEventProcessor(rule, distinct), m_bWeekly(weekly)
{
    SetScratch(new CTrendReportByTimePeriodLineList(weekly, 1, 0, 0));
}

CTrendReportLineList* CTrendReportByPeriodProcessor::NewList() const
{
    return new (std::nothrow) CTrendReportByTimePeriodLineList(m_bWeekly, 1, 0, 0);
}

CEventTypeCount* CTrendReportByPeriodProcessor::FindOrAddLine(CTrendReportLineList& list,
                                                              const CSCMEvent& event) const
{
    // The unchecked cast relies on scratch and result both being period lists, as the constructor
    // and NewList make them.
    return static_cast<CTrendReportByTimePeriodLineList&>(list).FindOrAddTimePeriodLine(event.m_date);
}

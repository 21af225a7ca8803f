// Thinning event lists with a history-match rule:
// CSCMHistoryMatchRule::RemoveEventsNotPassingRule on 10,000 and 100,000
// events of which every second one passes. "Types" selects check-ins by
// type alone; "TypesUsersDates" also tests the author against a list of
// names and the date against "in the last 30 days" (each date converted to
// local time). Building the list is not timed.
#include "SCMEventList.h"
#include "SCMHistoryMatchRule.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

// count events alternating check-in (passing) and rebase (failing), dated
// over the last ten days.
std::unique_ptr<CSCMEventList> BuildEvents(int64_t count)
{
    auto list = std::make_unique<CSCMEventList>();
    list->AdjustAllocation(static_cast<unsigned int>(count));
    CVKDateTime now(kDateTimeNowGMT);
    for (int64_t i = 0; i < count; ++i)
    {
        CSCMEvent* event = CSCMEvent::ConstructEventOfType(i % 2 == 0 ? SCMEventCheckedIn : SCMEventRebased);
        event->m_author = i % 3 == 0 ? "alice" : "bob";
        event->m_date = now;
        event->m_date.IncrementBySeconds(-static_cast<int>(i % 864000));
        list->AddSCMEventToList(event, false);
    }
    return list;
}

void Run(benchmark::State& state, const CSCMHistoryMatchRule& rule)
{
    const int64_t count = state.range(0);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<CSCMEventList> list = BuildEvents(count);
        state.ResumeTiming();
        rule.RemoveEventsNotPassingRule(*list);
        benchmark::DoNotOptimize(list->GetCount());
        state.PauseTiming();
        if (list->GetCount() != static_cast<unsigned int>(count / 2))
            state.SkipWithError("half the events should pass");
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_RemoveEventsNotPassingRule_Types(benchmark::State& state)
{
    CSCMHistoryMatchRule rule;
    rule.AddEventTypeToRule(SCMEventCheckedIn);
    rule.m_authorRule.m_bAllUsers = 1;
    Run(state, rule);
}

void BM_RemoveEventsNotPassingRule_TypesUsersDates(benchmark::State& state)
{
    CSCMHistoryMatchRule rule;
    rule.AddEventTypeToRule(SCMEventCheckedIn);
    rule.m_authorRule.m_users.AddStringToList("alice");
    rule.m_authorRule.m_users.AddStringToList("bob");
    rule.m_dateRule.m_nKind = CSCMDateTimeRule::kInTheLast;
    rule.m_dateRule.m_nAmount = 30;
    Run(state, rule);
}

BENCHMARK(BM_RemoveEventsNotPassingRule_Types)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEventsNotPassingRule_TypesUsersDates)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

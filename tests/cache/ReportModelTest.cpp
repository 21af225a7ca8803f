// The report model's own rules: the event filter, trend line keys and
// periods, the processors' counting, and the event-path view's orders.
#include "EventTypeCount.h"
#include "HistoryReportLineList.h"
#include "TrendReportEventProcessor.h"

#include "KRStringList.h"
#include "SCMEventList.h"
#include "SCMHistoryMatchRule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// A date given without a time means noon. The midnight period starts expected below therefore show
// that the time of day was cut off.
CVKDateTime On(short y, short mo, short d, short h = 12, short mi = 0, short s = 0)
{
    return CVKDateTime(y, mo, d, h, mi, s);
}

// The caller gets a raw pointer and must place it: the tests either hold it in a unique_ptr or
// hand it to an event list and do not delete it.
CSCMEvent* NewEvent(SCMEventType type, const char* author, const CVKDateTime& date, const char* label = "")
{
    CSCMEvent* event = CSCMEvent::ConstructEventOfType(type);
    event->m_author = author;
    event->m_date = date;
    event->m_label = label;
    return event;
}

// The text is year, month, day and hour run together, then minutes and seconds after colons: 1
// March 2009 at midnight is "2009030100:00:00".
std::string DateText(const CVKDateTime& date)
{
    CKRString text;
    date.GetDateTime16CharFormatGMT(text);
    return text.GetSafeStringPtr();
}

// Lets every event through.
void PassEverything(CSCMHistoryMatchRule& rule)
{
    rule.m_bAllActions = 1;
    rule.m_authorRule.m_bAllUsers = 1;
}
}  // namespace

TEST(ReportModel, EventFilterRules)
{
    CEventTypeCount counts;
    // Types 0, 32 and -1 must be ignored and not used as slot indexes. The total stays 0, and
    // asking for type 32 answers 0.
    counts.SetEventCount(static_cast<SCMEventType>(0), 5);
    counts.SetEventCount(static_cast<SCMEventType>(32), 5);
    counts.IncrementEvent(static_cast<SCMEventType>(-1), 5);
    EXPECT_EQ(counts.GetTotalEventCount(), 0u);
    EXPECT_EQ(counts.GetEventCount(static_cast<SCMEventType>(32)), 0u);
    counts.SetEventCount(SCMEventCheckedIn, 65535);
    // 65535 + 4 would wrap to 3 in 16 bits; the count has to stay at its ceiling.
    counts.IncrementEvent(SCMEventCheckedIn, 4);
    EXPECT_EQ(counts.GetEventCount(SCMEventCheckedIn), 65535u);

    // This filter selects the labeled type alone, yet a check-in passes when it carries a label.
    // The same check-in with an empty label does not.
    CEventFilter labeled;
    labeled.AddEventToFilter(SCMEventLabeled);
    std::unique_ptr<CSCMEvent> withLabel(NewEvent(SCMEventCheckedIn, "ann", On(2009, 3, 4), "REL"));
    std::unique_ptr<CSCMEvent> without(NewEvent(SCMEventCheckedIn, "ann", On(2009, 3, 4)));
    EXPECT_TRUE(labeled.DoesEventPassFilter(withLabel.get()));
    EXPECT_FALSE(labeled.DoesEventPassFilter(without.get()));

    CKRStringList users;
    users.AddStringToList("Alice");
    users.AddStringToList("bob");
    const CVKDateTime from = On(2009, 3, 5);
    const CVKDateTime to = On(2009, 3, 1);
    CEventFilter byUser(nullptr, &users, nullptr, nullptr);
    // With no type list given, no type is selected, so this call is needed before the user rule
    // can decide anything. Names match without regard to case: "ALICE" passes for "Alice".
    byUser.SetAllEventsToFilter();
    std::unique_ptr<CSCMEvent> alice(NewEvent(SCMEventCheckedIn, "ALICE", On(2009, 3, 4)));
    std::unique_ptr<CSCMEvent> carol(NewEvent(SCMEventCheckedIn, "carol", On(2009, 3, 4)));
    EXPECT_TRUE(byUser.DoesEventPassFilter(alice.get()));
    EXPECT_FALSE(byUser.DoesEventPassFilter(carol.get()));
    // The range starts on 5 March and ends on 1 March, so nothing can pass even with all types
    // selected. The default filter below fails for another reason: it selects no types.
    CEventFilter reversed(nullptr, nullptr, &from, &to);
    reversed.SetAllEventsToFilter();
    EXPECT_FALSE(reversed.CanAnyEventPassFilter());
    EXPECT_FALSE(CEventFilter().CanAnyEventPassFilter());

    CSCMEventList list;
    list.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 3, 1)), false);
    list.AddSCMEventToList(NewEvent(SCMEventAddedToRepository, "x", On(2009, 3, 2)), false);
    list.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 3, 3)), false);
    CEventFilter checkins;
    checkins.AddEventToFilter(SCMEventCheckedIn);
    // The list is filtered in place and closes up. The middle event goes, so the check-in of 3
    // March moves from index 3 to index 2.
    checkins.RemoveEventsNotPassingFilter(list);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.FetchSCMEventAt(2)->m_date, On(2009, 3, 3));
}

TEST(ReportModel, TrendKeysAndPeriods)
{
    CTrendReportByUserLineList users(1, 0, 0);
    for (const char* name : {"bob", "Alice", "carol"})
        users.FindOrAddUserLine(name);
    // The lookup ignores case and finds the existing line, so the count stays at 3 and the first
    // spelling, "Alice", is kept. The lines are sorted by name: Alice, bob, carol.
    users.FindOrAddUserLine("ALICE");
    ASSERT_EQ(users.GetCount(), 3u);
    EXPECT_STREQ(static_cast<CTrendReportByUserLine*>(users.GetLineAt(1))->m_user.GetSafeStringPtr(), "Alice");
    EXPECT_STREQ(static_cast<CTrendReportByUserLine*>(users.GetLineAt(3))->m_user.GetSafeStringPtr(), "carol");
    users.GetLineAt(1)->SetEventCount(SCMEventCheckedIn, 3);
    users.GetLineAt(2)->SetEventCount(SCMEventLabeled, 5);
    // The same two lines compare as 1 under field 4 and as -1 under field 40, so the field number
    // decides the order and not just the names.
    EXPECT_EQ(users.CompareItemsBy(4, users.GetLineAt(1), users.GetLineAt(2)), 1);
    EXPECT_EQ(users.CompareItemsBy(40, users.GetLineAt(1), users.GetLineAt(2)), -1);
    users.ResetEventCounts();
    EXPECT_EQ(users.GetLineAt(2)->GetTotalEventCount(), 0u);

    CTrendReportByTimePeriodLineList weeks(true, 1, 0, 0);
    // 4 March 2009 is a Wednesday, and its week runs from Sunday the 1st to Saturday the 7th.
    const CTrendReportByTimePeriodLine* week = weeks.FindOrAddTimePeriodLine(On(2009, 3, 4));
    EXPECT_EQ(DateText(week->m_start), "2009030100:00:00");
    EXPECT_EQ(DateText(week->m_end), "2009030700:00:00");
    // The stored end is midnight at the start of Saturday, yet 18:00 that day still belongs to the
    // week. The lookup must therefore go by day and not compare the time with m_end. Sunday the
    // 8th is outside.
    EXPECT_EQ(weeks.FindTimePeriodLine(On(2009, 3, 7, 18)), week);
    EXPECT_EQ(weeks.FindTimePeriodLine(On(2009, 3, 8)), nullptr);
    CTrendReportByTimePeriodLineList months(false, 1, 0, 0);
    const CTrendReportByTimePeriodLine* month = months.FindOrAddTimePeriodLine(On(2009, 2, 14));
    EXPECT_EQ(DateText(month->m_start), "2009020100:00:00");
    // Unlike a week, a month ends on the last second of its last day.
    EXPECT_EQ(DateText(month->m_end), "2009022823:59:59");
    EXPECT_NE(months.FindOrAddTimePeriodLine(On(2009, 1, 31)), month);
    EXPECT_EQ(months.GetCount(), 2u);
}

TEST(ReportModel, DistinctAndPlainCounting)
{
    CSCMHistoryMatchRule rule;
    PassEverything(rule);
    CSCMEventList list;
    for (int i = 0; i < 3; ++i)
        list.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "alice", On(2009, 3, 2 + i)), false);
    list.AddSCMEventToList(NewEvent(SCMEventLabeled, "alice", On(2009, 3, 6)), false);
    list.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "bob", On(2009, 3, 6)), false);
    // Distinct counting takes a user once per event type in each ProcessEvents call: alice's three
    // check-ins give 1, and passing the same list twice gives 2, so what was seen is forgotten
    // between calls. Plain counting takes each event and gives 3.
    const struct
    {
        bool distinct;
        int passes;
        unsigned short aliceCheckins, aliceLabels, bobCheckins;
    } rows[] = {{true, 1, 1, 1, 1}, {true, 2, 2, 2, 2}, {false, 1, 3, 1, 1}};
    for (const auto& row : rows) {
        CTrendReportByUserProcessor processor(rule, row.distinct);
        ASSERT_TRUE(processor.Init());
        for (int pass = 0; pass < row.passes; ++pass)
            ASSERT_TRUE(processor.ProcessEvents(list));
        // Stealing hands the list over to this test, which frees it through the unique_ptr. The
        // processor then has none, as the null check at the end of the loop shows.
        std::unique_ptr<CTrendReportLineList> result(processor.StealTrendReportLineList());
        auto& byUser = static_cast<CTrendReportByUserLineList&>(*result);
        EXPECT_EQ(byUser.FindUserLine("alice")->GetEventCount(SCMEventCheckedIn), row.aliceCheckins);
        EXPECT_EQ(byUser.FindUserLine("alice")->GetEventCount(SCMEventLabeled), row.aliceLabels);
        EXPECT_EQ(byUser.FindUserLine("bob")->GetEventCount(SCMEventCheckedIn), row.bobCheckins);
        EXPECT_EQ(processor.GetTrendReportLineList(), nullptr);
    }

    CTrendReportByDayProcessor byDay(rule, true);
    ASSERT_TRUE(byDay.Init());
    CSCMEventList sameDay;
    sameDay.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 3, 2, 8)), false);
    sameDay.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 3, 2, 23, 59)), false);
    // Both check-ins fall on 2 March, so distinct counting leaves one line with a count of 1.
    ASSERT_TRUE(byDay.ProcessEvents(sameDay));
    ASSERT_EQ(byDay.GetTrendReportLineList()->GetCount(), 1u);
    EXPECT_EQ(byDay.GetTrendReportLineList()->GetLineAt(1)->GetEventCount(SCMEventCheckedIn), 1u);
    // The day line keeps the time of the event that created it, 08:00, and is not cut to midnight.
    EXPECT_EQ(DateText(static_cast<CTrendReportByDayLine*>(byDay.GetTrendReportLineList()->GetLineAt(1))->m_day),
              "2009030208:00:00");
    // This has to follow the reads above, because the processor answers null once its list is
    // taken.
    std::unique_ptr<CTrendReportLineList> taken(byDay.StealTrendReportLineList());

    CTrendReportByPeriodProcessor byWeek(rule, true, false);
    ASSERT_TRUE(byWeek.Init());
    // These are neighbouring days, but Saturday closes one week and Sunday opens the next, so two
    // lines are expected.
    CSCMEventList weekend;
    weekend.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 3, 7)), false);
    weekend.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 3, 8)), false);
    ASSERT_TRUE(byWeek.ProcessEvents(weekend));
    EXPECT_EQ(byWeek.GetTrendReportLineList()->GetCount(), 2u);
    std::unique_ptr<CTrendReportLineList> weeks(byWeek.StealTrendReportLineList());
}

TEST(ReportModel, EventPathViewOrders)
{
    auto* lines = new CHistoryReportLineList;
    CHistoryReportLine* branch = lines->AddReportLine(eItemTypeBranch);
    branch->m_name = "Main";
    // The branch events lie on either side of the file's event of 1 February, so sorting by date
    // has to mix the two lines.
    branch->m_events.AddSCMEventToList(NewEvent(SCMEventBranchRenamed, "x", On(2009, 1, 1)), false);
    branch->m_events.AddSCMEventToList(NewEvent(SCMEventBranchRenamed, "x", On(2009, 3, 1)), false);
    CHistoryReportLine* file = lines->AddFileTypeLine("a.txt", "Main/a.txt", 5);
    file->m_events.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 2, 1)), false);

    CSCMEventList source;
    source.AddSCMEventToList(NewEvent(SCMEventCheckedIn, "x", On(2009, 1, 1)), false);
    source.AddSCMEventToList(NewEvent(SCMEventFileDestroyed, "x", On(2009, 1, 2)), false);
    source.AddSCMEventToList(NewEvent(SCMEventLabeled, "x", On(2009, 1, 3)), false);
    CHistoryReportLine moved;
    // Events are moved, not copied: of three, two go to the new line and the destroyed one stays
    // behind in source.
    moved.StealNonDestroyedEventsFromList(source);
    EXPECT_EQ(moved.m_events.GetCount(), 2u);
    ASSERT_EQ(source.GetCount(), 1u);
    EXPECT_EQ(source.FetchSCMEventAt(1)->m_nEventType, SCMEventFileDestroyed);

    // Reverse order acts inside each line and not on the lines themselves: Main still comes first,
    // with its March event ahead of January, and then a.txt.
    CEventPathRelationList byLine(lines, false, eSortFieldByLine, eSortOrderReverse);
    ASSERT_TRUE(byLine.Initialize());
    ASSERT_EQ(byLine.GetCount(), 3u);
    EXPECT_EQ(byLine.GetEventPathRelation(1)->event->m_date, On(2009, 3, 1));
    EXPECT_EQ(byLine.GetEventPathRelation(2)->event->m_date, On(2009, 1, 1));
    // The branch was given only a name, and that name serves as its path; the file shows its full
    // path. Index 4 is past the three events and gives null.
    EXPECT_STREQ(byLine.GetEventPathRelation(1)->path->GetSafeStringPtr(), "Main");
    EXPECT_STREQ(byLine.GetEventPathRelation(3)->path->GetSafeStringPtr(), "Main/a.txt");
    EXPECT_EQ(byLine.GetEventPathRelation(4), nullptr);

    // This view uses the same lines as byLine, and nothing in the test deletes them. Locals are
    // destroyed in reverse order, so this view, built with true, goes before byLine, built with
    // false.
    CEventPathRelationList newest(lines, true, eSortFieldByDate, eSortOrderReverse);
    ASSERT_TRUE(newest.Initialize());
    EXPECT_EQ(newest.GetEventPathRelation(1)->event->m_date, On(2009, 3, 1));
    EXPECT_EQ(newest.GetEventPathRelation(2)->lineIndex, 2u);
    EXPECT_EQ(newest.GetEventPathRelation(3)->event->m_date, On(2009, 1, 1));
    EXPECT_EQ(newest.GetHistoryReportLine(2), file);
}

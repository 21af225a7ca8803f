/*
 * Checks log messages and their lists: the byte layout of one entry, reading into a list that
 * already holds entries, and filtered views. A view copies pointers from a source list by level
 * and then sorts or reverses them, while the source goes on owning the entries. For that reason
 * each source is declared before its views and outlives them. Record ids identify the entries, so
 * the expected orders can be written as id lists.
 */
#include "KRLogMessage.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// The entry is returned raw for a list to take over; message and number matter just to the sorting
// test.
CKRLogMessage* Entry(uint32_t id, int16_t level, const char* message = "", int32_t number = 0)
{
    auto* e = new CKRLogMessage;
    e->m_nDBRecordID = id;
    e->m_nLevel = level;
    e->m_strMessage = message;
    e->m_nErrorNumber = number;
    return e;
}

// Reads the ids in list order, with positions counted from 1.
std::vector<uint32_t> Ids(const CKRLogMessageList& list)
{
    std::vector<uint32_t> ids;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        ids.push_back(list.FetchLogMessageAt(i)->GetDBRecordID());
    return ids;
}

TEST(KRLogMessage, WireFormAndClone)
{
    CKRLogMessage entry;
    EXPECT_FALSE(entry.m_dtDateTime.IsDateTimeSet());
    // Negative values for level and error number check that the signed fields keep their sign in
    // the stored form.
    entry.m_nDBRecordID = 9;
    entry.m_dtDateTime.SetBaseDateTimeFromDouble(1000.5);
    entry.m_nLevel = -3;
    entry.m_strMessage = "disk full";
    entry.m_nErrorNumber = -28;
    entry.m_strUserName = "ann";
    entry.m_strSecondText = "x";
    CKRReqBuffer buffer;
    entry.WriteMembersToReqBuffer(buffer);
    const ByteImage form =
        ByteImage().base(9).dt(true, 1000.5).i16(-3).str("disk full").i32(-28).str("ann").str("x");
    EXPECT_EQ(ByteImage::BodyOf(buffer), form);
    std::unique_ptr<CKRLogMessage> clone(entry.Clone());
    CKRReqBuffer again;
    clone->WriteMembersToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), form);
}

TEST(KRLogMessageList, ReadAppendsToHeldEntries)
{
    CKRLogMessageList source;
    for (uint32_t id : {1u, 2u, 3u})
        source.AddLogMessageToList(Entry(id, 1));
    CKRReqBuffer buffer;
    EXPECT_TRUE(source.WriteToReqBuffer(buffer));
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;

    CKRLogMessageList target;
    target.AddLogMessageToList(Entry(8, 1));
    target.AddLogMessageToList(Entry(9, 1));
    EXPECT_TRUE(target.ReadFromReqBuffer(buffer));
    // Read entries follow the held 8 and 9 although their ids are smaller: this list appends and
    // does not sort.
    EXPECT_EQ(Ids(target), (std::vector<uint32_t>{8, 9, 1, 2, 3}));
    ByteImage().absent().FillBuffer(buffer);
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    ByteImage().i32(2).base().FillBuffer(buffer);  // two entries promised, six bytes left
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    // The two held and three read entries remain; neither failed read added or removed one.
    EXPECT_EQ(target.GetCount(), 5u);
    EXPECT_FALSE(target.AddLogMessageToList(nullptr));
}

TEST(KRLogMessageFilteredList, LevelFilters)
{
    CKRLogMessageList source;
    // Each id equals its level, so the kept ids below can be read as levels.
    for (int16_t level = 1; level <= 4; ++level)
        source.AddLogMessageToList(Entry(static_cast<uint32_t>(level), level));
    // All rows filter against level 2. The last one passes a value outside the named filters,
    // which has to act like the equality filter.
    struct
    {
        LogFilterType filter;
        std::vector<uint32_t> kept;
    } cases[] = {
        {eLogFilterAtMost, {1, 2}},
        {eLogFilterAtLeast, {2, 3, 4}},
        {eLogFilterEqual, {2}},
        {static_cast<LogFilterType>(7), {2}},
    };
    for (const auto& c : cases)
    {
        CKRLogMessageFilteredList filtered;
        filtered.CopyListUsingLevelFilter(source, 2, c.filter);
        EXPECT_EQ(Ids(filtered), c.kept) << c.filter;
    }

    // Emptying or destroying the view leaves the source's entries alive.
    {
        CKRLogMessageFilteredList filtered;
        filtered.CopyListUsingLevelFilter(source, 4, eLogFilterAtMost);
        filtered.EmptyListAndDeleteContents();
        // Refills the view so that its destructor also runs with entries in it, after the explicit
        // emptying above.
        filtered.CopyListUsingLevelFilter(source, 4, eLogFilterAtMost);
    }
    EXPECT_EQ(source.FetchLogMessageAt(4)->m_nLevel, 4);
}

TEST(KRLogMessageFilteredList, SortingReversingAndRecordIdTieBreak)
{
    CKRLogMessageList source;
    // Ids, messages and error numbers are chosen to give different orders, with one tie in each
    // key: "b" and "B" when case is ignored, and 10 for ids 2 and 1.
    source.AddLogMessageToList(Entry(5, 1, "b", 30));
    source.AddLogMessageToList(Entry(2, 1, "a", 10));
    source.AddLogMessageToList(Entry(7, 1, "B", 20));
    source.AddLogMessageToList(Entry(1, 1, "c", 10));

    CKRLogMessageFilteredList view;
    view.CopyListUsingLevelFilter(source, 1, eLogFilterEqual);
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{5, 2, 7, 1}));  // sort type 0 keeps source order

    view.SetSortOrder(eLogSortMessage, true);
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{2, 5, 7, 1}));  // b and B tie: record id decides
    view.SetSortOrder(eLogSortMessage, false);                   // reverse without comparing
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{1, 7, 5, 2}));
    // Descending order is the exact reverse of ascending, ties included: 30, 20, then the two tens
    // with id 2 before id 1.
    view.SetSortOrder(eLogSortErrorNumber, false);
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{5, 7, 2, 1}));
    view.SetSortOrder(eLogSortErrorNumber, true);
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{1, 2, 7, 5}));

    // No entry has level 9, so the view is empty and reversing it must do nothing.
    CKRLogMessageFilteredList one;
    one.CopyListUsingLevelFilter(source, 9, eLogFilterEqual);
    one.ReverseOrder();
    EXPECT_EQ(one.GetCount(), 0u);
}

} // namespace

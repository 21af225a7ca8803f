/*
 * Checks that history and trend reports, and the list that holds them, keep their content when
 * written to bytes and read back. Expected images are put together field by field with ByteImage
 * and compared with what Written gives for an object; the bytes are then read into another object
 * and written again, so a member lost on either path shows up. The list tests add the record id
 * counter, the lookups by id and by position, and reads that must stop at damaged bytes. Reports
 * made with new are handed to a list through AddReport.
 */
#include "SCMReport.h"

#include "DamagedInput.h"
#include "TriggerFixtures.h"
#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <memory>

using namespace TriggerFixtures;

namespace
{

// The members of a report of the kind without rules, its options at their
// defaults.
ByteImage DefaultReport(int32_t type, const char* name = "", uint8_t flag = 1, const char* text = "",
                        int32_t format = 2)
{
    // The zero before the type is the count of an empty rule list. The history tail holds an id
    // array as element size 4 and count 0, with no items after it.
    ByteImage image = ByteImage().base().str(name).u8(flag).str(text).i32(0).i32(type).i32(format);
    if (type == eReportTypeHistory)
        return image.raw({1, 1, 1, 1}).u32(4).u32(0).raw({0, 1, 1, 1, 1, 1}).u32(100).i32(3).u8(1);
    return image.i32(0).u8(1);
}

// Sets the id directly instead of through AddReportAndSetRecordID, so a test can give two reports
// the same id. The caller holds the report until a list takes it.
CSCMReport* ReportWithID(int32_t type, uint32_t id)
{
    CSCMReport* report = CSCMReportList::CreateNewReportItem(type);
    report->m_nDBRecordID = id;
    return report;
}

TEST(SCMReportList, DefaultReportsAgreeWithTheIndependentEncoder)
{
    CSCMReportList list;
    list.AddReport(new CSCMHistoryReport);
    list.AddReport(new CSCMTrendReport);
    const ByteImage expected = EncoderImage("reports");
    // Ties the encoder to DefaultReport, so the later tests can build on DefaultReport without
    // running the encoder. Type 0 is the history report and type 1 the trend report.
    EXPECT_EQ(expected, ByteImage().u32(2).i32(0).append(DefaultReport(0)).i32(1).append(DefaultReport(1)));
    EXPECT_EQ(Written(list), expected);

    CSCMReportList read;
    read.AddReport(new CSCMTrendReport);  // emptied by the read
    ASSERT_TRUE(ReadImage(read, expected, true));
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_NE(dynamic_cast<const CSCMHistoryReport*>(read.FetchReportAt(1)), nullptr);
    EXPECT_NE(dynamic_cast<const CSCMTrendReport*>(read.FetchReportAt(2)), nullptr);
    EXPECT_EQ(Written(read), expected);

    CSCMReportList copy;
    copy.m_nNextRecordID = 40;
    // Copies the reports but not the counter: 40 stays 40. The counter is not in the written form
    // either.
    copy.CopyFrom(list);
    EXPECT_EQ(Written(copy), expected);
    EXPECT_EQ(copy.m_nNextRecordID, 40u);
    std::unique_ptr<CSCMReportList> clone(list.Clone());
    EXPECT_EQ(Written(*clone), expected);

    EXPECT_EQ(CSCMReportList::CreateNewReportItem(2), nullptr);
    EXPECT_EQ(CSCMReportList::CreateNewReportItem(-1), nullptr);
}

TEST(SCMReport, ConstructorsAndClones)
{
    CAdvDynamicArray ids(4);
    for (int32_t id : {5, 9})
        ids.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
    CSCMHistoryReport history("Weekly", 0, "notes", 3, {0, 1, 0, 1}, ids, {1, 0, 1, 0, 1, 0}, 250, -4, 0);
    history.m_rules.AddRule(CSCMRuleList::AllocateObjectFromType(2));
    // The third line is the rule list: count 1, then the integer rule as type 2, field id,
    // category, two values, mode and operator. The 0 and 3 after it are the report's own type and
    // format.
    const ByteImage historyImage = ByteImage()
                                       .base()
                                       .str("Weekly").u8(0).str("notes")
                                       .i32(1).i32(2).u32(0xFFFFFFFF).i32(0).i32(0).i32(0).i16(0).i16(1)
                                       .i32(0).i32(3)
                                       .raw({0, 1, 0, 1}).u32(4).u32(2).i32(5).i32(9)
                                       .raw({1, 0, 1, 0, 1, 0}).u32(250).i32(-4).u8(0);
    EXPECT_EQ(Written(history), historyImage);
    EXPECT_EQ(Written(CSCMHistoryReport("Weekly", 0, "notes", 3)), DefaultReport(0, "Weekly", 0, "notes", 3));
    EXPECT_EQ(Written(CSCMTrendReport("Daily", 0, "x", 4)), DefaultReport(1, "Daily", 0, "x", 4));

    CSCMTrendReport trend("Trend", 1, "", 5, 2, 0);
    EXPECT_EQ(Written(trend), ByteImage().base().str("Trend").u8(1).str("").i32(0).i32(1).i32(5).i32(2).u8(0));

    std::unique_ptr<CSCMReport> historyClone(history.Clone());
    ASSERT_NE(dynamic_cast<CSCMHistoryReport*>(historyClone.get()), nullptr);
    EXPECT_EQ(Written(*historyClone), historyImage);
    std::unique_ptr<CSCMReport> trendClone(trend.Clone());
    ASSERT_NE(dynamic_cast<CSCMTrendReport*>(trendClone.get()), nullptr);
    EXPECT_EQ(Written(*trendClone), Written(trend));

    // Reading replaces the rules a report holds.
    CSCMHistoryReport read;
    // This text rule must be gone after the read. The rule list's own read appends, so a report
    // has to empty its rules first.
    read.m_rules.AddRule(CSCMRuleList::AllocateObjectFromType(1));
    ASSERT_TRUE(ReadImage(read, historyImage));
    EXPECT_EQ(Written(read), historyImage);
}

TEST(SCMReportList, RecordIDsAndLookups)
{
    CSCMReportList list;
    for (uint32_t expected : {1u, 2u, 3u})
    {
        CSCMReport* report = new CSCMTrendReport;
        ASSERT_TRUE(list.AddReportAndSetRecordID(report));
        EXPECT_EQ(report->GetDBRecordID(), expected);
    }
    EXPECT_EQ(list.m_nNextRecordID, 4u);
    EXPECT_FALSE(list.AddReportAndSetRecordID(nullptr));
    EXPECT_FALSE(list.AddReport(nullptr));

    // At the highest value the counter gives out no id and does not wrap to 0. The report is a
    // local object, so the refusing list must not keep it.
    list.m_nNextRecordID = 0xFFFFFFFF;
    CSCMTrendReport refused;
    EXPECT_FALSE(list.AddReportAndSetRecordID(&refused));
    EXPECT_TRUE(refused.IsNewDBRecordID());
    EXPECT_EQ(list.m_nNextRecordID, 0xFFFFFFFFu);

    CSCMReportList lookups;
    lookups.AddReport(ReportWithID(0, 3));
    lookups.AddReport(ReportWithID(1, 7));
    lookups.AddReport(ReportWithID(0, 7));
    // Starts at 99 so that both writes show: 2 for the first of the two reports with id 7, and 0
    // when nothing is found. Positions count from 1, so 0 is free to mean no match.
    unsigned int index = 99;
    EXPECT_EQ(lookups.FindReportWithID(7, &index), lookups.FetchReportAt(2));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(lookups.FindReportWithID(8, &index), nullptr);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(lookups.FindReportWithID(3), lookups.FetchNonConstReportAt(1));
    EXPECT_EQ(lookups.FetchReportAt(0), nullptr);
    EXPECT_EQ(lookups.FetchReportAt(4), nullptr);

    // Reading leaves the next id alone.
    lookups.m_nNextRecordID = 12;
    // Three reports replace the three held before; appending would give 6.
    ASSERT_TRUE(ReadImage(lookups, Written(list)));
    EXPECT_EQ(lookups.m_nNextRecordID, 12u);
    EXPECT_EQ(lookups.GetCount(), 3u);
}

TEST(SCMReportList, DamagedFormsStopTheRead)
{
    const ByteImage history = DefaultReport(0);
    const ByteImage trend = DefaultReport(1);
    struct Row
    {
        const char* what;
        ByteImage image;
        unsigned int kept;
    };
    // The prefix 6 + 4 + 1 + 4 + 4 covers the base, empty name, flag, empty text and rule count,
    // and so ends just before the type. Adding 8 + 4 takes in type, format and four flag bytes, up
    // to the id array. Its count of 0x10000000 items of 4 bytes asks for 0x40000000 bytes, with
    // six left.
    const Row rows[] = {
        {"type 2 after a history report", ByteImage().u32(3).i32(0).append(history).i32(2).append(trend).i32(1).append(trend), 1},
        {"a history report holding the trend type",
         ByteImage().u32(2).i32(1).append(trend).i32(0).append(ByteImage(history).Prefix(6 + 4 + 1 + 4 + 4)).i32(1).i32(2)
             .raw({1, 1, 1, 1}).u32(4).u32(0).raw({0, 1, 1, 1, 1, 1}).u32(100).i32(3).u8(1),
         1},
        {"a count beyond the bytes left", ByteImage().u32(0x80000000).i32(1).append(trend), 0},
        {"an id array beyond the bytes left",
         ByteImage().u32(1).i32(0).append(history.Prefix(6 + 4 + 1 + 4 + 4 + 8 + 4)).u32(4).u32(0x10000000).raw({0, 1, 1, 1, 1, 1}),
         0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        CSCMReportList list;
        EXPECT_FALSE(ReadImage(list, row.image));
        // Reports read whole before the damage stay in the list, though the read returns false.
        EXPECT_EQ(list.GetCount(), row.kept);
    }

    CSCMReportList list;
    list.AddReport(new CSCMHistoryReport);
    list.AddReport(new CSCMTrendReport);
    // A history-match rule puts a nested rule in the bytes, so the damage also reaches the rule
    // reading inside a report.
    list.FetchNonConstReportAt(1)->m_rules.AddRule(CSCMRuleList::AllocateObjectFromType(9));
    ReadEveryDamagedForm<CSCMReportList>(Written(list));
}

} // namespace

// The request-buffer forms of the report objects against an independent
// encoder written from the format tables (report_forms.py), read back in
// order, and every truncation of each read without harm.
#include "EventTypeCount.h"
#include "HistoryReportLineList.h"
#include "LabelReportItem.h"
#include "TrendReportLineList.h"

#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "LArray.h"
#include "SCMEvent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace
{
// The script's standard output is read as whitespace-separated pairs of a form name and its hex
// text, so "counts 0900..." becomes one map entry. If the pipe cannot be opened or the script
// prints nothing, the map stays empty and the comparisons fail later through Form, not here.
std::map<std::string, std::string> PythonForms()
{
    std::map<std::string, std::string> forms;
    const std::string command = std::string("/usr/bin/python3 ") + QSCM_TEST_SOURCE_DIR + "/cache/report_forms.py";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return forms;
    std::string output;
    char chunk[4096];
    size_t n;
    // The chunk has no terminating zero, so it is appended by the byte count from fread. A count
    // of 0 ends the loop, at end of output or on a read error.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    std::istringstream lines(output);
    std::string name;
    std::string hex;
    while (lines >> name >> hex)
        forms[name] = hex;
    return forms;
}

// The header is skipped, so two buffers compare equal on their body alone. Each byte gives two
// lowercase digits, high half first: 0x2F becomes "2f".
std::string BodyHex(const CKRReqBuffer& buffer)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = CKRReqBuffer::kHeaderSize; i < buffer.GetLength(); ++i) {
        text += digits[buffer.GetBufferPtr()[i] >> 4];
        text += digits[buffer.GetBufferPtr()[i] & 0xF];
    }
    return text;
}

// A buffer holding the first n body bytes of source, positioned at the body.
std::unique_ptr<CKRReqBuffer> Prefix(const CKRReqBuffer& source, unsigned int n)
{
    auto buffer = std::make_unique<CKRReqBuffer>();
    // With n at 0 nothing is added, which leaves a buffer with an empty body, the shortest
    // truncation tried.
    if (n > 0)
        buffer->AddDetail(source.GetBufferPtr() + CKRReqBuffer::kHeaderSize, n);
    // Reads start at m_nPosition, so it must stand on the first body byte whatever adding the
    // detail did to it.
    buffer->m_nPosition = CKRReqBuffer::kHeaderSize;
    return buffer;
}

// Reads every proper prefix of written with read (which builds a fresh
// object each time): each must answer false; the whole must answer true.
void ExpectTruncationsFail(const CKRReqBuffer& written, const std::function<bool(CKRReqBuffer&)>& read)
{
    // Every length from 0 to body - 1 gets a fresh buffer, because a read may move the position.
    // The temporary from Prefix lives until the full expression ends, so the reference given to
    // read stays valid. The last check on the whole body keeps a reader that refuses everything
    // from passing.
    const unsigned int body = written.GetLength() - CKRReqBuffer::kHeaderSize;
    for (unsigned int n = 0; n < body; ++n)
        EXPECT_FALSE(read(*Prefix(written, n))) << "prefix of " << n << " bytes read as whole";
    EXPECT_TRUE(read(*Prefix(written, body)));
}

CVKDateTime On(short y, short mo, short d, short h = 0, short mi = 0, short s = 0)
{
    return CVKDateTime(y, mo, d, h, mi, s);
}

class ReportForms : public ::testing::Test
{
protected:
    // The test framework calls this once before the first test of the suite, so the script runs
    // once and the tests share s_forms.
    static void SetUpTestSuite() { s_forms = PythonForms(); }
    // An unknown name gives "<missing>", which can't equal BodyHex output because that holds hex
    // digits only. A lost form therefore shows up as a failed comparison.
    static std::string Form(const char* name) { return s_forms.count(name) ? s_forms[name] : "<missing>"; }
    static std::map<std::string, std::string> s_forms;
};
std::map<std::string, std::string> ReportForms::s_forms;
}  // namespace

TEST_F(ReportForms, EventTypeCountAndFilter)
{
    CEventTypeCount counts;
    counts.IncrementEvent(SCMEventAddedToRepository, 1);
    counts.SetEventCount(SCMEventCheckedIn, 65530);
    // 65530 + 9 is 65539, more than a 16-bit count can hold.
    counts.IncrementEvent(SCMEventCheckedIn, 9);  // stops at 65535
    counts.IncrementEvent(SCMEventLabeled, 3);
    counts.IncrementEvent(SCMEventStateChanged, 2);
    CKRReqBuffer written;
    counts.WriteToReqBuffer(written);
    // Slot 0 travels; the setters never reach it, so the reader's copy
    // carries the 9 of the encoder.
    std::string expected = Form("counts");
    // These four digits are one 16-bit slot, low byte first. The assertion also stops the test
    // here when the form is missing.
    ASSERT_EQ(expected.substr(0, 4), "0900");
    // Both sides get zeros in place of slot 0, so the remaining slots must match exactly while
    // that one is left out of the comparison.
    EXPECT_EQ("0000" + BodyHex(written).substr(4), "0000" + expected.substr(4));
    EXPECT_EQ(written.GetLength() - CKRReqBuffer::kHeaderSize, CEventTypeCount::kFormBytes);
    ExpectTruncationsFail(written, [](CKRReqBuffer& b) { return CEventTypeCount().ReadFromReqBuffer(b); });

    LList types(4, 0);
    // The read-back below expects two set events from these four values, so 0 and 40 must be
    // dropped instead of being stored as types.
    const int32_t chosen[] = {4, 8, 40, 0};
    for (int32_t type : chosen)
        types.InsertItemsAt(1, LArray::kLastIndex, &type);
    CKRStringList users;
    users.AddStringToList("Alice");
    users.AddStringToList("bob");
    const CVKDateTime from = On(2009, 3, 1);
    // The null end date leaves the range open. The form has to carry that, since GetTo must still
    // be unset after reading.
    const CEventFilter filter(&types, &users, &from, nullptr);
    CKRReqBuffer filterForm;
    // Writing from a copy means the bytes match only if copying keeps the types, the users and the
    // start date.
    CEventFilter(filter).WriteToReqBuffer(filterForm);
    EXPECT_EQ(BodyHex(filterForm), Form("filter"));
    ExpectTruncationsFail(filterForm, [](CKRReqBuffer& b) { return CEventFilter().ReadFromReqBuffer(b); });
    CEventFilter back;
    filterForm.m_nPosition = CKRReqBuffer::kHeaderSize;
    ASSERT_TRUE(back.ReadFromReqBuffer(filterForm));
    EXPECT_EQ(back.GetNumberOfSetEvents(), 2u);
    EXPECT_EQ(back.GetUsers().GetCount(), 2u);
    EXPECT_FALSE(back.GetTo().IsDateTimeSet());
}

TEST_F(ReportForms, TrendListsOfEachKindReadBackInOrder)
{
    // bob goes in before Alice, so the bytes agree with the encoder only if the list keeps its own
    // order and not the order of insertion.
    CTrendReportByUserLineList byUser(1, 0, 0);
    byUser.FindOrAddUserLine("bob")->IncrementEvent(SCMEventLabeled, 1);
    byUser.FindOrAddUserLine("Alice")->IncrementEvent(SCMEventCheckedIn, 2);
    CTrendReportByDayLineList byDay(1, 0, 0);
    // The first two times fall on the same day and share a line, so this list holds 2 March with
    // two check-ins and 5 March with one.
    byDay.FindOrAddDayLine(On(2009, 3, 2, 8))->IncrementEvent(SCMEventCheckedIn, 1);
    byDay.FindOrAddDayLine(On(2009, 3, 2, 23, 59))->IncrementEvent(SCMEventCheckedIn, 1);
    byDay.FindOrAddDayLine(On(2009, 3, 5, 9))->IncrementEvent(SCMEventCheckedIn, 1);
    // The leading flag picks the period: true groups by week, false by month.
    CTrendReportByTimePeriodLineList byWeek(true, 1, 0, 0);
    byWeek.FindOrAddTimePeriodLine(On(2009, 3, 4, 10))->IncrementEvent(SCMEventAddedToRepository, 1);
    CTrendReportByTimePeriodLineList byMonth(false, 1, 0, 0);
    byMonth.FindOrAddTimePeriodLine(On(2009, 2, 14, 10))->IncrementEvent(SCMEventAddedToRepository, 1);

    const struct
    {
        const char* form;
        const CTrendReportLineList* list;
    } rows[] = {{"trend_user", &byUser}, {"trend_day", &byDay}, {"trend_week", &byWeek}, {"trend_month", &byMonth}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.form);
        CKRReqBuffer written;
        row.list->WriteToReqBuffer(written);
        EXPECT_EQ(BodyHex(written), Form(row.form));
        // Truncations go through the general factory and the read-back below through the trend
        // one, so both ways in are covered. The unique_ptr frees any list the factory returns.
        ExpectTruncationsFail(written, [](CKRReqBuffer& b) {
            std::unique_ptr<CReportLineList> list(CReportLineList::CreateReportLineListObj(eReportLineListTrend, b));
            return list != nullptr;
        });
        written.m_nPosition = CKRReqBuffer::kHeaderSize;
        std::unique_ptr<CTrendReportLineList> back(CTrendReportLineList::CreateTrendReportLineListFromBuffer(written));
        ASSERT_NE(back, nullptr);
        CKRReqBuffer again;
        back->WriteToReqBuffer(again);
        // Writing the rebuilt list again must give identical bytes, which checks lines, counts and
        // order together without looking at each field.
        EXPECT_EQ(BodyHex(again), BodyHex(written));
    }

    // A list type outside 0..3 and a line count the body cannot hold.
    CKRReqBuffer bad;
    bad += 7u;
    bad.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_EQ(CTrendReportLineList::CreateTrendReportLineListFromBuffer(bad), nullptr);
    // The fields are a valid list type 0, three shorts and a line count of 2147483647, with no
    // line after them. The reader must answer null.
    CKRReqBuffer huge;
    huge += 0u;
    huge += short(1);
    huge += short(0);
    huge += short(0);
    huge += 0x7FFFFFFFu;
    huge.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_EQ(CTrendReportLineList::CreateTrendReportLineListFromBuffer(huge), nullptr);
}

TEST_F(ReportForms, HistoryListAndLabelTree)
{
    CHistoryReportLineList lines;
    CHistoryReportLine* branch = lines.AddReportLine(eItemTypeBranch);
    branch->m_name = "Main";
    CHistoryReportLine* file = lines.AddFileTypeLine("a.txt", "Main/src/a.txt", 5);
    const CVKDateTime when = On(2009, 3, 4, 10);
    // The form is compared byte for byte, so the event gets fixed values here, including the flags
    // and the changelist number.
    auto* event = new CSCMEventCheckedIn;
    event->m_nDBRecordID = 7;
    event->m_bRequiresDbSave = 0;
    event->m_bMarkedForDeletion = 0;
    event->m_author = "ann";
    event->m_date = when;
    event->m_version = "2";
    event->m_comment = "fix";
    event->m_label = "REL";
    event->m_nChangelistID = 0xFFFFFFFF;
    file->m_events.AddSCMEventToList(event, false);
    CKRReqBuffer written;
    lines.WriteToReqBuffer(written);
    EXPECT_EQ(BodyHex(written), Form("history"));
    ExpectTruncationsFail(written, [](CKRReqBuffer& b) {
        std::unique_ptr<CReportLineList> list(CReportLineList::CreateReportLineListObj(eReportLineListHistory, b));
        return list != nullptr;
    });
    written.m_nPosition = CKRReqBuffer::kHeaderSize;
    std::unique_ptr<CReportLineList> back(CReportLineList::CreateReportLineListObj(eReportLineListHistory, written));
    ASSERT_NE(back, nullptr);
    auto& history = static_cast<CHistoryReportLineList&>(*back);
    ASSERT_EQ(history.GetCount(), 2u);
    EXPECT_EQ(history.GetHistoryReportLineAt(2)->m_nFileType, 5);
    EXPECT_STREQ(history.GetHistoryReportLineAt(2)->m_events.FetchSCMEventAt(1)->m_label.GetSafeStringPtr(), "REL");
    EXPECT_EQ(CReportLineList::CreateReportLineListObj(static_cast<eReportLineListType>(3), written), nullptr);
    CKRReqBuffer empty;
    CHistoryReportLineList().WriteToReqBuffer(empty);
    // Eight digits are four zero bytes: an empty list still writes its count.
    EXPECT_EQ(BodyHex(empty), "00000000");

    CLabelReportRepoItem root;
    root.m_path = "Main";
    CLabelReportFileItem* item = root.CreateFileItem();
    item->m_name = "a.txt";
    item->m_currentName = "b.txt";
    item->m_version = "3";
    root.CreateRepoItem()->m_path = "Main/src";
    CKRReqBuffer tree;
    root.WriteToReqBuffer(tree);
    EXPECT_EQ(BodyHex(tree), Form("label_tree"));
    ExpectTruncationsFail(tree, [](CKRReqBuffer& b) { return CLabelReportRepoItem().ReadFromReqBuffer(b); });
    tree.m_nPosition = CKRReqBuffer::kHeaderSize;
    CLabelReportRepoItem read;
    ASSERT_TRUE(read.ReadFromReqBuffer(tree));
    // Parent links must point into the newly read tree: the root has none, and its file and its
    // subrepository both point back at read itself.
    EXPECT_EQ(read.m_pParent, nullptr);
    EXPECT_EQ(read.m_files.FetchFileItemAt(1)->m_pParent, &read);
    EXPECT_EQ(read.m_subRepositories.FetchRepoItemAt(1)->m_pParent, &read);
    EXPECT_STREQ(read.m_files.FetchFileItemAt(1)->m_currentName.GetSafeStringPtr(), "b.txt");

    // A tree nested deeper than a reader goes is damage, not a deep recursion.
    CKRReqBuffer deep;
    // The bound is inclusive, so this writes kMaxReadDepth + 1 levels. Each is a path, a count of
    // zero and a count of one that announces the next level down.
    for (unsigned int level = 0; level <= CLabelReportRepoItem::kMaxReadDepth; ++level) {
        deep += CKRString("r");
        deep += 0u;
        deep += 1u;
    }
    deep.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(CLabelReportRepoItem().ReadFromReqBuffer(deep));
}

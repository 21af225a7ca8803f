// Request statistics: buffer counts per request type (the average kept in
// 64 bits), record-list entries capped at 100, both report texts, and the
// report file, which a failing write never leaves damaged.
#include "KRReqStats.h"

#include "FileTestSupport.h"
#include "KRFileFaults.h"
#include "KRRecordList.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace
{

// A request buffer of the type whose used length is length (header included).
void FillTo(CKRReqBuffer& buffer, unsigned short type, unsigned int length)
{
    // Clearing first lets one buffer be reused for several lengths. The length must be at least
    // the header size, since the unsigned subtraction below would wrap; a length of exactly 11
    // gives an empty body.
    buffer.ClearBuffer();
    buffer.SetHeaderRequestType(type);
    const std::string body(length - CKRReqBuffer::kHeaderSize, 'b');
    buffer.AddDetail(body.data(), static_cast<unsigned int>(body.size()));
}

// Returns one of the two report texts, the record lists when lists is true and the request buffers
// otherwise.
std::string Report(CKRReqStats& stats, bool lists)
{
    CKRString text;
    if (lists)
        stats.GetRecordListReport(text);
    else
        stats.GetRequestBufferReport(text);
    return text.GetSafeStringPtr();
}

const char kBufferHeader[] = "Request Buffers\r\nType   Count       Max       Min        Avg\r\n";
// Two lines long, which is the 2 in the line count of the record-list test.
const char kListHeader[] = "Record List Buffers:\r\nWeb Table       Cols       Rows       Size    GrowCnt    OverAlloc\r\n";

TEST(ReqStats, BufferCountsPerType)
{
    CKRReqStats stats;
    CKRReqBuffer buffer;
    // The largest length comes in the middle and the last is neither largest nor smallest, so a
    // maximum or minimum that merely followed the latest buffer would show.
    for (unsigned int length : {11u, 31u, 20u})
    {
        FillTo(buffer, 5, length);
        stats.CountRequestBuffer(&buffer);
    }
    FillTo(buffer, 7, 12);
    stats.CountRequestBuffer(&buffer);
    // A null buffer must not be counted: the rows below still add up to 3 and 1. The average drops
    // its fraction, 62 / 3 being 20.67.
    stats.CountRequestBuffer(nullptr);
    // (11 + 31) / 2 = 21, then (21 x 2 + 20) / 3 = 20.
    EXPECT_EQ(Report(stats, false), std::string(kBufferHeader) + " 005   0003   00000031   00000011   00000020  (0)\r\n" +
                                        " 007   0001   00000012   00000012   00000012  (0)\r\n");
}

TEST(ReqStats, AverageDoesNotWrapAt32Bits)
{
    // 100,000 bytes counted 45,000 times: average x count passes 2^32.
    CKRReqStats stats;
    CKRReqBuffer buffer;
    FillTo(buffer, 3, 100000);
    for (int i = 0; i < 45000; ++i)
        stats.CountRequestBuffer(&buffer);
    // The product passes 2^32 from the 42,950th buffer on. Equal lengths must keep the average at
    // exactly 100,000; the number in parentheses is left open.
    EXPECT_NE(Report(stats, false).find(" 003   45000   00100000   00100000   00100000  ("), std::string::npos);
}

TEST(ReqStats, RecordListsUpToOneHundred)
{
    CKRReqStats stats;
    CKRRecordList list;
    list.m_nWebTableCode = kRecordListCodeDefect;
    list.AddColumn(0, 1, 1, "a");
    list.AddColumn(0, 2, 1, "b");
    list.AddRowData(1, 0, 0, nullptr, true, 0, 0, 0);
    CKRReqBuffer buffer;
    buffer += list;
    const unsigned int size = buffer.GetLength();
    // Storage allocated but not used, which the report shows in its OverAlloc column.
    const unsigned int spare = buffer.GetBufferSize() - size;
    // The last argument becomes the first column of the row: 1 here, 0 for the lists counted with
    // false below.
    stats.CountRecordList(&list, &buffer, true);
    stats.CountRecordList(nullptr, &buffer, true);
    stats.CountRecordList(&list, nullptr, true);
    // The code is printed as four letters, highest byte first.
    list.m_nWebTableCode = 0x61626364;  // abcd
    // With the first list this makes 101 valid calls, one over the cap. The first entry must
    // survive, so a full record drops the newcomer rather than the oldest.
    for (int i = 0; i < 100; ++i)
        stats.CountRecordList(&list, &buffer, false);

    const std::string report = Report(stats, true);
    ASSERT_EQ(report.rfind(kListHeader, 0), 0u);
    char first[200];
    // One row and two columns were added, and the block never grew, hence the 0 for GrowCnt.
    std::snprintf(first, sizeof first, " 1   dfct   %8d   %8d   %8d   %8d   %8d\r\n", 2, 1, int(size), 0, int(spare));
    EXPECT_EQ(report.substr(sizeof kListHeader - 1, std::string(first).size()), first);
    size_t lines = 0;
    for (size_t at = report.find("\r\n"); at != std::string::npos; at = report.find("\r\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u + 100u);  // the 101st list is not recorded
    EXPECT_NE(report.find(" 0   abcd   "), std::string::npos);
}

// Runs the test body inside a scratch directory (the report goes to the
// current directory).
class InScratchDir
{
public:
    InScratchDir()
    {
        // m_ok becomes true only when the old directory is known and the change succeeded, so the
        // destructor never tries to return to a path it doesn't have. A constructor cannot use
        // ASSERT_TRUE, so the test has to check ok() itself.
        if (getcwd(m_previous, sizeof m_previous) != nullptr && m_dir.ok())
            m_ok = chdir(m_dir.path().c_str()) == 0;
    }
    // Runs before m_dir is destroyed, so the process has left the scratch folder by then.
    ~InScratchDir()
    {
        if (m_ok && chdir(m_previous) != 0)
            ADD_FAILURE() << "could not return to " << m_previous;
    }
    bool ok() const { return m_ok; }
    std::string File() const { return m_dir / "KRStats.log"; }

private:
    ScratchDir m_dir;
    char m_previous[4096] = {};
    bool m_ok = false;
};

TEST(ReqStats, DumpReplacesTheReportOrKeepsTheOldOne)
{
    InScratchDir here;
    ASSERT_TRUE(here.ok());
    CKRReqStats stats;
    CKRReqBuffer buffer;
    FillTo(buffer, 9, 40);
    stats.CountRequestBuffer(&buffer);
    // Built once and compared after every dump, so dumping must not change the counts.
    const std::string expected = Report(stats, false) + "\r\n\r\n" + Report(stats, true);

    const std::string old = "the previous report\r\n";
    WriteBytes(here.File(), old);
    const CKRFileFaults::Operation steps[] = {CKRFileFaults::kOpenForWrite, CKRFileFaults::kWrite,
                                              CKRFileFaults::kSync, CKRFileFaults::kRename};
    for (CKRFileFaults::Operation step : steps)
    {
        // A dump may make fewer than n calls of the operation; then the fault does not strike and
        // the dump may succeed. Either result is accepted, as long as the file matches it.
        for (unsigned int n = 1; n <= 3; ++n)
        {
            CKRFileFaultsScope scope;
            CKRFileFaults::FailNth(step, n, ENOSPC);
            const bool replaced = stats.DumpReportToFile();
            const std::string now = ReadBytes(here.File());
            if (replaced)
            {
                EXPECT_EQ(now, expected);
                // Puts the old text back so that the next round can again tell a kept file from a
                // replaced one.
                WriteBytes(here.File(), old);
            }
            else
            {
                // A false result promises an untouched file: neither cut short nor partly new.
                EXPECT_EQ(now, old) << "step " << step << " call " << n;
            }
        }
    }
    // Without a fault the dump has to succeed; the loop alone would also pass if every dump failed
    // and left the file as it was.
    ASSERT_TRUE(stats.DumpReportToFile());
    EXPECT_EQ(ReadBytes(here.File()), expected);
}

} // namespace

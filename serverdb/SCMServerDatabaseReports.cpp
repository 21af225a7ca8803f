// "SCMREPORTS.SDB": the saved history and trend report definitions
// (versions 1 and 2; version 1 is rewritten as version 2 when read).
#include "SCMServerDatabase.h"
#include "SCMServerListRead.h"
#include "SCMServerListWrite.h"
#include "SCMServerRuleLists.h"

#include "SCMReport.h"

#include "KRLogFront.h"
#include "RecordReadHelpers.h"
#include "SCMRuleParts.h"

#include <memory>

namespace {

// Turns the list of saved reports into the body of one database file and back. Reading goes from
// ReadReportList through ReadReportListFile to ReadReports, which builds each report from its type
// number, fills the common fields and rules, then the part that only a history or a trend report
// has. Writing takes the same fields in the same order into a buffer and hands it to WriteDbFile.
// Nothing in the body marks where a field starts, so reader and writer must change together. Both
// directions pass on the same remembered CRC for this file.
const char* const kReportsFileName = "SCMREPORTS.SDB";
constexpr char kReportsLetter = 'P';
constexpr signed char kReportsVersion = 2;

// A stored 2 and a stored 1 both come out as 1, so a flag passed through here has a single form
// for true.
uint8_t Flag(uint8_t value)
{
    return value != 0 ? 1 : 0;
}

void ReadBytes(CKRReqBuffer& buffer, uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = records::ReadU8(buffer);
}

void WriteFlags(CKRReqBuffer& buffer, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        buffer += static_cast<unsigned char>(bytes[i]);
}

// The history options: four flags, the ids, then a byte that tells whether
// the other options follow (the first of options 5 to 10).
void ReadHistoryData(CKRReqBuffer& buffer, CSCMHistoryReport& report)
{
    // These bytes are kept exactly as stored, without going through Flag, and WriteFlags puts them
    // back unchanged.
    ReadBytes(buffer, report.m_options1To4.data(), report.m_options1To4.size());
    if (!SCMRuleParts::ReadIdArray(buffer, report.m_ids))
        throw 0;
    report.m_options5To10[0] = records::ReadU8(buffer);
    // With a zero here the record ends: the rest of the array, both numbers and option 11 are not
    // in the file and keep the values the new report was created with. Reading on would take bytes
    // of the next report.
    if (report.m_options5To10[0] == 0)
        return;
    ReadBytes(buffer, report.m_options5To10.data() + 1, report.m_options5To10.size() - 1);
    report.m_nNumber1 = records::ReadU32(buffer);
    report.m_nNumber2 = records::ReadI32(buffer);
    report.m_nOption11 = records::ReadU8(buffer);
}

void WriteHistoryData(CKRReqBuffer& buffer, const CSCMHistoryReport& report)
{
    WriteFlags(buffer, report.m_options1To4.data(), report.m_options1To4.size());
    report.m_ids.WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(report.m_options5To10[0]);
    // Mirrors the early return in ReadHistoryData. Writing the remaining options after a zero byte
    // would put the reader out of step for every later report.
    if (report.m_options5To10[0] == 0)
        return;
    WriteFlags(buffer, report.m_options5To10.data() + 1, report.m_options5To10.size() - 1);
    buffer += static_cast<unsigned int>(report.m_nNumber1);
    buffer += static_cast<int>(report.m_nNumber2);
    buffer += static_cast<unsigned char>(report.m_nOption11);
}

void ReadReports(CKRReqBuffer& buffer, signed char version, CSCMReportList& list)
{
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        // Nothing tells where a report of another type ends: the rest of
        // the body cannot be read in step.
        const int32_t type = records::ReadI32(buffer);
        std::unique_ptr<CSCMReport> report(CSCMReportList::CreateNewReportItem(type));
        if (!report)
            throw 0;
        report->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(report->m_strName);
        report->m_bFlag = Flag(records::ReadU8(buffer));
        buffer.GetDetail(report->m_strText);
        // The stored version matters here: with letter 'P' and version 1, a history-match rule
        // holds a plain list of author names, while version 2 holds an embedded user rule. Passing
        // the current version instead would misread older files.
        serverdb::ReadRules(buffer, version, kReportsLetter, report->m_rules);
        report->m_nReportFormat = records::ReadI32(buffer);
        // Whatever is not a history report is cast to a trend report without a check. A third
        // report type needs its own branch here and in WriteReportListFile.
        if (auto* history = dynamic_cast<CSCMHistoryReport*>(report.get())) {
            ReadHistoryData(buffer, *history);
        } else {
            auto& trend = static_cast<CSCMTrendReport&>(*report);
            trend.m_nGroupBy = records::ReadI32(buffer);
            trend.m_bTrendFlag = records::ReadU8(buffer);
        }
        // The pointer is released only once the list has accepted the report. On a refusal the
        // exception ends the whole read and the unique_ptr deletes the report.
        if (!list.AddReport(report.get()))
            throw 1;
        report.release();
    }
    // Stored once after the last report, not per record, so it is reached only when every report
    // before it was read in step.
    list.m_nNextRecordID = records::ReadU32(buffer);
}

}  // namespace

bool CSCMServerDatabase::ReadReportListFile(const CKRString& path, CSCMReportList& list, unsigned int& rememberedCRC,
                                            bool allowOld, int analysisMode)
{
    // Both lambdas refer to the same list: the first fills it in the form of the stored version,
    // and the second, when an upgrade is due, writes that content in the current form.
    return serverdb::ReadOptionalDbFileAndUpgrade(
        path, kReportsFileName, kReportsLetter, kReportsVersion, allowOld, rememberedCRC, "ReadReportListFile", analysisMode,
        [&list](CKRReqBuffer& buffer, signed char stored) { ReadReports(buffer, stored, list); },
        [&](const CKRString& target) { return WriteReportListFile(target, list, rememberedCRC, false); });
}

bool CSCMServerDatabase::WriteReportListFile(const CKRString& path, const CSCMReportList& list,
                                             unsigned int& rememberedCRC, bool /*flag*/)
{
    try {
        CKRReqBuffer buffer;
        // The count written is the size of this collection, not list.GetCount(), so it matches the
        // number of records that follow even if the two differ.
        const auto reports =
            serverdb::RecordsToWrite(list.GetCount(), [&list](unsigned int i) { return list.FetchReportAt(i); });
        buffer += static_cast<unsigned int>(reports.size());
        for (const CSCMReport* report : reports) {
            buffer += static_cast<int>(report->GetClassType());
            buffer += static_cast<unsigned int>(report->GetDBRecordID());
            buffer += report->m_strName;
            buffer += static_cast<unsigned char>(Flag(report->m_bFlag));
            buffer += report->m_strText;
            serverdb::WriteRules(report->m_rules, buffer, kReportsLetter);
            buffer += static_cast<int>(report->m_nReportFormat);
            if (const auto* history = dynamic_cast<const CSCMHistoryReport*>(report)) {
                WriteHistoryData(buffer, *history);
            } else {
                const auto& trend = static_cast<const CSCMTrendReport&>(*report);
                buffer += static_cast<int>(trend.m_nGroupBy);
                buffer += static_cast<unsigned char>(trend.m_bTrendFlag);
            }
        }
        buffer += static_cast<unsigned int>(list.m_nNextRecordID);
        // The body is complete before the file is touched, so an exception while building it
        // leaves the file as it was. The shadow folder writer passes its converting flag and true
        // where this call has two false values; this writer does not refuse a file changed since
        // it was read.
        return WriteDbFile(path, kReportsVersion, kReportsLetter, buffer, rememberedCRC, false, false,
                           "WriteReportListFile");
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteReportListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadReportList(CSCMReportList& list, int analysisMode)
{
    return ReadReportListFile(DbFilePath(kReportsFileName), list, RememberedCRC(kReportsFile), false, analysisMode);
}

bool CSCMServerDatabase::WriteReportList(const CSCMReportList& list)
{
    return WriteReportListFile(DbFilePath(kReportsFileName), list, RememberedCRC(kReportsFile), false);
}

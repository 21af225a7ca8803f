/*
 * Turns report definitions into request-buffer bytes and back, and keeps them in an owning list.
 * CSCMReport handles the members common to both kinds and then hands over to the virtual
 * WriteOwnMembers or ReadOwnMembers, so the history and trend classes add only their own tail.
 * Copies of a report take the same route through a buffer, which makes the write and read order
 * here the layout for storage and copying alike. The list puts a type code before each report, and
 * its reader uses that code to choose the class to build.
 */
#include "SCMReport.h"

#include "SCMListForms.h"
#include "SCMOwnedListCopy.h"
#include "SCMRecordPattern.h"
#include "SCMRuleParts.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

#include <memory>
#include <new>

namespace
{

constexpr int32_t kDefaultReportFormat = 2;

// Writes the bare bytes without a count, so the reader must ask for the same fixed number.
void WriteBytes(CKRReqBuffer& buffer, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        buffer += static_cast<unsigned char>(bytes[i]);
}

void ReadBytes(CKRReqBuffer& buffer, uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = records::ReadU8(buffer);
}

} // namespace

// --- CSCMReport ---

CSCMReport::CSCMReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t type, int32_t format)
    : m_strName(name), m_bFlag(flag), m_strText(text), m_nReportType(type), m_nReportFormat(format)
{
}

void CSCMReport::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += static_cast<unsigned char>(m_bFlag);
    buffer += m_strText;
    m_rules.WriteToReqBuffer(buffer);
    buffer += static_cast<int>(m_nReportType);
    buffer += static_cast<int>(m_nReportFormat);
    WriteOwnMembers(buffer);
}

// Drops the success flag, so a caller that must notice a half-read report uses ReadMembersChecked.
void CSCMReport::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    ReadMembersChecked(buffer);
}

// The read order mirrors WriteMembersToReqBuffer. On false the report is left mixed: members
// before the failing part are already overwritten, those after it keep their former values.
bool CSCMReport::ReadMembersChecked(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    m_bFlag = records::ReadU8(buffer);
    buffer.GetDetail(m_strText);
    // Emptied first so that a rule list stored as absent leaves no old rules behind.
    m_rules.EmptyListAndDeleteContents();
    if (!SCMRecord::ReadNestedList(buffer, [this](CKRReqBuffer& b) { return m_rules.ReadFromReqBuffer(b); }))
        return false;
    m_nReportType = records::ReadI32(buffer);
    m_nReportFormat = records::ReadI32(buffer);
    return ReadOwnMembers(buffer);
}

// --- CSCMHistoryReport ---

CSCMHistoryReport::CSCMHistoryReport() : CSCMHistoryReport(CKRString(), 1, CKRString(), kDefaultReportFormat) {}

CSCMHistoryReport::CSCMHistoryReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t format)
    : CSCMReport(name, flag, text, eReportTypeHistory, format)
{
}

CSCMHistoryReport::CSCMHistoryReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t format,
                                     const std::array<uint8_t, 4>& options1To4, const CAdvDynamicArray& ids,
                                     const std::array<uint8_t, 6>& options5To10, uint32_t number1,
                                     int32_t number2, uint8_t option11)
    : CSCMReport(name, flag, text, eReportTypeHistory, format),
      m_options1To4(options1To4),
      m_options5To10(options5To10),
      m_nNumber1(number1),
      m_nNumber2(number2),
      m_nOption11(option11)
{
    m_ids = ids;
}

// The copy passes through the written form, so a member added to the class must go into both
// WriteOwnMembers and ReadOwnMembers or the clone keeps its default. Null when no object can be
// made.
CSCMReport* CSCMHistoryReport::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMHistoryReport::CopyFrom(const CSCMHistoryReport& other)
{
    SCMRecord::CopyMembers(*this, other);
}

void CSCMHistoryReport::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    WriteBytes(buffer, m_options1To4.data(), m_options1To4.size());
    m_ids.WriteToReqBuffer(buffer);
    WriteBytes(buffer, m_options5To10.data(), m_options5To10.size());
    buffer += static_cast<unsigned int>(m_nNumber1);
    buffer += static_cast<int>(m_nNumber2);
    buffer += static_cast<unsigned char>(m_nOption11);
}

bool CSCMHistoryReport::ReadOwnMembers(CKRReqBuffer& buffer)
{
    ReadBytes(buffer, m_options1To4.data(), m_options1To4.size());
    // A failed id array ends the read here, with options 1 to 4 already replaced and the rest
    // untouched.
    if (!SCMRuleParts::ReadIdArray(buffer, m_ids))
        return false;
    ReadBytes(buffer, m_options5To10.data(), m_options5To10.size());
    m_nNumber1 = records::ReadU32(buffer);
    m_nNumber2 = records::ReadI32(buffer);
    m_nOption11 = records::ReadU8(buffer);
    return true;
}

// --- CSCMTrendReport ---

CSCMTrendReport::CSCMTrendReport() : CSCMTrendReport(CKRString(), 1, CKRString(), kDefaultReportFormat) {}

CSCMTrendReport::CSCMTrendReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t format,
                                 int32_t groupBy, uint8_t trendFlag)
    : CSCMReport(name, flag, text, eReportTypeTrend, format), m_nGroupBy(groupBy), m_bTrendFlag(trendFlag)
{
}

CSCMReport* CSCMTrendReport::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMTrendReport::CopyFrom(const CSCMTrendReport& other)
{
    SCMRecord::CopyMembers(*this, other);
}

void CSCMTrendReport::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nGroupBy);
    buffer += static_cast<unsigned char>(m_bTrendFlag);
}

bool CSCMTrendReport::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_nGroupBy = records::ReadI32(buffer);
    m_bTrendFlag = records::ReadU8(buffer);
    return true;
}

// --- CSCMReportList ---

CSCMReportList::~CSCMReportList()
{
    EmptyListAndDeleteContents();
}

// Allocation does not throw, so null means either an unknown type or no memory.
CSCMReport* CSCMReportList::CreateNewReportItem(int32_t type)
{
    switch (type)
    {
    case eReportTypeHistory: return new (std::nothrow) CSCMHistoryReport;
    case eReportTypeTrend: return new (std::nothrow) CSCMTrendReport;
    default: return nullptr;
    }
}

bool CSCMReportList::AddReport(CSCMReport* report)
{
    return report != nullptr && records::AppendItem(*this, report);
}

bool CSCMReportList::AddReportAndSetRecordID(CSCMReport* report)
{
    if (report == nullptr || m_nNextRecordID == kNewDBRecordID)
        return false;
    // The id is taken from the counter, not from the ids held: with the counter at 7 the report
    // gets 7 and the counter becomes 8, even if the append then fails.
    report->m_nDBRecordID = m_nNextRecordID++;
    return AddReport(report);
}

CSCMReport* CSCMReportList::FindReportWithID(uint32_t recordID, unsigned int* index) const
{
    return SCMOwnedList::FindFirst<CSCMReport>(
        *this, [recordID](const CSCMReport& r) { return r.GetDBRecordID() == recordID; }, index);
}

const CSCMReport* CSCMReportList::FetchReportAt(unsigned int index) const
{
    return FetchNonConstReportAt(index);
}

CSCMReport* CSCMReportList::FetchNonConstReportAt(unsigned int index) const
{
    // The cast relies on the list holding nothing but CSCMReport objects.
    return static_cast<CSCMReport*>(GetItemAt(index));
}

bool CSCMReportList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchReportAt(i); },
                                     [](const CSCMReport& report, CKRReqBuffer& b) {
                                         // The code comes from the class, not from m_nReportType.
                                         // The reader compares the two, so a report whose type
                                         // member was changed to the other kind is written but
                                         // refused when read back.
                                         b += static_cast<int>(report.GetClassType());
                                         report.WriteMembersToReqBuffer(b);
                                     });
}

// Leaves m_nNextRecordID alone, since the counter is not part of the stored form.
bool CSCMReportList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    // The trend report is the smaller kind: 27 shared bytes plus 5, and 4 for the type code, make
    // 36, so a count of 10 needs at least 360 bytes left. Checking before AdjustAllocation keeps a
    // damaged count from sizing the list.
    if (!buffer.CheckCountFits(count, 4 + CSCMTrendReport::kMinStoredBytes))
        return false;
    if (count > 0)
        AdjustAllocation(count);
    // Shared by the two callbacks below: the first stores the code it read, the second compares it
    // with the type member of the report just filled.
    int32_t code = 0;
    return records::ReadRecords(
        buffer, count,
        [&code](CKRReqBuffer& b) {
            code = records::ReadI32(b);
            return std::unique_ptr<CSCMReport>(CreateNewReportItem(code));
        },
        [&code](CSCMReport& report, CKRReqBuffer& b) { return report.ReadMembersChecked(b) && report.m_nReportType == code; },
        [this](CSCMReport* report) { return AddReport(report); });
}

void CSCMReportList::CopyFrom(const CSCMReportList& source)
{
    SCMRecord::ReplaceByForm(*this, source);
}

// The new list's counter starts at its default of 1, whatever the source's counter has reached.
CSCMReportList* CSCMReportList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

// Report definitions: saved history and trend reports. CSCMReport holds
// what both kinds share (name, a flag, a second text, the rules
// (SCMRuleList.h) that select what the report covers, its type and output
// format); CSCMHistoryReport (type 0) and CSCMTrendReport (type 1) add the
// options of their kind. CSCMReportList holds a server's definitions in
// insertion order and rebuilds each from its type code. The server
// database keeps them in its report file; the repository cache runs a
// report from a definition.
//
// Choices made here:
// - Reading a report replaces the rules it holds; a rule list stored as
//   absent (-1) reads as no rules.
// - The list reader stops with false, keeping the reports read before, at
//   a type code other than 0 and 1, at a report whose own type member
//   differs from the code in front of it (it would be written back as the
//   other kind), at a count that cannot fit in the bytes left and at a
//   report whose rules or id array cannot be read whole.
// - AddReport refuses null; AddReportAndSetRecordID never hands out the
//   new-record id: at that counter value the add is refused and the counter
//   stays.
#pragma once

#include "SCMRuleList.h"

#include "AdvDynamicArray.h"
#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <array>
#include <cstdint>

// The kinds of report, an i32 in every stored form.
enum eReportType : int32_t
{
    eReportTypeHistory = 0,
    eReportTypeTrend = 1
};

class CSCMReport : public CItemWithDBRecordId
{
public:
    ~CSCMReport() override = default;
    CSCMReport(const CSCMReport&) = delete;
    CSCMReport& operator=(const CSCMReport&) = delete;

    // The record base, name, flag, text, the rule list, report type (i32),
    // report format (i32), then the kind's own members.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // As ReadMembersFromReqBuffer; false when the rules or a nested array
    // cannot be read whole.
    bool ReadMembersChecked(CKRReqBuffer& buffer);
    // A new report of the same class (the caller owns it) equal in every
    // member.
    virtual CSCMReport* Clone() const = 0;
    // The kind of the class, whatever the type member holds.
    virtual eReportType GetClassType() const = 0;

    // Smallest stored form of the shared members (the kinds add theirs).
    static constexpr uint32_t kMinSharedBytes = 6 + 4 + 1 + 4 + 4 + 4 + 4;

    CKRString m_strName;     // the report's name
    uint8_t m_bFlag = 1;     // carried unchanged
    CKRString m_strText;     // a second text, carried unchanged
    CSCMRuleList m_rules;    // what the report covers
    int32_t m_nReportType;   // an eReportType
    int32_t m_nReportFormat; // the output format, carried unchanged

protected:
    CSCMReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t type, int32_t format);

    virtual void WriteOwnMembers(CKRReqBuffer& buffer) const = 0;
    // False when a nested form cannot be read whole.
    virtual bool ReadOwnMembers(CKRReqBuffer& buffer) = 0;
};

class CSCMHistoryReport : public CSCMReport
{
public:
    // Format 2 and the option defaults below.
    CSCMHistoryReport();
    CSCMHistoryReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t format);
    CSCMHistoryReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t format,
                      const std::array<uint8_t, 4>& options1To4, const CAdvDynamicArray& ids,
                      const std::array<uint8_t, 6>& options5To10, uint32_t number1, int32_t number2,
                      uint8_t option11);

    CSCMReport* Clone() const override;
    eReportType GetClassType() const override { return eReportTypeHistory; }
    void CopyFrom(const CSCMHistoryReport& other);

    // Smallest stored form: the shared members and the history options.
    static constexpr uint32_t kMinStoredBytes = kMinSharedBytes + 4 + 8 + 6 + 4 + 4 + 1;

    // Option 2 set: a repository's own line is left out of a generated
    // report when nothing at or below it produced a line.
    std::array<uint8_t, 4> m_options1To4 = {1, 1, 1, 1};
    CAdvDynamicArray m_ids{4};                               // ids, carried unchanged
    std::array<uint8_t, 6> m_options5To10 = {0, 1, 1, 1, 1, 1};  // carried unchanged
    uint32_t m_nNumber1 = 100;                               // carried unchanged
    int32_t m_nNumber2 = 3;                                  // carried unchanged
    uint8_t m_nOption11 = 1;                                 // carried unchanged

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
};

class CSCMTrendReport : public CSCMReport
{
public:
    // Format 2, group by 0, flag 1.
    CSCMTrendReport();
    CSCMTrendReport(const CKRString& name, uint8_t flag, const CKRString& text, int32_t format,
                    int32_t groupBy = 0, uint8_t trendFlag = 1);

    CSCMReport* Clone() const override;
    eReportType GetClassType() const override { return eReportTypeTrend; }
    void CopyFrom(const CSCMTrendReport& other);

    // Smallest stored form: the shared members, group by and flag.
    static constexpr uint32_t kMinStoredBytes = kMinSharedBytes + 4 + 1;

    int32_t m_nGroupBy = 0;     // how events are grouped into lines
    uint8_t m_bTrendFlag = 1;   // carried unchanged

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
};

class CSCMReportList : public CItemWithDBRecordIdList
{
public:
    CSCMReportList() = default;
    // Destroys the reports.
    ~CSCMReportList() override;

    // A new default report of the kind (the caller owns it); null for any
    // type other than 0 and 1.
    static CSCMReport* CreateNewReportItem(int32_t type);

    // Appends report (owned from then on when true); false for null.
    bool AddReport(CSCMReport* report);
    // Gives report the next record id, advances it, then AddReport. False,
    // with report unchanged and the counter kept, for null and when the
    // counter holds the new-record id.
    bool AddReportAndSetRecordID(CSCMReport* report);
    // The first report with that record id; its 1-based index goes to index
    // (0 when none, set first) when given.
    CSCMReport* FindReportWithID(uint32_t recordID, unsigned int* index = nullptr) const;
    // The report at a 1-based index; null outside 1..count.
    const CSCMReport* FetchReportAt(unsigned int index) const;
    CSCMReport* FetchNonConstReportAt(unsigned int index) const;

    // The count, then for each report its class's type code (i32) and its
    // members; an empty slot is left out and makes the result false.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    // Empties the list, then reads the count and the reports. False for
    // the damage named at the top of this file.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // Replaces the reports by copies of source's through the stored form;
    // the next record id stays. Nothing for this list itself.
    void CopyFrom(const CSCMReportList& source);
    // A new list (the caller owns it) filled by CopyFrom.
    CSCMReportList* Clone() const;

    uint32_t m_nNextRecordID = 1;  // the id AddReportAndSetRecordID hands out next
};

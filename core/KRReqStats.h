// CKRReqStats: statistics about request buffers and record lists, so that a
// developer can see how large they get and how often they have to grow: per
// request type the number of buffers, their largest, smallest and average
// used length and their total growth count; per record list (at most 100)
// its kind, shape, size, growth count and spare room. The one process-wide
// instance gReqStatsObject is fed by the server's request layer; a report
// can be had as text or written to "KRStats.log" in the current directory.
// The analyzer feeds nothing.
//
// Every operation holds the object's mutex for its whole duration, so a
// report is a consistent snapshot; no exception leaves an operation.
//
// Choices made here:
// - The average is computed in 64 bits, so a sum of lengths beyond 32 bits
//   does not wrap.
// - DumpReportToFile replaces "KRStats.log" through the one replace-a-file
//   routine: a failed write leaves the previous report whole. It answers
//   whether the new report is in place.
#pragma once

#include "KRMutex.h"
#include "LArray.h"

#include <cstdint>

class CKRReqBuffer;
class CKRRecordList;
class CKRString;

class CKRReqStatsBufferCounts
{
public:
    virtual ~CKRReqStatsBufferCounts();

    uint16_t m_nRequestType = 0;
    uint32_t m_nCount = 0;
    uint32_t m_nMaxLength = 0;      // used lengths, header included
    uint32_t m_nMinLength = 0;
    uint32_t m_nAverageLength = 0;
    uint32_t m_nGrowthCount = 0;    // sum of the buffers' growth counts
};

class CKRReqStatsRecordListCounts
{
public:
    virtual ~CKRReqStatsRecordListCounts();

    uint8_t m_bFlag = 0;             // as the caller passed it
    uint32_t m_nWebTableCode = 0;    // the list kind
    uint32_t m_nRows = 0;
    uint32_t m_nColumns = 0;
    uint32_t m_nSize = 0;            // used length of the buffer holding the list
    uint32_t m_nGrowthCount = 0;     // of that buffer
    uint32_t m_nSpareRoom = 0;       // its storage less its used length
};

class CKRReqStats
{
public:
    static constexpr unsigned int kMaxRecordLists = 100;

    CKRReqStats();
    // Deletes every entry.
    virtual ~CKRReqStats();
    CKRReqStats(const CKRReqStats&) = delete;
    CKRReqStats& operator=(const CKRReqStats&) = delete;

    // Adds the buffer to the entry of its request type (made when new).
    // Nothing for null.
    void CountRequestBuffer(CKRReqBuffer* buffer);
    // With both pointers and fewer than 100 entries, records the list's
    // shape and the size and growth of the buffer that holds it.
    void CountRecordList(CKRRecordList* list, CKRReqBuffer* buffer, bool flag);
    // The texts of the two reports (CR LF line ends).
    void GetRequestBufferReport(CKRString& text);
    void GetRecordListReport(CKRString& text);
    // Replaces "KRStats.log" in the current directory with both reports;
    // true when the new file is in place.
    bool DumpReportToFile();

private:
    // The entry of the request type, null when there is none.
    CKRReqStatsBufferCounts* FindBufferCounts(uint16_t requestType) const;
    void BuildRequestBufferReport(CKRString& text) const;
    void BuildRecordListReport(CKRString& text) const;

    CKRMutex m_mutex;         // serialises every operation
    LList m_bufferCounts;     // owned CKRReqStatsBufferCounts, one per request type
    LList m_recordListCounts; // owned CKRReqStatsRecordListCounts, at most 100
};

// The one instance, from program start to exit.
extern CKRReqStats gReqStatsObject;

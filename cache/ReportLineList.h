// CReportLineList: the interface through which both kinds of report line
// list, history (HistoryReportLineList.h) and trend
// (TrendReportLineList.h), are emptied, written and read by the server and
// its clients. The request that carries a list conveys its kind; the kind
// is not part of either list's request-buffer form.
#pragma once

#include <cstdint>

class CKRReqBuffer;

enum eReportLineListType : uint32_t
{
    eReportLineListHistory = 1,
    eReportLineListTrend = 2
};

class CReportLineList
{
public:
    explicit CReportLineList(eReportLineListType kind) : m_nListKind(kind) {}
    virtual ~CReportLineList() = default;
    CReportLineList(const CReportLineList&) = delete;
    CReportLineList& operator=(const CReportLineList&) = delete;

    // Destroys every line; the list is empty afterwards.
    virtual void EmptyListAndDeleteContents() = 0;
    virtual void WriteToReqBuffer(CKRReqBuffer& buffer) const = 0;
    // Reads the line count and the lines behind it into the list; false
    // (the lines read before stay) for a short body or a count that cannot
    // fit in the bytes left.
    virtual bool ReadLineItemsFromReqBuffer(CKRReqBuffer& buffer) = 0;

    // A new list of kind read from buffer (the caller owns it): kind 1 a
    // history list, kind 2 a trend list of the kind its body names; null for
    // any other kind, and for a body that cannot be read.
    static CReportLineList* CreateReportLineListObj(eReportLineListType kind, CKRReqBuffer& buffer);

    eReportLineListType GetListKind() const { return m_nListKind; }

private:
    eReportLineListType m_nListKind;  // 1 history, 2 trend
};

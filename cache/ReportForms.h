// Helpers shared by the request-buffer readers of the report objects
// (EventTypeCount.h, TrendReportLineList.h, HistoryReportLineList.h,
// LabelReportItem.h): a reader that ends with false, never with a half
// read that went on out of step, when the body is shorter than its fields.
#pragma once

#include "KRReqBuffer.h"

#include <cstdint>

namespace reportforms
{
// Runs read with the buffer made strict, so that any field read past the
// end throws the int 0: the answer is then false (a strict buffer given by
// the caller gets its throw back, as every strict read does). Otherwise
// read's own answer. The buffer's strict flag is as before afterwards.
template <class Read>
bool ReadWhole(CKRReqBuffer& buffer, Read&& read)
{
    const bool strict = buffer.m_bStrict;
    buffer.m_bStrict = true;
    try {
        const bool ok = read();
        buffer.m_bStrict = strict;
        return ok;
    } catch (int signal) {
        buffer.m_bStrict = strict;
        if (strict || signal != 0)
            throw;
        return false;
    }
}

// Reads a u32 count and checks it against the bytes left (each item at
// least minItemBytes): false for a count that cannot fit, which is damage.
inline bool ReadCount(CKRReqBuffer& buffer, uint32_t minItemBytes, uint32_t& count)
{
    unsigned int stored = 0;
    buffer.GetDetail(&stored);
    count = 0;
    if (!buffer.CheckCountFits(stored, minItemBytes))
        return false;
    count = stored;
    return true;
}

// Bytes of the smallest string field (its u32 length) and date-time field
// (set flag and double).
constexpr uint32_t kStringBytes = 4;
constexpr uint32_t kDateTimeBytes = 9;
}  // namespace reportforms

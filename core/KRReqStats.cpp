/*
 * Tallies request buffers and record lists in memory and prints the tallies as text. The two lists
 * store untyped pointers to heap entries, so the small templates at the top do the casting,
 * appending and deleting for CKRReqStats. Buffers of one request type are folded into a single
 * entry, while every recorded list gets an entry of its own. The public methods take the mutex and
 * swallow exceptions; the private ones expect it to be held already.
 */
#include "KRReqStats.h"

#include "KRFile.h"
#include "KRRecordList.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdio>
#include <memory>

CKRReqStats gReqStatsObject;

namespace
{

constexpr char kReportFileName[] = "KRStats.log";
// Room reserved per entry of a report, and the longest formatted line.
constexpr unsigned int kReportBytesPerEntry = 60;
constexpr size_t kMaxLineBytes = 512;

// Indexes count from 1. The cast is unchecked, so T must be the type the list was filled with. A
// failed fetch gives null, which callers have to handle.
template <class T>
T* EntryAt(const LList& list, unsigned int index)
{
    void* item = nullptr;
    return list.FetchItemAt(index, &item) ? static_cast<T*>(item) : nullptr;
}

// The list knows its items only as void pointers, so each is deleted through its real type before
// the list forgets them.
template <class T>
void DeleteEntries(LList& list)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        delete EntryAt<T>(list, i);
    list.Clear();
}

// The entry gives up ownership only after the insert succeeded. If the insert returns 0 or throws,
// the caller's unique_ptr still frees it.
template <class T>
bool AppendEntry(LList& list, std::unique_ptr<T>& entry)
{
    T* raw = entry.get();
    if (list.InsertItemsAt(1, LArray::kLastIndex, &raw) == 0)
        return false;
    entry.release();
    return true;
}

// Sizes the text once from the entry count: a 100-character heading and 10 entries ask for 100 + 1
// + 600 = 701.
void Reserve(CKRString& text, unsigned int entries)
{
    text.GrowTo(text.GetLength() + 1 + kReportBytesPerEntry * entries, true);
}

// The four characters of a code in reading order (most significant first);
// a zero byte ends them.
void CodeText(uint32_t code, char (&out)[5])
{
    // The shifts run 24, 16, 8, 0, so 0x41424344 gives "ABCD".
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(code >> (24 - 8 * i));
    out[4] = 0;
}

} // namespace

CKRReqStatsBufferCounts::~CKRReqStatsBufferCounts() = default;

CKRReqStatsRecordListCounts::~CKRReqStatsRecordListCounts() = default;

CKRReqStats::CKRReqStats() = default;

// Takes no lock, so no other thread may still be using the object.
CKRReqStats::~CKRReqStats()
{
    DeleteEntries<CKRReqStatsBufferCounts>(m_bufferCounts);
    DeleteEntries<CKRReqStatsRecordListCounts>(m_recordListCounts);
}

// A linear search; the caller must hold the mutex. The entry returned still belongs to the list.
CKRReqStatsBufferCounts* CKRReqStats::FindBufferCounts(uint16_t requestType) const
{
    for (unsigned int i = 1; i <= m_bufferCounts.GetCount(); ++i)
    {
        CKRReqStatsBufferCounts* entry = EntryAt<CKRReqStatsBufferCounts>(m_bufferCounts, i);
        if (entry != nullptr && entry->m_nRequestType == requestType)
            return entry;
    }
    return nullptr;
}

void CKRReqStats::CountRequestBuffer(CKRReqBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    CKRMutexMgr lock(&m_mutex, true);
    try
    {
        if (!lock.GetLock(0xFFFFFFFF))
            return;
        const uint16_t requestType = buffer->GetHeaderRequestType();
        const uint32_t length = buffer->GetLength();
        const uint32_t growth = buffer->GetGrowthCount();
        if (CKRReqStatsBufferCounts* entry = FindBufferCounts(requestType))
        {
            entry->m_nCount += 1;
            entry->m_nGrowthCount += growth;
            if (length > entry->m_nMaxLength)
                entry->m_nMaxLength = length;
            if (length < entry->m_nMinLength)
                entry->m_nMinLength = length;
            // The new count is already stored, so the old average stands for count - 1 buffers.
            // With an average of 100 over two buffers, a third of 250 gives (200 + 250) / 3 = 150.
            // The division drops the fraction at each step.
            const uint64_t sum = uint64_t(entry->m_nAverageLength) * (entry->m_nCount - 1) + length;
            entry->m_nAverageLength = static_cast<uint32_t>(sum / entry->m_nCount);
            return;
        }
        auto entry = std::make_unique<CKRReqStatsBufferCounts>();
        entry->m_nRequestType = requestType;
        entry->m_nCount = 1;
        entry->m_nMaxLength = length;
        // The first length must seed the minimum, because no later length could fall below the
        // field's default of 0.
        entry->m_nMinLength = length;
        entry->m_nAverageLength = length;
        entry->m_nGrowthCount = growth;
        // A failed append is ignored: the entry is freed and this buffer goes uncounted.
        AppendEntry(m_bufferCounts, entry);
    }
    catch (...)
    {
    }
}

void CKRReqStats::CountRecordList(CKRRecordList* list, CKRReqBuffer* buffer, bool flag)
{
    if (list == nullptr || buffer == nullptr)
        return;
    CKRMutexMgr lock(&m_mutex, true);
    try
    {
        // The count is read only once the lock is held. After the limit is reached the earliest
        // entries stay and later lists are ignored.
        if (!lock.GetLock(0xFFFFFFFF) || m_recordListCounts.GetCount() >= kMaxRecordLists)
            return;
        auto entry = std::make_unique<CKRReqStatsRecordListCounts>();
        entry->m_bFlag = flag ? 1 : 0;
        entry->m_nWebTableCode = list->m_nWebTableCode;
        entry->m_nRows = static_cast<uint32_t>(list->GetRowCount());
        entry->m_nColumns = static_cast<uint32_t>(list->GetColumnCount());
        entry->m_nSize = buffer->GetLength();
        entry->m_nGrowthCount = buffer->GetGrowthCount();
        const uint32_t storage = buffer->GetBufferSize();
        // The comparison keeps the unsigned subtraction from wrapping. A 512-byte storage with 11
        // bytes used gives 501.
        entry->m_nSpareRoom = storage > entry->m_nSize ? storage - entry->m_nSize : 0;
        AppendEntry(m_recordListCounts, entry);
    }
    catch (...)
    {
    }
}

// Leaves locking to the caller, so that DumpReportToFile can build both reports under one lock.
// The old content of text is replaced.
void CKRReqStats::BuildRequestBufferReport(CKRString& text) const
{
    text = "Request Buffers\r\nType   Count       Max       Min        Avg\r\n";
    Reserve(text, m_bufferCounts.GetCount());
    char line[kMaxLineBytes];
    for (unsigned int i = 1; i <= m_bufferCounts.GetCount(); ++i)
    {
        const CKRReqStatsBufferCounts* entry = EntryAt<CKRReqStatsBufferCounts>(m_bufferCounts, i);
        if (entry == nullptr)
            continue;
        // The widths are minimums: type 7 prints as 007, and a larger number widens its row
        // instead of being cut.
        std::snprintf(line, sizeof line, " %03d   %04d   %08d   %08d   %08d  (%d)\r\n", int(entry->m_nRequestType),
                      int(entry->m_nCount), int(entry->m_nMaxLength), int(entry->m_nMinLength),
                      int(entry->m_nAverageLength), int(entry->m_nGrowthCount));
        text += line;
    }
}

void CKRReqStats::BuildRecordListReport(CKRString& text) const
{
    text = "Record List Buffers:\r\nWeb Table       Cols       Rows       Size    GrowCnt    OverAlloc\r\n";
    Reserve(text, m_recordListCounts.GetCount());
    char line[kMaxLineBytes];
    for (unsigned int i = 1; i <= m_recordListCounts.GetCount(); ++i)
    {
        const CKRReqStatsRecordListCounts* entry = EntryAt<CKRReqStatsRecordListCounts>(m_recordListCounts, i);
        if (entry == nullptr)
            continue;
        char code[5];
        CodeText(entry->m_nWebTableCode, code);
        // The flag is printed ahead of the code, and columns come before rows, to match the
        // heading.
        std::snprintf(line, sizeof line, " %d   %s   %8d   %8d   %8d   %8d   %8d\r\n", entry->m_bFlag != 0 ? 1 : 0,
                      code, int(entry->m_nColumns), int(entry->m_nRows), int(entry->m_nSize),
                      int(entry->m_nGrowthCount), int(entry->m_nSpareRoom));
        text += line;
    }
}

// Without the lock text stays as it was; an exception midway can leave it partly built.
void CKRReqStats::GetRequestBufferReport(CKRString& text)
{
    CKRMutexMgr lock(&m_mutex, true);
    try
    {
        if (lock.GetLock(0xFFFFFFFF))
            BuildRequestBufferReport(text);
    }
    catch (...)
    {
    }
}

void CKRReqStats::GetRecordListReport(CKRString& text)
{
    CKRMutexMgr lock(&m_mutex, true);
    try
    {
        if (lock.GetLock(0xFFFFFFFF))
            BuildRecordListReport(text);
    }
    catch (...)
    {
    }
}

// Both reports are built under one lock, so they describe the same moment. The lock object also
// lives through the file replacement, so counting in other threads waits for the disk.
bool CKRReqStats::DumpReportToFile()
{
    CKRMutexMgr lock(&m_mutex, true);
    try
    {
        if (!lock.GetLock(0xFFFFFFFF))
            return false;
        CKRString report;
        BuildRequestBufferReport(report);
        CKRString lists;
        BuildRecordListReport(lists);
        report += "\r\n\r\n";
        report += lists;
        // Receives the routine's error text, which is dropped; the caller learns only true or
        // false.
        CKRString errorText;
        return CKRFile::ReplaceContentsSafely(CKRString(kReportFileName), report.GetSafeStringPtr(),
                                              report.GetLength(), errorText);
    }
    catch (...)
    {
        return false;
    }
}

// Record-list throughput: a list of 100,000 rows with a text, a date-time,
// a number and a phone-number column, written into a request buffer and
// read back from one. Run it beside ReqBufferBench, whose mixed records
// give the request buffer's own figures for comparison.
#include "KRRecordList.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "RecordListPhoneCells.h"
#include "UserChildRecords.h"
#include "VKDateTime.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

constexpr int kRows = 100000;
constexpr uint32_t kDefect = kRecordListCodeDefect;

// Builds the list both benchmarks share. The cells of each row are made with new and handed over
// through a list of pointers, and nothing here deletes them.
std::unique_ptr<CKRRecordList> MakeList()
{
    userdir::InstallRecordListPhoneCells();
    auto list = std::make_unique<CKRRecordList>();
    list->m_nWebTableCode = kDefect;
    list->AddColumn(kDefect, 1, 2, "Title");
    list->AddColumn(kDefect, 2, 26, "Modified");
    list->AddColumn(kDefect, 3, 1, "Number");
    list->AddColumn(kDefect, 4, 7, "Phone");
    list->AdjustRowAllocation(kRows);
    for (int i = 0; i < kRows; ++i)
    {
        auto* cells = new LList;
        // The title grows by 0 to 39 extra letters, so rows differ in length: row 41 becomes
        // "Defect title 41t", while row 40 gets no suffix.
        auto* title = new CKRString((std::string("Defect title ") + std::to_string(i) + std::string(i % 40, 't')).c_str());
        auto* modified = new CVKDateTime;
        modified->SetBaseDateTimeFromDouble(63800000000.0 + i);
        auto* phone = new CPhoneNumber;
        phone->m_nDBRecordID = static_cast<uint32_t>(i);
        phone->m_nUserID = static_cast<uint32_t>(i % 500);
        phone->m_nType = kPhoneNumTypeWork;
        phone->m_strNumber = ("+1 555 " + std::to_string(1000000 + i)).c_str();
        // The order here must follow the columns added above: Title, Modified, Number, Phone. The
        // number has no object of its own; CellFromValue carries it in the pointer-sized cell.
        for (void* cell : {static_cast<void*>(title), static_cast<void*>(modified),
                           CKRRecordList::CellFromValue(static_cast<uint32_t>(i)), static_cast<void*>(phone)})
            cells->InsertItemsAt(1, LArray::kLastIndex, &cell);
        // Row ids start at 1, so they run from 1 to 100,000 while i runs from 0.
        list->AddRowData(static_cast<uint32_t>(i + 1), kDefect, 0, cells, true, 0, 1, 0xFFFFFFFF);
    }
    return list;
}

const CKRRecordList& List()
{
    // Built on the first call and then reused, so the building stays outside the timed loops,
    // which call List() before they start.
    static const std::unique_ptr<CKRRecordList> list = MakeList();
    return *list;
}

void BM_WriteRecordList(benchmark::State& state)
{
    const CKRRecordList& list = List();
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        // A new buffer for each iteration makes its growth from empty part of the measured time.
        CKRReqBuffer buffer;
        buffer += list;
        bytes += buffer.GetLength();
        benchmark::DoNotOptimize(buffer.GetBufferPtr());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteRecordList)->Unit(benchmark::kMillisecond);

void BM_ReadRecordList(benchmark::State& state)
{
    CKRReqBuffer buffer;
    buffer += List();
    buffer.m_bStrict = true;
    for (auto _ : state)
    {
        // Rewinds to just behind the header; without this the second iteration would start where
        // the first one stopped reading.
        buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
        CKRRecordList read;
        if (!read.ReadFromReqBuffer(buffer))
            state.SkipWithError("the list did not read back");
        benchmark::DoNotOptimize(read.GetRowCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetLength());
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadRecordList)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

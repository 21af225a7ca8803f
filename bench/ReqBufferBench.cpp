// Request-buffer throughput: writing and reading 100,000 mixed records
// (ints, strings, date-times), and writing a 50 MB body in 1 KB appends
// with the default 1024-byte grow step (linear thanks to realloc).
#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKBaseDateTime.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kRecords = 100000;

struct Record
{
    int id;
    unsigned int flags;
    CKRString name;
    CKRString comment;
    CVKBaseDateTime created;
};

const std::vector<Record>& Records()
{
    // The lambda runs once, on the first call; later calls return the same vector.
    static const std::vector<Record> records = [] {
        std::vector<Record> out(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            Record& r = out[i];
            r.id = i;
            // Unsigned multiplication wraps at 2^32 and spreads the flags over the full range: for
            // i = 2, 5308871522 becomes 1013904226.
            r.flags = static_cast<unsigned int>(i * 2654435761u);
            r.name = CKRString::fromInt(i);
            r.name.Insert("file-", 0);
            // Comments are 0 to 63 characters long, so each 64th record has an empty one; record
            // 130 gets "cc".
            r.comment = std::string(static_cast<size_t>(i % 64), 'c').c_str();
            r.created.SetBaseDateTime(2000 + i % 30, 1 + i % 12, 1 + i % 28, static_cast<unsigned int>(i % 86400));
        }
        return out;
    }();
    return records;
}

void WriteAll(CKRReqBuffer& buffer)
{
    // The buffer is read back field by field in this same order in BM_ReadMixedRecords; a field
    // added or moved here must change there too.
    for (const Record& r : Records()) {
        buffer += r.id;
        buffer += r.flags;
        buffer += r.name;
        buffer += r.comment;
        buffer += r.created;
    }
}

void BM_WriteMixedRecords(benchmark::State& state)
{
    // Makes the records before the loop, so that the first iteration does not pay for them.
    Records();
    uint64_t bytes = 0;
    for (auto _ : state) {
        CKRReqBuffer buffer;
        WriteAll(buffer);
        bytes += buffer.GetLength();
        benchmark::DoNotOptimize(buffer.GetBufferPtr());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WriteMixedRecords)->Unit(benchmark::kMillisecond);

void BM_ReadMixedRecords(benchmark::State& state)
{
    CKRReqBuffer buffer;
    WriteAll(buffer);
    buffer.m_bStrict = true;
    // One record takes all the values in turn, so its strings are reused and not constructed anew
    // for each record read.
    Record r;
    for (auto _ : state) {
        // Each iteration reads the same bytes again from just behind the header.
        buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
        for (int i = 0; i < kRecords; ++i) {
            buffer.GetDetail(&r.id);
            buffer.GetDetail(&r.flags);
            buffer.GetDetail(r.name);
            buffer.GetDetail(r.comment);
            buffer.GetDetail(r.created);
        }
        benchmark::DoNotOptimize(r.id);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetLength());
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadMixedRecords)->Unit(benchmark::kMillisecond);

void BM_WriteLargeBody(benchmark::State& state)
{
    const unsigned int total = static_cast<unsigned int>(state.range(0));
    std::string chunk(1024, 'x');
    for (auto _ : state) {
        CKRReqBuffer buffer;
        // Both totals are multiples of 1024: 5 << 20 takes 5,120 appends and 50 << 20 takes
        // 51,200. Another total would write up to 1,023 bytes more than the byte count below
        // reports.
        for (unsigned int written = 0; written < total; written += 1024)
            buffer.AddDetail(chunk.data(), 1024);
        benchmark::DoNotOptimize(buffer.GetBufferPtr());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_WriteLargeBody)->Arg(5 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

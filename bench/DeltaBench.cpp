// Encode and decode of a delta file of a 20 MB file with 200 scattered
// edits against its original, through SCMdiffFiles and SCMundiffFiles on
// disk files, in process. The comparison with xdelta3 times whole processes
// instead (bench/run_delta_bench.sh with tools/qscmdelta). The files are
// made once in QSCM_BENCH_DIR (default /tmp/qscm_delta_bench): base, new,
// and the delta and output files.
//
// BM_DeltaEncodeSmall encodes small revisions (1, 16 and 64 KB with one
// edit) between memory files: what one stored revision of an ordinary
// source file costs, fixed costs of an encoding included.
#include "DeltaFiles.h"
#include "KRFile.h"
#include "KRMemFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t kSize = 20u << 20;
constexpr int kEdits = 200;

std::string Dir()
{
    const char* d = std::getenv("QSCM_BENCH_DIR");
    return d && *d ? d : "/tmp/qscm_delta_bench";
}

std::string PathOf(const char* name)
{
    return Dir() + "/" + name;
}

// Like an archive of many small files: stretches of 2 to 64 KB, each with
// its own alphabet and line lengths, some of them binary.
std::vector<char> MakeBase()
{
    std::mt19937 rng(2008);
    std::vector<char> b;
    b.reserve(kSize + (64u << 10));
    while (b.size() < kSize) {
        const size_t length = (2u << 10) + rng() % (62u << 10);
        if (rng() % 4 == 0) {
            const unsigned mask = 0x0F | (rng() & 0xFF);
            for (size_t i = 0; i < length; ++i)
                b.push_back(char(rng() & mask));
            continue;
        }
        const unsigned first = 32 + rng() % 40, letters = 4 + rng() % 50, line = 20 + rng() % 100;
        for (size_t i = 0; i < length; ++i)
            b.push_back(rng() % line == 0 ? '\n' : char(first + rng() % letters));
    }
    b.resize(kSize);
    return b;
}

std::vector<char> MakeNew(std::vector<char> b)
{
    std::mt19937 rng(3284);
    for (int i = 0; i < kEdits; ++i) {
        const size_t at = rng() % (b.size() - 1000);
        const size_t n = 1 + rng() % 64;
        switch (i % 3) {
        case 0:
            for (size_t j = 0; j < n; ++j)
                b[at + j] = char('A' + rng() % 26);
            break;
        case 1:
            b.insert(b.begin() + long(at), n, char('a' + rng() % 26));
            break;
        default:
            b.erase(b.begin() + long(at), b.begin() + long(at + n));
        }
    }
    return b;
}

void WriteFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
}

// Makes base and new once; later runs reuse them.
void EnsureFiles()
{
    struct stat st;
    if (stat(PathOf("new").c_str(), &st) == 0 && stat(PathOf("base").c_str(), &st) == 0)
        return;
    mkdir(Dir().c_str(), 0755);
    const std::vector<char> base = MakeBase();
    WriteFile(PathOf("base"), base);
    WriteFile(PathOf("new"), MakeNew(base));
}

CKRString S(const std::string& s)
{
    return CKRString(s.c_str());
}

void BM_DeltaEncode(benchmark::State& state)
{
    EnsureFiles();
    int written = 0;
    for (auto _ : state) {
        CKRFile base(S(PathOf("base"))), next(S(PathOf("new"))), delta(S(PathOf("delta.scm")));
        base.OpenReadOnly();
        next.OpenReadOnly();
        delta.OpenReadWriteCreate();
        written = SCMdiffFiles(base, next, delta);
        state.counters["delta_bytes"] = double(delta.GetLength());
    }
    if (written < 0)
        state.SkipWithError("SCMdiffFiles failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * written);
}

void BM_DeltaDecode(benchmark::State& state)
{
    EnsureFiles();
    {
        CKRFile base(S(PathOf("base"))), next(S(PathOf("new"))), delta(S(PathOf("delta.scm")));
        base.OpenReadOnly();
        next.OpenReadOnly();
        delta.OpenReadWriteCreate();
        SCMdiffFiles(base, next, delta);
    }
    int written = 0;
    for (auto _ : state) {
        CKRFile base(S(PathOf("base"))), delta(S(PathOf("delta.scm"))), out(S(PathOf("out.scm")));
        base.OpenReadOnly();
        delta.OpenReadOnly();
        out.OpenReadWriteCreate();
        unsigned size = 0, crc = 0;
        written = SCMundiffFiles(base, delta, out, size, crc);
    }
    if (written < 0)
        state.SkipWithError("SCMundiffFiles failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * written);
}

std::unique_ptr<CKRMemFile> MemoryFile(const std::vector<char>& bytes)
{
    auto file = std::make_unique<CKRMemFile>();
    file->OpenReadWriteCreate();
    file->Write(bytes.data(), unsigned(bytes.size()));
    return file;
}

void BM_DeltaEncodeSmall(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    std::vector<char> bytes = MakeBase();
    bytes.resize(size);
    auto base = MemoryFile(bytes);
    bytes[size / 2] ^= 0x20;
    auto next = MemoryFile(bytes);
    int written = 0;
    for (auto _ : state) {
        CKRMemFile delta;
        delta.OpenReadWriteCreate();
        base->SeekToBegin();
        next->SeekToBegin();
        written = SCMdiffFiles(*base, *next, delta);
        state.counters["delta_bytes"] = double(delta.GetLength());
    }
    if (written != int(size))
        state.SkipWithError("SCMdiffFiles failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * written);
}

}  // namespace

BENCHMARK(BM_DeltaEncodeSmall)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeltaEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeltaDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();

// Retrieving every revision of a 1,000-revision archived file, through the
// info file's header read and the data file's retrieval (base record, delta
// record, reconstitution, size and CRC checks), reported as MB/s of rebuilt
// output. bench/run_archive_bench.sh runs it beside xdelta3 -d applied to
// the same chain of revisions, both timed as whole processes by hyperfine.
//
// The archive is made once in QSCM_BENCH_DIR (default
// /tmp/qscm_archive_bench): a 128 KB text file whose every revision rewrites
// a few lines, stored as the archive stores it, each revision a delta
// against the last revision stored whole and a new whole copy when a delta
// would exceed three quarters of its base. Beside it, for xdelta3, each
// revision's base content and the xdelta3 delta of the revision against it,
// and the shell script that decodes them all.
//
// Modes: no argument runs the benchmarks; "--retrieve-all" retrieves every
// revision once to a disk file (the process hyperfine times).
#include "../tests/archive/ArchiveBuilder.h"
#include "KRLogSink.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRevisions = 1000;
constexpr size_t kLines = 2600;
constexpr int kEditsPerRevision = 4;

std::string Dir()
{
    const char* d = std::getenv("QSCM_BENCH_DIR");
    return d != nullptr && *d != '\0' ? d : "/tmp/qscm_archive_bench";
}

std::string ArchiveDir()
{
    return Dir() + "/archive/";
}

bool FileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string Revision(int index)
{
    return "1." + std::to_string(index + 1);
}

// The revisions' contents: lines of source-like text, a few rewritten each
// time.
std::vector<std::string> MakeContents()
{
    std::mt19937 rng(1141);
    std::vector<std::string> lines(kLines);
    const auto line = [&rng](size_t n) {
        std::string text = "    value_" + std::to_string(n) + " = compute(";
        const size_t words = 2 + rng() % 6;
        for (size_t w = 0; w < words; ++w)
            text += "arg" + std::to_string(rng() % 1000) + (w + 1 < words ? ", " : ");");
        return text + "\n";
    };
    for (size_t i = 0; i < kLines; ++i)
        lines[i] = line(i);
    std::vector<std::string> contents;
    for (int r = 0; r < kRevisions; ++r) {
        for (int e = 0; r > 0 && e < kEditsPerRevision; ++e)
            lines[rng() % kLines] = line(rng());
        std::string text;
        for (const std::string& l : lines)
            text += l;
        contents.push_back(text);
    }
    return contents;
}

// Builds the archive, the xdelta3 chain and its script once.
void Prepare()
{
    if (FileExists(Dir() + "/ready"))
        return;
    std::system(("rm -rf '" + Dir() + "' && mkdir -p '" + ArchiveDir() + "' '" + Dir() + "/x3'").c_str());
    const std::vector<std::string> contents = MakeContents();
    archive_build::CArchiveBuilder builder(ArchiveDir(), "file.c", 1, 0, ArchiveDir() + "workDir/");
    std::ofstream script(Dir() + "/x3/chain.sh");
    script << "#!/bin/sh\nset -e\ncd '" << Dir() << "/x3'\n";
    int base = 0;
    for (int r = 0; r < kRevisions; ++r) {
        bool whole = false;
        if (builder.SaveChoosing(contents[r], whole) != 0) {
            std::fprintf(stderr, "saving revision %d failed\n", r);
            std::exit(1);
        }
        if (whole)
            base = r;
        const std::string baseFile = "base" + std::to_string(base);
        const std::string revFile = Dir() + "/x3/rev";
        archive_build::WriteFile(Dir() + "/x3/" + baseFile, contents[base]);
        archive_build::WriteFile(revFile, contents[r]);
        const std::string delta = "d" + std::to_string(r) + ".x3";
        std::system(("xdelta3 -e -f -B 524288 -s '" + Dir() + "/x3/" + baseFile + "' '" + revFile + "' '" + Dir() + "/x3/" + delta + "'").c_str());
        script << "xdelta3 -d -f -s " << baseFile << " " << delta << " out\n";
    }
    std::remove((Dir() + "/x3/rev").c_str());
    std::ofstream(Dir() + "/ready") << "1\n";
}

// Retrieves every revision into outputs made by makeOutput; the bytes
// rebuilt.
template <class MakeOutput>
uint64_t RetrieveAll(archive_build::CArchiveBuilder& builder, MakeOutput makeOutput)
{
    uint64_t bytes = 0;
    for (int r = 0; r < kRevisions; ++r) {
        auto output = makeOutput();
        unsigned int crc = 0;
        if (builder.Retrieve(Revision(r), *output, crc) != 0) {
            std::fprintf(stderr, "retrieving %s failed\n", Revision(r).c_str());
            std::exit(1);
        }
        bytes += output->GetLength();
    }
    return bytes;
}

void BM_RetrieveEveryRevision(benchmark::State& state)
{
    Prepare();
    archive_build::CArchiveBuilder builder(ArchiveDir(), "file.c", 1, 0, ArchiveDir() + "workDir/");
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes += RetrieveAll(builder, [] { return std::make_unique<CKRMemFile>(); });
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["revisions"] = kRevisions;
}
BENCHMARK(BM_RetrieveEveryRevision)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv)
{
    SetLogSink([](const KRLogRecord&) {});
    if (argc > 1 && std::string(argv[1]) == "--prepare") {
        Prepare();
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--retrieve-all") {
        Prepare();
        archive_build::CArchiveBuilder builder(ArchiveDir(), "file.c", 1, 0, ArchiveDir() + "workDir/");
        const std::string out = Dir() + "/out";
        RetrieveAll(builder, [&out] { return std::make_unique<CKRFile>(archive_build::Text(out)); });
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The archive directory conflict repair of a generated mainline: branch
// "Dev"'s copy of Main/src uses a stray archive directory holding 200
// archived files of 10 revisions each, all of which Main/src's own
// directory holds too (with 10 revisions of its own). Each iteration
// repairs a fresh copy of the generated mainline (the copy is not timed):
// the whole mainline pass, whose work here is the merge, retrieving every
// stray revision, appending it to the target's file, reading it back and
// renumbering the records. The counter "revisions/s" is stray revisions
// merged per second of wall-clock time, "fsync/revision" the syncs of
// files and folders per merged revision.
//
// The mainline is generated once per process, before the first timed
// iteration (PristineMainline.h; the folder QSCM_MERGE_BENCH_MAINLINE names
// keeps it).
//
// BM_DiskFloor is the floor under the repair on the same file system: one
// untimed repair of a copy, compared with the mainline, gives the files the
// repair leaves new or changed (with their final bytes), the files it
// removes and the syncs it makes. Each iteration, on a fresh copy, writes
// those bytes into those files (each through a temporary file renamed into
// place), removes the removed files and syncs the folders it changed.
// With repair_syncs:0 it syncs each written file once, with repair_syncs:1
// it makes as many syncs in all as the repair does, spreading the extra
// ones over the files' writes as appends. Both sides sync the page cache before the
// timed region, so neither pays for the copy's writes. The counters "files",
// "MB" and "syncs" are per iteration; "written_MB" on the repair is what it
// hands to write calls (from /proc/self/io), temporary files included.
#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "MainlineFixtureBuilder.h"
#include "PristineMainline.h"
#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kFiles = 200;
constexpr unsigned int kRevisions = 10;

bool Generate(const std::string& folder)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < kFiles; ++i)
        names.push_back("file" + std::to_string(i) + ".txt");
    std::vector<CMainlineFixtureBuilder::StrayDirectoryFile> files;
    for (const std::string& name : names)
        files.push_back({name.c_str(), kRevisions, kRevisions});
    CVKDateTime when;
    when.SetDateTime(2007, 3, 1, 12, 30, 0);
    return CMainlineFixtureBuilder::WriteStrayArchiveDirSample(CKRString(folder.c_str()), "Bench", when, files, false);
}

// The generated mainline, made on first use.
const PristineMainline& Pristine()
{
    static const PristineMainline mainline("QSCM_MERGE_BENCH_MAINLINE", "qscm-merge-bench", Generate);
    return mainline;
}

// Bytes handed to write calls by this process so far (0 where /proc does
// not tell).
uint64_t WrittenBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

// Outside the timing: writes back every dirty page, so that the copy made
// for the iteration is not flushed by the iteration's own syncs.
void SettleDisk(benchmark::State& state)
{
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
}

// The counters both sides share: stray revisions per second, syncs per
// revision and per iteration.
void SetRevisionCounters(benchmark::State& state, uint64_t syncs)
{
    const double iterations = static_cast<double>(state.iterations());
    const double revisions = static_cast<double>(kFiles) * static_cast<double>(kRevisions) * iterations;
    state.counters["revisions/s"] = benchmark::Counter(revisions, benchmark::Counter::kIsRate);
    state.counters["fsync/revision"] = static_cast<double>(syncs) / revisions;
    state.counters["syncs"] = static_cast<double>(syncs) / iterations;
}

void BM_ArchiveDirectoryMerge(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const PristineMainline& pristine = Pristine();  // generated here, outside the timed loop
    uint64_t syncs = 0, written = 0;
    for (auto _ : state) {
        CSCMAnalyzer engine;
        if (!pristine.StartOnFreshCopy(state, engine))
            return;
        SettleDisk(state);
        const uint64_t before = CKRFileFaults::Count(CKRFileFaults::kSync);
        const uint64_t writtenBefore = WrittenBytes();
        if (engine.AnalyzeDB(true, nullptr, nullptr) != 0 || engine.m_nArchiveConflictProblems != 1)
            state.SkipWithError("the repair did not merge the stray directory");
        syncs += CKRFileFaults::Count(CKRFileFaults::kSync) - before;
        written += WrittenBytes() - writtenBefore;
    }
    SetRevisionCounters(state, syncs);
    state.counters["written_MB"] = static_cast<double>(written) / 1e6 / static_cast<double>(state.iterations());
}

// What one repair leaves on disk, against the mainline it started from.
struct RepairOutput
{
    bool ok = false;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, final bytes
    std::vector<std::string> removed;                        // relative paths
    uint64_t syncs = 0;
    uint64_t bytes = 0;
};

std::map<std::string, std::filesystem::path> RegularFiles(const std::string& root)
{
    std::map<std::string, std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = entry.path();
    return files;
}

std::string Contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Repairs a copy once, outside any timing, and compares it with the mainline.
const RepairOutput& Output()
{
    static const RepairOutput output = [] {
        RepairOutput out;
        const PristineMainline& pristine = Pristine();
        if (pristine.Path().empty())
            return out;
        const std::string work = pristine.FreshCopy();
        CSCMAnalyzer engine;
        if (engine.SetDBDirectory(CKRString(work.c_str()), nullptr) != 0)
            return out;
        const uint64_t before = CKRFileFaults::Count(CKRFileFaults::kSync);
        if (engine.AnalyzeDB(true, nullptr, nullptr) != 0 || engine.m_nArchiveConflictProblems != 1)
            return out;
        out.syncs = CKRFileFaults::Count(CKRFileFaults::kSync) - before;
        const auto was = RegularFiles(pristine.Path());
        const auto now = RegularFiles(work);
        for (const auto& [name, path] : now) {
            std::string bytes = Contents(path);
            const auto old = was.find(name);
            if (old == was.end() || std::filesystem::file_size(old->second) != bytes.size() ||
                Contents(old->second) != bytes) {
                out.bytes += bytes.size();
                out.files.emplace_back(name, std::move(bytes));
            }
        }
        for (const auto& entry : was)
            if (now.count(entry.first) == 0)
                out.removed.push_back(entry.first);
        out.ok = true;
        return out;
    }();
    return output;
}

bool WriteAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Writes bytes to path through path + ".floor", in pieces parts with a
// data sync after each, and renames it into place.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes, uint64_t pieces)
{
    const std::string temporary = path.string() + ".floor";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    for (uint64_t piece = 1; ok && piece <= pieces; ++piece) {
        const size_t end = static_cast<size_t>(bytes.size() * piece / pieces);
        ok = WriteAll(fd, bytes.data() + done, end - done) && ::fdatasync(fd) == 0;
        done = end;
    }
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

// range(0): 0 syncs each written file once, 1 makes the repair's syncs.
void BM_DiskFloor(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const PristineMainline& pristine = Pristine();
    const RepairOutput& output = Output();
    if (!output.ok || output.files.empty()) {
        state.SkipWithError("no repair to compare with");
        return;
    }
    std::set<std::filesystem::path> folders;
    for (const auto& file : output.files)
        folders.insert(std::filesystem::path(file.first).parent_path());
    for (const std::string& name : output.removed)
        folders.insert(std::filesystem::path(name).parent_path());
    // Syncs of file data beyond one per file, spread evenly over the files.
    const uint64_t floorSyncs = output.files.size() + folders.size();
    const uint64_t extra = state.range(0) != 0 && output.syncs > floorSyncs ? output.syncs - floorSyncs : 0;
    uint64_t syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path work = pristine.FreshCopy();
        ::sync();
        state.ResumeTiming();
        bool ok = true;
        for (size_t i = 0; ok && i < output.files.size(); ++i) {
            const uint64_t pieces = 1 + extra / output.files.size() + (i < extra % output.files.size() ? 1 : 0);
            std::filesystem::create_directories((work / output.files[i].first).parent_path());
            ok = WriteFile(work / output.files[i].first, output.files[i].second, pieces);
            syncs += pieces;
        }
        for (const std::string& name : output.removed)
            ok = ok && ::unlink((work / name).c_str()) == 0;
        for (const auto& folder : folders) {
            ok = ok && SyncFolder(work / folder);
            ++syncs;
        }
        if (!ok)
            state.SkipWithError("the floor could not write its files");
    }
    SetRevisionCounters(state, syncs);
    state.counters["files"] = static_cast<double>(output.files.size());
    state.counters["removed"] = static_cast<double>(output.removed.size());
    state.counters["MB"] = static_cast<double>(output.bytes) / 1e6;
}

}  // namespace

BENCHMARK(BM_ArchiveDirectoryMerge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DiskFloor)
    ->ArgName("repair_syncs")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();

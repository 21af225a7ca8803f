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
// ones over the files' writes as appends.
//
// BM_RepairBesideFloor takes the repair and the floor (one sync a file) in
// turns, and reports the medians of their times and of the ratio of each
// turn: on a disk whose speed drifts from run to run, separate runs of the
// two sides meet different disks. Both sides sync the page cache before the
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

#include <algorithm>
#include <chrono>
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

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// What the repairs of a benchmark did: syncs, bytes handed to write calls,
// and the milliseconds of the last one.
struct RepairRuns
{
    uint64_t syncs = 0;
    uint64_t written = 0;
    double lastMilliseconds = 0;
};

// Repairs a fresh copy of the mainline (the copy is not timed). False when
// it could not start (the benchmark's error set).
bool RepairFreshCopy(benchmark::State& state, const PristineMainline& pristine, RepairRuns& runs)
{
    CSCMAnalyzer engine;
    if (!pristine.StartOnFreshCopy(state, engine))
        return false;
    SettleDisk(state);
    const uint64_t before = CKRFileFaults::Count(CKRFileFaults::kSync);
    const uint64_t writtenBefore = WrittenBytes();
    const Clock::time_point start = Clock::now();
    if (engine.AnalyzeDB(true, nullptr, nullptr) != 0 || engine.m_nArchiveConflictProblems != 1)
        state.SkipWithError("the repair did not merge the stray directory");
    runs.lastMilliseconds = Milliseconds(Clock::now() - start);
    runs.syncs += CKRFileFaults::Count(CKRFileFaults::kSync) - before;
    runs.written += WrittenBytes() - writtenBefore;
    return true;
}

void BM_ArchiveDirectoryMerge(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const PristineMainline& pristine = Pristine();  // generated here, outside the timed loop
    RepairRuns runs;
    for (auto _ : state) {
        if (!RepairFreshCopy(state, pristine, runs))
            return;
    }
    SetRevisionCounters(state, runs.syncs);
    state.counters["written_MB"] = static_cast<double>(runs.written) / 1e6 / static_cast<double>(state.iterations());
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

// What the floor writes, against the repair's output: the folders to sync
// and the syncs of file data beyond one per file (with repairSyncs).
struct FloorPlan
{
    std::set<std::filesystem::path> folders;
    uint64_t extra = 0;
};

FloorPlan PlanFloor(const RepairOutput& output, bool repairSyncs)
{
    FloorPlan plan;
    for (const auto& file : output.files)
        plan.folders.insert(std::filesystem::path(file.first).parent_path());
    for (const std::string& name : output.removed)
        plan.folders.insert(std::filesystem::path(name).parent_path());
    // Syncs of file data beyond one per file, spread evenly over the files.
    const uint64_t floorSyncs = output.files.size() + plan.folders.size();
    plan.extra = repairSyncs && output.syncs > floorSyncs ? output.syncs - floorSyncs : 0;
    return plan;
}

// The floor's work on the fresh copy work: false when a write fails.
bool WriteFloor(const std::filesystem::path& work, const RepairOutput& output, const FloorPlan& plan, uint64_t& syncs)
{
    bool ok = true;
    for (size_t i = 0; ok && i < output.files.size(); ++i) {
        const uint64_t pieces = 1 + plan.extra / output.files.size() + (i < plan.extra % output.files.size() ? 1 : 0);
        std::filesystem::create_directories((work / output.files[i].first).parent_path());
        ok = WriteFile(work / output.files[i].first, output.files[i].second, pieces);
        syncs += pieces;
    }
    for (const std::string& name : output.removed)
        ok = ok && ::unlink((work / name).c_str()) == 0;
    for (const auto& folder : plan.folders) {
        ok = ok && SyncFolder(work / folder);
        ++syncs;
    }
    return ok;
}

// The repair's output for a floor, the log silenced; null (the
// benchmark's error set) when there is none.
const RepairOutput* FloorInputs(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    const RepairOutput& output = Output();
    if (!output.ok || output.files.empty()) {
        state.SkipWithError("no repair to compare with");
        return nullptr;
    }
    return &output;
}

// Writes the floor into a fresh copy of the mainline (the copy is not
// timed), adding its syncs; the milliseconds it took.
double WriteFloorOnFreshCopy(benchmark::State& state, const RepairOutput& output, const FloorPlan& plan,
                             uint64_t& syncs)
{
    state.PauseTiming();
    const std::filesystem::path work = Pristine().FreshCopy();
    ::sync();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    if (!WriteFloor(work, output, plan, syncs))
        state.SkipWithError("the floor could not write its files");
    return Milliseconds(Clock::now() - start);
}

// range(0): 0 syncs each written file once, 1 makes the repair's syncs.
void BM_DiskFloor(benchmark::State& state)
{
    const RepairOutput* output = FloorInputs(state);
    if (output == nullptr)
        return;
    const FloorPlan plan = PlanFloor(*output, state.range(0) != 0);
    uint64_t syncs = 0;
    for (auto _ : state)
        WriteFloorOnFreshCopy(state, *output, plan, syncs);
    SetRevisionCounters(state, syncs);
    state.counters["files"] = static_cast<double>(output->files.size());
    state.counters["removed"] = static_cast<double>(output->removed.size());
    state.counters["MB"] = static_cast<double>(output->bytes) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The repair and the floor (one sync a file) taken in turns, each on a
// fresh copy after the page cache is written back, so that both meet the
// disk in the same state: the counters are the medians of each side's
// times (ms) and of the ratio repair/floor of each turn. The timed region
// is both sides together.
void BM_RepairBesideFloor(benchmark::State& state)
{
    const RepairOutput* output = FloorInputs(state);
    if (output == nullptr)
        return;
    const FloorPlan plan = PlanFloor(*output, false);
    std::vector<double> repairs, floors, ratios;
    RepairRuns runs;
    uint64_t syncs = 0;
    for (auto _ : state) {
        if (!RepairFreshCopy(state, Pristine(), runs))
            return;
        const double floor = WriteFloorOnFreshCopy(state, *output, plan, syncs);
        repairs.push_back(runs.lastMilliseconds);
        floors.push_back(floor);
        ratios.push_back(runs.lastMilliseconds / floor);
    }
    state.counters["repair_ms"] = Median(repairs);
    state.counters["floor_ms"] = Median(floors);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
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
BENCHMARK(BM_RepairBesideFloor)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

BENCHMARK_MAIN();

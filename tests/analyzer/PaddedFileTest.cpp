// Stored files padded with 2 GB of zeros after their records (sparse, so
// they cost no disk): an analysis reports each as damaged while its peak
// memory stays far below the file's size. The peak is read from /proc in a
// child process whose high-water mark is reset just before the run.
#include "ArchiveConflictFixture.h"
#include "CannotReadFixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

constexpr long long kPadding = 2LL << 30;
constexpr long kMostKilobytes = 100 * 1024;

// A field of /proc/self/status in kB, -1 when not found.
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

struct PaddedRun
{
    int result = -2;
    bool damageCounted = false;
    bool unresolved = false;  // some problems could not be resolved
    long peakGrowthKilobytes = -1;  // VmHWM after the run less VmRSS before it
};

// Analyzes folder in a child process and measures how far its resident
// memory rose above what it held before the run.
PaddedRun AnalyzeMeasured(const std::string& folder, bool dataFiles)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // reset the high-water mark
        const long before = StatusKilobytes("VmRSS");
        const mainlinetest::PassRun run =
            mainlinetest::RunPass(folder, false, [dataFiles](CSCMAnalyzer& e) { e.m_bAnalyzeArchiveDeltaFiles = dataFiles; });
        PaddedRun measured;
        measured.result = run.result;
        measured.damageCounted = run.summary.find("problems were found") != std::string::npos;
        measured.unresolved = run.summary.find("could not be resolved") != std::string::npos &&
                              run.All().find("cannot be finished: it is damaged, or no journal this program wrote; the journal is "
                                           "kept. Way out: move aside") != std::string::npos;
        measured.peakGrowthKilobytes = StatusKilobytes("VmHWM") - before;
        if (::write(fds[1], &measured, sizeof measured) != static_cast<ssize_t>(sizeof measured))
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    PaddedRun measured;
    if (::read(fds[0], &measured, sizeof measured) != static_cast<ssize_t>(sizeof measured))
        measured = PaddedRun{};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return measured;
}

TEST(PaddedFile, TwoGigabytesOfZerosAreDamageReadInBoundedMemory)
{
    const struct
    {
        const char* name;
        bool server;
        const char* path;
        bool dataFiles;  // option d: the archive data files are analyzed
    } cases[] = {
        {"object file", false, "aaaaaaab/aaaaaaab.rpo", false},
        {"label file", false, "Main_lbls.rpo", false},
        {"users file", true, "SCMUSERS.SDB", false},
        // Its holes are passed over, not read.
        {"archive data file", false, "aaaaaaaa/data/readme.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string database = scratch / "db";
        ASSERT_TRUE(cannotread::WriteSampleDatabase(c.server, database));
        const std::string path = database + "/" + c.path;
        const long long size = static_cast<long long>(std::filesystem::file_size(path));
        ASSERT_EQ(::truncate(path.c_str(), size + kPadding), 0);

        const PaddedRun run = AnalyzeMeasured(database, c.dataFiles);
        EXPECT_EQ(run.result, -1);
        EXPECT_TRUE(run.damageCounted);
        EXPECT_GE(run.peakGrowthKilobytes, 0);
        EXPECT_LT(run.peakGrowthKilobytes, kMostKilobytes);
    }
}

// Lengths of 4 GiB and more are counted whole: padding of exactly 4 GiB is
// no "clean" file and 4 GiB + 100 bytes are not "100 bytes". Archive files
// padded with zeros are cut back by a repair, after which the analysis is
// clean; the sparse holes are passed over unread.
TEST(PaddedFile, LengthsOfFourGigabytesAndMoreAreCountedWhole)
{
    constexpr long long kFourGiB = 4LL << 30;
    const struct
    {
        const char* name;
        bool server;
        const char* path;
        long long padding;
        const char* finding;  // the report line's words, with the count
        bool repairCuts;      // a repair cuts the zeros and the next analysis is clean
    } cases[] = {
        {"data file, 4 GiB", false, "aaaaaaaa/data/readme.txt", kFourGiB,
         "data file holds 4294967296 bytes after its last record", true},
        {"data file, 4 GiB + 100", false, "aaaaaaaa/data/readme.txt", kFourGiB + 100,
         "data file holds 4294967396 bytes after its last record", true},
        // Past the 2 GiB that a 32-bit seek from the start reaches.
        {".info, 3 GiB", false, "aaaaaaaa/data/readme.txt.info", 3LL << 30,
         ".info holds 3221225472 bytes after its last revision", true},
        {".info, 4 GiB", false, "aaaaaaaa/data/readme.txt.info", kFourGiB,
         ".info holds 4294967296 bytes after its last revision", true},
        {"object file, 4 GiB", false, "aaaaaaab/aaaaaaab.rpo", kFourGiB, "4294967296 bytes follow the last record",
         true},
        {"users file, 4 GiB + 100", true, "SCMUSERS.SDB", kFourGiB + 100, "4294967396 bytes follow the last record",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string database = scratch / "db";
        ASSERT_TRUE(cannotread::WriteSampleDatabase(c.server, database));
        const std::string path = database + "/" + c.path;
        const auto size = std::filesystem::file_size(path);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size + c.padding)), 0);
        const auto options = [](CSCMAnalyzer& e) {
            e.m_bCrossCheckArchiveFiles = true;
            e.m_bAnalyzeArchiveDeltaFiles = true;
        };

        const mainlinetest::PassRun analyzed = mainlinetest::RunPass(database, false, options);
        EXPECT_EQ(analyzed.result, -1) << analyzed.All();
        EXPECT_NE(analyzed.All().find(c.finding), std::string::npos) << analyzed.All();
        EXPECT_EQ(std::filesystem::file_size(path), size + c.padding);
        if (!c.repairCuts)
            continue;
        const mainlinetest::PassRun repaired = mainlinetest::RunPass(database, true, options);
        EXPECT_EQ(repaired.result, 0) << repaired.All();
        EXPECT_EQ(std::filesystem::file_size(path), size) << repaired.All();
        const mainlinetest::PassRun after = mainlinetest::RunPass(database, false, options);
        EXPECT_NE(after.summary.find("no problems were found"), std::string::npos) << after.All();
    }
}

// A merge journal of 3 GiB is no journal of a merge and is not read: the
// merges wait for it to be removed, and memory stays far below its size.
TEST(PaddedFile, AMergeJournalTooLargeForAJournalIsNotRead)
{
    ScratchDir scratch;
    const std::string mainline = conflicttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string journal = mainline + "/Main_merge.jnl";
    WriteBytes(journal, std::string("\x01j", 2));
    ASSERT_EQ(::truncate(journal.c_str(), 3LL << 30), 0);
    const PaddedRun run = AnalyzeMeasured(mainline, false);
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(run.unresolved);
    EXPECT_GE(run.peakGrowthKilobytes, 0);
    EXPECT_LT(run.peakGrowthKilobytes, kMostKilobytes);
}

// A repair cuts a data file back to its last record only when what follows
// is zeros: other bytes may be records it could not frame, and stay.
TEST(PaddedFile, ARepairCutsOnlyZerosAfterTheLastRecord)
{
    const struct
    {
        const char* name;
        char fill;
        bool cut;
    } cases[] = {
        {"zeros", '\0', true},
        {"other bytes", 'R', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string database = scratch / "db";
        ASSERT_TRUE(cannotread::WriteSampleDatabase(false, database));
        const std::string path = database + "/aaaaaaaa/data/readme.txt";
        const auto size = std::filesystem::file_size(path);
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << std::string(300, c.fill);
        }
        const mainlinetest::PassRun run =
            mainlinetest::RunPass(database, true, [](CSCMAnalyzer& e) {
                e.m_bCrossCheckArchiveFiles = true;
                e.m_bAnalyzeArchiveDeltaFiles = true;
            });
        EXPECT_EQ(std::filesystem::file_size(path), c.cut ? size : size + 300) << run.All();
        EXPECT_EQ(run.All().find(c.cut ? "they were removed" : "they could not be removed") != std::string::npos, true)
            << run.All();
        EXPECT_EQ(run.result, c.cut ? 0 : -1) << run.All();
    }
}

}  // namespace

// Findings that every repair used to report again: after one repair the
// next analysis of the database is clean, and a second repair changes no
// byte.
#include "CannotReadFixtures.h"

#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "KRMailMessage.h"
#include "SCMServerDatabase.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A mail queue holding `count` messages, written as the server writes it.
void WriteMailQueue(const std::string& path, int count)
{
    CKRMailMessageList list;
    for (int i = 1; i <= count; ++i) {
        auto* message = new CKRMailMessage;
        message->m_nDBRecordID = static_cast<uint32_t>(i);
        message->m_strThirdText = "a message";
        message->AddRecipient(CKRString("ann"), CKRString("ann@example.com"), 1, 0, 1);
        ASSERT_TRUE(list.AddMailMessageToList(message));
    }
    ASSERT_TRUE(CSCMServerDatabase::WriteMailMessagesListFile(CKRString(path.c_str()), list, false));
}

// Keeps the server file's bytes as its savepoint, then gives the file
// another version byte.
void SetVersionByteKeepingSavepoint(const std::string& path, char version)
{
    std::string bytes = ReadBytes(path);
    WriteBytes(path + "~", bytes);
    bytes[0] = version;
    WriteBytes(path, bytes);
}

// A compact purging the values of removed custom fields, ended by a crash
// at its first write: the one that creates the missing field table.
void CompactCrashedAtItsFirstWrite(const std::string& database)
{
    fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        SetLogSink([](const KRLogRecord&) {});
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, 1, database);
        CSCMAnalyzer engine;
        engine.m_bPurgeRemovedCustomFieldData = true;
        if (engine.SetDBDirectory(CKRString(database.c_str()), nullptr) == 0)
            engine.CompactDB(false, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), CKRFileFaults::kCrashExitCode);
    ASSERT_TRUE(fs::exists(database + "/SCMCUSTF.SDB~~~"));
}

// 4 KB of zeros after the last record of a data file (a write that grew
// the file and never filled it).
void ZerosAfterTheLastRecord(const std::string& database)
{
    const std::string path = database + "/aaaaaaaa/data/readme.txt";
    ::chmod(path.c_str(), 0600);
    WriteBytes(path, ReadBytes(path) + std::string(4096, '\0'));
}

struct Case
{
    const char* name;
    bool server;                                   // a server database, else a sample mainline
    std::function<void(const std::string&)> damage;  // given the database directory
    const char* options;                           // c: the cross-check, d: the data files
    const char* repairedLine;                      // a piece of a report text of the repair
    const char* gone = nullptr;                    // a file the repair leaves no more
};

const Case kCases[] = {
    // The repository whose object file cannot be parsed is removed from its
    // branch; the file it leaves is set aside once nothing uses it.
    {"object file of a repository removed from its branch", false,
     [](const std::string& d) {
         fs::remove(d + "/aaaaaaac/aaaaaaac.rp~");
         WriteBytes(d + "/aaaaaaac/aaaaaaac.rpo", std::string("\x08r\x01\x02", 4));
     },
     "c", "Analyzer set the file aside as aaaaaaac.rpo.bad.", "aaaaaaac/aaaaaaac.rpo"},
    {"data file with zeros after its last record", false,
     ZerosAfterTheLastRecord,
     "cd", "data file holds 4096 bytes after its last record; they were removed"},
    // An analysis with option d alone asks for a repair; the repair with the
    // same option mends it.
    {"data file with zeros after its last record, option d alone", false,
     ZerosAfterTheLastRecord,
     "d", "data file holds 4096 bytes after its last record; they were removed"},
    {"table temporary left by a compact that crashed", false, CompactCrashedAtItsFirstWrite, "",
     "Temporary files of interrupted table writes found.  1 files were removed.", "SCMCUSTF.SDB~~~"},
    {"version-1 mail queue with a good savepoint", true,
     [](const std::string& d) {
         WriteMailQueue(d + "/SCMMAIL.SDB", 1);
         WriteMailQueue(d + "/SCMMAIL.SDB", 2);
         std::string bytes = ReadBytes(d + "/SCMMAIL.SDB");
         bytes[0] = '\x01';
         WriteBytes(d + "/SCMMAIL.SDB", bytes);
     },
     "", "Data recovered from last internal savepoint. Some pending messages may be lost."},
    {"users file with an unknown version byte", true,
     [](const std::string& d) { SetVersionByteKeepingSavepoint(d + "/SCMUSERS.SDB", '\x7E'); }, "",
     "Data recovered from last internal savepoint"},
    {"groups file with an unknown version byte", true,
     [](const std::string& d) { SetVersionByteKeepingSavepoint(d + "/SCMGROUP.SDB", '\x7E'); }, "",
     "recovered from last internal savepoint"},
    // A damaged record id in a sub-repository's own object file was
    // written into its parent's entry as a renamed mark, which the next
    // repair took back: the entry's id stands.
    {"sub-repository object file with a damaged record id", false,
     [](const std::string& d) {
         std::string bytes = ReadBytes(d + "/aaaaaaac/aaaaaaac.rpo");
         ASSERT_EQ(bytes.substr(13, 4), std::string(4, '\xFF'));
         bytes[14] = '\xD2';
         WriteBytes(d + "/aaaaaaac/aaaaaaac.rpo", bytes);
     },
     "", "  - Sub-Repository record id inconsistency was fixed."},
    {"mainline list with an unknown version byte", true,
     [](const std::string& d) { SetVersionByteKeepingSavepoint(d + "/SCMREPOS.SDB", '\x7E'); }, "",
     "recovered from last internal savepoint"},
};

class RepairConverges : public ::testing::TestWithParam<Case>
{
};

TEST_P(RepairConverges, TheAnalysisAfterOneRepairIsClean)
{
    const Case& c = GetParam();
    ScratchDir scratch;
    const std::string database = scratch / "db";
    ASSERT_TRUE(cannotread::WriteSampleDatabase(c.server, database));
    c.damage(database);
    const auto options = [&c](CSCMAnalyzer& e) {
        e.m_bCrossCheckArchiveFiles = std::string(c.options).find('c') != std::string::npos;
        e.m_bAnalyzeArchiveDeltaFiles = std::string(c.options).find('d') != std::string::npos;
    };

    const mainlinetest::PassRun repaired = mainlinetest::RunPass(database, true, options);
    EXPECT_TRUE(cannotread::HasLineWith(repaired, {c.repairedLine})) << repaired.All();
    EXPECT_EQ(repaired.summary.find("could not be resolved"), std::string::npos) << repaired.All();
    EXPECT_EQ(repaired.result, 0) << repaired.summary;
    if (c.gone != nullptr) {
        EXPECT_FALSE(fs::exists(database + "/" + c.gone));
    }

    const mainlinetest::PassRun after = mainlinetest::RunPass(database, false, options);
    EXPECT_EQ(after.summary, "\n** Finished: no problems were found **") << after.All();
    EXPECT_EQ(after.result, 0);

    // Nothing is left for a second repair to change.
    const auto settled = cannotread::Manifest(database);
    const mainlinetest::PassRun again = mainlinetest::RunPass(database, true, options);
    EXPECT_EQ(mainlinetest::Differences(settled, cannotread::Manifest(database)), "") << again.All();
}

INSTANTIATE_TEST_SUITE_P(Table, RepairConverges, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace

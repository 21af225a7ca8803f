// What one repair writes: each object file it changes is written once, its
// savepoint keeps the file as the repair found it, and a file the repair
// leaves as it was is not written at all.
#include "CannotReadFixtures.h"

#include "KRFileFaults.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMVersionInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const kGlobalRoot = "/aaaaaaaa/aaaaaaaa_4294967294.rpo";
const char* const kBaseRoot = "/aaaaaaaa/aaaaaaaa.rpo";

std::string SavepointOf(const std::string& path)
{
    return path.substr(0, path.size() - 4) + ".rp~";
}

// Reads the object file at path, lets change alter it, and writes it back
// (its old bytes become its savepoint).
void Rewrite(const std::string& path, const std::function<void(CRepositoryObj&)>& change)
{
    CRepositoryObj obj;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(CKRString(path.c_str()), obj, false, false, false, nullptr));
    change(obj);
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(path.c_str()), obj, false));
}

CRepositoryFile* FileNamed(CRepositoryObj& obj, const char* name)
{
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
        CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && file->m_name.Compare(CKRString(name), false) == 0)
            return file;
    }
    return nullptr;
}

struct SavepointCase
{
    const char* name;
    const char* file;                                  // below the mainline
    std::function<void(const std::string&)> damage;    // given the mainline
    bool crossCheck;
    const char* repairedLine;
};

const SavepointCase kSavepointCases[] = {
    // The list's root cannot be read: it comes back from its savepoint, and
    // the branches give it back the entries the savepoint lacks.
    {"global list root that cannot be read", kGlobalRoot,
     [](const std::string& d) {
         std::string bytes = ReadBytes(d + kGlobalRoot);
         bytes[1] = 'v';
         WriteBytes(d + kGlobalRoot, bytes);
     },
     false, "Global repository list missing entries found. \nList was repaired."},
    // The branch step removes a duplicate version record, then the
    // cross-check corrects the current version's size in the same file.
    {"branch file mended by the branch step and the cross-check", kBaseRoot,
     [](const std::string& d) {
         Rewrite(d + kBaseRoot, [](CRepositoryObj& obj) {
             CRepositoryFile* file = FileNamed(obj, "readme.txt");
             ASSERT_NE(file, nullptr);
             const CSCMVersionInfo* first = file->m_versions.FetchSCMVersionInfoAt(1);
             ASSERT_NE(first, nullptr);
             ASSERT_TRUE(file->m_versions.AddVersionInfoToList(
                 first->m_nLocalVersion, first->m_internalVersion, first->m_nContentCRC, first->m_date,
                 first->m_nFlags, first->m_altVersion, first->m_nSourceBranch, first->m_nPromoteSourceBranch,
                 first->m_nStateID, CKRString()));
             file->m_nSize += 7;
         });
     },
     true, "readme.txt - file size inconsistency. Should be: ["},
};

class RepairSavepoint : public ::testing::TestWithParam<SavepointCase>
{
};

TEST_P(RepairSavepoint, OneRepairKeepsTheDamagedFileAsTheSavepoint)
{
    const SavepointCase& c = GetParam();
    ScratchDir scratch;
    const std::string database = scratch / "db";
    ASSERT_TRUE(cannotread::WriteSampleDatabase(false, database));
    c.damage(database);
    const std::string path = database + c.file;
    const std::string damaged = ReadBytes(path);
    const auto options = [&c](CSCMAnalyzer& e) { e.m_bCrossCheckArchiveFiles = c.crossCheck; };

    const mainlinetest::PassRun repaired = mainlinetest::RunPass(database, true, options);
    EXPECT_TRUE(cannotread::HasLineWith(repaired, {c.repairedLine})) << repaired.All();
    EXPECT_TRUE(ReadBytes(path) != damaged);
    EXPECT_TRUE(ReadBytes(SavepointOf(path)) == damaged) << "the savepoint holds what the repair found";

    const mainlinetest::PassRun after = mainlinetest::RunPass(database, false, options);
    EXPECT_EQ(after.summary, "\n** Finished: no problems were found **") << after.All();
    const auto settled = cannotread::Manifest(database);
    const mainlinetest::PassRun again = mainlinetest::RunPass(database, true, options);
    EXPECT_EQ(mainlinetest::Differences(settled, cannotread::Manifest(database)), "") << again.All();
}

INSTANTIATE_TEST_SUITE_P(Table, RepairSavepoint, ::testing::ValuesIn(kSavepointCases),
                         [](const ::testing::TestParamInfo<SavepointCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// What a replacement cut short left waiting (".rp~.~sp", the file as it
// was before its last replacement) beside a file that cannot be read: no
// run can tell whether the swap happened, so the way-out line names the
// most that moving it aside may lose, and nothing is changed.
TEST(RepairSavepoint, AWaitingSavepointBesideAnUnreadableFileNamesWhatMovingItLoses)
{
    ScratchDir scratch;
    const std::string database = scratch / "db";
    ASSERT_TRUE(cannotread::WriteSampleDatabase(false, database));
    const std::string path = database + kBaseRoot;
    const std::string waiting = SavepointOf(path) + ".~sp";
    // As long as the file: only a read can tell them apart.
    std::string before = ReadBytes(path);
    before.back() ^= 0x01;
    WriteBytes(waiting, before);
    for (const bool repair : {false, true}) {
        mainlinetest::PassRun run;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailAlways(CKRFileFaults::kRead, EIO, path);
            run = mainlinetest::RunPass(database, repair);
        }
        EXPECT_TRUE(cannotread::HasLineWith(
            run, {"  *** Problem: \"" + waiting + "\" - what an interrupted replacement of \"" + path +
                      "\" left cannot be read (",
                  "Way out: move aside \"" + waiting + "\" (this loses the state of \"" + path +
                      "\" before its last replacement), then repair again. ***"}))
            << run.All();
        EXPECT_EQ(ReadBytes(waiting), before);
    }
}

}  // namespace


// Stored files and folders that exist but cannot be read, and ones that are
// missing, in a sample mainline and server database from the fixture
// generator: the analysis reports each and fails; a repair changes no byte
// of the database (the file itself and every record that names it stay)
// and counts the problem unresolved.
#include "CannotReadFixtures.h"

#include "SCMArchiveObjMgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace cannotread;

namespace {

enum class Sample
{
    Mainline,  // WriteSampleMainline
    Shared,    // a mainline whose Main/a.c (aaaaaaaa) is shared as Main/src/a.c (aaaaaaab)
    Server     // the fixture generator's server database
};

struct Target
{
    const char* name;
    Sample sample;
    const char* path;    // relative to the database directory
    const char* options; // command-line letters of the run
    bool missingToo;     // a missing one is a finding left as it is too
};

const Target kTargets[] = {
    {"info", Sample::Mainline, "aaaaaaaa/data/readme.txt.info", "cd", true},
    {"data", Sample::Mainline, "aaaaaaaa/data/readme.txt", "cd", true},
    {"object", Sample::Mainline, "aaaaaaab/aaaaaaab.rpo", "", true},
    {"repository_folder", Sample::Mainline, "aaaaaaac", "", true},
    {"label", Sample::Mainline, "Main_lbls.rpo", "", true},
    // A repository without events has no event file: a missing one is no
    // finding.
    {"event", Sample::Mainline, "aaaaaaaa/aaaaaaaa_event.rpo", "", false},
    // A share's folder that cannot be read leaves its base's ".linked" as
    // it is; a missing ".linked" is restored, and a share whose folder is
    // gone leaves the list.
    {"share_repository_folder", Sample::Shared, "aaaaaaab", "", false},
    {"linked", Sample::Shared, "aaaaaaaa/data/a.c.linked", "", false},
    {"users", Sample::Server, "SCMUSERS.SDB", "", true},
};

const Fault kFaults[] = {Fault::Unreadable, Fault::Fifo, Fault::InPlace, Fault::Missing};

bool WriteSample(Sample sample, const std::string& database)
{
    if (sample != Sample::Shared)
        return WriteSampleDatabase(sample == Sample::Server, database);
    if (!mainlinetest::WriteMainline(
            mainlinetest::Writer::Generator, database,
            {mainlinetest::FileSpec("", "a.c", 1, CRepositoryFile::kShareBase).Shared({"Main/src/a.c"}),
             mainlinetest::FileSpec("src", "a.c", 1, CRepositoryFile::kShare).Shared({"Main/a.c"})}))
        return false;
    CSCMArchiveObjMgr manager(CKRString(database.c_str()), CKRString(), false, false);
    return manager.createArchiveLinkFiles("/aaaaaaaa/data", "/aaaaaaab/data", "a.c") == 0 &&
           mainlinetest::RunPass(database, false).summary == "\n** Finished: no problems were found **";
}

class CannotRead : public ::testing::TestWithParam<Target>
{
};

TEST_P(CannotRead, ReportedAndLeftByteForByte)
{
    const Target& target = GetParam();
    for (const Fault fault : kFaults) {
        if (fault == Fault::Missing && !target.missingToo)
            continue;
        SCOPED_TRACE(FaultName(fault));
        ScratchDir scratch;
        const std::string database = scratch / "db";
        ASSERT_TRUE(WriteSample(target.sample, database));
        GiveToNobody(database);
        const std::string path = database + "/" + target.path;
        Apply(fault, path);
        const auto before = Manifest(database);

        const mainlinetest::PassRun analyzed = RunPassUnprivileged(database, false, target.options);
        EXPECT_EQ(analyzed.result, -1) << analyzed.All();
        EXPECT_EQ(analyzed.summary.find("no problems"), std::string::npos) << analyzed.summary;
        const std::string leaf = std::filesystem::path(target.path).filename().string();
        EXPECT_TRUE(HasLineWith(analyzed, {leaf})) << analyzed.All();
        EXPECT_EQ(mainlinetest::Differences(before, Manifest(database)), "");

        // Counted unresolved, or (a server file the database cannot be
        // opened without) the database is not opened at all.
        const mainlinetest::PassRun repaired = RunPassUnprivileged(database, true, target.options);
        EXPECT_TRUE(repaired.summary.find("problems that could not be resolved **") != std::string::npos ||
                    (repaired.summary == "\n** Finished **" && repaired.Has("\nError opening database.")))
            << repaired.summary << "\n"
            << repaired.All();
        EXPECT_EQ(repaired.result, -1);
        EXPECT_EQ(repaired.summary.find("problems were repaired"), std::string::npos) << repaired.summary;
        EXPECT_EQ(mainlinetest::Differences(before, Manifest(database)), "") << repaired.All();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CannotRead, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// How the rewrite of a damaged file is kept from being made.
enum class Refusal
{
    Link,         // the stored file is a symbolic link to one outside the database
    NoPermission  // its folder takes no new file from the user of the run
};

// A damaged event file whose repair cannot be written is a problem the
// repair leaves: unresolved, never "repaired", the file as it was.
TEST(CannotRead, DamagedFileWhoseRewriteCannotBeMadeStaysUnresolved)
{
    for (const Refusal refusal : {Refusal::Link, Refusal::NoPermission}) {
        SCOPED_TRACE(refusal == Refusal::Link ? "link" : "no permission");
        ScratchDir scratch;
        const std::string database = scratch / "db";
        ASSERT_TRUE(WriteSampleMainline(database));
        std::string damaged("\x03" "e", 2);
        damaged += std::string("\x28\0\0\0", 4);  // a record that runs past the end of the file
        damaged += '\x01';
        const std::string events = database + "/aaaaaaaa/aaaaaaaa_event.rpo";
        const std::string outside = scratch / "outside_event.rpo";
        if (refusal == Refusal::Link) {
            WriteBytes(outside, damaged);
            std::filesystem::remove(events);
            std::filesystem::create_symlink(outside, events);
        } else {
            WriteBytes(events, damaged);
        }
        GiveToNobody(database);
        GiveToNobody(outside);
        if (refusal == Refusal::NoPermission) {
            const std::string folder = database + "/aaaaaaaa";
            if (::geteuid() == 0)
                ::lchown(folder.c_str(), 0, 0);
            ::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555);
        }
        const auto before = Manifest(database);

        const mainlinetest::PassRun repaired = RunPassUnprivileged(database, true, "");
        EXPECT_NE(repaired.summary.find("problems that could not be resolved **"), std::string::npos)
            << repaired.summary << "\n"
            << repaired.All();
        EXPECT_EQ(repaired.summary.find("problems were repaired"), std::string::npos) << repaired.summary;
        EXPECT_EQ(repaired.result, -1);
        EXPECT_EQ(mainlinetest::Differences(before, Manifest(database)), "") << repaired.All();
        if (refusal == Refusal::Link) {
            EXPECT_EQ(ReadBytes(outside), damaged);
        }
        ::chmod((database + "/aaaaaaaa").c_str(), 0755);  // the scratch folder can be removed
    }
}

}  // namespace

// Stored files and folders that exist but cannot be read, and ones that are
// missing, in a sample mainline and server database from the fixture
// generator: the analysis reports each and fails; a repair changes no byte
// of the database (the file itself and every record that names it stay)
// and counts the problem unresolved.
#include "CannotReadFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace cannotread;

namespace {

struct Target
{
    const char* name;
    bool server;         // in the server database, else in the mainline
    const char* path;    // relative to the database directory
    const char* options; // command-line letters of the run
};

const Target kTargets[] = {
    {"info", false, "aaaaaaaa/data/readme.txt.info", "cd"},
    {"data", false, "aaaaaaaa/data/readme.txt", "cd"},
    {"object", false, "aaaaaaab/aaaaaaab.rpo", ""},
    {"repository_folder", false, "aaaaaaac", ""},
    {"label", false, "Main_lbls.rpo", ""},
    {"event", false, "aaaaaaaa/aaaaaaaa_event.rpo", ""},
    {"users", true, "SCMUSERS.SDB", ""},
};

const Fault kFaults[] = {Fault::Unreadable, Fault::Fifo, Fault::InPlace, Fault::Missing};

class CannotRead : public ::testing::TestWithParam<Target>
{
};

TEST_P(CannotRead, ReportedAndLeftByteForByte)
{
    const Target& target = GetParam();
    for (const Fault fault : kFaults) {
        // A repository without events has no event file: a missing one is
        // no finding.
        if (fault == Fault::Missing && std::string(target.name) == "event")
            continue;
        SCOPED_TRACE(FaultName(fault));
        ScratchDir scratch;
        const std::string database = scratch / "db";
        if (target.server)
            ASSERT_TRUE(MakeServerFixture(CKRString(database.c_str())));
        else
            ASSERT_TRUE(WriteSampleMainline(database));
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

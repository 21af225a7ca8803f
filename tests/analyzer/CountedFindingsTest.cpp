// Findings that runs used to close with "no problems were found" or "were
// repaired": each is now counted, in a mainline pass with the archive
// options as in an archive-data run of the same directory, and a repair
// that cannot mend it says so.
#include "CannotReadFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// One way to damage the sample on disk. The damage runs before any pass, and line is searched for
// as a substring of the report texts, so it need not be the whole line.
struct Case
{
    const char* name;
    std::function<void(const std::string& archive)> damage;  // given the archive directory aaaaaaaa
    const char* line;                                        // a piece of the finding's report line
};

// Each name becomes the last part of a gtest test name, so it must be unique and hold only
// letters, digits and underscores.
const Case kCases[] = {
    {"info_missing_beside_its_data_file", [](const std::string& a) { fs::remove(a + "/data/readme.txt.info"); },
     "readme.txt"},
    {"data_file_missing", [](const std::string& a) { fs::remove(a + "/data/readme.txt"); }, "readme.txt"},
    {"invalid_link_file", [](const std::string& a) { WriteBytes(a + "/data/shared.txt.link", "/not an archive dir"); },
     "shared.txt"},
    {"link_to_a_missing_base_folder", [](const std::string& a) { WriteBytes(a + "/data/shared.txt.link", "/zzzzzzzz"); },
     "shared.txt"},
    {"branch_file_that_cannot_be_parsed",
     [](const std::string& a) { WriteBytes(a + "/aaaaaaaa_7.rpo", std::string("\x08r\x01\x02", 4)); },
     "Error parsing file!"},
};

class CountedFindings : public ::testing::TestWithParam<Case>
{
};

// Damages a fresh sample, analyzes it through the mainline directory and through the archive
// directory, then repairs through the archive. Nothing restores the sample in between, so all
// three runs meet the same damage.
TEST_P(CountedFindings, AnalyzedAsAProblemInEveryKindOfRunAndNeverRepairedByWord)
{
    const Case& c = GetParam();
    ScratchDir scratch;
    const std::string mainline = scratch / "main";
    ASSERT_TRUE(cannotread::WriteSampleMainline(mainline));
    const std::string archive = mainline + "/aaaaaaaa";
    c.damage(archive);

    // Given to all three runs, so they differ only in the folder and the repair flag.
    const auto archiveOptions = [](CSCMAnalyzer& e) {
        e.m_bCrossCheckArchiveFiles = true;
        e.m_bAnalyzeArchiveDeltaFiles = true;
    };
    for (const std::string& folder : {mainline, archive}) {
        SCOPED_TRACE(folder);
        const mainlinetest::PassRun analyzed = mainlinetest::RunPass(folder, false, archiveOptions);
        EXPECT_EQ(analyzed.result, -1) << analyzed.All();
        EXPECT_TRUE(analyzed.summary == "\n** Finished **" ||
                    analyzed.summary.find("problems were found") != std::string::npos ||
                    analyzed.summary.find("could not be resolved") != std::string::npos)
            << analyzed.summary;
        // The search for "problems were found" above would also match "no problems were found";
        // this check rules that summary out.
        EXPECT_EQ(analyzed.summary.find("no problems"), std::string::npos);
        EXPECT_TRUE(cannotread::HasLineWith(analyzed, {c.line})) << analyzed.All();
        // A line is printed once.
        std::vector<std::string> seen;
        // Whole texts are compared, and only among problem lines of this run: two different
        // problem lines may name the same file, and other lines that mention it are not held to
        // being unique.
        for (const std::string& text : analyzed.texts)
            if (text.find(c.line) != std::string::npos && text.find("*** Problem") != std::string::npos) {
                EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
                seen.push_back(text);
            }
    }
    // Taken after the analyses, so the comparison at the end covers the repair alone. It spans the
    // whole mainline although the repair is started on the archive directory, so a change outside
    // the archive would show as well.
    const auto before = cannotread::Manifest(mainline);
    const mainlinetest::PassRun repaired = mainlinetest::RunPass(archive, true, archiveOptions);
    EXPECT_EQ(repaired.summary.find("no problems"), std::string::npos) << repaired.summary;
    EXPECT_NE(repaired.summary.find("could not be resolved"), std::string::npos) << repaired.summary << repaired.All();
    EXPECT_EQ(mainlinetest::Differences(before, cannotread::Manifest(mainline)), "") << repaired.All();
}

INSTANTIATE_TEST_SUITE_P(Table, CountedFindings, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

// A value that failed its check, found by the mainline pass: it is reported
// where it stands, never removes what is whole and never reaches another
// file. Over the compact's sample (CompactFixture.h).
#include "CompactFixture.h"

#include "KRStringList.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

using compacttest::HistoryVersions;

namespace {


// Every file name below folder that is not valid text.
std::set<std::string> NamesNotText(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const CKRString text(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
        if (!text.IsValidText())
            names.insert(entry.path().string());
    }
    return names;
}

}  // namespace

// One damaged byte in the local number of the last version record of f.txt
// (5 reads 4278190085): the number is reported where it stands, in every
// run, with the way out; the events of version 5 stay in the history, which
// is whole.
TEST(DamagedValues, ADamagedLocalVersionNumberTakesNoEventOutOfTheHistory)
{
    ScratchDir scratch;
    const std::string mainline = compacttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty()) << compacttest::FailedStep();
    {
        CRepositoryDatabase db;
        ASSERT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
        compacttest::ObjectFile src(db, "src", "aaaaaaab", 0);
        ASSERT_TRUE(src.Ok());
        CSCMVersionInfo* last = src.File("f.txt")->m_versions.FetchSCMVersionInfoAt(2);
        ASSERT_EQ(last->m_nLocalVersion, 5);
        last->m_nLocalVersion = static_cast<int32_t>(0xFF000005u);
        ASSERT_TRUE(src.Write());
    }
    const std::string history = mainline + "/aaaaaaab/aaaaaaab_event.rpo";
    const std::vector<std::string> events = HistoryVersions(history, "f.txt");
    ASSERT_NE(std::find(events.begin(), events.end(), "5"), events.end());
    const std::string object = mainline + "/aaaaaaab/aaaaaaab.rpo";
    const std::string line = "Main/src/f.txt: a version record (internal version 1.4) holds the local version number "
                             "4278190085, which is no version number; it is left as it is. Way out: restore \"" +
                             object + "\" from a backup, then repair again.";
    for (const bool repair : {false, true, true}) {
        const mainlinetest::PassRun run = mainlinetest::RunPass(mainline, repair);
        EXPECT_TRUE(run.Has(line)) << run.All();
        EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
        EXPECT_EQ(HistoryVersions(history, "f.txt"), events);
    }
}

// One 0xFF byte in the share's name in Main/doc's object file: the name is
// reported where it stands and reaches no other file. The base's list keeps
// its entry for the share, and no archive file is named after the damaged
// name.
TEST(DamagedValues, AShareNameThatIsNotTextReachesNoOtherFile)
{
    ScratchDir scratch;
    const std::string mainline = compacttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty()) << compacttest::FailedStep();
    {
        CRepositoryDatabase db;
        ASSERT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
        compacttest::ObjectFile doc(db, "doc", "aaaaaaad", 0);
        ASSERT_TRUE(doc.Ok());
        doc.File("s.txt")->m_name = CKRString(CKRString::kConstructUTF8, "s\xFFtxt", 5);
        ASSERT_TRUE(doc.Write());
    }
    const std::string base = mainline + "/aaaaaaab/aaaaaaab.rpo";
    const std::string baseBytes = ReadBytes(base);
    ASSERT_EQ(NamesNotText(mainline), std::set<std::string>{});
    for (const bool repair : {false, true, true}) {
        const mainlinetest::PassRun run = mainlinetest::RunPass(mainline, repair);
        EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.All();
        EXPECT_EQ(NamesNotText(mainline), std::set<std::string>{}) << run.All();
        EXPECT_EQ(ReadBytes(base), baseBytes) << run.All();
    }
}

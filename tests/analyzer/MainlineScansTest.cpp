// The archive phases of the mainline pass: the full label scan (-l), the
// thumbnail cache check (-t) and the archive directory contents (-d, -e,
// -c), on mainlines of the fixture generator with files archived into
// them.
#include "ArchiveFixtures.h"
#include "MainlineTestSupport.h"

#include "RepositoryDatabase.h"
#include "SCMArchiveObj.h"
#include "SCMLabel.h"
#include "VKThumbnail.h"

#include <sys/stat.h>

using namespace mainlinetest;

namespace {

// The labels of the mainline's label file.
std::vector<std::string> StoredLabels(const std::string& mainline)
{
    CRepositoryDatabase db;
    CSCMLabelList labels;
    EXPECT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
    EXPECT_TRUE(db.ReadLabelList(labels, 0));
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= labels.GetCount(); ++i)
        names.emplace_back(labels.FetchSCMLabelAt(i)->m_strName.GetSafeStringPtr());
    return names;
}

void StoreLabels(const std::string& mainline, const std::vector<std::string>& names)
{
    CRepositoryDatabase db;
    CSCMLabelList labels;
    ASSERT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
    ASSERT_TRUE(db.ReadLabelList(labels, 0));
    for (const std::string& name : names) {
        auto* label = new CSCMLabel;
        label->m_strName = name.c_str();
        ASSERT_TRUE(labels.GetNextLabelID(label->m_nDBRecordID));
        ASSERT_TRUE(labels.AddSCMLabelToList(label, true));
    }
    ASSERT_TRUE(db.WriteLabelList(labels));
}

// The label file's list.
void ReadLabels(const std::string& mainline, CSCMLabelList& labels)
{
    CRepositoryDatabase db;
    ASSERT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
    ASSERT_TRUE(db.ReadLabelList(labels, 0));
}

// The author and the action date (as the header's number) of the action
// that set label in an ".info", read from its text: the last "Author" and
// "Action Date" before the label's line.
std::pair<std::string, double> LabelActionInText(const std::string& info, const std::string& label)
{
    const size_t line = info.find("Labels:  " + label);
    const size_t author = info.rfind("Author:  ", line);
    const size_t date = info.rfind("Action Date:  ", line);
    if (line == std::string::npos || author == std::string::npos || date == std::string::npos)
        return {};
    const size_t authorAt = author + 9;
    return {info.substr(authorAt, info.find('\n', authorAt) - authorAt), std::stod(info.substr(date + 14))};
}

void FullLabelScan(CSCMAnalyzer& engine)
{
    engine.m_bFullLabelScan = true;
}

class MainlineScans : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteMainline(Writer::Generator, mainline));
        archive = std::make_unique<analyzer_test::ArchiveDirFixture>(mainline);
    }

    ScratchDir scratch;
    std::string mainline = scratch / "main";
    std::unique_ptr<analyzer_test::ArchiveDirFixture> archive;  // its directory aaaaaaab is Main/src's
};

}  // namespace

// A label of a .info that is not valid text (a damaged byte): the damaged
// name never goes into the label file, and as the label it was is not
// known, the recorded label it may have been is not removed as unused.
TEST_F(MainlineScans, ADamagedLabelIsNeitherRecordedNorMakesAnotherUnused)
{
    archive->SaveRevisions("f.txt", {analyzer_test::TextRevision(0)});
    archive->Label("f.txt", "1.0", "release-1");
    StoreLabels(mainline, {"release-1"});
    const std::string info = archive->Path("data/f.txt.info");
    std::string bytes = ReadBytes(info);
    const size_t at = bytes.find("Labels:  release-1");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 11] = '\xFF';
    ::chmod(info.c_str(), 0600);
    WriteBytes(info, bytes);

    for (bool repair : {false, true}) {
        const PassRun run = RunPass(mainline, repair, FullLabelScan);
        EXPECT_TRUE(run.Has(" - unrecorded label found: re\\xFFease-1 - it is not valid text, so it is not recorded: "
                            "the .info file that holds it needs to be restored from a backup."))
            << run.All();
        EXPECT_TRUE(run.Has(" - unused label found: release-1")) << run.All();
        EXPECT_NE(run.summary.find("problems that could not be resolved"), std::string::npos) << run.summary;
        EXPECT_EQ(StoredLabels(mainline), std::vector<std::string>{"release-1"});
    }
}

TEST_F(MainlineScans, LabelsOnlyTheArchiveKnowsAreRecordedUnusedOnesRemoved)
{
    archive->SaveRevisions("f.txt", {analyzer_test::TextRevision(0)});
    archive->Label("f.txt", "1.0", "release-1");
    StoreLabels(mainline, {"old-label"});
    std::filesystem::remove_all(mainline + "/aaaaaaad/data");  // the scan makes it again, also in analyze

    const PassRun analyzed = RunPass(mainline, false, FullLabelScan);
    EXPECT_TRUE(std::filesystem::is_directory(mainline + "/aaaaaaad/data"));
    EXPECT_EQ(analyzed.result, -1);
    EXPECT_TRUE(analyzed.Has(" - unrecorded label found: release-1")) << analyzed.All();
    EXPECT_TRUE(analyzed.Has(" - unused label found: old-label")) << analyzed.All();
    EXPECT_EQ(StoredLabels(mainline), std::vector<std::string>{"old-label"});

    // The recovered label takes the id the writer would give it, and the
    // author and date of the action that set it.
    uint32_t nextID = 0;
    {
        CSCMLabelList before;
        ReadLabels(mainline, before);
        ASSERT_TRUE(before.GetNextLabelID(nextID));
    }
    const PassRun repaired = RunPass(mainline, true, FullLabelScan);
    EXPECT_EQ(repaired.result, 0) << repaired.All();
    EXPECT_TRUE(repaired.Has(" - unrecorded label found: release-1 [recovered]")) << repaired.All();
    EXPECT_TRUE(repaired.Has(" - unused label found: old-label [removed]")) << repaired.All();
    EXPECT_EQ(StoredLabels(mainline), std::vector<std::string>{"release-1"});
    CSCMLabelList after;
    ReadLabels(mainline, after);
    const CSCMLabel* recovered = after.FindSCMLabel("release-1");
    ASSERT_NE(recovered, nullptr);
    EXPECT_NE(recovered->m_nDBRecordID, 0xFFFFFFFFu);
    EXPECT_EQ(recovered->m_nDBRecordID, nextID);
    const auto [author, date] = LabelActionInText(ReadBytes(archive->Path("data/f.txt.info")), "release-1");
    EXPECT_EQ(author, "alice");
    EXPECT_STREQ(recovered->m_strComment.GetSafeStringPtr(), author.c_str());
    ASSERT_TRUE(recovered->m_dtDate.IsDateTimeSet());
    CVKDateTime expected;
    expected.SetBaseDateTimeFromDouble(date);
    EXPECT_TRUE(recovered->m_dtDate == expected);
    EXPECT_EQ(RunPass(mainline, false, FullLabelScan).summary, "\n** Finished: no problems were found **");

    // Without the option the scan is skipped; the database is still read.
    StoreLabels(mainline, {"other"});
    const PassRun skipped = RunPass(mainline, false);
    EXPECT_TRUE(skipped.Has(" - full database scan for labels skipped.")) << skipped.All();
    EXPECT_EQ(skipped.result, 0);
}

// An ".info" that cannot be read leaves the scan incomplete: a label it did
// not find may be in use, so repair reports it and keeps it.
TEST_F(MainlineScans, IncompleteLabelScanKeepsUnusedLabels)
{
    archive->SaveRevisions("f.txt", {analyzer_test::TextRevision(0)});
    archive->Label("f.txt", "1.0", "release-1");
    StoreLabels(mainline, {"release-1"});
    // The label's ".info" is there but is no file that can be read.
    std::filesystem::remove(archive->Path("data/f.txt.info"));
    ASSERT_EQ(mkfifo(archive->Path("data/f.txt.info").c_str(), 0600), 0);

    const PassRun repaired = RunPass(mainline, true, FullLabelScan);
    EXPECT_EQ(repaired.result, -1);
    EXPECT_TRUE(repaired.Has(" - some archive information files could not be read: unused labels are reported, not "
                             "removed."))
        << repaired.All();
    EXPECT_TRUE(repaired.Has(" - unused label found: release-1")) << repaired.All();
    EXPECT_EQ(StoredLabels(mainline), std::vector<std::string>{"release-1"});
    EXPECT_NE(repaired.summary.find("** There were 1 problems that could not be resolved **"), std::string::npos)
        << repaired.summary;
}

// -d -e -c inside the mainline pass: every archive directory of the global
// repository list gets the data-file analysis and the cross-check; the
// findings are archive file problems.
TEST_F(MainlineScans, ArchiveDirectoryContents)
{
    archive->SaveRevisions("f.txt", {analyzer_test::TextRevision(0), analyzer_test::TextRevision(1)});
    archive->FlipBitInStoredBytes("f.txt", "1.1");
    const auto everything = [](CSCMAnalyzer& e) {
        e.m_bAnalyzeArchiveDeltaFiles = true;
        e.m_bExtractAllRevisions = true;
        e.m_bCrossCheckArchiveFiles = true;
    };
    const PassRun run = RunPass(mainline, false, everything);
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(run.Has("\nAnalyzing archive directory contents...")) << run.All();
    EXPECT_TRUE(run.Has(" (4 directories to analyze)")) << run.All();
    EXPECT_TRUE(run.Has("Archived file: f.txt [aaaaaaab/data] 2 internal versions.")) << run.All();
    EXPECT_TRUE(run.Has("    1.1  -> Archive Error: -9408  -> A repair cannot mend it: restore aaaaaaab/data/f.txt "
                        "from a backup."))
        << run.All();
    EXPECT_TRUE(run.Has("Processing of archive directory contents finished.")) << run.All();

    // Option d alone in repair mode: the phase runs as well.
    const PassRun deltaRepair = RunPass(mainline, true, [](CSCMAnalyzer& e) { e.m_bAnalyzeArchiveDeltaFiles = true; });
    EXPECT_TRUE(deltaRepair.Has("\nAnalyzing archive directory contents...")) << deltaRepair.All();
}

// -t: every thumbnail cache of the mainline parsed; an unreadable one is
// counted and, in repair, discarded.
TEST_F(MainlineScans, ThumbnailCaches)
{
    const auto thumbnails = [](CSCMAnalyzer& e) { e.m_bFullThumbnailScan = true; };
    const PassRun none = RunPass(mainline, false, thumbnails);
    EXPECT_TRUE(none.Has("  - Analyzed 0 thumbnail cache files with 0 thumbnails totaling 0KB")) << none.All();
    EXPECT_EQ(none.result, 0);

    const std::string thumb = archive->Path("data/thumb");
    std::filesystem::create_directories(thumb);
    for (const char* version : {"1.1", "1.2"}) {
        CVKThumbnail thumbnail;
        thumbnail.m_nFirstAttribute = 20;
        thumbnail.m_nSecondAttribute = 10;
        const std::string image(1500, 'i');
        thumbnail.SetThumbData(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_EQ(CSCMArchiveObjMgr::saveCachedThumbnailForRevision(CKRString((thumb + "/f.txt.thumb").c_str()),
                                                                     CKRString(version), thumbnail),
                  0);
    }
    WriteBytes(thumb + "/g.txt.thumb", "not a thumbnail cache");  // a foreign file
    std::filesystem::create_directory(thumb + "/h.txt.thumb");     // cannot be opened as a file
    const std::string foreign = "   ** error: -9602 parsing cache file - it will be discarded\n     [" + thumb +
                                "/g.txt.thumb]";
    const std::string unopened = "   ** error: 0 parsing cache file - it will be discarded\n     [" + thumb +
                                 "/h.txt.thumb]";

    const PassRun analyzed = RunPass(mainline, false, thumbnails);
    EXPECT_EQ(analyzed.result, -1);
    EXPECT_TRUE(analyzed.Has("\nAnalyzing thumbnail cache...")) << analyzed.All();
    EXPECT_TRUE(analyzed.Has(foreign)) << analyzed.All();
    EXPECT_TRUE(analyzed.Has(unopened)) << analyzed.All();
    const long bytes = static_cast<long>(std::filesystem::file_size(thumb + "/f.txt.thumb"));
    EXPECT_TRUE(analyzed.Has("  - Analyzed 3 thumbnail cache files with 2 thumbnails totaling " +
                             std::to_string(bytes / 1024) + "KB"))
        << analyzed.All();
    EXPECT_TRUE(analyzed.Has("Done analyzing thumbnail cache.")) << analyzed.All();
    EXPECT_TRUE(PathExists(thumb + "/g.txt.thumb"));

    std::filesystem::remove(thumb + "/h.txt.thumb");
    const PassRun repaired = RunPass(mainline, true, thumbnails);
    EXPECT_TRUE(repaired.Has("   ** error: -9602 parsing cache file - it was discarded\n     [" + thumb +
                             "/g.txt.thumb]"))
        << repaired.All();
    EXPECT_FALSE(PathExists(thumb + "/g.txt.thumb"));
    EXPECT_TRUE(PathExists(thumb + "/f.txt.thumb"));
    EXPECT_EQ(RunPass(mainline, false, thumbnails).result, 0);
}

// Every archive option on a mainline with a finding for each: analyze
// changes no file (folders the scans make aside), repair then analyze is
// clean, and a second repair changes no byte.
TEST_F(MainlineScans, AllArchiveOptionsAnalyzeRepairAndRepairAgain)
{
    archive->SaveRevisions("f.txt", {analyzer_test::TextRevision(0), analyzer_test::TextRevision(1)});
    archive->Label("f.txt", "1.1", "release-2");
    for (const char* file : {"data/f.txt", "data/f.txt.info"})
        ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(CKRString(archive->Path(file).c_str()), "1.1",
                                                               "Delta Size:  ", "0", false),
                  0);
    std::filesystem::create_directories(archive->Path("data/thumb"));
    WriteBytes(archive->Path("data/thumb/f.txt.thumb"), "foreign");
    const auto everything = [](CSCMAnalyzer& e) {
        e.m_bFullLabelScan = true;
        e.m_bFullThumbnailScan = true;
        e.m_bAnalyzeArchiveDeltaFiles = true;
        e.m_bExtractAllRevisions = true;
        e.m_bCrossCheckArchiveFiles = true;
    };
    const auto files = [&] {
        auto manifest = Manifest(mainline);
        for (auto entry = manifest.begin(); entry != manifest.end();)
            entry = entry->second == "<folder>" ? manifest.erase(entry) : std::next(entry);
        return manifest;
    };

    const auto before = files();
    const PassRun analyzed = RunPass(mainline, false, everything);
    EXPECT_EQ(analyzed.result, -1);
    EXPECT_TRUE(analyzed.Has(" - unrecorded label found: release-2")) << analyzed.All();
    EXPECT_TRUE(analyzed.Has("    1.1  -> Archive Error: -9408")) << analyzed.All();
    EXPECT_EQ(Differences(before, files()), "");

    const PassRun repaired = RunPass(mainline, true, everything);
    EXPECT_TRUE(repaired.Has(" - unrecorded label found: release-2 [recovered]")) << repaired.All();
    EXPECT_TRUE(repaired.Has("    1.1  -> Archive Error: -9408  -> Fixed.")) << repaired.All();
    // The generator's other files have no archive objects: their versions
    // were marked as problems repair cannot resolve, now old ones.
    const PassRun clean = RunPass(mainline, false, everything);
    EXPECT_EQ(clean.result, 0) << clean.All();
    EXPECT_EQ(clean.summary.rfind("\n** Finished: no problems were found **\n** There were ", 0), 0u) << clean.summary;
    const auto repairedOnce = files();
    RunPass(mainline, true, everything);
    EXPECT_EQ(Differences(repairedOnce, files()), "");
}

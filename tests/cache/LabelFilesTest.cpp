// Labels on a small mainline: Main holding A (a1.txt in two versions,
// a2.txt, x.c, and gone.txt, removed), A/A1 (deep.txt) and B (b.txt).
#include "CacheTestSupport.h"
#include "ListLabelSupport.h"

#include "KRClock.h"
#include "KRFileFaults.h"
#include "RepositoryCacheLock.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEventList.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace cachetest;

namespace
{
const char* const kFiles[] = {"Main/A/a1.txt", "Main/A/a2.txt", "Main/A/x.c", "Main/A/A1/deep.txt", "Main/B/b.txt"};

class Labels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AllowEverything(m_security);
        CCacheScenario& s = m_main.scenario;
        ASSERT_TRUE(s.AddRepository("Main", "A"));
        ASSERT_TRUE(s.AddRepository("Main/A", "A1"));
        ASSERT_TRUE(s.AddRepository("Main", "B"));
        for (const char* path : kFiles) {
            const std::string text(path);
            const size_t slash = text.rfind('/');
            ASSERT_TRUE(s.AddFile(text.substr(0, slash).c_str(), text.substr(slash + 1).c_str(), text + "\n"));
        }
        ASSERT_TRUE(s.AddFile("Main/A", "gone.txt", "removed\n"));
        m_main.File("Main/A/gone.txt")->m_bMarkedForDeletion = 1;
        ASSERT_TRUE(s.Checkout("Main/A/a1.txt", "admin"));
        ASSERT_TRUE(s.Checkin("Main/A/a1.txt", "admin", "second version\n"));
    }
    CRepositoryCache& Cache() { return m_main.Cache(); }

    // Each call a day after the one before: the archive refuses to move a
    // label to a revision recorded with the same action date.
    int Label(const char* path, const Names& names, const char* label, const char* version = "",
              unsigned char recursive = 1, unsigned char replace = 0)
    {
        m_main.scenario.SetNow(Day(6, ++m_day));
        return Cache().LabelFileOrSubRepository(path, 0, names, version, recursive, replace, label, "admin",
                                                "labelled by the test", nullptr, "", m_security);
    }
    // The local version of the file at path that its archive labels label,
    // or "" when none.
    std::string LabeledVersion(const char* path, const char* label)
    {
        const CRepositoryFile* file = m_main.File(path);
        CKRString archivePath, internal, local;
        file->BuildArchivePathString(archivePath);
        CSCMArchiveObjMgr manager(m_main.scenario.Folder(), "", false, false);
        if (manager.getLabeledVersion(archivePath, file->GetArchiveName(), label, internal) != 0 || internal.IsEmpty())
            return "";
        file->m_versions.GetLocalVersionForInternalVersion(internal, local);
        return local.GetSafeStringPtr();
    }
    // file -> labeled version, for the files that carry label.
    std::map<std::string, std::string> Labeled(const char* label)
    {
        std::map<std::string, std::string> labeled;
        for (const char* path : kFiles)
            if (const std::string version = LabeledVersion(path, label); !version.empty())
                labeled[path] = version;
        return labeled;
    }

    Mainline m_main{false, std::filesystem::temp_directory_path().string(), true};
    CSCMNewSecurity m_security;
    short m_day = 0;
};

using Versions = std::map<std::string, std::string>;

TEST_F(Labels, NamedPathsPatternsAndVersions)
{
    const Versions allOfA = {{"Main/A/a1.txt", "2"}, {"Main/A/a2.txt", "1"}, {"Main/A/x.c", "1"},
                             {"Main/A/A1/deep.txt", "1"}};
    const struct
    {
        const char* what;
        const char* path;
        Names names;
        const char* version;
        unsigned char recursive;
        int status;
        Versions labeled;
        bool registered;
    } rows[] = {
        {"no names", "Main", {}, "", 1, 0, {}, false},
        {"a repository without a live file", "Main", {"E"}, "", 1, 0, {}, false},
        {"one repository, recursive", "Main", {"A"}, "", 1, 0, allOfA, true},
        {"the repository itself, flat", "Main/A", {"/"}, "", 0, 0,
         {{"Main/A/a1.txt", "2"}, {"Main/A/a2.txt", "1"}, {"Main/A/x.c", "1"}}, true},
        {"two repositories: their own files, no version", "Main", {"A", "B"}, "1", 1, 0,
         {{"Main/A/a1.txt", "2"}, {"Main/A/a2.txt", "1"}, {"Main/A/x.c", "1"}, {"Main/B/b.txt", "1"}}, true},
        {"one file at a version", "Main/A", {"a1.txt"}, "1", 0, 0, {{"Main/A/a1.txt", "1"}}, true},
        {"two files: current versions", "Main/A", {"a1.txt", "", "a2.txt"}, "1", 0, 0,
         {{"Main/A/a1.txt", "2"}, {"Main/A/a2.txt", "1"}}, true},
        {"a pattern, recursive", "Main", {"*.txt"}, "", 1, 0,
         {{"Main/A/a1.txt", "2"}, {"Main/A/a2.txt", "1"}, {"Main/A/A1/deep.txt", "1"}, {"Main/B/b.txt", "1"}}, true},
        {"a pattern matching nothing", "Main", {"*.none"}, "", 1, 0, {}, false},
        {"a removed file", "Main/A", {"gone.txt"}, "", 0, 6, {}, false},
        {"no such repository", "Main", {"Q"}, "", 1, 6, {}, false},
        {"a version the file lacks", "Main/A", {"a1.txt"}, "9", 0, 56, {}, false},
    };
    // A label is registered only when some file took it.
    ASSERT_TRUE(m_main.scenario.AddRepository("Main", "E"));
    ASSERT_TRUE(m_main.scenario.AddFile("Main/E", "e.txt", "removed too\n"));
    m_main.File("Main/E/e.txt")->m_bMarkedForDeletion = 1;
    int n = 0;
    for (const auto& row : rows) {
        const std::string label = "L" + std::to_string(++n);
        EXPECT_EQ(Label(row.path, row.names, label.c_str(), row.version, row.recursive), row.status) << row.what;
        EXPECT_EQ(Labeled(label.c_str()), row.labeled) << row.what;
        EXPECT_EQ(Cache().FindSCMLabelPrivate(label.c_str()), row.registered) << row.what;
    }
}

TEST_F(Labels, PreExistingLabelsReplaceAndTheLabeledEvent)
{
    ASSERT_EQ(Label("Main/A", {"a1.txt"}, "P", "1", 0), 0);
    // Elsewhere on the file: 79, the archive as it was, the label listed.
    EXPECT_EQ(Label("Main/A", {"a1.txt"}, "P", "", 0), 79);
    EXPECT_EQ(LabeledVersion("Main/A/a1.txt", "P"), "1");
    EXPECT_EQ(Label("Main", {"A"}, "P"), 79);
    EXPECT_EQ(LabeledVersion("Main/A/a1.txt", "P"), "1");
    EXPECT_EQ(LabeledVersion("Main/A/A1/deep.txt", "P"), "1");
    EXPECT_EQ(Label("Main/A", {"a1.txt"}, "P", "", 0, 1), 0);
    EXPECT_EQ(LabeledVersion("Main/A/a1.txt", "P"), "2");

    // A share among the named paths moves the label on its base only: the
    // caller's "keep" holds for the plain file named after it.
    ASSERT_EQ(Label("Main/A", {"a1.txt"}, "S", "1", 0), 0);
    CRepositoryFile* base = m_main.File("Main/A/a2.txt");
    auto* share = base->Clone();
    share->m_nFlags |= CRepositoryFile::kShare;
    share->AddToSharedFileList("Main/A/a2.txt");
    ASSERT_TRUE(m_main.Repo("Main/B")->AddRepositoryFile(share, false));
    base->m_nFlags |= CRepositoryFile::kShareBase;
    base->AddToSharedFileList("Main/B/a2.txt");
    EXPECT_EQ(Label("Main", {"B/a2.txt", "A/a1.txt"}, "S", "", 0), 79);
    EXPECT_EQ(LabeledVersion("Main/A/a2.txt", "S"), "1");
    EXPECT_EQ(LabeledVersion("Main/A/a1.txt", "S"), "1");
    // A recursive pass meets the base's archive again through the share
    // without calling it pre-existing; a flat pass of the share alone stops
    // at it.
    EXPECT_EQ(Label("Main", {"/"}, "TREE"), 0);
    EXPECT_EQ(Label("Main/B", {"/"}, "TREE", "", 0), 79);

    CSCMEventList events;
    ASSERT_TRUE(Cache().m_database.ReadSCMEventListForRepo(*m_main.Repo("Main/A/A1"), events, 0));
    EXPECT_TRUE(events.FindEventByLabelText(SCMEventLabeled, "P", true));

    Cache().FindSCMBranchByID(0)->m_nFlags |= kSCMBranchFlagFrozen;
    EXPECT_EQ(Label("Main", {"A"}, "FROZEN"), 123);
    EXPECT_FALSE(Cache().FindSCMLabelPrivate("FROZEN"));
}

TEST_F(Labels, FailureAtTheThirdArchiveUpdateStillRegistersTheLabel)
{
    CKRString archivePath;
    m_main.Repo("Main/A")->BuildArchivePathString(archivePath);
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 3, EIO, m_main.dir.Path() + archivePath.GetSafeStringPtr());
        EXPECT_EQ(Label("Main", {"A"}, "HALF"), 12);
    }
    EXPECT_EQ(Labeled("HALF"), (Versions{{"Main/A/a1.txt", "2"}, {"Main/A/a2.txt", "1"}}));
    EXPECT_TRUE(Cache().FindSCMLabelPrivate("HALF"));
    ScratchDir logs;
    const CCacheScenario::AnalyzerRun run =
        m_main.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-l", "-o" + logs.Path() + "/analyze.log"}, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("no problems were found"), std::string::npos) << run.output;
}

// A repository's "labelled" event that cannot be appended (an I/O error
// of its history) refuses the label there before any of its files is
// labelled: 12, no revision of it carries the label, and the label is not
// registered when no revision does.
TEST_F(Labels, AFailedLabelledEventRefusesTheLabel)
{
    CKRString history;
    ASSERT_TRUE(Cache().m_database.BuildFullRepoObjEventDBFileName(*m_main.Repo("Main/A"), history));
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kWrite, EIO, history.GetSafeStringPtr());
        EXPECT_EQ(Label("Main", {"A"}, "NOEVENT", "", 0), 12);
    }
    EXPECT_EQ(Labeled("NOEVENT"), Versions{});
    EXPECT_FALSE(Cache().FindSCMLabelPrivate("NOEVENT"));
    CSCMEventList events;
    ASSERT_TRUE(Cache().m_database.ReadSCMEventListForRepo(*m_main.Repo("Main/A"), events, 0));
    EXPECT_FALSE(events.FindEventByLabelText(SCMEventLabeled, "NOEVENT", true));
}

// A label pass over 60 files whose slices the clock forces: during the
// first pause another thread renames the first file (moving it to the end
// of the sorted list) and removes a file not yet labelled. The pass finds
// its place again by name and labels every file that is not removed.
TEST(LabelThreads, PassContinuesAtTheRightFileAfterRenamesAndRemovalsInThePause)
{
    Mainline main(false, MemoryBackedTemp());
    CCacheScenario& s = main.scenario;
    ASSERT_TRUE(s.AddRepository("Main", "R"));
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(s.AddFile("Main/R", CKRString(("f" + std::to_string(100 + i) + ".txt").c_str()), "text\n"));
    CSCMNewSecurity security;
    AllowEverything(security);

    int pauses = 0;
    std::string renameStatus, removed;
    int status = 0;
    {
        // The label thread's clock runs 20 seconds on at every reading, so
        // every file from the 50th on ends a slice.
        SteppingClock clock(20, [&](unsigned int) {
            if (!SteppingClock::Stepping() || pauses++ != 0)
                return;
            std::thread other([&]() {
                renameStatus = std::to_string(main.Cache().RenameFileOrRepository(
                    0, "Main/R", "f100.txt", "z100.txt", false, "admin", "", nullptr, nullptr, false, nullptr, nullptr));
                CRepositoryCacheLock lock(&main.Cache());
                if (lock.GetBranchIntentionToWriteLock(0) && lock.GetBranchWriteLock(0)) {
                    main.Cache().FindRepositoryFile("Main/R/f155.txt", 0)->m_bMarkedForDeletion = 1;
                    removed = "f155.txt";
                }
            });
            other.join();
        });
        status = main.Cache().LabelFileOrSubRepository("Main", 0, Names{"R"}, "", 0, 0, "SLICED", "admin", "",
                                                       nullptr, "", security);
    }

    // The renamed file is met again at the end of the list, carrying the
    // label already.
    EXPECT_EQ(status, 79);
    EXPECT_GE(pauses, 1);
    EXPECT_EQ(renameStatus, "0");
    EXPECT_EQ(removed, "f155.txt");
    CSCMArchiveObjMgr manager(s.Folder(), "", false, false);
    CKRString archivePath;
    main.Repo("Main/R")->BuildArchivePathString(archivePath);
    for (int i = 0; i < kFiles; ++i) {
        const std::string archiveName = "f" + std::to_string(100 + i) + ".txt";
        CKRString internal;
        manager.getLabeledVersion(archivePath, archiveName.c_str(), "SLICED", internal);
        EXPECT_EQ(internal.IsEmpty(), archiveName == "f155.txt") << archiveName;
    }
}
}  // namespace

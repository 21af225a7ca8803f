// Imports of another system's history: the refusals of the file add, the
// file type it keeps, check-ins with and without new contents, labels on a
// file and on a repository, the branch import's name rule and date, and
// failed record writes that leave neither record nor archive behind.
#include "CacheTestSupport.h"

#include "KRFileFaults.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMLabel.h"

#include <algorithm>
#include <cerrno>

using namespace cachetest;
namespace fs = std::filesystem;

namespace
{
// Main with src (a.c imported on 2-1) and lib, the frozen branch ice and
// the snapshot view.
struct Imported : Mainline
{
    Imported() : Mainline(false, fs::temp_directory_path().string(), true)
    {
        scenario.SetNow(Day(1, 2));
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));
        EXPECT_TRUE(scenario.AddRepository("Main", "lib"));
        EXPECT_TRUE(scenario.ImportFile("Main/src", "a.c", "a 1\n", Day(2, 1), "ann"));
        EXPECT_TRUE(scenario.AddBranch("ice", "Main"));
        EXPECT_EQ(Cache().FreezeUnfreezeSCMBranch("ice", 0, 0xFFFFFFFF, true), 0);
        CCacheScenario::BranchOptions snapshot;
        snapshot.type = eBranchTypeSnapshot;
        EXPECT_TRUE(scenario.AddBranch("view", "Main", 0, snapshot));
        scenario.SetNow(Day(7, 1));
    }
    bool Labeled(const char* name) { return Cache().FindSCMLabelPrivate(name); }
    std::vector<std::string> ArchiveFiles(const char* repository)
    {
        CKRString path;
        Repo(repository)->BuildArchivePathString(path);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path() + path.GetSafeStringPtr()))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};
}  // namespace

TEST(CacheImport, AddRefusalsAndFileType)
{
    Imported i;
    ASSERT_TRUE(i.scenario.ImportFile("Main/src", "gone.c", "g\n", Day(2, 2), "ann"));
    i.File("Main/src/gone.c")->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(i.Cache().m_database.WriteRepositoryFile(*i.File("Main/src/gone.c")));
    const std::string before = i.scenario.Dump();
    const struct
    {
        const char* path;
        const char* name;
        uint32_t branch;
        int expected;
    } rows[] = {{"Main/src", "a.c", 0, 7},     {"Main/src", "gone.c", 0, 8}, {"Main", "x.c", i.scenario.BranchID("ice"), 22},
                {"Main", "x.c", i.scenario.BranchID("view"), 16}, {"Main/none", "x.c", 0, 4}, {"Main", "x.c", 99, 4},
                {"Main/src", "../x", 0, 9}};
    for (const auto& row : rows)
        EXPECT_TRUE(i.scenario.ImportFile(row.path, row.name, "x\n", Day(3, 1), "bob", row.expected, row.branch))
            << i.scenario.FailureText();
    EXPECT_EQ(i.scenario.Dump(), before);

    // Type 1 takes the type of the extension list (which leaves ".txt" to
    // the archive's detection); 2 and more stay.
    CKRMemFile contents;
    contents.OpenReadWriteCreate();
    contents.Write("plain text\n", 11);
    int code = 0;
    ASSERT_EQ(i.Cache().VSSMigrationAddFileToRepository("Main/lib", 0, "kept.bin", eSCMFileTypeBinary, "bob", "",
                                                        i.scenario.m_options, contents, Day(3, 2), code,
                                                        i.scenario.m_workflows, i.scenario.m_customFields),
              0);
    EXPECT_EQ(i.File("Main/lib/kept.bin")->m_nFileType, eSCMFileTypeBinary);
    ASSERT_TRUE(i.scenario.ImportFile("Main/lib", "notes.txt", "notes\n", Day(3, 3), "bob"));
    EXPECT_EQ(i.File("Main/lib/notes.txt")->m_nFileType, eSCMFileTypeText);
    const CRepositoryFile* added = i.File("Main/lib/notes.txt");
    EXPECT_EQ(added->m_checkinDate, Day(3, 3));
    EXPECT_EQ(added->m_versions.FetchSCMVersionInfoAt(1)->m_date, Day(3, 3));
    EXPECT_TRUE(i.scenario.ReloadAndCompare()) << i.scenario.FailureText();
}

TEST(CacheImport, CheckinsAndLabels)
{
    Imported i;
    ASSERT_TRUE(i.scenario.ImportCheckin("Main/src/a.c", "a 2\n", Day(3, 1), "bob", "L1"));
    const CRepositoryFile* file = i.File("Main/src/a.c");
    EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "2");
    EXPECT_EQ(file->m_checkinDate, Day(3, 1));
    EXPECT_TRUE(i.Labeled("L1"));

    // The same contents again: no version, yet the label is registered.
    ASSERT_TRUE(i.scenario.ImportCheckin("Main/src/a.c", "a 2\n", Day(3, 2), "bob", "L2"));
    EXPECT_EQ(i.File("Main/src/a.c")->m_versions.GetCount(), 2u);
    EXPECT_TRUE(i.Labeled("L2"));
    EXPECT_TRUE(i.scenario.ImportCheckin("Main/src/none.c", "x", Day(3, 2), "bob", "", 6));

    // A repository's label is one event of the repository; removed items
    // and missing ones are refused.
    ASSERT_TRUE(i.scenario.ImportLabel("Main", "src", "REL", Day(3, 5), "cid"));
    EXPECT_TRUE(i.Labeled("REL"));
    CSCMEventList events;
    ASSERT_TRUE(i.Cache().m_database.ReadSCMEventListForRepo(*i.Repo("Main/src"), events, 0));
    ASSERT_EQ(events.GetCount(), 2u);  // added, labeled
    const CSCMEvent* labeled = events.FetchSCMEventAt(2);
    EXPECT_EQ(labeled->m_nEventType, SCMEventLabeled);
    EXPECT_STREQ(labeled->m_author.GetSafeStringPtr(), "cid");
    EXPECT_STREQ(labeled->m_label.GetSafeStringPtr(), "REL");
    EXPECT_EQ(labeled->m_date, Day(3, 5));
    ASSERT_TRUE(i.scenario.ImportLabel("Main/src", "a.c", "FILE", Day(3, 6), "cid"));
    CKRString archivePath;
    i.File("Main/src/a.c")->BuildArchivePathString(archivePath);
    CSCMArchiveObjMgr manager(i.scenario.Folder(), "", false, false);
    CKRString version;
    EXPECT_EQ(manager.getLabeledVersion(archivePath, "a.c", "FILE", version), 0);
    EXPECT_STREQ(version.GetSafeStringPtr(), "1.1");
    i.Repo("Main/lib")->m_bMarkedForDeletion = 1;
    EXPECT_TRUE(i.scenario.ImportLabel("Main", "lib", "X", Day(3, 7), "cid", 6));
    EXPECT_TRUE(i.scenario.ImportLabel("Main", "none", "X", Day(3, 7), "cid", 6));
    EXPECT_FALSE(i.Labeled("X"));
}

// The branch import: any branch of the name refuses, a destroyed one too;
// the branch is made as the parent was at its date, which it is created
// at, removed items included.
TEST(CacheImport, Branch)
{
    Imported i;
    ASSERT_TRUE(i.scenario.ImportFile("Main/src", "b.c", "b\n", Day(4, 1), "ann"));
    ASSERT_TRUE(i.scenario.ImportFile("Main/src", "old.c", "o\n", Day(2, 5), "ann"));
    i.File("Main/src/old.c")->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(i.Cache().m_database.WriteRepositoryFile(*i.File("Main/src/old.c")));
    ASSERT_TRUE(i.scenario.AddBranch("dead", "Main"));
    ASSERT_TRUE(i.scenario.DeleteBranch("dead", true));
    EXPECT_TRUE(i.scenario.ImportBranch("ICE", "Main", Day(3, 1), 7));
    EXPECT_TRUE(i.scenario.ImportBranch(" {DESTROYED} dead", "Main", Day(3, 1), 7));
    EXPECT_TRUE(i.scenario.ImportBranch("x", "Main/none", Day(3, 1), 4));
    EXPECT_TRUE(i.scenario.ImportBranch("x", "Main", Day(3, 1), 2, eBranchTypeBaseline, 99));

    ASSERT_TRUE(i.scenario.ImportBranch("march", "Main/src", Day(3, 1))) << i.scenario.FailureText();
    const uint32_t march = i.scenario.BranchID("march");
    const auto* record = static_cast<const CSCMBranch*>(i.Cache().m_branchList.FindItemByRecordID(march));
    EXPECT_EQ(record->m_dtCreated, Day(3, 1));
    EXPECT_NE(i.File("Main/src/a.c", march), nullptr);
    EXPECT_EQ(i.File("Main/src/b.c", march), nullptr);
    ASSERT_NE(i.File("Main/src/old.c", march), nullptr);
    EXPECT_EQ(i.File("Main/src/old.c", march)->m_bMarkedForDeletion, 0);
    EXPECT_TRUE(i.scenario.ReloadAndCompare()) << i.scenario.FailureText();
}

// A record write that fails: the add leaves no record and no archive file;
// the check-in puts the record back, and the revision the archive keeps
// (the older one is stored against it) loses its label.
TEST(CacheImport, FailedRecordWritesLeaveNothing)
{
    Imported i;
    const std::vector<std::string> archive = i.ArchiveFiles("Main/src");
    const std::string before = i.scenario.Dump();
    CKRString objectFile;
    ASSERT_TRUE(i.Cache().m_database.BuildFullRepoObjDBFileName(*i.Repo("Main/src"), ".rpo", objectFile));
    const std::string src(objectFile.GetSafeStringPtr());
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, src);
        EXPECT_TRUE(i.scenario.ImportFile("Main/src", "new.c", "n\n", Day(3, 1), "bob", 14))
            << i.scenario.FailureText();
    }
    EXPECT_EQ(i.scenario.Dump(), before);
    EXPECT_EQ(i.ArchiveFiles("Main/src"), archive);
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, src);
        EXPECT_TRUE(i.scenario.ImportCheckin("Main/src/a.c", "a 2\n", Day(3, 1), "bob", "L", 12))
            << i.scenario.FailureText();
    }
    EXPECT_EQ(i.scenario.Dump(), before);
    EXPECT_FALSE(i.Labeled("L"));
    CKRString archivePath;
    i.File("Main/src/a.c")->BuildArchivePathString(archivePath);
    CSCMArchiveObjMgr manager(i.scenario.Folder(), "", false, false);
    CKRString version;
    manager.getLabeledVersion(archivePath, "a.c", "L", version);
    EXPECT_STREQ(version.GetSafeStringPtr(), "");
    EXPECT_TRUE(i.scenario.ReloadAndCompare()) << i.scenario.FailureText();
    ScratchDir logs;  // the report goes outside the database directory
    const CCacheScenario::AnalyzerRun run =
        i.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-o" + logs.Path() + "/analyze.log"}, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

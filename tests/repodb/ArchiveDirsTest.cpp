// Archive directory housekeeping: the branch object files of an archive
// directory, the archive file name a file gets, the internal versions the
// branches still reference, and the removal of an unused directory.
#include "RepoDbTestSupport.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

// The versions of a list, sorted and joined by ","; the branch files are
// taken in listing order, so they compare as a set.
std::string SortedText(const CKRStringList& versions)
{
    std::vector<std::string> sorted;
    for (unsigned int i = 1; i <= versions.GetCount(); ++i)
        sorted.push_back(versions.GetStringAt(i)->GetSafeStringPtr());
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const std::string& version : sorted)
        text += (text.empty() ? "" : ",") + version;
    return text;
}

// The archive directory "aaaaaaab" of repository "src" with its "data".
struct ArchiveDir : InitialisedMainline
{
    ArchiveDir() { fs::create_directories(dir.Path("aaaaaaab/data")); }

    // Writes branch's object file of src holding files given as
    // {name, archive name or "", internal versions, share}.
    struct FileSpec
    {
        const char* name;
        const char* archiveName;
        std::vector<const char*> versions;
        bool share = false;
    };
    void WriteObject(const std::string& fileName, uint32_t branch, const std::vector<FileSpec>& files,
                     const std::string& base = "aaaaaaab")
    {
        CRepositoryObj obj;
        obj.m_name = "src";
        obj.m_archiveBaseName = base.c_str();
        obj.m_nBranchID = branch;
        for (const FileSpec& spec : files) {
            auto* file = new CRepositoryFile;
            file->m_name = spec.name;
            if (*spec.archiveName != '\0')
                file->UpdateExtendedInfo(spec.archiveName, CVKDateTime());
            if (spec.share)
                file->m_nFlags |= CRepositoryFile::kShare;
            int local = 0;
            for (const char* version : spec.versions)
                file->m_versions.AddNonInheritedSimpleVersionInfo(CKRString() += ++local, version, 0, CVKDateTime(), 1);
            ASSERT_TRUE(obj.AddRepositoryFile(file, false));
        }
        fs::create_directories(dir.Path(base));
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(dir.File(base + "/" + fileName), obj, false));
    }
    void Touch(const std::string& name) { WriteAll(dir.Path(name), Bytes{1}); }

    std::string Versions(const char* name, unsigned int ignore, int* count = nullptr)
    {
        CKRStringList versions;
        const int result = CRepositoryDatabase::GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(
            dir.Dir(), "aaaaaaab", name, versions, ignore);
        if (count != nullptr)
            *count = result;
        return SortedText(versions);
    }
};
}  // namespace

TEST(ArchiveDirs, BranchObjectFilesAndTheVersionsTheyReference)
{
    ArchiveDir a;
    a.WriteObject("aaaaaaab.rpo", 0, {{"main.c", "", {"1.1", "1.2"}}, {"new.c", "old.c", {"1.1"}}});
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"main.c", "", {"1.2", "1.3"}}, {"link.c", "", {"1.1"}, true}});
    a.WriteObject("aaaaaaab_4294967294.rpo", 0xFFFFFFFE, {});
    a.Touch("aaaaaaab/aaaaaaab_event.rpo");
    a.Touch("aaaaaaab/aaaaaaab.rp~");

    CKRStringList files;
    ASSERT_TRUE(CRepositoryDatabase::GetListOfBranchRepoDBFilesInArchiveDir(a.dir.File("aaaaaaab"), files));
    EXPECT_EQ(files.GetCount(), 3u);
    unsigned int count = 0;
    EXPECT_TRUE(a.db.DetermineNumberOfBranchesReferencingArchiveBaseName("aaaaaaab", count));
    EXPECT_EQ(count, 3u);
    EXPECT_FALSE(a.db.DetermineNumberOfBranchesReferencingArchiveBaseName("aaaaaaaz", count));

    int found = 0;
    EXPECT_EQ(a.Versions("main.c", 0xFFFFFFFF, &found), "1.1,1.2,1.3");  // each version once
    EXPECT_EQ(found, 3);
    EXPECT_EQ(a.Versions("MAIN.C", 3), "1.1,1.2");
    EXPECT_EQ(a.Versions("old.c", 0xFFFFFFFF), "1.1");  // by the name kept after a rename
    EXPECT_EQ(a.Versions("link.c", 0xFFFFFFFF), "link");
    EXPECT_EQ(a.Versions("none.c", 0xFFFFFFFF, &found), "");
    EXPECT_EQ(found, 0);

    // Several names in one scan, one list each (a name twice, in two cases).
    CKRStringList names;
    for (const char* name : {"old.c", "LINK.C", "none.c", "Main.c", "main.c"})
        names.AddStringToList(name);
    CKRStringListList lists;
    EXPECT_EQ(CRepositoryDatabase::GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(
                  a.dir.Dir(), "aaaaaaab", names, lists, 0xFFFFFFFF),
              1);
    const char* const expected[] = {"1.1", "link", "", "1.1,1.2,1.3", "1.1,1.2,1.3"};
    for (unsigned int n = 1; n <= 5; ++n)
        EXPECT_EQ(SortedText(*lists.GetStringListAt(n)), expected[n - 1]) << n;

    EXPECT_TRUE(CRepositoryDatabase::IsArchiveFilenameReferencedInArchiveDirFiles(a.dir.Dir(), "aaaaaaab", "link.c", 0));
    EXPECT_FALSE(CRepositoryDatabase::IsArchiveFilenameReferencedInArchiveDirFiles(a.dir.Dir(), "aaaaaaab", "link.c", 3));
    EXPECT_TRUE(CRepositoryDatabase::IsArchiveFilenameReferencedInArchiveDirFiles(a.dir.Dir(), "aaaaaaaz", "x", 0));
}

TEST(ArchiveDirs, ArchiveFileNameOfABranchOrMadeUniqueInTheDataDirectory)
{
    ArchiveDir a;
    a.WriteObject("aaaaaaab.rpo", 0, {{"main.c", "", {"1.1"}}});
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"new.c", "old.c", {"1.1"}}});
    a.WriteObject("aaaaaaab_4294967294.rpo", 0xFFFFFFFE, {{"new.c", "global.c", {}}});

    // A file renamed in branch 3 keeps its archive name there.
    CKRString out;
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 1);
    EXPECT_STREQ(out.GetSafeStringPtr(), "old.c");
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "NEW.C", true, 5, out), 0);  // case-sensitive: not it
    EXPECT_STREQ(out.GetSafeStringPtr(), "NEW.C");
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 3, out), 0);  // branch 3 left out
    EXPECT_STREQ(out.GetSafeStringPtr(), "new.c");

    // Names taken in the data directory.
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "x.c", false, 0, out), 0);
    EXPECT_STREQ(out.GetSafeStringPtr(), "x.c");
    a.Touch("aaaaaaab/data/x.c");
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "x.c", false, 0, out), 0);
    EXPECT_STREQ(out.GetSafeStringPtr(), "x.c_a");
    a.Touch("aaaaaaab/data/x.c_a.link");
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "x.c", false, 0, out), 0);
    EXPECT_STREQ(out.GetSafeStringPtr(), "x.c_b");

    // A name made safe to one byte that is taken still finds a free name.
    CKRString safe("~");
    CSCMArchiveObjMgr::makeStringSafeForArchiveFilename(safe);
    ASSERT_EQ(safe.GetLength(), 1u);
    a.Touch("aaaaaaab/data/" + std::string(safe.GetSafeStringPtr()));
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "~", false, 0, out), 0);
    EXPECT_STREQ(out.GetSafeStringPtr(), (std::string(safe.GetSafeStringPtr()) + "_a").c_str());

}

// The branches' object files are parsed once and used again while their
// bytes stay the same: each lookup still answers as a fresh parse would.
TEST(ArchiveDirs, ArchiveFileNameFollowsTheBranchFilesAsTheyChange)
{
    ArchiveDir a;
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"new.c", "old.c", {"1.1"}}});
    CKRString out;
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "NEW.C", true, 5, out), 0);
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "NEW.C", false, 5, out), 1);  // case-blind again
    EXPECT_STREQ(out.GetSafeStringPtr(), "old.c");

    // Rewritten behind the database's back, then emptied of the file.
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"new.c", "older.c", {"1.1"}}});
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 1);
    EXPECT_STREQ(out.GetSafeStringPtr(), "older.c");
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"other.c", "", {"1.1"}}});
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 0);
    EXPECT_STREQ(out.GetSafeStringPtr(), "new.c");

    // Rewritten in place by another program at the same size, its time set
    // back: the parse kept from before is not used.
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"new.c", "old.c", {"1.1"}}});
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 1);
    EXPECT_STREQ(out.GetSafeStringPtr(), "old.c");
    {
        const std::string path = a.dir.Path("aaaaaaab/aaaaaaab_3.rpo");
        Bytes bytes = ReadAll(path);
        const std::string from = "old.c";
        const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        ASSERT_NE(at, bytes.end());
        at[1] = 'd';  // "odd.c"
        const auto before = fs::last_write_time(path);
        WriteAll(path, bytes);
        fs::last_write_time(path, before - std::chrono::seconds(5));
    }
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 1);
    EXPECT_STREQ(out.GetSafeStringPtr(), "odd.c");

    // Damaged: reported and passed over, as before it was parsed.
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"new.c", "old.c", {"1.1"}}});
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 1);
    WriteAll(a.dir.Path("aaaaaaab/aaaaaaab_3.rpo"), Bytes{8, 'r', 0});
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 0);
    EXPECT_STREQ(out.GetSafeStringPtr(), "new.c");

    // Lookups going from one directory to another: each directory's branch
    // file answers as it stands, also when it changed while another
    // directory was asked.
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"new.c", "old.c", {"1.1"}}});
    a.WriteObject("aaaaaaac_3.rpo", 3, {{"new.c", "elsewhere.c", {"1.1"}}}, "aaaaaaac");
    const std::vector<std::pair<const char*, const char*>> visits = {
        {"aaaaaaab", "old.c"}, {"aaaaaaac", "elsewhere.c"}, {"aaaaaaab", "old.c"}};
    for (const auto& [base, expected] : visits) {
        EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile(base, "new.c", false, 5, out), 1) << base;
        EXPECT_STREQ(out.GetSafeStringPtr(), expected) << base;
    }
    a.WriteObject("aaaaaaab_3.rpo", 3, {{"new.c", "renamed.c", {"1.1"}}});
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaac", "new.c", false, 5, out), 1);
    EXPECT_STREQ(out.GetSafeStringPtr(), "elsewhere.c");
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 1);
    EXPECT_STREQ(out.GetSafeStringPtr(), "renamed.c");
    fs::remove(a.dir.Path("aaaaaaab/aaaaaaab_3.rpo"));
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaac", "new.c", false, 5, out), 1);
    EXPECT_EQ(a.db.GetArchiveFilenameForRepoFile("aaaaaaab", "new.c", false, 5, out), 0);
}

TEST(ArchiveDirs, UnusedArchiveDirectoryGoesWithItsArchiveFiles)
{
    ArchiveDir a;
    for (const char* name : {"aaaaaaab/data/a.c", "aaaaaaab/data/a.c.info", "aaaaaaab/data/b.c",
                             "aaaaaaab/data/b.c.info", "aaaaaaab/left.r~~"})
        a.Touch(name);
    a.WriteObject("aaaaaaab_2.rpo", 2, {});
    EXPECT_FALSE(CRepositoryDatabase::RemoveArchiveDirIfEmpty(a.dir.Dir(), "aaaaaaab"));
    EXPECT_TRUE(Exists(a.dir.Path("aaaaaaab/data/a.c.info")));

    // A thumbnail folder that still holds something (not an archived
    // file's cache, which goes with its file) stops the removal once the
    // archive files are gone.
    fs::remove(a.dir.Path("aaaaaaab/aaaaaaab_2.rpo"));
    fs::create_directories(a.dir.Path("aaaaaaab/data/thumb"));
    a.Touch("aaaaaaab/data/thumb/stray");
    EXPECT_FALSE(CRepositoryDatabase::RemoveArchiveDirIfEmpty(a.dir.Dir(), "aaaaaaab"));
    EXPECT_FALSE(Exists(a.dir.Path("aaaaaaab/data/a.c.info")));
    EXPECT_FALSE(Exists(a.dir.Path("aaaaaaab/data/b.c")));
    EXPECT_TRUE(Exists(a.dir.Path("aaaaaaab/data")));

    fs::remove(a.dir.Path("aaaaaaab/data/thumb/stray"));
    EXPECT_TRUE(CRepositoryDatabase::RemoveArchiveDirIfEmpty(a.dir.Dir(), "aaaaaaab"));
    EXPECT_FALSE(Exists(a.dir.Path("aaaaaaab")));
    EXPECT_FALSE(CRepositoryDatabase::RemoveArchiveDirIfEmpty(a.dir.Dir(), ".."));
}

// The repair-aware tree loader over object files written for each case:
// recovery from the savepoint, reconstruction from the global repository
// list, object files naming another directory, the checks and fixes of the
// analysis modes, and how the global list is kept in step with a branch.
#include "../core/FileTestSupport.h"
#include "KRFileFaults.h"
#include "KRLogFront.h"
#include "RepoDbTestSupport.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMVersionInfo.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

constexpr uint32_t kNew = 0xFFFFFFFF;
constexpr uint32_t kGlobal = CRepositoryObj::kGlobalRepositoryListBranch;

struct Entry
{
    std::string name;
    std::string archive;
    uint32_t recordID = kNew;
};

// One stored repository of one branch.
struct Node
{
    std::string name;
    std::string archive;
    uint32_t branch;
    std::vector<Entry> subs;
    std::vector<std::string> files;
    uint32_t recordID = kNew;
};

struct Mainline : InitialisedMainline
{
    CKRString PathOf(const std::string& archive, uint32_t branch) const
    {
        std::string name = archive + (branch == 0 ? "" : "_" + std::to_string(branch)) + ".rpo";
        return dir.File(archive + "/" + name);
    }

    void Write(const Node& node) const
    {
        fs::create_directories(dir.Path(node.archive));
        CRepositoryObj obj;
        obj.m_nDBRecordID = node.recordID;
        obj.m_name = CKRString(CKRString::kConstructUTF8, node.name.c_str());
        obj.m_archiveBaseName = node.archive.c_str();
        obj.m_nBranchID = node.branch;
        for (const std::string& name : node.files) {
            auto* file = new CRepositoryFile;
            file->m_name = CKRString(CKRString::kConstructUTF8, name.c_str());
            ASSERT_TRUE(obj.AddRepositoryFile(file, true));
        }
        for (const Entry& entry : node.subs) {
            auto* sub = new CRepositoryObj;
            sub->m_nDBRecordID = entry.recordID;
            sub->m_name = CKRString(CKRString::kConstructUTF8, entry.name.c_str());
            sub->m_archiveBaseName = entry.archive.c_str();
            ASSERT_TRUE(obj.AddSubRepositoryObj(sub, true));
        }
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(PathOf(node.archive, node.branch), obj, false));
    }

    // Damages the type letter of an object file; the rest stays whole.
    void DamageTypeLetter(const std::string& archive, uint32_t branch) const
    {
        const std::string path(PathOf(archive, branch).GetSafeStringPtr());
        std::string bytes = ReadBytes(path);
        bytes[1] = 'v';
        WriteBytes(path, bytes);
    }

    void Remove(const std::string& archive, uint32_t branch) const
    {
        ASSERT_TRUE(fs::remove(PathOf(archive, branch).GetSafeStringPtr()));
    }
};

// A root as its branch record names it.
void SetUpRoot(CRepositoryObj& root, uint32_t branch, const char* name = "Main", const char* archive = "aaaaaaaa")
{
    root.m_nBranchID = branch;
    root.m_name = name;
    root.m_archiveBaseName = archive;
}

// The global list's root in memory, with bare entries for its repositories.
void SetUpGlobalRoot(CRepositoryObj& global, const std::vector<Entry>& entries)
{
    SetUpRoot(global, kGlobal);
    for (const Entry& e : entries) {
        auto* entry = new CRepositoryObj;
        entry->m_name = e.name.c_str();
        entry->m_archiveBaseName = e.archive.c_str();
        ASSERT_TRUE(global.AddSubRepositoryObj(entry, false));
    }
}

CRepositoryObj* Sub(const CRepositoryObj& obj, const char* name)
{
    return obj.m_subRepositories.FetchRepositoryObjAt(obj.m_subRepositories.FindIndexOfName(name));
}

std::string SubNames(const CRepositoryObj& obj)
{
    std::string names;
    for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i)
        names += std::string(i > 1 ? "," : "") + obj.m_subRepositories.FetchRepositoryObjAt(i)->m_name.GetSafeStringPtr();
    return names;
}

std::string FileNames(const CRepositoryObj& obj)
{
    std::string names;
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i)
        names += std::string(i > 1 ? "," : "") + obj.m_files.FetchRepositoryFileAt(i)->m_name.GetSafeStringPtr();
    return names;
}

const char* ByMode(int mode, const char* willText, const char* wasText)
{
    return mode == 1 ? willText : wasText;
}

// The global list: Main > src > {a, b, c}.
void WriteGlobalList(const Mainline& m)
{
    m.Write({"Main", "aaaaaaaa", kGlobal, {{"src", "aaaaaaab"}}, {}});
    m.Write({"src", "aaaaaaab", kGlobal, {{"a", "aaaaaaac"}, {"b", "aaaaaaad"}, {"c", "aaaaaaae"}}, {}});
    m.Write({"a", "aaaaaaac", kGlobal, {}, {}});
    m.Write({"b", "aaaaaaad", kGlobal, {}, {}});
    m.Write({"c", "aaaaaaae", kGlobal, {}, {}});
}
}  // namespace

TEST(TreeLoader, UnreadableRepositoryComesBackFromItsSavepoint)
{
    for (int mode : {1, 2}) {
        Mainline m;
        m.Write({"Main", "aaaaaaaa", 0, {{"src", "aaaaaaab"}}, {"README"}});
        m.Write({"src", "aaaaaaab", 0, {}, {"old.c"}});
        m.Write({"src", "aaaaaaab", 0, {}, {"new.c"}});  // the first one is now the savepoint
        m.Remove("aaaaaaab", 0);

        LogCapture log;
        CRepositoryObj root;
        SetUpRoot(root, 0);
        ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, nullptr, mode, true, nullptr, nullptr)) << mode;
        const CRepositoryObj* src = Sub(root, "src");
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(src->m_nLoadStatus, CRepositoryObj::kLoadedFromSavepoint);
        EXPECT_EQ(FileNames(*src), "old.c");
        EXPECT_EQ(src->m_nFileChecksum, 0u);  // written back whole by a repair
        EXPECT_NE(root.m_nFileChecksum, 0u);
        EXPECT_TRUE(log.Has(5, "Main/src  had a problem.")) << mode;
        EXPECT_TRUE(log.Has(1, ByMode(mode,
                                      "  - Repository will be recovered from last internal savepoint. Some data will be lost.",
                                      "  - Repository recovered from last internal savepoint. Some data lost.")))
            << mode;
    }
}

// A savepoint older than a rename: the repository recovered from it keeps
// the name its parent's entry gives it. In the global list the old name is
// a renamed entry beside it, which it would otherwise duplicate.
TEST(TreeLoader, RepositoryRecoveredFromASavepointKeepsItsEntrysName)
{
    for (const uint32_t branch : {0u, kGlobal}) {
        SCOPED_TRACE(branch);
        Mainline m;
        std::vector<Entry> subs{{"tools", "aaaaaaab"}};
        if (branch == kGlobal)
            subs.push_back({"util", "aaaaaaab", 0});  // the renamed entry of the old name
        m.Write({"Main", "aaaaaaaa", branch, subs, {}});
        m.Write({"util", "aaaaaaab", branch, {}, {"old.c"}});
        m.Write({"tools", "aaaaaaab", branch, {}, {"new.c"}});  // renamed: "util" is now the savepoint
        m.Remove("aaaaaaab", branch);

        LogCapture log;
        CRepositoryObj root;
        SetUpRoot(root, branch);
        ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, nullptr, 2, true, nullptr, nullptr));
        EXPECT_EQ(SubNames(root), branch == kGlobal ? "tools,util" : "tools");
        const CRepositoryObj* tools = Sub(root, "tools");
        ASSERT_NE(tools, nullptr);
        EXPECT_EQ(tools->m_nLoadStatus, CRepositoryObj::kLoadedFromSavepoint);
        EXPECT_EQ(FileNames(*tools), "old.c");
    }
}

TEST(TreeLoader, PlainLoadFailsOnAMissingRepository)
{
    Mainline m;
    m.Write({"Main", "aaaaaaaa", 0, {{"src", "aaaaaaab"}, {"zz", "aaaaaaac"}}, {}});
    m.Write({"zz", "aaaaaaac", 0, {}, {"z.c"}});
    LogCapture log;
    CRepositoryObj root;
    SetUpRoot(root, 0);
    EXPECT_FALSE(m.db.ReadRepositoryObj(root, true, nullptr, 0, false, nullptr, nullptr));
    EXPECT_TRUE(log.Has(1, "Error loading repository: Main/src - failed to load from archive location [aaaaaaab] "
                           "referenced from [aaaaaaaa] BranchID: 0"));
    EXPECT_EQ(log.Count(5), 0);  // a plain load reports no problem of the analysis
    EXPECT_EQ(Sub(root, "zz")->m_files.GetCount(), 0u) << "the load stops at the first failure";
}

// Without savepoint a repository of a branch is rebuilt from the global
// list's entries whose object files the branch has. In the base branch a
// missing file keeps its entry; a damaged one is rebuilt too, so that its
// whole sub-repositories stay in the branch.
TEST(TreeLoader, ReconstructionFromTheGlobalList)
{
    struct Case
    {
        uint32_t branch;
        bool damaged;  // the object file is there, but not readable; else it is missing
        int mode;
        uint16_t status;
        std::string subs;
        const char* text;
    };
    const Case cases[] = {
        {5, false, 1, CRepositoryObj::kReconstructed, "a,b",
         "  - Repository will be reconstructed from global repository list. Some data will be lost."},
        {5, false, 2, CRepositoryObj::kReconstructed, "a,b",
         "  - Repository reconstructed from global repository list. Some data lost."},
        {5, true, 2, CRepositoryObj::kReconstructed, "a,b",
         "  - Repository reconstructed from global repository list. Some data lost."},
        // Nothing to rebuild from: the entry of the missing file stays.
        {0, false, 1, CRepositoryObj::kUnreadable, "", nullptr},
        {0, false, 2, CRepositoryObj::kUnreadable, "", nullptr},
        {0, true, 1, CRepositoryObj::kReconstructed, "a,b",
         "  - Repository will be reconstructed from global repository list. Some data will be lost."},
        {0, true, 2, CRepositoryObj::kReconstructed, "a,b",
         "  - Repository reconstructed from global repository list. Some data lost."},
    };
    for (const Case& c : cases) {
        Mainline m;
        WriteGlobalList(m);
        m.Write({"Main", "aaaaaaaa", c.branch, {{"src", "aaaaaaab"}}, {}});
        m.Write({"a", "aaaaaaac", c.branch, {}, {"a.c"}});
        m.Write({"b", "aaaaaaad", c.branch, {}, {"b.c"}});
        if (c.damaged) {
            // Written once (no savepoint), then damaged.
            m.Write({"src", "aaaaaaab", c.branch, {{"a", "aaaaaaac"}, {"b", "aaaaaaad"}}, {"src.c"}});
            m.DamageTypeLetter("aaaaaaab", c.branch);
        }

        CRepositoryObj global;
        SetUpRoot(global, kGlobal);
        ASSERT_TRUE(m.db.ReadRepositoryObj(global, true, nullptr, 0, true, nullptr, nullptr));
        LogCapture log;
        CRepositoryObj root;
        SetUpRoot(root, c.branch);
        SCOPED_TRACE(c.branch * 100 + c.damaged * 10 + c.mode);
        ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, &global, c.mode, true, nullptr, nullptr));
        const CRepositoryObj* src = Sub(root, "src");
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(src->m_nLoadStatus, c.status);
        EXPECT_EQ(SubNames(*src), c.subs);
        if (!c.subs.empty()) {
            EXPECT_EQ(FileNames(*Sub(*src, "b")), "b.c") << "the rebuilt entries are loaded";
        }
        if (c.text != nullptr) {
            EXPECT_TRUE(log.Has(5, "Main/src  had a problem."));
            EXPECT_TRUE(log.Has(1, c.text));
        } else {
            EXPECT_EQ(log.Count(5), 0);
            const std::string path(m.PathOf("aaaaaaab", 0).GetSafeStringPtr());
            EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem,
                                "Cannot find " + path + ". The repository's entry is left as it is."));
        }
        EXPECT_EQ(SubNames(*Sub(global, "src")), "a,b,c") << "the global list keeps its entries";
    }
}

// A branch's root, of the base branch or another, whose object file is
// missing or damaged and has no savepoint is left as it is, for a restore:
// emptied and written back, or rebuilt from the global list's entries, it
// would take its own files out of the branch (and a compact would purge
// what they name). With a savepoint it is recovered from it as before.
TEST(TreeLoader, RootWithNothingToRecoverItFromIsLeftAsItIs)
{
    enum class Fault
    {
        Damaged,
        Missing,
        MissingWithSavepoint
    };
    for (const uint32_t branch : {0u, 5u}) {
        for (const Fault fault : {Fault::Damaged, Fault::Missing, Fault::MissingWithSavepoint}) {
            for (int mode : {1, 2}) {
                SCOPED_TRACE("branch " + std::to_string(branch) + ", fault " + std::to_string(static_cast<int>(fault)) +
                             ", mode " + std::to_string(mode));
                Mainline m;
                m.Write({"Main", "aaaaaaaa", kGlobal, {{"src", "aaaaaaab"}}, {}});
                m.Write({"src", "aaaaaaab", kGlobal, {}, {}});
                m.Write({"src", "aaaaaaab", branch, {}, {"s.c"}});
                m.Write({"Main", "aaaaaaaa", branch, {{"src", "aaaaaaab"}}, {"README"}});
                if (fault == Fault::MissingWithSavepoint)  // written twice: the first stays as the savepoint
                    m.Write({"Main", "aaaaaaaa", branch, {{"src", "aaaaaaab"}}, {"README", "main.c"}});
                const std::string path(m.PathOf("aaaaaaaa", branch).GetSafeStringPtr());
                if (fault == Fault::Damaged)
                    m.DamageTypeLetter("aaaaaaaa", branch);
                else
                    m.Remove("aaaaaaaa", branch);
                const bool there = fault == Fault::Damaged;
                const std::string bytes = there ? ReadBytes(path) : std::string();

                CRepositoryObj global;
                SetUpRoot(global, kGlobal);
                ASSERT_TRUE(m.db.ReadRepositoryObj(global, true, nullptr, 0, true, nullptr, nullptr));
                LogCapture log;
                CRepositoryObj root;
                SetUpRoot(root, branch);
                ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, &global, mode, true, nullptr, nullptr));
                if (fault == Fault::MissingWithSavepoint) {
                    EXPECT_EQ(root.m_nLoadStatus, CRepositoryObj::kLoadedFromSavepoint);
                    EXPECT_EQ(FileNames(root), "README");
                    EXPECT_TRUE(log.Has(1, ByMode(mode,
                                                  "  - Repository will be recovered from last internal savepoint. Some "
                                                  "data will be lost.",
                                                  "  - Repository recovered from last internal savepoint. Some data "
                                                  "lost.")));
                    continue;
                }
                EXPECT_EQ(root.m_nLoadStatus, CRepositoryObj::kUnreadable);
                EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem, "  - Nothing to recover the branch's root from: " +
                                                                    path +
                                                                    " is left as it is and needs to be restored from a "
                                                                    "backup."));
                EXPECT_FALSE(log.Has(1, ByMode(mode, "  - Repository will be removed from branch.",
                                               "  - Repository removed from branch.")));
                EXPECT_FALSE(log.Has(1, ByMode(mode,
                                               "  - Repository will be reconstructed from global repository list. Some "
                                               "data will be lost.",
                                               "  - Repository reconstructed from global repository list. Some data "
                                               "lost.")));
                // A repair's write of the tree leaves the file as it is.
                ASSERT_TRUE(m.db.WriteRepositoryObj(root, true, false));
                EXPECT_EQ(there ? ReadBytes(path) : std::string(), bytes);
                EXPECT_EQ(Exists(path), there);
            }
        }
    }
}

// An object file that holds another repository's contents (another
// directory's, or one whose directory name matches only up to a NUL, a
// damaged length) is never taken as the entry's file. Its savepoint comes
// back when it is this repository's own copy, as for a file that cannot be
// read; a savepoint that is another's too is never taken, and the
// repository leaves its branch.
TEST(TreeLoader, ObjectFileOfAnotherDirectoryComesBackOnlyFromItsOwnSavepoint)
{
    for (const CKRString& other : {CKRString("zzzzzzzz"), CKRString("aaaaaaab\0\0\0\0", 12)}) {
        for (const bool savepointIsAnothers : {false, true}) {
            SCOPED_TRACE(testing::Message() << other.GetLength() << " " << savepointIsAnothers);
            Mainline m;
            m.Write({"Main", "aaaaaaaa", 0, {{"src", "aaaaaaab"}}, {}});
            m.Write({"src", "aaaaaaab", 0, {}, {"saved.c"}});
            // Then the file is replaced by one that names another directory.
            CRepositoryObj stranger;
            stranger.m_name = "src";
            stranger.m_archiveBaseName = other;
            ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(m.PathOf("aaaaaaab", 0), stranger, false));
            const std::string savepoint = m.dir.Path("aaaaaaab/aaaaaaab.rp~");
            ASSERT_TRUE(Exists(savepoint));
            if (savepointIsAnothers)
                WriteBytes(savepoint, ReadBytes(m.PathOf("aaaaaaab", 0).GetSafeStringPtr()));
            const std::string expected =
                std::string("Repository database file error, File contents not as expected: [") +
                m.PathOf("aaaaaaab", 0).GetSafeStringPtr() + "]";

            for (int mode : {0, 2}) {
                LogCapture log;
                CRepositoryObj root;
                SetUpRoot(root, 0);
                EXPECT_EQ(m.db.ReadRepositoryObj(root, true, nullptr, mode, false, nullptr, nullptr), mode != 0)
                    << mode;
                EXPECT_TRUE(log.Has(1, expected)) << mode;
                const CRepositoryObj* src = Sub(root, "src");
                EXPECT_EQ(src->m_archiveBaseName.GetLength(), 8u);
                EXPECT_STREQ(src->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaab");
                if (mode != 2)
                    continue;
                if (savepointIsAnothers) {
                    EXPECT_EQ(src->m_files.GetCount(), 0u);
                    EXPECT_EQ(src->m_nLoadStatus, CRepositoryObj::kNotLoaded);
                    EXPECT_TRUE(log.Has(1, "  - Repository removed from branch."));
                    EXPECT_FALSE(log.HasPrefix(1, "  - Repository recovered from last internal savepoint"));
                } else {
                    EXPECT_EQ(FileNames(*src), "saved.c");
                    EXPECT_EQ(src->m_nLoadStatus, CRepositoryObj::kLoadedFromSavepoint);
                    EXPECT_TRUE(log.Has(1, "  - Repository recovered from last internal savepoint. Some data lost."));
                    EXPECT_TRUE(log.Has(1, "  - The damaged file was set aside as aaaaaaab.rpo.bad."));
                }
            }
        }
    }
}

TEST(TreeLoader, DuplicateConflictingAndSelfEntriesAreRemoved)
{
    for (int mode : {1, 2}) {
        Mainline m;
        m.Write({"Main",
                 "aaaaaaaa",
                 0,
                 {{"lib", "aaaaaaac"},
                  {"lib", "aaaaaaac"},          // same name, same directory: a duplicate
                  {"other", "aaaaaaac"},        // another name, same directory: a conflict
                  {"old", "aaaaaaac", 0},       // a renamed entry may share the directory
                  {"loop", "AAAAAAAA"}},        // the repository itself
                 {}});
        LogCapture log;
        CRepositoryObj root;
        SetUpRoot(root, 0);
        ASSERT_TRUE(m.db.ReadRepositoryObj(root, false, nullptr, mode, false, nullptr, nullptr));
        EXPECT_EQ(SubNames(root), "lib,old") << mode;
        EXPECT_EQ(log.Count(5), 3) << mode;
        EXPECT_TRUE(log.Has(5, "Main  had a problem."));
        EXPECT_TRUE(log.Has(1, std::string(ByMode(mode, " - Duplicate sub-repo entry will be removed: ",
                                                  " - Duplicate sub-repo entry was removed: ")) + "lib"));
        EXPECT_TRUE(log.Has(1, std::string(ByMode(mode, " - Conflicting sub-repo entry will be removed: ",
                                                  " - Conflicting sub-repo entry was removed: ")) + "other"));
        EXPECT_TRUE(log.Has(1, std::string(ByMode(mode,
                                                  " - Repository contains itself as a sub-repo. Sub-repo entry will be removed: ",
                                                  " - Repository contains itself as a sub-repo. Sub-repo entry was removed: ")) +
                                   "loop"));
    }
    // A plain load takes the entries as they are.
    Mainline m;
    m.Write({"Main", "aaaaaaaa", 0, {{"lib", "aaaaaaac"}, {"lib", "aaaaaaac"}}, {}});
    CRepositoryObj root;
    SetUpRoot(root, 0);
    ASSERT_TRUE(m.db.ReadRepositoryObj(root, false, nullptr, 0, false, nullptr, nullptr));
    EXPECT_EQ(SubNames(root), "lib,lib");
}

TEST(TreeLoader, NamesAndVersionRecordsAreFixedInMemory)
{
    Mainline m;
    m.Write({"Main", "aaaaaaaa", 0, {{"src", "aaaaaaab"}, {"a/b", "aaaaaaac"}}, {}});
    m.Write({"source", "aaaaaaab", 0, {}, {}});  // its parent calls it "src"
    m.Write({"a/b", "aaaaaaac", 0, {}, {}});
    {
        // A renamed file whose name holds '/', and a file holding the
        // record of version 2 twice.
        CRepositoryObj lib;
        ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(m.PathOf("aaaaaaac", 0), lib, false, true, false, nullptr));
        auto* renamed = new CRepositoryFile;
        renamed->m_name = "x/y.c";
        CVKDateTime when;
        when.SetDateTime(2008, 1, 6, 12, 0, 0);
        renamed->SetExtendedInfo(new CRepositoryFileExtendedInfo("x.c", when));
        auto* doubled = new CRepositoryFile;
        doubled->m_name = "d.c";
        doubled->m_currentVersion = "2";
        for (const char* version : {"1", "2", "2"})
            doubled->m_versions.AddNonInheritedSimpleVersionInfo(version, version, 0, when, 1);
        doubled->m_versions.FetchSCMVersionInfoAt(3)->m_internalVersion = "kept";
        ASSERT_TRUE(lib.AddRepositoryFile(renamed, true) && lib.AddRepositoryFile(doubled, true));
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(m.PathOf("aaaaaaac", 0), lib, false));
    }

    LogCapture log;
    CRepositoryObj root;
    SetUpRoot(root, 0);
    unsigned int visited = 0;
    static unsigned int* counter = nullptr;
    counter = &visited;
    ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, nullptr, 2, false, [](void*) { ++*counter; }, nullptr));
    EXPECT_EQ(visited, 3u);
    EXPECT_EQ(SubNames(root), "a_b,source") << "names as read; the parent takes them when written";
    EXPECT_TRUE(log.Has(5, "Main/source  had a problem."));
    EXPECT_TRUE(log.Has(1, "  - Sub-Repository name inconsistency was fixed."));
    EXPECT_TRUE(log.Has(1, " - Sub-Repository name containing '/' was changed to: a_b"));
    EXPECT_TRUE(log.Has(1, " - File name containing '/' was changed to: x_y.c"));
    EXPECT_TRUE(log.Has(1, " - Duplicate versioninfo record was removed for file: d.c  version: 2"));
    const CRepositoryObj* lib = Sub(root, "a_b");
    const CRepositoryFile* doubled = lib->m_files.FetchRepositoryFileAt(1);
    ASSERT_EQ(doubled->m_versions.GetCount(), 2u);
    EXPECT_STREQ(doubled->m_versions.FetchSCMVersionInfoAt(2)->m_internalVersion.GetSafeStringPtr(), "kept");
}

// A repository's or a file's name that is not valid text (a damaged byte)
// is reported as such, unresolved: the name it had is not known, so it is
// left as it is, in analysis and repair alike.
TEST(TreeLoader, NamesThatAreNotValidTextAreReportedAndKept)
{
    const std::string badRepository("sr\xC3" "c");
    const std::string badFile("ma\x01in.c");
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Mainline m;
        m.Write({"Main", "aaaaaaaa", 0, {{badRepository, "aaaaaaab"}}, {badFile, "ok.c"}});
        m.Write({badRepository, "aaaaaaab", 0, {}, {}});

        LogCapture log;
        CRepositoryObj root;
        SetUpRoot(root, 0);
        ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, nullptr, mode, false, nullptr, nullptr));
        // Shown with its bytes that are not text as "\xNN".
        EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem,
                            "Main/sr\\xC3c: the repository's name is not valid text; it is left as it is."));
        EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem,
                            "Main/ma\\x01in.c: the file's name is not valid text; it is left as it is."));
        EXPECT_FALSE(log.Has(5, "Main  had a problem."));
        EXPECT_EQ(SubNames(root), badRepository);
        EXPECT_EQ(FileNames(root), badFile + ",ok.c");
    }
}

// A repository name that is not valid text, in a parent's entry or in the
// repository's own file, is reported where it stands and never taken into
// another file: not into the global list (as a new or a renamed entry), not
// into the parent whose entry holds a valid name.
TEST(TreeLoader, NamesThatAreNotValidTextAreNeverCopiedIntoOtherFiles)
{
    const std::string bad("sr\xC3" "c");
    for (const bool inParentsEntry : {true, false}) {
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::string(inParentsEntry ? "parent's entry" : "own file") + ", mode " +
                         std::to_string(mode));
            Mainline m;
            m.Write({"Main", "aaaaaaaa", kGlobal, {{"src", "aaaaaaab"}}, {}});
            m.Write({"src", "aaaaaaab", kGlobal, {}, {}});
            m.Write({"Main", "aaaaaaaa", 0, {{inParentsEntry ? bad : "src", "aaaaaaab"}}, {}});
            m.Write({inParentsEntry ? "src" : bad, "aaaaaaab", 0, {}, {"a.c"}});

            CRepositoryObj global;
            SetUpRoot(global, kGlobal);
            ASSERT_TRUE(m.db.ReadRepositoryObj(global, true, nullptr, mode, false, nullptr, nullptr));
            LogCapture log;
            CRepositoryObj root;
            SetUpRoot(root, 0);
            ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, &global, mode, false, nullptr, nullptr));
            EXPECT_EQ(SubNames(global), "src");
            EXPECT_EQ(SubNames(root), "src");
            if (!inParentsEntry) {
                EXPECT_TRUE(log.Has(1, ByMode(mode,
                                              "Main/sr\\xC3c: the repository's name is not valid text; it will be "
                                              "given its entry's name [src].",
                                              "Main/sr\\xC3c: the repository's name is not valid text; it was given "
                                              "its entry's name [src].")));
            } else {
                EXPECT_TRUE(log.Has(1, ByMode(mode, "  - Sub-Repository name inconsistency will be fixed.",
                                              "  - Sub-Repository name inconsistency was fixed.")));
            }
        }
    }
}

// A directory that the global list names only under renamed entries gets
// one entry back as current. An analysis writes nothing; a repair also
// writes the entry's object file with its content kept.
TEST(TreeLoader, GlobalListEntryLeftOnlyRenamedGetsItsRecordIdBack)
{
    for (int mode : {1, 2}) {
        Mainline m;
        m.Write({"Main", "aaaaaaaa", kGlobal, {{"was", "aaaaaaab", 0}}, {}});
        m.Write({"was", "aaaaaaab", kGlobal, {{"deep", "aaaaaaac"}}, {}, 0});
        m.Write({"deep", "aaaaaaac", kGlobal, {}, {}});
        const Bytes before = ReadAll(m.PathOf("aaaaaaab", kGlobal).GetSafeStringPtr());

        LogCapture log;
        CRepositoryObj global;
        SetUpRoot(global, kGlobal);
        ASSERT_TRUE(m.db.ReadRepositoryObj(global, true, nullptr, mode, false, nullptr, nullptr));
        const CRepositoryObj* was = Sub(global, "was");
        EXPECT_EQ(SubNames(*was), "deep") << "loaded once it is current";
        const char* text = mode == 1 ? "Global repository list contained only a renamed entry for a repository "
                                       "[aaaaaaab]. Will remove renamed flag."
                                     : "Global repository list contained only a renamed entry for a repository "
                                       "[aaaaaaab]. Removing renamed flag.";
        EXPECT_TRUE(log.Has(1, text)) << mode;

        CRepositoryObj stored;
        ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(m.PathOf("aaaaaaab", kGlobal), stored, false, false,
                                                               false, nullptr));
        if (mode == 1) {
            EXPECT_EQ(ReadAll(m.PathOf("aaaaaaab", kGlobal).GetSafeStringPtr()), before);
        } else {
            EXPECT_EQ(stored.m_nDBRecordID, kNew);
            EXPECT_EQ(SubNames(stored), "deep");
        }
    }
}

// When the entry's own object file already holds the record id the fix
// gives it, the repair leaves the file as it is: rewriting it would replace
// its savepoint with the same bytes and lose the older state it holds.
TEST(TreeLoader, FixOfARenamedMarkLeavesAnUnchangedObjectFileAndItsSavepoint)
{
    Mainline m;
    m.Write({"Main", "aaaaaaaa", kGlobal, {{"was", "aaaaaaab", 0}}, {}});
    m.Write({"was", "aaaaaaab", kGlobal, {{"old", "aaaaaaac"}}, {}});
    m.Write({"was", "aaaaaaab", kGlobal, {{"deep", "aaaaaaac"}}, {}});
    m.Write({"deep", "aaaaaaac", kGlobal, {}, {}});
    const std::string path(m.PathOf("aaaaaaab", kGlobal).GetSafeStringPtr());
    const std::string savepoint = path.substr(0, path.size() - 4) + ".rp~";
    const Bytes before = ReadAll(path);
    const Bytes savedBefore = ReadAll(savepoint);
    ASSERT_NE(before, savedBefore);

    LogCapture log;
    CRepositoryObj global;
    SetUpRoot(global, kGlobal);
    ASSERT_TRUE(m.db.ReadRepositoryObj(global, true, nullptr, 2, false, nullptr, nullptr));
    EXPECT_TRUE(log.Has(1, "Global repository list contained only a renamed entry for a repository [aaaaaaab]. "
                           "Removing renamed flag."));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(ReadAll(savepoint), savedBefore);
}

// When the entry's own object file cannot be written, the mark stays: the
// finding is reported unresolved, the file is left as it was, and the entry
// keeps its renamed mark, so that no write of the list takes it off alone.
TEST(TreeLoader, FixOfARenamedMarkWhoseObjectFileCannotBeWrittenIsUnresolved)
{
    Mainline m;
    m.Write({"Main", "aaaaaaaa", kGlobal, {{"was", "aaaaaaab", 0}}, {}});
    m.Write({"was", "aaaaaaab", kGlobal, {{"deep", "aaaaaaac"}}, {}, 0});
    m.Write({"deep", "aaaaaaac", kGlobal, {}, {}});
    const std::string path(m.PathOf("aaaaaaab", kGlobal).GetSafeStringPtr());
    const Bytes before = ReadAll(path);

    LogCapture log;
    CRepositoryObj global;
    SetUpRoot(global, kGlobal);
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES, path);
        ASSERT_TRUE(m.db.ReadRepositoryObj(global, true, nullptr, 2, false, nullptr, nullptr));
    }
    EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem,
                        "Global repository list contained only a renamed entry for a repository [aaaaaaab]. The "
                        "renamed flag was not removed: " +
                            path + " could not be written."));
    EXPECT_FALSE(log.Has(1, "Global repository list contained only a renamed entry for a repository [aaaaaaab]. "
                            "Removing renamed flag."));
    EXPECT_FALSE(log.Has(1, "  - Sub-Repository record id inconsistency was fixed."));
    EXPECT_EQ(ReadAll(path), before);
    const CRepositoryObj* was = Sub(global, "was");
    ASSERT_NE(was, nullptr);
    EXPECT_EQ(was->m_nDBRecordID, 0u);
}

// The global list is an index of what the branches hold: an entry whose
// file is gone from its archive directory is dropped (the branches that
// hold its repository give it back). An entry whose directory is not there
// may name it wrongly: it stays, unresolved.
TEST(TreeLoader, GlobalListEntryWhoseFileIsGoneIsDropped)
{
    for (const bool folderThere : {true, false}) {
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::string(folderThere ? "folder there" : "folder gone") + ", mode " + std::to_string(mode));
            Mainline m;
            WriteGlobalList(m);
            m.Remove("aaaaaaad", kGlobal);
            if (!folderThere)
                fs::remove_all(m.dir.Path("aaaaaaad"));

            LogCapture log;
            CRepositoryObj global;
            SetUpRoot(global, kGlobal);
            ASSERT_TRUE(m.db.ReadRepositoryObj(global, true, nullptr, mode, false, nullptr, nullptr));
            const CRepositoryObj* src = Sub(global, "src");
            ASSERT_NE(src, nullptr);
            const CRepositoryObj* b = Sub(*src, "b");
            ASSERT_NE(b, nullptr);
            const std::string path(m.PathOf("aaaaaaad", kGlobal).GetSafeStringPtr());
            const bool leftAsItIs = log.Has(kLogLevelUnresolvedProblem,
                                            "Cannot find " + path + ". The repository's entry is left as it is.");
            if (folderThere) {
                EXPECT_EQ(b->m_nLoadStatus, CRepositoryObj::kNotLoaded) << "dropped when the list is written";
                EXPECT_FALSE(leftAsItIs);
                EXPECT_TRUE(log.Has(1, ByMode(mode, "  - Repository will be removed from branch.",
                                              "  - Repository removed from branch.")));
            } else {
                EXPECT_EQ(b->m_nLoadStatus, CRepositoryObj::kUnreadable);
                EXPECT_TRUE(leftAsItIs);
            }
        }
    }
}

TEST(TreeLoader, GlobalListFollowsTheBranch)
{
    Mainline m;
    m.Write({"Main", "aaaaaaaa", 0, {{"src", "aaaaaaab"}, {"new", "aaaaaaac"}, {"gone", "aaaaaaad"}, {"lib", "aaaaaaaf"}}, {}});
    m.Write({"src", "aaaaaaab", 0, {}, {}});
    m.Write({"new", "aaaaaaac", 0, {}, {}});
    m.Write({"lib", "aaaaaaaf", 0, {}, {}});

    // In memory: src was renamed from "source"; lib is listed with another
    // directory; new and gone are unknown.
    CRepositoryObj global;
    SetUpGlobalRoot(global, {{"source", "aaaaaaab"}, {"lib", "aaaaaaae"}});

    LogCapture log;
    CRepositoryObj root;
    SetUpRoot(root, 0);
    ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, &global, 1, false, nullptr, nullptr));
    EXPECT_EQ(SubNames(global), "lib,new,source,src");
    EXPECT_EQ(Sub(global, "new")->m_nDBRecordID, kNew);
    EXPECT_EQ(Sub(global, "new")->m_nBranchID, kGlobal);
    EXPECT_EQ(Sub(global, "src")->m_nDBRecordID, 0u) << "the new name is a renamed entry";
    EXPECT_EQ(Sub(global, "source")->m_nDBRecordID, kNew);
    EXPECT_EQ(Sub(root, "gone")->m_nLoadStatus, CRepositoryObj::kUnreadable);  // missing: kept, not listed
    EXPECT_EQ(Sub(global, "lib")->m_nLoadStatus, CRepositoryObj::kSeveralArchiveDirs);
    EXPECT_TRUE(log.Has(1, "Main/lib  had a problem."));
    EXPECT_TRUE(log.Has(1, "repo with multiple archive dirs [aaaaaaae][aaaaaaaf]"));
}

// A damaged directory name in a parent's entry: the sub-repository's copy
// of the branch is intact in the directory its global entry names, and is
// read from there instead of the repository being removed from its branch.
TEST(TreeLoader, EntryWithADamagedDirectoryNameTakesItsGlobalEntrysDirectory)
{
    struct Row
    {
        const char* what;
        CKRString entryDirectory;
    };
    const Row rows[] = {
        {"zeroed", CKRString("\0\0\0\0\0\0\0\0", 8)},
        {"names a directory that is not there", CKRString("aaaaaaaz")},
        {"names another repository's directory", CKRString("aaaaaaac")},
    };
    for (const Row& row : rows) {
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::string(row.what) + " mode " + std::to_string(mode));
            Mainline m;
            m.Write({"docs", "aaaaaaad", 0, {{"lib", "aaaaaaac"}}, {}});
            m.Write({"lib", "aaaaaaac", 0, {}, {"lib.c"}});
            m.Write({"src", "aaaaaaab", 0, {}, {"main.c", "util.c"}});
            // Main's entry of src, written with its directory name damaged.
            CRepositoryObj main;
            SetUpRoot(main, 0);
            for (const auto& [name, directory] :
                 std::vector<std::pair<const char*, CKRString>>{{"docs", "aaaaaaad"}, {"src", row.entryDirectory}}) {
                auto* sub = new CRepositoryObj;
                sub->m_nDBRecordID = kNew;
                sub->m_name = name;
                sub->m_archiveBaseName = directory;
                ASSERT_TRUE(main.AddSubRepositoryObj(sub, true));
            }
            fs::create_directories(m.dir.Path("aaaaaaaa"));
            ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(m.PathOf("aaaaaaaa", 0), main, false));

            CRepositoryObj global;
            SetUpGlobalRoot(global, {{"docs", "aaaaaaad"}, {"src", "aaaaaaab"}});

            LogCapture log;
            CRepositoryObj root;
            SetUpRoot(root, 0);
            ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, &global, mode, false, nullptr, nullptr));
            const CRepositoryObj* src = Sub(root, "src");
            ASSERT_NE(src, nullptr);
            EXPECT_STREQ(src->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaab");
            EXPECT_EQ(src->m_archiveBaseName.GetLength(), 8u);
            EXPECT_EQ(FileNames(*src), "main.c,util.c");
            EXPECT_NE(src->m_nLoadStatus, CRepositoryObj::kNotLoaded);
            EXPECT_EQ(FileNames(*Sub(*Sub(root, "docs"), "lib")), "lib.c") << "the other repository is untouched";
            EXPECT_NE(Sub(global, "src")->m_nLoadStatus, CRepositoryObj::kSeveralArchiveDirs);
            EXPECT_TRUE(log.Has(1, "Main/src  had a problem."));
            EXPECT_TRUE(log.Has(1, std::string(ByMode(mode, "  - Its entry names", "  - Its entry named")) +
                                       " an archive directory that holds no copy of it; its copy in [aaaaaaab], the "
                                       "directory of the global repository list, " +
                                       ByMode(mode, "will be used.", "was used.")));
            EXPECT_FALSE(log.HasPrefix(1, "  - Repository removed from branch."));
            EXPECT_FALSE(log.HasPrefix(1, "  - Repository will be removed from branch."));
        }
    }
}

// Bytes after an object file's records: zeros are padding that a repair's
// rewrite drops; anything else may be records a damaged count no longer
// reaches (here Main's sub-repository count read as 0 with src's entry
// after it), so the file and everything below it are left as they are.
TEST(TreeLoader, BytesAfterTheRecordsAreDroppedOnlyWhenTheyAreZeros)
{
    for (const bool zeros : {true, false}) {
        SCOPED_TRACE(zeros ? "zeros" : "a sub-repository entry");
        Mainline m;
        m.Write({"Main", "aaaaaaaa", 0, {{"src", "aaaaaaab"}}, {"a.txt"}});
        m.Write({"src", "aaaaaaab", 0, {}, {"main.c"}});
        const std::string path = m.PathOf("aaaaaaaa", 0).GetSafeStringPtr();
        const Bytes withEntry = ReadAll(path);
        m.Write({"Main", "aaaaaaaa", 0, {}, {"a.txt"}});
        Bytes damaged = ReadAll(path);
        ASSERT_LT(damaged.size(), withEntry.size());
        const size_t extra = withEntry.size() - damaged.size();
        if (zeros)
            damaged.insert(damaged.end(), extra, 0);
        else
            damaged.insert(damaged.end(), withEntry.end() - static_cast<std::ptrdiff_t>(extra), withEntry.end());
        WriteAll(path, damaged);

        LogCapture log;
        CRepositoryObj root;
        SetUpRoot(root, 0);
        ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, nullptr, 2, true, nullptr, nullptr));
        ASSERT_TRUE(m.db.WriteRepositoryObj(root, true, true));
        EXPECT_TRUE(log.Has(1, "Repository database file error, " + std::to_string(extra) +
                                   " bytes follow the last record: " + path));
        if (zeros) {
            EXPECT_TRUE(log.Has(1, "  - The bytes after the last record were removed."));
            EXPECT_EQ(ReadAll(path).size(), damaged.size() - extra);
            EXPECT_EQ(FileNames(root), "a.txt");
        } else {
            EXPECT_EQ(root.m_nLoadStatus, CRepositoryObj::kUnreadable);
            EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem,
                                "  - They are not all zeros, so a repair keeps them and leaves the file as it is: "
                                "it needs to be restored from a backup."));
            EXPECT_FALSE(log.HasPrefix(1, "  - The bytes after the last record"));
            EXPECT_EQ(ReadAll(path), damaged) << "the file is left as it is";
        }
    }
}

// Zeros from inside the version records to past the records' end: the
// zeroed records read as version records whose local number is no number,
// and the zeros as bytes after the records. Those records are not whole:
// the repository's own savepoint, which holds them whole, is taken, and the
// damaged file is set aside. Without a savepoint the zeros are cut as after
// any file and the damaged numbers stay reported.
TEST(TreeLoader, ZerosThatReachIntoTheRecordsGiveWayToTheSavepoint)
{
    for (const bool savepoint : {true, false}) {
        SCOPED_TRACE(savepoint ? "savepoint" : "no savepoint");
        Mainline m;
        m.Write({"Main", "aaaaaaaa", 0, {{"src", "aaaaaaab"}}, {}});
        CRepositoryObj src;
        src.m_name = "src";
        src.m_archiveBaseName = "aaaaaaab";
        auto* file = new CRepositoryFile;
        file->m_name = "main.c";
        for (int v = 1; v <= 3; ++v)
            ASSERT_TRUE(file->m_versions.AddNonInheritedSimpleVersionInfo(CKRString() += v, CKRString("1.") += v - 1,
                                                                          0, CVKDateTime(), 1));
        ASSERT_TRUE(src.AddRepositoryFile(file, true));
        const CKRString path = m.PathOf("aaaaaaab", 0);
        fs::create_directories(m.dir.Path("aaaaaaab"));
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(path, src, false));
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(path, src, false));
        if (!savepoint)
            fs::remove(m.dir.Path("aaaaaaab/aaaaaaab.rp~"));
        std::string bytes = ReadBytes(path.GetSafeStringPtr());
        const size_t from = bytes.find("1.1");
        ASSERT_NE(from, std::string::npos);
        bytes.replace(from, bytes.size() - from, std::string(bytes.size() - from + 32, '\0'));
        WriteBytes(path.GetSafeStringPtr(), bytes);

        LogCapture log;
        CRepositoryObj root;
        SetUpRoot(root, 0);
        ASSERT_TRUE(m.db.ReadRepositoryObj(root, true, nullptr, 2, true, nullptr, nullptr));
        const CRepositoryObj* read = Sub(root, "src");
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->m_files.GetCount(), 1u) << log.All();
        const CSCMVersionInfoList& versions = read->m_files.FetchRepositoryFileAt(1)->m_versions;
        unsigned int valid = 0;
        for (unsigned int v = 1; v <= versions.GetCount(); ++v)
            valid += versions.FetchSCMVersionInfoAt(v)->HasValidLocalVersion() ? 1 : 0;
        if (savepoint) {
            EXPECT_EQ(read->m_nLoadStatus, CRepositoryObj::kLoadedFromSavepoint) << log.All();
            EXPECT_EQ(valid, 3u);
            EXPECT_TRUE(log.Has(1, "  - The zeros reach into the records before them, which read as numbers no "
                                   "writer stores."));
            EXPECT_TRUE(log.Has(1, "  - Repository recovered from last internal savepoint. Some data lost."));
            EXPECT_EQ(ReadBytes(std::string(path.GetSafeStringPtr()) + ".bad"), bytes);
        } else {
            EXPECT_LT(valid, 3u);
            EXPECT_TRUE(log.Has(1, "  - The bytes after the last record were removed.")) << log.All();
        }
    }
}

TEST(TreeLoader, TreeLeadingBackToAnAncestorStops)
{
    Mainline m;
    m.Write({"Main", "aaaaaaaa", 0, {{"a", "aaaaaaab"}}, {}});
    m.Write({"a", "aaaaaaab", 0, {{"back", "aaaaaaaa"}}, {}});
    LogCapture log;
    CRepositoryObj root;
    SetUpRoot(root, 0);
    EXPECT_FALSE(m.db.ReadRepositoryObj(root, true, nullptr, 0, false, nullptr, nullptr));
    EXPECT_TRUE(log.HasPrefix(1, "Repository database file error, repository tree is nested too deeply: ["));
}

TEST(TreeLoader, RefusedWhenTheDatabaseIsNotInitialised)
{
    CRepositoryDatabase db;
    LogCapture log;
    CRepositoryObj root;
    SetUpRoot(root, 0);
    EXPECT_FALSE(db.ReadRepositoryObj(root, true, nullptr, 0, false, nullptr, nullptr));
    EXPECT_TRUE(log.Has(2, "Repository database not initialized. "));
}

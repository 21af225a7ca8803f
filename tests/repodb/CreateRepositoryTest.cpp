/*
 * Creates mainlines in scratch directories through CreateRepositoryWithDefaults and checks the
 * result from two sides: the raw bytes and directory tree on disk, and what CRepositoryDatabase
 * reads back from them. The creation tests start from a fresh directory, and those that go on to
 * use the database initialize it over the new files. Further tests cover refusal and rollback,
 * where the tree listing shows what remains, and the rules that turn a mainline name into a file
 * stem.
 */
#include "RepoDbTestSupport.h"

#include "BaseRepositorySecurity.h"
#include "CommandOutput.h"
#include "KRFileFaults.h"
#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "SCMBranch.h"
#include "RepositoryObj.h"
#include "SCMEventList.h"
#include "SCMLabel.h"
#include "VKDateTime.h"

#include <cerrno>
#include <filesystem>
#include <set>

using namespace repodbtest;

namespace
{
// Paths are relative to the root and directories end in "/", so an empty directory such as
// "aaaaaaaa/data/" still shows up. The set removes any dependence on iteration order, and an empty
// root gives an empty set.
std::set<std::string> Tree(const std::string& root)
{
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries.insert(std::filesystem::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return entries;
}

// A fixed moment lets the date stored in the creation event be compared for equality.
CVKDateTime When()
{
    CVKDateTime when;
    when.SetDateTime(2008, 1, 6, 10, 0, 0);
    return when;
}

// Gives an independent reference encoding by running Python. The text is placed between single
// quotes in a shell command, so it must not contain a single quote itself. The result has no
// "xn--" prefix; callers add it.
std::string PythonPunycode(const std::string& utf8)
{
    const std::string command = "/usr/bin/python3 -c \"import sys;print(sys.argv[1].encode('punycode').decode())\" '" +
                                utf8 + "'";
    std::string out = CommandOutput(command);
    // Python's print ends its output with a newline, which would break the string comparison.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
}  // namespace

TEST(CreateRepository, NewMainlineHasExactlyTheDefaultFileSet)
{
    ScratchDir dir;
    const CVKDateTime when = When();
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), "Main", "first", "ann", &when,
                                                                  false));
    // The set is compared as a whole, so an extra leftover file fails the test just as a missing
    // one does. The suffix 4294967294 is 0xFFFFFFFE in decimal.
    const std::set<std::string> expected = {
        "Main_base.rpo",     "Main_lbls.rpo",
        "Main_security.rpo", "Main_uniq.rpo",
        "aaaaaaaa/",         "aaaaaaaa/data/",
        "aaaaaaaa/aaaaaaaa.rpo", "aaaaaaaa/aaaaaaaa_4294967294.rpo",
        "aaaaaaaa/aaaaaaaa_event.rpo",
    };
    EXPECT_EQ(Tree(dir.Path()), expected);

    EXPECT_EQ(ReadAll(dir.Path("Main_lbls.rpo")), (Bytes{0x02, 0x6C, 0, 0, 0, 0}));
    // No branch overrides; branch 0 uses the default security.
    EXPECT_EQ(ReadAll(dir.Path("Main_security.rpo")), (Bytes{0x02, 0x73, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // The name follows a four-byte little-endian length: 8, 0, 0, 0 and then eight letters with no
    // terminator.
    EXPECT_EQ(ReadAll(dir.Path("Main_uniq.rpo")),
              (Bytes{0x01, 0x75, 0x08, 0, 0, 0, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'}));
    // Base and object files: version, letter, the empty request-buffer header.
    const Bytes header{0x67, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0};
    for (const auto& [file, version, letter] :
         {std::tuple{"Main_base.rpo", 12, 'b'}, std::tuple{"aaaaaaaa/aaaaaaaa.rpo", 8, 'r'},
          std::tuple{"aaaaaaaa/aaaaaaaa_4294967294.rpo", 8, 'r'}}) {
        const Bytes bytes = ReadAll(dir.Path(file));
        // Two leading bytes plus the eleven-byte header make 13. Stopping here on a shorter file
        // keeps the slice below from running past the end.
        ASSERT_GE(bytes.size(), 13u) << file;
        EXPECT_EQ(bytes[0], version) << file;
        EXPECT_EQ(bytes[1], letter) << file;
        EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 13), header) << file;
    }
    // Base file body: one branch, record id 0, not deleted, name "Main".
    const Bytes base = ReadAll(dir.Path("Main_base.rpo"));
    Bytes head;
    PutU32(head, 1);
    PutU32(head, 0);
    head.push_back(0);
    PutString(head, "Main");
    PutU16(head, 1);
    // The body starts at offset 13, right after the header checked above, and only as many bytes
    // as were built in head are compared.
    EXPECT_EQ(Bytes(base.begin() + 13, base.begin() + 13 + static_cast<long>(head.size())), head);

    CRepositoryDatabase db;
    InitializeOver(dir, db);
    CSCMLabelList labels;
    EXPECT_TRUE(db.ReadLabelList(labels, 0));
    EXPECT_EQ(labels.GetCount(), 0u);
    CBaseRepositorySecurity security;
    ASSERT_TRUE(db.ReadSecurityOverrides(security, 0));
    EXPECT_TRUE(security.IsBranchUsingDefaults(0));
    EXPECT_TRUE(db.ReadLastUniqueName());
    EXPECT_STREQ(db.GetLastUniqueName().GetSafeStringPtr(), "aaaaaaaa");

    // The object is filled in by hand, with just the name and archive base name set, rather than
    // loaded from its file.
    CRepositoryObj root;
    root.m_name = "Main";
    root.m_archiveBaseName = "aaaaaaaa";
    CSCMEventList events;
    ASSERT_TRUE(db.ReadSCMEventListForRepo(root, events, 0));
    ASSERT_EQ(events.GetCount(), 1u);
    // List positions start at 1, so this is the sole event.
    const CSCMEvent* added = events.FetchSCMEventAt(1);
    EXPECT_EQ(added->m_nEventType, SCMEventAddedToRepository);
    EXPECT_STREQ(added->m_author.GetSafeStringPtr(), "ann");
    EXPECT_STREQ(added->m_comment.GetSafeStringPtr(), "first");
    EXPECT_TRUE(added->m_date == when);

    // The next archive directory continues after "aaaaaaaa".
    CKRString next;
    ASSERT_TRUE(db.GetUniqueRepositoryObjDirectoryName(next));
    EXPECT_STREQ(next.GetSafeStringPtr(), "aaaaaaab");
}

TEST(CreateRepository, TheRepositoryDatabaseOpensAndReadsTheNewMainline)
{
    ScratchDir dir;
    const CVKDateTime when = When();
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), "Main", "first", "ann", &when,
                                                                  true));
    CRepositoryDatabase db;
    unsigned int code = 0;
    ASSERT_TRUE(db.Initialize(dir.Dir(), &code));
    ASSERT_TRUE(db.OpenDatabaseTables());
    // Starting from a value other than the expected 0 shows that the call really stored a state.
    int state = -2;
    CKRString name;
    ASSERT_TRUE(CRepositoryDatabase::GetRepositoryDBInfoForDirectory(dir.Dir(), state, name));
    EXPECT_EQ(state, 0);
    EXPECT_STREQ(name.GetSafeStringPtr(), "Main");

    CSCMBranchList branches;
    ASSERT_TRUE(db.ReadBranchList(branches, true));
    ASSERT_EQ(branches.GetCount(), 1u);
    const CSCMBranch* branch = branches.FetchSCMBranchAt(1);
    EXPECT_EQ(branch->m_nDBRecordID, 0u);
    EXPECT_EQ(branch->m_nType, 1);
    // Creation was asked for case sensitivity, the last argument above; the same 0x20 ends the
    // base file in CaseSensitiveMainlineSetsTheFlags.
    EXPECT_EQ(branch->m_nFlags, 0x20u);
    EXPECT_STREQ(branch->m_strNotes.GetSafeStringPtr(), "first");
    EXPECT_STREQ(branch->m_strRootArchiveBaseName.GetSafeStringPtr(), "aaaaaaaa");

    // The file without a suffix belongs to branch 0, while the other carries its branch id in
    // decimal: 4294967294 is 0xFFFFFFFE. Both must describe the same root.
    for (const auto& [file, branchId] : {std::pair{"aaaaaaaa/aaaaaaaa.rpo", 0u},
                                         std::pair{"aaaaaaaa/aaaaaaaa_4294967294.rpo", 0xFFFFFFFEu}}) {
        CRepositoryObj root;
        ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(dir.File(file), root, false, true, false, nullptr))
            << file;
        EXPECT_STREQ(root.m_name.GetSafeStringPtr(), "Main");
        EXPECT_EQ(root.m_nBranchID, branchId);
        EXPECT_STREQ(root.m_archiveBaseName.GetSafeStringPtr(), "aaaaaaaa");
        EXPECT_STREQ(root.m_comment.GetSafeStringPtr(), "first");
        EXPECT_TRUE(root.IsCaseSensitive());
        EXPECT_EQ(root.m_files.GetCount(), 0u);
        EXPECT_EQ(root.m_subRepositories.GetCount(), 0u);
    }

    // The same database reads the labels and hands out the next archive
    // directory name.
    CSCMLabelList labels;
    EXPECT_TRUE(db.ReadLabelList(labels, 1));
    CKRString next;
    ASSERT_TRUE(db.GetUniqueRepositoryObjDirectoryName(next));
    EXPECT_STREQ(next.GetSafeStringPtr(), "aaaaaaab");
}

TEST(CreateRepository, ANewSubRepositoryGetsTheNextArchiveDirectory)
{
    ScratchDir dir;
    // An empty comment and a null date are accepted; creation must still succeed.
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), "Main", "", "ann", nullptr, false));
    CRepositoryDatabase db;
    ASSERT_TRUE(db.Initialize(dir.Dir(), nullptr));
    CRepositoryObj root;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(dir.File("aaaaaaaa/aaaaaaaa.rpo"), root, false, true,
                                                           false, nullptr));
    // The pointer is used again after the write, because WriteRepositoryObj is expected to fill in
    // the archive base name on this very object. The test does not delete it after handing it to
    // the list.
    auto* sub = new CRepositoryObj;
    sub->m_nDBRecordID = 1;
    sub->m_name = "src";
    ASSERT_TRUE(root.m_subRepositories.AddRepositoryObjToList(sub));

    // The new child has no archive base name yet, so writing the parent must allocate one, create
    // its directory and data folder, and write the child's own file.
    ASSERT_TRUE(db.WriteRepositoryObj(root, true, false));
    EXPECT_STREQ(sub->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaab");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("aaaaaaab/data")));
    EXPECT_TRUE(Exists(dir.Path("aaaaaaab/aaaaaaab.rpo")));
    // The stored last name moves from "aaaaaaaa" to "aaaaaaab", so the allocation is kept on disk
    // and not just in memory.
    EXPECT_EQ(ReadAll(dir.Path("Main_uniq.rpo")), (Bytes{1, 'u', 8, 0, 0, 0, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'b'}));

    // Reading into fresh objects proves that the parent's entry and the child's own file were both
    // saved, independently of the objects used for writing.
    CRepositoryObj again;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(dir.File("aaaaaaaa/aaaaaaaa.rpo"), again, false, true,
                                                           false, nullptr));
    ASSERT_EQ(again.m_subRepositories.GetCount(), 1u);
    const CRepositoryObj* found = again.m_subRepositories.FetchRepositoryObjAt(1);
    EXPECT_STREQ(found->m_name.GetSafeStringPtr(), "src");
    EXPECT_STREQ(found->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaab");
    CRepositoryObj subAgain;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(dir.File("aaaaaaab/aaaaaaab.rpo"), subAgain, false, true,
                                                           false, nullptr));
    EXPECT_STREQ(subAgain.m_name.GetSafeStringPtr(), "src");
}

TEST(CreateRepository, CaseSensitiveMainlineSetsTheFlags)
{
    ScratchDir dir;
    ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), "Main", "", "ann", nullptr, true));
    const Bytes base = ReadAll(dir.Path("Main_base.rpo"));
    ASSERT_GE(base.size(), 4u);
    // The last four bytes are the little-endian form of 0x20.
    EXPECT_EQ(Bytes(base.end() - 4, base.end()), (Bytes{0x20, 0, 0, 0}));
}

TEST(CreateRepository, RefusesAFolderThatAlreadyHoldsAMainline)
{
    ScratchDir dir;
    // Two bytes are enough to trigger the refusal, and the stem differs from "Main", so the check
    // cannot depend on the requested name.
    WriteAll(dir.Path("Other_base.rpo"), Bytes{12, 'b'});
    LogCapture log;
    EXPECT_FALSE(CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), "Main", "", "ann", nullptr, false));
    EXPECT_TRUE(log.Has(2, "Create repository failed, directory already contains a mainline branch: " + dir.Path()));
    EXPECT_EQ(Tree(dir.Path()), std::set<std::string>{"Other_base.rpo"});
}

TEST(CreateRepository, AFailedWriteLeavesTheFolderAsItWas)
{
    // Each pass makes a different write fail, so cleanup is tested with different amounts of work
    // already done. The names stop at the dot, before the extension that the finished files carry.
    for (const char* failing : {"Main_base.", "aaaaaaaa/aaaaaaaa_4294967294.", "Main_lbls.", "Main_security."}) {
        // Directory, fault scope and log capture are declared inside the loop, so each pass gets
        // its own.
        ScratchDir dir;
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, dir.Path(failing));
        LogCapture log;
        EXPECT_FALSE(
            CRepositoryDatabase::CreateRepositoryWithDefaults(dir.Dir(), "Main", "", "ann", nullptr, false))
            << failing;
        EXPECT_TRUE(log.Has(2, "Create repository failed.")) << failing;
        // Since directories are listed too, even an empty "aaaaaaaa/" left behind would fail here.
        EXPECT_TRUE(Tree(dir.Path()).empty()) << failing;
    }
}

TEST(CreateRepository, FileStemOfMainlineNames)
{
    // Covers names that gain an "X" ("workDir", "lockDir"), names with nothing left once spaces
    // are dropped, a colon replaced by an underscore, and the length limit: 40 letters are cut to
    // 25.
    const struct
    {
        const char* name;
        const char* stem;
    } cases[] = {
        {"Main", "Main"},
        {"workDir", "workDirX"},
        {"lockDir", "lockDirX"},
        {"", "X"},
        {"   ", "X"},
        {"a b:c", "ab_c"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvwxy"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(CRepositoryDatabase::MainlineFileStem(c.name).GetSafeStringPtr(), c.stem) << c.name;
}

TEST(CreateRepository, NonAsciiNamesBecomePunycodeAsPythonEncodesThem)
{
    // The first literal is split because "c" is a hex digit and would otherwise be read as part of
    // the \xBC escape. "M\xC3\xBCnchen" needs no split, as "n" is not one.
    for (const char* label : {"b\xC3\xBC" "cher", "\xE6\x97\xA5\xE6\x9C\xAC", "M\xC3\xBCnchen"}) {
        const std::string expected = "xn--" + PythonPunycode(label);
        // Empty output from Python would leave just the four-character prefix, which is no usable
        // reference.
        ASSERT_GT(expected.size(), 4u);
        std::string stem = CRepositoryDatabase::MainlineFileStem(label).GetSafeStringPtr();
        // The 25-character limit counts the prefix. "xn--bcher-kva" has 13 characters, so substr
        // leaves it whole.
        EXPECT_EQ(stem, expected.substr(0, 25)) << label;
    }
    // Labels are converted one by one; ASCII labels stay as they are.
    const std::string mixed = CRepositoryDatabase::MainlineFileStem("a.b\xC3\xBC").GetSafeStringPtr();
    EXPECT_EQ(mixed, "a.xn--" + PythonPunycode("b\xC3\xBC"));
}

// Adding files: the refusals in their order, the file type from the
// extension, the workflow state, the check-out made by an add, a removed
// file brought back, an archive name another branch keeps, the returned
// file, a caller's session and its changelist, a failed commit, and two
// threads adding to one repository.
#include "CacheTestSupport.h"

#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRFileSystem.h"
#include "KRMemFile.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryDatabase.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCheckoutInfo.h"
#include "SCMCustomField.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMWorkflow.h"

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace cachetest;
namespace fs = std::filesystem;

namespace
{
using FileOptions = CCacheScenario::FileOptions;

// Main with src (a.c) and the sub-repository src/lib.
struct Sample : Mainline
{
    explicit Sample(const std::string& parent = std::filesystem::temp_directory_path().string())
        : Mainline(false, parent)
    {
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));
        EXPECT_TRUE(scenario.AddRepository("Main/src", "lib"));
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.c", "int a;\n"));
    }
    // The revision internal of the file at path, as the archive returns it.
    std::string Retrieve(const char* path, const char* internal)
    {
        const CRepositoryFile* file = File(path);
        CKRString archivePath;
        file->BuildArchivePathString(archivePath);
        CSCMArchiveObjMgr manager(scenario.Folder(), "", false, false);
        CKRMemFile out;
        out.OpenReadWriteCreate();
        unsigned int crc = 0;
        EXPECT_EQ(manager.getFileVersion(archivePath, file->GetArchiveName(), internal, out, crc), 0);
        std::string text(out.GetLength(), '\0');
        out.SeekToBegin();
        out.Read(text.data(), static_cast<unsigned int>(text.size()));
        return text;
    }
};

// A workflow (id 3) starting in state 10 that also has state 11.
void AddWorkflow(CSCMWorkflowList& workflows)
{
    auto* workflow = new CSCMWorkflow;
    workflow->m_nDBRecordID = 3;
    workflow->m_strName = "review";
    workflow->m_nStartStateID = 10;
    workflow->m_states.AddWorkflowState(new CSCMWorkflowState(10));
    workflow->m_states.AddWorkflowState(new CSCMWorkflowState(11));
    workflows.AddWorkflow(workflow);
}
}  // namespace

// The refusals in their order: a name that is no plain component or that a
// sub-repository holds (9), a missing repository (4, before the workflow
// is looked at), an existing file (7), a removed one without re-add (8), a
// state without a workflow (28).
TEST(CacheAddFile, Refusals)
{
    Sample s;
    ASSERT_TRUE(s.scenario.AddFile("Main/src", "gone.c", "x\n"));
    s.File("Main/src/gone.c")->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(s.Cache().m_database.WriteRepositoryObj(*s.Repo("Main/src"), false, false));
    FileOptions withState;
    withState.state = 11;
    const std::string before = s.scenario.Dump();
    const struct
    {
        const char* path;
        const char* name;
        FileOptions options;
        int expected;
    } rows[] = {
        {"Main/src", "..", {}, 9},          {"Main/src", "a/b", {}, 9},      {"Main/src", "", {}, 9},
        {"Main/src", "lib", {}, 9},         {"Main/none", "x.c", {}, 4},     {"Main/none", "x.c", withState, 4},
        {"Main/src", "a.c", {}, 7},         {"Main/src", "A.C", {}, 7},      {"Main/src", "gone.c", {}, 8},
        {"Main/src", "new.c", withState, 28},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(s.scenario.AddFile(row.path, row.name, "x\n", row.expected, row.options)) << s.scenario.FailureText();
    EXPECT_EQ(s.scenario.Dump(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir.Path("aaaaaaab/data")), fs::directory_iterator()), 4)
        << "only a.c and gone.c with their .info files";
}

// Type 1 takes the type of the extension; the state comes from the
// repository's workflow; a check-out made by the add is shared only for
// mergeable text with the option set and no exclusive request.
TEST(CacheAddFile, TypeStateAndCheckout)
{
    Sample s;
    CKRStringList binary;
    binary.AddStringToList("dat");
    s.scenario.m_options.m_FileExtToFileTypeList.SetFileExtensionsForFileType(eSCMFileTypeBinary, binary);
    s.scenario.m_options.m_bSharedCheckoutOfTextFiles = 1;
    AddWorkflow(s.scenario.m_workflows);
    s.Repo("Main/src")->m_nWorkflowKind = 2;
    s.Repo("Main/src")->m_nWorkflowID = 3;

    FileOptions plain;
    FileOptions sharedCheckout;
    sharedCheckout.type = eSCMFileTypeText;
    sharedCheckout.checkout = 1;
    FileOptions exclusiveCheckout = sharedCheckout;
    exclusiveCheckout.exclusive = 1;
    FileOptions binaryCheckout = sharedCheckout;
    binaryCheckout.type = eSCMFileTypeBinary;
    FileOptions state11 = plain;
    state11.state = 11;
    FileOptions state12 = plain;
    state12.state = 12;
    const struct
    {
        const char* name;
        FileOptions options;
        int expected;
        int type;
        unsigned int state;
        int checkoutFlags;  // -1: no check-out
    } rows[] = {
        {"data.dat", plain, 0, eSCMFileTypeBinary, 10, -1},
        {"plain.txt", plain, 0, eSCMFileTypeText, 10, -1},
        {"shared.txt", sharedCheckout, 0, eSCMFileTypeText, 10, 0},
        {"mine.txt", exclusiveCheckout, 0, eSCMFileTypeText, 10, CSCMCheckoutInfo::kExclusive},
        {"blob.bin", binaryCheckout, 0, eSCMFileTypeBinary, 10, CSCMCheckoutInfo::kExclusive},
        {"later.txt", state11, 0, eSCMFileTypeText, 11, -1},
        {"bad.txt", state12, 28, 0, 0, -1},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(s.scenario.AddFile("Main/src", row.name, "line\n", row.expected, row.options))
            << s.scenario.FailureText();
        if (row.expected != 0)
            continue;
        const CRepositoryFile* file = s.Repo("Main/src")->m_files.FindRepositoryFile(
            reinterpret_cast<const unsigned char*>(row.name));
        ASSERT_NE(file, nullptr) << row.name;
        EXPECT_EQ(file->m_nFileType, row.type) << row.name;
        EXPECT_EQ(file->GetFileState(""), row.state) << row.name;
        const CSCMCheckoutInfoList* checkouts = file->GetCheckoutList();
        if (row.checkoutFlags < 0) {
            EXPECT_EQ(checkouts, nullptr) << row.name;
            continue;
        }
        ASSERT_NE(checkouts, nullptr) << row.name;
        const CSCMCheckoutInfo* checkout = checkouts->FetchSCMCheckoutInfoAt(1);
        EXPECT_EQ(checkout->m_nFlags, row.checkoutFlags) << row.name;
        EXPECT_STREQ(checkout->m_userName.GetSafeStringPtr(), "admin");
        EXPECT_STREQ(checkout->m_version.GetSafeStringPtr(), "1");
    }
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// The stored version: the record's archive details, the content, its
// custom-field defaults, its label, the add event in the archive; and the
// returned file with the stored content.
TEST(CacheAddFile, StoredVersionLabelAndReturnedFile)
{
    Sample s;
    CSCMCustomField* field = CSCMCustomFieldList::CreateCustomeFieldItem(CSCMCustomField::eSCMCFTypeText);
    field->m_nDBRecordID = 1000;
    static_cast<CSCMCustomTextDefaultField*>(field)->m_strDefault = "high";
    s.scenario.m_customFields.AddCustomField(field);

    const std::string text = "first line\nsecond line\n";
    std::unique_ptr<CKRMemFile> contents(new CKRMemFile);
    contents->OpenReadWriteCreate();
    contents->Write(text.data(), static_cast<unsigned int>(text.size()));
    contents->Close();
    CRepositoryFile result;
    CKRFile* returned = nullptr;
    int archiveCode = -1;
    CRepositoryCache& cache = s.Cache();
    ASSERT_EQ(cache.AddFileToRepository("Main/src", 0, "b.txt", eSCMFileTypeText, "ann", "a comment",
                                        s.scenario.m_options, *contents, s.scenario.m_fileDate, 0, 0, "", false,
                                        result, &returned, true, eEOLFormatUnix, archiveCode, nullptr, nullptr,
                                        nullptr, s.scenario.m_workflows, s.scenario.m_customFields,
                                        s.scenario.m_customValues, "REL", false, 0),
              0);
    EXPECT_EQ(archiveCode, 0);
    const CRepositoryFile* file = s.File("Main/src/b.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(result.m_name.GetSafeStringPtr(), "b.txt");
    EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "1");
    EXPECT_EQ(file->m_nSize, text.size());
    EXPECT_TRUE(file->m_modifiedDate == s.scenario.m_fileDate);
    ASSERT_EQ(file->m_versions.GetCount(), 1u);
    const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(1);
    EXPECT_TRUE(version->m_date == file->m_checkinDate);
    EXPECT_EQ(version->m_nFlags, 0);
    EXPECT_EQ(s.Retrieve("Main/src/b.txt", version->m_internalVersion.GetSafeStringPtr()), text);
    ASSERT_NE(file->GetCustomFieldValues(), nullptr);
    EXPECT_EQ(file->GetCustomFieldValues()->GetCount(), 1u);
    EXPECT_TRUE(cache.FindSCMLabelPrivate("REL"));

    ASSERT_NE(returned, nullptr);
    std::ifstream in(returned->GetFileName().GetSafeStringPtr(), std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    EXPECT_EQ(back.str(), text);
    kr_remove(returned->GetFileName());
    delete returned;

    CSCMEventList* history = cache.GetFileEventList(const_cast<CRepositoryFile*>(file), true, true);
    ASSERT_NE(history, nullptr);
    bool added = false;
    for (unsigned int i = 1; i <= history->GetCount(); ++i)
        added = added || history->FetchSCMEventAt(i)->m_nEventType == SCMEventAddedToRepository;
    EXPECT_TRUE(added);
    delete history;
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// A removed file comes back with re-add: its next local version, a branch
// line of its own when the save had to start one, no longer removed.
TEST(CacheAddFile, RemovedFileBroughtBack)
{
    Sample s;
    CRepositoryFile* file = s.File("Main/src/a.c");
    file->m_bMarkedForDeletion = 1;
    ASSERT_TRUE(s.Cache().m_database.WriteRepositoryObj(*s.Repo("Main/src"), false, false));
    EXPECT_TRUE(s.scenario.AddFile("Main/src", "a.c", "int b;\n", 8));
    FileOptions readd;
    readd.readd = true;
    readd.type = eSCMFileTypeBinary;
    ASSERT_TRUE(s.scenario.AddFile("Main/src", "a.c", "int b;\n", 0, readd)) << s.scenario.FailureText();
    file = s.File("Main/src/a.c");
    EXPECT_EQ(file->m_bMarkedForDeletion, 0);
    EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "2");
    ASSERT_EQ(file->m_versions.GetCount(), 2u);
    EXPECT_EQ(file->m_nFileType, eSCMFileTypeBinary);
    const std::string internal = file->m_versions.FetchSCMVersionInfoAt(2)->m_internalVersion.GetSafeStringPtr();
    EXPECT_NE(internal, file->m_versions.FetchSCMVersionInfoAt(1)->m_internalVersion.GetSafeStringPtr());
    EXPECT_EQ(s.Retrieve("Main/src/a.c", internal.c_str()), "int b;\n");
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// Another branch keeps an archive name for the file name: the add stores
// into that archive file; when a file of this repository already uses it
// the add answers 25 with that file.
TEST(CacheAddFile, ArchiveNameAnotherBranchKeeps)
{
    Sample s;
    CRepositoryObj other;
    other.m_nBranchID = 1;
    other.m_name = "Main";
    other.m_archiveBaseName = s.Repo("Main/src")->m_archiveBaseName;
    auto* kept = new CRepositoryFile;
    kept->m_name = "same.c";
    kept->UpdateExtendedInfo("a.c", s.scenario.m_fileDate);
    other.AddRepositoryFile(kept, false);
    ASSERT_TRUE(s.Cache().m_database.WriteRepositoryObj(other, false, false));

    CRepositoryFile result;
    FileOptions options;
    options.result = &result;
    EXPECT_TRUE(s.scenario.AddFile("Main/src", "same.c", "x\n", 25, options)) << s.scenario.FailureText();
    EXPECT_STREQ(result.m_name.GetSafeStringPtr(), "a.c");
    EXPECT_EQ(s.File("Main/src/same.c"), nullptr);
}

// Under a caller's session nothing is written until the caller commits;
// the events and the archive action carry the session's changelist.
TEST(CacheAddFile, CallersSessionAndChangelist)
{
    Sample s;
    CRepositoryCacheCommitSession session("ann", &s.Cache());
    session.SetChangelist(17, "fix-17");
    FileOptions options;
    options.session = &session;
    ASSERT_TRUE(s.scenario.AddFile("Main/src", "c.c", "int c;\n", 0, options)) << s.scenario.FailureText();
    CRepositoryObj stored;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(s.dir.Path("aaaaaaab/aaaaaaab.rpo").c_str(), stored, false,
                                                           false, false, nullptr));
    EXPECT_EQ(stored.m_files.GetCount(), 1u);
    ASSERT_TRUE(session.CommitPendingChanges(nullptr));
    session.GetLock().ReleaseLocks();
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(s.dir.Path("aaaaaaab/aaaaaaab.rpo").c_str(), stored, false,
                                                           false, false, nullptr));
    EXPECT_EQ(stored.m_files.GetCount(), 2u);
    CSCMEventList* history = s.Cache().GetFileEventList(s.File("Main/src/c.c"), true, false);
    ASSERT_NE(history, nullptr);
    ASSERT_GE(history->GetCount(), 1u);
    EXPECT_EQ(history->FetchSCMEventAt(1)->m_nChangelistID, 17u);
    EXPECT_STREQ(history->FetchSCMEventAt(1)->m_changelistName.GetSafeStringPtr(), "fix-17");
    delete history;
}

// A failed commit (the object file's rename) answers 14 and leaves the
// cache, the object file and the archive directory as they were.
TEST(CacheAddFile, FailedCommitChangesNothing)
{
    Sample s;
    const std::string before = s.scenario.Dump();
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(s.dir.Path("aaaaaaab")))
        files.insert(entry.path().string());
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, s.dir.Path("aaaaaaab/aaaaaaab.rpo"));
        EXPECT_TRUE(s.scenario.AddFile("Main/src", "d.c", "int d;\n", 14)) << s.scenario.FailureText();
    }
    EXPECT_EQ(s.scenario.Dump(), before);
    std::set<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(s.dir.Path("aaaaaaab")))
        after.insert(entry.path().string());
    EXPECT_EQ(after, files);
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
}

// Two threads adding 500 files each to one repository: none is lost, in
// the cache or on disk. (In memory where possible: a thousand commits.)
TEST(CacheAddFile, TwoThreadsAddingToOneRepositoryLoseNone)
{
    Sample s(MemoryBackedTemp());
    const auto add = [&](const char* prefix) {
        for (int i = 0; i < 500; ++i) {
            const std::string name = prefix + std::to_string(i) + ".txt";
            CKRMemFile contents;
            contents.OpenReadWriteCreate();
            contents.Write(name.data(), static_cast<unsigned int>(name.size()));
            contents.Close();
            CRepositoryFile result;
            int archiveCode = 0;
            const int status = s.Cache().AddFileToRepository(
                "Main/src/lib", 0, name.c_str(), eSCMFileTypeText, prefix, "", s.scenario.m_options, contents,
                s.scenario.m_fileDate, 0, 0, "", false, result, nullptr, false, eEOLFormatUnix, archiveCode, nullptr,
                nullptr, nullptr, s.scenario.m_workflows, s.scenario.m_customFields, s.scenario.m_customValues, "",
                false, 0);
            EXPECT_EQ(status, 0) << name;
        }
    };
    std::thread first(add, "one-");
    std::thread second(add, "two-");
    first.join();
    second.join();
    EXPECT_EQ(s.Repo("Main/src/lib")->m_files.GetCount(), 1000u);
    EXPECT_TRUE(s.scenario.ReloadAndCompare()) << s.scenario.FailureText();
    EXPECT_EQ(s.Repo("Main/src/lib")->m_files.GetCount(), 1000u);
}

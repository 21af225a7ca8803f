// The frame every cache operation follows: the uninitialised cache, the
// backup lock, the branch refusals (command statuses and add-result
// codes), the exception status, the keyword information and the names a
// new item may take.
#include "CacheTestSupport.h"

#include "KRMemFile.h"
#include "RepositoryCacheLock.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMLabel.h"

#include <functional>
#include <stdexcept>

using namespace cachetest;

namespace
{
// Every operation of this issue, called with the same arguments on a
// branch, answering its status or add-result code.
struct Operation
{
    // The text by which the uninitialised-cache test finds the operation; the other tests go by
    // position in the table.
    const char* name;
    std::function<int(CCacheScenario&, uint32_t branch)> call;
};

// Adds an empty new.txt to Main and answers the add-result code, whose numbers differ from the
// command statuses of the other operations. The resulting file object and the archive code are
// dropped.
int AddFile(CCacheScenario& s, uint32_t branch, CRepositoryCacheCommitSession* session = nullptr)
{
    CKRMemFile contents;
    CRepositoryFile result;
    int archiveCode = 0;
    return s.Cache().AddFileToRepository("Main", branch, "new.txt", eSCMFileTypeText, "ann", "", s.m_options,
                                         contents, s.m_fileDate, 0, 0, "", false, result, nullptr, false,
                                         eEOLFormatUnix, archiveCode, session, nullptr, nullptr, s.m_workflows,
                                         s.m_customFields, s.m_customValues, "", false, 0);
}

// The order is part of the contract: BackupLockRefusesChangesAndGrantsReads pairs its expected
// statuses with these rows by index, and BranchRefusals calls rows 0, 1 and 2. The last two
// operations ignore the branch argument.
const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> operations = {
        {"AddSubRepository",
         [](CCacheScenario& s, uint32_t b) {
             return s.Cache().AddSubRepository("Main", b, "sub", "ann", "", false, false, nullptr, nullptr);
         }},
        {"AddFileToRepository", [](CCacheScenario& s, uint32_t b) { return AddFile(s, b); }},
        {"RenameFileOrRepository",
         [](CCacheScenario& s, uint32_t b) {
             return s.Cache().RenameFileOrRepository(b, "Main", "a.txt", "b.txt", false, "ann", "", nullptr, nullptr,
                                                     false, nullptr, nullptr);
         }},
        {"RenameBranch", [](CCacheScenario& s, uint32_t) { return s.Cache().RenameBranch("dev", "dev2", "ann", 0, ""); }},
        {"GetSCMLabelList",
         [](CCacheScenario& s, uint32_t) {
             CSCMLabelList labels;
             return s.Cache().GetSCMLabelList(labels);
         }},
    };
    return operations;
}

// Adds branch records (no trees) to the cache's branch list.
void AddBranchRecord(CRepositoryCache& cache, uint32_t id, const char* name, int16_t type, uint32_t flags)
{
    // The record is handed over to the cache's branch list; nothing here deletes it.
    auto* branch = new CSCMBranch;
    // This id is the number the operations take as their branch argument, so it must match the
    // branch column of the rows in BranchRefusals.
    branch->m_nDBRecordID = id;
    branch->m_strName = name;
    branch->m_nType = type;
    branch->m_nFlags = flags;
    branch->m_strRootPath = "Main";
    cache.m_branchList.AddSCMBranchToList(branch);
}
}  // namespace

TEST(CacheFrame, UninitialisedCacheRefusesWithTheOperationsText)
{
    Mainline m;
    // Takes the cache back to its uninitialised state, so the operations must refuse before they
    // touch any repository data.
    m.Cache().UnitializeRepository();
    const struct
    {
        const char* operation;
        // The file add answers 2, an add-result code, where the others give the command status 12
        // for the same condition.
        int status;
        const char* logged;
    } rows[] = {
        {"AddSubRepository", 12, "Unable to add subrepository because CRepositoryCache is not initialized."},
        {"AddFileToRepository", 2, "Unable to add file to repository because CRepositoryCache is not initialized."},
        {"RenameFileOrRepository", 12,
         "Unable to rename file or repository because CRepositoryCache is not initialized."},
        {"RenameBranch", 12, "Unable to rename branch because CRepositoryCache is not initialized."},
        {"GetSCMLabelList", 12, "Unable to get Label List from repository because CRepositoryCache is not initialized."},
    };
    for (const auto& row : rows) {
        const Operation* operation = nullptr;
        for (const Operation& o : Operations())
            if (std::string(o.name) == row.operation)
                operation = &o;
        // Stops the test if a row names an operation that is not in the table, before the null
        // pointer is used.
        ASSERT_NE(operation, nullptr);
        // A fresh capture for each row, so that the line must come from this operation and not
        // from one before it.
        LogCapture log;
        EXPECT_EQ(operation->call(m.scenario, 0), row.status) << row.operation;
        EXPECT_TRUE(log.Has(2, row.logged)) << row.operation << "\n" << log.All();
    }
}

// While the database is locked for backup, every change is refused (the
// add with 27, the others with 234) and reads go on.
TEST(CacheFrame, BackupLockRefusesChangesAndGrantsReads)
{
    Mainline m;
    // Gives the rename a real source file, so its refusal under the lock is not due to a missing
    // item.
    ASSERT_TRUE(m.scenario.AddFile("Main", "a.txt", "text\n"));
    ASSERT_TRUE(m.Cache().ObtainDatabaseReadOnlyLockForBackup("backup", false));
    // The dump taken under the lock is compared after all the calls: a refused change must not
    // leave a partial one behind.
    const std::string before = m.scenario.Dump();
    const int expected[] = {234, 27, 234, 234, 0};
    for (size_t i = 0; i < Operations().size(); ++i)
        EXPECT_EQ(Operations()[i].call(m.scenario, 0), expected[i]) << Operations()[i].name;
    // A second read besides the label list: copying a repository out of the cache must also work
    // under the lock.
    CRepositoryObj copy;
    EXPECT_EQ(m.Cache().GetRepositoryObj("Main", 0, copy), 0);
    EXPECT_EQ(m.scenario.Dump(), before);
    // Released with the same name and flag as it was obtained with. The add refused with 27 a
    // moment ago then goes through with 0, so the lock was the sole obstacle.
    ASSERT_TRUE(m.Cache().ReleaseDatabaseReadOnlyLockForBackup("backup", false));
    EXPECT_EQ(Operations()[1].call(m.scenario, 0), 0);
}

// Not in the branch list, a snapshot, frozen: the command statuses 45, 67,
// 123 and the add-result codes 4, 16, 22; a rename only knows an unknown
// branch.
TEST(CacheFrame, BranchRefusals)
{
    Mainline m;
    // The snapshot is frozen too, yet the rows expect 67 and 16, not 123 and 22: being a snapshot
    // takes precedence over being frozen. The second record is frozen without being a snapshot and
    // so reaches the frozen refusal.
    AddBranchRecord(m.Cache(), 1, "snap", eBranchTypeSnapshot, kSCMBranchFlagFrozen);
    AddBranchRecord(m.Cache(), 2, "ice", eBranchTypeBaseline, kSCMBranchFlagFrozen);
    const struct
    {
        uint32_t branch;
        int addRepository;
        int addFile;
        int rename;
    } rows[] = {{9, 45, 4, 45}, {1, 67, 16, 6}, {2, 123, 22, 6}};
    // Branch 9 has no record. For branches 1 and 2 the rename gets past the branch check and ends
    // with 6, with no a.txt added in this test.
    for (const auto& row : rows) {
        EXPECT_EQ(Operations()[0].call(m.scenario, row.branch), row.addRepository) << row.branch;
        EXPECT_EQ(Operations()[1].call(m.scenario, row.branch), row.addFile) << row.branch;
        EXPECT_EQ(Operations()[2].call(m.scenario, row.branch), row.rename) << row.branch;
    }
}

TEST(CacheFrame, ExceptionGivesTheRulesStatusAndRunsTheUndo)
{
    Mainline m;
    LogCapture log;
    // The return type has to be written out: a lambda that only throws would be deduced to return
    // void, and the frame expects a status.
    const auto thrower = []() -> int { throw std::runtime_error("boom"); };
    // Three frames differ in their rules and so in the status an exception turns into: 255 for a
    // command by default, 2 for an add result, 16 for a branch state. The last text before the
    // rules is the name that appears in the logged line.
    const CCacheOperationFrame command(m.Cache(), "x ", "CRepositoryCache::Command");
    const CCacheOperationFrame add(m.Cache(), "x ", "CRepositoryCache::Add", kAddResultRules);
    const CCacheOperationFrame state(m.Cache(), "x ", "CRepositoryCache::State", kBranchStateRules);
    EXPECT_EQ(command.Run(thrower), 255);
    EXPECT_EQ(add.Run(thrower), 2);
    EXPECT_EQ(state.Run(thrower), 16);
    EXPECT_TRUE(log.Has(1, "An unexpected error occurred in CRepositoryCache::Command")) << log.All();

    int undone = 0;
    // The undo step runs first and the exception then travels on to the frame, which still answers
    // 255. If the helper swallowed it, the caller would take a failed operation for a finished
    // one.
    EXPECT_EQ(command.Run([&]() { return RunUndoingOnException(thrower, [&]() { ++undone; }); }), 255);
    EXPECT_EQ(undone, 1);
    // Without an exception the result, 7, passes through unchanged and the undo is not run, so the
    // count stays at 1.
    EXPECT_EQ(RunUndoingOnException([]() { return 7; }, [&]() { ++undone; }), 7);
    EXPECT_EQ(undone, 1);
}

// The archive error line and the lock refusal mapping.
TEST(CacheFrame, ArchiveErrorLineAndRefusalStatus)
{
    Mainline m;
    LogCapture log;
    const CCacheOperationFrame frame(m.Cache(), "x ", "CRepositoryCache::X");
    // The line carries the archive error number, then the archive path and the file name in
    // brackets.
    frame.LogArchiveError(-9409, "/aaaaaaab/data", "a.txt");
    EXPECT_TRUE(log.Has(2, "SCMArchiveObjMgr error: -9409 [/aaaaaaab/data - a.txt]")) << log.All();

    ASSERT_TRUE(m.Cache().ObtainDatabaseReadOnlyLockForBackup("backup", false));
    CRepositoryCacheLock lock(&m.Cache());
    // The backup lock makes this request for write intention fail; LockRefused then turns the
    // refused lock into a status. The same lock object gives 234 or 27 depending on the frame's
    // rules alone, the numbers seen in the backup test.
    EXPECT_FALSE(lock.GetCacheIntentionToWriteLock());
    EXPECT_EQ(frame.LockRefused(lock), 234);
    EXPECT_EQ(CCacheOperationFrame(m.Cache(), "", "", kAddResultRules).LockRefused(lock), 27);
}

TEST(CacheFrame, KeywordInformationOfAFile)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.AddRepository("Main", "src"));
    ASSERT_TRUE(m.scenario.AddFile("Main/src", "a.c", "int a;\n"));
    const CRepositoryFile* file = m.File("Main/src/a.c");
    ASSERT_NE(file, nullptr);
    CSCMArchiveObjMgr manager(m.scenario.Folder(), "", false, false);
    // Starts at 1 so that the 0 checked below must come from SetExpandKeyWordsInfo. Zero means
    // that expansion is on; SwitchOffKeyWordExpansion makes the flag nonzero again.
    manager.getInfoFile()->m_keywordFlag = 1;
    const CKRString version("7");
    const CKRString path("Other/dir");
    const struct
    {
        // A null version or path means the file's own: version 1 and Main/src. A given path
        // replaces the directory part, and the file name is still appended, as in Other/dir/a.c.
        const CKRString* version;
        // Both 0xFFFFFFFF and 0 give the name Main, while 42, which is not in the branch list,
        // gives an empty name instead of an error.
        uint32_t branch;
        const CKRString* path;
        const char* revision;
        const char* branchName;
        const char* archivePath;
    } rows[] = {{nullptr, 0xFFFFFFFF, nullptr, "1", "Main", "Main/src/a.c"},
                {&version, 0, &path, "7", "Main", "Other/dir/a.c"},
                {nullptr, 42, nullptr, "1", "", "Main/src/a.c"}};
    for (const auto& row : rows) {
        // Cleared before each call, since the second row leaves "Main" here and the third expects
        // an empty name.
        manager.getDataFile()->m_keywordBranch = "";
        m.Cache().SetExpandKeyWordsInfo(manager, file, row.version, row.branch, row.path);
        EXPECT_EQ(manager.getInfoFile()->m_keywordFlag, 0);
        EXPECT_STREQ(manager.getDataFile()->m_keywordFileName.GetSafeStringPtr(), "a.c");
        EXPECT_STREQ(manager.getDataFile()->m_keywordRevision.GetSafeStringPtr(), row.revision);
        EXPECT_STREQ(manager.getDataFile()->m_keywordBranch.GetSafeStringPtr(), row.branchName);
        EXPECT_STREQ(manager.getDataFile()->m_keywordArchivePath.GetSafeStringPtr(), row.archivePath);
    }
    SwitchOffKeyWordExpansion(manager);
    EXPECT_NE(manager.getInfoFile()->m_keywordFlag, 0);
}

TEST(CacheFrame, NewItemNames)
{
    // A name is a single path component, so both separators are refused, as are "." and ".."
    // although a leading dot is fine. Control characters, including 0x7F, are refused; bytes above
    // that are accepted as parts of UTF-8 characters.
    const struct
    {
        const char* name;
        bool valid;
    } rows[] = {{"a.txt", true},  {".hidden", true}, {"na\xC3\xAFve", true}, {"", false},     {".", false},
                {"..", false},    {"a/b", false},    {"a\\b", false},        {"tab\t", false}, {"del\x7F", false},
                {"\n", false}};
    for (const auto& row : rows)
        EXPECT_EQ(IsValidNewItemName(CKRString(CKRString::kConstructUTF8, row.name)), row.valid) << row.name;
}

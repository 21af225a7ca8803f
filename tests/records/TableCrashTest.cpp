// The table layer's writers under crashes and file faults. Crash rows (an
// option set, the ownership row, the log rotation of a start, a write over
// two tables under nested holders) end the writer at each file step; a
// reader that opens the folder as the next start would then sees the old
// or the new state. Fault rows make a file operation fail: the operation
// fails with the table's text and the table keeps what it held.
#include "TableTestSupport.h"

#include "CbDbTblOptionsGeneric.h"
#include "CrashPointHarness.h"
#include "KRFileFaults.h"
#include "OwnershipLockTbl.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

using namespace tbltest;

namespace {

// What a crash row's steps share. It holds just the directory, no open table, so each step opens
// the files anew as a separate run would.
struct Folder
{
    std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
    ScratchDir dir;
};

class COptionsTbl : public CCbDbTblOptionsGeneric
{
public:
    bool Initialize(CCurrentDBConnectionMgr* manager) override
    {
        return CCbDbTblOptionsGeneric::Initialize(manager, "OPTS", nullptr);
    }
    bool MemoFileUsed() override { return false; }
};

// Serves as preparation, as the crashing write and as the retry, which is why it creates the table
// when there is none and opens it otherwise.
bool SetOption(const Folder& f, const char* value)
{
    Database db(f.dir.path());
    COptionsTbl table;
    if (!table.Initialize(&db.manager) || !(table.DoesTableExist() ? table.OpenTable(false) : table.CreateTable()))
        return false;
    return table.SetStringOptionValue(5, S(value), S("option five"));
}

// Gives a text such as "5=old" to compare, or kUnreadable when the table cannot be opened.
std::string OptionState(const Folder& f)
{
    Database db(f.dir.path());
    COptionsTbl table;
    if (!table.Initialize(&db.manager) || !table.OpenTable(false))
        return crashpoints::kUnreadable;
    CKRString value;
    return std::string("5=") + table.GetStringOptionValue(5, S("<none>"), value).GetSafeStringPtr();
}

// The ownership table opened exclusively, its row added when missing.
bool AddOwnerRow(const Folder& f)
{
    Database db(f.dir.path());
    COwnershipLockTblMgr owner;
    owner.SetTable(new CCbDbTblOwnershipLock, 0, false);
    if (!owner.Initialize(&db.manager) || !owner.OpenTable(true))
        return false;
    // Top comes first so that a retry after a crash which already left the row does not insert a
    // second one.
    return owner.Top() || owner.InsertNewOwnerLockRecord("4.0a");
}

std::string OwnerState(const Folder& f)
{
    Database db(f.dir.path());
    COwnershipLockTblMgr owner;
    owner.SetTable(new CCbDbTblOwnershipLock, 0, false);
    unsigned int result = 0;
    CKRString found;
    const bool ok = owner.ObtainDatabaseLock(&db.manager, "4.0a", &result, &found);
    // A version mismatch still counts as a readable state, and the version found goes into the
    // text. Other failures make the state unreadable.
    if (!ok && result != COwnershipLockTblGeneric::kVersionMismatch)
        return crashpoints::kUnreadable;
    return std::string("version=") + found.GetSafeStringPtr();
}

// A missing file adds nothing, while an empty one adds "SCMACTIVE.LOG=;", so the two cases give
// different texts.
std::string LogState(const Folder& f)
{
    std::string state;
    for (const char* name : {"SCMACTIVE.LOG", "SCMLAST.LOG", "SCMLASTOK.LOG"})
        if (std::filesystem::exists(f.Path("Log/") + name))
            state += std::string(name) + "=" + xbtest::ReadFile(f.Path("Log/") + name) + ";";
    return state;
}

// A read-write start, and (succeeded) its start-up.
bool StartUp(const Folder& f, bool succeeded)
{
    // Initialize itself does the first rotation, from the active log to the last log. The second
    // step, which turns the last log into the last good one, runs just for a start-up that
    // succeeded.
    CCbDbConnection connection;
    if (!connection.Initialize(S(f.dir.path()), false))
        return false;
    if (succeeded)
        connection.SaveLogFileOnSuccessfulStartup();
    return true;
}

// Adds a row to T and renames U's row, under an outer and an inner holder.
bool NestedWrite(const Folder& f, const char* name)
{
    Database db(f.dir.path());
    CTestTbl t("T"), u("U");
    if (!t.Initialize(&db.manager) || !t.OpenTable(false) || !u.Initialize(&db.manager) || !u.OpenTable(false))
        return false;
    // Declared after the database and the tables, so the holders are destroyed before the things
    // they work on.
    CDBConnectionSmartPtr outer, inner;
    Hold(outer, db.manager);
    Hold(inner, db.manager);
    CTestRecord renamed = Record(name);
    // With id 1 the write changes the row already in U; the record written to T has no id set and
    // becomes a new row.
    renamed.m_nDBRecordID = 1;
    // The chain stops at the first failure, so the inner commit is reached just when both writes
    // went through.
    const bool written = outer.StartTransaction() && inner.StartTransaction() &&
                         t.WriteRecordToDatabase(Record(name), nullptr, 0) &&
                         u.WriteRecordToDatabase(renamed, nullptr, 0) && inner.CommitTransaction();
    // The outer commit stands left of && so that it runs whatever the value of written; swapping
    // the two would skip it after a failed step.
    return outer.CommitTransaction() && written;
}

// Both tables as the next read-write start finds them.
std::string TwoTables(const Folder& f)
{
    {
        // Opening for writing lets the start do its recovery. The block then closes the database
        // before LayerRows reads the folder.
        Database db(f.dir.path());
        CTestTbl t("T"), u("U");
        if (!t.Initialize(&db.manager) || !t.OpenTable(false) || !u.Initialize(&db.manager) || !u.OpenTable(false))
            return crashpoints::kUnreadable;
    }
    std::string state;
    for (const char* name : {"T", "U"})
        for (const std::string& row : LayerRows(f.dir.path(), name))
            state += row + ";";
    return state;
}

// Each row gives a name, the preparation, the write that is crashed, the function that describes
// the state, and a retry that must succeed afterwards. The last field is a check on states, filled
// in for the two log rotations alone. The list is rebuilt on each call, and its length must match
// the range given to INSTANTIATE_TEST_SUITE_P.
std::vector<CrashRow<Folder>> Rows()
{
    std::vector<CrashRow<Folder>> rows;
    // The three values differ, so the text shows whether the old write, the crashed one or the
    // retry was the last to take hold.
    rows.push_back({"option set",
                    [](Folder& f) { ASSERT_TRUE(SetOption(f, "old")); },
                    [](Folder& f) { SetOption(f, "new"); }, OptionState,
                    [](Folder& f) { return SetOption(f, "again") && OptionState(f) == "5=again"; }, {}});
    // The table is created without its row, so the crashed step is the insert alone.
    rows.push_back({"ownership row",
                    [](Folder& f) {
                        Database db(f.dir.path());
                        COwnershipLockTblMgr owner;
                        owner.SetTable(new CCbDbTblOwnershipLock, 0, false);
                        ASSERT_TRUE(owner.Initialize(&db.manager) && owner.CreateTable());
                    },
                    [](Folder& f) { AddOwnerRow(f); }, OwnerState,
                    [](Folder& f) { return AddOwnerRow(f) && OwnerState(f) == "version=4.0a"; }, {}});
    // Part-way through a start: the previous run's log is kept, and a last
    // good log exists at every moment.
    auto keepsLogs = [](const std::string& state) {
        // The previous run's text may be in whichever log the rotation has reached. After a
        // finished start-up, "SCMACTIVE.LOG=;SCMLASTOK.LOG=previous run;" meets both conditions
        // with one file.
        return state.find("SCMLASTOK.LOG=") != std::string::npos && state.find("=previous run;") != std::string::npos;
    };
    // A completed start leaves an empty active log, "previous run" in SCMLAST.LOG and "good run"
    // still in SCMLASTOK.LOG.
    rows.push_back({"log rotation of a start",
                    [](Folder& f) {
                        std::filesystem::create_directory(f.Path("Log"));
                        xbtest::WriteFile(f.Path("Log/SCMACTIVE.LOG"), "previous run");
                        xbtest::WriteFile(f.Path("Log/SCMLASTOK.LOG"), "good run");
                    },
                    [](Folder& f) { StartUp(f, false); }, LogState, [](Folder& f) { return StartUp(f, false); },
                    keepsLogs});
    // Here the previous log already waits as SCMLAST.LOG, and the finished start-up replaces "good
    // run" with it in SCMLASTOK.LOG.
    rows.push_back({"log rotation of a successful start-up",
                    [](Folder& f) {
                        std::filesystem::create_directory(f.Path("Log"));
                        xbtest::WriteFile(f.Path("Log/SCMLAST.LOG"), "previous run");
                        xbtest::WriteFile(f.Path("Log/SCMLASTOK.LOG"), "good run");
                    },
                    [](Folder& f) { StartUp(f, true); }, LogState, [](Folder& f) { return StartUp(f, true); },
                    keepsLogs});
    // The old state has "a" in T and "u" in U; the new one has "a" and "b" in T and "b" in U. A
    // "b" in T beside "u" in U would be a half-done transaction, which is neither.
    rows.push_back({"a write over two tables under nested holders",
                    [](Folder& f) {
                        MakeTable(f.dir.path(), {Record("a")}, "T");
                        MakeTable(f.dir.path(), {Record("u")}, "U");
                    },
                    [](Folder& f) { NestedWrite(f, "b"); }, TwoTables,
                    [](Folder& f) { return NestedWrite(f, "c") && TwoTables(f).find("|c|") != std::string::npos; },
                    {}});
    return rows;
}

}  // namespace

// One test per row, so that the rows can run side by side.
class TableCrashPoints : public testing::TestWithParam<size_t>
{
};

TEST_P(TableCrashPoints, TheWriterLeavesOldOrNewStateAtEveryStep)
{
    // Collects the log lines of the run in place of the usual output, and must exist before the
    // rows start.
    LogCapture quiet;
    crashpoints::RunCrashRows(std::vector<CrashRow<Folder>>{Rows()[GetParam()]}, 300);
}

// The end of the range is exclusive, so this runs rows 0 to 4. A row added to Rows() stays unrun
// until the 5 is raised, and with fewer rows the index would go past the end.
INSTANTIATE_TEST_SUITE_P(Rows, TableCrashPoints, testing::Range<size_t>(0, 5),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = Rows()[info.param].name;
                             // Test names may hold just letters, digits and underscores, so
                             // "option set" becomes "option_set". Names must still differ after
                             // the replacement.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// ---------------------------------------------------------------- file faults

namespace {

// One faulty file operation and the failure it must cause. A pathTail of "T" hits each file of the
// table whose name begins that way, while "T.KRT" hits the data file alone.
struct FaultRow
{
    const char* name;
    CKRFileFaults::Operation operation;
    int error;
    const char* pathTail;  // the fault's path prefix below the folder
    bool openFirst;        // the table is opened before the fault is armed
    // Runs the operation; its result and the table's text and number.
    std::function<bool(Database&, CTestTbl&, std::string& text)> run;
    std::string expectedText;  // "$" stands for the folder
};

// Replaces the first "$" and no later one, so a text may name the folder once.
std::string Expand(std::string text, const std::string& folder)
{
    const size_t at = text.find('$');
    if (at != std::string::npos)
        text.replace(at, 1, folder);
    return text;
}

// Returns a copy, so the text remains valid after the table changes or goes away.
std::string TextOf(const CTestTbl& table)
{
    return table.GetLastErrorText().GetSafeStringPtr();
}

}  // namespace

TEST(TableFaults, AFailedFileOperationFailsWithTheTablesTextAndKeepsTheTable)
{
    const FaultRow rows[] = {
        {"open for writing, journal not writable", CKRFileFaults::kOpenForWrite, EACCES, "T", false,
         [](Database&, CTestTbl& table, std::string& text) {
             const bool ok = table.OpenTable(false);
             text = TextOf(table);
             return ok;
         },
         "Unable to open the data file $/T.KRT"},
        {"append on a full disk", CKRFileFaults::kWrite, ENOSPC, "T", true,
         [](Database&, CTestTbl& table, std::string& text) {
             const bool ok = table.WriteRecordToDatabase(Record("new"), nullptr, 0);
             text = TextOf(table);
             return ok;
         },
         "Append command failed"},
        {"pack on a full disk", CKRFileFaults::kWrite, ENOSPC, "T.KRT", false,
         [](Database&, CTestTbl& table, std::string& text) {
             const bool ok = table.PackDatabaseTable();
             text = TextOf(table);
             return ok;
         },
         "Unable to compress the data file."},
        {"commit that cannot sync", CKRFileFaults::kSync, EIO, "T", true,
         [](Database& db, CTestTbl& table, std::string& text) {
             // The holder lives inside the lambda, so it is also released while the fault is still
             // armed.
             CDBConnectionSmartPtr holder;
             Hold(holder, db.manager);
             LogCapture log;
             const bool ok = holder.StartTransaction() && table.WriteRecordToDatabase(Record("new"), nullptr, 0) &&
                             holder.CommitTransaction();
             // The commit's failure is reported in the log rather than by the table, so the text
             // is the last line logged. The empty case is handled first because back() on an empty
             // vector is undefined.
             text = log.Lines().empty() ? "" : log.Lines().back();
             return ok;
         },
         "3 A transaction commit to the database failed."},
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        MakeTable(dir.path(), {Record("a"), Record("b")});
        {
            Database db(dir.path());
            CTestTbl table;
            ASSERT_TRUE(table.Initialize(&db.manager) && table.OpenTable(false));
            // Leaves a deleted row behind, which gives the pack something to remove. The block
            // closes the table before the rows are recorded.
            ASSERT_TRUE(table.DeleteRecordFromDatabase(2));
        }
        // Recorded with no database open and no fault armed, as the state that the failed
        // operation must preserve.
        const std::vector<std::string> before = LayerRows(dir.path());
        {
            Database db(dir.path());
            CTestTbl table;
            ASSERT_TRUE(table.Initialize(&db.manager));
            if (row.openFirst) {
                ASSERT_TRUE(table.OpenTable(false));
            }
            std::string text;
            bool ok = true;
            {
                // The faults end with this block, so closing the table and reading the rows back
                // work on normal files again.
                CKRFileFaultsScope faults;
                CKRFileFaults::FailAlways(row.operation, row.error, dir.path() + "/" + row.pathTail);
                ok = row.run(db, table, text);
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(text, Expand(row.expectedText, dir.path()));
            // A text beginning with "3 " came from the log, as in the commit row, so the table's
            // own error number is checked for the other rows alone.
            if (text.rfind("3 ", 0) != 0) {
                EXPECT_NE(table.GetLastErrorNumber(), 0);
            }
        }
        // Compared after the database has closed, so a row "new" that reached the file late would
        // be noticed too.
        EXPECT_EQ(LayerRows(dir.path()), before);
        ExpectDbfreadAgrees(dir.path());
    }
}

TEST(TableFaults, ACreateThatCannotWriteItsDataFileLeavesNothing)
{
    ScratchDir dir;
    Database db(dir.path());
    CTestTbl table("N");
    ASSERT_TRUE(table.Initialize(&db.manager));
    {
        CKRFileFaultsScope faults;
        // The prefix "N" covers the data file and its companions, such as N.FPT.
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, dir.path() + "/N");
        EXPECT_FALSE(table.CreateTable());
    }
    EXPECT_EQ(TextOf(table), "Unable to create the data file " + dir.path() + "/N.KRT");
    EXPECT_NE(table.GetLastErrorNumber(), 0);
    EXPECT_FALSE(table.DoesTableExist());
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/N.FPT"));
    // The same table object creates its files once the fault is gone, so the failed attempt left
    // neither a file nor a state that blocks a second try.
    EXPECT_TRUE(table.CreateTable());
}

// Crash points and fault rows of every writer of the xBase kit: create,
// append, flush, a single-row write, delete, recall, a three-table commit,
// pack, memo compress, index rebuild and the clean-up of a writing open.
// Crash rows: the process dies before its n-th write, sync, link, rename or
// unlink (every n up to the operation's end); the folder is then moved (as
// a restore from a backup would put it elsewhere), and there the tables,
// reopened, are all old or all new, their tags agree with their rows,
// dbfread reads what the kit reads, and the next write succeeds. Fault rows: the n-th write, sync
// or rename fails once; the operation reports the failure and no byte of
// the table changed. The clean-up row changes no row (every reader plays
// the interrupted commit back): there what a crash or failure leaves of the
// leftovers is a part of the old ones, and the rows are always the same.
#include "XbaseCrashHarness.h"
#include "XbaseTestSupport.h"

#include <gtest/gtest.h>

#include "XbDiskFile.h"
#include "XbJournal.h"

#include <filesystem>
#include <set>

using namespace xbtest;

namespace {

struct Scenario
{
    const char* name;
    std::vector<std::string> tables;
    // Builds the old state in an empty directory.
    std::function<void(const std::string& dir)> prepare;
    // Opens what the operation needs (no fault armed yet) and returns it.
    std::function<std::function<bool()>(CODE4& code, const std::string& dir)> start;
    // For the clean-up row: the leftovers of a crash in the directory.
    std::function<std::set<std::string>(const std::string& dir)> leftovers = nullptr;
};

// gtest shows a scenario by its name.
void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

DATA4* Open(CODE4& code, const std::string& dir, const std::string& name)
{
    return OpenTable(code, dir, name);
}

bool SeekId(DATA4* data, double id)
{
    d4tagSelect(data, d4tag(data, "tRecordId"));
    return d4seekDouble(data, id) == 0;
}

void Fixture(const std::string& dir, const std::string& name)
{
    Kit kit;
    DATA4* data = CreateFixture(kit.code, dir, name);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4close(data), 0);
}

// The fixture torn by a commit cut off after its first page reached the data
// file (the journal live), beside temporaries of the replace routine and a
// master journal that no journal names.
void TornFixtureWithLeftovers(const std::string& dir)
{
    Fixture(dir, "T");
    std::string krt = ReadFile(dir + "/T.KRT");
    std::string error;
    {
        CXbJournal journal(dir + "/T.KRJ");
        journal.NoteFile("T.KRT", static_cast<uint32_t>(krt.size()));
        journal.NotePage("T.KRT", 0, reinterpret_cast<const uint8_t*>(krt.data()), static_cast<uint32_t>(krt.size()));
        ASSERT_TRUE(journal.Flush(error)) << error;
    }
    krt.replace(488 + 54 + 11, 4, "torn");
    WriteFile(dir + "/T.KRT", krt);
    WriteFile(dir + "/T.KRT.~Ab12Cd", krt);
    WriteFile(dir + "/T.FPT.~Ef34Gh", "memo copy");
    CXbMasterJournal master;
    ASSERT_TRUE(master.Create(dir, "T", {dir + "/T.KRJ"}, 0, error)) << error;
    WriteFile(dir + "/T-Orphan.KRM", ReadFile(master.Path()));
    master.Release();
}

std::set<std::string> Leftovers(const std::string& dir)
{
    std::set<std::string> names;
    for (const std::string& name : xb::NamesIn(dir))
        if (name.find(".~") != std::string::npos || name.find(".KRM") != std::string::npos ||
            name.find(".KRJ") != std::string::npos)
            names.insert(name);
    return names;
}

// Deletes or recalls one row of the fixture and flushes it.
std::function<std::function<bool()>(CODE4&, const std::string&)> MarkRow(long id, void (*mark)(DATA4*))
{
    return [id, mark](CODE4& code, const std::string& dir) -> std::function<bool()> {
        DATA4* data = Open(code, dir, "T");
        if (data == nullptr || !SeekId(data, id))
            return nullptr;
        return [data, mark] {
            mark(data);
            return d4flush(data) == 0;
        };
    };
}

// Changes row 2 of the fixture (name, the amount key and, with memo, its
// memo) and writes it with the given call.
std::function<std::function<bool()>(CODE4&, const std::string&)> ChangeRow2(bool memo, int (*write)(DATA4*))
{
    return [memo, write](CODE4& code, const std::string& dir) -> std::function<bool()> {
        DATA4* data = Open(code, dir, "T");
        if (data == nullptr || !SeekId(data, 2))
            return nullptr;
        f4assign(d4field(data, "Name"), "written");
        f4assignLong(d4field(data, "Amount"), 77, -1, false);
        if (memo)
            f4memoAssignN(d4field(data, "Notes"), std::string(300, 'f').data(), 300);
        return [data, write] { return write(data) == 0; };
    };
}

// Runs one operation on the whole table T.
std::function<std::function<bool()>(CODE4&, const std::string&)> OnTable(int (*operation)(DATA4*))
{
    return [operation](CODE4& code, const std::string& dir) -> std::function<bool()> {
        DATA4* data = Open(code, dir, "T");
        if (data == nullptr)
            return nullptr;
        return [data, operation] { return operation(data) == 0; };
    };
}

const Scenario kScenarios[] = {
    {"create",
     {"N"},
     [](const std::string&) {},
     [](CODE4& code, const std::string& dir) -> std::function<bool()> {
         return [&code, dir] {
             DATA4* data = d4create(&code, (dir + "/N.KRT").c_str(), kColumns, nullptr);
             return data != nullptr && d4close(data) == 0;
         };
     }},
    {"append",
     {"T"},
     [](const std::string& dir) { Fixture(dir, "T"); },
     [](CODE4& code, const std::string& dir) -> std::function<bool()> {
         DATA4* data = Open(code, dir, "T");
         if (data == nullptr)
             return nullptr;
         return [data] { return AppendRow(data, Row{7, "seven", 7, 'N', "2024010100:00:00", std::string(300, 'a')}) == 0; };
     }},
    {"flush", {"T"}, [](const std::string& dir) { Fixture(dir, "T"); }, ChangeRow2(true, d4flush)},
    // Outside a transaction, no memo: the row is written when the cursor
    // moves on.
    {"single-row write",
     {"T"},
     [](const std::string& dir) { Fixture(dir, "T"); },
     ChangeRow2(false, [](DATA4* data) { return d4skip(data, 1); })},
    {"delete", {"T"}, [](const std::string& dir) { Fixture(dir, "T"); }, MarkRow(2, d4delete)},
    {"recall", {"T"}, [](const std::string& dir) { Fixture(dir, "T"); }, MarkRow(3, d4recall)},
    {"three-table commit",
     {"A", "B", "C"},
     [](const std::string& dir) {
         Fixture(dir, "A");
         CopyTable(dir, "A", dir, "B");
         CopyTable(dir, "A", dir, "C");
     },
     [](CODE4& code, const std::string& dir) -> std::function<bool()> {
         DATA4* a = Open(code, dir, "A");
         DATA4* b = Open(code, dir, "B");
         DATA4* c = Open(code, dir, "C");
         if (a == nullptr || b == nullptr || c == nullptr || code4tranStart(&code) != 0)
             return nullptr;
         if (AppendRow(a, Row{7, "seven", 7, 'N', "", std::string(200, 's')}) != 0 || !SeekId(b, 1))
             return nullptr;
         f4assign(d4field(b, "Name"), "committed");
         f4memoAssignN(d4field(b, "Notes"), std::string(200, 'c').data(), 200);
         if (!SeekId(b, 2))
             return nullptr;
         d4delete(b);
         if (!SeekId(c, 3))
             return nullptr;
         d4recall(c);
         if (AppendRow(c, Row{8, "eight", 8, 'Y', "", ""}) != 0)
             return nullptr;
         return [&code] { return code4tranCommit(&code) == 0; };
     }},
    {"pack",
     {"T"},
     [](const std::string& dir) { Fixture(dir, "T"); },
     OnTable(d4pack)},
    {"memo compress",
     {"T"},
     [](const std::string& dir) {
         Fixture(dir, "T");
         Kit kit;
         DATA4* data = Open(kit.code, dir, "T");
         ASSERT_TRUE(data != nullptr && SeekId(data, 1));
         // A longer memo moves to new blocks and leaves its old ones unused.
         f4memoAssignN(d4field(data, "Notes"), std::string(500, 'x').data(), 500);
         ASSERT_EQ(d4close(data), 0);
     },
     OnTable(d4memoCompress)},
    {"index rebuild",
     {"T"},
     [](const std::string& dir) {
         Fixture(dir, "T");
         const std::string stale = ReadFile(dir + "/T.KRI");
         Kit kit;
         DATA4* data = Open(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         ASSERT_EQ(AppendRow(data, Row{7, "seven", 7, 'N', "", ""}), 0);
         ASSERT_EQ(d4close(data), 0);
         WriteFile(dir + "/T.KRI", stale);
     },
     [](CODE4& code, const std::string& dir) -> std::function<bool()> {
         DATA4* data = d4open(&code, (dir + "/T.KRT").c_str());
         if (data == nullptr)
             return nullptr;
         return [data, dir] { return i4open(data, (dir + "/T.KRI").c_str()) != nullptr; };
     }},
    {"open-time clean-up",
     {"T"},
     TornFixtureWithLeftovers,
     [](CODE4& code, const std::string& dir) -> std::function<bool()> {
         return [&code, dir] {
             DATA4* data = Open(code, dir, "T");
             return data != nullptr && d4close(data) == 0;
         };
     },
     Leftovers},
};

// What a reader finds: per table its rows, and its rows in the order of
// each tag (so an index at odds with its rows shows). Opening recovers.
std::string StateOf(const Scenario& scenario, const std::string& dir, std::string* rowsOnly = nullptr)
{
    std::string state;
    LogCapture quiet;
    for (const std::string& name : scenario.tables) {
        state += "TABLE " + name + "\n";
        if (!Exists(dir + "/" + name + ".KRT")) {
            state += "absent\n";
            continue;
        }
        Kit kit;
        DATA4* data = d4open(&kit.code, (dir + "/" + name + ".KRT").c_str());
        if (data == nullptr) {
            state += "open failed " + std::to_string(kit.code.errorCode) + "\n";
            continue;
        }
        // The files as the open (and the recovery in it) left them; the index
        // file before i4open rebuilds a stale one.
        const std::string index = dir + "/" + name + ".KRI";
        state += "sizes " + std::to_string(ReadFile(dir + "/" + name + ".KRT").size()) + " " +
                 std::to_string(ReadFile(dir + "/" + name + ".FPT").size()) + " index " +
                 std::to_string(std::hash<std::string>()(ReadFile(index))) + "\n";
        if (Exists(index) && i4open(data, index.c_str()) == nullptr)
            state += "index failed " + std::to_string(kit.code.errorCode) + "\n";
        const std::string rows = Canonical(data);
        state += rows;
        if (rowsOnly != nullptr)
            *rowsOnly += rows;
        for (const char* tag : {"tRecordId", "tAmount"}) {
            if (d4tag(data, tag) == nullptr)
                continue;
            d4tagSelect(data, d4tag(data, tag));
            state += tag;
            for (int result = d4top(data); result == 0; result = d4skip(data, 1))
                state += " " + std::to_string(f4long(d4field(data, "idRecord")));
            state += "\n";
        }
        d4close(data);
    }
    return state;
}

// The next write after a crash or a failure succeeds and is read back.
void NextWriteSucceeds(const Scenario& scenario, const std::string& dir)
{
    Kit kit;
    const std::string& name = scenario.tables[0];
    DATA4* data = Exists(dir + "/" + name + ".KRT") ? d4open(&kit.code, (dir + "/" + name + ".KRT").c_str())
                                                     : d4create(&kit.code, (dir + "/" + name + ".KRT").c_str(),
                                                                kColumns, nullptr);
    ASSERT_NE(data, nullptr) << kit.code.errorCode;
    if (Exists(dir + "/" + name + ".KRI")) {
        ASSERT_NE(i4open(data, (dir + "/" + name + ".KRI").c_str()), nullptr);
    }
    ASSERT_EQ(AppendRow(data, Row{1000, "next", 1, 'Y', "", "next write"}), 0);
    ASSERT_EQ(d4close(data), 0);
    EXPECT_NE(CanonicalOf(dir, name).find(std::string("|") + "6e657874"), std::string::npos);
}

// Every file of the directory: the tables and whatever lies beside them.
void CopyState(const Scenario&, const std::string& from, const std::string& to)
{
    for (const std::string& name : xb::NamesIn(from))
        WriteFile(to + "/" + name, ReadFile(from + "/" + name));
}

std::string BytesOf(const Scenario& scenario, const std::string& dir)
{
    std::string bytes;
    for (const std::string& name : scenario.tables)
        bytes += TableBytes(dir, name);
    return bytes;
}

class XbaseCrash : public ::testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override
    {
        const Scenario& scenario = GetParam();
        scenario.prepare(m_old.path());
        m_oldBytes = BytesOf(scenario, m_old.path());
        if (scenario.leftovers)
            m_oldLeftovers = scenario.leftovers(m_old.path());
        {
            // Reading may mend (a stale index is rebuilt): read a copy.
            ScratchDir view;
            CopyState(scenario, m_old.path(), view.path());
            m_oldState = StateOf(scenario, view.path());
        }
        // The new state: the operation run without a fault.
        ScratchDir fresh;
        CopyState(scenario, m_old.path(), fresh.path());
        {
            Kit kit;
            std::function<bool()> operation = scenario.start(kit.code, fresh.path());
            ASSERT_TRUE(operation && operation());
        }
        m_newState = StateOf(scenario, fresh.path());
        if (scenario.leftovers) {
            // Every reader plays the interrupted commit back: the rows stay.
            ASSERT_EQ(m_newState, m_oldState);
            ASSERT_FALSE(m_oldLeftovers.empty());
            ASSERT_TRUE(scenario.leftovers(fresh.path()).empty());
        } else {
            ASSERT_NE(m_newState, m_oldState);
        }
    }

    // What a crash or a failure left of the leftovers is a part of the old
    // ones, and none is left once the operation completed.
    void CheckLeftovers(const Scenario& scenario, const std::string& dir, bool completed)
    {
        if (!scenario.leftovers)
            return;
        const std::set<std::string> left = scenario.leftovers(dir);
        EXPECT_TRUE(std::includes(m_oldLeftovers.begin(), m_oldLeftovers.end(), left.begin(), left.end()));
        if (completed) {
            EXPECT_TRUE(left.empty());
        }
    }

    ScratchDir m_old;
    std::string m_oldState;
    std::string m_newState;
    std::string m_oldBytes;
    std::set<std::string> m_oldLeftovers;
};

}  // namespace

TEST_P(XbaseCrash, EveryCrashPointLeavesTheOldOrTheNewTable)
{
    const Scenario& scenario = GetParam();
    ScratchDir cases;
    std::vector<std::string> dbfPaths;
    std::vector<std::string> kitRows;
    bool completed = false;
    unsigned int steps = 0;
    for (unsigned int step = 1; step <= 200 && !completed; ++step) {
        steps = step;
        SCOPED_TRACE("crash before step " + std::to_string(step));
        ScratchDir scratch;
        const std::string work = scratch / "tables";
        std::filesystem::create_directory(work);
        CopyState(scenario, m_old.path(), work);
        const ChildOutcome outcome = RunInChildCrashingAt(step, work, [&] {
            static Kit* kit;
            kit = new Kit;  // the child ends with _exit: nothing is closed
            return scenario.start(kit->code, work);
        });
        ASSERT_TRUE(outcome == ChildOutcome::kCrashed || outcome == ChildOutcome::kSucceeded);
        completed = outcome == ChildOutcome::kSucceeded;
        // Read where the folder was moved to.
        const std::string moved = scratch / "moved";
        std::filesystem::rename(work, moved);
        CheckLeftovers(scenario, moved, completed);
        std::string rows;
        const std::string state = StateOf(scenario, moved, &rows);
        EXPECT_TRUE(state == m_oldState || state == m_newState) << state;
        if (completed) {
            EXPECT_EQ(state, m_newState);
        }
        // dbfread reads the same rows, checked in one run at the end.
        for (const std::string& name : scenario.tables) {
            if (!Exists(moved + "/" + name + ".KRT"))
                continue;
            const std::string copy = cases / (std::to_string(step) + name);
            std::filesystem::create_directory(copy);
            CopyTable(moved, name, copy, name);
            dbfPaths.push_back(copy + "/" + name + ".KRT");
        }
        if (!rows.empty())
            kitRows.push_back(rows);
        NextWriteSucceeds(scenario, moved);
    }
    EXPECT_TRUE(completed);
    // Every writer here takes several steps: the crash points were reached.
    EXPECT_GE(steps, 4u);
    const std::vector<std::string> read = Dbfread(dbfPaths);
    std::string dbfRows;
    std::string ourRows;
    for (const std::string& table : read)
        dbfRows += table;
    for (const std::string& rows : kitRows)
        ourRows += rows;
    EXPECT_EQ(dbfRows, ourRows);
}

TEST_P(XbaseCrash, AFailedCallIsReportedAndChangesNothing)
{
    const Scenario& scenario = GetParam();
    for (CKRFileFaults::Operation kind : {CKRFileFaults::kWrite, CKRFileFaults::kSync, CKRFileFaults::kRename}) {
        bool completed = false;
        for (unsigned int n = 1; n <= 200 && !completed; ++n) {
            SCOPED_TRACE(std::string(kind == CKRFileFaults::kWrite ? "write" : kind == CKRFileFaults::kSync ? "sync" : "rename") +
                         " #" + std::to_string(n));
            ScratchDir work;
            CopyState(scenario, m_old.path(), work.path());
            {
                Kit kit;
                std::function<bool()> operation = scenario.start(kit.code, work.path());
                ASSERT_TRUE(operation);
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(kind, n, EIO, work.path());
                completed = operation();
                if (!completed) {
                    EXPECT_NE(kit.code.errorCode, 0);
                }
                if (!completed && !scenario.leftovers) {
                    EXPECT_EQ(BytesOf(scenario, work.path()), m_oldBytes);
                }
            }
            if (!completed && !scenario.leftovers) {
                EXPECT_EQ(BytesOf(scenario, work.path()), m_oldBytes);
            }
            CheckLeftovers(scenario, work.path(), completed);
            EXPECT_EQ(StateOf(scenario, work.path()), completed ? m_newState : m_oldState);
            NextWriteSucceeds(scenario, work.path());
        }
        EXPECT_TRUE(completed) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, XbaseCrash, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

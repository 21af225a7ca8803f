// Transactions over several tables: a rollback puts every file back as
// dbfread saw it before (also when the changes already reached the files),
// a commit makes all tables new together, and what a transaction forbids.
#include "XbaseTestSupport.h"

#include "KRFileFaults.h"
#include "XbContext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

using namespace xbtest;

namespace {

const char* const kNames[] = {"A", "B", "C"};

long Id(DATA4* data)
{
    return f4long(d4field(data, "idRecord"));
}

void Seek(DATA4* data, double id)
{
    d4tagSelect(data, d4tag(data, "tRecordId"));
    ASSERT_EQ(d4seekDouble(data, id), 0) << id;
}

// Appends with memos in A; field and memo writes (a longer memo moves, a
// shorter one stays in its blocks), a key change and a delete in B; a
// recall, a delete and an append in C, and a change left in C's record
// buffer.
void ChangeThreeTables(DATA4* a, DATA4* b, DATA4* c)
{
    for (long id = 7; id <= 40; ++id)
        ASSERT_EQ(AppendRow(a, Row{id, "new", id, 'N', "2024010100:00:00", std::string(id * 10, 'm')}), 0);
    Seek(b, 1);
    f4assign(d4field(b, "Name"), "changed");
    f4memoAssignN(d4field(b, "Notes"), std::string(500, 'L').data(), 500);
    Seek(b, 2);
    f4memoAssignN(d4field(b, "Notes"), "s", 1);
    Seek(b, 4);
    d4delete(b);
    Seek(b, 5);
    f4assignLong(d4field(b, "Amount"), 99, -1, false);
    ASSERT_EQ(d4top(b), 0);
    Seek(c, 3);
    d4recall(c);
    Seek(c, 1);
    d4delete(c);
    ASSERT_EQ(AppendRow(c, Row{9, "nine", 9, 'Y', "", "appended"}), 0);
    Seek(c, 2);
    f4assign(d4field(c, "Name"), "pending");
}

std::vector<std::string> DataPaths(const ScratchDir& dir)
{
    std::vector<std::string> paths;
    for (const char* name : kNames)
        paths.push_back(dir / (std::string(name) + ".KRT"));
    return paths;
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class XbaseTransaction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kit kit;
        DATA4* data = CreateFixture(kit.code, m_fixture.path(), "T");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(d4close(data), 0);
        for (const char* name : kNames)
            CopyTable(m_fixture.path(), "T", m_dir.path(), name);
    }
    void TearDown() override { CXbContext::SetSpillThreshold(64u << 20); }

    ScratchDir m_fixture;
    ScratchDir m_dir;
};

}  // namespace

TEST_F(XbaseTransaction, RollbackPutsEveryFileOfThreeTablesBack)
{
    const std::vector<std::string> before = Dbfread(DataPaths(m_dir));
    std::vector<std::string> bytes;
    for (const char* name : kNames)
        bytes.push_back(TableBytes(m_dir.path(), name));

    // 1: every change stays in memory; 2: every change reaches the files
    // before the rollback.
    for (size_t spill : {size_t{64} << 20, size_t{1}}) {
        SCOPED_TRACE(spill);
        CXbContext::SetSpillThreshold(spill);
        Kit kit;
        DATA4* tables[3];
        for (int t = 0; t < 3; ++t)
            ASSERT_NE(tables[t] = OpenTable(kit.code, m_dir.path(), kNames[t]), nullptr);
        ASSERT_EQ(code4tranStart(&kit.code), 0);
        EXPECT_EQ(code4tranStatus(&kit.code), kXbTranActive);
        ChangeThreeTables(tables[0], tables[1], tables[2]);
        if (spill == 1) {
            EXPECT_NE(TableBytes(m_dir.path(), "A"), bytes[0]);
        }
        ASSERT_EQ(code4tranRollback(&kit.code), 0);
        EXPECT_EQ(code4tranStatus(&kit.code), kXbTranInactive);
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(Canonical(tables[t]), before[t]) << kNames[t];
            ASSERT_EQ(d4close(tables[t]), 0);
        }
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(TableBytes(m_dir.path(), kNames[t]), bytes[t]) << kNames[t];
        EXPECT_EQ(Dbfread(DataPaths(m_dir)), before);
    }
}

TEST_F(XbaseTransaction, CommitMakesThreeTablesNewTogether)
{
    Kit kit;
    DATA4* tables[3];
    for (int t = 0; t < 3; ++t)
        ASSERT_NE(tables[t] = OpenTable(kit.code, m_dir.path(), kNames[t]), nullptr);
    ASSERT_EQ(code4tranStart(&kit.code), 0);
    ChangeThreeTables(tables[0], tables[1], tables[2]);
    ASSERT_EQ(code4tranCommit(&kit.code), 0);
    std::vector<std::string> ours;
    for (DATA4* data : tables)
        ours.push_back(Canonical(data));
    EXPECT_EQ(dfile4recCount(d4dataFile(tables[0])), 40);
    Seek(tables[2], 2);
    EXPECT_STREQ(f4str(d4field(tables[2], "Name")), "pending             ");
    Seek(tables[1], 1);
    EXPECT_EQ(f4memoLen(d4field(tables[1], "Notes")), 500u);
    d4tagSelect(tables[1], d4tag(tables[1], "tAmount"));
    EXPECT_EQ(d4seekDouble(tables[1], 99), 0);
    EXPECT_EQ(Id(tables[1]), 5);
    for (DATA4* data : tables)
        ASSERT_EQ(d4close(data), 0);
    EXPECT_EQ(Dbfread(DataPaths(m_dir)), ours);
    // Neither a journal nor a master journal stays behind.
    EXPECT_EQ(FilesIn(m_dir.path()), (std::vector<std::string>{"A.FPT", "A.KRI", "A.KRT", "B.FPT", "B.KRI", "B.KRT",
                                                                "C.FPT", "C.KRI", "C.KRT"}));
}

TEST_F(XbaseTransaction, TheMasterJournalIsItsOwnersAloneAndOneThatStaysIsNamed)
{
    for (const char* name : kNames)
        for (const char* extension : {".KRT", ".FPT", ".KRI"})
            ASSERT_EQ(::chmod((m_dir / (std::string(name) + extension)).c_str(), 0600), 0);
    Kit kit;
    DATA4* tables[3];
    for (int t = 0; t < 3; ++t)
        ASSERT_NE(tables[t] = OpenTable(kit.code, m_dir.path(), kNames[t]), nullptr);
    ASSERT_EQ(code4tranStart(&kit.code), 0);
    ChangeThreeTables(tables[0], tables[1], tables[2]);
    {
        // The master's removal after the commit point fails: the changes
        // are in, and the master that stays is named with the reason.
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kUnlink, 1, EIO, m_dir / "A-");
        ASSERT_EQ(code4tranCommit(&kit.code), 0);
        EXPECT_TRUE(CKRFileFaults::FailureFired());
    }
    const std::string left = code4leftBehind(&kit.code);
    EXPECT_EQ(left.rfind("The master journal " + (m_dir / "A-"), 0), 0u) << left;
    EXPECT_NE(left.find(".KRM could not be removed: Input/output error"), std::string::npos) << left;
    std::string master;
    for (const std::string& name : FilesIn(m_dir.path()))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".KRM") == 0)
            master = m_dir / name;
    ASSERT_FALSE(master.empty());
    struct stat st {};
    ASSERT_EQ(::stat(master.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (DATA4* data : tables)
        ASSERT_EQ(d4close(data), 0);

    // A failed commit names the file and the reason.
    Kit again;
    for (int t = 0; t < 3; ++t)
        ASSERT_NE(tables[t] = OpenTable(again.code, m_dir.path(), kNames[t]), nullptr);
    ASSERT_EQ(code4tranStart(&again.code), 0);
    Seek(tables[0], 7);
    f4assign(d4field(tables[0], "Name"), "again");
    Seek(tables[1], 1);
    f4assign(d4field(tables[1], "Name"), "again");
    {
        // Its master cannot be removed either: it stays, named too.
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kWrite, 1, EIO, m_dir / "B.KRJ");
        CKRFileFaults::FailNth(CKRFileFaults::kUnlink, 1, EIO, m_dir / "A-");
        EXPECT_NE(code4tranCommit(&again.code), 0);
    }
    const std::string reason = code4errorText(&again.code);
    EXPECT_NE(reason.find(m_dir / "B.KRJ"), std::string::npos) << reason;
    EXPECT_NE(reason.find("Input/output error"), std::string::npos) << reason;
    const std::string stray = code4takeStrayFiles(&again.code);
    EXPECT_EQ(stray.rfind("The master journal " + (m_dir / "A-"), 0), 0u) << stray;
    EXPECT_NE(stray.find(".KRM could not be removed: Input/output error\n"), std::string::npos) << stray;
    EXPECT_EQ(code4takeStrayFiles(&again.code), "");

    // A table's close that cannot remove its spent journal names it.
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kUnlink, 1, EIO, m_dir / "A.KRJ");
        ASSERT_EQ(d4close(tables[0]), 0);
    }
    EXPECT_EQ(code4takeStrayFiles(&again.code),
              "The spent journal " + (m_dir / "A.KRJ") + " could not be removed: Input/output error\n");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "A.KRJ"));
    for (DATA4* data : {tables[1], tables[2]})
        ASSERT_EQ(d4close(data), 0);
}

TEST_F(XbaseTransaction, EveryFailedStepOfACommitNamesItsFileAndTheReason)
{
    // An I/O error at each write, sync and open-for-write of a commit of
    // two tables, one after another, until a commit takes no fault: each
    // failed commit's reason names a file of the tables' folder and the
    // error.
    unsigned int failed = 0;
    for (unsigned int step = 1;; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        Kit kit;
        DATA4* tables[2];
        for (int t = 0; t < 2; ++t)
            ASSERT_NE(tables[t] = OpenTable(kit.code, m_dir.path(), kNames[t]), nullptr);
        ASSERT_EQ(code4tranStart(&kit.code), 0);
        Seek(tables[0], 1);
        f4assign(d4field(tables[0], "Name"), ("step " + std::to_string(step)).c_str());
        Seek(tables[1], 1);
        f4assign(d4field(tables[1], "Name"), ("step " + std::to_string(step)).c_str());
        bool fired = false;
        int result = 0;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailAtNth(CKRFileFaults::Bit(CKRFileFaults::kWrite) | CKRFileFaults::Bit(CKRFileFaults::kSync) |
                                         CKRFileFaults::Bit(CKRFileFaults::kOpenForWrite),
                                     step, EIO, m_dir.path());
            result = code4tranCommit(&kit.code);
            fired = CKRFileFaults::FailureFired();
        }
        if (result != 0) {
            ++failed;
            const std::string reason = code4errorText(&kit.code);
            EXPECT_NE(reason.find(m_dir.path() + "/"), std::string::npos) << reason;
            EXPECT_NE(reason.find("Input/output error"), std::string::npos) << reason;
        }
        for (DATA4* data : tables)
            ASSERT_EQ(d4close(data), 0);
        if (!fired)
            break;
        ASSERT_LT(step, 200u);
    }
    EXPECT_GT(failed, 4u);
}

TEST_F(XbaseTransaction, WhatATransactionForbids)
{
    Kit kit;
    EXPECT_EQ(code4tranCommit(&kit.code), kXbErrTransaction);
    EXPECT_EQ(code4tranRollback(&kit.code), kXbErrTransaction);
    DATA4* data = OpenTable(kit.code, m_dir.path(), "A");
    ASSERT_NE(data, nullptr);
    const std::string before = TableBytes(m_dir.path(), "A");
    ASSERT_EQ(code4tranStart(&kit.code), 0);
    EXPECT_EQ(code4tranStart(&kit.code), kXbErrTransaction);
    // A table may be closed or packed only outside the transaction that
    // changed it.
    ASSERT_EQ(AppendRow(data, Row{7, "seven", 7, 'Y', "", ""}), 0);
    EXPECT_EQ(d4close(data), kXbErrTransaction);
    EXPECT_EQ(d4pack(data), kXbErrTransaction);
    EXPECT_EQ(i4open(data, (m_dir / "A.KRI").c_str()), nullptr);
    EXPECT_EQ(kit.code.errorCode, kXbErrTransaction);
    // Closing the context rolls the transaction back.
    EXPECT_EQ(code4close(&kit.code), 0);
    EXPECT_EQ(TableBytes(m_dir.path(), "A"), before);

    Kit readOnly(true);
    ASSERT_NE(data = OpenTable(readOnly.code, m_dir.path(), "A"), nullptr);
    EXPECT_EQ(code4tranStart(&readOnly.code), kXbErrReadOnly);
    EXPECT_EQ(AppendRow(data, Row{8, "eight", 8, 'Y', "", ""}), kXbErrReadOnly);
    f4assign(d4field(data, "Name"), "changed");
    EXPECT_EQ(d4skip(data, 1), kXbErrReadOnly);
    EXPECT_EQ(d4pack(data), kXbErrReadOnly);
    d4close(data);
    EXPECT_EQ(TableBytes(m_dir.path(), "A"), before);
}

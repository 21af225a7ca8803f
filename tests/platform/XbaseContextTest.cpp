// The context: its set-up, its log file and lock, one writer per table in
// a process, create with and without safety, code4flush, and a read-only
// open of a table whose transaction was cut off by a crash.
#include "XbaseCrashHarness.h"
#include "XbaseTestSupport.h"

#include <gtest/gtest.h>

using namespace xbtest;

TEST(XbaseContext, SetUpChecksVersionAndSize)
{
    CODE4 code;
    EXPECT_EQ(code4initLow(&code, nullptr, 6501, kXbContextSize, 0), kXbErrInit);
    EXPECT_EQ(code4initLow(&code, nullptr, kXbKitVersion, 1381, 0), kXbErrInit);
    EXPECT_EQ(code.context, nullptr);
    EXPECT_EQ(d4open(&code, "/nonexistent.KRT"), nullptr);
    EXPECT_EQ(code4getErrorCode(&code), kXbErrInit);
    EXPECT_EQ(code4tranStart(&code), kXbErrInit);
    EXPECT_EQ(code4initLow(&code, nullptr, kXbKitVersion, kXbContextSize, 0), 0);
    EXPECT_EQ(code4getErrorCode(&code), 0);
    EXPECT_EQ(error4set(&code, 50), 0);
    EXPECT_EQ(error4set(&code, 0), 50);
    EXPECT_EQ(code4initUndo(&code), 0);
    EXPECT_EQ(code.context, nullptr);
}

TEST(XbaseContext, LogFileIsCreatedTruncatedAndHeld)
{
    ScratchDir dir;
    const std::string log = dir / "SCMACTIVE.LOG";
    WriteFile(log, "old log");
    Kit first;
    EXPECT_EQ(code4logCreate(&first.code, log.c_str(), nullptr), kXbErrCreate);  // safety refuses it
    first.code.safety = 0;
    EXPECT_EQ(code4logCreate(&first.code, log.c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(log), "");
    Kit second;
    second.code.safety = 0;
    EXPECT_EQ(code4logCreate(&second.code, log.c_str(), nullptr), kXbErrInUse);
    EXPECT_EQ(second.code.errorCode, kXbErrInUse);
    code4initUndo(&first.code);
    EXPECT_EQ(code4logCreate(&second.code, log.c_str(), nullptr), 0);
}

TEST(XbaseContext, OneWriterPerTableAndCreateSafety)
{
    ScratchDir dir;
    Kit kit;
    DATA4* data = CreateFixture(kit.code, dir.path(), "T");
    ASSERT_NE(data, nullptr);
    Kit other;
    EXPECT_EQ(d4open(&other.code, (dir / "T.KRT").c_str()), nullptr);
    EXPECT_EQ(other.code.errorCode, kXbErrInUse);
    Kit reader(true);
    DATA4* view = d4open(&reader.code, (dir / "T.KRT").c_str());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(dfile4recCount(d4dataFile(view)), 6);
    d4close(view);

    // code4flush writes every table's changed row.
    f4assign(d4field(data, "Name"), "flushed");
    EXPECT_EQ(code4flush(&kit.code), 0);
    ASSERT_NE(view = d4open(&reader.code, (dir / "T.KRT").c_str()), nullptr);
    EXPECT_STREQ(f4str(d4field(view, "Name")), "flushed             ");
    d4close(view);
    EXPECT_EQ(d4close(data), 0);

    // Safety keeps an existing table; without it the table is replaced and a
    // journal left beside it never plays back into the new one.
    EXPECT_EQ(d4create(&kit.code, (dir / "T.KRT").c_str(), kColumns, nullptr), nullptr);
    EXPECT_EQ(kit.code.errorCode, kXbErrCreate);
    WriteFile(dir / "T.KRJ", ReadFile(dir / "T.KRT"));
    kit.code.safety = 0;
    ASSERT_NE(data = d4create(&kit.code, (dir / "T.KRT").c_str(), kColumns, nullptr), nullptr);
    EXPECT_EQ(dfile4recCount(d4dataFile(data)), 0);
    EXPECT_FALSE(Exists(dir / "T.KRJ"));
    d4close(data);
}

TEST(XbaseContext, ReadOnlyOpenShowsTheTableBeforeACutOffCommit)
{
    ScratchDir old;
    {
        Kit kit;
        DATA4* data = CreateFixture(kit.code, old.path(), "T");
        ASSERT_NE(data, nullptr);
        d4close(data);
    }
    const std::string before = TableBytes(old.path(), "T");
    const std::string rows = CanonicalOf(old.path(), "T");
    bool sawTornFiles = false;
    for (unsigned int n = 1; n < 50 && !sawTornFiles; ++n) {
        ScratchDir dir;
        CopyTable(old.path(), "T", dir.path(), "T");
        const ChildOutcome outcome = RunInChildCrashingAt(n, dir.path(), [&] {
            static Kit* kit;
            kit = new Kit;  // the child ends with _exit: nothing is closed
            DATA4* data = OpenTable(kit->code, dir.path(), "T");
            std::function<bool()> operation;
            if (data != nullptr)
                operation = [data] { return AppendRow(data, Row{7, "seven", 7, 'Y', "", std::string(900, 'z')}) == 0; };
            return operation;
        });
        ASSERT_NE(outcome, ChildOutcome::kBroken);
        if (outcome != ChildOutcome::kCrashed)
            break;
        const std::string torn = TableBytes(dir.path(), "T");
        if (torn == before)
            continue;
        // The files hold part of the commit and the journal is live.
        sawTornFiles = true;
        Kit reader(true);
        DATA4* data = OpenTable(reader.code, dir.path(), "T");
        ASSERT_NE(data, nullptr) << reader.code.errorCode;
        EXPECT_EQ(Canonical(data), rows);
        d4tagSelect(data, d4tag(data, "tRecordId"));
        EXPECT_EQ(d4seekDouble(data, 7), kXbEof);
        d4close(data);
        EXPECT_EQ(TableBytes(dir.path(), "T"), torn);
        // The next read-write open restores the files themselves.
        EXPECT_EQ(CanonicalOf(dir.path(), "T"), rows);
        EXPECT_EQ(TableBytes(dir.path(), "T"), before);
    }
    EXPECT_TRUE(sawTornFiles);
}

// A crash at every step of the rollback of a promote of one file, for each
// of its procedures (a new version storing the content from before, a
// change merged out, the file removed again). After each crash the
// mainline as a reloaded cache holds the old state or the new one: the
// file, the child branch's marks and the events go in one write. The half
// state an older writer left (the file rolled back while the child
// branch's version is still marked as promoted) is made by hand: the
// analyzer reports it, the list of the files the promote changed still
// offers the file with the date to roll back with, and rolling the promote
// back again with it finishes it, after which the analyzer finds nothing
// and the list no longer offers it. (What a crash inside the archive's own
// writes leaves, such as an object lock, is the archive's crash tests'
// matter.) QSCM_CRASH_COUNTS=1 prints each procedure's crash steps.
#include "CacheTestSupport.h"
#include "CrashPointHarness.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "RollbackFileResult.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace cachetest;

namespace
{
constexpr char kUnfinishedLine[] = "Unfinished rollback of a promote";

// Ten numbered lines, those named in changed replaced by their texts.
std::string Lines(const std::map<int, std::string>& changed = {})
{
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += changed.count(i) != 0 ? changed.at(i) + "\n" : "line " + std::to_string(i) + "\n";
    return text;
}

// Main/src with a.txt and m.txt and the child branch "child" of Main, on
// the scenario's fixed clock.
struct Promoted
{
    Mainline main{false, MemoryBackedTemp(), true};
    CCacheScenario& s = main.scenario;
    CSCMNewSecurity all;
    uint32_t child = 0;
    short day = 1;

    Promoted()
    {
        CCacheScenario::GrantAll(all, "Main");
        s.m_options.m_bSharedCheckoutOfTextFiles = 1;
        EXPECT_TRUE(s.AddRepository("Main", "src"));
        EXPECT_TRUE(s.AddFile("Main/src", "a.txt", Lines()));
        EXPECT_TRUE(s.AddFile("Main/src", "m.txt", Lines()));
        EXPECT_TRUE(s.AddBranch("child", "Main"));
        child = s.BranchID("child");
    }
    void Next() { s.SetNow(Day(4, ++day)); }
    void Change(const char* path, const std::string& text, uint32_t branch)
    {
        Next();
        EXPECT_TRUE(s.Checkout(path, "admin", 0, branch) && s.Checkin(path, "admin", text, 0, branch));
    }
    void Promote(const char* path, bool merge)
    {
        Next();
        CKRStringList paths;
        paths.AddStringToList(path);
        CSCMFileList sources, targets;
        CAdvDynamicArray classes{4}, details{4};
        EXPECT_EQ(main.Cache().PromoteSCMBranchFiles(child, paths, 0, 0, merge ? 1 : 0, 1, false, false, "admin",
                                                     "promoted", s.m_options, sources, targets, classes, details,
                                                     all, nullptr, s.m_workflows, s.m_customFields),
                  0);
    }
    // The date of the promoted version of name the list of the promote
    // offers for rollback (unset when it is not listed), and what it says
    // the rollback would do.
    CVKDateTime Listed(const char* name, eRollbackResult* offered = nullptr)
    {
        CRollbackFileResultList list;
        EXPECT_EQ(main.Cache().GetFilesChangedDuringPromote(0, child, "admin", list), 0);
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            if (list.FetchRollbackFileResultAt(i)->m_strName.Compare(name) == 0) {
                if (offered != nullptr)
                    *offered = list.FetchRollbackFileResultAt(i)->m_eResult;
                return list.FetchRollbackFileResultAt(i)->m_dtVersionDate;
            }
        return CVKDateTime();
    }
    int Rollback(const char* name, const CVKDateTime& date, eRollbackResult& result)
    {
        return main.Cache().RollbackPromoteOfFile(0, child, "child", "Main/src", name, date, true, "admin",
                                                  "rolled back", s.m_options, result);
    }
    CCacheScenario::AnalyzerRun Analyze()
    {
        ScratchDir logs;
        return s.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-dl", "-o" + logs.Path("analyze.log")}, logs.Path());
    }
};

struct Row
{
    const char* name;
    const char* file;
    std::function<void(Promoted&)> prepare;
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The exit code of a child that rolls back the promote of file and ends
// just before its write, sync, link, rename or unlink number step in
// folder (CKRFileFaults::kCrashExitCode), or runs through (0).
int RollbackCrashingAt(Promoted& p, const char* file, const CVKDateTime& date, const std::string& folder,
                       unsigned int step)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, folder + "/");
        eRollbackResult result = eRollbackResultCannotRollback;
        p.Rollback(file, date, result);
        _exit(0);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class CacheRollbackPromoteCrash : public testing::TestWithParam<Row>
{
};
}  // namespace

TEST_P(CacheRollbackPromoteCrash, OldNewOrReportedAndFinishedAtEveryStep)
{
    const Row& row = GetParam();
    Promoted p;
    row.prepare(p);
    const CVKDateTime date = p.Listed(row.file);
    ASSERT_TRUE(date.IsDateTimeSet()) << "the promote of " << row.file << " is not offered for rollback";
    p.Next();
    ASSERT_TRUE(p.s.Ok()) << p.s.FailureText();
    const std::string before = p.s.Dump();
    const std::string folder = p.main.dir.Path();
    crashpoints::SnapshotFolder saved;
    const std::string snapshot = saved.Path("prepared");
    ASSERT_TRUE(saved.ok() && crashpoints::CopyTree(folder, snapshot));
    eRollbackResult result = eRollbackResultCannotRollback;
    ASSERT_EQ(p.Rollback(row.file, date, result), 0);
    ASSERT_EQ(result, eRollbackResultDone);
    const std::string after = p.s.Dump();
    ASSERT_NE(after, before);

    bool ranThrough = false;
    unsigned int step = 1;
    for (; step < 200 && !ranThrough; ++step) {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        ASSERT_TRUE(crashpoints::RestoreTree(snapshot, folder));
        ASSERT_TRUE(p.s.Reload()) << p.s.FailureText();
        ASSERT_EQ(p.s.Dump(), before);
        const int exitCode = RollbackCrashingAt(p, row.file, date, folder, step);
        ASSERT_TRUE(exitCode == 0 || exitCode == CKRFileFaults::kCrashExitCode) << exitCode;
        ranThrough = exitCode == 0;
        ASSERT_TRUE(p.s.Reload()) << p.s.FailureText();
        const std::string state = p.s.Dump();
        EXPECT_TRUE(state == after || state == before) << state;
    }
    EXPECT_TRUE(ranThrough) << "more steps than expected";
    if (getenv("QSCM_CRASH_COUNTS") != nullptr)
        std::cout << "[ counts ] " << row.name << ": steps " << step - 2 << "\n";

    // The half state: the child's object file from before the rollback.
    ASSERT_TRUE(crashpoints::RestoreTree(snapshot, folder));
    ASSERT_TRUE(p.s.Reload()) << p.s.FailureText();
    CKRString childFile;
    ASSERT_TRUE(p.main.Cache().m_database.BuildFullRepoObjDBFileName(*p.main.Repo("Main/src", p.child), ".rpo",
                                                                    childFile));
    const std::string marked = FilesBelow(folder).at(childFile.GetSafeStringPtr() + folder.size() + 1);
    result = eRollbackResultCannotRollback;
    ASSERT_EQ(p.Rollback(row.file, date, result), 0);
    p.s.Close();
    {
        std::ofstream out(childFile.GetSafeStringPtr(), std::ios::binary | std::ios::trunc);
        out << marked;
    }
    ASSERT_TRUE(p.s.Reload()) << p.s.FailureText();
    ASSERT_NE(p.s.Dump(), after);
    const CCacheScenario::AnalyzerRun reported = p.Analyze();
    EXPECT_EQ(reported.exitCode, 1) << reported.output;
    EXPECT_NE(reported.output.find(kUnfinishedLine), std::string::npos) << reported.output;
    // The list of the promote still offers the file, with only the marks
    // left to reset and the date to ask the rollback with.
    eRollbackResult offered = eRollbackResultNothingToDo;
    const CVKDateTime listed = p.Listed(row.file, &offered);
    EXPECT_TRUE(listed == date) << "the unfinished rollback is not offered";
    EXPECT_EQ(offered, eRollbackResultResetFlagOnly);
    result = eRollbackResultCannotRollback;
    EXPECT_EQ(p.Rollback(row.file, listed, result), 0);
    EXPECT_EQ(result, eRollbackResultDone);
    EXPECT_EQ(p.s.Dump(), after);
    EXPECT_FALSE(p.Listed(row.file).IsDateTimeSet()) << "offered again once finished";
    const CCacheScenario::AnalyzerRun clean = p.Analyze();
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, CacheRollbackPromoteCrash,
    testing::Values(
        Row{"NewVersion", "a.txt",
            [](Promoted& p) {
                p.Change("Main/src/a.txt", Lines({{3, "child"}}), p.child);
                p.Promote("Main/src/a.txt", false);
            }},
        Row{"MergedOut", "m.txt",
            [](Promoted& p) {
                p.Change("Main/src/m.txt", Lines({{1, "main"}}), 0);
                p.Change("Main/src/m.txt", Lines({{5, "child"}}), p.child);
                p.Promote("Main/src/m.txt", true);
                p.Change("Main/src/m.txt", Lines({{1, "main"}, {5, "child"}, {9, "main later"}}), 0);
            }},
        Row{"Removed", "new.txt",
            [](Promoted& p) {
                p.Next();
                CCacheScenario::FileOptions inChild;
                inChild.branch = p.child;
                EXPECT_TRUE(p.s.AddFile("Main/src", "new.txt", "new in the child\n", 0, inChild));
                p.Promote("Main/src/new.txt", false);
            }}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

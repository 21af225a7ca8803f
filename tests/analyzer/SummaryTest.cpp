// The summary lines of an analyze run and the result they give, one row per
// case: counters in, text and result out.
#include "SCMAnalyzer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Picks which one of the three m_bIs flags the test sets. NoKind leaves all three false, and its
// row expects the bare "Finished" line with result -1.
enum class Kind { Mainline, Server, Archive, NoKind };

struct SummaryCase
{
    const char* name;
    Kind kind;
    bool opened;         // the pass opened its database
    bool repair;
    // The result before the summary is built, which can only be kept or made worse in these rows:
    // "three found" starts at 0 and ends at -1, while "failed repair keeps failure" starts at -1
    // and stays there.
    int passResult;
    int problems;        // goes to m_nDatabaseFileProblems
    // Taken off the total for the repaired line: 5 problems with 2 unresolved read "3 problems
    // were repaired".
    int unresolved;      // m_nUnresolvedProblems (already among the problems)
    // Unlike unresolved, this need not be part of problems: with problems 0 and this at 1, the
    // text still reports 1 unresolved problem.
    int unresolvedArchive;
    int old;
    // Chooses the wording for old problems: true gives a count of its own ("There were 1 old
    // problems"), false gives a share of the unresolved ones ("1 of the 2").
    bool ignoreOld;
    // A single warning is enough for result -1, even when all 3 problems were repaired and the
    // pass itself returned 0.
    int warnings;
    int mainlines;
    const char* text;
    int result;
};

// The rows are filled by position, so a field added to SummaryCase must be added at the same place
// in each row. Several neighbours are plain ints, and a swapped pair would still compile.
const SummaryCase kCases[] = {
    {"clean", Kind::Mainline, true, false, 0, 0, 0, 0, 0, true, 0, 0,
     "\n** Finished: no problems were found **", 0},
    {"three found", Kind::Mainline, true, false, 0, 3, 0, 0, 0, true, 0, 0,
     "\n** Finished: 3 problems were found **\n** It is recommended that you run Repair **", -1},
    {"three repaired", Kind::Mainline, true, true, 0, 3, 0, 0, 0, true, 0, 0,
     "\n** Finished: 3 problems were repaired **", 0},
    {"two of five unresolved", Kind::Mainline, true, true, 0, 5, 2, 0, 0, true, 0, 0,
     "\n** Finished: 3 problems were repaired **\n** There were 2 problems that could not be resolved **", 0},
    // Findings that are all unresolved are never a success.
    {"all unresolved", Kind::Mainline, true, false, 0, 2, 2, 0, 0, true, 0, 0,
     "\n** Finished: \n** There were 2 problems that could not be resolved **", -1},
    {"all unresolved in repair", Kind::Mainline, true, true, 0, 2, 2, 0, 0, true, 0, 0,
     "\n** Finished: \n** There were 2 problems that could not be resolved **", -1},
    {"unresolved archive only", Kind::Mainline, true, false, 0, 0, 0, 1, 0, true, 0, 0,
     "\n** Finished: \n** There were 1 problems that could not be resolved **", -1},
    {"warning after full repair", Kind::Mainline, true, true, 0, 3, 0, 0, 0, true, 1, 0,
     "\n** Finished: 3 problems were repaired **\n** There were 1 warnings needing further attention **", -1},
    {"old problems counted apart", Kind::Mainline, true, false, 0, 2, 2, 0, 1, true, 0, 0,
     "\n** Finished: \n** There were 2 problems that could not be resolved **\n** There were 1 old problems **",
     -1},
    {"old problems among unresolved", Kind::Mainline, true, false, 0, 2, 2, 0, 1, false, 0, 0,
     "\n** Finished: \n** There were 2 problems that could not be resolved **\n** 1 of the 2 are old problems **",
     -1},
    {"server with two mainlines", Kind::Server, true, false, 0, 0, 0, 0, 0, true, 0, 2,
     "\n** Finished: no problems were found **\nAnalyzed 1 server database directory and 2 mainline database "
     "directories.",
     0},
    // Archive data is summarised from its counters as a database is.
    {"archive data found", Kind::Archive, true, false, 0, 4, 0, 0, 0, true, 0, 0,
     "\n** Finished: 4 problems were found **\n** It is recommended that you run Repair **", -1},
    {"archive data clean", Kind::Archive, true, false, 0, 0, 0, 0, 0, true, 0, 0,
     "\n** Finished: no problems were found **", 0},
    {"no kind", Kind::NoKind, false, false, -1, 0, 0, 0, 0, true, 0, 0, "\n** Finished **", -1},
    {"database never opened", Kind::Mainline, false, false, -1, 0, 0, 0, 0, true, 0, 0, "\n** Finished **", -1},
    // A pass that failed without counting anything did not read everything:
    // never "no problems were found", never result 0.
    {"failed pass counted nothing", Kind::Server, true, false, -1, 0, 0, 0, 0, true, 0, 1,
     "\n** Finished **\nAnalyzed 1 server database directory and 1 mainline database directories.", -1},
    {"failed repair keeps failure", Kind::Mainline, true, true, -1, 3, 0, 0, 0, true, 0, 0,
     "\n** Finished: 3 problems were repaired **", -1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SummaryCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class Summary : public ::testing::TestWithParam<SummaryCase>
{
};

}  // namespace

TEST_P(Summary, TextAndResult)
{
    const SummaryCase& c = GetParam();
    CSCMAnalyzer engine;
    // A row has one kind, so at most one of these three comparisons is true.
    engine.m_bIsMainlineDB = c.kind == Kind::Mainline;
    engine.m_bIsServerDB = c.kind == Kind::Server;
    engine.m_bIsArchiveDataDir = c.kind == Kind::Archive;
    engine.m_bDatabaseOpened = c.opened;
    engine.m_bRepair = c.repair;
    engine.m_nDatabaseFileProblems = c.problems;
    engine.m_nUnresolvedProblems = c.unresolved;
    engine.m_nUnresolvedArchiveProblems = c.unresolvedArchive;
    engine.m_nOldProblems = c.old;
    engine.m_bIgnoreOldProblems = c.ignoreOld;
    engine.m_nWarnings = c.warnings;
    engine.m_nMainlinesAnalyzed = c.mainlines;
    // Were this added to the sum, the "clean" row would report 7 problems instead of none.
    engine.m_nBadBranchedFlagFiles = 7;  // scratch count, never part of the sum

    // BuildSummaryText takes the result by reference and may change it. The copy lets the row stay
    // const and keeps its starting value apart from the outcome.
    int result = c.passResult;
    CKRString text = engine.BuildSummaryText(result);
    EXPECT_EQ(std::string(text.GetSafeStringPtr()), c.text);
    EXPECT_EQ(result, c.result);
}

// Test names may hold only letters, digits and underscores, so "three found" becomes three_found.
// Two rows whose names differ only in punctuation would end up with the same name, which
// GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(Cases, Summary, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    // isalnum is undefined for negative values other than EOF, hence the cast to unsigned char in
    // the loop.
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(SummaryProblemSum, FourteenCountersWithoutTheScratchCount)
{
    CSCMAnalyzer engine;
    int32_t* counters[] = {&engine.m_nArchiveConflictProblems, &engine.m_nDatabaseFileProblems,
                           &engine.m_nSharedFileProblems, &engine.m_nShareLinkProblems,
                           &engine.m_nEventFileProblems, &engine.m_nUniqueNameFileProblems,
                           &engine.m_nLabelProblems, &engine.m_nSecurityFileProblems,
                           &engine.m_nPendingChangelistProblems, &engine.m_nCommittedChangelistProblems,
                           &engine.m_nThumbnailCacheProblems, &engine.m_nArchiveFileProblems,
                           &engine.m_nBranchedFlagProblems, &engine.m_nDuplicateNameProblems};
    // With 1 in each counter, a single counter left out of the sum gives 13 and one added twice
    // gives 15.
    for (int32_t* counter : counters)
        *counter = 1;
    // These three are not problems of the sum. At 100 each, even one of them slipping in would
    // lift the result to at least 114.
    engine.m_nBadBranchedFlagFiles = 100;
    engine.m_nWarnings = 100;
    engine.m_nLoggedProblems = 100;
    EXPECT_EQ(engine.GetProblemSum(), 14);
    engine.ClearSummaryStats();
    EXPECT_EQ(engine.GetProblemSum(), 0);
    // Needs its own check, because the sum would be 0 whether or not this counter was cleared.
    EXPECT_EQ(engine.m_nLoggedProblems, 0);
}

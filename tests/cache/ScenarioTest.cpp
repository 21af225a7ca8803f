// The sample scenario end to end: parents made, 50 text and binary files
// with labels, renames; the reloaded cache equals the one that made the
// changes, and the analyzer finds nothing to report in the mainline.
#include "CacheTestSupport.h"

#ifndef QSCM_ANALYZER_PROGRAM
#error "QSCM_ANALYZER_PROGRAM must name the built qscmanalyzeutil"
#endif

using namespace cachetest;

TEST(CacheScenario, SampleReloadsEqualAndAnalyzesClean)
{
    Mainline m;
    ASSERT_TRUE(m.scenario.PlaySample()) << m.scenario.FailureText();
    ASSERT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
    const CCacheScenario::AnalyzerRun run =
        m.scenario.RunAnalyzer(QSCM_ANALYZER_PROGRAM, {"-decl", "-oanalyze.log"}, m.dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(m.scenario.Ok()) << m.scenario.FailureText();
}

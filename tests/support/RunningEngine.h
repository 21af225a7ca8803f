// While alive, the log sink reports into an engine as a running front
// end's engine does, so that its log lines become report lines and
// level-5 lines are counted as problems. Used by the tests that run the
// analyzer engine in-process (the analyzer's and the cache's).
#pragma once

#include "KRLogSink.h"
#include "SCMAnalyzer.h"
#include "SCMAnalyzerLogSink.h"

class RunningEngine
{
public:
    explicit RunningEngine(CSCMAnalyzer& engine)
    {
        Engine() = &engine;
        m_previousFrontEnd = g_pCSCMAnalyzeUtil;
        m_previousLookup = g_pfnGetDesktopAnalyzer;
        g_pCSCMAnalyzeUtil = reinterpret_cast<CSCMAnalyzeUtil*>(&engine);  // only compared with null
        g_pfnGetDesktopAnalyzer = [](CSCMAnalyzeUtil*) { return Engine(); };
        m_previousSink = InstallAnalyzerLogSink();
    }
    ~RunningEngine()
    {
        SetLogSink(m_previousSink);
        g_pCSCMAnalyzeUtil = m_previousFrontEnd;
        g_pfnGetDesktopAnalyzer = m_previousLookup;
        Engine() = nullptr;
    }
    RunningEngine(const RunningEngine&) = delete;
    RunningEngine& operator=(const RunningEngine&) = delete;

private:
    static CSCMAnalyzer*& Engine()
    {
        static CSCMAnalyzer* engine = nullptr;
        return engine;
    }
    CSCMAnalyzeUtil* m_previousFrontEnd;
    CSCMAnalyzer* (*m_previousLookup)(CSCMAnalyzeUtil*);
    KRLogSink m_previousSink;
};

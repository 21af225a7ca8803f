#include "SCMAnalyzerLogSink.h"

#include "KRLogFront.h"
#include "SCMAnalyzer.h"
#include "SCMCLIAnalyzeUtil.h"

CSCMAnalyzeUtil* g_pCSCMAnalyzeUtil = nullptr;
CSCMAnalyzer* (*g_pfnGetDesktopAnalyzer)(CSCMAnalyzeUtil*) = nullptr;

CSCMAnalyzer* GetRunningAnalyzer()
{
    if (g_pCSCMAnalyzeUtil != nullptr && g_pfnGetDesktopAnalyzer != nullptr)
        return g_pfnGetDesktopAnalyzer(g_pCSCMAnalyzeUtil);
    if (g_pCSCMCLIAnalyzeUtil != nullptr)
        return &g_pCSCMCLIAnalyzeUtil->GetAnalyzer();
    return nullptr;
}

void AnalyzerLogSink(const KRLogRecord& record)
{
    try {
        CSCMAnalyzer* analyzer = GetRunningAnalyzer();
        if (analyzer == nullptr)
            return;
        CKRString text(record.text);
        analyzer->UpdateReport(text, false);  // a log call never cancels a pass
        if (record.level == 5 || record.level == kLogLevelUnresolvedProblem)
            ++analyzer->m_nLoggedProblems;
        // A problem the reader leaves as it is (a file that could not be
        // read, a repair that could not be made): unresolved, whatever the
        // pass folds it into.
        if (record.level == kLogLevelUnresolvedProblem)
            ++analyzer->m_nUnresolvedProblems;
    } catch (...) {
        // Nothing raised while reporting may reach the caller of LogMessage.
    }
}

KRLogSink InstallAnalyzerLogSink()
{
    return SetLogSink(AnalyzerLogSink);
}

void LogMessageWithNoEmailSend(int level, const char* text, long code)
{
    LogMessage(level, text, code, static_cast<const char*>(nullptr), nullptr);
}

void LogMessageForExceptionWithNoEmailSend(int level, const char* text, long code)
{
    LogMessageForException(level, text, code, nullptr, nullptr);
}

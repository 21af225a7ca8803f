// One run of the analyzer engine in this process over a mainline folder,
// with the cross-check and the archive data-file analysis (options c and
// d), collecting the report texts: for the cache tests that look at what a
// crash in an operation leaves. The mainline must not be open in this
// process (its lock file would refuse the run).
#pragma once

#include "RunningEngine.h"
#include "SCMAnalyzer.h"

#include <string>
#include <vector>

namespace cachetest {

class EngineRun
{
public:
    // Analyzes (or repairs) folder; Summary() is the closing line.
    EngineRun(const std::string& folder, bool repair)
    {
        CSCMAnalyzer engine;
        engine.m_bCrossCheckArchiveFiles = true;
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        const RunningEngine running(engine);
        Collected().clear();
        if (engine.SetDBDirectory(CKRString(folder.c_str()), Collect) != 0) {
            m_summary = "no database";
            return;
        }
        engine.AnalyzeDB(repair, nullptr, Collect);
        m_summary = engine.m_strLastSummary.GetSafeStringPtr();
        m_texts = Collected();
    }
    const std::string& Summary() const { return m_summary; }
    bool Clean() const { return m_summary == "\n** Finished: no problems were found **"; }
    // Whether any report text holds piece.
    bool Reported(const std::string& piece) const
    {
        for (const std::string& text : m_texts)
            if (text.find(piece) != std::string::npos)
                return true;
        return false;
    }
    std::string AllTexts() const
    {
        std::string all;
        for (const std::string& text : m_texts)
            all += text + "\n";
        return all;
    }
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    static std::vector<std::string>& Collected()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    static bool Collect(const CSCMAnalyzerCallbackParameter* parameter)
    {
        if (parameter != nullptr && !parameter->m_strReportText.IsEmpty())
            Collected().push_back(parameter->m_strReportText.GetSafeStringPtr());
        return true;
    }

    std::string m_summary;
    std::vector<std::string> m_texts;
};

}  // namespace cachetest

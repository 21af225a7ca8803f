// The passes over each kind of database, until each is built: the run
// reports that the pass is missing and fails, so that a database that was
// not read is never reported as free of problems. Each function leaves this
// file when its pass is written.
#include "SCMAnalyzer.h"

namespace {

int ReportPassNotAvailable(CSCMAnalyzer& analyzer, const char* kind)
{
    CKRString text("\nThe pass for ");
    text += kind;
    text += " is not available in this build.";
    if (analyzer.UpdateReport(text, false) == 1)
        return 1;
    return -1;
}

}  // namespace

int CSCMAnalyzer::AnalyzeServerDB()
{
    return ReportPassNotAvailable(*this, "a server database");
}

int CSCMAnalyzer::AnalyzeArchiveDir()
{
    return ReportPassNotAvailable(*this, "archive data");
}
